#pragma once
// STAND-IN for the scene renderer (GameRenderer) until it lands: draws
// nothing, counts its frames and records its set-up calls.
#include <cstdint>

struct Camera;

class GameRenderer {
 public:
  GameRenderer();
  ~GameRenderer();
  void Init();
  void Render(const int32_t viewport[4], const Camera& camera);
  void RenderHUD(const int32_t viewport[4], const Camera& camera);

  int32_t framesRendered = 0;
};
extern GameRenderer* g_GameRenderer;

namespace Game {
// Rebuilds the screen render targets at the window's size.
void LoadFramebuffers();
}  // namespace Game
