// The sample mission through the scene frame, as the player's window shows
// it: the game started in this process with the real server, on a small
// window without anti-aliasing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "client/game_client.h"
#include "client/scene/gamerenderer.h"
#include "common/kernel/globals.h"
#include "common/kernel/options.h"
#include "gui/gui_driver.h"
#include "harness/bm2_test.h"
#include "harness/golden.h"

namespace {
constexpr const char* kSampleMap = "data/maps/sample_house.xml";
constexpr int kW = 320, kH = 180;

class GameFrame : public testing::Test {
 protected:
  void SetUp() override {
    if (!bm2test::HaveDisplay()) GTEST_SKIP() << "no display";
    ASSERT_TRUE(driver.Start(kW, kH)) << driver.Log();
  }
  void TearDown() override { g_FogOfWarReveal = 0; }
  // Distinct colours of the window's picture, and how many pixels are not black.
  void Survey(int* colours, int* lit) const {
    std::set<uint32_t> seen;
    *lit = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const uint32_t c = driver.Pixel(x, y);
        seen.insert(c);
        *lit += (c & 0xF0F0F0u) != 0;
      }
    *colours = int(seen.size());
  }
  guitest::GameDriver driver;
};
}  // namespace

TEST_F(GameFrame, TheSampleMissionsEntitiesAreDrawnByTheSceneFrame) {
  ASSERT_TRUE(driver.ToMenus());
  GameClient* client = g_GameClient;
  client->currentMapIndex = client->FindMap(kSampleMap);
  ASSERT_GE(client->currentMapIndex, 0);
  Game::RestartMap();
  for (int i = 0; i < 300 && client->GetState() != GAMECLIENT_STATE_IN_MAP; ++i) driver.Frame();
  ASSERT_EQ(client->GetState(), GAMECLIENT_STATE_IN_MAP);
  g_Options.antialiasing = 0;
  g_GameRenderer->drawGUI = false;  // the world alone
  driver.Frames(3);
  ASSERT_GT(g_GameRenderer->renderLists.candidates[RENDERLIST_SOLID].Count(), 10);
  int colours = 0, lit = 0;
  Survey(&colours, &lit);
  EXPECT_GT(colours, 40);
  EXPECT_GT(lit, kW * kH / 2);
  EXPECT_TRUE(bm2test::MatchesGolden("tests/gui/golden/sample_mission_frame.png", driver.backBuffer.data(), kW, kH,
                                     8, 0.03));

  // With "Entities" off the frame ends after the terrain: the entities go.
  g_GameRenderer->drawEntities = false;
  driver.Frames(1);
  int bareColours = 0, bareLit = 0;
  Survey(&bareColours, &bareLit);
  EXPECT_LT(bareLit, lit / 4);
  EXPECT_EQ(driver.Log().find("[Error OpenGL]"), std::string::npos);
}
