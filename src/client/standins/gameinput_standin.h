#pragma once
// STAND-IN for the input handler (GameInput) until it lands: hands the
// frame's input to ImGui and the GUI, consumes no event itself and counts its calls.
#include <cstdint>

struct sInputEvent;

class GameInput {
 public:
  GameInput();
  ~GameInput();
  void Update(int32_t ms);
  // True when the event was used for path drawing (then it goes no further).
  bool OnPathDrawEvent(const sInputEvent& event);
  bool OnDrawingEvent(const sInputEvent& event);
  void ValidateSelection();
  void Reset();
  // Forgets the mouse button records (a new map).
  void ClearMouseRecords();

  int32_t pointerEvents = 0;  // mouse button and move events offered
  bool guiTookInput = false;  // the GUI consumed the last frame's input
  uint32_t imguiWants = 0;    // what ImGui wanted of the last frame's input
};
extern GameInput* g_GameInput;
