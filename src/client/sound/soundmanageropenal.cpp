// The OpenAL device, the listener and the pool of 32 sources.
#include "client/sound/soundmanageropenal.h"

#include <AL/efx.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/sound/sound_internal.h"
#include "client/sound/soundfiles.h"
#include "client/sound/soundmanager.h"
#include "core/log.h"
#include "core/options.h"
#include "core/os.h"

// Opens an OpenAL device and context, keeps a fixed pool of sources and plays plain buffers or
// streams on them. Init has to come first, since PlaySound and UpdateSources return at once
// without a context. PlaySound takes a source through PickSource, gives it buffer, position, sends
// and gains, and starts it. UpdateSources refreshes the cached source states, which also frees
// ended streams, and then moves the listener and the playing sounds. The pool entries remember
// what OpenAL was last given, so they must change together with the source. Shutdown undoes
// everything in reverse dependency order, device last.
sSoundBackend g_SoundBackend;

// Only the first s_NumSources entries hold an OpenAL source; loops that touch OpenAL stop there,
// not at kMaxSources.
SoundManagerOpenAL::sSource SoundManagerOpenAL::s_Sources[kMaxSources];
int32_t SoundManagerOpenAL::s_NumSources = 0;
Vector3 SoundManagerOpenAL::s_ListenerPosition;
Vector3 SoundManagerOpenAL::s_ListenerForward(0.0f, 0.0f, -1.0f);
Vector3 SoundManagerOpenAL::s_ListenerUp(0.0f, 1.0f, 0.0f);
Vector3 SoundManagerOpenAL::s_ListenerVelocity;
bool SoundManagerOpenAL::s_EFXUp = false;

namespace {
// Sounds shorter than this are the first freed when every source is busy.
constexpr float kShortSoundSeconds = 2.0f;

float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Judges by the cached state, not by asking OpenAL. A sound that has ended counts as busy until
// RefreshSourceStates runs, and a paused source is not free.
bool IsFree(const SoundManagerOpenAL::sSource& s) { return s.state == AL_INITIAL || s.state == AL_STOPPED; }

// Null means that no stream feeds this source. RefreshSourceStates clears the attached flag when a
// stream ends, so an ended stream is no longer found here.
SoundStream* FindAttachedStream(uint32_t sourceId) {
  for (SoundStream* stream : g_SoundBackend.activeStreams)
    if (stream->attached && stream->source == sourceId) return stream;
  return nullptr;
}

// Length of the buffer on an OpenAL source, from the buffer's own layout.
float AttachedBufferSeconds(uint32_t sourceId) {
  ALint buffer = 0;
  alGetSourcei(sourceId, AL_BUFFER, &buffer);
  if (buffer == 0) return 0.0f;
  ALint size = 0, bits = 0, channels = 0, frequency = 0;
  alGetBufferi(ALuint(buffer), AL_SIZE, &size);
  alGetBufferi(ALuint(buffer), AL_BITS, &bits);
  alGetBufferi(ALuint(buffer), AL_CHANNELS, &channels);
  alGetBufferi(ALuint(buffer), AL_FREQUENCY, &frequency);
  // Bytes per second: 16 bits, 2 channels and 48000 Hz give 2 * 2 * 48000 = 192000, so 384000
  // bytes last 2.0 seconds, which PlaySound no longer counts as short. An empty layout gives 0
  // instead of a division by zero.
  const float perSecond = float(bits / 8) * float(channels) * float(frequency);
  return perSecond > 0.0f ? float(size) / perSecond : 0.0f;
}

void SetListener(const Vector3& position, const Vector3& forward, const Vector3& up, const Vector3& velocity) {
  alListener3f(AL_POSITION, position.x, position.y, position.z);
  alListener3f(AL_VELOCITY, velocity.x, velocity.y, velocity.z);
  // OpenAL takes the forward vector first, then the up vector, in one array of six.
  const ALfloat orientation[6] = {forward.x, forward.y, forward.z, up.x, up.y, up.z};
  alListenerfv(AL_ORIENTATION, orientation);
  // The copies let PlaySound place plain sounds and UpdateDistanceEffects work out distance and
  // pan without reading the listener back from OpenAL.
  SoundManagerOpenAL::s_ListenerPosition = position;
  SoundManagerOpenAL::s_ListenerForward = forward;
  SoundManagerOpenAL::s_ListenerUp = up;
  SoundManagerOpenAL::s_ListenerVelocity = velocity;
}

void CloseDevice() {
  // A context must not be current when it is destroyed, and the device can only close once its
  // context is gone. The null checks let this run after a failed context creation too.
  alcMakeContextCurrent(nullptr);
  if (g_SoundBackend.context) alcDestroyContext(g_SoundBackend.context);
  if (g_SoundBackend.device) alcCloseDevice(g_SoundBackend.device);
  g_SoundBackend.context = nullptr;
  g_SoundBackend.device = nullptr;
}

// The device cannot be used as it is: log and box, close it.
int32_t FailDevice(const char* deviceName) {
  CloseDevice();
  const char* text = g_Logger.Printf(
      "[Error] Failed to initialize default sound device:\r\n'%s'\r\nPlease set your output to a different one.\n",
      deviceName);
  OS_ERRORBOX(text);
  return -1;
}

// The names of a double-NUL-terminated device list.
std::vector<std::string> SplitDeviceList(const ALCchar* list) {
  std::vector<std::string> names;
  // Each step skips one name and its NUL; the empty name at the end stops the loop. "A\0B\0\0"
  // gives A and B, and a null list gives none.
  for (const ALCchar* p = list; p && *p; p += strlen(p) + 1) names.emplace_back(p);
  return names;
}
}  // namespace

bool SoundManagerOpenAL::IsDeviceOpen() { return g_SoundBackend.device != nullptr; }

// The option is read on each call, so switching it takes effect at the next play or update without
// opening the device again.
bool SoundManagerOpenAL::IsDynamicReverbOn() { return s_EFXUp && g_Options.dynamicReverb; }

bool SoundManagerOpenAL::CheckALError(int line) {
  // Reading the error also clears it, and OpenAL keeps the first one until it is read. The error
  // may therefore come from any call since the last check, not only from the one just before the
  // logged line.
  const ALenum error = alGetError();
  if (error == AL_NO_ERROR) return false;
  const char* name = "??";
  switch (error) {
    case AL_INVALID_NAME: name = "invalid name"; break;
    case AL_INVALID_ENUM: name = "invalid enum"; break;
    case AL_INVALID_VALUE: name = "invalid value"; break;
    case AL_INVALID_OPERATION: name = "invalid operation"; break;
    case AL_OUT_OF_MEMORY: name = "out of memory"; break;
    default: break;
  }
  g_Logger.Printf("[Error] OpenAL Error 0x%X (%s) - line %d\n", unsigned(error), name, line);
  return true;
}

int32_t SoundManagerOpenAL::Init() {
  g_Logger.Printf("----------------------------------------------\n");
  for (sSource& s : s_Sources) s = sSource{};
  s_NumSources = 0;

  // Drivers without the full list give the plain one, else only the default device.
  const bool allDevices = alcIsExtensionPresent(nullptr, "ALC_ENUMERATE_ALL_EXT") == ALC_TRUE;
  const bool someDevices = alcIsExtensionPresent(nullptr, "ALC_ENUMERATION_EXT") == ALC_TRUE;
  std::vector<std::string> devices;
  if (allDevices)
    devices = SplitDeviceList(alcGetString(nullptr, ALC_ALL_DEVICES_SPECIFIER));
  else if (someDevices)
    devices = SplitDeviceList(alcGetString(nullptr, ALC_DEVICE_SPECIFIER));
  g_Logger.Printf("OpenAL playback devices:\n");
  for (const std::string& name : devices) g_Logger.Printf("%s\n", name.c_str());

  const ALCchar* defaultName = allDevices ? alcGetString(nullptr, ALC_DEFAULT_ALL_DEVICES_SPECIFIER) : nullptr;
  if (!defaultName || !defaultName[0]) defaultName = alcGetString(nullptr, ALC_DEFAULT_DEVICE_SPECIFIER);
  const std::string defaultDevice = defaultName ? defaultName : "";
  g_Logger.Printf("OpenAL default device: %s\n", defaultDevice.c_str());

  // A null name asks OpenAL for its own default device.
  ALCdevice* device = alcOpenDevice(defaultDevice.empty() ? nullptr : defaultDevice.c_str());
  // Say what was tried: a machine without a sound card often has no device
  // name at all, and the box alone cannot tell why.
  if (!device) {
    const char* drivers = getenv("ALSOFT_DRIVERS");
    g_Logger.Printf("OpenAL device tried: %s%s%s%s, it did not open\n",
                    defaultDevice.empty() ? "the default device (OpenAL names none)" : "'",
                    defaultDevice.c_str(), defaultDevice.empty() ? "" : "'",
                    drivers && drivers[0] ? (std::string(" with ALSOFT_DRIVERS=") + drivers).c_str() : "");
  }
  // Runs only when the default device did not open, and ends at the first listed device that does.
  // The user is told which one was taken.
  for (size_t i = 0; !device && i < devices.size(); ++i) {
    device = alcOpenDevice(devices[i].c_str());
    if (!device) g_Logger.Printf("OpenAL device tried: '%s', it did not open\n", devices[i].c_str());
    if (device) {
      const char* text = g_Logger.Printf(
          "[Error] Failed to initialize default sound device:\r\n'%s'\r\nFalling back to:\r\n'%s'\n",
          defaultDevice.c_str(), devices[i].c_str());
      OS_ERRORBOX(text);
    }
  }
  if (!device) {
    const char* text = g_Logger.Printf(
        "[Error] Failed to initialize sound device:\r\n'%s'\r\nSound will not be available.\n", defaultDevice.c_str());
    OS_ERRORBOX(text);
    return -1;
  }
  g_SoundBackend.device = device;

  // Pairs of name and value, ended by 0. They are only requests: the driver may grant other
  // values, which is why frequency and sends are read back and logged below.
  const ALCint attributes[] = {ALC_FREQUENCY, kRequestedFrequency, ALC_MAX_AUXILIARY_SENDS, kRequestedSends, 0};
  g_SoundBackend.context = alcCreateContext(device, attributes);
  if (g_SoundBackend.context) alcMakeContextCurrent(g_SoundBackend.context);

  ALCint sends = 0;
  alcGetIntegerv(device, ALC_MAX_AUXILIARY_SENDS, 1, &sends);
  if (!g_SoundBackend.context || CheckALError(__LINE__)) return FailDevice(defaultDevice.c_str());

  ALCint frequency = 0;
  alcGetIntegerv(device, ALC_FREQUENCY, 1, &frequency);
  const ALchar* vendor = alGetString(AL_VENDOR);
  const ALchar* renderer = alGetString(AL_RENDERER);
  const ALchar* version = alGetString(AL_VERSION);
  const ALchar* extensions = alGetString(AL_EXTENSIONS);
  const ALCchar* deviceExtensions = alcGetString(device, ALC_EXTENSIONS);
  g_Logger.Printf("OpenAL Vendor: %s\n", vendor ? vendor : "");
  g_Logger.Printf("OpenAL Renderer: %s\n", renderer ? renderer : "");
  g_Logger.Printf("OpenAL Version: %s\n", version ? version : "");
  g_Logger.Printf("OpenAL Extensions: %s %s\n", extensions ? extensions : "", deviceExtensions ? deviceExtensions : "");
  g_Logger.Printf("OpenAL Device Frequency: %d (requested %d)\n", int(frequency), int(kRequestedFrequency));
  g_Logger.Printf("OpenAL max sends per source: %d (requested %d)\n", int(sends), int(kRequestedSends));

  SetListener(Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, -1.0f), Vector3(0.0f, 1.0f, 0.0f),
              Vector3(0.0f, 0.0f, 0.0f));
  // Gain falls in a straight line from the reference distance to the maximum distance: with 100
  // and 500 and a rolloff of 1, a sound at 300 plays at half its gain. A rolloff of 0 switches
  // this off, which PlaySound uses for plain sounds.
  alDistanceModel(AL_LINEAR_DISTANCE);
  if (CheckALError(__LINE__)) return FailDevice(defaultDevice.c_str());

  for (int32_t i = 0; i < kMaxSources; ++i) {
    s_Sources[i].state = AL_INITIAL;
    alGenSources(1, &s_Sources[i].id);
    if (CheckALError(__LINE__)) {
      // A driver may offer fewer sources than the pool has room for. The first refusal ends the
      // loop, and the sources made so far form the pool.
      s_Sources[i].id = 0;
      break;
    }
    ++s_NumSources;
  }
  g_Logger.Printf("OpenAL sources: %d\n", int(s_NumSources));

  InitEFX();
  g_SoundBackend.decodeBuffer = new uint8_t[kSoundDecodeBufferSize];
  g_SoundBackend.activeStreams.Reserve(16);
  return 0;
}

// Without overlap, a sound the same owner already had on a source gets that source again, even if
// it has ended; otherwise the first free source is taken. Null when there is neither. A stream
// stopped here keeps its source busy until the next refresh, so its replacement needs another one.
SoundManagerOpenAL::sSource* SoundManagerOpenAL::PickSource(uint32_t soundHash, int32_t ownerId, bool overlap) {
  sSource* same = nullptr;
  sSource* free = nullptr;
  for (int32_t i = 0; i < s_NumSources; ++i) {
    sSource& s = s_Sources[i];
    if (!overlap && s.soundHash == soundHash && s.ownerId == ownerId) {
      // A stream is never restarted: it is stopped and a fresh source taken.
      if (s.isStream)
        StopSource(&s);
      else
        same = &s;
    } else if (!free && IsFree(s)) {
      free = &s;
    }
  }
  return same ? same : free;
}

SoundManagerOpenAL::sSource* SoundManagerOpenAL::PlaySound(uint32_t buffer, uint32_t soundHash, int32_t ownerId,
                                                           const Vector3* position, bool loop, float gain,
                                                           float referenceDistance, float maxDistance, float minGain,
                                                           float pitch, const sSoundEffectSends* sends,
                                                           bool noEffects, bool overlap) {
  // 0xFFFFFFFF marks a sample whose format was refused: nothing to play.
  if (buffer == 0 || buffer == 0xFFFFFFFFu || !g_SoundBackend.context) return nullptr;

  // The first try trusts the cached states. Only when it fails are the busy sources queried, which
  // may turn up some that have ended since the last refresh.
  sSource* s = PickSource(soundHash, ownerId, overlap);
  if (!s) {
    RefreshSourceStates();
    s = PickSource(soundHash, ownerId, overlap);
  }
  if (!s) {
    // A positional sound is simply dropped when the pool is full; only plain sounds push others
    // out.
    if (position) return nullptr;
    g_Logger.Printf(
        "[Error] PlaySound()  All %d sources are being played on! This is probably the sound driver's "
        "fault...freeing up some sources, could result in audio glitches...\n",
        int(s_NumSources));
    int32_t stopped = 0;
    for (int32_t i = 0; i < s_NumSources; ++i) {
      sSource& e = s_Sources[i];
      // Plain, looping and streamed sounds are spared, and so are those of two seconds or more.
      if (e.is2D || e.looping || e.isStream || AttachedBufferSeconds(e.id) >= kShortSoundSeconds) continue;
      StopOwnerSound(e.buffer, e.ownerId);
      ++stopped;
    }
    // Nothing short was found, so every sound is stopped.
    if (stopped == 0)
      for (int32_t i = 0; i < s_NumSources; ++i) StopOwnerSound(s_Sources[i].buffer, s_Sources[i].ownerId);
    // Stopped plain buffers are free at once, but streams only after a refresh, so this can still
    // find nothing.
    s = PickSource(soundHash, ownerId, overlap);
    if (!s) return nullptr;
  }

  s->ownerId = ownerId;
  s->is2D = position == nullptr;
  s->noEffects = noEffects;
  s->soundHash = soundHash;

  // The handle is either a buffer name or the key of a stream; a path found under it means a
  // stream, which is set up further down.
  const char* streamPath = Sound_FindStreamPath(buffer);
  if (!streamPath) {
    if (s->buffer != buffer) {
      // A source still sounding cannot take another buffer.
      if (!IsFree(*s)) alSourceStop(s->id);
      alSourcei(s->id, AL_BUFFER, ALint(buffer));
      // Remembering the buffer spares the next play of the same sound the stop and the attach;
      // alSourcePlay then restarts a source that is still playing from its beginning.
      s->buffer = buffer;
    }
    if (s->looping != loop) {
      alSourcei(s->id, AL_LOOPING, loop ? AL_TRUE : AL_FALSE);
      s->looping = loop;
    }
  }

  if (s->is2D) {
    // One step in front of the listener: at (10, 0, 0) facing (0, 0, -1) this is (10, 0, -1).
    // UpdateSources later moves the sound onto the listener itself.
    s->position = s_ListenerPosition + s_ListenerForward;
    alSourcef(s->id, AL_ROLLOFF_FACTOR, 0.0f);
  } else {
    s->position = *position;
    alSourcef(s->id, AL_REFERENCE_DISTANCE, referenceDistance);
    alSourcef(s->id, AL_MAX_DISTANCE, maxDistance);
    alSourcef(s->id, AL_ROLLOFF_FACTOR, 1.0f);
  }
  alSource3f(s->id, AL_POSITION, s->position.x, s->position.y, s->position.z);

  if (IsDynamicReverbOn()) {
    sSoundEffectSends wanted;
    if (sends) wanted = *sends;
    if (!s->is2D && !noEffects) {
      // Only positional sounds that allow effects get the muffled filter and send, whose strength
      // UpdateDistanceEffects then sets by distance.
      wanted.directFilter = g_MuffledEffect.directFilter;
      if (g_MuffledEffect.effect) g_MuffledEffect.AddTo(&wanted);
    }
    if (!wanted.SameAs(s->sends)) Sound_ApplySendsAnew(s, wanted);
  }

  alSourcef(s->id, AL_GAIN, Sound_VolumeToGain(gain));
  alSourcef(s->id, AL_MIN_GAIN, Sound_VolumeToGain(minGain));
  // The upper limit equals the gain itself. The linear model would otherwise raise a source nearer
  // than its reference distance above it: with 100 and 500, a sound at 50 would get 1.125 times
  // its gain.
  alSourcef(s->id, AL_MAX_GAIN, Sound_VolumeToGain(gain));
  alSourcef(s->id, AL_PITCH, pitch);

  if (streamPath) {
    // A source can carry only one stream, so the play is given up while an earlier one is still
    // attached.
    if (FindAttachedStream(s->id)) return nullptr;
    if (!IsFree(*s)) alSourceStop(s->id);
    s->buffer = buffer;
    // The stream handles looping itself through the flag given to Start; the source must not loop
    // as well.
    s->looping = false;
    s->isStream = true;
    alSourcei(s->id, AL_LOOPING, AL_FALSE);
    // A playing source cannot change its buffer, hence the stop before this detaches the old one.
    alSourcei(s->id, AL_BUFFER, 0);
    auto* stream = new SoundStream();
    if (!stream->Init(streamPath)) {
      delete stream;
      s->isStream = false;
      // Marks the source as free again, since nothing was started on it.
      s->state = AL_STOPPED;
      return nullptr;
    }
    stream->Start(s->id, loop);
    // From here the list owns the stream; RefreshSourceStates or Shutdown deletes it.
    g_SoundBackend.activeStreams.Add(stream);
  }

  alSourcePlay(s->id);
  s->state = AL_PLAYING;
  return s;
}

// Brings the cached states up to date. Plain sources are asked through OpenAL, while a stream
// counts as playing for as long as its worker runs. Streams that have ended are detached first and
// deleted in the second loop.
void SoundManagerOpenAL::RefreshSourceStates() {
  for (int32_t i = 0; i < s_NumSources; ++i) {
    sSource& s = s_Sources[i];
    if (IsFree(s)) continue;
    if (!s.isStream) {
      alGetSourcei(s.id, AL_SOURCE_STATE, &s.state);
      continue;
    }
    SoundStream* stream = FindAttachedStream(s.id);
    if (!stream || !stream->IsRunning()) {
      s.isStream = false;
      s.state = AL_STOPPED;
      if (stream) {
        stream->attached = false;
        stream->source = 0;
      }
    }
  }
  Array<SoundStream*>& streams = g_SoundBackend.activeStreams;
  for (int32_t i = 0; i < streams.count;) {
    if (streams[i]->attached) {
      ++i;
      continue;
    }
    delete streams[i];
    // The last stream fills the gap and the index stays, so that the moved one is checked too:
    // from A, B, C with A ended, the list becomes C, B and C is looked at next.
    streams[i] = streams[streams.count - 1];
    --streams.count;
  }
}

// A plain source is stopped and free on return. A streamed one falls silent at once through the
// pause, but keeps its cached state and its stream until RefreshSourceStates sees that the worker
// has ended.
void SoundManagerOpenAL::StopSource(sSource* source) {
  if (!source) return;
  if (SoundStream* stream = FindAttachedStream(source->id)) {
    // The worker sees the request within one pass; the refresh frees it.
    alSourcePause(source->id);
    stream->RequestStop();
    return;
  }
  alSourceStop(source->id);
  source->state = AL_STOPPED;
}

// Stops each match, not just the first, because overlapping plays can share buffer and owner.
// Streams match as well, since their source entry holds the stream key as its buffer.
void SoundManagerOpenAL::StopOwnerSound(uint32_t buffer, int32_t ownerId) {
  for (int32_t i = 0; i < s_NumSources; ++i)
    if (s_Sources[i].buffer == buffer && s_Sources[i].ownerId == ownerId) StopSource(&s_Sources[i]);
}

void SoundManagerOpenAL::DeleteSoundBuffer(uint32_t buffer) {
  // Entries without a buffer hold 0, so going on would stop and clear those.
  if (buffer == 0) return;
  for (int32_t i = 0; i < s_NumSources; ++i) {
    sSource& s = s_Sources[i];
    if (s.buffer != buffer) continue;
    StopSource(&s);
    // A buffer still attached to a source cannot be deleted.
    if (!s.isStream) {
      alSourcei(s.id, AL_BUFFER, 0);
      // OpenAL may hand out the same name again. With the old value left here, PlaySound would
      // take the new buffer for attached and skip attaching it.
      s.buffer = 0;
    }
  }
  alDeleteBuffers(1, &buffer);
  // Drops an error of the deletion, so that the next CheckALError does not report it for an
  // unrelated call.
  alGetError();
}

// Changes only the first playing match. Both limits set by PlaySound have to move along: with an
// upper limit of 0.3 left in place, a new gain of 0.6 would still sound at 0.3, and the old lower
// limit would keep a fading sound audible.
void SoundManagerOpenAL::SetSoundGain(uint32_t buffer, int32_t ownerId, float volume) {
  for (int32_t i = 0; i < s_NumSources; ++i) {
    sSource& s = s_Sources[i];
    if (s.buffer != buffer || s.ownerId != ownerId || s.state != AL_PLAYING) continue;
    const float gain = Sound_VolumeToGain(volume);
    alSourcef(s.id, AL_GAIN, gain);
    alSourcef(s.id, AL_MAX_GAIN, gain);
    alSourcef(s.id, AL_MIN_GAIN, 0.0f);
    return;
  }
}

// Goes by the cached state and ignores the owner, so it can stay true for an ended sound until the
// next refresh.
bool SoundManagerOpenAL::IsBufferPlaying(uint32_t buffer) {
  for (int32_t i = 0; i < s_NumSources; ++i)
    if (s_Sources[i].buffer == buffer && s_Sources[i].state == AL_PLAYING) return true;
  return false;
}

void SoundManagerOpenAL::UpdateSources(const Vector3& position, const Vector3& forward, const Vector3& up,
                                       const Vector3& velocity, float masterVolume, float maxDistance) {
  if (!g_SoundBackend.context) return;
  // Comes first so that sounds which have ended are skipped below.
  RefreshSourceStates();
  // The listener's gain scales all sources, so the master volume needs no change on the sources
  // themselves.
  alListenerf(AL_GAIN, Sound_VolumeToGain(masterVolume));
  // Has to precede the loop, as UpdateDistanceEffects measures from the stored listener position
  // and axes.
  SetListener(position, forward, up, velocity);
  const bool dynamicReverb = IsDynamicReverbOn();
  for (int32_t i = 0; i < s_NumSources; ++i) {
    sSource& s = s_Sources[i];
    if (s.state != AL_PLAYING) continue;
    if (s.is2D) {
      // Plain sounds sit on the listener.
      s.position = position;
      alSourcef(s.id, AL_ROLLOFF_FACTOR, 0.0f);
      alSource3f(s.id, AL_POSITION, position.x, position.y, position.z);
    } else if (dynamicReverb && !s.noEffects) {
      UpdateDistanceEffects(&s, maxDistance);
    }
  }
}

void SoundManagerOpenAL::UpdateDistanceEffects(sSource* s, float maxDistance) {
  const sSoundDistance& d = g_SoundDistance;
  Vector3 direction = s->position - s_ListenerPosition;
  // The direction becomes a unit vector here, and the returned length is the distance.
  const float dist = direction.Normalize();
  const float span = Sound_DistanceSpan(d.minDist, maxDistance);
  // Wetness grows in a straight line from 0 at minDist. With minDist 100, a span of 500 and
  // wetnessAtMaxDist 0.8, a sound at 350 gets 250 * 0.8 / 500 = 0.4, so dry is 0.6 and wet 0.4.
  // Nearer than 100 it stays 0, and beyond 600 it stays 0.8.
  const float wetness = Clamp((dist - d.minDist) * d.wetnessAtMaxDist / span, 0.0f, d.wetnessAtMaxDist);
  g_SoundDistance.lastWetness = wetness;

  // Dry and muffled cross-fade with distance; the filters are copied when
  // attached, so this source's sends are attached again with the new gains.
  const float dry = Clamp(1.0f - wetness, 0.0f, 1.0f);
  const float wet = Clamp(wetness, 0.0f, 1.0f);
  const float direct[2] = {dry, dry};
  const float send[2] = {wet, wet};
  // The two muffled filters are shared by all sources and rewritten for each one in turn, so
  // attaching must follow directly, before the next source changes them.
  SetFilterParams(g_MuffledEffect.directFilter, AL_FILTER_LOWPASS, direct);
  SetFilterParams(g_MuffledEffect.sendFilter, AL_FILTER_LOWPASS, send);
  SetSourceEffects(s, s->sends);
  alSourcei(s->id, AL_DIRECT_FILTER, ALint(s->sends.directFilter));

  if (SoundManager::s_DebugSounds) Sound_DrawDebugSource(*s, dist, wetness);

  // Loudness of the reverb slot: with minDist 100, a span of 500 and minVolAtMaxDist 0.2, a sound
  // at 350 gives 0.5, and from 500 on it stays at 0.2. Nearer than minDist the result is held at
  // 1.
  const float level = Clamp(1.0f - (dist - d.minDist) / span, d.minVolAtMaxDist, 1.0f);
  // Reverb comes from the sound's side, in the listener's frame.
  const Vector3 right = Cross(s_ListenerForward, s_ListenerUp);
  // The parts of the direction along right, up and forward. For a listener facing (0, 0, -1) with
  // up (0, 1, 0), right is (1, 0, 0), so a sound straight ahead gives (0, 0, 1). This needs
  // forward and up to be unit vectors at right angles.
  const float pan[3] = {Dot(direction, right), Dot(direction, s_ListenerUp), Dot(direction, s_ListenerForward)};
  for (int32_t k = 0; k < s->sends.count && k < kMaxSends; ++k) {
    const uint32_t effect = s->sends.sends[k].effect;
    if (effect == 0) continue;
    ALint type = AL_EFFECT_NULL;
    g_EFX.alGetEffecti(effect, AL_EFFECT_TYPE, &type);
    // Only the EAX reverb has pan vectors; other effect types are left as they are.
    if (type != AL_EFFECT_EAXREVERB) continue;
    g_EFX.alEffectfv(effect, AL_EAXREVERB_REFLECTIONS_PAN, pan);
    g_EFX.alEffectfv(effect, AL_EAXREVERB_LATE_REVERB_PAN, pan);
    for (int32_t j = 0; j < s->slotCount; ++j) {
      if (s->slots[j]->effect != effect) continue;
      // A slot works on its own copy of the effect taken when it was attached, so the new pan is
      // heard only after attaching the effect again.
      g_EFX.alAuxiliaryEffectSloti(s->slots[j]->slot, AL_EFFECTSLOT_EFFECT, ALint(effect));
      g_EFX.alAuxiliaryEffectSlotf(s->slots[j]->slot, AL_EFFECTSLOT_GAIN, level);
    }
  }
}

void SoundManagerOpenAL::Shutdown() {
  // Makes a call without an open device, or a second call, do nothing.
  if (!g_SoundBackend.device) return;
  // Every worker is told first, so they end together.
  Array<SoundStream*>& streams = g_SoundBackend.activeStreams;
  for (SoundStream* stream : streams) {
    if (stream->source) alSourcePause(stream->source);
    stream->RequestStop();
  }
  for (SoundStream* stream : streams) delete stream;
  streams.Free();

  for (int32_t i = 0; i < s_NumSources; ++i) {
    sSource& s = s_Sources[i];
    // The stream list is already empty, so StopSource finds no stream and really stops each source
    // instead of only pausing it.
    if (s.state == AL_PLAYING || s.state == AL_PAUSED) StopSource(&s);
    s.slotCount = 0;
    // A slot a source still sends to cannot be deleted.
    if (s_EFXUp)
      for (int32_t k = 0; k < kMaxSends; ++k)
        alSource3i(s.id, AL_AUXILIARY_SEND_FILTER, AL_EFFECTSLOT_NULL, k, AL_FILTER_NULL);
  }
  if (s_EFXUp) {
    g_MuffledEffect.Release();
    for (int32_t i = 0; i < s_EffectSlotCount; ++i) g_EFX.alDeleteAuxiliaryEffectSlots(1, &s_EffectSlots[i].slot);
    s_FreeSlots.Clear();
  }
  // Sources can be deleted only while the context exists, so this stays ahead of CloseDevice.
  for (int32_t i = 0; i < s_NumSources; ++i) alDeleteSources(1, &s_Sources[i].id);
  // The map owns its path strings, so they are freed before it is cleared.
  for (auto& entry : g_SoundBackend.streamPaths) delete[] entry.second;
  g_SoundBackend.streamPaths.clear();
  CloseDevice();
  delete[] g_SoundBackend.decodeBuffer;
  g_SoundBackend.decodeBuffer = nullptr;
  // Back to the starting state, so that a later Init or a stray query finds no leftover names,
  // slots or playing states.
  for (sSource& s : s_Sources) s = sSource{};
  s_NumSources = 0;
  s_EFXUp = false;
  s_EffectSlotCount = 0;
  for (sEffectSlot& slot : s_EffectSlots) slot = sEffectSlot{};
}
