// STAND-INS for the editor's menus, toolbar, side panel, popups, overlay,
// saving and the panels of later work (see editor_panels_standin.h).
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

void Editor::DrawMenuBar() { menuBarHeight = 0.0f; }
void Editor::DrawToolbar() { toolbarHeight = 0.0f; }
void Editor::DrawSidePanel(int32_t) { sidePanelWidth = 0.0f; }
void Editor::DrawPopups() {}
void Editor::RenderOverlay() {}
void Editor::SaveMap() {}
