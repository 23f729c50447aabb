#pragma once
// The orders troopers give the people they escort: follow, hold, duck and
// evacuate. Follow, hold and duck last until the next follow or stop order.
#include <cstdint>

#include "server/ai/activity.h"

namespace AI {

// Whether a CMD_FOLLOW or CMD_STOP waits in the brain's ring.
bool IsOrderPending(const BrainNPC* brain);

class Activity_CommandFollow : public Activity {
 public:
  void Start(BrainNPC* brain, const sEvent& event) override;
  bool Update(BrainNPC* brain) override;
  void Stop(BrainNPC* brain, bool stoppedFromOutside) override;
  const char* GetDebugText() const override { return "Following"; }

  int32_t lastRepath = -200;
  uint32_t leaderId = 0;
  int32_t repaths = 0;  // walks planned so far (the developer overlay and tests)
};

class Activity_CommandHold : public Activity {
 public:
  void Start(BrainNPC* brain, const sEvent& event) override;
  bool Update(BrainNPC* brain) override { return IsOrderPending(brain); }
  const char* GetDebugText() const override { return "Holding"; }
};

class Activity_CommandDuck : public Activity {
 public:
  void Start(BrainNPC* brain, const sEvent& event) override;
  bool Update(BrainNPC* brain) override { return IsOrderPending(brain); }
  void Stop(BrainNPC* brain, bool stoppedFromOutside) override;
  const char* GetDebugText() const override { return "Ducking"; }
};

class Activity_CommandEvacuate : public Activity {
 public:
  void Start(BrainNPC* brain, const sEvent& event) override;
  bool Update(BrainNPC*) override { return false; }
  const char* GetDebugText() const override { return "Evacuating"; }
};

}  // namespace AI
