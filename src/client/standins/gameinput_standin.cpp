// STAND-IN for the frame handler of GameInput until it lands: hands the
// frame's input to ImGui and the GUI, consumes no event itself and counts its calls.
#include "client/gameinput.h"
#include "client/gui/guimanager.h"
#include "client/gui/imguiglue.h"
#include "client/game_client.h"
#include "client/gui/screens/gamegui.h"
#include "client/editor/editor.h"
#include "client/standins/standin_journal.h"
#include "common/kernel/inputqueue.h"

namespace {
// Esc in a map: closes the waypoint ring menu, else opens the end screen
// once the mission is over, else toggles the in-game menu.
void OnMenuKey() {
  GUIManager* gui = g_GUIManager;
  if (!gui || !g_GameGUI || !g_GameClient || g_Editor) return;
  if (g_GameClient->GetState() != GAMECLIENT_STATE_IN_MAP) return;
  const bool free = !gui->pressed && gui->GetModalCount() == 0;
  GUI::Item* ring = g_GameGUI->waypointMenu;
  if (ring && !ring->hidden) {
    ring->SetCallback(GUI::sCallback(), false);
    ring->Hide();
  } else if (g_GameClient->runState == RUNSTATE_OVER && free) {
    g_GameGUI->OpenEndscreen();
  } else if (GUI::Item* menu = gui->FindItem("Menu_Ingame")) {
    if (!menu->hidden)
      menu->Hide();
    else if (free)
      menu->Show();
  }
}
}  // namespace

// The GUI gets the frame's input already; what it leaves would go to the
// editor, the camera and picking.
void GameInput::Update(int32_t) {
  imguiWants = ImGuiGlue_UpdateInput();
  guiTookInput = g_GUIManager && g_GUIManager->ProcessInput();
  if (g_InputState.keyPressed[GameGUI::kKeyEscape] && g_InputState.keyDown[GameGUI::kKeyEscape]) OnMenuKey();
  if (guiTookInput) return;
  if (g_Editor) g_Editor->Update();
}
bool GameInput::OnPathDrawEvent(const sInputEvent&) {
  ++pointerEvents;
  return false;
}
bool GameInput::OnDrawingEvent(const sInputEvent&) { return false; }
