#pragma once
// STAND-IN for the GUI (GameGUI, GUIManager) until the GUI issues land: keeps
// a modal stack of item names and the few answers the client asks for, and
// records every call in the stand-in journal.
#include <cstdint>
#include <string>
#include <vector>

class GUIManager {
 public:
  GUIManager();
  ~GUIManager();
  int32_t GetModalCount() const { return int32_t(modals.size()); }
  // Closes the top modal item through its close action.
  void CloseTopModal();
  void ShowItem(const char* name);
  void ShowMessageBoxOK(const char* caption, const char* text);

  std::vector<std::string> modals;  // bottom first
  std::vector<std::string> shown;
};

class GameGUI {
 public:
  GameGUI();
  ~GameGUI();
  void Init();
  void Update(int32_t ms);
  bool IsKeyboardCaptured() const { return keyboardCaptured; }
  bool IsItemShown(const char* name) const;
  void HideModalItems();
  void ClearDeploySlots();
  void GatherDeployment();
  bool HasDeploySlots() const { return deploySlots; }

  bool keyboardCaptured = false;
  bool deploySlots = false;
  int32_t mode = 0;  // the GUI's mode value; 2 while planning
};

extern GameGUI* g_GameGUI;
extern GUIManager* g_GUIManager;
