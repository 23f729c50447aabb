#pragma once
// TEMPORARY stand-in: the collision shape records of the model file, until the
// model reader's own header lands. Same layout; remove this file then.
#include <cstdint>

#include "common/kernel/maths.h"

// One face of a hull: plane (nx, ny, nz, d), then its run in the index list.
struct sHullPolygon {
  float plane[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  uint16_t vertexCount = 0;
  uint16_t indexBase = 0;
};

// A convex hull (or, for a mesh shape, points and 16-bit triangles). The three
// counts lie next to each other: the mesh key reads them as they lie.
struct sConvexHull {
  sHullPolygon* polygons = nullptr;
  uint16_t* indices = nullptr;
  Vector3* points = nullptr;
  uint32_t polygonCount = 0;
  uint32_t indexCount = 0;
  uint32_t pointCount = 0;
};

// A collision shape of a model, in the model file's numbering.
struct CollisionShape {
  enum eKind : uint32_t { KIND_SPHERE = 0, KIND_BOX = 1, KIND_CAPSULE = 2, KIND_HULL = 3, KIND_MESH = 4 };

  uint32_t kind = KIND_SPHERE;
  Matrix4 transform;   // local to the model
  bool share = false;  // identical hulls share one cooked mesh
  float radius = 0.0f;
  Vector3 halfExtents;
  float halfHeight = 0.0f;
  sConvexHull hull;

  static float GetVolume(const CollisionShape& shape);
  // Key of the cooked-mesh cache.
  static uint32_t ComputeMeshCRC(const sConvexHull& hull);
  // Ground outline (x, z) of the shape under the entity transform.
  static void GetProjectionOutline(const CollisionShape& shape, const Matrix4& entityTransform,
                                   Vector2* outPoints, int32_t maxPoints, int32_t& outCount, float margin);
};
