#include "render_test_support.h"

#include <unistd.h>

#include "client/render/render2d.h"
#include "client/render/shadermanager.h"
#include "client/render/texturemanagerimpl.h"
#include "core/filemanager.h"
#include "core/options.h"
#include "platform/os_opengl.h"
#include "platform/os_window.h"

namespace rendertest {
void DeviceTest::SetUp() {
  if (!bm2test::HaveDisplay()) GTEST_SKIP() << "no display";
  bm2test::UseTempUserFolder();
  OS_ClearWindowRecord();
  ASSERT_TRUE(OS_InitVideo());
  g_Options.antialiasing = antialiasing;
  ASSERT_EQ(OS_CreateWindow(windowWidth, windowHeight, false, true), 0);
  ASSERT_EQ(OS_InitOpenGLDevice(), 0);
  // The state cache starts as a fresh process has it: what a test before
  // left there (on another context or the null GL) would skip calls this
  // new context needs.
  g_RenderState = {};
  ASSERT_EQ(Render::Init(), 0);
  started = true;
}

void DeviceTest::TearDown() {
  if (!started) return;
  // What a test's 2D drawing made on first use (buffers, program indices of
  // this shader registry) must not reach the next test's context.
  Render2D::ReleasePersistantResources();
  if (g_TextureManagerImpl.IsInitialised()) g_TextureManager.Shutdown();
  Render::Shutdown();
  OS_DeleteOpenGLDevice();
  OS_Cleanup();
  // The window is gone: a later test's client must not find its size (it
  // would draw every frame into a window that is not there).
  OS_ClearWindowRecord();
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  Render::UseNullGL();
}

void DataDeviceTest::SetUp() {
  DeviceTest::SetUp();
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_EQ(chdir(bm2test::SourceDir().c_str()), 0);  // the project's data as the install folder
  g_FileManager->Init();
}

namespace {
// The texture manager and the shader registry, in the client's order.
void StartTexturesAndShaders(const LogCapture& log) {
  g_TextureManager.Init();
  g_ShaderManager = new ShaderManager;
  ASSERT_TRUE(g_ShaderManager->Init()) << log.Text();
}

void StopShaders() {
  Render2D::ReleasePersistantResources();  // its program indices are this registry's
  if (!g_ShaderManager) return;
  g_ShaderManager->Shutdown();
  delete g_ShaderManager;
  g_ShaderManager = nullptr;
}
}  // namespace

void EngineTest::SetUp() {
  DataDeviceTest::SetUp();
  if (IsSkipped() || HasFatalFailure()) return;
  StartTexturesAndShaders(log);
}

void EngineTest::TearDown() {
  StopShaders();
  DeviceTest::TearDown();
}

void NullEngineTest::SetUp() {
  Render::UseNullGL();
  g_RenderState = {};
  g_FrameBuffers = {};
  ASSERT_EQ(chdir(bm2test::SourceDir().c_str()), 0);
  g_FileManager->Init();
  ASSERT_EQ(Render::Init(), 0);
  StartTexturesAndShaders(log);
}

void NullEngineTest::TearDown() {
  StopShaders();
  if (g_TextureManagerImpl.IsInitialised()) g_TextureManager.Shutdown();
  Render::Shutdown();
  Render::UseNullGL();
}

void SetIdentityMatrices(const sShaderProgram& program, int instances) {
  static const float kIdentity4[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::vector<float> rows;
  for (int i = 0; i < instances; ++i) rows.insert(rows.end(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
  if (program.projMatrix >= 0) g_GL.glUniformMatrix4fv(program.projMatrix, 1, GL_TRUE, kIdentity4);
  if (program.viewMatrix >= 0) g_GL.glUniformMatrix4fv(program.viewMatrix, 1, GL_TRUE, kIdentity4);
  if (program.modelMatrix >= 0)
    g_GL.glUniformMatrix3x4fv(program.modelMatrix, instances, GL_FALSE, rows.data());
}

void DrawFlatQuad(const float color[4]) {
  sShaderOptions options;
  options.SetOption(SHADER_VERTEX_MULTIPLY_COLOR, true);
  options.layout.Add(VATTR_POSITION, VCT_FLOAT, 3, false, 12);
  const sShaderProgram* program = g_ShaderManager->GetProgramByIndex(
      g_ShaderManager->GetProgram(kUnifiedVertPath, kUnifiedFragPath, options));
  ASSERT_NE(program, nullptr);
  Render::UseProgram(program->glName);
  SetIdentityMatrices(*program);
  g_GL.glUniform4fv(program->multiplyColor, 1, color);
  static const float kCorners[12] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
  sVertexLayout layout = {};
  layout.Add(VATTR_POSITION, VCT_FLOAT, 3, false, 12, reinterpret_cast<uintptr_t>(kCorners));
  Render::DrawClientArrays(layout, nullptr, 4, PRIM_TRIANGLE_FAN);
}

Target PushTarget(const char* name, int width, int height, int format) {
  Target t;
  t.width = width;
  t.height = height;
  t.texture = g_TextureManager.CreateTexture(name, width, height, 1, format, 0, false, nullptr, 0);
  t.glTexture = g_TextureManager.GetTexture(t.texture).glName;
  t.framebuffer = Render::CreateFrameBuffer();
  Render::PushFrameBuffer(t.framebuffer);
  Render::AttachToFrameBuffer(FB_COLOR0, t.glTexture, true, width, height);
  return t;
}

std::vector<uint8_t> ReadRGBA(int width, int height) {
  uint8_t* pixels = Render::ReadPixels(READ_RGBA, 0, 0, width, height);
  std::vector<uint8_t> out;
  if (pixels) out.assign(pixels, pixels + size_t(width) * height * 4);
  delete[] pixels;
  return out;
}

std::string WriteFixture(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = bm2test::TempDir() + "/fixtures/" + name;
  bm2test::WriteFile(path, std::string(bytes.begin(), bytes.end()));
  return path;
}

uint32_t PixelAt(const std::vector<uint8_t>& rgba, int width, int x, int y) {
  const uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
}  // namespace rendertest
