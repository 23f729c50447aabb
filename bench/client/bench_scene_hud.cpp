// The HUD pass and the world labels over the null GL: the CPU side of one
// HUD pass with 1,000 GUI records (sprites and texts) and 32 chat lines
// (target under 1.5 ms), the labels of 300 text effects (under 0.5 ms), and
// 1,000 queued debug circles drawn (under 0.5 ms).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "client/game_client.h"
#include "client/gui/gui_item.h"
#include "client/render/gltable.h"
#include "client/render/render.h"
#include "client/render/renderfx.h"
#include "client/render/renderinstance.h"
#include "client/render/shadermanager.h"
#include "client/render/texturemanager.h"
#include "client/scene/gamerenderer_internal.h"
#include "services/debugshapes.h"
#include "core/filemanager.h"
#include "core/log.h"
#include "core/options.h"
#include "core/utils.h"

namespace {
// Times three parts of the renderer's 2D and debug drawing on one client that the first benchmark
// to run starts and the others reuse. The HUD and label benchmarks fill the renderer's lists
// before the timed loop and empty them afterwards, so a repeated call begins from the same state.
// The circle benchmark queues its input inside the loop, so its time covers queuing as well as
// drawing.
constexpr int32_t kViewport[4] = {0, 0, 1280, 720};

// Owns what the GUI records point at: a record holds raw pointers to a sprite or text line, and a
// text line points into its character buffer.
struct Fixture {
  GameClient* client = nullptr;
  std::vector<std::unique_ptr<RenderInstance2D>> sprites;
  std::vector<GUI::sTextLine> texts;
  std::vector<std::vector<char>> textBuffers;
};

// Builds the client once and keeps it for the whole process. If the folder change fails, nothing
// is stored, so the next call tries again. The null GL goes in before Render::Init, and both game
// globals are set before the client's own Init.
Fixture* Start() {
  static Fixture* f = nullptr;
  if (f) return f;
  if (chdir(BM2_BENCH_SOURCE_DIR) != 0) return nullptr;
  g_Logger.Close();
  Render::UseNullGL();
  Render::Init();
  g_FileManager->Init();
  g_TextureManager.Init();
  g_ShaderManager = new ShaderManager;
  g_ShaderManager->Init();
  Render::SetDefaultFramebufferSize(1280, 720);
  f = new Fixture;
  g_Options.skipLogo = true;
  f->client = new GameClient();
  g_GameClient = f->client;
  g_CurrentGame = f->client;
  f->client->Init();
  f->client->state = GAMECLIENT_STATE_IN_MAP;
  return f;
}

void BM_RenderHUDWith1000RecordsAnd32ChatLines(benchmark::State& state) {
  Fixture* f = Start();
  if (!f) return state.SkipWithError("no data folder");
  SceneRenderer& r = *SceneRenderer_Get();
  GameClient& c = *f->client;
  const uint32_t texture = g_TextureManager.Load("data/textures/fx/mote.dds", true);
  // Sized before the loop because records keep the addresses of these elements; growing the
  // vectors while filling would leave earlier records dangling.
  f->texts.resize(500);
  f->textBuffers.resize(500);
  r.guiRecords.Clear();
  for (int32_t i = 0; i < 1000; ++i) {
    GUI::sDrawCommand d;
    // A grid of 40 columns and 25 rows: record 999 lands at x = 39 * 30 - 600 = 570, y = 24 * 25 -
    // 300 = 300.
    const float x = float(i % 40) * 30.0f - 600.0f, y = float(i / 40) * 25.0f - 300.0f;
    if (i % 2 == 0) {
      auto s = std::make_unique<RenderInstance2D>();
      s->SetTexture(texture);
      const float xs[4] = {x, x + 24, x + 24, x}, ys[4] = {y, y, y + 20, y + 20};
      for (int32_t k = 0; k < 4; ++k) {
        s->corners[k].pos = Vector3(xs[k], ys[k], 0.0f);
        s->corners[k].color = 0xFFFFFFFFu;
      }
      d.sprite = s.get();
      f->sprites.push_back(std::move(s));
    } else {
      // Odd records are texts, so i / 2 maps 1 to slot 0 and 999 to slot 499.
      std::vector<char>& buffer = f->textBuffers[size_t(i / 2)];
      buffer.resize(32);
      snprintf(buffer.data(), buffer.size(), "Label %d", i);
      GUI::sTextLine& t = f->texts[size_t(i / 2)];
      t.text = buffer.data();
      t.x = x;
      t.y = y;
      t.fontHash = Utils::HashName("paragraph_3");
      d.text = &t;
    }
    r.guiRecords.Add(d);
  }
  r.guiRecordsFixed = true;
  for (int32_t i = 0; i < 32; ++i) {
    GameClient::sChatLine& l = c.chatLines[i];
    l.sender = i & 3;
    l.time = c.clientTime;
    snprintf(l.text, sizeof(l.text), "message number %d of the chat", i);
  }
  c.chatCount = 32;
  for (auto _ : state) r.RenderHUD(kViewport, c.hudCamera);
  r.guiRecordsFixed = false;
  // The records go before the sprites they point to.
  r.guiRecords.Clear();
  f->sprites.clear();
  g_TextureManager.Release(texture);
}
BENCHMARK(BM_RenderHUDWith1000RecordsAnd32ChatLines)->Unit(benchmark::kMicrosecond);

void BM_WorldLabelsOf300TextEffects(benchmark::State& state) {
  Fixture* f = Start();
  if (!f) return state.SkipWithError("no data folder");
  SceneRenderer& r = *SceneRenderer_Get();
  r.camera = f->client->mainCamera;
  for (int32_t i = 0; i < 4; ++i) r.viewport[i] = kViewport[i];
  r.effects.ClearActive();
  for (int32_t i = 0; i < 300; ++i) {
    RenderFX* fx = r.effects.CreateRenderFX();
    fx->type = RenderFX::TYPE_LABEL;
    char text[16];
    snprintf(text, sizeof(text), "%d.5", i);
    fx->SetText(text);
    fx->fontHash = Utils::HashName("paragraph_3");
    fx->textColor = 0xFF00FFFFu;
    // 20 columns by 15 rows on the ground: effect 299 stands at x = 9, z = 7.
    fx->sprite.position = Vector3(float(i % 20) - 10.0f, 0.0f, float(i / 20) - 7.0f);
  }
  for (auto _ : state) r.RenderWorldLabels();
  r.effects.ClearActive();
}
BENCHMARK(BM_WorldLabelsOf300TextEffects)->Unit(benchmark::kMicrosecond);

void BM_DebugPlotsWith1000QueuedCircles(benchmark::State& state) {
  Fixture* f = Start();
  if (!f) return state.SkipWithError("no data folder");
  SceneRenderer& r = *SceneRenderer_Get();
  r.camera = f->client->mainCamera;
  for (auto _ : state) {
    // Circles of radius 0.5 at 1 m spacing, so neighbours just touch.
    for (int32_t i = 0; i < 1000; ++i) DebugShapes::AddCircle(Vector3(float(i % 40), 0.0f, float(i / 40)), 0.5f);
    r.DrawDebugPlots();
  }
}
BENCHMARK(BM_DebugPlotsWith1000QueuedCircles)->Unit(benchmark::kMicrosecond);
}  // namespace
