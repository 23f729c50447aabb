// Ranks and experience tables.
#include "content_roots.h"
#include "template_dump.h"

#include "common/ranksandxp.h"

#include <gtest/gtest.h>

#include <string>

using namespace tmpltest;

namespace {
// The rows mix good and bad input: "kill" is misspelt, "Arrests" has the wrong case, one row has
// no name, and the valid "arrests" row has no xpPerUnit. The bad rows all carry 99, so a value
// that lands in the table by mistake shows up in the sum. The last rank lacks an img, and its name
// is 42 characters long.
const char* const kTables = R"(<?xml version="1.0"?>
<RanksAndXP>
  <XPGainTable>
    <Stat name="kills" xpPerUnit="10"/>
    <Stat name="doorsKicked" xpPerUnit="2"/>
    <Stat name="kill" xpPerUnit="99"/>
    <Stat name="Arrests" xpPerUnit="99"/>
    <Stat xpPerUnit="99"/>
    <Stat name="arrests"/>
    <Stat name="promoted" xpPerUnit="-50"/>
  </XPGainTable>
  <TrooperRanks>
    <Rank name="Recruit" img="data/textures/ranks/r0.dds" xpNeeded="0"/>
    <Rank name="Officer" img="data/textures/ranks/r1.dds" xpNeeded="100"/>
    <Rank name="Sergeant With A Very Long Rank Name Indeed" xpNeeded="300"/>
  </TrooperRanks>
  <RosterRanks>
    <Rank badge="data/textures/ranks/b0.dds" xpNeeded="0"/>
    <Rank xpNeeded="5000"/>
  </RosterRanks>
</RanksAndXP>
)";
}  // namespace

TEST(RanksAndXP, LoadsTheTables) {
  cattest::ContentRoots roots;
  roots.Install("data/ranks_and_xp_tables.xml", kTables);
  roots.Index();
  LogCapture log;
  RanksAndXP::xpPerUnit[TROOPERSTAT_ARRESTS] = 7;  // Init empties first
  RanksAndXP::Init();
  EXPECT_EQ(RanksAndXP::xpPerUnit[TROOPERSTAT_KILLS], 10);
  EXPECT_EQ(RanksAndXP::xpPerUnit[TROOPERSTAT_DOORS_KICKED], 2);
  EXPECT_EQ(RanksAndXP::xpPerUnit[TROOPERSTAT_ARRESTS], 0);
  EXPECT_EQ(RanksAndXP::xpPerUnit[TROOPERSTAT_PROMOTED], -50);
  int32_t sum = 0;
  // Summing the whole array also covers the stats not checked by name: 10 + 2 - 50 = -38, and a
  // stray 99 in any slot would change that.
  for (int32_t v : RanksAndXP::xpPerUnit) sum += v;
  EXPECT_EQ(sum, 10 + 2 - 50);  // misspelt rows change nothing

  const std::string text = log.Text();
  EXPECT_NE(text.find("RanksAndXP::Init() ...\n"), std::string::npos);
  EXPECT_NE(text.find("[Error] XPCalculator::LoadXPGainTable(): Incorrect stat name kill\n"), std::string::npos);
  EXPECT_NE(text.find("[Error] XPCalculator::LoadXPGainTable(): Incorrect stat name Arrests\n"), std::string::npos);
  EXPECT_NE(text.find("[Error] XPCalculator::LoadXPGainTable(): Incorrect stat name \n"), std::string::npos);
  // A missing name attribute reads as a null pointer, which some printf implementations print as
  // "(null)"; the row must be logged with a blank name instead.
  EXPECT_EQ(text.find("(null)"), std::string::npos);

  // Fatal, because the lines below index into the array.
  ASSERT_EQ(RanksAndXP::trooperRanks.Count(), 3);
  EXPECT_EQ(RanksAndXP::trooperRanks[2].index, 2);
  EXPECT_STREQ(RanksAndXP::trooperRanks[1].name, "Officer");
  EXPECT_STREQ(RanksAndXP::trooperRanks[1].img, "data/textures/ranks/r1.dds");
  // Names are cut to 31 characters, which here ends just after "Rank " and so keeps the trailing
  // space.
  EXPECT_EQ(std::string(RanksAndXP::trooperRanks[2].name), std::string("Sergeant With A Very Long Rank Name Indeed").substr(0, 31));
  EXPECT_STREQ(RanksAndXP::trooperRanks[2].img, "");
  ASSERT_EQ(RanksAndXP::rosterRanks.Count(), 2);
  EXPECT_STREQ(RanksAndXP::rosterRanks[0].badge, "data/textures/ranks/b0.dds");
  EXPECT_STREQ(RanksAndXP::rosterRanks[1].badge, "");
  EXPECT_EQ(RanksAndXP::rosterRanks[1].xpNeeded, 5000);
  EXPECT_EQ(RanksAndXP::rosterRanks[1].index, 1);

  struct Case {
    int32_t xp;
    int32_t rank;
  };
  // Each threshold is tried exactly and one below: 99 still gives rank 0, 100 gives rank 1, 299
  // stays at 1 and 300 gives 2. XP past the last threshold keeps the top rank, and negative XP
  // falls back to the first.
  for (const Case& c : {Case{0, 0}, Case{99, 0}, Case{100, 1}, Case{299, 1}, Case{300, 2}, Case{1 << 30, 2},
                        Case{-10, 0}}) {
    const RanksAndXP::sTrooperRank* r = RanksAndXP::GetRankForXP(c.xp);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->index, c.rank) << c.xp;
  }

  // Init again loads the same tables, not twice as many.
  RanksAndXP::Init();
  EXPECT_EQ(RanksAndXP::trooperRanks.Count(), 3);
  EXPECT_EQ(RanksAndXP::xpPerUnit[TROOPERSTAT_KILLS], 10);
  RanksAndXP::Clear();
}

TEST(RanksAndXP, FirstRankAboveZeroAndMissingFile) {
  cattest::ContentRoots roots;
  // The root element is called R here and the ranks must still load, so the loader cannot depend
  // on the root's name.
  roots.Install("data/ranks_and_xp_tables.xml",
                R"(<R><TrooperRanks><Rank name="A" xpNeeded="50"/><Rank name="B" xpNeeded="80"/></TrooperRanks></R>)");
  roots.Index();
  RanksAndXP::Init();
  ASSERT_EQ(RanksAndXP::trooperRanks.Count(), 2);
  // 10 XP is below even the first threshold of 50, yet the lowest rank is returned rather than
  // null.
  EXPECT_STREQ(RanksAndXP::GetRankForXP(10)->name, "A");
  EXPECT_STREQ(RanksAndXP::GetRankForXP(79)->name, "A");
  EXPECT_STREQ(RanksAndXP::GetRankForXP(80)->name, "B");
  EXPECT_EQ(RanksAndXP::rosterRanks.Count(), 0);

  // No file: every table empty, every trooper earns nothing, no rank.
  RanksAndXP::xpPerUnit[0] = 5;
  cattest::ContentRoots empty;
  // The file has to be gone before Index() and Init() run, or the old tables would simply load
  // again.
  std::remove((roots.install + "/data/ranks_and_xp_tables.xml").c_str());
  empty.Index();
  RanksAndXP::Init();
  EXPECT_EQ(RanksAndXP::trooperRanks.Count(), 0);
  EXPECT_EQ(RanksAndXP::rosterRanks.Count(), 0);
  for (int32_t v : RanksAndXP::xpPerUnit) EXPECT_EQ(v, 0);
  // Null comes back only when there are no ranks at all, so callers must allow for it.
  EXPECT_EQ(RanksAndXP::GetRankForXP(0), nullptr);
  EXPECT_EQ(RanksAndXP::GetRankForXP(1000), nullptr);
}
