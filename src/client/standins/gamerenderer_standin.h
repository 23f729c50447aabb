#pragma once
// STAND-IN for the scene renderer (GameRenderer) until it lands: draws
// nothing, counts its frames and records its set-up calls.
#include <cstdint>

#include "common/kernel/array.h"

struct Camera;
class Map;

class GameRenderer {
 public:
  GameRenderer();
  ~GameRenderer();
  void Init();
  void Render(const int32_t viewport[4], const Camera& camera);
  void RenderHUD(const int32_t viewport[4], const Camera& camera);

  // Map set-up of the per-map targets and tables.
  void OnMapLoaded(const Camera& camera, Map* map);
  // Empties the active particle and sprite-effect lists and the per-map record lists.
  void ClearMapLists();
  // Sets a render-instance flag when the instance is not blended (blend mode 0).
  void SetUnblendedInstanceFlag(int32_t slot, uint32_t flag);

  // A noise heard on the map, drawn as a ring.
  struct sNoiseCircle {
    float x = 0.0f, z = 0.0f, radius = 0.0f;
    int32_t time = 0;  // game ms of arrival
  };
  Array<sNoiseCircle> noiseCircles;
  bool fogOfWarReveal = false;  // developer switch: hidden entities are drawn
  int32_t framesRendered = 0;
};
extern GameRenderer* g_GameRenderer;

namespace Game {
// Rebuilds the screen render targets at the window's size.
void LoadFramebuffers();
}  // namespace Game
