/*
 * Gives a placed entity its identity, transform, collision body, navigation obstacle, placement
 * XML and network state. The constructor loads the models, SerializeXMLRead or PickAltSpawnPoint
 * may then place the entity, and Init builds the collision slot and stamps the grid.
 * AssignTransform changes the numbers alone; ApplyTransform also carries the slot and the stamp
 * along, taking the stamp up while the old pose is still known. Writers and readers of snapshots,
 * events and damage take their fields in one order and must change together.
 */
#include "common/entity_common/entity_common.h"

#include <tinyxml2.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "common/animationlibrary/animationlibrary.h"
#include "common/collisionworld/collisionhelpers.h"
#include "common/collisionworld/collisionworld.h"
#include "common/cvm/cvmanimation/cvmanimation.h"
#include "common/cvm/modellibrary.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/entitytype/entitytype.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "common/game_common/game_common.h"
#include "core/log.h"
#include "core/ratelimit.h"
#include "core/os.h"
#include "core/networkprotocol/bitpacker.h"
#include "common/objectlibrary/objectlibrary.h"
#include "common/pathfinder/pathfinder.h"

// The origin stands for "no point", so a real position within kPointEpsilon of it on every axis
// also counts as invalid.
const Vector3 g_InvalidPoint(0.0f, 0.0f, 0.0f);
const Vector2 g_InvalidPoint2D(0.0f, 0.0f);

namespace {
constexpr float kPointEpsilon = 1.1920929e-7f;
constexpr float kClosedTolerance = 0.1f;
constexpr uint32_t kMaxEventEntityId = 4095;
constexpr int32_t kMaxEventNumber = 31;
constexpr float kDirectionScale = 32765.0f;
constexpr int32_t kShapePlane = 5;

// Remote input is logged at most once a second per kind.
enum eRemoteLog { REMOTE_SNAPSHOT_VALUE, REMOTE_EVENT_HEADER, REMOTE_EVENT_NO_ENTITY, REMOTE_LOG_KINDS };
bool RemoteLogAllowed(eRemoteLog kind) {
  static LogRateLimiter<REMOTE_LOG_KINDS> s_Log;
  return s_Log.Allow(0, kind, OS_GetTimeMicroseconds(), 1000000u);
}

Matrix3 Scaled(const Matrix3& r, float s) {
  Matrix3 out;
  for (int i = 0; i < 9; ++i) out.m[i] = r.m[i] * s;
  return out;
}

Matrix3 RotationOf(const Matrix4& m) { return {{m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10]}}; }

// Reads up to n floats with "%f"; what is missing or not finite stays as it was.
int32_t ParseFloats(const char* text, float* out, int32_t n) {
  // The local array holds nine values, so n may be at most 9. The result counts the finite values
  // stored, not those parsed: "1 nan 3" with n = 3 sets out[0] and out[2], leaves out[1] and
  // returns 2, which the "pos" check rejects as fewer than 3. Empty text makes sscanf return -1
  // and the loop does not run.
  if (!text) return 0;
  float v[9];
  const int32_t got = sscanf(text, "%f %f %f %f %f %f %f %f %f", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                             &v[6], &v[7], &v[8]);
  int32_t kept = 0;
  for (int32_t i = 0; i < n && i < got; ++i)
    if (std::isfinite(v[i])) out[i] = v[i], ++kept;
  return kept;
}

// What a placement may hold: a position within 100 km of the origin, a
// scale of 0.001 to 1000, and a rotation whose rows are unit vectors (as
// "%.9g" writes them); anything else would reach collision and the AI as
// outlines of billions of metres.
constexpr float kMaxPlacementCoordinate = 100000.0f;
constexpr float kMinPlacementScale = 0.001f, kMaxPlacementScale = 1000.0f;

// The comparison is negated so that a NaN, for which <= is false, is refused too.
bool InPlacementRange(const float* v, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (!(std::fabs(v[i]) <= kMaxPlacementCoordinate)) return false;
  return true;
}

bool IsRotation(const Matrix3& m) {
  for (int32_t row = 0; row < 3; ++row) {
    const float* r = m.m + row * 3;
    const float lengthSq = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
    if (!(lengthSq > 0.98f && lengthSq < 1.02f)) return false;
  }
  return true;
}

// size must be at least 1, for the terminator. snprintf returns the length it wanted, so a cut-off
// number pushes used to size or past it and the loop ends with the text still terminated.
void FormatFloats(char* buffer, size_t size, const float* v, int32_t n) {
  size_t used = 0;
  buffer[0] = 0;
  for (int32_t i = 0; i < n && used < size; ++i) {
    const int written = snprintf(buffer + used, size - used, i ? " %.9g" : "%.9g", double(v[i]));
    if (written < 0) break;
    used += size_t(written);
  }
}

// What the thrown-object helpers need to know of an entity.
void CollisionEntityInfo(Entity_Common* entity, sCollisionEntityInfo& out) {
  out.entityTemplate = entity->GetTemplate();
  out.collisionSlot = entity->collisionSlot;
  out.hidden = entity->IsActive();  // true while the fog of war hides it
}
[[maybe_unused]] const bool s_CollisionInfoInstalled =
    (Collision_SetEntityInfoFn(&CollisionEntityInfo), true);

int32_t ReadCount(const tinyxml2::XMLElement* e) {
  int32_t n = 0;
  if (const char* text = e->Attribute("num")) sscanf(text, "%d", &n);
  return n < 0 ? 0 : n;
}
}  // namespace

bool IsInvalidPoint(const Vector3& v) {
  return std::fabs(v.x - g_InvalidPoint.x) <= kPointEpsilon &&
         std::fabs(v.y - g_InvalidPoint.y) <= kPointEpsilon &&
         std::fabs(v.z - g_InvalidPoint.z) <= kPointEpsilon;
}

bool IsInvalidPoint(const Vector2& v) {
  return std::fabs(v.x - g_InvalidPoint2D.x) <= kPointEpsilon &&
         std::fabs(v.y - g_InvalidPoint2D.y) <= kPointEpsilon;
}

// ---------------------------------------------------------------------------
// sPolyShape

bool sPolyShape::IsClosed() const {
  // The last point repeats the first, so the smallest closed outline, a triangle, stores four
  // points.
  if (points.count <= 3) return false;
  const Vector3& a = points[0];
  const Vector3& b = points[points.count - 1];
  return std::fabs(a.x - b.x) <= kClosedTolerance && std::fabs(a.y - b.y) <= kClosedTolerance &&
         std::fabs(a.z - b.z) <= kClosedTolerance;
}

void sPolyShape::CloseAndTriangulate() {
  // An open outline keeps whatever indices it had, which is why GetCollisionShapes asks IsClosed
  // before using them.
  if (!IsClosed()) return;
  // The ends may still differ by up to 0.1 per axis; making them equal lets the last point be left
  // out, so a square stored as five points is triangulated from four.
  points[points.count - 1] = points[0];
  Math_TriangulatePolygonXZ(points.items, points.count - 1, indices);
  // Triangles face up (+y): collision queries are one-sided, so rays and
  // projectiles from above must meet the front faces of floors and roofs.
  for (int32_t i = 0; i + 2 < indices.count; i += 3) {
    const Vector3 u = points[indices[i + 1]] - points[indices[i]];
    const Vector3 v = points[indices[i + 2]] - points[indices[i]];
    // This is the y part of u x v. For (0,0,0), (1,0,0), (0,0,1) it is 0 * 0 - 1 * 1 = -1, so the
    // last two indices are swapped and the triangle faces up.
    if (u.z * v.x - u.x * v.z < 0.0f) std::swap(indices[i + 1], indices[i + 2]);
  }
}

// ---------------------------------------------------------------------------
// sDamageInfo

void sDamageInfo::Write(BitPacker* out) const {
  // Read takes these fields in the same order with the same widths, ranges and steps; a change to
  // one needs the other.
  float d = damage;
  if (!(d > 0.0f)) d = 0.0f;
  if (d > 100.0f) d = 100.0f;
  out->WriteRangedFloat(d, 0.0f, 100.0f, 0.05f);
  out->WriteBits(kind < 0 ? 0 : (kind > 3 ? 3 : kind), 2);
  out->WriteBits(piercing < 0 ? 0 : (piercing > 255 ? 255 : piercing), 8);
  out->WriteRangedFloat(lethalChance, 0.0f, 100.0f, 0.05f);
  // Pointers mean nothing on another machine, so equipment travels as its name hash and the
  // attacker as its id, with 0 for none.
  out->WriteBits(int32_t(equipment ? equipment->name.hash : 0u), 32);
  out->WriteBits(int32_t(attacker ? attacker->id : 0u), 32);
  GameCommon::Net_WritePosition(out, hitPosition);
  WriteDirection(out, direction);
  GameCommon::Net_WritePosition(out, origin);
  out->WriteRangedFloat(force, 0.0f, 100.0f, 0.5f);
  out->WriteVarInt(stunMsec);
  out->WriteBit(lethal);
  out->WriteBit(armourResult);
}

void sDamageInfo::Read(BitPacker* in) {
  damage = in->ReadRangedFloat(0.0f, 100.0f, 0.05f);
  kind = int32_t(in->ReadBits(2));
  piercing = int32_t(in->ReadBits(8));
  lethalChance = in->ReadRangedFloat(0.0f, 100.0f, 0.05f);
  const uint32_t equipmentHash = in->ReadBits(32);
  // 0 skips the lookup and gives null, as does a receiver without a library or a running game, so
  // users must expect null for both pointers.
  equipment = equipmentHash && g_ObjectLibrary ? g_ObjectLibrary->FindEquipment(equipmentHash) : nullptr;
  const uint32_t attackerId = in->ReadBits(32);
  attacker = attackerId && g_CurrentGame ? g_CurrentGame->GetEntity(attackerId) : nullptr;
  hitPosition = GameCommon::Net_ReadPosition(in);
  direction = ReadDirection(in);
  origin = GameCommon::Net_ReadPosition(in);
  force = in->ReadRangedFloat(0.0f, 100.0f, 0.5f);
  stunMsec = in->ReadVarInt();
  lethal = in->ReadBit();
  armourResult = in->ReadBit();
}

// Only the sign of z is sent; ReadDirection rebuilds its size from a length of 1, so v must be a
// unit vector. (0.6, 0, -0.8) goes out as a set bit, 19659 and 0, and comes back as 0.6, 0 and
// -0.8.
void sDamageInfo::WriteDirection(BitPacker* out, const Vector3& v) {
  out->WriteBit(v.z < 0.0f);
  for (float c : {v.x, v.y}) {
    // A NaN fails the test as well and is sent as 0: converting it to an integer is undefined.
    if (!(c >= -1.0f)) c = std::isnan(c) ? 0.0f : -1.0f;
    if (c > 1.0f) c = 1.0f;
    out->WriteBits(int32_t(c * kDirectionScale), 16);
  }
}

Vector3 sDamageInfo::ReadDirection(BitPacker* in) {
  const bool negativeZ = in->ReadBit();
  const float x = float(int16_t(uint16_t(in->ReadBits(16)))) / kDirectionScale;
  const float y = float(int16_t(uint16_t(in->ReadBits(16)))) / kDirectionScale;
  float rest = 1.0f - x * x - y * y;
  if (rest < 0.0f) rest = 0.0f;  // hostile x and y: never a NaN
  const float z = std::sqrt(rest);
  return Vector3(x, y, negativeZ ? -z : z);
}

// ---------------------------------------------------------------------------
// Lifecycle and identity

Entity_Common::Entity_Common(Entity_Template* tmpl) : entityTemplate(tmpl) {
  collisionWorld = g_CurrentGame ? g_CurrentGame->collisionWorld : nullptr;
  if (!tmpl) {
    g_Logger.Printf("[Error] Entity_Common::Entity_Common() without a template\n");
    templateName = "";
    return;
  }
  templateName = NameText(tmpl->name);
  health = float(tmpl->health);
  if (tmpl->hasPolyShape) polyShape = new sPolyShape;
  position = Vector3(0.0f, tmpl->initialHeight, 0.0f);
  // Each model is drawn, and a human's body (the first) animated with his
  // set: a mod's model that cannot be gives way to the file below it before
  // anything is made of it.
  const bool human = tmpl->GetEntityType() == Human_Template::s_EntityType;
  const sAnimationSet* set = human ? AnimationLibrary::FindAnimationSet(tmpl->animationSet) : nullptr;
  // Loading here matters for collision too: GetCollisionShapes uses FindModel, which never loads,
  // so a model absent from the cache adds no shapes.
  for (int32_t i = 0; i < tmpl->renderObjects3D.count; ++i) {
    const char* model = tmpl->renderObjects3D[i].model;
    const bool body = human && i == 0;
    CModel* loaded = model[0] ? CModelLibrary::LoadModelFor(model, "Entity_Common::Entity_Common()",
                                                            body ? CSkeleton::CanAnimate : CModelLibrary::HasMesh,
                                                            set)
                              : nullptr;
    if (i == 0 && loaded && loaded->mesh) {
      localBoundsMin = loaded->mesh->boundsMin;
      localBoundsMax = loaded->mesh->boundsMax;
    }
  }
  worldBoundsMin = localBoundsMin;
  worldBoundsMax = localBoundsMax;
}

// The obstacle goes first because its removal reads the slot's flags, the id, the polygon and the
// shapes, all torn down below. Only hulls in the entity's own list are freed here; those of a
// model belong to its mesh.
Entity_Common::~Entity_Common() {
  // A whole-map teardown rebuilds the grid anyway.
  if (!(g_CurrentGame && g_CurrentGame->unloading)) UpdateNavGridObstacle(false);
  if (collisionWorld) collisionWorld->RemoveEntity(collisionSlot);
  collisionSlot = -1;
  if (id != 0 && g_CurrentGame) g_CurrentGame->UnregisterEntity(id, this);
  delete polyShape;
  polyShape = nullptr;
  for (CollisionShape& shape : shapes)
    if (shape.kind == CollisionShape::KIND_HULL) shape.hull.Free();
}

// 0 means unregistered. The old id is released before the new one is taken. The grid tag holds the
// id, so an id changed after the obstacle is stamped makes the later removal use another tag.
void Entity_Common::SetId(uint32_t newId) {
  if (id != 0 && g_CurrentGame) g_CurrentGame->UnregisterEntity(id, this);
  id = newId;
  if (id != 0 && g_CurrentGame) g_CurrentGame->RegisterEntity(id, this);
}

void Entity_Common::SetReservedBy(uint32_t reserverId) {
  const bool known = reserverId != 0 && g_CurrentGame && g_CurrentGame->GetEntity(reserverId);
  reservedBy = known && !IsOfType(Wall_Template::s_EntityType) ? reserverId : 0;
}

void Entity_Common::Net_OnEntityEvent(uint32_t, int32_t, int32_t, BitPacker*) {}
void Entity_Common::Update(int32_t) {}
void Entity_Common::TakeDamage(sDamageInfo) {}
void Entity_Common::Kill() {}

// The slot comes first because the obstacle step asks it for the physics flags. Call this after
// AssignTransform has placed the entity, since that touches neither slot nor grid.
void Entity_Common::Init() {
  UpdateCollisionData();
  UpdateNavGridObstacle(true);
}

// ---------------------------------------------------------------------------
// Transform and bounds

void Entity_Common::SetTransform(float newScale, const Vector3& newPosition, const Matrix3& newRotation) {
  ApplyTransform(newScale, newPosition, newRotation);
}

// The obstacle is removed while the old transform still holds, since the removal works the outline
// out again from the current one; after the change it would describe the wrong place.
void Entity_Common::ApplyTransform(float newScale, const Vector3& newPosition, const Matrix3& newRotation) {
  const float oldScale = scale;
  UpdateNavGridObstacle(false);
  AssignTransform(newScale, newPosition, newRotation);
  // The sizes and offsets in the slot are stored already scaled, so a new scale needs new shapes;
  // a move or turn needs only the pose.
  if (scale != oldScale) UpdateCollisionData();
  UpdateNavGridObstacle(true);
  UpdateCollisionPose();
}

void Entity_Common::SetPositionRotation(const Vector3& newPosition, const Quaternion& q) {
  Matrix3x4 m;
  Quaternion::ToMatrix(q, m);
  SetTransform(scale, newPosition, m.GetRotation());
}

// Sets the fields and world bounds alone. The rotation member holds the transpose of newRotation,
// while the quaternion and the bounds are made from newRotation as given, so code that needs the
// matrix goes through GetRotation.
void Entity_Common::AssignTransform(float newScale, const Vector3& newPosition, const Matrix3& newRotation) {
  scale = newScale;
  position = newPosition;
  rotation = newRotation.Transposed();
  Quaternion::FromRotationMatrix(rotationQuat, newRotation);
  Math_TransformAABB(localBoundsMin, localBoundsMax,
                     Matrix3x4::FromRotationTranslation(Scaled(newRotation, scale), position), worldBoundsMin,
                     worldBoundsMax);
}

void Entity_Common::GetWorldMatrix(Matrix4& out) const {
  const Matrix3 r = Scaled(GetRotation(), scale);
  out = Matrix4{{r[0], r[1], r[2], position.x, r[3], r[4], r[5], position.y, r[6], r[7], r[8], position.z,
                 0.0f, 0.0f, 0.0f, 1.0f}};
}

void Entity_Common::GetWorldMatrix3x4(Matrix3x4& out) const {
  out = Matrix3x4::FromRotationTranslation(Scaled(GetRotation(), scale), position);
}

void Entity_Common::SetLocalBounds(const Vector3& min, const Vector3& max) {
  localBoundsMin = min;
  localBoundsMax = max;
  Math_TransformAABB(localBoundsMin, localBoundsMax,
                     Matrix3x4::FromRotationTranslation(Scaled(GetRotation(), scale), position),
                     worldBoundsMin, worldBoundsMax);
}

bool Entity_Common::IntersectSegment(float maxDistance, const Vector3& origin, const Vector3& direction,
                                     float& outDistance) const {
  // With a slot the collision world answers from the entity's shapes; without one the ray is
  // tested against the scaled local bounds as a turned box. outDistance is written only on a hit.
  if (collisionSlot >= 0 && collisionWorld) {
    CollisionWorld::sHit hit;
    if (!collisionWorld->RaycastEntity(origin, direction, maxDistance, collisionSlot, hit)) return false;
    outDistance = hit.distance;
    return true;
  }
  float d = 0.0f;
  if (!Math_RayIntersectsOBB(origin, direction, localBoundsMin * scale, localBoundsMax * scale, position,
                             GetRotation(), &d) ||
      d > maxDistance)
    return false;
  outDistance = d;
  return true;
}

// ---------------------------------------------------------------------------
// Collision and navigation

void Entity_Common::GetCollisionShapes(const CollisionShape** out, int32_t maximum, int32_t& count) const {
  // Model shapes come first, then the entity's own, then the polygon; past maximum the rest is
  // dropped without a sign. The pointers are borrowed from the mesh, the entity or the static
  // below.
  count = 0;
  if (entityTemplate) {
    for (const sRenderObject3D& ro : entityTemplate->renderObjects3D) {
      if (!ro.model[0]) continue;
      const CModel* model = CModelLibrary::FindModel(ro.model);
      if (!model || !model->mesh) continue;
      for (uint32_t i = 0; i < model->mesh->shapeCount && count < maximum; ++i)
        out[count++] = &model->mesh->shapes[i];
    }
  }
  for (int32_t i = 0; i < shapes.count && count < maximum; ++i) out[count++] = &shapes[i];
  if (polyShape && polyShape->solid && polyShape->IsClosed() && count < maximum) {
    // One shape per thread, overwritten by the next call that lists a polygon, on whatever entity,
    // so the list must be used up before then. It borrows the polygon's arrays and must not be
    // freed. The repeated closing point is left out: five stored points give a pointCount of 4.
    thread_local CollisionShape s_PolygonShape;
    s_PolygonShape = CollisionShape();
    s_PolygonShape.kind = CollisionShape::KIND_MESH;
    s_PolygonShape.hull.points = polyShape->points.items;
    s_PolygonShape.hull.pointCount = uint32_t(polyShape->points.count - 1);
    s_PolygonShape.hull.indices = polyShape->indices.items;
    s_PolygonShape.hull.indexCount = uint32_t(polyShape->indices.count);
    out[count++] = &s_PolygonShape;
  }
}

void Entity_Common::UpdateCollisionData() {
  if (!collisionWorld) return;
  // Rebuilds the slot from nothing. With no shapes it stays -1, and then IntersectSegment falls
  // back to the bounds and GetPhysicsFlags to the template.
  collisionWorld->RemoveEntity(collisionSlot);
  collisionSlot = -1;

  const CollisionShape* list[kMaxCollisionShapes];
  int32_t count = 0;
  GetCollisionShapes(list, kMaxCollisionShapes, count);
  if (count == 0) return;

  const uint32_t flags = entityTemplate ? entityTemplate->physicsFlags : kDefaultPhysicsFlags;
  const bool dynamic = entityTemplate && entityTemplate->physicsEnabled;
  const float density = entityTemplate ? entityTemplate->density : 0.0f;
  collisionSlot = collisionWorld->AddEntity(this, flags, dynamic, (flags & PHYSICS_SOLID) != 0, density);
  if (collisionSlot < 0) {
    g_Logger.Printf("[Error] %s() - out of collision shapes\n", "Entity_Common::UpdateCollisionData");
    collisionSlot = -1;
    return;
  }

  for (int32_t i = 0; i < count; ++i) {
    const CollisionShape& shape = *list[i];
    // The placeholder a floor keeps in place of its own shapes has no size:
    // there is nothing to collide with.
    if (shape.kind == CollisionShape::KIND_SPHERE && shape.radius == 0.0f) continue;
    CollisionWorld::sShapeDesc desc;
    desc.rotation = RotationOf(shape.transform);
    // The offset is scaled with the size, so the parts of an entity stay together: a shape 2 units
    // out at scale 1.5 lies 3 units out. The entity's own pose is put on the slot after the loop.
    desc.position = Vector3(shape.transform[3], shape.transform[7], shape.transform[11]) * scale;
    bool known = true;
    switch (int32_t(shape.kind)) {
      case CollisionShape::KIND_SPHERE:
        desc.type = CollisionWorld::SHAPE_SPHERE;
        desc.size[0] = shape.radius * scale;
        break;
      case CollisionShape::KIND_BOX:
        desc.type = CollisionWorld::SHAPE_BOX;
        desc.size[0] = shape.halfExtents.x * scale;
        desc.size[1] = shape.halfExtents.y * scale;
        desc.size[2] = shape.halfExtents.z * scale;
        break;
      case CollisionShape::KIND_CAPSULE:
        desc.type = CollisionWorld::SHAPE_CAPSULE;
        desc.size[0] = shape.radius * scale;
        desc.size[1] = shape.halfHeight * scale;
        break;
      case CollisionShape::KIND_HULL:
        // The cooked hull is shared as it is, never scaled.
        desc.type = CollisionWorld::SHAPE_MESH;
        desc.mesh = collisionWorld->CookMesh(shape.hull, shape.share);
        break;
      case CollisionShape::KIND_MESH:
        desc.type = CollisionWorld::SHAPE_MESH;
        desc.mesh = collisionWorld->CookTriangleMesh(shape.hull, shape.share);
        break;
      case kShapePlane:
        desc.type = CollisionWorld::SHAPE_PLANE;
        break;
      default:
        known = false;
        break;
    }
    // An unknown kind never reaches AddShape, as desc.type was not set for it. A failed shape is
    // logged and the others are still added.
    if (!known || !collisionWorld->AddShape(collisionSlot, desc))
      g_Logger.Printf("[Error] failed to add collision shape type %d for entity %s (%u)\n",
                      int32_t(shape.kind), templateName, id);
  }

  // The pose is set before the slot enters the scene. Mass comes last, when the shapes are on the
  // body, and only for a dynamic one.
  collisionWorld->SetSlotPose(collisionSlot, GetRotation(), position);
  collisionWorld->AddToScene(collisionSlot);
  if (collisionWorld->IsDynamicBody(collisionSlot)) collisionWorld->UpdateMassAndInertia(collisionSlot);
}

void Entity_Common::UpdateCollisionPose() {
  if (collisionSlot < 0 || !collisionWorld) return;
  collisionWorld->SetSlotPose(collisionSlot, GetRotation(), position);
}

uint32_t Entity_Common::GetPhysicsFlags() const {
  if (collisionSlot >= 0 && collisionWorld)
    if (const CollisionWorld::sEntitySlot* slot = collisionWorld->GetSlot(collisionSlot)) return slot->flags;
  return entityTemplate ? entityTemplate->physicsFlags : kDefaultPhysicsFlags;
}

// Removal keeps no record of what was stamped: it works the outline out again, so transform,
// shapes, flags and id must still be those of the stamp.
void Entity_Common::UpdateNavGridObstacle(bool add) {
  Pathfinder* grid = g_CurrentGame ? g_CurrentGame->pathfinder : nullptr;
  if (!grid) return;
  const uint32_t flags = GetPhysicsFlags();
  if (!(flags & PHYSICS_BLOCKS_MOVEMENT)) return;
  // Flags fill the low bits and the id starts at bit 16: id 5 with flags 3 gives 5 * 65536 + 3 =
  // 327683.
  const uint32_t tag = flags | (id << 16);
  const int32_t mode = add ? 0 : 1;
  Matrix4 world;
  GetWorldMatrix(world);

  const CollisionShape* list[kMaxCollisionShapes];
  int32_t count = 0;
  GetCollisionShapes(list, kMaxCollisionShapes, count);
  Vector2 outline[kMaxOutlinePoints];
  for (int32_t i = 0; i < count; ++i) {
    const CollisionShape& shape = *list[i];
    switch (shape.kind) {
      case CollisionShape::KIND_SPHERE: {
        const Matrix4 at = world * shape.transform;
        grid->StampCircle(shape.radius, Vector3(at[3], at[7], at[11]), tag, mode);
        break;
      }
      case CollisionShape::KIND_BOX:
      case CollisionShape::KIND_CAPSULE:
      case CollisionShape::KIND_HULL: {
        int32_t n = 0;
        CollisionShape::GetProjectionOutline(shape, world, outline, kMaxOutlinePoints, n, kNavMargin);
        if (n > 0) grid->StampPolygon(outline, n, tag, mode);
        break;
      }
      // Triangle meshes, and so the entity's polygon, stamp nothing here: they are collision
      // shapes but no obstacle on the grid.
      default:
        break;
    }
  }
}

void Entity_Common::ApplyForceAtPosition(float strength, const Vector3& worldPosition,
                                         const Vector3& direction) {
  if (collisionSlot < 0 || !collisionWorld || !collisionWorld->IsDynamicBody(collisionSlot)) return;
  const Vector3 force = direction * strength;
  if (force == Vector3()) return;
  collisionWorld->AddForceAtPosition(collisionSlot, force, worldPosition);
}

// ---------------------------------------------------------------------------
// Targets and placement helpers

bool Entity_Common::GetTargetsOfType(const EntityType* type, Entity_Common** out, int32_t maximum,
                                     int32_t& count) const {
  // Types are compared exactly, and ids that no longer name an entity are skipped. Matches keep
  // the order of the target list, and an id listed twice is returned twice.
  count = 0;
  if (!g_CurrentGame) return false;
  for (int32_t i = 0; i < targets.count && count < maximum; ++i) {
    Entity_Common* e = g_CurrentGame->GetEntity(targets[i]);
    if (e && e->GetEntityType() == type) out[count++] = e;
  }
  return count > 0;
}

void Entity_Common::PickAltSpawnPoint(uint32_t seed) {
  Entity_Common* spawns[kMaxAltSpawnPoints];
  int32_t n = 0;
  GetTargetsOfType(AltSpawnPoint_Template::s_EntityType, spawns, kMaxAltSpawnPoints, n);
  // A hash of seed and id in wrapping unsigned arithmetic: the same pair gives the same h every
  // time, while entities sharing a seed are spread over their points.
  uint32_t h = seed - id * 1255572915u;
  h ^= h >> 8;
  h += 1759714724u;
  h ^= h << 8;
  h *= 458671337u;
  h ^= h >> 8;
  // One outcome more than there are spawn points, the last meaning "stay". With three points index
  // runs from 0 to 3 and 3 changes nothing; with none, h % 1 is 0, which equals n.
  const uint32_t index = h % uint32_t(n + 1);
  if (index == uint32_t(n)) return;
  const Entity_Common* spawn = spawns[index];
  AssignTransform(spawn->scale, spawn->position, spawn->GetRotation());
  // Copied first: the spawn point's own list stays as it is.
  const int32_t k = spawn->targets.count;
  uint32_t* copy = k > 0 ? new uint32_t[size_t(k)] : nullptr;
  for (int32_t i = 0; i < k; ++i) copy[i] = spawn->targets[i];
  // The entity trades its targets, spawn points included, for those of the chosen point, so a
  // second call would choose among the new ones.
  targets.Clear();
  for (int32_t i = 0; i < k; ++i) targets.Add(copy[i]);
  delete[] copy;
}

// ---------------------------------------------------------------------------
// Polygon editing

void Entity_Common::UpdatePolyShapeBounds() {
  if (!polyShape || polyShape->points.count == 0) return;
  Vector3 lo, hi;
  Math_ComputeAABB(polyShape->points.items, polyShape->points.count, lo, hi);
  SetLocalBounds(lo, hi);
}

// A point put within 0.1 of the first on each axis closes the outline and is snapped onto it, once
// there are at least four. Neither this nor MovePolyShapePoint rebuilds collision, so
// UpdateCollisionData must follow for the new outline to count.
void Entity_Common::AddPolyShapePoint(const Vector3& point) {
  if (!polyShape) polyShape = new sPolyShape;
  if (polyShape->points.count >= sPolyShape::kMaxPoints) {
    g_Logger.Printf("[Error] Entity_Common::AddPolyShapePoint() %s (%u) already has %d points\n",
                    templateName, id, polyShape->points.count);
    return;
  }
  polyShape->points.Add(point);
  polyShape->CloseAndTriangulate();
  UpdatePolyShapeBounds();
}

void Entity_Common::MovePolyShapePoint(int32_t index, float dx, float dy, float dz) {
  if (!polyShape || index < 0 || index >= polyShape->points.count) return;
  Array<Vector3>& pts = polyShape->points;
  // Asked before the move, since moving one end could open the outline. The other end is then
  // brought along: in a square of five points, moving 0 also moves 4.
  const bool wasClosed = polyShape->IsClosed();
  pts[index] += Vector3(dx, dy, dz);
  const int32_t last = pts.count - 1;
  if (wasClosed) {
    if (index == 0)
      pts[last] = pts[0];
    else if (index == last)
      pts[0] = pts[last];
  }
  polyShape->CloseAndTriangulate();
  UpdatePolyShapeBounds();
}

// ---------------------------------------------------------------------------
// Placement element

void Entity_Common::SerializeXMLWrite(tinyxml2::XMLElement* element) const {
  // Nine significant digits bring a float back exactly. The longest text is nine rotation numbers
  // of at most 15 characters with spaces, under 150, so 256 is enough.
  char text[256];
  element->SetAttribute("template", templateName ? templateName : "");
  element->SetAttribute("id", unsigned(id));
  const float pos[3] = {position.x, position.y, position.z};
  FormatFloats(text, sizeof(text), pos, 3);
  element->SetAttribute("pos", text);
  if (scale != 1.0f) {
    snprintf(text, sizeof(text), "%.9g", double(scale));
    element->SetAttribute("scale", text);
  }
  const Matrix3 r = GetRotation();
  FormatFloats(text, sizeof(text), r.m, 9);
  element->SetAttribute("rot", text);

  if (polyShape) {
    tinyxml2::XMLElement* poly = element->InsertNewChildElement("PolyShape");
    poly->SetAttribute("num", polyShape->points.count);
    char name[24];
    for (int32_t i = 0; i < polyShape->points.count; ++i) {
      const Vector3& p = polyShape->points[i];
      const float v[3] = {p.x, p.y, p.z};
      FormatFloats(text, sizeof(text), v, 3);
      snprintf(name, sizeof(name), "p%d", i);
      poly->SetAttribute(name, text);
    }
  }
  if (targets.count > 0) {
    tinyxml2::XMLElement* list = element->InsertNewChildElement("Targets");
    list->SetAttribute("num", targets.count);
    char name[24];
    for (int32_t i = 0; i < targets.count; ++i) {
      snprintf(name, sizeof(name), "id%d", i);
      list->SetAttribute(name, unsigned(targets[i]));
    }
  }
}

// Works through SetId and AssignTransform and touches neither the collision slot nor the obstacle,
// so Init has to come after it. Bad values are replaced and the reading goes on.
void Entity_Common::SerializeXMLRead(const tinyxml2::XMLElement* element) {
  if (!element) return;
  unsigned placedId = 0;
  if (const char* text = element->Attribute("id")) sscanf(text, "%u", &placedId);
  if (placedId != 0) {
    // 4096 and the ids past the local pool are never given out.
    if (placedId == uint32_t(kLocalIdBase) || placedId >= uint32_t(kMaxEntities))
      g_Logger.Printf(
          "[Error] Entity_Common::SerializeXMLRead() %s has the invalid id %u, a new one is given\n",
          templateName, placedId);
    else
      SetId(placedId);
  }

  // Missing numbers stay 0 and the rest is kept: "5 6" gives (5, 6, 0) with a warning. Only a
  // coordinate out of range sends the whole position to the origin.
  float pos[3] = {0.0f, 0.0f, 0.0f};
  if (const char* text = element->Attribute("pos");
      text && (ParseFloats(text, pos, 3) < 3 || !InPlacementRange(pos, 3))) {
    g_Logger.Printf("[Warning] Entity_Common::SerializeXMLRead() %s (%u) has a bad \"pos\"\n", templateName,
                    id);
    if (!InPlacementRange(pos, 3)) pos[0] = pos[1] = pos[2] = 0.0f;
  }
  float newScale = 1.0f;
  if (const char* text = element->Attribute("scale")) {
    // Text that is no number leaves s at 1, which passes the range test; a NaN fails both
    // comparisons and is reported.
    float s = 1.0f;
    sscanf(text, "%f", &s);
    if (s >= kMinPlacementScale && s <= kMaxPlacementScale)
      newScale = s;
    else
      g_Logger.Printf("[Warning] Entity_Common::SerializeXMLRead() %s (%u) has the bad scale %s, using 1\n",
                      templateName, id, text);
  }
  Matrix3 rot;
  // What does not parse, is not finite or is no rotation stays identity.
  if (const char* text = element->Attribute("rot");
      text && (ParseFloats(text, rot.m, 9) < 9 || !IsRotation(rot))) {
    g_Logger.Printf("[Warning] Entity_Common::SerializeXMLRead() %s (%u) has a bad \"rot\"\n", templateName,
                    id);
    rot = Matrix3();
  }
  AssignTransform(newScale, Vector3(pos[0], pos[1], pos[2]), rot);

  if (const tinyxml2::XMLElement* poly = element->FirstChildElement("PolyShape")) {
    if (!polyShape) polyShape = new sPolyShape;
    polyShape->points.Clear();
    polyShape->indices.Clear();
    const int32_t n = ReadCount(poly);
    if (n > sPolyShape::kMaxPoints) {
      g_Logger.Printf(
          "[Error] Entity_Common::SerializeXMLRead() %s (%u) polygon of %d points refused (at most %d)\n",
          templateName, id, n, sPolyShape::kMaxPoints);
    } else {
      polyShape->points.Resize(n);
      char name[24];
      for (int32_t i = 0; i < n; ++i) {
        float v[3] = {0.0f, 0.0f, 0.0f};
        snprintf(name, sizeof(name), "p%d", i);
        // A missing attribute comes as null and is read as 0 numbers, which puts the point at the
        // local origin and keeps the later indices in place.
        ParseFloats(poly->Attribute(name), v, 3);
        if (!InPlacementRange(v, 3)) {
          g_Logger.Printf(
              "[Warning] Entity_Common::SerializeXMLRead() %s (%u) polygon point %d out of range, at 0\n",
              templateName, id, i);
          v[0] = v[1] = v[2] = 0.0f;
        }
        polyShape->points[i] = Vector3(v[0], v[1], v[2]);
      }
      polyShape->CloseAndTriangulate();
      if (n > 0) Math_ComputeAABB(polyShape->points.items, n, localBoundsMin, localBoundsMax);
    }
  }

  if (const tinyxml2::XMLElement* list = element->FirstChildElement("Targets")) {
    targets.Clear();
    int32_t n = ReadCount(list);
    // Each target names an entity: more than the table holds cannot be meant.
    if (n > kMaxEntities) {
      g_Logger.Printf("[Error] Entity_Common::SerializeXMLRead() %s (%u) has %d targets, keeping %d\n",
                      templateName, id, n, kMaxEntities);
      n = kMaxEntities;
    }
    targets.Reserve(n);
    char name[24];
    for (int32_t i = 0; i < n; ++i) {
      unsigned target = 0;
      snprintf(name, sizeof(name), "id%d", i);
      if (const char* text = list->Attribute(name)) sscanf(text, "%u", &target);
      // A missing or unreadable id is kept as 0, so the list has the length and order of the file.
      targets.Add(target);
    }
  }

  // The arguments are the members themselves; the call is made for the world bounds, which must
  // take in a polygon's new local ones.
  SetLocalBounds(localBoundsMin, localBoundsMax);
}

// ---------------------------------------------------------------------------
// Snapshot state

void Entity_Common::WriteSnapshot(BitPacker* out) const {
  // Both ends choose the position format from their own template, so physicsEnabled must agree on
  // them or the later fields are misread. ReadSnapshot takes the fields in this order.
  if (entityTemplate && entityTemplate->physicsEnabled)
    GameCommon::Net_WritePosition(out, position);
  else
    out->WriteVector3Raw(position);
  out->WriteQuaternion(rotationQuat);
  out->WriteBit(scale != 1.0f);
  if (scale != 1.0f) out->WriteFloatRaw(scale);
  // Only networked ids fit the field.
  const bool reserved = reservedBy != 0 && reservedBy <= kMaxEventEntityId;
  out->WriteBit(reserved);
  if (reserved) out->WriteBits(int32_t(reservedBy), kEventIdBits);
}

void Entity_Common::ReadSnapshot(BitPacker* in) {
  Vector3 p = entityTemplate && entityTemplate->physicsEnabled ? GameCommon::Net_ReadPosition(in)
                                                               : in->ReadVector3Raw();
  Quaternion q = in->ReadQuaternion();
  float s = scale;
  if (in->ReadBit()) s = in->ReadFloatRaw();
  const uint32_t reserver = in->ReadBit() ? in->ReadBits(kEventIdBits) : 0u;
  // Every field is read into a local first, so a record cut short changes nothing on the entity.
  if (in->readError) return;
  reservedBy = reserver;

  // Bounded to the map and to the scales templates use before collision,
  // rendering or the AI see them.
  if (!GameCommon::Net_InMap(p)) {
    if (RemoteLogAllowed(REMOTE_SNAPSHOT_VALUE))
      g_Logger.Printf(
          "[Error] Entity_Common::ReadSnapshot() %s (%u) position %s, kept\n", templateName, id,
          std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) ? "outside the map" : "not finite");
    p = position;
  }
  if (!GameCommon::Net_SaneScale(s)) {
    if (RemoteLogAllowed(REMOTE_SNAPSHOT_VALUE))
      g_Logger.Printf("[Error] Entity_Common::ReadSnapshot() %s (%u) scale %g refused, kept\n", templateName,
                      id, double(s));
    s = scale;
  }
  Matrix3x4 m;
  Quaternion::ToMatrix(q, m);
  const Matrix3 r = m.GetRotation();
  // A record whose other fields changed leaves the transform as it was: the
  // same one again would only re-stamp the obstacle and re-pose the body.
  const Matrix3 current = GetRotation();
  if (s == scale && std::memcmp(&p, &position, sizeof(p)) == 0 && std::memcmp(&r, &current, sizeof(r)) == 0)
    return;
  ApplyTransform(s, p, r);
}

// ---------------------------------------------------------------------------
// Entity events

BitPacker* Entity_Common::BeginEvent(bool reliable, int32_t event, uint32_t clientMask) {
  // A caller writes its payload straight into the result, so a refusal hands back a scratch stream
  // instead of null; no message is queued for it.
  if (!g_CurrentGame || id == 0 || id > kMaxEventEntityId || event < 0 || event > kMaxEventNumber) {
    g_Logger.Printf("[Error] Entity_Common::Net_Begin%sEvent() %s (%u) cannot send event %d\n",
                    reliable ? "Reliable" : "Unreliable", templateName, id, event);
    return GameCommon::Net_ScratchStream();
  }
  BitPacker* out = g_CurrentGame->Net_QueueMessage(reliable, 0, clientMask, nullptr, 0);
  out->WriteBits(int32_t(id), kEventIdBits);
  out->WriteBits(event, kEventNumberBits);
  out->WriteBytes(nullptr, 0);  // the payload starts on a byte
  return out;
}

BitPacker* Entity_Common::Net_BeginReliableEvent(int32_t event, uint32_t clientMask) {
  return BeginEvent(true, event, clientMask);
}

BitPacker* Entity_Common::Net_BeginUnreliableEvent(int32_t event) {
  return BeginEvent(false, event, kAllClients);
}

bool Entity_Common::Net_ReceiveEntityEvent(BitPacker* in, uint32_t senderMask, int32_t sequence) {
  // Mirrors BeginEvent; the empty read skips the padding that its empty write put in. False means
  // the event was dropped, with its payload still unread in the stream.
  const uint32_t entityId = in->ReadBits(kEventIdBits);
  const int32_t event = int32_t(in->ReadBits(kEventNumberBits));
  in->ReadBytes(nullptr, 0);
  if (in->readError || entityId == 0) {
    if (RemoteLogAllowed(REMOTE_EVENT_HEADER))
      g_Logger.Printf(
          "[Error] Entity_Common::Net_ReceiveEntityEvent() broken event header (entity %u, event %d)\n",
          entityId, event);
    return false;
  }
  Entity_Common* entity = g_CurrentGame ? g_CurrentGame->GetEntity(entityId) : nullptr;
  if (!entity) {
    if (RemoteLogAllowed(REMOTE_EVENT_NO_ENTITY))
      g_Logger.Printf(
          "[Warning] Entity_Common::Net_ReceiveEntityEvent() no entity %u for event %d, dropped\n", entityId,
          event);
    return false;
  }
  // The handler reads the payload from the stream itself, and true says only that it was called,
  // not that the payload made sense.
  entity->Net_OnEntityEvent(senderMask, event, sequence, in);
  return true;
}
