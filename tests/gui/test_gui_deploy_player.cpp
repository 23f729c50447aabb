// The whole game as a player goes through it, driven only by input through
// SDL events in a small window: the main menu, Play, the sample mission, the
// deploy screen (a trooper dragged onto a spot, his secondary weapon changed
// and a lockpick set given to the support man in the customisation screen),
// the confirmation, a path drawn to the front door, OPEN and go-code A from
// the ring menu, then stretch by stretch in pauses through the house to the
// hostage, the mission won, the end screen and back to the mission select
// with the stars earned. The troopers who played are the roster's: the hover
// panel names them, and roster.xml holds what the mission earned them.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "client/entities/actionwp_client.h"
#include "client/gui/gui_events.h"
#include "client/entities/deployslot_client.h"
#include "client/entities/human_client.h"
#include "client/game_client.h"
#include "client/gui/gui_controls.h"
#include "client/gui/gui_widgets.h"
#include "client/gui/guimanager.h"
#include "client/gui/screens/gamegui.h"
#include "client/render/renderinstance.h"
#include "client/render/texturemanagerimpl.h"
#include "client/roster.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "common/gameplay/loadout.h"
#include "common/missionstats.h"
#include "common/ranksandxp.h"
#include "core/globals.h"
#include "core/os.h"
#include "core/random.h"
#include "common/map/map.h"
#include "core/networkprotocol/bitpacker.h"
#include "gui/gui_driver.h"
#include "harness/bm2_test.h"
#include "server/entities/dave_server.h"
#include "server/entities/deployslot_server.h"
#include "server/game_server/game_server.h"
#include "server/equipment_server/equipment_server.h"
#include "server/human_server/human_server.h"

namespace {
constexpr const char* kCard = "data/maps/sample_house.xml";
constexpr uint32_t kFrontDoor = 3;
constexpr uint32_t kSpot = 14, kSupportSpot = 15;
constexpr uint32_t kInnerDoor = 4, kLockedDoor = 5, kHostage = 13;
constexpr int32_t kLockpickSlot = 11;

using Slot = GameGUI::sDeploySlot;

class WholeGame : public testing::Test {
 protected:
  void SetUp() override {
    if (!bm2test::HaveDisplay()) GTEST_SKIP() << "no display";
    boxes = 0;
    OS_SetErrorBoxHook(
        [](const char*, const char*, void*) {
          ++boxes;
          return int(OS_ERRORBOX_IGNORE);
        },
        nullptr);
    Random_Seed(2);
    // A long run that looks at no edge or lighting: no multisampling, cheap
    // shading, and the 4:3 layout of the game's smallest window in a tenth
    // of its pixels (still some 10 cm of ground a pixel for the paths drawn).
    driver.antialiasing = 0;
    driver.lowCostShading = true;
    ASSERT_TRUE(driver.Start(320, 240)) << driver.Log();
  }
  void TearDown() override {
    driver.Stop();
    OS_SetErrorBoxHook(nullptr, nullptr);
  }
  // Window pixel of a GUI point.
  void Window(float gx, float gy, int* x, int* y) const {
    float wx = 0, wy = 0;
    g_GUIManager->GUIToWindow(gx, gy, &wx, &wy);
    *x = int(wx);
    *y = driver.height - 1 - int(wy);
  }
  void PointOf(const GUI::Item* item, int* x, int* y) const { Window(item->position[0], item->position[1], x, y); }
  void ClickItem(const GUI::Item* item) {
    int x = 0, y = 0;
    PointOf(item, &x, &y);
    driver.ClickAt(x, y);
  }
  // The window pixel of a world point; false when it is off the window.
  bool WorldPoint(const Vector3& p, int* x, int* y) const {
    float gx = 0, gy = 0;
    if (!g_GameGUI->WorldToGUI(p, gx, gy)) return false;
    Window(gx, gy, x, y);
    return *x >= 0 && *y >= 0 && *x < driver.width && *y < driver.height;
  }
  // A left drag between two window points, a few moves in between.
  void Drag(int x0, int y0, int x1, int y1, int steps = 4) {
    driver.MoveTo(x0, y0);
    driver.Frame();
    driver.Button(SDL_BUTTON_LEFT, true);
    driver.Frame();
    for (int i = 1; i <= steps; ++i) {
      driver.MoveTo(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
      driver.Frame();
    }
    driver.Frame();
    driver.Button(SDL_BUTTON_LEFT, false);
    driver.Frame();
  }
  Slot* MapSlot(uint32_t spot) const {
    for (Slot* s : g_GameGUI->deploySlots)
      if (s->isMapSlot && uint32_t(s->ref) == spot) return s;
    return nullptr;
  }
  // The equipment name in an inventory slot of the server spot's loadout.
  std::string ServerItem(uint32_t spot, int32_t slot) const {
    auto* s = dynamic_cast<DeploySlot_Server*>(g_GameServer->GetEntity(spot));
    if (!s || s->loadoutSize <= 0) return "";
    BitPacker in;
    in.Init(s->loadout, s->loadoutSize);
    in.ReadBits(32);
    in.ReadBits(32);
    sTrooperLoadout loadout;
    if (!Gameplay_ReadLoadout(&in, loadout)) return "?";
    return loadout.equipment[slot].name;
  }
  // In the customisation screen: the inventory slot's button, then the list
  // entry of the named item (an empty name: the empty entry).
  void Equip(const char* slotName, const char* pick) {
    ClickItem(g_GameGUI->customizationScreen->FindChild(slotName));
    driver.Frames(2);
    ASSERT_FALSE(g_GameGUI->customizationScreen->FindChild("#equipment_list_panel")->hidden);
    GUI::Item* entry = nullptr;
    for (GUI::Item* c = g_GameGUI->customizationScreen->FindChild("#equipment_list_parent")->FirstChild(); c;
         c = c->NextSibling()) {
      const Equipment_Template* e = GameGUI::GetListItemEquipment(c);
      if (std::string(e ? e->GetName() : "") == pick) entry = c;
    }
    ASSERT_NE(entry, nullptr) << pick;
    ClickItem(entry->FindChild("#equipment_item_button"));
    driver.Frames(2);
  }

  // The cursor onto a world point for two frames; false when it is off the window.
  bool HoverWorld(const Vector3& p) {
    int x = 0, y = 0;
    if (!WorldPoint(p, &x, &y)) return false;
    driver.MoveTo(x, y);
    driver.Frames(2);
    return true;
  }
  // A left drag that starts on a world point and passes the others in steps
  // of at most 0.4 m, as a player draws a path through doorways.
  bool DrawThrough(const Vector3& from, const std::vector<Vector3>& through) {
    if (!HoverWorld(from)) return false;
    driver.Button(SDL_BUTTON_LEFT, true);
    driver.Frame();
    int x = 0, y = 0;
    Vector3 at = from;
    for (const Vector3& p : through) {
      const int steps = std::max(1, int(std::ceil((p - at).Length() / 0.4f)));
      for (int i = 1; i <= steps; ++i) {
        if (!WorldPoint(at + (p - at) * (float(i) / float(steps)), &x, &y)) return false;
        driver.MoveTo(x, y);
        driver.Frame();
      }
      at = p;
    }
    driver.Frame();
    driver.Button(SDL_BUTTON_LEFT, false);
    driver.Frames(6);
    return true;
  }
  // The ring menu opened by a right click on a world point; false when it stays shut.
  bool OpenRing(const Vector3& at) {
    if (!HoverWorld(at)) return false;
    driver.Button(SDL_BUTTON_RIGHT, true);
    driver.Frame();
    driver.Button(SDL_BUTTON_RIGHT, false);
    driver.Frames(2);
    return !g_GameGUI->waypointMenu->hidden;
  }
  // The ring's button for an action type; null when it offers none.
  static GUI::Item* RingButton(int32_t type) { return guitest::RingActionButton(type); }
  // The trooper's waypoint on the target; null when none.
  static ActionWP_Client* WaypointOn(uint32_t trooperId, uint32_t target) {
    for (LinkedList<ActionWP_Client>* n = LinkedList<ActionWP_Client>::ClassList().first; n; n = n->next)
      if (n->owner->action.targetId == target && n->owner->action.ownerId == trooperId) return n->owner;
    return nullptr;
  }
  // Frames in 100 ms steps until the condition holds or the mission is over
  // (at most the given game time); true when the condition held.
  template <typename F>
  bool PlayUntil(F done, int maxMs) {
    driver.frameUs = 100000;
    driver.readBack = false;
    bool held = done();
    for (int i = 0; i < maxMs / 100 && !held && g_GameClient->runState != RUNSTATE_OVER; ++i) {
      driver.Frame();
      held = done();
    }
    driver.frameUs = guitest::GameDriver::kFrameUs;
    driver.readBack = true;
    return held;
  }
  static bool Paused() { return (g_GameServer->gameFlags & (0xFu * GAMEFLAG_PAUSE)) != 0; }
  // The play/pause button pressed until the world runs or stands as asked.
  bool SetPaused(bool paused) {
    if (Paused() == paused) return true;
    if (!driver.Click("HUD_PlayPause")) return false;
    for (int i = 0; i < 30 && Paused() != paused; ++i) driver.Frame();
    driver.Frames(2);
    return Paused() == paused;
  }

  guitest::GameDriver driver;
  static int boxes;
};
int WholeGame::boxes = 0;

bool Lit(uint32_t rgb) { return ((rgb >> 16) & 0xFF) + ((rgb >> 8) & 0xFF) + (rgb & 0xFF) > 60; }

std::string TextOf(GUI::Item* parent, const char* name) {
  GUI::Item* item = parent ? parent->FindChild(name) : nullptr;
  return item && item->GetType() == GUI::TYPE_STATIC_TEXT ? static_cast<GUI::StaticText*>(item)->GetText()
                                                          : "";
}
std::string TextureOf(GUI::Item* item) {
  const auto* image = dynamic_cast<GUI::StaticImage*>(item);
  return image && image->sprite && image->sprite->texture
             ? g_TextureManager.GetTexture(image->sprite->texture).name
             : "";
}
// A roster trooper who deploys: his place in the first squad, who he is, and
// his counters before the mission.
struct Played {
  int32_t index;
  std::string name, portrait;
  sTrooperStats before;
};
}  // namespace

TEST_F(WholeGame, FromTheMainMenuThroughDeployPlanAndGoToTheEndScreenAndBack) {
  GameClient* client = g_GameClient;
  // The main menu.
  ASSERT_TRUE(driver.ToMenus());
  ASSERT_TRUE(g_GameGUI->IsItemShown("Menu_Main"));
  EXPECT_TRUE(Lit(driver.ItemPixel("Menu_Main_Play"))) << std::hex << driver.ItemPixel("Menu_Main_Play");
  ASSERT_TRUE(driver.Click("Menu_Main_Play"));
  driver.Frames(2);
  ASSERT_TRUE(g_GameGUI->IsItemShown("Menu_MissionSelect"));
  ASSERT_TRUE(driver.Click(kCard, 70.0f, -100.0f));
  // Waits that look at no pixel read none back.
  driver.readBack = false;
  for (int i = 0; i < 400 && client->GetState() != GAMECLIENT_STATE_IN_MAP; ++i) driver.Frame();
  ASSERT_EQ(client->GetState(), GAMECLIENT_STATE_IN_MAP) << driver.Log();
  const uint32_t own = 1u << client->connection.ownPlayerIndex;
  for (int i = 0; i < 200 && !(client->IsPlayerDeploying(own) && g_GameGUI->IsItemShown("Deploy_Screen")); ++i)
    driver.Frame();
  driver.readBack = true;
  ASSERT_TRUE(g_GameGUI->IsItemShown("Deploy_Screen"));
  driver.Frames(3);

  // The deploy screen: the map's two troopers are on the first two spots.
  EXPECT_EQ(g_GameGUI->CountDeployedTroopers(), 2);
  Slot* spot = MapSlot(kSpot);
  ASSERT_NE(spot, nullptr);
  ASSERT_NE(spot->partner, nullptr);
  // A Marksman of another face dragged onto it swaps him in; his portrait shows there.
  Slot* marksman = nullptr;
  for (Slot* s : g_GameGUI->deploySlots)
    if (!s->isMapSlot && !s->partner && s->trooper->className.hash == Utils::HashName("Marksman") &&
        std::string(s->trooper->portrait) != spot->partner->trooper->portrait) {
      marksman = s;
      break;
    }
  ASSERT_NE(marksman, nullptr);
  int mx = 0, my = 0, sx = 0, sy = 0;
  PointOf(marksman->item->FindChild("#deploy_slot_button"), &mx, &my);
  PointOf(spot->item->FindChild("#deploy_slot_button"), &sx, &sy);
  const uint32_t before = driver.Pixel(sx, sy);
  Drag(mx, my, sx, sy);
  driver.Frames(2);
  ASSERT_EQ(spot->partner, marksman) << driver.Log();
  const auto* spotEntity = dynamic_cast<DeploySlot_Client*>(client->GetEntity(kSpot));
  ASSERT_NE(spotEntity->trooper, nullptr);
  EXPECT_STREQ(spotEntity->trooper->name.name, marksman->trooper->name.name);
  EXPECT_NE(driver.Pixel(sx, sy), before) << std::hex << before;

  // Customisation: his secondary emptied, then the pistol equipped, then closed.
  ASSERT_TRUE(driver.Click("HUD_Deploy_Customize"));
  driver.Frames(2);
  ASSERT_TRUE(g_GameGUI->IsItemShown("Customization_Screen"));
  ClickItem(marksman->item->FindChild("#deploy_slot_button"));
  driver.Frames(2);
  ASSERT_EQ(g_GameGUI->customizedTrooper, marksman->trooper);
  for (const char* pick : {"", "Pistol"}) {
    Equip("SecondaryWeapon", pick);
    EXPECT_EQ(std::string(marksman->trooper->equipment[4].name), pick);
  }
  // The support man on the next spot takes a lockpick set for the metal door.
  Slot* support = MapSlot(kSupportSpot);
  ASSERT_TRUE(support && support->partner);
  ClickItem(support->partner->item->FindChild("#deploy_slot_button"));
  driver.Frames(2);
  ASSERT_EQ(g_GameGUI->customizedTrooper, support->partner->trooper);
  Equip("SupportGear2", "Lockpick Set");
  EXPECT_EQ(std::string(support->partner->trooper->equipment[kLockpickSlot].name), "Lockpick Set");
  ASSERT_TRUE(driver.Click("#customize_close"));
  driver.Frames(10);
  EXPECT_FALSE(g_GameGUI->IsItemShown("Customization_Screen"));
  EXPECT_EQ(ServerItem(kSpot, 4), "Pistol");
  EXPECT_EQ(ServerItem(kSupportSpot, kLockpickSlot), "Lockpick Set");

  // The two roster troopers who go in, as the roster knows them now.
  std::vector<Played> played;
  const sSquad* squad = Roster::Squads()[0];
  for (const sTrooper* t : {marksman->trooper, support->partner->trooper}) {
    played.push_back({int32_t(t - squad->troopers), t->name.name, t->portrait, t->stats});
    ASSERT_TRUE(played.back().index >= 0 && played.back().index < squad->trooperCount);
  }

  // Confirmed: the server spawns him with the pistol.
  ASSERT_TRUE(driver.Click("HUD_Deploy_Confirm"));
  for (int i = 0; i < 100 && client->IsPlayerDeploying(own); ++i) driver.Frame();
  ASSERT_FALSE(client->IsPlayerDeploying(own));
  driver.Frames(10);
  // The player's trooper on the server standing at a spot.
  const auto trooperAt = [&](float x, float z) {
    Human_Server* found = nullptr;
    for (LinkedList<Human_Server>* n = LinkedList<Human_Server>::ClassList().first; n; n = n->next) {
      const Vector3 at = n->owner->GetPosition();
      if (n->owner->controllerMask == own && std::fabs(at.x - x) < 0.3f && std::fabs(at.z - z) < 0.3f)
        found = n->owner;
    }
    return found;
  };
  Human_Server* serverTrooper = trooperAt(-5.5f, -8.0f);
  ASSERT_NE(serverTrooper, nullptr) << driver.Log();
  ASSERT_NE(serverTrooper->inventory.Get(4), nullptr);
  EXPECT_STREQ(serverTrooper->inventory.Get(4)->GetTemplate()->GetName(), "Pistol");

  // Planning: the support man leads. His path drawn to the front door stops
  // at it; the right click on its end opens the ring there, which offers a
  // kick and a quiet opening: he opens it, on go-code A.
  Human_Server* serverLead = trooperAt(-4.5f, -8.0f);
  ASSERT_NE(serverLead, nullptr);
  ASSERT_NE(serverLead->inventory.Get(kLockpickSlot), nullptr);
  const uint32_t leadId = serverLead->id;
  auto* lead = dynamic_cast<Human_Client*>(client->GetEntity(leadId));
  ASSERT_NE(lead, nullptr);
  for (int i = 0; i < 100 && lead->controllerMask != own; ++i) driver.Frame();
  // The cursor on him: his panel, after its delay, names the roster trooper and shows his face.
  ASSERT_TRUE(HoverWorld(lead->GetPosition() + Vector3(0.0f, 1.0f, 0.0f)));
  driver.Frames(g_GUIManager->tooltipTime / 16 + 2);
  GUI::Item* panel = g_GameGUI->troopsTooltip;
  ASSERT_FALSE(panel->hidden);
  EXPECT_EQ(TextOf(panel, "#Name"), played[1].name);
  EXPECT_EQ(TextureOf(panel->FindChild("#Portrait")), played[1].portrait);
  // The mission starts with the camera over the squad; the player turns the
  // wheel back over it until the whole map is in view, and plans over the
  // middle of the map.
  Camera& camera = client->mainCamera;
  driver.MoveTo(driver.width / 2, driver.height / 2);
  driver.readBack = false;
  for (int i = 0; i < 100 && camera.position.y < camera.moveMax.y - 0.5f; ++i) {
    if (i % 2 == 0) driver.Wheel(-3);
    driver.Frame();
  }
  driver.readBack = true;
  ASSERT_GE(camera.position.y, camera.moveMax.y - 0.5f);
  camera.position = camera.basePosition = Vector3(0.0f, camera.moveMax.y, 0.0f);
  driver.Frames(2);
  ASSERT_TRUE(DrawThrough(lead->GetPosition(), {Vector3(-4.0f, 0.0f, -6.0f), Vector3(-4.0f, 0.0f, -3.8f)}));
  ASSERT_GT(lead->mainPath.Count(), 1) << driver.Log();
  const Vector3 end = lead->mainPath.Point(lead->mainPath.Count() - 1);
  EXPECT_LT(std::fabs(end.z + 5.0f), 0.8f) << end.z;
  ASSERT_TRUE(OpenRing(end));
  ASSERT_NE(RingButton(ACTIONWP_DAVE_KICK), nullptr);
  ASSERT_NE(RingButton(ACTIONWP_DAVE_OPEN), nullptr);
  ClickItem(RingButton(ACTIONWP_DAVE_OPEN));
  driver.Frames(6);
  ActionWP_Client* wp = WaypointOn(leadId, kFrontDoor);
  ASSERT_NE(wp, nullptr);
  EXPECT_EQ(wp->action.type, ACTIONWP_DAVE_OPEN);
  ASSERT_TRUE(OpenRing(wp->GetPosition()));
  const char codeA[2] = {1, 0};
  ClickItem(g_GameGUI->waypointMenu->FindChild("#gocodes_parent")->FindChild(codeA));
  driver.Frames(6);
  g_GameGUI->CloseWaypointMenu();
  driver.Frames(2);
  GUI::Item* buttonA = g_GameGUI->hud->FindChild("HUD_GoCodeA");
  ASSERT_FALSE(buttonA->hidden);

  // Go: the world runs, A is pressed. Each next stretch is planned in a pause
  // once he has walked the last: across the west room to the partition's
  // door (opened), to the metal door (its lock picked, then opened), to the
  // hostage (secured) and back out to the rescue zone behind the deploy spots.
  ASSERT_TRUE(driver.Click("HUD_PlayPause"));
  driver.Frames(30);
  ClickItem(buttonA);
  struct Leg {
    const char* what;
    std::vector<Vector3> through;
    uint32_t target;
    int32_t action;
  };
  const Leg legs[] = {
      {"to the partition's door",
       {Vector3(-4.0f, 0.0f, -3.5f), Vector3(-2.0f, 0.0f, 0.0f), Vector3(-1.5f, 0.0f, 2.95f), Vector3(-0.3f, 0.0f, 2.95f)},
       kInnerDoor, ACTIONWP_DAVE_OPEN},
      {"to the metal door",
       {Vector3(1.2f, 0.0f, 2.95f), Vector3(3.55f, 0.0f, 1.5f), Vector3(3.55f, 0.0f, 0.3f)},
       kLockedDoor, ACTIONWP_PICK_LOCK},
      {"through the metal door", {Vector3(3.55f, 0.0f, -0.3f)}, kLockedDoor, ACTIONWP_DAVE_OPEN},
      {"to the hostage", {Vector3(3.55f, 0.0f, -1.5f), Vector3(5.6f, 0.0f, -2.2f)}, kHostage, ACTIONWP_SECURE_HOSTAGE},
      {"out to the rescue zone",
       {Vector3(3.55f, 0.0f, -1.5f), Vector3(3.55f, 0.0f, 1.2f), Vector3(1.2f, 0.0f, 2.95f), Vector3(-1.5f, 0.0f, 2.95f),
        Vector3(-4.0f, 0.0f, -3.5f), Vector3(-4.0f, 0.0f, -6.0f), Vector3(-4.0f, 0.0f, -10.0f)},
       0, 0},
  };
  const auto walked = [&] {
    if (serverLead->planWaypoints.Count() != 0 || lead->mainPath.Count() == 0) return false;
    const Vector3 last = lead->mainPath.Point(lead->mainPath.Count() - 1);
    return Vector3(serverLead->position.x - last.x, 0.0f, serverLead->position.z - last.z).Length() < 0.4f;
  };
  // A door planned open (or unlocked) must be so before the next stretch is
  // drawn through it, as a player waits for it: a path stops at a shut door.
  uint32_t waitDoor = kFrontDoor;
  int32_t waitAction = ACTIONWP_DAVE_OPEN;
  const auto doorDone = [&] {
    auto* door = dynamic_cast<Dave_Server*>(g_GameServer->GetEntity(waitDoor));
    if (!door) return true;
    return waitAction == ACTIONWP_PICK_LOCK ? !door->IsLocked() : door->state == Dave_Server::STATE_OPEN;
  };
  for (const Leg& leg : legs) {
    SCOPED_TRACE(leg.what);
    if (!PlayUntil([&] { return walked() && doorDone(); }, 60000)) break;  // over, or stuck: the outcome below tells
    ASSERT_TRUE(SetPaused(true));
    ASSERT_TRUE(DrawThrough(lead->GetPosition(), leg.through));
    const Vector3 legEnd = lead->mainPath.Point(lead->mainPath.Count() - 1);
    if (leg.action) {
      ASSERT_TRUE(OpenRing(legEnd));
      GUI::Item* button = RingButton(leg.action);
      ASSERT_NE(button, nullptr);
      ClickItem(button);
      driver.Frames(6);
      g_GameGUI->CloseWaypointMenu();
      driver.Frames(2);
      ActionWP_Client* planned = WaypointOn(leadId, leg.target);
      ASSERT_NE(planned, nullptr);
      EXPECT_EQ(planned->action.type, leg.action);
    }
    waitDoor = leg.target == kHostage ? 0 : leg.target;
    waitAction = leg.action;
    ASSERT_TRUE(SetPaused(false));
  }
  // The mission plays out to its end: at most ten minutes of game time.
  const bool over = PlayUntil([&] { return client->runState == RUNSTATE_OVER; }, 600000);
  ASSERT_TRUE(over) << "no outcome in 10 minutes of game time";
  // The end screen's delay began within the last long frame.
  const int32_t already = g_GameGUI->endscreenTimerMs;
  int shownAt = -1;
  driver.readBack = false;
  for (int i = 0; i < 400 && shownAt < 0; ++i) {
    driver.Frame();
    if (g_GameGUI->IsItemShown("Menu_Endscreen")) shownAt = i;
  }
  driver.readBack = true;
  ASSERT_GE(shownAt, 0);
  // 4.5 s after the outcome.
  EXPECT_NEAR(shownAt, (GameGUI::kEndscreenDelayMs - already) / 16, 2);
  driver.Frames(2);
  GUI::Item* screen = driver.Find("Menu_Endscreen");
  int stars = -1;
  for (int n = 1; n <= 3; ++n)
    if (!screen->FindChild(("#" + std::to_string(n) + "Star").c_str())->hidden) stars = n;
  const bool won = g_GameGUI->IsItemShown("Endscreen_Title_Won");
  EXPECT_TRUE(won);
  if (won)
    EXPECT_GE(stars, 1);
  else
    EXPECT_FALSE(screen->FindChild("#NoStar")->hidden);
  EXPECT_TRUE(Lit(driver.ItemPixel("Endscreen_Panel")));
  // A first result has no best time before it: neither the time nor its
  // label stands there. No countdown label is left over the screen.
  EXPECT_TRUE(screen->FindChild("#BestTime")->hidden);
  EXPECT_TRUE(screen->FindChild("Endscreen_BestTimeLabel")->hidden);
  EXPECT_TRUE(g_GameGUI->countdownTooltip->parent->hidden);
  // What the mission gave each of them, found by the names the result carries.
  std::vector<sTrooperStats> earned(played.size());
  std::vector<bool> entered(played.size(), false);
  int32_t xp = 0;
  for (const sMissionStats::sTrooperEntry& e : client->missionStats.troopers) {
    xp += e.stats.values[TROOPERSTAT_XP];
    for (size_t i = 0; i < played.size(); ++i)
      if (played[i].name == e.name && e.team == int32_t(own)) {
        earned[i] = e.stats;
        entered[i] = true;
      }
  }
  EXPECT_EQ(TextOf(screen, "#XP"), "+" + std::to_string(xp));

  // Back to the main menu; the mission select shows the result's stars.
  ASSERT_TRUE(driver.Click("Endscreen_Menu"));
  for (int i = 0; i < 200 && client->GetState() != GAMECLIENT_STATE_MENUS; ++i) driver.Frame();
  driver.Frames(3);
  ASSERT_EQ(client->GetState(), GAMECLIENT_STATE_MENUS);
  EXPECT_TRUE(g_GameGUI->IsItemShown("Menu_Main"));
  GUI::Item* card = driver.Find(kCard);
  ASSERT_NE(card, nullptr);
  int shownStars = 0;
  for (const char* star : {"#star0", "#star1", "#star2"}) shownStars += !card->FindChild(star)->hidden;
  EXPECT_EQ(shownStars, won ? stars : 0);

  // roster.xml holds, for each of them, his counters before plus the
  // mission's (experience, missions, kills and the rest), and a promotion
  // for each rank the experience lifted him.
  tinyxml2::XMLDocument doc;
  ASSERT_EQ(doc.LoadFile((std::string(g_UserFolder) + "/roster.xml").c_str()), tinyxml2::XML_SUCCESS);
  const tinyxml2::XMLElement* first = doc.RootElement()->FirstChildElement("Squad");
  ASSERT_NE(first, nullptr);
  for (size_t i = 0; i < played.size(); ++i) {
    SCOPED_TRACE(played[i].name);
    ASSERT_TRUE(entered[i]) << "no result entry carries his name";
    // His own element: the file keeps the squad's order.
    const tinyxml2::XMLElement* trooper = first->FirstChildElement("Trooper");
    for (int32_t k = 0; k < played[i].index && trooper; ++k) trooper = trooper->NextSiblingElement("Trooper");
    ASSERT_NE(trooper, nullptr);
    ASSERT_STREQ(trooper->FirstChildElement("Id")->Attribute("name"), played[i].name.c_str());
    const tinyxml2::XMLElement* statistics = trooper->FirstChildElement("Statistics");
    ASSERT_NE(statistics, nullptr);
    const auto stat = [&](int32_t k) { return statistics->IntAttribute(g_TrooperStatNames[k], 0); };
    for (int32_t k = 0; k < TROOPERSTAT_COUNT; ++k)
      EXPECT_EQ(stat(k), played[i].before.values[k] + earned[i].values[k]) << g_TrooperStatNames[k];
    if (won) {
      EXPECT_EQ(stat(TROOPERSTAT_TOTAL_MISSIONS_WON),
                played[i].before.values[TROOPERSTAT_TOTAL_MISSIONS_WON] + 1);
      EXPECT_GT(earned[i].values[TROOPERSTAT_XP], 0);
    }
    const int32_t lifted = RanksAndXP::GetRankForXP(stat(TROOPERSTAT_XP))->index -
                           RanksAndXP::GetRankForXP(played[i].before.values[TROOPERSTAT_XP])->index;
    EXPECT_EQ(stat(TROOPERSTAT_PROMOTED), played[i].before.values[TROOPERSTAT_PROMOTED] + lifted);
  }

  // No box, and no error line.
  EXPECT_EQ(boxes, 0);
  const std::string log = driver.Log();
  for (size_t at = log.find("[Error]"); at != std::string::npos; at = log.find("[Error]", at + 1))
    ADD_FAILURE() << log.substr(at, 200);
}
