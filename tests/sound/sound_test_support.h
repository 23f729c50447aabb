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

// The OpenAL value of a buffer.
inline int BufferValue(uint32_t buffer, int parameter) {
  int value = 0;
  alGetBufferi(buffer, parameter, &value);
  return value;
}
}  // namespace soundtest
