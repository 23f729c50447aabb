#pragma once
// STAND-IN until the model module's "common/collisionshape.h" lands in main:
// the same records (CollisionShape, sConvexHull, sHullPolygon) with the same
// layout, reduced to what the wall prisms fill. Delete this file and include
// the real header once it is there.
#include <cstdint>

#include "common/kernel/maths.h"

struct sHullPolygon {
  float plane[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  uint16_t vertexCount = 0;
  uint16_t indexBase = 0;
};

struct sConvexHull {
  sHullPolygon* polygons = nullptr;
  uint16_t* indices = nullptr;
  Vector3* points = nullptr;
  uint32_t polygonCount = 0;
  uint32_t indexCount = 0;
  uint32_t pointCount = 0;

  void Free() {
    delete[] polygons;
    delete[] indices;
    delete[] points;
    polygons = nullptr;
    indices = nullptr;
    points = nullptr;
    polygonCount = indexCount = pointCount = 0;
  }
};

struct CollisionShape {
  enum eKind : uint32_t { KIND_SPHERE = 0, KIND_BOX = 1, KIND_CAPSULE = 2, KIND_HULL = 3, KIND_MESH = 4 };

  uint32_t kind = KIND_SPHERE;
  Matrix4 transform;
  bool share = false;
  float radius = 0.0f;
  float halfHeight = 0.0f;
  Vector3 halfExtents;
  sConvexHull hull;
};
