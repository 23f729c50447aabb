// STAND-IN for the sniper position's eye point (see sniperposition.h).
#include "server/standins/sniperposition.h"

#include "common/entitytype/entitytype.h"
#include "server/entities/entity_server.h"
#include "server/game_server/game_server.h"

namespace {
constexpr float kDefaultAimDistance = 50.0f;
constexpr float kEyeHeight = 16.0f;
}  // namespace

// The eye is written only on a true return, so callers must test the result before reading it.
bool SniperPosition_FirstEyePoint(const GameServer* server, Vector3* eye) {
  const EntityType* type = EntityType::Find("SniperPosition");
  if (!server || !type) return false;
  for (const LinkedList<Entity_Server>* n = server->entityList.first; n; n = n->next) {
    const Entity_Server* e = n->owner;
    if (e->GetEntityType() != type || e->markedForDeletion) continue;
    Matrix3 r;
    // r[2] and r[8] serve as the x and z of the facing: with 0 and 1, a marker at x 100, z 200
    // gives (100, 16, 150), whatever its own height.
    e->GetRotation(r);
    *eye = Vector3(e->position.x - r[2] * kDefaultAimDistance, kEyeHeight, e->position.z - r[8] * kDefaultAimDistance);
    return true;
  }
  return false;
}
