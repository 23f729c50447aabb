#pragma once
// SniperPosition_Client: the players' sniper overwatching the map.
#include <cstdint>

#include "client/entities/listed_entity_client.h"

class SniperPosition_Client : public ListedEntity_Client<SniperPosition_Client> {
 public:
  using ListedEntity_Client::ListedEntity_Client;
  void PlayVox(const char* line);
  // Event 5 is the sniper's shot, in the humans' shot record.
  void Net_OnEntityEvent(uint32_t senderMask, int32_t event, int32_t sequence, BitPacker* payload) override;
  static EntityType* s_EntityType;

  int32_t reloadEnd = 0;  // game ms
  int32_t aimStart = 0;   // game ms
  int32_t minAimTime = 0;
  bool held = false;
};
