// STAND-IN for the game screens built by later issues (mission select and
// end screen, deploy and customisation, co-op menus): each call is recorded
// in the stand-in journal. The GameGUI object itself is client/gui/screens/gamegui.cpp.
#include "client/standins/gamescreens_standin.h"

#include "client/gui/gui_item.h"
#include "client/gui/screens/gamegui.h"
#include "client/standins/standin_journal.h"
#include "common/missionstats.h"

namespace {
const char* NameOf(const GUI::Item* item) { return item && item->name.text ? item->name.text : "-"; }
}  // namespace

// ---- the input handler's wheel zoom
void GameScreens_ApplyWheelZoom(int32_t ms) { Standin_Record("GameInput::ApplyWheelZoom %d", ms); }

// ---- mission select and end screen
void GameGUI::BuildMissionSelect() { Standin_Record("GameGUI::BuildMissionSelect"); }
void GameGUI::OpenEndscreen() { Standin_Record("GameGUI::OpenEndscreen"); }
void GameGUI::OpenBundlePage(int32_t bundle) { Standin_Record("GameGUI::OpenBundlePage %d", bundle); }
void GameGUI::ChooseMission(int32_t map) { Standin_Record("GameGUI::ChooseMission %d", map); }
void GameGUI::LoadMissionPageThumbnails(GUI::Item* page) {
  Standin_Record("GameGUI::LoadMissionPageThumbnails %s", NameOf(page));
}
void GameGUI::ReleaseMissionPageThumbnails(GUI::Item* page) {
  Standin_Record("GameGUI::ReleaseMissionPageThumbnails %s", NameOf(page));
}
void GameGUI::FillEndscreen(const sMissionStats& stats, const sMissionStats* stored) {
  Standin_Record("GameGUI::FillEndscreen %d stars, stored %d", stats.values[MISSIONVALUE_STARS],
                 stored ? stored->values[MISSIONVALUE_STARS] : -1);
}
void GameGUI::ShowMissionInMissionSelect(const sMissionStats& stats) {
  Standin_Record("GameGUI::ShowMissionInMissionSelect %s", stats.mapName);
}

// ---- deploy and customisation
void GameGUI::ClearDeploySlots() {
  Standin_Record("GameGUI::ClearDeploySlots");
  deploySlots.Clear();
}
void GameGUI::GatherDeployment() { Standin_Record("GameGUI::GatherDeployment"); }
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
int32_t GameGUI::CountDeployedTroopers() { return 0; }
void GameGUI::OnDeploySlotCursorDown(GUI::Item* sender) {
  Standin_Record("GameGUI::OnDeploySlotCursorDown %s", NameOf(sender));
}
void GameGUI::DropDraggedTrooper() { Standin_Record("GameGUI::DropDraggedTrooper"); }
void GameGUI::OnCustomizeSlot(GUI::Item* sender) { Standin_Record("GameGUI::OnCustomizeSlot %s", NameOf(sender)); }
void GameGUI::OnDeploySlotHover(GUI::Item* sender, bool hovered) {
  Standin_Record("GameGUI::OnDeploySlotHover %s %d", NameOf(sender), int(hovered));
}
void GameGUI::OpenCustomization() { Standin_Record("GameGUI::OpenCustomization"); }
void GameGUI::OnCustomizationClosed() { Standin_Record("GameGUI::OnCustomizationClosed"); }
void GameGUI::TryEquipOrUnlock(GUI::Item* sender) { Standin_Record("GameGUI::TryEquipOrUnlock %s", NameOf(sender)); }
void GameGUI::RefreshEquipmentDetails(GUI::Item* sender, int32_t flag) {
  Standin_Record("GameGUI::RefreshEquipmentDetails %s %d", NameOf(sender), flag);
}
void GameGUI::BuildEquipmentList(sTrooper*, const char* slot, GUI::Item* panel) {
  Standin_Record("GameGUI::BuildEquipmentList %s %s", slot ? slot : "-", NameOf(panel));
}
void GameGUI::OnEquipmentListHover(GUI::Item* sender, bool hovered) {
  Standin_Record("GameGUI::OnEquipmentListHover %s %d", NameOf(sender), int(hovered));
}
void GameGUI::UnlockEquipment(GUI::Item* sender) { Standin_Record("GameGUI::UnlockEquipment %s", NameOf(sender)); }
void GameGUI::FillTrooperTooltip() {}  // every frame while deploying: not journaled

// ---- co-op menus
void GameGUI::UpdateCoopHostScreen() {
  Standin_Record("GameGUI::UpdateCoopHostScreen %d %d %d", coopNumPlayers, coopPauseType, coopMapIndex);
}
void GameGUI::InviteFriend() { Standin_Record("GameGUI::InviteFriend"); }
int32_t GameGUI::LobbyMemberCount() {
  Standin_Record("GameGUI::LobbyMemberCount");
  return 2;
}
