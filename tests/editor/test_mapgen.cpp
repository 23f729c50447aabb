// The map generator on tiles built in code (sizes and anchors, no entities):
// its random sequence, placement geometry, fit test, candidates, limits,
// completeness and whole runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/editor/mapgen.h"
#include "client/editor/mapgen_tiles.h"
#include "core/net_test_support.h"

namespace {
// A door at a tile-local position. As the door helpers use it, direction 0 lies on the side x = w,
// 1 on z = h, 2 on x = 0 and 3 on z = 0, so the opposite of d is (d + 2) & 3.
struct Anchor {
  float x, z;
  uint8_t direction;
};

// A library of tiles made in code.
struct Library {
  MapGenTileSet set;
  // The new tile is handed to the set as a pointer and known from then on by the returned index.
  // Its anchors all share anchorTags, which are separate from the tile's own tags.
  int32_t Add(float w, float h, const char* tags, std::vector<Anchor> anchors, const char* anchorTags = "room") {
    sMapGenTile* t = new sMapGenTile;
    t->width = w;
    t->height = h;
    t->tags = Tags_ParseList(tags);
    for (const Anchor& a : anchors) {
      sMapGenPoint p;
      p.x = a.x;
      p.z = a.z;
      p.direction = a.direction;
      p.optional = 1;
      p.tags = Tags_ParseList(anchorTags);
      t->anchors.Add(p);
    }
    const int32_t index = set.tiles.Add(t);
    // Lists the tile under each of its tags: "room,office" puts its index in two lists. Next(i +
    // 1) steps past the tag just handled, and the list grows first because a tag number may lie
    // beyond its end.
    for (int32_t i = t->tags.Next(0); i >= 0; i = t->tags.Next(i + 1)) {
      if (i >= set.tagTiles.Count()) set.tagTiles.Resize(i + 1);
      set.tagTiles[i].Add(index);
    }
    return index;
  }
  sMapGenTile& Tile(int32_t i) { return *set.tiles[i]; }
};

// Returns void because ASSERT_TRUE requires it; a failed assertion leaves only this helper, not
// the calling test. The first corner is repeated to close the outline.
void Square(MapGen& g, float x0, float z0, float x1, float z1) {
  g.outline = {{x0, z0}, {x1, z0}, {x1, z1}, {x0, z1}, {x0, z0}};
  ASSERT_TRUE(g.SetupArea());
}

// An anchor in map coordinates. Owner -1 marks a root that belongs to no placed tile; other values
// stand for a tile's uid.
MapGen::sAnchor Open(float x, float z, uint8_t direction, const char* tags, int32_t owner = -1) {
  MapGen::sAnchor a;
  a.x = x;
  a.z = z;
  a.direction = direction;
  a.tags = Tags_ParseList(tags);
  a.owner = owner;
  return a;
}

MapGen::sRect Rect(float x0, float z0, float x1, float z1) {
  MapGen::sRect r;
  r.x0 = x0, r.z0 = z0, r.x1 = x1, r.z1 = z1;
  return r;
}

// A 4 x 4 room with a door in the middle of every side.
std::vector<Anchor> FourDoors(float w = 4.0f, float h = 4.0f) {
  return {{w, h / 2, 0}, {w / 2, h, 1}, {0, h / 2, 2}, {w / 2, 0, 3}};
}

// Doors in the middle of every 4 m of every side, so tiles line up on a 4 m grid.
std::vector<Anchor> GridDoors(float w, float h) {
  std::vector<Anchor> out;
  // Starts half a cell in: h = 8 gives doors at z = 2 and 6, w = 4 just one at x = 2, so a 4 x 8
  // tile gets six doors.
  for (float z = 2.0f; z < h; z += 4.0f) out.push_back({w, z, 0});
  for (float x = 2.0f; x < w; x += 4.0f) out.push_back({x, h, 1});
  for (float z = 2.0f; z < h; z += 4.0f) out.push_back({0.0f, z, 2});
  for (float x = 2.0f; x < w; x += 4.0f) out.push_back({x, 0.0f, 3});
  return out;
}

// The step cap keeps a run that never settles from hanging the test: it then returns a state that
// is neither done nor failed, and the caller's comparison fails.
int32_t RunToEnd(MapGen& g) {
  while (g.state != MapGen::STATE_DONE && g.state != MapGen::STATE_FAILED && g.steps < 200000) g.Step();
  return g.state;
}
}  // namespace

TEST(MapGen, RandomIsSquirrelNoiseOfSeedAndCounter) {
  MapGen g;
  EXPECT_EQ(g.counter, 1223u);
  // Exact values on purpose: a change to the noise or to the starting counter would give every
  // seed a different map. Each draw moves the counter on by one, 1223 to 1225 after two.
  EXPECT_EQ(g.Random(), 2631669316u);
  EXPECT_EQ(g.Random(), 2560205005u);
  EXPECT_EQ(g.counter, 1225u);
  struct Case {
    uint32_t seed, value;
  };
  for (const Case& c : {Case{1, 1641301365u}, Case{7, 2678475312u}}) {
    g.seed = c.seed;
    g.Reset();
    EXPECT_EQ(g.Random(), c.value) << c.seed;
  }
}

TEST(MapGen, TurnsMapPointsAndRectanglesOddTurnsOnTheNegativeXSide) {
  struct Case {
    int32_t turn;
    Vector2 point;
    MapGen::sRect rect;
  };
  // A 4 x 2 tile, its point (1, 0.5), placed at (10, 20).
  const Case cases[] = {
      {0, {1.0f, 0.5f}, Rect(10, 20, 14, 22)},
      {1, {-0.5f, 1.0f}, Rect(8, 20, 10, 24)},
      {2, {3.0f, 1.5f}, Rect(10, 20, 14, 22)},
      {3, {-1.5f, 3.0f}, Rect(8, 20, 10, 24)},
  };
  for (const Case& c : cases) {
    // With w = 4 and h = 2, turn 1 maps (x, z) to (-z, x), turn 2 to (w - x, h - z) and turn 3 to
    // (z - h, w - x); the last gives (-1.5, 3) for (1, 0.5).
    const Vector2 o = MapGen_TurnOffset(1.0f, 0.5f, 4.0f, 2.0f, c.turn);
    EXPECT_FLOAT_EQ(o.x, c.point.x) << c.turn;
    EXPECT_FLOAT_EQ(o.y, c.point.y) << c.turn;
    // Odd turns swap the sides and grow towards negative x from the placing point: x runs from 10
    // - 2 = 8 to 10, z from 20 to 24.
    const MapGen::sRect r = MapGen::PlacedRect(4.0f, 2.0f, c.turn, 10.0f, 20.0f);
    EXPECT_FLOAT_EQ(r.x0, c.rect.x0) << c.turn;
    EXPECT_FLOAT_EQ(r.z0, c.rect.z0) << c.turn;
    EXPECT_FLOAT_EQ(r.x1, c.rect.x1) << c.turn;
    EXPECT_FLOAT_EQ(r.z1, c.rect.z1) << c.turn;
    // The turned point stays inside the turned rectangle's frame.
    EXPECT_TRUE(10.0f + o.x >= r.x0 && 10.0f + o.x <= r.x1 && 20.0f + o.y >= r.z0 && 20.0f + o.y <= r.z1);
  }
}

TEST(MapGen, TheFitTestKeepsTilesInsideApartAndConnected) {
  Library lib;
  const int32_t plain = lib.Add(4, 4, "room", {});
  const int32_t office = lib.Add(4, 4, "room,office", {});
  const int32_t windowed = lib.Add(4, 4, "room", {});
  sMapGenPoint w;
  // The window sits on the tile's x = 0 side, so placed at x = 4 it touches the tile covering 0 to
  // 4, while at x = 8 there are 4 m of free space before it.
  w.x = 0.0f;
  w.z = 2.0f;
  lib.Tile(windowed).windowPoints.Add(w);
  const int32_t twoDoors = lib.Add(4, 4, "room", {{0, 2, 2}, {4, 2, 0}});

  MapGen g(&lib.set);
  Square(g, 0, 0, 20, 10);
  g.placedRects.push_back(Rect(0, 0, 4, 4));
  struct Case {
    const char* what;
    int32_t tile;
    float x, z;
    bool fits;
  };
  // At 3.99 the overlap is 0.01, at 3.9 it is 0.1. A tile at 17 ends at 21, past the outline's 20,
  // and one at 21 lies wholly outside.
  const Case cases[] = {
      {"touching edges", plain, 4.0f, 0.0f, true},
      {"overlap within 0.02", plain, 3.99f, 0.0f, true},
      {"overlap beyond 0.02", plain, 3.9f, 0.0f, false},
      {"across the outline", plain, 17.0f, 0.0f, false},
      {"outside the outline", plain, 21.0f, 0.0f, false},
      {"a window into a placed tile", windowed, 4.0f, 0.0f, false},
      {"a window into the open", windowed, 8.0f, 0.0f, true},
  };
  for (const Case& c : cases) EXPECT_EQ(g.FitTest(c.tile, 0, c.x, c.z), c.fits) << c.what;

  // A required point takes only tiles of its tags; a blocked point none.
  MapGen::sRequiredPoint q;
  // Inside the rectangle 8 to 12 by 0 to 4 that both tiles would cover, so only their tags can
  // decide the result.
  q.x = 10.0f;
  q.z = 1.0f;
  q.tags = Tags_ParseList("office");
  g.required.push_back(q);
  EXPECT_FALSE(g.FitTest(plain, 0, 8.0f, 0.0f));
  EXPECT_TRUE(g.FitTest(office, 0, 8.0f, 0.0f));
  g.required.clear();
  // The office tile also carries this point's "room" tag and is still refused.
  g.blocked.push_back(Open(10.0f, 1.0f, 0, "room"));
  EXPECT_FALSE(g.FitTest(office, 0, 8.0f, 0.0f));
  g.blocked.clear();

  // Every open anchor on its boundary must be met; a second anchor must not
  // end inside a placed tile unless a connection point is there.
  g.placedRects.push_back(Rect(8, 0, 12, 4));
  // The placed tiles leave a gap from x = 4 to 8. A tile put there must have a door at (4, 2); the
  // west door of twoDoors meets it, but its east door lands on (8, 2), at the edge of the next
  // tile.
  g.open.push_back(Open(4.0f, 2.0f, 0, "room", 1));
  EXPECT_TRUE(g.FitTest(plain, 0, 12.0f, 0.0f)) << "no anchor on its boundary";
  EXPECT_FALSE(g.FitTest(plain, 0, 4.0f, 0.0f)) << "the open anchor unmet";
  EXPECT_FALSE(g.FitTest(twoDoors, 0, 4.0f, 0.0f)) << "the second door runs into the tile beside";
  g.connections.push_back(Open(8.0f, 2.0f, 0, "room", 2));
  EXPECT_TRUE(g.FitTest(twoDoors, 0, 4.0f, 0.0f)) << "met by a connection point";
}

TEST(MapGen, CandidatesFaceTheOpenAnchorAndRespectLimits) {
  Library lib;
  lib.Add(4, 4, "room", {{0, 2, 2}});
  MapGen g(&lib.set);
  Square(g, -20, -20, 20, 20);
  std::vector<uint32_t> found;
  // Direction 4 stands for any direction. A candidate keeps its turn in the top 8 bits, and each
  // search replaces the previous contents of found.
  g.FindCandidates(Open(5.0f, 5.0f, 4, "room"), found);
  ASSERT_EQ(found.size(), 4u) << "any direction: all four tried";
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(found[i] >> 24, i);
  g.FindCandidates(Open(5.0f, 5.0f, 1, "room"), found);
  ASSERT_EQ(found.size(), 1u);
  int32_t tile = 0, turn = 0;
  float x = 0, z = 0;
  g.Resolve(found[0], 5.0f, 5.0f, tile, turn, x, z);
  // A turn adds to a door's direction modulo 4. The door starts at 2 and must face 3 to oppose
  // direction 1, which makes the turn 1.
  EXPECT_EQ((2 + turn) & 3, 3) << "the tile's door faces back at the anchor";
  g.FindCandidates(Open(5.0f, 5.0f, 1, "office"), found);
  EXPECT_TRUE(found.empty()) << "no tile of that tag";

  // A limit of maximum 1: no second tile of its tags.
  MapGen::sLimit limit;
  limit.tags = Tags_ParseList("room");
  limit.maximum = 1;
  g.limits.push_back(limit);
  g.FindCandidates(Open(5.0f, 5.0f, 1, "room"), found);
  ASSERT_EQ(found.size(), 1u);
  g.PlaceTile(found[0], 5.0f, 5.0f);
  EXPECT_EQ(g.limits[0].count, 1);
  // Far from the placed tile and inside the area, so the limit, not an overlap, empties the
  // result.
  g.FindCandidates(Open(-10.0f, -10.0f, 1, "room"), found);
  EXPECT_TRUE(found.empty());
}

TEST(MapGen, CompletenessNeedsCoverageMinimumsAndNoEnclosedPocket) {
  Library lib;
  lib.Add(4, 4, "room", {});
  MapGen g(&lib.set);
  Square(g, 0, 0, 10, 10);
  struct Case {
    const char* what;
    std::vector<MapGen::sRect> rects;
    bool complete;
  };
  // The area is 100. The pocket and the gap both leave 1 uncovered, so coverage is 99 % in each;
  // they differ only in whether the hole at x 4 to 5 is shut in or the one at 9 to 10 reaches the
  // border.
  const Case cases[] = {
      {"84 %", {Rect(0, 0, 10, 8.4f)}, false},
      {"a 1 m pocket", {Rect(0, 0, 10, 4), Rect(0, 5, 10, 10), Rect(0, 4, 4, 5), Rect(5, 4, 10, 5)}, false},
      {"a gap open to the border", {Rect(0, 0, 10, 4), Rect(0, 5, 10, 10), Rect(0, 4, 9, 5)}, true},
      {"all", {Rect(0, 0, 10, 10)}, true},
  };
  for (const Case& c : cases) {
    g.placedRects = c.rects;
    EXPECT_EQ(g.IsComplete(), c.complete) << c.what;
  }
  MapGen::sLimit limit;
  limit.tags = Tags_ParseList("room");
  limit.minimum = 2;
  // The last case's full cover is still in placedRects, so only the count of 1 against a minimum
  // of 2 can fail here.
  limit.count = 1;
  g.limits.push_back(limit);
  EXPECT_FALSE(g.IsComplete()) << "a limit's minimum not reached";
}

TEST(MapGen, ARunFillsTheAreaTheSameWayForOneSeed) {
  Library lib;
  lib.Add(4, 4, "room", FourDoors());
  lib.Add(4, 8, "room", GridDoors(4, 8));
  lib.Add(8, 4, "room", GridDoors(8, 4));
  auto run = [&](uint32_t seed, MapGen& g) {
    g.seed = seed;
    g.Reset();
    Square(g, 0, 0, 16, 16);
    // The root lies on the bottom edge at x = 6, where a door 2 m into a tile puts the tile's
    // corner at x = 4, on the 4 m grid of the 16 x 16 area.
    g.open.push_back(Open(6.0f, 0.0f, 1, "room"));
    g.open.back().priority = g.counter;
    return RunToEnd(g);
  };
  for (uint32_t seed : {1u, 2u, 7u}) {
    MapGen a(&lib.set), b(&lib.set);
    ASSERT_EQ(run(seed, a), MapGen::STATE_DONE) << seed;
    ASSERT_EQ(run(seed, b), MapGen::STATE_DONE) << seed;
    EXPECT_EQ(a.placed, b.placed) << seed;
    // Equal counters show that both runs drew equally many random numbers, not just that they
    // ended with the same tiles.
    EXPECT_EQ(a.counter, b.counter) << seed;
    EXPECT_GE(a.fullChecks, 1);
    // Full cover is 16 x 16 = 256, and the largest tile covers 32, which makes eight tiles.
    EXPECT_GE(a.placed.size(), 8u);
  }
}

TEST(MapGen, RemovingTilesReopensAnchorsAndUidsKeepGrowing) {
  nettest::LogCapture log;
  nettest::ErrorBoxRecorder boxes;
  Library lib;
  lib.Add(4, 4, "room", FourDoors());
  MapGen g(&lib.set);
  Square(g, -20, -20, 20, 20);
  g.open.push_back(Open(0.0f, 0.0f, 1, "room"));
  std::vector<uint32_t> found;
  g.FindCandidates(g.open[0], found);
  ASSERT_FALSE(found.empty());
  g.PlaceTile(found[0], 0.0f, 0.0f);
  EXPECT_EQ(g.placed.back().uid, 1u);
  // One of the four doors meets the root, leaving three open; that door and the root are the two
  // closed.
  EXPECT_TRUE(g.open.size() == 3u && g.closed.size() == 2u) << "the root met: closed with the door that met it";
  const size_t closedBefore = g.closed.size();
  // A uid never given out: logged, nothing changes.
  g.RemoveTile(99, true);
  EXPECT_TRUE(log.Has("[MapGen] Error removing tile: UId 99\n"));
  EXPECT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(g.placed.size(), 1u);
  EXPECT_EQ(g.closed.size(), closedBefore);
  g.RemoveTile(1, true);
  EXPECT_TRUE(g.placed.empty());
  ASSERT_EQ(g.open.size(), 1u) << "the root reopened, the tile's own anchors gone";
  EXPECT_EQ(g.open[0].owner, -1);
  EXPECT_EQ(g.open[0].built, 0);
  EXPECT_TRUE(g.closed.empty());
  // The same candidate can be placed again because it names a tile and a turn, not a placement.
  // The new tile gets uid 2 although uid 1 is no longer in use.
  g.PlaceTile(found[0], 0.0f, 0.0f);
  EXPECT_EQ(g.placed.back().uid, 2u);
}

TEST(MapGen, EveryRunWithoutProgressEndsFailed) {
  nettest::LogCapture log;
  Library lib;
  lib.Add(4, 4, "room", FourDoors());
  struct Case {
    const char* what;
    std::vector<MapGen::sAnchor> open;
  };
  // No tile carries "office"; the second case starts with no anchors at all; the third root sits
  // on the edge z = -10 and points towards negative z, where any tile would lie outside.
  const Case cases[] = {
      {"a root without candidates", {Open(0.0f, 0.0f, 1, "office")}},
      {"nothing open, nothing to reopen", {}},
      {"a root facing out of the area", {Open(0.0f, -10.0f, 3, "room")}},
  };
  for (const Case& c : cases) {
    MapGen g(&lib.set);
    Square(g, -10, -10, 10, 10);
    for (const MapGen::sAnchor& a : c.open) g.open.push_back(a);
    EXPECT_EQ(RunToEnd(g), MapGen::STATE_FAILED) << c.what;
  }
  // One message for each of the three cases, so a run reports its failure once.
  EXPECT_EQ(log.Count("[MapGen] Generation failed"), 3);

  // An outline that cannot be filled is refused at set-up.
  MapGen g(&lib.set);
  // Refused in turn: two points, which enclose nothing; three points on one line, with no area;
  // and a sliver 5000 long and 1 high, although its area is 2500.
  g.outline = {{0, 0}, {1, 1}};
  EXPECT_FALSE(g.SetupArea());
  g.outline = {{0, 0}, {4, 0}, {8, 0}};
  EXPECT_FALSE(g.SetupArea());
  g.outline = {{0, 0}, {5000, 0}, {5000, 1}};
  EXPECT_FALSE(g.SetupArea());
  g.outline = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};  // closed by set-up
  EXPECT_TRUE(g.SetupArea());
  EXPECT_FLOAT_EQ(g.area, 16.0f);
  EXPECT_EQ(g.gridWidth, 4);
}
