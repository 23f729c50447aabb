#pragma once
// Projectile_Client: a thrown grenade or a launched shell in flight. The
// server moves it; the client adds its trail, a light that travels with it,
// its flight, bounce and explosion sounds and the explosion's effects.
#include <cstdint>

#include "client/entities/listedentity_client.h"

class Equipment_Template;
struct sProjectileParams;

class Projectile_Client : public ListedEntity_Client<Projectile_Client> {
 public:
  static constexpr int32_t kSetupEvent = ENTITYEVENT_PROJECTILE_SETUP;
  static constexpr int32_t kExplosionEvent = ENTITYEVENT_PROJECTILE_EXPLODE;
  static constexpr int32_t kBounceEvent = ENTITYEVENT_PROJECTILE_BOUNCE;
  static constexpr float kPausedFollowVolume = 0.06f;
  static constexpr float kExplosionPullBack = 0.2f;  // metres back along the flight
  static constexpr uint32_t kFlashCentre = 0x20B;

  using ListedEntity_Client::ListedEntity_Client;
  ~Projectile_Client() override;

  void Net_OnEntityEvent(uint32_t senderMask, int32_t event, int32_t sequence, BitPacker* payload) override;
  void Update(int32_t elapsedMs) override;
  // Trail emitters stop, the light goes.
  void Kill() override;

  // ENTITYEVENT_PROJECTILE_SETUP: the equipment it belongs to and what that brings along.
  void Setup(BitPacker* in);
  void Explode();
  // The projectile params of an equipment: a launcher's round, a grenade's
  // or a suicide bomb's own; null for anything else.
  static const sProjectileParams* ParamsOf(const Equipment_Template* equipment);
  // The shake of an explosion: by the damage type of the first band that does damage.
  static float ExplosionShake(const sProjectileParams& params);
  static EntityType* s_EntityType;

  const Equipment_Template* equipment = nullptr;
  const sProjectileParams* params = nullptr;
  uint32_t trail = 0;    // particle handle, 0 none
  uint32_t lightId = 0;  // the local light entity, 0 none
  Vector3 lastPosition;
  bool hasLastPosition = false;

 private:
  void ReleaseTrail();
  void RemoveLight();
};
