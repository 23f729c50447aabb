// Grenades and charges on the shipped sample map: the projectile work of a
// firefight tick with 64 humans about, 32 grenades in flight and 2 going off
// (target: under 0.5 ms, 2% of a 25 ms tick); one breaching charge on the
// house's south wall, with its debris (target: under 2 ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "common/collisionworld/collisionworld.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "server/entities/explosivecharge_server.h"
#include "server/entities/projectile_server.h"
#include "server/human_server/human_server.h"
#include "sample_map_server.h"

namespace {
constexpr int kHumans = 64, kFlying = 32, kBlasts = 2;

// Bodies made this tick: the collision world rebuilds its tree at the next
// query once many came at once. Grenades are thrown a few a tick in a game,
// so that rebuild is no part of their flight.
void SettleQueries(GameServer* server) {
  CollisionWorld::sRay ray;
  ray.origin = Vector3(0.0f, 1.0f, 0.0f);
  ray.direction = Vector3(1.0f, 0.0f, 0.0f);
  ray.maxDistance = 1.0f;
  ray.flagsMask = 1;
  server->collisionWorld->RaycastAny(ray);
}

struct GrenadeYard : benchserver::SampleMapServer {
  std::vector<Human_Server*> humans;
  Equipment_Template* frag = nullptr;
  bool ok = false;

  GrenadeYard() : SampleMapServer(false) {
    if (!loaded) return;
    frag = g_ObjectLibrary->FindEquipment(Utils::HashName("Frag Grenade"));
    if (!frag) return;
    for (int i = 0; i < kHumans; ++i) {
      auto* h = dynamic_cast<Human_Server*>(server->CreateEntity("Trooper Assaulter", nullptr));
      if (!h) return;
      const float a = 0.0981748f * float(i);
      h->SetTransform(1.0f, Vector3(14.0f * std::cos(a), 0.0f, 12.0f * std::sin(a)), Matrix3());
      h->Init();
      h->OnMapLoaded();
      humans.push_back(h);
    }
    ok = true;
  }
  // 32 grenades thrown from the ring into the house, and two that go off
  // at the next update among the humans.
  void Throw(std::vector<Projectile_Server*>& out) {
    const auto* t = static_cast<EqpGrenade_Template*>(frag);
    for (int i = 0; i < kFlying + kBlasts; ++i) {
      Human_Server* h = humans[size_t(i * 2) % humans.size()];
      const Vector3 from = h->position + Vector3(0.0f, 1.6f, 0.0f);
      const Vector3 to(-6.0f + 0.4f * float(i), 0.0f, -3.0f + 0.2f * float(i));
      auto* p = dynamic_cast<Projectile_Server*>(server->CreateProjectile(h, frag, &t->projectile, from, to));
      if (!p) continue;
      p->timeToDetonation = i < kFlying ? 100000 : 1;
      out.push_back(p);
    }
  }
  void Settle() { SettleQueries(server); }
  void Clear(std::vector<Projectile_Server*>& list) {
    for (Projectile_Server* p : list) delete p;
    list.clear();
    for (Human_Server* h : humans) h->health = 100.0f;
  }
};

void BM_ProjectileWorkOfAFirefightTick(benchmark::State& state) {
  GrenadeYard yard;
  if (!yard.ok) {
    state.SkipWithError("the sample map or its humans did not load");
    return;
  }
  std::vector<Projectile_Server*> flying;
  int32_t exploded = 0;
  double flightSeconds = 0.0, blastSeconds = 0.0;
  for (auto _ : state) {
    yard.Clear(flying);
    yard.Throw(flying);
    yard.Settle();
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < flying.size() && i < size_t(kFlying); ++i) flying[i]->Update(25);
    const auto t1 = std::chrono::steady_clock::now();
    for (size_t i = kFlying; i < flying.size(); ++i) flying[i]->Update(25);
    const auto t2 = std::chrono::steady_clock::now();
    flightSeconds += std::chrono::duration<double>(t1 - t0).count();
    blastSeconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
    exploded = 0;
    for (Projectile_Server* p : flying) exploded += p->HasDetonated();
  }
  const double n = double(state.iterations() > 0 ? state.iterations() : 1);
  state.counters["flights_us"] = flightSeconds * 1e6 / n;
  state.counters["blasts_us"] = blastSeconds * 1e6 / n;
  yard.Clear(flying);
  state.counters["exploded"] = exploded;
  if (exploded < kBlasts) state.SkipWithError("the blasts did not go off");
}
BENCHMARK(BM_ProjectileWorkOfAFirefightTick)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_ChargeBreachingTheSampleWall(benchmark::State& state) {
  int32_t breached = 0;
  for (auto _ : state) {
    benchserver::SampleMapServer map(false);
    auto* charge = map.loaded ? dynamic_cast<ExplosiveCharge_Server*>(
                                    map.server->CreateEntity("Breaching Charge Body", nullptr))
                              : nullptr;
    if (!charge) {
      state.SkipWithError("the sample map or its charge did not load");
      return;
    }
    charge->equipment = g_ObjectLibrary->FindEquipment(Utils::HashName("Breaching Charge"));
    charge->targets.Add(1);  // the house's walls
    charge->SetTransform(1.0f, Vector3(5.5f, 1.0f, -5.2f), Matrix3::FromForwardUp(Vector3(0, 0, -1), Vector3(0, 1, 0)));
    charge->Init();
    SettleQueries(map.server);
    const auto t0 = std::chrono::steady_clock::now();
    charge->Detonate();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    breached += charge->markedForDeletion;
  }
  if (breached == 0) state.SkipWithError("no charge went off");
}
BENCHMARK(BM_ChargeBreachingTheSampleWall)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
