/*
 * Keeps one client's claim on a slot together with its loadout bytes. A free slot has all client
 * bits set, so any client passes the ownership test; a claim narrows the bits to the sender, and
 * an unassign widens them again. WriteSnapshot sends out whatever the last accepted event left.
 */
#include "server/entities/deployslot_server.h"

#include <cstring>

#include "common/entitytype/entitytype.h"
#include "core/log.h"
#include "core/os.h"
#include "core/ratelimit.h"
#include "core/networkprotocol/bitpacker.h"
#include "server/game_server/game_server.h"

EntityType* DeploySlot_Server::s_EntityType =
    EntityType::Register("DeploySlot", nullptr, &DeploySlot_Server::Create, nullptr);

Entity_Server* DeploySlot_Server::Create(Entity_Template* tmpl) {
  auto* slot = new DeploySlot_Server(tmpl);
  slot->deployNode.LinkAtEnd(&LinkedList<DeploySlot_Server>::ClassList());
  return slot;
}

DeploySlot_Server::DeploySlot_Server(Entity_Template* tmpl) : Entity_Server(tmpl), deployNode(this) {}

DeploySlot_Server::~DeploySlot_Server() { deployNode.Unlink(); }

EntityType* DeploySlot_Server::GetEntityType() const { return s_EntityType; }

void DeploySlot_Server::WriteSnapshot(BitPacker* out) const {
  Entity_Server::WriteSnapshot(out);
  out->WriteBits(loadoutSize, 16);
  // A size of 0 ends the record, so a reader must not expect owner bits or bytes after it.
  if (loadoutSize == 0) return;
  out->WriteBits(int32_t(ownerBits & 0xFFFFu), 16);
  out->WriteBytes(loadout, loadoutSize);
}

void DeploySlot_Server::Net_OnEntityEvent(uint32_t senderMask, int32_t event, int32_t, BitPacker* payload) {
  // A slot another client holds is that client's to change or free.
  if (!(ownerBits & senderMask)) return;
  if (event == ENTITYEVENT_DEPLOY_UNASSIGN) {
    ownerBits = kAllClients;
    loadoutSize = 0;
    return;
  }
  if (event != ENTITYEVENT_DEPLOY_ASSIGN || !payload) return;
  payload->ReadBytes(nullptr, 0);
  // Whatever is left of the payload is the loadout. A read position past the end gives a negative
  // size, refused below.
  const int32_t size = payload->maxBytes - payload->bytePos;
  // One loadout fits the slot; a bigger one is refused whole.
  if (size < 0 || size > kMaxStoredLoadout) {
    // A peer sends this: at most one line a second per client.
    static LogRateLimiter<kMaxClients> s_OversizeLog;
    if (s_OversizeLog.Allow(senderMask, 0, OS_GetTimeMicroseconds(), 1000000u))
      g_Logger.Printf("[Warning] DeploySlot_Server::Net_OnEntityEvent() loadout of %d bytes does not fit slot %u\n",
                      size, id);
    return;
  }
  // Ownership changes only after the size check, so a refused claim leaves the earlier owner and
  // loadout intact.
  ownerBits = senderMask;
  std::memcpy(loadout, payload->data + payload->bytePos, size_t(size));
  loadoutSize = size;
  payload->ReadBytes(nullptr, size);
}
