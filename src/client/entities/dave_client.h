#pragma once
// Dave_Client: a door. The server swings, locks and unlocks it; the client
// plays what the snapshot tells: opening, closing and kick sounds and shakes,
// the tool sound and progress timer of a human working on it, and the lock
// symbol. It also says which equipment fits the door in its lock state.
#include <cstdint>

#include "client/entities/listedentity_client.h"

class Equipment_Template;
struct VertexBuffer;

class Dave_Client : public ListedEntity_Client<Dave_Client> {
 public:
  enum eOpenMode : int32_t { OPEN_NORMAL = 0, OPEN_KICKED = 1, OPEN_BREACHED = 2, OPEN_SILENT = 3 };
  static constexpr float kTimerHeight = 2.05f;  // metres above the door
  static constexpr float kKickShake = 0.5f;
  static constexpr float kHammerShake = 0.8f;

  explicit Dave_Client(Entity_Template* tmpl);

  void ReadSnapshot(BitPacker* in) override;
  void Update(int32_t elapsedMs) override;
  // The template's entry of the equipment decides: allow 1 only while
  // unlocked, 2 only while locked, anything else always; no entry: never.
  bool CanUseEquipment(const sHashedString& equipmentName) const override;

  // The lock symbol shows the state of the lock (a change in either direction).
  void SwapLockSymbol();
  void PlayOpenEffects(int32_t mode, const Equipment_Template* equipment);

  bool IsLocked() const { return locked != 0; }
  bool IsOpen() const { return open != 0; }
  bool IsSymbolUnlocked() const { return symbolUnlocked; }
  static EntityType* s_EntityType;

  uint8_t open = 0;
  uint8_t locked = 0;
  int32_t actionLength = 0;
  int32_t actionValue = 0;
  uint32_t heldSound = 0;    // the variant playing for the running action, 0 none
  uint32_t heldSoundId = 0;  // its sound's name hash
  // The instance showing the lock and the mesh it had before the swap.
  int32_t symbolSlot = 0;
  VertexBuffer* lockedMesh = nullptr;
  bool symbolUnlocked = false;
};
