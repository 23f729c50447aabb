#pragma once
// Decal_Client: a texture laid onto the ground and walls.
#include "client/entities/listed_entity_client.h"

class Decal_Client : public ListedEntity_Client<Decal_Client> {
 public:
  using ListedEntity_Client::ListedEntity_Client;
  static EntityType* s_EntityType;
};
