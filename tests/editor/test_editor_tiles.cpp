// Generator tiles: reading tile files, analysing tiles, subtiles and their
// matching, placing a tile in the map, random-control settings in XML, and
// saving the selection as a prefab or a tile.
#include <sys/stat.h>
#include <tinyxml2.h>

#include <cmath>
#include <string>

#include "client/editor/editor_prefabs.h"
#include "services/debugshapes.h"
#include "client/editor/mapgen_tiles.h"
#include "client/entities/randcontrol_client.h"
#include "client/scene/gamerenderer.h"
#include "core/globals.h"
#include "core/net_test_support.h"
#include "editor_test_support.h"

using namespace edtest;

namespace {
constexpr int32_t KEY_BACKSPACE = 8;

// Gives the first tile of that name, or null. With duplicates the later ones can't be reached this
// way, so tests that count them walk the list themselves.
const sMapGenTile* Tile(const char* name) {
  for (const sMapGenTile* t : g_MapGenTiles.tiles)
    if (std::string(t->name) == name) return t;
  return nullptr;
}

// A tile of W x H from entity elements, analysed; the library owns it.
sMapGenTile* MakeTile(const std::string& entities, float w, float h, const char* tags = "room",
                      const char* extra = "") {
  // The entities are wrapped in a root element of their own, so an empty string is accepted and
  // gives a bare room. The tile bypasses LoadFile: it has no name, is not put through the checks
  // on files, and lends no subtile unless a test calls AddSubtile itself.
  tinyxml2::XMLDocument doc;
  EXPECT_EQ(doc.Parse(("<Prefab>" + entities + "</Prefab>").c_str()), tinyxml2::XML_SUCCESS);
  sMapGenTile* t = new sMapGenTile;
  t->width = w;
  t->height = h;
  t->tags = Tags_ParseList(tags);
  t->extraLayer = Tags_ParseList(extra);
  MapGenTileSet::CreateEntitiesFromElement(doc.FirstChildElement(), t->entities);
  g_MapGenTiles.AnalyseTile(*t);
  g_MapGenTiles.tiles.Add(t);
  return t;
}

// A random control at (x, 0, z) as placement XML. With external set, the analysis turns it into a
// point outside the tile and not into an anchor.
std::string Rc(float x, float z, const char* required, int external = 0) {
  char text[256];
  snprintf(text, sizeof(text),
           "<Entity template=\"Rand Control\" pos=\"%g 0 %g\"><RandControl required=\"%s\" external=\"%d\"/></Entity>",
           double(x), double(z), required, external);
  return text;
}

// A door in the x = W edge (turned so it spans z).
const char* kDoorAt6 = "<Entity template=\"Door Wood\" pos=\"6 0 2\" rot=\"0 0 1 0 1 0 -1 0 0\"/>";

// Strictly inside: a point lying on an edge does not count.
bool Inside(const sMapGenPoint& p, float w, float h) { return p.x > 0 && p.x < w && p.z > 0 && p.z < h; }

// "<Entity/>" gives a control with its default fields. The document ends with this function, and
// the entity goes on living in the editor until Editor_DeleteEntity.
RandControl_Client* NewRandControl(const char* inner) {
  tinyxml2::XMLDocument doc;
  doc.Parse(inner);
  return static_cast<RandControl_Client*>(Editor_CreateEntity("Rand Control", doc.FirstChildElement()));
}
}  // namespace

// ---------------------------------------------------------------------------
// Reading

TEST_F(EditorRig, TileFilesAreReadByTheirRules) {
  // The recorders stand in place before the file is loaded, since the duplicate and refusal
  // messages are written while it loads.
  nettest::LogCapture log;
  nettest::ErrorBoxRecorder boxes;
  g_MapGenTiles.Clear();
  ASSERT_TRUE(g_MapGenTiles.LoadFile("tests/editor/fixtures/tiles/versions.xml", 0));

  struct Case {
    const char* name;
    float width, height;
    int32_t crate;  // list position of the crate, -1 none
    float crateX;
  };
  // "Walled v1" keeps 10.25 and 5.125 where "Walled" has 10 and 5: the size loses 0.25 and
  // positions lose half of that, 0.125. The crate is entry 1 behind a wall and entry 0 without
  // one.
  const Case cases[] = {
      {"Walled", 10.0f, 6.0f, 1, 5.0f},          // version 2 with a wall: the offset taken off
      {"Walled v1", 10.25f, 6.25f, 1, 5.125f},   // version 1 and any element name: as written
      {"Crate only v2", 2.0f, 2.0f, 0, 1.0f},    // no wall: as written
  };
  for (const Case& c : cases) {
    const sMapGenTile* t = Tile(c.name);
    ASSERT_NE(t, nullptr) << c.name;
    EXPECT_FLOAT_EQ(t->width, c.width) << c.name;
    EXPECT_FLOAT_EQ(t->height, c.height) << c.name;
    EXPECT_EQ(t->key, MapGen_TileKey(c.name));
    EXPECT_FLOAT_EQ(t->entities[c.crate]->GetPosition().x, c.crateX) << c.name;
    EXPECT_EQ(t->entities[c.crate]->GetId(), 0u) << "tile entities stay outside the map";
  }
  // The shift applies to the wall itself as well, which therefore ends up at a negative z.
  EXPECT_FLOAT_EQ(Tile("Walled")->entities[0]->GetPosition().z, -0.125f);

  EXPECT_EQ(Tile("Empty"), nullptr) << "no entity, no tile";
  // Tile() would stop at the first twin, so the list is walked to count both. The duplicate raises
  // a log line and one error box, but neither tile is dropped.
  int32_t twins = 0;
  for (const sMapGenTile* t : g_MapGenTiles.tiles) twins += std::string(t->name) == "Twin";
  EXPECT_EQ(twins, 2) << "duplicates stay";
  EXPECT_EQ(log.Count("[MapGen] Duplicate tile name found: Twin\n"), 1);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_NE(boxes.boxes[0].first.find("mapgen_tiles.cpp"), std::string::npos);

  // Each of these is refused with a line of its own while the rest of the file stays loaded;
  // LoadFile returned true above.
  for (const char* refused : {"Zero width", "Not a number", "Too thin for its walls"}) {
    EXPECT_EQ(Tile(refused), nullptr) << refused;
    EXPECT_TRUE(log.Has(std::string("[MapGen] Tile ") + refused)) << refused;
  }

  // Door targets outside the tile's list are ignored.
  const sMapGenTile* door = Tile("Door targets");
  ASSERT_NE(door, nullptr);
  // One anchor and one linked point remain, so a target that does not name an entry of the tile's
  // list leaves no trace in the links.
  ASSERT_EQ(door->anchors.Count(), 1);
  ASSERT_EQ(door->linkedPoints.Count(), 1);
  EXPECT_FLOAT_EQ(door->linkedPoints[0].x, 5.0f);

  // The per-tag lists hold the tiles of each tag in loading order.
  const int32_t room = Tags_FindOrAdd("room", 0), second = Tags_FindOrAdd("second", 0);
  // The expected list is built by scanning the tiles in order. The per-tag lists hold positions in
  // the tiles array and not pointers, so they fit only the array they were built for.
  Array<int32_t> rooms;
  for (int32_t i = 0; i < g_MapGenTiles.tiles.Count(); ++i)
    if (g_MapGenTiles.tiles[i]->tags.Has(room)) rooms.Add(i);
  ASSERT_EQ(g_MapGenTiles.tagTiles[room].Count(), rooms.Count());
  for (int32_t i = 0; i < rooms.Count(); ++i) EXPECT_EQ(g_MapGenTiles.tagTiles[room][i], rooms[i]);
  ASSERT_EQ(g_MapGenTiles.tagTiles[second].Count(), 1);
  EXPECT_STREQ(g_MapGenTiles.tiles[g_MapGenTiles.tagTiles[second][0]]->name, "Twin");
  g_MapGenTiles.Clear();
}

TEST_F(EditorRig, BrokenTileFilesAreReportedAndSkipped) {
  nettest::LogCapture log;
  nettest::ErrorBoxRecorder boxes;
  g_MapGenTiles.Clear();
  struct Case {
    const char* path;
    const char* line;
  };
  const Case cases[] = {
      {"tests/editor/fixtures/tiles/wrongroot.xml", "[MapGen] Tiles xml file has no \"Tiles\" child element: "},
      {"tests/editor/fixtures/tiles/broken.xml", "[MapGen] Error opening tiles xml file: "},
      {"tests/editor/fixtures/tiles/missing.xml", "[MapGen] Error opening tiles xml file: "},
  };
  for (const Case& c : cases) {
    // The boxes are emptied for each row so that the count belongs to one file. The log can keep
    // growing because each expected line ends in its own path.
    boxes.boxes.clear();
    EXPECT_FALSE(g_MapGenTiles.LoadFile(c.path, 0)) << c.path;
    EXPECT_TRUE(log.Has(std::string(c.line) + c.path + "\n")) << c.path;
    EXPECT_EQ(boxes.boxes.size(), 1u) << c.path;
  }
  EXPECT_TRUE(g_MapGenTiles.tiles.IsEmpty());

  // A tile of more anchors than the generator's candidates can name is refused.
  std::string many = "<?xml version=\"1.0\"?><Tiles><Prefab name=\"Many\" tags=\"room\" width=\"200\" height=\"4\">";
  // 128 controls one metre apart on the z = 0 edge, from 0.5 to 127.5, within a width of 200. That
  // is one anchor more than the 127 allowed.
  for (int32_t i = 0; i < 128; ++i) many += Rc(float(i) + 0.5f, 0.0f, "room");
  many += "</Prefab></Tiles>";
  const std::string path = bm2test::TempDir() + "/many.xml";
  ASSERT_TRUE(bm2test::WriteFile(path, many));
  // The load itself still succeeds: the limit refuses the tile, not the file it stands in.
  EXPECT_TRUE(g_MapGenTiles.LoadFile(path.c_str(), 0));
  EXPECT_TRUE(g_MapGenTiles.tiles.IsEmpty());
  EXPECT_TRUE(log.Has("[MapGen] Tile Many of " + path + " refused: 128 anchors, at most 127\n"));
}

// An active mod's tile file that does not load is a line naming the mod and
// its file, never the error box the game's own broken file raises; the
// game's files load as they are, each as itself.
TEST_F(EditorRig, AModsBrokenTileFileIsALineAndTheGamesTilesLoad) {
  nettest::LogCapture log;
  nettest::ErrorBoxRecorder boxes;
  MapGenTileSet& lib = g_MapGenTiles;
  lib.Clear();
  lib.ListTileFiles();
  ASSERT_TRUE(lib.Load());
  // The number of the game's own tiles, taken before the mod exists, is the measure for the second
  // load.
  const int32_t own = lib.tiles.Count();
  ASSERT_GT(own, 0);
  // Drops the lines of the first load, so that the exact counts below belong to the load with the
  // mod.
  log.Clear();

  const std::string mod = std::string(g_UserFolder) + "/mods/tiles";
  ASSERT_TRUE(bm2test::WriteFile(mod + "/entities/mapgen_tiles/rooms.xml", bm2test::Garbage(2000, 3)));
  // The order matters. Init comes first, then the mod is added as a search path, and only then are
  // the tile files listed, so the list is built with the mod's rooms.xml in view.
  g_FileManager->Init();
  const char* roots[] = {mod.c_str()};
  g_FileManager->AddSearchPaths(roots, 1);
  lib.Clear();
  lib.ListTileFiles();
  ASSERT_TRUE(lib.Load());
  // The same count as before: the game's rooms.xml has been read in place of the mod's unreadable
  // one, and no error box was raised on the way.
  EXPECT_EQ(lib.tiles.Count(), own);
  EXPECT_TRUE(boxes.boxes.empty()) << boxes.Texts();
  EXPECT_EQ(log.Count("[Warning] MapGenTileSet::Load(): the mod "), 1) << log.Text();
  EXPECT_EQ(log.Count("gives " + mod +
                      "/entities/mapgen_tiles/rooms.xml, which is refused: data/entities/mapgen_tiles/rooms.xml is "
                      "read in its place\n"),
            1)
      << log.Text();
  EXPECT_EQ(log.Count("FileManager::LoadXML(./data/entities/mapgen_tiles/rooms.xml) - "), 1) << log.Text();
  lib.Clear();
  // The file manager is initialised once more so that the mod's search path does not reach the
  // tests that follow.
  g_FileManager->Init();
}

TEST_F(EditorRig, TheShippedTileSetLoadsWithItsUnderscoreFileListedButOff) {
  nettest::LogCapture log;
  nettest::ErrorBoxRecorder boxes;
  MapGenTileSet& lib = g_MapGenTiles;
  lib.ListTileFiles();
  // -1 stands for not found, which the two asserts below turn into a failure before the values are
  // used as indices.
  int32_t rooms = -1, experimental = -1;
  for (int32_t i = 0; i < lib.files.Count(); ++i) {
    if (std::string(lib.files[i].path).find("mapgen_tiles/rooms.xml") != std::string::npos) rooms = i;
    if (std::string(lib.files[i].path).find("mapgen_tiles/_experimental.xml") != std::string::npos) experimental = i;
  }
  ASSERT_GE(rooms, 0);
  ASSERT_GE(experimental, 0);
  // enabledFiles holds positions in the files list, and Find gives a negative value for one that
  // is absent. The underscore file must therefore be listed without being enabled.
  EXPECT_GE(lib.enabledFiles.Find(rooms), 0);
  EXPECT_LT(lib.enabledFiles.Find(experimental), 0);

  ASSERT_TRUE(lib.Load());
  EXPECT_TRUE(boxes.boxes.empty());
  // The tag marks the tiles of the underscore file, so its absence here and its presence after the
  // switch below show which file was read.
  const int32_t exp = Tags_FindOrAdd("experimental", 0);
  ASSERT_GE(lib.tiles.Count(), 4);
  for (const sMapGenTile* t : lib.tiles) {
    EXPECT_FALSE(t->tags.Has(exp)) << t->name;
    EXPECT_EQ(t->fileIndex, rooms);
    // Whole metres, every door an anchor on an edge.
    EXPECT_FLOAT_EQ(t->width, std::round(t->width)) << t->name;
    EXPECT_FLOAT_EQ(t->height, std::round(t->height)) << t->name;
    EXPECT_FALSE(t->anchors.IsEmpty()) << t->name;
  }
  EXPECT_FALSE(lib.subtiles.IsEmpty()) << "furnished tiles lend their contents";
  // One 128-pixel cell a tile in one row, shown upright.
  ASSERT_EQ(lib.previews.Count(), lib.tiles.Count());
  // The previews share one texture as equal columns. Of four tiles, tile 1 would span u from 0.25
  // to 0.5. v runs from 1 to 0, which turns the picture upright.
  const float n = float(lib.tiles.Count());
  for (int32_t i = 0; i < lib.previews.Count(); ++i) {
    const sMapGenPreview& p = lib.previews[i];
    EXPECT_FLOAT_EQ(p.u0, float(i) / n);
    EXPECT_FLOAT_EQ(p.u1, float(i + 1) / n);
    EXPECT_FLOAT_EQ(p.v0, 1.0f);
    EXPECT_FLOAT_EQ(p.v1, 0.0f);
    // Without a renderer there is no texture to compare, so the texture checks are skipped and the
    // coordinates are still checked.
    if (g_GameRenderer) EXPECT_EQ(p.texture, lib.previewTexture);
  }
  if (g_GameRenderer) EXPECT_NE(lib.previewTexture, 0u);

  // Only the underscore file enabled: only its tiles.
  lib.enabledFiles.Clear();
  // The choice takes effect at the next Load(), which replaces the earlier tiles: each one found
  // afterwards carries the experimental tag.
  lib.enabledFiles.Add(experimental);
  ASSERT_TRUE(lib.Load());
  ASSERT_FALSE(lib.tiles.IsEmpty());
  for (const sMapGenTile* t : lib.tiles) EXPECT_TRUE(t->tags.Has(exp)) << t->name;
  lib.Clear();
}

// ---------------------------------------------------------------------------
// Analysis, subtiles and matching

TEST_F(EditorRig, ADoorOnTheEdgeIsAnAnchorWithItsKeepClearPoints) {
  g_MapGenTiles.Clear();
  const sMapGenTile* t = MakeTile(kDoorAt6, 6.0f, 4.0f);
  ASSERT_EQ(t->anchors.Count(), 1);
  // Directions number the sides: 0 is the x = width edge, where this door stands, and 3 is the z =
  // 0 edge in the rows below. 4 marks an anchor in the interior.
  EXPECT_EQ(t->anchors[0].direction, 0);
  EXPECT_EQ(t->anchors[0].optional, 1);
  // The door has no tags of its own, so its anchor takes those of the tile. It is also optional.
  EXPECT_EQ(t->anchors[0].tags, Tags_ParseList("room"));
  ASSERT_EQ(t->keepClearPoints.Count(), 8);
  for (const sMapGenPoint& p : t->keepClearPoints) EXPECT_TRUE(Inside(p, 6.0f, 4.0f)) << p.x << " " << p.z;
  EXPECT_TRUE(t->interiorAnchors.IsEmpty());

  // Random controls: retag the door, add an edge anchor, add an interior one.
  struct Case {
    float x, z;
    int32_t anchors, interior;
    uint8_t direction;  // of the anchor they made or took
  };
  // The first control is 0.5 m from the door, squared 0.25, and takes over the door's anchor, so
  // the count stays at 1. The second is far enough away to make a new anchor, and the third goes
  // to the interior list.
  const Case cases[] = {
      {6.0f, 2.5f, 1, 0, 0},  // squared distance 0.25 from the door
      {3.0f, 0.0f, 2, 0, 3},  // on the z = 0 edge
      {3.0f, 2.0f, 1, 1, 4},  // in the middle
  };
  for (const Case& c : cases) {
    const sMapGenTile* r = MakeTile(std::string(kDoorAt6) + Rc(c.x, c.z, "kitchen"), 6.0f, 4.0f);
    EXPECT_EQ(r->anchors.Count(), c.anchors) << c.x << " " << c.z;
    EXPECT_EQ(r->interiorAnchors.Count(), c.interior) << c.x << " " << c.z;
    // Picks the anchor that the control touched. When the door was merely retagged, the last
    // anchor is the door's own.
    const sMapGenPoint& made = c.interior ? r->interiorAnchors[0] : r->anchors[r->anchors.Count() - 1];
    EXPECT_EQ(made.tags, Tags_ParseList("kitchen")) << c.x << " " << c.z;
    EXPECT_EQ(made.direction, c.direction) << c.x << " " << c.z;
  }
  // An external constraint is a point 0.3 m outside.
  const sMapGenTile* ext = MakeTile(Rc(6.0f, 1.0f, "street", 1), 6.0f, 4.0f);
  ASSERT_EQ(ext->outsidePoints.Count(), 1);
  // The control sits on the x = 6 edge and its point is pushed outwards by 0.3, to 6.3. It does
  // not count as an anchor, so the tile falls back to the nine default ones.
  EXPECT_NEAR(ext->outsidePoints[0].x, 6.3f, 1e-5f);
  EXPECT_EQ(ext->anchors.Count(), 9) << "no anchor of its own: the nine defaults";
  g_MapGenTiles.Clear();
}

TEST_F(EditorRig, FurnishedTilesLendSubtilesThatFitRoomsByTurn) {
  g_MapGenTiles.Clear();
  const std::string walls =
      "<Entity template=\"Wall Brick\" pos=\"0 0 0\"><Wall numTrees=\"1\" numNodes=\"2\">"
      "<Branch parent=\"0\" p0=\"0 0\" p1=\"4 0\"/></Wall></Entity>";
  const std::string door = "<Entity template=\"Door Wood\" pos=\"2 0 0\"/>";
  sMapGenTile* bare = MakeTile(walls + door, 4.0f, 4.0f);
  g_MapGenTiles.AddSubtile(*bare);
  EXPECT_TRUE(g_MapGenTiles.subtiles.IsEmpty()) << "walls and doors alone give no contents";

  const std::string crate = "<Entity template=\"Crate\" pos=\"1 0 1\"/>";
  sMapGenTile* furnished = MakeTile(walls + door + crate, 4.0f, 4.0f, "room,large");
  g_MapGenTiles.AddSubtile(*furnished);
  ASSERT_EQ(g_MapGenTiles.subtiles.Count(), 1);
  const sMapGenTile& sub = *g_MapGenTiles.subtiles[0];
  // "room" has turned into "room_contents" while "large" is carried over. A file index of -1 says
  // that the subtile was made from a tile and not read from a file.
  EXPECT_EQ(sub.tags, Tags_ParseList("large,room_contents"));
  EXPECT_EQ(sub.fileIndex, -1);
  ASSERT_EQ(sub.entities.Count(), 1) << "only the crate";
  // A second size, 4 x 6, gives the matching something that fits a room in some turns and not in
  // others. It becomes subtile 1.
  sMapGenTile* furnished46 = MakeTile(walls + door + crate, 4.0f, 6.0f, "room,large");
  g_MapGenTiles.AddSubtile(*furnished46);
  ASSERT_EQ(g_MapGenTiles.subtiles.Count(), 2);

  // Each match is packed into one number, the subtile's index in the low 16 bits and its turn
  // above them. Subtile 1 at turn 3 is 3 x 65536 + 1 = 196609 and prints as "1:3 ".
  auto turns = [](const sMapGenTile& room, int32_t r) {
    Array<uint32_t> found;
    g_MapGenTiles.FindMatchingSubtiles(room, r, found);
    std::string text;
    for (uint32_t v : found) text += std::to_string(v & 0xFFFF) + ":" + std::to_string(v >> 16) + " ";
    return text;
  };
  sMapGenTile* room44 = MakeTile("", 4.0f, 4.0f, "room", "large");
  sMapGenTile* room46 = MakeTile("", 4.0f, 6.0f, "room", "large");
  // The square room takes the square subtile in all four turns. The 4 x 6 room, itself turned
  // once, covers 6 x 4, so subtile 1 fits at the odd turns 1 and 3 and the square one not at all.
  EXPECT_EQ(turns(*room44, 1), "0:0 0:1 0:2 0:3 ");
  EXPECT_EQ(turns(*room46, 1), "1:1 1:3 ");
  // The size fits, but the room asks for "small" while the subtiles offer "large", so there is no
  // match.
  sMapGenTile* other = MakeTile("", 4.0f, 4.0f, "room", "small");
  EXPECT_EQ(turns(*other, 0), "") << "extra layer tags must meet";
  // A point to keep clear under the crate rules out the turns that put it there.
  sMapGenPoint clear;
  clear.x = 1.0f;
  clear.z = 1.0f;
  // The crate lies at (1, 1) of the subtile, right on the new point when unturned. The other three
  // turns carry it to other corners of the 4 x 4 room, so just turn 0 drops out.
  room44->keepClearPoints.Add(clear);
  EXPECT_EQ(turns(*room44, 0), "0:1 0:2 0:3 ");
  g_MapGenTiles.Clear();
}

TEST_F(EditorRig, AnInstantiatedTileTurnsItsDoorsAndCoversThePlacedRectangle) {
  g_MapGenTiles.Clear();
  const sMapGenTile* t = MakeTile(
      "<Entity template=\"Door Wood\" pos=\"6 0 2\"/><Entity template=\"Crate\" pos=\"1 0 1\"/>", 6.0f, 4.0f);
  // The side that the door must face after each turn, as x and z: +x, +z, -x, -z. The index is the
  // same as an anchor's direction.
  const Vector2 dirs[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
  for (int32_t r = 0; r < 4; ++r) {
    // The highest group number in the map, worked out anew for each turn because the tile placed
    // before has added a group.
    const int32_t groupsBefore = [&] {
      uint32_t g = 0;
      for (LinkedList<Entity_Client>* n = client->entityList.first; n; n = n->next) g = std::max(g, n->owner->group);
      return int32_t(g);
    }();
    Entity_Client* first = MapGen_InstantiateTile(*t, r, 10.0f, 20.0f);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(int32_t(first->group), groupsBefore + 1) << "one new group";
    EXPECT_EQ(first->groupRing.Count(), 2);
    // An odd turn swaps width and height and lays the tile to the negative x side. At turn 1 it
    // covers x from 6 to 10 and z from 20 to 26. One extent can be negative, so the corners are
    // sorted with min and max.
    const float ex = (r & 1) ? -4.0f : 6.0f, ez = (r & 1) ? 6.0f : 4.0f;
    const float x0 = std::min(10.0f, 10.0f + ex), x1 = std::max(10.0f, 10.0f + ex);
    const float z0 = std::min(20.0f, 20.0f + ez), z1 = std::max(20.0f, 20.0f + ez);
    Entity_Client* door = first;
    // The returned entity is the first one listed, the door. The ring holds two members, so its
    // neighbour must be the crate.
    Entity_Client* crate = first->groupRing.next->owner;
    const Vector3 c = crate->GetPosition(), d = door->GetPosition();
    EXPECT_TRUE(c.x > x0 && c.x < x1 && c.z > z0 && c.z < z1) << r;
    // The door lies on the side of direction r and faces it.
    const float side[4] = {x1 - d.x, z1 - d.z, d.x - x0, d.z - z0};
    // side[] holds the distance to each side in direction order. At turn 1 the door's (6, 2)
    // becomes (-2, 6), placed at (8, 26), which leaves no gap to the z = 26 side.
    EXPECT_NEAR(side[r], 0.0f, 1e-4f) << r;
    const Matrix3 rot = door->GetRotation();
    // Position alone would not show a door that moved but failed to turn, so the x and z parts of
    // its facing are compared as well.
    EXPECT_NEAR(rot[0], dirs[r].x, 1e-5f) << r;
    EXPECT_NEAR(rot[6], dirs[r].y, 1e-5f) << r;
    // Placed entities get ids, unlike the entities held by a library tile, whose id stays 0.
    EXPECT_GT(door->GetId(), 0u) << "real map entities";
  }
  g_MapGenTiles.Clear();
}

// ---------------------------------------------------------------------------
// Random controls in XML

TEST_F(EditorRig, RandControlSettingsSurviveTheirXMLForm) {
  RandControl_Client* rc = NewRandControl("<Entity/>");
  ASSERT_NE(rc, nullptr);
  rc->tags = Tags_ParseList("room,office");
  const char* limitTags[3] = {"small", "large", "corridor"};
  // Each limit gets its own tags, minimum and maximum, so that a swap or a mix-up between slots
  // can't go unnoticed.
  for (int32_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(rc->AddLimit());
    rc->limits[i].tags = Tags_ParseList(limitTags[i]);
    rc->limits[i].minimum = i;
    rc->limits[i].maximum = 10 + i;
  }
  tinyxml2::XMLDocument doc;
  tinyxml2::XMLElement* e = doc.NewElement("Entity");
  doc.InsertEndChild(e);
  rc->SerializeXMLWrite(e);
  const tinyxml2::XMLElement* own = e->FirstChildElement("RandControl");
  ASSERT_NE(own, nullptr);
  // Sets print in the order of their indices, so this text relies on "room" having been registered
  // before "office".
  EXPECT_STREQ(own->Attribute("required"), "room,office");
  EXPECT_STREQ(own->Attribute("external"), "0");
  RandControl_Client* back = NewRandControl("<Entity/>");
  // The same element is read into a fresh control, so what matches afterwards can have come only
  // from the XML.
  back->SerializeXMLRead(e);
  EXPECT_EQ(back->tags, rc->tags);
  ASSERT_EQ(back->limitCount, 3);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(back->limits[i].tags, Tags_ParseList(limitTags[i]));
    EXPECT_EQ(back->limits[i].minimum, i);
    EXPECT_EQ(back->limits[i].maximum, 10 + i);
  }

  // Removing the first moves the last into its slot; a new limit shows the old third again.
  back->RemoveLimit(0);
  // From small, large, corridor the removal makes corridor, large. The third slot is not wiped, it
  // merely falls out of the count, so AddLimit() brings corridor and its maximum of 12 back into
  // view. A caller wanting a blank limit has to fill the fields itself.
  ASSERT_EQ(back->limitCount, 2);
  EXPECT_EQ(back->limits[0].tags, Tags_ParseList("corridor"));
  EXPECT_EQ(back->limits[1].tags, Tags_ParseList("large"));
  ASSERT_TRUE(back->AddLimit());
  EXPECT_EQ(back->limits[2].tags, Tags_ParseList("corridor"));
  EXPECT_EQ(back->limits[2].maximum, 12);

  // No tags: an empty "required"; external keeps its tags and limits in the file.
  RandControl_Client* bare = NewRandControl("<Entity/>");
  bare->external = 1;
  bare->AddLimit();
  bare->limits[0].maximum = 3;
  // The element is not inserted into the document's tree, but the document that made it still owns
  // it, so doc has to outlive its use.
  tinyxml2::XMLElement* e2 = doc.NewElement("Entity");
  bare->SerializeXMLWrite(e2);
  EXPECT_STREQ(e2->FirstChildElement("RandControl")->Attribute("required"), "");
  EXPECT_STREQ(e2->FirstChildElement("RandControl")->Attribute("external"), "1");
  ASSERT_NE(e2->FirstChildElement("RandControl")->FirstChildElement("Limits"), nullptr);

  // A 40-tag list is written whole.
  std::string forty;
  // The joined list is 549 characters long: ten names of 12, thirty of 13 and 39 commas. A short
  // fixed buffer on the way to the file would cut it, and the set read back would differ.
  for (int32_t i = 0; i < 40; ++i) forty += (i ? "," : "") + std::string("tag_number_") + std::to_string(i);
  rc->tags = Tags_ParseList(forty.c_str());
  tinyxml2::XMLElement* e3 = doc.NewElement("Entity");
  rc->SerializeXMLWrite(e3);
  RandControl_Client* wide = NewRandControl("<Entity/>");
  wide->SerializeXMLRead(e3);
  EXPECT_EQ(wide->tags, rc->tags);
  for (RandControl_Client* x : {rc, back, bare, wide}) Editor_DeleteEntity(x);
}

TEST_F(EditorRig, RandControlReadingIsForgiving) {
  nettest::LogCapture log;
  struct Case {
    const char* xml;
    const char* tags;
    int external;
    int limits;
  };
  // One limit more than the twelve a control can hold. The string must outlive the table, which
  // keeps just a pointer to its characters.
  std::string thirteen = "<Entity><RandControl required=\"a\" external=\"true\"><Limits>";
  for (int32_t i = 0; i < 13; ++i) thirteen += "<Limit min=\"1\" max=\"2\" tags=\"x\"/>";
  thirteen += "</Limits></RandControl></Entity>";
  const Case cases[] = {
      {thirteen.c_str(), "a", 1, 12},
      // Without attributes of its own the placement's are read; without "Limits" the limits stay.
      {"<Entity required=\"b,c\" external=\"1\"><RandControl/></Entity>", "b,c", 1, 1},
      {"<Entity><RandControl required=\"d\" external=\"false\"/></Entity>", "d", 0, 1},
      {"<Entity/>", "keep", 1, 1},  // no element of its own: the fields stay
  };
  for (const Case& c : cases) {
    RandControl_Client* rc = NewRandControl("<Entity/>");
    // Tags, external and one limit are filled in before reading, so each row shows which fields
    // the XML replaced and which it left alone. In the last row they come out unchanged.
    rc->tags = Tags_ParseList("keep");
    rc->external = 1;
    rc->AddLimit();
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.Parse(c.xml), tinyxml2::XML_SUCCESS) << c.xml;
    rc->SerializeXMLRead(doc.FirstChildElement());
    EXPECT_EQ(rc->tags, Tags_ParseList(c.tags)) << c.xml;
    EXPECT_EQ(rc->external, c.external) << c.xml;
    EXPECT_EQ(rc->limitCount, c.limits) << c.xml;
    Editor_DeleteEntity(rc);
  }
  // The first row alone exceeds the limit, and its thirteenth entry is reported once.
  EXPECT_EQ(log.Count("has more than 12 limits"), 1);
}

// ---------------------------------------------------------------------------
// Writing prefabs and tiles

namespace {
// Reduces a file to "name/tags " for each child of the root, in file order, so that one string
// comparison covers count, order and tags. A missing attribute reads as empty, and an unreadable
// file or a wrong root gives a text of its own.
std::string TileNames(const std::string& path, const char* root) {
  tinyxml2::XMLDocument doc;
  if (doc.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) return "<unreadable>";
  const tinyxml2::XMLElement* r = doc.FirstChildElement(root);
  if (!r) return "<no root>";
  std::string out;
  for (const tinyxml2::XMLElement* c = r->FirstChildElement(); c; c = c->NextSiblingElement())
    out += std::string(c->Attribute("name") ? c->Attribute("name") : "") + "/" +
           (c->Attribute("tags") ? c->Attribute("tags") : "") + " ";
  return out;
}
}  // namespace

TEST_F(EditorRig, SavingReplacesATileInPlaceAndAppendsPrefabs) {
  nettest::LogCapture log;
  nettest::ErrorBoxRecorder boxes;
  const std::string path = bm2test::TempDir() + "/tiles_out.xml";
  ASSERT_TRUE(bm2test::WriteFile(path,
                                 "<Tiles><Prefab name=\"A\" tags=\"x\"/><Prefab name=\"T\" tags=\"old\"/>"
                                 "<Prefab name=\"B\" tags=\"x\"/></Tiles>"));
  // The chosen file is an index into this list, so it is cut down to a single temporary file; the
  // shipped tile files stay out of reach of the save.
  g_MapGenTiles.files.Clear();
  sMapGenTileFile f;
  Utils::CopyString(f.path, sizeof(f.path), path.c_str());
  g_MapGenTiles.files.Add(f);
  sPrefabCreateSettings& s = g_PrefabCreate;
  Entity_Client* crate = ById(3);
  s.tileMode = true;
  Utils::CopyString(s.name, sizeof(s.name), "T");
  s.tags = Tags_ParseList("room,new");
  // Positions are written relative to this corner. The crate stands at (4, -4), so 4 - 3 and -4 +
  // 5 give the "1 0 1" checked further down.
  s.origin = Vector3(3.0f, 0.0f, -5.0f);
  s.width = 2.0f;
  s.height = 2.0f;
  s.tileFile = 0;
  ASSERT_TRUE(SaveTilePrefab(crate));
  // T keeps its place between A and B and gets the new tags. Appending it would have changed the
  // order of the file.
  EXPECT_EQ(TileNames(path, "Tiles"), "A/x T/room,new B/x ");
  // Later saves in this test leave the index at -1 and still write to files[0], so without a
  // choice the first file is used.
  EXPECT_EQ(s.tileFile, -1) << "the chosen file is forgotten";
  EXPECT_TRUE(s.lastSavedIds.IsEmpty()) << "map entities are never recorded for the panel to delete";
  tinyxml2::XMLDocument doc;
  ASSERT_EQ(doc.LoadFile(path.c_str()), tinyxml2::XML_SUCCESS);
  const tinyxml2::XMLElement* t = doc.FirstChildElement("Tiles")->FirstChildElement()->NextSiblingElement();
  const char* order[] = {"name", "tags", "extraLayer", "width", "height", "formatVersion"};
  // The names are compared in the order they are written, and the final count of 6 catches a
  // missing or an extra attribute. An empty extraLayer is still written out.
  int32_t i = 0;
  for (const tinyxml2::XMLAttribute* a = t->FirstAttribute(); a; a = a->Next(), ++i)
    EXPECT_STREQ(a->Name(), order[i]);
  EXPECT_EQ(i, 6);
  EXPECT_STREQ(t->Attribute("extraLayer"), "");
  EXPECT_STREQ(t->Attribute("formatVersion"), "2");
  ASSERT_NE(t->FirstChildElement("Entity"), nullptr);
  EXPECT_STREQ(t->FirstChildElement("Entity")->Attribute("pos"), "1 0 1");

  // Prefabs: into the user folder's data (not in developer mode), appended each time.
  s.tileMode = false;
  Utils::CopyString(s.name, sizeof(s.name), "P");
  ASSERT_TRUE(SaveTilePrefab(crate));
  // The first save has just created the file. Once it is indexed, the second save finds it and
  // adds to it. Unlike tiles, two prefabs of the same name both stay.
  g_FileManager->Init();  // the new file joins the index
  ASSERT_TRUE(SaveTilePrefab(crate));
  const std::string prefabs = std::string(g_UserFolder) + "/" + kPrefabFile;
  EXPECT_EQ(TileNames(prefabs, "Prefabs"), "P/ P/ ");

  // A target of another kind is refused, never overwritten.
  const std::string other = bm2test::TempDir() + "/other.xml";
  ASSERT_TRUE(bm2test::WriteFile(other, "<Map/>"));
  // From here on the target is changed by overwriting the path in the list, while the entity and
  // most settings stay as they were.
  Utils::CopyString(g_MapGenTiles.files[0].path, sizeof(f.path), other.c_str());
  s.tileMode = true;
  // "<Map/>" parses without error but its root is not "Tiles". The save must give up before
  // writing, which the unchanged content confirms.
  EXPECT_FALSE(SaveTilePrefab(crate));
  EXPECT_EQ(bm2test::ReadFile(other), "<Map/>");
  EXPECT_TRUE(log.Has("[Error] SaveTilePrefab() - Failed to load prefabs file " + other + "\n"));

  // A new tile file is made with its root.
  const std::string fresh = bm2test::TempDir() + "/fresh_tiles.xml";
  Utils::CopyString(g_MapGenTiles.files[0].path, sizeof(f.path), fresh.c_str());
  Utils::CopyString(s.name, sizeof(s.name), "T");
  ASSERT_TRUE(SaveTilePrefab(crate));
  EXPECT_EQ(TileNames(fresh, "Tiles"), "T/room,new ");

  // A write that cannot finish leaves the old file as it was.
  const std::string before = bm2test::ReadFile(path);
  // A directory under the temporary name blocks the file that the save writes first. The old
  // content must survive and the failure must be in the log.
  ASSERT_EQ(mkdir((path + ".tmp").c_str(), 0700), 0);
  Utils::CopyString(g_MapGenTiles.files[0].path, sizeof(f.path), path.c_str());
  Utils::CopyString(s.name, sizeof(s.name), "B");
  EXPECT_TRUE(SaveTilePrefab(crate));
  EXPECT_EQ(bm2test::ReadFile(path), before);
  EXPECT_TRUE(log.Has("[Error] SaveTilePrefab() - Failed save to prefabs file\n"));

  // No tile file at all: nothing to save into.
  g_MapGenTiles.files.Clear();
  EXPECT_FALSE(SaveTilePrefab(crate));
}

TEST_F(EditorRig, CtrlPSavesTheSelectionAsAPrefabThroughThePopup) {
  g_OSWindow.clientWidth = 640;
  g_OSWindow.clientHeight = 480;
  Frame();
  Click(4.0f, -4.0f);
  ASSERT_EQ(E().selection.entity, ById(3));
  Chord({KEY_CTRL}, 'p');
  Frame();
  EXPECT_STREQ(g_PrefabCreate.name, "Crate") << "one entity: its template's name";
  // The popup proposes the corner of the selection's bounds as the origin, so that the saved
  // positions count from there.
  EXPECT_FLOAT_EQ(g_PrefabCreate.origin.x, ById(3)->worldBoundsMin.x);
  // Looks the widget up after the frames have run, moves the mouse in a frame of its own, then
  // presses and releases. A failed assert leaves just this lambda, so the test goes on and its
  // next check fails too.
  auto clickLabel = [this](const char* label, int32_t button = 1) {
    Frame();  // a popup that just opened settles its size first
    Frame();
    const sEditorWidget* w = Editor_FindWidget(label);
    ASSERT_NE(w, nullptr) << label;
    mouse = Vector2((w->x0 + w->x1) * 0.5f, (w->y0 + w->y1) * 0.5f);
    Frame({Event(INPUT_EVENT_MOVE, 0, 0, mouse.x, mouse.y)});
    Press(button);
    Release(button);
    Frame();
  };
  // About a tenth of a second a key, as a person types: a click on a field
  // after a word typed in it is a click of its own, not a double click.
  auto type = [this](const char* text) {
    // One character and then five idle frames, six in all for each key.
    for (const char* c = text; *c; ++c) {
      Frame({Event(INPUT_EVENT_CHAR, *c, 0)});
      for (int32_t i = 0; i < 5; ++i) Frame();
    }
  };

  // The tag set editor, both ways round, through the tile mode's two sets.
  clickLabel("Is MapGen Tile");
  ASSERT_TRUE(g_PrefabCreate.tileMode);
  // Called for its side effect: it registers both names, so that they appear as rows in the tag
  // list. The returned set is not needed.
  Tags_ParseList("hall,kitchen");
  clickLabel("Tags");
  clickLabel("Add new tag");
  type("office");
  Tap(KEY_ENTER);
  EXPECT_EQ(g_PrefabCreate.tags, Tags_ParseList("office"));
  clickLabel("Add new tag");  // the next tag is typed into an empty field
  type("den");
  Tap(KEY_ENTER);
  // The second tag joins the first, so an added tag extends the set and does not replace it.
  EXPECT_EQ(g_PrefabCreate.tags, Tags_ParseList("office,den"));
  clickLabel("kitchen");  // left: toggles
  EXPECT_EQ(g_PrefabCreate.tags, Tags_ParseList("office,den,kitchen"));
  clickLabel("hall", 2);  // right: only this one
  EXPECT_EQ(g_PrefabCreate.tags, Tags_ParseList("hall"));
  clickLabel("Add new tag");
  type("draft");
  // The draft was typed without Enter. Closing the list must leave the set as it was, and
  // reopening it must not bring the text back into the field.
  clickLabel("@ed_name");  // a click outside closes the tag list, the draft unadded
  EXPECT_EQ(g_PrefabCreate.tags, Tags_ParseList("hall"));
  clickLabel("Tags");  // opened again, its field empty
  clickLabel("Add new tag");
  type("den");
  Tap(KEY_ENTER);
  EXPECT_EQ(g_PrefabCreate.tags, Tags_ParseList("hall,den"));
  clickLabel("@ed_name");
  clickLabel("Optional extra layer");
  EXPECT_EQ(Editor_FindWidget("Add new tag"), nullptr) << "no adding here";
  // For the extra layer the buttons swap roles: left leaves a single tag and right toggles, the
  // reverse of the list above. Here the right click on "hall" adds it to "kitchen".
  clickLabel("kitchen");  // left: only this one
  EXPECT_EQ(g_PrefabCreate.extraLayer, Tags_ParseList("kitchen"));
  clickLabel("hall", 2);  // right: toggles
  EXPECT_EQ(g_PrefabCreate.extraLayer, Tags_ParseList("hall,kitchen"));
  clickLabel("@ed_name");
  // The outline is a guide for tile mode, so it is checked before that mode is switched off again.
  EXPECT_FALSE(DebugShapes::Lines().IsEmpty()) << "the tile's outline";
  for (const DebugShapes::sLine& l : DebugShapes::Lines()) EXPECT_EQ(l.color, 0xFFFF00FFu);
  clickLabel("Is MapGen Tile");
  ASSERT_FALSE(g_PrefabCreate.tileMode);

  // A prefab: a new name, then the confirm button.
  clickLabel("@ed_name");
  // Five taps delete the five letters of "Crate", the name the popup had filled in.
  for (int32_t i = 0; i < 5; ++i) Tap(KEY_BACKSPACE);
  type("Box");
  EXPECT_STREQ(g_PrefabCreate.name, "Box");
  clickLabel("@ed_ok");
  const std::string prefabs = std::string(g_UserFolder) + "/" + kPrefabFile;
  // The settings still hold the tags hall and den from tile mode, yet the entry has none: tags are
  // not written for a prefab.
  EXPECT_EQ(TileNames(prefabs, "Prefabs"), "Box/ ");
  Frame();
  EXPECT_EQ(Editor_FindWidget("@ed_ok"), nullptr) << "the popup closed";
}
