// Navigation grid and path search.
#include "common/pathfinder/pathfinder.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/log.h"

namespace {

// Grids are bounded so that coordinates fit the cells' 16-bit fields and the
// tables stay a sane size.
constexpr int64_t kMaxSide = 32767;
// With both limits met, width times height stays at or below 16,777,216, so cell indexes and cell
// counts fit an int32_t.
constexpr int64_t kMaxCells = int64_t(1) << 24;

// Cell coordinate of a world coordinate: trunc(v x 4 + half), toward zero.
// Values that are not finite or absurdly far land a bounded way outside any
// grid, so line walks from them stay short.
constexpr int32_t kFarCell = 1 << 20;
// With half = 40, v = 1.3 gives 45.2 and so cell 45. Because of the truncation, results between -1
// and 0 also become cell 0, so the first cell takes in points up to a quarter metre beyond the low
// edge.
int32_t ToCell(float v, int32_t half) {
  float f = v * 4.0f + float(half);
  // The finite and range checks must come before the cast: converting a NaN or an out-of-range
  // float to an integer is undefined in C++.
  if (!std::isfinite(f)) return -kFarCell;
  if (f > float(kFarCell)) return kFarCell;
  if (f < -float(kFarCell)) return -kFarCell;
  return int32_t(f);
}

}  // namespace

// Ties the limits published in the header to the ones above: 8,191 x 4 = 32,764 cells a side and
// 1,048,576 x 16 = 2^24 cells. Raising one set without the other stops the build.
static_assert(Pathfinder::kMaxSideMeters * 4 <= kMaxSide && Pathfinder::kMaxAreaSquareMeters * 16 <= kMaxCells);

// A human erases the outline it drew the tick before and draws it again
// unless it turned, so most stamps find their cells here instead of testing
// each cell of the outline's box again.
namespace {
constexpr int32_t kFootprints = 256;
// Outlines with more points than this bypass the cache and are tested cell by cell on each call.
constexpr int32_t kFootprintPoints = 32;
constexpr int32_t kFootprintCells = 96;
}  // namespace
// One cache slot: an outline's exact points and the indexes (column + row x width) of the cells it
// covered. The indexes depend on the grid's width, so slots are good for the current map size
// alone.
struct Pathfinder::sFootprint {
  int32_t pointCount = 0;  // 0: empty
  int32_t cellCount = 0;
  Vector2 points[kFootprintPoints];
  int32_t cells[kFootprintCells];
};

Pathfinder::Pathfinder() = default;

// Defined here, where sFootprint is a complete type, because delete[] needs its full definition.
// The object owns all these tables, which is why the class forbids copying.
Pathfinder::~Pathfinder() {
  delete[] footprints_;
  delete[] cells_;
  delete[] under_;
  delete[] blocks_;
  delete[] openCells_;
  delete[] heap_;
  delete[] heapIndex_;
}

bool Pathfinder::IsValidMapSize(int64_t widthMeters, int64_t heightMeters) {
  // The side tests run first and cut the expression short, so the area product multiplies numbers
  // no larger than 8,191. A map of 8,191 x 128 m passes (1,048,448 square metres), while 8,191 x
  // 129 m fails on area.
  return widthMeters > 0 && heightMeters > 0 && widthMeters * 4 <= kMaxSide && heightMeters * 4 <= kMaxSide &&
         widthMeters * heightMeters * 16 <= kMaxCells;
}

void Pathfinder::Init(int32_t widthMeters, int32_t heightMeters, int32_t) {
  int64_t w = int64_t(widthMeters) * 4, h = int64_t(heightMeters) * 4;
  if (!IsValidMapSize(widthMeters, heightMeters)) {
    g_Logger.Printf("[Error] Pathfinder::Init() invalid map size %d x %d\n", widthMeters, heightMeters);
    // A bad size leaves an empty 0 x 0 grid rather than the old one: Inside() then rejects each
    // cell, the stamps return at once and searches fail.
    w = h = 0;
  }
  width_ = int32_t(w);
  height_ = int32_t(h);
  int32_t cellCount = width_ * height_;
  // The per-cell tables grow together and do not shrink, so one capacity describes them all and a
  // smaller map reuses the memory. Their contents are not carried over.
  if (cellCount > cellCapacity_) {
    delete[] cells_;
    delete[] under_;
    delete[] openCells_;
    delete[] heap_;
    delete[] heapIndex_;
    cells_ = new sCell[cellCount];
    under_ = new uint32_t[cellCount];
    // The open list can never hold more than every cell.
    openCells_ = new int32_t[cellCount];
    heap_ = new sHeapNode[cellCount];
    heapIndex_ = new int32_t[cellCount];
    cellCapacity_ = cellCount;
  }
  // Rounded up, so a partial block at the far edge gets its own word: 20 columns make 3 blocks.
  int32_t blockCount = GetBlockColumns() * GetBlockRows();
  if (blockCount > blockCapacity_) {
    delete[] blocks_;
    blocks_ = new uint32_t[blockCount];
    blockCapacity_ = blockCount;
  }
  blockingMask_ = 12;
  // This also zeroes the search stamps. BeginSearch() hands out stamps from 2 upwards, so a fresh
  // cell matches neither the open nor the closed one.
  for (int32_t i = 0; i < cellCount; ++i) cells_[i] = sCell();
  if (cellCount > 0) std::memset(under_, 0, sizeof(uint32_t) * size_t(cellCount));
  // Cells of the old size mean nothing now.
  if (!footprints_) footprints_ = new sFootprint[kFootprints];
  for (int32_t i = 0; i < kFootprints; ++i) footprints_[i].pointCount = 0;
  if (blockCount > 0) std::memset(blocks_, 0, sizeof(uint32_t) * size_t(blockCount));
  openCount_ = 0;
  // Room for the grid's diagonal plus twice its width: 400 x 300 cells give 500 + 800 = 1,300
  // points. FindPath() passes the array's capacity on to GetPath(), which fails if a path needs
  // more.
  int32_t points = int32_t(std::sqrt(double(width_) * width_ + double(height_) * height_)) + 2 * width_;
  pathPoints_.Reserve(points);
}

// Clearance is worked out from the cells as they stand at this call, so the fixed obstacles have
// to be stamped before it. Later stamps do not recompute it.
void Pathfinder::Finalize(uint32_t clearanceFlag, bool computeClearance) {
  clearanceFlag_ = clearanceFlag;
  const int32_t w = width_, h = height_;
  for (int32_t r = 0; r < h; ++r)
    for (int32_t c = 0; c < w; ++c) {
      sCell& cell = cells_[c + r * w];
      // The outer ring is overwritten, not merged: whatever was drawn there loses its bits and
      // owner id, and the remembered layer goes too, so erasing an obstacle cannot open the
      // border.
      if (r == 0 || c == 0 || r == h - 1 || c == w - 1) {
        cell.flags = blockingMask_;
        under_[c + r * w] = 0;
      }
      cell.x = int16_t(c);
      cell.y = int16_t(r);
    }
  // Border and coordinates are set by now whether or not clearance is wanted. Returning here also
  // avoids the temporary tables for an empty grid.
  if (!computeClearance || clearanceFlag == 0 || w <= 0 || h <= 0) return;
  // Blocked counts over 3 x 3 and 5 x 5 windows (cells outside the grid count
  // for nothing), by rows then by columns.
  const size_t n = size_t(w) * size_t(h);
  uint8_t* blocked = new uint8_t[n];
  uint8_t* row3 = new uint8_t[n];
  uint8_t* row5 = new uint8_t[n];
  // A separate copy of the blocked state lets the last pass write clearance bits into the cells
  // without disturbing the counts.
  for (size_t i = 0; i < n; ++i) blocked[i] = (cells_[i].flags & blockingMask_) ? 1 : 0;
  for (int32_t r = 0; r < h; ++r) {
    const uint8_t* b = blocked + r * w;
    for (int32_t c = 0; c < w; ++c) {
      int s3 = b[c], s5 = b[c];
      if (c > 0) s3 += b[c - 1];
      if (c + 1 < w) s3 += b[c + 1];
      // The five-wide sum extends the three-wide one by the two outer cells. A row sum is at most
      // 5, so a byte is enough.
      s5 = s3;
      if (c > 1) s5 += b[c - 2];
      if (c + 2 < w) s5 += b[c + 2];
      row3[r * w + c] = uint8_t(s3);
      row5[r * w + c] = uint8_t(s5);
    }
  }
  const uint32_t f = clearanceFlag, f2 = clearanceFlag * 2;
  for (int32_t r = 0; r < h; ++r)
    for (int32_t c = 0; c < w; ++c) {
      int32_t i = c + r * w;
      if (blocked[i]) continue;
      // Adding the row sums of neighbouring rows completes the square windows: three rows of row3
      // for 3 x 3, five rows of row5 for 5 x 5.
      int s3 = row3[i], s5 = row5[i];
      if (r > 0) s3 += row3[i - w], s5 += row5[i - w];
      if (r + 1 < h) s3 += row3[i + w], s5 += row5[i + w];
      if (r > 1) s5 += row5[i - 2 * w];
      if (r + 2 < h) s5 += row5[i + 2 * w];
      uint32_t& flags = cells_[i].flags;
      // A free cell ends in one of three states: the flag itself when something blocked touches
      // it, corners included, twice the flag when the nearest blocked cell is two away, and
      // neither when the whole 5 x 5 window is free. With a flag of 0x20, a cell two away from a
      // wall gets 0x40.
      flags |= f;
      if (s3 == 0) {
        flags = (flags & ~f) | f2;
        if (s5 == 0) flags &= ~f2;
      }
    }
  delete[] blocked;
  delete[] row3;
  delete[] row5;
}

// ---------------------------------------------------------------------------
// Cells and coordinates

int32_t Pathfinder::ColumnOf(float x) const { return ToCell(x, width_ / 2); }
int32_t Pathfinder::RowOf(float z) const { return ToCell(z, height_ / 2); }

// The inverse of ColumnOf() and RowOf() up to the cell: with a width of 80, column 45 has its
// centre at 5 x 0.25 + 0.125 = 1.375, which maps back to 45. It does no bounds check and also
// answers for cells outside the grid.
Vector3 Pathfinder::CellCentre(int32_t column, int32_t row) const {
  return Vector3((float(column) - float(width_) * 0.5f) * 0.25f + 0.125f, 0.0f,
                 (float(row) - float(height_) * 0.5f) * 0.25f + 0.125f);
}

Pathfinder::sCell* Pathfinder::GetCell(int32_t column, int32_t row) {
  return Inside(column, row) ? &cells_[column + row * width_] : nullptr;
}

uint32_t Pathfinder::GetBlockWord(int32_t blockColumn, int32_t blockRow) const {
  if (blockColumn < 0 || blockRow < 0 || blockColumn >= GetBlockColumns() || blockRow >= GetBlockRows())
    return 0;
  return blocks_[blockColumn + blockRow * GetBlockColumns()];
}

bool Pathfinder::Blocked(int32_t column, int32_t row, uint32_t mask) const {
  // Outside the grid counts as carrying the blocking bits, just like the border. A mask that
  // shares no bit with them, such as the sniper flag alone, finds the outside free.
  if (!Inside(column, row)) return (blockingMask_ & mask) != 0;
  return (cells_[column + row * width_].flags & mask) != 0;
}

bool Pathfinder::IsFree(float x, float z, uint32_t mask) const {
  return !Blocked(ColumnOf(x), RowOf(z), mask);
}

uint32_t Pathfinder::GetCellFlags(float x, float z) const {
  int32_t c = ColumnOf(x), r = RowOf(z);
  return Inside(c, r) ? cells_[c + r * width_].flags : blockingMask_;
}

Vector3 Pathfinder::ClampSegmentToMap(const Vector3& from, const Vector3& to) const {
  // The end point is pulled back along the segment until it lies 0.1 m inside the edge. With a
  // half width of 10 m, going from x = 5 to x = 15 gives t = (9.9 - 5) / 10 = 0.49 and ends at x =
  // 9.9.
  float ex = float(width_ / 2) * 0.25f, ez = float(height_ / 2) * 0.25f;
  float dx = to.x - from.x, dz = to.z - from.z;
  // An axis without movement yields 1, which avoids a division by zero and leaves the limit to the
  // other axis.
  float fx = dx > 0 ? (ex - 0.1f - from.x) / dx : dx < 0 ? (0.1f - ex - from.x) / dx : 1.0f;
  float fz = dz > 0 ? (ez - 0.1f - from.z) / dz : dz < 0 ? (0.1f - ez - from.z) / dz : 1.0f;
  // The tighter axis decides, and the cap at 1 keeps a segment that already ends inside from being
  // lengthened.
  float t = std::fmin(std::fmin(fx, fz), 1.0f);
  return from + (to - from) * t;
}

// ---------------------------------------------------------------------------
// Obstacles

void Pathfinder::Stamp(int32_t column, int32_t row, uint32_t flags, int32_t mode) {
  // No bounds check here: the callers clamp their cell ranges to the grid first.
  const int32_t index = column + row * width_;
  uint32_t& cell = cells_[index].flags;
  uint32_t& under = under_[index];
  // Trace: a cell 0x00010004 drawn over with 0x00020008 remembers 0x00010004 and becomes
  // 0x0002000C. Erasing id 2 puts 0x00010004 back. An owner drawing again over its own cell leaves
  // the remembered word alone, so it does not come to remember itself. Just one layer is kept.
  const uint32_t id = flags >> 16, owner = cell >> 16;
  if (mode == 0) {
    // The cell keeps its own physics bits and the sniper's sight bit (a
    // property of the place, not of the obstacle) and takes the word's bits
    // and id. What the draw covered is kept, so that erasing it gives back
    // the obstacle underneath, bits and id, rather than stripping the bits
    // the two share (a trooper brushing a wall would open it for paths).
    if (id == 0)
      under = 0;
    else if (owner != id)
      under = cell & kUnderMask;
    cell = flags | (cell & (0x1Fu | kSniperFlag));
  } else if (owner == id) {
    // Without an id there is no remembered layer to restore, so the word's own bits are stripped
    // and the other physics bits stay. With an id, the cell returns to what the draw covered.
    const uint32_t kept = id == 0 ? cell & 0x1F & ~flags : under;
    cell = kept | (cell & kSniperFlag);
    under = 0;
  } else if (id != 0 && (under >> 16) == id) {
    // The obstacle underneath moved away (a door swung open past a man in
    // its doorway): its bits are not given back when the one on top goes.
    under = 0;
  }
}

void Pathfinder::StampCircle(float radius, const Vector3& centre, uint32_t flags, int32_t mode) {
  if (!std::isfinite(radius) || !std::isfinite(centre.x) || !std::isfinite(centre.z) || width_ == 0) return;
  const float cx = centre.x, cz = centre.z;
  const int32_t hw = width_ / 2, hh = height_ / 2;
  // The margin of 0.126 m is a hair over half a cell, so the box takes in each cell whose centre
  // can pass the distance test below. The upper limits use the same margin in cell units, 0.126 x
  // 4 = 0.504.
  int32_t c0 = ToCell(cx - radius - 0.126f, hw);
  int32_t r0 = ToCell(cz - radius - 0.126f, hh);
  float c1f = cx * 4.0f + radius * 4.0f + 0.504f + float(hw);
  float r1f = cz * 4.0f + radius * 4.0f + 0.504f + float(hh);
  // Finite but huge inputs can still overflow to infinity in these sums, and the casts below must
  // not see that.
  if (!std::isfinite(c1f) || !std::isfinite(r1f)) return;
  int32_t c1 = c1f > float(kFarCell) ? kFarCell : c1f < -float(kFarCell) ? -kFarCell : int32_t(c1f);
  int32_t r1 = r1f > float(kFarCell) ? kFarCell : r1f < -float(kFarCell) ? -kFarCell : int32_t(r1f);
  // After clamping, a circle wholly off the map leaves an empty range, and each index passed to
  // Stamp() is valid.
  if (c0 < 0) c0 = 0;
  if (r0 < 0) r0 = 0;
  if (c1 > width_ - 1) c1 = width_ - 1;
  if (r1 > height_ - 1) r1 = height_ - 1;
  const int32_t cc = ToCell(cx, hw), cr = ToCell(cz, hh);
  const float reach = radius + 0.17677669f;  // plus half a cell's diagonal
  for (int32_t r = r0; r <= r1; ++r)
    for (int32_t c = c0; c <= c1; ++c) {
      // Cells in the centre's own column or row are taken without a distance test, so even a zero
      // radius marks the cell the centre lies in.
      bool take = c == cc || r == cr;
      if (!take) {
        Vector3 p = CellCentre(c, r);
        float dx = p.x - cx, dz = p.z - cz;
        take = std::sqrt(dx * dx + dz * dz) < reach;
      }
      if (take) Stamp(c, r, flags, mode);
    }
}

void Pathfinder::StampPolygon(const Vector2* points, int32_t count, uint32_t flags, int32_t mode) {
  if (!points || count <= 0 || width_ == 0) return;
  // All points are checked before anything is drawn, so a bad outline leaves the grid untouched
  // rather than half stamped.
  for (int32_t i = 0; i < count; ++i)
    if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y)) return;
  sFootprint* cached = nullptr;
  if (footprints_ && count <= kFootprintPoints) {
    // The hash runs over the raw bits of the floats, so a hit needs exactly the same points in the
    // same order. An outline that differs in the last bit is simply computed again.
    uint32_t hash = 2166136261u;
    for (int32_t i = 0; i < count; ++i) {
      uint32_t x, y;
      std::memcpy(&x, &points[i].x, sizeof(x));
      std::memcpy(&y, &points[i].y, sizeof(y));
      hash = (hash ^ x) * 16777619u;
      hash = (hash ^ y) * 16777619u;
    }
    // Each hash has one possible slot, and a different outline landing there replaces the old one.
    // The full comparison below keeps two outlines with the same slot from being confused.
    cached = &footprints_[(hash ^ (hash >> 16)) % uint32_t(kFootprints)];
    if (cached->pointCount == count &&
        std::memcmp(cached->points, points, sizeof(Vector2) * size_t(count)) == 0) {
      // Replays the stored cells with the caller's own flags and mode, so a draw and its later
      // erase can share one entry. With a width of 400, index 1205 is column 5, row 3.
      for (int32_t i = 0; i < cached->cellCount; ++i)
        Stamp(cached->cells[i] % width_, cached->cells[i] / width_, flags, mode);
      return;
    }
    // The slot is emptied before it is refilled. If the outline turns out too large to keep, the
    // slot stays empty instead of pairing old points with a partial cell list.
    cached->pointCount = 0;
    cached->cellCount = 0;
  }
  // The cells of the corners bound the whole polygon, since no edge leaves the box around its
  // points.
  int32_t c0 = INT32_MAX, r0 = INT32_MAX, c1 = INT32_MIN, r1 = INT32_MIN;
  for (int32_t i = 0; i < count; ++i) {
    int32_t c = ColumnOf(points[i].x), r = RowOf(points[i].y);
    c0 = c < c0 ? c : c0, c1 = c > c1 ? c : c1;
    r0 = r < r0 ? r : r0, r1 = r > r1 ? r : r1;
  }
  if (c0 < 0) c0 = 0;
  if (r0 < 0) r0 = 0;
  if (c1 > width_ - 1) c1 = width_ - 1;
  if (r1 > height_ - 1) r1 = height_ - 1;
  // Slightly less than half a cell, so an edge running exactly along the border between two cells
  // does not count as crossing either of them.
  const float half = 0.1249f;
  for (int32_t r = r0; r <= r1; ++r)
    for (int32_t c = c0; c <= c1; ++c) {
      Vector3 centre = CellCentre(c, r);
      Vector2 p(centre.x, centre.z);
      // The centre test finds cells lying wholly inside, which no edge crosses. The edge tests
      // then find cells that are partly covered, including the case of a polygon smaller than a
      // cell.
      bool take = Math_PointInPolygon2D(p, points, count);
      Vector2 lo(p.x - half, p.y - half), hi(p.x + half, p.y + half);
      for (int32_t i = 0; i < count && !take; ++i) {
        const Vector2& a = points[i];
        const Vector2& b = points[(i + 1) % count];
        // An edge a centimetre clear of the square cannot meet it (far more
        // than the rounding of the exact test): that test is skipped.
        constexpr float kClear = 0.01f;
        if ((a.x < b.x ? a.x : b.x) > hi.x + kClear || (a.x > b.x ? a.x : b.x) < lo.x - kClear ||
            (a.y < b.y ? a.y : b.y) > hi.y + kClear || (a.y > b.y ? a.y : b.y) < lo.y - kClear)
          continue;
        take = Math_SegmentIntersectsRect(a, b, lo, hi);
      }
      if (!take) continue;
      Stamp(c, r, flags, mode);
      if (!cached) continue;
      // The 97th cell ends the recording, but the loop goes on: the stamp itself must still cover
      // the whole outline.
      if (cached->cellCount == kFootprintCells) {
        cached = nullptr;  // too large to keep
        continue;
      }
      cached->cells[cached->cellCount++] = c + r * width_;
    }
  // Setting the point count last makes the slot valid. An outline with no cells on the map is
  // stored too, and a later hit then stamps nothing.
  if (cached) {
    std::memcpy(cached->points, points, sizeof(Vector2) * size_t(count));
    cached->pointCount = count;
  }
}

// The stamps do not touch the block words, so call this after changing cells whose flags the block
// search relies on.
void Pathfinder::UpdateBlockSummary(int32_t c0, int32_t r0, int32_t c1, int32_t r1) {
  const int32_t bw = GetBlockColumns(), bh = GetBlockRows();
  // Up to the block holding the last partial row or column of cells.
  int32_t bx0 = c0 < 0 ? 0 : c0 / 8, by0 = r0 < 0 ? 0 : r0 / 8;
  // The end is rounded up in 64 bits, so a huge c1 cannot overflow. Columns 5 to 17 (end
  // exclusive) cover blocks 0 to 2, which is columns 0 to 23.
  int32_t bx1 = c1 < 0 ? 0 : int32_t((int64_t(c1) + 7) / 8),
          by1 = r1 < 0 ? 0 : int32_t((int64_t(r1) + 7) / 8);
  if (bx1 > bw) bx1 = bw;
  if (by1 > bh) by1 = bh;
  for (int32_t by = by0; by < by1; ++by)
    for (int32_t bx = bx0; bx < bx1; ++bx) {
      // Each word is rebuilt from nothing as the OR of its cells, so a bit that no cell carries
      // any more drops out.
      uint32_t word = 0;
      for (int32_t r = by * 8; r < by * 8 + 8 && r < height_; ++r)
        for (int32_t c = bx * 8; c < bx * 8 + 8 && c < width_; ++c) word |= cells_[c + r * width_].flags;
      blocks_[bx + by * bw] = word;
    }
}

// ---------------------------------------------------------------------------
// Search machinery. The open list keeps the order the unsorted list would
// have (append, and the last entry moves into a taken entry's place); a heap
// over it keyed by (g + h, position) picks the same cell a scan would.

bool Pathfinder::SpiralStep(sSpiral& s, int32_t budget) {
  // These are the spiral's corners, where the direction turns a quarter. From (0, 0) heading (0,
  // -1), the first turn gives (1, 0), the next one (1, 1), then (0, 1) and (-1, 1) follow. The
  // first n x n positions for odd n fill the square around the origin.
  if (s.x == s.y || (s.x < 0 && s.x == -s.y) || (s.x > 0 && s.x == 1 - s.y)) {
    int32_t t = s.dx;
    s.dx = -s.dy;
    s.dy = t;
  }
  s.x += s.dx;
  s.y += s.dy;
  ++s.steps;
  return s.steps + 1 < budget;
}

void Pathfinder::BeginSearch() {
  // Each search takes a fresh pair of stamps, even for open and odd for closed, so cells left from
  // earlier searches read as unvisited without being cleared. The reset comes before the 16-bit
  // values can run over and match old cells again.
  if (openStamp_ >= 0xFFFC || closedStamp_ >= 0xFFFC) {
    // The stamps wrap: forget every old stamp.
    for (int32_t i = 0, n = width_ * height_; i < n; ++i) cells_[i].stamp = 0;
    openStamp_ = 0;
    closedStamp_ = 1;
  }
  openStamp_ = uint16_t(openStamp_ + 2);
  closedStamp_ = uint16_t(closedStamp_ + 2);
  openCount_ = 0;
}

bool Pathfinder::Less(int32_t a, int32_t b) const {
  // Equal sums are decided by list position. No two entries share a position, so the order is
  // strict and the same search picks the same cells each time.
  return heap_[a].f < heap_[b].f || (heap_[a].f == heap_[b].f && heap_[a].position < heap_[b].position);
}

void Pathfinder::HeapUp(int32_t i) {
  while (i > 0) {
    int32_t p = (i - 1) / 2;
    if (!Less(i, p)) break;
    sHeapNode t = heap_[i];
    heap_[i] = heap_[p];
    heap_[p] = t;
    // The index table must follow each swap, because PopBest() and Reposition() find a heap node
    // through its list position.
    heapIndex_[heap_[i].position] = i;
    heapIndex_[heap_[p].position] = p;
    i = p;
  }
}

void Pathfinder::HeapDown(int32_t i) {
  for (;;) {
    int32_t l = 2 * i + 1, r = l + 1, m = i;
    if (l < openCount_ && Less(l, m)) m = l;
    if (r < openCount_ && Less(r, m)) m = r;
    if (m == i) break;
    sHeapNode t = heap_[i];
    heap_[i] = heap_[m];
    heap_[m] = t;
    heapIndex_[heap_[i].position] = i;
    heapIndex_[heap_[m].position] = m;
    i = m;
  }
}

// For cells not yet stamped by this search: a cell pushed twice would have two entries but one
// openIndex. The list position, heap slot and index table are all set before HeapUp() moves the
// node.
void Pathfinder::PushOpen(int32_t cell, int32_t parent, uint32_t g, uint32_t h) {
  sCell& c = cells_[cell];
  c.stamp = openStamp_;
  c.parent = parent;
  c.g = g;
  c.h = h;
  int32_t pos = openCount_;
  c.openIndex = pos;
  openCells_[pos] = cell;
  heap_[pos] = sHeapNode{g + h, pos};
  heapIndex_[pos] = pos;
  ++openCount_;
  HeapUp(pos);
}

// Needs a non-empty open list. The heap root is taken out first, then the list gap is closed:
// popping position 1 of A, B, C, D leaves A, D, C.
int32_t Pathfinder::PopBest() {
  int32_t pos = heap_[0].position;
  int32_t cell = openCells_[pos];
  int32_t last = openCount_ - 1;
  // Remove the root.
  heap_[0] = heap_[last];
  heapIndex_[heap_[0].position] = 0;
  openCount_ = last;
  if (last > 0) HeapDown(0);
  // The last list entry takes the freed position (a smaller key: it rises).
  if (pos != last) {
    int32_t moved = openCells_[last];
    openCells_[pos] = moved;
    cells_[moved].openIndex = pos;
    // Looked up after HeapDown(), which may have moved this node. Its sum is unchanged and its
    // position is lower, so it can move up but not down.
    int32_t hi = heapIndex_[last];
    heap_[hi].position = pos;
    heapIndex_[pos] = hi;
    HeapUp(hi);
  }
  cells_[cell].stamp = closedStamp_;
  cells_[cell].openIndex = -1;
  return cell;
}

// The key can move either way: GetPath() accepts a dearer route into a cell with avoid flags if it
// costs less than 20 more, and then the node has to sink instead of rise.
void Pathfinder::Reposition(int32_t cell) {
  const sCell& c = cells_[cell];
  int32_t hi = heapIndex_[c.openIndex];
  uint32_t old = heap_[hi].f;
  heap_[hi].f = c.g + c.h;
  if (heap_[hi].f < old)
    HeapUp(hi);
  else
    HeapDown(hi);
}

// ---------------------------------------------------------------------------
// Searches

int32_t Pathfinder::GetPath(Vector3* outPoints, int32_t& outCount, int32_t capacity, uint32_t mask,
                            uint32_t avoidFlags, int32_t startColumn, int32_t startRow, int32_t goalColumn,
                            int32_t goalRow) {
  if (mask == 0) mask = blockingMask_;
  outCount = 0;
  if (!outPoints) capacity = 0;
  if (!Inside(startColumn, startRow)) {
    // The call still fails, but the goal's centre is handed out as a single point. The other
    // failures leave the count at 0.
    if (capacity >= 1) {
      outPoints[0] = CellCentre(goalColumn, goalRow);
      outCount = 1;
    }
    g_Logger.Printf("[Error] Pathfinder::GetPath() start point outside of map\n");
    return PATH_FAILED;
  }
  if (!Inside(goalColumn, goalRow)) {
    g_Logger.Printf("[Warning] Pathfinder::GetPath() end point outside of map\n");
    return PATH_FAILED;
  }
  if (Blocked(startColumn, startRow, mask)) {
    g_Logger.Printf("[Error] Pathfinder::GetPath() start point inside collision\n");
    return PATH_FAILED;
  }
  bool goalFree = !Blocked(goalColumn, goalRow, mask);
  if (!goalFree) {
    sSpiral s;
    // Takes the first free cell in spiral order. If the whole square is blocked, the goal stays as
    // it is, the search runs until the open list is empty, and the substitute cell below is used.
    for (int32_t k = 0; k < kGoalSpiral; ++k) {
      int32_t c = goalColumn + s.x, r = goalRow + s.y;
      if (Inside(c, r) && !Blocked(c, r, mask)) {
        goalColumn = c;
        goalRow = r;
        break;
      }
      SpiralStep(s, kGoalSpiral);
    }
  }
  const int32_t w = width_;
  const int32_t goal = goalColumn + goalRow * w;
  BeginSearch();
  int32_t start = startColumn + startRow * w;
  // Ten per cell matches the cost of a straight step. A diagonal neighbour is estimated at 20 but
  // costs 14, so the search leans toward the goal and may settle for a path that is not the
  // cheapest.
  auto estimate = [&](int32_t c, int32_t r, uint32_t weight) {
    return weight * uint32_t(std::abs(c - goalColumn) + std::abs(r - goalRow));
  };
  PushOpen(start, -1, 0, estimate(startColumn, startRow, 10));
  // The visited cell with the smallest estimate, the earlier one on a tie. The path ends there if
  // the goal cannot be reached, and it may be the start itself.
  int32_t substitute = start;
  int32_t end = -1;
  while (openCount_ > 0) {
    int32_t current = PopBest();
    if (current == goal) {
      end = goal;
      break;
    }
    const sCell& cur = cells_[current];
    const int32_t col = current % w, row = current / w;
    // Avoided cells are not blocked, just dear: the extra 20 is charged for leaving one, so a
    // straight step out of it costs 30.
    const uint32_t penalty = (cur.flags & avoidFlags) ? 20 : 0;
    const uint32_t g = cur.g;
    auto freeAt = [&](int32_t c, int32_t r) { return Inside(c, r) && !(cells_[c + r * w].flags & mask); };
    const bool up = freeAt(col, row - 1), left = freeAt(col - 1, row), right = freeAt(col + 1, row),
               down = freeAt(col, row + 1);
    auto visit = [&](bool usable, int32_t c, int32_t r, uint32_t step) {
      if (!usable) return;
      int32_t n = c + r * w;
      sCell& nc = cells_[n];
      // A closed cell is not opened again, even if a cheaper way to it turns up later.
      if (nc.stamp == closedStamp_) return;
      uint32_t cost = g + step + penalty;
      if (nc.stamp != openStamp_) {
        PushOpen(n, current, cost, estimate(c, r, 10));
        if (nc.h < cells_[substitute].h) substitute = n;
      } else if (cost < nc.g + ((nc.flags & avoidFlags) ? 20u : 0u)) {
        nc.parent = current;
        nc.g = cost;
        Reposition(n);
      }
    };
    visit(up, col, row - 1, 10);
    visit(left, col - 1, row, 10);
    visit(right, col + 1, row, 10);
    visit(down, col, row + 1, 10);
    // Diagonals only past two free sides: no corner cutting.
    visit(up && left && freeAt(col - 1, row - 1), col - 1, row - 1, 14);
    visit(up && right && freeAt(col + 1, row - 1), col + 1, row - 1, 14);
    visit(down && left && freeAt(col - 1, row + 1), col - 1, row + 1, 14);
    visit(down && right && freeAt(col + 1, row + 1), col + 1, row + 1, 14);
  }
  bool reached = end == goal;
  if (end < 0) end = substitute;

  // Points from the end back along the parents; a chain cell becomes a point
  // where the straight line from the last point is blocked.
  int32_t count = 0;
  if (capacity < 1) {
    g_Logger.Printf(
        "[Error] Pathfinding failed with insufficient number of path points (%d and we space enough space "
        "for %d)\n",
        count, capacity);
    return PATH_FAILED;
  }
  outPoints[count++] = CellCentre(end % w, end / w);
  int32_t anchor = end, previous = end;
  // The start's parent of -1 ends the walk.
  for (int32_t cell = cells_[end].parent; cell >= 0; cell = cells_[cell].parent) {
    if (count >= capacity) {
      g_Logger.Printf(
          "[Error] Pathfinding failed with insufficient number of path points (%d and we space enough space "
          "for "
          "%d)\n",
          count, capacity);
      return PATH_FAILED;
    }
    // When the line from the last point to this cell is blocked, the cell before it becomes the
    // next point. A clear line all the way gives one point, the end. The start cell is not added
    // unless the path also ends there.
    if (previous != anchor && TestLine(anchor % w, anchor / w, cell % w, cell / w, mask, nullptr)) {
      outPoints[count++] = CellCentre(previous % w, previous / w);
      anchor = previous;
    }
    previous = cell;
  }
  // The points were gathered from the end backward, and callers get them in walking order.
  for (int32_t i = 0, j = count - 1; i < j; ++i, --j) {
    Vector3 t = outPoints[i];
    outPoints[i] = outPoints[j];
    outPoints[j] = t;
  }
  outCount = count;
  return (goalFree && reached) ? PATH_FOUND : PATH_SUBSTITUTE;
}

bool Pathfinder::FindPath(const Vector3& start, const Vector3& goal, Vector3*& outPoints, int32_t& outCount,
                          uint32_t mask, uint32_t avoidFlags) {
  int32_t gc = ColumnOf(goal.x), gr = RowOf(goal.z);
  int32_t count = 0;
  int32_t result = GetPath(pathPoints_.items, count, pathPoints_.capacity, mask, avoidFlags,
                           ColumnOf(start.x), RowOf(start.z), gc, gr);
  if (result == PATH_FOUND) {
    if (count < 1) count = 1;
    pathPoints_.count = count;
    pathPoints_.items[count - 1] = CellCentre(gc, gr);
  } else {
    pathPoints_.count = count;
  }
  outPoints = pathPoints_.items;
  outCount = count;
  // A substitute path counts as success here, so the last point may not be the goal asked for.
  return result != PATH_FAILED;
}

// Answers yes or no, and stores no path. Four neighbours are enough: a diagonal in GetPath() needs
// both sides free, so it opens no area that straight steps miss. It shares the open list and
// stamps with GetPath(), so the two cannot run at the same time.
bool Pathfinder::IsReachable(const Vector3& startPoint, const Vector3& goalPoint) {
  int32_t sc = ColumnOf(startPoint.x), sr = RowOf(startPoint.z);
  int32_t gc = ColumnOf(goalPoint.x), gr = RowOf(goalPoint.z);
  if (!Inside(sc, sr) || !Inside(gc, gr)) {
    g_Logger.Printf("[Error] Pathfinder::GetPath() start or end point outside of map\n");
    return false;
  }
  // Just this one bit blocks here, while GetPath() without a mask uses the whole blocking mask. A
  // cell can therefore count as passable here and as blocked there.
  const uint32_t blocksMovement = 4;
  const int32_t w = width_;
  if ((cells_[sc + sr * w].flags & blocksMovement) || (cells_[gc + gr * w].flags & blocksMovement)) {
    g_Logger.Printf("[Error] Pathfinder::GetPath() start or end point inside collision\n");
    return false;
  }
  const int32_t goal = gc + gr * w;
  BeginSearch();
  // Three times the step cost of 10 drives the search straight at the goal. The route's length
  // does not matter, so little is lost by the overestimate.
  auto estimate = [&](int32_t c, int32_t r) { return 30u * uint32_t(std::abs(c - gc) + std::abs(r - gr)); };
  PushOpen(sc + sr * w, -1, 0, estimate(sc, sr));
  while (openCount_ > 0) {
    int32_t current = PopBest();
    if (current == goal) return true;
    const int32_t col = current % w, row = current / w;
    const uint32_t cost = cells_[current].g + 10;
    const int32_t next[4][2] = {{col, row - 1}, {col - 1, row}, {col + 1, row}, {col, row + 1}};
    for (const auto& nb : next) {
      if (!Inside(nb[0], nb[1])) continue;
      int32_t n = nb[0] + nb[1] * w;
      sCell& nc = cells_[n];
      if (nc.stamp == closedStamp_ || (nc.flags & blocksMovement)) continue;
      if (nc.stamp != openStamp_) {
        PushOpen(n, current, cost, estimate(nb[0], nb[1]));
      } else if (cost < nc.g) {
        nc.parent = current;
        nc.g = cost;
        Reposition(n);
      }
    }
  }
  return false;
}

bool Pathfinder::FirstBlockedOnLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t mask,
                                    int32_t& column, int32_t& row) const {
  // One cell per step along one axis, so a line cannot slip diagonally between two blocked cells.
  // From (0, 0) to (2, 1) it visits (1, 0), (1, 1) and (2, 1).
  int64_t dx = std::llabs(int64_t(x1) - x0), dy = std::llabs(int64_t(y1) - y0);
  int64_t ex = 2 * dx, ey = 2 * dy, err = dx - dy;
  const int32_t sx = x1 > x0 ? 1 : -1, sy = y1 > y0 ? 1 : -1;
  int32_t x = x0, y = y0;
  for (int64_t steps = dx + dy; steps > 0; --steps) {
    // On a tie the row moves first, so an exact diagonal passes different cells in each direction:
    // (0, 0) to (1, 1) goes through (0, 1), the way back through (1, 0).
    if (err <= 0) {
      y += sy;
      err += ex;
    } else {
      x += sx;
      err -= ey;
    }
    if (Blocked(x, y, mask)) {
      column = x;
      row = y;
      return true;
    }
  }
  return false;
}

bool Pathfinder::TestLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t mask,
                          int32_t* outBlockingCell) {
  int32_t x, y;
  if (!FirstBlockedOnLine(x0, y0, x1, y1, mask, x, y)) return false;
  // A blocking cell outside the grid has no index, so it is reported as -1.
  if (outBlockingCell) *outBlockingCell = Inside(x, y) ? x + y * width_ : -1;
  return true;
}

bool Pathfinder::IsLineBlocked(uint32_t mask, float fromX, float fromZ, float toX, float toZ) {
  return TestLine(ColumnOf(fromX), RowOf(fromZ), ColumnOf(toX), RowOf(toZ), mask, nullptr);
}

bool Pathfinder::FindLineBlock(uint32_t mask, Vector3& outPoint, float fromX, float fromZ, float toX,
                               float toZ) {
  int32_t x, y;
  if (!FirstBlockedOnLine(ColumnOf(fromX), RowOf(fromZ), ColumnOf(toX), RowOf(toZ), mask, x, y)) return false;
  outPoint = CellCentre(x, y);
  return true;
}

// Searches in two stages: a spiral over the block words finds a near block that carries the sniper
// flag, then a spiral inside that block finds the cell. The answer is near the point but not
// guaranteed to be the nearest cell.
bool Pathfinder::FindNearestSniperFreeBlock(Vector3& outPoint, float x, float z) const {
  const int32_t bw = GetBlockColumns(), bh = GetBlockRows();
  if (bw == 0 || bh == 0) return false;
  const int32_t col = ColumnOf(x), row = RowOf(z);
  const int32_t bx0 = col / 8, by0 = row / 8;
  // Enough positions to reach every block from anywhere in the grid (on
  // long narrow maps 4 x blocks - 1 falls short of the far end).
  const int32_t side = 2 * (bw > bh ? bw : bh) - 1;
  // For 100 x 2 blocks the first figure is 799, but a spiral from one end needs 199 x 199 = 39,601
  // positions to reach the other.
  const int32_t budget = 4 * bw * bh - 1 > side * side ? 4 * bw * bh - 1 : side * side;
  sSpiral s;
  int32_t fx = -1, fy = -1;
  for (int32_t k = 0; k < budget; ++k) {
    int32_t bx = bx0 + s.x, by = by0 + s.y;
    if (bx >= 0 && by >= 0 && bx < bw && by < bh && (blocks_[bx + by * bw] & kSniperFlag)) {
      fx = bx, fy = by;
      break;
    }
    SpiralStep(s, budget);
  }
  if (fx < 0) return false;
  // The point's cell clamped into the block starts the search among its cells.
  int32_t c0 = col < fx * 8 ? fx * 8 : col > fx * 8 + 7 ? fx * 8 + 7 : col;
  int32_t r0 = row < fy * 8 ? fy * 8 : row > fy * 8 + 7 ? fy * 8 + 7 : row;
  sSpiral t;
  // 256 positions fill a 16 x 16 square reaching at least 7 cells each way, which covers the whole
  // block from any starting cell in it.
  for (int32_t k = 0; k < 256; ++k) {
    int32_t c = c0 + t.x, r = r0 + t.y;
    if (c >= fx * 8 && c < fx * 8 + 8 && r >= fy * 8 && r < fy * 8 + 8 && Inside(c, r) &&
        (cells_[c + r * width_].flags & kSniperFlag)) {
      outPoint = CellCentre(c, r);
      return true;
    }
    SpiralStep(t, 256);
  }
  // Reached when the block word carries the flag but none of its cells does, as happens when the
  // summary has not been updated since the cells changed.
  return false;
}
