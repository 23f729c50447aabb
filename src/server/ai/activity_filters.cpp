// Accept filters of activities whose classes are not built yet: fleeing,
// avoiding a blast and avoiding a sniper. Each
// moves next to its class, into that class's one registration, when the
// class lands.
#include "common/pathfinder/pathfinder.h"
#include "server/ai/activity.h"
#include "server/game_server/game_server.h"
#include "server/human_server/human_server.h"

namespace AI {
namespace {

// A civilian runs from a trooper at once, from a suspect only once that
// suspect's own brain is alerted. A seen human that is gone, or that has no
// NPC brain to be alerted, gives no reason to run.
bool AcceptFlee(BrainNPC*, const sEvent& event) {
  if (event.type != SEE_ENEMY) return true;
  const auto* seen = dynamic_cast<const Human_Server*>(AI_GetEventSource(event));
  if (!seen) return false;
  if (seen->humanType == HUMAN_GOODGUY) return true;
  return seen->brain && seen->brain->kind == Brain::KIND_NPC &&
         static_cast<const BrainNPC*>(seen->brain)->alerted;
}

// Only a danger the human can see, and never its own.
bool AcceptAvoidRadius(BrainNPC* brain, const sEvent& event) {
  if (!brain || !brain->owner) return false;
  if (AI_GetEventSource(event) == brain->owner) return false;
  GameServer* server = Server_Current();
  Pathfinder* navigation = server ? server->pathfinder : nullptr;
  if (!navigation) return true;
  const Vector3& from = brain->owner->position;
  return !navigation->IsLineBlocked(0x8 /* blocksVision */, from.x, from.z, event.position.x,
                                    event.position.z);
}

bool AcceptAvoidSniper(BrainNPC* brain, const sEvent&) { return brain && AI_IsInSniperSight(brain->owner); }

}  // namespace

AI_REGISTER_ACTIVITY_FILTER(FLEE, Flee, &AcceptFlee);
AI_REGISTER_ACTIVITY_FILTER(AVOID_RADIUS, AvoidRadius, &AcceptAvoidRadius);
AI_REGISTER_ACTIVITY_FILTER(AVOID_SNIPER, AvoidSniper, &AcceptAvoidSniper);

}  // namespace AI
