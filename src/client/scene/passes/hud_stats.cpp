// The HUD's developer statistics: the version under a modal GUI item, the
// frame, network and position lines, the GPU timings and the "Particle
// Stats" window.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "client/game_client.h"
#include "client/gameinput.h"
#include "client/gui/screens/gamegui.h"
#include "client/render/font.h"
#include "client/render/render.h"
#include "client/render/render2d.h"
#include "client/scene/gamerenderer_internal.h"
#include "client/scene/particlesystem.h"
#include "client/scene/passes/hud_internal.h"
#include "core/options.h"
#include "services/profiler.h"
#include "common/particles/particletemplate.h"

namespace HUD {
// Collects profiler, renderer and client figures and shows them as developer text. DrawStatistics
// is the entry point: it has StatisticsLines refill a list of strings, draws that list downwards
// from the top-left corner, and then calls DrawParticleStats for the ImGui window if that is
// switched on. CollectGPUStats supplies the timing rows, which StatisticsLines formats as shares
// of the frame or as milliseconds depending on the timing mode.
int32_t CollectGPUStats(const sProfilerStat** out, int32_t capacity) {
  // Every timed stat sorted by name, then the first ones kept.
  static std::vector<const sProfilerStat*> timed;
  // The list is static and keeps its storage between calls, so it has to be emptied before it is
  // filled again.
  timed.clear();
  for (const auto& [hash, stat] : Profiler_GetStats())
    if (stat.queries[0] != 0 && stat.shown > 0.0f) timed.push_back(&stat);
  std::sort(timed.begin(), timed.end(),
            [](const sProfilerStat* a, const sProfilerStat* b) { return strcmp(a->name, b->name) < 0; });
  // The cut comes after the sort by name, so when there are too many stats the alphabetically last
  // ones are lost, however long they took.
  const int32_t n = std::min({capacity, kMaxGPUStats, int32_t(timed.size())});
  for (int32_t i = 0; i < n; ++i) out[i] = timed[size_t(i)];
  return n;
}
}  // namespace HUD

namespace {
constexpr const char* kVersion = "0.1";
constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kHalfWhite = 0x7FFFFFFFu;

float Shown(const char* name) { return Profiler_GetStat(Profiler_Hash(name)).shown; }
// The conversion drops the fraction: 16.9 is shown as 16.
int32_t ShownInt(const char* name) { return int32_t(Shown(name)); }
}  // namespace

namespace HUD {
void StatisticsLines(const SceneRenderer& r, std::vector<std::string>* out) {
  out->clear();
  const GameClient* client = g_GameClient;
  char text[1024];
  if (r.showDebugStats) {
    // A GPU time of -1 in the line means that GPU timings are switched off.
    const int32_t gpuFrame = r.gpuTimingsMode ? ShownInt("frame") : -1;
    int32_t batches[RENDERLIST_COUNT], objects[RENDERLIST_COUNT];
    for (int32_t l = 0; l < RENDERLIST_COUNT; ++l) {
      batches[l] = r.renderLists.batches[l].Count();
      objects[l] = r.renderLists.candidates[l].Count();
    }
    // The total in the first line is the sum of these three truncated values; the GPU time is not
    // part of it.
    const int32_t sv = ShownInt("serverGameTime"), cl = ShownInt("clientGameTime"), cpu = ShownInt("clientRenderTime");
    snprintf(text, sizeof(text),
             "FPS %2d (SV %2d  CL %2d) -  msec %2d (SV %2d   CL = Update %2d  + RenderCPU %2d,   RenderGPU %2d) %s    "
             "---    %3d draw calls, %3d tris    ---    batches: %3d normal, %3d blend, %3d gossao, %3d shadow    "
             "---    objects: %3d normal, %3d blend, %3d gossao, %3d shadow, %3d 2D)",
             ShownInt("fps"), ShownInt("server_fps"), ShownInt("client_fps"), sv + cl + cpu, sv, cl, cpu, gpuFrame,
             g_Options.vsync ? "(vsync)" : "", g_RenderState.previousDrawCalls, g_RenderState.previousPrimitives,
             batches[RENDERLIST_SOLID], batches[RENDERLIST_BLENDED], batches[RENDERLIST_GOSSAO],
             batches[RENDERLIST_DEPTH], objects[RENDERLIST_SOLID], objects[RENDERLIST_BLENDED],
             objects[RENDERLIST_GOSSAO], objects[RENDERLIST_DEPTH], r.renderLists.items.Count());
    out->emplace_back(text);
    // The mask keeps the index within four slots, and without a client the ping reads 0.
    const int32_t ping = client ? client->connection.players[client->connection.ownPlayerIndex & 3].ping : 0;
    snprintf(text, sizeof(text), "client: recv %3.1f KiB/s    send %3.1f KiB/s     ping %d msec",
             double(Shown("netClientRecv")) / 1024.0, double(Shown("netClientSend")) / 1024.0, ping);
    out->emplace_back(text);
    snprintf(text, sizeof(text), "server: recv %3.1f KiB/s    send %3.1f KiB/s",
             double(Shown("netServerRecv")) / 1024.0, double(Shown("netServerSend")) / 1024.0);
    out->emplace_back(text);
    if (client && client->GetState() >= GAMECLIENT_STATE_MAP_START) {
      // This is the ground point under the cursor, not the camera's position; without an input
      // object it reads as zeros.
      const Vector3 p = g_GameInput ? g_GameInput->cursor.ground : Vector3(0.0f, 0.0f, 0.0f);
      snprintf(text, sizeof(text), "pos: %.1f %.1f %.1f", double(p.x), double(p.y), double(p.z));
      out->emplace_back(text);
      const Map* map = client->map;
      // The loaded map's own name is preferred, with the renderer's map info as the fallback.
      snprintf(text, sizeof(text), "map: %s (%s)", map && map->name ? map->name : r.mapInfo.name,
               map && map->filePath ? map->filePath : "");
      out->emplace_back(text);
    }
  }
  if (r.gpuTimingsMode != 0) {
    const sProfilerStat* stats[kMaxGPUStats];
    const int32_t n = CollectGPUStats(stats, kMaxGPUStats);
    // The empty string makes DrawStatistics leave a blank row before the timings.
    out->emplace_back("");
    out->emplace_back("GPU timings:");
    const float frame = Shown("frame");
    for (int32_t i = 0; i < n; ++i) {
      if (r.gpuTimingsMode == 1) {
        // A stat of 2.5 in a frame of 10 gives 25%. The test on the frame time avoids a division
        // by zero before the frame has been timed.
        const int32_t share = frame > 0.0f ? int32_t(std::lround(double(stats[i]->shown) / double(frame) * 100.0)) : 0;
        snprintf(text, sizeof(text), "%s: %d%%", stats[i]->name, share);
      } else {
        snprintf(text, sizeof(text), "%s: %.2f msec", stats[i]->name, double(stats[i]->shown));
      }
      out->emplace_back(text);
    }
  }
}
}  // namespace HUD

void GameRenderer::DrawStatistics() {
  IFont* font = g_FontManager ? g_FontManager->GetFont("paragraph_3") : nullptr;
  const Camera& cam = camera;
  if (font && g_GameGUI && g_GameGUI->IsKeyboardCaptured()) {
    char text[32];
    snprintf(text, sizeof(text), "v%s", kVersion);
    Render2D::DrawText(font, kHalfWhite, cam.frustumLeft + 5.0f, cam.frustumTop - 5.0f - font->lineHeight, text);
  }
  if (font && (showDebugStats || gpuTimingsMode != 0)) {
    // The list is a member, so its storage is reused from frame to frame.
    std::vector<std::string>& lines = statisticsLines;
    HUD::StatisticsLines(SceneRenderer_Get(*this), &lines);
    // Starting two line heights down leaves the top row to the version text.
    float y = cam.frustumTop - 2.0f * font->lineHeight;
    for (const std::string& l : lines) {
      if (!l.empty()) Render2D::DrawText(font, kWhite, cam.frustumLeft + 5.0f, y, l.c_str());
      // The step is taken for empty lines too, which is what turns them into gaps.
      y -= font->lineHeight;
    }
  }
  // Outside the font checks, because the ImGui window does not use the game's fonts.
  if (particlesStats) DrawParticleStats();
}

void GameRenderer::DrawParticleStats() {
  // ImGui calls need a current context, so without one there is no window.
  if (!ImGui::GetCurrentContext()) return;
  int32_t live = 0;
  ImGui::Begin("Particle Stats");
  // The size is the number of systems times the size of one object; memory that a system points to
  // is not included.
  ImGui::Text("Current Map: Allocs: %d | Size: %d", effects.particlePool.Count(),
              int32_t(effects.particlePool.Count() * int32_t(sizeof(ParticleSystem))));
  int32_t row = 0;
  for (const auto& [tmpl, systems] : effects.templateIndex) {
    if (!tmpl) continue;
    int32_t active = 0;
    // The whole active list is walked again for each template, so the cost grows with templates
    // times active systems.
    for (ParticleSystem* s = effects.activeParticleSystems.FirstOwner(); s; s = s->NextOwner()) {
      if (s->particleTemplate != tmpl) continue;
      ++active;
      live += s->LiveCount();
    }
    // Every row's checkbox has the same label, and ImGui identifies widgets by label, so the row
    // number is pushed to tell them apart.
    ImGui::PushID(row++);
    bool hide = hiddenParticleTemplates.count(tmpl) != 0;
    // Checkbox returns true only in the frame in which it is toggled, so the hidden set changes
    // only then.
    if (ImGui::Checkbox("Hide", &hide)) {
      if (hide)
        hiddenParticleTemplates.insert(tmpl);
      else
        hiddenParticleTemplates.erase(tmpl);
    }
    ImGui::SameLine();
    ImGui::Text("Active: %d/%d | %s", active, int32_t(systems.indices.size()), tmpl->name.GetText());
    ImGui::PopID();
  }
  // The sum covers active systems whose template has a row above.
  particleStatsLive = live;
  ImGui::End();
}
