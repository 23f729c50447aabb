// GameInput's keys and camera: the hotkey table, chat, the menu key,
// screenshots, the developer reloads, and the camera's wheel, keys, middle
// drag, screen edges and the free camera's developer attack.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "client/entities/sniperposition_client.h"
#include "client/game_client.h"
#include "client/gameinput.h"
#include "client/gui/gui_controls.h"
#include "client/gui/guimanager.h"
#include "client/gui/localizationmanager.h"
#include "client/gui/screens/gamegui.h"
#include "client/render/shadermanager.h"
#include "client/render/texturemanager.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/screenshots.h"
#include "client/editor/editor.h"
#include "core/eventsystem.h"
#include "core/globals.h"
#include "platform/gamekeys.h"
#include "platform/inputqueue.h"
#include "core/options.h"
#include "common/map/map.h"
#include "core/networkprotocol/bitpacker.h"

// Turns the polled key, wheel and mouse state into commands and camera motion. Hotkeys act on the
// client, the GUI or the renderer, or queue a message for the server, and some just set a flag for
// later handling. The camera methods leave the camera's position alone and work through its
// velocity; mouse look alone writes the angles directly. The grab point ties two frames of a
// middle drag together: the press stores it and the held frames pull towards it.
Vector3 g_CameraGrabPoint;

namespace {
// Null until a reloader is set; ReloadAllData then skips that step and goes straight to the
// client's own reload.
GameInput_DataReloader s_DataReloader = nullptr;
}  // namespace

void GameInput_SetDataReloader(GameInput_DataReloader reloader) { s_DataReloader = reloader; }

namespace {
// Limit of the chat text in bytes without the closing zero, so a message carries at most 64 bytes
// of text.
constexpr int32_t kChatBytes = 63;
constexpr float kEdgePixels = 3.0f;

// Held tells the present state and rejects a code outside the 256-entry table. Pressed asks the
// input queue instead, so the two are not interchangeable in a chord.
bool Held(int32_t key) { return key >= 0 && key < 256 && g_InputState.keyDown[key]; }
bool Pressed(int32_t key) { return InputQueue::IsKeyPressed(key); }

// Any edit box taking text: the top modal item is an edit box that is editing.
bool TextEntryActive() {
  const GUI::Item* top = g_GUIManager ? g_GUIManager->GetTopModalItem() : nullptr;
  if (!top || top->GetType() != GUI::TYPE_EDITBOX) return false;
  return static_cast<const GUI::Editbox*>(top)->editing != 0;
}

GUI::Item* ChatBox() { return g_GUIManager ? g_GUIManager->FindItem("Menu_CoopChat_Edit") : nullptr; }

// The length of at most `limit` bytes of the text that ends on a character boundary.
int32_t Utf8Cut(const char* text, int32_t limit) {
  // Cutting in the middle of a character would send broken UTF-8. With limit 63 and a two-byte
  // character in bytes 62 and 63, text[63] is a continuation byte, so the cut moves back to 62 and
  // the whole character is dropped.
  int32_t n = int32_t(std::strlen(text));
  if (n <= limit) return n;
  n = limit;
  // Back over continuation bytes to the lead byte of the cut character.
  while (n > 0 && (uint8_t(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

// Enter: opens the chat box, or closes it and sends what it holds.
void OnChatKey(GameClient* client) {
  GUI::Item* box = ChatBox();
  if (box && box->hidden) {
    box->Show();
    // The box gets a cursor release at its own centre, as if it had been clicked: at x 100 with a
    // width of 200 that is x 200.
    box->OnCursorUp(box->position[0] + float(box->sizeX) * 0.5f, box->position[1] + float(box->sizeY) * 0.5f);
  } else if (box) {
    auto* edit = box->GetType() == GUI::TYPE_EDITBOX ? static_cast<GUI::Editbox*>(box) : nullptr;
    box->Hide();
    if (edit) {
      edit->SetEditing(false);
      const char* text = edit->GetText();
      // An empty box just closes; no message is queued for it.
      if (text && text[0]) {
        const int32_t n = Utf8Cut(text, kChatBytes);
        BitPacker* out = client->Net_QueueMessage(false, GameClient::CCMD_RELAY_A, kAllClients, nullptr, 0);
        if (out) {
          for (int32_t i = 0; i < n; ++i) out->WriteBits(uint8_t(text[i]), 8);
          // The cut text has no terminator of its own within the n bytes, so the zero is written
          // separately.
          out->WriteBits(0, 8);
        }
        if (edit->text) edit->text->SetText("");
      }
    }
  }
  // Enter is used up here: code reading the input state later sees the key neither held nor
  // pressed.
  g_InputState.keyDown[GAMEKEY_ENTER] = false;
  g_InputState.keyPressed[GAMEKEY_ENTER] = false;
}

// Esc: the ring menu first, then the end screen after the mission, else the in-game menu.
void OnMenuKey(GameClient* client) {
  GUIManager* gui = g_GUIManager;
  if (!gui || !g_GameGUI) return;
  // Nothing may be pressed in the GUI and no modal item may be open. This gates opening the menu
  // or end screen and closing the options page, while the ring and an open in-game menu close
  // regardless.
  const bool free = !gui->pressed && gui->GetModalCount() == 0;
  GUI::Item* ring = g_GameGUI->waypointMenu;
  if (ring && !ring->hidden) {
    // The callback is emptied before the ring hides, so closing with Esc leaves no choice handler
    // behind.
    ring->SetCallback(GUI::sCallback(), false);
    ring->Hide();
  } else if (GUI::Item* options = gui->FindItem("Menu_Options"); options && !options->hidden && free) {
    // The options page opened from the in-game menu closes first, back to that menu.
    options->Hide();
  } else if (client->runState == RUNSTATE_OVER && client->GetState() == GAMECLIENT_STATE_IN_MAP && free) {
    g_GameGUI->OpenEndscreen();
  } else if (GUI::Item* menu = gui->FindItem("Menu_Ingame")) {
    if (!menu->hidden)
      menu->Hide();
    else if (free)
      menu->Show();
  }
}

void TakeScreenshot() {
  const time_t now = time(nullptr);
  struct tm t;
  // Without a local time there is no file name, so no picture is taken.
  if (!localtime_r(&now, &t)) return;
  char path[kPathSize + 64];
  // tm_year counts from 1900 and tm_mon from 0, hence the two offsets. The name resolves to one
  // second, so two captures within the same second get the same path.
  snprintf(path, sizeof(path), "%s/%u_%u_%u_%u_%u_%u.png", g_UserFolder, unsigned(t.tm_year + 1900),
           unsigned(t.tm_mon + 1), unsigned(t.tm_mday), unsigned(t.tm_hour), unsigned(t.tm_min),
           unsigned(t.tm_sec));
  ScreenCapture(path);
}

void ReloadAllData(GameClient* client) {
  // A server running in this process unloads its map first, with g_CurrentGame switched to it,
  // because shared code finds its world through that global. The global then goes back to the
  // client and stays there.
  if (GameCommon* server = client->Net_GetLoopbackPeer()) {
    g_CurrentGame = server;
    server->UnloadMap();
  }
  g_CurrentGame = client;
  client->UnloadMap();
  delete g_Editor;
  // Cleared at once, since the hotkeys test this pointer to tell whether the editor is open.
  g_Editor = nullptr;
  if (s_DataReloader) s_DataReloader();
  client->ReloadData();
}

// The ground point under the cursor from the camera; false when there is none.
bool CursorGround(Vector3* out) {
  // The client must exist; UpdateMouseCamera checks that before it calls.
  const GameClient* client = g_GameClient;
  const Vector3 d = client->GetScreenRayDirection(g_InputState.mouseX, g_InputState.mouseY);
  return GameInput::RayGroundPoint(client->mainCamera.position, d, out);
}

// The horizontal unit direction of a vector: (3, 5, 4) gives (0.6, 0, 0.8). A vertical vector has
// no such direction and gives zero, which avoids a division by zero and simply yields no motion.
Vector3 Flat(const Vector3& v) {
  Vector3 f(v.x, 0.0f, v.z);
  const float length = f.Length();
  return length > 0.0f ? f * (1.0f / length) : Vector3();
}
}  // namespace

void GameInput::HandleHotkeys() {
  GameClient* client = g_GameClient;
  if (!client) return;
  const bool inMap = client->GetState() == GAMECLIENT_STATE_IN_MAP;
  const bool ctrl = Held(GAMEKEY_CTRL), shift = Held(GAMEKEY_SHIFT), alt = Held(GAMEKEY_ALT);
  GUI::Item* chat = ChatBox();
  // The in-game menu holds a solo game: the keys that pause, resume or call
  // go-codes wait behind it, so it closes on the pause it opened on.
  const bool menuOpen = g_GameGUI && g_GameGUI->IsItemShown("Menu_Ingame");
  // Plain keys count only in a running mission with no editor, text entry or menu in the way. Ctrl
  // is excluded so that a chord such as Ctrl+S does not fire the sniper as well.
  const bool conditionA = client->runState == RUNSTATE_RUNNING && !g_Editor &&
                          !(g_GameGUI && g_GameGUI->IsKeyboardCaptured()) && !(chat && !chat->hidden) && !ctrl &&
                          !menuOpen;
  if (conditionA) {
    if (Pressed(GAMEKEY_SPACE)) client->TogglePause();
    if (Pressed(GAMEKEY_L))
      client->Net_QueueMessage(false, GameClient::CCMD_TOGGLE_SLOWMO, kAllClients, nullptr, 0);
    if (Pressed(GAMEKEY_S)) client->FireSniper();
    // When S and Tab fall together the shot wins and the target is not switched.
    if (Pressed(GAMEKEY_TAB) && !Pressed(GAMEKEY_S))
      if (SniperPosition_Client* sniper = LinkedList<SniperPosition_Client>::ClassList().FirstOwner())
        sniper->Net_BeginReliableEvent(ENTITYEVENT_SNIPER_NEXT_TARGET, kAllClients);
    // Relies on the codes for 1 to 4 and for A to D being consecutive. One go-code at most goes
    // out per call, the lowest: B and 3 together call code 2.
    for (int32_t code = 1; code <= 4; ++code)
      if (Pressed(GAMEKEY_1 + code - 1) || Pressed(GAMEKEY_A + code - 1)) {
        client->GoCode(code);
        break;
      }
  }
  // Enter and Esc stand outside the condition above, because an open chat box or in-game menu
  // makes it false and these keys must still close them.
  if (!g_Editor && inMap && Pressed(GAMEKEY_ENTER)) OnChatKey(client);
  if (!g_Editor && inMap && Pressed(GAMEKEY_ESCAPE)) OnMenuKey(client);
  if (Pressed(GAMEKEY_F8) && g_GameRenderer) g_GameRenderer->showDebugStats = !g_GameRenderer->showDebugStats;
  // Inside the editor the chord raises a confirmation; outside it a flag is set, and the switch
  // itself does not happen here.
  if (ctrl && Pressed(GAMEKEY_E)) {
    if (g_Editor)
      g_EventSystem.TriggerEvent(GUI_EDITOR_RUN_MAP_CONFIRMATION, nullptr);
    else
      client->flags |= GAMECLIENT_TOGGLE_EDITOR;
  }
  // The window sends PrintScreen only on release: a down and an up in one frame.
  if (g_InputState.keyPressed[GAMEKEY_PRINTSCREEN] && !Held(GAMEKEY_PRINTSCREEN)) TakeScreenshot();
  if (ctrl && Held(GAMEKEY_S) && Held(GAMEKEY_H) && g_ShaderManager) {
    g_ShaderManager->ReloadUnifiedSources();
    g_ShaderManager->ReloadPrograms();
  }
  if (ctrl && Pressed(GAMEKEY_T)) g_TextureManager.ReloadAll();
  // Ctrl+R reloads texts and the game GUI, with Shift all data, with Alt it requests a restart.
  // Shift wins when both are held.
  if (ctrl && Pressed(GAMEKEY_R)) {
    if (shift) {
      ReloadAllData(client);
    } else if (alt) {
      g_RestartRequested = true;
    } else {
      // Texts come before the GUI, so Init runs against the reloaded strings.
      if (g_LocalizationManager) {
        g_LocalizationManager->Clear();
        g_LocalizationManager->LoadAll();
      }
      if (g_GameGUI) {
        g_GameGUI->ClearDeploySlots();
        g_GameGUI->Init();
      }
    }
  }
  // The keys below need developer mode; those above work without it.
  if (!g_DevMode) return;
  if (ctrl && Pressed(GAMEKEY_M) && client->map) {
    // The map's list entry is read again before the restart is flagged. The index is checked
    // because the running map need not have a valid place in the list.
    if (client->currentMapIndex >= 0 && client->currentMapIndex < client->mapList.Count())
      client->mapList[client->currentMapIndex]->Load();
    client->flags |= GAMECLIENT_RESTART_MAP;
  }
  if (ctrl && Pressed(GAMEKEY_F) && g_GameRenderer) g_GameRenderer->ToggleFogOfWarReveal();
  if (Pressed(GAMEKEY_F1) && !g_Editor && client->map) client->ToggleFreeCamera();
}

void GameInput::ApplyWheelZoom(int32_t ms) {
  GameClient* client = g_GameClient;
  const sInputState& in = g_InputState;
  if (!client || in.wheel == 0) return;
  const float w = float(client->viewport[2]), h = float(client->viewport[3]);
  // Written as a negated test so that a NaN cursor position is rejected too.
  if (!(in.mouseX >= 0.0f && in.mouseX <= w && in.mouseY >= 0.0f && in.mouseY <= h)) return;
  Camera& camera = client->mainCamera;
  // Scaled by camera height, so a notch at height 20 moves twice as far as at height 10. A
  // negative wheel value reverses the step and backs away along the cursor's ray.
  const float step = g_CameraZoomSpeed * 0.001f * float(ms) * camera.position.y * float(in.wheel);
  camera.velocity += client->GetScreenRayDirection(in.mouseX, in.mouseY) * step;
}

void GameInput::UpdateKeyboardScroll(int32_t ms) {
  GameClient* client = g_GameClient;
  // Ctrl chords are hotkeys; typed text is no scrolling either.
  if (!client || Held(GAMEKEY_CTRL) || TextEntryActive()) return;
  Camera& camera = client->mainCamera;
  const bool look = client->mouseLook;
  float speed = g_CameraKeyScrollSpeed * 0.001f * float(ms);
  Vector3 position, forward, up, left;
  camera.GetBasisVectors(&position, &forward, &up, &left);
  // Seen from above, the view direction points mostly down and says little about "ahead", so the
  // camera's up vector serves. In mouse look the view direction itself is used.
  Vector3 ahead = up;
  if (look) {
    speed *= 10.0f;
    if (Held(GAMEKEY_SHIFT)) speed *= 3.0f;
    ahead = forward;
  } else {
    // Speed grows with height, which keeps the scroll about equally fast on screen. Mouse look
    // uses a fixed factor instead, 10 or with Shift 30.
    speed *= camera.position.y;
  }
  ahead = Flat(ahead);
  const Vector3 side = Flat(left);
  Vector3 change;
  if (Held(look ? GAMEKEY_W : GAMEKEY_UP)) change += ahead * speed;
  if (Held(look ? GAMEKEY_S : GAMEKEY_DOWN)) change -= ahead * speed;
  if (Held(look ? GAMEKEY_A : GAMEKEY_LEFT)) change += side * speed;
  if (Held(look ? GAMEKEY_D : GAMEKEY_RIGHT)) change -= side * speed;
  const float lift = g_CameraKeyZoomSpeed * 0.001f * float(ms) * 10.0f;
  if (Held(GAMEKEY_Q)) change.y -= lift;
  if (Held(GAMEKEY_E)) change.y += lift;
  if (look) {
    // Ten mouse counts turn the view by one degree.
    camera.angles.x += float(client->mouseLookDelta[1]) * 0.1f;
    camera.angles.y -= float(client->mouseLookDelta[0]) * 0.1f;
  }
  camera.velocity += change;
}

void GameInput::UpdateMouseCamera(int32_t ms) {
  GameClient* client = g_GameClient;
  if (!client || client->freeCamera || g_Editor) return;
  const sInputState& in = g_InputState;
  Camera& camera = client->mainCamera;
  constexpr uint32_t kMiddle = 1u << 3;
  if (in.buttonsPressed & kMiddle) {
    Vector3 ground;
    // When the ray misses the ground the previous grab point stays.
    if (CursorGround(&ground)) g_CameraGrabPoint = ground;
    return;
  }
  if (in.buttonsHeld & kMiddle) {
    Vector3 ground;
    if (!CursorGround(&ground)) return;
    const float k = g_CameraPanSpeed * 0.001f;
    // Assigned, not added: the pull is proportional to the gap and ends when the grabbed spot is
    // under the cursor again. Grabbed at x 10 with the cursor now over x 7, the camera moves
    // towards +x.
    camera.velocity.x = (g_CameraGrabPoint.x - ground.x) * k;
    camera.velocity.z = (g_CameraGrabPoint.z - ground.z) * k;
    return;
  }
  // Edge scrolling only when the game fills the screen.
  if (g_Options.mode == 0) return;
  const float w = float(client->viewport[2]), h = float(client->viewport[3]);
  // With an empty viewport the right and top tests would hold for a cursor at 0, and the camera
  // would drift.
  if (!(w > 0.0f && h > 0.0f)) return;
  const float step = float(ms) * 0.0001f * g_Options.scrollScreenEdgeSpeed * camera.position.y;
  if (in.mouseX <= kEdgePixels) camera.velocity.x -= step;
  if (in.mouseX >= w - kEdgePixels) camera.velocity.x += step;
  // mouseY counts from the bottom, so the bottom edge scrolls towards +z. In a corner both axes
  // move.
  if (in.mouseY <= kEdgePixels) camera.velocity.z += step;
  if (in.mouseY >= h - kEdgePixels) camera.velocity.z -= step;
}

void GameInput::SendDebugAttack() {
  GameClient* client = g_GameClient;
  const sInputState& in = g_InputState;
  constexpr uint32_t kLeft = 1u << 1, kRight = 1u << 2;
  if (!client || !(in.buttonsPressed & (kLeft | kRight))) return;
  const Camera& camera = client->mainCamera;
  // The view direction from the two view angles (degrees): pitch, then yaw.
  constexpr float kRad = 3.14159265358979f / 180.0f;
  const float pitch = camera.angles.x * kRad, yaw = camera.angles.y * kRad;
  // Both angles at 0 look along -z, and a pitch of 90 looks straight up.
  const Vector3 d(-std::cos(pitch) * std::sin(yaw), std::sin(pitch), -std::cos(pitch) * std::cos(yaw));
  BitPacker* out = client->Net_QueueMessage(true, GameClient::CCMD_DEBUG_ATTACK, kAllClients, nullptr, 0);
  if (!out) return;
  const Vector3& p = camera.position;
  // The message is a 32-bit kind, three floats and the camera position. Kind 1 carries a
  // direction, kind 2 a point; left wins when both buttons went down.
  if (in.buttonsPressed & kLeft) {
    out->WriteBits(1, 32);
    out->WriteFloatRaw(d.x), out->WriteFloatRaw(d.y), out->WriteFloatRaw(d.z);
  } else {
    Vector3 at = p + d * 5.0f;
    // The point lies five units ahead but not below ground: from height 2 looking straight down, y
    // would be -3 and becomes 0.
    if (at.y < 0.0f) at.y = 0.0f;
    out->WriteBits(2, 32);
    out->WriteFloatRaw(at.x), out->WriteFloatRaw(at.y), out->WriteFloatRaw(at.z);
  }
  out->WriteFloatRaw(p.x), out->WriteFloatRaw(p.y), out->WriteFloatRaw(p.z);
}
