// STAND-INS for the editor's prefab popup, the brush
// overlay and the panels of later work (see editor_panels_standin.h).
#include <imgui.h>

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

void Editor::SetPrefabDefaults() {}
bool Editor::DrawPrefabCreatePopup() {
  if (!ImGui::Button(Editor_Text("@ed_ok"))) return false;
  ImGui::CloseCurrentPopup();
  return true;
}

void Editor::DrawBrushOverlay() {}
