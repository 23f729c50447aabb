/*
 * Decides what an eye can see by casting vision rays, and uses that test to thin out the results
 * of overlap queries. Both area functions gather candidates into a fixed array, drop those that
 * fail their filters and ask Gameplay_IsEntityVisible with 360 degrees, so that only obstacles
 * count there, not facing. They set the count to 0 before anything else, so it is valid after an
 * early return too. Two members of Entity_Common are also defined here: the bounds centre, which
 * the tests aim at, and the reset of the collision shapes.
 */
#include "common/gameplay/visibility.h"

#include <cmath>

#include "common/collisionworld/collisionworld.h"
#include "common/entity_common/entity_common.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/game_common/game_common.h"

namespace {
constexpr uint32_t kBlocksVision = PHYSICS_BLOCKS_VISION;

CollisionWorld* World() { return g_CurrentGame ? g_CurrentGame->collisionWorld : nullptr; }

bool IsType(const Entity_Common* e, const EntityType* type) {
  return e && type && e->GetEntityType() == type;
}

// A clear vision ray, or one whose first obstacle is the entity itself.
bool SeesAlong(CollisionWorld* world, const Vector3& eye, const Vector3& direction, float length,
               const Entity_Common* entity) {
  CollisionWorld::sRay ray;
  ray.origin = eye;
  ray.direction = direction;
  ray.maxDistance = length;
  ray.flagsMask = kBlocksVision;
  CollisionWorld::sHit hit;
  if (!world->Raycast(ray, hit)) return true;
  return hit.entity == entity;
}
}  // namespace

Vector3 Entity_Common::GetBoundsCenter() const { return (worldBoundsMin + worldBoundsMax) * 0.5f; }

void Entity_Common::ResetCollisionShapes() {
  // Hulls and meshes own their arrays; every other kind owns nothing.
  for (CollisionShape& s : shapes) {
    // The kind has to be read before it is overwritten, as it alone tells whether there are arrays
    // to free. Setting it to sphere afterwards leaves no entry that still claims them.
    if (s.kind == CollisionShape::KIND_HULL || s.kind == CollisionShape::KIND_MESH) s.hull.Free();
    s.kind = CollisionShape::KIND_SPHERE;
  }
  shapes.Clear();
  // The list ends with one default shape, so it is not empty after a reset.
  shapes.Add(CollisionShape());
}

bool Gameplay_IsEntityVisible(const Vector3& eye, const Vector3& direction, float fovDegrees,
                              const Entity_Common* entity) {
  if (!entity) return false;
  // Comes before the world check, so a wall is visible even when there is no collision world.
  if (IsType(entity, Wall_Template::s_EntityType)) return true;
  CollisionWorld* world = World();
  if (!world) return false;

  const Vector3 v = entity->GetBoundsCenter() - eye;
  const float d = v.Length();
  if (!(d > 0.0f)) return true;  // the eye sits at the centre
  const Vector3 n = v * (1.0f / d);
  // Degrees times pi / 360 is half the angle in radians: a field of 90 degrees gives cos 45, about
  // 0.707.
  const float cosHalf = std::cos(fovDegrees * 3.14159265f / 360.0f);
  // All round means all round: the strict cone test would miss the one
  // direction straight behind.
  const bool allRound = fovDegrees >= 360.0f;
  // The direction n keeps its height part, but only x and z are multiplied, so a target far above
  // or below scores lower. For n = (0.6, 0.8, 0) and a view along x the result is 0.6, outside a
  // 90 degree field.
  const float dot = direction.x * n.x + direction.z * n.z;
  if ((allRound || dot > cosHalf || d < 1.5f) && SeesAlong(world, eye, n, d, entity)) return true;

  const Vector3 size = entity->localBoundsMax - entity->localBoundsMin;
  // Small or thin entities are judged by their centre alone: 2 x 2 x 0.1 m is 0.4 and stops here,
  // while a cube of 1 m goes on to its corners.
  if (!(size.x * size.y * size.z > 0.5f)) return false;

  Matrix3x4 world3x4;
  entity->GetWorldMatrix3x4(world3x4);
  // The three bits of i choose the minimum or maximum on each axis: 5 is maximum x, minimum y,
  // maximum z.
  for (int32_t i = 0; i < 8; ++i) {
    const Vector3 local((i & 1) ? entity->localBoundsMax.x : entity->localBoundsMin.x,
                        (i & 2) ? entity->localBoundsMax.y : entity->localBoundsMin.y,
                        (i & 4) ? entity->localBoundsMax.z : entity->localBoundsMin.z);
    Vector3 corner = world3x4.TransformPoint(local);
    // A corner above the eye is lowered to eye height, so no corner ray climbs. A tall entity is
    // thus looked at level with the eye.
    if (corner.y > eye.y) corner.y = eye.y;
    const Vector3 w = corner - eye;
    const float length = w.Length();
    if (!(length > 0.0f)) return true;
    const Vector3 u = w * (1.0f / length);
    // A corner exactly on the edge of the field passes, unlike the centre. The 1.5 m exception
    // does not apply to corners.
    if (!allRound && direction.x * u.x + direction.z * u.z < cosHalf) continue;
    if (SeesAlong(world, eye, u, length + 0.25f, entity)) return true;
  }
  return false;
}

void Gameplay_GetEntitiesInBox(const Vector3& eye, const Vector3& base, const Vector3& direction,
                               const Vector3& side, float halfWidth, int32_t& outCount, float length,
                               uint32_t flagsMask, Entity_Common** out) {
  outCount = 0;
  CollisionWorld* world = World();
  // An empty area holds nothing (and the ellipse test would divide by zero).
  if (!world || !out || !(length > 0.0f) || !(halfWidth > 0.0f)) return;

  CollisionWorld::sOverlapQuery q;
  CollisionWorld::InitOverlapQuery(q);
  q.type = CollisionWorld::SHAPE_BOX;
  // The sizes are half extents, so the centre is moved half the length ahead and the box begins at
  // base. Length 4 and half width 1.5 cover 4 m ahead and 3 m across.
  q.size[0] = halfWidth;
  q.size[1] = 3.0f;
  q.size[2] = length * 0.5f;
  q.position = base + direction * (length * 0.5f);
  // Local x across, y up, z along the direction.
  const Vector3 up = Vector3::Normalized(Cross(direction, side));
  // The three axes form the matrix columns. It is a rotation only if direction and side are unit
  // vectors at right angles, which the caller must ensure.
  q.rotation.m[0] = side.x, q.rotation.m[1] = up.x, q.rotation.m[2] = direction.x;
  q.rotation.m[3] = side.y, q.rotation.m[4] = up.y, q.rotation.m[5] = direction.y;
  q.rotation.m[6] = side.z, q.rotation.m[7] = up.z, q.rotation.m[8] = direction.z;
  q.flagsMask = flagsMask;

  Entity_Common* hits[kMaxBlastAreaEntities];
  // The limit applies before the filters, so candidates dropped later also take up places.
  const int32_t n = world->OverlapMultiple(q, hits, kMaxBlastAreaEntities);
  const float invL2 = 1.0f / (length * length), invH2 = 1.0f / (halfWidth * halfWidth);
  for (int32_t i = 0; i < n && outCount < kMaxBlastAreaEntities; ++i) {
    Entity_Common* e = hits[i];
    if (!e) continue;
    if (!IsType(e, Wall_Template::s_EntityType)) {
      const Vector3 c = e->GetBoundsCenter();
      if (Dot(c - base, direction) < 0.0f) continue;
      const float dx = c.x - base.x, dz = c.z - base.z;
      const float along = direction.x * dx + direction.z * dz;
      const float across = side.x * dx + side.z * dz;
      // With length 4 and half width 2, a centre 2 along and 1.5 across gives 0.25 + 0.5625 and
      // stays; at 2 across the sum is 1.25 and it is dropped.
      if (along * along * invL2 + across * across * invH2 > 1.0f) continue;
      if (Dot(c - eye, direction) >= 0.0f && !Gameplay_IsEntityVisible(eye, direction, 360.0f, e)) continue;
    }
    // There is no size parameter, so out needs room for kMaxBlastAreaEntities pointers.
    out[outCount++] = e;
  }
}

void Gameplay_GetVisibleEntitiesInRadius(const Vector3& centre, float radius, uint32_t flagsMask,
                                         int32_t ignoredSlot, Entity_Common** out, int32_t maximum,
                                         int32_t& outCount) {
  outCount = 0;
  CollisionWorld* world = World();
  if (!world || !out || maximum <= 0 || !(radius > 0.0f)) return;

  CollisionWorld::sOverlapQuery q;
  CollisionWorld::InitOverlapQuery(q);
  q.type = CollisionWorld::SHAPE_SPHERE;
  q.size[0] = radius;
  q.position = centre;
  q.flagsMask = flagsMask;
  q.ignoredSlot = ignoredSlot;

  Entity_Common* hits[kMaxRadiusOverlapHits];
  const int32_t n = world->OverlapMultiple(q, hits, kMaxRadiusOverlapHits);
  // Any direction would do, since a field of 360 degrees ignores it.
  const Vector3 facing(1.0f, 0.0f, 0.0f);
  for (int32_t i = 0; i < n && outCount < maximum; ++i) {
    Entity_Common* e = hits[i];
    if (!e || IsType(e, Roof_Template::s_EntityType) || IsType(e, Floor_Template::s_EntityType)) continue;
    // A mask of 0 would let the world report the ignored entity too.
    if (ignoredSlot >= 0 && e->collisionSlot == ignoredSlot) continue;
    // Walls pass this test even behind other obstacles. Entities are kept in the order of the
    // query, not by distance, so a small maximum may leave out nearer ones.
    if (Gameplay_IsEntityVisible(centre, facing, 360.0f, e)) out[outCount++] = e;
  }
}
