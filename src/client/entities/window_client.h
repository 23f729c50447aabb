#pragma once
// Window_Client: a window in a wall.
#include "client/entities/listedentity_client.h"

class Window_Client : public ListedEntity_Client<Window_Client> {
 public:
  using ListedEntity_Client::ListedEntity_Client;
  static EntityType* s_EntityType;
};
