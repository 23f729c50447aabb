#pragma once
// A place where a player deploys one trooper: the client that claims it
// stores the trooper's loadout here, and the server spawns the trooper from
// it when that client finishes deploying.
#include <cstdint>

#include "server/entities/entity_server.h"
#include "core/linkedlist.h"

class DeploySlot_Server : public Entity_Server {
 public:
  static constexpr int32_t kLoadoutSize = 512;
  // The loadout travels in the slot's snapshot state (512 bytes in all), so
  // a stored one leaves room for the entity's own fields.
  static constexpr int32_t kMaxStoredLoadout = 448;

  explicit DeploySlot_Server(Entity_Template* tmpl);
  ~DeploySlot_Server() override;

  EntityType* GetEntityType() const override;
  void WriteSnapshot(BitPacker* out) const override;
  // ENTITYEVENT_DEPLOY_ASSIGN claims the slot with the rest of the payload as the loadout;
  // ENTITYEVENT_DEPLOY_UNASSIGN frees it.
  void Net_OnEntityEvent(uint32_t senderMask, int32_t event, int32_t sequence, BitPacker* payload) override;

  static Entity_Server* Create(Entity_Template* tmpl);
  static EntityType* s_EntityType;

  LinkedList<DeploySlot_Server> deployNode;
  uint32_t ownerBits = kAllClients;
  uint8_t loadout[kLoadoutSize] = {};
  int32_t loadoutSize = 0;
};
