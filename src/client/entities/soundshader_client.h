#pragma once
// SoundShader_Client: an area whose positioned sounds take an audio effect
// (reverb), or the default effect for sounds indoors or outdoors. The
// client's sound zones hand these and the roofs to the sound system.
#include <cstdint>

#include "client/entities/listedentity_client.h"
#include "client/sound/soundzones.h"
#include "core/utils.h"

class SoundShader_Client : public ListedEntity_Client<SoundShader_Client> {
 public:
  explicit SoundShader_Client(Entity_Template* tmpl);
  static EntityType* s_EntityType;

  void SerializeXMLWrite(tinyxml2::XMLElement* element) const override;
  void SerializeXMLRead(const tinyxml2::XMLElement* element) override;
  void Init() override;
  // The effect list only: a zone has no transform worth editing.
  bool DrawEditorProperties() override;

  sHashedString effectId;
  uint8_t defaultIndoors = 0;
  uint8_t defaultOutdoors = 0;
};

// The zones the sound system takes reverb from: the sound shaders in list
// order, and the roofs.
class ClientSoundZones : public ISoundZones {
 public:
  void VisitZones(Visitor visit, void* context) override;
  bool IsUnderRoof(const Vector3& point) override;
};
extern ClientSoundZones g_ClientSoundZones;
