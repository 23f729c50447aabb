#pragma once
// Equipment rules that client and server must compute alike: inventory slots,
// fallback ammunition and scope, scope modifiers, accuracy over distance, shot
// spread, charge placement and where a shot at a covered target lands.
#include <cstdint>

#include "common/gameplay/loadout.h"
#include "core/array.h"
#include "core/maths.h"
#include "core/utils.h"

struct BitPacker;
class Entity_Common;
class Equipment_Template;

// The inventory numbering shared by the server inventory and the roster.
enum eInventorySlot : int32_t {
  INVENTORY_INVALID = 0,
  INVENTORY_PRIMARY_WEAPON = 1,
  INVENTORY_PRIMARY_WEAPON_SCOPE = 2,
  INVENTORY_PRIMARY_WEAPON_AMMO = 3,
  INVENTORY_SECONDARY_WEAPON = 4,
  INVENTORY_SECONDARY_WEAPON_SCOPE = 5,
  INVENTORY_SECONDARY_WEAPON_AMMO = 6,
  INVENTORY_ARMOR = 7,
  INVENTORY_UTILITY_POUCH1 = 8,
  INVENTORY_UTILITY_POUCH2 = 9,
  INVENTORY_SUPPORT_GEAR1 = 10,
  INVENTORY_SUPPORT_GEAR2 = 11,
  INVENTORY_SUPPORT_GEAR3 = 12,
};

// "INVALID_INVENTORY_ENUM" for 0 and anything outside 1 to 12.
const char* GetInventorySlotName(int32_t slot);
// Whether the template's inventory binding (non-empty) is part of the slot's name.
bool EquipmentFitsSlot(const Equipment_Template* equipment, int32_t slot);

// The first free slot (occupied: 13 flags) whose name contains the item's
// binding. A missing item or no free matching slot shows the error box and
// gives 0. The caller marks the slot taken before mapping the next item.
int32_t GetInventorySlotMapping(const char* equipmentName, const uint8_t* occupied);
// The slot of every entry of the list (at most 13), in list order; the other
// outputs 0.
void GetLoadoutSlotIndices(const Array<sFixedHashedString<32>>& loadout, int32_t* outSlots);
// Copies every entry to the position of its slot; unmapped positions keep
// what they held.
void SortLoadoutBySlot(const Array<sFixedHashedString<32>>& loadout, sFixedHashedString<32>* outBySlot);

// Lateral spread of a shot: spread = 100 / clamp(accuracy, 10, 99999) x size;
// axis = direction x up, normalised (zero for a vertical shot).
void GetShotSpread(const Vector3& direction, float size, float accuracy, Vector3& outAxis, float& outSpread);

// How far in front of a door or wall a charge sits.
float GetChargePlacementOffset(const Entity_Common* entity);

// A shot from the shooter at a target standing behind low cover strikes the
// cover: the cover entity (null when there is none, outputs untouched), the
// impact point 0.05 m off its surface and the surface normal.
Entity_Common* FindCoverImpactPoint(float targetX, float targetZ, const Vector3& shooter, Vector3& outImpact,
                                    Vector3& outNormal);
// Query filter of that shot: humans are ignored, solid shapes block, others touch.
int32_t CoverShotFilter(Entity_Common* entity, uint32_t shapeFlags, void* userData);

// The overwatch sniper's aim sway at a game time in ms: x and z of the point
// move by up to the amplitude along eased, overshooting 800 ms segments
// between pseudo-random keys. Integer maths modulo 2^32 keeps the server and
// the client bit-identical.
float SniperSwayNoise(uint32_t n);
void AddSniperAimSway(uint32_t timeMs, float amplitude, Vector3& point);

// A shot (ENTITYEVENT_SHOT of its owner) as the server writes it and clients
// read it: where the muzzle was (only when the client cannot know), the
// weapon, and one tracer per pellet.
struct sShotEvent {
  static constexpr int32_t kMaxTracers = 15;  // the pellet count travels in 4 bits
  struct sTracer {
    Vector3 end;     // the last solid hit, else 400 m along the pellet cut to the map's bound
    Vector3 normal;  // that hit's surface normal, else against the pellet
    bool human = false;
  };
  bool hasMuzzle = false;  // false for a visible human: the client uses its own muzzle
  Vector3 muzzle;
  uint32_t equipmentHash = 0;
  int32_t tracerCount = 0;
  sTracer tracers[kMaxTracers];

  // The header; muzzle null writes the single 0 bit. At most kMaxTracers
  // pellets are announced, and the caller writes that many tracers.
  static void WriteHeader(BitPacker* out, const Vector3* muzzle, uint32_t equipmentHash, int32_t pellets);
  static void WriteTracer(BitPacker* out, const sTracer& tracer);
  // False for a short payload or a point that is not finite.
  bool Read(BitPacker* in);
};
