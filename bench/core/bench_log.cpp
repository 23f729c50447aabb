// The log's cost per line against the C library writing the same bytes, and
// with the developer log window draining its ring.
#include "core/log.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
// 79 characters and the line feed.
const char kLine[] = "[Info] GameServer::Update() ticks=3 entities=412 packets=7 bytes=1187 ms=16.666\n";
// sizeof also counts the terminating zero, hence the 1 taken off.
static_assert(sizeof(kLine) - 1 == 80, "an 80-character line");

// mkstemp creates the file and writes its name over the X's, so the pattern must be a writable
// array. The descriptor is closed because callers reopen the file by path; they also unlink it.
std::string TempFile() {
  char path[] = "/tmp/bm2bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  return path;
}

class NullView : public ILogView {
 public:
  // Reads the last byte, so length must be at least 1.
  void Append(const char* text, int length, int32_t) override { benchmark::DoNotOptimize(text[length - 1]); }
  bool Pump() override { return true; }
};

void BM_FprintfFlush(benchmark::State& state) {
  const std::string path = TempFile();
  FILE* f = fopen(path.c_str(), "wb");
  unsigned n = 0;
  for (auto _ : state) {
    ++n;
    // The counter stands in for a time prefix of fixed width: n = 12345 prints as 012:345.
    fprintf(f, "%s%03u:%03u - %s", "", n / 1000 % 1000, n % 1000, kLine);
    fflush(f);
  }
  fclose(f);
  unlink(path.c_str());
}
BENCHMARK(BM_FprintfFlush);

void BM_LoggerPrintf(benchmark::State& state) {
  const std::string path = TempFile();
  {
    // The inner block destroys the logger before its file is unlinked.
    Logger log;
    log.Open(path.c_str());
    for (auto _ : state) benchmark::DoNotOptimize(log.Printf("%s", kLine));
  }
  unlink(path.c_str());
}
BENCHMARK(BM_LoggerPrintf);

void BM_LoggerPrintfWithLogWindow(benchmark::State& state) {
  const std::string path = TempFile();
  // Set before Start so that the window gets the view that discards its text, and reset only after
  // Stop.
  LogWindow::SetViewFactory([](void*) -> ILogView* { return new NullView(); });
  LogWindow::Start(nullptr);
  {
    Logger log;
    log.Open(path.c_str());
    for (auto _ : state) benchmark::DoNotOptimize(log.Printf("%s", kLine));
  }
  LogWindow::Stop();
  LogWindow::SetViewFactory(nullptr);
  unlink(path.c_str());
}
BENCHMARK(BM_LoggerPrintfWithLogWindow);
}  // namespace
