/*
 * Rebuilds the slot's trooper from each snapshot. The old one is deleted first, and a new one is
 * attached only after its whole record has been read and checked, so the slot holds a complete
 * trooper or none.
 */
#include "client/entities/deployslot_client.h"

#include "client/roster.h"
#include "common/gameplay/loadout.h"
#include "core/log.h"
#include "core/os.h"
#include "core/ratelimit.h"
#include "core/networkprotocol/bitpacker.h"

EntityType* DeploySlot_Client::s_EntityType = DeploySlot_Client::Register("DeploySlot");

DeploySlot_Client::~DeploySlot_Client() { delete trooper; }

void DeploySlot_Client::Empty() {
  delete trooper;
  trooper = nullptr;
  playerMask = kAllClients;
}

void DeploySlot_Client::ReadSnapshot(BitPacker* in) {
  Entity_Client::ReadSnapshot(in);
  Empty();
  const uint32_t present = in->ReadBits(16);
  // A zero that comes from a failed read goes on, so that it reaches the warning below.
  if (present == 0 && !in->readError) return;
  const uint32_t mask = in->ReadBits(16);
  in->ReadBytes(nullptr, 0);
  auto* t = new sTrooper;
  t->unit.hash = in->ReadBits(32);
  t->className.hash = in->ReadBits(32);
  sTrooperLoadout loadout;
  const bool read = !in->readError && Gameplay_ReadLoadout(in, loadout);
  // Until the last lines the slot does not own t, so a failure has to delete it here.
  if (!read || in->readError || mask > kAllClients) {
    delete t;
    // The server may be a remote peer: a line at most once a second.
    static LogRateLimiter<1> s_Log;
    if (s_Log.Allow(0, 0, OS_GetTimeMicroseconds(), 1000000u))
      g_Logger.Printf("[Warning] DeploySlot_Client::ReadSnapshot() slot %u has an unreadable trooper (mask %u)\n", id,
                      mask);
    return;
  }
  t->name = loadout.name;
  Utils::CopyString(t->portrait, sizeof(t->portrait), loadout.text);
  for (int32_t i = 0; i < kInventorySlotCount; ++i) t->equipment[i] = loadout.equipment[i];
  for (const sTrooperAbility& a : loadout.abilities) t->abilities.Add(a);
  t->stats.values[TROOPERSTAT_XP] = loadout.xp;
  trooper = t;
  playerMask = mask;
}
