/*
 * Holds a placed charge on its target and sets off its blast. Both ends of its life look at
 * targets[0]: Update drops the charge without a blast once that target stops holding it, while
 * Detonate strikes what lies behind the surface and then removes the charge. Sizes, damage and
 * stun come from the equipment template at the moment of the blast. The placer is stored as a
 * pointer plus an id, and Detonate asks GetOwner whether it still exists before naming it as the
 * attacker.
 */
#include "server/entities/explosivecharge_server.h"

#include <cmath>

#include "common/entitytemplates/entitytemplate.h"
#include "common/entitytype/entitytype.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "common/gameplay/equipment_common.h"
#include "common/gameplay/visibility.h"
#include "core/networkprotocol/bitpacker.h"
#include "server/ai/ai_brain.h"
#include "server/entities/dave_server.h"
#include "server/entities/wall_server.h"
#include "server/game_server/game_server.h"

EntityType* ExplosiveCharge_Server::s_EntityType =
    EntityType::Register("ExplosiveCharge", nullptr, &ExplosiveCharge_Server::Create, nullptr);

namespace {
constexpr float kCentreMargin = 0.05f;
constexpr float kDefaultForce = 10.0f;

// A missing template or a NaN or infinite value gives the fallback, so neither can reach the
// integer casts and the ellipse sums in Detonate.
float Value(const Equipment_Template* t, const char* name, float fallback = 0.0f) {
  const float v = t ? t->GetValue(name, fallback) : fallback;
  return std::isfinite(v) ? v : fallback;
}
}  // namespace

Entity_Server* ExplosiveCharge_Server::GetOwner() const {
  if (!ownerId || !g_CurrentGame) return nullptr;
  // The pointer may outlive its entity, so it is compared and not followed: it counts only while
  // the current game still has that same entity under the stored id.
  return g_CurrentGame->GetEntity(ownerId) == owner ? owner : nullptr;
}

void ExplosiveCharge_Server::SetOwner(Entity_Server* placer) {
  owner = placer;
  ownerId = placer ? placer->id : 0;
}

bool ExplosiveCharge_Server::IsTargetHeld() const {
  const Entity_Common* target = targets.count > 0 && g_CurrentGame ? g_CurrentGame->GetEntity(targets[0]) : nullptr;
  // The cast cuts off fractions, so a health of 0.6 already counts as dead.
  if (!target || target->markedForDeletion || int32_t(target->health) <= 0) return false;
  if (target->GetEntityType() != Dave_Server::s_EntityType) return true;
  return static_cast<const Dave_Server*>(target)->IsClosedOrClosing();
}

void ExplosiveCharge_Server::Update(int32_t) {
  if (!markedForDeletion && !IsTargetHeld()) markedForDeletion = true;
}

int32_t ExplosiveCharge_Server::AreaOf(float lateral, float depth, float area1Width, float area1Length) {
  if (!(area1Width > 0.0f) || !(area1Length > 0.0f)) return 2;
  // The width spans both sides while the length runs one way, hence the factor 4 on the lateral
  // term alone. With width 2 and length 3, lateral 0.6 at depth 1 gives 0.36 + 0.11 = 0.47, area
  // 1; lateral 1 at the same depth gives 1.11, area 2.
  const float inside =
      4.0f * lateral * lateral / (area1Width * area1Width) + depth * depth / (area1Length * area1Length);
  return inside <= 1.0f ? 1 : 2;
}

ExplosiveCharge_Server* ExplosiveCharge_Server::FindNear(const Vector3& point) {
  for (LinkedList<ExplosiveCharge_Server>* n = LinkedList<ExplosiveCharge_Server>::ClassList().first; n; n = n->next) {
    ExplosiveCharge_Server* c = n->owner;
    // The class list spans the whole process, so a charge counts only if the current game knows it
    // by its id. The first match in creation order wins, even if a later one is nearer.
    if (c->markedForDeletion || !g_CurrentGame || g_CurrentGame->GetEntity(c->id) != c) continue;
    const float dx = c->position.x - point.x, dz = c->position.z - point.z;
    if (dx * dx + dz * dz < kFindRadius * kFindRadius) return c;
  }
  return nullptr;
}

void ExplosiveCharge_Server::Detonate() {
  // A charge that Update has already dropped, or that has gone off before, does nothing here.
  if (markedForDeletion) return;
  const Equipment_Template* t = equipment;
  const float width1 = Value(t, "area1WidthMeters"), width2 = Value(t, "area2WidthMeters");
  const float length1 = Value(t, "area1LengthMeters"), length2 = Value(t, "area2LengthMeters");
  const float damage1 = Value(t, "area1Damage"), damage2 = Value(t, "area2Damage");
  const int32_t stun1 = int32_t(Value(t, "area1StunTime")), stun2 = int32_t(Value(t, "area2StunTime"));
  const float force = Value(t, "physicsDetonationForce", kDefaultForce);
  const int32_t kind1 = int32_t(Value(t, "damageType"));
  const int32_t kind2 = kind1 == 2 ? 1 : kind1;
  const int32_t piercing = int32_t(Value(t, "armorPiercingLevel"));

  // Its facing in the ground plane; the blast goes the other way, into the surface.
  const Matrix3 r = GetRotation();
  Vector3 f(r[2], 0.0f, r[8]);
  // A charge facing straight up or down has no direction left in the ground plane, so world z
  // stands in and Normalize gets a usable length.
  if (!(f.Length() > 1e-6f)) f = Vector3(0.0f, 0.0f, 1.0f);
  f.Normalize();
  const Vector3 blast = -f;
  const Vector3 side(-f.z, 0.0f, f.x);
  const Entity_Common* target = targets.count > 0 && g_CurrentGame ? g_CurrentGame->GetEntity(targets[0]) : nullptr;
  const Vector3 centre = position + blast * (GetChargePlacementOffset(target) + kCentreMargin);

  Entity_Common* struck[kMaxStruck + 1];
  int32_t count = 0;
  Gameplay_GetEntitiesInBox(position, centre, blast, side, width2 * 0.5f, count, length2, 0xFFFFFFFFu, struck);
  // The area starts behind the surface: the door or wall the charge sits on
  // is struck whatever the query says.
  bool listed = false;
  for (int32_t i = 0; i < count; ++i) listed = listed || struck[i] == target;
  // Added only when the query missed it, so the target is not struck twice; the array's extra slot
  // is there for this entry.
  if (target && !listed) struck[count++] = const_cast<Entity_Common*>(target);
  Entity_Server* attacker = GetOwner();
  for (int32_t i = 0; i < count; ++i) {
    Entity_Common* e = struck[i];
    if (!e || e == this) continue;
    const bool wall = e->GetEntityType() == Wall_Server::s_EntityType;
    // A charge on a door opens the door; it cuts no hole in the wall around it.
    if (wall && e != target) continue;
    const Vector3 c = e->GetBoundsCenter();
    const float dx = c.x - position.x, dz = c.z - position.z;
    const float lateral = dx * side.x + dz * side.z;
    const float depth = dx * blast.x + dz * blast.z;
    // Depth and lateral are measured from the charge to the entity's bounds centre. A wall skips
    // the test, because the centre of a long wall can lie far from the charge that sits on it.
    const bool inner = wall || AreaOf(lateral, depth, width1, length1) == 1;
    sDamageInfo info;
    info.damage = inner ? damage1 : damage2;
    info.kind = inner ? kind1 : kind2;
    info.stunMsec = inner ? stun1 : stun2;
    info.piercing = piercing;
    info.equipment = equipment;
    info.attacker = attacker;
    info.origin = position;
    info.hitPosition = wall ? position : c;
    info.force = force;
    info.direction = blast;
    e->TakeDamage(info);
  }

  AI::sEvent noise = AI_MakePointEvent(position, AI::HEAR_COMBAT, nullptr, 0);
  AI_SetEventSource(&noise, attacker);
  AI_BroadcastNoise(noise, true, Value(t, "audibleSoundRadius"));
  Net_BeginUnreliableEvent(ENTITYEVENT_CHARGE_DETONATE)->WriteBits(equipment ? equipment->templateId : 0, 32);
  Kill();
  markedForDeletion = true;
}
