#pragma once
// STAND-IN for what the action waypoints need of pieces that land with other
// work: the renderer's area-highlight table and an item's remaining uses.
// Each block goes when its owner lands.
#include <cstdint>

#include "common/kernel/color.h"
#include "common/kernel/maths.h"

class Entity_Client;
class Human_Client;
class Wall_Client;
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


// ---- humans: the uses left of the item in a slot (rounds of a counted item)
int32_t Human_Client_GetItemCount(const Human_Client* human, int32_t slot);

// ---- the throw arc's render instance (a triangle strip over a 2048-vertex
// buffer), until run-time strips are drawn: the index is journaled, the
// vertices stay with the waypoint
int32_t ArcInstance_Create();
void ArcInstance_Remove(int32_t index);
