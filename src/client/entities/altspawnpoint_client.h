#pragma once
// AltSpawnPoint_Client: another place where the entity that targets it may
// start the map. In the editor it shows that entity's models, swaying.
#include "client/entities/listedentity_client.h"

class AltSpawnPoint_Client : public ListedEntity_Client<AltSpawnPoint_Client> {
 public:
  using ListedEntity_Client::ListedEntity_Client;
  static EntityType* s_EntityType;
  void Init() override;
};
