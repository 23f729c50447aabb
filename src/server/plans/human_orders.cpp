// Composite orders: one call queues a whole bracketed sequence of commands
// (halt, face, select the tool, the action, re-select, release) at the back
// of the human's queue. A step the full queue refuses is dropped after the
// queue's log line; the order goes on with its next step.
#include <cmath>

#include "common/entity_common/entity_common.h"
#include "server/actionwp_server/actionwp_internal.h"
#include "server/ai/ai_brain.h"
#include "server/human_server/human_server.h"
#include "server/human_server/human_server_internal.h"

using namespace ActionWPInternal;
using sCommand = Human_Server::sCommand;

namespace {
constexpr float kEyeHeight = 1.47f;
constexpr int32_t kFaceAndWaitMs = 1000;

bool SlotHolds(const Human_Server* h, int32_t slot, int32_t equipmentType) {
  const Equipment* item = h->inventory.Get(slot);
  return item && item->GetEquipmentType() == equipmentType;
}

bool HasQueued(const Human_Server* h, int32_t type) {
  for (uint32_t i = 0; i < h->commands.Count(); ++i)
    if (h->commands.At(i).type == type) return true;
  return false;
}
}  // namespace

// Turns body and aim toward the point now and locks both without a command.
void Human_Server::FaceNow(const Vector3& direction) {
  ReleaseFacingLocks();
  SetLookDirection(direction);
  SetAimDirection(direction);
  flags |= HUMANFLAG_BODY_LOCKED | HUMANFLAG_AIM_LOCKED;
  facingHolder = 0;
}

void Human_Server::DrawWeapon() {
  Equipment* current = GetCurrentItem();
  if (current && current->GetEquipmentType() == EQUIPMENT_FIREARM) {
    auto* firearm = dynamic_cast<Firearm*>(current);
    if (firearm && firearm->state == Equipment::STATE_READY) firearm->BeginAim();
    return;
  }
  const int32_t slot = inventory.Get(1) ? 1 : (inventory.Get(4) ? 4 : 0);
  if (slot == 0) return;  // nothing to draw: no halt that would hold the human for nothing
  QueueHalt(this, false);
  QueueSelectSlot(this, slot);
  QueueHalt(this, true);
}

void Human_Server::QueueThrowGrenade(int32_t slot, const Vector3& pointA, const Vector3& pointB,
                                     Entity_Common* target) {
  const Equipment* item = inventory.Get(slot);
  if (!item || item->GetEquipmentType() != EQUIPMENT_GRENADE || !item->HasCountLeft()) return;
  if (HasQueued(this, HCMD_THROW_GRENADE)) return;  // one throw at a time
  const int32_t previous = FindSlotOfItem(GetCurrentItem());
  QueueHalt(this, false);
  QueueSelectSlot(this, slot);
  if (sCommand* c = AddCommand(HCMD_THROW_GRENADE, true)) {
    c->slot = slot;
    c->pointA = pointA;
    c->pointB = pointB;
    c->time = 0;
    c->target = target ? target->id : 0;
  }
  QueueSelectSlot(this, previous);
  QueueHalt(this, true);
}

void Human_Server::QueuePlaceCharge(int32_t slot, Entity_Common* target, const Vector3& point, const Vector3& normal) {
  const Equipment* item = inventory.Get(slot);
  if (!item || item->GetEquipmentType() != EQUIPMENT_EXPLOSIVE_CHARGE || !item->HasCountLeft()) return;
  const int32_t previous = FindSlotOfItem(GetCurrentItem());
  QueueHalt(this, false);
  // A locked facing does not turn.
  SetLookDirection(point - position);
  SetAimDirection(point - position);
  QueueLockFacing(this, true);
  QueueSelectSlot(this, slot);
  if (sCommand* c = AddCommand(HCMD_PLACE_CHARGE, true)) {
    c->slot = slot;
    c->target = target ? target->id : 0;
    c->pointA = point;
    c->pointB = normal;
  }
  QueueLockFacing(this, false);
  QueueSelectSlot(this, previous);
  QueueHalt(this, true);
}

void Human_Server::QueueUnlockDave(int32_t slot, Entity_Common* door) {
  if (!inventory.Get(slot) || !door) return;
  const int32_t previous = FindSlotOfItem(GetCurrentItem());
  QueueHalt(this, false);
  FaceNow((door->worldBoundsMin + door->worldBoundsMax) * 0.5f - position);
  QueueSelectSlot(this, slot);
  if (sCommand* c = AddCommand(HCMD_UNLOCK_DAVE, true)) {
    c->slot = slot;
    c->target = door->id;
  }
  QueueLockFacing(this, false);
  QueueSelectSlot(this, previous);
  QueueHalt(this, true);
}

void Human_Server::QueueSpyCamera(int32_t slot, uint32_t targetId, const Vector3& point) {
  if (!SlotHolds(this, slot, EQUIPMENT_SPY_CAMERA)) return;
  const int32_t previous = FindSlotOfItem(GetCurrentItem());
  QueueHalt(this, false);
  FaceNow(point - position);
  QueueSelectSlot(this, slot);
  if (sCommand* c = AddCommand(HCMD_SPY_CAMERA, true)) {
    c->pointA = point;
    c->slot = slot;
    c->target = targetId;
  }
  QueueLockFacing(this, false);
  QueueSelectSlot(this, previous);
  QueueHalt(this, true);
}

void Human_Server::QueueFacePointAndWait(float x, float z) {
  QueueHalt(this, false);
  FaceNow(Vector3(x - position.x, 0.0f, z - position.z));
  if (sCommand* c = AddCommand(HCMD_WAIT, true)) c->time = HumanInternal::Now() + kFaceAndWaitMs;
  QueueLockFacing(this, false);
  QueueHalt(this, true);
}

void Human_Server::QueueSurrender(bool surrender) {
  if (surrender == surrendered) return;
  QueueHalt(this, false);
  AddCommand(HCMD_HOLSTER, true);
  QueueStance(this, false);
  if (sCommand* c = AddCommand(HCMD_SURRENDER, true)) c->pointA.x = surrender ? 1.0f : 0.0f;
  QueueHalt(this, true);
}

void Human_Server::QueueArrest(Human_Server* other, bool asArrester) {
  if (!other) return;
  const int32_t previous = FindSlotOfItem(GetCurrentItem());
  Vector3 direction = other->position - position;
  if (!asArrester) direction = -direction;  // the arrested turns its back
  // A locked facing does not turn.
  SetLookDirection(direction);
  SetAimDirection(direction);
  QueueLockFacing(this, true);
  QueueHalt(this, false);
  if (asArrester) AddCommand(HCMD_HOLSTER, true);
  if (sCommand* c = AddCommand(HCMD_ARREST, true)) {
    c->pointA = direction;
    c->target = other->id;
  }
  if (!asArrester) AddCommand(HCMD_HOLSTER, true);
  QueueLockFacing(this, false);
  QueueSelectSlot(this, previous);
  QueueHalt(this, true);
}

void Human_Server::QueueBreakWindow(Entity_Common* window) {
  QueueHalt(this, false);
  Vector3 direction;
  if (window) {
    // Seen from the eyes, along the ground.
    const Vector3 eye(position.x, position.y + kEyeHeight, position.z);
    direction = window->GetPosition() - eye;
    direction.y = 0.0f;
    const float length = direction.Length();
    if (length > 0.0f) direction = direction * (1.0f / length);
    SetLookDirection(direction);
    SetAimDirection(direction);
    QueueLockFacing(this, true);
  } else {
    Matrix3 r;
    GetRotation(r);
    direction = Vector3(r[2], r[5], r[8]);
  }
  if (sCommand* c = AddCommand(HCMD_BREAK_WINDOW, true)) {
    c->pointA = direction;
    c->target = window ? window->id : 0;
  }
  QueueLockFacing(this, false);
  QueueHalt(this, true);
}

void Human_Server::CancelBreakWindow() {
  for (uint32_t i = 0; i < commands.Count();) {
    const int32_t type = commands.At(i).type;
    if (type == HCMD_BREAK_WINDOW || type == HCMD_BREAK_WINDOW_ALT)
      commands.RemoveAt(i);
    else
      ++i;
  }
}

void Human_Server::QueuePlayAnimation(uint32_t poiId) {
  QueueHalt(this, false);
  if (sCommand* c = AddCommand(HCMD_PLAY_ANIMATION, true)) c->target = poiId;
}

void Human_Server::QueueEndAnimation() {
  if (sCommand* c = AddCommand(HCMD_PLAY_ANIMATION, true)) c->target = 0;
  QueueHalt(this, true);
}

// ---------------------------------------------------------------------------
// The small orders on doors and people that the plan actions use. They come
// ahead of the door and arrest commands' own work, which may move them.

sCommand* Human_Server::AddOpenDaveCommand(Entity_Common* door, bool kick) {
  sCommand* c = AddCommand(HCMD_OPEN_DAVE, true);
  if (!c) return nullptr;
  c->target = door ? door->id : 0;
  c->pointA.x = 1.0f;
  c->pointA.y = kick ? 1.0f : -1.0f;
  return c;
}

void Human_Server::CancelArrest() {
  // Both sides of an interrupted arrest stop. The walk ends at a human it
  // has already visited: on A -> B -> A, A's next arrest is another one.
  Array<uint32_t> visited;
  Human_Server* h = this;
  while (h) {
    if (visited.AddUnique(h->id) < 0) return;
    uint32_t next = 0;
    bool found = false;
    for (uint32_t i = 0; i < h->commands.Count(); ++i)
      if (h->commands.At(i).type == HCMD_ARREST) {
        next = h->commands.At(i).target;
        h->commands.RemoveAt(i);
        found = true;
        break;
      }
    if (!found) return;
    h = AsHuman(FindEntity(next));
  }
}

void Human_Server::OrderFollow(Human_Server* leader, bool bark) {
  if (humanType == HUMAN_BADGUY && !secured) return;
  Human_Server* current = nullptr;
  const bool npc = brain && brain->kind == AI::Brain::KIND_NPC;
  if (npc) current = AsHuman(FindEntity(static_cast<AI::BrainNPC*>(brain)->followLeaderId));
  if (leader && leader != current) {
    if (bark && leader->humanType == HUMAN_GOODGUY) leader->PlayVox("VOX_TRPR_HOST_COME", true);
    AI_PostEvent(AI_MakeEntityEvent(leader, AI::CMD_FOLLOW, nullptr, 0), this);
    return;
  }
  // No leader, or the same one again: the order toggles the following off.
  if (bark && npc && leader && current && current->humanType == HUMAN_GOODGUY)
    leader->PlayVox("VOX_TRPR_HOST_WAIT", true);
  AI_PostEvent(AI_MakeEntityEvent(this, AI::CMD_STOP, nullptr, 0), this);
}

void Human_Server::OrderEvacuate() {
  if (humanType == HUMAN_BADGUY && !secured) return;
  AI_PostEvent(AI_MakeEntityEvent(this, AI::CMD_EVACUATE, nullptr, 0), this);
}
