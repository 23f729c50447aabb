/*
 * Registers a creator under a type name for each plain entity class during static initialisation,
 * so the registry knows them without a central list. Beyond that, roofs and floors set flags on
 * their polygon and then call the base Init, which has to find them set. The camera supplies its
 * view cone and marks what it is reported to see.
 */
#include "server/entities/simpleentities_server.h"

#include "common/entity_common/entity_common.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/entitytype/entitytype.h"

#define BM2_REGISTER_SERVER_CLASS(Class, typeName) \
  EntityType* Class::s_EntityType = EntityType::Register(typeName, nullptr, &Class::Create, nullptr);

BM2_REGISTER_SERVER_CLASS(AIGroupZone_Server, "AIGroupZone")
BM2_REGISTER_SERVER_CLASS(AltSpawnPoint_Server, "AltSpawnPoint")
BM2_REGISTER_SERVER_CLASS(Decal_Server, "Decal")
BM2_REGISTER_SERVER_CLASS(EnvParticles_Server, "EnvParticles")
BM2_REGISTER_SERVER_CLASS(Roof_Server, "Roof")
BM2_REGISTER_SERVER_CLASS(SoundEmitter_Server, "SoundEmitter")
BM2_REGISTER_SERVER_CLASS(SoundShader_Server, "SoundShader")
BM2_REGISTER_SERVER_CLASS(Light_Server, "Light")
BM2_REGISTER_SERVER_CLASS(POIObject_Server, "POIObject")
BM2_REGISTER_SERVER_CLASS(GrenadeTarget_Server, "GrenadeTarget")
BM2_REGISTER_SERVER_CLASS(BulletShell_Server, "BulletShell")
BM2_REGISTER_SERVER_CLASS(Terrain_Server, "Terrain")
BM2_REGISTER_SERVER_CLASS(Window_Server, "Window")
BM2_REGISTER_SERVER_CLASS(RandControl_Server, "RandControl")
BM2_REGISTER_SERVER_CLASS(RandControlShape_Server, "RandControlShape")
BM2_REGISTER_SERVER_CLASS(Drapes_Server, "Drapes")
BM2_REGISTER_SERVER_CLASS(Floor_Server, "Floor")
BM2_REGISTER_SERVER_CLASS(EquipmentPickup_Server, "EquipmentPickup")
BM2_REGISTER_SERVER_CLASS(FOVCamera_Server, "FOVCamera")

#undef BM2_REGISTER_SERVER_CLASS

void Roof_Server::Init() {
  // Both flags have to be set before the base Init runs; a roof without a polygon gets neither.
  if (polyShape) polyShape->filled = polyShape->solid = true;
  Entity_Server::Init();
}

void Floor_Server::Init() {
  ResetCollisionShapes();
  if (polyShape) polyShape->solid = true;
  Entity_Server::Init();
}

void FOVCamera_Server::GetViewCone(Vector3* eye, Vector3* direction, sFOVParams* fov) {
  Matrix3 r;
  GetRotation(r);
  if (eye) *eye = position;
  // The third column of the rotation is the turned z axis: with no rotation it gives (0, 0, 1).
  if (direction) *direction = Vector3(r[2], r[5], r[8]);
  // With another template type the caller's fov keeps the value it came with.
  if (const auto* t = dynamic_cast<const FOVCamera_Template*>(entityTemplate))
    if (fov) *fov = t->fov;
}

void FOVCamera_Server::OnSeeEntity(Entity_Server* seen) {
  if (!seen) return;
  seen->spotted = true;
  if (seen->fogOfWarVisibility == FOW_HIDDEN_INITIALLY) seen->fogOfWarVisibility = FOW_FULL;
}
