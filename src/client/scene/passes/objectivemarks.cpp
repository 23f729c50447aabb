// Objective marks on the ground, collected with the frame's render lists:
// the circle round every rescue zone's point within which a hostage or a VIP
// is taken out. A zone's template may draw nothing in play (the editor's
// marker), so the mark is drawn here for whatever template a map uses; it is
// the true circle, not the zone's outline, and shows in deploy and in play.
#include "client/editing.h"
#include "client/entities/rescuezone_client.h"
#include "client/game_client.h"
#include "client/render/renderinstance.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_internal.h"
#include "client/scene/passes/plannedpaths.h"
#include "common/entitytemplates/entitytemplates.h"

namespace {
constexpr float kMarkHeight = 0.04f;  // over the ground, under the squad's rings
constexpr uint32_t kMarkColor = 0xFFFFFFFFu;
}  // namespace

void GameRenderer::CollectObjectiveMarks() {
  if (!g_GameClient || g_GameClient->runState == RUNSTATE_OVER || Editing::IsOpen() || !state->rescueZoneTexture)
    return;
  SceneRenderer& r = SceneRenderer_Get(*this);
  const float size = 2.0f * RescueZone_Template::kRescueDistance;
  for (RescueZone_Client* zone = LinkedList<RescueZone_Client>::ClassList().FirstOwner(); zone;
       zone = zone->listNode.NextOwner()) {
    const Vector3& at = zone->GetPosition();
    RenderInstance2D sprite;
    sprite.Init();
    sprite.SetTexture(state->rescueZoneTexture);
    sprite.position = Vector3(at.x, at.y + kMarkHeight, at.z);
    sprite.SetAxes(Vector3(1.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 1.0f));
    sprite.width = sprite.height = size;
    sprite.dirty = 1;
    sprite.UpdateVertices();
    for (sQuadVertex& v : sprite.corners) v.color = kMarkColor;
    sRenderItem item;
    r.InitRenderItem(&item, sprite);
    RenderItems_Add(item);
  }
}
