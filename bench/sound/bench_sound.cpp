// One frame of sound work on the null device: 64 PlaySound (32 restarts of
// playing sounds, 32 starts on free sources) and one UpdateSources over 32
// playing positional sources. Target: under 0.5 ms per frame; starting a
// loaded, non-streamed sound allocates nothing.
#include <AL/al.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "client/sound/soundfiles.h"
#include "client/sound/soundmanageropenal.h"
#include "common/kernel/log.h"

#include "../counting_allocator.h"

namespace {
using Source = SoundManagerOpenAL::sSource;
constexpr int kLooping = 16;  // kept playing, restarted twice a frame
constexpr int kOneShots = 16;  // started on free sources, twice a frame

// A second of 16-bit mono noise-free tone at 22050 Hz.
uint32_t MakeBuffer() {
  std::vector<int16_t> samples(22050);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(8000.0 * std::sin(double(i) * 0.05));
  ALuint buffer = 0;
  alGenBuffers(1, &buffer);
  alBufferData(buffer, AL_FORMAT_MONO16, samples.data(), ALsizei(samples.size() * 2), 22050);
  return buffer;
}

Source* Play(uint32_t buffer, uint32_t hash, int32_t owner, const Vector3& at, bool loop) {
  return SoundManagerOpenAL::PlaySound(buffer, hash, owner, &at, loop, 1.0f, 13.0f, 43.909f, 0.45f, 1.0f, nullptr,
                                       false, false);
}

struct Device {
  bool ok = false;
  uint32_t buffer = 0;
  Device() {
    setenv("ALSOFT_DRIVERS", "null", 1);
    ok = SoundManagerOpenAL::Init() == 0;
    if (ok) buffer = MakeBuffer();
  }
  ~Device() {
    SoundManagerOpenAL::DeleteSoundBuffer(buffer);
    SoundManagerOpenAL::Shutdown();
  }
};

void BM_SoundFrame(benchmark::State& state) {
  Device device;
  if (!device.ok) {
    state.SkipWithError("no OpenAL device");
    return;
  }
  for (int i = 0; i < kLooping; ++i) Play(device.buffer, 1 + i, 1, Vector3(float(i), 0.0f, -5.0f), true);
  Source* shots[kOneShots] = {};
  uint32_t nextHash = 1000;
  uint64_t allocations = 0;
  const Vector3 listener(0.0f, 1.0f, 0.0f), forward(0.0f, 0.0f, -1.0f), up(0.0f, 1.0f, 0.0f);
  for (auto _ : state) {
    const uint64_t before = g_Allocations.load();
    for (int pass = 0; pass < 2; ++pass) {
      for (int i = 0; i < kLooping; ++i) Play(device.buffer, 1 + i, 1, Vector3(float(i), 0.0f, -5.0f), true);
      for (int i = 0; i < kOneShots; ++i) {
        if (shots[i]) SoundManagerOpenAL::StopSource(shots[i]);
        shots[i] = Play(device.buffer, nextHash++, 2, Vector3(0.0f, 0.0f, float(-i)), false);
      }
    }
    allocations += g_Allocations.load() - before;
    SoundManagerOpenAL::UpdateSources(listener, forward, up, Vector3(), 1.0f, 43.909f);
  }
  int playing = 0;
  for (int i = 0; i < SoundManagerOpenAL::s_NumSources; ++i)
    playing += SoundManagerOpenAL::s_Sources[i].state == AL_PLAYING;
  state.counters["playing"] = playing;
  state.counters["allocs_per_play"] = double(allocations) / double(state.iterations() * 64);
  if (allocations != 0) state.SkipWithError("PlaySound allocated");
}
BENCHMARK(BM_SoundFrame)->Unit(benchmark::kMicrosecond);
}  // namespace
