// STAND-IN for the fog-of-war pass's prism indices (see prism_standin.h).
#include "client/scene/passes/prism_standin.h"

void BuildPrismStripIndices(int32_t n, uint16_t* indices, int32_t capacity, int32_t* indexCount) {
  int32_t count = 0;
  auto put = [&](int32_t index) {
    if (count < capacity) indices[count++] = uint16_t(index);
  };
  if (n >= 2 && indices && capacity > 0) {
    // Top cap: the centre repeated between the rim points.
    for (int32_t i = 1; i < n; ++i) put(0), put(i);
    put(0), put(0), put(n), put(n);
    // Bottom cap.
    for (int32_t i = 1; i < n; ++i) put(n + i), put(n);
    put(n + 1), put(n + 1);
    // Walls along the rim and back to its first point.
    for (int32_t i = 1; i < n; ++i) put(i), put(n + i);
    put(1), put(n + 1);
  }
  if (indexCount) *indexCount = count;
}
