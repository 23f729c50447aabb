#pragma once
// Wall_Client: one "Wall" entity's whole wall network, turned into band
// meshes (top and sides per tree), one collision prism per segment,
// line-of-sight polygons and bounds. Doors and windows cut their openings at
// Init; the server's breaches (ENTITYEVENT_BREACH) cut more and leave ground debris;
// cut points open the collision for a while (a charge preview).
#include <cstdint>

#include "client/entities/listedentity_client.h"
#include "core/array.h"
#include "common/wallnetwork/wallnetwork.h"

namespace tinyxml2 {
class XMLDocument;
}
class Wall_Template;
struct sRenderObject3D;

class Wall_Client : public ListedEntity_Client<Wall_Client> {
 public:
  static constexpr int32_t kBreachEvent = ENTITYEVENT_BREACH;
  static constexpr float kCutPointRadius = 0.75f;
  static constexpr float kCutPointMatch = 0.01f;
  static constexpr float kMaxBreachRadius = 64.0f;
  // Side meshes use 16-bit indices: 4 vertices an outline edge.
  static constexpr int32_t kMaxSideEdges = 16383;
  static constexpr int32_t kSegmentReserve = 128;
  static constexpr int32_t kBandReserve = 512;

  // The drawable data of one tree's band, before upload.
  struct sBandMesh {
    Array<Vector3> positions;
    Array<Vector3> normals;
    Array<Vector2> texCoords;
    Array<uint16_t> indices;  // empty for the top face
  };

  explicit Wall_Client(Entity_Template* tmpl);
  ~Wall_Client() override;

  void SerializeXMLWrite(tinyxml2::XMLElement* element) const override;
  void SerializeXMLRead(const tinyxml2::XMLElement* element) override;
  void Net_OnEntityEvent(uint32_t senderMask, int32_t event, int32_t sequence, BitPacker* payload) override;
  void Init() override;
  void UpdateVisionOccluder(int32_t op) override;
  // Hit test in the ground plane: out value is the parameter along the
  // segment found, the out index the node id (0 when none).
  bool IntersectRay(const Vector3& origin, const Vector3& direction, float& outDistance,
                    int32_t* outPointIndex) override;

  // Everything derived from the network: meshes, collision, occluders,
  // bounds, obstacle, and ground debris along the last cut's removed walls.
  void Rebuild();
  void SaveNetworkCopy();
  // The network as last saved (every opening so far, no cut points).
  void ReloadNetworkCopy();
  // Cuts the network at every cut point; rebuilds the collision only.
  void ApplyCutPoints();
  void AddCutPoint(const Vector3& worldPoint);
  // The first wall (in list order) holding a cut point within 0.01 in each
  // coordinate loses it and reopens the rest; false when no wall has it.
  static bool RemoveCutPoint(float x, float y, float z);
  const Wall_Template* GetWallTemplate() const;
  const WallNetwork& GetNetwork() const { return network; }

  // The meshes of one band: the top from the band triangles, the sides from
  // the outline (local x, z) as walls of height h. s scales u per metre.
  // Outlines beyond kMaxSideEdges give several side meshes.
  static void BuildTopMesh(const Array<Vector2>& bandPositions, const Array<Vector2>& bandTexCoords, float height,
                           sBandMesh& out);
  static void BuildSideMesh(const Array<Vector2>& outline, int32_t firstEdge, int32_t edgeCount, float height,
                            float uPerMetre, sBandMesh& out);
  // Where ground debris goes for one cut: positions (local x, z) and whether
  // the piece is turned; n = floor(length / spacing) + 1 pieces.
  static int32_t DebrisPlacements(const WallNetwork::sCut& cut, float width, float spacing, Vector2* out,
                                  int32_t maximum);

  WallNetwork network;  // in the entity's local ground plane
  Array<Array<Vector2>*> visionPolygons;  // owned, world (x, z), one per tree with geometry
  float debrisSpacing = 0.0f;
  Array<Vector3> cutPoints;
  tinyxml2::XMLDocument* networkCopy = nullptr;  // owned: one "tree" element

  static EntityType* s_EntityType;

 private:
  void FreeVisionPolygons();
  void FreeShapes();
  void AddBandInstance(sBandMesh& mesh, const sRenderObject3D* description);
  void PlaceDebris();
  Vector2 ToLocal(const Vector3& world) const;
};

// The network of a wall entity (the renderer's editor overlay).
const WallNetwork* Wall_Client_GetNetwork(const Wall_Client* wall);
