#pragma once
// The arithmetic of a human's plan along its movement path, kept apart from
// the human so it can be checked on its own: when a walker reaches a plan
// action, how a committed path edit moves the actions' path indexes, and
// the path edit that clients send as ENTITYEVENT_PATH_EDIT.
#include <cstdint>

#include "core/array.h"
#include "core/maths.h"
#include "common/human_snapshot/pathedit.h"

struct BitPacker;
struct sPath;
struct sActionWPData;

namespace PlanPath {

// Path indexes travel in 13 bits.
constexpr int32_t kMaxPathIndex = 8191;
constexpr float kLookReach = 0.46f;
constexpr float kJumpAnchorReach = 1.8f;

// A path index limited to 0..count.
int32_t ClampIndex(int32_t index, int32_t count);

// Ground-plane distance a walker at `from`, heading for point `fromIndex`,
// covers until it stands at `to` heading for point `toIndex` (toIndex at
// least fromIndex; both limited to the path).
float DistanceAlong(const sPath& path, int32_t fromIndex, const Vector3& from, int32_t toIndex, const Vector3& to);

// Whether a move from (oldIndex, oldPosition) to (newIndex, newPosition)
// reaches the action. coopPlanning: the owner's client is in its planning
// pause in a co-op game, when throws and launches are never reached.
bool IsReached(const sActionWPData& action, const sPath& path, bool coopPlanning, int32_t oldIndex,
               const Vector3& oldPosition, int32_t newIndex, const Vector3& newPosition);

// A committed splice: the pending path replaced the stretch between `from`
// and `to` of the movement path, reversed when to < from.
struct sSplice {
  int32_t lo = 0;
  int32_t hi = 0;
  int32_t pendingCount = 0;
  bool reversed = false;

  sSplice(int32_t from, int32_t to, int32_t pendingCount_);
  // An action of the movement path inside the replaced stretch (lo < p <= hi).
  bool Replaces(int32_t pathIndex) const { return pathIndex > lo && pathIndex <= hi; }
  // The movement-path index of an action placed on the pending path at p.
  int32_t MapPending(int32_t p) const { return (reversed ? pendingCount - p : p) + lo; }
  // The new index of an action behind the stretch.
  int32_t ShiftLater(int32_t p) const { return p + pendingCount + lo - hi; }
};

// The pending point a jump placed at pending index p is anchored at once the
// stretch is reversed: the point nearest to `placement` among the points
// after p, searched until the first one farther than 1.8 m. p itself when
// no following point is that close.
int32_t FindReversedJumpAnchor(const sPath& pending, int32_t p, const Vector3& placement);

// Whether the edit fits the paths it changes; `why` names the fault.
bool CheckPathEdit(const sPathEdit& edit, int32_t pathCount, int32_t pendingCount, const char** why);

}  // namespace PlanPath
