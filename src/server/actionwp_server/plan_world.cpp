// Answers of doors; STAND-IN answers of charges and projectiles (see plan_world.h).
#include "server/actionwp_server/plan_world.h"

#include "common/entity_common/entity_common.h"
#include "common/entitytype/entitytype.h"
#include "server/entities/dave_server.h"

namespace PlanWorld {

// Built on the first call, so the table can be reached even from another source file's static
// initialiser. It is handed out by reference: a hook written through it serves each later call.
sHooks& Hooks() {
  static sHooks hooks;
  return hooks;
}

// Takes null, and the type comparison is what makes the static_casts below valid. For null or
// another type the queries answer false.
bool IsDave(const Entity_Common* e) { return e && e->GetEntityType() == Dave_Server::s_EntityType; }

bool IsDaveOpenOrOpening(const Entity_Common* door) {
  return IsDave(door) && static_cast<const Dave_Server*>(door)->IsOpenOrOpening();
}

bool IsDaveLocked(const Entity_Common* door) { return IsDave(door) && static_cast<const Dave_Server*>(door)->IsLocked(); }

void StopDaveUnlock(Entity_Common* door) {
  if (IsDave(door)) static_cast<Dave_Server*>(door)->StopUnlock();
}

Entity_Common* FindChargeNear(const Vector3& point) {
  return Hooks().findChargeNear ? Hooks().findChargeNear(point) : nullptr;
}

void DetonateCharge(Entity_Common* charge) {
  if (charge && Hooks().detonateCharge) Hooks().detonateCharge(charge);
}

bool FindOwnProjectile(const Entity_Common* owner, int32_t* msToDetonation) {
  // On false from a missing owner or hook, msToDetonation stays unwritten.
  return owner && Hooks().findOwnProjectile && Hooks().findOwnProjectile(owner, msToDetonation);
}

}  // namespace PlanWorld
