// Drawn paths: one mouse move at the end of a 6,000-point plan (the slide's
// sweeps included, on the client's collision world), and picking the
// nearest place on a 6,000-point plan.
#include <benchmark/benchmark.h>

#include <cmath>

#include "client/game_client.h"
#include "client/path/plannedpath.h"
#include "core/log.h"

namespace {
constexpr int32_t kPlanPoints = 6000;

struct Fixture {
  Fixture() {
    g_Logger.Close();
    client = new GameClient();
    g_GameClient = client;
    g_CurrentGame = client;
  }
  ~Fixture() {
    delete client;
    g_GameClient = nullptr;
    g_CurrentGame = nullptr;
  }
  // A winding plan of 6,000 points (0.067 m apart, as drawn).
  static void Wind(PlannedPath& p, int32_t n) {
    p.path.Resize(0);
    for (int32_t i = 0; i < n; ++i) {
      const float t = float(i) / 15.0f;
      p.path.AddPoint(Vector3(t * 0.2f, 0.0f, 10.0f * std::sin(t * 0.05f)));
    }
    p.UpdateBounds(0);
  }
  GameClient* client = nullptr;
};

void BM_RebuildAtTheEndOfAPlan(benchmark::State& state) {
  Fixture f;
  PlannedPath p;
  p.SetCapacity(kPlanPoints + 200);
  Fixture::Wind(p, kPlanPoints);
  const Vector3 end = p.Point(kPlanPoints - 1);
  sActionWPData actions[kPathMaxActions];
  int32_t first = 0, added = 0, count = 0, k = 0;
  for (auto _ : state) {
    state.PauseTiming();
    p.path.Resize(kPlanPoints);
    p.SetStart(end.x, end.z);
    p.Rebuild(end.x + 0.5f, end.z, nullptr, &first, &added, actions, &count);
    state.ResumeTiming();
    // The next move, somewhere around the end: the slide, then the last spans re-sampled.
    const float a = float(k++ % 12) * 0.5f;
    p.Rebuild(end.x + 0.5f + 0.6f * std::cos(a), end.z + 0.6f * std::sin(a), nullptr, &first, &added, actions,
              &count);
    benchmark::DoNotOptimize(added);
  }
}
BENCHMARK(BM_RebuildAtTheEndOfAPlan)->Unit(benchmark::kMicrosecond);

void BM_FindClosestPointOnAPlan(benchmark::State& state) {
  PlannedPath p;
  Fixture::Wind(p, kPlanPoints);
  const Vector3 q = p.Point(kPlanPoints / 2) + Vector3(0.02f, 0.0f, 0.02f);
  Vector3 at;
  int32_t index = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(p.FindClosestPoint(0.075f, q, &at, &index));
  }
}
BENCHMARK(BM_FindClosestPointOnAPlan)->Unit(benchmark::kMicrosecond);
}  // namespace
