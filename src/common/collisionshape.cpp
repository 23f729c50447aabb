/*
 * Releases the arrays of a hull record and gives shape volumes in closed form; a hull is measured
 * by the axis-aligned box around its points, so a slanted one comes out larger than it is.
 */
#include "common/collisionshape.h"

void sConvexHull::Free() {
  delete[] polygons;
  delete[] indices;
  delete[] points;
  polygons = nullptr;
  indices = nullptr;
  points = nullptr;
  polygonCount = indexCount = pointCount = 0;
}

float CollisionShape::GetVolume(const CollisionShape& shape) {
  switch (shape.kind) {
    case KIND_SPHERE: {
      const float r = shape.radius;
      return 4.1887903f * r * r * r;
    }
    case KIND_BOX:
      return 8.0f * shape.halfExtents.x * shape.halfExtents.y * shape.halfExtents.z;
    case KIND_CAPSULE: {
      const float r = shape.radius;
      // Cylinder plus one whole sphere: radius 1 and halfHeight 1 give pi * (2 + 4/3), about
      // 10.47.
      return 3.14159265f * r * r * (2.0f * shape.halfHeight + (4.0f / 3.0f) * r);
    }
    case KIND_HULL: {
      if (!shape.hull.points || shape.hull.pointCount == 0) return 0.0f;
      Vector3 lo = shape.hull.points[0], hi = lo;
      for (uint32_t i = 1; i < shape.hull.pointCount; ++i) {
        const Vector3& p = shape.hull.points[i];
        for (int a = 0; a < 3; ++a) {
          if (p[a] < lo[a]) lo[a] = p[a];
          if (p[a] > hi[a]) hi[a] = p[a];
        }
      }
      return (hi.x - lo.x) * (hi.y - lo.y) * (hi.z - lo.z);
    }
    default:
      return 0.0f;
  }
}
