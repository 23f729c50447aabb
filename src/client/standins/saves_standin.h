#pragma once
// STAND-IN for the unlocked equipment and the map results until they land:
// the results live in memory; loading and saving only record the call.
#include "common/kernel/array.h"

struct sMissionStats;

namespace UnlockedSaves {
void Load();
}  // namespace UnlockedSaves

namespace MapSaves {
void Load();
void Save();
void Clear();
// The record whose name hash is the hash of the path, or null.
sMissionStats* Find(const char* mapPath);
// The store owns the record.
void Add(sMissionStats* record);
Array<sMissionStats*>& Records();
}  // namespace MapSaves
