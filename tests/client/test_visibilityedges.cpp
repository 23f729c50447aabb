// The line-of-sight store (edge slots, records, owners, full tables) and its
// sweep, checked against a brute-force ray cast over the same edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "client/visibilityedges.h"
#include "common/collisionshape.h"
#include "core/net_test_support.h"
#include "visibility_test_support.h"

using vistest::Failure;

namespace {
using Loop = std::vector<Vector2>;

// Owns the point arrays UpdatePolygons reads.
struct PolygonList {
  // Holds raw pointers into storage. A growing vector moves its unique_ptrs but not the arrays
  // they own, so pointers added early stay valid, and the list is usable only while this object
  // lives.
  Array<Array<Vector2>*> list;
  std::vector<std::unique_ptr<Array<Vector2>>> storage;
  explicit PolygonList(const std::vector<Loop>& loops) {
    for (const Loop& l : loops) {
      storage.push_back(std::make_unique<Array<Vector2>>());
      for (const Vector2& p : l) storage.back()->Add(p);
      list.Add(storage.back().get());
    }
  }
};

// The PolygonList dies when this returns, so whatever a test reads afterwards has to come from the
// store's own edges.
void Add(VisibilityEdges& store, uint32_t owner, const std::vector<Loop>& loops) {
  PolygonList p(loops);
  store.UpdatePolygons(p.list, owner, VisibilityEdges::OP_ADD);
}

// A rectangle of positive signed area (seen from outside).
Loop Box(float x0, float z0, float x1, float z1) {
  // The corner order decides the facing: (0,0), (1,0), (1,1), (0,1) has signed area +1. Listing
  // them the other way round would turn every edge away from an outside eye.
  return {Vector2(x0, z0), Vector2(x1, z0), Vector2(x1, z1), Vector2(x0, z1)};
}
// A degenerate loop along z = 0, used where only slot counts matter: n points take n edge slots.
// The first point's x is x0, which lets a test tell one version of a loop from another.
Loop Points(int32_t n, float x0 = 0.0f) {
  Loop l;
  for (int32_t i = 0; i < n; ++i) l.push_back(Vector2(x0 + float(i), 0.0f));
  return l;
}

std::unique_ptr<VisibilityEdges> Store() { return std::make_unique<VisibilityEdges>(); }
}  // namespace

TEST(VisibilityEdges, FreedRangesAreReusedInRunsOfListOrderElseTheTopGrows) {
  struct {
    const char* name;
    std::vector<uint32_t> removeOrder;  // of owners 1 (6 edges at 0), 2 (4 at 6), 3 (5 at 10)
    int32_t request;
    int32_t first;
    int32_t freeLeft;
    int32_t top;
  } const kCases[] = {
      {"both adjacent ranges, the surplus lost", {1, 2}, 8, 0, 0, 15},
      {"the first range alone fits", {1, 2}, 5, 0, 1, 15},
      {"an exact fit", {1, 2}, 10, 0, 0, 15},
      {"adjacent but out of list order", {2, 1}, 8, 15, 2, 23},
      {"a run broken by a range still held", {1, 3}, 8, 15, 2, 23},
      {"no run large enough", {1, 2}, 11, 15, 2, 26},
  };
  for (const auto& c : kCases) {
    auto store = Store();
    Add(*store, 1, {Points(6)});
    Add(*store, 2, {Points(4)});
    Add(*store, 3, {Points(5)});
    ASSERT_EQ(store->GetEdgeTop(), 15);
    // The removal order becomes the order of the free list. {1, 2} lists slots 0-5 and then 6-9,
    // which join into a run of 10; {2, 1} lists 6-9 first, so the same slots do not join and a
    // request for 8 goes to the top, from 15 to 23.
    for (uint32_t owner : c.removeOrder) store->RemoveOwner(owner);
    EXPECT_EQ(store->AllocEdges(c.request), c.first) << c.name;
    // Counts ranges, not slots. Taking 8 out of the joined 10 leaves no range, so the two spare
    // slots do not come back as a smaller one.
    EXPECT_EQ(store->GetFreeRanges().Count(), c.freeLeft) << c.name;
    EXPECT_EQ(store->GetEdgeTop(), c.top) << c.name;
  }
}

TEST(VisibilityEdges, RemovingAnOwnerKeepsTheOthersInOrderWithTheirEdgesInPlace) {
  auto store = Store();
  Add(*store, 10, {Box(0, 0, 1, 1)});
  Add(*store, 20, {Box(2, 0, 3, 1), Box(4, 0, 5, 1)});
  Add(*store, 30, {Box(6, 0, 7, 1)});
  store->RemoveOwner(20);
  ASSERT_EQ(store->GetPolygonCount(), 2);
  EXPECT_EQ(store->GetPolygon(0).owner, 10u);
  EXPECT_EQ(store->GetPolygon(1).owner, 30u);
  // Removal compacts the records but not the edges: owner 10 has slots 0-3, owner 20 had 4-11, and
  // owner 30 stays at 12 although its record moves from index 3 to index 1.
  EXPECT_EQ(store->GetPolygon(1).firstEdge, 12);
  EXPECT_EQ(store->GetEdge(12).x0, 6.0f);
  // Renumbered to its new index: a polygon added at index 2 is not taken for it.
  EXPECT_EQ(store->GetEdge(12).polygon, 1);
  uint16_t first = 0, count = 0;
  EXPECT_FALSE(store->FindOwner(20, first, count));
  // A failed lookup overwrites first with 0xFFFF, so the 0 set above does not survive to be
  // mistaken for record 0.
  EXPECT_EQ(first, 0xFFFF);
  // Adding an owner again replaces its polygons.
  Add(*store, 10, {Box(0, 0, 2, 2)});
  ASSERT_TRUE(store->FindOwner(10, first, count));
  EXPECT_EQ(count, 1);
  EXPECT_EQ(store->GetPolygonCount(), 2);
}

TEST(VisibilityEdges, UpdatesRewriteInPlaceWhenTheLoopFitsElseChangeNothing) {
  struct {
    const char* name;
    int32_t added;
    int32_t updated;
    int32_t edgesAfter;
    float firstX;
  } const kCases[] = {
      {"shorter", 6, 4, 4, 10.0f},
      {"as long", 6, 6, 6, 10.0f},
      {"longer than the capacity", 6, 7, 6, 0.0f},
      {"a split loop that still fits", 600, 520, 520, 10.0f},
      {"a split loop that no longer fits", 600, 700, 600, 0.0f},
  };
  // The loops start at x = 0 when added and at x = 10 when updated, so firstX shows which version
  // the store holds after the update.
  for (const auto& c : kCases) {
    auto store = Store();
    Add(*store, 5, {Points(c.added)});
    PolygonList update({Points(c.updated, 10.0f)});
    store->UpdatePolygons(update.list, 5, VisibilityEdges::OP_UPDATE);
    uint16_t first = 0, count = 0;
    ASSERT_TRUE(store->FindOwner(5, first, count));
    int32_t edges = 0;
    // Summed over the owner's records because a long loop is split: 600 edges lie in records of
    // 255, 255 and 90. An update to 520 needs 255, 255 and 10, which fits; 700 needs 190 in the
    // last record, which does not, and all 600 old edges stay.
    for (int32_t i = first; i < first + count; ++i) edges += store->GetPolygon(i).edgeCount;
    EXPECT_EQ(edges, c.edgesAfter) << c.name;
    EXPECT_EQ(store->GetEdge(store->GetPolygon(first).firstEdge).x0, c.firstX) << c.name;
  }
}

TEST(VisibilityEdges, ALongLoopTakesSeveralRecordsOfItsOwnEdgesWithoutAChord) {
  auto store = Store();
  // A 600-point star: not convex, wound to be seen from outside.
  Loop star;
  for (int32_t i = 0; i < 600; ++i) {
    const float a = float(i) * 6.2831853f / 600.0f;
    // Even points lie at radius 2.5 and odd ones at 2, so each odd point is a notch and the
    // outline cannot count as convex. The growing angle gives the positive winding.
    const float r = i % 2 ? 2.0f : 2.5f;
    star.push_back(Vector2(r * std::cos(a), r * std::sin(a)));
  }
  Add(*store, 7, {star});
  uint16_t first = 0, count = 0;
  ASSERT_TRUE(store->FindOwner(7, first, count));
  ASSERT_EQ(count, 3);
  const int32_t sizes[3] = {255, 255, 90};
  // Runs on across the records while i restarts in each, so the records together must reproduce
  // the star in its original order.
  int32_t k = 0;
  for (int32_t r = 0; r < 3; ++r) {
    const VisibilityEdges::sPolygon& rec = store->GetPolygon(first + r);
    EXPECT_EQ(rec.edgeCount, sizes[r]);
    for (int32_t i = 0; i < rec.edgeCount; ++i, ++k) {
      const VisibilityEdges::sEdge& e = store->GetEdge(rec.firstEdge + i);
      ASSERT_EQ(Vector2(e.x0, e.z0), star[k]);
      // The last edge of a record ends at the first point of the next one: edge 254 ends at
      // star[255], not back at star[0]. Only edge 599 wraps round. A record closed on itself would
      // add a chord through the star and block sight there.
      ASSERT_EQ(Vector2(e.x1, e.z1), star[(k + 1) % 600]);
      EXPECT_EQ(e.convex, 0);
    }
  }
  // The sweep sees the whole star: from outside and from inside.
  store->ResetForMap(40, 40);
  Add(*store, 7, {star});
  std::vector<Failure> failures;
  Array<Vector2> polygon;
  for (const Vector2 eye : {Vector2(6, 1), Vector2(0.1f, 0.2f), Vector2(-3, -4)}) {
    store->ComputeAround(eye, 1000.0f, polygon);  // beyond every edge
    const auto edges = vistest::FrontEdges(*store, eye, 0);
    // The return value is the number of comparisons made. The lower limit keeps the test from
    // passing when nearly all of them were skipped.
    EXPECT_GT(vistest::CompareWithBruteForce(polygon, eye, edges, 1000.0f, 720, failures, "star"), 300);
  }
  for (const Failure& f : failures) ADD_FAILURE() << f.what;
}

TEST(VisibilityEdges, FullTablesRefuseTheWholeAddAndLeaveTheOthersAlone) {
  // Has to exist before the first refusal below, since the last check of the test looks for that
  // message.
  nettest::LogCapture log;
  // Edges: the top reaches the last usable slot, 16383 stays the list head.
  {
    auto store = Store();
    Add(*store, 1, {Points(200)});
    // Takes all that is left, slots 200 to 16382, so from here on only freed ranges can serve a
    // request.
    const uint16_t taken = store->AllocEdges(VisibilityEdges::kUsableEdges - 200);
    EXPECT_EQ(taken, 200);
    EXPECT_EQ(store->GetEdgeTop(), 16383);
    EXPECT_EQ(store->AllocEdges(1), VisibilityEdges::kNoEdge);
    store->RemoveOwner(1);
    Add(*store, 2, {Points(150), Points(60)});  // 210 > the 200 freed
    uint16_t first = 0, count = 0;
    EXPECT_FALSE(store->FindOwner(2, first, count));
    // The first loop of 150 would have fitted on its own, but the owner is refused as a whole, so
    // no record of it remains either.
    EXPECT_EQ(store->GetPolygonCount(), 0);
    EXPECT_EQ(store->GetFreeRanges().Count(), 1);  // nothing taken
    Add(*store, 3, {Points(200)});                 // fits the freed run
    EXPECT_TRUE(store->FindOwner(3, first, count));
    // No room above the top for the cone's arc: the cone goes without it.
    Array<Vector2> out;
    store->ComputeCone(Vector3(0, 0, 5), Vector3(1, 0, 0), 60.0f, 0.0f, out);
    // key >> 1 is the edge's slot and the low bit is left to tell its two ends apart. An arc
    // stored in spite of the full table would show up here as slot 16383 or above.
    for (const VisibilityEdges::sEndpoint& e : store->endpoints) EXPECT_LT(e.key >> 1, 16383);
  }
  // The arc's five points fit exactly below the list head.
  {
    auto store = Store();
    store->ResetForMap(20, 20);
    // The map's border already holds slots 0-3, so this range starts at 4 and brings the top to
    // 16379. Five arc points make four edges, which then fill 16379 to 16382.
    ASSERT_EQ(store->AllocEdges(16379 - 4), 4);
    Array<Vector2> out;
    store->ComputeCone(Vector3(0, 0, 0), Vector3(1, 0, 0), 60.0f, 0.0f, out);
    int32_t highest = 0;
    for (const VisibilityEdges::sEndpoint& e : store->endpoints) highest = std::max(highest, int32_t(e.key >> 1));
    EXPECT_EQ(highest, 16382);
  }
  // Records: the 2049th is refused, with everything of that owner.
  {
    auto store = Store();
    // 2047 boxes use only 8188 edge slots, so it is the record table that runs out in this block
    // and not the edges.
    for (uint32_t owner = 1; owner <= 2047; ++owner) Add(*store, owner, {Box(0, 0, 1, 1)});
    const int32_t top = store->GetEdgeTop();
    // Two records are asked for while one is free. Storing the first box alone would pass the
    // record limit but leave the owner half present.
    Add(*store, 5000, {Box(0, 0, 1, 1), Box(2, 2, 3, 3)});
    EXPECT_EQ(store->GetPolygonCount(), 2047);
    // The edge slots must be untouched as well; otherwise each refused add would use some up for
    // good.
    EXPECT_EQ(store->GetEdgeTop(), top);
    Add(*store, 5001, {Box(0, 0, 1, 1)});
    EXPECT_EQ(store->GetPolygonCount(), 2048);
    EXPECT_EQ(store->GetPolygon(2046).owner, 2047u);
  }
  // Rate-limited: the first refusal of the second is told.
  EXPECT_TRUE(log.Has("the occluders of 2 are left out"));
}

TEST(VisibilityEdges, PointsThatAreNotFiniteAreNotStored) {
  auto store = Store();
  Add(*store, 4, {{Vector2(0, 0), Vector2(NAN, 1), Vector2(2, 0), Vector2(2, INFINITY), Vector2(2, 2)}});
  uint16_t first = 0, count = 0;
  ASSERT_TRUE(store->FindOwner(4, first, count));
  const VisibilityEdges::sPolygon& r = store->GetPolygon(first);
  // The loop closes over the dropped points: (0,0), (2,0) and (2,2) remain and are joined by three
  // edges.
  ASSERT_EQ(r.edgeCount, 3);
  for (int32_t i = 0; i < r.edgeCount; ++i) {
    const VisibilityEdges::sEdge& e = store->GetEdge(r.firstEdge + i);
    EXPECT_TRUE(std::isfinite(e.x0) && std::isfinite(e.z0) && std::isfinite(e.x1) && std::isfinite(e.z1)) << i;
  }
}

TEST(VisibilityEdges, EntityOutlinesTakeTheirShapesCapacities) {
  struct {
    uint32_t kind;
    float radius;
    // Slots reserved for the shape, which can exceed the edges in use now. An unturned box shows 4
    // corners from above, but a tilted one can show 6, so the spare slots let it turn without
    // moving in the table.
    int32_t capacity;
    int32_t edges;
  } const kCases[] = {
      {CollisionShape::KIND_SPHERE, 0.5f, 12, 12},  {CollisionShape::KIND_SPHERE, 1.5f, 24, 24},
      {CollisionShape::KIND_SPHERE, 2.5f, 36, 36},  {CollisionShape::KIND_BOX, 0.0f, 6, 4},
      {CollisionShape::KIND_CAPSULE, 0.3f, 36, 12}, {CollisionShape::KIND_MESH, 0.0f, 0, 0},
  };
  auto store = Store();
  std::vector<CollisionShape> shapes(sizeof(kCases) / sizeof(kCases[0]));
  std::vector<const CollisionShape*> pointers;
  for (size_t i = 0; i < shapes.size(); ++i) {
    shapes[i].kind = kCases[i].kind;
    shapes[i].radius = kCases[i].radius;
    shapes[i].halfExtents = Vector3(0.5f, 0.5f, 0.5f);
    // m[3] is the translation along x, so the shapes stand 10 apart and their outlines stay
    // separate.
    shapes[i].transform.m[3] = float(i) * 10.0f;
    pointers.push_back(&shapes[i]);
  }
  Matrix3x4 world;
  store->UpdateEntityOutlines(pointers.data(), int32_t(pointers.size()), world, 9, VisibilityEdges::OP_ADD);
  // The mesh gets a record too, although it has no edges. This keeps record i matched to shape i.
  ASSERT_EQ(store->GetPolygonCount(), int32_t(shapes.size()));
  int32_t slot = 0;
  for (size_t i = 0; i < shapes.size(); ++i) {
    const VisibilityEdges::sPolygon& r = store->GetPolygon(int32_t(i));
    EXPECT_EQ(r.capacity, kCases[i].capacity) << i;
    EXPECT_EQ(r.edgeCount, kCases[i].edges) << i;
    EXPECT_EQ(r.firstEdge, slot) << i;
    // Advances by capacity and not by edge count: the box starts at 12 + 24 + 36 = 72 and the
    // capsule at 78, not 76.
    slot += kCases[i].capacity;
    // A record without edges has no slot of its own to read.
    if (r.edgeCount > 0) {
      EXPECT_EQ(store->GetEdge(r.firstEdge).convex, 1);
    }
  }
  // An update moves the outlines in place.
  world.m[11] = 3.0f;
  store->UpdateEntityOutlines(pointers.data(), int32_t(pointers.size()), world, 9, VisibilityEdges::OP_UPDATE);
  EXPECT_EQ(store->GetEdgeTop(), slot);
  // Record 3 is the box. Its first edge lies half an extent before its centre, so moving the world
  // by 3 along z takes z0 from -0.5 to 2.5.
  EXPECT_NEAR(store->GetEdge(store->GetPolygon(3).firstEdge).z0, 2.5f, 1e-5f);
}

TEST(VisibilityEdges, TheConeBoundsArcHasItsPointCount) {
  struct {
    float radius;
    int32_t points;
  } const kCases[] = {{0.0f, 5}, {0.1f, 5}, {0.4f, 12}, {0.65f, 20}, {3.0f, 20}};
  for (const auto& c : kCases) {
    auto store = Store();
    store->ResetForMap(20, 20);
    Array<Vector2> out;
    store->ComputeCone(Vector3(0, 0, 0), Vector3(1, 0, 0), 60.0f, c.radius, out);
    int32_t bound = 0;
    // The arc's edges sit above the allocated top as temporary ones, so comparing slots with the
    // top separates them from the border's edges.
    for (const VisibilityEdges::sEndpoint& e : store->endpoints) bound += (e.key >> 1) >= store->GetEdgeTop();
    // n points in an open chain give n - 1 edges with two endpoints each: 5 points give 8
    // endpoints, 20 give 38.
    EXPECT_EQ(bound, 2 * c.points - 2) << c.radius;
  }
}

TEST(VisibilityEdges, ABareMapConeMeetsTheBorderAheadAndTheArcBehind) {
  auto store = Store();
  store->ResetForMap(20, 20);
  Array<Vector2> out;
  store->ComputeCone(Vector3(0, 0, 0), Vector3(1, 0, 0), 60.0f, 0.0f, out);
  ASSERT_GT(out.Count(), 5);
  EXPECT_EQ(out[0], Vector2(0, 0));
  int32_t onBorder = 0, onArc = 0;
  for (int32_t i = 1; i < out.Count(); ++i) {
    const float d = out[i].Length();
    // A 20 by 20 map is centred on the origin, so the border ahead is at x = 10. Any vertex not on
    // it must belong to the arc.
    if (std::fabs(out[i].x - 10.0f) < 1e-4f) {
      ++onBorder;
      // Half of 60 degrees is 0.5236 rad, so the cone's sides meet the border at y = 5.77 and
      // -5.77. The y of a Vector2 holds the map's z.
      EXPECT_NEAR(std::fabs(out[i].y), 10.0f * std::tan(0.5236f), 1e-2f);
    } else {
      ++onArc;
      // With a radius of 0 the arc still stands 0.05 from the eye.
      EXPECT_NEAR(d, 0.05f, 1e-3f) << i;
    }
  }
  EXPECT_GE(onBorder, 2);
  EXPECT_GE(onArc, 5);

  // A full circle without radius adds no bounds; the border is seen from inside.
  store->ComputeCone(Vector3(1, 0, 2), Vector3(0, 0, 1), 360.0f, 0.0f, out);
  for (const VisibilityEdges::sEndpoint& e : store->endpoints) EXPECT_LT(e.key >> 1, store->GetEdgeTop());
  // The larger of |x| and |y| is 10 all along the square border, corners included. It holds with
  // the eye at (1, 2) because the polygon is in map coordinates, not relative to the eye.
  for (int32_t i = 1; i < out.Count(); ++i)
    EXPECT_NEAR(std::fmax(std::fabs(out[i].x), std::fabs(out[i].y)), 10.0f, 1e-3f);
}

TEST(VisibilityEdges, BadEyesAndDirectionsGiveTheEyeAlone) {
  auto store = Store();
  store->ResetForMap(20, 20);
  struct {
    Vector3 eye, direction;
  } const kCases[] = {
      {Vector3(NAN, 0, 0), Vector3(1, 0, 0)},
      {Vector3(0, 0, INFINITY), Vector3(1, 0, 0)},
      {Vector3(0, 0, 0), Vector3(0, 1, 0)},  // nothing on the ground
      {Vector3(0, 0, 0), Vector3(NAN, 0, 1)},
  };
  Array<Vector2> out;
  for (const auto& c : kCases) {
    store->ComputeCone(c.eye, c.direction, 90.0f, 1.0f, out);
    // out is shared by all the cases, so a count of 1 each time also shows that a query replaces
    // the old contents and does not append.
    EXPECT_EQ(out.Count(), 1);
  }
  // Out-of-range fields of view and radii are clamped: 720 is a full circle.
  Array<Vector2> full;
  store->ComputeCone(Vector3(0, 0, 0), Vector3(1, 0, 0), 360.0f, 0.0f, full);
  store->ComputeCone(Vector3(0, 0, 0), Vector3(1, 0, 0), 720.0f, -3.0f, out);
  ASSERT_EQ(out.Count(), full.Count());
  // Exact equality is intended: after clamping, both calls work on the same numbers, with the
  // radius of -3 taken as 0.
  for (int32_t i = 0; i < out.Count(); ++i) EXPECT_EQ(out[i], full[i]);
}

TEST(VisibilityEdges, TheCircleClipFollowsTheRadiusBetweenFarWalls) {
  auto store = Store();
  store->ResetForMap(20, 20);
  Array<Vector2> out;
  // The nearest border is 10 away, so the radius of 5 is the limit in every direction and each
  // vertex after the eye has to lie on the circle.
  store->ComputeAround(Vector2(0, 0), 5.0f, out);
  ASSERT_GT(out.Count(), 60);
  for (int32_t i = 1; i < out.Count(); ++i) EXPECT_NEAR(out[i].Length(), 5.0f, 1e-4f) << i;
  // Fewer than three points: the first alone.
  Array<Vector2> two;
  two.Add(Vector2(1, 1));
  two.Add(Vector2(3, 1));
  store->ClipToRadius(two, 1.0f);
  ASSERT_EQ(two.Count(), 1);
  EXPECT_EQ(two[0], Vector2(1, 1));
}

TEST(VisibilityEdges, WallsBeyondACirclesRadiusAreLeftOutOfItsSweep) {
  // One box within reach; 300 more out of reach change nothing, not even the
  // rim's samples, and a box that only touches the rim still counts.
  auto near = Store();
  near->ResetForMap(100, 100);
  Add(*near, 1, {Box(2, -1, 3, 1)});
  auto crowded = Store();
  crowded->ResetForMap(100, 100);
  Add(*crowded, 1, {Box(2, -1, 3, 1)});
  for (int32_t i = 0; i < 300; ++i) {
    // Ten rows of 30 boxes, with x from -45 to 42 and z from 12 to 39. The nearest one starts at x
    // = 0, z = 12, which is beyond the first radius of 8.
    const float x = -45.0f + 3.0f * float(i % 30), z = 12.0f + 3.0f * float(i / 30);
    Add(*crowded, uint32_t(10 + i), {Box(x, z, x + 1.0f, z + 1.0f)});
  }
  Array<Vector2> alone, among;
  near->ComputeAround(Vector2(0, 0), 8.0f, alone);
  crowded->ComputeAround(Vector2(0, 0), 8.0f, among);
  ASSERT_EQ(among.Count(), alone.Count());
  for (int32_t i = 0; i < among.Count(); ++i) EXPECT_EQ(among[i], alone[i]) << i;
  crowded->ComputeAround(Vector2(0, 0), 12.5f, among);  // the first row of boxes starts 12 m away
  near->ComputeAround(Vector2(0, 0), 12.5f, alone);
  // The counterpart to the equality above: once the radius reaches the first row the results must
  // differ, which shows that the boxes really are in the store.
  EXPECT_NE(among.Count(), alone.Count());
}

TEST(VisibilityEdges, TheHighlightOutlineIsAHalfEllipseAhead) {
  auto store = Store();
  store->ResetForMap(40, 40);
  Add(*store, 3, {Box(2, -1, 3, 1)});
  const Vector2 c(0, 0), u(1, 0), side(0, 1);
  // The collecting loop appends to the same endpoint list for each polygon, so it has to start
  // empty.
  store->ClearEndpoints();
  for (int32_t i = 0; i < store->GetPolygonCount(); ++i) {
    const VisibilityEdges::sPolygon& r = store->GetPolygon(i);
    // The bounds -side and side are opposite directions, which makes the cone the half plane ahead
    // of c.
    store->CollectConeEdges(r.firstEdge, r.firstEdge + r.edgeCount, c, u, side * -1.0f, side, store->endpoints);
  }
  // The sweep must come first: it fills highlight with the visible polygon, and the next call
  // shapes that same array into the outline.
  store->Sweep(c, store->highlight);
  store->BuildHighlightOutline(u, 4.0f, 6.0f);
  ASSERT_GT(store->highlight.Count(), 10);
  bool sawBox = false;
  for (int32_t i = 1; i < store->highlight.Count(); ++i) {
    const Vector2 p = store->highlight[i];
    EXPECT_GE(p.x, -1e-4f) << i;  // nothing behind
    // Inside the ellipse of 4 across and 6 along.
    EXPECT_LE((p.x / 6.0f) * (p.x / 6.0f) + (p.y / 4.0f) * (p.y / 4.0f), 1.0f + 1e-3f) << i;
    // Looks for a vertex on the box's near face, x = 2. The strict limit on y leaves out the
    // corners at y = 1 and y = -1, so only a point within the face counts.
    sawBox |= std::fabs(p.x - 2.0f) < 1e-4f && std::fabs(p.y) < 1.0f;
  }
  EXPECT_TRUE(sawBox);
}

namespace {
// Non-crossing boxes (convex) and bands (several loops, not convex) in the
// cells of a grid, each an owner.
struct Scene {
  std::vector<std::vector<Loop>> owners;
};

Scene MakeScene(uint32_t seed, int32_t cells, float cellSize) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  Scene s;
  // Centres the grid on the map: 8 cells of 3 start at -12, and the first cell's centre is at
  // -10.5.
  const float origin = -0.5f * cells * cellSize;
  for (int32_t i = 0; i < cells; ++i)
    for (int32_t j = 0; j < cells; ++j) {
      if (unit(rng) < 0.3f) continue;  // room to see through
      const float cx = origin + (i + 0.5f) * cellSize, cz = origin + (j + 0.5f) * cellSize;
      if (unit(rng) < 0.6f) {
        // A turned box within its cell.
        const float hx = 0.1f + 0.25f * cellSize * unit(rng), hz = 0.1f + 0.25f * cellSize * unit(rng);
        // In a cell of 3 the half sizes stay below 0.85, so a corner is at most about 1.2 from the
        // centre. That is less than the 1.5 to the cell's side, so no turn can make boxes of
        // neighbouring cells cross.
        const float a = 6.2831853f * unit(rng), ca = std::cos(a), sa = std::sin(a);
        Loop l;
        // Turning keeps the winding, so these loops face outwards like those from Box.
        for (const Vector2 corner : {Vector2(-hx, -hz), Vector2(hx, -hz), Vector2(hx, hz), Vector2(-hx, hz)})
          l.push_back(Vector2(cx + corner.x * ca - corner.y * sa, cz + corner.x * sa + corner.y * ca));
        s.owners.push_back({l});
      } else {
        // An L-shaped band and a thin bar beside it.
        const float q = 0.45f * cellSize, w = 0.1f + 0.1f * unit(rng);
        const Loop l = {Vector2(cx - q, cz - q), Vector2(cx, cz - q), Vector2(cx, cz - q + w),
                        Vector2(cx - q + w, cz - q + w), Vector2(cx - q + w, cz), Vector2(cx - q, cz)};
        // Both loops go to one owner, so removing it must drop two records. The band stays at or
        // below cx and cz while the bar starts 0.1 beyond them, so the two cannot touch.
        s.owners.push_back({l, Box(cx + 0.1f, cz + 0.1f, cx + q, cz + 0.1f + w)});
      }
    }
  return s;
}

struct ConeCase {
  float fov, radius;
  Vector3 direction;
};

// Runs each cone, and optionally a circle, from each eye and checks the result against the brute
// force. compared and failures are added to and never reset, so one test can total them over
// several calls.
void CompareQueries(VisibilityEdges& store, const std::vector<Vector2>& eyes, const std::vector<ConeCase>& cones,
                    bool around, int32_t& compared, std::vector<Failure>& failures, const char* label) {
  Array<Vector2> polygon;
  for (const Vector2& eye : eyes) {
    for (const ConeCase& c : cones) {
      store.ComputeCone(Vector3(eye.x, 1.5f, eye.y), c.direction, c.fov, c.radius, polygon);
      const bool bounded = c.fov < 360.0f;
      // The arc's edges are part of what the sweep saw, so the brute force needs them too: points
      // less one, read after the query and before the next one replaces them. The 360 degree case
      // in use has radius 0, which adds no bounds and so matches the 0 here.
      const auto edges = vistest::FrontEdges(store, eye, bounded ? vistest::ArcPoints(c.radius) - 1 : 0);
      compared += vistest::CompareWithBruteForce(
          polygon, eye, edges, 0.0f, 720, failures,
          std::string(label) + " eye " + std::to_string(eye.x) + "," + std::to_string(eye.y) + " fov " +
              std::to_string(c.fov) + " r " + std::to_string(c.radius));
    }
    if (around) {
      // Beyond every edge: the clip only adds samples on the polygon (its
      // radius is checked on its own).
      store.ComputeAround(eye, 100.0f, polygon);
      const auto edges = vistest::FrontEdges(store, eye, 0);
      compared += vistest::CompareWithBruteForce(polygon, eye, edges, 100.0f, 720, failures,
                                                 std::string(label) + " around " + std::to_string(eye.x) + "," +
                                                     std::to_string(eye.y));
    }
  }
}
}  // namespace

TEST(VisibilityEdges, SeededBoxesAndBandsAgreeWithTheBruteForceAlsoAfterRemovals) {
  const std::vector<ConeCase> cones = {
      {30.0f, 0.0f, Vector3(1, 0, 0)},    {90.0f, 0.65f, Vector3(-1, 0, 0)}, {359.0f, 3.0f, Vector3(0, 0, 1)},
      {360.0f, 0.0f, Vector3(1, 0, 1)},   {90.0f, 3.0f, Vector3(-1, 0, -1e-3f)},
      {200.0f, 0.65f, Vector3(0.3f, 0, -1)},
  };
  std::vector<Failure> failures;
  int32_t compared = 0;
  for (uint32_t seed : {1u, 2u, 3u}) {
    auto store = Store();
    store->ResetForMap(30, 30);
    // The grid spans -12 to 12, inside the border at 15, so no obstacle crosses the map's edge.
    const Scene scene = MakeScene(seed, 8, 3.0f);
    for (size_t i = 0; i < scene.owners.size(); ++i) Add(*store, uint32_t(100 + i), scene.owners[i]);
    // A generator of its own, so the eyes do not depend on how many numbers the scene drew. The
    // same eyes serve all three comparisons of a seed.
    std::mt19937 rng(seed * 77);
    std::uniform_real_distribution<float> at(-13.0f, 13.0f);
    std::vector<Vector2> eyes;
    for (int32_t k = 0; k < 6; ++k) eyes.push_back(Vector2(at(rng), at(rng)));
    CompareQueries(*store, eyes, cones, true, compared, failures, "seeded");
    // Every third owner out, then back in another order: freed runs reused.
    for (size_t i = 0; i < scene.owners.size(); i += 3) store->RemoveOwner(uint32_t(100 + i));
    CompareQueries(*store, eyes, cones, true, compared, failures, "removed");
    // Testing before the decrement lets the unsigned index reach 0 and then stop. The owners
    // return highest first, against the order of their removal, so they need not get their old
    // slots back.
    for (size_t i = scene.owners.size(); i-- > 0;)
      if (i % 3 == 0) Add(*store, uint32_t(100 + i), scene.owners[i]);
    CompareQueries(*store, eyes, cones, true, compared, failures, "re-added");
  }
  // There are 3 seeds, 3 states, 6 eyes and 7 queries, 378 in all, so this asks for about 265
  // comparisons per query on average.
  EXPECT_GT(compared, 100000);
  for (const Failure& f : failures) ADD_FAILURE() << f.what;
}
