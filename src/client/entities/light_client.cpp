/*
 * Keeps a light's parameters in two sets: base, filled from the template and the map's XML, and
 * current, which the animation derives from it. Init, Update and Restart pass through UpdateLight,
 * which animates current, works out the ground-plane box and ends in UpdateClusterState. Reading
 * XML or a snapshot goes straight to UpdateClusterState, so the record then carries the box of the
 * last UpdateLight. All lights share s_MainDirectional: an XML read sets it, the destructor hands
 * it on and GetDirectional reads it.
 */
#include "client/entities/light_client.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cmath>

#include "client/scene/particlesystem.h"
#include "common/collisionworld/collisionworld.h"
#include "common/entitytemplates/templatexml.h"
#include "core/noisehash.h"

EntityType* Light_Client::s_EntityType = Light_Client::Register("Light");
Light_Client* Light_Client::s_MainDirectional = nullptr;

namespace {
constexpr float kDegreesToRadians = 0.017453292f;

bool IsDirectional(const Light_Client* l) { return l->base.type == Light_Template::sLightParams::TYPE_DIRECTIONAL; }
}  // namespace

const Light_Template* Light_Client::LightTemplate() const {
  const Entity_Template* t = entityTemplate;
  // The type test is what makes the static_cast valid. With null, the constructor leaves the
  // parameters at their defaults and UpdateLight runs without animation.
  return t && t->GetEntityType() == Light_Template::s_EntityType ? static_cast<const Light_Template*>(t) : nullptr;
}

Light_Client::Light_Client(Entity_Template* tmpl) : ListedEntity_Client(tmpl) {
  const Light_Template* t = LightTemplate();
  if (!t) return;
  current = base = t->light;
  if (t->animation == Light_Template::ANIM_FLICKER) {
    const uint32_t n = ParticleRuntime::TakeEffectCounter();
    flickerCounter = Math_NoiseHash32(ParticleRuntime::kNoiseSeed, n);
    // UpdateLight draws a flicker value only when the phase wraps, so the first cycle needs one
    // here.
    flickerValue = Math_NoiseHash01(flickerCounter, flickerCounter);
  }
  if (t->light.type == sParams::TYPE_DIRECTIONAL) {
    Matrix3 r;
    r.SetFromEulerAngles(75.5f, 10.31f, -2.9f);
    AssignTransform(scale, g_InvalidPoint, r);
  }
}

Light_Client::~Light_Client() {
  if (s_MainDirectional != this) return;
  // The next directional light of the list takes the role.
  s_MainDirectional = nullptr;
  // The base destructor unlinks the node only after this body, so the dying light can still turn
  // up in the list and must be skipped.
  for (Light_Client* l = LinkedList<Light_Client>::ClassList().FirstOwner(); l; l = l->listNode.NextOwner())
    if (l != this && IsDirectional(l)) {
      s_MainDirectional = l;
      break;
    }
}

const Light_Client* Light_Client::GetDirectional() {
  if (s_MainDirectional) return s_MainDirectional;
  // A light never read from a map (made by code) can still be the sun.
  for (Light_Client* l = LinkedList<Light_Client>::ClassList().FirstOwner(); l; l = l->listNode.NextOwner())
    if (IsDirectional(l)) return l;
  return nullptr;
}

Vector3 Light_Client::GetLightDirection() const {
  const Matrix3 r = GetRotation();
  return Vector3(r[6], r[7], r[8]);
}

void Light_Client::SerializeXMLRead(const tinyxml2::XMLElement* element) {
  Entity_Client::SerializeXMLRead(element);
  const tinyxml2::XMLElement* e = element ? element->FirstChildElement("Light") : nullptr;
  if (e) {
    base.LoadXML(e);
    // Without this copy the record filled below would still show the template's values.
    current = base;
    bool flag = indoor != 0;
    if (TemplateXML::ReadBool(e, "isIndoorLight", flag)) indoor = flag;
    flag = startDisabled != 0;
    if (TemplateXML::ReadBool(e, "startDisabled", flag)) startDisabled = flag;
    // Only ever switches off: a false startDisabled does not re-enable a light that is already
    // disabled.
    if (startDisabled) disabled = 1;
  }
  // The last directional light read takes the role from an earlier one.
  if (IsDirectional(this) && listNode.head) s_MainDirectional = this;
  changed = 1;
  UpdateClusterState();
}

void Light_Client::SerializeXMLWrite(tinyxml2::XMLElement* element) const {
  Entity_Client::SerializeXMLWrite(element);
  if (!element) return;
  tinyxml2::XMLElement* e = element->InsertNewChildElement("Light");
  // Saves base, so a momentary animated radius or brightness does not end up in the map.
  base.SaveXML(e);
  TemplateXML::WriteBool(e, "isIndoorLight", indoor != 0);
  TemplateXML::WriteBool(e, "startDisabled", startDisabled != 0);
}

void Light_Client::ReadSnapshot(BitPacker* in) {
  changed = 1;
  Entity_Client::ReadSnapshot(in);
  UpdateClusterState();
}

void Light_Client::Init() {
  Entity_Client::Init();
  // A zero step cannot wrap the phase, but it still fills the box and the record.
  UpdateLight(0);
}

void Light_Client::Update(int32_t elapsedMs) {
  Entity_Client::Update(elapsedMs);
  if (!disabled && elapsedMs > 0) UpdateLight(elapsedMs);
}

void Light_Client::Restart() {
  // Cleared before UpdateLight, which copies the flag into the record.
  disabled = 0;
  phase = 0.0f;
  changed = 1;
  UpdateLight(0);
}

void Light_Client::UpdateLight(int32_t elapsedMs) {
  const Light_Template* t = LightTemplate();
  const int32_t animation = t ? t->animation : Light_Template::ANIM_NONE;
  const float seconds = float(elapsedMs) * 0.001f;
  float w = 0.0f;
  bool wrapped = false;
  if (animation != Light_Template::ANIM_NONE) {
    changed = 1;
    const float old = phase;
    const float p = t->animRate * seconds + old;
    // Keeps the fraction only. From phase 0.9 at rate 2, a step of 100 ms gives 1.1, so 0.1; the
    // drop from 0.9 to 0.1 is what marks the wrap.
    phase = std::isfinite(p) ? p - std::floor(p) : 0.0f;
    // Triangle wave: 0 at phase 0, 1 at phase 0.5, and 0.5 at both 0.25 and 0.75.
    w = phase < 0.5f ? 2.0f * phase : 2.0f - 2.0f * phase;
    wrapped = old > phase;
    if (wrapped && t->dontLoop) {
      disabled = 1;
      phase = 0.0f;
      if (removeWhenFinished) markedForDeletion = true;
      // The early return skips the call at the end, so the record must learn here that the light
      // went off.
      UpdateClusterState();
      return;
    }
  }
  if (animation == Light_Template::ANIM_PULSE) {
    // The cube keeps the pulse close to base for much of the cycle. At w 0.5 the weight is 0.125,
    // so a base radius of 10 with animAmount 2 gives 11.25, and 20 at the peak.
    const float w3 = w * w * w;
    current.radiusMeters = base.radiusMeters + (base.radiusMeters * t->animAmount - base.radiusMeters) * w3;
    current.colorMultiplier =
        base.colorMultiplier + (base.colorMultiplier * t->animAmount - base.colorMultiplier) * w3;
  } else if (animation == Light_Template::ANIM_FLICKER) {
    // The target changes near w 0, where its weight is tiny, so the switch does not show as a
    // jump.
    if (wrapped) {
      ++flickerCounter;
      flickerValue = Math_NoiseHash01(flickerCounter, flickerCounter);
    }
    const float w5 = w * w * w * w * w;
    current.colorMultiplier = base.colorMultiplier + (base.colorMultiplier * flickerValue - base.colorMultiplier) * w5;
  } else {
    // The type in current survives the copy, so it may differ from the one in base.
    const int32_t type = current.type;
    current = base;
    current.type = type;
  }

  // Bounds in the ground plane.
  if (base.limitType != sParams::LIMIT_SHADOW) {
    const float radius = current.radiusMeters;
    float box[4] = {-radius, -radius, radius, radius};
    // limitX reaches towards -x and limitXNeg towards +x. With radius 10, limitX 4 and limitXNeg
    // 40, the box runs from -4 to 10.
    if (current.type == sParams::TYPE_POINT && current.limitType == sParams::LIMIT_BOX) {
      box[0] = -std::min(current.limitX, radius);
      box[1] = -std::min(current.limitY, radius);
      box[2] = std::min(current.limitXNeg, radius);
      box[3] = std::min(current.limitYNeg, radius);
    } else if (current.type == sParams::TYPE_SPOT) {
      const Matrix3 m = GetRotation();
      const Vector3 right(m[0], m[1], m[2]), up(m[3], m[4], m[5]), forward(m[6], m[7], m[8]);
      // The angle counts from the axis to the edge: radius 10 at 45 degrees spreads 10 to each
      // side.
      const float spread = radius * std::tan(current.angleDegrees * kDegreesToRadians);
      if (std::isfinite(spread) && spread >= 0.0f && current.angleDegrees < 90.0f) {
        box[0] = box[1] = box[2] = box[3] = 0.0f;  // the apex
        // The apex and the four corners of a square around the cone's far end enclose the cone;
        // only x and z of each corner matter for the ground plane.
        for (int sx = -1; sx <= 1; sx += 2)
          for (int sy = -1; sy <= 1; sy += 2) {
            const Vector3 c = forward * radius + right * (spread * float(sx)) + up * (spread * float(sy));
            box[0] = std::min(box[0], c.x);
            box[1] = std::min(box[1], c.z);
            box[2] = std::max(box[2], c.x);
            box[3] = std::max(box[3], c.z);
          }
      }
      // A cone as wide as a half space or more keeps the radius square.
      box[0] = std::max(box[0], -current.limitX);
      box[2] = std::min(box[2], current.limitXNeg);
      box[1] = std::max(box[1], -current.limitY);
      box[3] = std::min(box[3], current.limitYNeg);
    }
    boundsMinX = position.x + box[0];
    boundsMinZ = position.z + box[1];
    boundsMaxX = position.x + box[2];
    boundsMaxZ = position.z + box[3];
  }
  UpdateClusterState();
}

void Light_Client::ProbeLimitDistance(int32_t side) {
  if (side < 0 || side > 3) return;
  static const Vector3 kDirections[4] = {Vector3(-1, 0, 0), Vector3(1, 0, 0), Vector3(0, 0, -1), Vector3(0, 0, 1)};
  // Same order as kDirections, so one side index picks both the ray and the limit. Only base
  // changes; current gets it when next copied from base.
  float* limits[4] = {&base.limitX, &base.limitXNeg, &base.limitY, &base.limitYNeg};
  float distance = kProbeNothingHit;
  if (collisionWorld) {
    CollisionWorld::sRay ray;
    ray.origin = Vector3(position.x, kProbeHeight, position.z);
    ray.direction = kDirections[side];
    ray.maxDistance = base.radiusMeters;
    ray.flagsMask = PHYSICS_BLOCKS_VISION;
    CollisionWorld::sHit hit;
    // A hit at 3.5 stores 3.7. A base radius of zero casts no ray and stores kProbeNothingHit.
    if (ray.maxDistance > 0.0f && collisionWorld->Raycast(ray, hit) && hit.hit) distance = hit.distance + kProbeMargin;
  }
  *limits[side] = distance;
}

void Light_Client::UpdateClusterState() {
  sLightRecord& r = clusterState;
  r.type = current.type;
  r.limitType = current.limitType;
  r.disabled = disabled;
  // The record carries the flag to the renderer, which clears it there.
  if (changed) r.changed = 1;
  // The record's own flag is never lowered here, so a second call before the renderer reads it
  // loses no change.
  changed = 0;
  r.baseRadius = base.radiusMeters;
  r.radius = current.radiusMeters;
  r.position = position;
  r.direction = GetLightDirection();
  r.angleDegrees = current.angleDegrees;
  for (int i = 0; i < 3; ++i) r.color[i] = current.color[i];
  r.colorMultiplier = current.colorMultiplier;
  r.limits[0] = current.limitX;
  r.limits[1] = current.limitXNeg;
  r.limits[2] = current.limitY;
  r.limits[3] = current.limitYNeg;
  if (current.limitType == sLightRecord::LIMIT_SHADOW) return;  // the shadow rays set its box
  r.bounds[0] = boundsMinX;
  r.bounds[1] = boundsMinZ;
  r.bounds[2] = boundsMaxX;
  r.bounds[3] = boundsMaxZ;
}
