// The "Sound debug" window, drawn headless (built font atlas, no renderer):
// nothing at all while the flag is off; its three parts while it is on; the
// equalizer sliders set the muffling effect again.
#include "sound_test_support.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "client/sound/sound_internal.h"
#include "harness/imgui_headless.h"

namespace {
using soundtest::FrontEndFixture;

using soundtest::kForward;
using soundtest::kOrigin;
using soundtest::kUp;
const char kWindow[] = "Sound debug";

std::string g_Clipboard;
void CaptureClipboard(void*, const char* text) { g_Clipboard += text; }

// A headless frame that keeps what the log hands to the clipboard.
class Headless : public bm2test::HeadlessImGui {
 public:
  Headless() { ImGui::GetIO().SetClipboardTextFn = CaptureClipboard; }
};

class SoundDebugTest : public FrontEndFixture {
 protected:
  void SetUp() override {
    FrontEndFixture::SetUp();
    StartSound();
    g_Clipboard.clear();
  }
  // A positional sound whose source the next update handles.
  SoundManagerOpenAL::sSource* PlayNearby() {
    const Vector3 at(0, 0, -30);
    SoundManager::Play(sHashedString("hum"), 0, 77, SoundManager::sPlayParams{}, &at);
    return PlayingSource(Utils::HashName("hum"), 77);
  }
};

TEST_F(SoundDebugTest, FlagOffMakesNoImGuiCall) {
  ASSERT_NE(PlayNearby(), nullptr);
  // No context at all: any ImGui call would fault.
  ASSERT_EQ(ImGui::GetCurrentContext(), nullptr);
  SoundManager::Update(40, kOrigin, kForward, kUp, kOrigin);
  Headless ui;
  ui.Frame([] { SoundManager::Update(40, kOrigin, kForward, kUp, kOrigin); });
  EXPECT_EQ(ImGui::FindWindowByName(kWindow), nullptr);
}

TEST_F(SoundDebugTest, FlagOnDrawsTheSettingsTheEqualizerAndEverySource) {
  SoundManagerOpenAL::sSource* source = PlayNearby();
  ASSERT_NE(source, nullptr);
  SoundManager::s_DebugSounds = true;
  Headless ui;

  // A frame without a source update: the two parts of the settings.
  ui.Frame([] { SoundManager::Update(1, kOrigin, kForward, kUp, kOrigin); });
  ImGuiWindow* window = ImGui::FindWindowByName(kWindow);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->BeginCount, 2);
  // With a source update: once more for the positional source.
  ui.Frame([] { SoundManager::Update(40, kOrigin, kForward, kUp, kOrigin); });
  EXPECT_EQ(window->BeginCount, 3);

  // What the first part shows (the log captures up to the window's end).
  ui.Frame([] {
    ImGui::LogToClipboard();
    SoundManager::Update(1, kOrigin, kForward, kUp, kOrigin);
  });
  for (const char* text : {"{ 13.000 } minDist", "{ 30.000 } maxDist", "{ 0.450 } minVolAtMaxDist"})
    EXPECT_NE(g_Clipboard.find(text), std::string::npos) << text << "\n" << g_Clipboard;

  // What the source's part shows.
  g_Clipboard.clear();
  ui.Frame([] {
    ImGui::LogToClipboard();
    SoundManagerOpenAL::UpdateSources(kOrigin, kForward, kUp, kOrigin, 1.0f, Sound_MaxDistance(g_SoundDistance));
  });
  char line[160];
  snprintf(line, sizeof(line), "sourceId=%d soundId=%d ownerId=77 dist=30.000000 wetness=0.082", int(source->id),
           int(source->buffer));
  EXPECT_NE(g_Clipboard.find(line), std::string::npos) << line << "\n" << g_Clipboard;
  ASSERT_EQ(source->slotCount, 1);  // the muffling send
  snprintf(line, sizeof(line), "[0] %p - slotId=%d effectId=%d", static_cast<void*>(source->slots[0]),
           int(source->slots[0]->slot), int(g_MuffledEffect.effect));
  EXPECT_NE(g_Clipboard.find(line), std::string::npos) << line << "\n" << g_Clipboard;
}

TEST_F(SoundDebugTest, EqualizerSlidersSetTheMufflingEffectAgain) {
  SoundManager::s_DebugSounds = true;
  Headless ui;
  auto draw = [] { SoundManager::Update(1, kOrigin, kForward, kUp, kOrigin); };
  ui.Frame(draw);
  ImGuiWindow* window = ImGui::FindWindowByName(kWindow);
  ASSERT_NE(window, nullptr);
  // Open the tree node as a click on it would.
  const ImGuiID tree = ImHashStr("Muffled EQ", 0, window->ID);
  window->StateStorage.SetInt(tree, 1);
  const ImGuiID lowGain = ImHashStr("Low Gain", 0, tree);

  // Room for the open tree; then find the slider's row by hovering down
  // the window's left side (past the tree's indent).
  ui.Frame([&] {
    ImGui::SetWindowSize(kWindow, ImVec2(600.0f, 600.0f));
    draw();
  });
  const float x = window->Pos.x + 40.0f;
  float y = -1.0f;
  for (float at = window->Pos.y; at < window->Pos.y + window->Size.y && y < 0; at += 2.0f) {
    ui.Frame(draw, x, at);
    if (ImGui::GetCurrentContext()->HoveredId == lowGain) y = at;
  }
  ASSERT_GT(y, 0.0f) << "the Low Gain slider was not found";

  const float before = g_MuffledEffect.eq[0];
  ui.Frame(draw, x, y, true);
  ui.Frame(draw, x, y, false);
  EXPECT_NE(g_MuffledEffect.eq[0], before);
  EXPECT_LT(g_MuffledEffect.eq[0], 1.0f);  // near the left end of 0.126 to 7.943
  float value = -1;
  g_EFX.alGetEffectf(g_MuffledEffect.effect, AL_EQUALIZER_LOW_GAIN, &value);
  EXPECT_FLOAT_EQ(value, g_MuffledEffect.eq[0]);
}
}  // namespace
