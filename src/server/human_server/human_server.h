#pragma once
// Human_Server: the server copy of every person on the map (troopers,
// suspects, hostages, civilians, rescued persons). It walks its movement
// path, turns its body, aim and head, runs its queued commands and its plan,
// carries its inventory and brain, and writes its state into every snapshot.
#include <cstdint>

#include "common/entitytemplates/entitytemplates.h"
#include "core/array.h"
#include "core/maths.h"
#include "common/path/path.h"
#include "server/entities/entity_server.h"
#include "server/equipment_server/equipment_server.h"
#include "server/human_server/humancommandqueue.h"
#include "server/human_server/human_movement.h"
#include "core/linkedlist.h"

namespace AI {
class Brain;
}
class ActionWP_Server;
struct sActionWPData;
struct sAnimationSet;
struct sAnimation;
class CModel;
struct sHumanSnapshotState;

class Human_Server : public Entity_Server {
 public:
  using eCommand = eHumanCommand;
  using sCommand = sHumanCommand;
  using CommandQueue = HumanCommandQueue;

  struct sAbility {
    uint32_t hash = 0;  // the innate ability's name hash
    int32_t percent = 0;
  };

  static constexpr float kSweepRadius = 0.46f;
  static constexpr int32_t kMaxSweepHits = 128;
  static constexpr uint32_t kRunningNoiseIntervalMs = 1001;
  static constexpr int32_t kNoHumanType = 5;

  explicit Human_Server(Human_Template* tmpl);
  ~Human_Server() override;

  // ---- slots
  EntityType* GetEntityType() const override;
  void SerializeXMLRead(const tinyxml2::XMLElement* element) override;
  void WriteSnapshot(BitPacker* out) const override;
  void Net_OnEntityEvent(uint32_t senderMask, int32_t event, int32_t sequence, BitPacker* payload) override;
  void Init() override;
  void Update(int32_t dt) override;
  void TakeDamage(sDamageInfo info) override;
  void Kill() override;
  void OnMapLoaded() override;
  void ClearSeenEntities() override;
  void OnSeeEntity(Entity_Server* seen) override;
  void GetViewCone(Vector3* eye, Vector3* direction, sFOVParams* fov) override;

  static Entity_Server* Create(Entity_Template* tmpl);
  // Forgets the gameplay values kept from the catalogue (at every map load).
  static void ResetCachedParams();
  static EntityType* s_EntityType;

  // ---- state queries
  Human_Template* GetHumanTemplate() const { return static_cast<Human_Template*>(entityTemplate); }
  bool IsAlive() const { return int32_t(health) >= 1; }
  bool IsVIP() const { return GetHumanTemplate() && GetHumanTemplate()->isVIP; }
  bool IsRevealed() const { return revealed; }
  bool IsCrouched() const { return (flags & HUMANFLAG_CROUCHED) != 0; }
  bool IsSprinting() const { return (flags & HUMANFLAG_SPRINTING) != 0; }
  Equipment* GetCurrentItem() const { return inventory.current; }
  bool HasPathPointsLeft() const { return path.Count() > 0 && path.currentIndex < path.Count(); }
  // The snapshot fields of this human (what WriteSnapshot sends after the entity's bits).
  void GetSnapshotState(sHumanSnapshotState& out) const;

  // ---- placement and loadout
  bool PlaceAtPOI(Entity_Common* poi);
  void ApplyLoadout(BitPacker* in);
  void PlayVox(const char* line, bool flag);

  // ---- equipment
  Firearm* GetReadyFirearm() const;
  int32_t FindSlotByEquipmentType(int32_t type) const;
  int32_t FindSlotOfItem(const Equipment* item) const;
  Equipment* FindEquipmentOfType(int32_t type) const;
  void SetCurrentItem(Equipment* item);
  void ReadySlotNow(int32_t slot);
  void LowerWeaponNow();
  int32_t RaiseReadyFirearm();
  void ApplyInnateAbilities(ModifiableParamsList* params) const;
  // The AI distances of the current item while it is a ready firearm, else 0.
  float GetAIRangeMin() const;
  float GetAIRangeOptimal() const;
  float GetAIRangeMax() const;

  // ---- commands
  sCommand* AddCommand(int32_t type, bool atBack);
  int32_t GetHeadCommandType() const;
  void AddLockFacing();
  void AddUnlockFacing();
  void AddReloadCommand(bool wait);
  void ApplyKnockback(const Vector3& offset, int32_t durationMs);
  // The release rule of the facing locks: the aim lock always, the body
  // lock unless a plan waypoint holds the facing.
  void ReleaseFacingLocks();
  // Whether a command's target door or wall is gone: none with the id, no
  // health left, or a door open or opening. Id 0 never is.
  bool IsCommandTargetGone(uint32_t targetId) const;
  // The handler of a command type (null outside 0..29).
  static sCommand::Handler GetCommandHandler(int32_t type);

  // ---- movement and facing
  float GetMoveSpeed() const;
  float GetTurnSpeed() const;
  bool IsHalted() const;
  bool IsMoving() const;
  // True while the human's controlling client plans in co-op.
  bool IsPausedByClient() const;
  void SetPath(const Vector3* points, int32_t count);
  void ClearPath();
  void SetLookDirection(const Vector3& direction);
  void SetAimDirection(const Vector3& direction);
  bool IsAimSettled() const;
  bool IsAimOnTarget(const Entity_Common* target) const;
  // newPosition: where this human is about to step (null: where it stands).
  bool ShouldYieldTo(Human_Server* other, const Vector3* newPosition = nullptr);
  void Move(int32_t dt);
  void UpdateLookAhead();
  void Turn(int32_t dt);
  // Sends the whole movement path as reliable ENTITYEVENT_PATH.
  void SendPath();

  // ---- perception
  void GetEyeView(Vector3* eye, Vector3* direction) const;
  bool GetBrainTargetPoint(float* x, float* z) const;

  // ---- plan (the plan waypoints' own work lives with them)
  ActionWP_Server* AddPlanAction(uint32_t clientMask, bool intoRetired, bool noEcho, const sActionWPData& data);
  void ClearActionWaypoints();
  void RemoveActionWaypointAt(int32_t index);
  // Whether the waypoint is reached by a move from the old to the new index
  // and position; when reached, the new index and position may be changed.
  bool CheckWaypointReached(ActionWP_Server* waypoint, int32_t oldIndex, const Vector3& oldPosition,
                            int32_t& newIndex, Vector3& newPosition);
  void RemoveActionWaypoint(ActionWP_Server* waypoint);
  // Drops the waypoints whose path index lies in (from, to].
  void RemoveActionWaypointsInRange(int32_t from, int32_t to);
  // The pending path replaced the stretch from..to of the movement path.
  void CommitPathSplice(int32_t from, int32_t to);
  void ClearPendingPlan();
  // The distance test of CheckWaypointReached on a path walked by a client of `mask`.
  bool IsWaypointReached(const ActionWP_Server* waypoint, const sPath& walked, uint32_t mask, int32_t oldIndex,
                         const Vector3& oldPosition, int32_t newIndex, const Vector3& newPosition) const;
  void OnPathEdit(uint32_t senderMask, BitPacker* payload);

  // ---- composite orders: whole bracketed command sequences queued at the back
  void QueueThrowGrenade(int32_t slot, const Vector3& pointA, const Vector3& pointB, Entity_Common* target);
  void QueuePlaceCharge(int32_t slot, Entity_Common* target, const Vector3& point, const Vector3& normal);
  void QueueUnlockDave(int32_t slot, Entity_Common* door);
  void QueueSpyCamera(int32_t slot, uint32_t targetId, const Vector3& point);
  void QueueFacePointAndWait(float x, float z);
  void QueueSurrender(bool surrender);
  void QueueArrest(Human_Server* other, bool asArrester);
  void QueueBreakWindow(Entity_Common* window);
  void CancelBreakWindow();
  // kRandomIdleAnimation plays one of the set's "interact1".."interact6" for
  // its length, without taking it for a point of interest.
  static constexpr uint32_t kRandomIdleAnimation = 0xFFFFFFFFu;
  void QueuePlayAnimation(uint32_t poiId);
  void QueueEndAnimation();
  // The small door and people orders of the plan actions.
  sCommand* AddOpenDaveCommand(Entity_Common* door, bool kick);
  void CancelArrest();
  void OrderFollow(Human_Server* leader, bool bark);
  void OrderEvacuate();
  // Under the squad's control as a secured person is: the NPC brain's three
  // behaviours become "BeingControlled". A VIP held like a hostage has the
  // player brain, which can follow no one: he is given such an NPC brain in
  // its place, standing up. False (logged) when neither can be done. Never
  // called from inside this human's brain update.
  bool PutUnderControl();
  // Turns body and aim toward a direction at once and locks both, no command.
  void FaceNow(const Vector3& direction);
  // Raises a lowered firearm in hand; otherwise takes out the primary weapon
  // (the secondary without one) between a halt and its release.
  void DrawWeapon();

  // ---- fields, in the record's order
  LinkedList<Human_Server> humanNode;
  int32_t humanType = kNoHumanType;
  uint32_t controllerMask = kAllClients;
  sPath path;
  sPath pendingPath;
  int32_t pathHoldIndex = 0;
  uint32_t flags = 0;
  uint32_t facingHolder = 0;
  int32_t moveSpeedModifier = 0;
  int32_t turnSpeedModifier = 0;
  sFacingInterpolator bodyFacing;
  sFacingInterpolator aimFacing;
  sFacingInterpolator headFacing;
  float currentSpeed = 0.0f;
  float animationSpeed = 0.0f;
  Vector2 lookAheadPoint;
  Vector2 aiLookPoint;
  const sAnimationSet* animationSet = nullptr;
  uint32_t lastRunningNoiseTime = 0;
  float distanceWalked = 0.0f;
  CommandQueue commands;
  uint32_t currentPOI = 0;
  Vector3 commandVector;
  Inventory_Server inventory;
  int32_t trooperXP = 0;
  Array<sAbility> innateAbilities;
  Array<uint32_t> seenEntities;
  AI::Brain* brain = nullptr;
  float roamRange = 5.0f;
  Human_Template::sTraits traits;
  bool needsRescue = false;
  bool revealed = true;
  bool surrendered = false;
  bool arrested = false;
  bool secured = false;
  bool engaging = false;
  Array<ActionWP_Server*> planWaypoints;
  Array<ActionWP_Server*> retiredWaypoints;
  bool yielding = false;
  uint32_t yieldTarget = 0;
  // The trooper who reached this VIP held like a hostage, from the player
  // brain's activation until the end of that update, when he goes with him
  // (the brain is replaced then); 0 otherwise.
  uint32_t reachedById = 0;

 private:
  void SetAllFacings(const Vector3& direction);
  void Sweep(const Vector3& from, Vector3& to, int32_t oldIndex, bool& yielded);
  void PushDebris(float stepLength, Entity_Common* entity, const Vector3& moveDirection);
  float RemainingPathLength(float corner, Vector3* lastPoint) const;
  void RunCommands();
  void PrunePlan();
  // A VIP held like a hostage, reached by a trooper: secured, he follows him.
  void GoWithReachingTrooper();
};

// The process-wide list of points of interest in use (ids).
Array<uint32_t>& Human_GetPOIsInUse();
