// STAND-IN for the activity classes that later work brings (
// fleeing, avoiding, going, following orders): an activity that does nothing and runs until something more urgent replaces
// it, so NPCs in play take the brain's real path without a class per id.
// Each id leaves the list when its class lands; a real class wins either way,
// whatever the order of static initialisation, since this fills empty slots only.
#include "server/ai/activity.h"

namespace AI {
namespace {

class Activity_StandIn final : public Activity {
 public:
  void Start(BrainNPC*, const sEvent&) override {}
  bool Update(BrainNPC*) override { return false; }
  const char* GetDebugText() const override { return "stand-in"; }
};

struct StandInRegistration {
  StandInRegistration() {
    const int32_t ids[] = {FLEE,         FLEE_VIP,    AVOID_RADIUS, AVOID_SNIPER, GOTO,
                           AICMD_FOLLOW, AICMD_HOLD,  AICMD_DUCK,   AICMD_EVACUATE};
    for (int32_t id : ids)
      if (!g_CreateActivity[id]) g_CreateActivity[id] = &CreatePooledActivity<Activity_StandIn>;
  }
} s_StandIns;

}  // namespace
}  // namespace AI
