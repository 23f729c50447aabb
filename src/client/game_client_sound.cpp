// The client's side of sound: the listener that follows the camera, the
// source a sound plays on, and sounds named by the server.
#include <AL/al.h>

#include <cmath>

#include "client/clientfaults.h"
#include "client/clientsound.h"
#include "client/game_client.h"
#include "client/sound/soundmanager.h"
#include "client/editor/editor.h"
#include "core/log.h"

namespace {
// The listener hangs lower than the camera, so sounds on the floor keep
// their level as the camera climbs.
constexpr float kListenerHeightScale = 0.4f;
constexpr float kListenerVelocityScale = 5.0f;
constexpr float kEditorListenerHeight = 25.0f;
}  // namespace

void GameClient::UpdateListener(int32_t ms) {
  const Camera& camera = mainCamera;
  Vector3 forward, up;
  camera.GetBasisVectors(nullptr, &forward, &up, nullptr);
  Vector3 position = camera.position;
  position.y *= kListenerHeightScale;
  // The editor hears its map from over the middle of what it shows.
  if (g_Editor) position = Vector3(g_Editor->ViewCentreX(), kEditorListenerHeight, g_Editor->ViewCentreZ());
  SoundManager::Update(ms, position, forward, up, camera.velocity * kListenerVelocityScale);
}

void Client_PlaySound(const char* name, int32_t delay, float volume) {
  SoundManager::sPlayParams params;
  params.delay = delay;
  params.volume = volume;
  SoundManager::Play(sHashedString(name, false), 0, 0, params, nullptr);
}

SoundManagerOpenAL::sSource* Client_FindPlayingSource(uint32_t soundHash, int32_t ownerId) {
  if (soundHash == 0) return nullptr;
  for (int32_t i = 0; i < SoundManagerOpenAL::s_NumSources; ++i) {
    SoundManagerOpenAL::sSource& s = SoundManagerOpenAL::s_Sources[i];
    if (s.soundHash != soundHash || s.ownerId != ownerId || s.state != AL_PLAYING) continue;
    // A stopped stream holds its source, paused, until its worker has ended:
    // OpenAL's own state tells it from the one playing.
    ALint live = AL_STOPPED;
    alGetSourcei(s.id, AL_SOURCE_STATE, &live);
    if (live == AL_PLAYING) return &s;
  }
  return nullptr;
}

bool Client_PlaySoundFromServer(uint32_t soundHash, int32_t ownerId, const Vector3& position) {
  if (!SoundManager::s_Available) return false;
  sHashedString id;
  id.hash = soundHash;
  const bool finite = std::isfinite(position.x) && std::isfinite(position.y) && std::isfinite(position.z);
  if (!finite || !SoundManager::HasSound(id)) {
    if (Client_ShouldLogFault(finite ? CLIENTFAULT_UNKNOWN_SOUND : CLIENTFAULT_NOT_FINITE))
      g_Logger.Printf("[Warning] Client_PlaySoundFromServer() dropped sound %08x of owner %d: %s\n", soundHash,
                      ownerId, finite ? "not defined here" : "bad position");
    return false;
  }
  SoundManager::Play(id, 0, ownerId, SoundManager::sPlayParams(), &position);
  return true;
}
