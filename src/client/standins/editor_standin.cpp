/*
 * Journals most editor calls and keeps g_Editor in step with the object's lifetime, so that
 * pointer tells whether an editor exists.
 */
#include "client/standins/editor_standin.h"

#include "client/standins/standin_journal.h"

Editor* g_Editor = nullptr;

Editor::Editor() {
  Standin_Record("Editor::Editor");
  g_Editor = this;
}
Editor::~Editor() {
  Standin_Record("Editor::~Editor");
  // Only the registered editor clears the pointer, so destroying an older instance leaves a newer
  // one registered.
  if (g_Editor == this) g_Editor = nullptr;
}
void Editor::Init() { Standin_Record("Editor::Init"); }
void Editor::DrawUI(int32_t) {}
void Editor::RenderOverlay() {}
void Editor::ClearPick() { Standin_Record("Editor::ClearPick"); }
void Editor::OnMapLoaded() { Standin_Record("Editor::OnMapLoaded"); }
void Editor::ClearSelectionAndUndo() { Standin_Record("Editor::ClearSelectionAndUndo"); }

Entity_Client* g_EditorSelectedEntityStandin = nullptr;
Entity_Client* Editor_GetSelectedEntity() { return g_Editor ? g_EditorSelectedEntityStandin : nullptr; }
