#include "client/gui/screens/gamegui.h"

#include <cstring>

#include "client/gui/guimanager.h"

GameGUI* g_GameGUI = nullptr;

GameGUI::~GameGUI() {
  delete g_GUIManager;
  g_GUIManager = nullptr;
}

int32_t GameGUI::Init() {
  if (!g_GUIManager) g_GUIManager = new GUIManager;
  return g_GUIManager->Load();
}

void GameGUI::Update(int32_t ms) {
  GUIManager* gui = g_GUIManager;
  if (!gui || !gui->root) return;
  if (gui->hovered) gui->hoverTime += ms;
  gui->root->UpdateLayout(ms);
}

void GameGUI::HideModalItems() {
  GUIManager* gui = g_GUIManager;
  if (!gui) return;
  while (GUI::Item* top = gui->GetTopModalItem()) {
    top->Hide();
    // An item whose closing does not release the input (or that was hidden
    // already) is taken off by hand, so this always ends.
    if (gui->GetTopModalItem() == top) gui->ReleaseModal(top);
  }
}

bool GameGUI::IsKeyboardCaptured() const {
  const GUI::Item* top = g_GUIManager ? g_GUIManager->GetTopModalItem() : nullptr;
  if (!top) return false;
  const int32_t type = top->GetType();
  if (type != GUI::TYPE_ITEM && type != GUI::TYPE_EDITBOX) return false;
  return !(top->name.text && std::strcmp(top->name.text, "Menu_CoopChat_Edit") == 0);
}

bool GameGUI::IsItemShown(const char* name) const {
  if (!name || !name[0] || !g_GUIManager) return false;
  const GUI::Item* item = g_GUIManager->FindItem(name);
  return item && !item->hidden;
}
