// The mission select as a player uses it: main menu, Play, the sample
// mission's card, into the mission, its result and the end screen, and back
// to the mission select with the stars earned. The game runs in this process
// under Xvfb, driven through SDL events, the picture read back from the window.
#include <gtest/gtest.h>

#include "client/game_client.h"
#include "client/gui/gui_widgets.h"
#include "client/gui/guimanager.h"
#include "client/gui/screens/gamegui.h"
#include "gui/gui_driver.h"
#include "harness/bm2_test.h"
#include "server/game_server/game_server.h"

namespace {
using guitest::Near;

constexpr const char* kCard = "data/maps/sample_house.xml";
// Colours of data/textures/gui/missionselect: the hostage-rescue icon's disc,
// the thumbnail's floor, a won star's rim.
constexpr uint32_t kHostageIcon = 0x2E9E5A;
constexpr uint32_t kThumbFloor = 0xB8A890;
constexpr uint32_t kStar = 0xF0C030;

TEST(MissionSelectPlayer, PlayTheSampleMissionFromTheMissionSelectToTheEndScreenAndBack) {
  if (!bm2test::HaveDisplay()) GTEST_SKIP() << "no display";
  guitest::GameDriver driver;
  // The 4:3 layout of the game's smallest window in a tenth of its pixels;
  // the pixels read are the menus' own pictures, which no lighting touches.
  driver.lowCostShading = true;
  ASSERT_TRUE(driver.Start(320, 240)) << driver.Log();
  ASSERT_TRUE(driver.ToMenus());
  ASSERT_TRUE(driver.Click("Menu_Main_Play"));
  driver.Frames(2);
  ASSERT_TRUE(g_GameGUI->IsItemShown("Menu_MissionSelect"));
  // The cursor off the cards, so no hover lights them.
  driver.MoveTo(2, 2);
  driver.Frames(2);

  // The first pack's first card: the sample house, its icon and thumbnail, no stars.
  GUI::Item* card = driver.Find(kCard);
  ASSERT_NE(card, nullptr);
  EXPECT_FALSE(card->hidden);
  EXPECT_STREQ(static_cast<GUI::StaticText*>(card->FindChild("#MapName"))->GetText(), "Sample House");
  EXPECT_TRUE(Near(driver.ItemPixel(kCard, -9.0f, -64.0f), kHostageIcon, 24))
      << std::hex << driver.ItemPixel(kCard, -9.0f, -64.0f);
  // The west room's floor at (-6, -3): the picture (0, 60 on the card) shows the
  // 48 x 40 m map at 3 units a metre, south up.
  EXPECT_TRUE(Near(driver.ItemPixel(kCard, -18.0f, 69.0f), kThumbFloor, 24))
      << std::hex << driver.ItemPixel(kCard, -18.0f, 69.0f);
  for (const char* star : {"#star0", "#star1", "#star2"}) EXPECT_TRUE(card->FindChild(star)->hidden) << star;
  for (float x : {-40.0f, 0.0f, 40.0f}) {
    EXPECT_FALSE(Near(driver.ItemPixel(kCard, x - 11.0f, -108.0f), kStar, 40))
        << x << " " << std::hex << driver.ItemPixel(kCard, x - 11.0f, -108.0f);
  }

  // Choosing it: the loading screen, then the mission in its deploying phase.
  GameClient* client = g_GameClient;
  ASSERT_TRUE(driver.Click(kCard, 70.0f, -100.0f));
  bool loadingShown = false;
  for (int i = 0; i < 400 && client->GetState() != GAMECLIENT_STATE_IN_MAP; ++i) {
    loadingShown = loadingShown || g_GameGUI->IsItemShown("Menu_Loading");
    driver.Frame();
  }
  EXPECT_TRUE(loadingShown);
  ASSERT_EQ(client->GetState(), GAMECLIENT_STATE_IN_MAP) << driver.Log();
  EXPECT_FALSE(g_GameGUI->IsItemShown("Menu_MissionSelect"));
  EXPECT_FALSE(g_GameGUI->IsItemShown("Menu_Main"));
  // The server's first snapshots of the map bring the deploying phase.
  const uint32_t own = 1u << client->connection.ownPlayerIndex;
  for (int i = 0; i < 200 && !(client->IsPlayerDeploying(own) && g_GameGUI->IsItemShown("HUD_Deploy")); ++i)
    driver.Frame();
  EXPECT_TRUE(client->IsPlayerDeploying(own));
  EXPECT_TRUE(g_GameGUI->IsItemShown("HUD_Deploy"));
  EXPECT_FALSE(g_GameGUI->IsItemShown("Menu_Background"));  // the map, not the menus' picture

  // The mission ends: the server stops, and its result arrives by the map-end message.
  ASSERT_NE(g_GameServer, nullptr);
  driver.FinishMission(kCard, 2, 95000, "@scenario_rescue_win");
  int overAt = -1, shownAt = -1;
  for (int i = 0; i < 400 && shownAt < 0; ++i) {
    driver.Frame();
    if (overAt < 0 && client->runState == RUNSTATE_OVER) overAt = i;
    if (g_GameGUI->IsItemShown("Menu_Endscreen")) shownAt = i;
  }
  ASSERT_GE(overAt, 0);
  ASSERT_GE(shownAt, 0);
  // 4.5 s of 16 ms frames after the mission was over.
  EXPECT_NEAR(shownAt - overAt, 4500 / 16, 2);
  driver.Frames(2);
  GUI::Item* screen = driver.Find("Menu_Endscreen");
  EXPECT_FALSE(screen->FindChild("#2Star")->hidden);
  EXPECT_STREQ(static_cast<GUI::StaticText*>(screen->FindChild("#Elapsed"))->GetText(), "01:35");
  EXPECT_TRUE(g_GameGUI->IsItemShown("Endscreen_Title_Won"));
  EXPECT_TRUE(g_GameGUI->IsItemShown("Menu_Background"));  // the end screen stands over the drawn picture

  // Back to the mission select: the card shows the two stars.
  ASSERT_TRUE(driver.Click("Endscreen_Menu"));
  for (int i = 0; i < 200 && client->GetState() != GAMECLIENT_STATE_MENUS; ++i) driver.Frame();
  driver.Frames(3);
  ASSERT_EQ(client->GetState(), GAMECLIENT_STATE_MENUS);
  EXPECT_TRUE(g_GameGUI->IsItemShown("Menu_Main"));
  EXPECT_TRUE(g_GameGUI->IsItemShown("Menu_MissionSelect"));
  EXPECT_FALSE(g_GameGUI->IsItemShown("Menu_Endscreen"));
  card = driver.Find(kCard);
  ASSERT_NE(card, nullptr);
  EXPECT_FALSE(card->FindChild("#star0")->hidden);
  EXPECT_FALSE(card->FindChild("#star1")->hidden);
  EXPECT_TRUE(card->FindChild("#star2")->hidden);
  EXPECT_TRUE(Near(driver.ItemPixel(kCard, -40.0f - 11.0f, -108.0f), kStar, 40))
      << std::hex << driver.ItemPixel(kCard, -51.0f, -108.0f);
  EXPECT_FALSE(Near(driver.ItemPixel(kCard, 40.0f - 11.0f, -108.0f), kStar, 40));
}

}  // namespace
