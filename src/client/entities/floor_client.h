#pragma once
// Floor_Client: a walkable polygon of a building.
#include "client/entities/listed_entity_client.h"

class Floor_Client : public ListedEntity_Client<Floor_Client> {
 public:
  using ListedEntity_Client::ListedEntity_Client;
  static EntityType* s_EntityType;
  // One default collision shape, then the entity's own set-up.
  void Init() override;
};
