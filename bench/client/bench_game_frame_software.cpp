// A frame of the sample mission as a machine without a graphics card draws
// it: the whole game (server, client, scene, HUD) in a 1280 x 720 window on
// Mesa's software renderer under Xvfb, with the settings a first start on
// such a renderer takes (no anti-aliasing, no ambient occlusion, no
// anisotropic filtering, low shadows and particles, the scene drawn at half
// size and stretched over the window), every deploy spot
// taken and the world running, timed to glFinish; skipped without a display.
// Target: under 100 ms a frame on 2 cores (LP_NUM_THREADS=2, two CPUs), the
// longest frame the game still steps by its own length, so it keeps real
// time. Counters: solid instances, draw calls and primitives of the last
// frame, troopers on the map, and the processor time of all threads a frame
// (processCpuMs; half of it is the least a frame takes on two cores).
// BM2_BENCH_FULL_SETTINGS=1 takes a graphics card's defaults instead (4x
// multisampling, ambient occlusion, high textures and particles), for the
// comparison. BM2_BENCH_PASSES=1 adds the wall milliseconds of each pass
// scope a frame ("ms <pass>"), each scope closed by a glFinish: where the
// time goes, at the price of the extra waits; "ms terrain" is the ground,
// from its call to the next scope.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <time.h>

#include <cstdio>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "client/entities/human_client.h"
#include "client/game_client.h"
#include "client/render/gltable.h"
#include "client/render/render.h"
#include "client/scene/gamerenderer_internal.h"
#include "client/scene/gamerenderer_frame.h"
#include "spine/common.h"
#include "core/globals.h"
#include "core/options.h"
#include "core/utils.h"
#include "harness/loopback_mission.h"
#include "server/game_server/game_server.h"

namespace {
constexpr int kW = 1280, kH = 720;
constexpr uint64_t kStepUs = 16000;
uint64_t g_Now = 1000000;
std::string s_UserFolder;  // made for the run, removed after it

int LoadOptions() {
  const int result = Options::Load();
  g_Options.width = kW;
  g_Options.height = kH;
  g_Options.mode = 0;
  g_Options.vsync = 0;
  g_Options.skipLogo = true;
  g_Options.DevMode = false;
  const char* full = getenv("BM2_BENCH_FULL_SETTINGS");
  if (full && strcmp(full, "1") == 0) {
    g_Options.antialiasing = 3;
    g_Options.ssao = 1;
    g_Options.textureQuality = 1;
    g_Options.vfxQuality = 1;
  } else {
    Options::SetCheapestGraphics(g_Options);
  }
  // BM2_BENCH_RENDER_SCALE=100 draws the scene at the window's size, for the comparison.
  if (const char* scale = getenv("BM2_BENCH_RENDER_SCALE")) g_Options.renderScale = atoi(scale);
  return result;
}

void NoSleep(uint32_t) {}

// One frame of the frame loop on a 16 ms clock.
void Frame() {
  g_Now += kStepUs;
  g_CurrentGame = g_GameServer;
  g_GameServer->Update(g_Now);
  g_CurrentGame = g_GameClient;
  g_GameClient->Update(g_Now);
  if (g_GameClient->GetState() == GAMECLIENT_STATE_INIT) g_CommonServices.LoadData();
}

template <typename Done>
bool FramesUntil(int most, Done done) {
  for (int i = 0; i < most && !done(); ++i) Frame();
  return done();
}

// The game up, in the sample mission, every deploy spot taken, the world
// running; an empty text, else why not.
std::string StartMission() {
  const char* display = getenv("DISPLAY");
  if (!display || !display[0]) return "no display";
  if (chdir(BM2_BENCH_SOURCE_DIR) != 0) return "no data folder";
  static char folder[] = "/tmp/bm2bench.XXXXXX";
  if (!mkdtemp(folder)) return "no user folder";
  snprintf(g_UserFolder, sizeof(g_UserFolder), "%s", folder);
  g_CommonServices = Common_DefaultServices();
  g_CommonServices.OptionsLoad = LoadOptions;
  std::string arg0 = "Brackenmoor2";
  char* argv[] = {arg0.data(), nullptr};
  s_UserFolder = folder;
  if (Common_Init(1, argv) != 0 || !g_GameClient) return "the game did not start";
  g_ClientPlatform.Sleep = NoSleep;
  GameClient* client = g_GameClient;
  if (!FramesUntil(100, [&] { return client->GetState() == GAMECLIENT_STATE_MENUS; })) return "no menus";
  // Waits on the client's state alone (the server of this process loads first).
  std::string why = loopback::StartMap(
      client, nullptr, [](const std::function<bool()>& done) { return FramesUntil(600, done); });
  if (!why.empty()) return why;
  if (!FramesUntil(200, [&] { return (client->gameFlags & GAMEFLAG_DEPLOY) != 0; }))
    return "no deploy screen";
  const std::function<void()> frame = [] { Frame(); };
  return loopback::DeployAll(client, frame,
                             [](const std::function<bool()>& done) { return FramesUntil(200, done); });
}

// Pass scopes: opened and closed with the renderer's work finished, so each
// holds the rasterising it asked for.
std::map<std::string, double> g_PassMs;
std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> g_OpenPasses;
// The ground has no scope of its own: it runs from its call to the next scope mark.
bool g_InTerrain = false;
std::chrono::steady_clock::time_point g_TerrainStart;
void TracePass(const char* event) {
  const bool terrain = strcmp(event, "RenderTerrain") == 0;
  if (!terrain && event[0] != '+' && event[0] != '-') return;
  g_GL.glFinish();
  const auto now = std::chrono::steady_clock::now();
  if (g_InTerrain) {
    g_PassMs["terrain"] += std::chrono::duration<double, std::milli>(now - g_TerrainStart).count();
    g_InTerrain = false;
  }
  if (terrain) {
    g_InTerrain = true;
    g_TerrainStart = now;
    return;
  }
  if (event[0] == '+') {
    g_OpenPasses.emplace_back(event + 1, now);
    return;
  }
  if (g_OpenPasses.empty()) return;
  g_PassMs[g_OpenPasses.back().first] += std::chrono::duration<double, std::milli>(now - g_OpenPasses.back().second).count();
  g_OpenPasses.pop_back();
}

void BM_SampleMissionFrameSoftwareRenderer(benchmark::State& state) {
  static const std::string why = StartMission();
  if (!why.empty()) return state.SkipWithError(why.c_str());
  const char* passes = getenv("BM2_BENCH_PASSES");
  const bool byPass = passes && strcmp(passes, "1") == 0;
  if (byPass) Frame::g_Trace = TracePass;
  g_PassMs.clear();
  // Every thread's processor time, the renderer's too: on a loaded machine
  // the wall clock says little, this says what the frame costs.
  timespec cpu0 = {}, cpu1 = {};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
  for (auto _ : state) {
    Frame();
    g_GL.glFinish();
  }
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
  Frame::g_Trace = nullptr;
  for (const auto& pass : g_PassMs)
    state.counters["ms " + pass.first] = state.iterations() ? pass.second / double(state.iterations()) : 0.0;
  const double cpuMs = double(cpu1.tv_sec - cpu0.tv_sec) * 1e3 + double(cpu1.tv_nsec - cpu0.tv_nsec) * 1e-6;
  state.counters["processCpuMs"] = state.iterations() ? cpuMs / double(state.iterations()) : 0.0;
  int troopers = 0;
  for (Human_Client* h = LinkedList<Human_Client>::ClassList().FirstOwner(); h; h = h->listNode.NextOwner())
    troopers += h->IsTrooper();
  state.counters["solid"] = double(SceneRenderer_Get()->renderLists.candidates[RENDERLIST_SOLID].Count());
  state.counters["drawCalls"] = double(g_RenderState.drawCalls);
  state.counters["primitives"] = double(g_RenderState.primitives);
  state.counters["troopers"] = double(troopers);
  state.counters["sceneScale"] = double(SceneRenderer_Get()->sceneScale);
  const char* renderer = reinterpret_cast<const char*>(g_GL.glGetString(GL_RENDERER));
  state.SetLabel(renderer ? renderer : "");
}
BENCHMARK(BM_SampleMissionFrameSoftwareRenderer)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace

// The game ends before the program does: the sound device and the window
// close ahead of the libraries' own clean-up.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Common_Shutdown();
  if (!s_UserFolder.empty()) std::filesystem::remove_all(s_UserFolder);
  return 0;
}
