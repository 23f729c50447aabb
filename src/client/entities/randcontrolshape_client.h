#pragma once
// RandControlShape_Client: the area of a random control.
#include "client/entities/listedentity_client.h"

class RandControlShape_Client : public ListedEntity_Client<RandControlShape_Client> {
 public:
  using ListedEntity_Client::ListedEntity_Client;
  static EntityType* s_EntityType;
};
