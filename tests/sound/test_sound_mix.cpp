// What the listener hears: OpenAL Soft's wave-file writer records the mix.
// The writer is chosen before the first device opens, so every test here runs
// in a process of its own (as CTest runs them).
#include "sound_test_support.h"

#include <unistd.h>

#include <cstdlib>

namespace {
using soundtest::SoundFixture;
using soundtest::Wav;

struct Loudness {
  double left = 0, right = 0;  // RMS-like: square root of each channel's energy
  double Total() const { return std::sqrt(left * left + right * right); }
};

class SoundMixTest : public SoundFixture {
 protected:
  void SetUp() override {
    SoundFixture::SetUp();
    output_ = bm2test::TempDir() + "/mix.wav";
    const std::string conf = bm2test::TempDir() + "/alsoft.conf";
    ASSERT_TRUE(bm2test::WriteFile(conf,
                                   "[general]\ndrivers=wave\nchannels=stereo\nsample-type=int16\nfrequency=44100\n"
                                   "hrtf=false\ndither=false\noutput-limiter=false\n[wave]\nfile=" +
                                       output_ + "\n"));
    setenv("ALSOFT_DRIVERS", "wave", 1);
    setenv("ALSOFT_CONF", conf.c_str(), 1);
    Wav tone;  // a quarter second of 1 kHz
    tone.samples = soundtest::Sine16(1000.0, 44100, 0.25);
    Data("sounds/tone.wav", tone.Bytes());
    Index();
  }

  // Plays the tone once (at a position, or plain) with the listener at the
  // origin facing -z, closes the device and measures the recorded mix.
  Loudness Hear(const Vector3* at) {
    OpenDevice();
    uint32_t buffer = 0;
    int32_t duration = 0, size = 0;
    EXPECT_TRUE(LoadSound("data/sounds/tone.wav", &buffer, &duration, &size));
    EXPECT_NE(SoundManagerOpenAL::PlaySound(buffer, 1, 1, at, false, 1.0f, 13.0f, 43.909f, 0.45f, 1.0f, nullptr,
                                            false, false),
              nullptr);
    usleep(450000);  // the writer mixes in real time
    SoundManagerOpenAL::DeleteSoundBuffer(buffer);
    SoundManagerOpenAL::Shutdown();
    return Measure(bm2test::ReadFile(output_));
  }

  static Loudness Measure(const std::string& wav) {
    Loudness l;
    size_t at = 12;
    while (at + 8 <= wav.size() && wav.compare(at, 4, "data") != 0) {
      uint32_t size = 0;
      memcpy(&size, wav.data() + at + 4, 4);
      at += 8 + size;
    }
    EXPECT_LT(at + 8, wav.size()) << "no data chunk";
    double energy[2] = {0, 0};
    for (size_t i = at + 8; i + 4 <= wav.size(); i += 4)
      for (int c = 0; c < 2; ++c) {
        int16_t sample = 0;
        memcpy(&sample, wav.data() + i + 2 * c, 2);
        energy[c] += double(sample) * double(sample);
      }
    l.left = std::sqrt(energy[0]);
    l.right = std::sqrt(energy[1]);
    return l;
  }

  std::string output_;
};

TEST_F(SoundMixTest, PanningFollowsThePosition) {
  const Vector3 left(-10, 0, 0), right(10, 0, 0), ahead(0, 0, -10);
  const Loudness l = Hear(&left);
  ASSERT_GT(l.left, 0.0);
  EXPECT_LT(l.right, 0.1 * l.left);
  const Loudness r = Hear(&right);
  ASSERT_GT(r.right, 0.0);
  EXPECT_LT(r.left, 0.1 * r.right);
  const Loudness a = Hear(&ahead);
  ASSERT_GT(a.left, 0.0);
  EXPECT_NEAR(a.right / a.left, 1.0, 0.1);
  const Loudness plain = Hear(nullptr);
  ASSERT_GT(plain.left, 0.0);
  EXPECT_NEAR(plain.right / plain.left, 1.0, 0.1);
}

TEST_F(SoundMixTest, DistanceFallsOffLinearlyToItsFloor) {
  const Vector3 near(0, 0, -13), mid(0, 0, -30), far(0, 0, -60);
  const double reference = Hear(&near).Total();
  ASSERT_GT(reference, 0.0);
  EXPECT_NEAR(Hear(&mid).Total() / reference, 0.45, 0.03);
  EXPECT_NEAR(Hear(&far).Total() / reference, Sound_VolumeToGain(0.45f), 0.03);
  EXPECT_NEAR(Sound_VolumeToGain(0.45f), 0.26, 0.001);
}
}  // namespace
