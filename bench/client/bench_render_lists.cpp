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
#include "client/render/gl_table.h"
#include "client/render/renderinstance.h"
#include "client/scene/gamerenderer.h"
#include "common/entitytemplates/entity_template.h"
#include "common/kernel/options.h"
#include "scene_bench_support.h"

namespace {
constexpr int kEntities = 1000;
constexpr int kPerEntity = 4;

struct sScene {
  LinkedList<Entity_Client>::sHead head;
  Entity_Template plain;
  std::vector<std::unique_ptr<Entity_Client>> entities;
  std::deque<sRenderObject3D> descriptions;
  sSceneDirectionalLight sun;
};

sScene* Scene() {
  static sScene* scene = nullptr;
  if (scene) return scene;
  if (!scenebench::StartRenderer(1280, 720)) return nullptr;
  GameRenderer& r = *g_GameRenderer;
  r.Init();
  scene = new sScene;
  r.sceneSource.fixed = true;
  r.sceneSource.entities = &scene->head;
  r.camera.SetDefaults();
  r.camera.SetPerspective(1280.0f, 720.0f, 60.0f, 20.0f, 100.0f);
  r.camera.Update(0);
  scene->sun.direction = Vector3(0.3f, -0.9f, 0.3f);
  r.directionalLight = &scene->sun;
  g_Options.vfxQuality = 1;

  const char* models[4] = {"data/models/fx/cube.cvm", "data/models/fx/sphere.cvm", "data/models/fx/cylinder.cvm",
                           "data/models/props/crate.cvm"};
  const char* textures[8] = {"data/textures/props/crate.dds", "data/textures/props/chair.dds",
                             "data/textures/props/camera.dds", "data/textures/fx/smoke.dds",
                             "data/textures/fx/spark.dds",     "data/textures/fx/mote.dds",
                             "data/textures/fx/scorch.dds",    "data/textures/fx/blast.dds"};
  for (int i = 0; i < kEntities; ++i) {
    scene->entities.emplace_back(Entity_Client::Create(&scene->plain, false));
    Entity_Client* e = scene->entities.back().get();
    // A 40 x 25 grid over the view, 1.2 m apart.
    const Vector3 at(-24.0f + 1.2f * float(i % 40), 0.0f, -15.0f + 1.2f * float(i / 40));
    e->position = at;
    e->worldBoundsMin = Vector3(at.x - 0.5f, 0.0f, at.z - 0.5f);
    e->worldBoundsMax = Vector3(at.x + 0.5f, 1.0f, at.z + 0.5f);
    e->clientNode.LinkAtEnd(&scene->head);
    for (int j = 0; j < kPerEntity; ++j) {
      const int kind = (i * 7 + j * 13) % 32;
      sRenderObject3D d;
      strcpy(d.model, models[kind % 4]);
      strcpy(d.diffuseTex, textures[kind / 4]);
      d.disableLighting = true;
      scene->descriptions.push_back(d);
      const int32_t slot = r.AddRenderInstance(&scene->descriptions.back());
      e->renderInstances.Add(slot);
      r.GetRenderInstance(slot)->transform.SetTranslation(at);
    }
  }
  return scene;
}

void BM_BuildAndSortRenderLists(benchmark::State& state) {
  if (!Scene()) return state.SkipWithError("no data folder");
  GameRenderer& r = *g_GameRenderer;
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
  sScene* scene = Scene();
  if (!scene) return state.SkipWithError("no data folder");
  GameRenderer& r = *g_GameRenderer;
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
  GameRenderer& r = *g_GameRenderer;
  r.mapInfo.width = 100;
  r.mapInfo.height = 60;
  for (auto _ : state) r.UpdateShadowCamera();
}
BENCHMARK(BM_UpdateShadowCamera)->Unit(benchmark::kMicrosecond);
}  // namespace
