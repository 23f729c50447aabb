// STAND-IN for the game screens built by later issues (mission select and
// end screen, HUD and waypoint menu, deploy and customisation, co-op menus)
// and for the waypoint operations they use: each call is recorded in the
// stand-in journal. The GameGUI object itself is client/gui/screens/gamegui.cpp.
#include "client/standins/gamescreens_standin.h"

#include "client/entities/actionwp_client.h"
#include "client/gui/gui_item.h"
#include "client/gui/screens/gamegui.h"
#include "client/standins/standin_journal.h"

namespace {
const char* NameOf(const GUI::Item* item) { return item && item->name.text ? item->name.text : "-"; }
int32_t IdOf(const ActionWP_Client* wp) { return wp ? int32_t(wp->id) : 0; }
}  // namespace

// ---- waypoint operations
void Waypoint_RequestRemove(ActionWP_Client* wp) { Standin_Record("Waypoint::Net_RequestRemove %d", IdOf(wp)); }
void Waypoint_SetAction(ActionWP_Client* wp, int32_t type, int32_t value) {
  Standin_Record("Waypoint::SetAction %d %d %d", IdOf(wp), type, value);
}
void Waypoint_SendAddAction(ActionWP_Client* wp) { Standin_Record("Waypoint::Net_SendAddAction %d", IdOf(wp)); }
void Waypoint_DeleteWaypoint(ActionWP_Client* wp) { Standin_Record("Waypoint::DeleteWaypoint %d", IdOf(wp)); }
void Waypoint_TruncatePathHere(ActionWP_Client* wp) { Standin_Record("Waypoint::TruncatePathHere %d", IdOf(wp)); }
void Waypoint_SetGoCode(ActionWP_Client* wp, int32_t code) {
  Standin_Record("Waypoint::SetGoCode %d %d", IdOf(wp), code);
}
void GameScreens_ApplyWheelZoom(int32_t ms) { Standin_Record("GameInput::ApplyWheelZoom %d", ms); }

// ---- HUD and waypoint menu
Vector3 GameGUI::WorldToGUI(const Vector3& world) const { return Vector3(world.x, world.z, 0.0f); }
void GameGUI::UpdateHoverTooltip() {}
void GameGUI::UpdateGoCodeButtons() {}
void GameGUI::UpdateCountdownTooltips() {}
GUI::Item* GameGUI::CreateGoCodeCheckbox(GUI::Item* templ, int32_t index) {
  Standin_Record("GameGUI::CreateGoCodeCheckbox %d", index);
  return templ ? templ->Clone() : nullptr;
}
void GameGUI::OpenWaypointMenu(Entity_Client*) { Standin_Record("GameGUI::OpenWaypointMenu"); }
void GameGUI::CloseWaypointMenu() {
  Standin_Record("GameGUI::CloseWaypointMenu");
  if (waypointMenu) waypointMenu->Hide();
}
void GameGUI::OnSpyCameraMoved(GUI::Item* sender) { Standin_Record("GameGUI::OnSpyCameraMoved %s", NameOf(sender)); }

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
