#pragma once
// BulletShell_Client: a spent cartridge thrown out by a firearm.
#include "client/entities/listed_entity_client.h"

class BulletShell_Client : public ListedEntity_Client<BulletShell_Client> {
 public:
  using ListedEntity_Client::ListedEntity_Client;
  static EntityType* s_EntityType;
};
