/*
 * Stores occluder loops as directed edges and turns them into outlines of what an eye can see.
 * Adding, rewriting and removing loops hands out edge slots, keeps the records packed and bumps a
 * generation on change. A query collects two endpoints for each edge that faces the eye, sorts
 * them by angle and sweeps them while a linked list holds the crossed edges from near to far. Each
 * time the nearest edge changes, points on the old one go to the output. The shaping step then
 * walks that outline around its first point, the eye, and shortens what reaches too far.
 */
#include "client/visibilityedges.h"

#include <algorithm>
#include <cmath>

#include "common/collisionshape.h"
#include "core/log.h"
#include "core/os.h"
#include "core/ratelimit.h"

VisibilityEdges* g_VisibilityEdges = nullptr;

namespace {
constexpr float kPi = 3.14159265f;
constexpr float kTwoPi = 6.28318531f;
constexpr float kOrientEpsilon = 0.0001f;
constexpr float kDegreesPerRadian = 57.29578f;
constexpr float kRadiansPerDegree = 0.017453292f;
constexpr int32_t kClipReserve = 200;

float Cross(const Vector2& a, const Vector2& b) { return a.x * b.y - a.y * b.x; }
bool Finite(const Vector2& v) { return std::isfinite(v.x) && std::isfinite(v.y); }
Vector2 Rotate(const Vector2& v, float a) {
  const float c = std::cos(a), s = std::sin(a);
  return Vector2(v.x * c - v.y * s, v.x * s + v.y * c);
}
// Squared distance from p to the segment a-b.
float SegmentDistanceSq(const Vector2& p, const Vector2& a, const Vector2& b) {
  const Vector2 ab = b - a, ap = p - a;
  const float length = Dot(ab, ab);
  // A segment without length would divide by zero; t stays 0 and the distance is to a.
  const float t = length > 0.0f ? std::fmin(std::fmax(Dot(ap, ab) / length, 0.0f), 1.0f) : 0.0f;
  const Vector2 d = ap - ab * t;
  return Dot(d, d);
}
// Twice the signed area of the triangle a, b, x: positive when x lies to the left of a-b, with x
// to the right and z up. For a (0,0), b (2,0) and x (1,1) it gives 2; swapping a and b gives -2.
float Orient(float ax, float az, float bx, float bz, const Vector2& x) {
  return (bx - ax) * (x.y - az) - (bz - az) * (x.x - ax);
}

// Distance from the origin along the unit direction d to the segment a-b
// (relative to the origin); false when parallel or outside it.
bool RayToSegment(const Vector2& d, const Vector2& a, const Vector2& b, float& outT) {
  const Vector2 s = b - a;
  const float den = Cross(d, s);
  if (std::fabs(den) < VisibilityEdges::kParallel) return false;
  // Solves d * t = a + s * u by crossing both sides with s, then with d. For d (1,0), a (2,-1), b
  // (2,1): den is 2, t is 2 and u is 0.5, so the hit lies two units out, halfway along the
  // segment.
  const float t = Cross(a, s) / den;
  const float u = Cross(a, d) / den;
  // Written as negated tests so that a NaN fails too.
  if (!(t >= 0.0f) || !(u >= 0.0f) || !(u <= 1.0f)) return false;
  outT = t;
  return true;
}

// The point where the ray from the eye through x meets the line a-b.
bool RayOnLine(const Vector2& eye, const Vector2& x, const VisibilityEdges::sEdge& line, Vector2& out) {
  // Unlike RayToSegment this takes the line without ends and d at any length, so a point slightly
  // off the segment through angle rounding still gets an answer.
  const Vector2 d = x - eye;
  const Vector2 s(line.x1 - line.x0, line.z1 - line.z0);
  const float den = Cross(d, s);
  if (!(std::fabs(den) >= VisibilityEdges::kParallel)) return false;
  const float t = Cross(Vector2(line.x0 - eye.x, line.z0 - eye.y), s) / den;
  out = eye + d * t;
  return true;
}

// Measured from the origin, so p and q must already be relative to the eye.
float SegmentDistanceSquared(const Vector2& p, const Vector2& q) {
  const Vector2 s = q - p;
  const float l2 = Dot(s, s);
  float t = l2 > 0.0f ? -Dot(p, s) / l2 : 0.0f;
  t = t < 0.0f ? 0.0f : t > 1.0f ? 1.0f : t;
  return (p + s * t).LengthSquared();
}

// An upper bound on outline points, fixed by the kind of shape and its size. The slots are set
// aside when the shape is added, so later outlines of the same shape in other poses can be
// rewritten in place.
int32_t CapacityOf(const CollisionShape& shape) {
  switch (shape.kind) {
    case CollisionShape::KIND_SPHERE:
      return shape.radius < 1.0f ? 12 : shape.radius < 2.0f ? 24 : 36;
    case CollisionShape::KIND_BOX:
      return 6;
    case CollisionShape::KIND_CAPSULE:
      return 36;
    case CollisionShape::KIND_HULL:
      // The unsigned count is capped before the cast, as a huge one would turn negative and win
      // the outer min.
      return std::min<int32_t>(int32_t(std::min<uint32_t>(shape.hull.pointCount, 1u << 16)),
                               VisibilityEdges::kMaxOutlinePoints);
    default:
      return 0;
  }
}

Matrix4 ToMatrix4(const Matrix3x4& m) {
  Matrix4 out;
  // Only the first twelve values are copied; the others stay as Matrix4's own constructor leaves
  // them.
  for (int i = 0; i < 12; ++i) out.m[i] = m.m[i];
  return out;
}
}  // namespace

VisibilityEdges::VisibilityEdges() {
  // Each node starts unlinked. Node kNone gets the same values, which is what an empty list looks
  // like with that node as its head.
  for (int32_t i = 0; i < kMaxEdges; ++i) active[i] = {uint16_t(i), kNone, kNone};
  for (uint8_t& p : loopPiece) p = 0;
  // Two endpoints for each edge slot, so collecting the whole store fits without growing.
  endpoints.Reserve(kEndpointReserve);
}

// The edges themselves are left in place, since the zeroed counts put them out of reach. The
// generation goes up rather than back to 0, so an answer remembered from before does not look
// current.
void VisibilityEdges::Reset() {
  ++generation;
  polygonCount = 0;
  edgeTop = 0;
  freeRanges.Clear();
}

void VisibilityEdges::ResetForMap(float width, float depth) {
  Reset();
  const float w = width * 0.5f, d = depth * 0.5f;
  // Wound so that it counts for eyes inside.
  const Vector2 border[4] = {Vector2(-w, d), Vector2(w, d), Vector2(w, -d), Vector2(-w, -d)};
  // The store was just emptied, so the border is record 0 in edges 0 to 3. A map 100 by 60 gives
  // corners at x = -50 and 50, z = -30 and 30.
  AddPolygon(kBorderOwner, border, 4, AllocEdges(4), 4, true);
}

// ---------------------------------------------------------------------------
// The store

bool VisibilityEdges::FindOwner(uint32_t owner, uint16_t& outFirst, uint16_t& outCount) const {
  outFirst = 0xFFFF;
  outCount = 0;
  for (int32_t i = 0; i < polygonCount; ++i) {
    if (polygons[i].owner != owner) continue;
    // Callers read the result as the run [first, first + count), which is right only while the
    // records of an owner are adjacent. The update methods keep this by removing the owner before
    // they append it again.
    if (outCount == 0) outFirst = uint16_t(i);
    ++outCount;
  }
  return outCount > 0;
}

// Tries freed ranges before the top. Ranges that follow each other both in the list and in the
// table are joined: with {10, 4} and {14, 6} a request for 8 finds 10 slots, returns 10 and takes
// both entries off the list. A request for 0 never touches the freed ranges.
uint16_t VisibilityEdges::AllocEdges(int32_t n) {
  if (n < 0 || n > kUsableEdges) return kNoEdge;
  int32_t i = 0;
  while (i < freeRanges.count) {
    const int32_t start = i;
    int32_t end = freeRanges[i].first + freeRanges[i].count;
    int32_t total = freeRanges[i].count;
    int32_t j = i + 1;
    while (total < n && j < freeRanges.count && freeRanges[j].first == end) {
      end += freeRanges[j].count;
      total += freeRanges[j].count;
      ++j;
    }
    if (total >= n && n > 0) {
      const uint16_t first = freeRanges[start].first;
      const int32_t taken = j - start;
      for (int32_t k = start; k + taken < freeRanges.count; ++k) freeRanges[k] = freeRanges[k + taken];
      freeRanges.count -= taken;
      return first;
    }
    // Every range of the run that fell short is skipped at once, because the run ended where the
    // next range does not join it.
    i = j;
  }
  if (edgeTop + n > kUsableEdges) return kNoEdge;
  const uint16_t first = edgeTop;
  edgeTop = uint16_t(edgeTop + n);
  return first;
}

// The result lives in scratchPoints until the next call, so it must be used before another loop is
// cleaned. A null array or a negative count gives an empty loop.
int32_t VisibilityEdges::CleanPoints(const Vector2* points, int32_t count) {
  scratchPoints.Clear();
  if (!points) return 0;
  for (int32_t i = 0; i < count; ++i)
    if (Finite(points[i])) scratchPoints.Add(points[i]);
  return scratchPoints.count;
}

void VisibilityEdges::WriteLoopEdges(int32_t slot, const Vector2* points, int32_t count, int32_t from, int32_t n,
                                     uint16_t polygon, uint8_t convex) {
  for (int32_t k = 0; k < n; ++k) {
    const Vector2& a = points[from + k];
    // The modulo closes the loop: with 4 points, edge 3 runs from point 3 back to point 0. It uses
    // the full count, not n, so the last edge of one piece leads to the first point of the next.
    const Vector2& b = points[(from + k + 1) % count];
    sEdge& e = edges[slot + k];
    // A snapshot re-sends resting doors and props: only a moved edge is a change.
    if (e.x0 != a.x || e.z0 != a.y || e.x1 != b.x || e.z1 != b.y || e.polygon != polygon || e.convex != convex)
      ++generation;
    e = {a.x, a.y, b.x, b.y, polygon, convex};
  }
}

// A refused AllocEdges can be passed straight in, since kNoEdge is above kUsableEdges and fails
// the first test. A loop left with no points still takes a record, which keeps record numbers in
// step with the caller's shapes.
bool VisibilityEdges::AddPolygon(uint32_t owner, const Vector2* points, int32_t count, uint16_t firstEdge,
                                 int32_t capacity, bool convex) {
  if (polygonCount >= kMaxPolygons || firstEdge >= kUsableEdges) {
    Refuse("polygon table full", owner);
    return false;
  }
  count = CleanPoints(points, std::min(count, kMaxLoopEdges));
  // Raised to at least the point count and capped at what the 8-bit field can hold.
  capacity = std::min(std::max(count, capacity), kMaxLoopEdges);
  if (firstEdge + capacity > kUsableEdges) {
    Refuse("edge slots past the end", owner);
    return false;
  }
  const uint16_t index = polygonCount;
  polygons[index] = {firstEdge, uint8_t(count), uint8_t(capacity), owner};
  loopPiece[index] = 0;
  ++generation;
  WriteLoopEdges(firstEdge, scratchPoints.items, count, 0, count, index, convex ? 1 : 0);
  ++polygonCount;
  return true;
}

void VisibilityEdges::RewritePolygon(int32_t polygon, const Vector2* points, int32_t count) {
  if (polygon < 0 || polygon >= polygonCount) return;
  sPolygon& r = polygons[polygon];
  // A loop that does not fit leaves the old one standing, since the slots behind it belong to
  // other records.
  if (count > r.capacity) return;
  count = CleanPoints(points, count);
  const sEdge& any = edges[r.firstEdge];
  // Taken before the edges are overwritten: the number and the convex mark live only in the edges.
  // A record without edges has none to read, so it gets its own index and counts as not convex.
  const uint16_t number = r.edgeCount > 0 ? any.polygon : uint16_t(polygon);
  const uint8_t convex = r.edgeCount > 0 ? any.convex : 0;
  WriteLoopEdges(r.firstEdge, scratchPoints.items, count, 0, count, number, convex);
  // A shorter loop may match every edge it rewrites, so the change in length has to be counted
  // separately.
  if (r.edgeCount != count) ++generation;
  r.edgeCount = uint8_t(count);
}

void VisibilityEdges::RemoveOwner(uint32_t owner) {
  uint16_t first = 0, count = 0;
  if (!FindOwner(owner, first, count)) return;
  ++generation;
  // Freed in record order, so slots that were allocated together stand next to each other in the
  // list and AllocEdges can join them again.
  for (int32_t i = first; i < first + count; ++i)
    if (polygons[i].capacity > 0) freeRanges.Add({polygons[i].firstEdge, polygons[i].capacity});
  for (int32_t i = first + count; i < polygonCount; ++i) {
    const int32_t to = i - count;
    polygons[to] = polygons[i];
    loopPiece[to] = loopPiece[i];
    // Renumbered, so that a later polygon at the old index is never taken
    // for a piece of the same convex outline.
    for (int32_t e = polygons[to].firstEdge; e < polygons[to].firstEdge + polygons[to].edgeCount; ++e)
      edges[e].polygon = uint16_t(to);
  }
  polygonCount = uint16_t(polygonCount - count);
}

void VisibilityEdges::Refuse(const char* what, uint32_t owner) {
  static LogRateLimiter<4> s_Log;
  if (s_Log.Allow(0, 0, OS_GetTimeMicroseconds(), 1000000u))
    g_Logger.Printf("[Warning] VisibilityEdges: %s, the occluders of %u are left out\n", what, owner);
}

// Records are checked first, so that a full record table costs no edge slots. Nothing is held for
// the records: the caller must append them before anything else is added.
uint16_t VisibilityEdges::Reserve(uint32_t owner, int32_t records, int32_t edgeCount) {
  if (polygonCount + records > kMaxPolygons) {
    Refuse("polygon table full", owner);
    return kNoEdge;
  }
  const uint16_t first = AllocEdges(edgeCount);
  if (first == kNoEdge) Refuse("edge table full", owner);
  return first;
}

// Writes records without checking the table, so Reserve must have succeeded for at least these
// points. A loop of 600 points becomes pieces of 255, 255 and 90 edges, numbered 1 to 3; an empty
// one still takes one record. The slot is advanced for the next loop.
bool VisibilityEdges::AddLoop(uint32_t owner, const Vector2* points, int32_t count, int32_t& slot, bool convex) {
  count = CleanPoints(points, count);
  const int32_t pieces = RecordsFor(count);
  for (int32_t piece = 0; piece < pieces; ++piece) {
    const int32_t from = piece * kMaxLoopEdges;
    const int32_t n = std::min(kMaxLoopEdges, count - from);
    const uint16_t index = polygonCount;
    polygons[index] = {uint16_t(slot), uint8_t(n), uint8_t(n), owner};
    loopPiece[index] = uint8_t(pieces > 1 ? piece + 1 : 0);
    ++generation;
    WriteLoopEdges(slot, scratchPoints.items, count, from, n, index, convex ? 1 : 0);
    ++polygonCount;
    slot += n;
  }
  return true;
}

void VisibilityEdges::UpdateEntityOutlines(const CollisionShape* const* shapes, int32_t count,
                                           const Matrix3x4& world, uint32_t owner, int32_t op) {
  if (op == OP_REMOVE) {
    RemoveOwner(owner);
    return;
  }
  if (!shapes || count <= 0) return;
  const Matrix4 transform = ToMatrix4(world);
  Vector2 outline[kMaxOutlinePoints];
  if (op == OP_ADD) {
    RemoveOwner(owner);  // added twice (hidden, then shown): replaced
    int32_t total = 0;
    // A null shape needs no slots but is still given a record below, so that an update can pair
    // shape i with record first + i.
    for (int32_t i = 0; i < count; ++i) total += shapes[i] ? CapacityOf(*shapes[i]) : 0;
    if (total == 0) return;
    const uint16_t first = Reserve(owner, count, total);
    if (first == kNoEdge) return;
    int32_t slot = first;
    for (int32_t i = 0; i < count; ++i) {
      const int32_t capacity = shapes[i] ? CapacityOf(*shapes[i]) : 0;
      int32_t n = 0;
      if (capacity > 0) CollisionShape::GetProjectionOutline(*shapes[i], transform, outline, capacity, n, 0.0f);
      // The full capacity is passed along with the n points in use, which leaves room for a longer
      // outline later.
      AddPolygon(owner, outline, n, uint16_t(slot), capacity, true);
      slot += capacity;
    }
    return;
  }
  if (op != OP_UPDATE) return;
  uint16_t first = 0, owned = 0;
  if (!FindOwner(owner, first, owned)) return;
  for (int32_t i = 0; i < count && i < owned; ++i) {
    const sPolygon& r = polygons[first + i];
    int32_t n = 0;
    // For a null shape n stays 0, and the rewrite empties its record while the slots stay owned.
    if (shapes[i] && r.capacity > 0)
      CollisionShape::GetProjectionOutline(*shapes[i], transform, outline,
                                           std::min<int32_t>(r.capacity, kMaxOutlinePoints), n, 0.0f);
    RewritePolygon(first + i, outline, n);
  }
}

void VisibilityEdges::UpdatePolygons(const Array<Array<Vector2>*>& list, uint32_t owner, int32_t op) {
  if (op == OP_REMOVE) {
    RemoveOwner(owner);
    return;
  }
  if (op == OP_ADD) {
    // Comes before the test for an empty list, so adding nothing still removes what the owner had.
    RemoveOwner(owner);
    int32_t total = 0, records = 0;
    for (const Array<Vector2>* p : list) {
      const int32_t n = p ? p->count : 0;
      total += n;
      records += RecordsFor(n);
    }
    if (list.count == 0) return;
    const uint16_t first = Reserve(owner, records, total);
    if (first == kNoEdge) return;
    // The sweep skips the depth test between edges of one convex outline. Here the mark is given
    // only to a lone loop of at most four points; others have their edges compared with each
    // other.
    const bool convex = list.count == 1 && list[0] && list[0]->count <= 4;
    int32_t slot = first;
    for (const Array<Vector2>* p : list) AddLoop(owner, p ? p->items : nullptr, p ? p->count : 0, slot, convex);
    return;
  }
  if (op != OP_UPDATE) return;
  uint16_t first = 0, owned = 0;
  if (!FindOwner(owner, first, owned)) return;
  int32_t r = first;
  const int32_t end = first + owned;
  for (const Array<Vector2>* p : list) {
    if (r >= end) break;
    // The records of this loop: one, or the run of its pieces.
    int32_t group = 1;
    // Piece numbers must rise by one, which also splits two long loops in a row: with 1, 2, 3, 1,
    // 2 the first group has three records and the next starts at the second 1.
    if (loopPiece[r] != 0)
      while (r + group < end && loopPiece[r + group] == loopPiece[r] + group) ++group;
    int32_t room = 0;
    for (int32_t k = 0; k < group; ++k) room += polygons[r + k].capacity;
    const int32_t n = CleanPoints(p ? p->items : nullptr, p ? p->count : 0);
    // A loop with more points than its records can hold keeps its old edges; the walk still moves
    // on to the next group.
    if (n <= room) {
      int32_t from = 0;
      for (int32_t k = 0; k < group; ++k) {
        sPolygon& rec = polygons[r + k];
        // Fills the pieces in order: 300 points into capacities 255, 255 and 90 give 255, 45 and 0
        // edges, and the last record stays for later use.
        const int32_t take = std::min<int32_t>(rec.capacity, n - from);
        const sEdge& any = edges[rec.firstEdge];
        const uint16_t number = rec.edgeCount > 0 ? any.polygon : uint16_t(r + k);
        const uint8_t convex = rec.edgeCount > 0 ? any.convex : 0;
        WriteLoopEdges(rec.firstEdge, scratchPoints.items, n, from, take, number, convex);
        if (rec.edgeCount != take) ++generation;
        rec.edgeCount = uint8_t(take);
        from += take;
      }
    }
    r += group;
  }
}

// ---------------------------------------------------------------------------
// Collecting

int16_t VisibilityEdges::AngleOf(const Vector2& reference, const Vector2& p) {
  const float a = std::atan2(Cross(reference, p), Dot(reference, p));
  // The scale maps pi to about 32765, so the whole circle from -pi to pi fits in 16 signed bits.
  return int16_t(int32_t(a * kAngleScale));
}

namespace {
// Gives the edge its two sweep events, each with the corner it belongs to. For edge 5 the start
// key is 11 and the end key 10, so a shift returns the edge and the low bit tells the kind.
void AppendEdge(Array<VisibilityEdges::sEndpoint>& out, int32_t i, const Vector2& reference, const Vector2& p,
                const Vector2& q, const Vector2& P0, const Vector2& P1) {
  const float alpha = std::atan2(Cross(reference, p), Dot(reference, p));
  const float beta = std::atan2(Cross(reference, q), Dot(reference, q));
  float delta = beta - alpha;
  // Takes the short way round. With alpha -3.0 and beta 3.0 the difference 6.0 becomes about
  // -0.28, so q starts the span at 3.0 and p ends it at -3.0, across the seam of the circle.
  if (delta < -kPi) delta += kTwoPi;
  if (delta >= kPi) delta -= kTwoPi;
  const uint16_t startKey = uint16_t(2 * i + 1), endKey = uint16_t(2 * i);
  out.Add({int16_t(int32_t(alpha * VisibilityEdges::kAngleScale)), delta > 0.0f ? startKey : endKey, P0.x, P0.y});
  out.Add({int16_t(int32_t(beta * VisibilityEdges::kAngleScale)), delta <= 0.0f ? startKey : endKey, P1.x, P1.y});
}
}  // namespace

void VisibilityEdges::CollectConeEdges(int32_t firstEdge, int32_t endEdge, const Vector2& eye,
                                       const Vector2& reference, const Vector2& sideL, const Vector2& sideR,
                                       Array<sEndpoint>& out, float keepWithin) const {
  // Wider than a half plane (a side turned more than 90 degrees from the
  // reference): only the wedge behind, between the sides, is outside; the
  // half-plane tests would drop edges inside the cone.
  const bool wide = Dot(sideL, reference) < 0.0f;
  const float keep2 = keepWithin * keepWithin;
  for (int32_t i = firstEdge; i < endEdge; ++i) {
    const sEdge& e = edges[i];
    const Vector2 P0(e.x0, e.z0), P1(e.x1, e.z1);
    const Vector2 p = P0 - eye, q = P1 - eye;
    // Keeps edges that run clockwise as seen from the eye, with x to the right and z up. For a
    // loop wound the other way these are its near sides when seen from outside, so the far sides
    // never enter the sweep.
    if (Cross(p, q) > 0.0f) continue;
    // The a flags mark end points turned past the left side, the b flags those past the right one.
    // Only signs are read, so the sides need no unit length here.
    const bool a0 = Cross(p, sideL) > 0.0f, a1 = Cross(q, sideL) > 0.0f;
    const bool b0 = Cross(p, sideR) < 0.0f, b1 = Cross(q, sideR) < 0.0f;
    bool outside;
    if (wide) {
      outside = a0 && b0 && a1 && b1;
    } else if ((a0 && a1) || (b0 && b1)) {
      outside = true;
    } else if (!a0 && !a1 && !b0 && !b1) {
      outside = false;
    } else {
      float t = 0.0f;
      // With mixed flags the edge may cross the cone or pass behind the eye; it counts only if one
      // of the side rays hits it. Unit sides make the parallel limit independent of the length of
      // the view.
      const Vector2 l = sideL * (1.0f / sideL.Length()), r = sideR * (1.0f / sideR.Length());
      outside = !RayToSegment(l, p, q, t) && !RayToSegment(r, p, q, t);
    }
    // Close behind the eye an edge still stops the arc of the eye radius.
    if (outside && !(keep2 > 0.0f && SegmentDistanceSquared(p, q) <= keep2)) continue;
    AppendEdge(out, i, reference, p, q, P0, P1);
  }
}

void VisibilityEdges::CollectAroundEdges(int32_t firstEdge, int32_t endEdge, const Vector2& eye,
                                         const Vector2& reference, Array<sEndpoint>& out) const {
  for (int32_t i = firstEdge; i < endEdge; ++i) {
    const sEdge& e = edges[i];
    const Vector2 P0(e.x0, e.z0), P1(e.x1, e.z1);
    const Vector2 p = P0 - eye, q = P1 - eye;
    if (Cross(p, q) > 0.0f) continue;
    AppendEdge(out, i, reference, p, q, P0, P1);
  }
}

// Closes the cone with an arc of short edges behind the eye, covering the directions outside the
// field of view. They use slots from edgeTop up without allocating them, so nothing may be added
// to the store before Sweep has run, and the next query overwrites them.
void VisibilityEdges::AddConeBounds(const Vector2& eye, const Vector2& view, float fovDegrees, float eyeRadius) {
  const float r = eyeRadius == 0.0f ? 0.05f : eyeRadius;
  // Finer arcs for larger radii: 0.05 gives the least, 5 points, 0.3 gives 9, and 0.65 or more
  // gives 20.
  const int32_t n = std::max(5, int32_t(20.0f * std::min(1.0f, r * 1.5384616f)));
  // The n points make n - 1 edges, so the highest slot used is edgeTop + n - 2, at most 16382,
  // which stays below the head node.
  if (edgeTop + n > kMaxEdges) return;
  endpoints.Reserve(endpoints.count + 2 * n - 2);
  float a0 = std::atan2(view.y, view.x);
  if (a0 < 0.0f) a0 += kTwoPi;
  // For a view along x with 90 degrees of field and radius 0.3, the arc starts at 45 degrees and
  // covers 270 in 8 steps of 33.75, ending at 315.
  const float start = a0 + fovDegrees * kHalfDegree;
  const float step = (360.0f - fovDegrees) * kRadiansPerDegree / float(n - 1);
  Vector2 previous;
  for (int32_t k = 0; k < n; ++k) {
    const float theta = start + float(k) * step;
    const Vector2 point = eye + Vector2(std::cos(theta), std::sin(theta)) * r;
    const int16_t angle = AngleOf(view, point - eye);
    if (k > 0) {
      const int32_t e = edgeTop + k - 1;
      edges[e] = {previous.x, previous.y, point.x, point.y, kBoundPolygon, 0};
      endpoints.Add({angle, uint16_t(2 * e), point.x, point.y});
    }
    // Each inner point ends one edge and starts the next; the last point starts none, as the arc
    // stays open towards the view.
    if (k < n - 1) endpoints.Add({angle, uint16_t(2 * (edgeTop + k) + 1), point.x, point.y});
    previous = point;
  }
}

// ---------------------------------------------------------------------------
// The sweep

bool VisibilityEdges::CompareEndpoints(const sEndpoint& a, const sEndpoint& b) {
  if (a.angle != b.angle) return a.angle < b.angle;
  // At the same angle starts come before ends, so where two edges share a corner the second is
  // linked before the first leaves and no gap opens between them.
  return (a.key & 1) > (b.key & 1);
}

// Also called for edges that are not in the list. Their links are both kNone and no neighbour
// points back at them, so only their own links are written.
void VisibilityEdges::Unlink(uint16_t e) {
  const uint16_t p = active[e].previous, n = active[e].next;
  if (active[p].next == e) active[p].next = n;
  if (n != kNone && active[n].previous == e) active[n].previous = p;
  if (tail == e) tail = p;
  active[e].next = active[e].previous = kNone;
}

// The list is ordered from nearest to farthest. Inserting before the first node takes the head as
// previous, so the head's next becomes e without a special case; kNone as the place means the far
// end.
void VisibilityEdges::Link(uint16_t e, uint16_t before) {
  if (before == kNone) {
    active[e].previous = tail;
    active[e].next = kNone;
    active[tail].next = e;
    tail = e;
    return;
  }
  const uint16_t p = active[before].previous;
  active[e].next = before;
  active[e].previous = p;
  active[p].next = e;
  active[before].previous = e;
}

bool VisibilityEdges::InFrontOf(uint16_t e, uint16_t b, const Vector2& eye) const {
  const sEdge& E = edges[e];
  const sEdge& B = edges[b];
  const Vector2 e0(E.x0, E.z0), e1(E.x1, E.z1);
  // e lies wholly beyond B's line.
  const bool s0 = Orient(B.x0, B.z0, B.x1, B.z1, e0) > -kOrientEpsilon;
  // The slack has opposite signs in the two tests: for edges that run clockwise from the eye, an
  // end point touching B's line counts as beyond it, and one touching e's line as nearer. Edges
  // that meet at a corner are then not put in front by rounding.
  const bool s1 = Orient(B.x0, B.z0, B.x1, B.z1, e1) > -kOrientEpsilon;
  const bool sEye = Orient(B.x0, B.z0, B.x1, B.z1, eye) > -kOrientEpsilon;
  if (s0 == s1 && s1 != sEye) return false;
  // B lies wholly on the eye's side of e's line.
  const bool t0 = Orient(E.x0, E.z0, E.x1, E.z1, Vector2(B.x0, B.z0)) > kOrientEpsilon;
  const bool t1 = Orient(E.x0, E.z0, E.x1, E.z1, Vector2(B.x1, B.z1)) > kOrientEpsilon;
  const bool tEye = Orient(E.x0, E.z0, E.x1, E.z1, eye) > kOrientEpsilon;
  // Two parallel walls show the tests at work: eye (0,0), e from (-1,1) to (1,1), B from (-2,2) to
  // (2,2). Both ends of e are on the eye's side of B, both ends of B are beyond e, so neither test
  // rejects it and e is in front.
  if (t0 == t1 && t1 == tEye) return false;
  return true;
}

void VisibilityEdges::Sweep(const Vector2& eye, Array<Vector2>& out) {
  std::sort(endpoints.begin(), endpoints.end(), &VisibilityEdges::CompareEndpoints);
  out.Clear();
  out.Add(eye);
  // Fresh links for the edges of this query; stale ones of others stay unread.
  for (const sEndpoint& p : endpoints) active[p.key >> 1].next = active[p.key >> 1].previous = kNone;
  active[kNone].next = active[kNone].previous = kNone;
  tail = kNone;
  Vector2 change = eye;
  // The first pass only fills the list with edges that span the seam and finds the last change of
  // front. The second starts from that state and writes the points, so its first span can run
  // across the seam.
  for (int32_t pass = 0; pass < 2; ++pass) {
    for (const sEndpoint& p : endpoints) {
      const uint16_t e = uint16_t(p.key >> 1);
      const uint16_t oldFront = active[kNone].next;
      Unlink(e);
      if (p.key & 1) {
        const sEdge& E = edges[e];
        uint16_t b = active[kNone].next;
        while (b != kNone) {
          // Stops at the first edge that e hides. Facing sides of one convex outline do not cover
          // each other, so they are passed over without a test that rounding at their shared
          // corner could upset.
          if (!(E.convex && edges[b].polygon == E.polygon) && InFrontOf(e, b, eye)) break;
          b = active[b].next;
        }
        Link(e, b);
      }
      const uint16_t front = active[kNone].next;
      // Starts and ends behind the nearest edge do not alter what is seen.
      if (front == oldFront) continue;
      const Vector2 at(p.x, p.z);
      if (pass == 1 && oldFront != kNone) {
        Vector2 p1, p2;
        // The old front was visible from the last change to this one, so both directions are cast
        // onto its line. If a wall on z = 2 is cut off by a nearer edge starting at (0.5, 1), the
        // eye at the origin gets (1, 2) here, and the next span begins at (0.5, 1).
        if (RayOnLine(eye, change, edges[oldFront], p1) && RayOnLine(eye, at, edges[oldFront], p2)) {
          const Vector2& last = out[out.count - 1];
          if (!(std::fabs(p1.x - last.x) <= kOrientEpsilon && std::fabs(p1.y - last.y) <= kOrientEpsilon))
            out.Add(p1);
          out.Add(p2);
        }
      }
      change = at;
    }
  }
}

// ---------------------------------------------------------------------------
// Queries

void VisibilityEdges::ComputeCone(const Vector3& eye3, const Vector3& direction, float fovDegrees,
                                  float eyeRadius, Array<Vector2>& out) {
  const Vector2 eye(eye3.x, eye3.z), view(direction.x, direction.z);
  endpoints.Clear();
  out.Clear();
  // Without a usable eye or view the output is a single point, which the shaping steps leave as it
  // is.
  if (!Finite(eye) || !Finite(view) || (view.x == 0.0f && view.y == 0.0f)) {
    out.Add(eye);
    return;
  }
  float fov = std::isfinite(fovDegrees) ? fovDegrees : 0.0f;
  // Clamped after the test for finite values, since a NaN would pass through both comparisons.
  fov = fov < 0.0f ? 0.0f : fov > 360.0f ? 360.0f : fov;
  const float radius = std::isfinite(eyeRadius) && eyeRadius > 0.0f ? eyeRadius : 0.0f;
  const float h = fov * kHalfDegree;
  const Vector2 sideL = Rotate(view, -h), sideR = Rotate(view, h);
  // A full circle has no bounds: the arc would have no length.
  const bool bounded = fov < 360.0f;
  // Matches the radius AddConeBounds falls back to, so walls that cut the arc behind the eye are
  // collected as well.
  const float keep = bounded ? (radius == 0.0f ? 0.05f : radius) : 0.0f;
  for (int32_t i = 0; i < polygonCount; ++i) {
    const sPolygon& r = polygons[i];
    CollectConeEdges(r.firstEdge, r.firstEdge + r.edgeCount, eye, view, sideL, sideR, endpoints, keep);
  }
  if (bounded) AddConeBounds(eye, view, fov, radius);
  Sweep(eye, out);
}

void VisibilityEdges::ComputeAround(const Vector2& centre, float radius, Array<Vector2>& out) {
  endpoints.Clear();
  out.Clear();
  if (!Finite(centre)) {
    out.Add(centre);
    return;
  }
  // A polygon whose every edge lies beyond the radius hides only what the clip
  // cuts away: the sweep skips it, so a circle pays for the walls near it, not
  // for the whole map. The map's border stays: every direction still ends on an edge.
  const bool bounded = std::isfinite(radius) && radius > 0.0f;
  // A little over the radius, 10.011 for 10, so rounding does not drop a wall that just touches
  // the circle.
  const float reach = bounded ? radius * 1.001f + 0.001f : 0.0f;
  for (int32_t i = 0; i < polygonCount; ++i) {
    const sPolygon& r = polygons[i];
    if (bounded && r.owner != kBorderOwner) {
      bool inReach = false;
      for (int32_t e = r.firstEdge; e < r.firstEdge + r.edgeCount && !inReach; ++e)
        inReach = SegmentDistanceSq(centre, Vector2(edges[e].x0, edges[e].z0), Vector2(edges[e].x1, edges[e].z1)) <=
               reach * reach;
      if (!inReach) continue;
    }
    CollectAroundEdges(r.firstEdge, r.firstEdge + r.edgeCount, centre, Vector2(1.0f, 0.0f), endpoints);
  }
  Sweep(centre, out);
  ClipToRadius(out, bounded ? radius : 0.0f);
}

// ---------------------------------------------------------------------------
// Shaping

namespace {
// The walk shared by the circle clip and the half-ellipse: `limit` gives the
// reach along a unit direction and whether a point of that direction enters
// (strict for the segment's end point).
template <typename Limit>
void WalkOutline(const Array<Vector2>& polygon, Array<Vector2>& result, float stepDegrees, const Limit& limit) {
  // The first point is the centre all rays start from. Then each neighbouring pair of points is
  // walked, so an inner point is placed twice, as the end of one segment and the start of the
  // next.
  const Vector2 c = polygon[0];
  result.Clear();
  result.Add(c);
  auto place = [&](const Vector2& p, bool strict) {
    const Vector2 v = p - c;
    const float d = v.Length();
    // A point on the centre has no direction to ask the limit about.
    if (!(d > 0.0f)) {
      result.Add(c);
      return;
    }
    const Vector2 w = v * (1.0f / d);
    float reach = 0.0f;
    if (!limit(w, strict, reach)) return;
    // Points are only ever pulled inwards: with a reach of 10, one 12 away moves to 10 along its
    // ray and one 7 away stays.
    result.Add(d <= reach ? p : c + w * reach);
  };
  for (int32_t i = 1; i + 1 < polygon.count; ++i) {
    const Vector2 p = polygon[i], q = polygon[i + 1];
    place(p, false);
    if ((q - p).Length() >= 0.0001f) {
      const Vector2 vp = p - c, vq = q - c;
      const float lp = vp.Length(), lq = vq.Length();
      if (lp > 0.0f && lq > 0.0f) {
        const Vector2 up = vp * (1.0f / lp), uq = vq * (1.0f / lq);
        const float theta = std::atan2(Cross(up, uq), Dot(up, uq)) * kDegreesPerRadian;
        // The sweep emits points in rising angle, so a visible stretch has a positive angle and a
        // jump between depths about 0; only stretches wider than one step are divided.
        if (std::fabs(theta) >= 0.0001f && theta > stepDegrees) {
          bool first = true;
          float previous = 0.0f;
          // A stretch of 20 degrees with a step of 6 gets extra points at 6, 12 and 18. Each lies
          // on the wall where that is nearer than the reach and on the curve otherwise, which
          // rounds the cut instead of leaving a chord.
          for (float a = stepDegrees; a < theta; a += stepDegrees) {
            const Vector2 d = Rotate(up, a * kRadiansPerDegree);
            float reach = 0.0f;
            if (!limit(d, false, reach)) continue;
            float t = 0.0f;
            // A ray that misses keeps the previous distance; the first the reach.
            if (!RayToSegment(d, vp, vq, t)) t = first ? reach : previous;
            first = false;
            previous = t;
            result.Add(c + d * std::min(t, reach));
          }
        }
      }
    }
    place(q, true);
  }
}
}  // namespace

void VisibilityEdges::ClipToRadius(Array<Vector2>& polygon, float radius) {
  // With fewer than two points besides the centre there is no segment to walk; the outline shrinks
  // to its centre, or stays empty.
  if (polygon.count < 3) {
    if (polygon.count > 1) polygon.count = 1;
    return;
  }
  if (clipScratch.Capacity() == 0) clipScratch.Reserve(kClipReserve);
  WalkOutline(polygon, clipScratch, 6.0f, [radius](const Vector2&, bool, float& reach) {
    reach = radius;
    return true;
  });
  // The walk reads the polygon while it writes, so the result is built in scratch and copied back.
  polygon.Clear();
  polygon.Reserve(clipScratch.count);
  for (const Vector2& p : clipScratch) polygon.Add(p);
}

// The direction must have unit length, as its dot product with a unit ray is read as a cosine.
void VisibilityEdges::BuildHighlightOutline(const Vector2& direction, float radiusAcross, float radiusAlong) {
  if (highlight.count < 3) {
    if (highlight.count > 1) highlight.count = 1;
    return;
  }
  if (highlightScratch.Capacity() == 0) highlightScratch.Reserve(kClipReserve);
  const float A = radiusAcross > 0.0f ? radiusAcross : 0.0f, B = radiusAlong > 0.0f ? radiusAlong : 0.0f;
  const float halfPi = kPi * 0.5f;
  WalkOutline(highlight, highlightScratch, 3.0f, [&](const Vector2& w, bool strict, float& reach) {
    float dot = Dot(w, direction);
    // Rounding can push the product just past 1, where acos gives NaN.
    dot = dot < -1.0f ? -1.0f : dot > 1.0f ? 1.0f : dot;
    const float phi = std::acos(dot);
    // Drops rays that point behind. A ray at exactly 90 degrees is let in as a start or inner
    // point but not as the end of a segment.
    if (strict ? !(phi < halfPi) : !(phi <= halfPi)) return false;
    const float s = std::sin(phi), c = std::cos(phi);
    const float den = std::sqrt(B * B * s * s + A * A * c * c);
    // The ellipse in polar form. With 3 across and 5 along it reaches 5 straight ahead, about 3.64
    // at 45 degrees and 3 at the sides. A radius of 0 gives no reach, and the test avoids 0 / 0.
    reach = den > 0.0f ? A * B / den : 0.0f;
    return true;
  });
  highlight.Clear();
  highlight.Reserve(highlightScratch.count);
  for (const Vector2& p : highlightScratch) highlight.Add(p);
}
