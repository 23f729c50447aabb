// The two behaviour switches. The NPC brain handles their ids itself and
// never creates them; as objects they do nothing and are done at once.
#include "server/ai/activity_switch.h"

namespace AI {

void Activity_SwitchToCombat::Start(BrainNPC*, const sEvent&) {}
void Activity_SwitchToCombat::Stop(BrainNPC*, bool) {}
bool Activity_SwitchToCombat::Update(BrainNPC*) { return true; }

void Activity_SwitchToDefault::Start(BrainNPC*, const sEvent&) {}
void Activity_SwitchToDefault::Stop(BrainNPC*, bool) {}
bool Activity_SwitchToDefault::Update(BrainNPC*) { return true; }

namespace {
// Switching to combat means something only while not fighting already.
bool AcceptSwitchToCombat(BrainNPC* brain, const sEvent&) { return brain && !brain->inCombat; }
}  // namespace

AI_REGISTER_ACTIVITY(SWITCH_TO_COMBAT, Activity_SwitchToCombat, &AcceptSwitchToCombat);
AI_REGISTER_ACTIVITY(SWITCH_TO_DEFAULT, Activity_SwitchToDefault, nullptr);

}  // namespace AI
