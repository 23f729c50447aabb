#pragma once
// Floor_Client: a walkable polygon of a building.
#include "client/entities/listedentity_client.h"

class Floor_Client : public ListedEntity_Client<Floor_Client> {
 public:
  using ListedEntity_Client::ListedEntity_Client;
  static EntityType* s_EntityType;
  // One default collision shape, then the entity's own set-up. A floor is
  // drawn as its polygon, in the look of its template's first model.
  void Init() override;
  // Whether some floor's polygon holds the point: within its world bounds in
  // x and z and inside its polygon (even-odd rule). Floors are laid inside
  // buildings, so the renderer lights what stands on one as indoors.
  static bool IsOnFloor(const Vector3& point);
};
