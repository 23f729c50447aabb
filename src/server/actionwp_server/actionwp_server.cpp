// The waypoint's life: waiting for its owner, holding it, running its
// action, the go-code gate, finishing, detonating and detaching; its
// snapshot and the edits clients send.
#include "server/actionwp_server/actionwp_server.h"

#include "common/collisionworld/collisionworld.h"
#include "common/entitytype/entitytype.h"
#include "common/game_common/game_common.h"
#include "core/log.h"
#include "core/ratelimit.h"
#include "core/networkprotocol/bitpacker.h"
#include "core/networkprotocol/networkprotocol.h"
#include "server/actionwp_server/actionwp_internal.h"
#include "server/actionwp_server/planworld.h"
#include "server/game_server/game_server.h"
#include "server/ai/ai_brain.h"
#include "server/human_server/human_server.h"

using namespace ActionWPInternal;

EntityType* ActionWP_Server::s_EntityType =
    EntityType::Register("ActionWaypoint", nullptr, &ActionWP_Server::Create, nullptr);

namespace {
constexpr float kMarkerLow = 2.0f;
constexpr float kMarkerHigh = 3.0f;
constexpr float kMarkerDefault = 2.1f;
}  // namespace

// ---------------------------------------------------------------------------
// Helpers

namespace ActionWPInternal {

Entity_Common* FindEntity(uint32_t id) { return (g_CurrentGame && id != 0) ? g_CurrentGame->GetEntity(id) : nullptr; }

Human_Server* AsHuman(Entity_Common* e) {
  return (e && e->GetEntityType() == Human_Server::s_EntityType) ? static_cast<Human_Server*>(e) : nullptr;
}

const ActionWP_Server* CurrentActionOn(const Human_Server* human, uint32_t targetId) {
  if (!human || !human->IsAlive() || targetId == 0) return nullptr;
  for (const ActionWP_Server* wp : human->planWaypoints) {
    if (!wp || wp->IsDone()) continue;
    // Only his current action counts: the first one he has not finished.
    return wp->IsStarted() && wp->data.targetId == targetId ? wp : nullptr;
  }
  return nullptr;
}

bool IsOfTypeName(const Entity_Common* e, const char* typeName) {
  const EntityType* type = EntityType::Find(typeName);
  return e && type && e->GetEntityType() == type;
}

bool LogAllowed(uint32_t senderMask, int32_t kind) {
  // One line a second per client and kind: a hostile client cannot flood the log.
  static LogRateLimiter<4 * 32, uint32_t> s_Log;
  uint32_t client = 0;
  while (client < 3 && !(senderMask & (1u << client))) ++client;
  return s_Log.Allow(client, uint32_t(kind) & 31u, Net_GetTimeMs(), 1000u);
}

bool IsBusy(const Human_Server* h) {
  if (!h || h->humanType == HUMAN_BADGUY || !h->brain) return false;
  return h->brain->kind == AI::Brain::KIND_NPC && static_cast<const AI::BrainNPC*>(h->brain)->activity != nullptr;
}

int32_t TickLength() {
  const GameServer* server = Server_Current();
  return server ? server->tickLength : 0;
}

uint32_t ServerTime() {
  const GameServer* server = Server_Current();
  return server ? server->serverTime : 0;
}

void QueueHalt(Human_Server* h, bool release) {
  if (Human_Server::sCommand* c = h->AddCommand(HCMD_HALT, true)) c->time = release ? 1 : 0;
}

void QueueStance(Human_Server* h, bool crouch) {
  if (Human_Server::sCommand* c = h->AddCommand(crouch ? HCMD_CROUCH : HCMD_STAND, true))
    c->pointA.x = crouch ? 1.0f : -1.0f;
}

void QueueSelectSlot(Human_Server* h, int32_t slot) {
  if (Human_Server::sCommand* c = h->AddCommand(HCMD_SELECT_SLOT, true)) c->slot = slot;
}

void QueueLockFacing(Human_Server* h, bool lock) {
  if (Human_Server::sCommand* c = h->AddCommand(HCMD_LOCK_FACING, true)) c->time = lock ? 1 : 0;
}

}  // namespace ActionWPInternal

bool ActionWP_IsLookType(int32_t type) { return type >= ACTIONWP_LOOK_AT_DIR && type <= ACTIONWP_LOOK_AT_POINT; }

// ---------------------------------------------------------------------------
// Lifecycle

Entity_Server* ActionWP_Server::Create(Entity_Template* tmpl) {
  auto* wp = new ActionWP_Server(tmpl);
  wp->waypointNode.LinkAtEnd(&LinkedList<ActionWP_Server>::ClassList());
  return wp;
}

ActionWP_Server::ActionWP_Server(Entity_Template* tmpl)
    : Entity_Server(tmpl), waypointNode(this) {}

ActionWP_Server::~ActionWP_Server() { waypointNode.Unlink(); }

EntityType* ActionWP_Server::GetEntityType() const { return s_EntityType; }

Human_Server* ActionWP_Server::GetOwner() const { return AsHuman(FindEntity(data.ownerId)); }

Entity_Common* ActionWP_Server::GetTarget() const { return FindEntity(data.targetId); }

void ActionWP_Server::SnapToOwner() {
  const Human_Server* owner = GetOwner();
  if (!owner) return;
  Matrix3 r;
  GetRotation(r);
  SetTransform(scale, owner->GetPosition(), r);
}

void ActionWP_Server::Begin() {
  if (IsDone() || IsStarted()) return;
  StartAnyway();
}

void ActionWP_Server::StartAnyway() {
  data.flags |= sActionWPData::FLAG_STARTED;
  if (const auto start = GetOperations(data.type).start) start(this);
  SnapToOwner();
}

void ActionWP_Server::TryStart() {
  if (IsStarted() && !IsDone()) Run();
}

void ActionWP_Server::Run() {
  Human_Server* owner = GetOwner();
  if (!owner) return;  // deleted by its own update
  if (data.targetId != 0 && !GetTarget()) {
    Finish();
    return;
  }
  if (!HasSoundRecord()) return;
  if (IsStarted()) SnapToOwner();

  const bool freeSprint = data.type == ACTIONWP_SPRINT && data.goCode == 0;
  const bool freeLook = ActionWP_IsLookType(data.type) &&
                        (data.goCode == 0 || owner->path.currentIndex < data.pathIndex);
  if (!freeSprint && !freeLook) owner->flags |= HUMANFLAG_HALTED;

  if (!owner->commands.IsEmpty()) {
    // A sprint lasts to the end of the path; everything else waits for its commands.
    if (data.type == ACTIONWP_SPRINT && (owner->path.Count() == 0 || owner->path.currentIndex >= owner->path.Count()))
      Finish();
    return;
  }

  if (Entity_Common* target = GetTarget()) {
    const uint32_t reserver = target->GetReservedBy();
    if (reserver == 0) {
      target->SetReservedBy(owner->id);
    } else if (Human_Server* other = reserver != owner->id ? AsHuman(FindEntity(reserver)) : nullptr) {
      // Another human works on it: this one waits, unless the other only
      // waits there for a lock that this one's action undoes (his door order
      // goes on once the door allows it).
      if (CurrentActionOn(other, data.targetId) && !UndoesLockHeldBy(other)) return;
      // Nobody is at it now: the one who is takes it over. A man whose own
      // action on it waits further along his path (or behind a go-code
      // elsewhere) would otherwise hold this one here without end.
      target->SetReservedBy(owner->id);
    }
  }

  const sOperations& ops = GetOperations(data.type);
  if (data.goCode == sActionWPData::GOCODE_HOLD) {
    const bool updated = ops.update(this);
    const bool held = UpdateGoCodeWait();
    if (updated && held) Finish();
  } else if (ops.update(this)) {
    Finish();
  }
}

bool ActionWP_Server::HasSoundRecord() {
  // A record that did not come through the checked reader (a loaded plan, a
  // peer's stale build) may carry a type or slot nothing can index: it ends.
  const bool typeOk = data.type >= 0 && data.type < ACTIONWP_TYPE_COUNT;
  const bool slotOk = data.itemSlot >= 0 && data.itemSlot <= sActionWPData::kMaxItemSlot;
  if (typeOk && slotOk) return true;
  g_Logger.Printf("[Warning] ActionWP_Server::Run() waypoint %u with action type %d and item slot %d ended\n", id,
                  data.type, data.itemSlot);
  if (!typeOk) data.type = ACTIONWP_IGNORE;
  Finish();
  return false;
}

void ActionWP_Server::Finish() {
  if (IsDone()) return;
  if (IsStarted()) {
    GetOperations(data.type).finish(this);
    if (Human_Server* owner = GetOwner()) owner->flags &= ~uint32_t(HUMANFLAG_HALTED);
  }
  ReleaseGoCode();
  if (Entity_Common* target = GetTarget())
    if (target->GetReservedBy() == data.ownerId && data.ownerId != 0) target->SetReservedBy(0);
  data.flags |= sActionWPData::FLAG_DONE;
}

void ActionWP_Server::ReleaseGoCode() {
  if (data.goCode == sActionWPData::GOCODE_NONE) return;
  if (IsStarted())
    if (Human_Server* owner = GetOwner())
      if (owner->commands.IsEmpty()) owner->flags &= ~uint32_t(HUMANFLAG_HALTED);
  data.goCode = sActionWPData::GOCODE_NONE;
}

bool ActionWP_Server::UpdateGoCodeWait() {
  if (data.goCode != sActionWPData::GOCODE_HOLD) return data.goCode == sActionWPData::GOCODE_NONE;
  if (IsBusy(GetOwner())) {
    data.holdTimer = kHoldTimeMs;
    return false;
  }
  int32_t left = int32_t(data.holdTimer) - TickLength();
  if (left < -32768) left = -32768;
  data.holdTimer = int16_t(left);
  if (data.holdTimer > 0) return false;
  ReleaseGoCode();
  return true;
}

void ActionWP_Server::Update(int32_t) {
  if (!GetOwner()) {
    g_Logger.Printf("[Error] waypoint with NULL owner, wp_id=%u\n", id);
    markedForDeletion = true;
    return;
  }
  if (!IsDetached()) return;  // its owner drives it
  // A marker whose target went away has nothing left to mark.
  if ((data.targetId != 0 && !GetTarget()) || GetOperations(data.type).update(this)) {
    Finish();
    markedForDeletion = true;
  }
}

void ActionWP_Server::Retire() {
  Finish();
  markedForDeletion = true;
  if (collisionWorld && collisionSlot >= 0) collisionWorld->SetSlotFlags(collisionSlot, 0);
}

bool ActionWP_Server::Detonate() {
  if (Entity_Common* charge = PlanWorld::FindChargeNear(data.point2)) PlanWorld::DetonateCharge(charge);
  Finish();
  const bool detached = IsDetached();
  if (detached) markedForDeletion = true;
  return detached;
}

bool ActionWP_Server::DetachFromOwner() {
  if (IsDone()) return false;
  bool keep = false;
  if (data.type == ACTIONWP_PLANT_EXPLOSIVES) {
    keep = IsStarted() && PlanWorld::FindChargeNear(data.point2) != nullptr;
  } else if (data.type == ACTIONWP_WAITING_FOR_DETONATION) {
    keep = true;
    if (IsStarted())
      if (Human_Server* owner = GetOwner()) owner->flags &= ~uint32_t(HUMANFLAG_HALTED);
  }
  if (!keep) return false;

  data.flags &= ~uint32_t(sActionWPData::FLAG_STARTED);
  data.flags |= sActionWPData::FLAG_DETACHED;
  if (Entity_Common* target = GetTarget()) {
    // The marker hangs over the door (or the wall's charge point), at the
    // door's top when that is of a usual height.
    const Vector3 base = IsOfTypeName(target, "Wall") ? data.point2 : target->GetPosition();
    const float top = target->worldBoundsMax.y;
    const float height = (top >= kMarkerLow && top <= kMarkerHigh) ? top : kMarkerDefault;
    const Vector3 marker(base.x, height, base.z);
    data.point2 = marker;
    data.position = marker;
    Matrix3 r;
    GetRotation(r);
    SetTransform(scale, marker, r);
    target->SetReservedBy(0);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Snapshot and client edits

void ActionWP_Server::WriteSnapshot(BitPacker* out) const {
  Entity_Server::WriteSnapshot(out);
  data.Write(out);
  const Entity_Common* target = GetTarget();
  out->WriteBit(target && data.ownerId != 0 && target->GetReservedBy() == data.ownerId);
}

bool ActionWP_Server::FromController(uint32_t senderMask, int32_t event) const {
  const Human_Server* owner = GetOwner();
  if (owner && (senderMask & owner->controllerMask) != 0) return true;
  if (LogAllowed(senderMask, event))
    g_Logger.Printf("[Warning] ActionWP_Server::Net_OnEntityEvent() event %d for waypoint %u from a client that "
                    "does not control its owner\n",
                    event, id);
  return false;
}

void ActionWP_Server::Net_OnEntityEvent(uint32_t senderMask, int32_t event, int32_t sequence, BitPacker* payload) {
  switch (event) {
    case ENTITYEVENT_SET_ACTION:
      if (payload && FromController(senderMask, event)) OnReplaceRecord(payload);
      return;
    case ENTITYEVENT_DETONATE:
      if (FromController(senderMask, event) && data.type == ACTIONWP_WAITING_FOR_DETONATION) Detonate();
      return;
    default:
      Entity_Server::Net_OnEntityEvent(senderMask, event, sequence, payload);
      return;
  }
}

void ActionWP_Server::OnReplaceRecord(BitPacker* payload) {
  sActionWPData next = data;
  if (!next.Read(payload)) {
    if (LogAllowed(0, ENTITYEVENT_SET_ACTION))
      g_Logger.Printf("[Warning] ActionWP_Server::Net_OnEntityEvent() malformed action record for waypoint %u\n", id);
    return;
  }
  // The waypoint stays with its owner whatever the record names.
  next.ownerId = data.ownerId;

  const int32_t oldType = data.type;
  const bool typeChanged = next.type != oldType;
  const bool codeChanged = next.goCode != data.goCode;
  if (typeChanged && oldType != ACTIONWP_IGNORE) {
    Finish();
    next.flags = data.flags & sActionWPData::FLAG_DETACHED;
    next.progress = 0;
    if (next.goCode == sActionWPData::GOCODE_HOLD) next.holdTimer = kHoldTimeMs;
  } else if (codeChanged) {
    next.flags = data.flags;
    if (next.goCode == sActionWPData::GOCODE_NONE) ReleaseGoCode();
    if (next.goCode == sActionWPData::GOCODE_HOLD) next.holdTimer = kHoldTimeMs;
  } else {
    next.flags = (data.flags & ~uint32_t(sActionWPData::FLAG_FACING_LOCK)) | (next.flags & sActionWPData::FLAG_FACING_LOCK);
  }
  data = next;

  if (data.type == ACTIONWP_SPRINT) {
    const sOperations& sprint = GetOperations(ACTIONWP_SPRINT);
    if (codeChanged) {
      sprint.finish(this);
    } else if (!typeChanged) {
      // The same sprint sent again ends it.
      sprint.finish(this);
      Finish();
    }
  }

  // A finished action reserves nothing: its reservation would outlive it.
  if (IsDone()) return;
  if (Entity_Common* target = GetTarget()) {
    Human_Server* owner = GetOwner();
    const uint32_t reserver = target->GetReservedBy();
    if (reserver == 0) {
      if (owner) target->SetReservedBy(owner->id);  // never stored for a wall
    } else if (owner && reserver != owner->id && !codeChanged && AsHuman(FindEntity(reserver))) {
      target->SetReservedBy(owner->id);
    }
  }
}
