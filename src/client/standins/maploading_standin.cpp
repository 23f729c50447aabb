// STAND-IN for the client's map loading and map lists until they land: no
// map list, so a requested map start falls back to the menus.
#include "client/standins/maploading_standin.h"

#include "client/game_client.h"
#include "client/sound/soundmanager.h"
#include "client/standins/client_entities_standin.h"
#include "client/standins/editor_standin.h"
#include "client/standins/standin_journal.h"

void GameClient::UnloadMap() {
  SoundManager::StopEntitySounds();
  if (g_Editor) g_Editor->ClearSelectionAndUndo();
  GameCommon::UnloadMap();
  while (entityList.first) delete entityList.first->owner;
}

void GameClient::StartMap() {
  Standin_Record("GameClient::StartMap %d", currentMapIndex);
  SoundManager::StopEntitySounds();
  if (currentMapIndex < 0 || currentMapIndex >= mapList.Count()) SetState(GAMECLIENT_STATE_MENUS);
}

void GameClient::LoadMapLists() { Standin_Record("GameClient::LoadMapLists"); }

namespace Game {
void RestartMap() {
  Standin_Record("Game::RestartMap");
  GameClient* client = g_GameClient;
  if (!client) return;
  client->UnloadMap();
  if (g_Editor) {
    client->Net_Disconnect();
    client->SetState(GAMECLIENT_STATE_MAP_START);
  } else {
    client->SetState(GAMECLIENT_STATE_MAP_REQUESTED);
  }
}
}  // namespace Game
