// Terrain painting on the device (Mesa under Xvfb; skipped without a display),
// on a 64 x 64 m map (256 x 256 texels). Targets: an undo of a full history
// (100 strokes, 99 replayed) under 250 ms, the device's work included; the
// processor's time of a painting frame drawing a 200-stamp stroke into the
// coverage target under 2 ms.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "client/editor/terrainbrushes.h"
#include "client/render/gltable.h"
#include "client/render/render.h"
#include "client/render/render2d.h"
#include "client/render/shadermanager.h"
#include "client/render/texturemanager.h"
#include "client/scene/terrain_files.h"
#include "client/scene/terrain_materials.h"
#include "core/filemanager.h"
#include "core/options.h"
#include "platform/os_opengl.h"
#include "platform/os_window.h"

namespace {
constexpr int32_t kTexels = 256;

TerrainBrushes* Start(benchmark::State& state) {
  static int result = -1;  // -1 not tried, 0 failed, 1 running
  static TerrainBrushes* brushes = nullptr;
  if (result < 0) {
    result = 0;
    const char* display = getenv("DISPLAY");
    if (!display || !display[0] || chdir(BM2_BENCH_SOURCE_DIR) != 0 || !OS_InitVideo()) {
      state.SkipWithError("no display");
      return nullptr;
    }
    g_Options.antialiasing = 0;
    if (OS_CreateWindow(64, 64, false, true) != 0 || OS_InitOpenGLDevice() != 0) {
      state.SkipWithError("no OpenGL device");
      return nullptr;
    }
    g_FileManager->Init();
    Render::Init();
    g_TextureManager.Init();
    g_ShaderManager = new ShaderManager;
    if (!g_ShaderManager->Init()) {
      state.SkipWithError("no shaders");
      return nullptr;
    }
    Render2D::InitPersistantResources();
    Terrain::LoadMaterialLibrary("data/terrain/materials.xml");
    std::vector<uint8_t> clear(size_t(kTexels) * kTexels * 4, 0);
    Terrain::maskTexture =
        g_TextureManager.CreateTexture("terrain_layers_mask", kTexels, kTexels, 1, TEXFMT_BGRA8, 0, false,
                                       clear.data(), int64_t(clear.size()));
    Terrain::CreateIndexTexture(kTexels, kTexels);
    g_TextureManager.UploadLevel(Terrain::indexTexture, 0, clear.data());
    brushes = new TerrainBrushes();
    brushes->CreateLayerTargets();
    if (!brushes->CanPaint()) {
      state.SkipWithError("no framebuffers");
      return nullptr;
    }
    result = 1;
  }
  if (result == 0) state.SkipWithError("no device");
  return result == 1 ? brushes : nullptr;
}

// One stroke of n stamps along a row at z, 2 m brush, material m.
void Stroke(TerrainBrushes& b, int32_t n, float z, int32_t material) {
  b.selectedMaterial = material;
  b.BeginStroke();
  b.AddStrokePoints(-30.0f, z);
  b.AddStrokePoints(-30.0f + 0.25f * float(n - 1), z);
  Render::PushFrameBuffer(b.tempFramebuffer);
  b.DrawStroke(0);
  Render::PopFrameBuffer();
  b.Stamp(b.layersFramebuffer);
}

void BM_UndoReplaysAHundredStrokes(benchmark::State& state) {
  TerrainBrushes* b = Start(state);
  if (!b) return;
  // A full history: each undo drops the last stroke and replays the other 99
  // over the undo base; the timed loop puts one back each time.
  while (b->strokes.Count() < TerrainBrushes::kMaxStrokes)
    Stroke(*b, 40, -30.0f + 0.6f * float(b->strokes.Count()), b->strokes.Count() % 3);
  g_GL.glFinish();
  for (auto _ : state) {
    b->Undo();
    g_GL.glFinish();
    state.PauseTiming();
    Stroke(*b, 40, 10.0f, 1);
    g_GL.glFinish();
    state.ResumeTiming();
  }
  state.counters["strokes"] = double(b->strokes.Count());
}
BENCHMARK(BM_UndoReplaysAHundredStrokes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PaintingFrameWithA200StampStroke(benchmark::State& state) {
  TerrainBrushes* b = Start(state);
  if (!b) return;
  b->selectedMaterial = 2;
  b->BeginStroke();
  b->AddStrokePoints(-25.0f, 0.0f);
  b->AddStrokePoints(-25.0f + 0.25f * 199.0f, 0.0f);
  for (auto _ : state) {
    Render::PushFrameBuffer(b->tempFramebuffer);
    b->DrawStroke(0);
    Render::PopFrameBuffer();
    state.PauseTiming();
    g_GL.glFinish();
    state.ResumeTiming();
  }
  state.counters["stamps"] = double(b->currentStroke->points.Count());
  b->Stamp(b->layersFramebuffer);
}
BENCHMARK(BM_PaintingFrameWithA200StampStroke)->Unit(benchmark::kMicrosecond);
}  // namespace
