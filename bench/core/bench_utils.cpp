// Array<T> appends against std::vector, and name hashing throughput.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/array.h"
#include "core/utils.h"

// Times a million appends into a container that starts empty on every pass, so growth and the
// final free count for both container types, then hashes one prebuilt block of zero-terminated
// names.
static void BM_ArrayAdd1M(benchmark::State& state) {
  for (auto _ : state) {
    Array<int> a;
    for (int i = 0; i < 1000000; ++i) a.Add(i);
    benchmark::DoNotOptimize(a.items);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ArrayAdd1M)->Unit(benchmark::kMillisecond);

static void BM_VectorPushBack1M(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<int> v;
    for (int i = 0; i < 1000000; ++i) v.push_back(i);
    benchmark::DoNotOptimize(v.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_VectorPushBack1M)->Unit(benchmark::kMillisecond);

// 100,000 names of 8 to 40 characters, packed as loaded name tables are.
static void BM_HashNames100k(benchmark::State& state) {
  std::vector<char> text;
  std::vector<size_t> offsets;
  // The fixed seed and wrapping unsigned arithmetic give the same names on every run.
  uint32_t seed = 12345;
  for (int i = 0; i < 100000; ++i) {
    seed = seed * 1664525u + 1013904223u;
    // The remainder is 0 to 32, so lengths run from 8 to 40.
    const int len = 8 + int((seed >> 16) % 33);
    // Offsets stay valid when text reallocates while growing; pointers would not.
    offsets.push_back(text.size());
    for (int k = 0; k < len; ++k) text.push_back(char('a' + ((seed >> (k % 24)) + uint32_t(k)) % 26));
    text.push_back(0);
  }
  for (auto _ : state) {
    uint32_t acc = 0;
    for (size_t o : offsets) acc += Utils::HashString(text.data() + o);
    benchmark::DoNotOptimize(acc);
  }
}
BENCHMARK(BM_HashNames100k)->Unit(benchmark::kMillisecond);
