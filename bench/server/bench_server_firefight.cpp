// The whole server step in a firefight: the sample map with 32 troopers
// walking east-west lanes in the yard against 32 riflemen before the house,
// fighting with their own brains (cover, bursts, grenades on their normal
// fuse), nobody hurt so the fight lasts, and four remote clients that
// acknowledge two ticks back, so every step builds a snapshot and four
// delta-coded, compressed updates. Each step times Tick and Net_Update
// together in the thread's CPU time (a loaded machine does not stretch it).
// Target: under 4% of the 25 ms tick (1 ms) on average; goal 2% (0.5 ms).
// Counters: shots and sight rays per step show the fight was real.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/collisionworld/collisionworld.h"
#include "server/entities/projectile_server.h"
#include "server/game_server/perception.h"

#include "firefight_world.h"
#include "sample_map_server.h"

namespace {
constexpr int32_t kPerSide = 32;
constexpr double kTickBudgetMs = 25.0;

int64_t g_SightRays = 0;
void CountSightRay(float, float, float, float, float) { ++g_SightRays; }

double ThreadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Every client is in the mission, remote (no transport here: the packets are
// built, compressed and dropped) and has heard the update of two ticks ago.
void AcknowledgeTwoTicksBack(GameServer* server) {
  for (int32_t i = 0; i < kMaxClients; ++i) {
    GameServer::sClient* c = server->GetClient(i);
    c->state = GameServer::CLIENT_IN_GAME;
    c->peerId = uint64_t(i + 1);
    c->hasPeer = true;
    c->lastReceiveTime = server->serverTime;
    c->lastClientSequence = server->serverTime;
    const uint32_t heard = server->serverTime > 2 * firefight::kTickMs ? server->serverTime - 2 * firefight::kTickMs : 0;
    c->ackMessageTime = heard;
    c->ackSnapshot = server->FindSnapshot(heard) ? heard : 0;
  }
}

// One fight of `steps` server steps (25 ms each) from the moment the sides
// are placed; the iteration time is the mean step.
void BM_FirefightServerStep(benchmark::State& state) {
  const int32_t steps = int32_t(state.range(0));
  int64_t shots = 0, rays = 0, grenades = 0, stepCount = 0;
  std::vector<double> stepMs;
  for (auto _ : state) {
    benchserver::SampleMapServer world(false);
    if (!world.loaded) {
      state.SkipWithError("the sample map did not load");
      return;
    }
    GameServer* server = world.server;
    firefight::sSides sides = firefight::Stage(server, kPerSide);
    if (!sides.ok) {
      state.SkipWithError("a human did not load");
      return;
    }
    const int savedGodMode = g_GodMode;
    g_GodMode = 1;  // nobody is hurt: the fight lasts
    Perception_SetRayHook(&CountSightRay);
    firefight::ShotCounter counter;
    counter.Count(sides);
    std::vector<const Projectile_Server*> seenGrenades;
    double total = 0.0;
    for (int32_t i = 0; i < steps; ++i) {
      firefight::KeepWalking(sides);
      server->serverTime += firefight::kTickMs;
      AcknowledgeTwoTicksBack(server);
      const int64_t raysBefore = g_SightRays;
      const double start = ThreadSeconds();
      server->Tick(firefight::kTickMs);
      server->Net_Update();
      const double seconds = ThreadSeconds() - start;
      total += seconds;
      stepMs.push_back(seconds * 1000.0);
      rays += g_SightRays - raysBefore;
      shots += counter.Count(sides);
      for (LinkedList<Projectile_Server>* n = LinkedList<Projectile_Server>::ClassList().first; n; n = n->next)
        if (std::find(seenGrenades.begin(), seenGrenades.end(), n->owner) == seenGrenades.end())
          seenGrenades.push_back(n->owner);
    }
    grenades += int64_t(seenGrenades.size());
    stepCount += steps;
    Perception_SetRayHook(nullptr);
    g_GodMode = savedGodMode;
    state.SetIterationTime(total / double(steps));
  }
  std::vector<double> sorted = stepMs;
  std::sort(sorted.begin(), sorted.end());
  double sum = 0.0;
  for (double ms : stepMs) sum += ms;
  const double mean = stepMs.empty() ? 0.0 : sum / double(stepMs.size());
  const double n = double(stepCount > 0 ? stepCount : 1);
  state.counters["mean_step_ms"] = mean;
  state.counters["p99_step_ms"] = sorted.empty() ? 0.0 : sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
  state.counters["tick_budget_pct"] = 100.0 * mean / kTickBudgetMs;
  state.counters["shots_per_step"] = double(shots) / n;
  state.counters["sight_rays_per_step"] = double(rays) / n;
  state.counters["shots"] = double(shots);
  state.counters["grenades"] = double(grenades);
  if (shots == 0) state.SkipWithError("no shot was fired: no fight was measured");
}
// 20 s of play; the test command's quick run takes 4 s of it.
BENCHMARK(BM_FirefightServerStep)->Arg(800)->Arg(160)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
