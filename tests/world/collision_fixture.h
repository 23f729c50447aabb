#pragma once
// Small builders for collision and navigation tests.
#include <cstdint>
#include <string>
#include <vector>

#include "common/collisionworld/collisionworld.h"
#include "core/log.h"
#include "core/maths.h"
#include "harness/bm2_test.h"

namespace coltest {

// Distinct entity pointers that are never dereferenced.
inline Entity_Common* E(int i) { return reinterpret_cast<Entity_Common*>(uintptr_t(0x10000 + 64 * i)); }

inline Matrix3 Euler(float a, float b, float c) {
  Matrix3 m;
  m.SetFromEulerAngles(a, b, c);
  return m;
}

// Slot of a static entity with one shape, placed and in the scene.
inline int AddStatic(CollisionWorld& w, Entity_Common* e, CollisionWorld::eShape type,
                     const Vector3& position, float s0, float s1 = 0, float s2 = 0, uint32_t flags = 3,
                     const Matrix3& rotation = Matrix3(), CollisionWorld::sCookedMesh* mesh = nullptr) {
  int slot = w.AddEntity(e, flags, false, true, 1.0f);
  if (slot < 0) return slot;
  CollisionWorld::sShapeDesc d;
  d.type = type;
  d.size[0] = s0, d.size[1] = s1, d.size[2] = s2;
  d.mesh = mesh;
  if (!w.AddShape(slot, d)) return -2;
  w.SetSlotPose(slot, rotation, position);
  w.AddToScene(slot);
  return slot;
}

inline int AddBox(CollisionWorld& w, Entity_Common* e, const Vector3& position, const Vector3& half,
                  uint32_t flags = 3, const Matrix3& rotation = Matrix3()) {
  return AddStatic(w, e, CollisionWorld::SHAPE_BOX, position, half.x, half.y, half.z, flags, rotation);
}

inline CollisionWorld::sRay Ray(const Vector3& origin, const Vector3& direction, float maxDistance,
                                uint32_t mask = 0) {
  CollisionWorld::sRay r;
  r.origin = origin;
  r.direction = Vector3::Normalized(direction);
  r.maxDistance = maxDistance;
  r.flagsMask = mask;
  return r;
}

// The eight corners of a box as a hull record (6 quads), kept alive by the owner.
struct BoxHull {
  Vector3 points[8];
  uint16_t indices[24];
  sHullPolygon polygons[6];
  CollisionWorld::sConvexHull hull;
  explicit BoxHull(const Vector3& h, const Vector3& offset = Vector3()) {
    for (int i = 0; i < 8; ++i)
      points[i] = Vector3((i & 1) ? h.x : -h.x, (i & 2) ? h.y : -h.y, (i & 4) ? h.z : -h.z) + offset;
    // Faces -x, +x, -y, +y, -z, +z, counter-clockwise seen from outside.
    const uint16_t faces[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4},
                                  {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
    const float normals[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    for (int f = 0; f < 6; ++f) {
      for (int k = 0; k < 4; ++k) indices[f * 4 + k] = faces[f][k];
      Vector3 n(normals[f][0], normals[f][1], normals[f][2]);
      Vector3 p = points[faces[f][0]];
      polygons[f] = sHullPolygon{{n.x, n.y, n.z, -(n.x * p.x + n.y * p.y + n.z * p.z)}, 4, uint16_t(f * 4)};
    }
    hull.polygons = polygons;
    hull.indices = indices;
    hull.points = points;
    hull.polygonCount = 6;
    hull.indexCount = 24;
    hull.pointCount = 8;
  }
};

// Log lines written from now on, read back from a fresh log file.
class LogCapture {
 public:
  LogCapture() : path_(bm2test::TempDir() + "/collision_log_" + std::to_string(counter_++) + ".txt") {
    g_Logger.Open(path_.c_str());
  }
  ~LogCapture() { g_Logger.Close(); }
  std::string Text() const { return bm2test::ReadFile(path_); }
  int Count(const std::string& needle) const {
    std::string t = Text();
    int n = 0;
    for (size_t p = t.find(needle); p != std::string::npos; p = t.find(needle, p + 1)) ++n;
    return n;
  }

 private:
  static inline int counter_ = 0;
  std::string path_;
};

}  // namespace coltest
