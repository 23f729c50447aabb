/*
 * Keeps the record of one mission and moves it between memory, a bit stream and XML. Write and
 * Read form one pair, SaveXML and LoadXML the other, and the two carry different parts of a
 * trooper entry: the stream has the human id, the XML has name, portrait and team. In memory,
 * AddTrooper creates the entry that IncrementTrooperStat later finds by its id. Both readers
 * replace the troopers already held and check the count before making room for it.
 */
#include "common/missionstats.h"

#include <tinyxml2.h>

#include <cstring>

#include "common/entitytemplates/templatexml.h"
#include "core/log.h"
#include "core/ratelimit.h"
#include "core/os.h"
#include "core/utils.h"
#include "core/networkprotocol/bitpacker.h"

using tinyxml2::XMLElement;

// Indexed by eMissionValue and used as XML attribute names, so the order has to follow the enum,
// and a changed spelling would make values saved earlier read as 0.
const char* const g_MissionValueNames[MISSIONVALUE_COUNT] = {
    "stars",        "challenges",     "elapsedTimeMsec", "casualties",        "civCasualties",
    "numHostiles",  "killedHostiles", "numHostages",     "hostageCasualties", "civilianCasualties"};

const char* const g_TrooperStatNames[TROOPERSTAT_COUNT] = {
    "xp",                  "totalMissionsWon",  "missionFailed",      "mission1Star",        "mission2Star",
    "mission3Star",        "bulletsFired",      "bulletsHit",         "kills",               "killsStunnedTarget",
    "killsUnawareTarget",  "injuries",          "doorsKicked",        "daveForcedBreaches",  "daveLockpicks",
    "doorsBlownUp",        "grenadesUsed",      "distanceWalkedMeters", "completedHealthy",  "perfectAccuracy",
    "challengesCompleted", "bombsDisarmed",     "wallsBreached",      "arrests",             "rescues",
    "promoted"};

namespace {
// "%d": 0 when missing or no number.
int32_t ReadIntOr0(const XMLElement* e, const char* name) {
  int32_t v = 0;
  TemplateXML::ReadInt(e, name, v);
  return v;
}

// The fewest bits one trooper entry takes on the wire: its 32-bit id and 26
// counters of at least their 2-bit class each.
constexpr int64_t kMinTrooperBits = 32 + 2 * TROOPERSTAT_COUNT;

// Hostile input is logged at most once a second.
bool ShouldLogBadInput() {
  static LogRateLimiter<1> s_Log;
  return s_Log.Allow(0, 0, OS_GetTimeMicroseconds(), 1000000u);
}
}  // namespace

// ---------------------------------------------------------------------------
// sTrooperStats

void sTrooperStats::SaveXML(XMLElement* element) const {
  if (!element) return;
  // Zeros are left out because LoadXML reads a missing counter as 0, so the round trip loses
  // nothing.
  for (int32_t i = 0; i < TROOPERSTAT_COUNT; ++i)
    if (values[i] != 0) element->SetAttribute(g_TrooperStatNames[i], values[i]);
}

void sTrooperStats::LoadXML(const XMLElement* element) {
  for (int32_t i = 0; i < TROOPERSTAT_COUNT; ++i) values[i] = ReadIntOr0(element, g_TrooperStatNames[i]);
}

// ---------------------------------------------------------------------------
// sMissionStats

void sMissionStats::SetMapName(const char* name) { mapHash = Utils::SetFixedName(mapName, kMapNameSize, name); }

void sMissionStats::Reset() {
  SetMapName(nullptr);
  for (int32_t i = 0; i < MISSIONVALUE_COUNT; ++i) {
    values[i] = 0;
    penalties[i] = false;
  }
  troopers.Clear();
}

void sMissionStats::AddTrooper(int32_t humanId) {
  sTrooperEntry entry;
  entry.humanId = humanId;
  troopers.Add(entry);
}

int32_t sMissionStats::IncrementTrooperStat(int32_t humanId, int32_t stat, sTrooperEntry** outEntry) {
  if (outEntry) *outEntry = nullptr;
  if (stat < 0 || stat >= TROOPERSTAT_COUNT) {
    g_Logger.Printf("[Warning] sMissionStats::IncrementTrooperStat() invalid counter %d\n", stat);
    return troopers.Count();
  }
  // The first entry with the id takes the count, so a second one added for the same human would
  // stay at its old numbers. A caller recognises a miss by a result equal to the entry count.
  for (int32_t i = 0; i < troopers.Count(); ++i) {
    if (troopers[i].humanId != humanId) continue;
    ++troopers[i].stats.values[stat];
    // Points into the array, so it holds only until troopers are added, resized or cleared.
    if (outEntry) *outEntry = &troopers[i];
    return i;
  }
  return troopers.Count();
}

void sMissionStats::CopyFrom(const sMissionStats& other) {
  if (&other == this) return;
  Utils::CopyString(mapName, kMapNameSize, other.mapName);
  mapHash = other.mapHash;
  for (int32_t i = 0; i < MISSIONVALUE_COUNT; ++i) {
    values[i] = other.values[i];
    penalties[i] = other.penalties[i];
  }
  // Sized first and then assigned entry by entry, so nothing of this record's earlier troopers
  // remains.
  troopers.Resize(other.troopers.Count());
  for (int32_t i = 0; i < other.troopers.Count(); ++i) troopers[i] = other.troopers[i];
}

void sMissionStats::Write(BitPacker* out) const {
  if (!out) return;
  out->WriteString(mapName);
  // Values and flags go out without a count, so both ends must agree on MISSIONVALUE_COUNT and on
  // the order used here; Read takes them in the same sequence.
  for (int32_t v : values) out->WriteVarInt(v);
  for (bool p : penalties) out->WriteBit(p);
  out->WriteVarInt(troopers.Count());
  for (const sTrooperEntry& t : troopers) {
    out->WriteBits(t.humanId, 32);
    for (int32_t v : t.stats.values) out->WriteVarInt(v);
  }
}

bool sMissionStats::Read(BitPacker* in) {
  if (!in) return false;
  char name[kMapNameSize];
  in->ReadString(name, kMapNameSize);
  SetMapName(name);
  for (int32_t& v : values) v = in->ReadVarInt();
  for (bool& p : penalties) p = in->ReadBit();
  int32_t count = in->ReadVarInt();
  if (count < 0) count = 0;
  // Cleared ahead of the checks, so a refused record holds no troopers, and ahead of the resize,
  // so no name, portrait or team of an earlier record carries over.
  troopers.Clear();
  if (in->readError) return false;
  // Refused before anything is allocated: a count the rest of the stream
  // cannot hold is a lie.
  if (int64_t(count) * kMinTrooperBits > in->BitsLeft()) {
    // An entry takes at least 32 + 2 * 26 = 84 bits: with 1000 bits left, 11 troopers (924) pass
    // and 12 (1008) are refused. The product is formed in 64 bits, so a huge count cannot wrap
    // past the test.
    if (ShouldLogBadInput())
      g_Logger.Printf("[Error] sMissionStats::Read() %d troopers cannot fit in the %lld bits left, refused\n", count,
                      static_cast<long long>(in->BitsLeft()));
    in->readError = true;
    return false;
  }
  troopers.Resize(count);
  for (sTrooperEntry& t : troopers) {
    t.humanId = int32_t(in->ReadBits(32));
    for (int32_t& v : t.stats.values) v = in->ReadVarInt();
  }
  // The stream can still run out inside the entries, since 84 bits is only the minimum; the
  // troopers then stay partly filled and the result is false.
  return !in->readError;
}

void sMissionStats::SaveXML(XMLElement* element) const {
  if (!element) return;
  element->SetAttribute("name", mapName);
  for (int32_t i = 0; i < MISSIONVALUE_COUNT; ++i)
    if (values[i] != 0) element->SetAttribute(g_MissionValueNames[i], values[i]);
  XMLElement* team = element->InsertNewChildElement("Team");
  team->SetAttribute("num", troopers.Count());
  for (const sTrooperEntry& t : troopers) {
    XMLElement* e = team->InsertNewChildElement("Trooper");
    e->SetAttribute("name", t.name);
    e->SetAttribute("portrait", t.portrait);
    e->SetAttribute("team", t.team);
    t.stats.SaveXML(e);
  }
}

void sMissionStats::LoadXML(const XMLElement* element) {
  SetMapName(element ? element->Attribute("name") : nullptr);
  for (int32_t i = 0; i < MISSIONVALUE_COUNT; ++i) values[i] = ReadIntOr0(element, g_MissionValueNames[i]);
  troopers.Clear();
  const XMLElement* team = element ? element->FirstChildElement("Team") : nullptr;
  if (!team) return;
  // The count decides, not the children: a "Team" without "num" gives no troopers.
  int32_t count = ReadIntOr0(team, "num");
  if (count < 0) count = 0;
  if (count > kMaxMissionTroopers) {
    g_Logger.Printf("[Warning] sMissionStats::LoadXML() %s: %d troopers, only the first %d kept\n", mapName, count,
                    kMaxMissionTroopers);
    // Cut before the resize, so the number in the file cannot ask for more entries than this.
    count = kMaxMissionTroopers;
  }
  troopers.Resize(count);
  const XMLElement* child = team->FirstChildElement();
  // Ends at the count or the last child, whichever comes first. With num 5 and three children
  // there are five entries, the last two with empty names and team 1.
  for (int32_t i = 0; i < count && child; ++i, child = child->NextSiblingElement()) {
    sTrooperEntry& t = troopers[i];
    Utils::CopyString(t.name, sizeof(t.name), child->Attribute("name"));
    Utils::CopyString(t.portrait, sizeof(t.portrait), child->Attribute("portrait"));
    // Only a missing attribute gives team 1; one that is there but holds no number gives 0.
    t.team = child->Attribute("team") ? ReadIntOr0(child, "team") : 1;
    t.stats.LoadXML(child);
  }
}
