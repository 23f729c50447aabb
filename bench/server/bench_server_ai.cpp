// AI events, activities and NPC brains: a noise heard by 256 humans (target:
// under 10 us), 100 activity create/release pairs (target: under 2 us) and
// one tick of 32 NPC brains choosing from 64 events each (target: under
// 100 us), none touching the heap once the broadcast scratch array has grown.
// 32 real brains idling, patrolling and following (target: under 1 ms a 25 ms
// tick), and the tick in which all of them hear one shot and investigate it
// (target: under 4 ms), allocating nothing after the first tick.
// A fire fight of 32 riflemen against 4 troopers over 200 ticks (target:
// under 1 ms a tick on average, none over 2.5 ms), whose activity switches
// allocate nothing.
// 4 troopers' own brains, each with the same 16 suspects in view, over 200
// ticks (target: under 0.2 ms a 25 ms tick), allocating nothing after the
// first tick.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "common/gameplay/cellgrid.h"

#include "server/ai/activity.h"
#include "server/ai/activity_fight.h"
#include "server/ai/ai_brain.h"
#include "server/human_server/human_server.h"

#include "../counting_allocator.h"
#include "sample_map_server.h"

namespace {
constexpr int kHumans = 256;

// The sample map with riflemen (NPC brains) on a grid 16 wide south of the
// house.
struct World : benchserver::SampleMapServer {
  bool ok = false;
  std::vector<Human_Server*> humans;

  explicit World(int count = kHumans) : SampleMapServer(false) {
    if (!loaded) return;
    for (int i = 0; i < count; ++i) {
      auto* h = dynamic_cast<Human_Server*>(server->CreateEntity("Hostile Rifleman", nullptr));
      if (!h) return;
      h->SetTransform(1.0f, Vector3(-12.0f + 1.5f * float(i % 16), 0.0f, -10.0f - 1.5f * float(i / 16)),
                      Matrix3());
      h->Init();
      if (!h->brain) return;
      humans.push_back(h);
    }
    ok = true;
  }
};

void BM_NoiseHeardBy256Humans(benchmark::State& state) {
  World world;
  if (!world.ok) {
    state.SkipWithError("the sample map or its humans did not load");
    return;
  }
  // Every human stands within the radius; no client is in the game to be shown it.
  const AI::sEvent noise = AI_MakePointEvent(Vector3(0.0f, 0.0f, -20.0f), AI::HEAR_COMBAT, nullptr, 1);
  AI_BroadcastNoise(noise, true, 100.0f);  // the scratch array grows here
  const uint64_t before = g_Allocations.load();
  for (auto _ : state) AI_BroadcastNoise(noise, true, 100.0f);
  const uint64_t allocations = g_Allocations.load() - before;
  state.counters["humans"] = kHumans;
  state.counters["allocations"] = double(allocations);
  if (allocations != 0) state.SkipWithError("a broadcast allocated");
}
BENCHMARK(BM_NoiseHeardBy256Humans)->Unit(benchmark::kMicrosecond);

void BM_100ActivityCreateReleasePairs(benchmark::State& state) {
  const uint64_t before = g_Allocations.load();
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) {
      AI::Activity* a = AI::CreateActivity(AI::SWITCH_TO_COMBAT);
      benchmark::DoNotOptimize(a);
      AI::ReleaseActivity(a);
    }
  }
  const uint64_t allocations = g_Allocations.load() - before;
  state.counters["allocations"] = double(allocations);
  if (allocations != 0) state.SkipWithError("activities allocated");
}
BENCHMARK(BM_100ActivityCreateReleasePairs)->Unit(benchmark::kMicrosecond);

// Stands in for the activity classes: counts its calls and is done at every
// update, so each brain stops one activity and starts the next every tick.
struct RecordingActivity : AI::Activity {
  static inline int64_t calls = 0;
  void Start(AI::BrainNPC*, const AI::sEvent&) override { ++calls; }
  bool Update(AI::BrainNPC*) override {
    ++calls;
    return true;
  }
  void Stop(AI::BrainNPC*, bool) override { ++calls; }
};

void BM_NpcBrainSelection32x64(benchmark::State& state) {
  World world(32);
  if (!world.ok) {
    state.SkipWithError("the sample map or its humans did not load");
    return;
  }
  for (int32_t id : {AI::IDLE_RELAXED, AI::IDLE_COMBAT, AI::INVESTIGATE, AI::ENGAGE_ENEMY})
    AI::g_CreateActivity[id] = &AI::CreatePooledActivity<RecordingActivity>;
  // Noises, bodies and fights, bound under "Fight" at priorities up to 3.
  const int32_t types[] = {AI::HEAR_SUSPICIOUS, AI::HEAR_COMBAT, AI::SEE_DEAD_BODY, AI::SEE_FRIENDLY_COMBAT,
                           AI::HEAR_THREAT};
  AI::sEvent events[AI::Brain::kRingSize];
  for (int i = 0; i < AI::Brain::kRingSize; ++i)
    events[i] = AI_MakePointEvent(Vector3(float(i % 7), 0.0f, -20.0f), types[i % 5], nullptr, 1);
  auto Tick = [&] {
    for (Human_Server* h : world.humans) {
      for (const AI::sEvent& e : events) AI_PostEvent(e, h);
      h->brain->Update();
    }
  };
  Tick();  // into combat; the first activities come out of the pool
  const uint64_t before = g_Allocations.load();
  for (auto _ : state) Tick();
  const uint64_t allocations = g_Allocations.load() - before;
  state.counters["brains"] = double(world.humans.size());
  state.counters["allocations"] = double(allocations);
  benchmark::DoNotOptimize(RecordingActivity::calls);
  if (allocations != 0) state.SkipWithError("a brain update allocated");
}
BENCHMARK(BM_NpcBrainSelection32x64)->Unit(benchmark::kMicrosecond);

// 32 riflemen inside and around the house: a third on the west patrol, a
// third following one of those, the rest at their posts. Humans walk without
// their brains, so only the brains are timed.
struct IdleWorld : World {
  IdleWorld() : World(0) {
    if (!loaded) return;
    ok = false;
    for (int i = 0; i < 32; ++i) {
      auto* h = dynamic_cast<Human_Server*>(server->CreateEntity("Hostile Rifleman", nullptr));
      if (!h) return;
      const float x = -7.0f + 1.4f * float(i % 11), z = -4.0f + 4.0f * float(i / 11);
      h->SetTransform(1.0f, Vector3(x, 0.0f, z), Matrix3());
      if (i % 3 == 0) h->targets.Add(8);  // the west patrol
      if (i % 3 == 1) h->targets.Add(humans[size_t(i - 1)]->id);
      h->Init();
      if (!h->brain) return;
      humans.push_back(h);
    }
    ok = true;
  }
  void Walk(int32_t dt) {
    server->gameTime += dt;
    server->serverTime += dt;
    server->tickLength = dt;
    for (Human_Server* h : humans) {
      AI::Brain* brain = h->brain;
      h->brain = nullptr;
      h->Update(dt);
      h->brain = brain;
    }
  }
  double TimeBrains() {
    const auto start = std::chrono::steady_clock::now();
    for (Human_Server* h : humans) h->brain->Update();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
};

void BM_IdleBrains32PerTick(benchmark::State& state) {
  IdleWorld world;
  if (!world.ok) {
    state.SkipWithError("the sample map or its humans did not load");
    return;
  }
  for (int i = 0; i < 40; ++i) world.Walk(25), world.TimeBrains();  // paths planned, pools warm
  const uint64_t before = g_Allocations.load();
  for (auto _ : state) {
    world.Walk(25);
    state.SetIterationTime(world.TimeBrains());
  }
  const uint64_t allocations = g_Allocations.load() - before;
  state.counters["brains"] = double(world.humans.size());
  state.counters["allocations"] = double(allocations);
  if (allocations != 0) state.SkipWithError("an idle brain allocated");
}
BENCHMARK(BM_IdleBrains32PerTick)->UseManualTime()->Unit(benchmark::kMicrosecond);

// In combat (so a shot is looked into rather than fled from), all 32 hear one
// shot by the front door: each rolls, reserves, plans a path or looks.
void BM_ShotHeardBy32Investigators(benchmark::State& state) {
  IdleWorld world;
  if (!world.ok) {
    state.SkipWithError("the sample map or its humans did not load");
    return;
  }
  for (Human_Server* h : world.humans) static_cast<AI::BrainNPC*>(h->brain)->SwitchToCombat();
  const AI::sEvent shot = AI_MakePointEvent(Vector3(-4.0f, 0.0f, -6.0f), AI::HEAR_COMBAT, nullptr, 0);
  CellGrid& grid = world.server->cellGrid;
  auto Reset = [&] {
    for (Human_Server* h : world.humans) {
      auto* brain = static_cast<AI::BrainNPC*>(h->brain);
      brain->StopActivity(true);
      brain->investigateRollTime = -100000;
    }
    std::memset(grid.cells, 0, sizeof(int32_t) * size_t(grid.width * grid.height * CellGrid::kWordsPerCell));
    world.Walk(25);
    world.TimeBrains();  // back to the combat idle
  };
  AI_BroadcastNoise(shot, false, 100.0f);
  world.TimeBrains();
  Reset();
  const uint64_t before = g_Allocations.load();
  for (auto _ : state) {
    world.Walk(25);
    AI_BroadcastNoise(shot, false, 100.0f);
    state.SetIterationTime(world.TimeBrains());
    Reset();
  }
  const uint64_t allocations = g_Allocations.load() - before;
  state.counters["brains"] = double(world.humans.size());
  state.counters["allocations"] = double(allocations);
  if (allocations != 0) state.SkipWithError("hearing the shot allocated");
}
BENCHMARK(BM_ShotHeardBy32Investigators)->UseManualTime()->Unit(benchmark::kMicrosecond);
// The CPU time of this thread: a busy machine does not stretch it.
double ThreadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A trooper facing north or a rifleman facing south, placed, initialised
// and readied as a map would; null when it does not load.
Human_Server* PlaceFighter(GameServer* server, bool trooper, const Vector3& at) {
  Matrix3 rotation;
  if (!trooper) rotation[0] = rotation[8] = -1.0f;
  auto* h = dynamic_cast<Human_Server*>(server->CreateEntity(trooper ? "Trooper Assaulter" : "Hostile Rifleman",
                                                             nullptr));
  if (!h) return nullptr;
  h->SetTransform(1.0f, at, rotation);
  h->Init();
  h->OnMapLoaded();
  return h;
}

// 32 riflemen in four rows south of the sample house, facing south, and 4
// troopers 7 to 11 m beyond them facing north: the riflemen see them, switch
// to their combat behaviour and fight through the real perception, movement,
// cover and firing. One iteration is one server tick, timed whole in the
// thread's CPU time (an upper bound of the AI's share); the troopers cannot
// be hurt.
void BM_FightOf32BrainsAgainst4TroopersOver200Ticks(benchmark::State& state) {
  constexpr int32_t kTickMs = 25;
  benchserver::SampleMapServer world(false);
  if (!world.loaded) {
    state.SkipWithError("the sample map did not load");
    return;
  }
  GameServer* server = world.server;
  std::vector<Human_Server*> riflemen;
  for (int i = 0; i < 36; ++i) {
    const bool trooper = i >= 32;
    Human_Server* h = PlaceFighter(server, trooper,
                                   trooper ? Vector3(-6.0f + 4.0f * float(i - 32), 0.0f, -18.0f)
                                           : Vector3(-10.5f + 3.0f * float(i % 8), 0.0f, -7.0f - 1.5f * float(i / 8)));
    if (!h) {
      state.SkipWithError("a human did not load");
      return;
    }
    if (!trooper) riflemen.push_back(h);
  }
  server->gameFlags = 0;
  server->runState = RUNSTATE_RUNNING;
  const int savedGodMode = g_GodMode;
  g_GodMode = 2;

  std::vector<double> ticks;
  ticks.reserve(200);
  int64_t switches = 0, fighting = 0, shots = 0;
  std::vector<int32_t> lastActivity(riflemen.size(), -1);
  std::vector<uint32_t> lastRounds(riflemen.size(), 0);
  uint64_t allocations = 0;
  for (auto _ : state) {
    const uint64_t before = g_Allocations.load();
    const double start = ThreadSeconds();
    server->serverTime += kTickMs;
    server->Tick(kTickMs);
    const double seconds = ThreadSeconds() - start;
    allocations += g_Allocations.load() - before;
    state.SetIterationTime(seconds);
    ticks.push_back(seconds * 1000.0);
    for (size_t i = 0; i < riflemen.size(); ++i) {
      const auto* brain = static_cast<const AI::BrainNPC*>(riflemen[i]->brain);
      const int32_t id = brain && brain->activity ? brain->activityId : -1;
      switches += id != lastActivity[i];
      lastActivity[i] = id;
      const auto* firearm = dynamic_cast<const Firearm*>(riflemen[i]->GetCurrentItem());
      const uint32_t rounds = firearm ? firearm->GetRounds() : 0;
      if (rounds + 1 == lastRounds[i]) ++shots;
      lastRounds[i] = rounds;
    }
  }
  for (size_t i = 0; i < riflemen.size(); ++i)
    fighting += static_cast<const AI::BrainNPC*>(riflemen[i]->brain)->activityId == AI::ENGAGE_ENEMY;
  g_GodMode = savedGodMode;
  double sum = 0.0, worst = 0.0;
  size_t worstAt = 0;
  for (size_t i = 0; i < ticks.size(); ++i) {
    sum += ticks[i];
    if (ticks[i] > worst) worst = ticks[i], worstAt = i;
  }
  state.counters["worst_tick"] = double(worstAt);
  state.counters["brains"] = double(riflemen.size());
  state.counters["mean_tick_ms"] = ticks.empty() ? 0.0 : sum / double(ticks.size());
  state.counters["worst_tick_ms"] = worst;
  state.counters["switches"] = double(switches);
  state.counters["fighting_at_end"] = double(fighting);
  state.counters["shots"] = double(shots);
  state.counters["allocations"] = double(allocations);
}
BENCHMARK(BM_FightOf32BrainsAgainst4TroopersOver200Ticks)->Iterations(200)->UseManualTime()->Unit(
    benchmark::kMicrosecond);

// 4 troopers on a row south of the sample house facing north, 16 riflemen
// 8 to 12 m beyond them. The perception pass is stood in for by what it
// would give (the seen lists and one sighting event each); the troopers'
// whole updates (movement, commands, the weapon and the brain: an upper
// bound of the brain's share) are timed in the thread's CPU time. Nobody
// can be hurt and magazines are refilled, so every tick is a fight.
void BM_4TrooperBrainsWith16SuspectsInView(benchmark::State& state) {
  constexpr int32_t kTickMs = 25;
  benchserver::SampleMapServer world(false);
  if (!world.loaded) {
    state.SkipWithError("the sample map did not load");
    return;
  }
  GameServer* server = world.server;
  std::vector<Human_Server*> troopers, suspects;
  for (int i = 0; i < 20; ++i) {
    const bool trooper = i < 4;
    Human_Server* h =
        PlaceFighter(server, trooper,
                     trooper ? Vector3(-3.0f + 2.0f * float(i), 0.0f, -30.0f)
                             : Vector3(-10.5f + 3.0f * float((i - 4) % 8), 0.0f, -22.0f + 2.0f * float((i - 4) / 8)));
    if (!h) {
      state.SkipWithError("a human did not load");
      return;
    }
    (trooper ? troopers : suspects).push_back(h);
  }
  server->gameFlags = 0;
  server->runState = RUNSTATE_RUNNING;
  const int savedGodMode = g_GodMode;
  g_GodMode = 1;

  int64_t shots = 0;
  auto Tick = [&] {
    server->gameTime += kTickMs;
    server->serverTime += kTickMs;
    for (Human_Server* t : troopers) {
      t->seenEntities.Clear();
      for (Human_Server* s : suspects) {
        t->seenEntities.Add(s->id);
        AI_PostEvent(AI_MakeEntityEvent(s, AI::SEE_ENEMY, nullptr, 0), t);
      }
      if (auto* f = dynamic_cast<Firearm*>(t->GetCurrentItem())) {
        if (f->GetRounds() < 5) f->FillMagazine();
      }
    }
    const double start = ThreadSeconds();
    for (Human_Server* t : troopers) t->Update(kTickMs);
    const double seconds = ThreadSeconds() - start;
    for (Human_Server* t : troopers) {
      uint32_t target = 0;
      shots += AI_GetPlayerBrainTarget(t->brain, &target) && t->GetCurrentItem() &&
               t->GetCurrentItem()->state == Equipment::STATE_FIRING;
    }
    return seconds;
  };
  Tick();  // memories and attack types made
  const uint64_t before = g_Allocations.load();
  double sum = 0.0, worst = 0.0;
  int64_t ticks = 0;
  for (auto _ : state) {
    const double seconds = Tick();
    state.SetIterationTime(seconds);
    sum += seconds * 1000.0;
    worst = std::max(worst, seconds * 1000.0);
    ++ticks;
  }
  const uint64_t allocations = g_Allocations.load() - before;
  g_GodMode = savedGodMode;
  int64_t engaged = 0;
  for (Human_Server* t : troopers) engaged += AI_GetPlayerBrainTarget(t->brain, nullptr);
  state.counters["mean_tick_ms"] = ticks ? sum / double(ticks) : 0.0;
  state.counters["worst_tick_ms"] = worst;
  state.counters["engaged_at_end"] = double(engaged);
  state.counters["firing_ticks"] = double(shots);
  state.counters["allocations"] = double(allocations);
  if (allocations != 0) state.SkipWithError("a trooper's brain allocated");
}
BENCHMARK(BM_4TrooperBrainsWith16SuspectsInView)->Iterations(200)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Starting and ending the three fighting activities, over and over: their
// attack parameters come from a pool like the activities themselves.
void BM_100FightActivitySwitches(benchmark::State& state) {
  const int32_t ids[] = {AI::ENGAGE_ENEMY, AI::ENGAGE_SUICIDE, AI::EXECUTE_HOSTAGE};
  AI::Activity* held[100] = {};
  const uint64_t before = g_Allocations.load();
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) held[i] = AI::CreateActivity(ids[i % 3]);
    benchmark::DoNotOptimize(held);
    for (AI::Activity* a : held) AI::ReleaseActivity(a);
  }
  const uint64_t allocations = g_Allocations.load() - before;
  state.counters["allocations"] = double(allocations);
  if (allocations != 0) state.SkipWithError("fight activities allocated");
}
BENCHMARK(BM_100FightActivitySwitches)->Unit(benchmark::kMicrosecond);
}  // namespace
