#pragma once
// What only the scene renderer's own files (and its benchmarks) use.

namespace Game {
// The program table; without the fullscreen rows, which always build anew,
// a second run is registry look-ups only.
void LoadShaders(bool fullscreenPrograms);
}  // namespace Game

// Points the render instances' model look-up at the renderer's mesh table
// (true) or at nothing (false).
void GameRenderer_InstallModelMeshHook(bool install);
