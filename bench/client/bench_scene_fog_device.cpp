// The fog-of-war pass on the device (Mesa under Xvfb; skipped without a
// display): the map update with its blurs and the field-of-view darkening of
// a 320 x 180 scene, on a 64 x 64 m map (a 512 x 512 fog map at vfxQuality
// 0), 16 troopers' 180-point fans and a 300-entry reveal list, timed to
// glFinish (target under 15 ms).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>

#include "client/render/gl_table.h"
#include "client/render/render.h"
#include "client/render/render2d.h"
#include "client/render/shadermanager.h"
#include "client/render/texturemanagerimpl.h"
#include "client/scene/gamerenderer.h"
#include "common/kernel/filemanager.h"
#include "common/kernel/options.h"
#include "common/kernel/os_opengl.h"
#include "common/kernel/os_window.h"
#include "fog_bench_scene.h"

namespace {
constexpr int kW = 320, kH = 180;

bool Start(benchmark::State& state) {
  static int result = -1;  // -1 not tried, 0 failed, 1 running
  if (result < 0) {
    result = 0;
    const char* display = getenv("DISPLAY");
    if (!display || !display[0] || chdir(BM2_BENCH_SOURCE_DIR) != 0 || !OS_InitVideo()) {
      state.SkipWithError("no display");
      return false;
    }
    g_Options.antialiasing = 0;
    if (OS_CreateWindow(kW, kH, false, true) != 0 || OS_InitOpenGLDevice() != 0) {
      state.SkipWithError("no OpenGL device");
      return false;
    }
    g_FileManager->Init();
    Render::Init();
    g_TextureManager.Init();
    g_ShaderManager = new ShaderManager;
    if (!g_ShaderManager->Init()) {
      state.SkipWithError("no shaders");
      return false;
    }
    Render2D::InitPersistantResources();
    Render::SetDefaultFramebufferSize(kW, kH);
    g_GameRenderer = new GameRenderer;
    fogbench::FogScene(64);
    GameRenderer& r = *g_GameRenderer;
    Camera& c = r.camera;
    c.SetDefaults();
    c.SetPerspective(float(kW), float(kH), 60.0f, 20.0f, 100.0f);
    c.position = c.basePosition = Vector3(0.0f, 50.0f, 0.0f);
    c.Update(0);
    const int32_t view[4] = {0, 0, kW, kH};
    for (int i = 0; i < 4; ++i) r.viewport[i] = view[i];
    result = 1;
  }
  if (result == 0) state.SkipWithError("no device");
  return result == 1;
}

void BM_FogOfWarPassOnDevice(benchmark::State& state) {
  if (!Start(state)) return;
  GameRenderer& r = *g_GameRenderer;
  for (auto _ : state) {
    r.RenderFogOfWar();
    Render::PushFrameBuffer(r.screenColorFB);
    Render::SetViewport(0, 0, kW, kH);
    r.RenderFieldOfView();
    Render::PopFrameBuffer();
    g_GL.glFinish();
  }
}
BENCHMARK(BM_FogOfWarPassOnDevice)->Unit(benchmark::kMillisecond);
}  // namespace
