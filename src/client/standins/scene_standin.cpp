// STAND-IN for the scene renderer's second half (see scene_standin.h).
#include "client/standins/scene_standin.h"

#include <cstring>

#include "client/scene/gamerenderer.h"
#include "client/scene/particlesystem.h"
#include "client/standins/standin_journal.h"


// Journals the slot and flag only; no instance is changed.
void GameRenderer::SetUnblendedInstanceFlag(int32_t slot, uint32_t flag) {
  Standin_Record("GameRenderer::SetUnblendedInstanceFlag %d %u", slot, flag);
}



// Starting values of the camera speeds; they are not const, so other code can change them at run
// time.
float g_CameraZoomSpeed = 1.0f;
float g_CameraKeyZoomSpeed = 0.25f;
float g_CameraPanSpeed = 320.0f;
float g_CameraKeyScrollSpeed = 0.03f;


