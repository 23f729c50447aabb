// 2D drawing on the device (Mesa under Xvfb; skipped without a display).
// Targets: 8 x 8 quads batched at least 10x faster than one DrawQuad each.
// Also the cost of a cached label of 400 glyphs with the device's vertex work
// (Mesa's software device shades the vertices inside the draw call), and the
// 2D batches of a whole menu frame. Target: a menu frame's 2D drawing under
// 1 ms of the drawing thread's processor time (the device's own threads
// excepted), so an idle menu's redraws stay far below its 5% of a core.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/render/font.h"
#include "client/render/gltable.h"
#include "client/render/render.h"
#include "client/render/render2d.h"
#include "client/render/shadermanager.h"
#include "client/render/texturemanager.h"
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

double ThreadSeconds() {
  timespec t = {};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// What a menu draws in a frame: a backdrop, three layers of panels, buttons
// and icons batched over eight textures, single quads (the cursor, focus
// marks) and labels built on the call.
void BM_MenuFrame2D(benchmark::State& state) {
  if (!Start(state)) return;
  static CFontManager* fonts = MakeBenchFonts(13);
  IFont* font = fonts->GetFont("sans");
  if (!font || !font->loaded) return state.SkipWithError("no font");
  static uint32_t textures[8] = {};
  if (!textures[0]) {
    uint32_t pixels[16 * 16];
    for (int t = 0; t < 8; ++t) {
      for (uint32_t& p : pixels) p = 0xFF000000u | uint32_t(t * 0x1F3A57);
      const uint32_t id = g_TextureManager.CreateTexture("bench_menu", 16, 16, 1, TEXFMT_RGBA8, 0, false,
                                                         pixels, int64_t(sizeof(pixels)));
      textures[t] = g_TextureManager.GetTexture(id).glName;
    }
  }
  constexpr int kLayers = 3, kLayerQuads = 160, kSingles = 24, kLabels = 12;
  sQuadVertex quads[kLayerQuads][4];
  for (int i = 0; i < kLayerQuads; ++i) {
    const float x = float(i % 16) * 16.0f, y = float(i / 16) * 16.0f + 40.0f;
    const float xy[4][2] = {{x, y}, {x + 12, y}, {x + 12, y + 12}, {x, y + 12}};
    for (int c = 0; c < 4; ++c) {
      quads[i][c].pos = Vector3(xy[c][0], xy[c][1], 0.0f);
      quads[i][c].uv = Vector2(float(c == 1 || c == 2), float(c >= 2));
    }
  }
  sQuadVertex backdrop[4];
  const float full[4][2] = {{0, 0}, {256, 0}, {256, 256}, {0, 256}};
  for (int c = 0; c < 4; ++c) backdrop[c].pos = Vector3(full[c][0], full[c][1], 0.0f);
  Matrix4 labelAt[kLabels];
  for (int i = 0; i < kLabels; ++i) labelAt[i].SetTranslationXYZ(8.0f, 20.0f * float(i), 0.0f);
  const char* kTexts[2] = {"Continue campaign", "Options and controls"};
  int32_t glyphs = 0;
  for (int i = 0; i < kLabels; ++i) glyphs += int32_t(strlen(kTexts[i % 2]));

  auto frame = [&] {
    Render2D::DrawQuad(backdrop, textures[0], -1);
    for (int layer = 0; layer < kLayers; ++layer) {
      Render2D::ResetBatches();
      for (int i = 0; i < kLayerQuads; ++i) Render2D::BatchQuad(quads[i], textures[(i + layer) % 8]);
      Render2D::FlushBatches();
    }
    Render2D::ResetBatches();
    for (int i = 0; i < kSingles; ++i) Render2D::DrawQuad(quads[i * 5], textures[i % 8], -1);
    for (int i = 0; i < kLabels; ++i)
      Render2D::DrawTextImmediate(labelAt[i], g_Render2DProjection, g_Render2DView, font, 0xFFFFFFFFu,
                                  kTexts[i % 2]);
  };
  frame();
  g_GL.glFinish();
  constexpr int kFrames = 20;
  double cpu = 0.0, wall = 0.0;
  int64_t draws = 0;
  for (auto _ : state) {
    const int32_t draws0 = g_RenderState.drawCalls;
    const double cpu0 = ThreadSeconds();
    const auto t = std::chrono::steady_clock::now();
    for (int f = 0; f < kFrames; ++f) frame();
    cpu += ThreadSeconds() - cpu0;
    wall += Seconds(t);
    draws += g_RenderState.drawCalls - draws0;
    // The device finishes rasterising outside the timed part.
    g_GL.glFinish();
  }
  const double frames = double(state.iterations()) * kFrames;
  state.counters["thread_cpu_us_per_frame"] = cpu / frames * 1e6;
  state.counters["submit_us_per_frame"] = wall / frames * 1e6;
  state.counters["draws_per_frame"] = double(draws) / frames;
  state.counters["quads_per_frame"] = double(1 + kLayers * kLayerQuads + kSingles + glyphs);
}
BENCHMARK(BM_MenuFrame2D)->Unit(benchmark::kMicrosecond);
}  // namespace
