/*
 * Folds a finished mission into what the player keeps: the map's stored result and the squad's
 * trooper counters. Both functions work on the records passed in and share no state. The merge
 * updates a stored result in place but cannot create one, so it returns flags that tell the caller
 * to add a copy or to show the result as new.
 */
#include "client/missionresults.h"

#include <cstdint>

#include "client/roster.h"
#include "core/utils.h"
#include "common/missionstats.h"

sMapResultChange MapResults_Merge(const sMissionStats& result, sMissionStats* stored) {
  sMapResultChange change;
  const int32_t stars = result.values[MISSIONVALUE_STARS];
  if (stars < 1) return change;
  if (!stored) {
    change.add = true;
    change.isNew = true;
    return change;
  }
  const uint32_t mine = uint32_t(result.values[MISSIONVALUE_CHALLENGES]);
  // Both masks are read before CopyFrom can overwrite the stored one. With mine 0b011 and kept
  // 0b100 the union is 0b111 and, no bit being shared, the result counts as new.
  const uint32_t kept = uint32_t(stored->values[MISSIONVALUE_CHALLENGES]);
  const int32_t storedStars = stored->values[MISSIONVALUE_STARS];
  const bool better =
      stars > storedStars || (stars == storedStars && result.values[MISSIONVALUE_ELAPSED_TIME_MSEC] <
                                                          stored->values[MISSIONVALUE_ELAPSED_TIME_MSEC]);
  if (better) stored->CopyFrom(result);
  stored->values[MISSIONVALUE_CHALLENGES] = int32_t(mine | kept);
  change.isNew = better || (mine != 0 && (mine & kept) == 0);
  return change;
}

int32_t MissionResults_CreditSquad(const sMissionStats& stats, const uint32_t* classHashes, uint32_t ownMask,
                                   sSquad* squad) {
  int64_t received = 0;
  if (!squad || !classHashes) return 0;
  const int32_t troopers =
      squad->trooperCount < sSquad::kMaxTroopers ? squad->trooperCount : sSquad::kMaxTroopers;
  for (int32_t i = 0; i < stats.troopers.Count(); ++i) {
    const sMissionStats::sTrooperEntry& entry = stats.troopers[i];
    // classHashes runs parallel to stats.troopers, so it needs an entry for each index i.
    if (classHashes[i] == 0 || uint32_t(entry.team) != ownMask) continue;
    const uint32_t nameHash = Utils::HashName(entry.name);
    for (int32_t k = 0; k < troopers; ++k) {
      sTrooper& trooper = squad->troopers[k];
      if (trooper.name.hash != nameHash || trooper.className.hash != classHashes[i]) continue;
      for (int32_t s = 0; s < TROOPERSTAT_COUNT; ++s) {
        // Counters from a server: a sum past 32 bits stops at the limit.
        const int64_t sum = int64_t(trooper.stats.values[s]) + entry.stats.values[s];
        trooper.stats.values[s] = int32_t(sum > INT32_MAX ? INT32_MAX : (sum < INT32_MIN ? INT32_MIN : sum));
      }
      received += entry.stats.values[TROOPERSTAT_XP];
      // The first matching trooper takes the entry, so its experience is counted once.
      break;
    }
  }
  return int32_t(received > INT32_MAX ? INT32_MAX : (received < INT32_MIN ? INT32_MIN : received));
}
