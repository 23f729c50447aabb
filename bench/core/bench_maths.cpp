// Frustum plane test over many boxes, and polygon triangulation.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/array.h"
#include "core/maths.h"

static void BM_PlaneTest100kBoxes(benchmark::State& state) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> d(-50.0f, 50.0f);
  std::vector<Vector3> mins(100000), maxs(100000);
  // Minimum corners spread over 100 m in x and z but only 10 m in height, so the boxes form a flat
  // layer like a map's objects.
  for (size_t i = 0; i < mins.size(); ++i) {
    mins[i] = Vector3(d(rng), d(rng) * 0.1f, d(rng));
    maxs[i] = mins[i] + Vector3(1.5f, 2.5f, 1.5f);
  }
  // Four side planes of a camera looking down at the origin.
  const float planes[16] = {0.8f, 0.6f, 0, 20, -0.8f, 0.6f, 0, 20, 0, 0.6f, 0.8f, 15, 0, 0.6f, -0.8f, 15};
  uint8_t sel[4];
  // One bit for each negative normal component: 1 for x, 2 for y, 4 for z. These four planes give
  // 0, 1, 0 and 4. The signs depend on the planes alone, so they are worked out once, outside the
  // timed loop.
  for (int p = 0; p < 4; ++p)
    sel[p] = uint8_t((planes[4 * p] < 0 ? 1 : 0) | (planes[4 * p + 1] < 0 ? 2 : 0) | (planes[4 * p + 2] < 0 ? 4 : 0));
  for (auto _ : state) {
    int visible = 0;
    for (size_t i = 0; i < mins.size(); ++i) visible += Math_AABBIntersectsPlanes4(mins[i], maxs[i], planes, sel);
    benchmark::DoNotOptimize(visible);
  }
}
BENCHMARK(BM_PlaneTest100kBoxes)->Unit(benchmark::kMicrosecond);

// A room outline of 16 vertices with alcoves and a door notch.
static void BM_TriangulateRoom16(benchmark::State& state) {
  const Vector3 room[16] = {{0, 0, 0},  {6, 0, 0},  {6, 0, 2},  {7, 0, 2},  {7, 0, 5},  {6, 0, 5},
                            {6, 0, 8},  {4, 0, 8},  {4, 0, 7},  {3, 0, 7},  {3, 0, 8},  {0, 0, 8},
                            {0, 0, 5},  {-1, 0, 5}, {-1, 0, 3}, {0, 0, 3}};
  Array<uint16_t> out;
  for (auto _ : state) {
    Math_TriangulatePolygonXZ(room, 16, out);
    benchmark::DoNotOptimize(out.items);
  }
  // A simple polygon of n vertices splits into n - 2 triangles, here 14 with three indices each.
  // The check runs after many passes over one array, so it also fails if a call appends to the old
  // output instead of replacing it.
  if (out.count != 14 * 3) state.SkipWithError("room outline did not triangulate fully");
}
BENCHMARK(BM_TriangulateRoom16)->Unit(benchmark::kMicrosecond);

static void BM_TriangulateStar128(benchmark::State& state) {
  std::vector<Vector2> star(128);
  // Odd vertices sit at radius 4 between neighbours at radius 10, which makes 64 of the 128
  // corners concave.
  for (int i = 0; i < 128; ++i) {
    const float r = (i % 2) ? 4.0f : 10.0f, a = float(i) * 6.2831853f / 128.0f;
    star[size_t(i)] = Vector2(r * std::cos(a), r * std::sin(a));
  }
  Array<uint16_t> out;
  for (auto _ : state) {
    Math_TriangulatePolygon2D(star.data(), 128, out);
    benchmark::DoNotOptimize(out.items);
  }
  if (out.count != 126 * 3) state.SkipWithError("star did not triangulate fully");
}
BENCHMARK(BM_TriangulateStar128)->Unit(benchmark::kMicrosecond);
