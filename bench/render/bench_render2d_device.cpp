// 2D drawing on the device (Mesa under Xvfb; skipped without a display).
// Targets: 8 x 8 quads batched at least 10x faster than one DrawQuad each.
// Also the cost of a cached label of 400 glyphs with the device's vertex work
// (Mesa's software device shades the vertices inside the draw call).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "client/render/font.h"
#include "client/render/gltable.h"
#include "client/render/render.h"
#include "client/render/render2d.h"
#include "client/render/shadermanager.h"
#include "client/render/texturemanagerimpl.h"
#include "bench_text_support.h"
#include "device_bench_support.h"
#include "core/filemanager.h"
#include "core/options.h"
#include "platform/os_opengl.h"
#include "platform/os_window.h"

namespace {
bool Start(benchmark::State& state) {
  static bool projected = false;
  if (!devicebench::StartDevice(state, 256, 256)) return false;
  if (!projected) g_Render2DProjection.SetOrtho(0, 256, 0, 256, -1, 1);
  projected = true;
  return true;
}

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

void BM_Quads8x8_BatchedAgainstOneDrawEach(benchmark::State& state) {
  if (!Start(state)) return;
  const uint32_t glName = g_TextureManager.GetTexture(0).glName;
  // An 8 x 8 grid of quads just left of the target: Mesa's software device
  // shades pixels on the processor (sRGB texels with mipmaps at a fraction of
  // a microsecond each), which costs the same either way and would hide the
  // cost of a draw; off the target the quads are clipped after their vertices.
  sQuadVertex quads[64][4];
  for (int i = 0; i < 64; ++i) {
    const float x = -200.0f + float(i % 8) * 16.0f, y = float(i / 8) * 16.0f;
    const float xy[4][2] = {{x, y}, {x + 12, y}, {x + 12, y + 12}, {x, y + 12}};
    for (int c = 0; c < 4; ++c) quads[i][c].pos = Vector3(xy[c][0], xy[c][1], 0.0f);
  }
  // Each way in a run of its own, as a frame would draw them; the device's
  // rasterising is finished between the runs, outside the timed parts.
  constexpr int kRepeats = 100;
  double batched = 0.0, single = 0.0;
  for (auto _ : state) {
    g_GL.glFinish();
    auto t = std::chrono::steady_clock::now();
    for (int r = 0; r < kRepeats; ++r) {
      Render2D::ResetBatches();
      for (auto& q : quads) Render2D::BatchQuad(q, glName);
      Render2D::FlushBatches();
    }
    batched += Seconds(t) / kRepeats;
    g_GL.glFinish();
    t = std::chrono::steady_clock::now();
    for (int r = 0; r < kRepeats; ++r)
      for (auto& q : quads) Render2D::DrawQuad(q, glName, -1);
    single += Seconds(t) / kRepeats;
  }
  g_GL.glFinish();
  state.counters["batched_us"] = batched / double(state.iterations()) * 1e6;
  state.counters["one_each_us"] = single / double(state.iterations()) * 1e6;
  state.counters["faster_x"] = batched > 0.0 ? single / batched : 0.0;
}
BENCHMARK(BM_Quads8x8_BatchedAgainstOneDrawEach)->Unit(benchmark::kMicrosecond);

void BM_CachedLabel400Glyphs(benchmark::State& state) {
  if (!Start(state)) return;
  static CFontManager* fonts = MakeBenchFonts(13);
  IFont* font = fonts->GetFont("sans");
  if (!font || !font->loaded) return state.SkipWithError("no font");
  const std::string text = Label400();
  Render2D::DrawText(font, 0xFFFFFFFFu, 2.0f, 100.0f, text.c_str());
  g_GL.glFinish();
  for (auto _ : state) Render2D::DrawText(font, 0xFFFFFFFFu, 2.0f, 100.0f, text.c_str());
  g_GL.glFinish();
}
BENCHMARK(BM_CachedLabel400Glyphs)->Unit(benchmark::kMicrosecond);
}  // namespace
