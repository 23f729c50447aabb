#pragma once
// The sound front end's tables: the definitions read from "data/sounds"
// (every sound ID with its variants, volume channel and flags), the effect
// definitions read from "data/sounds/effects", and the loaded-sound records
// that hold the OpenAL data of each variant once it is used; and the front end
// through which the game plays sound by ID: random variants, the voice queue,
// delayed plays, channel volumes and zone reverb. SoundManager is a static
// class; its state lives in these tables. Game thread only.
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "core/array.h"
#include "platform/inputqueue.h"
#include "core/maths.h"
#include "core/utils.h"

namespace tinyxml2 {
class XMLElement;
}
struct sSoundZone;
class ISoundZones;

class SoundManager {
 public:
  static constexpr int32_t kNameSize = 48;   // 47 characters
  static constexpr int32_t kPathSize = 128;  // 127 characters
  static constexpr int32_t kJoinedNameMax = 127;
  // The handle of a sample that stays refused: nothing plays it, nothing reads it again.
  static constexpr uint32_t kRefusedHandle = 0xFFFFFFFFu;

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
    uint32_t handle;   // buffer name, or a stream key; 0 not loaded; kRefusedHandle refused
    int32_t duration;  // milliseconds
    int8_t channel;
    bool overlap;
    int32_t size;  // bytes of sample data (48000 for a stream)
  };

  static constexpr int32_t kNumVolumes = 4;  // master and the three channels
  static constexpr int32_t kUpdateIntervalMs = 33;
  static constexpr int32_t kVoiceQueueSize = 2;
  static constexpr int32_t kMaxFireSounds = 16;

  struct sPlayParams {
    int32_t delay = 0;  // ms; 0 and 1 play at once, 2 or more wait in the delayed list
    bool loop = false;
    bool noEffects = false;  // no zone reverb, no muffling
    float volume = 1.0f;     // times the channel volume
    float pitch = 1.0f;
    const sHashedString* effect = nullptr;  // an extra effect of the library, by its text
  };

  // A voice line waiting or playing, or a delayed play.
  struct sQueuedSound {
    uint32_t soundHash;
    uint32_t variantHash;
    int32_t remaining;  // ms
    int32_t ownerId;
    bool hasPosition;
    bool loop;
    bool noEffects;
    Vector3 position;
    float volume;
  };

  // ---- the front end
  // 0, or the device's error (sound then stays unavailable). Plays asked
  // for while the device was awaited start now.
  static int32_t Init();
  static void Shutdown();
  // The device opens later (start-up does not wait for it): until Init,
  // plays and voice lines are kept, and stops drop the kept ones.
  static void AwaitDevice();
  static bool IsAwaitingDevice() { return s_AwaitingDevice; }
  static int32_t KeptForDeviceCount();
  // Plays one variant (variantHash 0 picks one); returns the variant played,
  // or the ID's hash while sound is unavailable.
  static uint32_t Play(const sHashedString& id, uint32_t variantHash, int32_t ownerId, const sPlayParams& params,
                       const Vector3* position);
  // Plays a voice line now, or queues it behind the one playing.
  static uint32_t QueuePlay(const sHashedString& id, int32_t ownerId, const Vector3* position);
  static void Stop(const sHashedString& id, int32_t ownerId);
  static void StopAllOfOwner(int32_t ownerId);
  // Everything that has an owner; the delayed list is kept.
  static void StopEntitySounds();
  static void StopAll();
  static void PauseSound(const sHashedString& id, int32_t ownerId);
  static void ResumeSound(const sHashedString& id, int32_t ownerId);
  static void SetVolumes(float master, float music, float game);
  // Once per client frame with the camera as listener.
  static void Update(int32_t frameMs, const Vector3& position, const Vector3& forward, const Vector3& up,
                     const Vector3& velocity);
  static void UpdatePlaying(const sHashedString& id, int32_t ownerId, float volume, const Vector3& position);
  static void PreloadSound(const sHashedString& id);
  static sLoadedSound* LoadVariant(const sSoundDef* definition);
  static sLoadedSound* GetSoundData(uint32_t variantHash);
  static uint32_t PickVariant(const sHashedString& id);
  static bool HasSound(const sHashedString& id) { return FindDefinition(id.hash) != nullptr; }
  static bool HasSound(uint32_t hash) { return FindDefinition(hash) != nullptr; }
  // A pack of that name (a voice) was read.
  static bool HasPack(uint32_t hash) { return s_Packs.count(hash) != 0; }
  // The OpenAL effects of a library effect, loaded on first use.
  static Array<uint32_t>* GetEffect(const sHashedString& effectId);
  static Array<uint32_t>* LoadEffect(const sHashedString& effectId);
  // A random non-streamed sound whose name contains "_fire"; 0 when none.
  static uint32_t PickRandomFireSound();
  // Drops the index-th waiting voice line, keeping the others in order.
  static void RemoveQueuedAt(int32_t index);
  // The zones positional sounds take their reverb from (the client's
  // sound-shader entities and roofs); null: none.
  static void SetZones(ISoundZones* zones) { s_Zones = zones; }
  // The "Sound debug" window's fields (inside the caller's ImGui frame).
  static void DrawDebugWindow();

  static bool s_Available;
  static bool s_AwaitingDevice;
  static bool s_DebugSounds;  // "Debug sounds" of the tuning branch "Sound"
  static float s_Volumes[kNumVolumes];
  static int32_t s_UpdateCountdown;
  static CircularStaticQueue<sQueuedSound, kVoiceQueueSize> s_VoiceQueue;
  static sQueuedSound s_ActiveVoice;  // soundHash 0: no voice
  static Array<sQueuedSound> s_Delayed;
  static std::unordered_map<uint32_t, Array<uint32_t>*> s_Effects;
  static Array<uint32_t> s_SpareEffects;
  static ISoundZones* s_Zones;

  // ---- the definition tables
  // Makes or overwrites the definition of one name.
  static sSoundDef* CreateSoundEntry(const char* name, const char* path, const char* channel, bool preload,
                                     bool stream, bool overlap);
  // One "Sound" element; packName is the pack's name, or null at top level.
  static void ReadSoundElement(const tinyxml2::XMLElement* element, const char* packName);
  // One sound definition file (root "Sounds"); false when it could not be
  // read or has another root. Fatal: a parse error shows the error box (the
  // game's own files; a mod's file is only logged).
  static bool LoadSoundsFile(const char* path, bool fatal = true);
  // One effect file (root "SoundEffects"); as LoadSoundsFile.
  static bool MergeEffectsLibrary(const char* path, bool fatal = true);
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
  // The hashes of the packs' names.
  static std::unordered_set<uint32_t> s_Packs;
};

// A linear volume as an OpenAL gain: v from 1 up, else |log10(max(1 - v, 0.1))|.
float Sound_VolumeToGain(float volume);
