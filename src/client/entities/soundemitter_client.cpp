/*
 * Plays an ambient sound at an entity's place, with a volume set by the nearest listening humans
 * and a fade at start and end. The emitter decides from its trigger, combat or a toggle whether it
 * is started and computes the fade; its sound record then handles distance, chance, play count and
 * stopping. Init must give the record its owner id before anything plays, because sounds are
 * updated and stopped by that id. Two clocks are in use: the engine's for playing and retries,
 * game time for fades and for being out of range.
 */
#include "client/entities/soundemitter_client.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cmath>

#include "client/entities/human_client.h"
#include "client/game_client.h"
#include "client/sound/soundmanager.h"
#include "client/editing.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/entitytemplates/templatexml.h"
#include "core/os.h"
#include "core/random.h"

EntityType* SoundEmitter_Client::s_EntityType = SoundEmitter_Client::Register("SoundEmitter");

namespace {
uint32_t OSClockMs() { return uint32_t(OS_GetTimeMicroseconds() / 1000u); }
int32_t GameNow() { return g_GameClient ? g_GameClient->gameTime : 0; }
}  // namespace

// Reached through a pointer, so the clock can be swapped for another.
uint32_t (*sEntitySound::s_EngineClock)() = &OSClockMs;

// ---------------------------------------------------------------------------
// The playing record

void sEntitySound::SetFrom(const SoundEmitter_Template& t) {
  // Copies the template's values, which lets the map override them per entity; ownerId is left for
  // Init.
  const SoundEmitter_Template::sParams& p = t.params;
  maxPlayCount = p.maxPlayCount;
  volume = p.volume;
  outOfRangeTime = p.outOfRangeTime;
  startChance = p.startChance;
  secondsBetweenTries = p.secondsBetweenTries;
  minAttenuationDistance = p.minAttenuationDistance;
  maxAttenuationDistance = p.maxAttenuationDistance;
  loop = p.loop;
  noEffects = p.disableEffects;
  soundId = t.soundID;
}

// Takes the loudest result over the living friendly humans, measured in x and z only. With
// distances 2 and 10 and volume 0.8, a human 6 m away gives (10 - 6) / 8 * 0.8 = 0.4.
float sEntitySound::ListenerVolume(const Vector3& position) const {
  const Entity_Client* selected = Editing::IsOpen() ? Editing::SelectedEntity() : nullptr;
  float best = 0.0f;
  bool any = false;
  for (Human_Client* h = LinkedList<Human_Client>::ClassList().FirstOwner(); h; h = h->listNode.NextOwner()) {
    if (h->GetHumanType() != HUMAN_GOODGUY || !(h->health >= 1.0f)) continue;
    // In the editor only the selected human listens.
    if (Editing::IsOpen() && h != selected) continue;
    const float dx = h->position.x - position.x, dz = h->position.z - position.z;
    const float d = std::sqrt(dx * dx + dz * dz);
    if (!(d <= maxAttenuationDistance)) continue;
    const float span = maxAttenuationDistance - minAttenuationDistance;
    // Equal distances leave no fall-off: full volume up to the maximum.
    const float v = span > 0.0f ? (maxAttenuationDistance - d) / span * volume : volume;
    best = any ? std::max(best, v) : v;
    any = true;
  }
  // Closer than the minimum distance the formula exceeds the volume, so it is cut there. The inner
  // max keeps the upper bound from falling below zero, which clamp does not allow.
  return any ? std::clamp(best, 0.0f, std::max(volume, 0.0f)) : 0.0f;
}

void sEntitySound::Update(const Vector3& position, bool active, float fade) {
  const uint32_t engineMs = s_EngineClock();
  const int32_t now = GameNow();
  const float listener = ListenerVolume(position);
  if (listener <= 0.0f) {
    // currentVolume still holds the last frame's value here, so the moment the sound faded from
    // hearing is noted once. This must stay ahead of the assignment below.
    if (currentVolume > 0.0f) outOfRangeSince = now;
    // The sound runs on silently for outOfRangeTime seconds, so a listener who soon returns hears
    // it continue.
    if (IsPlaying(engineMs) && float(now - outOfRangeSince) > outOfRangeTime * 1000.0f) Stop();
  }
  currentVolume = listener * fade;
  if (active && currentVolume > 0.0f && !IsPlaying(engineMs) &&
      double(engineMs - lastTry) > double(secondsBetweenTries) * 1000.0) {
    // Set before the dice are rolled, so a failed try also waits: 5 seconds between tries means
    // one roll every 5 seconds at most. The unsigned difference above survives a wrap of the
    // clock.
    lastTry = engineMs;
    if (double(startChance) > Random_Double()) {
      // A maxPlayCount of zero or less means no limit.
      if (maxPlayCount > 0) {
        if (playCount < maxPlayCount) {
          ++playCount;
          Play(position);
        }
      } else {
        Play(position);
      }
    }
  }
  // Asked again because Play or Stop may have changed the state since the top.
  if (IsPlaying(s_EngineClock())) SoundManager::UpdatePlaying(soundId, ownerId, currentVolume, position);
}

void sEntitySound::Play(const Vector3& position) {
  if (!soundId.hash) return;
  SoundManager::sPlayParams params;
  params.loop = loop != 0;
  params.noEffects = noEffects != 0;
  // Callers must set currentVolume before Play, since the sound starts with it.
  params.volume = currentVolume;
  params.pitch = 1.0f;
  // The length comes from the variant actually chosen; without a known duration the end time is
  // the present moment.
  const uint32_t variant = SoundManager::Play(soundId, 0, ownerId, params, &position);
  const SoundManager::sLoadedSound* data = SoundManager::GetSoundData(variant);
  const int32_t length = data && data->duration > 0 ? data->duration : 0;
  // A looping sound plays until stopped.
  playingUntil = loop ? 0xFFFFFFFFu : s_EngineClock() + uint32_t(length);
}

void sEntitySound::Stop() {
  // Zero marks the record as idle; the emitter's editor branch tests for it.
  playingUntil = 0;
  SoundManager::Stop(soundId, ownerId);
}

// ---------------------------------------------------------------------------
// The emitter

const SoundEmitter_Template* SoundEmitter_Client::EmitterTemplate() const {
  const Entity_Template* t = entityTemplate;
  // The type is compared first, which is what makes the static_cast valid.
  return t && t->GetEntityType() == SoundEmitter_Template::s_EntityType ? static_cast<const SoundEmitter_Template*>(t)
                                                                        : nullptr;
}

SoundEmitter_Client::SoundEmitter_Client(Entity_Template* tmpl) : ListedEntity_Client(tmpl) {
  if (const SoundEmitter_Template* t = EmitterTemplate()) sound.SetFrom(*t);
}

SoundEmitter_Client::~SoundEmitter_Client() {
  // Owner 0 is the client's own sounds: an emitter never set up has none.
  if (sound.ownerId != 0) SoundManager::StopAllOfOwner(sound.ownerId);
}

int32_t SoundEmitter_Client::GetCondition() const {
  // A trigger of -1 means the entity has none of its own and follows its template.
  if (trigger != -1) return trigger;
  const SoundEmitter_Template* t = EmitterTemplate();
  return t ? t->trigger : SoundEmitter_Template::TRIGGER_ALWAYS;
}

void SoundEmitter_Client::SerializeXMLRead(const tinyxml2::XMLElement* element) {
  Entity_Client::SerializeXMLRead(element);
  const tinyxml2::XMLElement* e = element ? element->FirstChildElement("SoundEmitter") : nullptr;
  if (!e) return;
  // Malformed values keep what the template gave.
  bool flag = sound.loop != 0;
  if (TemplateXML::ReadBool(e, "loop", flag)) sound.loop = flag;
  TemplateXML::ReadInt(e, "maxPlayCount", sound.maxPlayCount);
  TemplateXML::ReadFloat(e, "volume", sound.volume);
  TemplateXML::ReadFloat(e, "outOfRangeTime", sound.outOfRangeTime);
  TemplateXML::ReadFloat(e, "startChance", sound.startChance);
  TemplateXML::ReadFloat(e, "secondsBetweenTries", sound.secondsBetweenTries);
  TemplateXML::ReadFloat(e, "minAttenuationDistance", sound.minAttenuationDistance);
  TemplateXML::ReadFloat(e, "maxAttenuationDistance", sound.maxAttenuationDistance);
  flag = sound.noEffects != 0;
  if (TemplateXML::ReadBool(e, "disableEffects", flag)) sound.noEffects = flag;
  int32_t value = trigger;
  // Out-of-range triggers are ignored, so the earlier one stays.
  if (TemplateXML::ReadInt(e, "trigger", value) && value >= -1 && value <= SoundEmitter_Template::TRIGGER_NEVER)
    trigger = value;
}

void SoundEmitter_Client::SerializeXMLWrite(tinyxml2::XMLElement* element) const {
  Entity_Client::SerializeXMLWrite(element);
  if (!element) return;
  tinyxml2::XMLElement* e = element->InsertNewChildElement("SoundEmitter");
  // Only values that differ from the template are written, so later changes to the template still
  // reach the entity. Without an emitter template the comparison is with the struct's own
  // defaults.
  SoundEmitter_Template::sParams defaults;
  if (const SoundEmitter_Template* t = EmitterTemplate()) defaults = t->params;
  if ((sound.loop != 0) != defaults.loop) TemplateXML::WriteBool(e, "loop", sound.loop != 0);
  if (sound.maxPlayCount != defaults.maxPlayCount) TemplateXML::WriteInt(e, "maxPlayCount", sound.maxPlayCount);
  auto writeFloat = [e](const char* name, float value, float templateValue) {
    if (value != templateValue) TemplateXML::WriteFloat(e, name, value);
  };
  writeFloat("volume", sound.volume, defaults.volume);
  writeFloat("outOfRangeTime", sound.outOfRangeTime, defaults.outOfRangeTime);
  writeFloat("startChance", sound.startChance, defaults.startChance);
  writeFloat("secondsBetweenTries", sound.secondsBetweenTries, defaults.secondsBetweenTries);
  writeFloat("minAttenuationDistance", sound.minAttenuationDistance, defaults.minAttenuationDistance);
  writeFloat("maxAttenuationDistance", sound.maxAttenuationDistance, defaults.maxAttenuationDistance);
  if ((sound.noEffects != 0) != defaults.disableEffects) TemplateXML::WriteBool(e, "disableEffects", sound.noEffects != 0);
  if (trigger != -1) TemplateXML::WriteInt(e, "trigger", trigger);
}

void SoundEmitter_Client::Init() {
  Entity_Client::Init();
  sound.ownerId = int32_t(id);
  SoundManager::PreloadSound(sound.soundId);
  const int32_t condition = GetCondition();
  // The editor starts every emitter whatever its trigger. In the game the remaining triggers wait
  // for OnCombatStarted or Toggle.
  started = Editing::IsOpen() || condition == SoundEmitter_Template::TRIGGER_ALWAYS ||
            condition == SoundEmitter_Template::TRIGGER_BEFORE_COMBAT;
  if (started) {
    fadeStart = GameNow();
    fadeEnd = fadeStart + kFadeInMs;
  }
}

// One formula serves both directions, because a fade-out is stored with its start after its end.
// If it lasts 2000 ms from 10000, start is 12000 and end 10000: at 10500 the result is -1500 /
// -2000 = 0.75, and at 12000 it is 0.
float SoundEmitter_Client::GetFade(int32_t now) const {
  const float span = float(fadeEnd - fadeStart);
  if (span == 0.0f) return now >= fadeEnd ? 1.0f : 0.0f;
  return std::clamp(float(now - fadeStart) / span, 0.0f, 1.0f);
}

void SoundEmitter_Client::Update(int32_t elapsedMs) {
  Entity_Client::Update(elapsedMs);
  if (Editing::IsOpen()) {
    const Entity_Client* selected = Editing::SelectedEntity();
    const bool emitterSelected = selected && selected->GetEntityType() == s_EntityType;
    // With any emitter selected in the editor, all of them may sound; otherwise only one that is
    // forced on.
    if (!emitterSelected && !forcedOn) {
      if (sound.playingUntil) sound.Stop();
      return;
    }
  }
  const float fade = GetFade(GameNow());
  const uint32_t engineMs = sEntitySound::s_EngineClock();
  if (started)
    sound.Update(position, fade != 0.0f, fade);
  else if (sound.IsPlaying(engineMs))
    sound.Update(position, false, fade);
  if (sound.IsPlaying(sEntitySound::s_EngineClock()) && fade == 0.0f) sound.Stop();
}

void SoundEmitter_Client::SetEditorSelected(bool selected, uintptr_t value) {
  Entity_Client::SetEditorSelected(selected, value);
  if (selected) {
    // Plays at full volume at once, past the checks for range, chance and play count.
    sound.currentVolume = sound.volume;
    sound.Play(position);
  } else {
    sound.Stop();
  }
  forcedOn = selected;
}

void SoundEmitter_Client::OnCombatStarted(int32_t now) {
  const int32_t condition = GetCondition();
  // The started flag keeps a repeated call from beginning the fade anew. Emitters with other
  // triggers are unaffected by combat.
  if (condition == SoundEmitter_Template::TRIGGER_BEFORE_COMBAT && started) {
    fadeStart = now + kFadeOutMs;
    fadeEnd = now;
    started = false;
  } else if (condition == SoundEmitter_Template::TRIGGER_DURING_COMBAT && !started) {
    fadeStart = now;
    fadeEnd = now + kFadeInMs;
    started = true;
  }
}

// Acts only when the flag and the sound agree. A started emitter that is silent between tries, or
// one still fading out, ignores the toggle.
void SoundEmitter_Client::Toggle(int32_t now) {
  const bool playing = sound.IsPlaying(sEntitySound::s_EngineClock());
  if (playing && started) {
    fadeStart = now + kFadeOutMs;
    fadeEnd = now;
    started = false;
  } else if (!playing && !started) {
    fadeStart = now;
    fadeEnd = now + kFadeInMs;
    started = true;
  }
}
