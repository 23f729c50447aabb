// Virtual file system: start-up indexing of 5,000 files in 200 folders (warm
// cache) and the lookup of a "data/" path through 3 mod roots.
#include <benchmark/benchmark.h>

#include "core/filemanager.h"
#include "core/globals.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

void Touch(const std::string& path) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) abort();
  fputs("<x/>", f);
  fclose(f);
}

// An install folder with data/fNNN/fileNN.xml (200 x 25), three small mods and
// an empty user folder; the working directory while the benchmarks run.
class InstallTree {
 public:
  InstallTree() {
    char pattern[] = "/tmp/bm2bench-vfs-XXXXXX";
    if (!mkdtemp(pattern)) abort();
    root_ = pattern;
    mkdir((root_ + "/data").c_str(), 0700);
    for (int d = 0; d < 200; ++d) {
      char folder[64];
      snprintf(folder, sizeof(folder), "/data/f%03d", d);
      mkdir((root_ + folder).c_str(), 0700);
      for (int f = 0; f < 25; ++f) {
        char file[32];
        snprintf(file, sizeof(file), "/file%02d.xml", f);
        Touch(root_ + folder + file);
      }
    }
    mkdir((root_ + "/mods").c_str(), 0700);
    for (int m = 0; m < 3; ++m) {
      const std::string mod = root_ + "/mods/m" + std::to_string(m);
      mkdir(mod.c_str(), 0700);
      mkdir((mod + "/f000").c_str(), 0700);
      Touch(mod + "/f000/file00.xml");
    }
    mkdir((root_ + "/user").c_str(), 0700);
    snprintf(g_UserFolder, sizeof(g_UserFolder), "%s/user", root_.c_str());
    if (chdir(root_.c_str()) != 0) abort();
  }
  ~InstallTree() {
    if (chdir("/") != 0) return;
    nftw(root_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }

 private:
  std::string root_;
};

void UseTree() { static InstallTree tree; }
}  // namespace

static void BM_FileManagerInit_5000Files(benchmark::State& state) {
  UseTree();
  g_FileManager->Init();  // warms the cache
  for (auto _ : state) g_FileManager->Init();
  g_FileManager->ClearIndex();
}
BENCHMARK(BM_FileManagerInit_5000Files)->Unit(benchmark::kMillisecond);

static void BM_FindEntry_DataPathThrough3Mods(benchmark::State& state) {
  UseTree();
  g_FileManager->Init();
  const char* mods[] = {"mods/m0", "mods/m1", "mods/m2"};
  g_FileManager->AddSearchPaths(mods, 3);
  // Found in the install data: every mod root and the user root miss first.
  const char* path = state.range(0) ? "data/f123/file17.xml" : "data/f123/missing.xml";
  if (state.range(0) && !g_FileManager->FindEntry(path)) state.SkipWithError("fixture not indexed");
  for (auto _ : state) benchmark::DoNotOptimize(g_FileManager->FindEntry(path));
  g_FileManager->ClearIndex();
}
BENCHMARK(BM_FindEntry_DataPathThrough3Mods)->Arg(1)->Arg(0);
