#pragma once
#include "common/game_common/game_common.h"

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

 private:
  eGameClientState state_ = GAMECLIENT_STATE_LOGO;
};

extern GameClient* g_GameClient;
