#pragma once
// ExplosiveCharge_Client: a charge planted on a door or a wall. The server
// sets it off; the client shows the detonation.
#include <cstdint>

#include "client/entities/listedentity_client.h"

class EqpExplosiveCharge_Template;

class ExplosiveCharge_Client : public ListedEntity_Client<ExplosiveCharge_Client> {
 public:
  static constexpr int32_t kDetonationEvent = ENTITYEVENT_CHARGE_DETONATE;
  static constexpr float kNearRadius = 0.65f;  // metres in the ground plane
  static constexpr float kBigBlastWidth = 2.0f;
  static constexpr float kBigBlastShake = 5.0f;
  static constexpr float kSmallBlastShake = 2.5f;
  static constexpr uint32_t kFlashCentre = 7;

  using ListedEntity_Client::ListedEntity_Client;
  void Net_OnEntityEvent(uint32_t senderMask, int32_t event, int32_t sequence, BitPacker* payload) override;
  // Sound, FX, shake and flash of the charge's equipment going off here.
  void Detonate(const EqpExplosiveCharge_Template* equipment);
  // The shake strength of a charge's blast.
  static float BlastShake(const EqpExplosiveCharge_Template* equipment);
  // The first networked charge within the radius of (x, z); null when none.
  static ExplosiveCharge_Client* FindNear(float x, float z, float radius = kNearRadius);
  static EntityType* s_EntityType;
};
