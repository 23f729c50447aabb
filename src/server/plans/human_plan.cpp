// The human's plan: its waypoints in path order, the plan actions and path
// edits clients send, splicing an edited stretch into the movement path, and
// reaching the next waypoint on the way.
#include <algorithm>

#include "common/actionwp/actionwp.h"
#include "common/game_common/game_common.h"
#include "common/gameplay/gameplay.h"
#include "core/log.h"
#include "core/networkprotocol/bitpacker.h"
#include "server/actionwp_server/actionwp_internal.h"
#include "server/actionwp_server/actionwp_server.h"
#include "server/game_server/game_server.h"
#include "server/human_server/human_server.h"
#include "server/human_server/human_server_internal.h"
#include "server/plans/planpath.h"

using namespace ActionWPInternal;

namespace {
// Bounds the stack array of copies in CommitPathSplice. Past 128, an action in the replaced
// stretch is removed without being placed again.
constexpr int32_t kMaxKeptCopies = 128;
// The longest path edit: every point of a full path and its header.
constexpr int32_t kMaxPlanEventBytes = 8 * 8192 + 16;

// Jumps are special twice in this file: AddPlanAction exempts them from the rule of one action per
// target, and CommitPathSplice swaps their two ends when a stretch is reversed.
bool IsJump(int32_t type) { return type == ACTIONWP_JUMP_OVER_OBSTACLE || type == ACTIONWP_JUMP_THROUGH_WINDOW; }

// Null entries are skipped, so an index from here names a waypoint that can be dereferenced. -1
// when the id is not in the list.
int32_t IndexOf(const Array<ActionWP_Server*>& list, uint32_t waypointId) {
  for (int32_t i = 0; i < list.Count(); ++i)
    if (list[i] && list[i]->id == waypointId) return i;
  return -1;
}

// The lowest client bit of a controller mask.
uint32_t LowestBit(uint32_t mask) {
  // Mask 6 (binary 0110) gives 1. An empty mask gives 0 just as client 0 does, so the caller has
  // to rule it out first.
  for (uint32_t i = 0; i < 4; ++i)
    if (mask & (1u << i)) return i;
  return 0;
}
}  // namespace

// ---------------------------------------------------------------------------
// Plan events

void Human_Server::Net_OnEntityEvent(uint32_t senderMask, int32_t event, int32_t sequence, BitPacker* payload) {
  // These four change the plan and are handled here; other events go to the base class before the
  // controller check below.
  const bool planEvent = event == ENTITYEVENT_REMOVE_ACTION || event == ENTITYEVENT_PATH_EDIT ||
                         event == ENTITYEVENT_ADD_ACTION || event == ENTITYEVENT_REMOVE_WAYPOINT;
  if (!planEvent) {
    Entity_Server::Net_OnEntityEvent(senderMask, event, sequence, payload);
    return;
  }
  // Clients plan only for the humans they control.
  if (!(senderMask & controllerMask)) {
    if (LogAllowed(senderMask, event))
      g_Logger.Printf("[Warning] Human_Server::Net_OnEntityEvent() event %d for human %u from a client that does not "
                      "control it\n",
                      event, id);
    return;
  }
  if (!payload) return;
  // Leaving the switch with break leads to the malformed-event log at the bottom; a case that
  // dealt with its event returns instead.
  switch (event) {
    case ENTITYEVENT_REMOVE_ACTION:
    case ENTITYEVENT_REMOVE_WAYPOINT: {
      const uint32_t waypointId = payload->ReadBits(32);
      if (payload->readError) break;
      const int32_t index = IndexOf(planWaypoints, waypointId);
      if (index < 0) return;  // unknown ids are ignored
      // This event retires the waypoint outright, while REMOVE_ACTION below first offers it the
      // chance to detach.
      if (event == ENTITYEVENT_REMOVE_WAYPOINT) {
        RemoveActionWaypointAt(index);
        return;
      }
      // Dropped: a charge marker stays on its own, anything else goes.
      ActionWP_Server* wp = planWaypoints[index];
      // The entry leaves the list whichever way the waypoint goes. IndexOf matched it by id, so it
      // is not null here.
      planWaypoints.RemoveAt(index);
      if (!wp->DetachFromOwner()) wp->Retire();
      return;
    }
    case ENTITYEVENT_PATH_EDIT:
      OnPathEdit(senderMask, payload);
      return;
    case ENTITYEVENT_ADD_ACTION: {
      // This bit comes before the record and picks the list: set for an action on the pending
      // path, clear for one on the movement path.
      const bool retired = payload->ReadBit();
      sActionWPData data;
      if (payload->readError || !data.Read(payload)) break;
      AddPlanAction(senderMask, retired, false, data);
      return;
    }
  }
  if (LogAllowed(senderMask, event))
    g_Logger.Printf("[Warning] Human_Server::Net_OnEntityEvent() malformed event %d for human %u\n", event, id);
}

// Reads and checks the whole edit, forwards it to the other clients, then applies it. A refused
// edit is neither forwarded nor applied, so both paths and the plan stay as they were.
void Human_Server::OnPathEdit(uint32_t senderMask, BitPacker* payload) {
  // The payload as it came, for the other clients.
  const int32_t start = payload->bytePos;
  const int32_t size = payload->maxBytes - start;
  // Decoding runs on a copy of the reader, so the payload keeps its position and the bytes from
  // start can be forwarded untouched.
  BitPacker in = *payload;
  in.quiet = true;
  PlanPath::sPathEdit edit;
  const char* why = nullptr;
  if (size < 0 || size > kMaxPlanEventBytes || !PlanPath::ReadPathEdit(&in, edit)) {
    why = "malformed";
  } else {
    // A detour that never met the path again ends past it (99999): it
    // replaces the rest of the path.
    if (edit.mode == PlanPath::sPathEdit::MODE_COMMIT && edit.count > uint32_t(path.Count()))
      edit.count = uint32_t(path.Count());
    PlanPath::CheckPathEdit(edit, path.Count(), pendingPath.Count(), &why);
  }
  if (why) {
    if (LogAllowed(senderMask, ENTITYEVENT_PATH_EDIT))
      g_Logger.Printf("[Warning] Human_Server::OnPathEdit() path edit for human %u refused: %s\n", id, why);
    return;
  }
  // What goes out is the raw payload, so a commit that ended at 99999 still carries 99999 there,
  // not the count limited above.
  const uint32_t others = kAllClients & ~senderMask;
  // A long path does not fit a pooled message: sent the way the whole path is.
  if (others != 0 && size > 0) HumanInternal::SendEntityEventBytes(this, ENTITYEVENT_PATH_EDIT, others, payload->data + start, size);

  const int32_t n = edit.points.Count();
  switch (edit.mode) {
    // The range removal spares its lower bound: a cut at 5 in a path of 20 drops actions at 6 to
    // 20 and keeps those at 5. A cut at 0 would spare actions at index 0, hence the full clear.
    case PlanPath::sPathEdit::MODE_TRUNCATE:
      if (edit.start == 0)
        ClearActionWaypoints();
      else
        RemoveActionWaypointsInRange(int32_t(edit.start), path.Count());
      [[fallthrough]];
    case PlanPath::sPathEdit::MODE_SET:
      // The path ends where the edit ends: start 10 with 3 points leaves 13, however long it was
      // before. CheckPathEdit has refused a start beyond the path, so no gap of unset points can
      // open.
      path.Resize(int32_t(edit.start) + n);
      for (int32_t i = 0; i < n; ++i) path.points[int32_t(edit.start) + i] = edit.points[i];
      return;
    case PlanPath::sPathEdit::MODE_SET_PENDING:
      // Same rule on the pending path. The movement path stays as it is until a commit.
      pendingPath.Resize(int32_t(edit.start) + n);
      for (int32_t i = 0; i < n; ++i) pendingPath.points[int32_t(edit.start) + i] = edit.points[i];
      pathHoldIndex = int32_t(edit.holdIndex);
      return;
    case PlanPath::sPathEdit::MODE_DROP_PENDING:
      ClearPendingPlan();
      return;
    case PlanPath::sPathEdit::MODE_COMMIT:
      // For a commit, start and count are the two ends of the replaced stretch, not a start and a
      // length. A start above count means the stretch is walked in reverse.
      CommitPathSplice(int32_t(edit.start), int32_t(edit.count));
      return;
  }
}

// ---------------------------------------------------------------------------
// Adding and removing

ActionWP_Server* Human_Server::AddPlanAction(uint32_t clientMask, bool intoRetired, bool noEcho,
                                              const sActionWPData& action) {
  // Returns the waypoint that now stands for the action, which may be one that was there already,
  // or null when the human is dead or no waypoint could be created.
  if (!IsAlive()) return nullptr;
  sActionWPData data = action;
  data.ownerId = id;  // whatever the sender wrote, the action is this human's
  // retiredWaypoints holds the actions of the pending path until CommitPathSplice merges them or
  // ClearPendingPlan drops them.
  Array<ActionWP_Server*>& list = intoRetired ? retiredWaypoints : planWaypoints;

  // An action for a point already passed happens where the human stands.
  const bool onTheSpot = !intoRetired && path.currentIndex > data.pathIndex;
  // With currentIndex 7, an action sent for index 4 is moved to the human's position and index 7.
  // One sent for index 7 is not yet passed and keeps its place.
  if (onTheSpot) {
    data.position = position;
    data.pathIndex = path.currentIndex;
  }

  // One action per target; a detached marker on it is taken over.
  ActionWP_Server* wp = nullptr;
  // Grenade targets and jumps skip the search for an existing action, so several of them may share
  // a target.
  Entity_Common* target = FindEntity(data.targetId);
  const bool grenadeTarget = IsOfTypeName(target, "GrenadeTarget");
  if (target && !grenadeTarget && !IsJump(data.type)) {
    // The existing action is returned unchanged and no event goes out. The search covers the
    // chosen list alone, so a planned and a pending action can share a target until
    // CommitPathSplice removes the planned one.
    for (ActionWP_Server* other : list)
      if (other && other->data.targetId == data.targetId) return other;
    // Detached markers are in neither list of this human, so they are looked for among all
    // waypoints. Those done or marked for deletion are passed over.
    for (LinkedList<ActionWP_Server>* n = LinkedList<ActionWP_Server>::ClassList().first; n; n = n->next) {
      ActionWP_Server* other = n->owner;
      if (other && !other->markedForDeletion && other->IsDetached() && !other->IsDone() &&
          other->data.targetId == data.targetId) {
        wp = other;
        break;
      }
    }
    if (wp) {
      // The marker keeps its type and the rest of its record; just its place, its owner and the
      // detached flag change. Scale and rotation are read back so that the move does not reset
      // them.
      wp->data.position = data.position;
      wp->data.pathIndex = data.pathIndex;
      wp->data.ownerId = id;
      wp->data.flags &= ~uint32_t(sActionWPData::FLAG_DETACHED);
      Matrix3 r;
      wp->GetRotation(r);
      wp->SetTransform(wp->GetScale(), data.position, r);
    }
  }

  int32_t at = list.Count();
  if (onTheSpot) {
    // The new action takes the front, so one already running there is retired first, which also
    // releases the halt it put on the human. onTheSpot rules out the pending list, so list is
    // planWaypoints, the one RemoveActionWaypointAt works on.
    if (list.Count() > 0 && list[0]->IsStarted() && !list[0]->IsDone()) RemoveActionWaypointAt(0);
    at = 0;
  } else {
    // Goes before the first larger index, and so behind equal ones: a new 5 among 2, 5, 5, 9 lands
    // between the second 5 and the 9.
    for (int32_t i = 0; i < list.Count(); ++i)
      if (list[i]->data.pathIndex > data.pathIndex) {
        at = i;
        break;
      }
  }

  if (!wp) {
    GameServer* server = Server_Current();
    Entity_Server* e = server ? server->CreateEntity("Action Waypoint", nullptr) : nullptr;
    // The entity is created by name, so its type is checked before the cast below. One of another
    // type is marked for deletion instead of being used.
    if (e && e->GetEntityType() != ActionWP_Server::s_EntityType) {
      e->markedForDeletion = true;
      e = nullptr;
    }
    if (!e) {
      g_Logger.Printf("[Error] Human_Server::AddPlanAction() cannot create a waypoint for human %u\n", id);
      return nullptr;
    }
    wp = static_cast<ActionWP_Server*>(e);
    wp->Init();
    wp->SetTransform(1.0f, data.position, Matrix3());
    // The record has to be in place before the shapes are built from it, and the bounds come out
    // of that build, so these steps keep their order.
    wp->data = data;
    Vector3 boundsMin, boundsMax;
    wp->shapes.Clear();
    wp->data.BuildCollisionShapes(data.position, wp->shapes, boundsMin, boundsMax);
    wp->SetLocalBounds(boundsMin, boundsMax);
    wp->UpdateCollisionData();
    // A reservation already held is left alone. Finish() gives this one back, and does so only
    // while it still carries the owner's id.
    if (target && !grenadeTarget && target->GetReservedBy() == 0) target->SetReservedBy(id);
  }

  // Both a new waypoint and a taken-over marker pass through here, and the event is raised once
  // the waypoint is in its list.
  list.Insert(wp, at);
  if (!noEcho) wp->Net_BeginReliableEvent(ENTITYEVENT_ADD_ACTION, clientMask);
  return wp;
}

// Null, or a waypoint that is not in the plan, is ignored.
void Human_Server::RemoveActionWaypoint(ActionWP_Server* waypoint) {
  const int32_t index = waypoint ? planWaypoints.Find(waypoint) : -1;
  if (index >= 0) RemoveActionWaypointAt(index);
}

// Retires without offering to detach, unlike ClearActionWaypoints and
// RemoveActionWaypointsInRange. An index outside the list is ignored.
void Human_Server::RemoveActionWaypointAt(int32_t index) {
  if (index < 0 || index >= planWaypoints.Count()) return;
  ActionWP_Server* wp = planWaypoints[index];
  if (wp) wp->Retire();
  planWaypoints.RemoveAt(index);
}

void Human_Server::ClearActionWaypoints() {
  for (ActionWP_Server* wp : planWaypoints)
    if (wp && !wp->DetachFromOwner()) wp->Retire();
  planWaypoints.Clear();
}

// Takes actions with from < pathIndex <= to, the same bounds as sSplice::Replaces. Null entries go
// too, wherever they are. The loop index moves on only past entries that stay, since a removal
// shifts the next one into its place.
void Human_Server::RemoveActionWaypointsInRange(int32_t from, int32_t to) {
  for (int32_t i = 0; i < planWaypoints.Count();) {
    ActionWP_Server* wp = planWaypoints[i];
    const int32_t p = wp ? wp->data.pathIndex : 0;
    if (wp && !(p > from && p <= to)) {
      ++i;
      continue;
    }
    planWaypoints.RemoveAt(i);
    if (wp && !wp->DetachFromOwner()) wp->Retire();
  }
}

// Pending actions are retired without the chance to detach. The hold index goes back to 0 with the
// path.
void Human_Server::ClearPendingPlan() {
  for (ActionWP_Server* wp : retiredWaypoints)
    if (wp) wp->Retire();
  retiredWaypoints.Clear();
  pendingPath.Resize(0);
  pendingPath.currentIndex = 0;
  pathHoldIndex = 0;
}

// Example: splicing 3 pending points over 4 to 10 removes actions at 5 to 10, leaves those up to 4
// alone and moves one at 12 to 12 + 3 + 4 - 10 = 9. The order matters: points first, then removal,
// shifting, merging, and last the kept actions, which are searched for on the finished path.
void Human_Server::CommitPathSplice(int32_t from, int32_t to) {
  const PlanPath::sSplice splice(from, to, pendingPath.Count());
  path.ReplacePoints(pendingPath.points.Data(), pendingPath.Count(), from, to);

  // Actions on targets in the replaced stretch are kept aside, to be placed
  // again where the new path meets their target.
  sActionWPData kept[kMaxKeptCopies];
  // Records are copied, not pointers, because the removal below may retire the waypoints
  // themselves.
  int32_t keptCount = 0;
  for (const ActionWP_Server* wp : planWaypoints)
    if (wp && splice.Replaces(wp->data.pathIndex) && wp->GetTarget() && keptCount < kMaxKeptCopies)
      kept[keptCount++] = wp->data;

  RemoveActionWaypointsInRange(splice.lo, splice.hi);
  // An incoming action replaces a planned one on the same target wherever that lies on the path,
  // which restores one action per target. Target 0 means none, so those are not compared.
  for (const ActionWP_Server* retired : retiredWaypoints) {
    if (!retired || retired->data.targetId == 0) continue;
    for (int32_t i = 0; i < planWaypoints.Count();)
      if (planWaypoints[i]->data.targetId == retired->data.targetId)
        RemoveActionWaypointAt(i);
      else
        ++i;
  }

  // The actions behind the stretch move with their points.
  for (ActionWP_Server* wp : planWaypoints)
    if (wp->data.pathIndex > splice.hi) wp->data.pathIndex = splice.ShiftLater(wp->data.pathIndex);

  // The stretch's own actions take their places on the movement path.
  Array<ActionWP_Server*> incoming(std::move(retiredWaypoints));
  // The incoming waypoints now belong to this loop. retiredWaypoints must be empty after the move,
  // since ClearPendingPlan at the end retires whatever it still holds.
  for (ActionWP_Server* wp : incoming) {
    int32_t p = wp->data.pathIndex;
    if (splice.reversed && IsJump(wp->data.type)) {
      // Walked the other way, the jump starts from where it used to land.
      std::swap(wp->data.position, wp->data.point2);
      // The anchor is looked up in pending indexes, before MapPending turns them into
      // movement-path indexes.
      p = PlanPath::FindReversedJumpAnchor(pendingPath, p, wp->data.position);
      Matrix3 r;
      wp->GetRotation(r);
      wp->SetTransform(wp->GetScale(), wp->data.position, r);
    }
    // With 6 pending points and lo 4, pending index 2 becomes 6 going forward and 6 - 2 + 4 = 8 in
    // reverse. Reversal also turns the order of the actions around, which is why they are sorted
    // next.
    wp->data.pathIndex = PlanPath::ClampIndex(splice.MapPending(p), PlanPath::kMaxPathIndex);
  }
  // In path order; equal indexes keep their order of arrival.
  std::stable_sort(incoming.begin(), incoming.end(), [](const ActionWP_Server* a, const ActionWP_Server* b) {
    return a->data.pathIndex < b->data.pathIndex;
  });
  // After the removal and the shift, an index above lo belongs to an action behind the stretch, so
  // the block goes in front of the first of those, or at the end when there is none.
  int32_t at = planWaypoints.Count();
  for (int32_t i = 0; i < planWaypoints.Count(); ++i)
    if (planWaypoints[i]->data.pathIndex > splice.lo) {
      at = i;
      break;
    }
  for (ActionWP_Server* wp : incoming) planWaypoints.Insert(wp, at++);

  for (int32_t k = 0; k < keptCount; ++k) {
    sActionWPData& copy = kept[k];
    bool replaced = false;
    for (const ActionWP_Server* wp : incoming)
      if (wp->data.targetId == copy.targetId) replaced = true;
    Entity_Common* target = FindEntity(copy.targetId);
    // Nothing is placed again when the new stretch brought its own action for that target, or when
    // the target no longer exists.
    if (replaced || !target) continue;
    // The search starts at the last point of the new stretch: lo 4 with 3 pending points gives 6.
    // An empty stretch at the path's start would give -1, hence the limit to 0.
    int32_t first = splice.lo + splice.pendingCount - 1;
    if (first < 0) first = 0;
    int32_t index = Gameplay_FindPathCrossing(path.points.Data(), path.Count(), first, target);
    // Where no crossing is found the action is gone for good, as its waypoint was already removed
    // above.
    if (index < 0) continue;
    Vector3 point = path.points[index];
    Gameplay_BacktrackPathNearEntity(path, copy.targetId, index, point);
    copy.pathIndex = index;
    copy.position = point;
    // Started, done and the other flags are dropped so that the copy begins afresh; progress and
    // hold time restart for the same reason.
    copy.flags &= sActionWPData::FLAG_FACING_LOCK;
    copy.progress = 0;
    copy.holdTimer = ActionWP_Server::kHoldTimeMs;
    // Goes through the normal way in, so the rules on passed points, shared targets and
    // reservations apply again.
    AddPlanAction(controllerMask, false, false, copy);
  }
  // Comes last because the steps above still read the pending points and their count.
  ClearPendingPlan();
}

// ---------------------------------------------------------------------------
// Reaching waypoints

bool Human_Server::IsWaypointReached(const ActionWP_Server* waypoint, const sPath& walked, uint32_t mask,
                                     int32_t oldIndex, const Vector3& oldPosition, int32_t newIndex,
                                     const Vector3& newPosition) const {
  if (!waypoint) return false;
  // Stays false when no client or all four control the human, since neither case points to a
  // single client's pause. The pause flag is shifted by the client's number: mask 4 is client 2
  // and tests GAMEFLAG_PAUSE << 2.
  bool coopPlanning = false;
  if (g_CurrentGame && (g_CurrentGame->gameFlags & GAMEFLAG_COOP) && (mask & 15u) != 0 && (mask & 15u) != 15u)
    coopPlanning = (g_CurrentGame->gameFlags & (uint32_t(GAMEFLAG_PAUSE) << LowestBit(mask))) != 0;
  return PlanPath::IsReached(waypoint->data, walked, coopPlanning, oldIndex, oldPosition, newIndex, newPosition);
}

// Tests one waypoint against a move and starts it when reached. newIndex and newPosition go in as
// the planned end of the move and may come back pulled onto the waypoint. After true the waypoint
// can already be retired, so a caller should not count on it still being in the plan.
bool Human_Server::CheckWaypointReached(ActionWP_Server* waypoint, int32_t oldIndex, const Vector3& oldPosition,
                                        int32_t& newIndex, Vector3& newPosition) {
  // Finished waypoints at the front leave at the next prune; they count as gone.
  int32_t front = 0;
  while (front < planWaypoints.Count() && planWaypoints[front]->IsDone()) ++front;
  const int32_t index = waypoint ? planWaypoints.Find(waypoint) : -1;
  // Covers a waypoint that is not in the plan (-1) as well as a finished one at the front. Past
  // this line index is at least front, so planWaypoints[front] exists.
  if (index < front) return false;

  ActionWP_Server* first = planWaypoints[front];
  if (first->IsStarted()) {
    // Only a look or a free sprint lets the next waypoint be reached on the way.
    const bool passable = ActionWP_IsLookType(first->data.type) ||
                          (first->data.type == ACTIONWP_SPRINT && first->data.goCode == 0);
    if (!passable || index != front + 1) return false;
    if (!IsWaypointReached(waypoint, path, controllerMask, oldIndex, oldPosition, newIndex, newPosition))
      return false;
    // Worked out before the removal, because retiring the first waypoint changes its record.
    const bool sprints = first->data.type == ACTIONWP_SPRINT && waypoint->data.type == ACTIONWP_SPRINT &&
                         waypoint->data.goCode == 0;
    RemoveActionWaypointAt(front);
    if (sprints) {
      // A second sprint where one runs already adds nothing.
      RemoveActionWaypoint(waypoint);
      return true;
    }
  } else {
    if (index != front) return false;
    if (!IsWaypointReached(waypoint, path, controllerMask, oldIndex, oldPosition, newIndex, newPosition))
      return false;
  }

  // Begin marks it started and TryStart runs it once. That run may halt the human, so IsHalted is
  // asked only afterwards.
  waypoint->Begin();
  waypoint->TryStart();
  if (IsHalted() && !ActionWP_IsLookType(waypoint->data.type)) {
    // The human stops exactly on it.
    newIndex = PlanPath::ClampIndex(waypoint->data.pathIndex, path.Count());
    newPosition = waypoint->data.position;
  }
  return true;
}
