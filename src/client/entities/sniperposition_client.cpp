/*
 * Reads a sniper's set-up from map XML, follows the server's snapshots and events, and works out
 * each frame where the scope points. ReadSnapshot stores the target and overwatch state, events
 * set the reload and aim times, and Update turns these into an aim point: the target first, then
 * the overwatch point, then the last place known. The eye point follows from position, rotation
 * and aimDistance, so it is computed again wherever one of them may have changed. Times are in
 * game milliseconds.
 */
#include "client/entities/sniperposition_client.h"

#include <tinyxml2.h>

#include <cmath>
#include <cstring>

#include "client/entities/entityeffects_client.h"
#include "client/entities/human_client.h"
#include "client/game_client.h"
#include "client/render/textureanimation.h"
#include "client/sound/soundmanager.h"
#include "client/visibilityedges.h"
#include "common/collisionworld/collisionworld.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "common/gameplay/equipment_common.h"
#include "core/log.h"
#include "core/networkprotocol/bitpacker.h"
#include "common/objectlibrary/objectlibrary.h"

EntityType* SniperPosition_Client::s_EntityType = SniperPosition_Client::Register("SniperPosition");

namespace {
constexpr uint32_t kMaxTargetId = 4095;
// Separate seeds make the x and z wander independent of each other.
constexpr uint32_t kIdleSeedX = 1234;
constexpr uint32_t kIdleSeedZ = 31234;

Vector3 AtAimHeight(Vector3 p) {
  p.y = SniperPosition_Client::kAimHeight;
  return p;
}

// A float attribute that is a finite number, else the default.
float ReadFloat(const tinyxml2::XMLElement* e, const char* name, float fallback) {
  float v = fallback;
  if (e) e->QueryFloatAttribute(name, &v);
  return std::isfinite(v) ? v : fallback;
}
}  // namespace

// The invalid marker lets Update tell "nothing seen yet" from a real point on the map.
SniperPosition_Client::SniperPosition_Client(Entity_Template* tmpl)
    : ListedEntity_Client(tmpl),
      aimPoint(g_InvalidPoint),
      lastTargetPosition(g_InvalidPoint),
      overwatchPoint(g_InvalidPoint) {}

SniperPosition_Client::~SniperPosition_Client() { delete animation; }

// ---------------------------------------------------------------------------
// Map XML

void SniperPosition_Client::SerializeXMLRead(const tinyxml2::XMLElement* element) {
  // The firearm's name comes from the map, else from the template, else it is SniperRifle. If it
  // names no firearm, the pointer stays null and the sniper's own events are ignored.
  Entity_Client::SerializeXMLRead(element);
  const tinyxml2::XMLElement* own = element ? element->FirstChildElement("SniperPosition") : nullptr;
  const auto* t = dynamic_cast<const SniperPosition_Template*>(entityTemplate);
  const char* name = own ? own->Attribute("firearm") : nullptr;
  if (name && name[0])
    firearmName.Set(name, true);
  else if (t && t->firearm.text)
    firearmName.Set(t->firearm.text, true);
  else
    firearmName.Set("SniperRifle", true);

  const Equipment_Template* item = g_ObjectLibrary ? g_ObjectLibrary->FindEquipment(firearmName.hash) : nullptr;
  firearm = item && item->type == EQUIPMENT_FIREARM ? dynamic_cast<const EqpFirearm_Template*>(item) : nullptr;
  // A firearm without attack ranges leaves the reload, sway and aim times at their present values.
  if (firearm && firearm->attackRanges.Count() > 0) {
    reloadLength = int32_t(firearm->GetValue("reloadEmptyTime", 2000.0f));
    const float accuracy = firearm->GetAccuracyAtDistance(0, 0.0f);
    // Less accurate weapons sway more: an accuracy of 50 gives 100 / 50 * 0.35 = 0.7.
    if (accuracy > 0.0f) swayFactor = 100.0f / accuracy * 0.35f;
    const FirearmAttack* attack =
        g_ObjectLibrary ? g_ObjectLibrary->GetFirearmAttackType(firearm->attackRanges[0].attackType) : nullptr;
    minAimTime = attack ? int32_t(attack->GetValue("minAimTime", 1000.0f)) : 1000;
    maxAimTime = attack ? int32_t(attack->GetValue("maxAimTime", 1000.0f)) : 1000;
    // Keeps the span between the two times positive for AimSwayAmplitude: 1000 and 1000 become
    // 1000 and 1001.
    if (maxAimTime <= minAimTime) maxAimTime = minAimTime + 1;
  }
  aimDistance = ReadFloat(own, "aimDistance", 50.0f);
  aimFOV = ReadFloat(own, "aimFOV", 45.0f);
  // Must come after aimDistance is read, since the eye is placed with it.
  ComputeEyePoint();
}

void SniperPosition_Client::SerializeXMLWrite(tinyxml2::XMLElement* element) const {
  Entity_Client::SerializeXMLWrite(element);
  tinyxml2::XMLElement* own = element->InsertNewChildElement("SniperPosition");
  // This is the resolved name, so a saved map names the firearm even where it came from the
  // template or the fallback.
  if (firearmName.text && firearmName.text[0]) own->SetAttribute("firearm", firearmName.text);
  own->SetAttribute("aimDistance", aimDistance);
  own->SetAttribute("aimFOV", aimFOV);
  const_cast<SniperPosition_Client*>(this)->ComputeEyePoint();
}

// The forward axis is the third column of the rotation. Height is overwritten at the end: position
// (10, 0, 20), forward (0, 0, 1) and distance 50 put the eye at (10, 16, -30).
void SniperPosition_Client::ComputeEyePoint() {
  const Matrix3 axes = GetRotation();
  const Vector3 forward(axes.m[2], axes.m[5], axes.m[8]);
  eyePoint = position - forward * aimDistance;
  eyePoint.y = kEyeHeight;
}

void SniperPosition_Client::Init() {
  Entity_Client::Init();
  const auto* t = dynamic_cast<const SniperPosition_Template*>(entityTemplate);
  // Frees the earlier copy, so that a repeated Init does not leak it.
  delete animation;
  animation = t && t->textureAnimation ? t->textureAnimation->Clone() : nullptr;
  // The first linked target gives the scope a place to look at before any snapshot names one.
  if (targets.Count() > 0 && g_CurrentGame) {
    if (const Entity_Common* first = g_CurrentGame->GetEntity(targets[0]))
      lastTargetPosition = AtAimHeight(first->position);
  }
  ComputeEyePoint();
}

// ---------------------------------------------------------------------------
// Network

void SniperPosition_Client::ReadSnapshot(BitPacker* in) {
  // The fields must be read in the order they were sent. All of them are read before the check, so
  // a bad snapshot changes none of the sniper's own state.
  Entity_Client::ReadSnapshot(in);
  const uint32_t target = in->ReadBits(32);
  const bool watch = in->ReadBit();
  Vector3 point;
  point.x = in->ReadFloatRaw();
  point.y = in->ReadFloatRaw();
  point.z = in->ReadFloatRaw();
  if (in->readError || target > kMaxTargetId || !GameCommon::Net_InMap(point)) {
    if (EntityEffects::LogAllowed(EntityEffects::FAULT_SNIPER_SNAPSHOT))
      g_Logger.Printf("[Warning] SniperPosition_Client::ReadSnapshot() bad sniper state of %u, dropped\n", id);
    return;
  }
  const int32_t now = EntityEffects::Now();
  if (target != targetId) {
    if (target != 0) {
      // The voice line is for a first sighting only; a switch from one target to another stays
      // silent.
      if (targetId == 0) PlayVox("VOX_SNIPER_TANGOINSIGHT");
      // Aiming cannot begin during a reload: at 5000 with the reload ending at 6200, it starts at
      // 6200.
      aimStart = now > reloadEnd ? now : reloadEnd;
    } else {
      aimPoint = AtAimHeight(lastTargetPosition);
    }
    targetId = target;
  }
  overwatch = watch;
  overwatchPoint = point;
  // Remembers the watched point, so the scope stays on it when overwatch ends without a target.
  if (targetId == 0 && overwatch) lastTargetPosition = overwatchPoint;
}

void SniperPosition_Client::Net_OnEntityEvent(uint32_t senderMask, int32_t event, int32_t sequence,
                                              BitPacker* payload) {
  // The three events of the sniper's weapon end here and do not reach the base class; all others
  // go straight to it.
  if (event != EVENT_EMPTY && event != EVENT_SHOT && event != EVENT_RELOAD) {
    Entity_Client::Net_OnEntityEvent(senderMask, event, sequence, payload);
    return;
  }
  if (!firearm) return;
  const int32_t now = EntityEffects::Now();
  switch (event) {
    case EVENT_EMPTY:
      Human_Client::PlayItemSound(firearm, int32_t(id), position, FIREARMSOUND_EMPTY);
      return;
    case EVENT_SHOT:
      if (!payload) return;
      // A shot starts the aiming over, which brings the sway back to its full width.
      lastShot = aimStart = now;
      Human_Client::ReadShotEvent(payload, id);
      EntityEffects::Shake(EntityEffects::kShakeMs, kShotShake);
      return;
    case EVENT_RELOAD: {
      if (!payload) return;
      // Read only to move on to the length; the single bit after the empty flag is skipped the
      // same way.
      payload->ReadBits(32);
      // The 16 bits are taken as signed: 0xFFFF becomes -1 and is dropped below, and the longest
      // reload is 32767 ms.
      const int32_t length = int32_t(int16_t(payload->ReadBits(16)));
      const bool empty = payload->ReadBit();
      payload->ReadBit();
      if (payload->readError || length < 0) {
        if (EntityEffects::LogAllowed(EntityEffects::FAULT_SNIPER_EVENT))
          g_Logger.Printf("[Warning] SniperPosition_Client::Net_OnEntityEvent() bad reload of %u, dropped\n", id);
        return;
      }
      reloadLength = length;
      reloadEnd = now + length;
      Human_Client::PlayItemSound(firearm, int32_t(id), position,
                                  empty ? FIREARMSOUND_RELOAD_EMPTY : FIREARMSOUND_RELOAD);
      return;
    }
    default:
      return;
  }
}

// ---------------------------------------------------------------------------
// Frame

float SniperPosition_Client::AimSwayAmplitude(int32_t now) const {
  // Doubles keep the differences of game times from overflowing. With times 1000 and 2000, 1500 ms
  // of aiming gives t = 0.5 and half of swayFactor. An aimStart still ahead, as during a reload,
  // clamps to full sway.
  const double span = double(maxAimTime) - double(minAimTime);
  double t = span > 0.0 ? (double(now) - double(aimStart) - double(minAimTime)) / span : 1.0;
  t = t < 0.0 ? 0.0 : t > 1.0 ? 1.0 : t;
  return float(1.0 - t) * swayFactor;
}

// Time is cut into periods of 3000 ms, and each eases from the previous period's noise offset to
// its own, so the path joins up without jumps. The offsets depend only on the period number and
// the seed, which needs no stored state.
void SniperPosition_Client::AddIdleSway(Vector3& point, float amplitude, int32_t timeMs) {
  const uint32_t t = timeMs > 0 ? uint32_t(timeMs) : 0u;
  const uint32_t k = t / uint32_t(kIdleSwayPeriodMs);
  // The move is done after about 2143 ms and the scope rests for the remainder of the period.
  float p = float(t % uint32_t(kIdleSwayPeriodMs)) * 0.00046666665f;
  p = p < 0.0f ? 0.0f : p > 1.0f ? 1.0f : p;
  const float e = p - 1.0f;
  // Runs from 0 at p = 0 to 1 at p = 1 and passes the goal on the way: p = 0.7 gives about 1.08.
  const float ease = e * e * (2.70158f * e + 1.70158f) + 1.0f;  // ease-out with overshoot
  auto r = [](uint32_t period, uint32_t seed) { return 2.0f * Math_NoiseHash01(period, seed) - 1.0f; };
  // In the first period k - 1 wraps to the largest unsigned value, which is still a valid noise
  // input.
  const float fromX = r(k - 1u, kIdleSeedX), toX = r(k, kIdleSeedX);
  const float fromZ = r(k - 1u, kIdleSeedZ), toZ = r(k, kIdleSeedZ);
  point.x += (fromX + (toX - fromX) * ease) * amplitude;
  point.z += (fromZ + (toZ - fromZ) * ease) * amplitude;
}

void SniperPosition_Client::Update(int32_t elapsedMs) {
  Entity_Client::Update(elapsedMs);
  ComputeEyePoint();
  const Matrix3 axes = GetRotation();
  const Vector3 forward(axes.m[2], axes.m[5], axes.m[8]);
  if (g_VisibilityEdges)
    g_VisibilityEdges->ComputeCone(eyePoint, forward, aimFOV, 0.0f, cone);
  else
    cone.Clear();
  if (animation) animation->Update(float(elapsedMs));
  // The cone and the animation go on while held; the aim point and inSight are left to whoever
  // holds them.
  if (held) return;
  // Cleared each frame, so it is set only while this frame's ray reaches the target.
  inSight = 0;

  const int32_t now = EntityEffects::Now();
  // The target may be unknown to the client, in which case the overwatch or last known point is
  // used instead.
  const Entity_Common* target = targetId && g_CurrentGame ? g_CurrentGame->GetEntity(targetId) : nullptr;
  if (target) {
    lastTargetPosition = target->position;
    aimPoint = AtAimHeight(lastTargetPosition);
    AddSniperAimSway(uint32_t(now), AimSwayAmplitude(now), aimPoint);
  } else if (overwatch && !IsInvalidPoint(overwatchPoint)) {
    aimPoint = AtAimHeight(overwatchPoint);
    const float radius = g_ObjectLibrary ? g_ObjectLibrary->GetHumanParam("sniperOverwatchRadiusMeters") : 0.0f;
    // A radius of 2 m gives a wander amplitude of 0.6 m; without the object library it is zero.
    AddIdleSway(aimPoint, kIdleSwayShare * radius, now);
  } else if (!IsInvalidPoint(lastTargetPosition)) {
    aimPoint = AtAimHeight(lastTargetPosition);
    AddSniperAimSway(uint32_t(now), AimSwayAmplitude(now), aimPoint);
  } else {
    return;  // nothing seen yet: no aim point
  }

  // The line of fire: the first solid thing between the eye and the aim point.
  CollisionWorld* world = g_CurrentGame ? g_CurrentGame->collisionWorld : nullptr;
  Vector3 direction = aimPoint - eyePoint;
  const float distance = direction.Normalize();
  // Written as a negated comparison so that a NaN distance is turned away along with zero.
  if (!world || !(distance > 0.0f)) return;
  CollisionWorld::sRay ray;
  ray.origin = eyePoint;
  ray.direction = direction;
  ray.maxDistance = distance;
  ray.flagsMask = PHYSICS_SOLID;
  CollisionWorld::sHit hit;
  if (world->Raycast(ray, hit) && hit.hit) {
    aimPoint = hit.position;
    // Something solid in front of the target pulls the aim point to itself and leaves inSight at
    // 0.
    if (hit.entity && targetId != 0 && hit.entity->GetId() == targetId) inSight = 1;
  }
}

// ---------------------------------------------------------------------------
// Picking and voice

uint32_t SniperPosition_Client::PickHumanUnderRay(const Vector3& eye, const Vector3& ground) const {
  CollisionWorld* world = g_CurrentGame ? g_CurrentGame->collisionWorld : nullptr;
  uint32_t best = 0;
  // Distances are compared squared, so the search starts at 0.25. Each accepted human shrinks the
  // limit, and only a nearer one gets the costlier sight test.
  float bestDistance = kPickRadius * kPickRadius;
  for (Human_Client* h = LinkedList<Human_Client>::ClassList().FirstOwner(); h; h = h->listNode.NextOwner()) {
    if (h->GetHumanType() != HUMAN_BADGUY || h->health < 1.0f) continue;
    const float dx = h->position.x - ground.x, dz = h->position.z - ground.z;
    const float d = dx * dx + dz * dz;
    if (!(d < bestDistance)) continue;
    if (world) {
      const Vector3 chest = AtAimHeight(h->position);
      Vector3 direction = eye - chest;
      const float length = direction.Normalize();
      CollisionWorld::sRay ray;
      ray.origin = chest;
      ray.direction = direction;
      ray.maxDistance = length;
      ray.flagsMask = PHYSICS_BLOCKS_VISION;
      // Anything that blocks vision between chest and eye rules the human out. Without a collision
      // world this test is skipped altogether.
      if (length > 0.0f && world->RaycastAny(ray)) continue;
    }
    best = h->GetId();
    bestDistance = d;
  }
  return best;
}

void SniperPosition_Client::PlayVox(const char* line) {
  if (!line) return;
  char name[SoundManager::kJoinedNameMax + 1];
  // The voice suffix is joined directly to the line's name, as in
  // VOX_SNIPER_TANGOINSIGHTmale_very_american; a name too long for the buffer is cut.
  snprintf(name, sizeof(name), "%smale_very_american", line);
  EntityEffects::Play(sHashedString(name, false), int32_t(id), position);
}
