// The sound effect test panel: a defined sound played through the panel's
// own chain of a dry filter and three effects with wet filters.
#include "client/editor/soundefxpanel.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "client/editor/editor.h"
#include "client/sound/soundmanager.h"
#include "core/utils.h"

using Property = SoundEfxPanel::sEffectProperty;

namespace {
// The equalizer's ten values, in the order the OpenAL layer sets them.
const Property kEqualizerProperties[] = {
    {0, "Low Gain", 0.126f, 7.943f, 1.0f, 0, "%.3f"},
    {1, "Low Cutoff", 50.0f, 800.0f, 200.0f, 0, "%.0f"},
    {2, "Mid1 Gain", 0.126f, 7.943f, 1.0f, 0, "%.3f"},
    {3, "Mid1 Center", 200.0f, 3000.0f, 500.0f, 0, "%.0f"},
    {4, "Mid1 Width", 0.01f, 1.0f, 1.0f, 0, "%.2f"},
    {5, "Mid2 Gain", 0.126f, 7.943f, 1.0f, 0, "%.3f"},
    {6, "Mid2 Center", 1000.0f, 8000.0f, 3000.0f, 0, "%.0f"},
    {7, "Mid2 Width", 0.01f, 1.0f, 1.0f, 0, "%.2f"},
    {8, "High Gain", 0.126f, 7.943f, 1.0f, 0, "%.3f"},
    {9, "High Cutoff", 4000.0f, 16000.0f, 6000.0f, 0, "%.0f"},
};

// The EAX reverb's 27 values; the two pans are vectors of three.
const Property kReverbProperties[] = {
    {0, "Density", 0.0f, 1.0f, 1.0f, 0, "%.2f"},
    {1, "Diffusion", 0.0f, 1.0f, 1.0f, 0, "%.2f"},
    {2, "Gain", 0.0f, 1.0f, 0.32f, 0, "%.2f"},
    {3, "Gain HF", 0.0f, 1.0f, 0.89f, 0, "%.2f"},
    {4, "Gain LF", 0.0f, 1.0f, 1.0f, 0, "%.2f"},
    {5, "Decay Time", 0.1f, 20.0f, 1.49f, 0, "%.2f"},
    {6, "Decay HF Ratio", 0.1f, 2.0f, 0.83f, 0, "%.2f"},
    {7, "Decay LF Ratio", 0.1f, 2.0f, 1.0f, 0, "%.2f"},
    {8, "Reflections Gain", 0.0f, 3.16f, 0.05f, 0, "%.2f"},
    {9, "Reflections Delay", 0.0f, 0.3f, 0.007f, 0, "%.2f"},
    {10, "Reflections Pan", -1.0f, 1.0f, 0.0f, 1, "%.2f"},
    {13, "Late Reverb Gain", 0.0f, 10.0f, 1.26f, 0, "%.2f"},
    {14, "Late Reverb Delay", 0.0f, 0.1f, 0.011f, 0, "%.2f"},
    {15, "Late Reverb Pan", -1.0f, 1.0f, 0.0f, 1, "%.2f"},
    {18, "Echo Time", 0.075f, 0.25f, 0.25f, 0, "%.3f"},
    {19, "Echo Depth", 0.0f, 1.0f, 0.0f, 0, "%.2f"},
    {20, "Modulation Time", 0.04f, 4.0f, 0.25f, 0, "%.2f"},
    {21, "Modulation Depth", 0.0f, 1.0f, 0.0f, 0, "%.2f"},
    {22, "Air Absorption Gain HF", 0.892f, 1.0f, 0.994f, 0, "%.3f"},
    {23, "HF Reference", 1000.0f, 20000.0f, 5000.0f, 0, "%.0f"},
    {24, "LF Reference", 20.0f, 1000.0f, 250.0f, 0, "%.0f"},
    {25, "Room Rolloff Factor", 0.0f, 10.0f, 0.0f, 0, "%.2f"},
    {26, "Decay HF Limit", 0.0f, 1.0f, 1.0f, 0, "%.0f"},
};

// A single row at index 0, so Init gives this effect one value. The "%.0f" format shows the 0 to 1
// slider as a whole number.
const Property kCompressorProperties[] = {
    {0, "Compressor On/Off", 0.0f, 1.0f, 1.0f, 0, "%.0f"},
};

template <size_t N>
SoundEfxPanel::sEffectSettings MakeEffect(const char* name, int32_t kind, const Property (&properties)[N]) {
  // N comes from the table's array type, so the stored count follows the table: 10 rows for the
  // equalizer, 23 for the reverb. Only a pointer to the table is kept, so it must outlive the
  // settings. The values stay zero until Init writes the defaults.
  SoundEfxPanel::sEffectSettings e;
  e.name = name;
  e.kind = kind;
  e.properties = properties;
  e.propertyCount = int32_t(N);
  return e;
}

// Stands in for a preset name when selectedPreset is 0 or no definition with an id is found for
// it.
const char kCustom[] = "<custom>";

// Widgets are recorded as "<scope>/<label>" so tests tell the chain's
// identical labels apart.
const char* g_RecordScope = "";

// The joined text is cut to 63 characters. The scope is a bare pointer, so whoever sets it must
// keep the string alive until the scope is replaced.
void RecordScoped(const char* label) {
  char text[64];
  snprintf(text, sizeof(text), "%s/%s", g_RecordScope, label);
  Editor_RecordWidget(text);
}

// Appends formatted text; the buffer keeps its terminator when cut.
struct TextBuilder {
  char* out;
  int32_t size;
  // Bytes written so far without the terminator; Add never lets it pass size - 1.
  int32_t used = 0;

  void Add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (used >= size - 1) return;
    va_list args;
    va_start(args, format);
    const int written = vsnprintf(out + used, size_t(size - used), format, args);
    va_end(args);
    // vsnprintf returns the length the whole text needed, not what fitted, hence the min. With
    // size 10 and used 6, a text of 8 gives 14, held to 9; from then on each Add returns at once.
    if (written > 0) used = std::min(used + written, size - 1);
  }
};

// Holds the name by pointer, so the definitions behind a list must stay unchanged while ComboList
// sorts and draws it.
struct sNamedHash {
  const char* name;
  uint32_t hash;
};

// A definition list's combo, its entries (from `fill`) by name; the selected
// one is scrolled to the middle once, when the list opens. Returns the hash
// picked, or 0.
template <typename Fill>
uint32_t ComboList(const char* label, const char* preview, uint32_t selected, Fill fill) {
  const bool open = ImGui::BeginCombo(label, preview);
  // Recorded before the early return, so a closed list still reports its label and preview.
  RecordScoped(label);
  Editor_RecordWidget(preview);
  if (!open) return 0;
  std::vector<sNamedHash> items;
  fill(items);
  std::sort(items.begin(), items.end(),
            [](const sNamedHash& a, const sNamedHash& b) { return strcmp(a.name, b.name) < 0; });
  // 0 doubles as "nothing picked". Clicking the entry that is already selected still returns its
  // hash, which makes DrawEffect load that preset again.
  uint32_t picked = 0;
  for (const sNamedHash& item : items) {
    const bool isSelected = item.hash == selected;
    if (ImGui::Selectable(item.name, isSelected)) picked = item.hash;
    Editor_RecordWidget(item.name);
    if (isSelected && ImGui::IsWindowAppearing()) ImGui::SetScrollHereY(0.5f);
  }
  ImGui::EndCombo();
  return picked;
}

// With 3 components, values must point at three floats; any other count edits one. ImGui lets a
// number typed after Ctrl + click leave the range, so callers clamp after a change.
bool Slider(const char* label, float* values, int32_t components, float min, float max, const char* format) {
  const bool changed = components == 3 ? ImGui::SliderFloat3(label, values, min, max, format)
                                       : ImGui::SliderFloat(label, values, min, max, format);
  RecordScoped(label);
  return changed;
}

// Sits on the slider's line after its label; MeasureLabelWidth reserves room for both, using the
// same number format.
void RangeHint(float min, float max) {
  ImGui::SameLine();
  ImGui::TextColored(ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled), "[%g, %g]", double(min), double(max));
}

// The longest label is chosen by character count, the first one winning a tie, and only that one
// is measured. With these tables it is "Air Absorption Gain HF", measured as "Air Absorption Gain
// HF  [0.892, 1]".
float MeasureLabelWidth() {
  const Property* longest = &kEqualizerProperties[0];
  auto consider = [&](const auto& table) {
    for (const Property& p : table)
      if (strlen(p.label) > strlen(longest->label)) longest = &p;
  };
  consider(kEqualizerProperties);
  consider(kReverbProperties);
  consider(kCompressorProperties);
  char text[128];
  snprintf(text, sizeof(text), "%s  [%g, %g]", longest->label, double(longest->min), double(longest->max));
  // Adding 0.95 before cutting to a whole number rounds up nearly every fraction: 100.2 becomes
  // 101, while 100.0 stays 100.
  return float(int32_t(ImGui::CalcTextSize(text).x + 0.95f));
}

// Set by a drag that reordered the chain, until the button is let go: the
// release over the moved check box must not also toggle it.
bool g_ReorderedWhileHeld = false;
}  // namespace

// Off by default. It acts on the dry signal, while each effect's wetFilter acts on that effect's
// send.
SoundEfxPanel::sFilterSettings SoundEfxPanel::s_DirectFilter;
SoundEfxPanel::sEffectSettings SoundEfxPanel::s_Effects[kEffectCount] = {
    MakeEffect("Equalizer", SoundManagerOpenAL::EFFECT_PARAMS_EQUALIZER, kEqualizerProperties),
    MakeEffect("Reverb", SoundManagerOpenAL::EFFECT_PARAMS_EAXREVERB, kReverbProperties),
    MakeEffect("Compressor", SoundManagerOpenAL::EFFECT_PARAMS_COMPRESSOR, kCompressorProperties),
};
// Rebuilt by ApplySettings, or cleared when effects are unavailable, before Play hands it to the
// new source.
sSoundEffectSends SoundEfxPanel::s_Sends;
SoundManagerOpenAL::sSource* SoundEfxPanel::s_TestSource = nullptr;
uint32_t SoundEfxPanel::s_TestBuffer = 0;
uint32_t SoundEfxPanel::s_DirectFilterId = 0;

void SoundEfxPanel::Init() {
  // Text can be measured only once a frame has set the font; else the first Draw does it.
  labelWidth = ImGui::GetCurrentContext() && ImGui::GetFont() ? MeasureLabelWidth() : 0.0f;
  // The defaults written below belong to no preset, so the list must show "<custom>".
  selectedPreset = 0;
  soundHash = SoundManager::PickRandomFireSound();
  // Only the values and wet filters are reset. The enabled flags, the chain order, the OpenAL ids
  // already made and the direct filter stay as the last panel left them.
  for (sEffectSettings& e : s_Effects) {
    e.valueCount = 0;
    for (int32_t i = 0; i < e.propertyCount; ++i) {
      const Property& p = e.properties[i];
      const int32_t components = p.type == 1 ? 3 : 1;
      // A vector property gives its default to three neighbouring slots: "Reflections Pan" at
      // index 10 fills 10, 11 and 12, which is why the next row starts at 13. The reverb's 21
      // single values and two vectors make a valueCount of 27.
      for (int32_t k = 0; k < components && p.index + k < kMaxValues; ++k) e.values[p.index + k] = p.def;
      e.valueCount += components;
    }
    e.wetFilter = sFilterSettings{};
  }
  playing = loop = pendingRestart = false;
  useEfx = true;
}

void SoundEfxPanel::Play(bool withEfx) {
  // Set before ApplySettings runs, which reads it to decide whether the sends are filled or left
  // empty.
  useEfx = withEfx;
  playing = true;
  SoundManager::StopAllOfOwner(0);
  // Forgotten before ApplySettings is called, which would otherwise set the sends on the source
  // just stopped.
  s_TestSource = nullptr;
  s_TestBuffer = 0;
  // An unknown hash or a sound without data leaves record null. The effect settings are still
  // applied, but nothing is started.
  const SoundManager::sSoundDef* definition = SoundManager::FindDefinition(soundHash);
  const SoundManager::sLoadedSound* record =
      definition ? SoundManager::GetSoundData(definition->hash) : nullptr;

  // Without the effect extension the sound plays dry and no effect, filter
  // or slot is touched.
  const bool efx = SoundManagerOpenAL::IsEFXUp();
  if (efx) {
    SoundManagerOpenAL::ClearEffectSlots();
    ApplySettings();
  } else {
    s_Sends.Clear();
  }
  if (!record) return;
  // The loop flag is handed over only here, so ticking or clearing "Loop" during playback takes
  // effect at the next Play.
  s_TestSource = SoundManagerOpenAL::PlaySound(record->handle, record->handle, 0, nullptr, loop, 1.0f, 1.0f,
                                               20000.0f, 0.0f, 1.0f, &s_Sends, false, false);
  if (!s_TestSource) return;
  // Kept so that Draw can ask whether the sound is still playing and drop the source pointer once
  // it has ended.
  s_TestBuffer = record->handle;
  // The play itself sets sends only with dynamic reverb on, and keeps slots
  // it finds unchanged although ClearEffectSlots just silenced them.
  if (efx) SoundManagerOpenAL::SetSourceEffectsAnew(s_TestSource, s_Sends);
}

void SoundEfxPanel::StopAll() {
  // Owner-0 sounds are stopped only if this panel was playing, so Shutdown on an idle panel leaves
  // other owner-0 sounds alone. The effect slots are cleared either way.
  if (playing) {
    playing = false;
    SoundManager::StopAllOfOwner(0);
  }
  SoundManagerOpenAL::ClearEffectSlots();
  s_TestSource = nullptr;
  s_TestBuffer = 0;
}

// Makes missing OpenAL objects, loads the current settings into them, rebuilds s_Sends and puts it
// on the test source if there is one. Play calls it before a source exists, to have the sends
// ready; OnSettingChanged calls it on a looping sound, to change it while it plays.
void SoundEfxPanel::ApplySettings() {
  if (!SoundManagerOpenAL::IsEFXUp()) {
    s_Sends.Clear();
    return;
  }
  for (sEffectSettings& e : s_Effects) {
    // A disabled effect keeps its objects and values, so enabling it again reuses the same ids.
    if (!e.enabled) continue;
    if (e.effect == 0) e.effect = SoundManagerOpenAL::CreateEffect();
    // Parameters are loaded even when useEfx is false; in that case only the sends below stay
    // empty.
    SoundManagerOpenAL::SetEffectParams(e.effect, e.kind, e.valueCount, e.values);
    if (e.wetFilterId == 0) e.wetFilterId = SoundManagerOpenAL::CreateFilter();
    ApplyFilterSettings(e.wetFilterId, e.wetFilter);
  }
  if (s_DirectFilterId == 0) s_DirectFilterId = SoundManagerOpenAL::CreateFilter();
  ApplyFilterSettings(s_DirectFilterId, s_DirectFilter);

  s_Sends.Clear();
  if (useEfx) {
    for (const sEffectSettings& e : s_Effects) {
      // Sends are packed in chain order without gaps. With the equalizer off and the other two on
      // in their initial order, the reverb takes send 0 and the compressor send 1. Enabled effects
      // beyond kMaxSends are left out, so the order also decides which ones are heard.
      if (!e.enabled || s_Sends.count >= SoundManagerOpenAL::kMaxSends) continue;
      s_Sends.sends[s_Sends.count].effect = e.effect;
      s_Sends.sends[s_Sends.count].sendFilter = e.wetFilterId;
      ++s_Sends.count;
    }
    // Set only with effects in use, so "Play without EFX" bypasses the direct filter as well as
    // the sends.
    s_Sends.directFilter = s_DirectFilterId;
  }
  // Taken anew: a slot loads an effect's new values only when the effect is
  // set on it again, and a newly enabled effect opens its slot.
  if (s_TestSource) SoundManagerOpenAL::SetSourceEffectsAnew(s_TestSource, s_Sends);
}

void SoundEfxPanel::Shutdown() {
  // Playback ends and the slots are cleared before the objects they use are deleted.
  StopAll();
  for (sEffectSettings& e : s_Effects) {
    if (e.effect != 0) {
      SoundManagerOpenAL::DeleteEffect(e.effect);
      SoundManagerOpenAL::CheckALError(__LINE__);
      // Zero marks the object as not made, so ApplySettings creates a new one on the next use and
      // a second Shutdown skips it.
      e.effect = 0;
    }
    if (e.wetFilterId != 0) {
      SoundManagerOpenAL::DeleteFilter(e.wetFilterId);
      SoundManagerOpenAL::CheckALError(__LINE__);
      e.wetFilterId = 0;
    }
  }
  if (s_DirectFilterId != 0) {
    SoundManagerOpenAL::DeleteFilter(s_DirectFilterId);
    SoundManagerOpenAL::CheckALError(__LINE__);
    s_DirectFilterId = 0;
  }
}

void SoundEfxPanel::ApplyFilterSettings(uint32_t filter, const sFilterSettings& settings) {
  // Slot 0 is the overall gain. Slot 1 holds the one band gain of a low-pass or high-pass filter;
  // a band-pass takes low frequencies in slot 1 and high in slot 2. Slots a type does not set stay
  // at 1.
  float values[3] = {settings.gain, 1.0f, 1.0f};
  switch (settings.type) {
    case FILTER_LOWPASS:
      values[1] = settings.gainHF;
      SoundManagerOpenAL::SetFilterParams(filter, SoundManagerOpenAL::FILTER_LOWPASS, values);
      break;
    case FILTER_HIGHPASS:
      values[1] = settings.gainLF;
      SoundManagerOpenAL::SetFilterParams(filter, SoundManagerOpenAL::FILTER_HIGHPASS, values);
      break;
    case FILTER_BANDPASS:
      values[1] = settings.gainLF;
      values[2] = settings.gainHF;
      SoundManagerOpenAL::SetFilterParams(filter, SoundManagerOpenAL::FILTER_BANDPASS, values);
      break;
    default:
      SoundManagerOpenAL::SetFilterParams(filter, SoundManagerOpenAL::FILTER_NONE, values);
      break;
  }
}

bool SoundEfxPanel::DrawFilterSettings(sFilterSettings& settings) {
  static const char* const kTypes[] = {"Off", "Low-pass", "High-pass", "Band-pass"};
  bool changed = false;
  for (int32_t i = 0; i < 4; ++i) {
    if (i > 0) ImGui::SameLine();
    // RadioButton also returns true for a click on the active type; the second test keeps that
    // from resetting the gains or reporting a change.
    if (ImGui::RadioButton(kTypes[i], settings.type == i) && settings.type != i) {
      // "Off" keeps the gains for when the filter comes back.
      if (i != FILTER_OFF) settings.gain = settings.gainHF = settings.gainLF = 1.0f;
      settings.type = i;
      changed = true;
    }
    RecordScoped(kTypes[i]);
  }
  // Reports through the captured changed flag. The clamp catches numbers typed outside 0 to 1.
  auto gainSlider = [&](const char* label, float* value) {
    if (Slider(label, value, 1, 0.0f, 1.0f, "%.3f")) {
      *value = std::clamp(*value, 0.0f, 1.0f);
      changed = true;
    }
    ImGui::SameLine();
    ImGui::TextColored(ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled), "[0.0, 1.0]");
  };
  // Only the gains that ApplyFilterSettings uses for the chosen type are offered.
  switch (settings.type) {
    case FILTER_LOWPASS:
      gainSlider("Gain", &settings.gain);
      gainSlider("Gain HF", &settings.gainHF);
      break;
    case FILTER_HIGHPASS:
      gainSlider("Gain", &settings.gain);
      gainSlider("Gain LF", &settings.gainLF);
      break;
    case FILTER_BANDPASS:
      gainSlider("Gain", &settings.gain);
      gainSlider("Gain LF", &settings.gainLF);
      gainSlider("Gain HF", &settings.gainHF);
      break;
    default:
      break;
  }
  return changed;
}

bool SoundEfxPanel::HighlightButton(const char* label, float width, bool highlighted) {
  if (!highlighted) return ImGui::Button(label, ImVec2(width, 0.0f));
  // The frame goes under the button, which is drawn first to know its size.
  ImDrawList* list = ImGui::GetWindowDrawList();
  // Two channels let drawing order differ from call order: the button goes into channel 1, the
  // fill into channel 0, and the merge puts channel 0 underneath.
  list->ChannelsSplit(2);
  list->ChannelsSetCurrent(1);
  const bool pressed = ImGui::Button(label, ImVec2(width, 0.0f));
  list->ChannelsSetCurrent(0);
  list->AddRectFilled(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                      ImGui::GetColorU32(ImGuiCol_PlotHistogram), ImGui::GetStyle().FrameRounding);
  list->ChannelsMerge();
  return pressed;
}

void SoundEfxPanel::BuildClipboardText(char* out, int32_t size) {
  if (!out || size <= 0) return;
  out[0] = '\0';
  TextBuilder text{out, size};
  text.Add("<SoundEffect ID=\"change_me\">\n");
  for (const sEffectSettings& e : s_Effects) {
    if (!e.enabled) continue;
    // Values go out in index order with four decimals. An enabled compressor at its default gives
    // type="Compressor" properties="1.0000".
    text.Add("    <EFX type=\"%s\" properties=\"", e.name);
    for (int32_t i = 0; i < e.valueCount && i < kMaxValues; ++i)
      text.Add(i > 0 ? " %.4f" : "%.4f", double(e.values[i]));
    text.Add("\" />\n");
  }
  text.Add("</SoundEffect>");
}

// A looping sound takes the change at once, and is started if it was silent. Otherwise the change
// only raises pendingRestart, so dragging a slider does not restart the sound on every frame; Draw
// replays it once the widget is released.
void SoundEfxPanel::OnSettingChanged() {
  if (loop) {
    ApplySettings();
    if (!playing) Play(true);
  } else {
    pendingRestart = true;
  }
}

bool SoundEfxPanel::DrawEffect(sEffectSettings& e) {
  bool changed = false;
  g_RecordScope = e.name;
  if (e.kind == SoundManagerOpenAL::EFFECT_PARAMS_EAXREVERB) {
    const SoundManager::sEffectDef* shown =
        selectedPreset ? SoundManager::FindEffectDefinition(selectedPreset) : nullptr;
    const uint32_t picked = ComboList(
        "Preset", shown && shown->id ? shown->id : kCustom, selectedPreset, [](std::vector<sNamedHash>& out) {
          for (const auto& entry : SoundManager::s_EffectDefinitions) {
            const SoundManager::sEffectDef* def = entry.second;
            if (!def || !def->id) continue;
            for (int32_t i = 0; i < def->entryCount && i < SoundManager::kMaxEffectEntries; ++i) {
              // One reverb entry is enough to list a definition; the break keeps one with several
              // from appearing twice.
              if (def->entries[i].kind != SoundManager::EFFECT_REVERB) continue;
              out.push_back({def->id, entry.first});
              break;
            }
          }
        });
    if (const SoundManager::sEffectDef* def = picked ? SoundManager::FindEffectDefinition(picked) : nullptr) {
      for (int32_t i = 0; i < def->entryCount && i < SoundManager::kMaxEffectEntries; ++i) {
        const SoundManager::sEffectEntry& entry = def->entries[i];
        if (entry.kind != SoundManager::EFFECT_REVERB) continue;
        // The first reverb entry is loaded, matching the list's test. The clamp keeps the copy
        // inside the kMaxValues floats of e.values.
        e.valueCount = std::clamp(entry.valueCount, 0, kMaxValues);
        memcpy(e.values, entry.values, sizeof(float) * size_t(e.valueCount));
        break;
      }
      selectedPreset = picked;
      changed = true;
    }
  }

  for (int32_t i = 0; i < e.propertyCount; ++i) {
    const Property& p = e.properties[i];
    const int32_t components = p.type == 1 ? 3 : 1;
    // A row that would reach past the values array is skipped; for a vector, all three slots must
    // fit.
    if (p.index < 0 || p.index + components > kMaxValues) continue;
    float* values = e.values + p.index;
    if (Slider(p.label, values, components, p.min, p.max, p.format)) {
      for (int32_t k = 0; k < components; ++k) values[k] = std::clamp(values[k], p.min, p.max);
      // A hand-edited reverb no longer matches its preset, so the list goes back to "<custom>".
      if (e.kind == SoundManagerOpenAL::EFFECT_PARAMS_EAXREVERB) selectedPreset = 0;
      changed = true;
    }
    RangeHint(p.min, p.max);
  }

  ImGui::Text("%s Filter (wet signal)", e.name);
  // The reverb has its own "Gain", "Gain HF" and "Gain LF" sliders; this extra id level keeps them
  // apart from the wet filter's sliders of the same names.
  ImGui::PushID("wet");
  char scope[32];
  snprintf(scope, sizeof(scope), "%s wet", e.name);
  g_RecordScope = scope;
  if (DrawFilterSettings(e.wetFilter)) changed = true;
  // scope is a local array, so the global must stop pointing at it before the function returns.
  g_RecordScope = "";
  ImGui::PopID();
  return changed;
}

void SoundEfxPanel::Draw() {
  // A change waits until no widget is held, then plays again.
  if (labelWidth <= 0.0f) labelWidth = MeasureLabelWidth();
  // The restart always uses effects, so editing a setting after "Play without EFX" switches back
  // to the full chain.
  if (pendingRestart && !ImGui::IsAnyItemActive()) {
    pendingRestart = false;
    ApplySettings();
    Play(true);
  }
  if (playing && !SoundManagerOpenAL::IsBufferPlaying(s_TestBuffer)) {
    playing = false;
    s_TestSource = nullptr;  // the pool may give the source to another sound
  }

  // ImGui wants EndChild even when BeginChild returns false, hence the call before the early
  // return.
  if (!ImGui::BeginChild("##sound_efx_panel")) {
    ImGui::EndChild();
    return;
  }
  const ImGuiStyle& style = ImGui::GetStyle();
  // Leaves room on the right for the label and range hint. The floor of 1 matters in a narrow
  // panel: ImGui reads a negative item width as a distance from the right edge.
  const float itemWidth = ImGui::GetContentRegionAvail().x - labelWidth - 2.0f * style.WindowPadding.x;
  ImGui::PushItemWidth(itemWidth > 1.0f ? itemWidth : 1.0f);
  const bool efx = SoundManagerOpenAL::IsEFXUp();

  // Loop and the play buttons.
  g_RecordScope = "";
  ImGui::Checkbox("Loop", &loop);
  Editor_RecordWidget("Loop");
  // A width of -FLT_MIN stretches the button to the right edge. The highlight marks the current
  // state, so exactly one of the three buttons has it.
  if (HighlightButton("Play using EFX", -FLT_MIN, playing && useEfx)) Play(true);
  Editor_RecordWidget("Play using EFX");
  if (HighlightButton("Play without EFX", -FLT_MIN, playing && !useEfx)) Play(false);
  Editor_RecordWidget("Play without EFX");
  if (HighlightButton("Stop", -FLT_MIN, !playing)) StopAll();
  Editor_RecordWidget("Stop");

  // The sound.
  {
    const SoundManager::sSoundDef* shown = SoundManager::FindDefinition(soundHash);
    g_RecordScope = "Sound";
    const uint32_t picked =
        ComboList("Sound", shown ? shown->name : "", soundHash, [](std::vector<sNamedHash>& out) {
          out.reserve(SoundManager::s_Definitions.size());
          for (const auto& entry : SoundManager::s_Definitions)
            out.push_back({entry.second.name, entry.first});
        });
    // Choosing a sound only stores its hash; it is heard from the next Play, including one caused
    // by a changed setting.
    if (picked) soundHash = picked;
  }

  if (!efx) {
    // The one line shown without the effect extension: the sound plays dry.
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::TextWrapped("%s", Editor_Text("@ed_soundefx_noefx"));
    Editor_RecordWidget("@ed_soundefx_noefx");
    ImGui::PopItemWidth();
    ImGui::EndChild();
    return;
  }

  // The direct filter.
  ImGui::Spacing();
  ImGui::Separator();
  ImGui::PushID("#effects_filtering");
  ImGui::TextUnformatted("Direct Filter (dry signal)");
  g_RecordScope = "Direct";
  if (DrawFilterSettings(s_DirectFilter)) OnSettingChanged();
  ImGui::PopID();

  // The effects, in the order they apply.
  ImGui::Spacing();
  ImGui::Separator();
  ImGui::PushID("#effects_ordering");
  ImGui::TextUnformatted("Effects");
  // The swap is noted here and done after the loop, so the array does not change while its rows
  // are being drawn.
  int32_t swapFrom = -1, swapTo = -1;
  for (int32_t i = 0; i < kEffectCount; ++i) {
    sEffectSettings& e = s_Effects[i];
    char shown[48], label[96];
    snprintf(shown, sizeof(shown), "%d: %s", int(i), e.name);
    // The id follows the effect, so a drag stays on it across swaps.
    snprintf(label, sizeof(label), "%s###%s", shown, e.name);
    if (ImGui::Checkbox(label, &e.enabled)) {
      // Checkbox has already flipped the flag at this point; flipping it back undoes the release
      // that ended a drag.
      if (g_ReorderedWhileHeld)
        e.enabled = !e.enabled;
      else
        OnSettingChanged();
    }
    Editor_RecordWidget(shown);
    // The row is still held but the mouse has left it, which is the sign of a reorder. Dragging
    // row 1 downwards gives dy > 0 and swaps it with row 2; dragging row 0 upwards gives -1 and is
    // ignored.
    if (ImGui::IsItemActive() && !ImGui::IsItemHovered() && swapFrom < 0) {
      const float dy = ImGui::GetMouseDragDelta(ImGuiMouseButton_Left).y;
      const int32_t to = dy < 0.0f ? i - 1 : i + 1;
      if (dy != 0.0f && to >= 0 && to < kEffectCount) {
        swapFrom = i;
        swapTo = to;
      }
    }
  }
  // Cleared after the rows, because the release is reported inside the loop in the frame where the
  // button is already up.
  if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) g_ReorderedWhileHeld = false;
  if (swapFrom >= 0) {
    // Whole settings move, including the OpenAL ids, so each effect keeps its own objects in its
    // new place.
    std::swap(s_Effects[swapFrom], s_Effects[swapTo]);
    // Drag distance is counted afresh from here, so each further swap needs new movement.
    ImGui::ResetMouseDragDelta(ImGuiMouseButton_Left);
    g_ReorderedWhileHeld = true;
    OnSettingChanged();
  }
  ImGui::TextColored(ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled),
                     "Hint: Drag checkboxes up and down to re-order.");
  ImGui::PopID();

  // The settings of each enabled effect.
  bool anyEnabled = false;
  ImGui::PushID("#effect_properties");
  for (sEffectSettings& e : s_Effects) {
    if (!e.enabled) continue;
    anyEnabled = true;
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Text("%s Effect", e.name);
    // The effect's name separates widgets that share labels, such as every wet filter's "Off" and
    // "Gain".
    ImGui::PushID(e.name);
    if (DrawEffect(e)) OnSettingChanged();
    ImGui::PopID();
  }
  ImGui::PopID();

  if (anyEnabled)
    ImGui::TextColored(ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled),
                       "Hint: Ctrl + Mouse LB on sliders for keyboard input.");

  // The settings as XML on the clipboard.
  ImGui::Spacing();
  ImGui::Separator();
  if (ImGui::Button("Copy XML to clipboard (sans filters)")) {
    char text[kClipboardSize];
    BuildClipboardText(text, kClipboardSize);
    ImGui::SetClipboardText(text);
  }
  Editor_RecordWidget("Copy XML to clipboard (sans filters)");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", Editor_Text("@ed_soundefx_copy_ttip"));
  ImGui::PopItemWidth();
  ImGui::EndChild();
}
