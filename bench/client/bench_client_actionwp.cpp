// Action waypoints on the shipped sample map, loaded on the client alone:
// the throw arc of a 35 m throw (it runs every frame of a drag; target under
// 0.2 ms) and the hover preview's target pick with its default action at the
// front door (target under 50 us).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include "client/entities/actionwp_client.h"
#include "client/entities/human_client.h"
#include "client/game_client.h"
#include "common/cvm/modellibrary.h"
#include "core/filemanager.h"
#include "core/log.h"
#include "core/utils.h"
#include "common/objectlibrary/objectlibrary.h"
#include "scene_bench_support.h"

namespace {
// The client with the sample map and one trooper of the player's outside the front door.
struct SampleClient {
  GameClient* client = nullptr;
  Human_Client* trooper = nullptr;
  ActionWP_Client* waypoint = nullptr;

  SampleClient() {
    client = scenebench::LoadSampleHouse();
    if (!client) return;
    trooper = dynamic_cast<Human_Client*>(client->CreateEntity("Trooper Assaulter", nullptr, true));
    if (!trooper) return;
    trooper->SetTransform(1.0f, Vector3(-4.0f, 0.0f, -6.5f), Matrix3());
    trooper->Init();
    trooper->controllerMask = 1;
    const Equipment_Template* rifle = g_ObjectLibrary->FindEquipment(Utils::HashName("M4 Carbine"));
    const Equipment_Template* frag = g_ObjectLibrary->FindEquipment(Utils::HashName("Frag Grenade"));
    trooper->inventory[1].equipment = rifle;
    trooper->inventory[4].equipment = frag;
    trooper->inventory[4].rounds = 2;
    trooper->currentItem = rifle;
    waypoint = g_PreviewWaypoint;
  }
  ~SampleClient() {
    delete client;
    g_GameClient = nullptr;
    g_CurrentGame = nullptr;
    CModelLibrary::UnloadAll();
    delete g_ObjectLibrary;
    g_ObjectLibrary = nullptr;
  }
  bool Ready() const { return trooper && waypoint; }
};

void BM_UpdateThrowArc35m(benchmark::State& state) {
  SampleClient world;
  if (!world.Ready()) {
    state.SkipWithError("the sample map did not load");
    return;
  }
  ActionWP_Client* wp = world.waypoint;
  const Vector3 from(-4.0f, 0.0f, -10.0f);
  wp->SetTransform(1.0f, from, Matrix3());
  wp->action = sActionWPData();
  wp->action.ownerId = world.trooper->GetId();
  wp->action.position = from;
  wp->action.type = ACTIONWP_THROW_GRENADE;
  wp->action.itemSlot = 4;
  const Vector3 target = from + Vector3(-35.0f, 0.0f, 0.0f);
  for (auto _ : state) {
    wp->action.point2 = target;
    wp->UpdateThrowArc();
    benchmark::DoNotOptimize(wp->landingPoint);
  }
  state.counters["arc_vertices"] = wp->arcVertices.Count();
  wp->ReleaseVisuals();
}
BENCHMARK(BM_UpdateThrowArc35m)->Unit(benchmark::kMicrosecond);

void BM_PickTargetAndDefaultAction(benchmark::State& state) {
  SampleClient world;
  if (!world.Ready()) {
    state.SkipWithError("the sample map did not load");
    return;
  }
  const Vector3 at(-4.0f, 0.0f, -5.6f);
  int32_t type = 0, slot = 0;
  for (auto _ : state) {
    Vector3 point, direction;
    const uint32_t id = ActionWP_Client::PickTarget(world.trooper, at, point, direction);
    ActionWP_Client::ChooseDefaultAction(world.trooper, static_cast<Entity_Client*>(world.client->GetEntity(id)), at,
                                         type, slot, point, direction);
    benchmark::DoNotOptimize(type);
  }
  if (type != ACTIONWP_DAVE_KICK) state.SkipWithError("no kick at the front door");
}
BENCHMARK(BM_PickTargetAndDefaultAction)->Unit(benchmark::kMicrosecond);
}  // namespace
