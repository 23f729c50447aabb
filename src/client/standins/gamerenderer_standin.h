#pragma once
// STAND-IN for the scene renderer (GameRenderer) until it lands: draws no
// world (its HUD pass draws the GUI, client/scene/passes/hud_gui.cpp), counts
// its frames and records its set-up calls.
#include <cstdint>

#include "client/gui/gui_item.h"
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
  // The HUD pass's GUI part: the GUI's draw records, then the tooltip.
  void DrawGUIItems();
  void DrawTooltip(const char* textId, uint32_t textColor, uint32_t backColor, float x, float y);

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
  bool drawGUI = true;
  int32_t framesRendered = 0;
  // The HUD pass's camera and viewport, and the GUI's draw records of the frame.
  const Camera* hudCamera = nullptr;
  int32_t hudViewport[4] = {};
  Array<GUI::sDrawCommand> guiRecords;
  uint32_t whiteTexture = 0;  // tooltip backgrounds
};
extern GameRenderer* g_GameRenderer;

namespace Game {
// Rebuilds the screen render targets at the window's size.
void LoadFramebuffers();
}  // namespace Game
