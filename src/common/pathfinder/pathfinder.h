#pragma once
// The navigation grid of one game: 4 cells per metre over the whole map,
// centred on the world origin. Obstacles are drawn into the cells by owner id;
// A* paths, a 4-neighbour reachability test, line tests, free-cell tests and
// the nearest sniper-free search run on it.
#include <cstdint>

#include "core/array.h"
#include "core/maths.h"

class Pathfinder {
 public:
  static constexpr uint32_t kSniperFlag = 0x1000;
  static constexpr uint32_t kUnderMask = 0xFFFF001Fu;  // physics bits and owner id
  static constexpr int32_t kGoalSpiral = 625;  // the 25 x 25 square around a blocked goal
  // Results of GetPath.
  enum ePathResult : int32_t { PATH_FOUND = 0, PATH_FAILED = 1, PATH_SUBSTITUTE = 2 };

  struct sCell {
    int16_t x = 0;  // column
    int16_t y = 0;  // row
    uint16_t stamp = 0;
    uint32_t flags = 0;  // physics bits 0-4, sniper 0x1000, clearance, owner id in 16-31
    int32_t parent = -1;
    uint32_t g = 0;          // cost from the start (wider than the costs a long path sums to)
    uint32_t h = 0;          // estimate to the goal
    int32_t openIndex = -1;  // position in the open list while open
  };

  Pathfinder();
  ~Pathfinder();
  Pathfinder(const Pathfinder&) = delete;
  Pathfinder& operator=(const Pathfinder&) = delete;

  // The largest map the grid holds: 4 cells a metre, cell coordinates in 16
  // bits (8,191 m a side), at most 2^24 cells (1,048,576 square metres).
  static constexpr int32_t kMaxSideMeters = 32767 / 4;
  static constexpr int64_t kMaxAreaSquareMeters = (int64_t(1) << 24) / 16;
  // Positive sizes within those bounds.
  static bool IsValidMapSize(int64_t widthMeters, int64_t heightMeters);

  // Sizes and clears the grid for a map of the given size in metres.
  void Init(int32_t widthMeters, int32_t heightMeters, int32_t unused);
  // Borders, cell coordinates and (when asked) the clearance flags.
  void Finalize(uint32_t clearanceFlag, bool computeClearance);

  // Draw (mode 0) or erase (mode 1) an obstacle; `flags` carries the owner id in bits 16-31.
  // A cell remembers the obstacle its owner drew over: erasing the owner
  // gives that one back; erasing that one first forgets it.
  void StampCircle(float radius, const Vector3& centre, uint32_t flags, int32_t mode);
  // Points are (x, z).
  void StampPolygon(const Vector2* points, int32_t count, uint32_t flags, int32_t mode);
  // Recomputes the 8 x 8 block words over a cell range (end exclusive).
  void UpdateBlockSummary(int32_t c0, int32_t r0, int32_t c1, int32_t r1);

  // Path between two world points (x and z used); the points stay valid until
  // the next search. False when the search failed.
  bool FindPath(const Vector3& start, const Vector3& goal, Vector3*& outPoints, int32_t& outCount,
                uint32_t mask, uint32_t avoidFlags);
  int32_t GetPath(Vector3* outPoints, int32_t& outCount, int32_t capacity, uint32_t mask, uint32_t avoidFlags,
                  int32_t startColumn, int32_t startRow, int32_t goalColumn, int32_t goalRow);
  bool IsReachable(const Vector3& start, const Vector3& goal);

  // True when a cell on the line (the from cell excepted) shares a bit with the mask.
  bool TestLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t mask, int32_t* outBlockingCell);
  bool IsLineBlocked(uint32_t mask, float fromX, float fromZ, float toX, float toZ);
  bool FindLineBlock(uint32_t mask, Vector3& outPoint, float fromX, float fromZ, float toX, float toZ);
  bool IsFree(float x, float z, uint32_t mask) const;
  uint32_t GetCellFlags(float x, float z) const;
  Vector3 ClampSegmentToMap(const Vector3& from, const Vector3& to) const;
  bool FindNearestSniperFreeBlock(Vector3& outPoint, float x, float z) const;

  // ---- grid access
  int32_t GetWidth() const { return width_; }
  int32_t GetHeight() const { return height_; }
  uint32_t GetBlockingMask() const { return blockingMask_; }
  uint32_t GetClearanceFlag() const { return clearanceFlag_; }
  const sCell* GetCells() const { return cells_; }
  sCell* GetCell(int32_t column, int32_t row);
  uint32_t GetBlockWord(int32_t blockColumn, int32_t blockRow) const;
  int32_t GetBlockColumns() const { return (width_ + 7) / 8; }
  int32_t GetBlockRows() const { return (height_ + 7) / 8; }
  int32_t ColumnOf(float x) const;
  int32_t RowOf(float z) const;
  Vector3 CellCentre(int32_t column, int32_t row) const;
  bool Inside(int32_t column, int32_t row) const {
    return column >= 0 && row >= 0 && column < width_ && row < height_;
  }

  // Square spiral around (0, 0): (0, 0), (1, 0), (1, 1), (0, 1), (-1, 1), ...
  struct sSpiral {
    int32_t x = 0, y = 0, dx = 0, dy = -1, steps = 0;
  };
  // Moves one step; answers whether the steps taken so far, plus one, stay below the budget.
  static bool SpiralStep(sSpiral& s, int32_t budget);

 private:
  void BeginSearch();
  void PushOpen(int32_t cell, int32_t parent, uint32_t g, uint32_t h);
  int32_t PopBest();
  void Reposition(int32_t cell);  // after its g changed
  void HeapUp(int32_t i);
  void HeapDown(int32_t i);
  bool Less(int32_t a, int32_t b) const;
  bool Blocked(int32_t column, int32_t row, uint32_t mask) const;
  // Walks the cells from (x0, y0) to (x1, y1), the start left out; true with the
  // first blocked cell (which may lie outside the grid).
  bool FirstBlockedOnLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t mask, int32_t& column,
                          int32_t& row) const;
  void Stamp(int32_t column, int32_t row, uint32_t flags, int32_t mode);

  // The cells of recently stamped polygons by their exact points (pathfinder.cpp).
  struct sFootprint;
  sFootprint* footprints_ = nullptr;

  int32_t width_ = 0;
  int32_t height_ = 0;
  uint32_t blockingMask_ = 12;
  sCell* cells_ = nullptr;
  // Per cell, what its owner's draw covered: physics bits 0-4, their owner id
  // in 16-31. Kept beside the cells, which the searches walk.
  uint32_t* under_ = nullptr;
  int32_t cellCapacity_ = 0;
  uint32_t clearanceFlag_ = 0;
  uint32_t* blocks_ = nullptr;
  int32_t blockCapacity_ = 0;
  uint16_t openStamp_ = 0;
  uint16_t closedStamp_ = 1;
  // The open list in its list order, and a heap over it keyed by (g + h, position).
  int32_t* openCells_ = nullptr;
  int32_t openCount_ = 0;
  struct sHeapNode {
    uint32_t f;
    int32_t position;
  };
  sHeapNode* heap_ = nullptr;
  int32_t* heapIndex_ = nullptr;  // by list position
  Array<Vector3> pathPoints_;
};
