#pragma once
// Roof_Client: a roof polygon over the rooms below it.
#include "client/entities/listed_entity_client.h"

class Roof_Client : public ListedEntity_Client<Roof_Client> {
 public:
  using ListedEntity_Client::ListedEntity_Client;
  static EntityType* s_EntityType;
  // Whether a roof covers the point (particles under a roof take the interior light).
  static bool IsUnderRoof(const Vector3& point);
};
