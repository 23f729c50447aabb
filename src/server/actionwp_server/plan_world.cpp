// STAND-IN answers of doors, charges and projectiles (see plan_world.h).
#include "server/actionwp_server/plan_world.h"

#include "common/entity_common/entity_common.h"
#include "common/entitytype/entitytype.h"

namespace PlanWorld {

sHooks& Hooks() {
  static sHooks hooks;
  return hooks;
}

bool IsDave(const Entity_Common* e) {
  const EntityType* dave = EntityType::Find("Dave");
  return e && dave && e->GetEntityType() == dave;
}

bool IsDaveOpenOrOpening(const Entity_Common* door) {
  return door && Hooks().isDaveOpenOrOpening && Hooks().isDaveOpenOrOpening(door);
}

bool IsDaveLocked(const Entity_Common* door) { return door && Hooks().isDaveLocked && Hooks().isDaveLocked(door); }

void StopDaveUnlock(Entity_Common* door) {
  if (door && Hooks().stopDaveUnlock) Hooks().stopDaveUnlock(door);
}

Entity_Common* FindChargeNear(const Vector3& point) {
  return Hooks().findChargeNear ? Hooks().findChargeNear(point) : nullptr;
}

void DetonateCharge(Entity_Common* charge) {
  if (charge && Hooks().detonateCharge) Hooks().detonateCharge(charge);
}

bool FindOwnProjectile(const Entity_Common* owner, int32_t* msToDetonation) {
  return owner && Hooks().findOwnProjectile && Hooks().findOwnProjectile(owner, msToDetonation);
}

}  // namespace PlanWorld
