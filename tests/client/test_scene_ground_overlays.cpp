// The planning overlays on the ground: the field-of-view preview, the sniper
// overlay, noise rings, area highlights and selection rings. Their sums and
// tables, what the client's entities choose, and what the player sees of them
// under Mesa in a 16 x 16 m room with one wall.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/editor/editor.h"
#include "client/entities/actionwp_client.h"
#include "client/entities/fovcamera_client.h"
#include "client/entities/human_client.h"
#include "client/entities/sniperposition_client.h"
#include "client/game_client.h"
#include "client/gameinput.h"
#include "client/render/gltable.h"
#include "client/render/render2d.h"
#include "client/render/renderinstance.h"
#include "client/render/vertexbuffer.h"
#include "client/render/shadermanager.h"
#include "client/render/textureanimation.h"
#include "client/render/texturemanager.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_internal.h"
#include "client/scene/passes/areahighlights.h"
#include "client/scene/passes/overlays.h"
#include "client/visibilityedges.h"
#include "common/cvm/modellibrary.h"
#include "common/entitytemplates/entitytemplates.h"
#include "services/tuningtool.h"
#include "core/utils.h"
#include "harness/golden.h"
#include "house_test_support.h"
#include "render/render_test_support.h"
#include "scene_test_support.h"

namespace {

// ---------------------------------------------------------------------------
// Sums

TEST(OverlaySums, PreviewFadeAndDragFactor) {
  // The factor climbs linearly from 0.8 m to 1.6 m and is clamped at both ends: at 1.2 m it is
  // (1.2 - 0.8) / 0.8 = 0.5, and at 5 m it is still 1.
  struct {
    float distance, factor;
  } const kDrag[] = {{0.0f, 0.0f}, {0.8f, 0.0f}, {1.2f, 0.5f}, {1.6f, 1.0f}, {5.0f, 1.0f}};
  for (const auto& c : kDrag) EXPECT_NEAR(FOVPreview_DragFade(c.distance), c.factor, 1e-5f) << c.distance;

  // A start of 0 stands for "no fade running". The first call stamps the current time into it and
  // returns 0; later calls divide the time passed by 230 ms, so 1115 gives 115 / 230 = 0.5.
  int32_t start = 0;
  EXPECT_EQ(FOVPreview_Fade(&start, 1000), 0.0f);  // the preview appears now
  EXPECT_EQ(start, 1000);
  EXPECT_NEAR(FOVPreview_Fade(&start, 1115), 0.5f, 1e-3f);
  EXPECT_NEAR(FOVPreview_Fade(&start, 1230), 1.0f, 1e-4f);
  // Long after the fade has ended the result stays clamped at 1, and the stored start is left
  // alone, so the preview does not fade in a second time.
  EXPECT_EQ(FOVPreview_Fade(&start, 9000), 1.0f);
  EXPECT_EQ(start, 1000);
}

TEST(OverlaySums, SniperAimReticleAndLineOfFire) {
  // Progress is (now - start - minimum) / (maximum - minimum), clamped to 0..1: 1500 gives 500 /
  // 1000 = 0.5. Where the maximum is not above the minimum that division has no meaning, and the
  // result steps from 0 to 1 at the minimum.
  struct {
    int32_t now, start, minimum, maximum;
    float a;
  } const kAim[] = {
      {1000, 0, 1000, 2000, 0.0f}, {1500, 0, 1000, 2000, 0.5f}, {4000, 0, 1000, 2000, 1.0f},
      {500, 0, 1000, 1000, 0.0f},  {1000, 0, 1000, 1000, 1.0f}, {1200, 0, 1000, 500, 1.0f},  // max <= min
  };
  for (const auto& c : kAim)
    EXPECT_EQ(Sniper_AimProgress(c.now, c.start, c.minimum, c.maximum), c.a) << c.now << " " << c.maximum;

  // With a target and no manual aim, a blends from red (1, 0, 0, 0.5) to green (0, 0.75, 0, 1),
  // hence (0.5, 0.375, 0, 0.75) half way. The third row has overwatch set as well, which shows
  // that a target wins over it. By hand, the sight flag decides and the progress is ignored.
  struct {
    bool manual, target, overwatch, inSight;
    float a;
    Color color;
  } const kColors[] = {
      {false, true, false, false, 0.0f, Color(1.0f, 0.0f, 0.0f, 0.5f)},
      {false, true, false, false, 0.5f, Color(0.5f, 0.375f, 0.0f, 0.75f)},
      {false, true, true, true, 1.0f, Color(0.0f, 0.75f, 0.0f, 1.0f)},
      {false, false, true, false, 1.0f, Color(1.0f, 0.0f, 0.0f, 0.5f)},   // overwatch: red
      {false, false, false, false, 1.0f, Color(0.5f, 0.5f, 0.5f, 0.7f)},  // idle: grey
      {true, true, false, true, 1.0f, Color(1.0f, 0.0f, 0.0f, 0.5f)},     // by hand, in sight: red
      {true, true, true, false, 1.0f, Color(0.5f, 0.5f, 0.5f, 0.7f)},     // by hand, not in sight: grey
  };
  for (const auto& c : kColors) {
    const Color got = Sniper_ReticleColor(c.manual, c.target, c.overwatch, c.inSight, c.a);
    EXPECT_NEAR(got.r, c.color.r, 1e-6f);
    EXPECT_NEAR(got.g, c.color.g, 1e-6f);
    EXPECT_NEAR(got.b, c.color.b, 1e-6f);
    EXPECT_NEAR(got.a, c.color.a, 1e-6f) << c.manual << c.target << c.overwatch << c.inSight << " " << c.a;
  }
  // The last argument scales the size from 1 to 2.2 times, the same ratio that the selection rings
  // use below. The flag with full progress shrinks the reticle from 1.04 to 0.8.
  EXPECT_NEAR(Sniper_ReticleSize(false, 0.0f, 0.0f), 1.04f, 1e-6f);
  EXPECT_NEAR(Sniper_ReticleSize(true, 1.0f, 0.0f), 0.8f, 1e-6f);
  EXPECT_NEAR(Sniper_ReticleSize(false, 0.0f, 1.0f), 1.04f * 2.2f, 1e-5f);

  // Hidden under a second after a shot unless aiming by hand.
  EXPECT_FALSE(Sniper_LineShown(1999, 1000, false));
  // The second is inclusive: 999 ms after the shot the line is still hidden, at exactly 1000 ms it
  // is back. Aiming by hand skips the wait, even 1 ms after the shot.
  EXPECT_TRUE(Sniper_LineShown(2000, 1000, false));
  EXPECT_TRUE(Sniper_LineShown(1001, 1000, true));

  // Segments are 5 m long and laid from the far end backwards, so the centres are 12 - 2.5 = 9.5,
  // then 4.5 and -0.5. The last one reaches 3 m behind the start, because a whole segment is used
  // for the remaining 2 m. The flag moves the centres 0.25 m nearer.
  float centres[80];
  ASSERT_EQ(Sniper_LineSegments(12.0f, false, centres, 80), 3);
  EXPECT_FLOAT_EQ(centres[0], 9.5f);
  EXPECT_FLOAT_EQ(centres[1], 4.5f);
  EXPECT_FLOAT_EQ(centres[2], -0.5f);
  ASSERT_EQ(Sniper_LineSegments(12.0f, true, centres, 80), 3);
  EXPECT_FLOAT_EQ(centres[0], 9.25f);
  // The buffer has room for 80, so the 60 comes from the length limit of 300 / 5 and not from the
  // array's size.
  EXPECT_EQ(Sniper_LineSegments(1000.0f, false, centres, 80), 60);  // capped at 300 m
  // A line of no length yields no segments. The tests below rely on this when they set the eye and
  // aim points equal to keep the line out of the picture.
  EXPECT_EQ(Sniper_LineSegments(0.0f, false, centres, 80), 0);

  // The points form a triangle fan: the centre, 60 rim points 6 degrees apart, and the first rim
  // point again to close it, 62 together. Index 16 is 15 steps from the first rim point, so 15 x 6
  // = 90 degrees, and x = 1 there means that the angle starts on the y axis.
  const Array<Vector2>& circle = Sniper_UnitCircle();
  ASSERT_EQ(circle.Count(), 62);
  EXPECT_EQ(circle[0], Vector2(0.0f, 0.0f));
  EXPECT_EQ(circle[61], circle[1]);
  EXPECT_NEAR(circle[16].x, 1.0f, 1e-6f);  // 90 degrees
}

TEST(OverlaySums, NoiseRingsGrowThenFadeAndSelectionPulses) {
  // The radius grows as age / 360 ms, so 180 gives 0.5, and then stays full. The strength holds
  // 0.1 up to 900 ms and reaches 0 at 1200 ms, the age past which the list drops a ring.
  struct {
    int32_t age;
    float radius, strength;
  } const kRings[] = {{0, 0.0f, 0.1f}, {180, 0.5f, 0.1f}, {360, 1.0f, 0.1f}, {900, 1.0f, 0.1f}, {1200, 1.0f, 0.0f}};
  for (const auto& c : kRings) {
    const sNoiseRingShape s = NoiseRing_Shape(c.age);
    EXPECT_NEAR(s.radiusFactor, c.radius, 1e-5f) << c.age;
    EXPECT_NEAR(s.strength, c.strength, 1e-5f) << c.age;
  }

  EXPECT_FLOAT_EQ(SelectionRing_Size(0.0f), 1.0f);
  EXPECT_FLOAT_EQ(SelectionRing_Size(1.0f) / SelectionRing_Size(0.0f), 2.2f);
  float low = 1.0f, high = 0.0f;
  // The extremes are found by sampling four seconds in 7 ms steps, so the test does not depend on
  // the pulse's period or phase. The start values of low and high are chosen so that the first
  // sample replaces both.
  for (int32_t t = 0; t < 4000; t += 7) {
    const Color c = SelectionRing_HighlightColor(SelectionRing_Pulse(t));
    low = std::fmin(low, c.a), high = std::fmax(high, c.a);
  }
  EXPECT_NEAR(low, 0.04f, 1e-3f);
  EXPECT_NEAR(high, 0.25f, 1e-3f);
  const Color full = SelectionRing_HighlightColor(1.0f);
  EXPECT_NEAR(full.r, Utils::ColorFromUInt32Linear(0xFFF0E3CCu).r, 1e-6f);
  // Red below blue pins the channel order of the packed colour: reading its bytes the other way
  // round would turn this comparison about.
  EXPECT_LT(full.r, full.b);

  EXPECT_EQ(AreaHighlight_ShadeAlpha(0.8f, true), 0.8f);
  EXPECT_EQ(AreaHighlight_ShadeAlpha(0.8f, false), 0.2f);
  Vector2 left, right;
  // The sides are perpendicular to the direction: facing +x, left is -y and right is +y. Swapping
  // them would mirror the cone.
  AreaHighlight_ConeSides(Vector2(1.0f, 0.0f), left, right);
  EXPECT_NEAR(left.y, -1.0f, 1e-6f);
  EXPECT_NEAR(right.y, 1.0f, 1e-6f);
}

// ---------------------------------------------------------------------------
// The renderer's tables, on the null GL

using OverlayTables = scenetest::NullSceneTest;

// Removal moves the last ring into the hole, so the same index has to be looked at again. At 1201
// the rings added at 0 are 1201 ms old: the first goes, the third takes its place and must go as
// well, which leaves the one added at 100. An age of exactly 1200 is kept.
TEST_F(OverlayTables, RingsExpireAfter1200msByTakingTheLastRingAndAtMost100AreDrawn) {
  R().AddNoiseCircle(1.0f, 0.0f, 5.0f, 0);
  R().AddNoiseCircle(2.0f, 0.0f, 5.0f, 100);
  R().AddNoiseCircle(3.0f, 0.0f, 5.0f, 0);
  EXPECT_EQ(R().ExpireNoiseCircles(1200), 3);
  EXPECT_EQ(R().ExpireNoiseCircles(1201), 1);  // the last ring moved in was examined too
  EXPECT_EQ(R().noiseCircles[0].x, 2.0f);
  EXPECT_EQ(R().ExpireNoiseCircles(1301), 0);

  // The ages at 2500 run from 351 to 500 ms, so none expires. The return value is the number to
  // draw, limited to 100, while the list itself keeps its 150 rings.
  for (int32_t i = 0; i < 150; ++i) R().AddNoiseCircle(float(i), 0.0f, 5.0f, 2000 + i);
  EXPECT_EQ(R().ExpireNoiseCircles(2500), 100);
  EXPECT_EQ(R().noiseCircles.Count(), 150);

  // A remote host's bad radius never joins the list; one line a second.
  R().noiseCircles.Clear();
  EXPECT_FALSE(R().AddNoiseCircle(0.0f, 0.0f, -1.0f, 0));
  EXPECT_FALSE(R().AddNoiseCircle(0.0f, 0.0f, NAN, 0));
  EXPECT_FALSE(R().AddNoiseCircle(INFINITY, 0.0f, 1.0f, 0));
  EXPECT_EQ(R().noiseCircles.Count(), 0);
  // Three rings were refused within the same second, yet one warning is logged, so a flood of bad
  // rings does not flood the log.
  EXPECT_EQ(log.Count("[Warning] noise ring dropped"), 1);
}

TEST_F(OverlayTables, AreaRecordsStartResetTakeTheFirstFreeAndGrowWithoutLimit) {
  const int32_t a = AreaHighlight_Add(), b = AreaHighlight_Add();
  ASSERT_EQ(a, 0);
  ASSERT_EQ(b, 1);
  sAreaHighlight* r = AreaHighlight_Get(a);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->blendMode, 5);
  EXPECT_EQ(r->primitive, 4);
  EXPECT_EQ(r->kind, AREAHIGHLIGHT_MODEL);
  EXPECT_EQ(r->color.a, 1.0f);
  // Two fields are changed before the free, so that the checks after the reuse can tell a reset
  // record from one that kept its old contents.
  r->kind = AREAHIGHLIGHT_CIRCLE;
  r->transform.m[0] = 7.0f;
  AreaHighlight_Free(a);
  // A freed index lies inside the table but still yields null, so a caller holding an old index
  // has to test the result.
  EXPECT_EQ(AreaHighlight_Get(a), nullptr);
  EXPECT_EQ(AreaHighlight_Add(), a);  // reused in table order, reset
  EXPECT_EQ(AreaHighlight_Get(a)->kind, AREAHIGHLIGHT_MODEL);
  EXPECT_EQ(AreaHighlight_Get(a)->transform.m[0], 1.0f);
  // Slots 0 and 1 are taken, so the next 200 adds must return 2 to 201 in order, which makes 202
  // in use. Index 202 is then the first one past the end.
  for (int32_t i = 0; i < 200; ++i) EXPECT_EQ(AreaHighlight_Add(), 2 + i);
  EXPECT_EQ(AreaHighlight_InUseCount(), 202);
  EXPECT_EQ(AreaHighlight_Get(-1), nullptr);
  EXPECT_EQ(AreaHighlight_Get(202), nullptr);

  // The map's unload leaves no owner behind.
  R().ClearMapLists();
  // Starting again at index 0 shows that the table was emptied and not merely marked, so indexes
  // kept from before the unload no longer refer to the same records.
  EXPECT_EQ(AreaHighlight_InUseCount(), 0);
  EXPECT_EQ(AreaHighlight_Add(), 0);
}

// ---------------------------------------------------------------------------
// What the player sees: a 16 x 16 m room from 14 m above, a floor that takes
// the preview ("coverFOVPreview": stencil bit 0x20) and a wall at x = 3 m

constexpr int kSide = 128;
// These numbers feed both the drawn wall and the visibility polygon in SetUp. They must stay
// shared, or the overlays would be cut at another place than the wall in the picture.
constexpr float kWallX0 = 3.0f, kWallX1 = 3.4f, kWallTop = 2.5f;
// Both colours are dark to leave headroom: light added by an overlay then shows as a difference
// instead of clipping at white. The wall is darker than the floor, so it cannot win when
// BrightestOn looks for a maximum.
const float kFloor[4] = {0.05f, 0.05f, 0.05f, 1.0f};
const float kWall[4] = {0.01f, 0.01f, 0.01f, 1.0f};

// Blending adds light in linear space while pixels are read as sRGB bytes, so an expected sum must
// be decoded, added and encoded again. The curve has a straight part near black, which is why both
// directions have two branches.
float ToLinear(int byte) {
  const float c = float(byte) / 255.0f;
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}
// Encodes and clamps, so a sum above 1 gives 255 instead of overflowing the byte. For example,
// linear 0.05 becomes 0.2478 and then 63.
int ToSRGB(float linear) {
  const float c = linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
  return int(std::lround(std::fmin(std::fmax(c, 0.0f), 1.0f) * 255.0f));
}
// Red sits in the top byte: for 0x11223344, channel 0 shifts by 24 and gives 0x11, channel 2
// shifts by 8 and gives 0x33.
int Channel(uint32_t rgba, int i) { return int(rgba >> (24 - 8 * i) & 0xFF); }

// Draws one pass at a time over a known room and compares pixels with the same room without it.
// Scene() pushes the scene target and Finish() reads and pops it, so the two must be called in
// pairs with the pass between them. Three globals (renderer, input, visibility edges) are replaced
// for the length of a test.
class GroundOverlayPixels : public rendertest::EngineTest {
 protected:
  GroundOverlayPixels() { windowWidth = windowHeight = kSide; }
  void SetUp() override {
    EngineTest::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function alone, so it has to be
    // tested here before anything touches GL.
    if (IsSkipped() || HasFatalFailure()) return;
    Render::SetDefaultFramebufferSize(kSide, kSide);
    g_GameRenderer = new SceneRenderer;
    R().Init();
    // The scene's clock is set by hand, so the ages of rings and fades are exact: at 1000 a ring
    // added at 400 is 600 ms old.
    R().sceneSource.fixed = true;
    R().sceneSource.clientTimeMs = 1000;
    R().state->soundRingMesh = R().GetModelMesh("data/models/fx/sound_ring.cvm");
    R().state->cylinderMesh = R().GetModelMesh("data/models/fx/cylinder.cvm");
    R().mapInfo.sceneMaxY = kWallTop + 0.25f;  // the top of the sniper's view volume
    Camera& c = R().camera;
    c.SetDefaults();
    // From 14 m up, 60 degrees cover 14 x tan 30 = 8.08 m to each side, just the 16 m room. One of
    // the 128 pixels is then about 0.13 m of floor, which limits how close to an edge a test may
    // sample.
    c.SetPerspective(float(kSide), float(kSide), 60.0f, 5.0f, 100.0f);
    c.position = c.basePosition = Vector3(0.0f, 14.0f, 0.0f);
    c.Update(0);
    savedEdges = g_VisibilityEdges;
    edges = std::make_unique<VisibilityEdges>();
    edges->ResetForMap(16.0f, 16.0f);
    // The polygon has the drawn wall's x range and spans the room's full depth, so sight cannot
    // pass round its ends.
    Array<Vector2> wall;
    for (const Vector2& p : {Vector2(kWallX0, -8.0f), Vector2(kWallX1, -8.0f), Vector2(kWallX1, 8.0f),
                             Vector2(kWallX0, 8.0f)})
      wall.Add(p);
    Array<Array<Vector2>*> loops;
    loops.Add(&wall);
    edges->UpdatePolygons(loops, 1, VisibilityEdges::OP_ADD);
    // The global borrows the object; the fixture owns it and TearDown puts the previous pointer
    // back.
    g_VisibilityEdges = edges.get();
    savedInput = g_GameInput;
    g_GameInput = &input;
  }
  void TearDown() override {
    // The selection is a plain pointer to one of the humans, so it is cleared before they are
    // destroyed. The entities go while the renderer still exists, and the models are unloaded
    // after the renderer, whose meshes came from them.
    g_SelectedHuman = nullptr;
    humans.clear();
    snipers.clear();
    g_GameInput = savedInput;
    g_VisibilityEdges = savedEdges;
    delete g_GameRenderer;
    g_GameRenderer = nullptr;
    TuningTool_ClearAll();
    CModelLibrary::UnloadAll();
    EngineTest::TearDown();
  }
  SceneRenderer& R() { return *SceneRenderer_Get(); }

  // Triangles of world points in one flat colour, with the camera.
  void Fill(const std::vector<Vector3>& triangles, const float color[4]) {
    sShaderOptions o;
    // The program needs a position and one colour and no textures, so the pixels depend on nothing
    // but the colour given. The stride of 12 is three floats, the layout of Vector3 here.
    o.SetOption(SHADER_VERTEX_MULTIPLY_COLOR, true);
    o.layout.Add(VATTR_POSITION, VCT_FLOAT, 3, false, 12);
    const sShaderProgram* p =
        g_ShaderManager->GetProgramByIndex(g_ShaderManager->GetProgram(kUnifiedVertPath, kUnifiedFragPath, o));
    ASSERT_NE(p, nullptr);
    Render::UseProgram(p->glName);
    // The identity matrices are set first and the camera's two are written over them; the other
    // order would lose the camera. GL_TRUE transposes, because the matrices are stored by rows and
    // GL expects columns.
    rendertest::SetIdentityMatrices(*p);
    g_GL.glUniformMatrix4fv(p->projMatrix, 1, GL_TRUE, R().camera.projection.m);
    g_GL.glUniformMatrix4fv(p->viewMatrix, 1, GL_TRUE, R().camera.view.m);
    g_GL.glUniform4fv(p->multiplyColor, 1, color);
    sVertexLayout layout = {};
    // The layout holds the address of the vector's data instead of an offset into a buffer, so the
    // vector must live until the draw call has returned.
    layout.Add(VATTR_POSITION, VCT_FLOAT, 3, false, 12, reinterpret_cast<uintptr_t>(triangles.data()));
    Render::DrawClientArrays(layout, nullptr, int32_t(triangles.size()), PRIM_TRIANGLES);
  }
  // Splits into a-b-c and a-c-d, so the corners must be given in order round the outline; crossed
  // corners would leave a gap.
  static void Quad(std::vector<Vector3>& out, const Vector3& a, const Vector3& b, const Vector3& c, const Vector3& d) {
    out.insert(out.end(), {a, b, c, a, c, d});
  }
  // The room into the scene target, which stays pushed for the pass under test.
  void Scene() {
    Render::PushFrameBuffer(R().state->screenColorFB);
    Render::SetViewport(0, 0, kSide, kSide);
    // A GL clear honours the stencil write mask, so a narrower mask left by an earlier pass would
    // let old stencil bits survive the clear.
    Render::SetStencilMask(0xFF);
    Render::Clear(1 | 2 | 4, 0xFF000000u);
    // Culling is off so that the winding of the hand-written quads does not matter; it is turned
    // on again at the end for the pass under test.
    Render::SetCulling(false, 0);
    Render::SetBlend(false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
    Render::SetDepthTest(true);
    Render::SetDepthFunc(FUNC_LESS);
    Render::SetDepthWrite(true);
    Render::SetStencilTest(true);
    // The reference value is written where the depth test passes, so the stencil ends up
    // describing the nearest surface at each pixel.
    Render::SetStencilOp(STENCILOP_KEEP, STENCILOP_KEEP, STENCILOP_REPLACE);
    Render::SetStencilFunc(FUNC_ALWAYS, 0x20, 0xFF);
    std::vector<Vector3> floor, wall;
    Quad(floor, Vector3(-9, 0, -9), Vector3(9, 0, -9), Vector3(9, 0, 9), Vector3(-9, 0, 9));
    Fill(floor, kFloor);
    // The wall is drawn after the floor and nearer to the camera, so it replaces the floor's 0x20
    // with 0. The preview therefore finds its bit on visible floor and not on the wall.
    Render::SetStencilFunc(FUNC_ALWAYS, 0, 0xFF);
    const float x0 = kWallX0, x1 = kWallX1, h = kWallTop;
    Quad(wall, Vector3(x0, h, -9), Vector3(x1, h, -9), Vector3(x1, h, 9), Vector3(x0, h, 9));
    Quad(wall, Vector3(x0, 0, -9), Vector3(x0, h, -9), Vector3(x0, h, 9), Vector3(x0, 0, 9));
    Quad(wall, Vector3(x1, 0, -9), Vector3(x1, h, -9), Vector3(x1, h, 9), Vector3(x1, 0, 9));
    Fill(wall, kWall);
    Render::SetStencilTest(false);
    Render::SetCulling(true, 0);
  }
  std::vector<uint8_t> Finish() {
    // The pixels are read while the scene target is still bound; after the pop the read would come
    // from another framebuffer.
    std::vector<uint8_t> out = rendertest::ReadRGBA(kSide, kSide);
    Render::PopFrameBuffer();
    return out;
  }
  // The baseline for the comparisons. The room is drawn the same way each time, so tests can
  // compare single pixels or the whole picture for equality.
  std::vector<uint8_t> SceneOnly() {
    Scene();
    return Finish();
  }
  uint32_t At(const std::vector<uint8_t>& p, const Vector3& world) const {
    const Camera& cam = g_GameRenderer->camera;
    // Projects the point by hand with the matrices that Fill uses: rows times the column vector,
    // then a divide by w. The centre of the view, 0, maps to (0 + 1) x 0.5 x 128 = pixel 64. The
    // point must lie in the picture, and the pixel shows whatever covers the point there.
    const Matrix4 m = Matrix4::Multiply(cam.projection, cam.view);
    float c[4];
    for (int r = 0; r < 4; ++r)
      c[r] = m.m[4 * r] * world.x + m.m[4 * r + 1] * world.y + m.m[4 * r + 2] * world.z + m.m[4 * r + 3];
    const int x = int((c[0] / c[3] + 1.0f) * 0.5f * kSide), y = int((c[1] / c[3] + 1.0f) * 0.5f * kSide);
    return rendertest::PixelAt(p, kSide, x, y);
  }
  // The brightest blue (and its red) along a ground circle.
  int BrightestOn(const std::vector<uint8_t>& p, float x, float z, float radius, int channel) const {
    // Takes 120 samples 3 degrees apart; at a radius of 6 m they are about 0.31 m or 2.5 pixels
    // from each other. The maximum tolerates parts of the circle that the wall hides, and a result
    // equal to the floor means that no sample was lit.
    int best = 0;
    for (int k = 0; k < 360; k += 3) {
      const float a = float(k) * 0.017453292f;
      best = std::max(best, Channel(At(p, Vector3(x + radius * std::cos(a), 0.0f, z + radius * std::sin(a))), channel));
    }
    return best;
  }
  Human_Client* Trooper(const Vector3& at) {
    // The entity is created without Init, so the health and position that the choice of preview
    // may look at are set by hand. The vector owns the object on the heap, so the returned pointer
    // stays good when more are added, until TearDown clears them.
    trooperTemplate.type = HUMAN_GOODGUY;
    trooperTemplate.health = 100;
    trooperTemplate.physicsEnabled = false;
    humans.emplace_back(static_cast<Human_Client*>(Human_Client::Create(&trooperTemplate, true)));
    humans.back()->health = 100.0f;
    humans.back()->position = at;
    return humans.back().get();
  }
  SniperPosition_Client* Sniper() {
    snipers.emplace_back(static_cast<SniperPosition_Client*>(SniperPosition_Client::Create(&plainTemplate, true)));
    return snipers.back().get();
  }

  GameInput input;
  GameInput* savedInput = nullptr;
  std::unique_ptr<VisibilityEdges> edges;
  VisibilityEdges* savedEdges = nullptr;
  // The entities are created with pointers to these two templates. Members are destroyed in
  // reverse order, so the templates outlive the entities.
  Human_Template trooperTemplate;
  Entity_Template plainTemplate;
  std::vector<std::unique_ptr<Human_Client>> humans;
  std::vector<std::unique_ptr<SniperPosition_Client>> snipers;
};

TEST_F(GroundOverlayPixels, TheCirclePreviewFadesInOverTheFloorAndStopsAtTheWall) {
  Human_Client* h = Trooper(Vector3(-3.0f, 0.0f, 0.0f));
  // A selected trooper in path drawing mode is what makes the preview choose the circle centred on
  // him.
  g_SelectedHuman = h;
  input.mode = GAMEINPUT_MODE_PATH_DRAWING;
  const std::vector<uint8_t> base = SceneOnly();
  // The point behind the wall must also be visible: from 14 m the 2.5 m high wall hides the floor
  // up to 3.4 x 14 / 11.5 = 4.14 m, so x = 5 is clear of it.
  const Vector3 inside(-3.0f, 0.0f, 1.0f), behind(5.0f, 0.0f, 0.0f);
  ASSERT_EQ(At(base, inside), At(base, behind));  // one floor colour

  // The frame it appears: nothing yet.
  Scene();
  R().RenderFOVPreview();
  std::vector<uint8_t> shown = Finish();
  // The first call stamps the clock and draws at strength 0, which is why this picture still
  // equals the bare room.
  EXPECT_EQ(R().fovFadeStart, 1000);
  EXPECT_EQ(At(shown, inside), At(base, inside));

  // 230 ms later: the friendly colour (linear) added at its transparency.
  R().sceneSource.clientTimeMs = 1230;
  Scene();
  R().RenderFOVPreview();
  shown = Finish();
  const Color friendly = Utils::SRGBToLinear(R().fovFriendlyColor);
  // This is the smooth curve t x t x (3 - 2t) at t = 0.1, giving 0.01 x 2.8 = 0.028 and a falloff
  // of 0.972. With the 0.4 transparency about 0.389 of the colour is added.
  const float falloff = 1.0f - 0.01f * (3.0f - 0.2f);  // 1 m of the 10 m blend
  const float added[3] = {friendly.r, friendly.g, friendly.b};
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(Channel(At(shown, inside), i),
                ToSRGB(ToLinear(Channel(At(base, inside), i)) + added[i] * 0.4f * falloff), 4)
        << "channel " << i;
  // Behind the wall (and outside the polygon's rectangle) nothing changes.
  EXPECT_EQ(At(shown, behind), At(base, behind));
  EXPECT_EQ(At(shown, Vector3(7.0f, 0.0f, -6.0f)), At(base, Vector3(7.0f, 0.0f, -6.0f)));

  // A frame without a preview starts the fade again.
  input.mode = GAMEINPUT_MODE_NONE;
  Scene();
  R().RenderFOVPreview();
  // The picture is not needed, but Finish must still run to pop the target that Scene pushed.
  Finish();
  EXPECT_EQ(R().fovFadeStart, 0);
}

TEST_F(GroundOverlayPixels, ANoiseRingAtHalfLifeLightsOnlyItsRadius) {
  // An age of 600 ms lies between the end of the growth at 360 and the start of the fading at 900,
  // so the expected radius is the full 6 m.
  R().AddNoiseCircle(-1.0f, 0.0f, 6.0f, 400);  // 600 ms old: full size, strength 0.1
  const std::vector<uint8_t> base = SceneOnly();
  Scene();
  R().RenderRings();
  const std::vector<uint8_t> shown = Finish();
  const int floor = Channel(At(base, Vector3(0, 0, 0)), 0);
  // The sample circle is just inside the 6 m edge, where the ring is bright. Half way in and at
  // the centre the floor must be unchanged, so it is a ring and not a disc.
  EXPECT_GT(BrightestOn(shown, -1.0f, 0.0f, 5.97f, 0), floor + 8);
  EXPECT_EQ(BrightestOn(shown, -1.0f, 0.0f, 3.0f, 0), floor);
  EXPECT_EQ(Channel(At(shown, Vector3(-1.0f, 0.0f, 0.0f)), 0), floor);
  // With the GUI hidden nothing is drawn, yet old rings still go.
  R().drawGUI = false;
  // The ring is now 4600 ms old. Expiry has to run although drawing is off, or the list would keep
  // growing while the GUI is hidden.
  R().sceneSource.clientTimeMs = 5000;
  Scene();
  R().RenderRings();
  Finish();
  EXPECT_EQ(R().noiseCircles.Count(), 0);
}

TEST_F(GroundOverlayPixels, AnAreaCircleStopsAtTheWall) {
  const int32_t slot = AreaHighlight_Add();
  sAreaHighlight* a = AreaHighlight_Get(slot);
  ASSERT_NE(a, nullptr);
  a->kind = AREAHIGHLIGHT_CIRCLE;
  a->transform.m[0] = a->transform.m[10] = 6.0f;
  a->transform.m[5] = 6.0f;
  a->transform.SetTranslation(Vector3(0.0f, -0.5f, 0.0f));
  a->mesh = R().GetModelMesh("data/models/fx/cylinder.cvm");
  a->blendMode = 5;
  a->color = Color(1.0f, 0.5f, 0.0f, 1.0f);
  const std::vector<uint8_t> base = SceneOnly();
  Scene();
  R().RenderAreaHighlights();
  const std::vector<uint8_t> shown = Finish();
  // The first point is 2.2 m from the centre. The second is 4.6 m away, inside the 6 m circle, so
  // nothing but the wall can keep it dark. The third is 10.6 m away and checks the circle's own
  // edge.
  const Vector3 inside(-2.0f, 0.0f, 1.0f), behind(4.5f, 0.0f, 1.0f), outside(-7.5f, 0.0f, -7.5f);
  EXPECT_GT(Channel(At(shown, inside), 0), Channel(At(base, inside), 0) + 20);
  EXPECT_EQ(At(shown, behind), At(base, behind));
  EXPECT_EQ(At(shown, outside), At(base, outside));
  // With "Waypoints" 0 nothing is drawn.
  R().waypointsMode = 0;
  Scene();
  R().RenderAreaHighlights();
  EXPECT_EQ(Finish(), base);
  // A freed record is neither drawn nor left marked: a later record shades as if alone.
  R().waypointsMode = 1;
  AreaHighlight_Free(slot);
  Scene();
  R().RenderAreaHighlights();
  EXPECT_EQ(Finish(), base);

  // A cone tells the ellipse program its length-to-width ratio.
  sAreaHighlight* cone = AreaHighlight_Get(AreaHighlight_Add());
  ASSERT_NE(cone, nullptr);
  cone->kind = AREAHIGHLIGHT_CONE;
  // The reset left m[0] at 1. These two values turn the local z axis towards world x, so the cone
  // points along x.
  cone->transform.m[2] = 1.0f, cone->transform.m[10] = 0.0f;
  cone->transform.SetTranslation(Vector3(-3.0f, 0.0f, 0.0f));
  // The origin at -6 and the length of 6 put the cone between x = -6 and 0, whose middle is the
  // translation of -3. Length over width is 6 / 2 = 3, the ratio read back below.
  cone->coneOriginX = -6.0f;
  cone->coneWidth = 2.0f, cone->coneLength = 6.0f;
  cone->mesh = R().GetModelMesh("data/models/fx/cylinder.cvm");
  Scene();
  R().RenderAreaHighlights();
  Finish();
  const sShaderProgram* ellipse = g_ShaderManager->GetProgramByIndex(R().state->areaHighlightEllipseProgram);
  ASSERT_NE(ellipse, nullptr);
  const int32_t at = ellipse->GetUniformLocation("inEllipseRatio");
  // GL gives -1 for a uniform that the linked program does not use, so the location is checked
  // before it is read from.
  ASSERT_GE(at, 0);
  float ratio = 0.0f;
  // A uniform's value stays in its program object after the draw, so the one that the pass set can
  // still be read here.
  g_GL.glGetUniformfv(ellipse->glName, at, &ratio);
  EXPECT_FLOAT_EQ(ratio, 3.0f);
}

TEST_F(GroundOverlayPixels, TheSniperCircleIsReddenedOnlyInsideItsView) {
  SniperPosition_Client* s = Sniper();
  s->overwatch = 1;
  s->overwatchPoint = Vector3(0.0f, 0.0f, 0.0f);
  // Equal eye and aim points give a line of length 0 and so no segments, which leaves the circle
  // as the sole thing to be seen.
  s->eyePoint = s->aimPoint = Vector3(0.0f, 16.0f, -30.0f);  // no line of fire
  // Its view: the half of the room with z < 1.
  const Vector2 view[] = {Vector2(0, -30), Vector2(-30, 1), Vector2(30, 1)};
  for (const Vector2& p : view) s->cone.Add(p);
  R().sniperOverwatchRadius = 5.0f;
  const std::vector<uint8_t> base = SceneOnly();
  Scene();
  R().RenderSniperOverwatch();
  const std::vector<uint8_t> shown = Finish();
  // The three points separate the two limits. (-2, -2) is 2.8 m from the watched point and in
  // view. (-2, 3) is 3.6 m away, inside the 5 m circle but beyond the view's edge at z = 1. (-2,
  // -7) is in view but 7.3 m away.
  const Vector3 seen(-2.0f, 0.0f, -2.0f), unseen(-2.0f, 0.0f, 3.0f), far(-2.0f, 0.0f, -7.0f);
  EXPECT_GT(Channel(At(shown, seen), 0), Channel(At(base, seen), 0) + 10);
  // Green must not rise: the circle reddens the floor instead of brightening all channels.
  EXPECT_LE(Channel(At(shown, seen), 1), Channel(At(base, seen), 1));
  EXPECT_EQ(At(shown, unseen), At(base, unseen));
  EXPECT_EQ(At(shown, far), At(base, far));  // outside the circle

  // Without the map's radius nothing is watched.
  R().sniperOverwatchRadius = 0.0f;
  Scene();
  R().RenderSniperOverwatch();
  EXPECT_EQ(At(Finish(), seen), At(base, seen));
}

TEST_F(GroundOverlayPixels, TheEditorShowsTheSelectedViewAreaInsteadOfTheOverwatch) {
  SniperPosition_Client* s = Sniper();
  s->overwatch = 1;
  s->eyePoint = s->aimPoint = Vector3(0.0f, 16.0f, -30.0f);
  for (const Vector2& p : {Vector2(0, -30), Vector2(-30, 1), Vector2(30, 1)}) s->cone.Add(p);
  R().sniperOverwatchRadius = 5.0f;
  std::unique_ptr<FOVCamera_Client> camera(static_cast<FOVCamera_Client*>(FOVCamera_Client::Create(&plainTemplate, true)));
  // This triangle holds (-6, 6), which is outside the sniper's view, and not (-2, -2), which is
  // inside it. The two views can therefore be told apart by one sample each.
  for (const Vector2& p : {Vector2(-8, 8), Vector2(-8, 2), Vector2(2, 8)}) camera->cone.Add(p);
  std::unique_ptr<Entity_Client> plain(Entity_Client::Create(&plainTemplate, true));
  const std::vector<uint8_t> base = SceneOnly();
  const Vector3 seen(-2.0f, 0.0f, -2.0f), unseen(-2.0f, 0.0f, 3.0f), byCamera(-6.0f, 0.0f, 6.0f);

  // Nothing but the Editor object's existence switches the passes over; resetting it below is
  // enough to return to the game's behaviour.
  std::unique_ptr<Editor> editor(new Editor);
  // Both passes run for each selection, so a picture equal to the bare room proves that neither of
  // them drew.
  auto select = [&](Entity_Client* e, bool preview = false) {
    editor->selection.entity = e;
    editor->selection.preview = preview;
    Scene();
    R().RenderSniperOverwatch();  // nothing while editing
    R().DrawSelectedViewArea();
    return Finish();
  };
  // Nothing selected, or an entity without a view: the overwatch is not drawn either.
  EXPECT_EQ(select(nullptr), base);
  EXPECT_EQ(select(plain.get()), base);
  // The sniper position: its view in dark red, the rest untouched.
  std::vector<uint8_t> shown = select(s);
  EXPECT_GT(Channel(At(shown, seen), 0), Channel(At(base, seen), 0) + 40);
  EXPECT_LE(Channel(At(shown, seen), 2), Channel(At(base, seen), 2) + 4);
  EXPECT_EQ(At(shown, unseen), At(base, unseen));
  // An FOV camera: its own polygon.
  shown = select(camera.get());
  EXPECT_GT(Channel(At(shown, byCamera), 0), Channel(At(base, byCamera), 0) + 40);
  // The earlier red is gone from the sniper's view although he still exists, so the area follows
  // the selection and not the list of snipers.
  EXPECT_EQ(At(shown, seen), At(base, seen));
  // A sniper position still being placed is not the selection yet.
  EXPECT_EQ(select(s, true), base);
  // The selection is cleared before the editor is destroyed, so the editor does not go down
  // holding a pointer to an entity that this test owns.
  editor->selection.entity = nullptr;
  editor.reset();

  // Without the editor the view area is the game's to skip.
  Scene();
  R().DrawSelectedViewArea();
  EXPECT_EQ(Finish(), base);
}

TEST_F(GroundOverlayPixels, TheLineOfFirePlaysTheSnipersFlipBook) {
  // The sniper's flip-book on the line's sheet: 8 frames of 64 x 16 in one column.
  TextureAnimation book;
  book.frameWidth = 64, book.frameHeight = 16;
  book.startFrame = 0, book.endFrame = 7;
  // 800 ms over frames 0 to 7 is 100 ms a frame, so Update(100) advances by exactly one. The 100
  // loops keep the book from running out during the test.
  book.animationTimeMS = 800;
  book.numLoops = 100;
  book.Restart();
  const uint32_t sheet = R().state->sniperLineTexture;
  ASSERT_EQ(g_TextureManager.GetTexture(sheet).width, 64);
  ASSERT_EQ(g_TextureManager.GetTexture(sheet).height, 128);
  // Sniper_LineOfFireQuads has no camera argument, so the global camera position is set before it
  // is called.
  g_RenderCameraPosition = R().camera.position;

  // A 12 m line: three segments from the far end, each 5 m along the line and
  // `width` across it, all showing the current frame.
  sQuadVertex quads[8][4];
  const Vector3 eye(-6.0f, 1.0f, 0.0f), target(6.0f, 1.0f, 0.0f);
  ASSERT_EQ(Sniper_LineOfFireQuads(eye, target, false, &book, sheet, 0.5f, 0xFF0000FFu, quads, 8), 3);
  const float centres[3] = {9.5f, 4.5f, -0.5f};
  for (int i = 0; i < 3; ++i) {
    Vector3 mid;
    // A quarter of each of the four corners adds up to the quad's centre, which is then compared
    // with the eye plus the segment's distance along x.
    for (const sQuadVertex& v : quads[i]) mid = mid + v.pos * 0.25f;
    EXPECT_NEAR(mid.x, eye.x + centres[i], 1e-4f) << i;
    EXPECT_NEAR((quads[i][1].pos - quads[i][0].pos).Length(), 5.0f, 1e-4f);
    EXPECT_NEAR((quads[i][2].pos - quads[i][1].pos).Length(), 0.5f, 1e-4f);
    // The cells are 16 / 128 = 0.125 high and counted from the top, with v growing upwards: frame
    // 0 covers 0.875 to 1 and frame 1 covers 0.75 to 0.875.
    EXPECT_NEAR(quads[i][0].uv.y, 0.875f, 1e-6f);  // frame 0: the top cell
    EXPECT_NEAR(quads[i][2].uv.y, 1.0f, 1e-6f);
    EXPECT_EQ(quads[i][0].color, 0xFF0000FFu);
  }
  book.Update(100.0f);  // one frame on
  ASSERT_EQ(Sniper_LineOfFireQuads(eye, target, false, &book, sheet, 0.5f, 0xFF0000FFu, quads, 8), 3);
  EXPECT_NEAR(quads[0][0].uv.y, 0.75f, 1e-6f);
  // The last segment is checked as well as the first, since the segments must show the same frame.
  EXPECT_NEAR(quads[2][2].uv.y, 0.875f, 1e-6f);
  EXPECT_EQ(book.currentFrame, 1);  // drawing does not advance it

  // On screen the bright dash runs along the line as the sniper's book plays.
  SniperPosition_Client* s = Sniper();
  // The sniper gets his own copy, so restarting it in the lambda below does not touch the book
  // used above.
  s->animation = book.Clone();
  // The line is 16 m long, so its centres are 13.5, 8.5, 3.5 and -1.5 m; the segment looked at
  // below is the one round 8.5.
  s->eyePoint = Vector3(-8.0f, 1.0f, 0.0f);
  s->aimPoint = Vector3(8.0f, 1.0f, 0.0f);
  R().drawGUI = false;  // the line alone
  R().zoomFactor = 30.0f;  // a wide line: 2.6 m
  const std::vector<uint8_t> base = SceneOnly();
  auto frame = [&](int32_t n) {
    // Restarting first makes n an absolute frame number, so the order in which the frames are
    // drawn does not matter.
    s->animation->Restart();
    s->animation->Update(100.0f * float(n));
    Scene();
    R().RenderSniperOverwatch();
    return Finish();
  };
  const std::vector<uint8_t> first = frame(0), fifth = frame(4);
  // The 6-11 m segment: the dash at its first eighth in frame 0, its fifth eighth in frame 4.
  const Vector3 dash0(-8.0f + 6.3f, 1.0f, 0.0f), dash4(-8.0f + 6.0f + 2.8f, 1.0f, 0.0f);
  EXPECT_GT(Channel(At(first, dash0), 0), Channel(At(base, dash0), 0) + 40);
  // The two comparisons run in opposite directions, so they prove that the dash has moved; a line
  // that merely got brighter or darker would fail one of them.
  EXPECT_GT(Channel(At(first, dash0), 0), Channel(At(fifth, dash0), 0) + 10);
  EXPECT_GT(Channel(At(fifth, dash4), 0), Channel(At(first, dash4), 0) + 10);
  EXPECT_EQ(Channel(At(first, dash0), 1), Channel(At(base, dash0), 1));  // red, added
  EXPECT_EQ(At(first, Vector3(0.0f, 0.0f, 5.0f)), At(base, Vector3(0.0f, 0.0f, 5.0f)));
}

TEST_F(GroundOverlayPixels, TheOverlaysTogetherMatchTheirGolden) {
  Human_Client* h = Trooper(Vector3(-3.0f, 0.0f, -2.0f));
  g_SelectedHuman = h;
  input.mode = GAMEINPUT_MODE_PATH_DRAWING;
  R().sceneSource.clientTimeMs = 1000;
  // The fade is 300 ms old at 1000, past its 230 ms, so the preview is at full strength. The start
  // must not be 0, which would restart the fade.
  R().fovFadeStart = 700;
  R().AddNoiseCircle(-4.0f, 0.0f, 3.0f, 500);
  sAreaHighlight* a = AreaHighlight_Get(AreaHighlight_Add());
  a->kind = AREAHIGHLIGHT_CIRCLE;
  a->transform.m[0] = a->transform.m[10] = 2.5f;
  a->transform.m[5] = 6.0f;
  a->transform.SetTranslation(Vector3(1.5f, -0.5f, 4.0f));
  a->mesh = R().GetModelMesh("data/models/fx/cylinder.cvm");
  a->color = Color(1.0f, 0.3f, 0.1f, 1.0f);
  a->texture = g_TextureManager.Load("data/textures/gui_ingame/aoe_blastzone.dds", true);
  SniperPosition_Client* s = Sniper();
  s->overwatch = 1;
  s->overwatchPoint = Vector3(-4.0f, 0.0f, 4.5f);
  s->eyePoint = s->aimPoint = Vector3(-4.0f, 16.0f, -40.0f);
  for (const Vector2& p : {Vector2(-4, -40), Vector2(-14, 8), Vector2(6, 8)}) s->cone.Add(p);
  R().sniperOverwatchRadius = 3.0f;
  // The reference picture is tied to this order of passes, because the overlays overlap and blend
  // with what is already in the target.
  Scene();
  R().RenderAreaHighlights();
  R().RenderRings();
  R().RenderFOVPreview();
  R().RenderSniperOverwatch();
  const std::vector<uint8_t> shown = Finish();
  // The record merely refers to the texture, so the test releases its own load, and does so after
  // the last draw that needs it.
  g_TextureManager.Release(a->texture);
  EXPECT_TRUE(bm2test::MatchesGolden("tests/client/golden/overlays_room.png", shown.data(), kSide, kSide, 3, 0.005));
}

// ---------------------------------------------------------------------------
// The client's entities: what the preview and the rings choose

class OverlayChoices : public cltest::SampleHouse {
 protected:
  // The models are unloaded after the house is taken down, so that they outlive the entities drawn
  // with them.
  void TearDown() override {
    SampleHouse::TearDown();
    CModelLibrary::UnloadAll();
  }
  template <class T>
  T* Make(const char* templateName, const Vector3& at) {
    g_CurrentGame = client;
    Entity_Client* e = client->CreateEntity(templateName, nullptr, false);
    EXPECT_NE(e, nullptr) << templateName;
    if (!e) return nullptr;
    // The transform is set before Init, so Init already finds the entity at its final place. The
    // cast gives null if the template makes another class, hence the assertions in the tests.
    e->SetTransform(1.0f, at, Matrix3());
    e->Init();
    return dynamic_cast<T*>(e);
  }
  // Sets the whole pointer state at once, so nothing carries over from an earlier case. The
  // cursor's ray starts 10 m above the ground point and goes straight down, in agreement with it.
  void Point(int32_t mode, uint32_t selected, uint32_t hovered, const Vector3& ground) {
    GameInput& in = *g_GameInput;
    in.mode = mode;
    in.selectedId = selected;
    in.hoveredId = hovered;
    in.cursor.ground = ground;
    in.cursor.onGround = true;
    in.cursor.origin = Vector3(ground.x, 10.0f, ground.z);
    in.cursor.direction = Vector3(0.0f, -1.0f, 0.0f);
  }
};

TEST_F(OverlayChoices, ThePreviewFollowsWhatThePlayerPointsAt) {
  Human_Client* trooper = Make<Human_Client>("Trooper Assaulter", Vector3(2.0f, 0.0f, 2.0f));
  Human_Client* hostile = Make<Human_Client>("Hostile Rifleman", Vector3(-2.0f, 0.0f, -2.0f));
  Human_Client* civilian = Make<Human_Client>("Civilian", Vector3(4.0f, 0.0f, -2.0f));
  SniperPosition_Client* sniper = Make<SniperPosition_Client>("Sniper Position", Vector3(0.0f, 0.0f, 10.0f));
  ActionWP_Client* look = Make<ActionWP_Client>("Action Waypoint", Vector3(1.0f, 0.0f, 1.0f));
  ASSERT_TRUE(trooper && hostile && civilian && sniper && look);
  look->action.type = ACTIONWP_LOOK_AT_DIR;
  look->action.ownerId = trooper->GetId();
  const SceneRenderer& r = *SceneRenderer_Get();

  // Each case gives the input and the choice expected from it. The hostile rows bracket the
  // pointing distance: 0.45 m still counts, 0.5 m does not. The dragged waypoint is at (1, 0, 1)
  // with the cursor at x = 2.2, so 1.2 m of drag gives a fade of 0.5.
  struct Case {
    const char* name;
    int32_t mode;
    uint32_t selected, hovered;
    Vector3 cursor;
    int32_t kind;
    const Color* color;
    Vector3 origin;
    float dragFade;
  } const kCases[] = {
      {"drawing a path", GAMEINPUT_MODE_PATH_DRAWING, trooper->GetId(), 0, Vector3(5, 0, 5), FOVPREVIEW_CIRCLE,
       &r.fovFriendlyColor, trooper->GetPosition(), 1.0f},
      {"a hostile 0.45 m off", GAMEINPUT_MODE_NONE, 0, hostile->GetId(), Vector3(-1.55f, 0, -2), FOVPREVIEW_CONE,
       &r.fovEnemyColor, hostile->GetPosition(), 1.0f},
      {"a hostile 0.5 m off", GAMEINPUT_MODE_NONE, 0, hostile->GetId(), Vector3(-2, 0, -1.5f), FOVPREVIEW_NONE,
       nullptr, Vector3(), 1.0f},
      {"a civilian", GAMEINPUT_MODE_NONE, 0, civilian->GetId(), Vector3(4, 0, -2), FOVPREVIEW_NONE, nullptr,
       Vector3(), 1.0f},
      {"the selected trooper, cursor away", GAMEINPUT_MODE_NONE, trooper->GetId(), trooper->GetId(),
       Vector3(5, 0, 5), FOVPREVIEW_CIRCLE, &r.fovFriendlyColor, Vector3(5, 0, 5), 1.0f},
      {"a selected sniper", GAMEINPUT_MODE_NONE, sniper->GetId(), 0, Vector3(5, 0, 5), FOVPREVIEW_SNIPER,
       &r.fovSniperColor, Vector3(), 1.0f},
      {"a dragged look waypoint", GAMEINPUT_MODE_WAYPOINT_DRAG, look->GetId(), 0, Vector3(2.2f, 0, 1),
       FOVPREVIEW_CONE, &r.fovFriendlyColor, look->GetPosition(), 0.5f},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Point(c.mode, c.selected, c.hovered, c.cursor);
    const sFOVPreviewChoice got = FOVPreview_Choose(r);
    ASSERT_EQ(got.kind, c.kind);
    // The value for no preview is negative, and such rows carry a null colour, so the comparisons
    // below must be skipped.
    if (c.kind < 0) continue;
    EXPECT_EQ(got.color.r, c.color->r);
    EXPECT_EQ(got.color.g, c.color->g);
    EXPECT_EQ(got.color.a, c.color->a);
    if (c.kind == FOVPREVIEW_SNIPER) {
      // The addresses are compared: the choice points at the sniper's own polygon, so it is valid
      // as long as he and his cone are.
      EXPECT_EQ(got.sniperPolygon, &sniper->cone);
    } else {
      EXPECT_NEAR(got.origin.x, c.origin.x, 1e-5f);
      EXPECT_NEAR(got.origin.z, c.origin.z, 1e-5f);
    }
    EXPECT_NEAR(got.dragFade, c.dragFade, 1e-5f);
  }

  // Switching from one preview straight to another keeps the fade; a frame without one restarts it.
  SceneRenderer_Get()->sceneSource.fixed = true;
  SceneRenderer_Get()->sceneSource.clientTimeMs = 5000;
  SceneRenderer_Get()->fovFadeStart = 0;
  Point(GAMEINPUT_MODE_PATH_DRAWING, trooper->GetId(), 0, Vector3(5, 0, 5));
  SceneRenderer_Get()->RenderFOVPreview();
  EXPECT_EQ(SceneRenderer_Get()->fovFadeStart, 5000);
  SceneRenderer_Get()->sceneSource.clientTimeMs = 5100;
  Point(GAMEINPUT_MODE_NONE, 0, hostile->GetId(), Vector3(-1.55f, 0, -2));
  SceneRenderer_Get()->RenderFOVPreview();
  // The second preview appears 100 ms later from another source, yet the start stays at 5000, so
  // moving between targets does not flicker.
  EXPECT_EQ(SceneRenderer_Get()->fovFadeStart, 5000);
  Point(GAMEINPUT_MODE_NONE, 0, civilian->GetId(), Vector3(4, 0, -2));
  SceneRenderer_Get()->RenderFOVPreview();
  EXPECT_EQ(SceneRenderer_Get()->fovFadeStart, 0);
  Point(GAMEINPUT_MODE_NONE, 0, hostile->GetId(), Vector3(-1.55f, 0, -2));
  SceneRenderer_Get()->RenderFOVPreview();
  // The clock still stands at 5100, so this value can come from nothing but a new stamp after the
  // frame without a preview had set it to 0.
  EXPECT_EQ(SceneRenderer_Get()->fovFadeStart, 5100);

  // A look waypoint without owner: nothing drawn, one line a second, the fade kept.
  look->action.ownerId = 0;
  Point(GAMEINPUT_MODE_NONE, 0, look->GetId(), Vector3(1, 0, 1));
  nettest::LogCapture log;
  // An arbitrary start that neither a reset to 0 nor a new stamp would produce. It must survive
  // three frames, which sets this error apart from a frame that simply has no preview.
  SceneRenderer_Get()->fovFadeStart = 1234;
  for (int i = 0; i < 3; ++i) SceneRenderer_Get()->RenderFOVPreview();
  EXPECT_EQ(SceneRenderer_Get()->fovFadeStart, 1234);
  char line[64];
  snprintf(line, sizeof(line), "[Error] waypoint with NULL owner, wp_id=%u\n", look->GetId());
  EXPECT_EQ(log.Count(line), 1);
}

TEST_F(OverlayChoices, RingsGoUnderTheSquadAndTheHoveredButNeverAfterTheMission) {
  Human_Client* trooper = Make<Human_Client>("Trooper Assaulter", Vector3(2.0f, 0.0f, 2.0f));
  Human_Client* hostile = Make<Human_Client>("Hostile Rifleman", Vector3(-2.0f, 0.0f, -2.0f));
  ASSERT_TRUE(trooper && hostile);
  SceneRenderer& r = *SceneRenderer_Get();
  client->runState = RUNSTATE_RUNNING;
  r.zoomFactor = 0.0f;  // the camera fully in
  // Rebuilds the lists from nothing on each call, so the counts do not add up. The reset also
  // drops the earlier items, which is why the near and far rings below are copied out.
  auto items = [&]() {
    r.ResetRenderLists();
    r.CollectEntityRenderItems();
    return r.renderLists.items.Count();
  };
  Point(GAMEINPUT_MODE_NONE, 0, 0, Vector3());
  // The count is a baseline and not an exact number, as the house may hold other troopers with
  // rings; later checks are relative to it.
  const int32_t squad = items();
  EXPECT_GE(squad, 1);  // our trooper at least
  // A trooper whose sight does not clear the fog (still to be rescued) has no ring.
  trooper->controlled = false;
  EXPECT_EQ(items(), squad - 1);
  trooper->controlled = true;

  // Hovered: a hostile gets no ring, nor a trooper of another player; ours does.
  Point(GAMEINPUT_MODE_NONE, 0, hostile->GetId(), Vector3());
  EXPECT_EQ(items(), squad);
  // The ring for being in the squad stays, so the count is unchanged; what is refused is the extra
  // ring of the cursor. With the mask back at 15 the same trooper has two rings.
  trooper->controllerMask = 2;
  Point(GAMEINPUT_MODE_NONE, 0, trooper->GetId(), Vector3());
  EXPECT_EQ(items(), squad);
  trooper->controllerMask = 15;
  EXPECT_EQ(items(), squad + 1);
  // Zoomed out the rings are 2.2 times their near size.
  const sRenderItem near = r.renderLists.items[0];  // the cursor's ring comes first
  r.zoomFactor = 1.0f;
  items();
  const sRenderItem far = r.renderLists.items[0];
  r.zoomFactor = 0.0f;
  const float nearSide = (near.corners[1].pos - near.corners[0].pos).Length();
  const float farSide = (far.corners[1].pos - far.corners[0].pos).Length();
  EXPECT_NEAR(farSide / nearSide, 2.2f, 1e-3f) << nearSide << " " << farSide;
  // The ring lies at least 0.11 m above the floor at y = 0, which keeps it from fighting with the
  // floor in the depth test.
  EXPECT_GE(near.corners[0].pos.y, 0.11f - 1e-6f);

  client->runState = RUNSTATE_OVER;
  EXPECT_EQ(items(), 0);
}

TEST_F(OverlayChoices, AWaypointThatGoesAwayFreesItsAreas) {
  ActionWP_Client* wp = Make<ActionWP_Client>("Action Waypoint", Vector3(1.0f, 0.0f, 1.0f));
  ASSERT_NE(wp, nullptr);
  // The count is taken before the test adds its own records, so slots held by others do not
  // disturb the comparison.
  const int32_t before = AreaHighlight_InUseCount();
  wp->areaSlots[0] = AreaHighlight_Add();
  // Two ways of owning are covered: a slot listed in the waypoint and a record that merely names
  // it as owner. Both must be freed, or the second would keep a pointer to a destroyed entity.
  const int32_t loose = AreaHighlight_Add();  // owned but not in its slots
  for (int32_t slot : {wp->areaSlots[0], loose}) {
    sAreaHighlight* a = AreaHighlight_Get(slot);
    ASSERT_NE(a, nullptr);
    a->owner = wp;
    a->kind = AREAHIGHLIGHT_CIRCLE;
    a->transform.m[0] = 3.0f;
    a->mesh = g_GameRenderer->GetModelMesh("data/models/fx/cylinder.cvm");
  }
  // Copied now, because UpdateEntities deletes the marked waypoint and wp must not be read after
  // it.
  const int32_t first = wp->areaSlots[0];
  wp->markedForDeletion = true;
  client->UpdateEntities(0);
  EXPECT_EQ(AreaHighlight_InUseCount(), before);
  EXPECT_EQ(AreaHighlight_Get(loose), nullptr);
  SceneRenderer_Get()->RenderAreaHighlights();  // reads no freed owner
  EXPECT_EQ(AreaHighlight_Add(), first);  // reused in table order
}

TEST_F(OverlayChoices, AHoveredObjectPulsesUnlessTheFrameIsFull) {
  client->runState = RUNSTATE_RUNNING;
  Entity_Client* crate = nullptr;
  // Looks for the first entity that is neither human nor waypoint, has an id, and whose render
  // instances all have a vertex buffer ready on the GPU. The count check below needs this, as it
  // expects one copy per instance.
  for (Entity_Client* e = client->entityList.FirstOwner(); e && !crate; e = e->clientNode.NextOwner()) {
    const EntityType* type = e->GetEntityType();
    if (type == Human_Client::s_EntityType || type == ActionWP_Client::s_EntityType || e->GetId() == 0) continue;
    bool drawable = e->renderInstances.Count() > 0;
    for (int32_t slot : e->renderInstances) {
      const RenderInstance3D* i = g_GameRenderer->GetRenderInstance(slot);
      drawable &= i && i->vertexBuffer && i->vertexBuffer->vao;
    }
    if (drawable) crate = e;
  }
  ASSERT_NE(crate, nullptr);
  SceneRenderer& r = *SceneRenderer_Get();
  Point(GAMEINPUT_MODE_NONE, 0, crate->GetId(), Vector3());
  r.ResetRenderLists();
  r.CollectEntityRenderItems();
  const Array<sRenderCandidate>& blended = r.renderLists.candidates[RENDERLIST_BLENDED];
  ASSERT_EQ(blended.Count(), crate->renderInstances.Count());
  const RenderInstance3D& copy = *blended[0].instance;
  EXPECT_EQ(copy.blendMode, 9);
  // The copy's strength follows the scene's clock through the same two functions, so hovering
  // pulses in step with the selection's highlight colour.
  EXPECT_NEAR(copy.color.a, SelectionRing_HighlightColor(SelectionRing_Pulse(r.sceneSource.clientTimeMs)).a, 1e-6f);
  ASSERT_NE(copy.mainProgram, nullptr);
  // The copy is drawn in a flat colour over the object: its program multiplies by a colour and
  // samples no diffuse texture.
  EXPECT_TRUE(copy.mainProgram->options.HasOption(SHADER_VERTEX_MULTIPLY_COLOR));
  EXPECT_FALSE(copy.mainProgram->options.HasOption(SHADER_PIXEL_TEXTURE_DIFFUSE));

  // 16384 instances already queued: no room for a copy.
  r.ResetRenderLists();
  sRenderCandidate filler;
  filler.instance = r.GetRenderInstance(crate->renderInstances[0]);
  // The solid list is filled, yet it is the blended list that stays empty, so the limit holds for
  // the lists together and not for each on its own.
  for (int32_t i = 0; i < sRenderLists::kMaxRows; ++i) r.renderLists.candidates[RENDERLIST_SOLID].Add(filler);
  r.CollectEntityRenderItems();
  EXPECT_EQ(r.renderLists.candidates[RENDERLIST_BLENDED].Count(), 0);
}

}  // namespace
