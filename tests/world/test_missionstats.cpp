// Mission statistics: counters, bit form, XML form and hostile input.
#include "template_dump.h"

#include "common/missionstats.h"
#include "core/networkprotocol/bitpacker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace tmpltest;

namespace {
// A record with every stored field non-zero.
void Fill(sMissionStats& s) {
  s.SetMapName("data/maps/warehouse.xml");
  // Signs alternate so that both positive and negative values are stored: i = 0 gives 1000, i = 1
  // gives -2000, i = 2 gives 3000.
  for (int32_t i = 0; i < MISSIONVALUE_COUNT; ++i) s.values[i] = (i + 1) * (i % 2 ? -1 : 1) * 1000;
  s.penalties[2] = s.penalties[8] = true;
  for (int32_t t = 0; t < 3; ++t) {
    // AddTrooper appends, while the lines below fill entries 0 to 2. On an empty record these are
    // the same entries. On a record that already has some, the old first three are overwritten but
    // keep their ids, and the new ones stay behind them with new-entry values.
    s.AddTrooper(100 + t);
    sMissionStats::sTrooperEntry& e = s.troopers[t];
    snprintf(e.name, sizeof(e.name), "Trooper %d", t);
    snprintf(e.portrait, sizeof(e.portrait), "data/textures/portraits/trooper_%d.dds", t);
    e.team = 2 + t;
    // No counter comes out as 0, so a lost one shows up in a comparison. For t = 0, counter 0 is 1
    // and counter 1 is 78. Counter 5 is the only negative one: 385 + 1 - 100000 = -99614.
    for (int32_t c = 0; c < TROOPERSTAT_COUNT; ++c) e.stats.values[c] = c * 77 + t + 1 - (c == 5 ? 100000 : 0);
  }
}

std::string Xml(const tinyxml2::XMLElement* e) {
  // Compact mode prints no line breaks or indentation, so the result can be compared with a
  // one-line literal.
  tinyxml2::XMLPrinter printer(nullptr, true);
  e->Accept(&printer);
  return printer.CStr();
}
}  // namespace

TEST(MissionStats, NameTablesAndCounters) {
  // The tables are indexed by the enum values, and the same names serve as XML attributes
  // ("stars", "doorsKicked" in the tests below). Reordering an enum or renaming an entry therefore
  // changes the stored form too.
  EXPECT_STREQ(g_MissionValueNames[0], "stars");
  EXPECT_STREQ(g_MissionValueNames[9], "civilianCasualties");
  EXPECT_STREQ(g_TrooperStatNames[TROOPERSTAT_XP], "xp");
  EXPECT_STREQ(g_TrooperStatNames[TROOPERSTAT_DOORS_KICKED], "doorsKicked");
  EXPECT_STREQ(g_TrooperStatNames[TROOPERSTAT_DISTANCE_WALKED_METERS], "distanceWalkedMeters");
  EXPECT_STREQ(g_TrooperStatNames[TROOPERSTAT_PROMOTED], "promoted");

  sMissionStats s;
  s.AddTrooper(7);
  s.AddTrooper(9);
  // The id 7 goes in twice on purpose: AddTrooper does not merge duplicates, so the record now has
  // three entries.
  s.AddTrooper(7);
  EXPECT_EQ(s.troopers[0].team, 1);
  EXPECT_EQ(s.troopers[0].name[0], 0);
  sMissionStats::sTrooperEntry* entry = nullptr;
  // The return value is the entry's index, and the optional last argument receives its address.
  EXPECT_EQ(s.IncrementTrooperStat(9, TROOPERSTAT_DOORS_KICKED, &entry), 1);
  EXPECT_EQ(entry, &s.troopers[1]);
  EXPECT_EQ(s.IncrementTrooperStat(7, TROOPERSTAT_DOORS_KICKED), 0);  // the first entry with the id
  EXPECT_EQ(s.troopers[0].stats.values[TROOPERSTAT_DOORS_KICKED], 1);
  EXPECT_EQ(s.troopers[2].stats.values[TROOPERSTAT_DOORS_KICKED], 0);

  // Unknown ids and counters outside 0 to 25 change nothing.
  for (auto [id, stat] : std::vector<std::pair<int32_t, int32_t>>{{8, 12}, {7, -1}, {7, 26}, {7, 1 << 30}}) {
    // 3 is the number of entries here, one past the last valid index. The pointer still held entry
    // 1 from the call above, so the null check shows that a failed call clears it.
    EXPECT_EQ(s.IncrementTrooperStat(id, stat, &entry), 3);
    EXPECT_EQ(entry, nullptr);
  }
  // Summing every counter of every entry catches a stray increment anywhere. Only the two
  // successful calls may count, hence 2.
  int32_t total = 0;
  for (const auto& t : s.troopers)
    for (int32_t v : t.stats.values) total += v;
  EXPECT_EQ(total, 2);

  sMissionStats copy;
  // The target starts with four entries of its own, so CopyFrom has to replace the list and not
  // append to it. The source has six by then: 7, 9 and 7 from above plus the three that Fill
  // appends.
  copy.AddTrooper(1);
  copy.AddTrooper(2);
  copy.AddTrooper(3);
  copy.AddTrooper(4);
  Fill(s);
  copy.CopyFrom(s);
  EXPECT_STREQ(copy.mapName, s.mapName);
  EXPECT_EQ(copy.mapHash, Utils::HashString("data/maps/warehouse.xml"));
  EXPECT_EQ(memcmp(copy.values, s.values, sizeof(s.values)), 0);
  EXPECT_EQ(memcmp(copy.penalties, s.penalties, sizeof(s.penalties)), 0);
  ASSERT_EQ(copy.troopers.Count(), s.troopers.Count());
  for (int32_t i = 0; i < s.troopers.Count(); ++i) {
    EXPECT_EQ(copy.troopers[i].humanId, s.troopers[i].humanId);
    EXPECT_STREQ(copy.troopers[i].name, s.troopers[i].name);
    EXPECT_STREQ(copy.troopers[i].portrait, s.troopers[i].portrait);
    EXPECT_EQ(copy.troopers[i].team, s.troopers[i].team);
    EXPECT_EQ(memcmp(&copy.troopers[i].stats, &s.troopers[i].stats, sizeof(sTrooperStats)), 0);
  }
}

TEST(MissionStats, BitFormRoundTrip) {
  sMissionStats s;
  s.SetMapName("Warehouse");
  s.AddTrooper(42);
  // Name, portrait and team get values other than the defaults, so that the checks after reading
  // can tell that they were not carried over.
  strcpy(s.troopers[0].name, "Alvarez");
  strcpy(s.troopers[0].portrait, "data/textures/portraits/trooper_1.dds");
  s.troopers[0].team = 3;
  s.IncrementTrooperStat(42, TROOPERSTAT_DOORS_KICKED);
  s.IncrementTrooperStat(42, TROOPERSTAT_DOORS_KICKED);
  s.values[MISSIONVALUE_STARS] = 2;
  s.values[MISSIONVALUE_ELAPSED_TIME_MSEC] = 123456789;
  s.values[MISSIONVALUE_CASUALTIES] = -5;
  s.penalties[2] = true;

  uint8_t buffer[512];
  BitPacker out;
  out.Init(buffer, sizeof(buffer));
  s.Write(&out);
  ASSERT_FALSE(out.writeError);

  sMissionStats r;
  // This entry must be gone after Read: the count of 1 expected below is the one that was written.
  r.AddTrooper(1);
  BitPacker in;
  // The reader gets just the bytes written, not the whole buffer, so reading too far is an error
  // and does not pick up leftover bytes.
  in.Init(buffer, out.BytesUsed());
  ASSERT_TRUE(r.Read(&in));
  EXPECT_STREQ(r.mapName, "Warehouse");
  EXPECT_EQ(r.mapHash, Utils::HashString("Warehouse"));
  EXPECT_EQ(memcmp(r.values, s.values, sizeof(s.values)), 0);
  EXPECT_EQ(memcmp(r.penalties, s.penalties, sizeof(s.penalties)), 0);
  ASSERT_EQ(r.troopers.Count(), 1);
  EXPECT_EQ(r.troopers[0].humanId, 42);
  EXPECT_EQ(r.troopers[0].stats.values[TROOPERSTAT_DOORS_KICKED], 2);
  // Names, portraits and teams stay behind.
  EXPECT_STREQ(r.troopers[0].name, "");
  EXPECT_STREQ(r.troopers[0].portrait, "");
  EXPECT_EQ(r.troopers[0].team, 1);

  // A full record, every counter with its own size class.
  sMissionStats full, back;
  Fill(full);
  out.Init(buffer, sizeof(buffer));
  full.Write(&out);
  in.Init(buffer, out.BytesUsed());
  ASSERT_TRUE(back.Read(&in));
  ASSERT_EQ(back.troopers.Count(), 3);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(back.troopers[i].humanId, full.troopers[i].humanId);
    EXPECT_EQ(memcmp(&back.troopers[i].stats, &full.troopers[i].stats, sizeof(sTrooperStats)), 0);
  }
  // Equal byte counts show that Read takes in as much as Write put out, with no field skipped at
  // the end.
  EXPECT_EQ(in.BytesUsed(), out.BytesUsed());
}

TEST(MissionStats, HostileBitInput) {
  LogCapture log;
  // Header of an empty record, then a trooper count.
  auto Make = [](uint8_t* buffer, int32_t size, int32_t count, int32_t entriesWritten, const char* name) {
    BitPacker out;
    out.Init(buffer, size);
    // The order here has to follow the bit form of sMissionStats: map name, values, one flag bit
    // per mission value, trooper count, then for each entry a 32-bit id and its counters. If Write
    // and Read change, this must change with them.
    out.WriteString(name);
    for (int32_t i = 0; i < MISSIONVALUE_COUNT; ++i) out.WriteVarInt(0);
    for (int32_t i = 0; i < MISSIONVALUE_COUNT; ++i) out.WriteBit(false);
    // The claimed count is independent of the number of entries that follow, which is how the
    // cases lie to the reader.
    out.WriteVarInt(count);
    for (int32_t e = 0; e < entriesWritten; ++e) {
      out.WriteBits(5, 32);
      for (int32_t i = 0; i < TROOPERSTAT_COUNT; ++i) out.WriteVarInt(0);
    }
    return out.BytesUsed();
  };
  uint8_t buffer[2048];
  struct Case {
    int32_t count;
    int32_t written;
    bool ok;
    int32_t troopers;
  };
  const Case cases[] = {
      {-5, 0, true, 0},           // a negative count reads as 0
      {2, 2, true, 2},            // exactly enough bits
      {3, 2, false, 0},           // one entry short: refused
      {0x7FFFFFFF, 0, false, 0},  // nothing allocated for a huge count
      {100000, 10, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    const int32_t size = Make(buffer, sizeof(buffer), c.count, c.written, "m");
    sMissionStats r;
    // With an entry already present, the expected 0 also proves that a refused read leaves no old
    // troopers behind.
    r.AddTrooper(9);
    BitPacker in;
    in.Init(buffer, size);
    in.quiet = true;
    EXPECT_EQ(r.Read(&in), c.ok);
    EXPECT_EQ(r.troopers.Count(), c.troopers);
    EXPECT_EQ(in.readError, !c.ok);
    // This holds for the two huge counts. The capacity must stay small, which shows that the list
    // is not sized from the claimed number before the stream is checked.
    if (c.count > 1000) {
      EXPECT_LT(r.troopers.Capacity(), 16);
    }
  }
  EXPECT_NE(log.Text().find("[Error] sMissionStats::Read()"), std::string::npos);

  // A stream cut inside the header, and a map name longer than 127 characters.
  const std::string longName(300, 'x');
  const int32_t size = Make(buffer, sizeof(buffer), 0, 0, longName.c_str());
  sMissionStats r;
  BitPacker in;
  in.Init(buffer, size);
  EXPECT_TRUE(r.Read(&in));
  EXPECT_EQ(std::string(r.mapName), longName.substr(0, 127));
  // 200 bytes cannot hold the 300 characters of the name at a byte each, so the data ends before
  // the values and the trooper count.
  in.Init(buffer, 200);
  in.quiet = true;
  EXPECT_FALSE(r.Read(&in));
  EXPECT_EQ(r.troopers.Count(), 0);
}

TEST(MissionStats, XmlForm) {
  // Only non-zero values are written.
  sMissionStats s;
  s.SetMapName("Warehouse");
  s.values[MISSIONVALUE_STARS] = 3;
  tinyxml2::XMLDocument doc;
  tinyxml2::XMLElement* e = doc.NewElement("Map");
  doc.InsertEndChild(e);
  // SaveXML fills an element that the caller made, so the tag is the caller's choice: "Map" here,
  // "Result" below. The "Team" child is written even when there are no troopers.
  s.SaveXML(e);
  EXPECT_EQ(Xml(e), R"(<Map name="Warehouse" stars="3"><Team num="0"/></Map>)");

  // Round trip with every stored field non-zero.
  sMissionStats full, back;
  Fill(full);
  tinyxml2::XMLDocument doc2;
  tinyxml2::XMLElement* e2 = doc2.NewElement("Result");
  doc2.InsertEndChild(e2);
  full.SaveXML(e2);
  back.AddTrooper(1);
  // Fill sets only flags 2 and 8, so flag 0 differs between the two records and would change if
  // LoadXML touched the flags.
  back.penalties[0] = true;
  back.LoadXML(e2);
  EXPECT_STREQ(back.mapName, full.mapName);
  // The hash is no attribute in the XML text above, so the reader has to work it out from the
  // name.
  EXPECT_EQ(back.mapHash, full.mapHash);
  EXPECT_EQ(memcmp(back.values, full.values, sizeof(full.values)), 0);
  ASSERT_EQ(back.troopers.Count(), full.troopers.Count());
  for (int32_t i = 0; i < full.troopers.Count(); ++i) {
    EXPECT_STREQ(back.troopers[i].name, full.troopers[i].name);
    EXPECT_STREQ(back.troopers[i].portrait, full.troopers[i].portrait);
    EXPECT_EQ(back.troopers[i].team, full.troopers[i].team);
    EXPECT_EQ(back.troopers[i].humanId, 0);  // ids are not stored
    EXPECT_EQ(memcmp(&back.troopers[i].stats, &full.troopers[i].stats, sizeof(sTrooperStats)), 0);
  }
  // Flags are not stored either: the reader leaves them alone.
  EXPECT_TRUE(back.penalties[0]);
}

TEST(MissionStats, XmlInputEdges) {
  LogCapture log;
  // The two "first" fields describe entry 0 and are compared only when entries are expected. In
  // the cases with 0 troopers they mean nothing.
  struct Case {
    const char* xml;
    int32_t troopers;
    int32_t firstTeam;
    int32_t firstKicks;
  };
  const Case cases[] = {
      // "Team" children of any tag fill the entries; team defaults to 1.
      {R"(<M name="a"><Team num="2"><Trooper name="A" doorsKicked="4"/><Other team="3"/></Team></M>)", 2, 1, 4},
      // More children than "num": only "num" are filled.
      {R"(<M><Team num="1"><T team="2"/><T team="3"/></Team></M>)", 1, 2, 0},
      // Fewer children: the rest keep the new-entry values.
      {R"(<M><Team num="3"><T team="5"/></Team></M>)", 3, 5, 0},
      // Negative, missing and absurd counts.
      {R"(<M><Team num="-4"><T/></Team></M>)", 0, 0, 0},
      {R"(<M><Team><T/></Team></M>)", 0, 0, 0},
      {R"(<M/>)", 0, 0, 0},
      {R"(<M><Team num="2000000000"><T team="7"/></Team></M>)", kMaxMissionTroopers, 7, 0},
      // Text that is no number reads as 0.
      {R"(<M stars="many"><Team num="1"><T team="red" doorsKicked="x"/></Team></M>)", 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    tinyxml2::XMLDocument doc;
    sMissionStats s;
    s.LoadXML(Parse(doc, c.xml));
    ASSERT_EQ(s.troopers.Count(), c.troopers);
    if (c.troopers > 0) {
      // A missing team and an unreadable one differ: without the attribute the entry keeps 1,
      // while "red" gives 0.
      EXPECT_EQ(s.troopers[0].team, c.firstTeam);
      EXPECT_EQ(s.troopers[0].stats.values[TROOPERSTAT_DOORS_KICKED], c.firstKicks);
      // Only the case with num="3" and a single child gets here. Entry 2 had no child to read
      // from, so its team is still 1.
      if (c.troopers == 3) {
        EXPECT_EQ(s.troopers[2].team, 1);
      }
    }
    EXPECT_EQ(s.values[MISSIONVALUE_STARS], 0);
  }
  // The log is gathered over all cases, so this asks for at least one warning without saying which
  // case gave it.
  EXPECT_NE(log.Text().find("[Warning] sMissionStats::LoadXML()"), std::string::npos);
}
