#pragma once
// STAND-IN for the planned path a trooper follows (points, control points,
// end point, edit flag) until the path ribbons land: no ribbon is built, and
// Rebuild walks a straight line toward the cursor instead of routing.
#include <cstdint>

#include "common/kernel/array.h"
#include "common/kernel/maths.h"
#include "common/path/path.h"

struct BitPacker;
struct sActionWPData;

class PlannedPath {
 public:
  // Spacing of the points Rebuild lays down.
  static constexpr float kSampleStep = 0.25f;

  int32_t Count() const { return path.Count(); }
  const Vector3& Point(int32_t i) const { return path.points[i]; }
  const Vector3* Points() const { return path.points.Data(); }
  int32_t ControlPointCount() const { return controlPoints.Count(); }

  void Clear();
  // (x, z) becomes the first control point when there is none.
  void SetStart(float x, float z);
  // Keeps the first `index` points and appends the point as point `index`
  // (only when index is within the path).
  void AddPoint(int32_t index, const Vector3& point);
  // Keeps the first `index` points; the edit flag is cleared.
  void Truncate(int32_t index);
  // Points from `first` on become these (the path grows or is cut to first + n).
  void SetPoints(int32_t first, const Vector3* points, int32_t n);
  // The stretch between a and b replaced by the points (reversed when b < a).
  void ReplaceStretch(int32_t a, int32_t b, const PlannedPath& with);
  // The path block of a plan, in the form the server's plan reader takes (map size in metres).
  void Write(BitPacker* out, float mapWidth, float mapHeight) const;
  // The path in the server's bit form; false (and an empty path) for a malformed one.
  bool ReadAndRebuild(BitPacker* in, float mapWidth, float mapHeight);
  // Extends the path toward (x, z): `first` is the first changed point and
  // `count` the number of new ones; plan actions the stretch implies go to
  // `actions` (at most maxActions), their number to actionCount.
  void Rebuild(float x, float z, int32_t& first, int32_t& count, sActionWPData* actions, int32_t maxActions,
               int32_t& actionCount);
  // The point nearest to (x, z) within maxDistance on the ground, or -1.
  int32_t FindClosestPoint(float x, float z, float maxDistance) const;
  // The last point, else the last control point; false for neither.
  bool GetEndPoint(Vector3& out) const;

  sPath path;
  Array<Vector3> controlPoints;
  bool editing = false;
  int32_t ribbonCapacity = 0;  // points the ribbon is sized for (troopers only)
};
