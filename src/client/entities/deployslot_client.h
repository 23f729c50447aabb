#pragma once
// DeploySlot_Client: a place where a trooper may be deployed before the mission starts.
#include "client/entities/listed_entity_client.h"

class DeploySlot_Client : public ListedEntity_Client<DeploySlot_Client> {
 public:
  using ListedEntity_Client::ListedEntity_Client;
  static EntityType* s_EntityType;
};
