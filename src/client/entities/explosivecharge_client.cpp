/*
 * Turns a detonation event from the network into a sound, a particle effect, a camera shake and a
 * lighting flash. Net_OnEntityEvent reads a 32-bit key, FindCharge resolves it to equipment and
 * Detonate plays the effects at the entity's position. FindNear stands apart and searches the
 * class's list of charges.
 */
#include "client/entities/explosivecharge_client.h"

#include "client/entities/entityeffects_client.h"
#include "client/game_client.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "common/game_common/game_common.h"
#include "core/log.h"
#include "core/networkprotocol/bitpacker.h"
#include "common/objectlibrary/objectlibrary.h"

EntityType* ExplosiveCharge_Client::s_EntityType = ExplosiveCharge_Client::Register("ExplosiveCharge");

namespace {
// The charge's equipment: by name hash, or by the catalogue's template id,
// which the server's detonation carries.
const EqpExplosiveCharge_Template* FindCharge(uint32_t key) {
  // The name hash is tried first, so a template id equal to some equipment's hash resolves to that
  // equipment.
  const Equipment_Template* found = EntityEffects::FindEquipment(key);
  if (!found && g_ObjectLibrary && key != 0)
    g_ObjectLibrary->equipment.ForEach([&](Equipment_Template* e) {
      if (!found && uint32_t(e->templateId) == key) found = e;
    });
  // Equipment of another kind becomes null here, and Detonate ignores null.
  return dynamic_cast<const EqpExplosiveCharge_Template*>(found);
}
}  // namespace

void ExplosiveCharge_Client::Net_OnEntityEvent(uint32_t senderMask, int32_t event, int32_t sequence,
                                               BitPacker* payload) {
  if (event != kDetonationEvent) {
    Entity_Client::Net_OnEntityEvent(senderMask, event, sequence, payload);
    return;
  }
  // readError can be tested only after the read, so the key stays unused until the check below
  // passes.
  const uint32_t key = payload ? payload->ReadBits(32) : 0;
  if (!payload || payload->readError) {
    if (EntityEffects::LogAllowed(EntityEffects::FAULT_CHARGE))
      g_Logger.Printf("[Warning] ExplosiveCharge_Client::Net_OnEntityEvent() short detonation of %u, dropped\n", id);
    return;
  }
  Detonate(FindCharge(key));
}

float ExplosiveCharge_Client::BlastShake(const EqpExplosiveCharge_Template* equipment) {
  // Without equipment or without the value the width is 0.
  const float width = equipment ? equipment->GetValue("area1WidthMeters", 0.0f) : 0.0f;
  return width >= kBigBlastWidth ? kBigBlastShake : kSmallBlastShake;
}

void ExplosiveCharge_Client::Detonate(const EqpExplosiveCharge_Template* equipment) {
  if (!equipment) return;
  // No owner: the charge is removed with its detonation, and the removal
  // stops its owner's sounds.
  EntityEffects::Play(equipment->explosionSound, 0, position);
  Matrix3 axes = GetRotation();
  // An unrotated charge has forward (0, 0, 1), so its effect is oriented along (0, 0, -1).
  const Vector3 forward(axes.m[2], axes.m[5], axes.m[8]);
  const Matrix3 orientation = Matrix3::FromForwardUp(-forward, Vector3(0.0f, 1.0f, 0.0f));
  if (g_GameClient) g_GameClient->SpawnFX(position, orientation, equipment->fx);
  EntityEffects::Shake(EntityEffects::kShakeMs, BlastShake(equipment));
  EntityEffects::Flash(kFlashCentre);
}

ExplosiveCharge_Client* ExplosiveCharge_Client::FindNear(float x, float z, float radius) {
  for (ExplosiveCharge_Client* c = LinkedList<ExplosiveCharge_Client>::ClassList().FirstOwner(); c;
       c = c->listNode.NextOwner()) {
    // Only ids from 1 to kNetworkedIdPoolSize - 1 count; a charge with id 0 is passed over.
    if (c->GetId() < 1 || c->GetId() >= uint32_t(kNetworkedIdPoolSize)) continue;
    const float dx = c->position.x - x, dz = c->position.z - z;
    // Height is ignored and the edge is excluded: offsets 3 and 4 with radius 5 compare 25 < 25
    // and miss. The first match in list order is returned, which need not be the nearest.
    if (dx * dx + dz * dz < radius * radius) return c;
  }
  return nullptr;
}
