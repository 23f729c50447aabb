#pragma once
// Wall networks: the walls of one "Wall" entity as a forest of trees of 2D
// points (x, z on the ground, in the entity's own frame). Every parent-child
// link is a straight wall of the template's thickness. From the trees come
// the band geometry, one convex footprint piece per wall, the collision
// prisms and the openings that doors, windows and breaches cut.
//
// Everything here runs on the main thread only: node ids, the id registry
// and the scratch lists of geometry and merging are process-wide.
#include <cstdint>
#include <unordered_map>

#include "core/array.h"
#include "core/maths.h"
#include "common/collisionshape.h"

namespace tinyxml2 {
class XMLElement;
}

// One convex footprint piece of a wall segment, in tour order.
struct sWallSegment {
  int32_t count = 0;  // 4 to 6
  Vector2 points[6];  // x in .x, z in .y
};

class WallNode {
 public:
  static constexpr int kMaxChildren = 5;

  WallNode* parent = nullptr;
  int32_t childCount = 0;
  WallNode* children[kMaxChildren] = {};
  float x = 0.0f, z = 0.0f;
  uint32_t id = 0;

  // A new id from g_NextWallNodeId, registered in g_WallNodeIds.
  WallNode();
  WallNode(float px, float pz) : WallNode() { x = px, z = pz; }
  // Unregisters the id; links are not touched.
  ~WallNode();
  WallNode(const WallNode&) = delete;
  WallNode& operator=(const WallNode&) = delete;

  Vector2 GetPosition() const { return {x, z}; }
  void SetPosition(const Vector2& p) { x = p.x, z = p.y; }

  // Unregisters and frees the node; the caller unlinks it first.
  static void Delete(WallNode* node);
  // A new node at the position takes the node's place in its parent's child
  // list, with the node as its only child. For a root the new node becomes
  // the tree's new root, which the caller puts into the network's trees.
  static WallNode* InsertAbove(const Vector2& position, WallNode* node);

  // Appends a child and links its parent; false (nothing changed) when the
  // node already has five children or the child is null.
  bool AddChild(WallNode* child);
  // Index of the child, -1 when it is not one.
  int FindChild(const WallNode* child) const;
  // Removes a child keeping the order of the others; clears its parent.
  bool RemoveChild(WallNode* child);

  // The nearest node (square of half side hw, |dx| <= hw) or segment within
  // hw of the point below and including this node. A node hit returns true at
  // once (out node, t 0); segment hits only improve best, out node and t
  // (measured from the child end: 0 at the child, 1 at its parent).
  static bool FindNearest(const WallNode* node, const Vector2& point, float hw, bool testNodes,
                          const WallNode*& outNode, float& outT, float& bestDistance);
  // Positions of the subtree in pre-order.
  static void CollectPositions(const WallNode* node, Array<Vector2>& out);
  // Widens the box by the positions of the subtree.
  static void ExpandBounds(const WallNode* node, Vector2& min, Vector2& max);

  // The band of one tree: triangles (positions and texture coordinates in
  // parallel, appended), its outline (appended) and one footprint piece per
  // wall (pieces is set to exactly this tree's pieces, in edge order). Any
  // output may be null. Links shorter than a micrometre are no walls: the
  // nodes below them count as children of the node above.
  static void BuildGeometry(const WallNode* root, Array<Vector2>* positions, Array<Vector2>* texCoords,
                            float width, Array<Vector2>* outline, Array<sWallSegment>* pieces);

  // Appends the segment parent -> node and those of the subtree, transformed
  // into map space, to the merge's segment lists.
  static void CollectTransformedSegments(const WallNode* node, const Matrix3x4& transform);
};

extern uint32_t g_NextWallNodeId;

// Id -> live node, for the whole process (8 initial buckets, load factor 1).
class WallNodeIdMap : public std::unordered_map<uint32_t, WallNode*> {
 public:
  WallNodeIdMap();
  ~WallNodeIdMap();
};
extern WallNodeIdMap g_WallNodeIds;

class WallNetwork {
 public:
  // One end of a cut.
  struct sCut {
    float x = 0.0f, z = 0.0f;        // the new wall end, or a marker
    float dirX = 0.0f, dirZ = 0.0f;  // unit, from the end into the removed part
    float length = 0.0f;             // removed length (0 for the gap's other end)
    bool partial = false;            // a segment was shortened or split
  };

  // A door's or window's bounds, as CutOpeningsForEntities reads them.
  struct sOpeningBounds {
    Vector3 worldMin, worldMax;
    Vector3 localMin, localMax;
  };

  // Caps of hand-edited or hostile files.
  static constexpr int32_t kMaxLoadNodes = 65536;
  static constexpr int32_t kMaxLoadTrees = 65536;
  // Positions beyond this many metres are refused when reading.
  static constexpr float kMaxCoordinate = 1.0e6f;

  Array<WallNode*> trees;  // roots in order; an entry may be null
  Array<sCut> cuts;        // of the last CutOpening

  // One tree: a single root at (0, 0).
  WallNetwork();
  ~WallNetwork();
  WallNetwork(const WallNetwork&) = delete;
  WallNetwork& operator=(const WallNetwork&) = delete;

  // Frees every node of every tree and both arrays' storage.
  void Clear();
  // The first root of this network for id 0, else the registered node (any
  // network's) or null.
  WallNode* FindNode(uint32_t id) const;
  // Searches the trees in order for a node within width / 2 (square) or the
  // nearest segment within width / 2; stops after the first tree that gave a
  // result. A segment hit gives its child end and the parameter from it.
  bool FindNearest(float width, const Vector2& point, WallNode*& outNode, float& outT) const;

  // The placement's child element. Broken files are refused part by part
  // with a log line, never trusted.
  void LoadXML(const tinyxml2::XMLElement* element);
  void SaveXML(tinyxml2::XMLElement* element) const;

  // Appends one convex prism (kind 3) per piece to shapes, from the floor to
  // height, and sets the bounds of all pieces. The hull arrays are new[]
  // storage that the shapes' owner frees (sConvexHull::Free).
  static void BuildCollisionBoxes(const Array<sWallSegment>& pieces, Array<CollisionShape>& shapes,
                                  float height, Vector3& outMin, Vector3& outMax);

  // BuildCollisionBoxes for the pieces of every tree in order (the pieces of
  // one tree pass through scratch); the bounds of them all. False (bounds
  // untouched) when no tree has a wall.
  bool BuildAllCollisionBoxes(float width, float height, Array<sWallSegment>& scratch,
                              Array<CollisionShape>& shapes, Vector3& outMin, Vector3& outMax) const;

  // Cuts every wall inside the circle; true when a node was deleted or a new
  // tree started. With the pre-test only segments whose line passes within
  // width / 2 of the centre (projecting inside the segment) are cut.
  bool CutOpening(float width, float radius, const Vector2& centre, bool preTest);

  // The walls' box in world space (for CutOpeningForBounds); false for a
  // network without nodes. rotation maps local to world: world = R * local + position.
  bool GetWorldBox(const Vector3& position, const Matrix3& rotation, Vector3& outMin, Vector3& outMax) const;
  // One door or window against the walls' world box.
  bool CutOpeningForBounds(float width, const Vector3& position, const Matrix3& rotation,
                           const Vector3& wallBoxMin, const Vector3& wallBoxMax,
                           const sOpeningBounds& bounds);
  bool CutOpeningsForEntities(float width, const Vector3& position, const Matrix3& rotation,
                              const sOpeningBounds* openings, int count);
  // The same for entities that carry worldBoundsMin/Max and localBoundsMin/Max.
  template <typename TEntity>
  bool CutOpeningsForEntities(float width, const Vector3& position, const Matrix3& rotation,
                              TEntity* const* entities, int count) {
    Vector3 boxMin, boxMax;
    if (!entities || count <= 0 || !GetWorldBox(position, rotation, boxMin, boxMax)) return false;
    bool changed = false;
    for (int i = 0; i < count; ++i) {
      if (!entities[i]) continue;
      const sOpeningBounds b{entities[i]->worldBoundsMin, entities[i]->worldBoundsMax,
                             entities[i]->localBoundsMin, entities[i]->localBoundsMax};
      changed |= CutOpeningForBounds(width, position, rotation, boxMin, boxMax, b);
    }
    return changed;
  }

  // The map generator's merge of a tile's walls, transformed into map space,
  // into this network (width: the map wall template's widthMeters).
  void MergeTransformed(const WallNetwork& tile, const Matrix3x4& transform, float width);

  // Number of nodes in all trees.
  int32_t CountNodes() const;
};
