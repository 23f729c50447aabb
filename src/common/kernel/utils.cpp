/*
 * Hashes text byte by byte; passing an earlier result as seed continues that hash.
 */
#include "common/kernel/utils.h"

namespace Utils {
uint32_t HashString(const char* text, uint32_t seed) {
  if (!text) return seed;
  uint32_t h = seed;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) h = h * 33u + *p;
  return h;
}
}  // namespace Utils
