// Profiler: per-second counters, smoothed CPU timers and GPU timers on a fake
// query source, plus one run on the real OpenGL driver under Xvfb.
#include <gtest/gtest.h>

#include "harness/bm2_test.h"

#include "services/profiler.h"
#include "core/utils.h"

#include <SDL.h>

#include <cstring>
#include <map>
#include <vector>

namespace {
// The clock counts microseconds: a step of 1,000,000 is one second to the counters and 1,000 is
// one millisecond to the CPU timer. It keeps its value between tests, so a test that depends on
// time sets it first.
uint64_t g_Now = 0;
uint64_t FakeClock() { return g_Now; }

// Query names from 1; results are handed out only once marked available.
class FakeQueries final : public IProfilerQuerySource {
 public:
  void Create(uint32_t* queries, int count) override {
    // Names start at 1 because a 0 in a stat's queries means that the slot has no query yet.
    for (int i = 0; i < count; ++i) queries[i] = next++;
    created += count;
  }
  void Delete(const uint32_t* queries, int count) override {
    deleted.insert(deleted.end(), queries, queries + count);
  }
  void Timestamp(uint32_t query) override { stamps.push_back(query); }
  uint64_t Result(uint32_t query) override {
    // A stored result stays in the map after it is read, and a stored 0 is a real timestamp,
    // distinct from pending.
    auto it = results.find(query);
    return it == results.end() ? kProfilerResultPending : it->second;
  }

  uint32_t next = 1;
  int created = 0;
  std::vector<uint32_t> deleted, stamps;
  std::map<uint32_t, uint64_t> results;
};

class Profiler : public testing::Test {
 protected:
  void SetUp() override {
    Profiler_SetClock(FakeClock);
    Profiler_SetQuerySource(&queries_);
  }
  void TearDown() override {
    // Shutdown has to run while the fake source is still set, so that the deletes reach queries_.
    // The enabled flag is a global and is put back for the next test.
    Profiler_Shutdown();
    Profiler_SetQuerySource(nullptr);
    Profiler_SetClock(nullptr);
    g_GPUProfilingEnabled = false;
  }
  // GetStat adds an entry for an unknown key, so this helper can itself fill the map; tests that
  // expect no stats look at Profiler_GetStats instead.
  static sProfilerStat& Stat(const char* name) { return Profiler_GetStat(Utils::HashString(name)); }
  FakeQueries queries_;
};
}  // namespace

TEST_F(Profiler, PerSecondCounterPublishesOnceASecond) {
  g_Now = 5000000;
  Profiler_AddPerSecond("fps", 1.0f);  // never published before: publishes at once
  EXPECT_EQ(Stat("fps").shown, 1.0f);
  EXPECT_EQ(Stat("fps").time, 5000000u);

  // These calls come 0.4 s and 0.8 s after the publish, so 2 + 2 = 4 waits in accumulated while
  // shown keeps the old value.
  for (uint64_t at : {5400000u, 5800000u}) {
    g_Now = at;
    Profiler_AddPerSecond("fps", 2.0f);
  }
  EXPECT_EQ(Stat("fps").shown, 1.0f);
  EXPECT_EQ(Stat("fps").accumulated, 4.0f);

  // One microsecond short of a second only raises the sum to 5. The call at exactly 1,000,000 adds
  // its own 3 before publishing, which gives 8, and the sum restarts at 0.
  g_Now = 5999999;
  Profiler_AddPerSecond("fps", 1.0f);
  EXPECT_EQ(Stat("fps").shown, 1.0f);
  g_Now = 6000000;
  Profiler_AddPerSecond("fps", 3.0f);
  EXPECT_EQ(Stat("fps").shown, 8.0f);
  EXPECT_EQ(Stat("fps").accumulated, 0.0f);
  EXPECT_EQ(Stat("fps").time, 6000000u);
}

TEST_F(Profiler, CpuTimerSmoothsWholeMilliseconds) {
  // Seeding shown makes the smoothing visible: 0.7 of the old value plus 0.3 of the new one, 20 *
  // 0.7 + 10 * 0.3 = 17.
  Stat("render").shown = 20.0f;
  g_Now = 1000;
  Profiler_BeginTimer("render");
  g_Now = 1000 + 10999;  // 10.999 ms counts as 10
  EXPECT_EQ(Profiler_EndTimer("render"), 10u);
  EXPECT_FLOAT_EQ(Stat("render").shown, 17.0f);
  EXPECT_STREQ(Stat("render").name, "render");
}

TEST_F(Profiler, StatsAreKeyedByHashAndNamedOnce) {
  const char* longName = "a_timer_name_that_is_longer_than_thirty_one";
  Profiler_BeginTimer(longName);
  // The lookup uses the hash of the name as passed, not of the stored copy, so cutting the copy to
  // 31 characters does not lose the entry.
  EXPECT_EQ(strlen(Stat(longName).name), 31u);
  EXPECT_EQ(strncmp(Stat(longName).name, longName, 31), 0);

  Profiler_BeginTimer("");
  EXPECT_EQ(Profiler_Hash(""), 0u);
  EXPECT_EQ(Profiler_Hash(nullptr), 0u);
  EXPECT_EQ(Profiler_GetStats().count(0u), 1u);

  const sProfilerStat& fresh = Profiler_GetStat(12345);
  EXPECT_EQ(fresh.name[0], 0);
  EXPECT_EQ(fresh.queries[0], 0u);
  // Ready means free to stamp: a slot loses the flag when it is stamped and regains it when its
  // pair is read.
  for (bool r : fresh.ready) EXPECT_TRUE(r);
}

TEST_F(Profiler, GpuTimersDoNothingWhileDisabled) {
  g_GPUProfilingEnabled = false;
  Profiler_BeginGPUTimer("scene");
  Profiler_EndGPUTimer("scene");
  EXPECT_EQ(queries_.created, 0);
  EXPECT_TRUE(queries_.stamps.empty());
  EXPECT_TRUE(Profiler_GetStats().empty());
}

TEST_F(Profiler, GpuTimerAlternatesPairsAndNeverWaits) {
  g_GPUProfilingEnabled = true;
  // Frame 1: the four queries; 2 and 3 stamped at creation, then 0 and 1.
  queries_.results[3] = 1000;
  // Names are one higher than slots, so names 3 and 4 are slots 2 and 3. The pair spans 4000 -
  // 1000 = 3000 ns; times 1e-6 for milliseconds and 0.3 for smoothing from 0, that shows 0.0009.
  queries_.results[4] = 4000;
  Profiler_BeginGPUTimer("scene");
  Profiler_EndGPUTimer("scene");
  sProfilerStat& stat = Stat("scene");
  EXPECT_STREQ(stat.name, "scene");
  EXPECT_EQ(queries_.created, 4);
  EXPECT_EQ(queries_.stamps, (std::vector<uint32_t>{3, 4, 1, 2}));
  // For a GPU timer, time holds the first slot of the pair to stamp next, not a clock value as in
  // the per-second counters.
  EXPECT_EQ(stat.time, 2u);  // pair 2/3 was read: it is measured next
  EXPECT_FLOAT_EQ(stat.shown, 3000 * 0.0000003f);
  const float firstShown = stat.shown;

  // Frame 2: pair 2/3 stamped; pair 0/1 not available: value and pair kept.
  queries_.stamps.clear();
  Profiler_BeginGPUTimer("scene");
  Profiler_EndGPUTimer("scene");
  EXPECT_EQ(queries_.stamps, (std::vector<uint32_t>{3, 4}));
  EXPECT_EQ(stat.time, 2u);
  EXPECT_EQ(stat.shown, firstShown);
  // Slots 2 and 3 are now stamped but unread. Stamping them again would overwrite a measurement in
  // flight, which is why frame 3 issues no stamps.
  EXPECT_FALSE(stat.ready[2]);
  EXPECT_FALSE(stat.ready[3]);

  // Frame 3: only the begin of pair 0/1 is there: still nothing, and no new stamps.
  queries_.stamps.clear();
  queries_.results[1] = 0;
  Profiler_BeginGPUTimer("scene");
  Profiler_EndGPUTimer("scene");
  EXPECT_TRUE(queries_.stamps.empty());
  EXPECT_EQ(stat.time, 2u);

  // Frame 4: 10 ms measured on pair 0/1.
  queries_.results[2] = 10000000;
  Profiler_BeginGPUTimer("scene");
  Profiler_EndGPUTimer("scene");
  EXPECT_EQ(stat.time, 0u);
  EXPECT_TRUE(stat.ready[0]);
  EXPECT_TRUE(stat.ready[1]);
  // 10,000,000 - 0 ns is 10 ms, so 10 * 0.3 = 3 is added to 0.7 of the earlier value.
  EXPECT_NEAR(stat.shown, 3.0f + firstShown * 0.7f, 1e-5f);

  // This empties the stats, so the reference stat must not be used after it.
  Profiler_Shutdown();
  EXPECT_EQ(queries_.deleted, (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_TRUE(Profiler_GetStats().empty());
}

TEST_F(Profiler, EndWithoutQueriesDoesNothing) {
  g_GPUProfilingEnabled = true;
  Profiler_EndGPUTimer("never_begun");
  EXPECT_EQ(queries_.created, 0);
  EXPECT_TRUE(queries_.stamps.empty());
  Profiler_Shutdown();
  EXPECT_TRUE(queries_.deleted.empty());
}

// The driver's timestamp queries, read back without waiting.
TEST(ProfilerGL, MeasuresOnTheDriver) {
  if (!bm2test::HaveDisplay()) GTEST_SKIP() << "no display";
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("profiler", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  SDL_GLContext context = SDL_GL_CreateContext(window);
  ASSERT_NE(context, nullptr) << SDL_GetError();
  auto finish = reinterpret_cast<void (*)()>(SDL_GL_GetProcAddress("glFinish"));
  ASSERT_NE(finish, nullptr);

  // This test runs without the fixture, so it has to set and reset the flag and call Shutdown
  // itself.
  g_GPUProfilingEnabled = true;
  // Pair 2/3 (stamped at creation) is read first, then pair 0/1.
  bool readFirstPair = false, measured = false;
  for (int frame = 0; frame < 200 && !measured; ++frame) {
    Profiler_BeginGPUTimer("gl");
    Profiler_EndGPUTimer("gl");
    // Letting the driver finish each frame's commands makes the results available within the frame
    // limit; the profiler itself does not wait for them.
    finish();
    const uint64_t pair = Profiler_GetStat(Utils::HashString("gl")).time;
    // time also starts at 0, so a 0 shows that pair 0/1 was read only after a 2 has been seen.
    if (pair == 2) readFirstPair = true;
    measured = readFirstPair && pair == 0;
  }
  const sProfilerStat& stat = Profiler_GetStat(Utils::HashString("gl"));
  EXPECT_NE(stat.queries[0], 0u);
  EXPECT_TRUE(measured);
  EXPECT_GE(stat.shown, 0.0f);
  Profiler_Shutdown();  // context still current
  g_GPUProfilingEnabled = false;

  SDL_GL_DeleteContext(context);
  SDL_DestroyWindow(window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
