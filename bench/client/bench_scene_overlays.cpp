// The planning overlays' CPU work over the null GL: the frame's selection
// rings and highlight copies for 32 humans, 200 waypoints acting on 4
// multi-instance objects and a hovered one (target under 0.2 ms); 20 circle
// areas of radius 10 built on a 2,000-edge line-of-sight store (under 1 ms);
// the expiry walk over 10,000 noise rings (under 0.1 ms).
#include <benchmark/benchmark.h>

#include <cstring>
#include <deque>
#include <vector>

#include "client/entities/actionwp_client.h"
#include "client/entities/human_client.h"
#include "client/game_client.h"
#include "client/gameinput.h"
#include "client/scene/gamerenderer_internal.h"
#include "client/scene/passes/areahighlights.h"
#include "client/visibilityedges.h"
#include "common/cvm/modellibrary.h"
#include "scene_bench_support.h"

namespace {
// ---------------------------------------------------------------------------
// Noise rings

void FillRings(SceneRenderer& r, int32_t count, int32_t start) {
  r.noiseCircles.Clear();
  for (int32_t i = 0; i < count; ++i) r.AddNoiseCircle(float(i % 100), float(i / 100), 6.0f, start + i % 1000);
}

// Every ring alive: the walk the pass makes each frame.
void BM_ExpireRings10000Live(benchmark::State& state) {
  SceneRenderer r;
  FillRings(r, 10000, 0);
  for (auto _ : state) benchmark::DoNotOptimize(r.ExpireNoiseCircles(1000));
  state.counters["rings"] = double(r.noiseCircles.Count());
}
BENCHMARK(BM_ExpireRings10000Live)->Unit(benchmark::kMicrosecond);

// Half of them out of date: each removal moves the last ring in.
void BM_ExpireRings10000HalfOld(benchmark::State& state) {
  SceneRenderer r;
  for (auto _ : state) {
    state.PauseTiming();
    FillRings(r, 10000, 0);
    state.ResumeTiming();
    benchmark::DoNotOptimize(r.ExpireNoiseCircles(1700));
  }
  state.counters["left"] = double(r.noiseCircles.Count());
}
BENCHMARK(BM_ExpireRings10000HalfOld)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// Area highlights: 500 boxes of 4 edges on a 100 x 100 m map

void AddBoxes(VisibilityEdges& store) {
  store.ResetForMap(100.0f, 100.0f);
  std::vector<Array<Vector2>> boxes(500);
  Array<Array<Vector2>*> loops;
  for (int32_t i = 0; i < 500; ++i) {
    const float x = -45.0f + 4.0f * float(i % 25) + 0.7f * float(i % 3);
    const float z = -45.0f + 4.5f * float(i / 25) + 0.5f * float(i % 4);
    for (const Vector2& p : {Vector2(x, z), Vector2(x + 1.0f, z), Vector2(x + 1.0f, z + 0.6f), Vector2(x, z + 0.6f)})
      boxes[size_t(i)].Add(p);
    loops.Add(&boxes[size_t(i)]);
  }
  store.UpdatePolygons(loops, 1, VisibilityEdges::OP_ADD);
}

// The 20 circles' polygons alone.
void BM_CircleAreas20Polygons(benchmark::State& state) {
  static VisibilityEdges store;
  AddBoxes(store);
  Array<Vector2> out;
  int64_t points = 0;
  for (auto _ : state) {
    points = 0;
    for (int32_t i = 0; i < 20; ++i) {
      store.ComputeAround(Vector2(-30.0f + 3.0f * float(i), -20.0f + 2.0f * float(i)), 10.0f, out);
      points += out.Count();
    }
    benchmark::DoNotOptimize(out.Data());
  }
  int64_t edges = 0;
  for (int32_t i = 0; i < store.GetPolygonCount(); ++i) edges += store.GetPolygon(i).edgeCount;
  state.counters["edges"] = double(edges);
  state.counters["points"] = double(points);
}
BENCHMARK(BM_CircleAreas20Polygons)->Unit(benchmark::kMicrosecond);

// The whole pass for 20 circle records, GL calls going to the null GL.
void BM_CircleAreas20Pass(benchmark::State& state) {
  if (!scenebench::StartRenderer(1280, 720)) {
    state.SkipWithError("no data folder");
    return;
  }
  SceneRenderer& r = *SceneRenderer_Get();
  static bool ready = false;
  if (!ready) r.Init(), ready = true;
  r.camera.SetDefaults();
  r.camera.SetPerspective(1280.0f, 720.0f, 60.0f, 5.0f, 100.0f);
  r.camera.position = r.camera.basePosition = Vector3(0.0f, 40.0f, 0.0f);
  r.camera.Update(0);
  static VisibilityEdges store;
  AddBoxes(store);
  VisibilityEdges* saved = g_VisibilityEdges;
  g_VisibilityEdges = &store;
  r.ClearMapLists();
  VertexBuffer* cylinder = r.GetModelMesh("data/models/fx/cylinder.cvm");
  r.state->cylinderMesh = cylinder;
  for (int32_t i = 0; i < 20; ++i) {
    sAreaHighlight* a = AreaHighlight_Get(AreaHighlight_Add());
    a->kind = AREAHIGHLIGHT_CIRCLE;
    a->transform.m[0] = a->transform.m[10] = 10.0f;
    a->transform.m[5] = 6.0f;
    a->transform.SetTranslation(Vector3(-30.0f + 3.0f * float(i), -0.5f, -20.0f + 2.0f * float(i)));
    a->mesh = cylinder;
  }
  for (auto _ : state) r.RenderAreaHighlights();
  state.counters["records"] = double(AreaHighlight_InUseCount());
  r.ClearMapLists();
  g_VisibilityEdges = saved;
}
BENCHMARK(BM_CircleAreas20Pass)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// Selection rings and highlight copies on the sample map

struct sRingsWorld {
  GameClient* client = nullptr;
  std::deque<sRenderObject3D> descriptions;
  bool ready = false;

  sRingsWorld() {
    // The client makes its own renderer, over the null GL.
    Render::UseNullGL();
    Render::Init();
    Render::SetDefaultFramebufferSize(1280, 720);
    client = scenebench::LoadSampleHouse();
    if (!client || !g_GameRenderer) return;
    SceneRenderer& r = *SceneRenderer_Get();
    r.Init();
    client->runState = RUNSTATE_RUNNING;

    // 32 humans: the squad and the rest.
    Array<Human_Client*> humans;
    for (int32_t i = 0; i < 32; ++i) {
      auto* h = dynamic_cast<Human_Client*>(
          client->CreateEntity(i < 8 ? "Trooper Assaulter" : "Hostile Rifleman", nullptr, true));
      if (!h) return;
      h->SetTransform(1.0f, Vector3(-10.0f + 0.6f * float(i), 0.0f, -8.0f), Matrix3());
      h->Init();
      h->controllerMask = 1;
      humans.Add(h);
    }
    g_SelectedHuman = humans[0];

    // 4 objects of 4 instances each.
    const char* models[4] = {"data/models/fx/cube.cvm", "data/models/fx/sphere.cvm", "data/models/fx/cylinder.cvm",
                             "data/models/props/crate.cvm"};
    Array<Entity_Client*> objects;
    for (int32_t i = 0; i < 4; ++i) {
      Entity_Client* e = client->CreateEntity("Crate", nullptr, true);
      if (!e) return;
      e->SetTransform(1.0f, Vector3(6.0f + 2.0f * float(i), 0.0f, 6.0f), Matrix3());
      e->Init();
      for (int32_t j = 0; j < 4; ++j) {
        sRenderObject3D d;
        strcpy(d.model, models[j]);
        strcpy(d.diffuseTex, "data/textures/props/crate.dds");
        descriptions.push_back(d);
        const int32_t slot = r.AddRenderInstance(&descriptions.back());
        e->renderInstances.Add(slot);
        r.GetRenderInstance(slot)->transform.SetTranslation(e->GetPosition());
      }
      objects.Add(e);
    }

    // 200 waypoints of the squad acting on them from a few metres away.
    for (int32_t i = 0; i < 200; ++i) {
      auto* wp = dynamic_cast<ActionWP_Client*>(client->CreateEntity("Action Waypoint", nullptr, true));
      if (!wp) return;
      const Vector3 at(-8.0f + 0.08f * float(i), 0.0f, 2.0f);
      wp->SetTransform(1.0f, at, Matrix3());
      wp->Init();
      wp->action.type = ACTIONWP_THROW_GRENADE;
      wp->action.ownerId = humans[i % 8]->GetId();
      wp->action.position = at;
      wp->action.targetId = objects[i % 4]->GetId();
    }
    g_GameInput->mode = GAMEINPUT_MODE_NONE;
    g_GameInput->hoveredId = objects[0]->GetId();
    ready = true;
  }
};

void BM_CollectEntityRenderItems(benchmark::State& state) {
  static sRingsWorld* world = new sRingsWorld;  // kept: the renderer outlives the run
  if (!world->ready) {
    state.SkipWithError("the sample map did not load");
    return;
  }
  SceneRenderer& r = *SceneRenderer_Get();
  int32_t copies = 0, rings = 0;
  for (auto _ : state) {
    r.ResetRenderLists();
    r.CollectEntityRenderItems();
    copies = r.renderLists.candidates[RENDERLIST_BLENDED].Count();
    rings = r.renderLists.items.Count();
  }
  state.counters["copies"] = copies;
  state.counters["rings"] = rings;
}
BENCHMARK(BM_CollectEntityRenderItems)->Unit(benchmark::kMicrosecond);
}  // namespace
