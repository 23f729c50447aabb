// Peripheral lighting on the recording layer with fixed steps, the lighting
// thread, and the checks a device library must pass.
#include <gtest/gtest.h>

#include <mutex>

#include "harness/bm2_test.h"

#include "services/chroma.h"
#include "core/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>

namespace {
// Fixture that drives the lighting without its thread: tests write g_ChromaState, call
// Chroma_NextStep and Chroma_UpdateEffects themselves with chosen milliseconds, and then read what
// reached the recording layer. Elapsed time is therefore exact and no result depends on the
// machine's speed.
class Lighting : public testing::Test {
 protected:
  void SetUp() override {
    ResetState();
    Chroma_ResetRecording();
    Chroma_SetLayer(&Chroma_RecordingApi());
  }
  // The shared lighting state as the game starts it: a binary run whole runs
  // the tests one after another.
  static void ResetState() {
    // Fields are written directly and not through SetColorState, which would set a fade going: it
    // stores the old state and puts 100 in fadeTimeLeft.
    sChromaState& s = g_ChromaState;
    s.colorState = 0;
    s.previousColorState = 0;
    s.fadeTimeLeft = 0;
    // -1 means no outcome. 0 is a real outcome that forces state 5, so it can't serve as the
    // cleared value.
    s.outcome = -1;
    s.flashMode = false;
    s.pulse = false;
    s.goCodes = 0;
    s.pulseClock = 0;
    // Colour, time and centre of a flash belong together, so they are reset under the flash lock.
    // The guard holds it until the function returns.
    std::lock_guard<std::mutex> lock(s.flashLock);
    s.flashColor[0] = s.flashColor[1] = s.flashColor[2] = 0.0f;
    s.flashTime = 0;
    s.flashCenter = 0;
  }
  // Shutdown comes before the layer is taken away, so a lighting thread still running when a test
  // fails early is ended while its layer is in place.
  void TearDown() override {
    Chroma_Shutdown();
    Chroma_SetLayer(nullptr);
  }
  // Returns a copy, so a test can go on stepping and still compare against the earlier frame.
  static sChromaKeyboardEffect Keyboard() { return Chroma_GetRecording().keyboard; }
};

// Packs a state's table colour the way the devices receive it, so that tests can compare whole
// colours with one integer.
uint32_t StateColor(int32_t state) {
  float c[3];
  Chroma_StateColor(state, c);
  return Chroma_PackColor(c[0], c[1], c[2]);
}
}  // namespace

TEST(LightingColours, PackingAndTable) {
  struct Case {
    float r, g, b;
    uint32_t packed;
  };
  // Red sits in the low byte, then green, then blue, with the top byte always FF. Channels are
  // cut, not rounded: 0.5 * 255 = 127.5 gives 7F, 0.2 gives 33 and 0.066 * 255 = 16.83 gives 10,
  // hence FF10337F. In the last case 1.5 becomes 1, and both -1 and NAN become 0.
  const Case cases[] = {
      {1.0f, 0.0f, 0.0f, 0xFF0000FFu}, {0.0f, 1.0f, 0.0f, 0xFF00FF00u},
      {0.0f, 0.0f, 1.0f, 0xFFFF0000u}, {0.5f, 0.2f, 0.066f, 0xFF10337Fu},
      {0.0f, 0.0f, 0.0f, 0xFF000000u}, {1.5f, -1.0f, NAN, 0xFF0000FFu},  // kept to 0..1
  };
  for (const Case& c : cases) EXPECT_EQ(Chroma_PackColor(c.r, c.g, c.b), c.packed) << c.r << " " << c.g;
  const float table[6][3] = {{0.8f, 0.33f, 0.066f}, {0.0f, 0.0f, 0.95f}, {1.0f, 0.4f, 0.0f},
                             {0.0f, 0.5f, 1.0f},    {1.0f, 0.3f, 0.0f},  {0.2f, 0.0f, 0.0f}};
  for (int s = 0; s < 6; ++s) {
    float c[3];
    Chroma_StateColor(s, c);
    EXPECT_EQ(c[0], table[s][0]);
    EXPECT_EQ(c[1], table[s][1]);
    EXPECT_EQ(c[2], table[s][2]);
  }
  // States outside 0 to 5 take the nearest end of the table: -3 reads as 0 and 99 as 5.
  EXPECT_EQ(StateColor(-3), StateColor(0));
  EXPECT_EQ(StateColor(99), StateColor(5));
}

// A fade starts at 100 and loses the step's milliseconds on each update: 100, 83, 66, 49, 32, 15,
// then 0. Six steps of 17 cover 102, so the seventh pass is the first to show the pure target
// colour and to ask for the slow step of 64.
TEST_F(Lighting, FadeFromZeroToThreeTakesSixFastSteps) {
  g_ChromaState.SetColorState(3);
  EXPECT_EQ(g_ChromaState.previousColorState.load(), 0);
  EXPECT_EQ(g_ChromaState.fadeTimeLeft.load(), 100);

  float from[3], to[3];
  Chroma_StateColor(0, from);
  Chroma_StateColor(3, to);
  std::vector<int32_t> steps;
  uint32_t lastKeypad = 0;
  for (int i = 0; i < 9; ++i) {
    // Read before the step is taken, because an update shows the colour for the time that was left
    // when it began. The first frame is thus still the old colour, with t = 1.
    const int32_t left = g_ChromaState.fadeTimeLeft.load();
    const int32_t step = Chroma_NextStep();
    steps.push_back(step);
    Chroma_UpdateEffects(step);
    const float t = static_cast<float>(left) * 0.01f;
    float phase[3];
    // Blends from the target back towards the old colour: t = 1 gives the old one, t = 0 the new
    // one. With 83 left, 83 percent of the old colour remains.
    for (int c = 0; c < 3; ++c) phase[c] = to[c] + (from[c] - to[c]) * t;
    const sChromaRecording rec = Chroma_GetRecording();
    EXPECT_EQ(rec.mousepadColor, Chroma_PackColor(phase[0], phase[1], phase[2])) << "step " << i;
    lastKeypad = rec.keypadColor;
  }
  EXPECT_EQ(steps, (std::vector<int32_t>{17, 17, 17, 17, 17, 17, 64, 64, 64}));
  EXPECT_EQ(lastKeypad, StateColor(3));
  // Seven different colours went to the keypad, then none while it stayed.
  EXPECT_EQ(Chroma_GetRecording().keypadCalls, 7);
  // Keypad and link are sent a colour only when it changed, one for each of the seven values of
  // the time left. The mouse gets an effect on all nine passes.
  EXPECT_EQ(Chroma_GetRecording().linkCalls, 7);
  EXPECT_EQ(Chroma_GetRecording().mouseCalls, 9);
}

// A flash moves one key outwards for every 32 ms, so updating by exactly 32 makes n both the
// number of updates and the radius of the ring.
TEST_F(Lighting, FlashRingRunsToTheFarEdgeAndEnds) {
  const float flash[3] = {1.0f, 0.5f, 0.25f};
  const uint32_t packed = Chroma_PackColor(flash[0], flash[1], flash[2]);
  const int centreRow = 5, centreColumn = 6;  // on the space bar
  // The centre is packed as column in the low byte and row in the next one: column 6 and row 5
  // give 0x0506. The last argument picks the mode in which the other devices ignore the flash.
  g_ChromaState.StartFlash(flash[0], flash[1], flash[2], centreColumn | (centreRow << 8), false);
  EXPECT_EQ(Chroma_NextStep(), 17);  // a flash animates from its start

  float phase[3];
  Chroma_StateColor(0, phase);
  for (int n = 1; n <= 20; ++n) {
    Chroma_UpdateEffects(32);
    const sChromaKeyboardEffect kb = Keyboard();
    int mismatches = 0;
    for (int r = 0; r < ChromaKeys::kRows; ++r) {
      for (int c = 0; c < ChromaKeys::kColumns; ++c) {
        // Distance is counted in rows plus columns, not as a straight line. k is how far a key
        // lies outside the ring's inner edge; keys with k below 0 have been passed and are dark
        // again, those above 7 are not reached yet.
        const int k = std::abs(r - centreRow) + std::abs(c - centreColumn) - n;
        uint32_t expected = 0;
        if (k >= 0 && k <= 7) {
          // The band dims by masking bits, not by scaling: k = 0 keeps all bits with 255, k = 7
          // leaves the mask 31. The top byte stays set in the mask, so FF survives in each lit
          // key.
          const uint32_t m = 255u - 32u * static_cast<uint32_t>(k);
          expected = packed & (0xFF000000u | m | (m << 8) | (m << 16));
        }
        // Mismatches are summed and checked once per step, so a wrong ring yields one failure and
        // not one for each key.
        mismatches += kb.key[r][c] != expected;
      }
    }
    EXPECT_EQ(mismatches, 0) << "step " << n;
    float mix[3];
    // The other devices fade from the flash colour to the phase colour by a twentieth per step: n
    // = 10 is halfway, n = 20 is the phase colour itself.
    for (int c = 0; c < 3; ++c) mix[c] = flash[c] + (phase[c] - flash[c]) * static_cast<float>(n) * 0.05f;
    EXPECT_EQ(Chroma_GetRecording().mousepadColor, Chroma_PackColor(mix[0], mix[1], mix[2])) << "step " << n;
    EXPECT_TRUE(g_ChromaState.IsFlashing());
  }
  // Row 0, column 21 is 5 + 15 = 20 keys from the centre, so the ring's inner edge arrives there
  // on step 20, the last one before the flash ends.
  EXPECT_EQ(Keyboard().key[0][21], packed);  // the far corner, brightest edge of the band

  Chroma_UpdateEffects(32);  // 21 x 32 ms: over
  EXPECT_FALSE(g_ChromaState.IsFlashing());
  EXPECT_EQ(g_ChromaState.GetFlashTime(), 0);
  const sChromaKeyboardEffect kb = Keyboard();
  for (const auto& row : kb.key)
    for (uint32_t cell : row) EXPECT_EQ(cell, 0u);
  EXPECT_EQ(Chroma_GetRecording().mousepadColor, StateColor(0));
  EXPECT_EQ(Chroma_NextStep(), 64);
}

// With the flag set, the ring still runs on the keyboard while mousepad, mouse and headset keep
// the phase colour. One update of 64 ms counts as two ring steps, so from centre 0 the inner edge
// is at column 2.
TEST_F(Lighting, FlashModeKeepsDevicesOnThePhaseColour) {
  g_ChromaState.StartFlash(0.0f, 1.0f, 0.0f, 0, true);
  Chroma_UpdateEffects(64);
  const sChromaRecording rec = Chroma_GetRecording();
  EXPECT_EQ(rec.mousepadColor, StateColor(0));
  EXPECT_EQ(rec.mouse.color, StateColor(0));
  EXPECT_EQ(rec.headsetColor, StateColor(0));
  EXPECT_EQ(rec.keyboard.key[0][2], Chroma_PackColor(0.0f, 1.0f, 0.0f));  // d = 2, k = 0
}

TEST_F(Lighting, GoCodesLightTheirDigitAndLetterKeys) {
  g_ChromaState.colorState = 2;
  // Both states are set to 2, so a blend between them could give no other colour than that of
  // state 2.
  g_ChromaState.previousColorState = 2;
  // One bit per code, the lowest for 1. Each code lights two keys, the digit and its letter, so
  // 0x9 lights 1 with A and 4 with D.
  g_ChromaState.goCodes = 0x1 | 0x8;  // 1 and 4
  Chroma_UpdateEffects(64);
  const sChromaKeyboardEffect kb = Keyboard();
  const uint32_t go = 0xFF000000u | ChromaKeys::kGoCodeColor;
  const uint32_t phase = StateColor(2);
  struct Key {
    const char* name;
    int row, column;
    uint32_t expected;
  };
  // 0 marks a key without a colour of its own. Escape, both Shift and Ctrl keys and the space bar
  // carry the phase colour; codes not set leave their keys at 0.
  const Key keys[] = {
      {"1", 1, 2, go},         {"A", 3, 2, go},          {"4", 1, 5, go},
      {"D", 3, 4, go},         {"2", 1, 3, 0},           {"B", 4, 7, 0},
      {"3", 1, 4, 0},          {"C", 4, 5, 0},           {"Esc", 0, 1, phase},
      {"LShift", 4, 1, phase}, {"RShift", 4, 14, phase}, {"LCtrl", 5, 1, phase},
      {"RCtrl", 5, 14, phase}, {"Space", 5, 5, phase},   {"Space end", 5, 8, phase},
      {"F1", 0, 3, 0},
  };
  for (const Key& k : keys) EXPECT_EQ(kb.key[k.row][k.column], k.expected) << k.name;
  // The color grid is separate from the key grid: here it is grey throughout, while the outcome
  // test finds the state's colour in it.
  for (const auto& row : kb.color)
    for (uint32_t cell : row) EXPECT_EQ(cell, ChromaKeys::kGrey);
  EXPECT_EQ(ChromaKeys::kGoCodeColor & 0xFF, 0xFFu);  // red in the low byte
}

TEST_F(Lighting, OutcomeForcesTheColourState) {
  struct Case {
    int32_t outcome, state;
  };
  for (const Case& c : {Case{0, 5}, Case{-5, 5}, Case{2, 4}}) {
    // Put back to 1 for each case, because the update before it overwrote the state. Otherwise the
    // second case would start at 5 and prove nothing.
    g_ChromaState.colorState = 1;
    g_ChromaState.outcome = c.outcome;
    Chroma_UpdateEffects(64);
    EXPECT_EQ(g_ChromaState.colorState.load(), c.state) << c.outcome;
    for (const auto& row : Keyboard().color)
      for (uint32_t cell : row) ASSERT_EQ(cell, StateColor(c.state));
  }
  // With -1 the state is left alone, so a colour set by the game stays.
  g_ChromaState.outcome = -1;
  g_ChromaState.colorState = 1;
  Chroma_UpdateEffects(64);
  EXPECT_EQ(g_ChromaState.colorState.load(), 1);
}

TEST_F(Lighting, DevicesGetTheirEffectsAtTheirPace) {
  for (int i = 0; i < 5; ++i) Chroma_UpdateEffects(64);
  sChromaRecording rec = Chroma_GetRecording();
  EXPECT_EQ(rec.keypadCalls, 1);  // only on change
  EXPECT_EQ(rec.linkCalls, 1);
  EXPECT_EQ(rec.mouseCalls, 5);
  EXPECT_EQ(rec.mousepadCalls, 5);
  EXPECT_EQ(rec.headsetCalls, 5);
  EXPECT_EQ(rec.keyboardCalls, 5);
  EXPECT_EQ(rec.lastKeyboardType, 9);
  EXPECT_EQ(rec.lastMouseType, 6);
  EXPECT_EQ(rec.lastMousepadType, 4);
  EXPECT_EQ(rec.lastKeypadType, 5);
  EXPECT_EQ(rec.lastHeadsetType, 1);
  EXPECT_EQ(rec.lastLinkType, 2);
  EXPECT_FALSE(rec.anyEffectId);
  EXPECT_EQ(rec.mouse.led, 0xFFFFu);
  EXPECT_EQ(rec.keypadColor, StateColor(0));
  // The clock advances by the milliseconds passed in, 5 * 64 = 320, even while no pulse is on.
  EXPECT_EQ(g_ChromaState.pulseClock.load(), 5u * 64u);

  // A new colour brings exactly one more call to keypad and link, which stood at one after five
  // equal updates.
  g_ChromaState.colorState = 4;
  Chroma_UpdateEffects(64);
  rec = Chroma_GetRecording();
  EXPECT_EQ(rec.keypadCalls, 2);
  EXPECT_EQ(rec.linkColor, StateColor(4));
}

// The red of the pulse is 255 * sin(x) squared, cut to an integer: sin(1.0) squared is 0.708,
// which gives 180. The colour uses the clock as it was before the update, 500 after the wrap; the
// 17 ms are added afterwards. The stored clock itself keeps counting past 2^24.
TEST_F(Lighting, PulseRedFollowsTheClock) {
  g_ChromaState.pulse = true;
  g_ChromaState.pulseClock = 0x01000000u + 500u;  // wraps at 2^24: x = 1.0
  EXPECT_EQ(Chroma_NextStep(), 17);
  Chroma_UpdateEffects(17);
  const uint32_t red = static_cast<uint32_t>(255.0 * std::sin(1.0) * std::sin(1.0));
  EXPECT_EQ(red, 180u);
  const sChromaKeyboardEffect kb = Keyboard();
  // Twelve keys of the top row pulse, from F1 in column 3 to column 14. Their neighbours on both
  // sides must stay dark.
  for (int c = 3; c <= 14; ++c) EXPECT_EQ(kb.key[0][c], 0xFF000000u | red) << c;
  EXPECT_EQ(kb.key[0][2], 0u);
  EXPECT_EQ(kb.key[0][15], 0u);
  EXPECT_EQ(g_ChromaState.pulseClock.load(), 0x01000000u + 517u);
}

TEST_F(Lighting, ThreadStartsOnceAndJoinsCleanly) {
  // No layer is set here, yet the counts below still come from the recording, so the thread runs
  // without any device.
  Chroma_SetLayer(nullptr);
  ASSERT_TRUE(Chroma_Init());
  EXPECT_TRUE(Chroma_IsRunning());
  EXPECT_TRUE(Chroma_Init());  // no second thread
  // The main thread writes the state while the lighting thread reads it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // bound only
  // Waits for six keyboard updates, not for a fixed time, so a slow machine only takes longer. The
  // varied writes touch the plain fields and the locked flash fields while the thread reads them.
  for (int i = 0; Chroma_GetRecording().keyboardCalls < 6 && std::chrono::steady_clock::now() < until; ++i) {
    g_ChromaState.SetColorState(i % 6);
    g_ChromaState.StartFlash(0.5f, 0.1f, 0.9f, static_cast<uint32_t>(i % 22), (i & 1) != 0);
    g_ChromaState.goCodes = static_cast<uint32_t>(i & 15);
    g_ChromaState.pulse = (i & 2) != 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  EXPECT_GE(Chroma_GetRecording().keyboardCalls, 6);
  Chroma_Shutdown();
  EXPECT_FALSE(Chroma_IsRunning());
  // Taken after the join, so the later comparison of keyboardCalls starts from a count that should
  // be final.
  const sChromaRecording rec = Chroma_GetRecording();
  EXPECT_EQ(rec.initCalls, 1);
  EXPECT_EQ(rec.unInitCalls, 1);
  // Nothing to wait on for what must not happen: a thread left running
  // would call again within this pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Chroma_GetRecording().keyboardCalls, rec.keyboardCalls);  // nothing after the join
}

TEST(LightingModule, OnlyRootOwnedFilesInSystemFoldersPass) {
  const std::string root = bm2test::TempDir() + "/chroma";
  const std::string allowed = root + "/syslib", open = root + "/openlib", outside = root + "/outside";
  for (const std::string& dir : {root, allowed, open, outside}) {
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    // mkdir's mode is reduced by the umask, and the checks depend on exact bits, so the mode is
    // set again explicitly.
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  }
  ASSERT_EQ(chmod(open.c_str(), 0775), 0);  // group may write the folder
  // The chmod matters here too: under a umask of 022, a file created with 0664 would end up as
  // 0644 and the case for group write would test nothing. ASSERT needs a function returning void,
  // which this lambda is.
  auto file = [](const std::string& path, mode_t mode) {
    ASSERT_TRUE(bm2test::WriteFile(path, "not a library"));
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  };
  file(allowed + "/libgood.so", 0644);
  file(allowed + "/libgroup.so", 0664);
  file(allowed + "/libother.so", 0646);
  file(open + "/libgood.so", 0644);
  file(outside + "/libreal.so", 0644);
  ASSERT_EQ(symlink((outside + "/libreal.so").c_str(), (allowed + "/libout.so").c_str()), 0);
  // The target is relative and resolves from the link's own folder, so this link ends at the good
  // file beside it.
  ASSERT_EQ(symlink("libgood.so", (allowed + "/libalias.so").c_str()), 0);

  const std::string list[] = {allowed, open};
  // The list ends with a null pointer. The entries point into the strings of list, which live
  // until the test ends.
  const char* folders[] = {list[0].c_str(), list[1].c_str(), nullptr};
  Chroma_SetAllowedFolders(folders);
  // Files made by the test belong to the user running it, so that user stands in for root until
  // the system list is tested.
  Chroma_SetRequiredOwner(geteuid());
  // From here a bare "libgood.so" would open a file that passes all other checks. Its refusal can
  // then only come from the path being relative.
  ASSERT_EQ(chdir(allowed.c_str()), 0);  // the working folder holds a copy too

  struct Case {
    std::string path;
    bool accepted;
  };
  const Case cases[] = {
      {allowed + "/libgood.so", true},
      {allowed + "/libalias.so", true},  // a link that stays in the folder
      {allowed + "/../syslib/libgood.so", true},
      {"libgood.so", false},  // relative name: the working folder
      {"./libgood.so", false},
      {"", false},
      {outside + "/libreal.so", false},  // not a listed folder
      {allowed + "/libout.so", false},   // a link pointing outside
      {allowed + "/libgroup.so", false},
      {allowed + "/libother.so", false},
      {open + "/libgood.so", false},  // folder writable by group
      {allowed + "/missing.so", false},
      {allowed, false},  // a folder
  };
  for (const Case& c : cases) EXPECT_EQ(Chroma_VerifyModule(c.path.c_str()), c.accepted) << c.path;
  EXPECT_FALSE(Chroma_VerifyModule(nullptr));

  // The same file passed above, so only the owner can be the reason for refusing it now.
  Chroma_SetRequiredOwner(geteuid() + 1);  // owned by someone else
  EXPECT_FALSE(Chroma_VerifyModule((allowed + "/libgood.so").c_str()));
  Chroma_SetRequiredOwner(geteuid());

  // A refused module starts nothing; an accepted file that is no library neither.
  EXPECT_FALSE(Chroma_InitWithModule((allowed + "/libout.so").c_str()));
  EXPECT_FALSE(Chroma_IsRunning());
  // This file passes the check but holds plain text, so the failure comes from loading it. The
  // owner had to be put back first for the test to get that far.
  EXPECT_FALSE(Chroma_InitWithModule((allowed + "/libgood.so").c_str()));
  EXPECT_FALSE(Chroma_IsRunning());

  // The system list: the C library qualifies, a copy in our folder does not.
  Chroma_SetAllowedFolders(nullptr);
  Chroma_SetRequiredOwner(0);
  struct stat st;
  // The path exists only on some systems, so the check is skipped where the file is absent.
  if (stat("/usr/lib/x86_64-linux-gnu/libc.so.6", &st) == 0) {
    EXPECT_TRUE(Chroma_VerifyModule("/usr/lib/x86_64-linux-gnu/libc.so.6"));
  }
  EXPECT_FALSE(Chroma_VerifyModule((allowed + "/libgood.so").c_str()));
}
