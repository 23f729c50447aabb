// Shots on the shipped sample map: a firefight tick of 32 troopers each
// firing once at the house, a quarter with the 8-pellet shotgun (target: all
// shots of the tick under 0.5 ms); a single rifle round (under 20 us); the
// sniper position's sight map of the whole grid (under 100 ms) and one
// sniper update (under 0.1 ms).
#include <benchmark/benchmark.h>
#include <tinyxml2.h>

#include <cmath>
#include <vector>

#include "common/gameplay/equipment_common.h"
#include "common/pathfinder/pathfinder.h"
#include "server/entities/sniperposition_server.h"
#include "server/equipment_server/equipment_server.h"
#include "server/human_server/human_server.h"
#include "sample_map_server.h"

namespace {
constexpr int kShooters = 32;

struct Firefight : benchserver::SampleMapServer {
  struct sShooter {
    Human_Server* human = nullptr;
    Firearm* weapon = nullptr;
    Vector3 origin, direction;
    float distance = 0.0f;
  };
  std::vector<sShooter> shooters;
  bool ok = false;

  Firefight() : SampleMapServer(false) {
    if (!loaded) return;
    // A ring round the house, every one aiming at a point inside it: most
    // rays end on the walls, those through the doorways and window go on.
    for (int i = 0; i < kShooters; ++i) {
      auto* h = dynamic_cast<Human_Server*>(server->CreateEntity("Trooper Assaulter", nullptr));
      if (!h) return;
      const float a = 0.19635f * float(i);
      const Vector3 at(14.0f * std::cos(a), 0.0f, 12.0f * std::sin(a));
      h->SetTransform(1.0f, at, Matrix3());
      h->Init();
      h->OnMapLoaded();
      auto* f = dynamic_cast<Firearm*>(h->inventory.Equip(i % 4 == 0 ? "Shotgun" : "M4 Carbine", 1, h));
      if (!f) return;
      sShooter s;
      s.human = h;
      s.weapon = f;
      s.origin = at + Vector3(0.0f, 1.4f, 0.0f);
      s.direction = Vector3(-4.0f + 0.25f * float(i), 1.4f, 1.0f) - s.origin;
      s.distance = s.direction.Normalize();
      shooters.push_back(s);
    }
    ok = true;
  }
  // Every shooter aimed and loaded again, as between two ticks.
  void Ready() {
    for (sShooter& s : shooters) {
      s.weapon->SetState(Equipment::STATE_AIMED, 0);
      s.weapon->SetRounds(5);
    }
  }
  int32_t FireAll() {
    int32_t fired = 0;
    for (sShooter& s : shooters) fired += s.weapon->Fire(s.origin, s.direction, 0.5f, 60, 0.0f, 0.0f, 0.0f, s.distance);
    return fired;
  }
  // The event queues of a server with no client stay empty; the humans hit
  // are healed so every round keeps finding them.
  void Heal() {
    for (LinkedList<Human_Server>* n = LinkedList<Human_Server>::ClassList().first; n; n = n->next)
      if (n->owner->IsAlive()) n->owner->health = 100.0f;
  }
};

void BM_FirefightTickOf32Shooters(benchmark::State& state) {
  Firefight world;
  if (!world.ok) {
    state.SkipWithError("the sample map or its shooters did not load");
    return;
  }
  int32_t fired = 0;
  for (auto _ : state) {
    state.PauseTiming();
    world.Ready();
    world.Heal();
    state.ResumeTiming();
    fired = world.FireAll();
  }
  state.counters["fired"] = fired;
  if (fired != kShooters) state.SkipWithError("not every shooter fired");
}
BENCHMARK(BM_FirefightTickOf32Shooters)->Unit(benchmark::kMicrosecond);

void BM_SingleRifleRound(benchmark::State& state) {
  Firefight world;
  if (!world.ok) {
    state.SkipWithError("the sample map or its shooters did not load");
    return;
  }
  Firefight::sShooter& s = world.shooters[1];
  for (auto _ : state) {
    s.weapon->SetState(Equipment::STATE_AIMED, 0);
    s.weapon->SetRounds(5);
    benchmark::DoNotOptimize(s.weapon->Fire(s.origin, s.direction, 0.5f, 60, 0.0f, 0.0f, 0.0f, s.distance));
  }
}
BENCHMARK(BM_SingleRifleRound)->Unit(benchmark::kMicrosecond);

// A sniper position south of the house, read from its placement as a map
// would give it.
struct SniperWorld : benchserver::SampleMapServer {
  SniperPosition_Server* sniper = nullptr;
  SniperWorld() : SampleMapServer(false) {
    if (!loaded) return;
    tinyxml2::XMLDocument doc;
    doc.Parse("<Entity template=\"Sniper Position\" pos=\"0 0 -18\" rot=\"1 0 0 0 1 0 0 0 1\"/>");
    sniper = dynamic_cast<SniperPosition_Server*>(server->CreateEntity("Sniper Position", doc.RootElement()));
    if (!sniper) return;
    g_CurrentGame = server;
    sniper->Init();
    if (!sniper->firearm) sniper = nullptr;
  }
};

void BM_SniperSightMapOfTheSampleMap(benchmark::State& state) {
  SniperWorld world;
  if (!world.sniper) {
    state.SkipWithError("no sniper position with a rifle");
    return;
  }
  for (auto _ : state) world.sniper->RefreshLos(0, 0, world.server->pathfinder->GetWidth(),
                                                world.server->pathfinder->GetHeight());
  state.counters["cells"] = double(world.server->pathfinder->GetWidth() * world.server->pathfinder->GetHeight());
}
BENCHMARK(BM_SniperSightMapOfTheSampleMap)->Unit(benchmark::kMillisecond);

void BM_SniperUpdate(benchmark::State& state) {
  SniperWorld world;
  if (!world.sniper) {
    state.SkipWithError("no sniper position with a rifle");
    return;
  }
  world.sniper->OnMapLoaded();
  for (auto _ : state) {
    world.server->serverTime += 25;
    world.sniper->Update(25);
  }
}
BENCHMARK(BM_SniperUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace
