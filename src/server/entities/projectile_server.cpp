/*
 * Flies a projectile from launch to blast. Init needs position, targetPoint, params, equipment and
 * the owner set beforehand; it works out the launch velocity and the timers. Each Update then
 * counts the timers down, warns the AI, and either calls Explode or moves the projectile one
 * collision step. Explode runs once and leaves either an entity marked for deletion or a smoke
 * cloud, which later Updates only count down until it is removed. The sign of minVelocity chooses
 * between the lobbed and the launched way of flying throughout.
 */
#include "server/entities/projectile_server.h"

#include <cmath>

#include "common/collisionworld/collisionhelpers.h"
#include "common/collisionworld/collisionworld.h"
#include "common/entitytemplates/entitytemplate.h"
#include "common/entitytype/entitytype.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "common/gameplay/visibility.h"
#include "core/log.h"
#include "core/networkprotocol/bitpacker.h"
#include "server/ai/ai_brain.h"
#include "server/equipment_server/equipment_server.h"
#include "server/game_server/game_server.h"

EntityType* Projectile_Server::s_EntityType =
    EntityType::Register("Projectile", nullptr, &Projectile_Server::Create, nullptr);

namespace {
constexpr float kGravity = 9.81f;
constexpr float kCos45 = 0.70710677f;
constexpr float kLobTimeFactor = 1414.2135f;  // 1000 ms x sqrt(2)
constexpr float kTargetLift = 0.025f;
constexpr float kMapEdgeFactor = 0.6f;
constexpr int32_t kLaunchNoiseParam = 2;

// The rotation facing along a direction: a vertical one turns about world
// x, a zero one keeps the rotation it had.
bool FacingRotation(const Vector3& direction, Matrix3& out) {
  const float length = direction.Length();
  if (!(length > 1e-6f) || !std::isfinite(length)) return false;
  const Vector3 forward = direction * (1.0f / length);
  const bool vertical = std::fabs(forward.x) < 1e-4f && std::fabs(forward.z) < 1e-4f;
  out = Matrix3::FromForwardUp(forward, vertical ? Vector3(1.0f, 0.0f, 0.0f) : Vector3(0.0f, 1.0f, 0.0f));
  return true;
}

// The difference is taken in 64 bits and held at INT32_MIN, so a timer that keeps running past
// zero cannot wrap round to a large positive time.
int32_t SubtractMs(int32_t value, int32_t dt) {
  const int64_t v = int64_t(value) - int64_t(dt);
  return v < INT32_MIN ? INT32_MIN : int32_t(v);
}
}  // namespace

bool Projectile_Server::ComputeLob(const Vector3& start, const Vector3& target, float mass, float* speed,
                                   int32_t* flightMs) {
  *speed = 0.0f;
  *flightMs = 0;
  const float o = (target - start).Length();
  const float dy = target.y + kTargetLift - start.y;
  // Reach is what gravity must take back from a straight 45-degree climb. It falls to zero or
  // below for a target straight overhead: 5 m up gives o = 5 and dy = 5.025, so no lob exists.
  const float reach = o - dy * 0.99999994f;
  if (!(o > 0.0f) || !(reach > 0.0f) || !(mass > 0.0f)) return false;
  // At equal height, 10 m away with mass 1, reach is 9.975 and v is about 9.92; the flight below
  // then takes about 1426 ms.
  const float v = std::sqrt(o * o * kGravity * mass / reach);
  if (!(v > 0.0f) || !std::isfinite(v)) return false;
  const float flight = kLobTimeFactor / v * o;
  // This is the largest float below 2^31, so the cast to int32_t cannot overflow; a NaN fails the
  // test too.
  if (!(flight < 2147483520.0f)) return false;
  *speed = v;
  *flightMs = int32_t(flight);
  return true;
}

Entity_Server* Projectile_Server::GetOwner() const {
  if (!ownerId || !g_CurrentGame) return nullptr;
  // The stored pointer is only compared, not followed, because the thrower may be gone while the
  // projectile still flies.
  return g_CurrentGame->GetEntity(ownerId) == owner ? owner : nullptr;
}

void Projectile_Server::SetOwner(Entity_Server* thrower) {
  owner = thrower;
  ownerId = thrower ? thrower->id : 0;
}

// The sign of minVelocity is the mode switch, and for a lob its size is not used: ComputeLob finds
// the speed.
bool Projectile_Server::IsLobbed() const { return params && params->minVelocity < 0.0f; }

void Projectile_Server::Init() {
  Entity_Server::Init();
  if (!params || !equipment) return;

  const Vector3 offset = targetPoint - position;
  Matrix3 facing;
  if (FacingRotation(offset, facing)) SetTransform(scale, position, facing);

  if (IsLobbed()) {
    float v = 0.0f;
    // On failure v and flightTime are 0, so the projectile starts without velocity and its timer
    // holds just the trigger time.
    if (!ComputeLob(position, targetPoint, params->mass, &v, &flightTime)) {
      g_Logger.Printf("[Warning] Projectile_Server::Init() %s cannot reach (%.2f %.2f %.2f) from (%.2f %.2f %.2f)\n",
                      equipment->GetName(), targetPoint.x, targetPoint.y, targetPoint.z, position.x, position.y,
                      position.z);
    }
    const float o = offset.Length();
    // Dividing by the full distance, height included, is intended by the formula: over the flight
    // time the horizontal part covers exactly the ground distance, and the climb less the fall
    // comes to dy. In the 10 m example 7.01 m/s for 1.426 s covers 10 m.
    velocity = v > 0.0f ? Vector3(offset.x / o * v * kCos45, v * kCos45, offset.z / o * v * kCos45) : Vector3();
    // Summed in 64 bits and then clamped, so a long trigger time cannot wrap into the past. A
    // flight of 1426 ms with a trigger time of 1000 goes off after 2426 ms.
    const int64_t total = int64_t(flightTime) + int64_t(params->triggerTimeAfterTargetHitMsec);
    timeToDetonation = total > kNever ? kNever : total < INT32_MIN ? INT32_MIN : int32_t(total);
  } else {
    const float o = offset.Length();
    velocity = o > 0.0f && std::isfinite(o) ? offset * (params->minVelocity * 0.001f / o) : Vector3();
    // kNever is just a very large count, which Update lowers like any other; in practice a
    // launched projectile ends by impact or at the map edge.
    flightTime = kNever;
    timeToDetonation = kNever;
  }

  smokeTime = 0;
  // The longest smoke time of the bands decides how long the cloud stays. If it is 0, Explode
  // removes the projectile at once.
  for (int32_t i = 0; i < params->numEffectRanges && i < sProjectileParams::kMaxEffectRanges; ++i)
    if (params->effectRanges[i].smokeDurationMSec > smokeTime) smokeTime = params->effectRanges[i].smokeDurationMSec;

  Net_BeginReliableEvent(ENTITYEVENT_PROJECTILE_SETUP, kAllClients)->WriteBits(int32_t(equipment->name.hash), 32);

  Entity_Server* thrower = GetOwner();
  if (params->ai_launchBlastRadius > 0.0f && thrower) {
    AI::sEvent e = AI_MakePointEvent(thrower->position, AI::IN_BLAST_RADIUS, nullptr, 0);
    AI_SetEventSource(&e, thrower);
    AI_BroadcastNoise(e, false, params->ai_launchBlastRadius);
  }
  AI::sEvent noise = AI_MakePointEvent(position, AI::HEAR_COMBAT, nullptr, kLaunchNoiseParam);
  AI_SetEventSource(&noise, thrower);
  AI_BroadcastNoise(noise, true, params->audibleLaunchSoundRadius);
}

void Projectile_Server::Update(int32_t dt) {
  if (!params || !equipment) return;
  if (detonated) {
    // A smoke cloud stays for its time, then goes.
    smokeTime = SubtractMs(smokeTime, dt);
    // A projectile without smoke was already marked in Explode, so the check keeps Kill from
    // running a second time.
    if (smokeTime < 1 && !markedForDeletion) {
      Kill();
      markedForDeletion = true;
    }
    return;
  }

  const int32_t before = timeToDetonation;
  flightTime = SubtractMs(flightTime, dt);
  timeToDetonation = SubtractMs(timeToDetonation, dt);

  if (!IsLobbed()) {
    const float speed = velocity.Length();
    if (speed < params->maxVelocity) {
      // Thrust multiplies the velocity, so the direction stays and a projectile at rest stays at
      // rest. The next lines cut any overshoot back to maxVelocity.
      velocity = velocity * (1.0f + float(dt) * params->acceleration);
      const float after = velocity.Length();
      if (after > params->maxVelocity && after > 0.0f) velocity = velocity * (params->maxVelocity / after);
    }
  }

  // Comparing both sides of the countdown gives one warning, in the tick that crosses the limit:
  // 510 to 494 ms warns, 494 to 478 does not. A timer that starts at 500 or less gives none.
  if (before > kWarningMs && timeToDetonation <= kWarningMs) {
    AI::sEvent e = AI_MakePointEvent(position, AI::IN_BLAST_RADIUS, nullptr, 0);
    AI_SetEventSource(&e, this);
    AI_BroadcastNoise(e, false, params->GetMaxEffectRadius());
  }

  const GameServer* server = Server_Current();
  const float side = server ? float(server->mapWidth > server->mapHeight ? server->mapWidth : server->mapHeight) : 0.0f;
  // The distance is taken from the world origin. On a 100 by 60 map the limit is 60; without a
  // server the side is 0 and the test is off.
  const bool outside = side > 0.0f && position.Length() > kMapEdgeFactor * side;
  if (outside || timeToDetonation < 1) {
    Explode();
    return;
  }

  Vector3 next = position, nextVelocity = velocity;
  Entity_Common* hit = nullptr;
  const float travelled = Collision_StepProjectile(float(dt), GetOwner(), collisionSlot, position, velocity,
                                                   params->mass, next, nextVelocity, hit, PHYSICS_SOLID);
  // A NaN stored in the transform or the velocity would spoil every later step, so a bad position
  // falls back to the old one and a bad velocity to zero.
  if (!std::isfinite(next.x) || !std::isfinite(next.y) || !std::isfinite(next.z)) next = position;
  if (!std::isfinite(nextVelocity.x) || !std::isfinite(nextVelocity.y) || !std::isfinite(nextVelocity.z))
    nextVelocity = Vector3();

  Matrix3 r;
  GetRotation(r);
  if (hit) {
    const bool solid = (hit->GetPhysicsFlags() & PHYSICS_SOLID) != 0;
    if (params->triggerOnImpact && solid) {
      // It goes off where it struck.
      SetTransform(scale, next, r);
      // Explode centres the blast on position, so the move to the point of impact has to come
      // first.
      Explode();
      return;
    }
    // A projectile lying still may touch the ground in every tick; without this limit it would
    // keep sending hits and bounce events.
    if (travelled > 0.01f) {
      const float speedSq = nextVelocity.LengthSquared();
      if (speedSq > 1.0f) {
        const float speed = std::sqrt(speedSq);
        sDamageInfo info;
        info.equipment = equipment;
        info.attacker = GetOwner();
        info.origin = next;
        info.hitPosition = next;
        info.direction = nextVelocity * (1.0f / speed);
        info.force = speed;
        hit->TakeDamage(info);
      }
      if (solid) Net_BeginUnreliableEvent(ENTITYEVENT_PROJECTILE_BOUNCE);
    }
  }

  if (IsLobbed()) {
    const float speed = nextVelocity.Length();
    if (speed > 0.0f) {
      // The speed cancels out, leaving 0.1 degree per unit of velocity and millisecond: a velocity
      // of 5 along x over 16 ms adds 8 degrees to the first angle. Launched projectiles keep their
      // facing.
      const Vector3 turn = nextVelocity * (1.0f / speed) * (speed * 0.1f * float(dt));
      r.SetFromEulerAngles(r.GetEulerAnglesDegrees() + turn);
    }
  }
  SetTransform(scale, next, r);
  velocity = nextVelocity;
}

void Projectile_Server::BecomeSmoke() {
  // The first band with a smoke time sets the cloud's radius.
  const sProjectileParams::sEffectRange* band = &params->effectRanges[0];
  for (int32_t i = 0; i < params->numEffectRanges && i < sProjectileParams::kMaxEffectRanges; ++i)
    if (params->effectRanges[i].smokeDurationMSec > 0) {
      band = &params->effectRanges[i];
      break;
    }
  // Read before the shapes are reset, so the cloud is centred on the body the projectile had.
  const Vector3 centre = GetBoundsCenter();
  ResetCollisionShapes();
  CollisionShape& s = shapes[0];
  s.kind = CollisionShape::KIND_CAPSULE;
  s.radius = band->radiusMeters;
  s.halfHeight = kSmokeHeight * 0.5f;
  // Capsules lie along their local x axis: turned upright.
  s.transform = Matrix4{{0, -1, 0, centre.x - position.x, 1, 0, 0, centre.y - position.y, 0, 0, 1,
                         centre.z - position.z, 0, 0, 0, 1}};
  // The capsule is placed relative to the entity, so the rotation left over from tumbling must go
  // or the cloud would lean.
  SetTransform(scale, position, Matrix3());
  UpdateCollisionData();
  if (collisionWorld && collisionSlot >= 0) {
    collisionWorld->SetSlotFlags(collisionSlot, PHYSICS_BLOCKS_VISION);
    if (CollisionWorld::sEntitySlot* slot = collisionWorld->GetSlot(collisionSlot)) slot->flags = PHYSICS_BLOCKS_VISION;
  }
}

void Projectile_Server::Explode() {
  if (detonated || !params) return;
  // Set before anything is struck, so a call that comes back here during the blast returns at
  // once.
  detonated = true;
  timeToDetonation = 0;
  velocity = Vector3();

  if (smokeTime > 0) {
    BecomeSmoke();
  } else {
    Kill();
    markedForDeletion = true;
  }

  Entity_Server* thrower = GetOwner();
  Entity_Common* struck[kMaxBlastTargets];
  int32_t count = 0;
  Gameplay_GetVisibleEntitiesInRadius(position, params->GetMaxEffectRadius(), 0xFFFFFFFFu, collisionSlot, struck,
                                      kMaxBlastTargets, count);
  for (int32_t i = 0; i < count; ++i)
    if (struck[i] != this) Equipment::ApplyBlastToEntity(*params, equipment, thrower, struck[i], position);

  AI::sEvent noise = AI_MakePointEvent(position, AI::HEAR_COMBAT, nullptr, kLaunchNoiseParam);
  AI_SetEventSource(&noise, thrower);
  AI_BroadcastNoise(noise, true, params->audibleDetonationSoundRadius);
  Net_BeginUnreliableEvent(ENTITYEVENT_PROJECTILE_EXPLODE);
}

Projectile_Server* Projectile_FindInFlight(const Entity_Common* owner) {
  // GetOwner gives null for a projectile whose thrower is gone, so a null owner would otherwise
  // match such a projectile.
  if (!owner) return nullptr;
  for (LinkedList<Projectile_Server>* n = LinkedList<Projectile_Server>::ClassList().first; n; n = n->next) {
    Projectile_Server* p = n->owner;
    if (!p->HasDetonated() && !p->markedForDeletion && p->GetOwner() == owner) return p;
  }
  return nullptr;
}
