// The game for the two-process co-op test: the game's own start-up and frame
// loop, with what the co-op menus will do once they exist done by one hook
// after the client's first-frame initialisation. BM2_COOP_ROLE=host opens
// the host screen (two players, the sample map) and writes the lobby id to
// BM2_COOP_LOBBY_FILE once the lobby exists; a joiner comes with
// "+connect_lobby <id>". Both write their client's networked entities (id and
// template hash) to BM2_COOP_DUMP when the map starts.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/entities/entity_client.h"
#include "client/game_client.h"
#include "client/game_client_lobby.h"
#include "client/gui/guimanager.h"
#include "client/gui/screens/gamegui.h"
#include "common/entitytemplates/entity_template.h"
#include "common/game_common/common.h"
#include "common/kernel/os_window.h"
#include "common/kernel/leak_suppressions.h"
#include "common/kernel/steamclientp2p.h"

#ifdef BM2_SANITIZE
extern "C" const char* __lsan_default_suppressions() { return LeakSuppressions(); }
#endif

namespace {
GameClient* g_Driven = nullptr;
void (*g_Swap)() = nullptr;
bool g_LobbyWritten = false;
bool g_Dumped = false;
bool g_Host = false;
bool g_HostScreenOpened = false;
bool g_Shrunk = false;

void WriteText(const char* variable, const std::string& text) {
  const char* path = getenv(variable);
  if (!path || !path[0]) return;
  const std::string temporary = std::string(path) + ".tmp";
  FILE* f = fopen(temporary.c_str(), "w");
  if (!f) return;
  fputs(text.c_str(), f);
  fclose(f);
  rename(temporary.c_str(), path);
}

// Once a frame, after the client's frame.
void AfterFrame() {
  if (g_Swap) g_Swap();
  GameClient* client = g_Driven;
  if (!client) return;
  // The test reads no pixel: below the game's smallest window, a resize the
  // next frame's pump brings, so software GL shades a tenth of the pixels.
  if (!g_Shrunk && g_OSWindow.window) {
    g_Shrunk = true;
    SDL_SetWindowMinimumSize(g_OSWindow.window, 320, 240);
    SDL_SetWindowSize(g_OSWindow.window, 320, 240);
  }
  // The host's choices on the host screen: two players, the sample map.
  if (g_Host && !g_HostScreenOpened && g_GameGUI && g_GUIManager && client->GetState() == GAMECLIENT_STATE_MENUS) {
    g_HostScreenOpened = true;
    g_GameGUI->coopNumPlayers = 2;
    g_GameGUI->coopMapIndex = client->FindMap("data/maps/sample_house.xml");
    g_GUIManager->SetItemShown("Menu_Coop_Host_Search", true);
  }
  const INetwork::sLobby* lobby = Lobby_Network()->GetLobbyId();
  if (!g_LobbyWritten && lobby->role == CSteamClientP2P::ROLE_IN_LOBBY && lobby->lobbyId != 0) {
    g_LobbyWritten = true;
    WriteText("BM2_COOP_LOBBY_FILE", std::to_string(lobby->lobbyId) + "\n");
  }
  if (!g_Dumped && client->GetState() == GAMECLIENT_STATE_IN_MAP) {
    g_Dumped = true;
    std::string dump;
    for (LinkedList<Entity_Client>* n = client->entityList.first; n; n = n->next) {
      const Entity_Client* e = n->owner;
      if (e->GetId() > 4095) continue;  // local to this process
      char line[64];
      snprintf(line, sizeof(line), "%u %08x\n", e->GetId(), e->entityTemplate ? e->entityTemplate->name.hash : 0u);
      dump += line;
    }
    WriteText("BM2_COOP_DUMP", dump);
  }
}

void Drive(GameClient* client) {
  g_Driven = client;
  g_Swap = g_ClientPlatform.SwapBuffers;
  g_ClientPlatform.SwapBuffers = AfterFrame;
  const char* role = getenv("BM2_COOP_ROLE");
  g_Host = role && strcmp(role, "host") == 0;
}
}  // namespace

int main(int argc, char** argv) {
  GameClient_SetInitHook(Drive);
  return Common_Main(argc, argv);
}
