/*
 * Turns a decal's size and texture into the record used for clustered drawing. UpdateClusterState
 * does the work: it loads the texture once, derives width and depth from the texture's shape, sets
 * the bounds and then copies the results into clusterState. Init calls it, and it must run again
 * after a change of size, since reading the XML alters only the size.
 */
#include "client/entities/decal_client.h"

#include <tinyxml2.h>

#include <cmath>

#include "client/render/texturemanager.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/entitytemplates/templatexml.h"

EntityType* Decal_Client::s_EntityType = Decal_Client::Register("Decal");

Decal_Client::Decal_Client(Entity_Template* tmpl) : ListedEntity_Client(tmpl) {
  const Entity_Template* t = entityTemplate;
  // The exact type is compared before the static_cast; another template leaves the default size of
  // 1.
  if (t && t->GetEntityType() == Decal_Template::s_EntityType) size = static_cast<const Decal_Template*>(t)->size;
  drawnWidth = size;
}

// Gives back the handle that UpdateClusterState loaded.
Decal_Client::~Decal_Client() { g_TextureManager.Release(clusterState.texture); }

float Decal_Client::DepthRatio(float uExtent, float vExtent, float aspect) {
  // A zero extent or aspect makes this infinite or NaN, which the check below turns into 1.
  const float c = vExtent / (aspect * uExtent);
  // A texture without width or height has no shape to follow.
  return std::isfinite(c) && c > 0.0f ? c : 1.0f;
}

void Decal_Client::SerializeXMLRead(const tinyxml2::XMLElement* element) {
  Entity_Client::SerializeXMLRead(element);
  const tinyxml2::XMLElement* e = element ? element->FirstChildElement("Decal") : nullptr;
  float value = size;
  // A missing or non-finite size keeps the value from the template.
  if (e && TemplateXML::ReadFloat(e, "size", value) && std::isfinite(value)) size = value;
}

void Decal_Client::SerializeXMLWrite(tinyxml2::XMLElement* element) const {
  Entity_Client::SerializeXMLWrite(element);
  if (element) TemplateXML::WriteFloat(element->InsertNewChildElement("Decal"), "size", size);
}

void Decal_Client::Init() {
  Entity_Client::Init();
  UpdateClusterState();
}

void Decal_Client::UpdateClusterState() {
  sDecalRecord& r = clusterState;
  const Entity_Template* t = entityTemplate;
  // The handle doubles as the loaded mark, so later calls do not load the texture again.
  if (!r.texture && t && t->renderObjects3D.Count() > 0 && t->renderObjects3D[0].diffuseTex[0])
    r.texture = g_TextureManager.Load(t->renderObjects3D[0].diffuseTex, true);
  const sTexture& tex = g_TextureManager.GetTexture(r.texture);
  rectWidth = tex.uvRight - tex.uvLeft;
  rectHeight = tex.uvTop - tex.uvBottom;
  uMin = tex.uvLeft;
  vMin = tex.uvBottom;
  textureAspect = tex.aspect;
  const float c = DepthRatio(rectWidth, rectHeight, textureAspect);
  // With size 2, a ratio of 0.5 gives a width of 2 and a depth of 1; a ratio of 2 gives a width of
  // 1 and a depth of 2.
  drawnWidth = DrawnWidth(size, c);
  const float w = drawnWidth;
  SetLocalBounds(Vector3(-w * 0.5f, -1.0f, -c * w * 0.5f), Vector3(w * 0.5f, 1.0f, c * w * 0.5f));
  changed = 1;
  r.sprite[0] = rectWidth;
  r.sprite[1] = rectHeight;
  r.sprite[2] = uMin;
  r.sprite[3] = vMin;
  r.aspect = textureAspect;
  r.width = drawnWidth;
  r.position = position;
  r.rotation = rotationQuat;
  r.boundsMin = worldBoundsMin;
  r.boundsMax = worldBoundsMax;
  r.changed = 1;
}
