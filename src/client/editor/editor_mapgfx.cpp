// The map graphics panel: fog, wind and water, terrain normals and ground
// occlusion of the map in memory, edited live.
#include <imgui.h>

#include <cstdio>

#include "client/editor/editor.h"
#include "client/editor/editor_internal.h"
#include "common/map/map.h"

namespace {
// ImGui takes the widget's identity from "###" onwards, so it stays the same when the translated
// text before it changes. The result is true only in a frame where the value changed.
bool Slider(const char* id, float* value, float lo, float hi) {
  char label[160];
  snprintf(label, sizeof(label), "%s###%s", Editor_Text(id), id);
  const bool changed = ImGui::SliderFloat(label, value, lo, hi, "%.3f");
  Editor_RecordWidget(id);
  return changed;
}

void Heading(const char* id) {
  ImGui::Separator();
  ImGui::TextUnformatted(Editor_Text(id));
}
}  // namespace

// Widgets write straight into the given record, so edits are there before the return; the result
// tells the caller that something changed in this frame.
bool Editor_DrawMapGraphicsPanel(sMapGraphics& g) {
  bool changed = false;
  ImGui::BeginChild("##map_gfx_panel", ImVec2(0.0f, 0.0f), false);
  ImGui::TextUnformatted(Editor_Text("@ed_mapgfx_title"));
  ImGui::Separator();
  ImGui::TextUnformatted(Editor_Text("Fog"));
  char label[160];
  snprintf(label, sizeof(label), "%s###%s", Editor_Text("@ed_mapgfx_fogcolor"), "@ed_mapgfx_fogcolor");
  // The "|=" matters here and below: it calls the widget every time, whereas "changed || ..."
  // would skip drawing the rest of the panel once one value had changed.
  changed |= ImGui::ColorEdit3(label, g.fogColor.Data(), ImGuiColorEditFlags_NoAlpha);
  Editor_RecordWidget("@ed_mapgfx_fogcolor");
  changed |= Slider("@ed_mapgfx_fogdensity", &g.fogDensity, 0.0f, 1.5f);
  Heading("Wind & Water");
  changed |= Slider("@ed_mapgfx_windspeed", &g.windSpeed, 0.05f, 0.3f);
  snprintf(label, sizeof(label), "%s###%s", Editor_Text("@ed_mapgfx_winddirection"), "@ed_mapgfx_winddirection");
  // Direction is a whole number, so it can't go through Slider(), which takes floats, and builds
  // its label here in the same form.
  changed |= ImGui::SliderInt(label, &g.windDirection, 0, 360, "%d");
  Editor_RecordWidget("@ed_mapgfx_winddirection");
  changed |= Slider("@ed_mapgfx_waterclarity", &g.waterClarity, 0.0f, 1.0f);
  changed |= Slider("@ed_mapgfx_clouddensity", &g.cloudDensity, 0.0f, 1.0f);
  Heading("Terrain");
  changed |= Slider("@ed_mapgfx_terrainnormals", &g.terrainNormalsStrength, 0.0f, 3.0f);
  Heading("GOSSAO");
  // Both strengths start at 1, so dragging can't bring them to zero, unlike the two sliders after
  // them.
  changed |= Slider("@ed_mapgfx_gossao_strength", &g.gossaoStrength, 1.0f, 6.0f);
  changed |= Slider("@ed_mapgfx_gossao_strengthterrain", &g.gossaoStrengthTerrain, 1.0f, 10.0f);
  changed |= Slider("@ed_mapgfx_gossao_directional", &g.gossaoDirectionalOcclusion, 0.0f, 1.0f);
  changed |= Slider("@ed_mapgfx_gossao_levelsmin", &g.gossaoLevelsMin, 0.0f, 0.4f);
  // EndChild() must be called whatever BeginChild() returned, which is why that result is ignored.
  ImGui::EndChild();
  return changed;
}
