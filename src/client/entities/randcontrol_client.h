#pragma once
// RandControl_Client: an editor control that picks among its targets at random.
#include "client/entities/listed_entity_client.h"

class RandControl_Client : public ListedEntity_Client<RandControl_Client> {
 public:
  using ListedEntity_Client::ListedEntity_Client;
  static EntityType* s_EntityType;
};
