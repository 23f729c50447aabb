#pragma once
// DeploySlot_Client: a place where a trooper may be deployed before the
// mission starts, with the player(s) it belongs to and the trooper the
// server put there.
#include <cstdint>

#include "client/entities/listedentity_client.h"

struct sTrooper;

class DeploySlot_Client : public ListedEntity_Client<DeploySlot_Client> {
 public:
  using ListedEntity_Client::ListedEntity_Client;
  ~DeploySlot_Client() override;
  static EntityType* s_EntityType;

  // The slot and its trooper from the server. What does not read (a short
  // record, a mask above 15, a loadout that fails) leaves the slot empty.
  void ReadSnapshot(BitPacker* in) override;
  // No trooper, every player's.
  void Empty();

  uint32_t playerMask = kAllClients;  // 16-bit value
  sTrooper* trooper = nullptr;        // owned
};
