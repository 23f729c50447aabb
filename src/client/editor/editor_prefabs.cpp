// Prefab and tile files: the writer and the prefab-create popup.
#include "client/editor/editor_prefabs.h"

#include <imgui.h>
#include <sys/stat.h>
#include <tinyxml2.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "client/editor/editor.h"
#include "client/editor/editor_internal.h"
#include "services/debugshapes.h"
#include "client/editor/mapgen_tiles.h"
#include "client/entities/entity_client.h"
#include "client/gui/localizationmanager.h"
#include "core/filemanager.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/utils.h"

// Keeps the one set of settings that the popup edits and the writer reads. PrefabCreate_Open fills
// it from the selected ring, DrawPrefabCreatePopup changes it frame by frame, and SaveTilePrefab
// uses it to pick the target file and build the new element. The writer loads the whole target
// document, adds or replaces one element and saves it again, so the other prefabs in it are kept.
sPrefabCreateSettings g_PrefabCreate;

// Creates the parent folders by cutting the path at each slash after the first character:
// "data/entities/x.xml" makes "data", then "data/entities". The last part is taken as the file
// name and not created. A folder that exists already counts as success; a path of 600 characters
// or more is refused.
bool Editor_MakeFoldersFor(const char* path) {
  char partial[600];
  const size_t length = strlen(path);
  if (length >= sizeof(partial)) return false;
  for (size_t i = 1; i < length; ++i) {
    if (path[i] != '/') continue;
    memcpy(partial, path, i);
    partial[i] = 0;
    if (mkdir(partial, 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

namespace {
const char* Localised(const char* id) {
  return g_LocalizationManager ? g_LocalizationManager->GetTextOrId(id) : id;
}

// Eight significant digits hide the noise of widening a float to double: 0.1f is written as 0.1.
void FormatFloat(tinyxml2::XMLElement* e, const char* name, float value) {
  char text[32];
  snprintf(text, sizeof(text), "%.8g", double(value));
  e->SetAttribute(name, text);
}

bool IsRandControl(const Entity_Client* e) { return Editor_IsType(e, "RandControl"); }
}  // namespace

bool SaveTilePrefab(Entity_Client* head) {
  sPrefabCreateSettings& s = g_PrefabCreate;
  MapGenTileSet& lib = g_MapGenTiles;
  char readPath[512];
  char writePath[600];
  if (s.tileMode) {
    if (lib.files.IsEmpty()) return false;
    const int32_t f = s.tileFile >= 0 && s.tileFile < lib.files.Count() ? s.tileFile : 0;
    Utils::CopyString(readPath, sizeof(readPath), lib.files[f].path);
    Utils::CopyString(writePath, sizeof(writePath), lib.files[f].path);
  } else {
    Utils::CopyString(readPath, sizeof(readPath), kPrefabFile);
    // Players' prefabs go to their own data; the install data is the project's.
    if (g_DevMode || !g_UserFolder[0])
      Utils::CopyString(writePath, sizeof(writePath), kPrefabFile);
    else
      snprintf(writePath, sizeof(writePath), "%s/%s", g_UserFolder, kPrefabFile);
  }
  const char* rootName = s.tileMode ? "Tiles" : "Prefabs";

  tinyxml2::XMLDocument doc;
  // A missing or empty file is no error: the document stays empty and gets a new root below.
  const bool exists = g_FileManager && g_FileManager->FileExists(readPath) && g_FileManager->GetFileSize(readPath) > 0;
  if (exists && !g_FileManager->LoadXML(readPath, &doc, false)) {
    g_Logger.Printf("[Error] %s() - Failed to load prefabs file %s\n", "SaveTilePrefab", readPath);
    return false;
  }
  tinyxml2::XMLElement* root = doc.FirstChildElement(rootName);
  if (!root) {
    if (doc.FirstChildElement()) {
      // Some other file: never overwrite it.
      g_Logger.Printf("[Error] %s() - Failed to load prefabs file %s\n", "SaveTilePrefab", readPath);
      return false;
    }
    // There is no element here, but a declaration or comment may have been read; clearing leaves a
    // single declaration before the new root.
    doc.Clear();
    doc.InsertEndChild(doc.NewDeclaration());
    root = doc.NewElement(rootName);
    doc.InsertEndChild(root);
  }

  tinyxml2::XMLElement* prefab = doc.NewElement("Prefab");
  tinyxml2::XMLElement* replaced = nullptr;
  // Only a named tile replaces an element of the same name; a prefab is appended even if its name
  // is taken.
  if (s.tileMode && s.name[0])
    for (tinyxml2::XMLElement* c = root->FirstChildElement(); c; c = c->NextSiblingElement())
      if (const char* n = c->Attribute("name"); n && strcmp(n, s.name) == 0) {
        replaced = c;
        break;
      }
  if (replaced) {
    // The old element marks the place in the file, so the new one is inserted behind it before the
    // old one is deleted.
    root->InsertAfterChild(replaced, prefab);
    root->DeleteChild(replaced);
  } else {
    root->InsertEndChild(prefab);
  }
  if (s.name[0]) prefab->SetAttribute("name", s.name);
  if (s.tileMode) {
    prefab->SetAttribute("tags", Tags_ToList(s.tags).c_str());
    prefab->SetAttribute("extraLayer", Tags_ToList(s.extraLayer).c_str());
    FormatFloat(prefab, "width", s.width);
    FormatFloat(prefab, "height", s.height);
    prefab->SetAttribute("formatVersion", 2);
  }
  if (g_Editor) g_Editor->WriteEntitiesXML(head, prefab, s.origin, true);
  const Array<uint32_t>& saved = g_EditorIdRemap;

  if (!Editor_MakeFoldersFor(writePath) || !g_FileManager || !g_FileManager->SaveXML(&doc, writePath))
    g_Logger.Printf("[Error] %s() - Failed save to prefabs file\n", "SaveTilePrefab");

  // Only what the generator panel spawned may later be deleted by it.
  s.lastSavedIds.Clear();
  // With saved ids 0, 7 and 9, and 7 and 8 spawned by the panel, just 7 is recorded.
  for (uint32_t id : saved)
    if (id != 0 && s.panelSpawnedIds.Find(id) >= 0) s.lastSavedIds.Add(id);
  // PrefabCreate_Open keeps an index that is in range, so this makes the next opening choose a
  // default file again.
  s.tileFile = -1;
  return true;
}

void PrefabCreate_Open(Entity_Client* head) {
  sPrefabCreateSettings& s = g_PrefabCreate;
  Array<Entity_Client*> ring;
  Editor_RingMembers(head, ring);
  if (ring.Count() == 1 && ring[0]->templateName)
    Utils::CopyString(s.name, sizeof(s.name), ring[0]->templateName);
  bool any = false;
  Vector3 lo, hi;
  for (const Entity_Client* e : ring) {
    // A RandControl does not widen the bounds of a larger ring; on its own it is still measured.
    if (ring.Count() > 1 && IsRandControl(e)) continue;
    if (!any) {
      lo = e->worldBoundsMin;
      hi = e->worldBoundsMax;
      any = true;
      continue;
    }
    // Grows the box on the ground only. Boxes from x 2 to 5 and from 4 to 9 give lo.x 2 and hi.x
    // 9, so the width is 7. The height set below is the extent along z, not y.
    lo = Vector3(lo.x < e->worldBoundsMin.x ? lo.x : e->worldBoundsMin.x, 0.0f,
                 lo.z < e->worldBoundsMin.z ? lo.z : e->worldBoundsMin.z);
    hi = Vector3(hi.x > e->worldBoundsMax.x ? hi.x : e->worldBoundsMax.x, 0.0f,
                 hi.z > e->worldBoundsMax.z ? hi.z : e->worldBoundsMax.z);
  }
  s.origin = any ? Vector3(lo.x, 0.0f, lo.z) : Vector3(0.0f, 0.0f, 0.0f);
  s.width = any ? hi.x - lo.x : 0.0f;
  s.height = any ? hi.z - lo.z : 0.0f;
  const MapGenTileSet& lib = g_MapGenTiles;
  if (s.tileFile < 0 || s.tileFile >= lib.files.Count())
    s.tileFile = !lib.enabledFiles.IsEmpty() ? lib.enabledFiles[0] : (lib.files.IsEmpty() ? -1 : 0);
  s.nameIsLoadedTile = false;
}

// The popup's name, bounds and tile settings from the selection.
void Editor::SetPrefabDefaults() {
  if (selection.entity) PrefabCreate_Open(selection.entity);
}

// Returns true in the frame the popup closes, on cancel as well as after saving; DrawPopups then
// clears the selection and sets up the entities panel again.
bool Editor::DrawPrefabCreatePopup(Entity_Client* head) {
  sPrefabCreateSettings& s = g_PrefabCreate;
  MapGenTileSet& lib = g_MapGenTiles;
  if (!ImGui::BeginPopupModal("Create prefab###POPUP_PrefabCreate", nullptr, ImGuiWindowFlags_AlwaysAutoResize))
    return false;
  bool close = false;
  const bool entered = ImGui::InputText(Localised("@ed_name"), s.name, sizeof(s.name),
                                        ImGuiInputTextFlags_EnterReturnsTrue);
  Editor_RecordWidget("@ed_name");
  const bool nameActive = ImGui::IsItemActive();
  if (entered && !s.tileMode) {
    SaveTilePrefab(head);
    close = true;
  }
  // While the name is being typed, lists the tiles whose names contain it (all of them for an
  // empty name). An exact match sets the flag behind the overwrite warning, which keeps its last
  // value once the field is left.
  if (s.tileMode && nameActive) {
    s.nameIsLoadedTile = false;
    for (const sMapGenTile* t : lib.tiles) {
      if (!strstr(t->name, s.name)) continue;
      ImGui::TextUnformatted(t->name);
      if (strcmp(t->name, s.name) == 0) s.nameIsLoadedTile = true;
    }
  }
  ImGui::Checkbox("Is MapGen Tile", &s.tileMode);
  Editor_RecordWidget("Is MapGen Tile");
  if (s.tileMode) {
    Tags_EditSet("Tags", &s.tags, true);
    DebugShapes::AddRect(s.origin.x, s.origin.z, s.origin.x + s.width, s.origin.z + s.height, s.origin.y,
                         0xFFFF00FFu);
    Tags_EditSet("Optional extra layer", &s.extraLayer, false);
    const char* path = s.tileFile >= 0 && s.tileFile < lib.files.Count() ? lib.files[s.tileFile].path : "";
    ImGui::Text("Saving to:\t\t%s", path);
    Editor_RecordWidget("Saving to:");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Click to change");
    if (ImGui::IsItemClicked()) ImGui::OpenPopup("PickSaveFile");
    if (ImGui::BeginPopup("PickSaveFile")) {
      for (int32_t i = 0; i < lib.files.Count(); ++i)
        if (ImGui::Selectable(lib.files[i].path, i == s.tileFile)) s.tileFile = i;
      ImGui::EndPopup();
    }
  }
  const bool allowed = s.name[0] && (!s.tileMode || !s.tags.IsEmpty());
  // Once Enter has saved, the buttons are left out, so one frame cannot save twice.
  if (!close) {
    if (!allowed) ImGui::BeginDisabled();
    if (ImGui::Button(Localised("@ed_ok"))) {
      SaveTilePrefab(head);
      close = true;
    }
    Editor_RecordWidget("@ed_ok");
    if (!allowed) ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button(Localised("@ed_cancel"))) close = true;
    Editor_RecordWidget("@ed_cancel");
  }
  if (!close && s.nameIsLoadedTile)
    ImGui::TextColored(ImVec4(0.95f, 0.1f, 0.1f, 1.0f), "Warning ! Saving will override prefab");
  if (close) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
  return close;
}
