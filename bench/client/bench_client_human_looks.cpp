// How humans look on the client, over the null GL: 100 armed troopers
// walking, each frame animated and posed (Human_Client::Update with the aim
// twist and the transforms; target under 1.5 ms), and ApplyAnimationState for
// 100 humans whose state changes every time (target under 0.1 ms).
#include <benchmark/benchmark.h>

#include <vector>

#include "client/entities/human_client.h"
#include "common/animationlibrary/animationlibrary.h"
#include "common/cvm/modellibrary.h"
#include "common/entitytype/entitytype.h"
#include "common/human_snapshot/humancommand.h"
#include "common/objectlibrary/objectlibrary.h"
#include "scene_bench_support.h"

namespace {
constexpr int32_t kHumans = 100;

Human_Client::sNetState Holding(int32_t itemState, bool walking) {
  Human_Client::sNetState s;
  s.health = 100.0f;
  s.command = HCMD_NONE;
  s.commandParams = g_InvalidPoint;
  s.moveDirection = walking ? Vector3(0.0f, 0.0f, 1.0f) : g_InvalidPoint;
  s.moveSpeed = walking ? 0.0014f : 0.0f;
  s.itemHash = Utils::HashName("M4 Carbine");
  s.itemSlot = 1;
  s.itemState = itemState;
  s.stateDuration = 500;
  s.rounds = 30;
  return s;
}

// Made once for the program: the renderer, the catalogue, the animations and the troopers.
std::vector<Human_Client*>* Humans() {
  static std::vector<Human_Client*>* humans = nullptr;
  if (humans) return humans;
  if (!scenebench::StartRenderer(1280, 720)) return nullptr;
  g_GameRenderer->Init();
  g_ObjectLibrary = new ObjectLibrary();
  g_ObjectLibrary->Load();
  AnimationLibrary::LoadAll();
  CModelLibrary::LoadModel("data/models/humans/humanoid.cvm");
  CModelLibrary::LoadModel("data/models/equipment/m4.cvm");
  humans = new std::vector<Human_Client*>;
  for (int32_t i = 0; i < kHumans; ++i) {
    Entity_Client* e = EntityType::CreateClientInstance("Trooper Assaulter", true);
    if (!e) break;
    e->SetTransform(1.0f, Vector3(float(i % 10) * 2.0f, 0.0f, float(i / 10) * 2.0f), Matrix3());
    e->Init();
    auto* h = static_cast<Human_Client*>(e);
    h->controlled = false;  // the vision circle: the cone waits for the edge store
    h->ApplyAnimationState(Holding(5, true));
    h->facing = Vector3(0.6f, 0.0f, 0.8f);
    h->aim = Vector3(0.8f, 0.0f, 0.6f);
    humans->push_back(h);
  }
  return humans;
}

void BM_AnimateAndPoseHumans(benchmark::State& state) {
  std::vector<Human_Client*>* humans = Humans();
  if (!humans || humans->empty() || !(*humans)[0]->skeleton) {
    state.SkipWithError("no humans");
    return;
  }
  for (auto _ : state)
    for (Human_Client* h : *humans) h->Update(16);
  state.counters["humans"] = double(humans->size());
}
BENCHMARK(BM_AnimateAndPoseHumans)->Unit(benchmark::kMicrosecond);

void BM_ApplyAnimationState(benchmark::State& state) {
  std::vector<Human_Client*>* humans = Humans();
  if (!humans || humans->empty() || !(*humans)[0]->skeleton) {
    state.SkipWithError("no humans");
    return;
  }
  const Human_Client::sNetState states[2] = {Holding(5, true), Holding(9, false)};
  int32_t k = 0;
  for (auto _ : state) {
    const Human_Client::sNetState& s = states[k++ & 1];
    for (Human_Client* h : *humans) h->ApplyAnimationState(s);
  }
  state.counters["humans"] = double(humans->size());
}
BENCHMARK(BM_ApplyAnimationState)->Unit(benchmark::kMicrosecond);
}  // namespace
