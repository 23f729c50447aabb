#pragma once
// FOVCamera_Client: a fixed camera that sees for the players through its
// vision cone.
#include "client/entities/listedentity_client.h"
#include "core/array.h"

class FOVCamera_Client : public ListedEntity_Client<FOVCamera_Client> {
 public:
  using ListedEntity_Client::ListedEntity_Client;
  static EntityType* s_EntityType;
  // The cone from the entity along its forward axis, every frame.
  void Update(int32_t elapsedMs) override;

  Array<Vector2> cone;
};
