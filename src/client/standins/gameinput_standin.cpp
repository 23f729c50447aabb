#include "client/standins/gameinput_standin.h"

#include "client/gui/guimanager.h"
#include "client/gui/imguiglue.h"
#include "client/standins/standin_journal.h"

GameInput* g_GameInput = nullptr;

GameInput::GameInput() { Standin_Record("GameInput::GameInput"); }
GameInput::~GameInput() { Standin_Record("GameInput::~GameInput"); }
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
void GameInput::ValidateSelection() {}
void GameInput::ClearMouseRecords() { Standin_Record("GameInput::ClearMouseRecords"); }
void GameInput::Reset() { Standin_Record("GameInput::Reset"); }
