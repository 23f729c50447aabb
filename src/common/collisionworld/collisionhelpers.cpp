// Shared helpers on the collision world and model collision shapes.
#include "common/collisionworld/collisionhelpers.h"

#include <cmath>
#include <cstring>

#include "common/collisionworld/collisionworld.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/entitytype/entitytype.h"
#include "common/game_common/game_common.h"
#include "core/log.h"

// ---------------------------------------------------------------------------
// Cache key of a cooked mesh: reflected CRC-32 (polynomial 0xEDB88320) with the
// register starting at 0, complemented at the end. Fields go in little-endian.

namespace {

// Entry i is the register left after the byte i has been shifted out over eight steps, low bit
// first.
struct sCrcTable {
  uint32_t t[256];
  constexpr sCrcTable() : t() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
  }
};
constexpr sCrcTable kCrcTable;

// The register's low byte, mixed with the input byte, picks the entry that stands for eight
// single-bit steps.
uint32_t CrcByte(uint32_t crc, uint8_t b) { return kCrcTable.t[(crc ^ b) & 0xFF] ^ (crc >> 8); }

// Shifting instead of copying memory fixes the byte order on any machine: 0x01020304 goes in as 04
// 03 02 01.
uint32_t CrcU32(uint32_t crc, uint32_t v) {
  for (int i = 0; i < 4; ++i) crc = CrcByte(crc, uint8_t(v >> (8 * i)));
  return crc;
}

// The bit pattern is summed, not the value, so 0.0 and -0.0 give different keys although they
// compare equal.
uint32_t CrcFloat(uint32_t crc, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  return CrcU32(crc, v);
}

uint32_t CrcU16(uint32_t crc, uint16_t v) { return CrcByte(CrcByte(crc, uint8_t(v)), uint8_t(v >> 8)); }

}  // namespace

uint32_t Collision_Crc32(const void* data, size_t size) {
  uint32_t crc = 0;
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) crc = CrcByte(crc, p[i]);
  return ~crc;
}

// Sums polygons, indices and points, then the three counts; a null array is skipped but its count
// still goes in. The register starts at 0 and zero bytes leave it there, so without the counts a
// hull of one point at the origin and one of two such points, with nothing else filled, would
// share a key.
uint32_t CollisionShape::ComputeMeshCRC(const sConvexHull& hull) {
  uint32_t crc = 0;
  if (hull.polygons)
    for (uint32_t i = 0; i < hull.polygonCount; ++i) {
      const sHullPolygon& p = hull.polygons[i];
      for (float f : p.plane) crc = CrcFloat(crc, f);
      crc = CrcU16(crc, p.vertexCount);
      crc = CrcU16(crc, p.indexBase);
    }
  if (hull.indices)
    for (uint32_t i = 0; i < hull.indexCount; ++i) crc = CrcU16(crc, hull.indices[i]);
  if (hull.points)
    for (uint32_t i = 0; i < hull.pointCount; ++i) {
      crc = CrcFloat(crc, hull.points[i].x);
      crc = CrcFloat(crc, hull.points[i].y);
      crc = CrcFloat(crc, hull.points[i].z);
    }
  crc = CrcU32(crc, hull.polygonCount);
  crc = CrcU32(crc, hull.indexCount);
  crc = CrcU32(crc, hull.pointCount);
  return ~crc;
}

// ---------------------------------------------------------------------------
// Thrown objects

namespace {

// Null until Collision_SetEntityInfoFn is called; InfoOf then hands out the defaults.
CollisionEntityInfoFn g_EntityInfo = nullptr;

// A null entity or a missing lookup yields a record with no template, slot -1 and not hidden, so
// the callers need no null check of their own.
sCollisionEntityInfo InfoOf(Entity_Common* entity) {
  sCollisionEntityInfo info;
  if (entity && g_EntityInfo) g_EntityInfo(entity, info);
  return info;
}

// A type pointer that is still null matches nothing, not even a template whose own type is null.
bool IsType(const Entity_Template* t, EntityType* type) { return t && type && t->GetEntityType() == type; }

CollisionWorld* CurrentWorld() { return g_CurrentGame ? g_CurrentGame->collisionWorld : nullptr; }

// The entity's physics flags: its slot's, or its template's without one.
uint32_t PhysicsFlagsOf(const sCollisionEntityInfo& info) {
  CollisionWorld* world = CurrentWorld();
  if (world && info.collisionSlot >= 0) {
    const CollisionWorld::sEntitySlot* slot = world->GetSlot(info.collisionSlot);
    // A slot without an actor does not count: the flags then come from the template, as for an
    // entity with no slot.
    if (slot && slot->actor) return slot->flags;
  }
  return info.entityTemplate ? info.entityTemplate->physicsFlags : 0u;
}

// Mirrors v in the plane with normal n, which must have unit length: (3, -4, 0) on (0, 1, 0) has d
// = -4 and becomes (3, 4, 0).
Vector3 Reflect(const Vector3& v, const Vector3& n) {
  float d = v.x * n.x + v.y * n.y + v.z * n.z;
  return v - n * (2.0f * d);
}

}  // namespace

void Collision_SetEntityInfoFn(CollisionEntityInfoFn fn) { g_EntityInfo = fn; }

// The rules run in order and the first match decides: human against human, then roof and floor,
// then hidden entities, and last the shape's own flag. Roof and floor are tested only when the two
// are not both humans, which loses nothing as a human is neither.
int32_t Collision_ProjectileFilter(Entity_Common* hitEntity, uint32_t shapeFlags, void* thrower) {
  sCollisionEntityInfo hit = InfoOf(hitEntity);
  sCollisionEntityInfo from = InfoOf(static_cast<Entity_Common*>(thrower));
  EntityType* human = Human_Template::s_EntityType;
  if (IsType(hit.entityTemplate, human) && IsType(from.entityTemplate, human)) {
    eHumanType hitType = static_cast<const Human_Template*>(hit.entityTemplate)->type;
    eHumanType fromType = static_cast<const Human_Template*>(from.entityTemplate)->type;
    // The hostage rule works one way: a good guy's throw passes a hostage, while a hostage's throw
    // at a good guy goes on to the checks below.
    if (hitType == fromType || (fromType == HUMAN_GOODGUY && hitType == HUMAN_HOSTAGE))
      return CollisionWorld::FILTER_IGNORE;
  } else {
    if (IsType(hit.entityTemplate, Roof_Template::s_EntityType)) return CollisionWorld::FILTER_IGNORE;
    // Decided before the hidden check, so a floor blocks even while it is hidden.
    if (IsType(hit.entityTemplate, Floor_Template::s_EntityType)) return CollisionWorld::FILTER_BLOCK;
  }
  if (hit.hidden) return CollisionWorld::FILTER_IGNORE;
  return (shapeFlags & 2) ? CollisionWorld::FILTER_BLOCK : CollisionWorld::FILTER_TOUCH;
}

// Gravity is added first and the new velocity makes the move: 100 ms from rest at factor 1 gives
// v.y = -0.981 and a drop of 0.0981. The ray along that move then looks for the first hit that
// stops it; without one the full step stands.
float Collision_StepProjectile(float stepMs, Entity_Common* thrower, int32_t ignoredSlot,
                               const Vector3& position, const Vector3& velocity, float gravityFactor,
                               Vector3& outPosition, Vector3& outVelocity, Entity_Common*& outHitEntity,
                               uint32_t stopFlags) {
  outHitEntity = nullptr;
  const Vector3 origin = position;  // the outputs may be the inputs
  const float t = stepMs * 0.001f;
  Vector3 v = velocity;
  v.y -= gravityFactor * 9.81f * t;
  outVelocity = v;
  Vector3 step = v * t;
  const float length = step.Length();
  outPosition = origin + step;
  Vector3 dir = v;
  dir.Normalize();
  CollisionWorld* world = CurrentWorld();
  // A projectile at rest has no direction to look along.
  if (!world || dir.LengthSquared() == 0.0f) return length;

  CollisionWorld::sRay ray;
  ray.origin = origin;
  ray.direction = dir;
  // Reaches 0.025 beyond the step, the same gap that is kept from a surface when stopping, so a
  // surface just past the end of the step is met now.
  ray.maxDistance = length + 0.025f;
  ray.flagsMask = 1;
  ray.ignoredSlot = ignoredSlot;
  ray.filter = Collision_ProjectileFilter;
  ray.userData = thrower;
  CollisionWorld::sHit hits[64];
  int32_t count = world->RaycastMultipleHitsBounded(ray, hits, 64);
  const CollisionWorld::sHit* stop = nullptr;
  bool stopBits = false;
  for (int32_t i = 0; i < count && !stop; ++i) {
    // Written for each hit looked at, so a projectile that passes through everything still reports
    // the last entity it touched.
    outHitEntity = hits[i].entity;
    sCollisionEntityInfo info = InfoOf(hits[i].entity);
    // All bits of stopFlags must be set: with 10, an entity with flags 2 does not stop the
    // projectile, one with 2 and 8 does.
    stopBits = (PhysicsFlagsOf(info) & stopFlags) == stopFlags;
    if (stopBits || IsType(info.entityTemplate, Floor_Template::s_EntityType)) stop = &hits[i];
  }
  if (!stop) return length;  // passed through whatever it touched
  // Only a stop by flags bounces, keeping a fifth of the speed: (0, -5, 0) on a level surface
  // becomes (0, 1, 0). A floor without those flags ends the move but leaves the velocity as it was
  // after gravity.
  if (stopBits) outVelocity = Reflect(v, stop->normal) * 0.2f;
  // Backs off by 0.025, plus up to 0.1 the flatter the flight: a hit at 0.5 stops a vertical fall
  // at 0.475 and a level throw at 0.375. A hit nearer than the back-off makes d negative and puts
  // the position behind the origin, hence the absolute value in the returned distance.
  float d = stop->distance - 0.025f - (1.0f - std::fabs(dir.y)) * 0.1f;
  outPosition = origin + dir * d;
  return std::fabs(d);
}

// Integrates like the projectile step at full gravity, but asks for a single hit, without filter
// or thrower, and bounces off whatever that is.
void Collision_StepDebris(float stepMs, const Vector3& position, const Vector3& velocity,
                          Vector3& outPosition, Vector3& outVelocity) {
  const Vector3 origin = position;  // the outputs may be the inputs
  const float t = stepMs * 0.001f;
  Vector3 v = velocity;
  v.y -= 9.81f * t;
  // The new velocity is the result also when nothing is hit (gravity must
  // build up from step to step).
  outVelocity = v;
  Vector3 step = v * t;
  outPosition = origin + step;
  Vector3 dir = v;
  dir.Normalize();
  CollisionWorld* world = CurrentWorld();
  if (!world || dir.LengthSquared() == 0.0f) return;
  CollisionWorld::sRay ray;
  ray.origin = origin;
  ray.direction = dir;
  ray.maxDistance = step.Length() + 0.025f;
  ray.flagsMask = 2;
  CollisionWorld::sHit hit;
  // A particle that starts inside a shape ignores that hit and keeps its full step and velocity,
  // so it can fly out instead of bouncing on the spot.
  if (!world->Raycast(ray, hit) || hit.startedInside) return;
  outVelocity = Reflect(v, hit.normal) * 0.2f;
  outPosition = origin + dir * (hit.distance - 0.025f);
}

// ---------------------------------------------------------------------------
// Ground outlines

namespace {

// Cosine and sine of every whole degree from 0 to 360.
struct sDegreeTable {
  float cs[361][2];
  sDegreeTable() {
    for (int d = 0; d <= 360; ++d) {
      double a = double(d) * 3.14159265358979323846 / 180.0;
      cs[d][0] = float(std::cos(a));
      cs[d][1] = float(std::sin(a));
    }
  }
};
// Built on the first call; the language initialises a function-local static once, even when
// several threads arrive together.
const sDegreeTable& Degrees() {
  static const sDegreeTable table;
  return table;
}

// Row-major with the translation in elements 3, 7 and 11. The fourth row is not read, so the
// matrix must be affine.
Vector3 Transform(const Matrix4& m, const Vector3& p) {
  return Vector3(m.m[0] * p.x + m.m[1] * p.y + m.m[2] * p.z + m.m[3],
                 m.m[4] * p.x + m.m[5] * p.y + m.m[6] * p.z + m.m[7],
                 m.m[8] * p.x + m.m[9] * p.y + m.m[10] * p.z + m.m[11]);
}

const char* kOutlineWarning =
    "[Warning] GetProjectionOutline, numOutlineVerts >= numVertices OR numOutlineVerts >= maxOutlineVerts \n";

// Twice the signed area of the triangle o, a, b: positive when b lies to the left of the line from
// o to a, 0 when it lies on it. (0, 0), (1, 0), (0, 1) gives 1.
float Cross(const Vector2& o, const Vector2& a, const Vector2& b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

}  // namespace

// The points lie on the widened circle itself, so the edges between them run slightly inside it;
// larger circles get more points to keep that gap small.
void GetProjectionOutline_Circle(const Vector3& centre, float radius, float margin, Vector2* outPoints,
                                 int32_t maxPoints, int32_t& outCount) {
  outCount = 0;
  float r = radius + margin;
  int32_t n = r < 1.0f ? 12 : r < 2.0f ? 24 : 36;
  if (n > maxPoints) n = maxPoints;
  if (n <= 0 || !outPoints) return;
  // Whole degrees, to index the table: 12 points are 30 degrees apart. When maxPoints cuts n to a
  // number that does not divide 360, the closing edge is longer: 7 points are 51 degrees apart and
  // the last gap is 54.
  int32_t step = 360 / n;
  const sDegreeTable& t = Degrees();
  for (int32_t k = 0; k < n; ++k) {
    int32_t d = k * step;
    outPoints[k] = Vector2(centre.x + r * t.cs[d][0], centre.z + r * t.cs[d][1]);
  }
  outCount = n;
}

void GetProjectionOutline_Box(const Vector3& h, const Matrix4& world, Vector2* outPoints, int32_t maxPoints,
                              int32_t& outCount, float margin) {
  outCount = 0;
  const float* m = world.m;
  // Rotation rows (m00 m01 m02 / m10 m11 m12 / m20 m21 m22) of the 4 x 4 matrix.
  float m00 = m[0], m01 = m[1], m02 = m[2], m10 = m[4], m11 = m[5], m12 = m[6], m22 = m[10];
  const float toDeg = 57.29577951f;
  float ax, az;
  // With m02 at 1 or -1 the elements m00, m01, m12 and m22 of a rotation are all 0 and only one
  // combined turn is left, so az is fixed at 0 and ax takes all of it.
  if (std::fabs(m02) >= 1.0f) {
    az = 0.0f;
    ax = std::atan2(m10, m11) * toDeg;
  } else {
    ax = std::atan2(-m12, m22) * toDeg;
    az = std::atan2(-m01, m00) * toDeg;
  }
  const float eps = 1e-3f;
  // Both angles near 0 means a turn about y alone. Past 90 degrees about y, m00 and m22 turn
  // negative and the same upright box shows up as 180 for both, so that pair counts too.
  bool upright = (std::fabs(ax) < eps && std::fabs(az) < eps) ||
                 (std::fabs(std::fabs(ax) - 180.0f) < eps && std::fabs(std::fabs(az) - 180.0f) < eps);
  if (upright) {
    // The margin widens the box in its own frame, before the transform, so this path needs no
    // offset pass: half extents 1 and 2 with margin 0.5 give 1.5 and 2.5.
    float X = h.x + margin, Z = h.z + margin;
    const Vector3 corners[4] = {Vector3(-X, 0, -Z), Vector3(X, 0, -Z), Vector3(X, 0, Z), Vector3(-X, 0, Z)};
    int32_t n = maxPoints < 4 ? maxPoints : 4;
    for (int32_t i = 0; i < n; ++i) {
      Vector3 p = Transform(world, corners[i]);
      outPoints[i] = Vector2(p.x, p.z);
    }
    outCount = n < 0 ? 0 : n;
    return;
  }
  // Tilted: the box as a hull of its corners and six faces.
  Vector3 points[8];
  for (int i = 0; i < 8; ++i)
    points[i] = Vector3((i & 1) ? h.x : -h.x, (i & 2) ? h.y : -h.y, (i & 4) ? h.z : -h.z);
  // Bits 0, 1 and 2 of a corner number are the signs of x, y and z. The runs of four follow the
  // order of normals below: 0, 4, 6, 2 all have bit 0 clear and form the -x face.
  static const uint16_t kFaces[24] = {0, 4, 6, 2, 1, 3, 7, 5, 0, 1, 5, 4, 2, 6, 7, 3, 0, 2, 3, 1, 4, 5, 7, 6};
  uint16_t indices[24];
  std::memcpy(indices, kFaces, sizeof(indices));
  const float normals[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
  // Distances of the faces from the centre; they go into the planes negated, so normal * point + d
  // is 0 on a face and negative inside.
  const float offsets[6] = {h.x, h.x, h.y, h.y, h.z, h.z};
  sHullPolygon polygons[6];
  for (int f = 0; f < 6; ++f)
    polygons[f] =
        sHullPolygon{{normals[f][0], normals[f][1], normals[f][2], -offsets[f]}, 4, uint16_t(f * 4)};
  // The record borrows arrays on this stack frame, so Free must not be called on it.
  CollisionWorld::sConvexHull hull;
  hull.polygons = polygons;
  hull.indices = indices;
  hull.points = points;
  hull.polygonCount = 6;
  hull.indexCount = 24;
  hull.pointCount = 8;
  GetProjectionOutline(hull, world, outPoints, maxPoints, outCount, margin);
}

int32_t GetProjectionOutline(const CollisionWorld::sConvexHull& hull, const Matrix4& world,
                             Vector2* outPoints, int32_t maxPoints, int32_t& outCount, float margin) {
  outCount = 0;
  if (!hull.polygons || !hull.indices || !hull.points) return -1;
  // Up in the hull's frame: the second row of the world rotation.
  const Vector3 up(world.m[4], world.m[5], world.m[6]);
  int32_t facing[128];
  int32_t facingCount = 0;
  for (uint32_t i = 0; i < hull.polygonCount && facingCount < 128; ++i) {
    const sHullPolygon& p = hull.polygons[i];
    // The plane normal against world up. For unit normals the 0.01 drops faces turned down and
    // those within about half a degree of vertical, which add nothing to the outline from above.
    if (p.plane[0] * up.x + p.plane[1] * up.y + p.plane[2] * up.z <= 0.01f) continue;
    // Polygons reaching past the index or point lists take no part.
    bool valid = uint32_t(p.indexBase) + p.vertexCount <= hull.indexCount;
    for (uint32_t k = 0; valid && k < p.vertexCount; ++k)
      valid = hull.indices[p.indexBase + k] < hull.pointCount;
    if (valid && p.vertexCount > 0) facing[facingCount++] = int32_t(i);
  }
  if (facingCount == 0) return -1;
  // With a margin a corner is written twice, so that the two edges meeting there can move apart
  // later: a four-cornered face then takes eight slots.
  const int32_t copies = margin != 0.0f ? 2 : 1;
  auto project = [&](uint16_t index) {
    Vector3 w = Transform(world, hull.points[index]);
    return Vector2(w.x, w.z);
  };
  auto emit = [&](const Vector2& p) {
    // Room is checked for both copies together, so a pair is never split when the buffer fills up.
    // The callers stop at the first refusal, which keeps the warning to one line.
    if (!outPoints || outCount + copies > maxPoints) {
      g_Logger.Printf("%s", kOutlineWarning);
      return false;
    }
    for (int32_t c = 0; c < copies; ++c) outPoints[outCount++] = p;
    return true;
  };

  if (facingCount == 1) {
    // One face: its corners, wound the other way round.
    const sHullPolygon& p = hull.polygons[facing[0]];
    // A top face wound 2, 6, 7, 3, as in the box above, runs clockwise in (x, z); read backwards
    // it is counter-clockwise, which the offset pass needs to push outward.
    for (int32_t k = int32_t(p.vertexCount) - 1; k >= 0; --k)
      if (!emit(project(hull.indices[p.indexBase + k]))) break;
  } else {
    // Several: the silhouette is the 2D hull of their corners (corners on its
    // straight edges included), counter-clockwise from the largest x.
    Vector2 pts[256];
    uint16_t seen[256];
    int32_t n = 0, start = -1;
    for (int32_t f = 0; f < facingCount; ++f) {
      const sHullPolygon& p = hull.polygons[facing[f]];
      for (uint32_t k = 0; k < p.vertexCount; ++k) {
        uint16_t index = hull.indices[p.indexBase + k];
        bool dup = false;
        // Neighbouring faces share corners, and the index tells them apart without comparing
        // positions. Different indices at one position stay separate here.
        for (int32_t j = 0; j < n && !dup; ++j) dup = seen[j] == index;
        if (dup || n == 256) continue;
        seen[n] = index;
        pts[n] = project(index);
        // Among corners of equal x the first one met stays the start.
        if (start < 0 || pts[n].x > pts[start].x) start = n;
        ++n;
      }
    }
    // Monotone chain over the points sorted by (x, z).
    int32_t order[256];
    // Sorts indices and leaves pts in place, so start keeps pointing at the right corner.
    for (int32_t i = 0; i < n; ++i) order[i] = i;
    for (int32_t i = 1; i < n; ++i) {
      int32_t v = order[i], j = i - 1;
      while (j >= 0 &&
             (pts[order[j]].x > pts[v].x || (pts[order[j]].x == pts[v].x && pts[order[j]].y > pts[v].y))) {
        order[j + 1] = order[j];
        --j;
      }
      order[j + 1] = v;
    }
    int32_t chain[512];
    int32_t k = 0;
    // Left to right along the lower side. A corner is popped unless the turn there is strictly to
    // the left, so points in line with their neighbours drop out too; they are put back further
    // down.
    for (int32_t i = 0; i < n; ++i) {
      while (k >= 2 && Cross(pts[chain[k - 2]], pts[chain[k - 1]], pts[order[i]]) <= 0) --k;
      chain[k++] = order[i];
    }
    // Back along the upper side. The lower bound stops the pops from eating into the first half,
    // and the walk ends on the point it began with: a square leaves five entries for four corners.
    for (int32_t i = n - 2, lower = k + 1; i >= 0; --i) {
      while (k >= lower && Cross(pts[chain[k - 2]], pts[chain[k - 1]], pts[order[i]]) <= 0) --k;
      chain[k++] = order[i];
    }
    int32_t corners = k > 1 ? k - 1 : k;  // the last repeats the first
    // Corners on the straight edges between hull corners.
    int32_t ring[256];
    int32_t ringCount = 0;
    for (int32_t c = 0; c < corners && ringCount < 256; ++c) {
      const Vector2 a = pts[chain[c]], b = pts[chain[(c + 1) % corners]];
      ring[ringCount++] = chain[c];
      Vector2 ab = b - a;
      float len2 = ab.LengthSquared();
      // Coincident corners, or a single corner paired with itself, span no edge: nothing can lie
      // between them and the division by len2 must not run.
      if (len2 <= 0.0f) continue;
      // Points strictly between a and b on the edge, by their position along it.
      int32_t between[256];
      float along[256];
      int32_t m = 0;
      for (int32_t i = 0; i < n; ++i) {
        if (i == chain[c] || i == chain[(c + 1) % corners]) continue;
        float tpos = ((pts[i].x - a.x) * ab.x + (pts[i].y - a.y) * ab.y) / len2;
        // The cross product is the distance from the edge times its length, so the limit of 1e-5 *
        // len2 means a distance of 1e-5 of the length: 0.00002 on an edge of length 2.
        float off = Cross(a, b, pts[i]);
        if (tpos <= 0.0f || tpos >= 1.0f || std::fabs(off) > 1e-5f * len2) continue;
        // Inserted by position along the edge, to keep the ring in walking order: 0.7 followed by
        // 0.3 ends up as 0.3, 0.7.
        int32_t j = m++;
        while (j > 0 && along[j - 1] > tpos) {
          between[j] = between[j - 1];
          along[j] = along[j - 1];
          --j;
        }
        between[j] = i;
        along[j] = tpos;
      }
      for (int32_t j = 0; j < m && ringCount < 256; ++j) ring[ringCount++] = between[j];
    }
    // Turns the ring to begin at the corner with the largest x; if that index was dropped, as a
    // duplicate position can be, the ring begins at its own first entry.
    int32_t first = 0;
    for (int32_t i = 0; i < ringCount; ++i)
      if (ring[i] == start) first = i;
    for (int32_t i = 0; i < ringCount; ++i)
      if (!emit(pts[ring[(first + i) % ringCount]])) break;
  }
  if (margin != 0.0f) GetProjectionOutline_Offset(outPoints, outCount, margin);
  return outCount;
}

// Expects the doubled corners of the hull outline, where an edge runs from the second copy of one
// corner to the first copy of the next. With eight points the edges are 1-2, 3-4, 5-6 and 7-0, the
// last through the modulo.
void GetProjectionOutline_Offset(Vector2* points, int32_t count, float margin) {
  if (!points) return;
  for (int32_t i = 1; i < count; i += 2) {
    Vector2& a = points[i];
    Vector2& b = points[(i + 1) % count];
    float dx = b.x - a.x, dz = b.y - a.y;
    float len = std::sqrt(dx * dx + dz * dz);
    if (len <= 0.0f) continue;
    // The edge direction turned to (dz, -dx) and scaled to the margin, outward on a
    // counter-clockwise ring: the edge (0, 0) to (2, 0) with margin 0.5 moves by (0, -0.5).
    Vector2 shift(dz / len * margin, -dx / len * margin);
    a += shift;
    b += shift;
  }
}

// Places the shape in the world, shape transform first and entity transform second, and picks the
// outline by kind. Mesh and unknown kinds give no points.
void CollisionShape::GetProjectionOutline(const CollisionShape& shape, const Matrix4& entityTransform,
                                          Vector2* outPoints, int32_t maxPoints, int32_t& outCount,
                                          float margin) {
  outCount = 0;
  Matrix4 world = entityTransform * shape.transform;
  Vector3 centre(world.m[3], world.m[7], world.m[11]);
  switch (shape.kind) {
    case KIND_SPHERE:
      GetProjectionOutline_Circle(centre, shape.radius, margin, outPoints, maxPoints, outCount);
      break;
    case KIND_BOX:
      GetProjectionOutline_Box(shape.halfExtents, world, outPoints, maxPoints, outCount, margin);
      break;
    case KIND_CAPSULE: {
      // The first column of the rotation is the local x axis, along which a capsule lies, in world
      // space.
      Vector3 axis(world.m[0], world.m[4], world.m[8]);
      axis.Normalize();
      // c is half the capsule's full length. Within about 8 degrees of upright the outline is the
      // circle of r. Otherwise c / r - 1 is halfHeight / r: radius 0.4 with halfHeight 0.1 gives
      // 0.25 and a circle of 0.5, while halfHeight 0.4 gives 1 and a box of 0.8 by 0.4 by 0.4.
      float r = shape.radius, c = shape.radius + shape.halfHeight;
      if (std::fabs(std::fabs(axis.y) - 1.0f) <= 0.01f)
        GetProjectionOutline_Circle(centre, r, margin, outPoints, maxPoints, outCount);
      else if (r > 0.0f && std::fabs(c / r - 1.0f) < 0.5f)
        GetProjectionOutline_Circle(centre, c, margin, outPoints, maxPoints, outCount);
      else
        GetProjectionOutline_Box(Vector3(c, r, r), world, outPoints, maxPoints, outCount, margin);
      break;
    }
    // The leading :: is needed, as the plain name would find this member instead of the free
    // function. Its -1 is not passed on; the caller sees a count of 0.
    case KIND_HULL:
      ::GetProjectionOutline(shape.hull, world, outPoints, maxPoints, outCount, margin);
      break;
    default:
      break;
  }
}
