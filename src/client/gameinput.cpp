#include "client/gameinput.h"

#include "client/editor/editor.h"

#include <cmath>

#include "client/entities/actionwp_client.h"
#include "client/entities/grenadetarget_client.h"
#include "client/entities/human_client.h"
#include "client/game_client.h"
#include "client/gui/guimanager.h"
#include "client/gui/imguiglue.h"
#include "client/gui/screens/gamegui.h"
#include "platform/inputqueue.h"
#include "core/linkedlist.h"
#include "core/options.h"
#include "core/os.h"
#include "platform/os_window.h"

GameInput* g_GameInput = nullptr;

namespace {
constexpr uint32_t kLeft = 1u << 1, kRight = 1u << 2, kMiddle = 1u << 3;
constexpr float kLevelRay = 1e-5f;

bool RingMenuOpen() { return g_GameGUI && g_GameGUI->waypointMenu && !g_GameGUI->waypointMenu->hidden; }
}  // namespace

bool GameInput::RayGroundPoint(const Vector3& origin, const Vector3& direction, Vector3* out) {
  // A ray level with the ground, or one pointing away from it, has no ground point.
  if (!(std::fabs(direction.y) >= kLevelRay)) return false;
  const float t = -origin.y / direction.y;
  if (!(t >= 0.0f)) return false;
  const Vector3 p = origin + direction * t;
  if (!std::isfinite(p.x) || !std::isfinite(p.z)) return false;
  *out = Vector3(p.x, 0.0f, p.z);
  return true;
}

bool GameInput::GroundPointAt(float x, float y, Vector3* out) {
  if (!g_GameClient) return false;
  const Vector3 d = g_GameClient->GetScreenRayDirection(x, y);
  return RayGroundPoint(g_GameClient->mainCamera.position, d, out);
}

void GameInput::RefreshButton(sMouseButton& button, uint32_t entityId) {
  RefreshButton(button, cursor.pick, cursor.onGround ? &cursor.ground : nullptr);
  button.entityId = entityId;
}

void GameInput::RefreshButton(sMouseButton& button, const sPick& pick, const Vector3* ground) {
  if (ground) button.ground = *ground;
  button.offset = pick.offset;
  button.point = pick.point;
  button.pathIndex = pick.pathIndex;
  button.timeMs = uint32_t(OS_GetTimeMicroseconds() / 1000);
  button.entityId = pick.entity ? pick.entity->GetId() : 0;
}

GameInput::sPick GameInput::PickAt(float x, float y, Vector3* ground, bool* onGround) {
  GameClient* client = g_GameClient;
  // The cursor's own pixel: this frame's pick.
  if (std::fabs(x - g_InputState.mouseX) <= 0.1f && std::fabs(y - g_InputState.mouseY) <= 0.1f) {
    *ground = cursor.ground;
    *onGround = cursor.onGround;
    return cursor.pick;
  }
  const Vector3 origin = client->mainCamera.position;
  const Vector3 direction = client->GetScreenRayDirection(x, y);
  *onGround = RayGroundPoint(origin, direction, ground);
  return PickUnderCursor(origin, direction);
}

void GameInput::Update(int32_t ms) {
  GameClient* client = g_GameClient;
  if (!client) return;
  const sInputState& in = g_InputState;

  // Windowed, the window keeps the mouse while a button is held.
  if (g_Options.mode == 0 && !g_OSWindow.inactive) {
    const bool held = (in.buttonsHeld & (kLeft | kRight | kMiddle)) != 0;
    if (held != mouseCaptured) {
      OS_CaptureMouse(held);
      mouseCaptured = held;
    }
  }
  // Stale ids go; the preview is parked until this frame's hover places it.
  ValidateSelection();
  hoveredId = 0;
  UpdateHover(nullptr, Vector3(), 0);
  // Hotkeys and the mouse camera.
  HandleHotkeys();
  UpdateMouseCamera(ms);
  // ImGui, the GUI and the editor see the input first.
  imguiWants = ImGuiGlue_UpdateInput();
  guiTookInput = g_GUIManager && g_GUIManager->ProcessInput();
  if (guiTookInput) return;
  if (g_Editor) {
    g_Editor->Update();
    return;
  }
  // Zoom and scroll, then nothing more without a map, over a dialog or in mouse look.
  ApplyWheelZoom(ms);
  UpdateKeyboardScroll(ms);
  if (!client->map || (g_GameGUI && g_GameGUI->IsKeyboardCaptured()) || g_OSWindow.inactive) return;
  if (client->mouseLook) {
    SendDebugAttack();
    return;
  }
  if (in.buttonsHeld & kMiddle) return;
  // The drags and the sniper aim run every frame; path drawing runs on its events.
  if (DragWaypoint() || DragThrowTarget() || UpdateSniperAim()) return;
  if (mode == GAMEINPUT_MODE_PATH_DRAWING || mode == GAMEINPUT_MODE_COOP_DRAWING) return;
  // ImGui holds the mouse; a click beside an open ring menu closes it.
  if (imguiWants & IMGUI_WANTS_MOUSE) return;
  if ((in.buttonsPressed & (kLeft | kRight)) && RingMenuOpen()) {
    auto* selected = static_cast<Entity_Client*>(client->GetEntity(selectedId));
    if (ActionWP_Client::Cast(selected)) SetSelectedHuman(GetControlledHuman(selected));
    g_GameGUI->CloseWaypointMenu();
    return;
  }
  // The cursor ray and the pick.
  client->GetMouseRay(&cursor.origin, &cursor.direction);
  cursor.onGround = RayGroundPoint(cursor.origin, cursor.direction, &cursor.ground);
  cursor.pick = PickUnderCursor(cursor.origin, cursor.direction);
  // A press is read where it was made: a slow frame brings the moves after it too.
  sPick press[kButtons];
  Vector3 pressGround[kButtons];
  bool pressOnGround[kButtons] = {};
  for (int32_t b = 1; b <= 2; ++b)
    if (in.buttonsPressed & (1u << b))
      press[b] = PickAt(downAt[b][0], downAt[b][1], &pressGround[b], &pressOnGround[b]);
  // The preview stays on what a held button's press grabbed: a drag from a
  // trooper starts from him whatever the cursor passes on its way (another
  // man, his own path). The right button's hold comes first.
  sPick hover = cursor.pick;
  for (int32_t b = 1; b <= 2; ++b) {
    const uint32_t bit = 1u << b;
    const sMouseButton& held = buttons[b];
    if ((in.buttonsPressed & bit) && press[b].entity) {
      hover = press[b];
    } else if (!(in.buttonsPressed & bit) && (in.buttonsHeld & bit) && held.entityId != 0) {
      hover.entity = static_cast<Entity_Client*>(client->GetEntity(held.entityId));
      hover.point = held.point;
      hover.pathIndex = held.pathIndex;
    }
  }
  UpdateHover(hover.entity, hover.point, hover.pathIndex);
  hoveredId = cursor.pick.entity ? cursor.pick.entity->GetId() : 0;

  // Each button's press, release and drag.
  const uint32_t own = 1u << (client->connection.ownPlayerIndex & 3);
  const bool moved = InputQueue::HasMouseMoved();
  for (int32_t b = 0; b < kButtons; ++b) {
    sMouseButton& button = buttons[b];
    const uint32_t bit = 1u << b;
    if (button.entityId != 0 && !client->GetEntity(button.entityId)) button.entityId = 0;
    if (b == 0) RefreshButton(button, 0);
    if (client->IsPlayerDeploying(own) || client->runState == RUNSTATE_OVER) {
      // Co-op drawing stays open on the deploy and end screens.
      if (in.buttonsPressed & kRight) StartDrawing();
      return;
    }
    if (in.buttonsPressed & bit) {
      if (b == 1 || b == 2)
        RefreshButton(button, press[b], pressOnGround[b] ? &pressGround[b] : nullptr);
      else
        RefreshButton(button, hoveredId);
      if (b == 1) {
        pathRefusalSaid = false;
        jumperPressedId = press[b].jumping ? press[b].jumping->GetId() : 0;
        OnLeftPress(button);
      }
      if (b == 2) OnRightPress(button);
    }
    if (in.buttonsReleased & bit) {
      // Moves and the release in one frame: the drag still draws, to where the button went up.
      if (b == 1 && moved && mode == GAMEINPUT_MODE_NONE) DragEndedWithinFrame(button);
      if (b == 1) OnLeftRelease(button, cursor.ground);
      if (b == 2) OnRightRelease(button, cursor.ground);
      RefreshButton(button, 0);
    }
    // No drag step without a ground point under the cursor.
    if (moved && button.entityId != 0 && cursor.onGround) {
      if (b == 1) OnLeftDrag(button, cursor.ground);
      if (b == 2) OnRightDrag(button, cursor.ground);
    }
    // A drag from a man that cannot draw says why, once.
    if (b == 1 && moved && (in.buttonsHeld & bit) && mode == GAMEINPUT_MODE_NONE && !pathRefusalSaid &&
        cursor.onGround)
      SayPathRefusal(PathRefusal(button, cursor.ground));
  }
}

GameInput::GameInput() = default;

GameInput::~GameInput() = default;

Human_Client* GameInput::GetControlledHuman(Entity_Client* entity) {
  if (!entity) return nullptr;
  if (auto* human = dynamic_cast<Human_Client*>(entity)) return human;
  if (entity->IsOfType(GrenadeTarget_Client::s_EntityType)) {
    if (entity->targets.Count() == 0 || !g_GameClient) return nullptr;
    auto* wp = dynamic_cast<ActionWP_Client*>(g_GameClient->GetEntity(entity->targets[0]));
    return wp ? wp->GetHuman() : nullptr;
  }
  if (auto* wp = dynamic_cast<ActionWP_Client*>(entity)) return wp->GetHuman();
  return nullptr;
}

void GameInput::SetSelectedHuman(Entity_Client* entity) {
  Human_Client* human = GetControlledHuman(entity);
  const uint32_t own = g_GameClient ? 1u << (g_GameClient->connection.ownPlayerIndex & 3) : 0u;
  if (human && !(human->controllerMask & own)) human = nullptr, entity = nullptr;
  g_SelectedHuman = human;
  selectedId = entity ? entity->GetId() : 0;
}

void GameInput::ValidateSelection() {
  if (!g_GameClient) return;
  if (selectedId != 0) {
    auto* e = static_cast<Entity_Client*>(g_GameClient->GetEntity(selectedId));
    bool drop = e == nullptr;
    if (auto* wp = dynamic_cast<ActionWP_Client*>(e)) drop = wp->GetHuman() == nullptr;
    if (drop) {
      selectedId = 0;
      if (mode != GAMEINPUT_MODE_NONE) {
        mode = GAMEINPUT_MODE_NONE;
        for (sMouseButton& b : buttons) b.entityId = 0;
      }
    }
  }
  if (hoveredId != 0 && !g_GameClient->GetEntity(hoveredId)) hoveredId = 0;
}

void GameInput::StartTargetPlacement(Entity_Client* target) {
  if (!pendingTargetPlacement || !target) return;
  pendingTargetPlacement = 0;
  SetSelectedHuman(target);
  mode = GAMEINPUT_MODE_THROW_TARGET_DRAG;
  Vector3 ground;
  if (g_GameClient && g_GameClient->GetMouseGroundPoint(&ground)) {
    Matrix3 identity;
    target->SetTransform(target->GetScale(), Vector3(ground.x, target->GetPosition().y, ground.z), identity);
  }
  if (target->targets.Count() > 0 && g_GameClient)
    if (auto* wp = dynamic_cast<ActionWP_Client*>(g_GameClient->GetEntity(target->targets[0]))) wp->UpdateThrowArc();
}

void GameInput::Reset() {
  ClearMouseRecords();
  mode = GAMEINPUT_MODE_NONE;
  selectedId = 0;
  hoveredId = 0;
  if (stroke.Count() > 0 && g_GameClient) g_GameClient->PushLineHistory(stroke.ribbon, stroke.GetDrawCount());
  stroke.Clear();
}

void GameInput::ClearMouseRecords() {
  for (sMouseButton& b : buttons) b = sMouseButton();
}
