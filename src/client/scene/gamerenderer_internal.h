#pragma once
#include <cstdint>
// What only the scene renderer's own files (and its benchmarks) use.

namespace Game {
// The program table; without the fullscreen rows, which always build anew,
// a second run is registry look-ups only.
void LoadShaders(bool fullscreenPrograms);
}  // namespace Game

// Points the render instances' model look-up at the renderer's mesh table
// (true) or at nothing (false).
void GameRenderer_InstallModelMeshHook(bool install);

struct Matrix3x4;
struct Camera;
struct sShaderProgram;
// One instance's 64-matrix bone block: the palette's first 64 matrices (a
// longer palette logs a rate-limited line), identity for a missing palette.
void GameRenderer_FillBoneBlock(Matrix3x4* block, const Matrix3x4* palette, int32_t count);
// A camera's projection and view on a program.
void GameRenderer_SetCameraMatrices(const sShaderProgram& program, const Camera& camera);

// Pushes a framebuffer; true when it went on the stack (a failed push leaves
// drawing in the framebuffer on top, and nothing must be popped for it).
bool GameRenderer_PushFrameBuffer(uint32_t framebuffer);

// The per-map target sides for a map of the given metres at an effects
// quality: floor shadows (texture 0; the other three are half), fog of war
// (the blurred half target is half), ground bounce. Every side is 1 or more.
struct sMapTargetSizes {
  int32_t floorW = 1, floorH = 1;
  int32_t fogW = 1, fogH = 1;
  int32_t bounceW = 1, bounceH = 1;
};
sMapTargetSizes GameRenderer_MapTargetSizes(int32_t mapWidth, int32_t mapHeight, int32_t vfxQuality);
