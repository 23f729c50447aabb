// Server humans on the shipped sample map: one world tick with 64 troopers
// walking crossing routes around the house (target: under 2 ms a tick), the
// same with the house's doors swinging open and shut all the while, queued
// commands that run without touching the heap, and the perception pass
// against the bare rays it casts.
#include <benchmark/benchmark.h>
#include <cmath>
#include <vector>

#include "core/globals.h"
#include "core/log.h"
#include "server/entities/dave_server.h"
#include "server/human_server/human_server.h"
#include "common/collisionworld/collisionworld.h"
#include "server/game_server/perception.h"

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

// The perception pass over 32 troopers and 32 suspects in and around the
// house, with its doors, 16 pickups and 2 cameras (target: under 1 ms, and
// within 1.5x of casting the same sight rays bare; nothing allocated).
struct SightWorld : benchserver::SampleMapServer {
  std::vector<Human_Server*> humans;
  bool ok = false;
  SightWorld() : SampleMapServer(false) {
    if (!loaded) return;
    for (int i = 0; i < 64; ++i) {
      Entity_Server* e = server->CreateEntity(i % 2 ? "Hostile Rifleman" : "Trooper Assaulter", nullptr);
      auto* h = dynamic_cast<Human_Server*>(e);
      if (!h) return;
      // A ring round the house and a cluster inside, facing the centre.
      const float a = 0.19635f * float(i);
      const float radius = i < 40 ? 11.0f : 3.0f;
      Place(h, radius * std::cos(a) - (i < 40 ? 0.0f : 4.0f), radius * std::sin(a) * 0.7f, -std::cos(a),
            -std::sin(a));
      h->OnMapLoaded();
      humans.push_back(h);
    }
    for (int i = 0; i < 18; ++i) {
      Entity_Server* e = server->CreateEntity(i < 16 ? "Weapon Pickup" : "Security Camera", nullptr);
      if (!e) return;
      Place(e, -7.0f + float(i % 8) * 2.0f, i < 16 ? (i < 8 ? -3.0f : 3.0f) : -12.0f + float(i - 16) * 24.0f,
            0.0f, i == 16 ? 1.0f : -1.0f);
    }
    server->gameFlags = 0;
    ok = true;
  }
  static void Place(Entity_Server* e, float x, float z, float fx, float fz) {
    Matrix3 r;
    r.m[0] = fz, r.m[2] = fx, r.m[6] = -fx, r.m[8] = fz;
    e->SetTransform(1.0f, Vector3(x, 0.0f, z), r);
    e->Init();
  }
};

void BM_PerceptionPassOf64Humans(benchmark::State& state) {
  SightWorld world;
  if (!world.ok) {
    state.SkipWithError("the sample map or its humans did not load");
    return;
  }
  world.server->UpdatePerception(false);
  const uint64_t before = g_Allocations.load();
  for (auto _ : state) world.server->UpdatePerception(false);
  const uint64_t allocations = g_Allocations.load() - before;
  state.counters["allocations"] = double(allocations);
  if (allocations != 0) state.SkipWithError("the perception pass allocated");
}
BENCHMARK(BM_PerceptionPassOf64Humans)->Unit(benchmark::kMicrosecond);

// The reference: the very rays one pass casts, cast bare.
std::vector<CollisionWorld::sRay> g_PassRays;
void RecordRay(float eyeX, float eyeZ, float dirX, float dirZ, float distance) {
  CollisionWorld::sRay ray;
  ray.origin = Vector3(eyeX, kPerceptionRayHeight, eyeZ);
  ray.direction = Vector3(dirX, 0.0f, dirZ);
  ray.maxDistance = distance;
  ray.flagsMask = PHYSICS_BLOCKS_VISION;
  g_PassRays.push_back(ray);
}

void BM_BareSightRaysOf64Humans(benchmark::State& state) {
  SightWorld world;
  if (!world.ok) {
    state.SkipWithError("the sample map or its humans did not load");
    return;
  }
  g_PassRays.clear();
  Perception_SetRayHook(&RecordRay);
  world.server->UpdatePerception(false);
  Perception_SetRayHook(nullptr);
  CollisionWorld* collision = world.server->collisionWorld;
  for (auto _ : state) {
    for (const CollisionWorld::sRay& ray : g_PassRays) {
      CollisionWorld::sHit hit;
      benchmark::DoNotOptimize(collision->Raycast(ray, hit));
    }
  }
  state.counters["rays"] = double(g_PassRays.size());
}
BENCHMARK(BM_BareSightRaysOf64Humans)->Unit(benchmark::kMicrosecond);
}  // namespace
