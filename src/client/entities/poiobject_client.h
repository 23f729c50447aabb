#pragma once
// POIObject_Client: an object that humans use or look at.
#include "client/entities/listedentity_client.h"

class POIObject_Client : public ListedEntity_Client<POIObject_Client> {
 public:
  using ListedEntity_Client::ListedEntity_Client;
  static EntityType* s_EntityType;
};
