#pragma once
// Projectile_Server: a thrown grenade, a launched round or the blast of a
// suicide bomb. Lobbed (negative minVelocity) it flies a 45-degree arc and
// goes off a while after it lands; launched it is pushed on by its own
// thrust until it strikes or leaves the map. It bounces off the world, warns
// the AI half a second before it goes off, then applies its effect bands to
// everything in sight and either vanishes or stays as a smoke cloud.
//
// Network: reliable ENTITYEVENT_PROJECTILE_SETUP when it is made (the item's name hash,
// 32 bits); unreliable ENTITYEVENT_PROJECTILE_BOUNCE (no payload) when it strikes something
// solid; unreliable ENTITYEVENT_PROJECTILE_EXPLODE (no payload) when it explodes. Its snapshot is
// the common entity record (transform).
#include <cstdint>

#include "core/maths.h"
#include "server/entities/listedentity_server.h"

class Equipment_Template;
struct sProjectileParams;

class Projectile_Server final : public ListedEntity_Server<Projectile_Server> {
 public:
  static constexpr int32_t kNever = 0x7FFFFFFF;  // times of a thrust projectile
  static constexpr int32_t kWarningMs = 500;
  static constexpr float kSmokeHeight = 2.0f;
  static constexpr int32_t kMaxBlastTargets = 512;

  using ListedEntity_Server<Projectile_Server>::ListedEntity_Server;
  static EntityType* s_EntityType;

  void Init() override;
  void Update(int32_t dt) override;

  // Goes off now: the bands, the noise, ENTITYEVENT_PROJECTILE_EXPLODE; then gone or a smoke
  // cloud. A projectile goes off once.
  void Explode();

  // The thrower while it still exists (held by id), else null.
  Entity_Server* GetOwner() const;
  void SetOwner(Entity_Server* thrower);
  bool IsLobbed() const;
  bool HasDetonated() const { return detonated; }

  // Launch speed and flight time of a 45-degree lob from start to target
  // (9.81 m/s2 times the mass as gravity). Out of reach, at zero distance or
  // without a usable mass: speed 0 and flight 0 (false).
  static bool ComputeLob(const Vector3& start, const Vector3& target, float mass, float* speed, int32_t* flightMs);

  // ---- members, in order
  Entity_Server* owner = nullptr;
  Equipment_Template* equipment = nullptr;
  const sProjectileParams* params = nullptr;
  Vector3 targetPoint;
  int32_t timeToDetonation = 0;
  int32_t flightTime = 0;
  int32_t smokeTime = 0;
  Vector3 velocity;

 private:
  void BecomeSmoke();

  uint32_t ownerId = 0;
  bool detonated = false;
};

// The first projectile of the owner that is still in flight, or null.
Projectile_Server* Projectile_FindInFlight(const Entity_Common* owner);
