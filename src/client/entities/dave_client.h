#pragma once
// Dave_Client: a door: its swing, lock and breach state arrive with the snapshot.
#include "client/entities/listed_entity_client.h"

class Dave_Client : public ListedEntity_Client<Dave_Client> {
 public:
  using ListedEntity_Client::ListedEntity_Client;
  static EntityType* s_EntityType;
};
