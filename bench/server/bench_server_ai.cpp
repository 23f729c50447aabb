// AI events and activities: a noise heard by 256 humans (target: under
// 10 us) and 100 activity create/release pairs (target: under 2 us), neither
// touching the heap once the broadcast scratch array has grown.
#include <benchmark/benchmark.h>

#include "server/ai/activity.h"
#include "server/ai/ai_brain.h"
#include "server/human_server/human_server.h"

#include "../counting_allocator.h"
#include "sample_map_server.h"

namespace {
constexpr int kHumans = 256;

// The sample map with 256 riflemen (NPC brains) on a 16 x 16 grid south of
// the house.
struct World : benchserver::SampleMapServer {
  bool ok = false;

  World() : SampleMapServer(false) {
    if (!loaded) return;
    for (int i = 0; i < kHumans; ++i) {
      auto* h = dynamic_cast<Human_Server*>(server->CreateEntity("Hostile Rifleman", nullptr));
      if (!h) return;
      h->SetTransform(1.0f, Vector3(-12.0f + 1.5f * float(i % 16), 0.0f, -10.0f - 1.5f * float(i / 16)),
                      Matrix3());
      h->Init();
      if (!h->brain) return;
    }
    ok = true;
  }
};

void BM_NoiseHeardBy256Humans(benchmark::State& state) {
  World world;
  if (!world.ok) {
    state.SkipWithError("the sample map or its humans did not load");
    return;
  }
  // Every human stands within the radius; no client is in the game to be shown it.
  const AI::sEvent noise = AI_MakePointEvent(Vector3(0.0f, 0.0f, -20.0f), AI::HEAR_COMBAT, nullptr, 1);
  AI_BroadcastNoise(noise, true, 100.0f);  // the scratch array grows here
  const uint64_t before = g_Allocations.load();
  for (auto _ : state) AI_BroadcastNoise(noise, true, 100.0f);
  const uint64_t allocations = g_Allocations.load() - before;
  state.counters["humans"] = kHumans;
  state.counters["allocations"] = double(allocations);
  if (allocations != 0) state.SkipWithError("a broadcast allocated");
}
BENCHMARK(BM_NoiseHeardBy256Humans)->Unit(benchmark::kMicrosecond);

void BM_100ActivityCreateReleasePairs(benchmark::State& state) {
  const uint64_t before = g_Allocations.load();
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) {
      AI::Activity* a = AI::CreateActivity(AI::SWITCH_TO_COMBAT);
      benchmark::DoNotOptimize(a);
      AI::ReleaseActivity(a);
    }
  }
  const uint64_t allocations = g_Allocations.load() - before;
  state.counters["allocations"] = double(allocations);
  if (allocations != 0) state.SkipWithError("activities allocated");
}
BENCHMARK(BM_100ActivityCreateReleasePairs)->Unit(benchmark::kMicrosecond);
}  // namespace
