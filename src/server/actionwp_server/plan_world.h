#pragma once
// What plan actions ask of doors, placed explosive charges and projectiles.
// Doors answer for themselves.
//
// STAND-IN: the server classes of charges and projectiles are not built
// yet. Until they are, their answers come from hooks that tests install,
// and without a hook no charge lies anywhere and no projectile flies. When a
// class lands, its answer replaces the hook here (the charge search becomes
// ExplosiveCharge_Server::FindNear) and the callers stay as they are.
#include <cstdint>

#include "common/kernel/maths.h"

class Entity_Common;

namespace PlanWorld {

struct sHooks {
  // The first placed charge whose ground distance to the point is below 0.65 m.
  Entity_Common* (*findChargeNear)(const Vector3& point) = nullptr;
  void (*detonateCharge)(Entity_Common* charge) = nullptr;
  // The first flying projectile of the owner and its time to detonation.
  bool (*findOwnProjectile)(const Entity_Common* owner, int32_t* msToDetonation) = nullptr;
};

sHooks& Hooks();

bool IsDave(const Entity_Common* e);
bool IsDaveOpenOrOpening(const Entity_Common* door);
bool IsDaveLocked(const Entity_Common* door);
// The door keeps its remaining unlock time; its running unlock stops.
void StopDaveUnlock(Entity_Common* door);
Entity_Common* FindChargeNear(const Vector3& point);
void DetonateCharge(Entity_Common* charge);
bool FindOwnProjectile(const Entity_Common* owner, int32_t* msToDetonation);

}  // namespace PlanWorld
