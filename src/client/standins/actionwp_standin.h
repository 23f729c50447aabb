#pragma once
// STAND-IN for what the action waypoints need of pieces that land with other
// work: the renderer's area-highlight table, the waypoint camera slider of
// the GUI, the door state of the client doors, the wall cut points, the
// explosive charges near a point, an item's remaining uses and the GUI's
// world-to-screen mapping. Each block goes when its owner lands.
#include <cstdint>

#include "common/kernel/color.h"
#include "common/kernel/maths.h"

class Entity_Client;
class Human_Client;
class Wall_Client;
class Dave_Client;
struct VertexBuffer;

// ---- the renderer's area-highlight records (kind 1 circle, 2 cone)
struct sAreaHighlight {
  Matrix3x4 transform;
  Color color;  // alpha: opacity
  uint32_t texture = 0;
  int32_t blendMode = 0;
  VertexBuffer* mesh = nullptr;
  const char* meshPath = nullptr;  // the model the mesh comes from
  int32_t kind = 0;
  float coneOriginX = 0.0f, coneOriginZ = 0.0f;
  float coneWidth = 0.0f, coneLength = 0.0f;
  uint8_t inUse = 0;
  const void* owner = nullptr;
};
// A free slot, now in use; -1 when the table is full.
int32_t AreaHighlight_Add();
// Null for a slot that is not in use.
sAreaHighlight* AreaHighlight_Get(int32_t slot);
// Clears the in-use byte; -1 and bad slots do nothing.
void AreaHighlight_Free(int32_t slot);
int32_t AreaHighlight_InUseCount();

// ---- the waypoint camera slider (a clone of "#waypoint_camera_slider")
struct sWaypointSlider {
  float rangeStart = 0.0f, rangeEnd = 0.0f;  // degrees
  float dirX = 0.0f, dirZ = 0.0f;             // the stored camera direction
  uint32_t callbackData = 0;                  // the waypoint's id
  bool acceptsInput = false;
  bool visible = false;
  float screenX = 0.0f, screenY = 0.0f;
  int32_t layoutRefreshes = 0;
};
sWaypointSlider* WaypointSlider_Create(uint32_t waypointId);
void WaypointSlider_Remove(sWaypointSlider* slider);
int32_t WaypointSlider_Count();
// The GUI position of a world point (GameGUI::WorldToGUI).
bool GameGUI_WorldToGUI(const Vector3& world, float& x, float& y);

// ---- client doors: lock and open state (until the doors' snapshot lands)
bool Dave_Client_IsLocked(const Entity_Client* door);
bool Dave_Client_IsOpen(const Entity_Client* door);

// ---- walls: the cut point a charge preview made

// ---- explosive charges: one planted within the radius of (x, z) in the ground plane
Entity_Client* ExplosiveCharge_Client_FindNear(float x, float z, float radius);

// ---- humans: the uses left of the item in a slot (rounds of a counted item)
int32_t Human_Client_GetItemCount(const Human_Client* human, int32_t slot);

// ---- the throw arc's render instance (a triangle strip over a 2048-vertex
// buffer), until run-time strips are drawn: the index is journaled, the
// vertices stay with the waypoint
int32_t ArcInstance_Create();
void ArcInstance_Remove(int32_t index);
