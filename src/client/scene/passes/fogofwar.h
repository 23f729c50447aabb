#pragma once
// The fog-of-war map, the field-of-view darkening and the height fog
// (GameRenderer::RenderFogOfWar, RenderFieldOfView, RenderHeightFog).
#include <cstdint>

// Where the next frame starts trying the reveal list (lives as long as the program).
extern int32_t g_FogRevealStart;

// What the field of view multiplies the camera projection's depth row by, so
// the volumes sit a hair nearer the camera than the surfaces they cover; 1
// for a camera at or below the ground.
float FogOfWar_FovDepthFactor(float zNear, float zFar, float cameraHeight);

// The next start after a frame's four tries over a list of `count` entries.
int32_t FogOfWar_NextRevealStart(int32_t start, int32_t count);
