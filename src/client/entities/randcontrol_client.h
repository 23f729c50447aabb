#pragma once
// RandControl_Client: a marker that steers the map generator. In a map the
// first one is the generator's root (its targets outline the area, its tags
// the first tiles, its limits bound tile counts); later ones demand tiles of
// their tags at their spot. Inside a generator tile one retags a door or
// window, adds an anchor, or, as an external constraint, marks a point that
// must stay outside the generated area. Only the editor uses these fields.
#include <cstdint>

#include "client/editor/tags.h"
#include "client/entities/listedentity_client.h"

class RandControl_Client : public ListedEntity_Client<RandControl_Client> {
 public:
  static constexpr int32_t kLimitCount = 12;
  // How many placed tiles whose tags meet `tags` the generator may keep.
  struct sLimit {
    sTagMask tags;
    int32_t minimum = 0;
    int32_t maximum = 0;
  };

  using ListedEntity_Client::ListedEntity_Client;
  static EntityType* s_EntityType;

  void SerializeXMLWrite(tinyxml2::XMLElement* element) const override;
  void SerializeXMLRead(const tinyxml2::XMLElement* element) override;
  bool DrawEditorProperties() override;
  // The last limit takes the removed one's slot.
  void RemoveLimit(int32_t index);
  bool AddLimit();

  sTagMask tags;
  uint8_t external = 0;
  uint8_t limitCount = 0;
  sLimit limits[kLimitCount];
};
