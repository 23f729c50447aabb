// STAND-IN for the plan action waypoints (see actionwp_server.h).
#include "server/standins/actionwp_server.h"

#include "common/collisionworld/collisionworld.h"
#include "common/entitytype/entitytype.h"
#include "common/game_common/game_common.h"
#include "server/human_server/human_server.h"

EntityType* ActionWP_Server::s_EntityType =
    EntityType::Register("ActionWaypoint", nullptr, &ActionWP_Server::Create, nullptr);

// Each waypoint made here joins the class list, which AddPlanAction walks to find detached
// markers. The destructor takes it out again, so the list does not keep a deleted one.
Entity_Server* ActionWP_Server::Create(Entity_Template* tmpl) {
  auto* wp = new ActionWP_Server(tmpl);
  wp->waypointNode.LinkAtEnd(&LinkedList<ActionWP_Server>::ClassList());
  return wp;
}

ActionWP_Server::ActionWP_Server(Entity_Template* tmpl) : Entity_Server(tmpl), waypointNode(this) {}

ActionWP_Server::~ActionWP_Server() { waypointNode.Unlink(); }

EntityType* ActionWP_Server::GetEntityType() const { return s_EntityType; }

// Looked up by id at each call and not stored, so an owner that is gone gives null.
Human_Server* ActionWP_Server::GetOwner() const {
  Entity_Common* e = g_CurrentGame ? g_CurrentGame->GetEntity(data.ownerId) : nullptr;
  return e && e->GetEntityType() == Human_Server::s_EntityType ? static_cast<Human_Server*>(e) : nullptr;
}

void ActionWP_Server::Begin() {
  if (IsDone() || IsStarted()) return;
  data.flags |= sActionWPData::FLAG_STARTED;
  SnapToOwner();
}

void ActionWP_Server::TryStart() {
  if (IsStarted() && !IsDone()) Run();
}

void ActionWP_Server::Run() {
  Human_Server* owner = GetOwner();
  if (!owner) return;
  // An action whose target has vanished has nothing left to do and finishes at once.
  if (data.targetId != 0 && !(g_CurrentGame && g_CurrentGame->GetEntity(data.targetId))) {
    Finish();
    return;
  }
  SnapToOwner();
  const bool look = data.type >= ACTIONWP_LOOK_AT_DIR && data.type <= ACTIONWP_LOOK_AT_POINT;
  // A sprint or a look without a go-code lets the owner keep moving; anything else halts it.
  if (!(data.type == ACTIONWP_SPRINT && data.goCode == 0) && !(look && data.goCode == 0))
    owner->flags |= HUMANFLAG_HALTED;
  // Waits over further calls while commands are queued or a go-code is set. With neither, the halt
  // set above is released again within the same call.
  if (!owner->commands.IsEmpty() || data.goCode != 0) return;
  Finish();
}

void ActionWP_Server::Finish() {
  Human_Server* owner = GetOwner();
  // An unstarted waypoint leaves the halt alone, since it cannot have set it; another one may
  // have.
  if (IsStarted() && owner) owner->flags &= ~uint32_t(HUMANFLAG_HALTED);
  data.goCode = 0;
  if (data.targetId != 0 && g_CurrentGame)
    if (Entity_Common* target = g_CurrentGame->GetEntity(data.targetId))
      if (target->reservedBy == data.ownerId) target->SetReservedBy(0);
  data.flags |= sActionWPData::FLAG_DONE;
}

void ActionWP_Server::ReleaseGoCode() {
  data.goCode = 0;
  Human_Server* owner = GetOwner();
  // The waypoint is not marked done here; that is left to the next Run.
  if (owner && IsStarted() && owner->commands.IsEmpty()) owner->flags &= ~uint32_t(HUMANFLAG_HALTED);
}

bool ActionWP_Server::Detonate() {
  Finish();
  return false;
}

bool ActionWP_Server::DetachFromOwner() { return false; }

void ActionWP_Server::SnapToOwner() {
  Human_Server* owner = GetOwner();
  if (!owner) return;
  Matrix3 r;
  GetRotation(r);
  SetTransform(scale, owner->position, r);
}

void ActionWP_Server::StartAnyway() {
  // Skips the checks in Begin, so the flag is set on a finished waypoint too.
  data.flags |= sActionWPData::FLAG_STARTED;
  SnapToOwner();
}

void ActionWP_Server::Retire() {
  // Finish runs first, so the halt and the reservation are given back before the entity is marked
  // for deletion.
  Finish();
  markedForDeletion = true;
  if (collisionWorld && collisionSlot >= 0) collisionWorld->SetSlotFlags(collisionSlot, 0);
}
