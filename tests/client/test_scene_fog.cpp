// What the squad knows and sees, and light and shade: the prism strips of
// the vision volumes, the reveal list's rotation, the shadow fit, and under
// Mesa the fog-of-war map, the field-of-view darkening, the height fog and
// the ground occlusion on a 16 x 16 m map.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "client/editor/editor.h"
#include "client/entities/fovcamera_client.h"
#include "client/render/render2d.h"
#include "client/render/texturemanager.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_internal.h"
#include "client/scene/passes/fogofwar.h"
#include "client/scene/passes/polygonvolumes.h"
#include "client/scene/passes/shadows.h"
#include "client/scene/terrain_materials.h"
#include "common/entitytemplates/entitytemplates.h"
#include "core/options.h"
#include "common/map/map.h"
#include "harness/game_globals.h"
#include "scene_test_support.h"

namespace {

// ---------------------------------------------------------------------------
// Sums

TEST(PrismStrips, CapsThenWallsJoinedByDegenerateTrianglesAndCutAtTheCapacity) {
  uint16_t indices[kPolygonVolumeIndexCapacity + 8];
  int32_t count = -1;
  BuildPrismStripIndices(3, indices, kPolygonVolumeIndexCapacity, &count);
  const std::vector<uint16_t> three(indices, indices + count);
  // Vertices 0 to 2 are one ring and 3 to 5 the other, each with the eye first. The caps are the
  // triangles (1, 0, 2) and (4, 3, 5); the repeated indices round them let one strip come back to
  // the eye after each rim point. The walls end in 1, 4, 2, 5, 1, 4: they leave out the eye,
  // follow the rim and close on its first pair.
  EXPECT_EQ(three, (std::vector<uint16_t>{0, 1, 0, 2, 0, 0, 3, 3, 4, 3, 5, 3, 4, 4, 1, 4, 2, 5, 1, 4}));
  // A whole strip takes 6n + 2 indices: 20 for 3 points, 62 for 10, and 1538 for 256. With 257
  // points it would take 1544, so it is cut at the capacity, and a single point gives no strip.
  struct Case {
    int32_t n, capacity, count;
  } const kCases[] = {{256, 1538, 1538}, {257, 1538, 1538}, {10, 1538, 62}, {10, 5, 5}, {1, 1538, 0}};
  for (const Case& c : kCases) {
    BuildPrismStripIndices(c.n, indices, c.capacity, &count);
    EXPECT_EQ(count, c.count) << c.n;
    // Two rings of n vertices make 2n in all, so a larger index would read past the volume's
    // vertices. This has to hold for a strip that was cut short too.
    for (int32_t i = 0; i < count; ++i) ASSERT_LT(indices[i], 2 * c.n) << c.n;
  }
}

TEST(FogOfWarSums, TheRevealStartMovesOnByThreeAndWrapsAndTheFovDepthFactorNeedsAHeight) {
  // The step is taken while start + 3 does not pass the count, otherwise the start goes back to 0.
  // From 6 of 10 it moves to 9, from 9 of 10 it would reach 12 and wraps. With 0 of 3 the result
  // is 3, so the start may equal the count.
  struct Case {
    int32_t start, count, next;
  } const kCases[] = {{0, 1, 0}, {0, 3, 3}, {0, 2, 0}, {6, 10, 9}, {9, 10, 0}, {3, 0, 0}};
  for (const Case& c : kCases) EXPECT_EQ(FogOfWar_NextRevealStart(c.start, c.count), c.next) << c.start << " " << c.count;
  // The factor divides by the height, so a height of zero or less has to give exactly 1, which
  // leaves the depth as it is.
  EXPECT_EQ(FogOfWar_FovDepthFactor(20.0f, 100.0f, 0.0f), 1.0f);
  EXPECT_EQ(FogOfWar_FovDepthFactor(20.0f, 100.0f, -3.0f), 1.0f);
  const float h = 40.0f;
  // The first two arguments enter as their product, 2000, and their sum, 120. At a height of 40
  // the added part is 12 / (120 * 40 * 40.003), about 0.00006, a very slight push in depth that
  // shrinks with the square of the height.
  EXPECT_FLOAT_EQ(FogOfWar_FovDepthFactor(20.0f, 100.0f, h), 1.0f + 0.006f * 2000.0f / (120.0f * h * (h + 0.003f)));
}

// ---------------------------------------------------------------------------
// Under Mesa: a 16 x 16 m map

constexpr int kW = 96, kH = 96;

// The screen target stores sRGB: what a multiply of the linear value by f gives.
int Darkened(int srgb, float f) {
  // The byte is decoded to linear, multiplied and encoded again. For 200 and kGrey that is 0.578
  // linear, 0.308 after the multiply, and 151 in the target; multiplying the byte itself would
  // give 107.
  const float c = float(srgb) / 255.0f;
  const float linear = c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
  const float l = linear * f;
  const float out = l <= 0.0031308f ? l * 12.92f : 1.055f * std::pow(l, 1.0f / 2.4f) - 0.055f;
  return int(out * 255.0f + 0.5f);
}
// A factor for linear light, about 0.533, not a byte to compare pixels with. Expected pixels come
// from passing it through Darkened.
constexpr float kGrey = 136.0f / 255.0f;

// Passes are called here one by one, without the frame round them, so the fixture sets up by hand
// what they read: the camera, the viewport, the options and a map 16 m a side centred on the
// origin. Ground points within 8 m of the origin on both axes are on the map.
class FogPixels : public scenetest::SceneTest, public bm2test::GameGlobals {
 protected:
  void SetUp() override {
    Defer([] { delete g_Editor; });  // one a test left open
    // Saved before the base set-up and the early return, because TearDown writes these options
    // back even when the test was skipped.
    savedOptions = g_Options;
    SceneTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Render::SetDefaultFramebufferSize(kW, kH);  // the screen targets' size
    R().Init();
    R().sceneSource.fixed = true;
    R().sceneSource.entities = &head;
    R().fogOfWarNoise = false;  // the plain grey, not the grain
    g_Options.vfxQuality = 0;  // 8 texels a metre: 128 x 128
    map = std::make_unique<Map>("tests/fow16.xml");
    map->terrainWidth = map->terrainHeight = 16;
    R().OnMapLoaded(R().camera, map.get());
    camera.SetDefaults();
    camera.position = camera.basePosition = Vector3(0.0f, 30.0f, 0.0f);
    // The ground lies 30 m under the eye, between the near plane at 10 and the far plane at 60.
    // The view reaches past the map's edge at 8 m, which the tests at 11 and 12 m need.
    camera.SetPerspective(float(kW), float(kH), 60.0f, 10.0f, 60.0f);
    camera.Update(0);
    // This is a copy, so it has to follow Update, which brings the matrices up to date. A later
    // change to the fixture's camera would not reach the renderer, while Project would already use
    // it.
    R().camera = camera;
    const int32_t view[4] = {0, 0, kW, kH};
    for (int i = 0; i < 4; ++i) R().viewport[i] = view[i];
  }
  void TearDown() override {
    // The cameras and the map go before Release and the base tear-down. The reveal flag and the
    // reveal start are globals and would otherwise carry over into the next test.
    cameras.clear();
    map.reset();
    g_FogOfWarReveal = 0;
    g_FogRevealStart = 0;
    g_Options = savedOptions;
    Release();
    SceneTest::TearDown();
  }
  // A fixed camera whose vision cone is the given fan.
  FOVCamera_Client* Watcher(const std::vector<Vector2>& fan) {
    // The vector owns the camera and the caller gets a plain pointer, good until TearDown clears
    // the vector. Adding more watchers does not move it, since the vector holds pointers. The
    // fan's first point is the eye, the rest its rim.
    cameras.emplace_back(static_cast<FOVCamera_Client*>(FOVCamera_Client::Create(&plain, true)));
    for (const Vector2& p : fan) cameras.back()->cone.Add(p);
    return cameras.back().get();
  }
  // The fog-of-war map's texel under a ground point.
  int FogAt(uint32_t texture, float x, float z) {
    const sTexture& t = g_TextureManager.GetTexture(texture);
    std::unique_ptr<uint8_t[]> texels(g_TextureManager.ReadPixels(texture));
    // The map's 16 m are spread over the texture's own size, so the blurred map may differ from
    // the sharp one. In 128 x 128 texels the point (2, -2) is column 80, row 48. There is no
    // clamping, so the point must be on the map. A failed read-back gives -1, which matches no
    // expected value.
    const int u = int((x / 16.0f + 0.5f) * float(t.width)), v = int((z / 16.0f + 0.5f) * float(t.height));
    return texels ? texels[v * t.width + u] : -1;
  }
  // Where a ground point lands in the window.
  void Project(const Vector3& p, int* x, int* y) const {
    const Matrix4 m = Matrix4::Multiply(camera.projection, camera.view);
    float c[4];
    // The matrices are stored row by row and multiply a column vector. After the division by w the
    // range -1 to 1 is spread over the 96 pixels, so a clip position of 0 becomes 48. The point
    // must be in view, as nothing is clamped.
    for (int r = 0; r < 4; ++r) c[r] = m.m[4 * r] * p.x + m.m[4 * r + 1] * p.y + m.m[4 * r + 2] * p.z + m.m[4 * r + 3];
    *x = int((c[0] / c[3] + 1.0f) * 0.5f * kW);
    *y = int((c[1] / c[3] + 1.0f) * 0.5f * kH);
  }
  // The scene target with a lit-grey ground at height 0 drawn into its depth.
  void DrawGround(uint32_t grey) {
    // The target stays pushed when this returns, so that the pass under test draws onto the
    // ground. ReadScene pops it, and so each DrawGround needs one ReadScene after it.
    Render::PushFrameBuffer(R().state->screenColorFB);
    Render::SetViewport(0, 0, kW, kH);
    // Clearing in GL obeys the colour and stencil masks, so both are opened first; a mask left by
    // an earlier pass would keep old contents in the target.
    Render::SetColorMask(true, true, true, true);
    Render::SetStencilMask(0xFF);
    Render::Clear(1 | 2 | 4, 0);
    Render::SetDepthTest(true);
    Render::SetDepthFunc(FUNC_LESS);
    Render::SetDepthWrite(true);
    Render::SetBlend(false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
    Render::SetCulling(false, 0);
    sShaderProgram* p = g_ShaderManager->GetProgramByIndex(R().state->flatColorProgram);
    Render::UseProgram(p->glName);
    // GL expects columns, so the row-ordered 4 x 4 matrices are transposed on upload. The 3 x 4
    // model matrix goes up as it is: each of its rows becomes one four-part column of the shader's
    // matrix.
    g_GL.glUniformMatrix4fv(p->projMatrix, 1, GL_TRUE, camera.projection.m);
    g_GL.glUniformMatrix4fv(p->viewMatrix, 1, GL_TRUE, camera.view.m);
    const Matrix3x4 identity;
    g_GL.glUniformMatrix3x4fv(p->modelMatrix, 1, GL_FALSE, identity.m);
    const float c = float(grey) / 255.0f;
    const float color[4] = {c, c, c, 1.0f};
    g_GL.glUniform4fv(p->multiplyColor, 1, color);
    sQuadVertex quad[4];
    // The quad is 60 m across, far wider than the map, so points outside the map have a ground
    // depth and colour as well.
    const float corners[4][2] = {{-30, -30}, {30, -30}, {30, 30}, {-30, 30}};
    for (int i = 0; i < 4; ++i) quad[i].pos = Vector3(corners[i][0], 0.0f, corners[i][1]);
    Render2D::DrawQuadVertices(quad);
    // With depth writes off, the pass that follows keeps the ground's depth unless it turns them
    // on itself.
    Render::SetDepthWrite(false);
  }
  std::vector<uint8_t> ReadScene() {
    // The read has to come before the pop, while the scene target is still the bound one.
    std::vector<uint8_t> p = rendertest::ReadRGBA(kW, kH);
    Render::PopFrameBuffer();
    return p;
  }
  int RedAt(const std::vector<uint8_t>& p, const Vector3& at) {
    int x = 0, y = 0;
    Project(at, &x, &y);
    return int(rendertest::PixelAt(p, kW, x, y) >> 24);
  }

  sOptions savedOptions;
  Camera camera;
  std::unique_ptr<Map> map;
  Entity_Template plain;
  LinkedList<Entity_Client>::sHead head;
  std::vector<std::unique_ptr<FOVCamera_Client>> cameras;
};

// The triangle (-4, -4), (4, -4), (4, 4) as a vision fan: the eye inside, the
// rim all the way round and closed (its last point is its first).
const std::vector<Vector2> kTriangle = {Vector2(1.5f, -1.5f), Vector2(-4, -4), Vector2(4, -4), Vector2(4, 4),
                                        Vector2(-4, -4)};

TEST_F(FogPixels, TheMapRevealsInsideTheConeOnlyAndKeepsWhatWasSeen) {
  // Before the first pass nothing has been seen, so the 255 found below must come from the cone.
  EXPECT_EQ(FogAt(R().state->fogOfWarTexture, 2.0f, -2.0f), 0);
  FOVCamera_Client* watcher = Watcher(kTriangle);
  R().RenderFogOfWar();
  struct Probe {
    float x, z;
    int value;
  } const kFirst[] = {{2.0f, -2.0f, 255}, {3.5f, 3.0f, 255}, {-2.0f, 2.0f, 0}, {-6.0f, -6.0f, 0}, {6.0f, 6.0f, 0}};
  for (const Probe& p : kFirst) EXPECT_EQ(FogAt(R().state->fogOfWarTexture, p.x, p.z), p.value) << p.x << " " << p.z;
  EXPECT_EQ(R().state->fogOfWarSceneTexture, R().state->fogOfWarBlurredTexture);
  // The blur mixes texels across the cone's edge, so the blurred map is held to wide limits where
  // the sharp one is exactly 0 or 255.
  EXPECT_GT(FogAt(R().state->fogOfWarBlurredTexture, 2.0f, -2.0f), 200);
  EXPECT_LT(FogAt(R().state->fogOfWarBlurredTexture, -2.0f, 2.0f), 50);

  // Turned round: the old area stays seen, the new one joins it.
  watcher->cone.Clear();
  // Negating both coordinates turns the triangle by half a turn about the origin. The point (-2,
  // 2), outside before, is now inside, and (2, -2) is no longer covered, so its 255 can come only
  // from memory.
  for (const Vector2& p : kTriangle) watcher->cone.Add(Vector2(-p.x, -p.y));
  R().RenderFogOfWar();
  EXPECT_EQ(FogAt(R().state->fogOfWarTexture, 2.0f, -2.0f), 255);
  EXPECT_EQ(FogAt(R().state->fogOfWarTexture, -2.0f, 2.0f), 255);
  EXPECT_EQ(FogAt(R().state->fogOfWarTexture, 6.0f, 6.0f), 0);

  // The developer reveal freezes the map; "FOW reveal" whitens the blurred map only.
  watcher->cone.Clear();
  // Moved by 6 m the triangle reaches from x = 2 to x = 10, past the map's edge at 8. The point
  // (7, -3) corresponds to (1, -3) in the old place, so it is inside; it stays 0 while the map is
  // frozen and turns 255 on the next pass.
  for (const Vector2& p : kTriangle) watcher->cone.Add(Vector2(p.x + 6.0f, p.y));
  g_FogOfWarReveal = 1;
  R().RenderFogOfWar();
  EXPECT_EQ(FogAt(R().state->fogOfWarTexture, 7.0f, -3.0f), 0);
  g_FogOfWarReveal = 0;
  R().fogOfWarRevealSetting = true;
  R().RenderFogOfWar();
  EXPECT_EQ(FogAt(R().state->fogOfWarTexture, 7.0f, -3.0f), 255);
  EXPECT_EQ(FogAt(R().state->fogOfWarTexture, -6.0f, 6.0f), 0);
  // The same unseen corner is 0 in the sharp map and 255 in the blurred one, so what was really
  // seen is kept while the setting is on.
  EXPECT_EQ(FogAt(R().state->fogOfWarBlurredTexture, -6.0f, 6.0f), 255);
  EXPECT_FALSE(log.Has("[Error")) << log.Text();
}

// A step of three would pass a list of one, so the start wraps to 0 on each pass and the entry is
// tried again. Two passes show that the start does not drift.
TEST_F(FogPixels, OneRevealEntryIsTriedEveryFrameAndTheStartStaysAtZero) {
  R().state->fogOccluderIds.Clear();
  R().state->fogOccluderIds.Add(4321);  // not on the map: stays in the list
  R().RenderFogOfWar();
  R().RenderFogOfWar();
  EXPECT_EQ(R().state->fogOccluderIds.Count(), 1);
  EXPECT_EQ(g_FogRevealStart, 0);
}

TEST_F(FogPixels, TheFieldOfViewMultipliesWhatNoConeCoversByGrey136) {
  Watcher(kTriangle);
  DrawGround(200);
  // The tests compare with what the ground reads back as, not with 200, because the target encodes
  // the colour. The origin lies right on the cone's slanting edge, which does no harm here as this
  // picture is taken without the pass.
  const int ground = RedAt(ReadScene(), Vector3(0.0f, 0.0f, 0.0f));
  DrawGround(200);
  R().RenderFieldOfView();
  const std::vector<uint8_t> p = ReadScene();
  EXPECT_EQ(RedAt(p, Vector3(2.0f, 0.0f, -2.0f)), ground);
  EXPECT_EQ(RedAt(p, Vector3(3.0f, 0.0f, 1.0f)), ground);
  EXPECT_NEAR(RedAt(p, Vector3(-2.0f, 0.0f, 2.0f)), Darkened(ground, kGrey), 1);
  EXPECT_NEAR(RedAt(p, Vector3(-7.0f, 0.0f, -7.0f)), Darkened(ground, kGrey), 1);
  // Far beyond the map (and the scene's height range round it): left alone.
  EXPECT_EQ(RedAt(p, Vector3(-12.0f, 0.0f, 0.0f)), ground);

  // "FOW noise": the grain instead of the flat grey.
  R().fogOfWarNoise = true;
  DrawGround(200);
  R().RenderFieldOfView();
  const std::vector<uint8_t> grain = ReadScene();
  EXPECT_EQ(RedAt(grain, Vector3(2.0f, 0.0f, -2.0f)), ground);
  const int grained = RedAt(grain, Vector3(-2.0f, 0.0f, 2.0f));
  // The grain varies from place to place, so one pixel is held to a band of factors from 0.45 to
  // 0.62 round the flat 0.533, with one step for rounding.
  EXPECT_GE(grained, Darkened(ground, 0.45f) - 1);
  EXPECT_LE(grained, Darkened(ground, 0.62f) + 1);
  EXPECT_FALSE(log.Has("[Error")) << log.Text();
}

TEST_F(FogPixels, AVolumeOfMoreThan256PointsIsNotDrawnAndTheFogOffFlagLeavesTheSceneAlone) {
  std::vector<Vector2> fan = {Vector2(0, 0)};
  for (int i = 0; i < 256; ++i) {
    // The 255 steps make a full turn, so the last rim point meets the first; with the eye the fan
    // has 257 points. The negative angle runs the rim the other way round from kTriangle, and both
    // ways are seen.
    const float a = -float(i) / 255.0f * 6.2831853f;
    fan.push_back(Vector2(5.0f * std::cos(a), 5.0f * std::sin(a)));
  }
  Watcher(fan);
  DrawGround(200);
  const int ground = RedAt(ReadScene(), Vector3(0.0f, 0.0f, 0.0f));
  DrawGround(200);
  R().RenderFieldOfView();
  std::vector<uint8_t> p = ReadScene();
  // The point is well inside the 5 m disc and still darkened: a volume over the limit is dropped
  // whole, not cut down to 256 points.
  EXPECT_NEAR(RedAt(p, Vector3(1.0f, 0.0f, 1.0f)), Darkened(ground, kGrey), 1);

  // One point fewer: the disc is seen.
  cameras.back()->cone.RemoveAt(cameras.back()->cone.Count() - 1);
  DrawGround(200);
  R().RenderFieldOfView();
  p = ReadScene();
  EXPECT_EQ(RedAt(p, Vector3(1.0f, 0.0f, 1.0f)), ground);
  EXPECT_EQ(RedAt(p, Vector3(-3.0f, 0.0f, 2.0f)), ground);
  EXPECT_NEAR(RedAt(p, Vector3(-6.0f, 0.0f, -6.0f)), Darkened(ground, kGrey), 1);

  g_FogOfWarReveal = 1;
  DrawGround(200);
  R().RenderFieldOfView();
  p = ReadScene();
  EXPECT_EQ(RedAt(p, Vector3(-7.0f, 0.0f, -7.0f)), ground);
}

TEST_F(FogPixels, TheGroundBeyondTheMapShowsOnlyWithVolumetricFog) {
  // The map ends at x = 8, so this point is 3 m outside it, on ground that DrawGround still
  // covers.
  const Vector3 outside(11.0f, 0.0f, 0.0f);
  g_Options.volumetricFog = false;
  DrawGround(200);
  const int ground = RedAt(ReadScene(), outside);
  DrawGround(200);
  R().RenderHeightFog();
  std::vector<uint8_t> p = ReadScene();
  EXPECT_EQ(RedAt(p, outside), ground);

  g_Options.volumetricFog = true;
  DrawGround(200);
  R().RenderHeightFog();
  p = ReadScene();
  EXPECT_NE(RedAt(p, outside), ground);
  EXPECT_FALSE(log.Has("[Error")) << log.Text();
}

TEST_F(FogPixels, GroundOcclusionSwitchedOffIsWhite) {
  R().gossaoEnabled = false;
  // The pass still has to fill its texture when switched off, because white stands for no
  // occlusion.
  R().RenderGOSSAO(2);
  const sTexture& t = g_TextureManager.GetTexture(R().state->floorShadowsTexture[2]);
  std::unique_ptr<uint8_t[]> texels(g_TextureManager.ReadPixels(R().state->floorShadowsTexture[2]));
  ASSERT_TRUE(texels);
  for (int i = 0; i < t.width * t.height; i += 13) ASSERT_EQ(texels[i], 255) << i;
  EXPECT_FALSE(log.Has("[Error")) << log.Text();
}

TEST_F(FogPixels, TheGroundIsPaintedWithTheFirstMaterialAndNotUnderThePathfindingView) {
  // A map without terrain files: library material 0 ("grass") everywhere.
  ASSERT_NE(Terrain::sharedMesh, nullptr);
  // Without lighting the colour comes from the material, so the test can ask for green above red
  // and blue.
  R().lightingEnabled = false;
  g_FogOfWarReveal = 1;  // nothing is hidden
  for (bool pathfinding : {false, true}) {
    R().showPathfindingMap = pathfinding;
    Render::PushFrameBuffer(R().state->screenColorFB);
    Render::SetViewport(0, 0, kW, kH);
    Render::SetStencilMask(0xFF);
    Render::Clear(1 | 2 | 4, 0);
    // The shadow camera and the scene's textures are normally set up by the frame. RenderTerrain
    // is called alone here, so both come first.
    R().UpdateShadowCamera();
    R().BindSceneTextures();
    R().RenderTerrain();
    const std::vector<uint8_t> p = ReadScene();
    int x = 0, y = 0;
    Project(Vector3(1.0f, 0.0f, 1.0f), &x, &y);
    const uint32_t c = rendertest::PixelAt(p, kW, x, y);
    const int r = int(c >> 24), g = int(c >> 16 & 0xFF), b = int(c >> 8 & 0xFF);
    if (pathfinding) {
      // The shift drops alpha, so this asks for pure black, the colour of the clear: the terrain
      // drew nothing at this point.
      EXPECT_EQ(c >> 8, 0u);
    } else {
      EXPECT_GT(g, 40);
      EXPECT_GT(g, r);
      EXPECT_GT(g, b);
    }
  }
  EXPECT_FALSE(log.Has("[Error")) << log.Text();
}

class NoMap : public scenetest::SceneTest {};

TEST_F(NoMap, TheSceneReadsAllSeenAndNothingShadowedNeverTheNoisyDefaultTexture) {
  R().Init();
  R().BindSceneTextures();
  const uint32_t seen = g_TextureManager.GetTexture(R().state->neutralSeenTexture).glName;
  const uint32_t shadow = g_TextureManager.GetTexture(R().state->neutralShadowTexture).glName;
  const uint32_t noise = g_TextureManager.GetTexture(0).glName;
  // Units 5 and 6 take the white texture and 7 the shadow one, so a shader that samples them
  // outside a map finds a defined value. An unset unit must not fall back to texture 0.
  EXPECT_EQ(g_RenderState.boundTextures[5], seen);
  EXPECT_EQ(g_RenderState.boundTextures[6], seen);
  EXPECT_EQ(g_RenderState.boundTextures[7], shadow);
  EXPECT_NE(seen, noise);
  std::unique_ptr<uint8_t[]> texel(g_TextureManager.ReadPixels(R().state->neutralSeenTexture));
  ASSERT_TRUE(texel);
  EXPECT_EQ(texel[0], 255);
  // The map passes stay off without a map.
  R().RenderFogOfWar();
  R().RenderFieldOfView();
  R().RenderGOSSAO(2);
  R().RenderSSAO();
  R().RenderTerrain();
  R().RenderShadowMap();
  // Zero here means the fog pass made no map. The passes called above must also leave the log free
  // of errors.
  EXPECT_EQ(R().state->fogOfWarSceneTexture, 0u);
  EXPECT_FALSE(log.Has("[Error")) << log.Text();
}

// ---------------------------------------------------------------------------
// The shadow fit

class ShadowFit : public scenetest::SceneTest, public bm2test::GameGlobals {
 protected:
  void SetUp() override {
    Defer([] { delete g_Editor; });  // the editor case's editor
    SceneTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The fit reads the map's size and height range, so no map or terrain is loaded. The map box
    // is 32 x 16 m about the origin.
    R().mapInfo.width = 32;
    R().mapInfo.height = 16;
    R().mapInfo.sceneMinY = -0.25f;
    R().mapInfo.sceneMaxY = 2.5f;
    sun.direction = Vector3::Normalized(Vector3(0.3f, -1.0f, 0.2f));
    R().directionalLight = &sun;
    R().viewport[2] = 160, R().viewport[3] = 90;
    view.SetDefaults();
    view.position = view.basePosition = Vector3(0.0f, 40.0f, 0.0f);
    view.SetPerspective(160.0f, 90.0f, 30.0f, 20.0f, 100.0f);
    view.Update(0);
  }
  void TearDown() override {
    Release();
    SceneTest::TearDown();
  }
  // The projection's left, right, bottom, top.
  static void Extents(const Matrix4& p, float* l, float* r, float* b, float* t) {
    *l = (-1.0f - p.m[3]) / p.m[0], *r = (1.0f - p.m[3]) / p.m[0];
    *b = (-1.0f - p.m[7]) / p.m[5], *t = (1.0f - p.m[7]) / p.m[5];
  }
  // A world point in the light's clip space.
  static Vector3 Clip(const Camera& light, const Vector3& p) {
    // There is no division by w, because the light's projection is orthographic and w stays 1.
    const Matrix4 m = Matrix4::Multiply(light.projection, light.view);
    float c[3];
    for (int r = 0; r < 3; ++r) c[r] = m.m[4 * r] * p.x + m.m[4 * r + 1] * p.y + m.m[4 * r + 2] * p.z + m.m[4 * r + 3];
    return Vector3(c[0], c[1], c[2]);
  }
  sSceneDirectionalLight sun;
  Camera view;
};

TEST_F(ShadowFit, TheSliceReachesFromNineMetresAboveTheTallestDownToTheLowestAtMost30Deep) {
  // The near depth is the height less 2.5 + 9, so 40 gives 28.5, and 12 would give 0.5 and is
  // raised to 1. The far depth adds 11.75 / -fy, at most 30: 11.75 straight down, but 58.75 at fy
  // = -0.2, so it is capped. A level or upward view takes the 30 as well.
  struct Case {
    float height, fy, zNear, zFar;
  } const kCases[] = {
      {40.0f, -1.0f, 28.5f, 40.25f}, {12.0f, -1.0f, 1.0f, 12.75f}, {40.0f, 0.0f, 28.5f, 58.5f},
      {40.0f, -0.2f, 28.5f, 58.5f},  {40.0f, 0.3f, 28.5f, 58.5f},
  };
  for (const Case& c : kCases) {
    float n = 0.0f, f = 0.0f;
    Shadow_SliceDepths(c.height, c.fy, -0.25f, 2.5f, &n, &f);
    EXPECT_FLOAT_EQ(n, c.zNear) << c.height << " " << c.fy;
    EXPECT_FLOAT_EQ(f, c.zFar) << c.height << " " << c.fy;
  }
}

TEST_F(ShadowFit, TheEditorCoversTheMapBoxAndTheSliceSnapsToWholeTexels) {
  const Vector3 boxCorners[] = {Vector3(-16, -0.25f, -8), Vector3(16, 5.5f, 8), Vector3(16, -0.25f, -8),
                                Vector3(-16, 5.5f, 8)};
  struct Case {
    bool editor;
    int32_t type, stability;
  } const kCases[] = {{true, 1, 2}, {false, 0, 0}, {false, 1, 1}, {false, 1, 2}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.editor << " " << c.type << " " << c.stability);
    // The loop counts on an Editor entering itself in g_Editor and clearing it when deleted, since
    // the later cases run the delete again; on null it does nothing.
    if (c.editor && !g_Editor) new Editor;
    if (!c.editor) {
      delete g_Editor;
    }
    R().shadowProjectionType = c.type;
    R().shadowProjectionStability = c.stability;
    R().shadowResolution = 1024;
    Camera light;
    R().FitShadowCamera(&light, view);
    float l, r, b, t;
    Extents(light.projection, &l, &r, &b, &t);
    // The editor case asks for type 1 and stability 2 and is still tested against the whole box:
    // an open editor overrides the projection type.
    if (c.editor || c.type == 0) {
      for (const Vector3& p : boxCorners) {
        const Vector3 q = Clip(light, p);
        EXPECT_LE(std::fabs(q.x), 1.0001f);
        EXPECT_LE(std::fabs(q.y), 1.0001f);
        EXPECT_LE(std::fabs(q.z), 1.0001f);
      }
      continue;
    }
    EXPECT_LT(l, r);
    if (c.stability == 2) {
      // Sizes in steps of powers of two, corners on whole texels.
      const float k = std::log2((r - l) / 3.0f);
      EXPECT_NEAR(k, std::round(k), 1e-4f);
      // The left side is measured in texels of the 1024 map and must be a whole number. Together
      // with the stepped sizes this keeps shadow edges from shimmering as the camera moves.
      const float texels = l / ((r - l) / 1024.0f);
      EXPECT_NEAR(texels, std::round(texels), 1e-2f);
    }
  }
  // The sun's shadow lies away from it: a point under a raised one maps to the same texel.
  Camera light;
  R().shadowProjectionType = 0;
  R().FitShadowCamera(&light, view);
  const Vector3 top = Clip(light, Vector3(0, 2, 0));
  // The factor stretches the sun's direction to a drop of 2 m, which leads from (0, 2, 0) to (0.6,
  // 0, 0.4). Both points lie on one light ray, so they share x and y and the lower one is deeper.
  const Vector3 below = Clip(light, Vector3(0, 2, 0) + sun.direction * (2.0f / -sun.direction.y));
  EXPECT_NEAR(top.x, below.x, 1e-4f);
  EXPECT_NEAR(top.y, below.y, 1e-4f);
  EXPECT_GT(below.z, top.z);
}

TEST_F(ShadowFit, WithoutADirectionalLightTheLightCameraIsIdentity) {
  R().directionalLight = nullptr;
  Camera light;
  R().FitShadowCamera(&light, view);
  EXPECT_EQ(light.projection.m[0], 1.0f);
  EXPECT_EQ(light.view.m[3], 0.0f);
}
}  // namespace
