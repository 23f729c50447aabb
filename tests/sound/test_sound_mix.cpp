// What the listener hears: OpenAL Soft's wave-file writer records the mix.
// The writer is chosen before the first device opens, so every test here runs
// in a process of its own (as CTest runs them).
#include "sound_test_support.h"
#include "wave_capture.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "client/sound/soundzones.h"

namespace {
using soundtest::SoundFixture;
using soundtest::Wav;

// Root mean square of both channels over frames [from, to).
double Rms(const std::vector<int16_t>& s, size_t from, size_t to) {
  double energy = 0;
  size_t n = 0;
  for (size_t f = from; f < to && 2 * f + 1 < s.size(); ++f, n += 2)
    energy += double(s[2 * f]) * s[2 * f] + double(s[2 * f + 1]) * s[2 * f + 1];
  return n ? std::sqrt(energy / double(n)) : 0.0;
}

// The first frame that is not silent.
size_t Onset(const std::vector<int16_t>& s) {
  size_t onset = 0;
  while (2 * onset + 1 < s.size() && s[2 * onset] == 0 && s[2 * onset + 1] == 0) ++onset;
  return onset;
}

constexpr size_t kToneFrames = 44100 / 4;

// Every sound counts as under a roof, in the one indoor zone.
class IndoorZone : public ISoundZones {
 public:
  explicit IndoorZone(const char* effect) : effect_(effect) {}
  void VisitZones(Visitor visit, void* context) override {
    sSoundZone zone;
    zone.effectId = &effect_;
    zone.defaultIndoors = true;
    visit(zone, context);
  }
  bool IsUnderRoof(const Vector3&) override { return true; }

 private:
  sHashedString effect_;
};

struct Loudness {
  double left = 0, right = 0;  // RMS-like: square root of each channel's energy
  double Total() const { return std::sqrt(left * left + right * right); }
};

// The wave writer is OpenAL Soft's configuration, read once per process: run
// whole, each case runs in a process of its own.
class SoundMixTest : public SoundFixture {
 protected:
  void SetUp() override {
    if ((elsewhere_ = bm2test::RunInOwnProcess())) return;
    SoundFixture::SetUp();
    output_ = bm2test::TempDir() + "/mix.wav";
    soundtest::UseWaveWriter(output_);
    Wav tone;  // a quarter second of 1 kHz
    tone.samples = soundtest::Sine16(1000.0, 44100, 0.25);
    Data("sounds/tone.wav", tone.Bytes());
    // The front end plays the tone, the shipped click and the shipped rooms.
    Data("sounds/mix.xml",
         "<Sounds><Sound ID=\"tone\" channel=\"game\" Path=\"data/sounds/tone.wav\"/>"
         "<Sound ID=\"gui_click\" channel=\"game\" Path=\"data/sounds/gui/click.wav\"/></Sounds>");
    const std::string shipped = bm2test::SourceDir() + "/data/sounds/";
    Data("sounds/gui/click.wav", bm2test::ReadFile(shipped + "gui/click.wav"));
    Data("sounds/effects/effects.xml", bm2test::ReadFile(shipped + "effects/effects.xml"));
    Index();
  }

  // Plays one sound through the front end (master volume as given), waits
  // for it and what follows it, closes the device and returns the mix.
  std::vector<int16_t> Record(const char* id, const Vector3* at, bool noEffects, float master, int waitMs) {
    EXPECT_EQ(SoundManager::Init(), 0) << log.Text();
    SoundManager::SetVolumes(master, 1.0f, 1.0f);
    SoundManager::sPlayParams params;
    params.noEffects = noEffects;
    SoundManager::Play(sHashedString(id), 0, 4242, params, at);
    SoundManager::Update(40, soundtest::kOrigin, soundtest::kForward, soundtest::kUp, soundtest::kOrigin);
    EXPECT_TRUE(soundtest::MixFor(waitMs / 1000.0));
    SoundManager::Shutdown();
    return soundtest::RecordedFrames(bm2test::ReadFile(output_));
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
    EXPECT_TRUE(soundtest::MixFor(0.45));
    SoundManagerOpenAL::DeleteSoundBuffer(buffer);
    SoundManagerOpenAL::Shutdown();
    return Measure(bm2test::ReadFile(output_));
  }

  static Loudness Measure(const std::string& wav) {
    const std::vector<int16_t> s = soundtest::RecordedFrames(wav);
    double energy[2] = {0, 0};
    for (size_t i = 0; i + 1 < s.size(); i += 2)
      for (int c = 0; c < 2; ++c) energy[c] += double(s[i + c]) * double(s[i + c]);
    Loudness l;
    l.left = std::sqrt(energy[0]);
    l.right = std::sqrt(energy[1]);
    return l;
  }

  std::string output_;
  bool elsewhere_ = false;
};

TEST_F(SoundMixTest, PanningFollowsThePosition) {
  if (elsewhere_) return;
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
  if (elsewhere_) return;
  const Vector3 near(0, 0, -13), mid(0, 0, -30), far(0, 0, -60);
  const double reference = Hear(&near).Total();
  ASSERT_GT(reference, 0.0);
  EXPECT_NEAR(Hear(&mid).Total() / reference, 0.45, 0.03);
  EXPECT_NEAR(Hear(&far).Total() / reference, Sound_VolumeToGain(0.45f), 0.03);
  EXPECT_NEAR(Sound_VolumeToGain(0.45f), 0.26, 0.001);
}

TEST_F(SoundMixTest, ASmallRoomLeavesAReverbTailNoEffectsNone) {
  if (elsewhere_) return;
  struct Case {
    bool noEffects;
    double minTail, maxTail;  // tail RMS over dry RMS
  } cases[] = {{false, 0.01, 1.0}, {true, 0.0, 0.001}};
  IndoorZone room("room_small");
  SoundManager::SetZones(&room);
  const Vector3 ahead(0, 0, -5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.noEffects);
    const std::vector<int16_t> s = Record("tone", &ahead, c.noEffects, 1.0f, 900);
    const size_t onset = Onset(s);
    ASSERT_LT(2 * (onset + kToneFrames + 13230), s.size()) << "the recording ended early";
    const double dry = Rms(s, onset, onset + kToneFrames);
    ASSERT_GT(dry, 1000.0);
    // The 300 ms after the tone ends (2 ms in, past the last dry samples).
    const size_t end = onset + kToneFrames + 88;
    const double tail = Rms(s, end, end + 13230);
    EXPECT_GE(tail / dry, c.minTail);
    EXPECT_LT(tail / dry, c.maxTail);
  }
  SoundManager::SetZones(nullptr);
}

TEST_F(SoundMixTest, MasterVolumeScalesTheMix) {
  if (elsewhere_) return;
  double rms[2] = {};
  const float master[2] = {1.0f, 0.5f};
  for (int i = 0; i < 2; ++i) {
    const std::vector<int16_t> s = Record("tone", nullptr, false, master[i], 700);
    const size_t onset = Onset(s);
    ASSERT_LT(2 * (onset + kToneFrames), s.size()) << "the recording ended early";
    // The tone's middle: clear of the start and stop ramps.
    rms[i] = Rms(s, onset + kToneFrames / 4, onset + 3 * kToneFrames / 4);
  }
  ASSERT_GT(rms[0], 1000.0);
  EXPECT_NEAR(rms[1] / rms[0], 0.301, 0.02);
}

TEST_F(SoundMixTest, AnInterfaceClickIsHeardCentred) {
  if (elsewhere_) return;
  const std::vector<int16_t> s = Record("gui_click", nullptr, false, 1.0f, 300);
  double energy[2] = {0, 0};
  for (size_t i = 0; i + 1 < s.size(); i += 2)
    for (int c = 0; c < 2; ++c) energy[c] += double(s[i + c]) * double(s[i + c]);
  ASSERT_GT(energy[0], 0.0);
  EXPECT_NEAR(std::sqrt(energy[1] / energy[0]), 1.0, 0.05);
}
}  // namespace
