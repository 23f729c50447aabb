// STAND-IN for the scene renderer's second half (see scene_standin.h).
#include "client/standins/scene_standin.h"

#include <cstring>

#include "client/scene/gamerenderer.h"
#include "client/scene/particlesystem.h"
#include "client/standins/standin_journal.h"

namespace Terrain {
uint32_t layerTextures[8] = {};
int32_t layerCount = 0;
VertexBuffer* sharedMesh = nullptr;
void LoadMaterialLibrary(FileManager::sIndexEntry* library) {
  Standin_Record("Terrain::LoadMaterialLibrary %s", library && library->path ? library->path : "");
}
void ResetLayers() {
  memset(layerTextures, 0, sizeof(layerTextures));
  layerCount = 0;
}
}  // namespace Terrain

int32_t Particles_GetShaderProgram(const sShaderOptions&) { return -1; }

void GameRenderer::SetUnblendedInstanceFlag(int32_t slot, uint32_t flag) {
  Standin_Record("GameRenderer::SetUnblendedInstanceFlag %d %u", slot, flag);
}

// ---- the drawing state of a particle emitter: no program, no textures, no
// mesh, one flip-book frame
void Particles_InitDrawingState(ParticleSystem::sEmitter* emitter) {
  emitter->program = -1;
  emitter->texture0 = emitter->texture1 = 0;
  emitter->mesh = nullptr;
  const float animation[7] = {1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f};
  memcpy(emitter->animation, animation, sizeof(animation));
}


float g_CameraZoomSpeed = 1.0f;
float g_CameraKeyZoomSpeed = 0.25f;
float g_CameraPanSpeed = 320.0f;
float g_CameraKeyScrollSpeed = 0.03f;

// ---- the renderer's debug views and shadow passes, until they land
sShaderProgram* GameRenderer::GetProgramVariant(sShaderProgram* program) { return program; }
// The light camera: identity view and projection.
void GameRenderer::FitShadowCamera(Camera* light, const Camera&) {
  light->view.SetIdentity();
  light->projection.SetIdentity();
}
void GameRenderer::DrawDebugBox(const Vector3&, const Vector3&, const Matrix3x4&, const Color&) {
  Standin_Record("GameRenderer::DrawDebugBox");
}

