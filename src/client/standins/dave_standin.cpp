/*
 * Journals a door's timer effect and, when a renderer exists, creates an effect tied to the door's
 * entity id.
 */
#include "client/standins/dave_standin.h"

#include "client/entities/entity_client.h"
#include "client/render/renderfx.h"
#include "client/scene/gamerenderer.h"
#include "client/standins/standin_journal.h"

void Dave_CreateTimerFX(Entity_Client* door, int32_t lengthMs, int32_t valueMs, const Vector3& offset) {
  if (!door) return;
  Standin_Record("GameRenderer::CreateTimerFX %u %d %d %.2f", door->GetId(), lengthMs, valueMs, double(offset.y));
  if (!g_GameRenderer) return;
  RenderFX* fx = g_GameRenderer->effects.CreateRenderFX();
  if (!fx) return;
  fx->entityId = door->GetId();
  fx->follow = 1;
  fx->offset = offset;
  // A zero or negative length becomes 1, so the effect's duration stays positive.
  fx->duration = lengthMs > 0 ? lengthMs : 1;
}
