#pragma once
// What the door, sniper, charge and projectile entities share to turn server
// state into effects: sounds at a point for an owner, the main camera's
// shake, the peripheral-lighting flash of an explosion, the equipment named
// by a hash, and the rate limit on lines about bad server input.
#include <cstdint>

#include "core/maths.h"
#include "core/utils.h"

class Equipment_Template;

namespace EntityEffects {
constexpr int32_t kShakeMs = 440;

// Plays a sound defined here at the point for the owner; the variant played,
// 0 when the name is empty or not defined (nothing plays).
uint32_t Play(const sHashedString& sound, int32_t ownerId, const Vector3& at, bool loop = false, int32_t delayMs = 0,
              float volume = 1.0f);
// The length in ms of the sound data of a variant Play gave; 0 when unknown.
int32_t SoundLength(uint32_t variant);
// Sets the main camera's shake time left and strength.
void Shake(int32_t ms, float strength);
// The explosion's flash on the lighting devices, from the key at `centre`.
void Flash(uint32_t centre);
// A trooper taking damage: a red flash at 0.8 from the middle of the keyboard.
constexpr uint32_t kDamageFlashCentre = 0x20B;
constexpr float kDamageFlashIntensity = 0.8f;
void DamageFlash();
// The client's game time in ms.
int32_t Now();
// The catalogue's equipment of that name hash; null for 0 or an unknown one.
const Equipment_Template* FindEquipment(uint32_t nameHash);
// True at most once a second per kind: a line about bad input may be written.
enum eFault : uint32_t {
  FAULT_DOOR = 0,
  FAULT_SNIPER_SNAPSHOT = 1,
  FAULT_SNIPER_EVENT = 2,
  FAULT_PROJECTILE = 3,
  FAULT_CHARGE = 4,
};
bool LogAllowed(eFault kind);
}  // namespace EntityEffects
