#pragma once
// The sound front end's tables: the definitions read from "data/sounds"
// (every sound ID with its variants, volume channel and flags), the effect
// definitions read from "data/sounds/effects", and the loaded-sound records
// that hold the OpenAL data of each variant once it is used. SoundManager is
// a static class; its state lives in these tables.
#include <cstdint>
#include <unordered_map>

namespace tinyxml2 {
class XMLElement;
}

class SoundManager {
 public:
  static constexpr int32_t kNameSize = 48;   // 47 characters
  static constexpr int32_t kPathSize = 128;  // 127 characters
  static constexpr int32_t kJoinedNameMax = 127;

  // Volume channels; index 0 of the channel volumes is the master volume.
  enum eChannel : int32_t { CHANNEL_MUSIC = 1, CHANNEL_GAME = 2, CHANNEL_AMBIENTAL = 3 };

  // One definition or one variant of a sound ID.
  struct sSoundDef {
    sSoundDef* next;  // the next variant of the same ID (not owned)
    uint32_t hash;    // of the full name, 0 for an empty name
    char name[kNameSize];
    char path[kPathSize];
    int32_t channel;
    bool preload;
    bool stream;
    bool overlap;
  };

  static constexpr int32_t kMaxEffectEntries = 2;
  static constexpr int32_t kMaxEffectValues = 30;
  // Effect kinds as the effect files number them.
  enum eEffectKind : int32_t { EFFECT_REVERB = 0, EFFECT_EQUALIZER = 1 };

  struct sEffectEntry {
    int32_t kind;
    float values[kMaxEffectValues];
    int32_t valueCount;
  };

  // One named effect: up to two reverb or equalizer entries.
  struct sEffectDef {
    char* id;            // owned; null when missing or empty
    int32_t entryCount;  // 0 to 2
    int32_t index;       // position among its file's "SoundEffect" elements; -1 when not from a file
    sEffectEntry entries[kMaxEffectEntries];
  };

  // The OpenAL data of one variant once it has been loaded.
  struct sLoadedSound {
    uint32_t handle;   // buffer name, or a stream key; 0 not loaded; 0xFFFFFFFF format refused
    int32_t duration;  // milliseconds
    int8_t channel;
    bool overlap;
    int32_t size;  // bytes of sample data (48000 for a stream)
  };

  // Makes or overwrites the definition of one name.
  static sSoundDef* CreateSoundEntry(const char* name, const char* path, const char* channel, bool preload,
                                     bool stream, bool overlap);
  // One "Sound" element; packName is the pack's name, or null at top level.
  static void ReadSoundElement(const tinyxml2::XMLElement* element, const char* packName);
  // One sound definition file (root "Sounds").
  static void LoadSoundsFile(const char* path);
  // One effect file (root "SoundEffects").
  static void MergeEffectsLibrary(const char* path);
  // Every definition file of "data/sounds", then every effect file of
  // "data/sounds/effects", over all search roots in list order.
  static void LoadDefinitionFiles();
  // Frees the effect definitions and empties the definition table.
  static void ClearDefinitions();

  static sSoundDef* FindDefinition(uint32_t hash);
  static sEffectDef* FindEffectDefinition(uint32_t hash);

  // Definitions by name hash; the map's nodes hold them, so pointers to a
  // definition stay valid while the table grows.
  static std::unordered_map<uint32_t, sSoundDef> s_Definitions;
  // Effect definitions by ID hash (records owned).
  static std::unordered_map<uint32_t, sEffectDef*> s_EffectDefinitions;
  // Loaded variants by variant hash.
  static std::unordered_map<uint32_t, sLoadedSound> s_LoadedSounds;
};

// A linear volume as an OpenAL gain: v from 1 up, else |log10(max(1 - v, 0.1))|.
float Sound_VolumeToGain(float volume);
