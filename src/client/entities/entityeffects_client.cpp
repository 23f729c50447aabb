/*
 * Passes effect requests on to the sound manager, the main camera and the lighting state. Apart
 * from the limiter in LogAllowed nothing is stored here; Shake, Now and FindEquipment do nothing
 * or give 0 or null while the global object they need is missing.
 */
#include "client/entities/entityeffects_client.h"

#include "client/game_client.h"
#include "client/sound/soundmanager.h"
#include "services/chroma.h"
#include "core/networkprotocol/networkprotocol.h"
#include "core/ratelimit.h"
#include "common/objectlibrary/objectlibrary.h"

namespace EntityEffects {

uint32_t Play(const sHashedString& sound, int32_t ownerId, const Vector3& at, bool loop, int32_t delayMs,
              float volume) {
  if (sound.hash == 0 || !SoundManager::HasSound(sound)) return 0;
  SoundManager::sPlayParams params;
  params.loop = loop;
  params.delay = delayMs;
  params.volume = volume;
  return SoundManager::Play(sound, 0, ownerId, params, &at);
}

int32_t SoundLength(uint32_t variant) {
  if (variant == 0 || !SoundManager::s_Available) return 0;
  const SoundManager::sLoadedSound* data = SoundManager::GetSoundData(variant);
  // A sound whose handle is 0 or 0xFFFFFFFF reports 0, whatever its duration field holds.
  return data && data->handle != 0 && data->handle != 0xFFFFFFFFu ? data->duration : 0;
}

void Shake(int32_t ms, float strength) {
  if (!g_GameClient) return;
  // Replaces a shake still running instead of adding to it, so a weak one cuts a strong one short.
  g_GameClient->mainCamera.shakeTimeMs = ms;
  g_GameClient->mainCamera.shakeStrength = strength;
}

void Flash(uint32_t centre) { g_ChromaState.StartFlash(1.0f, 0.66f, 0.0f, centre, false); }

void DamageFlash() { g_ChromaState.StartFlash(kDamageFlashIntensity, 0.0f, 0.0f, kDamageFlashCentre, false); }

int32_t Now() { return g_GameClient ? g_GameClient->gameTime : 0; }

const Equipment_Template* FindEquipment(uint32_t nameHash) {
  return nameHash != 0 && g_ObjectLibrary ? g_ObjectLibrary->FindEquipment(nameHash) : nullptr;
}

bool LogAllowed(eFault kind) {
  // One limiter serves all callers: two doors failing within the same second share one line.
  static LogRateLimiter<8, uint32_t> s_Limiter;
  return s_Limiter.Allow(0, uint32_t(kind), Net_GetTimeMs(), 1000u);
}

}  // namespace EntityEffects
