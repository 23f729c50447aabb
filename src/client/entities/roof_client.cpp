/*
 * Projects roof polygons to the ground along a light direction and tests points against them. The
 * footprint is worked out once at Init, and again in each Update while the editor is open. The two
 * static queries ignore the stored footprint: they walk the list of roofs and test the polygon
 * itself, the shadow query for whatever light its caller passes.
 */
#include "client/entities/roof_client.h"

#include <cmath>

#include "client/entities/light_client.h"
#include "client/editing.h"
#include "core/log.h"

EntityType* Roof_Client::s_EntityType = Roof_Client::Register("Roof");

namespace {
// The roof's polygon without the closing point, in its own frame; 0 when it has none.
int32_t RoofOutline(const Roof_Client* roof, const Vector3** points) {
  const sPolyShape* shape = roof->polyShape;
  if (!shape) return 0;
  const int32_t n = shape->points.Count();
  *points = shape->points.Data();
  // A closed shape repeats its first point at the end: five stored points make a four-cornered
  // outline.
  return shape->IsClosed() ? n - 1 : n;
}

// The offset of the ground shadow of a roof h up along L, in its frame; false
// when the light runs parallel to the roof's plane.
bool ShadowOffset(const Matrix3& r, float h, const Vector3& light, float* dx, float* dz) {
  // The light's component along the roof's own y axis. The factor u stretches the light vector
  // until it has dropped by h: for an unrotated roof, h = 4 and light (0.6, -0.8, 0) give u = 5,
  // so dx = 3 and dz = 0.
  const float down = r[3] * light.x + r[4] * light.y + r[5] * light.z;
  const float u = -h / down;
  // A zero component makes the division infinite, or NaN when h is zero too; both end here.
  if (!std::isfinite(u)) return false;
  *dx = (r[0] * light.x + r[1] * light.y + r[2] * light.z) * u;
  *dz = (r[6] * light.x + r[7] * light.y + r[8] * light.z) * u;
  return true;
}
}  // namespace

void Roof_Client::Init() {
  if (polyShape) polyShape->filled = polyShape->solid = true;
  Entity_Client::Init();
  UpdateFootprint();
}

void Roof_Client::Update(int32_t elapsedMs) {
  Entity_Client::Update(elapsedMs);
  if (Editing::IsOpen()) UpdateFootprint();
}

void Roof_Client::UpdateFootprint() {
  // Cleared first, so a roof without a polygon ends with an empty footprint and zero bounds.
  footprint.Clear();
  footprintMin = footprintMax = Vector3();
  if (!polyShape || polyShape->points.Count() == 0) return;
  const Light_Client* sun = Light_Client::GetDirectional();
  const Vector3 light = sun ? sun->GetLightDirection() : Vector3(0.0f, -1.0f, 0.0f);
  const float h = position.y;
  float dx = 0.0f, dz = 0.0f;
  if (!ShadowOffset(GetRotation(), h, light, &dx, &dz)) {
    // A light along the roof's plane throws no shadow we can place: keep it under the roof.
    static bool s_Warned = false;
    if (!s_Warned) {
      s_Warned = true;
      g_Logger.Printf("[Warning] Roof_Client::UpdateFootprint() the main light runs parallel to roof %u\n", id);
    }
    dx = dz = 0.0f;
  }
  const Vector3 offset(dx, -h, dz);
  for (const Vector3& p : polyShape->points) footprint.Add(p + offset);
  Math_ComputeAABB(footprint.Data(), footprint.Count(), footprintMin, footprintMax);
}

bool Roof_Client::IsUnderRoof(const Vector3& point) {
  for (Roof_Client* roof = LinkedList<Roof_Client>::ClassList().FirstOwner(); roof;
       roof = roof->listNode.NextOwner()) {
    // The cheap box test spares most points the walk along the polygon's edges.
    if (point.x < roof->worldBoundsMin.x || point.x > roof->worldBoundsMax.x || point.z < roof->worldBoundsMin.z ||
        point.z > roof->worldBoundsMax.z)
      continue;
    const Vector3* points = nullptr;
    const int32_t count = RoofOutline(roof, &points);
    if (count >= 3 && Math_PointInPolygonXZ(point - roof->position, points, count)) return true;
  }
  return false;
}

bool Roof_Client::IsInRoofShadow(const Vector3& point, const Vector3& light) {
  for (Roof_Client* roof = LinkedList<Roof_Client>::ClassList().FirstOwner(); roof;
       roof = roof->listNode.NextOwner()) {
    const Vector3* points = nullptr;
    const int32_t count = RoofOutline(roof, &points);
    float dx = 0.0f, dz = 0.0f;
    if (count < 3 || !ShadowOffset(roof->GetRotation(), roof->position.y, light, &dx, &dz)) continue;
    // Moving the point back by the shadow's offset gives the same answer as moving every corner
    // forward, without building a second polygon.
    const Vector3 local = point - roof->position - Vector3(dx, 0.0f, dz);
    if (Math_PointInPolygonXZ(local, points, count)) return true;
  }
  return false;
}
