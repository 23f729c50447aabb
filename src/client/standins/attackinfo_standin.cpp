// STAND-IN for the GUI's attack-info panel until it lands: the label pass
// asks it for a target at the dragged point, the HUD pass for its graph.
// No panel: no target, never open.
#include "client/scene/passes/hud_internal.h"

bool AttackInfo_UpdateForPoint(uint32_t, const float[3]) { return false; }
bool AttackInfo_IsOpen() { return false; }
void AttackInfo_DrawGraph() {}
