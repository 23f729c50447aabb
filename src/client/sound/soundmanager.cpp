// The sound front end: sounds played by ID for an owner, random variants
// loaded on first use, reverb sends from the zone a sound is in, the voice
// queue, delayed plays and the four channel volumes.
#include "client/sound/soundmanager.h"

#include <AL/al.h>

#include <cstring>
#include <vector>

#include "client/sound/sound_internal.h"
#include "client/sound/soundfiles.h"
#include "client/sound/soundmanageropenal.h"
#include "client/sound/soundzones.h"
#include "core/log.h"
#include "core/os.h"
#include "core/random.h"
#include "services/tuningtool.h"

sSoundDistance g_SoundDistance;

// True from Init until Shutdown or a failed Init. While it is false, Play and QueuePlay hand back
// the ID's own hash and load nothing.
bool SoundManager::s_Available = false;
bool SoundManager::s_AwaitingDevice = false;
bool SoundManager::s_DebugSounds = false;
// Index 0 is the master volume; the other places are indexed by the CHANNEL_ constants.
float SoundManager::s_Volumes[kNumVolumes] = {1.0f, 1.0f, 1.0f, 1.0f};
int32_t SoundManager::s_UpdateCountdown = kUpdateIntervalMs;
// Holds only the lines still waiting; the one being spoken lives in s_ActiveVoice. Index 0 is the
// next to start.
CircularStaticQueue<SoundManager::sQueuedSound, SoundManager::kVoiceQueueSize> SoundManager::s_VoiceQueue;
// A soundHash of 0 means no voice is active. The remaining field counts down the line's duration
// in Update; the OpenAL source is not asked.
SoundManager::sQueuedSound SoundManager::s_ActiveVoice = {};
Array<SoundManager::sQueuedSound> SoundManager::s_Delayed;
std::unordered_map<uint32_t, Array<uint32_t>*> SoundManager::s_Effects;
// OpenAL effect objects no list uses at the moment. LoadEffectByHash takes from here before it
// creates new ones, and Shutdown deletes them.
Array<uint32_t> SoundManager::s_SpareEffects;
ISoundZones* SoundManager::s_Zones = nullptr;

namespace {
using Source = SoundManagerOpenAL::sSource;

// A play or voice line asked for before the device opened.
struct sKeptPlay {
  SoundManager::sQueuedSound entry;
  float pitch;
  bool voice;
  sHashedString effect;  // the extra effect, by its text; empty when none
};
std::vector<sKeptPlay> g_KeptForDevice;
// Start-up asks for a few sounds at most; a runaway caller is bounded.
constexpr size_t kMaxKeptForDevice = 64;

void KeepForDevice(const sHashedString& id, uint32_t variantHash, int32_t ownerId,
                   const SoundManager::sPlayParams* params, const Vector3* position) {
  // A request past the limit is dropped without a log line; the caller still gets the ID's hash
  // back.
  if (g_KeptForDevice.size() >= kMaxKeptForDevice) return;
  sKeptPlay kept;
  kept.entry = SoundManager::sQueuedSound{};
  kept.entry.soundHash = id.hash;
  kept.entry.variantHash = variantHash;
  // Holds the full delay, and nothing counts it down while the device is awaited. A delay of 500
  // asked for early therefore still waits 500 after Init.
  kept.entry.remaining = params ? params->delay : 0;
  kept.entry.ownerId = ownerId;
  kept.entry.hasPosition = position != nullptr;
  kept.entry.loop = params && params->loop;
  kept.entry.noEffects = params && params->noEffects;
  kept.entry.position = position ? *position : Vector3();
  kept.entry.volume = params ? params->volume : 1.0f;
  kept.pitch = params ? params->pitch : 1.0f;
  // Only QueuePlay passes null params, so null marks a voice line; Init sends such an entry back
  // through QueuePlay instead of Play.
  kept.voice = params == nullptr;
  // The struct itself is stored, because the pointer in params need not stay valid until Init
  // replays the entry.
  if (params && params->effect) kept.effect = *params->effect;
  g_KeptForDevice.push_back(std::move(kept));
}

template <typename Match>
void DropKept(Match match) {
  std::erase_if(g_KeptForDevice, match);
}

// Handed out while sound is unavailable or an effect is not defined.
Array<uint32_t> g_NoEffects;

// Variant chains come from data; a chain closed into a ring by colliding
// name hashes must not hang the game.
constexpr int32_t kMaxVariants = 4096;
// Frame times past this are taken as this (the countdown stays in range).
constexpr int32_t kMaxFrameMs = 1 << 20;

// The first comparison is false for NaN, so NaN becomes 0 and never reaches a gain.
float Clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

float ChannelVolume(int32_t channel) {
  // A channel number outside the table is treated as a game sound, so a bad value cannot index
  // past the array.
  if (channel < 0 || channel >= SoundManager::kNumVolumes) channel = SoundManager::CHANNEL_GAME;
  return SoundManager::s_Volumes[channel];
}

// An ID with a hash and no text (plays from the queues).
struct HashOnlyId {
  sHashedString id;
  explicit HashOnlyId(uint32_t hash) { id.hash = hash; }
};

void AppendSends(const Array<uint32_t>* effects, sSoundEffectSends* sends) {
  if (!effects) return;
  for (uint32_t effect : *effects) {
    // Effects beyond the send limit are dropped. Play adds the zone's effects first, so the extra
    // effect is the one to lose its place when the sends run out.
    if (sends->count >= SoundManagerOpenAL::kMaxSends) return;
    sends->sends[sends->count].effect = effect;
    sends->sends[sends->count].sendFilter = 0;
    ++sends->count;
  }
}

// A cheap test before the polygon one. Height is ignored and the edges count as inside.
bool InBoundsXZ(const Vector3& p, const sSoundZone& z) {
  return p.x >= z.boundsMin.x && p.x <= z.boundsMax.x && p.z >= z.boundsMin.z && p.z <= z.boundsMax.z;
}

struct ZoneSearch {
  Vector3 point;
  bool underRoof = false;
  bool found = false;
  sSoundZone zone;
};

// A zone of its own area (no default) that holds the point.
bool VisitAreaZone(const sSoundZone& z, void* context) {
  auto* search = static_cast<ZoneSearch*>(context);
  if (z.defaultIndoors || z.defaultOutdoors || !InBoundsXZ(search->point, z)) return false;
  if (!z.polygon || z.pointCount < 3) return false;
  // The bounds are compared with the point as it is, but the polygon is relative to the zone's
  // position. For a zone at (100, 0, 50), the point (103, 0, 54) is tested as (3, 0, 4).
  if (!Math_PointInPolygonXZ(search->point - z.position, z.polygon, z.pointCount)) return false;
  search->zone = z;
  search->found = true;
  return true;
}

// The default zone for indoors or outdoors.
bool VisitDefaultZone(const sSoundZone& z, void* context) {
  auto* search = static_cast<ZoneSearch*>(context);
  // underRoof must be set before this visitor runs, since it chooses which of the two default
  // flags counts.
  if (!(search->underRoof ? z.defaultIndoors : z.defaultOutdoors)) return false;
  search->zone = z;
  search->found = true;
  return true;
}

Array<uint32_t>* EffectByHash(uint32_t hash, const char* text);

// The reverb of the zone a positional sound is in.
void AddZoneSends(const Vector3& position, sSoundEffectSends* sends) {
  ISoundZones* zones = SoundManager::s_Zones;
  if (!zones) return;
  ZoneSearch search;
  search.point = position;
  // Area zones win over the defaults. The roof is only asked about when no area zone holds the
  // point.
  zones->VisitZones(VisitAreaZone, &search);
  if (!search.found) {
    search.underRoof = zones->IsUnderRoof(position);
    zones->VisitZones(VisitDefaultZone, &search);
  }
  // A zone without an effect still counts as found, so the sound then gets no reverb instead of
  // the default zone's.
  if (search.found && search.zone.effectId)
    AppendSends(EffectByHash(search.zone.effectId->hash, search.zone.effectId->text), sends);
}

// Builds the list of OpenAL effects for one definition, one object per entry, and stores it under
// the hash. EffectByHash comes here on a miss, LoadEffect on purpose to rebuild. A failure returns
// the shared g_NoEffects list, which callers must neither change nor delete.
Array<uint32_t>* LoadEffectByHash(uint32_t hash, const char* text) {
  if (!SoundManager::s_Available) return &g_NoEffects;
  const SoundManager::sEffectDef* def = SoundManager::FindEffectDefinition(hash);
  if (!def) {
    // Nothing is stored: the next use tries again.
    const char* line = g_Logger.Printf("[Error] SoundManager::LoadEffect() cannot load %s\n", text ? text : "");
    OS_ERRORBOX(line);
    return &g_NoEffects;
  }
  // A first load creates the map place here, holding null; a reload finds the old list in it. The
  // reference stays good because nothing is inserted into the map before the new list is stored.
  Array<uint32_t>*& stored = SoundManager::s_Effects[hash];
  if (stored) {
    // Loaded again: the old effects become spares.
    for (uint32_t effect : *stored) SoundManager::s_SpareEffects.Add(effect);
    delete stored;
  }
  auto* list = new Array<uint32_t>();
  list->Reserve(def->entryCount);
  for (int32_t i = 0; i < def->entryCount && i < SoundManager::kMaxEffectEntries; ++i) {
    const SoundManager::sEffectEntry& entry = def->entries[i];
    Array<uint32_t>& spare = SoundManager::s_SpareEffects;
    uint32_t effect = 0;
    if (spare.count > 0)
      effect = spare[--spare.count];
    else
      effect = SoundManagerOpenAL::CreateEffect();
    // The files number their kinds differently from the OpenAL layer.
    if (entry.kind == SoundManager::EFFECT_REVERB)
      SoundManagerOpenAL::SetEffectParams(effect, SoundManagerOpenAL::EFFECT_PARAMS_EAXREVERB, entry.valueCount,
                                          entry.values);
    else if (entry.kind == SoundManager::EFFECT_EQUALIZER)
      SoundManagerOpenAL::SetEffectParams(effect, SoundManagerOpenAL::EFFECT_PARAMS_EQUALIZER,
                                          MuffledEffect::kEqValues, entry.values);
    list->Add(effect);
  }
  stored = list;
  return list;
}

// The cached way to an effect: a list that is already stored is returned as it is, even if its
// definition has changed since.
Array<uint32_t>* EffectByHash(uint32_t hash, const char* text) {
  auto found = SoundManager::s_Effects.find(hash);
  if (found != SoundManager::s_Effects.end()) return found->second;
  return LoadEffectByHash(hash, text);
}

// Starts an entry whose wait is over. The variant was chosen when it was queued, so Play does not
// pick again; pitch and extra effect take the defaults of sPlayParams. The position is passed as a
// pointer into the entry, which must outlive the call.
void PlayQueued(const SoundManager::sQueuedSound& entry) {
  const HashOnlyId id(entry.soundHash);
  SoundManager::sPlayParams params;
  params.loop = entry.loop;
  params.noEffects = entry.noEffects;
  params.volume = entry.volume;
  SoundManager::Play(id.id, entry.variantHash, entry.ownerId, params, entry.hasPosition ? &entry.position : nullptr);
}

// Drops the waiting voice lines and delayed plays that match.
template <typename Match>
void RemoveWaiting(Match match) {
  // Both loops run backwards, so a removal cannot make them skip an entry that has not been looked
  // at yet.
  for (int32_t k = SoundManager::s_VoiceQueue.Size() - 1; k >= 0; --k)
    if (match(SoundManager::s_VoiceQueue.At(k))) SoundManager::s_VoiceQueue.RemoveAt(k);
  Array<SoundManager::sQueuedSound>& delayed = SoundManager::s_Delayed;
  for (int32_t i = delayed.count - 1; i >= 0; --i)
    if (match(delayed[i])) delayed.RemoveAt(i);
}

template <typename Match>
void StopSources(Match match) {
  // The match is asked about every source slot, whatever its state.
  for (int32_t i = 0; i < SoundManagerOpenAL::s_NumSources; ++i) {
    Source& s = SoundManagerOpenAL::s_Sources[i];
    if (match(s)) SoundManagerOpenAL::StopSource(&s);
  }
}

// Pauses or resumes one owner's sound: sources recorded in `from` go to `to`.
void SetPaused(const sHashedString& id, int32_t ownerId, ALint from, ALint to) {
  if (!SoundManager::FindDefinition(id.hash)) return;
  for (int32_t i = 0; i < SoundManagerOpenAL::s_NumSources; ++i) {
    Source& s = SoundManagerOpenAL::s_Sources[i];
    // Goes by the recorded state, so pausing twice or resuming a sound that was not paused does
    // nothing. All sources of this owner and ID are changed, not just the first.
    if (s.soundHash != id.hash || s.ownerId != ownerId || s.state != from) continue;
    if (to == AL_PAUSED)
      alSourcePause(s.id);
    else
      alSourcePlay(s.id);
    // The record has to follow the OpenAL call: SetVolumes and UpdatePlaying pick their sources by
    // this field.
    s.state = to;
  }
}
}  // namespace

// Stretches the maximum distance so that a straight fall from full volume at minDist to silence at
// the result passes minVolAtMaxDist exactly at maxDist. With minDist 5, maxDist 25 and a floor of
// 0.2, the result is 20 / 0.8 + 5 = 30, and at 25 the line stands at (30 - 25) / 25 = 0.2.
float Sound_MaxDistance(const sSoundDistance& d) {
  const float falloff = 1.0f - d.minVolAtMaxDist;
  // Both lower limits of 0.001 keep the result finite and above minDist. A floor volume of 1 would
  // otherwise divide by zero; with a gap of 20 it gives 20000 plus minDist.
  const float share = falloff >= 0.001f ? falloff : 0.001f;
  const float gap = d.maxDist - d.minDist >= 0.001f ? d.maxDist - d.minDist : 0.001f;
  return gap / share + d.minDist;
}

// Opens the device, loads the definitions and then replays what was asked for in the meantime.
// Returns 0, or the OpenAL layer's error code, in which case the kept requests are dropped and
// sound stays unavailable.
int32_t SoundManager::Init() {
  TTBranch* branch = TT_ADD_BRANCH("Sound", nullptr, "Sound system", nullptr, nullptr);
  TuningTool_RegisterBool(&s_DebugSounds, 0, 1, branch, "Shows the Sound debug window", "Debug sounds");

  s_Available = true;
  // Volumes set before Init are lost here, so the caller has to apply its settings after it.
  for (float& volume : s_Volumes) volume = 1.0f;
  g_Logger.Printf("SoundManager::Init() ...\n");
  s_Delayed.Reserve(10);
  s_VoiceQueue.Reset();
  s_UpdateCountdown = kUpdateIntervalMs;

  const int32_t error = SoundManagerOpenAL::Init();
  if (error != 0) {
    g_Logger.Printf("[Error] Failed to initialize sound system! Sound will not be available.\n");
    s_Available = false;
    s_AwaitingDevice = false;
    g_KeptForDevice.clear();
    return error;
  }
  // Has to come before the replay below, because Play and QueuePlay look up variants and paths in
  // the definitions.
  LoadDefinitionFiles();
  g_Logger.Printf("SoundManager::Init() end\n");
  // What was asked for while the device was awaited, in its order.
  s_AwaitingDevice = false;
  std::vector<sKeptPlay> kept;
  // The global list is left empty, while the local copy keeps each entry alive for the position
  // and effect pointers handed to Play.
  kept.swap(g_KeptForDevice);
  for (const sKeptPlay& k : kept) {
    const HashOnlyId id(k.entry.soundHash);
    const Vector3* position = k.entry.hasPosition ? &k.entry.position : nullptr;
    if (k.voice) {
      // No variant was stored for a voice line, so it is picked now. The first line starts at once
      // and the later ones queue behind it.
      QueuePlay(id.id, k.entry.ownerId, position);
      continue;
    }
    sPlayParams params;
    params.delay = k.entry.remaining;
    params.loop = k.entry.loop;
    params.noEffects = k.entry.noEffects;
    params.volume = k.entry.volume;
    params.pitch = k.pitch;
    params.effect = k.effect.hash != 0 ? &k.effect : nullptr;
    Play(id.id, k.entry.variantHash, k.entry.ownerId, params, position);
  }
  return 0;
}

void SoundManager::AwaitDevice() {
  // Has no effect once sound is available. The waiting ends with the next Init, whether it
  // succeeds or not, or with Shutdown.
  if (!s_Available) s_AwaitingDevice = true;
}

int32_t SoundManager::KeptForDeviceCount() { return int32_t(g_KeptForDevice.size()); }

// Releases buffers and effects first and closes the OpenAL layer afterwards, since deleting them
// needs the context that layer owns.
void SoundManager::Shutdown() {
  for (auto& entry : s_LoadedSounds)
    if (entry.second.handle != kRefusedHandle) SoundManagerOpenAL::DeleteSoundBuffer(entry.second.handle);
  s_LoadedSounds.clear();

  for (auto& entry : s_Effects) {
    // The lists are emptied into the spares so that the single loop below deletes effects in use
    // and spare ones alike.
    for (uint32_t effect : *entry.second) s_SpareEffects.Add(effect);
    delete entry.second;
  }
  s_Effects.clear();
  for (uint32_t effect : s_SpareEffects) {
    // The function pointer is null when the effects extension was not loaded; there is then
    // nothing to call.
    if (effect == 0 || !g_EFX.alDeleteEffects) continue;
    g_EFX.alDeleteEffects(1, &effect);
    SoundManagerOpenAL::CheckALError(__LINE__);
  }
  s_SpareEffects.Clear();

  SoundManagerOpenAL::Shutdown();
  ClearDefinitions();
  // No device and no definitions: until the next Init nothing may look them up.
  s_Available = false;
  s_AwaitingDevice = false;
  g_KeptForDevice.clear();
}

// Resolves the variant, loads its sample if needed, then either stores the play in s_Delayed or
// starts it with its sends and gains. A variantHash of 0 asks for a random variant. The variant's
// hash is returned even when the sample could not be loaded, so the result does not tell whether
// anything is heard.
uint32_t SoundManager::Play(const sHashedString& id, uint32_t variantHash, int32_t ownerId, const sPlayParams& params,
                            const Vector3* position) {
  if (!s_Available) {
    if (s_AwaitingDevice) KeepForDevice(id, variantHash, ownerId, &params, position);
    return id.hash;
  }
  if (variantHash == 0) variantHash = PickVariant(id);
  const sLoadedSound* record = GetSoundData(variantHash);
  // A refused sample has the non-zero kRefusedHandle and so does not raise this box on every play.
  if (record->handle == 0) {
    const char* text = g_Logger.Printf("[Error] SoundManager::Play() trying to play an invalid soundID=%s (hash=%d)\n",
                                       id.GetText(), int(variantHash));
    OS_ERRORBOX(text);
    return variantHash;
  }

  // Delays of 0 and 1 play at once. The sample has been loaded by now, so a missing file is
  // reported when the sound is asked for and not when it falls due.
  if (params.delay >= 2) {
    // Pitch and the extra effect are not kept.
    sQueuedSound entry{};
    entry.soundHash = id.hash;
    entry.variantHash = variantHash;
    entry.remaining = params.delay;
    entry.ownerId = ownerId;
    entry.hasPosition = position != nullptr;
    entry.loop = params.loop;
    entry.noEffects = params.noEffects;
    entry.position = position ? *position : Vector3();
    entry.volume = params.volume;
    s_Delayed.Add(entry);
    return variantHash;
  }

  sSoundEffectSends sends;
  sends.Clear();
  // Sounds without a position are in no zone. The noEffects flag shuts out the zone's reverb but
  // not an extra effect passed in params.
  if (position && !params.noEffects) AddZoneSends(*position, &sends);
  if (params.effect) AppendSends(EffectByHash(Utils::HashName(params.effect->text), params.effect->text), &sends);

  // The master volume is not a factor here, as SetVolumes puts it on the listener. A delayed play
  // comes through here only when due, so it takes the channel volume of that moment.
  const float gain = ChannelVolume(record->channel) * params.volume;
  // Follows the sound's own gain, so a quiet sound also has a quieter floor: gain 0.5 with a floor
  // of 0.2 gives 0.1.
  const float minGain = position ? gain * g_SoundDistance.minVolAtMaxDist : 0.0f;
  SoundManagerOpenAL::PlaySound(record->handle, id.hash, ownerId, position, params.loop, gain,
                                g_SoundDistance.minDist, Sound_MaxDistance(g_SoundDistance), minGain, params.pitch,
                                &sends, params.noEffects, record->overlap);
  return variantHash;
}

// Speaks a line at once when no voice is active, otherwise puts it at the end of the queue. The
// variant is picked and loaded now, because its duration decides how long the line will hold back
// the next one.
uint32_t SoundManager::QueuePlay(const sHashedString& id, int32_t ownerId, const Vector3* position) {
  // Without a device nothing could load: no box for every line.
  if (!s_Available) {
    if (s_AwaitingDevice) KeepForDevice(id, 0, ownerId, nullptr, position);
    return id.hash;
  }
  const uint32_t variantHash = PickVariant(id);
  const sLoadedSound* record = GetSoundData(variantHash);
  if (record->handle == 0) {
    const char* text = g_Logger.Printf(
        "[Error] SoundManager::QueuePlay() trying to play an invalid soundID=%s (hash=%d)\n", id.GetText(),
        int(variantHash));
    OS_ERRORBOX(text);
    return variantHash;
  }
  sQueuedSound entry{};
  entry.soundHash = id.hash;
  entry.variantHash = variantHash;
  entry.remaining = record->duration;
  entry.ownerId = ownerId;
  entry.hasPosition = position != nullptr;
  entry.position = position ? *position : Vector3();
  entry.volume = 1.0f;
  if (s_ActiveVoice.soundHash != 0) {
    s_VoiceQueue.Push() = entry;
  } else {
    // The entry becomes active even though Play reports nothing about success; its duration alone
    // blocks the lines that follow.
    Play(id, variantHash, ownerId, sPlayParams{}, position);
    s_ActiveVoice = entry;
  }
  return variantHash;
}

// Frame times are gathered until the interval has passed; only then are the sources, the active
// voice and the delayed plays handled. The debug window is drawn on every call.
void SoundManager::Update(int32_t frameMs, const Vector3& position, const Vector3& forward, const Vector3& up,
                          const Vector3& velocity) {
  if (s_DebugSounds && Sound_ImGuiFrameOpen()) DrawDebugWindow();

  if (frameMs < 0) frameMs = 0;
  if (frameMs > kMaxFrameMs) frameMs = kMaxFrameMs;
  s_UpdateCountdown -= frameMs;
  if (s_UpdateCountdown > 0) return;
  // The whole time since the last pass, overshoot included. If the interval were 100, frames of 40
  // would take the countdown to 60, 20 and -20, giving 100 + 20 = 120.
  const int32_t elapsed = kUpdateIntervalMs - s_UpdateCountdown;
  s_UpdateCountdown = kUpdateIntervalMs;

  if (s_Available)
    SoundManagerOpenAL::UpdateSources(position, forward, up, velocity, s_Volumes[0],
                                      Sound_MaxDistance(g_SoundDistance));

  if (s_ActiveVoice.soundHash != 0) {
    s_ActiveVoice.remaining -= elapsed;
    // Strictly below zero, so a line that reaches exactly 0 holds the queue for one more pass. At
    // most one waiting line starts per pass.
    if (s_ActiveVoice.remaining < 0) {
      s_ActiveVoice = sQueuedSound{};
      if (s_VoiceQueue.Size() > 0) {
        // Copied, because the queue's place is given up before the line is played.
        const sQueuedSound next = s_VoiceQueue.At(0);
        s_VoiceQueue.RemoveAt(0);
        PlayQueued(next);
        s_ActiveVoice = next;
      }
    }
  }

  // Swap-removal: the last entry moves into the freed place and is handled
  // in the same pass.
  for (int32_t i = 0; i < s_Delayed.count;) {
    // Say A, B and C wait and A is due: C moves to place 0, the count drops to 2 and i stays 0, so
    // C is aged next. Moving on without that second look would cost C a pass.
    s_Delayed[i].remaining -= elapsed;
    if (s_Delayed[i].remaining > 0) {
      ++i;
      continue;
    }
    // Copied before its place is overwritten by the last entry.
    const sQueuedSound entry = s_Delayed[i];
    s_Delayed[i] = s_Delayed[s_Delayed.count - 1];
    --s_Delayed.count;
    PlayQueued(entry);
  }
}

void SoundManager::Stop(const sHashedString& id, int32_t ownerId) {
  // Comes before the availability test, since kept requests exist only while there is no device.
  DropKept([&](const sKeptPlay& k) { return k.entry.ownerId == ownerId && k.entry.soundHash == id.hash; });
  if (!s_Available) return;
  const sSoundDef* def = FindDefinition(id.hash);
  if (!def) return;
  int32_t n = 0;
  // Any variant may have been picked, so the whole chain is walked. Samples are only looked up,
  // never loaded just to be stopped.
  for (const sSoundDef* d = def; d && n < kMaxVariants; d = d->next, ++n) {
    auto found = s_LoadedSounds.find(d->hash);
    if (found != s_LoadedSounds.end() && found->second.handle != 0)
      SoundManagerOpenAL::StopOwnerSound(found->second.handle, ownerId);
  }
  // The active voice plays on: the queue stays blocked until its time is up.
  RemoveWaiting([&](const sQueuedSound& e) { return e.ownerId == ownerId && e.soundHash == id.hash; });
}

// Stops whatever the owner plays, of any ID, and drops its waiting entries. As in Stop, the active
// voice's countdown is left running.
void SoundManager::StopAllOfOwner(int32_t ownerId) {
  DropKept([&](const sKeptPlay& k) { return k.entry.ownerId == ownerId; });
  StopSources([&](const Source& s) { return s.ownerId == ownerId; });
  RemoveWaiting([&](const sQueuedSound& e) { return e.ownerId == ownerId; });
}

// Owner 0 stands for sounds that belong to no entity; those play on. Voice lines go for every
// owner, while s_Delayed is left alone. Kept plays with a delay below 2 are dropped because they
// would already be playing, had there been a device.
void SoundManager::StopEntitySounds() {
  DropKept([](const sKeptPlay& k) { return k.voice || (k.entry.ownerId != 0 && k.entry.remaining < 2); });
  StopSources([](const Source& s) { return s.ownerId != 0; });
  s_ActiveVoice = sQueuedSound{};
  s_VoiceQueue.Reset();
}

void SoundManager::StopAll() {
  // Delayed plays are kept here as in the delayed list.
  DropKept([](const sKeptPlay& k) { return k.voice || k.entry.remaining < 2; });
  StopSources([](const Source&) { return true; });
  s_ActiveVoice = sQueuedSound{};
  s_VoiceQueue.Reset();
}

void SoundManager::PauseSound(const sHashedString& id, int32_t ownerId) { SetPaused(id, ownerId, AL_PLAYING, AL_PAUSED); }

void SoundManager::ResumeSound(const sHashedString& id, int32_t ownerId) {
  SetPaused(id, ownerId, AL_PAUSED, AL_PLAYING);
}

// Ambient sounds share the game volume. The values are stored even with no device open; the
// listener and the playing sources are only touched when there is one.
void SoundManager::SetVolumes(float master, float music, float game) {
  master = Clamp01(master);
  game = Clamp01(game);
  s_Volumes[0] = master;
  s_Volumes[CHANNEL_MUSIC] = Clamp01(music);
  s_Volumes[CHANNEL_GAME] = game;
  s_Volumes[CHANNEL_AMBIENTAL] = game;
  if (!SoundManagerOpenAL::IsDeviceOpen()) return;
  alListenerf(AL_GAIN, Sound_VolumeToGain(master));

  // Playing sounds take their channel's volume (their own factor and distance
  // floor come back when they are played again).
  constexpr int32_t kMaxRelevelled = 64;
  const Source* playing[kMaxRelevelled];
  int32_t count = 0;
  for (int32_t i = 0; i < SoundManagerOpenAL::s_NumSources && count < kMaxRelevelled; ++i)
    if (SoundManagerOpenAL::s_Sources[i].state == AL_PLAYING) playing[count++] = &SoundManagerOpenAL::s_Sources[i];
  for (int32_t i = 0; i < count; ++i) {
    // The records are keyed by variant hash and a source knows only its buffer, so the channel has
    // to be found by searching for the handle.
    for (const auto& entry : s_LoadedSounds) {
      if (entry.second.handle != playing[i]->buffer) continue;
      SoundManagerOpenAL::SetSoundGain(playing[i]->buffer, playing[i]->ownerId, ChannelVolume(entry.second.channel));
      break;
    }
  }
}

// Moves and re-levels a sound that is already playing, without restarting it. For each loaded
// variant only the first playing source of this owner is changed.
void SoundManager::UpdatePlaying(const sHashedString& id, int32_t ownerId, float volume, const Vector3& position) {
  const sSoundDef* def = FindDefinition(id.hash);
  int32_t n = 0;
  for (const sSoundDef* d = def; d && n < kMaxVariants; d = d->next, ++n) {
    auto found = s_LoadedSounds.find(d->hash);
    if (found == s_LoadedSounds.end() || found->second.handle == 0) continue;
    const sLoadedSound& record = found->second;
    for (int32_t i = 0; i < SoundManagerOpenAL::s_NumSources; ++i) {
      Source& s = SoundManagerOpenAL::s_Sources[i];
      if (s.buffer != record.handle || s.ownerId != ownerId || s.state != AL_PLAYING) continue;
      const float gain = Sound_VolumeToGain(ChannelVolume(record.channel) * volume);
      alSourcef(s.id, AL_GAIN, gain);
      // OpenAL clamps the attenuated gain to this maximum, so raising AL_GAIN alone would leave
      // the sound capped at its old level.
      alSourcef(s.id, AL_MAX_GAIN, gain);
      alSourcef(s.id, AL_MIN_GAIN, Sound_VolumeToGain(g_SoundDistance.minVolAtMaxDist * volume));
      alSource3f(s.id, AL_POSITION, position.x, position.y, position.z);
      // Keeps the source's record in step with the position just given to OpenAL.
      s.position = position;
      break;
    }
  }
}

// Loads the whole chain, so that no variant has to be read from disk at its first play. Variants
// already loaded cost only a lookup.
void SoundManager::PreloadSound(const sHashedString& id) {
  int32_t n = 0;
  for (const sSoundDef* d = FindDefinition(id.hash); d && n < kMaxVariants; d = d->next, ++n) LoadVariant(d);
}

// Returns null only for a null definition. After a failed load the record stays in the map with
// handle 0, and the next call tries the file again.
SoundManager::sLoadedSound* SoundManager::LoadVariant(const sSoundDef* definition) {
  if (!definition) return nullptr;
  sLoadedSound& record = s_LoadedSounds.try_emplace(definition->hash, sLoadedSound{}).first->second;
  // A refused handle is non-zero too, so a refused sample is not read again.
  if (record.handle != 0) return &record;
  record.overlap = definition->overlap;
  record.channel = int8_t(definition->channel);
  if (definition->stream)
    LoadSoundForStreaming(definition->path, &record.handle, &record.duration, &record.size);
  else
    LoadSound(definition->path, &record.handle, &record.duration, &record.size);
  return &record;
}

// Never returns null, which is why Play and QueuePlay test only the handle. A hash with neither
// record nor definition gets an empty record with handle 0.
SoundManager::sLoadedSound* SoundManager::GetSoundData(uint32_t variantHash) {
  auto found = s_LoadedSounds.find(variantHash);
  // A record whose load failed (handle 0) is tried again.
  if (found != s_LoadedSounds.end() && found->second.handle != 0) return &found->second;
  if (const sSoundDef* def = FindDefinition(variantHash)) return LoadVariant(def);
  if (found != s_LoadedSounds.end()) return &found->second;
  return &s_LoadedSounds.try_emplace(variantHash, sLoadedSound{}).first->second;
}

// Counts the chain, draws a number and walks that many links: with three variants, a draw of 2
// ends at the third. An unknown ID gives back its own hash, which then leads to a record with
// handle 0 and the caller's error line.
uint32_t SoundManager::PickVariant(const sHashedString& id) {
  const sSoundDef* def = FindDefinition(id.hash);
  if (!def) return id.hash;
  int32_t n = 0;
  // Counting stops at the limit, so a ring ends here as well; the walk below takes no more steps
  // than were counted.
  for (const sSoundDef* d = def; d && n < kMaxVariants; d = d->next) ++n;
  int32_t k = Random_IntInRange(0, n - 1);
  const sSoundDef* d = def;
  for (; k > 0 && d->next; --k) d = d->next;
  return d->hash;
}

Array<uint32_t>* SoundManager::GetEffect(const sHashedString& effectId) {
  return EffectByHash(effectId.hash, effectId.text);
}

// Rebuilds the list even if one is stored. The old list is deleted, so pointers obtained earlier
// from GetEffect must not be used afterwards.
Array<uint32_t>* SoundManager::LoadEffect(const sHashedString& effectId) {
  return LoadEffectByHash(effectId.hash, effectId.text);
}

// Gathers up to kMaxFireSounds unstreamed definitions with "_fire" in the name and returns the
// hash of a random one, or 0 if there is none.
uint32_t SoundManager::PickRandomFireSound() {
  uint32_t found[kMaxFireSounds];
  int32_t count = 0;
  for (const auto& entry : s_Definitions) {
    if (count >= kMaxFireSounds) break;
    if (!entry.second.stream && strstr(entry.second.name, "_fire")) found[count++] = entry.first;
  }
  return count > 0 ? found[Random_Int(count)] : 0;
}

// Affects waiting lines only; the line being spoken is not in the queue. Later lines move up by
// one.
void SoundManager::RemoveQueuedAt(int32_t index) { s_VoiceQueue.RemoveAt(index); }
