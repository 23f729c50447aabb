// The scene frame: what is drawn by client state, the order of the passes
// and the one road the scene takes to the window (recorded on the null GL
// with the real client), the sums of the frame and its start screens, and
// what the player sees of them under Mesa.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "client/entities/entity_client.h"
#include "client/render/gltable.h"
#include "client/render/render2d.h"
#include "client/render/renderinstance.h"
#include "client/render/texturemanager.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_internal.h"
#include "client/scene/gamerenderer_frame.h"
#include "client/editor/editor.h"
#include "client_test_support.h"
#include "common/cvm/modellibrary.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/entitytype/entitytype.h"
#include "core/options.h"
#include "services/profiler.h"
#include "services/tuningtool.h"
#include "harness/golden.h"
#include "render/render_test_support.h"

using namespace cltest;

namespace {
// Record is a free function with no object to write to, so the trace goes into a global.
// FrameRecording::Draw empties it, and it then holds the events of one frame.
std::vector<std::string> g_Events;
void Record(const char* event) { g_Events.emplace_back(event); }

// The whole text must match, its sign and number included: "RenderGOSSAO 1" does not answer for
// "RenderGOSSAO 2".
bool Has(const std::string& event) {
  for (const std::string& e : g_Events)
    if (e == event) return true;
  return false;
}

// The events among `wanted`, in order, joined by spaces.
std::string Only(const std::vector<std::string>& wanted) {
  // The order comes from the recorded frame, not from the wanted list, and an event that occurs
  // twice appears twice. This lets a test check a sequence and ignore what lies between.
  std::string out;
  for (const std::string& e : g_Events)
    for (const std::string& w : wanted)
      if (e == w) out += (out.empty() ? "" : " ") + e;
  return out;
}

// ---------------------------------------------------------------------------
// Recorded on the null GL with the real client

class FrameRecording : public ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    savedOptions = g_Options;
    // Reaching the menus may draw frames of its own, so the trace is hooked up only afterwards.
    ToMenus();
    g_Events.clear();
    Frame::g_Trace = &Record;
    // Without anti-aliasing and with effects at 1 the frame takes the path that the expected lists
    // below are written for. Tests that need another path change these options themselves.
    g_Options.antialiasing = 0;
    g_Options.vfxQuality = 1;
  }
  void TearDown() override {
    // The hook is removed before the client is torn down, so that nothing is recorded during the
    // shutdown.
    Frame::g_Trace = nullptr;
    g_GPUProfilingEnabled = false;
    g_Options = savedOptions;
    ClientFixture::TearDown();
  }
  sOptions savedOptions;
  void Draw() {
    g_Events.clear();
    const int32_t view[4] = {0, 0, 160, 90};
    g_GameRenderer->Render(view, client->mainCamera);
  }
};

TEST_F(FrameRecording, TheClientStateAndTheModelViewerPickWhatIsDrawn) {
  // The model viewer's flag wins over the state: logo and in-map both start with its own event.
  // States with an empty text draw nothing that leaves a trace.
  struct Case {
    int32_t state;
    uint32_t flags;
    const char* first;  // the first event, "" for none (a clear)
  } const kCases[] = {
      {GAMECLIENT_STATE_LOGO, 0, "RenderLogoScreen"},
      {GAMECLIENT_STATE_INIT, 0, "RenderLoadingScreen"},
      {GAMECLIENT_STATE_MENUS, 0, ""},
      {GAMECLIENT_STATE_MAP_REQUESTED, 0, ""},
      {GAMECLIENT_STATE_MAP_START, 0, ""},
      {GAMECLIENT_STATE_IN_MAP, 0, "+frame"},
      {GAMECLIENT_STATE_LOGO, GAMECLIENT_MODEL_VIEWER, "ModelViewer::Render"},
      {GAMECLIENT_STATE_IN_MAP, GAMECLIENT_MODEL_VIEWER, "ModelViewer::Render"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "state " << c.state << " flags " << c.flags);
    client->state = c.state;
    client->flags = c.flags;
    Draw();
    if (!*c.first) {
      EXPECT_TRUE(g_Events.empty());
      continue;
    }
    // A fatal check, because front() on an empty list is undefined.
    ASSERT_FALSE(g_Events.empty());
    EXPECT_EQ(g_Events.front(), c.first);
    // The logo and the loading screen draw alone; the model viewer draws
    // its scene with the frame's passes but none of the map's own.
    if (c.flags) {
      for (const char* mapOnly : {"+frame", "RenderTerrain", "RenderSSAO", "RenderFogOfWar", "RenderFieldOfView",
                                  "RenderHeightFog", "RenderPlannedPaths", "DrawHumanSkeletons", "RenderLogoScreen"})
        EXPECT_FALSE(Has(mapOnly)) << mapOnly;
    } else if (c.state != GAMECLIENT_STATE_IN_MAP) {
      EXPECT_EQ(g_Events.size(), 1u);
    }
  }
}

TEST_F(FrameRecording, ThePassesRunInTheirOrderEachInItsScope) {
  client->state = GAMECLIENT_STATE_IN_MAP;
  Draw();
  // A name with + opens a scope and the same name with - closes it; the others are single calls,
  // with their argument where they have one. The order carries dependencies: solid entities and
  // terrain fill the depth before it is linearized and SSAO reads it, and the scene is copied to
  // the window before the distortion particles draw.
  const std::vector<std::string> expected = {
      "+frame", "+lights", "-lights", "RenderOutlines", "+gossao", "RenderGOSSAO 2",
      "-gossao", "RenderShadowMap", "+fog of war", "RenderFogOfWar", "-fog of war", "push screen",
      "+entities (solid)", "-entities (solid)", "RenderTerrain", "+linearize depth", "-linearize depth", "+ssao",
      "RenderSSAO", "-ssao", "+entities (blend)", "-entities (blend)", "+entities (2D)", "-entities (2D)", "+fov",
      "RenderFieldOfView", "-fov", "+area highlights", "RenderAreaHighlights", "-area highlights", "RenderRings",
      "+height fog", "RenderHeightFog", "-height fog", "+particles", "RenderParticles 0", "-particles", "+path",
      "RenderPlannedPaths", "-path", "RenderSniperOverwatch", "DrawSelectedViewArea", "RenderWorldLabels",
      "DrawHumanSkeletons", "DrawPathfinderDebugTexture", "DrawInvestigationDebugTexture", "DrawWaypointPaths",
      "DrawCollisionDebug", "DrawLightClusterDebug", "DrawDebugPlots", "+scene copy", "CopyToScreen",
      "-scene copy", "+particles (distort)", "RenderParticles 1", "-particles (distort)", "-frame"};
  EXPECT_EQ(g_Events, expected);

  // After a map load the static ground occlusion is rebuilt once, in the
  // editor the terrain bounce runs and the lists take static occluders too.
  g_GameRenderer->rebuildStaticOccluders = true;
  g_Editor = new Editor;
  Draw();
  delete g_Editor;
  g_Editor = nullptr;
  EXPECT_EQ(Only({"RenderGOSSAO 1", "RenderGOSSAO 3", "RenderTerrainBounce 0"}),
            "RenderGOSSAO 1 RenderGOSSAO 3 RenderTerrainBounce 0");
  EXPECT_FALSE(g_GameRenderer->rebuildStaticOccluders);
  Draw();
  EXPECT_FALSE(Has("RenderGOSSAO 1"));

  // No consumer of linear depth: no linearize pass.
  g_Options.vfxQuality = 0;
  g_Options.ssao = 0;
  g_Options.volumetricFog = false;
  Draw();
  EXPECT_FALSE(Has("+linearize depth"));
  EXPECT_FALSE(Has("RenderParticles 1"));  // its scope still opens
  EXPECT_TRUE(Has("+particles (distort)"));
}

TEST_F(FrameRecording, EachAntiAliasingPauseAndModalGUIGivesTheSceneOneRoadToTheWindow) {
  client->state = GAMECLIENT_STATE_IN_MAP;
  // These are the steps that carry the picture towards the window; the other events are filtered
  // out, so each case reads as one short road.
  const std::vector<std::string> composition = {
      "push screen", "+MSAA resolve d+s", "+MSAA resolve color", "+fullscreen blur", "push pause copy",
      "+fxaa",       "+pause effect",     "+scene copy"};
  // With 0, the out-of-range 5 and -1, the scene takes the plain road. With 1 it ends in FXAA,
  // which on a paused frame goes into a copy for the pause effect to read. With 2 to 4 there is no
  // screen target to push, and the multisampled picture is resolved instead. A modal item's blur
  // replaces both the pause effect and FXAA.
  struct Case {
    int32_t antialiasing;
    bool paused;
    bool captured;
    const char* road;
  } const kCases[] = {
      {0, false, false, "push screen +scene copy"},
      {0, true, false, "push screen +pause effect"},
      {0, false, true, "push screen +fullscreen blur"},
      {0, true, true, "push screen +fullscreen blur"},
      {1, false, false, "push screen +fxaa"},
      {1, true, false, "push screen push pause copy +fxaa +pause effect"},
      {1, false, true, "push screen +fullscreen blur"},
      {1, true, true, "push screen +fullscreen blur"},
      {2, false, false, "+MSAA resolve d+s +MSAA resolve color"},
      {2, true, false, "+MSAA resolve d+s +MSAA resolve color +pause effect"},
      {2, false, true, "+MSAA resolve d+s +MSAA resolve color +fullscreen blur"},
      {3, false, false, "+MSAA resolve d+s +MSAA resolve color"},
      {3, true, true, "+MSAA resolve d+s +MSAA resolve color +fullscreen blur"},
      {4, true, false, "+MSAA resolve d+s +MSAA resolve color +pause effect"},
      {5, false, false, "push screen +scene copy"},
      {5, true, false, "push screen +pause effect"},
      {-1, false, false, "push screen +scene copy"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "antialiasing " << c.antialiasing << " paused " << c.paused << " captured "
                                    << c.captured);
    g_Options.antialiasing = c.antialiasing;
    // Each player has his own pause bit, found by shifting the flag by his index, so the test
    // follows whatever index the connection has.
    client->gameFlags = c.paused ? uint32_t(GAMEFLAG_PAUSE) << client->connection.ownPlayerIndex : 0u;
    CaptureKeyboard(c.captured);
    Draw();
    EXPECT_EQ(Only(composition), c.road);
    // A modal item ends the frame before the distortion particles.
    EXPECT_EQ(Has("+particles (distort)"), !c.captured);
    // The modal case leaves the frame early and still has to close the outer scope.
    EXPECT_EQ(g_Events.back(), "-frame");
  }
}

TEST_F(FrameRecording, ThePauseEffectNeedsItsSwitchTheLocalPlayersBitNoEditorAndEffects) {
  client->state = GAMECLIENT_STATE_IN_MAP;
  client->connection.ownPlayerIndex = 2;
  // With own index 2 the local bit is the flag shifted by 2; the one shifted by 1 belongs to
  // another player and must have no effect, alone or together with the local one.
  const uint32_t own = uint32_t(GAMEFLAG_PAUSE) << 2, other = uint32_t(GAMEFLAG_PAUSE) << 1;
  // Deploying, the player is paused on the map he chooses his spots on.
  const uint32_t deploying = uint32_t(GAMEFLAG_DEPLOY) << 2, otherDeploying = uint32_t(GAMEFLAG_DEPLOY) << 1;
  // Each inactive row takes away one condition from the first: the local bit, the switch, the
  // absence of an editor, or effects above 0. The last two rows show that deploying cancels the
  // effect for the local player alone.
  struct Case {
    uint32_t flags;
    bool effectOn, editor;
    int vfx;
    bool active;
  } const kCases[] = {
      {own, true, false, 1, true},   {other, true, false, 1, false}, {own, false, false, 1, false},
      {own, true, true, 1, false},   {own, true, false, 0, false},   {own | other, true, false, 2, true},
      {own | deploying, true, false, 1, false}, {own | otherDeploying, true, false, 1, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.flags << " " << c.effectOn << c.editor << c.vfx);
    client->gameFlags = c.flags;
    g_GameRenderer->pauseEffect = c.effectOn;
    g_Options.vfxQuality = c.vfx;
    if (c.editor) g_Editor = new Editor;
    Draw();
    delete g_Editor;
    g_Editor = nullptr;
    EXPECT_EQ(Has("+pause effect"), c.active);
    // Without anti-aliasing exactly one of the two brings the scene to the window. Both at once
    // would draw it twice, and neither would leave the window empty.
    EXPECT_EQ(Has("+scene copy"), !c.active);
  }
  // The start of the pause follows the clock on every inactive frame.
  g_Options.vfxQuality = 1;
  g_GameRenderer->pauseEffect = true;
  client->gameFlags = 0;
  client->clientTime = 5000;
  Draw();
  // While no pause is active the start is set to the client's time. Once the pause begins it stays
  // at 5000, so the frame at 5050 is 50 ms into the fade.
  EXPECT_EQ(SceneRenderer_Get()->pauseStartTime, 5000u);
  client->gameFlags = own;
  client->clientTime = 5050;
  Draw();
  EXPECT_EQ(SceneRenderer_Get()->pauseStartTime, 5000u);
}

TEST_F(FrameRecording, WithEntitiesOffOrOnlyTheGroundOcclusionShownTheFrameEndsAfterTheTerrain) {
  client->state = GAMECLIENT_STATE_IN_MAP;
  for (int i = 0; i < 2; ++i) {
    // The first round turns the entities off and leaves the occlusion view off; the second does
    // the reverse. Either switch alone must end the frame.
    g_GameRenderer->drawEntities = i != 0;
    g_GameRenderer->gossaoShowOnly = i != 0;
    Draw();
    // The last three events show that the terrain follows the ground occlusion directly, with the
    // shadow map and the fog of war skipped and the frame's scope still closed.
    const std::vector<std::string> tail(g_Events.end() - 3, g_Events.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"-gossao", "RenderTerrain", "-frame"})) << i;
    EXPECT_FALSE(Has("+fog of war"));
    EXPECT_FALSE(Has("push screen"));
  }
}

TEST_F(FrameRecording, TheFrameSetsTheZoomTheGPUTimersAndWorldSpace2D) {
  client->state = GAMECLIENT_STATE_IN_MAP;
  struct Case {
    float height;
    float zoom;
  } const kCases[] = {{40.0f, 0.2307692f}, {25.0f, 0.0f}, {10.0f, 0.0f}, {90.0f, 1.0f}, {120.0f, 1.0f}};
  // The zoom runs from 0 at 25 m to 1 at 90 m and is clamped outside: at 40 m it is 15 / 65, or
  // 0.2307692.
  for (const Case& c : kCases) {
    client->mainCamera.position.y = c.height;
    Draw();
    EXPECT_NEAR(g_GameRenderer->zoomFactor, c.zoom, 1e-6f) << c.height;
  }
  for (int mode : {0, 1, 2}) {
    g_GameRenderer->gpuTimingsMode = mode;
    Draw();
    // Both non-zero modes turn the timers on, and 0 turns them off again, so the global follows
    // the mode on each frame.
    EXPECT_EQ(g_GPUProfilingEnabled, mode != 0);
  }
  g_GPUProfilingEnabled = false;
  // The frame leaves the 2D renderer with the camera's own matrices, so that 2D drawing lands in
  // the world. The bytes must be equal, as they are copied and not worked out again.
  EXPECT_EQ(memcmp(g_Render2DProjection.m, client->mainCamera.projection.m, sizeof(Matrix4)), 0);
  EXPECT_EQ(memcmp(g_Render2DView.m, client->mainCamera.view.m, sizeof(Matrix4)), 0);
}

TEST_F(FrameRecording, AnEmptyViewportOnlyClears) {
  client->state = GAMECLIENT_STATE_IN_MAP;
  // One view lacks width and the other height; either is enough to stop the frame before its first
  // event.
  for (const auto& view : {std::vector<int32_t>{0, 0, 0, 90}, std::vector<int32_t>{0, 0, 160, 0}}) {
    g_Events.clear();
    g_GameRenderer->Render(view.data(), client->mainCamera);
    EXPECT_TRUE(g_Events.empty());
  }
}

// ---------------------------------------------------------------------------
// Sums

TEST(FrameSums, PauseStrengthFadesInOverATenthOfASecond) {
  // The strength is the elapsed time over 100 ms, clamped to 0 and 1, so 50 ms give 0.5. A start
  // later than now gives 0. In the last row an unsigned difference would wrap to 16 ms and give
  // 0.16, so the two times must be compared before they are subtracted.
  struct Case {
    uint32_t now, start;
    float strength;
  } const kCases[] = {{1000, 1000, 0.0f}, {1050, 1000, 0.5f}, {1100, 1000, 1.0f},
                      {5000, 1000, 1.0f}, {900, 1000, 0.0f},  {0, 0xFFFFFFF0u, 0.0f}};
  for (const Case& c : kCases) EXPECT_NEAR(Frame::PauseStrength(c.now, c.start), c.strength, 1e-6f) << c.now;
}

// Only the plain copy stretches a smaller scene; anti-aliasing draws at the window's size.
TEST(FrameSums, SceneScaleOnlyWithoutAntialiasing) {
  // Without anti-aliasing the render scale is held between 25 and 100: 10 becomes 25 and 400
  // becomes 100. With anti-aliasing on the setting is ignored and the result is 100.
  struct Case {
    int32_t antialiasing, renderScale, scale;
  } const kCases[] = {{0, 50, 50}, {0, 100, 100}, {0, 10, 25}, {0, 400, 100}, {1, 50, 100}, {3, 50, 100}};
  for (const Case& c : kCases)
    EXPECT_EQ(Frame::SceneScaleOf(c.antialiasing, c.renderScale), c.scale) << c.antialiasing << " " << c.renderScale;
}

TEST(FrameSums, TheMovieFillsTheWidthOrTheHeightCentred) {
  // The movie grows or shrinks to the tighter side and the rest is halved. 64 x 48 in 160 x 90 is
  // limited by the height: 90 / 48 makes it 120 wide, with 20 left on each side. A viewport's own
  // offset is added, as in 20 + 26. A zero size gives an empty rectangle and no division.
  struct Case {
    int32_t w, h;
    int32_t viewport[4];
    Frame::sRect rect;
  } const kCases[] = {
      {1920, 1080, {0, 0, 1920, 1200}, {0, 60, 1920, 1080}},
      {1920, 1080, {0, 0, 2560, 1080}, {320, 0, 1920, 1080}},
      {64, 48, {0, 0, 160, 90}, {20, 0, 120, 90}},
      {64, 48, {10, 20, 64, 100}, {10, 20 + 26, 64, 48}},
      {0, 0, {0, 0, 160, 90}, {0, 0, 0, 0}},
      {64, 48, {0, 0, 0, 0}, {0, 0, 0, 0}},
  };
  for (const Case& c : kCases) {
    const Frame::sRect r = Frame::FitMovie(c.w, c.h, c.viewport);
    EXPECT_EQ((std::vector<int32_t>{r.x, r.y, r.width, r.height}),
              (std::vector<int32_t>{c.rect.x, c.rect.y, c.rect.width, c.rect.height}))
        << c.w << "x" << c.h << " in " << c.viewport[2] << "x" << c.viewport[3];
  }
}

TEST(FrameSums, TheLoadingCanvasIs1440HighWhenWideElse2560Wide) {
  // The short side of the choice is fixed and the other follows the window's shape, truncated. 176
  // x 100 is a little narrower than 16:9, so it is 2560 wide and 1454.5 becomes 1454. 2560 x 1080
  // is wider, so it is 1440 high and 3413 wide. At 160 x 90 both rules agree.
  struct Case {
    int32_t w, h;
    bool made;
    int32_t cw, ch;
  } const kCases[] = {{1024, 768, true, 2560, 1920}, {2560, 1080, true, 3413, 1440}, {160, 90, true, 2560, 1440},
                      {120, 90, true, 2560, 1920},   {176, 100, true, 2560, 1454},   {0, 90, false, 0, 0},
                      {160, 0, false, 0, 0}};
  for (const Case& c : kCases) {
    int32_t cw = 0, ch = 0;
    EXPECT_EQ(Frame::LoadingCanvas(c.w, c.h, &cw, &ch), c.made) << c.w << "x" << c.h;
    // For an empty window the call reports failure, and the two sizes then carry no promise.
    if (!c.made) continue;
    EXPECT_EQ(cw, c.cw) << c.w << "x" << c.h;
    EXPECT_EQ(ch, c.ch) << c.w << "x" << c.h;
  }
}

TEST(FrameSums, TheStartScreensClearToTheNearBlackInLinearBytes) {
  // 0x17, 0x16, 0x16 through sRGB to linear, times 255, truncated.
  EXPECT_EQ(Frame::StartScreenClearColor(), 0xFF020202u);
}

// ---------------------------------------------------------------------------
// Pixels under Mesa: a fixture map in a 160 x 90 window

constexpr int kW = 160, kH = 90;
constexpr const char* kCube = "data/models/fx/cube.cvm";
constexpr const char* kCrateTexture = "data/textures/props/crate.dds";

// The row length is fixed at kW, so this fits pictures 160 pixels wide; the blur test below reads
// its 8 pixel target with PixelAt directly.
uint32_t PixelOf(const std::vector<uint8_t>& p, int x, int y) { return rendertest::PixelAt(p, kW, x, y); }
// Red is in the top byte and alpha in the lowest, so 0 to 3 select red, green, blue and alpha. Of
// 0xC86432FF channel 0 is 200.
int Channel(uint32_t rgba, int i) { return int(rgba >> (24 - 8 * i) & 0xFF); }
// Alpha is left out of the comparison, and each colour channel must be within the tolerance on its
// own.
bool Close(uint32_t a, uint32_t b, int tolerance) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(Channel(a, i) - Channel(b, i)) > tolerance) return false;
  return true;
}

// Unlike the recordings, this fixture has no client. The scene renderer takes its entities, state,
// clock and flags from the fixed scene source, which the tests change between frames. FixtureMap
// fills the scene and Draw renders a whole frame and reads it back.
class FramePixels : public rendertest::EngineTest {
 protected:
  // The window's size and sampling have to be known before the base class sets up the engine, so
  // they are set here and not in SetUp.
  explicit FramePixels(int aa = 0) {
    windowWidth = kW;
    windowHeight = kH;
    antialiasing = aa;
  }
  void SetUp() override {
    // Saved ahead of the early return, since TearDown restores the options after a skipped test
    // too.
    savedOptions = g_Options;
    g_Options = sOptions();  // the pictures are of the default options
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Render::SetDefaultFramebufferSize(kW, kH);
    g_GameRenderer = new SceneRenderer;
    R().Init();
    sSceneSource& s = R().sceneSource;
    s.fixed = true;
    s.entities = &head;
    s.clientState = GAMECLIENT_STATE_IN_MAP;
    // The option is kept equal to what the window was made with. The reset to the defaults above
    // had wiped it.
    g_Options.antialiasing = antialiasing;
    g_Options.vfxQuality = 1;
    camera.SetDefaults();
    camera.SetPerspective(float(kW), float(kH), 60.0f, 20.0f, 100.0f);
    camera.Update(0);
  }
  void TearDown() override {
    // The entities are destroyed while the renderer that holds their instances still exists.
    // Models go after the renderer and before the base tears the engine down.
    entities.clear();
    delete g_GameRenderer;
    g_GameRenderer = nullptr;
    TuningTool_ClearAll();
    CModelLibrary::UnloadAll();
    g_Options = savedOptions;
    EngineTest::TearDown();
  }
  sOptions savedOptions;
  SceneRenderer& R() { return *SceneRenderer_Get(); }

  // A model instance of its own entity at a place, scaled per axis.
  RenderInstance3D* Place(const Vector3& at, const Vector3& scale, uint32_t color, const char* texture,
                          bool lit) {
    entities.emplace_back(plain.GetEntityType()->clientFactory(&plain, false));
    Entity_Client* e = entities.back().get();
    e->position = at;
    // The scale counts as half the size: the bounds reach that far from the centre to each side. A
    // crate of half height 3 placed at y = 3 therefore stands on the ground and is 6 m tall.
    e->worldBoundsMin = at - scale;
    e->worldBoundsMax = at + scale;
    // The list links entities without owning them; the vector does. Both have to stay in step
    // until the entities are cleared.
    e->clientNode.LinkAtEnd(&head);
    sRenderObject3D d;
    strcpy(d.model, kCube);
    strcpy(d.diffuseTex, texture);
    d.diffuseColor = color;
    d.disableLighting = !lit;
    // The renderer is given the address of this description. A deque keeps its elements in place
    // when more are added at the end, where a vector could move them and leave earlier addresses
    // dangling.
    descriptions.push_back(d);
    const int32_t slot = R().AddRenderInstance(&descriptions.back());
    e->renderInstances.Add(slot);
    RenderInstance3D* i = R().GetRenderInstance(slot);
    // The transform has three rows of four, so 0, 5 and 10 are its diagonal and the translation
    // sits in the last column.
    i->transform.m[0] = scale.x;
    i->transform.m[5] = scale.y;
    i->transform.m[10] = scale.z;
    i->transform.SetTranslation(at);
    i->topHeight = e->worldBoundsMax.y;
    return i;
  }
  // A floor, three crates and the sun, seen from 40 m above.
  void FixtureMap() {
    sun.direction = Vector3(0.4f, -0.8f, 0.45f);
    sun.color[0] = 1.0f, sun.color[1] = 0.95f, sun.color[2] = 0.85f;
    R().directionalLight = &sun;
    // The shadow pass comes later: a shadow map of far depth lights everything.
    const uint16_t far[16] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                              0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    R().state->directionalShadowsTexture = g_TextureManager.CreateTexture("fixtureShadowMap", 4, 4, 1, TEXFMT_DEPTH16, 0, false, far,
                                                         sizeof(far));
    g_TextureManager.SetFiltering(R().state->directionalShadowsTexture, TEXFILTER_NEAREST, TEXFILTER_NEAREST);
    g_TextureManager.SetWrapMode(R().state->directionalShadowsTexture, TEXWRAP_CLAMP_TO_EDGE, TEXWRAP_CLAMP_TO_EDGE, 0);
    // With the comparison on, a lookup yields lit or shadowed instead of the raw depth. Nothing
    // lies beyond the farthest depth stored here, so the result is lit.
    g_TextureManager.SetDepthCompare(R().state->directionalShadowsTexture, true);
    // Nor the fog of war yet: all of it seen.
    const uint32_t white = 0xFFFFFFFFu;
    R().state->fogOfWarSceneTexture =
        g_TextureManager.CreateTexture("fixtureSeen", 1, 1, 1, TEXFMT_RGBA8, 0, false, &white, sizeof(white));
    // The four ambient colours are the same, so it makes no difference to the picture which of
    // them a surface takes.
    for (int i = 0; i < 4; ++i) {
      R().ambientLight[i][0] = 0.25f;
      R().ambientLight[i][1] = 0.27f;
      R().ambientLight[i][2] = 0.3f;
    }
    // Its centre is 1 m down and its half height is 1, so the floor's top is at height 0, where
    // the crates stand.
    Place(Vector3(0, -1, 0), Vector3(80, 1, 45), 0xFF708090u, "", false);
    crates[0] = Place(Vector3(-24, 3, -8), Vector3(6, 3, 6), 0xFFFFFFFFu, kCrateTexture, true);
    crates[1] = Place(Vector3(8, 3, 10), Vector3(8, 3, 5), 0xFFFFFFFFu, kCrateTexture, true);
    crates[2] = Place(Vector3(30, 4, -12), Vector3(5, 4, 5), 0xFF4060E0u, "", true);
  }
  std::vector<uint8_t> Draw() {
    const int32_t view[4] = {0, 0, kW, kH};
    R().Render(view, camera);
    return rendertest::ReadRGBA(kW, kH);
  }
  // Where a world point lands in the window.
  void Project(const Vector3& p, int* x, int* y) const {
    const Matrix4 m = Matrix4::Multiply(camera.projection, camera.view);
    float c[4];
    // Rows times a column, then the division by w. A clip position of 0 lands at pixel 80 across
    // and 45 up the picture's rows; points out of view are not clamped.
    for (int r = 0; r < 4; ++r) c[r] = m.m[4 * r] * p.x + m.m[4 * r + 1] * p.y + m.m[4 * r + 2] * p.z + m.m[4 * r + 3];
    *x = int((c[0] / c[3] + 1.0f) * 0.5f * kW);
    *y = int((c[1] / c[3] + 1.0f) * 0.5f * kH);
  }

  Camera camera;
  LinkedList<Entity_Client>::sHead head;
  std::vector<std::unique_ptr<Entity_Client>> entities;
  std::deque<sRenderObject3D> descriptions;
  Entity_Template plain;
  sSceneDirectionalLight sun;
  // Pointers to instances that the renderer holds, kept so that a test can change one crate's
  // layer. They are not to be deleted.
  RenderInstance3D* crates[3] = {};
};

// Pixels whose 3 x 3 neighbourhood is one colour, and pixels on a strong edge.
void Classify(const std::vector<uint8_t>& p, std::vector<int>* interior, std::vector<int>* edges) {
  // The outermost pixels are left out because they lack a full 3 x 3 neighbourhood.
  for (int y = 1; y < kH - 1; ++y)
    for (int x = 1; x < kW - 1; ++x) {
      const uint32_t c = PixelOf(p, x, y);
      int spread = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          for (int i = 0; i < 3; ++i)
            spread = std::max(spread, std::abs(Channel(PixelOf(p, x + dx, y + dy), i) - Channel(c, i)));
      // The largest difference of one channel to the eight neighbours decides. Up to 1 is flat and
      // from 60 is an edge; pixels between the two go into neither list, so soft shading does not
      // blur the comparison.
      if (spread <= 1) interior->push_back(y * kW + x);
      if (spread >= 60) edges->push_back(y * kW + x);
    }
}

TEST_F(FramePixels, TheFixtureMapMatchesItsGoldenAndFXAASmoothsOnlyItsEdges) {
  FixtureMap();
  const std::vector<uint8_t> plain = Draw();
  EXPECT_TRUE(bm2test::MatchesGolden("tests/client/golden/frame_fixture_map.png", plain.data(), kW, kH, 3, 0.005));
  EXPECT_FALSE(log.Has("[Error")) << log.Text();

  g_Options.antialiasing = 1;
  const std::vector<uint8_t> smoothed = Draw();
  std::vector<int> interior, edges;
  Classify(plain, &interior, &edges);
  // Without these minimums a blank picture would pass, since an empty interior has no pixel that
  // could be off.
  ASSERT_GT(interior.size(), 1000u);
  ASSERT_GT(edges.size(), 20u);
  int interiorOff = 0, edgesChanged = 0;
  for (int i : interior) interiorOff += !Close(PixelOf(plain, i % kW, i / kW), PixelOf(smoothed, i % kW, i / kW), 3);
  // Flat areas may differ by 3 a channel and none may exceed it, while an edge counts as changed
  // only beyond 8. One changed edge is enough, as smoothing need not touch each of them.
  for (int i : edges) edgesChanged += !Close(PixelOf(plain, i % kW, i / kW), PixelOf(smoothed, i % kW, i / kW), 8);
  EXPECT_EQ(interiorOff, 0);
  EXPECT_GT(edgesChanged, 0);
  EXPECT_FALSE(log.Has("[Error")) << log.Text();
}

TEST_F(FramePixels, ThePausedFrameMatchesItsGolden) {
  FixtureMap();
  R().sceneSource.clientTimeMs = 1000;
  Draw();  // not paused: the pause starts from here
  R().sceneSource.gameFlags = GAMEFLAG_PAUSE;
  // 200 ms after the last unpaused frame is past the fade of 100 ms, so the effect is at full
  // strength and the picture does not depend on the exact time.
  R().sceneSource.clientTimeMs = 1200;
  const std::vector<uint8_t> paused = Draw();
  EXPECT_TRUE(bm2test::MatchesGolden("tests/client/golden/frame_fixture_map_paused.png", paused.data(), kW, kH, 3,
                                     0.005));
  EXPECT_FALSE(log.Has("[Error")) << log.Text();
}

TEST_F(FramePixels, StencilDebugShowsRedExactlyOverTheInstancesOfItsValue) {
  FixtureMap();
  // Nothing takes screen-space occlusion here, so each layer alone is its stencil value.
  for (const auto& e : entities)
    for (int32_t slot : e->renderInstances) R().GetRenderInstance(slot)->flags &= ~RenderInstance3D::FLAG_SSAO;
  // The three layers cover the bit alone, the bit with another one, and the other one alone.
  // Tested against 0x80, the value 0x81 matches because the wanted bit is set, and 0x01 does not.
  crates[0]->layer = 0x80;
  crates[2]->layer = 0x80 | 0x01;
  crates[1]->layer = 0x01;
  R().stencilDebug = 0x80;
  const std::vector<uint8_t> p = Draw();
  int x = 0, y = 0, red = 0;
  for (int i = 0; i < kW * kH; ++i) {
    // Alpha is forced to full so that the comparison is about colour alone: the view may hold pure
    // red and black and nothing between.
    const uint32_t c = PixelOf(p, i % kW, i / kW) | 0xFF;
    EXPECT_TRUE(c == 0xFF0000FFu || c == 0x000000FFu) << std::hex << c;
    red += c == 0xFF0000FFu;
  }
  EXPECT_GT(red, 40);
  // Where every bit of the value is set: 0x80 and 0x81, not 0x01 nor the bare floor.
  struct Probe {
    Vector3 at;
    bool red;
  } const kProbes[] = {
      {Vector3(-24, 6, -8), true}, {Vector3(30, 8, -12), true}, {Vector3(8, 6, 10), false}, {Vector3(0, 0, 0), false}};
  for (const Probe& probe : kProbes) {
    // The points are on the crates' tops, at heights 6 and 8, because from above it is the top
    // that is seen at that pixel.
    Project(probe.at, &x, &y);
    EXPECT_EQ(PixelOf(p, x, y) >> 8, probe.red ? 0xFF0000u : 0u) << probe.at.x;
  }
  EXPECT_FALSE(log.Has("[Error")) << log.Text();
}

TEST_F(FramePixels, OutsideAMapTheWindowIsTransparentBlack) {
  FixtureMap();
  // This frame puts a picture in the window first. The zeros found afterwards therefore come from
  // the clear in the menu state and not from a window that was empty anyway.
  Draw();
  R().sceneSource.clientState = GAMECLIENT_STATE_MENUS;
  const std::vector<uint8_t> p = Draw();
  for (int i = 0; i < kW * kH; i += 7) ASSERT_EQ(PixelOf(p, i % kW, i / kW), 0u) << i;
}

TEST_F(FramePixels, TheLogoFadesInToTheGamesMarkAndName) {
  R().sceneSource.clientState = GAMECLIENT_STATE_LOGO;
  std::vector<uint8_t> first;
  // The clock moves in steps of 100 ms, drawing thirteen frames, so the movie is played through
  // and not jumped into. The first frame is kept and the last stays in the window.
  for (int32_t t = 0; t <= 1200; t += 100) {
    R().sceneSource.clientTimeMs = t;
    const std::vector<uint8_t> p = Draw();
    if (t == 0) first = p;
  }
  const std::vector<uint8_t> later = rendertest::ReadRGBA(kW, kH);
  // 16:9 in a 16:9 window: the movie fills it. Its first frame is nearly
  // dark; a second later the mark (rust) and the name (parchment) are there.
  auto count = [](const std::vector<uint8_t>& p, uint32_t colour) {
    int n = 0;
    // A pixel counts when each channel is within 32 of the colour, wide enough for blended edges
    // of the mark and the letters.
    for (int i = 0; i < kW * kH; ++i) n += Close(PixelOf(p, i % kW, i / kW), colour, 32);
    return n;
  };
  EXPECT_EQ(count(first, 0xC4702CFFu), 0);
  EXPECT_EQ(count(first, 0xE8DEC4FFu), 0);
  EXPECT_GE(count(later, 0xC4702CFFu), 20);
  EXPECT_GE(count(later, 0xE8DEC4FFu), 20);
  EXPECT_NE(R().state->logoTexture, 0u);
  EXPECT_EQ(g_TextureManager.GetTexture(R().state->logoTexture).format, TEXFMT_SRGB8);
  EXPECT_FALSE(log.Has("[Error")) << log.Text();
}

TEST_F(FramePixels, TheLoadingScreenMatchesItsGoldensOnBothCanvases) {
  R().sceneSource.clientState = GAMECLIENT_STATE_INIT;
  struct Case {
    int32_t width;
    const char* golden;
  } const kCases[] = {{160, "tests/client/golden/loading_160x90.png"}, {120, "tests/client/golden/loading_120x90.png"}};
  // The two widths use both shapes of the canvas: 160 x 90 gives 2560 x 1440 and 120 x 90 gives
  // 2560 x 1920. The narrow picture fills part of the window, so just its 120 columns are read
  // back.
  for (const Case& c : kCases) {
    const int32_t view[4] = {0, 0, c.width, kH};
    R().Render(view, camera);
    const std::vector<uint8_t> p = rendertest::ReadRGBA(c.width, kH);
    EXPECT_TRUE(bm2test::MatchesGolden(c.golden, p.data(), c.width, kH, 3, 0.005)) << c.width;
  }
  EXPECT_FALSE(log.Has("[Error")) << log.Text();
}

TEST_F(FramePixels, TheBlurStepReducesAQuarterAndSkipsSourcesUnderFourPixels) {
  struct Case {
    int source;
    bool drawn;
  } const kCases[] = {{16, true}, {8, true}, {3, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.source);
    const std::string name = "blurSource" + std::to_string(c.source);
    const rendertest::Target source = rendertest::PushTarget(name.c_str(), c.source, c.source, TEXFMT_RGBA8);
    // The clear takes red in its lowest byte, while pixels read back have it in the highest, so
    // this colour is 0xC86432FF below. A source of one colour stays that colour when blurred,
    // which leaves the covered area as the thing tested.
    Render::Clear(1, 0xFF3264C8u);  // (200, 100, 50)
    Render::PopFrameBuffer();
    const rendertest::Target target = rendertest::PushTarget(("blurTarget" + name).c_str(), 8, 8, TEXFMT_RGBA8);
    // Green marks what the pass did not touch, and does not occur in the source.
    Render::Clear(1, 0xFF00FF00u);
    Render::PopFrameBuffer();
    g_TextureManager.SetFiltering(source.texture, TEXFILTER_NEAREST, TEXFILTER_NEAREST);
    R().BlurPass(source.texture, target.framebuffer, 8, 8);
    // Its filtering is the source's again.
    EXPECT_EQ(g_TextureManager.GetTexture(source.texture).minFilter, TEXFILTER_NEAREST);
    EXPECT_EQ(g_TextureManager.GetTexture(source.texture).magFilter, TEXFILTER_NEAREST);
    Render::PushFrameBuffer(target.framebuffer);
    const std::vector<uint8_t> p = rendertest::ReadRGBA(8, 8);
    Render::PopFrameBuffer();
    // The quad covers a quarter of the source's size from the corner.
    const int quarter = c.drawn ? c.source / 4 : 0;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const bool inside = x < quarter && y < quarter;
        EXPECT_TRUE(Close(rendertest::PixelAt(p, 8, x, y), inside ? 0xC86432FFu : 0x00FF00FFu, 2))
            << x << "," << y << " " << std::hex << rendertest::PixelAt(p, 8, x, y);
      }
  }
  EXPECT_FALSE(log.Has("[Error")) << log.Text();
}

// Four samples per pixel in the window's own framebuffer.
class FramePixelsMSAA : public FramePixels {
 protected:
  // The option 3 is one of those that draw into the window's own samples and resolve them, as the
  // table of roads above shows.
  FramePixelsMSAA() : FramePixels(3) {}
};

TEST_F(FramePixelsMSAA, MultisamplingMatchesTheGoldenInsideAndSmoothsTheEdges) {
  GLint samples = 0;
  g_GL.glGetIntegerv(GL_SAMPLES, &samples);
  // A driver may refuse a multisampled window. The smoothing could not be seen then, so the test
  // is skipped and not failed.
  if (samples < 2) GTEST_SKIP() << "no multisampled window";
  FixtureMap();
  const std::vector<uint8_t> smoothed = Draw();
  EXPECT_FALSE(log.Has("[Error")) << log.Text();
  // The same window now takes the plain road through the screen target, so this picture has to
  // match the golden made without multisampling and serves as the reference for the comparison.
  g_Options.antialiasing = 0;
  const std::vector<uint8_t> plain = Draw();
  EXPECT_TRUE(bm2test::MatchesGolden("tests/client/golden/frame_fixture_map.png", plain.data(), kW, kH, 3, 0.005));
  std::vector<int> interior, edges;
  Classify(plain, &interior, &edges);
  int interiorOff = 0, edgesChanged = 0;
  for (int i : interior) interiorOff += !Close(PixelOf(plain, i % kW, i / kW), PixelOf(smoothed, i % kW, i / kW), 3);
  for (int i : edges) edgesChanged += !Close(PixelOf(plain, i % kW, i / kW), PixelOf(smoothed, i % kW, i / kW), 8);
  // One flat pixel in 200 may be off here, where FXAA is allowed none: a sample away from the
  // pixel's centre can catch a surface that the single sample missed.
  EXPECT_LE(interiorOff, int(interior.size() / 200));
  EXPECT_GT(edgesChanged, 0);
}
}  // namespace
