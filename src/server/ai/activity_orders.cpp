// AICMD_FOLLOW, AICMD_HOLD, AICMD_DUCK and AICMD_EVACUATE.
#include "server/ai/activity_orders.h"

#include "common/entitytemplates/entitytemplates.h"
#include "core/globals.h"
#include "core/networkprotocol/bitpacker.h"
#include "core/networkprotocol/gameprotocol.h"
#include "server/actionwp_server/actionwp_internal.h"
#include "server/ai/activity_flee.h"
#include "server/ai/ai_brain.h"
#include "server/ai/coverpoints.h"
#include "server/entities/rescuezone_server.h"
#include "server/game_server/game_server.h"
#include "server/human_server/human_server.h"

namespace AI {

namespace {
constexpr int32_t kRepathMs = 200;
constexpr float kRepathSq = 1.5f * 1.5f;
constexpr float kRepathAtOnceSq = 2.5f * 2.5f;

Vector2 Ground(const Vector3& v) { return Vector2(v.x, v.z); }

// The clients learn whom a person follows: his card and the ring on him name the man.
void TellLeader(BrainNPC* brain, uint32_t leaderId) {
  brain->followLeaderId = leaderId;
  if (BitPacker* out = brain->owner->Net_BeginReliableEvent(ENTITYEVENT_LEADER, Entity_Common::kAllClients))
    out->WriteBits(int32_t(leaderId), 32);
}

Vector2 FacingOf(const Entity_Common* e) {
  Matrix3 r;
  e->GetRotation(r);
  return Vector2::Normalized(Vector2(r[2], r[8]));
}
}  // namespace

bool IsOrderPending(const BrainNPC* brain) {
  for (int32_t i = 0; i < brain->PendingCount(); ++i) {
    const int32_t type = brain->PendingEvent(i).type;
    if (type == CMD_FOLLOW || type == CMD_STOP) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// AICMD_FOLLOW

void Activity_CommandFollow::Start(BrainNPC* brain, const sEvent& event) {
  brain->moveController.Stop(sMoveController::STATE_STOPPED);
  const Entity_Common* source = AI_GetEventSource(event);
  leaderId = source ? source->id : 0;
  TellLeader(brain, leaderId);
}

bool Activity_CommandFollow::Update(BrainNPC* brain) {
  // Ids are reused: the leader must still be a living human.
  auto* leader =
      leaderId != 0 && g_CurrentGame ? dynamic_cast<Human_Server*>(g_CurrentGame->GetEntity(leaderId)) : nullptr;
  if (!leader || !leader->IsAlive()) return true;
  Human_Server* h = brain->owner;
  sMoveController& mover = brain->moveController;
  const Vector2 at = Ground(leader->position);
  h->aiLookPoint = at;
  const int32_t now = Server_GameTime();
  const float sq = (mover.clampedDestination - at).LengthSquared();
  if ((now - lastRepath > kRepathMs && sq > kRepathSq) || sq > kRepathAtOnceSq) {
    lastRepath = now;
    const Human_Template* t = h->GetHumanTemplate();
    Vector2 spot;
    if (AI_FindFreeSpotNear(at, h, FacingOf(leader), t ? t->physicsFlags : 0u, &spot)) {
      mover.MoveTo(spot, false, false);
      h->aiLookPoint = at;
      ++repaths;
    }
  }
  return IsOrderPending(brain);
}

void Activity_CommandFollow::Stop(BrainNPC* brain, bool) { TellLeader(brain, 0); }

// ---------------------------------------------------------------------------
// AICMD_HOLD, AICMD_DUCK

void Activity_CommandHold::Start(BrainNPC* brain, const sEvent&) {
  brain->moveController.Stop(sMoveController::STATE_STOPPED);
}

void Activity_CommandDuck::Start(BrainNPC* brain, const sEvent&) {
  brain->moveController.Stop(sMoveController::STATE_STOPPED);
  ActionWPInternal::QueueStance(brain->owner, true);
}

void Activity_CommandDuck::Stop(BrainNPC* brain, bool) {
  if (brain->owner->IsAlive()) ActionWPInternal::QueueStance(brain->owner, false);
}

// ---------------------------------------------------------------------------
// AICMD_EVACUATE

void Activity_CommandEvacuate::Start(BrainNPC* brain, const sEvent&) {
  Human_Server* h = brain->owner;
  const RescueZone_Server* zone = FindRescueZone(h, true);
  brain->moveController.MoveTo(Ground(zone ? zone->position : h->position), true, false);
}

AI_REGISTER_ACTIVITY(AICMD_FOLLOW, Activity_CommandFollow, nullptr);
AI_REGISTER_ACTIVITY(AICMD_HOLD, Activity_CommandHold, nullptr);
AI_REGISTER_ACTIVITY(AICMD_DUCK, Activity_CommandDuck, nullptr);
AI_REGISTER_ACTIVITY(AICMD_EVACUATE, Activity_CommandEvacuate, nullptr);

}  // namespace AI
