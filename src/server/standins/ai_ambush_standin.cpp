// STAND-IN for AI_CanAmbushEnemy until the fighting work's own lands. Weak,
// so the real definition wins the link without touching this file; the eye
// line stands in for the line of fire.
#include "server/standins/ai_ambush_standin.h"

#include <cmath>

#include "common/kernel/globals.h"
#include "server/ai/ai_brain.h"
#include "server/game_server/game_server.h"
#include "server/human_server/human_server.h"

__attribute__((weak)) bool AI_CanAmbushEnemy(const Human_Server* human) {
  if (!human || !g_CurrentGame) return false;
  bool found = false;
  for (uint32_t id : human->seenEntities) {
    const auto* enemy = dynamic_cast<const Human_Server*>(g_CurrentGame->GetEntity(id));
    if (!AI_IsValidTarget(human, enemy)) continue;
    const Vector3 d = human->position - enemy->position;
    if (d.LengthSquared() > 100.0f) continue;
    if (!AI_IsLineClear(Vector3(human->position.x, 1.47f, human->position.z), enemy->position)) continue;
    Matrix3 r;
    enemy->GetRotation(r);
    const float fx = r[2], fz = r[8];
    const float fl = std::sqrt(fx * fx + fz * fz), dl = std::sqrt(d.x * d.x + d.z * d.z);
    if (!(fl > 0.0f) || !(dl > 0.0f)) continue;
    if ((fx * d.x + fz * d.z) / (fl * dl) >= -4.371139e-8f) return false;
    found = true;
  }
  return found;
}
