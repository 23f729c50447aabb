#pragma once
// The brain of a server human and its AI events: the records, names and slot
// orders the server calls, the event ring and the posting operations, and
// the two brain kinds: the NPC brain and the player brain.
#include <cstdint>

#include "core/maths.h"
#include "core/array.h"
#include "core/utils.h"
#include "server/ai/ai_attack.h"
#include "server/ai/ai_movement.h"

class Entity_Common;
class Human_Server;

namespace AI {

enum eEvent : int32_t {
  AI_UNKNOWN = 0,
  SELF_TOOK_DAMAGE = 1,
  SEE_ENEMY = 2,
  SEE_FRIENDLY_COMBAT = 3,
  SEE_DEAD_BODY = 4,
  SEE_EQUIPMENT = 5,
  HEAR_SUSPICIOUS = 6,
  HEAR_COMBAT = 7,
  HEAR_SNIPER_SHOT = 8,
  HEAR_ALARM = 9,
  HEAR_THREAT = 10,
  TROOPERS_REACHED_TARGET = 11,
  IN_BLAST_RADIUS = 12,
  TAKE_SCATTER_DAMAGE = 13,
  BLOCKING_ALLY_LOS = 14,
  IDLE_TICK = 15,
  CMD_FOLLOW = 16,
  CMD_STOP = 17,
  CMD_EVACUATE = 18,
  CMD_GOTO = 19,
  CMD_SUPPRESS_FIRE = 20,
  EVENT_COUNT = 21,
};
extern const char* const g_EventNames[EVENT_COUNT];

enum eActivity : int32_t {
  NONE = 0,
  SWITCH_TO_COMBAT = 1,
  SWITCH_TO_DEFAULT = 2,
  INVESTIGATE = 3,
  INVESTIGATE_VISUAL = 4,
  FLEE = 5,
  FLEE_VIP = 6,
  IDLE_RELAXED = 7,
  IDLE_COMBAT = 8,
  IDLE_POI = 9,
  IDLE_HOSTAGE = 10,
  IDLE_SNEAK = 11,
  ENGAGE_ENEMY = 12,
  ENGAGE_SUICIDE = 13,
  EXECUTE_HOSTAGE = 14,
  AVOID_RADIUS = 15,
  AVOID_SNIPER = 16,
  PICKUP_EQUIPMENT = 17,
  GOTO = 18,
  AICMD_FOLLOW = 19,
  AICMD_HOLD = 20,
  AICMD_DUCK = 21,
  AICMD_EVACUATE = 22,
  ACTIVITY_COUNT = 23,
};
extern const char* const g_ActivityNames[ACTIVITY_COUNT];

// Copied by value everywhere. The source may be deleted while the event
// waits in a ring (a projectile names itself, then explodes), so it is read
// only through AI_GetEventSource, which checks the id kept beside it.
struct sEvent {
  int32_t type = AI_UNKNOWN;
  int32_t param = 0;
  Entity_Common* source = nullptr;
  uint32_t sourceId = 0;  // the source's entity id when the event was made
  int32_t reserved = 0;
  Vector3 position;
  Vector3 point2;  // the invalid point when unused; a noise keeps its radius in x
};

struct sBehavior {
  struct sBinding {
    int32_t activity = -1;
    bool becomeAlerted = false;
    int32_t prio = -1;
  };
  sHashedString name;
  sHashedString parent;
  sBinding bindings[EVENT_COUNT];
};

class Activity;

class Brain {
 public:
  static constexpr int32_t kRingSize = 64;
  enum eKind : int32_t { KIND_NPC = 1, KIND_PLAYER = 2 };

  Brain(Human_Server* owner_, int32_t kind_);
  Brain(const Brain&) = delete;
  Brain& operator=(const Brain&) = delete;

  virtual ~Brain();               // 0
  virtual void Update() = 0;      // 1
  virtual void StopActivity() {}  // 2

  // Events waiting since the last consumption: the newest, at most the ring
  // size, oldest first.
  int32_t PendingCount() const { return pendingCount; }
  const sEvent& PendingEvent(int32_t i) const { return events[(readIndex + i) % capacity]; }
  // After the consumer has read them all.
  void ClearEvents() { readIndex = writeIndex = pendingCount = 0; }
  // Appends one event (AI_PostEvent; a brain posting to itself).
  void Post(const sEvent& event);

  Human_Server* owner = nullptr;
  int32_t kind = 0;
  int32_t capacity = kRingSize;
  sEvent* events = nullptr;
  int32_t readIndex = 0;   // the oldest pending event
  int32_t writeIndex = 0;  // where the next one goes
  // A full ring keeps the newest events: the 65th post drops the oldest
  // rather than making the whole ring read as empty.
  int32_t pendingCount = 0;
  float alertness = 0.0f;
  float smoothedAlertness = 0.0f;
  // Set from the developer "AI" window: the next update stops at the
  // developer's breakpoint line, then clears it.
  bool breakRequested = false;
};

// The brain of suspects, hostages and civilians: once per tick it keeps its
// memory, drives its movement controller, runs its activity and, from the
// events since the last update, starts the activity its behaviour binds with
// the highest priority.
class BrainNPC : public Brain {
 public:
  static constexpr int32_t kSightings = 3;
  static constexpr int32_t kSelectionPasses = 3;

  struct sSighting {
    uint32_t enemyId = 0;  // 0: empty
    int32_t time = 0;      // game time when seen
    float x = 0.0f, z = 0.0f;
    float facingX = 0.0f, facingZ = 0.0f;
  };

  // pickupState: where the weapon pickup task starts (0 look for a weapon, 3 nothing to do).
  explicit BrainNPC(Human_Server* owner_, int32_t pickupState = sPickupTask::STATE_DONE);
  // A running activity goes back to the pool without being stopped.
  ~BrainNPC() override;
  // Missing default or combat behaviours are null. Switches to combat at once
  // when combat has already started on the map.
  void Init(const sBehavior* start, const sBehavior* defaultBehavior_, const sBehavior* combatBehavior_);
  void Update() override;
  // From outside (a kill): the activity is told so.
  void StopActivity() override { StopActivity(true); }
  void StopActivity(bool stoppedFromOutside);

  void SwitchActivity(const sEvent& event);
  void SwitchToCombat();
  void SwitchToDefault();
  // One behaviour for all three (an arrest). When the current one changes the
  // running activity stops, so the new behaviour's idle binding starts. Null
  // changes nothing.
  void SetAllBehaviors(const sBehavior* behavior);

  const sBehavior* currentBehavior = nullptr;
  const sBehavior* defaultBehavior = nullptr;
  const sBehavior* combatBehavior = nullptr;
  Activity* activity = nullptr;  // the running activity, from the pool; null when none
  int32_t activityPriority = -1;
  int32_t activityId = -1;  // the last activity started, kept after it stops
  sPickupTask pickupTask;
  sMoveController moveController;
  float spawnPoint[2] = {};
  float spawnDirection[2] = {};
  float spawnAngle = 0.0f;
  // The invalid point (0, 0) when unset.
  float combatPoint[2] = {};
  float lookPoint[2] = {};
  float dangerPoint[2] = {};
  bool investigateRoll = false;
  int32_t investigateRollTime = -30000;
  sSighting sightings[kSightings];
  bool alerted = false;
  bool inCombat = false;
  uint32_t followLeaderId = 0;

 private:
  void RememberSightings(int32_t now);
  void SelectActivity();
  // Warns that a behaviour the template names is not loaded.
  void WarnMissingBehavior(const char* which, const sHashedString& name) const;
};

// The brain of troopers and of the VIPs they come for. It makes no plans:
// while its human has nothing queued it keeps the weapon safe, shoots or
// strikes the best enemy in view, turns toward threats, reloads behind
// cover, and (a VIP) becomes controlled when a trooper reaches it.
class BrainPlayer : public Brain {
 public:
  // An enemy seen earlier, held by id; the entity is only compared, never
  // read, until its id is checked.
  struct sRememberedEnemy {
    uint32_t id = 0;
    const Entity_Common* entity = nullptr;
    Vector3 position;  // where it was first seen
    int32_t time = 0;  // game time when last seen
  };

  explicit BrainPlayer(Human_Server* owner_);
  void Update() override;
  // The target while the brain engages: a target held and a ready firearm
  // in hand; null otherwise.
  Human_Server* GetEngagedTarget() const;

  bool turning = false;
  int32_t lastMeleeTime = -100000;
  sAttack attack;
  Array<sRememberedEnemy> rememberedEnemies;

 private:
  void RememberEnemies(int32_t now);
  // True when a trooper activated this VIP (the update ends).
  bool TryActivateVIP();
  // True when the VIP turned toward a threat it heard (the update ends).
  bool TurnTowardHeardThreat();
  void KeepWeaponSafe();
  void WarnVIPs();
  void TurnTowardThreat();
  void MeleeOrFire(Human_Server* target, int32_t now);
  void ReleaseTurn();
};

}  // namespace AI

// Event builders and posting.
AI::sEvent AI_MakeEntityEvent(Entity_Common* source, int32_t type, AI::sEvent* out, int32_t param);
AI::sEvent AI_MakePointEvent(const Vector3& point, int32_t type, AI::sEvent* out, int32_t param);
// Sets the source and the id that AI_GetEventSource checks it by.
void AI_SetEventSource(AI::sEvent* event, Entity_Common* source);
// The event's source while it still exists under the id it had when the
// event was made; null when there was none, it is gone or its id was reused.
Entity_Common* AI_GetEventSource(const AI::sEvent& event);
// The only writer of a brain's ring. Health is not looked at.
void AI_PostEvent(const AI::sEvent& event, Human_Server* human);
// Into the brain of every living human of the current server, in list order.
void AI_BroadcastEvent(AI::sEvent event);
// Into the living humans of the current server strictly within the radius;
// SMSG_NOISE to all clients when asked and the source is not a hostile human.
// A radius that is not a finite number above 0 does nothing.
void AI_BroadcastNoise(AI::sEvent event, bool sendToClients, float radius);

// Target and sight tests shared by the server.
bool AI_IsValidTarget(const Human_Server* observer, const Human_Server* other);
bool AI_IsLineClear(const Vector3& from, const Vector3& to);
bool AI_IsInSniperSight(const Human_Server* human);
// The snapshot's brain target: true while a player brain engages, with its
// target's id; false (id 0) for every other brain and for none.
bool AI_GetPlayerBrainTarget(const AI::Brain* brain, uint32_t* targetId);
