// The in-mission HUD and the waypoint ring menu as a player meets them: the
// game started in this process on a map with one placed trooper and one
// wooden door, clicks sent through SDL events, the picture read back. What
// the input handler will do by itself (the hover pick, the path drawn, the
// right click on a waypoint) is done here through the same calls it makes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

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
#include "common/map/map.h"
#include "gui/gui_driver.h"
#include "harness/bm2_test.h"
#include "server/actionwp_server/actionwp_server.h"
#include "server/entities/dave_server.h"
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
  // The rounds the server gave him over the magazine's 30 (a closed bolt keeps one more in the chamber).
  const std::string weapon = Text(gui->troopsTooltip, "#EqpInfo");
  ASSERT_GT(trooper->inventory[1].rounds, 0);
  EXPECT_EQ(weapon.substr(0, weapon.find(' ')), std::to_string(trooper->inventory[1].rounds) + "/30") << weapon;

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
