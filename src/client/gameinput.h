#pragma once
// GameInput: the client's one handler of keyboard and mouse input while a map
// runs. This file holds its record and the selection helpers the plan-editing
// code shares; the frame handler (hotkeys, camera, picking, per-button
// handlers) builds on them.
#include <cstdint>

#include "client/path/plannedpath.h"
#include "common/kernel/maths.h"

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
  bool OnDrawingEvent(const sInputEvent& event);

  // ---- members, in the order of the record
  uint32_t selectedId = 0;
  uint32_t hoveredId = 0;
  sMouseButton buttons[kButtons];
  int32_t mode = GAMEINPUT_MODE_NONE;
  DrawingPath stroke;  // the co-op drawing stroke
  uint8_t pendingTargetPlacement = 0;

  // Until the frame handler lands: what it handed on.
  int32_t pointerEvents = 0;  // mouse button and move events offered
  bool guiTookInput = false;  // the GUI consumed the last frame's input
  uint32_t imguiWants = 0;    // what ImGui wanted of the last frame's input
};
extern GameInput* g_GameInput;
