// 2D batches, text and sprites on the null GL (CPU work only; the counting
// layer checks what reaches GL). Targets: at least 20,000 batched quads per
// ms; MeasureText of 4 KB under 200 us with kerning within 3x of none; 100
// static labels a frame with no upload after the first frame and exactly 100
// draws; a cached label of 400 glyphs under 40 us, and as cheap at 1 MB of
// text when its length and hash were taken once (as the GUI's lines are);
// 10,000 sprite rebuilds under 2 ms.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "client/render/font.h"
#include "client/render/gltable.h"
#include "client/render/render.h"
#include "client/render/render2d.h"
#include "client/render/renderinstance.h"
#include "client/render/shadermanager.h"
#include "client/render/texturemanager.h"
#include "bench_text_support.h"
#include "core/filemanager.h"
#include "core/utils.h"

namespace {
// The null device with the project's data: shaders, faces.
bool Start() {
  static bool started = false;
  static bool ok = false;
  if (started) return ok;
  started = true;
  Render::UseNullGL();
  if (chdir(BM2_BENCH_SOURCE_DIR) != 0) return false;
  g_FileManager->Init();
  Render::Init();
  g_TextureManager.Init();
  g_ShaderManager = new ShaderManager;
  ok = g_ShaderManager->Init();
  Render2D::InitPersistantResources();
  return ok;
}

CFontManager* Fonts() {
  static CFontManager* fonts = MakeBenchFonts(15);
  return fonts;
}

void BM_BatchedQuads(benchmark::State& state) {
  if (!Start()) return state.SkipWithError("no data folder");
  constexpr int kQuads = 20000;
  sQuadVertex corners[4];
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    Render2D::ResetBatches();
    for (int i = 0; i < kQuads; ++i) Render2D::BatchQuad(corners, 100 + uint32_t(i & 7));
    Render2D::FlushBatches();
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  state.counters["quads_per_ms"] = ms > 0.0 ? double(kQuads) * double(state.iterations()) / ms : 0.0;
}
BENCHMARK(BM_BatchedQuads)->Unit(benchmark::kMicrosecond);

void MeasureText4KB(benchmark::State& state, bool kerning) {
  if (!Start()) return state.SkipWithError("no data folder");
  IFont* font = Fonts()->GetFont("sans");
  if (!font || !font->loaded) return state.SkipWithError("no font");
  std::string text;
  const char* words = "The quick brown fox jumps over the lazy dog. AVA Tw 0123456789 ";
  while (text.size() < 4096) text += words;
  text.resize(4096);
  font->SetKerningEnabled(kerning);
  int32_t w = 0, h = 0;
  font->MeasureText(text.c_str(), 4096, 0, &w, &h);  // every glyph cached
  for (auto _ : state) {
    font->MeasureText(text.c_str(), 4096, 0, &w, &h);
    benchmark::DoNotOptimize(w);
  }
  state.counters["width"] = w;
}
void BM_MeasureText4KB(benchmark::State& state) { MeasureText4KB(state, false); }
void BM_MeasureText4KB_Kerning(benchmark::State& state) { MeasureText4KB(state, true); }
BENCHMARK(BM_MeasureText4KB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MeasureText4KB_Kerning)->Unit(benchmark::kMicrosecond);

void BM_StaticLabels100(benchmark::State& state) {
  if (!Start()) return state.SkipWithError("no data folder");
  IFont* font = Fonts()->GetFont("sans");
  std::vector<std::string> labels;
  for (int i = 0; i < 100; ++i) labels.push_back("Trooper " + std::to_string(i) + " ready");
  Render::GLCounter_Install();
  static uint32_t now = 0;  // the clock of every run of this benchmark: it never goes back
  auto frame = [&] {
    for (int i = 0; i < 100; ++i) Render2D::DrawText(font, 0xFFFFFFFFu, 20.0f, float(12 * i), labels[i].c_str());
    Render2D::PurgeTextCache(now += 16);
  };
  frame();  // the first frame builds every label
  Render::GLCounter_Reset();
  int64_t frames = 0;
  for (auto _ : state) {
    frame();
    ++frames;
  }
  const uint64_t uploads = Render::GLCounter_Count("glBufferData");
  const uint64_t draws = Render::GLCounter_Count("glDrawElements");
  Render::GLCounter_Remove();
  state.counters["uploads_after_first_frame"] = double(uploads);
  state.counters["draws_per_frame"] = frames ? double(draws) / double(frames) : 0.0;
  if (uploads != 0) state.SkipWithError("static labels were uploaded again");
  if (frames && draws != uint64_t(frames) * 100) state.SkipWithError("not exactly one draw per label");
}
BENCHMARK(BM_StaticLabels100)->Unit(benchmark::kMicrosecond);

// Our side of drawing a cached label; the device adds its own vertex work
// (bench_render2d_device).
void BM_CachedLabel400Glyphs(benchmark::State& state) {
  if (!Start()) return state.SkipWithError("no data folder");
  IFont* font = Fonts()->GetFont("sans");
  const std::string text = Label400();
  Render2D::DrawText(font, 0xFFFFFFFFu, 2.0f, 100.0f, text.c_str());
  for (auto _ : state) Render2D::DrawText(font, 0xFFFFFFFFu, 2.0f, 100.0f, text.c_str());
}
BENCHMARK(BM_CachedLabel400Glyphs)->Unit(benchmark::kMicrosecond);

// A GUI line of a long localised text, drawn every frame from its length and
// hash: the frame's cost does not grow with the text (at most 400 glyphs are
// drawn).
void BM_CachedLongLineHashedOnce(benchmark::State& state) {
  if (!Start()) return state.SkipWithError("no data folder");
  IFont* font = Fonts()->GetFont("sans");
  std::string text = Label400();
  while (text.size() < size_t(state.range(0))) text += text;
  text.resize(size_t(state.range(0)));
  const int32_t length = int32_t(text.size());
  const uint32_t hash = Utils::HashString(text.c_str());
  Render2D::DrawText(font, 0xFFFFFFFFu, 2.0f, 100.0f, text.c_str(), length, hash);
  for (auto _ : state) Render2D::DrawText(font, 0xFFFFFFFFu, 2.0f, 100.0f, text.c_str(), length, hash);
  state.counters["text_bytes"] = double(length);
}
BENCHMARK(BM_CachedLongLineHashedOnce)->Arg(400)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

void BM_SpriteRebuilds10000(benchmark::State& state) {
  if (!Start()) return state.SkipWithError("no data folder");
  const uint32_t texture =
      g_TextureManager.CreateTexture("bench_sprite", 64, 64, 1, TEXFMT_RGBA8, 0, false, nullptr, 0);
  std::vector<RenderInstance2D> sprites(10000);
  for (size_t i = 0; i < sprites.size(); ++i) {
    sprites[i].SetTexture(texture);
    sprites[i].position = Vector3(float(i % 100), 0.0f, float(i / 100));
    sprites[i].flags = (i & 1) ? RenderInstance2D::FLAG_FLIP_X : 0;
  }
  for (auto _ : state) {
    for (RenderInstance2D& s : sprites) {
      s.dirty = 1;
      s.UpdateVertices();
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SpriteRebuilds10000)->Unit(benchmark::kMillisecond);
}  // namespace
