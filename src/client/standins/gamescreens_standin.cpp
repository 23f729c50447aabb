// STAND-IN for the game screens (event dispatch, deploy screen, end screen,
// mission select) until they land: records every call in the stand-in
// journal. The GameGUI object itself is client/gui/screens/gamegui.cpp.
#include "client/gui/screens/gamegui.h"
#include "client/standins/standin_journal.h"
#include "common/missionstats.h"

bool GameGUI::OnEvent(uint32_t, void*) { return true; }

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
