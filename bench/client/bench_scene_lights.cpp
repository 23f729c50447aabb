// Clustered lighting over the null GL: rebuilding the 100 x 60 m grid with
// 127 lights and 1,023 decals (target under 1 ms); the shadow profiles of 16
// "Shadow" lights in the sample house's walls and doors (target under 2 ms);
// the per-map targets made again for a map of the same size (target under
// 100 us of CPU).
#include <benchmark/benchmark.h>

#include <deque>

#include "../server/sample_map_server.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_internal.h"
#include "core/options.h"
#include "scene_bench_support.h"

namespace {
struct sLightsScene {
  std::deque<sLightRecord> lights;
  std::deque<sDecalRecord> decals;
};

// A renderer set up on a 100 x 60 m map; null when the data folder is missing.
SceneRenderer* Renderer() {
  static bool started = false;
  if (!started) {
    if (!scenebench::StartRenderer(1280, 720)) return nullptr;
    g_GameRenderer->Init();
    SceneRenderer_Get()->sceneSource.fixed = true;
    SceneRenderer_Get()->state->clusterSource.fixed = true;
    g_GameRenderer->mapInfo.width = 100;
    g_GameRenderer->mapInfo.height = 60;
    g_Options.vfxQuality = 1;
    SceneRenderer_Get()->CreateMapTargets();
    started = true;
  }
  return SceneRenderer_Get();
}

// Spread over the map by a fixed sequence.
float Spread(int i, int step, float side) { return float((i * step) % int(side * 10.0f)) * 0.1f - side * 0.5f; }

void BM_BuildLightClusters(benchmark::State& state) {
  SceneRenderer* r = Renderer();
  if (!r) return state.SkipWithError("no data folder");
  static sLightsScene scene;
  if (scene.lights.empty()) {
    for (int i = 0; i < 127; ++i) {
      sLightRecord& l = scene.lights.emplace_back();
      l.type = i % 3 == 0 ? sLightRecord::TYPE_SPOT : sLightRecord::TYPE_POINT;
      l.position = Vector3(Spread(i, 37, 100.0f), 2.0f, Spread(i, 53, 60.0f));
      l.direction = Vector3(0.0f, -1.0f, 0.0f);
      l.angleDegrees = 50.0f;
      l.baseRadius = l.radius = 3.0f + float(i % 4);
      l.bounds[0] = l.position.x - l.radius, l.bounds[1] = l.position.z - l.radius;
      l.bounds[2] = l.position.x + l.radius, l.bounds[3] = l.position.z + l.radius;
    }
    // Decals draw only with a picture: each has the shipped decal atlas.
    const uint32_t atlas = g_TextureManager.Load("data/textures/fx/decals.dds", true);
    for (int i = 0; i < 1023; ++i) {
      sDecalRecord& d = scene.decals.emplace_back();
      d.texture = atlas;
      d.position = Vector3(Spread(i, 71, 100.0f), 0.0f, Spread(i, 29, 60.0f));
      d.width = 1.0f + float(i % 2);
      d.boundsMin = Vector3(d.position.x - d.width * 0.5f, -1.0f, d.position.z - d.width * 0.5f);
      d.boundsMax = Vector3(d.position.x + d.width * 0.5f, 1.0f, d.position.z + d.width * 0.5f);
    }
  }
  r->state->clusterSource.lights.Clear();
  r->state->clusterSource.decals.Clear();
  for (sLightRecord& l : scene.lights) r->state->clusterSource.lights.Add(&l);
  for (sDecalRecord& d : scene.decals) r->state->clusterSource.decals.Add(&d);
  for (auto _ : state) r->BuildLightClusters(true, true);
  state.counters["pairs"] = r->state->clusterPairCount;
  state.counters["decals"] = r->state->decalCount;
}
BENCHMARK(BM_BuildLightClusters)->Unit(benchmark::kMicrosecond);

void BM_UpdatePointLightShadows(benchmark::State& state) {
  static benchserver::SampleMapServer house(false);
  if (!house.loaded) return state.SkipWithError("the sample map did not load");
  SceneRenderer* r = Renderer();
  if (!r) return state.SkipWithError("no data folder");
  // 16 lights over the house (16 x 10 m around the origin), 6 m each.
  std::deque<sLightRecord> lights;
  r->state->clusterSource.lights.Clear();
  r->state->clusterSource.decals.Clear();
  for (int i = 0; i < 16; ++i) {
    sLightRecord& l = lights.emplace_back();
    l.type = sLightRecord::TYPE_POINT;
    l.limitType = sLightRecord::LIMIT_SHADOW;
    l.position = Vector3(-7.0f + 2.0f * float(i % 8), 1.0f, i < 8 ? -2.5f : 2.5f);
    l.baseRadius = l.radius = 6.0f;
    r->state->clusterSource.lights.Add(&l);
  }
  r->sceneSource.collisionWorld = house.server->collisionWorld;
  for (auto _ : state) r->UpdatePointLightShadows();
  r->sceneSource.collisionWorld = nullptr;
  r->state->clusterSource.lights.Clear();
}
BENCHMARK(BM_UpdatePointLightShadows)->Unit(benchmark::kMicrosecond);

void BM_SameSizeMapTargets(benchmark::State& state) {
  SceneRenderer* r = Renderer();
  if (!r) return state.SkipWithError("no data folder");
  r->state->clusterSource.lights.Clear();
  r->state->clusterSource.decals.Clear();
  for (auto _ : state) r->CreateMapTargets();
}
BENCHMARK(BM_SameSizeMapTargets)->Unit(benchmark::kMicrosecond);
}  // namespace
