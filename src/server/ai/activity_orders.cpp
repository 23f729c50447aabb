// AICMD_FOLLOW, AICMD_HOLD, AICMD_DUCK and AICMD_EVACUATE.
#include "server/ai/activity_orders.h"

#include <cmath>

#include "common/entitytemplates/entitytemplates.h"
#include "common/pathfinder/pathfinder.h"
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
constexpr float kRepathAtOnce = 2.5f;
constexpr float kRepathAtOnceSq = kRepathAtOnce * kRepathAtOnce;

Vector2 Ground(const Vector3& v) { return Vector2(v.x, v.z); }

// The clients learn whom a person follows: his card and the ring on him name the man.
void TellLeader(BrainNPC* brain, uint32_t leaderId) {
  brain->followLeaderId = leaderId;
  if (BitPacker* out = brain->owner->Net_BeginReliableEvent(ENTITYEVENT_LEADER, Entity_Common::kAllClients))
    out->WriteBits(int32_t(leaderId), 32);
}

// A zone takes its people within a metre of its middle, and a follower keeps
// 1.2 m behind his leader: led to a zone, he would stand beside it for good
// (his leader in its middle, or facing anywhere but away from it). While the
// leader is within the follower's reach of a zone that takes him (the 2.5 m
// he lets the leader get ahead before walking after him at once, past the
// zone's edge), his spot is in the zone instead.
constexpr float kZoneReach = RescueZone_Server::kRescueDistance + kRepathAtOnce;
// Goals in the zone lie this near its middle: he is taken as he crosses its
// metre, even when pushed a little from a man beside him.
constexpr float kZoneGoal = 0.9f;
constexpr int32_t kZoneCells = 4;  // navigation cells searched on each side of its middle

const RescueZone_Server* ZoneByLeader(const Human_Server* h, const Vector2& leader) {
  const GameServer* server = Server_Current();
  if (!server) return nullptr;
  const RescueZone_Server* best = nullptr;
  float bestSq = kZoneReach * kZoneReach;
  for (LinkedList<RescueZone_Server>* n = LinkedList<RescueZone_Server>::ClassList().first; n; n = n->next) {
    const RescueZone_Server* zone = n->owner;
    if (zone->gameNode.head != &server->entityList || zone->markedForDeletion || !zone->TakesKind(h)) continue;
    const float sq = (Ground(zone->position) - leader).LengthSquared();
    if (sq < bestSq) best = zone, bestSq = sq;
  }
  return best;
}

bool InZone(const RescueZone_Server* zone, const Vector2& p) {
  const float r = RescueZone_Server::kRescueDistance;
  return (Ground(zone->position) - p).LengthSquared() < r * r;
}

// The free navigation cell in the zone nearest him on which nobody stands:
// a goal another man stands on (his leader in its middle) ends the walk
// short of it, beside that man.
bool SpotInZone(const RescueZone_Server* zone, const Human_Server* h, Vector2* out) {
  const Pathfinder* grid = g_CurrentGame ? g_CurrentGame->pathfinder : nullptr;
  const Vector2 middle = Ground(zone->position);
  if (!grid || grid->GetWidth() <= 0) {
    *out = middle;
    return true;
  }
  const Vector2 here = Ground(h->position);
  const int32_t c0 = grid->ColumnOf(middle.x), r0 = grid->RowOf(middle.y);
  bool found = false;
  float bestSq = 0.0f;
  for (int32_t r = r0 - kZoneCells; r <= r0 + kZoneCells; ++r)
    for (int32_t c = c0 - kZoneCells; c <= c0 + kZoneCells; ++c) {
      if (!grid->Inside(c, r)) continue;
      const Vector2 spot = Ground(grid->CellCentre(c, r));
      if ((spot - middle).LengthSquared() >= kZoneGoal * kZoneGoal) continue;
      if (!grid->IsFree(spot.x, spot.y, PHYSICS_BLOCKS_MOVEMENT) || AI_FindHumanAt(h, spot)) continue;
      const float sq = (spot - here).LengthSquared();
      if (!found || sq < bestSq) *out = spot, bestSq = sq, found = true;
    }
  return found;
}

// His ground is free in the navigation grid but for his own footprint.
bool StandsClear(Human_Server* h) {
  const Pathfinder* grid = g_CurrentGame ? g_CurrentGame->pathfinder : nullptr;
  if (!grid || grid->GetWidth() <= 0) return true;
  h->UpdateNavGridObstacle(false);
  const bool clear = grid->IsFree(h->position.x, h->position.z, PHYSICS_BLOCKS_MOVEMENT);
  h->UpdateNavGridObstacle(true);
  return clear;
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
  const Human_Template* t = h->GetHumanTemplate();
  const uint32_t flags = t ? t->physicsFlags : 0u;
  Vector2 spot;
  if (const RescueZone_Server* zone = ZoneByLeader(h, at)) {
    // On his way in, or planned again at most five times a second.
    if ((mover.moving && InZone(zone, mover.clampedDestination)) || now - lastRepath <= kRepathMs)
      return IsOrderPending(brain);
    lastRepath = now;
    // Not while another man's footprint covers his own (his leader walking
    // past him): no walk starts from there.
    if (!StandsClear(h)) return IsOrderPending(brain);
    if (SpotInZone(zone, h, &spot)) {
      mover.MoveTo(spot, false, false);
      h->aiLookPoint = at;
      ++repaths;
      return IsOrderPending(brain);
    }
    // No room in it: his spot behind the leader, as anywhere else.
  }
  const float sq = (mover.clampedDestination - at).LengthSquared();
  if ((now - lastRepath > kRepathMs && sq > kRepathSq) || sq > kRepathAtOnceSq) {
    lastRepath = now;
    if (AI_FindFreeSpotNear(at, h, FacingOf(leader), flags, &spot)) {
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
