#pragma once
// Strings, colours and the program-wide name hash.
#include <cstdint>

namespace Utils {
constexpr uint32_t kHashSeed = 5381;

// djb2 over unsigned bytes: h = h * 33 + byte (mod 2^32). A null text gives the seed.
// Callers give an empty or missing name the hash 0 themselves.
uint32_t HashString(const char* text, uint32_t seed = kHashSeed);
}  // namespace Utils
