// Openings: the cut cases with their records, and the sample house's doors
// and window cutting clean gaps into its wall.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "wall_test_util.h"

namespace {
using walltest::Dump;
using walltest::LoadString;

// The node count must be one more than the highest p number in the branches: p0 to p3 need 4.
// LoadXML refuses a point whose number is not below numNodes.
std::string Net(const char* branches, int nodes) {
  return "<Wall numTrees=\"1\" numNodes=\"" + std::to_string(nodes) + "\">" + branches + "</Wall>";
}

// One expected entry of net.cuts: a point, a unit direction, a length and a flag. The direction
// points from the point into the gap, so the two sides of the cut from 4 to 6 carry (1, 0) and
// (-1, 0).
struct Rec {
  float x, z, dx, dz, length;
  // True where part of the wall is left standing, so the point is its new end. False where the
  // wall was removed whole; the point then lies 0.25 beyond the old end, as 3.75 and 4.85 do for
  // the wall from 4 to 4.6.
  bool partial;
};
}  // namespace

TEST(WallCut, CasesAndRecords) {
  // One wall of 4 m along x, shared by the cases that differ in the circle alone.
  const std::string line = Net("<B p0=\"0 0\" p1=\"4 0\"/>", 2);
  struct Case {
    const char* what;
    std::string xml;
    // The ends of a cut lie where the circle crosses the wall's centre line. A centre 0.4 off the
    // line with radius 1 has a half chord of sqrt(1 - 0.16) = 0.9165, so the wall from 0 to 4 is
    // cut at 2 - 0.9165 = 1.0835 and 2 + 0.9165 = 2.9165.
    float width, radius;
    Vector2 centre;
    // With preTest the centre itself must lie at the wall, not just the circle: centre (2, 0.4) at
    // width 0.5 cuts without it and leaves the wall alone with it. The second flag is the return
    // value wanted from CutOpening.
    bool preTest, changed;
    // One line per tree in pre-order, each node as its position and its number of children. A cut
    // in the middle of a wall therefore shows up as a second line.
    const char* dump;
    // In the order CutOpening writes them, since they are compared index by index.
    std::vector<Rec> cuts;
  } cases[] = {
      {"middle of the only wall: two trees",
       Net("<B p0=\"0 0\" p1=\"10 0\"/>", 2),
       0.3f,
       1.0f,
       {5, 0},
       false,
       true,
       "T:(0 0)[1](4 0)[0]\nT:(6 0)[1](10 0)[0]\n",
       {{4, 0, 1, 0, 2, true}, {6, 0, -1, 0, 0, true}}},
      {"short wall removed whole, markers beyond its ends",
       Net("<B p0=\"0 0\" p1=\"4 0\" p2=\"4.6 0\" p3=\"8 0\"/>", 4),
       0.3f,
       0.5f,
       {4.3f, 0},
       false,
       true,
       "T:(0 0)[1](3.8 0)[0]\nT:(4.8 0)[1](8 0)[0]\n",
       {{3.8f, 0, 1, 0, 0.2f, true},
        {3.75f, 0, 1, 0, 0.6f, false},
        {4.85f, 0, -1, 0, 0, false},
        {4.8f, 0, -1, 0, 0.2f, true}}},
      {"lone short wall disappears",
       Net("<B p0=\"0 0\" p1=\"0.6 0\"/>", 2),
       0.3f,
       0.5f,
       {0.3f, 0},
       false,
       true,
       "",
       {{-0.25f, 0, 1, 0, 0.6f, false}, {0.85f, 0, -1, 0, 0, false}}},
      {"circle touching the root keeps it",
       line,
       0.3f,
       0.5f,
       {0.5f, 0},
       false,
       true,
       "T:(0 0)[0]\nT:(1 0)[1](4 0)[0]\n",
       {{1, 0, -1, 0, 0, true}}},
      {"root just inside the circle counts as on it",
       line,
       0.3f,
       0.5f,
       {0.49999f, 0},
       false,
       true,
       "T:(0 0)[0]\nT:(0.99999 0)[1](4 0)[0]\n",
       {{1, 0, -1, 0, 1, true}}},
      {"circle holds the end",
       line,
       0.3f,
       1.0f,
       {4, 0},
       false,
       true,
       "T:(0 0)[1](3 0)[0]\n",
       {{3, 0, 1, 0, 1, true}}},
      {"circle holds the start",
       line,
       0.3f,
       1.0f,
       {0, 0},
       false,
       true,
       "T:(1 0)[1](4 0)[0]\n",
       {{1, 0, -1, 0, 1, true}}},
      {"node with three walls inside",
       Net("<B p0=\"0 0\" p1=\"2 0\" p2=\"4 0\"/><B parent=\"1\" p3=\"2 2\"/>", 4),
       0.3f,
       0.5f,
       {2, 0},
       false,
       true,
       "T:(0 0)[1](1.5 0)[0]\nT:(2.5 0)[1](4 0)[0]\nT:(2 0.5)[1](2 2)[0]\n",
       {{1.5f, 0, 1, 0, 0.5f, true}, {2.5f, 0, -1, 0, 0.5f, true}, {2, 0.5f, 0, -1, 0.5f, true}}},
      {"miss", line, 0.3f, 1.0f, {2, 3}, false, false, "T:(0 0)[1](4 0)[0]\n", {}},
      {"off the wall line without the pre-test",
       line,
       0.5f,
       1.0f,
       {2, 0.4f},
       false,
       true,
       "T:(0 0)[1](1.08348 0)[0]\nT:(2.91652 0)[1](4 0)[0]\n",
       {{1.0834849f, 0, 1, 0, 1.8330303f, true}, {2.9165151f, 0, -1, 0, 0, true}}},
      {"pre-test: centre off the wall line",
       line,
       0.5f,
       1.0f,
       {2, 0.4f},
       true,
       false,
       "T:(0 0)[1](4 0)[0]\n",
       {}},
      {"pre-test: centre beyond the wall's end",
       line,
       0.5f,
       0.5f,
       {-0.2f, 0},
       true,
       false,
       "T:(0 0)[1](4 0)[0]\n",
       {}},
  };
  for (const Case& c : cases) {
    WallNetwork net;
    LoadString(net, c.xml);
    EXPECT_EQ(net.CutOpening(c.width, c.radius, c.centre, c.preTest), c.changed) << c.what;
    // Six significant digits turn 1.0834849 into 1.08348 and still tell 0.99999 from 1, which the
    // case with the root just inside the circle depends on.
    EXPECT_EQ(Dump(net, 6), c.dump) << c.what;
    // Must stop here on a mismatch, as the loop below indexes net.cuts by the expected count.
    ASSERT_EQ(net.cuts.Count(), int32_t(c.cuts.size())) << c.what;
    for (size_t i = 0; i < c.cuts.size(); ++i) {
      const WallNetwork::sCut& got = net.cuts[int32_t(i)];
      const Rec& want = c.cuts[i];
      // The looser 1e-4 lets a record wanted at 1 match a wall end at 0.99999.
      EXPECT_NEAR(got.x, want.x, 1e-4f) << c.what << " " << i;
      EXPECT_NEAR(got.z, want.z, 1e-4f) << c.what << " " << i;
      EXPECT_NEAR(got.dirX, want.dx, 1e-5f) << c.what << " " << i;
      EXPECT_NEAR(got.dirZ, want.dz, 1e-5f) << c.what << " " << i;
      EXPECT_NEAR(got.length, want.length, 1e-4f) << c.what << " " << i;
      EXPECT_EQ(got.partial, want.partial) << c.what << " " << i;
    }
    // Nothing leaked or freed twice.
    EXPECT_EQ(int32_t(g_WallNodeIds.size()), net.CountNodes()) << c.what;
  }
  // A zero-length wall is never cut (no division by its length).
  WallNetwork zero;
  LoadString(zero, Net("<B p0=\"1 1\" p1=\"1 1\"/>", 2));
  // The circle is centred on the wall, so it is the zero length and not a miss that leaves both
  // nodes in place.
  EXPECT_FALSE(zero.CutOpening(0.3f, 0.5f, Vector2(1, 1), false));
  EXPECT_EQ(zero.CountNodes(), 2);
}

namespace {
// Carries what CutOpeningsForEntities is handed for each opening. For the wall itself CheckHouse
// fills in position and rotation and leaves the bounds as constructed.
struct FakeEntity {
  Vector3 worldBoundsMin, worldBoundsMax, localBoundsMin, localBoundsMax;
  Vector3 position;
  Matrix3 rotation;
};

// A missing attribute gives the default vector, and text with fewer than three numbers leaves the
// remaining components as they were constructed.
Vector3 ReadVec3(const tinyxml2::XMLElement* e, const char* name) {
  Vector3 v;
  const char* text = e->Attribute(name);
  if (text) std::sscanf(text, "%f %f %f", &v.x, &v.y, &v.z);
  return v;
}

// The nine numbers fill m[0] to m[8] in file order. Without a rot attribute the default Matrix3 is
// returned.
Matrix3 ReadRot(const tinyxml2::XMLElement* e) {
  Matrix3 m;
  const char* text = e->Attribute("rot");
  if (text)
    std::sscanf(text, "%f %f %f %f %f %f %f %f %f", &m.m[0], &m.m[1], &m.m[2], &m.m[3], &m.m[4], &m.m[5],
                &m.m[6], &m.m[7], &m.m[8]);
  return m;
}

bool InsideConvex(const Vector2* p, int n, const Vector2& q) {
  // Pieces turn clockwise: inside is on the right of every edge (or on it).
  for (int i = 0; i < n; ++i) {
    // A positive cross product means q is to the left of the edge. For the edge (0, 1) to (1, 1)
    // and q = (0.5, 0) it is 1 * -1 - 0 * 0.5 = -1, so q is inside. The small tolerance keeps
    // samples on the border of a prism covered, which stops seams between pieces from showing as
    // gaps.
    const Vector2 a = p[(i + 1) % n] - p[i], b = q - p[i];
    if (a.x * b.y - a.y * b.x > 1e-5f) return false;
  }
  return true;
}

// Separating axis test of two convex polygons; touching counts as apart.
bool Overlap(const Vector2* a, int na, const Vector2* b, int nb) {
  // The edges of both polygons have to supply axes, since the separating line may run along an
  // edge of either one.
  for (int pass = 0; pass < 2; ++pass) {
    const Vector2* p = pass == 0 ? a : b;
    const int np = pass == 0 ? na : nb;
    for (int i = 0; i < np; ++i) {
      const Vector2 e = p[(i + 1) % np] - p[i];
      // The perpendicular of the edge, not normalised: both polygons are scaled alike, so the
      // comparison of their ranges still holds.
      const Vector2 axis(-e.y, e.x);
      float amin = 1e30f, amax = -1e30f, bmin = 1e30f, bmax = -1e30f;
      for (int k = 0; k < na; ++k)
        amin = std::fmin(amin, Dot(a[k], axis)), amax = std::fmax(amax, Dot(a[k], axis));
      for (int k = 0; k < nb; ++k)
        bmin = std::fmin(bmin, Dot(b[k], axis)), bmax = std::fmax(bmax, Dot(b[k], axis));
      // One axis with disjoint ranges proves the polygons apart, so the remaining edges need no
      // test.
      if (amax <= bmin + 1e-6f || bmax <= amin + 1e-6f) return false;
    }
  }
  return true;
}
}  // namespace

// The doors and windows of a house file cut exactly four gaps, each as wide as
// its opening, and no prism reaches more than 1 cm into an opening.
static void CheckHouse(const char* file, int expectedNodes) {
  // Names the house file in every failure below, as two tests share this function.
  SCOPED_TRACE(file);
  tinyxml2::XMLDocument doc;
  ASSERT_EQ(doc.LoadFile((bm2test::SourceDir() + "/tests/world/wallnetwork/" + file).c_str()),
            tinyxml2::XML_SUCCESS);
  WallNetwork net;
  FakeEntity wall;
  float width = 0, height = 0;
  std::vector<FakeEntity> openings;
  for (const tinyxml2::XMLElement* e = doc.RootElement()->FirstChildElement("Entity"); e;
       e = e->NextSiblingElement("Entity")) {
    const std::string type = e->Attribute("type");
    FakeEntity f;
    f.position = ReadVec3(e, "pos");
    f.rotation = ReadRot(e);
    // The wall entity supplies the network, the width and height of its walls and the frame the
    // openings are later converted into. It must not end up among the openings, hence the
    // continue.
    if (type == "Wall") {
      net.LoadXML(e->FirstChildElement("Wall"));
      width = e->FloatAttribute("widthMeters");
      height = e->FloatAttribute("collisionHeight");
      wall = f;
      continue;
    }
    if (type != "Dave" && type != "Window") continue;  // only doors and windows cut
    f.localBoundsMin = ReadVec3(e, "boundsMin");
    f.localBoundsMax = ReadVec3(e, "boundsMax");
    // The world box is derived from the local one, so it encloses the turned opening and can be
    // larger than it.
    Math_TransformAABB(f.localBoundsMin, f.localBoundsMax,
                       Matrix3x4::FromRotationTranslation(f.rotation, f.position), f.worldBoundsMin,
                       f.worldBoundsMax);
    openings.push_back(f);
  }
  ASSERT_EQ(openings.size(), 4u);
  // Counted before the cut, which adds and removes nodes. A partly loaded network would otherwise
  // fail further down with misleading gaps.
  ASSERT_EQ(net.CountNodes(), expectedNodes);

  // The walls' centre lines before the cut, to walk along afterwards.
  std::vector<std::pair<Vector2, Vector2>> lines;
  {
    Array<const WallNode*> stack;
    // Walks the first tree alone, so the house's walls must all hang together in one tree. The
    // positions are copied because the cut moves and deletes nodes.
    stack.Add(net.trees[0]);
    while (stack.Count() > 0) {
      const WallNode* n = stack[stack.Count() - 1];
      // Lowering the count pops the entry; the pointer has already been copied out.
      stack.count--;
      for (int c = 0; c < n->childCount; ++c) {
        lines.push_back({n->GetPosition(), n->children[c]->GetPosition()});
        stack.Add(n->children[c]);
      }
    }
  }

  std::vector<FakeEntity*> list;
  // The addresses are taken once the vector has its final size, because a later push_back could
  // move the elements.
  for (FakeEntity& f : openings) list.push_back(&f);
  ASSERT_TRUE(net.CutOpeningsForEntities(width, wall.position, wall.rotation, list.data(), int(list.size())));

  // The prisms, in the wall's frame: their footprints from the hull's top.
  Array<CollisionShape> shapes;
  // The cut splits the network into several trees. Each gets its own pieces, while shapes gathers
  // the prisms of all of them.
  for (WallNode* root : net.trees) {
    Array<sWallSegment> pieces;
    WallNode::BuildGeometry(root, nullptr, nullptr, width, nullptr, &pieces);
    Vector3 lo, hi;
    WallNetwork::BuildCollisionBoxes(pieces, shapes, height, lo, hi);
  }
  std::vector<std::vector<Vector2>> prisms;
  for (const CollisionShape& s : shapes) {
    std::vector<Vector2> foot;
    // The hull stores the footprint's corners at the bottom first and then the same corners at the
    // top, so half the points describe the footprint. They are relative to the prism's centre,
    // which transform[3] and transform[11] add back.
    const uint32_t n = s.hull.pointCount / 2;
    for (uint32_t i = 0; i < n; ++i)
      foot.push_back({s.hull.points[i].x + s.transform[3], s.hull.points[i].z + s.transform[11]});
    prisms.push_back(foot);
    EXPECT_EQ(s.hull.points[n].y + s.transform[7], height);
  }
  // The hulls are released by hand, after the footprints have been copied out of them.
  for (CollisionShape& s : shapes) s.hull.Free();

  // Walk every former wall in 5 mm steps; uncovered runs are the gaps.
  struct Gap {
    Vector2 from, to;
  };
  std::vector<Gap> gaps;
  for (const auto& [a, b] : lines) {
    const float len = Distance(a, b);
    // A wall of 4 m gives 800 steps. Both ends are sampled, as i runs up to and including steps.
    const int steps = int(len / 0.005f);
    // Starts anew for each wall, so a gap never runs on from one wall into the next.
    bool open = false;
    Vector2 start;
    for (int i = 0; i <= steps; ++i) {
      const Vector2 p = a + (b - a) * (float(i) / float(steps));
      bool covered = false;
      for (const auto& f : prisms) covered = covered || InsideConvex(f.data(), int(f.size()), p);
      // A gap runs from the first uncovered sample to the first covered one, so its measured width
      // is off by less than one step, well within the 2 cm allowed below.
      if (!covered && !open) open = true, start = p;
      if (covered && open) open = false, gaps.push_back({start, p});
    }
    // A gap that reaches the end of the wall has no covered sample to close it.
    if (open) gaps.push_back({start, b});
  }
  ASSERT_EQ(gaps.size(), 4u);

  // Each opening: a gap of its width, and no prism more than 1 cm into it.
  for (const FakeEntity& o : openings) {
    // Door frame -> wall frame.
    const Matrix3 toWall = wall.rotation.Transposed() * o.rotation;
    // The transpose of a rotation is its inverse, so this undoes the wall entity's move and turn.
    // The prisms and gaps are in that same frame.
    const Vector3 origin = wall.rotation.TransposeMultiply(o.position - wall.position);
    Vector3 lo, hi;
    Math_TransformAABB(o.localBoundsMin, o.localBoundsMax, Matrix3x4::FromRotationTranslation(toWall, origin),
                       lo, hi);
    // The longer horizontal side is taken to run along the wall, which holds for openings wider
    // than they are deep.
    const bool alongX = hi.x - lo.x > hi.z - lo.z;
    const float halfWall = width * 0.5f - 0.001f;
    Vector2 rect[4];
    if (alongX) {
      // Taking 1 cm off each end is what grants the prisms their tolerance: an opening from 2 to 3
      // is tested as 2.01 to 2.99.
      const float x0 = lo.x + 0.01f, x1 = hi.x - 0.01f, z = (lo.z + hi.z) * 0.5f;
      rect[0] = {x0, z + halfWall}, rect[1] = {x1, z + halfWall}, rect[2] = {x1, z - halfWall},
      rect[3] = {x0, z - halfWall};
    } else {
      const float z0 = lo.z + 0.01f, z1 = hi.z - 0.01f, x = (lo.x + hi.x) * 0.5f;
      rect[0] = {x - halfWall, z0}, rect[1] = {x - halfWall, z1}, rect[2] = {x + halfWall, z1},
      rect[3] = {x + halfWall, z0};
    }
    for (const auto& f : prisms)
      EXPECT_FALSE(Overlap(f.data(), int(f.size()), rect, 4)) << origin.x << " " << origin.z;

    const float openWidth = alongX ? hi.x - lo.x : hi.z - lo.z;
    int matching = 0;
    for (const Gap& g : gaps) {
      const Vector2 mid = (g.from + g.to) * 0.5f;
      // Pairs a gap with this opening by their middles. Exactly one must match, so a gap in the
      // wrong place fails even when the total is four.
      if (Distance(mid, Vector2((lo.x + hi.x) * 0.5f, (lo.z + hi.z) * 0.5f)) < 0.02f) {
        ++matching;
        EXPECT_NEAR(Distance(g.from, g.to), openWidth, 0.02f) << origin.x << " " << origin.z;
      }
    }
    EXPECT_EQ(matching, 1) << origin.x << " " << origin.z;
  }
  // Nodes the cut removed must have left the registry, and the new ones must belong to the
  // network.
  EXPECT_EQ(int32_t(g_WallNodeIds.size()), net.CountNodes());
}

// The sample map's Wall (a copy until the map's own entities load here), and
// a house whose wall entity is turned and moved.
TEST(WallCut, SampleHouseDoorsAndWindowCutFourCleanGaps) { CheckHouse("sample_house_walls.xml", 9); }
TEST(WallCut, TurnedHouseDoorsAndWindowCutFourCleanGaps) { CheckHouse("turned_house_walls.xml", 8); }
