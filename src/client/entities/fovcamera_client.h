#pragma once
// FOVCamera_Client: a fixed camera that sees for the players.
#include "client/entities/listed_entity_client.h"

class FOVCamera_Client : public ListedEntity_Client<FOVCamera_Client> {
 public:
  using ListedEntity_Client::ListedEntity_Client;
  static EntityType* s_EntityType;
};
