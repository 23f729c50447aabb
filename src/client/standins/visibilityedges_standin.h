#pragma once
// STAND-IN for the line-of-sight edge store until it lands: keeps the calls
// it gets (polygons added, entity outlines by owner and operation) so tests
// can see what the client asked of it.
#include <cstdint>
#include <vector>

#include "common/kernel/maths.h"

struct CollisionShape;

class VisibilityEdges {
 public:
  struct sOutlineCall {
    uint32_t owner = 0;
    int32_t op = 0;  // 0 add, 1 remove, 2 update
    int32_t shapes = 0;
  };
  struct sPolygon {
    uint32_t owner = 0;
    std::vector<Vector2> points;
  };

  VisibilityEdges();
  ~VisibilityEdges();
  // No polygons, every edge slot free again.
  void Reset();
  // The first of n consecutive edge slots.
  uint16_t AllocEdges(int32_t n);
  void AddPolygon(uint32_t owner, const Vector2* points, int32_t count, uint16_t firstEdge, int32_t capacity,
                  bool convex);
  void UpdateEntityOutlines(const CollisionShape* const* shapes, int32_t count, const Matrix3x4& world,
                            uint32_t owner, int32_t op);

  std::vector<sPolygon> polygons;
  std::vector<sOutlineCall> outlineCalls;
  int32_t edgeTop = 0;
};
extern VisibilityEdges* g_VisibilityEdges;
