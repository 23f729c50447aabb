// The OpenAL device, the pool of 32 sources and streams, on the null device.
#include "sound_test_support.h"

#include <AL/efx.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "client/sound/sound_internal.h"
#include "core/os.h"

namespace {
using soundtest::Pattern;
using soundtest::SoundFixture;
using soundtest::Wav;
using Source = SoundManagerOpenAL::sSource;

// Plays short, long and streamed sounds through the real sound manager and checks both its own
// source entries and what OpenAL reports for the same sources. The fixture writes three wave
// files, opens the device and loads them, and each test then drives the manager's static state
// directly. An entry's state is a cached value, so a test that waits for a sound or a stream
// worker to end has to refresh the states before it reads the entry. Shutdown and the failed start
// are covered last, the latter without the fixture because no device may open there.
const Vector3 kHere(1.0f, 0.0f, -2.0f);

class SoundPoolTest : public SoundFixture {
 protected:
  void SetUp() override {
    // An override replaces the base version, so it has to be called by hand, and first. The loads
    // come last because OpenAL buffers need a current context. A failed ASSERT here keeps the test
    // body from running.
    SoundFixture::SetUp();
    Wav shortWav;  // 1.9 s: shorter than the 2 s the busy recovery frees first
    shortWav.rate = 8000;
    // The argument counts bytes: 15200 samples of 2 bytes at 8000 Hz give 1.9 s.
    shortWav.samples = Pattern(2 * 15200);
    Wav longWav = shortWav;  // 3 s
    longWav.samples = Pattern(2 * 24000);
    Wav streamWav;  // 0.3 s of 16-bit stereo: three and a bit chunks
    streamWav.channels = 2;
    streamWav.samples = Pattern(52920);
    Data("sounds/short.wav", shortWav.Bytes());
    Data("sounds/long.wav", longWav.Bytes());
    Data("sounds/stream.wav", streamWav.Bytes());
    Index();
    OpenDevice();
    int32_t duration = 0, size = 0;
    ASSERT_TRUE(LoadSound("data/sounds/short.wav", &shortBuffer, &duration, &size));
    ASSERT_TRUE(LoadSound("data/sounds/long.wav", &longBuffer, &duration, &size));
    ASSERT_TRUE(LoadSoundForStreaming("data/sounds/stream.wav", &streamKey, &streamMs, &size));
  }

  // Pitch 0.25 keeps sounds playing for as long as a test needs them.
  static Source* Play(uint32_t buffer, uint32_t hash, int32_t owner, const Vector3* at, bool loop = false,
                      bool overlap = false) {
    // At a quarter of the speed the 1.9 s sound lasts 7.6 s and the 3 s one 12 s. A null position
    // makes the sound a plain one.
    return SoundManagerOpenAL::PlaySound(buffer, hash, owner, at, loop, 1.0f, 13.0f, 43.909f, 0.45f, 0.25f, nullptr,
                                         false, overlap);
  }
  static Source* PlayStream(uint32_t key, uint32_t hash, int32_t owner, bool loop) {
    // Takes a stream key where Play passes a buffer. Pitch stays 1, so the 0.3 s stream really
    // ends after about 0.3 s.
    return SoundManagerOpenAL::PlaySound(key, hash, owner, nullptr, loop, 1.0f, 13.0f, 43.909f, 0.0f, 1.0f, nullptr,
                                         false, false);
  }
  static int Playing() {
    // This refresh also retires streams whose worker has ended, so a call changes the manager's
    // state and is more than a count.
    SoundManagerOpenAL::RefreshSourceStates();
    int n = 0;
    for (int i = 0; i < SoundManagerOpenAL::s_NumSources; ++i)
      n += SoundManagerOpenAL::s_Sources[i].state == AL_PLAYING;
    return n;
  }
  // Finds the stream by its OpenAL source id. Fetch it while the stream is active: a refresh after
  // the worker's end takes it off this list, and the result is then null.
  static SoundStream* StreamOf(const Source* s) {
    for (SoundStream* stream : g_SoundBackend.activeStreams)
      if (stream->source == s->id) return stream;
    return nullptr;
  }
  static int SourceInt(const Source* s, int parameter) {
    int value = 0;
    alGetSourcei(s->id, parameter, &value);
    return value;
  }
  static float SourceFloat(const Source* s, int parameter) {
    float value = 0;
    alGetSourcef(s->id, parameter, &value);
    return value;
  }
  // Waits (at most two seconds) until the stream's worker has ended.
  static bool WaitForWorkerEnd(SoundStream* stream) {
    for (int i = 0; i < 2000 && stream->IsRunning(); ++i) usleep(1000);
    // Asked once more after the loop, so a worker that ends during the last sleep still counts as
    // ended.
    return !stream->IsRunning();
  }

  uint32_t shortBuffer = 0, longBuffer = 0, streamKey = 0;
  int32_t streamMs = 0;
};

TEST_F(SoundPoolTest, InitLogsTheDeviceAndSetsTheListener) {
  const std::string text = log.Text();
  const char* lines[] = {"----------------------------------------------\n",
                         "OpenAL playback devices:\n",
                         "OpenAL default device: ",
                         "OpenAL Vendor: ",
                         "OpenAL Renderer: ",
                         "OpenAL Version: ",
                         "OpenAL Extensions: ",
                         "OpenAL Device Frequency: 44100 (requested 44100)\n",
                         "OpenAL max sends per source: 3 (requested 3)\n",
                         "OpenAL sources: 32\n"};
  size_t at = 0;
  for (const char* line : lines) {
    // Each search starts where the previous line was found, so the lines must appear in this
    // order, not merely be present.
    const size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << text;
    at = found;
  }
  EXPECT_EQ(SoundManagerOpenAL::s_NumSources, 32);
  float orientation[6] = {};
  alGetListenerfv(AL_ORIENTATION, orientation);
  // The first three numbers are the forward direction, the last three the up direction.
  const float expected[6] = {0, 0, -1, 0, 1, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(orientation[i], expected[i]);
  EXPECT_EQ(alGetInteger(AL_DISTANCE_MODEL), AL_LINEAR_DISTANCE);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(SoundManagerOpenAL::s_Sources[i].state, AL_INITIAL);
  // No error may be pending here: OpenAL keeps the first one until it is read, and it would hide
  // the one provoked next.
  EXPECT_FALSE(SoundManagerOpenAL::CheckALError(1));
  alSourcei(0xDEAD, AL_LOOPING, AL_TRUE);
  EXPECT_TRUE(SoundManagerOpenAL::CheckALError(77));
  EXPECT_TRUE(log.Has("[Error] OpenAL Error 0xA001 (invalid name) - line 77\n"));
}

TEST_F(SoundPoolTest, SameSoundRestartsUnlessItOverlaps) {
  Source* first = Play(shortBuffer, 11, 5, &kHere);
  ASSERT_NE(first, nullptr);
  // Buffer, hash and owner all match, so the same entry is started again instead of taking a
  // second source.
  EXPECT_EQ(Play(shortBuffer, 11, 5, &kHere), first);
  EXPECT_EQ(first->state, AL_PLAYING);
  Source* otherOwner = Play(shortBuffer, 11, 6, &kHere);
  EXPECT_NE(otherOwner, first);
  Source* a = Play(shortBuffer, 12, 5, &kHere, false, true);
  Source* b = Play(shortBuffer, 12, 5, &kHere, false, true);
  EXPECT_NE(a, b);
  // Five plays but four sources, since the second play reused the first one's.
  EXPECT_EQ(Playing(), 4);

  // What the entry records, and what the source was given.
  EXPECT_EQ(first->ownerId, 5);
  EXPECT_EQ(first->soundHash, 11u);
  EXPECT_EQ(first->buffer, shortBuffer);
  EXPECT_FALSE(first->is2D);
  EXPECT_EQ(first->position, kHere);
  EXPECT_FLOAT_EQ(SourceFloat(first, AL_REFERENCE_DISTANCE), 13.0f);
  EXPECT_FLOAT_EQ(SourceFloat(first, AL_MAX_DISTANCE), 43.909f);
  EXPECT_FLOAT_EQ(SourceFloat(first, AL_ROLLOFF_FACTOR), 1.0f);
  // The expected values fit -log10(1 - x): 0.45 gives 0.2596 here, and 0.5 gives the 0.30103 used
  // in other tests.
  EXPECT_NEAR(SourceFloat(first, AL_MIN_GAIN), 0.2596f, 1e-4);  // the curve of 0.45

  // Hash and owner match a playing entry, yet an invalid buffer value still yields null.
  EXPECT_EQ(Play(0, 11, 5, &kHere), nullptr);
  EXPECT_EQ(Play(0xFFFFFFFFu, 11, 5, &kHere), nullptr);
}

TEST_F(SoundPoolTest, PlainSoundsStartInFrontAndMoveOntoTheListener) {
  Source* s = Play(shortBuffer, 3, 0, nullptr, true);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->is2D);
  EXPECT_EQ(s->position, Vector3(0.0f, 0.0f, -1.0f));
  // Rolloff 0 takes distance out of the gain, so only the position shows where a plain sound is.
  EXPECT_EQ(SourceFloat(s, AL_ROLLOFF_FACTOR), 0.0f);
  EXPECT_EQ(SourceInt(s, AL_LOOPING), AL_TRUE);
  const Vector3 listener(4.0f, 2.0f, 6.0f);
  SoundManagerOpenAL::UpdateSources(listener, Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(), 0.5f, 43.909f);
  // The entry and the OpenAL source must move together, so both are compared.
  EXPECT_EQ(s->position, listener);
  float position[3] = {};
  alGetSourcefv(s->id, AL_POSITION, position);
  EXPECT_EQ(Vector3(position[0], position[1], position[2]), listener);
  float gain = 0;
  alGetListenerf(AL_GAIN, &gain);
  EXPECT_NEAR(gain, 0.30103f, 1e-5);
  EXPECT_EQ(SoundManagerOpenAL::s_ListenerForward, Vector3(1, 0, 0));
}

// a and b share a buffer, a and c share an owner. A call that matched on only one of the two would
// therefore touch a sound it must leave alone.
TEST_F(SoundPoolTest, StopGainAndDelete) {
  Source* a = Play(shortBuffer, 1, 7, &kHere);
  Source* b = Play(shortBuffer, 2, 8, &kHere);
  Source* c = Play(longBuffer, 3, 7, &kHere);
  EXPECT_TRUE(SoundManagerOpenAL::IsBufferPlaying(shortBuffer));

  SoundManagerOpenAL::SetSoundGain(shortBuffer, 8, 0.5f);
  EXPECT_NEAR(SourceFloat(b, AL_GAIN), 0.30103f, 1e-5);
  EXPECT_NEAR(SourceFloat(b, AL_MAX_GAIN), 0.30103f, 1e-5);
  // Play had set a minimum of about 0.26 from 0.45; the new gain resets it to 0 and becomes the
  // maximum as well.
  EXPECT_EQ(SourceFloat(b, AL_MIN_GAIN), 0.0f);
  EXPECT_EQ(SourceFloat(a, AL_GAIN), 1.0f);

  SoundManagerOpenAL::StopOwnerSound(shortBuffer, 7);
  // A buffered sound is marked stopped at once, with no refresh between, unlike a stream.
  EXPECT_EQ(a->state, AL_STOPPED);
  EXPECT_EQ(SourceInt(a, AL_SOURCE_STATE), AL_STOPPED);
  EXPECT_EQ(b->state, AL_PLAYING);
  EXPECT_EQ(c->state, AL_PLAYING);

  SoundManagerOpenAL::DeleteSoundBuffer(shortBuffer);
  // OpenAL refuses to delete a buffer still attached to a source, so b has to be stopped and let
  // go of it first.
  EXPECT_EQ(b->state, AL_STOPPED);
  EXPECT_FALSE(alIsBuffer(shortBuffer));
  EXPECT_FALSE(SoundManagerOpenAL::IsBufferPlaying(shortBuffer));
  EXPECT_TRUE(SoundManagerOpenAL::IsBufferPlaying(longBuffer));
}

// Fills the pool, then shows that a positional play gives up quietly while a plain one forces
// sources free. Only the case with 16 looping sounds tells freeing the short ones from freeing
// all: 16 stay and the new sound makes 17, where the others end at 1.
TEST_F(SoundPoolTest, EveryoneBusy) {
  struct Case {
    const char* name;
    int looping;          // the first n sources loop
    bool longSounds;      // 3 s instead of 1.9 s
    bool plain;           // the 32 are plain sounds, not positional
    int playingAfter;     // sources still playing after the plain play
  } cases[] = {{"short positional ones are freed", 0, false, false, 1},
               {"looping ones stay", 16, false, false, 17},
               {"no short one: all are freed", 0, true, false, 1},
               {"plain ones are no candidates: all are freed", 0, false, true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    // Hash and owner differ for every i, so no play restarts an earlier one and all 32 sources are
    // taken.
    for (int i = 0; i < 32; ++i)
      ASSERT_NE(Play(c.longSounds ? longBuffer : shortBuffer, 100 + i, i + 1, c.plain ? nullptr : &kHere,
                     i < c.looping),
                nullptr);
    ASSERT_EQ(Playing(), 32);

    EXPECT_EQ(Play(shortBuffer, 999, 50, &kHere), nullptr);
    EXPECT_FALSE(log.Has("All "));
    EXPECT_NE(Play(shortBuffer, 999, 50, nullptr), nullptr);
    EXPECT_EQ(log.Count("[Error] PlaySound()  All 32 sources are being played on! This is probably the sound "
                        "driver's fault...freeing up some sources, could result in audio glitches...\n"),
              1);
    EXPECT_EQ(Playing(), c.playingAfter);
    // The next case needs an empty pool; the looping sounds would otherwise never end.
    for (int i = 0; i < 32; ++i) SoundManagerOpenAL::StopSource(&SoundManagerOpenAL::s_Sources[i]);
  }
}

TEST_F(SoundPoolTest, StreamsLoopEndAndStop) {
  EXPECT_EQ(streamMs, 300);
  // Looping: plays on across its end for three lengths, never run dry.
  Source* looping = PlayStream(streamKey, 21, 4, true);
  ASSERT_NE(looping, nullptr);
  EXPECT_TRUE(looping->isStream);
  EXPECT_EQ(looping->buffer, streamKey);
  // The worker makes the loop by queueing the data again. With OpenAL's own looping, queued
  // buffers would never count as processed and could not be refilled.
  EXPECT_EQ(SourceInt(looping, AL_LOOPING), AL_FALSE);
  SoundStream* stream = StreamOf(looping);
  ASSERT_NE(stream, nullptr);
  // 3 * 300 + 100 = 1000 ms, which crosses the stream's end at 300, 600 and 900 ms.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3 * streamMs + 100);
  while (std::chrono::steady_clock::now() < until) {
    // A source that runs out of queued buffers stops by itself, so a late refill shows up here.
    ASSERT_EQ(SourceInt(looping, AL_SOURCE_STATE), AL_PLAYING);
    ASSERT_GT(SourceInt(looping, AL_BUFFERS_QUEUED), 0);
    ASSERT_TRUE(stream->IsRunning());
    usleep(10000);
  }

  // A stop is seen by the worker's next pass: it ends there, however late a
  // busy machine runs that pass.
  SoundManagerOpenAL::StopSource(looping);
  // Read after the stop, so the difference below counts only passes finished since then; one may
  // already have been under way.
  const uint32_t passesAtStop = stream->passes.load();
  EXPECT_EQ(looping->state, AL_PLAYING);  // left for the refresh
  ASSERT_TRUE(WaitForWorkerEnd(stream));
  EXPECT_LE(stream->passes.load() - passesAtStop, 1u);
  EXPECT_EQ(SourceInt(looping, AL_BUFFERS_QUEUED), 0);
  // Only now does the entry follow: the refresh marks it stopped, clears the stream flag and drops
  // the stream from the list.
  SoundManagerOpenAL::RefreshSourceStates();
  EXPECT_EQ(looping->state, AL_STOPPED);
  EXPECT_FALSE(looping->isStream);
  EXPECT_EQ(g_SoundBackend.activeStreams.Count(), 0);

  // Not looping: plays to its end, the worker ends, the refresh frees the source.
  Source* once = PlayStream(streamKey, 22, 4, false);
  ASSERT_NE(once, nullptr);
  stream = StreamOf(once);
  ASSERT_NE(stream, nullptr);
  ASSERT_TRUE(WaitForWorkerEnd(stream));
  EXPECT_EQ(SourceInt(once, AL_SOURCE_STATE), AL_STOPPED);
  // The refresh inside Playing() is what empties the stream list checked next, so the order of the
  // two matters.
  EXPECT_EQ(Playing(), 0);
  EXPECT_EQ(g_SoundBackend.activeStreams.Count(), 0);
  EXPECT_EQ(SoundManagerOpenAL::PickSource(1, 1, false), &SoundManagerOpenAL::s_Sources[0]);
}

TEST_F(SoundPoolTest, AReplayedStreamStopsTheOldOne) {
  Source* first = PlayStream(streamKey, 30, 9, true);
  ASSERT_NE(first, nullptr);
  SoundStream* old = StreamOf(first);
  Source* second = PlayStream(streamKey, 30, 9, true);
  ASSERT_NE(second, nullptr);
  // Unlike a buffered sound, a replayed stream gets another source, as the old worker still has to
  // finish with its own.
  EXPECT_NE(second, first);
  {
    // The flag is shared with the worker's thread, hence the lock. The block releases it before
    // the wait below, so the worker is not held up by it.
    std::lock_guard<std::mutex> lock(old->stopLock);
    EXPECT_TRUE(old->stopRequested);
  }
  ASSERT_TRUE(WaitForWorkerEnd(old));
  SoundManagerOpenAL::RefreshSourceStates();
  EXPECT_EQ(first->state, AL_STOPPED);
  EXPECT_EQ(second->state, AL_PLAYING);
  ASSERT_EQ(g_SoundBackend.activeStreams.Count(), 1);
  EXPECT_EQ(g_SoundBackend.activeStreams[0]->source, second->id);
}

TEST_F(SoundPoolTest, ShutdownEndsStreamsAndFreesEverything) {
  // Different hashes, so the second stream does not stop the first and Shutdown meets two running
  // workers.
  ASSERT_NE(PlayStream(streamKey, 40, 1, true), nullptr);
  ASSERT_NE(PlayStream(streamKey, 41, 1, true), nullptr);
  ASSERT_NE(Play(shortBuffer, 42, 1, &kHere, true), nullptr);
  SoundManagerOpenAL::Shutdown();
  EXPECT_FALSE(SoundManagerOpenAL::IsDeviceOpen());
  EXPECT_EQ(g_SoundBackend.activeStreams.Count(), 0);
  EXPECT_TRUE(g_SoundBackend.streamPaths.empty());
  EXPECT_EQ(g_SoundBackend.decodeBuffer, nullptr);
  EXPECT_EQ(SoundManagerOpenAL::s_NumSources, 0);
  // Nothing plays without a device; a second Init works again.
  EXPECT_EQ(Play(shortBuffer, 42, 1, &kHere), nullptr);
  OpenDevice();
  EXPECT_EQ(SoundManagerOpenAL::s_NumSources, 32);
}

TEST(SoundDeviceMissing, InitFailsWithItsLineAndBox) {
  // A driver list naming no back end: no device opens. OpenAL Soft reads it
  // once per process, so the test runs in a process of its own.
  if (bm2test::RunInOwnProcess()) return;
  // Has to be set before Init, which is what makes OpenAL Soft read it.
  setenv("ALSOFT_DRIVERS", "none-such", 1);
  soundtest::LogCapture log;
  soundtest::ErrorBoxRecorder boxes;
  EXPECT_EQ(SoundManagerOpenAL::Init(), -1);
  EXPECT_TRUE(log.Has("[Error] Failed to initialize sound device:\r\n'"));
  EXPECT_TRUE(log.Has("'\r\nSound will not be available.\n"));
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_NE(boxes.boxes[0].first.find("soundmanageropenal.cpp"), std::string::npos);
  EXPECT_FALSE(SoundManagerOpenAL::IsDeviceOpen());
  // Shutdown must also cope with an Init that never got a device.
  SoundManagerOpenAL::Shutdown();
}
}  // namespace
