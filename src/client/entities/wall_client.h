#pragma once
// Wall_Client: a network of walls with their openings.
#include "client/entities/listed_entity_client.h"

class Wall_Client : public ListedEntity_Client<Wall_Client> {
 public:
  using ListedEntity_Client::ListedEntity_Client;
  static EntityType* s_EntityType;
};
