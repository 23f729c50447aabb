/*
 * Answers what plan actions ask about doors, charges and projectiles by passing each question to
 * the server class that holds the state; nothing is kept here. Each door call goes through the
 * null and type check of IsDave before it casts, so a wrong entity gets false or no action.
 */
#include "server/actionwp_server/planworld.h"

#include "common/entity_common/entity_common.h"
#include "common/entitytype/entitytype.h"
#include "server/entities/dave_server.h"
#include "server/entities/explosivecharge_server.h"
#include "server/entities/projectile_server.h"

namespace PlanWorld {

bool IsDave(const Entity_Common* e) { return e && e->GetEntityType() == Dave_Server::s_EntityType; }

bool IsDaveOpenOrOpening(const Entity_Common* door) {
  return IsDave(door) && static_cast<const Dave_Server*>(door)->IsOpenOrOpening();
}

bool IsDaveLocked(const Entity_Common* door) { return IsDave(door) && static_cast<const Dave_Server*>(door)->IsLocked(); }

void StopDaveUnlock(Entity_Common* door) {
  if (IsDave(door)) static_cast<Dave_Server*>(door)->StopUnlock();
}

Entity_Common* FindChargeNear(const Vector3& point) { return ExplosiveCharge_Server::FindNear(point); }

void DetonateCharge(Entity_Common* charge) {
  // The type check guards the cast, so another kind of entity is ignored.
  if (charge && charge->GetEntityType() == ExplosiveCharge_Server::s_EntityType)
    static_cast<ExplosiveCharge_Server*>(charge)->Detonate();
}

bool FindOwnProjectile(const Entity_Common* owner, int32_t* msToDetonation) {
  const Projectile_Server* p = Projectile_FindInFlight(owner);
  if (!p) return false;
  // The time is optional: null asks only whether one flies.
  if (msToDetonation) *msToDetonation = p->timeToDetonation;
  return true;
}

}  // namespace PlanWorld
