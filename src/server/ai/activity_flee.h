#pragma once
// Moving away from danger or along a set route: civilians and hostages that
// hide and escape (FLEE), a VIP suspect that keeps near its bodyguards or
// gives up (FLEE_VIP), stepping out of a blast (AVOID_RADIUS) or a friendly
// sniper's sight (AVOID_SNIPER), and walking a "Waypoints" route (GOTO).
#include <cstdint>

#include "common/entity_common/entity_common.h"
#include "core/maths.h"
#include "server/ai/activity.h"

class Human_Server;
class RescueZone_Server;

namespace AI {

// A rescue zone of the current game that takes this kind of human
// (civilians the civilian zones, hostages and VIPs the others): the first
// in list order, or the nearest; null when there is none.
RescueZone_Server* FindRescueZone(const Human_Server* human, bool nearest);

class Activity_Flee : public Activity {
 public:
  void Start(BrainNPC* brain, const sEvent& event) override;
  bool Update(BrainNPC* brain) override;
  void Stop(BrainNPC* brain, bool stoppedFromOutside) override;
  const char* GetDebugText() const override { return started ? "Fleeing" : "Fleeing (waiting)"; }

  // Appends CMD_EVACUATE to the NPC's own ring when a zone takes it.
  static bool TryEscape(BrainNPC* brain);

  Vector2 goal = g_InvalidPoint2D;
  int32_t lookTimer = 0;
  int32_t checkTime = 0;
  int32_t coverIndex = -1;
  int32_t whimperTime = 0;
  int32_t escapeTime = 0;
  bool started = false;
  int32_t eventType = 0;
  int32_t eventParam = 0;
  Vector2 threat = g_InvalidPoint2D;

 private:
  void Begin(BrainNPC* brain);
  void ReleaseCover();
};

class Activity_FleeVIP : public Activity {
 public:
  void Start(BrainNPC* brain, const sEvent& event) override;
  bool Update(BrainNPC* brain) override;
  void Stop(BrainNPC* brain, bool stoppedFromOutside) override;
  const char* GetDebugText() const override { return "Fleeing (VIP)"; }

  Vector2 threat = g_InvalidPoint2D;
  Vector2 goal = g_InvalidPoint2D;
  int32_t lastUpdate = -500;
  int32_t doneTime = 0;
  int32_t lastLook = -500;
  int32_t coverIndex = -1;

 private:
  void Replan(BrainNPC* brain, int32_t now);
  void ReleaseCover();
};

class Activity_AvoidRadius : public Activity {
 public:
  void Start(BrainNPC* brain, const sEvent& event) override;
  bool Update(BrainNPC* brain) override;
  void Stop(BrainNPC* brain, bool stoppedFromOutside) override;
  const char* GetDebugText() const override { return ran ? "Avoiding (running)" : "Avoiding (reacting)"; }

  int32_t startTime = 0;
  int32_t endTime = 0;
  Vector2 escapePoint;
  // The run happens once, at the first update at or after startTime: a
  // one-tick window would be missed on a busy or long tick.
  bool ran = false;
};

class Activity_AvoidSniper : public Activity {
 public:
  void Start(BrainNPC* brain, const sEvent& event) override;
  bool Update(BrainNPC* brain) override;
  void Stop(BrainNPC* brain, bool stoppedFromOutside) override;
  const char* GetDebugText() const override { return holdUntil == -1 ? "Avoiding sniper" : "Holding out of sight"; }

  Vector2 shotPoint;
  int32_t holdUntil = 0;
  int32_t lastCheck = 0;
  int32_t lastInSight = 0;
  int32_t lookTimer = 0;
  bool done = false;

 private:
  void Plan(BrainNPC* brain);
};

class Activity_Goto : public Activity {
 public:
  void Start(BrainNPC* brain, const sEvent& event) override;
  bool Update(BrainNPC* brain) override;
  const char* GetDebugText() const override { return "Going"; }

  // The "Waypoints" entity whose path is walked, by id (0: none).
  uint32_t pathId = 0;
  int32_t nextIndex = 0;
  int32_t currentIndex = 0;
};

}  // namespace AI
