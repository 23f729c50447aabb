// STAND-IN for the game screens built by a later issue (deploy and
// customisation): each call is recorded in the stand-in journal. The GameGUI object itself is client/gui/screens/gamegui.cpp.
#include "client/standins/gamescreens_standin.h"

#include "client/gui/gui_item.h"
#include "client/gui/screens/gamegui.h"
#include "client/standins/standin_journal.h"

namespace {
// Gives the journal a printable name: "-" replaces a null item or a null name text, since a null
// must not reach a %s format.
const char* NameOf(const GUI::Item* item) { return item && item->name.text ? item->name.text : "-"; }
}  // namespace

// ---- the input handler's wheel zoom
void GameScreens_ApplyWheelZoom(int32_t ms) { Standin_Record("GameInput::ApplyWheelZoom %d", ms); }

// ---- deploy and customisation
void GameGUI::ClearDeploySlots() {
  // Besides the journal entry this call has a real effect: the slot array is emptied, so slots of
  // an earlier deployment do not linger.
  Standin_Record("GameGUI::ClearDeploySlots");
  deploySlots.Clear();
}
void GameGUI::GatherDeployment() { Standin_Record("GameGUI::GatherDeployment"); }
// Answers 0, so a caller sees no human that a player could take over.
int32_t GameGUI::GetControllableHumans() {
  Standin_Record("GameGUI::GetControllableHumans");
  return 0;
}
// Journals the count but leaves the slot array as it is, so no slot may be assumed to exist
// afterwards.
void GameGUI::ReserveDeploySlots(int32_t count) { Standin_Record("GameGUI::ReserveDeploySlots %d", count); }
void GameGUI::BuildRosterSlots(sSquad*) { Standin_Record("GameGUI::BuildRosterSlots"); }
void GameGUI::BuildMapSlots() { Standin_Record("GameGUI::BuildMapSlots"); }
// The answer is the restoreDeployment member. The call does not change it, so repeated calls agree
// until something else sets it.
bool GameGUI::RestoreDeployment() {
  Standin_Record("GameGUI::RestoreDeployment");
  return restoreDeployment;
}
void GameGUI::MatchHumansToDeploySlots() { Standin_Record("GameGUI::MatchHumansToDeploySlots"); }
void GameGUI::UpdateDeploySlots() { Standin_Record("GameGUI::UpdateDeploySlots"); }
// Returns 0 whatever the slots hold, and leaves no journal entry.
int32_t GameGUI::CountDeployedTroopers() { return 0; }
// The sender is only named in the journal; no drag starts here, and DropDraggedTrooper likewise
// moves nothing.
void GameGUI::OnDeploySlotCursorDown(GUI::Item* sender) {
  Standin_Record("GameGUI::OnDeploySlotCursorDown %s", NameOf(sender));
}
void GameGUI::DropDraggedTrooper() { Standin_Record("GameGUI::DropDraggedTrooper"); }
void GameGUI::OnCustomizeSlot(GUI::Item* sender) { Standin_Record("GameGUI::OnCustomizeSlot %s", NameOf(sender)); }
// The bool is logged as a number: 1 when the hover begins, 0 when it ends.
void GameGUI::OnDeploySlotHover(GUI::Item* sender, bool hovered) {
  Standin_Record("GameGUI::OnDeploySlotHover %s %d", NameOf(sender), int(hovered));
}
void GameGUI::OpenCustomization() { Standin_Record("GameGUI::OpenCustomization"); }
void GameGUI::OnCustomizationClosed() { Standin_Record("GameGUI::OnCustomizationClosed"); }
void GameGUI::TryEquipOrUnlock(GUI::Item* sender) { Standin_Record("GameGUI::TryEquipOrUnlock %s", NameOf(sender)); }
void GameGUI::RefreshEquipmentDetails(GUI::Item* sender, int32_t flag) {
  Standin_Record("GameGUI::RefreshEquipmentDetails %s %d", NameOf(sender), flag);
}
// Logs the slot and then the panel, each as "-" when null, so two nulls read
// "GameGUI::BuildEquipmentList - -". The trooper is ignored.
void GameGUI::BuildEquipmentList(sTrooper*, const char* slot, GUI::Item* panel) {
  Standin_Record("GameGUI::BuildEquipmentList %s %s", slot ? slot : "-", NameOf(panel));
}
void GameGUI::OnEquipmentListHover(GUI::Item* sender, bool hovered) {
  Standin_Record("GameGUI::OnEquipmentListHover %s %d", NameOf(sender), int(hovered));
}
void GameGUI::UnlockEquipment(GUI::Item* sender) { Standin_Record("GameGUI::UnlockEquipment %s", NameOf(sender)); }
void GameGUI::FillTrooperTooltip() {}  // every frame while deploying: not journaled
