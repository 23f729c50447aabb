// STAND-IN for the mission statistics record (see missionstats.h).
#include "server/standins/missionstats.h"

#include <cstring>

#include "common/kernel/utils.h"
#include "common/networkprotocol/bitpacker.h"

namespace {
// Keeps the experience table and turns mission statistics into bits and back. Write and Read must
// handle the same fields in the same order. Entries start as zero until Server_SetXpPerUnit fills
// them.
int32_t g_XpPerUnit[TROOPERSTAT_COUNT] = {};
}

int32_t Server_XpPerUnit(int32_t stat) { return stat >= 0 && stat < TROOPERSTAT_COUNT ? g_XpPerUnit[stat] : 0; }
void Server_SetXpPerUnit(int32_t stat, int32_t xp) {
  if (stat >= 0 && stat < TROOPERSTAT_COUNT) g_XpPerUnit[stat] = xp;
}

void sMissionStats::SetMapName(const char* name) { mapHash = Utils::SetFixedName(mapName, kMapNameSize, name); }

void sMissionStats::Reset() {
  mapName[0] = 0;
  mapHash = 0;
  memset(values, 0, sizeof(values));
  memset(penalties, 0, sizeof(penalties));
  troopers.Clear();
}

void sMissionStats::AddTrooper(int32_t humanId) {
  sTrooperEntry e;
  e.humanId = humanId;
  troopers.Add(e);
}

void sMissionStats::Write(BitPacker* out) const {
  // The terminating zero is sent too.
  out->WriteBytes(mapName, int32_t(strlen(mapName)) + 1);
  for (int32_t v : values) out->WriteVarInt(v);
  for (bool f : penalties) out->WriteBit(f);
  out->WriteVarInt(troopers.Count());
  for (const sTrooperEntry& t : troopers) {
    // Only the id and counters travel; name, portrait and team come back from Read as defaults.
    out->WriteBits(t.humanId, 32);
    for (int32_t v : t.stats.values) out->WriteVarInt(v);
  }
}

bool sMissionStats::Read(BitPacker* in) {
  Reset();
  in->ReadBytes(nullptr, 0);
  in->ReadString(mapName, kMapNameSize);
  // The hash is not sent, so it is worked out again from the name.
  mapHash = Utils::HashName(mapName);
  for (int32_t& v : values) v = in->ReadVarInt();
  for (bool& f : penalties) f = in->ReadBit();
  const int32_t n = in->ReadVarInt();
  // Rejects an absurd count before the loop; the fields read so far stay filled.
  if (n < 0 || n > 4095) return false;
  // Stops at the first read error instead of adding entries up to n.
  for (int32_t i = 0; i < n && !in->readError; ++i) {
    sTrooperEntry e;
    e.humanId = int32_t(in->ReadBits(32));
    for (int32_t& v : e.stats.values) v = in->ReadVarInt();
    troopers.Add(e);
  }
  return !in->readError;
}
