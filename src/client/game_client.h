#pragma once
#include "common/game_common/game_common.h"
#include "common/networkprotocol/networkprotocol.h"
#include "common/networkprotocol/snapshot.h"

enum eGameClientState : int32_t {
  GAMECLIENT_STATE_LOGO = 0,
  GAMECLIENT_STATE_INIT = 1,
  GAMECLIENT_STATE_MENUS = 2,
  GAMECLIENT_STATE_MAP_REQUESTED = 3,
  GAMECLIENT_STATE_MAP_START = 4,
  GAMECLIENT_STATE_IN_MAP = 5,
};

// The player-facing game. Starts in the logo state; enters the init state at
// the end of a frame, during which the frame loop loads the shared data, and
// runs Init in its next update.
class GameClient : public GameCommon {
 public:
  GameClient();
  ~GameClient() override;
  void Update(uint64_t timeMicroseconds) override;
  BitPacker* Net_QueueMessage(bool reliable, int32_t type, uint32_t clientMask, void* buffer,
                              int32_t capacity) override;
  void Net_OnRawMessageReceived(uint64_t sender, const void* data, int32_t size) override;

  // The first-frame initialisation (init state); ends in the menus state.
  void Init();

  eGameClientState GetState() const { return state_; }

  // ---- the connection to the server (the local one: peer 0 over the loop-back ring)
  static constexpr int32_t kSnapshotRing = 48;
  // The client's half of the protocol: joins with its name, then sends one
  // packet of queued commands per frame.
  void Net_Connect(const char* name);
  void Net_SendCommands(uint32_t timeMs);
  void Net_ProcessServerMessage(const uint8_t* data, int32_t size);
  void Net_OnServerMessage(int32_t type, BitPacker* payload);
  sSnapshot* Net_FindSnapshot(uint32_t time);

  NetworkChannel channel;
  MessageQueue reliableQueue;
  MessageQueue unreliableQueue;
  bool connected = false;
  uint64_t serverPeer = 0;
  uint32_t sequence = 0;        // client time of the newest packet sent (ms)
  uint32_t lastServerTime = 0;  // newest server packet accepted
  uint32_t ackSnapshot = 0;     // newest snapshot held (0 = none)
  int32_t clientIndex = -1;
  int32_t pings[4] = {};
  uint32_t mapSeed = 0;
  uint32_t mapPathHash = 0;
  sSnapshot baseSnapshot;  // the map's base snapshot: entity-less until the map loader fills it
  sSnapshot* snapshots[kSnapshotRing] = {};
  uint32_t snapshotCount = 0;
  int32_t badDeltas = 0;

 private:
  eGameClientState state_ = GAMECLIENT_STATE_LOGO;
};

extern GameClient* g_GameClient;
