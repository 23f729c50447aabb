#pragma once
// RescueZone_Client: where hostages are brought to safety.
#include "client/entities/listedentity_client.h"

class RescueZone_Client : public ListedEntity_Client<RescueZone_Client> {
 public:
  using ListedEntity_Client::ListedEntity_Client;
  static EntityType* s_EntityType;
};
