#pragma once
// INVESTIGATE: an NPC reacts to something suspicious by walking over, looking
// toward it from where it stands, or lying in ambush, and gives way to a more
// important event while it does. The server's coarse grid keeps at most two
// NPCs walking to one area at a time.
#include <cstdint>

#include "core/maths.h"
#include "server/ai/activity.h"

namespace AI {

// How important an event is to an investigating NPC (0 for types outside the table).
int32_t GetInvestigateScore(int32_t type, int32_t param);

class Activity_Investigate : public Activity {
 public:
  enum eState : int32_t { STATE_LOOKING = 0, STATE_GOING = 1, STATE_AMBUSHING = 2 };
  // `timer` waiting for the ambush position to be reached.
  static constexpr int32_t kTimerUnset = -1;

  void Start(BrainNPC* brain, const sEvent& event) override;
  bool Update(BrainNPC* brain) override;
  void Stop(BrainNPC* brain, bool stoppedFromOutside) override;
  const char* GetDebugText() const override;

  Vector2 lookPoint;
  Vector2 goalPoint;
  int32_t glanceCount = 0;
  int32_t glanceDelay = 0;
  int32_t timer = 0;
  int32_t coverIndex = -1;
  int32_t state = STATE_LOOKING;
  int32_t eventType = 0;
  int32_t eventParam = 0;

 private:
  // Steps 2.2-2.5 of going there; false when the NPC looks instead.
  bool TryGoing(BrainNPC* brain, const sEvent& event, const Vector2& oldLook);
  void LeaveCell(BrainNPC* brain, int32_t expiry);
  // A pending event that beats the one investigated, or -1.
  int32_t FindBetterEvent(BrainNPC* brain) const;
  void ReleaseCover();
  mutable char debugText[96] = {};
};

}  // namespace AI
