#pragma once
// RandControl_Client: a group of the map generator that picks among its
// targets at random. Only the map editor reads, writes and edits its
// settings; they are empty here.
#include <cstdint>

#include "client/entities/listed_entity_client.h"
#include "common/kernel/array.h"

class RandControl_Client : public ListedEntity_Client<RandControl_Client> {
 public:
  static constexpr int32_t kLimitCount = 12;
  // How many of the targets carrying a tag may be kept.
  struct sLimit {
    uint32_t tag = 0;
    int32_t minimum = 0;
    int32_t maximum = 0;
  };

  using ListedEntity_Client::ListedEntity_Client;
  static EntityType* s_EntityType;

  uint8_t required = 0;
  uint8_t external = 0;
  Array<uint32_t> tags;  // name hashes
  sLimit limits[kLimitCount];
};
