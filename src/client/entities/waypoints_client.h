#pragma once
// Waypoints_Client: a patrol path of the AI.
#include "client/entities/listed_entity_client.h"

class Waypoints_Client : public ListedEntity_Client<Waypoints_Client> {
 public:
  using ListedEntity_Client::ListedEntity_Client;
  static EntityType* s_EntityType;
};
