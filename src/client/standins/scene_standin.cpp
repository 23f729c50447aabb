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

// ---- per-map set-up: records only until the per-map render set-up lands
void GameRenderer::OnMapLoaded(const Camera&, Map*) { Standin_Record("GameRenderer::OnMapLoaded"); }
void GameRenderer::ClearMapLists() {
  Standin_Record("GameRenderer::ClearMapLists");
  noiseCircles.Clear();
}
void GameRenderer::SetUnblendedInstanceFlag(int32_t slot, uint32_t flag) {
  Standin_Record("GameRenderer::SetUnblendedInstanceFlag %d %u", slot, flag);
}

void GameRenderer::PreallocateRenderFX() { Standin_Record("GameRenderer::PreallocateRenderFX"); }

void ParticleSystem::sEmitter::Init(sEmitter* emitter, ParticleSystem*, const sParticleEmitterTemplate* source) {
  emitter->source = source;
  emitter->programIndex = -1;
}
void ParticleSystem::sEmitter::Reset(sEmitter* emitter, bool reseed) {
  emitter->liveCount = 0;
  emitter->stopped = 0;
  emitter->elapsed = 0.0f;
  if (reseed) ++emitter->seed;
}

float g_CameraZoomSpeed = 1.0f;
float g_CameraKeyZoomSpeed = 0.25f;
float g_CameraPanSpeed = 320.0f;
float g_CameraKeyScrollSpeed = 0.03f;
