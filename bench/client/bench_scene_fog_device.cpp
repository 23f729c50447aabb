// The fog-of-war pass on the device (Mesa under Xvfb; skipped without a
// display): the map update with its blurs and the field-of-view darkening of
// a 320 x 180 scene, on a 64 x 64 m map (a 512 x 512 fog map at vfxQuality
// 0), 16 troopers' 180-point fans and a 300-entry reveal list, timed to
// glFinish (target under 15 ms).
#include <benchmark/benchmark.h>

#include "../render/device_bench_support.h"
#include "client/render/gltable.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_internal.h"
#include "fog_bench_scene.h"

namespace {
constexpr int kW = 320, kH = 180;

bool Start(benchmark::State& state) {
  if (!devicebench::StartDevice(state, kW, kH)) return false;
  if (g_GameRenderer) return true;
  Render::SetDefaultFramebufferSize(kW, kH);
  g_GameRenderer = new SceneRenderer;
  fogbench::FogScene(64);
  SceneRenderer& r = *SceneRenderer_Get();
  Camera& c = r.camera;
  c.SetDefaults();
  c.SetPerspective(float(kW), float(kH), 60.0f, 20.0f, 100.0f);
  c.position = c.basePosition = Vector3(0.0f, 50.0f, 0.0f);
  c.Update(0);
  const int32_t view[4] = {0, 0, kW, kH};
  for (int i = 0; i < 4; ++i) r.viewport[i] = view[i];
  return true;
}

void BM_FogOfWarPassOnDevice(benchmark::State& state) {
  if (!Start(state)) return;
  SceneRenderer& r = *SceneRenderer_Get();
  for (auto _ : state) {
    r.RenderFogOfWar();
    Render::PushFrameBuffer(r.state->screenColorFB);
    Render::SetViewport(0, 0, kW, kH);
    r.RenderFieldOfView();
    Render::PopFrameBuffer();
    g_GL.glFinish();
  }
}
BENCHMARK(BM_FogOfWarPassOnDevice)->Unit(benchmark::kMillisecond);

// Its two halves: the map update and blurs alone, the field of view alone.
void BM_FogOfWarMapOnDevice(benchmark::State& state) {
  if (!Start(state)) return;
  for (auto _ : state) {
    SceneRenderer_Get()->RenderFogOfWar();
    g_GL.glFinish();
  }
}
BENCHMARK(BM_FogOfWarMapOnDevice)->Unit(benchmark::kMillisecond);

void BM_FieldOfViewOnDevice(benchmark::State& state) {
  if (!Start(state)) return;
  SceneRenderer& r = *SceneRenderer_Get();
  for (auto _ : state) {
    Render::PushFrameBuffer(r.state->screenColorFB);
    Render::SetViewport(0, 0, kW, kH);
    r.RenderFieldOfView();
    Render::PopFrameBuffer();
    g_GL.glFinish();
  }
}
BENCHMARK(BM_FieldOfViewOnDevice)->Unit(benchmark::kMillisecond);
}  // namespace
