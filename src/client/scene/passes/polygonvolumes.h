#pragma once
// Vision polygons (fans: the eye first, then the rim in order) extruded into
// closed prisms and counted into the stencil (GameRenderer::DrawPolygonVolumes).
#include <cstdint>

// The most rim-and-centre points a polygon may have to be drawn as a volume.
constexpr int32_t kPolygonVolumeMaxPoints = 256;
// Strip indices of the largest volume: 6 x 256 + 2.
constexpr int32_t kPolygonVolumeIndexCapacity = 1538;

// The triangle-strip indices of a fan prism of n points: top ring 0 .. n-1
// (0 the centre), bottom ring n .. 2n-1. Top cap, bottom cap, then the walls
// round the rim, joined by degenerate triangles; 6n + 2 indices, cut at the
// capacity. n below 2 gives none.
void BuildPrismStripIndices(int32_t pointCount, uint16_t* indices, int32_t capacity, int32_t* indexCount);
