// Merging a tile's walls into the map's wall network.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "wall_test_util.h"

namespace {
using walltest::Add;
using walltest::Dump;

constexpr float kW = 0.3f;

// A tile of separate single walls, one tree each.
void TileOf(WallNetwork& tile, std::initializer_list<std::pair<Vector2, Vector2>> walls) {
  tile.Clear();
  for (const auto& [a, b] : walls) {
    WallNode* root = new WallNode(a.x, a.y);
    Add(root, b.x, b.y);
    tile.trees.Add(root);
  }
}

Matrix3x4 Identity() { return Matrix3x4(); }
}  // namespace

TEST(WallMerge, IntoAnEmptyMapAndCleaningFirst) {
  struct Case {
    const char* what;
    std::initializer_list<std::pair<Vector2, Vector2>> walls;
    Matrix3x4 transform;
    const char* dump;
  };
  Matrix3x4 turned;  // a quarter turn, then moved to (10, 5)
  const float m[12] = {0, 0, 1, 10, 0, 1, 0, 0, -1, 0, 0, 5};
  for (int i = 0; i < 12; ++i) turned.m[i] = m[i];
  const Case cases[] = {
      {"one wall gives one tree of two nodes", {{{0, 0}, {4, 0}}}, Identity(), "T:(0 0)[1](4 0)[0]\n"},
      {"transformed into map space", {{{0, 0}, {4, 0}}}, turned, "T:(10 5)[1](10 1)[0]\n"},
      {"collinear walls from one point merge",
       {{{0, 0}, {3, 0}}, {{0, 0}, {-2, 0}}},
       Identity(),
       "T:(-2 0)[1](3 0)[0]\n"},
      {"overlapping walls in one direction keep the longer reach",
       {{{0, 0}, {3, 0}}, {{0, 0}, {5, 0}}},
       Identity(),
       "T:(0 0)[1](5 0)[0]\n"},
      {"starts sharing a coordinate snap together",
       {{{0, 0}, {0, 4}}, {{0.1f, 0}, {3, 0}}},
       Identity(),
       "T:(0 0)[2](0 4)[0](3 0)[0]\n"},
      // The last wall closes the room: two stubs a width apart.
      {"a room",
       {{{0, 0}, {4, 0}}, {{4, 0}, {4, 4}}, {{4, 4}, {0, 4}}, {{0, 4}, {0, 0}}},
       Identity(),
       "T:(0 0)[2](4 0)[1](4 4)[1](0 4)[1](0 2.15)[0](0 1.85)[0]\n"},
  };
  for (const Case& c : cases) {
    WallNetwork map, tile;
    map.Clear();
    TileOf(tile, c.walls);
    map.MergeTransformed(tile, c.transform, kW);
    EXPECT_EQ(Dump(map, 5), c.dump) << c.what;
    EXPECT_EQ(int32_t(g_WallNodeIds.size()), map.CountNodes() + tile.CountNodes()) << c.what;
  }
}

TEST(WallMerge, SnapsToNodesAndJoinsWithStubs) {
  // A wall ending within 0.6 w of a node ends on that node.
  {
    WallNetwork map, tile;
    Add(map.trees[0], 4, 0);
    TileOf(tile, {{{4.1f, 0.1f}, {4.1f, 3}}});
    map.MergeTransformed(tile, Identity(), kW);
    EXPECT_EQ(Dump(map, 5), "T:(0 0)[1](4 0)[1](4.1 3)[0]\n");
  }
  // A wall between two nodes: stubs from each, their ends w apart round the middle.
  {
    WallNetwork map, tile;
    WallNode* a = Add(map.trees[0], 4, 0);
    WallNode* b = Add(map.trees[0], 0, 4);
    TileOf(tile, {{{4, 0}, {0, 4}}});
    map.MergeTransformed(tile, Identity(), kW);
    ASSERT_EQ(a->childCount, 1);
    ASSERT_EQ(b->childCount, 1);
    const Vector2 ea = a->children[0]->GetPosition(), eb = b->children[0]->GetPosition();
    EXPECT_NEAR(Distance(ea, eb), kW, 1e-5f);
    EXPECT_NEAR((ea + eb).x * 0.5f, 2.0f, 1e-5f);
    EXPECT_NEAR((ea + eb).y * 0.5f, 2.0f, 1e-5f);
    EXPECT_NEAR(Distance(ea, Vector2(4, 0)), Distance(eb, Vector2(0, 4)), 1e-5f);
    EXPECT_EQ(map.CountNodes(), 5);
  }
  // A node with five children gets no sixth.
  {
    WallNetwork map, tile;
    WallNode* r = map.trees[0];
    const Vector2 kids[5] = {{-4, 0}, {0, -4}, {-3, -3}, {-3, 3}, {0, 4}};
    for (const Vector2& k : kids) Add(r, k.x, k.y);
    TileOf(tile, {{{0, 0}, {4, 0}}, {{4, 0}, {0, 0.05f}}});
    map.MergeTransformed(tile, Identity(), kW);
    EXPECT_EQ(r->childCount, 5);
  }
  // A wall a split point stands on gets a node inserted there.
  {
    WallNetwork map, tile;
    Add(map.trees[0], 4, 0);
    WallNode* other = new WallNode(10, 10);  // a second tree: seen by the search, not a candidate
    Add(other, 10, 14);
    map.trees.Add(other);
    TileOf(tile, {{{10.01f, 12}, {13, 12}}});
    map.MergeTransformed(tile, Identity(), kW);
    EXPECT_EQ(Dump(map, 5), "T:(0 0)[1](4 0)[0]\nT:(10 10)[1](10 12)[2](10 14)[0](13 12)[0]\n");
  }
  // Walls that touch nothing are kept as trees of their own.
  {
    WallNetwork map, tile;
    Add(map.trees[0], 4, 0);
    TileOf(tile, {{{10, 10}, {12, 10}}, {{12, 10}, {12, 12}}});
    map.MergeTransformed(tile, Identity(), kW);
    EXPECT_EQ(Dump(map, 5), "T:(0 0)[1](4 0)[0]\nT:(10 10)[1](12 10)[1](12 12)[0]\n");
  }
}

TEST(WallMerge, LeafStubsBesideANewWallMoveAlongALongEnoughWall) {
  // Leaves P (2, 0.1) and Q (2, -0.1) beside the new wall (0, 0)-(4, 0), at
  // one place along it. P's wall goes north to (2, pTop), Q's south to (2, qBottom).
  struct Case {
    const char* what;
    float pTop, qBottom;
    Vector2 p, q;
  } cases[] = {
      {"both walls shorter than 2 w: not moved", 0.5f, -0.5f, {2, 0.1f}, {2, -0.1f}},
      {"the first one's wall long enough: both move along it", 0.5f, -1.0f, {2, -0.35f}, {2, -0.55f}},
      {"else the other's wall", 1.0f, -0.5f, {2, 0.55f}, {2, 0.35f}},
  };
  for (const Case& c : cases) {
    WallNetwork map, tile;
    WallNode* top = map.trees[0];
    top->SetPosition(Vector2(2, c.pTop));
    WallNode* p = Add(top, 2, 0.1f);
    WallNode* x = Add(top, 6, c.pTop);
    WallNode* y = Add(x, 6, c.qBottom);
    WallNode* z = Add(y, 2, c.qBottom);
    WallNode* q = Add(z, 2, -0.1f);
    TileOf(tile, {{{0, 0}, {4, 0}}});
    map.MergeTransformed(tile, Identity(), kW);
    EXPECT_NEAR(p->x, c.p.x, 1e-5f) << c.what;
    EXPECT_NEAR(p->z, c.p.y, 1e-5f) << c.what;
    EXPECT_NEAR(q->x, c.q.x, 1e-5f) << c.what;
    EXPECT_NEAR(q->z, c.q.y, 1e-5f) << c.what;
  }
}

TEST(WallMerge, CleaningThatNeverSettlesIsBounded) {
  // Two parallel walls beside a third: each would move the third's start to
  // its own, back and forth for ever.
  walltest::LogCapture log;
  WallNetwork map, tile;
  map.Clear();
  TileOf(tile, {{{0, 0}, {0, 5}}, {{0, 0.1f}, {3, 0.1f}}, {{0, -0.1f}, {3, -0.1f}}});
  map.MergeTransformed(tile, Identity(), kW);
  EXPECT_NE(log.Text().find("[MapGen] WallNetwork::MergeTransformed() cleaning of segment 0 does not settle"),
            std::string::npos)
      << log.Text();
  EXPECT_GE(map.CountNodes(), 4);
  // Every wall of the tile reached the map.
  for (const Vector2& end : {Vector2(0, 5), Vector2(3, 0.1f), Vector2(3, -0.1f)}) {
    WallNode* n = nullptr;
    float t = 0;
    EXPECT_TRUE(map.FindNearest(0.1f, end, n, t)) << end.x << " " << end.y;
  }
}
