#pragma once
// STAND-IN for the co-op screens of the menus (host screen, quick search)
// until the game screens land: the values the host screen offers, whether
// each screen is shown, the host screen's "#waiting" line and the search
// screen's refresh. A screen counts as shown when this record says so or the
// GUI shows an item of its name.
#include <cstdint>

struct sCoopScreensStandin {
  bool hostShown = false;   // "Menu_Coop_Host_Search"
  bool quickShown = false;  // "Menu_Coop_Quick_Search"
  // Host screen choices.
  int32_t maxPlayers = 4;
  bool friendsOnly = false;
  int32_t mapIndex = 0;
  int32_t pauseType = 0;  // 1: co-op option off (the map loads without the co-op bit)
  // What the screens were told.
  char waitingText[128] = {};
  int32_t searchScreenUpdates = 0;
};
extern sCoopScreensStandin g_CoopScreens;

bool CoopScreens_IsShown(const char* name);
// "#waiting" of the host screen: "@menu_m_coop_host_wait" with the counts.
void CoopScreens_SetHostWaiting(int32_t members, int32_t maxMembers);
void CoopScreens_UpdateSearchScreen();
// The host screen's settings as the game screens hold them.
void CoopScreens_Publish(int32_t numPlayers, int32_t pauseType, bool friendsOnly, int32_t mapIndex);
