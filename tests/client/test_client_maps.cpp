// Map lists and bundles, loading a map locally in the editor and for the
// server, the base snapshot, the camera of a map start and the preload.
#include "client_test_support.h"

#include <tinyxml2.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "client/entities/actionwp_client.h"
#include "client/entities/entity_client.h"
#include "client/sound/soundmanager.h"
#include "client/editor/editor.h"
#include "client/visibilityedges.h"
#include "common/entitytemplates/entitytemplate.h"
#include "core/filemanager.h"
#include "common/objectlibrary/objectlibrary.h"
#include "core/net_test_support.h"
#include "harness/bm2_test.h"

using namespace cltest;

namespace {
// Reads a fixture from the source tree, so the test can write its bytes under another folder and
// let the lists find them there.
std::string Fixture(const char* name) {
  return bm2test::ReadFile(bm2test::SourceDir() + "/tests/client/fixtures/maps_wip/" + name);
}

// The least a listed map needs here: a name, a 20 x 20 m terrain and no entities. The name goes
// into the XML unescaped, so it must not hold quotes, ampersands or angle brackets.
std::string SmallMap(const char* name) {
  return std::string("<Map name=\"") + name +
         "\"><Terrain widthMeters=\"20\" heightMeters=\"20\"/><Entities/></Map>";
}

// A copy of an sMapBundle with strings for its text, so that whole vectors compare by content. The
// maps of a bundle are the half-open range from first to end in the client's map list.
struct ListedBundle {
  std::string name, image;
  int32_t first, end, userMaps;
  bool operator==(const ListedBundle& o) const {
    return name == o.name && image == o.image && first == o.first && end == o.end && userMaps == o.userMaps;
  }
};
}  // namespace

// Each pass writes an install folder of its own, moves the process there, loads the lists with a
// new client and compares them in order. The order matters because bundles and the quick list
// refer to maps by their index.
TEST(ClientMapLists, EditorMapsThenBundlesAndTheQuickCoopList) {
  bm2test::GameGlobals globals;
  Platform::Install();
  const std::string user = bm2test::UseTempUserFolder();
  // Both are longer than a bundle keeps: the expected values below are cut to 63 and 127
  // characters.
  const std::string longName(70, 'N'), longImage(140, 'i');
  // Map paths of 511 characters, the longest kept, and of 512.
  const std::string folder = "data/maps/" + std::string(250, 'd') + "/";
  // The folder part is 10 + 250 + 1 = 261 characters, so 246 letters and the 4 of ".xml" make 511.
  // The long folder is needed because common file systems limit a single name to 255 bytes.
  const std::string longest = folder + std::string(511 - folder.size() - 4, 'p') + ".xml";
  const std::string tooLong = folder + std::string(512 - folder.size() - 4, 'p') + ".xml";
  struct {
    bool userMaps;
    std::vector<std::string> maps;
    std::vector<ListedBundle> bundles;
    // Indices into the map list, duplicates dropped. With the user's two maps in front, m2 is at 3
    // and m3 at 5. The long map sits between them because its bundle is merged before m3, which
    // the quick list alone names.
    std::vector<int32_t> quick;
  } const kCases[] = {
      {true,
       {"data/maps_wip/mine.xml", "data/maps_wip/small_hall.xml", "data/maps/m1.xml", "data/maps/m2.xml",
        longest, "data/maps/m3.xml"},
       {{"@menu_m_yourcreations", "", 0, 2, 1}, {longName.substr(0, 63), longImage.substr(0, 127), 2, 5, 0}},
       {3, 5}},
      {false,
       {"data/maps/m1.xml", "data/maps/m2.xml", longest, "data/maps/m3.xml"},
       {{longName.substr(0, 63), longImage.substr(0, 127), 0, 3, 0}},
       {1, 3}},
  };
  for (const auto& c : kCases) {
    // Separate folders, so that nothing written for the first case can be listed in the second.
    const std::string install = bm2test::TempDir() + (c.userMaps ? "/with" : "/without");
    if (c.userMaps) {
      for (const char* name : {"small_hall.xml", "small_hall_backup.xml", "broken.xml"})
        ASSERT_TRUE(bm2test::WriteFile(install + "/data/maps_wip/" + name, Fixture(name)));
      // Seen below both the user folder and the search root of its data: listed once.
      ASSERT_TRUE(bm2test::WriteFile(user + "/data/maps_wip/mine.xml", SmallMap("Mine")));
    } else {
      // The user folder is shared by both cases, so the first one's map has to go, or the second
      // would list it and gain a bundle of user maps.
      std::remove((user + "/data/maps_wip/mine.xml").c_str());
    }
    for (const char* name : {"m1", "m2", "m3"})
      ASSERT_TRUE(bm2test::WriteFile(install + "/data/maps/" + name + ".xml", SmallMap(name)));
    // Both files exist on disk, so the longer one can be left out of the list for its length
    // alone, unlike missing.xml, which is never written.
    for (const std::string& path : {longest, tooLong})
      ASSERT_TRUE(bm2test::WriteFile(install + "/" + path, SmallMap("Long")));
    // Five sources of which two drop out, the missing one and the one that is too long. The three
    // left give the ranges 2 to 5 with user maps and 0 to 3 without.
    ASSERT_TRUE(bm2test::WriteFile(
        install + "/data/maps_bundles/a.xml",
        "<Maps><Bundle name=\"" + longName + "\" img=\"" + longImage +
            "\"><Map source=\"data/maps/m1.xml\"/><Map source=\"data/maps/missing.xml\"/>"
            "<Map source=\"data/maps/m2.xml\"/><Map source=\"" + tooLong + "\"/><Map source=\"" + longest +
            "\"/></Bundle>"
            "<BundleCoopQuick><Map source=\"data/maps/m2.xml\"/><Map source=\"data/maps/m3.xml\"/>"
            "<Map source=\"data/maps/m2.xml\"/></BundleCoopQuick></Maps>"));
    // The listed paths are relative, so the process must stand in the install folder before the
    // file manager starts and the lists are read.
    ASSERT_EQ(chdir(install.c_str()), 0);
    g_FileManager->Init();

    // Made anew in each pass, so the counts of 1 below belong to this load alone.
    nettest::LogCapture log;
    auto* client = globals.Own(new GameClient(), g_GameClient);
    client->LoadMapLists();
    std::vector<std::string> maps;
    for (const Map* m : client->mapList) maps.push_back(m->GetFilePath());
    EXPECT_EQ(maps, c.maps);
    std::vector<ListedBundle> bundles;
    for (const sMapBundle& b : client->bundleList)
      bundles.push_back({b.name, b.image, b.first, b.end, b.userMaps});
    EXPECT_EQ(bundles, c.bundles);
    EXPECT_EQ(std::vector<int32_t>(client->quickCoopList.begin(), client->quickCoopList.end()), c.quick);
    EXPECT_EQ(log.Count("GameClient::MergeMapsBundle(data/maps_bundles/a.xml) ...\n"), 1);
    EXPECT_EQ(log.Count("GameClient::MergeMapsBundle(data/maps_bundles/a.xml) end\n"), 1);
    EXPECT_EQ(log.Count("GameClient::MergeMapsBundleCoop(data/maps_bundles/a.xml) ...\n"), 1);
    globals.Delete(client);
  }
}

namespace {
// The project's data and the first frames of a client, up to the menus.
class SampleMap : public bm2test::GameFixture {
 protected:
  // The order matters: the working folder comes before the file manager, and the object library
  // before the client. The deferred delete reads g_Editor when it runs, so it also suits tests
  // that create no editor, where it deletes null.
  void SetUp() override {
    Platform::Install();
    bm2test::UseTempUserFolder();
    ASSERT_EQ(chdir(bm2test::SourceDir().c_str()), 0);
    g_FileManager->Init();
    Own(new ObjectLibrary(), g_ObjectLibrary)->Load();
    g_Options.skipLogo = true;
    client = Own(new GameClient(), g_GameClient);
    Defer([] { delete g_Editor; });
    Frame();
    Frame();
    ASSERT_EQ(client->GetState(), GAMECLIENT_STATE_MENUS);
    index = client->FindMap("data/maps/sample_house.xml");
    ASSERT_GE(index, 0);
  }
  // Moves the clock on before the update, so the client sees time pass from one frame to the next.
  void Frame() {
    now += 16000;
    g_CurrentGame = client;
    client->Update(now);
  }
  // Map ids of the entities, in file order.
  std::vector<uint32_t> MapIds() const {
    // Read from the XML document that the map record keeps, not from what loading made of it,
    // which makes it an independent reference for ClientIds. An element without an id would give
    // 0.
    std::vector<uint32_t> ids;
    const tinyxml2::XMLElement* list =
        client->mapList[index]->document->FirstChildElement("Map")->FirstChildElement("Entities");
    for (const tinyxml2::XMLElement* e = list->FirstChildElement(); e; e = e->NextSiblingElement())
      ids.push_back(e->UnsignedAttribute("id"));
    return ids;
  }
  std::vector<uint32_t> ClientIds() const {
    std::vector<uint32_t> ids;
    for (LinkedList<Entity_Client>* n = client->entityList.first; n; n = n->next)
      ids.push_back(n->owner->GetId());
    return ids;
  }

  GameClient* client = nullptr;
  int32_t index = -1;
  uint64_t now = 1000000;
};
}  // namespace

TEST_F(SampleMap, TheEditorLoadsTheMapLocallyAndUnloadsIt) {
  nettest::LogCapture log;
  const int32_t listed = client->mapList.Count();
  client->currentMapIndex = index;
  // The pointer is not kept; SetUp's deferred delete frees the editor through g_Editor. It must
  // exist before RestartMap, which otherwise asks a server for the map, as the played map's test
  // shows.
  new Editor;
  Game::RestartMap();
  EXPECT_EQ(client->GetState(), GAMECLIENT_STATE_MAP_START);
  EXPECT_EQ(client->connection.state, GameClient::CONNECTION_NONE);
  Frame();
  ASSERT_EQ(client->GetState(), GAMECLIENT_STATE_IN_MAP);
  EXPECT_EQ(client->map, client->mapList[index]);
  EXPECT_EQ(log.Count("Game::RestartMap()\n\n"), 1);
  EXPECT_EQ(log.Count("GameClient::LoadMap(data/maps/sample_house.xml) ...\n"), 1);
  EXPECT_TRUE(log.Has("GameClient::LoadMap(data/maps/sample_house.xml) loading time: "));
  EXPECT_FALSE(log.Has("Preloading some things"));  // never in the editor
  EXPECT_EQ(client->runState, RUNSTATE_RUNNING);
  EXPECT_EQ(client->gameFlags, 0u);  // the editor deploys nobody
  EXPECT_EQ(ClientIds(), MapIds());
  // Nothing was queued for a server, while a played map leaves its load and enter messages here.
  EXPECT_TRUE(client->connection.reliableQueue.IsEmpty());

  // The base: every networked entity in list order, without state.
  const sSnapshot& base = client->connection.baseSnapshot;
  int32_t k = 0;
  for (LinkedList<Entity_Client>* n = client->entityList.first; n; n = n->next) {
    const Entity_Client* e = n->owner;
    // Entities that are not networked have no entry in the base, so k stays where it is and keeps
    // pointing at the next expected entry.
    if (!e->entityTemplate->networked) continue;
    ASSERT_LT(k, base.entities.Count());
    EXPECT_EQ(uint32_t(base.entities[k].id), e->GetId());
    EXPECT_EQ(base.entities[k].templateHash, e->entityTemplate->name.hash);
    EXPECT_EQ(base.entities[k].size, 0);
    ++k;
  }
  // Equal counts rule out extra entries after the last match, and k above 0 rules out a pass over
  // an empty list.
  EXPECT_EQ(k, base.entities.Count());
  EXPECT_GT(k, 0);
  for (const GameClient::sReceivedSnapshot& slot : client->connection.ring) {
    EXPECT_EQ(slot.snapshot.time, 0u);
    EXPECT_EQ(slot.snapshot.mapLoadCounter, -1);
    // Each slot has room reserved for at least 100 entities beyond the base: with 30 in the base,
    // 130 or more.
    EXPECT_GE(slot.snapshot.entities.Capacity(), k + 100);
  }

  // The map's border is the first line-of-sight polygon, wound to be seen from inside.
  ASSERT_NE(g_VisibilityEdges, nullptr);
  ASSERT_GE(g_VisibilityEdges->GetPolygonCount(), 1);
  const VisibilityEdges::sPolygon& border = g_VisibilityEdges->GetPolygon(0);
  EXPECT_EQ(border.owner, 0xFFFFFFFFu);
  EXPECT_EQ(border.firstEdge, 0);
  // Half of the 48 x 40 m map to each side of the origin. Edge i runs from corner i to the next,
  // and the remainder by 4 lets edge 3 close the ring back to corner 0.
  const Vector2 corners[4] = {Vector2(-24, 20), Vector2(24, 20), Vector2(24, -20), Vector2(-24, -20)};
  ASSERT_EQ(border.edgeCount, 4);
  for (int i = 0; i < 4; ++i) {
    const VisibilityEdges::sEdge& e = g_VisibilityEdges->GetEdge(i);
    EXPECT_EQ(Vector2(e.x0, e.z0), corners[i]);
    EXPECT_EQ(Vector2(e.x1, e.z1), corners[(i + 1) % 4]);
    EXPECT_EQ(e.convex, 1);
  }

  // The preview waypoint: a local entity out of every list.
  ASSERT_NE(g_PreviewWaypoint, nullptr);
  EXPECT_GE(g_PreviewWaypoint->GetId(), 4097u);
  EXPECT_FALSE(g_PreviewWaypoint->clientNode.IsLinked());
  EXPECT_FALSE(g_PreviewWaypoint->listNode.IsLinked());

  client->UnloadMap();
  EXPECT_EQ(client->map, nullptr);
  EXPECT_EQ(g_PreviewWaypoint, nullptr);
  EXPECT_EQ(client->entityList.count, 0);
  // The table is a second way to reach an entity besides the list, so both must be empty after
  // unloading.
  for (const Entity_Common* e : client->entities) EXPECT_EQ(e, nullptr);
  EXPECT_EQ(client->mapList.Count(), listed);  // the record stays with the list
}

TEST_F(SampleMap, LoadingAndUnloadingAMapStopEveryEntitysSoundButNotTheClientsOwn) {
  SoundManager::sPlayParams looped;
  // Looped sounds do not run out by themselves, so one that is missing later was stopped.
  looped.loop = true;
  auto play = [&](const char* name, int32_t owner) {
    SoundManager::Play(sHashedString(name, false), 0, owner, looped, nullptr);
    ASSERT_NE(Playing(name, owner), nullptr) << name;
  };
  play("door_wood_close", 9);
  play("gui_game_pause", 0);
  client->currentMapIndex = index;
  new Editor;
  Game::RestartMap();
  Frame();
  ASSERT_NE(client->map, nullptr);
  EXPECT_EQ(Playing("door_wood_close", 9), nullptr) << "loaded";
  // Loading has already stopped this sound, so it has to play again for the unload check to mean
  // anything.
  play("door_wood_close", 9);
  client->UnloadMap();
  EXPECT_EQ(Playing("door_wood_close", 9), nullptr) << "unloaded";
  EXPECT_NE(Playing("gui_game_pause"), nullptr);
}

TEST_F(SampleMap, APlayedMapStartsDeployingUnderAFramingCameraAndPreloadsOnce) {
  nettest::LogCapture log;
  client->currentMapIndex = index;
  Game::RestartMap();  // asks the server of this process
  EXPECT_EQ(client->GetState(), GAMECLIENT_STATE_MAP_REQUESTED);
  EXPECT_EQ(client->connection.state, GameClient::CONNECTION_CONNECTING);
  // Without an editor the restart is a request: the load message waits behind another one in the
  // reliable queue until a server would answer.
  ASSERT_EQ(client->connection.reliableQueue.Count(), 2);
  EXPECT_EQ(client->connection.reliableQueue[1]->type, CCMD_LOAD_MAP);

  // Two starts in a row, so that the counts of 1 after the loop show the preload being skipped the
  // second time. Setting the state by hand plays the server's part, as none answers here.
  for (int32_t start = 0; start < 2; ++start) {
    client->UnloadMap();  // as the server's announcement does
    client->SetState(GAMECLIENT_STATE_MAP_START);
    Frame();
    ASSERT_EQ(client->GetState(), GAMECLIENT_STATE_IN_MAP);
    EXPECT_EQ(client->gameFlags, 0x1E00u);  // every player deploys
    const GameClient::MessageQueue& q = client->connection.reliableQueue;
    ASSERT_GT(q.Count(), 0);
    // The queue still holds the earlier messages, so the newest one is looked at.
    EXPECT_EQ(q[q.Count() - 1]->type, CCMD_ENTER_GAME);
  }
  EXPECT_EQ(log.Count("Preloading some things...\n"), 1);
  EXPECT_EQ(log.Count("Particles::Init() Start\n"), 1);

  // The camera may rise until the smaller side of the 48 x 40 m map fills the
  // view; it starts over the middle of the four deploy spots (x -5.5 to -2.5,
  // z -8), low enough to tell them apart.
  const Camera& camera = client->mainCamera;
  // Half of the 40 m side plus 1.3 m, over the tangent of half the view angle. At 45 degrees that
  // would be 21.3 / 0.414, about 51.4 m.
  const float h = (20.0f + 1.3f) / std::tan(camera.fov * 0.5f * 3.14159265f / 180.0f);
  EXPECT_NEAR(camera.position.x, -4.0f, 1e-3f);
  EXPECT_NEAR(camera.position.z, -8.0f, 1e-3f);
  EXPECT_NEAR(camera.position.y, 50.0f, 1e-3f);
  EXPECT_NEAR(camera.moveMax.y, h, 1e-3f);
  EXPECT_EQ(camera.moveMin.y, 25.0f);
  // Four fifths of the half sizes: 24 x 0.8 = 19.2 in x and 20 x 0.8 = 16 in z.
  EXPECT_FLOAT_EQ(camera.moveMin.x, -19.2f);
  EXPECT_FLOAT_EQ(camera.moveMax.z, 16.0f);
  EXPECT_FALSE(g_GameGUI->IsItemShown("Menu_Loading"));
  // The deploy screen was set up: a slot over each of the four spots at least.
  EXPECT_GE(g_GameGUI->deploySlots.Count(), 4);
}
