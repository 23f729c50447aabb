#pragma once
// SoundEmitter_Client: a sound played from a point of the map, louder the
// closer the nearest trooper stands, with a start chance, retries, a play
// limit and fades; its trigger condition and the mission's combat state say
// whether it plays. sEntitySound is the playing record (humans share it).
#include <cstdint>

#include "client/entities/listedentity_client.h"
#include "core/utils.h"

class SoundEmitter_Template;

struct sEntitySound {
  // The engine clock in ms (tests replace it).
  static uint32_t (*s_EngineClock)();

  int32_t maxPlayCount = 0;  // 0: unlimited
  float volume = 1.0f;
  float outOfRangeTime = 5.0f;  // seconds
  float startChance = 1.0f;
  float secondsBetweenTries = 0.0f;
  float minAttenuationDistance = 0.0f;
  float maxAttenuationDistance = 1e10f;
  uint8_t loop = 0;
  uint8_t noEffects = 0;
  sHashedString soundId;
  float currentVolume = 0.0f;
  int32_t ownerId = 0;
  int32_t playCount = 0;
  uint32_t lastTry = 0;          // engine ms
  uint32_t playingUntil = 0;     // engine ms; 0: not playing
  int32_t outOfRangeSince = 0;  // game ms

  // The template's parameters and sound.
  void SetFrom(const SoundEmitter_Template& t);
  bool IsPlaying(uint32_t engineMs) const { return engineMs < playingUntil; }
  // The loudest living trooper's volume at the point (the selected one in the editor).
  float ListenerVolume(const Vector3& position) const;
  // One frame: listener, out-of-range stop, tries, the playing source.
  void Update(const Vector3& position, bool active, float fade);
  void Play(const Vector3& position);
  void Stop();
};

class SoundEmitter_Client : public ListedEntity_Client<SoundEmitter_Client> {
 public:
  static constexpr int32_t kFadeOutMs = 1000;
  static constexpr int32_t kFadeInMs = 3500;

  explicit SoundEmitter_Client(Entity_Template* tmpl);
  ~SoundEmitter_Client() override;
  static EntityType* s_EntityType;

  void SerializeXMLWrite(tinyxml2::XMLElement* element) const override;
  void SerializeXMLRead(const tinyxml2::XMLElement* element) override;
  void Init() override;
  void Update(int32_t elapsedMs) override;
  // The editor inspector: the base panel and this class's own rows.
  bool DrawEditorProperties() override;
  // The editor's preview: on plays at once at the configured volume, off stops.
  void SetEditorSelected(bool selected, uintptr_t value) override;

  // The own trigger condition, or the template's while the own one is -1.
  int32_t GetCondition() const;
  // Combat has started (game time now): a "Before Combat" emitter that plays
  // fades out within a second, a "During Combat" one that does not fades in.
  void OnCombatStarted(int32_t now);
  // A trigger fired at it: a playing one fades out, a silent one fades in.
  void Toggle(int32_t now);
  // 0 to 1 at game time now.
  float GetFade(int32_t now) const;

  sEntitySound sound;
  int32_t fadeStart = 0;  // game ms
  int32_t fadeEnd = 1;
  int32_t trigger = -1;
  bool forcedOn = false;
  bool started = true;

 private:
  const SoundEmitter_Template* EmitterTemplate() const;
};
