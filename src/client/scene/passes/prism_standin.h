#pragma once
// STAND-IN for the fog-of-war pass's prism indices, until that pass lands
// (it owns the real BuildPrismStripIndices).
#include <cstdint>

// The triangle-strip indices of a fan prism of n points (top ring 0 .. n - 1
// with the fan centre at 0, bottom ring n .. 2n - 1): 6n + 2 indices, capped
// at the capacity.
void BuildPrismStripIndices(int32_t n, uint16_t* indices, int32_t capacity, int32_t* indexCount);
