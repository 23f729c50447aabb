// The frame's render lists over the null GL: 4,000 instances on 1,000
// entities (4 meshes x 8 textures) built, culled, sorted and batched
// (target under 1 ms); the GL calls of drawing them batch by batch against
// one draw per instance in entity order (target: at least 10x fewer program,
// texture and vertex-array binds); the scene uniform block (target under 5 us).
#include <benchmark/benchmark.h>

#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "client/entities/entity_client.h"
#include "client/render/gltable.h"
#include "client/render/renderinstance.h"
#include "client/scene/gamerenderer_internal.h"
#include "common/entitytemplates/entitytemplate.h"
#include "core/options.h"
#include "scene_bench_support.h"

namespace {
using scenebench::sGridScene;
constexpr int kEntities = sGridScene::kEntities;
constexpr int kPerEntity = sGridScene::kPerEntity;
sGridScene* Scene() { return scenebench::GridScene(); }

void BM_BuildAndSortRenderLists(benchmark::State& state) {
  if (!Scene()) return state.SkipWithError("no data folder");
  SceneRenderer& r = *SceneRenderer_Get();
  for (auto _ : state) r.BuildRenderLists(true, 3, 3, true);
  state.counters["solid"] = double(r.renderLists.candidates[RENDERLIST_SOLID].Count());
  state.counters["batches"] = double(r.renderLists.batches[RENDERLIST_SOLID].Count());
  if (r.renderLists.candidates[RENDERLIST_SOLID].Count() != kEntities * kPerEntity)
    state.SkipWithError("not every instance is in view");
}
BENCHMARK(BM_BuildAndSortRenderLists)->Unit(benchmark::kMicrosecond);

uint64_t BindCalls() {
  return Render::GLCounter_Count("glUseProgram") + Render::GLCounter_Count("glBindTexture") +
         Render::GLCounter_Count("glBindVertexArray");
}

void BM_DrawRenderListCalls(benchmark::State& state) {
  sGridScene* scene = Scene();
  if (!scene) return state.SkipWithError("no data folder");
  SceneRenderer& r = *SceneRenderer_Get();
  r.BuildRenderLists(true, 3, 3, true);
  Render::GLCounter_Install();
  uint64_t batched = 0, single = 0;
  for (auto _ : state) {
    Render::GLCounter_Reset();
    r.DrawRenderList(r.camera, RENDERLIST_SOLID);
    batched = BindCalls();
  }
  // The same instances one draw each, in the entities' order.
  Render::GLCounter_Reset();
  for (const auto& e : scene->entities)
    for (int32_t slot : e->renderInstances) {
      RenderInstance3D* instance = r.GetRenderInstance(slot);
      r.DrawRenderInstance(instance, instance->mainProgram);
    }
  single = BindCalls();
  Render::GLCounter_Remove();
  state.counters["batched_binds"] = double(batched);
  state.counters["single_binds"] = double(single);
  if (batched == 0 || single < 10 * batched) state.SkipWithError("batching saves less than 10x the binds");
}
BENCHMARK(BM_DrawRenderListCalls)->Unit(benchmark::kMicrosecond);

void BM_UpdateShadowCamera(benchmark::State& state) {
  if (!Scene()) return state.SkipWithError("no data folder");
  SceneRenderer& r = *SceneRenderer_Get();
  r.mapInfo.width = 100;
  r.mapInfo.height = 60;
  for (auto _ : state) r.UpdateShadowCamera();
}
BENCHMARK(BM_UpdateShadowCamera)->Unit(benchmark::kMicrosecond);
}  // namespace
