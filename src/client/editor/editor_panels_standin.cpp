// STAND-INS for the editor's saving, map settings and prefab popups, the
// selection panel, the brush overlay and the panels of later work (see
// editor_panels_standin.h).
#include <imgui.h>
#include <imgui_internal.h>

#include "client/editor/editor.h"
#include "client/editor/editor_internal.h"
#include "client/entities/entity_client.h"

void ParticlesPanel::StopPreview() {
  if (previewEntity) Editor_DeleteEntity(previewEntity);
  previewEntity = nullptr;
  editing = false;
}

void MapGenPanel::RebuildTileFiles() {
  listedFiles = 0;
  usableFiles = 0;
}

void EntitiesPanel::Draw(int32_t) {
  ImGui::SetNextItemWidth(-1.0f);
  ImGui::InputText("##search", search, sizeof(search));
  Editor_RecordWidget("search");
}

// One line per selected entity and the single entity's own properties.
bool Editor::DrawSelectionPanel() {
  Array<Entity_Client*> ring;
  Editor_RingMembers(selection.entity, ring);
  bool changed = false;
  for (Entity_Client* e : ring) {
    ImGui::PushID(e);
    ImGui::TextUnformatted(e->templateName ? e->templateName : "");
    if (ring.Count() == 1) {
      e->DrawEditorProperties();
      changed |= GImGui->ActiveIdHasBeenEditedThisFrame;
    }
    ImGui::PopID();
  }
  return changed;
}

void Editor::InitNewMapSettings() {}
void Editor::FillMapSettings() {}

namespace {
void OkPopup(const char* title) {
  if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  if (ImGui::Button(Editor_Text("@ed_ok"))) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}
}  // namespace

void Editor::DrawMapSettingsPopups() {
  char title[160];
  snprintf(title, sizeof(title), "%s###POPUP_NewMap", Editor_Text("@ed_new"));
  OkPopup(title);
  snprintf(title, sizeof(title), "%s###POPUP_EditMap", Editor_Text("@ed_mapsettings"));
  OkPopup(title);
}

void Editor::SetPrefabDefaults() {}
bool Editor::DrawPrefabCreatePopup() {
  if (!ImGui::Button(Editor_Text("@ed_ok"))) return false;
  ImGui::CloseCurrentPopup();
  return true;
}

void Editor::DrawBrushOverlay() {}
void Editor::SaveMap() {}
