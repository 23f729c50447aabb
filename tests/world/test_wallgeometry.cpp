// Wall geometry: band triangles, outline and convex pieces with miters and
// caps, and the collision prisms built from the pieces.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "wall_test_util.h"

namespace {
using walltest::Add;

// Positive when b turns left from a, negative when it turns right, zero when they are parallel.
float Cross2(const Vector2& a, const Vector2& b) { return a.x * b.y - a.y * b.x; }

// Shoelace formula: negative for clockwise points. The square (0, 1), (1, 1), (1, 0), (0, 0) sums
// to -2 and gives -1, which is why the tests take the absolute value.
float SignedArea(const Vector2* p, int n) {
  float a = 0.0f;
  for (int i = 0; i < n; ++i) a += Cross2(p[i], p[(i + 1) % n]);
  return 0.5f * a;
}

bool Finite(const Vector2& v) { return std::isfinite(v.x) && std::isfinite(v.y); }

// Convex and wound clockwise (every turn to the right, once round).
::testing::AssertionResult ConvexInTourOrder(const sWallSegment& s) {
  if (s.count < 4 || s.count > 6) return ::testing::AssertionFailure() << "count " << s.count;
  float turning = 0.0f;
  for (int i = 0; i < s.count; ++i) {
    const Vector2 a = s.points[(i + 1) % s.count] - s.points[i];
    const Vector2 b = s.points[(i + 2) % s.count] - s.points[(i + 1) % s.count];
    // Corners on one straight line are allowed; the tolerance absorbs rounding in their cross
    // product.
    if (Cross2(a, b) > 1e-4f) return ::testing::AssertionFailure() << "left turn at " << i;
    // Right turns alone do not prove convexity, as a star that goes round twice has them too. The
    // turns must add up to one full clockwise round, -2 pi.
    turning += std::atan2(Cross2(a, b), Dot(a, b));
  }
  if (std::fabs(turning + 6.2831853f) > 1e-3f) return ::testing::AssertionFailure() << "turning " << turning;
  return ::testing::AssertionSuccess();
}

// The hulls hold memory that is released by hand, so they must be freed before Clear drops the
// shapes. Afterwards the array can be filled again.
void FreeShapes(Array<CollisionShape>& shapes) {
  for (CollisionShape& s : shapes) s.hull.Free();
  shapes.Clear();
}

// Runs BuildGeometry once for one tree with every output switched on, so a test can compare
// triangles, outline and pieces that come from the same pass.
struct Built {
  Array<Vector2> positions, texCoords, outline;
  Array<sWallSegment> pieces;
  explicit Built(const WallNode* root, float width) {
    WallNode::BuildGeometry(root, &positions, &texCoords, width, &outline, &pieces);
  }
};
}  // namespace

TEST(WallGeometry, StraightWallIsOneCappedRectangle) {
  WallNetwork net;
  Add(net.trees[0], 4, 0);
  Built b(net.trees[0], 0.5f);
  ASSERT_EQ(b.pieces.Count(), 1);
  const sWallSegment& s = b.pieces[0];
  ASSERT_EQ(s.count, 4);
  // The half width of 0.25 goes to both sides and also past each end as a cap, so the wall from 0
  // to 4 covers -0.25 to 4.25. The points start on the left side of the wall's start and go
  // clockwise.
  const Vector2 expect[4] = {{-0.25f, 0.25f}, {4.25f, 0.25f}, {4.25f, -0.25f}, {-0.25f, -0.25f}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(s.points[i].x, expect[i].x, 1e-6f) << i;
    EXPECT_NEAR(s.points[i].y, expect[i].y, 1e-6f) << i;
  }
  ASSERT_EQ(b.positions.Count(), 6);  // two triangles
  ASSERT_EQ(b.texCoords.Count(), 6);
  float uMin = 1e9f, uMax = -1e9f;
  for (int i = 0; i < 6; ++i) {
    uMin = std::fmin(uMin, b.texCoords[i].x), uMax = std::fmax(uMax, b.texCoords[i].x);
    // v runs across the wall: 0 on one side, 1 on the other.
    EXPECT_NEAR(b.texCoords[i].y, b.positions[i].y > 0 ? 0.0f : 1.0f, 1e-6f);
  }
  // u is the distance along the wall in metres, measured from the root, so the cap before the root
  // has negative values.
  EXPECT_NEAR(uMin, -0.25f, 1e-6f);
  EXPECT_NEAR(uMax, 4.25f, 1e-6f);
  EXPECT_EQ(b.outline.Count(), 4);
  EXPECT_NEAR(std::fabs(SignedArea(b.outline.Data(), b.outline.Count())), 4.5f * 0.5f, 1e-4f);

  // The prism: 8 points, 6 faces, 24 indices, centred between floor and height.
  Array<CollisionShape> shapes;
  Vector3 lo, hi;
  WallNetwork::BuildCollisionBoxes(b.pieces, shapes, 3.0f, lo, hi);
  ASSERT_EQ(shapes.Count(), 1);
  const CollisionShape& c = shapes[0];
  EXPECT_EQ(c.kind, 3u);
  EXPECT_FALSE(c.share);
  // Follows from the four corners: 2 * 4 points, 4 sides plus bottom and top, and 2 * 4 + 4 * 4 =
  // 24 indices.
  EXPECT_EQ(c.hull.pointCount, 8u);
  EXPECT_EQ(c.hull.polygonCount, 6u);
  EXPECT_EQ(c.hull.indexCount, 24u);
  // The middle of the bounds: (-0.25 + 4.25) / 2 = 2 along x and 3 / 2 = 1.5 in height. The hull's
  // points are relative to it.
  EXPECT_NEAR(c.transform[3], 2.0f, 1e-6f);
  EXPECT_NEAR(c.transform[7], 1.5f, 1e-6f);
  EXPECT_NEAR(c.transform[11], 0.0f, 1e-6f);
  EXPECT_EQ(c.transform[0], 1.0f);
  EXPECT_EQ(c.hull.points[0].y, -1.5f);
  EXPECT_EQ(c.hull.points[4].y, 1.5f);
  const sHullPolygon& bottom = c.hull.polygons[0];
  EXPECT_EQ(bottom.plane[1], -1.0f);
  // Planes face outwards and are zero on the face: for the bottom at y = -1.5, -1 * -1.5 - 1.5 =
  // 0. Points inside give negative values.
  EXPECT_EQ(bottom.plane[3], -1.5f);
  EXPECT_EQ(c.hull.indices[0], 3);  // reverse order
  // Polygon 1 is the top. Its distance is the half height again, while the sides lie 0.25 or 2.25
  // from the centre.
  EXPECT_EQ(c.hull.polygons[1].plane[3], -1.5f);
  // Polygons from 2 on are the sides. Index 5 is the top copy of corner 1, as the top corners
  // follow the four bottom ones.
  EXPECT_EQ(c.hull.indices[c.hull.polygons[2].indexBase + 2], 5);
  // Unlike the hull, the bounds are in the wall's frame and run from the floor at 0 up to the
  // height.
  EXPECT_NEAR(lo.x, -0.25f, 1e-6f);
  EXPECT_EQ(lo.y, 0.0f);
  EXPECT_NEAR(lo.z, -0.25f, 1e-6f);
  EXPECT_NEAR(hi.x, 4.25f, 1e-6f);
  EXPECT_EQ(hi.y, 3.0f);
  EXPECT_NEAR(hi.z, 0.25f, 1e-6f);
  FreeShapes(shapes);

  // Without pieces the bounds keep their start values.
  Array<sWallSegment> none;
  WallNetwork::BuildCollisionBoxes(none, shapes, 2.0f, lo, hi);
  EXPECT_EQ(shapes.Count(), 0);
  // These are powers of two, which a float holds exactly, so they can be compared for equality.
  // The lows stay above the highs, and a caller has to look at the shape count before using them.
  EXPECT_EQ(lo.x, 4294967296.0f);
  EXPECT_EQ(lo.z, 4294967296.0f);
  EXPECT_EQ(hi.x, -2147483648.0f);
  EXPECT_EQ(hi.y, 2.0f);
  EXPECT_EQ(hi.z, -4294967296.0f);
}

TEST(WallGeometry, JunctionOfThreeWallsMeetsInMiters) {
  // A root with walls straight on, to the left and to the right.
  WallNetwork net;
  WallNode* root = net.trees[0];
  Add(root, 4, 0);
  Add(root, 0, 4);
  Add(root, 0, -4);
  Built b(root, 0.5f);
  ASSERT_EQ(b.pieces.Count(), 3);
  float pieceArea = 0.0f;
  for (const sWallSegment& s : b.pieces) {
    EXPECT_TRUE(ConvexInTourOrder(s));
    pieceArea += std::fabs(SignedArea(s.points, s.count));
  }
  // Each junction corner is shared by the two pieces beside it.
  const Vector2 corners[] = {{0.25f, 0.25f}, {0.25f, -0.25f}, {-0.25f, 0.0f}};
  for (const Vector2& c : corners) {
    // The corner (-0.25, 0) belongs to the left and right walls, which run straight through the
    // root; the other two lie between the first wall and one of those.
    int found = 0;
    for (const sWallSegment& s : b.pieces)
      for (int i = 0; i < s.count; ++i)
        if (Distance(s.points[i], c) < 1e-5f) ++found;
    EXPECT_EQ(found, 2) << c.x << " " << c.y;
  }
  // The outline goes round once: its area is the pieces' area (no overlap,
  // no gap) and the junction lies inside it.
  const float outlineArea = SignedArea(b.outline.Data(), b.outline.Count());
  EXPECT_NEAR(std::fabs(outlineArea), pieceArea, 1e-3f);
  // The two opposite walls form one strip from -4.25 to 4.25, 8.5 long. The third adds the part
  // from 0.25 to 4.25, 4 long, because the strip already covers its start.
  EXPECT_NEAR(pieceArea, 8.5f * 0.5f + 4.0f * 0.5f, 1e-3f);
  EXPECT_EQ(b.outline.Count(), 10);  // 6 tour entries, 3 leaf caps, the closing corner
  float winding = 0.0f;
  const Vector2 inside(0.05f, 0.02f);
  for (int i = 0; i < b.outline.Count(); ++i) {
    const Vector2 a = b.outline[i] - inside, c = b.outline[(i + 1) % b.outline.Count()] - inside;
    // The angles seen from the inner point add up to one full turn if the outline goes round it
    // once, to zero if the point is outside, and to more if the outline loops.
    winding += std::atan2(Cross2(a, c), Dot(a, c));
  }
  EXPECT_NEAR(std::fabs(winding), 6.2831853f, 1e-3f);
}

TEST(WallGeometry, CornerAndTextureRunOverEdges) {
  WallNetwork net;
  WallNode* a = Add(net.trees[0], 4, 0);
  Add(a, 4, 3);
  Built b(net.trees[0], 0.5f);
  ASSERT_EQ(b.pieces.Count(), 2);
  // The joint's two corners: outer (4.25, -0.25), inner (3.75, 0.25); no
  // joint triangle (its points are on one line).
  for (const sWallSegment& s : b.pieces) {
    EXPECT_EQ(s.count, 4);
    EXPECT_TRUE(ConvexInTourOrder(s));
    int outer = 0, inner = 0;
    for (int i = 0; i < s.count; ++i) {
      // Adds 1 for each match, so each piece must hold both corners exactly once.
      outer += Distance(s.points[i], Vector2(4.25f, -0.25f)) < 1e-5f;
      inner += Distance(s.points[i], Vector2(3.75f, 0.25f)) < 1e-5f;
    }
    EXPECT_EQ(outer, 1);
    EXPECT_EQ(inner, 1);
  }
  EXPECT_EQ(b.outline.Count(), 6);
  // The first wall with its cap and the corner is 4.5 long. The second adds just the 3 m from 0.25
  // to 3.25.
  EXPECT_NEAR(std::fabs(SignedArea(b.outline.Data(), 6)), 4.5f * 0.5f + 3.0f * 0.5f, 1e-4f);
  // The second wall's u continues from the first wall's length.
  ASSERT_EQ(b.positions.Count(), 12);
  float uMin = 1e9f, uMax = -1e9f;
  for (int i = 6; i < 12; ++i)
    uMin = std::fmin(uMin, b.texCoords[i].x), uMax = std::fmax(uMax, b.texCoords[i].x);
  // The smallest u is at the inner corner, 4 - 0.25 = 3.75, and the largest at the far cap, 4 + 3
  // + 0.25 = 7.25.
  EXPECT_NEAR(uMin, 3.75f, 1e-5f);
  EXPECT_NEAR(uMax, 7.25f, 1e-5f);
}

TEST(WallGeometry, DegenerateWallsGiveNoNaN) {
  // A zero-length link is no wall: the node below it hangs from the node above.
  WallNetwork net;
  WallNode* same = Add(net.trees[0], 0, 0);
  Add(same, 4, 0);
  Built b(net.trees[0], 0.5f);
  // The piece starts with a cap of its own at -0.25, as though the zero-length link were not
  // there.
  ASSERT_EQ(b.pieces.Count(), 1);
  EXPECT_NEAR(b.pieces[0].points[0].x, -0.25f, 1e-6f);
  EXPECT_NEAR(b.pieces[0].points[1].x, 4.25f, 1e-6f);

  WallNetwork lone;
  Add(lone.trees[0], 0, 0);
  Built l(lone.trees[0], 0.5f);
  // The only link has no length, so the tree yields no wall and no triangles at all.
  EXPECT_EQ(l.pieces.Count(), 0);
  EXPECT_EQ(l.positions.Count(), 0);

  // Walls that turn back on themselves: the miter stays within 4 half widths.
  struct Case {
    const char* what;
    Vector2 back;
  } cases[] = {{"exactly back", {1.0f, 0.0f}}, {"nearly back", {0.0f, 0.01f}}, {"sharp", {0.0f, 0.5f}}};
  for (const Case& c : cases) {
    WallNetwork turn;
    WallNode* a = Add(turn.trees[0], 4, 0);
    // Add takes positions and not offsets, so (1, 0) leads from (4, 0) back over the first wall.
    Add(a, c.back.x, c.back.y);
    Built t(turn.trees[0], 0.5f);
    ASSERT_EQ(t.pieces.Count(), 2) << c.what;
    for (const Vector2& p : t.positions) {
      ASSERT_TRUE(Finite(p)) << c.what;
      // Distance to the nearest of the three nodes. A miter without a limit would run far out at
      // these sharp turns; 4 * 0.25 = 1 is the most allowed.
      const float reach =
          std::fmin(Distance(p, Vector2(4, 0)), std::fmin(Distance(p, Vector2(0, 0)), Distance(p, c.back)));
      EXPECT_LE(reach, 4.0f * 0.25f + 1e-4f) << c.what;
    }
    for (const Vector2& p : t.outline) EXPECT_TRUE(Finite(p)) << c.what;
  }
}

TEST(WallGeometry, RandomForestsGiveConvexPiecesAndClosedPrisms) {
  // A fixed seed makes each run grow the same forests, so a failing round can be repeated.
  std::mt19937 rng(77);
  for (int round = 0; round < 60; ++round) {
    WallNetwork net;
    const int nodes = round == 0 ? 150 : 1 + int(rng() % 40);  // one tree past the scratch's first 64 edges
    walltest::GrowRandomForest(net, rng, 1 + int(rng() % 3), nodes);
    const float width = 0.1f + 0.4f * float(rng() % 100) / 100.0f;
    for (WallNode* root : net.trees) {
      Built b(root, width);
      int32_t edges = 0;
      Array<Vector2> pos;
      WallNode::CollectPositions(root, pos);
      // A tree has one wall fewer than nodes; a lone root gives 0 walls and must give 0 pieces.
      edges = pos.Count() - 1;
      ASSERT_EQ(b.pieces.Count(), edges);
      EXPECT_EQ(b.positions.Count() % 3, 0);
      // Two triangles per wall are the minimum, and joints may add more.
      EXPECT_GE(b.positions.Count(), 6 * edges);
      for (const Vector2& p : b.positions) ASSERT_TRUE(Finite(p));
      for (const Vector2& p : b.texCoords) ASSERT_TRUE(Finite(p));
      for (const Vector2& p : b.outline) ASSERT_TRUE(Finite(p));
      for (const sWallSegment& s : b.pieces) ASSERT_TRUE(ConvexInTourOrder(s)) << "round " << round;

      Array<CollisionShape> shapes;
      Vector3 lo, hi;
      WallNetwork::BuildCollisionBoxes(b.pieces, shapes, 2.5f, lo, hi);
      ASSERT_EQ(shapes.Count(), b.pieces.Count());
      for (const CollisionShape& c : shapes) {
        const sConvexHull& h = c.hull;
        // A footprint of k corners has 2k points and k + 2 faces, and 2 * (k + 2) - 4 = 2k. For a
        // rectangle that is 6 * 2 - 4 = 8.
        ASSERT_EQ(h.pointCount, h.polygonCount * 2 - 4);
        for (uint32_t f = 0; f < h.polygonCount; ++f) {
          const float* pl = h.polygons[f].plane;
          for (uint32_t i = 0; i < h.pointCount; ++i) {
            const Vector3& p = h.points[i];
            // No point may lie in front of any face, which checks the outward direction of the
            // planes and the convexity of the hull together.
            ASSERT_LE(pl[0] * p.x + pl[1] * p.y + pl[2] * p.z + pl[3], 1e-4f) << "round " << round;
          }
        }
        // Every prism lies inside the bounds.
        for (uint32_t i = 0; i < h.pointCount; ++i) {
          const float x = h.points[i].x + c.transform[3], z = h.points[i].z + c.transform[11];
          EXPECT_TRUE(x >= lo.x - 1e-5f && x <= hi.x + 1e-5f && z >= lo.z - 1e-5f && z <= hi.z + 1e-5f);
        }
      }
      FreeShapes(shapes);
    }
  }
}
