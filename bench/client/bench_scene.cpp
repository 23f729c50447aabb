// The scene renderer's set-up over the null GL: a second program table run
// (registry hits only) and a rebuild of the screen targets, counted through
// the GL counting layer. Targets: the programs under 100 us, the targets
// under 200 us, and no mask setter on a rebuild (the cache already holds it).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include "client/render/gltable.h"
#include "client/render/render.h"
#include "client/render/shadermanager.h"
#include "client/render/texturemanager.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_internal.h"
#include "core/filemanager.h"
#include "scene_bench_support.h"

namespace {
void StartRenderer() { scenebench::StartRenderer(1280, 720); }

void BM_LoadShadersAgain(benchmark::State& state) {
  StartRenderer();
  Game::LoadShaders();
  const int32_t programs = g_ShaderManager->Count();
  for (auto _ : state) Game::LoadShaders(false);
  if (g_ShaderManager->Count() != programs) state.SkipWithError("a second run built programs");
  state.counters["programs"] = double(programs);
}
BENCHMARK(BM_LoadShadersAgain)->Unit(benchmark::kMicrosecond);

void BM_LoadFramebuffers(benchmark::State& state) {
  StartRenderer();
  Game::LoadFramebuffers();
  for (auto _ : state) Game::LoadFramebuffers();
  // One more rebuild, counted: every state the targets need is cached by now.
  Render::GLCounter_Install();
  Render::GLCounter_Reset();
  Game::LoadFramebuffers();
  const uint64_t masks = Render::GLCounter_Count("glColorMask") + Render::GLCounter_Count("glDepthMask") +
                         Render::GLCounter_Count("glStencilMask");
  state.counters["viewports"] = double(Render::GLCounter_Count("glViewport"));
  state.counters["clears"] = double(Render::GLCounter_Count("glClear"));
  Render::GLCounter_Remove();
  if (masks != 0) state.SkipWithError("a mask setter repeated a cached value");
}
BENCHMARK(BM_LoadFramebuffers)->Unit(benchmark::kMicrosecond);
}  // namespace
