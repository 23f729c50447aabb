// The shader program registry: option bits, keys, the assembled source,
// linking, reloads, and the project's own shaders drawing on the device.
#include <array>
#include <cstring>
#include <unistd.h>

#include "client/render/shadermanager.h"
#include "client/render/texturemanager.h"
#include "core/utils.h"
#include "harness/bm2_test.h"
#include "harness/golden.h"
#include "render_test_support.h"

using namespace rendertest;

namespace {
// Writes the text byte for byte, without a terminating zero, and returns the path to hand to the
// registry. Writing the same name again replaces the file, which the reload test uses to break a
// shader after it was built.
std::string Shader(const std::string& name, const std::string& text) {
  return WriteFixture("shaders/" + name, std::vector<uint8_t>(text.begin(), text.end()));
}

// Builds a program key from an option mask and rows of location, component type, component count
// and normalized flag. The stride is set to 0, so tests that care about it change the layout
// afterwards.
sShaderOptions Key(uint64_t mask, std::initializer_list<std::array<int, 4>> attributes) {
  sShaderOptions key;
  key.mask = mask;
  for (const auto& a : attributes) key.layout.Add(a[0], a[1], a[2], a[3] != 0, 0);
  return key;
}
// The shift is done in 64 bits because option numbers run past 31; SHADER_EMISSIVE_MASKED is 49.
// The option must lie in 0..63, so a -1 from a failed registration has to be caught before it gets
// here.
uint64_t Bit(int option) { return uint64_t(1) << option; }

// The lines the registry puts before its own defines to blank out the precision words. The
// assembled sources are compared as whole strings, so each space and line break here counts.
constexpr const char* kPrecision =
    "#define lowp \n#define mediump \n#define highp \n#define precision \n#define invariant \n";

// The option table is the process's: a test that registers texts gives
// their bits back, so that the next finds the table as the game leaves it.
struct OptionsKept {
  // Taken when the object is made, so it has to be declared before the test registers anything;
  // the destructor then drops the options from this count on.
  const int32_t count = ShaderOptions_Count();
  ~OptionsKept() { ShaderOptions_Forget(count); }
};

TEST(ShaderOptions, TheTableIsFixedAndTextsFindTheirBits) {
  struct Case {
    const char* text;
    int bit;
  };
  const Case cases[] = {
      {"#define MASKED_EXTRA_TEX 2\n", 0},     {"#define ANIMATED_TEX 0\n", 11},
      {"#define ANIMATED_TEX 2\n", 13},        {"#define PREMULTIPLY_ALPHA 1\n", 19},
      {"#define VERTEX_OUTPUT_DEPTH 1\n", 20}, {"#define VERTEX_ANIMATED 1\n", 23},
      {"#define LIGHTS_DEBUG 1\n", 40},        {"#define FOG_OF_WAR 1\n", 42},
      {"#define EMISSIVE_MASKED 1\n", 49},     {"#define TERRAIN_LOW_COST 1\n", 50},
  };
  const OptionsKept kept;
  // Registering a text that is already in the table returns its bit and adds nothing. The value in
  // the define is part of the text, so ANIMATED_TEX 0 and ANIMATED_TEX 2 are separate options,
  // with bits 11 and 13.
  for (const Case& c : cases) {
    EXPECT_EQ(ShaderOptions_Register(c.text), c.bit) << c.text;
    EXPECT_STREQ(ShaderOptions_GetText(c.bit), c.text);
  }
  EXPECT_EQ(SHADER_VERTEX_OUTPUT_DEPTH, 20);
  EXPECT_EQ(SHADER_EMISSIVE_MASKED, 49);
  // Also shows that the registrations above added nothing: a duplicate entry would have raised the
  // count.
  EXPECT_EQ(ShaderOptions_Count(), 51);
  // New texts take the free bits up to 64, then none.
  LogCapture log;
  static std::vector<std::string> texts;
  // All 14 texts are in the vector before the first is registered, so it no longer grows while
  // their c_str() pointers are in use.
  for (int i = 0; i < 14; ++i) texts.push_back("#define EXTRA_" + std::to_string(i) + " 1\n");
  // With 51 bits taken, 13 new texts fill bits 51 to 63, the last that fit a 64-bit mask. The
  // repeat of text 3 must then still find bit 54 although the table is full, and the fourteenth
  // text gets -1.
  for (int i = 0; i < 13; ++i) EXPECT_EQ(ShaderOptions_Register(texts[i].c_str()), 51 + i);
  EXPECT_EQ(ShaderOptions_Register(texts[3].c_str()), 54);
  EXPECT_EQ(ShaderOptions_Register(texts[13].c_str()), -1);
  EXPECT_EQ(log.Count("[Error] ShaderOptions_Register() no bit left"), 1);
  // 64 is one past the highest bit, and the answer is null rather than a read beyond the table.
  EXPECT_EQ(ShaderOptions_GetText(64), nullptr);
}

// The whole table: every option's bit and define text, found again by its
// text. A shipped shader need not read an option (a mod's shader may), so
// none is left out for want of a reader.
TEST(ShaderOptions, EveryBuiltInOptionHasItsBitAndText) {
  struct Row {
    eShaderOption option;
    const char* text;
  };
  // A row's position is its bit number, so a new built-in option belongs at the place its enum
  // value gives, not simply wherever it reads best.
  const Row table[] = {
      {SHADER_MASKED_EXTRA_TEX, "#define MASKED_EXTRA_TEX 2\n"},
      {SHADER_COLOR_GRADED, "#define COLOR_GRADED 1\n"},
      {SHADER_UV_DISTORT, "#define UV_DISTORT 1\n"},
      {SHADER_MAIN_TEX_COLOR, "#define MAIN_TEX_COLOR 1\n"},
      {SHADER_GLOBAL_COLORIZE, "#define GLOBAL_COLORIZE 1\n"},
      {SHADER_INSTANCE_COLORIZE, "#define INSTANCE_COLORIZE 1\n"},
      {SHADER_ENV_DUST, "#define ENV_DUST 1\n"},
      {SHADER_EXPLOSION, "#define EXPLOSION 1\n"},
      {SHADER_SOFT_DEPTH, "#define SOFT_DEPTH 1\n"},
      {SHADER_LIFETIME_FADE, "#define LIFETIME_FADE 1\n"},
      {SHADER_RAND_UV_OFFSET, "#define RAND_UV_OFFSET 1\n"},
      {SHADER_ANIMATED_TEX_0, "#define ANIMATED_TEX 0\n"},
      {SHADER_ANIMATED_TEX_1, "#define ANIMATED_TEX 1\n"},
      {SHADER_ANIMATED_TEX_2, "#define ANIMATED_TEX 2\n"},
      {SHADER_DISTORT_SCENE, "#define DISTORT_SCENE 1\n"},
      {SHADER_EXTERIOR_MASKED, "#define EXTERIOR_MASKED 1\n"},
      {SHADER_LIGHT_VERT, "#define LIGHT_VERT 1\n"},
      {SHADER_TRACERS, "#define TRACERS 1\n"},
      {SHADER_WORLD_SPACE_SPAWN, "#define WORLD_SPACE_SPAWN 1\n"},
      {SHADER_PREMULTIPLY_ALPHA, "#define PREMULTIPLY_ALPHA 1\n"},
      {SHADER_VERTEX_OUTPUT_DEPTH, "#define VERTEX_OUTPUT_DEPTH 1\n"},
      {SHADER_VERTEX_OUTPUT_POSITION, "#define VERTEX_OUTPUT_POSITION 1\n"},
      {SHADER_VERTEX_MULTIPLY_COLOR, "#define VERTEX_MULTIPLY_COLOR 1\n"},
      {SHADER_VERTEX_ANIMATED, "#define VERTEX_ANIMATED 1\n"},
      {SHADER_PIXEL_TEXTURE_DIFFUSE, "#define PIXEL_TEXTURE_DIFFUSE 1\n"},
      {SHADER_PIXEL_TEXTURE_SPECULAR, "#define PIXEL_TEXTURE_SPECULAR 1\n"},
      {SHADER_PIXEL_TEXTURE_REFLECTION, "#define PIXEL_TEXTURE_REFLECTION 1\n"},
      {SHADER_PIXEL_SPECULAR, "#define PIXEL_SPECULAR 1\n"},
      {SHADER_PIXEL_ALPHA_TEST, "#define PIXEL_ALPHA_TEST 1\n"},
      {SHADER_VISUALIZE_MIP_LEVELS, "#define VISUALIZE_MIP_LEVELS 1\n"},
      {SHADER_SCROLL_UVS, "#define SCROLL_UVS 1\n"},
      {SHADER_LIGHTING_ENABLED, "#define LIGHTING_ENABLED 1\n"},
      {SHADER_LIGHTING_DIRECTIONAL, "#define LIGHTING_DIRECTIONAL 1\n"},
      {SHADER_DYNAMIC_SHADOWED, "#define DYNAMIC_SHADOWED 1\n"},
      {SHADER_SHADOWS_LOW_QUALITY, "#define SHADOWS_LOW_QUALITY 1\n"},
      {SHADER_LIGHTING_ONLY, "#define LIGHTING_ONLY 1\n"},
      {SHADER_TERRAIN, "#define TERRAIN 1\n"},
      {SHADER_TERRAIN_TEX_NORMALS, "#define TERRAIN_TEX_NORMALS 1\n"},
      {SHADER_CLUSTER_DECALS, "#define CLUSTER_DECALS 1\n"},
      {SHADER_DECALS_DEBUG, "#define DECALS_DEBUG 1\n"},
      {SHADER_LIGHTS_DEBUG, "#define LIGHTS_DEBUG 1\n"},
      {SHADER_DECAL, "#define DECAL 1\n"},
      {SHADER_FOG_OF_WAR, "#define FOG_OF_WAR 1\n"},
      {SHADER_WIND_ANIM, "#define WIND_ANIM 1\n"},
      {SHADER_IS_HUMAN, "#define IS_HUMAN 1\n"},
      {SHADER_HEIGHT_FOG, "#define HEIGHT_FOG 1\n"},
      {SHADER_DETAIL_TEXTURE, "#define DETAIL_TEXTURE 1\n"},
      {SHADER_HIGHLIGHT_ELLIPSE, "#define HIGHLIGHT_ELLIPSE 1\n"},
      {SHADER_WATER, "#define WATER 1\n"},
      {SHADER_EMISSIVE_MASKED, "#define EMISSIVE_MASKED 1\n"},
      {SHADER_TERRAIN_LOW_COST, "#define TERRAIN_LOW_COST 1\n"},
  };
  // Stops the test if the table and the enum differ in length; the loop runs to
  // SHADER_BUILTIN_OPTIONS and would otherwise read past the rows.
  ASSERT_EQ(int32_t(sizeof(table) / sizeof(table[0])), int32_t(SHADER_BUILTIN_OPTIONS));
  const int32_t count = ShaderOptions_Count();
  for (int32_t bit = 0; bit < SHADER_BUILTIN_OPTIONS; ++bit) {
    // Three views of one option must agree: the enum value, the text stored under the bit, and the
    // bit found again from the text.
    const Row& row = table[bit];
    EXPECT_EQ(int32_t(row.option), bit) << row.text;
    EXPECT_STREQ(ShaderOptions_GetText(bit), row.text) << bit;
    EXPECT_EQ(ShaderOptions_Register(row.text), bit) << row.text;
  }
  EXPECT_EQ(ShaderOptions_Count(), count);  // every text was there already
}

// The registry on the null GL, counted: no device needed.
class RegistryTest : public testing::Test {
 protected:
  // Clears the cached render state along with choosing the null GL, so that bindings remembered
  // from an earlier test are not taken for current ones. The counter is what later hands back the
  // last shader source.
  void SetUp() override {
    Render::UseNullGL();
    g_RenderState = {};
    Render::GLCounter_Install();
    // No data folder here: only the test's own files build, and there is no default program.
    ASSERT_EQ(chdir(bm2test::TempDir().c_str()), 0);
    manager.Init();
    // The null GL compiles nothing, so an empty main() is enough; what matters is that the files
    // exist and have a version line.
    vert = Shader("plain.vert", "#version 140\nvoid main() {}\n");
    frag = Shader("plain.frag", "#version 140\nvoid main() {}\n");
  }
  void TearDown() override {
    manager.Shutdown();
    Render::UseNullGL();
  }
  // A registry of the fixture's own, apart from g_ShaderManager, so indices start at 0 in each
  // test.
  ShaderManager manager;
  std::string vert, frag;
};

// Compares the full text given to GL. The order is the version line, the precision blanks,
// MAX_INSTANCES, the defines of the vertex layout, the options by rising bit, the included text,
// and last the file's body.
TEST_F(RegistryTest, TheAssembledSourceOfAKeyTable) {
  // The included file has an include line of its own, naming a file that exists. Includes go one
  // level deep, so that line must come through as plain text and the words of two.inc must not
  // appear.
  const std::string included = Shader(
      "one.inc", "// first include\n#pragma include <" + bm2test::TempDir() + "/fixtures/shaders/two.inc>\n");
  Shader("two.inc", "never expanded\n");
  // The include lines stay in the body after their text was put in front. The missing one adds
  // nothing and does not stop the build.
  const std::string body =
      "#pragma include <" + included + ">\n#pragma include <missing.inc>\nvoid main() {}\n";
  // The comment before "#version" is dropped from the result, since GLSL wants the version line
  // ahead of the defines and the registry starts the source with it.
  const std::string withVersion = Shader("with_version.frag", "// lead comment\n#version 140\n" + body);
  const std::string withoutVersion = Shader("without_version.frag", body);
  // One line break more than the file has: the registry adds one after an included text, so a file
  // without a final break cannot run into the next line.
  const std::string includeText =
      "// first include\n#pragma include <" + bm2test::TempDir() + "/fixtures/shaders/two.inc>\n\n";
  struct Case {
    const std::string* path;
    sShaderOptions key;
    std::string expected;
  };
  // MAX_INSTANCES is 5 with VERTEX_ANIMATED and 100 without. Position and blend weight bring no
  // define; a colour of normalized bytes brings two. The first mask names bits 23, 24 and 0, and
  // the defines come out as 0, 23, 24 because the order follows the bits.
  const Case cases[] = {
      {&withVersion,
       Key(Bit(SHADER_VERTEX_ANIMATED) | Bit(SHADER_PIXEL_TEXTURE_DIFFUSE) | Bit(SHADER_MASKED_EXTRA_TEX),
           {{VATTR_POSITION, VCT_FLOAT, 3, 0},
            {VATTR_COLOR, VCT_UNSIGNED_BYTE, 4, 1},
            {VATTR_TEXCOORD1, VCT_FLOAT, 2, 0},
            {VATTR_NORMAL, VCT_FLOAT, 3, 0},
            {VATTR_BLEND_WEIGHT, VCT_FLOAT, 4, 0}}),
       std::string("#version 140\n") + kPrecision +
           "#define MAX_INSTANCES 5\n#define VERTEX_COLOR 1\n#define VERTEX_COLOR_sRGB 1\n"
           "#define VERTEX_TEXCOORD1 1\n#define VERTEX_NORMAL 1\n#define MASKED_EXTRA_TEX 2\n"
           "#define VERTEX_ANIMATED 1\n#define PIXEL_TEXTURE_DIFFUSE 1\n" +
           includeText + body},
      {&withVersion,
       Key(0, {{VATTR_POSITION, VCT_FLOAT, 3, 0},
               {VATTR_TANGENT, VCT_FLOAT, 4, 0},
               {VATTR_TEXCOORD2, VCT_FLOAT, 2, 0}}),
       std::string("#version 140\n") + kPrecision +
           "#define MAX_INSTANCES 100\n#define VERTEX_TANGENT 1\n#define VERTEX_TEXCOORD2 1\n" + includeText +
           body},
      // Without "#version" the blanks and defines come first.
      {&withoutVersion, Key(Bit(SHADER_WATER), {}),
       std::string(kPrecision) + "#define MAX_INSTANCES 100\n#define WATER 1\n" + includeText + body},
  };
  for (const Case& c : cases) {
    const int32_t index = manager.GetProgram(vert.c_str(), c.path->c_str(), c.key);
    ASSERT_GE(index, 0);
    // The fragment stage is built last.
    EXPECT_EQ(std::string(Render::GLCounter_LastShaderSource()), c.expected);
  }
}

// A key is the two paths, the mask, and for the attributes within the count their fields and
// stride. Offsets are left out because they say where the data lies, not how the shader reads it.
TEST_F(RegistryTest, KeysCompareLayoutsAndPathsButNotOffsets) {
  sShaderOptions key = Key(Bit(SHADER_PIXEL_TEXTURE_DIFFUSE), {{VATTR_POSITION, VCT_FLOAT, 3, 0}});
  key.layout.attributes[0].stride = 24;
  const int32_t a = manager.GetProgram(vert.c_str(), frag.c_str(), key);
  sShaderOptions offsets = key;
  offsets.layout.attributes[0].offset = 12;
  // The layout has one attribute, so entry 3 is leftover storage. A comparison of the whole
  // struct's bytes would see the 99 and build a needless second program.
  offsets.layout.attributes[3].location = 99;  // beyond the count: not part of the key
  EXPECT_EQ(manager.GetProgram(vert.c_str(), frag.c_str(), offsets), a);
  sShaderOptions stride = key;
  stride.layout.attributes[0].stride = 20;
  // Stride 20 instead of 24 gives a new program; asking again with the same key must return that
  // one, not a third.
  const int32_t b = manager.GetProgram(vert.c_str(), frag.c_str(), stride);
  EXPECT_NE(b, a);
  EXPECT_EQ(manager.GetProgram(vert.c_str(), frag.c_str(), stride), b);
  // The same text as plain.frag under another name: programs are told apart by path, not by
  // content.
  const std::string otherFrag = Shader("other.frag", "#version 140\nvoid main() {}\n");
  EXPECT_NE(manager.GetProgram(vert.c_str(), otherFrag.c_str(), key), a);
  sShaderOptions normalized = key;
  normalized.layout.attributes[0].normalized = true;
  EXPECT_NE(manager.GetProgram(vert.c_str(), frag.c_str(), normalized), a);
  // The stored key keeps no offsets.
  EXPECT_EQ(manager.GetProgramByIndex(a)->options.layout.attributes[0].offset, 0u);
  // Out of range: the default program, or none without one.
  EXPECT_EQ(manager.GetProgramByIndex(-1), nullptr);
  // With a default set, a bad index gives the default program instead of null, so a caller can go
  // on drawing. Count() is tested too, as the first index past the end.
  manager.defaultProgram = b;
  EXPECT_EQ(manager.GetProgramByIndex(-1), manager.GetProgramByIndex(b));
  EXPECT_EQ(manager.GetProgramByIndex(manager.Count()), manager.GetProgramByIndex(b));
}

// The step is n to 2n + 1, so 100 becomes 201. A capacity that simply doubled would be 200.
TEST_F(RegistryTest, TheRegistryStartsAt100AndGrowsTo2nPlus1) {
  EXPECT_EQ(manager.programs.Capacity(), 100);
  // One pair of files with 101 different masks gives 101 programs. Each index equals the number of
  // programs made before it, and the last request, i = 100, is the one that forces the growth.
  for (int i = 0; i < 101; ++i)
    ASSERT_EQ(manager.GetProgram(vert.c_str(), frag.c_str(), Key(uint64_t(i), {})), i);
  EXPECT_EQ(manager.programs.Capacity(), 201);
}

TEST_F(RegistryTest, PiecesThatDoNotFitAreLeftOutAndLogged) {
  LogCapture log;
  // 70000 blanks are more than the 65536-byte source buffer. The piece is left out whole and the
  // build goes on with what fits, so on the null GL the program still gets an index. The vertex
  // file fits, hence one message.
  const std::string huge = Shader("huge.frag", "#version 140\n" + std::string(70000, ' ') + "\n");
  EXPECT_GE(manager.GetProgram(vert.c_str(), huge.c_str(), Key(0, {})), 0);
  EXPECT_EQ(log.Count("do not fit the 65536-byte source buffer, left out"), 1);
  EXPECT_LT(strlen(Render::GLCounter_LastShaderSource()), 65536u);

  const OptionsKept kept;
  // Each of these defines is 1218 bytes long: 17 for the start, 1200 digits and the line break.
  // The room for defines takes the first but not both.
  static std::string longDefine = "#define LONG_ONE " + std::string(1200, '1') + "\n";
  static std::string longDefine2 = "#define LONG_TWO " + std::string(1200, '2') + "\n";
  const int one = ShaderOptions_Register(longDefine.c_str()),
            two = ShaderOptions_Register(longDefine2.c_str());
  // Checked before the mask is built, since shifting by -1 is undefined. If the second
  // registration found a bit, the first did too.
  ASSERT_GE(two, 0);
  // Drops the message about the huge file, so the count of two below belongs to this program's
  // vertex and fragment stages.
  log.Clear();
  ASSERT_GE(manager.GetProgram(vert.c_str(), frag.c_str(), Key(Bit(one) | Bit(two), {})), 0);
  EXPECT_EQ(log.Count("left out"), 2);  // once per stage
  const std::string text = Render::GLCounter_LastShaderSource();
  // The define with the lower bit is placed first and stays; the second is missing from its first
  // character on, not cut in the middle of a line.
  EXPECT_NE(text.find("#define LONG_ONE"), std::string::npos);
  EXPECT_EQ(text.find("#define LONG_TWO"), std::string::npos);
}

// ---- on the device

using ShaderDeviceTest = EngineTest;

TEST_F(ShaderDeviceTest, LinkingBindsAttributesSamplersTheBlockAndCachesLocations) {
  // Each uniform declared here is also used, because a GL linker may drop unused ones, and their
  // locations would then be -1. The arrays are read too, so that element [0] can be found by name.
  const std::string vert = Shader("full.vert", R"(#version 140
layout(std140) uniform uniforms { vec4 uFirst; };
in vec3 inPosition;
in vec4 inColor;
uniform mat4 inProjMatrix;
uniform mat4 inViewMatrix;
uniform mat3x4 inModelMatrix[4];
uniform mat3 inNormalMatrix;
uniform mat3x4 inBoneMatrixArray[8];
uniform float inAOCastHeight[4];
out vec4 vColor;
void main() {
  vec3 p = vec4(inPosition, 1.0) * inModelMatrix[gl_InstanceID] + vec4(inPosition, 1.0) * inBoneMatrixArray[1];
  vColor = inColor + vec4(inNormalMatrix * p, inAOCastHeight[gl_InstanceID]) + uFirst;
  gl_Position = inProjMatrix * inViewMatrix * vec4(p, 1.0);
}
)");
  // One sampler for several kinds of texture, with numbers that test the name rule: 0, 3, 7, 12,
  // 23, then 24 beyond the numbered range, and a name without a number. All are sampled, so none
  // is optimized away.
  const std::string frag = Shader("full.frag", R"(#version 140
in vec4 vColor;
uniform sampler2D inTex0;
uniform isampler2D inTex3;
uniform sampler2DArray inTex7;
uniform sampler2DShadow inTex12;
uniform samplerCube inTex23;
uniform sampler2D inTex24;
uniform sampler2D inTexture;
uniform vec4 inMultiplyColor[4];
uniform vec4 inFragInstanceData[4];
out vec4 outFragColor;
void main() {
  outFragColor = vColor * inMultiplyColor[0] + inFragInstanceData[1] + texture(inTex0, vec2(0.5))
      + vec4(texture(inTex3, vec2(0.5))) + texture(inTex7, vec3(0.5)) + texture(inTex12, vec3(0.5))
      + texture(inTex23, vec3(1.0)) + texture(inTex24, vec2(0.5)) + texture(inTexture, vec2(0.5));
}
)");
  // Static because the hook below has to be a plain function pointer, which a lambda with captures
  // cannot become. The real function is kept the same way, so the hook can pass the call on.
  static std::vector<GLuint> attached;
  static decltype(g_GL.glAttachShader) realAttach;
  realAttach = g_GL.glAttachShader;
  g_GL.glAttachShader = [](GLuint program, GLuint shader) {
    attached.push_back(shader);
    realAttach(program, shader);
  };
  Render::GLCounter_Install();
  const int32_t index = g_ShaderManager->GetProgram(vert.c_str(), frag.c_str(), Key(0, {}));
  // Hook and counter come off in the reverse of the order they went on: the counter was laid over
  // the hook, so it is removed before the real function goes back.
  Render::GLCounter_Remove();
  g_GL.glAttachShader = realAttach;
  ASSERT_GE(index, 0) << log.Text();
  const sShaderProgram& p = *g_ShaderManager->GetProgramByIndex(index);
  // The fragment shader is attached before the vertex shader, and nothing else is attached.
  ASSERT_EQ(attached.size(), 2u);
  EXPECT_EQ(attached[0], p.fragment->glName);
  EXPECT_EQ(attached[1], p.vertex->glName);
  // The shader has one uniform block and it is bound to its binding point once, at link time.
  // Setting the samplers must also leave no program current, which the cached 0 shows.
  EXPECT_EQ(Render::GLCounter_Count("glUniformBlockBinding"), 1u);
  EXPECT_EQ(g_RenderState.program, 0u);

  auto location = GLProc<GLint (*)(GLuint, const char*)>("glGetUniformLocation");
  // Array uniforms are asked for by their first element, the form in which GL lists them. That
  // location is the one to pass when uploading several elements in one call.
  const std::pair<const char*, int32_t> cached[] = {
      {"inProjMatrix", p.projMatrix},
      {"inViewMatrix", p.viewMatrix},
      {"inModelMatrix[0]", p.modelMatrix},
      {"inNormalMatrix", p.normalMatrix},
      {"inBoneMatrixArray[0]", p.boneMatrixArray},
      {"inFragInstanceData[0]", p.fragInstanceData},
      {"inMultiplyColor[0]", p.multiplyColor},
      {"inAOCastHeight[0]", p.aoCastHeight},
  };
  for (const auto& [name, value] : cached) {
    // Needed beside the comparison: had the linker dropped a uniform, both sides would be -1 and
    // would agree.
    EXPECT_GE(value, 0) << name;
    EXPECT_EQ(value, location(p.glName, name)) << name;
  }
  // The lookup can also return the hash of the name, which must be that of Utils::HashString().
  // The pointer is optional, as the call for inNothing shows, and an unknown name gives -1.
  uint32_t hash = 0;
  EXPECT_EQ(p.GetUniformLocation("inMultiplyColor[0]", &hash), p.multiplyColor);
  EXPECT_EQ(hash, Utils::HashString("inMultiplyColor[0]"));
  EXPECT_EQ(p.GetUniformLocation("inNothing"), -1);

  auto getUniform = GLProc<void (*)(GLuint, GLint, GLint*)>("glGetUniformiv");
  // The digits after inTex give the texture unit, up to 23. inTex24 and inTexture are expected on
  // unit 0, which is also the value a GL sampler has if nobody sets it.
  const std::pair<const char*, int> units[] = {{"inTex0", 0},   {"inTex3", 3},   {"inTex7", 7},
                                               {"inTex12", 12}, {"inTex23", 23}, {"inTex24", 0},
                                               {"inTexture", 0}};
  for (const auto& [name, unit] : units) {
    // Starts at -1, a unit that cannot exist, so a query that writes nothing fails the comparison
    // even where 0 is expected.
    GLint value = -1;
    getUniform(p.glName, location(p.glName, name), &value);
    EXPECT_EQ(value, unit) << name;
  }
  bool sawPosition = false, sawColor = false;
  // Searched by name because GL gives no promise about the order of active attributes. The
  // locations are fixed by the engine, 0 for position and 5 for colour, so one vertex layout works
  // with all its programs.
  for (const sShaderVariable& a : p.attributes) {
    if (strcmp(a.name, "inPosition") == 0) sawPosition = a.location == 0;
    if (strcmp(a.name, "inColor") == 0) sawColor = a.location == 5;
  }
  EXPECT_TRUE(sawPosition && sawColor);
}

TEST_F(ShaderDeviceTest, AFailedLinkGoesThroughTheBoxAndACompileErrorDoesNot) {
  ErrorBoxRecorder boxes;
  // Without main() the vertex shader can still compile, so the failure comes at the link, the
  // stage this half of the test is about.
  const std::string noMain = Shader("no_main.vert", "#version 140\nin vec3 inPosition;\n");
  const std::string frag =
      Shader("ok.frag", "#version 140\nout vec4 outFragColor;\nvoid main() { outFragColor = vec4(1.0); }\n");
  // A program that fails must not stay in the registry; the count after the failure has to equal
  // this one.
  const int32_t before = g_ShaderManager->Count();
  EXPECT_EQ(g_ShaderManager->GetProgram(noMain.c_str(), frag.c_str(), Key(0, {})), -1);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  // The first part of a recorded box tells where the error was raised, the second carries the
  // message with both paths. The line number is left open, so moving code in shadermanager.cpp
  // does not break the test.
  EXPECT_NE(boxes.boxes[0].first.find("shadermanager.cpp, line "), std::string::npos) << boxes.boxes[0].first;
  EXPECT_NE(boxes.boxes[0].second.find("[Error] sShaderProgram::CreateProgram(" + noMain + " + " + frag +
                                       "): Failed to link program with error: "),
            std::string::npos)
      << boxes.boxes[0].second;
  EXPECT_EQ(g_ShaderManager->Count(), before);

  // The compile error goes to the log only. The number of boxes stays at the one from the link
  // failure, while the result is -1 in both cases.
  const std::string broken = Shader("broken.frag", "#version 140\nvoid main() { this is not glsl }\n");
  const std::string vert = Shader("ok.vert", "#version 140\nvoid main() { gl_Position = vec4(0.0); }\n");
  EXPECT_EQ(g_ShaderManager->GetProgram(vert.c_str(), broken.c_str(), Key(0, {})), -1);
  EXPECT_EQ(boxes.boxes.size(), 1u);
  EXPECT_TRUE(log.Has("sShaderProgram::BuildShader(" + broken + ")\n"));
  EXPECT_TRUE(log.Has("error")) << log.Text();
  // A file that is not there has its own message and also gives -1.
  EXPECT_EQ(g_ShaderManager->GetProgram(vert.c_str(), "missing.frag", Key(0, {})), -1);
  EXPECT_TRUE(log.Has("[Error] sShaderProgram::BuildShader(missing.frag) Could not find file !\n"));
}

TEST_F(ShaderDeviceTest, AReloadRebuildsInPlaceAndKeepsEveryIndex) {
  const std::string vert = Shader(
      "r.vert", "#version 140\nin vec3 inPosition;\nvoid main() { gl_Position = vec4(inPosition, 1.0); }\n");
  const std::string good =
      "#version 140\nout vec4 outFragColor;\nvoid main() { outFragColor = vec4(1.0); }\n";
  const std::string fragA = Shader("a.frag", good), fragB = Shader("b.frag", good);
  const int32_t a = g_ShaderManager->GetProgram(vert.c_str(), fragA.c_str(), Key(0, {}));
  const int32_t b = g_ShaderManager->GetProgram(vert.c_str(), fragB.c_str(), Key(0, {}));
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // Static, so that the listeners can be plain function pointers without captures. Both programs
  // add to the same number; what matters is how many rebuilt.
  static int reloaded = 0;
  g_ShaderManager->GetProgramByIndex(a)->SetReloadListener([](sShaderProgram*, void*) { ++reloaded; },
                                                           nullptr);
  g_ShaderManager->GetProgramByIndex(b)->SetReloadListener([](sShaderProgram*, void*) { ++reloaded; },
                                                           nullptr);
  // Breaks the file on disk after its program was built. The program in use is untouched until the
  // reload reads the file again.
  Shader("b.frag", "#version 140\nvoid main() { broken }\n");
  const int32_t count = g_ShaderManager->Count();
  g_ShaderManager->ReloadPrograms();
  EXPECT_EQ(g_ShaderManager->Count(), count);
  // A listener runs only for a program that was rebuilt: the one on a.frag counts, the one on
  // b.frag does not. Code that caches locations can therefore take the call as a sign that the
  // program is usable.
  EXPECT_EQ(reloaded, 1);
  const sShaderProgram* pa = g_ShaderManager->GetProgramByIndex(a);
  const sShaderProgram* pb = g_ShaderManager->GetProgramByIndex(b);
  EXPECT_NE(pa->glName, 0u);
  // The failed program loses its GL object and its shader but keeps its place, so indices stored
  // elsewhere still mean what they did. Its glName of 0 is the mark of a program that cannot draw.
  EXPECT_EQ(pb->glName, 0u);
  EXPECT_EQ(pb->vertex, nullptr);
  // Both keep their indices; the broken one stays unusable under it.
  EXPECT_EQ(g_ShaderManager->GetProgram(vert.c_str(), fragA.c_str(), Key(0, {})), a);
  EXPECT_EQ(g_ShaderManager->GetProgram(vert.c_str(), fragB.c_str(), Key(0, {})), b);
  EXPECT_NE(g_ShaderManager->GetProgramByIndex(g_ShaderManager->defaultProgram)->glName, 0u);
}

// Start-up registers programs without building them: the first use builds
// one, a map load builds the rest, a missing file still fails at once.
TEST_F(ShaderDeviceTest, DeferredProgramsBuildOnFirstUseOrAllAtOnce) {
  // Four requests are made while builds are deferred: two ordinary programs, a fullscreen one
  // sharing da.frag, and one with a missing file. Then each way of getting them built is tried in
  // turn: lookup by index, and BuildPending().
  const std::string vert = Shader(
      "d.vert", "#version 140\nin vec3 inPosition;\nvoid main() { gl_Position = vec4(inPosition, 1.0); }\n");
  const std::string good = "#version 140\nout vec4 outFragColor;\nvoid main() { outFragColor = vec4(1.0); }\n";
  const std::string fragA = Shader("da.frag", good), fragB = Shader("db.frag", good);
  g_ShaderManager->deferBuilds = true;
  const int32_t a = g_ShaderManager->GetProgram(vert.c_str(), fragA.c_str(), Key(0, {}));
  const int32_t b = g_ShaderManager->GetProgram(vert.c_str(), fragB.c_str(), Key(0, {}));
  const int32_t fullscreen = g_ShaderManager->AddFullscreenProgram(fragA.c_str());
  const int32_t missing = g_ShaderManager->GetProgram(vert.c_str(), "missing_deferred.frag", Key(0, {}));
  // Switching the flag off builds nothing by itself; the three programs checked below are still
  // pending after it.
  g_ShaderManager->deferBuilds = false;
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_GE(fullscreen, 0);
  // Deferral puts off the compile, not the search for the file, so a wrong path still fails where
  // it was asked for.
  EXPECT_EQ(missing, -1);
  EXPECT_TRUE(log.Has("[Error] sShaderProgram::BuildShader(missing_deferred.frag) Could not find file !\n"));
  // BuildShader() logs the path when it compiles. The missing line shows that da.frag was not even
  // compiled, although two programs name it.
  EXPECT_FALSE(log.Has("sShaderProgram::BuildShader(" + fragA + ")\n"));
  // Reads the programs array directly. GetProgramByIndex() counts as a first use and would build
  // the program this loop wants to find pending.
  for (int32_t index : {a, b, fullscreen}) {
    EXPECT_TRUE(g_ShaderManager->programs[index]->pending) << index;
    EXPECT_EQ(g_ShaderManager->programs[index]->glName, 0u) << index;
  }
  // The same key finds the pending program.
  EXPECT_EQ(g_ShaderManager->GetProgram(vert.c_str(), fragA.c_str(), Key(0, {})), a);
  // A reload leaves pending programs to their first use.
  g_ShaderManager->ReloadPrograms();
  EXPECT_TRUE(g_ShaderManager->programs[a]->pending);

  // This lookup is the first use: the program is compiled and linked before the pointer comes
  // back, so the caller can draw with it at once. The others are not touched, as the check on b
  // shows.
  const sShaderProgram* pa = g_ShaderManager->GetProgramByIndex(a);
  EXPECT_FALSE(pa->pending);
  EXPECT_NE(pa->glName, 0u);
  EXPECT_TRUE(log.Has("sShaderProgram::BuildShader(" + fragA + ")\n"));
  EXPECT_TRUE(g_ShaderManager->programs[b]->pending);
  // Two are left, b and the fullscreen program, since a was built by the lookup above. The second
  // call finds nothing to do and returns 0.
  EXPECT_EQ(g_ShaderManager->BuildPending(), 2);
  EXPECT_EQ(g_ShaderManager->BuildPending(), 0);
  EXPECT_NE(g_ShaderManager->programs[b]->glName, 0u);
  EXPECT_NE(g_ShaderManager->programs[fullscreen]->glName, 0u);
  EXPECT_FALSE(log.Has("[Error] sShaderProgram::CreateProgram")) << log.Text();
}

// Every key that the instance, 2D, text and scene code asks of the shared
// shaders builds and links.
TEST_F(ShaderDeviceTest, TheGamesKeysAllLink) {
  using A = std::array<int, 4>;
  // Each row is location, component type, component count and normalized flag, in the order Add()
  // takes them. Only the colour is normalized, so its bytes reach the shader as 0..1; bone indices
  // stay unscaled.
  const A pos{VATTR_POSITION, VCT_FLOAT, 3, 0}, normal{VATTR_NORMAL, VCT_FLOAT, 3, 0};
  const A color{VATTR_COLOR, VCT_UNSIGNED_BYTE, 4, 1}, uv1{VATTR_TEXCOORD1, VCT_FLOAT, 2, 0};
  const A uv2{VATTR_TEXCOORD2, VCT_FLOAT, 2, 0}, index{VATTR_BLEND_INDEX, VCT_UNSIGNED_BYTE, 4, 0};
  const A weight{VATTR_BLEND_WEIGHT, VCT_FLOAT, 4, 0};
  // Gives all attributes of a layout the same stride. The stride is part of the key, so the same
  // attributes with 24 and with 0 would be two programs.
  auto with = [](std::initializer_list<A> attributes, int stride) {
    sShaderOptions key;
    for (const A& a : attributes) key.layout.Add(a[0], a[1], a[2], a[3] != 0, stride);
    return key;
  };
  auto mask = [](std::initializer_list<int> options) {
    uint64_t m = 0;
    for (int o : options) m |= Bit(o);
    return m;
  };
  // The options shared by the lit cases. Two cases below take SHADER_CLUSTER_DECALS out again with
  // a bit mask.
  const uint64_t lit = mask({SHADER_FOG_OF_WAR, SHADER_LIGHTING_ENABLED, SHADER_LIGHTING_DIRECTIONAL,
                             SHADER_DYNAMIC_SHADOWED, SHADER_CLUSTER_DECALS});
  const uint64_t material =
      mask({SHADER_PIXEL_TEXTURE_DIFFUSE, SHADER_PIXEL_TEXTURE_SPECULAR, SHADER_DETAIL_TEXTURE,
            SHADER_PIXEL_SPECULAR, SHADER_VERTEX_MULTIPLY_COLOR});
  struct Case {
    const char* what;
    const char* vertex;
    const char* fragment;
    sShaderOptions key;
  };
  // Takes the key by value, so the mask is set on a copy and the list of cases can be written as
  // plain expressions.
  auto keyed = [](uint64_t m, sShaderOptions k) {
    k.mask = m;
    return k;
  };
  const Case cases[] = {
      {"2D quads", kUnifiedVertPath, kUnifiedFragPath,
       keyed(Bit(SHADER_PIXEL_TEXTURE_DIFFUSE), with({pos, uv1, color}, 24))},
      {"text", kUnifiedVertPath, "data/shaders/font.frag",
       keyed(mask({SHADER_PIXEL_TEXTURE_DIFFUSE, SHADER_VERTEX_MULTIPLY_COLOR}), with({pos, uv1}, 20))},
      {"ground occlusion", kUnifiedVertPath, "data/shaders/gossao.frag",
       keyed(Bit(SHADER_VERTEX_OUTPUT_DEPTH), with({pos}, 0))},
      {"skinned ground occlusion", kUnifiedVertPath, "data/shaders/gossao.frag",
       keyed(mask({SHADER_VERTEX_OUTPUT_DEPTH, SHADER_VERTEX_ANIMATED}), with({pos, index, weight}, 0))},
      {"depth", kUnifiedVertPath, kUnifiedFragPath, keyed(0, with({pos}, 0))},
      {"wind depth", kUnifiedVertPath, kUnifiedFragPath, keyed(Bit(SHADER_WIND_ANIM), with({pos, color}, 0))},
      {"alpha-tested skinned depth", kUnifiedVertPath, kUnifiedFragPath,
       keyed(mask({SHADER_VERTEX_ANIMATED, SHADER_PIXEL_TEXTURE_DIFFUSE, SHADER_PIXEL_ALPHA_TEST}),
             with({pos, uv1, index, weight}, 0))},
      {"lit model", kUnifiedVertPath, kUnifiedFragPath,
       keyed(lit | material, with({pos, normal, color, uv1, uv2}, 0))},
      {"lit skinned human", kUnifiedVertPath, kUnifiedFragPath,
       keyed(lit | material | Bit(SHADER_VERTEX_ANIMATED), with({pos, normal, uv1, index, weight}, 0))},
      {"every model option", kUnifiedVertPath, kUnifiedFragPath,
       keyed(lit | material |
                 mask({SHADER_PIXEL_TEXTURE_REFLECTION, SHADER_EMISSIVE_MASKED, SHADER_WIND_ANIM,
                       SHADER_PIXEL_ALPHA_TEST, SHADER_WATER, SHADER_HEIGHT_FOG}),
             with({pos, normal, color, uv1, uv2}, 0))},
      {"unlit mesh", kUnifiedVertPath, kUnifiedFragPath,
       keyed(mask({SHADER_FOG_OF_WAR, SHADER_PIXEL_TEXTURE_DIFFUSE}), with({pos, uv1}, 0))},
      {"colour lines", kUnifiedVertPath, kUnifiedFragPath, keyed(0, with({pos, color}, 24))},
      {"flat colour", kUnifiedVertPath, kUnifiedFragPath,
       keyed(Bit(SHADER_VERTEX_MULTIPLY_COLOR), with({pos}, 24))},
      {"fullscreen textured", kFullscreenVertPath, kUnifiedFragPath,
       keyed(Bit(SHADER_PIXEL_TEXTURE_DIFFUSE), {})},
      // The human body and the launcher's round: shaded as a person, no ground decals.
      {"human body", kUnifiedVertPath, kUnifiedFragPath,
       keyed((lit & ~Bit(SHADER_CLUSTER_DECALS)) | material | mask({SHADER_VERTEX_ANIMATED, SHADER_IS_HUMAN}),
             with({pos, normal, uv1, index, weight}, 0))},
      {"launcher round", kUnifiedVertPath, kUnifiedFragPath,
       keyed((lit & ~Bit(SHADER_CLUSTER_DECALS)) | Bit(SHADER_PIXEL_TEXTURE_DIFFUSE) | Bit(SHADER_IS_HUMAN),
             with({pos, normal, uv1}, 0))},
      // Options no shipped shader reads are harmless defines.
      {"unread model options", kUnifiedVertPath, kUnifiedFragPath,
       keyed(lit | mask({SHADER_VERTEX_OUTPUT_POSITION, SHADER_SCROLL_UVS, SHADER_SHADOWS_LOW_QUALITY,
                         SHADER_DECAL, SHADER_IS_HUMAN}),
             with({pos, normal}, 0))},
      {"unread particle options", "data/shaders/particles.vert", "data/shaders/particles.frag",
       keyed(mask({SHADER_INSTANCE_COLORIZE, SHADER_ENV_DUST, SHADER_EXPLOSION}), with({pos, uv1}, 20))},
  };
  // A failed case does not end the loop, so one run names all the keys that do not link.
  for (const Case& c : cases)
    EXPECT_GE(g_ShaderManager->GetProgram(c.vertex, c.fragment, c.key), 0) << c.what;
  // A fullscreen program is always a new one.
  const int32_t fullscreen = g_ShaderManager->AddFullscreenProgram(kUnifiedFragPath);
  EXPECT_GE(fullscreen, 0);
  // The same path twice gives two programs with neighbouring indices. The ordinary lookup would
  // have returned the first one again.
  EXPECT_EQ(g_ShaderManager->AddFullscreenProgram(kUnifiedFragPath), fullscreen + 1);
  EXPECT_FALSE(log.Has("[Error")) << log.Text();
}

// The 2D, unlit, skinned and instanced paths of the shared shaders, one
// quadrant each, against a golden image.
TEST_F(ShaderDeviceTest, TheDrawingPathsMatchTheirGoldenImage) {
  PushTarget("paths", 64, 64, TEXFMT_RGBA8);
  Render::Clear(1 | 2, 0xFF202020u);
  // Used for both projection and view, so vertex positions after the model matrix are already clip
  // coordinates: x and y from -1 to 1 span the 64 pixels.
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  auto program = [](uint64_t m, std::initializer_list<std::array<int, 5>> attributes) {
    sShaderOptions key;
    key.mask = m;
    for (const auto& a : attributes) key.layout.Add(a[0], a[1], a[2], a[3] != 0, a[4]);
    const int32_t index = g_ShaderManager->GetProgram(kUnifiedVertPath, kUnifiedFragPath, key);
    // EXPECT rather than ASSERT: the lambda returns a pointer, and an ASSERT macro can only leave
    // a function that returns void.
    EXPECT_GE(index, 0);
    const sShaderProgram* p = g_ShaderManager->GetProgramByIndex(index);
    // The program is made current here because glUniform calls act on the current program. The
    // uniforms of one path must be set before the next path asks for its program.
    Render::UseProgram(p->glName);
    return p;
  };
  auto setModel = [&identity](const sShaderProgram* p, std::initializer_list<float> rows, int count) {
    // A model matrix is 12 floats, three rows of four with the shift in the fourth, so the list
    // must hold 12 * count values. GL_FALSE is right for them: GL's 3x4 form is three columns of
    // four floats, and each column receives one such row.
    g_GL.glUniformMatrix4fv(p->projMatrix, 1, GL_TRUE, identity);
    g_GL.glUniformMatrix4fv(p->viewMatrix, 1, GL_TRUE, identity);
    g_GL.glUniformMatrix3x4fv(p->modelMatrix, count, GL_FALSE, rows.begin());
  };

  // 2D: a textured quad with vertex colours (packed sRGB) in the bottom left.
  const uint8_t texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  const uint32_t texture =
      g_TextureManager.CreateTexture("checker", 2, 2, 1, TEXFMT_RGBA8, 0, false, texels, 16);
  // Nearest filtering gives four flat fields with hard edges, which are easier to compare with an
  // image than a blend of the four texels.
  g_TextureManager.SetFiltering(texture, TEXFILTER_NEAREST, TEXFILTER_NEAREST);
  g_TextureManager.Bind(texture, 0);
  const sShaderProgram* quad =
      program(Bit(SHADER_PIXEL_TEXTURE_DIFFUSE), {{VATTR_POSITION, VCT_FLOAT, 3, 0, 24},
                                                  {VATTR_TEXCOORD1, VCT_FLOAT, 2, 0, 24},
                                                  {VATTR_COLOR, VCT_UNSIGNED_BYTE, 4, 1, 24}});
  setModel(quad, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, 1);
  // Five floats and four colour bytes make 24 bytes, the stride given in the key above. A field
  // added here would have to change both.
  struct V {
    float x, y, z, u, v;
    uint32_t color;
  };
  // One corner is mid grey, 0x80, and the others white, so the colour is interpolated across the
  // quad and the conversion of the packed sRGB bytes shows in the picture.
  const V corners[4] = {{-0.9f, -0.9f, 0, 0, 0, 0xFFFFFFFFu},
                        {-0.1f, -0.9f, 0, 1, 0, 0xFFFFFFFFu},
                        {-0.1f, -0.1f, 0, 1, 1, 0xFF808080u},
                        {-0.9f, -0.1f, 0, 0, 1, 0xFFFFFFFFu}};
  sVertexLayout layout = g_DefaultVertexLayout;
  // The default layout's offsets count from the start of a vertex. Drawing from client memory
  // needs real addresses, so the array's address is added, on a copy that leaves the global layout
  // as it was.
  for (int i = 0; i < layout.count; ++i) layout.attributes[i].offset += reinterpret_cast<uintptr_t>(corners);
  // Two triangles that share the diagonal from corner 0 to corner 2. The skinned quad and the
  // instanced squares use the same six indices.
  const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
  Render::DrawClientArrays(layout, indices, 6, PRIM_TRIANGLES);

  // Unlit: a flat orange triangle in the bottom right.
  const sShaderProgram* flat =
      program(Bit(SHADER_VERTEX_MULTIPLY_COLOR), {{VATTR_POSITION, VCT_FLOAT, 3, 0, 12}});
  setModel(flat, {1, 0, 0, 0.5f, 0, 1, 0, -0.5f, 0, 0, 1, 0}, 1);  // moved by (0.5, -0.5)
  const float orange[4] = {1.0f, 0.5f, 0.0f, 1.0f};
  g_GL.glUniform4fv(flat->multiplyColor, 1, orange);
  // After the shift of (0.5, -0.5) the base runs from x = 0.1 to 0.9 at y = -0.9 and the tip lies
  // at (0.5, -0.1), inside the bottom right quadrant.
  const float triangle[9] = {-0.4f, -0.4f, 0, 0.4f, -0.4f, 0, 0, 0.4f, 0};
  sVertexLayout positions = {};
  positions.Add(VATTR_POSITION, VCT_FLOAT, 3, false, 12, reinterpret_cast<uintptr_t>(triangle));
  // No index list here: the three vertices are taken in the order they stand.
  Render::DrawClientArrays(positions, nullptr, 3, PRIM_TRIANGLES);

  // Skinned: a quad in the top left whose top edge follows bone 1 (up and
  // right), its bottom edge bone 0 (in place).
  const sShaderProgram* skinned = program(Bit(SHADER_VERTEX_ANIMATED) | Bit(SHADER_VERTEX_MULTIPLY_COLOR),
                                          {{VATTR_POSITION, VCT_FLOAT, 3, 0, 32},
                                           {VATTR_BLEND_INDEX, VCT_UNSIGNED_BYTE, 4, 0, 32},
                                           {VATTR_BLEND_WEIGHT, VCT_FLOAT, 4, 0, 32}});
  setModel(skinned, {1, 0, 0, -0.5f, 0, 1, 0, 0.5f, 0, 0, 1, 0}, 1);
  // Two bones of 12 floats. Bone 0 is the identity and bone 1 shifts by (0.2, 0.1). With the
  // model's shift of (-0.5, 0.5), the top right vertex goes from (0.3, 0.1) to (0, 0.7), while the
  // bottom right one only moves to (-0.2, 0.2).
  const float bones[24] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0.2f, 0, 1, 0, 0.1f, 0, 0, 1, 0};
  g_GL.glUniformMatrix3x4fv(skinned->boneMatrixArray, 2, GL_FALSE, bones);
  const float cyan[4] = {0.0f, 0.8f, 0.8f, 1.0f};
  g_GL.glUniform4fv(skinned->multiplyColor, 1, cyan);
  // 12 bytes of position, 4 of indices and 16 of weights make 32, the stride named in the
  // program's key. The layout below takes sizeof(S), so the two must stay equal.
  struct S {
    float x, y, z;
    uint8_t index[4];
    float weight[4];
  };
  // Each vertex puts its whole weight on its first index, 0 for the bottom edge and 1 for the top,
  // so the quad leans as the bones differ.
  const S skin[4] = {{-0.3f, -0.3f, 0, {0, 0, 0, 0}, {1, 0, 0, 0}},
                     {0.3f, -0.3f, 0, {0, 0, 0, 0}, {1, 0, 0, 0}},
                     {0.3f, 0.1f, 0, {1, 0, 0, 0}, {1, 0, 0, 0}},
                     {-0.3f, 0.1f, 0, {1, 0, 0, 0}, {1, 0, 0, 0}}};
  sVertexLayout skinLayout = {};
  // The three attributes point into the first vertex, and the stride leads from there to the same
  // field of the next one.
  skinLayout.Add(VATTR_POSITION, VCT_FLOAT, 3, false, int32_t(sizeof(S)),
                 reinterpret_cast<uintptr_t>(&skin[0].x));
  skinLayout.Add(VATTR_BLEND_INDEX, VCT_UNSIGNED_BYTE, 4, false, int32_t(sizeof(S)),
                 reinterpret_cast<uintptr_t>(skin[0].index));
  skinLayout.Add(VATTR_BLEND_WEIGHT, VCT_FLOAT, 4, false, int32_t(sizeof(S)),
                 reinterpret_cast<uintptr_t>(skin[0].weight));
  Render::DrawClientArrays(skinLayout, indices, 6, PRIM_TRIANGLES);

  // Instanced: three small squares in the top right from one buffer, each
  // with its own transform and colour.
  const sShaderProgram* instanced =
      program(Bit(SHADER_VERTEX_MULTIPLY_COLOR), {{VATTR_POSITION, VCT_FLOAT, 3, 0, 12}});
  // The key equals that of the orange triangle, so this is the same program with that triangle's
  // uniforms still in it. The matrices and colours must be set anew. The three shifts are (0.25,
  // 0.25), (0.5, 0.5) and (0.75, 0.75).
  setModel(instanced, {1, 0,    0, 0.25f, 0, 1, 0, 0.25f, 0, 0,     1, 0, 1, 0,     0, 0.5f, 0, 1,
                       0, 0.5f, 0, 0,     1, 0, 1, 0,     0, 0.75f, 0, 1, 0, 0.75f, 0, 0,    1, 0},
           3);
  // One colour per instance: red, green and blue from the centre outwards. The instance number
  // picks both the matrix and the colour, so an instance that used the wrong entry would show in
  // the picture.
  const float colors[12] = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1};
  g_GL.glUniform4fv(instanced->multiplyColor, 3, colors);
  const float square[12] = {-0.1f, -0.1f, 0, 0.1f, -0.1f, 0, 0.1f, 0.1f, 0, -0.1f, 0.1f, 0};
  GLuint buffers[2];
  g_GL.glGenBuffers(2, buffers);
  // glBufferData() fills whatever buffer is bound to the target, so each buffer is bound just
  // before its own upload.
  Render::BindArrayBuffer(buffers[0]);
  g_GL.glBufferData(GL_ARRAY_BUFFER, sizeof(square), square, GL_STATIC_DRAW);
  Render::BindElementBuffer(buffers[1]);
  g_GL.glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(indices), indices, GL_STATIC_DRAW);
  sVertexLayout squareLayout = {};
  // The offset is 0 because the data now lies in a buffer object; in the client draws above the
  // same argument carried an address.
  squareLayout.Add(VATTR_POSITION, VCT_FLOAT, 3, false, 12, 0);
  const uint32_t vao = Render::CreateVertexArray(buffers[0], buffers[1], squareLayout);
  // Six indices, drawn three times in one call. The vertex array brings its vertex and index
  // buffers with it, so none has to be bound for the draw.
  Render::DrawVertexArray(vao, true, 0, 6, PRIM_TRIANGLES, 3);
  // Counts triangles over the whole picture: 2 for the textured quad, 1 for the flat one, 2 for
  // the skinned quad, and 2 * 3 = 6 for the instanced squares, 11 in all.
  EXPECT_EQ(g_RenderState.primitives, 2 + 1 + 2 + 6);

  const std::vector<uint8_t> pixels = ReadRGBA(64, 64);
  // An EXPECT, so the buffers and the vertex array below are still deleted when the picture
  // differs.
  EXPECT_TRUE(bm2test::MatchesGolden("tests/render/golden/drawing_paths.png", pixels.data(), 64, 64, 2));
  g_GL.glDeleteVertexArrays(1, &vao);
  Render::DeleteBuffer(buffers[0]);
  Render::DeleteBuffer(buffers[1]);
  // Checked last, so an error logged during the clean-up fails the test as well.
  EXPECT_FALSE(log.Has("[Error")) << log.Text();
}
}  // namespace
