#pragma once
// STAND-IN for the server's investigation grid of the gameplay queries, which
// have not landed yet: the record and the few operations the server calls.
// Cells are 4 m squares centred on the map origin; each holds two reservation
// pairs (human id, expiry time) and five counters by human type.
#include <cstdint>

struct CellGrid {
  static constexpr int32_t kWordsPerCell = 9;

  int32_t* cells = nullptr;
  int32_t width = 0;   // cells
  int32_t height = 0;  // cells

  CellGrid() = default;
  ~CellGrid() { Free(); }
  CellGrid(const CellGrid&) = delete;
  CellGrid& operator=(const CellGrid&) = delete;

  int32_t GetCellIndex(float x, float z) const;
  // The freed pair (0 or 1), or 2 when the human held none.
  int32_t Unreserve(uint32_t humanId, float x, float z);
  void Free();
};
