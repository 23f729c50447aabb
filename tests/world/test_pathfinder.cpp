// Navigation grid: sizes, stamps, clearance, A* rules against a plain
// list-scanning search, reachability, line tests and the sniper-free search.
#include "common/pathfinder/pathfinder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "collision_fixture.h"

using coltest::LogCapture;

namespace {

using Cells = std::vector<std::pair<int, int>>;

struct Grid {
  Pathfinder pf;
  int sc = -1, sr = -1, gc = -1, gr = -1;
  // '#' blocks movement and vision, 'v' vision only, 'S' start, 'G' goal,
  // anything else is free. Sides must be multiples of 4 cells.
  explicit Grid(const std::vector<std::string>& rows, bool clearance = true) {
    int h = int(rows.size()), w = int(rows[0].size());
    pf.Init(w / 4, h / 4, 0);
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        char ch = rows[r][c];
        pf.GetCell(c, r)->flags = ch == '#' ? 12u : ch == 'v' ? 8u : 0u;
        if (ch == 'S') sc = c, sr = r;
        if (ch == 'G') gc = c, gr = r;
      }
    pf.Finalize(8192, clearance);
  }
  int Path(Cells& out, uint32_t mask = 4, uint32_t avoid = 0, int capacity = 256) {
    std::vector<Vector3> points(size_t(std::max(capacity, 1)));
    int count = -1;
    int result = pf.GetPath(points.data(), count, capacity, mask, avoid, sc, sr, gc, gr);
    out.clear();
    for (int i = 0; i < count; ++i) out.emplace_back(pf.ColumnOf(points[i].x), pf.RowOf(points[i].z));
    return result;
  }
};

// The search as a plain unsorted list scanned for the minimum.
int ReferencePath(Pathfinder& pf, int sc, int sr, int gc, int gr, uint32_t mask, uint32_t avoid, Cells& out) {
  const int w = pf.GetWidth(), h = pf.GetHeight();
  const Pathfinder::sCell* cells = pf.GetCells();
  auto inside = [&](int c, int r) { return c >= 0 && r >= 0 && c < w && r < h; };
  auto freeAt = [&](int c, int r) { return inside(c, r) && !(cells[c + r * w].flags & mask); };
  bool goalFree = freeAt(gc, gr);
  if (!goalFree) {
    Pathfinder::sSpiral s;
    for (int k = 0; k < 625; ++k) {
      if (freeAt(gc + s.x, gr + s.y)) {
        gc += s.x, gr += s.y;
        break;
      }
      Pathfinder::SpiralStep(s, 625);
    }
  }
  const int n = w * h, goal = gc + gr * w;
  std::vector<int> state(n, 0), parent(n, -1), g(n, 0), hh(n, 0), open;
  auto push = [&](int cell, int from, int cost) {
    state[cell] = 1, parent[cell] = from, g[cell] = cost;
    hh[cell] = 10 * (std::abs(cell % w - gc) + std::abs(cell / w - gr));
    open.push_back(cell);
  };
  int start = sc + sr * w, substitute = start, end = -1;
  push(start, -1, 0);
  while (!open.empty()) {
    size_t best = 0;
    for (size_t i = 1; i < open.size(); ++i)
      if (g[open[i]] + hh[open[i]] < g[open[best]] + hh[open[best]]) best = i;
    int cur = open[best];
    open[best] = open.back();
    open.pop_back();
    state[cur] = 2;
    if (cur == goal) {
      end = goal;
      break;
    }
    int c = cur % w, r = cur / w, pen = (cells[cur].flags & avoid) ? 20 : 0;
    bool up = freeAt(c, r - 1), left = freeAt(c - 1, r), right = freeAt(c + 1, r), down = freeAt(c, r + 1);
    struct N {
      bool ok;
      int c, r, step;
    } next[8] = {{up, c, r - 1, 10},
                 {left, c - 1, r, 10},
                 {right, c + 1, r, 10},
                 {down, c, r + 1, 10},
                 {up && left && freeAt(c - 1, r - 1), c - 1, r - 1, 14},
                 {up && right && freeAt(c + 1, r - 1), c + 1, r - 1, 14},
                 {down && left && freeAt(c - 1, r + 1), c - 1, r + 1, 14},
                 {down && right && freeAt(c + 1, r + 1), c + 1, r + 1, 14}};
    for (const N& nb : next) {
      if (!nb.ok) continue;
      int id = nb.c + nb.r * w;
      if (state[id] == 2) continue;
      int cost = g[cur] + nb.step + pen;
      if (state[id] == 0) {
        push(id, cur, cost);
        if (hh[id] < hh[substitute]) substitute = id;
      } else if (cost < g[id] + ((cells[id].flags & avoid) ? 20 : 0)) {
        parent[id] = cur, g[id] = cost;
      }
    }
  }
  bool reached = end == goal;
  if (end < 0) end = substitute;
  out.clear();
  out.emplace_back(end % w, end / w);
  int anchor = end, previous = end;
  for (int cell = parent[end]; cell >= 0; cell = parent[cell]) {
    if (previous != anchor && pf.TestLine(anchor % w, anchor / w, cell % w, cell / w, mask, nullptr)) {
      out.emplace_back(previous % w, previous / w);
      anchor = previous;
    }
    previous = cell;
  }
  std::reverse(out.begin(), out.end());
  return goalFree && reached ? 0 : 2;
}

}  // namespace

TEST(Pathfinder, SizesCentresAndBadSizes) {
  Pathfinder pf;
  pf.Init(40, 30, 0);
  EXPECT_EQ(pf.GetWidth(), 160);
  EXPECT_EQ(pf.GetHeight(), 120);
  EXPECT_EQ(pf.GetBlockColumns(), 20);
  EXPECT_EQ(pf.GetBlockRows(), 15);
  Vector3 c = pf.CellCentre(0, 0);
  EXPECT_FLOAT_EQ(c.x, -19.875f);
  EXPECT_FLOAT_EQ(c.z, -14.875f);
  EXPECT_EQ(pf.ColumnOf(0.0f), 80);
  EXPECT_EQ(pf.ColumnOf(-20.2f), 0);  // truncation toward zero
  EXPECT_EQ(pf.ColumnOf(-20.3f), -1);
  pf.Finalize(8192, true);
  // Outside the map reads as the blocking mask.
  EXPECT_EQ(pf.GetCellFlags(100, 0), 12u);
  EXPECT_TRUE(pf.IsFree(100, 0, 0x10));
  EXPECT_FALSE(pf.IsFree(100, 0, 4));
  EXPECT_TRUE(pf.IsFree(0, 0, 4));

  for (auto size : {std::pair<int, int>{0, 10}, {10, -3}, {100000, 10}, {5000, 5000}}) {
    LogCapture log;
    Pathfinder bad;
    bad.Init(size.first, size.second, 0);
    bad.Finalize(8192, true);
    EXPECT_EQ(bad.GetWidth(), 0);
    EXPECT_EQ(log.Count("[Error] Pathfinder::Init() invalid map size"), 1);
    Vector3* points = nullptr;
    int count = -1;
    EXPECT_FALSE(bad.FindPath(Vector3(), Vector3(1, 0, 1), points, count, 4, 0));
    EXPECT_EQ(count, 0);  // an unsized grid has no room for the start-outside point
    EXPECT_FALSE(bad.IsReachable(Vector3(), Vector3(1, 0, 1)));
    Vector3 p;
    EXPECT_FALSE(bad.FindNearestSniperFreeBlock(p, 0, 0));
    bad.StampCircle(2, Vector3(), 4, 0);
    bad.UpdateBlockSummary(0, 0, 100, 100);
  }
}

TEST(Pathfinder, SpiralOrder) {
  const int expected[][2] = {{0, 0},  {1, 0},  {1, 1},  {0, 1}, {-1, 1}, {-1, 0}, {-1, -1},
                             {0, -1}, {1, -1}, {2, -1}, {2, 0}, {2, 1},  {2, 2},  {1, 2}};
  Pathfinder::sSpiral s;
  for (const auto& e : expected) {
    EXPECT_EQ(s.x, e[0]);
    EXPECT_EQ(s.y, e[1]);
    Pathfinder::SpiralStep(s, 100);
  }
  Pathfinder::sSpiral t;
  EXPECT_TRUE(Pathfinder::SpiralStep(t, 3));   // 1 step taken, 2 < 3
  EXPECT_FALSE(Pathfinder::SpiralStep(t, 3));  // 2 steps, 3 < 3 fails
}

TEST(Pathfinder, StampCircleAndPolygonCells) {
  Pathfinder pf;
  pf.Init(4, 4, 0);  // 16 x 16 cells, (8, 8) holds the origin's corner
  pf.StampCircle(0.5f, Vector3(0, 0, 0), 4 | (7u << 16), 0);
  const char* circle[] = {"..##..", ".####.", "######", "######", ".####.", "..##.."};
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) {
      bool inPicture = r >= 5 && r <= 10 && c >= 5 && c <= 10 && circle[r - 5][c - 5] == '#';
      EXPECT_EQ(pf.GetCell(c, r)->flags, inPicture ? (4u | (7u << 16)) : 0u) << c << "," << r;
    }
  Pathfinder poly;
  poly.Init(4, 4, 0);
  Vector2 square[4] = {Vector2(-0.5f, -0.5f), Vector2(0.5f, -0.5f), Vector2(0.5f, 0.5f),
                       Vector2(-0.5f, 0.5f)};
  poly.StampPolygon(square, 4, 8 | (3u << 16), 0);
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) {
      bool in = r >= 6 && r <= 9 && c >= 6 && c <= 9;
      EXPECT_EQ(poly.GetCell(c, r)->flags, in ? (8u | (3u << 16)) : 0u) << c << "," << r;
    }
  // A thin diagonal outline marks the cells its edges cross.
  Vector2 sliver[3] = {Vector2(-1.9f, -1.9f), Vector2(1.9f, 1.9f), Vector2(1.9f, 1.85f)};
  poly.StampPolygon(sliver, 3, 2 | (4u << 16), 0);
  for (int i = 1; i < 15; ++i) EXPECT_NE(poly.GetCell(i, i)->flags & 2, 0u) << i;
}

TEST(Pathfinder, DrawKeepsOwnBitsAndEraseOnlyOnMatchingId) {
  Pathfinder pf;
  pf.Init(4, 4, 0);
  pf.Finalize(8192, true);
  pf.GetCell(7, 7)->flags |= 0x10 | 0x1000;  // own physics bit and the sniper flag
  uint32_t a = 4 | (1u << 16), b = 8 | (2u << 16);
  Vector2 square[4] = {Vector2(-0.5f, -0.5f), Vector2(0.5f, -0.5f), Vector2(0.5f, 0.5f),
                       Vector2(-0.5f, 0.5f)};
  pf.StampPolygon(square, 4, a, 0);
  // Keeps 0x10 and the sniper flag: sight is a property of the place, and
  // the AI asks about the cells its humans stand on.
  EXPECT_EQ(pf.GetCell(7, 7)->flags, 0x1014u | (1u << 16));
  EXPECT_EQ(pf.GetCell(6, 6)->flags, a);                   // and the clearance bits
  pf.StampCircle(0.1f, Vector3(0.3f, 0, 0.3f), b, 0);      // B draws over part of A
  uint32_t overB = pf.GetCell(9, 9)->flags;
  EXPECT_EQ(overB, 0xCu | (2u << 16));
  EXPECT_EQ(pf.GetCell(8, 8)->flags >> 16, 2u);
  pf.StampPolygon(square, 4, a, 1);           // A erases
  EXPECT_EQ(pf.GetCell(9, 9)->flags, overB);  // B's cells stay
  EXPECT_EQ(pf.GetCell(8, 8)->flags >> 16, 2u);
  EXPECT_EQ(pf.GetCell(6, 6)->flags, 0u);     // A's own cells are clear
  EXPECT_EQ(pf.GetCell(7, 7)->flags, 0x1010u);  // the cell's own bit and the sniper flag stay
  pf.StampCircle(0.1f, Vector3(0.3f, 0, 0.3f), b, 1);
  // B's bit and id go, and A's too: A went away from under B.
  EXPECT_EQ(pf.GetCell(9, 9)->flags, 0u);
  EXPECT_EQ(pf.GetCell(10, 9)->flags, 0u);
}

// Two obstacles on one cell, B drawn over A, erased in either order: the cell
// is as the one left standing drew it, its bits and its id, then empty.
TEST(Pathfinder, ErasingTheObstacleOnTopGivesBackTheOneUnderneath) {
  const uint32_t a = 0xF | (1u << 16), b = 0x7 | (2u << 16);  // a door (blocks vision), a man (does not)
  struct Case {
    const char* name;
    bool topFirst;
    uint32_t afterFirst;
  } const cases[] = {
      {"the man steps away, then the door swings", true, a},
      {"the door swings from under the man, then he steps away", false, (a & 0xFFFFu) | b},
  };
  Vector2 square[4] = {Vector2(-0.5f, -0.5f), Vector2(0.5f, -0.5f), Vector2(0.5f, 0.5f), Vector2(-0.5f, 0.5f)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pathfinder pf;
    pf.Init(4, 4, 0);
    pf.Finalize(0, false);
    pf.StampPolygon(square, 4, a, 0);
    pf.StampCircle(0.1f, Vector3(0.3f, 0, 0.3f), b, 0);
    EXPECT_EQ(pf.GetCell(9, 9)->flags, (a & 0xFFFFu) | b);
    if (c.topFirst) {
      pf.StampCircle(0.1f, Vector3(0.3f, 0, 0.3f), b, 1);
      EXPECT_EQ(pf.GetCell(9, 9)->flags, c.afterFirst);  // A's movement bit and id are back
      pf.StampPolygon(square, 4, a, 1);
    } else {
      pf.StampPolygon(square, 4, a, 1);
      EXPECT_EQ(pf.GetCell(9, 9)->flags, c.afterFirst);  // B's cell stays B's
      pf.StampCircle(0.1f, Vector3(0.3f, 0, 0.3f), b, 1);
    }
    EXPECT_EQ(pf.GetCell(9, 9)->flags, 0u);
    EXPECT_EQ(pf.GetCell(6, 6)->flags, 0u);
  }
}

TEST(Pathfinder, ClearanceFlags) {
  Grid g({"################",  //
          "#..............#",  //
          "#..............#",  //
          "#..............#",  //
          "#..............#",  //
          "#..............#",  //
          "#..............#",  //
          "################"});
  EXPECT_EQ(g.pf.GetCell(1, 1)->flags, 0x2000u);
  EXPECT_EQ(g.pf.GetCell(2, 2)->flags, 0x4000u);
  EXPECT_EQ(g.pf.GetCell(3, 3)->flags, 0u);
  EXPECT_EQ(g.pf.GetCell(0, 3)->flags, 12u);
  EXPECT_EQ(g.pf.GetCell(3, 2)->flags, 0x4000u);
  Grid none({"........", "........", "........", "........"}, false);
  EXPECT_EQ(none.pf.GetCell(1, 1)->flags, 0u);
  EXPECT_EQ(none.pf.GetCell(0, 0)->flags, 12u);  // borders always
}

TEST(Pathfinder, PathShapes) {
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    int result;
    Cells points;
  } cases[] = {
      {"open ground: one point",
       {"############", "#S........G#", "#..........#", "############"},
       0,
       {{10, 1}}},
      {"around one corner: the corner cell and the goal",
       {"########",  //
        "#S.....#",  //
        "#####..#",  //
        "#####..#",  //
        "#####G.#",  //
        "#####..#",  //
        "#####..#",  //
        "########"},
       0,
       {{5, 1}, {5, 4}}},
      {"no diagonal step past a corner",
       {"########",  //
        "#S#....#",  //
        "#.#....#",  //
        "#..G...#",  //
        "#......#",  //
        "#......#",  //
        "#......#",  //
        "########"},
       0,
       {{1, 3}, {3, 3}}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Grid g(c.rows);
    Cells got;
    int result = g.Path(got);
    Cells reference;
    int refResult = ReferencePath(g.pf, g.sc, g.sr, g.gc, g.gr, 4, 0, reference);
    EXPECT_EQ(got, reference);
    EXPECT_EQ(result, refResult);
    if (!c.points.empty()) {
      EXPECT_EQ(result, c.result);
      EXPECT_EQ(got, c.points);
    }
  }
  // Goal in a wall: the path ends at the spiral's first free cell.
  Grid wall({"############",  //
             "#S.....##G.#",  //
             "#......##..#",  //
             "#..........#",  //
             "############",  //
             "############",  //
             "############",  //
             "############"});
  Cells got;
  EXPECT_EQ(wall.Path(got), 0);
  // Block the goal: the path ends at the spiral's first free cell.
  wall.pf.GetCell(9, 1)->flags = 12;
  EXPECT_EQ(wall.Path(got), 2);
  EXPECT_EQ(got.back(), (std::pair<int, int>{10, 1}));  // spiral: (0,0) then (1,0)
  // A goal enclosed by walls: the opened cell nearest to it (by the estimate).
  Grid closed({"############",  //
               "#S...#######",  //
               "#....#.....#",  //
               "#....#..G..#",  //
               "#....#.....#",  //
               "#....#######",  //
               "#..........#",  //
               "############"});
  EXPECT_EQ(closed.Path(got), 2);
  EXPECT_EQ(got.back(), (std::pair<int, int>{8, 6}));
}

TEST(Pathfinder, MatchesAPlainListScan) {
  // Random rooms with avoid flags and several masks: every point and result agree.
  uint32_t seed = 99;
  auto rnd = [&seed](int n) {
    seed = seed * 1103515245u + 12345u;
    return int((seed >> 8) % uint32_t(n));
  };
  for (int map = 0; map < 12; ++map) {
    std::vector<std::string> rows(32, std::string(32, '.'));
    for (int k = 0; k < 120; ++k) rows[rnd(32)][rnd(32)] = rnd(3) ? '#' : 'v';
    Grid g(rows);
    for (int q = 0; q < 40; ++q) {
      int sc = 1 + rnd(30), sr = 1 + rnd(30), gc = rnd(32), gr = rnd(32);
      uint32_t mask = q % 3 == 0 ? 4 : q % 3 == 1 ? 12 : 8;
      uint32_t avoid = q % 2 ? 0x6000 : 0;
      if (g.pf.GetCell(sc, sr)->flags & mask) continue;
      std::vector<Vector3> pts(512);
      int count = 0;
      int result = g.pf.GetPath(pts.data(), count, 512, mask, avoid, sc, sr, gc, gr);
      Cells got;
      for (int i = 0; i < count; ++i) got.emplace_back(g.pf.ColumnOf(pts[i].x), g.pf.RowOf(pts[i].z));
      Cells ref;
      int refResult = ReferencePath(g.pf, sc, sr, gc, gr, mask, avoid, ref);
      ASSERT_EQ(result, refResult) << map << "/" << q;
      ASSERT_EQ(got, ref) << map << "/" << q;
    }
  }
}

TEST(Pathfinder, AvoidFlagsKeepPathsOffWalls) {
  std::vector<std::string> rows(16, "#..............................#");
  rows[0] = rows[15] = std::string(32, '#');
  rows[1][1] = 'S';
  rows[1][30] = 'G';
  Grid g(rows);
  Cells plain, avoiding;
  EXPECT_EQ(g.Path(plain, 4, 0), 0);
  EXPECT_EQ(plain, (Cells{{30, 1}}));
  // The points only bend where the mask blocks; the chain of cells shows the way taken.
  auto chainLeavesTheWall = [&g]() {
    const Pathfinder::sCell* cells = g.pf.GetCells();
    int w = g.pf.GetWidth(), far = 0;
    for (int c = cells[30 + 1 * w].parent; c >= 0; c = cells[c].parent)
      if ((cells[c].flags & 0x6000) == 0) ++far;
    return far;
  };
  EXPECT_EQ(chainLeavesTheWall(), 0);
  EXPECT_EQ(g.Path(avoiding, 4, 0x6000), 0);
  EXPECT_EQ(avoiding, (Cells{{30, 1}}));
  EXPECT_GT(chainLeavesTheWall(), 10);
}

TEST(Pathfinder, FailuresAndCapacity) {
  Grid g({"############", "#S...#....G#", "#....#.....#", "############"});
  Cells got;
  struct Case {
    int sc, sr, gc, gr, capacity;
    int result, count;
    const char* line;
  } cases[] = {
      {-1, 1, 10, 1, 4, 1, 1, "[Error] Pathfinder::GetPath() start point outside of map\n"},
      {-1, 1, 10, 1, 0, 1, 0, "[Error] Pathfinder::GetPath() start point outside of map\n"},
      {1, 1, 10, 40, 4, 1, 0, "[Warning] Pathfinder::GetPath() end point outside of map\n"},
      {5, 1, 10, 1, 4, 1, 0, "[Error] Pathfinder::GetPath() start point inside collision\n"},
      {1, 1, 10, 1, 1, 1, 0,
       "[Error] Pathfinding failed with insufficient number of path points (1 and we space enough space for "
       "1)\n"},
      {1, 1, 2, 1, 1, 1, 0,  // even a one-point path needs room for the chain
       "[Error] Pathfinding failed with insufficient number of path points (1 and we space enough space for "
       "1)\n"},
      {1, 1, 1, 1, 1, 0, 1, nullptr},  // start is the goal
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line ? c.line : "same cell");
    LogCapture log;
    Vector3 pts[8];
    int count = -1;
    EXPECT_EQ(g.pf.GetPath(pts, count, c.capacity, 4, 0, c.sc, c.sr, c.gc, c.gr), c.result);
    EXPECT_EQ(count, c.count);
    if (c.line) {
      EXPECT_EQ(log.Count(c.line), 1);
    }
  }
}

TEST(Pathfinder, FindPathAndBorderWithMaskTwo) {
  Grid g({"################", "#..............#", "#..............#", "################"});
  Vector3* pts = nullptr;
  int count = 0;
  ASSERT_TRUE(g.pf.FindPath(Vector3(-1.5f, 0, -0.2f), Vector3(1.6f, 5, -0.1f), pts, count, 4, 0));
  ASSERT_EQ(count, 1);
  EXPECT_FLOAT_EQ(pts[0].x, g.pf.CellCentre(g.pf.ColumnOf(1.6f), 0).x);
  EXPECT_EQ(pts[0].y, 0.0f);
  // Mask 2: border cells (12) are free, the cells beyond the grid are never opened.
  Cells got;
  std::vector<Vector3> buf(64);
  int n = 0;
  EXPECT_EQ(g.pf.GetPath(buf.data(), n, 64, 2, 0, 0, 0, 15, 0), 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(g.pf.GetPath(buf.data(), n, 64, 2, 0, 0, 3, 15, 0), 0);
  for (int i = 0; i < n; ++i) EXPECT_TRUE(g.pf.Inside(g.pf.ColumnOf(buf[i].x), g.pf.RowOf(buf[i].z)));
}

TEST(Pathfinder, StampsWrap) {
  Grid g({"################", "#S.....#......G#", "#..............#", "################"});
  Cells first, later;
  g.Path(first);  // stamps the cells of the way round the wall
  // 32,767 searches that touch one cell elsewhere: the 16-bit stamps come round
  // to the first search's values, and its old marks must not count.
  Vector3 one[2];
  int n = 0;
  for (int i = 0; i < 32767; ++i) g.pf.GetPath(one, n, 2, 4, 0, 14, 2, 14, 2);
  g.Path(later);
  EXPECT_EQ(first, later);
  EXPECT_TRUE(g.pf.IsReachable(g.pf.CellCentre(1, 1), g.pf.CellCentre(14, 1)));
}

TEST(Pathfinder, ReachabilityUsesFourNeighboursAndMovementOnly) {
  Grid g({"############",  //
          "#S...#.....#",  //
          "#....#.....#",  //
          "#....v.....#",  //
          "#....#.....#",  //
          "############",  //
          "############",  //
          "############"});
  Vector3 a = g.pf.CellCentre(1, 1), b = g.pf.CellCentre(9, 1);
  EXPECT_TRUE(g.pf.IsReachable(a, b));  // through the vision-only cell
  g.pf.GetCell(5, 3)->flags = 4;
  EXPECT_FALSE(g.pf.IsReachable(a, b));
  // Cells touching only at a corner do not connect.
  Grid diag({"########", "#S#....#", "##.....#", "########"});
  EXPECT_FALSE(diag.pf.IsReachable(diag.pf.CellCentre(1, 1), diag.pf.CellCentre(2, 2)));
  LogCapture log;
  EXPECT_FALSE(g.pf.IsReachable(Vector3(100, 0, 0), b));
  EXPECT_FALSE(g.pf.IsReachable(a, g.pf.CellCentre(5, 1)));
  EXPECT_EQ(log.Count("[Error] Pathfinder::GetPath() start or end point outside of map\n"), 1);
  EXPECT_EQ(log.Count("[Error] Pathfinder::GetPath() start or end point inside collision\n"), 1);
}

TEST(Pathfinder, LineTests) {
  Grid g({"############", "#..........#", "#....v.....#", "#..........#"});
  int cell = -2;
  EXPECT_TRUE(g.pf.TestLine(1, 2, 9, 2, 8, &cell));
  EXPECT_EQ(cell, 5 + 2 * 12);
  EXPECT_FALSE(g.pf.TestLine(1, 2, 9, 2, 4, nullptr));
  EXPECT_FALSE(g.pf.TestLine(5, 2, 5, 2, 8, nullptr));  // the from cell is not tested
  EXPECT_TRUE(g.pf.TestLine(1, 1, 5, 2, 8, nullptr));   // the to cell is
  // Rows and columns only: (1,1) to (2,2) passes (1,2) or (2,1).
  g.pf.GetCell(1, 2)->flags = 8;
  g.pf.GetCell(2, 1)->flags = 8;
  EXPECT_TRUE(g.pf.TestLine(1, 1, 2, 2, 8, nullptr));
  // Outside the grid reads the blocking mask.
  EXPECT_TRUE(g.pf.TestLine(1, 1, -3, 1, 4, nullptr));
  EXPECT_FALSE(g.pf.TestLine(1, 1, -3, 1, 2, nullptr));  // 12 & 2: free
  Vector3 p;
  ASSERT_TRUE(g.pf.FindLineBlock(8, p, g.pf.CellCentre(1, 2).x, g.pf.CellCentre(1, 2).z, 1.4f, 0.4f));
  EXPECT_FLOAT_EQ(p.x, g.pf.CellCentre(5, 2).x);
  Vector3 from = g.pf.CellCentre(1, 2), to = g.pf.CellCentre(9, 2);
  EXPECT_TRUE(g.pf.IsLineBlocked(8, from.x, from.z, to.x, to.z));
  EXPECT_FALSE(g.pf.IsLineBlocked(4, from.x, from.z, to.x, to.z));
  // Nonsense coordinates read as far outside; the walk stays bounded.
  EXPECT_FALSE(g.pf.IsLineBlocked(2, std::nanf(""), 0, 1e30f, 0));
  EXPECT_TRUE(g.pf.IsLineBlocked(4, std::nanf(""), 0, 0, 0));
  Vector3 clamped = g.pf.ClampSegmentToMap(Vector3(0, 0, 0), Vector3(10, 0, 0));
  EXPECT_NEAR(clamped.x, 1.4f, 1e-6f);
  clamped = g.pf.ClampSegmentToMap(Vector3(0, 2, 0), Vector3(-3, 4, -3));
  EXPECT_NEAR(clamped.z, -0.4f, 1e-6f);
  EXPECT_NEAR(clamped.x, -0.4f, 1e-6f);
  EXPECT_NEAR(clamped.y, 2 + 2 * (0.4f / 3), 1e-6f);
}

TEST(Pathfinder, SniperFreeBlocksOnAnOddWidthMap) {
  Pathfinder pf;
  pf.Init(41, 8, 0);  // 164 cells: the last block column is half full
  pf.Finalize(8192, false);
  ASSERT_EQ(pf.GetBlockColumns(), 21);
  pf.GetCell(162, 20)->flags |= Pathfinder::kSniperFlag;
  pf.UpdateBlockSummary(0, 0, pf.GetWidth(), pf.GetHeight());
  EXPECT_NE(pf.GetBlockWord(20, 2) & Pathfinder::kSniperFlag, 0u);
  Vector3 p;
  ASSERT_TRUE(pf.FindNearestSniperFreeBlock(p, 0, 0));
  Vector3 expected = pf.CellCentre(162, 20);
  EXPECT_FLOAT_EQ(p.x, expected.x);
  EXPECT_FLOAT_EQ(p.z, expected.z);
  // A nearer flagged cell wins; inside a block, the spiral from the clamped point.
  pf.GetCell(90, 10)->flags |= Pathfinder::kSniperFlag;
  pf.GetCell(95, 15)->flags |= Pathfinder::kSniperFlag;
  pf.UpdateBlockSummary(0, 0, pf.GetWidth(), pf.GetHeight());
  ASSERT_TRUE(pf.FindNearestSniperFreeBlock(p, pf.CellCentre(89, 9).x, pf.CellCentre(89, 9).z));
  EXPECT_FLOAT_EQ(p.x, pf.CellCentre(90, 10).x);
  // Stale block words: the block says yes, its cells say no.
  pf.GetCell(90, 10)->flags &= ~Pathfinder::kSniperFlag;
  pf.GetCell(95, 15)->flags &= ~Pathfinder::kSniperFlag;
  EXPECT_FALSE(pf.FindNearestSniperFreeBlock(p, pf.CellCentre(89, 9).x, pf.CellCentre(89, 9).z));
  Pathfinder empty;
  empty.Init(8, 8, 0);
  EXPECT_FALSE(empty.FindNearestSniperFreeBlock(p, 0, 0));
}
