#pragma once
// The human's own snapshot bits, after the entity's: one field table that
// the server's writer and the client's reader both go through, so the two
// can never drift apart.
#include <cstdint>

#include "core/maths.h"

struct BitPacker;

namespace HumanSnapshot {
constexpr int32_t kCommandTypeBits = 5;
constexpr int32_t kItemSlotBits = 4;
constexpr int32_t kItemStateBits = 4;
constexpr int32_t kControllerMaskBits = 4;
constexpr int32_t kNoCommand = 30;
// Head commands that show their presentation vector: a grenade throw and a door opening.
constexpr int32_t kThrowGrenadeCommand = 2;
constexpr int32_t kOpenDaveCommand = 4;
// A body's health never falls below this (the server's Kill holds it there):
// with the template's health it bounds what the missing health can say.
constexpr int32_t kLowestHealth = -100;

inline bool CommandSendsVector(int32_t command) {
  return command == kThrowGrenadeCommand || command == kOpenDaveCommand;
}
}  // namespace HumanSnapshot

struct sHumanSnapshotState {
  float aimAngle = 0.0f;   // atan2(z, x) of the aim
  float headAngle = 0.0f;  // atan2(z, x) of the head
  uint32_t controllerMask = 0;
  float speed = 0.0f;  // metres per millisecond, 0 while standing
  float turnSpeed = 0.0f;
  int32_t missingHealth = 0;
  bool crouched = false;
  bool revealed = false;
  bool secured = false;
  bool arrested = false;
  bool surrendered = false;
  bool engaging = false;
  int32_t headCommand = HumanSnapshot::kNoCommand;
  Vector3 presentation;  // only for a grenade throw or a door opening
  int32_t pathIndex = 0;
  uint32_t poiId = 0;  // 0: none
  bool hasItem = false;
  uint32_t itemHash = 0;  // the item template's name hash
  int32_t itemSlot = 0;   // 1 to 12, 0 when no slot holds it
  int32_t itemState = 0;
  int32_t itemDuration = 0;
  int32_t itemElapsed = 0;
  int32_t itemCount = 0;  // packed rounds and projectiles
  bool hasBrainTarget = false;  // a player brain that is engaging
  uint32_t brainTargetId = 0;
};

namespace HumanSnapshot {
void Write(BitPacker* out, const sHumanSnapshotState& s);
// False when the stream ran out (the state then holds what was read).
bool Read(BitPacker* in, sHumanSnapshotState& s);
}  // namespace HumanSnapshot
