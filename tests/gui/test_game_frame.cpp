// The sample mission through the scene frame, as the player's window shows
// it: the game started in this process with the real server, on the
// smallest window the game opens, without anti-aliasing; the golden is the
// picture reduced four times.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <vector>

#include "client/entities/entity_client.h"
#include "client/game_client.h"
#include "client/scene/gamerenderer_internal.h"
#include "core/globals.h"
#include "core/options.h"
#include "gui/gui_driver.h"
#include "harness/bm2_test.h"
#include "harness/golden.h"

namespace {
constexpr const char* kSampleMap = "data/maps/sample_house.xml";
constexpr int kW = 1024, kH = 768;
constexpr int kReduce = 4;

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
  // The back buffer averaged over 4 x 4 pixel squares (RGBA rows, bottom first).
  std::vector<uint8_t> Reduced() const {
    const int w = kW / kReduce, h = kH / kReduce;
    std::vector<uint8_t> out(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 4; ++c) {
          int sum = 0;
          for (int dy = 0; dy < kReduce; ++dy)
            for (int dx = 0; dx < kReduce; ++dx)
              sum += driver.backBuffer[(size_t(y * kReduce + dy) * kW + size_t(x * kReduce + dx)) * 4 + c];
          out[(size_t(y) * w + x) * 4 + c] = uint8_t(sum / (kReduce * kReduce));
        }
    return out;
  }
  guitest::GameDriver driver;
};
}  // namespace

TEST_F(GameFrame, TheSampleMissionsEntitiesAreDrawnByTheSceneFrame) {
  ASSERT_TRUE(driver.EnterMap(kSampleMap)) << driver.Log();
  // The whole map: the camera zoomed out as far as it goes, over the middle
  // (it starts lower, over the deploy spots).
  Camera& camera = g_GameClient->mainCamera;
  camera.position = camera.basePosition = Vector3(0.0f, camera.moveMax.y, 0.0f);
  g_Options.antialiasing = 0;
  g_GameRenderer->drawGUI = false;  // the world alone
  g_FogOfWarReveal = 1;             // hidden entities too
  // The map's light comes with the per-map render set-up; until then a plain
  // grey sky and bounce light the lit programs.
  for (float* light : SceneRenderer_Get()->ambientLight) light[0] = light[1] = light[2] = 0.6f;
  driver.Frames(3);
  int entities = 0;
  for (LinkedList<Entity_Client>* n = g_GameClient->entityList.first; n; n = n->next) ++entities;
  ASSERT_GT(SceneRenderer_Get()->renderLists.candidates[RENDERLIST_SOLID].Count(), 4)
      << entities << " entities, state " << g_GameClient->GetState() << ", antialiasing " << g_Options.antialiasing;
  int colours = 0, lit = 0;
  Survey(&colours, &lit);
  // From the whole-map height the props and people are small; floors, walls
  // and the terrain come with their own passes.
  EXPECT_GT(colours, 10);
  EXPECT_GT(lit, 200);
  const std::vector<uint8_t> reduced = Reduced();
  EXPECT_TRUE(bm2test::MatchesGolden("tests/gui/golden/sample_mission_frame.png", reduced.data(), kW / kReduce,
                                     kH / kReduce, 8, 0.03));

  // With "Entities" off the frame ends after the terrain: the entities go,
  // the painted ground stays.
  g_GameRenderer->drawEntities = false;
  driver.Frames(1);
  const std::vector<uint8_t> bare = Reduced();
  int changed = 0;
  for (size_t i = 0; i + 3 < bare.size(); i += 4)
    for (size_t c = 0; c < 3; ++c)
      if (std::abs(int(bare[i + c]) - int(reduced[i + c])) > 24) {
        ++changed;
        break;
      }
  EXPECT_GT(changed, 40) << "pixels that changed without the entities";
  EXPECT_LT(changed, int(bare.size() / 4) / 2) << "the ground stays";

  // At half size the scene is drawn into smaller targets and stretched over
  // the whole window once: the same picture, softer, in no corner.
  g_GameRenderer->drawEntities = true;
  g_Options.renderScale = 50;
  Game::LoadFramebuffers();
  ASSERT_EQ(SceneRenderer_Get()->sceneScale, 50);
  driver.Frames(2);
  const std::vector<uint8_t> half = Reduced();
  int differ = 0, topRightLit = 0, topRightLitFull = 0;
  const int w = kW / kReduce, h = kH / kReduce;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = (size_t(y) * w + x) * 4;
      bool far = false;
      for (size_t c = 0; c < 3; ++c) far |= std::abs(int(half[i + c]) - int(reduced[i + c])) > 24;
      differ += far;
      if (x < w / 2 || y < h / 2) continue;
      topRightLit += (half[i] | half[i + 1] | half[i + 2]) > 16;
      topRightLitFull += (reduced[i] | reduced[i + 1] | reduced[i + 2]) > 16;
    }
  EXPECT_LT(differ, w * h / 20) << "reduced pixels far from the full-size frame";
  EXPECT_GT(topRightLit, topRightLitFull * 9 / 10) << "the upper right quarter holds the scene";
  g_Options.renderScale = 100;
  Game::LoadFramebuffers();
  EXPECT_EQ(SceneRenderer_Get()->sceneScale, 100);
  EXPECT_EQ(driver.Log().find("[Error OpenGL]"), std::string::npos);
}
