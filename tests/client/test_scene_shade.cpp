// Fog of war and shade in whole frames of a small fixture map: the painted
// ground, a crate's sun shadow and ground occlusion, screen-space occlusion
// on marked pixels only or on all, a roof over the ground, and the composite
// picture against its golden.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "client/entities/fovcamera_client.h"
#include "client/game_client.h"
#include "client/render/texturemanager.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_internal.h"
#include "client/scene/terrain_files.h"
#include "client/scene/terrain_materials.h"
#include "common/collisionworld/collisionworld.h"
#include "common/cvm/modellibrary.h"
#include "common/entitytype/entitytype.h"
#include "common/entitytemplates/entitytemplates.h"
#include "core/options.h"
#include "services/tuningtool.h"
#include "common/map/map.h"
#include "common/objectlibrary/objectlibrary.h"
#include "harness/game_globals.h"
#include "harness/golden.h"
#include "render/render_test_support.h"
#include "scene_test_support.h"

namespace {

constexpr int kSide = 128;
const Vector3 kCrate(3.0f, 0.0f, -3.0f);

uint32_t PixelOf(const std::vector<uint8_t>& p, int x, int y) { return rendertest::PixelAt(p, kSide, x, y); }
int Channel(uint32_t rgba, int i) { return int(rgba >> (24 - 8 * i) & 0xFF); }
int Luma(uint32_t rgba) { return Channel(rgba, 0) + Channel(rgba, 1) + Channel(rgba, 2); }

class FowMapFrame : public rendertest::EngineTest, public bm2test::GameGlobals {
 protected:
  FowMapFrame() {
    windowWidth = kSide;
    windowHeight = kSide;
  }
  void SetUp() override {
    savedOptions = g_Options;
    g_Options = sOptions();  // the pictures are of the default options
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Render::SetDefaultFramebufferSize(kSide, kSide);
    g_GameRenderer = new SceneRenderer;
    R().Init();
    Own(new ObjectLibrary(), g_ObjectLibrary)->Load();
    world.Init();
    sSceneSource& s = R().sceneSource;
    s.fixed = true;
    s.entities = &head;
    s.collisionWorld = &world;
    s.clientState = GAMECLIENT_STATE_IN_MAP;
    g_Options.antialiasing = 0;
    R().fogOfWarNoise = false;  // the plain grey, not the grain
    // Straight down from 14 m over the map's centre.
    camera.SetDefaults();
    camera.SetPerspective(float(kSide), float(kSide), 60.0f, 5.0f, 40.0f);
    camera.position = camera.basePosition = Vector3(0.0f, 14.0f, 0.0f);
    camera.Update(0);
    map = std::make_unique<Map>("tests/client/fixtures/maps/fow16.xml");
    ASSERT_TRUE(LoadFixture());
    R().OnMapLoaded(camera, map.get());
    // The camera's vision: the triangle (-4, -4), (4, -4), (4, 4) round its eye.
    ASSERT_NE(watcher, nullptr);
    watcher->cone.Clear();
    for (const Vector2& p : {Vector2(1.5f, -1.5f), Vector2(-4, -4), Vector2(4, -4), Vector2(4, 4), Vector2(-4, -4)})
      watcher->cone.Add(p);
  }
  void TearDown() override {
    for (auto& e : entities)
      if (e->collisionSlot >= 0) world.RemoveEntity(e->collisionSlot), e->collisionSlot = -1;
    entities.clear();
    map.reset();
    Release();
    delete g_GameRenderer;
    g_GameRenderer = nullptr;
    g_FogOfWarReveal = 0;
    TuningTool_ClearAll();
    CModelLibrary::UnloadAll();
    g_Options = savedOptions;
    EngineTest::TearDown();
  }
  SceneRenderer& R() { return *SceneRenderer_Get(); }

  bool LoadFixture() {
    if (!scenetest::LoadMapEntities(*map, world, head, entities)) return false;
    for (auto& e : entities)
      if (e->GetEntityType() == FOVCamera_Client::s_EntityType) watcher = static_cast<FOVCamera_Client*>(e.get());
    // Placed as a frame's update places them (the roof first known to all).
    for (auto& e : entities) e->UpdateRenderTransforms();
    for (auto& e : entities) e->UpdateRenderFlags();
    return true;
  }
  std::vector<uint8_t> Draw() {
    const int32_t view[4] = {0, 0, kSide, kSide};
    R().Render(view, camera);
    return rendertest::ReadRGBA(kSide, kSide);
  }
  // The window pixel showing a world point.
  uint32_t At(const std::vector<uint8_t>& p, const Vector3& w) const {
    const Matrix4 m = Matrix4::Multiply(camera.projection, camera.view);
    float c[4];
    for (int r = 0; r < 4; ++r) c[r] = m.m[4 * r] * w.x + m.m[4 * r + 1] * w.y + m.m[4 * r + 2] * w.z + m.m[4 * r + 3];
    return PixelOf(p, int((c[0] / c[3] + 1.0f) * 0.5f * kSide), int((c[1] / c[3] + 1.0f) * 0.5f * kSide));
  }
  // Only the sun and the ambient light: the camera sees the whole map, no occlusion.
  void PlainLight() {
    watcher->cone.Clear();
    for (const Vector2& p : {Vector2(0, 0), Vector2(-9, -9), Vector2(9, -9), Vector2(9, 9), Vector2(-9, 9), Vector2(-9, -9)})
      watcher->cone.Add(p);
    R().gossaoEnabled = false;
    g_Options.ssao = 0;
  }
  const Entity_Client* Crate() const {
    for (const auto& e : entities)
      if (e->position.x == kCrate.x && e->position.z == kCrate.z) return e.get();
    return nullptr;
  }

  sOptions savedOptions;
  Camera camera;
  std::unique_ptr<Map> map;
  CollisionWorld world{false};
  LinkedList<Entity_Client>::sHead head;
  std::vector<std::unique_ptr<Entity_Client>> entities;
  FOVCamera_Client* watcher = nullptr;
};

TEST_F(FowMapFrame, TheCompositeFrameMatchesItsGolden) {
  // The whole map seen once, then only the triangle: what was seen stays, greyed.
  PlainLight();
  R().gossaoEnabled = true;
  g_Options.ssao = 1;
  const std::vector<uint8_t> seen = Draw();
  watcher->cone.Clear();
  for (const Vector2& p : {Vector2(1.5f, -1.5f), Vector2(-4, -4), Vector2(4, -4), Vector2(4, 4), Vector2(-4, -4)})
    watcher->cone.Add(p);
  const std::vector<uint8_t> p = Draw();
  EXPECT_TRUE(bm2test::MatchesGolden("tests/client/golden/fow16_composite.png", p.data(), kSide, kSide, 3, 0.005));
  for (const Vector3& inside : {Vector3(2.0f, 0.0f, -1.0f), Vector3(-2.0f, 0.0f, -3.5f)})
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(Channel(At(p, inside), c), Channel(At(seen, inside), c), 2) << c;
  // Seen before but not now: greyed, not lost (the exact grey is the fog tests' business).
  for (const Vector3& outside : {Vector3(-2.0f, 0.0f, 2.0f), Vector3(6.0f, 0.0f, 6.0f), Vector3(-6.0f, 0.0f, -6.0f)}) {
    EXPECT_LT(Luma(At(p, outside)) + 30, Luma(At(seen, outside)));
    EXPECT_GT(Luma(At(p, outside)), Luma(At(seen, outside)) / 3);
  }
  EXPECT_FALSE(log.Has("[Error")) << log.Text();
}

TEST_F(FowMapFrame, TheIndexPaintsTwoMaterialsTheNormalsLeanTheGroundAndTheRoofKeepsItsOwnPixels) {
  PlainLight();
  const std::vector<uint8_t> p = Draw();
  // Dirt in the south-west 4 x 4 m (local index 1), grass elsewhere (0).
  const uint32_t dirt = At(p, Vector3(-6.0f, 0.0f, -6.0f)), grass = At(p, Vector3(-1.0f, 0.0f, -6.0f));
  EXPECT_GT(Channel(grass, 1), Channel(grass, 0));
  EXPECT_GT(Channel(dirt, 0), Channel(dirt, 1));
  EXPECT_EQ(Terrain::Library()[0].name, std::string("grass"));
  // fow16_normals.tga leans the north-east corner towards the sun.
  EXPECT_NE(Terrain::normalTexture, 0u);
  EXPECT_GT(Luma(At(p, Vector3(6.0f, 0.0f, 6.0f))), Luma(At(p, Vector3(6.0f, 0.0f, 1.0f))) + 10);
  // The roof shows its own texture, not the ground painted over or under it.
  const uint32_t roof = At(p, Vector3(-3.0f, 3.0f, 3.0f));
  EXPECT_LT(Channel(roof, 1), Channel(roof, 0));
  EXPECT_GT(std::abs(Channel(roof, 1) - Channel(grass, 1)), 30);
  EXPECT_FALSE(log.Has("[Error")) << log.Text();
}

TEST_F(FowMapFrame, TheCratesShadowFallsOnTheSideAwayFromTheSun) {
  PlainLight();
  const Entity_Client* crate = Crate();
  ASSERT_NE(crate, nullptr);
  // The sun shines down towards -x: the shadow lies west of the crate (its
  // top, nearer the camera, covers the ground up to about 0.3 m east of it).
  const Vector3 west(crate->worldBoundsMin.x - 0.25f, 0.0f, kCrate.z), east(crate->worldBoundsMax.x + 0.6f, 0.0f, kCrate.z);
  const std::vector<uint8_t> shaded = Draw();
  R().dynamicShadowsEnabled = false;
  const std::vector<uint8_t> flat = Draw();
  EXPECT_LT(Luma(At(shaded, west)) + 60, Luma(At(flat, west))) << Luma(At(shaded, west));
  EXPECT_LT(Luma(At(shaded, west)) + 60, Luma(At(shaded, east)));
  EXPECT_NEAR(Luma(At(shaded, east)), Luma(At(flat, east)), 3);
  EXPECT_FALSE(log.Has("[Error")) << log.Text();
}

TEST_F(FowMapFrame, GroundOcclusionDarkensTheGroundUnderAndBesideTheCrate) {
  PlainLight();
  R().gossaoEnabled = true;
  const std::vector<uint8_t> occluded = Draw();
  // The map: dark under the crate, open far from it.
  const uint32_t level2 = R().state->floorShadowsTexture[2];
  const sTexture& t = g_TextureManager.GetTexture(level2);
  std::unique_ptr<uint8_t[]> texels(g_TextureManager.ReadPixels(level2));
  ASSERT_TRUE(texels);
  auto texel = [&](float x, float z) {
    return int(texels[int((z / 16.0f + 0.5f) * float(t.height)) * t.width + int((x / 16.0f + 0.5f) * float(t.width))]);
  };
  EXPECT_LT(texel(kCrate.x, kCrate.z), 100);
  EXPECT_EQ(texel(-5.0f, -1.0f), 255);
  // At the crate's foot the ground is darker than without.
  const Entity_Client* crate = Crate();
  ASSERT_NE(crate, nullptr);
  const Vector3 beside(crate->worldBoundsMin.x - 0.15f, 0.0f, kCrate.z), far(-5.0f, 0.0f, -1.0f);
  R().gossaoEnabled = false;
  const std::vector<uint8_t> open = Draw();
  EXPECT_LT(Luma(At(occluded, beside)) + 6, Luma(At(open, beside)));
  EXPECT_EQ(Luma(At(occluded, far)), Luma(At(open, far)));
  EXPECT_FALSE(log.Has("[Error")) << log.Text();
}

TEST_F(FowMapFrame, ScreenSpaceOcclusionOneTouchesOnlyMarkedPixelsAndTwoEvery) {
  PlainLight();
  g_Options.volumetricFog = false;
  R().ssaoShowOnly = true;  // the term alone, on white
  R().ssaoDepth = 0.05f;    // deep enough that the crate occludes the ground round it
  const Entity_Client* crate = Crate();
  ASSERT_NE(crate, nullptr);
  const Vector3 beside(crate->worldBoundsMin.x - 0.05f, 0.0f, kCrate.z);
  int darkest[3] = {765, 765, 765};
  int besideLuma[3] = {};
  for (int setting : {1, 2}) {
    g_Options.ssao = setting;
    const std::vector<uint8_t> p = Draw();
    for (int i = 0; i < kSide * kSide; ++i)
      darkest[setting] = std::min(darkest[setting], Luma(PixelOf(p, i % kSide, i / kSide)));
    besideLuma[setting] = Luma(At(p, beside));
  }
  // 1: the ground is not marked for it (only solid instances are), so it stays white.
  EXPECT_EQ(besideLuma[1], 765);
  // 2: every pixel, the ground at the crate's foot too.
  EXPECT_LT(besideLuma[2], 750);
  EXPECT_LT(darkest[2], darkest[1]);
  EXPECT_FALSE(log.Has("[Error")) << log.Text();
}
}  // namespace
