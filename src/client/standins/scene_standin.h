#pragma once
// STAND-IN for pieces of the scene renderer's second half that its set-up
// calls: the particle program and the emitters'
// drawing state, and the camera controls' speeds. Each block goes when its
// owner lands; each succeeds, does nothing else and journals its calls.
#include <cstdint>

#include "client/render/shadermanager.h"
#include "client/scene/particlesystem.h"
#include "common/kernel/filemanager.h"

struct VertexBuffer;

// ---- the particle program: -1 (no program) until the particle shaders land
int32_t Particles_GetShaderProgram(const sShaderOptions& options);

// ---- an emitter's drawing state (program, textures, flip-book, mesh),
// set by ParticleSystem::sEmitter::Init
void Particles_InitDrawingState(ParticleSystem::sEmitter* emitter);

// ---- camera controls by keyboard and mouse
extern float g_CameraZoomSpeed;
extern float g_CameraKeyZoomSpeed;
extern float g_CameraPanSpeed;
extern float g_CameraKeyScrollSpeed;

