// The in-mission HUD and the waypoint ring menu as a player meets them: the
// game started in this process on a map with one placed trooper and one
// wooden door (and on a map of several troopers, doors, a hostage and the
// VIP for every kind of ring, and one of an insurgent beside an executioner
// for the hover cards over his count), clicks sent through SDL events, the
// picture read back. What the input handler will do by itself (the hover pick, the
// path drawn, the right click on a waypoint) is done here through the same
// calls it makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "client/entities/actionwp_client.h"
#include "client/gui/gui_events.h"
#include "client/entities/dave_client.h"
#include "client/entities/human_client.h"
#include "client/game_client.h"
#include "client/gameinput.h"
#include "client/gui/gui_controls.h"
#include "client/gui/guimanager.h"
#include "client/gui/screens/gamegui.h"
#include "core/filemanager.h"
#include "core/globals.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "common/gameplay/loadout.h"
#include "common/map/map.h"
#include "core/networkprotocol/bitpacker.h"
#include "gui/gui_driver.h"
#include "harness/bm2_test.h"
#include "server/actionwp_server/actionwp_server.h"
#include "server/entities/dave_server.h"
#include "server/equipment_server/equipment_server.h"
#include "server/game_server/game_server.h"
#include "server/human_server/human_server.h"

namespace {
// The fixture is copied under the user folder's data, where the server finds maps.
constexpr const char* kFixture = "tests/fixtures/maps/gui_door.xml";
constexpr const char* kMap = "data/maps/gui_door.xml";

class HudPlayer : public testing::Test {
 protected:
  void SetUp() override {
    if (!bm2test::HaveDisplay()) GTEST_SKIP() << "no display";
    // A user folder of its own holding the fixture map, indexed at start-up.
    const std::string folder = bm2test::UseTempUserFolder() + "/data/maps";
    std::filesystem::create_directories(folder);
    const std::string text = bm2test::ReadFile(bm2test::SourceDir() + "/" + kFixture);
    ASSERT_FALSE(text.empty());
    FILE* f = fopen((folder + "/gui_door.xml").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    // The 4:3 layout of the game's smallest window in a quarter of its
    // pixels; the one pixel read is the ring's band, drawn or not.
    driver.lowCostShading = true;
    driver.antialiasing = 0;
    ASSERT_TRUE(driver.Start(320, 240)) << driver.Log();
  }
  void TearDown() override {
    driver.Stop();
    if (g_UserFolder[0]) std::filesystem::remove(std::string(g_UserFolder) + "/" + kMap);
    g_UserFolder[0] = 0;  // as the other player tests find it
  }
  // The fixture map joins the map list, then the game enters it and ends the
  // deployment (no deploy spots: the placed trooper is the squad).
  void Enter() {
    ASSERT_TRUE(driver.ToMenus());
    Map* map = new Map(kMap);
    ASSERT_EQ(map->Load(), 0);
    g_GameClient->mapList.Add(map);
    ASSERT_TRUE(driver.EnterMap(kMap)) << driver.Log();
    g_GameClient->TogglePause();
    for (int i = 0; i < 100 && (g_GameClient->gameFlags & GAMEFLAG_DEPLOY); ++i) driver.Frame();
    ASSERT_FALSE(g_GameClient->gameFlags & GAMEFLAG_DEPLOY);
    driver.Frames(5);
    trooper = LinkedList<Human_Client>::ClassList().FirstOwner();
    ASSERT_NE(trooper, nullptr) << driver.Log();
    kTrooper = trooper->GetId();
    const Dave_Client* door = LinkedList<Dave_Client>::ClassList().FirstOwner();
    ASSERT_NE(door, nullptr);
    kDoor = door->GetId();
  }
  // Window pixel of an item's centre.
  void PointOf(const GUI::Item* item, int* x, int* y) const {
    float wx = 0, wy = 0;
    g_GUIManager->GUIToWindow(item->position[0], item->position[1], &wx, &wy);
    *x = int(wx);
    *y = driver.height - 1 - int(wy);
  }
  void ClickItem(const GUI::Item* item) {
    int x = 0, y = 0;
    PointOf(item, &x, &y);
    driver.ClickAt(x, y);
  }
  Human_Server* ServerTrooper() const { return dynamic_cast<Human_Server*>(g_GameServer->GetEntity(kTrooper)); }

  guitest::GameDriver driver;
  Human_Client* trooper = nullptr;
  uint32_t kTrooper = 0, kDoor = 0;
};

std::string Text(GUI::Item* parent, const char* name) {
  GUI::Item* item = parent ? parent->FindChild(name) : nullptr;
  return item && item->GetType() == GUI::TYPE_STATIC_TEXT ? static_cast<GUI::StaticText*>(item)->GetText() : "";
}
}  // namespace

TEST_F(HudPlayer, TheTooltipTheRingAndGoCodeAOnAOneDoorMap) {
  Enter();
  GameGUI* gui = g_GameGUI;
  // The cursor on the trooper shows his tooltip after the delay.
  float gx = 0, gy = 0, wx = 0, wy = 0;
  ASSERT_TRUE(gui->WorldToGUI(trooper->GetPosition() + Vector3(0.0f, 1.0f, 0.0f), gx, gy));
  g_GUIManager->GUIToWindow(gx, gy, &wx, &wy);
  driver.MoveTo(int(wx), driver.height - 1 - int(wy));
  driver.Frames(2);
  ASSERT_EQ(g_GameInput->hoveredId, kTrooper);
  EXPECT_TRUE(gui->troopsTooltip->hidden);  // not before the tooltip time
  driver.Frames(g_GUIManager->tooltipTime / 16 + 2);
  ASSERT_FALSE(gui->troopsTooltip->hidden);
  EXPECT_EQ(Text(gui->troopsTooltip, "#Name"), "Assaulter");
  // The rounds the server gave him: the magazine's 30 and, a closed bolt's, the one in the chamber.
  const std::string weapon = Text(gui->troopsTooltip, "#EqpInfo");
  ASSERT_GT(trooper->inventory[1].rounds, 30);
  EXPECT_EQ(weapon.substr(0, weapon.find(' ')), "30+" + std::to_string(trooper->inventory[1].rounds - 30)) << weapon;

  // A right click on him opens the ring around him; the cursor stays, and
  // his panel, due again after the delay, keeps off the ring.
  driver.Button(SDL_BUTTON_RIGHT, true);
  driver.Frame();
  driver.Button(SDL_BUTTON_RIGHT, false);
  driver.Frames(2);
  ASSERT_FALSE(gui->waypointMenu->hidden);
  driver.Frames(g_GUIManager->tooltipTime / 16 + 3);
  ASSERT_EQ(g_GameInput->hoveredId, kTrooper);
  const GUI::Item* ring = gui->waypointMenu->FindChild("#menu_ring");
  const GUI::Item* panel = gui->troopsTooltip;
  const bool apart =
      std::fabs(panel->position[0] - ring->position[0]) * 2.0f >= float(panel->sizeX + ring->sizeX) ||
      std::fabs(panel->position[1] - ring->position[1]) * 2.0f >= float(panel->sizeY + ring->sizeY);
  EXPECT_TRUE(panel->hidden || apart)
      << "the panel at " << panel->position[0] << "," << panel->position[1] << " covers the ring at "
      << ring->position[0] << "," << ring->position[1];
  gui->CloseWaypointMenu();
  driver.MoveTo(2, 2);
  driver.Frames(1);

  // A path through the door, and the waypoint the input handler commits there.
  const Vector3 at = trooper->GetPosition();
  trooper->BeginPathEdit(at.x, at.z, 0);
  trooper->CommitPathEdit(0.0f, -0.6f);
  trooper->CommitPathEdit(0.0f, 2.5f);
  driver.Frames(10);
  Vector3 closest;
  int32_t index = -1;
  ASSERT_TRUE(trooper->mainPath.FindClosestPoint(0.3f, Vector3(0.0f, 0.0f, -0.6f), &closest, &index));
  ASSERT_GT(index, 0);
  ActionWP_Client* preview = g_PreviewWaypoint;
  preview->action = sActionWPData();
  preview->action.ownerId = kTrooper;
  preview->action.position = trooper->mainPath.Point(index);
  preview->action.pathIndex = index;
  preview->action.targetId = kDoor;
  preview->action.type = ACTIONWP_DAVE_OPEN;
  preview->Net_SendAddAction();
  driver.Frames(10);
  ASSERT_EQ(ServerTrooper()->planWaypoints.Count(), 1);
  const uint32_t id = ServerTrooper()->planWaypoints[0]->id;
  ActionWP_Client* wp = ActionWP_Client::FromId(int32_t(id));
  ASSERT_NE(wp, nullptr);

  // The right click on it opens the ring: KICK and OPEN, drawn.
  int rx = 0, ry = 0;
  const uint32_t before = (PointOf(gui->waypointMenu->FindChild("#menu_ring"), &rx, &ry), driver.Pixel(rx, ry - 38));
  gui->OpenWaypointMenu(wp);
  driver.Frames(2);
  ASSERT_FALSE(gui->waypointMenu->hidden);
  GUI::Item* kick = nullptr;
  std::vector<int32_t> types;
  for (GUI::Item* b = gui->waypointMenu->FindChild("#menu_parent")->FirstChild(); b; b = b->NextSibling())
    for (GUI::sAction* a : b->events[GUI::EVENT_ON_CLICK].actions)
      if (a->type == GUI::ACTION_TRIGGER_EVENT && a->event == GUI_GAME_WAYPOINT_CLICKED) {
        types.push_back(a->value);
        if (a->value == ACTIONWP_DAVE_KICK) kick = b;
      }
  // Above: the door's KICK and OPEN; below: his flashbang.
  EXPECT_EQ(types, (std::vector<int32_t>{ACTIONWP_DAVE_KICK, ACTIONWP_DAVE_OPEN, ACTIONWP_THROW_GRENADE}));
  ASSERT_NE(kick, nullptr);
  PointOf(gui->waypointMenu->FindChild("#menu_ring"), &rx, &ry);
  // The ring's band, 40 texels above its centre (96 texels in 96 GUI units).
  const int band = int(40.0f * float(driver.height) / float(g_GUIManager->guiHeight));
  EXPECT_NE(driver.Pixel(rx, ry - band), before) << std::hex << driver.Pixel(rx, ry - band);

  // Clicking KICK sets the server's waypoint.
  ClickItem(kick);
  driver.Frames(6);
  ASSERT_EQ(ServerTrooper()->planWaypoints.Count(), 1);
  EXPECT_EQ(ServerTrooper()->planWaypoints[0]->data.type, ACTIONWP_DAVE_KICK);
  EXPECT_TRUE(gui->waypointMenu->hidden);

  // Ticking A in the ring shows the HUD's A button, absent before.
  GUI::Item* buttonA = gui->hud->FindChild("HUD_GoCodeA");
  EXPECT_TRUE(buttonA->hidden);
  gui->OpenWaypointMenu(ActionWP_Client::FromId(int32_t(id)));
  driver.Frames(2);
  const char a[2] = {1, 0};
  ClickItem(gui->waypointMenu->FindChild("#gocodes_parent")->FindChild(a));
  driver.Frames(6);
  EXPECT_EQ(ServerTrooper()->planWaypoints[0]->data.goCode, sActionWPData::GOCODE_A);
  EXPECT_FALSE(buttonA->hidden);

  // The plan runs; the trooper waits at the door until A is pressed, then kicks it open.
  gui->CloseWaypointMenu();
  ClickItem(gui->hud->FindChild("HUD_PlayPause"));
  // Walked in 100 ms frames (no pixel is read) until he stands at the
  // waypoint, then a second more there.
  const auto* planned = dynamic_cast<const ActionWP_Server*>(g_GameServer->GetEntity(id));
  ASSERT_NE(planned, nullptr);
  const auto atDoor = [&] {
    const Vector3 d = ServerTrooper()->position - planned->data.position;
    return Vector3(d.x, 0.0f, d.z).Length() < 0.3f;
  };
  driver.frameUs = 100000;
  driver.readBack = false;
  for (int i = 0; i < 100 && !atDoor(); ++i) driver.Frame();
  EXPECT_TRUE(atDoor()) << ServerTrooper()->position.x << "," << ServerTrooper()->position.z;
  driver.Frames(10);
  driver.frameUs = guitest::GameDriver::kFrameUs;
  const Dave_Server* door = dynamic_cast<const Dave_Server*>(g_GameServer->GetEntity(kDoor));
  ASSERT_NE(door, nullptr);
  EXPECT_FALSE(door->IsOpenOrOpening());
  ClickItem(buttonA);
  driver.frameUs = 100000;
  for (int i = 0; i < 40 && !door->IsOpenOrOpening(); ++i) driver.Frame();
  driver.frameUs = guitest::GameDriver::kFrameUs;
  driver.readBack = true;
  EXPECT_TRUE(door->IsOpenOrOpening()) << driver.Log();
}

// ---------------------------------------------------------------- every ring's greyed actions

namespace {
// A map point in metres (x, z).
struct sSpot {
  float x, z;
};
// Where the fixture places them.
constexpr sSpot kAtLockedDoor = {-4.0f, 0.6f}, kAtWoodDoor = {0.0f, 0.6f}, kInTheOpen = {2.0f, 2.5f};
constexpr sSpot kBesideHostage = {5.0f, 2.4f}, kHostage = {5.0f, 3.3f}, kVip = {-3.0f, 3.0f};

// The map of troopers at two doors, one in the open, one beside a hostage,
// and the VIP (or another fixture map); the mission entered, paused, its
// deployment over (no deploy spots: the placed troopers are the squad), the
// camera over them all.
class RingPlayer : public testing::Test {
 protected:
  // The fixture map's file name under tests/fixtures/maps.
  virtual const char* Fixture() const { return "gui_rings.xml"; }
  std::string MapPath() const { return std::string("data/maps/") + Fixture(); }
  void SetUp() override {
    if (!bm2test::HaveDisplay()) GTEST_SKIP() << "no display";
    const std::string folder = bm2test::UseTempUserFolder() + "/data/maps";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(
        bm2test::WriteFile(folder + "/" + Fixture(),
                           bm2test::ReadFile(bm2test::SourceDir() + "/tests/fixtures/maps/" + Fixture())));
    driver.lowCostShading = true;
    driver.antialiasing = 0;
    ASSERT_TRUE(driver.Start(windowW, windowH)) << driver.Log();
    ASSERT_TRUE(driver.ToMenus());
    Map* map = new Map(MapPath().c_str());
    ASSERT_EQ(map->Load(), 0);
    g_GameClient->mapList.Add(map);
    ASSERT_TRUE(driver.EnterMap(MapPath().c_str())) << driver.Log();
    g_GameClient->TogglePause();
    for (int i = 0; i < 100 && (g_GameClient->gameFlags & GAMEFLAG_DEPLOY); ++i) driver.Frame();
    ASSERT_FALSE(g_GameClient->gameFlags & GAMEFLAG_DEPLOY);
    Camera& camera = g_GameClient->mainCamera;
    camera.position = camera.basePosition = Vector3(0.5f, 30.0f, 2.0f);
    driver.Frames(3);
  }
  void TearDown() override {
    driver.Stop();
    if (g_UserFolder[0]) std::filesystem::remove(std::string(g_UserFolder) + "/" + MapPath());
    g_UserFolder[0] = 0;
  }
  // The person the map shows nearest the spot (within 1 m).
  static Human_Client* PersonAt(sSpot at) {
    Human_Client* best = nullptr;
    float bestD = 1.0f;
    for (Human_Client* h = LinkedList<Human_Client>::ClassList().FirstOwner(); h;
         h = h->listNode.NextOwner()) {
      const float d = std::hypot(h->GetPosition().x - at.x, h->GetPosition().z - at.z);
      if (d < bestD) best = h, bestD = d;
    }
    return best;
  }
  // The door the map shows nearest the man.
  static const Dave_Client* NearestDoor(const Human_Client* h) {
    const Dave_Client* door = nullptr;
    for (const Dave_Client* d = LinkedList<Dave_Client>::ClassList().FirstOwner(); d; d = d->listNode.NextOwner())
      if (!door || (d->GetPosition() - h->GetPosition()).Length() < (door->GetPosition() - h->GetPosition()).Length())
        door = d;
    return door;
  }
  static Human_Server* ServerOf(const Human_Client* h) {
    return h ? dynamic_cast<Human_Server*>(g_GameServer->GetEntity(h->GetId())) : nullptr;
  }
  // The trooper deployed with his gear and a lock pick, as the deploy screen
  // sends it: the server equips him and passes the loadout to every client.
  void DeployWithLockPick(Human_Client* h) { Equip(h, 10, "Lockpick Set"); }
  // The man's gear with one more item in the slot, through the same loadout.
  void Equip(Human_Client* h, int32_t slot, const char* item) {
    sTrooperLoadout loadout;
    for (int32_t s = 1; s < kInventorySlotCount; ++s)
      if (const Equipment_Template* e = h->inventory[s].equipment) loadout.equipment[s].Set(e->name.text);
    loadout.equipment[slot].Set(item);
    loadout.deployPosition = Vector3(h->GetPosition().x, 0.0f, h->GetPosition().z);
    loadout.deployRotation = h->GetRotationQuat();
    uint8_t bytes[512];
    BitPacker out;
    out.Init(bytes, sizeof(bytes));
    Gameplay_WriteLoadout(&out, loadout);
    BitPacker in;
    in.Init(bytes, out.BytesUsed());
    OnServer([&] { ServerOf(h)->ApplyLoadout(&in); });
    Hold(h, 1);
  }
  // Server work between frames, with the server as the current game (its
  // messages go to the clients).
  template <typename Work>
  static void OnServer(Work work) {
    GameCommon* kept = g_CurrentGame;
    g_CurrentGame = g_GameServer;
    work();
    g_CurrentGame = kept;
  }
  // He takes the slot's item in hand: the item and its count reach the
  // client with the snapshots.
  void Hold(Human_Client* h, int32_t slot) {
    OnServer([&] { ServerOf(h)->SetCurrentItem(ServerOf(h)->inventory.Get(slot)); });
    driver.Frames(4);
  }
  // Window pixel of a world point, of a GUI point.
  void Window(const Vector3& p, int* x, int* y) const {
    float gx = 0, gy = 0;
    g_GameGUI->WorldToGUI(p, gx, gy);
    WindowOfGUI(gx, gy, x, y);
  }
  void WindowOfGUI(float gx, float gy, int* x, int* y) const {
    float wx = 0, wy = 0;
    g_GUIManager->GUIToWindow(gx, gy, &wx, &wy);
    *x = int(wx);
    *y = driver.height - 1 - int(wy);
  }
  // The camera moved over the ground until the man stands at the window
  // pixel (x from the left, y from the bottom).
  void BringTo(const Human_Client* h, float x, float y) {
    Camera& camera = g_GameClient->mainCamera;
    for (int pass = 0; pass < 3; ++pass) {
      const Vector3 d = g_GameClient->GetScreenRayDirection(x, y);
      ASSERT_LT(d.y, 0.0f);
      const Vector3 ground = camera.position + d * (-camera.position.y / d.y);
      const Vector3 shift(h->GetPosition().x - ground.x, 0.0f, h->GetPosition().z - ground.z);
      camera.position = camera.position + shift;
      camera.basePosition = camera.basePosition + shift;
      driver.Frames(2);
    }
  }
  // A right click on the person, as a player opens the ring of his next waypoint.
  bool RightClick(const Human_Client* h) {
    int x = 0, y = 0;
    Window(h->GetPosition() + Vector3(0.0f, 1.0f, 0.0f), &x, &y);
    driver.RightClickAt(x, y);
    return !g_GameGUI->waypointMenu->hidden;
  }
  void PressSpace() {
    driver.Key(SDL_SCANCODE_SPACE, true);
    driver.Frame();
    driver.Key(SDL_SCANCODE_SPACE, false);
    driver.Frames(2);
  }
  void CloseRing() {
    driver.Key(SDL_SCANCODE_ESCAPE, true);
    driver.Frame();
    driver.Key(SDL_SCANCODE_ESCAPE, false);
    driver.Frames(2);
  }
  // A player draws the man's path: the left button pressed on him and held a
  // moment, then dragged slowly through the map points, and let go.
  void DrawPath(const Human_Client* h, const std::vector<sSpot>& through) {
    DrawPathFrom(h->GetPosition(), through);
  }
  // The same drag from a point of the map: the end of a path, drawn on.
  void DrawPathFrom(const Vector3& from, const std::vector<sSpot>& through) {
    int x = 0, y = 0;
    Window(from, &x, &y);
    driver.MoveTo(x, y);
    driver.Frames(2);
    driver.Button(SDL_BUTTON_LEFT, true);
    driver.Frame();
    Vector3 at(from.x, 0.0f, from.z);
    for (const sSpot& p : through) {
      const Vector3 to(p.x, 0.0f, p.z);
      const int steps = std::max(1, int(std::ceil((to - at).Length() / 0.3f)));
      for (int i = 1; i <= steps; ++i) {
        Window(at + (to - at) * (float(i) / float(steps)), &x, &y);
        driver.MoveTo(x, y);
        driver.Frame();
      }
      at = to;
    }
    driver.Button(SDL_BUTTON_LEFT, false);
    driver.Frames(4);
  }
  // A click on the open ring's icon for the action, as a player chooses
  // it; true when the icon was there to take the click and the ring closed.
  bool ChooseInRing(int32_t type) {
    GUI::Item* button = guitest::RingActionButton(type);
    if (!button || button->hidden || !button->acceptInput) return false;
    int x = 0, y = 0;
    WindowOfGUI(button->position[0], button->position[1], &x, &y);
    driver.ClickAt(x, y);
    driver.Frame();
    return g_GameGUI->waypointMenu->hidden;
  }
  // Where his drawn path ends.
  static Vector3 PathEnd(const Human_Client* h) {
    const PlannedPath& path = h->mainPath;
    return path.Count() == 0 ? h->GetPosition() : path.Point(path.Count() - 1);
  }

  // The map's men; the two at the doors carry a lock pick, and the one at
  // the wooden door has thrown his two flashbangs (the empty pouch was last
  // in his hand).
  void MeetTheMen() {
    atLocked = PersonAt(kAtLockedDoor);
    atWood = PersonAt(kAtWoodDoor);
    open = PersonAt(kInTheOpen);
    beside = PersonAt(kBesideHostage);
    hostage = PersonAt(kHostage);
    vip = PersonAt(kVip);
    ASSERT_TRUE(atLocked && atWood && open && beside && hostage && vip) << driver.Log();
    DeployWithLockPick(atLocked);
    DeployWithLockPick(atWood);
    ASSERT_NE(ServerOf(atWood)->inventory.Get(8), nullptr);
    ServerOf(atWood)->inventory.Get(8)->count = 0;
    Hold(atWood, 8);
    Hold(atWood, 1);
    ASSERT_TRUE(atLocked->inventory[10].equipment && atWood->inventory[10].equipment) << "no lock pick came";
    ASSERT_EQ(atWood->GetItemCount(8), 0);
  }

  Human_Client *atLocked = nullptr, *atWood = nullptr, *open = nullptr, *beside = nullptr, *hostage = nullptr,
               *vip = nullptr;
  int windowW = 320, windowH = 240;
  guitest::GameDriver driver;
};

// A rectangle in GUI units: left, bottom, right, top.
struct sBox {
  float l, b, r, t;
};
sBox BoxOf(const GUI::Item* item) {
  const float hx = float(item->sizeX) / 2, hy = float(item->sizeY) / 2;
  return {item->position[0] - hx, item->position[1] - hy, item->position[0] + hx, item->position[1] + hy};
}
sBox BoxOf(const GUI::sTextLine& line) {
  return {line.x, line.y, line.x + float(line.width), line.y + float(line.height)};
}
bool Apart(const sBox& a, const sBox& b) { return a.r <= b.l || b.r <= a.l || a.t <= b.b || b.t <= a.b; }
bool Inside(const sBox& in, const sBox& out) {
  return in.l >= out.l && in.r <= out.r && in.b >= out.b && in.t <= out.t;
}
std::ostream& operator<<(std::ostream& o, const sBox& x) {
  return o << "(" << x.l << ", " << x.b << ")-(" << x.r << ", " << x.t << ")";
}
// The window in GUI units.
sBox WindowBox() {
  const float halfW = float(g_GUIManager->guiWidth) / 2, halfH = float(g_GUIManager->guiHeight) / 2;
  return {-halfW, -halfH, halfW, halfH};
}
// The shown items below an item (not the item itself).
std::vector<const GUI::Item*> ShownBelow(const GUI::Item* item) {
  std::vector<const GUI::Item*> out, todo = {item};
  while (!todo.empty()) {
    const GUI::Item* at = todo.back();
    todo.pop_back();
    for (const GUI::Item* c = at->FirstChild(); c; c = c->NextSibling()) {
      if (c->hidden) continue;
      todo.push_back(c);
      out.push_back(c);
    }
  }
  return out;
}
// Those with a size.
std::vector<const GUI::Item*> ShownParts(const GUI::Item* item) {
  std::vector<const GUI::Item*> out;
  for (const GUI::Item* c : ShownBelow(item))
    if (c->sizeX > 0 && c->sizeY > 0) out.push_back(c);
  return out;
}
}  // namespace

// What the README says of a wounded trooper: pointed at, his card shows a
// dot under his rank, amber while he is wounded and red when badly wounded
// (a third of his health or less); none at full health.
TEST_F(HudPlayer, AWoundedTroopersCardShowsADotUnderHisRankAmberOrRed) {
  Enter();
  GameGUI* gui = g_GameGUI;
  const struct {
    float health;
    const char* dot;
    uint32_t colour;
  } cases[] = {{100.0f, nullptr, 0}, {60.0f, "#Injury1", 0xE8C040}, {30.0f, "#Injury2", 0xE04030}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.health);
    ServerTrooper()->health = c.health;
    driver.MoveTo(2, 2);
    driver.Frames(5);
    float gx = 0, gy = 0, wx = 0, wy = 0;
    ASSERT_TRUE(gui->WorldToGUI(trooper->GetPosition() + Vector3(0.0f, 1.0f, 0.0f), gx, gy));
    g_GUIManager->GUIToWindow(gx, gy, &wx, &wy);
    driver.MoveTo(int(wx), driver.height - 1 - int(wy));
    driver.Frames(g_GUIManager->tooltipTime / 16 + 3);
    GUI::Item* card = gui->troopsTooltip;
    ASSERT_FALSE(card->hidden);
    for (const char* dot : {"#Injury1", "#Injury2"})
      EXPECT_EQ(!card->FindChild(dot)->hidden, c.dot && std::string(c.dot) == dot) << dot;
    if (!c.dot) continue;
    const GUI::Item* dot = card->FindChild(c.dot);
    const GUI::Item* rank = card->FindChild("#RankIcon");
    EXPECT_NEAR(dot->position[0], rank->position[0], 1.0f);
    EXPECT_LT(dot->position[1] + float(dot->sizeY) / 2, rank->position[1] - float(rank->sizeY) / 2 + 1.0f);
    int x = 0, y = 0;
    PointOf(dot, &x, &y);
    EXPECT_TRUE(guitest::Near(driver.Pixel(x, y), c.colour, 40)) << std::hex << driver.Pixel(x, y);
  }
}

// The rings a new player opens: a trooper before a locked door and before a
// wooden one (each carries a lock pick and flashbangs), one whose flashbangs
// are thrown, one in the open, one beside a hostage, the VIP, and the
// hostage once secured. Every greyed icon says why in the frame it is
// pointed at, and in the frames of a click straight on it; the ring stays
// open. Every other icon can be chosen and says what it does.
TEST_F(RingPlayer, EveryGreyedIconOfEveryRingSaysWhyAtOnce) {
  MeetTheMen();
  if (HasFatalFailure()) return;

  // Opens the ring with a right click on the person and checks every icon;
  // the ring is left open.
  using Greyed = std::vector<std::pair<int32_t, const char*>>;  // action: its reason
  const auto checkRing = [&](const char* ring, Human_Client* clicked, const Greyed& greyed) {
    SCOPED_TRACE(ring);
    ASSERT_TRUE(RightClick(clicked));
    int buttons = 0;
    for (GUI::Item* b = g_GameGUI->waypointMenu->FindChild("#menu_parent")->FirstChild(); b;
         b = b->NextSibling()) {
      if (b->hidden) continue;
      ++buttons;
      int32_t type = -1;
      for (GUI::sAction* a : b->events[GUI::EVENT_ON_CLICK].actions)
        if (a->type == GUI::ACTION_TRIGGER_EVENT && a->event == GUI_GAME_WAYPOINT_CLICKED) type = a->value;
      const bool listed =
          std::any_of(greyed.begin(), greyed.end(), [&](const auto& g) { return g.first == type; });
      EXPECT_EQ(!b->acceptInput, listed) << "action " << type;
      EXPECT_TRUE(b->GetTooltip() && b->GetTooltip()[0]) << "action " << type << " says nothing";
    }
    EXPECT_GE(buttons, 2);
    for (const auto& [type, reason] : greyed) {
      SCOPED_TRACE(reason);
      GUI::Item* button = guitest::RingActionButton(type);
      ASSERT_TRUE(button && !button->hidden);
      ASSERT_STREQ(button->GetTooltip(), reason);
      int x = 0, y = 0, cx = 0, cy = 0;
      WindowOfGUI(button->position[0], button->position[1], &x, &y);
      WindowOfGUI(g_GameGUI->waypointMenu->position[0], g_GameGUI->waypointMenu->position[1], &cx, &cy);
      // Pointed at: the reason in that frame.
      driver.MoveTo(x, y);
      driver.Frame();
      EXPECT_EQ(g_GUIManager->GetTooltipItem(), button) << "pointed at";
      // Away to the ring's middle, then a click straight on it: the reason in
      // the frame the button goes down and in the frame it comes up.
      driver.MoveTo(cx, cy);
      driver.Frame();
      ASSERT_NE(g_GUIManager->GetTooltipItem(), button);
      driver.MoveTo(x, y);
      driver.Button(SDL_BUTTON_LEFT, true);
      driver.Frame();
      EXPECT_EQ(g_GUIManager->GetTooltipItem(), button) << "pressed";
      driver.Button(SDL_BUTTON_LEFT, false);
      driver.Frame();
      EXPECT_EQ(g_GUIManager->GetTooltipItem(), button) << "released";
      driver.Frame();
      EXPECT_FALSE(g_GameGUI->waypointMenu->hidden) << "the click closed the ring";
    }
  };

  // Where it is read (a ring at a door), the reason says what holds there.
  const char* kThrow = "Not from a door's, window's or person's ring: from open ground";
  checkRing("a trooper at a locked door", atLocked, {{ACTIONWP_THROW_GRENADE, kThrow}});
  CloseRing();
  checkRing("a trooper without flashbangs at a wooden door", atWood,
            {{ACTIONWP_THROW_GRENADE, "No flashbangs left"}, {ACTIONWP_PICK_LOCK, "The door is not locked"}});
  CloseRing();
  checkRing("a trooper with flashbangs in the open", open, {});
  CloseRing();
  checkRing("the VIP", vip,
            {{ACTIONWP_RELOAD_WEAPON, "No firearm in hand"},
             {ACTIONWP_SWITCH_WEAPON, "Needs a primary and a secondary weapon"}});
  CloseRing();
  checkRing("a trooper beside a hostage", beside,
            {{ACTIONWP_PLANT_EXPLOSIVES, "Only on a door or a crate without a charge"}});
  if (HasFatalFailure()) return;

  // He secures the hostage: chosen in the ring, then the world runs until
  // the hostage is under control, and pauses again.
  ASSERT_TRUE(ChooseInRing(ACTIONWP_SECURE_HOSTAGE));
  PressSpace();
  driver.frameUs = 100000;
  driver.readBack = false;
  for (int i = 0; i < 80 && !hostage->controlled; ++i) driver.Frame();
  driver.frameUs = guitest::GameDriver::kFrameUs;
  driver.readBack = true;
  PressSpace();
  ASSERT_TRUE(hostage->controlled) << "the hostage was not secured";
  checkRing("the secured hostage", hostage, {});
}

// A man told to open a door that turns out locked stands at it and waits
// for it to be opened some other way: the HUD's line says so, with his name,
// as long as he waits (longer than the line's own few seconds), drawn in the
// window, and the door stays shut. Then the way out the line tells works: a
// second man sent with a lock pick to that door picks it although the first
// waits there (his ring there greys, with the first man's name, what the
// first would hold), and the first then opens it as he was told.
TEST_F(RingPlayer, AManToldToOpenALockedDoorSaysWhyHeWaitsUntilASecondWithALockPickPicksIt) {
  atLocked = PersonAt(kAtLockedDoor);
  atWood = PersonAt(kAtWoodDoor);
  ASSERT_TRUE(atLocked && atWood);
  DeployWithLockPick(atWood);
  Equip(atWood, 11, "Lockpick Gun");
  ASSERT_TRUE(atWood->inventory[10].equipment && atWood->inventory[11].equipment) << "no lock pick came";
  ASSERT_TRUE(RightClick(atLocked));
  ASSERT_TRUE(ChooseInRing(ACTIONWP_DAVE_OPEN)) << "the ring at the locked door offers no opening";
  const Dave_Client* door = NearestDoor(atLocked);
  ASSERT_TRUE(door && door->IsLocked());
  const auto* hint = static_cast<const GUI::StaticText*>(driver.Find("HUD_PathHint"));
  ASSERT_NE(hint, nullptr);
  ASSERT_TRUE(hint->hidden);
  PressSpace();
  // Ten seconds of play, a look at the line each second.
  driver.frameUs = 100000;
  int said = 0;
  for (int second = 0; second < 10; ++second) {
    driver.readBack = false;
    driver.Frames(9);
    driver.readBack = true;
    driver.Frame();
    if (hint->hidden) continue;
    ++said;
    const std::string text = hint->GetText();
    EXPECT_NE(text.find(atLocked->identity.name.name), std::string::npos) << text;
    EXPECT_NE(text.find("the door is locked"), std::string::npos) << text;
  }
  driver.frameUs = guitest::GameDriver::kFrameUs;
  EXPECT_GE(said, 8) << "the line said why in " << said << " of 10 seconds";
  EXPECT_GT(driver.TextPixels(hint, 0xE8C878, 40), 20) << "the line is not drawn";
  EXPECT_FALSE(door->IsOpen());

  // The way out the line tells: paused, the man from the wooden door is
  // drawn round the wall's west end to the far side of the locked door (his
  // path ends at it), and the keyhole in his ring there picks the lock.
  PressSpace();
  const GUI::Item* pausedMark = driver.Find("HUD_Paused");
  ASSERT_TRUE(pausedMark && !pausedMark->hidden) << "the clock does not show the pause";
  DrawPath(atWood, {{-1.5f, 1.6f}, {-7.8f, 1.6f}, {-7.8f, -1.2f}, {-3.8f, -1.2f}, {-3.8f, 0.8f}});
  const Vector3 end = PathEnd(atWood);
  ASSERT_LT(std::fabs(end.z), 0.8f) << "his path does not end at the door: " << end.x << "," << end.z;
  ASSERT_LT(end.z, 0.0f) << "his path went through the locked door";
  int x = 0, y = 0;
  Window(end, &x, &y);
  driver.RightClickAt(x, y);
  ASSERT_FALSE(g_GameGUI->waypointMenu->hidden) << "no ring at the end of his path";
  // What the server holds while the first waits is grey there and says why,
  // with his name: the door's own actions, and the lockpick gun he also
  // carries (the server lets only a pick, crowbar, ram or charge work there).
  for (int32_t type : {ACTIONWP_DAVE_OPEN, ACTIONWP_DAVE_KICK, ACTIONWP_DAVE_LOCKPICK_MACHINE}) {
    GUI::Item* icon = guitest::RingActionButton(type);
    ASSERT_TRUE(icon && !icon->hidden) << "no icon for " << type;
    EXPECT_FALSE(icon->acceptInput) << type << " can be chosen";
    const std::string says = icon->GetTooltip() ? icon->GetTooltip() : "";
    EXPECT_EQ(says.find(std::string(atLocked->identity.name.name) + " waits at this door"), 0u) << says;
  }
  ASSERT_TRUE(ChooseInRing(ACTIONWP_PICK_LOCK)) << "no keyhole in his ring at the locked door";

  // Run: he walks there and picks it (six seconds of a lock pick), and the
  // first man, who still waits, opens it as he was told; both within 25
  // seconds of play. The line says no more why the first waits.
  PressSpace();
  driver.frameUs = 100000;
  driver.readBack = false;
  int tenths = 0;
  for (; tenths < 250 && !door->IsOpen(); ++tenths) driver.Frame();
  driver.Frames(20);
  driver.readBack = true;
  driver.frameUs = guitest::GameDriver::kFrameUs;
  driver.Frame();
  ASSERT_TRUE(door->IsOpen()) << "the door is still shut after 25 s; locked: " << door->IsLocked();
  EXPECT_FALSE(door->IsLocked());
  EXPECT_TRUE(hint->hidden || std::string(hint->GetText()).find("the door is locked") == std::string::npos)
      << hint->GetText();
}

// Every icon of every ring, grey or not, go-codes and delete buttons too:
// the pointer moved onto it in one jump and held still shows its tooltip
// once the tooltip time has passed, on frames as slow as a loaded software
// renderer draws (120 ms: the game's step counts such a frame as 10 ms,
// which made the wait ten times longer). The box lies inside the window,
// clear of every row, icon and count of the ring, and is drawn there.
TEST_F(RingPlayer, EveryIconOfEveryRingShowsItsTooltipAfterOneJumpOfThePointer) {
  MeetTheMen();
  if (HasFatalFailure()) return;
  GUIManager* gui = g_GUIManager;
  constexpr int kSlowFrameUs = 120000;
  const int frames = gui->tooltipTime / (kSlowFrameUs / 1000) + 1;
  const float halfW = float(gui->guiWidth) / 2, halfH = float(gui->guiHeight) / 2;
  const sBox window = {-halfW, -halfH, halfW, halfH};

  const auto checkIcon = [&](GUI::Item* icon) {
    SCOPED_TRACE(icon->GetTooltip() ? icon->GetTooltip() : "(no tooltip)");
    GUI::Item* menu = g_GameGUI->waypointMenu;
    int x = 0, y = 0, cx = 0, cy = 0;
    WindowOfGUI(menu->position[0], menu->position[1], &cx, &cy);
    WindowOfGUI(icon->position[0], icon->position[1], &x, &y);
    // From the ring's middle (its portrait takes no pointer), one jump, then still.
    driver.MoveTo(cx, cy);
    driver.Frame();
    ASSERT_EQ(gui->GetTooltipItem(), nullptr);
    std::fill(std::begin(gui->shownTooltipBox), std::end(gui->shownTooltipBox), 0.0f);
    driver.MoveTo(x, y);
    driver.frameUs = kSlowFrameUs;
    driver.readBack = false;
    for (int i = 1; i < frames; ++i) driver.Frame();
    driver.readBack = true;
    driver.Frame();
    driver.frameUs = guitest::GameDriver::kFrameUs;
    ASSERT_EQ(gui->GetTooltipItem(), icon)
        << "no tooltip after " << frames << " frames of " << kSlowFrameUs / 1000 << " ms";
    EXPECT_TRUE(icon->GetTooltip() && icon->GetTooltip()[0]);
    const float* b = gui->shownTooltipBox;
    const sBox box = {b[0], b[1], b[2], b[3]};
    ASSERT_GT(box.r - box.l, 0.0f) << "no box drawn";
    EXPECT_TRUE(Inside(box, window)) << box;
    for (const GUI::Item* part : ShownParts(menu))
      EXPECT_TRUE(Apart(box, BoxOf(part)))
          << "the box " << box << " covers "
          << (part->GetTooltip() ? part->GetTooltip() : part->name.GetText()) << " " << BoxOf(part);
    EXPECT_TRUE(driver.TooltipBoxDrawn()) << "the box is not drawn where it was placed";
  };
  // Every icon of the ring opened by a right click on the man; the go-codes
  // (the same row on every trooper's ring) on the first ring.
  bool goCodes = true;
  for (Human_Client* man : {atLocked, atWood, open, vip, beside}) {
    ASSERT_TRUE(RightClick(man));
    GUI::Item* menu = g_GameGUI->waypointMenu;
    std::vector<GUI::Item*> icons;
    for (const char* group : {"#menu_parent", "#menu_static_buttons", "#gocodes_parent"}) {
      if (!goCodes && std::string(group) == "#gocodes_parent") continue;
      for (GUI::Item* b = menu->FindChild(group)->FirstChild(); b; b = b->NextSibling())
        if (!b->hidden && b->sizeX > 0) icons.push_back(b);
    }
    EXPECT_GE(icons.size(), 2u);
    goCodes = false;
    for (GUI::Item* icon : icons) {
      checkIcon(icon);
      if (HasFatalFailure()) return;
    }
    CloseRing();
  }
}

// The hover card and the ring by the window's edges. Pointed at, a trooper's
// card lists his flashbangs with their count and his lock pick without one
// (it counts no uses: "0" would read as used up); the pointer moved straight
// onto the VIP names the VIP in every frame the card shows, and moved off
// him onto the ground, no card is left in the next frame. A trooper's ring,
// opened with him in the window's bottom right corner, lies whole inside
// the window, its go-code row included, and stays so as it follows him.
TEST_F(RingPlayer, TheHoverCardAndARingInTheWindowsCorner) {
  atLocked = PersonAt(kAtLockedDoor);
  vip = PersonAt(kVip);
  open = PersonAt(kInTheOpen);
  ASSERT_TRUE(atLocked && vip && open);
  DeployWithLockPick(atLocked);
  GameGUI* gui = g_GameGUI;
  const auto pointAt = [&](const Vector3& p) {
    int x = 0, y = 0;
    Window(p, &x, &y);
    driver.MoveTo(x, y);
  };
  const auto cardName = [&]() {
    return gui->troopsTooltip->hidden ? std::string() : Text(gui->troopsTooltip, "#Name");
  };

  pointAt(atLocked->GetPosition() + Vector3(0.0f, 1.0f, 0.0f));
  driver.Frames(g_GUIManager->tooltipTime / 16 + 3);
  ASSERT_EQ(cardName(), "Assaulter");
  GUI::Item* inventory = gui->troopsTooltip->FindChild("#InvWithWeap");
  if (!inventory || inventory->hidden) inventory = gui->troopsTooltip->FindChild("#InvWithoutWeap");
  ASSERT_TRUE(inventory && !inventory->hidden);
  const auto icon = [&](const char* slot, const char* item) -> GUI::Item* {
    GUI::Item* s = inventory->FindChild(slot);
    GUI::Item* i = s ? s->FindChild(item) : nullptr;
    return i && !i->hidden ? i : nullptr;
  };
  GUI::Item* flashbangs = icon("UtilityPouch1", "Flashbang");
  GUI::Item* lockPick = icon("SupportGear1", "Lockpick Set");
  ASSERT_TRUE(flashbangs && lockPick);
  EXPECT_EQ(Text(flashbangs, "#Quantity"), "2");
  ASSERT_NE(lockPick->FindChild("#Quantity"), nullptr);
  EXPECT_TRUE(lockPick->FindChild("#Quantity")->hidden)
      << "the lock pick shows " << Text(lockPick, "#Quantity");
  // Both weapons named with rounds a player reads: a full magazine and the
  // round in the chamber, the pistol's name beside the pouch's flashbangs
  // too (it read "16/15" alone).
  EXPECT_EQ(Text(gui->troopsTooltip, "#EqpInfo"), "30+1  M4 carbine");
  EXPECT_EQ(Text(gui->troopsTooltip, "#InvInfo"), "15+1  Pistol");

  pointAt(vip->GetPosition() + Vector3(0.0f, 1.0f, 0.0f));
  bool named = false;
  for (int i = 0; i < g_GUIManager->tooltipTime / 16 + 3; ++i) {
    driver.Frame();
    const std::string name = cardName();
    EXPECT_TRUE(name.empty() || name == "Ambassador") << "the card names " << name << " over the VIP";
    named = named || name == "Ambassador";
  }
  EXPECT_TRUE(named);
  pointAt(vip->GetPosition() + Vector3(1.5f, 0.0f, -1.5f));
  driver.Frame();
  EXPECT_TRUE(gui->troopsTooltip->hidden && gui->humanTooltip->hidden) << "the card stayed";

  // The camera moved until the trooper in the open stands 8 pixels from the
  // bottom right corner.
  Camera& camera = g_GameClient->mainCamera;
  BringTo(open, float(driver.width - 8), 8.0f);
  if (HasFatalFailure()) return;
  int x = 0, y = 0;
  Window(open->GetPosition(), &x, &y);
  ASSERT_GE(x, driver.width - 14) << "camera at " << camera.position.x << "," << camera.position.y << ","
                                  << camera.position.z;
  ASSERT_GE(y, driver.height - 14) << "camera at " << camera.position.x << "," << camera.position.y << ","
                                   << camera.position.z;
  ASSERT_TRUE(RightClick(open));
  const sBox window = WindowBox();
  for (int frame = 0; frame < 3; ++frame) {
    // Every shown item of the ring, by its box in GUI units.
    const std::vector<const GUI::Item*> parts = ShownParts(gui->waypointMenu);
    std::string outside;
    for (const GUI::Item* c : parts)
      if (!Inside(BoxOf(c), window)) outside += std::string(" ") + c->name.text;
    EXPECT_GE(parts.size(), 8u);
    EXPECT_EQ(outside, "") << "off the window in frame " << frame;
    driver.Frame();
  }
  EXPECT_FALSE(gui->waypointMenu->hidden);
}

// A path drawn past the hostage, a body's width off his frame as it goes
// round him, gains no action on him (every path drawn past a hostage or a
// bystander got one, for the box grown for an arrest). In the ring at its
// end, the grey circle pointed at straight from another icon whose tooltip
// stands says what it deletes within two frames (the other icon's text
// stood about a second).
TEST_F(RingPlayer, APathPastTheHostageGainsNoActionAndItsRingsGreyCircleSpeaksAtOnce) {
  open = PersonAt(kInTheOpen);
  hostage = PersonAt(kHostage);
  ASSERT_TRUE(open && hostage);
  // His frame as the ground shows it: its largest reach from his middle.
  const Vector3 lo = hostage->localBoundsMin * hostage->GetScale(), hi = hostage->localBoundsMax * hostage->GetScale();
  const float reach = std::max({std::fabs(lo.x), std::fabs(hi.x), std::fabs(lo.z), std::fabs(hi.z)});
  ASSERT_GT(reach, 0.05f);
  const Vector3 at = hostage->GetPosition();
  const float lineZ = at.z + reach + 0.15f;

  // A left drag from the man along the hostage's far side and on past him.
  const auto pointAt = [&](const Vector3& p) {
    int x = 0, y = 0;
    Window(p, &x, &y);
    driver.MoveTo(x, y);
  };
  pointAt(open->GetPosition());
  driver.Frames(2);
  driver.Button(SDL_BUTTON_LEFT, true);
  driver.Frame();
  const Vector3 from(open->GetPosition().x, 0.0f, open->GetPosition().z);
  const Vector3 bend(at.x - 1.5f, 0.0f, lineZ), end(at.x + 1.5f, 0.0f, lineZ);
  for (const auto& [a, b] : {std::pair{from, bend}, std::pair{bend, end}})
    for (int i = 1; i <= 12; ++i) {
      pointAt(a + (b - a) * (float(i) / 12.0f));
      driver.Frame();
    }
  driver.Button(SDL_BUTTON_LEFT, false);
  driver.Frames(10);
  const PlannedPath& path = open->mainPath;
  ASSERT_GE(path.Count(), 2) << "no path drawn";
  // It went past him within a body's width of his frame.
  float nearest = 1e9f;
  for (int32_t i = 0; i < path.Count(); ++i)
    if (std::fabs(path.Point(i).x - at.x) < reach) nearest = std::min(nearest, std::fabs(path.Point(i).z - at.z));
  ASSERT_GT(nearest, reach - 0.02f) << "the path ran through him";
  ASSERT_LT(nearest, reach + 0.3f) << "the path kept a body's width off him";
  for (const ActionWP_Client* wp = LinkedList<ActionWP_Client>::ClassList().FirstOwner(); wp;
       wp = wp->listNode.NextOwner())
    EXPECT_FALSE(!wp->IsPreview() && wp->GetHuman() == open && wp->action.targetId == hostage->GetId())
        << "the path gained action " << wp->action.type << " on the hostage";

  // The ring at the path's end: another icon's tooltip, then the grey circle.
  const Vector3 last = path.Point(path.Count() - 1);
  int x = 0, y = 0;
  Window(last, &x, &y);
  driver.RightClickAt(x, y);
  GUI::Item* menu = g_GameGUI->waypointMenu;
  ASSERT_FALSE(menu->hidden) << "no ring at the path's end";
  GUI::Item* circle = menu->FindChild("#menu_static_buttons")->FindChild("delete_path");
  ASSERT_TRUE(circle && !circle->hidden) << "no grey circle in the ring";
  GUI::Item* other = nullptr;
  for (GUI::Item* b = menu->FindChild("#menu_parent")->FirstChild(); b && !other; b = b->NextSibling())
    if (!b->hidden && b->acceptInput && b->GetTooltip() && b->GetTooltip()[0]) other = b;
  ASSERT_NE(other, nullptr);
  WindowOfGUI(other->position[0], other->position[1], &x, &y);
  driver.MoveTo(x, y);
  driver.Frames(g_GUIManager->tooltipTime / 16 + 3);
  ASSERT_EQ(g_GUIManager->GetTooltipItem(), other) << "the other icon's tooltip never came";
  WindowOfGUI(circle->position[0], circle->position[1], &x, &y);
  driver.MoveTo(x, y);
  bool said = false;
  for (int frame = 0; frame < 2 && !said; ++frame) {
    driver.Frame();
    said = g_GUIManager->GetTooltipItem() == circle && driver.TooltipBoxDrawn();
  }
  EXPECT_TRUE(said) << "the grey circle said nothing in two frames; the tooltip was "
                    << (g_GUIManager->GetTooltipItem() && g_GUIManager->GetTooltipItem()->GetTooltip()
                            ? g_GUIManager->GetTooltipItem()->GetTooltip()
                            : "(none)");
  EXPECT_STREQ(circle->GetTooltip(), "Delete the path from here");
}

// ---------------------------------------------------------------- the cards over the count

namespace {
constexpr sSpot kInsurgent = {1.0f, 2.0f}, kExecutioner = {2.5f, 2.0f};

// The map of a trooper, an insurgent and, beside him, an executioner whose
// count runs over his head, in a window of 640 x 480 (the count's figures
// are a few pixels high in a smaller one).
class CardPlayer : public RingPlayer {
 protected:
  CardPlayer() { windowW = 640, windowH = 480; }
  const char* Fixture() const override { return "gui_cards.xml"; }
};

// The hover cards' opaque ground (data/textures/gui_ingame/hud/tooltip_bg.tga).
constexpr uint32_t kCardGround = 0x141A20;

// The GUI points of a box inside the card, clear of its rim and of every
// picture and word on it, whose window pixel is not the card's ground;
// `looked` counts the points looked at.
int ReadThroughCard(const guitest::GameDriver& driver, const GUI::Item* card, const sBox& box, int* looked) {
  constexpr float kRim = 12.0f, kMargin = 3.0f;  // the ground's lit rim and the filtering around a part
  const sBox c = BoxOf(card);
  const sBox in = {std::max(box.l, c.l + kRim), std::max(box.b, c.b + kRim), std::min(box.r, c.r - kRim),
                   std::min(box.t, c.t - kRim)};
  std::vector<sBox> parts;
  for (const GUI::Item* part : ShownBelow(card)) {
    if (part->sizeX > 0 && part->sizeY > 0) parts.push_back(BoxOf(part));
    if (const auto* text = dynamic_cast<const GUI::StaticText*>(part))
      for (const GUI::sTextLine& line : text->lines) parts.push_back(BoxOf(line));
  }
  int through = 0;
  *looked = 0;
  for (float gx = in.l; gx < in.r; gx += 1.0f)
    for (float gy = in.b; gy < in.t; gy += 1.0f) {
      const sBox point = {gx - kMargin, gy - kMargin, gx + kMargin, gy + kMargin};
      if (std::any_of(parts.begin(), parts.end(), [&](const sBox& p) { return !Apart(point, p); })) continue;
      int x = 0, y = 0;
      driver.GUIPoint(gx, gy, &x, &y);
      ++*looked;
      through += !guitest::Near(driver.Pixel(x, y), kCardGround, 6);
    }
  return through;
}

// The index of an item among the root's children, which are drawn in order.
int DrawnAt(const GUI::Item* item) {
  while (item && item->parent && item->parent != g_GUIManager->root) item = item->parent;
  int i = 0;
  for (const GUI::Item* c = g_GUIManager->root->FirstChild(); c; c = c->NextSibling(), ++i)
    if (c == item) return i;
  return -1;
}
}  // namespace

// Pointed at, the insurgent's card names the frag grenade in his pouch beside
// its icon, inside the card, clear of every other picture on it. The card
// lies over the executioner's count beside him: the count is a label of the
// world, drawn under the GUI's cards and rings (it stood over them), and
// nothing of it reads through the card (its red figures showed through as
// if the card's own).
TEST_F(CardPlayer, AnEnemysCardNamesHisGearBesideItsIconsAndLiesOverTheCount) {
  Human_Client* insurgent = PersonAt(kInsurgent);
  Human_Client* executioner = PersonAt(kExecutioner);
  ASSERT_TRUE(insurgent && executioner && insurgent != executioner) << driver.Log();
  Equip(insurgent, 8, "Frag Grenade");
  ASSERT_TRUE(insurgent->inventory[8].equipment) << "no grenade came";
  GameGUI* gui = g_GameGUI;
  const GUI::Item* count = gui->countdownTooltip->NextSibling();
  ASSERT_TRUE(count && !count->hidden) << "no count over the executioner";
  const auto* timer = dynamic_cast<const GUI::StaticText*>(count->FindChild("#Timer"));
  ASSERT_TRUE(timer && !timer->lines.IsEmpty());
  constexpr uint32_t kCountRed = 0xE04030;
  driver.Frame();
  const int redAlone = driver.TextPixels(timer, kCountRed, 40, 1.0f);
  EXPECT_GT(redAlone, 10) << "the count's figures are not drawn";

  int x = 0, y = 0;
  Window(insurgent->GetPosition() + Vector3(0.0f, 1.0f, 0.0f), &x, &y);
  driver.MoveTo(x, y);
  driver.Frames(g_GUIManager->tooltipTime / 16 + 3);
  GUI::Item* card = gui->enemyTooltip;
  ASSERT_FALSE(card->hidden) << "no card for the insurgent";
  EXPECT_EQ(Text(card, "#Name"), "Insurgent");
  const sBox cardBox = BoxOf(card);
  GUI::Item* row = card->FindChild("#InvWithWeap");
  if (!row || row->hidden) row = card->FindChild("#InvWithoutWeap");
  ASSERT_TRUE(row && !row->hidden);
  GUI::Item* pouch = row->FindChild("UtilityPouch1");
  GUI::Item* icon = pouch ? pouch->FindChild("Frag Grenade") : nullptr;
  ASSERT_TRUE(icon && !icon->hidden);
  const auto* name = dynamic_cast<const GUI::StaticText*>(icon->FindChild("#Quantity"));
  ASSERT_TRUE(name && !name->hidden && !name->lines.IsEmpty());
  EXPECT_EQ(std::string(name->GetText()), "Frag grenade");
  // Every text of the card inside it; the grenade's name clear of every picture.
  for (const GUI::Item* part : ShownParts(card)) {
    if (const auto* text = dynamic_cast<const GUI::StaticText*>(part)) {
      for (const GUI::sTextLine& line : text->lines)
        EXPECT_TRUE(Inside(BoxOf(line), cardBox))
            << line.text << " at " << BoxOf(line) << " past the card " << cardBox;
    } else {
      for (const GUI::sTextLine& line : name->lines)
        EXPECT_TRUE(Apart(BoxOf(line), BoxOf(part)))
            << line.text << " at " << BoxOf(line) << " over " << part->name.GetText() << " " << BoxOf(part);
    }
  }
  EXPECT_GT(driver.TextPixels(name, 0xF2EBD9, 40, 1.0f), 10) << "the name is not drawn";

  // The card over the count: the count's red figures are covered.
  ASSERT_FALSE(Apart(BoxOf(count), cardBox))
      << "the count " << BoxOf(count) << " is not under the card " << cardBox;
  EXPECT_LT(driver.TextPixels(timer, kCountRed, 40, 1.0f), redAlone / 4);
  int looked = 0;
  for (const GUI::sTextLine& line : timer->lines)
    EXPECT_EQ(ReadThroughCard(driver, card, BoxOf(line), &looked), 0) << "the count reads through the card";
  EXPECT_GT(looked, 20) << "the card leaves no ground over the count to look at";
  // The counts are drawn before every card and ring of the GUI.
  const int at = DrawnAt(count);
  for (const GUI::Item* over : {gui->troopsTooltip, gui->enemyTooltip, gui->humanTooltip, gui->labelTooltip,
                                gui->waypointMenu, gui->hud})
    EXPECT_LT(at, DrawnAt(over)) << over->name.GetText();
}

// Pointed at, a hostage and a civilian each show a card with their portrait
// and their name inside it (they stood above its top edge over an empty
// card). An insurgent standing by the window's bottom edge, pointed at,
// shows his card whole inside the window.
TEST_F(CardPlayer, AHostagesAndACiviliansCardsHoldTheirNamesAndACardByTheWindowsEdgeStaysInIt) {
  GameGUI* gui = g_GameGUI;
  const auto pointAt = [&](const Human_Client* h) {
    int x = 0, y = 0;
    Window(h->GetPosition() + Vector3(0.0f, 1.0f, 0.0f), &x, &y);
    driver.MoveTo(x, y);
    driver.Frames(g_GUIManager->tooltipTime / 16 + 3);
  };
  // Every picture and every line of the card inside its box, and the name drawn.
  const auto expectHeld = [&](const GUI::Item* card, const char* who) {
    const sBox cardBox = BoxOf(card);
    int pictures = 0;
    for (const GUI::Item* part : ShownParts(card)) {
      if (const auto* text = dynamic_cast<const GUI::StaticText*>(part)) {
        for (const GUI::sTextLine& line : text->lines)
          EXPECT_TRUE(Inside(BoxOf(line), cardBox))
              << who << ": " << line.text << " at " << BoxOf(line) << " past the card " << cardBox;
      } else {
        ++pictures;
        EXPECT_TRUE(Inside(BoxOf(part), cardBox))
            << who << ": " << part->name.GetText() << " at " << BoxOf(part) << " past the card " << cardBox;
      }
    }
    EXPECT_GE(pictures, 1) << who << ": no portrait";
    const auto* name = dynamic_cast<const GUI::StaticText*>(card->FindChild("#Name"));
    ASSERT_TRUE(name && !name->hidden && !name->lines.IsEmpty()) << who;
    for (const GUI::sTextLine& line : name->lines)
      EXPECT_TRUE(Inside(BoxOf(line), cardBox))
          << who << ": the name " << line.text << " at " << BoxOf(line) << " past the card " << cardBox;
    EXPECT_GT(driver.TextPixels(name, 0xF2EBD9, 40, 1.0f), 10) << who << ": the name is not drawn";
  };

  const struct {
    sSpot at;
    const char* name;
  } people[] = {{{4.5f, 2.0f}, "Hostage"}, {{-1.0f, 6.0f}, "Civilian"}};
  for (const auto& person : people) {
    Human_Client* h = PersonAt(person.at);
    ASSERT_NE(h, nullptr) << person.name << "\n" << driver.Log();
    pointAt(h);
    ASSERT_FALSE(gui->humanTooltip->hidden) << "no card for the " << person.name;
    EXPECT_EQ(Text(gui->humanTooltip, "#Name"), h->identity.name.name);
    expectHeld(gui->humanTooltip, person.name);
    if (HasFatalFailure()) return;
  }

  // The camera moved until the insurgent stands 10 pixels above the window's bottom edge.
  Human_Client* insurgent = PersonAt(kInsurgent);
  ASSERT_NE(insurgent, nullptr);
  BringTo(insurgent, float(driver.width / 2), 10.0f);
  if (HasFatalFailure()) return;
  int x = 0, y = 0;
  Window(insurgent->GetPosition(), &x, &y);
  ASSERT_GE(y, driver.height - 16);
  pointAt(insurgent);
  GUI::Item* card = gui->enemyTooltip;
  ASSERT_FALSE(card->hidden) << "no card for the insurgent by the edge";
  const sBox window = WindowBox();
  EXPECT_TRUE(Inside(BoxOf(card), window)) << "the card " << BoxOf(card) << " runs off the window " << window;
  for (const GUI::Item* part : ShownParts(card))
    EXPECT_TRUE(Inside(BoxOf(part), window))
        << part->name.GetText() << " at " << BoxOf(part) << " off the window";
}

// A kick does not break a lock: a man told to kick a locked door (his ring's
// other door action there) stands at it as one told to open it does, after
// ten seconds of play still by the shut, locked door, the gold line drawn
// with his name and why he waits.
TEST_F(RingPlayer, AManToldToKickALockedDoorWaitsThereAndTheLineSaysWhy) {
  atLocked = PersonAt(kAtLockedDoor);
  ASSERT_NE(atLocked, nullptr);
  ASSERT_TRUE(RightClick(atLocked));
  ASSERT_TRUE(ChooseInRing(ACTIONWP_DAVE_KICK)) << "the ring at the locked door offers no kick";
  const Dave_Client* door = NearestDoor(atLocked);
  ASSERT_TRUE(door && door->IsLocked());
  PressSpace();
  driver.frameUs = 100000;
  driver.readBack = false;
  driver.Frames(100);
  driver.readBack = true;
  driver.frameUs = guitest::GameDriver::kFrameUs;
  driver.Frame();
  EXPECT_TRUE(door->IsLocked());
  EXPECT_FALSE(door->IsOpen());
  EXPECT_LT(std::hypot(atLocked->GetPosition().x - door->GetPosition().x,
                       atLocked->GetPosition().z - door->GetPosition().z),
            1.5f)
      << "he left the door";
  const auto* line = static_cast<const GUI::StaticText*>(driver.Find("HUD_PathHint"));
  ASSERT_TRUE(line && !line->hidden) << "no line says why he waits";
  const std::string text = line->GetText();
  EXPECT_NE(text.find(std::string(atLocked->identity.name.name) + ": the door is locked, he cannot open it"),
            std::string::npos)
      << text;
  EXPECT_GT(driver.TextPixels(line, 0xE8C878, 40), 20) << "the line is not drawn";
}

// A man told to open the locked door waits there (his door icon at his
// feet, the game paused). Other men's paths let go on that icon, or on the
// ground round it: where the ring at the end offers what undoes the lock
// the gold line says nothing of it; where it cannot, the line says why,
// with the man's name: nothing he carries undoes the lock, his end stops
// beyond the door's reach (let go behind the first man), or his plan acts on
// that door already (his keyhole a step back on his path).
TEST_F(RingPlayer, APathLetGoOnTheIconOfAManToWaitAtALockedDoorGetsItsLockWorkOrTheLineSaysWhyNot) {
  MeetTheMen();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(RightClick(atLocked));
  ASSERT_TRUE(ChooseInRing(ACTIONWP_DAVE_OPEN)) << "the ring at the locked door offers no opening";
  ASSERT_TRUE(NearestDoor(atLocked)->IsLocked());
  const auto* line = static_cast<const GUI::StaticText*>(driver.Find("HUD_PathHint"));
  ASSERT_NE(line, nullptr);
  const auto says = [&](const Human_Client* man) -> std::string {
    const std::string who = std::string(man->identity.name.name) + ": ";
    const std::string text = line->hidden ? "" : line->GetText();
    return text.compare(0, who.size(), who) == 0 ? text.substr(who.size()) : "";
  };
  const Vector3 icon(kAtLockedDoor.x, 0.0f, kAtLockedDoor.z);
  const struct {
    const char* what;
    Human_Client* man;
    bool fromHisEnd;  // drawn on from his path's end, else from him
    std::vector<sSpot> through;
    const char* line;  // what the line says of him, "" nothing
  } cases[] = {
      {"a lock pick, let go on the icon", atWood, false, {{-2.0f, 1.3f}, {-4.0f, 0.65f}}, ""},
      {"his keyhole there, drawn on beside it",
       atWood,
       true,
       {{-3.7f, 0.65f}},
       "his plan already acts on this door"},
      {"nothing for a lock",
       open,
       false,
       {{-2.0f, 1.5f}, {-4.1f, 0.7f}},
       "he carries no lock pick, crowbar, ram or charge"},
      {"a charge, let go behind him",
       beside,
       false,
       {{-2.0f, 1.8f}, {-4.0f, 1.15f}},
       "his path ends beyond the door's reach"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.fromHisEnd)
      DrawPathFrom(PathEnd(c.man), c.through);
    else
      DrawPath(c.man, c.through);
    const Vector3 end = PathEnd(c.man);
    ASSERT_LT(std::hypot(end.x - icon.x, end.z - icon.z), 0.6f) << "his end lies off the icon";
    EXPECT_EQ(says(c.man).find(c.line), 0u) << line->GetText();
    if (!c.line[0]) {
      EXPECT_EQ(says(c.man), "");
      // His ring at the end: the keyhole, chosen.
      int x = 0, y = 0;
      Window(end, &x, &y);
      driver.RightClickAt(x, y);
      ASSERT_TRUE(ChooseInRing(ACTIONWP_PICK_LOCK)) << "no keyhole in his ring";
    }
  }
}
