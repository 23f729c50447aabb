#pragma once
// STAND-IN for the sound system (SoundManager, SoundManagerOpenAL) until it
// lands: plays nothing, records every play, stop and effect change in the
// stand-in journal, and keeps one playing source per sound started so the
// music's effects have something to go to.
#include <cstdint>
#include <unordered_map>

#include "common/kernel/maths.h"
#include "common/kernel/utils.h"

class SoundManager {
 public:
  struct sPlayParams {
    int32_t delay = 0;  // ms; 0 and 1 play at once
    bool loop = false;
    bool noEffects = false;
    float volume = 1.0f;
    float pitch = 1.0f;
    const void* effect = nullptr;
  };
  struct sLoadedSound {
    uint32_t handle = 0;
    int32_t duration = 0;  // ms
  };

  // 0 on success.
  static int32_t Init();
  static void Shutdown();
  static void SetVolumes(float master, float music, float game);
  struct sSoundDef {
    uint32_t hash = 0;
    bool preload = false;
  };

  // Returns the variant played (the id's hash here).
  static uint32_t Play(const sHashedString& id, uint32_t variantHash, int32_t ownerId,
                       const sPlayParams& params, const Vector3* position);
  static void Stop(const sHashedString& id, int32_t ownerId);
  static void StopAll();
  // Stops every sound that an entity owns.
  static void StopEntitySounds();
  static sLoadedSound* LoadVariant(const sSoundDef* definition);
  static sLoadedSound* GetSoundData(uint32_t variantHash);

  // Stand-in controls for tests: Init's answer and the length of every sound.
  static std::unordered_map<uint32_t, sSoundDef> s_Definitions;
  static int32_t initResult;
  static int32_t soundLengthMs;
};

class SoundManagerOpenAL {
 public:
  enum eFilterType : int32_t { FILTER_LOWPASS = 1 };
  struct sSends {
    uint32_t directFilter = 0;
    int32_t count = 0;
  };
  struct sSource {
    uint32_t soundHash = 0;  // 0: free
    int32_t ownerId = 0;
    sSends sends;
  };
  static constexpr int32_t kMaxSources = 32;

  // 0 on failure.
  static uint32_t CreateFilter();
  static void SetFilterParams(uint32_t filter, int32_t type, const float* values);
  static void SetSourceEffects(sSource* source, const sSends* sends);
  static sSource sources[kMaxSources];
};
