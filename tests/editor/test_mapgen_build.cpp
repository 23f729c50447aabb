// The generator in the editor: set-up from the map's random controls, the
// generated entities of a layout, and a whole run over the shipped tiles.
#include <tinyxml2.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "client/editor/editor_internal.h"
#include "client/editor/mapgen.h"
#include "client/editor/mapgen_tiles.h"
#include "client/editor/mapgenpanel.h"
#include "client/gui/screens/gamegui.h"
#include "services/debugshapes.h"
#include "core/globals.h"
#include "common/entitytype/entitytype.h"
#include "common/pathfinder/pathfinder.h"
#include "server/game_server/game_server.h"
#include "client/entities/randcontrol_client.h"
#include "client/entities/wall_client.h"
#include "core/net_test_support.h"
#include "editor_test_support.h"

using namespace edtest;

namespace {
// A 4 x 4 walled room with doors on its x = 0 and x = 4 sides; the
// furnished twin lends a crate.
sMapGenTile* Room(const char* tags, const char* extra, bool crate) {
  std::string xml =
      "<Prefab><Entity template=\"Wall Brick\" pos=\"0 0 0\"><Wall numTrees=\"1\" numNodes=\"5\">"
      "<Branch parent=\"0\" p0=\"0 0\" p1=\"4 0\" p2=\"4 4\" p3=\"0 4\" p4=\"0 0\"/></Wall></Entity>"
      "<Entity template=\"Door Wood\" pos=\"4 0 2\" rot=\"0 0 1 0 1 0 -1 0 0\"/>"
      "<Entity template=\"Door Wood\" pos=\"0 0 2\" rot=\"0 0 1 0 1 0 -1 0 0\"/>";
  if (crate) xml += "<Entity template=\"Crate\" pos=\"1 0 1\"/>";
  xml += "</Prefab>";
  tinyxml2::XMLDocument doc;
  doc.Parse(xml.c_str());
  sMapGenTile* t = new sMapGenTile;
  t->width = t->height = 4.0f;
  t->tags = Tags_ParseList(tags);
  t->extraLayer = Tags_ParseList(extra);
  MapGenTileSet::CreateEntitiesFromElement(doc.FirstChildElement(), t->entities);
  g_MapGenTiles.AnalyseTile(*t);
  const int32_t index = g_MapGenTiles.tiles.Add(t);
  for (int32_t i = t->tags.Next(0); i >= 0; i = t->tags.Next(i + 1)) {
    if (i >= g_MapGenTiles.tagTiles.Count()) g_MapGenTiles.tagTiles.Resize(i + 1);
    g_MapGenTiles.tagTiles[i].Add(index);
  }
  if (crate) g_MapGenTiles.AddSubtile(*t);
  return t;
}

std::string Doors(const MapGen& g) {
  std::string out;
  for (const std::vector<Entity_Client*>& list : g.generated)
    for (const Entity_Client* e : list)
      if (std::string(e->templateName) == "Door Wood")
        out += std::to_string(int(e->GetPosition().x)) + "," + std::to_string(int(e->GetPosition().z)) + " ";
  return out;
}
}  // namespace

TEST_F(EditorRig, ABuildMakesOneDoorPerConnectionOneWallAndRoomContents) {
  nettest::LogCapture log;
  g_MapGenTiles.Clear();
  Room("room", "furnished", false);
  Room("furnished", "", true);  // only a source of contents: never a room
  MapGen& g = g_MapGen;
  g.Reset();
  g.outline = {{20, 20}, {40, 20}, {40, 40}, {20, 40}};
  ASSERT_TRUE(g.SetupArea());
  MapGen::sAnchor root;
  root.x = 20.0f;
  root.z = 22.0f;
  root.direction = 0;
  root.tags = Tags_ParseList("room");
  g.open.push_back(root);
  // Two rooms side by side along +x from the root; the far door stays open.
  for (int32_t i = 0; i < 4 && g.placed.size() < 2; ++i) g.Step();
  ASSERT_EQ(g.placed.size(), 2u);
  while (!g.open.empty()) {
    g.closed.push_back(g.open.back());
    g.open.pop_back();
  }
  g.Build();
  EXPECT_EQ(Doors(g), "20,22 24,22 ") << "the root's door, the later room's shared door, none at the open end";
  ASSERT_FALSE(g.generated.empty());
  Wall_Client* wall = static_cast<Wall_Client*>(g.generated[0][0]);
  ASSERT_TRUE(Editor_IsType(wall, "Wall"));
  EXPECT_GE(wall->network.CountNodes(), 6);
  EXPECT_EQ(CountOf("Wall Brick"), 2) << "the map's own wall and the generated one";
  EXPECT_EQ(CountOf("Crate"), 1 + 2) << "the map's crate and one per furnished room";
  EXPECT_EQ(CountOf("Rand Control"), 0);

  // Building again gives the same.
  const uint32_t counter = g.counter;
  g.Build();
  EXPECT_EQ(g.counter, counter);
  EXPECT_EQ(Doors(g), "20,22 24,22 ");
  EXPECT_EQ(CountOf("Door Wood"), 1 + 2);
  EXPECT_EQ(CountOf("Crate"), 3);

  // A generated entity deleted through the editor leaves the lists first.
  Entity_Client* door = nullptr;
  for (Entity_Client* e : g.generated[1])
    if (std::string(e->templateName) == "Door Wood") door = e;
  ASSERT_NE(door, nullptr);
  Editor_DeleteEntity(door);
  for (const std::vector<Entity_Client*>& list : g.generated)
    for (const Entity_Client* e : list) EXPECT_NE(e, door);
  g.Reset();
  EXPECT_EQ(CountOf("Crate"), 1);
  EXPECT_EQ(CountOf("Wall Brick"), 1);
  EXPECT_FALSE(log.Has("[Error]"));
  g_MapGenTiles.Clear();
}

TEST_F(EditorRig, TheRootRandControlOutlinesTheAreaAndFacesItsForwardAxis) {
  tinyxml2::XMLDocument doc;
  doc.Parse(
      "<Entities>"
      "<Entity template=\"Rand Control Shape\" pos=\"1 0 2\"><PolyShape num=\"5\" p0=\"0 0 0\" p1=\"8 0 0\" "
      "p2=\"8 0 8\" p3=\"0 0 8\" p4=\"0 0 0\"/></Entity>"
      "<Entity template=\"Rand Control\" pos=\"1 0 6\" rot=\"0 0 1 0 1 0 -1 0 0\"><Targets num=\"1\" id0=\"0\"/>"
      "<RandControl required=\"\" external=\"0\"><Limits><Limit min=\"1\" max=\"3\" tags=\"large\"/></Limits>"
      "</RandControl></Entity>"
      "<Entity template=\"Rand Control\" pos=\"5 0 6\"><RandControl required=\"office\" external=\"0\"/></Entity>"
      "<Entity template=\"Rand Control\" pos=\"50 0 6\"><RandControl required=\"far\" external=\"0\"/></Entity>"
      "</Entities>");
  Entity_Client* first = E().CreateEntitiesFromXML(doc.FirstChildElement());
  ASSERT_NE(first, nullptr);
  Editor_DissolveRing(first);
  RandControl_Client* root = LinkedList<RandControl_Client>::ClassList().FirstOwner();
  ASSERT_NE(root, nullptr);
  MapGen& g = g_MapGen;
  ASSERT_TRUE(MapGen_SetupFromRandControl(g, root)) << g.setupError;
  ASSERT_EQ(g.outline.size(), 5u);
  EXPECT_FLOAT_EQ(g.outline[2].x, 9.0f);
  EXPECT_FLOAT_EQ(g.outline[2].y, 10.0f);
  EXPECT_FLOAT_EQ(g.area, 64.0f);
  ASSERT_EQ(g.open.size(), 1u);
  EXPECT_EQ(g.open[0].direction, 0) << "forward axis along +x";
  EXPECT_EQ(g.open[0].optional, 0);
  EXPECT_EQ(g.open[0].tags, sTagMask::All()) << "no tags: any tile";
  EXPECT_EQ(g.open[0].priority, 1223u);
  ASSERT_EQ(g.required.size(), 1u) << "only the later one inside";
  EXPECT_EQ(g.required[0].tags, Tags_ParseList("office"));
  ASSERT_EQ(g.limits.size(), 1u);
  EXPECT_EQ(g.limits[0].maximum, 3);

  root->targets.Clear();
  EXPECT_FALSE(MapGen_SetupFromRandControl(g, root));
  EXPECT_STREQ(g.setupError, "The root Rand Control has no polygon target");
}

TEST_F(EditorRig, TheShippedTilesFillAnAreaAndBuildIt) {
  nettest::LogCapture log;
  g_MapGenTiles.ListTileFiles();
  g_MapGenTiles.Load();
  for (uint32_t seed : {1u, 2u, 3u}) {
    MapGen& g = g_MapGen;
    g.seed = seed;
    g.Reset();
    g.outline = {{-16, -16}, {16, -16}, {16, 16}, {-16, 16}, {-16, -16}};
    ASSERT_TRUE(g.SetupArea());
    MapGen::sAnchor root;
    root.x = -2.0f;
    root.z = -16.0f;
    root.direction = 1;
    root.tags = Tags_ParseList("room");
    root.priority = g.counter;
    g.open.push_back(root);
    while (g.state < MapGen::STATE_DONE) g.Step();
    EXPECT_EQ(g.state, MapGen::STATE_DONE) << seed << " after " << g.steps << " steps";
    g.Build();
    EXPECT_GE(g.generated.size(), 2u);
  }
  g_MapGen.Reset();
  g_MapGenTiles.Clear();
  EXPECT_FALSE(log.Has("[Error]"));
}

namespace {
struct Area64 : EditorRig {
  void SetUp() override { Open("tests/editor/fixtures/mapgen_area64.xml"); }

  // Generates with the seed through the panel, fills the rooms, keeps the
  // result and saves the map; the saved file's text.
  std::string GenerateAndSave(uint32_t seed, const std::string& path) {
    E().SetTool(EDITOR_TOOL_MAPGENERATOR);
    MapGenPanel& panel = E().mapGenPanel;
    g_MapGen.seed = seed;
    panel.Complete();
    for (int32_t i = 0; i < 2000 && panel.running; ++i) panel.RunFrame();
    EXPECT_EQ(g_MapGen.state, MapGen::STATE_DONE) << seed;
    rooms = g_MapGen.placedRects;
    panel.FillSubtiles();
    panel.Keep();
    E().SetTool(EDITOR_TOOL_ENTITIES);
    // Saved as a player saves: Ctrl+S writes the map where its path says.
    client->map->SetFilePath(path.c_str());
    Chord({KEY_CTRL}, 's');
    EXPECT_TRUE(E().mapSaved);
    g_GameGUI->HideModalItems();
    return bm2test::ReadFile(path);
  }
  std::vector<MapGen::sRect> rooms;
};

int32_t MaxChildren(const WallNode* n) {
  if (!n) return 0;
  int32_t m = n->childCount;
  for (int32_t i = 0; i < n->childCount; ++i) m = std::max(m, MaxChildren(n->children[i]));
  return m;
}
}  // namespace

TEST_F(Area64, SeedSevenFillsTheAreaKeepsItAndSavesTheSameFileTwice) {
  nettest::LogCapture log;
  nettest::ErrorBoxRecorder boxes;
  const std::string folder = std::string(g_UserFolder) + "/data/maps_wip";
  ASSERT_TRUE(bm2test::WriteFile(folder + "/.keep", ""));
  const std::string first = GenerateAndSave(7, folder + "/generated_a.xml");
  EXPECT_TRUE(log.Has("[MapGen] Generating ... Seed 7\n"));
  EXPECT_TRUE(log.Has("[MapGen]    Done. Took "));
  const int32_t doors = CountOf("Door Wood"), walls = CountOf("Wall Brick");
  EXPECT_GT(doors, 10);
  EXPECT_GE(walls, 1);
  for (LinkedList<Wall_Client>* n = LinkedList<Wall_Client>::ClassList().first; n; n = n->next)
    for (const WallNode* root : n->owner->network.trees) EXPECT_LE(MaxChildren(root), 5);

  // Kept entities survive a reset of the generator.
  g_MapGen.Reset();
  EXPECT_EQ(CountOf("Door Wood"), doors);

  // The saved map holds what the editor shows.
  tinyxml2::XMLDocument doc;
  ASSERT_EQ(doc.Parse(first.c_str()), tinyxml2::XML_SUCCESS);
  int32_t saved = 0;
  for (const tinyxml2::XMLElement* e = doc.FirstChildElement("Map")->FirstChildElement("Entities")->FirstChildElement();
       e; e = e->NextSiblingElement())
    saved += std::string(e->Attribute("template")) == "Door Wood";
  EXPECT_EQ(saved, doors);

  // Fonts are the build's copy, not this test's business.
  const std::string text = log.Text();
  for (size_t at = text.find("[Error]"); at != std::string::npos; at = text.find("[Error]", at + 1))
    if (text.compare(at, 21, "[Error] CFontManager:") != 0) ADD_FAILURE() << text.substr(at, 200);
  EXPECT_TRUE(boxes.boxes.empty()) << (boxes.boxes.empty() ? "" : boxes.boxes[0].second);

  // The server plays the saved map without a fault.
  {
    GameCommon* previous = g_CurrentGame;
    GameServer* server = Own(new GameServer(), g_GameServer);
    g_FileManager->Init();  // the saved map joins the index of the user's data
    ASSERT_EQ(server->LoadMap("data/maps_wip/generated_a.xml", false), 0);
    // Closed doors and the merged walls shut the first room.
    ASSERT_NE(server->pathfinder, nullptr);
    ASSERT_FALSE(rooms.empty());
    const Vector3 outside(-2.0f, 0.0f, -33.0f);
    EXPECT_FALSE(server->pathfinder->IsReachable(
        outside, Vector3((rooms[0].x0 + rooms[0].x1) * 0.5f + 0.25f, 0.0f, (rooms[0].z0 + rooms[0].z1) * 0.5f + 0.25f)));
    // With its doors open, every room is reachable from outside the entrance.
    const EntityType* dave = EntityType::Find("Dave");
    for (uint32_t id = 1; id < 4096; ++id)
      if (Entity_Common* e = server->GetEntity(id); e && e->IsOfType(dave)) e->UpdateNavGridObstacle(false);
    for (const MapGen::sRect& r : rooms) {
      bool reached = false;
      const float cx = (r.x0 + r.x1) * 0.5f, cz = (r.z0 + r.z1) * 0.5f;
      // The centre, or the nearest free spot when furniture stands there.
      for (float d = 0.0f; d <= 1.5f && !reached; d += 0.5f)
        for (const Vector2& o : {Vector2(0, 0), Vector2(d, 0), Vector2(-d, 0), Vector2(0, d), Vector2(0, -d)})
          if (!reached) reached = server->pathfinder->IsReachable(outside, Vector3(cx + o.x, 0.0f, cz + o.y));
      EXPECT_TRUE(reached) << "room at " << r.x0 << ", " << r.z0;
    }
    for (int32_t i = 0; i < 200; ++i) server->Tick(25);
    Delete(server);
    g_CurrentGame = previous;
  }
  EXPECT_TRUE(boxes.boxes.empty()) << (boxes.boxes.empty() ? "" : boxes.boxes[0].second);
  {
    // Points tried inside furniture are told as such.
    const std::string after = log.Text();
    for (size_t at = after.find("[Error]"); at != std::string::npos; at = after.find("[Error]", at + 1))
      if (after.compare(at, 21, "[Error] CFontManager:") != 0 &&
          after.compare(at, 66, "[Error] Pathfinder::GetPath() start or end point inside collision\n") != 0)
        ADD_FAILURE() << after.substr(at, 200);
  }

  // A second run of the same seed on the same map writes the same file.
  TearDown();
  SetUp();
  const std::string second = GenerateAndSave(7, folder + "/generated_b.xml");
  EXPECT_EQ(first, second);
}

TEST_F(Area64, ThePanelsActionsRepeatRerunAndKeep) {
  E().SetTool(EDITOR_TOOL_MAPGENERATOR);
  MapGenPanel& panel = E().mapGenPanel;
  auto finish = [&panel] {
    for (int32_t i = 0; i < 2000 && panel.running; ++i) panel.RunFrame();
  };
  // "Complete" twice with one seed: one layout.
  g_MapGen.seed = 3;
  panel.Complete();
  finish();
  ASSERT_EQ(g_MapGen.state, MapGen::STATE_DONE);
  EXPECT_GE(panel.stepsPerFrame, MapGenPanel::kMinStepsPerFrame);
  const std::vector<MapGen::sPlacedTile> layout = g_MapGen.placed;
  panel.Complete();
  finish();
  EXPECT_EQ(g_MapGen.placed, layout);

  // "Rand" draws a new seed every time.
  panel.Randomise();
  const uint32_t a = g_MapGen.seed;
  panel.Randomise();
  EXPECT_NE(g_MapGen.seed, a);
  panel.running = false;

  // "Rerun" after 57 steps gives the same placed list and counter.
  g_MapGen.seed = 5;
  panel.RestartGenerator(MapGenPanel::FindRoot());
  panel.StepMany(57);
  const std::vector<MapGen::sPlacedTile> at57 = g_MapGen.placed;
  const uint32_t counter = g_MapGen.counter;
  panel.Rerun();
  EXPECT_EQ(g_MapGen.steps, 57);
  EXPECT_EQ(g_MapGen.placed, at57);
  EXPECT_EQ(g_MapGen.counter, counter);
  // "Step 1000" runs on until the end.
  for (int32_t i = 0; i < 100 && g_MapGen.state < MapGen::STATE_DONE; ++i) panel.StepMany(1000);
  EXPECT_EQ(g_MapGen.state, MapGen::STATE_DONE);

  // "Keep" makes ordinary entities that a reset leaves alone.
  const int32_t shown = CountOf("Door Wood");
  ASSERT_GT(shown, 0);
  panel.Keep();
  const int32_t kept = CountOf("Door Wood");
  EXPECT_EQ(kept, shown) << "the copies stay, the preview goes";
  EXPECT_TRUE(g_MapGen.generated.empty());
  panel.RestartGenerator(MapGenPanel::FindRoot());
  panel.ClearGenerated();
  EXPECT_EQ(CountOf("Door Wood"), kept);

  // The tile list follows the filter: empty shows none.
  panel.filter = sTagMask();
  panel.RebuildTileList();
  EXPECT_TRUE(panel.filtered.empty());
  panel.filter = Tags_ParseList("corridor");
  panel.RebuildTileList();
  ASSERT_EQ(panel.filtered.size(), 1u);
  EXPECT_STREQ(g_MapGenTiles.tiles[panel.filtered[0]]->name, "Corridor 4x12");
}

namespace {
// The generator driven from its panel in a window large enough for it.
struct PanelAids : Area64 {
  void SetUp() override {
    Area64::SetUp();
    LargeWindow();
    E().sidePanelWidth = 400.0f;  // the width it took in the small window is a sliver
    E().SetTool(EDITOR_TOOL_MAPGENERATOR);
    Frame();
  }
  void Hover(const sEditorWidget& w) {
    mouse = Vector2((w.x0 + w.x1) * 0.5f, (w.y0 + w.y1) * 0.5f);
    Frame({Event(INPUT_EVENT_MOVE, 0, 0, mouse.x, mouse.y)});
  }
  bool RightClickWidget(const char* label) {
    const sEditorWidget* w = Editor_FindWidget(label);
    if (!w) return false;
    Hover(*w);
    Press(2);
    Release(2);
    return true;
  }
  // Drawn this frame: a debug marker centred at the ground point.
  static bool MarkerAt(float x, float z) {
    for (const DebugShapes::sLine& l : DebugShapes::Lines())
      if (std::fabs(l.a.x + l.b.x - 2.0f * x) < 0.02f && std::fabs(l.a.z - l.b.z) < 1e-4f &&
          std::fabs(l.a.z - z) < 0.11f && std::fabs(l.a.z - z) > 0.01f)
        return true;
    return false;
  }
  // Window pixel of a ground point, when it lies beside the side panel.
  bool OnTheMap(float x, float z) const {
    const Vector2 p = Pixel(x, z);
    return p.x > g_Editor->sidePanelWidth + 8.0f && p.x < float(g_OSWindow.clientWidth) - 8.0f && p.y > 8.0f &&
           p.y < float(g_OSWindow.clientHeight) - 80.0f;
  }
};

std::string Label(const MapGen::sPlacedTile& p) {
  const sMapGenTile& t = *g_MapGenTiles.tiles[p.tile];
  return "UID: " + std::to_string(p.uid) + " | " + t.name + (t.extraLayer.IsEmpty() ? "" : "*");
}
}  // namespace

TEST_F(PanelAids, PlacedRoomsPreviewTheirContentsByClickAndAnchorsShowWhereTheyLead) {
  nettest::LogCapture log;
  MapGenPanel& panel = E().mapGenPanel;
  g_MapGen.seed = 3;
  ASSERT_TRUE(ClickWidget("Reset"));
  // Single steps until a furnished room with more than one match is placed.
  const MapGen::sPlacedTile* room = nullptr;
  Array<uint32_t> matches;
  for (int32_t i = 0; i < 200 && !room && g_MapGen.state < MapGen::STATE_DONE; ++i) {
    panel.StepMany(1);
    for (const MapGen::sPlacedTile& p : g_MapGen.placed) {
      matches.Clear();
      const sMapGenTile& t = *g_MapGenTiles.tiles[p.tile];
      if (!t.extraLayer.IsEmpty()) g_MapGenTiles.FindMatchingSubtiles(t, p.turn, matches);
      if (matches.Count() >= 2) {
        room = &p;
        break;
      }
    }
  }
  ASSERT_NE(room, nullptr);
  const MapGen::sPlacedTile placed = *room;
  const sMapGenTile& tile = *g_MapGenTiles.tiles[placed.tile];
  const std::string label = Label(placed);
  Frame();
  const sEditorWidget* line = Editor_FindWidget(label.c_str());
  ASSERT_NE(line, nullptr) << label;

  // Hovering the room's line: its turn and its matching contents, nothing made yet.
  Hover(*line);
  EXPECT_NE(Editor_FindWidget(("Room Rotation: " + std::to_string(placed.turn)).c_str()), nullptr);
  for (uint32_t m : matches) {
    const std::string text = std::string(g_MapGenTiles.subtiles[int32_t(m & 0xFFFFu)]->name) + " | " +
                             std::to_string((m >> 16) & 0xFFu);
    EXPECT_NE(Editor_FindWidget(text.c_str()), nullptr) << text;
  }
  EXPECT_TRUE(panel.previewEntities.empty());
  const int32_t before = client->entityList.count;

  // Left clicks step through the matches, right clicks back; each shows one
  // in the room, replacing the last.
  const MapGen::sRect r = MapGen::PlacedRect(tile.width, tile.height, placed.turn, placed.x, placed.z);
  bool furnished = false;
  auto expectShown = [&](int32_t index) {
    EXPECT_EQ(panel.previewRoom, placed.uid);
    EXPECT_EQ(panel.previewMatch, index);
    // Everything of the subtile but its random controls (a bare room's subtile has only one).
    const sMapGenTile& sub = *g_MapGenTiles.subtiles[int32_t(matches[index] & 0xFFFFu)];
    int32_t expected = 0;
    for (const Entity_Client* e : sub.entities) expected += !Editor_IsType(e, "RandControl");
    EXPECT_EQ(int32_t(panel.previewEntities.size()), expected) << sub.name;
    furnished |= expected > 0;
    EXPECT_EQ(client->entityList.count, before + int32_t(panel.previewEntities.size()));
    for (const Entity_Client* e : panel.previewEntities) {
      EXPECT_GE(e->GetPosition().x, std::min(r.x0, r.x1) - 0.01f) << e->templateName;
      EXPECT_LE(e->GetPosition().x, std::max(r.x0, r.x1) + 0.01f) << e->templateName;
      EXPECT_GE(e->GetPosition().z, std::min(r.z0, r.z1) - 0.01f) << e->templateName;
      EXPECT_LE(e->GetPosition().z, std::max(r.z0, r.z1) + 0.01f) << e->templateName;
      EXPECT_FALSE(Editor_IsType(e, "RandControl"));
    }
  };
  ASSERT_TRUE(ClickWidget(label.c_str()));
  expectShown(0);
  ASSERT_TRUE(ClickWidget(label.c_str()));
  expectShown(1);
  ASSERT_TRUE(RightClickWidget(label.c_str()));
  expectShown(0);
  ASSERT_TRUE(RightClickWidget(label.c_str()));
  expectShown(matches.Count() - 1);
  EXPECT_TRUE(furnished) << "furniture stood in the room";
  EXPECT_EQ(MapGenPanel::FindRoot()->GetId(), 2u) << "the root stays the map's own";

  // Open anchors: a marker and a direction mark 0.2 m along the anchor's way.
  ASSERT_FALSE(g_MapGen.open.empty());
  static const Vector2 kDirs[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
  const MapGen::sAnchor* shown = nullptr;
  for (const MapGen::sAnchor& a : g_MapGen.open) {
    EXPECT_TRUE(MarkerAt(a.x, a.z)) << a.x << " " << a.z;
    if (a.direction < 4) {
      EXPECT_TRUE(MarkerAt(a.x + kDirs[a.direction].x * 0.2f, a.z + kDirs[a.direction].y * 0.2f))
          << a.x << " " << a.z;
    }
    if (!shown && OnTheMap(a.x, a.z)) shown = &a;
  }
  // The cursor on one: its tooltip; a metre off: none.
  ASSERT_NE(shown, nullptr);
  const MapGen::sAnchor anchor = *shown;
  char text[64];
  snprintf(text, sizeof(text), "Unfilled\nOwner %d\nRandIdx %d\nSearched: %d", anchor.owner,
           int32_t(anchor.priority), int32_t(anchor.built));
  MoveTo(anchor.x + 0.05f, anchor.z);
  EXPECT_NE(Editor_FindWidget(text), nullptr) << text;
  MoveTo(anchor.x + 1.0f, anchor.z + 1.0f);
  EXPECT_EQ(Editor_FindWidget(text), nullptr);
  // A met anchor tells its owner too.
  bool toldClosed = false;
  for (const MapGen::sAnchor& c : g_MapGen.closed) {
    if (!OnTheMap(c.x, c.z)) continue;
    bool nearOpen = false;
    for (const MapGen::sAnchor& a : g_MapGen.open)
      nearOpen |= (a.x - c.x) * (a.x - c.x) + (a.z - c.z) * (a.z - c.z) < 0.5f;
    if (nearOpen) continue;
    snprintf(text, sizeof(text), "Owner %d\nRandIdx %d\n", c.owner, int32_t(c.priority));
    MoveTo(c.x, c.z);
    EXPECT_NE(Editor_FindWidget(text), nullptr) << text;
    toldClosed = true;
    break;
  }
  EXPECT_TRUE(toldClosed);

  // A reset takes the preview away with the layout.
  int32_t built = 0;
  for (const std::vector<Entity_Client*>& l : g_MapGen.generated) built += int32_t(l.size());
  ASSERT_TRUE(ClickWidget("Reset"));
  EXPECT_TRUE(panel.previewEntities.empty());
  EXPECT_EQ(panel.previewRoom, 0u);
  EXPECT_EQ(client->entityList.count, before - built);
  // Fonts are the build's copy, not this test's business.
  const std::string all = log.Text();
  for (size_t at = all.find("[Error]"); at != std::string::npos; at = all.find("[Error]", at + 1))
    if (all.compare(at, 21, "[Error] CFontManager:") != 0) ADD_FAILURE() << all.substr(at, 200);
}
