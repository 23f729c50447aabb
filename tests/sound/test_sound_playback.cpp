// The sound front end on the null device: variants, delayed plays, the voice
// queue, stopping, volumes, zone reverb sends, the update countdown and the
// loaded-sound records.
#include "sound_test_support.h"

#include <cstdlib>
#include <map>
#include <set>
#include <vector>

#include "client/sound/sound_internal.h"
#include "client/sound/soundzones.h"
#include "core/random.h"
#include "services/tuningtool.h"

namespace {
using soundtest::FrontEndFixture;
using soundtest::Wav;
using Source = SoundManagerOpenAL::sSource;
using Params = SoundManager::sPlayParams;

using soundtest::kForward;
using soundtest::kOrigin;
using soundtest::kUp;

// The listener stays at the origin, so a tick changes only the clock. SoundManager runs its pass
// when a 33 ms countdown is used up and then restarts it at 33, so repeated Tick(33) calls give
// exactly one pass each.
void Tick(int32_t ms) { SoundManager::Update(ms, kOrigin, kForward, kUp, kOrigin); }

class SoundPlaybackTest : public FrontEndFixture {
 protected:
  // The base fixture has to be set up before StartSound. When a test body begins, the device is
  // open and the sound and effect definitions are loaded.
  void SetUp() override {
    FrontEndFixture::SetUp();
    StartSound();
  }
  // Sounds are looked up by these hashes. "tri" has three variants, named tri, tri_1 and tri_2;
  // its plays are filed under the hash of "tri" whichever variant was picked.
  const sHashedString tri{"tri"}, hum{"hum"}, tune{"tune"};
  const sHashedString lineA{"line_a"}, lineB{"line_b"}, lineC{"line_c"}, lineD{"line_d"};
};

// The log positions are compared to show that the device is opened inside Init, between its first
// and last line, and not before or after it.
TEST_F(SoundPlaybackTest, InitRegistersTheDebugFlagAndStartsAtFullVolume) {
  CTuningTool* tool = CTuningTool::GetInstance();
  CTuningTool::sVariable* flag = tool->FindVariable(tool->FindBranch("Sound"), "Debug sounds");
  ASSERT_NE(flag, nullptr);
  EXPECT_EQ(flag->address, &SoundManager::s_DebugSounds);
  EXPECT_EQ(flag->type, VarInfo::TYPE_BOOL);
  for (float v : SoundManager::s_Volumes) EXPECT_EQ(v, 1.0f);
  const std::string text = log.Text();
  const size_t begin = text.find("SoundManager::Init() ...\n");
  const size_t device = text.find("OpenAL sources: ");
  const size_t end = text.find("SoundManager::Init() end\n");
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(device, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  EXPECT_LT(begin, device);
  EXPECT_LT(device, end);
  EXPECT_TRUE(SoundManager::HasSound(tri));
  EXPECT_NE(SoundManager::FindEffectDefinition(Utils::HashName("zone_a")), nullptr);
}

TEST_F(SoundPlaybackTest, VariantsArePickedUniformly) {
  // The fixed seed makes the 3000 draws the same on every run, so the statistical bound below
  // cannot fail by chance on one run and pass on the next.
  Random_Seed(12345);
  std::map<uint32_t, int> counts;
  // Play returns the hash of the variant it chose, not the hash of the sound asked for. That lets
  // the draws be counted without looking at the sources.
  for (int i = 0; i < 3000; ++i) ++counts[SoundManager::Play(tri, 0, 1, Params{}, nullptr)];
  ASSERT_EQ(counts.size(), 3u);
  double chi2 = 0;
  for (const char* name : {"tri", "tri_1", "tri_2"}) {
    const int n = counts[Utils::HashName(name)];
    // Each variant is expected 3000 / 3 = 1000 times. Counts of 1050, 980 and 970 would add 2.5 +
    // 0.4 + 0.9 = 3.8, well under the bound. A variant that never came up would add 1000 on its
    // own.
    chi2 += (n - 1000.0) * (n - 1000.0) / 1000.0;
  }
  EXPECT_LT(chi2, 13.8) << "chi-square with 2 degrees of freedom, p = 0.001";
  // A named variant plays as asked.
  EXPECT_EQ(SoundManager::Play(tri, Utils::HashName("tri_2"), 1, Params{}, nullptr), Utils::HashName("tri_2"));
}

// The cases sit on both sides of the limit: 0 and 1 start inside Play, 2 is the first value that
// goes to the delayed list, and 33 comes due exactly when one pass has taken 33 ms off it.
TEST_F(SoundPlaybackTest, DelayOfTwoOrMoreWaitsForTheSourceUpdate) {
  struct Case {
    int32_t delay;
    bool atOnce;
  } cases[] = {{0, true}, {1, true}, {2, false}, {33, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delay);
    // Silences the hum of the case before, which had the same owner and would otherwise be found
    // by PlayingSource. StopAll leaves the delayed list alone, but the Tick of each case has
    // already emptied it.
    SoundManager::StopAll();
    Params params;
    params.delay = c.delay;
    params.pitch = 0.5f;
    SoundManager::Play(hum, 0, 7, params, nullptr);
    EXPECT_EQ(PlayingSource(hum.hash, 7) != nullptr, c.atOnce);
    ASSERT_EQ(SoundManager::s_Delayed.count, c.atOnce ? 0 : 1);
    Tick(33);
    Source* s = PlayingSource(hum.hash, 7);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SoundManager::s_Delayed.count, 0);
    // A delayed play keeps neither its pitch nor its extra effect.
    EXPECT_FLOAT_EQ(SourceFloat(s, AL_PITCH), c.atOnce ? 0.5f : 1.0f);
  }
}

// The first line starts at once because no voice is active; later ones wait in a queue of two. B
// and C fill it, then D pushes out B, so the order heard is A, C, D.
TEST_F(SoundPlaybackTest, VoiceLinesQueueTwoAndFollowByDuration) {
  const int32_t owner = 3;
  SoundManager::QueuePlay(lineA, owner, nullptr);
  EXPECT_EQ(SoundManager::s_ActiveVoice.soundHash, lineA.hash);
  // The time left starts at the length of the line in milliseconds. The queue moves on by this
  // count, not by asking the source whether it has finished.
  EXPECT_EQ(SoundManager::s_ActiveVoice.remaining, 100);
  ASSERT_NE(PlayingSource(lineA.hash, owner), nullptr);
  for (const sHashedString* line : {&lineB, &lineC, &lineD}) SoundManager::QueuePlay(*line, owner, nullptr);
  // The oldest waiting line gave way.
  ASSERT_EQ(SoundManager::s_VoiceQueue.Size(), 2);
  EXPECT_EQ(SoundManager::s_VoiceQueue.At(0).soundHash, lineC.hash);
  EXPECT_EQ(SoundManager::s_VoiceQueue.At(1).soundHash, lineD.hash);

  const sHashedString* expected[] = {&lineA, &lineC, &lineD};
  for (int line = 0; line < 3; ++line) {
    SCOPED_TRACE(line);
    // 3 x 33 ms leave 1 ms of a 100 ms line; the fourth update moves on.
    for (int i = 0; i < 3; ++i) {
      // The time left goes 100, 67, 34, 1, and the fourth update takes it below zero. The 32 ms
      // overshoot is not charged to the next line: that would start it at 68 and end it on its
      // third update, failing the check below.
      Tick(33);
      EXPECT_EQ(SoundManager::s_ActiveVoice.soundHash, expected[line]->hash);
    }
    Tick(33);
    // The last line has no successor. After its fourth update the active voice is cleared to hash
    // 0, which the checks after the loop read as silence.
    if (line < 2) {
      EXPECT_EQ(SoundManager::s_ActiveVoice.soundHash, expected[line + 1]->hash);
      EXPECT_NE(PlayingSource(expected[line + 1]->hash, owner), nullptr);
    }
  }
  EXPECT_EQ(SoundManager::s_ActiveVoice.soundHash, 0u);
  EXPECT_EQ(SoundManager::s_VoiceQueue.Size(), 0);
}

// An index with no entry behind it, such as 0 in an empty queue or 5 in a queue of two, is
// ignored. Line A becomes the active voice and never enters the queue, so B and C are the two
// waiting entries.
TEST_F(SoundPlaybackTest, RemoveQueuedAtKeepsTheOrder) {
  SoundManager::RemoveQueuedAt(0);  // nothing waiting
  SoundManager::QueuePlay(lineA, 1, nullptr);
  SoundManager::QueuePlay(lineB, 1, nullptr);
  SoundManager::QueuePlay(lineC, 1, nullptr);
  SoundManager::RemoveQueuedAt(5);
  ASSERT_EQ(SoundManager::s_VoiceQueue.Size(), 2);
  SoundManager::RemoveQueuedAt(0);
  ASSERT_EQ(SoundManager::s_VoiceQueue.Size(), 1);
  EXPECT_EQ(SoundManager::s_VoiceQueue.At(0).soundHash, lineC.hash);
  // The ring keeps working across its wrap.
  SoundManager::QueuePlay(lineD, 1, nullptr);
  // C and D fill the queue again, so adding B drops C, the oldest. What remains is D, then B.
  SoundManager::QueuePlay(lineB, 1, nullptr);
  ASSERT_EQ(SoundManager::s_VoiceQueue.Size(), 2);
  EXPECT_EQ(SoundManager::s_VoiceQueue.At(0).soundHash, lineD.hash);
  EXPECT_EQ(SoundManager::s_VoiceQueue.At(1).soundHash, lineB.hash);
}

// Stop matches waiting and delayed entries by the sound asked for together with the owner. The
// picked variant must not matter, so the test needs a queued entry whose variant hash differs from
// the sound's own hash.
TEST_F(SoundPlaybackTest, StopRemovesWaitingEntriesOfAnyVariantButNotTheActiveVoice) {
  // Occupies the active voice first. Without it the first "tri" would start playing instead of
  // waiting, and there would be no queue entry to test.
  SoundManager::QueuePlay(lineA, 3, nullptr);
  Random_Seed(1);
  // Queue the three-variant sound until a later variant was picked for it.
  for (int i = 0; i < 50 && SoundManager::s_VoiceQueue.Size() == 0; ++i) {
    SoundManager::QueuePlay(tri, 3, nullptr);
    // An entry that drew the first variant has the same hash as the sound and would prove nothing,
    // so it is taken out and the loop draws again. With three even variants, 50 such draws in a
    // row are practically impossible.
    if (SoundManager::s_VoiceQueue.Newest().variantHash == tri.hash) SoundManager::RemoveQueuedAt(0);
  }
  ASSERT_EQ(SoundManager::s_VoiceQueue.Size(), 1);
  ASSERT_NE(SoundManager::s_VoiceQueue.At(0).variantHash, tri.hash);
  SoundManager::QueuePlay(tri, 4, nullptr);  // another owner's
  Params later;
  later.delay = 500;
  // Owners 3 and 4 each get a delayed play of the same sound, long enough that it is still
  // waiting. Stopping for owner 3 must leave owner 4's entry in the list as well as in the voice
  // queue.
  SoundManager::Play(tri, 0, 3, later, nullptr);
  SoundManager::Play(tri, 0, 4, later, nullptr);

  SoundManager::Stop(tri, 3);
  ASSERT_EQ(SoundManager::s_VoiceQueue.Size(), 1);
  EXPECT_EQ(SoundManager::s_VoiceQueue.At(0).ownerId, 4);
  ASSERT_EQ(SoundManager::s_Delayed.count, 1);
  EXPECT_EQ(SoundManager::s_Delayed[0].ownerId, 4);
  EXPECT_EQ(SoundManager::s_ActiveVoice.soundHash, lineA.hash);

  // The active voice is not stopped by Stop: the queue waits for its time.
  SoundManager::Stop(lineA, 3);
  EXPECT_EQ(SoundManager::s_ActiveVoice.soundHash, lineA.hash);
}

// The three calls differ in reach. StopAllOfOwner clears one owner's playing, waiting and delayed
// sounds. StopEntitySounds spares the playing sounds of owner 0, and StopAll spares none; both
// also clear the active voice and the voice queue but leave the delayed list as it was.
TEST_F(SoundPlaybackTest, StoppingByOwner) {
  struct Case {
    const char* name;
    void (*stop)();
    // These sets hold the owners whose hum must still be playing. The voice lines are judged
    // separately through the active voice and the queue.
    std::set<int32_t> playingAfter;
    bool voiceCleared;
    std::set<int32_t> waitingAfter;  // owners of the waiting voice lines
    std::set<int32_t> delayedAfter;
  } cases[] = {
      {"StopAllOfOwner", [] { SoundManager::StopAllOfOwner(5); }, {0, 6}, false, {6}, {0, 6}},
      {"StopEntitySounds", [] { SoundManager::StopEntitySounds(); }, {0}, true, {}, {0, 5, 6}},
      {"StopAll", [] { SoundManager::StopAll(); }, {}, true, {}, {0, 5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The delayed list has to be emptied by hand, since the StopAll that ends each case does not
    // touch it and old entries would mix with the new ones.
    SoundManager::s_Delayed.Clear();
    Params later;
    later.delay = 500;
    for (int32_t owner : {0, 5, 6}) {
      SoundManager::Play(hum, 0, owner, Params{}, nullptr);
      SoundManager::Play(hum, 0, owner, later, nullptr);
    }
    // Owner 9 holds the active voice, so lines B and C of owners 5 and 6 have to wait. It also
    // shows that stopping owner 5 leaves another owner's active line alone.
    SoundManager::QueuePlay(lineA, 9, nullptr);
    SoundManager::QueuePlay(lineB, 5, nullptr);
    SoundManager::QueuePlay(lineC, 6, nullptr);

    c.stop();
    std::set<int32_t> playing, waiting, delayed;
    for (int32_t owner : {0, 5, 6})
      if (PlayingSource(hum.hash, owner)) playing.insert(owner);
    for (int k = 0; k < SoundManager::s_VoiceQueue.Size(); ++k) waiting.insert(SoundManager::s_VoiceQueue.At(k).ownerId);
    for (const auto& e : SoundManager::s_Delayed) delayed.insert(e.ownerId);
    EXPECT_EQ(playing, c.playingAfter);
    EXPECT_EQ(SoundManager::s_ActiveVoice.soundHash == 0, c.voiceCleared);
    EXPECT_EQ(waiting, c.waitingAfter);
    EXPECT_EQ(delayed, c.delayedAfter);
    // Clears the active voice, which the first case leaves set. Otherwise line A of the next case
    // would go into the queue and push out one of the entries under test.
    SoundManager::StopAll();
  }
}

// A source keeps its own record of its state beside the one OpenAL holds, and pause and resume
// have to change both together. The second owner's hum shows that only the matching sound and
// owner are affected.
TEST_F(SoundPlaybackTest, PauseAndResumeByRecordedState) {
  SoundManager::Play(hum, 0, 5, Params{}, nullptr);
  SoundManager::Play(hum, 0, 6, Params{}, nullptr);
  Source* five = PlayingSource(hum.hash, 5);
  Source* six = PlayingSource(hum.hash, 6);
  ASSERT_TRUE(five && six);
  auto alState = [](const Source* s) {
    ALint state = 0;
    alGetSourcei(s->id, AL_SOURCE_STATE, &state);
    return state;
  };
  // An id with no definition matches no source, so the call changes nothing.
  SoundManager::PauseSound(sHashedString("undefined"), 5);
  EXPECT_EQ(five->state, AL_PLAYING);
  SoundManager::PauseSound(hum, 5);
  EXPECT_EQ(five->state, AL_PAUSED);
  EXPECT_EQ(alState(five), AL_PAUSED);
  EXPECT_EQ(alState(six), AL_PLAYING);
  // In OpenAL a play call on a source that is already playing starts it again from the beginning,
  // so resume may act only on a source recorded as paused.
  SoundManager::ResumeSound(hum, 6);  // not paused: nothing
  EXPECT_EQ(six->state, AL_PLAYING);
  SoundManager::ResumeSound(hum, 5);
  EXPECT_EQ(five->state, AL_PLAYING);
  EXPECT_EQ(alState(five), AL_PLAYING);
}

// Three arguments fill four stored volumes, each clamped to 0..1: master, music, and the game
// volume twice. So 1.5, -1, 0.5 is stored as 1, 0, 0.5, 0.5. Only the master reaches the listener.
TEST_F(SoundPlaybackTest, SetVolumesClampsAndSetsTheListener) {
  struct Case {
    float master, music, game;
    float stored[4];
    // The listener gain is not the stored volume itself. The expected figures fit -log10(1 - v):
    // 0.5 gives 0.301 and 0.25 gives 0.125. Full volume, where that formula has no finite value,
    // gives 1.
    float listener;
  } cases[] = {
      {1.5f, -1.0f, 0.5f, {1.0f, 0.0f, 0.5f, 0.5f}, 1.0f},
      {0.5f, 1.0f, 1.0f, {0.5f, 1.0f, 1.0f, 1.0f}, 0.301f},
      {0.25f, 0.75f, 0.9f, {0.25f, 0.75f, 0.9f, 0.9f}, 0.125f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.master);
    SoundManager::SetVolumes(c.master, c.music, c.game);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(SoundManager::s_Volumes[i], c.stored[i]);
    float gain = -1;
    alGetListenerf(AL_GAIN, &gain);
    EXPECT_NEAR(gain, c.listener, 0.001f);
  }
}

// SetVolumes sets a playing source from its channel volume alone. The music source goes to the
// gain of 0.75, which is 0.602; had the play's own factor of 0.5 been kept, it would be the gain
// of 0.375, about 0.204.
TEST_F(SoundPlaybackTest, SetVolumesRelevelsPlayingSoundsToTheirChannel) {
  SoundManager::SetVolumes(1, 1, 1);
  Params quiet;
  quiet.volume = 0.5f;
  const Vector3 at(3, 0, -3);
  SoundManager::Play(tune, 0, 2, quiet, &at);
  SoundManager::Play(hum, 0, 2, quiet, &at);
  Source* music = PlayingSource(tune.hash, 2);
  Source* game = PlayingSource(hum.hash, 2);
  ASSERT_TRUE(music && game);
  EXPECT_NEAR(SourceFloat(music, AL_GAIN), 0.301f, 0.001f);
  SoundManager::SetVolumes(1, 0.75f, 0.5f);
  // The sound's own factor and its distance floor are gone until it plays again.
  EXPECT_NEAR(SourceFloat(music, AL_GAIN), 0.602f, 0.001f);
  EXPECT_NEAR(SourceFloat(music, AL_MAX_GAIN), 0.602f, 0.001f);
  EXPECT_EQ(SourceFloat(music, AL_MIN_GAIN), 0.0f);
  EXPECT_NEAR(SourceFloat(game, AL_GAIN), 0.301f, 0.001f);
}

// The sound is played as variant tri_1 but found and updated through the hash of "tri", so callers
// need not know which variant was picked. The new position must reach both the source record and
// OpenAL.
TEST_F(SoundPlaybackTest, UpdatePlayingMovesAndRelevels) {
  const Vector3 from(1, 0, -1), to(8, 0, 4);
  SoundManager::Play(tri, Utils::HashName("tri_1"), 9, Params{}, &from);
  Source* s = PlayingSource(tri.hash, 9);
  ASSERT_NE(s, nullptr);
  SoundManager::UpdatePlaying(tri, 9, 0.5f, to);
  EXPECT_EQ(s->position, to);
  float position[3] = {};
  alGetSourcefv(s->id, AL_POSITION, position);
  EXPECT_EQ(Vector3(position[0], position[1], position[2]), to);
  EXPECT_NEAR(SourceFloat(s, AL_GAIN), 0.301f, 0.001f);
  EXPECT_NEAR(SourceFloat(s, AL_MAX_GAIN), 0.301f, 0.001f);
  // The distance floor follows the new volume: 0.5 times the default minimum of 0.45 is 0.225,
  // which is then turned into a gain. Unlike SetVolumes, this call keeps a floor.
  EXPECT_NEAR(SourceFloat(s, AL_MIN_GAIN), Sound_VolumeToGain(0.225f), 0.001f);
}

TEST_F(SoundPlaybackTest, UpdateRunsEvery33MsAndCarriesTheOvershoot) {
  Params params;
  // The owner id equals the delay, so a source found later tells which entry it came from. Entries
  // of 40 lie on both sides of the 41 and next to each other, so removing one during the pass must
  // not make the pass skip its neighbour.
  for (int32_t delay : {40, 41, 40, 40}) {
    params.delay = delay;
    SoundManager::Play(hum, 0, delay, params, nullptr);
  }
  for (int call = 1; call <= 4; ++call) {
    // Each call gives a different listener position, so the stored one shows which call really ran
    // a pass.
    const Vector3 listener(float(call), 0, 0);
    SoundManager::Update(10, listener, kForward, kUp, kOrigin);
    const bool updated = call == 4;
    EXPECT_EQ(SoundManagerOpenAL::s_ListenerPosition, updated ? listener : kOrigin) << call;
    // The countdown goes 23, 13, 3 and then drops below zero, which triggers the pass. It restarts
    // at a full 33; the extra 7 ms are not taken off it but count in the 40 ms charged to the
    // delayed plays.
    EXPECT_EQ(SoundManager::s_UpdateCountdown, updated ? 33 : 33 - 10 * call) << call;
  }
  // Elapsed was 40: every entry of 40 played in the one pass, the 41 waits on.
  ASSERT_EQ(SoundManager::s_Delayed.count, 1);
  EXPECT_EQ(SoundManager::s_Delayed[0].remaining, 1);
  EXPECT_NE(PlayingSource(hum.hash, 40), nullptr);
  EXPECT_EQ(PlayingSource(hum.hash, 41), nullptr);
}

// The expected values fit minDist + (maxDist - minDist) / (1 - minVol). The defaults give 13 + 17
// / 0.55 = 43.909. Range and divisor are each held at 0.001 or more, so a minimum volume of 1
// gives 17013 instead of a division by zero, and a maximum below the minimum acts like an equal
// one.
TEST_F(SoundPlaybackTest, MaxDistanceStaysFinite) {
  struct Case {
    float minDist, maxDist, minVol, expected;
  } cases[] = {
      {13.0f, 30.0f, 0.45f, 43.909f},
      {13.0f, 30.0f, 1.0f, 13.0f + 17.0f / 0.001f},
      {13.0f, 13.0f, 0.45f, 13.0f + 0.001f / 0.55f},
      {13.0f, 5.0f, 0.45f, 13.0f + 0.001f / 0.55f},
  };
  for (const Case& c : cases) {
    sSoundDistance d;
    d.minDist = c.minDist;
    d.maxDist = c.maxDist;
    d.minVolAtMaxDist = c.minVol;
    // The tolerance scales with the result, since a fixed one could not suit both 13 and 17013 in
    // float precision.
    EXPECT_NEAR(Sound_MaxDistance(d), c.expected, c.expected * 1e-4f) << c.maxDist << " " << c.minVol;
  }
  // A positional play uses the defaults; only it gets a distance floor.
  const Vector3 at(2, 0, 2);
  SoundManager::Play(hum, 0, 1, Params{}, &at);
  SoundManager::Play(hum, 0, 2, Params{}, nullptr);
  Source* positional = PlayingSource(hum.hash, 1);
  Source* plain = PlayingSource(hum.hash, 2);
  ASSERT_TRUE(positional && plain);
  EXPECT_NEAR(SourceFloat(positional, AL_MAX_DISTANCE), 43.909f, 0.001f);
  EXPECT_FLOAT_EQ(SourceFloat(positional, AL_REFERENCE_DISTANCE), 13.0f);
  EXPECT_NEAR(SourceFloat(positional, AL_MIN_GAIN), Sound_VolumeToGain(0.45f), 0.001f);
  EXPECT_EQ(SourceFloat(plain, AL_MIN_GAIN), 0.0f);
}

// The handle tells the two failures apart. 0 means not loaded, so the next use tries again;
// 0xFFFFFFFF marks a file that was read and refused, which is not tried a second time.
TEST_F(SoundPlaybackTest, FailedLoadsRetryRefusedFormatsDoNot) {
  Wav deep;  // 24 bits: refused by the format check
  deep.bits = 24;
  deep.samples = std::string(300, '\1');
  Data("sounds/deep.wav", deep.Bytes());
  Index();
  SoundManager::CreateSoundEntry("missing", "data/sounds/missing.wav", "game", false, false, false);
  SoundManager::CreateSoundEntry("deep", "data/sounds/deep.wav", "game", false, false, false);
  struct Case {
    const char* name;
    uint32_t handle;
    int loads;  // after two uses
  } cases[] = {{"missing", 0u, 2}, {"deep", 0xFFFFFFFFu, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    const uint32_t hash = Utils::HashName(c.name);
    EXPECT_EQ(SoundManager::GetSoundData(hash)->handle, c.handle);
    EXPECT_EQ(SoundManager::GetSoundData(hash)->handle, c.handle);
    // Each attempt writes one such log line, so two uses give two lines for the missing file and
    // one for the refused file.
    EXPECT_EQ(log.Count(std::string("LoadSound(data/sounds/") + c.name + ".wav)"), c.loads);
  }
  // An undefined hash gets an empty record.
  EXPECT_EQ(SoundManager::GetSoundData(Utils::HashName("nothing"))->handle, 0u);
}

// Both calls still return the hash they were given, so the return value does not tell a caller
// that the sound is undefined. The log line and the box do.
TEST_F(SoundPlaybackTest, UndefinedSoundsShowTheBox) {
  const sHashedString nope("nope");
  struct Case {
    const char* name;
    uint32_t (*play)(const sHashedString&);
    const char* line;
  } cases[] = {
      {"Play", [](const sHashedString& id) { return SoundManager::Play(id, 0, 1, Params{}, nullptr); },
       "[Error] SoundManager::Play() trying to play an invalid soundID=nope (hash=%d)\n"},
      {"QueuePlay", [](const sHashedString& id) { return SoundManager::QueuePlay(id, 1, nullptr); },
       "[Error] SoundManager::QueuePlay() trying to play an invalid soundID=nope (hash=%d)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.boxes.clear();
    EXPECT_EQ(c.play(nope), nope.hash);
    char line[160];
    // The table holds a format string, because the hash is known only at run time. It is logged as
    // a signed int, so a hash above 0x7FFFFFFF appears as a negative number.
    snprintf(line, sizeof(line), c.line, int(nope.hash));
    EXPECT_TRUE(log.Has(line)) << log.Text();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_NE(boxes.boxes[0].first.find("soundmanager.cpp"), std::string::npos);
  }
  EXPECT_EQ(SoundManager::s_ActiveVoice.soundHash, 0u);
}

TEST_F(SoundPlaybackTest, PickRandomFireSoundSkipsStreamsAndTakesAtMost16) {
  // Removes the definitions loaded by the fixture so that only the names made here can be
  // candidates. With no candidate the pick is 0.
  SoundManager::ClearDefinitions();
  EXPECT_EQ(SoundManager::PickRandomFireSound(), 0u);
  std::set<uint32_t> defined;
  for (int i = 0; i < 20; ++i) {
    const std::string name = "gun" + std::to_string(i) + "_fire";
    SoundManager::CreateSoundEntry(name.c_str(), "data/sounds/voice.wav", "game", false, false, false);
    defined.insert(Utils::HashName(name.c_str()));
  }
  // This entry differs from the gun entries only in its fifth argument, and that alone must rule
  // it out. "campfire" is ruled out by its name, which ends in "fire" but not in "_fire".
  SoundManager::CreateSoundEntry("big_fire", "data/sounds/voice.wav", "game", false, true, false);
  SoundManager::CreateSoundEntry("campfire", "data/sounds/voice.wav", "game", false, false, false);
  std::set<uint32_t> picked;
  // With 16 candidates, 2000 draws practically cannot miss one, so the set's size equals the
  // number of candidates: 16 of the 20 defined.
  for (int i = 0; i < 2000; ++i) picked.insert(SoundManager::PickRandomFireSound());
  EXPECT_EQ(picked.size(), 16u);
  for (uint32_t hash : picked) EXPECT_EQ(defined.count(hash), 1u);
}

// Zones the way the client hands them over: a list and a roof test.
class FakeZones : public ISoundZones {
 public:
  struct Zone {
    sHashedString effect;
    bool indoors = false, outdoors = false;
    Vector3 boundsMin, boundsMax, position;
    std::vector<Vector3> polygon;
  };
  std::vector<Zone> zones;
  bool underRoof = false;

  // Zones are visited in list order and the visit ends as soon as the visitor returns true, so of
  // two overlapping zones the earlier one can win. The zone handed over points into this object's
  // list, so the list must not change during a visit.
  void VisitZones(Visitor visit, void* context) override {
    for (const Zone& z : zones) {
      sSoundZone zone;
      zone.effectId = &z.effect;
      zone.defaultIndoors = z.indoors;
      zone.defaultOutdoors = z.outdoors;
      zone.boundsMin = z.boundsMin;
      zone.boundsMax = z.boundsMax;
      zone.position = z.position;
      zone.polygon = z.polygon.data();
      zone.pointCount = int32_t(z.polygon.size());
      if (visit(zone, context)) return;
    }
  }
  bool IsUnderRoof(const Vector3&) override { return underRoof; }

  // A square area of half-size h around a centre, its polygon relative to it.
  void AddSquare(const char* effect, float cx, float cz, float h, float polygonH) {
    // The bounds are in world coordinates while the polygon is relative to the position. The
    // separate polygonH allows a polygon that is wider than its bounds, which shows that a point
    // has to pass both tests.
    Zone z;
    z.effect = sHashedString(effect);
    z.position = Vector3(cx, 0, cz);
    z.boundsMin = Vector3(cx - h, -1, cz - h);
    z.boundsMax = Vector3(cx + h, 3, cz + h);
    z.polygon = {{-polygonH, 0, -polygonH}, {polygonH, 0, -polygonH}, {polygonH, 0, polygonH}, {-polygonH, 0, polygonH}};
    zones.push_back(z);
  }
  // A default zone has no polygon and sets exactly one of the two flags. It is meant for places
  // that no area covers, chosen by the roof test.
  void AddDefault(const char* effect, bool indoors) {
    Zone z;
    z.effect = sHashedString(effect);
    z.indoors = indoors;
    z.outdoors = !indoors;
    zones.push_back(z);
  }
};

TEST_F(SoundPlaybackTest, ZoneReverbSends) {
  ASSERT_TRUE(SoundManagerOpenAL::IsDynamicReverbOn());
  FakeZones zones;
  zones.AddDefault("outdoor", false);
  zones.AddSquare("zone_a", 0, 0, 5, 5);
  zones.AddSquare("zone_b", 4, 4, 4, 4);  // overlaps zone_a
  zones.AddSquare("zone_c", 20, 0, 2, 3);  // a polygon wider than its bounds
  zones.AddDefault("indoor", true);
  // The front end keeps this pointer and asks the zones again at each play, which is why setting
  // underRoof inside the loop takes effect. The object has to outlive the plays.
  SoundManager::SetZones(&zones);

  struct Case {
    // The point at height 50 is far above zone_a's top of 3 and still counts as inside, so height
    // is ignored. zone_c covers x from 18 to 22: 22 is inside, while 22.01 falls to the default
    // although its polygon reaches 23.
    const char* name;
    Vector3 at;
    bool positional, underRoof, noEffects;
    const char* extra;
    std::vector<const char*> effects;  // in send order, before the muffling send
    bool muffled;
  } cases[] = {
      {"overlap takes the first", {2, 50, 2}, true, false, false, nullptr, {"zone_a"}, true},
      {"the second zone", {7, 0, 7}, true, false, false, nullptr, {"zone_b"}, true},
      {"polygon relative to its zone", {21.5f, 0, -1}, true, false, false, nullptr, {"zone_c"}, true},
      {"bounds inclusive", {22, 0, 0}, true, false, false, nullptr, {"zone_c"}, true},
      {"past the bounds", {22.01f, 0, 0}, true, true, false, nullptr, {"indoor"}, true},
      {"under a roof", {40, 0, 40}, true, true, false, nullptr, {"indoor"}, true},
      {"in the open", {40, 0, 40}, true, false, false, nullptr, {"outdoor"}, true},
      {"noEffects", {2, 0, 2}, true, false, true, nullptr, {}, false},
      {"noEffects keeps the extra", {2, 0, 2}, true, false, true, "zone_b", {"zone_b"}, false},
      {"plain", {}, false, false, false, "zone_c", {"zone_c"}, false},
      {"at most three", {2, 0, 2}, true, false, false, "extra2", {"zone_a", "extra2", "extra2"}, false},
  };
  // Hums of earlier cases may still be playing. A new owner for each case makes PlayingSource
  // return the source of this one.
  int32_t owner = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    zones.underRoof = c.underRoof;
    Params params;
    params.noEffects = c.noEffects;
    const sHashedString extra(c.extra ? c.extra : "");
    if (c.extra) params.effect = &extra;
    SoundManager::Play(hum, 0, ++owner, params, c.positional ? &c.at : nullptr);
    Source* s = PlayingSource(hum.hash, owner);
    ASSERT_NE(s, nullptr);

    std::vector<uint32_t> expected;
    std::map<std::string, int> used;
    for (const char* name : c.effects) {
      const Array<uint32_t>* list = SoundManager::GetEffect(sHashedString(name));
      // An effect may consist of several parts, each taking a send of its own. The counter steps
      // through them, so "extra2" listed twice stands for its first and then its second part.
      expected.push_back((*list)[used[name]++]);
    }
    if (c.muffled) expected.push_back(g_MuffledEffect.effect);
    ASSERT_EQ(s->sends.count, int32_t(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(s->sends.sends[i].effect, expected[i]) << i;
    // A positional play with effects always gets the muffling filter on its direct path, even if
    // no send is left for the muffled effect. With zone_a and both parts of "extra2" all three
    // sends are taken, and only the warning tells that it was left out.
    const bool muffledPath = c.positional && !c.noEffects;
    EXPECT_EQ(s->sends.directFilter, muffledPath ? g_MuffledEffect.directFilter : 0u);
    EXPECT_EQ(log.Has("[Warning] MuffledEffect::AddTo() - all aux slots full - couldn't add muffled effect\n"),
              muffledPath && !c.muffled);
  }
}

// An effect definition can mix kinds: the first part of "extra2" is a reverb and the second an
// equalizer, in that order. Reading the values back from OpenAL shows that they were applied, not
// just parsed.
TEST_F(SoundPlaybackTest, LoadEffectMapsFileKindsAndRefusesUnknownIds) {
  const Array<uint32_t>* reverb = SoundManager::GetEffect(sHashedString("extra2"));
  ASSERT_EQ(reverb->count, 2);
  ALint type = 0;
  g_EFX.alGetEffecti((*reverb)[0], AL_EFFECT_TYPE, &type);
  EXPECT_EQ(type, AL_EFFECT_EAXREVERB);
  float value = 0;
  g_EFX.alGetEffectf((*reverb)[0], AL_EAXREVERB_DIFFUSION, &value);
  EXPECT_FLOAT_EQ(value, 0.85f);
  g_EFX.alGetEffecti((*reverb)[1], AL_EFFECT_TYPE, &type);
  EXPECT_EQ(type, AL_EFFECT_EQUALIZER);
  g_EFX.alGetEffectf((*reverb)[1], AL_EQUALIZER_MID2_CENTER, &value);
  EXPECT_FLOAT_EQ(value, 2500.0f);
  // Loaded once, then found.
  EXPECT_EQ(SoundManager::GetEffect(sHashedString("extra2")), reverb);

  // A value outside the range: that one is refused, the rest apply, one line.
  log.Clear();
  // The density in this definition is out of range, so it stays at the reverb's default of 1.0.
  // The valid diffusion still applies, so one bad value does not cost the whole effect.
  const Array<uint32_t>* loud = SoundManager::GetEffect(sHashedString("loud"));
  ASSERT_EQ(loud->count, 1);
  g_EFX.alGetEffectf((*loud)[0], AL_EAXREVERB_DENSITY, &value);
  EXPECT_FLOAT_EQ(value, 1.0f);  // the reverb's default
  g_EFX.alGetEffectf((*loud)[0], AL_EAXREVERB_DIFFUSION, &value);
  EXPECT_FLOAT_EQ(value, 0.85f);
  EXPECT_EQ(log.Count("[Warning] SoundManagerOpenAL::SetEffectParams() 1 value(s) outside the effect's range"), 1);

  // An undefined effect: the line and the box on every use, nothing stored.
  for (int use = 1; use <= 2; ++use) {
    EXPECT_EQ(SoundManager::GetEffect(sHashedString("no_such_room"))->count, 0);
    EXPECT_EQ(log.Count("[Error] SoundManager::LoadEffect() cannot load no_such_room\n"), use);
    EXPECT_EQ(int(boxes.boxes.size()), use);
  }
  // The failure is not remembered, which is why each use reports it again. A stored empty record
  // would have silenced the second report.
  EXPECT_EQ(SoundManager::s_Effects.count(Utils::HashName("no_such_room")), 0u);
}

// Shutdown drops what depends on the device or the definitions: loaded sounds, effects and both
// definition tables. The active voice, the queue, the delayed plays and the volumes outlive it, so
// a data reload does not lose them.
TEST_F(SoundPlaybackTest, ShutdownFreesWhatInitMadeAndKeepsTheQueues) {
  SoundManager::QueuePlay(lineA, 1, nullptr);
  SoundManager::QueuePlay(lineB, 1, nullptr);
  Params later;
  later.delay = 100;
  SoundManager::Play(hum, 0, 1, later, nullptr);
  SoundManager::GetEffect(sHashedString("zone_a"));
  SoundManager::SetVolumes(0.5f, 0.5f, 0.5f);
  ASSERT_FALSE(SoundManager::s_LoadedSounds.empty());

  SoundManager::Shutdown();
  EXPECT_TRUE(SoundManager::s_LoadedSounds.empty());
  EXPECT_TRUE(SoundManager::s_Effects.empty());
  EXPECT_EQ(SoundManager::s_SpareEffects.count, 0);
  EXPECT_TRUE(SoundManager::s_Definitions.empty());
  EXPECT_TRUE(SoundManager::s_EffectDefinitions.empty());
  EXPECT_FALSE(SoundManagerOpenAL::IsDeviceOpen());
  EXPECT_EQ(SoundManager::s_ActiveVoice.soundHash, lineA.hash);
  EXPECT_EQ(SoundManager::s_VoiceQueue.Size(), 1);
  EXPECT_EQ(SoundManager::s_Delayed.count, 1);
  EXPECT_EQ(SoundManager::s_Volumes[0], 0.5f);
  // With no device and no definitions, nothing may look them up until Init.
  EXPECT_FALSE(SoundManager::s_Available);
  // "zone_a" has no definition now, but this must not be reported like an unknown effect. While
  // s_Available is false the lookup gives an empty list and shows no box.
  EXPECT_EQ(SoundManager::LoadEffect(sHashedString("zone_a"))->count, 0);
  EXPECT_TRUE(boxes.boxes.empty());

  // A data reload: everything is made anew and plays.
  StartSound();
  SoundManager::Play(hum, 0, 2, Params{}, nullptr);
  EXPECT_NE(PlayingSource(hum.hash, 2), nullptr);
  EXPECT_EQ(SoundManager::GetEffect(sHashedString("zone_a"))->count, 1);
}

// As at the game's start: no device was opened yet.
class SoundAwaitingDeviceTest : public FrontEndFixture {
 protected:
  // StartSound is left out on purpose here: each test decides itself when the device is opened, or
  // that it fails to open.
  void SetUp() override {
    FrontEndFixture::SetUp();
    SoundManager::s_Available = false;
  }
};

TEST_F(SoundAwaitingDeviceTest, PlaysAskedBeforeTheDeviceStartWithItAndStopsDropThem) {
  const sHashedString hum("hum"), tune("tune"), tri("tri"), lineA("line_a"), lineB("line_b");
  // From here until Init, plays are kept instead of being dropped. Clearing s_Available alone does
  // not do this, as the tests without this call show.
  SoundManager::AwaitDevice();
  ASSERT_TRUE(SoundManager::IsAwaitingDevice());
  Params looped;
  looped.loop = true;
  looped.volume = 0.5f;
  looped.pitch = 0.75f;
  const Vector3 at(3.0f, 0.0f, 4.0f);
  EXPECT_EQ(SoundManager::Play(hum, 0, 1, looped, &at), hum.hash);
  SoundManager::Play(tune, 0, 2, Params{}, nullptr);
  SoundManager::Stop(tune, 2);  // stopped before it could start
  Params later;
  later.delay = 100;
  SoundManager::Play(tri, 0, 3, later, nullptr);
  SoundManager::QueuePlay(lineA, 4, nullptr);
  SoundManager::QueuePlay(lineB, 4, nullptr);
  SoundManager::Play(tri, 0, 5, Params{}, nullptr);
  SoundManager::StopAllOfOwner(5);
  // Four requests remain: the looped hum, the delayed "tri" of owner 3, and the two voice lines.
  // The tune and the "tri" of owner 5 were stopped while still kept and must not start later.
  EXPECT_EQ(SoundManager::KeptForDeviceCount(), 4);
  EXPECT_TRUE(SoundManager::s_LoadedSounds.empty());  // nothing touched OpenAL

  // Opening the device hands the kept plays on by the usual rules: the hum starts, the delayed
  // play enters the delayed list, line A becomes the active voice and line B waits behind it.
  StartSound();
  EXPECT_FALSE(SoundManager::IsAwaitingDevice());
  EXPECT_EQ(SoundManager::KeptForDeviceCount(), 0);
  // As asked: looped, at its place, its pitch and volume.
  Source* s = PlayingSource(hum.hash, 1);
  ASSERT_NE(s, nullptr);
  EXPECT_FLOAT_EQ(SourceFloat(s, AL_PITCH), 0.75f);
  ALint looping = 0;
  alGetSourcei(s->id, AL_LOOPING, &looping);
  EXPECT_EQ(looping, AL_TRUE);
  float position[3] = {};
  alGetSourcefv(s->id, AL_POSITION, position);
  EXPECT_FLOAT_EQ(position[0], 3.0f);
  EXPECT_FLOAT_EQ(position[2], 4.0f);
  EXPECT_EQ(PlayingSource(tune.hash, 2), nullptr);
  EXPECT_EQ(PlayingSource(tri.hash, 5), nullptr);
  // The delayed play waits its time; the voice lines keep their queue.
  ASSERT_EQ(SoundManager::s_Delayed.count, 1);
  EXPECT_EQ(SoundManager::s_Delayed[0].ownerId, 3);
  EXPECT_EQ(SoundManager::s_ActiveVoice.soundHash, lineA.hash);
  ASSERT_EQ(SoundManager::s_VoiceQueue.Size(), 1);
  EXPECT_EQ(SoundManager::s_VoiceQueue.At(0).soundHash, lineB.hash);
  // Once up, plays go straight to the device.
  SoundManager::Play(tune, 0, 6, Params{}, nullptr);
  EXPECT_NE(PlayingSource(tune.hash, 6), nullptr);
}

TEST_F(SoundAwaitingDeviceTest, StopAllKeepsOnlyDelayedPlaysAndAFailedDeviceDropsThem) {
  // The failed device is a driver list OpenAL Soft reads once per process.
  if (bm2test::RunInOwnProcess()) return;
  const sHashedString hum("hum"), tri("tri"), lineA("line_a");
  SoundManager::AwaitDevice();
  Params later;
  later.delay = 50;
  SoundManager::Play(tri, 0, 1, later, nullptr);
  SoundManager::Play(hum, 0, 1, Params{}, nullptr);
  SoundManager::QueuePlay(lineA, 0, nullptr);
  SoundManager::StopAll();
  // Of the three kept requests only the delayed one survives, the same rule StopAll follows once a
  // device is open.
  EXPECT_EQ(SoundManager::KeptForDeviceCount(), 1);
  SoundManager::StopEntitySounds();  // the delayed list is kept
  EXPECT_EQ(SoundManager::KeptForDeviceCount(), 1);

  // The variable must be set before this process first uses OpenAL, hence the separate process. A
  // driver name that does not exist leaves no back end to open.
  setenv("ALSOFT_DRIVERS", "none-such", 1);
  const int32_t error = SoundManager::Init();
  setenv("ALSOFT_DRIVERS", "null", 1);
  // Init may show boxes of its own when it fails, so the count is taken after it. The later
  // comparison then covers only what Play adds.
  const size_t boxesAfterInit = boxes.boxes.size();
  EXPECT_EQ(error, -1);
  EXPECT_FALSE(SoundManager::IsAwaitingDevice());
  EXPECT_EQ(SoundManager::KeptForDeviceCount(), 0);
  // The failed Init ended the waiting, so this play is dropped, not kept. The caller still gets
  // the hash back as if it had played.
  EXPECT_EQ(SoundManager::Play(hum, 0, 1, Params{}, nullptr), hum.hash);
  EXPECT_EQ(SoundManager::KeptForDeviceCount(), 0);  // no device to wait for now
  EXPECT_EQ(boxes.boxes.size(), boxesAfterInit);
}

class SoundUnavailableTest : public FrontEndFixture {};

// Without a device each call must return quietly: plays give back their hash, effects an empty
// list, and no box appears. Game code can then call the sound front end without checking whether
// it is available.
TEST_F(SoundUnavailableTest, NothingPlaysLoadsOrBoxes) {
  // No back end: a driver list OpenAL Soft reads once per process.
  if (bm2test::RunInOwnProcess()) return;
  setenv("ALSOFT_DRIVERS", "none-such", 1);
  EXPECT_EQ(SoundManager::Init(), -1);
  EXPECT_TRUE(log.Has("[Error] Failed to initialize sound system! Sound will not be available.\n"));
  EXPECT_FALSE(SoundManager::s_Available);
  for (float v : SoundManager::s_Volumes) EXPECT_EQ(v, 1.0f);
  // No definition file was read.
  EXPECT_TRUE(SoundManager::s_Definitions.empty());
  EXPECT_TRUE(SoundManager::s_EffectDefinitions.empty());

  const size_t boxesAfterInit = boxes.boxes.size();
  const sHashedString hum("hum"), room("zone_a");
  EXPECT_EQ(SoundManager::Play(hum, 0, 1, Params{}, nullptr), hum.hash);
  EXPECT_EQ(SoundManager::QueuePlay(hum, 1, nullptr), hum.hash);
  SoundManager::Stop(hum, 1);
  EXPECT_EQ(SoundManager::LoadEffect(room)->count, 0);
  SoundManager::SetVolumes(0.5f, 0.5f, 0.5f);
  // 40 ms is more than the 33 ms countdown, so this goes past the early return and exercises a
  // whole update pass without a device.
  Tick(40);
  EXPECT_EQ(boxes.boxes.size(), boxesAfterInit);
  EXPECT_TRUE(SoundManager::s_LoadedSounds.empty());
  EXPECT_EQ(SoundManager::s_ActiveVoice.soundHash, 0u);
}
}  // namespace
