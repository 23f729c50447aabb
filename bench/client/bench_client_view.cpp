// Client entities' render pass over the null GL: the per-frame transforms of
// 100 skinned humans and 1,000 props (target under 0.3 ms), and a refresh of
// 1,000 unchanged entities, which must select no program.
#include <benchmark/benchmark.h>

#include <vector>

#include "client/entities/entity_client.h"
#include "client/render/renderinstance.h"
#include "client/scene/gamerenderer.h"
#include "common/cvm/modellibrary.h"
#include "common/entitytype/entitytype.h"
#include "common/objectlibrary/objectlibrary.h"
#include "scene_bench_support.h"

namespace {
constexpr int32_t kHumans = 100;
constexpr int32_t kProps = 1000;

// Filled once by World() and shared by both benchmarks, so what one changes in an entity the other
// sees. Failed spawns are left out: the lists can be shorter than kHumans and kProps, which is why
// the counters report the real sizes.
struct sWorld {
  std::vector<Entity_Client*> humans;
  std::vector<Entity_Client*> props;
};

Entity_Client* Spawn(const char* name, float x, float z) {
  Entity_Client* e = EntityType::CreateClientInstance(name, true);
  if (!e) return nullptr;
  e->SetTransform(1.0f, Vector3(x, 0.0f, z), Matrix3());
  e->Init();
  return e;
}

// Made once for the program: the renderer, the catalogue and the entities.
sWorld* World() {
  // Set only after the renderer has started. A failed start returns null and leaves it null, so
  // the next caller tries again; after a success every call returns the same world.
  static sWorld* world = nullptr;
  if (world) return world;
  if (!scenebench::StartRenderer(1280, 720)) return nullptr;
  g_GameRenderer->Init();
  g_ObjectLibrary = new ObjectLibrary();
  g_ObjectLibrary->Load();
  CModelLibrary::LoadModel("data/models/humans/humanoid.cvm");
  CModelLibrary::LoadModel("data/models/props/crate.cvm");
  world = new sWorld;
  // Ten to a row, 2 apart, the integer division giving the row: i = 57 stands at x = 14, z = 10.
  for (int32_t i = 0; i < kHumans; ++i)
    if (Entity_Client* e = Spawn("Trooper Assaulter", float(i % 10) * 2.0f, float(i / 10) * 2.0f)) {
      e->health = 3.0f;
      world->humans.push_back(e);
    }
  // Forty to a row, 1.5 apart, shifted to lie around the origin: i = 0 is at (-30, -20) and i =
  // 999 at (28.5, 16).
  for (int32_t i = 0; i < kProps; ++i)
    if (Entity_Client* e = Spawn("Crate", float(i % 40) * 1.5f - 30.0f, float(i / 40) * 1.5f - 20.0f))
      world->props.push_back(e);
  g_GameRenderer->zoomFactor = 0.5f;
  return world;
}

void BM_TransformPass(benchmark::State& state) {
  sWorld* w = World();
  // The first human answers for the rest, as they all come from one template. Without a skeleton
  // the pass would not time skinned humans.
  if (!w || w->humans.empty() || w->props.empty() || !w->humans[0]->skeleton) {
    state.SkipWithError("no world");
    return;
  }
  for (auto _ : state) {
    for (Entity_Client* e : w->humans) e->UpdateRenderTransforms();
    for (Entity_Client* e : w->props) e->UpdateRenderTransforms();
  }
  state.counters["humans"] = double(w->humans.size());
  state.counters["props"] = double(w->props.size());
}
BENCHMARK(BM_TransformPass)->Unit(benchmark::kMicrosecond);

void BM_RefreshUnchanged(benchmark::State& state) {
  sWorld* w = World();
  if (!w || w->props.empty()) {
    state.SkipWithError("no world");
    return;
  }
  // Selections caused by a first refresh must fall before the counter is read below, or they would
  // be charged to the unchanged refreshes.
  for (Entity_Client* e : w->props) e->UpdateRenderFlags();  // settled once
  const uint32_t before = Entity_Client::s_ProgramSelections;
  for (auto _ : state)
    for (Entity_Client* e : w->props) e->UpdateRenderFlags();
  state.counters["selections"] = double(Entity_Client::s_ProgramSelections - before);
  // Refreshes only compare masks of instances that have programs: count them, so a zero means something.
  int32_t withPrograms = 0;
  for (Entity_Client* e : w->props)
    for (int32_t slot : e->renderInstances)
      if (const RenderInstance3D* i = g_GameRenderer->GetRenderInstance(slot)) withPrograms += i->mainProgram != nullptr;
  state.counters["programs"] = double(withPrograms);
  if (withPrograms < int32_t(w->props.size())) state.SkipWithError("props without programs");
  // The counter is compared over all timed passes together, so a single selection in any of them
  // fails the run.
  if (Entity_Client::s_ProgramSelections != before) state.SkipWithError("an unchanged refresh selected a program");
}
BENCHMARK(BM_RefreshUnchanged)->Unit(benchmark::kMicrosecond);
}  // namespace
