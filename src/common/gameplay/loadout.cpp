/*
 * Packs a trooper's loadout into a bit stream, rebuilds it at the other end and works out ability
 * values from rank. The stream carries no field tags, so Gameplay_WriteLoadout and
 * Gameplay_ReadLoadout must keep the same order and bit widths. Equipment and abilities travel as
 * hashes only, and the reader looks them up in g_ObjectLibrary. Positions are packed against the
 * size of the current map, so both ends need the same map loaded before either function runs.
 */
#include "common/gameplay/loadout.h"

#include <cmath>
#include <cstring>

#include "common/equipmenttemplates/equipmenttemplates.h"
#include "common/game_common/game_common.h"
#include "common/gameplay/equipment_common.h"
#include "core/log.h"
#include "core/ratelimit.h"
#include "core/os.h"
#include "common/map/map.h"
#include "core/networkprotocol/bitpacker.h"
#include "common/objectlibrary/objectlibrary.h"
#include "common/ranksandxp.h"

namespace {
// One bit for each of the slots 1 to 12: bit i stands for slot i + 1. It must stay
// kInventorySlotCount - 1.
constexpr int32_t kSlotMaskBits = 12;
constexpr int32_t kMaxAbilities = 255;
constexpr float kDeployStep = 0.006f;

// Deploy positions range over the map plus 2 m on every side.
void GetDeployBounds(float* halfX, float* halfZ) {
  // Negative sizes count as 0, so without a map the range is still -2 to 2. A map 50 wide gives
  // -27 to 27, which kDeployStep divides into about 9000 steps.
  float w = 0.0f, h = 0.0f;
  if (g_CurrentGame && g_CurrentGame->map) {
    w = float(g_CurrentGame->map->terrainWidth > 0 ? g_CurrentGame->map->terrainWidth : 0);
    h = float(g_CurrentGame->map->terrainHeight > 0 ? g_CurrentGame->map->terrainHeight : 0);
  }
  *halfX = w * 0.5f + 2.0f;
  *halfZ = h * 0.5f + 2.0f;
}

// Client data is reported at most once a second per kind.
enum eLoadoutLog : uint32_t { LOADOUT_LOG_EQUIPMENT, LOADOUT_LOG_KINDS };
bool MayLog(eLoadoutLog kind) {
  static LogRateLimiter<LOADOUT_LOG_KINDS> s_Log;
  return s_Log.Allow(0, kind, OS_GetTimeMicroseconds(), 1000000u);
}

// Copies at most 31 characters and keeps the given hash (the catalogue's key).
void SetEntry(sFixedHashedString<32>& entry, const char* text, uint32_t hash) {
  Utils::CopyString(entry.name, int(sizeof(entry.name)), text ? text : "");
  entry.hash = hash;
}

const sInnateAbility* FindInnateAbility(uint32_t hash) {
  // Hash 0 marks an empty entry, so it must never match an ability.
  if (!g_ObjectLibrary || hash == 0) return nullptr;
  for (const sInnateAbility* a : g_ObjectLibrary->innateAbilities)
    if (a && a->name.hash == hash) return a;
  return nullptr;
}
}  // namespace

void Gameplay_WriteLoadout(BitPacker* out, const sTrooperLoadout& loadout) {
  out->WriteString(loadout.name.name);
  out->WriteString(loadout.text);
  uint32_t mask = 0;
  for (int32_t i = 0; i < kSlotMaskBits; ++i)
    if (loadout.equipment[i + 1].hash != 0) mask |= 1u << i;
  // The mask goes first, because it tells the reader how many hashes follow. Slots 1 and 3 filled
  // give mask 5 and two 32-bit hashes.
  out->WriteBits(int32_t(mask), kSlotMaskBits);
  for (int32_t i = 0; i < kSlotMaskBits; ++i)
    if (mask & (1u << i)) out->WriteBits(int32_t(loadout.equipment[i + 1].hash), 32);

  // Without the limit, 256 abilities would wrap to 0 in the 8-bit count and the reader would take
  // the entries for the fields after them.
  const int32_t count = loadout.abilities.Count() < kMaxAbilities ? loadout.abilities.Count() : kMaxAbilities;
  out->WriteBits(count, 8);
  for (int32_t i = 0; i < count; ++i) {
    const sTrooperAbility& a = loadout.abilities[i];
    out->WriteBits(int32_t(a.name.hash), 32);
    out->WriteBits(int32_t(a.percent < 255u ? a.percent : 255u), 8);
  }
  out->WriteVarInt(loadout.xp);

  float hx = 0.0f, hz = 0.0f;
  GetDeployBounds(&hx, &hz);
  out->WriteRangedFloat(loadout.deployPosition.x, -hx, hx, kDeployStep);
  out->WriteRangedFloat(loadout.deployPosition.z, -hz, hz, kDeployStep);
  out->WriteQuaternion(loadout.deployRotation);
}

bool Gameplay_ReadLoadout(BitPacker* in, sTrooperLoadout& loadout) {
  char name[32];
  in->ReadString(name, int32_t(sizeof(name)));
  loadout.name.Set(name);
  in->ReadString(loadout.text, sTrooperLoadout::kTextSize);

  // Slots whose bit is not set are skipped below, so a reused loadout would keep its old equipment
  // there without this.
  for (sFixedHashedString<32>& e : loadout.equipment) SetEntry(e, "", 0);
  const uint32_t mask = in->ReadBits(kSlotMaskBits);
  for (int32_t i = 0; i < kSlotMaskBits; ++i) {
    if (!(mask & (1u << i))) continue;
    // The hash is read before any check, so a rejected item still uses up its bits and the
    // following fields stay aligned.
    const uint32_t hash = in->ReadBits(32);
    if (in->readError) break;
    const int32_t slot = i + 1;
    const Equipment_Template* t = g_ObjectLibrary ? g_ObjectLibrary->FindEquipment(hash) : nullptr;
    if (!t) {
      if (MayLog(LOADOUT_LOG_EQUIPMENT))
        g_Logger.Printf("[Warning] Gameplay_ReadLoadout() unknown equipment 0x%08x in slot %d left empty\n",
                        hash, slot);
      continue;
    }
    if (!EquipmentFitsSlot(t, slot)) {
      if (MayLog(LOADOUT_LOG_EQUIPMENT))
        g_Logger.Printf(
            "[Warning] Gameplay_ReadLoadout() equipment %s does not belong in slot %s, left empty\n",
            t->GetName() ? t->GetName() : "", GetInventorySlotName(slot));
      continue;
    }
    // Name and hash are taken from the catalogue entry, not from the stream.
    SetEntry(loadout.equipment[slot], t->GetName(), t->name.hash);
  }

  const int32_t count = int32_t(in->ReadBits(8));
  // Tested before the resize, so a failed read never sets the array's size. Eight bits limit it to
  // 255 entries.
  if (in->readError) return false;
  loadout.abilities.Resize(count);
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t hash = in->ReadBits(32);
    const uint32_t percent = in->ReadBits(8);
    sTrooperAbility& a = loadout.abilities[i];
    // A reused array must not keep an ability the client did not send.
    SetEntry(a.name, "", 0);
    if (const sInnateAbility* known = FindInnateAbility(hash))
      SetEntry(a.name, known->name.name, known->name.hash);
    a.percent = percent;
  }
  loadout.xp = in->ReadVarInt();

  float hx = 0.0f, hz = 0.0f;
  GetDeployBounds(&hx, &hz);
  loadout.deployPosition.x = in->ReadRangedFloat(-hx, hx, kDeployStep);
  loadout.deployPosition.y = 0.0f;
  loadout.deployPosition.z = in->ReadRangedFloat(-hz, hz, kDeployStep);
  Quaternion q = in->ReadQuaternion();
  const float lengthSquared = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
  // The squared length shows a NaN or infinity in any component at once. Such a rotation, or one
  // of nearly zero length, is replaced by the default; others are kept without normalizing.
  if (!std::isfinite(lengthSquared) || lengthSquared < 1.0e-12f) q = Quaternion();
  loadout.deployRotation = q;
  // The reads since the ability count are not checked one by one, so a stream that ends among them
  // is reported here.
  return !in->readError;
}

float Gameplay_GetInnateAbilityValue(const char* paramName, const Array<sTrooperAbility>& abilities,
                                     int32_t xp) {
  if (!paramName || !*paramName || !g_ObjectLibrary) return 0.0f;
  // The rank just before the first one that needs more experience; an empty
  // table counts as one rank.
  const Array<RanksAndXP::sTrooperRank>& ranks = RanksAndXP::trooperRanks;
  const int32_t rankCount = ranks.Count() > 0 ? ranks.Count() : 1;
  // Starts at the top rank, which stays when no threshold exceeds the experience. The search
  // expects thresholds in rising order: with 0, 100 and 300, an xp of 150 stops at the third and
  // gives rank 1.
  int32_t rank = rankCount - 1;
  for (int32_t i = 0; i < ranks.Count(); ++i) {
    if (ranks[i].xpNeeded > xp) {
      rank = i > 0 ? i - 1 : 0;
      break;
    }
  }
  const uint32_t target = Utils::HashString(paramName);
  for (const sTrooperAbility& a : abilities) {
    const sInnateAbility* known = FindInnateAbility(a.name.hash);
    if (!known) continue;
    for (const sInnateAbility::sModifier& m : known->modifiers) {
      if (m.target.hash != target) continue;
      float t = 1.0f;
      // With three ranks, rank 1 and 20 percent give 0.5 + 0.2 = 0.7, so a range of 0 to 10 yields
      // 7. The top rank would reach 1.2 and is cut to 1. A single rank skips the division by zero
      // and takes the range's end.
      if (rankCount > 1) t = float(rank) / float(rankCount - 1) + float(a.percent) * 0.01f;
      if (t > 1.0f) t = 1.0f;
      // The first matching modifier decides; values from several abilities are not added up.
      return m.rangeStart + t * (m.rangeEnd - m.rangeStart);
    }
  }
  return 0.0f;
}
