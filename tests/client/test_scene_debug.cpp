// The developer views (program swap, skeletons, grids, collision batches,
// light clusters) and the model viewer (opening, panel rules, XML, arcball,
// what it draws), on the game's device under Mesa and with the real client.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <cmath>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "client/editor/editor.h"
#include "client/entities/entity_client.h"
#include "client/entities/human_client.h"
#include "client/entities/light_client.h"
#include "client/render/renderinstance.h"
#include "client/render/shadermanager.h"
#include "client/render/texturemanager.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_internal.h"
#include "client/scene/modelviewer.h"
#include "client/scene/passes/debugviews.h"
#include "client_test_support.h"
#include "common/cvm/cvmanimation/cvmanimation.h"
#include "common/cvm/modellibrary.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/gameplay/cellgrid.h"
#include "core/options.h"
#include "services/tuningtool.h"
#include "common/objectlibrary/objectlibrary.h"
#include "common/pathfinder/pathfinder.h"
#include "harness/golden.h"
#include "render/render_test_support.h"

namespace {
// One recorded draw: the primitive kind, its vertex count, the first vertex and the packed colour.
// The first vertex is enough for the tests, since it tells where a line, circle or path begins.
struct sDraw {
  int32_t primitive, count;
  Vector3 first;
  uint32_t color;
};
// Filled through the draw hook and shared by the tests here, so a test that draws twice must clear
// it in between or it counts the first pass again.
std::vector<sDraw> g_Draws;
void RecordDraw(int32_t primitive, int32_t count, const Vector3& first, uint32_t color) {
  g_Draws.push_back({primitive, count, first, color});
}
// Primitive and count must both match. The comparison adds 0 or 1 to the sum, so no match at all
// gives 0.
int CountDraws(int32_t primitive, int32_t count) {
  int n = 0;
  for (const sDraw& d : g_Draws) n += d.primitive == primitive && d.count == count;
  return n;
}

// A renderer on the device with its programs, a top camera over the map.
class DebugViews : public rendertest::EngineTest {
 protected:
  // The base goes first because the renderer needs its device. If the base skips or fails, the
  // rest is left out, and the hook is set last so that nothing drawn during setup is recorded.
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    g_GameRenderer = new SceneRenderer;
    R().Init();
    R().sceneSource.fixed = true;
    R().sceneSource.entities = &head;
    g_Draws.clear();
    g_DebugViewDrawHook = &RecordDraw;
  }
  // The hook goes first, so that nothing drawn from here on lands in the list. Entities and
  // renderer are gone before the base takes down the device it made in SetUp.
  void TearDown() override {
    g_DebugViewDrawHook = nullptr;
    entities.clear();
    delete g_GameRenderer;
    g_GameRenderer = nullptr;
    TuningTool_ClearAll();
    EngineTest::TearDown();
  }
  SceneRenderer& R() { return *SceneRenderer_Get(); }
  // A top-down orthographic camera over a W x H map.
  void TopCamera(float w, float h) {
    Camera& c = R().camera;
    c.SetDefaults();
    Matrix4 r;
    r.SetFromEulerAngles(90.0f, 0.0f, 0.0f);
    c.view = r;
    // Half the map lies on each side of the origin, so a 20 x 10 map spans -10 to 10 across and -5
    // to 5 down and fills the target exactly.
    c.projection.SetOrtho(-w * 0.5f, w * 0.5f, h * 0.5f, -h * 0.5f, -100.0f, 100.0f);
  }
  // Where a world point lands in a target of the given size.
  void Project(const Vector3& p, int width, int height, int* x, int* y) {
    // Repeats by hand what the GPU does: clip space, division by w, then -1..1 scaled to pixels
    // and cut to whole numbers. In a target 80 wide, 0 lands on pixel 40. There is no vertical
    // flip, so y counts up from -1.
    const Matrix4 m = Matrix4::Multiply(R().camera.projection, R().camera.view);
    float c[4];
    for (int r = 0; r < 4; ++r) c[r] = m.m[4 * r] * p.x + m.m[4 * r + 1] * p.y + m.m[4 * r + 2] * p.z + m.m[4 * r + 3];
    *x = int((c[0] / c[3] + 1.0f) * 0.5f * float(width));
    *y = int((c[1] / c[3] + 1.0f) * 0.5f * float(height));
  }

  // Declared before the entities and so destroyed after them, because their nodes link into this
  // list.
  LinkedList<Entity_Client>::sHead head;
  std::vector<std::unique_ptr<Entity_Client>> entities;
};

TEST_F(DebugViews, TheShadingViewsApplyTheFirstMatchingRuleOnly) {
  // Builds a key from a mask and the default vertex layout. The manager hands out an index first,
  // which a second call turns into the program.
  auto program = [](uint64_t mask) {
    sShaderOptions key;
    key.mask = mask;
    key.layout = g_DefaultVertexLayout;
    return g_ShaderManager->GetProgramByIndex(
        g_ShaderManager->GetProgram("data/shaders/unified.vert", "data/shaders/unified.frag", key));
  };
  // The options are bit numbers. The one is widened to 64 bits before the shift, because a plain
  // int could not reach the upper half of the mask.
  const uint64_t lit = uint64_t(1) << SHADER_LIGHTING_ENABLED, decals = uint64_t(1) << SHADER_CLUSTER_DECALS;
  const uint64_t mips = uint64_t(1) << SHADER_VISUALIZE_MIP_LEVELS, only = uint64_t(1) << SHADER_LIGHTING_ONLY;
  const uint64_t decalDebug = uint64_t(1) << SHADER_DECALS_DEBUG, lights = uint64_t(1) << SHADER_LIGHTS_DEBUG;
  // The switches, then the mask given and the mask expected back. Mip levels win over lighting
  // only and work on unlit programs too, while lighting only and clusters need the lit bit. Decal
  // debug comes before lighting off, so its row keeps the lit bit. Lighting off alone removes just
  // that bit: lit | decals becomes decals.
  struct Case {
    const char* name;
    bool mipLevels, lightingOnly, decalView, clusters, lighting;
    uint64_t in, out;
  } cases[] = {
      {"nothing on", false, false, false, false, true, lit | decals, lit | decals},
      {"mips and lighting only", true, true, false, false, true, lit, lit | mips},
      {"mips on an unlit program", true, false, false, false, true, 0, mips},
      {"lighting only", false, true, false, false, true, lit, lit | only},
      {"lighting only, unlit", false, true, false, false, true, 0, 0},
      {"decal debug with lighting off", false, false, true, false, false, lit | decals, lit | decals | decalDebug},
      {"clusters", false, false, false, true, true, lit, lit | lights},
      {"clusters, unlit", false, false, false, true, true, decals, decals},
      {"lighting off", false, false, false, false, false, lit | decals, decals},
      {"lighting off, unlit", false, false, false, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    // Each case sets all five switches, because the renderer lives through the whole loop and one
    // left on from the previous row could match an earlier rule.
    R().showMipLevels = c.mipLevels;
    R().lightingOnly = c.lightingOnly;
    R().decalDebug = c.decalView;
    R().showLightClusters = c.clusters;
    R().lightingEnabled = c.lighting;
    sShaderProgram* given = program(c.in);
    ASSERT_NE(given, nullptr) << c.name;
    sShaderProgram* got = R().GetProgramVariant(given);
    ASSERT_NE(got, nullptr) << c.name;
    EXPECT_EQ(got->options.mask, c.out) << c.name;
    // When no rule changes the mask, the very same program must come back, not just an equal one.
    if (c.in == c.out) EXPECT_EQ(got, given) << c.name;
    // A variant has to read the same vertex buffers as the program it replaces, so the vertex
    // stride must not change.
    EXPECT_EQ(got->options.layout.GetStride(), given->options.layout.GetStride()) << c.name;
  }
  EXPECT_EQ(R().GetProgramVariant(nullptr), nullptr);
}

TEST_F(DebugViews, ASkeletonShowsBoxesAxesAndParentLinesByItsRules) {
  Entity_Template plain;
  entities.emplace_back(plain.GetEntityType()->clientFactory(&plain, false));
  Entity_Client* e = entities.back().get();
  e->clientNode.LinkAtEnd(&head);
  e->SetTransform(1.0f, Vector3(2, 0, 3), Matrix3());
  auto skeleton = std::make_unique<CSkeleton>();
  const struct {
    const char* name;
    // -1 marks a root. 99 lies beyond the four nodes, so it must be treated as no parent rather
    // than used as an index.
    int32_t parent;
  } nodes[4] = {{"Bip001", -1}, {"Spine", 0}, {"Arm", 1}, {"Lost", 99}};
  for (int i = 0; i < 4; ++i) {
    skeleton->nodes[i].name.Set(nodes[i].name);
    skeleton->nodes[i].parentIndex = nodes[i].parent;
    // Node i stands at height i. With the entity at (2, 0, 3), the Arm (i = 2) ends up at x = 2
    // and y = 2, which the last checks read from its line.
    skeleton->nodes[i].world.SetTranslation(Vector3(0, float(i), 0));
  }
  skeleton->nodeCount = 4;
  // This node goes into the extra list, apart from the four numbered nodes. It is drawn after
  // them, with a green box and axes of its own.
  CSkeleton::sNode hand;
  hand.name.Set("IKHandL");
  skeleton->extraNodes.Add(hand);
  e->skeleton = skeleton.get();

  R().showHumanSkeletons = true;
  R().DrawHumanSkeletons();
  // The entity only borrows the skeleton and lives until TearDown, while the skeleton dies with
  // this test. The pointer has to be cleared before that.
  e->skeleton = nullptr;

  const uint32_t orange = 0xFFFFA500u, red = 0xFF0000FFu, green = 0xFF00FF00u, blue = 0xFFFF0000u;
  // The order matters as much as the content. Counting from 0, the boxes and axes before it put
  // the Arm's line at entry 6, which is the one looked up below. The total is 4 + 1 + 2 + 1 + 4 =
  // 12 draws.
  const std::vector<std::pair<int32_t, uint32_t>> expected = {
      {PRIM_TRIANGLES, orange}, {PRIM_LINES, red},       {PRIM_LINES, green}, {PRIM_LINES, blue},  // Bip001
      {PRIM_TRIANGLES, red},                                                                      // parent 0: no line
      {PRIM_TRIANGLES, red},    {PRIM_LINES, red},                                                // Arm to Spine
      {PRIM_TRIANGLES, red},                                                                      // no such parent
      {PRIM_TRIANGLES, green},  {PRIM_LINES, red},       {PRIM_LINES, green}, {PRIM_LINES, blue},  // the IK hand
  };
  ASSERT_EQ(g_Draws.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(g_Draws[i].primitive, expected[i].first) << i;
    EXPECT_EQ(g_Draws[i].color, expected[i].second) << i;
  }
  // The Arm's line starts at its own place in the world.
  EXPECT_FLOAT_EQ(g_Draws[6].first.x, 2.0f);
  EXPECT_FLOAT_EQ(g_Draws[6].first.y, 2.0f);
  // The view leaves culling on and the depth test off, so whatever draws next starts from that
  // state.
  EXPECT_EQ(g_RenderState.cullEnabled, 1);
  EXPECT_EQ(g_RenderState.depthTest, 0);
}

TEST_F(DebugViews, ATwentyByTenMapGivesItsTextureAndGridLines) {
  R().mapInfo.width = 20;
  R().mapInfo.height = 10;
  Pathfinder finder;
  finder.Init(20, 10, 0);
  // Four different bytes in each word, so a swapped channel shows up. Column 79 of row 39 is the
  // last cell, which catches a wrong row length or a missing edge.
  finder.GetCell(5, 3)->flags = 0x12345678u;
  finder.GetCell(79, 39)->flags = 0xA0B0C0D0u;
  R().pathfinderSource = &finder;
  R().showPathfindingMap = true;
  R().DrawPathfinderDebugTexture();
  const sTexture& t = g_TextureManager.GetTexture(R().state->pathfinderDebugTexture);
  // Cells are 0.25 m wide, four to a metre, so 20 x 10 m gives 80 x 40 texels.
  EXPECT_EQ(int(t.width), 80);
  EXPECT_EQ(int(t.height), 40);
  EXPECT_EQ(CountDraws(PRIM_TRIANGLES, 6), 1);
  // A grid needs one line more than it has cells in each direction: 80 columns take 81 lines and
  // 40 rows take 41.
  EXPECT_EQ(CountDraws(PRIM_LINES, 2), 81 + 41);
  std::unique_ptr<uint8_t[]> texels(g_TextureManager.ReadPixels(R().state->pathfinderDebugTexture));
  ASSERT_TRUE(texels);
  int wrong = 0;
  // The lowest byte of the word must be in the first channel: 0x12345678 reads back as 78, 56, 34,
  // 12. Mismatches are counted instead of checked one by one, so a broken upload gives one failure
  // and not 3200.
  for (int z = 0; z < 40; ++z)
    for (int x = 0; x < 80; ++x) {
      const uint32_t word = finder.GetCell(x, z)->flags;
      const uint8_t* p = &texels[(size_t(z) * 80 + x) * 4];
      wrong += p[0] != uint8_t(word) || p[1] != uint8_t(word >> 8) || p[2] != uint8_t(word >> 16) ||
               p[3] != uint8_t(word >> 24);
    }
  EXPECT_EQ(wrong, 0);
  // Lines 0.25 m apart across the map.
  EXPECT_FLOAT_EQ(g_Draws[1].first.x, -10.0f);
  // Draw 0 is the textured map, so the lines start at draw 1, on the left edge at minus half the
  // width.
  EXPECT_FLOAT_EQ(g_Draws[2].first.x, -9.75f);

  g_Draws.clear();
  R().showLightClusters = true;
  R().DrawLightClusterDebug();
  // The light grid has cells of 1 m: 20 columns take 21 lines and 10 rows take 11. The pathfinding
  // switch is still on, but this call does not draw that view.
  EXPECT_EQ(CountDraws(PRIM_LINES, 2), 21 + 11);
  EXPECT_EQ(g_Draws.size(), 32u) << "no light slot in use";
}

TEST_F(DebugViews, LightShapesArePointCirclesOnTheGroundAndSpotPyramidsUntilTheFirstEmptySlot) {
  R().mapInfo.width = 4;
  R().mapInfo.height = 2;
  // Slot 1: a point light of radius 2 hanging at 3 m; slot 2: a spot; slot 4 after the gap is not walked.
  auto set = [&](int slot, Vector3 p, float r, Vector3 axis, float cosine) {
    // Row 0 takes the position and one over the squared radius, row 2 the axis and the cosine. A
    // radius of 2 is stored as 0.25, and the view has to turn that back into 2 to place the
    // circle's first point at x = 1 + 2 = 3.
    float(*row)[4] = R().state->lightRows[slot];
    row[0][0] = p.x, row[0][1] = p.y, row[0][2] = p.z, row[0][3] = 1.0f / (r * r);
    row[2][0] = axis.x, row[2][1] = axis.y, row[2][2] = axis.z, row[2][3] = cosine;
  };
  set(1, Vector3(1, 3, -1), 2.0f, Vector3(), 0.0f);
  set(2, Vector3(0, 4, 0), 3.0f, Vector3(0, 1, 0), 0.8f);
  set(4, Vector3(5, 1, 5), 1.0f, Vector3(), 0.0f);
  R().showLightClusters = true;
  R().DrawLightClusterDebug();
  // Slot 4 holds a point light too, so walking past the empty slot 3 would give a second circle of
  // 24 points. Slot 0 is not set either, yet it does not end the walk.
  ASSERT_EQ(CountDraws(PRIM_LINE_LOOP, 24), 1);
  ASSERT_EQ(CountDraws(PRIM_LINE_LOOP, 16), 1);
  for (const sDraw& d : g_Draws)
    if (d.primitive == PRIM_LINE_LOOP && d.count == 24) {
      EXPECT_FLOAT_EQ(d.first.x, 3.0f);  // centre + radius
      EXPECT_FLOAT_EQ(d.first.y, 0.0f);  // on the ground
      EXPECT_FLOAT_EQ(d.first.z, -1.0f);
    } else if (d.primitive == PRIM_LINE_LOOP) {
      EXPECT_FLOAT_EQ(d.first.y, 4.0f);  // the apex
    }

  // The editor shows the grid only.
  g_Draws.clear();
  // That an editor exists is enough to change the view, for nothing is passed to the renderer. The
  // same 4 x 2 map then gives just its 5 + 3 grid lines.
  std::unique_ptr<Editor> editor(new Editor);
  R().DrawLightClusterDebug();
  editor.reset();
  EXPECT_EQ(g_Draws.size(), size_t(5 + 3));
  EXPECT_EQ(CountDraws(PRIM_LINE_LOOP, 24), 0);
}

TEST_F(DebugViews, PlannedPathsShowFromTheReachedPointAsPointsForTroopersAndStripsForOthers) {
  // Makes a human with a path of ten points whose x equals their index, so the first drawn x tells
  // at which point the drawing began. The caller owns the human.
  auto make = [](Human_Template* t, eHumanType type) {
    t->type = type;
    t->health = 100;
    t->physicsEnabled = false;
    std::unique_ptr<Human_Client> h(static_cast<Human_Client*>(Human_Client::Create(t, true)));
    std::vector<Vector3> line;
    for (int32_t i = 0; i < 10; ++i) line.push_back(Vector3(float(i), 0.0f, 0.0f));
    h->mainPath.SetPoints(0, 0, int32_t(line.size()), line.data());
    return h;
  };
  // Declared before the humans, so that the templates outlive the humans created from them.
  Human_Template trooperT, enemyT, doneT;
  std::unique_ptr<Human_Client> trooper = make(&trooperT, HUMAN_GOODGUY);
  std::unique_ptr<Human_Client> enemy = make(&enemyT, HUMAN_BADGUY);
  std::unique_ptr<Human_Client> done = make(&doneT, HUMAN_GOODGUY);
  trooper->reachedIndex = 3;
  enemy->reachedIndex = 0;
  // An index equal to the point count means the whole path is behind the human. Nothing remains to
  // draw, which is why only two draws are expected from three humans.
  done->reachedIndex = done->mainPath.Count();
  R().waypointsMode = 1;
  R().DrawWaypointPaths();
  EXPECT_TRUE(g_Draws.empty()) << "the lower modes belong to other views";
  R().waypointsMode = 2;
  R().DrawWaypointPaths();
  ASSERT_EQ(g_Draws.size(), 2u);
  EXPECT_EQ(g_Draws[0].primitive, PRIM_POINTS);
  // Points 3 to 9 are left of the ten, which makes 7 and starts at x = 3. The enemy has reached
  // point 0 and shows all 10.
  EXPECT_EQ(g_Draws[0].count, 7);
  EXPECT_FLOAT_EQ(g_Draws[0].first.x, 3.0f);
  EXPECT_EQ(g_Draws[1].primitive, PRIM_LINE_STRIP);
  EXPECT_EQ(g_Draws[1].count, 10);
}

TEST_F(DebugViews, CollisionLinesGoInBatchesOf256) {
  int32_t batches[8] = {};
  // The result is the number of batches and the array gets their sizes: 600 = 256 + 256 + 88. An
  // exact 256 must not be followed by an empty batch, and 0 lines give no batch.
  ASSERT_EQ(DebugViews_CollisionBatches(600, batches, 8), 3);
  EXPECT_EQ(batches[0], 256);
  EXPECT_EQ(batches[1], 256);
  EXPECT_EQ(batches[2], 88);
  EXPECT_EQ(DebugViews_CollisionBatches(0, batches, 8), 0);
  EXPECT_EQ(DebugViews_CollisionBatches(256, batches, 8), 1);
}

TEST_F(DebugViews, TheInvestigationGridClearsExpiredReservationsAndShowsHeldCells) {
  CellGrid grid;
  grid.width = 3;
  grid.height = 2;
  // The trailing parentheses zero the words, so cells that are not set below count as free.
  grid.cells = new int32_t[6 * CellGrid::kWordsPerCell]();
  // A reservation is a pair of words, the holder and the time it ends. Cell 1 uses the first pair
  // and cell 4 the second, so the view must look beyond the first pair.
  grid.GetCell(1)[0] = 7, grid.GetCell(1)[1] = 5000;  // held until 5 s
  grid.GetCell(4)[2] = 9, grid.GetCell(4)[3] = 500;   // expired
  R().investigationSource = &grid;
  R().investigationTime = 1000;
  R().showInvestigationGrid = true;
  // Drawing also changes the grid. At time 1000 the reservation ending at 500 has both its words
  // zeroed, while the one ending at 5000 stays.
  R().DrawInvestigationDebugTexture();
  EXPECT_EQ(grid.GetCell(4)[2], 0);
  EXPECT_EQ(grid.GetCell(4)[3], 0);
  EXPECT_EQ(grid.GetCell(1)[0], 7);
  std::unique_ptr<uint8_t[]> texels(g_TextureManager.ReadPixels(R().state->investigateDebugTexture));
  ASSERT_TRUE(texels);
  // Just cell 1 is still held, so its texel alone is red with full alpha. Cell 4 must be blank
  // already, as it was cleared before the texture was filled.
  for (int i = 0; i < 6; ++i) {
    const uint8_t expected = i == 1 ? 255 : 0;
    EXPECT_EQ(texels[i * 4], expected) << i;
    EXPECT_EQ(texels[i * 4 + 1], 0) << i;
    EXPECT_EQ(texels[i * 4 + 3], expected) << i;
  }
  EXPECT_EQ(CountDraws(PRIM_LINES, 2), 4 + 3);

  // Without this process's server map (a client joined elsewhere) nothing is drawn.
  R().investigationSource = nullptr;
  g_Draws.clear();
  R().DrawInvestigationDebugTexture();
  EXPECT_TRUE(g_Draws.empty());
}

TEST_F(DebugViews, ThePathfinderViewShowsABlockedCellsRedByteAtItsPixel) {
  const int W = 80, H = 40;  // one pixel per cell of a 20 x 10 m map
  [[maybe_unused]] const rendertest::Target target = rendertest::PushTarget("pathfinderView", W, H, TEXFMT_RGBA8);
  Render::SetViewport(0, 0, W, H);
  Render::Clear(1 | 2, 0);
  R().mapInfo.width = 20;
  R().mapInfo.height = 10;
  TopCamera(20.0f, 10.0f);
  Pathfinder finder;
  finder.Init(20, 10, 0);
  // The lowest byte goes to the red channel, so this cell should show with a red of about 0xC8 =
  // 200.
  finder.GetCell(30, 12)->flags = 0x000000C8u;
  R().pathfinderSource = &finder;
  R().showPathfindingMap = true;
  R().DrawPathfinderDebugTexture();
  // The pixels must be read before the target is popped, or they would come from another
  // framebuffer.
  const std::vector<uint8_t> pixels = rendertest::ReadRGBA(W, H);
  Render::PopFrameBuffer();
  // The cell's centre in the world: column 30, row 12 of 0.25 m cells.
  int x = 0, y = 0;
  // Half a cell (0.125) is added to aim at the centre, where rounding cannot slip to the
  // neighbour. Column 30 lies at x = -2.375, which maps to 30.5 and is cut to pixel 30.
  Project(Vector3(30 * 0.25f + 0.125f - 10.0f, 0.0f, 12 * 0.25f + 0.125f - 5.0f), W, H, &x, &y);
  ASSERT_TRUE(x >= 0 && x < W && y >= 0 && y < H);
  const uint32_t blocked = rendertest::PixelAt(pixels, W, x, y);
  EXPECT_NEAR(int(blocked >> 24), 0xC8, 30) << std::hex << blocked;
  // Ten cells further along the same row nothing is set, so a low red there shows that the colour
  // belongs to the one cell and not to the whole map.
  const uint32_t free = rendertest::PixelAt(pixels, W, (x + 10) % W, y);
  EXPECT_LT(int(free >> 24), 40) << std::hex << free;
  EXPECT_FALSE(log.Has("[Error")) << log.Text();
}

// ---------------------------------------------------------------------------
// The model viewer with the real client and the game's templates (null GL)

constexpr const char* kCrate = "data/models/props/crate.cvm";
constexpr const char* kCrateTexture = "data/textures/props/crate.dds";

class Viewer : public bm2test::GameFixture {
 protected:
  // The options are saved before the logo is switched off, and the library is loaded before the
  // client is created. The log is cleared last, so a test sees just what it caused itself.
  void SetUp() override {
    cltest::Platform::Install();
    cltest::UseProjectData();
    savedOptions = g_Options;
    Own(new ObjectLibrary(), g_ObjectLibrary)->Load();
    g_Options.skipLogo = true;
    client = Own(new GameClient(), g_GameClient);
    log.Clear();
  }
  // The viewer closes while the client and its renderer still exist. The models are unloaded after
  // the fixture has released those, and the options come back last.
  void TearDown() override {
    ModelViewer::Clear();
    GameFixture::TearDown();
    CModelLibrary::UnloadAll();
    g_Options = savedOptions;
  }
  sOptions savedOptions;
  GameClient* client = nullptr;
  rendertest::LogCapture log;
};

TEST_F(Viewer, TheCrateOpensWithAnInstanceAndThreeLightsAndANonModelLeavesItEmpty) {
  ModelViewer::Open(kCrate, kCrateTexture, "", 12.0f);
  ASSERT_TRUE(ModelViewer::IsOpen()) << log.Text();
  EXPECT_NE(g_GameRenderer->GetRenderInstance(ModelViewer::GetInstanceIndex()), nullptr);
  EXPECT_EQ(ModelViewer::GetLightCount(), 3);
  Entity_Template* t = ModelViewer::GetTemplate();
  EXPECT_STREQ(NameText(t->name), "name");
  ASSERT_EQ(t->renderObjects3D.Count(), 1);
  EXPECT_STREQ(t->renderObjects3D[0].model, kCrate);
  EXPECT_STREQ(t->renderObjects3D[0].diffuseTex, kCrateTexture);
  EXPECT_FALSE(t->renderObjects3D[0].specular);
  // The two sides have different pointer types, so the cast through void compares plain addresses:
  // light 0 of the viewer must be the current directional light.
  EXPECT_EQ(Light_Client::GetDirectional(), static_cast<const Light_Client*>(
                                                static_cast<const void*>(ModelViewer::GetLight(0))));

  // The crate is still open here. A path that is no model must also close it, leaving no lights
  // and instance index 0.
  ModelViewer::Open("data/textures/props/crate.dds", "", "", 12.0f);
  EXPECT_FALSE(ModelViewer::IsOpen());
  EXPECT_EQ(ModelViewer::GetLightCount(), 0);
  EXPECT_EQ(ModelViewer::GetInstanceIndex(), 0);

  // 18 + 120 + 4 = 142 characters, over the limit of 127 named in the message. The path is refused
  // with a log line.
  const std::string longPath = "data/models/props/" + std::string(120, 'x') + ".cvm";
  ModelViewer::Open(longPath.c_str(), "", "", 12.0f);
  EXPECT_FALSE(ModelViewer::IsOpen());
  EXPECT_TRUE(log.Has("longer than 127")) << log.Text();
}

TEST_F(Viewer, ADroppedModelRunsTheViewersFramesWithItsPanel) {
  uint64_t now = 1000000;
  // Moves the clock by a fixed step instead of reading real time, so each run sees the same
  // frames. The current game is set again before each update.
  auto frame = [&]() {
    now += 16000;
    g_CurrentGame = client;
    client->Update(now);
  };
  frame();
  frame();
  ASSERT_EQ(client->GetState(), GAMECLIENT_STATE_MENUS);
  // One string carries the dropped files, separated by a comma: the model and its texture.
  client->OnFilesDropped("data/models/props/crate.cvm,data/textures/props/crate.dds");
  ASSERT_TRUE(client->flags & GAMECLIENT_MODEL_VIEWER);
  ASSERT_TRUE(ModelViewer::IsOpen()) << log.Text();
  EXPECT_EQ(ModelViewer::GetLightCount(), 3);
  frame();
  const std::string text = ModelViewer::RefreshXML(false);
  EXPECT_NE(text.find("<Entity name=\"name\""), std::string::npos) << text;
  frame();
  frame();
  // Drawing the panel must not count as an edit, or the text would be rebuilt each frame.
  EXPECT_EQ(ModelViewer::RefreshXML(false), text) << "an untouched panel keeps its text";
  EXPECT_FALSE(log.Has("ModelViewer")) << log.Text();
  ASSERT_NE(ImGui::GetCurrentContext(), nullptr);
  EXPECT_NE(ImGui::FindWindowByName("Model Viewer"), nullptr) << "the panel is drawn in the client's ImGui frame";
}

TEST_F(Viewer, BlendingSwitchesAlphaTestOff) {
  sRenderObject3D o;
  o.alphaTest = true;
  ModelViewer::ApplyBlendingRule(&o);
  // Without blending the rule leaves the flag alone, so the same object can be used to show the
  // change.
  EXPECT_TRUE(o.alphaTest);
  o.blendMode = LAYERBLEND_NORMAL;
  ModelViewer::ApplyBlendingRule(&o);
  EXPECT_FALSE(o.alphaTest);
}

TEST_F(Viewer, TheXMLIsKeptUntilAnEditAndFollowsAFixedSequenceOfEdits) {
  ModelViewer::Open(kCrate, kCrateTexture, "data/textures/props/crate_spec.dds", 12.0f);
  ASSERT_TRUE(ModelViewer::IsOpen());
  const std::string first = ModelViewer::RefreshXML(false);
  EXPECT_NE(first.find("<Entity"), std::string::npos) << first;
  Entity_Template* t = ModelViewer::GetTemplate();
  // Edited behind the panel's back: no change reported, the text stays.
  t->editorAutoHeight = false;
  EXPECT_EQ(ModelViewer::RefreshXML(false), first);

  sRenderObject3D& o = t->renderObjects3D[0];
  t->name.Set("Viewed crate", true);
  t->physicsFlags |= PHYSICS_USABLE_COVER;
  o.gossaoCastHeight = 1.5f;
  o.shininess = 32.0f;
  o.blendMode = LAYERBLEND_NORMAL;
  // Called by hand, because writing the field directly does not apply the rule.
  ModelViewer::ApplyBlendingRule(&o);
  // Passing true reports a change and has the text rebuilt, which also picks up the height flag
  // changed earlier.
  const std::string edited = ModelViewer::RefreshXML(true);
  EXPECT_NE(edited, first);
  const std::string goldenPath = bm2test::SourceDir() + "/tests/client/golden/model_viewer_template.xml";
  // With BM2_UPDATE_GOLDEN set, the file is rewritten and the comparison after it passes by
  // itself. The new file then has to be checked by eye.
  if (getenv("BM2_UPDATE_GOLDEN")) bm2test::WriteFile(goldenPath, edited);
  EXPECT_EQ(edited, bm2test::ReadFile(goldenPath));
}

TEST_F(Viewer, TheArcballMapsPixelsOntoTheBallAndTurnsOnlyForARealDrag) {
  Render::SetDefaultFramebufferSize(200, 100);
  struct Case {
    float x, y;
    Vector3 expected;
  } cases[] = {
      {100, 50, Vector3(0, 0, 1)},       // the centre: the ball's top
      {150, 50, Vector3(0.5f, 0, std::sqrt(0.75f))},
      {200, 100, Vector3(std::sqrt(0.5f), std::sqrt(0.5f), 0)},  // outside: on the rim
      {0, 50, Vector3(-1, 0, 0)},
  };
  // Offsets from the centre (100, 50) are divided by half the size. Pixel 150 gives x = 0.5, and z
  // = sqrt(1 - 0.25). The corner gives (1, 1), which is longer than 1 and so is scaled back to
  // 0.7071 each with z = 0.
  for (const Case& c : cases) {
    const Vector3 p = ModelViewer::ScreenToArcball(c.x, c.y);
    EXPECT_NEAR(p.x, c.expected.x, 1e-5f) << c.x << "," << c.y;
    EXPECT_NEAR(p.y, c.expected.y, 1e-5f) << c.x << "," << c.y;
    EXPECT_NEAR(p.z, c.expected.z, 1e-5f) << c.x << "," << c.y;
  }
  float angle = 0.0f;
  Vector3 axis;
  EXPECT_FALSE(ModelViewer::ArcballTurn(Vector3(0, 0, 1), Vector3(0, 0, 1), &angle, &axis));
  // A dot product a hair over 1 is clamped, not a NaN.
  EXPECT_FALSE(ModelViewer::ArcballTurn(Vector3(0, 0, 1.0000001f), Vector3(0, 0, 1.0000001f), &angle, &axis));
  // From the top of the ball to its +x side the dot product is 0, a quarter turn. The axis is the
  // cross product of the two, (0, 1, 0).
  ASSERT_TRUE(ModelViewer::ArcballTurn(Vector3(0, 0, 1), Vector3(1, 0, 0), &angle, &axis));
  EXPECT_NEAR(angle, 1.5707963f, 1e-5f);
  EXPECT_NEAR(axis.y, 1.0f, 1e-5f);
  // With no framebuffer size there is nothing to divide by, and the result must be zero rather
  // than infinite.
  Render::SetDefaultFramebufferSize(0, 0);
  const Vector3 none = ModelViewer::ScreenToArcball(10, 10);
  EXPECT_EQ(none.x, 0.0f);
  EXPECT_EQ(none.z, 0.0f);
}

// ---------------------------------------------------------------------------
// What the viewer draws, under Mesa

class ViewerPixels : public rendertest::EngineTest, public bm2test::GameGlobals {
 protected:
  // The constructor runs before SetUp, so the window size is in place when the base starts.
  ViewerPixels() {
    windowWidth = 128;
    windowHeight = 128;
  }
  void SetUp() override {
    savedOptions = g_Options;
    // Default options keep the picture independent of what an earlier test set.
    g_Options = sOptions();
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Own(new ObjectLibrary(), g_ObjectLibrary)->Load();
    Render::SetDefaultFramebufferSize(128, 128);
    g_GameRenderer = new SceneRenderer;
    R().Init();
    // There is no client here, so the source is filled in by hand: an empty entity list, and the
    // menu state with the viewer flag.
    R().sceneSource.fixed = true;
    R().sceneSource.entities = &head;
    R().sceneSource.clientState = GAMECLIENT_STATE_MENUS;
    R().sceneSource.clientFlags = GAMECLIENT_MODEL_VIEWER;
    g_Options.antialiasing = 0;
    // The client's viewer camera: 25 m above the model, looking down.
    camera.SetDefaults();
    camera.position = camera.basePosition = Vector3(0.0f, 25.0f, 0.0f);
    camera.SetPerspective(128.0f, 128.0f, 10.0f, 1.0f, 100.0f);
    camera.Update(0);
  }
  void TearDown() override {
    // The viewer is closed while the renderer that holds its instance is alive. The device goes
    // last, after the objects that use it.
    ModelViewer::Clear();
    delete g_GameRenderer;
    g_GameRenderer = nullptr;
    TuningTool_ClearAll();
    CModelLibrary::UnloadAll();
    Release();
    g_Options = savedOptions;
    EngineTest::TearDown();
  }
  SceneRenderer& R() { return *SceneRenderer_Get(); }
  std::vector<uint8_t> Draw() {
    const int32_t view[4] = {0, 0, 128, 128};
    R().Render(view, camera);
    return rendertest::ReadRGBA(128, 128);
  }
  sOptions savedOptions;
  Camera camera;
  LinkedList<Entity_Client>::sHead head;
};

TEST_F(ViewerPixels, TheCrateShowsInItsColoursOnABlackBackground) {
  ModelViewer::Open(kCrate, kCrateTexture, "", 12.0f);
  ASSERT_TRUE(ModelViewer::IsOpen()) << log.Text();
  const std::vector<uint8_t> image = Draw();
  // Chosen pixels, robust to the passes that land around the viewer: the
  // corner is the clear colour, the centre is the crate's wood.
  const uint32_t corner = rendertest::PixelAt(image, 128, 2, 2);
  // The mask drops the alpha byte, so only the three colours must be black.
  EXPECT_EQ(corner & 0xFFFFFF00u, 0u) << std::hex << corner;
  const uint32_t centre = rendertest::PixelAt(image, 128, 64, 64);
  const int r = int(centre >> 24), g = int(centre >> 16 & 0xFF), b = int(centre >> 8 & 0xFF);
  EXPECT_GT(r, 40) << std::hex << centre;
  // Wood has more red than blue, so a margin of 15 fails on a grey crate, as with a missing
  // texture, and on swapped channels.
  EXPECT_GT(r, b + 15) << std::hex << centre;
  EXPECT_GE(r, g) << std::hex << centre;
  EXPECT_TRUE(bm2test::MatchesGolden("tests/client/golden/model_viewer_crate.png", image.data(), 128, 128, 3,
                                     0.01));
  EXPECT_FALSE(log.Has("[Error")) << log.Text();
}
}  // namespace
