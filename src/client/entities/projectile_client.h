#pragma once
// Projectile_Client: a grenade or another object in flight.
#include "client/entities/listed_entity_client.h"

class Projectile_Client : public ListedEntity_Client<Projectile_Client> {
 public:
  using ListedEntity_Client::ListedEntity_Client;
  static EntityType* s_EntityType;
};
