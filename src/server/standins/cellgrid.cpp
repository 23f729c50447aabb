// STAND-IN for the investigation grid (see cellgrid.h).
#include "server/standins/cellgrid.h"

namespace {
// round(v / 4), half away from zero.
int32_t RoundQuarter(float v) {
  // Adding 2 towards the sign of v before truncation gives the rounding: 5.9 becomes 7 and then
  // cell 1, 6.0 becomes 8 and then cell 2, and -6.0 gives -2.
  const int32_t shifted = int32_t(v + (v > 0.0f ? 2.0f : (v < 0.0f ? -2.0f : 0.0f)));
  return shifted / 4;
}
}  // namespace

int32_t CellGrid::GetCellIndex(float x, float z) const {
  if (width <= 0 || height <= 0) return 0;
  // The offset puts the map origin in the middle cell: with width 10, x = 0 falls in column 4.
  // Points beyond the grid are clamped to its edge cells.
  int32_t column = RoundQuarter(x) + (width - 1) / 2;
  int32_t row = RoundQuarter(z) + (height - 1) / 2;
  if (column < 0) column = 0;
  if (column >= width) column = width - 1;
  if (row < 0) row = 0;
  if (row >= height) row = height - 1;
  return column + row * width;
}

int32_t CellGrid::Unreserve(uint32_t humanId, float x, float z) {
  if (!cells) return 2;
  int32_t* cell = cells + GetCellIndex(x, z) * kWordsPerCell;
  for (int32_t pair = 0; pair < 2; ++pair) {
    if (uint32_t(cell[pair * 2]) == humanId) {
      // Only the id is cleared; the expiry word keeps its old value.
      cell[pair * 2] = 0;
      return pair;
    }
  }
  return 2;
}

void CellGrid::Free() {
  delete[] cells;
  cells = nullptr;
  width = height = 0;
}
