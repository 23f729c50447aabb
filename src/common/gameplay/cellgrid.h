#pragma once
// The server's investigation grid: 4 m cells centred on the map origin. NPCs
// reserve a cell before walking to it, so at most two head for one area at a
// time; deaths are counted per cell and human type.
#include <cstdint>

struct CellGrid {
  // Words of one cell: two reservation pairs {human entity id, expiry time},
  // then one counter per human type.
  static constexpr int32_t kWordsPerCell = 9;
  static constexpr int32_t kReservations = 2;
  static constexpr int32_t kCounterBase = 4;
  static constexpr int32_t kCounters = 5;
  static constexpr float kCellSize = 4.0f;

  int32_t* cells = nullptr;  // width x height cells, row-major (new[] storage)
  int32_t width = 0;         // cells
  int32_t height = 0;        // cells

  CellGrid() = default;
  ~CellGrid() { Free(); }
  CellGrid(const CellGrid&) = delete;
  CellGrid& operator=(const CellGrid&) = delete;

  // The cell under (x, z), clamped to the grid; 0 for an empty grid.
  int32_t GetCellIndex(float x, float z) const;
  // The nine words of a cell; null for an empty grid or an index outside it.
  int32_t* GetCell(int32_t index);
  // Releases the human's reservation of the cell under (x, z): the freed
  // pair's number (0 or 1, its expiry time kept), or 2 when it held none.
  int32_t Unreserve(uint32_t humanId, float x, float z);
  void Free();
};
