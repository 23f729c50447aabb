// The co-op menus: the host screen's settings and the quick-search line.
#include <cstdio>

#include "client/game_client.h"
#include "client/game_client_lobby.h"
#include "client/gui/gui_widgets.h"
#include "client/gui/guimanager.h"
#include "client/gui/screens/gamegui.h"
#include "core/log.h"
#include "services/steamclientp2p.h"

using GUI::Item;

namespace {
// Refreshes the co-op menus by finding text items by name and writing the current settings or the
// lobby's member counts into them. The host screen draws on the player count, pause type and map
// index kept in GameGUI, while the search line, the invitation and the member count ask the
// network for its lobby record afresh on every call. The two helpers here give null for a missing
// item, a wrong item type or no network, so their callers can skip a text, show the plain search
// line or count zero.
GUI::StaticText* Text(Item* under, const char* name) {
  Item* item = under ? under->FindChild(name) : nullptr;
  return item && item->GetType() == GUI::TYPE_STATIC_TEXT ? static_cast<GUI::StaticText*>(item) : nullptr;
}

const CSteamClientP2P::sLobby* CurrentLobby() {
  CSteamClientP2P* network = Lobby_Network();
  return network ? network->GetLobbyId() : nullptr;
}
}  // namespace

void GameGUI::UpdateCoopHostScreen() {
  // The stored value itself is clamped, before the screen is looked up, so the range of 2 to 4
  // holds even when the menu does not exist: 7 becomes 4.
  coopNumPlayers = coopNumPlayers < 2 ? 2 : (coopNumPlayers > 4 ? 4 : coopNumPlayers);
  Item* screen = g_GUIManager ? g_GUIManager->FindItem("Menu_Coop_Host") : nullptr;
  if (!screen) return;
  if (GUI::StaticText* t = Text(screen, "#numplayers")) t->SetTextFormat("%d", int(coopNumPlayers));
  if (GUI::StaticText* t = Text(screen, "#pausetype")) {
    const bool full = coopPauseType == 1;
    t->SetText(full ? "@menu_m_coop_pause_full" : "@menu_m_coop_pause_realtime");
    if (t->parent) t->parent->SetTooltip(full ? "@menu_m_coop_pause_full_ttip" : "@menu_m_coop_pause_realtime_ttip");
  }
  const GameClient* client = g_GameClient;
  // The index is checked against the current list, and one outside it leaves the mission button as
  // it was.
  if (client && coopMapIndex >= 0 && coopMapIndex < client->mapList.Count())
    FillMissionButton(screen->FindChild("#mission"), client->mapList[coopMapIndex], coopMapIndex, true);
}

void GameGUI::UpdateCoopSearchScreen() {
  Item* screen = g_GUIManager ? g_GUIManager->FindItem("Menu_Coop_Quick_Search") : nullptr;
  if (!screen) return;
  screen->Show();
  GUI::StaticText* t = Text(screen, "#menu_coop_client_waiting_txt");
  if (!t) return;
  const CSteamClientP2P::sLobby* lobby = CurrentLobby();
  // Without a lobby, or in a role other than 3, there are no counts worth showing.
  if (!lobby || lobby->role != 3) {
    t->SetText("@menu_m_coop_search");
    return;
  }
  // Found nothing and hosts: the box says so while it waits for players.
  const bool hosting = lobby->memberCount == 1 && lobby->ownIndex == lobby->ownerIndex;
  // A null key makes SetWaitingText fall back to its general waiting text.
  SetWaitingText(t, lobby->memberCount, lobby->memberLimit, hosting ? "@menu_m_coop_quick_hosting" : nullptr);
}

void GameGUI::SetWaitingText(GUI::StaticText* t, int32_t members, int32_t maxMembers, const char* key) {
  if (!t) return;
  if (!key) key = "@menu_m_coop_host_wait";
  const char* format = GUI::LookupText(key);
  if (!format) format = key;
  // The localised text serves as a format string, so it must first match two integers; any other
  // text is shown literally, without arguments.
  if (GameGUI_FormatMatches(format, "dd")) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    t->SetTextFormat(format, int(members), int(maxMembers));
#pragma GCC diagnostic pop
    return;
  }
  static bool warned = false;
  // Screens may refresh often, so the warning is logged once per run.
  if (!warned) g_Logger.Printf("[Warning] GameGUI: the text \"%s\" is not a waiting-count format\n", format);
  warned = true;
  t->SetText(format);
}

void GameGUI::InviteFriend() {
  CSteamClientP2P* network = Lobby_Network();
  if (!network) return;
  network->ShowInviteDialog();
  // No overlay here: the box says how a friend comes to this lobby.
  if (!g_GUIManager) return;
  const uint64_t lobby = network->GetLobbyId()->lobbyId;
  // An id of 0 means there is no lobby a friend could join.
  if (lobby == 0) {
    g_GUIManager->ShowMessageBoxOK("@menu_coop_invite", "@menu_coop_invite_nolobby");
    return;
  }
  const char* line = GUI::LookupText("@menu_coop_invite_line");
  char text[512];
  std::snprintf(text, sizeof(text), "%s\n+connect_lobby %llu", line ? line : "@menu_coop_invite_line",
                static_cast<unsigned long long>(lobby));
  g_GUIManager->ShowMessageBoxOK("@menu_coop_invite", text);
}

void GameGUI::HideCoopScreens() {
  if (!g_GUIManager) return;
  for (const char* name : {"Menu_Coop_Quick_Search", "Menu_Coop_Host_Search", "Menu_Coop_Host"})
    g_GUIManager->SetItemShown(name, false);
}

int32_t GameGUI::LobbyMemberCount() {
  const CSteamClientP2P::sLobby* lobby = CurrentLobby();
  return lobby ? lobby->memberCount : 0;
}
