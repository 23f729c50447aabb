#pragma once
// The 32-bit hash behind Math_NoiseHash01 (maths.h), for code that needs
// the whole word (a new random seed) rather than a value in [0, 1).
#include <cstdint>

// The noise hash of b + a x 0xB5297A4D; Math_NoiseHash01(a, b) is its low 24 bits / 2^24.
uint32_t Math_NoiseHash32(uint32_t a, uint32_t b);
