#pragma once
// GameInput: the client's one handler of keyboard and mouse input while a map
// runs. Once a frame it turns the input state into hotkey actions, camera
// motion, a pick under the cursor, the hover preview of the next waypoint and
// the per-button press, release and drag handlers; those start the editing
// modes (path drawing, look-drag, throw target, sniper aim, co-op drawing).
// The frame handler is in gameinput.cpp, keys and camera in
// gameinput_keys.cpp, picking and the button handlers in gameinput_pick.cpp,
// the editing modes in gameinput_modes.cpp.
#include <cstdint>

#include "client/path/plannedpath.h"
#include "core/maths.h"

class Entity_Client;
class Human_Client;
struct sInputEvent;

// Interaction modes.
enum eGameInputMode : int32_t {
  GAMEINPUT_MODE_NONE = 0,
  GAMEINPUT_MODE_PATH_DRAWING = 1,
  GAMEINPUT_MODE_WAYPOINT_DRAG = 2,
  GAMEINPUT_MODE_THROW_TARGET_DRAG = 3,
  GAMEINPUT_MODE_SNIPER_AIM = 4,
  GAMEINPUT_MODE_COOP_DRAWING = 5,
};

class GameInput {
 public:
  static constexpr int32_t kButtons = 4;  // 0 touch or pen, 1 left, 2 right, 3 middle
  static constexpr int32_t kStrokePoints = 800;
  // A body's width round the spot a man holds at a door: two men cannot both stand there.
  static constexpr float kDoorHoldReach = 0.6f;

  // One mouse button, refreshed on press and release.
  struct sMouseButton {
    Vector3 ground;      // the cursor ray on y = 0 then
    Vector3 offset;      // ground point in the picked entity's frame, or minus the picked path point
    Vector3 point;       // the pick: the path point, or the picked entity's position
    int32_t pathIndex = 0;  // on a human's planned path; 0 when the pick was no path
    uint32_t timeMs = 0;    // engine clock at the refresh
    uint32_t entityId = 0;  // under the cursor at the press; non-zero arms the drag handler
  };

  GameInput();
  virtual ~GameInput();

  // ---- selection
  // The Human itself; a GrenadeTarget's waypoint's owner; an ActionWaypoint's owner; else null.
  static Human_Client* GetControlledHuman(Entity_Client* entity);
  // Selects the entity and its human (none when the local player does not control the human).
  void SetSelectedHuman(Entity_Client* entity);
  // Drops a selection whose entity is gone (or a waypoint without a Human
  // owner), leaving any mode; drops a hovered id that is gone.
  void ValidateSelection();
  // Starts dragging a new throw target when one is pending.
  void StartTargetPlacement(Entity_Client* target);
  // Clears the button records, mode, selection and hover.
  void Reset();
  // Forgets the mouse button records (a new map).
  void ClearMouseRecords();

  // ---- the frame handler
  void Update(int32_t ms);
  // True when the event was used for path drawing (then it goes no further).
  bool OnPathDrawEvent(const sInputEvent& event);
  // The same for co-op drawing.
  bool OnDrawingEvent(const sInputEvent& event);

  // ---- keys and camera (gameinput_keys.cpp)
  void HandleHotkeys();
  void ApplyWheelZoom(int32_t ms);
  void UpdateKeyboardScroll(int32_t ms);
  void UpdateMouseCamera(int32_t ms);
  void SendDebugAttack();

  // ---- picking (gameinput_pick.cpp)
  struct sPick {
    Entity_Client* entity = nullptr;
    Vector3 point, offset;
    int32_t pathIndex = 0;
    Human_Client* jumping = nullptr;  // a trooper under the ray that no pick takes while he jumps
  };
  // The entity and planned-path point under the cursor ray. Without a ground
  // point (a ray parallel to or away from the ground) nothing is picked.
  sPick PickUnderCursor(const Vector3& origin, const Vector3& direction);
  // The trooper whose planned path passes nearest to the ground point; null for none.
  Human_Client* PickPlannedPath(const Vector3& ground, Vector3* point, int32_t* pathIndex);
  // Places the preview waypoint for the entity (or parks it); true when placed.
  bool UpdateHover(Entity_Client* entity, const Vector3& point, int32_t pathIndex);

  // ---- the button handlers (gameinput_pick.cpp, gameinput_modes.cpp)
  void OnLeftPress(sMouseButton& button);
  void OnLeftRelease(sMouseButton& button, const Vector3& ground);
  void OnLeftDrag(sMouseButton& button, const Vector3& ground);
  void OnRightPress(sMouseButton& button);
  void OnRightRelease(sMouseButton& button, const Vector3& ground);
  void OnRightDrag(sMouseButton& button, const Vector3& ground);

  // ---- the editing modes (gameinput_modes.cpp)
  bool DragWaypoint();
  bool DragThrowTarget();
  bool UpdateSniperAim();
  void StartDrawing();

  // Why a drag from a man draws no path; the HUD says it.
  enum ePathRefusal : int32_t {
    PATH_REFUSAL_NONE = 0,
    PATH_REFUSAL_OTHER_PLAYER,   // another co-op player commands him
    PATH_REFUSAL_HOSTAGE,        // hostages follow their rescuer
    PATH_REFUSAL_NOT_COMMANDED,  // not one of the player's men
    PATH_REFUSAL_JUMPING,        // in the middle of a jump
    PATH_REFUSAL_HELD_VIP,       // a VIP held like a hostage follows the trooper who reached him
  };
  static const char* PathRefusalText(int32_t refusal);

  // The cursor ray met the ground this frame at `ground`.
  struct sCursor {
    Vector3 origin, direction, ground;
    bool onGround = false;
    sPick pick;
  };
  // The ground point under a client pixel (y from the bottom); false when the ray misses it.
  static bool GroundPointAt(float x, float y, Vector3* out);
  // The ground point of a ray; false for a ray level within 1e-5 or pointing away.
  static bool RayGroundPoint(const Vector3& origin, const Vector3& direction, Vector3* out);

  // ---- members, in the order of the record
  uint32_t selectedId = 0;
  uint32_t hoveredId = 0;
  sMouseButton buttons[kButtons];
  int32_t mode = GAMEINPUT_MODE_NONE;
  DrawingPath stroke;  // the co-op drawing stroke
  uint8_t pendingTargetPlacement = 0;

  // ---- the frame's view of the input, beyond the record
  sCursor cursor;             // this frame's ray, ground point and pick
  bool guiTookInput = false;  // the GUI consumed the last frame's input
  uint32_t imguiWants = 0;    // what ImGui wanted of the last frame's input
  uint32_t eventButtons = 0;  // held buttons as the events so far tell (bit n = button n)
  // Where each button last went down and up, in client pixels (y from the
  // bottom), as its events tell: a slow frame brings a press, the moves
  // after it and the release together, each read where it was made.
  float downAt[kButtons][2] = {}, upAt[kButtons][2] = {};
  bool mouseCaptured = false;
  uint32_t jumperPressedId = 0;  // the left press fell on a jumping trooper
  bool pathRefusalSaid = false;  // this left press's drag has said why it draws nothing

 private:
  void RefreshButton(sMouseButton& button, uint32_t entityId);
  void RefreshButton(sMouseButton& button, const sPick& pick, const Vector3* ground);
  // The pick under a client pixel (y from the bottom).
  sPick PickAt(float x, float y, Vector3* ground, bool* onGround);
  // Path drawing from the press's waypoint to the ground point under (x, y); false when refused.
  bool BeginPathDrawing(sMouseButton& button, const Vector3& ground, float x, float y);
  // Moves and the left button's release came in one frame: the drag draws to where it went up.
  void DragEndedWithinFrame(sMouseButton& button);
  // Why the drag of the button's press, now over the ground point, draws no
  // path (none while it may still start, or while it is no more than a click).
  int32_t PathRefusal(const sMouseButton& button, const Vector3& ground) const;
  void SayPathRefusal(int32_t refusal);
  // The drawing ends; `letGo` is the ground point where the left button went up.
  void FinishPathDrawing(Human_Client* human, bool cancel, const Vector3* letGo = nullptr);
  // What a finished path's end does by itself, and what the gold line says of it.
  void ActAtPathEnd(Human_Client* human, const Vector3* letGo);
  // A path that ends on a man who gave up, or on a hostage, as the screen
  // shows them gets its action there by itself (the handcuffs, the
  // securing); on a secured hostage the gold line says why it gets none.
  void ActOnPersonAtPathEnd(Human_Client* human);
  // A path let go on what another man holds at a locked door (his icon
  // where his plan waits at its lock, or he himself waiting there): the
  // ring at its end offers that door's lock work, or the gold line says why
  // it cannot (the door beyond reach of the end, his plan acting on it
  // already, nothing he carries undoes the lock).
  void SayWhyNoLockWorkAtPathEnd(Human_Client* human, const Vector3& letGo);
  void SendStrokePoints(int32_t first, int32_t count);
};

// Unloads and reloads the shared data (the program's spine owns it); the
// developer data reload calls it between the map unload and the client's own reload.
using GameInput_DataReloader = void (*)();
void GameInput_SetDataReloader(GameInput_DataReloader reloader);

// The process-wide grab point of the middle-button drag.
extern Vector3 g_CameraGrabPoint;
extern GameInput* g_GameInput;
