// What the player sees of the renderer's overlays under Mesa: the GUI
// records with nested scissors and the tooltip, a baked dead body, the
// pause blur, the fog-of-war reveal, the spread graph and the queued debug
// shapes; the dead-body list on the sample house (the editor waits,
// numbering, texture reuse); the debug queues' bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "client/editor/editor.h"
#include "client/entities/human_client.h"
#include "client/gui/gui_item.h"
#include "client/render/font.h"
#include "client/render/render.h"
#include "client/render/render2d.h"
#include "client/render/renderinstance.h"
#include "client/render/texturemanagerimpl.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_internal.h"
#include "common/cvm/modellibrary.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/entitytype/entitytype.h"
#include "services/debugshapes.h"
#include "core/globals.h"
#include "core/options.h"
#include "services/tuningtool.h"
#include "harness/golden.h"
#include "house_test_support.h"
#include "render/render_test_support.h"

using namespace rendertest;

namespace {
int Channel(uint32_t rgba, int i) { return int(rgba >> (24 - 8 * i) & 0xFF); }
bool Close(uint32_t a, uint32_t b, int tolerance) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(Channel(a, i) - Channel(b, i)) > tolerance) return false;
  return true;
}

// A renderer set up on a window of the asked size.
class OverlayPixels : public EngineTest {
 protected:
  explicit OverlayPixels(int size = 256) {
    windowWidth = windowHeight = size;
  }
  void SetUp() override {
    savedOptions = g_Options;
    g_Options = sOptions();
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Render::SetDefaultFramebufferSize(windowWidth, windowHeight);
    g_GameRenderer = new SceneRenderer;
    R().Init();
    for (int i = 0; i < 4; ++i) R().viewport[i] = i < 2 ? 0 : windowWidth;
  }
  void TearDown() override {
    delete g_GameRenderer;
    g_GameRenderer = nullptr;
    delete g_FontManager;
    g_FontManager = nullptr;
    TuningTool_ClearAll();
    CModelLibrary::UnloadAll();
    g_Options = savedOptions;
    EngineTest::TearDown();
  }
  SceneRenderer& R() { return *SceneRenderer_Get(); }
  // "paragraph_2" and "paragraph_3" from a fixture definition.
  void FixtureFonts() {
    const std::string text =
        "<?xml version=\"1.0\"?>\n<Fonts><Font name=\"paragraph_2\" file=\"data/fonts/DejaVuSans.ttf\" size=\"13\"/>"
        "<Font name=\"paragraph_3\" file=\"data/fonts/DejaVuSans.ttf\" size=\"11\"/></Fonts>\n";
    const std::string defs = WriteFixture("fonts.xml", std::vector<uint8_t>(text.begin(), text.end()));
    g_FontManager = new CFontManager;
    ASSERT_TRUE(g_FontManager->LoadFontsXML(defs.c_str()));
    g_FontManager->InitFonts();
    ASSERT_NE(g_FontManager->GetFont("paragraph_2"), nullptr);
  }
  sOptions savedOptions;
};

uint32_t WhiteTexture() {
  const uint32_t white = 0xFFFFFFFFu;
  return g_TextureManager.CreateTexture("fixtureWhite", 1, 1, 1, TEXFMT_RGBA8, 0, false, &white, sizeof(white));
}

// A flat sprite over a GUI rectangle in one colour.
std::unique_ptr<RenderInstance2D> Sprite(uint32_t texture, float x0, float y0, float x1, float y1, uint32_t color) {
  auto s = std::make_unique<RenderInstance2D>();
  s->SetTexture(texture);
  const float xs[4] = {x0, x1, x1, x0}, ys[4] = {y0, y0, y1, y1}, us[4] = {0, 1, 1, 0}, vs[4] = {0, 0, 1, 1};
  for (int i = 0; i < 4; ++i) {
    s->corners[i].pos = Vector3(xs[i], ys[i], 0.0f);
    s->corners[i].uv = Vector2(us[i], vs[i]);
    s->corners[i].color = color;
  }
  return s;
}

GUI::sDrawCommand Scissor(int32_t kind, int32_t x = 0, int32_t y = 0, int32_t w = 0, int32_t h = 0) {
  GUI::sDrawCommand c;
  c.clip = kind;
  c.x = x, c.y = y, c.w = w, c.h = h;
  return c;
}
}  // namespace

TEST_F(OverlayPixels, GUIRecordsCutByNestedScissorsThenTheTooltipMatchTheGolden) {
  ASSERT_NO_FATAL_FAILURE(FixtureFonts());
  // GUI units are window pixels here.
  Camera hud;
  hud.projection.SetOrtho(0.0f, 256.0f, 0.0f, 256.0f, -1.0f, 1.0f);
  hud.frustumLeft = 0.0f, hud.frustumRight = 256.0f, hud.frustumBottom = 0.0f, hud.frustumTop = 256.0f;
  R().camera = hud;
  g_Render2DProjection = hud.projection;  // as the HUD pass sets it
  const uint32_t white = WhiteTexture();
  auto red = Sprite(white, 0, 0, 256, 256, 0xFF0000FFu);
  auto green = Sprite(white, 0, 0, 256, 256, 0xFF00FF00u);
  auto blue = Sprite(white, 200, 200, 256, 256, 0xFFFF0000u);
  GUI::sDrawCommand redOnly, greenOnly, blueOnly;
  redOnly.sprite = red.get();
  greenOnly.sprite = green.get();
  blueOnly.sprite = blue.get();
  R().guiRecords.Clear();
  for (const GUI::sDrawCommand& c :
       {Scissor(1, 16, 16, 224, 224), redOnly, Scissor(1, 32, 32, 64, 64), Scissor(1, 40, 40, 40, 40),
        Scissor(1, 48, 48, 16, 16), Scissor(1, 0, 0, 256, 256) /* a 5th: ignored */, greenOnly, Scissor(-1),
        Scissor(-1), Scissor(-1), Scissor(-1) /* the last one: off */, blueOnly})
    R().guiRecords.Add(c);
  R().guiRecordsFixed = true;
  Render::Clear(1, 0xFF000000u);
  R().DrawGUIItems();
  R().DrawTooltip("Tip: %s%n", 0xFFFFFFFFu, 0xFF404040u, 250.0f, 120.0f);
  const std::vector<uint8_t> p = ReadRGBA(256, 256);
  struct Probe {
    int x, y;
    uint32_t rgba;
  } const kProbes[] = {
      {8, 8, 0x000000FFu},     // outside every rectangle
      {20, 20, 0xFF0000FFu},   // the first rectangle
      {44, 44, 0xFF0000FFu},   // inside the 3rd, outside the 4th
      {56, 56, 0x00FF00FFu},   // the 4th
      {100, 100, 0xFF0000FFu}, // the ignored 5th drew nothing
      {250, 250, 0x0000FFFFu}, // after the last pop: no scissor at all
      {210, 230, 0x0000FFFFu},
  };
  for (const Probe& q : kProbes)
    EXPECT_TRUE(Close(PixelAt(p, 256, q.x, q.y), q.rgba, 2)) << q.x << "," << q.y << " " << std::hex
                                                              << PixelAt(p, 256, q.x, q.y);
  // The tooltip box is pushed back inside the view at the right edge.
  EXPECT_TRUE(Close(PixelAt(p, 256, 254, 112), 0x404040FFu, 40)) << std::hex << PixelAt(p, 256, 254, 112);
  EXPECT_TRUE(bm2test::MatchesGolden("tests/client/golden/hud_gui_records.png", p.data(), 256, 256, 3, 0.01));
  EXPECT_FALSE(log.Has("[Error")) << log.Text();
  g_TextureManager.Release(white);
}

TEST_F(OverlayPixels, ThePauseBlurSmoothsTheSceneAtHalfResolutionAndKeepsItsMean) {
  // An 8-pixel checkerboard as the finished scene.
  std::vector<uint32_t> checker(256 * 256);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) checker[y * 256 + x] = ((x / 8 + y / 8) & 1) ? 0xFFFFFFFFu : 0xFF000000u;
  const uint32_t scene = g_TextureManager.CreateTexture("fixtureChecker", 256, 256, 1, TEXFMT_RGBA8, 0, false,
                                                        checker.data(), int64_t(checker.size() * 4));
  R().state->currentSceneTexture = scene;
  Render::Clear(1, 0xFF0000FFu);
  R().RenderPauseBlur();
  const std::vector<uint8_t> p = ReadRGBA(256, 256);
  // The window stores sRGB: compared in linear light, as the scene is blended.
  auto linear = [](double v) {
    v /= 255.0;
    return 255.0 * (v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
  };
  double sum = 0.0, sq = 0.0;
  for (int i = 0; i < 256 * 256; ++i) {
    const double v = linear(p[size_t(i) * 4 + 1]);  // green: the input's 0 or 255
    sum += v;
    sq += v * v;
  }
  const double mean = sum / 65536.0, variance = sq / 65536.0 - mean * mean;
  EXPECT_NEAR(mean, 127.5, 3.0);
  EXPECT_LT(variance, 0.2 * 127.5 * 127.5);  // the input's is 127.5^2
  // The half-size target holds the picture the window shows.
  const sTexture& half = g_TextureManager.GetTexture(R().state->screenColorTexture2x[0]);
  EXPECT_EQ(half.width, 128);
  EXPECT_EQ(half.height, 128);
  EXPECT_FALSE(log.Has("[Error")) << log.Text();
  g_TextureManager.Release(scene);
}

TEST_F(OverlayPixels, TheRevealShowsTheWholeMapAtOnce) {
  const Target fog = PushTarget("fixtureFogBlurred", 16, 16, TEXFMT_RGBA8);
  Render::Clear(1, 0xFF000000u);
  Render::PopFrameBuffer();
  R().state->fogOfWarBlurredFB = fog.framebuffer;
  g_FogOfWarReveal = 0;
  R().ToggleFogOfWarReveal();
  EXPECT_EQ(g_FogOfWarReveal, 1);
  Render::PushFrameBuffer(fog.framebuffer);
  std::vector<uint8_t> p = ReadRGBA(16, 16);
  EXPECT_EQ(PixelAt(p, 16, 8, 8), 0xFFFFFFFFu);
  Render::Clear(1, 0xFF000000u);
  Render::PopFrameBuffer();
  // Off again: the target is left to the next fog-of-war update.
  R().ToggleFogOfWarReveal();
  EXPECT_EQ(g_FogOfWarReveal, 0);
  Render::PushFrameBuffer(fog.framebuffer);
  p = ReadRGBA(16, 16);
  Render::PopFrameBuffer();
  EXPECT_EQ(PixelAt(p, 16, 8, 8), 0x000000FFu);
  EXPECT_EQ(Render::GetTopFrameBuffer()->glName, 0u);
}

TEST_F(OverlayPixels, ABakedCubeBodyShowsTheHostageTintInsideItsOutline) {
  Human_Template t;
  t.type = HUMAN_HOSTAGE;
  sRenderObject3D d;
  strcpy(d.model, "data/models/fx/cube.cvm");
  d.diffuseColor = 0xFFFFFFFFu;
  auto h = std::make_unique<Human_Client>(&t);
  h->position = Vector3(5.0f, 0.0f, -3.0f);
  const int32_t slot = R().AddRenderInstance(&d);
  ASSERT_GT(slot, 0);
  h->renderInstances.Add(slot);
  R().deadBodies.Add(h.get());
  R().RenderOutlines();
  EXPECT_EQ(R().deadBodies.Count(), 0);
  EXPECT_EQ(h->renderInstances.Count(), 0);
  EXPECT_EQ(R().GetRenderInstance(slot), nullptr);
  ASSERT_TRUE(h->bodySprite);
  ASSERT_NE(h->sprite, nullptr);
  EXPECT_STREQ(g_TextureManager.GetTexture(h->sprite->texture).name, "deadguy#0");
  EXPECT_EQ(h->sprite->corners[0].color, 0x8F08FFFFu);
  EXPECT_NEAR(h->sprite->position.x, 5.0f, 1e-4f);
  EXPECT_NEAR(h->sprite->position.y, 0.05f, 1e-4f);
  EXPECT_NEAR(h->sprite->position.z, -3.0f, 1e-4f);

  // The sprite seen from above: the tint where the cube was, nothing at the sprite's corners.
  Render::SetViewport(0, 0, 256, 256);
  Matrix4 projection, view;
  projection.SetOrtho(3.9f, 6.1f, 1.9f, 4.1f, -10.0f, 10.0f);  // the view turns world z into -y
  view.SetFromEulerAngles(90.0f, 0.0f, 0.0f);
  g_Render2DProjection = projection;
  g_Render2DView = view;
  g_Render2DModel.SetIdentity();
  Render::Clear(1, 0xFF000000u);
  Render::SetBlend(true, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
  Render2D::DrawQuad(h->sprite->corners, g_TextureManager.GetTexture(h->sprite->texture).glName, -1);
  const std::vector<uint8_t> p = ReadRGBA(256, 256);
  const uint32_t centre = PixelAt(p, 256, 128, 128);
  EXPECT_GT(Channel(centre, 0), 60) << std::hex << centre;
  EXPECT_NEAR(Channel(centre, 0), Channel(centre, 1), 4) << std::hex << centre;
  EXPECT_LT(Channel(centre, 2), Channel(centre, 0) / 4) << std::hex << centre;
  EXPECT_EQ(PixelAt(p, 256, 2, 2), 0x000000FFu);
  EXPECT_EQ(PixelAt(p, 256, 253, 253), 0x000000FFu);
  EXPECT_FALSE(log.Has("[Error")) << log.Text();
}

class GraphPixels : public OverlayPixels {
 protected:
  GraphPixels() : OverlayPixels(400) {}
};

TEST_F(GraphPixels, TheSpreadGraphDrawsAxesAndSeriesInItsViewportAndRestoresTheScene) {
  ASSERT_NO_FATAL_FAILURE(FixtureFonts());
  Vector2 a[60], b[60];
  for (int i = 0; i < 60; ++i) {
    a[i] = Vector2(float(i), 1.0f + float(i) * 0.05f);  // 1 to 3.95
    b[i] = Vector2(float(i), 10.0f);                    // far above the fitted range
  }
  R().camera.projection.SetOrtho(-5, 5, -5, 5, -1, 1);
  R().viewport[0] = R().viewport[1] = 0;
  R().viewport[2] = R().viewport[3] = 400;
  Render::Clear(1, 0xFF000000u);
  const float green[4] = {0, 1, 0, 1}, red[4] = {1, 0, 0, 1};
  R().DrawSpreadGraph(nullptr, nullptr, a, b, green, red);
  const std::vector<uint8_t> p = ReadRGBA(400, 400);
  // The x axis along the bottom of (60, 60, 300, 300), the y axis up its left.
  EXPECT_TRUE(Close(PixelAt(p, 400, 200, 61), 0xFFFFFFFFu, 8)) << std::hex << PixelAt(p, 400, 200, 61);
  EXPECT_TRUE(Close(PixelAt(p, 400, 61, 200), 0xFFFFFFFFu, 8)) << std::hex << PixelAt(p, 400, 61, 200);
  // Series A fits exactly: its middle point (29.5, 2.475) in the middle of the plot.
  bool greenNear = false;
  for (int dy = -3; dy <= 3; ++dy)
    for (int dx = -3; dx <= 3; ++dx) greenNear |= Close(PixelAt(p, 400, 210 + dx, 210 + dy), 0x00FF00FFu, 40);
  EXPECT_TRUE(greenNear);
  // Series B lies above the range: clipped, no red anywhere.
  int reds = 0;
  for (int i = 0; i < 400 * 400; ++i) reds += p[size_t(i) * 4] > 200 && p[size_t(i) * 4 + 1] < 50;
  EXPECT_EQ(reds, 0);
  // Outside the plot and its labels nothing is drawn.
  EXPECT_EQ(PixelAt(p, 400, 380, 380), 0x000000FFu);
  // The scene's viewport and matrices are current again.
  EXPECT_EQ(g_RenderState.viewport[2], 400);
  EXPECT_EQ(g_RenderState.viewport[0], 0);
  EXPECT_EQ(memcmp(g_Render2DProjection.m, R().camera.projection.m, sizeof(Matrix4)), 0);
  EXPECT_EQ(g_RenderState.lineWidth, 1.0f);

  // One flat series: the range widens by 1 instead of dividing by zero.
  for (int i = 0; i < 60; ++i) a[i] = Vector2(3.0f, 2.0f);
  R().DrawSpreadGraph(nullptr, nullptr, a, nullptr, green, red);
  EXPECT_FALSE(log.Has("[Error")) << log.Text();
}

// ---------------------------------------------------------------------------
// The dead-body list on the sample house (no window)

class DeadBodies : public cltest::SampleHouse {
 protected:
  std::vector<Human_Client*> Humans(int n) {
    std::vector<Human_Client*> out;
    for (Human_Client* h = LinkedList<Human_Client>::ClassList().FirstOwner(); h && int(out.size()) < n;
         h = h->listNode.NextOwner())
      out.push_back(h);
    return out;
  }
  static std::string TextureName(const Human_Client* h) {
    return h->sprite ? g_TextureManager.GetTexture(h->sprite->texture).name : "(none)";
  }
};

TEST_F(DeadBodies, TheEditorWaitsThenBodiesTakeConsecutiveTexturesAndTheirTint) {
  std::vector<Human_Client*> hs = Humans(2);
  ASSERT_EQ(hs.size(), 2u);
  SceneRenderer& r = *SceneRenderer_Get();
  const int32_t first = r.deadBodyTextureCounter;
  for (Human_Client* h : hs) r.deadBodies.Add(h);
  new Editor;
  r.RenderOutlines();
  EXPECT_EQ(r.deadBodies.Count(), 2);
  EXPECT_FALSE(hs[0]->bodySprite);
  delete g_Editor;
  r.RenderOutlines();
  EXPECT_EQ(r.deadBodies.Count(), 0);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(hs[i]->bodySprite);
    EXPECT_EQ(hs[i]->renderInstances.Count(), 0);
    EXPECT_EQ(TextureName(hs[i]), "deadguy#" + std::to_string(first + i));
    const uint32_t tints[5] = {0x3FFFFFFFu, 0x8F606060u, 0x8F08FFFFu, 0x8F08FFFFu, 0x8FFFFFFFu};
    EXPECT_EQ(hs[i]->sprite->corners[2].color, tints[hs[i]->GetHumanType()]);
    EXPECT_NEAR(hs[i]->sprite->position.y, 0.05f, 1e-5f);
  }
  // The body stays where it was baked.
  const Vector3 at = hs[0]->sprite->position;
  hs[0]->health = 0.0f;
  Frame();
  EXPECT_NEAR(hs[0]->sprite->position.x, at.x, 1e-5f);
  EXPECT_NEAR(hs[0]->sprite->position.z, at.z, 1e-5f);
}

TEST_F(DeadBodies, ThousandsOfBakesReuseTargetsWhoseSpritesAreGone) {
  std::vector<Human_Client*> hs = Humans(3);
  ASSERT_EQ(hs.size(), 3u);
  SceneRenderer& r = *SceneRenderer_Get();
  const uint32_t ids = g_TextureManagerImpl.GetIdCount();
  for (int32_t round = 0; round < 4000 / 3 + 1; ++round) {
    for (Human_Client* h : hs) r.deadBodies.Add(h);
    r.RenderOutlines();
    // A map unload takes the bodies' sprites with their entities.
    if (round % 100 == 99)
      for (Human_Client* h : hs) {
        RenderInstance2D::Delete(h->sprite);
        h->sprite = nullptr;
      }
  }
  // Every body re-baked over its own old sprite: 3 live bodies, at most 6 targets.
  EXPECT_LE(r.deadBodyTextures.Count(), 6);
  EXPECT_LE(g_TextureManagerImpl.GetIdCount(), ids + 6);
  for (Human_Client* h : hs) EXPECT_EQ(TextureName(h).rfind("deadguy#", 0), 0u);
  // A human that goes away while queued is dropped from the list.
  r.deadBodies.Add(hs[0]);
  delete hs[0];
  EXPECT_EQ(r.deadBodies.Count(), 0);
}

// ---------------------------------------------------------------------------
// Developer debug shapes

class DebugPixels : public OverlayPixels {
 protected:
  DebugPixels() : OverlayPixels(128) {}
  // Straight down on (x, z), half a side of `half` metres.
  void TopCamera(float x, float z, float half) {
    Camera& c = R().camera;
    c.projection.SetOrtho(x - half, x + half, -z - half, -z + half, -10.0f, 10.0f);  // the view turns z into -y
    c.view.SetFromEulerAngles(90.0f, 0.0f, 0.0f);
  }
};

TEST_F(DebugPixels, AQueuedCircleIsAWhiteRingAndAMarkerShowsItsColour) {
  TopCamera(0.0f, 0.0f, 3.0f);
  Render::SetViewport(0, 0, 128, 128);
  Render::Clear(1, 0xFF000000u);
  DebugShapes::AddCircle(Vector3(0.0f, 0.0f, 0.0f), 2.0f);
  R().DrawDebugPlots();
  std::vector<uint8_t> p = ReadRGBA(128, 128);
  // The ring lies 2 / 6 of 128 pixels from the centre.
  auto whiteNear = [&](int x, int y) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (Close(PixelAt(p, 128, x + dx, y + dy), 0xFFFFFFFFu, 8)) return true;
    return false;
  };
  EXPECT_TRUE(whiteNear(64 + 43, 64));
  EXPECT_TRUE(whiteNear(64, 64 - 43));
  EXPECT_EQ(PixelAt(p, 128, 64, 64), 0x000000FFu);
  EXPECT_EQ(PixelAt(p, 128, 64 + 20, 64), 0x000000FFu);
  // Drawn once: the next frame has nothing queued.
  EXPECT_EQ(DebugShapes::Circles().Count(), 0);

  // A 1 cm marker seen from close by.
  TopCamera(1.0f, 1.0f, 0.01f);
  Render::Clear(1, 0xFF000000u);
  DebugShapes::AddMarker(Vector3(1.0f, 0.0f, 1.0f), 0xFF00A0FFu);  // orange, red in the low byte
  R().DrawDebugPlots();
  p = ReadRGBA(128, 128);
  EXPECT_TRUE(Close(PixelAt(p, 128, 64, 64), 0xFFA000FFu, 4)) << std::hex << PixelAt(p, 128, 64, 64);
  EXPECT_EQ(PixelAt(p, 128, 2, 2), 0x000000FFu);
  EXPECT_FALSE(log.Has("[Error")) << log.Text();
}

TEST_F(DebugPixels, AToolsLinesAreDrawnEveryFrameUntilItClearsThem) {
  TopCamera(0.0f, 0.0f, 3.0f);
  Render::SetViewport(0, 0, 128, 128);
  DebugShapes::ClearLines();
  DebugShapes::AddRect(-1.5f, -1.5f, 1.5f, 1.5f, 0.0f, 0xFF00FF00u);  // green, red in the low byte
  for (int frame = 0; frame < 2; ++frame) {
    Render::Clear(1, 0xFF000000u);
    R().DrawDebugPlots();
    const std::vector<uint8_t> p = ReadRGBA(128, 128);
    // The rectangle's left edge lies 1.5 / 6 of 128 pixels from the left.
    bool green = false;
    for (int dx = -1; dx <= 1; ++dx) green = green || Close(PixelAt(p, 128, 32 + dx, 64), 0x00FF00FFu, 8);
    EXPECT_TRUE(green) << frame << " " << std::hex << PixelAt(p, 128, 32, 64);
    EXPECT_EQ(PixelAt(p, 128, 64, 64), 0x000000FFu) << "an outline, not a fill";
    EXPECT_EQ(DebugShapes::Lines().Count(), 4) << "kept for the next frame";
  }
  DebugShapes::ClearLines();
  Render::Clear(1, 0xFF000000u);
  R().DrawDebugPlots();
  const std::vector<uint8_t> p = ReadRGBA(128, 128);
  for (int dx = -1; dx <= 1; ++dx) EXPECT_EQ(PixelAt(p, 128, 32 + dx, 64), 0x000000FFu);
  EXPECT_FALSE(log.Has("[Error")) << log.Text();
}

TEST(DebugShapesQueues, ThePlotSumsAll256ValuesAndTheQueuesStayBounded) {
  nettest::LogCapture log;
  DebugShapes::sPlot& plot = DebugShapes::Plot();
  plot = DebugShapes::sPlot();
  for (int i = 0; i < 10; ++i) DebugShapes::AddPlotValue(25.6f);
  float average, maximum, minimum;
  DebugShapes::PlotSummary(&average, &maximum, &minimum);
  EXPECT_NEAR(average, 1.0f, 1e-4f);  // the sum over 256, not over the 10 values
  EXPECT_FLOAT_EQ(maximum, 25.6f);
  EXPECT_FLOAT_EQ(minimum, 25.6f);
  for (int i = 0; i < 300; ++i) DebugShapes::AddPlotValue(float(i));
  DebugShapes::PlotSummary(&average, &maximum, &minimum);
  EXPECT_FLOAT_EQ(plot.values[0], 44.0f);  // the oldest 44 went
  EXPECT_FLOAT_EQ(maximum, 299.0f);
  EXPECT_FLOAT_EQ(minimum, 44.0f);
  EXPECT_NEAR(average, (44.0f + 299.0f) / 2.0f, 1e-3f);
  EXPECT_TRUE(plot.fresh);

  // A frame's queue is capped, with one line said.
  for (int i = 0; i < DebugShapes::kMaxQueued + 500; ++i) DebugShapes::AddCircle(Vector3(), 1.0f);
  EXPECT_EQ(DebugShapes::Circles().Count(), DebugShapes::kMaxQueued);
  EXPECT_TRUE(log.Has("[Warning] DebugShapes: more than 4096 circles queued")) << log.Text();
  DebugShapes::ClearQueues();
  EXPECT_EQ(DebugShapes::Circles().Count(), 0);
  for (int i = 0; i < DebugShapes::kMaxQueued + 1; ++i) DebugShapes::AddLine(Vector3(), Vector3(1.0f, 0.0f, 0.0f), 1u);
  EXPECT_EQ(DebugShapes::Lines().Count(), DebugShapes::kMaxQueued);
  EXPECT_TRUE(log.Has("[Warning] DebugShapes: more than 4096 lines queued")) << log.Text();
  DebugShapes::ClearLines();
  plot = DebugShapes::sPlot();
}

TEST_F(OverlayPixels, WithDebugActivitiesOffTheQueuesDoNotGrowOverAThousandFrames) {
  ASSERT_FALSE(debugActivities);
  for (int frame = 0; frame < 1000; ++frame) {
    DebugShapes::AddCircle(Vector3(float(frame % 7), 0.0f, 0.0f), 0.5f);
    DebugShapes::AddMarker(Vector3(0.0f, 0.0f, float(frame % 5)), 0xFFFFFFFFu);
    R().DrawDebugPlots();
    ASSERT_EQ(DebugShapes::Circles().Count(), 0) << frame;
    ASSERT_EQ(DebugShapes::Markers().Count(), 0) << frame;
  }
  // And the AI window stays shut without the switch.
  R().DrawEntityDebugLabels();
  EXPECT_FALSE(log.Has("[Error")) << log.Text();
}
