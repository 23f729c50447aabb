#pragma once
// STAND-IN for the roster until it lands: the squads in memory (tests add
// them), with the fields the mission bookkeeping credits.
#include <cstdint>

#include "common/kernel/array.h"
#include "common/kernel/utils.h"
#include "common/missionstats.h"

struct sTrooper {
  sFixedHashedString<32> name;
  sFixedHashedString<32> className;
  sTrooperStats stats;
};

struct sSquad {
  static constexpr int32_t kMaxTroopers = 24;
  sFixedHashedString<32> name;
  int32_t trooperCount = 0;
  sTrooper troopers[kMaxTroopers];
};

namespace Roster {
void Init();
// Deletes every squad.
void Clear();
void Save();
// The squads, the first one offered by the deploy screen.
Array<sSquad*>& Squads();
}  // namespace Roster
