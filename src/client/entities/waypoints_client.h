#pragma once
// Waypoints_Client: a patrol path of the AI. The client keeps the path of
// its "Waypoints" child, so the editor can show, edit, copy and undo it.
#include "client/entities/listed_entity_client.h"
#include "common/path/path.h"

class Waypoints_Client : public ListedEntity_Client<Waypoints_Client> {
 public:
  using ListedEntity_Client::ListedEntity_Client;
  void SerializeXMLWrite(tinyxml2::XMLElement* element) const override;
  void SerializeXMLRead(const tinyxml2::XMLElement* element) override;
  // A path point near the ray's ground point is hit with its 1-based number.
  bool IntersectRay(const Vector3& origin, const Vector3& direction, float& outDistance,
                    int32_t* outPointIndex) override;
  static EntityType* s_EntityType;

  sPath path;
};
