#pragma once
// STAND-IN for what the map set-up calls of pieces that land later: the
// terrain's map layers, and the ground-occlusion, terrain-bounce and
// fog-of-war passes (GameRenderer members, defined in the .cpp). Each
// journals its call and does nothing else.
#include <cstdint>

#include "common/kernel/array.h"

namespace Terrain {
// The map's terrain layer mask and material index, when it has them.
void LoadMapLayers(const char* mapName, int32_t width, int32_t height, const Array<char*>& materials);
}  // namespace Terrain
