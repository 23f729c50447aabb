/*
 * Saves and loads a path as a "Waypoints" child beside the base entity's XML, and tests single
 * path points before the entity itself.
 */
#include "client/entities/waypoints_client.h"

#include <tinyxml2.h>

#include <cmath>

EntityType* Waypoints_Client::s_EntityType = Waypoints_Client::Register("Waypoints");

void Waypoints_Client::SerializeXMLWrite(tinyxml2::XMLElement* element) const {
  Entity_Client::SerializeXMLWrite(element);
  // A path with neither points nor a name hash adds no child, so reading it back hands LoadXML a
  // null element.
  if (element && (path.Count() > 0 || path.name.hash != 0)) path.SaveXML(element->InsertNewChildElement("Waypoints"));
}

void Waypoints_Client::SerializeXMLRead(const tinyxml2::XMLElement* element) {
  Entity_Client::SerializeXMLRead(element);
  if (element) path.LoadXML(element->FirstChildElement("Waypoints"));
}

bool Waypoints_Client::IntersectRay(const Vector3& origin, const Vector3& direction, float& outDistance,
                                    int32_t* outPointIndex) {
  // The first point in list order within the radius wins, even if a later one is nearer; direction
  // and height are ignored.
  for (int32_t i = 0; i < path.Count(); ++i) {
    const float dx = path.points[i].x - origin.x, dz = path.points[i].z - origin.z;
    const float d = std::sqrt(dx * dx + dz * dz);
    if (d <= kPolyPointPickRadius) {
      outDistance = d;
      if (outPointIndex) *outPointIndex = i + 1;
      return true;
    }
  }
  return Entity_Client::IntersectRay(origin, direction, outDistance, outPointIndex);
}
