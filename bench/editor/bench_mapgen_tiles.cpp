// The generator's tile library: the shipped tile set loaded and analysed
// (no previews without a renderer), and a tag list parsed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>

#include "client/editor/mapgen.h"
#include "client/editor/mapgen_tiles.h"
#include "client/editor/tags.h"
#include "common/cvm/modellibrary.h"
#include "core/filemanager.h"
#include "core/log.h"
#include "common/objectlibrary/objectlibrary.h"

namespace {
// Sets up the global file, object and tile libraries for one benchmark, then times tile loading,
// filling an area, searching for candidates and parsing tags. A benchmark that needs tiles holds a
// Library for its whole run and calls Load itself, because the constructor only lists the tile
// files. A MapGen is declared after the Library, so it is destroyed before the tiles it points to
// are cleared.
struct Library {
  Library() {
    g_Logger.Close();
    if (chdir(BM2_BENCH_SOURCE_DIR) != 0) return;
    g_FileManager->Init();
    g_ObjectLibrary = new ObjectLibrary();
    g_ObjectLibrary->Load();
    g_MapGenTiles.ListTileFiles();
  }
  ~Library() {
    g_MapGenTiles.Clear();
    CModelLibrary::UnloadAll();
    delete g_ObjectLibrary;
    g_ObjectLibrary = nullptr;
  }
};

void BM_LoadShippedTilesTenTimes(benchmark::State& state) {
  Library library;
  for (auto _ : state) {
    // One timed pass holds ten loads, so divide the reported time by ten for a single one.
    for (int32_t i = 0; i < 10; ++i) g_MapGenTiles.Load();
    benchmark::DoNotOptimize(g_MapGenTiles.tiles.Count());
  }
  state.counters["tiles"] = double(g_MapGenTiles.tiles.Count());
  state.counters["subtiles"] = double(g_MapGenTiles.subtiles.Count());
}
BENCHMARK(BM_LoadShippedTilesTenTimes)->Unit(benchmark::kMillisecond);

// The 64 x 64 m area of the editor's generator fixture: root on the south
// edge facing +z, rooms only, one to six large ones.
void SetupArea64(MapGen& g, uint32_t seed) {
  g.seed = seed;
  g.Reset();
  // The first corner is repeated to close the outline. Corners at -32 and 32 give the 64 m sides,
  // and the root's z of -32 puts it on one of them.
  g.outline = {{-32, -32}, {32, -32}, {32, 32}, {-32, 32}, {-32, -32}};
  g.SetupArea();
  MapGen::sAnchor root;
  root.x = -2.0f;
  root.z = -32.0f;
  root.direction = 1;
  root.tags = Tags_ParseList("room");
  root.priority = g.counter;
  g.open.push_back(root);
  MapGen::sLimit large;
  large.tags = Tags_ParseList("large");
  large.minimum = 1;
  large.maximum = 6;
  g.limits.push_back(large);
}

void BM_GenerateArea64(benchmark::State& state) {
  Library library;
  g_MapGenTiles.Load();
  MapGen g(&g_MapGenTiles);
  for (auto _ : state) {
    // Setup is part of the timed work. The seed comes from the benchmark argument, so each pass
    // starts again from the same seed.
    SetupArea64(g, uint32_t(state.range(0)));
    while (g.state < MapGen::STATE_DONE) g.Step();
    // The loop above also ends on a state past STATE_DONE, which is reported as an error.
    if (g.state != MapGen::STATE_DONE) state.SkipWithError("the area was not filled");
  }
  state.counters["steps"] = double(g.steps);
  state.counters["tiles"] = double(g.placed.size());
}
BENCHMARK(BM_GenerateArea64)->DenseRange(1, 8)->Unit(benchmark::kMillisecond);

void BM_FindCandidatesAgainst150Tiles(benchmark::State& state) {
  Library library;
  g_MapGenTiles.Load();
  MapGen g(&g_MapGenTiles);
  // A long run over a wide area stopped at 150 placed tiles.
  g.Reset();
  g.outline = {{-80, -80}, {80, -80}, {80, 80}, {-80, 80}, {-80, -80}};
  g.SetupArea();
  MapGen::sAnchor root;
  root.x = -2.0f;
  root.z = -80.0f;
  root.direction = 1;
  root.tags = Tags_ParseList("room");
  g.open.push_back(root);
  while (g.placed.size() < 150 && g.state < MapGen::STATE_DONE) g.Step();
  std::vector<uint32_t> out;
  // A copy of the first open anchor, or the root when none is left, so every timed search gets the
  // same input.
  const MapGen::sAnchor anchor = g.open.empty() ? root : g.open[0];
  for (auto _ : state) {
    g.FindCandidates(anchor, out);
    benchmark::DoNotOptimize(out.size());
  }
  // Reads below 150 if the generator stopped before reaching that count.
  state.counters["placed"] = double(g.placed.size());
}
BENCHMARK(BM_FindCandidatesAgainst150Tiles)->Unit(benchmark::kMicrosecond);

void BM_ParseTwentyNameList(benchmark::State& state) {
  std::string list;
  // The comma goes before every name but the first: tag_0,tag_1 and so on to tag_19.
  for (int32_t i = 0; i < 20; ++i) list += (i ? "," : "") + std::string("tag_") + std::to_string(i);
  Tags_ParseList(list.c_str());  // registered once, as in a session
  for (auto _ : state) benchmark::DoNotOptimize(Tags_ParseList(list.c_str()));
}
BENCHMARK(BM_ParseTwentyNameList);
}  // namespace
