// STAND-INS for the editor's menus, toolbar, side panel, popups, overlay,
// saving and the panels of later work (see editor_panels_standin.h).
#include <imgui.h>

#include "client/editor/editor.h"
#include "client/editor/editor_internal.h"
#include "client/editor/editor_prefabs.h"
#include "client/editor/mapgen_standin.h"
#include "client/editor/mapgen_tiles.h"
#include "client/entities/entity_client.h"

void ParticlesPanel::StopPreview() {
  if (previewEntity) Editor_DeleteEntity(previewEntity);
  previewEntity = nullptr;
  editing = false;
}

namespace {
constexpr float kSidePanelWidth = 96.0f;
}  // namespace

void Editor::DrawMenuBar() { menuBarHeight = 0.0f; }
void Editor::DrawToolbar() { toolbarHeight = 0.0f; }
// A narrow panel on the left with the entities panel's search field.
void Editor::DrawSidePanel(int32_t ms) {
  // The overlay's lists are refilled by this frame's panels and popups.
  DebugOverlay_Clear();
  const ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowPos(ImVec2(0.0f, menuBarHeight + toolbarHeight));
  ImGui::SetNextWindowSize(ImVec2(kSidePanelWidth, io.DisplaySize.y - menuBarHeight - toolbarHeight));
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings;
  if (ImGui::Begin("##editor_side", nullptr, flags)) {
    if (tool == EDITOR_TOOL_ENTITIES && !selection.entity) {
      ImGui::SetNextItemWidth(-1.0f);
      ImGui::InputText("##search", entitiesPanel.search, sizeof(entitiesPanel.search));
      Editor_RecordWidget("search");
      entitiesPanel.Draw(ms);
    }
    if (tool == EDITOR_TOOL_MAPGENERATOR) mapGenPanel.Draw();
  }
  ImGui::End();
  sidePanelWidth = kSidePanelWidth;
}
void Editor::DrawPopups() {
  if (prefabCreateRequested) {
    prefabCreateRequested = false;
    if (selection.entity) {
      PrefabCreate_Open(selection.entity);
      ImGui::OpenPopup(kPrefabCreatePopup);
    }
  }
  DrawPrefabCreatePopup(selection.entity);
}
void Editor::RenderOverlay() {}
void Editor::SaveMap() {}
