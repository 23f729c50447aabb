/*
 * Runs a projectile's effects on the client from network events. The set-up event finds the
 * parameters and starts the trail, light and sounds; Update moves them along with the projectile;
 * the explosion event plays its sound, effect, shake and flash. A set-up that finds no projectile
 * leaves params null, so the other methods test it first. The trail and the light are held by
 * handle and id, with 0 for none, and are looked up again at each use because either may have gone
 * in the meantime.
 */
#include "client/entities/projectile_client.h"

#include <cmath>

#include "client/entities/entityeffects_client.h"
#include "client/entities/light_client.h"
#include "client/game_client.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/particlesystem.h"
#include "client/sound/soundmanager.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "core/log.h"
#include "core/networkprotocol/bitpacker.h"
#include "common/objectlibrary/objectlibrary.h"

EntityType* Projectile_Client::s_EntityType = Projectile_Client::Register("Projectile");

namespace {
ParticleSystem* TrailSystem(uint32_t handle) {
  return handle != 0 && g_GameRenderer ? g_GameRenderer->effects.GetParticleSystem(handle) : nullptr;
}
}  // namespace

Projectile_Client::~Projectile_Client() {
  // A projectile the snapshot removed without its end event ends here.
  ReleaseTrail();
  RemoveLight();
  // The follow sound is addressed by the same sound and owner id that Setup played it with.
  if (params && params->soundFollow.hash != 0) SoundManager::Stop(params->soundFollow, int32_t(id));
}

// The result points into the equipment template and is not owned here. A firearm refers to its
// projectile by a pointer that may be null, while a grenade contains its own.
const sProjectileParams* Projectile_Client::ParamsOf(const Equipment_Template* item) {
  if (!item) return nullptr;
  if (item->type == EQUIPMENT_FIREARM) {
    const auto* firearm = dynamic_cast<const EqpFirearm_Template*>(item);
    return firearm ? firearm->projectile : nullptr;
  }
  if (item->type == EQUIPMENT_GRENADE || item->type == EQUIPMENT_SUICIDE_BOMB) {
    const auto* grenade = dynamic_cast<const EqpGrenade_Template*>(item);
    return grenade ? &grenade->projectile : nullptr;
  }
  return nullptr;
}

float Projectile_Client::ExplosionShake(const sProjectileParams& p) {
  static const float kByType[4] = {0.0f, 2.0f, 3.0f, 0.0f};
  // The first band with damage decides, even if a later one would shake more. A band with damage 0
  // is passed over, so a following one of damage 50 and type 1 gives 2.0.
  for (int32_t i = 0; i < p.numEffectRanges && i < sProjectileParams::kMaxEffectRanges; ++i) {
    const sProjectileParams::sEffectRange& band = p.effectRanges[i];
    if (band.damage == 0) continue;
    return band.damageType >= 0 && band.damageType < 4 ? kByType[band.damageType] : 0.0f;
  }
  return 0.0f;
}

void Projectile_Client::Net_OnEntityEvent(uint32_t senderMask, int32_t event, int32_t sequence,
                                          BitPacker* payload) {
  switch (event) {
    case kSetupEvent:
      if (payload) Setup(payload);
      return;
    case kExplosionEvent:
      Explode();
      return;
    case kBounceEvent:
      if (params) EntityEffects::Play(params->soundHitFloor, int32_t(id), position);
      return;
    default:
      Entity_Client::Net_OnEntityEvent(senderMask, event, sequence, payload);
      return;
  }
}

void Projectile_Client::Setup(BitPacker* in) {
  const uint32_t hash = in->ReadBits(32);
  // Tested before anything is released, so a short set-up leaves the running trail, light and
  // parameters as they were.
  if (in->readError) {
    if (EntityEffects::LogAllowed(EntityEffects::FAULT_PROJECTILE))
      g_Logger.Printf("[Warning] Projectile_Client::Setup() short set-up of %u, dropped\n", id);
    return;
  }
  // A second set-up replaces the first one's trail and light.
  ReleaseTrail();
  RemoveLight();
  equipment = EntityEffects::FindEquipment(hash);
  params = ParamsOf(equipment);
  if (!params) {
    if (EntityEffects::LogAllowed(EntityEffects::FAULT_PROJECTILE))
      g_Logger.Printf(
          "[Error] Projectile_Client::Init() could not find a projectile associated with entity %u, check entity "
          ".xml\n",
          hash);
    return;
  }
  if (params->trailParticles.hash != 0 && g_GameClient && g_ObjectLibrary)
    trail = g_GameClient->CreateParticles(g_ObjectLibrary->GetParticleTemplateByHash(params->trailParticles));
  // The light is created by name, so a hash without its text is not enough.
  if (params->lightTemplate.hash != 0 && params->lightTemplate.text && g_GameClient) {
    Entity_Client* light = g_GameClient->CreateEntity(params->lightTemplate.text, nullptr, true);
    if (light && light->IsOfType(Light_Client::s_EntityType)) {
      // Placed before Init, because a light works out its bounds from its position there.
      light->SetTransform(light->GetScale(), position, GetRotation());
      light->Init();
      lightId = light->GetId();
    } else if (light) {
      // Not a light: nothing would ever place or remove it.
      light->markedForDeletion = true;
    }
  }
  uint32_t spawn = 0;
  if (params->soundOnSpawn.hash != 0) spawn = EntityEffects::Play(params->soundOnSpawn, int32_t(id), position);
  if (params->soundFollow.hash != 0)
    EntityEffects::Play(params->soundFollow, int32_t(id), position, true, EntityEffects::SoundLength(spawn));
  // An explosion before the first Update then finds no movement, and thus no direction to pull
  // back along.
  lastPosition = position;
  hasLastPosition = true;
}

void Projectile_Client::Update(int32_t elapsedMs) {
  Entity_Client::Update(elapsedMs);
  if (ParticleSystem* system = TrailSystem(trail)) {
    const Matrix3 r = GetRotation();
    system->paused = 0;
    for (int32_t row = 0; row < 3; ++row) {
      // Scale goes into the 3x3 part only; the fourth column holds the unscaled position.
      for (int32_t c = 0; c < 3; ++c) system->worldTransform[row][c] = r.m[row * 3 + c] * scale;
    }
    system->worldTransform[0][3] = position.x;
    system->worldTransform[1][3] = position.y;
    system->worldTransform[2][3] = position.z;
    system->moved = 1;
  }
  if (lightId != 0 && g_GameClient) {
    auto* light = dynamic_cast<Entity_Client*>(g_GameClient->GetEntity(lightId));
    if (light && light->IsOfType(Light_Client::s_EntityType) && !light->markedForDeletion) {
      light->SetTransform(light->GetScale(), position, GetRotation());
      light->dirty = true;
    }
  }
  // A step of 0 ms counts as a pause: the follow sound changes volume but is not stopped.
  if (params && params->soundFollow.hash != 0)
    SoundManager::UpdatePlaying(params->soundFollow, int32_t(id), elapsedMs == 0 ? kPausedFollowVolume : 1.0f,
                                position);
  lastPosition = position;
  hasLastPosition = true;
}

void Projectile_Client::Explode() {
  if (!params) return;
  // No owner: the projectile is removed with its explosion, and the removal
  // stops its owner's sounds.
  EntityEffects::Play(params->soundExplosion, 0, position);
  // The flight direction comes from the last stored position: from (0,0,0) to (3,0,4) the length
  // is 5 and d becomes (0.6,0,0.8). The effect is then set back along that path. A zero or
  // non-finite length is never divided by.
  Vector3 d = position - (hasLastPosition ? lastPosition : position);
  const float length = d.Length();
  d = length > 0.0f && std::isfinite(length) ? d * (1.0f / length) : Vector3();
  if (g_GameClient) g_GameClient->SpawnFX(position - d * kExplosionPullBack, Matrix3(), params->fx);
  EntityEffects::Shake(EntityEffects::kShakeMs, ExplosionShake(*params));
  EntityEffects::Flash(kFlashCentre);
}

// Leaves the follow sound to the destructor, whose own release calls find both handles at 0 and do
// nothing more.
void Projectile_Client::Kill() {
  ReleaseTrail();
  RemoveLight();
}

void Projectile_Client::ReleaseTrail() {
  if (ParticleSystem* system = TrailSystem(trail)) {
    // The trail's particles live out their time; no new ones.
    for (ParticleSystem::sEmitter& emitter : system->emitters) emitter.finished = 1;
    // Lets the system go once its particles are done; with the handle then zeroed, this projectile
    // no longer moves it.
    system->releaseWhenFinished = 1;
  }
  trail = 0;
}

void Projectile_Client::RemoveLight() {
  if (lightId != 0 && g_GameClient) {
    Entity_Common* light = g_GameClient->GetEntity(lightId);
    // The type test keeps an id that now names some other entity from deleting it.
    if (light && light->IsOfType(Light_Client::s_EntityType)) light->markedForDeletion = true;
  }
  lightId = 0;
}
