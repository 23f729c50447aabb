#pragma once
// The OpenAL back end under SoundManager: the playback device and context,
// the listener, and a fixed pool of 32 sources with what each one plays.
// A static class whose state lives in globals; game thread only (stream
// workers touch only their own stream records, see soundfiles.h).
#include <cstdint>

#include "common/kernel/maths.h"

// Effect sends of one source: a filter on the dry path and up to three
// effects, each with a filter on its send.
struct sSoundEffectSends {
  struct sSend {
    uint32_t effect;
    uint32_t sendFilter;
  };
  uint32_t directFilter;
  int32_t count;
  sSend sends[3];

  void Clear() { *this = sSoundEffectSends{}; }
};

class SoundManagerOpenAL {
 public:
  static constexpr int32_t kMaxSources = 32;
  static constexpr int32_t kRequestedFrequency = 44100;
  static constexpr int32_t kRequestedSends = 3;

  // An auxiliary effect slot and the effect loaded in it.
  struct sEffectSlot {
    uint32_t slot;
    uint32_t effect;
  };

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

  // Effects come up with the playback issue; until then sounds play dry.
  static void InitEFX();
  static bool IsDeviceOpen();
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
};
