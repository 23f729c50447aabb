// Co-op lobby upkeep: the host creates a lobby and joins its own server, the
// joiners join the lobby and the owner's server, and once everyone is there
// the owner asks its server for the map. Whatever the lobby layer reports
// (owners, members, counts, lists) comes from other processes and is checked
// before it steers the client.
#include "client/game_client_lobby.h"
#include "client/gui/gui_events.h"

#include "client/game_client.h"
#include "client/gui/gui_widgets.h"
#include "client/gui/guimanager.h"
#include "client/gui/screens/gamegui.h"
#include "core/eventsystem.h"
#include "core/log.h"
#include "core/options.h"
#include "platform/os_window.h"
#include "core/random.h"
#include "services/steam/steamlayer.h"
#include "services/steamclientp2p.h"
#include "core/utils.h"
#include "common/map/map.h"

namespace {
constexpr const char* kQuickSearchScreen = "Menu_Coop_Quick_Search";
constexpr const char* kHostScreen = "Menu_Coop_Host_Search";

bool ScreenShown(const char* name) { return g_GameGUI && g_GameGUI->IsItemShown(name); }

// "#waiting" of the host screen with the member counts.
void SetHostWaiting(int32_t members, int32_t maxMembers) {
  GUI::Item* host = g_GUIManager ? g_GUIManager->FindItem("Menu_Coop_Host") : nullptr;
  GUI::Item* line = host ? host->FindChild("#waiting") : nullptr;
  if (line && line->GetType() == GUI::TYPE_STATIC_TEXT)
    GameGUI::SetWaitingText(static_cast<GUI::StaticText*>(line), members, maxMembers);
}

void UpdateSearchScreen() {
  if (g_GameGUI) g_GameGUI->UpdateCoopSearchScreen();
}

CSteamClientP2P* g_Network = nullptr;
ISteamLayer* g_Layer = nullptr;

// Requests that answer with an event (list requests, creation while not
// logged on) are made again only after their answer and a second.
struct sLobbyUpkeep {
  bool asked = false;
  bool answered = true;
  int32_t askedAt = 0;
  bool quickMapPicked = false;
  bool emptyQuickListLogged = false;
  bool badMapLogged = false;
  int32_t requests = 0;
};
sLobbyUpkeep g_Upkeep;

// The lobby to join: the command line's, taken once per process (the option
// itself stays, so a restart of the game keeps it), or an invitation's.
uint64_t g_PendingLobby = 0;
bool g_CommandLineLobbyTaken = false;

ISteamLayer* Layer() { return g_Layer ? g_Layer : SteamLayer_Current(); }

void FlashIfInactive() {
  if (g_OSWindow.inactive) OS_FlashWindow();
}

bool MayAsk(const GameClient* client, const CSteamClientP2P* network) {
  if (!g_Upkeep.asked) return true;
  const int32_t since = client->clientTime - g_Upkeep.askedAt;
  if (since < 0) return true;  // a new clock
  if (g_Upkeep.answered) return since >= kLobbyRequestIntervalMs;
  // A request the layer never made gives no answer: do not wait for it forever.
  return !network->IsListRequestPending() && since >= kLobbyRequestRetryMs;
}

void Asked(const GameClient* client, const CSteamClientP2P* network) {
  g_Upkeep.asked = true;
  g_Upkeep.askedAt = client->clientTime;
  ++g_Upkeep.requests;
  // Not logged on, the layer refuses at once: its EV_CONNECTION_LOST is
  // dropped with this frame's events, so the refusal is the answer.
  g_Upkeep.answered = network->GetState() == CSteamClientP2P::STATE_OFFLINE;
}

void LobbyFailed(GameClient* client, CSteamClientP2P* network, const char* text) {
  network->LeaveLobby();
  client->SetState(GAMECLIENT_STATE_MENUS);
  if (g_GameGUI) g_GameGUI->HideModalItems();
  g_EventSystem.TriggerEvent(GAME_GUI_OPEN_MAIN_MENU, nullptr);
  if (g_GUIManager) g_GUIManager->ShowMessageBoxOK("@menu_generic_error", text);
}

// The lobby's owner as the layer knows it; 0 when there is no lobby.
uint64_t LobbyOwner(CSteamClientP2P* network) {
  const INetwork::sLobby* lobby = network->GetLobbyId();
  return lobby->lobbyId != 0 ? Layer()->GetLobbyOwner(lobby->lobbyId) : 0;
}

bool OwnsLobby(CSteamClientP2P* network) {
  const uint64_t own = network->GetOwnSteamId();
  return own != 0 && LobbyOwner(network) == own;
}

// This client plays on the server of a lobby member who is no longer in the
// lobby: the host has gone, and his mission with him.
bool ServerLeftLobby(const GameClient* client, CSteamClientP2P* network) {
  const uint64_t server = client->connection.serverPeerId;
  if (server == 0 || client->connection.state == GameClient::CONNECTION_NONE) return false;
  const INetwork::sLobby* lobby = network->GetLobbyId();
  if (lobby->lobbyId == 0 || lobby->memberCount > 4) return false;
  for (int32_t i = 0; i < lobby->memberCount; ++i)
    if (lobby->members[i].steamId == server) return false;
  return true;
}

// This client plays on a lobby member's server, and the lobby no longer
// counts this client: the host let it go while it stood still.
bool DroppedFromLobby(const GameClient* client, CSteamClientP2P* network) {
  if (client->connection.serverPeerId == 0 || client->connection.state == GameClient::CONNECTION_NONE)
    return false;
  const INetwork::sLobby* lobby = network->GetLobbyId();
  // Our place is known only among the members the records hold.
  return lobby->lobbyId != 0 && lobby->memberCount <= CSteamClientP2P::kMaxMembers && lobby->ownIndex < 0;
}

// Back to the menus at once, with a box that says why.
void HostLeft(GameClient* client) {
  char name[GameClient::kPlayerNameSize];
  Utils::CopyString(name, sizeof(name), client->connection.players[0].name);
  // A name the server sent: shown as text, without control characters.
  for (char* c = name; *c; ++c)
    if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F) *c = '?';
  g_Logger.Printf("Net_LobbyUpdate() the host has left the lobby: the game is over\n");
  // His server went with him: there is no one to say goodbye to.
  client->connection.state = GameClient::CONNECTION_NONE;
  client->LeaveMap();
  if (g_GameGUI) g_GameGUI->HideModalItems();
  g_EventSystem.TriggerEvent(GAME_GUI_OPEN_MAIN_MENU, nullptr);
  if (!g_GUIManager) return;
  const char* format = GUI::LookupText("@menu_coop_host_left");
  if (!format || !GameGUI_FormatMatches(format, "s")) format = "%s has left the game.";
  char text[512];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  snprintf(text, sizeof(text), format, name[0] ? name : "The host");
#pragma GCC diagnostic pop
  g_GUIManager->ShowMessageBoxOK("@menu_coop_host_left_title", text);
}

void OnJoined(GameClient* client, CSteamClientP2P* network) {
  FlashIfInactive();
  const uint64_t owner = LobbyOwner(network);
  // Peer 0 would be this process's own server; our own id is no server either.
  if (owner == 0 || owner == network->GetOwnSteamId()) {
    g_Logger.Printf("[Error] Net_LobbyUpdate() the lobby has no usable owner (%llu)\n", (unsigned long long)owner);
    LobbyFailed(client, network, "@menu_coop_lobby_join_failed");
    return;
  }
  client->Net_Connect(owner);
}

void PickQuickMap(GameClient* client) {
  if (g_Upkeep.quickMapPicked) return;
  g_Upkeep.quickMapPicked = true;
  const int32_t n = client->quickCoopList.Count();
  if (n == 0) {
    if (!g_Upkeep.emptyQuickListLogged)
      g_Logger.Printf("[Warning] Net_LobbyUpdate() no quick co-op maps: keeping map %d\n", client->currentMapIndex);
    g_Upkeep.emptyQuickListLogged = true;
    return;
  }
  const int32_t index = client->quickCoopList[Random_IntInRange(0, n - 1)];
  if (index >= 0 && index < client->mapList.Count()) client->currentMapIndex = index;
}

void StartWhenReady(GameClient* client, CSteamClientP2P* network, bool hostShown) {
  const INetwork::sLobby* lobby = network->GetLobbyId();
  const int32_t wanted = hostShown ? (g_GameGUI ? g_GameGUI->coopNumPlayers : lobby->memberLimit) : lobby->memberLimit;
  if (client->state != GAMECLIENT_STATE_MENUS) return;
  if (client->CountPlayers() < wanted || lobby->memberCount < wanted) return;
  // Not among the first four members: this client neither starts nor follows.
  if (lobby->ownIndex < 0) return;
  if (OwnsLobby(network)) {
    const int32_t index = client->currentMapIndex;
    if (index < 0 || index >= client->mapList.Count()) {
      if (!g_Upkeep.badMapLogged)
        g_Logger.Printf("[Error] Net_LobbyUpdate() no map %d in the map list to start\n", index);
      g_Upkeep.badMapLogged = true;
      return;
    }
    // The pause type chosen on the co-op page, whether Host game or a Quick
    // game that found none brought this lobby.
    const bool coop = !(g_GameGUI && g_GameGUI->coopPauseType == 1);
    BitPacker* out = client->Net_QueueMessage(true, GameClient::CCMD_LOAD_MAP, kAllClients, nullptr, 0);
    out->WriteString(client->mapList[index]->GetFilePath());
    out->WriteBit(coop);
    out->WriteBits(uint32_t(lobby->memberCount) & 0xFFu, 8);
  }
  client->SetState(GAMECLIENT_STATE_MAP_REQUESTED);
}
}  // namespace

void Lobby_SetNetwork(CSteamClientP2P* network, ISteamLayer* layer) {
  g_Network = network;
  g_Layer = layer;
  g_Upkeep = sLobbyUpkeep();
}

uint64_t Lobby_PendingId() { return g_PendingLobby; }

CSteamClientP2P* Lobby_Network() { return g_Network ? g_Network : &g_SteamP2P; }

int32_t Lobby_RequestCount() { return g_Upkeep.requests; }

void GameClient::Net_SetLobbyData(bool friendsOnly, int32_t maxMembers) {
  const char* const pairs[] = {"version", kLobbyVersion, "CRC", kLobbyCRC};
  // The layer sets the "status" presence and the creating role, or reports
  // EV_CONNECTION_LOST while not logged on.
  Lobby_Network()->CreateLobby(friendsOnly, maxMembers, 2, pairs);
}

void Net_LobbyUpdate(GameClient* client) {
  CSteamClientP2P* network = Lobby_Network();
  const bool quickShown = ScreenShown(kQuickSearchScreen);
  const bool hostShown = ScreenShown(kHostScreen);
  // A new search picks its map again.
  if (!quickShown) g_Upkeep.quickMapPicked = false;

  if (!g_CommandLineLobbyTaken) {
    g_CommandLineLobbyTaken = true;
    if (g_PendingLobby == 0) g_PendingLobby = g_Options.connectLobbyId;
  }
  if (g_PendingLobby != 0) {
    network->JoinLobby(g_PendingLobby);
    if (g_GameGUI) g_GameGUI->HideModalItems();
    g_PendingLobby = 0;
  }

  INetwork::sEvent event;
  while (network->PopEvent(&event)) {
    g_Logger.Printf("Net_LobbyUpdate() PopEvent %s, data=%llu\n", NetworkEvent_GetName(event.type),
                    (unsigned long long)event.data);
    switch (event.type) {
      case EV_LOBBY_CREATE_SUCCESS:
        g_Upkeep.answered = true;
        client->Net_Connect(0);
        break;
      case EV_LOBBY_CREATE_FAILED:
        g_Upkeep.answered = true;
        LobbyFailed(client, network, "@menu_coop_lobby_create_failed");
        break;
      case EV_LOBBY_INVITED:
        g_PendingLobby = event.data;
        client->LeaveMap();
        break;
      case EV_LOBBY_JOIN_SUCCESS:
        OnJoined(client, network);
        break;
      case EV_LOBBY_JOIN_FAILED:
        LobbyFailed(client, network, "@menu_coop_lobby_join_failed");
        break;
      case EV_LOBBY_PLAYER_LEFT:
        if (DroppedFromLobby(client, network)) {
          // The link's watch, right after this, ends the game with its box.
          g_Logger.Printf("Net_LobbyUpdate() the host's lobby no longer counts us: the game is over\n");
          client->connection.dropped = true;
          break;
        }
        if (ServerLeftLobby(client, network)) {
          HostLeft(client);
          break;
        }
        // Alone again: a guest has nothing left to wait for, but the host
        // waiting for players keeps the lobby (and the number) he offers.
        if (network->GetLobbyId()->memberCount <= 1 && !(hostShown && OwnsLobby(network)))
          network->LeaveLobby();
        break;
      case EV_LOBBY_PLAYER_JOINED:
        FlashIfInactive();
        break;
      case EV_LOBBY_LIST_RECEIVED:
        g_Upkeep.answered = true;
        if (!quickShown) break;
        if (event.data != 0)
          network->JoinLobby(network->GetLobbyByIndex(0));
        else
          client->Net_SetLobbyData(false, 2);
        break;
      case EV_CONNECTION_LOST:
        // Not logged on: the screens keep waiting, and the next request waits for this answer.
        g_Upkeep.answered = true;
        break;
      default:
        break;
    }
  }

  const INetwork::sLobby* lobby = network->GetLobbyId();
  if (lobby->role == CSteamClientP2P::ROLE_NONE) {
    if (quickShown) {
      if (MayAsk(client, network)) {
        const char* const filters[] = {"version", kLobbyVersion, "CRC", kLobbyCRC};
        network->RequestLobbyList(false, 1, 2, filters);
        Asked(client, network);
      }
      PickQuickMap(client);
      UpdateSearchScreen();
    } else if (hostShown) {
      if (MayAsk(client, network)) {
        if (g_GameGUI) client->Net_SetLobbyData(g_GameGUI->coopFriendsOnly != 0, g_GameGUI->coopNumPlayers);
        Asked(client, network);
      }
      const int32_t index = g_GameGUI ? g_GameGUI->coopMapIndex : -1;
      if (index >= 0 && index < client->mapList.Count()) client->currentMapIndex = index;
    }
  } else if (lobby->role == CSteamClientP2P::ROLE_IN_LOBBY) {
    StartWhenReady(client, network, hostShown);
  }

  if (hostShown)
    SetHostWaiting(lobby->memberCount, lobby->memberLimit);
  else if (lobby->role == CSteamClientP2P::ROLE_IN_LOBBY && client->state == GAMECLIENT_STATE_MENUS)
    UpdateSearchScreen();
  // Everyone is in and a map is coming (the host asked for it, or its server
  // sent it): the waiting screens have said what they had to.
  if (client->state > GAMECLIENT_STATE_MENUS && (hostShown || quickShown || ScreenShown("Menu_Coop_Host")) &&
      g_GameGUI)
    g_GameGUI->HideCoopScreens();

  network->RunFrame();
}

// ---------------------------------------------------------------------------
// The packet layer's transport

namespace {
SteamPeerTransport g_SteamPeerTransport;
}

bool SteamPeerTransport::SendPacket(uint64_t destination, const void* data, int32_t size) {
  return Lobby_Network()->SendPacket(destination, data, size);
}

bool SteamPeerTransport::ReadPacket(void* buffer, int32_t capacity, int32_t* size, uint64_t* sender) {
  return Lobby_Network()->ReadPacket(buffer, capacity, size, sender);
}

bool SteamPeerTransport::IsPeerGone(uint64_t peer) {
  const uint64_t lobby = Lobby_Network()->GetLobbyId()->lobbyId;
  return lobby == 0 || !Layer()->IsUserInLobby(peer, lobby);
}

void GameClient_InstallPeerTransport() {
  if (!g_PeerTransport) g_PeerTransport = &g_SteamPeerTransport;
}

void GameClient_RemovePeerTransport() {
  if (g_PeerTransport == &g_SteamPeerTransport) g_PeerTransport = nullptr;
}
