// The server's investigation grid: cell index rounding and clamping, and
// releasing reservations.
#include <gtest/gtest.h>

#include <cmath>

#include "common/gameplay/cellgrid.h"

// Cells are 4 m wide and the middle one is centred on the origin, so in 7 columns x from -2 up to
// but not including 2 is column 3, and 6.0 is already column 5. Far positions clamp to the edge,
// and NaN lands in the middle column.
TEST(GameplayCellGrid, CellIndexTable) {
  CellGrid grid;
  grid.width = 7;
  grid.height = 5;
  grid.cells = new int32_t[7 * 5 * CellGrid::kWordsPerCell]();
  struct Case {
    float x, z;
    int32_t column, row;
  };
  const Case cases[] = {
      {0.0f, 0.0f, 3, 2},          {1.9f, 0.0f, 3, 2},    {2.0f, 0.0f, 4, 2},  {2.1f, 0.0f, 4, 2},
      {-1.9f, 0.0f, 3, 2},         {-2.1f, 0.0f, 2, 2},   {5.9f, -6.1f, 4, 0}, {6.0f, 6.0f, 5, 4},
      {100.0f, 0.0f, 6, 2},        {-100.0f, 0.0f, 0, 2}, {0.0f, -9.0f, 3, 0}, {0.0f, 1e30f, 3, 4},
      {std::nanf(""), 0.0f, 3, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(grid.GetCellIndex(c.x, c.z), c.column + c.row * 7) << c.x << ", " << c.z;

  // With no cells, the index still comes out as 0 and Unreserve answers 2, its "nothing released"
  // result.
  CellGrid empty;
  EXPECT_EQ(empty.GetCellIndex(3.0f, 3.0f), 0);
  EXPECT_EQ(empty.Unreserve(5, 0.0f, 0.0f), 2);
}

TEST(GameplayCellGrid, Unreserve) {
  CellGrid grid;
  grid.width = 3;
  grid.height = 3;
  grid.cells = new int32_t[3 * 3 * CellGrid::kWordsPerCell]();
  // x = 4 rounds one column right of the centre: column 2, row 1, index 5.
  int32_t* cell = grid.GetCell(grid.GetCellIndex(4.0f, 0.0f));
  ASSERT_NE(cell, nullptr);
  cell[0] = 17, cell[1] = 5000;  // pair 0
  cell[2] = 23, cell[3] = 0;     // pair 1
  EXPECT_EQ(grid.Unreserve(23, 4.0f, 0.0f), 1);
  EXPECT_EQ(cell[2], 0);
  EXPECT_EQ(grid.Unreserve(23, 4.0f, 0.0f), 2);  // already released
  EXPECT_EQ(grid.Unreserve(17, 0.0f, 0.0f), 2);  // another cell
  // (5, 1) rounds to the same cell as (4, 0), so the exact reserving position isn't needed.
  EXPECT_EQ(grid.Unreserve(17, 5.0f, 1.0f), 0);
  EXPECT_EQ(cell[0], 0);
  EXPECT_EQ(cell[1], 5000);                     // the expiry stays
  // Both ids in this cell are 0 by now, so a plain search for 0 would report pair 0.
  EXPECT_EQ(grid.Unreserve(0, 4.0f, 0.0f), 2);  // id 0 holds nothing
  grid.Free();
  EXPECT_EQ(grid.cells, nullptr);
  EXPECT_EQ(grid.width, 0);
  EXPECT_EQ(grid.GetCell(0), nullptr);
}
