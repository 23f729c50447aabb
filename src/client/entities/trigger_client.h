#pragma once
// Trigger_Client: an area that fires its targets once when the server says so.
#include "client/entities/listed_entity_client.h"

class Trigger_Client : public ListedEntity_Client<Trigger_Client> {
 public:
  using ListedEntity_Client::ListedEntity_Client;
  static EntityType* s_EntityType;
};
