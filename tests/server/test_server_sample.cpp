// The shipped sample map on a server, followed by a small client: every
// networked map entity reaches the client's snapshots with its id and
// template, in map order.
#include "server_test_support.h"

#include <sys/stat.h>

#include "common/kernel/random.h"
#include "common/map/map.h"

using namespace svtest;

namespace {
constexpr const char* kSampleMap = "data/maps/sample_house.xml";

TEST(ServerSample, SampleHouseStreamsItsNetworkedEntities) {
  const std::string source = bm2test::SourceDir();
  struct stat st;
  if (stat((source + "/" + kSampleMap).c_str(), &st) != 0) GTEST_SKIP() << "no sample map yet";
  nettest::LogCapture log;
  nettest::ErrorBoxRecorder boxes;
  bm2test::UseTempUserFolder();
  ASSERT_EQ(chdir(source.c_str()), 0);  // the project's data as the install folder (read only)
  g_FileManager->Init();
  g_ObjectLibrary = new ObjectLibrary();
  g_ObjectLibrary->Load();
  srand(1);
  Random_Seed(1);
  nettest::ManualClock::now = 1000000;
  Net_SetClock(&nettest::ManualClock::Read);
  auto client = std::make_unique<TestClient>();
  auto server = std::make_unique<GameServer>();
  g_GameServer = server.get();

  // The networked entities of the map file, in order.
  tinyxml2::XMLDocument doc;
  ASSERT_EQ(doc.LoadFile(kSampleMap), tinyxml2::XML_SUCCESS);
  std::vector<std::pair<int32_t, uint32_t>> expected;
  const tinyxml2::XMLElement* list = doc.FirstChildElement("Map")->FirstChildElement("Entities");
  for (const tinyxml2::XMLElement* e = list->FirstChildElement(); e; e = e->NextSiblingElement()) {
    const Entity_Template* t = g_ObjectLibrary->FindEntity(Utils::HashString(e->Attribute("template")));
    ASSERT_NE(t, nullptr) << e->Attribute("template");
    if (t->networked) expected.emplace_back(int32_t(e->UnsignedAttribute("id")), t->name.hash);
  }
  ASSERT_FALSE(expected.empty());

  client->Name("Sample");
  client->LoadMap(kSampleMap);
  for (int i = 0; i < 3; ++i) Frame(server.get(), client.get());
  ASSERT_NE(server->map, nullptr);
  EXPECT_EQ(server->map->scenario.type, SCENARIO_HOSTAGE_RESCUE);
  client->base.mapLoadCounter = 1;
  for (const auto& [id, hash] : expected) {
    sSnapshot::sEntity r;
    r.id = id;
    r.templateHash = hash;
    client->base.entities.Add(r);
  }
  client->Command(GameServer::CCMD_ENTER_GAME);
  for (int i = 0; i < 30; ++i) Frame(server.get(), client.get());
  ASSERT_FALSE(client->updates.empty());
  const sSnapshot* latest = client->updates.back().snapshot;
  ASSERT_NE(latest, nullptr);
  std::vector<std::pair<int32_t, uint32_t>> got;
  for (const sSnapshot::sEntity& e : latest->entities) got.emplace_back(e.id, e.templateHash);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(client->badDeltas, 0);
  // Deploy slots on the map: the client deploys before the world runs.
  EXPECT_TRUE(server->gameFlags & GAMEFLAG_DEPLOY);

  g_CurrentGame = server.get();
  server.reset();
  g_CurrentGame = nullptr;
  client.reset();
  delete g_ObjectLibrary;
  g_ObjectLibrary = nullptr;
  Net_SetClock(nullptr);
  EXPECT_TRUE(boxes.boxes.empty()) << (boxes.boxes.empty() ? "" : boxes.boxes[0].second);
  // Only models that are not made yet may be missing.
  const std::string text = log.Text();
  for (size_t at = text.find("[Error]"); at != std::string::npos; at = text.find("[Error]", at + 1))
    EXPECT_EQ(text.compare(at, 36, "[Error] CModelLibrary::LoadModel(dat"), 0) << text.substr(at, 200);
}
}  // namespace
