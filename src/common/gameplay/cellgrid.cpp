#include "common/gameplay/cellgrid.h"

#include <cmath>

namespace {
// round(v / 4) with halves away from zero, in the integer steps the grid has
// always used; saturated so far-off or broken points stay representable.
int32_t RoundToCell(float v) {
  if (std::isnan(v)) return 0;
  if (v > 1.0e9f) v = 1.0e9f;
  if (v < -1.0e9f) v = -1.0e9f;
  const float shifted = v + (v > 0.0f ? 2.0f : (v < 0.0f ? -2.0f : 0.0f));
  return int32_t(shifted) / 4;
}
}  // namespace

int32_t CellGrid::GetCellIndex(float x, float z) const {
  if (width <= 0 || height <= 0) return 0;
  int32_t column = RoundToCell(x) + (width - 1) / 2;
  int32_t row = RoundToCell(z) + (height - 1) / 2;
  if (column < 0) column = 0;
  if (column >= width) column = width - 1;
  if (row < 0) row = 0;
  if (row >= height) row = height - 1;
  return column + row * width;
}

int32_t* CellGrid::GetCell(int32_t index) {
  if (!cells || index < 0 || index >= width * height) return nullptr;
  return cells + index * kWordsPerCell;
}

int32_t CellGrid::Unreserve(uint32_t humanId, float x, float z) {
  int32_t* cell = GetCell(GetCellIndex(x, z));
  // Id 0 marks a free pair: no human holds it.
  if (!cell || humanId == 0) return 2;
  for (int32_t pair = 0; pair < kReservations; ++pair) {
    if (uint32_t(cell[pair * 2]) == humanId) {
      cell[pair * 2] = 0;
      return pair;
    }
  }
  return 2;
}

void CellGrid::Free() {
  delete[] cells;
  cells = nullptr;
  width = 0;
  height = 0;
}
