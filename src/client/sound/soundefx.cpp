// Effects through OpenAL's effect extension: the entry points, a shared set of
// auxiliary effect slots handed to sources, effects and filters with their
// parameters, sends on sources, and the muffling equalizer of distant sounds.
#include <AL/efx-presets.h>

#include <cmath>
#include <cstring>

#include "client/sound/sound_internal.h"
#include "client/sound/soundmanageropenal.h"
#include "core/log.h"
#include "core/options.h"
#include "core/os.h"
#include "core/ratelimit.h"

// Loads the effect extension's functions into g_EFX and shares a limited number of effect slots
// among the sources. InitEFX has to run first, with a context current: it creates the slots,
// queues them in s_FreeSlots and raises s_EFXUp, which the creating and setting methods check.
// ApplySends then moves slots from the queue to a source, points the source's sends at them and
// records the result in the source. ReleaseEffectSlots brings them back, and GetFreeEffectSlot
// calls it on idle sources when the queue runs dry. Effects and filters are plain OpenAL names,
// with 0 standing for none.
sEFXFunctions g_EFX;
// Filled by InitEFX only when slots are available and dynamic reverb is on.
MuffledEffect g_MuffledEffect;

// Fixed records whose addresses travel between s_FreeSlots and the sources' slot arrays, so they
// must stay in place while in use. The first s_EffectSlotCount of them hold a real OpenAL slot.
SoundManagerOpenAL::sEffectSlot SoundManagerOpenAL::s_EffectSlots[kMaxEffectSlots];
int32_t SoundManagerOpenAL::s_EffectSlotCount = 0;
// A slot is either queued here or held by one source; pushing it while a source still points to it
// would hand it out twice.
SoundManagerOpenAL::sSlotQueue SoundManagerOpenAL::s_FreeSlots;

namespace {
using Source = SoundManagerOpenAL::sSource;
using Slot = SoundManagerOpenAL::sEffectSlot;

const char kSetEffectParams[] = "SoundManagerOpenAL::SetEffectParams";

// The source whose sends are being set up: a slot hunt must not take back
// the slots it has just been given, even while it is still recorded stopped.
const Source* g_SettingUp = nullptr;

// F is deduced from the table field, so the cast gives each pointer its own signature. A missing
// function is logged and leaves null in the field.
template <typename F>
bool Fetch(const char* name, F* out) {
  *out = reinterpret_cast<F>(alGetProcAddress(name));
  if (*out) return true;
  g_Logger.Printf("[Error] Unsupported OpenAL function %s\n", name);
  return false;
}

// Every entry point, in the order they are fetched; false when any is missing.
bool FetchAll() {
  bool ok = true;
// Fetch stands left of the && so that it still runs once ok is false: the log then names each
// missing function and not just the first.
#define BM2_FETCH_EFX(fn) ok = Fetch(#fn, &g_EFX.fn) && ok
  BM2_FETCH_EFX(alGenEffects);
  BM2_FETCH_EFX(alDeleteEffects);
  BM2_FETCH_EFX(alIsEffect);
  BM2_FETCH_EFX(alEffecti);
  BM2_FETCH_EFX(alEffectiv);
  BM2_FETCH_EFX(alEffectf);
  BM2_FETCH_EFX(alEffectfv);
  BM2_FETCH_EFX(alGetEffecti);
  BM2_FETCH_EFX(alGetEffectiv);
  BM2_FETCH_EFX(alGetEffectf);
  BM2_FETCH_EFX(alGetEffectfv);
  BM2_FETCH_EFX(alGenFilters);
  BM2_FETCH_EFX(alDeleteFilters);
  BM2_FETCH_EFX(alIsFilter);
  BM2_FETCH_EFX(alFilteri);
  BM2_FETCH_EFX(alFilteriv);
  BM2_FETCH_EFX(alFilterf);
  BM2_FETCH_EFX(alFilterfv);
  BM2_FETCH_EFX(alGetFilteri);
  BM2_FETCH_EFX(alGetFilteriv);
  BM2_FETCH_EFX(alGetFilterf);
  BM2_FETCH_EFX(alGetFilterfv);
  BM2_FETCH_EFX(alGenAuxiliaryEffectSlots);
  BM2_FETCH_EFX(alDeleteAuxiliaryEffectSlots);
  BM2_FETCH_EFX(alIsAuxiliaryEffectSlot);
  BM2_FETCH_EFX(alAuxiliaryEffectSloti);
  BM2_FETCH_EFX(alAuxiliaryEffectSlotiv);
  BM2_FETCH_EFX(alAuxiliaryEffectSlotf);
  BM2_FETCH_EFX(alAuxiliaryEffectSlotfv);
  BM2_FETCH_EFX(alGetAuxiliaryEffectSloti);
  BM2_FETCH_EFX(alGetAuxiliaryEffectSlotiv);
  BM2_FETCH_EFX(alGetAuxiliaryEffectSlotf);
  BM2_FETCH_EFX(alGetAuxiliaryEffectSlotfv);
#undef BM2_FETCH_EFX
  return ok;
}

// A value read from data as an integer parameter: nothing undefined for
// non-finite or huge values.
ALint TruncToInt(float v) {
  // Converting NaN or an out-of-range float to an integer is undefined in C++. The limit
  // 2147483520 is 2^31 - 128, the largest float below 2^31, so 3e9 gives 2147483520, 2.9 gives 2
  // and NaN gives 0.
  if (!std::isfinite(v)) return 0;
  if (v >= 2147483520.0f) return 2147483520;
  if (v <= -2147483520.0f) return -2147483520;
  return ALint(v);
}

// Sets effect parameters one by one; OpenAL refuses a value outside its
// range and keeps the old one, the others still apply.
struct EffectWriter {
  ALuint effect;
  int32_t refused = 0;
  int32_t firstRefused = -1;
  // Counts calls, not floats: a pan vector advances it by one. In the reverb, the late reverb gain
  // is v[13] but has index 11, and is logged as value 12.
  int32_t index = 0;

  void Check() {
    // alGetError also clears the error, so each check sees its own call's result, provided no
    // older error was pending at the start. The post-increment lets only the first refusal store
    // its index.
    if (alGetError() != AL_NO_ERROR && refused++ == 0) firstRefused = index;
    ++index;
  }
  void F(ALenum param, float value) {
    g_EFX.alEffectf(effect, param, value);
    Check();
  }
  void FV(ALenum param, const float* values) {
    g_EFX.alEffectfv(effect, param, values);
    Check();
  }
  void I(ALenum param, ALint value) {
    g_EFX.alEffecti(effect, param, value);
    Check();
  }
};

// Clears both the slot and the filter of one send; the source must not be null.
void DetachSend(const Source* s, int32_t send) {
  alSource3i(s->id, AL_AUXILIARY_SEND_FILTER, AL_EFFECTSLOT_NULL, send, AL_FILTER_NULL);
}

// Applies sends to a source. Anew: the source's slots are all given back
// first and the new ones start silent, then open fully once every effect is in.
void ApplySends(Source* s, const sSoundEffectSends& requested, bool anew) {
  const sSoundEffectSends sends = requested;  // may be the source's own record
  // The release also clears the source's own record while reverb is on, which is why the request
  // was copied beforehand.
  if (anew) SoundManagerOpenAL::ReleaseEffectSlots(s);
  // Compared with the recorded filter to spare an OpenAL call, so s->sends has to mirror what the
  // source was last given.
  if (sends.directFilter != s->sends.directFilter) alSourcei(s->id, AL_DIRECT_FILTER, ALint(sends.directFilter));

  // The held slots are set aside so that an effect requested again keeps its slot. With slots for
  // effects 5 and 7 and a request for 7 and 9, 7 keeps its slot, 9 takes a free one and the slot
  // of 5 is given back.
  Slot* aside[SoundManagerOpenAL::kMaxSends] = {};
  const int32_t asideCount = s->slotCount;
  for (int32_t i = 0; i < asideCount; ++i) {
    aside[i] = s->slots[i];
    s->slots[i] = nullptr;
  }
  s->slotCount = 0;
  // Read before the record is overwritten below; the old count tells which sends have to be
  // detached.
  const int32_t previousCount = s->sends.count;
  const int32_t count = sends.count < 0 ? 0 : (sends.count > SoundManagerOpenAL::kMaxSends ? SoundManagerOpenAL::kMaxSends : sends.count);

  g_SettingUp = s;
  for (int32_t i = 0; i < count; ++i) {
    const sSoundEffectSends::sSend& send = sends.sends[i];
    Slot* slot = nullptr;
    // A send without an effect takes no slot, so slot positions and send numbers can differ: if
    // send 0 has no effect, the slot of send 1 is slots[0].
    if (send.effect != 0 && s->slotCount < SoundManagerOpenAL::kMaxSends) {
      for (int32_t j = 0; j < asideCount && !slot; ++j) {
        if (aside[j] && aside[j]->effect == send.effect) {
          slot = aside[j];
          // Taken out of the set, so a second send with the same effect cannot share the slot and
          // the loop further down does not give it back.
          aside[j] = nullptr;
        }
      }
      // May return null when every slot is busy; the send is then connected to no slot and the
      // rest of the request still applies.
      if (!slot) slot = SoundManagerOpenAL::GetFreeEffectSlot();
    }
    if (slot) {
      s->slots[s->slotCount++] = slot;
      slot->effect = send.effect;
      if (anew) g_EFX.alAuxiliaryEffectSlotf(slot->slot, AL_EFFECTSLOT_GAIN, 0.0f);
      // Done for a kept slot too: a slot works on a copy of the effect's parameters made when the
      // effect is attached, so later changes are heard only after attaching it again.
      g_EFX.alAuxiliaryEffectSloti(slot->slot, AL_EFFECTSLOT_EFFECT, ALint(send.effect));
    }
    alSource3i(s->id, AL_AUXILIARY_SEND_FILTER, slot ? ALint(slot->slot) : AL_EFFECTSLOT_NULL, i,
               ALint(send.sendFilter));
  }
  g_SettingUp = nullptr;

  // Slots left over go back only after the loop, so the queue cannot hand them to a later send of
  // this same request.
  for (int32_t j = 0; j < asideCount; ++j)
    if (aside[j]) SoundManagerOpenAL::s_FreeSlots.Push(aside[j]);
  // Sends the last request used and this one does not. Going from three sends to one detaches
  // sends 1 and 2.
  for (int32_t i = count; i < previousCount && i < SoundManagerOpenAL::kMaxSends; ++i) DetachSend(s, i);
  s->sends = sends;
  // The clamped count is stored, so later loops over the record stay within its array.
  s->sends.count = count;
  if (anew)
    for (int32_t i = 0; i < s->slotCount; ++i)
      g_EFX.alAuxiliaryEffectSlotf(s->slots[i]->slot, AL_EFFECTSLOT_GAIN, 1.0f);
}
}  // namespace

// Sends applied on a new play: the slots are taken anew.
void Sound_ApplySendsAnew(SoundManagerOpenAL::sSource* source, const sSoundEffectSends& sends) {
  // Checks neither the source nor s_EFXUp, unlike SetSourceEffectsAnew; the caller must have made
  // sure of both.
  ApplySends(source, sends, true);
}

// The order matters: effects 5, 7 and 7, 5 count as different. Entries beyond count are ignored,
// so stale values there do no harm.
bool sSoundEffectSends::SameAs(const sSoundEffectSends& o) const {
  if (directFilter != o.directFilter || count != o.count) return false;
  for (int32_t i = 0; i < count && i < 3; ++i)
    if (sends[i].effect != o.sends[i].effect || sends[i].sendFilter != o.sends[i].sendFilter) return false;
  return true;
}

// SetFilterParams switches on the AL_FILTER values directly, so the class's own constants can be
// passed to it unconverted only while these agree.
static_assert(SoundManagerOpenAL::FILTER_NONE == AL_FILTER_NULL &&
                  SoundManagerOpenAL::FILTER_LOWPASS == AL_FILTER_LOWPASS &&
                  SoundManagerOpenAL::FILTER_HIGHPASS == AL_FILTER_HIGHPASS &&
                  SoundManagerOpenAL::FILTER_BANDPASS == AL_FILTER_BANDPASS,
              "filter types are the effect extension's values");

void SoundManagerOpenAL::InitEFX() {
  // Everything is reset before the first check, so each early return below leaves effects switched
  // off with no slots on record.
  s_EFXUp = false;
  s_EffectSlotCount = 0;
  s_FreeSlots.Clear();
  for (sEffectSlot& slot : s_EffectSlots) slot = sEffectSlot{};

  ALCdevice* device = alcGetContextsDevice(alcGetCurrentContext());
  if (!device || alcIsExtensionPresent(device, "ALC_EXT_EFX") != ALC_TRUE) {
    g_Logger.Printf("[Error] OpenAL EFX extension not present, dynamic reverb will not be available.\n");
    return;
  }
  if (!alGetProcAddress("alGenEffects") || !alGetProcAddress("alEffecti")) {
    g_Logger.Printf(
        "[Error] OpenAL EFX extension not present (alGenEffects=NULL), dynamic reverb will not be available.\n");
    return;
  }
  if (!FetchAll()) {
    g_Logger.Printf(
        "[Error] At least one of the OpenAL EFX extended functions failed to load, dynamic reverb will not be "
        "available.\n");
    // Drops the functions that did load: DeleteEffect and DeleteFilter test these pointers, not
    // s_EFXUp, to decide whether they may call.
    g_EFX = sEFXFunctions{};
    return;
  }

  alGetError();  // an older error must not end the slot count early
  // Slots are created one by one until OpenAL reports an error, which marks the device's limit, or
  // the array is full.
  for (sEffectSlot& record : s_EffectSlots) {
    g_EFX.alGenAuxiliaryEffectSlots(1, &record.slot);
    if (CheckALError(__LINE__)) {
      record.slot = 0;
      break;
    }
    s_FreeSlots.Push(&record);
    ++s_EffectSlotCount;
  }

  if (s_EffectSlotCount < kMinEffectSlots) {
    // Too few to share among the sources: give them back and play dry.
    for (int32_t i = 0; i < s_EffectSlotCount; ++i) {
      g_EFX.alDeleteAuxiliaryEffectSlots(1, &s_EffectSlots[i].slot);
      s_EffectSlots[i] = sEffectSlot{};
    }
    alGetError();
    s_EffectSlotCount = 0;
    // The queue still points at the records just reset and must not hand them out.
    s_FreeSlots.Clear();
    g_Options.dynamicReverb = false;
  } else {
    // Has to be set before Create, as CreateEffect and CreateFilter return 0 while it is false.
    s_EFXUp = true;
    if (g_Options.dynamicReverb) g_MuffledEffect.Create();
  }
  g_Logger.Printf("OpenAL EFX available (%d effect slots)\n", int(s_EffectSlotCount));
}

uint32_t SoundManagerOpenAL::CreateEffect() {
  if (!s_EFXUp) return 0;
  alGetError();  // only this call's error counts
  ALuint effect = 0;
  g_EFX.alGenEffects(1, &effect);
  if (CheckALError(__LINE__)) {
    // If an error is reported although a name was made, the name is deleted so that it does not
    // leak.
    if (effect && g_EFX.alIsEffect(effect)) g_EFX.alDeleteEffects(1, &effect);
    return 0;
  }
  return effect;
}

uint32_t SoundManagerOpenAL::CreateFilter() {
  if (!s_EFXUp) return 0;
  alGetError();
  ALuint filter = 0;
  g_EFX.alGenFilters(1, &filter);
  if (CheckALError(__LINE__)) {
    if (filter && g_EFX.alIsFilter(filter)) g_EFX.alDeleteFilters(1, &filter);
    return 0;
  }
  return filter;
}

void SoundManagerOpenAL::DeleteEffect(uint32_t effect) {
  // The name 0 and a function table that was never filled are both ignored, so the call needs no
  // check of its own.
  if (effect != 0 && g_EFX.alDeleteEffects) g_EFX.alDeleteEffects(1, &effect);
}

void SoundManagerOpenAL::DeleteFilter(uint32_t filter) {
  if (filter != 0 && g_EFX.alDeleteFilters) g_EFX.alDeleteFilters(1, &filter);
}

// count is checked only for the reverb, where a mismatch falls back to the generic preset. The
// equalizer reads kEqValues floats and the compressor one, so the caller must supply at least that
// many.
void SoundManagerOpenAL::SetEffectParams(uint32_t effect, int32_t kind, int32_t count, const float* values) {
  if (kind != EFFECT_PARAMS_EQUALIZER && kind != EFFECT_PARAMS_EAXREVERB && kind != EFFECT_PARAMS_COMPRESSOR) {
    g_Logger.Printf("[Error] %s() unsupported effect type\n", kSetEffectParams);
    return;
  }
  if (!s_EFXUp || effect == 0) return;
  alGetError();
  EffectWriter w{effect};
  if (kind == EFFECT_PARAMS_EAXREVERB) {
    const EFXEAXREVERBPROPERTIES generic = EFX_REVERB_PRESET_GENERIC;
    float v[kReverbValues] = {generic.flDensity,
                              generic.flDiffusion,
                              generic.flGain,
                              generic.flGainHF,
                              generic.flGainLF,
                              generic.flDecayTime,
                              generic.flDecayHFRatio,
                              generic.flDecayLFRatio,
                              generic.flReflectionsGain,
                              generic.flReflectionsDelay,
                              generic.flReflectionsPan[0],
                              generic.flReflectionsPan[1],
                              generic.flReflectionsPan[2],
                              generic.flLateReverbGain,
                              generic.flLateReverbDelay,
                              generic.flLateReverbPan[0],
                              generic.flLateReverbPan[1],
                              generic.flLateReverbPan[2],
                              generic.flEchoTime,
                              generic.flEchoDepth,
                              generic.flModulationTime,
                              generic.flModulationDepth,
                              generic.flAirAbsorptionGainHF,
                              generic.flHFReference,
                              generic.flLFReference,
                              generic.flRoomRolloffFactor,
                              float(generic.iDecayHFLimit)};
    // All or nothing: with another count or null values the whole preset is used, never a mix of
    // both.
    if (count == kReverbValues && values)
      memcpy(v, values, sizeof(v));
    else
      g_Logger.Printf("[Warning] %s() - unmatched number of params for reverb effect, fallback to generic\n",
                      kSetEffectParams);
    // The type comes before the parameters, since OpenAL accepts only those belonging to the
    // effect's current type. The error state is then cleared so that EffectWriter starts from
    // zero.
    g_EFX.alEffecti(effect, AL_EFFECT_TYPE, AL_EFFECT_EAXREVERB);
    alGetError();
    static const ALenum kFirstTen[10] = {
        AL_EAXREVERB_DENSITY,          AL_EAXREVERB_DIFFUSION,      AL_EAXREVERB_GAIN,
        AL_EAXREVERB_GAINHF,           AL_EAXREVERB_GAINLF,         AL_EAXREVERB_DECAY_TIME,
        AL_EAXREVERB_DECAY_HFRATIO,    AL_EAXREVERB_DECAY_LFRATIO,  AL_EAXREVERB_REFLECTIONS_GAIN,
        AL_EAXREVERB_REFLECTIONS_DELAY};
    // Layout of v: 0 to 9 single values, 10 to 12 the reflections pan, 13 and 14 late gain and
    // delay, 15 to 17 the late pan, 18 to 25 single values, 26 the high-frequency limit switch.
    for (int32_t i = 0; i < 10; ++i) w.F(kFirstTen[i], v[i]);
    w.FV(AL_EAXREVERB_REFLECTIONS_PAN, v + 10);
    w.F(AL_EAXREVERB_LATE_REVERB_GAIN, v[13]);
    w.F(AL_EAXREVERB_LATE_REVERB_DELAY, v[14]);
    w.FV(AL_EAXREVERB_LATE_REVERB_PAN, v + 15);
    static const ALenum kEchoToRolloff[8] = {
        AL_EAXREVERB_ECHO_TIME,           AL_EAXREVERB_ECHO_DEPTH,    AL_EAXREVERB_MODULATION_TIME,
        AL_EAXREVERB_MODULATION_DEPTH,    AL_EAXREVERB_AIR_ABSORPTION_GAINHF,
        AL_EAXREVERB_HFREFERENCE,         AL_EAXREVERB_LFREFERENCE,   AL_EAXREVERB_ROOM_ROLLOFF_FACTOR};
    for (int32_t i = 0; i < 8; ++i) w.F(kEchoToRolloff[i], v[18 + i]);
    w.I(AL_EAXREVERB_DECAY_HFLIMIT, TruncToInt(v[26]));
  } else if (kind == EFFECT_PARAMS_EQUALIZER) {
    if (!values) return;
    g_EFX.alEffecti(effect, AL_EFFECT_TYPE, AL_EFFECT_EQUALIZER);
    alGetError();
    static const ALenum kEq[MuffledEffect::kEqValues] = {
        AL_EQUALIZER_LOW_GAIN,    AL_EQUALIZER_LOW_CUTOFF, AL_EQUALIZER_MID1_GAIN, AL_EQUALIZER_MID1_CENTER,
        AL_EQUALIZER_MID1_WIDTH,  AL_EQUALIZER_MID2_GAIN,  AL_EQUALIZER_MID2_CENTER, AL_EQUALIZER_MID2_WIDTH,
        AL_EQUALIZER_HIGH_GAIN,   AL_EQUALIZER_HIGH_CUTOFF};
    for (int32_t i = 0; i < MuffledEffect::kEqValues; ++i) w.F(kEq[i], values[i]);
  } else {
    if (!values) return;
    g_EFX.alEffecti(effect, AL_EFFECT_TYPE, AL_EFFECT_COMPRESSOR);
    alGetError();
    w.I(AL_COMPRESSOR_ONOFF, TruncToInt(values[0]));
  }
  if (w.refused > 0)
    g_Logger.Printf("[Warning] %s() %d value(s) outside the effect's range kept their old value (first: value %d)\n",
                    kSetEffectParams, int(w.refused), int(w.firstRefused + 1));
}

// Reads two values for low-pass and high-pass (gain, then gain of the damped band) and three for
// band-pass (gain, low, high). Null values are refused even for the null type, and an unknown type
// leaves the filter unchanged.
void SoundManagerOpenAL::SetFilterParams(uint32_t filter, int32_t type, const float* values) {
  if (!s_EFXUp || filter == 0 || !values) return;
  switch (type) {
    case AL_FILTER_NULL: g_EFX.alFilteri(filter, AL_FILTER_TYPE, AL_FILTER_NULL); break;
    case AL_FILTER_LOWPASS:
      g_EFX.alFilteri(filter, AL_FILTER_TYPE, AL_FILTER_LOWPASS);
      g_EFX.alFilterf(filter, AL_LOWPASS_GAIN, values[0]);
      g_EFX.alFilterf(filter, AL_LOWPASS_GAINHF, values[1]);
      break;
    case AL_FILTER_HIGHPASS:
      g_EFX.alFilteri(filter, AL_FILTER_TYPE, AL_FILTER_HIGHPASS);
      g_EFX.alFilterf(filter, AL_HIGHPASS_GAIN, values[0]);
      g_EFX.alFilterf(filter, AL_HIGHPASS_GAINLF, values[1]);
      break;
    case AL_FILTER_BANDPASS:
      g_EFX.alFilteri(filter, AL_FILTER_TYPE, AL_FILTER_BANDPASS);
      g_EFX.alFilterf(filter, AL_BANDPASS_GAIN, values[0]);
      g_EFX.alFilterf(filter, AL_BANDPASS_GAINLF, values[1]);
      g_EFX.alFilterf(filter, AL_BANDPASS_GAINHF, values[2]);
      break;
    default:
      break;
  }
}

SoundManagerOpenAL::sEffectSlot* SoundManagerOpenAL::GetFreeEffectSlot() {
  // The first round takes a queued slot or, with none left, strips the idle sources; the second
  // round tries the queue again.
  for (int32_t attempt = 0; attempt < 2; ++attempt) {
    if (sEffectSlot* slot = s_FreeSlots.Pop()) return slot;
    for (int32_t i = 0; i < s_NumSources; ++i) {
      sSource& s = s_Sources[i];
      if (&s != g_SettingUp && (s.state == AL_INITIAL || s.state == AL_STOPPED)) ReleaseEffectSlots(&s);
    }
  }
  // A starved source hunts again at every source update: once a second is enough.
  static LogRateLimiter<1> s_Log;
  if (s_Log.Allow(0, 0, OS_GetTimeMicroseconds(), 1000000u))
    g_Logger.Printf("[Warning] %s() - exhausted all effect slots\n", "SoundManagerOpenAL::GetFreeEffectSlot");
  return nullptr;
}

void SoundManagerOpenAL::ReleaseEffectSlots(sSource* source) {
  if (!source) return;
  for (int32_t i = 0; i < source->slotCount; ++i) {
    s_FreeSlots.Push(source->slots[i]);
    source->slots[i] = nullptr;
  }
  source->slotCount = 0;
  // The slots go back to the queue in any case; the OpenAL side and the record are touched only
  // while dynamic reverb is on.
  if (!IsDynamicReverbOn()) return;
  // Clears the full range of sends, not just slotCount of them, because a send without a slot can
  // still carry a filter.
  for (int32_t i = 0; i < kMaxSends; ++i) DetachSend(source, i);
  alSourcei(source->id, AL_DIRECT_FILTER, AL_FILTER_NULL);
  source->sends.Clear();
}

void SoundManagerOpenAL::ClearEffectSlots() {
  if (!IsDeviceOpen() || !s_EFXUp) return;
  for (int32_t i = 0; i < s_EffectSlotCount; ++i) {
    sEffectSlot& record = s_EffectSlots[i];
    // With 0 recorded, ApplySends no longer matches this slot to a requested effect. Who holds the
    // slot does not change here.
    record.effect = 0;
    g_EFX.alAuxiliaryEffectSlotf(record.slot, AL_EFFECTSLOT_GAIN, 0.0f);
    g_EFX.alAuxiliaryEffectSloti(record.slot, AL_EFFECTSLOT_EFFECT, AL_EFFECT_NULL);
  }
}

void SoundManagerOpenAL::SetSourceEffects(sSource* source, const sSoundEffectSends& sends) {
  if (!source || !s_EFXUp) return;
  // Not anew: slots whose effect is requested again are kept, and the slot gains are left alone.
  ApplySends(source, sends, false);
}

void SoundManagerOpenAL::SetSourceEffectsAnew(sSource* source, const sSoundEffectSends& sends) {
  if (!source || !s_EFXUp) return;
  ApplySends(source, sends, true);
}

void MuffledEffect::Create() {
  // In the order of kEq in SetEffectParams. The low band passes at gain 1.0 while the other three
  // have 0.126, about -18 dB, so mostly bass remains.
  static const float kDefaults[kEqValues] = {1.0f,   86.0f, 0.126f, 200.0f,   1.0f,
                                             0.126f, 2878.049f, 1.0f, 0.126f, 5975.61f};
  memcpy(eq, kDefaults, sizeof(eq));
  effect = SoundManagerOpenAL::CreateEffect();
  ApplyEq();
  // Pairs of gain and high-frequency gain. The direct path starts unchanged and the send at gain
  // 0, so the muffling is not heard until the filters get other values.
  const float dry[2] = {1.0f, 1.0f};
  const float wet[2] = {0.0f, 1.0f};
  directFilter = SoundManagerOpenAL::CreateFilter();
  SoundManagerOpenAL::SetFilterParams(directFilter, AL_FILTER_LOWPASS, dry);
  sendFilter = SoundManagerOpenAL::CreateFilter();
  SoundManagerOpenAL::SetFilterParams(sendFilter, AL_FILTER_LOWPASS, wet);
}

void MuffledEffect::ApplyEq() {
  // An effect of 0, as after a failed CreateEffect, is ignored by SetEffectParams.
  SoundManagerOpenAL::SetEffectParams(effect, SoundManagerOpenAL::EFFECT_PARAMS_EQUALIZER, kEqValues, eq);
}

// True when the effect is in the sends afterwards, including when it already was, so repeated
// calls do not use up further sends. False only when there is no room.
bool MuffledEffect::AddTo(sSoundEffectSends* sends) const {
  for (int32_t i = 0; i < sends->count && i < SoundManagerOpenAL::kMaxSends; ++i)
    if (sends->sends[i].effect == effect) return true;
  if (sends->count >= SoundManagerOpenAL::kMaxSends) {
    g_Logger.Printf("[Warning] %s() - all aux slots full - couldn't add muffled effect\n", "MuffledEffect::AddTo");
    return false;
  }
  sends->sends[sends->count].effect = effect;
  sends->sends[sends->count].sendFilter = sendFilter;
  ++sends->count;
  return true;
}

void MuffledEffect::Release() {
  SoundManagerOpenAL::DeleteEffect(effect);
  SoundManagerOpenAL::DeleteFilter(directFilter);
  SoundManagerOpenAL::DeleteFilter(sendFilter);
  // Zeroed so that a second Release does nothing, as the delete functions skip 0.
  effect = directFilter = sendFilter = 0;
}
