// The scene frame over the null GL: one frame of 4,000 instances (target
// under 2 ms of CPU); a second identical frame makes no state call that sets
// what GL already holds (the counter "redundant" must be 0); a logo frame,
// decoding and uploading the 640 x 360 movie (target under 1 ms).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "client/game_client.h"
#include "client/render/gltable.h"
#include "client/render/movieplayer.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_internal.h"
#include "core/options.h"
#include "scene_bench_support.h"

namespace {
using scenebench::sGridScene;
constexpr int32_t kViewport[4] = {0, 0, 1280, 720};

// The grid scene as a running map, its camera apart (the frame copies its own).
sGridScene* Scene() {
  sGridScene* scene = scenebench::GridScene();
  if (!scene) return nullptr;
  SceneRenderer& r = *SceneRenderer_Get();
  r.sceneSource.clientState = GAMECLIENT_STATE_IN_MAP;
  g_Options.antialiasing = 0;
  return scene;
}
const Camera& View() {
  static Camera camera = g_GameRenderer->camera;
  return camera;
}

void BM_SceneFrame(benchmark::State& state) {
  if (!Scene()) return state.SkipWithError("no data folder");
  SceneRenderer& r = *SceneRenderer_Get();
  for (auto _ : state) r.Render(kViewport, View());
  state.counters["instances"] = double(r.renderLists.candidates[RENDERLIST_SOLID].Count());
  if (r.renderLists.candidates[RENDERLIST_SOLID].Count() != sGridScene::kEntities * sGridScene::kPerEntity)
    state.SkipWithError("not every instance is in view");
}
BENCHMARK(BM_SceneFrame)->Unit(benchmark::kMicrosecond);

// ---- state calls that set what GL already holds, seen under the cached setters
std::map<uint64_t, std::vector<uint64_t>> g_Held;  // (entry point, key) -> arguments
uint64_t g_Redundant = 0;
std::map<uint64_t, uint64_t> g_RedundantBy;  // entry point -> calls
uint32_t g_ActiveUnit = 0;
sGLTable g_Real;

void Note(uint64_t entry, uint64_t key, std::vector<uint64_t> args) {
  auto& held = g_Held[entry << 32 | key];
  if (held == args) ++g_Redundant, ++g_RedundantBy[entry];
  held = std::move(args);
}
uint64_t F(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}
// A framebuffer bind sets its target's encoding with the bind itself, outside
// the state cache: GL_FRAMEBUFFER_SRGB is not counted.
void Enable(GLenum cap) {
  if (cap != GL_FRAMEBUFFER_SRGB) Note(1, cap, {1});
  g_Real.glEnable(cap);
}
void Disable(GLenum cap) {
  if (cap != GL_FRAMEBUFFER_SRGB) Note(1, cap, {0});
  g_Real.glDisable(cap);
}
void DepthFunc(GLenum f) { Note(2, 0, {f}), g_Real.glDepthFunc(f); }
void DepthMask(GLboolean m) { Note(3, 0, {m}), g_Real.glDepthMask(m); }
void BlendFunc(GLenum s, GLenum d) { Note(4, 0, {s, d}), g_Real.glBlendFunc(s, d); }
void BlendFuncSeparate(GLenum a, GLenum b, GLenum c, GLenum d) {
  Note(4, 0, {a, b, c, d}), g_Real.glBlendFuncSeparate(a, b, c, d);
}
void StencilFunc(GLenum f, GLint ref, GLuint mask) { Note(5, 0, {f, uint64_t(ref), mask}), g_Real.glStencilFunc(f, ref, mask); }
void StencilOp(GLenum a, GLenum b, GLenum c) { Note(6, 0, {a, b, c}), g_Real.glStencilOp(a, b, c); }
void StencilMask(GLuint m) { Note(7, 0, {m}), g_Real.glStencilMask(m); }
void ColorMask(GLboolean a, GLboolean b, GLboolean c, GLboolean d) {
  Note(8, 0, {a, b, c, d}), g_Real.glColorMask(a, b, c, d);
}
void CullFace(GLenum f) { Note(9, 0, {f}), g_Real.glCullFace(f); }
void Viewport(GLint x, GLint y, GLsizei w, GLsizei h) {
  Note(10, 0, {uint64_t(x), uint64_t(y), uint64_t(w), uint64_t(h)}), g_Real.glViewport(x, y, w, h);
}
void UseProgram(GLuint p) { Note(11, 0, {p}), g_Real.glUseProgram(p); }
void ActiveTexture(GLenum unit) {
  g_ActiveUnit = unit;
  Note(12, 0, {unit}), g_Real.glActiveTexture(unit);
}
void BindTexture(GLenum target, GLuint name) { Note(13, g_ActiveUnit, {target, name}), g_Real.glBindTexture(target, name); }
void PolygonMode(GLenum face, GLenum mode) { Note(14, face, {mode}), g_Real.glPolygonMode(face, mode); }
void TexEnvf(GLenum target, GLenum name, GLfloat v) { Note(15, g_ActiveUnit, {target, name, F(v)}), g_Real.glTexEnvf(target, name, v); }

void BM_SecondFrameRedundantStateCalls(benchmark::State& state) {
  if (!Scene()) return state.SkipWithError("no data folder");
  SceneRenderer& r = *SceneRenderer_Get();
  g_Real = g_GL;
  g_GL.glEnable = &Enable;
  g_GL.glDisable = &Disable;
  g_GL.glDepthFunc = &DepthFunc;
  g_GL.glDepthMask = &DepthMask;
  g_GL.glBlendFunc = &BlendFunc;
  g_GL.glBlendFuncSeparate = &BlendFuncSeparate;
  g_GL.glStencilFunc = &StencilFunc;
  g_GL.glStencilOp = &StencilOp;
  g_GL.glStencilMask = &StencilMask;
  g_GL.glColorMask = &ColorMask;
  g_GL.glCullFace = &CullFace;
  g_GL.glViewport = &Viewport;
  g_GL.glUseProgram = &UseProgram;
  g_GL.glActiveTexture = &ActiveTexture;
  g_GL.glBindTexture = &BindTexture;
  g_GL.glPolygonMode = &PolygonMode;
  g_GL.glTexEnvf = &TexEnvf;
  uint64_t redundant = 0;
  for (auto _ : state) {
    r.Render(kViewport, View());  // the first frame sets what it needs
    g_Redundant = 0;
    g_RedundantBy.clear();
    r.Render(kViewport, View());
    redundant = g_Redundant;
  }
  g_GL = g_Real;
  g_Held.clear();
  state.counters["redundant"] = double(redundant);
  // Which entry points (1 enable, 2 depth func ... 15 texture environment, as Note numbers them).
  for (const auto& [entry, calls] : g_RedundantBy) {
    state.counters["redundant_" + std::to_string(entry)] = double(calls);
    fprintf(stderr, "redundant calls of state entry %llu: %llu\n", static_cast<unsigned long long>(entry),
            static_cast<unsigned long long>(calls));
  }
  if (redundant != 0) state.SkipWithError("a state call set what GL already held");
}
BENCHMARK(BM_SecondFrameRedundantStateCalls)->Unit(benchmark::kMicrosecond);

// The logo movie: 640 x 360, 42 frames.
constexpr int32_t kLogoWidth = 640, kLogoFrames = 42;

void BM_LogoFrame(benchmark::State& state) {
  if (!Scene()) return state.SkipWithError("no data folder");
  SceneRenderer& r = *SceneRenderer_Get();
  const sSceneSource kept = r.sceneSource;
  r.sceneSource.clientState = GAMECLIENT_STATE_LOGO;
  int32_t decoded = 0;
  for (auto _ : state) {
    // Every frame decodes: its time has come. The movie restarts untimed.
    if (decoded % kLogoFrames == 0) {
      state.PauseTiming();
      delete r.state->logoMovie;
      r.state->logoMovie = nullptr;
      g_TextureManager.Release(r.state->logoTexture);
      r.state->logoTexture = 0;
      r.sceneSource.clientTimeMs = 0;
      r.Render(kViewport, View());
      state.ResumeTiming();
    }
    r.sceneSource.clientTimeMs = int32_t(r.state->logoNextFrameTime);
    r.Render(kViewport, View());
    ++decoded;
  }
  state.counters["movie_w"] = r.state->logoMovie ? double(r.state->logoMovie->GetWidth()) : 0.0;
  r.sceneSource = kept;
  if (!r.state->logoMovie || r.state->logoMovie->GetWidth() != kLogoWidth) state.SkipWithError("the logo movie did not open");
}
BENCHMARK(BM_LogoFrame)->Unit(benchmark::kMicrosecond);
}  // namespace
