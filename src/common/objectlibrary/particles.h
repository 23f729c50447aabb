#pragma once
// The particle templates the catalogue holds. Stand-in until the particle
// template module is merged: with that module present its header is used and
// the minimal record below is never compiled. Remove this file (and include
// the module's header directly) once it is in.
#if __has_include("common/particles/particle_template.h")
#include "common/particles/particle_template.h"
#else
#include <tinyxml2.h>

#include <cstdint>

#include "common/entitytemplates/template_xml.h"
#include "common/kernel/utils.h"

// ===== stands in for: particle templates (name, clip radius, pool size only)
struct sParticleTemplate {
  sHashedString name;
  float clipRadius = 0.0f;
  int32_t poolSize = 4;

  void Load(const tinyxml2::XMLElement* element) {
    if (!element) return;
    name.Set(element->Attribute("name"), true);
    if (!element->FirstChildElement("Emitter")) return;
    clipRadius = 0.0f;
    poolSize = 4;
    TemplateXML::ReadFloat(element, "clipRadius", clipRadius);
    TemplateXML::ReadInt(element, "poolSize", poolSize);
  }
  static void DeleteEmitters(sParticleTemplate* particleTemplate) { delete particleTemplate; }
};
#endif
