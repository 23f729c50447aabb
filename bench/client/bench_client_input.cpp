// Keyboard and mouse in a running map: one frame of GameInput::Update on the
// shipped sample map with 8 troopers holding 6,000-point plans and 40
// waypoints, the cursor hovering over open ground (target under 0.3 ms).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include "client/entities/actionwp_client.h"
#include "client/entities/human_client.h"
#include "client/game_client.h"
#include "client/gameinput.h"
#include "common/cvm/modellibrary.h"
#include "core/filemanager.h"
#include "platform/inputqueue.h"
#include "core/log.h"
#include "platform/os_window.h"
#include "common/objectlibrary/objectlibrary.h"
#include "scene_bench_support.h"

namespace {
// The waypoints are shared out evenly, 40 / 8 = 5 for each trooper. Keep the first a multiple of
// the second: the division drops a remainder, and the final count would then miss kWaypoints and
// leave the world not ready.
constexpr int32_t kTroopers = 8, kPlanPoints = 6000, kWaypoints = 40;

struct InputWorld {
  GameClient* client = nullptr;
  // Set only at the end of the constructor. An early return leaves it false, and the destructor
  // still cleans up what was made.
  bool ready = false;

  InputWorld() {
    client = scenebench::LoadSampleHouse();
    if (!client) return;
    client->runState = RUNSTATE_RUNNING;
    g_OSWindow.clientWidth = 1280;
    g_OSWindow.clientHeight = 720;
    Camera& camera = client->mainCamera;
    camera.position = camera.basePosition = Vector3(0.0f, 30.0f, 0.0f);
    client->UpdateCamera(0);
    int32_t waypoints = 0;
    for (int32_t t = 0; t < kTroopers; ++t) {
      auto* trooper = dynamic_cast<Human_Client*>(client->CreateEntity("Trooper Assaulter", nullptr, true));
      if (!trooper) return;
      // Rows 3 apart, from z = -12 for the first trooper to z = 9 for the eighth.
      const float z = -12.0f + 3.0f * float(t);
      trooper->SetTransform(1.0f, Vector3(-12.0f, 0.0f, z), Matrix3());
      trooper->Init();
      trooper->controllerMask = 1;
      trooper->controlled = true;
      trooper->health = 100.0f;
      // A plan that winds back and forth along its own row.
      for (int32_t i = 0; i < kPlanPoints; ++i) {
        // Each leg is 100 points, even legs going out and odd ones coming back. Point 99 (leg 0,
        // step 99) and point 100 (leg 1, step 0) both get x = -2.1, so the path turns without a
        // jump. The drift of 0.002 in z per leg adds up to 0.118 over 60 legs, far less than the
        // gap between rows.
        const int32_t leg = i / 100, step = i % 100;
        const float x = -12.0f + 0.1f * float(leg % 2 == 0 ? step : 99 - step);
        trooper->mainPath.path.AddPoint(Vector3(x, 0.0f, z + 0.002f * float(leg)));
      }
      for (int32_t w = 0; w < kWaypoints / kTroopers; ++w, ++waypoints) {
        auto* wp = ActionWP_Client::Cast(client->CreateEntity("Action Waypoint", nullptr, true));
        if (!wp) return;
        // Gives 500, 1500, 2500, 3500 and 4500, all inside the 6,000 points. Each is step 0 of an
        // odd leg, so a trooper's five waypoints all stand at x = -2.1, within 0.08 of each other
        // in z. A larger share per trooper could run past the end of the path.
        const int32_t index = 500 + 1000 * w;
        const Vector3 at = trooper->mainPath.Point(index);
        wp->SetTransform(1.0f, Vector3(at.x, 0.11f, at.z), Matrix3());
        wp->action.ownerId = trooper->GetId();
        wp->action.type = ACTIONWP_WAIT_FOR_GOCODE;
        wp->action.goCode = 1;
        wp->action.position = at;
        wp->action.pathIndex = index;
        wp->Init();
      }
      if (t == 0) g_GameInput->SetSelectedHuman(trooper);
    }
    // Open ground in the yard, clear of the plans.
    g_InputState.mouseX = 1100.0f;
    g_InputState.mouseY = 600.0f;
    ready = waypoints == kWaypoints;
  }
  ~InputWorld() {
    // The client goes first, while the models and the object library that its entities were made
    // with are still loaded.
    delete client;
    g_GameClient = nullptr;
    g_CurrentGame = nullptr;
    CModelLibrary::UnloadAll();
    delete g_ObjectLibrary;
    g_ObjectLibrary = nullptr;
  }
};

void BM_GameInputUpdateHoveringOpenGround(benchmark::State& state) {
  InputWorld world;
  if (!world.ready) {
    state.SkipWithError("the sample map did not load");
    return;
  }
  for (auto _ : state) {
    g_GameInput->Update(16);
    benchmark::DoNotOptimize(g_GameInput->hoveredId);
  }
  // A hovered id of 0 alone proves little, since a frame that gave up early could leave it at 0
  // too. The ground flag shows that the pick was reached, and the id then shows that it found
  // nothing.
  if (!g_GameInput->cursor.onGround) state.SkipWithError("the frame stopped before its pick");
  if (g_GameInput->hoveredId != 0) state.SkipWithError("the cursor is over something");
}
BENCHMARK(BM_GameInputUpdateHoveringOpenGround)->Unit(benchmark::kMicrosecond);
}  // namespace
