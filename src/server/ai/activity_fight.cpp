// ENGAGE_ENEMY, ENGAGE_SUICIDE and EXECUTE_HOSTAGE.
#include "server/ai/activity_fight.h"

#include <cmath>

#include "common/entity_common/entity_common.h"
#include "common/gameplay/gameplay.h"
#include "core/random.h"
#include "server/actionwp_server/actionwp_internal.h"
#include "server/ai/coverpoints.h"
#include "server/game_server/game_server.h"
#include "server/human_server/human_server.h"

using ActionWPInternal::QueueLockFacing;
using ActionWPInternal::QueueSelectSlot;
using ActionWPInternal::QueueStance;

namespace AI {
namespace {
// The cosine of 27 degrees. TargetFaces compares it with the dot product of two directions, so
// with unit vectors a target faces him when turned at most 27 degrees away.
constexpr float kFacingCone = 0.8910065f;

Vector2 Ground(const Vector3& v) { return Vector2(v.x, v.z); }

bool HasQueued(const Human_Server* h, int32_t type) {
  for (uint32_t i = 0; i < h->commands.Count(); ++i)
    if (h->commands.At(i).type == type) return true;
  return false;
}

// Stance changes are asked once: the flag flips only when the command ends.
void AskStance(Human_Server* h, bool crouch) {
  // A queued command of either kind blocks the request, so an opposite wish is dropped here, not
  // stored. The updates ask again while the stance is still wrong.
  if (!HasQueued(h, HCMD_CROUCH) && !HasQueued(h, HCMD_STAND)) QueueStance(h, crouch);
}

void SetCombatPoint(BrainNPC* brain, const Vector2& p) {
  brain->combatPoint[0] = p.x;
  brain->combatPoint[1] = p.y;
}

void FaceToward(Human_Server* h, const Vector2& point) {
  Vector3 d(point.x - h->position.x, 0.0f, point.y - h->position.z);
  const float length = d.Length();
  // Within 10 cm there is no useful direction, so the old facing stays. Written as a negation, the
  // test also turns away a NaN length before the division.
  if (!(length > 0.1f)) return;
  d = d * (1.0f / length);
  h->SetLookDirection(d);
  h->SetAimDirection(d);
}

bool Sees(const Human_Server* h, uint32_t id) {
  for (uint32_t seen : h->seenEntities)
    if (seen == id) return true;
  return false;
}

// Null for no item, for an item that is not a firearm and for a template of another class, so
// callers can pass an empty slot or hand straight in.
const EqpFirearm_Template* FirearmTemplate(const Equipment* item) {
  return item && item->GetEquipmentType() == EQUIPMENT_FIREARM
             ? dynamic_cast<const EqpFirearm_Template*>(item->GetTemplate())
             : nullptr;
}

bool IsLauncher(const Equipment* item) {
  const EqpFirearm_Template* t = FirearmTemplate(item);
  return t && t->projectile;
}

bool HasAnyFirearm(const Human_Server* h) {
  if (FirearmTemplate(h->GetCurrentItem())) return true;
  for (int32_t slot = 1; slot < Inventory_Server::kSlots; ++slot)
    if (FirearmTemplate(h->inventory.Get(slot))) return true;
  return false;
}

// The smoothed speed in metres per second, at most 1: a target walking at
// 1 m/s or faster draws no grenade. The current speed is per millisecond.
float SmoothedSpeed(const Human_Server* h) {
  const float v = h->animationSpeed;
  return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}

bool TargetFaces(const Human_Server* target, const Human_Server* h) {
  Vector3 d = h->position - target->position;
  d.y = 0.0f;
  const float length = d.Length();
  // Two humans on the same spot have no direction between them; leaving here avoids a division by
  // zero.
  if (!(length > 0.0f)) return false;
  return Dot(target->bodyFacing.current, d * (1.0f / length)) >= kFacingCone;
}

void ReleaseCover(int32_t* coverIndex) {
  CoverPoints& store = CoverPoints::Global();
  // An index of -1 means no cover is held. Setting it back to -1 makes a second release harmless,
  // so it cannot free a point someone else has reserved since.
  if (*coverIndex >= 0 && *coverIndex < store.count) store.reserved[*coverIndex] = 0;
  *coverIndex = -1;
}
}  // namespace

// ---------------------------------------------------------------------------
// ENGAGE_ENEMY

void Activity_Engage::Start(BrainNPC* brain, const sEvent& event) {
  const int32_t now = Server_GameTime();
  targetPoint = Ground(event.position);
  SetCombatPoint(brain, targetPoint);
  // An event other than a sighting may give a place without a visible target. Update then keeps
  // suppressing that place until this time, 15 to about 21 seconds from now.
  if (event.type != SEE_ENEMY) giveUpTime = now + 15000 + Random_IntInRange(0, 5999);
  // Rolled once per start, not per update, so that the choice to hide does not flicker from one
  // tick to the next.
  blindFireRoll = Random_Float() < brain->owner->traits.chanceToBlindFire;
}

void Activity_Engage::Stop(BrainNPC* brain, bool) {
  Human_Server* h = brain->owner;
  // The reservation lives in the global cover store, not in this object, and ReleaseActivity does
  // not call Stop. It has to be given back here or nobody else could take the point.
  ReleaseCover(&coverIndex);
  if (h->IsCrouched()) AskStance(h, false);
  h->engaging = false;
}

// A chain of gates, each ending the update early: reloading, fetching a weapon, drawing it,
// running towards a target. Past them he picks a target, then a place, then a stance, and fires
// last, when attack holds this update's values. The only way to report done is the branch without
// a target.
bool Activity_Engage::Update(BrainNPC* brain) {
  Human_Server* h = brain->owner;
  sMoveController& mover = brain->moveController;
  const int32_t now = Server_GameTime();

  if (const Firearm* ready = h->GetReadyFirearm(); ready && ready->state == Equipment::STATE_RELOADING)
    return false;
  brain->pickupTask.Update();
  if (brain->pickupTask.state == sPickupTask::STATE_NOT_FOUND) {
    h->QueueSurrender(true);
    return false;
  }
  if (brain->pickupTask.state != sPickupTask::STATE_DONE) return false;
  if (!h->GetReadyFirearm()) {
    // Asked only with an empty command queue, so that updates during the draw do not stack further
    // requests.
    if (HasAnyFirearm(h) && h->commands.Count() == 0) h->DrawWeapon();
    return false;
  }

  const float minimum = h->GetAIRangeMin(), optimal = h->GetAIRangeOptimal(), maximum = h->GetAIRangeMax();
  const Vector2 here = Ground(h->position);

  // While running with a target he neither chooses another nor fires. The run is cut short only if
  // he is not heading for reserved cover, nobody else is found where he is, and he sees the target
  // within optimal range. The stop comes 300 ms after that is first noticed.
  if (mover.moving && mover.running) {
    if (Human_Server* target = attack.GetTarget()) {
      h->aiLookPoint = Ground(target->position);
      const float d = (target->position - h->position).Length();
      if (coverIndex == -1 && !AI_FindHumanAt(h, here) && Sees(h, target->id) && d > minimum && d <= optimal) {
        if (stopTimer == -1) {
          stopTimer = now + 300;
        } else if (now >= stopTimer) {
          mover.Stop(sMoveController::STATE_STOPPED);
          stopTimer = -1;
        }
      }
      return false;
    }
  }

  // Target choice.
  Human_Server* previous = attack.GetTarget();
  // These must be read before SelectTarget, which can replace the target; they decide below how
  // long he searches. An id that no longer leads to a human counts as dead.
  const bool hadTarget = attack.targetId != 0;
  const bool previousDead = hadTarget && (!previous || !previous->IsAlive());
  const bool previousCrouched = previous && previous->IsCrouched();
  const bool changed = attack.SelectTarget(h);
  Human_Server* target = attack.GetTarget();
  if (target) {
    targetPoint = Ground(target->position);
    SetCombatPoint(brain, targetPoint);
    // On gaining a target after having none, a move under way may go on for 600 ms before the
    // stopTimer check below ends it.
    if (!hadTarget) stopTimer = now + 600;
  }
  FaceToward(h, targetPoint);
  // Runs only on the update that loses the target. He waits 1 to 2 seconds after a death, 0.5 to 4
  // after losing a standing target and 5 to 8 after losing a crouched one, which may just be
  // behind cover.
  if (hadTarget && !target) {
    if (previousDead) {
      SetCombatPoint(brain, g_InvalidPoint2D);
      searchUntil = now + 1000 + Random_IntInRange(0, 999);
    } else if (!previousCrouched) {
      searchUntil = now + 500 + Random_IntInRange(0, 3499);
    } else {
      searchUntil = now + 5000 + Random_IntInRange(0, 2999);
    }
  }
  if (!target) {
    // Both times must have passed. With giveUpTime 20000 and searchUntil 21500 he stops
    // suppressing at 20000, but reports done only at 21500.
    if (now >= giveUpTime) return now >= searchUntil;
    // Keep suppressing the last place a hostile was.
    attack.lofCode = sAttack::LOF_TARGET;
    // The remembered place stands in for a target: with the line of fire set to clear and a fixed
    // distance, the code below handles it like one. The range tests still use dist, which is
    // measured.
    attack.targetPosition = Vector2(brain->combatPoint[0], brain->combatPoint[1]);
    attack.distance = 5.0f;
  }

  const float dist = (attack.targetPosition - here).Length();
  if (attack.aimedAt) lastAimedAtTime = now;
  if (stopTimer != -1 && now >= stopTimer) {
    if (mover.moving) mover.Stop(sMoveController::STATE_STOPPED);
    stopTimer = -1;
  }

  // Cover is looked up anew for a new target, on arrival, or when the last answer is 500 ms old;
  // in between inCover keeps that answer.
  if (changed || mover.arrived || now - lastCoverCheckTime >= 500) {
    lastCoverCheckTime = now;
    inCover = Gameplay_FindCoverTowards(h->position.x, h->position.z, attack.targetPosition.x,
                                        attack.targetPosition.y, nullptr, nullptr);
  }
  attack.shooterInCover = inCover;

  const bool inRange = dist > minimum && dist < maximum;
  // Being aimed at counts for 2 seconds after it was last noticed, so a brief gap does not change
  // his preferred distance.
  const bool underFire = now - lastAimedAtTime < 2000;
  const float preferred = AI_PreferredCombatDistance(dist, minimum, optimal, maximum, underFire);

  const EqpFirearm_Template* weapon = FirearmTemplate(h->GetReadyFirearm());
  const bool stopsToShoot = (weapon && weapon->ai_stopWhenShooting) || h->traits.stopsToShoot;

  if (!mover.moving) {
    const bool blocked = AI_FindHumanAt(h, here) != nullptr;
    // Well placed means in range with a clear line to the target, and for a newly chosen target
    // also in cover. Otherwise, or when someone shares his spot, he looks for another place, at
    // most once every 4 seconds.
    const bool placed = inRange && attack.lofCode == sAttack::LOF_TARGET && (!changed || inCover);
    if ((blocked || !placed) && now - lastRepositionTime >= 4000) {
      lastRepositionTime = now;
      const Vector3 at(attack.targetPosition.x, 0.0f, attack.targetPosition.y);
      const Vector2 spot = AI_PickCombatPosition(brain, attack.targetId, at, preferred, minimum, maximum, &coverIndex);
      // He runs to cover if he could not shoot on the way anyway, or to close in when out of range
      // and not aimed at. With a maximum of 30 m, a target at 40 m makes him run; one at 20 m lets
      // him walk unless the cover case applies.
      const bool run = (coverIndex != -1 && stopsToShoot) || (!underFire && dist >= maximum);
      mover.MoveTo(spot, run, false);
      inCover = false;
    }
  }

  UpdateLauncherSwitch(h, now);

  const bool launcher = IsLauncher(h->GetCurrentItem());
  // Hiding means crouching in cover and firing blind. It needs a trait above zero and no launcher
  // in hand, and then either high alertness or the roll made in Start.
  const bool hide = inCover && h->traits.chanceToBlindFire > 0.0f && !launcher &&
                    (brain->smoothedAlertness > 0.25f || blindFireRoll);
  attack.blindFire = hide;
  h->engaging = hide;
  if (h->IsCrouched() && !hide && (brain->smoothedAlertness <= 0.25f || mover.moving)) AskStance(h, false);
  else if (!h->IsCrouched() && hide) AskStance(h, true);

  // He holds fire while running, while moving if he or the weapon must stop to shoot, and while
  // crouched without hiding. The last case also covers the time until a queued stand command has
  // ended.
  if ((!launcher || attack.distance > minimum) && !mover.running && !(stopsToShoot && mover.moving) &&
      !(h->IsCrouched() && !hide) && inRange) {
    const int32_t r = AI_UpdateFiring(h, &attack);
    if (r == 2) {
      if (inCover && !h->IsCrouched()) AskStance(h, true);
      // The command order matters: the facing is locked before the reload and released after it. A
      // crouch asked for above is queued ahead of all three.
      QueueLockFacing(h, true);
      h->AddReloadCommand(false);
      QueueLockFacing(h, false);
    }
    if (!launcher) DecideGrenade(h, now, hide, r == 2);
  }
  return false;
}

void Activity_Engage::UpdateLauncherSwitch(Human_Server* h, int32_t now) {
  Equipment* secondary = h->inventory.Get(4);
  if (!IsLauncher(secondary) || h->brain == nullptr) return;
  if (static_cast<BrainNPC*>(h->brain)->moveController.running) return;
  Firearm* ready = h->GetReadyFirearm();
  const EqpFirearm_Template* readyWeapon = FirearmTemplate(ready);
  if (!switchToLauncher) {
    const float c = readyWeapon && readyWeapon->projectile ? readyWeapon->ai_rangeMin : 0.0f;
    if (attack.distance > c && now - lastLauncherCheckTime >= 2000) {
      lastLauncherCheckTime = now;
      const float radius =
          readyWeapon && readyWeapon->projectile ? readyWeapon->projectile->GetMaxEffectRadius() : 0.0f;
      const int32_t n = AI_CountHumansInRadius(attack.targetPosition, radius);
      const Human_Server* target = attack.GetTarget();
      // Example: two humans in the radius, a trait of 0.2, a target in cover and moving at 0.5 m/s
      // give 2 x 0.2 x 3 x 0.5 = 0.6.
      float p = float(n) * h->traits.chanceToThrowGrenade * (attack.targetInCover ? 3.0f : 1.0f) *
                (1.0f - (target ? SmoothedSpeed(target) : 0.0f));
      if (p > 1.0f) p = 1.0f;
      if (Random_Float() < p) switchToLauncher = true;
    }
  }
  // The decision outlives this update. Slot 4 is asked for again whenever no slot change is
  // queued, until the launcher is the current item and its state is past changing out; only then
  // is the flag cleared.
  if (!switchToLauncher) return;
  if (h->GetCurrentItem() == secondary && secondary->state > Equipment::STATE_CHANGING_OUT) {
    switchToLauncher = false;
    return;
  }
  if (!HasQueued(h, HCMD_SELECT_SLOT)) QueueSelectSlot(h, 4);
}

void Activity_Engage::DecideGrenade(Human_Server* h, int32_t now, bool hiding, bool outOfAmmo) {
  Human_Server* target = attack.GetTarget();
  if (hiding || !target) return;
  Equipment* grenade = h->FindEquipmentOfType(EQUIPMENT_GRENADE);
  if (!grenade || !grenade->HasCountLeft()) return;
  const auto* t = dynamic_cast<const EqpGrenade_Template*>(grenade->GetTemplate());
  const float radius = t ? t->projectile.GetMaxEffectRadius() : 0.0f;
  // A radius of zero also stands for a template of another class. He throws only when standing
  // still.
  if (!(radius > 0.0f) || h->IsMoving()) return;
  if (!(attack.distance > 4.0f && attack.distance < 25.0f)) return;
  if (now - lastGrenadeTime < 5000) return;
  // Set before the roll, so a failed roll also costs 5 seconds. Otherwise a roll on each update
  // would make even a small chance a near certainty.
  lastGrenadeTime = now;
  const int32_t n = AI_CountHumansInRadius(attack.targetPosition, 0.8f * radius);
  // Example: two humans near the target and a trait of 0.2 give 0.4; a target in cover doubles it
  // to 0.8, and its speed of 0.5 m/s halves that to 0.4. The factors can push the product past 1,
  // hence the cap.
  float p = float(n) * h->traits.chanceToThrowGrenade;
  if (attack.targetInCover) p *= 2.0f;
  if (inCover) p *= 1.5f;
  if (outOfAmmo) p *= 1.5f;
  if (TargetFaces(target, h)) p *= 1.5f;
  p *= 1.0f - SmoothedSpeed(target);
  if (p > 1.0f) p = 1.0f;
  if (!(Random_Float() < p)) return;
  // The scatter grows with distance: 0.9 m at 10 m and nearly 1.5 m at 25 m, scaled by a separate
  // signed random number on each axis.
  const float spread = attack.distance * 0.04f + 0.5f;
  const float dx = Random_FloatSigned(), dz = Random_FloatSigned();
  Vector3 landing(attack.targetPosition.x + spread * dx, 0.5f, attack.targetPosition.y + spread * dz);
  // The spread must not carry the throw off the map.
  if (const GameServer* server = Server_Current(); server && server->mapWidth > 0 && server->mapHeight > 0) {
    // The map is centred on the origin, so a width of 80 allows x from -40 to 40. Without a server
    // or a map size the landing point stays as rolled.
    const float hx = float(server->mapWidth) * 0.5f, hz = float(server->mapHeight) * 0.5f;
    landing.x = std::fmin(std::fmax(landing.x, -hx), hx);
    landing.z = std::fmin(std::fmax(landing.z, -hz), hz);
  }
  h->QueueThrowGrenade(h->FindSlotOfItem(grenade), h->GetBoundsCenter(), landing, target);
}

// ---------------------------------------------------------------------------
// ENGAGE_SUICIDE
//
// The run is planned again when the target changes, when it has moved more
// than 2 m from the goal of the last path, or when the bomber has stopped
// short of it: a target that keeps walking is always reached, while a
// steadily moving one does not cost a new path every update.

Activity_Suicide::Activity_Suicide() : targetPoint(g_InvalidPoint2D) {}

void Activity_Suicide::Start(BrainNPC* brain, const sEvent&) {
  brain->moveController.Stop(sMoveController::STATE_STOPPED);
  brain->owner->PlayVox("VOX_SUICIDE_SHOUT", true);
}

bool Activity_Suicide::Update(BrainNPC* brain) {
  Human_Server* h = brain->owner;
  sMoveController& mover = brain->moveController;
  const int32_t now = Server_GameTime();
  if (h->IsCrouched()) AskStance(h, false);
  Human_Server* previous = attack.GetTarget();
  const bool hadTarget = attack.targetId != 0;
  const bool changed = attack.SelectTargetByCost(h);
  Human_Server* target = attack.GetTarget();
  if (target) {
    targetPoint = Ground(target->position);
    SetCombatPoint(brain, targetPoint);
    // goal is where the target stood when the last path was ordered, so this measures its drift
    // since then and not its distance from him.
    const bool strayed = (targetPoint - goal).Length() > 2.0f;
    const bool stoppedShort = !mover.moving && attack.distance >= 1.5f;
    if (changed || strayed || stoppedShort) {
      goal = targetPoint;
      mover.MoveTo(goal, true, false);
    }
    FaceToward(h, targetPoint);
    const int32_t bombSlot = h->FindSlotByEquipmentType(EQUIPMENT_SUICIDE_BOMB);
    // Slot 0 counts as having no bomb. Within 1.5 m he halts and asks for the slot once; the queue
    // check keeps later updates from stacking the request.
    if (bombSlot && attack.distance < 1.5f) {
      mover.Stop(sMoveController::STATE_STOPPED);
      if (h->GetCurrentItem() != h->inventory.Get(bombSlot) && !HasQueued(h, HCMD_SELECT_SLOT))
        QueueSelectSlot(h, bombSlot);
    }
    return false;
  }
  const sEvent* hurt = nullptr;
  for (int32_t i = 0; i < brain->PendingCount() && !hurt; ++i)
    if (brain->PendingEvent(i).type == SELF_TOOK_DAMAGE) hurt = &brain->PendingEvent(i);
  if (hurt) {
    mover.Stop(sMoveController::STATE_STOPPED);
    Vector2 back(hurt->point2.x, hurt->point2.z);
    if (!IsInvalidPoint(hurt->point2) && back.Length() > 0.0f) {
      back.Normalize();
      // point2 is used as a direction, and he turns to a point 2 m against it. Standing at (10, 5)
      // with a direction of (3, 0), he faces (8, 5). An invalid or zero vector is left out because
      // it cannot be normalised.
      targetPoint = Ground(h->position) - back * 2.0f;
    }
  } else if (hadTarget && (!previous || !previous->IsAlive())) {
    mover.Stop(sMoveController::STATE_STOPPED);
  } else if (hadTarget && !IsInvalidPoint(targetPoint)) {
    // The target is alive but no longer selected, so he runs on to the place where it was last
    // known.
    mover.MoveTo(targetPoint, true, false);
  }
  if (!IsInvalidPoint(targetPoint)) FaceToward(h, targetPoint);
  // Arriving starts a wait of 3 seconds. He is done once that is over and he stands upright and
  // still.
  if (mover.arrived) timer = now + 3000;
  return !h->IsCrouched() && !mover.moving && now >= timer;
}

// ---------------------------------------------------------------------------
// EXECUTE_HOSTAGE

void Activity_GoExecuteHostage::Start(BrainNPC* brain, const sEvent&) {
  ChooseHostage(brain);
  brain->owner->fogOfWarVisibility = FOW_FULL;
}

// Leaves attack with either a hostage he can act on or no target at all. No target makes the next
// Update report done, so each failure below clears it.
void Activity_GoExecuteHostage::ChooseHostage(BrainNPC* brain) {
  Human_Server* h = brain->owner;
  sMoveController& mover = brain->moveController;
  mover.Stop(sMoveController::STATE_STOPPED);
  attack.Reset();
  GameServer* server = Server_Current();
  Human_Server* best = nullptr;
  // Squared metres, so only hostages nearer than 100 m are considered. Comparing squares avoids a
  // root for each human.
  float bestSq = 10000.0f;
  for (LinkedList<Human_Server>* n = LinkedList<Human_Server>::ClassList().first; n; n = n->next) {
    Human_Server* other = n->owner;
    if (other == h || other->humanType != HUMAN_HOSTAGE || !other->IsAlive()) continue;
    // The class list holds humans whatever list they are in; only those in the current server's
    // entity list count, and without a server nobody does.
    if (!server || other->gameNode.head != &server->entityList) continue;
    const float sq = (Ground(other->position) - Ground(h->position)).LengthSquared();
    if (sq < bestSq) {
      bestSq = sq;
      best = other;
    }
  }
  attack.SetTarget(best);
  // Filled in by hand, as this activity does not call SelectTarget. Update replaces the distance
  // once he stands near her.
  attack.distance = 10.0f;
  attack.lofCode = sAttack::LOF_TARGET;
  attack.lofEntityId = best ? best->id : 0;
  attack.RollBurst();
  if (!best) return;
  Vector2 spot;
  if (!AI_FindFiringPosition(h, best->position, best->collisionSlot, 0.5f, 2.0f, 6.0f, &spot)) {
    // Already within reach of her, he fires from where he stands rather than
    // giving up: a crowded room can leave no free place on the search's lines,
    // and giving up every tick left the execution hanging forever.
    const float d = (Ground(best->position) - Ground(h->position)).Length();
    if (d > 0.5f && d < 6.0f) {
      attack.targetPosition = Ground(best->position);
      best->fogOfWarVisibility = FOW_FULL;
      // No move is ordered on this path, so the pause that Update measures before firing has to
      // start here, and the threat is spoken here instead of on arrival.
      lastMoveTime = Server_GameTime();
      GameServer* server = Server_Current();
      if (server && !server->hostageThreat) {
        h->PlayVox("VOX_THREATEN_HOSTAGE", true);
        server->hostageThreat = true;
      }
      return;
    }
    attack.SetTarget(nullptr);
    return;
  }
  mover.MoveTo(spot, true, false);
  // MoveTo reports a missing path through the state, so it has to be read right after the call.
  if (mover.state == sMoveController::STATE_NO_PATH) {
    attack.SetTarget(nullptr);
    return;
  }
  attack.targetPosition = Ground(best->position);
  best->fogOfWarVisibility = FOW_FULL;
}

bool Activity_GoExecuteHostage::Update(BrainNPC* brain) {
  Human_Server* h = brain->owner;
  sMoveController& mover = brain->moveController;
  const int32_t now = Server_GameTime();
  Human_Server* hostage = attack.GetTarget();
  if (!hostage) return true;
  if (!hostage->IsAlive()) {
    ChooseHostage(brain);
    return false;
  }
  const float d = (Ground(hostage->position) - Ground(h->position)).Length();
  const bool near = d > 0.5f && d < 6.0f;
  if (mover.arrived) {
    lastMoveTime = now;
    // She may have moved while he was on his way; he then chooses again, possibly another hostage.
    if (!near) {
      ChooseHostage(brain);
      return false;
    }
    GameServer* server = Server_Current();
    // The flag belongs to the server, not to this activity, so the line is not repeated by another
    // executioner while it is set.
    if (server && !server->hostageThreat) {
      h->PlayVox("VOX_THREATEN_HOSTAGE", true);
      server->hostageThreat = true;
    }
  }
  // Renewed while he moves, so the 1500 ms count from the moment he halts: stopping at 10000, he
  // only draws his weapon until 11500 and fires after that.
  if (mover.moving) lastMoveTime = now;
  if (!mover.moving && near) {
    attack.distance = d;
    attack.targetPosition = Ground(hostage->position);
    FaceToward(h, attack.targetPosition);
    if (now - lastMoveTime < 1500) {
      if (h->commands.Count() == 0) h->DrawWeapon();
    } else {
      const int32_t r = AI_UpdateFiring(h, &attack);
      if (r == 2) {
        const Firearm* ready = h->GetReadyFirearm();
        // A result of 2 leads to a reload only if the weapon is empty or already in a cyclic
        // reload, and only with an empty queue, so updates do not stack reloads.
        if (ready && (ready->IsEmpty() || ready->cyclicReloadRunning) && h->commands.Count() == 0)
          h->AddReloadCommand(false);
      } else if (h->commands.Count() == 0) {
        h->DrawWeapon();
      }
    }
  }
  return false;
}

namespace {
// Repeated alarms must not restart an execution under way.
bool AcceptExecuteHostage(BrainNPC* brain, const sEvent&) { return brain && brain->activityId != EXECUTE_HOSTAGE; }
}  // namespace

// A null filter accepts each event. Of these three only EXECUTE_HOSTAGE can refuse one, while it
// is the brain's current activity.
AI_REGISTER_ACTIVITY(ENGAGE_ENEMY, Activity_Engage, nullptr);
AI_REGISTER_ACTIVITY(ENGAGE_SUICIDE, Activity_Suicide, nullptr);
AI_REGISTER_ACTIVITY(EXECUTE_HOSTAGE, Activity_GoExecuteHostage, &AcceptExecuteHostage);

}  // namespace AI

// With ranges of 5, 15 and 30 m: at 40 m he wants 28.5, and at 20 m he wants 15 when calm but
// keeps his 20 under fire. Under fire at 3 m he backs off to 6, and at 29 m he comes in to 28.5.
// The factors 1.2 and 0.95 keep the result off the two limits, which Update counts as out of
// range.
float AI_PreferredCombatDistance(float dist, float minimum, float optimal, float maximum, bool underFire) {
  if (dist >= maximum) return 0.95f * maximum;
  if (!underFire) return optimal;
  const float kept = std::fmax(1.2f * minimum, dist);
  return kept > 0.95f * maximum ? 0.95f * maximum : kept;
}
