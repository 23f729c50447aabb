#pragma once
// Light_Client: a light of the map.
#include "client/entities/listed_entity_client.h"

class Light_Client : public ListedEntity_Client<Light_Client> {
 public:
  using ListedEntity_Client::ListedEntity_Client;
  static EntityType* s_EntityType;
  uint8_t spawnedByEffect = 0;  // made by an equipment FX, not by the map
  // The map's sun: the first directional light; null when it has none.
  static const Light_Client* GetDirectional();
  // The way the light travels (its forward axis).
  Vector3 GetLightDirection() const;
};
