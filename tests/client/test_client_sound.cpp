// The client's use of sound: the listener on the camera, sounds the server
// names, the developer reload and the muffled mission music as the player
// hears it. (Entity sounds ending with their entity and with the map are
// tested beside the entity update and the map loading; the sample mission as
// heard beside the other whole-mission runs.)
#include "client_test_support.h"

#include "client/clientfaults.h"

#include <AL/al.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>

#include "client/sound/soundmanager.h"
#include "client/gui/guimanager.h"
#include "client/gui/screens/gamegui.h"
#include "sound/wave_capture.h"

using namespace cltest;

TEST_F(ClientFixture, TheListenerHangsBelowTheCameraAndLooksWhereItLooks) {
  ToMenus();
  Camera& camera = client->mainCamera;
  camera.position = camera.basePosition = Vector3(10.0f, 40.0f, -5.0f);
  camera.velocity = Vector3(0.5f, 0.0f, -1.0f);
  for (int32_t i = 0; i < 3; ++i) Frame();  // the camera moves and slows down, looking straight down
  camera.velocity = Vector3(0.5f, 0.0f, -1.0f);
  camera.position = Vector3(10.0f, 40.0f, -5.0f);
  client->UpdateListener(33);  // sound updates the listener every 33 ms
  float position[3], velocity[3], orientation[6];
  alGetListenerfv(AL_POSITION, position);
  alGetListenerfv(AL_VELOCITY, velocity);
  alGetListenerfv(AL_ORIENTATION, orientation);
  const float expected[] = {10.0f, 16.0f, -5.0f, 2.5f, 0.0f, -5.0f, 0.0f, -1.0f, 0.0f, 0.0f, 0.0f, -1.0f};
  const float* got[] = {&position[0], &position[1], &position[2], &velocity[0], &velocity[1], &velocity[2],
                        &orientation[0], &orientation[1], &orientation[2], &orientation[3], &orientation[4],
                        &orientation[5]};
  for (int32_t i = 0; i < 12; ++i) EXPECT_NEAR(*got[i], expected[i], 1e-5f) << i;
}

TEST_F(ClientFixture, SoundsTheServerNamesPlayOnlyWhenDefinedHereAndNeverRaiseTheBox) {
  nettest::LogCapture log;
  nettest::ErrorBoxRecorder boxes;
  ToMenus();
  const Vector3 at(3.0f, 0.0f, 4.0f);
  const float nan = std::nanf("");
  struct {
    const char* name;
    const char* sound;
    Vector3 position;
    bool plays;
    const char* reason;
  } const kCases[] = {
      {"defined here", "door_wood_kick", at, true, nullptr},
      {"unknown here", "no_such_sound", at, false, "not defined here"},
      {"a position that is not a number", "door_hammer", Vector3(nan, 0.0f, 0.0f), false, "bad position"},
  };
  for (const auto& c : kCases) {
    log.Clear();
    EXPECT_EQ(Client_PlaySoundFromServer(Utils::HashName(c.sound), 42, c.position), c.plays) << c.name;
    const SoundManagerOpenAL::sSource* s = Playing(c.sound, 42);
    EXPECT_EQ(s != nullptr, c.plays) << c.name;
    if (s) {
      EXPECT_FALSE(s->is2D) << c.name;
      EXPECT_EQ(s->position, c.position) << c.name;
    }
    if (c.reason) {
      EXPECT_TRUE(log.Has(c.reason)) << c.name;
    }
  }
  EXPECT_TRUE(boxes.boxes.empty());
  // A server repeating an unknown name is logged at most once a second.
  log.Clear();
  for (int32_t i = 0; i < 20; ++i) Client_PlaySoundFromServer(0xDEADBEEFu, 1, at);
  EXPECT_LE(log.Count("Client_PlaySoundFromServer()"), 1);
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(ClientFixture, DeveloperReloadKeepsTheVolumesAndTheMenuMusic) {
  ToMenus();
  g_Options.masterVolume = 0.5f;
  g_Options.musicVolume = 0.25f;
  SoundManager::SetVolumes(g_Options.masterVolume, g_Options.musicVolume, g_Options.gameVolume);
  client->ReloadData();
  ASSERT_TRUE(client->soundReady);
  EXPECT_FLOAT_EQ(SoundManager::s_Volumes[0], 0.5f);
  EXPECT_FLOAT_EQ(SoundManager::s_Volumes[SoundManager::CHANNEL_MUSIC], 0.25f);
  client->SetState(GAMECLIENT_STATE_MENUS);
  Frame();
  EXPECT_NE(Playing("music_main_menu"), nullptr);
  // The new device has its own muffling filter.
  EXPECT_NE(client->musicFilter, 0u);
}

namespace {
struct Spectrum {
  double rms = 0;   // of the left channel
  double high = 0;  // the share of its energy in sample-to-sample change: high notes count most
};

// What the player hears, recorded from the client's first device on. OpenAL
// Soft reads its output once per process: run whole, the test runs in a
// process of its own.
class HeardMusicTest : public ClientFixture {
 protected:
  void SetUp() override {
    if ((elsewhere_ = bm2test::RunInOwnProcess())) return;
    output_ = bm2test::TempDir() + "/heard.wav";
    soundtest::UseWaveWriter(output_);
    ClientFixture::SetUp();
  }

  // The mission music for 0.7 s, the keyboard captured or not, by a
  // client of its own; measured over its steady middle.
  Spectrum HearMission(bool captured) {
    if (!client) client = Own(new GameClient(), g_GameClient);
    client->state = GAMECLIENT_STATE_IN_MAP;
    client->runState = RUNSTATE_RUNNING;
    client->StartSound();  // as once the menus were drawn
    CaptureKeyboard(captured);
    client->PlayMusic(10);
    EXPECT_NE(Playing("music_ingame"), nullptr);
    EXPECT_TRUE(soundtest::MixFor(0.7));
    Delete(client);  // closes the device and its recording
    client = nullptr;

    const std::vector<int16_t> s = soundtest::RecordedFrames(bm2test::ReadFile(output_));
    size_t onset = 0;
    while (2 * onset + 1 < s.size() && s[2 * onset] == 0) ++onset;
    const size_t from = onset + 4410, to = onset + 4410 * 4;  // 100 to 400 ms in
    EXPECT_LT(2 * to, s.size()) << "the recording ended early";
    double energy = 0, change = 0;
    for (size_t f = from; f < to && 2 * f < s.size(); ++f) {
      const double v = s[2 * f], d = v - s[2 * (f - 1)];
      energy += v * v;
      change += d * d;
    }
    Spectrum out;
    out.rms = std::sqrt(energy / double(to - from));
    out.high = energy > 0 ? change / energy : 0;
    return out;
  }

  std::string output_;
  bool elsewhere_ = false;
};
}  // namespace

TEST_F(HeardMusicTest, TypingInAMissionMufflesTheMusic) {
  if (elsewhere_) return;
  const Spectrum clear = HearMission(false);
  const Spectrum muffled = HearMission(true);
  ASSERT_GT(clear.rms, 300.0);
  EXPECT_LT(muffled.high, 0.5 * clear.high);
  EXPECT_GT(muffled.rms, 0.3 * clear.rms);  // the low notes carry on
}
