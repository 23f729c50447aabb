/*
 * Packs a plan action into a fixed-width bit record and reads it back, maps action types to names,
 * and works out an action's aim, target position and pick shapes. Write and Read mirror each other
 * field by field, so order and widths must change together. Aim, target position and shapes look
 * entities up by id in the running game at each call, so the answers follow entities that move.
 * Shape building calls the target lookup to decide where the box goes.
 */
#include "common/actionwp/actionwp.h"

#include <cmath>
#include <cstring>

#include "common/collisionshape.h"
#include "common/entity_common/entity_common.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/game_common/game_common.h"
#include "core/log.h"
#include "core/networkprotocol/bitpacker.h"

namespace {
// Indexed by the type's value, so the order must match eActionWPType. A new type needs its name
// here too: a missing entry would be null, and the name search passes each entry to strcmp.
const char* const kTypeNames[ACTIONWP_TYPE_COUNT] = {"IGNORE",
                                                     "RELOAD_WEAPON",
                                                     "SWITCH_WEAPON",
                                                     "LOOK_AT_DIR",
                                                     "LOOK_AT_DIR_LOCKED",
                                                     "LOOK_AT_POINT",
                                                     "WAIT_FOR_GOCODE",
                                                     "SPRINT",
                                                     "CROUCH_TOGGLE",
                                                     "JUMP_OVER_OBSTACLE",
                                                     "JUMP_THROUGH_WINDOW",
                                                     "GRENADE_LAUNCHER",
                                                     "DAVE_KICK",
                                                     "DAVE_OPEN",
                                                     "THROW_GRENADE",
                                                     "PLANT_EXPLOSIVES",
                                                     "WAITING_FOR_DETONATION",
                                                     "SPY_CAMERA",
                                                     "CROWBAR",
                                                     "DYNAMIC_HAMMER",
                                                     "PICK_LOCK",
                                                     "WINDOW_CLEAR",
                                                     "ARREST",
                                                     "TOGGLE_FOLLOW",
                                                     "SECURE_HOSTAGE",
                                                     "EVACUATE_HOSTAGE",
                                                     "AI_STOP_FOLLOW",
                                                     "AI_EVACUATE",
                                                     "DAVE_LOCKPICK_MACHINE",
                                                     "DAVE_BREACH_SHOTGUN",
                                                     "DAVE_BREACH_BOLTCUTTER",
                                                     "DEFUSE_TIMEBOMB",
                                                     "RETRIEVE_EVIDENCE"};

// The widths add up to 54 bits; with three raw vectors of 96 bits each that gives the 342 of
// kWireBits.
constexpr int32_t kIdBits = 12;
// Six bits reach 63 while types end at 32, so Read has to check the range itself.
constexpr int32_t kTypeBits = 6;
constexpr int32_t kFlagBits = 4;
constexpr int32_t kGoCodeBits = 3;
constexpr int32_t kPathIndexBits = 13;
constexpr int32_t kItemSlotBits = 4;

// The value limited to 0 .. 2^bits - 1; a changed value is logged.
uint32_t Fit(int64_t value, int32_t bits, const char* field) {
  // For 12 bits the top is 4095. The 64-bit parameter takes negative signed fields and large
  // unsigned ones unaltered, so both are caught below.
  const int64_t top = (int64_t(1) << bits) - 1;
  if (value >= 0 && value <= top) return uint32_t(value);
  // With 13 bits, a pathIndex of -1 is sent as 0 and one of 9000 as 8191.
  const int64_t fitted = value < 0 ? 0 : top;
  g_Logger.Printf("[Error] sActionWPData::Write() %s %lld does not fit %d bits, sent as %lld\n", field,
                  static_cast<long long>(value), bits, static_cast<long long>(fitted));
  return uint32_t(fitted);
}

bool Finite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

constexpr float kMovedDistance = 0.01f;
constexpr float kMarkerRadius = 0.25f;
constexpr float kMarkerHalfHeight = 0.25f;
constexpr float kMarkerTop = 2.0f;
constexpr float kDefaultBoxHeight = 2.1f;
constexpr float kWallHalfWidth = 0.4f;
constexpr float kMaxHalfWidth = 0.625f;
constexpr float kBoxHalfDepth = 0.15f;
constexpr float kDetachedMargin = 0.03f;

// Null for id 0 and also while no game is running, so callers must test the result.
Entity_Common* FindEntity(uint32_t id) {
  return id && g_CurrentGame ? g_CurrentGame->GetEntity(id) : nullptr;
}

bool IsWall(const Entity_Common* e) { return e->IsOfType(Wall_Template::s_EntityType); }

// The look-at rotation of a forward direction with the world up; identity
// when the forward is zero or vertical (no side axis).
Matrix3 LookAtRotation(const Vector3& forward) {
  const Vector3 f = Vector3::Normalized(forward);
  const Vector3 side = Cross(Vector3(0.0f, 1.0f, 0.0f), f);
  // Written as "not greater" so that a NaN length also ends in the identity instead of passing the
  // test.
  if (!(side.LengthSquared() > 1e-12f) || !Finite(f)) return Matrix3();
  return Matrix3::FromForwardUp(f, Vector3(0.0f, 1.0f, 0.0f));
}

void SetShapeRotation(CollisionShape& shape, const Matrix3& r) {
  // The transform is three rows of four: rotation in the first three columns, translation in the
  // fourth. The two setters touch separate elements, so their order is free.
  shape.transform[0] = r[0], shape.transform[1] = r[1], shape.transform[2] = r[2];
  shape.transform[4] = r[3], shape.transform[5] = r[4], shape.transform[6] = r[5];
  shape.transform[8] = r[6], shape.transform[9] = r[7], shape.transform[10] = r[8];
}

void SetShapeTranslation(CollisionShape& shape, const Vector3& t) {
  shape.transform[3] = t.x, shape.transform[7] = t.y, shape.transform[11] = t.z;
}
}  // namespace

const char* ActionWP_GetTypeName(int32_t type) {
  return type >= 0 && type < ACTIONWP_TYPE_COUNT ? kTypeNames[type] : nullptr;
}

int32_t ActionWP_GetTypeByName(const char* name) {
  if (!name) return -1;
  for (int32_t i = 0; i < ACTIONWP_TYPE_COUNT; ++i)
    if (strcmp(kTypeNames[i], name) == 0) return i;
  return -1;
}

bool ActionWP_UndoesLock(int32_t type) {
  // The DAVE lockpick and breach types are not in this list and give false, as does any value
  // outside the enum.
  switch (type) {
    case ACTIONWP_PICK_LOCK:
    case ACTIONWP_CROWBAR:
    case ACTIONWP_DYNAMIC_HAMMER:
    case ACTIONWP_PLANT_EXPLOSIVES:
      return true;
    default:
      return false;
  }
}

void sActionWPData::Write(BitPacker* out) const {
  out->WriteBits(int32_t(Fit(ownerId, kIdBits, "ownerId")), kIdBits);
  out->WriteBits(int32_t(Fit(type, kTypeBits, "type")), kTypeBits);
  out->WriteBits(int32_t(Fit(targetId, kIdBits, "targetId")), kIdBits);
  out->WriteBits(int32_t(Fit(flags, kFlagBits, "flags")), kFlagBits);
  out->WriteBits(int32_t(Fit(goCode, kGoCodeBits, "goCode")), kGoCodeBits);
  // Vectors go out raw, without the clamping of the integer fields; the reading side checks them.
  out->WriteVector3Raw(position);
  out->WriteBits(int32_t(Fit(pathIndex, kPathIndexBits, "pathIndex")), kPathIndexBits);
  out->WriteVector3Raw(point1);
  out->WriteVector3Raw(point2);
  out->WriteBits(int32_t(Fit(itemSlot, kItemSlotBits, "itemSlot")), kItemSlotBits);
}

bool sActionWPData::Read(BitPacker* in) {
  // Fields are read into a copy, so a refused record leaves this one as it was, while progress and
  // holdTimer, which are not sent, carry over on success.
  sActionWPData r = *this;
  r.ownerId = in->ReadBits(kIdBits);
  r.type = int32_t(in->ReadBits(kTypeBits));
  r.targetId = in->ReadBits(kIdBits);
  r.flags = in->ReadBits(kFlagBits);
  r.goCode = int32_t(in->ReadBits(kGoCodeBits));
  r.position = in->ReadVector3Raw();
  r.pathIndex = int32_t(in->ReadBits(kPathIndexBits));
  r.point1 = in->ReadVector3Raw();
  r.point2 = in->ReadVector3Raw();
  r.itemSlot = int32_t(in->ReadBits(kItemSlotBits));
  // Tested only after the last field, so the stream stands at the next record even on refusal. The
  // spare codes of the narrow fields are caught here: go-codes 6 and 7, slots 13 to 15.
  if (in->readError || r.type >= ACTIONWP_TYPE_COUNT || r.goCode > GOCODE_HOLD || r.itemSlot > kMaxItemSlot ||
      !GameCommon::Net_InMap(r.position) || !GameCommon::Net_InMap(r.point1) ||
      !GameCommon::Net_InMap(r.point2))
    return false;
  *this = r;
  return true;
}

void sActionWPData::GetAimDirection(Vector3& direction, float& distance) const {
  Vector3 origin = point2;
  // Once a look-at-point action has started, the aim is taken from where the owner stands now; if
  // the owner is not found, point2 stays the origin.
  if (type == ACTIONWP_LOOK_AT_POINT && (flags & FLAG_STARTED))
    if (const Entity_Common* owner = FindEntity(ownerId)) origin = owner->GetPosition();
  const Vector3 d = point1 - origin;
  const float length = d.Length();
  // Guards the division below. Otherwise, from origin (0, 0, 0) to point1 (3, 0, 4) the length is
  // 5 and the direction (0.6, 0, 0.8).
  if (length == 0.0f) {
    direction = d;
    distance = 0.0f;
    return;
  }
  direction = d * (1.0f / length);
  distance = length;
}

bool sActionWPData::GetTargetPosition(Vector3& out) const {
  const Entity_Common* target = FindEntity(targetId);
  if (!target) return false;
  // Set before the distance test, so a false result for an unmoved target still fills out; without
  // a target it is left untouched.
  out = IsWall(target) ? point2 : target->GetPosition();
  // Height is ignored: a target that only rose counts as unmoved. A shift of 0.01 on both axes
  // gives about 0.014 and counts as moved.
  const float dx = out.x - position.x, dz = out.z - position.z;
  return std::sqrt(dx * dx + dz * dz) > kMovedDistance;
}

// Appends to shapes without clearing it: the marker each time, then a box for some actions with a
// target. The bounds are set on every path.
void sActionWPData::BuildCollisionShapes(const Vector3& p, Array<CollisionShape>& shapes, Vector3& boundsMin,
                                         Vector3& boundsMax) const {
  // The marker standing on the ground: a capsule turned upright.
  CollisionShape marker;
  marker.kind = CollisionShape::KIND_CAPSULE;
  marker.radius = kMarkerRadius;
  marker.halfHeight = kMarkerHalfHeight;
  SetShapeRotation(marker, Matrix3{{0.0f, 1.0f, 0.0f, -1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f}});  // -90 about z
  // Shapes are relative to p, so subtracting p.y puts the marker at world height zero: with p.y at
  // 1.5 the centre is at -1.25, which is 0.25 in the world.
  SetShapeTranslation(marker, Vector3(0.0f, kMarkerHalfHeight - p.y, 0.0f));
  boundsMin = Vector3(-kMarkerRadius, -p.y, -kMarkerRadius);
  boundsMax = Vector3(kMarkerRadius, kMarkerTop - p.y, kMarkerRadius);
  shapes.Add(marker);

  const bool detached = (flags & FLAG_DETACHED) != 0;
  if (targetId == 0 || !(detached || type == ACTIONWP_WAITING_FOR_DETONATION)) return;
  const Entity_Common* target = FindEntity(targetId);
  if (!target) return;

  const float top = target->worldBoundsMax.y;
  // The target's world top serves as the box height only between 2 and 3: 2.4 is kept, 3.5 falls
  // back to 2.1.
  const float height = top >= 2.0f && top <= 3.0f ? top : kDefaultBoxHeight;
  float halfWidth = kWallHalfWidth;
  if (!IsWall(target)) {
    const float ex = target->localBoundsMax.x - target->localBoundsMin.x;
    const float ez = target->localBoundsMax.z - target->localBoundsMin.z;
    // Half the longer horizontal side, from local bounds so that the target's turn does not widen
    // it. A side of 0.9 gives 0.45; one of 2.0 gives 1.0, cut to 0.625.
    halfWidth = (ex > ez ? ex : ez) / 2.0f;
    if (halfWidth > kMaxHalfWidth) halfWidth = kMaxHalfWidth;
  }

  CollisionShape box;
  box.kind = CollisionShape::KIND_BOX;
  box.halfExtents = Vector3(halfWidth, height / 2.0f, kBoxHalfDepth);
  // Here point1 is used as a facing direction, not as a place.
  SetShapeRotation(box, LookAtRotation(point1));
  Vector3 at;
  // A moved target shifts the box by its offset from the placement; otherwise the box stays over
  // the waypoint. Half the height is added because the box is placed by its centre.
  if (GetTargetPosition(at))
    SetShapeTranslation(
        box, Vector3(at.x - position.x, at.y - position.y + height / 2.0f - p.y, at.z - position.z));
  else
    SetShapeTranslation(box, Vector3(0.0f, height / 2.0f - p.y, 0.0f));
  if (detached) {
    boundsMin = Vector3(-halfWidth - kDetachedMargin, -height / 2.0f - kDetachedMargin,
                        -kBoxHalfDepth - kDetachedMargin);
    boundsMax = Vector3(halfWidth + kDetachedMargin, height / 2.0f + kDetachedMargin,
                        kBoxHalfDepth + kDetachedMargin);
  }
  shapes.Add(box);
}
