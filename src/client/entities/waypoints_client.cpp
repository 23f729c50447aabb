#include "client/entities/waypoints_client.h"

#include <tinyxml2.h>

#include <cmath>

EntityType* Waypoints_Client::s_EntityType = Waypoints_Client::Register("Waypoints");

void Waypoints_Client::SerializeXMLWrite(tinyxml2::XMLElement* element) const {
  Entity_Client::SerializeXMLWrite(element);
  if (element) path.SaveXML(element->InsertNewChildElement("Waypoints"));
}

void Waypoints_Client::SerializeXMLRead(const tinyxml2::XMLElement* element) {
  Entity_Client::SerializeXMLRead(element);
  const tinyxml2::XMLElement* e = element ? element->FirstChildElement("Waypoints") : nullptr;
  if (e) path.LoadXML(e);
}

bool Waypoints_Client::IntersectRay(const Vector3& origin, const Vector3& direction, float& outDistance,
                                    int32_t* outPointIndex) {
  for (int32_t i = 0; i < path.points.Count(); ++i) {
    const float dx = path.points[i].x - origin.x, dz = path.points[i].z - origin.z;
    const float d = std::sqrt(dx * dx + dz * dz);
    if (d <= kPointPickRadius) {
      outDistance = d;
      if (outPointIndex) *outPointIndex = i + 1;
      return true;
    }
  }
  return Entity_Client::IntersectRay(origin, direction, outDistance, outPointIndex);
}
