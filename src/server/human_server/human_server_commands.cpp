// The server human's command queue and the handlers of the commands that
// concern only the human itself: slots, stance, pick-up, reload, discarding,
// halting, facing locks, waiting, stun, knock-back, sprint and animations.
// The door, window, jump and people commands have files of their own.
#include <cmath>
#include <cstring>

#include "common/animationlibrary/animationlibrary.h"
#include "common/collisionworld/collisionworld.h"
#include "common/cvm/cvm.h"
#include "common/cvm/modellibrary.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/game_common/game_common.h"
#include "common/gameplay/equipment_common.h"
#include "common/gameplay/gameplay.h"
#include "core/log.h"
#include "core/random.h"
#include "common/pathfinder/pathfinder.h"
#include "server/game_server/game_server.h"
#include "server/human_server/human_server.h"
#include "server/human_server/human_server_internal.h"

using namespace HumanInternal;
using sCommand = Human_Server::sCommand;

namespace {

// Each handler makes one run of a queued command and returns false while the command needs further
// runs, true once it is finished. What must survive between runs is kept in the command: in many
// handlers a time of 0 marks the first run, and a later value is a deadline in game milliseconds
// or just a marker. The handlers act on the human through its flags and the current item of its
// inventory. The table near the end maps a command type to its handler, and AddCommand hands that
// handler over together with the new command.
constexpr float kDropSide = 0.5f;
constexpr float kDropUp = 1.0f;
constexpr float kDropForce = 12.0f;
// For unit vectors a dot product of 0.99 is an angle of about 8 degrees.
constexpr float kFacingDone = 0.99f;

// A null item or one without a template counts as false, so callers need no check of their own.
bool CrouchesOnUse(const Equipment* item) { return item && item->GetTemplate() && item->GetTemplate()->crouchOnUse; }

// Puts the item in hand away; true once the hands are empty.
bool PutAway(Human_Server* h) {
  Equipment* current = h->inventory.current;
  if (!current) return true;
  if (current->state != Equipment::STATE_AWAY) {
    // Holstering is started once; the runs that find the item already changing out only wait.
    if (current->state != Equipment::STATE_CHANGING_OUT) {
      current->Holster();
      if (CrouchesOnUse(current)) h->flags &= ~uint32_t(HUMANFLAG_CROUCHED);
    }
    return false;
  }
  // The item leaves the hands only after its state has reached away, so a call that starts the
  // holstering returns false.
  h->SetCurrentItem(nullptr);
  return true;
}

// Works in two phases: while the time is 0 the old item is put away, then the slot's item is
// brought in. A slot already in hand finishes at once, and so does an empty slot with empty hands.
bool SelectSlot(Human_Server* h, sCommand* c) {
  if (c->time == 0) {
    if (h->inventory.current == h->inventory.Get(c->slot)) return true;
    if (!PutAway(h)) return false;
    // Without this marker the next run would find the new item already current and finish before
    // it is ready to use.
    c->time = 1;
  }
  Equipment* item = h->inventory.Get(c->slot);
  h->SetCurrentItem(item);
  if (!item) return true;
  if (item->state == Equipment::STATE_AWAY)
    item->SetState(Equipment::STATE_CHANGING_IN, item->WaitMs("changeInTime"));
  // This relies on the order of the state enum: every state up to and including changing out keeps
  // the command waiting. Reload compares in the same way.
  if (item->state > Equipment::STATE_CHANGING_OUT) {
    if (CrouchesOnUse(item)) h->flags |= HUMANFLAG_CROUCHED;
    return true;
  }
  return false;
}

bool Holster(Human_Server* h, sCommand*) { return PutAway(h); }

// Serves both crouching and standing up; a point A x above 0 asks for the crouch. The crouched
// flag is set at the start of going down but cleared only at the end of getting up, so the human
// counts as crouched during both transitions.
bool Stance(Human_Server* h, sCommand* c) {
  const bool crouch = c->pointA.x > 0.0f;
  const int32_t now = Now();
  if (c->time == 0) {
    // Tested in the first run only: the crouch sets its flag right away, and a second test would
    // cut its waiting time to nothing.
    if (crouch == h->IsCrouched()) return true;
    c->time = now + int32_t(HumanParam(crouch ? "crouchDownTimeMsec" : "crouchUpTimeMsec"));
    if (crouch) h->flags |= HUMANFLAG_CROUCHED;
  }
  if (now < c->time) return false;
  if (!crouch) h->flags &= ~uint32_t(HUMANFLAG_CROUCHED);
  return true;
}

// The target is looked up only after the waiting time, because it may disappear or be taken in the
// meantime.
bool Pickup(Human_Server* h, sCommand* c) {
  const int32_t now = Now();
  if (c->time == 0) c->time = now + int32_t(HumanParam("pickupTimeMsec"));
  if (now < c->time) return false;
  Entity_Common* target = g_CurrentGame ? g_CurrentGame->GetEntity(c->target) : nullptr;
  // A pickup already marked for deletion is gone: items are never handed out twice.
  if (!target || target->markedForDeletion || !IsOfTypeName(target, "EquipmentPickup")) return true;
  const auto* t = dynamic_cast<const EquipmentPickup_Template*>(target->entityTemplate);
  if (t) {
    int32_t slots[Inventory_Server::kSlots] = {};
    GetLoadoutSlotIndices(t->equipment, slots);
    // The slot array has kSlots entries, so both limits are needed; an item whose slot index is 0
    // or less is not equipped.
    for (int32_t i = 0; i < t->equipment.Count() && i < Inventory_Server::kSlots; ++i)
      if (slots[i] > 0) h->inventory.Equip(t->equipment[i].name, slots[i], h);
  }
  // Slot 1 is preferred, and slot 4 is readied only when slot 1 is empty.
  if (h->inventory.Get(1))
    h->ReadySlotNow(1);
  else
    h->ReadySlotNow(4);
  target->markedForDeletion = true;
  return true;
}

// Empty hands, an item that is away or changing out, and anything but a firearm finish the command
// without a reload. A firearm busy with something else is waited for.
bool Reload(Human_Server* h, sCommand* c) {
  Equipment* item = h->inventory.current;
  if (!item || item->state <= Equipment::STATE_CHANGING_OUT || item->GetEquipmentType() != EQUIPMENT_FIREARM)
    return true;
  auto* firearm = dynamic_cast<Firearm*>(item);
  if (!firearm) return true;
  if (item->state != Equipment::STATE_READY && item->state != Equipment::STATE_AIMED) return false;
  if (c->time == 0) {
    c->time = 1;
    if (!firearm->StartReload()) return true;  // a full magazine
  }
  // This decides the run that has just started the reload: a negative point A x finishes the
  // command there, otherwise it stays queued. Later runs wait at the ready or aimed check above
  // until the reload is over.
  if (c->pointA.x >= 0.0f && item->state == Equipment::STATE_RELOADING) return false;
  return true;
}

// Runs the holstering until the hands are empty, then removes the item of the command's slot. Only
// a firearm whose template names an entity leaves one on the ground; other items simply vanish.
bool DropItem(Human_Server* h, sCommand* c) {
  if (!Holster(h, c)) return false;
  Equipment* item = h->inventory.Get(c->slot);
  if (!item) return true;
  const auto* firearm = dynamic_cast<const EqpFirearm_Template*>(item->GetTemplate());
  if (firearm && firearm->discardWithEntityWhenEmpty && firearm->discardWithEntityWhenEmpty[0] && g_GameServer) {
    if (Entity_Server* dropped = g_GameServer->CreateEntity(firearm->discardWithEntityWhenEmpty, nullptr)) {
      Matrix3 r;
      h->GetRotation(r);
      const Vector3 forward(r[2], r[5], r[8]);
      // The forward direction turned a quarter on the ground: a forward of (0, 0, 1) gives a side
      // of (-1, 0, 0).
      const Vector3 side(-forward.z, 0.0f, forward.x);
      const Vector3 at = h->position + side * kDropSide + Vector3(0.0f, kDropUp, 0.0f);
      dropped->SetTransform(h->scale, at, r);
      dropped->Init();
      Vector3 push = side + Vector3(0.0f, 0.2f, 0.0f);
      push.Normalize();
      dropped->ApplyForceAtPosition(kDropForce, at + Vector3(0.0f, 0.5f, 0.0f), push);
    }
  }
  if (h->inventory.current == item) h->SetCurrentItem(nullptr);
  // The inventory's item is freed here, so the current item and the slot must both stop pointing
  // at it.
  delete item;
  h->inventory.slots[c->slot] = nullptr;
  return true;
}

// The time is a switch here: 0 halts the human, any other value lets it go on.
bool Halt(Human_Server* h, sCommand* c) {
  if (c->time == 0)
    h->flags |= HUMANFLAG_HALTED;
  else
    h->flags &= ~uint32_t(HUMANFLAG_HALTED);
  return true;
}

bool LockFacing(Human_Server* h, sCommand* c) {
  if (c->time != 0) {
    // With no holder left, a later ReleaseFacingLocks clears the body lock as well as the aim
    // lock.
    h->facingHolder = 0;
    h->flags |= HUMANFLAG_BODY_LOCKED | HUMANFLAG_AIM_LOCKED;
  } else {
    h->ReleaseFacingLocks();
  }
  return true;
}

bool WaitFacing(Human_Server* h, sCommand*) {
  return Dot(h->bodyFacing.current, h->bodyFacing.target) > kFacingDone &&
         Dot(h->aimFacing.current, h->aimFacing.target) > kFacingDone;
}

// The time is an absolute game time, not a duration.
bool Wait(Human_Server*, sCommand* c) { return Now() >= c->time; }

bool Stunned(Human_Server* h, sCommand* c) {
  // The flag is set again on each run, so the human stays halted even if something else clears it
  // during the stun.
  h->flags |= HUMANFLAG_HALTED;
  if (Now() < c->time) return false;
  h->flags &= ~uint32_t(HUMANFLAG_HALTED);
  return true;
}

// Point A holds the whole offset, the time its end, and each run moves the human by its share. The
// shares are differences of cubes, so they add up to 1 and the push starts fast and fades. With
// 400 ms and ticks of 100 ms they are 0.578, 0.297, 0.109 and 0.016.
bool Knockback(Human_Server* h, sCommand* c) {
  const int32_t remaining = c->time - Now();
  if (remaining < 0) return true;
  const float perMs = c->pointB.x;  // 1 / duration
  // Written as a negation so that NaN is caught together with 0 and negative values; a push
  // without a duration moves nobody.
  if (!(perMs > 0.0f) || !std::isfinite(perMs)) return true;
  const int32_t tick = g_GameServer ? g_GameServer->tickLength : 0;
  float u = float(remaining) * perMs;
  float after = float(remaining - tick) * perMs;
  // The last tick lands exactly on the offset: nothing past its end.
  if (u > 1.0f) u = 1.0f;
  if (after < 0.0f) after = 0.0f;
  const float part = u * u * u - after * after * after;
  Vector3 next = h->position;
  next.x += c->pointA.x * part;
  next.z += c->pointA.z * part;
  next.y = 0.0f;
  Pathfinder* grid = g_CurrentGame ? g_CurrentGame->pathfinder : nullptr;
  uint32_t mask = h->GetPhysicsFlags() | PHYSICS_BLOCKS_MOVEMENT;
  if (h->collisionWorld && h->collisionSlot >= 0)
    if (const CollisionWorld::sEntitySlot* slot = h->collisionWorld->GetSlot(h->collisionSlot))
      mask = slot->flags | PHYSICS_BLOCKS_MOVEMENT;
  // The human's own footprint is in the grid: test the cell without it.
  h->UpdateNavGridObstacle(false);
  const bool free = !grid || grid->IsFree(next.x, next.z, mask);
  h->UpdateNavGridObstacle(true);
  // A blocked cell loses only this tick's share; the later runs still try theirs.
  if (free) {
    Matrix3 r;
    h->GetRotation(r);
    h->SetTransform(h->scale, next, r);
  }
  // The flag stays set when the command ends. The halt command that ApplyKnockback puts at the
  // back of the queue clears it.
  h->flags |= HUMANFLAG_HALTED;
  return false;
}

// The command never finishes by itself, and each run sets the flag and the modifiers again.
bool Sprint(Human_Server* h, sCommand*) {
  h->flags |= HUMANFLAG_SPRINTING;
  h->moveSpeedModifier = int32_t(HumanMove::kSprintMoveModifier);
  h->turnSpeedModifier = 0;
  return false;
}

// The animation of a command: its handle hash is kept in point A's x bits.
const sAnimation* CommandAnimation(const Human_Server* h, const sCommand* c) {
  uint32_t hash;
  // The bits are copied, not converted: the hash must not be read or changed as a float.
  std::memcpy(&hash, &c->pointA.x, sizeof(hash));
  if (!h->animationSet || hash == 0) return nullptr;
  for (const sAnimationSet::sEntry& e : h->animationSet->entries)
    if (e.handleHash == hash) return e.animation;
  return nullptr;
}

// One of "interact1".."interact6" that the human's set has, or null.
const char* RandomIdleHandle(const Human_Server* h) {
  static const char* const kInteract[6] = {"interact1", "interact2", "interact3",
                                           "interact4", "interact5", "interact6"};
  if (!h->animationSet) return nullptr;
  const char* present[6];
  int32_t n = 0;
  for (const char* handle : kInteract)
    if (h->animationSet->GetAnimation(handle)) present[n++] = handle;
  // The handles found are packed at the front, so a set with only "interact2" and "interact5"
  // draws from 0 to 1. With none found the range would be empty.
  return n > 0 ? present[Random_IntInRange(0, n - 1)] : nullptr;
}

// The first run chooses the animation, its duration and its starting transform; the later runs
// place the human by the root node at the elapsed time. Point A's z marks the first run, since the
// time holds the start.
bool PlayAnimation(Human_Server* h, sCommand* c) {
  const int32_t now = Now();
  const sAnimation* anim = nullptr;
  const CModel* model = nullptr;
  if (c->pointA.z == 0.0f) {
    // First run.
    const bool idle = c->target == Human_Server::kRandomIdleAnimation;
    // With a target of 0 the animation comes from the current point of interest, so it must be
    // read before currentPOI is overwritten below.
    const char* handle = idle             ? RandomIdleHandle(h)
                         : c->target != 0 ? Gameplay_GetPOIAnimation(int32_t(c->target), 0)
                                          : Gameplay_GetPOIAnimation(int32_t(h->currentPOI), 2);
    // An idle animation is no point of interest: the snapshot must not send it as one.
    if (!idle) h->currentPOI = c->target;
    anim = (handle && h->animationSet) ? h->animationSet->GetAnimation(handle) : nullptr;
    model = anim ? anim->LoadKeys("Human_Server::PlayAnimation()") : nullptr;
    if (!model || !model->animation || !model->animation->HasKeys()) return true;
    uint32_t first = 0, end = 0;
    anim->GetFrameRange(model->animation->frameCount, first, end);
    const float frames = float(end - first);
    // A speed of 0 would never end: such an animation finishes at once.
    if (!(anim->speed != 0.0f) || !std::isfinite(anim->speed)) return true;
    // There is one interval less than frames: 31 frames of 33 ms at speed 2 last 30 * 33 / 2 = 495
    // ms. A negative speed lasts as long as a positive one.
    const float duration = (frames - 1.0f) * model->animation->msPerFrame / std::fabs(anim->speed);
    const uint32_t hash = Utils::HashName(handle);
    std::memcpy(&c->pointA.x, &hash, sizeof(hash));
    c->pointA.z = 1.0f;
    c->time = now;
    c->pointB.x = duration > 0.0f && std::isfinite(duration) ? duration : 0.0f;
    Matrix3x4 root0;
    CAnimation::SampleNode(model->animation, anim, 0.0f, 0.0f, root0);
    Matrix3 r;
    h->GetRotation(r);
    // The root's whole offset at the start, its height too: a skeleton's root
    // stands at the hips, and keeping that height would lift the human off the
    // ground by it at every animation (out of reach of the shots aimed at him).
    Matrix3x4 cancel;
    cancel.SetTranslation(Vector3(-root0.m[3], -root0.m[7], -root0.m[11]));
    // At time 0 the root's offset and its cancellation add up to nothing, so the human starts
    // exactly where he stands and then follows the root's movement from there.
    c->transform = Matrix3x4::FromRotationTranslation(r, h->position) * cancel;
  } else {
    anim = CommandAnimation(h, c);
    // If the animation or its model can no longer be found, the human is not moved, but the
    // command still ends on time.
    model = anim ? CModelLibrary::FindModel(anim->file) : nullptr;
  }
  h->facingHolder = 0;
  h->flags |= HUMANFLAG_BODY_LOCKED | HUMANFLAG_AIM_LOCKED;
  if (model && model->animation) {
    Matrix3x4 root;
    CAnimation::SampleNode(model->animation, anim, float(now - c->time), 0.0f, root);
    const Matrix3x4 m = c->transform * root;
    h->SetTransform(h->scale, m.GetTranslation(), m.GetRotation());
  }
  if (float(now - c->time) < c->pointB.x) return false;
  h->ReleaseFacingLocks();
  return true;
}

// Indexed by command type, so the rows must keep the order of the enum. A row left out shifts
// those after it and leaves a null at the end without a compile error.
const sCommand::Handler kHandlers[HCMD_TYPE_COUNT] = {
    SelectSlot,    // HCMD_SELECT_SLOT
    Holster,       // HCMD_HOLSTER
    HumanEquipmentCommands::ThrowGrenade,  // HCMD_THROW_GRENADE
    HumanEquipmentCommands::LaunchProjectile,  // HCMD_LAUNCH_PROJECTILE
    HumanBuildingCommands::OpenCloseDave,  // HCMD_OPEN_DAVE
    HumanBuildingCommands::OpenCloseDave,  // HCMD_CLOSE_DAVE
    Stance,        // HCMD_CROUCH
    Stance,        // HCMD_STAND
    Pickup,        // HCMD_PICKUP
    Reload,        // HCMD_RELOAD
    HumanEquipmentCommands::PlaceCharge,  // HCMD_PLACE_CHARGE
    HumanBuildingCommands::UnlockDave,  // HCMD_UNLOCK_DAVE
    HumanBuildingCommands::RamDave,  // HCMD_RAM_DAVE
    HumanPeopleCommands::Melee,  // HCMD_MELEE
    HumanEquipmentCommands::SpyCamera,  // HCMD_SPY_CAMERA
    DropItem,      // HCMD_DROP_ITEM
    Halt,          // HCMD_HALT
    LockFacing,    // HCMD_LOCK_FACING
    WaitFacing,    // HCMD_WAIT_FACING
    HumanPeopleCommands::Surrender,  // HCMD_SURRENDER
    HumanPeopleCommands::Arrest,  // HCMD_ARREST
    Stunned,       // HCMD_STUNNED
    Knockback,     // HCMD_KNOCKBACK
    Sprint,        // HCMD_SPRINT
    Wait,          // HCMD_WAIT
    HumanBuildingCommands::BreakWindow,  // HCMD_BREAK_WINDOW
    HumanBuildingCommands::BreakWindow,  // HCMD_BREAK_WINDOW_ALT
    HumanBuildingCommands::Jump,  // HCMD_JUMP_OBSTACLE
    HumanBuildingCommands::Jump,  // HCMD_JUMP_WINDOW
    PlayAnimation,  // HCMD_PLAY_ANIMATION
};

}  // namespace

sCommand::Handler Human_Server::GetCommandHandler(int32_t type) {
  return type >= 0 && type < HCMD_TYPE_COUNT ? kHandlers[type] : nullptr;
}

sCommand* Human_Server::AddCommand(int32_t type, bool atBack) {
  return HumanCommand_Add(commands, type, atBack, GetCommandHandler(type));
}

int32_t Human_Server::GetHeadCommandType() const {
  const sCommand* head = commands.Head();
  return head ? head->type : HCMD_NONE;
}

void Human_Server::AddLockFacing() {
  if (sCommand* c = AddCommand(HCMD_LOCK_FACING, true)) c->time = 1;
}

void Human_Server::AddUnlockFacing() {
  if (sCommand* c = AddCommand(HCMD_LOCK_FACING, true)) c->time = 0;
}

// The sign of point A's x is what Reload reads: -1 lets the command finish as soon as the reload
// has started.
void Human_Server::AddReloadCommand(bool wait) {
  if (sCommand* c = AddCommand(HCMD_RELOAD, true)) c->pointA.x = wait ? 1.0f : -1.0f;
}

void Human_Server::ReleaseFacingLocks() {
  flags &= ~uint32_t(HUMANFLAG_AIM_LOCKED);
  // The body stays locked while someone holds the facing; LockFacing and PlayAnimation set the
  // holder to 0 so that their own lock can be released.
  if (facingHolder == 0) flags &= ~uint32_t(HUMANFLAG_BODY_LOCKED);
}

// The offset points away from the source, so the human is turned towards its opposite. The push is
// shortened at the first obstacle before it is queued.
void Human_Server::ApplyKnockback(const Vector3& offset, int32_t durationMs) {
  LowerWeaponNow();
  const Vector3 toSource = -offset;
  SetAimDirection(toSource);
  SetLookDirection(toSource);

  Vector3 push = offset;
  if (collisionWorld) {
    CollisionWorld::sSweep sweep;
    Gameplay_InitHumanSweep(sweep, position.x, position.z, position.x + offset.x, position.z + offset.z);
    sweep.flagsMask = PHYSICS_BLOCKS_MOVEMENT | PHYSICS_BLOCKS_VISION;
    sweep.depenetrate = true;
    sweep.ignoredSlot = collisionSlot;
    CollisionWorld::sSweepHit hit;
    if (sweep.distance > 0.0f && collisionWorld->Sweep(sweep, hit)) {
      const float length = Vector3(offset.x, 0.0f, offset.z).Length();
      if (length > 0.0f) {
        // The share of the way that is free: an offset of length 2 with a hit at 0.5 keeps 0.25 of
        // it. The limit of 1 below stops a later hit from lengthening the push.
        const float keep = hit.distance > 0.0f ? hit.distance / length : 0.0f;
        push.x = offset.x * (keep < 1.0f ? keep : 1.0f);
        push.z = offset.z * (keep < 1.0f ? keep : 1.0f);
      }
    }
  }

  // Both commands must fit, since a knock-back without its closing halt command would leave the
  // human halted.
  if (commands.Count() + 2 > CommandQueue::kCapacity) {
    g_Logger.Printf("[Error] %d command overflowed command queue!\n", int32_t(HCMD_KNOCKBACK));
    return;
  }
  flags |= HUMANFLAG_HALTED;
  // The knock-back goes to the front and runs before everything queued; the command that lifts the
  // halt goes to the back, behind it all.
  if (sCommand* c = AddCommand(HCMD_KNOCKBACK, false)) {
    c->time = Now() + (durationMs > 0 ? durationMs : 0);
    c->pointA.x = push.x;
    c->pointA.z = push.z;
    c->pointB.x = durationMs > 0 ? 1.0f / float(durationMs) : 0.0f;
  }
  if (sCommand* c = AddCommand(HCMD_HALT, true)) c->time = 1;
}
