#pragma once
// The editor's sound effect test panel: plays a defined sound through a
// hand-built chain (a dry filter, then an equalizer, an EAX reverb and a
// compressor, each with a filter on its send), lets the user shape and
// reorder the chain by ear, load reverb presets of the effect library, and
// copies the chain as a "SoundEffect" element to the clipboard. It plays
// only owner-0 sounds and silences every other owner-0 sound when it starts.
#include <cstdint>

#include "client/sound/soundmanageropenal.h"

class SoundEfxPanel {
 public:
  static constexpr int32_t kEffectCount = 3;
  static constexpr int32_t kMaxValues = 30;
  static constexpr int32_t kClipboardSize = 1024;

  enum eFilterType : int32_t { FILTER_OFF = 0, FILTER_LOWPASS = 1, FILTER_HIGHPASS = 2, FILTER_BANDPASS = 3 };

  struct sFilterSettings {
    int32_t type = FILTER_OFF;
    float gain = 1.0f;
    float gainHF = 1.0f;
    float gainLF = 1.0f;
  };

  // One slider: `type` 0 edits one value at `index`, 1 three from there.
  struct sEffectProperty {
    int32_t index;
    const char* label;
    float min, max, def;
    int32_t type;
    const char* format;
  };

  struct sEffectSettings {
    uint32_t effect = 0;  // OpenAL effect, 0 until made
    bool enabled = false;
    const char* name = "";
    int32_t kind = 0;  // SoundManagerOpenAL::eEffectParams
    const sEffectProperty* properties = nullptr;
    int32_t propertyCount = 0;
    float values[kMaxValues] = {};
    int32_t valueCount = 0;
    sFilterSettings wetFilter;
    uint32_t wetFilterId = 0;  // OpenAL filter, 0 until made
  };

  void Init();
  void Draw();
  void Play(bool withEfx);
  void StopAll();
  void ApplySettings();
  // StopAll, then every OpenAL object of the chain deleted (made again on next use).
  void Shutdown();

  static bool DrawFilterSettings(sFilterSettings& settings);
  static void ApplyFilterSettings(uint32_t filter, const sFilterSettings& settings);
  // An ImGui button, drawn over a filled frame when highlighted.
  static bool HighlightButton(const char* label, float width, bool highlighted);
  // The chain as a "SoundEffect" element (filters left out), cut to kClipboardSize - 1 bytes.
  static void BuildClipboardText(char* out, int32_t size);

  uint32_t soundHash = 0;
  bool playing = false;
  bool loop = false;
  bool useEfx = true;
  bool pendingRestart = false;
  float labelWidth = 0.0f;
  uint32_t selectedPreset = 0;  // hash of the effect definition shown; 0: "<custom>"

  // Shared by every panel of the program: settings outlive the editor.
  static sFilterSettings s_DirectFilter;
  static sEffectSettings s_Effects[kEffectCount];  // in chain order
  static sSoundEffectSends s_Sends;
  static SoundManagerOpenAL::sSource* s_TestSource;
  static uint32_t s_TestBuffer;  // the buffer the test source was given
  static uint32_t s_DirectFilterId;

 private:
  void OnSettingChanged();
  bool DrawEffect(sEffectSettings& effect);
};
