// The scene renderer's object: its settings on the tuning panel, its life
// cycle, the screen targets read back from GL, the fixed and generated
// textures, its programs, and the particle records it keeps.
#include <gtest/gtest.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "client/render/render2d.h"
#include "client/render/shadermanager.h"
#include "client/render/texturemanager.h"
#include "client/render/vertexbuffer.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_internal.h"
#include "client/scene/particlesystem.h"
#include "core/filemanager.h"
#include "core/globals.h"
#include "core/options.h"
#include "services/tuningtool.h"
#include "common/particles/particletemplate.h"
#include "client/scene_test_support.h"
#include "render/render_test_support.h"

namespace {
using rendertest::EngineTest;

using scenetest::SceneTest;

// ---------------------------------------------------------------------------
// Settings

enum { KIND_INT = 0, KIND_VECTOR = 6, KIND_BOOL = 12, KIND_FLOAT = 13 };
// One setting the panel must show. The range and default are held as doubles for all four kinds
// and cast to int or float at the comparison, so one table serves them all. For a KIND_VECTOR row
// the value is the first component alone, as with 0.7 for the enemy colour.
struct sTuningRow {
  const char* branch;
  const char* parent;  // null: top level
  const char* name;
  int kind;
  double minimum, maximum;
  const char* tooltip;
  double value;  // the default (first component of a colour)
};

// The order of these rows is part of the test: some rows are picked by index further down (0, 4,
// 11, 12, 20, 35, 56, 59 and 63). A row inserted in the middle shifts those indices, so they have
// to be changed with it. The default of the panning speed, 320, lies outside its own range of 3 to
// 25 on purpose of the check that registration leaves values alone.
const sTuningRow kTuning[] = {
    {"Trailer controls", nullptr, "GUI", KIND_BOOL, 0, 1, "", 1},
    {"Trailer controls", nullptr, "Damage numbers", KIND_BOOL, 0, 1, "", -1},  // the options' value
    {"Trailer controls", nullptr, "Speed: zoom", KIND_FLOAT, 0, 1, "", 1.0},
    {"Trailer controls", nullptr, "Speed: key zoom", KIND_FLOAT, 0, 0.5, "", 0.25},
    {"Trailer controls", nullptr, "Speed: panning", KIND_FLOAT, 3, 25, "", 320.0},
    {"Trailer controls", nullptr, "Speed: key scroll", KIND_FLOAT, 0, 0.1, "", 0.03},
    {"Trailer controls", nullptr, "Action waypoints", KIND_INT, 0, 2,
     "0 - On, 1 - Keep Explosion Previews, 2 - Hide Everything", 0},
    {"Trailer controls", nullptr, "Pause effect", KIND_BOOL, 0, 1, "", 1},
    {"Trailer controls", nullptr, "FOW noise", KIND_BOOL, 0, 1, "", 1},
    {"Trailer controls", nullptr, "FOW reveal", KIND_BOOL, 0, 1, "", 0},
    {"Trailer controls", nullptr, "Debug stats", KIND_BOOL, 0, 1, "", 0},
    {"Trailer controls", nullptr, "Blind everyone", KIND_BOOL, 0, 1, "", 0},
    {"AI", nullptr, "Debug Activities", KIND_BOOL, 0, 1, "", 0},
    {"AI", nullptr, "Investigation grid", KIND_BOOL, 0, 1, "", 0},
    {"AI", nullptr, "Pathfinding map", KIND_BOOL, 0, 1, "", 0},
    {"Render", nullptr, "GPU timings", KIND_INT, 0, 2, "1 - percents, 2 - milliseconds", 0},
    {"Render", nullptr, "Entities", KIND_BOOL, 0, 1, "", 1},
    {"Render", nullptr, "Humans", KIND_BOOL, 0, 1, "", 1},
    {"Render", nullptr, "Alpha tested objects", KIND_BOOL, 0, 1, "", 1},
    {"Render", nullptr, "Blended objects", KIND_BOOL, 0, 1, "", 1},
    {"Render", nullptr, "Fog", KIND_BOOL, 0, 1, "", 1},
    {"Render", nullptr, "VFX Quality", KIND_INT, 0, 1,
     "disables soft depth particles and particles distort, lower fog-of-war quality, no pause effect, no "
     "fog-of-war noise",
     1},
    {"Render", nullptr, "Collision shapes", KIND_BOOL, 0, 1, "", 0},
    {"Render", nullptr, "Human Skeleton Debug", KIND_BOOL, 0, 1, "", 0},
    {"Render", nullptr, "Waypoints", KIND_INT, 0, 2, "", 1},
    {"Render", nullptr, "Wireframe", KIND_BOOL, 0, 1, "", 0},
    {"Render", nullptr, "Show mipmap levels", KIND_BOOL, 0, 1,
     "Red = too many texels, Blue = not enough texels, Original Color = just enough texels", 0},
    {"Render", nullptr, "Stencil debug", KIND_INT, -1, 255,
     "Show the value as red where it's written in the stencil buffer", -1},
    {"Render", nullptr, "Mipmap bias", KIND_FLOAT, -2, 10, "< 0 to make things sharper in the distance", 0},
    {"Lighting", "Render", "Show light clusters", KIND_BOOL, 0, 1, "", 0},
    {"Lighting", "Render", "Lighting", KIND_BOOL, 0, 1, "", 1},
    {"Lighting", "Render", "Lighting only", KIND_BOOL, 0, 1, "", 0},
    {"Lighting", "Render", "Decals", KIND_BOOL, 0, 1, "", 1},
    {"Lighting", "Render", "Decal debug", KIND_BOOL, 0, 1, "", 0},
    {"Lighting", "Render", "Ground Bounce Light", KIND_BOOL, 0, 1, "", 1},
    {"SSAO", "Render", "Quality", KIND_INT, 0, 2, "", 1},
    {"SSAO", "Render", "Show only SSAO", KIND_BOOL, 0, 1, "", 0},
    {"SSAO", "Render", "Radius", KIND_FLOAT, 0.05, 2, "How wide the AO is on XY", 0.08},
    {"SSAO", "Render", "Strength", KIND_FLOAT, 0.9, 3, "", 1.5},
    {"SSAO", "Render", "Depth", KIND_FLOAT, 0, 0.05, "How deep the AO is", 0.008},
    {"SSAO", "Render", "Blur", KIND_BOOL, 0, 1, "", 1},
    {"SSAO", "Render", "Bias", KIND_FLOAT, 0, 0.001, "To make flatter surfaces darken less", 0.00005},
    {"GOSSAO", "Render", "Enabled", KIND_BOOL, 0, 1, "", 1},
    {"GOSSAO", "Render", "Show only GOSSAO", KIND_BOOL, 0, 1, "", 0},
    {"GOSSAO", "Render", "Cast height", KIND_FLOAT, 0.1, 100, "", 2.0},
    {"GOSSAO", "Render", "Darken height", KIND_FLOAT, 0.01, 1, "", 0.4},
    {"GOSSAO", "Render", "Blur", KIND_FLOAT, 0.7, 2, "", 1.0},
    {"DynamicShadows", "Render", "Enabled", KIND_BOOL, 0, 1, "", 1},
    {"DynamicShadows", "Render", "Resolution", KIND_INT, 256, 4096, "", 2048},
    {"DynamicShadows", "Render", "Projection type", KIND_INT, 0, 1, "", 1},
    {"DynamicShadows", "Render", "Projection stability", KIND_INT, 0, 2, "", 1},
    {"Particles", "Render", "Disable", KIND_BOOL, 0, 1, "", 0},
    {"Particles", "Render", "Freeze", KIND_BOOL, 0, 1, "", 0},
    {"Particles", "Render", "Overdraw", KIND_BOOL, 0, 1, "", 0},
    {"Particles", "Render", "Wireframe", KIND_BOOL, 0, 1, "", 0},
    {"Particles", "Render", "Stats", KIND_BOOL, 0, 1, "", 0},
    {"FOV preview", "Render", "Friendly color", KIND_VECTOR, 0, 1, "", 0.3},
    {"FOV preview", "Render", "Enemy color", KIND_VECTOR, 0, 1, "", 0.7},
    {"FOV preview", "Render", "Sniper color", KIND_VECTOR, 0, 1, "", 0.3},
    {"FOV preview", "Render", "Friendly transparency", KIND_FLOAT, 0, 1, "", 0.4},
    {"FOV preview", "Render", "Enemy transparency", KIND_FLOAT, 0, 1, "", 0.4},
    {"FOV preview", "Render", "Sniper transparency", KIND_FLOAT, 0, 1, "", 0.4},
    {"FOV preview", "Render", "Circular radius", KIND_FLOAT, 5, 50, "Radius for the circular FOV preview", 10.0},
    {"FOV preview", "Render", "Directional radius", KIND_FLOAT, 10, 80,
     "Radius for the directional (rclick) FOV preview", 40.0},
};

// Walks the panel the way a row describes it: first the parent, if there is one, then the branch
// under it, then the variable by name. A null parent asks for a top-level branch. The result may
// be null, and the end of the settings test relies on that to see that a variable has gone.
CTuningTool::sVariable* Find(const sTuningRow& row) {
  CTuningTool* tool = CTuningTool::GetInstance();
  TTBranch* parent = row.parent ? tool->FindBranch(row.parent) : nullptr;
  return tool->FindVariable(tool->FindBranch(row.branch, parent), row.name);
}

TEST_F(SceneTest, SettingsSitOnThePanelAsTabledWithTheirDefaults) {
  // Catches a row added or dropped without a look at the indices used below.
  ASSERT_EQ(sizeof(kTuning) / sizeof(kTuning[0]), 64u);
  CTuningTool* tool = CTuningTool::GetInstance();
  for (const sTuningRow& row : kTuning) {
    SCOPED_TRACE(std::string(row.branch) + " / " + row.name);
    CTuningTool::sVariable* var = Find(row);
    ASSERT_NE(var, nullptr);
    EXPECT_EQ(var->type, row.kind);
    EXPECT_STREQ(var->tooltip, row.tooltip);
    if (row.kind == KIND_INT || row.kind == KIND_BOOL) {
      // Bounds are kept encoded on the panel, so they are decoded by kind before comparing. Bools
      // share the integer encoding with the range 0 to 1; floats and vectors use the float one.
      EXPECT_EQ(TT_RangeToInt(var->minimum), int(row.minimum));
      EXPECT_EQ(TT_RangeToInt(var->maximum), int(row.maximum));
    } else {
      EXPECT_FLOAT_EQ(TT_RangeToFloat(var->minimum), float(row.minimum));
      EXPECT_FLOAT_EQ(TT_RangeToFloat(var->maximum), float(row.maximum));
    }
    // The -1 in this row is a marker, not a default: the value belongs to the options, so the
    // address is compared instead. The test for KIND_BOOL and the name keeps the marker apart from
    // "Stencil debug", an int row whose default really is -1.
    if (row.value < 0 && row.kind == KIND_BOOL && strcmp(row.name, "Damage numbers") == 0) {
      EXPECT_EQ(var->address, &g_DamageNumbers);
    } else if (row.kind == KIND_BOOL) {
      EXPECT_EQ(*static_cast<bool*>(var->address), row.value != 0);
    } else if (row.kind == KIND_INT) {
      EXPECT_EQ(*static_cast<int32_t*>(var->address), int32_t(row.value));
    } else {
      // A vector's address points at its first float, so this same read serves KIND_VECTOR rows
      // and compares one component.
      EXPECT_FLOAT_EQ(*static_cast<float*>(var->address), float(row.value));  // never clamped to the range
    }
  }
  // Parentage, and the globals and option values registered in place.
  EXPECT_EQ(tool->FindBranch("Lighting"), nullptr);
  // Row 11 is "Blind everyone", 12 "Debug Activities", 20 "Fog" and 35 the SSAO "Quality".
  // Comparing addresses shows that the panel edits the global itself and not a copy held by the
  // renderer.
  EXPECT_EQ(Find(kTuning[11])->address, &g_BlindEveryone);
  EXPECT_EQ(Find(kTuning[12])->address, &debugActivities);
  EXPECT_EQ(Find(kTuning[20])->address, &g_Options.volumetricFog);
  EXPECT_EQ(Find(kTuning[35])->address, &g_Options.ssao);
  // Colours are three floats; the transparency is the fourth, on alpha.
  EXPECT_EQ(Find(kTuning[56])->address, &R().fovFriendlyColor.r);
  // Row 59 is "Friendly transparency". It shares one Color with row 56, whose vector must
  // therefore stop after r, g and b, or the two controls would overlap.
  EXPECT_EQ(Find(kTuning[59])->address, &R().fovFriendlyColor.a);
  // The loop above saw just the red component, 0.7, so green and blue are checked here.
  const Color enemy = R().fovEnemyColor;
  EXPECT_FLOAT_EQ(enemy.g, 0.1f);
  EXPECT_FLOAT_EQ(enemy.b, 0.1f);
  EXPECT_FLOAT_EQ(g_CameraPanSpeed, 320.0f);

  // "Debug stats" follows developer mode.
  g_DevMode = true;
  // The flag is set before construction because the new renderer is expected to come up with its
  // debug stats on already. It is a second renderer, made beside the fixture's and deleted at
  // once.
  GameRenderer* developer = new SceneRenderer;
  EXPECT_TRUE(developer->showDebugStats);
  delete developer;
  // The flag is global, so it is put back before the rest of the test runs.
  g_DevMode = false;

  // A deleted renderer leaves no pointer into itself on the panel; the
  // globals stay.
  delete g_GameRenderer;
  // The delete leaves this global dangling. Clearing it turns a later delete of the same pointer
  // into a no-op.
  g_GameRenderer = nullptr;
  // Rows 0 and 63 are registered with addresses inside the renderer and have to go with it. Rows 4
  // and 20, the panning speed and the fog, are backed by globals that still exist, so they stay
  // and remain editable.
  EXPECT_EQ(Find(kTuning[0]), nullptr);
  EXPECT_EQ(Find(kTuning[63]), nullptr);
  EXPECT_NE(Find(kTuning[4]), nullptr);
  EXPECT_NE(Find(kTuning[20]), nullptr);
}

// ---------------------------------------------------------------------------
// Life cycle

TEST_F(SceneTest, SetUpRunsInOrderAndASecondInitKeepsTheMeshSlots) {
  // Taken before Init() is called here, so the line found in it shows that the 2D renderer's
  // resources were set up ahead of the scene renderer's.
  const std::string before = log.Text();
  EXPECT_NE(before.find("Render2D::InitPersistantResources() end"), std::string::npos);
  R().Init();
  const std::string text = log.Text();
  // Each find() gives the first place where a step wrote its line, and comparing the positions
  // gives the order of the steps. A line that is not found yields npos, the largest size_t, so an
  // absent texture or effect line fails the comparison in which it stands on the left.
  const size_t targets = text.find("Game::LoadFramebuffers() end");
  const size_t textures = text.find("Loading data/textures/gui_ingame/selection_normal_ghosted.dds");
  const size_t effects = text.find("Loading data/textures/fx/clouds.dds");
  const size_t programs = text.find("Game::LoadShaders() ...");
  ASSERT_NE(targets, std::string::npos);
  EXPECT_LT(targets, textures);
  EXPECT_LT(textures, effects);
  EXPECT_LT(effects, programs);
  EXPECT_NE(text.find("Game::LoadShaders() end"), std::string::npos);
  EXPECT_EQ(R().effects.renderFXPool.Count(), 300);
  EXPECT_EQ(R().effects.particlePool.Count(), 1200);

  // The count equals the capacity: the slots are all handed out at once, to be addressed by index,
  // and are not appended one by one.
  EXPECT_EQ(R().meshes.count, SceneRenderer::kMeshSlots);
  EXPECT_EQ(R().meshes.capacity, SceneRenderer::kMeshSlots);
  EXPECT_EQ(R().renderInstances.Count(), 8192);
  EXPECT_GE(R().state->fogOccluderIds.Capacity(), 300);

  // The scene block: 288 bytes, dynamic, at binding point 0.
  GLint bound = 0, size = 0, usage = 0;
  // The indexed query is looked up by name here. It reads binding point 0 itself, which is
  // separate from the general GL_UNIFORM_BUFFER binding used for the size and usage below.
  auto getIndexed = rendertest::GLProc<void (*)(GLenum, GLuint, GLint*)>("glGetIntegeri_v");
  getIndexed(GL_UNIFORM_BUFFER_BINDING, 0, &bound);
  EXPECT_EQ(GLuint(bound), R().state->sceneUniformBuffer);
  // glGetBufferParameteriv reports on the buffer bound to the general target, so the scene buffer
  // has to be bound there first.
  Render::BindUniformBuffer(R().state->sceneUniformBuffer);
  g_GL.glGetBufferParameteriv(GL_UNIFORM_BUFFER, GL_BUFFER_SIZE, &size);
  g_GL.glGetBufferParameteriv(GL_UNIFORM_BUFFER, GL_BUFFER_USAGE, &usage);
  EXPECT_EQ(size, 288);
  EXPECT_EQ(usage, GL_DYNAMIC_DRAW);

  // Pointers are kept from the first Init() because equal counts alone would not show that the
  // slots and pooled effects are the same objects. A reallocation would leave pointers into the
  // old array dangling.
  VertexBuffer* slots = R().meshes.items;
  RenderFX* effect = R().effects.renderFXPool[0];
  R().Init();
  EXPECT_EQ(R().meshes.items, slots);
  EXPECT_EQ(R().effects.renderFXPool[0], effect);
  EXPECT_EQ(R().effects.renderFXPool.Count(), 300);
  EXPECT_EQ(R().meshes.count, SceneRenderer::kMeshSlots);
  EXPECT_FALSE(log.Has("[Error")) << log.Text();

  // Targets and programs outlive the renderer; its own GL buffers do not.
  const uint32_t color = R().state->screenColorTexture, buffer = R().state->sceneUniformBuffer;
  // The names and the count are read before the delete, since R() and its state go away with the
  // renderer.
  const int32_t programs0 = g_ShaderManager->Count();
  delete g_GameRenderer;
  g_GameRenderer = nullptr;
  EXPECT_NE(g_TextureManager.GetTexture(color).glName, 0u);
  EXPECT_EQ(g_ShaderManager->Count(), programs0);
  // glIsBuffer answers false for a name that has been deleted, so this shows the renderer released
  // its uniform buffer. The texture and program checks above show the opposite for what the
  // managers own.
  EXPECT_FALSE(g_GL.glIsBuffer(buffer));
  EXPECT_EQ(Render2D::GetTextCacheSize(), 0);
}

// Runs without the scene fixture, on plain tables. The first half grows a heap table from 4 to
// 8192 records; the second asks the same of a table over a stack array, which has to refuse both
// growing and freeing.
TEST(SceneMeshTable, GrowsOnceKeepingItsRecordsAndRespectsFixedStorage) {
  sMeshTable table;
  table.items = new VertexBuffer[4];
  table.capacity = 4;
  table.count = 2;
  // Record 1 is marked in two ways, so that after the move both a plain value and a GL name can be
  // recognised in the new array.
  table.items[1].ownerValue = 77;
  table.items[1].vbo = 5;  // a name the move must carry, not delete
  table.Reserve(8192);
  EXPECT_EQ(table.capacity, 8192);
  // Reserve() raises the count along with the capacity, from 2 to 8192, so all the new slots can
  // be indexed straight away.
  EXPECT_EQ(table.count, 8192);
  EXPECT_EQ(table.items[1].ownerValue, 77u);
  EXPECT_EQ(table.items[1].vbo, 5u);
  // The name 5 is invented and belongs to no buffer made here. It is cleared so that freeing the
  // table has no name to release.
  table.items[1].vbo = 0;
  table.Free();
  EXPECT_EQ(table.items, nullptr);

  VertexBuffer storage[16];
  sMeshTable fixed;
  fixed.items = storage;
  fixed.capacity = 16;
  // With this flag the table borrows its storage. Reserve(8192) then leaves the array where it is
  // and sets the count to the capacity, 16. Free() must keep its hands off too, because the array
  // lives on the stack and was not made with new.
  fixed.fixed = true;
  fixed.Reserve(8192);
  EXPECT_EQ(fixed.items, storage);
  EXPECT_EQ(fixed.count, 16);
  fixed.Free();
  EXPECT_EQ(fixed.items, storage);
}

// ---------------------------------------------------------------------------
// Screen targets

struct sTargetRow {
  // Pointers to members let one table name fields of the state without an object at hand. They are
  // null for targets kept in arrays, whose elements a pointer to member cannot name; RowMembers()
  // finds those by the row's name.
  uint32_t sGameRendererState::*texture;
  uint32_t sGameRendererState::*framebuffer;
  const char* name;
  int32_t format;  // eTextureFormat
  GLint filter;
  // Sizes for the default framebuffer of 97 x 61. Odd numbers make the rounding visible: half is
  // 48 x 30 and a quarter is 24 x 15, both rounded down. The 512 x 512 target does not follow the
  // window.
  int width, height;  // at 97 x 61
  // True where the shared depth-stencil texture is attached. Those rows all have the full window
  // size, the same as that texture.
  bool depth;
};

// The name does three jobs: it is compared with the name the texture manager holds, labels
// failures, and for rows with null members picks the array and, by its last digit, the element.
sTargetRow kTargets[] = {
    {&sGameRendererState::screenColorTexture, &sGameRendererState::screenColorFB, "screenColorTexture", TEXFMT_SRGB8, GL_NEAREST, 97,
     61, true},
    {&sGameRendererState::screenColorLumaTexture, &sGameRendererState::screenColorLumaFB, "screenColorLumaTexture",
     TEXFMT_SRGB8_ALPHA8, GL_LINEAR, 97, 61, true},
    {nullptr, nullptr, "screenLinearTexture0", TEXFMT_R8, GL_NEAREST, 97, 61, true},
    {nullptr, nullptr, "screenLinearTexture1", TEXFMT_R8, GL_NEAREST, 97, 61, true},
    {&sGameRendererState::screenLinearDepthTex, &sGameRendererState::screenLinearDepthFB, "screenLinearDepthTex", TEXFMT_R16,
     GL_NEAREST, 97, 61, false},
    {nullptr, nullptr, "screenColorTexture2x_0", TEXFMT_SRGB8, GL_LINEAR, 48, 30, false},
    {nullptr, nullptr, "screenColorTexture2x_1", TEXFMT_SRGB8, GL_LINEAR, 48, 30, false},
    {nullptr, nullptr, "screenColorTexture4x_0", TEXFMT_SRGB8, GL_LINEAR, 24, 15, false},
    {nullptr, nullptr, "screenColorTexture4x_1", TEXFMT_SRGB8, GL_LINEAR, 24, 15, false},
    {&sGameRendererState::outlineTexture, &sGameRendererState::outlineFB, "outline", TEXFMT_R8, GL_LINEAR, 97, 61, true},
    {&sGameRendererState::outlineBlurredTexture, &sGameRendererState::outlineBlurredFB, "outlineBlurred", TEXFMT_R8, GL_LINEAR, 97,
     61, false},
    {&sGameRendererState::snapshotWriteTexture, &sGameRendererState::snapshotWriteFB, "snapshotWrite", TEXFMT_RGBA8, GL_LINEAR, 512,
     512, false},
    {&sGameRendererState::pauseScreenCopyTexture, &sGameRendererState::pauseScreenCopyFB, "pauseScreenCopy", TEXFMT_RGBA8,
     GL_LINEAR, 97, 61, false},
};

// The texture id and framebuffer of a row (array members by name).
void RowMembers(const SceneRenderer& r, const sTargetRow& row, uint32_t* texture, uint32_t* framebuffer) {
  // The two member pointers of a row are either both set or both null, so looking at one is
  // enough.
  if (row.texture) {
    *texture = r.state->*row.texture;
    *framebuffer = r.state->*row.framebuffer;
    return;
  }
  const std::string name = row.name;
  // The last character is the array index: "screenColorTexture2x_1" gives '1' - '0' = 1. A new
  // array row must therefore end in a single digit.
  const int i = name.back() - '0';
  // rfind with position 0 can match at the start alone, which makes it a prefix test. The last
  // branch takes what is left over, the 4x pair.
  if (name.rfind("screenLinearTexture", 0) == 0) {
    *texture = r.state->screenLinearTexture[i], *framebuffer = r.state->screenLinearFB[i];
  } else if (name.rfind("screenColorTexture2x", 0) == 0) {
    *texture = r.state->screenColorTexture2x[i], *framebuffer = r.state->screenColor2xFB[i];
  } else {
    *texture = r.state->screenColorTexture4x[i], *framebuffer = r.state->screenColor4xFB[i];
  }
}

// Takes a GL name, not a texture manager id. The texture is bound to unit 0 and left there, so
// callers that need another binding have to set it again. The value starts at 0, which is what
// comes back if GL rejects the query.
GLint TexLevel(uint32_t glName, GLenum what, int level = 0) {
  Render::BindTexture(0, TEXKIND_2D, glName);
  GLint value = 0;
  g_GL.glGetTexLevelParameteriv(GL_TEXTURE_2D, level, what, &value);
  return value;
}

// Like TexLevel(), but for settings of the whole texture such as filters and wrapping. It also
// leaves the texture bound to unit 0.
GLint TexParameter(uint32_t glName, GLenum what) {
  Render::BindTexture(0, TEXKIND_2D, glName);
  GLint value = 0;
  rendertest::GLProc<void (*)(GLenum, GLenum, GLint*)>("glGetTexParameteriv")(GL_TEXTURE_2D, what, &value);
  return value;
}

// Folds two checks into one number: the GL name attached at that point, 0 if there is none, or -1
// if the framebuffer is incomplete. Comparing with an expected name thus proves completeness as
// well. The push and pop keep the caller's framebuffer bound afterwards.
GLint Attached(uint32_t framebuffer, GLenum attachment) {
  Render::PushFrameBuffer(framebuffer);
  GLint name = 0;
  g_GL.glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                              &name);
  const GLenum status = g_GL.glCheckFramebufferStatus(GL_FRAMEBUFFER);
  Render::PopFrameBuffer();
  return status == GL_FRAMEBUFFER_COMPLETE ? name : -1;
}

TEST_F(SceneTest, ScreenTargetsMatchTheTableAndSurviveResizes) {
  Game::LoadFramebuffers();
  EXPECT_TRUE(log.Has("Game::LoadFramebuffers() ...\n"));
  EXPECT_TRUE(log.Has("Game::LoadFramebuffers() end\n"));
  // The state holds texture manager ids, while GL queries and attachments speak in GL names. The
  // depth texture's name is fetched once here, to be compared with the attachments of the rows
  // below.
  const uint32_t depth = g_TextureManager.GetTexture(R().state->screenDepthTexture).glName;
  EXPECT_EQ(g_TextureManager.GetTexture(R().state->screenDepthTexture).format, TEXFMT_DEPTH24_STENCIL8);
  EXPECT_EQ(GLenum(TexLevel(depth, GL_TEXTURE_INTERNAL_FORMAT)),
            TextureManager::GetFormatInfo(TEXFMT_DEPTH24_STENCIL8).internalFormat);
  // The internal format is what was asked for; the bit sizes tell what GL really allocated.
  EXPECT_EQ(TexLevel(depth, GL_TEXTURE_DEPTH_SIZE), 24);
  EXPECT_EQ(TexLevel(depth, GL_TEXTURE_STENCIL_SIZE), 8);
  EXPECT_EQ(TexLevel(depth, GL_TEXTURE_WIDTH), 97);
  EXPECT_EQ(TexParameter(depth, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
  EXPECT_EQ(TexParameter(depth, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);

  std::vector<uint32_t> ids;
  for (const sTargetRow& row : kTargets) {
    SCOPED_TRACE(row.name);
    uint32_t id = 0, framebuffer = 0;
    RowMembers(R(), row, &id, &framebuffer);
    // Collected in table order, so that after the resize ids[i] can be matched with kTargets[i].
    ids.push_back(id);
    ASSERT_NE(id, 0u);
    EXPECT_STREQ(g_TextureManager.GetTexture(id).name, row.name);
    const uint32_t glName = g_TextureManager.GetTexture(id).glName;
    EXPECT_EQ(TexLevel(glName, GL_TEXTURE_WIDTH), row.width);
    EXPECT_EQ(TexLevel(glName, GL_TEXTURE_HEIGHT), row.height);
    EXPECT_EQ(g_TextureManager.GetTexture(id).format, row.format);
    EXPECT_EQ(GLenum(TexLevel(glName, GL_TEXTURE_INTERNAL_FORMAT)),
              TextureManager::GetFormatInfo(row.format).internalFormat);
    EXPECT_EQ(TexParameter(glName, GL_TEXTURE_MIN_FILTER), row.filter);
    EXPECT_EQ(TexParameter(glName, GL_TEXTURE_MAG_FILTER), row.filter);
    EXPECT_EQ(TexParameter(glName, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
    EXPECT_EQ(TexParameter(glName, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);
    EXPECT_EQ(Attached(framebuffer, GL_COLOR_ATTACHMENT0), GLint(glName));
    // A combined depth-stencil texture shows up at both attachment points under the same name.
    // Rows without depth must give exactly 0, which also rules out the -1 of an incomplete
    // framebuffer.
    EXPECT_EQ(Attached(framebuffer, GL_DEPTH_ATTACHMENT), row.depth ? GLint(depth) : 0);
    EXPECT_EQ(Attached(framebuffer, GL_STENCIL_ATTACHMENT), row.depth ? GLint(depth) : 0);
  }
  EXPECT_NE(R().state->snapshotReadFB, 0u);
  EXPECT_NE(R().state->snapshotReadFB, R().state->snapshotWriteFB);

  // A resize keeps every texture id; the framebuffer table holds as many as before.
  const int32_t framebuffers = g_FrameBuffers.count;
  Render::SetDefaultFramebufferSize(200, 100);
  Game::LoadFramebuffers();
  for (size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(kTargets[i].name);
    uint32_t id = 0, framebuffer = 0;
    RowMembers(R(), kTargets[i], &id, &framebuffer);
    EXPECT_EQ(id, ids[i]);
    const uint32_t glName = g_TextureManager.GetTexture(id).glName;
    // Translates the first size to the new one by its width: at 200 x 100 the full targets (97)
    // become 200, the halves (48) 100 and the quarters (24) 50, while 512 stays as it is.
    const int expected = kTargets[i].width == 512 ? 512 : kTargets[i].width == 97 ? 200 : kTargets[i].width == 48 ? 100 : 50;
    EXPECT_EQ(TexLevel(glName, GL_TEXTURE_WIDTH), expected);
    EXPECT_EQ(Attached(framebuffer, GL_COLOR_ATTACHMENT0), GLint(glName));
  }
  EXPECT_EQ(g_FrameBuffers.count, framebuffers);

  // A one-pixel window: every side stays at least 1, every framebuffer complete.
  Render::SetDefaultFramebufferSize(1, 1);
  Game::LoadFramebuffers();
  for (const sTargetRow& row : kTargets) {
    SCOPED_TRACE(row.name);
    uint32_t id = 0, framebuffer = 0;
    RowMembers(R(), row, &id, &framebuffer);
    // Halving or quartering 1 in integers gives 0, so the smaller targets need a lower bound of
    // their own.
    EXPECT_GE(g_TextureManager.GetTexture(id).width, 1);
    // At least 1 excludes both 0, nothing attached, and -1, incomplete. Since GL calls a
    // framebuffer incomplete when an attached image has a zero side, this covers the height too.
    EXPECT_GE(Attached(framebuffer, GL_COLOR_ATTACHMENT0), 1);
  }

  // Many resizes never fill the framebuffer table.
  for (int i = 0; i < 1000; ++i) {
    // Widths cycle through 3 to 9 and heights through 2 to 6, so the size differs from one step to
    // the next: 3 x 2, 4 x 3, 5 x 4 and so on.
    Render::SetDefaultFramebufferSize(3 + i % 7, 2 + i % 5);
    Game::LoadFramebuffers();
  }
  EXPECT_EQ(g_FrameBuffers.count, framebuffers);
  EXPECT_FALSE(log.Has("[Error")) << log.Text();
  EXPECT_FALSE(Render::CheckGLError(__FILE__, __LINE__));
}

// ---------------------------------------------------------------------------
// Pixels

// A quad over the whole target with the program's own layout: positions,
// texture coordinates 0 to 1, white vertex colour.
void DrawQuadWith(int32_t programIndex, const float color[4]) {
  // The argument is an index into the shader manager, as kept in the state. The GL name used for
  // drawing comes out of the record found there.
  const sShaderProgram* program = g_ShaderManager->GetProgramByIndex(programIndex);
  // A failed ASSERT leaves this helper alone, not the test that called it; the caller goes on to
  // read back whatever the target held.
  ASSERT_NE(program, nullptr);
  Render::UseProgram(program->glName);
  // With identity matrices the corners at -1 and 1 are already clip coordinates and the quad fills
  // the target. This follows UseProgram() because glUniform calls act on the program in use.
  rendertest::SetIdentityMatrices(*program);
  // A negative location means the program has no such uniform, and the colour is then ignored.
  if (program->multiplyColor >= 0) g_GL.glUniform4fv(program->multiplyColor, 1, color);
  if (program->options.layout.count == 0) {  // the attribute-less full-screen triangle
    g_GL.glDrawArrays(GL_TRIANGLES, 0, 3);
    return;
  }
  // Carries a field for the attributes a layout may ask for, so one quad feeds programs with
  // different layouts. Position has four floats: layouts reading three of them skip w, and the
  // path layout reads it as 1.
  struct sVertex {
    float x, y, z, w;
    float u, v;
    uint8_t rgba[4];
    uint8_t blend[4];
    float weights[4];
  };
  // The corners run around the edge, as the triangle fan needs. Texture v is 0 at y = -1, so the
  // first texel row lands at the bottom. A weight of 1 on bone 0 lets a skinned program move the
  // corners by a single matrix.
  static sVertex quad[4] = {
      {-1, -1, 0, 1, 0, 0, {255, 255, 255, 255}, {0, 0, 0, 0}, {1, 0, 0, 0}},
      {1, -1, 0, 1, 1, 0, {255, 255, 255, 255}, {0, 0, 0, 0}, {1, 0, 0, 0}},
      {1, 1, 0, 1, 1, 1, {255, 255, 255, 255}, {0, 0, 0, 0}, {1, 0, 0, 0}},
      {-1, 1, 0, 1, 0, 1, {255, 255, 255, 255}, {0, 0, 0, 0}, {1, 0, 0, 0}},
  };
  // A copy, because the strides and offsets written below are for this quad and must not reach the
  // program's stored layout.
  sVertexLayout layout = program->options.layout;
  for (int32_t i = 0; i < layout.count; ++i) {
    sVertexAttribute& a = layout.attributes[i];
    // The layout's own stride, 24 for instance, describes the real meshes. Here the attributes are
    // spaced by the size of sVertex.
    a.stride = sizeof(sVertex);
    const uint8_t* base = reinterpret_cast<const uint8_t*>(&quad[0]);
    // The offsets are filled with full addresses in client memory, which goes with the null base
    // passed to DrawClientArrays(). Position sits at the start of sVertex and is handled by the
    // default case.
    switch (a.location) {
      case VATTR_TEXCOORD1: a.offset = reinterpret_cast<uintptr_t>(base + offsetof(sVertex, u)); break;
      case VATTR_COLOR: a.offset = reinterpret_cast<uintptr_t>(base + offsetof(sVertex, rgba)); break;
      case VATTR_BLEND_INDEX: a.offset = reinterpret_cast<uintptr_t>(base + offsetof(sVertex, blend)); break;
      case VATTR_BLEND_WEIGHT: a.offset = reinterpret_cast<uintptr_t>(base + offsetof(sVertex, weights)); break;
      default: a.offset = reinterpret_cast<uintptr_t>(base); break;
    }
  }
  Render::DrawClientArrays(layout, nullptr, 4, PRIM_TRIANGLE_FAN);
}

// Channel 0 is red in the top byte and 3 is alpha in the lowest: from 0x00FF00FF, channel 1 is
// shifted right by 16 and gives 255.
int Channel(uint32_t rgba, int channel) { return int((rgba >> (24 - 8 * channel)) & 0xFF); }

// Draws the same linear 0.5 into an sRGB target and into a plain one-channel target, then compares
// the stored bytes. Both have the depth-stencil texture attached.
TEST_F(SceneTest, LinearColourIsEncodedOnlyInSRGBTargets) {
  R().Init();
  // Depth and stencil tests are off because nothing here clears the attached texture, and its
  // contents could reject the quad. Blending is off so that the stored value comes from the draw
  // alone.
  Render::SetDepthTest(false);
  Render::SetStencilTest(false);
  Render::SetBlend(false, BLEND_ONE, BLEND_ZERO);
  const float half[4] = {0.5f, 0.5f, 0.5f, 1.0f};
  Render::PushFrameBuffer(R().state->screenColorFB);
  DrawQuadWith(R().state->flatColorProgram, half);
  // Read before the pop, while the target is still bound.
  const std::vector<uint8_t> srgb = rendertest::ReadRGBA(97, 61);
  Render::PopFrameBuffer();
  Render::PushFrameBuffer(R().state->screenLinearFB[0]);
  DrawQuadWith(R().state->flatColorProgram, half);
  uint8_t* red = Render::ReadPixels(READ_RED, 48, 30, 1, 1);
  Render::PopFrameBuffer();
  ASSERT_FALSE(srgb.empty());
  ASSERT_NE(red, nullptr);
  // The sRGB curve turns 0.5 into 1.055 * 0.5^(1/2.4) - 0.055 = 0.735, and 0.735 * 255 is about
  // 188. The plain target stores 0.5 * 255, about 128.
  EXPECT_NEAR(Channel(rendertest::PixelAt(srgb, 97, 48, 30), 0), 188, 2);
  EXPECT_NEAR(int(red[0]), 128, 1);
  // ReadPixels() hands over an array that the caller has to delete.
  delete[] red;
}

TEST_F(SceneTest, TexturedProgramsKeepEveryQuadrantInPlace) {
  R().Init();
  Render::SetDepthTest(false);
  Render::SetStencilTest(false);
  Render::SetBlend(false, BLEND_ONE, BLEND_ZERO);
  // Rows bottom first: red, green along the bottom; blue, white on top.
  const uint8_t texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  const uint32_t id = g_TextureManager.CreateTexture("quadrants", 2, 2, 1, TEXFMT_RGBA8, 0, false, texels, 16);
  // Nearest filtering keeps each quarter one solid colour; linear filtering would blend the four
  // texels across the target.
  g_TextureManager.SetFiltering(id, TEXFILTER_NEAREST, TEXFILTER_NEAREST);
  // Same order as the texels: bottom left, bottom right, top left, top right, as 0xRRGGBBAA. The
  // components are all 0 or 255, which sRGB encoding leaves unchanged, so one list serves the sRGB
  // and the plain target.
  const uint32_t expected[4] = {0xFF0000FFu, 0x00FF00FFu, 0x0000FFFFu, 0xFFFFFFFFu};
  const float white[4] = {1, 1, 1, 1};
  // One program per way of drawing: the first takes the quad's vertices, the second has an empty
  // layout and draws the attribute-less triangle. Both must put the picture the same way up.
  struct sCase {
    int32_t program;
    uint32_t framebuffer;
    int width, height;
  } cases[] = {{R().state->texturedProgram, R().state->screenColor2xFB[0], 48, 30},
               {R().state->fullscreenTexturedProgram, R().state->pauseScreenCopyFB, 97, 61}};
  for (const sCase& c : cases) {
    Render::PushFrameBuffer(c.framebuffer);
    g_TextureManager.Bind(id, 0);
    DrawQuadWith(c.program, white);
    const std::vector<uint8_t> pixels = rendertest::ReadRGBA(c.width, c.height);
    Render::PopFrameBuffer();
    ASSERT_FALSE(pixels.empty());
    for (int q = 0; q < 4; ++q) {
      // The middle of a quadrant, away from the seams. Bit 0 of q chooses the column and bit 1 the
      // row: at 48 x 30, q = 3 samples (36, 22) and q = 0 samples (12, 7).
      const int x = (q % 2) ? c.width * 3 / 4 : c.width / 4, y = (q / 2) ? c.height * 3 / 4 : c.height / 4;
      const uint32_t got = rendertest::PixelAt(pixels, c.width, x, y);
      // Alpha is left out, since the SRGB8 target does not store it.
      for (int ch = 0; ch < 3; ++ch)
        EXPECT_NEAR(Channel(got, ch), Channel(expected[q], ch), 2) << "program " << c.program << " quadrant " << q;
    }
  }
}

TEST_F(SceneTest, GeneratedTexturesHoldTheirContents) {
  R().Init();
  // One flat RGBA colour per mip level, from the 32 x 32 level down to 1 x 1.
  const uint8_t colors[6][4] = {{0, 76, 255, 153},  {255, 255, 255, 0}, {255, 178, 0, 51},
                                {255, 102, 0, 127}, {255, 51, 0, 178},  {255, 0, 0, 216}};
  const uint32_t mips = g_TextureManager.GetTexture(R().state->visualizeMipsTexture).glName;
  // Nearest within a level and linear between levels, so that the colour shown on screen tells
  // which levels are sampled.
  EXPECT_EQ(TexParameter(mips, GL_TEXTURE_MIN_FILTER), GL_NEAREST_MIPMAP_LINEAR);
  for (int level = 0; level < 6; ++level) {
    // 32 >> level gives 32, 16, 8, 4, 2 and 1, the full chain of six levels.
    const int side = 32 >> level;
    EXPECT_EQ(TexLevel(mips, GL_TEXTURE_WIDTH, level), side);
    std::vector<uint8_t> texels(size_t(side) * side * 4);
    Render::BindTexture(0, TEXKIND_2D, mips);
    g_GL.glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    for (size_t i = 0; i < texels.size(); i += 4)
      ASSERT_EQ(memcmp(&texels[i], colors[level], 4), 0) << "level " << level << " texel " << i / 4;
  }
  const uint32_t shadows = g_TextureManager.GetTexture(R().state->pointLightShadowsTexture).glName;
  EXPECT_EQ(TexLevel(shadows, GL_TEXTURE_WIDTH), 64);
  EXPECT_EQ(TexLevel(shadows, GL_TEXTURE_HEIGHT), 128);
  EXPECT_EQ(g_TextureManager.GetTexture(R().state->pointLightShadowsTexture).format, TEXFMT_R8);
  EXPECT_EQ(TexParameter(shadows, GL_TEXTURE_WRAP_S), GL_REPEAT);
  EXPECT_EQ(TexParameter(shadows, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);

  // Reads the texture back as 16 texels of two floats, 32 in all. The id is looked up on each
  // call, so the same lambda works after a reload.
  auto noise = [&] {
    std::vector<float> v(32);
    Render::BindTexture(0, TEXKIND_2D, g_TextureManager.GetTexture(R().state->ssaoNoiseTexture).glName);
    g_GL.glGetTexImage(GL_TEXTURE_2D, 0, GL_RG, GL_FLOAT, v.data());
    return v;
  };
  // Without a file: 16 unit vectors (or zero ones).
  const std::vector<float> generated = noise();
  // The pair i sits at 2i and 2i + 1. Length 0 is let through beside length 1, with a small
  // tolerance for the stored precision.
  for (int i = 0; i < 16; ++i) {
    const float length = std::hypot(generated[2 * i], generated[2 * i + 1]);
    EXPECT_TRUE(std::fabs(length - 1.0f) < 2e-3f || length == 0.0f) << i << ": " << length;
  }
  // A short file with a value that is not a number: the rest stays 0, the NaN becomes 0.
  const float head[3] = {0.5f, NAN, -0.25f};
  const std::string folder = std::string(g_UserFolder) + "/data/textures/misc";
  std::filesystem::create_directories(folder);
  // Written as the raw bytes of three floats, 12 bytes in place of the full 128, with the NaN in
  // the middle to show that the value after it is still read.
  bm2test::WriteFile(folder + "/ssao.noise", std::string(reinterpret_cast<const char*>(head), sizeof(head)));
  // The file manager is initialised again so that it takes in the new file before the textures are
  // loaded a second time.
  g_FileManager->Init();
  R().LoadRendererTextures();
  const std::vector<float> loaded = noise();
  EXPECT_FLOAT_EQ(loaded[0], 0.5f);
  EXPECT_FLOAT_EQ(loaded[1], 0.0f);
  EXPECT_FLOAT_EQ(loaded[2], -0.25f);
  for (size_t i = 3; i < loaded.size(); ++i) EXPECT_EQ(loaded[i], 0.0f) << i;
  EXPECT_FALSE(log.Has("[Error")) << log.Text();
}

// A mod's noise that is not 16 pairs within -1 to 1 gives way to the game's
// for the rest of the run: one line, no box, and the game's vectors.
TEST_F(SceneTest, AModsRefusedSsaoNoiseGivesWayToTheGamesForTheRun) {
  nettest::ErrorBoxRecorder boxes;
  const std::string own = bm2test::ReadFile(bm2test::SourceDir() + "/data/textures/misc/ssao.noise");
  // 16 pairs of two 4-byte floats make 128 bytes. The copy into expected[] below relies on this
  // size.
  ASSERT_EQ(own.size(), 128u);
  float expected[32];
  memcpy(expected, own.data(), sizeof(expected));
  std::filesystem::remove(std::string(g_UserFolder) + "/data/textures/misc/ssao.noise");  // another test's
  std::string outside = own;
  const float tooLong = 1.5f;
  // Byte 8 is the start of the third float, the x of the second pair. The size stays right, so
  // this case can be refused for its value alone.
  memcpy(&outside[8], &tooLong, sizeof(tooLong));
  struct Case {
    const char* name;
    std::string bytes;
  } const cases[] = {{"short", own.substr(0, 127)}, {"long", own + '\0'}, {"outside", outside}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so that the counts below belong to one mod.
    log.Clear();
    const std::string mod = std::string(g_UserFolder) + "/mods/noise_" + c.name;
    ASSERT_TRUE(bm2test::WriteFile(mod + "/textures/misc/ssao.noise", c.bytes));
    g_FileManager->Init();
    const char* roots[] = {mod.c_str()};
    g_FileManager->AddSearchPaths(roots, 1);
    // Loaded twice, because the refusal is to hold for the rest of the run: the second load must
    // give the game's vectors again without a second warning, and the count of 1 is taken after
    // both.
    for (int load = 0; load < 2; ++load) {
      SCOPED_TRACE(load);
      R().LoadRendererTextures();
      std::vector<float> got(32);
      Render::BindTexture(0, TEXKIND_2D, g_TextureManager.GetTexture(R().state->ssaoNoiseTexture).glName);
      g_GL.glGetTexImage(GL_TEXTURE_2D, 0, GL_RG, GL_FLOAT, got.data());
      for (int i = 0; i < 32; ++i) EXPECT_NEAR(got[i], expected[i], 1e-3f) << i;
    }
    EXPECT_EQ(log.Count("[Warning] GameRenderer::LoadRendererTextures(): the mod "), 1) << log.Text();
    EXPECT_EQ(log.Count("gives " + mod +
                        "/textures/misc/ssao.noise, which is refused: data/textures/misc/ssao.noise is read in its "
                        "place\n"),
              1)
        << log.Text();
    std::filesystem::remove_all(mod);
  }
  // Checked once for all three cases: a refused mod file is reported in the log and must not raise
  // an error box.
  EXPECT_TRUE(boxes.boxes.empty()) << boxes.Texts();
  g_FileManager->Init();
}

// ---------------------------------------------------------------------------
// Programs

constexpr uint64_t Bit(int32_t option) { return uint64_t(1) << option; }

// Names for the vertex layouts in the program table, spelled out by ExpectedLayout(). L_P3 and
// L_P3_0 differ in stride alone, 24 against 0, which is enough to make them different keys.
enum eLayoutKind { L_NONE, L_P3C, L_P3, L_P3T, L_P3_0, L_SKIN, L_P4 };
struct sProgramRow {
  // The state field that holds the program's index, so that the same row can be looked up before
  // and after a reload.
  int32_t sGameRendererState::*member;
  const char* vertex;    // null: fullscreen
  const char* fragment;  // null: particles
  uint64_t mask;
  int layout;
};
const char* const U_V = "data/shaders/unified.vert";
const char* const U_F = "data/shaders/unified.frag";
const char* const FS_V = "data/shaders/fullscreen_triangle.vert";
const char* const FOV_V = "data/shaders/fov_mask.vert";
// Two kinds of null matter here. A null vertex path with a fragment path marks a full-screen
// program that is built anew on each load; there are four of them. Rows that name FS_V themselves
// use the same vertex shader but are found again. Both paths null marks the particle program.
const sProgramRow kProgramTable[] = {
    {&sGameRendererState::colorProgram, U_V, U_F, 0, L_P3C},
    {&sGameRendererState::flatColorProgram, U_V, U_F, Bit(SHADER_VERTEX_MULTIPLY_COLOR), L_P3},
    {&sGameRendererState::texturedProgram, U_V, U_F, Bit(SHADER_PIXEL_TEXTURE_DIFFUSE), L_P3T},
    {&sGameRendererState::fullscreenTexturedProgram, FS_V, U_F, Bit(SHADER_PIXEL_TEXTURE_DIFFUSE), L_NONE},
    {&sGameRendererState::downscale4xProgram, U_V, "data/shaders/downscale4x.frag", Bit(SHADER_PIXEL_TEXTURE_DIFFUSE), L_P3T},
    {&sGameRendererState::gaussianBlur9Program, U_V, "data/shaders/gaussian_blur9.frag", 0, L_P3T},
    {&sGameRendererState::gossaoBlurProgram, U_V, "data/shaders/gossao_blur.frag", 0, L_P3T},
    {&sGameRendererState::ssaoBlurProgram, U_V, "data/shaders/ssao_blur.frag", 0, L_P3T},
    {&sGameRendererState::fxaaProgram, FS_V, "data/shaders/fxaa.frag", 0, L_P3T},
    {&sGameRendererState::rgblProgram, FS_V, "data/shaders/rgbl.frag", 0, L_P3T},
    {&sGameRendererState::ssaoProgram, nullptr, "data/shaders/ssao.frag", 0, L_NONE},
    {&sGameRendererState::linearizeDepthProgram, FS_V, "data/shaders/linearize_depth.frag", 0, L_NONE},
    {&sGameRendererState::swizzleRedToAlphaProgram, U_V, "data/shaders/swizzle_red_to_alpha.frag",
     Bit(SHADER_PIXEL_TEXTURE_DIFFUSE), L_P3T},
    {&sGameRendererState::fovMaskProgram, FOV_V, U_F, Bit(SHADER_VERTEX_MULTIPLY_COLOR), L_NONE},
    {&sGameRendererState::fovMaskFalloffProgram, FOV_V, "data/shaders/fov_mask_falloff.frag",
     Bit(SHADER_VERTEX_MULTIPLY_COLOR), L_NONE},
    {&sGameRendererState::volumeFromPolyProgram, "data/shaders/volume_from_poly.vert", U_F, 0, L_NONE},
    {&sGameRendererState::soundCircleProgram, U_V, "data/shaders/sound_circle.frag", 0, L_P3},
    {&sGameRendererState::areaHighlightProgram, U_V, "data/shaders/area_highlight.frag",
     Bit(SHADER_VERTEX_OUTPUT_POSITION), L_P3},
    {&sGameRendererState::areaHighlightEllipseProgram, U_V, "data/shaders/area_highlight.frag",
     Bit(SHADER_VERTEX_OUTPUT_POSITION) | Bit(SHADER_HIGHLIGHT_ELLIPSE), L_P3},
    {&sGameRendererState::flatColorPositionProgram, U_V, U_F, Bit(SHADER_VERTEX_MULTIPLY_COLOR), L_P3_0},
    {&sGameRendererState::flatColorSkinnedProgram, U_V, U_F, Bit(SHADER_VERTEX_MULTIPLY_COLOR) | Bit(SHADER_VERTEX_ANIMATED),
     L_SKIN},
    {&sGameRendererState::particleBaseProgram, nullptr, nullptr, 0, L_NONE},
    {&sGameRendererState::pathProgram, "data/shaders/path.vert", U_F,
     Bit(SHADER_PIXEL_TEXTURE_DIFFUSE) | Bit(SHADER_VERTEX_MULTIPLY_COLOR), L_P4},
    {&sGameRendererState::fowHideFovProgram, FOV_V, "data/shaders/fow_hide.frag", 0, L_P3},
    {&sGameRendererState::fowHideProgram, U_V, "data/shaders/fow_hide.frag", 0, L_P3},
    {&sGameRendererState::fullscreenUnifiedProgram, nullptr, U_F, 0, L_NONE},
    {&sGameRendererState::outlineFilterProgram, nullptr, "data/shaders/outline_filter.frag", 0, L_NONE},
    {&sGameRendererState::pauseScreenProgram, nullptr, "data/shaders/pause_screen.frag", 0, L_NONE},
    {&sGameRendererState::fovGrainProgram, U_V, "data/shaders/fov_grain.frag", 0, L_P3T},
    {&sGameRendererState::mapExteriorProgram, U_V, "data/shaders/map_exterior.frag", 0, L_P3T},
};

// {location, type, count, normalized, stride} per attribute.
std::vector<std::vector<int>> ExpectedLayout(int kind) {
  // The attributes are flattened to plain ints so that a whole attribute can be compared as one
  // vector and printed on failure.
  const int F = VCT_FLOAT, UB = VCT_UNSIGNED_BYTE;
  switch (kind) {
    case L_P3C: return {{VATTR_POSITION, F, 3, 0, 24}, {VATTR_COLOR, UB, 4, 1, 24}};
    case L_P3: return {{VATTR_POSITION, F, 3, 0, 24}};
    case L_P3T: return {{VATTR_POSITION, F, 3, 0, 24}, {VATTR_TEXCOORD1, F, 2, 0, 24}};
    case L_P3_0: return {{VATTR_POSITION, F, 3, 0, 0}};
    case L_SKIN: return {{VATTR_POSITION, F, 3, 0, 0}, {VATTR_BLEND_INDEX, UB, 4, 0, 0}, {VATTR_BLEND_WEIGHT, F, 4, 0, 0}};
    case L_P4: return {{VATTR_POSITION, F, 4, 0, 0}};
    // L_NONE gives an empty list. Programs with such a layout take the three-vertex path in
    // DrawQuadWith().
    default: return {};
  }
}

TEST_F(SceneTest, ProgramsAreBuiltFromTheirKeysAndFoundAgain) {
  R().Init();
  for (const sProgramRow& row : kProgramTable) {
    const int32_t index = R().state->*row.member;
    // This row has no paths or layout of its own in the table, so its expectations are written out
    // here and the general checks are skipped.
    if (!row.fragment) {
      // The particle program: no option bits, the fixed particle layout.
      ASSERT_GE(index, 0);
      const sShaderProgram* p = g_ShaderManager->GetProgramByIndex(index);
      EXPECT_EQ(p->vertexPathHash, Utils::HashName("data/shaders/particles.vert"));
      EXPECT_EQ(p->fragmentPathHash, Utils::HashName("data/shaders/particles.frag"));
      EXPECT_EQ(p->options.mask, 0u);
      ASSERT_EQ(p->options.layout.count, 2);
      EXPECT_EQ(p->options.layout.attributes[0].stride, 20);
      EXPECT_EQ(p->options.layout.attributes[1].location, int32_t(VATTR_TEXCOORD1));
      continue;
    }
    SCOPED_TRACE(row.fragment);
    ASSERT_GE(index, 0);
    const sShaderProgram* p = g_ShaderManager->GetProgramByIndex(index);
    // The program keeps hashes of its paths, so the expected path is hashed the same way. A null
    // vertex path stands for the full-screen triangle's shader.
    EXPECT_EQ(p->vertexPathHash, Utils::HashName(row.vertex ? row.vertex : FS_V));
    EXPECT_EQ(p->fragmentPathHash, Utils::HashName(row.fragment));
    EXPECT_EQ(p->options.mask, row.mask);
    const std::vector<std::vector<int>> layout = ExpectedLayout(row.layout);
    // An ASSERT, because the loop below indexes the program's attributes by the expected count.
    ASSERT_EQ(p->options.layout.count, int32_t(layout.size()));
    for (size_t i = 0; i < layout.size(); ++i) {
      const sVertexAttribute& a = p->options.layout.attributes[i];
      // The extra parentheses keep the preprocessor from splitting the macro's argument at the
      // commas inside the braces.
      EXPECT_EQ((std::vector<int>{a.location, a.type, a.count, a.normalized ? 1 : 0, a.stride}), layout[i]);
    }
  }
  // These two share both shader files and the layout and differ by one option bit. Equal indices
  // would mean that the mask is left out of the key.
  EXPECT_NE(R().state->areaHighlightProgram, R().state->areaHighlightEllipseProgram);

  // Again: the registry rows are found, the fullscreen rows are new programs.
  std::vector<int32_t> first;
  // The indices are saved first because LoadShaders() writes the state's fields again.
  for (const sProgramRow& row : kProgramTable) first.push_back(R().state->*row.member);
  const int32_t count = g_ShaderManager->Count();
  Game::LoadShaders();
  // The four rows with a fragment path but no vertex path each add a program; the others must
  // resolve to the ones already there.
  EXPECT_EQ(g_ShaderManager->Count(), count + 4);
  for (size_t i = 0; i < first.size(); ++i) {
    // The particle row has neither path, so it counts as one that is found again.
    const bool fullscreen = !kProgramTable[i].vertex && kProgramTable[i].fragment;
    if (fullscreen)
      EXPECT_NE(R().state->*kProgramTable[i].member, first[i]) << i;
    else
      EXPECT_EQ(R().state->*kProgramTable[i].member, first[i]) << i;
  }
}

// Looks for GL errors and logged errors alone. The pixels are not examined, because many of these
// programs sample textures that are not set up here.
TEST_F(SceneTest, EveryProgramDrawsWithoutAGLError) {
  R().Init();
  const uint32_t target = Render::CreateFrameBuffer();
  uint32_t texture = 0;
  // A small target of the test's own, so that the draws do not write to a renderer target that a
  // program might also be reading. The call fills in the texture id.
  R().SetupRenderTarget(&texture, target, "programCheck", TEXFMT_RGBA8, TEXFILTER_NEAREST, 32, 32);
  Render::PushFrameBuffer(target);
  Render::SetDepthTest(false);
  const float white[4] = {1, 1, 1, 1};
  for (const sProgramRow& row : kProgramTable) {
    const int32_t index = R().state->*row.member;
    // An unbuilt program is marked by a negative index and has nothing to draw with.
    if (index < 0) continue;
    SCOPED_TRACE(row.fragment);
    DrawQuadWith(index, white);
    // Checked after each draw, so that an error is reported under the trace of the program that
    // caused it.
    EXPECT_FALSE(Render::CheckGLError(__FILE__, __LINE__));
  }
  Render::PopFrameBuffer();
  EXPECT_FALSE(log.Has("[Error")) << log.Text();
}

TEST_F(SceneTest, AMissingShaderFileLeavesItsProgramUnbuiltWithoutABox) {
  // An install folder whose shaders lack one file.
  namespace fs = std::filesystem;
  // The real files are copied to a temporary folder, so that one can be removed without touching
  // the source tree.
  const fs::path install = fs::path(bm2test::TempDir()) / "install";
  fs::create_directories(install / "data");
  // Copying a directory without the recursive option takes the files directly inside it and
  // creates the last folder of the target path. The "data" folder above it has to exist already.
  fs::copy(fs::path(bm2test::SourceDir()) / "data/shaders", install / "data/shaders");
  fs::copy_file(fs::path(bm2test::SourceDir()) / "data/gameplay_settings.xml", install / "data/gameplay_settings.xml");
  fs::remove(install / "data/shaders/fxaa.frag");
  // The shaders are named by relative paths such as data/shaders/fxaa.frag, so the working
  // directory is moved into the new folder before the file manager starts again.
  ASSERT_EQ(chdir(install.c_str()), 0);
  g_FileManager->Init();
  nettest::ErrorBoxRecorder boxes;
  Game::LoadShaders();
  // -1 is the index of a program that could not be built. The next check shows that one absent
  // file does not keep the other programs from being built.
  EXPECT_EQ(R().state->fxaaProgram, -1);
  EXPECT_GE(R().state->rgblProgram, 0);
  EXPECT_TRUE(log.Has("fxaa.frag")) << log.Text();
  EXPECT_TRUE(boxes.boxes.empty());
}

// ---------------------------------------------------------------------------
// Particle records

TEST(SceneParticles, DefinesTakeTheFirstTwentyBitsOnce) {
  // The full text of a define, value and line end included, is its key. That is why ANIMATED_TEX
  // takes three bits, one for each of its values 0, 1 and 2.
  const std::pair<const char*, int32_t> rows[] = {
      {"#define MASKED_EXTRA_TEX 2\n", 0}, {"#define COLOR_GRADED 1\n", 1},    {"#define UV_DISTORT 1\n", 2},
      {"#define MAIN_TEX_COLOR 1\n", 3},   {"#define GLOBAL_COLORIZE 1\n", 4}, {"#define INSTANCE_COLORIZE 1\n", 5},
      {"#define ENV_DUST 1\n", 6},         {"#define EXPLOSION 1\n", 7},       {"#define SOFT_DEPTH 1\n", 8},
      {"#define LIFETIME_FADE 1\n", 9},    {"#define RAND_UV_OFFSET 1\n", 10}, {"#define ANIMATED_TEX 0\n", 11},
      {"#define ANIMATED_TEX 1\n", 12},    {"#define ANIMATED_TEX 2\n", 13},   {"#define DISTORT_SCENE 1\n", 14},
      {"#define EXTERIOR_MASKED 1\n", 15}, {"#define LIGHT_VERT 1\n", 16},     {"#define TRACERS 1\n", 17},
      {"#define WORLD_SPACE_SPAWN 1\n", 18}, {"#define PREMULTIPLY_ALPHA 1\n", 19},
      {"#define VERTEX_OUTPUT_DEPTH 1\n", 20},
  };
  // Counted before this test registers anything, so the options are already in place by then. With
  // 51 of them, the bits still fit the 64-bit mask that Bit() builds.
  const int32_t count = ShaderOptions_Count();
  EXPECT_EQ(count, 51);
  for (const auto& [text, bit] : rows) {
    // Registering a known text returns the bit it already has. The particle bits must come first,
    // 0 to 20; a define registered ahead of them would shift the whole block.
    EXPECT_EQ(ShaderOptions_Register(text), bit) << text;
    EXPECT_STREQ(ShaderOptions_GetText(bit), text);
  }
  EXPECT_EQ(ShaderOptions_Count(), count);  // registering again adds nothing
  const int32_t kept[] = {g_ParticleBitMaskedExtraTex, g_ParticleBitColorGraded,  g_ParticleBitUVDistort,
                          g_ParticleBitMainTexColor,   g_ParticleBitGlobalColorize, g_ParticleBitSoftDepth,
                          g_ParticleBitLifetimeFade,   g_ParticleBitRandUVOffset,  g_ParticleBitAnimatedTex0,
                          g_ParticleBitAnimatedTex1,   g_ParticleBitAnimatedTex2,  g_ParticleBitDistortScene,
                          g_ParticleBitExteriorMasked, g_ParticleBitLightVert,     g_ParticleBitTracers,
                          g_ParticleBitWorldSpaceSpawn, g_ParticleBitPremultiplyAlpha};
  // Bits 5, 6, 7 and 20 are skipped: their defines are registered but are not among the globals
  // listed above.
  const int32_t expected[] = {0, 1, 2, 3, 4, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  for (size_t i = 0; i < sizeof(kept) / sizeof(kept[0]); ++i) EXPECT_EQ(kept[i], expected[i]) << i;
  EXPECT_EQ(g_ParticleScratchDocument.FirstChild(), nullptr);
}

// Covers who frees what: the streams on their own first, then whole systems with their emitters,
// streams and place in the list.
TEST(SceneParticles, StreamsFreeOnceAndSystemsRebuildAndUnlink) {
  // Starting from zeroes matters, since the pointers have to be null before the first allocation.
  ParticleStreams streams = {};
  streams.Allocate(PSTREAM_VELOCITY, 8);
  EXPECT_NE(streams.buffer, nullptr);
  // Free() also resets the pointers and the capacity, and that is what makes the second call below
  // harmless.
  ParticleStreams::Free(&streams);
  EXPECT_EQ(streams.buffer, nullptr);
  EXPECT_EQ(streams.life, nullptr);
  EXPECT_EQ(streams.capacity, 0);
  ParticleStreams::Free(&streams);  // a second free finds nothing to free (ASan checks)

  // The systems hold plain pointers to these templates, so the templates are declared first and
  // outlive them.
  sParticleTemplate empty;
  sParticleTemplate two;
  two.emitters.Add(new sParticleEmitterTemplate);
  two.emitters.Add(new sParticleEmitterTemplate);
  LinkedList<ParticleSystem>::sHead active;
  ParticleSystem* first = new ParticleSystem;
  ParticleSystem* second = new ParticleSystem;
  // The systems are linked in this order, so the second is the tail until it is deleted.
  first->LinkAtEnd(&active);
  second->LinkAtEnd(&active);

  first->particleTemplate = &two;
  first->previousPosition = Vector3(1, 2, 3);
  // Builds one emitter per emitter template, in the same order, and moves previousPosition back to
  // the origin: (1, 2, 3) becomes 0.
  ParticleSystem::RebuildEmitters(first);
  ASSERT_EQ(first->emitters.size(), 2u);
  EXPECT_EQ(first->emitters[1].emitterTemplate, two.emitters[1]);
  EXPECT_FLOAT_EQ(first->previousPosition.x, 0.0f);
  first->particleTemplate = &empty;
  first->previousPosition = Vector3(4, 5, 6);
  // From two emitters to none. The position is reset here as well, so the reset does not depend on
  // the template having emitters.
  ParticleSystem::RebuildEmitters(first);
  EXPECT_EQ(first->emitters.size(), 0u);
  EXPECT_FLOAT_EQ(first->previousPosition.z, 0.0f);

  // A system with particles frees its streams with it.
  second->particleTemplate = &two;
  ParticleSystem::RebuildEmitters(second);
  // A step of 0.1 is enough for a default emitter template to produce live particles, so the
  // delete below has streams to release.
  ParticleSystem::Update(second, 0.1f);
  EXPECT_GT(second->LiveCount(), 0);
  delete second;
  // Deleting a system takes it out of the list by itself. Removing the tail must also move the
  // list's last pointer back to the first system.
  EXPECT_EQ(active.count, 1);
  EXPECT_EQ(active.last, first);
  delete first;
  EXPECT_EQ(active.count, 0);
  EXPECT_EQ(active.first, nullptr);
}
}  // namespace
