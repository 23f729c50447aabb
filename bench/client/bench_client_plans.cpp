// Keeping the plan when it starts to run: 8 troopers with 2,000-point paths
// and 32 action waypoints each. It runs inside a frame (target: under 2 ms).
#include <benchmark/benchmark.h>

#include "client/game_client.h"
#include "client/entities/actionwp_client.h"
#include "client/entities/human_client.h"
#include "common/entitytemplates/entitytemplates.h"
#include "core/log.h"
#include "common/map/map.h"

namespace {
constexpr int32_t kTroopers = 8, kPoints = 2000, kActions = 32;

void BM_SavePlan(benchmark::State& state) {
  g_Logger.Close();
  auto* client = new GameClient();
  g_CurrentGame = client;
  client->map = new Map("data/maps/bench.xml");
  client->map->terrainWidth = 128;
  client->map->terrainHeight = 128;
  Human_Template trooper;
  trooper.type = HUMAN_GOODGUY;
  Entity_Template plain;
  uint32_t id = 1;
  for (int32_t t = 0; t < kTroopers; ++t) {
    auto* h = static_cast<Human_Client*>(Human_Client::Create(&trooper, true));  // on its class list
    h->SetId(id++);
    h->SetPositionRotation(Vector3(float(t), 0.0f, 0.0f), Quaternion());
    h->controllerMask = 1;
    h->clientNode.LinkAtEnd(&client->entityList);
    // A walk of small steps, as drawing makes them.
    for (int32_t p = 0; p < kPoints; ++p)
      h->mainPath.path.AddPoint(Vector3(float(t) + 0.05f * float(p % 400), 0.0f, -50.0f + 0.04f * float(p)));
    for (int32_t a = 0; a < kActions; ++a) {
      auto* wp = static_cast<ActionWP_Client*>(ActionWP_Client::Create(&plain, true));
      wp->SetId(id++);
      wp->action.type = ACTIONWP_SPRINT;
      wp->action.ownerId = h->GetId();
      wp->action.pathIndex = a * 50;
      wp->clientNode.LinkAtEnd(&client->entityList);
    }
  }
  for (auto _ : state) {
    client->flags &= ~uint32_t(GAMECLIENT_PLAN_SAVED);
    client->SavePlan();
    benchmark::DoNotOptimize(client->planSize);
  }
  if (client->planSize < kTroopers * kPoints) state.SkipWithError("the troopers' records are missing");
  state.counters["plan_bytes"] = client->planSize;
  delete client;
  g_CurrentGame = nullptr;
}
BENCHMARK(BM_SavePlan)->Unit(benchmark::kMicrosecond);
}  // namespace
