#pragma once
// EquipmentPickup_Client: a bag of equipment on the ground that a human can pick up.
#include "client/entities/listedentity_client.h"

class EquipmentPickup_Client : public ListedEntity_Client<EquipmentPickup_Client> {
 public:
  using ListedEntity_Client::ListedEntity_Client;
  static EntityType* s_EntityType;
};
