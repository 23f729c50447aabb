// Target and sight tests the server shares with the AI.
#include "common/collisionworld/collisionworld.h"
#include "common/entitytype/entitytype.h"
#include "server/ai/ai_brain.h"
#include "server/game_server/game_server.h"
#include "server/human_server/human_server.h"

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

bool AI_IsLineClear(const Vector3& from, const Vector3& to) {
  CollisionWorld* world = g_CurrentGame ? g_CurrentGame->collisionWorld : nullptr;
  if (!world) return true;
  const Vector3 target(to.x, 1.47f, to.z);
  Vector3 direction = target - from;
  const float length = direction.Length();
  if (!(length > 0.0f)) return true;
  CollisionWorld::sRay ray;
  ray.origin = from;
  ray.direction = direction * (1.0f / length);
  ray.maxDistance = length;
  ray.flagsMask = 0x8;  // blocksVision
  return !world->RaycastAny(ray);
}

bool AI_IsInSniperSight(const Human_Server* human) {
  // Without a friendly sniper position nobody is in its sight. The position's
  // eye point, the navigation flag 0x1000 and the vision ray come with the
  // sniper position's server class.
  const EntityType* sniper = EntityType::Find("SniperPosition");
  GameServer* server = Server_Current();
  if (!human || !sniper || !server) return false;
  for (LinkedList<Entity_Server>* n = server->entityList.first; n; n = n->next)
    if (n->owner->GetEntityType() == sniper) return AI_IsLineClear(n->owner->position, human->position);
  return false;
}
