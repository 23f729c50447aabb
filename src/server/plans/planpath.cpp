/*
 * Works out places and distances along a path; it keeps no state and changes none of the paths it
 * is given. An index names the point a walker is heading for, so an index equal to the point count
 * means that the last point is behind it. IsReached compares two lengths from DistanceAlong that
 * share one start. For edits, CheckPathEdit has to pass before anything is applied; sSplice then
 * gives the index shifts, and FindReversedJumpAnchor corrects a jump's pending index before it is
 * mapped.
 */
#include "server/plans/planpath.h"

#include <cmath>

#include "common/actionwp/actionwp.h"
#include "core/networkprotocol/bitpacker.h"
#include "common/path/path.h"

namespace PlanPath {

namespace {
// Height is left out, so two points straight above each other are at distance 0.
float GroundDistance(const Vector3& a, const Vector3& b) {
  const float dx = b.x - a.x, dz = b.z - a.z;
  return std::sqrt(dx * dx + dz * dz);
}

// Relies on the look types being consecutive in the enumeration.
bool IsLook(int32_t type) { return type >= ACTIONWP_LOOK_AT_DIR && type <= ACTIONWP_LOOK_AT_POINT; }
}  // namespace

int32_t ClampIndex(int32_t index, int32_t count) {
  if (count < 0) count = 0;
  // count itself is allowed, not just count - 1: with 10 points, 12 becomes 10, the place past the
  // last point.
  return index < 0 ? 0 : (index > count ? count : index);
}

float DistanceAlong(const sPath& path, int32_t fromIndex, const Vector3& from, int32_t toIndex, const Vector3& to) {
  const int32_t count = path.Count();
  fromIndex = ClampIndex(fromIndex, count);
  toIndex = ClampIndex(toIndex, count);
  // With no point between the two places the straight line is the way. An empty path ends here
  // too, as both indexes are limited to 0, so the indexing below has points to read.
  if (toIndex <= fromIndex) return GroundDistance(from, to);
  // From the start to the point it heads for, along the points in between,
  // and from the last point passed to the end.
  float sum = GroundDistance(from, path.points[fromIndex]);
  // From index 2 to 5 the sum is start to point 2, 2 to 3, 3 to 4, then point 4 to the end.
  for (int32_t i = fromIndex; i + 1 < toIndex; ++i) sum += GroundDistance(path.points[i], path.points[i + 1]);
  return sum + GroundDistance(path.points[toIndex - 1], to);
}

bool IsReached(const sActionWPData& action, const sPath& path, bool coopPlanning, int32_t oldIndex,
               const Vector3& oldPosition, int32_t newIndex, const Vector3& newPosition) {
  // Comes first, so a throw stays unreached even when the walker has gone past its index.
  if (coopPlanning && (action.type == ACTIONWP_THROW_GRENADE || action.type == ACTIONWP_GRENADE_LAUNCHER))
    return false;
  const int32_t count = path.Count();
  const int32_t index = ClampIndex(action.pathIndex, count);
  // Heading for a later point means the action's point is already behind, and no distance is
  // needed.
  if (index < newIndex) return true;
  if (index == newIndex && newIndex >= count) return true;
  const float toAction = DistanceAlong(path, oldIndex, oldPosition, index, action.position);
  // Looks ignore how far this move goes: they count once they lie within kLookReach of its start,
  // measured along the path.
  if (IsLook(action.type)) return toAction <= kLookReach;
  return toAction <= DistanceAlong(path, oldIndex, oldPosition, newIndex, newPosition);
}

// From 10 to 4 gives lo 4, hi 10 and reversed. Equal ends replace nothing, so the pending points
// are purely inserted.
sSplice::sSplice(int32_t from, int32_t to, int32_t pendingCount_)
    : lo(from < to ? from : to), hi(from < to ? to : from), pendingCount(pendingCount_), reversed(to < from) {}

int32_t FindReversedJumpAnchor(const sPath& pending, int32_t p, const Vector3& placement) {
  int32_t best = p;
  float bestDistance = 0.0f;
  for (int32_t i = (p < 0 ? 0 : p + 1); i < pending.Count(); ++i) {
    const float d = GroundDistance(pending.points[i], placement);
    if (d > kJumpAnchorReach) break;
    // best == p means nothing found yet, which works because the search starts after p. Distances
    // of 1.5, 0.9, 1.2 and 2.0 give p + 2, and the search ends at the 2.0.
    if (best == p || d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  return best;
}

bool CheckPathEdit(const sPathEdit& edit, int32_t pathCount, int32_t pendingCount, const char** why) {
  const char* fault = nullptr;
  // Added in 64 bits so that a large start and count from a client cannot wrap round to a small
  // sum.
  const uint64_t end = uint64_t(edit.start) + edit.count;
  switch (edit.mode) {
    case sPathEdit::MODE_SET:
    case sPathEdit::MODE_TRUNCATE:
      // A start equal to the point count is accepted and appends to the path.
      if (edit.start > uint32_t(pathCount))
        fault = "start beyond the path";
      else if (end > uint64_t(kMaxPathIndex) + 1)
        fault = "path longer than a path index reaches";
      break;
    case sPathEdit::MODE_SET_PENDING:
      if (edit.start > uint32_t(pendingCount))
        fault = "start beyond the pending path";
      else if (end > uint64_t(kMaxPathIndex) + 1 || edit.holdIndex > uint32_t(kMaxPathIndex) + 1)
        fault = "index past the path index range";
      break;
    case sPathEdit::MODE_COMMIT: {
      if (edit.start > uint32_t(pathCount) || edit.count > uint32_t(pathCount)) {
        fault = "splice outside the path";
        break;
      }
      const uint32_t lo = edit.start < edit.count ? edit.start : edit.count;
      const uint32_t hi = edit.start < edit.count ? edit.count : edit.start;
      // Length after the splice: 100 points with 20 to 50 replaced by 40 makes 20 + 40 + 50 = 110.
      // The check above keeps hi within the path, so the subtraction cannot wrap.
      if (uint64_t(lo) + uint32_t(pendingCount) + (uint32_t(pathCount) - hi) > uint64_t(kMaxPathIndex) + 1)
        fault = "spliced path longer than a path index reaches";
      break;
    }
    case sPathEdit::MODE_DROP_PENDING:
      break;
    default:
      fault = "unknown mode";
      break;
  }
  // Written on success as well, as null; OnPathEdit tests just this pointer.
  if (why) *why = fault;
  return fault == nullptr;
}

}  // namespace PlanPath
