// Server humans on the shipped sample map: one world tick with 64 troopers
// walking crossing routes around the house (target: under 2 ms a tick), and
// queued commands that run without touching the heap.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include "common/animationlibrary/animationlibrary.h"
#include "common/cvm/modellibrary.h"
#include "common/kernel/filemanager.h"
#include "common/kernel/globals.h"
#include "common/kernel/log.h"
#include "common/kernel/random.h"
#include "common/objectlibrary/objectlibrary.h"
#include "server/game_server/game_server.h"
#include "server/human_server/human_server.h"

#include "../counting_allocator.h"

namespace {
constexpr int kWalkers = 64;
constexpr int32_t kTickMs = 20;

struct World {
  GameServer* server = nullptr;
  Human_Server* walkers[kWalkers] = {};
  bool ok = false;

  World() {
    if (chdir(BM2_BENCH_SOURCE_DIR) != 0) return;
    g_FileManager->Init();
    g_ObjectLibrary = new ObjectLibrary();
    g_ObjectLibrary->Load();
    AnimationLibrary::LoadAll();
    Random_Seed(1);
    server = new GameServer;
    g_GameServer = server;
    g_CurrentGame = server;
    if (server->LoadMap("data/maps/sample_house.xml", false) != 0) return;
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
  ~World() {
    delete server;
    g_GameServer = nullptr;
    g_CurrentGame = nullptr;
    AnimationLibrary::Clear();
    CModelLibrary::UnloadAll();
    delete g_ObjectLibrary;
    g_ObjectLibrary = nullptr;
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
  void Tick() {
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
