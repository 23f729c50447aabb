// STAND-IN for the roofs and lights of the client until they land: a roof
// covers what lies inside its polygon and below it, and casts its polygon
// on the ground along the sun; the sun is the first directional light.
#include <cmath>

#include "client/entities/light_client.h"
#include "client/entities/roof_client.h"
#include "common/entitytemplates/entity_templates.h"

namespace {
// The roof's polygon without the closing point, in its own frame; 0 when it has none.
int32_t RoofOutline(const Roof_Client* roof, const Vector3** points) {
  const sPolyShape* shape = roof->polyShape;
  if (!shape || !shape->IsClosed()) return 0;
  *points = shape->points.items;
  return shape->points.Count() - 1;
}
}  // namespace

void Roof_Client::Init() {
  if (polyShape) polyShape->filled = polyShape->solid = true;
  Entity_Client::Init();
}

bool Roof_Client::IsUnderRoof(const Vector3& point) {
  for (LinkedList<Roof_Client>* n = LinkedList<Roof_Client>::ClassList().first; n; n = n->next) {
    const Roof_Client* roof = n->owner;
    const Vector3* points = nullptr;
    const int32_t count = RoofOutline(roof, &points);
    if (count < 3 || !(point.y < roof->position.y)) continue;
    if (Math_PointInPolygonXZ(point - roof->position, points, count)) return true;
  }
  return false;
}

bool Roof_Client::IsInRoofShadow(const Vector3& point, const Vector3& light) {
  for (LinkedList<Roof_Client>* n = LinkedList<Roof_Client>::ClassList().first; n; n = n->next) {
    const Roof_Client* roof = n->owner;
    const Vector3* points = nullptr;
    const int32_t count = RoofOutline(roof, &points);
    if (count < 3) continue;
    // The polygon moved along the light down to the ground.
    const Matrix3 r = roof->GetRotation();
    const float h = roof->position.y;
    const float down = r[3] * light.x + r[4] * light.y + r[5] * light.z;
    const float u = -h / down;
    if (!std::isfinite(u)) continue;
    const float dx = (r[0] * light.x + r[1] * light.y + r[2] * light.z) * u;
    const float dz = (r[6] * light.x + r[7] * light.y + r[8] * light.z) * u;
    const Vector3 local = point - roof->position - Vector3(dx, 0.0f, dz);
    if (Math_PointInPolygonXZ(local, points, count)) return true;
  }
  return false;
}

const Light_Client* Light_Client::GetDirectional() {
  for (LinkedList<Light_Client>* n = LinkedList<Light_Client>::ClassList().first; n; n = n->next) {
    const auto* t = static_cast<const Light_Template*>(n->owner->entityTemplate);
    if (t && t->light.type == Light_Template::sLightParams::TYPE_DIRECTIONAL) return n->owner;
  }
  return nullptr;
}

Vector3 Light_Client::GetLightDirection() const {
  const Matrix3 r = GetRotation();
  return Vector3(r[6], r[7], r[8]);
}
