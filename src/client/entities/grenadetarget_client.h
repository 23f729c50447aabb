#pragma once
// GrenadeTarget_Client: the aim point of a planned grenade throw.
#include "client/entities/listedentity_client.h"

class GrenadeTarget_Client : public ListedEntity_Client<GrenadeTarget_Client> {
 public:
  using ListedEntity_Client::ListedEntity_Client;
  static EntityType* s_EntityType;
};
