// The player's progress files: the roster (first run, loading, hostile
// files) and the two stores of unlocked equipment and map results.
#include <gtest/gtest.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>

#include "client/roster.h"
#include "client/saves.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "core/filemanager.h"
#include "core/globals.h"
#include "core/os.h"
#include "core/random.h"
#include "common/missionstats.h"
#include "common/objectlibrary/objectlibrary.h"
#include "core/net_test_support.h"
#include "harness/bm2_test.h"
#include "harness/game_globals.h"

namespace {
// The path is built anew on each call from g_UserFolder, so a call made before SetUp has switched
// to the temporary folder would name a file in another one.
std::string UserFile(const char* name) { return std::string(g_UserFolder) + "/" + name; }
bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
// "<name>.bad", then "<name>.bad.1" and on.
std::string BadCopy(const char* name, int i) {
  // Index 0 gives "roster.xml.bad" and index 1 "roster.xml.bad.1", so the kBadCopies names run
  // from index 0 to kBadCopies - 1.
  return UserFile(name) + (i == 0 ? ".bad" : ".bad." + std::to_string(i));
}
// The result of unlink is ignored, so copies that do not exist are no error.
void RemoveBadCopies(const char* name) {
  for (int i = 0; i < kBadCopies; ++i) unlink(BadCopy(name, i).c_str());
}

// A fresh user folder's progress files and the shipped catalogue.
class Progress : public bm2test::GameFixture {
 protected:
  void SetUp() override {
    bm2test::UseTempUserFolder();
    // A roster left by an earlier case would turn a first run into a load, and an old ".bad" file
    // would push the next kept copy on to a higher number.
    for (const char* f : {"roster.xml", "unlocked.xml", "mapsaves.xml"}) {
      unlink(UserFile(f).c_str());
      RemoveBadCopies(f);
    }
    // A fatal failure in SetUp makes gtest skip the test body, so no case runs with the library
    // pointer still null.
    ASSERT_EQ(chdir(bm2test::SourceDir().c_str()), 0);
    g_FileManager->Init();
    library = Own(new ObjectLibrary(), g_ObjectLibrary);
    library->Load();
  }
  void TearDown() override {
    // The three stores are static and outlive the fixture. They are emptied before the base class
    // tears down, so nothing is carried into the next case.
    Roster::Clear();
    UnlockedSaves::Clear();
    MapSaves::Clear();
    GameFixture::TearDown();
  }
  // A library of one "Rangers" template per named class and nothing else.
  ObjectLibrary* BareLibrary(const char* classes) {
    // The caller takes ownership, here by passing the result to Own. A parse failure is only an
    // EXPECT, so the test is marked failed but still gets a library.
    auto* lib = new ObjectLibrary();
    tinyxml2::XMLDocument doc;
    EXPECT_EQ(doc.Parse(classes), tinyxml2::XML_SUCCESS);
    lib->MergeDocument(doc, "test.xml");
    return lib;
  }

  // The shipped catalogue. Cases that swap in a bare library point g_ObjectLibrary back at this
  // one before they end.
  ObjectLibrary* library = nullptr;
  // Captures from the start of the test, SetUp included, so a case that checks the lines of one
  // step calls Clear before it.
  nettest::LogCapture log;
  nettest::ErrorBoxRecorder boxes;
};

// Compares two troopers field by field. Names are checked as text and as hash, because a load
// could restore one and leave the other stale.
void ExpectSameTrooper(const sTrooper& a, const sTrooper& b) {
  EXPECT_STREQ(a.name.name, b.name.name);
  EXPECT_EQ(a.name.hash, b.name.hash);
  EXPECT_STREQ(a.portrait, b.portrait);
  EXPECT_EQ(a.unit, b.unit);
  EXPECT_EQ(a.className, b.className);
  for (int32_t s = 0; s < kInventorySlotCount; ++s) EXPECT_STREQ(a.equipment[s].name, b.equipment[s].name) << s;
  // An ASSERT in a helper leaves only the helper, which is enough here: it keeps the loop below
  // from indexing past the shorter list.
  ASSERT_EQ(a.abilities.Count(), b.abilities.Count());
  for (int32_t i = 0; i < a.abilities.Count(); ++i) {
    EXPECT_EQ(a.abilities[i].name, b.abilities[i].name);
    EXPECT_EQ(a.abilities[i].percent, b.abilities[i].percent);
  }
  for (int32_t s = 0; s < TROOPERSTAT_COUNT; ++s) EXPECT_EQ(a.stats.values[s], b.stats.values[s]) << s;
}

// Both arguments go into the text unescaped. The version is part of rootAttributes, so a case can
// give a wrong one or none at all.
std::string RosterWith(const std::string& rootAttributes, const std::string& squads) {
  return "<?xml version=\"1.0\"?>\n<Roster " + rootAttributes + ">" + squads + "</Roster>\n";
}
// The extra elements follow the Id inside the Trooper. There is no unit attribute, so a loaded
// trooper can take its unit only from the squad around it.
std::string Trooper(const std::string& name, const std::string& inside = "") {
  return "<Trooper class=\"Assault\"><Id name=\"" + name + "\" portrait=\"p.dds\"/>" + inside + "</Trooper>";
}
}  // namespace

// The first Init finds no file, so it makes and saves a squad. The second half changes one value,
// saves, clears and starts again, then compares with a copy taken before the clear.
TEST_F(Progress, FirstRunMakesTheRangersSquadSavesItAndLoadsItBackEqual) {
  // A fixed seed keeps the random draws the same from run to run, so a failure can be repeated.
  Random_Seed(11);
  Roster::Init();
  ASSERT_TRUE(Exists(UserFile("roster.xml")));
  ASSERT_EQ(Roster::Squads().Count(), 1);
  const sSquad& squad = *Roster::Squads()[0];
  EXPECT_STREQ(squad.name.name, "Alpha One");
  EXPECT_STREQ(squad.unit.name, "Rangers");
  EXPECT_STREQ(Roster::GetUnitLocId(squad), "@menu_deploy_unit_rangers");
  ASSERT_EQ(squad.trooperCount, 20);

  // Classes in table order, each with its template's loadout in slot places.
  const char* const kClasses[] = {"Assault", "Support", "Marksman", "Grenadier"};
  // 8 + 4 + 4 + 4 makes the 20 troopers asserted above.
  const int32_t kCounts[] = {8, 4, 4, 4};
  std::set<std::string> names;
  // i runs on across the classes while k restarts: Assault fills 0 to 7, Support 8 to 11, Marksman
  // 12 to 15 and Grenadier 16 to 19.
  for (int32_t c = 0, i = 0; c < 4; ++c)
    for (int32_t k = 0; k < kCounts[c]; ++k, ++i) {
      const sTrooper& t = squad.troopers[i];
      EXPECT_STREQ(t.className.name, kClasses[c]) << i;
      EXPECT_STREQ(t.unit.name, "Rangers");
      // Index 1 is the primary weapon's slot, the one a "Primary" element fills in the slot test
      // further down.
      EXPECT_STREQ(t.equipment[2 - 1].name, c == 0 ? "M4 Carbine" : c == 1 ? "Shotgun" : c == 2 ? "SniperRifle"
                                                                                                 : "Grenade Launcher");
      EXPECT_STREQ(t.equipment[4].name, "Pistol");
      EXPECT_NE(t.portrait[0], 0) << i;
      // Every name of the library once before any repeats.
      if (i < library->identities.Count()) { EXPECT_TRUE(names.insert(t.name.name).second) << t.name.name; }
      else EXPECT_EQ(names.count(t.name.name), 1u) << t.name.name;
      // Every library ability, in library order; the rounded-up remainder makes at least 100.
      ASSERT_EQ(t.abilities.Count(), library->innateAbilities.Count());
      // Rounding up may add at most one point per ability, so with 5 abilities a sum from 100 to
      // 105 would pass.
      uint32_t sum = 0;
      for (int32_t a = 0; a < t.abilities.Count(); ++a) {
        EXPECT_EQ(t.abilities[a].name, library->innateAbilities[a]->name);
        sum += t.abilities[a].percent;
      }
      EXPECT_GE(sum, 100u) << i;
      EXPECT_LE(sum, 100u + uint32_t(t.abilities.Count())) << i;
    }
  // Twenty troopers can show at most 20 names, so this also needs the shipped list to hold no more
  // than 20, all different.
  EXPECT_EQ(names.size(), size_t(library->identities.Count()));

  // Kept: a later start loads the same squad without making a new one.
  sSquad saved;
  // A deep copy is needed because Clear drops the squads, and the reference squad must not be used
  // after that.
  saved.trooperCount = squad.trooperCount;
  for (int32_t i = 0; i < squad.trooperCount; ++i) saved.troopers[i].CopyFrom(squad.troopers[i]);
  // The same kill count goes into the live trooper and the copy. It shows that the second start
  // read the saved file, since a newly made squad would not have it.
  Roster::Squads()[0]->troopers[3].stats.values[TROOPERSTAT_KILLS] = 7;
  saved.troopers[3].stats.values[TROOPERSTAT_KILLS] = 7;
  Roster::Save();
  Roster::Clear();
  Roster::Init();
  ASSERT_EQ(Roster::Squads().Count(), 1);
  ASSERT_EQ(Roster::Squads()[0]->trooperCount, 20);
  for (int32_t i = 0; i < 20; ++i) ExpectSameTrooper(Roster::Squads()[0]->troopers[i], saved.troopers[i]);
  // Neither start, with or without a file, may raise an error box.
  EXPECT_TRUE(boxes.boxes.empty());

  // The clone belongs to the caller, so the unique_ptr frees it.
  std::unique_ptr<sTrooper> clone(Roster::CloneTrooper(saved.troopers[5]));
  ExpectSameTrooper(*clone, saved.troopers[5]);
}

// The library here has no identities and no abilities, and its one template names an item the
// library does not define. Making a squad must still work, with empty fields in place of drawn
// ones.
TEST_F(Progress, EmptyNameAndAbilityListsGiveBareTroopersWithoutFaults) {
  ObjectLibrary* bare = Own(BareLibrary(R"(<Entities>
      <Entity name="Ranger Assault" type="Human"><Human type="GoodGuy" unit="Rangers" class="Assault">
        <Equipment><Item name="Bogus Rifle"/></Equipment></Human></Entity></Entities>)"),
                            g_ObjectLibrary);
  Roster::Init();
  ASSERT_EQ(Roster::Squads().Count(), 1);
  const sSquad& squad = *Roster::Squads()[0];
  ASSERT_EQ(squad.trooperCount, 8);  // the classes without a template are skipped
  for (int32_t i = 0; i < 8; ++i) {
    // A hash of 0 stands for no name.
    EXPECT_EQ(squad.troopers[i].name.hash, 0u);
    EXPECT_STREQ(squad.troopers[i].portrait, "");
    EXPECT_EQ(squad.troopers[i].abilities.Count(), 0);
  }
  // The bare library is deleted early, so the global has to be set back by hand. Otherwise
  // TearDown would run without the shipped library in place.
  Delete(bare);
  g_ObjectLibrary = library;
}

// Eight Assault troopers share three names: the first three draws must all differ, and the other
// five can only repeat them.
TEST_F(Progress, FewerNamesThanTroopersRepeatOnlyOnceEveryNameIsTaken) {
  // The shipped list names every trooper of a new squad; a shorter one repeats names.
  ObjectLibrary* small = Own(BareLibrary(R"(<Entities>
      <Entity name="Ranger Assault" type="Human"><Human type="GoodGuy" unit="Rangers" class="Assault"/></Entity>
    </Entities>
    <HumanIdentities><Identity name="Ash"/><Identity name="Birch"/><Identity name="Cedar"/></HumanIdentities>)"),
                             g_ObjectLibrary);
  Random_Seed(3);
  Roster::Init();
  ASSERT_EQ(Roster::Squads().Count(), 1);
  const sSquad& squad = *Roster::Squads()[0];
  ASSERT_EQ(squad.trooperCount, 8);
  // first holds the names of troopers 0 to 2 and all those of 0 to 7. If the sets are equal, the
  // last five brought in nothing new.
  std::set<std::string> first, all;
  for (int32_t i = 0; i < 3; ++i) first.insert(squad.troopers[i].name.name);
  for (int32_t i = 0; i < 8; ++i) all.insert(squad.troopers[i].name.name);
  EXPECT_EQ(first.size(), 3u);
  EXPECT_EQ(all, first);
  Delete(small);
  g_ObjectLibrary = library;
}

// Each file goes through Init rather than TryLoad, so a rejected file is seen together with the
// new roster that replaces it.
TEST_F(Progress, RosterFilesOfEveryShape) {
  struct Case {
    const char* what;
    std::string file;
    int32_t squads;       // loaded; -1: a new roster replaces it
    int32_t troopers;     // of the first squad
    const char* logLine;  // expected in the log, or null
    bool keptBad = false;  // loaded, but with something left out: kept as ".bad"
  } const kCases[] = {
      {"no version reads as 13", RosterWith("numSquads=\"1\"", "<Squad unit=\"U\" name=\"S\">" + Trooper("A") + "</Squad>"),
       -1, 20, "[Error] Roster::TryLoad() has a different version (13) from what we're expecting (14).\n"},
      {"another version", RosterWith("version=\"15\"", ""), -1, 20,
       "[Error] Roster::TryLoad() has a different version (15) from what we're expecting (14).\n"},
      {"not XML", "<Roster version=\"14\"><Squad", -1, 20, nullptr},
      {"25 troopers end the squad at 24",
       RosterWith("version=\"14\" numSquads=\"1\"",
                  "<Squad unit=\"U\" name=\"S\">" + [] {
                    // A lambda called on the spot builds T0 to T24. The squad takes T0 to T23, and
                    // the one left over is the 1 in the log line.
                    std::string s;
                    for (int i = 0; i < 25; ++i) s += Trooper("T" + std::to_string(i));
                    return s;
                  }() + "</Squad>"),
       1, 24, "and 1 troopers past 24 in a squad; kept it as ", true},
      {"numSquads of 2^31 sizes nothing",
       RosterWith("version=\"14\" numSquads=\"2147483648\"", "<Squad unit=\"U\" name=\"S\"/>"), 1, 0, nullptr},
      {"negative numSquads", RosterWith("version=\"14\" numSquads=\"-5\"", "<Squad/><Squad/>"), 2, 0, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Every case starts from an empty roster with no kept copies. Without the removal, a second
    // rejected file would go to ".bad.1" while ".bad" still held the previous case's text.
    Roster::Clear();
    RemoveBadCopies("roster.xml");
    log.Clear();
    ASSERT_TRUE(bm2test::WriteFile(UserFile("roster.xml"), c.file));
    Roster::Init();
    // Has matches a part of the log, so an expected text may stop short of the path that follows
    // it.
    if (c.logLine) { EXPECT_TRUE(log.Has(c.logLine)) << log.Text(); }
    if (c.squads < 0) {
      ASSERT_EQ(Roster::Squads().Count(), 1);
      EXPECT_STREQ(Roster::Squads()[0]->name.name, "Alpha One");
      // The player's old file is kept beside the new one.
      EXPECT_EQ(bm2test::ReadFile(UserFile("roster.xml.bad")), c.file);
      // The new roster has been saved over the old file, not just made in memory.
      EXPECT_NE(bm2test::ReadFile(UserFile("roster.xml")), c.file);
    } else {
      EXPECT_EQ(Roster::Squads().Count(), c.squads);
      EXPECT_LT(Roster::Squads().Capacity(), 8);  // room for what is there, not for the count
      EXPECT_EQ(Exists(UserFile("roster.xml.bad")), c.keptBad);
      if (c.keptBad) { EXPECT_EQ(bm2test::ReadFile(UserFile("roster.xml.bad")), c.file); }
      if (c.squads > 0) {
        EXPECT_EQ(Roster::Squads()[0]->trooperCount, c.troopers);
        // Index 23 is the last trooper of a full squad, so this check relies on every case with
        // troopers having 24. The "U" comes from the squad element.
        if (c.troopers > 0) { EXPECT_STREQ(Roster::Squads()[0]->troopers[23].unit.name, "U"); }
      }
    }
  }
}

// A file of thousands of squads reads the first few (each takes room for all
// its troopers); the file is kept as it was before the next save.
TEST_F(Progress, ARosterOfTwentyThousandSquadsReadsSixteen) {
  // Each name carries its index, so the check below can tell that the squads kept are the first
  // ones in file order.
  std::string squads;
  for (int i = 0; i < 20001; ++i) squads += "<Squad unit=\"U\" name=\"S" + std::to_string(i) + "\"/>";
  const std::string file = RosterWith("version=\"14\" numSquads=\"20001\"", squads);
  ASSERT_TRUE(bm2test::WriteFile(UserFile("roster.xml"), file));
  // TryLoad is called directly, so a failure shows as a nonzero result and is not covered up by a
  // new roster.
  ASSERT_EQ(Roster::TryLoad(), 0);
  ASSERT_EQ(Roster::Squads().Count(), Roster::kMaxSquads);
  EXPECT_LE(Roster::Squads().Capacity(), Roster::kMaxSquads);
  // Index 15 is the last of the 16 read, and its name shows that none before it was skipped.
  EXPECT_STREQ(Roster::Squads()[15]->name.name, "S15");
  EXPECT_TRUE(log.Has("holds 20001 squads (at most 16 are read)")) << log.Text();
  EXPECT_EQ(bm2test::ReadFile(UserFile("roster.xml.bad")), file);
}

// Every unusable roster in turn is kept: ".bad", ".bad.1", ... up to the
// limit, after which the last name is written over and the first kept.
TEST_F(Progress, UnusableRostersKeepNumberedCopies) {
  // Two runs more than there are names, so the last name is written over twice. Versions start at
  // 20, which never meets the accepted 14 and makes each file's text different.
  for (int run = 0; run < kBadCopies + 2; ++run) {
    SCOPED_TRACE(run);
    const std::string file = RosterWith("version=\"" + std::to_string(20 + run) + "\"", "");
    ASSERT_TRUE(bm2test::WriteFile(UserFile("roster.xml"), file));
    log.Clear();
    Roster::Init();
    // Run 0 goes to index 0 and run 1 to index 1. From run kBadCopies - 1 on, every run lands on
    // the last index.
    const int kept = std::min(run, kBadCopies - 1);
    EXPECT_EQ(bm2test::ReadFile(BadCopy("roster.xml", kept)), file);
    EXPECT_TRUE(log.Has("kept it as " + BadCopy("roster.xml", kept) + "\n")) << log.Text();
  }
  // The two oldest files survive the overwriting. For index 1 this needs kBadCopies to be at least
  // 3, or it would itself be the last name.
  EXPECT_EQ(bm2test::ReadFile(BadCopy("roster.xml", 0)), RosterWith("version=\"20\"", ""));
  EXPECT_EQ(bm2test::ReadFile(BadCopy("roster.xml", 1)), RosterWith("version=\"21\"", ""));
  EXPECT_FALSE(Exists(BadCopy("roster.xml", kBadCopies)));
}

// One trooper carries an overlong name, an unknown equipment element and percentages outside the
// range of a byte. It is then followed through loading, the deploy loadout and saving.
TEST_F(Progress, TrooperElementsFindTheirSlotsAndClampPercents) {
  ASSERT_TRUE(bm2test::WriteFile(
      UserFile("roster.xml"),
      RosterWith("version=\"14\" numSquads=\"1\"",
                 "<Squad unit=\"Rangers\" name=\"S\">" +
                     Trooper("A name longer than thirty-one characters",
                             "<Equipment><Armor name=\"Plate Carrier\"/><Primary name=\"M4 Carbine\"/>"
                             "<Bogus name=\"Mystery\"/><SupportGear3 name=\"Door Ram\"/></Equipment>"
                             "<InnateAbilities><InnateAbility name=\"Marksman\" percent=\"40\"/>"
                             "<InnateAbility name=\"Quick Hands\"/><InnateAbility name=\"Steady Aim\" percent=\"300\"/>"
                             "<InnateAbility name=\"Odd\" percent=\"-4\"/></InnateAbilities>"
                             "<Statistics kills=\"3\" xp=\"120\"/>") +
                     "</Squad>")));
  ASSERT_EQ(Roster::TryLoad(), 0);
  const sTrooper& t = Roster::Squads()[0]->troopers[0];
  // The name is cut to 31 characters, and the hash must be that of the cut text. A hash of the
  // full name would not match the stored one.
  EXPECT_STREQ(t.name.name, "A name longer than thirty-one c");
  EXPECT_EQ(t.name.hash, Utils::HashName("A name longer than thirty-one c"));
  EXPECT_STREQ(t.equipment[7].name, "Plate Carrier");
  EXPECT_STREQ(t.equipment[1].name, "M4 Carbine");
  // An element with an unknown name is not dropped on loading: its item goes to slot 0, the
  // catch-all.
  EXPECT_STREQ(t.equipment[0].name, "Mystery");
  EXPECT_STREQ(t.equipment[12].name, "Door Ram");
  ASSERT_EQ(t.abilities.Count(), 4);
  // 40 is kept, a missing percent reads as 0, 300 is cut to 255 and -4 is raised to 0.
  const uint32_t kPercents[] = {40, 0, 255, 0};
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(t.abilities[i].percent, kPercents[i]) << i;
  EXPECT_EQ(t.stats.values[TROOPERSTAT_KILLS], 3);
  EXPECT_EQ(t.stats.values[TROOPERSTAT_XP], 120);

  // The loadout a deploy slot gets from it: the catch-all never travels.
  sTrooperLoadout loadout;
  // Slot 0 held "Mystery" in the trooper but comes out empty here, while slot 7 is passed on
  // unchanged. The loadout's xp is taken from the trooper's statistics.
  Roster::FillLoadout(t, &loadout);
  EXPECT_EQ(loadout.name, t.name);
  EXPECT_EQ(loadout.equipment[0].hash, 0u);
  EXPECT_EQ(loadout.equipment[7], t.equipment[7]);
  EXPECT_EQ(loadout.abilities.Count(), 4);
  EXPECT_EQ(loadout.xp, 120);

  // Saved again: slots 1 to 12 only, never the catch-all; an old file that
  // has the catch-all's own element still loads.
  Roster::Save();
  const std::string saved = bm2test::ReadFile(UserFile("roster.xml"));
  // The raw text is searched, so neither the catch-all's element name nor its item may turn up
  // anywhere in the file.
  EXPECT_EQ(saved.find("INVALID_INVENTORY_ENUM"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("Mystery"), std::string::npos);
  // Without this check, an empty file would pass the two searches above.
  EXPECT_NE(saved.find("Door Ram"), std::string::npos);
  // "PrimaryWeapon" must reach slot 1 just as "Primary" did above.
  ASSERT_TRUE(bm2test::WriteFile(
      UserFile("roster.xml"),
      RosterWith("version=\"14\" numSquads=\"1\"",
                 "<Squad unit=\"Rangers\" name=\"S\">" +
                     Trooper("Old", "<Equipment><INVALID_INVENTORY_ENUM name=\"Mystery\"/>"
                                    "<PrimaryWeapon name=\"M4 Carbine\"/></Equipment>") +
                     "</Squad>")));
  // No Clear comes before this load, so index 0 being "Old" shows that TryLoad replaces the roster
  // rather than adding to it. The reference t must not be used from here on.
  ASSERT_EQ(Roster::TryLoad(), 0);
  const sTrooper& old = Roster::Squads()[0]->troopers[0];
  EXPECT_STREQ(old.name.name, "Old");
  EXPECT_STREQ(old.equipment[1].name, "M4 Carbine");
  // An unknown or outdated equipment element does not count as something left out, so no copy is
  // kept.
  EXPECT_FALSE(Exists(UserFile("roster.xml.bad")));
}

// num limits how many entries are read, but the children present limit it too: num 9 with one
// child gives one entry, and num 1 with two children gives the first.
TEST_F(Progress, UnlockedAndMapStoresOfEveryShape) {
  struct Case {
    const char* what;
    const char* file;
    std::vector<std::string> names;  // the list after loading
    const char* logLine;
    bool keptBad;
  } const kCases[] = {
      {"num above the children", R"(<MapSaves version="1" num="9"><Equipment name="Shotgun"/></MapSaves>)",
       {"Shotgun"}, nullptr, false},
      // Fewer entries read than the file holds: the file is kept before the next save drops them.
      {"num below the children",
       R"(<MapSaves version="1" num="1"><Equipment name="Shotgun"/><Equipment name="SniperRifle"/></MapSaves>)",
       {"Shotgun"}, "holds 2 entries of which 1 were read; kept it as ", true},
      {"no num", R"(<MapSaves version="1"><Equipment name="Shotgun"/><Equipment name="SniperRifle"/></MapSaves>)",
       {}, "holds 2 entries of which 0 were read; kept it as ", true},
      {"num of 2^31", R"(<MapSaves version="1" num="2147483648"><Equipment name="Shotgun"/></MapSaves>)",
       {"Shotgun"}, nullptr, false},
      {"negative num", R"(<MapSaves version="1" num="-3"><Equipment name="Shotgun"/></MapSaves>)", {},
       "holds 1 entries of which 0 were read; kept it as ", true},
      {"wrong version", R"(<MapSaves version="2" num="1"><Equipment name="Shotgun"/></MapSaves>)", {},
       "[Error] UnlockedSaves::Load() has a different version (2) from what we're expecting (1).\n", true},
      {"no version", R"(<MapSaves num="1"><Equipment name="Shotgun"/></MapSaves>)", {},
       "[Error] UnlockedSaves::Load() has a different version (0) from what we're expecting (1).\n", true},
      {"missing file", nullptr, {}, nullptr, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // The last case writes no file, so the one from the case before has to be gone.
    unlink(UserFile("unlocked.xml").c_str());
    RemoveBadCopies("unlocked.xml");
    log.Clear();
    if (c.file) { ASSERT_TRUE(bm2test::WriteFile(UserFile("unlocked.xml"), c.file)); }
    UnlockedSaves::Load();
    ASSERT_EQ(UnlockedSaves::Items().Count(), int32_t(c.names.size()));
    // Room is made for the entries found, so a num of 2^31 must not size the list.
    EXPECT_LE(UnlockedSaves::Items().Capacity(), 2);
    for (size_t i = 0; i < c.names.size(); ++i) EXPECT_STREQ(UnlockedSaves::Items()[i].name, c.names[i].c_str());
    if (c.logLine) { EXPECT_TRUE(log.Has(c.logLine)) << log.Text(); }
    // A case without an expected line must be quiet: no text naming the store may be logged, not
    // even for a missing file.
    if (!c.logLine) { EXPECT_FALSE(log.Has("UnlockedSaves")) << log.Text(); }
    EXPECT_EQ(Exists(UserFile("unlocked.xml.bad")), c.keptBad);
    if (c.keptBad) { EXPECT_EQ(bm2test::ReadFile(UserFile("unlocked.xml.bad")), c.file); }
  }

  // The next save writes version 1 with what the list holds.
  UnlockedSaves::Unlock("SniperRifle");
  // The list is empty at this point, as the last case had no file. An unknown name is stored all
  // the same and a repeated one is not, so three calls leave two entries.
  UnlockedSaves::Unlock("Bogus Item");
  UnlockedSaves::Unlock("SniperRifle");
  UnlockedSaves::Save();
  // Reading the file back makes the checks below test what was written, not what was still in
  // memory.
  UnlockedSaves::Load();
  ASSERT_EQ(UnlockedSaves::Items().Count(), 2);
  EXPECT_TRUE(UnlockedSaves::IsUnlocked(library->GetEquipment("SniperRifle")));
  EXPECT_FALSE(UnlockedSaves::IsUnlocked(library->GetEquipment("Shotgun")));
  EXPECT_EQ(UnlockedSaves::GetTotalUnlockCost(), library->GetEquipment("SniperRifle")->unlockCost);
  // This figure is tied to the shipped catalogue: a new price for the rifle breaks this line but
  // not the one above.
  EXPECT_EQ(UnlockedSaves::GetTotalUnlockCost(), 600u);  // the unknown item costs nothing
}

// Stars are 0 to 3 a map: two maps at 2^31 - 1 add up without overflow.
TEST_F(Progress, StarsOutsideTheirRangeAreReadWithinIt) {
  // The stars read as 3, 3 and 0, which gives the total of 6. Added as written, the first two
  // would make 4294967294, beyond a signed 32-bit integer.
  ASSERT_TRUE(bm2test::WriteFile(UserFile("mapsaves.xml"),
                                 R"(<MapSaves version="1" num="3"><Map name="data/maps/a.xml" stars="2147483647"/>)"
                                 R"(<Map name="data/maps/b.xml" stars="2147483647"/><Map name="data/maps/c.xml" stars="-5"/>)"
                                 R"(</MapSaves>)"));
  MapSaves::Load();
  ASSERT_EQ(MapSaves::Records().Count(), 3);
  EXPECT_EQ(MapSaves::GetTotalStars(), 6);
  EXPECT_TRUE(log.Has("[Warning] MapSaves::Load() data/maps/a.xml has 2147483647 stars, read as 3\n")) << log.Text();
  EXPECT_TRUE(log.Has("[Warning] MapSaves::Load() data/maps/c.xml has -5 stars, read as 0\n"));
}

TEST_F(Progress, MapResultsAreFoundByPathAndKeepTheirStars) {
  // Both queries must work on a store that was never loaded, giving 0 and null.
  EXPECT_EQ(MapSaves::GetTotalStars(), 0);
  EXPECT_EQ(MapSaves::Find("data/maps/sample_house.xml"), nullptr);
  MapSaves::Load();  // no file: empty, no line
  EXPECT_FALSE(log.Has("MapSaves"));

  const char* const kMaps[] = {"data/maps/sample_house.xml", "data/maps/other.xml"};
  for (int32_t i = 0; i < 2; ++i) {
    // The record is handed over to MapSaves by Add below and must not be deleted here.
    auto* r = new sMissionStats;
    r->SetMapName(kMaps[i]);
    // The maps get 2 and 3 stars, the total of 5 checked after loading.
    r->values[MISSIONVALUE_STARS] = 2 + i;
    r->values[MISSIONVALUE_ELAPSED_TIME_MSEC] = 61000;
    // This creates troopers[0], so it has to come before the lines that fill it.
    r->AddTrooper(5);
    Utils::CopyString(r->troopers[0].name, 32, "Novak");
    r->troopers[0].stats.values[TROOPERSTAT_KILLS] = 4;
    MapSaves::Add(r);
  }
  MapSaves::Save();
  // The count of 2 afterwards shows that Load replaces the records in memory; adding to them would
  // give 4.
  MapSaves::Load();
  ASSERT_EQ(MapSaves::Records().Count(), 2);
  EXPECT_EQ(MapSaves::GetTotalStars(), 5);
  const sMissionStats* house = MapSaves::Find("data/maps/sample_house.xml");
  ASSERT_NE(house, nullptr);
  EXPECT_EQ(house->mapHash, Utils::HashName("data/maps/sample_house.xml"));
  EXPECT_EQ(house->values[MISSIONVALUE_ELAPSED_TIME_MSEC], 61000);
  ASSERT_EQ(house->troopers.Count(), 1);
  EXPECT_STREQ(house->troopers[0].name, "Novak");
  EXPECT_EQ(house->troopers[0].stats.values[TROOPERSTAT_KILLS], 4);
  // An unknown path gives null in a filled store as well as in an empty one.
  EXPECT_EQ(MapSaves::Find("data/maps/never_won.xml"), nullptr);

  // A file of another version: logged, kept aside, empty; the next save writes version 1.
  const std::string other = R"(<MapSaves version="7" num="1"><Map name="data/maps/other.xml" stars="3"/></MapSaves>)";
  ASSERT_TRUE(bm2test::WriteFile(UserFile("mapsaves.xml"), other));
  // The two records loaded before must go too, although this file is refused: the count falls from
  // 2 to 0.
  MapSaves::Load();
  EXPECT_TRUE(log.Has("[Error] MapSaves::Load() has a different version (7) from what we're expecting (1).\n"));
  EXPECT_EQ(MapSaves::Records().Count(), 0);
  EXPECT_EQ(bm2test::ReadFile(UserFile("mapsaves.xml.bad")), other);
  MapSaves::Save();
  // The saved file is read with the XML parser rather than through Load, so the version and num
  // attributes themselves are checked.
  tinyxml2::XMLDocument doc;
  ASSERT_EQ(doc.LoadFile(UserFile("mapsaves.xml").c_str()), tinyxml2::XML_SUCCESS);
  EXPECT_EQ(doc.FirstChildElement("MapSaves")->IntAttribute("version"), 1);
  EXPECT_EQ(doc.FirstChildElement("MapSaves")->IntAttribute("num"), 0);
}
