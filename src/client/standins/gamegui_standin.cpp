/*
 * Models the GUI as two lists of item names, a modal stack and the shown items, and journals most
 * calls. A GameGUI creates the global GUIManager and deletes it again, so the methods that read
 * the manager check it for null. ShowItem fills the list that IsItemShown searches.
 */
#include "client/standins/gamegui_standin.h"

#include "client/standins/standin_journal.h"
#include "common/kernel/eventsystem.h"

GameGUI* g_GameGUI = nullptr;
GUIManager* g_GUIManager = nullptr;

GUIManager::GUIManager() {
  Standin_Record("GUIManager::GUIManager");
  // The GUI's load makes the event ids.
  g_EventSystem.SetNumEvents(GUI_EVENT_COUNT);
}
GUIManager::~GUIManager() { Standin_Record("GUIManager::~GUIManager"); }

// Pops the last name, which is the top of the stack; with no modal open it returns without a
// journal entry.
void GUIManager::CloseTopModal() {
  if (modals.empty()) return;
  Standin_Record("GUIManager::CloseTopModal %s", modals.back().c_str());
  modals.pop_back();
}

// Adds the name without looking for an earlier entry, so showing an item twice leaves two.
void GUIManager::ShowItem(const char* name) {
  Standin_Record("GUIManager::ShowItem %s", name);
  shown.emplace_back(name);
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
