/*
 * Keeps one global record of the co-op screens and passes updates on to the GUI where it exists.
 * Queries look at the record first and the GUI second, so a screen can count as shown without any
 * GUI.
 */
#include "client/standins/coopscreens_standin.h"

#include <cstdio>
#include <cstring>

#include "client/gui/gui_widgets.h"
#include "client/gui/guimanager.h"
#include "client/gui/screens/gamegui.h"

sCoopScreensStandin g_CoopScreens;

bool CoopScreens_IsShown(const char* name) {
  if (strcmp(name, "Menu_Coop_Host_Search") == 0 && g_CoopScreens.hostShown) return true;
  if (strcmp(name, "Menu_Coop_Quick_Search") == 0 && g_CoopScreens.quickShown) return true;
  return g_GameGUI && g_GameGUI->IsItemShown(name);
}

void CoopScreens_SetHostWaiting(int32_t members, int32_t maxMembers) {
  // The record gets the text id itself with the counts, for example "@menu_m_coop_host_wait 2/4";
  // snprintf cuts it to the buffer and terminates it.
  snprintf(g_CoopScreens.waitingText, sizeof(g_CoopScreens.waitingText), "%s %d/%d", "@menu_m_coop_host_wait",
           members, maxMembers);
  GUI::Item* host = g_GUIManager ? g_GUIManager->FindItem("Menu_Coop_Host") : nullptr;
  GUI::Item* line = host ? host->FindChild("#waiting") : nullptr;
  // The type check makes the downcast valid; a "#waiting" child of another type is left alone.
  if (line && line->GetType() == GUI::TYPE_STATIC_TEXT)
    GameGUI::SetWaitingText(static_cast<GUI::StaticText*>(line), members, maxMembers);
}

void CoopScreens_UpdateSearchScreen() {
  ++g_CoopScreens.searchScreenUpdates;
  if (g_GameGUI) g_GameGUI->UpdateCoopSearchScreen();
}

void CoopScreens_Publish(int32_t numPlayers, int32_t pauseType, bool friendsOnly, int32_t mapIndex) {
  g_CoopScreens.maxPlayers = numPlayers;
  g_CoopScreens.pauseType = pauseType;
  g_CoopScreens.friendsOnly = friendsOnly;
  g_CoopScreens.mapIndex = mapIndex;
}
