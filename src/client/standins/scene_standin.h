#pragma once
// STAND-IN for pieces of the scene renderer's second half that its set-up
// calls: the terrain materials and the camera controls' speeds. Each block goes when its
// owner lands; each succeeds, does nothing else and journals its calls.
#include <cstdint>

#include "client/render/shadermanager.h"
#include "client/scene/particlesystem.h"
#include "common/kernel/filemanager.h"

struct VertexBuffer;

// ---- terrain materials
namespace Terrain {
// The process-wide layer state that the renderer's end resets.
extern uint32_t layerTextures[8];
extern int32_t layerCount;
extern VertexBuffer* sharedMesh;  // null until made
void LoadMaterialLibrary(FileManager::sIndexEntry* library);
void ResetLayers();
}  // namespace Terrain

// ---- camera controls by keyboard and mouse
extern float g_CameraZoomSpeed;
extern float g_CameraKeyZoomSpeed;
extern float g_CameraPanSpeed;
extern float g_CameraKeyScrollSpeed;

