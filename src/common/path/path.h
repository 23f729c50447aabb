#pragma once
// Point paths: an ordered list of 3D points with a wait at each, plus the
// cursor of a walker. Troopers' plans, AI routes and "Waypoints" entities use
// them; they travel as "Point" children in map files and bit-packed between
// client and server.
#include <cstdint>

#include "core/array.h"
#include "core/maths.h"
#include "core/utils.h"

namespace tinyxml2 {
class XMLElement;
}
struct BitPacker;

struct sPath {
  // Paths longer than the 13-bit path index of plan actions can reach are refused.
  static constexpr int32_t kMaxPoints = 8192;

  sHashedString name;
  bool loopable = false;
  int32_t currentIndex = 0;             // the point the walker heads for
  Vector3 direction{1.0f, 0.0f, 0.0f};  // unit direction of the last step
  int32_t remainingWait = 0;            // ms still to wait at the point reached last
  Array<Vector3> points;
  Array<uint16_t> waits;  // ms, one per point

  sPath() = default;
  ~sPath() = default;
  sPath(const sPath&) = delete;
  sPath& operator=(const sPath&) = delete;

  int32_t Count() const { return points.count; }
  bool IsComplete() const { return points.count == 0 || currentIndex >= points.count; }
  // Both arrays get exactly n entries (new ones zero); the cursor is kept within n.
  void Resize(int32_t n);
  void AddPoint(const Vector3& point);
  // Replaces the stretch between indices a and b by the given points (see
  // path.cpp); b below a inserts them reversed. a and b are clamped to the count.
  void ReplacePoints(const Vector3* newPoints, int32_t newCount, int32_t a, int32_t b);
  // Moves a walker at `position` by `step` metres after `elapsedMs`; true
  // while it moves, false while waiting or at the end.
  bool Step(const Vector3& position, int32_t elapsedMs, float step, Vector3& out);
  // The point `distance` metres further along the path, without walking it.
  bool GetPointAhead(const Vector3& position, float distance, Vector3& out) const;
  // Ground-plane length from the position through the points up to index min(limit, count) - 1.
  float GetRemainingLength(const Vector3& position, int32_t limit) const;

  void SaveXML(tinyxml2::XMLElement* element) const;
  void LoadXML(const tinyxml2::XMLElement* element);

  // Map width and height in metres. The quantised form keeps x and z to about
  // 0.01 m; the compact cell form (client plans) also carries heights.
  void Write(BitPacker* out, float mapWidth, float mapHeight, bool quantised) const;
  // False (and an empty path) for a malformed path.
  bool Read(BitPacker* in, float mapWidth, float mapHeight);

  // Whether the compact form can carry these points on a map of this size:
  // every cell index within the grid and consecutive runs at most one cell apart.
  static bool CanWriteCompact(const Vector3* pts, int32_t count, float mapWidth, float mapHeight);
};
