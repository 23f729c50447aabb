// Screenshots: the frame thread's share of a 1920 x 1080 capture (read and
// hand-over) beside the PNG encoding the worker does; the pathfinder view's
// texture fill for a 128 x 128 m map. Over the null GL: the read-back costs
// only its copy here.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "client/scene/passes/debugviews.h"
#include "client/scene/screenshots.h"
#include "common/pathfinder/pathfinder.h"
#include "scene_bench_support.h"

namespace {
constexpr int kW = 1920, kH = 1080;

std::string ShotPath() { return std::string(P_tmpdir) + "/bm2_bench_capture.png"; }

// The worker writes the PNGs after the loop, out of the timed part: as many
// captures as wait at once (the worker holds four), so none is dropped, and no
// iteration pays a 180 ms write that timing would only pause around.
constexpr int kCapturesHeld = 4;
void BM_ScreenCaptureFrameThread(benchmark::State& state) {
  if (!scenebench::StartRenderer(kW, kH)) return state.SkipWithError("no data folder");
  const std::string path = ShotPath();
  int queued = 0;
  for (auto _ : state) queued += ScreenCapture(path.c_str()) ? 1 : 0;
  ScreenCapture_WaitPending();
  state.counters["captures"] = queued;
  if (queued != state.iterations()) state.SkipWithError("a capture was dropped");
}
BENCHMARK(BM_ScreenCaptureFrameThread)->Unit(benchmark::kMillisecond)->Iterations(kCapturesHeld);

void BM_ScreenshotPNGEncoding(benchmark::State& state) {
  if (!scenebench::StartRenderer(kW, kH)) return state.SkipWithError("no data folder");
  // A picture with some structure, as a game frame has.
  std::vector<uint8_t> pixels(size_t(kW) * kH * 3);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t((i * 7) ^ (i >> 11));
  const std::string path = ShotPath();
  for (auto _ : state) benchmark::DoNotOptimize(TextureManager::SavePNG(path.c_str(), pixels.data(), kW, kH, 24));
}
BENCHMARK(BM_ScreenshotPNGEncoding)->Unit(benchmark::kMillisecond);

void BM_PathfinderTextureFill128m(benchmark::State& state) {
  Pathfinder finder;
  finder.Init(128, 128, 0);
  std::vector<uint8_t> texels(size_t(512) * 512 * 4);
  for (auto _ : state) {
    GameRenderer_FillPathfinderTexels(finder, texels.data(), 512, 512);
    benchmark::DoNotOptimize(texels.data());
  }
}
BENCHMARK(BM_PathfinderTextureFill128m)->Unit(benchmark::kMillisecond);
}  // namespace
