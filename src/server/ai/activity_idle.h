#pragma once
// What an NPC does when nothing demands its attention: stand at its start,
// patrol a waypoint path, follow a leader, use points of interest, sneak up
// on troopers, search where an enemy was last seen, or (hostages) crouch.
// None of these ever reports done: a more urgent event replaces them.
#include <cstdint>

#include "core/maths.h"
#include "server/ai/activity.h"

struct sPath;
class Human_Server;
class EqpFirearm_Template;

namespace AI {

// The firearm the human would fight with (ready, else carried), or null.
const EqpFirearm_Template* GetWeaponTemplate(const Human_Server* human);
// The remembered sighting nearest to the NPC whose enemy still lives, or -1.
int32_t FindNearestLiveSighting(const BrainNPC* brain);
// Turns body and aim toward the ground point when it is more than 0.1 m away.
void TurnToward(Human_Server* human, const Vector2& point);
// Body and aim to the direction (cos a, sin a) in (x, z).
void TurnToAngle(Human_Server* human, float angle);
// No path left, halted, or not moving at all.
bool IsStanding(const Human_Server* human);
// Looks about: toward the brain's look point most of the time when it has
// one, else around the direction the NPC faced at its start.
void Glance(BrainNPC* brain, int32_t& timer);
// Looks in any direction (used while fleeing and avoiding a sniper).
void RandomGlance(BrainNPC* brain, int32_t& timer);

class IdleBase : public Activity {
 public:
  // The patrol path, or null (a path without points counts as none).
  sPath* GetPatrolPath() const;
  // The leader while it exists as another living human, or null.
  Human_Server* GetLeader(const BrainNPC* brain) const;

  int32_t patrolWaitUntil = 0;
  int32_t nextIdleAnimationTime = 0;
  // The path and the leader are held by entity id, so one removed from the
  // map is simply gone.
  uint32_t patrolPathId = 0;
  int32_t patrolIndex = 0;
  int32_t previousPatrolIndex = 0;
  int32_t nextLookTime = 0;
  uint32_t leaderId = 0;
  bool holdWhileAnimating = false;

 protected:
  void InitIdle(BrainNPC* brain);
  void PatrolStep(BrainNPC* brain, sPath& path);
  void FollowLeader(BrainNPC* brain, Human_Server* leader);
  void IdleAnimations(BrainNPC* brain);
  // Held at start by an object animation that still plays.
  bool IsHeldByAnimation(const BrainNPC* brain) const;
  const char* MovementText(const BrainNPC* brain) const;
  BrainNPC* lastBrain = nullptr;  // for the debug text only
};

class Activity_IdleRelaxed : public IdleBase {
 public:
  void Start(BrainNPC* brain, const sEvent& event) override;
  bool Update(BrainNPC* brain) override;
  void Stop(BrainNPC* brain, bool stoppedFromOutside) override;
  const char* GetDebugText() const override { return MovementText(lastBrain); }
};

class Activity_IdleSneak : public Activity_IdleRelaxed {
 public:
  bool Update(BrainNPC* brain) override;
};

class Activity_IdlePOI : public IdleBase {
 public:
  void Start(BrainNPC* brain, const sEvent& event) override;
  bool Update(BrainNPC* brain) override;
  // Gives the held spot back, so a user pulled away or killed does not keep it.
  void Stop(BrainNPC* brain, bool stoppedFromOutside) override;
  const char* GetDebugText() const override;

  int32_t useEnd = 0;
  int32_t nextSpotTime = 0;
  int32_t poiSpot = -1;

 private:
  void Routine(BrainNPC* brain);
  // A random free spot of the owner (0: any owner within the roam range), or -1.
  int32_t PickSpot(const BrainNPC* brain, uint32_t owner) const;
  void TakeSpot(BrainNPC* brain, int32_t spot);
};

class Activity_IdleCombat : public IdleBase {
 public:
  void Start(BrainNPC* brain, const sEvent& event) override;
  bool Update(BrainNPC* brain) override;
  void Stop(BrainNPC* brain, bool stoppedFromOutside) override;
  const char* GetDebugText() const override;

  Vector2 searchPoint;
  Vector2 searchFacing;
  int32_t sightingIndex = -1;
  int32_t coverIndex = -1;
  int32_t searchState = 0;

 private:
  // True when the search acted this update.
  bool Search(BrainNPC* brain);
  void ReturnHome(BrainNPC* brain);
};

class Activity_IdleHostage : public Activity {
 public:
  void Start(BrainNPC* brain, const sEvent& event) override;
  bool Update(BrainNPC* brain) override;
  void Stop(BrainNPC* brain, bool stoppedFromOutside) override;
  const char* GetDebugText() const override { return "Hostage"; }
};

}  // namespace AI
