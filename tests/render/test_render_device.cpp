// The GL device layer: the loader and its extension checks (no context
// needed), the state cache through the counting layer over the null GL,
// Render::Init and the framebuffer stack on the real device.
#include <algorithm>
#include <cstring>
#include <functional>
#include <tuple>

#include "client/render/texturemanager.h"
#include "core/globals.h"
#include "platform/os_window.h"
#include "services/profiler.h"
#include "render_test_support.h"

using namespace rendertest;

namespace {
// ---- a device without a context: the loader hands out null-GL stubs, the
// extension string and the profile are the test's.
const char* g_FakeExtensions = nullptr;
GLint g_FakeProfileMask = 0;
// Null withholds nothing. Otherwise FakeLoader returns null for exactly this name, as a driver
// without that entry point would.
const char* g_Withheld = nullptr;

// Answers only the extension query; any other string name gets null. A null g_FakeExtensions
// passes through, which stands for a context that reports no extension string at all.
const GLubyte* FakeGetString(GLenum name) {
  return name == GL_EXTENSIONS ? reinterpret_cast<const GLubyte*>(g_FakeExtensions) : nullptr;
}
// Writes 0 for every name but the profile mask, so the caller's variable is set whatever it asks
// for.
void FakeGetIntegerv(GLenum name, GLint* value) {
  *value = name == GL_CONTEXT_PROFILE_MASK ? g_FakeProfileMask : 0;
}
// The withheld name is tested first, so it wins over the two fakes too. Everything else falls
// through to the null GL, which lets the whole function table load without a context.
void* FakeLoader(const char* name) {
  if (g_Withheld && strcmp(name, g_Withheld) == 0) return nullptr;
  if (strcmp(name, "glGetString") == 0) return reinterpret_cast<void*>(&FakeGetString);
  if (strcmp(name, "glGetIntegerv") == 0) return reinterpret_cast<void*>(&FakeGetIntegerv);
  return Render::NullGLProc(name);
}

// Scoped set-up for one loader test. The constructor only stores the pointers and installs
// FakeLoader; the test must still call Render::LoadGLFunctions itself. The strings are not copied,
// so they have to outlive the device, as the std::string objects in the tests below do.
struct FakeDevice {
  explicit FakeDevice(const char* extensions, GLint profileMask = 0, const char* withheld = nullptr) {
    g_FakeExtensions = extensions;
    g_FakeProfileMask = profileMask;
    g_Withheld = withheld;
    Render::SetGLProcLoader(&FakeLoader);
  }
  // Clears the custom loader and puts the null GL back, so later tests don't call through
  // functions that read this test's strings.
  ~FakeDevice() {
    Render::SetGLProcLoader(nullptr);
    Render::UseNullGL();
  }
};

// A list that passes every check, so a test can change one other thing and know that any failure
// comes from it.
constexpr const char* kComplete =
    "GL_EXT_texture_compression_s3tc GL_ARB_texture_float GL_ARB_texture_rg GL_ARB_vertex_array_object "
    "GL_ARB_framebuffer_sRGB GL_ARB_compatibility";

// Each row gives an extension string, a profile mask, the expected result and the log lines that
// must appear. An error line doesn't imply failure: with ANGLE's dxt3 and dxt5 plus the EXT dxt1
// name, the missing S3TC is logged, yet loading succeeds through the alternative.
TEST(RenderLoader, RequiredExtensionsInOrderWithTheAlternatives) {
  struct Case {
    const char* extensions;
    GLint profileMask;
    bool result;
    std::vector<const char*> lines;  // expected in the log
  };
  // Everything required except texture compression, so the strings built from it differ only in
  // which compression names they offer.
  const std::string base =
      "GL_ARB_texture_float GL_ARB_texture_rg GL_ARB_vertex_array_object "
      "GL_ARB_framebuffer_sRGB GL_ARB_compatibility";
  // dxt3 and dxt5 without any dxt1: alone this is refused. The next two strings each add one of
  // the two dxt1 names and are accepted.
  const std::string angle = base + " GL_ANGLE_texture_compression_dxt3 GL_ANGLE_texture_compression_dxt5";
  const std::string angle1 = angle + " GL_EXT_texture_compression_dxt1";
  const std::string angleAngle1 = angle + " GL_ANGLE_texture_compression_dxt1";
  // Takes the other accepted name wherever a requirement has one; for sRGB it is the last of the
  // three. S3TC and compatibility keep their single names.
  const std::string oes =
      "GL_EXT_texture_compression_s3tc GL_OES_texture_float GL_EXT_texture_rg "
      "GL_OES_vertex_array_object GL_EXT_texture_sRGB GL_ARB_compatibility";
  const Case cases[] = {
      {kComplete, 0, true, {}},
      {oes.c_str(), 0, true, {}},
      {angle1.c_str(),
       0,
       true,
       {"[Error] Unsupported OpenGL extension GL_EXT_texture_compression_s3tc\n",
        "Using alternative dxt OpenGL extensions...\n"}},
      {angleAngle1.c_str(), 0, true, {"Using alternative dxt OpenGL extensions...\n"}},
      {angle.c_str(), 0, false, {"[Error] Unsupported OpenGL extension GL_EXT_texture_compression_s3tc\n"}},
      {"GL_EXT_texture_compression_s3tc GL_ARB_texture_rg",
       0,
       false,
       {"[Error] Unsupported OpenGL extension GL_ARB_texture_float or GL_OES_texture_float\n"}},
      {"GL_EXT_texture_compression_s3tc GL_ARB_texture_float",
       0,
       false,
       {"[Error] Unsupported OpenGL extension GL_ARB_texture_rg or GL_EXT_texture_rg\n"}},
      {"GL_EXT_texture_compression_s3tc GL_ARB_texture_float GL_ARB_texture_rg",
       0,
       false,
       {"[Error] Unsupported OpenGL extension GL_ARB_vertex_array_object or GL_OES_vertex_array_object\n"}},
      {"GL_EXT_texture_compression_s3tc GL_ARB_texture_float GL_ARB_texture_rg GL_ARB_vertex_array_object",
       0,
       false,
       {"[Error] Unsupported OpenGL extension GL_ARB_framebuffer_sRGB or GL_EXT_framebuffer_sRGB or "
        "GL_EXT_texture_sRGB\n"}},
      // A core profile, or no compatibility, is refused and said so.
      {"GL_EXT_texture_compression_s3tc GL_ARB_texture_float GL_ARB_texture_rg GL_ARB_vertex_array_object "
       "GL_ARB_framebuffer_sRGB",
       0,
       false,
       {"[Error] Unsupported OpenGL extension GL_ARB_compatibility"}},
      {nullptr,
       GL_CONTEXT_CORE_PROFILE_BIT,
       false,
       {"[Error] Unsupported OpenGL extension GL_ARB_compatibility"}},
      // No extension string: every name counts as present.
      {nullptr, 0, true, {}},
  };
  // The lines are matched one by one and extra output is tolerated, except that a row without
  // lines must log no error.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extensions ? c.extensions : "(no string)");
    LogCapture log;
    FakeDevice device(c.extensions, c.profileMask);
    EXPECT_EQ(Render::LoadGLFunctions(), c.result);
    for (const char* line : c.lines) EXPECT_TRUE(log.Has(line)) << line;
    if (c.lines.empty()) {
      EXPECT_FALSE(log.Has("[Error]")) << log.Text();
    }
    // The announcement may come only once the full set of alternatives is found. The row with dxt3
    // and dxt5 but no dxt1 would catch one made too early.
    if (!c.result) {
      EXPECT_FALSE(log.Has("Using alternative"));
    }
  }
}

// A name counts only when blanks or the ends of the string bound it on both sides, and the search
// must go on after a partial hit. The last two rows fix the precedence: with no extension string a
// real name is present, but an empty name is still refused.
TEST(RenderLoader, ExtensionNamesMatchWholeWordsOnly) {
  struct Case {
    const char* extensions;
    const char* name;
    bool supported;
  };
  const Case cases[] = {
      {"GL_EXT_bgra GL_ARB_x", "GL_EXT_bgra", true},
      {"GL_ARB_x GL_EXT_bgra", "GL_EXT_bgra", true},
      {"GL_EXT_bgra_extended GL_ARB_x", "GL_EXT_bgra", false},
      {"XGL_EXT_bgra GL_ARB_x", "GL_EXT_bgra", false},
      {"GL_EXT_bgra_extended GL_EXT_bgra", "GL_EXT_bgra", true},  // a partial hit first, the whole word later
      {"GL_EXT_bgra", "GL_EXT", false},
      {"GL_EXT_bgra", "", false},
      {"GL_EXT_bgra GL_ARB_x", "GL_EXT_bgra GL_ARB_x", false},  // a blank is never part of a name
      {"GL_EXT_bgra", " ", false},
      {nullptr, "GL_ANYTHING", true},
      {nullptr, "", false},
  };
  for (const Case& c : cases) {
    FakeDevice device(c.extensions);
    Render::LoadGLFunctions();  // the base entry points come first, whatever the result
    EXPECT_EQ(Render::IsExtensionSupported(c.name), c.supported)
        << (c.extensions ? c.extensions : "(none)") << " / '" << c.name << "'";
  }
}

// Withholds one entry point per row. A missing required function makes the load return false and
// is logged exactly once; a missing optional one changes neither the result nor the log.
TEST(RenderLoader, AMissingEntryPointIsLoggedAndTheRestStillLoad) {
  struct Case {
    const char* withheld;
    bool result;
  };
  const Case cases[] = {{"glBlendColor", false},
                        {"glClear", false},
                        {"glGetStringi", false},
                        {"glQueryCounter", true},
                        {"glDebugMessageControlARB", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.withheld);
    LogCapture log;
    FakeDevice device(kComplete, 0, c.withheld);
    EXPECT_EQ(Render::LoadGLFunctions(), c.result);
    EXPECT_EQ(log.Count(std::string("[Error] Unsupported OpenGL function ") + c.withheld + "\n"),
              c.result ? 0 : 1);
    // The last required entry point still came from the loader.
    EXPECT_EQ(reinterpret_cast<void*>(g_GL.glGetActiveUniformBlockiv),
              Render::NullGLProc("glGetActiveUniformBlockiv"));
  }
  // Optional ones stay null (callers check them); required ones get a stub
  // that is safe to call.
  FakeDevice device(kComplete, 0, "glQueryCounter");
  ASSERT_TRUE(Render::LoadGLFunctions());
  EXPECT_EQ(g_GL.glQueryCounter, nullptr);
  // A second device while the first still lives: its constructor overwrites the shared fakes, so
  // the next load sees glBlendColor withheld and glQueryCounter back.
  FakeDevice device2(kComplete, 0, "glBlendColor");
  ASSERT_FALSE(Render::LoadGLFunctions());
  ASSERT_NE(g_GL.glBlendColor, nullptr);
  // No expectation follows because the call itself is the check: it has to return without a
  // context behind it.
  g_GL.glBlendColor(0, 0, 0, 0);
}

// ---- the state cache, counted over the null GL

class CacheTest : public testing::Test {
 protected:
  // The order matters. Clearing the state would wipe maxDrawBuffers if that were set earlier, and
  // the counting layer goes in last so that the calls made by ResetState aren't counted in the
  // tests.
  void SetUp() override {
    Render::UseNullGL();
    g_RenderState = {};
    g_RenderState.caps.maxDrawBuffers = 8;
    Render::ResetState();
    Render::GLCounter_Install();
  }
  void TearDown() override { Render::UseNullGL(); }
  static uint64_t Count(const char* name) { return Render::GLCounter_Count(name); }
};

// Each row's values differ from what ResetState leaves, for example FUNC_GEQUAL against FUNC_LESS,
// or unit 5 against unit 0. A value equal to the default would be filtered on the first call as
// well and give a count of 0. Only the listed GL functions are checked.
TEST_F(CacheTest, EverySetterTwiceReachesGLOnce) {
  struct Case {
    const char* what;
    std::function<void()> set;
    std::vector<std::pair<const char*, uint64_t>> calls;
  };
  const Case cases[] = {
      {"viewport", [] { Render::SetViewport(1, 2, 30, 40); }, {{"glViewport", 1}}},
      {"colour mask", [] { Render::SetColorMask(true, false, true, false); }, {{"glColorMask", 1}}},
      {"blend",
       [] { Render::SetBlend(true, BLEND_SRC_ALPHA, BLEND_ONE); },
       {{"glEnable", 1}, {"glBlendFunc", 1}}},
      {"blend equation", [] { Render::SetBlendEquation(3); }, {{"glBlendEquation", 1}}},
      {"depth test", [] { Render::SetDepthTest(true); }, {{"glEnable", 1}}},
      {"depth function", [] { Render::SetDepthFunc(FUNC_GEQUAL); }, {{"glDepthFunc", 1}}},
      {"depth writes", [] { Render::SetDepthWrite(false); }, {{"glDepthMask", 1}}},
      {"culling", [] { Render::SetCulling(true, 1); }, {{"glEnable", 1}, {"glCullFace", 1}}},
      {"stencil test", [] { Render::SetStencilTest(true); }, {{"glEnable", 1}}},
      {"stencil mask", [] { Render::SetStencilMask(0x0F); }, {{"glStencilMask", 1}}},
      {"stencil function", [] { Render::SetStencilFunc(FUNC_EQUAL, 3, 0x7F); }, {{"glStencilFunc", 1}}},
      {"stencil operations",
       [] { Render::SetStencilOp(STENCILOP_ZERO, STENCILOP_INCR, STENCILOP_REPLACE); },
       {{"glStencilOp", 1}}},
      {"line width", [] { Render::SetLineWidth(3.0f); }, {{"glLineWidth", 1}}},
      {"program", [] { Render::UseProgram(7); }, {{"glUseProgram", 1}}},
      {"texture",
       [] { Render::BindTexture(5, TEXKIND_2D_ARRAY, 9); },
       {{"glActiveTexture", 1}, {"glBindTexture", 1}}},
      {"array buffer", [] { Render::BindArrayBuffer(4); }, {{"glBindBuffer", 1}}},
      {"element buffer", [] { Render::BindElementBuffer(4); }, {{"glBindBuffer", 1}}},
      {"uniform buffer", [] { Render::BindUniformBuffer(4); }, {{"glBindBuffer", 1}}},
      {"vertex array", [] { Render::BindVertexArray(6); }, {{"glBindVertexArray", 1}}},
      {"layer blend", [] { LayerBlend_Apply(LAYERBLEND_SCREEN); }, {{"glEnable", 1}, {"glBlendFunc", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every row starts from the reset state, since an earlier row may have set the same field. The
    // counting layer is off during the reset, so its unconditional calls don't add to the row's
    // numbers, and the counts start again from zero.
    Render::GLCounter_Remove();
    Render::ResetState();
    Render::GLCounter_Install();
    c.set();
    c.set();
    for (const auto& [name, count] : c.calls) EXPECT_EQ(Count(name), count) << name;
  }
  // The cache compares GL names only, unit by unit.
  Render::BindTexture(5, TEXKIND_2D_ARRAY, 9);
  // Unit 5 already holds name 9, so asking for it with another texture kind is filtered. Unit 6
  // has its own cache entry and needs a real bind, although the name is the same.
  Render::GLCounter_Reset();
  Render::BindTexture(5, TEXKIND_2D, 9);
  EXPECT_EQ(Count("glBindTexture"), 0u);
  Render::BindTexture(6, TEXKIND_2D, 9);
  EXPECT_EQ(Count("glBindTexture"), 1u);
  EXPECT_EQ(g_RenderState.activeTextureUnit, 6);
}

// Two resets in a row must both reach GL for every unit, although the second changes nothing: 2 x
// 24 units = 48 calls. Units are walked from 23 down to 0, which leaves unit 0 active without an
// extra call.
TEST_F(CacheTest, ResetIsUnconditionalAndEndsOnUnitZero) {
  std::vector<GLenum> units;
  // A lambda converts to a plain function pointer only without captures, so it reaches the local
  // vector through this static pointer.
  static std::vector<GLenum>* s_units;
  s_units = &units;
  // Overwrites the table entry directly to record the order of the units, which a call count can't
  // show. This has to come after SetUp, which fills the table.
  g_GL.glActiveTexture = [](GLenum unit) { s_units->push_back(unit); };
  Render::ResetState();
  Render::ResetState();
  ASSERT_EQ(units.size(), 48u);
  EXPECT_EQ(units.front(), GL_TEXTURE0 + 23);
  // Index 23 is the last call of the first reset; the second one starts again at unit 23.
  EXPECT_EQ(units[23], GLenum(GL_TEXTURE0));
  EXPECT_EQ(Count("glBindTexture"), 48u);
  EXPECT_EQ(Count("glUseProgram"), 2u);
  EXPECT_EQ(Count("glBlendFunc"), 2u);
  const sRenderState& s = g_RenderState;
  EXPECT_EQ(s.activeTextureUnit, 0);
  EXPECT_EQ(s.blendSrc, BLEND_ONE);
  EXPECT_EQ(s.blendDstAlpha, BLEND_ZERO);
  EXPECT_EQ(s.depthFunc, FUNC_LESS);
  EXPECT_EQ(s.stencilFunc, FUNC_ALWAYS);
  EXPECT_EQ(s.stencilWriteMask, ~0u);
  EXPECT_EQ(s.enabledAttributes, 0u);
}

// glClear obeys the write masks, so a clear has to open the masks of the buffers it clears. Bit 4
// clears stencil alone and must leave the closed colour and depth masks as they are; bits 1 | 2
// open both.
TEST_F(CacheTest, ClearForcesOnlyItsOwnMasks) {
  Render::SetColorMask(false, true, true, true);
  Render::SetDepthWrite(false);
  Render::GLCounter_Reset();
  Render::Clear(4, 0);
  EXPECT_EQ(Count("glColorMask"), 0u);
  EXPECT_EQ(Count("glDepthMask"), 0u);
  EXPECT_EQ(Count("glClearStencil"), 1u);
  EXPECT_EQ(Count("glClear"), 1u);
  EXPECT_EQ(g_RenderState.colorMask[0], 0);
  EXPECT_EQ(g_RenderState.depthWrite, 0);

  Render::Clear(1 | 2, 0xFF000000);
  EXPECT_EQ(Count("glColorMask"), 1u);
  EXPECT_EQ(Count("glDepthMask"), 1u);
  EXPECT_EQ(g_RenderState.colorMask[0], 1);
  EXPECT_EQ(g_RenderState.depthWrite, 1);
  // The masks stay open after a clear and the cache knows it, so a second clear makes no mask
  // calls and both counts remain 1.
  Render::Clear(1 | 2, 0);
  EXPECT_EQ(Count("glColorMask"), 1u);
  EXPECT_EQ(Count("glDepthMask"), 1u);
}

// Texture 7 sits on three units and texture 8 on a fourth. Deletion rebinds just the three, in
// ascending order, which is why unit 23 ends up active.
TEST_F(CacheTest, DeletingATextureUnbindsItFromEveryUnit) {
  Render::BindTexture(0, TEXKIND_2D, 7);
  Render::BindTexture(5, TEXKIND_CUBE, 7);
  Render::BindTexture(23, TEXKIND_2D_ARRAY, 7);
  Render::BindTexture(6, TEXKIND_2D, 8);
  Render::GLCounter_Reset();
  Render::DeleteTexture(7);
  EXPECT_EQ(Count("glBindTexture"), 3u);
  EXPECT_EQ(Count("glDeleteTextures"), 1u);
  for (int unit : {0, 5, 23}) EXPECT_EQ(g_RenderState.boundTextures[unit], 0u) << unit;
  EXPECT_EQ(g_RenderState.boundTextures[6], 8u);
  EXPECT_EQ(g_RenderState.activeTextureUnit, 23);
  // Binding it again after deletion calls GL again.
  Render::GLCounter_Reset();
  // GL may hand a deleted name out again. If the cache still held 7 on unit 5, this bind would be
  // filtered and the new texture would never reach the unit.
  Render::BindTexture(5, TEXKIND_2D, 7);
  EXPECT_EQ(Count("glBindTexture"), 1u);
}

// Shows that sorting by program, texture and vertex array pays off through the cache: the number
// of state calls follows the changes along the sorted list, not the 1000 draws.
TEST_F(CacheTest, SortedDrawsChangeStateOnlyWhereTheSortKeyDoes) {
  struct Draw {
    uint32_t program, texture, vao;
  };
  std::vector<Draw> draws;
  uint32_t seed = 12345;
  // A small generator with a fixed seed, so each run draws the same scene. Unsigned overflow wraps
  // by definition, and the shift skips the low bits, which repeat quickly in this kind of
  // generator. The result lies in 0 to n - 1.
  auto next = [&seed](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  // Elements of a braced list are evaluated left to right, so the three calls to next always feed
  // program, texture and vertex array in that order.
  for (int i = 0; i < 1000; ++i) draws.push_back({100 + next(4), 200 + next(16), 300 + next(10)});
  std::sort(draws.begin(), draws.end(), [](const Draw& a, const Draw& b) {
    return std::tie(a.program, a.texture, a.vao) < std::tie(b.program, b.texture, b.vao);
  });
  // The expected count comes from the sorted list itself. The first draw counts too, because unit
  // 0 starts with no texture; a program change adds a bind only if the texture differs as well.
  uint64_t textureChanges = 0;
  for (size_t i = 0; i < draws.size(); ++i)
    if (i == 0 || draws[i].texture != draws[i - 1].texture) ++textureChanges;
  Render::GLCounter_Reset();
  for (const Draw& d : draws) {
    Render::UseProgram(d.program);
    Render::BindTexture(0, TEXKIND_2D, d.texture);
    Render::DrawVertexArray(d.vao, true, 0, 36, PRIM_TRIANGLES, 1);
  }
  EXPECT_EQ(Count("glUseProgram"), 4u);
  EXPECT_EQ(Count("glBindTexture"), textureChanges);
  // Everything is bound on unit 0, which ResetState left active, so no unit switch is needed.
  EXPECT_EQ(Count("glActiveTexture"), 0u);
  EXPECT_EQ(Count("glDrawElements"), 1000u);
  EXPECT_EQ(g_RenderState.drawCalls, 1000);
  // 36 indices make 12 triangles, and 1000 draws of one instance make 12000.
  EXPECT_EQ(g_RenderState.primitives, 12000);
}

// Primitives are counted per instance and then multiplied: 6 vertices as triangles give 2, times 2
// instances is 4; a strip of 5 gives 5 - 2 = 3; a fan of 6 gives 4, times 3 is 12. Lines and
// points count their vertices. A single instance takes the plain call, more take the instanced
// one.
TEST_F(CacheTest, DrawCountersByPrimitive) {
  struct Case {
    int primitive, count, instances, primitives;
    const char* call;
  };
  const Case cases[] = {
      {PRIM_TRIANGLES, 6, 2, 4, "glDrawArraysInstanced"},
      {PRIM_TRIANGLE_STRIP, 5, 1, 3, "glDrawArrays"},
      {PRIM_TRIANGLE_FAN, 6, 3, 12, "glDrawArraysInstanced"},
      {PRIM_LINES, 4, 1, 4, "glDrawArrays"},
      {PRIM_POINTS, 7, 1, 7, "glDrawArrays"},
  };
  for (const Case& c : cases) {
    // Render::Draw adds to a running total, so it is zeroed for each row to let the row's number
    // stand alone.
    g_RenderState.primitives = 0;
    Render::GLCounter_Reset();
    Render::Draw(false, 0, c.count, c.primitive, c.instances);
    EXPECT_EQ(g_RenderState.primitives, c.primitives) << c.primitive;
    EXPECT_EQ(Count(c.call), 1u) << c.primitive;
  }
}

// The set of enabled attributes is a bit mask that carries over between draws. After the points
// only bit 0 is set; the next layout uses only VATTR_TEXCOORD1, so the switch costs one enable and
// one disable, and repeating the draw costs neither.
TEST_F(CacheTest, ClientArraysEnableOnlyWhatTheLayoutUses) {
  float points[8] = {};
  Render::DrawPoints2D(points, 4, PRIM_LINE_LOOP);
  EXPECT_EQ(g_RenderState.enabledAttributes, 1u);
  Render::GLCounter_Reset();
  sVertexLayout layout = {};
  // With no array buffer bound, GL reads the attribute offset as a client address, so the pointer
  // itself goes in. The stride of 8 is two floats.
  layout.Add(VATTR_TEXCOORD1, VCT_FLOAT, 2, false, 8, reinterpret_cast<uintptr_t>(points));
  const uint16_t indices[3] = {0, 1, 2};
  Render::DrawClientArrays(layout, indices, 3, PRIM_TRIANGLES);
  EXPECT_EQ(g_RenderState.enabledAttributes, 1u << VATTR_TEXCOORD1);
  EXPECT_EQ(Count("glEnableVertexAttribArray"), 1u);
  EXPECT_EQ(Count("glDisableVertexAttribArray"), 1u);
  EXPECT_EQ(Count("glDrawElements"), 1u);
  Render::DrawClientArrays(layout, indices, 3, PRIM_TRIANGLES);
  EXPECT_EQ(Count("glEnableVertexAttribArray"), 1u);
  EXPECT_EQ(Count("glBindBuffer"), 0u);  // client memory: both buffers stay unbound
}

TEST(RenderLayerBlend, ModesSetTheirFactorsForColourAndAlpha) {
  Render::UseNullGL();
  struct Row {
    bool enable;
    int source, destination;
  };
  // Indexed by blend mode, so the rows must follow the order of the LAYERBLEND values and there
  // must be one for each mode below LAYERBLEND_COUNT. The first row leaves blending off but still
  // sets its factors.
  const Row rows[] = {
      {false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA},
      {true, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA},
      {true, BLEND_DST_COLOR, BLEND_ZERO},
      {true, BLEND_ZERO, BLEND_ONE_MINUS_SRC_COLOR},
      {true, BLEND_ONE, BLEND_ONE},
      {true, BLEND_SRC_ALPHA, BLEND_ONE},
      {true, BLEND_DST_COLOR, BLEND_SRC_COLOR},
      {true, BLEND_SRC_ALPHA, BLEND_ZERO},
      {true, BLEND_ONE, BLEND_ONE_MINUS_SRC_ALPHA},
      {true, BLEND_ONE, BLEND_ONE_MINUS_SRC_COLOR},
  };
  for (int mode = 0; mode < LAYERBLEND_COUNT; ++mode) {
    LayerBlend_Apply(mode);
    const sRenderState& s = g_RenderState;
    EXPECT_EQ(s.blendEnabled, rows[mode].enable) << mode;
    EXPECT_EQ(s.blendSrc, rows[mode].source) << mode;
    EXPECT_EQ(s.blendSrcAlpha, rows[mode].source) << mode;
    EXPECT_EQ(s.blendDst, rows[mode].destination) << mode;
    EXPECT_EQ(s.blendDstAlpha, rows[mode].destination) << mode;
  }
  // Modes just past either end of the range must be ignored. The comparison covers the whole
  // state, not only the blend fields.
  const sRenderState before = g_RenderState;
  LayerBlend_Apply(LAYERBLEND_COUNT);
  LayerBlend_Apply(-1);
  EXPECT_EQ(memcmp(&before, &g_RenderState, sizeof(before)), 0);
}

// ~0 is the marker for "not ready", so an available query that really reads ~0 is turned into 0 to
// keep the two apart. While the query is unavailable its value is ignored, as the row with 5
// shows.
TEST(RenderTimers, ResultRules) {
  Render::UseNullGL();
  // Static so that the two lambdas below can use them without a capture and still convert to
  // function pointers.
  static GLint s_available;
  static GLuint64 s_value;
  g_GL.glGetQueryObjectiv = [](GLuint, GLenum, GLint* out) { *out = s_available; };
  g_GL.glGetQueryObjectui64v = [](GLuint, GLenum, GLuint64* out) { *out = s_value; };
  struct Case {
    GLint available;
    GLuint64 value;
    uint64_t result;
  };
  const Case cases[] = {{0, 5, ~0ull}, {1, 123456789ull, 123456789ull}, {1, ~0ull, 0}, {1, 0, 0}};
  for (const Case& c : cases) {
    s_available = c.available;
    s_value = c.value;
    EXPECT_EQ(Render::GetTimerQueryResult(3), c.result) << c.available << " " << c.value;
  }
  g_GL.glGetQueryObjectui64v = nullptr;
  // Availability is on here, so the ~0 can only come from the missing read-back function.
  s_available = 1;
  EXPECT_EQ(Render::GetTimerQueryResult(3), ~0ull);  // no 64-bit read-back: never ready
  // This test has no fixture to clean up after it, so the replaced table entries are put back by
  // hand.
  Render::UseNullGL();
}

TEST(RenderFramebuffers, TheTableHolds64) {
  Render::UseNullGL();
  LogCapture log;
  // Builds by hand what the table looks like with just the window's framebuffer: an all-zero
  // record 0 and a count of 1. That leaves kMaxFrameBuffers - 1 free slots, which the loop fills
  // exactly, so the next creation returns 0 and logs once.
  memset(&g_FrameBuffers, 0, sizeof(g_FrameBuffers));
  g_FrameBuffers.count = 1;
  for (int i = 1; i < kMaxFrameBuffers; ++i) ASSERT_NE(Render::CreateFrameBuffer(), 0u);
  EXPECT_EQ(Render::CreateFrameBuffer(), 0u);
  EXPECT_EQ(log.Count("[Error] Render::CreateFrameBuffer() Maximum number of framebuffers reached!\n"), 1);
  // Name 0 then finds the window's record.
  Render::PushFrameBuffer(0);
  // Slot 0 of the stack is the window's, so the first push lands in slot 1. The stack holds record
  // indices, not GL names; here both happen to be 0.
  EXPECT_EQ(g_FrameBuffers.top, 1);
  EXPECT_EQ(g_FrameBuffers.stack[1], 0);
}

// ---- on the device

TEST_F(DeviceTest, InitRecordsTheDeviceAndTheWindowsFramebuffer) {
  const sFrameBuffers& f = g_FrameBuffers;
  const int width = g_OSWindow.clientWidth, height = g_OSWindow.clientHeight;
  EXPECT_EQ(f.count, 1);
  EXPECT_EQ(f.top, 0);
  EXPECT_EQ(f.records[0].glName, 0u);
  EXPECT_EQ(f.records[0].width, width);
  EXPECT_EQ(f.records[0].height, height);
  EXPECT_EQ(f.records[0].srgb, 1);
  EXPECT_EQ(g_RenderState.viewport[2], width);
  EXPECT_EQ(g_RenderState.viewport[3], height);
  // Asks the driver itself, so the answers don't depend on the state cache.
  auto isEnabled = GLProc<GLboolean (*)(GLenum)>("glIsEnabled");
  EXPECT_TRUE(isEnabled(GL_FRAMEBUFFER_SRGB));
  EXPECT_TRUE(isEnabled(GL_TEXTURE_CUBE_MAP_SEAMLESS));
  EXPECT_FALSE(isEnabled(GL_DITHER));

  // Mesa's software device: S3TC, BGR uploads, border clamp; its anisotropy
  // of 16 is not used (its cost has no bound there); no PVRTC, ETC1 or ATC.
  const sRenderCaps& caps = g_RenderState.caps;
  EXPECT_EQ(caps.s3tc, 1);
  EXPECT_EQ(caps.bgrUpload, 1);
  EXPECT_EQ(caps.bgraUpload, 1);
  EXPECT_EQ(caps.borderClamp, 1);
  EXPECT_EQ(caps.pvrtc, 0);
  EXPECT_EQ(caps.etc1, 0);
  EXPECT_EQ(caps.atc, 0);
  EXPECT_EQ(caps.npot, 1);
  EXPECT_FLOAT_EQ(caps.maxAnisotropy, 1.0f);
  // Lower bounds, since the exact limits depend on the driver.
  EXPECT_GE(caps.maxTextureSize, 4096);
  EXPECT_GE(caps.maxDrawBuffers, 4);

  const std::string text = log.Text();
  const char* order[] = {"Render::Init() ...\n",
                         "OGL: GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT = 16.000000\n",
                         "OGL: no anisotropic filtering on the software renderer \"llvmpipe",
                         "OGL: GL_MAX_TEXTURE_SIZE = ",
                         "OGL: GL_MAX_TEXTURE_IMAGE_UNITS = ",
                         "OGL: GL_MIN_MAP_BUFFER_ALIGNMENT = ",
                         "OGL: GL_MIN_MAP_BUFFER_ALIGNMENT = ",
                         "OGL: GL_MAX_VERTEX_ATTRIBS = ",
                         "OGL: GL_MAX_DRAW_BUFFERS = ",
                         "OGL Caps: default framebuffer size = ",
                         "Render::Init() end\n"};
  // Each search starts one character past the previous hit, so the lines must appear in this
  // order. The alignment line is listed twice and therefore needs two separate occurrences; the
  // count below makes it exactly two.
  size_t at = 0;
  for (const char* line : order) {
    const size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << line;
    at = found + 1;
  }
  EXPECT_EQ(log.Count("OGL: GL_MIN_MAP_BUFFER_ALIGNMENT = "), 2);
  EXPECT_TRUE(log.Has("OGL Caps: default framebuffer size = " + std::to_string(width) + "x" +
                      std::to_string(height) + "\n"));
  // The bracket is left open on purpose, so that "[Error]" and "[Error OpenGL]" both match.
  EXPECT_FALSE(log.Has("[Error"));
}

// Init runs a second time with developer mode on and the counting layer in place. It enables
// messages one combination at a time: 6 sources x 3 severities x 6 types = 108 calls. The flag is
// global, so it is switched off again at once.
TEST_F(DeviceTest, DeveloperModeEnablesEveryDebugMessageAndTheCallbackIgnoresNoise) {
  Render::GLCounter_Install();
  g_DevMode = true;
  Render::Init();
  g_DevMode = false;
  EXPECT_EQ(Render::GLCounter_Count("glDebugMessageControlARB"), 6u * 3u * 6u);
  EXPECT_EQ(Render::GLCounter_Count("glDebugMessageCallbackARB"), 1u);
  Render::GLCounter_Remove();

  // These ids arrive as high-severity errors and are still dropped, so the id alone decides.
  for (uint32_t id : {2u, 7u, 131076u, 131154u, 131169u, 131185u, 131218u, 131220u})
    Render::DebugMessageCallback(GL_DEBUG_SOURCE_API_ARB, GL_DEBUG_TYPE_ERROR_ARB, id,
                                 GL_DEBUG_SEVERITY_HIGH_ARB, 4, "noise", nullptr);
  EXPECT_FALSE(log.Has("noise"));
  Render::DebugMessageCallback(GL_DEBUG_SOURCE_SHADER_COMPILER_ARB, GL_DEBUG_TYPE_PERFORMANCE_ARB, 5,
                               GL_DEBUG_SEVERITY_LOW_ARB, 4, "slow", nullptr);
  // Values outside the known enums print as UNDEFINED in each field instead of dropping the
  // message.
  Render::DebugMessageCallback(0x1234, 0x1234, 6, 0x1234, 4, "odd", nullptr);
  EXPECT_TRUE(
      log.Has("[Error] [OpenGL debug] slow [source=SHADER_COMPILER type=PERFORMANCE severity=LOW id=5]\n"));
  EXPECT_TRUE(
      log.Has("[Error] [OpenGL debug] odd [source=UNDEFINED type=UNDEFINED severity=UNDEFINED id=6]\n"));
}

TEST_F(DeviceTest, TheFramebufferStack) {
  g_TextureManager.Init();
  // Reads the binding from the driver, so the checks compare the stack with what GL really has
  // bound. The -1 can't pass for a valid binding if the query writes nothing.
  auto getInteger = [](GLenum name) {
    GLint value = -1;
    GLProc<void (*)(GLenum, GLint*)>("glGetIntegerv")(name, &value);
    return value;
  };
  const uint32_t a = Render::CreateFrameBuffer();
  const uint32_t linear =
      g_TextureManager.CreateTexture("linear", 16, 8, 1, TEXFMT_RGBA8, 0, false, nullptr, 0);
  const uint32_t srgb =
      g_TextureManager.CreateTexture("srgb", 32, 4, 1, TEXFMT_SRGB8_ALPHA8, 0, false, nullptr, 0);

  // Attaching acts on the framebuffer on top of the stack, so the push comes first. The viewport
  // takes the attached size, and the record's srgb flag follows the texture format: 1 for the sRGB
  // texture, back to 0 for the linear one.
  Render::PushFrameBuffer(a);
  Render::AttachToFrameBuffer(FB_COLOR0, g_TextureManager.GetTexture(srgb).glName, true, 32, 4);
  EXPECT_EQ(g_RenderState.viewport[2], 32);
  EXPECT_EQ(g_FrameBuffers.records[1].srgb, 1);
  Render::AttachToFrameBuffer(FB_COLOR0, g_TextureManager.GetTexture(linear).glName, true, 16, 8);
  EXPECT_EQ(g_RenderState.viewport[2], 16);
  EXPECT_EQ(g_RenderState.viewport[3], 8);
  EXPECT_EQ(g_FrameBuffers.records[1].srgb, 0);
  EXPECT_EQ(getInteger(GL_FRAMEBUFFER_BINDING), GLint(a));

  // Pushing the top again makes no GL call; popping it keeps the binding.
  Render::GLCounter_Install();
  Render::PushFrameBuffer(a);
  EXPECT_EQ(Render::GLCounter_Count("glBindFramebuffer"), 0u);
  EXPECT_EQ(Render::GLCounter_Count("glDisable"), 0u);
  EXPECT_EQ(g_FrameBuffers.top, 2);
  // Pop returns the new top index, here 1, where the same framebuffer still lies, so nothing needs
  // rebinding.
  EXPECT_EQ(Render::PopFrameBuffer(), 1);
  EXPECT_EQ(Render::GLCounter_Count("glBindFramebuffer"), 0u);
  EXPECT_EQ(getInteger(GL_FRAMEBUFFER_BINDING), GLint(a));
  Render::GLCounter_Remove();

  // Eight pushes, the ninth ignored and logged; popping past 0 ignored.
  for (int i = 0; i < 7; ++i) Render::PushFrameBuffer(a);
  EXPECT_EQ(g_FrameBuffers.top, 8);
  Render::PushFrameBuffer(0);
  EXPECT_EQ(g_FrameBuffers.top, 8);
  EXPECT_EQ(log.Count("[Error] Render::PushFrameBuffer(0) ignored"), 1);
  Render::PushFrameBuffer(12345);  // not in the table
  // Eight pops empty the stack down to the window's slot. One more returns 0 and leaves the
  // window's framebuffer bound, with the viewport back at its size.
  for (int i = 0; i < 8; ++i) Render::PopFrameBuffer();
  EXPECT_EQ(Render::PopFrameBuffer(), 0);
  EXPECT_EQ(getInteger(GL_FRAMEBUFFER_BINDING), 0);
  EXPECT_EQ(g_RenderState.viewport[2], g_FrameBuffers.records[0].width);

  // Deleting shifts the later records and keeps the stack on its records.
  const uint32_t b = Render::CreateFrameBuffer(), c = Render::CreateFrameBuffer();
  // Records are now window 0, a 1, b 2, c 3, and the pushes make the stack 0, 1, 3, 2. Deleting b
  // removes its entry from the top and moves c to record 2, so the stack entry 3 must become 2 or
  // it would point past the last record. c is then on top and gets bound.
  Render::PushFrameBuffer(a);
  Render::PushFrameBuffer(c);
  Render::PushFrameBuffer(b);
  Render::DeleteFrameBuffer(b);
  EXPECT_EQ(g_FrameBuffers.count, 3);
  EXPECT_EQ(g_FrameBuffers.records[2].glName, c);
  EXPECT_EQ(g_FrameBuffers.top, 2);
  EXPECT_EQ(g_FrameBuffers.records[g_FrameBuffers.stack[2]].glName, c);
  EXPECT_EQ(g_FrameBuffers.records[g_FrameBuffers.stack[1]].glName, a);
  EXPECT_EQ(getInteger(GL_FRAMEBUFFER_BINDING), GLint(c));
  Render::DeleteFrameBuffer(0);  // the window's record stays
  Render::DeleteFrameBuffer(777);
  EXPECT_EQ(g_FrameBuffers.count, 3);
  // Only GL's own errors are ruled out, because the ignored ninth push has logged a plain
  // "[Error]" on purpose.
  EXPECT_FALSE(log.Has("[Error OpenGL]")) << log.Text();
}

// A new window size always goes into record 0, but reaches the viewport at once only while the
// window's framebuffer is on top. The new framebuffer has no attachment, so its viewport width is
// 0 and must stay so; the pop then applies the stored 64.
TEST_F(DeviceTest, TheWindowsRecordFollowsTheWindow) {
  Render::SetDefaultFramebufferSize(48, 20);
  EXPECT_EQ(g_FrameBuffers.records[0].width, 48);
  EXPECT_EQ(g_FrameBuffers.records[0].height, 20);
  EXPECT_EQ(g_RenderState.viewport[2], 48);
  EXPECT_EQ(g_RenderState.viewport[3], 20);
  const uint32_t fb = Render::CreateFrameBuffer();
  Render::PushFrameBuffer(fb);
  Render::SetDefaultFramebufferSize(64, 64);  // not on top: the viewport stays
  EXPECT_EQ(g_RenderState.viewport[2], 0);
  Render::PopFrameBuffer();
  EXPECT_EQ(g_RenderState.viewport[2], 64);
}

// The begin and end calls here write two timestamps and priming the second pair writes two more,
// which gives 4.
TEST_F(DeviceTest, InitHandsTheProfilerItsTimers) {
  Render::GLCounter_Install();
  g_GPUProfilingEnabled = true;
  Profiler_BeginGPUTimer("frame");
  Profiler_EndGPUTimer("frame");
  // Two begin/end pairs, the second primed at creation.
  EXPECT_EQ(Render::GLCounter_Count("glGenQueries"), 1u);
  EXPECT_EQ(Render::GLCounter_Count("glQueryCounter"), 4u);
  // The shutdown releases the queries, so it has to run while the counting layer can still see the
  // delete.
  Profiler_Shutdown();
  EXPECT_GE(Render::GLCounter_Count("glDeleteQueries"), 1u);
  g_GPUProfilingEnabled = false;
}
}  // namespace
