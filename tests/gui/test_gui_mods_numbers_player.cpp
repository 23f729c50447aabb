// Numbers a mod's templates give that the game cannot use as they stand, as
// a player meets them in Sample House: a pellet count far past what a shot
// carries (the shot once went on for minutes and froze the frame loop),
// pellet counts of 16 and -1, a magazine past its field, negative sound
// radii, a zero and a negative rate of fire, a negative and a huge turn
// speed; and words where numbers belong (a rate of fire "12rps", a distance
// "30m"). One game: every number sits in one mod, and the M4, which carries
// most of them, is fired by a trooper; each number is held to what the game
// can use with one line at load naming the file, the line, the value and the
// value used (a word: the default kept); no box comes up and the clock runs
// on after the shot. The same mod gives the game's settings with a number
// held and a word, and FIFOs where a content file and the rank tables belong:
// each line names the mod's file, once. A second game holds the numbers
// inside the old ranges that kept a trooper from his door and his shots.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/entities/dave_client.h"
#include "client/entities/human_client.h"
#include "client/gui/gui_widgets.h"
#include "client/gui/screens/gamegui.h"
#include "common/actionwp/actionwp.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "common/objectlibrary/objectlibrary.h"
#include "common/ranksandxp.h"
#include "core/globals.h"
#include "gui/gui_driver.h"
#include "gui/mission_player.h"
#include "harness/bm2_test.h"

namespace {

using guitest::MapPoint;

constexpr const char* kCard = "data/maps/sample_house.xml";
constexpr MapPoint kAssaultSpot = {-5.5f, -8.0f};

using guitest::ElementOf;
using guitest::ShownSeconds;

// The first occurrence of a text replaced; false when there is none.
bool ReplaceOnce(std::string& text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at == std::string::npos) return false;
  text.replace(at, from.size(), to);
  return true;
}

// One number the mod gets wrong: the element (by its start tag in the
// install's file) it is changed in, the attribute as the install writes it
// and as the mod does, and the line the game gives for it.
struct sNumber {
  const char* file;     // below data/ in the install
  const char* element;  // the start tag's beginning, naming the template
  const char* tag;
  const char* from;     // the attribute as the install writes it
  const char* to;       // and as the mod does
  const char* line;     // "<subject>: <attribute>=... used": the line's words up to the file
};

const sNumber kNumbers[] = {
    {"equipment/firearms.xml", "<Firearm name=\"M4 Carbine\"", "Firearm", "numPellets=\"1\"",
     "numPellets=\"99999999\"",
     "ModifiableParams of Firearm M4 Carbine: numPellets=\"99999999\" is outside 1..15, 15 used"},
    {"equipment/firearms.xml", "<Firearm name=\"M4 Carbine\"", "Firearm", "roundsPerMagazine=\"30\"",
     "roundsPerMagazine=\"99999999\"",
     "ModifiableParams of Firearm M4 Carbine: roundsPerMagazine=\"99999999\" is outside 1..65534, 65534 used"},
    {"equipment/firearms.xml", "<Firearm name=\"M4 Carbine\"", "Firearm", "audibleSoundRadius=\"35\"",
     "audibleSoundRadius=\"-35\"",
     "ModifiableParams of Firearm M4 Carbine: audibleSoundRadius=\"-35\" is outside 0..1000, 0 used"},
    {"equipment/firearms.xml", "<Firearm name=\"Pistol\"", "Firearm", "numPellets=\"1\"", "numPellets=\"16\"",
     "ModifiableParams of Firearm Pistol: numPellets=\"16\" is outside 1..15, 15 used"},
    {"equipment/firearms.xml", "<Firearm name=\"Shotgun\"", "Firearm", "numPellets=\"8\"", "numPellets=\"-1\"",
     "ModifiableParams of Firearm Shotgun: numPellets=\"-1\" is outside 1..15, 1 used"},
    // The M4's rounds: no rate of fire at all.
    {"equipment/ammo_scopes.xml", "<Ammo name=\"556 FMJ\"", "Ammo", "roundsPerSecond=\"12\"", "roundsPerSecond=\"0\"",
     "Params of Ammo 556 FMJ: roundsPerSecond=\"0\" is outside 0.1..1000, 0.1 used"},
    {"equipment/ammo_scopes.xml", "<Ammo name=\"556 FMJ\"", "Ammo", "audibleSoundRadius=\"35\"",
     "audibleSoundRadius=\"-35\"", "Params of Ammo 556 FMJ: audibleSoundRadius=\"-35\" is outside 0..1000, 0 used"},
    {"equipment/ammo_scopes.xml", "<Ammo name=\"9mm FMJ\"", "Ammo", "roundsPerSecond=\"6\"", "roundsPerSecond=\"-6\"",
     "Params of Ammo 9mm FMJ: roundsPerSecond=\"-6\" is outside 0.1..1000, 0.1 used"},
    // Words where numbers belong: the default kept.
    {"equipment/ammo_scopes.xml", "<Ammo name=\"556 AP\"", "Ammo", "roundsPerSecond=\"12\"",
     "roundsPerSecond=\"12rps\"",
     "Params of Ammo 556 AP: roundsPerSecond=\"12rps\" is no number, default kept"},
    {"equipment/firearms.xml", "<Firearm name=\"Pistol\"", "Firearm", "accuracyEndDist=\"30\"",
     "accuracyEndDist=\"30m\"",
     "ModifiableParams of Firearm Pistol: accuracyEndDist=\"30m\" is no number, default kept"},
    // The trooper who fires, and the hostile he meets.
    {"entities/humans.xml", "<Entity name=\"Ranger Assault\"", "Entity",
     "<TurnSpeed defaultMetersPerSec=\"540\" min=\"270\"", "<TurnSpeed defaultMetersPerSec=\"540\" min=\"-1e30\"",
     "TurnSpeed of Entity Ranger Assault: min=\"-1e30\" is outside 0..36000, 0 used"},
    {"entities/humans.xml", "<Entity name=\"Hostile Rifleman\"", "Entity",
     "<TurnSpeed defaultMetersPerSec=\"360\" min=\"180\" max=\"540\"",
     "<TurnSpeed defaultMetersPerSec=\"360\" min=\"180\" max=\"1e30\"",
     "TurnSpeed of Entity Hostile Rifleman: max=\"1e30\" is outside 1..36000, 36000 used"},
};

// The template a start tag names: the text of its name="...".
std::string TemplateName(const char* element) {
  const std::string tag = element;
  const size_t start = tag.find("name=\"") + 6;
  return tag.substr(start, tag.find('"', start) - start);
}

// The log's warning lines that hold the text.
std::vector<std::string> WarningsWith(const std::string& log, const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0; at < log.size();) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    if (line.find("[Warning]") != std::string::npos && line.find(text) != std::string::npos) out.push_back(line);
    at = end + 1;
  }
  return out;
}

// Writes the mod: each changed template once, in the mod's file of the
// install's file's name with "numbers_" before it, and its mod.xml; the line
// of each number that has one goes to `lines`. False when a template of the
// install is no longer as a number changes it.
bool WriteNumbersMod(const std::string& mod, const std::vector<sNumber>& numbers, std::vector<std::string>* lines) {
  const std::string data = bm2test::SourceDir() + "/data/";
  auto modFile = [](const char* file) {
    return std::string(file).replace(std::string(file).find('/') + 1, 0, "numbers_");
  };
  std::vector<std::pair<std::string, std::string>> files;  // mod file, its text
  bool prepared = true;
  for (const sNumber& n : numbers) {
    const std::string name = modFile(n.file);
    auto file = files.begin();
    while (file != files.end() && file->first != name) ++file;
    if (file == files.end()) file = files.insert(files.end(), {name, ""});
    std::string& text = file->second;
    if (text.find(n.element) == std::string::npos)
      text += ElementOf(bm2test::ReadFile(data + n.file), n.element, n.tag) + "\n";
    const size_t element = text.find(n.element);
    std::string rest = text.substr(element);
    if (!ReplaceOnce(rest, n.from, n.to)) {
      prepared = false;
      continue;
    }
    text = text.substr(0, element) + rest;
  }
  for (auto& [name, text] : files) {
    const bool entities = name.rfind("entities/", 0) == 0;
    text = std::string(entities ? "<Entities>\n" : "<Equipment>\n") + text +
           (entities ? "</Entities>\n" : "</Equipment>\n");
    bm2test::WriteFile(mod + "/" + name, text);
  }
  // The line of each number: its element's start tag, in the mod's file.
  for (const sNumber& n : numbers) {
    if (!n.line) continue;
    const std::string name = modFile(n.file);
    const std::string text = bm2test::ReadFile(mod + "/" + name);
    const size_t at = text.find(n.to, text.find(n.element));
    const size_t tag = text.rfind('<', at);
    const int line = 1 + int(std::count(text.begin(), text.begin() + std::ptrdiff_t(tag), '\n'));
    lines->push_back(std::string("[Warning] ") + n.line + " (" + mod + "/" + name + " line " +
                     std::to_string(line) + ")\n");
  }
  bm2test::WriteFile(mod + "/mod.xml", "<Mod name=\"Numbers Mod\" gameVersion=\"1\"/>");
  return prepared;
}

// A suite whose one game runs with a mod of numbers (in the suite's user
// folder), and the lines its numbers get.
class NumbersModSuite : public guitest::MissionPlayer {
 protected:
  // The mod written (`more` adding to it) and the suite's game started with it.
  static void StartWithMod(const char* folder, const std::vector<sNumber>& numbers,
                           const std::function<void()>& more = nullptr) {
    s_Mod = bm2test::UseTempUserFolder() + "/mods/" + folder;
    s_Lines.clear();
    s_Prepared = WriteNumbersMod(s_Mod, numbers, &s_Lines);
    if (more) more();
    s_StartBoxes = SetUpTestSuiteWithMods({s_Mod});
  }
  static void TearDownTestSuite() {
    s_Fifos.clear();
    TearDownTestSuiteWithMods({s_Mod});
  }

  static inline std::string s_Mod;
  static inline std::vector<std::string> s_Lines;
  // The lines of the mod's settings and of its FIFOs.
  static inline std::vector<std::string> s_FileLines;
  static inline std::vector<std::unique_ptr<bm2test::FifoWatch>> s_Fifos;
  static inline bool s_Prepared = false;
  static inline int s_StartBoxes = 0;
};
class GuiModsNumbers : public NumbersModSuite {
 protected:
  static void SetUpTestSuite() {
    StartWithMod("numbers", {std::begin(kNumbers), std::end(kNumbers)}, [] {
      // The game's settings with a noise range that is a word and a range held.
      std::string settings = bm2test::ReadFile(bm2test::SourceDir() + "/data/gameplay_settings.xml");
      if (!ReplaceOnce(settings, "jumpLanding=\"5\"", "jumpLanding=\"5m\"") ||
          !ReplaceOnce(settings, "vipActivateRange=\"2\"", "vipActivateRange=\"-2\""))
        s_Prepared = false;
      bm2test::WriteFile(s_Mod + "/gameplay_settings.xml", settings);
      const auto lineOf = [&](const char* tag) {
        return std::to_string(
            1 + std::count(settings.begin(), settings.begin() + std::ptrdiff_t(settings.find(tag)), '\n'));
      };
      const std::string file = " (" + s_Mod + "/gameplay_settings.xml line ";
      s_FileLines = {"[Warning] SoundsRangeMeters: jumpLanding=\"5m\" is no number, default kept" + file +
                         lineOf("<SoundsRangeMeters") + ")\n",
                     "[Warning] HumanParams: vipActivateRange=\"-2\" is outside 1..1000, 1 used" + file +
                         lineOf("<HumanParams") + ")\n"};
      // FIFOs where a content file (read with every copy of its folder) and
      // the rank tables (one path) belong: told as a folder there is, never opened.
      const std::string mod = "the mod \"Numbers Mod\" (" + s_Mod + ")";
      for (const auto& [file, reader] :
           {std::pair<std::string, std::string>{"effects/effects.xml", "ObjectLibrary::Load()"},
            {"ranks_and_xp_tables.xml", "RanksAndXP::Init()"}}) {
        std::filesystem::create_directories(std::filesystem::path(s_Mod + "/" + file).parent_path());
        s_Fifos.push_back(std::make_unique<bm2test::FifoWatch>(s_Mod + "/" + file));
        s_FileLines.push_back("[Warning] " + reader + ": " + mod + " gives " + s_Mod + "/" + file +
                              ", which is refused: data/" + file + " is read in its place\n");
      }
    });
  }

  // The rounds the client shows in a human's magazines.
  static int Rounds(const Human_Client* h) {
    int rounds = 0;
    for (const Human_Client::sInventoryEntry& e : h->inventory) rounds += e.rounds;
    return rounds;
  }
};

TEST_F(GuiModsNumbers, NumbersBeyondWhatTheGameCanUseAreHeldAndATrooperFires) {
  ASSERT_TRUE(s_Prepared) << "the install's templates are no longer as this test changes them";
  Seed(2);
  ASSERT_TRUE(StartMission(kCard));
  ASSERT_TRUE(Deploy());

  // The assault trooper, who carries the M4, to the front door, which he
  // opens on the rifleman's room; the world runs until he has fired.
  Human_Client* assault = Trooper(kAssaultSpot);
  ASSERT_NE(assault, nullptr);
  const int loaded = Rounds(assault);
  EXPECT_GT(loaded, 0) << "a magazine past its field left him empty";
  ASSERT_TRUE(Look({{-8, -9}, {8, -9}, {-8, 5}, {8, 5}}, 0.08f));
  ASSERT_TRUE(DrawPath(assault, {{-4, -6}, {-4, -3.8f}}));
  ASSERT_TRUE(PlanAtPathEnd(assault, ACTIONWP_DAVE_OPEN));
  ASSERT_TRUE(SetPaused(false));
  EXPECT_TRUE(Run([&] { return Rounds(assault) < loaded; }, 60000)) << "the trooper never fired";
  Shot("fired");

  // The clock runs on: five more seconds of game time are shown.
  const int fired = ShownSeconds(driver.Find("HUD_Playing"), "HUD_Timer");
  ASSERT_GE(fired, 0);
  int now = fired;
  EXPECT_TRUE(Run(
      [&] {
        now = ShownSeconds(driver.Find("HUD_Playing"), "HUD_Timer");
        return now >= fired + 5;
      },
      10000))
      << "the clock stands at " << now << " s";

  EXPECT_EQ(s_StartBoxes + s_Boxes, 0);
  ExpectNoErrors();
  const std::string log = driver.Log();
  for (const std::string& line : s_Lines) EXPECT_EQ(bm2test::CountOf(log, line), 1) << line << log;
  // Nothing else is told of them: a warning that names one of the mod's
  // templates names the mod's file.
  for (const sNumber& n : kNumbers) {
    const std::string name = " " + TemplateName(n.element) + ":";
    for (const std::string& line : WarningsWith(log, name))
      EXPECT_NE(line.find("(" + s_Mod + "/"), std::string::npos) << line;
  }
}

// Every line of the mod's settings and of its FIFOs names the mod's file,
// once; the game plays on with the settings of the mod, and nothing opened
// the FIFOs.
TEST_F(GuiModsNumbers, EachLineOfTheModsFilesNamesItOnce) {
  ASSERT_TRUE(s_Prepared) << "the install's settings are no longer as this test changes them";
  const std::string log = driver.Log();
  for (const std::string& line : s_FileLines) EXPECT_EQ(bm2test::CountOf(log, line), 1) << line << log;
  EXPECT_EQ(bm2test::CountOf(log, "(data/gameplay_settings.xml line "), 0) << log;
  // The mod's settings are the ones in use; the rank tables the game's own.
  ASSERT_NE(g_ObjectLibrary, nullptr);
  EXPECT_EQ(g_ObjectLibrary->GetHumanParam("vipActivateRange"), 1.0f);
  EXPECT_FALSE(g_ObjectLibrary->soundsRangeMeters.Find("jumpLanding", nullptr));
  EXPECT_GT(g_ObjectLibrary->GetHumanParam("openDaveTimeMsec"), 0.0f);
  EXPECT_GT(RanksAndXP::trooperRanks.Count(), 0);
  for (const auto& fifo : s_Fifos) EXPECT_FALSE(fifo->Release()) << "the FIFO was opened";
  EXPECT_EQ(s_StartBoxes, 0);
}

}  // namespace

namespace {

// Numbers inside the range the game once read that left a trooper stuck
// before his door, as a player met them in Sample House: the M4 with no
// pellets (0) and a magazine of none, the Shotgun with fewer than none (-1),
// the sniper rifle with a word for them and the launcher with a magazine of
// no projectiles. Each weapon was taken for a launcher with nothing to launch
// or a magazine nothing fills: always empty, a reload at every tick, and the
// door's order waiting behind them. The launcher is written as a launcher is
// (numPellets 0), which once made it fire bullets and hide its round. One
// game with the mod; in a mission for each, the trooper who carries the
// weapon (the assault trooper is given the rifle and the launcher in
// Equipment, which the mod lets his class carry from the start) is sent to
// the front door and its open icon chosen: the door opens and he fires, and a
// magazine he empties is filled again; only the launcher shows its loaded
// round; each held number has its one line at load.
const sNumber kStalls[] = {
    {"equipment/firearms.xml", "<Firearm name=\"M4 Carbine\"", "Firearm", "numPellets=\"1\"", "numPellets=\"0\"",
     "ModifiableParams of Firearm M4 Carbine: numPellets=\"0\" is outside 1..15, 1 used"},
    {"equipment/firearms.xml", "<Firearm name=\"M4 Carbine\"", "Firearm", "roundsPerMagazine=\"30\"",
     "roundsPerMagazine=\"0\"",
     "ModifiableParams of Firearm M4 Carbine: roundsPerMagazine=\"0\" is outside 1..65534, 1 used"},
    {"equipment/firearms.xml", "<Firearm name=\"Shotgun\"", "Firearm", "numPellets=\"8\"", "numPellets=\"-1\"",
     "ModifiableParams of Firearm Shotgun: numPellets=\"-1\" is outside 1..15, 1 used"},
    // A word keeps no value: the rifle has no numPellets and casts one.
    {"equipment/firearms.xml", "<Firearm name=\"SniperRifle\"", "Firearm", "numPellets=\"1\"", "numPellets=\"one\"",
     "ModifiableParams of Firearm SniperRifle: numPellets=\"one\" is no number, default kept"},
    {"equipment/firearms.xml", "<Firearm name=\"SniperRifle\"", "Firearm", "unlockCost=\"600\"", "unlockCost=\"0\"",
     nullptr},
    {"equipment/firearms.xml", "<Firearm name=\"SniperRifle\"", "Firearm", "<ClassBinding name=\"Marksman\"/>",
     "<ClassBinding name=\"Marksman\"/><ClassBinding name=\"Assault\"/>", nullptr},
    {"equipment/firearms.xml", "<Firearm name=\"Grenade Launcher\"", "Firearm", "projectilesPerMagazine=\"6\"",
     "projectilesPerMagazine=\"0\"",
     "ModifiableParams of Firearm Grenade Launcher: projectilesPerMagazine=\"0\" is outside 1..65535, 1 used"},
    {"equipment/firearms.xml", "<Firearm name=\"Grenade Launcher\"", "Firearm", "roundsPerMagazine=\"1\"",
     "roundsPerMagazine=\"1\" numPellets=\"0\"", nullptr},
    {"equipment/firearms.xml", "<Firearm name=\"Grenade Launcher\"", "Firearm", "unlockCost=\"900\"",
     "unlockCost=\"0\"", nullptr},
    {"equipment/firearms.xml", "<Firearm name=\"Grenade Launcher\"", "Firearm", "<ClassBinding name=\"Grenadier\"/>",
     "<ClassBinding name=\"Grenadier\"/><ClassBinding name=\"Assault\"/>", nullptr},
};

// The rounds (or a launcher's projectiles) a human's weapon of that name
// holds as the client shows them; -1 when he carries none.
int Loaded(const Human_Client* h, const char* weapon) {
  for (const Human_Client::sInventoryEntry& e : h->inventory)
    if (e.equipment && e.equipment->name.hash == Utils::HashName(weapon)) return e.rounds + e.projectiles;
  return -1;
}

// Whether a human shows a launcher's loaded round.
bool ShowsRound(const Human_Client* h) {
  for (const Human_Client::sInventoryEntry& e : h->inventory)
    if (e.propInstance >= 0) return true;
  return false;
}

class GuiModsStall : public NumbersModSuite {
 protected:
  static void SetUpTestSuite() { StartWithMod("stall", {std::begin(kStalls), std::end(kStalls)}); }
};

TEST_F(GuiModsStall, NoWeaponNumberInItsRangeKeepsATrooperFromTheDoorOrHisShots) {
  ASSERT_TRUE(s_Prepared) << "the install's templates are no longer as this test changes them";
  // Where the deploy screen puts the squad's two men, above the house; the
  // weapon each carries (chosen in Equipment, by its shown name, when it is
  // not his own), and whether he empties it at the rifleman.
  constexpr MapPoint kAssault = {-5.5f, -8.0f}, kSupport = {-4.5f, -8.0f};
  const struct {
    const char* className;
    MapPoint spot;
    const char* weapon;
    const char* shownName;
    bool empties;
    bool round;  // a launcher: its loaded round shows
  } rows[] = {
      {"Assault", kAssault, "M4 Carbine", nullptr, true, false},
      {"Support", kSupport, "Shotgun", nullptr, false, false},
      {"Assault", kAssault, "SniperRifle", "Sniper rifle", false, false},
      {"Assault", kAssault, "Grenade Launcher", "Grenade launcher", true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.weapon);
    Seed(2);
    ASSERT_TRUE(ToMainMenu());
    ASSERT_TRUE(StartMission(kCard));
    if (row.shownName) {
      ASSERT_TRUE(Customize(PlacedRosterEntry(row.className)));
      ASSERT_TRUE(Equip("PrimaryWeapon", row.shownName));
      ASSERT_TRUE(CloseCustomize());
    }
    ASSERT_TRUE(Deploy());
    ASSERT_TRUE(Look({{-8, -9}, {8, -9}, {-8, 5}, {8, 5}}, 0.08f));
    Human_Client* trooper = Trooper(row.spot);
    ASSERT_NE(trooper, nullptr);
    const int loaded = Loaded(trooper, row.weapon);
    ASSERT_GT(loaded, 0) << "he stands there without his weapon loaded";
    Dave_Client* door = Door({-4.0f, -5.0f});
    ASSERT_NE(door, nullptr);

    // To the front door, whose open icon he is given; the world runs.
    ASSERT_TRUE(DrawPath(trooper, {{-4, -6}, {-4, -3.8f}}));
    ASSERT_TRUE(PlanAtPathEnd(trooper, ACTIONWP_DAVE_OPEN));
    ASSERT_TRUE(SetPaused(false));
    int least = loaded;
    bool refilled = false, round = false;
    const bool done = Run(
        [&] {
          const int now = Loaded(trooper, row.weapon);
          refilled = refilled || (least == 0 && now > 0);
          least = std::min(least, now);
          round = round || ShowsRound(trooper);
          return DoorOpen(door) && least < loaded && (!row.empties || refilled) && round == row.round;
        },
        60000);
    Shot(row.weapon);
    EXPECT_TRUE(DoorOpen(door)) << "the door stayed shut";
    EXPECT_LT(least, loaded) << "he never fired";
    if (row.empties) EXPECT_TRUE(refilled) << "his empty weapon was never filled";
    EXPECT_EQ(round, row.round) << "a launcher shows its loaded round, no other weapon does";
    EXPECT_TRUE(done);
  }
  EXPECT_EQ(s_StartBoxes + s_Boxes, 0);
  ExpectNoErrors();
  const std::string log = driver.Log();
  for (const std::string& line : s_Lines) EXPECT_EQ(bm2test::CountOf(log, line), 1) << line << log;
  ASSERT_TRUE(ToMainMenu());
}

}  // namespace

namespace {

// Numbers of a mod that kept a trooper standing for the whole mission, as a
// player met them in Sample House: the front door's swing of one degree (it
// opened with its leaf left across the doorway, and he saw nobody behind
// it) and the assault trooper's walking speeds written with units (the 0
// kept stood him on his deploy spot); and a word in a placed man's traits in
// the mod's copy of the map, which the server and the client each told
// without naming the file (a lamp's word, which only the client reads, is
// told by it). One game with the mod: the assault trooper is sent to the
// front door and its open icon chosen; the door opens, he walks and fires at
// the rifleman, and each line is in the log once, naming the mod's file.
const sNumber kStanding[] = {
    {"entities/structure.xml", "<Entity name=\"Door Wood\"", "Entity", "openAngle=\"170\"", "openAngle=\"1\"",
     "Dave of Entity Door Wood: openAngle=\"1\" is outside 90..270, default kept"},
    {"entities/humans.xml", "<Entity name=\"Ranger Assault\"", "Entity",
     "<MoveSpeed defaultMetersPerSec=\"2.8\" min=\"1.2\" max=\"5\"/>",
     "<MoveSpeed defaultMetersPerSec=\"2.8m/s\" min=\"1.2m/s\" max=\"5m/s\"/>",
     "MoveSpeed of Entity Ranger Assault: defaultMetersPerSec=\"2.8m/s\" is no number, 0.5 used"},
    // The same element's other two: their lines.
    {"entities/humans.xml", "<Entity name=\"Ranger Assault\"", "Entity", "min=\"1.2m/s\"", "min=\"1.2m/s\"",
     "MoveSpeed of Entity Ranger Assault: min=\"1.2m/s\" is no number, default kept"},
    {"entities/humans.xml", "<Entity name=\"Ranger Assault\"", "Entity", "max=\"5m/s\"", "max=\"5m/s\"",
     "MoveSpeed of Entity Ranger Assault: max=\"5m/s\" is no number, 0.5 used"},
};

class GuiModsStanding : public NumbersModSuite {
 protected:
  static void SetUpTestSuite() {
    StartWithMod("standing", {std::begin(kStanding), std::end(kStanding)}, [] {
      // The rifleman's placement with a word for a time (his, so the
      // executioner keeps the map's 45 s), which the server and the client
      // both read; and a lamp's with a word that only the client reads.
      std::string map = bm2test::ReadFile(bm2test::SourceDir() + "/" + kCard);
      const std::string targets = "<Targets num=\"3\" id0=\"7\" id1=\"9\" id2=\"8\"/>";
      if (!ReplaceOnce(map, targets, targets + "<Human><Traits executionCooldownMs=\"5s\"/></Human>") ||
          !ReplaceOnce(map, "colorMultiplier=\"1.5\"", "colorMultiplier=\"bright\""))
        s_Prepared = false;
      bm2test::WriteFile(s_Mod + "/maps/sample_house.xml", map);
      const auto lineOf = [&](const char* text) {
        const size_t tag = map.rfind('<', map.find(text));
        return std::to_string(1 + std::count(map.begin(), map.begin() + std::ptrdiff_t(tag), '\n'));
      };
      const std::string file = " (" + s_Mod + "/maps/sample_house.xml line ";
      s_FileLines = {"[Warning] Traits of Map Sample House: executionCooldownMs=\"5s\" is no number, default kept" +
                         file + lineOf("executionCooldownMs=\"5s\"") + ")\n",
                     "[Warning] Light of Map Sample House: colorMultiplier=\"bright\" is no number, default kept" +
                         file + lineOf("colorMultiplier=\"bright\"") + ")\n"};
    });
  }
};

TEST_F(GuiModsStanding, ADoorSwungADegreeAndSpeedsWithUnitsLeaveTheTrooperActing) {
  ASSERT_TRUE(s_Prepared) << "the install's templates or map are no longer as this test changes them";
  Seed(2);
  ASSERT_TRUE(StartMission(kCard));
  ASSERT_TRUE(Deploy());
  ASSERT_TRUE(Look({{-8, -9}, {8, -9}, {-8, 5}, {8, 5}}, 0.08f));
  Human_Client* assault = Trooper(kAssaultSpot);
  ASSERT_NE(assault, nullptr);
  const int loaded = Loaded(assault, "M4 Carbine");
  ASSERT_GT(loaded, 0);
  Dave_Client* door = Door({-4.0f, -5.0f});
  ASSERT_NE(door, nullptr);

  // To the front door, whose open icon he is given; the world runs.
  ASSERT_TRUE(DrawPath(assault, {{-4, -6}, {-4, -3.8f}}));
  ASSERT_TRUE(PlanAtPathEnd(assault, ACTIONWP_DAVE_OPEN));
  ASSERT_TRUE(SetPaused(false));
  const bool done = Run([&] { return DoorOpen(door) && Loaded(assault, "M4 Carbine") < loaded; }, 60000);
  Shot("standing");
  EXPECT_TRUE(DoorOpen(door)) << "he never opened the door";
  EXPECT_TRUE(done) << "he never fired";

  EXPECT_EQ(s_StartBoxes + s_Boxes, 0);
  ExpectNoErrors();
  const std::string log = driver.Log();
  for (const std::string& line : s_Lines) EXPECT_EQ(bm2test::CountOf(log, line), 1) << line << log;
  // The map's words: one line each, the mod's file named.
  for (const std::string& line : s_FileLines) EXPECT_EQ(bm2test::CountOf(log, line), 1) << line << log;
  EXPECT_EQ(bm2test::CountOf(log, "executionCooldownMs=\"5s\""), 1) << log;
  EXPECT_EQ(bm2test::CountOf(log, "colorMultiplier=\"bright\""), 1) << log;
  ASSERT_TRUE(ToMainMenu());
}

}  // namespace
