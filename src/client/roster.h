#pragma once
// The player's squads: named troopers with portrait, unit, class, loadout,
// innate abilities and statistics, kept in "<user folder>/roster.xml". A
// first run (or a file that cannot be used) makes a new squad from the
// content library's names, portraits, abilities and the unit's templates.
#include <cstdint>

#include "common/gameplay/loadout.h"
#include "core/array.h"
#include "core/utils.h"
#include "common/missionstats.h"

namespace tinyxml2 {
class XMLElement;
}

struct sTrooper {
  sFixedHashedString<32> name;
  char portrait[128] = {};
  sFixedHashedString<32> unit;
  sFixedHashedString<32> className;
  // Entry 0 takes what fits no slot; 1 to 12 are the inventory slots. Empty name: empty slot.
  sFixedHashedString<32> equipment[kInventorySlotCount];
  Array<sTrooperAbility> abilities;
  sTrooperStats stats;

  sTrooper() = default;
  sTrooper(const sTrooper&) = delete;
  sTrooper& operator=(const sTrooper&) = delete;
  // Everything, the ability list included.
  void CopyFrom(const sTrooper& other);
};

struct sSquad {
  static constexpr int32_t kMaxTroopers = 24;
  sFixedHashedString<32> name;
  sFixedHashedString<32> unit;
  int32_t trooperCount = 0;
  sTrooper troopers[kMaxTroopers];
};

namespace Roster {
constexpr int32_t kFileVersion = 14;
// Squads a file may bring: the game makes one and offers the first; each
// takes room for all its troopers, so a file of thousands would take
// gigabytes. Later ones are left out (the file is kept as ".bad" first).
constexpr int32_t kMaxSquads = 16;
// Loads the file, or makes and saves a new roster.
void Init();
// 0 when the file was loaded; 1 when there is none; 2 when it is there but unusable.
int32_t TryLoad();
void Save();
// Deletes every squad.
void Clear();
// The roster takes the squad.
void AddSquad(sSquad* squad);
void Reserve(int32_t n);
// The squads; the deploy screen offers the first.
Array<sSquad*>& Squads();
// A new heap copy (for the GUI's edits).
sTrooper* CloneTrooper(const sTrooper& trooper);
void ReadTrooper(sTrooper* trooper, const tinyxml2::XMLElement* element);
void WriteTrooper(const sTrooper& trooper, tinyxml2::XMLElement* element);
// The localisation id the GUI shows for the squad's unit (its name when it has none).
const char* GetUnitLocId(const sSquad& squad);
// The trooper as it goes to a deploy slot (deploy position and rotation left to the caller).
void FillLoadout(const sTrooper& trooper, sTrooperLoadout* loadout);
}  // namespace Roster

// A new "Alpha One" squad of the "Rangers" unit. The bit sets mark the
// library's names and portraits already given (count / 32 + 1 words each).
sSquad* GenerateRoster(uint32_t* usedNames, uint32_t* usedPortraits);
