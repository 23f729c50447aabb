#pragma once
// The developer views that read the server's humans, brains, cover points
// and points of interest while the client draws its frame. They live here,
// where the process holds both games; the client only knows them through
// the renderer's hooks (GameRenderer_SetServerDebugViews). Server humans are
// looked up by id in every call: no pointer is kept across frames.
#include <cstdint>

#include "core/maths.h"

class GameRenderer;
class Human_Server;

// Hands the views to the renderer; Unregister takes them back.
void ServerDebugViews_Register();
void ServerDebugViews_Unregister();

// The hooks themselves (see sServerDebugViews).
void ServerDebugViews_DrawWorld(GameRenderer& renderer, uint32_t hoveredId, const Vector3& ground);
void ServerDebugViews_DrawHoveredLines(GameRenderer& renderer, uint32_t hoveredId);
void ServerDebugViews_DrawHumans(GameRenderer& renderer, uint32_t hoveredId);

// The hovered human's lines of the "AI" window, into the current window.
void ServerDebugViews_DrawHumanLines(Human_Server* human);
// One of the 13 firearm state names, "UNKNOWN" outside the table.
const char* ServerDebugViews_FirearmStateName(int32_t state);
// "PINNED" above 0.5, "SUPPRESSED" above 0.25, else "Not suppressed".
const char* ServerDebugViews_SuppressionText(float level);
// The label over a human: false when it shows none (an NPC brain below 1 health).
bool ServerDebugViews_FormatLabel(const Human_Server* human, char* out, int32_t size);
