// Clustered lights and decals, shadow profiles and the per-map set-up: the
// grid and rows on the null GL from hand-made records, then the targets and
// what the player sees of the lighting under Mesa.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "client/entities/decal_client.h"
#include "client/entities/light_client.h"
#include "client/entities/terrain_client.h"
#include "client/render/gltable.h"
#include "client/render/renderinstance.h"
#include "client/render/shadermanager.h"
#include "client/render/texturemanager.h"
#include "client/scene/gamerenderer_internal.h"
#include "client/scene_test_support.h"
#include "harness/bm2_test.h"
#include "harness/game_globals.h"
#include "client/editor/editor.h"
#include "common/collisionworld/collisionworld.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/entitytype/entitytype.h"
#include "core/options.h"
#include "common/map/map.h"
#include "common/objectlibrary/objectlibrary.h"
#include "core/net_test_support.h"
#include "core/utils.h"
#include <tinyxml2.h>
#include "harness/golden.h"

namespace {
using nettest::LogCapture;

constexpr const char* kDecalPicture = "data/textures/decals/blood.dds";
constexpr const char* kDecalAtlas = "data/textures/fx/decals.xml";

// Records the renderer walks instead of the entities' own.
struct RecordSet {
  std::deque<sLightRecord> lights;
  std::deque<sDecalRecord> decals;

  sLightRecord& Point(float x, float z, float r, float y = 1.0f) {
    sLightRecord& l = lights.emplace_back();
    l.type = sLightRecord::TYPE_POINT;
    l.position = Vector3(x, y, z);
    l.baseRadius = l.radius = r;
    l.bounds[0] = x - r, l.bounds[1] = z - r, l.bounds[2] = x + r, l.bounds[3] = z + r;
    return l;
  }
  // A spot light shining along d with a box of its reach.
  sLightRecord& Spot(const Vector3& at, const Vector3& d, float r, float angle) {
    sLightRecord& l = Point(at.x, at.z, r, at.y);
    l.type = sLightRecord::TYPE_SPOT;
    l.direction = d;
    l.angleDegrees = angle;
    return l;
  }
  // A decal over the ground rectangle from (x0, z0) to (x1, z1), with the
  // blood picture unless told another (a decal without a picture is not drawn).
  sDecalRecord& Decal(float x0, float z0, float x1, float z1, const char* picture = kDecalPicture) {
    sDecalRecord& d = decals.emplace_back();
    d.texture = g_TextureManager.Load(picture, true);
    d.boundsMin = Vector3(x0, -1.0f, z0);
    d.boundsMax = Vector3(x1, 1.0f, z1);
    d.position = Vector3((x0 + x1) * 0.5f, 0.0f, (z0 + z1) * 0.5f);
    d.width = x1 - x0;
    return d;
  }
  void Publish(SceneRenderer& r) {
    r.state->clusterSource.fixed = true;
    r.state->clusterSource.lights.Clear();
    r.state->clusterSource.decals.Clear();
    for (sLightRecord& l : lights) r.state->clusterSource.lights.Add(&l);
    for (sDecalRecord& d : decals) r.state->clusterSource.decals.Add(&d);
  }
};

// The renderer on the null GL, the clusters reading RecordSet.
class SceneClusters : public rendertest::NullEngineTest {
 protected:
  void SetUp() override {
    NullEngineTest::SetUp();
    if (HasFatalFailure()) return;
    Render::SetDefaultFramebufferSize(64, 64);
    g_GameRenderer = new SceneRenderer;
    R().Init();
    R().sceneSource.fixed = true;
  }
  void TearDown() override {
    delete g_GameRenderer;
    g_GameRenderer = nullptr;
    TuningTool_ClearAll();
    NullEngineTest::TearDown();
  }
  SceneRenderer& R() { return *SceneRenderer_Get(); }
  void Grid(int w, int h) {
    R().mapInfo.width = w;
    R().mapInfo.height = h;
    R().CreateLightClusterTargets();
  }
  void Build() {
    records.Publish(R());
    R().BuildLightClusters(true, true);
  }
  uint32_t CellAt(int x, int z) { return R().state->clusterCells[z * R().state->clusterGridWidth + x]; }
  // The (light, decal) slot pairs of a cell's run.
  std::vector<std::pair<int, int>> Run(int x, int z) {
    const uint32_t c = CellAt(x, z);
    const uint32_t n = std::max(c & 0xFFu, (c >> 8) & 0xFFu);
    std::vector<std::pair<int, int>> out;
    for (uint32_t e = c >> 16; e < (c >> 16) + n; ++e)
      out.push_back({int(R().state->clusterEntries[e] & 0xFFFFu), int(R().state->clusterEntries[e] >> 16)});
    return out;
  }
  // Cells with a light, as (x, z).
  std::vector<std::pair<int, int>> LitCells() {
    std::vector<std::pair<int, int>> out;
    for (int z = 0; z < R().state->clusterGridHeight; ++z)
      for (int x = 0; x < R().state->clusterGridWidth; ++x)
        if ((CellAt(x, z) >> 8) & 0xFFu) out.push_back({x, z});
    return out;
  }
  RecordSet records;
};

using Cells = std::vector<std::pair<int, int>>;

// ---------------------------------------------------------------------------
// The grid

TEST_F(SceneClusters, GridSizesFollowTheMapAndTheArraysAreReusedAtTheSameSize) {
  struct {
    int w, h, rows;
  } const kCases[] = {{100, 60, 18}, {16, 16, 1}, {1, 1, 1}, {0, 0, 1}, {256, 256, 192}};
  for (const auto& c : kCases) {
    Grid(c.w, c.h);
    EXPECT_EQ(R().state->clusterListRows, c.rows) << c.w;
    const sTexture& counts = g_TextureManager.GetTexture(R().state->clusterCountsTexture);
    const sTexture& list = g_TextureManager.GetTexture(R().state->clusterListTexture);
    EXPECT_EQ(counts.width, std::max(c.w, 1)) << c.w;
    EXPECT_EQ(counts.height, std::max(c.h, 1)) << c.w;
    EXPECT_EQ(counts.format, TEXFMT_RGBA8UI);
    EXPECT_EQ(list.width, 2048);
    EXPECT_EQ(list.height, c.rows) << c.w;
    EXPECT_EQ(list.format, TEXFMT_RG16UI);
  }
  const uint32_t* cells = R().state->clusterCells;
  Grid(256, 256);
  EXPECT_EQ(R().state->clusterCells, cells);  // same size: kept
  EXPECT_EQ(g_TextureManager.GetTexture(R().state->decalDataTexture).format, TEXFMT_RGBA16F);
  EXPECT_EQ(g_TextureManager.GetTexture(R().state->lightDataTexture).height, 128);
}

TEST_F(SceneClusters, ACellWithThreeDecalsAndFiveLightsTakesFiveEntriesDecalsFirstInTheirHalves) {
  Grid(16, 16);
  for (int i = 0; i < 3; ++i) records.Decal(0.2f, 0.2f, 0.8f, 0.8f);
  for (int i = 0; i < 5; ++i) records.Point(0.5f, 0.5f, 0.3f);
  Build();
  EXPECT_EQ(CellAt(8, 8) & 0xFFFFu, 3u | 5u << 8);
  EXPECT_EQ(Run(8, 8), (Cells{{1, 1}, {2, 2}, {3, 3}, {4, 0}, {5, 0}}));
  EXPECT_EQ(R().state->decalCount, 3);
  EXPECT_EQ(R().state->lightCount, 5);
  EXPECT_EQ(R().state->clusterPairCount, 8);
}

TEST_F(SceneClusters, ARunThatWouldCrossEntry2048StartsTheNextRowAndOneEndingAtTheRowEndStays) {
  // One decal over the whole map gives each cell one entry; five lights in
  // one cell make its run five long.
  struct {
    int crowdedCell;
    uint32_t expectedOffset;
    uint32_t nextOffset;
  } const kCases[] = {{2046, 2048, 2053}, {2043, 2043, 2048}};
  for (const auto& c : kCases) {
    records = RecordSet();
    Grid(100, 60);
    records.Decal(-50.0f, -30.0f, 49.5f, 29.5f);
    const float x = float(c.crowdedCell % 100) - 50.0f + 0.5f, z = float(c.crowdedCell / 100) - 30.0f + 0.5f;
    for (int i = 0; i < 5; ++i) records.Point(x, z, 0.3f);
    Build();
    EXPECT_EQ(R().state->clusterCells[c.crowdedCell] >> 16, c.expectedOffset) << c.crowdedCell;
    EXPECT_EQ(R().state->clusterCells[c.crowdedCell + 1] >> 16, c.nextOffset) << c.crowdedCell;
    EXPECT_EQ(R().state->clusterCells[c.crowdedCell - 1] >> 16, uint32_t(c.crowdedCell - 1)) << c.crowdedCell;
  }
}

// ---------------------------------------------------------------------------
// Assignment

TEST_F(SceneClusters, APointLightTakesTheCellsItsRadiusReaches) {
  Grid(16, 16);
  records.Point(0.5f, 0.5f, 0.6f);
  Build();
  // Its own cell and the four beside it; the corners lie 0.71 m away.
  EXPECT_EQ(LitCells(), (Cells{{8, 7}, {7, 8}, {8, 8}, {9, 8}, {8, 9}}));
}

TEST_F(SceneClusters, SpotConesTakeTheCellsUnderThemAndNotThoseBehind) {
  struct {
    Vector3 at, direction;
    float angle;
    std::vector<std::pair<int, int>> in, out;
  } const kCases[] = {
      // Straight down from 3 m, 30 degrees: the cone, its apex moved back,
      // reaches 1.68 m from the axis at 1 m high.
      {Vector3(0.5f, 3.0f, 0.5f), Vector3(0, -1, 0), 30.0f, {{8, 8}, {9, 8}, {8, 7}, {9, 9}}, {{10, 8}, {8, 11}, {5, 5}}},
      // Along +x at 1 m: ahead yes, a metre behind (within 1.1 m) yes, further behind no.
      {Vector3(0.5f, 1.0f, 0.5f), Vector3(1, 0, 0), 60.0f, {{10, 8}, {12, 8}, {7, 8}}, {{5, 8}, {3, 8}}},
  };
  for (const auto& c : kCases) {
    records = RecordSet();
    Grid(16, 16);
    records.Spot(c.at, c.direction, 5.0f, c.angle);
    Build();
    const Cells lit = LitCells();
    for (const auto& cell : c.in)
      EXPECT_NE(std::find(lit.begin(), lit.end(), cell), lit.end()) << cell.first << "," << cell.second;
    for (const auto& cell : c.out)
      EXPECT_EQ(std::find(lit.begin(), lit.end(), cell), lit.end()) << cell.first << "," << cell.second;
  }
}

TEST_F(SceneClusters, LightAndDecalRows) {
  Grid(16, 16);
  sDecalRecord& d = records.Decal(-1.0f, -0.5f, 1.0f, 0.5f);
  d.sprite[0] = 0.5f, d.sprite[1] = 0.25f, d.sprite[2] = 0.125f, d.sprite[3] = 0.75f;
  d.position = Vector3(1.0f, 2.0f, 3.0f);
  d.rotation = Quaternion(0.0f, 0.70710677f, 0.0f, 0.70710677f);
  d.width = 4.0f;
  d.aspect = 2.0f;
  const int32_t references = g_TextureManager.GetTexture(d.texture).refCount;
  sLightRecord& box = records.Point(1.0f, 2.0f, 2.0f, 1.5f);
  box.limitType = sLightRecord::LIMIT_BOX;
  box.color[0] = 1.0f, box.color[1] = 0.5f, box.color[2] = 0.0f;
  box.colorMultiplier = 2.0f;
  box.limits[0] = 1.0f, box.limits[1] = 2.0f, box.limits[2] = 4.0f, box.limits[3] = 8.0f;
  sLightRecord& spot = records.Spot(Vector3(0, 3, 0), Vector3(0, -1, 0), 5.0f, 60.0f);
  spot.limitType = sLightRecord::LIMIT_SHADOW;
  Build();
  const float expectedDecal[3][4] = {{0.5f, 0.25f, 0.125f, 0.75f}, {-1, -2, -3, 0.5f}, {0, 0.70710677f, 0, 0.70710677f}};
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(R().state->decalRows[1][r][k], expectedDecal[r][k]) << r << k;
  EXPECT_EQ(R().state->decalAtlasTexture, d.texture);
  EXPECT_EQ(R().state->decalAtlasParam, 2.0f);
  EXPECT_EQ(g_TextureManager.GetTexture(d.texture).refCount, references + 1)
      << "the clusters hold their atlas";
  // sRGB 0.5 is 0.21404114 linear.
  const float expectedBox[4][4] = {
      {1, 1.5f, 2, 0.25f}, {2, 0.42808228f, 0, 1}, {0, 0, 0, 0}, {1, -0.5f, 0.25f, -0.125f}};
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(R().state->lightRows[1][r][k], expectedBox[r][k], 1e-6f) << r << k;
  EXPECT_EQ(R().state->lightRows[2][1][3], -1.0f);  // Shadow
  const float expectedCone[4] = {0, 1, 0, 0.8660254f};
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(R().state->lightRows[2][2][k], expectedCone[k], 1e-6f) << k;
}

TEST_F(SceneClusters, DegenerateLightsAndDecalsPutOnlyFiniteHalfFloatValuesInTheRows) {
  Grid(16, 16);
  records.Point(0.5f, 0.5f, 0.0f);                                // radius 0
  records.Spot(Vector3(0.5f, 2, 0.5f), Vector3(0, -1, 0), 3.0f, 0.0f);   // angle 0
  records.Spot(Vector3(0.5f, 2, 0.5f), Vector3(0, -1, 0), 3.0f, 180.0f);
  records.Spot(Vector3(0.5f, 2, 0.5f), Vector3(0, -1, 0), 3.0f, 400.0f);
  sLightRecord& limits = records.Point(0.5f, 0.5f, 2.0f);
  limits.limitType = sLightRecord::LIMIT_BOX;
  for (float& l : limits.limits) l = 0.0f;
  sLightRecord& nan = records.Point(0.5f, 0.5f, 1.0f);
  nan.bounds[0] = nan.bounds[2] = std::nanf("");
  records.Decal(0.0f, 0.0f, 1.0f, 1.0f).width = 0.0f;
  Build();
  for (int slot = 0; slot < 128; ++slot)
    for (auto& row : R().state->lightRows[slot])
      for (float v : row) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 65504.0f) << slot << " " << v;
  for (int slot = 0; slot < 1024; ++slot)
    for (auto& row : R().state->decalRows[slot])
      for (float v : row) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 65504.0f) << slot;
  EXPECT_EQ(R().state->lightCount, 6);
}

// ---------------------------------------------------------------------------
// Limits and hostile data

TEST_F(SceneClusters, LightsBeyondSlot127AreDroppedOnceWarnedAndDoNotRebuildEveryFrame) {
  LogCapture log;
  Grid(16, 16);
  for (int i = 0; i < 130; ++i) records.Point(-7.5f + float(i % 16), -7.5f + float(i / 16), 0.4f);
  Build();
  EXPECT_EQ(R().state->lightCount, 128);
  // Light 128 sat in cell (15, 7), light 127 in (14, 7).
  EXPECT_EQ(Run(14, 7), (Cells{{127, 0}}));
  EXPECT_EQ(Run(15, 7), Cells{});
  const float row127[4] = {6.5f, 1.0f, -0.5f, 6.25f};
  for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(R().state->lightRows[127][0][k], row127[k]) << k;
  EXPECT_FALSE(R().HaveLightsChanged());
  records.lights[129].changed = 1;  // beyond the slots, still watched
  EXPECT_TRUE(R().HaveLightsChanged());
  Build();
  records.lights[3].disabled = 1;
  EXPECT_TRUE(R().HaveLightsChanged());
  EXPECT_EQ(log.Count("more than 127 point and spot lights"), 1);
}

TEST_F(SceneClusters, HostileGridsStopTheRebuildWithOneWarningAndNoStrayWrite) {
  struct {
    const char* name;
    int w, h;
    int fullDecals;  // decals over the whole map
    int decalsInOneCell;
    const char* warning;  // null: the rebuild fits
  } const kCases[] = {
      {"300 decals in one cell", 16, 16, 0, 300, nullptr},
      {"a 300 x 300 map", 300, 300, 1, 0, "larger than 65536 square metres"},
      {"lists beyond their rows", 16, 16, 9, 0, "lists are full"},
      {"pairs beyond their array", 16, 16, 17, 0, "lists are full"},
  };
  for (const auto& c : kCases) {
    LogCapture log;
    records = RecordSet();
    R().state->clusterWarnings = 0;
    Grid(c.w, c.h);
    for (int i = 0; i < c.fullDecals; ++i)
      records.Decal(-c.w * 0.5f, -c.h * 0.5f, c.w * 0.5f - 0.5f, c.h * 0.5f - 0.5f);
    for (int i = 0; i < c.decalsInOneCell; ++i) records.Decal(0.2f, 0.2f, 0.8f, 0.8f);
    Build();
    Build();
    if (!c.warning) {
      EXPECT_EQ(CellAt(8, 8) & 0xFFu, 255u) << c.name;  // the count saturates
      EXPECT_EQ(Run(8, 8).size(), 255u) << c.name;
      EXPECT_EQ(Run(8, 8).back().second, 255) << c.name;
      continue;
    }
    EXPECT_EQ(log.Count(c.warning), 1) << c.name << log.Text();
  }
}

// ---------------------------------------------------------------------------
// Change checks

TEST_F(SceneClusters, ChangeChecksFollowTheFlagsAndCountsAndAlwaysAnswerInTheEditor) {
  Grid(16, 16);
  sLightRecord& a = records.Point(0.5f, 0.5f, 1.0f);
  records.Point(2.5f, 0.5f, 1.0f).limitType = sLightRecord::LIMIT_SHADOW;
  sDecalRecord& d = records.Decal(0.0f, 0.0f, 1.0f, 1.0f);
  records.Publish(R());
  EXPECT_TRUE(R().HaveLightsChanged());
  EXPECT_TRUE(R().HaveDecalsChanged());
  EXPECT_TRUE(R().HaveShadowLightsChanged());  // 0 -> 1
  EXPECT_FALSE(R().HaveShadowLightsChanged());
  R().BuildLightClusters(true, true);
  EXPECT_EQ(a.changed + d.changed, 0);
  EXPECT_FALSE(R().HaveLightsChanged());
  EXPECT_FALSE(R().HaveDecalsChanged());
  a.changed = 1;
  d.changed = 1;
  EXPECT_TRUE(R().HaveLightsChanged());
  EXPECT_TRUE(R().HaveDecalsChanged());
  R().BuildLightClusters(false, false);  // nothing happens
  EXPECT_EQ(a.changed, 1);
  R().BuildLightClusters(true, false);
  records.lights[1].disabled = 1;
  EXPECT_TRUE(R().HaveShadowLightsChanged());
  EXPECT_EQ(R().state->shadowLightCount, 0);

  Editor editor;
  EXPECT_TRUE(R().HaveLightsChanged());
  EXPECT_TRUE(R().HaveDecalsChanged());
  EXPECT_TRUE(R().HaveShadowLightsChanged());
  g_Editor = nullptr;
}

// A map's first decal whose picture is not there (a mod's file missing, or
// gone since it was read) lays nothing and leaves the atlas to the next decal
// that has one: as the atlas it would draw every decal of the map from no
// picture. It is laid once its picture comes.
TEST_F(SceneClusters, ADecalWithoutItsPictureTakesNoSlotNorTheAtlasUntilThePictureComes) {
  Grid(16, 16);
  const std::string picture = bm2test::ReadFile(kDecalPicture);
  ASSERT_FALSE(picture.empty());
  enum Hold { MISSING, GONE_SINCE_READ };
  int n = 0;
  for (const Hold hold : {MISSING, GONE_SINCE_READ}) {
    SCOPED_TRACE(hold == MISSING ? "its file missing" : "its file gone since it was read");
    const std::string path = bm2test::TempDir() + "/held_blood" + std::to_string(n++) + ".dds";
    if (hold == GONE_SINCE_READ) ASSERT_TRUE(bm2test::WriteFile(path, picture));
    GameRenderer_ReleaseDecalAtlas(R().state);  // a map of its own: the atlas is taken anew
    records = RecordSet();
    sDecalRecord& waiting = records.Decal(-2.8f, -2.8f, -2.2f, -2.2f, path.c_str());
    sDecalRecord& blood = records.Decal(2.2f, 2.2f, 2.8f, 2.8f);
    if (hold == GONE_SINCE_READ) {
      ASSERT_NE(waiting.texture, 0u);
      std::remove(path.c_str());
      g_TextureManager.ReloadAll();
    }
    Build();
    EXPECT_EQ(R().state->decalCount, 1);
    EXPECT_EQ(R().state->decalAtlasTexture, blood.texture);
    EXPECT_EQ(Run(5, 5), Cells{});
    EXPECT_EQ(Run(10, 10), (Cells{{0, 1}}));
    EXPECT_FALSE(R().HaveDecalsChanged());

    ASSERT_TRUE(bm2test::WriteFile(path, picture));
    if (hold == MISSING) {
      // The decal asks for its file again (at the next map load).
      waiting.texture = g_TextureManager.Load(path.c_str(), true);
      waiting.changed = 1;
    } else {
      g_TextureManager.ReloadAll();  // read again where it stands
    }
    EXPECT_TRUE(R().HaveDecalsChanged());
    Build();
    EXPECT_EQ(R().state->decalCount, 2);
    EXPECT_EQ(R().state->decalAtlasTexture, blood.texture);
    EXPECT_EQ(Run(5, 5), (Cells{{0, 1}}));
    EXPECT_EQ(Run(10, 10), (Cells{{0, 2}}));
  }
}

// ---------------------------------------------------------------------------
// Shadow profiles

TEST_F(SceneClusters, ShadowRaysAgainstAWallAndIntoNothing) {
  Grid(16, 16);
  // A vision-blocking wall 2 m east of the light, running north-south.
  CollisionWorld world(false);
  world.Init();
  Entity_Template wallTemplate;
  std::unique_ptr<Entity_Client> wall(Entity_Client::Create(&wallTemplate, false));
  const int32_t slot = world.AddEntity(wall.get(), PHYSICS_BLOCKS_VISION, false, true, 1.0f);
  CollisionWorld::sShapeDesc box;
  box.size[0] = 0.1f, box.size[1] = 2.0f, box.size[2] = 8.0f;
  ASSERT_TRUE(world.AddShape(slot, box));
  world.SetSlotPose(slot, Matrix3(), Vector3(2.1f, 1.0f, 0.0f));
  world.AddToScene(slot);

  struct {
    float radius;
    bool withWorld;
    float box;  // the half side of the box (west side for the walled light)
  } const kCases[] = {{5.0f, false, 4.9939766f}, {0.0f, true, 0.0f}, {5.0f, true, 4.9939766f}};
  for (const auto& c : kCases) {
    records = RecordSet();
    records.Point(0.0f, 0.0f, c.radius).limitType = sLightRecord::LIMIT_SHADOW;
    records.Publish(R());
    R().sceneSource.collisionWorld = c.withWorld ? &world : nullptr;
    R().UpdatePointLightShadows();
    const sLightRecord& l = records.lights[0];
    EXPECT_NEAR(l.bounds[0], -c.box, 1e-4f) << c.radius;
    EXPECT_NEAR(l.bounds[1], -c.box, 1e-4f) << c.radius;
    EXPECT_NEAR(l.bounds[3], c.box, 1e-4f) << c.radius;
    if (!c.withWorld || c.radius == 0.0f) {
      EXPECT_NEAR(l.bounds[2], c.box, 1e-4f) << c.radius;
      for (int i = 0; i < 64; ++i) EXPECT_EQ(R().state->pointLightShadowBytes[1][i], 255) << i;
      continue;
    }
    // Ray 48 points along -x (open); ray 16, half a step off +x, stops at the wall's face 2 m away.
    EXPECT_EQ(R().state->pointLightShadowBytes[1][48], 255);
    EXPECT_EQ(R().state->pointLightShadowBytes[1][16], int(2.0f / std::cos(0.5f * 0.09817477f) / 5.0f * 255.0f));
    EXPECT_NEAR(l.bounds[2], 2.0f, 1e-3f);
  }
  R().sceneSource.collisionWorld = nullptr;
  world.RemoveEntity(slot);
}

// ---------------------------------------------------------------------------
// Map targets

TEST(MapTargetSizes, FloorShadowsFogOfWarAndGroundBounceFollowTheMapAndTheQuality) {
  struct {
    int w, h, vfx;
    sMapTargetSizes expected;
  } const kCases[] = {
      {100, 60, 1, {1600, 960, 1600, 960, 1024, 512}},
      {100, 60, 0, {1600, 960, 500, 300, 1024, 512}},
      {64, 200, 1, {1024, 2048, 640, 2000, 512, 1024}},
      {300, 10, 0, {2048, 160, 300, 10, 1024, 128}},
      {600, 600, 0, {2048, 2048, 1, 1, 1024, 1024}},  // wider than the cap in metres
      {0, 0, 1, {1, 1, 1, 1, 1, 1}},
      {-5, 3, 1, {1, 48, 1, 48, 1, 32}},
  };
  for (const auto& c : kCases) {
    const sMapTargetSizes s = GameRenderer_MapTargetSizes(c.w, c.h, c.vfx);
    const int got[6] = {s.floorW, s.floorH, s.fogW, s.fogH, s.bounceW, s.bounceH};
    const int want[6] = {c.expected.floorW, c.expected.floorH, c.expected.fogW,
                         c.expected.fogH,   c.expected.bounceW, c.expected.bounceH};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(got[i], want[i]) << c.w << "x" << c.h << " q" << c.vfx << " #" << i;
  }
}

// A light entity of a template made here.
struct OwnedLights {
  std::deque<Light_Template> templates;
  std::vector<std::unique_ptr<Entity_Client>> entities;
  Light_Client* Add(int type, const float color[3], const float color2[3], float multiplier, bool indoor) {
    Light_Template& t = templates.emplace_back();
    t.light.type = type;
    memcpy(t.light.color, color, sizeof(t.light.color));
    memcpy(t.light.color2, color2, sizeof(t.light.color2));
    t.light.colorMultiplier = multiplier;
    entities.emplace_back(Light_Client::Create(&t, true));
    auto* l = static_cast<Light_Client*>(entities.back().get());
    l->indoor = indoor;
    return l;
  }
};

TEST_F(SceneClusters, AmbientLightFromAnIndoorAndAnOutdoorLightLaterOnesReplacingEarlierOnes) {
  OwnedLights lights;
  const float grey[3] = {0.5f, 0.5f, 0.5f}, dark[3] = {0.04f, 0.02f, 0.0f}, white[3] = {1, 1, 1};
  const int kAmbient = Light_Template::sLightParams::TYPE_AMBIENTAL;
  lights.Add(kAmbient, white, white, 9.0f, false);  // replaced by the next outdoor one
  lights.Add(kAmbient, grey, dark, 2.0f, false);
  lights.Add(kAmbient, white, grey, 0.5f, true);
  lights.Add(Light_Template::sLightParams::TYPE_POINT, white, white, 1.0f, true);  // not ambient
  R().ComputeAmbientLight();
  // sRGB 0.5 -> 0.21404114, 0.04 -> 0.04 / 12.92, 0.02 -> 0.02 / 12.92.
  const float expected[4][3] = {{0.42808228f, 0.42808228f, 0.42808228f},
                                {0.0061919503f, 0.0030959752f, 0.0f},
                                {0.5f, 0.5f, 0.5f},
                                {0.10702057f, 0.10702057f, 0.10702057f}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(R().ambientLight[r][c], expected[r][c], 1e-6f) << r << c;
}

TEST_F(SceneClusters, TheSceneHeightRangeCountsTallEntitiesAtTwoPointOneAndTerrainForTheFloor) {
  Entity_Template plain;
  Entity_Template terrainTemplate;
  LinkedList<Entity_Client>::sHead head;
  std::vector<std::unique_ptr<Entity_Client>> entities;
  auto spawn = [&](Entity_Client* e, float low, float top, bool drawn) {
    entities.emplace_back(e);
    e->worldBoundsMin = Vector3(-1, low, -1);
    e->worldBoundsMax = Vector3(1, top, 1);
    if (drawn) e->renderInstances.Add(1);
    e->clientNode.owner = e;
    e->clientNode.LinkAtEnd(&head);
  };
  R().sceneSource.entities = &head;
  Map map("tests/heights.xml");
  map.terrainWidth = map.terrainHeight = 16;
  struct {
    bool terrain;
    float top;
    float minY, maxY;
  } const kCases[] = {{false, 9.0f, -0.25f, 2.75f}, {true, 5.0f, -3.25f, 5.25f}, {true, 7.0f, -3.25f, 7.25f}};
  for (const auto& c : kCases) {
    for (auto& e : entities) e->renderInstances.Clear();
    entities.clear();
    spawn(Entity_Client::Create(&plain, false), -3.0f, c.top, true);
    spawn(Entity_Client::Create(&plain, false), -9.0f, 20.0f, false);  // not drawn: not counted
    if (c.terrain) spawn(Terrain_Client::Create(&terrainTemplate, false), 0.0f, 0.0f, false);
    R().OnMapLoaded(R().camera, &map);
    EXPECT_FLOAT_EQ(R().mapInfo.sceneMinY, c.minY) << c.top;
    EXPECT_FLOAT_EQ(R().mapInfo.sceneMaxY, c.maxY) << c.top;
  }
  for (auto& e : entities) e->renderInstances.Clear();
}

TEST_F(SceneClusters, TheMapNameIsCutOnACharacterBoundary) {
  Map map("tests/name.xml");
  std::string name(637, 'a');
  name += "\xC3\xA9\xC3\xA9";  // two 2-byte characters across byte 639
  map.name = const_cast<char*>(name.c_str());
  R().OnMapLoaded(R().camera, &map);
  map.name = nullptr;
  EXPECT_EQ(std::string(R().mapInfo.name), std::string(637, 'a') + "\xC3\xA9");
}

// ---------------------------------------------------------------------------
// Under Mesa

class SceneLightPixels : public scenetest::SceneTest, public bm2test::GameGlobals {
 protected:
  void SetUp() override {
    Defer([] { delete g_Editor; });  // one a test left open
    SceneTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    R().Init();
    R().sceneSource.fixed = true;
    g_Options.vfxQuality = 1;
  }
  void TearDown() override {
    g_Options.vfxQuality = 1;
    Release();
    SceneTest::TearDown();
  }
  // The level-0 texels of a cluster texture, read back as the GPU holds them.
  std::vector<uint8_t> ReadIntegerTexture(uint32_t id) {
    const sTexture& t = g_TextureManager.GetTexture(id);
    const sTextureFormatInfo& info = TextureManager::GetFormatInfo(t.format);
    std::vector<uint8_t> out(size_t(t.width) * t.height * info.bitsPerPixel / 8);
    Render::BindTexture(0, TEXKIND_2D, t.glName);
    g_GL.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    g_GL.glGetTexImage(GL_TEXTURE_2D, 0, info.format, info.type, out.data());
    return out;
  }
  // A map of the given size (not loaded).
  std::unique_ptr<Map> MapOf(int w, int h) {
    auto map = std::make_unique<Map>("tests/targets.xml");
    map->terrainWidth = w;
    map->terrainHeight = h;
    return map;
  }
};

TEST_F(SceneLightPixels, AnOverflowingRebuildLeavesTheTexturesAsTheyWere) {
  RecordSet records;
  R().mapInfo.width = R().mapInfo.height = 16;
  R().CreateLightClusterTargets();
  records.Decal(0.0f, 0.0f, 3.0f, 1.0f);
  records.Point(0.5f, 0.5f, 2.0f);
  records.Publish(R());
  R().BuildLightClusters(true, true);
  const std::vector<uint8_t> counts = ReadIntegerTexture(R().state->clusterCountsTexture);
  const std::vector<uint8_t> list = ReadIntegerTexture(R().state->clusterListTexture);
  EXPECT_EQ(counts[(8 * 16 + 8) * 4 + 0], 1);  // the decal
  EXPECT_EQ(counts[(8 * 16 + 8) * 4 + 1], 1);  // and the light in cell (8, 8)

  for (int i = 0; i < 9; ++i) records.Decal(-8.0f, -8.0f, 7.5f, 7.5f);
  records.Publish(R());
  R().BuildLightClusters(true, true);
  EXPECT_EQ(ReadIntegerTexture(R().state->clusterCountsTexture), counts);
  EXPECT_EQ(ReadIntegerTexture(R().state->clusterListTexture), list);
}

// Cluster textures made or resized hold no counts, slots or rows until a
// rebuild writes them: a rebuild that stops (lists full, a grid past 16-bit
// cell numbers) must not leave the shaders reading whatever memory the new
// storage was given as decals and lights.
TEST_F(SceneLightPixels, ClusterTexturesMadeOrResizedHoldNothingUntilARebuildWritesThem) {
  auto allZero = [](const std::vector<uint8_t>& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
  };
  // The half-float rows, as the GPU holds them.
  auto rows = [](uint32_t id) {
    const sTexture& t = g_TextureManager.GetTexture(id);
    std::vector<uint8_t> out(size_t(t.width) * t.height * 8);
    Render::BindTexture(0, TEXKIND_2D, t.glName);
    g_GL.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    g_GL.glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_HALF_FLOAT, out.data());
    return out;
  };
  RecordSet records;
  R().mapInfo.width = R().mapInfo.height = 16;
  R().CreateLightClusterTargets();
  EXPECT_TRUE(allZero(ReadIntegerTexture(R().state->clusterCountsTexture))) << "made";
  EXPECT_TRUE(allZero(ReadIntegerTexture(R().state->clusterListTexture))) << "made";
  EXPECT_TRUE(allZero(rows(R().state->decalDataTexture)));
  EXPECT_TRUE(allZero(rows(R().state->lightDataTexture)));

  struct {
    const char* what;
    int w, h;
    int fullDecals;       // decals over the whole map at the first rebuild
    const char* warning;  // why that rebuild stops
  } const kCases[] = {
      {"resized, lists full at the first rebuild", 20, 20, 12, "lists are full"},
      {"resized past 16-bit cell numbers", 300, 300, 1, "larger than 65536 square metres"},
  };
  for (const auto& c : kCases) {
    // Every cell counted on a 16 x 16 map first.
    records = RecordSet();
    R().mapInfo.width = R().mapInfo.height = 16;
    R().CreateLightClusterTargets();
    for (int z = 0; z < 16; ++z) records.Point(-7.5f, -7.5f + float(z), 0.4f);
    records.Decal(-8.0f, -8.0f, 7.5f, 7.5f);
    records.Publish(R());
    R().BuildLightClusters(true, true);
    ASSERT_FALSE(allZero(ReadIntegerTexture(R().state->clusterCountsTexture))) << c.what;

    R().mapInfo.width = c.w;
    R().mapInfo.height = c.h;
    R().CreateLightClusterTargets();
    records = RecordSet();
    for (int i = 0; i < c.fullDecals; ++i)
      records.Decal(-c.w * 0.5f, -c.h * 0.5f, c.w * 0.5f - 0.5f, c.h * 0.5f - 0.5f);
    records.Publish(R());
    R().state->clusterWarnings = 0;
    R().BuildLightClusters(true, true);
    EXPECT_TRUE(log.Has(c.warning)) << c.what;
    EXPECT_TRUE(allZero(ReadIntegerTexture(R().state->clusterCountsTexture))) << c.what;
    EXPECT_TRUE(allZero(ReadIntegerTexture(R().state->clusterListTexture))) << c.what;
  }
  EXPECT_FALSE(log.Has("[Error OpenGL]")) << log.Text();
}

TEST_F(SceneLightPixels, MapTargetsTakeTheirSizesAndASecondLoadOfTheSameSizeKeepsTheShadowMaps) {
  const std::unique_ptr<Map> map = MapOf(100, 60);
  R().OnMapLoaded(R().camera, map.get());
  struct {
    uint32_t id;
    int w, h, format;
  } const kTargets[] = {
      {R().state->floorShadowsTexture[0], 1600, 960, TEXFMT_R8},
      {R().state->floorShadowsTexture[3], 800, 480, TEXFMT_R8},
      {R().state->directionalShadowsTexture, 2048, 2048, TEXFMT_DEPTH16},
      {R().state->directionalStaticShadowTexture, 2048, 2048, TEXFMT_DEPTH16},
      {R().state->fogOfWarTexture, 1600, 960, TEXFMT_R8},
      {R().state->fogOfWarBlurred2Texture, 800, 480, TEXFMT_R8},
      {R().state->fogOfWarBlurredTexture, 1600, 960, TEXFMT_R8},
      {R().state->groundBounceTexture, 1024, 512, TEXFMT_SRGB8},
      {R().state->clusterCountsTexture, 100, 60, TEXFMT_RGBA8UI},
  };
  for (const auto& t : kTargets) {
    const sTexture& record = g_TextureManager.GetTexture(t.id);
    EXPECT_EQ(record.width, t.w) << record.name;
    EXPECT_EQ(record.height, t.h) << record.name;
    EXPECT_EQ(record.format, t.format) << record.name;
  }
  EXPECT_EQ(R().state->fogOfWarSceneTexture, R().state->fogOfWarBlurredTexture);
  EXPECT_NE(R().state->soundRingMesh, nullptr);
  EXPECT_GE(R().state->heightFogProgram, 0);
  EXPECT_EQ(std::string(g_TextureManager.GetTexture(R().state->floorShadowsTexture[2]).name), "floorShadowsTexture2");
  GLint compare = 0;
  Render::BindTexture(0, TEXKIND_2D, g_TextureManager.GetTexture(R().state->directionalShadowsTexture).glName);
  auto getParameter = rendertest::GLProc<void (*)(GLenum, GLenum, GLint*)>("glGetTexParameteriv");
  ASSERT_NE(getParameter, nullptr);
  getParameter(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, &compare);
  EXPECT_EQ(compare, GL_LEQUAL);
  const uint32_t fogFramebuffer = R().state->fogOfWarFB;

  Render::GLCounter_Install();
  R().CreateFloorShadowTargets();
  R().CreateDirectionalShadowTargets();
  EXPECT_EQ(Render::GLCounter_Count("glTexImage2D"), 0u);
  Render::GLCounter_Remove();
  R().OnMapLoaded(R().camera, map.get());
  EXPECT_EQ(R().state->fogOfWarFB, fogFramebuffer);
  EXPECT_FALSE(log.Has("[Error OpenGL]")) << log.Text();
}

TEST_F(SceneLightPixels, TheEditorSeesTheWholeMapThroughAWhiteFogAndCollectsNoOccluders) {
  const std::unique_ptr<Map> map = MapOf(16, 16);
  Entity_Template blocks;
  blocks.physicsFlags = PHYSICS_BLOCKS_VISION;
  LinkedList<Entity_Client>::sHead head;
  std::unique_ptr<Entity_Client> wall(Entity_Client::Create(&blocks, false));
  wall->clientNode.owner = wall.get();
  wall->clientNode.LinkAtEnd(&head);
  R().sceneSource.entities = &head;
  R().OnMapLoaded(R().camera, map.get());
  EXPECT_EQ(R().state->fogOccluderIds.Count(), 1);

  new Editor;
  R().OnMapLoaded(R().camera, map.get());
  EXPECT_EQ(R().state->fogOccluderIds.Count(), 0);
  std::unique_ptr<uint8_t[]> fog(g_TextureManager.ReadPixels(R().state->fogOfWarBlurredTexture));
  ASSERT_TRUE(fog);
  const sTexture& t = g_TextureManager.GetTexture(R().state->fogOfWarBlurredTexture);
  for (int i = 0; i < t.width * t.height; ++i) ASSERT_EQ(fog[i], 255) << i;
}
// The fixture map's entities as the client makes them, its lights and decal
// clustered by the map set-up, the floor drawn lit from above into 128 x 128.
class SceneLightFixtureMap : public SceneLightPixels {
 protected:
  static constexpr int kSide = 128;
  void SetUp() override {
    SceneLightPixels::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Own(new ObjectLibrary(), g_ObjectLibrary)->Load();
    // The decal sprites, as the client reads them at its start.
    g_TextureManager.LoadSpriteAtlas(kDecalAtlas);
    world.Init();
  }
  void TearDown() override {
    for (auto& e : entities) {
      if (e->collisionSlot >= 0) world.RemoveEntity(e->collisionSlot);
      e->collisionSlot = -1;
    }
    entities.clear();
    SceneLightPixels::TearDown();
  }
  // Loads the map and makes its entities; false when it cannot.
  bool LoadFixture(Map& map) { return scenetest::LoadMapEntities(map, world, head, entities); }
  // Straight down from 15 m over the map's centre.
  void TopCamera(Camera& c) {
    c.SetDefaults();
    c.SetPerspective(float(kSide), float(kSide), 60.0f, 5.0f, 50.0f);
    c.position = c.basePosition = Vector3(0.0f, 15.0f, 0.0f);
    c.Update(0);
  }
  // Where a ground point shows, in pixels (x up from the left, y up from the bottom).
  std::pair<float, float> ScreenOf(float x, float z) {
    const Matrix4 vp = Matrix4::Multiply(R().camera.projection, R().camera.view);
    const float* m = vp.m;
    const float cx = m[0] * x + m[2] * z + m[3], cy = m[4] * x + m[6] * z + m[7], cw = m[12] * x + m[14] * z + m[15];
    return {(cx / cw + 1.0f) * 0.5f * kSide, (cy / cw + 1.0f) * 0.5f * kSide};
  }
  // The pixel showing a ground point.
  std::pair<int, int> PixelOf(float x, float z) {
    const auto p = ScreenOf(x, z);
    return {int(p.first), int(p.second)};
  }
  // The ground point a pixel's centre shows: seen straight down, the floor
  // maps to the screen by a fixed linear map.
  std::pair<float, float> GroundOf(int px, int py) {
    const auto o = ScreenOf(0.0f, 0.0f), ex = ScreenOf(1.0f, 0.0f), ez = ScreenOf(0.0f, 1.0f);
    const float a = ex.first - o.first, b = ez.first - o.first, c = ex.second - o.second,
                d = ez.second - o.second;
    const float u = float(px) + 0.5f - o.first, v = float(py) + 0.5f - o.second, det = a * d - b * c;
    return {(u * d - b * v) / det, (a * v - c * u) / det};
  }
  // A white 16 x 16 m floor at height 0 with the lit program; with a
  // texture it is tiled 16 times across, and the shading views swap the
  // program as the render lists do.
  void DrawFloor(uint32_t texture = 0, bool variant = false) {
    const int stride = texture ? 32 : 24;
    sShaderOptions key;
    key.layout.Add(VATTR_POSITION, VCT_FLOAT, 3, false, stride);
    key.layout.Add(VATTR_NORMAL, VCT_FLOAT, 3, false, stride);
    if (texture) key.layout.Add(VATTR_TEXCOORD1, VCT_FLOAT, 2, false, stride);
    for (int option : {SHADER_LIGHTING_ENABLED, SHADER_LIGHTING_DIRECTIONAL, SHADER_CLUSTER_DECALS})
      key.SetOption(option, true);
    key.SetOption(SHADER_PIXEL_TEXTURE_DIFFUSE, texture != 0);
    sShaderProgram* program = g_ShaderManager->GetProgramByIndex(
        g_ShaderManager->GetProgram(kUnifiedVertPath, kUnifiedFragPath, key));
    if (variant) program = R().GetProgramVariant(program);
    ASSERT_NE(program, nullptr);
    ASSERT_NE(program->glName, 0u);
    const float v[4][8] = {{-8, 0, -8, 0, 1, 0, 0, 0},
                           {8, 0, -8, 0, 1, 0, 16, 0},
                           {8, 0, 8, 0, 1, 0, 16, 16},
                           {-8, 0, 8, 0, 1, 0, 0, 16}};
    const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    sVertexLayout layout = {};
    layout.Add(VATTR_POSITION, VCT_FLOAT, 3, false, 32, reinterpret_cast<uintptr_t>(&v[0][0]));
    layout.Add(VATTR_NORMAL, VCT_FLOAT, 3, false, 32, reinterpret_cast<uintptr_t>(&v[0][3]));
    if (texture) layout.Add(VATTR_TEXCOORD1, VCT_FLOAT, 2, false, 32, reinterpret_cast<uintptr_t>(&v[0][6]));
    Render::UseProgram(program->glName);
    GameRenderer_SetCameraMatrices(*program, R().camera);
    const float rows[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    g_GL.glUniformMatrix3x4fv(program->modelMatrix, 1, GL_FALSE, rows);
    if (program->multiplyColor >= 0) g_GL.glUniform4f(program->multiplyColor, 1.0f, 1.0f, 1.0f, 1.0f);
    R().UpdateShadowCamera();
    R().BindSceneTextures();
    if (texture) g_TextureManager.Bind(texture, 0);
    Render::SetBlend(false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
    Render::SetDepthTest(false);
    Render::SetCulling(false, 0);
    Render::DrawClientArrays(layout, indices, 6, PRIM_TRIANGLES);
  }

  // Sets the renderer up over a map whose entities are made, seen from above.
  void ShowFromAbove(Map& map) {
    R().sceneSource.entities = &head;
    R().sceneSource.collisionWorld = &world;
    Camera camera;
    TopCamera(camera);
    R().OnMapLoaded(camera, &map);
  }
  // Loads the fixture map and sets the renderer up over it.
  void LoadFromAbove(Map& map) {
    ASSERT_TRUE(LoadFixture(map));
    ShowFromAbove(map);
  }
  // The lit floor drawn into a target of its own, read back.
  std::vector<uint8_t> FloorPixels(const char* targetName, uint32_t texture = 0, bool variant = false) {
    rendertest::PushTarget(targetName, kSide, kSide, TEXFMT_RGBA8);
    Render::SetViewport(0, 0, kSide, kSide);
    Render::Clear(1 | 2, 0xFF000000u);
    DrawFloor(texture, variant);
    std::vector<uint8_t> pixels = rendertest::ReadRGBA(kSide, kSide);
    Render::PopFrameBuffer();
    return pixels;
  }

  // An entity of a template placed on the map, as an effect spawns it.
  Entity_Client* Spawn(Entity_Template* t, const Vector3& at) {
    entities.emplace_back(t->GetEntityType()->clientFactory(t, true));
    Entity_Client* e = entities.back().get();
    e->collisionWorld = &world;
    e->SetTransform(e->scale, at, Matrix3());
    e->Init();
    e->clientNode.owner = e;
    e->clientNode.LinkAtEnd(&head);
    return e;
  }
  // The map left as the client leaves it: its entities deleted, then the
  // renderer's map lists cleared.
  void Unload() {
    for (auto& e : entities) {
      if (e->collisionSlot >= 0) world.RemoveEntity(e->collisionSlot);
      e->collisionSlot = -1;
    }
    entities.clear();
    R().ClearMapLists();
  }
  // The clusters' part of a frame.
  void LightsOfAFrame() { R().BuildLightClusters(R().HaveLightsChanged(), R().HaveDecalsChanged()); }

  CollisionWorld world{false};
  LinkedList<Entity_Client>::sHead head;
  std::vector<std::unique_ptr<Entity_Client>> entities;
};

TEST_F(SceneLightFixtureMap, LightsDecalAndAShadowedWallShowFromAbove) {
  Map map("tests/client/fixtures/maps/render_lights.xml");
  ASSERT_NO_FATAL_FAILURE(LoadFromAbove(map));
  // The spot shines down, the door blocks vision from the shadow light.
  const Light_Client* spot = static_cast<Light_Client*>(entities[2].get());
  EXPECT_NEAR(spot->GetLightDirection().y, -1.0f, 1e-5f);
  EXPECT_EQ(R().state->lightCount, 3);
  EXPECT_EQ(R().state->decalCount, 1);
  EXPECT_LT(R().state->pointLightShadowBytes[3][16], 255);  // the ray towards the door stops

  const std::vector<uint8_t> pixels = FloorPixels("lights_pixels");
  EXPECT_TRUE(bm2test::MatchesGolden("tests/client/golden/render_lights.png", pixels.data(), kSide, kSide, 3, 0.005));

  auto rgb = [&](float x, float z) {
    const auto p = PixelOf(x, z);
    const uint32_t c = rendertest::PixelAt(pixels, kSide, p.first, p.second);
    return std::vector<int>{int(c >> 24), int(c >> 16 & 0xFF), int(c >> 8 & 0xFF)};
  };
  // 0x40 sRGB is 0.0513 linear: 13 of 255 in the target.
  const std::vector<int> ambient = {13, 13, 13};
  struct {
    const char* what;
    float x, z;
    int channel;  // -1: ambient only
  } const kPixels[] = {
      {"under the red light", -4.0f, -4.0f, 0},
      {"5 m from it", -4.0f, 1.0f, -1},
      {"inside the green cone", 4.0f, -4.0f, 1},
      {"outside the cone", 4.0f, -1.5f, -1},
      {"in front of the door", 4.5f, 4.0f, 3},
      {"behind the door", 6.5f, 4.0f, -1},
  };
  for (const auto& c : kPixels) {
    const std::vector<int> got = rgb(c.x, c.z);
    if (c.channel < 0) {
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], ambient[k], 2) << c.what;
    } else if (c.channel < 3) {
      EXPECT_GT(got[c.channel], 150) << c.what;
      EXPECT_LT(got[(c.channel + 1) % 3], 60) << c.what;
    } else {
      for (int k = 0; k < 3; ++k) EXPECT_GT(got[k], 60) << c.what;  // white light
    }
  }
  // The decal's colour replaces the floor's: darker than white-lit, and red.
  const std::vector<int> decal = rgb(-4.0f, 4.0f);
  EXPECT_GE(decal[0], decal[1]) << decal[0] << " " << decal[1];
  EXPECT_LT(decal[1], ambient[1]) << decal[1];
  EXPECT_FALSE(log.Has("[Error OpenGL]")) << log.Text();
}

// The shading views on the lit, textured floor of the fixture: the mip level
// tint, the light alone, and the decal and light counts of each metre cell.
TEST_F(SceneLightFixtureMap, EachShadingViewChangesThePictureAsItShould) {
  Map map("tests/client/fixtures/maps/render_lights.xml");
  ASSERT_NO_FATAL_FAILURE(LoadFromAbove(map));
  const uint32_t grass = g_TextureManager.Load("data/textures/terrain/grass.dds", true);
  ASSERT_NE(grass, 0u);
  ASSERT_EQ(g_TextureManager.GetTexture(grass).width, 64);
  const std::vector<uint8_t> plain = FloorPixels("views_plain", grass, true);
  // The cluster counts the CPU built, per metre cell: decals, lights.
  const std::vector<uint8_t> counts = ReadIntegerTexture(R().state->clusterCountsTexture);
  auto cellCount = [&](float x, float z, int which) {
    const int cx = int(std::floor(x + 8.0f)), cz = int(std::floor(z + 8.0f));
    return int(counts[size_t(cz * 16 + cx) * 4 + size_t(which)]);
  };
  auto rgb = [&](const std::vector<uint8_t>& pixels, float x, float z) {
    const auto p = PixelOf(x, z);
    const uint32_t c = rendertest::PixelAt(pixels, kSide, p.first, p.second);
    return std::array<int, 3>{int(c >> 24), int(c >> 16 & 0xFF), int(c >> 8 & 0xFF)};
  };
  // Ambient only, away from every light and the decal (centres of cells).
  const float qx = -4.5f, qz = 0.5f;
  ASSERT_EQ(cellCount(qx, qz, 0), 0);
  ASSERT_EQ(cellCount(qx, qz, 1), 0);
  const auto grassLit = rgb(plain, qx, qz);
  EXPECT_GT(grassLit[1], grassLit[2] + 1);  // the green of the grass

  // Mipmap levels: 1024 texels over about 120 pixels pick level 3, tinted
  // orange (255, 102, 0) at half strength.
  R().showMipLevels = true;
  const auto mips = rgb(FloorPixels("views_mips", grass, true), qx, qz);
  R().showMipLevels = false;
  EXPECT_GT(mips[0], 60) << mips[0] << " " << mips[1] << " " << mips[2];
  EXPECT_GT(mips[0], mips[1] + 20);
  EXPECT_GT(mips[1], mips[2]);

  // Lighting only: the grass is gone, the dim grey ambient (13 in linear) stays.
  R().lightingOnly = true;
  const std::vector<uint8_t> only = FloorPixels("views_lighting", grass, true);
  R().lightingOnly = false;
  const auto grey = rgb(only, qx, qz);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(grey[k], 13, 2) << k;
  const auto red = rgb(only, -4.0f, -4.0f);  // the red light on white
  EXPECT_GT(red[0], 200);
  EXPECT_GT(red[0], rgb(plain, -4.0f, -4.0f)[0]);

  // Decal and light counts: a cell without any is near black, one with a
  // decal or one light blue, one with several cyan, green or warmer.
  struct Case {
    const char* what;
    bool* view;
    int which;
  } const kViews[] = {{"decals", &R().decalDebug, 0}, {"lights", &R().showLightClusters, 1}};
  for (const Case& c : kViews) {
    *c.view = true;
    const std::vector<uint8_t> shown = FloorPixels(c.what, grass, true);
    *c.view = false;
    int seen[3] = {0, 0, 0};  // cells checked with none, one, several
    for (int cz = 0; cz < 16; ++cz)
      for (int cx = 0; cx < 16; ++cx) {
        const float x = float(cx) - 7.5f, z = float(cz) - 7.5f;
        const int n = cellCount(x, z, c.which);
        const auto got = rgb(shown, x, z);
        if (n == 0) {
          EXPECT_LT(got[2], 60) << c.what << " " << x << " " << z;
          ++seen[0];
        } else if (n == 1) {
          EXPECT_GT(got[2], 150) << c.what << " " << x << " " << z;
          EXPECT_LT(got[0], 80) << c.what << " " << x << " " << z;
          ++seen[1];
        } else {
          EXPECT_GT(std::max(got[0], got[1]), 120) << c.what << " " << n << " at " << x << " " << z;
          ++seen[2];
        }
      }
    EXPECT_GT(seen[0], 0) << c.what;
    EXPECT_GT(seen[1], 0) << c.what;
  }
  g_TextureManager.Release(grass);
  EXPECT_FALSE(log.Has("[Error OpenGL]")) << log.Text();
}

TEST_F(SceneLightFixtureMap, ABoxLimitedPointLightBrightensOnlyInsideItsBox) {
  Map map("tests/client/fixtures/maps/render_box_light.xml");
  ASSERT_NO_FATAL_FAILURE(LoadFromAbove(map));
  ASSERT_EQ(R().state->lightCount, 1);
  const std::vector<uint8_t> pixels = FloorPixels("box_light_pixels");
  auto green = [&](float x, float z) {
    const auto p = PixelOf(x, z);
    return int(rendertest::PixelAt(pixels, kSide, p.first, p.second) >> 16 & 0xFF);
  };
  // The box: x from -1 to 4, z from -4 to 2 around the light.
  struct {
    float x, z;
    bool lit;
  } const kPoints[] = {{-0.5f, 0.0f, true},  {1.5f, 0.0f, true},   {0.0f, -1.5f, true}, {0.0f, 1.5f, true},
                       {-2.5f, 0.0f, false}, {-3.5f, 0.0f, false}, {0.0f, 3.5f, false}, {1.0f, 3.5f, false}};
  for (const auto& c : kPoints) {
    if (c.lit)
      EXPECT_GT(green(c.x, c.z), 40) << c.x << " " << c.z;
    else
      EXPECT_LE(green(c.x, c.z), 15) << c.x << " " << c.z;  // the ambient light only
  }
}

// The blood of a map is its decal's picture or the floor, never memory that no
// picture was written into: after another map's fights (whose first decal,
// a thrown streak, gave the clusters their atlas before that map's decals
// went with it), and while the picture is held back, as a loaded machine
// meets it: its file not read yet, or its texture given back with the last
// map and not there when the decal asks for it again. Each picture is
// compared pixel by pixel with the same map fresh, and with its floor alone.
TEST_F(SceneLightFixtureMap,
       BloodShowsItsPictureOrTheFloorAfterAnotherMapsFightsAndWhileItsPictureIsHeldBack) {
  // The blood's picture from files of the test's own, so that it can be held
  // back; 4 m wide, some 30 pixels across.
  const std::string blood = bm2test::ReadFile(kDecalPicture);
  ASSERT_FALSE(blood.empty());
  std::vector<std::unique_ptr<Entity_Template>> templates;
  auto bloodFrom = [&](const std::string& path) {
    tinyxml2::XMLDocument document;
    const std::string xml =
        "<Entity name=\"Held Blood\" type=\"Decal\"><PhysicalParams solid=\"false\"/>"
        "<Decal size=\"4\"/><RenderObject3D diffuseTex=\"" +
        path + "\" blendMode=\"multiply\"/></Entity>";
    EXPECT_EQ(document.Parse(xml.c_str()), tinyxml2::XML_SUCCESS);
    templates.emplace_back(EntityType::CreateTemplateInstance("Decal"));
    templates.back()->LoadXML(document.FirstChildElement("Entity"));
    return templates.back().get();
  };

  // The fixture map with a blood of ours in place of its own (none: no blood).
  std::unique_ptr<Map> map;
  auto loadMap = [&](Entity_Template* withBlood) {
    map = std::make_unique<Map>("tests/client/fixtures/maps/render_lights.xml");
    ASSERT_TRUE(LoadFixture(*map));
    for (auto it = entities.begin(); it != entities.end(); ++it)
      if ((*it)->GetEntityType() == Decal_Client::s_EntityType) {
        entities.erase(it);
        break;
      }
    if (withBlood) Spawn(withBlood, Vector3(-4.0f, 0.0f, 4.0f));
    ShowFromAbove(*map);
    LightsOfAFrame();
  };
  // Pixels beyond the rasteriser's one-step differences from a picture.
  auto differing = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int n = 0;
    for (size_t i = 0; i < a.size(); i += 4)
      for (size_t k = 0; k < 3; ++k)
        if (std::abs(int(a[i + k]) - int(b[i + k])) > 2) {
          ++n;
          break;
        }
    return n;
  };

  const std::string firstPath = bm2test::TempDir() + "/blood/fresh.dds";
  ASSERT_TRUE(bm2test::WriteFile(firstPath, blood));
  ASSERT_NO_FATAL_FAILURE(loadMap(nullptr));
  const std::vector<uint8_t> floor = FloorPixels("blood_floor");
  Unload();
  ASSERT_NO_FATAL_FAILURE(loadMap(bloodFrom(firstPath)));
  const std::vector<uint8_t> fresh = FloorPixels("blood_fresh");
  ASSERT_GT(differing(fresh, floor), 200) << "the blood shows on the fresh map";

  // Another map's fights: a heavy hit throws a streak first, then splatters.
  auto fights = [&] {
    Unload();
    const std::unique_ptr<Map> other = MapOf(20, 12);
    Camera camera;
    TopCamera(camera);
    R().OnMapLoaded(camera, other.get());
    float x = -3.0f;
    for (const char* name : {"Decal Blood Directional 1", "Decal Blood Splatter 1",
                             "Decal Blood Directional 2", "Decal Blood Splatter 2"}) {
      Entity_Template* t = g_ObjectLibrary->FindEntity(Utils::HashName(name));
      ASSERT_NE(t, nullptr) << name;
      Spawn(t, Vector3(x += 1.5f, 0.0f, 1.0f));
    }
    LightsOfAFrame();
    ASSERT_EQ(R().state->decalCount, 4);
  };

  enum Hold { PRESENT, NOT_READ_YET, GONE_WITH_THE_LAST_MAP, GONE_WHILE_IT_LIES };
  struct {
    const char* what;
    bool fights;
    Hold hold;
  } const kCases[] = {
      {"after another map's fights", true, PRESENT},
      {"after another map's fights, its file not read yet", true, NOT_READ_YET},
      {"its texture given back with the last map, its file not there when asked again", false,
       GONE_WITH_THE_LAST_MAP},
      {"its file gone while it lies there, all textures read again", false, GONE_WHILE_IT_LIES},
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string path = bm2test::TempDir() + "/blood/case" + std::to_string(n++) + ".dds";
    Entity_Template* held = bloodFrom(path);
    if (c.hold != NOT_READ_YET) ASSERT_TRUE(bm2test::WriteFile(path, blood));
    if (c.hold == GONE_WITH_THE_LAST_MAP) {
      Unload();
      ASSERT_NO_FATAL_FAILURE(loadMap(held));
      EXPECT_EQ(differing(FloorPixels("blood_before"), fresh), 0);
      std::remove(path.c_str());
    }
    if (c.fights) ASSERT_NO_FATAL_FAILURE(fights());
    Unload();
    ASSERT_NO_FATAL_FAILURE(loadMap(held));
    if (c.hold == GONE_WHILE_IT_LIES) {
      std::remove(path.c_str());
      g_TextureManager.ReloadAll();
      LightsOfAFrame();
    }
    if (c.hold == PRESENT) {
      EXPECT_EQ(differing(FloorPixels("blood_again"), fresh), 0);
      continue;
    }
    // Held back: the floor, as if no blood lay there.
    EXPECT_EQ(differing(FloorPixels("blood_held"), floor), 0);
    ASSERT_TRUE(bm2test::WriteFile(path, blood));
    if (c.hold == NOT_READ_YET) {
      // The decal asks for its file again at the next map load.
      Camera camera;
      TopCamera(camera);
      R().OnMapLoaded(camera, map.get());
    } else {
      // Its texture is read again where it stands (all textures reloaded):
      // the next frame lays the blood.
      g_TextureManager.ReloadAll();
    }
    LightsOfAFrame();
    EXPECT_EQ(differing(FloorPixels("blood_arrived"), fresh), 0);
  }
  EXPECT_FALSE(log.Has("[Error OpenGL]")) << log.Text();
}

// Splatters and the streaks a heavy hit throws lie on one map and draw from
// one atlas, the texture of whichever decal the map laid first: each must
// still show its own sprite. Every pixel of a decal is held against the
// texels of its sprite it shows: where they are solid the floor turns to
// blood, where they are clear the floor shows as it is without blood.
TEST_F(SceneLightFixtureMap, SplattersAndStreaksEachShowTheirOwnSpriteWhicheverTheMapLaidFirst) {
  // Every shipped decal names a sprite of the one decal atlas; splatters and
  // streaks name different ones.
  const uint32_t atlas = g_TextureManager.Load("data/textures/fx/decals.dds", true);
  ASSERT_NE(atlas, 0u);
  const sTexture& sheet = g_TextureManager.GetTexture(atlas);
  std::vector<std::pair<std::string, std::string>> named;  // template, sprite
  g_ObjectLibrary->entities.ForEach([&](Entity_Template* t) {
    if (t->GetEntityType() != Decal_Template::s_EntityType) return;
    ASSERT_EQ(t->renderObjects3D.Count(), 1) << t->name.GetText();
    const char* sprite = t->renderObjects3D[0].diffuseTex;
    const uint32_t id = g_TextureManager.Load(sprite, true);
    EXPECT_TRUE(g_TextureManager.GetTexture(id).atlasSprite) << t->name.GetText() << ": " << sprite;
    EXPECT_EQ(g_TextureManager.GetTexture(id).glName, sheet.glName) << t->name.GetText() << ": " << sprite;
    g_TextureManager.Release(id);
    named.emplace_back(t->name.GetText(), sprite);
  });
  EXPECT_EQ(named.size(), 13u);
  for (const auto& [name, sprite] : named) {
    if (name.find("Splatter") != std::string::npos) EXPECT_EQ(sprite, "blood") << name;
    if (name.find("Directional") != std::string::npos) EXPECT_EQ(sprite, "blood_directional") << name;
  }

  // The atlas's top level as the GPU decodes it, rows bottom first.
  const int aw = sheet.width, ah = sheet.height;
  std::vector<uint8_t> texels(size_t(aw) * ah * 4);
  Render::BindTexture(0, TEXKIND_2D, sheet.glName);
  g_GL.glPixelStorei(GL_PACK_ALIGNMENT, 1);
  g_GL.glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  // The sprites of the atlas's list (x, y, w, h from its top-left).
  struct Sprite {
    int x, y, w, h;
  };
  const Sprite splat = {0, 0, 64, 64}, streak = {64, 0, 32, 64};

  std::unique_ptr<Map> map;
  auto load = [&](const std::vector<std::pair<const char*, float>>& decals) {
    Unload();
    map = std::make_unique<Map>("tests/client/fixtures/maps/render_decals.xml");
    ASSERT_TRUE(LoadFixture(*map));
    for (const auto& [name, x] : decals) {
      Entity_Template* t = g_ObjectLibrary->FindEntity(Utils::HashName(name));
      ASSERT_NE(t, nullptr) << name;
      // Widened as the editor's size does, to some 40 pixels.
      auto* d = static_cast<Decal_Client*>(Spawn(t, Vector3(x, 0.0f, 0.0f)));
      d->size = 6.0f;
      d->UpdateClusterState();
    }
    ShowFromAbove(*map);
    LightsOfAFrame();
  };
  ASSERT_NO_FATAL_FAILURE(load({}));
  const std::vector<uint8_t> floor = FloorPixels("decals_floor");

  // A decal of a sprite lies w by d metres about (x, 0): the picture's top
  // row towards +z, its longer side the size.
  struct Laid {
    const char* name;
    Sprite sprite;
    float x, w, d;
  };
  const Laid splatter = {"Decal Blood Splatter 1", splat, -3.5f, 6.0f, 6.0f};
  const Laid thrown = {"Decal Blood Directional 1", streak, 3.5f, 3.0f, 6.0f};
  // The alpha of the 4 x 4 texels around a point of a sprite (u, v from its
  // bottom-left in 0..1): the least and the most of them.
  auto alphaAround = [&](const Sprite& s, float u, float v) {
    const int tx = s.x + int(std::floor(u * float(s.w) - 0.5f)),
              ty = (ah - s.y - s.h) + int(std::floor(v * float(s.h) - 0.5f));
    int least = 255, most = 0;
    for (int y = ty - 1; y <= ty + 2; ++y)
      for (int x = tx - 1; x <= tx + 2; ++x) {
        const int a =
            texels[(size_t(std::clamp(y, 0, ah - 1)) * aw + size_t(std::clamp(x, 0, aw - 1))) * 4 + 3];
        least = std::min(least, a);
        most = std::max(most, a);
      }
    return std::pair<int, int>{least, most};
  };
  auto check = [&](const std::vector<uint8_t>& pixels, const Laid& laid) {
    SCOPED_TRACE(laid.name);
    int solid = 0, clear = 0;
    for (int py = 0; py < kSide; ++py)
      for (int px = 0; px < kSide; ++px) {
        const auto [x, z] = GroundOf(px, py);
        const float u = (x - laid.x) / laid.w + 0.5f, v = z / laid.d + 0.5f;
        if (u < 0.0f || u > 1.0f || v < 0.0f || v > 1.0f) continue;
        const auto [least, most] = alphaAround(laid.sprite, u, v);
        const uint32_t got = rendertest::PixelAt(pixels, kSide, px, py),
                       bare = rendertest::PixelAt(floor, kSide, px, py);
        const int red = int(got >> 24), green = int(got >> 16 & 0xFF), bareGreen = int(bare >> 16 & 0xFF);
        if (least >= 128) {
          ++solid;
          EXPECT_LT(green, bareGreen - 40) << "solid at " << x << " " << z;
          EXPECT_GT(red, green) << "solid at " << x << " " << z;
        } else if (most <= 2) {
          ++clear;
          for (int k = 8; k < 32; k += 8)
            EXPECT_NEAR(int(got >> k & 0xFF), int(bare >> k & 0xFF), 2) << "clear at " << x << " " << z;
        }
      }
    // Enough of both for the shape to tell one sprite from the other.
    EXPECT_GT(solid, 40);
    EXPECT_GT(clear, 200);
  };

  const struct {
    const char* what;
    std::vector<Laid> order;
  } kOrders[] = {{"a splatter first", {splatter, thrown}}, {"a streak first", {thrown, splatter}}};
  std::vector<std::vector<uint8_t>> pictures;
  for (const auto& c : kOrders) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<const char*, float>> decals;
    for (const Laid& l : c.order) decals.emplace_back(l.name, l.x);
    ASSERT_NO_FATAL_FAILURE(load(decals));
    ASSERT_EQ(R().state->decalCount, 2);
    EXPECT_FLOAT_EQ(R().state->decalAtlasParam, 4.0f);  // the 256 x 64 atlas
    pictures.push_back(FloorPixels("decals_laid"));
    for (const Laid& l : c.order) check(pictures.back(), l);
  }
  EXPECT_EQ(pictures[0], pictures[1]);
  g_TextureManager.Release(atlas);
  EXPECT_FALSE(log.Has("[Error")) << log.Text();
}
}  // namespace
