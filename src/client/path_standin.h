#pragma once
// STAND-IN for the co-op drawing stroke until the path ribbons land: the
// least of its operations, sampled straight at 15 points per metre, with no
// ribbon buffer.
#include <cmath>
#include <cstdint>

#include "common/kernel/array.h"
#include "common/kernel/maths.h"
#include "common/path/path.h"

struct VertexBuffer;

class DrawingPathStandin {
 public:
  static constexpr int32_t kMaxPoints = 800;
  static constexpr float kPointsPerMetre = 15.0f;
  static constexpr float kMinMove = 0.005f;

  // Empty, starting at (x, z).
  void Reset(float x, float z) {
    path.Resize(0);
    controlPoints.Clear();
    controlPoints.Add(Vector2(x, z));
    endPoint = Vector2(x, z);
  }
  void Clear() {
    path.Resize(0);
    controlPoints.Clear();
  }
  // Extends the stroke to (x, z): the first changed point and the number of new points.
  void DragTo(float x, float z, int32_t& first, int32_t& count) {
    first = count = 0;
    if (path.Count() >= kMaxPoints) return;
    if (std::fabs(x - endPoint.x) <= kMinMove && std::fabs(z - endPoint.y) <= kMinMove) return;
    if (controlPoints.Count() == 0) return;
    if (path.Count() == 0) path.AddPoint(Vector3(endPoint.x, 0.0f, endPoint.y));
    first = path.Count();
    const float dx = x - endPoint.x, dz = z - endPoint.y;
    const int32_t steps = int32_t(std::ceil(std::sqrt(dx * dx + dz * dz) * kPointsPerMetre));
    for (int32_t i = 1; i <= steps && path.Count() < kMaxPoints; ++i) {
      const float t = float(i) / float(steps);
      path.AddPoint(Vector3(endPoint.x + dx * t, 0.0f, endPoint.y + dz * t));
    }
    controlPoints.Add(Vector2(x, z));
    endPoint = Vector2(x, z);
    count = path.Count() - first;
  }

  sPath path;
  Array<Vector2> controlPoints;
  Vector2 endPoint;
  VertexBuffer* ribbon = nullptr;
};
