#pragma once
// The three tables of "data/ranks_and_xp_tables.xml": experience per unit of
// each trooper counter, the trooper ranks with the experience each needs, and
// the ranks of the whole roster. One instance for the process.
#include <cstdint>

#include "core/array.h"
#include "common/missionstats.h"

struct RanksAndXP {
  struct sTrooperRank {
    int32_t index = 0;  // position in the file
    char name[32] = {};
    char img[128] = {};
    int32_t xpNeeded = 0;
  };
  struct sRosterRank {
    int32_t index = 0;
    char badge[128] = {};
    int32_t xpNeeded = 0;
  };

  // (Re)loads all three tables; a missing file leaves them empty and every
  // xpPerUnit 0.
  static void Init();
  // Frees the tables (xpPerUnit back to 0).
  static void Clear();
  // The rank just before the first rank whose xpNeeded exceeds xp (the first
  // rank when already that one does), the last rank when none does; null
  // when the table is empty.
  static const sTrooperRank* GetRankForXP(int32_t xp);

  static int32_t xpPerUnit[TROOPERSTAT_COUNT];
  static Array<sTrooperRank> trooperRanks;
  static Array<sRosterRank> rosterRanks;
};
