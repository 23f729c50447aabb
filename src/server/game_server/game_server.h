#pragma once
#include "common/game_common/game_common.h"

class GameServer : public GameCommon {
 public:
  GameServer();
  ~GameServer() override;
  void Update(uint64_t timeMicroseconds) override;
  BitPacker* Net_QueueMessage(bool reliable, int32_t type, uint32_t clientMask, void* buffer,
                              int32_t capacity) override;
  void Net_OnRawMessageReceived(uint64_t sender, const void* data, int32_t size) override;
};

extern GameServer* g_GameServer;
// Off while the client plays on a remote server.
extern bool g_LocalServerActive;
