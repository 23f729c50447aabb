/*
 * Hands the map's placed reverb areas to the sound system as plain zone records. An area starts
 * with its template's effect and indoor and outdoor flags, the placement XML may then replace
 * them, and Init asks the sound manager for the resulting effect. VisitZones fills a record from
 * each shader as it walks the class list, so changes to a shader show on the next visit without
 * any notice to the sound system.
 */
#include "client/entities/soundshader_client.h"

#include <tinyxml2.h>

#include "client/entities/roof_client.h"
#include "client/sound/soundmanager.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/entitytemplates/templatexml.h"
#include "core/log.h"
#include "core/os.h"

EntityType* SoundShader_Client::s_EntityType = SoundShader_Client::Register("SoundShader");
ClientSoundZones g_ClientSoundZones;

SoundShader_Client::SoundShader_Client(Entity_Template* tmpl) : ListedEntity_Client(tmpl) {
  const Entity_Template* t = entityTemplate;
  // The type check is what makes the static_cast below valid; with another or no template the
  // members keep their defaults.
  if (!t || t->GetEntityType() != SoundShader_Template::s_EntityType) return;
  const auto* shader = static_cast<const SoundShader_Template*>(t);
  effectId = shader->effectID;
  defaultIndoors = shader->defaultIndoors;
  defaultOutdoors = shader->defaultOutdoors;
}

void SoundShader_Client::SerializeXMLRead(const tinyxml2::XMLElement* element) {
  Entity_Client::SerializeXMLRead(element);
  const tinyxml2::XMLElement* e = element ? element->FirstChildElement("SoundShader") : nullptr;
  if (!e) return;
  const char* effect = e->Attribute("effectID");
  if (!effect) {
    // Retry or Ignore: the template's effect stays.
    const char* text = g_Logger.Printf("[Error] %s() missing effectID attribute\n", "SoundShader_Client::SerializeXMLRead");
    OS_ERRORBOX(text);
  } else {
    effectId.Set(effect, true);
  }
  // The flag is seeded with the current value and stored only when ReadBool returns true, so
  // otherwise the template's choice stays.
  bool flag = defaultIndoors != 0;
  if (TemplateXML::ReadBool(e, "defaultIndoors", flag)) defaultIndoors = flag;
  flag = defaultOutdoors != 0;
  if (TemplateXML::ReadBool(e, "defaultOutdoors", flag)) defaultOutdoors = flag;
}

void SoundShader_Client::SerializeXMLWrite(tinyxml2::XMLElement* element) const {
  Entity_Client::SerializeXMLWrite(element);
  if (!element) return;
  tinyxml2::XMLElement* e = element->InsertNewChildElement("SoundShader");
  TemplateXML::WriteText(e, "effectID", effectId.text ? effectId.text : "");
  TemplateXML::WriteBool(e, "defaultIndoors", defaultIndoors != 0);
  TemplateXML::WriteBool(e, "defaultOutdoors", defaultOutdoors != 0);
}

void SoundShader_Client::Init() {
  Entity_Client::Init();
  // A zero hash counts as no effect, and nothing is requested.
  if (effectId.hash) SoundManager::GetEffect(effectId);
}

void ClientSoundZones::VisitZones(Visitor visit, void* context) {
  for (SoundShader_Client* s = LinkedList<SoundShader_Client>::ClassList().FirstOwner(); s;
       s = s->listNode.NextOwner()) {
    // The record lives on the stack and borrows the effect id and polygon points from the shader;
    // a visitor that needs them later must copy them.
    sSoundZone zone;
    zone.effectId = &s->effectId;
    zone.defaultIndoors = s->defaultIndoors != 0;
    zone.defaultOutdoors = s->defaultOutdoors != 0;
    zone.boundsMin = s->worldBoundsMin;
    zone.boundsMax = s->worldBoundsMax;
    zone.position = s->position;
    if (const sPolyShape* shape = s->polyShape) {
      // A closed polygon repeats its first point at the end.
      const int32_t n = shape->points.Count();
      zone.polygon = shape->points.Data();
      // A closed square stored as 5 points is handed on as 4.
      zone.pointCount = shape->IsClosed() ? n - 1 : n;
    }
    // A visitor that returns true ends the walk, so shaders later in the list are not seen.
    if (visit(zone, context)) return;
  }
}

bool ClientSoundZones::IsUnderRoof(const Vector3& point) { return Roof_Client::IsUnderRoof(point); }
