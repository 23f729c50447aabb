#pragma once
// STAND-IN for what the action waypoints need of pieces that land with other
// work: an item's remaining uses and the throw arc's render instance.
// Each block goes when its owner lands.
#include <cstdint>

#include "common/kernel/maths.h"

class Entity_Client;
class Human_Client;
class Wall_Client;
struct VertexBuffer;

// ---- humans: the uses left of the item in a slot (rounds of a counted item)
int32_t Human_Client_GetItemCount(const Human_Client* human, int32_t slot);

// ---- the throw arc's render instance (a triangle strip over a 2048-vertex
// buffer), until run-time strips are drawn: the index is journaled, the
// vertices stay with the waypoint
int32_t ArcInstance_Create();
void ArcInstance_Remove(int32_t index);
