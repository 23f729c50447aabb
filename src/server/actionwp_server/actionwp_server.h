#pragma once
// ActionWP_Server: the server half of an "ActionWaypoint", one step of a
// human's plan placed on its movement path. It waits until its owner reaches
// it, holds the owner there, turns its action into queued human commands,
// decides when the action is done and lets the owner walk on. A go-code keeps
// it from completing until the player releases the code (A to D) or a short
// timed hold ends. A planted charge's waypoint may outlive its owner's plan
// as a detached marker that the player detonates.
#include <cstdint>

#include "common/actionwp/actionwp.h"
#include "server/entities/entity_server.h"
#include "core/linkedlist.h"

class Human_Server;

class ActionWP_Server : public Entity_Server {
 public:
  // One action type's operations; update returns true when the action is done.
  struct sOperations {
    void (*start)(ActionWP_Server* wp);
    bool (*update)(ActionWP_Server* wp);
    void (*finish)(ActionWP_Server* wp);
  };

  static constexpr int16_t kHoldTimeMs = 800;
  static constexpr float kChargeReach = 0.65f;

  explicit ActionWP_Server(Entity_Template* tmpl);
  ~ActionWP_Server() override;

  // ---- slots
  EntityType* GetEntityType() const override;
  void WriteSnapshot(BitPacker* out) const override;
  void Net_OnEntityEvent(uint32_t senderMask, int32_t event, int32_t sequence, BitPacker* payload) override;
  void Update(int32_t dt) override;

  static Entity_Server* Create(Entity_Template* tmpl);
  static EntityType* s_EntityType;

  // The operations of an action type; a type outside 0..32 gets IGNORE's
  // (nothing, done at once) and a warning.
  static const sOperations& GetOperations(int32_t type);

  bool IsStarted() const { return (data.flags & sActionWPData::FLAG_STARTED) != 0; }
  bool IsDone() const { return (data.flags & sActionWPData::FLAG_DONE) != 0; }
  bool IsDetached() const { return (data.flags & sActionWPData::FLAG_DETACHED) != 0; }
  // The owner from the entity table; null when missing or not a "Human".
  Human_Server* GetOwner() const;
  // The target entity; null without a target id or when it is gone.
  Entity_Common* GetTarget() const;

  // The owner reached the waypoint: started (when neither done nor started),
  // the type's start operation, moved to the owner.
  void Begin();
  // Run when started and not done.
  void TryStart();
  // Once per tick while it is its started owner's first waypoint.
  void Run();
  // Ends the action: its finish operation and the halt release when started,
  // the go-code and the owner's reservation released, done.
  void Finish();
  // Clears the go-code; the owner's halt goes when started and its queue is empty.
  void ReleaseGoCode();
  // The go-code gate: code 5 counts the hold down while the owner is idle.
  bool UpdateGoCodeWait();
  // Detonates the charge at point 2 and finishes; true when detached.
  bool Detonate();
  // The owner drops the waypoint; true when it stays as a detached marker.
  bool DetachFromOwner();
  // Moves to the owner's position, keeping the rotation.
  void SnapToOwner();
  // The owner walked past the waypoint's point: started whatever its state.
  void StartAnyway();
  // Taken out of its owner's plan: finished, marked for deletion and no longer
  // found by collision queries.
  void Retire();
  // The door actions (DAVE_KICK, DAVE_OPEN; THROW_GRENADE without a grenade).
  bool UpdateDaveAction();
  // A door action at a locked door: it can do nothing there until the lock
  // is gone some other way.
  bool WaitsOnLock() const;
  // The action opens a locked door: a lock pick, a crowbar, the hammer or a
  // charge.
  bool UndoesLock() const;
  // The holder's current action on this one's target only waits at its lock,
  // which this one's action undoes: he holds the door from this one neither
  // at the waypoint nor on the way to it.
  bool UndoesLockHeldBy(const Human_Server* holder) const;

  LinkedList<ActionWP_Server> waypointNode;
  sActionWPData data;

 private:
  // False, after finishing the action, for a type or item slot out of range.
  bool HasSoundRecord();
  bool FromController(uint32_t senderMask, int32_t event) const;
  void OnReplaceRecord(BitPacker* payload);
};

// LOOK_AT_DIR, LOOK_AT_DIR_LOCKED and LOOK_AT_POINT.
bool ActionWP_IsLookType(int32_t type);
