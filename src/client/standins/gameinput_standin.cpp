// STAND-IN for the frame handler of GameInput until it lands: hands the
// frame's input to ImGui and the GUI, consumes no event itself and counts its calls.
#include "client/gameinput.h"
#include "client/gui/guimanager.h"
#include "client/gui/imguiglue.h"

// The GUI gets the frame's input already; what it leaves would go to the
// editor, the camera and picking.
void GameInput::Update(int32_t) {
  imguiWants = ImGuiGlue_UpdateInput();
  guiTookInput = g_GUIManager && g_GUIManager->ProcessInput();
  if (guiTookInput) return;
}
bool GameInput::OnPathDrawEvent(const sInputEvent&) {
  ++pointerEvents;
  return false;
}
bool GameInput::OnDrawingEvent(const sInputEvent&) { return false; }
