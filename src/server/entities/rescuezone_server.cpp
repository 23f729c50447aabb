/*
 * Takes rescued people off the map while their entities live on. Each Update walks the
 * process-wide human list, keeps those of its own game that Takes accepts, then hides them, clears
 * their collision flags and path, and marks them HUMAN_RESCUED so that TakesKind refuses them from
 * then on.
 */
#include "server/entities/rescuezone_server.h"

#include "common/collisionworld/collisionworld.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/entitytype/entitytype.h"
#include "core/utils.h"
#include "server/human_server/human_server.h"

EntityType* RescueZone_Server::s_EntityType =
    EntityType::Register("RescueZone", nullptr, &RescueZone_Server::Create, nullptr);

bool RescueZone_Server::TakesKind(const Human_Server* human) const {
  // Counted once: a rescued VIP keeps its flag and would be taken every tick.
  if (!human || !human->IsAlive() || human->humanType == HUMAN_RESCUED) return false;
  const auto* t = dynamic_cast<const RescueZone_Template*>(entityTemplate);
  // Without a matching template the zone acts as one for hostages and VIPs.
  return t && t->civilian ? human->humanType == HUMAN_CIVILIAN : human->humanType == HUMAN_HOSTAGE || human->IsVIP();
}

bool RescueZone_Server::Takes(const Human_Server* human) const {
  if (!TakesKind(human)) return false;
  const float dx = human->position.x - position.x, dz = human->position.z - position.z;
  // Squared ground distance, height ignored; someone exactly at kRescueDistance is still outside.
  return dx * dx + dz * dz < kRescueDistance * kRescueDistance;
}

void RescueZone_Server::Update(int32_t) {
  for (LinkedList<Human_Server>* n = LinkedList<Human_Server>::ClassList().first; n; n = n->next) {
    Human_Server* h = n->owner;
    // Entities of one game share the head of their gameNode list, which tells the games apart.
    if (h->gameNode.head != gameNode.head || !Takes(h)) continue;
    const char* voice = h->humanType == HUMAN_GOODGUY || h->humanType == HUMAN_HOSTAGE ? "vox_cmdr_host_sec"
                        : h->humanType == HUMAN_BADGUY                                  ? "vox_cmdr_susp_sec"
                                                                                        : nullptr;
    if (voice) h->SendSoundEvent(Utils::HashString(voice));
    h->fogOfWarVisibility = FOW_HIDDEN_FOREVER;
    // Gone from the map: his footprint leaves the navigation grid too.
    h->UpdateNavGridObstacle(false);
    if (h->collisionWorld && h->collisionSlot >= 0) {
      // The slot's own record first, then the flags its shapes answer queries with.
      if (CollisionWorld::sEntitySlot* slot = h->collisionWorld->GetSlot(h->collisionSlot)) slot->flags = 0;
      h->collisionWorld->SetSlotFlags(h->collisionSlot, 0);
    }
    h->ClearPath();
    // Comes last because the choice of voice above still needs the old type; a civilian matches
    // neither voice and leaves silently.
    h->humanType = HUMAN_RESCUED;
  }
}
