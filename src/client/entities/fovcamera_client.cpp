#include "client/entities/fovcamera_client.h"

#include "client/visibilityedges.h"
#include "common/entitytemplates/entitytemplates.h"

EntityType* FOVCamera_Client::s_EntityType = FOVCamera_Client::Register("FOVCamera");

void FOVCamera_Client::Update(int32_t elapsedMs) {
  Entity_Client::Update(elapsedMs);
  const Entity_Template* t = entityTemplate;
  if (!g_VisibilityEdges || !t || t->GetEntityType() != FOVCamera_Template::s_EntityType) return;
  const sFOVParams& fov = static_cast<const FOVCamera_Template*>(t)->fov;
  const Matrix3 r = GetRotation();
  // The range ("distanceMeters") is not the camera's: it sees as far as the walls let it.
  g_VisibilityEdges->ComputeCone(position, Vector3(r[6], r[7], r[8]), fov.degrees, fov.eyeRadiusMeters, cone);
}
