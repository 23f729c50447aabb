// The player's view of the sample mission: the game started in this process
// with the real server, the camera over the map, the mouse moved through SDL
// events onto a hostile, and every entity drawn where it stands.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "client/entities/entity_client.h"
#include "client/entities/human_client.h"
#include "client/game_client.h"
#include "client/render/renderinstance.h"
#include "client/scene/gamerenderer_internal.h"
#include "common/cvm/cvmanimation/cvmanimation.h"
#include "common/cvm/modellibrary.h"
#include "common/entitytemplates/entitytemplate.h"
#include "core/globals.h"
#include "gui/gui_driver.h"
#include "harness/bm2_test.h"
#include "server/entities/entity_server.h"
#include "server/game_server/game_server.h"

namespace {
constexpr const char* kSampleMap = "data/maps/sample_house.xml";

class GameView : public testing::Test {
 protected:
  void SetUp() override {
    if (!bm2test::HaveDisplay()) GTEST_SKIP() << "no display";
    ASSERT_TRUE(driver.Start(1024, 768)) << driver.Log();
    g_DevMode = true;  // the server's developer actions read the cursor
  }
  void TearDown() override {
    g_DevMode = false;
    g_FogOfWarReveal = 0;
  }
  guitest::GameDriver driver;
};

// The first server entity made from that template.
const Entity_Server* ServerEntity(const char* templateName) {
  for (LinkedList<Entity_Server>* n = g_GameServer->entityList.first; n; n = n->next)
    if (n->owner->templateName && std::strcmp(n->owner->templateName, templateName) == 0) return n->owner;
  return nullptr;
}
}  // namespace

TEST_F(GameView, TheSampleMissionIsSeenFromAboveAndTheCursorFindsTheGround) {
  ASSERT_TRUE(driver.EnterMap(kSampleMap)) << driver.Log();
  GameClient* client = g_GameClient;

  // It starts over the middle of the deploy spots (x -5.5 to -2.5, z -8);
  // zoomed out as far as it goes, over the middle, the whole map is in view:
  // the shorter side fills the picture with 1.3 m to spare.
  Camera& camera = client->mainCamera;
  const float h = (20.0f + 1.3f) / std::tan(camera.fov * 3.14159265f / 360.0f);
  EXPECT_NEAR(camera.position.x, -4.0f, 1e-3f);
  EXPECT_NEAR(camera.position.z, -8.0f, 1e-3f);
  EXPECT_NEAR(camera.position.y, 50.0f, 1e-3f);
  EXPECT_FLOAT_EQ(camera.moveMin.x, -19.2f);
  EXPECT_FLOAT_EQ(camera.moveMax.x, 19.2f);
  EXPECT_FLOAT_EQ(camera.moveMin.z, -16.0f);
  EXPECT_FLOAT_EQ(camera.moveMax.z, 16.0f);
  EXPECT_FLOAT_EQ(camera.moveMin.y, 25.0f);
  EXPECT_NEAR(camera.moveMax.y, h, 1e-3f);
  EXPECT_EQ(client->viewport[2], 1024);
  EXPECT_EQ(client->viewport[3], 768);
  camera.position = camera.basePosition = Vector3(0.0f, camera.moveMax.y, 0.0f);
  driver.Frame();
  EXPECT_NEAR(camera.position.y, h, 1e-3f);

  // The mouse onto the rifleman, as the window sees him.
  const Entity_Server* rifleman = ServerEntity("Hostile Rifleman");
  ASSERT_NE(rifleman, nullptr);
  const Vector3 target = rifleman->GetPosition();
  const Matrix4 m = camera.projection * camera.view;
  float clip[4];
  for (int r = 0; r < 4; ++r)
    clip[r] = m.m[4 * r] * target.x + m.m[4 * r + 1] * target.y + m.m[4 * r + 2] * target.z + m.m[4 * r + 3];
  const float sx = (clip[0] / clip[3] + 1.0f) * 0.5f * 1024.0f;
  const float sy = (clip[1] / clip[3] + 1.0f) * 0.5f * 768.0f;  // from the bottom
  ASSERT_TRUE(sx >= 0.0f && sx < 1024.0f && sy > 0.0f && sy <= 768.0f) << sx << " " << sy;
  driver.MoveTo(int(std::lround(sx)), int(std::lround(768.0f - sy)));
  driver.Frames(2);

  // What the server's developer actions are told.
  ServerDebugCursorFn cursor = Server_GetDebugCursor();
  ASSERT_NE(cursor, nullptr);
  Vector3 ground;
  uint32_t selected = 99;
  ASSERT_TRUE(cursor(&ground, &selected));
  EXPECT_NEAR(ground.x, target.x, 0.05f);
  EXPECT_NEAR(ground.z, target.z, 0.05f);
  EXPECT_EQ(ground.y, 0.0f);
  EXPECT_EQ(selected, 0u);

  // Every entity with a loaded model is drawn where it stands (hidden ones
  // too, with the developer's fog-of-war reveal); the humans are skinned.
  g_GameRenderer->ToggleFogOfWarReveal();
  driver.Frames(2);
  const CModel* humanoid = CModelLibrary::FindModel("data/models/humans/humanoid.cvm");
  ASSERT_NE(humanoid, nullptr);
  const int32_t humanoidNodes = humanoid->boneNodes.Count() + humanoid->helperNodes.Count() - 1;
  int32_t drawn = 0, humans = 0;
  for (LinkedList<Entity_Client>* n = client->entityList.first; n; n = n->next) {
    const Entity_Client* e = n->owner;
    bool loaded = false;
    for (const sRenderObject3D& d : e->entityTemplate->renderObjects3D)
      loaded = loaded || (CModelLibrary::FindModel(d.model) && CModelLibrary::FindModel(d.model)->mesh);
    if (!loaded) continue;
    SCOPED_TRACE(e->templateName);
    ASSERT_GT(e->renderInstances.Count(), 0);
    const RenderInstance3D* body = g_GameRenderer->GetRenderInstance(e->renderInstances[0]);
    ASSERT_NE(body, nullptr);
    const Vector3 p = e->GetPosition();
    EXPECT_FLOAT_EQ(body->transform.m[3], p.x);
    EXPECT_FLOAT_EQ(body->transform.m[7], p.y);
    EXPECT_FLOAT_EQ(body->transform.m[11], p.z);
    ++drawn;
    if (e->GetEntityType() != Human_Client::s_EntityType) continue;
    ASSERT_NE(e->skeleton, nullptr);
    EXPECT_EQ(body->boneCount, humanoidNodes);
    EXPECT_EQ(body->bones, e->skeleton->skinMatrices);
    ++humans;
  }
  EXPECT_GT(drawn, 8);
  EXPECT_GE(humans, 4);
}

// The sample house's inside takes the map's dimmer indoor ambient light: in
// the "Lighting only" view, giving the inside the outdoor ambient instead
// brightens its floor and leaves the ground outside as it was.
TEST(GameViewLight, TheSampleHouseIsLitByTheDimmerIndoorAmbientLight) {
  if (!bm2test::HaveDisplay()) GTEST_SKIP() << "no display";
  guitest::GameDriver driver;
  ASSERT_TRUE(driver.Start(1024, 768)) << driver.Log();
  ASSERT_TRUE(driver.EnterMap(kSampleMap)) << driver.Log();
  SceneRenderer& r = *SceneRenderer_Get();
  r.ToggleFogOfWarReveal();  // the inside is not yet seen by the squad
  r.lightingOnly = true;
  // The sun would fill both to white, and the floor's own ground occlusion
  // would hide the ambient light under it.
  r.mapSun.colorMultiplier = 0.0f;
  r.mapInfo.graphics.gossaoLevelsMin = 1.0f;
  driver.Frames(2);
  const Camera& camera = g_GameClient->mainCamera;
  auto pixel = [&](float x, float z) {
    const Matrix4 m = camera.projection * camera.view;
    float clip[4];
    for (int k = 0; k < 4; ++k) clip[k] = m.m[4 * k] * x + m.m[4 * k + 2] * z + m.m[4 * k + 3];
    const int sx = int((clip[0] / clip[3] + 1.0f) * 0.5f * 1024.0f);
    const int sy = int((1.0f - (clip[1] / clip[3] + 1.0f) * 0.5f) * 768.0f);
    const uint32_t c = driver.Pixel(sx, sy);
    return int(c >> 16 & 0xFF) + int(c >> 8 & 0xFF) + int(c & 0xFF);
  };
  // Indoors: the north-east room's south-east corner; outdoors: south of the house.
  const float inX = 7.3f, inZ = 0.7f, outX = 3.0f, outZ = -9.0f;
  const int inside = pixel(inX, inZ), outside = pixel(outX, outZ);

  ASSERT_GT(outside, 0);
  // The sample's ambient rows: outdoor 8090A8 x 0.8, indoor 404850 x 0.6.
  EXPECT_LT(r.ambientLight[2][0] + r.ambientLight[2][1] + r.ambientLight[2][2],
            r.ambientLight[0][0] + r.ambientLight[0][1] + r.ambientLight[0][2]);
  memcpy(r.ambientLight[2], r.ambientLight[0], sizeof(float) * 6);
  driver.Frames(2);
  EXPECT_GT(pixel(inX, inZ), inside + 15) << inside;
  EXPECT_NEAR(pixel(outX, outZ), outside, 6) << outside;
  r.lightingOnly = false;
  g_FogOfWarReveal = 0;
}
