#pragma once
// EnvParticles_Client: an ambient particle effect placed on the map.
#include "client/entities/listed_entity_client.h"

class EnvParticles_Client : public ListedEntity_Client<EnvParticles_Client> {
 public:
  using ListedEntity_Client::ListedEntity_Client;
  static EntityType* s_EntityType;
};
