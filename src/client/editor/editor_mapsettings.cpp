// New maps and map settings: the record both popups edit, the popup itself
// and applying it to a new or the current map. Typed file names are plain
// names, so a map always lands in "data/maps_wip".
#include <imgui.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "client/editor/editor.h"
#include "client/editor/editor_internal.h"
#include "client/game_client.h"
#include "client/gui/guimanager.h"
#include "client/gui/screens/gamegui.h"
#include "client/scene/terrain_materials.h"
#include "core/filemanager.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/utils.h"
#include "common/map/map.h"

sMapSettings sMapSettings::s_Record;

namespace {
constexpr float kButtonWidth = 100.0f;
constexpr float kRadioColumn = 150.0f;
constexpr int32_t kMaxSize = 1024;

bool MakeFolders(const char* path) {
  char partial[kPathSize];
  const size_t n = strlen(path);
  if (n >= sizeof(partial)) return false;
  for (size_t i = 1; i <= n; ++i) {
    if (path[i] != '/' && path[i] != 0) continue;
    memcpy(partial, path, i);
    partial[i] = 0;
    struct stat st;
    if (stat(partial, &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return false;
      continue;
    }
    if (mkdir(partial, 0755) != 0) return false;
  }
  return true;
}

bool ExistsOnDisk(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Sizes step in twos: odd ones move away from zero, at most 1024, at least 2.
int32_t EvenSize(int32_t v) {
  if (v % 2 != 0) v += v > 0 ? 1 : -1;
  if (v > kMaxSize) v = kMaxSize;
  if (v < 2) v = 2;
  return v;
}

bool InputInt(const char* id, int32_t* value, int32_t step) {
  char label[160];
  snprintf(label, sizeof(label), "%s###%s", Editor_Text(id), id);
  const bool changed = ImGui::InputInt(label, value, step, 100);
  Editor_RecordWidget(id);
  return changed;
}

bool Check(const char* id, bool* value) {
  char label[160];
  snprintf(label, sizeof(label), "%s###%s", Editor_Text(id), id);
  const bool changed = ImGui::Checkbox(label, value);
  Editor_RecordWidget(id);
  return changed;
}

bool ChallengeBit(const char* id, uint32_t* bits, uint32_t bit) {
  bool on = (*bits & bit) != 0;
  if (!Check(id, &on)) return false;
  *bits = on ? (*bits | bit) : (*bits & ~bit);
  return true;
}
}  // namespace

bool sMapSettings::IsPlainName(const char* name) {
  if (!name || !name[0] || name[0] == '.') return false;
  for (const char* c = name; *c; ++c)
    if (*c == '/' || *c == '\\' || *c == ':' || static_cast<unsigned char>(*c) < 32) return false;
  return true;
}

bool sMapSettings::UpdateFilePath() {
  char folder[kPathSize];
  const int n = snprintf(folder, sizeof(folder), "%s/data/maps_wip", g_DevMode ? g_InstallFolder : g_UserFolder);
  if (n < 0 || n >= int(sizeof(folder)) || !MakeFolders(folder)) {
    g_Logger.Printf("[Error] %s() failed create writable game folder\n", "sMapSettings::UpdateFilePath");
    pathError = true;
    return false;
  }
  // The extension goes at the last '.'.
  if (char* dot = strrchr(fileName, '.')) *dot = 0;
  const int written = snprintf(filePath, sizeof(filePath), "%s/%s.xml", folder, fileName);
  if (written < 0 || written >= int(sizeof(filePath))) {
    g_Logger.Printf("[Error] %s() truncated writing map filepath\n", "sMapSettings::UpdateFilePath");
    pathError = true;
    return false;
  }
  pathError = false;
  return true;
}

void sMapSettings::InitNewMap() {
  sMapSettings& r = s_Record;
  for (int32_t i = 0; i < 100000; ++i) {
    snprintf(r.fileName, sizeof(r.fileName), "MyMap_%d", i);
    snprintf(r.mapName, sizeof(r.mapName), "MyMap_%d", i);
    if (!r.UpdateFilePath()) break;
    // Known to the file manager (mods included) or already on disk: the next number.
    char indexed[64];
    snprintf(indexed, sizeof(indexed), "data/maps_wip/%s.xml", r.fileName);
    const bool known = g_FileManager && (g_FileManager->FindEntry(indexed) || g_FileManager->FindEntry(r.filePath));
    if (!known && !ExistsOnDisk(r.filePath)) break;
  }
  r.width = 20;
  r.height = 20;
  r.scenario = sScenario();
}

void Editor::InitNewMapSettings() { sMapSettings::InitNewMap(); }

void Editor::FillMapSettings() {
  sMapSettings& r = sMapSettings::s_Record;
  const Map* map = g_GameClient ? g_GameClient->map : nullptr;
  if (!map) return;
  char resolved[kPathSize] = {};
  if (g_FileManager && map->GetFilePath()) g_FileManager->ResolvePath(map->GetFilePath(), resolved);
  snprintf(r.filePath, sizeof(r.filePath), "%s", resolved[0] ? resolved : (map->GetFilePath() ? map->GetFilePath() : ""));
  snprintf(r.mapName, sizeof(r.mapName), "%s", map->name ? map->name : "");
  snprintf(r.fileName, sizeof(r.fileName), "%s", map->name ? map->name : "");
  r.width = map->terrainWidth;
  r.height = map->terrainHeight;
  r.scenario = map->scenario;
  r.pathError = false;
}

bool Editor_DrawMapSettingsPopup(const char* titleId, const char* popupId, bool isNew) {
  sMapSettings& r = sMapSettings::s_Record;
  char title[320];
  snprintf(title, sizeof(title), "%s%s", Editor_Text(titleId), popupId);
  if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return false;
  char label[160];
  // The file name, fixed once the map exists.
  if (!isNew) ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * 0.25f);
  snprintf(label, sizeof(label), "%s###xmlname", Editor_Text("@ed_mapsettings_xmlname"));
  const ImGuiInputTextFlags nameFlags = isNew ? 0 : ImGuiInputTextFlags_ReadOnly;
  if (ImGui::InputText(label, r.fileName, sizeof(r.fileName), nameFlags) && isNew) r.UpdateFilePath();
  Editor_RecordWidget("@ed_mapsettings_xmlname");
  if (!isNew) ImGui::PopStyleVar();
  snprintf(label, sizeof(label), "%s###mapname", Editor_Text("@ed_mapsettings_mapname"));
  if (ImGui::InputText(label, r.mapName, sizeof(r.mapName)) && isNew) r.UpdateFilePath();
  Editor_RecordWidget("@ed_mapsettings_mapname");
  // The size, in even numbers.
  if (InputInt("@ed_mapsettings_mapwidth", &r.width, 2)) r.width = EvenSize(r.width);
  if (InputInt("@ed_mapsettings_mapheight", &r.height, 2)) r.height = EvenSize(r.height);
  // The scenario.
  ImGui::TextUnformatted(Editor_Text("@ed_mapsettings_mapscenario"));
  for (int32_t i = 0; i < 8; ++i) {
    if (i % 2 == 1) ImGui::SameLine(kRadioColumn);
    snprintf(label, sizeof(label), "%s###scenario%d", Editor_Text(GameGUI_ScenarioTypeText(i)), i);
    if (ImGui::RadioButton(label, r.scenario.type == i)) r.scenario.type = i;
  }
  // The other settings: winning time and challenges.
  ImGui::Separator();
  ImGui::TextUnformatted(Editor_Text("@ed_mapsettings_othersettings"));
  int32_t seconds = r.scenario.referenceWinTimeMs / 1000;
  if (InputInt("@ed_mapsettings_othersettings_wintime", &seconds, 1))
    r.scenario.referenceWinTimeMs = (seconds < 0 ? 0 : seconds) * 1000;
  Check("@ed_mapsettings_othersettings_novisualintel", &r.scenario.noVisualIntel);
  ChallengeBit("@ed_mapsettings_othersettings_challengesingleplan", &r.scenario.challenges, 1u);
  ChallengeBit("@ed_mapsettings_othersettings_challengesingletrooper", &r.scenario.challenges, 2u);
  ChallengeBit("@ed_mapsettings_othersettings_challengenopause", &r.scenario.challenges, 4u);
  ChallengeBit("@ed_mapsettings_othersettings_challengefullstealth", &r.scenario.challenges, 8u);
  // The briefing's counts.
  ImGui::Separator();
  ImGui::TextUnformatted(Editor_Text("@ed_mapsettings_briefinginfo"));
  int32_t* counts[4] = {&r.scenario.numKnownHostiles, &r.scenario.numUncertainHostiles,
                        &r.scenario.numKnownHostages, &r.scenario.numArrestWarrants};
  const char* const countIds[4] = {"@ed_mapsettings_briefinginfo_knownhostiles",
                                   "@ed_mapsettings_briefinginfo_uncertainhostiles",
                                   "@ed_mapsettings_briefinginfo_knownhostages",
                                   "@ed_mapsettings_briefinginfo_arrestwarrants"};
  for (int32_t i = 0; i < 4; ++i)
    if (InputInt(countIds[i], counts[i], 1) && *counts[i] < 0) *counts[i] = 0;
  // OK and Cancel at the right.
  ImGui::Spacing();
  ImGui::Separator();
  ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - 2.0f * kButtonWidth - ImGui::GetStyle().ItemSpacing.x);
  snprintf(label, sizeof(label), "%s###ok", Editor_Text("@ed_ok"));
  const bool ok = ImGui::Button(label, ImVec2(kButtonWidth, 0.0f));
  Editor_RecordWidget("@ed_ok");
  ImGui::SameLine();
  snprintf(label, sizeof(label), "%s###cancel", Editor_Text("@ed_cancel"));
  const bool cancel = ImGui::Button(label, ImVec2(kButtonWidth, 0.0f));
  Editor_RecordWidget("@ed_cancel");
  // A name that is no plain name, or a path that cannot be made, is not accepted.
  const bool enter = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter));
  const bool accepted = (ok || enter) && sMapSettings::IsPlainName(r.fileName) && !r.pathError;
  if ((ok || enter) && !accepted && g_GUIManager)
    g_GUIManager->ShowMessageBoxOK("Error - cannot create file", r.fileName);
  if (accepted || cancel || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
  return accepted;
}

void Editor::DrawMapSettingsPopups() {
  if (Editor_DrawMapSettingsPopup("@ed_new", "###POPUP_NewMap", true)) ApplyMapSettings(nullptr);
  if (Editor_DrawMapSettingsPopup("@ed_mapsettings", "###POPUP_EditMap", false) && g_GameClient)
    ApplyMapSettings(g_GameClient->map);
}

void Editor::ApplyMapSettings(Map* m) {
  if (!g_GameClient) return;
  const sMapSettings& r = sMapSettings::s_Record;
  mapSaved = false;
  const bool isNew = m == nullptr;
  if (isNew) {
    // A new map never writes over a file.
    if (ExistsOnDisk(r.filePath)) {
      if (g_GUIManager)
        g_GUIManager->ShowMessageBoxOK("Error - cannot create file",
                                       "Filename already exists\n(in that folder or in a mod)");
      return;
    }
    m = new Map(r.filePath);
  }
  // The name.
  if (!m->name || strcmp(m->name, r.mapName) != 0) {
    delete[] m->name;
    m->name = Utils::StrDup(r.mapName);
  }
  // Size and scenario; a new map joins the mission list.
  const int32_t oldWidth = m->terrainWidth, oldHeight = m->terrainHeight;
  const bool resized = m->terrainWidth != 0 && m->terrainHeight != 0 &&
                       (m->terrainWidth != r.width || m->terrainHeight != r.height);
  m->terrainWidth = r.width;
  m->terrainHeight = r.height;
  m->scenario = r.scenario;
  if (isNew) {
    g_GameClient->mapList.Add(m);
    g_GameClient->currentMapIndex = g_GameClient->mapList.Count() - 1;
    if (g_GameGUI) g_GameGUI->BuildMissionSelect();
  } else if (!resized) {
    // The new name and scenario go with the next save.
    return;
  }
  // A new map is saved at once; an existing one with its terrain files.
  if (isNew) {
    m->Save(nullptr, nullptr);
  } else {
    // The terrain files are written with the map, so the names the map
    // lists and the files' indices agree before they are resized.
    brushes.terrainSaved = false;
    if (!SaveMap()) {
      // The box is up; the map and its files keep the old size.
      m->terrainWidth = oldWidth;
      m->terrainHeight = oldHeight;
      return;
    }
  }
  m->Load();
  // The terrain files at the new size.
  if (resized) {
    char real[512];
    Editor_RealMapPath(m, real, sizeof(real));
    if (!Terrain::ResizeAndWriteMaterials(real, r.width, r.height, m->materials, oldWidth, oldHeight)) {
      mapSaved = false;
      if (g_GUIManager) g_GUIManager->ShowMessageBoxOK("Error", Editor_FormatText("Could not save map to:\n%s", real));
      return;
    }
  }
  // The map starts again with its new settings.
  g_GameClient->flags |= GAMECLIENT_RESTART_MAP;
}
