/*
 * Tests points against the polygons of the listed floors and sets a floor up as a filled shape;
 * the bounds check in IsOnFloor spares far floors the costlier polygon test.
 */
#include "client/entities/floor_client.h"

#include "core/maths.h"

EntityType* Floor_Client::s_EntityType = Floor_Client::Register("Floor");

void Floor_Client::Init() {
  ResetCollisionShapes();
  if (polyShape) polyShape->filled = true;
  Entity_Client::Init();
}

bool Floor_Client::IsOnFloor(const Vector3& point) {
  for (Floor_Client* floor = LinkedList<Floor_Client>::ClassList().FirstOwner(); floor;
       floor = floor->listNode.NextOwner()) {
    const sPolyShape* shape = floor->polyShape;
    if (!shape || point.x < floor->worldBoundsMin.x || point.x > floor->worldBoundsMax.x ||
        point.z < floor->worldBoundsMin.z || point.z > floor->worldBoundsMax.z)
      continue;
    const int32_t n = shape->points.Count();
    // A closed shape leaves out its last point: four points give three corners.
    const int32_t count = shape->IsClosed() ? n - 1 : n;
    if (count >= 3 && Math_PointInPolygonXZ(point - floor->position, shape->points.Data(), count)) return true;
  }
  return false;
}
