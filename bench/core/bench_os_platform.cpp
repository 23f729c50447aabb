// Platform services: the clock the frame limiter spins on, and folder listing
// against a bare readdir + lstat loop over the same 1,000 files.
#include <benchmark/benchmark.h>

#include "core/array.h"
#include "core/os.h"

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// A temporary folder of 1,000 small files, removed at exit.
class ThousandFiles {
 public:
  ThousandFiles() {
    char pattern[] = "/tmp/bm2bench-list-XXXXXX";
    if (!mkdtemp(pattern)) abort();
    path_ = pattern;
    for (int i = 0; i < 1000; ++i) {
      char name[64];
      snprintf(name, sizeof(name), "/file_%04d.xml", (i * 7919) % 1000);
      FILE* f = fopen((path_ + name).c_str(), "wb");
      if (!f) abort();
      fputs("<x/>", f);
      fclose(f);
    }
  }
  ~ThousandFiles() { nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }
  const char* Path() const { return path_.c_str(); }

 private:
  std::string path_;
};

const ThousandFiles& Files() {
  static ThousandFiles files;
  return files;
}
}  // namespace

static void BM_OS_GetTimeMicroseconds(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(OS_GetTimeMicroseconds());
}
BENCHMARK(BM_OS_GetTimeMicroseconds);

static void BM_OS_ListFiles_1000(benchmark::State& state) {
  const char* folder = Files().Path();
  for (auto _ : state) {
    Array<sFileEntry> list;
    OS_ListFiles(folder, ".xml", true, list);
    benchmark::DoNotOptimize(list.Data());
  }
}
BENCHMARK(BM_OS_ListFiles_1000)->Unit(benchmark::kMicrosecond);

// The floor: what any listing with sizes has to pay.
static void BM_BareReaddirLstat_1000(benchmark::State& state) {
  const std::string folder = Files().Path();
  for (auto _ : state) {
    DIR* dir = opendir(folder.c_str());
    uint64_t total = 0;
    while (dirent* e = readdir(dir)) {
      struct stat st;
      if (lstat((folder + "/" + e->d_name).c_str(), &st) == 0) total += static_cast<uint64_t>(st.st_size);
    }
    closedir(dir);
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_BareReaddirLstat_1000)->Unit(benchmark::kMicrosecond);
