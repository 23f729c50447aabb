/*
 * Edits a path as a list of sampled points, with control points that serve as its end only while
 * the path is empty. SetStart seeds that end, GetEndPoint reads it back, and Rebuild extends from
 * there in a straight line, so without a point of either kind it adds nothing. The edit flag is
 * set by AddPoint and Rebuild and dropped by Clear, Truncate and ReadAndRebuild.
 */
#include "client/standins/plannedpath_standin.h"

#include <cmath>

#include "client/standins/standin_journal.h"
#include "common/networkprotocol/bitpacker.h"

void PlannedPath::Clear() {
  path.Resize(0);
  controlPoints.Clear();
  editing = false;
}

void PlannedPath::SetStart(float x, float z) {
  if (controlPoints.Count() == 0) controlPoints.Add(Vector3(x, 0.0f, z));
}

void PlannedPath::AddPoint(int32_t index, const Vector3& point) {
  if (index < 0 || index > path.Count()) return;
  path.Resize(index);
  path.AddPoint(point);
  editing = true;
}

void PlannedPath::Truncate(int32_t index) {
  if (index < 0) index = 0;
  if (index < path.Count()) path.Resize(index);
  editing = false;
}

void PlannedPath::SetPoints(int32_t first, const Vector3* points, int32_t n) {
  // Rejected input leaves the path untouched. first may equal the current count, which appends.
  if (first < 0 || n < 0 || first > path.Count() || first + n > sPath::kMaxPoints) return;
  path.Resize(first + n);
  for (int32_t i = 0; i < n; ++i) path.points[first + i] = points[i];
}

void PlannedPath::ReplaceStretch(int32_t a, int32_t b, const PlannedPath& with) {
  path.ReplacePoints(with.path.points.Data(), with.Count(), a, b);
}

void PlannedPath::Write(BitPacker* out, float mapWidth, float mapHeight) const {
  path.Write(out, mapWidth, mapHeight, false);
}

bool PlannedPath::ReadAndRebuild(BitPacker* in, float mapWidth, float mapHeight) {
  controlPoints.Clear();
  editing = false;
  return path.Read(in, mapWidth, mapHeight);
}

void PlannedPath::Rebuild(float x, float z, int32_t& first, int32_t& count, sActionWPData*, int32_t,
                          int32_t& actionCount) {
  Standin_Record("PlannedPath::Rebuild %d", Count());
  first = Count();
  count = 0;
  actionCount = 0;
  Vector3 from;
  if (!GetEndPoint(from)) return;
  const float dx = x - from.x, dz = z - from.z;
  const float length = std::sqrt(dx * dx + dz * dz);
  // Written as a negated test so that a NaN length is turned away too, before it reaches the
  // integer conversion.
  if (!(length > 0.0f)) return;
  // Rounding up keeps the spacing at or below kSampleStep: 0.6 m gives 3 steps of 0.2 m.
  const int32_t n = int32_t(std::ceil(length / kSampleStep));
  int32_t steps = n;
  if (first + steps > sPath::kMaxPoints) steps = sPath::kMaxPoints - first;
  for (int32_t i = 1; i <= steps; ++i) {
    // Dividing by n, not steps, keeps the spacing when the point limit cuts the stretch short; the
    // line then ends before the cursor.
    const float t = float(i) / float(n);
    path.AddPoint(Vector3(from.x + dx * t, 0.0f, from.z + dz * t));
  }
  count = steps;
  editing = true;
}

int32_t PlannedPath::FindClosestPoint(float x, float z, float maxDistance) const {
  int32_t best = -1;
  float bestSq = maxDistance * maxDistance;
  for (int32_t i = 0; i < Count(); ++i) {
    const float dx = path.points[i].x - x, dz = path.points[i].z - z;
    const float d = dx * dx + dz * dz;
    // With <= a point exactly maxDistance away still counts, and the later of two equally near
    // points wins.
    if (d <= bestSq) {
      bestSq = d;
      best = i;
    }
  }
  return best;
}

bool PlannedPath::GetEndPoint(Vector3& out) const {
  if (Count() > 0) {
    out = path.points[Count() - 1];
    return true;
  }
  if (controlPoints.Count() > 0) {
    out = controlPoints[controlPoints.Count() - 1];
    return true;
  }
  return false;
}
