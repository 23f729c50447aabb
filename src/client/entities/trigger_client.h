#pragma once
// Trigger_Client: the client side of a map trigger. When the server reports
// that it fired, it switches on its disabled target lights and toggles its
// target sound emitters, once.
#include <cstdint>

#include "client/entities/listedentity_client.h"
#include "common/entitytemplates/entitytemplates.h"

class Trigger_Client : public ListedEntity_Client<Trigger_Client>, public Trigger_Template::sData {
 public:
  static constexpr int32_t kMaxTargetsPerType = 16;

  explicit Trigger_Client(Entity_Template* tmpl) : ListedEntity_Client(tmpl) { Clear(); }
  static EntityType* s_EntityType;

  void SerializeXMLWrite(tinyxml2::XMLElement* element) const override;
  void SerializeXMLRead(const tinyxml2::XMLElement* element) override;
  void ReadSnapshot(BitPacker* in) override;
  void Update(int32_t elapsedMs) override;
  // The editor inspector: the base panel and this class's own rows.
  bool DrawEditorProperties() override;
  // What firing does on the client: lights on, emitters toggled.
  void Fire();

  uint8_t pending = 0;
  uint8_t fired = 0;
};
