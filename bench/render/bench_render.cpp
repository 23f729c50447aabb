// The graphics core: the state cache (redundant setters, a recorded frame
// cached against uncached, counted over the null GL), the program lookup,
// the TGA reader against stb_image and a DXT5 load and upload on the device.
// Targets: 10^6 redundant setters under 5 ms; at least 10x fewer program,
// texture, blend and depth calls with the cache; a GetProgram hit among 200
// programs under 10 us; LoadTGA within 1.5x of stb_image; 1024^2 DXT5 with
// mips loaded and uploaded under 20 ms.
#include <benchmark/benchmark.h>
#include <stb_image.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "client/render/gltable.h"
#include "client/render/render.h"
#include "client/render/shadermanager.h"
#include "client/render/texturemanager.h"
#include "core/options.h"
#include "platform/os_opengl.h"
#include "platform/os_window.h"
#include "texwriter.h"

namespace {
// Files of this run, removed at exit.
std::vector<std::string>& TempFiles() {
  static std::vector<std::string> files;
  return files;
}
void RemoveTempFiles() {
  for (const std::string& f : TempFiles()) remove(f.c_str());
}
std::string TempPath(const char* name) {
  const char* tmp = getenv("TMPDIR");
  if (TempFiles().empty()) atexit(RemoveTempFiles);
  TempFiles().push_back(std::string(tmp && tmp[0] ? tmp : "/tmp") + "/bm2_bench_render_" +
                        std::to_string(getpid()) + "_" + name);
  return TempFiles().back();
}

void NullDevice() {
  Render::UseNullGL();
  g_RenderState = {};
  g_RenderState.caps.maxDrawBuffers = 8;
  g_RenderState.caps.npot = g_RenderState.caps.npotMipmaps = g_RenderState.caps.bgrUpload = 1;
  g_RenderState.caps.bgraUpload = 1;
  Render::ResetState();
}

void BM_RedundantSetters(benchmark::State& state) {
  NullDevice();
  Render::SetBlend(true, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
  Render::UseProgram(5);
  for (auto _ : state) {
    for (int i = 0; i < 1000000 / 8; ++i) {
      Render::SetBlend(true, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
      Render::UseProgram(5);
      Render::BindTexture(0, TEXKIND_2D, 7);
      Render::SetDepthTest(true);
      Render::SetDepthWrite(true);
      Render::SetViewport(0, 0, 320, 180);
      Render::SetStencilFunc(FUNC_ALWAYS, 0, 0xFF);
      Render::SetColorMask(true, true, true, true);
    }
    benchmark::ClobberMemory();
  }
  state.counters["setters"] = 1e6;
}
BENCHMARK(BM_RedundantSetters)->Unit(benchmark::kMillisecond);

// One scene frame as the passes ask for it: instances sorted by program,
// blend, depth state and texture, each draw stating all it depends on.
struct sDraw {
  uint32_t program, texture, vao;
  int blend;
  bool depthWrite;
};
std::vector<sDraw> RecordedFrame() {
  std::vector<sDraw> frame;
  uint32_t seed = 99;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  for (int i = 0; i < 1500; ++i) {
    const bool blended = next(10) == 0;
    frame.push_back(
        {1 + next(12), 100 + next(60), 500 + next(80), blended ? int(LAYERBLEND_NORMAL) : 0, !blended});
  }
  std::sort(frame.begin(), frame.end(), [](const sDraw& a, const sDraw& b) {
    return std::tie(a.blend, a.program, a.texture, a.vao) < std::tie(b.blend, b.program, b.texture, b.vao);
  });
  return frame;
}

void ReplayCached(const std::vector<sDraw>& frame) {
  for (const sDraw& d : frame) {
    Render::UseProgram(d.program);
    Render::BindTexture(0, TEXKIND_2D, d.texture);
    LayerBlend_Apply(d.blend);
    Render::SetDepthTest(true);
    Render::SetDepthWrite(d.depthWrite);
    Render::DrawVertexArray(d.vao, true, 0, 36, PRIM_TRIANGLES, 1);
  }
}

// What the same frame costs when every request goes to GL.
void ReplayUncached(const std::vector<sDraw>& frame) {
  for (const sDraw& d : frame) {
    g_GL.glUseProgram(d.program);
    g_GL.glActiveTexture(GL_TEXTURE0);
    g_GL.glBindTexture(GL_TEXTURE_2D, d.texture);
    if (d.blend)
      g_GL.glEnable(GL_BLEND);
    else
      g_GL.glDisable(GL_BLEND);
    g_GL.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    g_GL.glEnable(GL_DEPTH_TEST);
    g_GL.glDepthMask(d.depthWrite);
    g_GL.glBindVertexArray(d.vao);
    g_GL.glDrawElements(GL_TRIANGLES, 36, GL_UNSIGNED_SHORT, nullptr);
    g_GL.glBindVertexArray(0);
  }
}

uint64_t StateCalls() {
  uint64_t n = 0;
  for (const char* name : {"glUseProgram", "glActiveTexture", "glBindTexture", "glEnable", "glDisable",
                           "glBlendFunc", "glDepthMask", "glDepthFunc"})
    n += Render::GLCounter_Count(name);
  return n;
}

void BM_RecordedFrameCalls(benchmark::State& state) {
  NullDevice();
  const std::vector<sDraw> frame = RecordedFrame();
  Render::GLCounter_Install();
  ReplayUncached(frame);
  const uint64_t uncached = StateCalls();
  Render::GLCounter_Reset();
  ReplayCached(frame);
  const uint64_t cached = StateCalls();
  Render::GLCounter_Remove();
  for (auto _ : state) ReplayCached(frame);
  state.counters["state_calls_uncached"] = double(uncached);
  state.counters["state_calls_cached"] = double(cached);
  state.counters["fewer_x"] = cached ? double(uncached) / double(cached) : 0.0;
  if (cached * 10 > uncached) state.SkipWithError("the cache saves less than 10x");
}
BENCHMARK(BM_RecordedFrameCalls)->Unit(benchmark::kMicrosecond);

void BM_GetProgramHitAmong200(benchmark::State& state) {
  NullDevice();
  const std::string vert = TempPath("b.vert"), frag = TempPath("b.frag");
  texw::SaveFile(vert, {'v', 'o', 'i', 'd', ' ', 'm', 'a', 'i', 'n', '(', ')', '{', '}', '\n'});
  texw::SaveFile(frag, {'v', 'o', 'i', 'd', ' ', 'm', 'a', 'i', 'n', '(', ')', '{', '}', '\n'});
  ShaderManager manager;
  manager.Init();
  sShaderOptions key;
  key.layout.Add(VATTR_POSITION, VCT_FLOAT, 3, false, 24);
  key.layout.Add(VATTR_NORMAL, VCT_FLOAT, 3, false, 24);
  key.layout.Add(VATTR_TEXCOORD1, VCT_FLOAT, 2, false, 24);
  for (uint64_t i = 0; i < 200; ++i) {
    key.mask = i * 0x9E3779B97F4A7C15ull;
    manager.GetProgram(vert.c_str(), frag.c_str(), key);
  }
  // The last one registered: a scan over all 200.
  for (auto _ : state) benchmark::DoNotOptimize(manager.GetProgram(vert.c_str(), frag.c_str(), key));
  state.counters["programs"] = manager.Count();
  manager.Shutdown();
}
BENCHMARK(BM_GetProgramHitAmong200)->Unit(benchmark::kMicrosecond);

// A 1024^2 32-bit run-length TGA with runs and noise, as a painted image has.
const std::string& RunLengthTGA() {
  static const std::string path = [] {
    texw::Image image(1024, 1024);
    uint32_t seed = 5;
    for (int y = 0; y < 1024; ++y)
      for (int x = 0; x < 1024; ++x) {
        uint8_t* p = image.At(x, y);
        const bool flat = ((x / 64) + (y / 64)) & 1;
        seed = seed * 1664525u + 1013904223u;
        p[0] = flat ? 200 : uint8_t(seed >> 24);
        p[1] = flat ? 100 : uint8_t(seed >> 16);
        p[2] = flat ? 50 : uint8_t(x);
        p[3] = 255;
      }
    const std::string file = TempPath("big.tga");
    texw::SaveFile(file, texw::EncodeTGA(image, 32, true));
    return file;
  }();
  return path;
}

void BM_LoadTGA_RunLength1024(benchmark::State& state) {
  NullDevice();
  const std::string& path = RunLengthTGA();
  for (auto _ : state) {
    int32_t w = 0, h = 0, format = 0;
    uint8_t* pixels = LoadTGA(path.c_str(), &w, &h, &format);
    if (!pixels) state.SkipWithError("LoadTGA failed");
    delete[] pixels;
  }
}
BENCHMARK(BM_LoadTGA_RunLength1024)->Unit(benchmark::kMillisecond);

void BM_StbImage_RunLength1024(benchmark::State& state) {
  const std::string& path = RunLengthTGA();
  for (auto _ : state) {
    int w = 0, h = 0, n = 0;
    uint8_t* pixels = stbi_load(path.c_str(), &w, &h, &n, 0);
    if (!pixels) state.SkipWithError("stb_image failed");
    stbi_image_free(pixels);
  }
}
BENCHMARK(BM_StbImage_RunLength1024)->Unit(benchmark::kMillisecond);

// On the device (skipped without a display): a 1024^2 DXT5 file with its
// whole chain, read and uploaded.
void BM_LoadAndUploadDXT5_1024(benchmark::State& state) {
  const char* display = getenv("DISPLAY");
  static bool started = false;
  if (!started) {
    if (!display || !display[0] || !OS_InitVideo()) {
      state.SkipWithError("no display");
      return;
    }
    g_Options.antialiasing = 0;
    if (OS_CreateWindow(1024, 768, false, true) != 0 || OS_InitOpenGLDevice() != 0) {
      state.SkipWithError("no OpenGL device");
      return;
    }
    Render::Init();
    g_TextureManager.Init();
    started = true;
  }
  static const std::string path = [] {
    texw::Image image(1024, 1024);
    for (int y = 0; y < 1024; ++y)
      for (int x = 0; x < 1024; ++x) {
        uint8_t* p = image.At(x, y);
        p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(x ^ y), p[3] = uint8_t(x + y);
      }
    const std::string file = TempPath("big.dds");
    texw::SaveFile(file, texw::EncodeDDS({texw::MipChain(image)}, texw::DDSFormat::DXT5));
    return file;
  }();
  for (auto _ : state) {
    const uint32_t id = g_TextureManager.Load(path.c_str(), true);
    if (id == 0) state.SkipWithError("load failed");
    g_GL.glFinish();
    state.PauseTiming();
    g_TextureManager.Release(id);  // the next load reads the file again into the same id
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LoadAndUploadDXT5_1024)->Unit(benchmark::kMillisecond);
}  // namespace
