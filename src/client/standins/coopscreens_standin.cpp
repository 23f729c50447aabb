#include "client/standins/coopscreens_standin.h"

#include <cstdio>
#include <cstring>

#include "client/gui/screens/gamegui.h"

sCoopScreensStandin g_CoopScreens;

bool CoopScreens_IsShown(const char* name) {
  if (strcmp(name, "Menu_Coop_Host_Search") == 0 && g_CoopScreens.hostShown) return true;
  if (strcmp(name, "Menu_Coop_Quick_Search") == 0 && g_CoopScreens.quickShown) return true;
  return g_GameGUI && g_GameGUI->IsItemShown(name);
}

void CoopScreens_SetHostWaiting(int32_t members, int32_t maxMembers) {
  snprintf(g_CoopScreens.waitingText, sizeof(g_CoopScreens.waitingText), "%s %d/%d", "@menu_m_coop_host_wait",
           members, maxMembers);
}

void CoopScreens_UpdateSearchScreen() {
  ++g_CoopScreens.searchScreenUpdates;
}
