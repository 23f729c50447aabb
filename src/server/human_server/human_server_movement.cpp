// The server human's movement along its path, the sweep that touches
// waypoints, gives way and pushes debris, the look-ahead facing and the
// turning that sets the entity's rotation.
#include <cmath>

#include "common/collisionworld/collisionworld.h"
#include "common/game_common/game_common.h"
#include "common/gameplay/gameplay.h"
#include "core/log.h"
#include "core/networkprotocol/bitpacker.h"
#include "server/ai/ai_brain.h"
#include "server/game_server/game_server.h"
#include "server/human_server/human_server.h"
#include "server/human_server/human_server_internal.h"
#include "server/actionwp_server/actionwp_server.h"

using namespace HumanInternal;

namespace {
// Moves a human along its path and turns it, one tick at a time. Move smooths the speed, steps the
// path and lets Sweep test the way; Sweep advances waypoints, pushes debris and may report that
// the human gives way, in which case Move restores the old position and path state. Facing is
// separate: SetLookDirection and SetAimDirection set explicit targets, UpdateLookAhead fills in a
// direction from the path where no turn or lock forbids it, and Turn writes the resulting body
// facing into the entity's rotation. The path index, the flags and the look-ahead point are shared
// by these steps.
constexpr float kMinMove = 0.0001f;
constexpr float kLookAheadMs = 300.0f;
constexpr float kLookDistanceArmed = 2.0f;
constexpr float kLookDistanceEmpty = 1.0f;
// The cosine of about 84 degrees: a sharper turn than that counts as a corner.
constexpr float kLookTurnDot = 0.1f;
constexpr int32_t kBackRayStepCm = 15;
constexpr uint32_t kBackRayFlags = 0x13;
constexpr int32_t kBackRayHits = 8;
constexpr float kYieldWaypointReach = 2.0f;
constexpr float kDebrisCloseFactor = 0.45825f;
// The sine of 60 degrees; with the factor 0.5 in PushDebris it turns a direction by that angle.
constexpr float kDebrisSide = 0.8660254f;

// Height is dropped and the world's z becomes the 2D y, so a result goes back to the world as (x,
// 0, y).
Vector2 Ground(const Vector3& v) { return Vector2(v.x, v.z); }

bool IsInvalid2D(const Vector2& v) {
  constexpr float kEps = 1.1920929e-7f;
  return std::fabs(v.x) <= kEps && std::fabs(v.y) <= kEps;
}

// The path points in the layout the path module keeps them.
const Vector3& PointAt(const sPath& p, int32_t i) { return p.points[i]; }

// A mask of 6 gives 1. An empty mask gives 0 just like bit 0 does, so the caller must rule it out
// first.
uint32_t LowestBit(uint32_t mask) {
  for (uint32_t i = 0; i < 4; ++i)
    if (mask & (1u << i)) return i;
  return 0;
}

void MapSize(float& width, float& height) {
  width = g_GameServer ? float(g_GameServer->mapWidth) : 0.0f;
  height = g_GameServer ? float(g_GameServer->mapHeight) : 0.0f;
}
}  // namespace

// ---------------------------------------------------------------------------
// Speeds and halting

float Human_Server::GetMoveSpeed() const {
  // Items in all slots from 1 on add their percentage, whether in hand or not; slot 0 is not
  // counted.
  int32_t sum = moveSpeedModifier;
  for (int32_t slot = 1; slot < Inventory_Server::kSlots; ++slot)
    if (const Equipment* item = inventory.slots[slot])
      if (item->GetTemplate()) sum += item->GetTemplate()->moveSpeedModifierPercent;
  const Human_Template* t = GetHumanTemplate();
  if (!t) return 0.0f;
  return HumanMove::HeldSpeed(HumanMove::ClampSpeed(sum, t->mobility.moveSpeedDefault, t->mobility.moveSpeedMin,
                                                    t->mobility.moveSpeedMax),
                              t->mobility.moveSpeedDefault, Human_Template::sMobility::kMinMoveSpeed);
}

float Human_Server::GetTurnSpeed() const {
  // Summed over the same slots as the move speed, but with the turning percentages.
  int32_t sum = turnSpeedModifier;
  for (int32_t slot = 1; slot < Inventory_Server::kSlots; ++slot)
    if (const Equipment* item = inventory.slots[slot])
      if (item->GetTemplate()) sum += item->GetTemplate()->turnSpeedModifierPercent;
  const Human_Template* t = GetHumanTemplate();
  if (!t) return 0.0f;
  return HumanMove::HeldSpeed(HumanMove::ClampSpeed(sum, t->mobility.turnSpeedDefault, t->mobility.turnSpeedMin,
                                                    t->mobility.turnSpeedMax),
                              t->mobility.turnSpeedDefault, Human_Template::sMobility::kMinTurnSpeed);
}

// Applies only in coop, and only to a human controlled by some of the clients but not by all of
// them.
bool Human_Server::IsPausedByClient() const {
  if (!g_CurrentGame || !(g_CurrentGame->gameFlags & GAMEFLAG_COOP)) return false;
  const uint32_t mask = controllerMask & kAllClients;
  if (mask == 0 || mask == kAllClients) return false;
  // The pause flags are consecutive bits, one for each client: a mask of 2 tests the pause flag
  // shifted by 1. With several controllers the lowest bit decides.
  return (g_CurrentGame->gameFlags & (uint32_t(GAMEFLAG_PAUSE) << LowestBit(mask))) != 0;
}

bool Human_Server::IsHalted() const { return (flags & HUMANFLAG_HALTED) != 0 || IsPausedByClient(); }

// The speed is the one left by the last Move, so the answer can lag behind a change of path by a
// tick.
bool Human_Server::IsMoving() const { return HasPathPointsLeft() && !IsHalted() && currentSpeed != 0.0f; }

// ---------------------------------------------------------------------------
// Paths and facing targets

void Human_Server::SendPath() {
  float width, height;
  MapSize(width, height);
  // A path of up to 8192 points fits a 16 KB message.
  static uint8_t buffer[kNetMaxMessageSize];
  BitPacker out;
  out.Init(buffer, sizeof(buffer));
  path.Write(&out, width, height, true);
  // After a write error nothing is sent: the server keeps the new path while the clients are not
  // told of it.
  if (out.writeError) {
    g_Logger.Printf("[Error] Human_Server::SendPath() path of human %u does not fit a message\n", id);
    return;
  }
  SendEntityEventBytes(this, ENTITYEVENT_PATH, kAllClients, buffer, out.BytesUsed());
}

// Points beyond kMaxPoints are cut off. The given points must not lie in this human's own path,
// which is resized before they are copied.
void Human_Server::SetPath(const Vector3* points, int32_t count) {
  if (count < 0) count = 0;
  if (count > sPath::kMaxPoints) count = sPath::kMaxPoints;
  path.currentIndex = 0;
  path.remainingWait = 0;
  path.Resize(0);
  path.Resize(count);
  for (int32_t i = 0; i < count; ++i) path.points[i] = points[i];
  // The waypoints refer to points by index, and those indices mean nothing on the new path.
  ClearActionWaypoints();
  SendPath();
}

void Human_Server::ClearPath() {
  ClearActionWaypoints();
  // Read before the path is emptied, so that clearing an already empty path sends no event.
  const bool hadPoints = path.Count() > 0;
  path.Resize(0);
  path.currentIndex = 0;
  path.remainingWait = 0;
  if (hadPoints) SendPath();
}

void Human_Server::SetLookDirection(const Vector3& direction) {
  if (flags & HUMANFLAG_BODY_LOCKED) return;
  Vector3 d;
  if (!HumanMove::FlattenDirection(direction, d)) return;  // a zero direction keeps the facing
  // Marks an explicit turn, which UpdateLookAhead leaves alone while the flag is set.
  flags |= HUMANFLAG_BODY_TURNING;
  bodyFacing.TurnTo(d);
}

void Human_Server::SetAimDirection(const Vector3& direction) {
  if (flags & HUMANFLAG_AIM_LOCKED) return;
  Vector3 d;
  if (!HumanMove::FlattenDirection(direction, d)) return;
  flags |= HUMANFLAG_AIM_TURNING;
  aimFacing.TurnTo(d);
  // The head follows the aim, and so obeys the aim lock and not the body lock.
  headFacing.TurnTo(d);
}

bool Human_Server::IsAimSettled() const { return Dot(aimFacing.current, aimFacing.target) > 0.99f; }

// Tests a point halfway along the current aim against a triangle that runs from the human to both
// sides of the target. The aim only needs to lie within the target's apparent width.
bool Human_Server::IsAimOnTarget(const Entity_Common* target) const {
  if (!target) return false;
  const float ex = target->localBoundsMax.x - target->localBoundsMin.x;
  const float ez = target->localBoundsMax.z - target->localBoundsMin.z;
  // The half-width is a little under half the diagonal of a square: a target 1 wide gives 0.705.
  // At a distance of 10 the aim may then be off by about 4 degrees.
  const float r = 0.705f * (ex > ez ? ex : ez);
  const Vector2 from = Ground(position), to = Ground(target->position);
  Vector2 line = to - from;
  const float distance = line.Length();
  // Standing on the same spot counts as on target and avoids a division by zero.
  if (distance <= 0.0f) return true;
  line *= 1.0f / distance;
  const Vector2 side(-line.y, line.x);
  const Vector2 triangle[3] = {from, to + side * r, to - side * r};
  const Vector2 probe = from + Vector2(aimFacing.current.x, aimFacing.current.z) * (distance * 0.5f);
  return Math_PointInPolygon2D(probe, triangle, 3);
}

// ---------------------------------------------------------------------------
// Giving way

bool Human_Server::ShouldYieldTo(Human_Server* other, const Vector3* newPosition) {
  // Only a HUMAN_GOODGUY gives way. To a HUMAN_BADGUY he does so while sprinting with a plan; to
  // another HUMAN_GOODGUY either in front of a shared target or when walking behind him.
  if (!other || other == this || humanType != HUMAN_GOODGUY) return false;
  if (other->humanType == HUMAN_BADGUY) {
    if (GetHeadCommandType() != HCMD_SPRINT || planWaypoints.Count() == 0) return false;
    ActionWP_Server* first = planWaypoints[0];
    // The answer has a side effect here: the sprint waypoint already under way is removed from the
    // plan.
    if (first->data.type == ACTIONWP_SPRINT && first->IsStarted()) RemoveActionWaypointAt(0);
    yieldTarget = 0;
    return true;
  }
  if (other->humanType != HUMAN_GOODGUY) return false;

  uint32_t shared = 0;
  // A human that is itself giving way passes on the target it waits for, so several can queue up
  // behind the one at work.
  if (other->yielding)
    shared = other->yieldTarget;
  else if (other->planWaypoints.Count() > 0 && other->planWaypoints[0]->IsStarted())
    shared = other->planWaypoints[0]->data.targetId;

  if (shared != 0) {
    if (planWaypoints.Count() == 0) return false;
    ActionWP_Server* first = planWaypoints[0];
    if (first->data.targetId != shared) return false;
    const Entity_Common* target = g_CurrentGame ? g_CurrentGame->GetEntity(shared) : nullptr;
    // Nobody waits for a target that is unreserved or reserved by himself.
    if (!target || target->reservedBy == 0 || target->reservedBy == id) return false;
    // A man who only waits at the door's lock gives no way to the one who
    // comes to undo it: held here, that one would never reach his waypoint.
    const auto* holder = dynamic_cast<const Human_Server*>(g_CurrentGame->GetEntity(target->reservedBy));
    if (holder && first->UndoesLockHeldBy(holder)) return false;
    // Beyond this length of path the human keeps walking and closes up before it waits.
    if (path.GetRemainingLength(position, first->data.pathIndex) > kYieldWaypointReach) return false;
    yieldTarget = shared;
    return true;
  }

  if (!other->IsMoving()) return false;
  Vector2 mine = lookAheadPoint - Ground(position);
  Vector2 theirs = other->lookAheadPoint - Ground(other->position);
  mine.Normalize();
  theirs.Normalize();
  // Humans whose ways are at right angles or opposed do not wait for each other.
  if (Dot(mine, theirs) <= 0.0f) return false;
  Vector2 common = mine + theirs;
  common.Normalize();
  const Vector2 here = Ground(newPosition ? *newPosition : position);
  // The one behind along the common direction gives way. With both heading along z, a human at 3
  // yields to one at 4, while the one at 4 does not yield; level with each other, neither does.
  if (Dot(Ground(other->position), common) <= Dot(here, common)) return false;
  if (IsSprinting() && !other->IsSprinting()) return false;
  yieldTarget = 0;
  return true;
}

// ---------------------------------------------------------------------------
// The step along the path

float Human_Server::RemainingPathLength(float corner, Vector3* lastPoint) const {
  // This is no full length: the sum stops at the first point where it exceeds the corner distance.
  // With a corner of 2 and segments of 1.5, 1 and 4 the result is 2.5, and lastPoint is the second
  // of those points.
  float sum = 0.0f;
  Vector2 previous = Ground(position);
  if (lastPoint) *lastPoint = position;
  for (int32_t i = path.currentIndex; i < path.Count(); ++i) {
    const Vector2 p = Ground(PointAt(path, i));
    const float segment = Distance(previous, p);
    // For a HUMAN_BADGUY a next point nearer than the corner distance gives 0, and lastPoint stays
    // at his own position.
    if (i == path.currentIndex && humanType == HUMAN_BADGUY && segment < corner) return 0.0f;
    sum += segment;
    if (lastPoint) *lastPoint = PointAt(path, i);
    previous = p;
    if (sum > corner) break;
  }
  return sum;
}

void Human_Server::PushDebris(float stepLength, Entity_Common* entity, const Vector3& moveDirection) {
  if (stepLength < kMinMove || IsActive() || !entity) return;
  const auto* debris = dynamic_cast<const Entity_Server*>(entity);
  const Entity_Template* t = entity->entityTemplate;
  if (!debris || !t) return;
  const Vector3 centre = (entity->worldBoundsMin + entity->worldBoundsMax) * 0.5f;
  const float ex = localBoundsMax.x - localBoundsMin.x, ez = localBoundsMax.z - localBoundsMin.z;
  if (Distance(Ground(position), Ground(centre)) >= kDebrisCloseFactor * (ex > ez ? ex : ez)) return;
  const float volume = debris->modelVolume;
  // Only light things move: density times volume must be below 2. The negated form also rejects
  // NaN.
  if (!(t->density * 0.05f * volume < 0.1f)) return;
  float v = volume < 0.01f ? 0.01f : volume > 0.1f ? 0.1f : volume;
  v -= 0.01f;
  // With the volume held between 0.01 and 0.1, the strength runs from 15 to about 300 times the
  // step length, growing with the square of the excess volume.
  const float strength = (15.0f + 35185.184f * v * v) * stepLength;
  // Odd and even ids are pushed to opposite sides, so debris parts in front of the walker.
  const float s = (entity->id & 1u) ? kDebrisSide : -kDebrisSide;
  const float x = moveDirection.x, z = moveDirection.z;
  Vector3 direction(0.5f * x + s * z, 0.4f, 0.5f * z - s * x);
  direction.Normalize();
  entity->ApplyForceAtPosition(strength, centre, direction);
}

// The end point is passed on by reference to the waypoint checks, and Move uses whatever it holds
// afterwards. The path index changes only when a waypoint reports that it was reached.
void Human_Server::Sweep(const Vector3& from, Vector3& to, int32_t oldIndex, bool& yielded) {
  yielded = false;
  CollisionWorld::sSweep sweep;
  Gameplay_InitHumanSweep(sweep, from.x, from.z, to.x, to.z);
  // A step too short to sweep still tests the first waypoint, otherwise one reached by a tiny step
  // would be missed.
  if (sweep.distance < kMinMove || !collisionWorld) {
    if (planWaypoints.Count() > 0) {
      int32_t index = path.currentIndex;
      if (CheckWaypointReached(planWaypoints[0], oldIndex, from, index, to)) path.currentIndex = index;
    }
    return;
  }
  sweep.ignoredSlot = collisionSlot;
  CollisionWorld::sSweepHit hits[kMaxSweepHits];
  const int32_t count = collisionWorld->SweepMultipleHits(sweep, hits, kMaxSweepHits);
  const EntityType* waypointType = ActionWP_Server::s_EntityType;
  for (int32_t i = 0; i < count; ++i) {
    Entity_Common* e = hits[i].entity;
    if (!e) continue;
    if (waypointType && e->GetEntityType() == waypointType) {
      int32_t index = path.currentIndex;
      if (CheckWaypointReached(static_cast<ActionWP_Server*>(e), oldIndex, from, index, to))
        path.currentIndex = index;
    } else if (e->GetEntityType() == s_EntityType) {
      if (ShouldYieldTo(static_cast<Human_Server*>(e), &to)) {
        yielded = true;
        // The remaining hits are skipped, since Move takes the whole step back.
        return;
      }
    }
    PushDebris(sweep.distance, e, sweep.direction);
  }
  // Plan markers do not block movement, so the sweep's mask never touches
  // them: the next waypoints are tested along the path instead.
  for (int32_t k = 0; k < 2 && k < planWaypoints.Count(); ++k) {
    int32_t index = path.currentIndex;
    if (CheckWaypointReached(planWaypoints[k], oldIndex, from, index, to)) {
      path.currentIndex = index;
      break;
    }
  }
  if (planWaypoints.Count() > 0) {
    ActionWP_Server* first = planWaypoints[0];
    // A waypoint whose path point has been passed is started late rather than left behind: one at
    // index 3 starts once the path stands at 4.
    if (!first->IsStarted() && !first->IsDone() && first->data.pathIndex < path.currentIndex) first->StartAnyway();
  }
}

// The speed is smoothed even while the human is halted or has no path, and only then is it decided
// whether to step.
void Human_Server::Move(int32_t dt) {
  yielding = false;
  const bool pointsLeft = HasPathPointsLeft();
  const bool halted = IsHalted();
  const bool sprinting = IsSprinting();
  const float corner = sprinting ? HumanMove::kSprintCorner : HumanMove::kWalkCorner;

  Vector3 lastPoint;
  HumanMove::sTargetInput in;
  in.moveSpeed = GetMoveSpeed();
  in.stopped = !pointsLeft || halted;
  in.sprinting = sprinting;
  in.crouched = IsCrouched();
  if (pointsLeft) {
    in.remainingLength = RemainingPathLength(corner, &lastPoint);
    // A sprinter's alignment compares the path's direction with the way to the point ahead; a
    // walker's compares the body's facing with the path.
    if (sprinting) {
      Vector2 toLast = Ground(lastPoint) - Ground(position);
      toLast.Normalize();
      in.alignment = Dot(Ground(path.direction), toLast);
    } else {
      in.alignment = Dot(bodyFacing.current, path.direction);
    }
  }
  currentSpeed = HumanMove::SmoothSpeed(currentSpeed, HumanMove::TargetSpeed(in), dt);

  const float shown = (pointsLeft && !halted) ? currentSpeed * 1000.0f : 0.0f;
  float k = float(dt) * 0.001f;
  // A tick of 50 ms closes 5 percent of the gap; the limit of 1 keeps a tick of over a second from
  // overshooting the shown speed.
  if (k > 1.0f) k = 1.0f;
  animationSpeed += (shown - animationSpeed) * k;

  if (!halted) lookAheadPoint = Ground(position);

  if (pointsLeft && !halted && currentSpeed != 0.0f) {
    const Vector3 oldPosition = position;
    const int32_t oldIndex = path.currentIndex;
    // The step below changes the index and the remaining wait, so both are saved for the case that
    // the human gives way.
    const int32_t oldWait = path.remainingWait;
    Vector3 next = position;
    path.Step(position, dt, float(dt) * currentSpeed, next);
    // A hold index of 0 means no hold. With 5, a step that leaves the path index at 4 or beyond
    // ends here, before the sweep and the new transform, so the human stays where it was.
    if (pathHoldIndex != 0 && path.currentIndex >= pathHoldIndex - 1) return;
    Vector3 ahead;
    if (path.GetPointAhead(next, currentSpeed * kLookAheadMs, ahead)) lookAheadPoint = Ground(ahead);
    bool yielded = false;
    Sweep(oldPosition, next, oldIndex, yielded);
    if (yielded) {
      yielding = true;
      // The step is undone but the transform is still set below, with a walked distance of 0.
      next = oldPosition;
      path.currentIndex = oldIndex;
      path.remainingWait = oldWait;
    }
    Matrix3 r;
    GetRotation(r);
    SetTransform(scale, next, r);
    distanceWalked += Distance(oldPosition, next);
    if (sprinting && humanType == HUMAN_GOODGUY) {
      const uint32_t now = ServerTime();
      // The unsigned difference stays right even when the clock wraps around.
      if (now - lastRunningNoiseTime >= kRunningNoiseIntervalMs) {
        AI::sEvent e = AI_MakeEntityEvent(this, AI::HEAR_SUSPICIOUS, nullptr, 7);
        AI_BroadcastNoise(e, true, SoundRange("running"));
        lastRunningNoiseTime = now;
      }
    }
    return;
  }
  // A human that does not step can still reach its first waypoint. The check works on copies, so
  // the position itself is not moved.
  if (planWaypoints.Count() > 0) {
    int32_t index = path.currentIndex;
    Vector3 at = position;
    if (CheckWaypointReached(planWaypoints[0], index, position, index, at)) path.currentIndex = index;
  }
}

// ---------------------------------------------------------------------------
// Look-ahead facing and turning

void Human_Server::UpdateLookAhead() {
  // Finds a point a fixed distance along the path, pulls it back to where the view is blocked, and
  // turns the facings towards it.
  if (!HasPathPointsLeft()) return;
  const float L = inventory.current ? kLookDistanceArmed : kLookDistanceEmpty;
  Vector2 previous = Ground(position);
  Vector2 look = previous;
  Vector2 previousDir(bodyFacing.current.x, bodyFacing.current.z);
  Vector2 lastDir = previousDir;
  float sum = 0.0f;
  int32_t stop = path.Count();  // index of the point that ends the walk's last segment
  for (int32_t i = path.currentIndex; i < path.Count(); ++i) {
    const Vector2 p = Ground(PointAt(path, i));
    Vector2 dir = p - previous;
    const float length = dir.Length();
    // A repeated point has no direction and would cause a division by zero.
    if (length <= 0.0f) continue;
    dir *= 1.0f / length;
    lastDir = dir;
    if (sum + length >= L) {
      // The point is placed inside the segment: with L at 2, 1.5 already covered and a segment of
      // 1, it lies 0.5 along it.
      look = previous + dir * (L - sum);
      sum = L;
      stop = i;
      break;
    }
    sum += length;
    look = p;
    stop = i;
    if (Dot(dir, previousDir) < kLookTurnDot && path.currentIndex != 0) {
      // Treating the distance as used up ends the walk at the end of the turning segment and also
      // keeps the AI's look point from extending it.
      sum = L;
      break;
    }
    previousDir = dir;
    previous = p;
  }

  // Walk back while the eye cannot see the path: a blocked ray pulls the
  // look point to that path point.
  if (collisionWorld && stop > path.currentIndex) {
    Vector3 eye, viewDirection;
    GetEyeView(&eye, &viewDirection);
    float back = 0.0f;
    int32_t counterCm = 0;
    Vector2 after = look;
    for (int32_t j = stop - 1; j >= path.currentIndex; --j) {
      const Vector2 p = Ground(PointAt(path, j));
      back += Distance(after, p);
      after = p;
      // Close points share a ray: the threshold rises by 15 cm with each ray, so a dense path does
      // not cost one ray per point.
      if (back * 100.0f <= float(counterCm)) continue;
      counterCm += kBackRayStepCm;
      Vector3 toPoint(p.x - eye.x, 0.0f, p.y - eye.z);
      const float length = toPoint.Length();
      if (length <= 0.0f) continue;
      CollisionWorld::sRay ray;
      ray.origin = eye;
      ray.direction = toPoint * (1.0f / length);
      ray.maxDistance = length;
      ray.flagsMask = kBackRayFlags;
      ray.ignoredSlot = collisionSlot;
      CollisionWorld::sHit rayHits[kBackRayHits];
      // The first clear ray ends the search, and the look point stays at the last blocked point:
      // with point 3 blocked and point 2 clear it is point 3.
      if (collisionWorld->RaycastMultipleHitsBounded(ray, rayHits, kBackRayHits) <= 0) break;
      look = p;
    }
  }

  // When the path ends before the full distance, the rest is laid towards the AI's look point,
  // unless that would turn sharply from the last segment.
  if (sum < L && !IsInvalid2D(aiLookPoint)) {
    Vector2 toAI = aiLookPoint - look;
    toAI.Normalize();
    if (Dot(toAI, lastDir) > kLookTurnDot) look += toAI * (L - sum);
  }

  Vector2 v = look - Ground(position);
  // So near the human a direction would jump about, so the facing is kept.
  if (v.Length() < 0.1f) return;
  v.Normalize();
  const Vector3 d(v.x, 0.0f, v.y);
  // Body and aim are tested separately, so one may follow the path while the other is locked or
  // turned explicitly.
  if (!(flags & (HUMANFLAG_BODY_TURNING | HUMANFLAG_BODY_LOCKED))) bodyFacing.TurnTo(d);
  if (!(flags & (HUMANFLAG_AIM_TURNING | HUMANFLAG_AIM_LOCKED))) {
    aimFacing.TurnTo(d);
    headFacing.TurnTo(d);
  }
}

void Human_Server::Turn(int32_t dt) {
  HumanMove::Turn(bodyFacing, aimFacing, headFacing, dt, GetTurnSpeed(), flags);
  Matrix3 r;
  GetRotation(r);
  // The second column of the rotation is the present up direction, kept so that turning preserves
  // the tilt; a vanishing one is replaced by the world's up.
  Vector3 up(r[1], r[4], r[7]);
  if (up.LengthSquared() < 1e-12f) up = Vector3(0.0f, 1.0f, 0.0f);
  const Matrix3 rotation = Matrix3::FromForwardUp(bodyFacing.current, up);
  // The footprint is taken out of the grid with the old rotation and entered again with the new
  // one, so the assignment must stay between the two calls.
  UpdateNavGridObstacle(false);
  AssignTransform(scale, position, rotation);
  UpdateNavGridObstacle(true);
  UpdateCollisionPose();
}
