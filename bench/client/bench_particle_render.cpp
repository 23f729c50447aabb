// Particles on screen over the null GL: the instance transforms of 10,000
// particles in 100 batches (target: under 0.3 ms), and the CPU side of the
// particle pass for 200 active systems of 3 emitters (target: under 1.5 ms;
// GL calls are submitted to the null GL, nothing waits for a GPU).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "client/scene/effectpools.h"
#include "client/scene/particlesystem_render.h"
#include "common/particles/particletemplate.h"
#include "scene_bench_support.h"

namespace {
// Defaults for the render benchmark: 10 particles every 0.05 s, living 0.5 to 0.7 s, settle near
// 120 live ones per emitter (10 x 0.6 / 0.05). The other benchmark overrides count, loop and
// lifetime.
sParticleEmitterTemplate* Emitter(float x, bool rotating) {
  auto* e = new sParticleEmitterTemplate;
  e->shape = PARTICLESHAPE_RECT;
  e->spawnBoxSize = Vector3(1.0f, 0.2f, 1.0f);
  e->spawnOffset = Vector3(x, 0.0f, 0.0f);
  e->emitCount = 10;
  e->emitDelay = 0.05f;
  e->loop = true;
  e->lifetime = 0.5f;
  e->lifetimeMax = 0.7f;
  e->scale = 0.5f;
  e->scaleMax = 1.0f;
  e->scaleStart = 1.0f;
  e->scaleEnd = 0.2f;
  e->rotationPerSec = rotating ? 1.0f : 0.0f;
  e->material.fadeIn = 0.1f;
  e->material.fadeOut = 0.7f;
  e->material.blendMode = LAYERBLEND_ADD;
  return e;
}

void BM_BuildInstanceBatch10000(benchmark::State& state) {
  // Two emitters of 5,000 (one emitter holds at most 8,192 live particles).
  sParticleTemplate t;
  // One burst each instead of a loop, with a lifetime of 100 s, so that no particle dies after the
  // single 0.016 s step below and the count stays put while timing.
  for (int i = 0; i < 2; ++i) {
    sParticleEmitterTemplate* e = Emitter(float(i), true);
    e->emitCount = 5000;
    e->loop = false;
    e->lifetime = e->lifetimeMax = 100.0f;
    t.emitters.Add(e);
  }
  ParticleSystem system;
  system.particleTemplate = &t;
  ParticleSystem::RebuildEmitters(&system);
  ParticleSystem::Update(&system, 0.016f);
  // Twelve floats per particle; each batch overwrites the one before, so only the last remains.
  static float matrices[kParticleBatchSize][12];
  int64_t batches = 0;
  for (auto _ : state) {
    // Reset on each pass, so the counter gives the batches of one pass and not a sum over all
    // iterations.
    batches = 0;
    for (const ParticleSystem::sEmitter& e : system.emitters)
      for (int32_t first = 0; first < e.liveCount; first += kParticleBatchSize, ++batches)
        benchmark::DoNotOptimize(Particles_BuildInstanceBatch(e, first, matrices));
    // Makes the compiler assume the matrices are read, so it cannot drop the writes as unused.
    benchmark::ClobberMemory();
  }
  state.counters["particles"] = double(system.LiveCount());
  state.counters["batches"] = double(batches);
}
BENCHMARK(BM_BuildInstanceBatch10000)->Unit(benchmark::kMicrosecond);

void BM_RenderParticles200Systems(benchmark::State& state) {
  if (!scenebench::StartRenderer(1280, 720)) {
    state.SkipWithError("no data folder");
    return;
  }
  SceneRenderer& r = *SceneRenderer_Get();
  // The library may call this function several times while it looks for an iteration count. The
  // static flag and template keep Init and the emitters from being set up again.
  static bool ready = false;
  if (!ready) {
    r.Init();
    ready = true;
  }
  r.camera.SetDefaults();
  r.camera.SetPerspective(1280.0f, 720.0f, 60.0f, 20.0f, 100.0f);
  r.camera.Update(0);
  static sParticleTemplate t;
  if (t.emitters.IsEmpty()) {
    t.name.Set("bench_render", true);
    // Matches the 200 systems created below, all from this one template.
    t.poolSize = 200;
    for (int i = 0; i < 3; ++i) t.emitters.Add(Emitter(float(i) - 1.0f, i == 1));
  }
  std::vector<ParticleHandle> handles;
  for (int i = 0; i < 200; ++i) {
    const ParticleHandle h = r.effects.CreateParticles(&t);
    ParticleSystem* s = r.effects.GetParticleSystem(h);
    ParticleSystem::SetTransform(s, Vector3(float(i % 20) * 2.0f - 20.0f, 1.0f, float(i / 20) * 2.0f - 10.0f),
                                 Vector3(0, 0, 1));
    // One second is longer than the longest lifetime of 0.7 s, so each system is already in its
    // steady state when timing starts.
    ParticleSystem::Prewarm(s, 1.0f);
    handles.push_back(h);
  }
  // Counted once ahead of the loop, which draws without calling Update.
  int64_t live = 0;
  for (ParticleHandle h : handles) live += r.effects.GetParticleSystem(h)->LiveCount();
  for (auto _ : state) r.RenderParticles(false);
  state.counters["particles"] = double(live);
  // Hands the systems back, so a repeated call starts without those of the previous one.
  for (ParticleHandle h : handles) r.effects.ReleaseParticles(h);
}
BENCHMARK(BM_RenderParticles200Systems)->Unit(benchmark::kMicrosecond);
}  // namespace
