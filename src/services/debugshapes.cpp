/*
 * Holds the queued debug shapes and the plot in file-level storage, and the AI debug settings as
 * plain globals. Each shape call asks Room for space before it appends, and readers get references
 * to the same storage, so nothing is copied on the way to the drawing code. Circles and markers
 * are emptied together and lines separately, while the plot is a sliding window that neither clear
 * touches.
 */
#include "services/debugshapes.h"

#include <cstring>

#include "core/log.h"
#include "core/os.h"
#include "core/ratelimit.h"

namespace AIDebug {
uint32_t g_Mode = 0;
int32_t g_LabelFilter = 0;
int32_t g_CoverSearch = SEARCH_COVER;
float g_FakeEnemyPos[2] = {0.0f, 0.0f};
}  // namespace AIDebug

namespace DebugShapes {
namespace {
Array<sCircle> g_Circles;
Array<sMarker> g_Markers;
Array<sLine> g_Lines;
sPlot g_Plot;
LogRateLimiter<4> g_Limiter;

// A queue at its cap drops the shape; the log says so at most once a second per queue.
bool Room(int32_t count, uint32_t kind, const char* name) {
  if (count < kMaxQueued) return true;
  if (g_Limiter.Allow(0, kind, OS_GetTimeMicroseconds() / 1000u, 1000u))
    g_Logger.Printf("[Warning] DebugShapes: more than %d %s queued in a frame; the rest are dropped\n", kMaxQueued,
                    name);
  return false;
}
}  // namespace

void AddCircle(const Vector3& centre, float radius) {
  if (Room(g_Circles.Count(), 1, "circles")) g_Circles.Add({centre, radius});
}

void AddMarker(const Vector3& position, uint32_t color) {
  if (Room(g_Markers.Count(), 2, "markers")) g_Markers.Add({position, color});
}

void AddLine(const Vector3& a, const Vector3& b, uint32_t color) {
  if (Room(g_Lines.Count(), 3, "lines")) g_Lines.Add({a, b, color});
}

void AddRect(float x0, float z0, float x1, float z1, float y, uint32_t color) {
  const Vector3 c[4] = {{x0, y, z0}, {x1, y, z0}, {x1, y, z1}, {x0, y, z1}};
  // The mask wraps the last corner to the first: i = 3 joins c[3] to c[0]. Each edge passes Room
  // by itself, so with 4094 lines queued only two edges are kept.
  for (int32_t i = 0; i < 4; ++i) AddLine(c[i], c[(i + 1) & 3], color);
}

void AddPlotValue(float value) {
  sPlot& p = g_Plot;
  if (p.count >= kPlotValues) {
    // Source and target overlap, which memmove allows and memcpy does not.
    memmove(p.values, p.values + 1, sizeof(float) * (kPlotValues - 1));
    p.values[kPlotValues - 1] = value;
  } else {
    p.values[p.count++] = value;
  }
  p.fresh = true;
}

const Array<sCircle>& Circles() { return g_Circles; }
const Array<sMarker>& Markers() { return g_Markers; }
const Array<sLine>& Lines() { return g_Lines; }
sPlot& Plot() { return g_Plot; }

void ClearQueues() {
  g_Circles.Clear();
  g_Markers.Clear();
}

void ClearLines() { g_Lines.Clear(); }

void PlotSummary(float* average, float* maximum, float* minimum) {
  const sPlot& p = g_Plot;
  // Slots not yet filled are zero and count in the average but not in the extremes: with just 4
  // and 8 added, the average is 12 / 256 = 0.046875, the maximum 8 and the minimum 4.
  float sum = 0.0f, hi = p.count > 0 ? p.values[0] : 0.0f, lo = hi;
  for (int32_t i = 0; i < kPlotValues; ++i) {
    sum += p.values[i];
    if (i < p.count) {
      hi = p.values[i] > hi ? p.values[i] : hi;
      lo = p.values[i] < lo ? p.values[i] : lo;
    }
  }
  *average = sum / float(kPlotValues);
  *maximum = hi;
  *minimum = lo;
}
}  // namespace DebugShapes
