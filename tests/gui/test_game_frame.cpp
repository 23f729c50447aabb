// The sample mission through the scene frame, as the player's window shows
// it: the game started in this process with the real server, on the
// smallest window the game opens, without anti-aliasing; the golden is the
// picture reduced four times. Its blood the same after another mission's fights.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <vector>

#include "client/entities/decal_client.h"
#include "client/entities/entity_client.h"
#include "client/game_client.h"
#include "client/scene/gamerenderer_internal.h"
#include "core/globals.h"
#include "core/options.h"
#include "gui/gui_driver.h"
#include "harness/bm2_test.h"
#include "harness/golden.h"
#include "harness/loopback_mission.h"
#include "server/game_server/game_server.h"
#include "server/human_server/human_server.h"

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

namespace {
// The window pixels over a square of ground round a point, 5 cm apart (the
// point itself in the middle of the list), seen from as low as the camera
// goes straight above it (as the deploy screen lets a player look); the
// people hidden, whose idle motion runs on the frames each game took, and
// the fog lifted, whose grain runs on its clock.
std::vector<uint32_t> GroundAround(guitest::GameDriver& driver, const Vector3& at, float half) {
  Camera& camera = g_GameClient->mainCamera;
  camera.position = camera.basePosition = Vector3(at.x, camera.moveMin.y, at.z);
  g_GameRenderer->drawGUI = false;
  g_GameRenderer->drawHumans = false;
  g_FogOfWarReveal = 1;
  driver.Frames(3);
  const Matrix4 m = camera.projection * camera.view;
  std::vector<uint32_t> out;
  const int steps = int(half / 0.05f + 0.5f);
  for (int iz = -steps; iz <= steps; ++iz)
    for (int ix = -steps; ix <= steps; ++ix) {
      const Vector3 p(at.x + 0.05f * float(ix), 0.0f, at.z + 0.05f * float(iz));
      float c[4];
      for (int r = 0; r < 4; ++r)
        c[r] = m.m[4 * r] * p.x + m.m[4 * r + 1] * p.y + m.m[4 * r + 2] * p.z + m.m[4 * r + 3];
      out.push_back(driver.Pixel(int((c[0] / c[3] + 1.0f) * 0.5f * float(driver.width)),
                                 int((1.0f - c[1] / c[3]) * 0.5f * float(driver.height))));
    }
  return out;
}

// Two games in turn; the fog is lifted for the pictures.
class GameBlood : public testing::Test {
 protected:
  void SetUp() override {
    if (!bm2test::HaveDisplay()) GTEST_SKIP() << "no display";
  }
  void TearDown() override { g_FogOfWarReveal = 0; }
};
}  // namespace

// The blood beside Sample House's hostage, on the deploy screen, is the same
// when the game starts there as after The Consulate was played twice with
// its hostiles shot down, the first of their blood a thrown streak. (The
// blood once showed there as a square of random colours: the decals drew a
// texture the last map had given back.) The shots are the server's damage,
// not a played fight.
TEST_F(GameBlood, TheBloodBesideSampleHousesHostageIsTheSameAfterTheConsulatesFights) {
  const Vector3 blood(5.0f, 0.0f, -2.0f);  // the map's "Decal Blood", 1.5 m across
  std::vector<uint32_t> fresh, after;
  {
    guitest::GameDriver driver;
    ASSERT_TRUE(driver.Start(320, 240)) << driver.Log();
    ASSERT_TRUE(driver.EnterMap(kSampleMap)) << driver.Log();
    ASSERT_TRUE(g_GameClient->gameFlags & GAMEFLAG_DEPLOY);
    fresh = GroundAround(driver, blood, 0.9f);
  }
  const uint32_t middle = fresh[fresh.size() / 2];
  ASSERT_GT(int(middle >> 16), int(middle >> 8 & 0xFF) + 20) << std::hex << middle << ": the blood's red";

  guitest::GameDriver driver;
  ASSERT_TRUE(driver.Start(320, 240)) << driver.Log();
  ASSERT_TRUE(driver.ToMenus());
  const loopback::Until frames = [&](const std::function<bool()>& done) {
    for (int i = 0; i < 300 && !done(); ++i) driver.Frame();
    return done();
  };
  for (int play = 0; play < 2; ++play) {
    ASSERT_EQ(loopback::StartMap(g_GameClient, g_GameServer, frames, "data/maps/consulate.xml"), "")
        << driver.Log();
    driver.Frames(10);
    int shot = 0;
    for (LinkedList<Human_Server>* n = LinkedList<Human_Server>::ClassList().first; n; n = n->next) {
      Human_Server* h = n->owner;
      if (!h->templateName || std::string(h->templateName).rfind("Hostile", 0) != 0) continue;
      sDamageInfo hit;
      hit.damage = 100.0f;
      hit.lethal = true;
      hit.direction = Vector3(1.0f, 0.0f, 0.0f);
      hit.origin = h->GetPosition() + Vector3(-3.0f, 1.2f, 0.0f);
      hit.hitPosition = h->GetPosition() + Vector3(0.0f, 1.2f, 0.0f);
      g_CurrentGame = g_GameServer;
      h->TakeDamage(hit);
      ++shot;
    }
    ASSERT_GT(shot, 1);
    driver.Frames(30);
    const LinkedList<Decal_Client>* first = LinkedList<Decal_Client>::ClassList().first;
    ASSERT_NE(first, nullptr) << "blood on the floor";
    EXPECT_EQ(std::string(first->owner->templateName).rfind("Decal Blood Directional", 0), 0u)
        << first->owner->templateName;
  }
  ASSERT_EQ(loopback::StartMap(g_GameClient, g_GameServer, frames, kSampleMap), "") << driver.Log();
  ASSERT_TRUE(g_GameClient->gameFlags & GAMEFLAG_DEPLOY);
  after = GroundAround(driver, blood, 0.9f);
  ASSERT_EQ(after.size(), fresh.size());
  int differ = 0;
  for (size_t i = 0; i < fresh.size(); ++i) differ += !guitest::Near(fresh[i], after[i], 8);
  EXPECT_EQ(differ, 0) << "of " << fresh.size() << " ground points round the blood";
}
