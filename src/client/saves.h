#pragma once
// Two small stores of the player's progress in the user folder: the
// equipment unlocked ("unlocked.xml") and the best result of every map won
// ("mapsaves.xml"). Both files have the root "MapSaves", version 1.
#include <cstdint>

#include "core/array.h"
#include "core/utils.h"

struct sMissionStats;
class Equipment_Template;

namespace UnlockedSaves {
constexpr int32_t kFileVersion = 1;
void Load();
void Save();
bool IsUnlocked(const Equipment_Template* equipment);
// The unlock costs of the listed items the catalogue knows.
uint32_t GetTotalUnlockCost();
// Appends the item's name (nothing when it is already listed).
void Unlock(const char* equipmentName);
void Clear();
Array<sFixedHashedString<48>>& Items();
}  // namespace UnlockedSaves

namespace MapSaves {
constexpr int32_t kFileVersion = 1;
void Load();
void Save();
// Frees every record.
void Clear();
// The record whose name hash is the hash of the map's path, or null.
sMissionStats* Find(const char* mapPath);
// The store owns the record.
void Add(sMissionStats* record);
int32_t GetTotalStars();
Array<sMissionStats*>& Records();
}  // namespace MapSaves
