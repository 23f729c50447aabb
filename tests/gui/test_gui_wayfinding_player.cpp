// What the player must see to find his way, read back from the window of the
// game started in this process (small window, cheap shading): on every
// shipped mission the deploy screen shows the ground round the spots with
// the heading clear of them, the heading and the briefing say what wins as
// the mission's outcome rule decides it, every rescue zone is marked on the
// ground and names itself when pointed at, and the mission starts with the
// squad in view and clear of the clock; a window
// reads apart from a door (its frame, its label), and a greyed action of its
// ring says why at once and leaves the ring whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "client/entities/actionwp_client.h"
#include "client/entities/dave_client.h"
#include "client/entities/deployslot_client.h"
#include "client/entities/human_client.h"
#include "client/entities/rescuezone_client.h"
#include "client/entities/window_client.h"
#include "client/game_client.h"
#include "client/gameinput.h"
#include "client/gui/gui_events.h"
#include "client/gui/gui_widgets.h"
#include "client/gui/guimanager.h"
#include "client/gui/screens/gamegui.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/map/map.h"
#include "core/globals.h"
#include "server/game_server/game_server.h"
#include "gui/gui_driver.h"
#include "harness/bm2_test.h"

namespace {
using Slot = GameGUI::sDeploySlot;

// A rectangle in GUI units.
struct sRect {
  float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;
  bool Overlaps(const sRect& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
  bool Contains(float x, float y) const { return x0 <= x && x <= x1 && y0 <= y && y <= y1; }
};

sRect ItemRect(const GUI::Item* item) {
  const float hx = float(item->sizeX) / 2, hy = float(item->sizeY) / 2;
  return {item->position[0] - hx, item->position[1] - hy, item->position[0] + hx, item->position[1] + hy};
}

// The lines a text shows, each as a rectangle.
void AddLines(const GUI::Item* item, std::vector<sRect>* out) {
  const auto* text = dynamic_cast<const GUI::StaticText*>(item);
  if (!text || text->hidden) return;
  for (const GUI::sTextLine& l : text->lines)
    if (l.width > 0) out->push_back({l.x, l.y, l.x + float(l.width), l.y + float(l.height)});
}

int Brightest(uint32_t rgb) { return std::max({int(rgb >> 16 & 0xFF), int(rgb >> 8 & 0xFF), int(rgb & 0xFF)}); }
int Channel(uint32_t rgb, int shift) { return int(rgb >> shift & 0xFF); }

class Player {
 public:
  explicit Player(guitest::GameDriver& d) : driver(d) {}
  // The window pixel (from the top-left) of a GUI point.
  void Window(float gx, float gy, int* x, int* y) const {
    float wx = 0, wy = 0;
    g_GUIManager->GUIToWindow(gx, gy, &wx, &wy);
    *x = int(wx);
    *y = driver.height - 1 - int(wy);
  }
  bool Project(const Vector3& p, float* gx, float* gy) const { return g_GameGUI->WorldToGUI(p, *gx, *gy); }
  uint32_t WorldPixel(const Vector3& p) const {
    float gx = 0, gy = 0;
    if (!Project(p, &gx, &gy)) return 0;
    int x = 0, y = 0;
    Window(gx, gy, &x, &y);
    return driver.Pixel(x, y);
  }
  void PointAt(const Vector3& p) {
    float gx = 0, gy = 0;
    Project(p, &gx, &gy);
    int x = 0, y = 0;
    Window(gx, gy, &x, &y);
    driver.MoveTo(x, y);
  }
  void ClickItem(const GUI::Item* item) {
    int x = 0, y = 0;
    Window(item->position[0], item->position[1], &x, &y);
    driver.ClickAt(x, y);
  }
  // Half the GUI's size: what the window shows.
  sRect Screen() const {
    const float w = float(g_GUIManager->guiWidth) / 2, h = float(g_GUIManager->guiHeight) / 2;
    return {-w, -h, w, h};
  }
  guitest::GameDriver& driver;
};

// ---------------------------------------------------------------- the shipped missions


// The deploy spots' squares and the lines of the mission's heading block
// ("Troopers: n / n" and the texts round it) do not meet, and the squares
// are in the window.
void SpotsClearOfTheHeading(const Player& p) {
  std::vector<sRect> heading;
  for (const char* name : {"#scenario_type", "#scenario_conditions", "#trooper_limit", "#scenario_briefing"})
    AddLines(g_GameGUI->scenarioPanel->FindChild(name), &heading);
  ASSERT_FALSE(heading.empty());
  const auto* limit = dynamic_cast<const GUI::StaticText*>(g_GameGUI->scenarioPanel->FindChild("#trooper_limit"));
  ASSERT_TRUE(limit && !limit->lines.IsEmpty());
  EXPECT_EQ(std::string(limit->GetText()).rfind("Troopers", 0), 0u) << limit->GetText();
  int squares = 0;
  for (const Slot* s : g_GameGUI->deploySlots) {
    if (!s->isMapSlot) continue;
    const GUI::Item* button = s->item->FindChild("#deploy_slot_button");
    ASSERT_NE(button, nullptr);
    const sRect square = ItemRect(button);
    ++squares;
    EXPECT_TRUE(p.Screen().Contains(square.x0, square.y0) && p.Screen().Contains(square.x1, square.y1))
        << "a spot's square leaves the window at " << square.x0 << "," << square.y0;
    for (const sRect& line : heading)
      EXPECT_FALSE(square.Overlaps(line)) << "a spot's square at " << square.x0 << "," << square.y0
                                          << " over the heading's line at " << line.x0 << "," << line.y0;
  }
  EXPECT_GE(squares, 1);
}

// The mission's spots as the player meets them: one square for each trooper
// it takes, his trooper on it, and no "+" (a mission of three showed a
// fourth "+" that refused every drop). A trooper dragged off his spot leaves
// a "+" on every empty spot, each a spot he can go to: dropped back on his
// own, he stands there again and the free spots go.
void SpotsForTheTroopersTheMissionTakes(Player& p) {
  const int32_t limit = g_GameGUI->controllableHumans.Count();
  ASSERT_GE(limit, 1);
  ASSERT_EQ(g_GameGUI->CountDeployedTroopers(), limit);
  struct sLook {
    int spots = 0, squares = 0, pluses = 0;
  };
  const auto look = [] {
    sLook l;
    for (const Slot* s : g_GameGUI->deploySlots) {
      if (!s->isMapSlot) continue;
      ++l.spots;
      if (s->item->hidden) continue;
      ++l.squares;
      const GUI::Item* plus = s->item->FindChild("#undeployed_map_status");
      l.pluses += plus && !plus->hidden;
    }
    return l;
  };
  const sLook placed = look();
  EXPECT_EQ(placed.squares, limit) << "of " << placed.spots << " spots";
  EXPECT_EQ(placed.pluses, 0);

  Slot* spot = nullptr;
  for (Slot* s : g_GameGUI->deploySlots)
    if (s->isMapSlot && !s->item->hidden && s->partner) spot = s;
  ASSERT_NE(spot, nullptr);
  Slot* roster = spot->partner;
  const auto drag = [&](const GUI::Item* from, float toX, float toY) {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    p.Window(from->position[0], from->position[1], &x0, &y0);
    p.Window(toX, toY, &x1, &y1);
    p.driver.MoveTo(x0, y0);
    p.driver.Frame();
    p.driver.Button(SDL_BUTTON_LEFT, true);
    p.driver.Frame();
    for (int i = 1; i <= 4; ++i) {
      p.driver.MoveTo(x0 + (x1 - x0) * i / 4, y0 + (y1 - y0) * i / 4);
      p.driver.Frame();
    }
    p.driver.Button(SDL_BUTTON_LEFT, false);
    p.driver.Frames(2);
  };
  const GUI::Item* square = spot->item->FindChild("#deploy_slot_button");
  ASSERT_NE(square, nullptr);
  const float spotX = square->position[0], spotY = square->position[1];
  // Off his spot onto the map, two squares aslant towards the window's
  // middle: clear of a row or a column of spots.
  const float away = 2.0f * float(square->sizeY);
  drag(square, spotX + (spotX > 0.0f ? -away : away), spotY + (spotY > 0.0f ? -away : away));
  ASSERT_EQ(g_GameGUI->CountDeployedTroopers(), limit - 1) << "he stayed on his spot";
  const sLook off = look();
  EXPECT_EQ(off.squares, off.spots);
  EXPECT_EQ(off.pluses, off.spots - (limit - 1));
  // Back onto his own spot's "+".
  drag(roster->item->FindChild("#deploy_slot_button"), spotX, spotY);
  EXPECT_EQ(g_GameGUI->CountDeployedTroopers(), limit) << "the \"+\" refused him";
  EXPECT_EQ(spot->partner, roster);
  const sLook back = look();
  EXPECT_EQ(back.squares, limit);
  EXPECT_EQ(back.pluses, 0);
}

// The ground just beyond both ends of the row of spots is drawn, not black:
// the map's lamp there lets the player see where he deploys.
void GroundRoundTheSpotsSeen(const Player& p) {
  float loX = 1e9f, hiX = -1e9f, loZ = 1e9f, hiZ = -1e9f;
  for (DeploySlot_Client* s = LinkedList<DeploySlot_Client>::ClassList().FirstOwner(); s; s = s->listNode.NextOwner()) {
    const Vector3& at = s->GetPosition();
    loX = std::min(loX, at.x), hiX = std::max(hiX, at.x), loZ = std::min(loZ, at.z), hiZ = std::max(hiZ, at.z);
  }
  ASSERT_LT(loX, 1e9f) << "no deploy spot";
  const bool alongX = hiX - loX >= hiZ - loZ;
  const float midX = (loX + hiX) / 2, midZ = (loZ + hiZ) / 2;
  const Vector3 ends[2] = {alongX ? Vector3(loX - 2.0f, 0.0f, midZ) : Vector3(midX, 0.0f, loZ - 2.0f),
                           alongX ? Vector3(hiX + 2.0f, 0.0f, midZ) : Vector3(midX, 0.0f, hiZ + 2.0f)};
  for (const Vector3& at : ends)
    EXPECT_GE(Brightest(p.WorldPixel(at)), 24) << "black ground at " << at.x << "," << at.z << ": " << std::hex
                                               << p.WorldPixel(at);
}

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string ShownText(const char* name) {
  const auto* t = dynamic_cast<const GUI::StaticText*>(g_GameGUI->scenarioPanel->FindChild(name));
  return t && !t->hidden ? t->GetText() : "";
}

// The words of a win, as headings and briefings say them.
bool SaysEveryHostile(const std::string& lower) {
  return lower.find("every hostile") != std::string::npos ||
         lower.find("every other hostile") != std::string::npos;
}
bool SaysRescueZone(const std::string& lower) { return lower.find("rescue zone") != std::string::npos; }

// The deploy screen's heading (the scenario type's conditions) and the map's
// briefing say the ways the outcome rule of the map's type wins with the
// people the map holds, and no other: "every hostile" for the base result
// (every hostile down, a target to be taken alive arrested), "rescue zone"
// for every hostage and VIP brought out where that wins and the map has a
// zone that takes them (The Villa's heading named a zone it has not), the
// target's arrest where no win comes without it. Neither names an action that no ring offers (the
// bomb has none: its maker's count stops with him). Both lie in the window,
// the briefing in its box.
void TheWordsSayWhatWins(const Player& p) {
  const std::string heading = ShownText("#scenario_conditions"), briefing = ShownText("#scenario_briefing");
  ASSERT_FALSE(heading.empty());
  ASSERT_FALSE(briefing.empty());
  SCOPED_TRACE("heading: " + heading + "\nbriefing: " + briefing);
  // The people the map holds, as the client has them: hostiles, targets
  // (hostiles to be taken alive), hostages, the other VIPs, and everyone of
  // them a rescue zone takes.
  uint32_t hostiles = 0, targets = 0, hostages = 0, vips = 0, toBringOut = 0;
  for (Human_Client* h = LinkedList<Human_Client>::ClassList().FirstOwner(); h; h = h->listNode.NextOwner()) {
    const Human_Template* t = h->GetHumanTemplate();
    if (!t) continue;
    if (t->type == HUMAN_BADGUY) ++(t->isVIP ? targets : hostiles);
    if (t->type == HUMAN_HOSTAGE) ++hostages;
    if (t->isVIP && t->type != HUMAN_BADGUY) ++vips;
    if (t->isVIP || t->type == HUMAN_HOSTAGE) ++toBringOut;
  }
  bool zoneForThem = false;
  for (RescueZone_Client* z = LinkedList<RescueZone_Client>::ClassList().FirstOwner(); z;
       z = z->listNode.NextOwner()) {
    const auto* t = dynamic_cast<const RescueZone_Template*>(z->entityTemplate);
    zoneForThem = zoneForThem || (t && !t->civilian);
  }
  // The counts of a moment of the mission: the hostiles down (the targets
  // alive, arrested or not), or all standing with everyone to bring out
  // brought out.
  enum eMoment { HOSTILES_DOWN, HOSTILES_DOWN_TARGETS_FREE, ALL_BROUGHT_OUT };
  const int32_t type = g_GameClient->map->scenario.type;
  auto wins = [&](eMoment m) {
    GameServer::sHumanCounts c;
    c.alive[HUMAN_GOODGUY] = c.freeTroopers = 1;
    if (m == ALL_BROUGHT_OUT) {
      c.alive[HUMAN_BADGUY] = hostiles;
      c.alive[HUMAN_RESCUED] = toBringOut;
      c.vipsAlive = c.vipsAliveRescued = c.vipsAliveSecured = vips + targets;
    } else {
      c.dead[HUMAN_BADGUY] = hostiles;
      c.alive[HUMAN_BADGUY] = targets;
      c.hostilesAliveSecured = m == HOSTILES_DOWN ? targets : 0u;
      c.alive[HUMAN_HOSTAGE] = hostages;
      c.vipsAlive = vips + targets;
      c.vipsAliveSecured = m == HOSTILES_DOWN ? targets : 0u;
    }
    return GameServer::DecideOutcome(c, type, nullptr) == GameServer::OUTCOME_WON;
  };
  const bool byHostiles = wins(HOSTILES_DOWN), byRescue = toBringOut > 0 && wins(ALL_BROUGHT_OUT);
  const bool arrestNeeded = targets > 0 && !wins(HOSTILES_DOWN_TARGETS_FREE);
  for (const auto& [what, words, rescueHere] :
       {std::tuple{"the heading", Lower(heading), byRescue && zoneForThem},
        std::tuple{"the briefing", Lower(briefing), byRescue && zoneForThem}}) {
    SCOPED_TRACE(what);
    EXPECT_EQ(SaysEveryHostile(words), byHostiles);
    EXPECT_EQ(SaysRescueZone(words), rescueHere);
    if (arrestNeeded) EXPECT_NE(words.find("arrest"), std::string::npos);
    // No ring offers an action on a bomb or on evidence.
    for (const char* action : {"defuse", "disarm", "evidence"})
      EXPECT_EQ(words.find(action), std::string::npos) << action;
  }

  // The heading's line in the window, the briefing's lines in its box.
  std::vector<sRect> lines;
  AddLines(g_GameGUI->scenarioPanel->FindChild("#scenario_conditions"), &lines);
  ASSERT_FALSE(lines.empty());
  for (const sRect& l : lines)
    EXPECT_TRUE(p.Screen().Contains(l.x0, l.y0) && p.Screen().Contains(l.x1, l.y1))
        << "the heading off the window";
  const GUI::Item* text = g_GameGUI->scenarioPanel->FindChild("#scenario_briefing");
  lines.clear();
  AddLines(text, &lines);
  ASSERT_FALSE(lines.empty());
  const sRect box = ItemRect(text->parent);
  for (const sRect& l : lines)
    EXPECT_TRUE(box.Contains(l.x0, l.y0) && box.Contains(l.x1, l.y1))
        << "a briefing line out of its box at " << l.x0 << "," << l.y0 << " to " << l.x1 << "," << l.y1 << " box " << box.x0 << "," << box.y0 << " to " << box.x1 << "," << box.y1;
}

// With the camera over each rescue zone (as the player scrolls there), its
// mark shows at the zone's point: the mark's bright blue-green centre over
// what the ground is 1.5 m away, outside the taken circle. Pointed at (once
// the mission has begun), the mark names its zone: the hostages' and VIPs'
// ring apart from the civilians', which looks the same.
void RescueZonesMarked(Player& p, const char* when, bool pointAt = false) {
  Camera& camera = g_GameClient->mainCamera;
  const Vector3 kept = camera.position;
  int zones = 0;
  for (RescueZone_Client* z = LinkedList<RescueZone_Client>::ClassList().FirstOwner(); z; z = z->listNode.NextOwner()) {
    const Vector3 at = z->GetPosition();
    SCOPED_TRACE(std::string(when) + " zone at " + std::to_string(at.x) + "," + std::to_string(at.z));
    camera.position = camera.basePosition = Vector3(at.x, 50.0f, at.z);
    p.driver.Frame();
    const uint32_t mark = p.WorldPixel(at), beside = p.WorldPixel(at + Vector3(1.5f, 0.0f, 0.0f));
    EXPECT_GE(Channel(mark, 0), Channel(beside, 0) + 25) << std::hex << mark << " beside " << beside;
    EXPECT_GE(Channel(mark, 8), Channel(beside, 8)) << std::hex << mark << " beside " << beside;
    EXPECT_GT(Channel(mark, 8), Channel(mark, 16) + 20) << std::hex << mark;
    if (pointAt) {
      const auto* t = dynamic_cast<const RescueZone_Template*>(z->entityTemplate);
      ASSERT_NE(t, nullptr);
      p.driver.readBack = false;
      p.driver.Frames(30);  // the camera comes to rest at the map's edge
      p.PointAt(at + Vector3(0.3f, 0.0f, 0.3f));
      p.driver.Frames(2 + g_GUIManager->tooltipTime / 16);
      p.driver.readBack = true;
      ASSERT_TRUE(g_GameGUI->IsItemShown("HUD_Label_Tooltip")) << "the ring names nothing";
      const auto* name =
          dynamic_cast<GUI::StaticText*>(p.driver.Find("HUD_Label_Tooltip")->FindChild("#Name"));
      ASSERT_NE(name, nullptr);
      const std::string said = name->GetText();
      EXPECT_EQ(said.rfind(t->civilian ? "Civilians' rescue zone" : "Rescue zone", 0), 0u) << said;
      // Away from the ring, it is gone.
      p.PointAt(at + Vector3(3.0f, 0.0f, 0.0f));
      p.driver.Frames(2);
      EXPECT_FALSE(g_GameGUI->IsItemShown("HUD_Label_Tooltip")) << "still named off the ring";
    }
    ++zones;
  }
  camera.position = camera.basePosition = kept;
  if (zones) p.driver.Frame();
}

// Every trooper of the squad is in the window and none under the clock (its
// time and the play button beside it).
void SquadInViewClearOfTheClock(const Player& p) {
  GUI::Item* hud = g_GameGUI->hud;
  ASSERT_NE(hud, nullptr);
  std::vector<sRect> clock;
  for (const char* panel : {"HUD_Paused", "HUD_Playing"})
    if (GUI::Item* item = hud->FindChild(panel); item && !item->hidden) AddLines(item->FindChild("HUD_Timer"), &clock);
  ASSERT_FALSE(clock.empty()) << "no clock shown";
  clock.push_back(ItemRect(hud->FindChild("HUD_PlayPause")));
  const uint32_t own = 1u << g_GameClient->connection.ownPlayerIndex;
  int troopers = 0;
  for (Human_Client* h = LinkedList<Human_Client>::ClassList().FirstOwner(); h; h = h->listNode.NextOwner()) {
    if (!h->IsTrooper() || h->controllerMask != own || h->health < 1.0f) continue;
    ++troopers;
    for (float height : {0.0f, 1.8f}) {
      float gx = 0, gy = 0;
      ASSERT_TRUE(p.Project(h->GetPosition() + Vector3(0.0f, height, 0.0f), &gx, &gy));
      EXPECT_TRUE(p.Screen().Contains(gx, gy)) << "a trooper off the window at " << gx << "," << gy;
      for (const sRect& r : clock)
        EXPECT_FALSE(r.Contains(gx, gy)) << "a trooper under the clock at " << gx << "," << gy;
    }
  }
  EXPECT_GE(troopers, 1) << "no squad";
}
}  // namespace

TEST(WayfindingPlayer, EveryShippedMissionDeploysInSightAndStartsOnItsSquad) {
  if (!bm2test::HaveDisplay()) GTEST_SKIP() << "no display";
  guitest::GameDriver driver;
  driver.lowCostShading = true;
  driver.antialiasing = 0;
  ASSERT_TRUE(driver.Start(320, 240)) << driver.Log();
  ASSERT_TRUE(driver.ToMenus()) << driver.Log();
  Player p(driver);
  GameClient* client = g_GameClient;
  const uint32_t own = 1u << client->connection.ownPlayerIndex;
  const std::vector<std::string> missions = guitest::ShippedMissions();
  ASSERT_GE(missions.size(), 8u);
  int zoneMaps = 0;
  for (const std::string& name : missions) {
    SCOPED_TRACE(name);
    const std::string path = "data/maps/" + name + ".xml";
    client->currentMapIndex = client->FindMap(path.c_str());
    ASSERT_GE(client->currentMapIndex, 0);
    Map* wanted = client->mapList[client->currentMapIndex];
    Game::RestartMap();
    // Only the deploy screen's frames and the start's are looked at.
    driver.readBack = false;
    for (int i = 0; i < 400 && !(client->GetState() == GAMECLIENT_STATE_IN_MAP && client->map == wanted &&
                                 client->IsPlayerDeploying(own) && g_GameGUI->IsItemShown("Deploy_Screen"));
         ++i)
      driver.Frame();
    driver.readBack = true;
    ASSERT_TRUE(client->map == wanted && g_GameGUI->IsItemShown("Deploy_Screen")) << driver.Log();
    driver.Frames(2);

    {
      SCOPED_TRACE("deploying");
      SpotsClearOfTheHeading(p);
      TheWordsSayWhatWins(p);
      SpotsForTheTroopersTheMissionTakes(p);
      GroundRoundTheSpotsSeen(p);
      RescueZonesMarked(p, "deploying");
    }
    zoneMaps += LinkedList<RescueZone_Client>::ClassList().count > 0;

    // Deploy, the camera scrolled away to a corner of the map: the mission
    // starts paused, the camera back on the squad.
    Camera& camera = client->mainCamera;
    camera.position = camera.basePosition = Vector3(camera.moveMax.x, 50.0f, camera.moveMax.z);
    client->TogglePause();
    driver.readBack = false;
    for (int i = 0; i < 200 && ((client->gameFlags & (GAMEFLAG_DEPLOY * own)) || (client->flags & GAMECLIENT_FRAME_SQUAD));
         ++i)
      driver.Frame();
    driver.readBack = true;
    ASSERT_FALSE(client->flags & GAMECLIENT_FRAME_SQUAD) << "the squad never came";
    driver.Frames(2);
    {
      SCOPED_TRACE("started");
      SquadInViewClearOfTheClock(p);
      RescueZonesMarked(p, "started", true);
    }
  }
  // Sample House, The Consulate and Harbour Road have their rescue zones.
  EXPECT_GE(zoneMaps, 3);
}

// ---------------------------------------------------------------- a window next to a door

namespace {
constexpr const char* kWindowFixture = "tests/fixtures/maps/gui_window.xml";
constexpr const char* kWindowMap = "data/maps/gui_window.xml";

class WindowPlayer : public testing::Test {
 protected:
  void SetUp() override {
    if (!bm2test::HaveDisplay()) GTEST_SKIP() << "no display";
    // The fixture under the user folder's data, where the server finds maps.
    const std::string folder = bm2test::UseTempUserFolder() + "/data/maps";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(bm2test::WriteFile(folder + "/gui_window.xml",
                                   bm2test::ReadFile(bm2test::SourceDir() + "/" + kWindowFixture)));
    driver.lowCostShading = true;
    driver.antialiasing = 0;
    ASSERT_TRUE(driver.Start(320, 240)) << driver.Log();
    ASSERT_TRUE(driver.ToMenus());
    Map* map = new Map(kWindowMap);
    ASSERT_EQ(map->Load(), 0);
    g_GameClient->mapList.Add(map);
    ASSERT_TRUE(driver.EnterMap(kWindowMap)) << driver.Log();
    // No deploy spots: the placed trooper is the squad.
    g_GameClient->TogglePause();
    for (int i = 0; i < 100 && (g_GameClient->gameFlags & GAMEFLAG_DEPLOY); ++i) driver.Frame();
    ASSERT_FALSE(g_GameClient->gameFlags & GAMEFLAG_DEPLOY);
    trooper = LinkedList<Human_Client>::ClassList().FirstOwner();
    window = LinkedList<Window_Client>::ClassList().FirstOwner();
    door = LinkedList<Dave_Client>::ClassList().FirstOwner();
    ASSERT_TRUE(trooper && window && door);
    // Over the wall, as high as the framing goes at least (no tilt).
    Camera& camera = g_GameClient->mainCamera;
    camera.position = camera.basePosition = Vector3(0.0f, 50.0f, -2.0f);
    driver.Frames(3);
  }
  void TearDown() override {
    driver.Stop();
    if (g_UserFolder[0]) std::filesystem::remove(std::string(g_UserFolder) + "/" + kWindowMap);
    g_UserFolder[0] = 0;
  }
  // The hover label's text after the tooltip time over a world point.
  std::string LabelAt(const Vector3& at) {
    p.PointAt(at);
    driver.readBack = false;
    driver.Frames(2 + g_GUIManager->tooltipTime / 16);
    driver.readBack = true;
    if (!g_GameGUI->IsItemShown("HUD_Label_Tooltip")) return "";
    const auto* name = dynamic_cast<GUI::StaticText*>(driver.Find("HUD_Label_Tooltip")->FindChild("#Name"));
    return name ? name->GetText() : "";
  }

  guitest::GameDriver driver;
  Player p{driver};
  Human_Client* trooper = nullptr;
  Window_Client* window = nullptr;
  Dave_Client* door = nullptr;
};

}  // namespace

// From above the window's frame shows where the glass is, light beside the
// dark door and the ground; pointed at, it says it is a window, not a door.
TEST_F(WindowPlayer, AWindowShowsItsFrameAndItsLabelApartFromTheDoor) {
  // The sill's top beside the glass, the door leaf's middle, the ground south of the wall.
  const Vector3 sill = window->GetPosition() + Vector3(0.0f, 0.9f, -0.16f);
  const Vector3 leaf = door->GetPosition() + Vector3(0.45f, 2.1f, 0.0f);
  const Vector3 ground = window->GetPosition() + Vector3(0.0f, 0.0f, -1.2f);
  const uint32_t framed = p.WorldPixel(sill), dark = p.WorldPixel(leaf), open = p.WorldPixel(ground);
  auto sum = [](uint32_t c) { return Channel(c, 16) + Channel(c, 8) + Channel(c, 0); };
  EXPECT_GT(sum(framed), sum(dark) + 150) << std::hex << framed << " door " << dark;
  EXPECT_GT(sum(framed), sum(open) + 120) << std::hex << framed << " ground " << open;
  // Light and grey-white, not the grass.
  EXPECT_LT(Brightest(framed) - std::min({Channel(framed, 16), Channel(framed, 8), Channel(framed, 0)}), 60)
      << std::hex << framed;

  EXPECT_EQ(LabelAt(window->GetPosition() + Vector3(0.0f, 1.5f, 0.0f)), "Window, not a door");
  EXPECT_EQ(g_GameInput->hoveredId, window->GetId());
  EXPECT_EQ(LabelAt(door->GetPosition() + Vector3(0.45f, 1.0f, 0.0f)), "Wooden door");
}

// A path drawn to the window: its ring offers clearing the glass, greyed when
// nothing is ahead to clear. Pointed at, the greyed action says why in the
// next frame; clicked, it still says why, and the ring stays whole: nothing
// pressed, and its other button still works.
TEST_F(WindowPlayer, AGreyedRingActionSaysWhyAtOnceAndLeavesTheRingWhole) {
  const Vector3 at = trooper->GetPosition();
  trooper->BeginPathEdit(at.x, at.z, 0);
  const Vector3 end = window->GetPosition() + Vector3(0.0f, 0.0f, -0.6f);
  trooper->CommitPathEdit(end.x, end.z);
  driver.Frames(3);
  ASSERT_GE(trooper->mainPath.Count(), 2);
  // The preview waypoint at the path's end, on the window, as the right click makes it.
  ActionWP_Client* preview = g_PreviewWaypoint;
  ASSERT_NE(preview, nullptr);
  preview->action = sActionWPData();
  preview->action.ownerId = trooper->GetId();
  preview->action.pathIndex = trooper->mainPath.Count() - 1;
  preview->action.position = trooper->mainPath.Point(preview->action.pathIndex);
  preview->action.point2 = preview->action.position;  // nothing ahead to clear
  preview->action.targetId = window->GetId();
  g_GameGUI->OpenWaypointMenu(preview);
  driver.Frames(2);
  GUI::Item* ring = g_GameGUI->waypointMenu;
  ASSERT_FALSE(ring->hidden);
  GUI::Item* clear = guitest::RingActionButton(ACTIONWP_WINDOW_CLEAR);
  ASSERT_NE(clear, nullptr);
  ASSERT_FALSE(clear->acceptInput) << "clearing is offered while nothing is ahead";
  ASSERT_STREQ(clear->GetTooltip(), "Nothing to clear");
  EXPECT_EQ(g_GUIManager->GetTooltipItem(), nullptr);

  // Pointed at: the reason in the next frame, its dark box drawn above the
  // ring's row, clear of the button.
  int x = 0, y = 0;
  p.Window(clear->position[0], clear->position[1], &x, &y);
  driver.MoveTo(x, y);
  driver.Frames(2);
  EXPECT_EQ(g_GUIManager->GetTooltipItem(), clear);
  EXPECT_GE(g_GUIManager->shownTooltipBox[1], clear->position[1] + float(clear->sizeY) / 2)
      << "the box is not above the button";
  EXPECT_TRUE(driver.TooltipBoxDrawn()) << "no box drawn";

  // Clicked: the reason stays, nothing is left pressed, the ring stays open
  // and the waypoint keeps no action.
  driver.ClickAt(x, y);
  driver.Frames(2);
  EXPECT_FALSE(ring->hidden);
  EXPECT_EQ(g_GUIManager->GetTooltipItem(), clear);
  EXPECT_EQ(g_GUIManager->pressed, nullptr);
  EXPECT_EQ(preview->action.type, ACTIONWP_IGNORE);
  EXPECT_TRUE(g_GameGUI->IsItemShown("#waypoint_menu"));

  // Its other button still works: deleting the path closes the ring.
  GUI::Item* remove = ring->FindChild("#menu_static_buttons")->FindChild("delete_path");
  ASSERT_TRUE(remove && !remove->hidden);
  p.ClickItem(remove);
  driver.Frames(3);
  EXPECT_TRUE(ring->hidden);
  EXPECT_LT(trooper->mainPath.Count(), 2) << "the path stayed";
}
