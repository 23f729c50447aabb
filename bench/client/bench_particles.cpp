// The scene renderer's particles and tables: 64 systems holding about
// 10,000 live particles (gravity, friction, spin, per-particle lifetimes)
// stepped one frame, plain and depth-sorted (targets: under 1 ms and
// 1.5 ms); a warm create/release pair of a particle system and of a sprite
// effect (no heap allocation, under 2 us); a model-mesh look-up that hits
// the last slot of the mesh table over the null GL (under 20 us).
#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

#include "../counting_allocator.h"
#include "client/render/render.h"
#include "client/render/renderfx.h"
#include "client/render/shadermanager.h"
#include "client/render/texturemanager.h"
#include "client/render/vertexbuffer.h"
#include "client/scene/effectpools.h"
#include "client/scene/gamerenderer_internal.h"
#include "client/scene/particlesystem.h"
#include "core/filemanager.h"
#include "common/particles/particletemplate.h"
#include "scene_bench_support.h"

namespace {
// One looping emitter: 6 particles every 0.05 s living 1.2 to 1.4 s, so a
// system settles near 156 live particles.
std::unique_ptr<sParticleTemplate> MakeBusyTemplate(bool sorted) {
  auto t = std::make_unique<sParticleTemplate>();
  t->name.Set(sorted ? "busy_sorted" : "busy", true);
  auto* e = new sParticleEmitterTemplate;
  e->shape = PARTICLESHAPE_RECT;
  e->spawnBoxSize = Vector3(0.5f, 0.2f, 0.5f);
  e->emitCount = 6;
  e->emitDelay = 0.05f;
  e->loop = true;
  e->lifetime = 1.2f;
  e->lifetimeMax = 1.4f;
  e->speedX = -1.0f;
  e->speedXMax = 1.0f;
  e->speedY = 2.0f;
  e->speedYMax = 4.0f;
  e->gravity = true;
  e->friction = 0.002f;
  e->rotationPerSec = 1.5f;
  e->material.depthSorted = sorted;
  t->emitters.Add(e);
  return t;
}

void BM_Update64Systems(benchmark::State& state) {
  const bool sorted = state.range(0) != 0;
  const auto t = MakeBusyTemplate(sorted);
  std::vector<std::unique_ptr<ParticleSystem>> systems;
  for (int i = 0; i < 64; ++i) {
    auto s = std::make_unique<ParticleSystem>();
    s->particleTemplate = t.get();
    ParticleSystem::RebuildEmitters(s.get());
    ParticleSystem::SetTransform(s.get(), Vector3(float(i % 8) * 4.0f, 1.0f, float(i / 8) * 4.0f), Vector3(0, 0, 1));
    for (int frame = 0; frame < 120; ++frame) ParticleSystem::Update(s.get(), 0.016f);  // settle
    systems.push_back(std::move(s));
  }
  int64_t live = 0;
  for (auto _ : state) {
    for (auto& s : systems) ParticleSystem::Update(s.get(), 0.016f);
  }
  for (auto& s : systems) live += s->LiveCount();
  state.counters["particles"] = double(live);
}
BENCHMARK(BM_Update64Systems)->Arg(0)->Arg(1)->ArgName("sorted")->Unit(benchmark::kMicrosecond);

void BM_WarmCreateReleasePair(benchmark::State& state) {
  const auto t = MakeBusyTemplate(false);
  EffectPools pools;
  pools.Preallocate();
  pools.ReleaseParticles(pools.CreateParticles(t.get()));  // bind and size once
  pools.CreateRenderFX()->Unlink();
  const uint64_t before = g_Allocations.load();
  for (auto _ : state) {
    const ParticleHandle h = pools.CreateParticles(t.get());
    RenderFX* fx = pools.CreateRenderFX();
    benchmark::DoNotOptimize(fx);
    pools.ReleaseParticles(h);
    fx->Unlink();
  }
  const uint64_t allocations = g_Allocations.load() - before;
  state.counters["allocations"] = double(allocations);
  if (allocations != 0) state.SkipWithError("a warm create/release pair allocated");
}
BENCHMARK(BM_WarmCreateReleasePair)->Unit(benchmark::kNanosecond);

void BM_ModelMeshHitAtTheLastSlot(benchmark::State& state) {
  if (!g_GameRenderer) {
    if (!scenebench::StartRenderer(320, 180)) return state.SkipWithError("no source folder");
    g_GameRenderer->Init();
    sVertexLayout bare = {};
    bare.Add(VATTR_POSITION, VCT_FLOAT, 3, false, 0);
    for (int32_t i = 1; i < SceneRenderer::kMeshSlots - 1; ++i) g_GameRenderer->CreateMeshBuffer(bare, 1, 0, false);
  }
  const char* path = "data/models/fx/cube.cvm";
  VertexBuffer* slot = g_GameRenderer->GetModelMesh(path);
  if (g_GameRenderer->GetMeshSlot(slot) != SceneRenderer::kMeshSlots - 1)
    return state.SkipWithError("the model did not land in the last slot");
  for (auto _ : state) benchmark::DoNotOptimize(g_GameRenderer->GetModelMesh(path));
}
BENCHMARK(BM_ModelMeshHitAtTheLastSlot)->Unit(benchmark::kMicrosecond);
}  // namespace
