// Where NPCs stand to fight: combat positions from cover points, firing
// positions with a clear shot, and free spots beside a point.
#include <cmath>

#include "common/collisionworld/collisionworld.h"
#include "server/ai/ai_brain.h"
#include "server/ai/coverpoints.h"
#include "server/game_server/game_server.h"
#include "server/human_server/human_server.h"

namespace {
constexpr float kStepPerMetre = 0.0062831854f;  // the ring step grows with the distance...
constexpr float kBaseStep = 0.4712389f;         // ...from 27 degrees
constexpr float kFirstRayOffset = 0.4f;
constexpr float kRayHeight = 1.8f;
constexpr float kRayLength = 25.0f;
constexpr int32_t kRings = 3;
constexpr float kPlaceStepFactor = 0.705f;
constexpr float kMinPlaceStep = 0.05f;  // a shapeless searcher still walks the line
constexpr uint32_t kPlaceFlags = 6;
constexpr float kCombatCoverRange = 5.0f;
constexpr float kSpotTurn = 3.7699113f;   // 216 degrees: behind the direction
constexpr float kSpotStep = 0.17951958f;  // 72 degrees over 8 tries, 36 either side
constexpr float kSpotDistance = 1.2f;
constexpr float kSpotRayStart = 0.5f;
constexpr float kSpotRayLength = 0.8f;
constexpr float kSpotRayHeight = 0.4f;
constexpr float kCapsuleRadius = 0.46f;
constexpr float kCapsuleHalfHeight = 0.86f;

// Null while no game is set. The tests here then treat the ground as open: Probe reports its full
// 25 and IsPlaceFree checks only the map bounds.
CollisionWorld* World() { return g_CurrentGame ? g_CurrentGame->collisionWorld : nullptr; }

// Reach along the direction (the hit distance, or the ray's length), or a
// negative value when the probe fails.
float Probe(const Human_Server* human, const Vector3& origin, const Vector2& dir, int32_t ignoredSlot,
            float minimum) {
  CollisionWorld* world = World();
  float reach = kRayLength;
  if (world) {
    CollisionWorld::sRay ray;
    ray.origin = Vector3(origin.x, kRayHeight, origin.z);
    ray.direction = Vector3(dir.x, 0.0f, dir.y);
    ray.maxDistance = kRayLength;
    ray.ignoredSlot = ignoredSlot;
    CollisionWorld::sHit hit;
    if (world->Raycast(ray, hit) && hit.hit) {
      const auto* other = dynamic_cast<const Human_Server*>(hit.entity);
      // The first thing hit decides: a human of the searcher's own type rejects the direction at
      // whatever distance, while anything else only shortens the reach.
      if (other && other->humanType == human->humanType) return -1.0f;  // a friend in the line of fire
      reach = hit.distance;
    }
  }
  return reach > minimum ? reach : -1.0f;
}

bool IsPlaceFree(const Human_Server* human, const Vector2& p) {
  const GameServer* server = Server_Current();
  if (server) {
    const float hx = float(server->mapWidth) * 0.5f, hz = float(server->mapHeight) * 0.5f;
    // The map is centred on the origin, so a width of 100 allows x strictly between -50 and 50.
    // The negated form turns a NaN coordinate away too.
    if (!(p.x > -hx && p.x < hx && p.y > -hz && p.y < hz)) return false;
  }
  CollisionWorld* world = World();
  if (!world) return true;
  CollisionWorld::sOverlapQuery box;
  CollisionWorld::InitOverlapQuery(box);
  box.type = CollisionWorld::SHAPE_BOX;
  const Vector3 half = (human->worldBoundsMax - human->worldBoundsMin) * 0.5f;
  box.size[0] = half.x, box.size[1] = half.y, box.size[2] = half.z;
  human->GetRotation(box.rotation);
  // Centring the box at half its height stands it on the ground at y = 0.
  box.position = Vector3(p.x, half.y, p.y);
  box.flagsMask = kPlaceFlags;
  box.ignoredSlot = human->collisionSlot;
  return !world->OverlapAny(box);
}

// The first free place on the line from the target between the minimum and
// min(reach, maximum): the preferred distance first, then alternately farther
// and nearer.
bool FindPlace(const Human_Server* human, const Vector3& target, const Vector2& dir, float reach,
               float minimum, float preferred, float maximum, Vector2* out) {
  // With minimum 3, preferred 8, maximum 15, reach 10 and step 0.5, upper is 10 and the order is
  // 8, 8.5, 7.5, 9, 7 and so on. Past 10 only nearer places remain, and the search ends at 3,
  // which is not above the minimum.
  const float upper = std::fmin(reach, maximum);
  const float first = std::fmin(preferred, upper);
  const float ex = human->worldBoundsMax.x - human->worldBoundsMin.x;
  const float ez = human->worldBoundsMax.z - human->worldBoundsMin.z;
  // The loop below ends only because the step is positive: each round moves both candidates
  // outward until neither is in range.
  const float step = std::fmax(kPlaceStepFactor * std::fmax(ex, ez), kMinPlaceStep);
  const Vector2 origin(target.x, target.z);
  auto tryAt = [&](float distance) {
    const Vector2 p = origin + dir * distance;
    if (!IsPlaceFree(human, p)) return false;
    *out = p;
    return true;
  };
  if (first > minimum && tryAt(first)) return true;
  for (int32_t k = 1;; ++k) {
    const float farther = first + float(k) * step, nearer = first - float(k) * step;
    const bool farOk = farther <= upper, nearOk = nearer > minimum;
    if (!farOk && !nearOk) return false;
    if (farOk && tryAt(farther)) return true;
    if (nearOk && tryAt(nearer)) return true;
  }
}

Vector2 Rotated(const Vector2& v, float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  return Vector2(v.x * c - v.y * s, v.x * s + v.y * c);
}
}  // namespace

// Looks from the target outward, first along the line to the human, then in rings of directions to
// both sides. On false, `out` is left untouched.
bool AI_FindFiringPosition(const Human_Server* human, const Vector3& target, int32_t targetCollisionId,
                           float minimum, float preferred, float maximum, Vector2* out) {
  if (!human || !out) return false;
  Vector2 d(human->position.x - target.x, human->position.z - target.z);
  const float distance = d.Length();
  if (distance > 0.0f) {
    d *= 1.0f / distance;
  } else {  // standing on the target: look along the facing
    d = Vector2(human->bodyFacing.current.x, human->bodyFacing.current.z);
    if (!(d.LengthSquared() > 0.0f)) d = Vector2(1.0f, 0.0f);
    d.Normalize();
  }
  // At 10 m the step is 0.0628 + 0.4712 = 0.534 rad, or 30.6 degrees, so the rings look 30.6, 61.2
  // and 91.8 degrees to each side.
  const float step = distance * kStepPerMetre + kBaseStep;

  const Vector3 first(target.x + d.x * kFirstRayOffset, 0.0f, target.z + d.y * kFirstRayOffset);
  // The searcher stands on this line and Probe would take its body for a friend in the line of
  // fire, so its slot is the one ignored. The target's body is not ignored here; the ray starts
  // 0.4 out from its centre.
  const float reach = Probe(human, first, d, human->collisionSlot, minimum);
  if (reach > 0.0f && FindPlace(human, target, d, reach, minimum, preferred, maximum, out)) return true;

  // Rings either side: a side counts once its twin one ring closer also had a
  // clear shot, so the place is not at the edge of a narrow gap.
  bool passedBefore[2] = {false, false};
  for (int32_t ring = 1; ring <= kRings; ++ring) {
    for (int32_t side = 0; side < 2; ++side) {
      const Vector2 dir = Rotated(d, (side == 0 ? 1.0f : -1.0f) * step * float(ring));
      Vector2 place;
      const float r = Probe(human, target, dir, targetCollisionId, minimum);
      const bool passed = r > 0.0f && FindPlace(human, target, dir, r, minimum, preferred, maximum, &place);
      // Ring 1 can only set the flag, so the earliest side place comes from ring 2. A side that
      // passes in ring 1, fails in ring 2 and passes in ring 3 yields nothing, as the failure
      // cleared it.
      if (passed && passedBefore[side]) {
        *out = place;
        return true;
      }
      passedBefore[side] = passed;
    }
  }
  return false;
}

// Takes a cover point if FindBest has one, else a firing position, else the human's own position,
// so the caller gets a point in every case. `coverIndex` carries the reservation between calls:
// the index stored here is the one the next call releases.
Vector2 AI_PickCombatPosition(AI::BrainNPC* brain, uint32_t targetId, const Vector3& target, float preferred,
                              float minimum, float maximum, int32_t* coverIndex) {
  Human_Server* h = brain->owner;
  CoverPoints& store = CoverPoints::Global();
  if (coverIndex && *coverIndex != -1) {
    // Released before the search, so the old point is not still marked as taken while FindBest
    // runs. An index outside the store is forgotten without touching the array.
    if (*coverIndex >= 0 && *coverIndex < store.count) store.reserved[*coverIndex] = 0;
    *coverIndex = -1;
  }
  const Vector2 here(h->position.x, h->position.z);
  const CoverPoints::sQuery query{kCombatCoverRange, minimum, maximum, 0};
  const int32_t best = store.FindBest(h, here, Vector2(target.x, target.z), query);
  if (best >= 0) {
    store.reserved[best] = 1;
    if (coverIndex) *coverIndex = best;
    return store.points[best];
  }
  Entity_Common* targetEntity = g_CurrentGame ? g_CurrentGame->GetEntity(targetId) : nullptr;
  const int32_t slot = targetEntity ? targetEntity->collisionSlot : -1;
  Vector2 place;
  if (AI_FindFiringPosition(h, target, slot, minimum, preferred, maximum, &place)) return place;
  return here;
}

bool AI_IsStandingRoomAt(const Vector2& point, uint32_t flags, int32_t ignoredSlot) {
  CollisionWorld* world = World();
  if (!world) return true;
  CollisionWorld::sOverlapQuery capsule;
  CollisionWorld::InitOverlapQuery(capsule);
  capsule.type = CollisionWorld::SHAPE_CAPSULE;
  capsule.size[0] = kCapsuleRadius;
  capsule.size[1] = kCapsuleHalfHeight;
  // The centre at 0.46 + 0.86 = 1.32 makes the lower cap touch the ground at y = 0.
  capsule.position = Vector3(point.x, kCapsuleRadius + kCapsuleHalfHeight, point.y);
  capsule.rotation.SetFromEulerAngles(0.0f, 0.0f, -90.0f);  // the axis is local x: upright
  capsule.flagsMask = flags;
  capsule.ignoredSlot = ignoredSlot;
  return !world->OverlapAny(capsule);
}

// Tries eight spots on an arc 1.2 from the point, on the side away from `direction`. When all are
// blocked it returns false and leaves `out` unchanged.
bool AI_FindFreeSpotNear(const Vector2& point, const Human_Server* human, const Vector2& direction,
                         uint32_t flags, Vector2* out) {
  if (!human || !out) return false;
  const float base = std::atan2(direction.y, direction.x) + kSpotTurn;
  CollisionWorld* world = World();
  for (uint32_t i = 0; i < 8; ++i) {
    // The id picks which of the eight angles comes first, so humans with different ids can start
    // at different spots beside one point. Id 5 tries 5, 6, 7, then 0 to 4, starting 216 - 51.4 =
    // 164.6 degrees from the direction.
    const float angle = base - float((human->id + i) % 8) * kSpotStep;
    const Vector2 dir(std::cos(angle), std::sin(angle));
    const Vector2 spot = point + dir * kSpotDistance;
    if (world) {
      if (!AI_IsStandingRoomAt(spot, flags, human->collisionSlot)) continue;
      CollisionWorld::sRay ray;
      // The capsule tests only the spot itself. This ray covers the way there, from 0.5 to 1.3
      // out, so a spot behind something low or thin is not taken.
      ray.origin = Vector3(point.x + dir.x * kSpotRayStart, kSpotRayHeight, point.y + dir.y * kSpotRayStart);
      ray.direction = Vector3(dir.x, 0.0f, dir.y);
      ray.maxDistance = kSpotRayLength;
      ray.flagsMask = flags;
      ray.ignoredSlot = human->collisionSlot;
      if (world->RaycastAny(ray)) continue;
    }
    *out = spot;
    return true;
  }
  return false;
}
