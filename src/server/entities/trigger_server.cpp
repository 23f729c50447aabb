/*
 * Fires a placed trigger a single time. Update polls the condition until it holds, then Fire finds
 * the waypoints target, spawns units on a ring around it, sends them and the human targets there,
 * and makes the noise. Setting fired ends the polling and goes out in the snapshot. A trigger that
 * waits for a rescue is not polled for it but fired through FireAllPending.
 */
#include "server/entities/trigger_server.h"

#include <tinyxml2.h>

#include <cmath>

#include "common/collisionworld/collisionworld.h"
#include "common/entitytype/entitytype.h"
#include "core/log.h"
#include "core/networkprotocol/bitpacker.h"
#include "server/ai/ai_brain.h"
#include "server/entities/waypoints_server.h"
#include "server/game_server/game_server.h"
#include "server/human_server/human_server.h"

EntityType* Trigger_Server::s_EntityType =
    EntityType::Register("Trigger", nullptr, &Trigger_Server::Create, nullptr);

void Trigger_Server::SerializeXMLWrite(tinyxml2::XMLElement* element) const {
  Entity_Server::SerializeXMLWrite(element);
  if (element) SaveXML(element->InsertNewChildElement("Trigger"));
}

void Trigger_Server::SerializeXMLRead(const tinyxml2::XMLElement* element) {
  Entity_Server::SerializeXMLRead(element);
  // Cleared first so a second read leaves nothing from the data before.
  Clear();
  if (element) LoadXML(element->FirstChildElement("Trigger"));
}

void Trigger_Server::WriteSnapshot(BitPacker* out) const {
  Entity_Server::WriteSnapshot(out);
  out->WriteBit(fired);
}

bool Trigger_Server::ConditionMet() const {
  const GameServer* server = Server_Current();
  const uint32_t flags = server ? server->gameFlags : 0u;
  // The conditions are alternatives, so one that holds is enough. The area test comes last, so the
  // humans are walked only when no cheaper condition holds.
  if (conditions & Trigger_Template::ON_MAP_START) return true;
  if ((conditions & Trigger_Template::ON_COMBAT_START) && (flags & GAMEFLAG_COMBAT)) return true;
  if ((conditions & Trigger_Template::ON_ALARM) && (flags & GAMEFLAG_ALARM)) return true;
  if (!(conditions & Trigger_Template::ON_AREA_REACHED)) return false;
  for (LinkedList<Human_Server>* n = LinkedList<Human_Server>::ClassList().first; n; n = n->next) {
    const Human_Server* h = n->owner;
    // A differing list head means the human belongs to another game.
    if (h->gameNode.head != gameNode.head || h->humanType != HUMAN_GOODGUY || !h->IsAlive()) continue;
    const float dx = h->position.x - position.x, dz = h->position.z - position.z;
    if (dx * dx + dz * dz <= radius * radius) return true;
  }
  return false;
}

void Trigger_Server::Update(int32_t) {
  if (!fired && ConditionMet()) Fire();
}

// Tries points on a circle of 1 metre around the centre, starting at +x and stepping 24 degrees,
// and takes the first that is clear. Without a collision world the first one passes untested; on
// failure out is left unchanged.
bool Trigger_Server::FindSpawnPoint(const Vector3& centre, uint32_t flags, Vector3* out) const {
  CollisionWorld* world = collisionWorld;
  for (int32_t i = 0; i < kSpawnCandidates; ++i) {
    const float angle = float(i) * kCandidateStep;
    const Vector3 direction(std::cos(angle), 0.0f, std::sin(angle));
    const Vector3 point(centre.x + direction.x * kCandidateDistance, 0.0f,
                        centre.z + direction.z * kCandidateDistance);
    if (world) {
      CollisionWorld::sOverlapQuery ball;
      CollisionWorld::InitOverlapQuery(ball);
      ball.type = CollisionWorld::SHAPE_SPHERE;
      ball.size[0] = kClearanceRadius;
      // With radius 0.46 at height 0.86 the ball spans 0.40 to 1.32 metres, so a floor at height 0
      // does not count as an obstacle.
      ball.position = point + Vector3(0.0f, kClearanceHeight, 0.0f);
      ball.flagsMask = flags;
      if (world->OverlapAny(ball)) continue;
      CollisionWorld::sRay ray;
      // The ray covers the stretch from 0.6 to 1.0 metres from the centre, so a point behind a
      // thin wall is refused though the ball there is free.
      ray.origin = Vector3(centre.x + direction.x * kRayStart, kRayHeight, centre.z + direction.z * kRayStart);
      ray.direction = direction;
      ray.maxDistance = kCandidateDistance - kRayStart;
      ray.flagsMask = flags;
      if (world->RaycastAny(ray)) continue;
    }
    *out = point;
    return true;
  }
  return false;
}

void Trigger_Server::SpawnAround(Entity_Common* spawnPoint) {
  GameServer* server = Server_Current();
  if (!server) return;
  // The first empty template ends the list; entries after it are not looked at.
  for (int32_t entry = 0; entry < Trigger_Template::kMaxSpawns && spawnTemplates[entry]; ++entry) {
    Entity_Template* t = spawnTemplates[entry];
    const int32_t number = spawnNumbers[entry];
    if (number <= 0) continue;
    if (t->GetEntityType() != Human_Template::s_EntityType) {
      g_Logger.Printf("[Warning] Trigger_Server::Fire() trigger %u: spawn '%s' is no Human, skipped\n", id,
                      NameText(t->name));
      continue;
    }
    for (int32_t unit = 0; unit < number; ++unit) {
      Vector3 point;
      // Nothing moves while the trigger fires: when one unit finds no room,
      // the entry's later units would not either.
      if (!FindSpawnPoint(spawnPoint->position, t->physicsFlags, &point)) break;
      Entity_Server* made = server->CreateEntity(NameText(t->name), nullptr);
      if (!made) return;  // the id pool is full: nothing more can be made
      // Placed before Init, so Init works with the final position.
      made->SetTransform(made->scale, point, Matrix3());
      made->Init();
      if (auto* human = dynamic_cast<Human_Server*>(made)) SendToWaypoints(human, spawnPoint);
    }
  }
}

void Trigger_Server::Fire() {
  if (fired) return;
  Entity_Common* spawnPoint = nullptr;
  int32_t found = 0;
  // Without waypoints nobody is spawned or sent, but the noise is still made and the trigger still
  // counts as fired.
  if (GetTargetsOfType(Waypoints_Server::s_EntityType, &spawnPoint, 1, found) && spawnPoint) {
    SpawnAround(spawnPoint);
    Entity_Common* humans[kMaxHumanTargets];
    GetTargetsOfType(Human_Server::s_EntityType, humans, kMaxHumanTargets, found);
    for (int32_t i = 0; i < found; ++i) SendToWaypoints(static_cast<Human_Server*>(humans[i]), spawnPoint);
  }
  if (noiseRadius > 0.0f) {
    const int32_t type = noiseSuspicion ? AI::HEAR_SUSPICIOUS : AI::HEAR_COMBAT;
    AI_BroadcastNoise(AI_MakeEntityEvent(this, type, nullptr, kNoiseParam), noiseMakesCircle, noiseRadius);
  }
  fired = true;
}

void Trigger_Server::FireAllPending() {
  // Fire does not test the condition, so the filter here decides which triggers go off.
  for (LinkedList<Trigger_Server>* n = LinkedList<Trigger_Server>::ClassList().first; n; n = n->next)
    if (!n->owner->fired && (n->owner->conditions & Trigger_Template::ON_RESCUE)) n->owner->Fire();
}

void Trigger_Server::SendToWaypoints(Human_Server* human, Entity_Common* waypoints) {
  // A human without a brain has nobody to obey the order: it is only placed.
  if (!human || !human->brain || !waypoints) return;
  AI_PostEvent(AI_MakeEntityEvent(waypoints, AI::CMD_GOTO, nullptr, 0), human);
  human->DrawWeapon();
}
