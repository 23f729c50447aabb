#pragma once
// Roof_Client: a roof polygon over the rooms below it.
#include "client/entities/listed_entity_client.h"

class Roof_Client : public ListedEntity_Client<Roof_Client> {
 public:
  using ListedEntity_Client::ListedEntity_Client;
  static EntityType* s_EntityType;
  // Marks the polygon drawn, then the entity's own set-up.
  void Init() override;
  // Whether a roof covers the point (particles under a roof take the interior light).
  static bool IsUnderRoof(const Vector3& point);
  // Whether the point lies in the shadow some roof casts on the ground along
  // the light's direction.
  static bool IsInRoofShadow(const Vector3& point, const Vector3& lightDirection);
};
