// STAND-IN for the light and decal entities' own behaviour until it lands:
// a light reads the map's "Light" element and flags, never animates, and
// keeps its clustered-lighting record from its parameters and placement; a
// decal fits its size to its texture and keeps its record likewise.
#include <tinyxml2.h>

#include <cmath>

#include "client/entities/decal_client.h"
#include "client/entities/light_client.h"
#include "client/render/texturemanagerimpl.h"
#include "common/entitytemplates/template_xml.h"

// Without a "Light" child the light's parameters and flags stay as they were, and GetParams can
// still fall back on the template.
void Light_Client::SerializeXMLRead(const tinyxml2::XMLElement* element) {
  Entity_Client::SerializeXMLRead(element);
  const tinyxml2::XMLElement* e = element ? element->FirstChildElement("Light") : nullptr;
  if (!e) return;
  const auto* t = static_cast<const Light_Template*>(entityTemplate);
  // The copy must come before LoadXML, or it would wipe out the values just read from the map.
  if (t) mapParams = t->light;  // the type is the template's; the map overrides values
  mapParams.LoadXML(e);
  hasMapParams = true;
  bool flag = false;
  // The member is written only when ReadBool returns true; otherwise it keeps its earlier value.
  if (TemplateXML::ReadBool(e, "isIndoorLight", flag)) indoor = flag;
  flag = false;
  if (TemplateXML::ReadBool(e, "startDisabled", flag)) startDisabled = flag;
}

// Map parameters win over the template's, and static defaults serve a light that has neither. Each
// source outlives the call, so returning a reference is valid.
const Light_Template::sLightParams& Light_Client::GetParams() const {
  static const Light_Template::sLightParams kDefaults;
  if (hasMapParams) return mapParams;
  const auto* t = static_cast<const Light_Template*>(entityTemplate);
  return t ? t->light : kDefaults;
}

void Light_Client::UpdateClusterState() {
  const Light_Template::sLightParams& p = GetParams();
  sLightRecord& r = clusterState;
  r.type = p.type;
  r.limitType = p.limitType;
  r.disabled = startDisabled;
  r.changed = 1;
  r.baseRadius = r.radius = p.radiusMeters;
  r.position = position;
  r.direction = GetLightDirection();
  r.angleDegrees = p.angleDegrees;
  for (int i = 0; i < 3; ++i) r.color[i] = p.color[i];
  r.colorMultiplier = p.colorMultiplier;
  r.limits[0] = p.limitX;
  r.limits[1] = p.limitXNeg;
  r.limits[2] = p.limitY;
  r.limits[3] = p.limitYNeg;
  // On this return r.bounds keeps whatever it held before.
  if (p.limitType == sLightRecord::LIMIT_SHADOW) return;  // the shadow rays set its box
  // A NaN, infinite or negative radius counts as 0 for the box only; the record keeps the raw
  // value.
  const float radius = std::isfinite(p.radiusMeters) && p.radiusMeters > 0.0f ? p.radiusMeters : 0.0f;
  float box[4];
  if (p.type == sLightRecord::TYPE_SPOT) {
    // The apex and the far corners of the cone, then the limits.
    const Matrix3 m = GetRotation();
    const Vector3 right(m[0], m[1], m[2]), up(m[3], m[4], m[5]), forward(m[6], m[7], m[8]);
    // Half the cone angle in radians, as 0.017453292 is pi/180. The cap at 179 degrees keeps the
    // half angle below 90, where the tangent has its pole. An angle of 90 gives tan(45 degrees) =
    // 1, so the spread equals the radius.
    const float angle = std::fmin(std::fmax(p.angleDegrees, 0.0f), 179.0f) * 0.5f * 0.017453292f;
    const float spread = radius * std::tan(angle);
    // The box holds offsets from the light as min x, min z, max x, max z. Starting at zero
    // includes the apex.
    box[0] = box[1] = box[2] = box[3] = 0.0f;
    for (int sx = -1; sx <= 1; sx += 2)
      for (int sy = -1; sy <= 1; sy += 2) {
        // One corner of the square around the cone's far end; only its x and z count, since the
        // bounds lie on the ground plane.
        const Vector3 c = forward * radius + right * (spread * float(sx)) + up * (spread * float(sy));
        box[0] = std::fmin(box[0], c.x);
        box[1] = std::fmin(box[1], c.z);
        box[2] = std::fmax(box[2], c.x);
        box[3] = std::fmax(box[3], c.z);
      }
    // limitX bounds the negative side and limitXNeg the positive one: a corner at -5 with limitX 3
    // gives -3.
    box[0] = std::fmax(box[0], -p.limitX);
    box[2] = std::fmin(box[2], p.limitXNeg);
    box[1] = std::fmax(box[1], -p.limitY);
    box[3] = std::fmin(box[3], p.limitYNeg);
  } else if (p.limitType == sLightRecord::LIMIT_BOX) {
    // A limit beyond the radius is cut to it: limitX 8 with radius 5 gives -5.
    box[0] = -std::fmin(p.limitX, radius);
    box[1] = -std::fmin(p.limitY, radius);
    box[2] = std::fmin(p.limitXNeg, radius);
    box[3] = std::fmin(p.limitYNeg, radius);
  } else {
    box[0] = box[1] = -radius;
    box[2] = box[3] = radius;
  }
  r.bounds[0] = position.x + box[0];
  r.bounds[1] = position.z + box[1];
  r.bounds[2] = position.x + box[2];
  r.bounds[3] = position.z + box[3];
}

// Gives back the texture that UpdateClusterState loaded into the record.
Decal_Client::~Decal_Client() { g_TextureManager.Release(clusterState.texture); }

void Decal_Client::UpdateClusterState() {
  sDecalRecord& r = clusterState;
  const Entity_Template* t = entityTemplate;
  const float size = t ? static_cast<const Decal_Template*>(t)->size : 1.0f;
  // Loads only while the handle is 0, so repeated updates reuse the texture. The count is tested
  // before element 0 is read.
  if (!r.texture && t && t->renderObjects3D.Count() > 0 && t->renderObjects3D[0].diffuseTex[0])
    r.texture = g_TextureManager.Load(t->renderObjects3D[0].diffuseTex, true);
  const sTexture& tex = g_TextureManager.GetTexture(r.texture);
  const float uExtent = tex.uvRight - tex.uvLeft, vExtent = tex.uvTop - tex.uvBottom;
  r.sprite[0] = uExtent;
  r.sprite[1] = vExtent;
  r.sprite[2] = tex.uvLeft;
  r.sprite[3] = tex.uvBottom;
  r.aspect = tex.aspect;
  const float across = r.aspect * uExtent;
  // c is the decal's depth along z per unit of width; a zero divisor or a non-finite ratio falls
  // back to a square.
  const float c = across != 0.0f && std::isfinite(vExtent / across) ? vExtent / across : 1.0f;
  // The longer side gets the full size: size 2 with c = 2 gives width 1 and depth 2, while c = 0.5
  // gives width 2 and depth 1.
  r.width = c > 1.0f ? size / c : size;
  SetLocalBounds(Vector3(-r.width * 0.5f, -1.0f, -c * r.width * 0.5f), Vector3(r.width * 0.5f, 1.0f, c * r.width * 0.5f));
  r.position = position;
  r.rotation = rotationQuat;
  r.boundsMin = worldBoundsMin;
  r.boundsMax = worldBoundsMax;
  r.changed = 1;
}
