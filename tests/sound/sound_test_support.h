#pragma once
// Fixtures of the sound tests: WAV files written byte by byte, a temporary
// install folder, the log and error boxes recorded, and the OpenAL back end
// on the null device.
#include <AL/al.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "client/sound/soundfiles.h"
#include "client/sound/soundmanager.h"
#include "client/sound/soundmanageropenal.h"
#include "core/net_test_support.h"
#include "harness/bm2_test.h"
#include "world/content_roots.h"

namespace soundtest {
using nettest::ErrorBoxRecorder;
using nettest::LogCapture;

inline void Put16(std::string& b, uint32_t v) {
  b.push_back(char(v & 0xFF));
  b.push_back(char((v >> 8) & 0xFF));
}
inline void Put32(std::string& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// A WAV file as a writer would lay it out; fields can be bent for hostile cases.
struct Wav {
  uint16_t channels = 1;
  uint32_t rate = 44100;
  uint16_t bits = 16;
  uint32_t fmtSize = 16;      // 18 adds the two-byte extension field
  std::string betweenChunks;  // e.g. a "LIST" chunk before "data"
  std::string samples;
  int64_t dataSizeField = -1;  // -1: the real size

  std::string Bytes() const {
    std::string b = "RIFF";
    Put32(b, uint32_t(4 + 8 + fmtSize + betweenChunks.size() + 8 + samples.size()));
    b += "WAVEfmt ";
    Put32(b, fmtSize);
    Put16(b, 1);
    Put16(b, channels);
    Put32(b, rate);
    Put32(b, rate * channels * (bits / 8));
    Put16(b, uint16_t(channels * (bits / 8)));
    Put16(b, bits);
    for (uint32_t i = 16; i < fmtSize; ++i) b.push_back(0);
    b += betweenChunks;
    b += "data";
    Put32(b, dataSizeField >= 0 ? uint32_t(dataSizeField) : uint32_t(samples.size()));
    b += samples;
    return b;
  }
};

// Bytes that differ from one sample to the next, so an offset error shows.
inline std::string Pattern(size_t bytes) {
  std::string s(bytes, 0);
  for (size_t i = 0; i < bytes; ++i) s[i] = char((i * 7 + i / 251) & 0xFF);
  return s;
}

// 16-bit mono sine samples.
inline std::string Sine16(double hz, uint32_t rate, double seconds, double amplitude = 0.5) {
  std::string s;
  const size_t n = size_t(seconds * rate);
  for (size_t i = 0; i < n; ++i)
    Put16(s, uint32_t(uint16_t(int16_t(std::lround(amplitude * 32767.0 * std::sin(2.0 * M_PI * hz * double(i) / rate))))));
  return s;
}

// A temporary install folder with a log and recorded boxes; the back end is
// opened on demand and closed at the end.
class SoundFixture : public testing::Test {
 protected:
  void TearDown() override {
    SoundManagerOpenAL::Shutdown();
    SoundManager::ClearDefinitions();
    SoundManager::s_LoadedSounds.clear();
  }
  void Index() { roots.Index(); }
  void OpenDevice() { ASSERT_EQ(SoundManagerOpenAL::Init(), 0) << log.Text(); }
  // Writes a file below the install folder's data/.
  void Data(const std::string& relative, const std::string& bytes) { roots.Install("data/" + relative, bytes); }
  bool HasBoxWith(const std::string& needle) const {
    for (const auto& box : boxes.boxes)
      if (box.second.find(needle) != std::string::npos) return true;
    return false;
  }

  cattest::ContentRoots roots;
  LogCapture log;
  ErrorBoxRecorder boxes;
};

// The listener the tests use: at the origin, facing -z, y up.
inline const Vector3 kOrigin(0, 0, 0), kForward(0, 0, -1), kUp(0, 1, 0);

// A reverb of 27 values inside the effect extension's ranges.
inline const char kRoomReverb[] =
    "1.0 0.85 0.3 0.75 1.0 0.55 0.75 1.0 0.8 0.004 0 0 0 1.1 0.007 0 0 0 0.25 0.0 0.25 0.0 0.994 5000 250 0.0 1";

// The front end over a small install: voice lines of 100 ms, a sound of three
// variants, long sounds on the game and music channels, and named effects.
class FrontEndFixture : public SoundFixture {
 protected:
  void SetUp() override {
    SoundFixture::SetUp();
    Wav voice;  // 100 ms
    voice.rate = 8000;
    voice.samples = Pattern(1600);
    Wav longWav = voice;  // 3 s
    longWav.samples = Pattern(48000);
    Data("sounds/voice.wav", voice.Bytes());
    Data("sounds/long.wav", longWav.Bytes());
    Data("sounds/test.xml",
         "<Sounds>\n"
         "  <Sound ID=\"tri\" channel=\"game\"><Path name=\"data/sounds/voice.wav\"/>"
         "<Path name=\"data/sounds/voice.wav\"/><Path name=\"data/sounds/voice.wav\"/></Sound>\n"
         "  <Sound ID=\"line_a\" channel=\"game\" Path=\"data/sounds/voice.wav\"/>\n"
         "  <Sound ID=\"line_b\" channel=\"game\" Path=\"data/sounds/voice.wav\"/>\n"
         "  <Sound ID=\"line_c\" channel=\"game\" Path=\"data/sounds/voice.wav\"/>\n"
         "  <Sound ID=\"line_d\" channel=\"game\" Path=\"data/sounds/voice.wav\"/>\n"
         "  <Sound ID=\"hum\" channel=\"game\" Path=\"data/sounds/long.wav\"/>\n"
         "  <Sound ID=\"tune\" channel=\"music\" Path=\"data/sounds/long.wav\"/>\n"
         "</Sounds>\n");
    const std::string reverb = std::string("<EFX type=\"reverb\" properties=\"") + kRoomReverb + "\"/>";
    const std::string eq = "<EFX type=\"equalizer\" properties=\"0.2 300 2.0 1000 0.8 1.5 2500 0.6 0.15 4000\"/>";
    std::string loud = kRoomReverb;
    loud.replace(0, 3, "5.0");  // density past its range
    Data("sounds/effects/test.xml",
         "<SoundEffects>\n"
         "  <SoundEffect ID=\"zone_a\">" + reverb + "</SoundEffect>\n"
         "  <SoundEffect ID=\"zone_b\">" + reverb + "</SoundEffect>\n"
         "  <SoundEffect ID=\"zone_c\">" + reverb + "</SoundEffect>\n"
         "  <SoundEffect ID=\"indoor\">" + reverb + "</SoundEffect>\n"
         "  <SoundEffect ID=\"outdoor\">" + eq + "</SoundEffect>\n"
         "  <SoundEffect ID=\"extra2\">" + reverb + eq + "</SoundEffect>\n"
         "  <SoundEffect ID=\"short26\"><EFX type=\"reverb\" properties=\"1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 "
         "1 1 1 1 1 1\"/></SoundEffect>\n"
         "  <SoundEffect ID=\"loud\"><EFX type=\"reverb\" properties=\"" + loud + "\"/></SoundEffect>\n"
         "</SoundEffects>\n");
    Index();
  }
  void StartSound() { ASSERT_EQ(SoundManager::Init(), 0) << log.Text(); }
  void TearDown() override {
    SoundManager::SetZones(nullptr);
    SoundManager::s_VoiceQueue.Reset();
    SoundManager::s_ActiveVoice = SoundManager::sQueuedSound{};
    SoundManager::s_Delayed.Clear();
    SoundManager::s_DebugSounds = false;
    SoundManager::Shutdown();
    SoundFixture::TearDown();
  }

  // The source recorded as playing this sound for this owner.
  static SoundManagerOpenAL::sSource* PlayingSource(uint32_t soundHash, int32_t owner) {
    for (int i = 0; i < SoundManagerOpenAL::s_NumSources; ++i) {
      SoundManagerOpenAL::sSource& s = SoundManagerOpenAL::s_Sources[i];
      if (s.soundHash == soundHash && s.ownerId == owner && s.state == AL_PLAYING) return &s;
    }
    return nullptr;
  }
  static float SourceFloat(const SoundManagerOpenAL::sSource* s, int parameter) {
    float value = 0;
    alGetSourcef(s->id, parameter, &value);
    return value;
  }
};

// The OpenAL value of a buffer.
inline int BufferValue(uint32_t buffer, int parameter) {
  int value = 0;
  alGetBufferi(buffer, parameter, &value);
  return value;
}
}  // namespace soundtest
