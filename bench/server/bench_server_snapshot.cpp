// One server step's network work: BuildSnapshot of 1,000 networked entities
// (50 of them moving each step) plus the updates of four clients, each a
// delta against the snapshot it acknowledged. Target: under 1 ms per step,
// and BuildSnapshot allocates nothing once its arrays have grown.
#include <benchmark/benchmark.h>

#include "common/entitytemplates/entitytemplate.h"
#include "common/entitytype/entitytype.h"
#include "core/log.h"
#include "common/map/map.h"
#include "server/entities/entity_server.h"
#include "server/game_server/game_server.h"

#include "../counting_allocator.h"

namespace {
constexpr int kEntities = 1000;
constexpr int kMoving = 50;

Entity_Template* g_Template = nullptr;
Entity_Template* Lookup(const char*) { return g_Template; }

struct World {
  GameServer* server = nullptr;
  Entity_Server* entities[kEntities] = {};
  int step = 0;

  World() {
    g_Template = new Entity_Template;
    g_Template->name.Set("Bench Crate", true);
    g_Template->physicsEnabled = true;
    g_Template->networked = true;
    EntityType::SetTemplateLookup(&Lookup);
    server = new GameServer;
    g_GameServer = server;
    g_CurrentGame = server;
    server->map = new Map("data/maps/bench.xml");
    server->map->terrainWidth = server->map->terrainHeight = 200;
    for (int i = 0; i < kEntities; ++i) {
      entities[i] = server->CreateEntity("Bench Crate", nullptr);
      entities[i]->SetTransform(1.0f, Vector3(float(i % 40) * 4 - 80, 0.5f, float(i / 40) * 4 - 80),
                                Matrix3());
    }
    for (int i = 0; i < kMaxClients; ++i) {
      GameServer::sClient* c = server->GetClient(i);
      c->state = GameServer::CLIENT_IN_GAME;
      c->peerId = uint64_t(i + 1);  // remote peers: no transport, the packets go nowhere
      c->hasPeer = true;
    }
    server->runState = RUNSTATE_RUNNING;
  }
  ~World() {
    delete server;
    g_GameServer = nullptr;
    g_CurrentGame = nullptr;
    EntityType::SetTemplateLookup(nullptr);
    delete g_Template;
  }

  void Move() {
    for (int k = 0; k < kMoving; ++k) {
      Entity_Server* e = entities[(step * kMoving + k) % kEntities];
      Vector3 p = e->position;
      p.y += 0.01f * float((step & 1) ? 1 : -1);
      e->SetTransform(1.0f, p, Matrix3());
    }
  }

  void Step() {
    Move();
    server->serverTime += 25;
    for (int i = 0; i < kMaxClients; ++i) {
      GameServer::sClient* c = server->GetClient(i);
      c->lastReceiveTime = server->serverTime;
      c->ackMessageTime = server->serverTime - 25;
      // Each client holds the snapshot of the step before (the base at first).
      c->ackSnapshot = step > 0 ? server->serverTime - 25 : 0;
      c->lastBaseSnapshotTime = 0;
    }
    server->Net_Update();
    ++step;
  }
};

void BM_ServerStepSnapshotAndFourUpdates(benchmark::State& state) {
  World world;
  for (int i = 0; i < 60; ++i) world.Step();  // arrays grown, ring full
  for (auto _ : state) world.Step();
  state.counters["entities"] = kEntities;
}
BENCHMARK(BM_ServerStepSnapshotAndFourUpdates)->Unit(benchmark::kMicrosecond);

void BM_BuildSnapshotAllocatesNothing(benchmark::State& state) {
  World world;
  sSnapshot snapshot;
  world.server->BuildSnapshot(&snapshot);  // grows the entity array once
  const uint64_t before = g_Allocations.load();
  for (auto _ : state) {
    world.Move();
    world.server->BuildSnapshot(&snapshot);
    ++world.step;
    benchmark::DoNotOptimize(snapshot.entities.Count());
  }
  const uint64_t allocations = g_Allocations.load() - before;
  state.counters["allocations"] = double(allocations);
  if (allocations != 0) state.SkipWithError("BuildSnapshot allocated");
}
BENCHMARK(BM_BuildSnapshotAllocatesNothing)->Unit(benchmark::kMicrosecond);
}  // namespace
