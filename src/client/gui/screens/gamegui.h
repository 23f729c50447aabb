#pragma once
// The game's side of the GUI: owns the GUI manager, loads the GUI, keeps the
// tree laid out each frame and answers what the rest of the client asks of
// the screens. The screens themselves (HUD, deploy, end screen, menus) are
// filled in by their own modules; until they land their operations live in
// client/standins/gamescreens_standin.cpp.
#include <cstdint>

#include "common/kernel/eventsystem.h"

struct sMissionStats;
struct sSquad;

class GameGUI : public IEventConsumer {
 public:
  GameGUI() = default;
  ~GameGUI() override;
  GameGUI(const GameGUI&) = delete;
  GameGUI& operator=(const GameGUI&) = delete;

  bool OnEvent(uint32_t eventId, void* parameters) override;

  // Makes the GUI manager when there is none and (re)loads the GUI; the
  // manager's error, else 0. Every item pointer is stale after it.
  int32_t Init();
  // Per client frame: hover time, then the tree's layout.
  void Update(int32_t ms);
  // Hides the top modal item until the modal stack is empty.
  void HideModalItems();
  // A modal plain item or edit box (not the co-op chat box) has the keyboard.
  bool IsKeyboardCaptured() const;
  // An item of that name exists under the root and is not hidden.
  bool IsItemShown(const char* name) const;

  // ---- the game screens (stand-in until they land)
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

  bool deploySlots = false;
  bool mapSlots = false;
  bool restoreDeployment = false;  // RestoreDeployment's answer
  int32_t mode = 0;                // the lighting scene; 2 while planning
};

extern GameGUI* g_GameGUI;
