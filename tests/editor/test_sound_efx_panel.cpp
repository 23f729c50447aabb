// The sound effect test panel on OpenAL's null device, driven by mouse input
// in the editor's side panel: what a play silences, the restart rule, the
// chain's order in the sends and the clipboard, the copied XML read back by
// the effect file reader, presets, and the panel without EFX.
#include <AL/al.h>
#include <AL/efx.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "client/sound/sound_internal.h"
#include "client/sound/soundmanager.h"
#include "core/globals.h"
#include "core/utils.h"
#include "editor_test_support.h"

using namespace edtest;

namespace {
std::string g_Clipboard;
void CaptureClipboard(void*, const char* text) { g_Clipboard = text; }

using Panel = SoundEfxPanel;
using Source = SoundManagerOpenAL::sSource;

class SoundPanelRig : public EditorRig {
 public:
  void SetUp() override {
    EditorRig::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(SoundManager::s_Available);
    ASSERT_TRUE(SoundManagerOpenAL::IsEFXUp());
    // Tall enough for the equalizer and the reverb open together.
    g_OSWindow.clientWidth = 1280;
    g_OSWindow.clientHeight = 2000;
    E().sidePanelWidth = 480.0f;  // as a modder widens it for the sliders
    Frame();
    Frame();
    ImGui::GetIO().SetClipboardTextFn = CaptureClipboard;
    g_Clipboard.clear();

    // The GUI's sounds and the fixture's: its one "_fire" sound is the one picked.
    SoundManager::ClearDefinitions();
    SoundManager::LoadSoundsFile("data/sounds/gui.xml");
    SoundManager::LoadSoundsFile("tests/editor/fixtures/sound_efx/sounds.xml");
    SoundManager::MergeEffectsLibrary("tests/editor/fixtures/sound_efx/effects.xml");
    // The chain's settings outlive an editor: each test starts from the first state.
    const Panel::sEffectSettings byName[3] = {Effect("Equalizer"), Effect("Reverb"), Effect("Compressor")};
    for (int32_t i = 0; i < 3; ++i) {
      Panel::s_Effects[i] = byName[i];
      Panel::s_Effects[i].enabled = false;
    }
    Panel::s_DirectFilter = Panel::sFilterSettings{};
    P().Init();
    ASSERT_EQ(P().soundHash, Utils::HashName("panel_test_fire"));

    // The toolbar's tool opens the panel.
    ASSERT_TRUE(ClickWidget("@ed_soundefxtool"));
    Frame();
    ASSERT_EQ(E().tool, EDITOR_TOOL_SOUNDEFX);
    ASSERT_NE(Editor_FindWidget("Play using EFX"), nullptr);
  }
  void TearDown() override {
    SoundManager::s_Delayed.Clear();
    EditorRig::TearDown();
  }

  static Panel::sEffectSettings Effect(const char* name) {
    for (const Panel::sEffectSettings& e : Panel::s_Effects)
      if (std::string(e.name) == name) return e;
    return Panel::sEffectSettings{};
  }
  static int32_t Position(const char* name) {
    for (int32_t i = 0; i < 3; ++i)
      if (std::string(Panel::s_Effects[i].name) == name) return i;
    return -1;
  }
  Panel& P() { return E().soundEfxPanel; }

  // Presses a widget a few pixels inside its left end, moves (dx, dy) over
  // five held frames; lets go unless `hold`.
  bool Drag(const char* label, float dx, float dy, bool hold = false) {
    const sEditorWidget* w = Editor_FindWidget(label);
    if (!w) return false;
    mouse = Vector2(w->x0 + 6.0f, (w->y0 + w->y1) * 0.5f);
    Frame({Event(INPUT_EVENT_MOVE, 0, 0, mouse.x, mouse.y)});
    Press();
    const Vector2 from = mouse;
    for (int32_t i = 1; i <= 5; ++i) {
      mouse = Vector2(from.x + dx * float(i) / 5.0f, from.y + dy * float(i) / 5.0f);
      Frame({Event(INPUT_EVENT_MOVE, 1, 0, mouse.x, mouse.y)});
    }
    if (!hold) Release();
    return true;
  }
  float Height(const char* label) const {
    const sEditorWidget* w = Editor_FindWidget(label);
    return w ? w->y1 - w->y0 : 0.0f;
  }

  // A looping owner-0 sound: a play of the panel stops it.
  static Source* StartMarker() {
    SoundManager::sPlayParams params;
    params.loop = true;
    SoundManager::Play(sHashedString("panel_marker"), 0, 0, params, nullptr);
    return Playing("panel_marker");
  }
  static Source* Playing(const char* id) {
    for (int32_t i = 0; i < SoundManagerOpenAL::s_NumSources; ++i) {
      Source& s = SoundManagerOpenAL::s_Sources[i];
      if (s.soundHash == Utils::HashName(id) && s.ownerId == 0 && s.state == AL_PLAYING) return &s;
    }
    return nullptr;
  }
  static ALint State(const Source* s) {
    ALint state = 0;
    alGetSourcei(s->id, AL_SOURCE_STATE, &state);
    return state;
  }

  std::vector<std::string> ClipboardLines() {
    g_Clipboard.clear();
    if (!ClickWidget("Copy XML to clipboard (sans filters)")) return {};
    std::vector<std::string> lines;
    std::istringstream in(g_Clipboard);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The clipboard text in an effect file, read by the game's reader.
  const SoundManager::sEffectDef* LoadClipboard() {
    std::string path = g_UserFolder;
    path += "/panel_copy.xml";
    if (!bm2test::WriteFile(path, "<SoundEffects>\n" + g_Clipboard + "\n</SoundEffects>\n")) return nullptr;
    SoundManager::MergeEffectsLibrary(path.c_str());
    return SoundManager::FindEffectDefinition(Utils::HashName("change_me"));
  }
};

int32_t CountValues(const std::string& line) {
  const size_t start = line.find("properties=\"");
  if (start == std::string::npos) return -1;
  std::istringstream in(line.substr(start + 12, line.find('"', start + 12) - start - 12));
  int32_t n = 0;
  for (std::string v; in >> v;) ++n;
  return n;
}
}  // namespace

TEST_F(SoundPanelRig, PlayUsingEfxSilencesEveryOwnerZeroSoundAndPlaysTheTestSoundPlainly) {
  SoundManager::sPlayParams params;
  SoundManager::Play(sHashedString("music_main_menu"), 0, 0, params, nullptr);
  Frame();
  Source* music = Playing("music_main_menu");
  ASSERT_NE(music, nullptr);
  SoundManager::sQueuedSound later{};
  later.soundHash = Utils::HashName("panel_marker");
  later.remaining = 60000;
  SoundManager::s_Delayed.Add(later);  // owner 0
  later.ownerId = 7;
  SoundManager::s_Delayed.Add(later);

  ASSERT_TRUE(ClickWidget("Loop"));
  ASSERT_TRUE(ClickWidget("Play using EFX"));
  EXPECT_NE(State(music), AL_PLAYING);
  ASSERT_EQ(SoundManager::s_Delayed.count, 1);
  EXPECT_EQ(SoundManager::s_Delayed[0].ownerId, 7);

  EXPECT_TRUE(P().playing);
  EXPECT_TRUE(P().useEfx);
  const Source* test = Panel::s_TestSource;
  ASSERT_NE(test, nullptr);
  EXPECT_EQ(test->ownerId, 0);
  EXPECT_TRUE(test->is2D);
  EXPECT_TRUE(test->looping);
  float gain = 0, pitch = 0;
  alGetSourcef(test->id, AL_GAIN, &gain);
  alGetSourcef(test->id, AL_PITCH, &pitch);
  EXPECT_FLOAT_EQ(gain, 1.0f);
  EXPECT_FLOAT_EQ(pitch, 1.0f);
  // Nothing enabled: no send, the dry path through the panel's direct filter.
  EXPECT_EQ(test->sends.count, 0);
  EXPECT_NE(test->sends.directFilter, 0u);

  // Without the chain the dry path is left alone; Stop ends it.
  ASSERT_TRUE(ClickWidget("Play without EFX"));
  EXPECT_FALSE(P().useEfx);
  ASSERT_NE(Panel::s_TestSource, nullptr);
  EXPECT_EQ(Panel::s_TestSource->sends.directFilter, 0u);
  const Source* last = Panel::s_TestSource;
  ASSERT_TRUE(ClickWidget("Stop"));
  EXPECT_FALSE(P().playing);
  EXPECT_EQ(Panel::s_TestSource, nullptr);
  EXPECT_NE(State(last), AL_PLAYING);
}

TEST_F(SoundPanelRig, ADraggedReverbSliderRestartsOnceOnReleaseWithLoopOffAndChangesLiveWithLoopOn) {
  struct sCase {
    bool loop;
  };
  for (const sCase c : {sCase{false}, sCase{true}}) {
    SCOPED_TRACE(c.loop ? "loop on" : "loop off");
    P().loop = c.loop;
    if (c.loop) ASSERT_TRUE(ClickWidget("Play using EFX"));
    if (!Panel::s_Effects[Position("Reverb")].enabled) ASSERT_TRUE(ClickWidget("1: Reverb"));
    Frame();  // a pending restart runs once nothing is held
    EXPECT_FALSE(P().pendingRestart);
    const uint32_t effect = Panel::s_Effects[Position("Reverb")].effect;
    ASSERT_NE(effect, 0u);
    ASSERT_NE(Editor_FindWidget("Reverb/Decay Time"), nullptr);

    Source* marker = StartMarker();
    ASSERT_NE(marker, nullptr);
    Frame();
    float before = 0;
    g_EFX.alGetEffectf(effect, AL_EAXREVERB_DECAY_TIME, &before);
    ASSERT_TRUE(Drag("Reverb/Decay Time", 80.0f, 0.0f, true));
    const float held = Panel::s_Effects[Position("Reverb")].values[5];
    float live = 0;
    g_EFX.alGetEffectf(effect, AL_EAXREVERB_DECAY_TIME, &live);
    // Nothing restarts while the slider is held.
    EXPECT_EQ(State(marker), AL_PLAYING);
    if (c.loop) {
      EXPECT_FLOAT_EQ(live, held);
      EXPECT_FALSE(P().pendingRestart);
    } else {
      EXPECT_FLOAT_EQ(live, before);
      EXPECT_TRUE(P().pendingRestart);
    }
    Release();
    Frame();
    if (c.loop) {
      EXPECT_EQ(State(marker), AL_PLAYING);
    } else {
      EXPECT_NE(State(marker), AL_PLAYING);  // restarted
      g_EFX.alGetEffectf(effect, AL_EAXREVERB_DECAY_TIME, &live);
      EXPECT_FLOAT_EQ(live, held);
      // ...once.
      marker = StartMarker();
      ASSERT_NE(marker, nullptr);
      for (int32_t i = 0; i < 4; ++i) Frame();
      EXPECT_EQ(State(marker), AL_PLAYING);
    }
    SoundManager::StopAllOfOwner(0);
    ASSERT_TRUE(ClickWidget("Stop"));
  }
}

TEST_F(SoundPanelRig, TheChainCopiesInOrderAndLoadsAsOneEffectReverbFirstOnceDraggedUp) {
  P().loop = true;  // the sound plays on through the checks
  ASSERT_TRUE(ClickWidget("0: Equalizer"));
  ASSERT_TRUE(ClickWidget("1: Reverb"));
  Frame();

  std::vector<std::string> lines = ClipboardLines();
  ASSERT_EQ(lines.size(), 4u) << g_Clipboard;
  EXPECT_EQ(lines[0], "<SoundEffect ID=\"change_me\">");
  EXPECT_EQ(lines[1].rfind("    <EFX type=\"Equalizer\" properties=\"1.0000 200.0000 1.0000 ", 0), 0u)
      << lines[1];
  EXPECT_EQ(CountValues(lines[1]), 10);
  EXPECT_EQ(lines[2].rfind("    <EFX type=\"Reverb\" properties=\"1.0000 1.0000 0.3200 ", 0), 0u) << lines[2];
  EXPECT_EQ(CountValues(lines[2]), 27);
  EXPECT_EQ(lines[2].substr(lines[2].size() - 4), "\" />");
  EXPECT_EQ(lines[3], "</SoundEffect>");
  const SoundManager::sEffectDef* def = LoadClipboard();
  ASSERT_NE(def, nullptr);
  ASSERT_EQ(def->entryCount, 2);
  EXPECT_EQ(def->entries[0].kind, SoundManager::EFFECT_EQUALIZER);
  EXPECT_EQ(def->entries[0].valueCount, 10);
  EXPECT_EQ(def->entries[1].kind, SoundManager::EFFECT_REVERB);
  EXPECT_EQ(def->entries[1].valueCount, 27);
  for (int32_t i = 0; i < 27; ++i)
    EXPECT_NEAR(def->entries[1].values[i], Panel::s_Effects[1].values[i], 1e-4f) << i;

  // "Reverb" dragged up over "Equalizer": first in the chain, still enabled.
  ASSERT_TRUE(Drag("1: Reverb", 0.0f, 1.5f * Height("1: Reverb")));
  Frame();
  EXPECT_EQ(Position("Reverb"), 0);
  EXPECT_NE(Editor_FindWidget("0: Reverb"), nullptr);
  EXPECT_TRUE(Panel::s_Effects[0].enabled);
  EXPECT_TRUE(Panel::s_Effects[1].enabled);
  ASSERT_NE(Panel::s_TestSource, nullptr);  // the reorder restarted the sound
  const sSoundEffectSends& sends = Panel::s_TestSource->sends;
  ASSERT_EQ(sends.count, 2);
  EXPECT_EQ(sends.sends[0].effect, Effect("Reverb").effect);
  EXPECT_EQ(sends.sends[0].sendFilter, Effect("Reverb").wetFilterId);
  EXPECT_EQ(sends.sends[1].effect, Effect("Equalizer").effect);
  ASSERT_EQ(Panel::s_TestSource->slotCount, 2);
  EXPECT_EQ(Panel::s_TestSource->slots[0]->effect, Effect("Reverb").effect);
  lines = ClipboardLines();
  ASSERT_EQ(lines.size(), 4u) << g_Clipboard;
  EXPECT_EQ(lines[1].rfind("    <EFX type=\"Reverb\"", 0), 0u) << lines[1];

  // The compressor's line is written as it stands; the reader refuses it.
  ASSERT_TRUE(ClickWidget("2: Compressor"));
  lines = ClipboardLines();
  ASSERT_EQ(lines.size(), 5u) << g_Clipboard;
  EXPECT_EQ(lines[3], "    <EFX type=\"Compressor\" properties=\"1.0000\" />");
  def = LoadClipboard();
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->entryCount, 2);
}

TEST_F(SoundPanelRig, APresetFillsTheReverbAndASliderMakesItCustomAgain) {
  ASSERT_TRUE(ClickWidget("1: Reverb"));
  Frame();
  EXPECT_NE(Editor_FindWidget("<custom>"), nullptr);
  ASSERT_TRUE(ClickWidget("Reverb/Preset"));
  Frame();
  // Effects without a reverb are not presets.
  EXPECT_EQ(Editor_FindWidget("panel_radio"), nullptr);
  ASSERT_TRUE(ClickWidget("panel_hall"));
  Frame();
  EXPECT_EQ(P().selectedPreset, Utils::HashName("panel_hall"));
  EXPECT_EQ(Editor_FindWidget("<custom>"), nullptr);
  EXPECT_NE(Editor_FindWidget("panel_hall"), nullptr);  // the preview
  const Panel::sEffectSettings& reverb = Panel::s_Effects[Position("Reverb")];
  EXPECT_EQ(reverb.valueCount, 27);
  EXPECT_FLOAT_EQ(reverb.values[5], 3.5f);
  EXPECT_FLOAT_EQ(reverb.values[23], 6000.0f);
  float decay = 0;
  g_EFX.alGetEffectf(reverb.effect, AL_EAXREVERB_DECAY_TIME, &decay);
  EXPECT_FLOAT_EQ(decay, 3.5f);

  ASSERT_TRUE(Drag("Reverb/Density", 40.0f, 0.0f));
  Frame();
  EXPECT_EQ(P().selectedPreset, 0u);
  EXPECT_NE(Editor_FindWidget("<custom>"), nullptr);
  EXPECT_FLOAT_EQ(reverb.values[5], 3.5f);
}

TEST_F(SoundPanelRig, WithoutEfxThePanelShowsOneLineAndPlaysDryWithoutAnyEffectCall) {
  Panel::s_Effects[Position("Reverb")].enabled = true;
  // The state a device without the extension leaves: any effect, filter or
  // slot call would go through a null entry point.
  const sEFXFunctions saved = g_EFX;
  g_EFX = sEFXFunctions{};
  SoundManagerOpenAL::s_EFXUp = false;
  Frame();
  EXPECT_NE(Editor_FindWidget("@ed_soundefx_noefx"), nullptr);
  EXPECT_EQ(Editor_FindWidget("0: Equalizer"), nullptr);
  EXPECT_EQ(Editor_FindWidget("Direct/Off"), nullptr);
  EXPECT_EQ(Editor_FindWidget("Copy XML to clipboard (sans filters)"), nullptr);

  ASSERT_TRUE(ClickWidget("Loop"));
  ASSERT_TRUE(ClickWidget("Play using EFX"));
  ASSERT_NE(Panel::s_TestSource, nullptr);
  EXPECT_EQ(State(Panel::s_TestSource), AL_PLAYING);
  EXPECT_EQ(Panel::s_TestSource->sends.count, 0);
  EXPECT_EQ(Panel::s_TestSource->slotCount, 0);
  for (const Panel::sEffectSettings& e : Panel::s_Effects) {
    EXPECT_EQ(e.effect, 0u);
    EXPECT_EQ(e.wetFilterId, 0u);
  }
  EXPECT_EQ(Panel::s_DirectFilterId, 0u);
  ASSERT_TRUE(ClickWidget("Stop"));
  P().Shutdown();
  g_EFX = saved;
  SoundManagerOpenAL::s_EFXUp = true;
}
