/*
 * Answers gameplay questions with ray, overlap and grid queries on the world of g_CurrentGame, or
 * with plain geometry done in an entity's own ground frame. World() is the shared way in: without
 * a game or a collision world, the cover and breakable queries answer that nothing was found. The
 * ray-based cover probes share one height, reach and flag mask, so they judge the same obstacles
 * alike. The path functions take point lists owned by the caller and answer with indices into
 * them. No query result is kept between calls.
 */
#include "common/gameplay/gameplay.h"

#include <cmath>

#include "common/entity_common/entity_common.h"
#include "common/entitytype/entitytype.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "common/game_common/game_common.h"
#include "core/random.h"
#include "common/objectlibrary/objectlibrary.h"
#include "common/path/path.h"
#include "common/pathfinder/pathfinder.h"

namespace {
constexpr float kCoverProbeHeight = 0.475f;
constexpr float kCoverProbeLength = 0.75f;
constexpr int32_t kCoverDirections = 12;

// Every 30 degrees on the ground plane, (cos, sin) on (x, z).
struct sCoverDirections {
  Vector3 dir[kCoverDirections];
  sCoverDirections() {
    for (int32_t i = 0; i < kCoverDirections; ++i) {
      // The step is pi / 6, one twelfth of a circle, so it must change together with
      // kCoverDirections. Index 3 gives 90 degrees, which is about (0, 0, 1).
      const float angle = float(i) * 0.5235988f;
      dir[i] = Vector3(std::cos(angle), 0.0f, std::sin(angle));
    }
  }
};

CollisionWorld* World() { return g_CurrentGame ? g_CurrentGame->collisionWorld : nullptr; }

// Compares hashes only, and the first matching entry wins. When the name is absent, *out stays
// untouched; Gameplay_GetFOVParams relies on this to keep the template's value.
bool FindParam(const ModifiableParamsList& list, const char* name, float* out) {
  const uint32_t hash = Utils::HashString(name);
  for (const ModifiableParamsList::sEntry& e : list.params) {
    if (e.hash == hash) {
      *out = e.value;
      return true;
    }
  }
  return false;
}

// The point (x, z) in the entity's ground frame.
Vector2 ToEntityGround(const Entity_Common& e, float x, float z) {
  // The transpose of a rotation is its inverse, so this undoes the entity's turn. The height
  // difference is set to 0 because only the ground plane matters. In the result, y holds the local
  // z.
  const Vector3 local = e.GetRotation().TransposeMultiply(Vector3(x - e.position.x, 0.0f, z - e.position.z));
  return Vector2(local.x, local.z);
}

// Distance from a ground point to the entity's local footprint (0 inside).
float DistanceToFootprint(const Entity_Common& e, float x, float z) {
  const Vector2 p = ToEntityGround(e, x, z);
  // Each axis counts only the overshoot past its nearer edge. With bounds from -1 to 1 on both
  // axes, the local point (4, 5) gives dx = 3 and dz = 4, so the distance is 5.
  float dx = 0.0f, dz = 0.0f;
  if (p.x < e.localBoundsMin.x)
    dx = e.localBoundsMin.x - p.x;
  else if (p.x > e.localBoundsMax.x)
    dx = p.x - e.localBoundsMax.x;
  if (p.y < e.localBoundsMin.z)
    dz = e.localBoundsMin.z - p.y;
  else if (p.y > e.localBoundsMax.z)
    dz = p.y - e.localBoundsMax.z;
  return std::sqrt(dx * dx + dz * dz);
}

bool IsType(const Entity_Common* e, const EntityType* type) {
  return e && type && e->GetEntityType() == type;
}
}  // namespace

sFOVParams Gameplay_GetFOVParams(const Human_Template* human, const Equipment_Template* equipment) {
  sFOVParams fov;
  if (human) fov = human->fov;
  if (equipment) {
    // The three parameters are independent: equipment that carries only "fovDegrees" changes the
    // angle and leaves both distances alone.
    FindParam(*equipment, "fovDegrees", &fov.degrees);
    FindParam(*equipment, "fovRangeMeters", &fov.distanceMeters);
    FindParam(*equipment, "fovRadiusMeters", &fov.eyeRadiusMeters);
  }
  return fov;
}

bool Gameplay_FindCoverTowards(float x, float z, float targetX, float targetZ, Entity_Common** outEntity,
                               Vector3* outPoint) {
  // The entity is cleared up front, but *outPoint is written only on success, so a caller must
  // check the result before using the point.
  if (outEntity) *outEntity = nullptr;
  const float dx = targetX - x, dz = targetZ - z;
  const float distance = std::sqrt(dx * dx + dz * dz);
  // Cover only counts against a target some way off.
  if (!(distance >= 3.0f)) return false;
  // The distance is at least 3 from here on, so the divisions below cannot be by zero. The negated
  // test above also turns away a NaN distance.
  CollisionWorld* world = World();
  if (!world) return false;
  CollisionWorld::sRay ray;
  ray.origin = Vector3(x, kCoverProbeHeight, z);
  ray.direction = Vector3(dx / distance, 0.0f, dz / distance);
  ray.maxDistance = kCoverProbeLength;
  ray.flagsMask = PHYSICS_USABLE_COVER;
  CollisionWorld::sHit hit;
  if (!world->Raycast(ray, hit) || !hit.entity) return false;
  if (outEntity) *outEntity = hit.entity;
  if (outPoint) *outPoint = hit.position;
  return true;
}

bool Gameplay_IsNearCover(float x, float z) {
  CollisionWorld* world = World();
  if (!world) return false;
  CollisionWorld::sOverlapQuery q;
  CollisionWorld::InitOverlapQuery(q);
  q.type = CollisionWorld::SHAPE_SPHERE;
  q.size[0] = kCoverProbeLength;
  // With a radius of 0.75 m around height 0.25, the sphere spans heights -0.5 to 1.0 and finds
  // cover on every side at once, where the ray probes look in one direction.
  q.position = Vector3(x, 0.25f, z);
  q.flagsMask = PHYSICS_USABLE_COVER;
  return world->OverlapAny(q);
}

uint32_t Gameplay_GetCoverDirections(float x, float z) {
  CollisionWorld* world = World();
  Pathfinder* grid = g_CurrentGame ? g_CurrentGame->pathfinder : nullptr;
  if (!world || !grid) return 0;
  const int32_t column = grid->ColumnOf(x), row = grid->RowOf(z);
  if (!grid->Inside(column, row)) return 0;

  static const sCoverDirections s_Directions;
  const Vector3 from(x, 0.0f, z);
  uint32_t mask = 0;
  for (int32_t i = 0; i < kCoverDirections; ++i) {
    const Vector3& dir = s_Directions.dir[i];
    // Clamping keeps a probe that starts near the map's edge from asking the grid about cells
    // beyond it.
    const Vector3 to = grid->ClampSegmentToMap(from, from + dir * kCoverProbeLength);
    // The grid answers cheaply where no cover can be; the ray confirms.
    if (!grid->TestLine(column, row, grid->ColumnOf(to.x), grid->RowOf(to.z), PHYSICS_USABLE_COVER, nullptr))
      continue;
    CollisionWorld::sRay ray;
    ray.origin = Vector3(x, kCoverProbeHeight, z);
    ray.direction = dir;
    ray.maxDistance = kCoverProbeLength;
    ray.flagsMask = PHYSICS_USABLE_COVER;
    // Cover along +x sets bit 0 and along +z bit 3, so a corner between the two includes the value
    // 9.
    if (world->RaycastAny(ray)) mask |= 1u << i;
  }
  return mask;
}

const char* Gameplay_GetPOIAnimation(int32_t entityId, int32_t phase) {
  static const char* const kInteract[6] = {"interact1", "interact2", "interact3",
                                           "interact4", "interact5", "interact6"};
  const char* handle = nullptr;
  // The sign is checked before the cast, since a negative id would turn into a large unsigned one.
  Entity_Common* e = (entityId > 0 && g_CurrentGame) ? g_CurrentGame->GetEntity(uint32_t(entityId)) : nullptr;
  if (IsType(e, POIObject_Template::s_EntityType)) {
    if (const POIObject_Template* poi = dynamic_cast<const POIObject_Template*>(e->entityTemplate)) {
      const sHashedString* h = phase == 0   ? &poi->animIn
                               : phase == 1 ? &poi->anim
                               : phase == 2 ? &poi->animOut
                                            : nullptr;
      // An empty text counts as no handle, so phase 1 can still fall back below. The pointer
      // belongs to the template and must not outlive it.
      if (h && h->text && *h->text) handle = h->text;
    }
  }
  // The pick is random on each call, so a caller that needs the same animation again has to keep
  // the returned handle. Phases 0 and 2 have no fallback and return null.
  if (!handle && phase == 1) handle = kInteract[Random_IntInRange(0, 5)];
  return handle;
}

void Gameplay_InitHumanSweep(CollisionWorld::sSweep& sweep, float fromX, float fromZ, float toX, float toZ) {
  // Everything is reset first, so a reused sweep carries nothing over; a caller must set further
  // fields after this call, not before.
  sweep = CollisionWorld::sSweep();
  sweep.type = CollisionWorld::SHAPE_CAPSULE;
  sweep.size[0] = 0.46f;
  sweep.size[1] = 2.0f;
  sweep.position = Vector3(fromX, 2.0f, fromZ);
  // The capsule's axis is its local x: turned upright.
  sweep.rotation.SetFromEulerAngles(0.0f, 0.0f, -90.0f);
  const Vector3 d(toX - fromX, 0.0f, toZ - fromZ);
  const float length = d.Length();
  // Equal end points leave a zero direction and distance instead of dividing by zero. From (1, 1)
  // to (4, 5) the distance is 5 and the direction (0.6, 0, 0.8).
  sweep.direction = length > 0.0f ? d * (1.0f / length) : Vector3();
  sweep.distance = length;
  sweep.flagsMask = PHYSICS_BLOCKS_MOVEMENT;
}

int32_t Gameplay_FindPathCrossing(const Vector3* points, int32_t count, int32_t firstIndex,
                                  const Entity_Common* entity) {
  if (!points || !entity || firstIndex < 0) return -1;
  if (IsType(entity, Wall_Template::s_EntityType)) {
    // A wall only matters right ahead: further on the path is planned anew.
    float travelled = 0.0f;
    // The bound keeps i + 2 inside the list. Five points from index 0 test the segments 0-2 and
    // 2-4; fewer than three points test nothing.
    for (int32_t i = firstIndex; i < count - 2; i += 2) {
      Vector3 from = points[i];
      const Vector3 d = points[i + 2] - from;
      const float length = d.Length();
      // Repeated points have no direction to test, so they are passed over.
      if (!(length > 0.0f)) continue;
      // Only the start is lifted off the ground; d was taken before, so the direction keeps the
      // path's own slope.
      if (from.y < 0.1f) from.y = 0.1f;
      float hitDistance = 0.0f;
      if (entity->IntersectSegment(length, from, d * (1.0f / length), hitDistance)) return i;
      travelled += length;
      // The limit is checked after a segment has been tested, so a segment that starts within 1.6
      // m is tested in full. With segments of 1 m, two are tested and the search ends at 2 m.
      if (travelled > 1.6f) return -1;
    }
    return -1;
  }
  // Other entities are tested flat: both segment ends move into the entity's frame, where a turned
  // door is a plain axis-aligned rectangle. Heights play no part.
  const Vector2 rectMin(entity->localBoundsMin.x, entity->localBoundsMin.z);
  const Vector2 rectMax(entity->localBoundsMax.x, entity->localBoundsMax.z);
  for (int32_t i = firstIndex; i < count - 2; i += 2) {
    const Vector2 a = ToEntityGround(*entity, points[i].x, points[i].z);
    const Vector2 b = ToEntityGround(*entity, points[i + 2].x, points[i + 2].z);
    if (Math_SegmentIntersectsRect(a, b, rectMin, rectMax)) return i;
  }
  return -1;
}

void Gameplay_BacktrackPathNearEntity(const sPath& path, uint32_t entityId, int32_t& index,
                                      Vector3& outPoint) {
  const Entity_Common* e = g_CurrentGame ? g_CurrentGame->GetEntity(entityId) : nullptr;
  if (!e) return;
  const int32_t lowest = path.currentIndex > 0 ? path.currentIndex : 0;
  // An index past the end starts at the last point. An empty path gives -1, so the loop never runs
  // and the outputs stay as they were.
  const int32_t start = index < path.Count() ? index : path.Count() - 1;
  for (int32_t k = start; k >= lowest; --k) {
    const Vector3& p = path.points[k];
    // The first point out of range ends the walk, so only an unbroken run counts. If points 8, 7
    // and 6 are near and 5 is not, index 8 becomes 6. outPoint.y is left alone.
    if (!(DistanceToFootprint(*e, p.x, p.z) < 0.7f)) break;
    index = k;
    outPoint.x = p.x;
    outPoint.z = p.z;
  }
}

Entity_Common* Gameplay_FindSmallBreakableAhead(int32_t ignoredSlot, float x, float z, float dirX,
                                                float dirZ) {
  CollisionWorld* world = World();
  if (!world) return nullptr;
  Vector3 dir(dirX, 0.0f, dirZ);
  const float length = dir.Length();
  if (!(length > 0.0f)) return nullptr;
  CollisionWorld::sRay ray;
  ray.origin = Vector3(x, 1.8f, z);
  ray.direction = dir * (1.0f / length);
  ray.maxDistance = 1.5f;
  // The ray collects every kind of obstacle, and the loop below picks out the breakables. Other
  // objects on the line therefore use up some of the six hits.
  ray.flagsMask = PHYSICS_ANY;
  ray.ignoredSlot = ignoredSlot;
  CollisionWorld::sHit hits[6];
  const int32_t n = world->RaycastMultipleHitsBounded(ray, hits, 6);
  for (int32_t i = 0; i < n; ++i) {
    Entity_Common* e = hits[i].entity;
    if (!e || !e->entityTemplate || !e->entityTemplate->breakable.breakable) continue;
    // The area comes from the world bounds: 1.0 by 0.4 m passes, 1.0 by 0.6 m does not and the
    // search goes on to the next hit.
    const float footprint =
        (e->worldBoundsMax.x - e->worldBoundsMin.x) * (e->worldBoundsMax.z - e->worldBoundsMin.z);
    if (footprint <= 0.5f) return e;
  }
  return nullptr;
}

Human_Template* ObjectLibrary::FindHumanTemplate(const sFixedHashedString<32>& unit,
                                                 const sFixedHashedString<32>& className) const {
  // The catalogue's table has no order of its own: the lowest template index wins.
  Human_Template* best = nullptr;
  // The whole table is walked, because a later entry may have a lower index. Unit and class name
  // must both match, by hash; without a match the result is null.
  entities.ForEach([&](Entity_Template* t) {
    if (t->GetEntityType() != Human_Template::s_EntityType) return;
    Human_Template* h = dynamic_cast<Human_Template*>(t);
    if (!h || h->unit.hash != unit.hash || h->className.hash != className.hash) return;
    if (!best || h->index < best->index) best = h;
  });
  return best;
}

bool Gameplay_IsVIPWhoTakesAPath(const Human_Template* human) {
  return human && human->isVIP && human->type == HUMAN_GOODGUY;
}
