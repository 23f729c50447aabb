// Items whose effect is a projectile or a blast: the launcher's shot, the
// thrown grenade's release, the suicide bomb, and what an explosion's bands
// do to one entity.
#include <cmath>

#include "common/entity_common/entity_common.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "common/gameplay/equipment_common.h"
#include "core/random.h"
#include "common/missionstats.h"
#include "core/networkprotocol/bitpacker.h"
#include "server/ai/ai_brain.h"
#include "server/entities/projectile_server.h"
#include "server/entities/wall_server.h"
#include "server/equipment_server/equipment_server.h"
#include "server/game_server/game_server.h"
#include "server/human_server/human_server.h"

namespace {
constexpr float kMinBlastDistance = 0.1f;
constexpr float kLaunchTargetDistance = 9999.0f;
constexpr float kSuicideBombHeight = 1.0f;

const sProjectileParams::sEffectRange* Band(const sProjectileParams& p, int32_t i) {
  return i >= 0 && i < p.numEffectRanges && i < sProjectileParams::kMaxEffectRanges ? &p.effectRanges[i] : nullptr;
}

// A roll of 1 to 100 that applies at or below the chance; a chance of 0 never rolls.
bool Rolls(int32_t chancePercent) { return chancePercent != 0 && Random_IntInRange(0, 99) + 1 <= chancePercent; }
}  // namespace

// ---------------------------------------------------------------------------
// Blasts

int32_t Equipment::BandStunTime(const sProjectileParams& params, int32_t band, float d) {
  const sProjectileParams::sEffectRange* b = Band(params, band);
  if (!b) return 0;
  const float r0 = band > 0 ? params.effectRanges[band - 1].radiusMeters : 0.0f;
  const float span = b->radiusMeters - r0;
  const float past = d - r0 > 0.0f ? d - r0 : 0.0f;
  // A band without width stuns for its inner time.
  const float t = span > 0.0f ? 1.0f - past / span : 1.0f;
  const float ms = float(b->stunOuterRangeTimeMSec) + t * float(b->stunInnerRangeTimeMSec - b->stunOuterRangeTimeMSec);
  return std::isfinite(ms) ? int32_t(ms) : 0;
}

void Equipment::ApplyBlastToEntity(const sProjectileParams& params, Equipment_Template* tmpl, Entity_Server* attacker,
                                   Entity_Common* target, const Vector3& origin) {
  if (!target) return;
  // The push, at a point moved a little across the blast.
  Vector3 dir = target->position - origin;
  float d = dir.Length();
  if (d > 0.0f && std::isfinite(d)) {
    dir = dir * (1.0f / d);
  } else {
    dir = Vector3(0.0f, 1.0f, 0.0f);
  }
  if (!(d >= kMinBlastDistance)) d = kMinBlastDistance;
  const float impulse = params.physicsDetonationForce / (d * d);
  const float g = Random_FloatSigned();
  const Vector3 at = target->position + Vector3(-dir.z * g * 0.5f, dir.y * g * 0.5f, dir.x * g * 0.5f);
  Vector3 line = at - origin;
  const float lineLength = line.Length();
  line = lineLength > 0.0f ? line * (1.0f / lineLength) : dir;
  target->ApplyForceAtPosition(impulse, at, line);

  // The record.
  sDamageInfo info;
  info.equipment = tmpl;
  info.attacker = attacker;
  info.origin = origin;
  info.direction = dir;
  info.force = impulse;

  // Walls take a breach hit.
  if (target->GetEntityType() == Wall_Server::s_EntityType) {
    info.damage = 1.0f;
    for (int32_t i = 0; i < params.numEffectRanges && i < sProjectileParams::kMaxEffectRanges; ++i)
      if (params.effectRanges[i].damage != 0) {
        info.kind = params.effectRanges[i].damageType;
        break;
      }
    info.hitPosition = origin;
    info.force = params.physicsDetonationForce;
    target->TakeDamage(info);
    return;
  }

  // Everything else: the band it stands in.
  const auto* attackerHuman = dynamic_cast<const Human_Server*>(attacker);
  auto* targetHuman = dynamic_cast<Human_Server*>(target);
  if (!params.friendlyFire && attackerHuman && targetHuman && !AI_IsValidTarget(attackerHuman, targetHuman)) return;
  int32_t band = -1;
  for (int32_t i = 0; i < params.numEffectRanges && i < sProjectileParams::kMaxEffectRanges; ++i)
    if (!(params.effectRanges[i].radiusMeters < d)) {
      band = i;
      break;
    }
  const sProjectileParams::sEffectRange* b = Band(params, band);
  if (!b) return;
  bool applies = false;
  if (Rolls(b->damageChancePercent)) {
    info.damage = float(b->damage);
    info.kind = b->damageType;
    info.piercing = b->damageArmorPenetration;
    info.hitPosition = target->position;
    applies = true;
  }
  if (Rolls(b->stunChancePercent)) {
    info.stunMsec = BandStunTime(params, band, d);
    applies = true;
  }
  if (targetHuman && Rolls(b->scatterChancePercent))
    AI_PostEvent(AI_MakePointEvent(origin, AI::TAKE_SCATTER_DAMAGE, nullptr, 0), targetHuman);
  if (applies) target->TakeDamage(info);
}

// ---------------------------------------------------------------------------
// Launchers

const sProjectileParams* Firearm::GetProjectileParams() const {
  const auto* firearm = dynamic_cast<const EqpFirearm_Template*>(equipmentTemplate);
  return firearm ? firearm->projectile : nullptr;
}

bool Firearm::LaunchProjectile(const Vector3& origin, const Vector3& direction, float targetSize,
                               int32_t accuracyBonus, float targetDistance) {
  const sProjectileParams* params = GetProjectileParams();
  if (owner && GetProjectiles() == 0) {
    owner->Net_BeginUnreliableEvent(ENTITYEVENT_EMPTY);
    return false;
  }
  if (!params) return false;
  SetState(STATE_FIRING, CycleTimeForRate(params->roundsPerSecond));
  nextState = STATE_AIMED;
  if (GetProjectiles() > 0) SetProjectiles(GetProjectiles() - 1);

  Vector3 dir =
      GetPelletDirection(origin, direction, targetDistance, targetSize, float(params->accuracyPercent + accuracyBonus));
  if (params->ai_aimForCover) {
    sShotHit hit;
    if (RaycastShot(origin, dir, team, owner ? owner->collisionSlot : -1, &hit, 1) > 0) {
      TryCoverDeflection(true, origin, hit);
      const Vector3 to = hit.position - origin;
      const float length = to.Length();
      if (length > 0.0f && std::isfinite(length)) dir = to * (1.0f / length);
    }
  }
  const Vector3 launch = origin + direction;
  const Vector3 target = launch + dir * kLaunchTargetDistance;
  if (GameServer* server = Server_Current())
    server->CreateProjectile(owner, equipmentTemplate, params, launch, target);
  if (owner) {
    const auto* human = dynamic_cast<const Human_Server*>(owner);
    sShotEvent::WriteHeader(owner->Net_BeginUnreliableEvent(ENTITYEVENT_SHOT), human && !human->IsActive() ? nullptr : &launch,
                            equipmentTemplate ? equipmentTemplate->name.hash : 0u, 0);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Grenades and bombs

void Grenade::Release() {
  const auto* t = dynamic_cast<const EqpGrenade_Template*>(equipmentTemplate);
  if (t)
    if (GameServer* server = Server_Current())
      server->CreateProjectile(owner, equipmentTemplate, &t->projectile, releasePoint, targetPoint);
  const auto* human = dynamic_cast<const Human_Server*>(owner);
  if (GameServer* server = human ? Server_Current() : nullptr)
    server->missionStats.IncrementTrooperStat(int32_t(human->id), TROOPERSTAT_GRENADES_USED);
  if (count > 0) --count;
}

void SuicideBomb::Update(int32_t dt) {
  Equipment::Update(dt);
  if (pendingProjectile) {
    // Held by id: the bomb's blast may have been removed meanwhile.
    if (g_CurrentGame && g_CurrentGame->GetEntity(pendingId) == pendingProjectile) pendingProjectile->Explode();
    pendingProjectile = nullptr;
    pendingId = 0;
  }
  if (state != STATE_READY || count == 0 || !owner) return;
  const auto* t = dynamic_cast<const EqpGrenade_Template*>(equipmentTemplate);
  GameServer* server = Server_Current();
  if (!t || !server) return;
  --count;
  const Vector3 at = owner->position;
  Entity_Server* e = server->CreateProjectile(owner, equipmentTemplate, &t->projectile,
                                              at + Vector3(0.0f, kSuicideBombHeight, 0.0f), at);
  pendingProjectile = dynamic_cast<Projectile_Server*>(e);
  pendingId = pendingProjectile ? pendingProjectile->id : 0;
}
