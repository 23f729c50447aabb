#pragma once
// A trooper ready for deployment as it travels from client to server, and the
// value of its innate abilities at its rank.
#include <cstdint>

#include "core/array.h"
#include "core/maths.h"
#include "core/utils.h"

struct BitPacker;

// Inventory positions 0 (no slot) to 12.
constexpr int32_t kInventorySlotCount = 13;

struct sTrooperAbility {
  sFixedHashedString<32> name;
  uint32_t percent = 0;  // 0 to 255 on the wire
};

struct sTrooperLoadout {
  static constexpr int32_t kTextSize = 128;

  sFixedHashedString<32> name;
  char text[kTextSize] = {};  // the identity text
  // Entry 0 stays empty; 1 to 12 are the inventory slots. Hash 0: empty.
  sFixedHashedString<32> equipment[kInventorySlotCount];
  Array<sTrooperAbility> abilities;
  int32_t xp = 0;
  Vector3 deployPosition;  // y = 0
  Quaternion deployRotation;

  sTrooperLoadout() = default;
  sTrooperLoadout(const sTrooperLoadout&) = delete;
  sTrooperLoadout& operator=(const sTrooperLoadout&) = delete;
};

// Writes the wire form; at most 255 abilities go out.
void Gameplay_WriteLoadout(BitPacker* out, const sTrooperLoadout& loadout);
// Reads what a client sent. Equipment the catalogue lacks, or that does not
// belong in the slot it arrives in, leaves the slot empty (logged); an
// unknown ability keeps an empty name with its percent. False when the
// stream ended early (what was read stays).
bool Gameplay_ReadLoadout(BitPacker* in, sTrooperLoadout& loadout);

// The value of the named parameter that the trooper's innate abilities give
// at the rank of its experience; 0 when no ability modifies it.
float Gameplay_GetInnateAbilityValue(const char* paramName, const Array<sTrooperAbility>& abilities,
                                     int32_t xp);
