#pragma once
// The bookkeeping of a finished mission as plain functions of their records:
// what happens to the stored result of the map, and which squad troopers are
// credited with the counters of the mission.
#include <cstdint>

struct sMissionStats;
struct sSquad;

struct sMapResultChange {
  bool add = false;    // no stored result: keep a copy of the new one
  bool isNew = false;  // shown as a new result in the mission select
};

// Only a result with at least one star is kept. A stored result is replaced
// (challenge masks united) by more stars, or equal stars in less time;
// otherwise it keeps its values and takes the union of both masks. A result
// also counts as new when its challenges have no bit in common with the
// stored ones. `stored` may be null; the caller adds a copy when asked.
sMapResultChange MapResults_Merge(const sMissionStats& result, sMissionStats* stored);

// Adds each entry's counters to the trooper of the squad whose name hash is
// the hash of the entry's name and whose class hash is classHashes[i]; only
// entries controlled by exactly ownMask (their team field), and never those
// whose class hash is 0 (no trooper behind the entry). Returns the experience
// the squad's troopers received: what the end screen shows, an escorted VIP's
// entry and other players' troopers left out.
int32_t MissionResults_CreditSquad(const sMissionStats& stats, const uint32_t* classHashes, uint32_t ownMask,
                                   sSquad* squad);
