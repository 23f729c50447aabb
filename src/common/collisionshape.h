#pragma once
// Collision shapes as model files carry them, and the convex hull record the
// collision world cooks. Plain records: models load without the physics
// library; the collision world builds its bodies from these.
#include <cstdint>

#include "core/maths.h"

// One face of a convex hull: plane (a, b, c, d), then the run of the hull's
// index list that walks its vertices. 20 bytes, the layout the collision
// world hashes and cooks as it lies.
struct sHullPolygon {
  float plane[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  uint16_t vertexCount = 0;
  uint16_t indexBase = 0;
};
static_assert(sizeof(sHullPolygon) == 20, "hull polygon record is 20 bytes");

// A convex hull: polygons, vertex indices and points, then their counts.
// The collision world names it CollisionWorld::sConvexHull; the three counts
// lie next to each other in this order (its mesh key reads their 12 bytes).
// Arrays are new[] storage owned by whoever filled the record.
struct sConvexHull {
  sHullPolygon* polygons = nullptr;
  uint16_t* indices = nullptr;
  Vector3* points = nullptr;
  uint32_t polygonCount = 0;
  uint32_t indexCount = 0;
  uint32_t pointCount = 0;

  // Frees the three arrays and zeroes the counts.
  void Free();
};
static_assert(sizeof(Vector3) == 12, "hull points are float triples");

// A collision shape of a model mesh, in the mesh's frame.
struct CollisionShape {
  // Kinds as model files number them (the collision world numbers its own
  // shape types differently).
  enum eKind : uint32_t {
    KIND_SPHERE = 0,
    KIND_BOX = 1,
    KIND_CAPSULE = 2,  // axis along the local x axis
    KIND_HULL = 3,
    KIND_MESH = 4,  // points and triangles only when built in memory
  };

  uint32_t kind = KIND_SPHERE;
  Matrix4 transform;        // row-major, translation in the fourth column
  bool share = false;       // identical hulls may share one cooked mesh
  float radius = 0.0f;      // sphere, capsule
  float halfHeight = 0.0f;  // capsule
  Vector3 halfExtents;      // box
  sConvexHull hull;         // hull; a mesh shape uses its points and indices

  // Cubic metres: sphere, box, capsule, and the box around a hull's points;
  // 0 for every other kind.
  static float GetVolume(const CollisionShape& shape);
  // Key of the collision world's cooked-mesh cache (collisionhelpers.cpp).
  static uint32_t ComputeMeshCRC(const sConvexHull& hull);
  // Ground outline (x, z) of the shape under the entity transform, for the
  // navigation grid (collisionhelpers.cpp).
  static void GetProjectionOutline(const CollisionShape& shape, const Matrix4& entityTransform, Vector2* outPoints,
                                   int32_t maxPoints, int32_t& outCount, float margin);
};
