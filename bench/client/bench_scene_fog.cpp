// The fog of war and the painted ground over the null GL: one frame's
// fog-of-war update on a 128 x 128 m map with 16 vision fans of 180 points
// and a 300-entry reveal list (target under 0.3 ms of CPU); the terrain
// save's compaction of a 512 x 512 material index (target under 3 ms).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_internal.h"
#include "client/scene/terrain_files.h"
#include "core/options.h"
#include "fog_bench_scene.h"
#include "scene_bench_support.h"

namespace {
void BM_FogOfWarUpdate(benchmark::State& state) {
  if (!scenebench::StartRenderer(1280, 720)) return state.SkipWithError("no data folder");
  fogbench::FogScene(128);
  SceneRenderer& r = *SceneRenderer_Get();
  for (auto _ : state) r.RenderFogOfWar();
  state.counters["reveal"] = r.state->fogOccluderIds.Count();
  state.counters["drawn"] = r.state->fogOfWarSceneTexture != 0;  // the pass ran to its end
}
BENCHMARK(BM_FogOfWarUpdate)->Unit(benchmark::kMicrosecond);

// A 128 x 128 m map painted with 24 materials in 8 m bands (library indices
// 0 to 23), compacted to local indices and counted as the editor's save does.
void BM_TerrainSaveCompaction(benchmark::State& state) {
  constexpr int32_t kSide = 512;
  std::vector<uint8_t> painted(size_t(kSide) * kSide), texels(painted.size());
  for (int32_t y = 0; y < kSide; ++y)
    for (int32_t x = 0; x < kSide; ++x) painted[size_t(y) * kSide + x] = uint8_t((x / 32 + 3 * (y / 32)) % 24);
  Array<int32_t> used;
  for (auto _ : state) {
    memcpy(texels.data(), painted.data(), painted.size());
    Terrain::CountMaterialUsage(kSide, kSide, texels.data());
    used.Clear();
    Terrain::CompactIndices(texels.data(), kSide * kSide, 24, &used);
    benchmark::DoNotOptimize(texels.data());
  }
  state.counters["materials"] = used.Count();
}
BENCHMARK(BM_TerrainSaveCompaction)->Unit(benchmark::kMicrosecond);
}  // namespace
