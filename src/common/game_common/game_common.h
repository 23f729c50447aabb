#pragma once
// GameCommon: the base of GameClient and GameServer (entity table, messages,
// packets, loop-back transport). Shared code reaches the game being updated
// only through g_CurrentGame.
#include <cstdint>

class BitPacker;

class GameCommon {
 public:
  GameCommon();
  // Slot 0.
  virtual ~GameCommon();
  // Slot 1: one frame of this game, engine clock in microseconds.
  virtual void Update(uint64_t timeMicroseconds) = 0;
  // Slot 2: drops every entity and the map.
  virtual void UnloadMap();
  // Slot 3: queues an outgoing message and returns its payload stream.
  virtual BitPacker* Net_QueueMessage(bool reliable, int32_t type, uint32_t clientMask, void* buffer,
                                      int32_t capacity) = 0;
  // Slot 4: one received packet; sender 0 is the loop-back transport.
  virtual void Net_OnRawMessageReceived(uint64_t sender, const void* data, int32_t size) = 0;
};

extern GameCommon* g_CurrentGame;
