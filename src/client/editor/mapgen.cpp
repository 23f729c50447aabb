// The map generator's search: set-up of the area, the steps, candidate
// lists, the fit test, placing and removing tiles and the completeness test.
#include "client/editor/mapgen.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "client/editor/mapgen_tiles.h"
#include "core/log.h"
#include "core/noisehash.h"
#include "core/os.h"

namespace {
// Searches for a set of tiles that fills an outline, by placing them one at a time and backing out
// of dead ends. After Reset the caller supplies the outline, the starting anchor and any rules,
// then SetupArea prepares the geometry and repeated calls to Step do the work. Step picks an open
// anchor, FindCandidates lists the tiles that FitTest accepts there, and PlaceTile puts one down
// and opens its own anchors; RemoveTile reverses that when an anchor runs out of choices. Placed
// tiles carry rising uids, which tell the search what came later, and a seeded counter drives the
// random choices.
constexpr float kCoincide = 0.001f;  // squared distance

// The limit is squared, so points 0.03 apart coincide (0.0009) and points 0.04 apart do not
// (0.0016).
bool Coincide(float ax, float az, float bx, float bz) {
  const float dx = ax - bx, dz = az - bz;
  return dx * dx + dz * dz < kCoincide;
}

// The edges count as inside. A positive widen grows the rectangle on all four sides, to absorb
// rounding in turned and shifted points.
bool InRect(const MapGen::sRect& r, float x, float z, float widen) {
  return x >= r.x0 - widen && x <= r.x1 + widen && z >= r.z0 - widen && z <= r.z1 + widen;
}

// True for a point close to one of the four edges and within that edge's length. In a rectangle
// from 0 to 4 by 0 to 2, the point (0, 1) is on the boundary and (0.5, 1) is not.
bool OnBoundary(const MapGen::sRect& r, float x, float z) {
  if ((std::fabs(x - r.x0) <= 0.02f || std::fabs(x - r.x1) <= 0.01f) && z >= r.z0 - 0.02f && z <= r.z1 + 0.02f)
    return true;
  return (std::fabs(z - r.z0) <= 0.02f || std::fabs(z - r.z1) <= 0.01f) && x >= r.x0 - 0.02f && x <= r.x1 + 0.02f;
}

template <typename T>
void SwapRemove(std::vector<T>& v, size_t i) {
  // Fills the gap with the last element, so removal is cheap but the order is lost. Index i must
  // exist, and a forward loop must look at i again afterwards. The test avoids moving the last
  // element onto itself.
  if (i + 1 != v.size()) v[i] = std::move(v.back());
  v.pop_back();
}

// Takes a point given in the tile's own coordinates to the map: first turned with the tile, then
// shifted to where the tile stands.
Vector2 Mapped(const sMapGenPoint& p, const sMapGenTile& t, int32_t turn, float x, float z) {
  const Vector2 o = MapGen_TurnOffset(p.x, p.z, t.width, t.height, turn);
  return {x + o.x, z + o.y};
}

// An empty outline contains nothing.
bool InOutline(const std::vector<Vector2>& outline, float x, float z) {
  return !outline.empty() && Math_PointInPolygon2D(Vector2(x, z), outline.data(), int(outline.size()));
}
}  // namespace

// The tile set is kept by pointer, not copied, so it has to outlive the generator. Null selects
// the global set.
MapGen::MapGen(const MapGenTileSet* tiles) : library(tiles ? tiles : &g_MapGenTiles) {}

// Returns null for an index outside the library, so callers test the result before using it.
const sMapGenTile* MapGen::TileAt(int32_t index) const {
  return index >= 0 && index < library->tiles.Count() ? library->tiles[index] : nullptr;
}

void MapGen::Fail(const char* why) {
  // The step count goes into the message. A failed state is final for Step, which then returns at
  // once until Reset.
  g_Logger.Printf("[MapGen] Generation failed after %d steps: %s\n", steps, why);
  state = STATE_FAILED;
}

void MapGen::Reset() {
  // The inputs go as well as the results: outline, required points, limits and the starting anchor
  // must be supplied after this call, not before.
  outline.clear();
  DeleteGenerated();
  placed.clear();
  placedRects.clear();
  nextUid = 1;
  open.clear();
  closed.clear();
  blocked.clear();
  connections.clear();
  takenOver.clear();
  required.clear();
  limits.clear();
  state = STATE_CHOOSING;
  current = -1;
  // Restarting the counter makes a run repeatable: the same seed and inputs give the same choices.
  // The seed itself is kept.
  counter = kFirstCounter;
  steps = 0;
  fullChecks = 0;
  fillMode = false;
}

// Squirrel noise of (seed, counter): the engine's noise hash.
uint32_t MapGen::Random() { return Math_NoiseHash32(counter++, seed); }

bool MapGen::SetupArea() {
  setupError[0] = '\0';
  segments.clear();
  grid.clear();
  gridWidth = gridHeight = 0;
  area = 0.0f;
  // An open outline is closed: the area is what it surrounds.
  if (outline.size() >= 3 && !Coincide(outline.front().x, outline.front().y, outline.back().x, outline.back().y))
    outline.push_back(outline.front());
  // Three corners and the repeated first point make four.
  if (outline.size() < 4) {
    snprintf(setupError, sizeof(setupError), "The outline needs at least 3 points");
    g_Logger.Printf("[MapGen] %s\n", setupError);
    return false;
  }
  for (size_t i = 1; i < outline.size(); ++i) {
    sSegment s;
    s.x = outline[i - 1].x;
    s.z = outline[i - 1].y;
    const float dx = outline[i].x - s.x, dz = outline[i].y - s.z;
    s.length = std::sqrt(dx * dx + dz * dz);
    // The direction is scaled to length 1, so the distances in the fit test are in map units and
    // can be compared with the segment's length. A segment without length skips the division.
    const float ux = s.length > 0.0f ? dx / s.length : dx, uz = s.length > 0.0f ? dz / s.length : dz;
    // An axis-parallel segment gives an infinite inverse here; the fit test looks for exactly
    // that.
    s.invDx = 1.0f / ux;
    s.invDz = 1.0f / uz;
    segments.push_back(s);
  }
  float lo[2] = {outline[0].x, outline[0].y}, hi[2] = {lo[0], lo[1]};
  for (const Vector2& p : outline) {
    lo[0] = std::min(lo[0], p.x), lo[1] = std::min(lo[1], p.y);
    hi[0] = std::max(hi[0], p.x), hi[1] = std::max(hi[1], p.y);
  }
  // The small subtraction keeps rounding noise from adding a cell: a width of 10.00005 gives 10
  // cells, not 11.
  const float w = std::ceil(hi[0] - lo[0] - 0.0001f), h = std::ceil(hi[1] - lo[1] - 0.0001f);
  // Written as a negated test so that a size which is not a number is refused too. It must precede
  // the casts to int and the grid's allocation.
  if (!(w >= 1.0f && h >= 1.0f) || w > float(kMaxGridSide) || h > float(kMaxGridSide)) {
    snprintf(setupError, sizeof(setupError), "The outline's grid of %g x %g cells is refused (1 to %d a side)",
             double(w), double(h), kMaxGridSide);
    g_Logger.Printf("[MapGen] %s\n", setupError);
    return false;
  }
  gridWidth = int32_t(w);
  gridHeight = int32_t(h);
  // One 64-bit word per cell, used by IsComplete as 8 by 8 samples.
  grid.assign(size_t(gridWidth) * size_t(gridHeight), 0u);
  // The bounds are widened by 0.02 on each side; IsComplete adds it back to find the grid's
  // origin, so the two values must stay equal.
  bounds[0] = lo[0] - 0.02f;
  bounds[1] = lo[1] - 0.02f;
  bounds[2] = hi[0] + 0.02f;
  bounds[3] = hi[1] + 0.02f;

  Array<uint16_t> triangles;
  // The repeated closing point is left out, as the triangulation would otherwise see the same
  // corner twice.
  Math_TriangulatePolygon2D(outline.data(), int(outline.size()) - 1, triangles);
  for (int32_t i = 0; i + 2 < triangles.Count(); i += 3) {
    const Vector2 &a = outline[triangles[i]], &b = outline[triangles[i + 1]], &c = outline[triangles[i + 2]];
    const double la = std::hypot(double(b.x - a.x), double(b.y - a.y));
    const double lb = std::hypot(double(c.x - b.x), double(c.y - b.y));
    const double lc = std::hypot(double(a.x - c.x), double(a.y - c.y));
    // Heron's formula: sides 3, 4 and 5 give s = 6 and q = 36, so an area of 6.
    const double s = (la + lb + lc) * 0.5;
    const double q = s * (s - la) * (s - lb) * (s - lc);
    // For a very thin triangle rounding can push q below zero; it then counts as 0 instead of
    // spoiling the sum with an invalid root.
    area += float(q > 0.0 ? std::sqrt(q) : 0.0);
  }
  if (!(area > 0.0f)) {
    snprintf(setupError, sizeof(setupError), "The outline encloses no area");
    g_Logger.Printf("[MapGen] %s\n", setupError);
    return false;
  }
  return true;
}

MapGen::sRect MapGen::PlacedRect(float width, float height, int32_t turn, float x, float z) {
  // An odd turn swaps the sides and extends towards negative x. A tile of 4 by 2 with turn 1 at
  // (10, 5) covers x 8 to 10 and z 5 to 9. Turns that differ by 2 cover the same rectangle.
  const float ex = (turn & 1) ? -height : width, ez = (turn & 1) ? width : height;
  sRect r;
  r.x0 = std::min(x, x + ex);
  r.x1 = std::max(x, x + ex);
  r.z0 = std::min(z, z + ez);
  r.z1 = std::max(z, z + ez);
  return r;
}

void MapGen::Resolve(uint32_t candidate, float ax, float az, int32_t& tile, int32_t& turn, float& x,
                     float& z) const {
  // Unpacks what FindCandidates packed: tile in the low 16 bits, anchor in the next 8 and
  // direction in the top 8. The value 0x03020005 is tile 5, anchor 2, direction 3.
  tile = int32_t(candidate & 0xFFFFu);
  const int32_t anchor = int8_t((candidate >> 16) & 0xFFu);
  const int32_t l = int32_t(candidate >> 24);
  const sMapGenTile* t = TileAt(tile);
  turn = 0;
  x = ax;
  z = az;
  // An anchor number the tile does not have, such as -1 from the byte 0xFF, leaves the tile
  // unturned with its origin on the anchor.
  if (!t || anchor < 0 || anchor >= t->anchors.Count()) return;
  const sMapGenPoint& a = t->anchors[anchor];
  // Turns the tile until its anchor faces the opposite way. The 6 is a half turn of 2 plus 4 to
  // stay positive: for l = 3 and an anchor direction of 0, 9 & 3 gives turn 1.
  turn = (l - int32_t(a.direction) + 6) & 3;
  const Vector2 o = MapGen_TurnOffset(a.x, a.z, t->width, t->height, turn);
  // Subtracting the anchor's turned offset places the tile so that its anchor lands exactly on
  // (ax, az).
  x = ax - o.x;
  z = az - o.y;
}

bool MapGen::OverLimit(const sMapGenTile& tile) const {
  // A limit blocks a tile once its count has reached the maximum, so a maximum of 0 bans those
  // tags from the start.
  for (const sLimit& l : limits)
    if (l.count >= l.maximum && l.tags.Meets(tile.tags)) return true;
  return false;
}

void MapGen::FindCandidates(const sAnchor& anchor, std::vector<uint32_t>& out) {
  out.clear();
  const int32_t lists = library->tagTiles.Count();
  for (int32_t t = anchor.tags.Next(0); t >= 0 && t < lists; t = anchor.tags.Next(t + 1)) {
    for (int32_t index : library->tagTiles[t]) {
      const sMapGenTile* tile = TileAt(index);
      if (!tile) continue;
      bool already = false;
      // A tile listed under several of the anchor's tags would otherwise enter more than once and
      // be drawn more often.
      for (uint32_t c : out) already |= int32_t(c & 0xFFFFu) == index;
      // Only this tile is skipped; the rest of the tag's list still counts.
      if (already || OverLimit(*tile)) continue;
      for (int32_t a = tile->anchors.Count() - 1; a >= 0; --a) {
        const sMapGenPoint& ta = tile->anchors[a];
        // Directions 0 to 3 fix the side to join; any other value leaves it free, so all four are
        // tried.
        const int32_t first = anchor.direction < 4 ? anchor.direction : 0;
        const int32_t last = anchor.direction < 4 ? anchor.direction : 3;
        for (int32_t l = first; l <= last; ++l) {
          const int32_t r = (l - int32_t(ta.direction) + 6) & 3;
          const Vector2 o = MapGen_TurnOffset(ta.x, ta.z, tile->width, tile->height, r);
          // One entry for each fitting anchor and turn, so a tile can appear several times. The
          // packing needs tile indices that fit 16 bits and anchor numbers up to 127.
          if (FitTest(index, r, anchor.x - o.x, anchor.z - o.y))
            out.push_back(uint32_t(index) | (uint32_t(uint8_t(int8_t(a))) << 16) | (uint32_t(l) << 24));
        }
      }
    }
  }
}

bool MapGen::FitTest(int32_t tileIndex, int32_t turn, float x, float z) {
  const sMapGenTile* tile = TileAt(tileIndex);
  // The value 10 asks for every test, including those against tiles already placed.
  return tile && FitTestTile(*tile, turn, x, z, 10);
}

// Tests a tile in a given place without changing anything. With last at 5 or below it stops after
// the tests against the area itself and ignores what has been placed.
bool MapGen::FitTestTile(const sMapGenTile& t, int32_t turn, float x, float z, int32_t last) {
  const sMapGenTile* tile = &t;
  const sRect r = PlacedRect(tile->width, tile->height, turn, x, z);
  // The exclusion rectangle.
  if (exclusionSet && r.x0 <= exclusion[2] && exclusion[0] <= r.x1 && r.z0 <= exclusion[3] && exclusion[1] <= r.z1)
    return false;
  // No outline segment enters the shrunk rectangle.
  const float sx0 = r.x0 + 0.02f, sx1 = r.x1 - 0.02f, sz0 = r.z0 + 0.02f, sz1 = r.z1 - 0.02f;
  for (const sSegment& s : segments) {
    float tmin = -std::numeric_limits<float>::infinity(), tmax = std::numeric_limits<float>::infinity();
    bool miss = false;
    const float start[2] = {s.x, s.z}, inv[2] = {s.invDx, s.invDz}, lo[2] = {sx0, sz0}, hi[2] = {sx1, sz1};
    for (int32_t k = 0; k < 2 && !miss; ++k) {
      // Multiplying by an infinite inverse could give an invalid number, so a parallel segment is
      // judged by its position alone.
      if (std::isinf(inv[k])) {  // parallel to this slab
        miss = start[k] < lo[k] || start[k] > hi[k];
        continue;
      }
      float t1 = (lo[k] - start[k]) * inv[k], t2 = (hi[k] - start[k]) * inv[k];
      if (t1 > t2) std::swap(t1, t2);
      tmin = std::max(tmin, t1);
      tmax = std::min(tmax, t2);
    }
    // The segment hits when the stretch inside the rectangle overlaps 0 to its length. Entering at
    // 2.02 and leaving at 3.98 refuses the tile for a length of 10, but not for a length of 2.
    if (!miss && tmax > std::max(tmin, 0.0f) && tmin < s.length) return false;
  }
  // Inside the outline.
  if (!InOutline(outline, r.x0 + 0.02f, r.z0 + 0.02f)) return false;
  // Outside points stay outside.
  for (const sMapGenPoint& p : tile->outsidePoints) {
    const Vector2 m = Mapped(p, *tile, turn, x, z);
    if (InOutline(outline, m.x, m.y)) return false;
  }
  // Required points only under tiles of their tags.
  for (const sRequiredPoint& p : required)
    if (InRect(r, p.x, p.z, 0.0f) && !tile->tags.Contains(p.tags)) return false;
  if (last <= 5) return true;
  // No overlap beyond 0.02 with placed tiles.
  for (const sRect& o : placedRects)
    if (o.x0 <= sx1 && sx0 <= o.x1 && o.z0 <= sz1 && sz0 <= o.z1) return false;
  // No blocked point under it.
  for (const sAnchor& b : blocked)
    if (InRect(r, b.x, b.z, 0.02f)) return false;
  // Its windows do not look into placed tiles.
  for (const sMapGenPoint& p : tile->windowPoints) {
    const Vector2 m = Mapped(p, *tile, turn, x, z);
    for (const sRect& o : placedRects)
      if (InRect(o, m.x, m.y, 0.02f)) return false;
  }
  // Every open anchor on its boundary is met.
  int32_t n = 0;
  std::vector<const sAnchor*> edgeOpen, edgeConnections;
  for (const sAnchor& a : open)
    if (OnBoundary(r, a.x, a.z)) edgeOpen.push_back(&a);
  for (const sAnchor& c : connections)
    if (OnBoundary(r, c.x, c.z)) edgeConnections.push_back(&c);
  // The open anchors on the tile's edge that still have to be met. With two there and just one
  // matched below, 1 is left and the tile is refused.
  n = int32_t(edgeOpen.size());
  for (const sMapGenPoint& p : tile->linkedPoints) {
    const Vector2 m = Mapped(p, *tile, turn, x, z);
    for (const sAnchor* a : edgeOpen)
      if (Coincide(m.x, m.y, a->x, a->z)) --n;
  }
  for (const sMapGenPoint& p : tile->anchors) {
    const Vector2 m = Mapped(p, *tile, turn, x, z);
    bool met = false;
    for (const sAnchor* a : edgeOpen)
      if (Coincide(m.x, m.y, a->x, a->z)) {
        --n;
        met = true;
      }
    // An unmet anchor may still end at a placed tile's linked point. Failing that, it must not lie
    // in or on a placed tile, where nothing could ever be attached to it.
    if (met) continue;
    bool connected = false;
    for (const sAnchor* c : edgeConnections) connected |= Coincide(m.x, m.y, c->x, c->z);
    if (connected) continue;
    for (const sRect& o : placedRects)
      if (InRect(o, m.x, m.y, 0.0f)) return false;
  }
  // Fits when no open anchor on the boundary is left unmet.
  return n < 1;
}

void MapGen::PlaceTile(uint32_t candidate, float ax, float az) {
  int32_t tileIndex = 0, turn = 0;
  float x = 0.0f, z = 0.0f;
  Resolve(candidate, ax, az, tileIndex, turn, x, z);
  const sMapGenTile* tile = TileAt(tileIndex);
  if (!tile) return;
  const sRect r = PlacedRect(tile->width, tile->height, turn, x, z);
  // Uids rise with each placement and are not reused before Reset, so a larger one means a later
  // tile. Backtracking relies on this.
  const uint32_t uid = nextUid++;
  // placedRects and placed share their indices, so both must grow and shrink together.
  placedRects.push_back(r);
  sPlacedTile p;
  p.tile = tileIndex;
  p.uid = uid;
  p.x = x;
  p.z = z;
  p.turn = uint8_t(turn);
  placed.push_back(p);

  takenOver.clear();
  for (size_t i = 0; i < open.size();) {
    if (InRect(r, open[i].x, open[i].z, 0.02f)) {
      takenOver.push_back(std::move(open[i]));
      // The index stays where it is, since the last anchor has just moved into this slot.
      SwapRemove(open, i);
    } else {
      ++i;
    }
  }
  std::vector<int32_t> order;
  for (int32_t i = 0; i < tile->anchors.Count(); ++i) order.push_back(i);
  while (!order.empty()) {
    // The anchors are taken in random order. Each draw advances the counter, so each gets a higher
    // priority number than the one before and is served later by Step.
    const size_t k = Random() % order.size();
    const sMapGenPoint& ta = tile->anchors[order[k]];
    order[k] = order.back();
    order.pop_back();
    sAnchor a;
    const Vector2 m = Mapped(ta, *tile, turn, x, z);
    a.x = m.x;
    a.z = m.y;
    // A real direction turns with the tile, for example 3 with turn 2 becomes 1; the values from 4
    // up have no side to turn.
    a.direction = ta.direction < 4 ? uint8_t((ta.direction + turn) & 3) : ta.direction;
    a.optional = ta.optional;
    a.tags = ta.tags;
    a.priority = counter;
    a.owner = int32_t(uid);
    bool met = false;
    // Reads takenOver, so that list may be emptied only after this loop.
    for (const sAnchor& t : takenOver) met |= Coincide(a.x, a.z, t.x, t.z);
    for (const sAnchor& c : connections) met |= Coincide(a.x, a.z, c.x, c.z);
    if (met)
      closed.push_back(std::move(a));
    else if (!fillMode)
      open.push_back(std::move(a));
  }
  while (!takenOver.empty()) {
    // Anchors covered by this tile are kept, with their old owners, so RemoveTile can open them
    // again.
    closed.push_back(std::move(takenOver.back()));
    takenOver.pop_back();
  }
  auto point = [&](const sMapGenPoint& q) {
    sAnchor a;
    const Vector2 m = Mapped(q, *tile, turn, x, z);
    a.x = m.x;
    a.z = m.y;
    a.direction = q.direction;
    a.optional = q.optional;
    a.tags = q.tags;
    a.priority = counter;
    a.owner = int32_t(uid);
    return a;
  };
  for (const sMapGenPoint& q : tile->linkedPoints) connections.push_back(point(q));
  // From now on the fit test refuses tiles over these points, which keeps the view from the
  // windows free.
  for (const sMapGenPoint& q : tile->windowPoints) blocked.push_back(point(q));
  for (sLimit& l : limits)
    if (l.tags.Meets(tile->tags)) ++l.count;
}

void MapGen::RemoveTile(uint32_t uid, bool rebuild) {
  // A uid that was never handed out is an error; one whose tile is already gone returns quietly
  // below.
  if (uid >= nextUid) {
    char text[64];
    snprintf(text, sizeof(text), "[MapGen] Error removing tile: UId %d", int32_t(uid));
    g_Logger.Printf("%s\n", text);
    OS_ERRORBOX(text);
    return;
  }
  size_t at = placed.size();
  for (size_t i = 0; i < placed.size(); ++i)
    if (placed[i].uid == uid) at = i;
  if (at == placed.size()) return;
  // Copied before the removal, because SwapRemove overwrites this slot.
  const sPlacedTile p = placed[at];
  SwapRemove(placed, at);
  SwapRemove(placedRects, at);
  const sMapGenTile* tile = TileAt(p.tile);
  if (!tile) return;
  auto reopen = [&](const sMapGenPoint& q) {
    const Vector2 m = Mapped(q, *tile, p.turn, p.x, p.z);
    for (size_t i = closed.size(); i-- > 0;) {
      sAnchor& c = closed[i];
      // Looks for an anchor of another tile at this point; the tile's own anchors are about to be
      // deleted.
      if (std::fabs(c.x - m.x) > 0.001f || std::fabs(c.z - m.y) > 0.001f || c.owner == int32_t(uid)) continue;
      // With later tiles gone the old candidate list is out of date, so it is marked for
      // rebuilding. Without rebuild the anchor keeps the choices not yet tried.
      if (rebuild) c.built = 0;
      open.push_back(std::move(c));
      SwapRemove(closed, i);
      // At most one anchor is reopened for each point.
      return;
    }
  };
  for (const sMapGenPoint& q : tile->anchors) reopen(q);
  for (const sMapGenPoint& q : tile->linkedPoints) reopen(q);
  // Must follow the reopening, which searches the closed list. Going backwards is right for
  // SwapRemove: the element moved into the gap has been looked at already.
  for (std::vector<sAnchor>* list : {&open, &closed, &blocked, &connections})
    for (size_t i = list->size(); i-- > 0;)
      if ((*list)[i].owner == int32_t(uid)) SwapRemove(*list, i);
  for (sLimit& l : limits)
    if (l.tags.Meets(tile->tags)) --l.count;
}

bool MapGen::IsComplete() {
  // The cheap tests come first, so the sampling of the grid below runs only for a layout that is
  // nearly full.
  for (const sRequiredPoint& q : required) {
    bool covered = false;
    for (const sRect& r : placedRects) covered |= InRect(r, q.x, q.z, 0.02f);
    if (!covered) return false;
  }
  for (const sLimit& l : limits)
    if (l.count < l.minimum) return false;
  double sum = 0.0;
  for (const sRect& r : placedRects) sum += double(r.x1 - r.x0) * double(r.z1 - r.z0);
  // At least 85 percent of the area must be covered: an area of 200 needs 170. The flood fill
  // below does not notice gaps that reach the border, so this test limits them.
  if (!(area > 0.0f) || sum / double(area) < 0.85) return false;

  ++fullChecks;
  if (grid.empty()) return false;
  std::fill(grid.begin(), grid.end(), 0u);
  const float ox = bounds[0] + 0.02f, oz = bounds[1] + 0.02f;
  const int32_t sw = gridWidth * 8, sh = gridHeight * 8;
  for (const sRect& r : placedRects) {
    // Rounds to the nearest eighth of a unit, so small offsets leave no hole: an edge at 3.99 and
    // one at 4 both give 32.
    const int32_t x0 = std::max(0, int32_t(std::floor(8.0f * (r.x0 - ox) + 0.5f)));
    const int32_t x1 = std::min(sw, int32_t(std::floor(8.0f * (r.x1 - ox) + 0.5f)));
    const int32_t z0 = std::max(0, int32_t(std::floor(8.0f * (r.z0 - oz) + 0.5f)));
    const int32_t z1 = std::min(sh, int32_t(std::floor(8.0f * (r.z1 - oz) + 0.5f)));
    for (int32_t sz = z0; sz < z1; ++sz)
      for (int32_t sx = x0; sx < x1; ++sx)
        grid[size_t(sz / 8) * size_t(gridWidth) + size_t(sx / 8)] |= uint64_t(1) << ((sz % 8) * 8 + (sx % 8));
  }
  std::vector<int32_t> stack;
  for (int32_t cx = 0; cx < gridWidth; ++cx) {
    // The fill starts from every cell on the border. Corners are pushed twice, which does no harm.
    stack.push_back(cx);
    stack.push_back((gridHeight - 1) * gridWidth + cx);
  }
  for (int32_t cz = 0; cz < gridHeight; ++cz) {
    stack.push_back(cz * gridWidth);
    stack.push_back(cz * gridWidth + gridWidth - 1);
  }
  while (!stack.empty()) {
    const int32_t c = stack.back();
    stack.pop_back();
    // A full cell stops the fill, whether tiles cover it or the fill has been there; this also
    // ends the loop.
    if (grid[size_t(c)] == ~uint64_t(0)) continue;
    grid[size_t(c)] = ~uint64_t(0);
    const int32_t cx = c % gridWidth, cz = c / gridWidth;
    // At the border the clamped neighbour is the cell itself, which is full by now and is skipped.
    stack.push_back(cz * gridWidth + std::max(cx - 1, 0));
    stack.push_back(cz * gridWidth + std::min(cx + 1, gridWidth - 1));
    stack.push_back(std::max(cz - 1, 0) * gridWidth + cx);
    stack.push_back(std::min(cz + 1, gridHeight - 1) * gridWidth + cx);
  }
  for (uint64_t cell : grid)
    if (cell != ~uint64_t(0)) return false;
  return true;
}

void MapGen::Step() {
  if (state == STATE_DONE || state == STATE_FAILED) return;
  // Backtracking could go on for very long, so the number of steps is bounded.
  if (steps >= kMaxSteps) {
    Fail("the step bound was reached");
    return;
  }
  ++steps;
  if (state == STATE_CHOOSING) {
    if (!open.empty()) {
      size_t best = 0;
      // The lowest number is the oldest anchor, so the layout grows outward from its earliest
      // openings.
      for (size_t i = 1; i < open.size(); ++i)
        if (open[i].priority < open[best].priority) best = i;
      current = int32_t(best);
      sAnchor& a = open[best];
      // Built once and then used up over several visits, so a choice that led nowhere is not
      // offered again.
      if (!a.built) {
        std::vector<uint32_t> found;
        FindCandidates(a, found);
        open[best].candidates = std::move(found);
        open[best].built = 1;
      }
      sAnchor& b = open[best];
      if (!b.candidates.empty()) {
        state = STATE_TRYING;
      } else if (b.optional) {
        closed.push_back(std::move(b));
        SwapRemove(open, best);
        // The swap may have put another anchor at this index, so it must not be used further.
        current = -1;
      } else if (b.owner == -1) {
        Fail("the root anchor has no candidate left");
      } else {
        // Its list is empty, so the next step removes the tile that owns this anchor.
        state = STATE_TRYING;
      }
      return;
    }
    if (IsComplete()) {
      state = STATE_DONE;
      return;
    }
    if (closed.empty()) {
      Fail("no anchor is open, the area is not complete and nothing can be reopened");
      return;
    }
    size_t best = 0;
    for (size_t i = closed.size() - 1; i >= 1; --i)
      if (closed[i].owner != -1 && uint32_t(closed[i].owner) > uint32_t(closed[best].owner)) best = i;
    if (closed[best].owner == -1) {
      Fail("the anchor to reopen has no tile to remove");
      return;
    }
    sAnchor a = std::move(closed[best]);
    SwapRemove(closed, best);
    // An empty list marked as built makes the next step take the backtracking path and remove the
    // owner tile.
    a.candidates.clear();
    a.built = 1;
    open.push_back(std::move(a));
    current = int32_t(open.size()) - 1;
    state = STATE_TRYING;
    return;
  }
  // Trying.
  if (current < 0 || current >= int32_t(open.size())) {
    state = STATE_CHOOSING;
    return;
  }
  sAnchor& a = open[size_t(current)];
  if (a.candidates.empty()) {
    const int32_t owner = a.owner;
    if (owner == -1) {
      Fail("an anchor without a tile has nothing to try");
      return;
    }
    // The uids are gathered first, because RemoveTile changes placed. With owner 4 and tiles up to
    // 7, the tiles 4, 5, 6 and 7 all go.
    std::vector<uint32_t> uids{uint32_t(owner)};
    for (const sPlacedTile& p : placed)
      if (p.uid > uint32_t(owner)) uids.push_back(p.uid);
    // Removing the owner keeps the remaining choices of the anchor it was attached to, so the
    // search moves on to the next one. Anchors freed by the later tiles get new lists.
    for (uint32_t uid : uids) RemoveTile(uid, uid != uint32_t(owner));
    current = -1;
    state = STATE_CHOOSING;
    return;
  }
  const size_t k = Random() % a.candidates.size();
  const uint32_t candidate = a.candidates[k];
  // The choice leaves the list before it is placed, so coming back to this anchor cannot repeat
  // it.
  a.candidates[k] = a.candidates.back();
  a.candidates.pop_back();
  // Copied because PlaceTile moves this anchor out of the open list, after which the reference
  // must not be read.
  const float ax = a.x, az = a.z;
  PlaceTile(candidate, ax, az);
  current = -1;
  state = STATE_CHOOSING;
}
