// NPC places and movement on a 64 x 64 m yard of 200 crates (a generated map
// in a temporary user folder): building the cover points at map load
// (target: under 50 ms), the run-away cover search over 1,000 points with 64
// humans about (target: under 0.2 ms), 64 NPC movement controllers walking
// among the crates with the nudge apart (target: under 0.5 ms a 25 ms tick),
// 16 civilians starting to flee in one tick (target: under 4 ms) and 32
// brains following a trooper or fleeing (target: under 1 ms a 25 ms tick).
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/filemanager.h"
#include "core/globals.h"
#include "core/random.h"
#include "common/objectlibrary/objectlibrary.h"
#include "server/ai/activity.h"
#include "server/ai/activity_orders.h"
#include "server/ai/ai_brain.h"
#include "server/ai/coverpoints.h"
#include "server/game_server/game_server.h"
#include "server/human_server/human_server.h"

namespace {
constexpr int kCrateColumns = 20, kCrateRows = 10;
constexpr int kHumans = 64;
constexpr int32_t kTickMs = 25;
constexpr const char* kMapPath = "data/maps/bench_crate_yard.xml";

// Crates 3 m apart in rows 5 m apart, lanes between the rows; a brick wall
// across the middle hides one half from the other. One rifleman stands at the
// north edge: the cover points are pruned from him.
std::string CrateYard() {
  std::string entities =
      "<Entity template=\"Wall Brick\" id=\"1\" pos=\"0 0 0\" rot=\"1 0 0 0 1 0 0 0 1\">"
      "<Wall numTrees=\"1\" numNodes=\"2\"><Branch parent=\"0\" p0=\"-12 0\" p1=\"12 0\"/></Wall></Entity>"
      "<Entity template=\"Hostile Rifleman\" id=\"2\" pos=\"0 0 30\" rot=\"1 0 0 0 1 0 0 0 1\"/>";
  int id = 3;
  for (int r = 0; r < kCrateRows; ++r)
    for (int c = 0; c < kCrateColumns; ++c) {
      char line[160];
      snprintf(line, sizeof(line), "<Entity template=\"Crate\" id=\"%d\" pos=\"%g 0 %g\" rot=\"1 0 0 0 1 0 0 0 1\"/>",
               id++, -28.5 + 3.0 * c, -22.5 + 5.0 * r);
      entities += line;
    }
  return "<Map name=\"bench_crate_yard\"><Scenario type=\"None\"/><Terrain widthMeters=\"64\" heightMeters=\"64\"/>"
         "<Entities>" +
         entities + "</Entities></Map>";
}

bool WriteText(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  return fclose(f) == 0 && ok;
}

// The yard loaded on a server, with the project folder as the install folder
// and the generated map in a temporary user folder.
struct Yard {
  GameServer* server = nullptr;
  std::vector<Human_Server*> humans;
  std::string userFolder;
  bool ok = false;

  explicit Yard(int humanCount, const char* humanTemplate = "Hostile Rifleman") {
    if (chdir(BM2_BENCH_SOURCE_DIR) != 0) return;
    char folder[] = "/tmp/bm2_bench_yard_XXXXXX";
    if (!mkdtemp(folder)) return;
    userFolder = folder;
    mkdir((userFolder + "/data").c_str(), 0700);
    mkdir((userFolder + "/data/maps").c_str(), 0700);
    if (!WriteText(userFolder + "/" + kMapPath, CrateYard())) return;
    snprintf(g_UserFolder, sizeof(g_UserFolder), "%s", userFolder.c_str());
    g_FileManager->Init();
    g_ObjectLibrary = new ObjectLibrary();
    g_ObjectLibrary->Load();
    Random_Seed(1);
    server = new GameServer;
    g_GameServer = server;
    g_CurrentGame = server;
    if (server->LoadMap(kMapPath, false) != 0) return;
    // Eight to a lane, in the lanes between the crate rows.
    for (int i = 0; i < humanCount; ++i) {
      auto* h = dynamic_cast<Human_Server*>(server->CreateEntity(humanTemplate, nullptr));
      if (!h) return;
      h->SetTransform(1.0f, Vector3(-21.0f + 6.0f * float(i % 8), 0.0f, -20.0f + 5.0f * float(i / 8)), Matrix3());
      h->Init();
      if (!h->brain || h->brain->kind != AI::Brain::KIND_NPC) return;
      humans.push_back(h);
    }
    server->gameFlags = 0;
    server->runState = RUNSTATE_RUNNING;
    ok = true;
  }
  ~Yard() {
    delete server;
    g_GameServer = nullptr;
    g_CurrentGame = nullptr;
    delete g_ObjectLibrary;
    g_ObjectLibrary = nullptr;
    g_UserFolder[0] = 0;
    unlink((userFolder + "/" + kMapPath).c_str());
    rmdir((userFolder + "/data/maps").c_str());
    rmdir((userFolder + "/data").c_str());
    rmdir(userFolder.c_str());
  }
  Yard(const Yard&) = delete;
  Yard& operator=(const Yard&) = delete;
};

// Searches see the first 1,000 points of the store; false (the benchmark
// skipped) when the yard has fewer.
bool UseFirst1000CoverPoints(benchmark::State& state) {
  CoverPoints& store = CoverPoints::Global();
  if (store.count < 1000) {
    state.SkipWithError("fewer than 1,000 cover points");
    return false;
  }
  store.count = 1000;
  return true;
}

void BM_CoverPointsBuild200Crates(benchmark::State& state) {
  Yard yard(0);
  if (!yard.ok) {
    state.SkipWithError("the crate yard did not load");
    return;
  }
  for (auto _ : state) CoverPoints::Build();
  state.counters["points"] = CoverPoints::Global().count;
}
BENCHMARK(BM_CoverPointsBuild200Crates)->Unit(benchmark::kMillisecond);

void BM_RunAwayCoverOver1000PointsWith64Humans(benchmark::State& state) {
  Yard yard(kHumans);
  if (!yard.ok) {
    state.SkipWithError("the crate yard or its humans did not load");
    return;
  }
  if (!UseFirst1000CoverPoints(state)) return;
  CoverPoints& store = CoverPoints::Global();
  // A rifleman in the south half runs from a threat at the middle of the wall.
  const Human_Server* searcher = yard.humans[0];
  const Vector2 from(searcher->position.x, searcher->position.z);
  const Vector2 threat(0.0f, -3.0f);
  int32_t found = -1;
  for (auto _ : state) {
    found = store.FindBest(searcher, from, threat, AI::GetRunAwayCoverQuery());
    benchmark::DoNotOptimize(found);
  }
  state.counters["points"] = store.count;
  state.counters["found"] = found;
}
BENCHMARK(BM_RunAwayCoverOver1000PointsWith64Humans)->Unit(benchmark::kMicrosecond);

// Forty ticks to get under way, then each iteration times `work` and runs
// the world tick untimed.
template <class Work, class World>
void TimeEachTick(benchmark::State& state, Work work, World world) {
  for (int i = 0; i < 40; ++i) {
    work();
    world();
  }
  for (auto _ : state) {
    work();
    state.PauseTiming();
    world();
    state.ResumeTiming();
  }
}

// The brains are taken off their humans, so the world tick moves the humans
// and only the controllers' own work (planning included) is timed.
void BM_64WalkingMoveControllersWithSeparate(benchmark::State& state) {
  Yard yard(kHumans);
  if (!yard.ok) {
    state.SkipWithError("the crate yard or its humans did not load");
    return;
  }
  std::vector<AI::BrainNPC*> brains;
  for (Human_Server* h : yard.humans) {
    brains.push_back(static_cast<AI::BrainNPC*>(h->brain));
    h->brain = nullptr;
  }
  // Each walks its lane end to end and back, past the others of its lane.
  auto Controllers = [&] {
    for (size_t i = 0; i < brains.size(); ++i) {
      AI::sMoveController& mover = brains[i]->moveController;
      if (!mover.moving) {
        const Human_Server* h = mover.owner;
        const float side = h->position.x > 0.0f ? -1.0f : 1.0f;
        mover.MoveTo(Vector2(side * 28.0f, h->position.z), (i & 1) != 0, false);
      }
      mover.Update();
      mover.Separate();
    }
  };
  auto World = [&] {
    yard.server->serverTime += kTickMs;
    yard.server->Tick(kTickMs);
  };
  TimeEachTick(state, Controllers, World);
  float walked = 0.0f;
  for (const Human_Server* h : yard.humans) walked += h->distanceWalked;
  state.counters["controllers"] = double(brains.size());
  state.counters["walked_m"] = walked;
  for (size_t i = 0; i < brains.size(); ++i) yard.humans[i]->brain = brains[i];
}
BENCHMARK(BM_64WalkingMoveControllersWithSeparate)->Unit(benchmark::kMicrosecond);

// Gunfire seen by every civilian: the event that starts the flight.
AI::sEvent Gunfire(Human_Server* shooter) {
  return AI_MakeEntityEvent(shooter, AI::SEE_ENEMY, nullptr, 0);
}

Human_Server* AddTrooper(Yard& yard, const Vector3& at) {
  auto* t = dynamic_cast<Human_Server*>(yard.server->CreateEntity("Trooper Assaulter", nullptr));
  if (!t) return nullptr;
  t->SetTransform(1.0f, at, Matrix3());
  t->Init();
  return t;
}

// A trooper in the middle of the south half is seen by 16 civilians in its
// lanes: each starts its flight (the run-away cover search over 1,000
// points, the reservation, the path there) in the same tick.
void BM_16CiviliansStartFleeingWith1000CoverPoints(benchmark::State& state) {
  Yard yard(16, "Civilian");
  Human_Server* trooper = yard.ok ? AddTrooper(yard, Vector3(0.0f, 0.0f, -10.0f)) : nullptr;
  if (!trooper) {
    state.SkipWithError("the crate yard, its civilians or the trooper did not load");
    return;
  }
  if (!UseFirst1000CoverPoints(state)) return;
  std::vector<AI::BrainNPC*> brains;
  for (Human_Server* h : yard.humans) brains.push_back(static_cast<AI::BrainNPC*>(h->brain));
  const AI::sEvent seen = Gunfire(trooper);
  int64_t hid = 0;
  for (auto _ : state) {
    for (AI::BrainNPC* b : brains) {
      b->SwitchActivity(seen);
      if (b->activity) b->activity->Update(b);  // the flight begins
    }
    state.PauseTiming();
    for (AI::BrainNPC* b : brains) {
      hid += b->moveController.moving;
      b->StopActivity(true);
      b->owner->commands.Clear();
    }
    state.ResumeTiming();
  }
  state.counters["civilians"] = double(brains.size());
  state.counters["ran_off"] = benchmark::Counter(double(hid), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_16CiviliansStartFleeingWith1000CoverPoints)->Unit(benchmark::kMillisecond);

// 32 civilians: half follow a trooper walking a lane back and forth, half
// flee from his gunfire; every brain update of a tick is timed, the world
// tick is not.
void BM_32BrainsFollowingAndFleeing(benchmark::State& state) {
  Yard yard(32, "Civilian");
  Human_Server* trooper = yard.ok ? AddTrooper(yard, Vector3(-20.0f, 0.0f, -17.5f)) : nullptr;
  if (!trooper) {
    state.SkipWithError("the crate yard, its civilians or the trooper did not load");
    return;
  }
  std::vector<AI::BrainNPC*> brains;
  for (Human_Server* h : yard.humans) {
    brains.push_back(static_cast<AI::BrainNPC*>(h->brain));
    h->brain = nullptr;
  }
  for (size_t i = 0; i < brains.size(); ++i) {
    if (i % 2 == 0)
      brains[i]->Post(AI_MakeEntityEvent(trooper, AI::CMD_FOLLOW, nullptr, 0));
    else
      brains[i]->Post(Gunfire(trooper));
  }
  auto Brains = [&] {
    for (AI::BrainNPC* b : brains) b->Update();
  };
  auto World = [&] {
    if (!trooper->HasPathPointsLeft()) {
      const Vector3 path[2] = {trooper->position, Vector3(-trooper->position.x, 0.0f, trooper->position.z)};
      trooper->SetPath(path, 2);
    }
    yard.server->serverTime += kTickMs;
    yard.server->Tick(kTickMs);
  };
  TimeEachTick(state, Brains, World);
  int following = 0;
  for (AI::BrainNPC* b : brains) following += b->activityId == AI::AICMD_FOLLOW;
  state.counters["brains"] = double(brains.size());
  state.counters["following"] = following;
  for (size_t i = 0; i < brains.size(); ++i) yard.humans[i]->brain = brains[i];
}
BENCHMARK(BM_32BrainsFollowingAndFleeing)->Unit(benchmark::kMicrosecond);
}  // namespace
