#pragma once
// Developer profiler: per-second counters, CPU timers smoothed over frames and
// GPU timers on OpenGL timestamp queries. Stats are found by the djb2 hash of
// their name. Main thread only.
#include <cstdint>
#include <map>

struct sProfilerStat {
  char name[32];        // at most 31 characters, set by the first timer call
  uint64_t time;        // CPU timer: start (us); counter: last publication (us); GPU timer: pair index 0 or 2
  float accumulated;    // running sum of a per-second counter
  float shown;          // the value to display
  uint32_t queries[4];  // two begin/end timestamp pairs; 0 until created
  bool ready[4];        // set: the query may be issued
};

// The renderer sets it every frame from its profiler display setting; GPU
// timers do nothing while it is clear.
extern bool g_GPUProfilingEnabled;

// Where GPU timestamps come from. The default loads its OpenGL entry points
// through SDL on first use (a context must be current); tests install a fake.
class IProfilerQuerySource {
 public:
  virtual ~IProfilerQuerySource() = default;
  // Creates count query names (0s when the driver has none).
  virtual void Create(uint32_t* queries, int count) = 0;
  virtual void Delete(const uint32_t* queries, int count) = 0;
  // Issues a GPU timestamp into the query.
  virtual void Timestamp(uint32_t query) = 0;
  // Nanoseconds, or all bits set while the result is not available yet.
  // Never waits. A stored value of all bits set is reported as 0.
  virtual uint64_t Result(uint32_t query) = 0;
};
constexpr uint64_t kProfilerResultPending = ~0ull;

// Null restores the OpenGL source.
void Profiler_SetQuerySource(IProfilerQuerySource* source);
// The clock the timers read (microseconds); null restores the engine clock.
using ProfilerClockFn = uint64_t (*)();
void Profiler_SetClock(ProfilerClockFn clock);
extern ProfilerClockFn g_ProfilerClock;

// The hash a stat is filed under: djb2 with seed 5381, 0 for an empty name.
uint32_t Profiler_Hash(const char* name);
// The stat of a hash; a fresh one (no name, zeros, no queries, every ready
// flag set) is inserted when the hash is new.
sProfilerStat& Profiler_GetStat(uint32_t hash);
// Every stat, in hash order (the statistics overlay walks it).
const std::map<uint32_t, sProfilerStat>& Profiler_GetStats();
// Copies at most 31 characters of name into a stat that has none yet.
void Profiler_NameStat(sProfilerStat& stat, const char* name);

inline void Profiler_BeginTimer(const char* name) {
  sProfilerStat& stat = Profiler_GetStat(Profiler_Hash(name));
  stat.time = g_ProfilerClock();
  if (stat.name[0] == 0) Profiler_NameStat(stat, name);
}
// Elapsed whole milliseconds since the timer's begin; shown = shown x 0.7 + elapsed x 0.3.
uint32_t Profiler_EndTimer(const char* name);
// Adds to the running sum; publishes it as the shown value once a second.
void Profiler_AddPerSecond(const char* name, float value);

void Profiler_BeginGPUTimer(const char* name);
void Profiler_EndGPUTimer(const char* name);

// Deletes every stat's queries (the OpenGL context must still be current) and
// forgets every stat.
void Profiler_Shutdown();
