// Wall band geometry: a tour round each tree (leftmost child first) puts a
// miter corner at every joint and a cap at every free end; each wall segment
// collects six vertices, which give its triangles and its convex piece.
#include <cmath>

#include "common/wallnetwork/wallnetwork.h"

namespace {
// Links shorter than this are no walls (no direction, no NaN).
constexpr float kMinLength = 1.0e-6f;
// A joint where the wall turns back on itself would need an unbounded miter:
// 1 / sin is held at 4, so a corner lies at most 4 half widths out.
constexpr float kMinMiterSine = 0.25f;
// Compared with a cross product, which is twice the area of the triangle tested.
constexpr float kCollinear = 0.0001f;

// One wall from parent (start) to child (end). The tour fills v in a fixed order: 0 start corner
// and 1 end corner on the (-dir.y, dir.x) side, 2 end middle, 3 end corner and 4 start corner on
// the other side, 5 start middle. A lone wall from (0,0) to (10,0) of width 1 gives (-0.5,0.5),
// (10.5,0.5), (10.5,0), (10.5,-0.5), (-0.5,-0.5), (-0.5,0).
struct sEdge {
  Vector2 start, end, dir;
  float length;
  int32_t vertexCount;
  Vector2 v[6];
};

struct sTourEntry {
  int32_t edge;
  int32_t side;  // 0 going out from the parent, 1 coming back
};

struct sKid {
  const WallNode* node;
  float angle;
};

// One node on the path being walked. Its children are the range kidsBase .. kidsBase + kidsCount
// in the shared kids array, next being the one to visit; deeper nodes stack their ranges on top.
struct sTourFrame {
  Vector2 pos, inDir;
  int32_t kidsBase, kidsCount, next;
  int32_t edgeIn;  // -1 at the root
};

// Scratch shared by every build (main thread only).
struct sScratch {
  Array<sEdge> edges;
  Array<sTourEntry> tour;
  Array<sKid> kids;
  Array<sTourFrame> frames;
  Array<const WallNode*> collapse;
  sScratch() {
    edges.Reserve(64);
    tour.Reserve(128);
  }
};

sScratch& Scratch() {
  static sScratch s;
  return s;
}

float Cross(const Vector2& a, const Vector2& b) { return a.x * b.y - a.y * b.x; }

// The children of the node at pos, sorted by turning angle from inDir,
// largest first (a later child of equal angle before the earlier), appended
// to kids. Children closer than kMinLength stand for their own children.
int32_t AppendSortedKids(sScratch& s, const WallNode* node, const Vector2& pos, const Vector2& inDir) {
  const int32_t base = s.kids.Count();
  s.collapse.Clear();
  // Pushed backwards so that the pops come in child order, which the rule for equal angles depends
  // on.
  for (int i = node->childCount - 1; i >= 0; --i)
    if (node->children[i]) s.collapse.Add(node->children[i]);
  while (s.collapse.Count() > 0) {
    const WallNode* c = s.collapse[s.collapse.Count() - 1];
    s.collapse.count--;
    Vector2 to = c->GetPosition() - pos;
    // The grandchildren pushed here are measured from pos, not from the skipped child, so the wall
    // starts exactly at the joint.
    if (to.LengthSquared() < kMinLength * kMinLength) {
      for (int i = c->childCount - 1; i >= 0; --i)
        if (c->children[i]) s.collapse.Add(c->children[i]);
      continue;
    }
    to.Normalize();
    // Signed turn in degrees, from -180 to 180: with inDir (1,0), a child towards (0,1) gets 90
    // and one towards (0,-1) gets -90.
    const float angle =
        std::atan2(inDir.x * to.y - inDir.y * to.x, inDir.x * to.x + inDir.y * to.y) * 57.2957795f;
    // This entry only makes room at the end; the shifting below may overwrite it before the child
    // is written to its final slot.
    s.kids.Add({c, angle});
    // Insert before the first placed kid whose angle is not larger.
    int32_t k = s.kids.Count() - 1;
    // Stopping at base keeps the ranges of the nodes above untouched.
    while (k > base && s.kids[k - 1].angle <= angle) {
      s.kids[k] = s.kids[k - 1];
      --k;
    }
    s.kids[k] = {c, angle};
  }
  return s.kids.Count() - base;
}

// Builds edges and tour; returns the root's number of (effective) children.
int32_t BuildEdgeTour(sScratch& s, const WallNode* root) {
  s.edges.Clear();
  s.tour.Clear();
  s.kids.Clear();
  s.frames.Clear();
  const Vector2 rootPos = root->GetPosition();
  Vector2 inDir(1.0f, 0.0f);
  // The root has no incoming wall, so the direction from the origin stands in. It only decides
  // which child the tour begins with.
  if (rootPos.LengthSquared() >= kMinLength * kMinLength) inDir = Vector2::Normalized(rootPos);
  const int32_t rootKids = AppendSortedKids(s, root, rootPos, inDir);
  s.frames.Add({rootPos, inDir, 0, rootKids, 0, -1});
  while (s.frames.Count() > 0) {
    sTourFrame& f = s.frames[s.frames.Count() - 1];
    if (f.next >= f.kidsCount) {
      const int32_t edgeIn = f.edgeIn;
      // Drops this node's children, leaving the parent's range on top again. edgeIn was copied
      // first because f goes with its frame.
      s.kids.count = f.kidsBase;
      s.frames.count--;
      // Each wall enters the tour twice, out and back. For A-B-C that is AB out, BC out, BC back,
      // AB back; a leaf shows as the same edge twice in a row.
      if (edgeIn >= 0) s.tour.Add({edgeIn, 1});
      continue;
    }
    const WallNode* kid = s.kids[f.kidsBase + f.next++].node;
    const Vector2 start = f.pos, end = kid->GetPosition();
    sEdge e;
    e.start = start;
    e.end = end;
    e.dir = end - start;
    e.length = e.dir.Length();
    e.dir.Normalize();
    e.vertexCount = 0;
    const int32_t ei = s.edges.Add(e);
    s.tour.Add({ei, 0});
    const int32_t base = s.kids.Count();
    const int32_t n = AppendSortedKids(s, kid, end, e.dir);
    s.frames.Add({end, e.dir, base, n, 0, ei});  // f may have moved
  }
  return rootKids;
}

void AddVertex(sEdge& e, const Vector2& v) {
  if (e.vertexCount < 6) e.v[e.vertexCount++] = v;
}
}  // namespace

// Any output may be null. Positions, texCoords and outline are appended to, while pieces is
// replaced, with piece i belonging to edge i. A root without effective children produces nothing.
void WallNode::BuildGeometry(const WallNode* root, Array<Vector2>* positions, Array<Vector2>* texCoords,
                             float width, Array<Vector2>* outline, Array<sWallSegment>* pieces) {
  if (pieces) pieces->Clear();
  if (!root) return;
  sScratch& s = Scratch();
  const int32_t rootKids = BuildEdgeTour(s, root);
  const int32_t numEdges = s.edges.Count();
  const int32_t numTour = s.tour.Count();
  if (numEdges == 0) return;

  if (positions) positions->Reserve(positions->Count() + 6 * numEdges);
  if (texCoords) texCoords->Reserve(texCoords->Count() + 6 * numEdges);
  // Upper bound: one corner per tour entry, a second one per leaf, and the closing point.
  if (outline) outline->Reserve(outline->Count() + numTour + numTour / 2 + 1);
  if (pieces) pieces->Resize(numEdges);
  const float hw = width * 0.5f;

  auto travel = [&](const sTourEntry& t) { return t.side == 0 ? s.edges[t.edge].dir : -s.edges[t.edge].dir; };
  // The direction of arrival at the first corner. With several root children it is the way back
  // along the last wall, so the tour closes into a ring; with one it equals the outgoing
  // direction, which gives the start cap a sine of 1.
  Vector2 p = rootKids > 1 ? travel(s.tour[numTour - 1]) : s.edges[0].dir;
  int32_t prevEdge = -1;
  for (int32_t k = 0; k < numTour; ++k) {
    const sTourEntry& t = s.tour[k];
    sEdge& e = s.edges[t.edge];
    const Vector2 P = t.side == 0 ? e.start : e.end;
    const Vector2 d = travel(t);
    const bool capAfterLeaf = t.edge == prevEdge;
    const bool cap = capAfterLeaf || (k == 0 && rootKids == 1);
    Vector2 B = P, b = d;
    // Caps reach half a width beyond the node.
    if (cap) {
      B = P - d * hw;
    } else {
      // The sum of the unit directions before and after the joint points along the bisector of the
      // turn.
      b = d + p;
      if (b.LengthSquared() < 1.0e-12f)
        b = Vector2(-p.y, p.x);  // straight back: no bisector, take the side
      else
        b.Normalize();
    }
    // c is the sine of half the turn, so sin(acos(c)) is its cosine. For a right angle both are
    // 0.707 and the corner lies 1.414 half widths from the node. The clamp keeps rounding from
    // pushing acos out of its domain, which would give NaN.
    float c = b.y * p.x - b.x * p.y;
    if (c < -1.0f) c = -1.0f;
    if (c > 1.0f) c = 1.0f;
    float sine = std::sin(std::acos(c));
    if (sine < kMinMiterSine) sine = kMinMiterSine;
    const Vector2 o = Vector2(-b.y, b.x) * (hw / sine);
    const Vector2 L = B + o, R = B - o;
    if (capAfterLeaf) {
      AddVertex(e, R);
      AddVertex(e, B);
      if (outline) outline->Add(R);
    } else if (prevEdge >= 0) {
      // The corner is shared: it ends the side of the previous wall and begins the side of this
      // one, so neighbouring bands meet without a gap. The node itself becomes the previous wall's
      // middle vertex.
      sEdge& q = s.edges[prevEdge];
      AddVertex(q, L);
      AddVertex(q, P);
    }
    AddVertex(e, L);
    if (outline) outline->Add(L);
    p = d;
    prevEdge = t.edge;
  }
  // Closing at the root.
  {
    // The last wall walked still lacks vertices 4 and 5. With one root child it is also the first
    // wall and gets the second half of the start cap; otherwise it takes the ring's first corner
    // and the root.
    sEdge& z = s.edges[s.tour[numTour - 1].edge];
    sEdge& e0 = s.edges[0];
    if (&z == &e0) {
      const Vector2 X = e0.start + p * hw;
      const Vector2 side = X + Vector2(-p.y, p.x) * hw;
      AddVertex(z, side);
      AddVertex(z, X);
      if (outline) outline->Add(side);
    } else {
      const Vector2 first = e0.v[0];
      AddVertex(z, first);
      AddVertex(z, e0.start);
      if (outline) outline->Add(first);
    }
  }

  // Wall length so far, in edge order, so u runs on from wall to wall: after a wall of length 4
  // the next starts at u = 4. Corners beyond a wall's ends fall outside its range.
  float acc = 0.0f;
  for (int32_t i = 0; i < numEdges; ++i) {
    sEdge& e = s.edges[i];
    // Every edge gets six vertices by construction; fill defensively.
    while (e.vertexCount < 6) AddVertex(e, e.vertexCount >= 3 ? e.start : e.end);
    const Vector2* V = e.v;
    // At a cap the middle vertex lies on the line between its two corners and adds no area. Where
    // three walls meet in a T of width 1, the stem's corners lie 0.5 behind the node, the cross
    // product is 0.5 in size, and the extra triangle fills the centre.
    const bool startTri = std::fabs(Cross(V[5] - V[4], V[0] - V[4])) >= kCollinear;
    const bool endTri = std::fabs(Cross(V[2] - V[1], V[3] - V[1])) >= kCollinear;
    if (positions || texCoords) {
      Vector2 uv[6];
      const int corners[4] = {0, 1, 3, 4};
      for (int ci : corners) uv[ci].x = acc + Dot(V[ci] - e.start, e.dir);
      uv[2].x = acc + e.length;
      uv[5].x = acc;
      uv[0].y = uv[1].y = 0.0f;
      uv[2].y = uv[5].y = 0.5f;
      uv[3].y = uv[4].y = 1.0f;
      auto tri = [&](int a, int b2, int c2) {
        if (positions) positions->Add(V[a]), positions->Add(V[b2]), positions->Add(V[c2]);
        if (texCoords) texCoords->Add(uv[a]), texCoords->Add(uv[b2]), texCoords->Add(uv[c2]);
      };
      // The indices rise in each triangle, so all four wind the same way as the outline of the six
      // vertices.
      if (startTri) tri(0, 4, 5);
      if (endTri) tri(1, 2, 3);
      tri(0, 3, 4);
      tri(0, 1, 3);
    }
    if (pieces) {
      sWallSegment& piece = (*pieces)[i];
      int32_t n = 0;
      piece.points[n++] = V[0];
      piece.points[n++] = V[1];
      // Collinear middles are left out, so a piece has 4 to 6 points, in the same order as V.
      if (endTri) piece.points[n++] = V[2];
      piece.points[n++] = V[3];
      piece.points[n++] = V[4];
      if (startTri) piece.points[n++] = V[5];
      piece.count = n;
    }
    acc += e.length;
  }
}

// Turns each piece into an upright prism from y = 0 to height and appends it to shapes. Piece x
// and y become world x and z. The hull arrays are allocated here and pass to the shapes in the
// list; sConvexHull::Free releases them.
void WallNetwork::BuildCollisionBoxes(const Array<sWallSegment>& pieces, Array<CollisionShape>& shapes,
                                      float height, Vector3& outMin, Vector3& outMax) {
  shapes.Reserve(shapes.Count() + pieces.Count());
  // Starts inverted in x and z so that the first piece sets the limits; without a usable piece the
  // box stays inverted.
  outMin = Vector3(4294967296.0f, 0.0f, 4294967296.0f);
  outMax = Vector3(-2147483648.0f, height, -4294967296.0f);
  const float hh = height * 0.5f;
  for (const sWallSegment& piece : pieces) {
    const int32_t n = piece.count;
    if (n < 3 || n > 6) continue;
    Vector2 lo = piece.points[0], hi = lo;
    for (int32_t i = 1; i < n; ++i) {
      const Vector2& q = piece.points[i];
      if (q.x < lo.x) lo.x = q.x;
      if (q.y < lo.y) lo.y = q.y;
      if (q.x > hi.x) hi.x = q.x;
      if (q.y > hi.y) hi.y = q.y;
    }
    if (lo.x < outMin.x) outMin.x = lo.x;
    if (lo.y < outMin.z) outMin.z = lo.y;
    if (hi.x > outMax.x) outMax.x = hi.x;
    if (hi.y > outMax.z) outMax.z = hi.y;
    // Hull points are stored relative to the middle of the piece's box, and the transform carries
    // that offset: x from 2 to 6 is stored as -2 to 2 with cx = 4.
    const float cx = (lo.x + hi.x) * 0.5f, cz = (lo.y + hi.y) * 0.5f;

    CollisionShape shape;
    shape.kind = CollisionShape::KIND_HULL;
    shape.transform.SetTranslationXYZ(cx, hh, cz);
    shape.share = false;
    sConvexHull& hull = shape.hull;
    // For n = 4 this is 8 points, 6 polygons and 24 indices: n each for bottom and top, 4 for each
    // side.
    hull.pointCount = uint32_t(2 * n);
    hull.polygonCount = uint32_t(n + 2);
    hull.indexCount = uint32_t(6 * n);
    hull.points = new Vector3[hull.pointCount];
    hull.polygons = new sHullPolygon[hull.polygonCount];
    hull.indices = new uint16_t[hull.indexCount];
    for (int32_t i = 0; i < n; ++i) {
      const float px = piece.points[i].x - cx, pz = piece.points[i].y - cz;
      hull.points[i] = Vector3(px, -hh, pz);
      // Point i + n stands straight above point i; the index lists below rely on it.
      hull.points[i + n] = Vector3(px, hh, pz);
    }
    uint16_t* idx = hull.indices;
    int32_t at = 0;
    // Bottom (reverse order), top, then one quad per side.
    sHullPolygon& bottom = hull.polygons[0];
    // Planes satisfy normal · p + plane[3] = 0 for points on the face; at y = -hh that is hh - hh.
    bottom.plane[0] = 0.0f, bottom.plane[1] = -1.0f, bottom.plane[2] = 0.0f, bottom.plane[3] = -hh;
    bottom.vertexCount = uint16_t(n);
    bottom.indexBase = uint16_t(at);
    for (int32_t i = n - 1; i >= 0; --i) idx[at++] = uint16_t(i);
    sHullPolygon& top = hull.polygons[1];
    top.plane[0] = 0.0f, top.plane[1] = 1.0f, top.plane[2] = 0.0f, top.plane[3] = -hh;
    top.vertexCount = uint16_t(n);
    top.indexBase = uint16_t(at);
    for (int32_t i = 0; i < n; ++i) idx[at++] = uint16_t(n + i);
    for (int32_t i = 0; i < n; ++i) {
      const int32_t i1 = (i + 1) % n;
      sHullPolygon& side = hull.polygons[2 + i];
      side.vertexCount = 4;
      side.indexBase = uint16_t(at);
      idx[at++] = uint16_t(i);
      idx[at++] = uint16_t(i1);
      idx[at++] = uint16_t(i1 + n);
      idx[at++] = uint16_t(i + n);
      const Vector3& a = hull.points[i];
      // Edge direction crossed with up points out of the prism because of the order of the piece's
      // points: the side from V[0] to V[1] of a wall along +x gets +z.
      Vector3 normal = Cross(hull.points[i1] - a, hull.points[i1 + n] - a);
      normal.Normalize();
      side.plane[0] = normal.x, side.plane[1] = normal.y, side.plane[2] = normal.z;
      side.plane[3] = -Dot(normal, a);
    }
    shapes.Add(shape);
  }
}

// Appends the prisms of all trees to shapes and joins their boxes. Scratch is overwritten for each
// tree. When no tree has a wall the result is false and outMin and outMax are not written.
bool WallNetwork::BuildAllCollisionBoxes(float width, float height, Array<sWallSegment>& scratch,
                                         Array<CollisionShape>& shapes, Vector3& outMin, Vector3& outMax) const {
  bool any = false;
  for (const WallNode* root : trees) {
    if (!root) continue;
    scratch.Clear();
    WallNode::BuildGeometry(root, nullptr, nullptr, width, nullptr, &scratch);
    if (scratch.count == 0) continue;
    Vector3 lo, hi;
    BuildCollisionBoxes(scratch, shapes, height, lo, hi);
    // The first box is copied, not merged, since outMin and outMax still hold whatever the caller
    // had in them.
    if (!any) {
      outMin = lo, outMax = hi, any = true;
      continue;
    }
    outMin = Vector3(std::fmin(outMin.x, lo.x), std::fmin(outMin.y, lo.y), std::fmin(outMin.z, lo.z));
    outMax = Vector3(std::fmax(outMax.x, hi.x), std::fmax(outMax.y, hi.y), std::fmax(outMax.z, hi.z));
  }
  return any;
}
