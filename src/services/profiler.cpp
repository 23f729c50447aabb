/*
 * Keeps one record per hashed name and feeds it from CPU timers, per-second counters and GPU
 * timers. These use the time field differently, so a name must serve one kind only. GPU timers
 * send timestamps through g_Queries and read them back later without waiting: each owns two
 * begin/end pairs, one being issued while the other is read, and they swap once both results of
 * the read pair have arrived. Begin must come before end for a name, and shutdown before the
 * OpenGL context goes away.
 */
#include "services/profiler.h"

#include "core/log.h"
#include "core/os.h"
#include "core/utils.h"

#include <SDL.h>

#include <cstring>

bool g_GPUProfilingEnabled = false;
ProfilerClockFn g_ProfilerClock = OS_GetTimeMicroseconds;

namespace {
std::map<uint32_t, sProfilerStat> g_Stats;

// Timestamp queries through the driver's own entry points, looked up once a
// context is current.
class GLQuerySource final : public IProfilerQuerySource {
 public:
  void Create(uint32_t* queries, int count) override {
    // Zeroed first, so that HasQueries stays false when the entry points cannot be loaded and the
    // GPU timer then does nothing.
    memset(queries, 0, sizeof(uint32_t) * count);
    if (!Load()) return;
    genQueries_(count, queries);
  }
  void Delete(const uint32_t* queries, int count) override {
    if (Load()) deleteQueries_(count, queries);
  }
  void Timestamp(uint32_t query) override {
    if (Load()) queryCounter_(query, kTimestamp);
  }
  uint64_t Result(uint32_t query) override {
    if (!Load()) return kProfilerResultPending;
    int available = 0;
    getQueryObjectiv_(query, kResultAvailable, &available);
    if (!available) return kProfilerResultPending;
    uint64_t value = 0;
    getQueryObjectui64v_(query, kResult, &value);
    // A stored value equal to the pending marker would look unfinished on every read and hold its
    // pair back.
    return value == kProfilerResultPending ? 0 : value;
  }

 private:
  static constexpr unsigned kTimestamp = 0x8E28;        // GL_TIMESTAMP
  static constexpr unsigned kResult = 0x8866;           // GL_QUERY_RESULT
  static constexpr unsigned kResultAvailable = 0x8867;  // GL_QUERY_RESULT_AVAILABLE

  bool Load() {
    if (loaded_) return true;
    // Having no current context does not count as a failure: nothing is logged and the next call
    // tries again.
    if (!SDL_GL_GetCurrentContext()) return false;
    genQueries_ = reinterpret_cast<void (*)(int, uint32_t*)>(SDL_GL_GetProcAddress("glGenQueries"));
    deleteQueries_ =
        reinterpret_cast<void (*)(int, const uint32_t*)>(SDL_GL_GetProcAddress("glDeleteQueries"));
    queryCounter_ = reinterpret_cast<void (*)(uint32_t, unsigned)>(SDL_GL_GetProcAddress("glQueryCounter"));
    getQueryObjectiv_ =
        reinterpret_cast<void (*)(uint32_t, unsigned, int*)>(SDL_GL_GetProcAddress("glGetQueryObjectiv"));
    getQueryObjectui64v_ = reinterpret_cast<void (*)(uint32_t, unsigned, uint64_t*)>(
        SDL_GL_GetProcAddress("glGetQueryObjectui64v"));
    // A partial set counts as none. The lookup is then repeated on later calls, but the error is
    // logged once.
    loaded_ = genQueries_ && deleteQueries_ && queryCounter_ && getQueryObjectiv_ && getQueryObjectui64v_;
    if (!loaded_ && !warned_) {
      warned_ = true;
      g_Logger.Printf("[Error] Profiler: no timestamp queries on this OpenGL driver\n");
    }
    return loaded_;
  }

  bool loaded_ = false;
  bool warned_ = false;
  void (*genQueries_)(int, uint32_t*) = nullptr;
  void (*deleteQueries_)(int, const uint32_t*) = nullptr;
  void (*queryCounter_)(uint32_t, unsigned) = nullptr;
  void (*getQueryObjectiv_)(uint32_t, unsigned, int*) = nullptr;
  void (*getQueryObjectui64v_)(uint32_t, unsigned, uint64_t*) = nullptr;
};

GLQuerySource g_GLQueries;
IProfilerQuerySource* g_Queries = &g_GLQueries;

bool HasQueries(const sProfilerStat& stat) { return stat.queries[0] != 0; }
}  // namespace

// Stats keep the query names their source made, while later calls go to whichever source is
// installed by then, so swap sources only while no stat holds queries.
void Profiler_SetQuerySource(IProfilerQuerySource* source) { g_Queries = source ? source : &g_GLQueries; }

void Profiler_SetClock(ProfilerClockFn clock) { g_ProfilerClock = clock ? clock : OS_GetTimeMicroseconds; }

uint32_t Profiler_Hash(const char* name) { return Utils::HashName(name); }

sProfilerStat& Profiler_GetStat(uint32_t hash) {
  auto it = g_Stats.find(hash);
  if (it != g_Stats.end()) return it->second;
  sProfilerStat fresh = {};
  for (bool& r : fresh.ready) r = true;
  // Map nodes do not move when others are inserted, so the returned reference stays valid until
  // Profiler_Shutdown clears the map.
  return g_Stats.emplace(hash, fresh).first->second;
}

const std::map<uint32_t, sProfilerStat>& Profiler_GetStats() { return g_Stats; }

void Profiler_NameStat(sProfilerStat& stat, const char* name) {
  Utils::CopyString(stat.name, sizeof(stat.name), name ? name : "");
}

uint32_t Profiler_EndTimer(const char* name) {
  sProfilerStat& stat = Profiler_GetStat(Profiler_Hash(name));
  // The division drops the fraction: 2999 us counts as 2 ms. With shown at 10 the next line then
  // gives 10 x 0.7 + 2 x 0.3 = 7.6.
  const uint32_t elapsed = static_cast<uint32_t>((g_ProfilerClock() - stat.time) / 1000u);
  stat.shown = stat.shown * 0.7f + static_cast<float>(elapsed) * 0.3f;
  return elapsed;
}

void Profiler_AddPerSecond(const char* name, float value) {
  sProfilerStat& stat = Profiler_GetStat(Profiler_Hash(name));
  stat.accumulated += value;
  const uint64_t now = g_ProfilerClock();
  // A new stat has time 0, so its first value is published at once if the clock already reads a
  // second or more. Publication happens only inside a call, so shown keeps its last value when the
  // calls stop.
  if (now - stat.time >= 1000000u) {
    stat.time = now;
    stat.shown = stat.accumulated;
    stat.accumulated = 0.0f;
  }
}

void Profiler_BeginGPUTimer(const char* name) {
  if (!g_GPUProfilingEnabled) return;
  sProfilerStat& stat = Profiler_GetStat(Profiler_Hash(name));
  if (stat.name[0] == 0) Profiler_NameStat(stat, name);
  if (!HasQueries(stat)) {
    g_Queries->Create(stat.queries, 4);
    if (!HasQueries(stat)) return;
    // The pair read first must hold results from the start.
    g_Queries->Timestamp(stat.queries[2]);
    g_Queries->Timestamp(stat.queries[3]);
  }
  const uint64_t i = stat.time & 2u;
  // The flag stays clear until the pair's results have been read, so a slow GPU makes this begin
  // skip its timestamp instead of overwriting one still awaited.
  if (stat.ready[i]) {
    stat.ready[i] = false;
    g_Queries->Timestamp(stat.queries[i]);
  }
}

void Profiler_EndGPUTimer(const char* name) {
  if (!g_GPUProfilingEnabled) return;
  sProfilerStat& stat = Profiler_GetStat(Profiler_Hash(name));
  if (!HasQueries(stat)) return;
  const uint64_t i = stat.time & 2u;
  if (stat.ready[i + 1]) {
    stat.ready[i + 1] = false;
    g_Queries->Timestamp(stat.queries[i + 1]);
  }
  // The other pair: i = 0 reads queries 2 and 3, i = 2 reads 0 and 1. If either result is pending
  // the pairs do not swap, and the next end tries the same one again.
  const uint64_t j = (i + 2) % 4;
  const uint64_t begin = g_Queries->Result(stat.queries[j]);
  if (begin == kProfilerResultPending) return;
  const uint64_t end = g_Queries->Result(stat.queries[j + 1]);
  if (end == kProfilerResultPending) return;
  stat.ready[j] = true;
  stat.ready[j + 1] = true;
  stat.time = j;
  // A clock that stepped back gives no time rather than 2^64 ns.
  const uint64_t ns = end >= begin ? end - begin : 0;
  // 0.0000003 turns ns into ms (0.000001) and applies the 0.3 weight: 2,000,000 ns with shown at
  // 1.0 gives 0.6 + 0.7 = 1.3.
  stat.shown =
      static_cast<float>(static_cast<double>(ns) * 0.0000003 + static_cast<double>(stat.shown) * 0.7);
}

void Profiler_Shutdown() {
  for (auto& [hash, stat] : g_Stats) {
    if (HasQueries(stat)) g_Queries->Delete(stat.queries, 4);
  }
  g_Stats.clear();
}
