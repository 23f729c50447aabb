/*
 * Records polygons and outline calls in plain vectors that only Reset empties, while its
 * constructor and destructor write to the shared journal instead. The points are copied, so the
 * caller's array may go once AddPolygon returns.
 */
#include "client/standins/visibilityedges_standin.h"

#include "client/standins/standin_journal.h"

VisibilityEdges* g_VisibilityEdges = nullptr;

VisibilityEdges::VisibilityEdges() { Standin_Record("VisibilityEdges::VisibilityEdges"); }
VisibilityEdges::~VisibilityEdges() { Standin_Record("VisibilityEdges::~VisibilityEdges"); }

void VisibilityEdges::Reset() {
  polygons.clear();
  outlineCalls.clear();
  edgeTop = 0;
}

// Slots are only counted, never checked against a limit: from an empty store, requests for 4 and
// then 6 return 0 and 4 and leave edgeTop at 10.
uint16_t VisibilityEdges::AllocEdges(int32_t n) {
  const int32_t first = edgeTop;
  edgeTop += n;
  return uint16_t(first);
}

void VisibilityEdges::AddPolygon(uint32_t owner, const Vector2* points, int32_t count, uint16_t, int32_t,
                                 bool) {
  polygons.push_back({owner, std::vector<Vector2>(points, points + count)});
}

void VisibilityEdges::UpdateEntityOutlines(const CollisionShape* const*, int32_t count, const Matrix3x4&,
                                           uint32_t owner, int32_t op) {
  outlineCalls.push_back({owner, op, count});
}
