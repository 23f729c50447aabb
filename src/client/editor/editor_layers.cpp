// The entity categories of the entities panel and the editor's layer rows
// built from them: a switched-off layer makes its category unpickable.
#include <imgui.h>

#include "client/editor/editor.h"
#include "client/editor/editor_internal.h"
#include "client/entities/entity_client.h"
#include "client/gui/localizationmanager.h"
#include "common/entitytype/entitytype.h"
#include "core/options.h"

namespace {
// Compares registry records by pointer, so a name matches only that exact type. A null entity or
// one without a type belongs to no list, and because the type is non-null here, a failed look-up
// can't match either.
bool IsAnyOf(const Entity_Client* e, const char* const* names, int32_t count) {
  const EntityType* type = e ? e->GetEntityType() : nullptr;
  if (!type) return false;
  for (int32_t i = 0; i < count; ++i)
    if (type == Editor_FindType(names[i])) return true;
  return false;
}

const char* const kHouse[] = {"Roof", "Dave", "Wall", "Window", "Terrain"};
const char* const kDecal[] = {"Decal"};
const char* const kSound[] = {"SoundEmitter", "SoundShader"};
const char* const kHuman[] = {"Human", "AIGroupZone", "Waypoints", "SniperPosition", "RescueZone", "DeploySlot"};
const char* const kLight[] = {"Light"};
const char* const kTrigger[] = {"Trigger"};

// The count is passed by hand in each of these tests and must equal its array's length: too small
// drops the last names, too large reads past the end.
bool IsHouse(const Entity_Client* e) { return IsAnyOf(e, kHouse, 5); }
bool IsDecal(const Entity_Client* e) { return IsAnyOf(e, kDecal, 1); }
bool IsSound(const Entity_Client* e) { return IsAnyOf(e, kSound, 2); }
bool IsHuman(const Entity_Client* e) { return IsAnyOf(e, kHuman, 6); }
bool IsLight(const Entity_Client* e) { return IsAnyOf(e, kLight, 1); }
bool IsTrigger(const Entity_Client* e) { return IsAnyOf(e, kTrigger, 1); }
// The catch-all: a type named in none of the lists above lands here, so adding a name to a list
// also takes it out of this category. Prefabs are not excluded, so a grouped entity counts here or
// in its own category as well.
bool IsObject(const Entity_Client* e) {
  return e && !IsHouse(e) && !IsDecal(e) && !IsSound(e) && !IsHuman(e) && !IsLight(e) && !IsTrigger(e);
}
bool IsPrefab(const Entity_Client* e) { return e && !e->groupRing.IsAlone(); }
}  // namespace

const EntitiesPanel::sCategory EntitiesPanel::s_Categories[kCategoryCount] = {
    {&IsObject, "@ed_panel_object", "@ed_panel_object_ttip"},
    {&IsPrefab, "@ed_panel_prefab", "@ed_panel_prefab_ttip"},
    {&IsHouse, "@ed_panel_house", "@ed_panel_house_ttip"},
    {&IsDecal, "@ed_panel_decal", "@ed_panel_decal_ttip"},
    {&IsSound, "@ed_panel_sound", "@ed_panel_sound_ttip"},
    {&IsHuman, "@ed_panel_human", "@ed_panel_human_ttip"},
    {&IsLight, "@ed_panel_light", "@ed_panel_light_ttip"},
    {&IsTrigger, "@ed_panel_trigger", "@ed_panel_trigger_ttip"},
};

void Editor::HideAllLayers() {
  for (sLayerRow& row : layers) row.visible = false;
}
void Editor::ShowAllLayers() {
  for (sLayerRow& row : layers) row.visible = true;
}
// Only switches on; the other rows keep their state, and an unknown key changes nothing.
void Editor::ShowLayer(int32_t key) {
  for (sLayerRow& row : layers)
    if (row.key == key) row.visible = true;
}

void Editor::DrawLayersPanel() {
  const ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x, io.DisplaySize.y), ImGuiCond_Once, ImVec2(1.0f, 1.0f));
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                                 ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings;
  // ImGui needs End() even when Begin() returns false, hence the call before the early return.
  if (!ImGui::Begin(Editor_Text("@ed_layers"), &layersPanelShown, flags)) {
    ImGui::End();
    return;
  }
  const bool limited = g_Options.limitedSelection;
  if (limited) ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * 0.25f);
  ImGui::TextUnformatted(Editor_Text("@ed_layers_hotkeytip"));
  bool changed = false;
  for (int32_t i = 0; i < layers.Count(); ++i) {
    // The checkbox edits a copy, so a click can be dropped while the selection is limited, and the
    // Shift case can work from the old state.
    bool visible = layers[i].visible;
    const bool clicked = ImGui::Checkbox(layers[i].name, &visible);
    Editor_RecordWidget(layers[i].name);
    if (!clicked || limited) continue;
    changed = true;
    if (!Editor_KeyHeld(GAMEKEY_SHIFT)) {
      layers[i].visible = visible;
      continue;
    }
    // Shift-click isolates a row. With all rows on, only the clicked one stays on. Otherwise it
    // takes its new value and the others the opposite: Shift-clicking the only visible row hides
    // it and shows the rest.
    bool allOn = true;
    for (const sLayerRow& row : layers) allOn &= row.visible;
    for (int32_t k = 0; k < layers.Count(); ++k) layers[k].visible = allOn ? false : !visible;
    layers[i].visible = allOn ? true : visible;
  }
  if (limited) ImGui::PopStyleVar();
  // Cleared once after the loop, so nothing stays selected on a layer that was just hidden.
  if (changed) ClearSelection();
  ImGui::Separator();
  ImGui::Checkbox(Editor_Text("@ed_layers_follows"), &g_Options.limitedSelection);
  Editor_RecordWidget("@ed_layers_follows");
  ImGui::End();
}
