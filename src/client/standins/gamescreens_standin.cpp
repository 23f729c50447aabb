#include "client/standins/gamegui_standin.h"

#include "client/standins/standin_journal.h"
#include "common/missionstats.h"
#include "common/kernel/eventsystem.h"

GameGUI* g_GameGUI = nullptr;
GUIManager* g_GUIManager = nullptr;

GUIManager::GUIManager() {
  Standin_Record("GUIManager::GUIManager");
  // The GUI's load makes the event ids.
  g_EventSystem.SetNumEvents(GUI_EVENT_COUNT);
}
GUIManager::~GUIManager() { Standin_Record("GUIManager::~GUIManager"); }

void GUIManager::CloseTopModal() {
  if (modals.empty()) return;
  Standin_Record("GUIManager::CloseTopModal %s", modals.back().c_str());
  modals.pop_back();
}

void GUIManager::ShowItem(const char* name) {
  Standin_Record("GUIManager::ShowItem %s", name);
  shown.emplace_back(name);
}

void GUIManager::HideItem(const char* name) {
  Standin_Record("GUIManager::HideItem %s", name);
  for (size_t i = shown.size(); i-- > 0;)
    if (shown[i] == name) shown.erase(shown.begin() + long(i));
}

void GUIManager::ShowOnlyChild(const char* item, const char* child) {
  Standin_Record("GUIManager::ShowOnlyChild %s %s", item, child);
}

void GUIManager::ShowMessageBoxOK(const char* caption, const char* text) {
  Standin_Record("GUIManager::ShowMessageBoxOK %s %s", caption, text);
}

GameGUI::GameGUI() {
  Standin_Record("GameGUI::GameGUI");
  g_GUIManager = new GUIManager;
}

GameGUI::~GameGUI() {
  Standin_Record("GameGUI::~GameGUI");
  delete g_GUIManager;
  g_GUIManager = nullptr;
}

void GameGUI::Init() { Standin_Record("GameGUI::Init"); }
void GameGUI::Update(int32_t) {}

bool GameGUI::IsItemShown(const char* name) const {
  if (!g_GUIManager) return false;
  for (const std::string& s : g_GUIManager->shown)
    if (s == name) return true;
  return false;
}

void GameGUI::HideModalItems() {
  Standin_Record("GameGUI::HideModalItems");
  if (g_GUIManager) g_GUIManager->modals.clear();
}

void GameGUI::ClearDeploySlots() { Standin_Record("GameGUI::ClearDeploySlots"); }
void GameGUI::GatherDeployment() { Standin_Record("GameGUI::GatherDeployment"); }

void GameGUI::FillEndscreen(const sMissionStats& stats, const sMissionStats* stored) {
  Standin_Record("GameGUI::FillEndscreen %d stars, stored %d", stats.values[MISSIONVALUE_STARS],
                 stored ? stored->values[MISSIONVALUE_STARS] : -1);
}
void GameGUI::ShowMissionInMissionSelect(const sMissionStats& stats) {
  Standin_Record("GameGUI::ShowMissionInMissionSelect %s", stats.mapName);
}
int32_t GameGUI::GetControllableHumans() {
  Standin_Record("GameGUI::GetControllableHumans");
  return 0;
}
void GameGUI::ReserveDeploySlots(int32_t count) { Standin_Record("GameGUI::ReserveDeploySlots %d", count); }
void GameGUI::BuildRosterSlots(sSquad*) { Standin_Record("GameGUI::BuildRosterSlots"); }
void GameGUI::BuildMapSlots() { Standin_Record("GameGUI::BuildMapSlots"); }
bool GameGUI::RestoreDeployment() {
  Standin_Record("GameGUI::RestoreDeployment");
  return restoreDeployment;
}
void GameGUI::MatchHumansToDeploySlots() { Standin_Record("GameGUI::MatchHumansToDeploySlots"); }
void GameGUI::UpdateDeploySlots() { Standin_Record("GameGUI::UpdateDeploySlots"); }
