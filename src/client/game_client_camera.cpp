// The client's view: the main and HUD cameras kept in step with the window,
// the map and the GUI, picking rays, the captured-mouse look and the
// developer free camera. The listener that follows the camera lives in
// game_client_sound.cpp.
#include <cmath>

#include "client/entities/deployslot_client.h"
#include "client/entities/human_client.h"
#include "client/gui/guimanager.h"
#include "client/render/renderinstance.h"
#include "client/game_client.h"
#include "client/scene/gamerenderer.h"
#include "client/editor/editor.h"
#include "platform/inputqueue.h"
#include "core/options.h"
#include "platform/os_window.h"
#include "common/map/map.h"

namespace {
constexpr float kPi = 3.14159265358979f;
constexpr float kOriginEpsilon = 0.0001f;
constexpr float kEditorCameraHeight = 50.0f;
constexpr float kFreeBounds = 9999.0f;
constexpr float kNearBelowCamera = 10.0f;
constexpr float kMinNear = 3.0f;
constexpr float kFarAboveBounds = 10.0f;
constexpr float kMinFar = 100.0f;
constexpr float kMaxFar = 3000.0f;
constexpr float kFreeEyeHeight = 1.8f;
constexpr float kFreeFov = 90.0f;
constexpr float kFreeNear = 0.01f;
constexpr float kFreeFar = 100.0f;
// Leaving the free camera puts it back over the map, at most this share of
// its size from the centre.
constexpr float kMapShare = 0.3846154f;
// Framing: never lower than this (low enough to tell the troopers apart,
// high enough that the camera does not tilt), with this much ground round
// the framed points; the squad is waited for this long at most.
constexpr float kFrameMinHeight = 50.0f;
constexpr float kFrameMargin = 4.0f;
constexpr int32_t kSquadFramingWaitMs = 3000;
constexpr int32_t kMaxFramedPoints = 64;

// The camera's movement bounds while the free camera overrides them; empty
// when both corners are at the origin.
struct sBoundsStore {
  Vector3 min, max;
  bool Empty() const {
    const Vector3 zero;
    return min == zero && max == zero;
  }
};
sBoundsStore s_SavedBounds;

bool Finite(float v) { return std::isfinite(v); }

Matrix3x4 ViewRows(const Matrix4& view) {
  Matrix3x4 rows;
  for (int i = 0; i < 12; ++i) rows.m[i] = view.m[i];
  return rows;
}

// Ground kept round the map in its views from above.
constexpr float kMapViewMargin = 1.3f;
// The share of the highest view's height from which the camera's bounds close in.
constexpr float kCloseInFrom = 0.9f;
// A camera outside the closing bounds goes half its way back in this time
// (a frame at 60 frames a second), whatever the frame rate.
constexpr float kCloseInHalfLifeMs = 16.0f;

// The wheel zooms out until the whole map shows, in a window of any shape:
// the highest view holds the map's longer side too. In the last tenth of
// the climb the camera's bounds close in on the map's middle, so that the
// highest view is the whole map wherever the climb began.
void KeepWholeMapInReach(Camera& camera, const Map* map, float aspect, int32_t ms) {
  const float half = std::tan(camera.fov * kPi / 360.0f);
  const float width = float(map->terrainWidth), depth = float(map->terrainHeight);
  if (!(half > 0.0f) || !(aspect > 0.0f) || !Finite(aspect) || !(width > 0.0f) || !(depth > 0.0f)) return;
  const float alongZ = (depth * 0.5f + kMapViewMargin) / half;
  const float alongX = (width * 0.5f + kMapViewMargin) / (half * aspect);
  const float top = std::fmax(GameClient_MapViewHeight(map, camera.fov), std::fmax(alongZ, alongX));
  if (!Finite(top)) return;
  camera.moveMax.y = std::fmax(camera.moveMax.y, top);
  const float low = top * kCloseInFrom, y = camera.basePosition.y;
  if (!(y > low)) return;
  const float f = std::fmin((y - low) / (top - low), 1.0f);
  // How far from the middle the highest view still holds the whole map.
  const float slackX = half * aspect * top - (width * 0.5f + kMapViewMargin);
  const float slackZ = half * top - (depth * 0.5f + kMapViewMargin);
  const float back = 1.0f - std::exp2(-float(ms > 0 ? ms : 0) / kCloseInHalfLifeMs);
  const auto pull = [f, back](float& at, float lo, float hi, float slack) {
    // The bounds as the map gives them, closing in on the middle with the height.
    const float b0 = lo + (std::fmax(lo, -slack) - lo) * f, b1 = hi + (std::fmin(hi, slack) - hi) * f;
    if (at < b0) at -= back * (at - b0);
    if (at > b1) at -= back * (at - b1);
  };
  pull(camera.basePosition.x, camera.moveMin.x, camera.moveMax.x, slackX);
  pull(camera.basePosition.z, camera.moveMin.z, camera.moveMax.z, slackZ);
}

// The window's size, or false when it has none (minimised).
bool WindowSize(int32_t* w, int32_t* h) {
  *w = g_OSWindow.clientWidth;
  *h = g_OSWindow.clientHeight;
  return *w > 0 && *h > 0;
}
}  // namespace

void GameClient_ClearSavedCameraBounds() { s_SavedBounds = sBoundsStore(); }

float GameClient_MapViewHeight(const Map* map, float fov) {
  const float width = float(map->terrainWidth), depth = float(map->terrainHeight);
  return ((width < depth ? width : depth) * 0.5f + kMapViewMargin) / std::tan(fov * kPi / 360.0f);
}

bool GameClient::SetProjection(Camera& camera, const int32_t view[4]) {
  if (view[2] <= 0 || view[3] <= 0) return false;
  const float aspect = float(view[2]) / float(view[3]);
  const float half = std::tan(camera.fov * kPi / 360.0f) * camera.zNear;
  // A zero-depth or inverted frustum, or any non-finite value, keeps the last projection.
  if (!Finite(aspect) || !Finite(half) || !(half > 0.0f) || !Finite(camera.zNear) || !Finite(camera.zFar) ||
      !(camera.zFar > camera.zNear) || !(camera.zNear > 0.0f))
    return false;
  camera.aspect = aspect;
  camera.frustumLeft = -aspect * half;
  camera.frustumRight = aspect * half;
  camera.frustumBottom = -half;
  camera.frustumTop = half;
  camera.projection.SetPerspective(aspect * half, half, camera.zNear, camera.zFar);
  return true;
}

void GameClient::UpdateCamera(int32_t ms) {
  int32_t w = 0, h = 0;
  const bool sized = WindowSize(&w, &h);

  // Mouse look: the deltas from the window centre, then back to it.
  if (mouseLook && !g_OSWindow.inactive && sized) {
    float x = g_InputState.mouseX;
    float y = float(h) - g_InputState.mouseY;  // top-down, as the window counts
    x = x < 0.0f || !Finite(x) ? 0.0f : (x > float(w) ? float(w) : x);
    y = y < 0.0f || !Finite(y) ? 0.0f : (y > float(h) ? float(h) : y);
    mouseLookDelta[0] = int32_t(x) - w / 2;
    mouseLookDelta[1] = (h - int32_t(y)) - h / 2;
    OS_SetCursorPos(float(w / 2), float(h / 2));
  }

  Camera& camera = mainCamera;
  if (g_Editor) {
    // The editor's camera and viewport.
    camera = g_Editor->camera;
    for (int i = 0; i < 4; ++i) viewport[i] = g_Editor->viewport[i];
    if (std::fabs(camera.position.x) <= kOriginEpsilon && std::fabs(camera.position.y) <= kOriginEpsilon &&
        std::fabs(camera.position.z) <= kOriginEpsilon) {
      camera.position = camera.basePosition =
          Vector3(g_Editor->ViewCentreX(), kEditorCameraHeight, g_Editor->ViewCentreZ());
      g_Editor->camera.position = g_Editor->camera.basePosition = camera.position;
    }
  } else {
    // Our own camera over the window.
    if (sized) {
      viewport[0] = viewport[1] = 0;
      viewport[2] = w;
      viewport[3] = h;
    }
    camera.Update(ms);
    if (freeCamera) {
      if (s_SavedBounds.Empty()) {
        s_SavedBounds.min = camera.moveMin;
        s_SavedBounds.max = camera.moveMax;
      }
      camera.moveMin = Vector3(-kFreeBounds, -kFreeBounds, -kFreeBounds);
      camera.moveMax = Vector3(kFreeBounds, kFreeBounds, kFreeBounds);
      camera.tiltByHeight = 0;
    } else {
      camera.tiltByHeight = 1;
      if (!s_SavedBounds.Empty()) {
        camera.moveMin = s_SavedBounds.min;
        camera.moveMax = s_SavedBounds.max;
        s_SavedBounds = sBoundsStore();
      }
      if (map && !(flags & GAMECLIENT_MODEL_VIEWER) && viewport[3] > 0)
        KeepWholeMapInReach(camera, map, float(viewport[2]) / float(viewport[3]), ms);
      const float nearPlane = camera.position.y - kNearBelowCamera;
      const float farPlane = camera.moveMax.y + kFarAboveBounds;
      camera.zNear = nearPlane > kMinNear ? nearPlane : kMinNear;
      camera.zFar = farPlane > kMinFar ? (farPlane < kMaxFar ? farPlane : kMaxFar) : kMinFar;
    }
  }

  // Projection (the editor builds its own), and the position for the GUI's
  // world labels and billboards.
  if (!g_Editor) SetProjection(camera, viewport);
  g_RenderCameraPosition = camera.position;

  // The HUD camera over the GUI's size.
  if (!g_GUIManager) return;
  g_GUIManager->SetViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  const float halfW = float(g_GUIManager->guiWidth) / 2, halfH = float(g_GUIManager->guiHeight) / 2;
  if (!(halfW > 0.0f) || !(halfH > 0.0f)) return;
  hudCamera.frustumLeft = -halfW;
  hudCamera.frustumRight = halfW;
  hudCamera.frustumBottom = -halfH;
  hudCamera.frustumTop = halfH;
  hudCamera.zNear = -1.0f;
  hudCamera.zFar = 1.0f;
  hudCamera.aspect = halfW / halfH;
  hudCamera.view.SetIdentity();
  hudCamera.projection.SetOrtho(-halfW, halfW, -halfH, halfH, -1.0f, 1.0f);
}

// ---------------------------------------------------------------------------
// Picking rays

Vector3 GameClient::GetScreenRayDirection(float screenX, float screenY) const {
  if (viewport[2] <= 0 || viewport[3] <= 0) return Vector3();
  const Vector3 far =
      Math_UnprojectScreenPoint(mainCamera.projection, screenX, screenY, ViewRows(mainCamera.view), viewport);
  Vector3 d = far - mainCamera.position;
  if (!Finite(d.x) || !Finite(d.y) || !Finite(d.z)) return Vector3();
  const float length = d.Length();
  if (!(length > 0.0f)) return Vector3();
  return d * (1.0f / length);
}

void GameClient::GetMouseRay(Vector3* origin, Vector3* direction) const {
  // The cursor outside the window counts as on its edge.
  float x = g_InputState.mouseX, y = g_InputState.mouseY;
  const float w = float(viewport[0] + viewport[2]), h = float(viewport[1] + viewport[3]);
  x = !(x >= float(viewport[0])) ? float(viewport[0]) : (x > w ? w : x);
  y = !(y >= float(viewport[1])) ? float(viewport[1]) : (y > h ? h : y);
  if (origin) *origin = mainCamera.position;
  if (direction) *direction = GetScreenRayDirection(x, y);
}

bool GameClient::GetMouseGroundPoint(Vector3* out) const {
  Vector3 origin, direction;
  GetMouseRay(&origin, &direction);
  // Level or looking up: the ray never reaches the ground.
  if (!(direction.y < 0.0f)) return false;
  const float t = -origin.y / direction.y;
  const Vector3 p = origin + direction * t;
  if (!(t >= 0.0f) || !Finite(p.x) || !Finite(p.z)) return false;
  *out = Vector3(p.x, 0.0f, p.z);
  return true;
}

// ---------------------------------------------------------------------------
// Mouse look and the free camera

void GameClient::SetMouseLook(bool on) {
  mouseLook = on;
  if (on) {
    mouseLookDelta[0] = mouseLookDelta[1] = 0;
    int32_t w = 0, h = 0;
    if (WindowSize(&w, &h)) OS_SetCursorPos(float(w / 2), float(h / 2));
    OS_ShowCursor(false);
    OS_ClipCursor(true);
  } else {
    OS_ShowCursor(true);
    if (g_Options.mode == 0) OS_ClipCursor(false);
  }
  if (g_GameRenderer) g_GameRenderer->mouseLook = on;
}

void GameClient::ToggleFreeCamera() {
  Camera& camera = mainCamera;
  if (!freeCamera) {
    // The map's bounds are kept before the defaults replace them, so they
    // come back when the free camera is left.
    if (s_SavedBounds.Empty()) {
      s_SavedBounds.min = camera.moveMin;
      s_SavedBounds.max = camera.moveMax;
    }
    Vector3 ground;
    const bool hit = GetMouseGroundPoint(&ground);
    freeCamera = true;
    SetMouseLook(true);
    const Vector3 at = hit ? ground : Vector3(camera.position.x, 0.0f, camera.position.z);
    camera.SetDefaults();
    camera.position = camera.basePosition = Vector3(at.x, kFreeEyeHeight, at.z);
    camera.fov = kFreeFov;
    camera.zNear = kFreeNear;
    camera.zFar = kFreeFar;
    camera.angles = Vector3(0.0f, 0.0f, 0.0f);
    SetProjection(camera, viewport);
  } else {
    freeCamera = false;
    SetMouseLook(false);
    Vector3 p = camera.position;
    camera.SetDefaults();
    const float limitX = map ? kMapShare * float(map->terrainWidth) : 0.0f;
    const float limitZ = map ? kMapShare * float(map->terrainHeight) : 0.0f;
    p.x = p.x < -limitX ? -limitX : (p.x > limitX ? limitX : p.x);
    p.z = p.z < -limitZ ? -limitZ : (p.z > limitZ ? limitZ : p.z);
    camera.position = camera.basePosition = p;
  }
  if (!(flags & GAMECLIENT_MODEL_VIEWER) && g_GameRenderer) g_GameRenderer->ToggleFogOfWarReveal();
}

// ---------------------------------------------------------------------------
// Framing: the mission's camera starts over what the player must see first,
// the deploy spots while he deploys and his squad once the mission starts
// (the map's middle, where it would be otherwise, may be far from both).

bool GameClient::FrameCamera(const Vector3* points, int32_t count) {
  if (!points || g_Editor || freeCamera) return false;
  float loX = 0.0f, hiX = 0.0f, loZ = 0.0f, hiZ = 0.0f;
  int32_t used = 0;
  for (int32_t i = 0; i < count; ++i) {
    const Vector3& p = points[i];
    if (!Finite(p.x) || !Finite(p.z)) continue;
    loX = used ? std::fmin(loX, p.x) : p.x;
    hiX = used ? std::fmax(hiX, p.x) : p.x;
    loZ = used ? std::fmin(loZ, p.z) : p.z;
    hiZ = used ? std::fmax(hiZ, p.z) : p.z;
    ++used;
  }
  if (used == 0) return false;
  Camera& camera = mainCamera;
  const float half = std::tan(camera.fov * kPi / 360.0f);
  const float aspect = viewport[2] > 0 && viewport[3] > 0 ? float(viewport[2]) / float(viewport[3]) : camera.aspect;
  if (!(half > 0.0f) || !(aspect > 0.0f)) return false;
  // The half-extents across and along the screen, with room round them, as
  // heights: the view's half-height at a height h is h * half.
  const float along = (hiZ - loZ) * 0.5f + kFrameMargin;
  const float across = ((hiX - loX) * 0.5f + kFrameMargin) / aspect;
  float height = std::fmax(std::fmax(along, across) / half, kFrameMinHeight);
  if (camera.moveMax.y >= camera.moveMin.y) height = std::fmin(std::fmax(height, camera.moveMin.y), camera.moveMax.y);
  // Inside the movement bounds at once: their soft pull would drift it away later.
  float x = (loX + hiX) * 0.5f, z = (loZ + hiZ) * 0.5f;
  if (camera.moveMax.x >= camera.moveMin.x) x = std::fmin(std::fmax(x, camera.moveMin.x), camera.moveMax.x);
  if (camera.moveMax.z >= camera.moveMin.z) z = std::fmin(std::fmax(z, camera.moveMin.z), camera.moveMax.z);
  camera.velocity = Vector3(0.0f, 0.0f, 0.0f);
  camera.position = camera.basePosition = Vector3(x, height, z);
  UpdateCamera(0);
  return true;
}

void GameClient::FrameDeploySpots() {
  Vector3 spots[kMaxFramedPoints];
  int32_t n = 0;
  for (DeploySlot_Client* s = LinkedList<DeploySlot_Client>::ClassList().FirstOwner(); s && n < kMaxFramedPoints;
       s = s->listNode.NextOwner())
    spots[n++] = s->GetPosition();
  if (n > 0) FrameCamera(spots, n);
}

void GameClient::UpdateSquadFraming() {
  if (!(flags & GAMECLIENT_FRAME_SQUAD)) return;
  // His own troopers: those the server gave him alone (the map's own, still
  // standing for everyone until they go, are not his squad), living, no VIP.
  const uint32_t own = 1u << (connection.ownPlayerIndex & 3);
  Vector3 squad[kMaxFramedPoints];
  int32_t n = 0;
  for (Human_Client* h = LinkedList<Human_Client>::ClassList().FirstOwner(); h && n < kMaxFramedPoints;
       h = h->listNode.NextOwner()) {
    const Human_Template* t = h->GetHumanTemplate();
    if (!h->IsTrooper() || (t && t->isVIP) || h->health < 1.0f) continue;
    if (!(h->controllerMask & own) || h->controllerMask == kAllClients) continue;
    squad[n++] = h->GetPosition();
  }
  if (n > 0 || clientTime - squadFramingSince > kSquadFramingWaitMs) flags &= ~uint32_t(GAMECLIENT_FRAME_SQUAD);
  if (n > 0) FrameCamera(squad, n);
}

// ---------------------------------------------------------------------------
// The server's developer cursor

bool GameClient_DebugCursor(Vector3* groundPoint, uint32_t* selectedHumanId) {
  const GameClient* client = g_GameClient;
  if (!client || !client->GetMouseGroundPoint(groundPoint)) return false;
  // The selected human arrives with the game input.
  *selectedHumanId = 0;
  return true;
}
