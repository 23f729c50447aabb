#pragma once
// The activities in which an NPC attacks: the ordinary fire fight, the
// bomber's charge and the executioner's walk to a hostage.
#include "server/ai/activity.h"
#include "server/ai/ai_attack.h"

namespace AI {

class Activity_Engage : public Activity {
 public:
  void Stop(BrainNPC* brain, bool stoppedFromOutside) override;
  void Start(BrainNPC* brain, const sEvent& event) override;
  bool Update(BrainNPC* brain) override;
  const char* GetDebugText() const override { return "Fight"; }

  sAttack attack;
  int32_t lastRepositionTime = -4000;
  int32_t searchUntil = 0;
  int32_t stopTimer = -1;
  int32_t giveUpTime = 0;
  int32_t lastGrenadeTime = -2000;
  int32_t lastAimedAtTime = -10000;
  int32_t lastLauncherCheckTime = -2000;
  int32_t lastCoverCheckTime = -500;
  Vector2 targetPoint;
  bool switchToLauncher = false;
  int32_t coverIndex = -1;
  bool inCover = false;
  bool blindFireRoll = false;

 private:
  void UpdateLauncherSwitch(Human_Server* h, int32_t now);
  void DecideGrenade(Human_Server* h, int32_t now, bool hiding, bool outOfAmmo);
};

class Activity_Suicide : public Activity {
 public:
  Activity_Suicide();
  void Start(BrainNPC* brain, const sEvent& event) override;
  bool Update(BrainNPC* brain) override;
  const char* GetDebugText() const override { return "Suicide"; }

  sAttack attack;
  Vector2 targetPoint;
  Vector2 goal;
  int32_t timer = 0;
};

class Activity_GoExecuteHostage : public Activity {
 public:
  void Start(BrainNPC* brain, const sEvent& event) override;
  bool Update(BrainNPC* brain) override;
  const char* GetDebugText() const override { return "Execute"; }

  sAttack attack;  // its target is the hostage
  int32_t lastMoveTime = 0;

 private:
  void ChooseHostage(BrainNPC* brain);
};

}  // namespace AI

// How far an NPC wants to stand from its target: 0.95 x max once out of
// range; under fire (aimed at in the last 2 s) at least 1.2 x min and no
// nearer than now, below 0.95 x max; else the optimal distance.
float AI_PreferredCombatDistance(float dist, float minimum, float optimal, float maximum, bool underFire);
