#pragma once
// Decal_Client: a texture laid onto the ground and walls.
#include "client/entities/listed_entity_client.h"
#include "client/scene/lightrecords.h"

class Decal_Client : public ListedEntity_Client<Decal_Client> {
 public:
  using ListedEntity_Client::ListedEntity_Client;
  static EntityType* s_EntityType;
  ~Decal_Client() override;
  // Refreshes the clustered-decal record from the sprite and the placement
  // (standins/light_standin.cpp until the decal's behaviour lands).
  void UpdateClusterState();
  sDecalRecord clusterState;
};
