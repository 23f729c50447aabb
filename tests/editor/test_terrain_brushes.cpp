// Terrain painting by scripted input on the editor rig, read back from the
// terrain's textures: strokes, picking, the axis lock, undo, material
// replacement, copy and paste, the panel and the save.
#include <SDL2/SDL.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/gui/screens/gamegui.h"
#include "core/globals.h"
#include "platform/os_opengl.h"
#include "platform/os_window.h"
#include "core/utils.h"
#include "client/render/texturemanagerimpl.h"
#include "client/render/gltable.h"
#include "client/render/render.h"
#include "client/scene/terrain_files.h"
#include "client/scene/terrain_materials.h"
#include "client/scene_test_support.h"
#include "core/net_test_support.h"
#include "editor_test_support.h"

using namespace edtest;

namespace {
constexpr int32_t kGrass = 0, kDirt = 1, kGravel = 2;  // data/terrain/materials.xml
constexpr int32_t kTexels = 80;                        // the 20 x 20 m rig map

class BrushRig : public EditorRig {
 public:
  // The client draws on a real device: a small window under the display,
  // the editor believing it larger (only the textures are read back).
  void SetUp() override {
    if (!bm2test::HaveDisplay()) GTEST_SKIP() << "no display";
    OS_ClearWindowRecord();
    ASSERT_TRUE(OS_InitVideo());
    ASSERT_EQ(OS_CreateWindow(320, 180, false, true), 0);
    ASSERT_EQ(OS_InitOpenGLDevice(), 0);
    device = true;
    EditorRig::SetUp();
    if (HasFatalFailure()) return;
    LargeWindow();
    E().sidePanelWidth = 320.0f;  // as a modder widens it for the thumbnails
    Frame();
    E().SetTool(EDITOR_TOOL_BRUSHES);
    E().gridSnap = true;  // the brushes' 0.25 m grid: cursor points are exact
    Frame();
    ASSERT_TRUE(E().brushes.CanPaint());
  }
  void TearDown() override {
    if (!device) return;
    EditorRig::TearDown();
    Terrain::LoadMaterialLibrary("data/terrain/materials.xml");
    // The device goes in the order the render tests use.
    if (g_TextureManagerImpl.IsInitialised()) g_TextureManager.Shutdown();
    Render::Shutdown();
    OS_DeleteOpenGLDevice();
    OS_Cleanup();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    Render::UseNullGL();
  }
  bool device = false;

  TerrainBrushes& B() { return E().brushes; }

  // Back to the rig's small window with a panel a quarter of it wide, for
  // tests that paint and undo but click no widget (a large window's frame
  // costs about 40 times as much on the software renderer).
  void SmallWindow() {
    g_OSWindow.clientWidth = kWidth;
    g_OSWindow.clientHeight = kHeight;
    E().sidePanelWidth = float(kWidth) / 4;
    Frame();
    Frame();
  }

  static std::vector<uint8_t> Read(uint32_t id) {
    const sTexture& t = g_TextureManager.GetTexture(id);
    const int32_t bytes = TextureManager::GetFormatInfo(t.format).channels;
    std::unique_ptr<uint8_t[]> p(g_TextureManager.ReadPixels(id));
    return p ? std::vector<uint8_t>(p.get(), p.get() + int64_t(t.width) * t.height * bytes)
             : std::vector<uint8_t>();
  }
  static std::vector<uint8_t> Index() { return Read(Terrain::indexTexture); }
  static std::vector<uint8_t> Mask() { return Read(Terrain::maskTexture); }
  // The texel whose centre lies a hair inside the corner at (x, z), towards +x and -z.
  static int32_t At(float x, float z) {
    const int32_t column = int32_t(std::floor(kTexels / 2 + 4.0f * x + 0.01f));
    const int32_t row = int32_t(std::floor(kTexels / 2 - 4.0f * z + 0.01f));
    return row * kTexels + column;
  }
  uint8_t MaterialAt(float x, float z) { return Index()[size_t(At(x, z))]; }
  // Layer mask bytes (B, G, R, A: slots 3, 2, 1 and the normals layer).
  uint8_t MaskAt(float x, float z, int32_t byte) { return Mask()[size_t(At(x, z)) * 4 + size_t(byte)]; }

  // Clicks a recorded widget a pixel inside its left (0) or right (1) end, or
  // at that fraction of its width.
  bool ClickIn(const char* label, float fraction, int32_t button = 1) {
    const sEditorWidget* w = Editor_FindWidget(label);
    if (!w) return false;
    const float x = fraction <= 0.0f ? w->x0 + 1.0f
                                     : (fraction >= 1.0f ? w->x1 - 1.0f : w->x0 + (w->x1 - w->x0) * fraction);
    mouse = Vector2(x, (w->y0 + w->y1) * 0.5f);
    Frame({cltest::Event(INPUT_EVENT_MOVE, 0, 0, mouse.x, mouse.y)});
    Press(button);
    Release(button);
    Frame();
    return true;
  }

  // A click outside an open popup only closes it.
  void CloseByClickOnMap() {
    MoveTo(8.0f, -8.0f);
    Press();
    Release();
    Frame();
  }

  void Paint(float x, float z, int32_t material, int32_t button = 1) {
    B().selectedMaterial = material;
    MoveTo(x, z);
    Press(button);
    Release(button);
  }
};
}  // namespace

TEST_F(BrushRig, AClickIsOneStampAtTheCursorAndTheSizeZeroBrushStillPaints) {
  SmallWindow();  // no widget clicked
  EXPECT_EQ(Terrain::indexTexture ? g_TextureManager.GetTexture(Terrain::indexTexture).format : 0,
            TEXFMT_R8UI);
  Paint(5.0f, 5.0f, kDirt);
  ASSERT_EQ(B().strokes.Count(), 1);
  EXPECT_EQ(B().strokes[0]->points.Count(), 1);
  EXPECT_FLOAT_EQ(B().strokes[0]->radius, 1.0f);
  EXPECT_EQ(MaterialAt(5.0f, 5.0f), kDirt);
  EXPECT_EQ(MaterialAt(5.5f, 4.5f), kDirt);
  EXPECT_EQ(MaterialAt(6.5f, 5.0f), kGrass);
  // Row 0 is the +z edge: the mirrored point stays bare.
  EXPECT_EQ(MaterialAt(5.0f, -5.0f), kGrass);
  int32_t column = 0, row = 0;
  EXPECT_TRUE(Terrain_MetresToTexel(5.0f, 5.0f, &column, &row));
  EXPECT_EQ(Index()[size_t(row * kTexels + column)], kDirt);
  EXPECT_FALSE(B().IsTerrainSaved());

  B().SetSize(0.0f);
  E().gridSnap = false;
  Paint(-4.125f, -4.125f, kGravel);
  ASSERT_EQ(B().strokes.Count(), 2);
  EXPECT_FLOAT_EQ(B().strokes[1]->radius, 0.125f);
  EXPECT_EQ(MaterialAt(-4.25f, -4.0f), kGravel);
  EXPECT_EQ(MaterialAt(-4.75f, -4.0f), kGrass);
}

TEST_F(BrushRig, ShortMovesAddNoPointAndLongOnesAddOneEverySpacing) {
  SmallWindow();  // no widget clicked
  B().selectedMaterial = kDirt;
  MoveTo(0.0f, 0.0f);
  Press();
  MoveTo(0.1f, 0.0f, 1);  // snaps back to 0: less than the spacing
  ASSERT_NE(B().currentStroke, nullptr);
  EXPECT_EQ(B().currentStroke->points.Count(), 1);
  MoveTo(1.0f, 0.0f, 1);
  EXPECT_EQ(B().currentStroke->points.Count(), 5);
  B().SetSize(4.0f);  // no effect during a stroke
  EXPECT_FLOAT_EQ(B().size, 2.0f);
  Release();
  EXPECT_EQ(B().currentStroke, nullptr);
  EXPECT_EQ(MaterialAt(1.75f, 0.0f), kDirt);
  EXPECT_EQ(MaterialAt(2.25f, 0.0f), kGrass);
}

TEST_F(BrushRig, ShiftLocksTheFirstAxisMovedAlongAnyXMovementWinning) {
  SmallWindow();  // no widget clicked
  struct sCase {
    float x1, z1;  // the first move after the press at (0, 0)
    int32_t lock;  // then decided
    float x2, z2;  // a second move: the locked coordinate stays
  };
  const sCase cases[] = {{0.0f, 1.0f, 2, 2.0f, 3.0f}, {0.5f, 2.0f, 1, 3.0f, -2.0f}};
  for (const sCase& c : cases) {
    KeyDown(KEY_SHIFT);
    EXPECT_EQ(B().axisLock, -1);
    MoveTo(0.0f, 0.0f);
    Press();
    MoveTo(c.x1, c.z1, 1);
    EXPECT_EQ(B().axisLock, c.lock) << c.x1 << " " << c.z1;
    MoveTo(c.x2, c.z2, 1);
    const TerrainBrushes::sStroke* s = B().strokes[B().strokes.Count() - 1];
    const Vector2 last = s->points[s->points.Count() - 1];
    // Points go the spacing's way from the last one: within a hair of the line.
    if (c.lock == 2) EXPECT_NEAR(last.x, 0.0f, 0.01f);
    if (c.lock == 1) EXPECT_NEAR(last.y, c.z1, 0.01f);
    Release();
    KeyUp(KEY_SHIFT);
    EXPECT_EQ(B().axisLock, 0);
  }
}

TEST_F(BrushRig, CtrlPicksInAnyModeAndAltPaintsTheNormalsLayer) {
  B().selectedLayer = 2;
  Paint(3.0f, 3.0f, kDirt);
  EXPECT_EQ(MaskAt(3.0f, 3.0f, 1), 255);  // slot 2: green
  EXPECT_EQ(MaskAt(3.0f, 3.0f, 0), 0);
  B().selectedLayer = 0;
  B().selectedMaterial = kGrass;
  B().mode = TerrainBrushes::MODE_HEIGHT;
  KeyDown(KEY_CTRL);
  Frame();
  EXPECT_EQ(WidgetCount("lit @ed_brushes_mode_pick"), 1);
  const int32_t strokes = B().strokes.Count();
  MoveTo(3.0f, 3.0f);
  Press();
  Release();
  KeyUp(KEY_CTRL);
  EXPECT_EQ(B().selectedMaterial, kDirt);
  EXPECT_EQ(B().selectedLayer, 2);
  EXPECT_EQ(B().strokes.Count(), strokes);

  // Alt in Paint mode: slot 4, the material index untouched.
  B().mode = TerrainBrushes::MODE_PAINT;
  KeyDown(KEY_ALT);
  Frame();
  EXPECT_EQ(WidgetCount("lit @ed_brushes_mode_height"), 1);
  EXPECT_EQ(WidgetCount("lit @ed_brushes_mode_paint"), 0);
  Paint(-3.0f, -3.0f, kGravel);
  KeyUp(KEY_ALT);
  EXPECT_EQ(B().strokes[B().strokes.Count() - 1]->layer, TerrainBrushes::kNormalsLayer);
  EXPECT_EQ(MaskAt(-3.0f, -3.0f, 3), 255);
  EXPECT_EQ(MaterialAt(-3.0f, -3.0f), kGrass);

  // The right button takes a layer away again.
  B().selectedLayer = 2;
  Paint(3.0f, 3.0f, kDirt, 2);
  EXPECT_TRUE(B().strokes[B().strokes.Count() - 1]->subtract);
  EXPECT_EQ(MaskAt(3.0f, 3.0f, 1), 0);
}

// What the editor's terrain pass draws: the ground from straight above, one
// pixel a texel, unlit or lit by a low sun from -x alone.
TEST_F(BrushRig, APaintedLayerAndTheNormalsLayerShowOnTheGround) {
  SceneRenderer& r = *SceneRenderer_Get();
  constexpr int kSide = 80;
  auto shot = [&](bool sunlit) {
    const bool lighting = r.lightingEnabled, shadows = r.dynamicShadowsEnabled;
    const sSceneDirectionalLight* light = r.directionalLight;
    float ambient[4][3];
    memcpy(ambient, r.ambientLight, sizeof(ambient));
    static sSceneDirectionalLight sun;
    sun.direction = Vector3(0.8f, -0.6f, 0.0f);
    r.lightingEnabled = sunlit;
    r.dynamicShadowsEnabled = false;
    r.directionalLight = sunlit ? &sun : nullptr;
    memset(r.ambientLight, 0, sizeof(r.ambientLight));
    std::vector<uint8_t> pixels = scenetest::TerrainFromAbove(r, kSide, kSide);
    r.lightingEnabled = lighting;
    r.dynamicShadowsEnabled = shadows;
    r.directionalLight = light;
    memcpy(r.ambientLight, ambient, sizeof(ambient));
    return pixels;
  };
  auto at = [&](const std::vector<uint8_t>& pixels, float x, float z) {
    const auto p = scenetest::TerrainPixel(r, kSide, kSide, x, z);
    const uint32_t c = rendertest::PixelAt(pixels, kSide, p.first, p.second);
    return std::array<int, 3>{int(c >> 24), int(c >> 16 & 0xFF), int(c >> 8 & 0xFF)};
  };
  // Layer slot 1 of the grass, its dry grass, at (3, 3).
  const std::vector<uint8_t> before = shot(false);
  B().selectedLayer = 1;
  Paint(3.0f, 3.0f, kGrass);
  ASSERT_EQ(MaskAt(3.0f, 3.0f, 2), 255);
  const std::vector<uint8_t> after = shot(false);
  const auto was = at(before, 3.0f, 3.0f), now = at(after, 3.0f, 3.0f);
  EXPECT_GT(now[0], was[0] + 25) << was[0] << " -> " << now[0];
  EXPECT_EQ(at(before, -5.0f, 5.0f), at(after, -5.0f, 5.0f));

  // The normals layer (Alt) at (-3, -3): the west rim of the rise faces the sun.
  const std::vector<uint8_t> flat = shot(true);
  B().selectedLayer = 0;
  KeyDown(KEY_ALT);
  Frame();
  Paint(-3.0f, -3.0f, kGrass);
  KeyUp(KEY_ALT);
  ASSERT_EQ(MaskAt(-3.0f, -3.0f, 3), 255);
  const std::vector<uint8_t> raised = shot(true);
  int rimBefore = 0, rimAfter = 0;
  for (float x = -4.5f; x <= -3.5f; x += 0.25f) {
    rimBefore = std::max(rimBefore, at(flat, x, -3.0f)[1]);
    rimAfter = std::max(rimAfter, at(raised, x, -3.0f)[1]);
  }
  EXPECT_GT(rimAfter, rimBefore + 8) << rimBefore << " -> " << rimAfter;
  // The top of the rise is flat again.
  EXPECT_NEAR(at(raised, -3.0f, -3.0f)[1], at(flat, -3.0f, -3.0f)[1], 3);
}

TEST_F(BrushRig, UndoStampsAStrokeInProgressAndAnEmptyHistoryChangesNothing) {
  SmallWindow();  // no widget clicked
  const std::vector<uint8_t> index = Index(), mask = Mask();
  KeyDown(KEY_CTRL);
  Tap('z');
  KeyUp(KEY_CTRL);
  EXPECT_EQ(Index(), index);
  EXPECT_EQ(Mask(), mask);

  B().selectedMaterial = kDirt;
  MoveTo(0.0f, 0.0f);
  Press();
  MoveTo(1.0f, 0.0f, 1);
  KeyDown(KEY_CTRL);
  Tap('z');
  KeyUp(KEY_CTRL);
  EXPECT_EQ(B().currentStroke, nullptr);
  EXPECT_TRUE(B().strokes.IsEmpty());
  Release();
  EXPECT_EQ(Index(), index);
}

TEST_F(BrushRig, TheHundredAndFirstStrokeBakesTheFirstAndUndoStopsAfterAHundred) {
  // No widget is clicked: the rig's own small window and a narrow panel, so
  // that the 300 frames below shade a 16th of the large window's pixels.
  SmallWindow();
  Paint(-8.0f, -8.0f, kDirt);
  // Each further stroke a click within one frame.
  B().selectedMaterial = kGravel;
  MoveTo(5.0f, 5.0f);
  for (int32_t i = 0; i < TerrainBrushes::kMaxStrokes; ++i)
    Frame({cltest::Event(INPUT_EVENT_BUTTON, 1, 1, mouse.x, mouse.y),
           cltest::Event(INPUT_EVENT_BUTTON, 1, 0, mouse.x, mouse.y)});
  EXPECT_EQ(B().strokes.Count(), TerrainBrushes::kMaxStrokes);
  const std::vector<uint8_t> base = Read(B().undoMaterialsTexture);
  EXPECT_EQ(base[size_t(At(-8.0f, -8.0f))], kDirt);
  EXPECT_EQ(base[size_t(At(5.0f, 5.0f))], kGrass);

  KeyDown(KEY_CTRL);
  for (int32_t i = 0; i < TerrainBrushes::kMaxStrokes; ++i) Tap('z');
  EXPECT_TRUE(B().strokes.IsEmpty());
  const std::vector<uint8_t> undone = Index();
  EXPECT_EQ(undone[size_t(At(5.0f, 5.0f))], kGrass);
  EXPECT_EQ(undone[size_t(At(-8.0f, -8.0f))], kDirt);
  Tap('z');
  KeyUp(KEY_CTRL);
  EXPECT_EQ(Index(), undone);
}

TEST_F(BrushRig, ReplacingAMaterialRewritesTexelsStrokesAndTheList) {
  SmallWindow();  // no widget clicked
  Paint(0.0f, 0.0f, kDirt);
  B().ReplaceMaterial(kDirt, kGravel);
  EXPECT_EQ(MaterialAt(0.0f, 0.0f), kGravel);
  EXPECT_EQ(B().strokes[0]->material, kGravel);
  EXPECT_EQ(B().selectedMaterial, kGravel);
  // Undo replays the stroke with its new material.
  Paint(4.0f, 4.0f, kDirt);
  KeyDown(KEY_CTRL);
  Tap('z');
  KeyUp(KEY_CTRL);
  EXPECT_EQ(MaterialAt(0.0f, 0.0f), kGravel);

  struct sCase {
    std::vector<int32_t> before;
    int32_t from, to;
    std::vector<int32_t> after;
  };
  const sCase cases[] = {
      {{0, 1}, 0, 2, {2, 1}},     // not listed: in place
      {{0, 1, 2}, 0, 1, {1, 2}},  // listed: one entry shorter
      {{0, 2, 1}, 1, 0, {2, 0}},  // the last one replaced by a listed one
      {{0, 1}, 1, 0, {0}},
  };
  for (const sCase& c : cases) {
    B().materials.Clear();
    for (int32_t m : c.before) B().materials.Add(m);
    B().ReplaceMaterial(c.from, c.to);
    EXPECT_EQ(std::vector<int32_t>(B().materials.begin(), B().materials.end()), c.after)
        << c.from << "->" << c.to;
  }
}

TEST_F(BrushRig, MapNamesListEveryLibraryMaterialTheyBeginWith) {
  Terrain::LoadMaterialLibrary("tests/editor/fixtures/terrain_brushes.xml");
  B().LoadTextures();
  ASSERT_EQ(B().brushTextures.Count(), 2);
  ASSERT_EQ(B().materialTextures.Count(), 2);
  EXPECT_EQ(B().materialTextures[1]->Count(), 4);
  struct sCase {
    std::vector<const char*> names;
    std::vector<int32_t> listed;
  };
  const sCase cases[] = {{{"RockMoss_wet"}, {0, 1}}, {{"rock"}, {0}}, {{}, {0}}, {{"sand"}, {0}}};
  for (const sCase& c : cases) {
    for (char* n : client->map->materials) delete[] n;
    client->map->materials.Clear();
    for (const char* n : c.names) client->map->materials.Add(Utils::StrDup(n));
    B().CreateLayerTargets();
    EXPECT_EQ(std::vector<int32_t>(B().materials.begin(), B().materials.end()), c.listed)
        << (c.names.empty() ? "" : c.names[0]);
    EXPECT_EQ(B().selectedMaterial, c.listed[0]);
  }
}

TEST_F(BrushRig, ACopiedRectanglePastesElsewhereAndTheEdgesRefuse) {
  SmallWindow();  // no widget clicked
  nettest::LogCapture log;
  B().SetSize(3.0f);
  Paint(-5.0f, 5.0f, kDirt);
  B().mode = TerrainBrushes::MODE_COPY;
  Drag(-7.0f, 7.0f, -3.0f, 3.0f);
  EXPECT_EQ(E().copiedWidth, 16);
  EXPECT_EQ(E().copiedHeight, 16);
  EXPECT_FALSE(g_GUIManager->FindItem("#MessageBox_OK")->hidden);
  g_GameGUI->HideModalItems();
  Frame();

  B().mode = TerrainBrushes::MODE_PASTE;
  const std::vector<uint8_t> before = Index();
  MoveTo(5.0f, -5.0f);
  Press();
  Release();
  const std::vector<uint8_t> index = Index(), mask = Mask();
  for (float dz = -2.0f; dz < 2.0f; dz += 0.25f)
    for (float dx = -2.0f; dx < 2.0f; dx += 0.25f) {
      EXPECT_EQ(index[size_t(At(5.0f + dx, -5.0f + dz))], index[size_t(At(-5.0f + dx, 5.0f + dz))])
          << dx << dz;
      EXPECT_EQ(mask[size_t(At(5.0f + dx, -5.0f + dz)) * 4], mask[size_t(At(-5.0f + dx, 5.0f + dz)) * 4]);
    }
  EXPECT_NE(index, before);
  EXPECT_FALSE(B().IsTerrainSaved());

  // Over the edge: the lines, and nothing changes.
  MoveTo(9.0f, 9.0f);
  Press();
  Release();
  EXPECT_TRUE(
      log.Has("[Error] Terrain::PasteRect() failed, you tried to paste outside of the map's edges, that "
              "doesn't work currently.\n"));
  B().mode = TerrainBrushes::MODE_COPY;
  E().gridSnap = false;
  Drag(8.0f, 0.0f, 10.6f, 2.0f);
  EXPECT_TRUE(
      log.Has("[Error] Terrain::CopyRect() failed, you tried to copy outside of the map's edges, that "
              "doesn't work currently.\n"));
  EXPECT_EQ(E().copiedWidth, 0);
  EXPECT_EQ(Index(), index);
  EXPECT_EQ(Mask(), mask);
}

TEST_F(BrushRig, TheBrushPanelReadsAndStepsTheSettings) {
  EXPECT_EQ(WidgetCount("2.00 m"), 1);
  EXPECT_EQ(WidgetCount("100%"), 1);
  // The far ends of the sliders: size 0 .. 5 m, opacity stops at 20 %.
  ASSERT_TRUE(ClickIn("@ed_brushes_size", 0.0f));
  EXPECT_FLOAT_EQ(B().size, 0.0f);
  ASSERT_TRUE(ClickIn("@ed_brushes_size", 1.0f));
  EXPECT_FLOAT_EQ(B().size, 5.0f);
  EXPECT_EQ(WidgetCount("5.00 m"), 1);
  // One key step is half a metre.
  Tap('[');
  EXPECT_FLOAT_EQ(B().size, 4.5f);

  ASSERT_TRUE(ClickIn("@ed_brushes_opacity", 0.0f));
  EXPECT_FLOAT_EQ(B().opacity, 0.2f);
  EXPECT_EQ(WidgetCount("20%"), 1);

  for (float at : {0.0f, 1.0f}) {
    ASSERT_TRUE(ClickIn("@ed_brushes_spacing", at));
    EXPECT_FLOAT_EQ(B().spacing, at == 0.0f ? 0.25f : 2.0f);
  }
  // The spacing rule keeps quarter metres inside 0.25 .. 2.
  for (float v : {0.0f, 0.6f, 9.0f}) {
    B().SetSpacing(v);
    EXPECT_FLOAT_EQ(B().spacing, v == 0.0f ? 0.25f : (v < 1.0f ? 0.5f : 2.0f));
  }
}

TEST_F(BrushRig, TheContextPopupAndThePickers) {
  B().materials.Clear();
  B().materials.Add(kGrass);
  B().materials.Add(kDirt);
  Frame();
  // Right click on a thumbnail: the texel count while saved.
  ASSERT_TRUE(ClickIn("dirt layer 0", 0.5f, 2));
  EXPECT_EQ(WidgetCount("Material: dirt"), 1);
  EXPECT_EQ(WidgetCount("Texels: 0"), 1);
  CloseByClickOnMap();
  EXPECT_TRUE(B().strokes.IsEmpty());

  // After a stroke: not saved.
  Paint(5.0f, 5.0f, kDirt);
  ASSERT_TRUE(ClickIn("dirt layer 0", 0.5f, 2));
  EXPECT_EQ(WidgetCount("Texels: n/a <map not saved>"), 1);
  CloseByClickOnMap();

  // The add picker: three candidates in three columns, listed ones disabled.
  ASSERT_TRUE(ClickWidget("##add_material_combo"));
  Frame();
  EXPECT_EQ(WidgetCount("picker columns 3"), 1);
  EXPECT_EQ(WidgetCount("add grass (disabled)"), 1);
  EXPECT_EQ(WidgetCount("add gravel"), 1);
  ASSERT_TRUE(ClickWidget("add gravel"));
  Frame();
  EXPECT_EQ(std::vector<int32_t>(B().materials.begin(), B().materials.end()),
            (std::vector<int32_t>{0, 1, 2}));

  // The replace picker never offers the replaced material: two columns.
  ASSERT_TRUE(ClickWidget("##replace_material_combo gravel"));
  Frame();
  EXPECT_EQ(WidgetCount("picker columns 2"), 1);
  EXPECT_EQ(WidgetCount("replace gravel"), 0);
  EXPECT_EQ(WidgetCount("replace grass"), 1);
}

TEST_F(BrushRig, SavingWritesThePaintedTerrainAndALoadShowsIt) {
  const std::string folder = std::string(g_UserFolder) + "/data/maps_wip";
  ASSERT_EQ(system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "'").c_str()), 0);
  const std::string path = folder + "/Painted.xml";
  ASSERT_TRUE(bm2test::WriteFile(
      path, bm2test::ReadFile(bm2test::SourceDir() + "/tests/editor/fixtures/editor_small.xml")));
  client->map->SetFilePath(path.c_str());
  Paint(5.0f, 5.0f, kDirt);
  // Ctrl+S in the middle of a stroke finishes it first.
  B().selectedMaterial = kGravel;
  MoveTo(-5.0f, -5.0f);
  Press();
  Chord({KEY_CTRL}, 's');
  Release();
  EXPECT_TRUE(B().IsTerrainSaved());
  struct stat st;
  EXPECT_EQ(stat((folder + "/Painted.mat").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 8 + kTexels * kTexels);
  EXPECT_EQ(stat((folder + "/Painted.tga").c_str(), &st), 0);
  EXPECT_NE(stat((folder + "/Painted.mat.tmp").c_str(), &st), 0);
  ASSERT_EQ(client->map->materials.Count(), 3);

  Terrain::ResetLayers();
  Terrain::LoadMapLayers(path.c_str(), 20, 20, client->map->materials);
  EXPECT_EQ(MaterialAt(5.0f, 5.0f), kDirt);
  EXPECT_EQ(MaterialAt(-5.0f, -5.0f), kGravel);
  EXPECT_EQ(MaterialAt(0.0f, 0.0f), kGrass);
}
