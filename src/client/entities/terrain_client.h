#pragma once
// Terrain_Client: the ground of the map.
#include "client/entities/listedentity_client.h"

class Terrain_Client : public ListedEntity_Client<Terrain_Client> {
 public:
  using ListedEntity_Client::ListedEntity_Client;
  static EntityType* s_EntityType;
};
