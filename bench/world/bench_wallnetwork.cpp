// Wall networks: rebuilding a 500-segment wall (band, pieces, prisms),
// cutting 128 door and window openings into it, and merging a 40-segment
// tile into a 1,000-node map network.
#include <benchmark/benchmark.h>

#include "common/wallnetwork/wallnetwork.h"

namespace {
// A comb: a spine of `teeth` walls along x, and from every spine node but
// the first a tooth of four 1 m walls along z.
void BuildComb(WallNetwork& net, int teeth) {
  net.Clear();
  WallNode* prev = new WallNode(0.0f, 0.0f);
  net.trees.Add(prev);
  for (int i = 1; i <= teeth; ++i) {
    WallNode* spine = new WallNode(2.0f * float(i), 0.0f);
    prev->AddChild(spine);
    WallNode* tooth = spine;
    for (int k = 1; k <= 4; ++k) {
      WallNode* n = new WallNode(2.0f * float(i), float(k));
      tooth->AddChild(n);
      tooth = n;
    }
    prev = spine;
  }
}

void BM_WallRebuild500Segments(benchmark::State& state) {
  WallNetwork net;
  BuildComb(net, 100);  // 100 + 400 walls
  Array<Vector2> positions, texCoords, outline;
  Array<sWallSegment> pieces;
  Array<CollisionShape> shapes;
  for (auto _ : state) {
    positions.Clear(), texCoords.Clear(), outline.Clear();
    for (CollisionShape& s : shapes) s.hull.Free();
    shapes.Clear();
    Vector3 lo, hi;
    for (WallNode* root : net.trees) {
      WallNode::BuildGeometry(root, &positions, &texCoords, 0.25f, &outline, &pieces);
      WallNetwork::BuildCollisionBoxes(pieces, shapes, 3.0f, lo, hi);
    }
    benchmark::DoNotOptimize(shapes.Data());
  }
  for (CollisionShape& s : shapes) s.hull.Free();
  state.counters["pieces"] = double(shapes.Count());
}
BENCHMARK(BM_WallRebuild500Segments)->Unit(benchmark::kMicrosecond);

void BM_WallCut128Openings(benchmark::State& state) {
  WallNetwork net;
  // 100 doors across the teeth, 28 windows along the spine.
  WallNetwork::sOpeningBounds openings[128];
  for (int i = 0; i < 128; ++i) {
    WallNetwork::sOpeningBounds& o = openings[i];
    o.localMin = Vector3(-0.4f, 0.0f, -0.05f);
    o.localMax = Vector3(0.4f, 2.0f, 0.05f);
    const Vector3 c =
        i < 100 ? Vector3(2.0f * float(i + 1), 1.0f, 2.5f) : Vector3(2.0f * float(i - 99) + 1.0f, 1.0f, 0.0f);
    o.worldMin = c - Vector3(0.4f, 1.0f, 0.4f);
    o.worldMax = c + Vector3(0.4f, 1.0f, 0.4f);
  }
  const Matrix3 identity;
  int64_t cuts = 0;
  for (auto _ : state) {
    state.PauseTiming();
    BuildComb(net, 100);
    state.ResumeTiming();
    cuts += net.CutOpeningsForEntities(0.25f, Vector3(), identity, openings, 128) ? 1 : 0;
  }
  state.counters["trees"] = double(net.trees.Count());
  benchmark::DoNotOptimize(cuts);
}
BENCHMARK(BM_WallCut128Openings)->Unit(benchmark::kMicrosecond);

void BM_WallMerge40Into1000(benchmark::State& state) {
  WallNetwork map, tile;
  // The tile: an 8 x 8 m grid of 2 m rooms, 40 walls, over the teeth.
  tile.Clear();
  for (int line = 0; line < 5; ++line) {
    for (int axis = 0; axis < 2; ++axis) {
      WallNode* prev = nullptr;
      for (int k = 0; k <= 4; ++k) {
        const float a = 2.0f * float(line), b = 2.0f * float(k);
        WallNode* n = axis == 0 ? new WallNode(b, a) : new WallNode(a, b);
        if (prev)
          prev->AddChild(n);
        else
          tile.trees.Add(n);
        prev = n;
      }
    }
  }
  Matrix3x4 place;
  place.SetTranslation(Vector3(100.0f, 0.0f, -6.0f));
  for (auto _ : state) {
    state.PauseTiming();
    BuildComb(map, 200);  // 1,001 nodes
    state.ResumeTiming();
    map.MergeTransformed(tile, place, 0.25f);
  }
  state.counters["nodes"] = double(map.CountNodes());
}
BENCHMARK(BM_WallMerge40Into1000)->Unit(benchmark::kMicrosecond);
}  // namespace
