// STAND-IN for the preload of a render description until render instances
// land: the model is loaded into the cache (what entities need to be drawn);
// textures and programs wait for their first use.
#include "client/game_client.h"
#include "common/cvm/modellibrary.h"
#include "common/entitytemplates/entity_template.h"

void GameClient::PreloadRenderObject3D(const sRenderObject3D& description) {
  if (description.model[0]) CModelLibrary::LoadModel(description.model);
}
