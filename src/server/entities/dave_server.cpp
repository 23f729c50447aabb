/*
 * Runs a door as a small state machine stepped by Update. Init records the closed pose, pivots and
 * slide offset, so it has to run before the door can move. Open and Close set a target, a
 * remaining time and a moving state; Update turns the remaining time into a local matrix, places
 * the leaf relative to the closed pose and lets FinishMovement settle the state and collision
 * flags. A timed unlock counts down in the same Update and, with most tools, ends by calling Open
 * itself.
 */
#include "server/entities/dave_server.h"

#include <climits>
#include <cmath>

#include "common/collisionworld/collisionworld.h"
#include "common/cvm/cvm.h"
#include "common/cvm/modellibrary.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/entitytype/entitytype.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "common/game_common/game_common.h"
#include "core/log.h"
#include "common/missionstats.h"
#include "core/networkprotocol/bitpacker.h"
#include "common/objectlibrary/objectlibrary.h"
#include "server/ai/ai_brain.h"
#include "server/human_server/human_server.h"

EntityType* Dave_Server::s_EntityType = EntityType::Register("Dave", nullptr, &Dave_Server::Create, nullptr);

namespace {
constexpr float kHalfPi = 1.5707964f;
constexpr float kDegreesToRadians = 0.017453292f;
// Ease-out with a slight overshoot: u^2 (2.70158 u + 1.70158) + 1.
constexpr float kOvershootA = 2.70158f;
constexpr float kOvershootB = 1.70158f;

// Id 0 and a missing game are ignored here, which lets Open pass reservedBy without testing it.
void CountStat(uint32_t humanId, int32_t stat) {
  if (g_CurrentGame && humanId != 0) g_CurrentGame->missionStats.IncrementTrooperStat(int32_t(humanId), stat);
}

// Zero counts as negative. LimitSwing calls this only for targets beyond 85 degrees, so zero does
// not reach it there.
float Sign(float v) { return v > 0.0f ? 1.0f : -1.0f; }

// Height is dropped, so pushes and debris directions stay level. KnockBackBehind tests the result
// against the zero vector for two points that coincide.
Vector3 GroundDirection(const Vector3& from, const Vector3& to) {
  Vector3 d(to.x - from.x, 0.0f, to.z - from.z);
  d.Normalize();
  return d;
}

// Keeps the first three rows. The dropped fourth row of a hinge matrix is 0 0 0 1, and its
// translation sits in elements 3, 7 and 11.
Matrix3x4 ToAffine(const Matrix4& m) {
  Matrix3x4 out;
  for (int i = 0; i < 12; ++i) out.m[i] = m.m[i];
  return out;
}
}  // namespace

Dave_Server::Dave_Server(Entity_Template* tmpl) : ListedEntity_Server<Dave_Server>(tmpl) {
  // With a template of another kind, or none, the door stays unlocked with an openAngle of 0, for
  // which SwingTime gives no duration.
  if (const Dave_Template* t = GetDaveTemplate()) {
    locked = t->locked;
    openAngle = t->openAngle;
  }
}

const Dave_Template* Dave_Server::GetDaveTemplate() const {
  return dynamic_cast<const Dave_Template*>(entityTemplate);
}

bool Dave_Server::IsSliding() const {
  const Dave_Template* t = GetDaveTemplate();
  return t && t->sliding != 0;
}

Vector3 Dave_Server::GetClosedLocalZ() const {
  // Elements 2, 6 and 10 are the third column of closedPose. They carry the scale as well, hence
  // the normalising.
  Vector3 z(closedPose.m[2], closedPose.m[6], closedPose.m[10]);
  z.Normalize();
  return z;
}

// The reserver is kept as an id and looked up at each use, so an entity that has gone gives null
// instead of a stale pointer. The type is compared before the static_cast because the id may
// belong to something other than a human.
Human_Server* Dave_Server::GetReserver() const {
  Entity_Common* e = (g_CurrentGame && reservedBy != 0) ? g_CurrentGame->GetEntity(reservedBy) : nullptr;
  return (e && e->GetEntityType() == Human_Server::s_EntityType) ? static_cast<Human_Server*>(e) : nullptr;
}

// ---------------------------------------------------------------------------
// Slots

void Dave_Server::WriteSnapshot(BitPacker* out) const {
  Entity_Server::WriteSnapshot(out);
  out->WriteBit(locked);
  out->WriteBit(IsOpenOrOpening());
  out->WriteVarInt(unlockTimeRemaining);
  out->WriteVarInt(unlockTimeStored);
  out->WriteBits(openMode & 3, 2);
  out->WriteBits(int32_t(tool ? tool->name.hash : 0u), 32);
}

void Dave_Server::Init() {
  Entity_Server::Init();
  // Each later pose is built from this one, so the door must stand closed when Init runs.
  GetWorldMatrix3x4(closedPose);
  Vector3 lo, hi;
  Math_TransformAABB(localBoundsMin, localBoundsMax, closedPose, lo, hi);
  closedGroundBounds[0] = lo.x, closedGroundBounds[1] = lo.z;
  closedGroundBounds[2] = hi.x, closedGroundBounds[3] = hi.z;
  startAngle = targetAngle = currentAngle = 0.0f;

  pivot = pivotLeft = pivotRight = Vector3();
  const Entity_Template* t = entityTemplate;
  if (t && t->renderObjects3D.Count() > 0 && t->renderObjects3D[0].model[0]) {
    const CModel* model = CModelLibrary::LoadModel(t->renderObjects3D[0].model);
    const CModelNode* centre = model ? model->FindNode("dave_rotate") : nullptr;
    const CModelNode* right = model ? model->FindNode("dave_rotate_right") : nullptr;
    const CModelNode* left = model ? model->FindNode("dave_rotate_left") : nullptr;
    if (centre && right && left) {
      pivot = centre->bind.GetTranslation();
      pivotRight = right->bind.GetTranslation();
      pivotLeft = left->bind.GetTranslation();
    } else if (model) {
      g_Logger.Printf("[Error] Dave_Server::Init() the model of %s lacks its pivot nodes, it turns on its origin\n",
                      templateName ? templateName : "");
    }
  }

  const Vector3 extent = localBoundsMax - localBoundsMin;
  const float larger = extent.x > extent.z ? extent.x : extent.z;
  // The leaf slides along negative local x, by 95 percent of the larger ground extent. The offset
  // stays unscaled because closedPose already holds the scale; slideLength is the world distance.
  // Extents of 1.0 by 0.1 at scale 2 give an offset of -0.95 and a length of 1.9.
  slideVector = Vector3(-kSlideFraction * larger, 0.0f, 0.0f);
  slideLength = slideVector.Length() * scale;
}

void Dave_Server::Update(int32_t dt) {
  if (dt < 0) dt = 0;
  // The unlock goes first: if it completes and opens the door, the new movement already advances
  // by dt in this same update.
  if (IsUnlockRunning()) {
    unlockTimeRemaining -= dt;
    if (unlockTimeRemaining <= 0) CompleteUnlock();
  }
  if (!moving) return;

  movementTimeRemaining = movementTimeRemaining > dt ? movementTimeRemaining - dt : 0;
  const Dave_Template* t = GetDaveTemplate();
  const float total = t ? float(t->openCloseTimeMsec) : 0.0f;
  Matrix4 local;
  if (IsSliding()) {
    // The full share is the default, so the last step, or a door with no duration, lands exactly
    // on its end position.
    float e = 1.0f;
    if (movementTimeRemaining > 0 && total > 0.0f) {
      float progress = (total - float(movementTimeRemaining)) / total;
      progress = progress < 0.0f ? 0.0f : progress > 1.0f ? 1.0f : progress;
      // The sine starts fast and slows towards the end: halfway through the time, the leaf has
      // covered about 0.71 of the slide.
      e = std::sin(progress * kHalfPi);
    }
    const float along = state == STATE_OPENING ? e : 1.0f - e;
    local.SetTranslation(slideVector * along);
  } else {
    if (movementTimeRemaining == 0) {
      currentAngle = targetAngle;
    } else {
      // Recomputes the whole duration of this swing, since only the remaining time is stored. A
      // swing of 45 degrees with an openAngle of 90 and 1000 ms lasts 500 ms, so 250 ms remaining
      // gives t01 = 0.5.
      const float swing = openAngle != 0.0f ? std::fabs(startAngle - targetAngle) / std::fabs(openAngle) * total : 0.0f;
      float t01 = swing > 0.0f ? (swing - float(movementTimeRemaining)) / swing : 1.0f;
      t01 = t01 < 0.0f ? 0.0f : t01 > 1.0f ? 1.0f : t01;
      const float u = t01 - 1.0f;
      // u runs from -1 to 0, where the bracket gives 0 and 1. At u = -0.5 it is about 1.088, so a
      // swing from 0 to 90 degrees stands near 98 halfway through and then settles back.
      currentAngle = (u * u * (kOvershootA * u + kOvershootB) + 1.0f) * (targetAngle - startAngle) + startAngle;
    }
    local = GetHingeMatrix(currentAngle);
  }
  ApplyLocalMatrix(local);
  // Ends the movement only after the final pose is applied, so the collision flags change with the
  // leaf in place.
  if (movementTimeRemaining == 0) FinishMovement();
}

void Dave_Server::TakeDamage(sDamageInfo info) {
  const Equipment_Template* source = info.equipment;
  // A charge too weak to destroy the door forces it open and leaves health untouched. Damage equal
  // to health or more goes to the base class instead.
  if (info.damage < health && source && source->type == EQUIPMENT_EXPLOSIVE_CHARGE && info.kind >= 1) {
    // Stepping back against the blast direction gives Open a point on the side the blast came
    // from, which decides the swing.
    const Vector3 from = info.origin - info.direction;
    // With no human, Open skips its own debris and statistics, so both are handled here.
    Open(from, nullptr, MODE_FORCED, nullptr);
    SpawnBreakDebris(from, info.direction, info.force);
    if (info.attacker) CountStat(info.attacker->id, TROOPERSTAT_DOORS_BLOWN_UP);
    return;
  }
  Entity_Server::TakeDamage(info);
}

void Dave_Server::Kill() {
  Entity_Server::Kill();
  const Dave_Template* t = GetDaveTemplate();
  SendSoundEvent(t ? t->sfxKick.hash : 0u);
}

// ---------------------------------------------------------------------------
// Opening and closing

namespace {
// Milliseconds of a swing over the angle at the door's speed; truncated, and
// 0 for a door that cannot swing.
int32_t SwingTime(float angle, float openAngle, uint32_t openCloseTimeMsec) {
  if (openAngle == 0.0f) return 0;
  // Worked example: 60 degrees with an openAngle of 90 and 500 ms gives 333.3, stored as 333.
  const double ms = double(std::fabs(angle)) / double(std::fabs(openAngle)) * double(openCloseTimeMsec);
  if (!(ms > 0.0)) return 0;
  // Converting a double beyond the int32_t range is undefined in C++, so the time is capped first.
  return ms >= double(INT32_MAX) ? INT32_MAX : int32_t(ms);
}
}  // namespace

bool Dave_Server::Open(const Vector3& point, Human_Server* human, int32_t mode, const Equipment_Template* withTool) {
  if (IsOpenOrOpening()) return false;
  // Banks the time left on a running unlock. CompleteUnlock clears its timers before calling here,
  // so in that case there is nothing to bank.
  StopUnlock();
  tool = withTool;

  const Dave_Template* t = GetDaveTemplate();
  const uint32_t total = t ? t->openCloseTimeMsec : 0u;
  const bool sliding = IsSliding();
  if (sliding) {
    movementTimeRemaining = total > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(total);
  } else {
    startAngle = currentAngle;
    const float s = Dot(point - closedPose.GetTranslation(), GetClosedLocalZ());
    // Must be set before the probes, because LimitSwing calls GetHingeMatrix, which picks its side
    // pivot from it. A point exactly in the door's plane counts as the negative side.
    openingSide = s > 0.0f ? 0 : 1;
    float target = s > 0.0f ? openAngle : -openAngle;
    // Each probe starts from the target the one before it left. Once that is within 85 degrees,
    // the remaining probes return it unchanged.
    for (float fraction : kProbeFractions) target = LimitSwing(target, fraction);
    targetAngle = target;
    movementTimeRemaining = SwingTime(startAngle - targetAngle, openAngle, total);
  }

  if (human && human->humanType == HUMAN_GOODGUY && mode >= MODE_OPEN && mode <= MODE_FORCED) {
    if (mode != MODE_FORCED) {
      const float radius = g_ObjectLibrary ? g_ObjectLibrary->soundsRangeMeters.Get(mode == MODE_KICK ? "daveKick"
                                                                                                       : "daveOpen")
                                           : 0.0f;
      AI_BroadcastNoise(AI_MakeEntityEvent(this, AI::HEAR_SUSPICIOUS, nullptr, kNoiseParam), true, radius);
    }
    if (mode == MODE_KICK) CountStat(human->id, TROOPERSTAT_DOORS_KICKED);
    // Credits the human holding the reservation, which need not be the one passed in.
    if (mode == MODE_FORCED) CountStat(reservedBy, TROOPERSTAT_DAVE_FORCED_BREACHES);
    if (mode != MODE_OPEN) {
      // Needs the openingSide chosen above; a sliding door sets none and sweeps no area.
      if (!sliding) KnockBackBehind();
      const Vector3 at(position.x, position.y + kDebrisHeight, position.z);
      SpawnBreakDebris(at, GroundDirection(point, position),
                       mode == MODE_KICK ? kKickDebrisImpulse : kForcedDebrisImpulse);
    }
  }

  openMode = mode;
  state = STATE_OPENING;
  moving = true;
  return true;
}

void Dave_Server::Close() {
  if (IsClosedOrClosing()) return;
  const Dave_Template* t = GetDaveTemplate();
  const uint32_t total = t ? t->openCloseTimeMsec : 0u;
  if (IsSliding()) {
    movementTimeRemaining = total > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(total);
  } else {
    startAngle = currentAngle;
    targetAngle = 0.0f;
    // Only the angle still open takes time: 30 degrees with an openAngle of 90 and 900 ms closes
    // in 300 ms.
    movementTimeRemaining = SwingTime(startAngle, openAngle, total);
  }
  state = STATE_CLOSING;
  moving = true;
}

void Dave_Server::FinishMovement() {
  moving = false;
  if (state == STATE_OPENING) {
    state = STATE_OPEN;
    // Only the solid flag is dropped, and only once fully open; an opening leaf keeps the flags it
    // had. Closing restores the template's flags at its end, so a leaf that was fully open stays
    // non-solid on its way back.
    SetCollisionFlags(GetPhysicsFlags() & ~uint32_t(PHYSICS_SOLID));
  } else {
    state = STATE_CLOSED;
    SetCollisionFlags(entityTemplate ? entityTemplate->physicsFlags : GetPhysicsFlags());
  }
}

void Dave_Server::SetCollisionFlags(uint32_t flags) {
  if (!collisionWorld || collisionSlot < 0) return;
  if (CollisionWorld::sEntitySlot* slot = collisionWorld->GetSlot(collisionSlot)) slot->flags = flags;
  collisionWorld->SetSlotFlags(collisionSlot, flags);
}

void Dave_Server::ApplyLocalMatrix(const Matrix4& local) {
  // The local matrix is applied to the closed pose, not to the current one, so rounding errors do
  // not build up over updates.
  const Matrix3x4 world = closedPose * ToAffine(local);
  Matrix3 r = world.GetRotation();
  // The rotation part of closedPose includes the scale, while SetTransform takes the scale
  // separately. Without the division it would count twice; a scale of 0 cannot be divided out.
  if (scale != 0.0f)
    for (float& v : r.m) v /= scale;
  SetTransform(scale, world.GetTranslation(), r);
}

// ---------------------------------------------------------------------------
// The lock

void Dave_Server::SetUnlockTime(int32_t timeMs, bool restart) {
  if (timeMs < 0) timeMs = 0;
  // Restarting with 5000 sets both times to 5000. Stopping after 2000 stores 3000, and a later
  // call without restart resumes from 3000 whatever timeMs says.
  if (restart) unlockTimeStored = timeMs;
  unlockTimeRemaining = unlockTimeStored;
  // No time at all still completes, at the next update.
  unlockDue = unlockTimeRemaining <= 0;
}

void Dave_Server::StopUnlock() {
  // Without this test, a stop while nothing runs would overwrite the stored time with 0.
  if (!IsUnlockRunning()) return;
  unlockTimeStored = unlockTimeRemaining > 0 ? unlockTimeRemaining : 0;
  unlockTimeRemaining = 0;
  unlockDue = false;
}

void Dave_Server::CompleteUnlock() {
  // Both markers are cleared before Open below, whose StopUnlock would otherwise see a running
  // unlock and replace the stored total with 0.
  unlockTimeRemaining = 0;
  unlockDue = false;
  locked = false;
  Human_Server* reserver = GetReserver();
  const int32_t type = tool ? tool->type : -1;
  // Lockpicks leave the door closed but unlocked; any other tool, or none, forces it open.
  if (type == EQUIPMENT_LOCKPICK || type == EQUIPMENT_LOCKPICK_MACHINE) {
    if (reserver) CountStat(reserver->id, TROOPERSTAT_DAVE_LOCKPICKS);
  } else {
    Open(reserver ? reserver->position : Vector3(), reserver, MODE_FORCED, tool);
  }
  // A crowbar keeps its total: the next crowbar resumes from it.
  if (type != EQUIPMENT_CROWBAR) unlockTimeStored = 0;
}

// ---------------------------------------------------------------------------
// The swing

float Dave_Server::LimitSwing(float target, float fraction) const {
  // Obstacles inside the free swing never limit it, so a swing that ends
  // inside it has nothing to test.
  if (!(std::fabs(target) > kFreeSwingDegrees) || !collisionWorld) return target;
  const float free = Sign(target) * kFreeSwingDegrees;
  const Vector3 probe(pivot.x + fraction * (localBoundsMax.x - localBoundsMin.x), pivot.y, pivot.z);
  // Follows one point of the leaf, at the given fraction of its width from the pivot, from the 85
  // degree pose to the target pose. The ray runs along the straight line between the two.
  const Vector3 a = closedPose.TransformPoint(ToAffine(GetHingeMatrix(free)).TransformPoint(probe));
  const Vector3 b = closedPose.TransformPoint(ToAffine(GetHingeMatrix(target)).TransformPoint(probe));
  const Vector3 along(b.x - a.x, 0.0f, b.z - a.z);
  const float distance = along.Length();
  if (!(distance > 0.0f) || !std::isfinite(distance)) return target;
  CollisionWorld::sRay ray;
  ray.origin = Vector3(a.x, position.y + kProbeHeight, a.z);
  ray.direction = along * (1.0f / distance);
  ray.maxDistance = distance;
  ray.flagsMask = kProbeFlags;
  // The door's own shape would otherwise be the first thing hit.
  ray.ignoredSlot = collisionSlot;
  CollisionWorld::sHit hit;
  if (!collisionWorld->Raycast(ray, hit) || !(hit.distance < distance)) return target;
  // Distance along the line is mapped linearly to an angle. With a target of 110 and a hit
  // halfway, reached is 97.5 and the result about 84.9; a hit at the very start gives about 72.4.
  const float reached = hit.distance / distance * (target - free) + free;
  return reached - Sign(target) * kObstacleMarginDegrees;
}

Matrix4 Dave_Server::GetHingeMatrix(float angle) const {
  const Vector3& side = openingSide == 1 ? pivotRight : pivotLeft;
  // The pivot travels towards the side pivot in proportion to the angle: 45 degrees with an
  // openAngle of 90 puts it halfway. At angle 0 the whole matrix is the identity.
  const float k = openAngle != 0.0f ? std::fabs(angle) / std::fabs(openAngle) : 0.0f;
  const Vector3 moved = pivot + (side - pivot) * k;
  float c, s;
  // Exact values keep rounding residue from cos and sin out of a right-angled pose.
  if (angle == 90.0f || angle == -90.0f) {
    c = 0.0f;
    s = angle > 0.0f ? 1.0f : -1.0f;
  } else {
    const float radians = angle * kDegreesToRadians;
    c = std::cos(radians);
    s = std::sin(radians);
  }
  // Translate to the moving pivot, turn about y, translate by minus the pivot.
  const Vector3 turned(c * pivot.x + s * pivot.z, pivot.y, -s * pivot.x + c * pivot.z);
  const Vector3 t = moved - turned;
  return Matrix4{{c, 0.0f, s, t.x, 0.0f, 1.0f, 0.0f, t.y, -s, 0.0f, c, t.z, 0.0f, 0.0f, 0.0f, 1.0f}};
}

void Dave_Server::KnockBackBehind() {
  const float width = GetLocalWidth() * scale;
  const Vector3 zAxis = GetClosedLocalZ();
  const Vector3 closedAt = closedPose.GetTranslation();
  // The circle lies on the side the leaf swings into. A scaled width of 1.0 puts its centre 0.65
  // from the closed position with a radius of 1.05, so it reaches 0.4 behind the door's plane.
  const Vector3 centre = closedAt + zAxis * (openingSide == 1 ? kSwingReach * width : -kSwingReach * width);
  const float radius = kSwingReach * width + kSwingMargin;
  const int32_t duration =
      g_ObjectLibrary ? int32_t(g_ObjectLibrary->GetHumanParam("meleeKnockbackTimeMsec")) : 0;
  for (LinkedList<Human_Server>* n = LinkedList<Human_Server>::ClassList().first; n; n = n->next) {
    Human_Server* h = n->owner;
    // Comparing list heads keeps the knock-back to humans linked in the same game list as this
    // door.
    if (h->gameNode.head != gameNode.head || h->humanType != HUMAN_BADGUY || !h->IsAlive()) continue;
    const float dx = h->position.x - centre.x, dz = h->position.z - centre.z;
    if (!(dx * dx + dz * dz < radius * radius)) continue;
    Vector3 away = GroundDirection(position, h->position);
    // Standing on the leaf's own point: pushed to the side the door swings to.
    if (away == Vector3()) away = zAxis * (openingSide == 1 ? 1.0f : -1.0f);
    h->ApplyKnockback(away * kKnockbackDistance, duration);
    sDamageInfo hit;
    hit.damage = kKnockbackDamage;
    hit.kind = kKnockbackKind;
    hit.attacker = this;
    hit.hitPosition = position;
    hit.origin = position;
    hit.direction = away;
    hit.force = kKnockbackImpulse;
    h->TakeDamage(hit);
  }
}

void Dave_Server::SpawnBreakDebris(const Vector3& point, const Vector3& direction, float impulse) {
  const Entity_Template* t = entityTemplate;
  if (!t) return;
  const Entity_Template::sBreakable* b = &t->breakable;
  // A breakable block may name another template, whose block is then used; an unknown name keeps
  // the door's own.
  if (b->templateName.hash != 0 && g_ObjectLibrary)
    if (const Entity_Template* named = g_ObjectLibrary->FindEntity(b->templateName.hash)) b = &named->breakable;
  // Counts the pieces the template lists, not those spawned: a list shorter than 5 gives no
  // debris, a longer one at most 4 pieces.
  if (b->pieceCount < kMinDebrisPieces) return;
  SpawnDebris(*b, point, direction, kMaxDebrisPieces, impulse);
}
