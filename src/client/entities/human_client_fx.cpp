// What the client shows and plays of a human's incidents: shots (tracers,
// wall hits, muzzle flare, shell, muzzle light, sounds, camera shake),
// damage (hurt tracks, blood, decals, wounds, stun icon), death (sounds
// stopped, the dying voice, a corpse turned clear of walls), voices,
// footsteps, and the vision outline with the eye it is seen from. Shots and
// damage come from a remote server in co-op: their records are bounded by
// their readers, and what is missing here only skips its part.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "client/clientfaults.h"
#include "client/entities/actionwp_client.h"
#include "client/entities/entityeffects_client.h"
#include "client/entities/human_client.h"
#include "client/entities/light_client.h"
#include "client/entities/roof_client.h"
#include "client/game_client.h"
#include "client/render/renderfx.h"
#include "client/render/renderinstance.h"
#include "client/render/textureanimation.h"
#include "client/render/texturemanager.h"
#include "client/render/vertexbuffer.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/particlesystem.h"
#include "client/sound/soundmanager.h"
#include "client/visibilityedges.h"
#include "client/editing.h"
#include "common/cvm/modellibrary.h"
#include "common/entity_common/entity_common.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "common/gameplay/equipment_common.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/options.h"
#include "core/os.h"
#include "core/random.h"
#include "common/map/map.h"
#include "common/objectlibrary/objectlibrary.h"

// Both decal counters are shared by every human. TakeDamage uses the value before the increment,
// so splatters run 1 to 8 and then 1 again, directional ones 1 to 4; separate counters keep each
// cycle complete whatever the mix of hits.
uint32_t Human_Client::s_SplatterCounter = 0;
uint32_t Human_Client::s_DirectionalCounter = 0;
// Starts far in the past so that the interval test in PlayItemSound lets the first shell drop
// through even when client time is still near 0.
int64_t Human_Client::s_LastShellDropMs = -1000000;

namespace {
constexpr float kDegToRad = 0.017453292519943295f;
constexpr float kEyeHeight = 1.8f;
constexpr float kShotStartHeight = 1.5f;
constexpr float kShotStartReach = 1.1f;
constexpr float kTracerMargin = 0.1f;
constexpr float kFootstepHeight = 0.03f;
constexpr uint32_t kRayFlags = 10;
constexpr uint32_t kBlocksMovement = 4;
// Cosine and sine of 22.5 degrees, a sixteenth of a full turn; the 16 tries in Kill thus go once
// round the circle.
constexpr float kCorpseCos = 0.9238795f, kCorpseSin = 0.38268343f;
const Vector3 kUp(0.0f, 1.0f, 0.0f);

const char* const kLightWounds[3] = {"data/textures/misc/human_light_damage1.dds",
                                     "data/textures/misc/human_light_damage2.dds",
                                     "data/textures/misc/human_light_damage3.dds"};
const char* const kHeavyWounds[3] = {"data/textures/misc/human_heavy_damage1.dds",
                                     "data/textures/misc/human_heavy_damage2.dds",
                                     "data/textures/misc/human_heavy_damage3.dds"};
// Indexed in UpdateFootsteps by 2 * under a roof + sprinting, so the order matters: 0 and 1 are
// outdoors, 2 and 3 under a roof, and the odd entries are the sprint.
const char* const kFootsteps[4] = {"step_exterior_short", "step_long", "step_interior_short", "step_long"};

bool Finite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

int32_t GameTime() { return g_CurrentGame ? g_CurrentGame->gameTime : 0; }
int64_t ClientTime() { return g_GameClient ? g_GameClient->clientTime : 0; }

// Gives 0 for both halves when there is no game or map. Callers test w > 0 to tell whether there
// are bounds at all, so that result must stay 0.
void MapHalfSize(float& w, float& h) {
  const Map* map = g_CurrentGame ? g_CurrentGame->map : nullptr;
  w = map ? float(map->terrainWidth) * 0.5f : 0.0f;
  h = map ? float(map->terrainHeight) * 0.5f : 0.0f;
}

// Into the map's ground rectangle (left alone without a map).
Vector3 ClampToMap(Vector3 p, float margin = 0.0f) {
  float w, h;
  MapHalfSize(w, h);
  if (w <= 0.0f || h <= 0.0f) return p;
  w -= margin;
  h -= margin;
  p.x = p.x < -w ? -w : (p.x > w ? w : p.x);
  p.z = p.z < -h ? -h : (p.z > h ? h : p.z);
  return p;
}

// The segment from a to b cut where it leaves the rectangle |x| <= w, |z| <= h.
Vector3 ClipSegment(const Vector3& a, const Vector3& b, float w, float h) {
  // t is the part of the segment that is kept, and each limit can only shrink it. From (0, 0) to
  // (100, 80) with w = 50 and h = 20, x cuts t to 0.5, then z at 40 is still outside and cuts it
  // to 0.25, giving (25, 20). A start already outside can yield a negative t, which becomes 0 and
  // returns a itself. Height is scaled by the same t, so the slope is kept.
  float t = 1.0f;
  const Vector3 d = b - a;
  auto limit = [&](float from, float delta, float bound) {
    if (delta > 0.0f && from + delta * t > bound) t = (bound - from) / delta;
    if (delta < 0.0f && from + delta * t < -bound) t = (-bound - from) / delta;
  };
  limit(a.x, d.x, w);
  limit(a.z, d.z, h);
  if (t < 0.0f) t = 0.0f;
  return a + d * t;
}

// The type test is what makes the cast valid. Null and other kinds of equipment both give null, so
// callers need only one check.
const EqpFirearm_Template* AsFirearm(const Equipment_Template* item) {
  return item && item->type == EQUIPMENT_FIREARM ? static_cast<const EqpFirearm_Template*>(item) : nullptr;
}

// Null for an id that is unknown here as well as for one that belongs to another type of entity;
// the type test must come before the cast.
Human_Client* HumanById(uint32_t id) {
  Entity_Common* e = g_CurrentGame ? g_CurrentGame->GetEntity(id) : nullptr;
  return e && e->GetEntityType() == Human_Client::s_EntityType ? static_cast<Human_Client*>(e) : nullptr;
}

// A hash of 0 means that no effect is set. The null result may be passed straight on, since
// StartParticles ignores it.
const sParticleTemplate* Particles(const sHashedString& name) {
  return g_ObjectLibrary && name.hash != 0 ? g_ObjectLibrary->GetParticleTemplateByHash(name) : nullptr;
}

void RowsOf(const Matrix3& m, float r[9]) {
  for (int i = 0; i < 9; ++i) r[i] = m.m[i];
}

// A particle system placed at the point and turned by the frame; it ends itself.
void StartParticles(const sParticleTemplate* particles, const Vector3& at, const Matrix3& frame) {
  if (!particles || !g_GameClient) return;
  float r[9];
  RowsOf(frame, r);
  g_GameClient->SpawnParticlesAt(particles, at.x, at.y, at.z, r);
}

// A sprite animation of the catalogue that follows an entity for a time.
void FollowWithSprite(uint32_t entityId, const char* name, float height, int32_t durationMs) {
  if (!g_ObjectLibrary || !g_GameClient) return;
  const uint32_t hash = Utils::HashName(name);
  const sRenderObject2D* animation = nullptr;
  // The search does not stop at the first match, so of two animations with the same name the later
  // one is used.
  for (const sRenderObject2D* a : g_ObjectLibrary->spriteAnimations)
    if (a->name.hash == hash) animation = a;
  RenderFX* fx = animation ? g_GameClient->CreateRenderFX() : nullptr;
  if (!fx) return;
  fx->type = RenderFX::TYPE_SPRITE;
  fx->sprite.InitFromDesc(*animation);
  fx->sprite.scale = 1.0f;
  if (fx->sprite.animation) fx->sprite.animation->playing = 1;
  fx->entityId = entityId;
  fx->follow = 1;
  fx->offset = Vector3(0.0f, height, 0.0f);
  fx->duration = durationMs;
  fx->state = RenderFX::STATE_NEW;
  fx->sprite.dirty = 1;
}

// The third column of the rotation, which is where it takes the local z axis.
Vector3 ForwardAxisOf(const Entity_Common& e) {
  const Matrix3 r = e.GetRotation();
  return Vector3(r.m[2], r.m[5], r.m[8]);
}

void LogBadShot(uint32_t id) {
  if (Client_ShouldLogFault(CLIENTFAULT_SHORT_MESSAGE))
    g_Logger.Printf("[Warning] Human_Client::ReadShotEvent() shot of %u malformed, dropped\n", id);
}
}  // namespace

// ---------------------------------------------------------------------------
// Shots

void Human_Client::ReadShotEvent(BitPacker* in, uint32_t shooterId) {
  // The whole record is read before anything is shown, so a malformed one leaves no half-drawn
  // shot. An unknown shooter is no error: tracers, hits and sounds still play from the record, and
  // only the effects that need the human itself are left out.
  Human_Client* shooter = HumanById(shooterId);
  sShotEvent shot;
  if (!in || !shot.Read(in)) {
    LogBadShot(shooterId);
    return;
  }
  // The start.
  Vector3 start = g_InvalidPoint;
  // The muzzle in the record wins. Otherwise a visible shooter's own muzzle node is used, or a
  // point in front of it if the model has none. A hidden or unknown shooter without a recorded
  // muzzle leaves the start invalid, which costs the tracer and the weapon's effects but not the
  // wall hits.
  if (shot.hasMuzzle) {
    start = shot.muzzle;
  } else if (shooter && !shooter->hidden) {
    const int32_t slot = shooter->GetCurrentItemSlot();
    const CSkeleton::sNode* muzzle =
        shooter->skeleton && shooter->inventory[slot].modelNode >= 0
            ? shooter->skeleton->FindNodeFrom(shooter->inventory[slot].modelNode, Utils::HashName("muzzle"))
            : nullptr;
    if (muzzle) {
      Matrix3x4 world;
      shooter->GetWorldMatrix3x4(world);
      // The node's matrix is relative to the model, so the human's world matrix goes on the left;
      // elements 3, 7 and 11 of the product are the translation.
      const Matrix3x4 at = Matrix3x4::Multiply(world, muzzle->world);
      start = Vector3(at.m[3], at.m[7], at.m[11]);
    } else {
      // The height is fixed and does not come from the human's position. A shooter at (10, 0, 5)
      // facing (0, 0, 1) gets the start (10, 1.5, 6.1).
      start = Vector3(shooter->position.x + shooter->facing.x * kShotStartReach, kShotStartHeight,
                      shooter->position.z + shooter->facing.z * kShotStartReach);
    }
  }
  // The firearm.
  const Equipment_Template* item = g_ObjectLibrary ? g_ObjectLibrary->FindEquipment(shot.equipmentHash) : nullptr;
  const EqpFirearm_Template* firearm = AsFirearm(item);
  // Everything below is driven by the firearm's template, so equipment that is unknown or no
  // firearm shows, plays and shakes nothing.
  if (!firearm) return;
  // The hits.
  for (int32_t i = 0; i < shot.tracerCount; ++i)
    SpawnShotEffects(start, firearm, shot.tracers[i].end, shot.tracers[i].normal, shot.tracers[i].human ? 1 : 0);
  // The camera shakes with a near shot.
  if (g_GameClient && Finite(start)) {
    // Full strength up to 25 units from the camera, fading to nothing at 65. At 45 units k is 20 *
    // 0.025 = 0.5, so the shake is 0.05.
    const float d = (g_GameClient->mainCamera.position - start).Length();
    float k = (65.0f - d) * 0.025f;
    k = k < 0.0f ? 0.0f : (k > 1.0f ? 1.0f : k);
    EntityEffects::Shake(EntityEffects::kShakeMs, 0.1f * k);
  }
  // Sounds only for a shot that hit something.
  if (shot.tracerCount > 0) {
    PlayItemSound(firearm, int32_t(shooterId), start, FIREARMSOUND_FIRE);
    PlayItemSound(firearm, int32_t(shooterId), start, FIREARMSOUND_SHELL_DROP);
  }
  // The weapon's own effects.
  if (shooter) {
    // A hidden shooter's facing is not relied on while there is a tracer: the line from the start
    // to the last hit gives the direction instead. If that line has no length, facing is the
    // fallback, because a zero vector cannot be normalized.
    Vector3 direction = shooter->facing;
    if (shooter->hidden && shot.tracerCount > 0) {
      const Vector3 d = shot.tracers[shot.tracerCount - 1].end - start;
      direction = d.Length() > 0.0f ? Vector3::Normalized(d) : shooter->facing;
    }
    shooter->ShowWeaponFire(firearm, start, direction);
  }
}

// A kind of 1 marks a hit on a human: it gets the tracer but no wall hit, as the blood comes from
// TakeDamage. An end that is not finite drops this tracer only, and the caller goes on with the
// next.
void Human_Client::SpawnShotEffects(const Vector3& start, const EqpFirearm_Template* firearm, const Vector3& hit,
                                    const Vector3& normal, int32_t kind) {
  if (!firearm || !Finite(hit)) return;
  // The tracer, kept inside the map (none without a start).
  if (Finite(start) && !IsInvalidPoint(start)) {
    float w, h;
    MapHalfSize(w, h);
    // Without a map the half size is 0 and the hit is used as it is; clipping against such a
    // rectangle would shrink every tracer.
    const Vector3 end = w > 0.0f ? ClipSegment(start, hit, w - kTracerMargin, h - kTracerMargin) : hit;
    const sParticleTemplate* tracer = Particles(firearm->tracerTemplate);
    const uint32_t handle = tracer && g_GameClient ? g_GameClient->CreateParticles(tracer) : 0;
    if (ParticleSystem* system = handle && g_GameRenderer ? g_GameRenderer->effects.GetParticleSystem(handle) : nullptr)
      ParticleSystem::SetTransform(system, start, end - start);
  }
  // The wall hit; a shot that left the map's ground hit nothing there (a
  // miss ends where it leaves the map and its margin).
  if (kind == 1) return;
  float w, h;
  MapHalfSize(w, h);
  if (w > 0.0f && (std::fabs(hit.x) > w || std::fabs(hit.z) > h)) return;
  static const sHashedString kHitWall("Hit_Wall");
  const Matrix3 frame = Matrix3::FromForwardUp(normal, normal.y > 0.95f ? Vector3(1.0f, 0.0f, 0.0f) : kUp);
  StartParticles(Particles(kHitWall), hit, frame);
}

// Shell, flare and light are independent, and each is skipped when its template is not set. The
// light comes last because its part returns early; an effect added after it would be lost for
// weapons that have no light.
void Human_Client::ShowWeaponFire(const EqpFirearm_Template* firearm, const Vector3& start, const Vector3& d) {
  if (!firearm || !Finite(start) || IsInvalidPoint(start) || !Finite(d)) return;
  const Matrix3 frame = Matrix3::FromForwardUp(d, kUp);
  // The ejected shell from the right hand.
  if (firearm->ejectingShellEntity[0] && g_GameClient) {
    static const uint32_t kPropR = Utils::HashName("Prop_R");
    const CSkeleton::sNode* hand = skeleton ? skeleton->FindNodeByHash(kPropR) : nullptr;
    Vector3 at = position;
    if (hand) {
      Matrix3x4 world;
      GetWorldMatrix3x4(world);
      const Matrix3x4 m = Matrix3x4::Multiply(world, hand->world);
      at = Vector3(m.m[3], m.m[7], m.m[11]);
    }
    // A little forward, to the side and up from the hand. For d = (0, 0, 1) the offset is (-0.1,
    // 0.2, 0.05).
    at += Vector3(d.x * 0.05f - d.z * 0.1f, d.y * 0.15f + 0.2f, d.z * 0.05f + d.x * 0.1f);
    if (Entity_Client* shell = g_GameClient->CreateEntity(firearm->ejectingShellEntity, nullptr, true)) {
      shell->SetTransform(shell->scale, at, frame);
      shell->Init();
    }
  }
  // A muzzle flare.
  if (firearm->flares.Count() > 0) {
    // The range ends at Count() - 1, the last valid index; the test for an empty list above keeps
    // it from becoming 0 to -1.
    const sHashedString& flare = firearm->flares[Random_IntInRange(0, firearm->flares.Count() - 1)];
    StartParticles(Particles(flare), start, frame);
  }
  // The muzzle light, reused while it is a light of that template.
  if (firearm->lightTemplate.hash == 0 || !g_GameClient) return;
  // The type is tested as well as the template's name, since the cast to Light_Client below relies
  // on it. Changing to a weapon with another light template fails the hash comparison and makes a
  // new light.
  const bool reusable = muzzleLight && muzzleLight->GetEntityType() == Light_Client::s_EntityType &&
                        muzzleLight->entityTemplate &&
                        Utils::HashName(muzzleLight->templateName ? muzzleLight->templateName : "") ==
                            firearm->lightTemplate.hash;
  if (!reusable) {
    // Cleared before the creation, so that a failure leaves no light rather than one of another
    // weapon's template.
    muzzleLight = nullptr;
    Entity_Client* made = g_GameClient->CreateEntity(firearm->lightTemplate.GetText(), nullptr, true);
    if (!made) return;
    // The template is only a name in the data and may turn out to be something other than a light.
    // Such an entity is marked for deletion without being initialised or kept.
    if (made->GetEntityType() != Light_Client::s_EntityType) {
      made->markedForDeletion = true;
      return;
    }
    made->Init();
    muzzleLight = made;
  }
  muzzleLight->SetTransform(muzzleLight->scale, start, Matrix3());
  // Reached by both a new and a reused light, so each shot starts the light anew at the current
  // muzzle. Both paths have checked the type by now.
  static_cast<Light_Client*>(muzzleLight)->Restart();
}

// The slot indexes the template's sound table, so its range is tested before the access. Nothing
// plays while game time is 0, which is also what GameTime gives without a game.
void Human_Client::PlayItemSound(const Equipment_Template* item, int32_t ownerId, const Vector3& at, int32_t slot) {
  const EqpFirearm_Template* firearm = AsFirearm(item);
  if (!firearm || GameTime() == 0 || slot < 0 || slot >= FIREARMSOUND_COUNT) return;
  const sHashedString& sound = firearm->sounds[slot];
  if (sound.hash == 0 || !SoundManager::HasSound(sound)) return;
  SoundManager::sPlayParams params;
  if (slot == FIREARMSOUND_FIRE || slot == FIREARMSOUND_SHELL_DROP) params.pitch = 0.98f + 0.04f * Random_Float();
  if (slot == FIREARMSOUND_SHELL_DROP) {
    // One time stamp serves all shooters, so in a burst of fire from several humans only one shell
    // is heard per interval. It is set only after the sound is known to exist, so a weapon without
    // a shell sound does not use up the interval for the others.
    const int64_t now = ClientTime();
    if (now - s_LastShellDropMs < kShellDropIntervalMs) return;
    s_LastShellDropMs = now;
    params.delay = Random_IntInRange(750, 999);
    params.volume = 0.6f;
  }
  // The test for finite values is needed before the clamp: comparisons with NaN are false, so
  // ClampToMap would let it through unchanged.
  const Vector3 where = ClampToMap(Finite(at) ? at : Vector3());
  SoundManager::Play(sound, 0, ownerId, params, &where);
}

// The pitch lies evenly around 1: a spread of 0.1 gives 0.9 to 1.1, and 0 gives exactly 1. A null
// human or an empty name plays nothing.
void Human_Client::PlaySoundAt(const Human_Client* human, const char* sound, float spread) {
  if (!human || !sound || !sound[0]) return;
  const sHashedString id(sound);
  if (!SoundManager::HasSound(id)) return;
  SoundManager::sPlayParams params;
  params.pitch = 1.0f - spread + 2.0f * spread * Random_Float();
  const Vector3 where = ClampToMap(human->position);
  SoundManager::Play(id, 0, int32_t(human->GetId()), params, &where);
}

// ---------------------------------------------------------------------------
// Damage and death

int32_t Human_Client::IgnoreHumansFilter(Entity_Common* entity, uint32_t, void*) {
  // Humans get 0, anything else 2, including a hit without an entity. The blood rays in TakeDamage
  // use it so that a body standing close by does not catch the decal meant for the wall behind it.
  return entity && entity->GetEntityType() == Human_Client::s_EntityType ? 0 : 2;
}

// Shows damage but does not apply it: health is read here and never lowered. The record is taken
// by value, so its direction and origin can be repaired for the rest of the method without
// touching the caller's copy.
void Human_Client::TakeDamage(sDamageInfo info) {
  const Human_Template* t = GetHumanTemplate();
  g_Logger.Printf("Human_Client:TakeDamage on '%s' - damage=%.1f %s critChance=%.1f  ap=%d  health=%.1f\n",
                  templateName ? templateName : "", double(info.damage), info.lethal ? "(critical!)" : "",
                  double(info.lethalChance), info.piercing, double(health));
  // Remote values: a direction that is not finite counts as none.
  if (!Finite(info.direction) ||
      (std::fabs(info.direction.x) < 0.0001f && std::fabs(info.direction.y) < 0.0001f &&
       std::fabs(info.direction.z) < 0.0001f))
    info.direction = Vector3(1.0f, 0.0f, 0.0f);
  if (!Finite(info.origin)) info.origin = position;
  const bool goodGuy = GetHumanType() == HUMAN_GOODGUY;
  // Limited to 0 to 2 because it multiplies the number of decals further down.
  const int32_t gore = g_Options.gore < 0 ? 0 : (g_Options.gore > 2 ? 2 : g_Options.gore);

  // The side of the latest hit, which the fall of a death follows.
  if (info.damage > 0.0f) {
    // r points back to where the hit came from, and the angle is measured from the forward axis to
    // it. Facing (0, 0, 1), a hit travelling along (-1, 0, 0) gives r = (1, 0, 0) and an angle of
    // -90, which is side 3, the right. Sides are 1 front, 2 left, 3 right, 4 back; +45 still
    // counts as front, while -45 is already right.
    const Vector3 r = -info.direction;
    const Vector3 f = GetForwardAxis();
    const float angle = std::atan2(r.z * f.x - r.x * f.z, r.x * f.x + r.z * f.z) / kDegToRad;
    lastHitSide = angle > -45.0f && angle <= 45.0f     ? 1
                  : angle > 45.0f && angle <= 135.0f   ? 2
                  : angle > -135.0f && angle <= -45.0f ? 3
                                                       : 4;
  }
  // Alive: the injured voice and a hurt track.
  if (int32_t(health) > 0) {
    // The random roll comes last and the cooldown starts only when it succeeds, so a failed roll
    // leaves the next hit free to try. The test above truncates health, so 0.7 already counts as
    // dead.
    if (goodGuy && GameTime() > injuredVoiceCooldown && Random_Chance(0.3)) {
      injuredVoiceCooldown = GameTime() + kInjuredVoiceCooldownMs;
      PlayVoice("VOX_TRPR_INJURED");
    }
    if (hurtDirection == 0 && info.damage > 0.0f) {
      const Vector3 r = -info.direction;
      const Vector3 f = GetForwardAxis();
      const float angle = std::atan2(r.z * f.x - r.x * f.z, r.x * f.x + r.z * f.z) / kDegToRad;
      int32_t side = 4;
      const char* name = "hurt_back";
      if (angle > -45.0f && angle <= 45.0f) side = 1, name = "hurt_forward";
      else if (angle > 45.0f && angle <= 135.0f) side = 2, name = "hurt_left";
      else if (angle > -135.0f && angle <= -45.0f) side = 3, name = "hurt_right";
      // Set even if the animation is missing. While it is not 0, further hits skip this block, so
      // a hurt movement under way is not replaced by another side's.
      hurtDirection = side;
      const sAnimation* animation = animationSet ? animationSet->GetAnimation(name) : nullptr;
      CAnimationTrack* track = animation && skeleton ? skeleton->GetTrack(animation) : nullptr;
      // A track still playing in the blend list is left alone. Otherwise it is rewound: one with a
      // speed of 0 or less starts at its end, as it runs backwards. It is added only if absent, so
      // the list never gets it twice from here.
      if (track && (track->ended || skeleton->blendList.Find(track) < 0)) {
        track->ended = false;
        track->time = track->speed > 0.0f ? 0.0f : track->duration;
        track->weight = 0.3f;
        if (skeleton->blendList.Find(track) < 0) skeleton->blendList.Add(track);
      }
    }
  }
  // The wounded skin.
  ApplyDamageTexture(health);
  // Melee.
  if (info.kind == 3) {
    PlaySoundAt(this, "melee_hit", 0.0f);
    EntityEffects::Shake(EntityEffects::kShakeMs, 1.1f);
  }
  // Blood.
  if (info.damage > 0.0f && gore != 0) {
    static const sHashedString kBlood("BloodSplatter01");
    const Vector3 d = info.direction;
    // The spray goes back against the hit with a random lift. For a direction of (1, 0, 0) and a
    // roll of 0.5 it is (-1, 0.5, 0) before normalizing.
    Vector3 along(-d.x, Random_Float() - d.y, -d.z);
    along = along.Length() > 0.0f ? Vector3::Normalized(along) : kUp;
    Vector3 at = info.origin;
    at.y += Random_FloatSigned() * 0.2f;
    // Close to vertical, the usual up axis is nearly parallel to the spray and gives no usable
    // side axis, so the x axis takes its place.
    StartParticles(Particles(kBlood), at, Matrix3::FromForwardUp(along, std::fabs(along.y) > 0.95f ? Vector3(1, 0, 0) : kUp));
  }
  // Blood decals around the body.
  const bool heavy = info.damage >= 50.0f || info.lethal || info.kind == 2;
  const float spread = heavy ? 0.65f : 0.5f;
  // With gore at 2 a heavy hit asks for 8 decals, the first 4 of them directional, and a light one
  // for 2 plain splatters. Gore 0 gives a count of 0, and the loop does not run.
  const int32_t count = gore * (heavy ? 4 : 1);
  int32_t directional = heavy ? count / 2 : 0;
  if (info.damage != 0.0f && g_GameClient && collisionWorld) {
    // The hit's direction on the ground. A purely vertical hit has none, so the x axis stands in.
    Vector2 g(info.direction.x, info.direction.z);
    g = g.Length() > 0.0001f ? Vector2::Normalized(g) : Vector2(1.0f, 0.0f);
    for (int32_t i = 0; i < count; ++i) {
      const bool isDirectional = directional > 0;
      // Only the direction of the offset is used below, so the distance sets the angle and not the
      // reach: the larger it is, the closer the decal lies to the line of the hit. The reach is
      // spread.
      const float distance = spread * (1.0f + 2.0f * Random_Float());
      const float side = (2.0f * Random_Float() - 1.0f) * (isDirectional ? 1.0f : 0.5f);
      const Vector2 offset = g * distance + Vector2(-g.y, g.x) * side;
      const Vector2 flat = offset.Length() > 0.0f ? Vector2::Normalized(offset) : g;
      CollisionWorld::sRay ray;
      // A level ray at a height of 1.4 looks for a wall within spread. If it finds none, a second
      // ray drops from its end. For a human at (10, 0, 5), flat (1, 0) and spread 0.5, it falls
      // from (10.5, 1.4, 5) and, with nothing below, the decal lands at (10.5, 0, 5).
      ray.origin = Vector3(position.x, 1.4f, position.z);
      ray.direction = Vector3(flat.x, 0.0f, flat.y);
      ray.maxDistance = spread;
      ray.flagsMask = kRayFlags;
      ray.ignoredSlot = collisionSlot;
      ray.filter = &IgnoreHumansFilter;
      CollisionWorld::sHit hit;
      if (!collisionWorld->Raycast(ray, hit) || !hit.hit) {
        ray.origin = ray.origin + ray.direction * spread;
        ray.direction = Vector3(0.0f, -1.0f, 0.0f);
        ray.maxDistance = 999.0f;
        // Reset so that nothing from the first ray is left in the result of the second.
        hit = CollisionWorld::sHit();
        if (!collisionWorld->Raycast(ray, hit) || !hit.hit) {
          // Floors and terrain carry no collision: the ground is the plane y = 0.
          if (!(ray.origin.y > 0.0f)) continue;
          hit.position = Vector3(ray.origin.x, 0.0f, ray.origin.z);
        }
      }
      char name[48];
      float a, b;
      if (isDirectional) {
        std::snprintf(name, sizeof(name), "Decal Blood Directional %u", s_DirectionalCounter++ % 4 + 1);
        a = flat.x;
        b = flat.y;
        --directional;
      } else {
        std::snprintf(name, sizeof(name), "Decal Blood Splatter %u", s_SplatterCounter++ % 8 + 1);
        a = Random_FloatSigned();
        b = Random_FloatSigned();
      }
      Entity_Client* decal = g_GameClient->CreateEntity(name, nullptr, true);
      if (!decal) continue;
      // The fixed 0.3 keeps the vector from being zero even if both random parts are, so it can be
      // normalized.
      const Vector3 forward = Vector3::Normalized(Vector3(a, 0.3f, b));
      decal->SetTransform(decal->scale * (1.0f + 0.2f * Random_Float()), hit.position + Vector3(0.0f, 0.1f, 0.0f),
                          Matrix3::FromForwardUp(forward, kUp));
      decal->Init();
    }
  }
  // Stunned.
  if (info.stunMsec >= 1) FollowWithSprite(id, "ANIM_FX_HUMAN_STUNNED", 1.8f, info.stunMsec);
  // Torn apart by an explosion.
  if (info.kind == 2 && (health < -30.0f || info.damage > 50.0f)) {
    ReleaseRenderInstances();
    // These indices refer to instances that have just been released; they must not be used again.
    for (sInventoryEntry& e : inventory) e.modelInstance = e.propInstance = -1;
  }
  // Our own troopers flash the screen.
  if (goodGuy) EntityEffects::DamageFlash();
  // Developers see the damage over the human.
  if (g_DevMode) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f", double(info.damage));
    const uint32_t color = info.lethal ? 0xFF0000FFu : (info.armourResult ? 0xFF00FF00u : 0xFF00FFFFu);
    if (g_GameRenderer)
      g_GameRenderer->CreateTextFX(text, "paragraph_3", color, position + Vector3(0.0f, 0.0f, 0.5f),
                                   position - Vector3(0.0f, 0.0f, 1.0f), 1000);
  }
  (void)t;
}

// Wounds only get worse. Health 80 sets a light skin and level 1, 60 then changes nothing, 20 sets
// a heavy one and level 2, and a later 50 leaves that in place. Above 99 the skin stays unmarked.
void Human_Client::ApplyDamageTexture(float healthNow) {
  if (g_Options.gore == 0 || renderInstances.Count() == 0 || healthNow > 99.0f) return;
  if (healthNow <= 33.0f) {
    if (woundLevel >= 2.0f) return;
    woundLevel = 2.0f;
    woundTexture = Utils::HashName(kHeavyWounds[Random_IntInRange(0, 2)]);
  } else {
    if (woundLevel >= 1.0f) return;
    woundLevel = 1.0f;
    woundTexture = Utils::HashName(kLightWounds[Random_Int(3)]);
  }
  RenderInstance3D* body = g_GameRenderer ? g_GameRenderer->GetRenderInstance(renderInstances[0]) : nullptr;
  if (!body) return;
  // Only the hash of the chosen texture is stored, so its path is found again in the two tables it
  // was drawn from.
  const char* path = nullptr;
  for (const char* p : kHeavyWounds)
    if (Utils::HashName(p) == woundTexture) path = p;
  for (const char* p : kLightWounds)
    if (Utils::HashName(p) == woundTexture) path = p;
  if (!path) return;
  const uint32_t texture = g_TextureManager.Load(path, true);
  // The instance holds a reference to its detail texture, so a light wound's texture is released
  // when a heavy one replaces it.
  if (body->detailTexture) g_TextureManager.Release(body->detailTexture);
  body->detailTexture = texture;
  if (body->mainProgram) {
    // The programs are chosen again only if they do not yet read a detail texture; when a heavy
    // wound follows a light one, changing the texture is enough. The layout is taken from the
    // vertex buffer so that the new programs fit the mesh.
    sShaderOptions key = body->GetShaderOptions();
    if (!(key.mask >> SHADER_DETAIL_TEXTURE & 1u)) {
      key.SetOption(SHADER_DETAIL_TEXTURE, true);
      if (body->vertexBuffer) key.layout = body->vertexBuffer->layout;
      body->SelectPrograms(key, true);
    }
  }
}

// The order matters: the sounds are stopped before the dying voice starts, or it would be cut off
// too, and additive tracks are removed before the pose is measured. Without a skeleton or with no
// track left, deathRotation stays as it was.
void Human_Client::Kill() {
  // The body blocks nothing.
  if (collisionWorld && collisionSlot >= 0) collisionWorld->SetSlotFlags(collisionSlot, 0u);
  // Its effects and sounds stop.
  if (g_GameRenderer) g_GameRenderer->StopRenderFXOfEntity(id);
  SoundManager::StopAllOfOwner(int32_t(id));
  // A dying voice, for a body that is drawn.
  if (renderInstances.Count() > 0) PlayVoice("VOX_DYING");
  // Hurt tracks end; no launcher prop is kept apart.
  if (skeleton)
    for (int32_t i = skeleton->blendList.Count() - 1; i >= 0; --i)
      if (skeleton->blendList[i]->additive) skeleton->blendList.RemoveAt(i);
  if (g_GameRenderer)
    for (int32_t slot : renderInstances)
      if (RenderInstance3D* instance = g_GameRenderer->GetRenderInstance(slot)) instance->flags &= uint8_t(~kPropFlag);
  // A corpse orientation that cuts into no wall.
  if (!skeleton || skeleton->blendList.Count() == 0) return;
  Vector3 lo, hi;
  const int32_t kept = skeleton->blendList.Count();
  // Held in a pointer because cutting the list to one entry drops it; it goes back once the bounds
  // are measured, so the blend itself is not changed.
  CAnimationTrack* upper = kept > 1 ? skeleton->blendList[1] : nullptr;
  if (kept > 1) skeleton->blendList.Resize(1);  // the end pose of the first track
  skeleton->GetEndPoseBounds(lo, hi);
  if (upper) skeleton->blendList.Add(upper);
  const Vector3 centre = (lo + hi) * 0.5f;
  const Vector3 half = (hi - lo) * 0.5f;
  const float longer = half.x > half.z ? half.x : half.z;
  // The narrow side is made a tenth smaller, so a corpse that just brushes a wall along its length
  // is not turned away. Half sizes of 0.9 and 0.4 are tested as 0.9 and 0.36.
  const float shorter = (half.x > half.z ? half.z : half.x) * 0.9f;
  Matrix3 r = GetRotation();
  // A turn about the vertical axis. Only four elements are written; the rest rely on a default
  // Matrix3 being the identity.
  const Matrix3 turn = [] {
    Matrix3 m;
    m.m[0] = kCorpseCos, m.m[2] = kCorpseSin, m.m[6] = -kCorpseSin, m.m[8] = kCorpseCos;
    return m;
  }();
  if (collisionWorld) {
    // Tries headings in steps of 22.5 degrees and keeps the first that overlaps nothing. If all 16
    // are blocked, the turns add up to 360 degrees and the corpse keeps its original heading. The
    // box's centre is off the human's position, so it is turned along with the box.
    for (int32_t i = 0; i < 16; ++i) {
      CollisionWorld::sOverlapQuery query;
      CollisionWorld::InitOverlapQuery(query);
      query.type = CollisionWorld::SHAPE_BOX;
      query.size[0] = half.x > half.z ? longer : shorter;
      query.size[1] = 0.3f;
      query.size[2] = half.x > half.z ? shorter : longer;
      query.rotation = r;
      query.position = position + r * centre;
      query.flagsMask = kBlocksMovement;
      query.ignoredSlot = collisionSlot;
      if (!collisionWorld->OverlapAny(query)) break;
      r = turn * r;
    }
  }
  deathRotation = Quaternion::FromRotationMatrix(r);
}

// ---------------------------------------------------------------------------
// Voices

void Human_Client::PlayVoice(const char* line) {
  // The sound's name is the line followed by the template's voice, so each voice has its own
  // recording of a line. The force flag sends it to the queue whatever the type of human.
  const Human_Template* t = GetHumanTemplate();
  char name[SoundManager::kJoinedNameMax + 1];
  std::snprintf(name, sizeof(name), "%s%s", line ? line : "", t ? t->voice.GetText() : "");
  PlayVoiceLine(Utils::HashName(name), true);
}

// Good guys, hostages and forced lines go through the sound manager's queue. Other humans play at
// once, and a line that comes while their last one is still running is dropped, not delayed.
void Human_Client::PlayVoiceLine(uint32_t hash, bool force) {
  sHashedString sound;
  sound.hash = hash;
  if (!SoundManager::HasSound(sound)) return;
  const eHumanType type = GetHumanType();
  if (type == HUMAN_GOODGUY || type == HUMAN_HOSTAGE || force) {
    SoundManager::QueuePlay(sound, int32_t(id), &position);
  } else {
    // Measured on the system clock, not in game time. A line of 1500 ms begun at 10000 blocks
    // others until 11500. If no data is found for the variant, the duration counts as 0 and the
    // next line may follow directly.
    const int64_t now = int64_t(OS_GetTimeMicroseconds() / 1000);
    if (now < voiceUntilMs) return;
    voiceSound = sound;
    SoundManager::sPlayParams params;
    const uint32_t variant = SoundManager::Play(sound, 0, int32_t(id), params, &position);
    const SoundManager::sLoadedSound* data = SoundManager::GetSoundData(variant);
    voiceUntilMs = now + (data ? data->duration : 0);
  }
  // The health test keeps the radio waves off a trooper's dying line.
  if (type == HUMAN_GOODGUY && int32_t(health) > 0) FollowWithSprite(id, "ANIM_FX_RADIO_WAVES", 1.5f, 1000);
}

void Human_Client::UpdateVoiceEmitter() {
  // Moves a directly played line along with its speaker. Queued lines do not set voiceSound and
  // are not followed here.
  if (voiceSound.hash != 0) SoundManager::UpdatePlaying(voiceSound, int32_t(id), 1.0f, position);
}

// ---------------------------------------------------------------------------
// Footsteps and vision

void Human_Client::UpdateFootsteps() {
  // A step is a toe passing down through 0.03 between two calls: 0.08 then 0.02 sounds, 0.02 then
  // 0.01 does not. The heights are stored on each call for the next comparison, and both toes
  // share one flag, so a call plays at most one step.
  if (!skeleton) return;
  static const uint32_t kToes[2] = {Utils::HashName("Bip001 L Toe0"), Utils::HashName("Bip001 R Toe0")};
  Matrix3x4 world;
  GetWorldMatrix3x4(world);
  bool step = false;
  for (int32_t i = 0; i < 2; ++i) {
    const CSkeleton::sNode* toe = skeleton->FindNodeByHash(kToes[i]);
    if (!toe) continue;
    const float y = Matrix3x4::Multiply(world, toe->world).m[7];
    if (toeHeights[i] > kFootstepHeight && y < kFootstepHeight) step = true;
    toeHeights[i] = y;
  }
  if (!step) return;
  const int32_t index = 2 * (Roof_Client::IsUnderRoof(position) ? 1 : 0) + (moveSpeed >= kSprintSpeed ? 1 : 0);
  // Faster movement is louder: speed 0 gives 0.3, 0.002 gives 0.7, and from 0.0035 on it stays at
  // 1.
  float loud = (moveSpeed - 0.002f) * 200.0f + 0.7f;
  loud = loud < 0.0f ? 0.0f : (loud > 1.0f ? 1.0f : loud);
  SoundManager::sPlayParams params;
  params.volume = (0.8f + 0.5f * Random_Float()) * loud;
  params.pitch = 0.85f + 0.3f * Random_Float();
  const sHashedString sound(kFootsteps[index]);
  if (SoundManager::HasSound(sound)) SoundManager::Play(sound, 0, int32_t(id), params, &position);
}

sFOVParams Human_Client::GetFieldOfView() const { return Gameplay_GetFOVParams(GetHumanTemplate(), currentItem); }

void Human_Client::GetEyeView(Vector3& eye, Vector3& direction) const {
  // The human's own view is set first and remains the answer if no spy camera is in use or no
  // started one of this human is found below.
  eye = Vector3(position.x, kEyeHeight, position.z);
  direction = GetForwardAxis();
  if (!currentItem || currentItem->type != EQUIPMENT_SPY_CAMERA || inventory[GetCurrentItemSlot()].state <= 2) return;
  for (LinkedList<ActionWP_Client>* n = LinkedList<ActionWP_Client>::ClassList().first; n; n = n->next) {
    const ActionWP_Client* wp = n->owner;
    const sActionWPData& a = wp->action;
    if (a.ownerId != id || a.type != ACTIONWP_SPY_CAMERA || !(a.flags & sActionWPData::FLAG_STARTED)) continue;
    eye = Vector3(wp->position.x, kEyeHeight, wp->position.z);
    const Entity_Common* target = a.targetId && g_CurrentGame ? g_CurrentGame->GetEntity(a.targetId) : nullptr;
    // The height is removed so that the view stays level. From an eye at (0, 1.8, 0) a target at
    // (3, 0, 4) gives (0.6, 0, 0.8). A target straight above or below leaves no direction, and the
    // action point's own forward axis is used.
    Vector3 toward = target ? target->position - eye : Vector3();
    toward.y = 0.0f;
    direction = toward.Length() > 0.0f ? Vector3::Normalized(toward) : ForwardAxisOf(*wp);
    return;
  }
}

void Human_Client::UpdateVisionPolygon() {
  // coneKey.valid may be true only while visionOutline holds the sweep made from that key. Each
  // path that clears or fills the outline another way resets it; new code that touches the outline
  // must do the same, or a stale shape would be kept.
  if (Editing::IsOpen() || hidden) {
    visionOutline.Clear();
    coneKey.valid = false;
    return;
  }
  const Human_Template* t = GetHumanTemplate();
  const eHumanType type = GetHumanType();
  const bool marked = controlled || (t && t->isVIP) || type == HUMAN_HOSTAGE;
  const sFOVParams fov = GetFieldOfView();
  if (type == HUMAN_GOODGUY && marked) {
    Vector3 eye, direction;
    GetEyeView(eye, direction);
    if (!g_VisibilityEdges) {
      visionOutline.Clear();
      coneKey.valid = false;
      return;
    }
    // Part of the key so that a change of the edges forces a new sweep even when the human has not
    // moved.
    const uint32_t generation = g_VisibilityEdges->GetGeneration();
    // Bitwise equal inputs: the sweep would rebuild exactly the same outline.
    if (coneKey.valid && coneKey.generation == generation && coneKey.degrees == fov.degrees &&
        coneKey.radius == fov.eyeRadiusMeters && std::memcmp(&coneKey.eye, &eye, sizeof eye) == 0 &&
        std::memcmp(&coneKey.direction, &direction, sizeof direction) == 0)
      return;
    g_VisibilityEdges->ComputeCone(eye, direction, fov.degrees, fov.eyeRadiusMeters, visionOutline);
    coneKey.eye = eye;
    coneKey.direction = direction;
    coneKey.degrees = fov.degrees;
    coneKey.radius = fov.eyeRadiusMeters;
    coneKey.generation = generation;
    coneKey.valid = true;
  } else {
    coneKey.valid = false;
    // Humans that are neither good guys nor marked leave here with their outline untouched; the
    // others get a plain circle that ignores walls.
    if (!(type == HUMAN_GOODGUY || marked)) return;
    visionOutline.Clear();
    // 19 points in steps of 20 degrees: the last, at 360, repeats the first and closes the ring.
    for (int32_t i = 0; i < 19; ++i) {
      const float a = float(i) * 20.0f * kDegToRad;
      visionOutline.Add(Vector2(position.x + std::cos(a) * fov.distanceMeters,
                                position.z + std::sin(a) * fov.distanceMeters));
    }
  }
}

void Human_Client::StopRenderFX() {
  if (g_GameRenderer) g_GameRenderer->StopRenderFXOfEntity(id);
}

void Human_Client::CreateTimerFX(int32_t durationMs, const Vector3& at) {
  constexpr float kTimerHeight = 2.0f;  // metres over the timer's point
  if (!g_GameRenderer) return;
  // The point as an offset in the human's own axes (the effect follows it),
  // raised over its head.
  const Matrix3& r = rotation;
  const Vector3 d = at - position;
  const Vector3 a1(r.m[0], r.m[1], r.m[2]), a2(r.m[3], r.m[4], r.m[5]), a3(r.m[6], r.m[7], r.m[8]);
  // With an unturned human and the point at (1, 0, 3) from it, the offset is (3, 2, -1): the third
  // row gives x, the first row, negated, gives z.
  const Vector3 offset(Dot(d, a3), Dot(d, a2) + kTimerHeight, -Dot(d, a1));
  g_GameRenderer->CreateTimerFX(durationMs, durationMs, this, offset);
}

// Once the fall has ended the renderer bakes the body into a flat sprite.
void Human_Client::AddToDeadBodies() {
  if (g_GameRenderer) g_GameRenderer->deadBodies.Add(this);
}
