#pragma once
// VisibilityEdges: the client's store of 2D line-of-sight occluders (entity
// outlines, wall bands, the map border) and the angular sweep that turns them
// into vision cones and visibility polygons. Points are world (x, z) in a
// Vector2's (x, y). Fixed tables, 16-bit edge and polygon numbers, angles
// quantised to 16 bits so the sort compares integers; a query allocates
// nothing once the callers' outputs have grown.
//
// Main thread only, one query at a time: the endpoints, the active list and
// the scratch polygons are shared work space.
#include <cstdint>

#include "core/array.h"
#include "core/maths.h"

struct CollisionShape;

class VisibilityEdges {
 public:
  static constexpr int32_t kMaxPolygons = 2048;
  static constexpr int32_t kMaxEdges = 16384;
  // "No node"; node 16383 is also the head of the active list, so edges
  // (the cone bounds too) only use the slots below it.
  static constexpr uint16_t kNone = 0x3FFF;
  static constexpr int32_t kUsableEdges = kNone;
  static constexpr uint16_t kBoundPolygon = 2048;  // polygon number of the cone bounds
  static constexpr uint16_t kNoEdge = 0xFFFF;      // AllocEdges: no room
  static constexpr uint32_t kBorderOwner = 0xFFFFFFFFu;
  static constexpr int32_t kMaxLoopEdges = 255;     // 8-bit counts: longer loops take several records
  static constexpr int32_t kMaxOutlinePoints = 128;
  static constexpr int32_t kEndpointReserve = 32768;
  static constexpr float kAngleScale = 10429.4228515625f;
  static constexpr float kParallel = 1.1920929e-07f;
  static constexpr float kHalfDegree = 0.008726646f;  // radians in half a degree

  enum eOperation : int32_t { OP_ADD = 0, OP_REMOVE = 1, OP_UPDATE = 2 };

  struct sPolygon {
    uint16_t firstEdge;
    uint8_t edgeCount;
    uint8_t capacity;  // edge slots owned, at least edgeCount
    uint32_t owner;
  };
  struct sEdge {
    float x0, z0, x1, z1;
    uint16_t polygon;  // record index when written; kBoundPolygon for the cone bounds
    uint8_t convex;
  };
  struct sEdgeRange {
    uint16_t first;
    uint16_t count;
  };
  struct sEndpoint {
    int16_t angle;
    uint16_t key;  // edge * 2, + 1 for the start of its angular span
    float x, z;
  };
  struct sActiveNode {
    uint16_t self, next, previous;
  };

  VisibilityEdges();
  VisibilityEdges(const VisibilityEdges&) = delete;
  VisibilityEdges& operator=(const VisibilityEdges&) = delete;

  // Every polygon and edge slot free again, no map border.
  void Reset();
  // Reset, then the border of a map W wide (x) and D deep (z), seen from inside.
  void ResetForMap(float width, float depth);

  // ---- the store
  bool FindOwner(uint32_t owner, uint16_t& outFirst, uint16_t& outCount) const;
  // First of n consecutive edge slots, kNoEdge when neither a freed run nor
  // the top can give them.
  uint16_t AllocEdges(int32_t n);
  // Appends a record and writes its closed loop (at most 255 points; the
  // caller has allocated the slots). False when the table is full.
  bool AddPolygon(uint32_t owner, const Vector2* points, int32_t count, uint16_t firstEdge, int32_t capacity,
                  bool convex);
  void RewritePolygon(int32_t polygon, const Vector2* points, int32_t count);
  void RemoveOwner(uint32_t owner);
  void UpdateEntityOutlines(const CollisionShape* const* shapes, int32_t count, const Matrix3x4& world,
                            uint32_t owner, int32_t op);
  void UpdatePolygons(const Array<Array<Vector2>*>& polygons, uint32_t owner, int32_t op);

  // ---- queries
  void ComputeCone(const Vector3& eye, const Vector3& direction, float fovDegrees, float eyeRadius,
                   Array<Vector2>& out);
  void ComputeAround(const Vector2& centre, float radius, Array<Vector2>& out);

  // ---- the lower operations (the area highlight drives them itself)
  void ClearEndpoints() { endpoints.Clear(); }
  // keepWithin: edges outside the cone but closer than this still count (the
  // arc of the eye radius stops at them).
  void CollectConeEdges(int32_t firstEdge, int32_t endEdge, const Vector2& eye, const Vector2& reference,
                        const Vector2& sideL, const Vector2& sideR, Array<sEndpoint>& out,
                        float keepWithin = 0.0f) const;
  void CollectAroundEdges(int32_t firstEdge, int32_t endEdge, const Vector2& eye, const Vector2& reference,
                          Array<sEndpoint>& out) const;
  void AddConeBounds(const Vector2& eye, const Vector2& view, float fovDegrees, float eyeRadius);
  void Sweep(const Vector2& eye, Array<Vector2>& out);
  static bool CompareEndpoints(const sEndpoint& a, const sEndpoint& b);
  void ClipToRadius(Array<Vector2>& polygon, float radius);
  // Shapes `highlight` into a half-ellipse: radius across to the sides,
  // radius along straight ahead.
  void BuildHighlightOutline(const Vector2& direction, float radiusAcross, float radiusAlong);

  // Read-only views for the area highlight and tests.
  int32_t GetPolygonCount() const { return polygonCount; }
  const sPolygon& GetPolygon(int32_t i) const { return polygons[i]; }
  const sEdge& GetEdge(int32_t i) const { return edges[i]; }
  int32_t GetEdgeTop() const { return edgeTop; }
  const Array<sEdgeRange>& GetFreeRanges() const { return freeRanges; }
  // Quantised angle of p relative to the reference direction.
  static int16_t AngleOf(const Vector2& reference, const Vector2& p);
  // Bumped whenever an occluder really changes: a query's answer for the same
  // eye and view holds while it stays the same.
  uint32_t GetGeneration() const { return generation; }

  Array<sEndpoint> endpoints;
  Array<Vector2> highlight;  // the area highlight's polygon

 private:
  // Validated copy of a loop: finite points only.
  int32_t CleanPoints(const Vector2* points, int32_t count);
  // Edges [from, from + n) of the closed loop of `count` points into the slots at `slot`.
  void WriteLoopEdges(int32_t slot, const Vector2* points, int32_t count, int32_t from, int32_t n,
                      uint16_t polygon, uint8_t convex);
  bool AddLoop(uint32_t owner, const Vector2* points, int32_t count, int32_t& slot, bool convex);
  // Records a loop takes: one per 255 edges.
  static int32_t RecordsFor(int32_t points) {
    return points <= kMaxLoopEdges ? 1 : (points + kMaxLoopEdges - 1) / kMaxLoopEdges;
  }
  void Refuse(const char* what, uint32_t owner);
  // The edge slots of an owner's add when the records fit too; kNoEdge (told)
  // when either table is full.
  uint16_t Reserve(uint32_t owner, int32_t records, int32_t edgeCount);
  void Link(uint16_t e, uint16_t before);
  void Unlink(uint16_t e);
  bool InFrontOf(uint16_t e, uint16_t b, const Vector2& eye) const;

  sPolygon polygons[kMaxPolygons];
  uint16_t polygonCount = 0;
  // Pieces of loops split over several records: 0 for a whole loop, else the
  // piece number from 1, so an update finds the records of each loop.
  uint8_t loopPiece[kMaxPolygons];
  sEdge edges[kMaxEdges];
  uint16_t edgeTop = 0;
  uint32_t generation = 0;
  Array<sEdgeRange> freeRanges;
  sActiveNode active[kMaxEdges];
  uint16_t tail = kNone;
  Array<Vector2> scratchPoints;  // cleaned loop points
  Array<Vector2> clipScratch;
  Array<Vector2> highlightScratch;
};

extern VisibilityEdges* g_VisibilityEdges;
