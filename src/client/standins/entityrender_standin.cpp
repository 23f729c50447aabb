// STAND-IN for the client entity rendering until it lands: entities get no
// sprite, no render instances and no skeleton, so there is nothing to set
// up, refresh or release.
#include "client/entities/entity_client.h"
#include "common/entitytemplates/entity_template.h"

void Entity_Client::SetupRenderObjects() {
  if (entityTemplate) InitRenderObjects(entityTemplate->renderObjects3D);
}
void Entity_Client::InitRenderObjects(const Array<sRenderObject3D>&) {}
void Entity_Client::SetupSkeleton() {}
void Entity_Client::UpdateRenderFlags() {}
void Entity_Client::UpdateRenderTransforms() {}
void Entity_Client::ReleaseRenderObjects() { renderInstances.Clear(); }
void Entity_Client::RefreshSprite() {}
void Entity_Client::AnimateSprite(int32_t) {}
void Entity_Client::UpdateSpriteVertices() {}
bool Entity_Client::GetSpriteSize(float*, float*) const { return false; }
