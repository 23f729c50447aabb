// Drawn paths: curve sampling, control points, the ribbon vertices on a
// real GL buffer, the end staying inside the map, closest-point picking and
// the co-op drawing; then the path pass's pieces that need no GPU.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "client/entities/actionwp_client.h"
#include "client/entities/human_client.h"
#include "client/game_client.h"
#include "client/path/plannedpath.h"
#include "client/render/gltable.h"
#include "client/render/renderinstance.h"
#include "client/render/texturemanager.h"
#include "client/render/vertexbuffer.h"
#include "client/scene/gamerenderer_internal.h"
#include "client/scene/passes/plannedpaths.h"
#include "client_test_support.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/map/map.h"
#include "common/objectlibrary/objectlibrary.h"
#include "render/render_test_support.h"
#include "scene_test_support.h"

using cltest::ClientFixture;

namespace {
using GetBufferSubData = void (*)(GLenum, GLintptr, GLsizeiptr, void*);

// The ribbon's vertices as the GPU holds them.
std::vector<sRibbonVertex> ReadRibbon(const VertexBuffer* ribbon, int32_t vertices) {
  std::vector<sRibbonVertex> out(size_t(vertices > 0 ? vertices : 0));
  if (out.empty()) return out;
  auto read = rendertest::GLProc<GetBufferSubData>("glGetBufferSubData");
  Render::BindArrayBuffer(ribbon->vbo);
  read(GL_ARRAY_BUFFER, 0, GLsizeiptr(out.size() * sizeof(sRibbonVertex)), out.data());
  return out;
}

class Ribbons : public rendertest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    g_GameRenderer = new SceneRenderer;
    g_GameRenderer->Init();
  }
  void TearDown() override {
    delete g_GameRenderer;
    g_GameRenderer = nullptr;
    EngineTest::TearDown();
  }
};

TEST_F(Ribbons, TwoIdenticalVerticesAPointWithLengthAndSide) {
  VertexBuffer* ribbon = PlannedPath_CreateRenderBuffer(8);
  ASSERT_NE(ribbon, nullptr);
  EXPECT_EQ(ribbon->layout.GetStride(), 24);

  // One point draws nothing, two draw four vertices.
  const Vector3 one[1] = {Vector3(1, 0, 1)};
  PlannedPath_FillRenderBuffer(one, ribbon, 1, 0);
  EXPECT_EQ(ribbon->drawCount, 0);
  const Vector3 two[2] = {Vector3(0, 0, 0), Vector3(2, 0, 0)};
  PlannedPath_FillRenderBuffer(two, ribbon, 2, 0);
  EXPECT_EQ(ribbon->drawCount, 4);

  // An L: east 2 m, then north 1 m.
  const Vector3 l[3] = {Vector3(0, 0, 0), Vector3(2, 0, 0), Vector3(2, 0, 1)};
  PlannedPath_FillRenderBuffer(l, ribbon, 3, 0);
  ASSERT_EQ(ribbon->drawCount, 6);
  // The side is across the chord from the point before to the point after.
  const float s = 1.0f / std::sqrt(5.0f);
  struct Row {
    float x, z, length, sideX, sideZ;
  } const expect[3] = {
      {0, 0, 2, 0, 1},  // the extrapolated predecessor lies 2 m west
      {2, 0, 4, -s, 2 * s},
      {2, 1, 5, -1, 0},  // the successor is extrapolated too
  };
  const std::vector<sRibbonVertex> v = ReadRibbon(ribbon, 6);
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    for (int32_t k = 0; k < 2; ++k) {
      const sRibbonVertex& r = v[size_t(2 * i + k)];
      EXPECT_FLOAT_EQ(r.x, expect[i].x);
      EXPECT_FLOAT_EQ(r.z, expect[i].z);
      EXPECT_FLOAT_EQ(r.length, expect[i].length);
      EXPECT_NEAR(r.sideX, expect[i].sideX, 1e-6f);
      EXPECT_NEAR(r.sideZ, expect[i].sideZ, 1e-6f);
    }
  }

  // A refill from point 2 keeps the earlier vertices and goes on with the length.
  const Vector3 moved[3] = {Vector3(0, 0, 0), Vector3(2, 0, 0), Vector3(2, 0, 3)};
  PlannedPath_FillRenderBuffer(moved, ribbon, 3, 2);
  const std::vector<sRibbonVertex> after = ReadRibbon(ribbon, 6);
  EXPECT_FLOAT_EQ(after[2].length, 4.0f);
  EXPECT_FLOAT_EQ(after[4].z, 3.0f);
  EXPECT_FLOAT_EQ(after[4].length, 2.0f + 3.0f);

  // A peer's count beyond the buffer is cut to its room.
  std::vector<Vector3> many(50);
  for (size_t i = 0; i < many.size(); ++i) many[i] = Vector3(float(i), 0, 0);
  PlannedPath_FillRenderBuffer(many.data(), ribbon, 50, 0);
  EXPECT_EQ(ribbon->drawCount, 16);
  PlannedPath_ReleaseRenderBuffer(ribbon);
  EXPECT_EQ(ribbon, nullptr);
}

// What the player sees: a trooper's plan drawn by the pass from above.
TEST_F(Ribbons, APlanShowsAsARibbonAlongItsLine) {
  constexpr int kSide = 128;
  Camera& c = g_GameRenderer->camera;
  c.SetDefaults();
  c.SetPerspective(float(kSide), float(kSide), 60.0f, 5.0f, 100.0f);
  c.position = Vector3(0.0f, 14.0f, 0.0f);
  c.Update(0);
  Human_Template t;
  t.type = HUMAN_GOODGUY;
  t.health = 100;
  t.physicsEnabled = false;
  std::unique_ptr<Human_Client> h(static_cast<Human_Client*>(Human_Client::Create(&t, true)));
  h->health = 100.0f;
  h->position = Vector3(-6.0f, 0.0f, 0.0f);
  ASSERT_NE(h->mainPath.ribbon, nullptr);
  std::vector<Vector3> line;
  for (int32_t i = 0; i <= 180; ++i) line.push_back(Vector3(-6.0f + float(i) / 15.0f, 0.0f, 0.0f));
  h->mainPath.SetPoints(0, 0, int32_t(line.size()), line.data());
  ASSERT_EQ(h->mainPath.GetDrawCount(), 2 * int32_t(line.size()));

  auto draw = [&]() {
    rendertest::Target target = rendertest::PushTarget("path_pixels", kSide, kSide, TEXFMT_RGBA8);
    Render::SetViewport(0, 0, kSide, kSide);
    Render::Clear(1 | 2, 0xFF000000u);
    SceneRenderer_Get()->RenderPlannedPaths();
    std::vector<uint8_t> out = rendertest::ReadRGBA(kSide, kSide);
    Render::PopFrameBuffer();
    return out;
  };
  std::vector<uint8_t> pixels = draw();
  // The brightest pixel of the middle of the centre row or column (the line
  // from x = -3 to 3 m: away from the marker at its end), and of the top row.
  auto brightest = [&](bool row, int at) {
    uint32_t best = 0;
    for (int i = 40; i < 88; ++i) {
      const uint32_t p = rendertest::PixelAt(pixels, kSide, row ? i : at, row ? at : i);
      const uint32_t r = p >> 24;
      best = r > best ? r : best;
    }
    return best;
  };
  EXPECT_GT(std::max(brightest(true, kSide / 2), brightest(false, kSide / 2)), 20u);
  EXPECT_LT(brightest(true, 2), 10u);
  // Without a plan the same frame shows nothing there.
  h->mainPath.Clear();
  pixels = draw();
  EXPECT_LT(std::max(brightest(true, kSide / 2), brightest(false, kSide / 2)), 10u);
  h.reset();
}

// What the player sees while aiming a grenade: the throw arc's strip, drawn
// by the pass as a ribbon along the flight, and nothing once it is emptied.
// The throw arc's strip: the flight's vertices on the GPU as the path pass
// reads ribbons (x, y, z, distance; side), drawn along the flight, emptied
// for a throw that cannot fly, and freed with its waypoint.
TEST_F(Ribbons, AThrowArcShowsItsFlightAsARibbon) {
  Entity_Template t;
  std::unique_ptr<ActionWP_Client> wp(static_cast<ActionWP_Client*>(ActionWP_Client::Create(&t, true)));
  wp->arcInstance = ActionWP_Client::CreateArcInstance();
  const RenderInstance3D* arc = g_GameRenderer->GetRenderInstance(wp->arcInstance);
  ASSERT_TRUE(arc && arc->vertexBuffer);
  const VertexBuffer* strip = arc->vertexBuffer;
  EXPECT_EQ(strip->layout.GetStride(), int32_t(sizeof(sArcVertex)));
  EXPECT_EQ(strip->drawCount, 0);
  // A lob from x = -6 to 6 m along z = 0, two vertices a point.
  float travelled = 0.0f;
  for (int32_t i = 0; i <= 120; ++i) {
    const float x = -6.0f + float(i) * 0.1f;
    const sArcVertex v = {x, 0.11f + 0.3f * (1.0f - x * x / 36.0f), 0.0f, travelled, 0.0f, 1.0f};
    wp->arcVertices.Add(v);
    wp->arcVertices.Add(v);
    travelled += 0.1f;
  }
  wp->UploadArc();
  ASSERT_EQ(strip->drawCount, wp->arcVertices.Count());
  const std::vector<sRibbonVertex> held = ReadRibbon(strip, strip->drawCount);
  for (int32_t i : {0, 121, 241}) {
    EXPECT_FLOAT_EQ(held[size_t(i)].x, wp->arcVertices[i].x) << i;
    EXPECT_FLOAT_EQ(held[size_t(i)].y, wp->arcVertices[i].y) << i;
    EXPECT_FLOAT_EQ(held[size_t(i)].length, wp->arcVertices[i].distance) << i;
    EXPECT_FLOAT_EQ(held[size_t(i)].sideZ, 1.0f) << i;
  }
  // What the player sees while aiming: the pass draws it from above as a
  // ribbon along the flight (close over its middle, a few pixels wide).
  constexpr int kSide = 128;
  Camera& c = g_GameRenderer->camera;
  c.SetDefaults();
  c.SetPerspective(float(kSide), float(kSide), 60.0f, 0.1f, 100.0f);
  c.basePosition = Vector3(0.0f, 3.0f, 0.0f);
  c.Update(0);
  auto litInTheMiddleRow = [&]() {
    rendertest::Target target = rendertest::PushTarget("arc_pixels", kSide, kSide, TEXFMT_RGBA8);
    Render::SetViewport(0, 0, kSide, kSide);
    Render::Clear(1 | 2, 0xFF000000u);
    SceneRenderer_Get()->RenderPlannedPaths();
    const std::vector<uint8_t> pixels = rendertest::ReadRGBA(kSide, kSide);
    Render::PopFrameBuffer();
    int32_t lit = 0;
    for (int x = 16; x < kSide - 16; ++x) {
      bool any = false;
      for (int y = kSide / 2 - 4; y < kSide / 2 + 4; ++y)
        any |= (rendertest::PixelAt(pixels, kSide, x, y) >> 24) > 20;
      lit += any;
    }
    return lit;
  };
  EXPECT_GT(litInTheMiddleRow(), 48) << "columns the arc crosses";
  // Emptied (a throw that cannot fly), nothing is drawn.
  wp->arcVertices.Clear();
  wp->UploadArc();
  EXPECT_EQ(strip->drawCount, 0);
  EXPECT_EQ(litInTheMiddleRow(), 0);
  // The waypoint frees its instance and the strip with it.
  const int32_t index = wp->arcInstance;
  wp.reset();
  EXPECT_EQ(g_GameRenderer->GetRenderInstance(index), nullptr);
  EXPECT_EQ(strip->vbo, 0u);
}

TEST(PathSampling, SpansGetFifteenSamplesAMetreAndControlPointsRepeat) {
  struct {
    float length;
    int32_t samples;
  } const rows[] = {{0.0f, 1}, {0.05f, 1}, {1.0f, 15}, {2.0f, 30}};
  for (const auto& r : rows) EXPECT_EQ(PlannedPath_SampleCount(r.length), r.samples) << r.length;

  // A straight span samples its start and stays on the line.
  sPath path;
  PlannedPath_SampleSpan(path, Vector2(-1, 0), Vector2(0, 0), Vector2(1, 0), Vector2(2, 0));
  ASSERT_EQ(path.Count(), 15);
  EXPECT_EQ(path.points[0], Vector3(0, 0, 0));
  for (int32_t i = 1; i < path.Count(); ++i) {
    EXPECT_NEAR(path.points[i].z, 0.0f, 1e-6f);
    EXPECT_GT(path.points[i].x, path.points[i - 1].x);
  }

  Array<Vector2> cps;
  EXPECT_FALSE(PlannedPath_AddControlPoints(cps, Vector2(1, 1)));  // none to measure from
  cps.Add(Vector2(0, 0));
  EXPECT_FALSE(PlannedPath_AddControlPoints(cps, Vector2(0.39f, 0)));
  EXPECT_TRUE(PlannedPath_AddControlPoints(cps, Vector2(1.2f, 0)));  // int(2.5 x 1.2) = 3 times
  EXPECT_EQ(cps.Count(), 4);
}

class PathsOnAMap : public ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    map = std::make_unique<Map>("tests/client/fixtures/maps/render_lights.xml");  // 16 x 16 m
    ASSERT_EQ(map->Load(), 0);
    ASSERT_EQ(map->terrainWidth, 16);
    client->map = map.get();
  }
  void TearDown() override {
    client->map = nullptr;
    ClientFixture::TearDown();
  }
  std::unique_ptr<Map> map;
};

TEST_F(PathsOnAMap, TheEndStopsInsideTheMapAndSmallMovesChangeNothing) {
  PlannedPath p;
  p.SetCapacity(6000);
  p.SetStart(0.0f, 0.0f);
  int32_t first = -1, added = -1, actions = -1;
  sActionWPData records[kPathMaxActions];
  p.Rebuild(5.0f, 0.0f, nullptr, &first, &added, records, &actions);
  ASSERT_GT(p.Count(), 70);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(added, p.Count());
  EXPECT_EQ(actions, 0);
  EXPECT_NEAR(p.Point(p.Count() - 1).x, 5.0f, 1e-5f);

  // Past the east edge: held 0.483 m inside it.
  p.Rebuild(12.0f, 0.0f, nullptr, &first, &added, records, &actions);
  EXPECT_NEAR(p.endPoint.x, 8.0f - 0.483f, 1e-3f);
  EXPECT_NEAR(p.Point(p.Count() - 1).x, 8.0f - 0.483f, 1e-3f);
  for (int32_t i = 0; i < p.Count(); ++i) EXPECT_LT(p.Point(i).x, 8.0f) << i;

  // A move of 0.005 leaves every point as it was.
  std::vector<Vector3> before(p.Points(), p.Points() + p.Count());
  p.Rebuild(p.endPoint.x + 0.005f, p.endPoint.y, nullptr, &first, &added, records, &actions);
  ASSERT_EQ(p.Count(), int32_t(before.size()));
  for (int32_t i = 0; i < p.Count(); ++i) EXPECT_EQ(p.Point(i), before[size_t(i)]) << i;
  EXPECT_LE(p.ControlPointCount(), 3);
}

TEST(PathPicking, ClosestPointSkipsJumpArcsAndPrefersTheEnd) {
  PlannedPath p;
  for (int32_t i = 0; i <= 20; ++i) p.path.AddPoint(Vector3(float(i) * 0.1f, 0, 0));
  p.UpdateBounds(0);
  Vector3 at;
  int32_t index = -1;
  // On a segment: the projection, indexed by the segment's end.
  ASSERT_TRUE(p.FindClosestPoint(0.075f, Vector3(0.55f, 0, 0.05f), &at, &index));
  EXPECT_EQ(index, 6);
  EXPECT_NEAR(at.x, 0.55f, 1e-5f);
  EXPECT_NEAR(at.z, 0.0f, 1e-6f);
  // Near the end the last point wins.
  ASSERT_TRUE(p.FindClosestPoint(0.075f, Vector3(1.95f, 0, 0.02f), &at, &index));
  EXPECT_EQ(index, 20);
  EXPECT_EQ(at, p.Point(20));
  // Out of reach, and outside the bounds.
  EXPECT_FALSE(p.FindClosestPoint(0.075f, Vector3(0.55f, 0, 0.2f), &at, &index));
  EXPECT_FALSE(p.FindClosestPoint(0.075f, Vector3(-3.0f, 0, 0.0f), &at, &index));
  // Lifted points (a jump arc) are not picked.
  for (int32_t i = 4; i <= 8; ++i) p.path.points[i].y = 0.5f;
  EXPECT_FALSE(p.FindClosestPoint(0.075f, Vector3(0.55f, 0, 0.05f), &at, &index));
}

TEST(PathEdits, AddPointCommitAndSetPointsKeepEndAndControlPoints) {
  PlannedPath p;
  bool added = true;
  p.AddPoint(0, &added, 1.0f, 2.0f);  // an empty path takes nothing
  EXPECT_FALSE(added);
  EXPECT_EQ(p.startedEmpty, 1);
  EXPECT_EQ(p.Count(), 0);
  const Vector3 pts[3] = {Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(2, 0, 0)};
  p.SetPoints(0, 0, 3, pts);
  EXPECT_EQ(p.endPoint, Vector2(2, 0));
  ASSERT_EQ(p.ControlPointCount(), 2);
  p.AddPoint(3, &added, 2.005f, 0.0f);  // repeats the last point
  EXPECT_FALSE(added);
  p.AddPoint(2, &added, 5.0f, 0.0f);
  EXPECT_TRUE(added);
  EXPECT_EQ(p.Count(), 3);
  EXPECT_EQ(p.Point(2), Vector3(5, 0, 0));
  p.CommitControlPoint();
  EXPECT_EQ(p.Count(), 4);
  EXPECT_EQ(p.Point(3), Vector3(5, 0, 0));
  EXPECT_LE(p.ControlPointCount(), 3);
  EXPECT_EQ(p.boundsMax, Vector2(5, 0));
}

TEST(PathEdits, DrawingFollowsTheCursorUpToEightHundredPoints) {
  DrawingPath d;
  d.Reset(0.0f, 0.0f);
  int32_t first = -1, added = -1;
  d.DragTo(0.2f, 0.0f, &first, &added);  // one control point: start and end
  EXPECT_EQ(d.Count(), 2);
  EXPECT_EQ(first, 0);
  d.DragTo(0.2f + 0.004f, 0.0f, &first, &added);  // ignored
  EXPECT_EQ(added, 0);
  for (int32_t k = 1; k <= 200; ++k) d.DragTo(0.5f * float(k), 0.0f, &first, &added);
  EXPECT_LE(d.Count(), DrawingPath::kMaxPoints + 20);
  d.DragTo(200.0f, 0.0f, &first, &added);
  EXPECT_LE(d.Count(), DrawingPath::kMaxPoints);
  d.Clear();
  EXPECT_EQ(d.Count(), 0);
  EXPECT_EQ(d.controlPoints.Count(), 0);
}

// ---------------------------------------------------------------------------
// The pass's pieces

TEST(PathPass, ColourIndexTeamColoursAndHistoryFade) {
  struct {
    uint32_t mask;
    int32_t players, index;
  } const rows[] = {{1, 1, 0}, {4, 2, 3}, {15, 3, 0}, {0, 2, 0}, {6, 4, 2}};
  for (const auto& r : rows) EXPECT_EQ(PathPass_ColorIndex(r.mask, r.players), r.index) << r.mask;

  EXPECT_EQ(PathPass_TeamColor(3), 0xFFFFFFFFu);  // no list: white, no modulo by zero
  const Color white = PathPass_LinearColor(0xFFFFFFFFu);
  EXPECT_FLOAT_EQ(white.r, 1.0f);
  EXPECT_NEAR(PathPass_LinearColor(0x80808080u).g, 0.2158605f, 1e-5f);
  EXPECT_NEAR(PathPass_LinearColor(0x80808080u).a, 128.0f / 255.0f, 1e-6f);

  EXPECT_NEAR(PathPass_HistoryAlpha(1500), 0.875f, 1e-6f);
  EXPECT_GT(PathPass_HistoryAlpha(2999), 0.0f);
  EXPECT_LT(PathPass_HistoryAlpha(3000), 0.0f);
}

TEST(PathPass, RingSectorsFanEasingAndTheLineOfFireWarning) {
  const Vector3* d = PathPass_RingDirections();
  EXPECT_NEAR(d[0].x, std::cos(-15.0f * 3.14159265f / 180.0f), 1e-6f);
  EXPECT_NEAR(d[0].z, std::sin(-15.0f * 3.14159265f / 180.0f), 1e-6f);
  EXPECT_EQ(d[12], d[0]);
  sQuadVertex q[4];
  PathPass_SectorQuad(1.0f, 2.0f, 3, 0.35f, 0.45f, 0xFFFFFFFFu, q);
  EXPECT_NEAR((q[0].pos - Vector3(1, 0.11f, 2)).Length(), 0.35f, 1e-5f);
  EXPECT_NEAR((q[2].pos - Vector3(1, 0.11f, 2)).Length(), 0.45f, 1e-5f);

  float v = PathPass_EaseFan(0.0f, true);
  EXPECT_FLOAT_EQ(v, 0.15f);
  for (int32_t i = 0; i < 40; ++i) v = PathPass_EaseFan(v, true);
  EXPECT_NEAR(v, 1.0f, 0.01f);
  float off = 0.02f;
  off = PathPass_EaseFan(off, false);  // 0.017
  EXPECT_GT(off, 0.0f);
  EXPECT_EQ(PathPass_EaseFan(0.011f, false), 0.0f);  // below 0.01 drops to 0

  // A blocker 5 m from the human.
  const sLineOfFireWarning w = PathPass_LineOfFireWarning(Vector3(5, 0, 0), Vector3(0, 0, 0), 0.0f);
  EXPECT_FLOAT_EQ(w.lineLength, 3.8f);
  EXPECT_FLOAT_EQ(w.lineCenter.x, 2.5f);
  EXPECT_FLOAT_EQ(w.iconCenter.x, 0.5f);
  EXPECT_FLOAT_EQ(w.iconCenter.y, 1.47f);
  EXPECT_FLOAT_EQ(w.iconSize, 0.25f);
  const sLineOfFireWarning same = PathPass_LineOfFireWarning(Vector3(1, 0, 1), Vector3(1, 0, 1), 0.0f);
  EXPECT_EQ(same.direction, Vector3());
}

using PathPassItems = scenetest::NullSceneTest;

TEST_F(PathPassItems, AddGrowsSortOrdersAndAFullFixedListDrops) {
  Array<sRenderItem>& items = SceneRenderer_Get()->renderLists.items;
  items.Free();
  auto item = [](float height, uint32_t texture, int32_t blend) {
    sRenderItem i;
    for (sQuadVertex& v : i.corners) v.pos.y = height;
    i.glTexture = texture;
    i.blendMode = blend;
    return i;
  };
  EXPECT_EQ(RenderItems_Add(item(0.5f, 2, 1)), 0);
  EXPECT_EQ(items.Capacity(), 1);
  EXPECT_EQ(RenderItems_Add(item(0.1f, 9, 1)), 1);
  EXPECT_EQ(items.Capacity(), 3);
  RenderItems_Add(item(0.1005f, 3, 2));
  RenderItems_Add(item(0.1005f, 3, 1));
  RenderItems_Sort();
  // Heights within 0.001 tie: then texture, then blend mode.
  const uint32_t textures[4] = {3, 3, 9, 2};
  const int32_t blends[4] = {1, 2, 1, 1};
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(items[i].glTexture, textures[i]) << i;
    EXPECT_EQ(items[i].blendMode, blends[i]) << i;
  }

  sRenderItem storage[2];
  Array<sRenderItem> fixed(storage, 2);
  std::swap(items, fixed);
  EXPECT_EQ(RenderItems_Add(item(0, 1, 1)), 0);
  EXPECT_EQ(RenderItems_Add(item(0, 1, 1)), 1);
  EXPECT_EQ(RenderItems_Add(item(0, 1, 1)), 1);  // full: nothing stored, count - 1
  EXPECT_EQ(items.Count(), 2);
  std::swap(items, fixed);
}
}  // namespace
