// A crowd of 100 animated humanoids (29 nodes each, a rifle attached): a
// looping full-body walk, a masked upper-body aim with the left-hand IK, an
// additive lean and a cross-fade restarted every 200 ms. One frame is
// Animate and UpdateWorldMatrices(-1) for all of them; it must stay well
// under 1.5 ms on one core and allocate nothing.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "common/animationlibrary/animationlibrary.h"
#include "common/cvm/cvmanimation/cvmanimation.h"
#include "common/cvm/modellibrary.h"
#include "core/filemanager.h"
#include "core/random.h"

#include "../counting_allocator.h"

namespace {
constexpr int kCrowd = 100;
constexpr float kFrameMs = 16.0f;

struct Crowd {
  std::vector<std::unique_ptr<CSkeleton>> skeletons;
  bool ok = false;

  Crowd() {
    if (chdir(BM2_BENCH_SOURCE_DIR) != 0) return;
    g_FileManager->Init();
    Random_Seed(7);
    AnimationLibrary::LoadAll();
    const CModel* human = CModelLibrary::LoadModel("data/models/humans/humanoid.cvm");
    const CModel* rifle = CModelLibrary::LoadModel("data/models/weapons/rifle.cvm");
    const sAnimation* walk = AnimationLibrary::FindAnimation("human_walk");
    const sAnimation* aim = AnimationLibrary::FindAnimation("human_aim_rifle");
    const sAnimation* lean = AnimationLibrary::FindAnimation("human_lean");
    if (!human || !rifle || !walk || !aim || !lean) return;
    for (int i = 0; i < kCrowd; ++i) {
      auto s = std::make_unique<CSkeleton>();
      s->Init(human);
      const CSkeleton::sNode* prop = s->FindNodeByHash(Utils::HashName("Prop_R"));
      s->AttachModel(rifle, prop ? prop->index : -1);
      CAnimationTrack* tracks[3] = {s->GetTrack(walk), s->GetTrack(aim), s->GetTrack(lean)};
      for (CAnimationTrack* t : tracks) {
        t->time = t->duration * float(i) / float(kCrowd);
        s->blendList.Add(t);
      }
      tracks[2]->weight = 0.5f;
      s->StartCrossFade(1.0f, 0.005f);
      skeletons.push_back(std::move(s));
    }
    ok = skeletons.size() == size_t(kCrowd) && skeletons[0]->nodeCount >= 29;
  }
};

Crowd& GetCrowd() {
  static Crowd crowd;
  return crowd;
}
}  // namespace

static void BM_AnimateCrowdFrame(benchmark::State& state) {
  Crowd& crowd = GetCrowd();
  if (!crowd.ok) {
    state.SkipWithError("sample data missing");
    return;
  }
  uint64_t frame = 0;
  const uint64_t before = g_Allocations.load();
  for (auto _ : state) {
    // Every 200 ms (12 frames) each humanoid starts a new cross-fade.
    const bool fade = (++frame % 12) == 0;
    for (auto& s : crowd.skeletons) {
      if (fade) s->StartCrossFade(1.0f, 0.005f);
      s->Animate(kFrameMs);
      s->UpdateWorldMatrices(-1);
    }
    benchmark::DoNotOptimize(crowd.skeletons[0]->skinMatrices[5].m[3]);
  }
  const uint64_t allocations = g_Allocations.load() - before;
  state.counters["allocations"] = double(allocations);
  state.counters["humanoids"] = kCrowd;
  if (allocations != 0) state.SkipWithError("the animation loop allocated");
}
BENCHMARK(BM_AnimateCrowdFrame)->Unit(benchmark::kMicrosecond);

// The server's root motion: one sample of node 0 per human per tick.
static void BM_SampleRootNode(benchmark::State& state) {
  Crowd& crowd = GetCrowd();
  const sAnimation* walk = AnimationLibrary::FindAnimation("human_walk");
  const CModel* model = walk ? CModelLibrary::FindModel(walk->file) : nullptr;
  if (!crowd.ok || !model) {
    state.SkipWithError("sample data missing");
    return;
  }
  float t = 0.0f;
  Matrix3x4 m;
  for (auto _ : state) {
    CAnimation::SampleNode(model->animation, walk, t, 0.0f, m);
    t += 7.3f;
    if (t > 1000.0f) t -= 1000.0f;
    benchmark::DoNotOptimize(m.m[11]);
  }
}
BENCHMARK(BM_SampleRootNode);
