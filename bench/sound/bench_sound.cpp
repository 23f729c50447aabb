// Sound work on the null device.
// - One frame: 64 PlaySound (32 restarts of playing sounds, 32 starts on free
//   sources) and one UpdateSources over 32 playing positional sources.
//   Target: under 0.5 ms per frame; starting a loaded, non-streamed sound
//   allocates nothing.
// - SoundManager::Play of a positional sound among 32 reverb zones of 8
//   points each, with an extra effect. Target: under 20 us.
// - One source pass of SoundManager::Update over 32 positional sources with
//   dynamic reverb and 3 sends each. Target: under 1 ms.
#include <AL/al.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "client/sound/soundfiles.h"
#include "client/sound/soundmanager.h"
#include "client/sound/soundmanageropenal.h"
#include "client/sound/soundzones.h"
#include "core/log.h"
#include "core/utils.h"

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

// The front end over the device's buffer: one sound "step" and two reverbs,
// set up by hand (no files).
struct FrontEnd {
  Device device;
  sHashedString step{"step"};
  FrontEnd() {
    if (!device.ok) return;
    SoundManager::s_Available = true;
    SoundManager::CreateSoundEntry("step", "data/sounds/step.wav", "game", false, false, false);
    SoundManager::s_LoadedSounds[step.hash] = SoundManager::sLoadedSound{device.buffer, 1000, 2, false, 44100};
    device.buffer = 0;  // the front end deletes it
    static const float kRoom[27] = {1.0f, 0.85f, 0.3f, 0.75f, 1.0f, 0.55f, 0.75f, 1.0f, 0.8f, 0.004f, 0, 0, 0, 1.1f,
                                    0.007f, 0, 0, 0, 0.25f, 0.0f, 0.25f, 0.0f, 0.994f, 5000, 250, 0.0f, 1};
    for (const char* id : {"room", "hall"}) {
      auto* def = new SoundManager::sEffectDef{};
      def->id = Utils::StrDup(id);
      def->index = -1;
      def->entryCount = 1;
      def->entries[0].kind = SoundManager::EFFECT_REVERB;
      def->entries[0].valueCount = 27;
      for (int i = 0; i < 27; ++i) def->entries[0].values[i] = kRoom[i];
      SoundManager::s_EffectDefinitions[Utils::HashName(id)] = def;
    }
  }
  ~FrontEnd() {
    SoundManager::SetZones(nullptr);
    SoundManager::Shutdown();
    SoundManager::s_Available = false;
  }
};

// 32 octagonal zones in a row; every bounds test passes, only the last
// polygon holds the point, so each play tests all 32 polygons.
class RowOfZones : public ISoundZones {
 public:
  static constexpr int kZones = 32;
  RowOfZones() : effect_("room") {
    for (int k = 0; k < 8; ++k) {
      const double a = 2.0 * M_PI * k / 8.0;
      octagon_[k] = Vector3(float(4.0 * std::cos(a)), 0.0f, float(4.0 * std::sin(a)));
    }
    for (int i = 0; i < kZones; ++i) {
      sSoundZone& z = zones_[i];
      z.effectId = &effect_;
      z.position = Vector3(float(10 * i), 0.0f, 0.0f);
      z.boundsMin = Vector3(-1000.0f, -10.0f, -1000.0f);
      z.boundsMax = Vector3(1000.0f, 10.0f, 1000.0f);
      z.polygon = octagon_;
      z.pointCount = 8;
    }
  }
  void VisitZones(Visitor visit, void* context) override {
    for (const sSoundZone& z : zones_)
      if (visit(z, context)) return;
  }
  bool IsUnderRoof(const Vector3&) override { return false; }
  static Vector3 InLastZone() { return Vector3(float(10 * (kZones - 1)) + 1.0f, 0.0f, 1.0f); }

 private:
  sHashedString effect_;
  Vector3 octagon_[8];
  sSoundZone zones_[kZones];
};

void BM_PlayAmongZones(benchmark::State& state) {
  FrontEnd frontEnd;
  if (!frontEnd.device.ok) {
    state.SkipWithError("no OpenAL device");
    return;
  }
  RowOfZones zones;
  SoundManager::SetZones(&zones);
  const sHashedString hall("hall");
  SoundManager::sPlayParams params;
  params.effect = &hall;
  const Vector3 at = RowOfZones::InLastZone();
  for (auto _ : state) benchmark::DoNotOptimize(SoundManager::Play(frontEnd.step, 0, 1, params, &at));
  const SoundManagerOpenAL::sSource& s = SoundManagerOpenAL::s_Sources[0];
  state.counters["sends"] = s.sends.count;
  if (s.sends.count != 3) state.SkipWithError("the zone, the extra effect and the muffling send were not all applied");
}
BENCHMARK(BM_PlayAmongZones)->Unit(benchmark::kMicrosecond);

void BM_UpdatePass32Sources3Sends(benchmark::State& state) {
  FrontEnd frontEnd;
  if (!frontEnd.device.ok || !SoundManagerOpenAL::IsDynamicReverbOn()) {
    state.SkipWithError("no OpenAL device with effects");
    return;
  }
  const sHashedString hall("hall");
  SoundManager::sPlayParams params;
  params.loop = true;
  params.effect = &hall;
  RowOfZones zones;
  SoundManager::SetZones(&zones);
  for (int i = 0; i < SoundManagerOpenAL::kMaxSources; ++i) {
    const Vector3 at = RowOfZones::InLastZone() + Vector3(0.0f, 0.0f, float(i) * 0.05f);
    SoundManager::Play(frontEnd.step, 0, i + 1, params, &at);
  }
  int withThreeSends = 0;
  for (int i = 0; i < SoundManagerOpenAL::s_NumSources; ++i)
    withThreeSends += SoundManagerOpenAL::s_Sources[i].sends.count == 3;
  const Vector3 listener(300.0f, 1.0f, 5.0f), forward(0.0f, 0.0f, -1.0f), up(0.0f, 1.0f, 0.0f);
  for (auto _ : state) SoundManager::Update(SoundManager::kUpdateIntervalMs, listener, forward, up, Vector3());
  // 32 slots serve 32 x 3 sends: the sources without one hunt again each pass.
  state.counters["sources_with_3_sends"] = withThreeSends;
  if (withThreeSends != SoundManagerOpenAL::kMaxSources) state.SkipWithError("not every source got 3 sends");
}
BENCHMARK(BM_UpdatePass32Sources3Sends)->Unit(benchmark::kMicrosecond);
}  // namespace
