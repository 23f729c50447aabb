// Target and sight tests the server shares with the AI.
#include "common/collisionworld/collisionworld.h"
#include "common/pathfinder/pathfinder.h"
#include "server/ai/ai_brain.h"
#include "server/ai/coverpoints.h"
#include "server/game_server/game_server.h"
#include "server/human_server/human_server.h"
#include "server/entities/sniperposition_server.h"

// The rules are not mirrored. A bad guy needs a good guy to be revealed and a hostage to be
// secured; a good guy may also target a bad guy who is not revealed but has a current item.
bool AI_IsValidTarget(const Human_Server* observer, const Human_Server* other) {
  if (!observer || !other || !other->IsAlive()) return false;
  switch (observer->humanType) {
    case HUMAN_BADGUY:
      if (other->humanType == HUMAN_GOODGUY) return other->IsRevealed();
      if (other->humanType == HUMAN_HOSTAGE) return other->secured;
      return false;
    case HUMAN_GOODGUY:
      return other->humanType == HUMAN_BADGUY && !other->IsVIP() &&
             (other->GetCurrentItem() || other->IsRevealed()) && !other->surrendered && !other->secured;
    default:
      return false;
  }
}

namespace {
constexpr float kEyeHeight = 1.47f;

// Whether a vision ray from the point to the ground point's eye height hits
// nothing (the ignored collision slot aside).
bool IsEyeLineClear(CollisionWorld* world, const Vector3& from, const Vector3& to, int32_t ignoredSlot) {
  if (!world) return true;
  const Vector3 target(to.x, kEyeHeight, to.z);
  const Vector3 direction = target - from;
  const float length = direction.Length();
  // Two equal points count as clear; going on would divide by zero below.
  if (!(length > 0.0f)) return true;
  CollisionWorld::sRay ray;
  ray.origin = from;
  ray.direction = direction * (1.0f / length);
  ray.maxDistance = length;
  ray.flagsMask = 0x8;  // blocksVision
  ray.ignoredSlot = ignoredSlot;
  return !world->RaycastAny(ray);
}
}  // namespace

// Only `to` is raised to eye height. `from` keeps its own y, so the caller passes the eye point,
// not the feet.
bool AI_IsLineClear(const Vector3& from, const Vector3& to) {
  return IsEyeLineClear(g_CurrentGame ? g_CurrentGame->collisionWorld : nullptr, from, to, -1);
}

bool AI_IsInSniperSight(const Human_Server* human) {
  // The sniper's sight map: cells it cannot see carry the sniper flag.
  GameServer* server = Server_Current();
  // Needed before the flag test, which reads a missing flag as seen: a grid where no cell carries
  // it would put everyone in sight.
  if (!human || !server || !SniperPosition_Server::First()) return false;
  const Pathfinder* grid = server->pathfinder;
  if (!grid || grid->GetWidth() <= 0) return false;
  return (grid->GetCellFlags(human->position.x, human->position.z) & Pathfinder::kSniperFlag) == 0;
}

namespace {
// The searches below walk the list of the whole class, so this keeps out humans not linked into
// this server's entity list, dead ones and those without a collision slot.
bool StandsInGame(const Human_Server* h, const GameServer* server) {
  return h->gameNode.head == &server->entityList && h->IsAlive() && h->collisionSlot >= 0;
}

float GroundDistanceSq(const Human_Server* h, const Vector2& point) {
  const float dx = h->position.x - point.x, dz = h->position.z - point.y;
  return dx * dx + dz * dz;
}
}  // namespace

Human_Server* AI_FindHumanAt(const Human_Server* human, const Vector2& point) {
  GameServer* server = Server_Current();
  if (!server) return nullptr;
  for (LinkedList<Human_Server>* n = LinkedList<Human_Server>::ClassList().first; n; n = n->next) {
    Human_Server* h = n->owner;
    // 0.64 is 0.8 squared, compared without a square root. The result is the first match in list
    // order, not the nearest.
    if (h != human && StandsInGame(h, server) && GroundDistanceSq(h, point) <= 0.64f) return h;
  }
  return nullptr;
}

int32_t AI_CountHumansInRadius(const Vector2& point, float radius) {
  GameServer* server = Server_Current();
  if (!server) return 0;
  // The margin makes a radius of 2 count centres up to 2.4 away. Nobody is left out, so a caller's
  // own human counts too.
  const float reach = radius + 0.4f;
  int32_t count = 0;
  for (LinkedList<Human_Server>* n = LinkedList<Human_Server>::ClassList().first; n; n = n->next)
    if (StandsInGame(n->owner, server) && GroundDistanceSq(n->owner, point) <= reach * reach) ++count;
  return count;
}
