#pragma once
// The developer views' shared pieces that tests and tools reach.
#include <cstdint>

struct Vector3;
// Called with every draw the developer views make before it is made: the
// primitive, the vertex (or index) count, the first vertex's position and
// the packed colour (red in the low byte). Null in the game.
extern void (*g_DebugViewDrawHook)(int32_t primitive, int32_t count, const Vector3& first, uint32_t color);

// The collision view's batches: `lines` lines drawn from client memory in
// batches of at most 512 vertices; writes the line count of each batch (at
// most `capacity`) and returns how many batches there are.
int32_t DebugViews_CollisionBatches(int32_t lines, int32_t* out, int32_t capacity);

class Pathfinder;
// The pathfinder view's texels: each cell's flags word, low byte first, row
// by row; cells beyond the grid stay as they are.
void GameRenderer_FillPathfinderTexels(const Pathfinder& finder, uint8_t* texels, int32_t width, int32_t height);
