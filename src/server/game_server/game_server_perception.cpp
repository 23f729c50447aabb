// The perception pass: once per world tick, per planning-pause tick and after
// every map load the server decides who sees whom and tells each observer
// through OnSeeEntity. Nothing is kept between passes.
#include <cmath>

#include "common/collisionworld/collisionworld.h"
#include "common/entitytemplates/entitytemplate.h"
#include "common/entitytype/entitytype.h"
#include "common/gameplay/gameplay.h"
#include "core/log.h"
#include "server/entities/dave_server.h"
#include "server/entities/simpleentities_server.h"
#include "server/game_server/game_server.h"
#include "server/game_server/perception.h"
#include "server/human_server/humancommandqueue.h"
#include "server/human_server/human_server.h"

namespace {

constexpr int32_t kListCapacity = kNetworkedIdPoolSize;
constexpr int32_t kRecordBatch = 5000;
constexpr float kSizeFactor = 0.705f;

struct sPairRecord {
  uint16_t observer, target;
  uint8_t bits;  // 1: observer sees target, 2: target sees observer
  float ux, uz, distance;
};

// Fixed working storage of the pass. It is too large for the game thread's
// stack frame, so it lives here; the pass never runs twice at once.
// What the pair loop reads of each observer, gathered once per pass.
struct sObserverFacts {
  float x, z, size;
  bool alive, vip, crouched;
};

struct sPerceptionStorage {
  sViewCone observers[kListCapacity];
  sObserverFacts facts[kListCapacity];
  Entity_Server* objects[2 * kListCapacity];  // objects, then the alive observers for the devices
  Entity_Server* devices[kListCapacity];
  sPairRecord records[kRecordBatch];
};
sPerceptionStorage g_Storage;

PerceptionRayHook g_RayHook = nullptr;

CollisionWorld* World() { return g_CurrentGame ? g_CurrentGame->collisionWorld : nullptr; }

bool Alive(const Entity_Server* e) { return int32_t(e->health) > 0; }

bool IsHuman(const Entity_Server* e) { return e->GetEntityType() == Human_Server::s_EntityType; }

const EntityType* SniperPositionType() {
  static const EntityType* type = EntityType::Find("SniperPosition");
  return type;
}

float Size(const Entity_Server* e) {
  const float x = e->localBoundsMax.x - e->localBoundsMin.x;
  const float z = e->localBoundsMax.z - e->localBoundsMin.z;
  return x > z ? x : z;
}

// Unit direction and distance in the ground plane; (0, 0) at distance 0.
void Direction(float fromX, float fromZ, float toX, float toZ, float* ux, float* uz, float* r) {
  const float dx = toX - fromX, dz = toZ - fromZ;
  *r = std::sqrt(dx * dx + dz * dz);
  if (*r > 0.0f) {
    *ux = dx / *r;
    *uz = dz / *r;
  } else {
    *ux = *uz = 0.0f;
  }
}

enum eSight { SIGHT_CLEAR, SIGHT_TARGET, SIGHT_BLOCKED };

// One vision ray from the eye at sight height.
eSight CastSight(float eyeX, float eyeZ, float ux, float uz, float r, const Entity_Common* target) {
  CollisionWorld* world = World();
  if (!world || !(r > 0.0f)) return SIGHT_CLEAR;
  if (g_RayHook) g_RayHook(eyeX, eyeZ, ux, uz, r);
  CollisionWorld::sRay ray;
  ray.origin = Vector3(eyeX, kPerceptionRayHeight, eyeZ);
  ray.direction = Vector3(ux, 0.0f, uz);
  ray.maxDistance = r;
  ray.flagsMask = PHYSICS_BLOCKS_VISION;
  // A target that blocks no sight is never the nearest hit: any hit blocks,
  // and the first one found ends the search.
  if (target && !(world->GetSlotQueryWords(target->collisionSlot) & PHYSICS_BLOCKS_VISION))
    return world->RaycastAny(ray) ? SIGHT_BLOCKED : SIGHT_CLEAR;
  CollisionWorld::sHit hit;
  if (!world->Raycast(ray, hit)) return SIGHT_CLEAR;
  return hit.entity == target ? SIGHT_TARGET : SIGHT_BLOCKED;
}

// A cone without a direction (a zero spy-camera aim) sees only inside its eye radius.
bool InCone(const sViewCone& c, float ux, float uz, bool strict) {
  if (c.dirX == 0.0f && c.dirZ == 0.0f) return false;
  const float dot = c.dirX * ux + c.dirZ * uz;
  return strict ? dot > c.cosLimit : dot >= c.cosLimit;
}

// Whether observer o could see human t along (ux, uz) over r, before the ray.
bool PairCandidate(const sViewCone& o, const sViewCone& t, const sObserverFacts& tf, float ux, float uz,
                   float r) {
  if (!(r <= o.distance)) return false;
  if (!(r < kSizeFactor * tf.size + o.eyeRadius) && !InCone(o, ux, uz, false)) return false;
  if (o.humanType == HUMAN_BADGUY && t.humanType == HUMAN_GOODGUY && tf.crouched) {
    Entity_Common* cover = nullptr;
    Vector3 point;
    if (Gameplay_FindCoverTowards(tf.x, tf.z, o.eyeX, o.eyeZ, &cover, &point)) return false;
  }
  return true;
}

void DeliverRecords(const sViewCone* observers, const sPairRecord* records, int32_t count) {
  for (int32_t k = 0; k < count; ++k) {
    const sPairRecord& rec = records[k];
    Entity_Server* a = observers[rec.observer].entity;
    Entity_Server* b = observers[rec.target].entity;
    uint8_t bits = rec.bits;
    if (rec.distance != 0.0f) {
      const sViewCone& c = observers[rec.observer];
      if (CastSight(c.eyeX, c.eyeZ, rec.ux, rec.uz, rec.distance, b) == SIGHT_BLOCKED) bits = 0;
    }
    if (bits & 1) a->OnSeeEntity(b);
    if (bits & 2) b->OnSeeEntity(a);
  }
}

}  // namespace

void Perception_SetRayHook(PerceptionRayHook hook) { g_RayHook = hook; }

void Perception_GetViewCone(Entity_Server* observer, sViewCone* cone) {
  sFOVParams fov;
  Vector3 eye = observer->position, direction;
  Matrix3 r;
  observer->GetRotation(r);
  direction = Vector3(r[2], r[5], r[8]);
  observer->GetViewCone(&eye, &direction, &fov);
  *cone = sViewCone();
  cone->entity = observer;
  if (IsHuman(observer)) {
    const auto* h = static_cast<const Human_Server*>(observer);
    cone->humanType = h->humanType;
    cone->spyCamera = h->GetHeadCommandType() == HCMD_SPY_CAMERA;
  }
  cone->eyeX = eye.x;
  cone->eyeZ = eye.z;
  cone->dirX = direction.x;
  cone->dirZ = direction.z;
  cone->eyeRadius = fov.eyeRadiusMeters;
  cone->distance = fov.distanceMeters;
  cone->cosLimit = std::fabs(std::cos(fov.degrees * 3.14159265f / 360.0f) *
                             (direction.x * direction.x + direction.z * direction.z));
}

bool Perception_CanSee(const sViewCone& cone, Entity_Server* entity) {
  const Vector3 c = entity->GetBoundsCenter();
  float ux, uz, r;
  Direction(cone.eyeX, cone.eyeZ, c.x, c.z, &ux, &uz, &r);
  if (r < cone.eyeRadius) return true;
  if (!(r <= cone.distance) || !InCone(cone, ux, uz, true)) return false;
  return CastSight(cone.eyeX, cone.eyeZ, ux, uz, r, entity) != SIGHT_BLOCKED;
}

bool Perception_CanSeeDave(const sViewCone& cone, Dave_Server* door) {
  const Vector3 c = door->GetBoundsCenter();
  float ux, uz, r;
  Direction(cone.eyeX, cone.eyeZ, c.x, c.z, &ux, &uz, &r);
  if (r < cone.eyeRadius) return true;
  if (!(r <= cone.distance)) return false;
  if (CastSight(cone.eyeX, cone.eyeZ, ux, uz, r, door) != SIGHT_BLOCKED) return true;
  const Vector3 leaf = door->GetLeafPosition();
  Direction(cone.eyeX, cone.eyeZ, leaf.x, leaf.z, &ux, &uz, &r);
  return CastSight(cone.eyeX, cone.eyeZ, ux, uz, r, door) != SIGHT_BLOCKED;
}

void GameServer::UpdatePerception(bool planning) {
  sPerceptionStorage& s = g_Storage;
  bool overflowWarned = false;
  auto warnOverflow = [&overflowWarned](const char* list) {
    if (overflowWarned) return;
    overflowWarned = true;
    g_Logger.Printf("[Warning] UpdatePerception: too many %s, the rest are ignored this pass\n", list);
  };

  // Observers: this game's humans (the class list is process-wide).
  int32_t observerCount = 0;
  bool anySpyCamera = false;
  for (LinkedList<Human_Server>* n = LinkedList<Human_Server>::ClassList().first; n; n = n->next) {
    Human_Server* h = n->owner;
    if (h->gameNode.head != &entityList) continue;
    if (h->fogOfWarVisibility == FOW_HIDDEN_FOREVER || h->markedForDeletion) continue;
    if (observerCount == kListCapacity) {
      warnOverflow("observers");
      break;
    }
    s.facts[observerCount] = sObserverFacts{h->position.x, h->position.z, Size(h), Alive(h), h->IsVIP(),
                                            h->IsCrouched()};
    sViewCone& c = s.observers[observerCount++];
    Perception_GetViewCone(h, &c);
    anySpyCamera |= c.spyCamera;
  }
  if (planning && !anySpyCamera) return;

  // Forget the last pass; gather objects and devices.
  const EntityType* sniperType = SniperPositionType();
  int32_t objectCount = 0, deviceCount = 0;
  for (LinkedList<Entity_Server>* n = entityList.first; n; n = n->next) {
    Entity_Server* e = n->owner;
    e->ClearSeenEntities();
    if (e->fogOfWarVisibility != FOW_FULL) e->spotted = false;
    if (e->markedForDeletion) continue;
    const EntityType* type = e->GetEntityType();
    if (type == EquipmentPickup_Server::s_EntityType || type == Dave_Server::s_EntityType) {
      if (objectCount < kListCapacity)
        s.objects[objectCount++] = e;
      else
        warnOverflow("objects");
    } else if (type == FOVCamera_Server::s_EntityType || (sniperType && type == sniperType)) {
      if (deviceCount < kListCapacity)
        s.devices[deviceCount++] = e;
      else
        warnOverflow("devices");
    }
  }

  // Human pairs, delivered in batches so no sighting is lost.
  int32_t recordCount = 0;
  auto addRecord = [&](int32_t a, int32_t b, uint8_t bits, float ux, float uz, float r) {
    if (recordCount == kRecordBatch) {
      DeliverRecords(s.observers, s.records, recordCount);
      recordCount = 0;
    }
    s.records[recordCount++] = sPairRecord{uint16_t(a), uint16_t(b), bits, ux, uz, r};
  };
  for (int32_t i = 0; i < observerCount; ++i) {
    const sViewCone& ci = s.observers[i];
    const sObserverFacts& fi = s.facts[i];
    for (int32_t j = i + 1; j < observerCount; ++j) {
      const sViewCone& cj = s.observers[j];
      const sObserverFacts& fj = s.facts[j];
      if (ci.humanType == HUMAN_GOODGUY) {
        if (!fj.alive) continue;
        // Two plain troopers never test each other.
        if (cj.humanType == HUMAN_GOODGUY && !fi.vip && !fj.vip) continue;
      }
      if (!fi.alive && !fj.alive) continue;
      if (planning && ci.humanType == cj.humanType) continue;

      // The dead see nothing (OnSeeEntity ignores them): their side costs no test and no ray.
      float ux, uz, r;
      Direction(ci.eyeX, ci.eyeZ, fj.x, fj.z, &ux, &uz, &r);
      const bool iSeesJ = fi.alive && PairCandidate(ci, cj, fj, ux, uz, r);
      const bool spy = ci.spyCamera || cj.spyCamera;
      float vx = -ux, vz = -uz, rj = r;
      if (spy) Direction(cj.eyeX, cj.eyeZ, fi.x, fi.z, &vx, &vz, &rj);
      const bool jSeesI = fj.alive && PairCandidate(cj, ci, fi, vx, vz, rj);
      if (!spy) {
        if (iSeesJ || jSeesI) addRecord(i, j, uint8_t((iSeesJ ? 1 : 0) | (jSeesI ? 2 : 0)), ux, uz, r);
      } else {
        if (jSeesI) addRecord(j, i, 1, vx, vz, rj);
        if (iSeesJ) addRecord(i, j, 1, ux, uz, r);
      }
    }
  }
  DeliverRecords(s.observers, s.records, recordCount);

  // Objects seen by living humans; only troopers look for doors, once each.
  for (int32_t i = 0; i < observerCount; ++i) {
    const sViewCone& c = s.observers[i];
    if (!Alive(c.entity)) continue;
    for (int32_t k = 0; k < objectCount; ++k) {
      Entity_Server* o = s.objects[k];
      bool visible;
      if (o->GetEntityType() == Dave_Server::s_EntityType) {
        if (c.humanType != HUMAN_GOODGUY || o->spotted) continue;
        visible = Perception_CanSeeDave(c, static_cast<Dave_Server*>(o));
      } else {
        visible = Perception_CanSee(c, o);
      }
      if (visible) c.entity->OnSeeEntity(o);
    }
  }

  // Devices look at the objects and the living humans.
  if (deviceCount == 0) return;
  int32_t entryCount = objectCount;
  for (int32_t i = 0; i < observerCount; ++i)
    if (Alive(s.observers[i].entity)) s.objects[entryCount++] = s.observers[i].entity;
  for (int32_t d = 0; d < deviceCount; ++d) {
    Entity_Server* device = s.devices[d];
    const bool sniper = sniperType && device->GetEntityType() == sniperType;
    sViewCone cone;
    Perception_GetViewCone(device, &cone);
    for (int32_t k = 0; k < entryCount; ++k) {
      Entity_Server* e = s.objects[k];
      if (sniper && IsHuman(e)) {
        if (static_cast<const Human_Server*>(e)->humanType == HUMAN_GOODGUY) continue;
      } else if (e->spotted) {
        continue;
      }
      if (Perception_CanSee(cone, e)) device->OnSeeEntity(e);
    }
  }
}
