#pragma once
// ExplosiveCharge_Client: a charge planted on a door or a wall.
#include "client/entities/listed_entity_client.h"

class ExplosiveCharge_Client : public ListedEntity_Client<ExplosiveCharge_Client> {
 public:
  using ListedEntity_Client::ListedEntity_Client;
  static EntityType* s_EntityType;
};
