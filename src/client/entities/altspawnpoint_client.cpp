/*
 * Registers the entity type and, while the editor is open, builds a preview on the spawn point
 * from the render objects of an entity that targets it.
 */
#include "client/entities/altspawnpoint_client.h"

#include "client/game_client.h"
#include "client/render/renderinstance.h"
#include "client/render/shadermanager.h"
#include "client/scene/gamerenderer.h"
#include "client/editing.h"
#include "common/entitytemplates/entitytemplate.h"

EntityType* AltSpawnPoint_Client::s_EntityType = AltSpawnPoint_Client::Register("AltSpawnPoint");

void AltSpawnPoint_Client::Init() {
  Entity_Client::Init();
  if (!Editing::IsOpen() || !g_GameClient) return;
  // The first entity that targets this point lends its looks as a preview.
  const Entity_Client* lender = nullptr;
  // Only entities already listed when Init runs can be found; a point targeting itself is skipped.
  for (LinkedList<Entity_Client>* n = g_GameClient->entityList.first; n && !lender; n = n->next)
    for (uint32_t target : n->owner->targets)
      if (target == id && n->owner != this) {
        lender = n->owner;
        break;
      }
  if (!lender || !lender->entityTemplate) return;
  // Remembering the count limits the loop below to instances added by InitRenderObjects.
  const int32_t first = renderInstances.Count();
  InitRenderObjects(lender->entityTemplate->renderObjects3D);
  for (int32_t i = first; i < renderInstances.Count(); ++i) {
    RenderInstance3D* instance = g_GameRenderer ? g_GameRenderer->GetRenderInstance(renderInstances[i]) : nullptr;
    if (!instance || !instance->mainProgram) continue;
    sShaderOptions key = instance->GetShaderOptions();
    // The option is added to each instance's existing ones, and its programs are then selected
    // again.
    key.SetOption(SHADER_WIND_ANIM, true);
    instance->SelectPrograms(key, false);
  }
  SetupSkeleton();
}
