#include "client/entities/soundemitter_client.h"

#include "common/entitytemplates/entity_templates.h"

EntityType* SoundEmitter_Client::s_EntityType = SoundEmitter_Client::Register("SoundEmitter");

int32_t SoundEmitter_Client::GetCondition() const {
  if (trigger != -1) return trigger;
  const Entity_Template* t = entityTemplate;
  if (!t || t->GetEntityType() != SoundEmitter_Template::s_EntityType)
    return SoundEmitter_Template::TRIGGER_ALWAYS;
  return static_cast<const SoundEmitter_Template*>(t)->trigger;
}

void SoundEmitter_Client::OnCombatStarted(int32_t now) {
  const int32_t condition = GetCondition();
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
