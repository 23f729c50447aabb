#pragma once
// Benchmarks on the OpenGL device (Mesa under Xvfb): a window with the
// graphics core on it, made once per program, the project's data as the
// install folder (BM2_BENCH_SOURCE_DIR).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>

#include "client/render/render.h"
#include "client/render/render2d.h"
#include "client/render/shadermanager.h"
#include "client/render/texturemanager.h"
#include "core/filemanager.h"
#include "core/options.h"
#include "platform/os_opengl.h"
#include "platform/os_window.h"

namespace devicebench {
// True when the device runs; otherwise the benchmark is skipped with the
// reason. The first call opens the width x height window (no anti-aliasing)
// and starts the file, texture and shader managers and the 2D resources.
inline bool StartDevice(benchmark::State& state, int width, int height) {
  static int result = -1;  // -1 not tried, 0 failed, 1 running
  if (result < 0) {
    result = 0;
    const char* display = getenv("DISPLAY");
    if (!display || !display[0] || chdir(BM2_BENCH_SOURCE_DIR) != 0 || !OS_InitVideo()) {
      state.SkipWithError("no display");
      return false;
    }
    g_Options.antialiasing = 0;
    if (OS_CreateWindow(width, height, false, true) != 0 || OS_InitOpenGLDevice() != 0) {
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
    result = 1;
    return true;
  }
  if (result == 0) state.SkipWithError("no device");
  return result == 1;
}
}  // namespace devicebench
