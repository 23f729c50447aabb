#pragma once
// Co-op lobby upkeep on the client: the lobby logic run every tick over the
// peer-to-peer network layer, lobby creation, and the packet layer's peer
// transport over that layer. Lobby records, member lists and lobby lists come
// from other processes: nothing in them may crash or stall the client.
#include <cstdint>

#include "core/networkprotocol/networkprotocol.h"

class CSteamClientP2P;
class GameClient;
class ISteamLayer;

// The value of the lobby key "CRC": every client of this build creates and
// searches with it, so only matching builds meet.
constexpr const char* kLobbyVersion = "0.1";
constexpr const char* kLobbyCRC = "BM2c";
// Quick search asks for a new list at most this often (and only after an answer).
constexpr int32_t kLobbyRequestIntervalMs = 1000;
// A list request that never got an answer is made again after this long.
constexpr int32_t kLobbyRequestRetryMs = 10000;

// The lobby logic, once per client tick.
void Net_LobbyUpdate(GameClient* client);

// The network layer and lobby layer the lobby logic works on: g_SteamP2P and
// the process layer unless a test puts scripted ones here (null: back to
// those). Also forgets the upkeep's request timers.
void Lobby_SetNetwork(CSteamClientP2P* network, ISteamLayer* layer);
// The lobby the next tick joins (0: none).
uint64_t Lobby_PendingId();
CSteamClientP2P* Lobby_Network();
// Lobby lists asked for and lobbies created by the upkeep since the last Lobby_SetNetwork.
int32_t Lobby_RequestCount();

// The packet layer's transport over the network layer's packets.
class SteamPeerTransport final : public IPeerTransport {
 public:
  bool SendPacket(uint64_t destination, const void* data, int32_t size) override;
  bool ReadPacket(void* buffer, int32_t capacity, int32_t* size, uint64_t* sender) override;
  // A peer outside our lobby: only lobby members reach our server, and the
  // layer takes out a member whose game has ended.
  bool IsPeerGone(uint64_t peer) override;
};
// Installs the adapter as g_PeerTransport unless another transport is there
// already (a test's); removing only takes out our own.
void GameClient_InstallPeerTransport();
void GameClient_RemovePeerTransport();
