#pragma once
// OpenAL Soft's wave-file writer as the output device, so a test reads back
// the mix the listener hears. It must be chosen before the process opens its
// first device: a test that uses it calls bm2test::RunInOwnProcess() first.
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "harness/bm2_test.h"

namespace soundtest {
// Every device opened from now on writes 16-bit stereo at 44.1 kHz to output,
// without dithering or limiting.
inline void UseWaveWriter(const std::string& output) {
  const std::string conf = bm2test::TempDir() + "/alsoft.conf";
  ASSERT_TRUE(bm2test::WriteFile(conf,
                                 "[general]\ndrivers=wave\nchannels=stereo\nsample-type=int16\nfrequency=44100\n"
                                 "hrtf=false\ndither=false\noutput-limiter=false\n[wave]\nfile=" +
                                     output + "\n"));
  setenv("ALSOFT_DRIVERS", "wave", 1);
  setenv("ALSOFT_CONF", conf.c_str(), 1);
}

// The recorded mix: interleaved 16-bit stereo frames of its data chunk.
inline std::vector<int16_t> RecordedFrames(const std::string& wav) {
  size_t at = 12;
  while (at + 8 <= wav.size() && wav.compare(at, 4, "data") != 0) {
    uint32_t size = 0;
    memcpy(&size, wav.data() + at + 4, 4);
    at += 8 + size;
  }
  EXPECT_LT(at + 8, wav.size()) << "no data chunk";
  std::vector<int16_t> samples(at + 8 < wav.size() ? (wav.size() - at - 8) / 2 : 0);
  if (!samples.empty()) memcpy(samples.data(), wav.data() + at + 8, samples.size() * 2);
  return samples;
}

// Root mean square of the left channel over the recorded seconds [from, to).
inline double LeftRmsBetween(const std::vector<int16_t>& s, double from, double to) {
  const size_t first = size_t(std::max(0.0, from) * 44100.0), last = std::min(size_t(to * 44100.0), s.size() / 2);
  if (last <= first) return 0;
  double energy = 0;
  for (size_t f = first; f < last; ++f) energy += double(s[2 * f]) * s[2 * f];
  return std::sqrt(energy / double(last - first));
}

// How far the current device has mixed, in seconds: the place in the
// recording, whatever the machine's load; -1 without a device.
inline double DeviceSeconds() {
  ALCdevice* device = alcGetContextsDevice(alcGetCurrentContext());
  if (!device) return -1;
  const auto get = reinterpret_cast<LPALCGETINTEGER64VSOFT>(alcGetProcAddress(device, "alcGetInteger64vSOFT"));
  ALCint64SOFT ns = -1;
  if (get) get(device, ALC_DEVICE_CLOCK_SOFT, 1, &ns);
  return double(ns) / 1e9;
}

// Waits until the current device has mixed `seconds` more, by its own clock
// (a loaded machine mixes late, never less); false when it has not within a
// minute, or without a device.
inline bool MixFor(double seconds) {
  const double start = DeviceSeconds();
  if (start < 0) return false;
  for (int i = 0; i < 60000; ++i) {
    if (DeviceSeconds() - start >= seconds) return true;
    usleep(1000);
  }
  return false;
}
}  // namespace soundtest
