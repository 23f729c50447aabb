// Path search on grids of fixed-seed rooms and doorways (128 to 1024 cells a
// side), 200 far pairs each, against a textbook A* of the same rules in the
// same run (binary heap with lazy deletion, arrays reset per search, the same
// neighbours, costs, substitute and point reduction).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <queue>
#include <random>
#include <vector>

#include "common/pathfinder/pathfinder.h"

namespace {

// Times path search on fixed mazes of rooms and runs a plain A* over the same pairs for
// comparison. Get() builds the grid and pairs for one size on first use and keeps them, so
// benchmarks of that size share one Pathfinder. Textbook reads that Pathfinder's cells but keeps
// its own search arrays, and the comparison runs both searches in each iteration, with GetPath()
// alone supplying the reported time. A cell is closed when its flags share a bit with this mask,
// as the walls' 12 = 8 + 4 does.
constexpr uint32_t kMask = 4;

struct Pair {
  int sc, sr, gc, gr;
};

struct Setup {
  Pathfinder pf;
  std::vector<Pair> pairs;
};

// Rooms of 16 cells with 1-cell walls; each wall piece between two corners has
// a 3-cell doorway (four in five) at a random place.
void BuildRooms(Pathfinder& pf, int n, uint32_t seed) {
  pf.Init(n / 4, n / 4, 0);
  std::mt19937 rng(seed);
  const int room = 16;
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c)
      if (r % room == 0 || c % room == 0) pf.GetCell(c, r)->flags = 12;
  for (int line = 0; line < n; line += room)
    for (int piece = 0; piece + room <= n; piece += room) {
      for (int dir = 0; dir < 2; ++dir) {
        if (rng() % 5 == 0) continue;
        // The offset is 2 to 12, so the three cells end at piece + 14 at most and both corners
        // stay standing: piece 16 and a draw of 10 open 28 to 30, short of the corner at 32.
        int at = piece + 2 + int(rng() % (room - 5));
        for (int k = 0; k < 3; ++k) {
          int c = dir ? line : at + k, r = dir ? at + k : line;
          if (c < n && r < n) pf.GetCell(c, r)->flags = 0;
        }
      }
    }
  pf.Finalize(8192, true);
}

Setup& Get(int n) {
  static std::map<int, std::unique_ptr<Setup>> setups;
  auto& s = setups[n];
  if (s) return *s;
  s = std::make_unique<Setup>();
  BuildRooms(s->pf, n, 77 + n);
  std::mt19937 rng(5 + n);
  while (s->pairs.size() < 200) {
    Pair p{int(rng() % n), int(rng() % n), int(rng() % n), int(rng() % n)};
    // For n = 256, (10, 20) to (200, 100) is 190 + 80 = 270 and stays; anything under 256 is drawn
    // again.
    if (std::abs(p.sc - p.gc) + std::abs(p.sr - p.gr) < n) continue;  // far pairs only
    if (s->pf.GetCell(p.sc, p.sr)->flags & kMask || s->pf.GetCell(p.gc, p.gr)->flags & kMask) continue;
    s->pairs.push_back(p);
  }
  return *s;
}

// The same search written plainly.
class Textbook {
 public:
  explicit Textbook(Pathfinder& pf) : pf_(pf), n_(pf.GetWidth() * pf.GetHeight()) {
    g_.resize(size_t(n_));
    parent_.resize(size_t(n_));
    state_.resize(size_t(n_));
    h_.resize(size_t(n_));
  }

  // Returns 0 when the goal was reached, 2 when the path leads to the substitute and 1 when out is
  // full, in which case the points are still in end-to-start order. capacity must be at least 1,
  // as the end point is written before the first check.
  int Search(const Pair& q, uint32_t kAvoid, Vector3* out, int capacity, int& count) {
    const int w = pf_.GetWidth(), h = pf_.GetHeight();
    const Pathfinder::sCell* cells = pf_.GetCells();
    std::fill(g_.begin(), g_.end(), 0u);
    std::fill(parent_.begin(), parent_.end(), -1);
    std::fill(state_.begin(), state_.end(), uint8_t(0));
    auto freeAt = [&](int c, int r) {
      return c >= 0 && r >= 0 && c < w && r < h && !(cells[c + r * w].flags & kMask);
    };
    const int goal = q.gc + q.gr * w;
    using Item = std::pair<uint64_t, int>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> open;
    uint64_t order = 0;
    auto push = [&](int cell, int from, uint32_t cost) {
      // States are 0 unseen, 1 open, 2 closed.
      state_[cell] = 1, parent_[cell] = from, g_[cell] = cost;
      h_[cell] = 10u * uint32_t(std::abs(cell % w - q.gc) + std::abs(cell / w - q.gr));
      // The total sits in the high 32 bits and a running number in the low ones, so of two cells
      // with cost + h = 80 the one pushed first comes out first.
      open.push({(uint64_t(cost + h_[cell]) << 32) | order++, cell});
    };
    const int start = q.sc + q.sr * w;
    int substitute = start, end = -1;
    push(start, -1, 0);
    while (!open.empty()) {
      int cur = open.top().second;
      open.pop();
      // A cell reached again is pushed again while its old entry stays in the heap; once one copy
      // has closed the cell, later ones are dropped here.
      if (state_[cur] == 2) continue;
      state_[cur] = 2;
      if (cur == goal) {
        end = goal;
        break;
      }
      const int c = cur % w, r = cur / w;
      // Charged on leaving the flagged cell: a straight step out of one costs 10 + 20 = 30.
      const uint32_t pen = (cells[cur].flags & kAvoid) ? 20 : 0;
      const bool up = freeAt(c, r - 1), left = freeAt(c - 1, r), right = freeAt(c + 1, r),
                 down = freeAt(c, r + 1);
      // A diagonal needs both adjoining straight cells free, so paths never cut a wall corner. The
      // order of the entries also sets the running number, and with it which of two equal totals
      // is taken first.
      const struct {
        bool ok;
        int c, r;
        uint32_t step;
      } next[8] = {{up, c, r - 1, 10},
                   {left, c - 1, r, 10},
                   {right, c + 1, r, 10},
                   {down, c, r + 1, 10},
                   {up && left && freeAt(c - 1, r - 1), c - 1, r - 1, 14},
                   {up && right && freeAt(c + 1, r - 1), c + 1, r - 1, 14},
                   {down && left && freeAt(c - 1, r + 1), c - 1, r + 1, 14},
                   {down && right && freeAt(c + 1, r + 1), c + 1, r + 1, 14}};
      for (const auto& nb : next) {
        if (!nb.ok) continue;
        int id = nb.c + nb.r * w;
        if (state_[id] == 2) continue;
        uint32_t cost = g_[cur] + nb.step + pen;
        if (state_[id] == 0) {
          push(id, cur, cost);
          if (h_[id] < h_[substitute]) substitute = id;
        } else if (cost < g_[id] + ((cells[id].flags & kAvoid) ? 20u : 0u)) {
          parent_[id] = cur, g_[id] = cost;
          open.push({(uint64_t(cost + h_[id]) << 32) | order++, id});
        }
      }
    }
    if (end < 0) end = substitute;
    count = 0;
    out[count++] = pf_.CellCentre(end % w, end / w);
    int anchor = end, previous = end;
    // Walks back from the end and keeps a cell only where the line from the last kept one breaks.
    // With cells A, B, C, D from the end, A to C clear and A to D blocked, C is written and
    // becomes the anchor. The start is not written unless it is also the end.
    for (int cell = parent_[end]; cell >= 0; cell = parent_[cell]) {
      if (count >= capacity) return 1;
      if (previous != anchor && pf_.TestLine(anchor % w, anchor / w, cell % w, cell / w, kMask, nullptr)) {
        out[count++] = pf_.CellCentre(previous % w, previous / w);
        anchor = previous;
      }
      previous = cell;
    }
    std::reverse(out, out + count);
    return end == goal ? 0 : 2;
  }

 private:
  Pathfinder& pf_;
  int n_;
  std::vector<uint32_t> g_, h_;
  std::vector<int32_t> parent_;
  std::vector<uint8_t> state_;
};

// Both searches over the 200 pairs; the time is ours, the textbook's is a
// counter. Arguments: grid side, avoid flags (0 or both clearance flags).
void BM_GetPathAgainstTextbook(benchmark::State& state) {
  const int n = int(state.range(0));
  const uint32_t kAvoid = uint32_t(state.range(1));
  Setup& s = Get(n);
  Textbook book(s.pf);
  std::vector<Vector3> points(4096);
  double ours = 0, theirs = 0;
  int64_t searches = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (const Pair& p : s.pairs) {
      int count = 0;
      benchmark::DoNotOptimize(
          s.pf.GetPath(points.data(), count, 4096, kMask, kAvoid, p.sc, p.sr, p.gc, p.gr));
    }
    auto t1 = std::chrono::steady_clock::now();
    for (const Pair& p : s.pairs) {
      int count = 0;
      benchmark::DoNotOptimize(book.Search(p, kAvoid, points.data(), 4096, count));
    }
    auto t2 = std::chrono::steady_clock::now();
    double a = std::chrono::duration<double>(t1 - t0).count(),
           b = std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(a);
    ours += a, theirs += b;
    searches += int64_t(s.pairs.size());
  }
  state.counters["ours ms/search"] = ours * 1000 / double(searches);
  state.counters["textbook ms/search"] = theirs * 1000 / double(searches);
  // Below 1, GetPath() was the faster.
  state.counters["ratio"] = ours / theirs;
}
BENCHMARK(BM_GetPathAgainstTextbook)
    ->ArgsProduct({{128, 256, 512, 1024}, {0, 0x6000}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_GetPathCorner256(benchmark::State& state) {
  Setup& s = Get(256);
  std::vector<Vector3> points(4096);
  for (auto _ : state) {
    int count = 0;
    // Neither 1 nor 254 is a multiple of 16, so both ends lie inside rooms.
    benchmark::DoNotOptimize(s.pf.GetPath(points.data(), count, 4096, kMask, 0, 1, 1, 254, 254));
  }
}
BENCHMARK(BM_GetPathCorner256)->Unit(benchmark::kMicrosecond);

void BM_Finalize1024(benchmark::State& state) {
  Setup& s = Get(1024);
  // Same arguments as in BuildRooms(), as the grid is shared with the other benchmarks of this
  // size.
  for (auto _ : state) s.pf.Finalize(8192, true);
}
BENCHMARK(BM_Finalize1024)->Unit(benchmark::kMillisecond);

void BM_IsReachable256(benchmark::State& state) {
  Setup& s = Get(256);
  int reachable = 0;
  for (auto _ : state)
    for (const Pair& p : s.pairs)
      reachable += s.pf.IsReachable(s.pf.CellCentre(p.sc, p.sr), s.pf.CellCentre(p.gc, p.gr));
  // Counts 200 queries per iteration, so the rate shown is queries per second.
  state.SetItemsProcessed(state.iterations() * int64_t(s.pairs.size()));
  benchmark::DoNotOptimize(reachable);
}
BENCHMARK(BM_IsReachable256)->Unit(benchmark::kMillisecond);

}  // namespace
