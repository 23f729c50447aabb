#pragma once
// What plan actions ask of doors, placed explosive charges and projectiles,
// answered by their server classes.
#include <cstdint>

#include "core/maths.h"

class Entity_Common;

namespace PlanWorld {

bool IsDave(const Entity_Common* e);
bool IsDaveOpenOrOpening(const Entity_Common* door);
bool IsDaveLocked(const Entity_Common* door);
// The door keeps its remaining unlock time; its running unlock stops.
void StopDaveUnlock(Entity_Common* door);
// The first placed charge whose ground distance to the point is below 0.65 m.
Entity_Common* FindChargeNear(const Vector3& point);
void DetonateCharge(Entity_Common* charge);
// The first flying projectile of the owner and its time to detonation.
bool FindOwnProjectile(const Entity_Common* owner, int32_t* msToDetonation);

}  // namespace PlanWorld
