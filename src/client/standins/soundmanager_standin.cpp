/*
 * Imitates the sound system without audio: calls are journaled, and a fixed table of sources
 * tracks what would be playing. Init has to succeed before Play claims a source; Stop, StopAll and
 * Shutdown free sources again, and none is freed because its sound's length has passed.
 * LoadVariant and GetSoundData hand out the same shared record.
 */
#include "client/standins/soundmanager_standin.h"

#include "client/standins/standin_journal.h"

std::unordered_map<uint32_t, SoundManager::sSoundDef> SoundManager::s_Definitions;
int32_t SoundManager::initResult = 0;
int32_t SoundManager::soundLengthMs = 60000;
SoundManagerOpenAL::sSource SoundManagerOpenAL::sources[kMaxSources];

namespace {
bool g_Available = false;
uint32_t g_NextFilter = 1;
SoundManager::sLoadedSound g_Data;

void StopSources(uint32_t hash, int32_t owner, bool any) {
  // Resetting the whole source also drops its filter sends, so the next sound in that slot starts
  // without them. When any is set, hash and owner are ignored.
  for (SoundManagerOpenAL::sSource& s : SoundManagerOpenAL::sources)
    if (s.soundHash != 0 && (any || (s.soundHash == hash && s.ownerId == owner))) s = {};
}
}  // namespace

int32_t SoundManager::Init() {
  Standin_Record("SoundManager::Init");
  // A test that sets initResult to a non-zero value gets it back here, and Play then leaves the
  // sources alone.
  g_Available = initResult == 0;
  return initResult;
}

void SoundManager::Shutdown() {
  Standin_Record("SoundManager::Shutdown");
  StopSources(0, 0, true);
  g_Available = false;
}

void SoundManager::SetVolumes(float master, float music, float game) {
  Standin_Record("SoundManager::SetVolumes %.2f %.2f %.2f", master, music, game);
}

uint32_t SoundManager::Play(const sHashedString& id, uint32_t, int32_t ownerId, const sPlayParams& params,
                            const Vector3*) {
  Standin_Record("SoundManager::Play %08x owner %d delay %d volume %.2f pitch %.2f", id.hash, ownerId,
                 params.delay, params.volume, params.pitch);
  // The hash is returned with or without a source, so the result does not tell the caller whether
  // one was claimed.
  if (!g_Available) return id.hash;
  // Takes the first free slot. With all 32 in use the sound gets none and no playing one is
  // displaced; the same sound started twice holds two slots, and one Stop frees both.
  for (SoundManagerOpenAL::sSource& s : SoundManagerOpenAL::sources)
    if (s.soundHash == 0) {
      s.soundHash = id.hash;
      s.ownerId = ownerId;
      break;
    }
  return id.hash;
}

void SoundManager::Stop(const sHashedString& id, int32_t ownerId) {
  Standin_Record("SoundManager::Stop %08x owner %d", id.hash, ownerId);
  StopSources(id.hash, ownerId, false);
}

void SoundManager::StopAll() {
  Standin_Record("SoundManager::StopAll");
  StopSources(0, 0, true);
}

void SoundManager::StopEntitySounds() { Standin_Record("SoundManager::StopEntitySounds"); }

SoundManager::sLoadedSound* SoundManager::LoadVariant(const sSoundDef* definition) {
  Standin_Record("SoundManager::LoadVariant %08x", definition ? definition->hash : 0u);
  return &g_Data;
}

SoundManager::sLoadedSound* SoundManager::GetSoundData(uint32_t) {
  // Copied on each query, so a changed soundLengthMs shows up at the next call, also through
  // pointers handed out earlier.
  g_Data.duration = soundLengthMs;
  return &g_Data;
}

uint32_t SoundManagerOpenAL::CreateFilter() {
  Standin_Record("SoundManagerOpenAL::CreateFilter");
  // Counts up from 1, as 0 is the failure value.
  return g_NextFilter++;
}

void SoundManagerOpenAL::SetFilterParams(uint32_t filter, int32_t type, const float* values) {
  Standin_Record("SoundManagerOpenAL::SetFilterParams %u %d %.2f %.2f", filter, type, values[0], values[1]);
}

void SoundManagerOpenAL::SetSourceEffects(sSource* source, const sSends* sends) {
  if (!source) return;
  // Null sends put back the defaults: no direct filter and a count of 0.
  source->sends = sends ? *sends : sSends();
}
