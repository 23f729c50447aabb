#pragma once
// The OpenAL back end under SoundManager: the playback device and context,
// the listener, and a fixed pool of 32 sources with what each one plays.
// A static class whose state lives in globals; game thread only (stream
// workers touch only their own stream records, see soundfiles.h).
#include <cstdint>

#include "core/maths.h"

// Effect sends of one source: a filter on the dry path and up to three
// effects, each with a filter on its send.
struct sSoundEffectSends {
  struct sSend {
    uint32_t effect = 0;
    uint32_t sendFilter = 0;
  };
  uint32_t directFilter = 0;
  int32_t count = 0;
  sSend sends[3] = {};

  void Clear() { *this = sSoundEffectSends{}; }
  // Same filter, count and pairs (entries past the count do not matter).
  bool SameAs(const sSoundEffectSends& o) const;
};

// Distance fall-off and reverb wetness: read by plays and source updates,
// tuned live in the "Sound debug" window.
struct sSoundDistance {
  float minDist = 13.0f;
  float maxDist = 30.0f;
  float minVolAtMaxDist = 0.45f;  // the gain reached at maxDist
  float wetnessAtMaxDist = 0.15f;
  float lastWetness = 0.0f;  // of the last source updated, for the debug window
};
extern sSoundDistance g_SoundDistance;

// The OpenAL maximum distance at which the linear fall-off reaches 0, so the
// gain at maxDist is minVolAtMaxDist. Always finite: the fall-off keeps a
// share of at least 0.001 and maxDist stays at least 0.001 past minDist.
float Sound_MaxDistance(const sSoundDistance& d);
// maxDistance - minDist, never below 0.001, so nothing divides by zero.
inline float Sound_DistanceSpan(float minDist, float maxDistance) {
  const float span = maxDistance - minDist;
  return span >= 0.001f ? span : 0.001f;
}

// The equalizer that positional sounds are sent through, and the two
// low-pass filters that cross-fade dry and muffled with distance.
class MuffledEffect {
 public:
  static constexpr int32_t kEqValues = 10;
  uint32_t effect = 0;        // equalizer
  uint32_t directFilter = 0;  // low-pass on the dry path
  uint32_t sendFilter = 0;    // low-pass on the muffled send
  float eq[kEqValues] = {};

  // Makes the effect and both filters with their starting values.
  void Create();
  // Sets the equalizer again from eq.
  void ApplyEq();
  // Adds the muffled send unless present; false (with a warning) when all
  // three sends are taken.
  bool AddTo(sSoundEffectSends* sends) const;
  // Deletes the effect and both filters.
  void Release();
};
extern MuffledEffect g_MuffledEffect;

class SoundManagerOpenAL {
 public:
  static constexpr int32_t kMaxSources = 32;
  static constexpr int32_t kMaxEffectSlots = 32;
  // Fewer slots than this leave effects off.
  static constexpr int32_t kMinEffectSlots = 8;
  static constexpr int32_t kMaxSends = 3;
  static constexpr int32_t kRequestedFrequency = 44100;
  static constexpr int32_t kRequestedSends = 3;

  // An auxiliary effect slot and the effect loaded in it.
  struct sEffectSlot {
    uint32_t slot;
    uint32_t effect;
  };

  // First in, first out, with running write and read counts.
  struct sSlotQueue {
    sEffectSlot* items[kMaxEffectSlots] = {};
    uint32_t write = 0;
    uint32_t read = 0;
    int32_t Size() const { return int32_t(write - read); }
    void Push(sEffectSlot* slot) {
      if (Size() < kMaxEffectSlots) items[write++ % kMaxEffectSlots] = slot;
    }
    sEffectSlot* Pop() { return Size() > 0 ? items[read++ % kMaxEffectSlots] : nullptr; }
    void Clear() { write = read = 0; }
  };

  // Kinds of SetEffectParams (the effect files number theirs differently).
  enum eEffectParams : int32_t { EFFECT_PARAMS_EQUALIZER = 0, EFFECT_PARAMS_EAXREVERB = 1, EFFECT_PARAMS_COMPRESSOR = 2 };
  static constexpr int32_t kReverbValues = 27;
  // Filter types of SetFilterParams: the effect extension's own values
  // (FILTER_NONE lets everything through).
  enum eFilterType : int32_t { FILTER_NONE = 0, FILTER_LOWPASS = 1, FILTER_HIGHPASS = 2, FILTER_BANDPASS = 3 };

  struct sSource {
    uint32_t id;         // OpenAL source name
    uint32_t buffer;     // buffer attached, or the key of the stream feeding it
    uint32_t soundHash;  // the sound ID it plays
    int32_t ownerId;
    int32_t state;  // last known AL_INITIAL, AL_PLAYING, AL_PAUSED or AL_STOPPED
    bool is2D;
    bool looping;
    bool isStream;
    bool noEffects;
    int32_t slotCount;
    sEffectSlot* slots[3];
    sSoundEffectSends sends;
    Vector3 position;
  };

  // 0, or -1 when no device could be used.
  static int32_t Init();
  static void Shutdown();
  // True when OpenAL reported an error (which is logged with the caller's line).
  static bool CheckALError(int line);

  // Starts a sound on a source of the pool; null when nothing was started.
  static sSource* PlaySound(uint32_t buffer, uint32_t soundHash, int32_t ownerId, const Vector3* position, bool loop,
                            float gain, float referenceDistance, float maxDistance, float minGain, float pitch,
                            const sSoundEffectSends* sends, bool noEffects, bool overlap);
  static sSource* PickSource(uint32_t soundHash, int32_t ownerId, bool overlap);
  static void RefreshSourceStates();
  static void StopSource(sSource* source);
  static void StopOwnerSound(uint32_t buffer, int32_t ownerId);
  static void DeleteSoundBuffer(uint32_t buffer);
  static void SetSoundGain(uint32_t buffer, int32_t ownerId, float volume);
  static bool IsBufferPlaying(uint32_t buffer);
  static void UpdateSources(const Vector3& position, const Vector3& forward, const Vector3& up, const Vector3& velocity,
                            float masterVolume, float maxDistance);
  // Wetness, muffling and reverb level of one positional source by its distance.
  static void UpdateDistanceEffects(sSource* source, float maxDistance);

  // Effects: entry points, slots and the muffling objects (context current).
  static void InitEFX();
  // 0 on failure (or while effects are off).
  static uint32_t CreateEffect();
  static uint32_t CreateFilter();
  // Deletes an effect or filter of CreateEffect / CreateFilter (0 is ignored).
  static void DeleteEffect(uint32_t effect);
  static void DeleteFilter(uint32_t filter);
  static void SetEffectParams(uint32_t effect, int32_t kind, int32_t count, const float* values);
  // type is an eFilterType (AL_FILTER_NULL, AL_FILTER_LOWPASS, AL_FILTER_HIGHPASS or AL_FILTER_BANDPASS).
  static void SetFilterParams(uint32_t filter, int32_t type, const float* values);
  // A slot from the free queue; when it is empty, slots of stopped sources
  // are taken back first. Null (with a warning) when none can be had.
  static sEffectSlot* GetFreeEffectSlot();
  static void ReleaseEffectSlots(sSource* source);
  // Every slot silent and empty; sources keep holding theirs.
  static void ClearEffectSlots();
  static void SetSourceEffects(sSource* source, const sSoundEffectSends& sends);
  // As SetSourceEffects, with the source's slots taken anew and opened fully
  // (slots emptied by ClearEffectSlots sound again).
  static void SetSourceEffectsAnew(sSource* source, const sSoundEffectSends& sends);

  static bool IsDeviceOpen();
  // Effects came up with enough slots.
  static bool IsEFXUp() { return s_EFXUp; }
  // Dynamic reverb: the option is set and effects came up.
  static bool IsDynamicReverbOn();

  static sSource s_Sources[kMaxSources];
  static int32_t s_NumSources;
  // The listener as last set.
  static Vector3 s_ListenerPosition;
  static Vector3 s_ListenerForward;
  static Vector3 s_ListenerUp;
  static Vector3 s_ListenerVelocity;
  static bool s_EFXUp;
  static sEffectSlot s_EffectSlots[kMaxEffectSlots];
  static int32_t s_EffectSlotCount;
  static sSlotQueue s_FreeSlots;
};
