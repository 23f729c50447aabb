/*
 * Two stateless activities that satisfy the Activity interface without acting: Start and Stop have
 * empty bodies, and Update returns true, which reports the activity finished on its first tick.
 */
#pragma once
// SWITCH_TO_COMBAT and SWITCH_TO_DEFAULT as activity objects.
#include "server/ai/activity.h"

namespace AI {

class Activity_SwitchToCombat : public Activity {
 public:
  void Stop(BrainNPC* brain, bool stoppedFromOutside) override;
  void Start(BrainNPC* brain, const sEvent& event) override;
  bool Update(BrainNPC* brain) override;
};

class Activity_SwitchToDefault : public Activity {
 public:
  void Stop(BrainNPC* brain, bool stoppedFromOutside) override;
  void Start(BrainNPC* brain, const sEvent& event) override;
  bool Update(BrainNPC* brain) override;
};

}  // namespace AI
