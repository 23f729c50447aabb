// The sampling, ribbon and editing operations of PlannedPath and
// DrawingPath; the collision side of PlannedPath::Rebuild (slide, jump,
// actions) is in plannedpath_rebuild.cpp.
#include "client/path/plannedpath.h"

#include <cmath>
#include <cstdio>

#include "client/path/plannedpath_internal.h"
#include "client/render/render_internal.h"
#include "client/render/vertexbuffer.h"
#include "client/scene/gamerenderer.h"
#include "common/game_common/game_common.h"
#include "core/log.h"
#include "core/os.h"
#include "common/map/map.h"
#include "core/networkprotocol/bitpacker.h"

namespace {
constexpr float kEmptyBound = 4294967296.0f;
constexpr float kSamePoint = 0.01f;
}  // namespace

// ---------------------------------------------------------------------------
// Sampling and control points

int32_t PlannedPath_SampleCount(float length) {
  // The 0.015 lifts lengths that land just under a whole sample: 0.4 m gives 5.9999996 + 0.015, so
  // 6 samples and not 5. A zero length still gives one, so repeated control points add a sample
  // each.
  const int32_t n = int32_t(length * kPathSampleRate + 0.015f);
  return n < 1 ? 1 : n;
}

void PlannedPath_SampleSpan(sPath& path, const Vector2& p0, const Vector2& p1, const Vector2& p2,
                            const Vector2& p3) {
  Vector2 c0, c1, c2;
  Math_SplineControlPoints2D(p0, p1, p2, p3, c0, c1, c2);
  // The middle segment of the curve runs p1, c1, c2', p2 with c2' the
  // mirror of the next segment's first control point around p2.
  const Vector2 b1 = c1;
  const Vector2 b2 = p2 * 2.0f - c2;
  const int32_t n = PlannedPath_SampleCount((p2 - p1).Length());
  for (int32_t k = 0; k < n; ++k) {
    const float t = float(k) / float(n);
    const float u = 1.0f - t;
    // Cubic Bezier weights: t = 0 gives p1 exactly, and p2 is not reached since k stops at n - 1.
    // The caller has to append the end of the last span itself.
    const Vector2 q = p1 * (u * u * u) + b1 * (3.0f * t * u * u) + b2 * (3.0f * t * t * u) + p2 * (t * t * t);
    path.AddPoint(Vector3(q.x, 0.0f, q.y));
  }
}

bool PlannedPath_AddControlPoints(Array<Vector2>& controlPoints, const Vector2& q) {
  if (controlPoints.Count() == 0) return false;
  const float d = (q - controlPoints[controlPoints.Count() - 1]).Length();
  if (!(d >= kPathControlSpacing)) return false;
  // Longer jumps of the cursor repeat the point: 0.4 m adds it once, 1 m twice, 2 m five times.
  const int32_t times = int32_t(2.5f * d);
  for (int32_t i = 0; i < times; ++i) controlPoints.Add(q);
  return true;
}

void PlannedPath_TrimControlPoints(Array<Vector2>& controlPoints, int32_t keep) {
  const int32_t n = controlPoints.Count();
  if (n <= keep) return;
  for (int32_t i = 0; i < keep; ++i) controlPoints[i] = controlPoints[n - keep + i];
  controlPoints.Resize(keep);
}

// Replaces the end of the sampled curve after a cursor move. k0 is the control point count before
// the move and oldEnd the end the path was sampled to; both are needed to work out how many points
// the last call left behind. controlPoints must hold at least one entry and comes back with its
// length unchanged.
int32_t PlannedPath_ResampleTail(sPath& path, Array<Vector2>& controlPoints, int32_t k0, const Vector2& oldEnd,
                                 const Vector2& e, PlannedPath_SegmentFn test, void* user) {
  int32_t i = k0 > 1 ? k0 : 1;
  const int32_t c = controlPoints.Count();
  // The old last span and the end point after it.
  int32_t remove = PlannedPath_SampleCount((controlPoints[i - 1] - oldEnd).Length()) + 1;
  if (c - i < 1 && i >= 2) {
    // No new control point: the span before takes a new shape too.
    remove += PlannedPath_SampleCount((controlPoints[i - 1] - controlPoints[i - 2]).Length());
    --i;
  }
  // A first drag of 0.4 m leaves 6 + 1 + 1 = 8 points; a small move after it adds no control point
  // and removes 2 + 6 = 8, so both spans are sampled afresh.
  int32_t count = path.Count() - remove;
  // The estimate can exceed the path: the two-point line DragTo makes for a 0.3 m move counts as 4
  // + 1 points. The clamp then empties it.
  path.Resize(count < 0 ? 0 : count);
  const int32_t first = path.Count();

  // Temporary neighbours for the last span: e ends it, and the mirror of the last control point
  // around e serves as its p3. Both are dropped by the Resize(c) below.
  controlPoints.Add(e);
  controlPoints.Add(e * 2.0f - controlPoints[c - 1]);
  for (int32_t j = i; j <= c; ++j) {
    const Vector2 p1 = controlPoints[j - 1];
    const Vector2 p2 = controlPoints[j];
    const Vector2 p0 = j >= 2 ? controlPoints[j - 2] : p1 * 2.0f - p2;
    const Vector2 p3 = controlPoints[j + 1];
    const int32_t spanStart = path.Count();
    PlannedPath_SampleSpan(path, p0, p1, p2, p3);
    if (test)
      for (int32_t q = spanStart > 1 ? spanStart : 1; q < path.Count(); ++q) test(user, q);
  }
  controlPoints.Resize(c);
  return first;
}

// ---------------------------------------------------------------------------
// Ribbon buffers

VertexBuffer* PlannedPath_CreateRenderBuffer(int32_t points) {
  if (!g_GameRenderer || points <= 0) return nullptr;
  sVertexLayout layout = {};
  layout.Add(VATTR_POSITION, VCT_FLOAT, 4, false, 0);
  layout.Add(VATTR_NORMAL, VCT_FLOAT, 2, false, 0);
  VertexBuffer* ribbon = g_GameRenderer->CreateMeshBuffer(layout, 2 * points, 0, true);
  // Slot 0 is the renderer's default mesh: never ours to fill or free.
  if (!ribbon || g_GameRenderer->GetMeshSlot(ribbon) <= 0) return nullptr;
  ribbon->drawCount = 0;
  return ribbon;
}

void PlannedPath_ReleaseRenderBuffer(VertexBuffer*& ribbon) {
  // The mesh table frees every slot with the renderer: only a slot of the
  // living renderer is released here.
  if (ribbon && g_GameRenderer && g_GameRenderer->GetMeshSlot(ribbon) > 0) ribbon->Release();
  ribbon = nullptr;
}

namespace {
// Vertices the ribbon's storage holds.
int32_t RibbonCapacity(const VertexBuffer* ribbon) {
  if (!ribbon->vbo) return 0;
  Render::BindArrayBuffer(ribbon->vbo);
  GLint bytes = 0;
  // The room is read from the GL buffer itself: 38400 bytes hold 1600 vertices of 24 bytes, which
  // is 800 points.
  g_GL.glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &bytes);
  return bytes > 0 ? int32_t(bytes / int32_t(sizeof(sRibbonVertex))) : 0;
}

float Distance3(const Vector3& a, const Vector3& b) { return (a - b).Length(); }
}  // namespace

void PlannedPath_FillRenderBuffer(const Vector3* points, VertexBuffer* ribbon, int32_t n, int32_t first) {
  if (!ribbon) return;
  if (n < 2 || !points) {
    ribbon->drawCount = 0;
    return;
  }
  // A peer's count can never map past the buffer.
  const int32_t capacity = RibbonCapacity(ribbon) / 2;
  if (n > capacity) n = capacity;
  if (n < 2) {
    ribbon->drawCount = 0;
    return;
  }
  if (first < 0) first = 0;
  if (n - first < 1) return;

  const int32_t offset = 2 * first * int32_t(sizeof(sRibbonVertex));
  const int32_t vertices = 2 * (n - first);
  Render::BindArrayBuffer(ribbon->vbo);
  // The invalidate flag discards the old contents of the mapped range, so the loop below must
  // write each vertex of it; vertices before offset survive.
  auto* out = static_cast<sRibbonVertex*>(
      g_GL.glMapBufferRange(GL_ARRAY_BUFFER, offset, GLsizeiptr(vertices) * GLsizeiptr(sizeof(sRibbonVertex)),
                            GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT));
  if (!out) {
    OS_ERRORBOX(
        g_Logger.Printf("[Error] Path render buffer is NULL: offset=%d, numVerts=%d\n", offset, vertices));
    return;
  }

  float length = 0.0f;
  Vector3 previous;
  if (first == 0) {
    // Point 0 has no neighbour before it; the mirror of point 1 stands in, so its side follows the
    // first segment.
    previous = points[0] * 2.0f - points[1];
  } else {
    for (int32_t i = 0; i + 1 < first; ++i) length += Distance3(points[i + 1], points[i]);
    previous = points[first - 1];
  }
  for (int32_t i = first; i < n; ++i) {
    const Vector3& p = points[i];
    const Vector3 next = i + 1 < n ? points[i + 1] : points[n - 1] * 2.0f - points[n - 2];
    length += Distance3(p, previous);
    const float dx = next.x - previous.x, dz = next.z - previous.z;
    const float d = std::sqrt(dx * dx + dz * dz);
    // Perpendicular to the line from the previous to the next point, in the ground plane: heading
    // along +x gives side (0, 1). When those two coincide d is 0 and the side stays zero instead
    // of being divided.
    float sideX = -dz, sideZ = dx;
    if (d != 0.0f) sideX /= d, sideZ /= d;
    const sRibbonVertex v = {p.x, p.y, p.z, length, sideX, sideZ};
    out[2 * (i - first)] = v;
    out[2 * (i - first) + 1] = v;
    previous = p;
  }
  g_GL.glUnmapBuffer(GL_ARRAY_BUFFER);
  ribbon->drawCount = 2 * n;
}

// ---------------------------------------------------------------------------
// PlannedPath

PlannedPath::PlannedPath() : boundsMin(kEmptyBound, kEmptyBound), boundsMax(-kEmptyBound, -kEmptyBound) {
  controlPoints.Reserve(16);
  path.Resize(32);
  path.Resize(0);
}

PlannedPath::~PlannedPath() { PlannedPath_ReleaseRenderBuffer(ribbon); }

// Once made, the ribbon is kept: a later, larger capacity does not replace it, and
// PlannedPath_FillRenderBuffer then draws no more points than it holds.
void PlannedPath::SetCapacity(int32_t points) {
  maxPoints = points < 0 ? 0 : points;
  path.points.Reserve(maxPoints);
  path.waits.Reserve(maxPoints);
  if (!ribbon) ribbon = PlannedPath_CreateRenderBuffer(maxPoints);
}

int32_t PlannedPath::GetDrawCount() const { return ribbon ? ribbon->drawCount : 0; }

void PlannedPath::RefreshRibbon(int32_t first) {
  const int32_t n = maxPoints < Count() ? maxPoints : Count();
  if (first > n) first = n;
  if (first < 0) first = 0;
  PlannedPath_FillRenderBuffer(Points(), ribbon, n, first);
}

// The bounds keep world z in their y. With first above 0 the box only grows, so it may stay larger
// than a shortened path needs; that merely costs FindClosestPoint its early exit. Pass 0 to
// measure afresh.
void PlannedPath::UpdateBounds(int32_t first) {
  if (first <= 0) {
    first = 0;
    boundsMin = Vector2(kEmptyBound, kEmptyBound);
    boundsMax = Vector2(-kEmptyBound, -kEmptyBound);
  }
  if (Count() == 0) {
    boundsMin = boundsMax = Vector2(0.0f, 0.0f);
    return;
  }
  for (int32_t i = first; i < Count(); ++i) {
    const Vector3& p = path.points[i];
    if (p.x < boundsMin.x) boundsMin.x = p.x;
    if (p.z < boundsMin.y) boundsMin.y = p.z;
    if (p.x > boundsMax.x) boundsMax.x = p.x;
    if (p.z > boundsMax.y) boundsMax.y = p.z;
  }
}

void PlannedPath::AddPoint(int32_t keep, bool* outAdded, float x, float z) {
  if (outAdded) *outAdded = false;
  if (keep < 0) keep = 0;
  if (keep < Count()) path.Resize(keep);
  if (Count() == 0) {
    startedEmpty = 1;
  } else {
    const Vector3& last = path.points[Count() - 1];
    // The height counts too: a last point raised on a jump arc is not a repeat, even straight
    // above (x, z).
    const bool same = std::fabs(last.x - x) < kSamePoint && std::fabs(last.z - z) < kSamePoint &&
                      std::fabs(last.y) < kSamePoint;
    if (!same) {
      path.AddPoint(Vector3(x, 0.0f, z));
      if (outAdded) *outAdded = true;
    }
  }
  RefreshRibbon(Count() - 1);
  UpdateBounds(0);
  endPoint = Vector2(x, z);
  controlPoints.Clear();
  if (Count() >= 2) controlPoints.Add(Vector2(path.points[Count() - 2].x, path.points[Count() - 2].z));
  if (Count() >= 1) controlPoints.Add(Vector2(path.points[Count() - 1].x, path.points[Count() - 1].z));
}

void PlannedPath::CommitControlPoint() {
  controlPoints.Add(endPoint);
  path.AddPoint(Vector3(endPoint.x, 0.0f, endPoint.y));
  // A single point writes no vertices, so when the second arrives point 0 has to be written with
  // it.
  RefreshRibbon(Count() <= 2 ? 0 : Count() - 1);
  UpdateBounds(Count() - 1);
  PlannedPath_TrimControlPoints(controlPoints, 3);
}

void PlannedPath::SetPoints(int32_t a, int32_t b, int32_t count, const Vector3* points) {
  path.ReplacePoints(points, count, a, b);
  controlPoints.Clear();
  if (Count() == 0) {
    endPoint = Vector2(0.0f, 0.0f);
  } else {
    const Vector3& last = path.points[Count() - 1];
    endPoint = Vector2(last.x, last.z);
    if (Count() >= 2) controlPoints.Add(Vector2(path.points[Count() - 2].x, path.points[Count() - 2].z));
    controlPoints.Add(endPoint);
  }
  // Start one point early: the side of the point before the replaced stretch depends on its next
  // neighbour. The two indices may come in either order; a = 14 and b = 10 give 9.
  int32_t from = (a < b ? a : b) - 1;
  if (from < 0) from = 0;
  RefreshRibbon(from);
  UpdateBounds(from);
}

void PlannedPath::SetStart(float x, float z) {
  controlPoints.Clear();
  controlPoints.Add(Vector2(x, z));
  endPoint = Vector2(x, z);
}

bool PlannedPath::ReadAndRebuild(BitPacker* in) {
  const Map* map = g_CurrentGame ? g_CurrentGame->map : nullptr;
  return ReadAndRebuild(in, map ? float(map->terrainWidth) : 0.0f, map ? float(map->terrainHeight) : 0.0f);
}

bool PlannedPath::ReadAndRebuild(BitPacker* in, float mapWidth, float mapHeight) {
  const bool ok = path.Read(in, mapWidth, mapHeight);
  if (maxPoints > 0 && Count() > maxPoints) path.Resize(maxPoints);
  if (Count() > 0) {
    const Vector3& last = path.points[Count() - 1];
    endPoint = Vector2(last.x, last.z);
    CommitControlPoint();
    controlPoints.Add(endPoint);
  }
  // CommitControlPoint refreshed just the tail, but Read replaced the whole path, so box and
  // ribbon are redone from the start.
  UpdateBounds(0);
  RefreshRibbon(0);
  return ok;
}

void PlannedPath::Clear() {
  path.Resize(0);
  path.currentIndex = 0;
  controlPoints.Clear();
  endPoint = Vector2(0.0f, 0.0f);
  UpdateBounds(0);
  if (ribbon) ribbon->drawCount = 0;
}

void PlannedPath::Write(BitPacker* out, float mapWidth, float mapHeight) const {
  path.Write(out, mapWidth, mapHeight, false);
}

bool PlannedPath::GetEndPoint(Vector3& out) const {
  if (Count() == 0) return false;
  out = path.points[Count() - 1];
  return true;
}

// Projects q onto the segments in the ground plane and keeps the nearest hit within radius; the
// index reported is that of the hit segment's end point. A miss after the box test still writes
// the outputs, with the index equal to Count(), so callers must go by the return value.
bool PlannedPath::FindClosestPoint(float radius, const Vector3& q, Vector3* outPoint, int32_t* outIndex) const {
  const int32_t count = Count();
  if (count < 2) return false;
  if (q.x < boundsMin.x - radius || q.x > boundsMax.x + radius || q.z < boundsMin.y - radius ||
      q.z > boundsMax.y + radius)
    return false;
  const float r2 = radius * radius;
  float best = 1e10f;
  int32_t bestIndex = count;
  Vector3 bestPoint;
  bool pastEnd = false;
  const int32_t start = path.currentIndex > 0 ? path.currentIndex : 0;
  for (int32_t i = start; i + 1 < count; ++i) {
    const Vector3& a = path.points[i];
    const Vector3& b = path.points[i + 1];
    if (a.y > 0.0f || b.y > 0.0f) continue;  // a jump arc
    const float dx = b.x - a.x, dz = b.z - a.z;
    const float len2 = dx * dx + dz * dz;
    // Repeated points give a segment of no length, which has no direction to divide by. Skipping
    // it here leaves pastEnd as it was, so a corner made of repeated points is still recognised.
    if (!(len2 > 0.0f)) continue;
    float t = ((q.x - a.x) * dx + (q.z - a.z) * dz) / len2;
    const bool previousPastEnd = pastEnd;
    pastEnd = false;
    // On a path (0, 0), (2, 0), (2, -2) with q at (3, 1), t is 1.5 on the first segment and -0.5
    // on the second, so neither holds q and the corner (2, 0) is taken if within radius.
    if (previousPastEnd && t < 0.0f) {
      // q lies in the wedge outside a bend: the corner itself.
      const float ax = q.x - a.x, az = q.z - a.z;
      if (ax * ax + az * az > r2) continue;
      t = 0.0f;
    } else if (t < 0.0f) {
      continue;
    } else if (t > 1.0f) {
      pastEnd = true;
      continue;
    }
    const float px = a.x + dx * t, pz = a.z + dz * t;
    const float d2 = (q.x - px) * (q.x - px) + (q.z - pz) * (q.z - pz);
    if (d2 <= best && d2 <= r2) {
      best = d2;
      bestIndex = i + 1;
      bestPoint = Vector3(px, a.y, pz);
    }
  }
  const Vector3& last = path.points[count - 1];
  // bestIndex is still count when no segment was hit, which passes this test too, so a position
  // just beyond the end finds the last point. With 100 points the end can win from index 91 on.
  if ((bestIndex >= count - 9) && Distance3(last, q) <= radius) {
    if (outPoint) *outPoint = last;
    if (outIndex) *outIndex = count - 1;
    return true;
  }
  if (outPoint) *outPoint = bestPoint;
  if (outIndex) *outIndex = bestIndex;
  return bestIndex < count;
}

// ---------------------------------------------------------------------------
// DrawingPath

DrawingPath::DrawingPath() {
  controlPoints.Reserve(16);
  path.points.Reserve(kMaxPoints);
  path.waits.Reserve(kMaxPoints);
}

DrawingPath::~DrawingPath() { PlannedPath_ReleaseRenderBuffer(ribbon); }

int32_t DrawingPath::GetDrawCount() const { return ribbon ? ribbon->drawCount : 0; }

void DrawingPath::Reset(float x, float z) {
  path.Resize(0);
  path.loopable = false;
  path.remainingWait = 0;
  path.currentIndex = 0;
  if (!ribbon) ribbon = PlannedPath_CreateRenderBuffer(kMaxPoints);
  if (ribbon) ribbon->drawCount = 0;
  controlPoints.Clear();
  // DragTo needs this first control point; without one it moves endPoint and samples nothing.
  controlPoints.Add(Vector2(x, z));
  endPoint = Vector2(x, z);
}

void DrawingPath::Clear() {
  path.Resize(0);
  path.currentIndex = 0;
  controlPoints.Clear();
  if (ribbon) ribbon->drawCount = 0;
}

void DrawingPath::DragTo(float x, float z, int32_t* outFirst, int32_t* outNewPoints) {
  if (outFirst) *outFirst = 0;
  if (outNewPoints) *outNewPoints = 0;
  if (Count() >= kMaxPoints) {
    // A drag may overshoot the limit, since the count is checked before sampling; the next call
    // cuts the path back, and until then the ribbon is capped at n below.
    path.Resize(kMaxPoints);
    return;
  }
  const Vector2 cursor(x, z);
  // endPoint stays put for an ignored move, so slow moves add up: two steps of 0.003 m pass the
  // 0.005 m limit together.
  if (std::fabs(cursor.x - endPoint.x) <= kPathMinMove && std::fabs(cursor.y - endPoint.y) <= kPathMinMove)
    return;
  const int32_t k0 = controlPoints.Count();
  const Vector2 oldEnd = endPoint;
  PlannedPath_AddControlPoints(controlPoints, cursor);
  endPoint = cursor;
  if (controlPoints.Count() == 0) return;

  int32_t first = 0;
  if (controlPoints.Count() > 1) {
    first = PlannedPath_ResampleTail(path, controlPoints, k0, oldEnd, endPoint, nullptr, nullptr);
    path.AddPoint(Vector3(endPoint.x, 0.0f, endPoint.y));
  } else {
    path.Resize(0);
    path.currentIndex = 0;
    path.AddPoint(Vector3(controlPoints[0].x, 0.0f, controlPoints[0].y));
    path.AddPoint(Vector3(endPoint.x, 0.0f, endPoint.y));
  }
  // Three are enough: with k0 = 3 and no new point, the next resampling starts at span 2 and reads
  // back to controlPoints[0]. Trimming before the resampling would shift the indices k0 refers to.
  PlannedPath_TrimControlPoints(controlPoints, 3);
  const int32_t n = Count() < kMaxPoints ? Count() : kMaxPoints;
  PlannedPath_FillRenderBuffer(path.points.Data(), ribbon, n, first < n ? first : n);
  if (outFirst) *outFirst = first;
  if (outNewPoints) *outNewPoints = Count() - first;
}
