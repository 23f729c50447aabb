// The client's frame in a firefight: one process's real client and server on
// the sample map (the null GL device, the loop-back connection), the map's
// troopers deployed and running, then 60 humans added (30 troopers facing 30
// riflemen south of the house, damage off so the fight lasts) and a grenade
// thrown every 40 frames. One iteration is one 16 ms client frame
// (`GameClient::Update`: `UpdateGame` and `Render`), timed in this thread's
// CPU time; the server's step between frames is not timed.
// Target: under 2 ms a frame on average (snapshot apply, entity update,
// render lists), measured without GPU time. Where it goes now, roughly: a
// third applying updates (humans' records, shots throwing out shells), a
// third the entity update (humans' animation and pose; flying shells step
// without rays in the open and rest for free), a sixth the render lists.
// Counters: the humans and shells the client holds, the shots it showed, the
// updates it applied and the grenades in flight prove a real fight.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "client/entities/bulletshell_client.h"
#include "client/entities/human_client.h"
#include "client/game_client.h"
#include "client/render/gltable.h"
#include "client/render/render.h"
#include "common/animationlibrary/animationlibrary.h"
#include "common/cvm/modellibrary.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "core/filemanager.h"
#include "core/globals.h"
#include "common/game_common/game_common.h"
#include "core/log.h"
#include "core/options.h"
#include "core/random.h"
#include "core/utils.h"
#include "core/networkprotocol/networkprotocol.h"
#include "common/objectlibrary/objectlibrary.h"
#include "harness/loopback_mission.h"
#include "server/entities/projectile_server.h"
#include "server/equipment_server/equipment_server.h"
#include "server/game_server/game_server.h"
#include "server/human_server/human_server.h"

namespace {
#ifdef BM2_SANITIZE
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
// The sanitizer build runs this once briefly: a crash fails, speed is not judged.
constexpr int32_t kFrames = kSanitized ? 30 : 900;
constexpr int32_t kWarmFrames = kSanitized ? 60 : 300;
constexpr int32_t kFighters = 60;
constexpr int32_t kGrenadeEvery = 40;

uint64_t g_Now = 1000000;
uint64_t ReadClock() { return g_Now; }
void NoPump(InputQueue*) {}
void NoSwap() {}
void NoSleep(uint32_t) {}

double ThreadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Firefight {
  GameClient* client = nullptr;
  GameServer* server = nullptr;
  std::vector<Human_Server*> troopers, riflemen;
  Equipment_Template* frag = nullptr;
  int32_t frames = 0, grenades = 0;
  int64_t serverShots = 0;
  int32_t pausedFrames = 0, resumes = 0;
  std::vector<uint32_t> rounds;
  std::string error;

  void ServerStep() {
    g_CurrentGame = server;
    server->Update(g_Now);
  }
  void ClientFrame() {
    g_CurrentGame = client;
    client->Update(g_Now);
  }
  void Advance() {
    g_Now += 16000;
    ++frames;
  }
  void Step() {
    ServerStep();
    ClientFrame();
    Advance();
  }
  template <class F>
  bool StepUntil(F done, int32_t limit = 600) {
    for (int32_t i = 0; i < limit; ++i) {
      if (done()) return true;
      Step();
    }
    return done();
  }

  bool Start() {
    g_Logger.Close();
    char folder[] = "/tmp/bm2_bench_firefight_XXXXXX";
    if (!mkdtemp(folder)) return Fail("no temporary user folder");
    setenv("XDG_DATA_HOME", folder, 1);
    if (chdir(BM2_BENCH_SOURCE_DIR) != 0) return Fail("no source folder");
    g_FileManager->Init();
    g_ObjectLibrary = new ObjectLibrary();
    g_ObjectLibrary->Load();
    AnimationLibrary::LoadAll();
    Random_Seed(7);
    Net_SetClock(&ReadClock);
    g_ClientPlatform = {&NoPump, &NoSwap, &NoSleep};
    g_Options.skipLogo = true;
    Render::UseNullGL();
    client = new GameClient();
    g_GameClient = client;
    server = new GameServer();
    g_GameServer = server;
    // A window's size: the frame draws its lists on the null device.
    client->viewport[2] = 1280;
    client->viewport[3] = 720;
    Render::SetDefaultFramebufferSize(1280, 720);
    if (!StepUntil([&] { return client->GetState() == GAMECLIENT_STATE_MENUS; })) return Fail("no menus");
    const std::function<void()> step = [this] { Step(); };
    const loopback::Until until = [this](const std::function<bool()>& done) { return StepUntil(done); };
    std::string why = loopback::StartMap(client, server, until);
    if (why.empty()) why = loopback::DeployAll(client, step, until);
    if (!why.empty()) return Fail(why);
    frag = g_ObjectLibrary->FindEquipment(Utils::HashName("Frag Grenade"));
    if (!frag) return Fail("no frag grenade");
    g_CurrentGame = server;
    for (int32_t i = 0; i < kFighters; ++i) {
      const bool trooper = i % 2 == 0;
      const int32_t k = i / 2;
      Matrix3 rotation;
      if (!trooper) rotation[0] = rotation[8] = -1.0f;
      auto* h = dynamic_cast<Human_Server*>(
          server->CreateEntity(trooper ? "Trooper Assaulter" : "Hostile Rifleman", nullptr));
      if (!h) return Fail("a human did not load");
      const Vector3 at = trooper ? Vector3(-14.0f + 2.0f * float(k % 15), 0.0f, -18.0f - 1.5f * float(k / 15))
                                 : Vector3(-10.5f + 3.0f * float(k % 8), 0.0f, -10.0f - 1.0f * float(k / 8));
      h->SetTransform(1.0f, at, rotation);
      h->Init();
      h->OnMapLoaded();
      (trooper ? troopers : riflemen).push_back(h);
    }
    g_GodMode = 1;  // nobody is hurt: the fight lasts
    for (int32_t i = 0; i < kWarmFrames; ++i) Frame();
    return true;
  }

  // A grenade from a trooper into the riflemen's rows every so often; the
  // server steps, then the client's frame (timed by the caller).
  void ServerSide() {
    // The client pauses by itself (a trooper at the end of his plan): resume, as a player would.
    pausedFrames = (client->gameFlags & GAMEFLAG_PAUSE) ? pausedFrames + 1 : 0;
    if (pausedFrames == 3) {
      g_CurrentGame = client;
      client->TogglePause();
      ++resumes;
    }
    if (frames % kGrenadeEvery == 0 && !troopers.empty()) {
      g_CurrentGame = server;
      const auto* t = static_cast<EqpGrenade_Template*>(frag);
      Human_Server* h = troopers[size_t(grenades) % troopers.size()];
      const Vector3 from = h->GetPosition() + Vector3(0.0f, 1.6f, 0.0f);
      const Vector3 to(-10.0f + float((grenades * 7) % 20), 0.0f, -12.0f);
      if (server->CreateProjectile(h, frag, &t->projectile, from, to)) ++grenades;
    }
    ServerStep();
    // Shots fired on the server: a magazine one round lighter.
    rounds.resize(troopers.size() + riflemen.size());
    for (size_t i = 0; i < rounds.size(); ++i) {
      Human_Server* h = i < troopers.size() ? troopers[i] : riflemen[i - troopers.size()];
      const auto* firearm = dynamic_cast<const Firearm*>(h->GetCurrentItem());
      const uint32_t now = firearm ? firearm->GetRounds() : 0;
      serverShots += now + 1 == rounds[i];
      rounds[i] = now;
    }
  }
  void Frame() {
    ServerSide();
    ClientFrame();
    Advance();
  }

  bool Fail(std::string what) {
    error = std::move(what);
    return false;
  }

  ~Firefight() {
    g_GodMode = 0;
    g_CurrentGame = client;
    delete client;  // the client goes before the server
    g_GameClient = nullptr;
    g_CurrentGame = server;
    delete server;
    g_GameServer = nullptr;
    g_CurrentGame = nullptr;
    Net_SetClock(nullptr);
    AnimationLibrary::Clear();
    CModelLibrary::UnloadAll();
    delete g_ObjectLibrary;
    g_ObjectLibrary = nullptr;
  }
};

int32_t Count(LinkedList<BulletShell_Client>::sHead& list, bool movingOnly) {
  int32_t n = 0;
  for (LinkedList<BulletShell_Client>* s = list.first; s; s = s->next)
    n += !movingOnly || s->owner->velocity.Length() >= BulletShell_Client::kRestSpeed;
  return n;
}

void BM_ClientFrameInAFirefightOf60Humans(benchmark::State& state) {
  Firefight fight;
  if (!fight.Start()) {
    state.SkipWithError(fight.error.c_str());
    return;
  }
  std::vector<double> ms;
  ms.reserve(kFrames);
  const uint32_t applied = fight.client->appliedCount;
  const int64_t shotsBefore = BulletShell_Client::s_Made, serverShotsBefore = fight.serverShots;
  double shells = 0.0, moving = 0.0;
  auto& list = LinkedList<BulletShell_Client>::ClassList();
  for (auto _ : state) {
    fight.ServerSide();
    const double start = ThreadSeconds();
    fight.ClientFrame();
    const double seconds = ThreadSeconds() - start;
    fight.Advance();
    state.SetIterationTime(seconds);
    ms.push_back(seconds * 1000.0);
    shells += Count(list, false);
    moving += Count(list, true);
  }
  int32_t humans = 0;
  for (LinkedList<Human_Client>* n = LinkedList<Human_Client>::ClassList().first; n; n = n->next) ++humans;
  std::sort(ms.begin(), ms.end());
  double sum = 0.0;
  for (double m : ms) sum += m;
  const double frames = ms.empty() ? 1.0 : double(ms.size());
  state.counters["mean_frame_ms"] = sum / frames;
  state.counters["p99_frame_ms"] = ms.empty() ? 0.0 : ms[size_t(double(ms.size() - 1) * 0.99)];
  state.counters["humans"] = humans;
  state.counters["shells_made"] = double(BulletShell_Client::s_Made - shotsBefore);
  state.counters["server_shots"] = double(fight.serverShots - serverShotsBefore);
  state.counters["shells_live"] = shells / frames;
  state.counters["shells_moving"] = moving / frames;
  state.counters["updates_applied"] = double(fight.client->appliedCount - applied);
  state.counters["grenades"] = fight.grenades;
  state.counters["resumes"] = fight.resumes;
  state.counters["projectiles_live"] = double(LinkedList<Projectile_Server>::ClassList().count);
}
BENCHMARK(BM_ClientFrameInAFirefightOf60Humans)->Iterations(kFrames)->UseManualTime()->Unit(benchmark::kMillisecond);
}  // namespace
