#pragma once
// Developer debug shapes that any code (game, AI, tools) may queue during a
// frame: circles, coloured markers and a plot of float values. The renderer
// draws the circles and markers over the scene and empties the queues every
// frame; the plot keeps its last 256 values. Lines are a tool's standing
// drawing (the editor's tile outline, the map generator's rooms): drawn every
// frame until their owner clears them. Also the AI debug view's
// settings, which the developer windows edit and the AI code reads. Main
// thread only.
#include <cstdint>

#include "core/array.h"
#include "core/maths.h"

namespace DebugShapes {
constexpr int32_t kMaxQueued = 4096;  // per queue and frame; more are dropped with a log line
constexpr int32_t kPlotValues = 256;

struct sCircle {
  Vector3 centre;
  float radius;
};
struct sMarker {
  Vector3 position;
  uint32_t color;  // packed RGBA, red in the low byte
};
struct sLine {
  Vector3 a, b;
  uint32_t color;  // packed RGBA, red in the low byte
};
struct sPlot {
  float values[kPlotValues] = {};  // oldest first
  int32_t count = 0;               // values ever added, at most kPlotValues kept
  bool fresh = false;              // values arrived since the last draw
};

void AddCircle(const Vector3& centre, float radius);
void AddMarker(const Vector3& position, uint32_t color);
void AddLine(const Vector3& a, const Vector3& b, uint32_t color);
// The outline of the ground rectangle (x0, z0) - (x1, z1) at height y.
void AddRect(float x0, float z0, float x1, float z1, float y, uint32_t color);
// Appends a value; the oldest one goes when 256 are kept.
void AddPlotValue(float value);
const Array<sCircle>& Circles();
const Array<sMarker>& Markers();
const Array<sLine>& Lines();
sPlot& Plot();
// Empties the circle and marker queues (the renderer, after drawing them).
void ClearQueues();
// Empties the lines (their owner, before drawing its next set).
void ClearLines();
// The plot's average (sum of the 256 values / 256), maximum and minimum.
void PlotSummary(float* average, float* maximum, float* minimum);
}  // namespace DebugShapes

namespace AIDebug {
enum eMode : uint32_t { MODE_COVER = 1, MODE_POINTS_OF_INTEREST = 2, MODE_LABELS = 4 };
enum eCoverSearch : int32_t { SEARCH_COVER = 0, SEARCH_HIDE = 1, SEARCH_RUN = 2 };
extern uint32_t g_Mode;            // eMode bits
extern int32_t g_LabelFilter;      // an entity id, 0 for every human
extern int32_t g_CoverSearch;      // eCoverSearch
extern float g_FakeEnemyPos[2];    // x, z
}  // namespace AIDebug
