#pragma once
// STAND-IN for pieces of the scene renderer's second half that its set-up
// calls: the camera controls' speeds. Each block goes when its
// owner lands; each succeeds, does nothing else and journals its calls.
#include <cstdint>

#include "client/render/shadermanager.h"
#include "client/scene/particlesystem.h"
#include "common/kernel/filemanager.h"

struct VertexBuffer;

// ---- camera controls by keyboard and mouse
extern float g_CameraZoomSpeed;
extern float g_CameraKeyZoomSpeed;
extern float g_CameraPanSpeed;
extern float g_CameraKeyScrollSpeed;

