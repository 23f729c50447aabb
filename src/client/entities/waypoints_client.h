#pragma once
// Waypoints_Client: a patrol path of the AI. The client keeps the path of
// its "Waypoints" child, so the editor can show, edit, copy and undo it.
#include "client/entities/listedentity_client.h"
#include "common/path/path.h"

class Waypoints_Client : public ListedEntity_Client<Waypoints_Client> {
 public:
  static constexpr float kPointPickRadius = 0.15f;

  using ListedEntity_Client::ListedEntity_Client;
  static EntityType* s_EntityType;
  void SerializeXMLWrite(tinyxml2::XMLElement* element) const override;
  void SerializeXMLRead(const tinyxml2::XMLElement* element) override;
  // A path point within 0.15 m of the origin in x and z is hit (1-based
  // index); otherwise the entity's own test.
  bool IntersectRay(const Vector3& origin, const Vector3& direction, float& outDistance,
                    int32_t* outPointIndex) override;
  // The editor inspector: the base panel and this class's own rows.
  bool DrawEditorProperties() override;

  sPath path;
};
