#pragma once
// STAND-IN for the GUI (GameGUI, GUIManager) until the GUI issues land: keeps
// a modal stack of item names and the few answers the client asks for, and
// records every call in the stand-in journal.
#include <cstdint>
#include <string>
#include <vector>

struct sMissionStats;
struct sSquad;

class GUIManager {
 public:
  GUIManager();
  ~GUIManager();
  int32_t GetModalCount() const { return int32_t(modals.size()); }
  // Closes the top modal item through its close action.
  void CloseTopModal();
  void ShowItem(const char* name);
  void HideItem(const char* name);
  // Shows the child of that name in the item and hides every other child.
  void ShowOnlyChild(const char* item, const char* child);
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
  void FillEndscreen(const sMissionStats& stats, const sMissionStats* stored);
  void ShowMissionInMissionSelect(const sMissionStats& stats);
  // The humans the players may take over; their count.
  int32_t GetControllableHumans();
  void ReserveDeploySlots(int32_t count);
  void BuildRosterSlots(sSquad* squad);
  void BuildMapSlots();
  bool RestoreDeployment();
  void MatchHumansToDeploySlots();
  void UpdateDeploySlots();
  bool HasMapSlots() const { return mapSlots; }

  bool keyboardCaptured = false;
  bool deploySlots = false;
  bool mapSlots = false;
  bool restoreDeployment = false;  // RestoreDeployment's answer
  int32_t mode = 0;                // the GUI's mode value; 2 while planning
};

extern GameGUI* g_GameGUI;
extern GUIManager* g_GUIManager;
