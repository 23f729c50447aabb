#pragma once
// Decal_Client: a texture laid onto the ground and walls. Its drawn width
// and bounds follow the texture's shape: the longer side gets the size.
#include <cstdint>

#include "client/entities/listedentity_client.h"
#include "client/scene/lightrecords.h"

class Decal_Client : public ListedEntity_Client<Decal_Client> {
 public:
  explicit Decal_Client(Entity_Template* tmpl);
  ~Decal_Client() override;
  static EntityType* s_EntityType;

  void SerializeXMLWrite(tinyxml2::XMLElement* element) const override;
  void SerializeXMLRead(const tinyxml2::XMLElement* element) override;
  // Texture rectangle, aspect, drawn width and bounds.
  void Init() override;
  // The editor inspector: the base panel and this class's own rows.
  bool DrawEditorProperties() override;

  // The depth-to-width ratio c of a texture rectangle (1 for a degenerate
  // one) and the drawn width of a decal of that size.
  static float DepthRatio(float uExtent, float vExtent, float aspect);
  static float DrawnWidth(float size, float c) { return c > 1.0f ? size / c : size; }
  // Loads the texture once and refreshes the clustered-decal record.
  void UpdateClusterState();

  // ---- members, in the order of the record
  float rectWidth = 1.0f, rectHeight = 1.0f, uMin = 0.0f, vMin = 0.0f;  // texture coordinates
  float textureAspect = 1.0f;
  float size = 1.0f;  // "size"
  float drawnWidth = 1.0f;
  uint8_t changed = 1;
  sDecalRecord clusterState;
};
