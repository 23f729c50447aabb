// The 33 plan actions as the server carries them out: the update that turns
// each into queued human commands and tells when it is done, and the finish
// that undoes what a cancelled or completed action left queued.
#include <cmath>

#include "common/gameplay/gameplay.h"
#include "core/log.h"
#include "core/networkprotocol/bitpacker.h"
#include "server/actionwp_server/actionwp_internal.h"
#include "server/actionwp_server/actionwp_server.h"
#include "server/actionwp_server/planworld.h"
#include "server/human_server/human_server.h"

using namespace ActionWPInternal;
using sCommand = Human_Server::sCommand;

namespace {

// LOOK_AT_DIR ends once the owner has walked more than this far past the waypoint's point. The
// other two look types use the next limit, so far away that in practice they last until something
// else ends them.
constexpr float kLookDirDoneMeters = 1.0f;
constexpr float kLookLockedDoneMeters = 9999.0f;
// The throw action reports done this long before the grenade goes off, so the owner is already
// released at the moment of detonation.
constexpr int32_t kThrowEarlyMs = 140;
// JUMP_THROUGH_WINDOW's progress: 0 to 2 counts the breaks queued so far, 3 means the jump itself
// is queued. Raising this limit to 3 would make the two meanings collide.
constexpr int32_t kMaxWindowBreaks = 2;
// THROW_GRENADE's progress: 0 not thrown, 1 thrown, anything else the
// server time (as an unsigned word) at which the grenade goes off.
constexpr int32_t kThrowQueued = 1;

bool CodePending(const ActionWP_Server* wp) { return wp->data.goCode != sActionWPData::GOCODE_NONE; }

// Height is ignored, so slopes and stairs count only by their ground length.
float GroundDistance(const Vector3& a, const Vector3& b) {
  const float dx = b.x - a.x, dz = b.z - a.z;
  return std::sqrt(dx * dx + dz * dz);
}

// A living human target; the person actions only work on those.
Human_Server* LivingHumanTarget(const ActionWP_Server* wp) {
  // A missing target, a target that is no human and a dead one all come back as null, which the
  // person actions take as nothing left to do.
  Human_Server* h = AsHuman(wp->GetTarget());
  return (h && h->IsAlive()) ? h : nullptr;
}

// Removes queued commands of a type from the head on; all of them, or the first only.
void RemoveQueued(Human_Server* h, int32_t type, bool all) {
  // The index advances only past a command that is kept; after a removal the next command has
  // moved into the same place and must be tested too.
  for (uint32_t i = 0; i < h->commands.Count();) {
    if (h->commands.At(i).type == type) {
      h->commands.RemoveAt(i);
      if (!all) return;
    } else {
      ++i;
    }
  }
}

// The first small breakable from the waypoint towards point 2, past the owner's own collision.
Entity_Common* BreakableAhead(const ActionWP_Server* wp, const Human_Server* owner) {
  float dx = wp->data.point2.x - wp->GetPosition().x;
  float dz = wp->data.point2.z - wp->GetPosition().z;
  const float length = std::sqrt(dx * dx + dz * dz);
  // When point 2 lies straight above or on the waypoint the length is 0, and the direction stays
  // (0, 0) instead of being divided by zero.
  if (length > 0.0f) dx /= length, dz /= length;
  return Gameplay_FindSmallBreakableAhead(owner->collisionSlot, wp->GetPosition().x, wp->GetPosition().z, dx, dz);
}

bool Nothing(ActionWP_Server*) { return true; }
void NoFinish(ActionWP_Server*) {}

// ---------------------------------------------------------------------------
// Weapons and stance

bool UpdateReload(ActionWP_Server* wp) {
  // The reload is queued at once, even while a go-code is pending; the code only delays
  // completion. Progress goes from 0 to 1 on the first update so that the further updates during
  // that wait do not queue another reload.
  Human_Server* owner = wp->GetOwner();
  if (owner && wp->data.progress == 0) {
    wp->data.progress = 1;
    const Equipment* item = owner->GetCurrentItem();
    if (item && item->GetEquipmentType() == EQUIPMENT_FIREARM && item->state >= Equipment::STATE_READY &&
        !item->IsMagazineFull()) {
      // Next to cover a standing owner kneels for the reload and stands up after.
      const bool kneel = !owner->IsCrouched() && Gameplay_IsNearCover(owner->GetPosition().x, owner->GetPosition().z);
      if (kneel) {
        QueueHalt(owner, false);
        QueueStance(owner, true);
      }
      // Queue order matters here: halt, kneel and reload go in first, the second halt call and
      // standing up after them. An owner already crouched, or away from cover, gets the reload
      // command alone and keeps his stance.
      owner->AddReloadCommand(true);
      if (kneel) {
        QueueHalt(owner, true);
        QueueStance(owner, false);
      }
    }
  }
  return !CodePending(wp);
}

bool UpdateSwitchWeapon(ActionWP_Server* wp) {
  Human_Server* owner = wp->GetOwner();
  if (owner && wp->data.progress == 0) {
    wp->data.progress = 1;
    const Inventory_Server& inv = owner->inventory;
    int32_t slot = 0;
    // Slots 1 and 4 alternate: holding slot 1's item with slot 4 filled picks 4, while holding 4
    // or anything else picks 1 if it is filled. With slot 1 empty it picks 4, and with both empty
    // slot stays 0 and no selection is queued.
    if (inv.current && inv.current == inv.Get(1) && inv.Get(4))
      slot = 4;
    else if (inv.Get(1))
      slot = 1;
    else if (inv.Get(4))
      slot = 4;
    QueueHalt(owner, false);
    if (slot != 0) QueueSelectSlot(owner, slot);
    QueueHalt(owner, true);
  }
  return !CodePending(wp);
}

bool UpdateCrouchToggle(ActionWP_Server* wp) {
  if (CodePending(wp)) return false;
  Human_Server* owner = wp->GetOwner();
  // The stance is read after the go-code has cleared, so the toggle goes by how the owner stands
  // at that moment, not by how he arrived.
  QueueStance(owner, !owner->IsCrouched());
  return true;
}

bool UpdateGrenadeLauncher(ActionWP_Server* wp) {
  if (CodePending(wp)) return false;
  Human_Server* owner = wp->GetOwner();
  const int32_t slot = wp->data.itemSlot;
  const Equipment* item = owner->inventory.Get(slot);
  if (!item || item->GetEquipmentType() != EQUIPMENT_FIREARM) return true;
  // Taken before anything is queued, because the commands run later and the current item will then
  // be the launcher's weapon. The last selection brings this slot back.
  const int32_t previous = owner->FindSlotOfItem(owner->GetCurrentItem());
  QueueHalt(owner, false);
  QueueSelectSlot(owner, slot);
  // The action is done as soon as the commands are queued. It has no finish operation that would
  // take them out again, so the launch still runs after the waypoint is completed.
  if (sCommand* c = owner->AddCommand(HCMD_LAUNCH_PROJECTILE, true)) {
    c->slot = slot;
    c->pointA = wp->data.point1;
    c->pointB = wp->data.point2;
  }
  QueueSelectSlot(owner, previous);
  QueueHalt(owner, true);
  return true;
}

// ---------------------------------------------------------------------------
// Looking

// Ground length of the owner's path walked since the waypoint's point.
float WalkedPast(const ActionWP_Server* wp, const Human_Server* owner) {
  const sPath& path = owner->path;
  int32_t from = wp->data.pathIndex < 0 ? 0 : wp->data.pathIndex;
  // Only whole path segments already behind the owner count. With pathIndex 2 and currentIndex 5,
  // last is 4 and the segments 2-3 and 3-4 are summed; with currentIndex 3, last is 2 and the sum
  // is 0. Progress inside the current segment adds nothing, so a look can end only when a path
  // point is passed.
  int32_t last = owner->path.currentIndex - 1;  // the point before the current one
  if (last > path.Count() - 1) last = path.Count() - 1;
  float sum = 0.0f;
  for (int32_t i = from; i < last; ++i) sum += GroundDistance(path.points[i], path.points[i + 1]);
  return sum;
}

bool UpdateLook(ActionWP_Server* wp) {
  Human_Server* owner = wp->GetOwner();
  Vector3 direction;
  float distance = 0.0f;
  wp->data.GetAimDirection(direction, distance);
  const bool busy = IsBusy(owner);
  const bool requested = (wp->data.flags & sActionWPData::FLAG_FACING_LOCK) != 0;
  const bool walking = owner->HasPathPointsLeft() && !owner->IsHalted() && owner->currentSpeed != 0.0f;
  // A busy owner who stands still keeps the facing his commands need, unless the waypoint asks for
  // the facing lock. In the other cases the look direction is set again on every update.
  if (walking || !busy || requested) {
    // This waypoint's own body lock is lifted before the new direction is set and put back below
    // when walking or requested. A lock held by another waypoint is not lifted here.
    if (owner->facingHolder == wp->id) owner->flags &= ~uint32_t(HUMANFLAG_BODY_LOCKED);
    owner->SetLookDirection(direction);
    if (walking || requested) {
      owner->flags |= HUMANFLAG_BODY_LOCKED;
      owner->facingHolder = wp->id;
    }
    // While commands are running the aim is left to them; only the look direction follows the
    // waypoint.
    if (!busy) owner->SetAimDirection(direction);
  }
  // Tested after the facing code, so the owner already looks the right way while he waits for the
  // go-code.
  if (CodePending(wp)) return false;
  const float limit = wp->data.type == ACTIONWP_LOOK_AT_DIR ? kLookDirDoneMeters : kLookLockedDoneMeters;
  return WalkedPast(wp, owner) > limit;
}

void FinishLook(ActionWP_Server* wp) {
  Human_Server* owner = wp->GetOwner();
  // Another waypoint may have taken over the facing since; its lock must survive the end of this
  // one.
  if (!owner || owner->facingHolder != wp->id) return;
  owner->flags &= ~uint32_t(HUMANFLAG_BODY_LOCKED);
  // The holder goes too: a stale holder would keep every later unlock from
  // freeing the body.
  owner->facingHolder = 0;
}

bool UpdateWaitForGoCode(ActionWP_Server* wp) { return wp->UpdateGoCodeWait(); }

// ---------------------------------------------------------------------------
// Movement

bool UpdateSprint(ActionWP_Server* wp) {
  if (CodePending(wp)) return false;
  Human_Server* owner = wp->GetOwner();
  // A sprint at the head of the queue is already running, so this update adds no second one behind
  // it.
  if (owner->GetHeadCommandType() == HCMD_SPRINT) return false;
  QueueStance(owner, false);
  owner->AddCommand(HCMD_SPRINT, true);
  return false;  // ends at the path's end or by the client
}

void FinishSprint(ActionWP_Server* wp) {
  Human_Server* owner = wp->GetOwner();
  if (!owner) return;
  RemoveQueued(owner, HCMD_SPRINT, true);
  // The modifiers are reset only if the sprint had really begun; otherwise they may belong to
  // something else and are left alone.
  if (owner->flags & HUMANFLAG_SPRINTING) {
    owner->flags &= ~uint32_t(HUMANFLAG_SPRINTING);
    owner->moveSpeedModifier = 0;
    owner->turnSpeedModifier = 0;
  }
}

bool UpdateJumpObstacle(ActionWP_Server* wp) {
  if (CodePending(wp)) return false;
  Human_Server* owner = wp->GetOwner();
  QueueHalt(owner, false);
  // The landing point travels with the command, so the jump does not need the waypoint, which is
  // done right after queueing.
  if (sCommand* c = owner->AddCommand(HCMD_JUMP_OBSTACLE, true)) c->pointA = wp->data.point2;
  QueueHalt(owner, true);
  return true;
}

bool UpdateJumpWindow(ActionWP_Server* wp) {
  // The update after the jump was queued ends the action. The test comes first so that neither the
  // go-code nor a busy owner can delay it.
  if (wp->data.progress == 3) return true;
  if (CodePending(wp)) return false;
  Human_Server* owner = wp->GetOwner();
  // Each break must be over before the next look ahead, or the same unbroken pane would be found
  // and counted twice.
  if (IsBusy(owner)) return false;
  // One pane takes progress from 0 to 1; the next look finds nothing, sets 2 and falls through to
  // the jump. After two breaks no further pane is looked for and the jump is queued whatever is
  // still ahead.
  if (wp->data.progress < kMaxWindowBreaks) {
    if (Entity_Common* pane = BreakableAhead(wp, owner)) {
      owner->QueueBreakWindow(pane);
      ++wp->data.progress;
      return false;
    }
    wp->data.progress = kMaxWindowBreaks;
  }
  // The slot is noted before the holster command is queued, so that the selection after the jump
  // can bring the same item back into his hands.
  const int32_t held = owner->FindSlotOfItem(owner->GetCurrentItem());
  QueueHalt(owner, false);
  owner->AddCommand(HCMD_HOLSTER, true);
  if (sCommand* c = owner->AddCommand(HCMD_JUMP_WINDOW, true)) c->pointA = wp->data.point2;
  QueueSelectSlot(owner, held);
  QueueHalt(owner, true);
  wp->data.progress = 3;
  return false;
}

void FinishJumpWindow(ActionWP_Server* wp) {
  Human_Server* owner = wp->GetOwner();
  if (!owner) return;
  // Up to this value no jump has been queued and only a window break can be pending, so cancelling
  // that is enough.
  if (wp->data.progress <= kMaxWindowBreaks) {
    owner->CancelBreakWindow();
    return;
  }
  // A jump at the head is under way: it lands at once.
  if (const sCommand* head = owner->commands.Head())
    if (head->type == HCMD_JUMP_OBSTACLE || head->type == HCMD_JUMP_WINDOW) {
      Matrix3 r;
      owner->GetRotation(r);
      owner->SetTransform(owner->GetScale(), head->pointA, r);
      owner->ReleaseFacingLocks();
    }
  // The queue is cleaned only after the landing above, which still reads its position from the
  // head command.
  RemoveQueued(owner, HCMD_JUMP_OBSTACLE, true);
  RemoveQueued(owner, HCMD_JUMP_WINDOW, true);
}

// ---------------------------------------------------------------------------
// Doors

bool UpdateDave(ActionWP_Server* wp) { return wp->UpdateDaveAction(); }

bool UpdateUnlock(ActionWP_Server* wp) {
  // Only the crowbar holds back until the go-code; picking the lock starts right away. Once the
  // lock is gone, the door action that either type may turn into waits for the code itself.
  if (wp->data.type == ACTIONWP_CROWBAR && CodePending(wp)) return false;
  Entity_Common* door = wp->GetTarget();
  if (!PlanWorld::IsDave(door) || PlanWorld::IsDaveOpenOrOpening(door)) return true;
  Human_Server* owner = wp->GetOwner();
  // The action stays on this branch until the door is no longer locked, and asks for the unlock
  // again on each update.
  if (PlanWorld::IsDaveLocked(door)) {
    owner->QueueUnlockDave(wp->data.itemSlot, door);
    return false;
  }
  // Unlocked already: open it on the way through, or nothing is left to do.
  const int32_t from = owner->path.currentIndex > 0 ? owner->path.currentIndex - 1 : 0;
  // The search starts one point before the current one, so the segment being walked is included:
  // currentIndex 4 starts at 3, and 0 stays 0. If the remaining path crosses the door, the
  // waypoint changes type in place, and later updates open or kick the door.
  if (Gameplay_FindPathCrossing(owner->path.points.Data(), owner->path.Count(), from, door) != -1) {
    wp->data.type = wp->data.type == ACTIONWP_CROWBAR ? ACTIONWP_DAVE_KICK : ACTIONWP_DAVE_OPEN;
    return false;
  }
  return true;
}

void FinishUnlock(ActionWP_Server* wp) {
  Human_Server* owner = wp->GetOwner();
  if (!owner) return;
  for (uint32_t i = 0; i < owner->commands.Count(); ++i) {
    const sCommand& c = owner->commands.At(i);
    if (c.type != HCMD_UNLOCK_DAVE) continue;
    // The door id is copied first, because c refers into the queue and is not valid for this
    // command after the removal.
    const uint32_t doorId = c.target;
    owner->commands.RemoveAt(i);
    // Removing the command is not enough: the door keeps its own unlock state, which has to be
    // stopped as well.
    if (Entity_Common* door = FindEntity(doorId)) PlanWorld::StopDaveUnlock(door);
    return;
  }
}

bool UpdateDynamicHammer(ActionWP_Server* wp) {
  Entity_Common* door = wp->GetTarget();
  if (!PlanWorld::IsDave(door) || PlanWorld::IsDaveOpenOrOpening(door)) return true;
  // With the lock gone, by the ram or by someone else, the rest is an ordinary kick, so the
  // waypoint becomes one.
  if (!PlanWorld::IsDaveLocked(door)) {
    wp->data.type = ACTIONWP_DAVE_KICK;
    return false;
  }
  Human_Server* owner = wp->GetOwner();
  Vector3 toDoor = door->GetPosition() - wp->GetPosition();
  const float length = toDoor.Length();
  if (length > 0.0f) toDoor = toDoor * (1.0f / length);
  // Old locks are released before the owner is turned to the door and locked again. Holder 0 marks
  // the lock as belonging to no look waypoint, so a look action that finishes meanwhile does not
  // undo it.
  owner->ReleaseFacingLocks();
  owner->SetLookDirection(toDoor);
  owner->SetAimDirection(toDoor);
  owner->flags |= HUMANFLAG_BODY_LOCKED | HUMANFLAG_AIM_LOCKED;
  owner->facingHolder = 0;
  // Turning to the door and taking out the hammer happen before the go-code test, so the owner
  // stands ready while waiting. Progress makes sure the selection is queued only once.
  if (wp->data.progress == 0) {
    wp->data.progress = 1;
    QueueSelectSlot(owner, wp->data.itemSlot);
  }
  if (CodePending(wp)) return false;
  if (sCommand* c = owner->AddCommand(HCMD_RAM_DAVE, true)) {
    c->slot = owner->FindSlotByEquipmentType(EQUIPMENT_DYNAMIC_HAMMER);
    c->target = door->id;
  }
  return false;
}

void FinishDynamicHammer(ActionWP_Server* wp) {
  Human_Server* owner = wp->GetOwner();
  if (!owner) return;
  // The facing locks set during the update are undone through the queue, followed by a switch back
  // to a firearm between the two halt calls.
  QueueLockFacing(owner, false);
  QueueHalt(owner, false);
  QueueSelectSlot(owner, owner->FindSlotByEquipmentType(EQUIPMENT_FIREARM));
  QueueHalt(owner, true);
}

// ---------------------------------------------------------------------------
// Grenades, charges and the camera

bool UpdateThrowGrenade(ActionWP_Server* wp) {
  if (CodePending(wp)) return false;
  Human_Server* owner = wp->GetOwner();
  int32_t& progress = wp->data.progress;
  // Progress runs from 0 (nothing thrown) to 1 (throw queued) to the detonation time. At server
  // time 10000 with 2500 ms left, 12500 is stored and the action is done from 12360 on.
  if (progress == 0) {
    Entity_Common* target = wp->GetTarget();
    const Equipment* item = owner->inventory.Get(wp->data.itemSlot);
    if (item && item->HasCountLeft()) {
      owner->QueueThrowGrenade(wp->data.itemSlot, wp->data.point1, wp->data.point2,
                               PlanWorld::IsDave(target) ? target : nullptr);
      progress = kThrowQueued;
      return false;
    }
    // No grenade left: the door it was meant for is opened by hand.
    if (PlanWorld::IsDave(target)) return wp->UpdateDaveAction();
    return true;
  }
  const uint32_t now = ServerTime();
  if (progress == kThrowQueued) {
    int32_t toDetonation = 0;
    // With no projectile of the owner's to be found there is no detonation to wait for, and the
    // action ends.
    if (!PlanWorld::FindOwnProjectile(owner, &toDetonation)) return true;
    uint32_t at = now + uint32_t(toDetonation);
    if (at == 0 || at == uint32_t(kThrowQueued)) at = 2;  // those values are states, not times
    progress = int32_t(at);
    return false;
  }
  // Unsigned differences keep the comparison right when the clock wraps.
  return int32_t(now - (uint32_t(progress) - uint32_t(kThrowEarlyMs))) >= 0;
}

bool UpdatePlantExplosives(ActionWP_Server* wp) {
  // A charge at point 2 means the planting is over, but the action stays open. The event is
  // unreliable, so sending it again on each update makes up for a lost one.
  if (PlanWorld::FindChargeNear(wp->data.point2)) {
    wp->Net_BeginUnreliableEvent(ENTITYEVENT_CHARGE_PLANTED);
    return false;
  }
  Entity_Common* target = wp->GetTarget();
  if (!target || target->health < 1.0f) return true;
  const bool dave = PlanWorld::IsDave(target);
  if (dave && PlanWorld::IsDaveOpenOrOpening(target)) return true;
  Human_Server* owner = wp->GetOwner();
  const Equipment* item = owner->inventory.Get(wp->data.itemSlot);
  if (item && item->GetEquipmentType() == EQUIPMENT_EXPLOSIVE_CHARGE && item->HasCountLeft()) {
    owner->QueuePlaceCharge(wp->data.itemSlot, target, wp->data.point2, wp->data.point1);
    return false;
  }
  // Without a usable charge the action is over for an ordinary target. At a door it stays open
  // until the door opens, is destroyed or disappears, or the action is ended from elsewhere.
  return !dave;
}

void FinishPlantExplosives(ActionWP_Server* wp) {
  Human_Server* owner = wp->GetOwner();
  if (!owner) return;
  for (uint32_t i = 0; i < owner->commands.Count(); ++i) {
    const sCommand& c = owner->commands.At(i);
    if (c.type != HCMD_PLACE_CHARGE) continue;
    // The cancelled command may have left the charge in the middle of its use. Its state is set
    // back and the timer event sent before the removal, since c refers to the command being
    // removed.
    if (Equipment* item = owner->inventory.Get(c.slot)) item->state = Equipment::STATE_READY;
    owner->Net_BeginUnreliableEvent(ENTITYEVENT_TIMER)->WriteBit(false);
    owner->commands.RemoveAt(i);
    return;
  }
}

bool UpdateWaitingForDetonation(ActionWP_Server* wp) { return PlanWorld::FindChargeNear(wp->data.point2) == nullptr; }

bool UpdateSpyCamera(ActionWP_Server* wp) {
  // The camera also works without a target, at point 2 alone. With a target it needs a door that
  // is still closed, and the action ends as soon as that door opens. Nothing else completes it
  // here.
  if (wp->data.targetId != 0) {
    const Entity_Common* target = wp->GetTarget();
    if (!PlanWorld::IsDave(target) || PlanWorld::IsDaveOpenOrOpening(target)) return true;
  }
  wp->GetOwner()->QueueSpyCamera(wp->data.itemSlot, wp->data.targetId, wp->data.point2);
  return false;
}

void FinishSpyCamera(ActionWP_Server* wp) {
  if (Human_Server* owner = wp->GetOwner()) RemoveQueued(owner, HCMD_SPY_CAMERA, false);
}

// ---------------------------------------------------------------------------
// Windows

bool UpdateWindowClear(ActionWP_Server* wp) {
  if (CodePending(wp)) return false;
  Human_Server* owner = wp->GetOwner();
  // The first break is queued even for a busy owner. Later ones wait until he is free, since the
  // pane being broken would otherwise be found again. Unlike the jump there is no limit: the
  // action goes on until no pane is left ahead.
  if (wp->data.progress > 0 && IsBusy(owner)) return false;
  Entity_Common* pane = BreakableAhead(wp, owner);
  if (!pane) return true;
  owner->QueueBreakWindow(pane);
  ++wp->data.progress;
  return false;
}

void FinishBreakWindows(ActionWP_Server* wp) {
  if (Human_Server* owner = wp->GetOwner()) owner->CancelBreakWindow();
}

// ---------------------------------------------------------------------------
// People

bool UpdateArrest(ActionWP_Server* wp) {
  // ARREST and SECURE_HOSTAGE share this update. It ends when the person is restrained, dies or
  // disappears, or when a bad guy has not surrendered or no longer does; until then the arrest is
  // requested on each update.
  if (CodePending(wp)) return false;
  Human_Server* person = LivingHumanTarget(wp);
  if (!person) return true;
  // Restrained already: arrested, or secured (a hostage is never arrested,
  // and securing it again would credit the rescue again).
  if ((person->humanType == HUMAN_BADGUY && !person->surrendered) || person->arrested || person->secured) return true;
  wp->GetOwner()->QueueArrest(person, true);
  return false;
}

void FinishArrest(ActionWP_Server* wp) {
  if (Human_Server* owner = wp->GetOwner()) owner->CancelArrest();
}

bool UpdateToggleFollow(ActionWP_Server* wp) {
  Human_Server* person = LivingHumanTarget(wp);
  if (!person) return true;
  Human_Server* owner = wp->GetOwner();
  // The owner's turn towards the person is only queued, while the order reaches the person at once
  // and does not wait for it.
  owner->QueueFacePointAndWait(person->GetPosition().x, person->GetPosition().z);
  person->OrderFollow(owner, true);
  return true;
}

bool UpdateEvacuateHostage(ActionWP_Server* wp) {
  Human_Server* person = LivingHumanTarget(wp);
  if (!person) return true;
  wp->GetOwner()->QueueFacePointAndWait(person->GetPosition().x, person->GetPosition().z);
  person->OrderEvacuate();
  return true;
}

bool UpdateStopFollow(ActionWP_Server* wp) {
  // In the two AI actions the waypoint's owner is himself the one who follows or evacuates, so the
  // order goes to him and no target is needed.
  wp->GetOwner()->OrderFollow(nullptr, false);
  return true;
}

bool UpdateAIEvacuate(ActionWP_Server* wp) {
  wp->GetOwner()->OrderEvacuate();
  // Never reports done: the order is repeated on each update until the waypoint is ended from
  // elsewhere.
  return false;
}

// ---------------------------------------------------------------------------

const ActionWP_Server::sOperations kNone = {nullptr, Nothing, NoFinish};

// Indexed directly by action type, so the rows must keep the order of the type constants. A row
// left out would still compile, but would shift the later ones and leave null operations at the
// end. No type has a start operation, so callers must test start for null; update and finish are
// set in each row.
const ActionWP_Server::sOperations kOperations[ACTIONWP_TYPE_COUNT] = {
    kNone,                                                   // IGNORE
    {nullptr, UpdateReload, NoFinish},                       // RELOAD_WEAPON
    {nullptr, UpdateSwitchWeapon, NoFinish},                 // SWITCH_WEAPON
    {nullptr, UpdateLook, FinishLook},                       // LOOK_AT_DIR
    {nullptr, UpdateLook, FinishLook},                       // LOOK_AT_DIR_LOCKED
    {nullptr, UpdateLook, FinishLook},                       // LOOK_AT_POINT
    {nullptr, UpdateWaitForGoCode, NoFinish},                // WAIT_FOR_GOCODE
    {nullptr, UpdateSprint, FinishSprint},                   // SPRINT
    {nullptr, UpdateCrouchToggle, NoFinish},                 // CROUCH_TOGGLE
    {nullptr, UpdateJumpObstacle, NoFinish},                 // JUMP_OVER_OBSTACLE
    {nullptr, UpdateJumpWindow, FinishJumpWindow},           // JUMP_THROUGH_WINDOW
    {nullptr, UpdateGrenadeLauncher, NoFinish},              // GRENADE_LAUNCHER
    {nullptr, UpdateDave, NoFinish},                         // DAVE_KICK
    {nullptr, UpdateDave, NoFinish},                         // DAVE_OPEN
    {nullptr, UpdateThrowGrenade, NoFinish},                 // THROW_GRENADE
    {nullptr, UpdatePlantExplosives, FinishPlantExplosives}, // PLANT_EXPLOSIVES
    {nullptr, UpdateWaitingForDetonation, NoFinish},         // WAITING_FOR_DETONATION
    {nullptr, UpdateSpyCamera, FinishSpyCamera},             // SPY_CAMERA
    {nullptr, UpdateUnlock, FinishUnlock},                   // CROWBAR
    {nullptr, UpdateDynamicHammer, FinishDynamicHammer},     // DYNAMIC_HAMMER
    {nullptr, UpdateUnlock, FinishUnlock},                   // PICK_LOCK
    {nullptr, UpdateWindowClear, FinishBreakWindows},        // WINDOW_CLEAR
    {nullptr, UpdateArrest, FinishArrest},                   // ARREST
    {nullptr, UpdateToggleFollow, NoFinish},                 // TOGGLE_FOLLOW
    {nullptr, UpdateArrest, FinishArrest},                   // SECURE_HOSTAGE
    {nullptr, UpdateEvacuateHostage, NoFinish},              // EVACUATE_HOSTAGE
    {nullptr, UpdateStopFollow, NoFinish},                   // AI_STOP_FOLLOW
    {nullptr, UpdateAIEvacuate, NoFinish},                   // AI_EVACUATE
    kNone,                                                   // DAVE_LOCKPICK_MACHINE
    kNone,                                                   // DAVE_BREACH_SHOTGUN
    kNone,                                                   // DAVE_BREACH_BOLTCUTTER
    kNone,                                                   // DEFUSE_TIMEBOMB
    kNone,                                                   // RETRIEVE_EVIDENCE
};

}  // namespace

const ActionWP_Server::sOperations& ActionWP_Server::GetOperations(int32_t type) {
  // Both bounds are checked because the type indexes the table directly. A bad type falls back to
  // a row whose update returns true, so the waypoint completes instead of blocking the plan.
  if (type >= 0 && type < ACTIONWP_TYPE_COUNT) return kOperations[type];
  g_Logger.Printf("[Warning] ActionWP_Server::GetOperations() unknown action type %d, ignored\n", type);
  return kOperations[ACTIONWP_IGNORE];
}

bool ActionWP_Server::UpdateDaveAction() {
  if (CodePending(this)) return false;
  Entity_Common* door = GetTarget();
  if (!PlanWorld::IsDave(door) || PlanWorld::IsDaveOpenOrOpening(door)) return true;
  if (PlanWorld::IsDaveLocked(door)) return false;  // waits for the door to be opened otherwise
  // Only a DAVE_KICK kicks. A grenade throw that falls back to this keeps its own type and so
  // opens the door normally. The action is not done here but on a later update that sees the door
  // open or opening.
  if (Human_Server* owner = GetOwner()) owner->AddOpenDaveCommand(door, data.type == ACTIONWP_DAVE_KICK);
  return false;
}

bool ActionWP_Server::WaitsOnLock() const {
  const Entity_Common* door = GetTarget();
  if (!PlanWorld::IsDaveLocked(door) || PlanWorld::IsDaveOpenOrOpening(door)) return false;
  if (data.type == ACTIONWP_DAVE_OPEN || data.type == ACTIONWP_DAVE_KICK) return true;
  // Any progress other than 0 means the throw was already queued, and from then on the action
  // waits for the grenade and not for the door.
  if (data.type != ACTIONWP_THROW_GRENADE || data.progress != 0) return false;
  // A throw without a grenade left falls back to opening the door by hand.
  const Human_Server* owner = GetOwner();
  // A missing owner is treated like an empty slot: without a grenade the throw counts as a door
  // action.
  const Equipment* item = owner ? owner->inventory.Get(data.itemSlot) : nullptr;
  return !item || !item->HasCountLeft();
}

bool ActionWP_Server::UndoesLock() const { return ActionWP_UndoesLock(data.type); }

bool ActionWP_Server::UndoesLockHeldBy(const Human_Server* holder) const {
  // Example: the holder stands at a locked door with DAVE_OPEN and this action is a PICK_LOCK on
  // the same door, so the result is true. Without this exception each would wait for the other,
  // one for the lock and one for the place at the door. If this action is a DAVE_KICK, or the
  // holder has no current action on the target, it is false.
  const ActionWP_Server* theirs = CurrentActionOn(holder, data.targetId);
  return theirs && theirs->WaitsOnLock() && UndoesLock();
}
