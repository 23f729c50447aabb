// Server humans on the shipped sample map: one world tick with 64 troopers
// walking crossing routes around the house (target: under 2 ms a tick), the
// same with the house's doors swinging open and shut all the while, and
// queued commands that run without touching the heap.
#include <benchmark/benchmark.h>

#include "common/kernel/globals.h"
#include "common/kernel/log.h"
#include "server/entities/dave_server.h"
#include "server/human_server/human_server.h"

#include "../counting_allocator.h"
#include "sample_map_server.h"

namespace {
constexpr int kWalkers = 64;
constexpr int32_t kTickMs = 20;

struct World : benchserver::SampleMapServer {
  Human_Server* walkers[kWalkers] = {};
  bool ok = false;

  World() : SampleMapServer(true) {
    if (!loaded) return;
    // Eight lanes of eight south of the house walk east-west; every other
    // lane the other way, so walkers cross and give way.
    for (int i = 0; i < kWalkers; ++i) {
      auto* h = dynamic_cast<Human_Server*>(server->CreateEntity("Trooper Assaulter", nullptr));
      if (!h) return;
      const float x = -18.0f + 4.5f * float(i % 8);
      const float z = -8.0f - 1.4f * float(i / 8);
      h->SetTransform(1.0f, Vector3(x, 0.0f, z), Matrix3());
      h->Init();
      h->OnMapLoaded();
      walkers[i] = h;
    }
    server->gameFlags = 0;
    server->runState = RUNSTATE_RUNNING;
    ok = true;
  }

  // A walker at the end of its route turns back along its lane.
  void KeepWalking() {
    for (int i = 0; i < kWalkers; ++i) {
      Human_Server* h = walkers[i];
      if (h->HasPathPointsLeft()) continue;
      const float side = ((i / 8 + (h->position.x > 0.0f ? 1 : 0)) & 1) ? 1.0f : -1.0f;
      const Vector3 points[2] = {Vector3(side * 4.0f, 0.0f, h->position.z),
                                 Vector3(side * 20.0f, 0.0f, h->position.z)};
      h->SetPath(points, 2);
    }
  }
  // A door at rest starts back the other way.
  void KeepSwinging() {
    Dave_Server::ForEachInGame(walkers[0], [](Dave_Server* d) {
      if (d->moving) return;
      if (d->state == Dave_Server::STATE_CLOSED)
        d->Open(d->position + d->GetClosedLocalZ(), nullptr, Dave_Server::MODE_OPEN, nullptr);
      else
        d->Close();
    });
  }
  void Tick(bool doors = false) {
    if (doors) KeepSwinging();
    KeepWalking();
    server->serverTime += kTickMs;
    server->Tick(kTickMs);
  }
};

void BM_TickOf64WalkingHumans(benchmark::State& state) {
  World world;
  if (!world.ok) {
    state.SkipWithError("the sample map or its troopers did not load");
    return;
  }
  for (int i = 0; i < 50; ++i) world.Tick();  // under way, arrays grown
  for (auto _ : state) world.Tick();
  float walked = 0.0f;
  for (Human_Server* h : world.walkers) walked += h->distanceWalked;
  state.counters["humans"] = kWalkers;
  state.counters["metres_walked"] = walked;
}
BENCHMARK(BM_TickOf64WalkingHumans)->Unit(benchmark::kMicrosecond);

void BM_TickOf64WalkingHumansWithSwingingDoors(benchmark::State& state) {
  World world;
  if (!world.ok) {
    state.SkipWithError("the sample map or its troopers did not load");
    return;
  }
  for (int i = 0; i < 50; ++i) world.Tick(true);
  for (auto _ : state) world.Tick(true);
  state.counters["humans"] = kWalkers;
}
BENCHMARK(BM_TickOf64WalkingHumansWithSwingingDoors)->Unit(benchmark::kMicrosecond);

void BM_QueuedCommandsAllocateNothing(benchmark::State& state) {
  World world;
  if (!world.ok) {
    state.SkipWithError("the sample map or its troopers did not load");
    return;
  }
  Human_Server* h = world.walkers[0];
  h->Update(kTickMs);
  const uint64_t before = g_Allocations.load();
  for (auto _ : state) {
    // A full queue of quick commands, each done in the tick it runs.
    for (int i = 0; i < 8; ++i) {
      h->AddLockFacing();
      h->AddUnlockFacing();
    }
    h->Update(kTickMs);
    benchmark::DoNotOptimize(h->GetHeadCommandType());
  }
  const uint64_t allocations = g_Allocations.load() - before;
  state.counters["allocations"] = double(allocations);
  if (allocations != 0) state.SkipWithError("queued commands allocated");
}
BENCHMARK(BM_QueuedCommandsAllocateNothing)->Unit(benchmark::kMicrosecond);
}  // namespace
