// The NPC movement controller and the weapon pickup task.
#include "server/ai/ai_movement.h"

#include <cmath>

#include "common/collisionworld/collisionworld.h"
#include "common/entity_common/entity_common.h"
#include "common/entitytemplates/entitytemplate.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "core/log.h"
#include "common/pathfinder/pathfinder.h"
#include "server/ai/ai_brain.h"
#include "server/ai/coverpoints.h"
#include "server/entities/dave_server.h"
#include "server/entities/simpleentities_server.h"
#include "server/game_server/game_server.h"
#include "server/human_server/human_server.h"

namespace AI {

namespace {
// This one is compared with a squared length, so it reaches about 0.07 units, while kArrivedAxis
// is a plain distance of 0.005. MoveTo therefore accepts a goal as reached from further off than
// the check in Update does.
constexpr float kArrivedSq = 0.005f;       // squared: a goal this near is reached at once
constexpr float kArrivedAxis = 0.005f;     // per axis, while moving
constexpr float kShortMoveSq = 1.0f;       // shorter moves are walked...
constexpr float kShortMoveAxis = 0.75f;    // ...when this near on both axes...
constexpr float kShortMovePath = 1.0f;     // ...and the path is this short
constexpr int32_t kRunSpeedModifier = 70;  // percent
constexpr float kDoorLookAhead = 0.6f;
// Applied to the full ground extent that RadiusOf returns, not to half of it: a human 1.0 wide
// gets a door band of 0.705.
constexpr float kDoorBandFactor = 0.705f;  // of the human's radius
constexpr float kWaitBandFactor = 0.705f;  // of the summed radii
constexpr float kWaitFacingDot = -0.6f;
constexpr float kBlockedGoalPath = 3.0f;
constexpr int32_t kFreeSpotTries = 7;
constexpr float kFreeSpotRadius = 0.24f;
// A fraction of the offset between the two humans, not a distance: standing 0.5 apart, one call
// moves the human 0.008.
constexpr float kSeparateStanding = 0.016f;
constexpr float kSeparateMoving = 0.008f;
constexpr uint32_t kSeparateFreeBits = 6;
constexpr uint32_t kAvoidBits = 0x6000;
constexpr float kPickupRangeSq = 10000.0f;
constexpr float kPickupMovedAxis = 0.1f;
constexpr float kPickupReachSq = 2.1f;

// Shared by all movement controllers. PlanPath flips it at each search, so consecutive searches
// alternate between passing kAvoidBits and passing 0, whichever human asks.
bool g_AvoidNextQuery = false;

// The larger ground extent of the bounds: the "radius" the door and waiting
// bands are measured in.
float RadiusOf(const Entity_Common* e) {
  const float ex = e->worldBoundsMax.x - e->worldBoundsMin.x;
  const float ez = e->worldBoundsMax.z - e->worldBoundsMin.z;
  return ex > ez ? ex : ez;
}

Vector2 Ground(const Vector3& v) { return Vector2(v.x, v.z); }

// Squared distance from a ground point to an entity's ground rectangle (0 inside).
float DistanceSqToRect(const Entity_Common* e, const Vector2& p) {
  const float dx = p.x < e->worldBoundsMin.x   ? e->worldBoundsMin.x - p.x
                   : p.x > e->worldBoundsMax.x ? p.x - e->worldBoundsMax.x
                                               : 0.0f;
  const float dz = p.y < e->worldBoundsMin.z   ? e->worldBoundsMin.z - p.y
                   : p.y > e->worldBoundsMax.z ? p.y - e->worldBoundsMax.z
                                               : 0.0f;
  return dx * dx + dz * dz;
}

bool SameGame(const Entity_Server* e, const GameServer* server) {
  return server && e->gameNode.head == &server->entityList;
}

// The map is centred on the origin: a mapWidth of 40 limits x to the range -20 to 20. Without a
// current server the point is returned as it is.
Vector2 ClampToMap(const Vector2& p) {
  const GameServer* server = Server_Current();
  if (!server) return p;
  const float hx = float(server->mapWidth) * 0.5f, hz = float(server->mapHeight) * 0.5f;
  return Vector2(p.x < -hx ? -hx : (p.x > hx ? hx : p.x), p.y < -hz ? -hz : (p.y > hz ? hz : p.y));
}

// Humans stamp their own cells on the grid, so a cell held by a human counts
// as free: otherwise nobody standing close to another could ever step aside.
bool IsFreeOfAllButHumans(const Vector2& p, uint32_t mask) {
  const Pathfinder* grid = g_CurrentGame ? g_CurrentGame->pathfinder : nullptr;
  if (!grid || grid->GetWidth() == 0) return false;
  const uint32_t cell = grid->GetCellFlags(p.x, p.y);
  if (!(cell & mask)) return true;
  // The upper 16 bits of a cell hold the id of the entity that stamped it: 0x00250001 belongs to
  // entity 37. A blocked cell with owner 0 has no human to excuse it and stays blocked.
  const uint32_t ownerId = cell >> 16;
  return ownerId != 0 && dynamic_cast<Human_Server*>(g_CurrentGame->GetEntity(ownerId)) != nullptr;
}

// Calls come in pairs around a search, true before it and false after it, with no return between
// them, or the doors would stay off the grid. Locked doors and those below 1 health are skipped in
// both passes, so their grid state is left alone.
void LiftOpenableDoors(bool lift) {
  const GameServer* server = Server_Current();
  for (LinkedList<Dave_Server>* n = LinkedList<Dave_Server>::ClassList().first; n; n = n->next) {
    Dave_Server* door = n->owner;
    if (SameGame(door, server) && door->health >= 1.0f && !door->IsLocked())
      door->UpdateNavGridObstacle(!lift);
  }
}

sHumanCommand* QueueDoorCommand(Human_Server* h, int32_t type, uint32_t doorId, float open) {
  sHumanCommand* c = h->AddCommand(type, true);
  if (!c) return nullptr;  // a full queue has logged its line
  c->target = doorId;
  // Callers pass 1 to open the door and -1 to close it.
  c->pointA.x = open;
  c->pointA.y = -1.0f;  // never kicked
  return c;
}
}  // namespace

// A reservation lapses by itself when its holder is gone, is not a human, has less than 1 health
// or is marked for deletion, so a dying human need not give its pickup back.
bool PickupMayReserve(const EquipmentPickup_Server* pickup, const Human_Server* human) {
  if (pickup->reservingHumanId == 0 || pickup->reservingHumanId == human->id) return true;
  const GameServer* server = Server_Current();
  const auto* holder =
      server ? dynamic_cast<const Human_Server*>(server->GetEntity(pickup->reservingHumanId)) : nullptr;
  return !holder || holder->health < 1.0f || holder->markedForDeletion;
}

// ---------------------------------------------------------------------------
// Movement controller

void sMoveController::ResetPathQueryToggle() { g_AvoidNextQuery = false; }

// Looked up by id on each use, so a door removed from the map reads as null and no stale pointer
// is kept.
Dave_Server* sMoveController::GetDave() const {
  if (daveId == 0 || !g_CurrentGame) return nullptr;
  return dynamic_cast<Dave_Server*>(g_CurrentGame->GetEntity(daveId));
}

// The door must be fetched before daveId is cleared, since GetDave reads it. userCount is shared
// by the humans using the door, so the close command is queued only when the last of them leaves,
// and only if closeDoorsBehind is set.
void sMoveController::ReleaseDoor(bool closeBehind) {
  Dave_Server* door = GetDave();
  daveId = 0;
  if (!door) return;  // removed: nothing to give back
  if (door->userCount > 0) --door->userCount;
  if (closeBehind && closeDoorsBehind && door->userCount == 0 && owner)
    QueueDoorCommand(owner, HCMD_CLOSE_DAVE, door->id, -1.0f);
}

// Callers learn the outcome from moving and state, which are read back from the owner's path:
// points left mean STATE_MOVING, none mean STATE_NO_PATH. The goal is clamped to the map first, so
// clampedDestination can differ from what was asked.
void sMoveController::PlanPath(const Vector2& goal) {
  clampedDestination = ClampToMap(goal);
  Pathfinder* grid = g_CurrentGame ? g_CurrentGame->pathfinder : nullptr;
  if (grid && grid->GetWidth() > 0) {
    Vector3* points = nullptr;
    int32_t count = 0;
    const uint32_t avoid = g_AvoidNextQuery ? kAvoidBits : 0;
    g_AvoidNextQuery = !g_AvoidNextQuery;
    const Vector3 target(clampedDestination.x, 0.0f, clampedDestination.y);
    // The human's own obstacle covers the cell it starts from, and the doors
    // it can open on the way are no walls: both are lifted for the search.
    owner->UpdateNavGridObstacle(false);
    LiftOpenableDoors(true);
    const bool found = grid->FindPath(owner->position, target, points, count, PHYSICS_BLOCKS_MOVEMENT, avoid);
    LiftOpenableDoors(false);
    owner->UpdateNavGridObstacle(true);
    if (found && points) owner->SetPath(points, count);
  }
  // The point before the last one needs a path of at least two points; a shorter path gives the
  // invalid point.
  const int32_t n = owner->path.Count();
  beforeLastPoint = n >= 2 ? Ground(owner->path.points[n - 2]) : g_InvalidPoint2D;
  moving = owner->HasPathPointsLeft();
  running = running && moving;
  state = moving ? STATE_MOVING : STATE_NO_PATH;
}

void sMoveController::MoveTo(const Vector2& destination_, bool run, bool noFreeSpotRetry_) {
  if (!owner) return;
  destination = destination_;
  noFreeSpotRetry = noFreeSpotRetry_;
  const Vector2 offset = destination - Ground(owner->position);
  // Stop clears moving, so it is set again for Update to have something to finish, and
  // lastUpdateTime 0 gets past the interval check. From 0.05 away the squared offset 0.0025 passes
  // here but fails the 0.005 axis test in Update, which then reports the arrival because the
  // cleared path has no points left.
  if (offset.LengthSquared() < kArrivedSq) {
    Stop(STATE_STOPPED);
    moving = true;  // the next Update reports the arrival
    lastUpdateTime = 0;
    return;
  }
  PlanPath(destination);
  const Vector2 near = clampedDestination - Ground(owner->position);
  // Has to follow PlanPath, because the remaining length is that of the new path. A goal 0.5 away
  // along a path of 0.7 is walked, but the same goal behind a wall with a path of 3 keeps the
  // requested run.
  if (offset.LengthSquared() < kShortMoveSq && std::fabs(near.x) <= kShortMoveAxis &&
      std::fabs(near.y) <= kShortMoveAxis && GetRemainingDistance() < kShortMovePath)
    run = false;
  running = run;
  owner->moveSpeedModifier = run ? kRunSpeedModifier : defaultSpeedModifier;
  owner->turnSpeedModifier = 0;
  if (!moving) return;
  // The path may end somewhere other than the requested point, for instance after clamping. The
  // destination takes over the real end point, since Update compares the position with destination
  // and could otherwise miss the arrival.
  const Vector3& last = owner->path.points[owner->path.Count() - 1];
  if (std::fabs(last.x - destination.x) > 0.0001f || std::fabs(last.z - destination.y) > 0.0001f ||
      last.y != 0.0f)
    destination = Ground(last);
  // The tolerance is close to float precision, so this catches only a path that ends where the
  // human already stands.
  if (std::fabs(owner->position.x - destination.x) <= 1.2e-7f &&
      std::fabs(owner->position.z - destination.y) <= 1.2e-7f)
    Stop(STATE_STOPPED);
  else
    arrived = false;
}

// Gives 0 when not moving, so a "less than" test on the result also passes with no path at all.
float sMoveController::GetRemainingDistance() const {
  if (!moving || !owner) return 0.0f;
  return owner->path.GetRemainingLength(owner->position, owner->path.Count());
}

void sMoveController::UpdateDoors() {
  const float band = kDoorBandFactor * RadiusOf(owner);
  const float bandSq = band * band;
  const Vector2 here = Ground(owner->position);
  Dave_Server* current = GetDave();

  // Leaving: out of the band with the point behind still in it; also once
  // well past it and walking away, so a long step never keeps a use.
  if (current) {
    // Two ways to leave, shown with a band of 0.5, which makes far 1.1. At 0.55 past the door the
    // point 0.6 behind is still in the band, so the door is released. After a long step to 1.3 the
    // point behind is at 0.7, outside the band, but 1.3 exceeds 1.1 and 0.7 is nearer than 1.3, so
    // it is released too.
    const float hereSq = DistanceSqToRect(current, here);
    if (hereSq >= bandSq) {
      const Vector3& dir = owner->path.direction;
      const Vector2 behind = here - Vector2(dir.x, dir.z) * kDoorLookAhead;
      const float behindSq = DistanceSqToRect(current, behind);
      const float far = band + kDoorLookAhead;
      if (behindSq < bandSq || (hereSq > far * far && behindSq < hereSq)) ReleaseDoor(true);
    }
  }

  // Doors are taken up by the point ahead on the path, not by the human's own position, so the
  // open command is queued before the human gets there. With no point ahead there is no door to
  // look for.
  Vector3 ahead;
  if (!owner->path.GetPointAhead(owner->position, kDoorLookAhead, ahead)) return;
  const GameServer* server = Server_Current();
  for (LinkedList<Dave_Server>* n = LinkedList<Dave_Server>::ClassList().first; n; n = n->next) {
    Dave_Server* door = n->owner;
    if (!SameGame(door, server) || door->health < 1.0f) continue;
    if (!(DistanceSqToRect(door, Ground(ahead)) < bandSq)) continue;
    // Already counted as a user; going on would raise userCount again for the same human.
    if (door->id == daveId) return;
    // Must come before daveId is overwritten, since ReleaseDoor finds the old door through it.
    if (daveId != 0) ReleaseDoor(true);  // a switch leaves the old door as if walked out
    daveId = door->id;
    ++door->userCount;
    if (door->IsClosedOrClosing()) QueueDoorCommand(owner, HCMD_OPEN_DAVE, door->id, 1.0f);
    return;
  }
}

void sMoveController::UpdateWaiting() {
  const GameServer* server = Server_Current();
  const Vector2 mySteer = owner->lookAheadPoint;
  // Points from the steering point back to the owner, so it is the reverse of the owner's heading.
  // It stays zero when the two points coincide.
  Vector2 d = Ground(owner->position) - mySteer;
  const float length = d.Length();
  d = length > 0.0f ? d * (1.0f / length) : Vector2();
  const float myRadius = RadiusOf(owner);
  bool halt = false;
  for (LinkedList<Human_Server>* n = LinkedList<Human_Server>::ClassList().first; n; n = n->next) {
    const Human_Server* other = n->owner;
    if (other == owner || !SameGame(other, server) || !other->IsAlive() || other->collisionSlot < 0) continue;
    // Of two humans in each other's way only the earlier in id order waits.
    if (other->id < owner->id) continue;
    const float reach = kWaitBandFactor * (myRadius + RadiusOf(other));
    // Look-ahead points are compared, not positions: the question is whether both humans are about
    // to step into the same place.
    if (!((other->lookAheadPoint - mySteer).LengthSquared() < reach * reach)) continue;
    const Vector3& facing = other->bodyFacing.current;
    const int32_t head = other->GetHeadCommandType();
    // As d points backwards, a human going the owner's way scores near -1 and one coming toward it
    // near 1. The -0.6 limit lets this term pass over those heading within about 53 degrees of the
    // owner's direction. Moving humans and those about to work a door halt the owner whatever they
    // face.
    halt = (other->HasPathPointsLeft() && facing.x * d.x + facing.z * d.y > kWaitFacingDot) ||
           other->IsMoving() || head == HCMD_OPEN_DAVE || head == HCMD_CLOSE_DAVE;
    // The first overlapping human in list order decides, even when it gives no reason to halt.
    break;
  }
  // Written on each pass in both directions, so a halt ends once the way is clear. A halted flag
  // set elsewhere is cleared here too while the controller is moving.
  if (halt)
    owner->flags |= HUMANFLAG_HALTED;
  else
    owner->flags &= ~uint32_t(HUMANFLAG_HALTED);
}

// True lets Update carry on, also when there was nothing to settle. False means Stop has already
// set STATE_NO_PATH, and Update must return at once or it would overwrite that state.
bool sMoveController::SettleBesideOccupiedGoal() {
  if (owner->IsHalted() || noFreeSpotRetry || !(GetRemainingDistance() < kBlockedGoalPath)) return true;
  const Human_Server* blocker = AI_FindHumanAt(owner, clampedDestination);
  if (!blocker) return true;
  // Tries seven spots on a ring of 0.24 around the destination, about 51 degrees apart. The first
  // lies toward the blocker, and the rest follow by decreasing angle.
  const float a = std::atan2(blocker->position.z - destination.y, blocker->position.x - destination.x);
  const float step = 2.0f * float(M_PI) / float(kFreeSpotTries);
  for (int32_t i = 0; i < kFreeSpotTries; ++i) {
    const float angle = a - float(i) * step;
    const Vector2 spot = destination + Vector2(std::cos(angle), std::sin(angle)) * kFreeSpotRadius;
    // The searcher never blocks its own goal.
    if (!AI_IsStandingRoomAt(spot, PHYSICS_BLOCKS_MOVEMENT, owner->collisionSlot)) continue;
    // Only clampedDestination moves to the spot; destination keeps the original goal. The arrival
    // is then normally noticed by the path running out, not by the axis test in Update.
    PlanPath(spot);
    return true;
  }
  Stop(STATE_NO_PATH);
  return false;
}

void sMoveController::Update() {
  // Cleared on each call, so a consumer has to look at arrived before the next Update or it misses
  // the arrival.
  arrived = false;
  if (!moving || !owner) return;
  // Tested ahead of the interval check, so reaching the goal is noticed on the call where it
  // happens and not up to one interval later.
  if (std::fabs(owner->position.x - destination.x) < kArrivedAxis &&
      std::fabs(owner->position.z - destination.y) < kArrivedAxis) {
    Stop(STATE_STOPPED);
    return;
  }
  const int32_t now = Server_GameTime();
  if (lastUpdateTime != 0 && now - lastUpdateTime < kUpdateIntervalMs) return;
  lastUpdateTime = now;

  // Doors and waiting come before the goal check, because SettleBesideOccupiedGoal does nothing
  // while UpdateWaiting has the owner halted.
  UpdateDoors();
  UpdateWaiting();
  if (!SettleBesideOccupiedGoal()) return;

  const bool wasMoving = moving;
  moving = owner->HasPathPointsLeft();
  running = running && moving;
  state = moving ? STATE_MOVING : STATE_ARRIVED;
  arrived = wasMoving && !moving;
  // The path ran out, so the door use is given back without a close command; the human may be
  // standing in the doorway.
  if (!moving) ReleaseDoor(false);
}

// Raises arrived whenever a move was under way, also when the move is given up with STATE_NO_PATH,
// so arrived has to be read together with state. The owner's path and speed modifiers are reset,
// and a held door is released without closing it.
void sMoveController::Stop(int32_t code) {
  if (owner) {
    owner->moveSpeedModifier = 0;
    owner->turnSpeedModifier = 0;
    owner->ClearPath();
    owner->aiLookPoint = g_InvalidPoint2D;
    clampedDestination = Ground(owner->position);
  }
  if (moving) arrived = true;
  moving = false;
  running = false;
  ReleaseDoor(false);
  state = code;
}

// Pushes the owner straight away from a human standing in the same place, by a small share of
// their offset per call, so they drift apart over several calls. Halted humans are left where they
// are.
void sMoveController::Separate() {
  if (!owner || owner->IsHalted()) return;
  const Human_Server* other = AI_FindHumanAt(owner, Ground(owner->position));
  if (!other) return;
  const Vector2 offset = Ground(owner->position) - Ground(other->position);
  if (offset.LengthSquared() == 0.0f) return;  // no way apart to choose
  const Vector2 moved =
      Ground(owner->position) + offset * (owner->IsMoving() ? kSeparateMoving : kSeparateStanding);
  // The step is dropped when it would lead into something solid. Cells held by humans are
  // accepted, since the overlapping human's own cell is likely to be there.
  if (!IsFreeOfAllButHumans(moved, owner->GetPhysicsFlags() | kSeparateFreeBits)) return;
  Matrix3 rotation;
  owner->GetRotation(rotation);
  owner->SetTransform(owner->scale, Vector3(moved.x, 0.0f, moved.y), rotation);
}

// ---------------------------------------------------------------------------
// Weapon pickup task

EquipmentPickup_Server* sPickupTask::GetPickup() const {
  // A pickup marked for deletion counts as gone although the lookup still finds it, so the task
  // turns to searching again.
  if (pickupId == 0 || !g_CurrentGame) return nullptr;
  auto* pickup = dynamic_cast<EquipmentPickup_Server*>(g_CurrentGame->GetEntity(pickupId));
  return pickup && !pickup->markedForDeletion ? pickup : nullptr;
}

// The task holds one reservation at a time: the former pickup is given back before the new one is
// stamped. Calling it again for the same pickup renews the time, refreshes point and plans a new
// path, which Update uses when the pickup has moved.
void sPickupTask::Reserve(EquipmentPickup_Server* pickup) {
  Human_Server* h = brain->owner;
  if (EquipmentPickup_Server* old = GetPickup(); old && old != pickup) {
    old->reservingHumanId = 0;
    old->reservationTime = -1;
  }
  pickup->reservingHumanId = h->id;
  pickup->reservationTime = Server_GameTime();
  pickupId = pickup->id;
  point = pickup->GetBoundsCenter();
  sMoveController& mover = brain->moveController;
  mover.MoveTo(Vector2(point.x, point.z), true, false);
  // MoveTo plans at once, so a missing path shows here already. The unreachable mark makes the
  // next Search skip this pickup; without it the same nearest one would be chosen again and again.
  if (mover.state == sMoveController::STATE_NO_PATH) {
    g_Logger.Printf("unreachable\n");
    pickup->unreachable = true;
    state = STATE_SEARCH_AGAIN;
  } else {
    state = STATE_WALKING;
  }
}

void sPickupTask::Search() {
  Human_Server* h = brain->owner;
  Entity_Common* linked = nullptr;
  int32_t found = 0;
  // A pickup linked to this human as a target comes first, with no test of distance or of another
  // human's reservation.
  if (h->GetTargetsOfType(EquipmentPickup_Server::s_EntityType, &linked, 1, found) && found > 0)
    if (auto* pickup = dynamic_cast<EquipmentPickup_Server*>(linked);
        pickup && !pickup->markedForDeletion && !pickup->unreachable) {  // no retry loop on a walled-in one
      Reserve(pickup);
      return;
    }
  const GameServer* server = Server_Current();
  EquipmentPickup_Server* best = nullptr;
  // The limit is squared, so pickups 100 units away or more are ignored. It shrinks to the best
  // distance so far, and the reservation test runs only for nearer candidates.
  float bestSq = kPickupRangeSq;
  for (LinkedList<EquipmentPickup_Server>* n = LinkedList<EquipmentPickup_Server>::ClassList().first; n;
       n = n->next) {
    EquipmentPickup_Server* pickup = n->owner;
    if (!SameGame(pickup, server) || pickup->markedForDeletion || pickup->unreachable) continue;
    const float sq = (pickup->position - h->position).LengthSquared();
    if (!(sq < bestSq) || !PickupMayReserve(pickup, h)) continue;
    best = pickup;
    bestSq = sq;
  }
  if (!best) {
    // An end state: Update does nothing in it, so the search is not repeated unless state is set
    // from outside.
    state = STATE_NOT_FOUND;
    return;
  }
  Reserve(best);
}

// The normal course is start, walking, turning, done, with at most one state change per call.
// Losing the pickup or failing to reach it leads to STATE_SEARCH_AGAIN, which skips the test for
// an existing weapon.
void sPickupTask::Update() {
  if (!brain || !brain->owner) return;
  Human_Server* h = brain->owner;
  sMoveController& mover = brain->moveController;
  switch (state) {
    case STATE_START:
      if (h->FindEquipmentOfType(EQUIPMENT_FIREARM) || h->FindEquipmentOfType(EQUIPMENT_SUICIDE_BOMB)) {
        state = STATE_DONE;
        return;
      }
      Search();
      return;
    case STATE_SEARCH_AGAIN:
      Search();
      return;
    case STATE_WALKING: {
      EquipmentPickup_Server* pickup = GetPickup();
      if (!pickup) {  // taken or removed on the way
        state = STATE_SEARCH_AGAIN;
        return;
      }
      const Vector3 centre = pickup->GetBoundsCenter();
      // Compared with the centre stored by Reserve: a shift of more than 0.1 on one axis makes the
      // planned path stale.
      if (std::fabs(centre.x - point.x) > kPickupMovedAxis ||
          std::fabs(centre.y - point.y) > kPickupMovedAxis ||
          std::fabs(centre.z - point.z) > kPickupMovedAxis) {
        Reserve(pickup);
        return;
      }
      // The path can also be lost on the way, when the controller finds the goal occupied and no
      // free spot beside it.
      if (mover.state == sMoveController::STATE_NO_PATH) {
        pickup->unreachable = true;
        state = STATE_SEARCH_AGAIN;
        return;
      }
      if (mover.state == sMoveController::STATE_MOVING) return;
      const Vector3 toward(point.x - h->position.x, 0.0f, point.z - h->position.z);
      // Within 0.01 of the pickup on the ground the offset gives no useful direction, so the
      // present facing is kept.
      if (toward.x * toward.x + toward.z * toward.z > 0.01f * 0.01f) {
        h->SetLookDirection(toward);
        h->SetAimDirection(toward);
      }
      // Locks the facing until the aim has settled. Each way out of STATE_TURNING must queue the
      // unlock, or the human would stay locked.
      h->flags |= HUMANFLAG_BODY_LOCKED | HUMANFLAG_AIM_LOCKED;
      state = STATE_TURNING;
      return;
    }
    case STATE_TURNING: {
      EquipmentPickup_Server* pickup = GetPickup();
      if (!pickup) {
        h->AddUnlockFacing();
        state = STATE_SEARCH_AGAIN;
        return;
      }
      if (!h->IsAimSettled()) return;
      // Measured in three dimensions between the bounds centres, so a height difference counts as
      // well. The limit of 2.1 is squared, a reach of about 1.45.
      const float sq = (h->GetBoundsCenter() - point).LengthSquared();
      if (sq < kPickupReachSq) {
        h->flags |= HUMANFLAG_HALTED;
        // The queue may refuse a command, so the target is set only on one that was added. The
        // task counts as done either way.
        if (sHumanCommand* c = h->AddCommand(HCMD_PICKUP, true)) c->target = pickup->id;
        pickup->reservingHumanId = h->id;
        pickup->reservationTime = Server_GameTime();
        if (sHumanCommand* c = h->AddCommand(HCMD_HALT, true)) c->time = 1;
        h->AddUnlockFacing();
        state = STATE_DONE;
      } else {
        g_Logger.Printf("unreachable, fDistSq=%f\n", double(sq));
        pickup->unreachable = true;
        h->AddUnlockFacing();
        state = STATE_SEARCH_AGAIN;
      }
      return;
    }
    default:  // done, or nothing found
      return;
  }
}

}  // namespace AI
