// Effects on the null device: entry points and slots, effect and filter
// parameters, slots shared among sources, and the distance effects of the
// source update.
#include "sound_test_support.h"

#include <AL/efx-presets.h>

#include <cstdlib>

#include "client/sound/sound_internal.h"
#include "core/options.h"

namespace {
using soundtest::SoundFixture;
using soundtest::Wav;
using Source = SoundManagerOpenAL::sSource;
using Slot = SoundManagerOpenAL::sEffectSlot;

using soundtest::kForward;
using soundtest::kOrigin;
using soundtest::kUp;
// The distance at which a linear falloff from 13 would reach zero, if it passes 0.45 at 30: 13 +
// (30 - 13) / (1 - 0.45) = 13 + 30.909 = 43.909.
const float kMaxDistance = 43.909f;

// The getters leave v untouched when OpenAL reports an error. It starts at -1, a value no check
// here expects, so a failed read shows up as a mismatch.
float EffectFloat(uint32_t effect, ALenum parameter) {
  float v = -1;
  g_EFX.alGetEffectf(effect, parameter, &v);
  return v;
}
ALint EffectInt(uint32_t effect, ALenum parameter) {
  ALint v = -1;
  g_EFX.alGetEffecti(effect, parameter, &v);
  return v;
}
float FilterFloat(uint32_t filter, ALenum parameter) {
  float v = -1;
  g_EFX.alGetFilterf(filter, parameter, &v);
  return v;
}
// Reads the gain from the device through the slot's OpenAL name, so it shows what was really set
// and not what the Slot record holds.
float SlotGain(const Slot* slot) {
  float v = -1;
  g_EFX.alGetAuxiliaryEffectSlotf(slot->slot, AL_EFFECTSLOT_GAIN, &v);
  return v;
}

// Runs the effects code against a real OpenAL device and reads the results back through the EFX
// getters. SetUp only prepares the option and the sound file; Start opens the device and loads the
// buffer, so a test can change options or the environment in between. Reverb makes effects, Sends
// packs them into a list, and Play hands that list to a source. TearDown deletes the effects
// listed in the effects member.
class SoundEFXTest : public SoundFixture {
 protected:
  void SetUp() override {
    SoundFixture::SetUp();
    // Set before the device is opened, because the muffling effect is made then and only with the
    // option on.
    g_Options.dynamicReverb = true;
    Wav longWav;  // 3 s at 8 kHz: plays through any test
    longWav.rate = 8000;
    longWav.samples = soundtest::Pattern(48000);
    Data("sounds/long.wav", longWav.Bytes());
    Index();
  }
  // Has to run before Reverb, Play or any getter, which need the device, its entry points or the
  // loaded buffer.
  void Start() {
    OpenDevice();
    int32_t duration = 0, size = 0;
    ASSERT_TRUE(LoadSound("data/sounds/long.wav", &buffer, &duration, &size));
  }
  void TearDown() override {
    // Runs before the base class is torn down, while the entry points can still be used. With an
    // empty list nothing is called, so a test that made no effect, or never opened the device,
    // gets through as well.
    for (uint32_t e : effects) g_EFX.alDeleteEffects(1, &e);
    SoundFixture::TearDown();
  }

  // Each call makes a new effect, so tests can tell by its name which slot carries which one. All
  // 27 values are needed: with another count SetEffectParams falls back to the generic preset.
  uint32_t Reverb() {
    const float values[SoundManagerOpenAL::kReverbValues] = {1.0f, 0.85f, 0.3f, 0.75f, 1.0f, 0.55f, 0.75f,
                                                             1.0f, 0.8f,  0.004f, 0, 0, 0, 1.1f, 0.007f, 0, 0, 0,
                                                             0.25f, 0.0f, 0.25f, 0.0f, 0.994f, 5000, 250, 0.0f, 1};
    const uint32_t e = SoundManagerOpenAL::CreateEffect();
    SoundManagerOpenAL::SetEffectParams(e, SoundManagerOpenAL::EFFECT_PARAMS_EAXREVERB, 27, values);
    effects.push_back(e);
    return e;
  }
  uint32_t Equalizer() {
    const uint32_t e = SoundManagerOpenAL::CreateEffect();
    SoundManagerOpenAL::SetEffectParams(e, SoundManagerOpenAL::EFFECT_PARAMS_EQUALIZER, 10, g_MuffledEffect.eq);
    effects.push_back(e);
    return e;
  }
  // A long sound, positional unless at is null, with the sends given.
  Source* Play(int32_t owner, const Vector3* at, const sSoundEffectSends* sends = nullptr, bool noEffects = false) {
    // 13, kMaxDistance and 0.45 describe the same falloff as the default distance settings. The
    // owner tells sounds apart: playing again with the same owner gives the same source back.
    return SoundManagerOpenAL::PlaySound(buffer, 1, owner, at, true, 1.0f, 13.0f, kMaxDistance, 0.45f, 1.0f, sends,
                                         noEffects, false);
  }
  // Takes three effects at most, the number of sends a source has room for; the list is not
  // checked. Clear comes first because the loop appends at count.
  static sSoundEffectSends Sends(std::initializer_list<uint32_t> list, uint32_t directFilter = 0) {
    sSoundEffectSends s;
    s.Clear();
    s.directFilter = directFilter;
    for (uint32_t e : list) s.sends[s.count++].effect = e;
    return s;
  }

  // Stays 0 until Start has loaded the file.
  uint32_t buffer = 0;
  // In the order of creation, which EffectParameters relies on when it picks effects by index.
  std::vector<uint32_t> effects;
};

TEST_F(SoundEFXTest, EffectsComeUpWithSlotsAndTheMuffler) {
  Start();
  EXPECT_TRUE(log.Has("OpenAL EFX available (32 effect slots)\n"));
  EXPECT_TRUE(SoundManagerOpenAL::IsEFXUp());
  EXPECT_TRUE(SoundManagerOpenAL::IsDynamicReverbOn());
  EXPECT_EQ(SoundManagerOpenAL::s_EffectSlotCount, 32);
  EXPECT_EQ(SoundManagerOpenAL::s_FreeSlots.Size(), 32);
  // Walks the table of entry points as an array of pointers. The size check that follows keeps the
  // loop inside it and fails when an entry is added without changing the 33.
  const void* const* entry = reinterpret_cast<const void* const*>(&g_EFX);
  ASSERT_EQ(sizeof(g_EFX), 33 * sizeof(void*));
  for (int i = 0; i < 33; ++i) EXPECT_NE(entry[i], nullptr) << i;

  const MuffledEffect& m = g_MuffledEffect;
  ASSERT_NE(m.effect, 0u);
  EXPECT_EQ(EffectInt(m.effect, AL_EFFECT_TYPE), AL_EFFECT_EQUALIZER);
  const struct {
    ALenum parameter;
    float value;
  } eq[] = {{AL_EQUALIZER_LOW_GAIN, 1.0f},     {AL_EQUALIZER_LOW_CUTOFF, 86.0f},
            {AL_EQUALIZER_MID1_GAIN, 0.126f},  {AL_EQUALIZER_MID1_CENTER, 200.0f},
            {AL_EQUALIZER_MID1_WIDTH, 1.0f},   {AL_EQUALIZER_MID2_GAIN, 0.126f},
            {AL_EQUALIZER_MID2_CENTER, 2878.049f}, {AL_EQUALIZER_MID2_WIDTH, 1.0f},
            {AL_EQUALIZER_HIGH_GAIN, 0.126f},  {AL_EQUALIZER_HIGH_CUTOFF, 5975.61f}};
  for (int i = 0; i < 10; ++i) {
    // Checks both copies, the array and the effect on the device. The table above must keep the
    // order of m.eq, since the two are paired by index.
    EXPECT_FLOAT_EQ(m.eq[i], eq[i].value) << i;
    EXPECT_FLOAT_EQ(EffectFloat(m.effect, eq[i].parameter), eq[i].value) << i;
  }
  // The starting state is no muffling at all: the direct path is fully open at gain 1 and the send
  // is shut at 0.
  EXPECT_FLOAT_EQ(FilterFloat(m.directFilter, AL_LOWPASS_GAIN), 1.0f);
  EXPECT_FLOAT_EQ(FilterFloat(m.directFilter, AL_LOWPASS_GAINHF), 1.0f);
  EXPECT_FLOAT_EQ(FilterFloat(m.sendFilter, AL_LOWPASS_GAIN), 0.0f);
  EXPECT_FLOAT_EQ(FilterFloat(m.sendFilter, AL_LOWPASS_GAINHF), 1.0f);
}

TEST_F(SoundEFXTest, WithoutTheOptionNoMufflerIsMade) {
  g_Options.dynamicReverb = false;
  Start();
  // The option governs only the muffler and the sends of played sounds. EFX itself is up, so
  // Reverb below still makes a real effect.
  EXPECT_TRUE(SoundManagerOpenAL::IsEFXUp());
  EXPECT_FALSE(SoundManagerOpenAL::IsDynamicReverbOn());
  EXPECT_EQ(g_MuffledEffect.effect, 0u);
  // Sounds play dry: the given sends are not applied.
  const uint32_t reverb = Reverb();
  const sSoundEffectSends sends = Sends({reverb});
  Source* s = Play(1, &kOrigin, &sends);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->slotCount, 0);
  EXPECT_EQ(s->sends.count, 0);
}

TEST_F(SoundEFXTest, TooFewSlotsLeaveEffectsOff) {
  // A configuration of its own, which OpenAL Soft reads once per process.
  if (bm2test::RunInOwnProcess()) return;
  const std::string conf = bm2test::TempDir() + "/alsoft.conf";
  ASSERT_TRUE(bm2test::WriteFile(conf, "[general]\nslots=6\n"));
  // Must be set before Start, since the library reads its configuration when it is first used. The
  // process of its own keeps the setting away from the other tests.
  setenv("ALSOFT_CONF", conf.c_str(), 1);
  Start();
  // The device offers six slots, yet the count is 0: when there are too few, none are kept.
  EXPECT_TRUE(log.Has("OpenAL EFX available (0 effect slots)\n"));
  EXPECT_EQ(SoundManagerOpenAL::s_EffectSlotCount, 0);
  EXPECT_EQ(SoundManagerOpenAL::s_FreeSlots.Size(), 0);
  // The option itself is switched off, so code that looks only at the option also sees that
  // effects are not available.
  EXPECT_FALSE(g_Options.dynamicReverb);
  EXPECT_FALSE(SoundManagerOpenAL::IsEFXUp());
  EXPECT_EQ(SoundManagerOpenAL::CreateEffect(), 0u);
  EXPECT_EQ(SoundManagerOpenAL::CreateFilter(), 0u);
  EXPECT_EQ(SoundManagerOpenAL::GetFreeEffectSlot(), nullptr);
}

TEST_F(SoundEFXTest, EffectParameters) {
  Start();
  const EFXEAXREVERBPROPERTIES generic = EFX_REVERB_PRESET_GENERIC;
  float reverb27[27];
  // Works because the preset struct has the same layout as the parameter list: 27 fields of four
  // bytes, 108 in all.
  memcpy(reverb27, &generic, sizeof(reverb27));  // 26 floats and the integer limit last
  // The copied bits here are those of an integer and would not read as 1 in a float, so the place
  // gets a real float.
  reverb27[26] = 0.9f;
  reverb27[0] = 0.5f;   // density
  reverb27[5] = 2.5f;   // decay time
  reverb27[10] = 0.25f;  // reflections pan x
  reverb27[17] = -0.5f;  // late reverb pan z
  reverb27[23] = 6000;   // HF reference
  reverb27[24] = 300;    // LF reference
  reverb27[26] = 0.9f;   // decay HF limit, truncated to 0
  // All ten values are needed, although the equalizer case passes a count of 3: it still expects
  // 3000 from index 6 and 8000 from index 9.
  const float eq[10] = {2.0f, 100, 0.5f, 300, 0.5f, 0.7f, 3000, 0.3f, 1.5f, 8000};
  // A compressor is on by default in OpenAL, so reading 0 back at the end proves that this value
  // arrived.
  const float compressorOff[1] = {0.0f};

  struct Check {
    ALenum parameter;
    float value;
  };
  struct Case {
    const char* name;
    int32_t kind, count;
    const float* values;
    ALint type;
    std::vector<Check> checks;
    // Null where the case expects no line of its own.
    const char* line;
  } cases[] = {
      {"reverb of 27",
       1,
       27,
       reverb27,
       AL_EFFECT_EAXREVERB,
       {{AL_EAXREVERB_DENSITY, 0.5f}, {AL_EAXREVERB_DECAY_TIME, 2.5f}, {AL_EAXREVERB_HFREFERENCE, 6000}},
       nullptr},
      {"reverb of 26",
       1,
       26,
       reverb27,
       AL_EFFECT_EAXREVERB,
       {{AL_EAXREVERB_DENSITY, generic.flDensity}, {AL_EAXREVERB_DECAY_TIME, generic.flDecayTime}},
       "[Warning] SoundManagerOpenAL::SetEffectParams() - unmatched number of params for reverb effect, fallback "
       "to generic\n"},
      {"equalizer",
       0,
       3,
       eq,
       AL_EFFECT_EQUALIZER,
       {{AL_EQUALIZER_LOW_GAIN, 2.0f}, {AL_EQUALIZER_MID2_CENTER, 3000}, {AL_EQUALIZER_HIGH_CUTOFF, 8000}},
       nullptr},
      {"compressor", 2, 1, compressorOff, AL_EFFECT_COMPRESSOR, {}, nullptr},
      {"unknown kind", 7, 1, eq, AL_EFFECT_NULL, {}, "[Error] SoundManagerOpenAL::SetEffectParams() unsupported effect type\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so the count of 1 below cannot include a line from an earlier one.
    log.Clear();
    const uint32_t effect = SoundManagerOpenAL::CreateEffect();
    effects.push_back(effect);
    ASSERT_NE(effect, 0u);
    SoundManagerOpenAL::SetEffectParams(effect, c.kind, c.count, c.values);
    EXPECT_EQ(EffectInt(effect, AL_EFFECT_TYPE), c.type);
    for (const Check& check : c.checks) EXPECT_FLOAT_EQ(EffectFloat(effect, check.parameter), check.value);
    if (c.line) {
      EXPECT_EQ(log.Count(c.line), 1);
    }
    EXPECT_FALSE(log.Has("outside the effect's range"));
  }
  const uint32_t full = effects[0];
  float pan[3] = {};
  g_EFX.alGetEffectfv(full, AL_EAXREVERB_REFLECTIONS_PAN, pan);
  EXPECT_FLOAT_EQ(pan[0], 0.25f);
  g_EFX.alGetEffectfv(full, AL_EAXREVERB_LATE_REVERB_PAN, pan);
  EXPECT_FLOAT_EQ(pan[2], -0.5f);
  // The generic preset has 1 here and 0.9 would round to 1, so 0 shows that the value was taken
  // from the list and cut off.
  EXPECT_EQ(EffectInt(full, AL_EAXREVERB_DECAY_HFLIMIT), 0);
  // Index 3 is the compressor, the fourth case of the table. Moving cases around changes what this
  // and effects[0] refer to.
  EXPECT_EQ(EffectInt(effects[3], AL_COMPRESSOR_ONOFF), 0);
}

TEST_F(SoundEFXTest, FilterParameters) {
  Start();
  struct Check {
    ALenum parameter;
    float value;
  };
  struct Case {
    ALint type;
    // The meaning depends on the type: low-pass takes gain and GAINHF, high-pass gain and GAINLF,
    // band-pass gain, GAINLF and GAINHF in that order. The first two types leave the third value
    // unused.
    float values[3];
    std::vector<Check> checks;
  } cases[] = {
      {AL_FILTER_LOWPASS, {0.3f, 0.4f, 0}, {{AL_LOWPASS_GAIN, 0.3f}, {AL_LOWPASS_GAINHF, 0.4f}}},
      {AL_FILTER_HIGHPASS, {0.6f, 0.7f, 0}, {{AL_HIGHPASS_GAIN, 0.6f}, {AL_HIGHPASS_GAINLF, 0.7f}}},
      {AL_FILTER_BANDPASS,
       {0.5f, 0.2f, 0.8f},
       {{AL_BANDPASS_GAIN, 0.5f}, {AL_BANDPASS_GAINLF, 0.2f}, {AL_BANDPASS_GAINHF, 0.8f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    uint32_t filter = SoundManagerOpenAL::CreateFilter();
    ASSERT_NE(filter, 0u);
    SoundManagerOpenAL::SetFilterParams(filter, c.type, c.values);
    ALint type = 0;
    g_EFX.alGetFilteri(filter, AL_FILTER_TYPE, &type);
    EXPECT_EQ(type, c.type);
    for (const Check& check : c.checks) EXPECT_FLOAT_EQ(FilterFloat(filter, check.parameter), check.value);
    // Filters are deleted on the spot, since TearDown knows only about effects.
    g_EFX.alDeleteFilters(1, &filter);
  }
}

TEST_F(SoundEFXTest, SourcesKeepTheSlotsThatCarryTheirEffects) {
  Start();
  g_Options.dynamicReverb = false;  // plain sends, no muffling, for this test
  const uint32_t a = Reverb(), b = Reverb();
  Source* s = Play(1, &kOrigin);
  ASSERT_NE(s, nullptr);
  SoundManagerOpenAL::SetSourceEffects(s, Sends({a, b}));
  ASSERT_EQ(s->slotCount, 2);
  EXPECT_EQ(s->slots[0]->effect, a);
  EXPECT_EQ(s->slots[1]->effect, b);
  // 32 slots less the two that the source now holds.
  EXPECT_EQ(SoundManagerOpenAL::s_FreeSlots.Size(), 30);
  Slot* const heldB = s->slots[1];

  // The same sends again: no slot is taken from the queue.
  const uint32_t read = SoundManagerOpenAL::s_FreeSlots.read;
  SoundManagerOpenAL::SetSourceEffects(s, Sends({a, b}));
  EXPECT_EQ(SoundManagerOpenAL::s_FreeSlots.read, read);
  EXPECT_EQ(s->slotCount, 2);

  // Only b: its slot stays, a's goes back.
  SoundManagerOpenAL::SetSourceEffects(s, Sends({b}));
  ASSERT_EQ(s->slotCount, 1);
  // The slot moves from index 1 to index 0 but is the same one, so b keeps its slot when a is
  // removed.
  EXPECT_EQ(s->slots[0], heldB);
  EXPECT_EQ(SoundManagerOpenAL::s_FreeSlots.Size(), 31);
  EXPECT_EQ(SoundManagerOpenAL::s_FreeSlots.read, read);

  g_Options.dynamicReverb = true;
  SoundManagerOpenAL::ReleaseEffectSlots(s);
  EXPECT_EQ(s->slotCount, 0);
  EXPECT_EQ(s->sends.count, 0);
  EXPECT_EQ(SoundManagerOpenAL::s_FreeSlots.Size(), 32);
}

TEST_F(SoundEFXTest, ExhaustedSlotsWarnOnceAndStoppedSourcesGiveTheirsBack) {
  Start();
  g_Options.dynamicReverb = false;
  const uint32_t a = Reverb(), b = Reverb(), c = Reverb();
  Source* sources[11] = {};
  // Ten sources with three slots each hold 30 of the 32, which leaves two for the eleventh. The
  // owners differ so that each play gets a source of its own.
  for (int i = 0; i < 10; ++i) {
    sources[i] = Play(i + 1, &kOrigin);
    ASSERT_NE(sources[i], nullptr);
    SoundManagerOpenAL::SetSourceEffects(sources[i], Sends({a, b, c}));
  }
  sources[10] = Play(11, &kOrigin);
  ASSERT_NE(sources[10], nullptr);
  log.Clear();
  SoundManagerOpenAL::SetSourceEffects(sources[10], Sends({a, b, c}));
  EXPECT_EQ(sources[10]->slotCount, 2);
  EXPECT_EQ(log.Count("[Warning] SoundManagerOpenAL::GetFreeEffectSlot() - exhausted all effect slots\n"), 1);
  EXPECT_EQ(sources[10]->sends.count, 3);  // the third is attached without a slot
  // Hunting again (as every source update does) logs no more within the second.
  for (int i = 0; i < 3; ++i) SoundManagerOpenAL::SetSourceEffects(sources[10], Sends({a, b, c}));
  EXPECT_EQ(sources[10]->slotCount, 2);
  EXPECT_EQ(log.Count("exhausted all effect slots"), 1);

  // A stopped source's slots are taken back when the queue runs dry.
  SoundManagerOpenAL::StopSource(sources[0]);
  log.Clear();
  SoundManagerOpenAL::SetSourceEffects(sources[10], Sends({a, b, c}));
  EXPECT_EQ(sources[10]->slotCount, 3);
  EXPECT_EQ(sources[0]->slotCount, 0);
  EXPECT_FALSE(log.Has("exhausted"));
}

TEST_F(SoundEFXTest, PlaysTakeSlotsAnewAndOpenThem) {
  Start();
  const uint32_t room = Reverb();
  const Vector3 at(0, 0, -5);
  const sSoundEffectSends sends = Sends({room});
  Source* s = Play(1, &at, &sends);
  ASSERT_NE(s, nullptr);
  // Two sends although one was given: a positional sound gets the muffling effect added behind its
  // own, so room stays at index 0.
  ASSERT_EQ(s->sends.count, 2);
  EXPECT_EQ(s->sends.directFilter, g_MuffledEffect.directFilter);
  EXPECT_EQ(s->sends.sends[0].effect, room);
  EXPECT_EQ(s->sends.sends[1].effect, g_MuffledEffect.effect);
  EXPECT_EQ(s->sends.sends[1].sendFilter, g_MuffledEffect.sendFilter);
  ASSERT_EQ(s->slotCount, 2);
  // Both slots must be at full gain after a play, before any source update has set a level.
  for (int i = 0; i < 2; ++i) EXPECT_FLOAT_EQ(SlotGain(s->slots[i]), 1.0f);
  Slot* const held[2] = {s->slots[0], s->slots[1]};

  // Played again with the same sends: the slots stay.
  ASSERT_EQ(Play(1, &at, &sends), s);
  EXPECT_EQ(s->slots[0], held[0]);
  EXPECT_EQ(s->slots[1], held[1]);

  // Plain and noEffects sounds are not muffled.
  Source* plain = Play(2, nullptr, &sends);
  ASSERT_NE(plain, nullptr);
  // Without a position there is no distance to muffle by, so only the given send is left and no
  // direct filter is set.
  EXPECT_EQ(plain->sends.count, 1);
  EXPECT_EQ(plain->sends.directFilter, 0u);
  Source* dry = Play(3, &at, nullptr, true);
  ASSERT_NE(dry, nullptr);
  EXPECT_EQ(dry->sends.count, 0);

  // Three sends leave no room for the muffling one.
  log.Clear();
  // With all three places taken the sound still plays, keeps its own sends and goes without
  // muffling; the log has one line about it.
  const sSoundEffectSends three = Sends({room, Reverb(), Reverb()});
  Source* full = Play(4, &at, &three);
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->sends.count, 3);
  EXPECT_EQ(log.Count("[Warning] MuffledEffect::AddTo() - all aux slots full - couldn't add muffled effect\n"), 1);

  // Clearing empties the slots and silences them on the device but does not touch the sources,
  // which go on pointing at their slots.
  SoundManagerOpenAL::ClearEffectSlots();
  EXPECT_EQ(s->slotCount, 2);  // still held
  for (int i = 0; i < SoundManagerOpenAL::s_EffectSlotCount; ++i) {
    const Slot& slot = SoundManagerOpenAL::s_EffectSlots[i];
    EXPECT_EQ(slot.effect, 0u);
    EXPECT_FLOAT_EQ(SlotGain(&slot), 0.0f);
  }
}

TEST_F(SoundEFXTest, DistanceSetsWetnessLevelAndPan) {
  Start();
  const uint32_t room = Reverb();
  const sSoundEffectSends sends = Sends({room});
  struct Case {
    Vector3 at;
    // Wetness rises linearly from 0 at 13 to 0.15 at kMaxDistance: at 30 it is 17 / 30.909 * 0.15
    // = 0.0825. The level falls along the same line, 1 - 17 / 30.909 = 0.45. At 50 both would
    // overshoot, so they are held at 0.15 and 0.45.
    float wetness, level;
    // A direction of length 1 whatever the distance. Sounds on the negative z axis give +1 in z,
    // because EFX counts z forward where OpenAL positions count it backward.
    float pan[3];
  } cases[] = {
      {{0, 0, -13}, 0.0f, 1.0f, {0, 0, 1}},
      {{0, 0, -30}, 0.0825f, 0.45f, {0, 0, 1}},
      {{50, 0, 0}, 0.15f, 0.45f, {1, 0, 0}},
      {{0, 0, -5}, 0.0f, 1.0f, {0, 0, 1}},  // inside minDist
  };
  int32_t owner = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at.x + c.at.z);
    Source* s = Play(++owner, &c.at, &sends);
    ASSERT_NE(s, nullptr);
    SoundManagerOpenAL::UpdateSources(kOrigin, kForward, kUp, kOrigin, 1.0f, kMaxDistance);
    EXPECT_NEAR(g_SoundDistance.lastWetness, c.wetness, 1e-3f);
    // The wetness moves sound from the direct path to the muffled one: at 0.0825 the direct filter
    // passes 0.9175 and the send filter 0.0825.
    EXPECT_NEAR(FilterFloat(g_MuffledEffect.directFilter, AL_LOWPASS_GAIN), 1.0f - c.wetness, 1e-3f);
    EXPECT_NEAR(FilterFloat(g_MuffledEffect.directFilter, AL_LOWPASS_GAINHF), 1.0f - c.wetness, 1e-3f);
    EXPECT_NEAR(FilterFloat(g_MuffledEffect.sendFilter, AL_LOWPASS_GAIN), c.wetness, 1e-3f);
    ASSERT_GE(s->slotCount, 1);
    ASSERT_EQ(s->slots[0]->effect, room);
    EXPECT_NEAR(SlotGain(s->slots[0]), c.level, 1e-3f);
    EXPECT_FLOAT_EQ(SlotGain(s->slots[1]), 1.0f);  // the muffling slot: its filter sets its level
    float pan[3] = {};
    g_EFX.alGetEffectfv(room, AL_EAXREVERB_REFLECTIONS_PAN, pan);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(pan[i], c.pan[i], 1e-5f) << i;
    g_EFX.alGetEffectfv(room, AL_EAXREVERB_LATE_REVERB_PAN, pan);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(pan[i], c.pan[i], 1e-5f) << i;
    // The muffler's filters and lastWetness are shared by all sources, so the next case must not
    // find this one still playing.
    SoundManagerOpenAL::StopSource(s);
  }
}

TEST_F(SoundEFXTest, NoDivisionByZeroAtTheEdgesOfTheSettings) {
  Start();
  const sSoundEffectSends sends = Sends({Reverb()});
  const Vector3 at(0, 0, -20);
  Source* s = Play(1, &at, &sends);
  ASSERT_NE(s, nullptr);
  // The settings are global, so they are put back at the end for the tests that follow.
  const sSoundDistance saved = g_SoundDistance;
  // With a floor of 1 and no distance between minDist and maxDist, both the span and the falloff
  // (1 - floor) are zero, which a plain division would turn into 0 / 0.
  g_SoundDistance.minVolAtMaxDist = 1.0f;
  g_SoundDistance.maxDist = g_SoundDistance.minDist;
  const float maxDistance = Sound_MaxDistance(g_SoundDistance);
  ASSERT_TRUE(std::isfinite(maxDistance));
  SoundManagerOpenAL::UpdateSources(kOrigin, kForward, kUp, kOrigin, 1.0f, maxDistance);
  EXPECT_TRUE(std::isfinite(g_SoundDistance.lastWetness));
  EXPECT_NEAR(SlotGain(s->slots[0]), 1.0f, 1e-6f);  // the floor is the whole gain
  // A maxDistance at the listener's minDist itself.
  SoundManagerOpenAL::UpdateSources(kOrigin, kForward, kUp, kOrigin, 1.0f, g_SoundDistance.minDist);
  EXPECT_TRUE(std::isfinite(g_SoundDistance.lastWetness));
  // The sound at 20 lies beyond a range of zero length, so it counts as fully distant and gets the
  // whole wetness.
  EXPECT_NEAR(g_SoundDistance.lastWetness, g_SoundDistance.wetnessAtMaxDist, 1e-6f);
  g_SoundDistance = saved;
}
}  // namespace
