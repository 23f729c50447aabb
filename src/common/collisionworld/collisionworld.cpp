// The collision world over Bullet. Bullet keeps the bodies, the broad phase
// and the simulation; rays against boxes, spheres, capsules, planes and hulls
// are exact tests of our own, sweeps and overlaps run GJK on zero-margin
// shapes and look at the start pose first, and the query rules (filter words,
// touching and blocking hits, one hit per shape) are applied here.
#include "common/collisionworld/collisionworld.h"

#include <btBulletCollisionCommon.h>
#include <btBulletDynamicsCommon.h>
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>
#include <BulletCollision/CollisionShapes/btTriangleShape.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkEpaPenetrationDepthSolver.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkPairDetector.h>
#include <BulletCollision/NarrowPhaseCollision/btPointCollector.h>
#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>
#include <BulletCollision/NarrowPhaseCollision/btVoronoiSimplexSolver.h>
#include <LinearMath/btConvexHullComputer.h>
#include <LinearMath/btIDebugDraw.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "core/log.h"

namespace {

// Error codes of the layer's error line.
constexpr uint32_t kErrInvalidParameter = 0x4;
constexpr uint32_t kErrInvalidOperation = 0x8;

constexpr float kGravity = -9.81f;
constexpr float kFriction = 0.5f;
constexpr float kRestitution = 0.1f;
constexpr float kDamping = 0.05f;
// Sweeps stop when the gap is below this (metres).
constexpr float kSweepTolerance = 0.0002f;
constexpr int kSweepIterations = 64;

// Broad-phase groups: static solids meet dynamic bodies only; bodies that do
// not simulate meet nothing.
constexpr int kGroupDynamic = btBroadphaseProxy::DefaultFilter;
constexpr int kGroupStatic = btBroadphaseProxy::StaticFilter;
constexpr int kGroupInert = btBroadphaseProxy::SensorTrigger;

int32_t g_WorldCount = 0;
CalculateCombinedCallback g_SavedFriction = nullptr;
CalculateCombinedCallback g_SavedRestitution = nullptr;

// Averages, as the game's physics always combined them (both sides carry the
// same values, so the average is the value itself).
btScalar CombineFriction(const btCollisionObject* a, const btCollisionObject* b) {
  return (a->getFriction() + b->getFriction()) * btScalar(0.5);
}
btScalar CombineRestitution(const btCollisionObject* a, const btCollisionObject* b) {
  return (a->getRestitution() + b->getRestitution()) * btScalar(0.5);
}

bool Finite(float v) { return std::isfinite(v); }
bool Finite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool Finite(const Matrix3& m) {
  for (float f : m.m)
    if (!std::isfinite(f)) return false;
  return true;
}

// Inside the bounds the trees hold (false for NaN).
bool Holdable(float v) { return v >= -CollisionWorld::kMaxCoordinate && v <= CollisionWorld::kMaxCoordinate; }
bool Holdable(const Vector3& v) { return Holdable(v.x) && Holdable(v.y) && Holdable(v.z); }
bool Holdable(const btVector3& mn, const btVector3& mx) {
  for (int i = 0; i < 3; ++i)
    if (!Holdable(float(mn[i])) || !Holdable(float(mx[i]))) return false;
  return true;
}
bool ShapeSize(float v) { return v >= CollisionWorld::kMinShapeSize && v <= CollisionWorld::kMaxShapeSize; }

btVector3 ToBt(const Vector3& v) { return btVector3(v.x, v.y, v.z); }
Vector3 FromBt(const btVector3& v) { return Vector3(v.x(), v.y(), v.z()); }

// Pose from a rotation matrix (through its quaternion) and a position.
btTransform MakeTransform(const Matrix3& rotation, const Vector3& position) {
  Quaternion q = Quaternion::FromRotationMatrix(rotation);
  btQuaternion bq(q.x, q.y, q.z, q.w);
  if (bq.length2() < btScalar(1e-12)) bq = btQuaternion::getIdentity();
  bq.normalize();
  return btTransform(bq, ToBt(position));
}

Matrix3 FromBasis(const btMatrix3x3& b) {
  Matrix3 m;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m.m[r * 3 + c] = b[r][c];
  return m;
}

#define WORLD_ERROR(code, message) CollisionWorld::ReportError((code), (message), __FILE__, __LINE__)

}  // namespace

// ---------------------------------------------------------------------------
// Cooked meshes. The cache record names them; shapes hold a reference, so a
// record emptied by a removal never leaves another shape with a dead mesh.

struct CollisionWorld::sConvexMesh {
  int32_t refs = 0;
  btConvexHullShape* shape = nullptr;
  btVector4* planes = nullptr;  // (n, d): n . x + d <= 0 inside
  int32_t planeCount = 0;
  // Unit-density mass properties in the hull's frame.
  float volume = 0.0f;
  btVector3 centre{0, 0, 0};
  btMatrix3x3 covariance{0, 0, 0, 0, 0, 0, 0, 0, 0};  // second moment about the centre

  ~sConvexMesh() {
    delete shape;
    delete[] planes;
  }
};

struct CollisionWorld::sTriangleMesh {
  int32_t refs = 0;
  btVector3* points = nullptr;  // copies: the library reads them in place
  uint16_t* indices = nullptr;
  btTriangleIndexVertexArray* arrays = nullptr;
  btBvhTriangleMeshShape* shape = nullptr;

  ~sTriangleMesh() {
    delete shape;
    delete arrays;
    delete[] points;
    delete[] indices;
  }
};

namespace {

void ReleaseConvex(CollisionWorld::sConvexMesh* m) {
  if (m && --m->refs <= 0) delete m;
}
void ReleaseTriangle(CollisionWorld::sTriangleMesh* m) {
  if (m && --m->refs <= 0) delete m;
}

// One shape of a body.
struct sShapeInst {
  int32_t type = 0;
  float size[3] = {0, 0, 0};
  uint32_t queryWord = 0;
  CollisionWorld::sCookedMesh* record = nullptr;
  CollisionWorld::sConvexMesh* convex = nullptr;      // referenced
  CollisionWorld::sTriangleMesh* triangle = nullptr;  // referenced
  btCollisionShape* own = nullptr;                    // primitives: owned
  btCollisionShape* shape = nullptr;                  // what the body holds
  btTransform local = btTransform::getIdentity();     // relative to the actor pose
  btTransform world = btTransform::getIdentity();
  btVector3 aabbMin{0, 0, 0}, aabbMax{0, 0, 0};
  bool infinite = false;  // plane: no bounds
};

}  // namespace

struct sMotionState;

struct CollisionWorld::sActor {
  btCollisionObject* object = nullptr;  // a btRigidBody when dynamic
  btCompoundShape* compound = nullptr;
  sMotionState* motion = nullptr;
  sShapeInst* shapes = nullptr;
  int32_t shapeCount = 0;
  int32_t shapeCapacity = 0;
  btTransform pose = btTransform::getIdentity();       // as the entity sees it
  btTransform massFrame = btTransform::getIdentity();  // body frame in the actor frame
  bool dynamic = false;
  bool simulate = false;  // takes part in contacts
  bool simulationDisabled = false;
  bool inWorld = false;  // added to the library's world
  // Continuous collision: a sphere of this radius around the centre of mass is
  // swept when the body moves more than the threshold in one step.
  float ccdThreshold = 0.0f;
  float ccdRadius = 0.0f;
};

struct sMotionState : public btMotionState {
  CollisionWorld::sState* state = nullptr;
  int32_t slot = -1;
  btTransform transform = btTransform::getIdentity();
  void getWorldTransform(btTransform& out) const override { out = transform; }
  void setWorldTransform(const btTransform& in) override;
};

struct CollisionWorld::sState {
  bool dynamicActors = false;
  bool initialised = false;
  btDefaultCollisionConfiguration* configuration = nullptr;
  btCollisionDispatcher* dispatcher = nullptr;
  btDbvtBroadphase* broadphase = nullptr;
  btSequentialImpulseConstraintSolver* solver = nullptr;
  btDiscreteDynamicsWorld* world = nullptr;
  sCookedMesh meshes[kMaxCookedMeshes];
  sEntitySlot slots[kMaxSlots];
  uint32_t cursor = 0;
  uint32_t usedCount = 0;
  // Bodies moved by the last step.
  int32_t moved[kMaxSlots];
  int32_t movedCount = 0;
  uint32_t movedStamp[kMaxSlots];
  uint32_t stepStamp = 1;
  // Dynamic bodies, and those fast enough for a continuous check this step.
  int32_t dynamicSlots[kMaxSlots];
  int32_t dynamicCount = 0;
  int32_t fastSlots[kMaxSlots];
  btTransform fastStart[kMaxSlots];
  int32_t fastCount = 0;

  // Bodies put into the broad phase since its trees were last rebuilt.
  int32_t insertsSinceOptimize = 0;
  int32_t objectsInWorld = 0;

  // The shapes that answer a query mask, for masks that few shapes carry
  // (sight, cover). A ray that meets none of their boxes hits nothing and
  // need not walk the trees; one that meets some tests just those shapes
  // when that gives the walk's answer for sure. A list goes stale when a
  // shape carrying one of its bits moves, comes, goes or changes its flags,
  // and after every simulation step (bodies move between the two trees).
  static constexpr int32_t kMaskLists = 4;
  static constexpr int32_t kMaskListShapes = 48;  // at most 64 (a bit each)
  struct sMaskList {
    uint32_t mask = 0;
    bool valid = false;
    bool unbounded = false;  // an infinite shape or too many: no list
    bool analytic = true;    // no triangle mesh in the trees: hits do not depend on the walk's order
    int32_t count = 0;
    btVector3 mins[kMaskListShapes];
    btVector3 maxs[kMaskListShapes];
    const sShapeInst* shapes[kMaskListShapes];
    int32_t slots[kMaskListShapes];  // -1: not in the trees (no query sees it)
    btVector3 unionMin, unionMax;    // around every box
    // Which trees hold them (bit 0 the moving one, bit 1 the resting one):
    // a tree without any is not walked.
    uint32_t sets = 3;
    // Lists rebuilt nearly every query are not worth it: left alone a while.
    uint32_t lookups = 0;
    uint32_t rebuilds = 0;
    uint32_t restUntil = 0;
  };
  sMaskList maskLists[kMaskLists];
  int32_t slotHighWater = 0;  // slots at or above it were never used
  uint32_t maskLookups = 0;

  // Shapes answering any of these bits changed: their lists are stale.
  void TouchMask(uint32_t words) {
    for (sMaskList& m : maskLists)
      if (m.mask & words) m.valid = false;
  }
  void TouchAllMasks() {
    for (sMaskList& m : maskLists) m.valid = false;
  }
  // The list of the mask, rebuilt when stale; null when there is none to use.
  const sMaskList* MaskList(uint32_t mask);

  void RefreshShapes(sActor* a);
  void OnBodyMoved(int32_t slot, const btTransform& bodyTransform);
  // A map load inserts thousands of bodies one by one; queries then walk a
  // poor tree. Rebuild it once most of it is new.
  void PrepareQuery() {
    if (insertsSinceOptimize > 16 && insertsSinceOptimize * 4 > objectsInWorld) {
      broadphase->optimize();
      insertsSinceOptimize = 0;
    }
  }
};

void sMotionState::setWorldTransform(const btTransform& in) {
  transform = in;
  state->OnBodyMoved(slot, in);
}

namespace {
// Every bit the actor's shapes answer.
uint32_t ActorWords(const CollisionWorld::sActor* a) {
  uint32_t words = 0;
  for (int32_t i = 0; i < a->shapeCount; ++i) words |= a->shapes[i].queryWord;
  return words;
}
}  // namespace

void CollisionWorld::sState::RefreshShapes(sActor* a) {
  uint32_t words = 0;
  for (int32_t i = 0; i < a->shapeCount; ++i) {
    sShapeInst& s = a->shapes[i];
    words |= s.queryWord;
    s.world = a->pose * s.local;
    if (s.infinite) continue;
    s.shape->getAabb(s.world, s.aabbMin, s.aabbMax);
  }
  TouchMask(words);
}

namespace {
// A ray tested against boxes widened by a millimetre on every side, over a
// millimetre more at either end: wider than the broad phase's own box test
// (which allows 1e-4 either way), so a box it misses is surely missed.
struct sPaddedSegment {
  static constexpr float kPad = 1e-3f;
  btVector3 from;
  float inv[3];
  bool flat[3];
  float maxD;
  sPaddedSegment(const btVector3& o, const btVector3& d, float maxDistance) : from(o), maxD(maxDistance) {
    for (int axis = 0; axis < 3; ++axis) {
      flat[axis] = d[axis] == 0.0f;
      inv[axis] = flat[axis] ? 0.0f : 1.0f / d[axis];
    }
  }
  // Narrows [t0, t1] to the slab of one axis; false once it is empty.
  bool Slab(int axis, float lo, float hi, float& t0, float& t1) const {
    lo -= kPad;
    hi += kPad;
    const float o = from[axis];
    if (flat[axis]) return o >= lo && o <= hi;
    float ta = (lo - o) * inv[axis], tb = (hi - o) * inv[axis];
    if (ta > tb) std::swap(ta, tb);
    if (ta > t0) t0 = ta;
    if (tb < t1) t1 = tb;
    return t0 <= t1;
  }
  // Height first: level rays pass over or under most boxes.
  bool MayMeet(const btVector3& mn, const btVector3& mx) const {
    float t0 = -kPad, t1 = maxD + kPad;
    return Slab(1, mn.y(), mx.y(), t0, t1) && Slab(0, mn.x(), mx.x(), t0, t1) &&
           Slab(2, mn.z(), mx.z(), t0, t1);
  }
};
}  // namespace

const CollisionWorld::sState::sMaskList* CollisionWorld::sState::MaskList(uint32_t mask) {
  if (mask == 0) return nullptr;
  ++maskLookups;
  sMaskList* m = nullptr;
  for (sMaskList& c : maskLists)
    if (c.mask == mask) m = &c;
  if (!m) {
    // A new mask takes the least used list.
    m = &maskLists[0];
    for (sMaskList& c : maskLists)
      if (c.lookups < m->lookups) m = &c;
    *m = sMaskList();
    m->mask = mask;
  }
  ++m->lookups;
  if (!m->valid) {
    if (maskLookups < m->restUntil) return nullptr;
    // Rebuilt on more than one lookup in four lately: rest for a while.
    if (m->lookups >= 64) {
      const bool busy = m->rebuilds * 4 > m->lookups;
      m->lookups = m->rebuilds = 0;
      if (busy) {
        m->restUntil = maskLookups + 1024;
        return nullptr;
      }
    }
    ++m->rebuilds;
    m->valid = true;
    m->unbounded = false;
    m->analytic = true;
    m->count = 0;
    m->sets = 0;
    for (int32_t i = 0; i < slotHighWater && !m->unbounded; ++i) {
      const sActor* a = slots[i].actor;
      if (!a) continue;
      const auto* proxy =
          a->inWorld ? static_cast<const btDbvtProxy*>(a->object->getBroadphaseHandle()) : nullptr;
      for (int32_t k = 0; k < a->shapeCount; ++k) {
        const sShapeInst& s = a->shapes[k];
        if (!(s.queryWord & mask)) continue;
        if (s.infinite || m->count == kMaskListShapes) {
          m->unbounded = true;
          break;
        }
        if (proxy) {
          m->sets |= proxy->stage == btDbvtBroadphase::STAGECOUNT ? 2u : 1u;
          if (s.type == CollisionWorld::SHAPE_MESH && !s.convex) m->analytic = false;
        }
        m->mins[m->count] = s.aabbMin;
        m->maxs[m->count] = s.aabbMax;
        m->shapes[m->count] = &s;
        m->slots[m->count] = proxy ? i : -1;
        if (m->count == 0) {
          m->unionMin = s.aabbMin;
          m->unionMax = s.aabbMax;
        } else {
          m->unionMin.setMin(s.aabbMin);
          m->unionMax.setMax(s.aabbMax);
        }
        ++m->count;
      }
    }
  }
  if (!m->unbounded) return m;
  // Carried by too many shapes: asked again only after a while.
  m->valid = false;
  m->restUntil = maskLookups + 4096;
  return nullptr;
}

void CollisionWorld::sState::OnBodyMoved(int32_t slot, const btTransform& bodyTransform) {
  sActor* a = slots[slot].actor;
  if (!a) return;
  a->pose = bodyTransform * a->massFrame.inverse();
  RefreshShapes(a);
  if (movedStamp[slot] != stepStamp) {
    movedStamp[slot] = stepStamp;
    moved[movedCount++] = slot;
  }
}

// ---------------------------------------------------------------------------
// Exact ray tests in a shape's local frame. Each answers the entry distance
// in [0, maxDist] and the outward normal; an origin inside the solid gives 0.

namespace {

// Result of one shape against a ray or a sweep.
struct sShapeHit {
  float t = 0.0f;
  btVector3 position{0, 0, 0};
  btVector3 normal{0, 0, 0};
  bool hasPosition = true;  // false: the sweep started in overlap
  bool inside = false;      // the ray started in the solid
  // An initial overlap of convex shapes: the shortest way out and its length.
  btVector3 escapeNormal{0, 0, 0};
  float depth = 0.0f;
};

bool RayBox(const btVector3& o, const btVector3& d, const float* h, float maxDist, float& t, btVector3& n,
            bool& inside) {
  float tEnter = -BT_LARGE_FLOAT, tExit = BT_LARGE_FLOAT;
  int axis = -1;
  for (int i = 0; i < 3; ++i) {
    if (std::fabs(d[i]) < 1e-12f) {
      if (std::fabs(o[i]) > h[i]) return false;
      continue;
    }
    float inv = 1.0f / d[i];
    float t1 = (-h[i] - o[i]) * inv, t2 = (h[i] - o[i]) * inv;
    if (t1 > t2) std::swap(t1, t2);
    if (t1 > tEnter) tEnter = t1, axis = i;
    if (t2 < tExit) tExit = t2;
    if (tEnter > tExit) return false;
  }
  if (tExit < 0.0f) return false;
  if (tEnter <= 0.0f || axis < 0) {
    t = 0.0f;
    n = -d;
    inside = true;
    return true;
  }
  if (tEnter > maxDist) return false;
  t = tEnter;
  n.setValue(0, 0, 0);
  n[axis] = d[axis] > 0 ? -1.0f : 1.0f;
  return true;
}

// Sphere at c of radius r; false when the origin is inside (handled by the caller).
bool RaySphereOutside(const btVector3& o, const btVector3& d, const btVector3& c, float r, float maxDist,
                      float& t, btVector3& n) {
  btVector3 oc = o - c;
  float b = oc.dot(d);
  float cc = oc.length2() - r * r;
  if (cc <= 0.0f || b >= 0.0f) return false;
  float disc = b * b - cc;
  if (disc < 0.0f) return false;
  // Stable form of -b - sqrt(disc).
  float hit = cc / (-b + std::sqrt(disc));
  if (hit > maxDist) return false;
  t = hit;
  n = (oc + d * hit) / r;
  n.normalize();
  return true;
}

bool RaySphere(const btVector3& o, const btVector3& d, float r, float maxDist, float& t, btVector3& n,
               bool& inside) {
  if (o.length2() <= r * r) {
    t = 0.0f;
    n = -d;
    inside = true;
    return true;
  }
  return RaySphereOutside(o, d, btVector3(0, 0, 0), r, maxDist, t, n);
}

// Capsule around the segment (-h, 0, 0)..(h, 0, 0).
bool RayCapsule(const btVector3& o, const btVector3& d, float r, float h, float maxDist, float& t,
                btVector3& n, bool& inside) {
  float px = btClamped(o.x(), -h, h);
  btVector3 rel = o - btVector3(px, 0, 0);
  if (rel.length2() <= r * r) {
    t = 0.0f;
    n = -d;
    inside = true;
    return true;
  }
  bool found = false;
  float best = maxDist;
  // Side of the cylinder.
  float a = d.y() * d.y() + d.z() * d.z();
  if (a > 1e-12f) {
    float b = o.y() * d.y() + o.z() * d.z();
    float c = o.y() * o.y() + o.z() * o.z() - r * r;
    if (c > 0.0f && b < 0.0f) {
      float disc = b * b - a * c;
      if (disc >= 0.0f) {
        float hit = c / (-b + std::sqrt(disc));
        float x = o.x() + d.x() * hit;
        if (hit <= best && std::fabs(x) <= h) {
          best = hit;
          t = hit;
          n.setValue(0, o.y() + d.y() * hit, o.z() + d.z() * hit);
          n.normalize();
          found = true;
        }
      }
    }
  }
  // The two end spheres.
  for (int s = -1; s <= 1; s += 2) {
    float hit;
    btVector3 hn;
    if (RaySphereOutside(o, d, btVector3(s * h, 0, 0), r, best, hit, hn) && (!found || hit < best)) {
      best = hit;
      t = hit;
      n = hn;
      found = true;
    }
  }
  return found;
}

// Half-space x <= 0.
bool RayPlane(const btVector3& o, const btVector3& d, float maxDist, float& t, btVector3& n, bool& inside) {
  if (o.x() <= 0.0f) {
    t = 0.0f;
    n = -d;
    inside = true;
    return true;
  }
  if (d.x() >= 0.0f) return false;
  float hit = -o.x() / d.x();
  if (hit > maxDist) return false;
  t = hit;
  n.setValue(1, 0, 0);
  return true;
}

bool RayHull(const CollisionWorld::sConvexMesh& m, const btVector3& o, const btVector3& d, float maxDist,
             float& t, btVector3& n, bool& inside) {
  float tEnter = -BT_LARGE_FLOAT, tExit = BT_LARGE_FLOAT;
  int entering = -1;
  for (int32_t i = 0; i < m.planeCount; ++i) {
    const btVector4& p = m.planes[i];
    btVector3 pn(p.x(), p.y(), p.z());
    float dist = pn.dot(o) + p.w();
    float denom = pn.dot(d);
    if (std::fabs(denom) < 1e-12f) {
      if (dist > 0.0f) return false;
      continue;
    }
    float hit = -dist / denom;
    if (denom < 0.0f) {
      if (hit > tEnter) tEnter = hit, entering = i;
    } else if (hit < tExit) {
      tExit = hit;
    }
    if (tEnter > tExit) return false;
  }
  if (tExit < 0.0f) return false;
  if (tEnter <= 0.0f || entering < 0) {
    t = 0.0f;
    n = -d;
    inside = true;
    return true;
  }
  if (tEnter > maxDist) return false;
  t = tEnter;
  const btVector4& p = m.planes[entering];
  n.setValue(p.x(), p.y(), p.z());
  return true;
}

// Nearest front-facing triangle.
struct sMeshRayCallback : public btTriangleRaycastCallback {
  float bestFraction = 2.0f;
  btVector3 bestNormal{0, 0, 0};
  sMeshRayCallback(const btVector3& from, const btVector3& to)
      : btTriangleRaycastCallback(from, to, kF_FilterBackfaces) {}
  btScalar reportHit(const btVector3& normal, btScalar fraction, int, int) override {
    if (fraction < bestFraction) {
      bestFraction = fraction;
      bestNormal = normal;
    }
    return fraction;
  }
};

bool RayMesh(const CollisionWorld::sTriangleMesh& m, const btVector3& o, const btVector3& d, float maxDist,
             float& t, btVector3& n) {
  // Clip the ray to the mesh bounds, so far end points stay precise.
  btVector3 mn, mx;
  m.shape->getAabb(btTransform::getIdentity(), mn, mx);
  mn -= btVector3(0.01f, 0.01f, 0.01f);
  mx += btVector3(0.01f, 0.01f, 0.01f);
  float t0 = 0.0f, t1 = maxDist;
  for (int i = 0; i < 3; ++i) {
    if (std::fabs(d[i]) < 1e-12f) {
      if (o[i] < mn[i] || o[i] > mx[i]) return false;
      continue;
    }
    float a = (mn[i] - o[i]) / d[i], b = (mx[i] - o[i]) / d[i];
    if (a > b) std::swap(a, b);
    t0 = std::max(t0, a);
    t1 = std::min(t1, b);
    if (t0 > t1) return false;
  }
  btVector3 from = o + d * t0, to = o + d * t1;
  sMeshRayCallback cb(from, to);
  m.shape->performRaycast(&cb, from, to);
  if (cb.bestFraction > 1.0f) return false;
  t = t0 + (t1 - t0) * cb.bestFraction;
  n = cb.bestNormal.normalized();
  return true;
}

// Any shape against a world ray (unit direction).
bool RayShape(const sShapeInst& s, const btVector3& origin, const btVector3& dir, float maxDist,
              sShapeHit& out) {
  btVector3 o = s.world.invXform(origin);
  btVector3 d = s.world.getBasis().transpose() * dir;
  float t = 0.0f;
  btVector3 n;
  bool hit = false, inside = false;
  switch (s.type) {
    case CollisionWorld::SHAPE_BOX:
      hit = RayBox(o, d, s.size, maxDist, t, n, inside);
      break;
    case CollisionWorld::SHAPE_SPHERE:
      hit = RaySphere(o, d, s.size[0], maxDist, t, n, inside);
      break;
    case CollisionWorld::SHAPE_CAPSULE:
      hit = RayCapsule(o, d, s.size[0], s.size[1], maxDist, t, n, inside);
      break;
    case CollisionWorld::SHAPE_PLANE:
      hit = RayPlane(o, d, maxDist, t, n, inside);
      break;
    case CollisionWorld::SHAPE_MESH:
      if (s.convex)
        hit = RayHull(*s.convex, o, d, maxDist, t, n, inside);
      else if (s.triangle)
        hit = RayMesh(*s.triangle, o, d, maxDist, t, n);
      break;
    default:
      break;
  }
  if (!hit) return false;
  out.t = t;
  out.position = origin + dir * t;
  out.normal = s.world.getBasis() * n;
  out.hasPosition = true;
  out.inside = inside;
  return true;
}

// Whether a point lies in a solid shape (meshes have no inside).
bool PointInside(const sShapeInst& s, const btVector3& point) {
  btVector3 p = s.world.invXform(point);
  switch (s.type) {
    case CollisionWorld::SHAPE_BOX:
      return std::fabs(p.x()) <= s.size[0] && std::fabs(p.y()) <= s.size[1] && std::fabs(p.z()) <= s.size[2];
    case CollisionWorld::SHAPE_SPHERE:
      return p.length2() <= s.size[0] * s.size[0];
    case CollisionWorld::SHAPE_CAPSULE: {
      btVector3 rel = p - btVector3(btClamped(p.x(), -s.size[1], s.size[1]), 0, 0);
      return rel.length2() <= s.size[0] * s.size[0];
    }
    case CollisionWorld::SHAPE_PLANE:
      return p.x() <= 0.0f;
    case CollisionWorld::SHAPE_MESH:
      if (s.convex) {
        for (int32_t i = 0; i < s.convex->planeCount; ++i) {
          const btVector4& q = s.convex->planes[i];
          if (q.x() * p.x() + q.y() * p.y() + q.z() * p.z() + q.w() > 0.0f) return false;
        }
        return true;
      }
      return false;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
// Convex queries: GJK distance (margins included; boxes and hulls have none,
// spheres and capsules are a point or segment plus their radius).

bool ConvexDistance(const btConvexShape* a, const btTransform& ta, const btConvexShape* b,
                    const btTransform& tb, float& dist, btVector3& normalOnB, btVector3& pointOnB) {
  btVoronoiSimplexSolver simplex;
  btGjkEpaPenetrationDepthSolver epa;
  btGjkPairDetector gjk(a, b, &simplex, &epa);
  btGjkPairDetector::ClosestPointInput in;
  in.m_transformA = ta;
  in.m_transformB = tb;
  btPointCollector out;
  gjk.getClosestPoints(in, out, nullptr);
  if (!out.m_hasResult) return false;
  dist = out.m_distance;
  normalOnB = out.m_normalOnBInWorld;
  pointOnB = out.m_pointInWorld;
  return true;
}

// The query shape of a sweep or overlap.
struct sQueryShape {
  bool point = true;
  const btConvexShape* convex = nullptr;
  btTransform pose;
  btVector3 extentMin{0, 0, 0}, extentMax{0, 0, 0};  // bounds around the position
  alignas(16) unsigned char storage[256];
  btConvexShape* built = nullptr;

  ~sQueryShape() {
    if (built) built->~btConvexShape();
  }
};
static_assert(sizeof(btBoxShape) <= 256 && sizeof(btSphereShape) <= 256 && sizeof(btCapsuleShapeX) <= 256,
              "query shape storage");

bool ValidSize(float v) { return std::isfinite(v) && v >= 0.0f; }

void FinishQueryShape(sQueryShape& q) {
  if (q.point) return;
  btVector3 mn, mx;
  q.convex->getAabb(q.pose, mn, mx);
  q.extentMin = mn - q.pose.getOrigin();
  q.extentMax = mx - q.pose.getOrigin();
}

// False (with the error line) for sizes or poses the library must not see.
bool BuildQueryShape(const CollisionWorld::sShapeQuery& q, sQueryShape& out) {
  if (!Finite(q.position) || !Finite(q.rotation)) {
    WORLD_ERROR(kErrInvalidParameter, "query pose is not valid");
    return false;
  }
  out.pose = MakeTransform(q.rotation, q.position);
  switch (q.type) {
    case CollisionWorld::SHAPE_BOX:
      if (!ValidSize(q.size[0]) || !ValidSize(q.size[1]) || !ValidSize(q.size[2])) break;
      {
        auto* box = new (out.storage) btBoxShape(btVector3(q.size[0], q.size[1], q.size[2]));
        box->setMargin(0.0f);
        out.built = box;
      }
      out.point = false;
      break;
    case CollisionWorld::SHAPE_SPHERE:
      if (!ValidSize(q.size[0])) break;
      out.built = new (out.storage) btSphereShape(q.size[0]);
      out.point = false;
      break;
    case CollisionWorld::SHAPE_CAPSULE:
      if (!ValidSize(q.size[0]) || !ValidSize(q.size[1])) break;
      out.built = new (out.storage) btCapsuleShapeX(q.size[0], 2.0f * q.size[1]);
      out.point = false;
      break;
    case CollisionWorld::SHAPE_MESH:
      if (q.mesh && q.mesh->convex) {
        out.convex = q.mesh->convex->shape;
        out.point = false;
      }
      FinishQueryShape(out);
      return true;
    default:
      out.point = true;
      return true;
  }
  if (out.point) {
    WORLD_ERROR(kErrInvalidParameter, "query geometry is not valid");
    return false;
  }
  out.convex = out.built;
  FinishQueryShape(out);
  return true;
}

}  // namespace

namespace {

// Sweep of a convex query against a convex target: each step advances to the
// supporting plane of the closest points, so it never passes the contact.
bool SweepConvex(const btConvexShape* query, const btTransform& start, const btVector3& dir, float maxDist,
                 const btConvexShape* target, const btTransform& targetPose, sShapeHit& out) {
  float d;
  btVector3 n, p;
  if (!ConvexDistance(query, start, target, targetPose, d, n, p)) return false;
  if (d <= 0.0f) {
    out.t = 0.0f;
    out.normal = -dir;
    out.hasPosition = false;
    if (n.length2() > 1e-12f && std::isfinite(d)) {
      out.escapeNormal = n.normalized();
      out.depth = -d;
    }
    return true;
  }
  float lambda = 0.0f;
  btTransform pose = start;
  for (int i = 0; i < kSweepIterations; ++i) {
    float closing = -dir.dot(n);
    if (closing <= 1e-6f) return false;  // moving away or along the surface
    if (d <= kSweepTolerance) {
      lambda = std::min(lambda + d / closing, maxDist);
      out.t = lambda;
      out.normal = n;
      out.position = p;
      out.hasPosition = true;
      return true;
    }
    lambda += d / closing;
    if (lambda > maxDist) return false;
    pose.setOrigin(start.getOrigin() + dir * lambda);
    if (!ConvexDistance(query, pose, target, targetPose, d, n, p)) return false;
    if (d <= 0.0f) {  // numerically just inside: the contact is here
      out.t = lambda;
      out.normal = n;
      out.position = p;
      out.hasPosition = true;
      return true;
    }
  }
  return false;
}

// Lowest point of the query along -n (its support), or the point itself.
btVector3 SupportPoint(const sQueryShape& q, const btVector3& worldDir) {
  if (q.point) return q.pose.getOrigin();
  btVector3 local = q.pose.getBasis().transpose() * worldDir;
  return q.pose * q.convex->localGetSupportingVertex(local);
}

// The half-space x <= 0 of a plane shape: (normal, offset) in the world.
void PlaneOf(const sShapeInst& s, btVector3& n, float& c) {
  n = s.world.getBasis().getColumn(0);
  c = n.dot(s.world.getOrigin());
}

bool SweepPlane(const sShapeInst& s, const sQueryShape& q, const btVector3& dir, float maxDist,
                sShapeHit& out) {
  btVector3 n;
  float c;
  PlaneOf(s, n, c);
  btVector3 sp = SupportPoint(q, -n);
  float gap = n.dot(sp) - c;
  if (gap <= 0.0f) {
    out.t = 0.0f;
    out.normal = -dir;
    out.hasPosition = false;
    return true;
  }
  float rate = n.dot(dir);
  if (rate >= 0.0f) return false;
  float t = gap / -rate;
  if (t > maxDist) return false;
  out.t = t;
  out.normal = n;
  out.position = sp + dir * t;
  out.hasPosition = true;
  return true;
}

// Triangles of a mesh shape inside world bounds, one at a time.
template <class Fn>
struct sTriangleVisitor : public btTriangleCallback {
  const btTransform* world;
  Fn* fn;
  void processTriangle(btVector3* tri, int, int) override {
    btVector3 a = (*world) * tri[0], b = (*world) * tri[1], c = (*world) * tri[2];
    (*fn)(a, b, c);
  }
};

template <class Fn>
void ForTrianglesIn(const sShapeInst& s, const btVector3& worldMin, const btVector3& worldMax, Fn& fn) {
  // World bounds to the mesh frame (bounds of the transformed box).
  btTransform inv = s.world.inverse();
  btVector3 centre = (worldMin + worldMax) * 0.5f, half = (worldMax - worldMin) * 0.5f;
  btVector3 lc = inv * centre;
  const btMatrix3x3& b = inv.getBasis();
  btVector3 lh(b[0].absolute().dot(half), b[1].absolute().dot(half), b[2].absolute().dot(half));
  sTriangleVisitor<Fn> v;
  v.world = &s.world;
  v.fn = &fn;
  s.triangle->shape->processAllTriangles(&v, lc - lh, lc + lh);
}

bool SweepMesh(const sShapeInst& s, const sQueryShape& q, const btVector3& dir, float maxDist,
               sShapeHit& out) {
  btVector3 mn = q.pose.getOrigin() + q.extentMin, mx = q.pose.getOrigin() + q.extentMax;
  btVector3 end = dir * maxDist;
  btVector3 lo = mn + btVector3(std::min(0.f, end.x()), std::min(0.f, end.y()), std::min(0.f, end.z()));
  btVector3 hi = mx + btVector3(std::max(0.f, end.x()), std::max(0.f, end.y()), std::max(0.f, end.z()));
  bool found = false;
  float best = maxDist;
  auto visit = [&](const btVector3& a, const btVector3& b, const btVector3& c) {
    btVector3 fn = (b - a).cross(c - a);
    if (fn.dot(dir) >= 0.0f) return;  // one-sided: only faces turned toward the motion
    btTriangleShape tri(a, b, c);
    tri.setMargin(0.0f);
    sShapeHit h;
    if (!SweepConvex(q.convex, q.pose, dir, best, &tri, btTransform::getIdentity(), h)) return;
    if (!found || h.t < best) {
      best = h.t;
      out = h;
      found = true;
    }
  };
  ForTrianglesIn(s, lo, hi, visit);
  return found;
}

// One shape against a sweep; the query is a point or a convex shape.
bool SweepShape(const sShapeInst& s, const sQueryShape& q, const btVector3& dir, float maxDist,
                sShapeHit& out) {
  if (q.point) {
    if (!RayShape(s, q.pose.getOrigin(), dir, maxDist, out)) return false;
    if (out.inside) out.hasPosition = false;
    return true;
  }
  switch (s.type) {
    case CollisionWorld::SHAPE_PLANE:
      return SweepPlane(s, q, dir, maxDist, out);
    case CollisionWorld::SHAPE_MESH:
      if (s.convex) return SweepConvex(q.convex, q.pose, dir, maxDist, s.convex->shape, s.world, out);
      if (s.triangle) return SweepMesh(s, q, dir, maxDist, out);
      return false;
    default:
      return SweepConvex(q.convex, q.pose, dir, maxDist, static_cast<const btConvexShape*>(s.shape), s.world,
                         out);
  }
}

bool OverlapShape(const sShapeInst& s, const sQueryShape& q) {
  if (q.point) return PointInside(s, q.pose.getOrigin());
  switch (s.type) {
    case CollisionWorld::SHAPE_PLANE: {
      btVector3 n;
      float c;
      PlaneOf(s, n, c);
      return n.dot(SupportPoint(q, -n)) - c <= 0.0f;
    }
    case CollisionWorld::SHAPE_MESH:
      if (s.triangle && !s.convex) {
        bool hit = false;
        auto visit = [&](const btVector3& a, const btVector3& b, const btVector3& c) {
          if (hit) return;
          btTriangleShape tri(a, b, c);
          tri.setMargin(0.0f);
          float d;
          btVector3 n, p;
          if (ConvexDistance(q.convex, q.pose, &tri, btTransform::getIdentity(), d, n, p) && d <= 0.0f)
            hit = true;
        };
        btVector3 origin = q.pose.getOrigin();
        ForTrianglesIn(s, origin + q.extentMin, origin + q.extentMax, visit);
        return hit;
      }
      if (!s.convex) return false;
      [[fallthrough]];
    default: {
      const btConvexShape* target = s.convex ? s.convex->shape : static_cast<const btConvexShape*>(s.shape);
      float d;
      btVector3 n, p;
      return ConvexDistance(q.convex, q.pose, target, s.world, d, n, p) && d <= 0.0f;
    }
  }
}

// ---------------------------------------------------------------------------
// Broad phase walks.

// A ray, or a box swept along it, through the broad-phase trees. The limit
// shrinks as hits are found, so boxes beyond the nearest hit are skipped.
struct sRayCast {
  btVector3 from, inv;
  unsigned int signs[3];
  btVector3 extMin{0, 0, 0}, extMax{0, 0, 0};  // widening of every box
  float limit = 0.0f;

  void Setup(const btVector3& origin, const btVector3& dir, float maxDist) {
    from = origin;
    for (int i = 0; i < 3; ++i) {
      inv[i] = dir[i] == 0.0f ? btScalar(BT_LARGE_FLOAT) : 1.0f / dir[i];
      signs[i] = inv[i] < 0.0f;
    }
    limit = maxDist;
  }
  // Entry distance into the widened box, when it lies within the limit.
  bool HitsBox(const btVector3& mn, const btVector3& mx, float& tEnter) const {
    btVector3 bounds[2] = {mn - extMax, mx - extMin};
    btScalar tmin;
    if (!btRayAabb2(from, inv, signs, bounds, tmin, -1e-4f, limit + 1e-4f)) return false;
    tEnter = tmin;
    return true;
  }
};

// Visits the slots of the leaves the ray meets, nearest boxes first; fn(slot)
// returns false to end the walk.
template <class Fn>
bool WalkNode(const btDbvtNode* root, sRayCast& ray, Fn& fn) {
  struct sEntry {
    const btDbvtNode* node;
    float t;
  };
  sEntry stack[64];
  int n = 0;
  float t;
  if (!ray.HitsBox(root->volume.Mins(), root->volume.Maxs(), t)) return true;
  stack[n++] = {root, t};
  while (n > 0) {
    sEntry e = stack[--n];
    if (e.t > ray.limit + 1e-4f) continue;
    if (e.node->isleaf()) {
      const auto* proxy = static_cast<const btBroadphaseProxy*>(e.node->data);
      if (!fn(static_cast<const btCollisionObject*>(proxy->m_clientObject)->getUserIndex())) return false;
      continue;
    }
    sEntry kids[2];
    int k = 0;
    for (int c = 0; c < 2; ++c) {
      const btDbvtNode* child = e.node->childs[c];
      if (ray.HitsBox(child->volume.Mins(), child->volume.Maxs(), t)) kids[k++] = {child, t};
    }
    if (k == 2 && kids[0].t < kids[1].t) std::swap(kids[0], kids[1]);  // the nearer one on top
    for (int c = 0; c < k; ++c) {
      if (n == 64) {
        if (!WalkNode(kids[c].node, ray, fn)) return false;
      } else {
        stack[n++] = kids[c];
      }
    }
  }
  return true;
}

// sets: bit 0 the moving tree, bit 1 the resting one.
template <class Fn>
void WalkRay(btDbvtBroadphase* broadphase, sRayCast& ray, Fn& fn, uint32_t sets = 3) {
  for (int32_t i = 0; i < 2; ++i) {
    const btDbvt& set = broadphase->m_sets[i];
    if ((sets >> i & 1u) && set.m_root && !WalkNode(set.m_root, ray, fn)) return;
  }
}

template <class Fn>
struct sAabbWalk : public btBroadphaseAabbCallback {
  Fn* fn;
  bool process(const btBroadphaseProxy* proxy) override {
    (*fn)(static_cast<const btCollisionObject*>(proxy->m_clientObject)->getUserIndex());
    return true;
  }
};

// Bounds test of one shape against the (possibly widened) ray.
bool ShapeOnRay(const sShapeInst& s, const sRayCast& ray) {
  if (s.infinite) return true;
  float t;
  return ray.HitsBox(s.aabbMin, s.aabbMax, t);
}

bool BoxesOverlap(const btVector3& aMin, const btVector3& aMax, const btVector3& bMin,
                  const btVector3& bMax) {
  return aMin.x() <= bMax.x() && aMax.x() >= bMin.x() && aMin.y() <= bMax.y() && aMax.y() >= bMin.y() &&
         aMin.z() <= bMax.z() && aMax.z() >= bMin.z();
}

// A hit waiting for the rules of the multiple-hit queries.
struct sTouch {
  float t;
  int32_t slot;
  btVector3 position, normal;
  bool hasPosition;
};

// Stable ascending sort by distance (small arrays; no allocation).
template <class T, class Key>
void SortByDistance(T* items, int32_t count, Key key) {
  for (int32_t i = 1; i < count; ++i) {
    T v = items[i];
    int32_t j = i - 1;
    while (j >= 0 && key(items[j]) > key(v)) {
      items[j + 1] = items[j];
      --j;
    }
    items[j + 1] = v;
  }
}

// One hit per entity: while another hit of the same slot exists, the last
// hit takes the place of the one examined (the first hit always stays).
void OnePerEntity(sTouch* touches, int32_t& count) {
  int32_t k = 1;
  while (k < count) {
    bool dup = false;
    for (int32_t j = 0; j < count && !dup; ++j) dup = j != k && touches[j].slot == touches[k].slot;
    if (dup) {
      touches[k] = touches[count - 1];
      --count;
    } else {
      ++k;
    }
  }
}

// Keeps touches up to `limit` (inclusive).
void DropTouchesBeyond(sTouch* touches, int32_t& count, float limit) {
  int32_t w = 0;
  for (int32_t i = 0; i < count; ++i)
    if (touches[i].t <= limit) touches[w++] = touches[i];
  count = w;
}

// Buffers a touch; a full buffer keeps the nearest ones.
void AddTouch(sTouch* touches, int32_t& count, int32_t capacity, const sTouch& t) {
  if (count < capacity) {
    touches[count++] = t;
    return;
  }
  int32_t far = 0;
  for (int32_t i = 1; i < count; ++i)
    if (touches[i].t > touches[far].t) far = i;
  if (t.t < touches[far].t) touches[far] = t;
}

}  // namespace

// Calls fn(slot, shape) for every shape whose bounds meet the ray (widened by
// the query's extents); fn may lower ray.limit.
template <class Fn>
static void WalkShapes(CollisionWorld::sState* st, sRayCast& ray, Fn& fn, uint32_t sets = 3) {
  auto visit = [&](int32_t slot) {
    CollisionWorld::sActor* a = st->slots[slot].actor;
    for (int32_t i = 0; i < a->shapeCount; ++i)
      if (ShapeOnRay(a->shapes[i], ray)) fn(slot, a->shapes[i]);
    return true;
  };
  st->PrepareQuery();
  WalkRay(st->broadphase, ray, visit, sets);
}

// ---------------------------------------------------------------------------
// Filtering shared by the queries: the mask, the ignored slot (its shapes read
// as word 0 during the query, and carry the slot's flags again afterwards),
// and the filter function.

namespace {

struct sFilterCtx {
  CollisionWorld* world;
  CollisionWorld::sEntitySlot* slots;
  uint32_t mask;
  int32_t ignored;
  CollisionWorld::QueryFilterFn filter;
  void* userData;

  sFilterCtx(CollisionWorld* w, CollisionWorld::sEntitySlot* s, uint32_t m, int32_t ign,
             CollisionWorld::QueryFilterFn f, void* u)
      : world(w),
        slots(s),
        mask(m),
        ignored(ign >= 0 && ign < CollisionWorld::kMaxSlots ? ign : -1),
        filter(f),
        userData(u) {}
  ~sFilterCtx() {
    if (ignored >= 0 && slots[ignored].actor) world->SetSlotFlags(ignored, slots[ignored].flags);
  }
  uint32_t Word(int32_t slot, const sShapeInst& s) const { return slot == ignored ? 0u : s.queryWord; }
  bool Candidate(uint32_t word) const { return mask == 0 || (word & mask) != 0; }
  // Without a function every candidate gets `otherwise`.
  int32_t Classify(int32_t slot, uint32_t word, int32_t otherwise) const {
    if (!filter) return otherwise;
    int32_t r = filter(slots[slot].entity, word, userData);
    return r == 0   ? CollisionWorld::FILTER_IGNORE
           : r == 1 ? CollisionWorld::FILTER_TOUCH
                    : CollisionWorld::FILTER_BLOCK;
  }
};

// The nearest hit that the filter lets block, walking the cast in order and
// shrinking its limit as hits are found; test(shape, limit, hit) is the
// narrow phase. Returns the hit's slot, or -1 when nothing blocks.
template <class ShapeTest>
int32_t ClosestBlockingHit(CollisionWorld::sState* st, const sFilterCtx& ctx, sRayCast& cast, sShapeHit& best,
                           const ShapeTest& test, uint32_t sets = 3) {
  int32_t bestSlot = -1;
  auto visit = [&](int32_t slot, const sShapeInst& s) {
    uint32_t word = ctx.Word(slot, s);
    if (!ctx.Candidate(word)) return;
    sShapeHit h;
    if (!test(s, cast.limit, h) || (bestSlot >= 0 && h.t >= best.t)) return;
    if (ctx.Classify(slot, word, CollisionWorld::FILTER_BLOCK) != CollisionWorld::FILTER_BLOCK) return;
    best = h;
    bestSlot = slot;
    cast.limit = h.t;
  };
  WalkShapes(st, cast, visit, sets);
  return bestSlot;
}

bool ValidRay(const Vector3& origin, const Vector3& direction, float maxDistance, btVector3& o,
              btVector3& d) {
  if (!Finite(origin) || !Finite(direction) || !Finite(maxDistance) || maxDistance < 0.0f) {
    WORLD_ERROR(kErrInvalidParameter, "ray is not valid");
    return false;
  }
  d = ToBt(direction);
  float len = d.length();
  if (len < 1e-6f) {
    WORLD_ERROR(kErrInvalidParameter, "ray direction is zero");
    return false;
  }
  d /= len;
  o = ToBt(origin);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Lifecycle

CollisionWorld::CollisionWorld(bool dynamicActors) : state_(new sState) {
  state_->dynamicActors = dynamicActors;
}

CollisionWorld::~CollisionWorld() {
  sState* st = state_;
  if (st->initialised) {
    for (int32_t i = 0; i < kMaxSlots; ++i) RemoveEntity(i);
    delete st->world;
    delete st->solver;
    delete st->broadphase;
    delete st->dispatcher;
    delete st->configuration;
    for (sCookedMesh& m : st->meshes) {
      if (m.convex) ReleaseConvex(m.convex);
      if (m.triangle) ReleaseTriangle(m.triangle);
      m.convex = nullptr;
      m.triangle = nullptr;
    }
    if (--g_WorldCount == 0) {
      gCalculateCombinedFrictionCallback = g_SavedFriction;
      gCalculateCombinedRestitutionCallback = g_SavedRestitution;
    }
  }
  delete st;
}

void CollisionWorld::Init() {
  sState* st = state_;
  if (st->initialised) return;
  if (g_WorldCount++ == 0) {
    g_SavedFriction = gCalculateCombinedFrictionCallback;
    g_SavedRestitution = gCalculateCombinedRestitutionCallback;
    gCalculateCombinedFrictionCallback = CombineFriction;
    gCalculateCombinedRestitutionCallback = CombineRestitution;
  }
  st->configuration = new btDefaultCollisionConfiguration();
  st->dispatcher = new btCollisionDispatcher(st->configuration);
  st->broadphase = new btDbvtBroadphase();
  st->solver = new btSequentialImpulseConstraintSolver();
  st->world = new btDiscreteDynamicsWorld(st->dispatcher, st->broadphase, st->solver, st->configuration);
  st->world->setGravity(btVector3(0, kGravity, 0));
  // Bounds follow pose changes (SetSlotPose) and active bodies only.
  st->world->setForceUpdateAllAabbs(false);
  for (sEntitySlot& s : st->slots) s = sEntitySlot();
  for (sCookedMesh& m : st->meshes) m = sCookedMesh();
  st->cursor = 0;
  st->usedCount = 0;
  st->movedCount = 0;
  std::memset(st->movedStamp, 0, sizeof(st->movedStamp));
  st->initialised = true;
}

void CollisionWorld::Clear() {
  for (int32_t i = 0; i < kMaxSlots; ++i) RemoveEntity(i);
}

int32_t CollisionWorld::GetWorldCount() { return g_WorldCount; }

void CollisionWorld::ReportError(uint32_t code, const char* message, const char* file, int line) {
  g_Logger.Printf("[PhysX] Error 0x%x: %s (%s:%d)\n", code, message, file, line);
}

// ---------------------------------------------------------------------------
// Slots and shapes

CollisionWorld::sEntitySlot* CollisionWorld::GetSlot(int32_t slot) {
  if (slot < 0 || slot >= kMaxSlots) return nullptr;
  return &state_->slots[slot];
}

const CollisionWorld::sCookedMesh* CollisionWorld::GetCookedMesh(int32_t index) const {
  if (index < 0 || index >= kMaxCookedMeshes) return nullptr;
  return &state_->meshes[index];
}

int32_t CollisionWorld::GetUsedSlotCount() const { return int32_t(state_->usedCount); }

uint32_t CollisionWorld::GetSlotQueryWords(int32_t slot) const {
  if (slot < 0 || slot >= kMaxSlots || !state_->slots[slot].actor) return 0;
  return ActorWords(state_->slots[slot].actor);
}

int32_t CollisionWorld::AddEntity(Entity_Common* entity, uint32_t flags, bool dynamic, bool solid,
                                  float density) {
  sState* st = state_;
  if (!st->initialised) {
    WORLD_ERROR(kErrInvalidOperation, "world is not initialised");
    return -1;
  }
  int32_t slot = -1;
  for (uint32_t i = 0; i < uint32_t(kMaxSlots); ++i) {
    uint32_t probe = (st->cursor + i) % uint32_t(kMaxSlots);
    if (!st->slots[probe].actor) {
      slot = int32_t(probe);
      break;
    }
  }
  if (slot < 0) return -1;
  if (slot >= st->slotHighWater) st->slotHighWater = slot + 1;
  sEntitySlot& s = st->slots[slot];
  s.entity = entity;
  s.flags = flags;
  s.density = density;
  s.inScene = false;

  sActor* a = new sActor;
  a->dynamic = st->dynamicActors && dynamic;
  a->simulate = a->dynamic || (solid && st->dynamicActors);
  a->compound = new btCompoundShape(true, 0);
  if (a->dynamic) {
    a->motion = new sMotionState;
    a->motion->state = st;
    a->motion->slot = slot;
    btRigidBody::btRigidBodyConstructionInfo info(1.0f, a->motion, a->compound, btVector3(1, 1, 1));
    info.m_linearDamping = kDamping;
    info.m_angularDamping = kDamping;
    info.m_friction = kFriction;
    info.m_restitution = kRestitution;
    a->object = new btRigidBody(info);
  } else {
    a->object = new btCollisionObject();
    a->object->setCollisionShape(a->compound);
    a->object->setCollisionFlags(btCollisionObject::CF_STATIC_OBJECT);
    a->object->setFriction(kFriction);
    a->object->setRestitution(kRestitution);
    // Statics never wake; their bounds move with SetSlotPose.
    a->object->setActivationState(ISLAND_SLEEPING);
  }
  a->object->setUserIndex(slot);
  s.actor = a;
  if (a->dynamic) st->dynamicSlots[st->dynamicCount++] = slot;
  st->usedCount++;
  st->cursor = uint32_t(slot + 1) % uint32_t(kMaxSlots);
  return slot;
}

namespace {

void AddToLibraryWorld(CollisionWorld::sState* st, CollisionWorld::sActor* a) {
  st->TouchMask(ActorWords(a));
  btDiscreteDynamicsWorld* world = st->world;
  st->insertsSinceOptimize++;
  st->objectsInWorld++;
  bool simulates = a->simulate && !a->simulationDisabled;
  if (a->dynamic) {
    auto* body = static_cast<btRigidBody*>(a->object);
    world->addRigidBody(body, simulates ? kGroupDynamic : kGroupInert,
                        simulates ? int(btBroadphaseProxy::AllFilter) : 0);
    if (a->simulationDisabled) body->forceActivationState(DISABLE_SIMULATION);
  } else {
    world->addCollisionObject(a->object, simulates ? kGroupStatic : kGroupInert,
                              simulates ? kGroupDynamic : 0);
  }
  a->inWorld = true;
}

void RemoveFromLibraryWorld(CollisionWorld::sState* st, CollisionWorld::sActor* a) {
  if (!a->inWorld) return;
  st->TouchMask(ActorWords(a));
  btDiscreteDynamicsWorld* world = st->world;
  btCollisionDispatcher* dispatcher = st->dispatcher;
  st->objectsInWorld--;
  // Wake what rested on it.
  for (int i = 0; i < dispatcher->getNumManifolds(); ++i) {
    btPersistentManifold* m = dispatcher->getManifoldByIndexInternal(i);
    const btCollisionObject* other = m->getBody0() == a->object   ? m->getBody1()
                                     : m->getBody1() == a->object ? m->getBody0()
                                                                  : nullptr;
    if (other && m->getNumContacts() > 0) const_cast<btCollisionObject*>(other)->activate(true);
  }
  if (a->dynamic)
    world->removeRigidBody(static_cast<btRigidBody*>(a->object));
  else
    world->removeCollisionObject(a->object);
  a->inWorld = false;
}

}  // namespace

void CollisionWorld::RemoveEntity(int32_t slot) {
  sState* st = state_;
  if (slot < 0 || slot >= kMaxSlots) return;
  sEntitySlot& s = st->slots[slot];
  sActor* a = s.actor;
  if (!a) return;
  if (s.inScene) {
    RemoveFromLibraryWorld(st, a);
    s.inScene = false;
  }
  for (int32_t i = 0; i < a->shapeCount; ++i) st->TouchMask(a->shapes[i].queryWord);
  for (int32_t i = 0; i < a->shapeCount; ++i) {
    sShapeInst& sh = a->shapes[i];
    sCookedMesh* rec = sh.record;
    if (rec && !rec->shared) {
      // The record becomes free; the mesh itself lives while shapes use it.
      if (rec->convex) ReleaseConvex(rec->convex);
      if (rec->triangle) ReleaseTriangle(rec->triangle);
      rec->convex = nullptr;
      rec->triangle = nullptr;
    }
    ReleaseConvex(sh.convex);
    ReleaseTriangle(sh.triangle);
    delete sh.own;
  }
  if (a->dynamic)
    for (int32_t i = 0; i < st->dynamicCount; ++i)
      if (st->dynamicSlots[i] == slot) {
        st->dynamicSlots[i] = st->dynamicSlots[--st->dynamicCount];
        break;
      }
  delete[] a->shapes;
  delete a->object;
  delete a->compound;
  delete a->motion;
  delete a;
  s.actor = nullptr;
  st->usedCount--;
  st->cursor = st->usedCount > 0 ? uint32_t(slot) : 0u;
}

bool CollisionWorld::AddShape(int32_t slot, const sShapeDesc& desc) {
  sState* st = state_;
  if (slot < 0 || slot >= kMaxSlots || !st->slots[slot].actor) return false;
  sActor* a = st->slots[slot].actor;
  if (!Finite(desc.rotation) || !Holdable(desc.position)) {
    WORLD_ERROR(kErrInvalidParameter, "shape pose is not valid");
    return false;
  }
  sShapeInst inst;
  inst.type = desc.type;
  for (int i = 0; i < 3; ++i) inst.size[i] = desc.size[i];
  auto positive = [](float v) { return ShapeSize(v); };
  switch (desc.type) {
    case SHAPE_BOX: {
      if (!positive(desc.size[0]) || !positive(desc.size[1]) || !positive(desc.size[2])) {
        WORLD_ERROR(kErrInvalidParameter, "box geometry is not valid");
        return false;
      }
      auto* box = new btBoxShape(btVector3(desc.size[0], desc.size[1], desc.size[2]));
      box->setMargin(0.0f);
      inst.own = box;
      break;
    }
    case SHAPE_SPHERE:
      if (!positive(desc.size[0])) {
        WORLD_ERROR(kErrInvalidParameter, "sphere geometry is not valid");
        return false;
      }
      inst.own = new btSphereShape(desc.size[0]);
      break;
    case SHAPE_CAPSULE:
      if (!positive(desc.size[0]) || !positive(desc.size[1])) {
        WORLD_ERROR(kErrInvalidParameter, "capsule geometry is not valid");
        return false;
      }
      inst.own = new btCapsuleShapeX(desc.size[0], 2.0f * desc.size[1]);
      break;
    case SHAPE_MESH: {
      sCookedMesh* rec = desc.mesh;
      if (!rec) return false;
      if (rec->convex) {
        inst.convex = rec->convex;
        inst.convex->refs++;
        inst.shape = rec->convex->shape;
      } else if (rec->triangle) {
        if (a->dynamic) {
          WORLD_ERROR(kErrInvalidOperation, "triangle mesh on a dynamic body");
          return false;
        }
        inst.triangle = rec->triangle;
        inst.triangle->refs++;
        inst.shape = rec->triangle->shape;
      } else {
        return false;
      }
      inst.record = rec;
      break;
    }
    case SHAPE_PLANE:
      if (a->dynamic) {
        WORLD_ERROR(kErrInvalidOperation, "plane on a dynamic body");
        return false;
      }
      inst.own = new btStaticPlaneShape(btVector3(1, 0, 0), 0.0f);
      inst.infinite = true;
      break;
    default:
      return false;
  }
  if (inst.own) inst.shape = inst.own;
  inst.local = MakeTransform(desc.rotation, desc.position);
  inst.queryWord = st->slots[slot].flags;
  if (!inst.infinite) {
    // A hull or mesh of absurd size, or a shape that would leave the bounds
    // where the body stands now.
    btVector3 mn, mx;
    inst.shape->getAabb(a->pose * inst.local, mn, mx);
    if (!Holdable(mn, mx)) {
      WORLD_ERROR(kErrInvalidParameter, "shape bounds are not valid");
      delete inst.own;
      ReleaseConvex(inst.convex);
      ReleaseTriangle(inst.triangle);
      return false;
    }
  }

  if (a->shapeCount == a->shapeCapacity) {
    int32_t cap = a->shapeCapacity ? a->shapeCapacity * 2 : 2;
    auto* grown = new sShapeInst[cap];
    for (int32_t i = 0; i < a->shapeCount; ++i) grown[i] = a->shapes[i];
    delete[] a->shapes;
    a->shapes = grown;
    a->shapeCapacity = cap;
  }
  a->shapes[a->shapeCount++] = inst;
  a->compound->addChildShape(a->massFrame.inverse() * inst.local, inst.shape);
  st->RefreshShapes(a);
  if (st->slots[slot].inScene) {
    if (!a->inWorld)
      AddToLibraryWorld(st, a);
    else
      st->world->updateSingleAabb(a->object);
  }
  return true;
}

void CollisionWorld::SetSlotFlags(int32_t slot, uint32_t flags) {
  if (slot < 0 || slot >= kMaxSlots) return;
  sActor* a = state_->slots[slot].actor;
  if (!a) return;
  uint32_t words = flags;
  for (int32_t i = 0; i < a->shapeCount; ++i) {
    words |= a->shapes[i].queryWord;
    a->shapes[i].queryWord = flags;
  }
  state_->TouchMask(words);
}

// ---------------------------------------------------------------------------
// Bodies

bool CollisionWorld::SetSlotPose(int32_t slot, const Matrix3& rotation, const Vector3& position) {
  sState* st = state_;
  if (slot < 0 || slot >= kMaxSlots || !st->slots[slot].actor) return false;
  if (!Finite(rotation) || !Holdable(position)) {
    WORLD_ERROR(kErrInvalidParameter, "pose is not valid");
    return false;
  }
  sActor* a = st->slots[slot].actor;
  const btTransform pose = MakeTransform(rotation, position);
  for (int32_t i = 0; i < a->shapeCount; ++i) {
    const sShapeInst& s = a->shapes[i];
    if (s.infinite) continue;
    btVector3 mn, mx;
    s.shape->getAabb(pose * s.local, mn, mx);
    if (!Holdable(mn, mx)) {
      WORLD_ERROR(kErrInvalidParameter, "pose puts the body out of bounds");
      return false;
    }
  }
  a->pose = pose;
  btTransform bodyPose = a->pose * a->massFrame;
  if (a->dynamic) {
    auto* body = static_cast<btRigidBody*>(a->object);
    body->setCenterOfMassTransform(bodyPose);
    a->motion->transform = bodyPose;
    if (!a->simulationDisabled) body->activate(true);
  } else {
    a->object->setWorldTransform(bodyPose);
    a->object->setInterpolationWorldTransform(bodyPose);
  }
  if (a->inWorld) st->world->updateSingleAabb(a->object);
  st->RefreshShapes(a);
  return true;
}

bool CollisionWorld::GetSlotPose(int32_t slot, Matrix3& rotation, Vector3& position) const {
  if (slot < 0 || slot >= kMaxSlots || !state_->slots[slot].actor) return false;
  const sActor* a = state_->slots[slot].actor;
  rotation = FromBasis(a->pose.getBasis());
  position = FromBt(a->pose.getOrigin());
  return true;
}

void CollisionWorld::AddToScene(int32_t slot) {
  sState* st = state_;
  if (slot < 0 || slot >= kMaxSlots || !st->slots[slot].actor || st->slots[slot].inScene) return;
  st->slots[slot].inScene = true;
  sActor* a = st->slots[slot].actor;
  // A body without shapes stays out of the library's world (and so out of the simulation).
  if (a->shapeCount > 0) AddToLibraryWorld(st, a);
}

namespace {

// Unit-density volume, centre and second moment (about the centre) of one
// shape in its own frame.
void ShapeMoments(const sShapeInst& s, float& volume, btVector3& centre, btMatrix3x3& cov) {
  centre.setValue(0, 0, 0);
  cov.setValue(0, 0, 0, 0, 0, 0, 0, 0, 0);
  const float pi = 3.14159265358979f;
  switch (s.type) {
    case CollisionWorld::SHAPE_BOX: {
      float hx = s.size[0], hy = s.size[1], hz = s.size[2];
      volume = 8.0f * hx * hy * hz;
      cov[0][0] = volume * hx * hx / 3.0f;
      cov[1][1] = volume * hy * hy / 3.0f;
      cov[2][2] = volume * hz * hz / 3.0f;
      break;
    }
    case CollisionWorld::SHAPE_SPHERE: {
      float r = s.size[0];
      volume = 4.0f / 3.0f * pi * r * r * r;
      cov[0][0] = cov[1][1] = cov[2][2] = volume * r * r / 5.0f;
      break;
    }
    case CollisionWorld::SHAPE_CAPSULE: {
      float r = s.size[0], h = s.size[1];
      float vc = pi * r * r * 2.0f * h, vs = 4.0f / 3.0f * pi * r * r * r;
      volume = vc + vs;
      cov[0][0] = vc * h * h / 3.0f + vs * (h * h + 0.75f * h * r + r * r / 5.0f);
      cov[1][1] = cov[2][2] = vc * r * r / 4.0f + vs * r * r / 5.0f;
      break;
    }
    case CollisionWorld::SHAPE_MESH:
      if (s.convex) {
        volume = s.convex->volume;
        centre = s.convex->centre;
        cov = s.convex->covariance;
        break;
      }
      volume = 0.0f;
      break;
    default:
      volume = 0.0f;
      break;
  }
}

btMatrix3x3 Outer(const btVector3& a, const btVector3& b) {
  return btMatrix3x3(a.x() * b.x(), a.x() * b.y(), a.x() * b.z(), a.y() * b.x(), a.y() * b.y(), a.y() * b.z(),
                     a.z() * b.x(), a.z() * b.y(), a.z() * b.z());
}

btMatrix3x3 Scaled(const btMatrix3x3& m, float f) { return btMatrix3x3(m[0] * f, m[1] * f, m[2] * f); }

btMatrix3x3 Added(const btMatrix3x3& a, const btMatrix3x3& b) {
  return btMatrix3x3(a[0] + b[0], a[1] + b[1], a[2] + b[2]);
}

}  // namespace

void CollisionWorld::UpdateMassAndInertia(int32_t slot) {
  sState* st = state_;
  if (slot < 0 || slot >= kMaxSlots || !st->slots[slot].actor) return;
  sActor* a = st->slots[slot].actor;
  if (!a->dynamic || a->shapeCount == 0) return;
  float density = st->slots[slot].density;
  if (!std::isfinite(density) || density <= 0.0f) {
    WORLD_ERROR(kErrInvalidParameter, "density must be greater than 0");
    return;
  }
  // Second moments about the actor origin, summed.
  float volume = 0.0f;
  btVector3 weighted(0, 0, 0);
  btMatrix3x3 cov(0, 0, 0, 0, 0, 0, 0, 0, 0);
  for (int32_t i = 0; i < a->shapeCount; ++i) {
    const sShapeInst& s = a->shapes[i];
    float v;
    btVector3 c;
    btMatrix3x3 sc;
    ShapeMoments(s, v, c, sc);
    const btMatrix3x3& r = s.local.getBasis();
    btVector3 p = s.local * c;
    cov = Added(cov, Added(r * sc * r.transpose(), Scaled(Outer(p, p), v)));
    weighted += p * v;
    volume += v;
  }
  if (!(volume > 0.0f)) {
    WORLD_ERROR(kErrInvalidParameter, "body has no volume");
    return;
  }
  btVector3 com = weighted / volume;
  cov = Added(cov, Scaled(Outer(com, com), -volume));
  float trace = cov[0][0] + cov[1][1] + cov[2][2];
  btMatrix3x3 inertia(trace - cov[0][0], -cov[0][1], -cov[0][2], -cov[1][0], trace - cov[1][1], -cov[1][2],
                      -cov[2][0], -cov[2][1], trace - cov[2][2]);
  btMatrix3x3 axes;
  inertia.diagonalize(axes, 1e-6f, 32);
  float mass = volume * density;
  btVector3 principal(inertia[0][0] * density, inertia[1][1] * density, inertia[2][2] * density);
  for (int i = 0; i < 3; ++i) principal[i] = std::max(principal[i], mass * 1e-6f);

  bool wasInWorld = a->inWorld;
  auto* body = static_cast<btRigidBody*>(a->object);
  if (wasInWorld) {
    st->world->removeRigidBody(body);
    st->objectsInWorld--;
  }
  a->inWorld = false;
  a->massFrame = btTransform(axes, com);
  btTransform toBody = a->massFrame.inverse();
  for (int32_t i = 0; i < a->shapeCount; ++i)
    a->compound->updateChildTransform(i, toBody * a->shapes[i].local, false);
  a->compound->recalculateLocalAabb();
  body->setMassProps(mass, principal);
  body->updateInertiaTensor();
  btTransform bodyPose = a->pose * a->massFrame;
  body->setCenterOfMassTransform(bodyPose);
  a->motion->transform = bodyPose;
  // Continuous collision: fast small bodies must not tunnel through thin walls.
  btVector3 mn, mx;
  a->compound->getAabb(btTransform::getIdentity(), mn, mx);
  btVector3 ext = mx - mn;
  float smallest = std::min(ext.x(), std::min(ext.y(), ext.z()));
  a->ccdThreshold = smallest * 0.25f;
  a->ccdRadius = smallest * 0.4f;
  if (wasInWorld) AddToLibraryWorld(st, a);
}

bool CollisionWorld::IsDynamicBody(int32_t slot) const {
  if (slot < 0 || slot >= kMaxSlots || !state_->slots[slot].actor) return false;
  return state_->slots[slot].actor->dynamic;
}

void CollisionWorld::SetSimulationEnabled(int32_t slot, bool enabled) {
  sState* st = state_;
  if (slot < 0 || slot >= kMaxSlots || !st->slots[slot].actor) return;
  sActor* a = st->slots[slot].actor;
  if (a->simulationDisabled == !enabled) return;
  bool wasInWorld = a->inWorld;
  if (wasInWorld) RemoveFromLibraryWorld(st, a);
  a->simulationDisabled = !enabled;
  if (a->dynamic) {
    auto* body = static_cast<btRigidBody*>(a->object);
    body->forceActivationState(enabled ? ACTIVE_TAG : DISABLE_SIMULATION);
  }
  if (wasInWorld) AddToLibraryWorld(st, a);
}

bool CollisionWorld::GetVelocity(int32_t slot, Vector3& linear, Vector3& angular) const {
  if (!IsDynamicBody(slot)) return false;
  const auto* body = static_cast<const btRigidBody*>(state_->slots[slot].actor->object);
  linear = FromBt(body->getLinearVelocity());
  angular = FromBt(body->getAngularVelocity());
  return true;
}

bool CollisionWorld::SetVelocity(int32_t slot, const Vector3& linear, const Vector3& angular) {
  if (!IsDynamicBody(slot)) return false;
  if (!Finite(linear) || !Finite(angular)) {
    WORLD_ERROR(kErrInvalidParameter, "velocity is not valid");
    return false;
  }
  sActor* a = state_->slots[slot].actor;
  auto* body = static_cast<btRigidBody*>(a->object);
  body->setLinearVelocity(ToBt(linear));
  body->setAngularVelocity(ToBt(angular));
  if (!a->simulationDisabled) body->activate(true);
  return true;
}

bool CollisionWorld::AddForceAtPosition(int32_t slot, const Vector3& force, const Vector3& position) {
  if (!IsDynamicBody(slot)) return false;
  if (!Finite(force) || !Finite(position)) {
    WORLD_ERROR(kErrInvalidParameter, "force is not valid");
    return false;
  }
  sActor* a = state_->slots[slot].actor;
  auto* body = static_cast<btRigidBody*>(a->object);
  body->applyForce(ToBt(force), ToBt(position) - body->getCenterOfMassPosition());
  if (!a->simulationDisabled) body->activate(true);
  return true;
}

// The library checks motion only for single convex bodies: a body that moved
// far in one step is put back where a small sphere around its centre of mass
// first met a simulated shape on the way (it keeps its velocity, and the next
// step's contact turns it round).
static void ClampFastBody(CollisionWorld::sState* st, int32_t slot, const btTransform& start) {
  using sActor = CollisionWorld::sActor;
  sActor* a = st->slots[slot].actor;
  auto* body = static_cast<btRigidBody*>(a->object);
  btTransform end = body->getWorldTransform();
  btVector3 motion = end.getOrigin() - start.getOrigin();
  float length = motion.length();
  if (length <= a->ccdThreshold) return;
  btVector3 dir = motion / length;
  sQueryShape q;
  btSphereShape sphere(a->ccdRadius);
  q.point = false;
  q.convex = &sphere;
  q.pose = btTransform(btMatrix3x3::getIdentity(), start.getOrigin());
  FinishQueryShape(q);
  sRayCast ray;
  ray.Setup(q.pose.getOrigin(), dir, length);
  ray.extMin = q.extentMin;
  ray.extMax = q.extentMax;
  bool found = false;
  auto visit = [&](int32_t other, const sShapeInst& s) {
    const sActor* oa = st->slots[other].actor;
    if (other == slot || !oa->simulate || oa->simulationDisabled) return;
    sShapeHit h;
    if (SweepShape(s, q, dir, ray.limit, h) && h.hasPosition && h.t < ray.limit) {
      ray.limit = h.t;
      found = true;
    }
  };
  WalkShapes(st, ray, visit);
  float best = ray.limit;
  if (!found) return;
  btTransform clamped(end.getBasis(), start.getOrigin() + dir * best);
  body->setCenterOfMassTransform(clamped);
  a->motion->transform = clamped;
  st->world->updateSingleAabb(body);
  st->OnBodyMoved(slot, clamped);
}

void CollisionWorld::Simulate(float milliseconds) {
  sState* st = state_;
  st->movedCount = 0;
  if (++st->stepStamp == 0) {
    std::memset(st->movedStamp, 0, sizeof(st->movedStamp));
    st->stepStamp = 1;
  }
  if (!st->initialised || !st->dynamicActors) return;
  if (!std::isfinite(milliseconds) || milliseconds <= 0.0f) return;
  float dt = milliseconds * 0.001f;
  st->fastCount = 0;
  for (int32_t i = 0; i < st->dynamicCount; ++i) {
    int32_t slot = st->dynamicSlots[i];
    sActor* a = st->slots[slot].actor;
    auto* body = static_cast<btRigidBody*>(a->object);
    if (!a->inWorld || a->simulationDisabled || a->ccdRadius <= 0.0f || !body->isActive()) continue;
    if (body->getLinearVelocity().length() * dt <= a->ccdThreshold) continue;
    st->fastSlots[st->fastCount] = slot;
    st->fastStart[st->fastCount++] = body->getWorldTransform();
  }
  st->world->stepSimulation(dt, 0);
  st->TouchAllMasks();
  for (int32_t i = 0; i < st->fastCount; ++i) ClampFastBody(st, st->fastSlots[i], st->fastStart[i]);
}

int32_t CollisionWorld::GetMovedSlotCount() const { return state_->movedCount; }

int32_t CollisionWorld::GetMovedSlot(int32_t index) const {
  if (index < 0 || index >= state_->movedCount) return -1;
  return state_->moved[index];
}

namespace {

struct sLineCollector : public btIDebugDraw {
  Array<CollisionWorld::sDebugLine>* out = nullptr;
  int mode = DBG_DrawWireframe;
  void drawLine(const btVector3& from, const btVector3& to, const btVector3& color) override {
    CollisionWorld::sDebugLine line;
    line.from = FromBt(from);
    line.to = FromBt(to);
    auto channel = [](float c) { return uint32_t(btClamped(c, 0.0f, 1.0f) * 255.0f + 0.5f); };
    line.color = channel(color.x()) << 16 | channel(color.y()) << 8 | channel(color.z());
    out->Add(line);
  }
  void drawContactPoint(const btVector3&, const btVector3&, btScalar, int, const btVector3&) override {}
  void reportErrorWarning(const char*) override {}
  void draw3dText(const btVector3&, const char*) override {}
  void setDebugMode(int m) override { mode = m; }
  int getDebugMode() const override { return mode; }
};

}  // namespace

void CollisionWorld::GetDebugLines(Array<sDebugLine>& out) {
  out.Clear();
  sState* st = state_;
  if (!st->initialised) return;
  sLineCollector drawer;
  drawer.out = &out;
  st->world->setDebugDrawer(&drawer);
  st->world->debugDrawWorld();
  st->world->setDebugDrawer(nullptr);
}

// ---------------------------------------------------------------------------
// Cooking

namespace {

// Hull of the points (vertices, face planes, unit-density moments); null when
// they span no volume.
CollisionWorld::sConvexMesh* BuildHull(const Vector3* points, uint32_t count) {
  if (!points || count < 4 || count > 65535) return nullptr;
  for (uint32_t i = 0; i < count; ++i)
    if (!Finite(points[i])) return nullptr;
  btConvexHullComputer hc;
  hc.compute(&points[0].x, int(sizeof(Vector3)), int(count), 0.0f, 0.0f);
  int faceCount = hc.faces.size();
  int vertexCount = hc.vertices.size();
  if (faceCount < 4 || vertexCount < 4) return nullptr;

  btVector3 ref(0, 0, 0), mn = hc.vertices[0], mx = hc.vertices[0];
  for (int i = 0; i < vertexCount; ++i) {
    ref += hc.vertices[i];
    mn.setMin(hc.vertices[i]);
    mx.setMax(hc.vertices[i]);
  }
  ref /= float(vertexCount);
  btVector3 ext = mx - mn;
  float scale = std::max(ext.x(), std::max(ext.y(), ext.z()));

  auto* m = new CollisionWorld::sConvexMesh;
  m->planes = new btVector4[faceCount];
  double volume = 0.0;
  double cx = 0, cy = 0, cz = 0;
  double cov[3][3] = {};
  btAlignedObjectArray<btVector3> face;
  for (int f = 0; f < faceCount; ++f) {
    face.resize(0);
    const btConvexHullComputer::Edge* start = &hc.edges[hc.faces[f]];
    const btConvexHullComputer::Edge* e = start;
    do {
      face.push_back(hc.vertices[e->getSourceVertex()]);
      e = e->getNextEdgeOfFace();
    } while (e != start && face.size() <= vertexCount);
    int k = face.size();
    if (k < 3) continue;
    // Newell normal.
    btVector3 n(0, 0, 0), centre(0, 0, 0);
    for (int i = 0; i < k; ++i) {
      const btVector3& a = face[i];
      const btVector3& b = face[(i + 1) % k];
      n += btVector3((a.y() - b.y()) * (a.z() + b.z()), (a.z() - b.z()) * (a.x() + b.x()),
                     (a.x() - b.x()) * (a.y() + b.y()));
      centre += a;
    }
    // The fan's tetrahedra against the reference point.
    for (int i = 1; i + 1 < k; ++i) {
      btVector3 A = face[0] - ref, B = face[i] - ref, C = face[i + 1] - ref;
      double det = double(A.dot(B.cross(C)));
      double sum[3] = {double(A.x() + B.x() + C.x()), double(A.y() + B.y() + C.y()),
                       double(A.z() + B.z() + C.z())};
      volume += det / 6.0;
      cx += det / 24.0 * sum[0];
      cy += det / 24.0 * sum[1];
      cz += det / 24.0 * sum[2];
      const btVector3* v[3] = {&A, &B, &C};
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
          double acc = sum[r] * sum[c];
          for (int j = 0; j < 3; ++j) acc += double((*v[j])[r]) * double((*v[j])[c]);
          cov[r][c] += det / 120.0 * acc;
        }
    }
    float len = n.length();
    if (len < 1e-20f) continue;
    n /= len;
    centre /= float(k);
    float d = -n.dot(centre);
    if (n.dot(ref) + d > 0.0f) n = -n, d = -d;  // keep normals outward
    m->planes[m->planeCount++] = btVector4(n.x(), n.y(), n.z(), d);
  }
  if (volume < 0.0) {  // faces wound the other way round
    volume = -volume, cx = -cx, cy = -cy, cz = -cz;
    for (auto& row : cov)
      for (double& v : row) v = -v;
  }
  if (!(volume > 1e-7 * double(scale) * double(scale) * double(scale)) || !(volume > 1e-12) ||
      m->planeCount < 4) {
    delete m;
    return nullptr;
  }
  btVector3 c(float(cx / volume), float(cy / volume), float(cz / volume));
  m->volume = float(volume);
  m->centre = ref + c;
  btMatrix3x3 cm;
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) cm[r][k] = float(cov[r][k] - volume * double(c[r]) * double(c[k]));
  m->covariance = cm;
  m->shape = new btConvexHullShape(&hc.vertices[0].x(), vertexCount, int(sizeof(btVector3)));
  m->shape->setMargin(0.0f);
  m->shape->recalcLocalAabb();
  m->refs = 1;
  return m;
}

// The data a hull record must carry to be cooked as given.
bool HullDataValid(const CollisionWorld::sConvexHull& h) {
  if (!h.polygons || !h.indices || !h.points) return false;
  if (h.pointCount <= 2 || h.pointCount > 65535 || h.polygonCount <= 3) return false;
  for (uint32_t i = 0; i < h.polygonCount; ++i) {
    const sHullPolygon& p = h.polygons[i];
    if (uint32_t(p.indexBase) + p.vertexCount > h.indexCount || p.vertexCount < 3) return false;
    for (float f : p.plane)
      if (!std::isfinite(f)) return false;
  }
  for (uint32_t i = 0; i < h.indexCount; ++i)
    if (h.indices[i] >= h.pointCount) return false;
  return true;
}

// A shared record of the same kind and key, else the first free record
// (empty), else null when the cache is full.
CollisionWorld::sCookedMesh* CookedRecordFor(CollisionWorld::sState* st, uint32_t key, bool share, bool triangle) {
  if (share) {
    for (CollisionWorld::sCookedMesh& m : st->meshes)
      if ((triangle ? m.triangle != nullptr : m.convex != nullptr) && m.crc == key) {
        m.shared = true;
        return &m;
      }
  }
  for (CollisionWorld::sCookedMesh& m : st->meshes)
    if (!m.convex && !m.triangle) return &m;
  return nullptr;
}

}  // namespace

CollisionWorld::sCookedMesh* CollisionWorld::CookMesh(const sConvexHull& hull, bool share) {
  uint32_t key = CollisionShape::ComputeMeshCRC(hull);
  sCookedMesh* rec = CookedRecordFor(state_, key, share, false);
  if (!rec || rec->convex) return rec;
  sConvexMesh* mesh = nullptr;
  if (HullDataValid(hull)) mesh = BuildHull(hull.points, hull.pointCount);
  if (!mesh) {
    g_Logger.Printf("[Error] Invalid collision for entity, check log for details\n");
    // From the points alone.
    if (hull.points && hull.pointCount <= 65535) mesh = BuildHull(hull.points, hull.pointCount);
  }
  rec->crc = key;
  rec->convex = mesh;
  rec->triangle = nullptr;
  rec->shared = share;
  return rec;
}

CollisionWorld::sCookedMesh* CollisionWorld::CookTriangleMesh(const sConvexHull& mesh, bool share) {
  uint32_t key = CollisionShape::ComputeMeshCRC(mesh);
  sCookedMesh* rec = CookedRecordFor(state_, key, share, true);
  if (!rec || rec->triangle) return rec;
  sTriangleMesh* tm = nullptr;
  uint32_t triangles = mesh.indexCount / 3;
  bool ok = mesh.points && mesh.indices && mesh.pointCount >= 3 && mesh.pointCount <= 65535 && triangles > 0;
  for (uint32_t i = 0; ok && i < triangles * 3; ++i) ok = mesh.indices[i] < mesh.pointCount;
  for (uint32_t i = 0; ok && i < mesh.pointCount; ++i) ok = Finite(mesh.points[i]);
  if (!ok && mesh.pointCount >= 3 && mesh.pointCount <= 65535 && triangles > 0)
    WORLD_ERROR(kErrInvalidParameter, "triangle mesh is not valid");
  if (ok) {
    tm = new sTriangleMesh;
    tm->refs = 1;
    tm->points = new btVector3[mesh.pointCount];
    for (uint32_t i = 0; i < mesh.pointCount; ++i) tm->points[i] = ToBt(mesh.points[i]);
    tm->indices = new uint16_t[triangles * 3];
    std::memcpy(tm->indices, mesh.indices, triangles * 3 * sizeof(uint16_t));
    btIndexedMesh im;
    im.m_numTriangles = int(triangles);
    im.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(tm->indices);
    im.m_triangleIndexStride = 3 * sizeof(uint16_t);
    im.m_numVertices = int(mesh.pointCount);
    im.m_vertexBase = reinterpret_cast<const unsigned char*>(tm->points);
    im.m_vertexStride = sizeof(btVector3);
    im.m_indexType = PHY_SHORT;
    im.m_vertexType = PHY_FLOAT;
    tm->arrays = new btTriangleIndexVertexArray();
    tm->arrays->addIndexedMesh(im, PHY_SHORT);
    tm->shape = new btBvhTriangleMeshShape(tm->arrays, true);
    tm->shape->setMargin(0.0f);
  }
  rec->crc = key;
  rec->convex = nullptr;
  rec->triangle = tm;
  rec->shared = share;
  return rec;
}

// ---------------------------------------------------------------------------
// Queries

int CollisionWorld::CompareHitDistance(const void* a, const void* b) {
  float da = static_cast<const sHit*>(a)->distance, db = static_cast<const sHit*>(b)->distance;
  return da < db ? -1 : db < da ? 1 : 0;
}

void CollisionWorld::InitOverlapQuery(sOverlapQuery& query) {
  query.type = 0;
  query.position = Vector3();
  query.rotation.SetIdentity();
  query.mesh = nullptr;
  query.flagsMask = 0;
  query.ignoredSlot = -1;
  query.filter = nullptr;
  query.userData = nullptr;
}

namespace {
// What a mask's list tells of a ray: no shape of the mask can be hit; the
// closest hit, the very one the walk would find; or walk the trees (only
// those in *sets).
enum eListAnswer { LIST_MISS, LIST_HIT, LIST_WALK };

// closest: the nearest hit is wanted (else any hit will do). Without a
// filter, shapes of the list are tested one by one instead of walking: each
// one the walk would test is among them, tested with a limit no shorter
// than the walk's, and apart from meshes' a shape's hit does not depend on
// that limit. Equal distances go to the walk, whose order decides them. A
// body's box in the trees may lag its shapes (moved in a simulation step):
// the walk never reaches a shape whose leaf box the ray misses, so neither
// does the list.
eListAnswer AskMaskList(const CollisionWorld::sState* st, const CollisionWorld::sState::sMaskList* list,
                        const btVector3& o, const btVector3& d, float maxD, int32_t ignoredSlot,
                        bool filtered, bool closest, sShapeHit* best, int32_t* bestSlot, uint32_t* sets) {
  *sets = 3;
  *bestSlot = -1;
  if (!list) return LIST_WALK;
  const sPaddedSegment segment(o, d, maxD);
  if (list->count == 0 || !segment.MayMeet(list->unionMin, list->unionMax)) return LIST_MISS;
  *sets = list->sets;
  uint64_t near = 0;  // the boxes the ray may meet
  for (int32_t i = 0; i < list->count; ++i)
    if (segment.MayMeet(list->mins[i], list->maxs[i])) near |= uint64_t(1) << i;
  if (!near) return LIST_MISS;
  if (filtered || (closest && !list->analytic)) return LIST_WALK;
  sRayCast cast;
  cast.Setup(o, d, maxD);
  bool tie = false;
  for (int32_t i = 0; i < list->count; ++i) {
    const int32_t slot = list->slots[i];
    if (!(near >> i & 1u) || slot < 0 || slot == ignoredSlot) continue;
    const CollisionWorld::sActor* a = st->slots[slot].actor;
    const auto* proxy =
        a && a->inWorld ? static_cast<const btDbvtProxy*>(a->object->getBroadphaseHandle()) : nullptr;
    float enter;
    if (!proxy || !proxy->leaf ||
        !cast.HitsBox(proxy->leaf->volume.Mins(), proxy->leaf->volume.Maxs(), enter))
      continue;
    const sShapeInst& s = *list->shapes[i];
    sShapeHit h;
    if (!ShapeOnRay(s, cast) || !RayShape(s, o, d, maxD, h)) continue;
    // A hit before its leaf's box is one the walk may pass by: it decides.
    if (closest && h.t < enter - 1e-4f) return LIST_WALK;
    if (!closest) {
      *best = h;
      *bestSlot = slot;
      return LIST_HIT;
    }
    if (*bestSlot < 0 || h.t < best->t) {
      *best = h;
      *bestSlot = slot;
      tie = false;
    } else if (h.t == best->t) {
      tie = true;
    }
  }
  if (tie) return LIST_WALK;
  return *bestSlot >= 0 ? LIST_HIT : LIST_MISS;
}
}  // namespace

bool CollisionWorld::Raycast(const sRay& ray, sHit& hit) {
  sState* st = state_;
  btVector3 o, d;
  bool valid = ValidRay(ray.origin, ray.direction, ray.maxDistance, o, d) && st->initialised;
  float maxD = valid ? ray.maxDistance : 0.0f;
  sShapeHit best;
  int32_t bestSlot = -1;
  if (valid) {
    sFilterCtx ctx(this, st->slots, ray.flagsMask, ray.ignoredSlot, ray.filter, ray.userData);
    uint32_t sets = 3;
    const eListAnswer answer = AskMaskList(st, st->MaskList(ray.flagsMask), o, d, maxD, ctx.ignored,
                                           ray.filter != nullptr, true, &best, &bestSlot, &sets);
    if (answer != LIST_WALK) {
      st->PrepareQuery();  // the trees are rebuilt when a walk would have rebuilt them
    } else {
      sRayCast cast;
      cast.Setup(o, d, maxD);
      bestSlot = ClosestBlockingHit(
          st, ctx, cast, best,
          [&](const sShapeInst& s, float limit, sShapeHit& h) { return RayShape(s, o, d, limit, h); }, sets);
    }
  }
  if (bestSlot >= 0) {
    hit.entity = st->slots[bestSlot].entity;
    hit.position = FromBt(best.position);
    hit.normal = FromBt(best.normal);
    hit.distance = best.t;
    hit.hit = true;
    hit.startedInside = best.t <= 0.0f;
    return true;
  }
  hit.entity = nullptr;
  hit.position = valid ? FromBt(o + d * maxD) : ray.origin;
  hit.normal = Vector3();
  hit.distance = ray.maxDistance;
  hit.startedInside = false;
  return false;
}

bool CollisionWorld::RaycastAny(const sRay& ray) {
  sState* st = state_;
  btVector3 o, d;
  if (!st->initialised || !ValidRay(ray.origin, ray.direction, ray.maxDistance, o, d)) return false;
  bool found = false;
  sFilterCtx ctx(this, st->slots, ray.flagsMask, ray.ignoredSlot, nullptr, nullptr);
  uint32_t sets = 3;
  sShapeHit listHit;
  int32_t listSlot = -1;
  const eListAnswer answer = AskMaskList(st, st->MaskList(ray.flagsMask), o, d, ray.maxDistance, ctx.ignored,
                                         false, false, &listHit, &listSlot, &sets);
  if (answer != LIST_WALK) {
    st->PrepareQuery();
    return answer == LIST_HIT;
  }
  sRayCast cast;
  cast.Setup(o, d, ray.maxDistance);
  auto visit = [&](int32_t slot) {
    sActor* a = st->slots[slot].actor;
    for (int32_t i = 0; i < a->shapeCount && !found; ++i) {
      const sShapeInst& s = a->shapes[i];
      if (!ctx.Candidate(ctx.Word(slot, s)) || !ShapeOnRay(s, cast)) continue;
      sShapeHit h;
      found = RayShape(s, o, d, cast.limit, h);
    }
    return !found;  // the first hit ends the walk
  };
  st->PrepareQuery();
  WalkRay(st->broadphase, cast, visit, sets);
  return found;
}

int32_t CollisionWorld::RaycastMultipleHitsBounded(const sRay& ray, sHit* hits, int32_t maxHits) {
  sState* st = state_;
  if (!hits || maxHits <= 0 || !st->initialised) return 0;
  btVector3 o, d;
  if (!ValidRay(ray.origin, ray.direction, ray.maxDistance, o, d)) return 0;
  float maxD = ray.maxDistance;
  sTouch touches[kMaxRayTouches];
  int32_t touchCount = 0;
  sTouch block{};
  bool blocked = false;
  {
    sFilterCtx ctx(this, st->slots, ray.flagsMask, ray.ignoredSlot, ray.filter, ray.userData);
    sRayCast cast;
    cast.Setup(o, d, maxD);
    auto visit = [&](int32_t slot, const sShapeInst& s) {
      uint32_t word = ctx.Word(slot, s);
      if (!ctx.Candidate(word)) return;
      sShapeHit h;
      if (!RayShape(s, o, d, cast.limit, h)) return;
      int32_t kind = ctx.Classify(slot, word, FILTER_TOUCH);
      if (kind == FILTER_IGNORE) return;
      sTouch t{h.t, slot, h.position, h.normal, true};
      if (kind == FILTER_BLOCK) {
        // Touches beyond the nearest block drop out, so look no further.
        if (!blocked || h.t < block.t) block = t, blocked = true, cast.limit = h.t;
      } else {
        AddTouch(touches, touchCount, kMaxRayTouches, t);
      }
    };
    WalkShapes(st, cast, visit);
  }
  if (!blocked && touchCount == 0) return 0;
  if (blocked) DropTouchesBeyond(touches, touchCount, block.t);
  SortByDistance(touches, touchCount, [](const sTouch& t) { return t.t; });
  OnePerEntity(touches, touchCount);
  int32_t count = 0;
  int32_t take = std::min(touchCount, maxHits);
  for (int32_t i = 0; i < take; ++i) {
    const sTouch& t = touches[i];
    if (blocked && t.slot == block.slot) continue;
    sHit& h = hits[count++];
    h.entity = st->slots[t.slot].entity;
    h.position = FromBt(t.position);
    h.normal = FromBt(t.normal);
    h.distance = t.t;
    h.hit = false;
    h.startedInside = t.t <= 0.0f;
  }
  SortByDistance(hits, count, [](const sHit& h) { return h.distance; });
  if (blocked) {
    if (count >= maxHits) {
      g_Logger.Printf("[Warning] %s() - Replacing touching hit with blocking hit.\n",
                      "CollisionWorld::RaycastMultipleHitsBounded");
      count = maxHits - 1;
    }
    sHit& h = hits[count++];
    h.entity = st->slots[block.slot].entity;
    h.position = FromBt(block.position);
    h.normal = FromBt(block.normal);
    h.distance = block.t;
    h.hit = true;
    h.startedInside = block.t <= 0.0f;
  }
  return count;
}

bool CollisionWorld::RaycastEntity(const Vector3& origin, const Vector3& direction, float maxDistance,
                                   int32_t slot, sHit& hit) {
  if (slot < 0 || slot >= kMaxSlots) return false;
  sActor* a = state_->slots[slot].actor;
  hit.distance = maxDistance;
  hit.position = origin;
  hit.normal = Vector3();
  btVector3 o, d;
  if (!a || !ValidRay(origin, direction, maxDistance, o, d)) return false;
  float best = maxDistance;
  for (int32_t i = 0; i < a->shapeCount; ++i) {
    sShapeHit h;
    if (RayShape(a->shapes[i], o, d, best, h) && h.t < best) {
      best = h.t;
      hit.position = FromBt(h.position);
      hit.normal = FromBt(h.normal);
      hit.distance = h.t;
    }
  }
  return best < maxDistance;
}

namespace {

// Checks a sweep's motion; false (quietly) for a zero direction.
bool SweepMotion(const CollisionWorld::sSweep& sweep, btVector3& dir) {
  if (!Finite(sweep.direction) || !Finite(sweep.distance) || sweep.distance < 0.0f) {
    WORLD_ERROR(kErrInvalidParameter, "sweep motion is not valid");
    return false;
  }
  dir = ToBt(sweep.direction);
  float len = dir.length();
  if (len < 1e-6f) return false;
  dir /= len;
  return true;
}

}  // namespace

bool CollisionWorld::Sweep(const sSweep& sweep, sSweepHit& hit) {
  sState* st = state_;
  hit.entity = nullptr;
  hit.position = sweep.position + sweep.direction * sweep.distance;
  hit.normal = Vector3();
  hit.distance = sweep.distance;
  hit.startedInside = false;
  btVector3 dir;
  sQueryShape q;
  if (!st->initialised || !BuildQueryShape(sweep, q) || !SweepMotion(sweep, dir)) return false;
  float dist = sweep.distance;
  sShapeHit best;
  int32_t bestSlot = -1;
  {
    sFilterCtx ctx(this, st->slots, sweep.flagsMask, sweep.ignoredSlot, sweep.filter, sweep.userData);
    sRayCast cast;
    cast.Setup(q.pose.getOrigin(), dir, dist);
    cast.extMin = q.extentMin;
    cast.extMax = q.extentMax;
    bestSlot = ClosestBlockingHit(st, ctx, cast, best, [&](const sShapeInst& s, float limit, sShapeHit& h) {
      return SweepShape(s, q, dir, limit, h);
    });
  }
  if (bestSlot < 0) return false;
  hit.entity = st->slots[bestSlot].entity;
  hit.normal = FromBt(best.normal);
  hit.startedInside = best.t <= 0.0f;
  if (best.hasPosition) {
    hit.position = FromBt(best.position);
    hit.distance = best.t;
  } else if (sweep.depenetrate) {
    // The minimum translation: along the normal by minus the distance. A
    // zero normal when none is known (a point, a plane or a mesh).
    hit.position = sweep.position;
    hit.distance = -best.depth;
    hit.entity = nullptr;
    hit.normal = FromBt(best.escapeNormal);
  }
  return true;
}

int32_t CollisionWorld::SweepMultipleHits(const sSweep& sweep, sSweepHit* hits, int32_t maxHits) {
  sState* st = state_;
  if (!hits || maxHits <= 0 || !st->initialised) return 0;
  btVector3 dir;
  sQueryShape q;
  if (!BuildQueryShape(sweep, q) || !SweepMotion(sweep, dir)) return 0;
  float dist = sweep.distance;
  sTouch touches[kMaxSweepTouches];
  int32_t touchCount = 0;
  sTouch block{};
  bool blocked = false;
  {
    sFilterCtx ctx(this, st->slots, sweep.flagsMask, sweep.ignoredSlot, sweep.filter, sweep.userData);
    sRayCast cast;
    cast.Setup(q.pose.getOrigin(), dir, dist);
    cast.extMin = q.extentMin;
    cast.extMax = q.extentMax;
    btVector3 from = q.pose.getOrigin();
    auto visit = [&](int32_t slot, const sShapeInst& s) {
      uint32_t word = ctx.Word(slot, s);
      if (!ctx.Candidate(word)) return;
      sShapeHit h;
      if (!SweepShape(s, q, dir, cast.limit, h)) return;
      int32_t kind = ctx.Classify(slot, word, FILTER_TOUCH);
      if (kind == FILTER_IGNORE) return;
      sTouch t{h.t, slot, h.hasPosition ? h.position : from, h.normal, h.hasPosition};
      if (kind == FILTER_BLOCK) {
        if (!blocked || h.t < block.t) block = t, blocked = true, cast.limit = h.t;
      } else {
        AddTouch(touches, touchCount, kMaxSweepTouches, t);
      }
    };
    WalkShapes(st, cast, visit);
  }
  if (touchCount == 0) return 0;
  if (blocked) DropTouchesBeyond(touches, touchCount, block.t);
  SortByDistance(touches, touchCount, [](const sTouch& t) { return t.t; });
  OnePerEntity(touches, touchCount);
  int32_t count = std::min(touchCount, maxHits);
  for (int32_t i = 0; i < count; ++i) {
    const sTouch& t = touches[i];
    sSweepHit& h = hits[i];
    h.entity = st->slots[t.slot].entity;
    h.position = FromBt(t.position);
    h.normal = FromBt(t.normal);
    h.distance = t.t;
    h.startedInside = t.t <= 0.0f;
  }
  SortByDistance(hits, count, [](const sSweepHit& h) { return h.distance; });
  return count;
}

// Calls fn(slot, shape) for every shape whose bounds meet the query's.
template <class Fn>
static void WalkOverlap(CollisionWorld::sState* st, const sQueryShape& q, Fn& fn) {
  btVector3 mn = q.pose.getOrigin() + q.extentMin, mx = q.pose.getOrigin() + q.extentMax;
  auto visit = [&](int32_t slot) {
    CollisionWorld::sActor* a = st->slots[slot].actor;
    for (int32_t i = 0; i < a->shapeCount; ++i) {
      const sShapeInst& s = a->shapes[i];
      if (s.infinite || BoxesOverlap(mn, mx, s.aabbMin, s.aabbMax)) fn(slot, s);
    }
  };
  sAabbWalk<decltype(visit)> walk;
  walk.fn = &visit;
  st->PrepareQuery();
  st->broadphase->aabbTest(mn, mx, walk);
}

bool CollisionWorld::OverlapAny(const sOverlapQuery& query) {
  sState* st = state_;
  sQueryShape q;
  if (!st->initialised || !BuildQueryShape(query, q)) return false;
  bool found = false;
  sFilterCtx ctx(this, st->slots, query.flagsMask, query.ignoredSlot, nullptr, nullptr);
  auto visit = [&](int32_t slot, const sShapeInst& s) {
    if (found || !ctx.Candidate(ctx.Word(slot, s))) return;
    found = OverlapShape(s, q);
  };
  WalkOverlap(st, q, visit);
  return found;
}

int32_t CollisionWorld::OverlapMultiple(const sOverlapQuery& query, Entity_Common** entities,
                                        int32_t maxEntities) {
  sState* st = state_;
  if (!entities || maxEntities <= 0 || !st->initialised) return 0;
  sQueryShape q;
  if (!BuildQueryShape(query, q)) return 0;
  sTouch touches[kMaxSweepTouches];
  int32_t touchCount = 0;
  {
    sFilterCtx ctx(this, st->slots, query.flagsMask, query.ignoredSlot, query.filter, query.userData);
    auto visit = [&](int32_t slot, const sShapeInst& s) {
      uint32_t word = ctx.Word(slot, s);
      if (touchCount >= kMaxSweepTouches || !ctx.Candidate(word) || !OverlapShape(s, q)) return;
      if (ctx.Classify(slot, word, FILTER_TOUCH) != FILTER_TOUCH) return;  // blocks are not written
      touches[touchCount++] = sTouch{0.0f, slot, btVector3(0, 0, 0), btVector3(0, 0, 0), false};
    };
    WalkOverlap(st, q, visit);
  }
  OnePerEntity(touches, touchCount);
  int32_t count = std::min(touchCount, maxEntities);
  for (int32_t i = 0; i < count; ++i) entities[i] = st->slots[touches[i].slot].entity;
  return count;
}
