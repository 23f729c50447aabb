// The generator's tile library: the shipped tile set loaded and analysed
// (no previews without a renderer), and a tag list parsed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>

#include "client/editor/mapgen_tiles.h"
#include "client/editor/tags.h"
#include "common/cvm/modellibrary.h"
#include "common/kernel/filemanager.h"
#include "common/kernel/log.h"
#include "common/objectlibrary/objectlibrary.h"

namespace {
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
    for (int32_t i = 0; i < 10; ++i) g_MapGenTiles.Load();
    benchmark::DoNotOptimize(g_MapGenTiles.tiles.Count());
  }
  state.counters["tiles"] = double(g_MapGenTiles.tiles.Count());
  state.counters["subtiles"] = double(g_MapGenTiles.subtiles.Count());
}
BENCHMARK(BM_LoadShippedTilesTenTimes)->Unit(benchmark::kMillisecond);

void BM_ParseTwentyNameList(benchmark::State& state) {
  std::string list;
  for (int32_t i = 0; i < 20; ++i) list += (i ? "," : "") + std::string("tag_") + std::to_string(i);
  Tags_ParseList(list.c_str());  // registered once, as in a session
  for (auto _ : state) benchmark::DoNotOptimize(Tags_ParseList(list.c_str()));
}
BENCHMARK(BM_ParseTwentyNameList);
}  // namespace
