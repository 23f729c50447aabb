// The selection panel: one inspector per selected entity and the buttons
// that act on the selection (they raise the editor's events).
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdarg>
#include <cstdio>

#include "client/editor/editor.h"
#include "client/gui/gui_events.h"
#include "client/editor/editor_internal.h"
#include "client/entities/entity_client.h"
#include "client/gui/imguiglue.h"
#include "core/eventsystem.h"

// The result points into one static buffer, so it holds only until the next call. Text beyond 255
// characters is cut off.
const char* Editor_FormatText(const char* format, ...) {
  static char buffer[256];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  return buffer;
}

void Editor::SelectEntity(Entity_Client* entity) {
  if (!g_Editor) return;
  g_Editor->ClearSelection();
  sPickInfo record;
  record.entity = entity;
  g_Editor->SetSelection(record);
}

namespace {
// The label has the form "text###id". ImGui hashes only the part from "###" on, so the button
// keeps its identity when the translated text changes.
bool Button(const char* id) {
  char label[160];
  snprintf(label, sizeof(label), "%s###%s", Editor_Text(id), id);
  const bool clicked = ImGui::Button(label);
  Editor_RecordWidget(id);
  return clicked;
}

void HotkeyMarker(const char* keys) {
  ImGui::SameLine();
  ImGuiGlue_HelpTooltip(Editor_FormatText(keys, Editor_Text("@ed_hotkey")), true);
}
}  // namespace

// Returns true when an inspector changed a property in this frame. The buttons further down do not
// count towards the result, and an empty selection draws nothing and gives false.
bool Editor::DrawSelectionPanel() {
  Entity_Client* first = selection.entity;
  if (!first) return false;
  ImGui::PushStyleVar(ImGuiStyleVar_IndentSpacing, 10.0f);
  ImGui::BeginChild("##entities", ImVec2(ImGui::GetContentRegionAvail().x, ImGui::GetWindowHeight() * 0.75f));
  bool changed = false;
  int32_t count = 0;
  Array<Entity_Client*> ring;
  // The members are copied into an array first, so the loop does not follow ring links while the
  // inspectors run.
  Editor_RingMembers(first, ring);
  for (Entity_Client* e : ring) {
    ++count;
    // Every tree node has the label "##entity", so the entity's address is what keeps their ImGui
    // states apart.
    ImGui::PushID(e);
    if (ImGui::TreeNodeEx("##entity", ImGuiTreeNodeFlags_Framed | ImGuiTreeNodeFlags_DefaultOpen, "%s",
                          e->templateName ? e->templateName : "")) {
      changed |= e->DrawEditorProperties();
      // Widgets that write straight into a field report through ImGui as well.
      changed |= GImGui->ActiveIdHasBeenEditedThisFrame;
      ImGui::TreePop();
    }
    ImGui::PopID();
  }
  // ImGui wants EndChild after each BeginChild, whatever BeginChild returned.
  ImGui::EndChild();
  ImGui::Spacing();
  ImGui::Separator();
  ImGui::Spacing();
  ImGui::TextUnformatted(Editor_Text("@ed_entities_selection_do"));
  ImGui::Indent();
  // These three act on several entities, so they appear only for a ring of two or more.
  if (count > 1) {
    if (Button("@ed_entities_prefab_create")) g_EventSystem.TriggerEvent(GUI_GAME_EDITOR_PREFAB_CREATE, nullptr);
    HotkeyMarker("%s: Ctrl+P");
    if (Button("@ed_entities_group")) g_EventSystem.TriggerEvent(GUI_GAME_EDITOR_GROUP_CREATE, nullptr);
    HotkeyMarker("%s: Ctrl+G");
    if (Button("@ed_entities_ungroup")) g_EventSystem.TriggerEvent(GUI_GAME_EDITOR_GROUP_BREAK, nullptr);
    HotkeyMarker("%s: Ctrl+Shift+G");
  }
  if (Button("@ed_addtarget")) g_EventSystem.TriggerEvent(GUI_EDITOR_ADD_TARGET_TO_SELECTION, nullptr);
  // The count is tested first, so with several entities selected the button is not drawn at all.
  if (count == 1 && Button("@ed_addaltspawn")) g_EventSystem.TriggerEvent(GUI_EDITOR_ADD_ALTSPAWN, nullptr);
  if (Button("@ed_delete")) g_EventSystem.TriggerEvent(GUI_EDITOR_DELETE_SELECTED, nullptr);
  HotkeyMarker("%s: Del");
  ImGui::Unindent();
  ImGui::PopStyleVar();
  return changed;
}
