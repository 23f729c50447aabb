// The shipped sample map on a server, followed by a small client: every map
// element becomes an entity of its own server class, every networked one
// reaches the client's snapshots in map order; doors and the window cut the
// walls; a trooper deploys, the hostage is rescued and the mission is won; a
// trigger added to a copy of the map brings reinforcements; a charge breaches
// a wall; a planned kick and a planned lockpick reach the client; a trooper's
// rifle kills a suspect and a sniper position on a copy of the map another;
// a planned lockpick and secure lead the hostage out on foot to a win; a
// bystander who fled wins nothing for a dead hostage; the map's squad wins
// the mission from a planned quiet entry against hostiles left to their brains,
// while a kick and nothing more leaves the hostage to the executioner.
#include "mission_test_support.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/collisionworld/collisionworld.h"
#include "common/entitytemplates/templatexml.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "common/gameplay/equipment_common.h"
#include "common/gameplay/loadout.h"
#include "common/human_snapshot/human_snapshot.h"
#include "core/random.h"
#include "common/map/map.h"
#include "common/missionstats.h"
#include "common/pathfinder/pathfinder.h"
#include "server/actionwp_server/actionwp_server.h"
#include "server/ai/ai_brain.h"
#include "server/entities/dave_server.h"
#include "server/entities/explosivecharge_server.h"
#include "server/entities/projectile_server.h"
#include "server/equipment_server/equipment_server.h"
#include "server/entities/deployslot_server.h"
#include "server/entities/rescuezone_server.h"
#include "server/entities/simpleentities_server.h"
#include "server/entities/sniperposition_server.h"
#include "server/entities/trigger_server.h"
#include "server/entities/wall_server.h"
#include "server/entities/waypoints_server.h"
#include "server/human_server/human_server.h"

using namespace svtest;

namespace {
constexpr const char* kSampleMap = "data/maps/sample_house.xml";
constexpr uint32_t kWallId = 1, kFrontDoorId = 3, kInnerDoorId = 4, kLockedDoorId = 5, kWindowId = 6, kWaypointsId = 8,
                   kRiflemanId = 10, kHostageId = 13, kFirstSlotId = 14;

class SampleHouse : public bm2test::GameFixture {
 protected:
  void SetUp() override {
    const std::string source = bm2test::SourceDir();
    userFolder = bm2test::UseTempUserFolder();
    ASSERT_EQ(chdir(source.c_str()), 0);  // the project's data as the install folder (read only)
    g_FileManager->Init();
    AddMods();
    Own(new ObjectLibrary(), g_ObjectLibrary)->Load();
    Random_Seed(1);
    nettest::ManualClock::now = 1000000;
    Net_SetClock(&nettest::ManualClock::Read);
    client = std::make_unique<TestClient>();
    server = Own(new GameServer(), g_GameServer);
  }
  void TearDown() override {
    Delete(server);  // the server, the client, then the catalogue
    client.reset();
    GameFixture::TearDown();
    Net_SetClock(nullptr);
  }

  // Before the catalogue is read: a test's mod folders become search roots.
  virtual void AddMods() {}

  void Frames(int n) {
    for (int i = 0; i < n; ++i) Frame(server, client.get());
  }
  // Loads the map; the client's base lists the map's networked entities.
  void Load(const char* path) {
    ASSERT_TRUE(EnterMap(*client, *server, "Sample", path, [this](int n) { Frames(n); }));
  }
  // A copy of the sample map in the user's data folder with more entity elements.
  void CopySampleMap(const char* file, const std::string& entities) {
    std::string text = bm2test::ReadFile(kSampleMap);
    const size_t end = text.find("</Entities>");
    ASSERT_NE(end, std::string::npos);
    text.insert(end, entities);
    ASSERT_TRUE(bm2test::WriteFile(userFolder + "/data/maps/" + file, text));
    g_FileManager->Init();
  }
  // The client fills one deploy slot per recruit and lets the mission run;
  // the troopers in the recruits' order (null where none stands).
  std::vector<Human_Server*> DeploySquad(const std::vector<sRecruit>& squad) {
    std::vector<uint32_t> slots;
    for (size_t i = 0; i < squad.size(); ++i) slots.push_back(uint32_t(kFirstSlotId + i));
    return svtest::DeploySquad(*client, server, squad, slots, [this](int n) { Frames(n); });
  }
  // The client deploys one trooper at the point (with the primary weapon
  // when one is named) and lets the mission run.
  Human_Server* DeployTrooper(const Vector3& at, const char* primary = nullptr) {
    sRecruit r{"Blue Team", "Assaulter", at, {}};
    if (primary) r.kit.emplace_back(INVENTORY_PRIMARY_WEAPON, primary);
    return DeploySquad({r})[0];
  }
  // Moves an entity on the server, as its own update would.
  void Move(Entity_Server* e, float x, float z) {
    g_CurrentGame = server;
    e->SetTransform(e->scale, Vector3(x, 0.0f, z), e->GetRotation());
    g_CurrentGame = nullptr;
  }
  sSnapshot::sEntity* Latest(uint32_t id) { return LatestRecord(*client, id); }
  // The payloads of every entity event the client got for the entity, by event.
  std::vector<std::vector<uint8_t>> EventsOf(uint32_t id, int32_t event) {
    std::vector<std::vector<uint8_t>> out;
    for (Message& m : client->All(GameServer::SMSG_ENTITY_EVENT)) {
      BitPacker in = m.Reader();
      const uint32_t entity = in.ReadBits(12);
      const int32_t number = int32_t(in.ReadBits(5));
      in.ReadBytes(nullptr, 0);
      if (entity == id && number == event) out.emplace_back(m.bytes.begin() + in.bytePos, m.bytes.end());
    }
    return out;
  }
  // Whether anything with a shared flag lies between the points.
  bool Blocked(const Vector3& from, const Vector3& to, uint32_t flags) {
    CollisionWorld::sRay ray;
    ray.origin = from;
    ray.direction = Vector3::Normalized(to - from);
    ray.maxDistance = (to - from).Length();
    ray.flagsMask = flags;
    return server->collisionWorld->RaycastAny(ray);
  }
  bool VisionBlocked(const Vector3& from, const Vector3& to) { return Blocked(from, to, PHYSICS_BLOCKS_VISION); }
  bool SolidBetween(const Vector3& from, const Vector3& to) { return Blocked(from, to, PHYSICS_SOLID); }
  bool CellFree(float x, float z) {
    return server->pathfinder->IsFree(x, z, server->pathfinder->GetBlockingMask());
  }
  sHumanSnapshotState HumanOnClient(uint32_t id) { return svtest::HumanOnClient(*client, id); }
  DoorOnClient DoorRecord(uint32_t id) { return ReadDoorOnClient(*client, id); }
  // The client plans for its trooper: the path, then the actions.
  void SendPlan(Human_Server* h, const std::vector<Vector3>& points, const std::vector<sActionWPData>& actions) {
    svtest::SendPlan(*client, *server, h, points, actions);
  }
  // Frames until the condition holds (at most n); true when it did.
  template <typename F>
  bool FramesUntil(F done, int n) {
    for (int i = 0; i < n; ++i) {
      if (done()) return true;
      Frames(1);
    }
    return done();
  }
  // The hostiles stand still, without brains, and give up: only the door
  // work moves anyone.
  void HoldHostiles() {
    for (LinkedList<Human_Server>* n = LinkedList<Human_Server>::ClassList().first; n; n = n->next) {
      Human_Server* h = n->owner;
      if (h->humanType != HUMAN_BADGUY) continue;
      delete h->brain;
      h->brain = nullptr;
      h->surrendered = true;
      g_CurrentGame = server;
      h->ClearPath();  // a patrol under way stops where it is
      g_CurrentGame = nullptr;
    }
  }
  // Through the front door, across the west room, through the partition's
  // door into the north-east room, to the locked door's north face: the
  // points on the ground each side of each door.
  struct LockedDoorRoute {
    Vector3 outside, inside, west4, east4, north5, towardsWest;
  };
  LockedDoorRoute RouteToTheLockedDoor() {
    auto ground = [](const Vector3& v) { return Vector3(v.x, 0.0f, v.z); };
    const Vector3 front = ground(server->GetEntity(kFrontDoorId)->GetBoundsCenter());
    auto* inner = dynamic_cast<Dave_Server*>(server->GetEntity(kInnerDoorId));
    const Vector3 c4 = ground(inner->GetBoundsCenter());
    Vector3 n4 = inner->GetClosedLocalZ();
    if (n4.x > 0.0f) n4 = -n4;  // towards the west room
    const Vector3 c5 = ground(server->GetEntity(kLockedDoorId)->GetBoundsCenter());
    return {front + Vector3(0, 0, -1.0f), front + Vector3(0, 0, 1.5f), c4 + n4 * 1.2f, c4 - n4 * 1.2f,
            c5 + Vector3(0, 0, 0.8f), n4};
  }
  // A trooper deployed south of the front door with a lockpick set, the
  // hostiles held.
  static constexpr int32_t kLockpickSlot = 10;
  Human_Server* HeldLockpicker() {
    Human_Server* trooper = DeployTrooper(Vector3(-4.0f, 0.0f, -7.0f));
    if (!trooper) return nullptr;
    HoldHostiles();
    g_CurrentGame = server;
    Equipment* kit = trooper->inventory.Equip("Lockpick Set", kLockpickSlot, trooper);
    g_CurrentGame = nullptr;
    return kit ? trooper : nullptr;
  }
  int32_t TrooperStat(const Human_Server* h, int32_t stat) {
    for (const sMissionStats::sTrooperEntry& e : server->missionStats.troopers)
      if (e.humanId == int32_t(h->id)) return e.stats.values[stat];
    return -1;
  }
  void ExpectNoErrorsButMissingModels() { svtest::ExpectNoErrorsButMissingModels(boxes, log); }

  nettest::LogCapture log;
  nettest::ErrorBoxRecorder boxes;
  std::string userFolder;
  std::unique_ptr<TestClient> client;
  GameServer* server = nullptr;
};

TEST_F(SampleHouse, EveryElementIsAnEntityOfItsClassAndNetworkedOnesStreamInMapOrder) {
  // The map file's elements, and the networked ones in order.
  tinyxml2::XMLDocument doc;
  ASSERT_EQ(doc.LoadFile(kSampleMap), tinyxml2::XML_SUCCESS);
  std::vector<std::pair<uint32_t, const Entity_Template*>> elements;
  std::vector<std::pair<int32_t, uint32_t>> expected;
  const tinyxml2::XMLElement* list = doc.FirstChildElement("Map")->FirstChildElement("Entities");
  for (const tinyxml2::XMLElement* e = list->FirstChildElement(); e; e = e->NextSiblingElement()) {
    const Entity_Template* t = g_ObjectLibrary->FindEntity(Utils::HashString(e->Attribute("template")));
    ASSERT_NE(t, nullptr) << e->Attribute("template");
    elements.emplace_back(e->UnsignedAttribute("id"), t);
    if (t->networked) expected.emplace_back(int32_t(e->UnsignedAttribute("id")), t->name.hash);
  }
  ASSERT_FALSE(expected.empty());

  client->Name("Sample");
  client->LoadMap(kSampleMap);
  Frames(3);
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
  Frames(30);

  const std::map<std::string, std::function<bool(Entity_Server*)>> classOf = {
      {"Wall", [](Entity_Server* e) { return dynamic_cast<Wall_Server*>(e) != nullptr; }},
      {"Floor", [](Entity_Server* e) { return dynamic_cast<Floor_Server*>(e) != nullptr; }},
      {"Dave", [](Entity_Server* e) { return dynamic_cast<Dave_Server*>(e) != nullptr; }},
      {"Window", [](Entity_Server* e) { return dynamic_cast<Window_Server*>(e) != nullptr; }},
      {"AltSpawnPoint", [](Entity_Server* e) { return dynamic_cast<AltSpawnPoint_Server*>(e) != nullptr; }},
      {"Waypoints", [](Entity_Server* e) { return dynamic_cast<Waypoints_Server*>(e) != nullptr; }},
      {"Human", [](Entity_Server* e) { return dynamic_cast<Human_Server*>(e) != nullptr; }},
      {"DeploySlot", [](Entity_Server* e) { return dynamic_cast<DeploySlot_Server*>(e) != nullptr; }},
      {"RescueZone", [](Entity_Server* e) { return dynamic_cast<RescueZone_Server*>(e) != nullptr; }},
      {"POIObject", [](Entity_Server* e) { return dynamic_cast<POIObject_Server*>(e) != nullptr; }},
      {"Light", [](Entity_Server* e) { return dynamic_cast<Light_Server*>(e) != nullptr; }},
      {"Trigger", [](Entity_Server* e) { return dynamic_cast<Trigger_Server*>(e) != nullptr; }},
      {"SoundEmitter", [](Entity_Server* e) { return dynamic_cast<SoundEmitter_Server*>(e) != nullptr; }},
      {"SoundShader", [](Entity_Server* e) { return dynamic_cast<SoundShader_Server*>(e) != nullptr; }},
      {"EnvParticles", [](Entity_Server* e) { return dynamic_cast<EnvParticles_Server*>(e) != nullptr; }},
      {"Decal", [](Entity_Server* e) { return dynamic_cast<Decal_Server*>(e) != nullptr; }},
  };
  for (const auto& [id, t] : elements) {
    Entity_Server* e = static_cast<Entity_Server*>(server->GetEntity(id));
    ASSERT_NE(e, nullptr) << id;
    EXPECT_EQ(e->entityTemplate, t);
    const char* type = t->GetEntityType()->name;
    ASSERT_EQ(classOf.count(type), 1u) << type;
    EXPECT_TRUE(classOf.at(type)(e)) << id << " " << type;
  }
  auto* patrol = dynamic_cast<Waypoints_Server*>(server->GetEntity(kWaypointsId));
  ASSERT_NE(patrol, nullptr);
  EXPECT_EQ(patrol->path.Count(), 4);
  EXPECT_STREQ(patrol->path.name.GetText(), "west_patrol");

  ASSERT_FALSE(client->updates.empty());
  const sSnapshot* latest = client->updates.back().snapshot;
  ASSERT_NE(latest, nullptr);
  std::vector<std::pair<int32_t, uint32_t>> got;
  for (const sSnapshot::sEntity& e : latest->entities) got.emplace_back(e.id, e.templateHash);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(client->badDeltas, 0);
  // Deploy slots on the map: the client deploys before the world runs.
  EXPECT_TRUE(server->gameFlags & GAMEFLAG_DEPLOY);

  // Sight at eye height passes the window and stops at the wall beside it.
  const Vector3 window = server->GetEntity(kWindowId)->position;
  EXPECT_FALSE(VisionBlocked(Vector3(window.x, 1.8f, 3.0f), Vector3(window.x, 1.8f, 7.0f)));
  EXPECT_TRUE(VisionBlocked(Vector3(window.x - 2.0f, 1.8f, 3.0f), Vector3(window.x - 2.0f, 1.8f, 7.0f)));
  // With the doors out of the grid and the wall drawn last, each doorway is open.
  Entity_Server* wall = static_cast<Entity_Server*>(server->GetEntity(kWallId));
  g_CurrentGame = server;
  Dave_Server::ForEachInGame(wall, [](Dave_Server* d) { d->UpdateNavGridObstacle(false); });
  wall->UpdateNavGridObstacle(false);
  wall->UpdateNavGridObstacle(true);
  int32_t doors = 0;
  Dave_Server::ForEachInGame(wall, [&](Dave_Server* d) {
    const Vector3 c = d->GetBoundsCenter();
    EXPECT_TRUE(CellFree(c.x, c.z)) << "door " << d->id;
    ++doors;
  });
  g_CurrentGame = nullptr;
  EXPECT_EQ(doors, 3);
  EXPECT_FALSE(CellFree(-6.0f, -5.0f));  // plain wall

  Delete(server);
  ExpectNoErrorsButMissingModels();
}

TEST_F(SampleHouse, HostageBroughtToTheRescueZoneWinsTheMission) {
  Load(kSampleMap);
  Human_Server* trooper = DeployTrooper(Vector3(-4.5f, 0.0f, -7.0f));
  ASSERT_NE(trooper, nullptr);
  auto* hostage = dynamic_cast<Human_Server*>(server->GetEntity(kHostageId));
  ASSERT_NE(hostage, nullptr);
  RescueZone_Server* zone = nullptr;
  RescueZone_Server::ForEachInGame(trooper, [&](RescueZone_Server* z) { zone = z; });
  ASSERT_NE(zone, nullptr);
  const Vector3 at = zone->position;

  // One metre out is not inside.
  Move(hostage, at.x + 1.0f, at.z);
  Frames(5);
  EXPECT_EQ(hostage->humanType, int32_t(HUMAN_HOSTAGE));
  EXPECT_TRUE(EventsOf(kHostageId, 2).empty());
  EXPECT_TRUE(client->All(GameServer::SMSG_MISSION_RESULT).empty());

  Move(hostage, at.x + 0.99f, at.z);
  Frames(5);
  EXPECT_EQ(hostage->humanType, int32_t(HUMAN_RESCUED));
  // The commander's voice at the hostage, once.
  const auto voices = EventsOf(kHostageId, 2);
  ASSERT_EQ(voices.size(), 1u);
  BitPacker in;
  in.Init(const_cast<uint8_t*>(voices[0].data()), int32_t(voices[0].size()));
  EXPECT_NEAR(in.ReadFloatRaw(), at.x + 0.99f, 1e-5f);
  in.ReadFloatRaw();
  EXPECT_NEAR(in.ReadFloatRaw(), at.z, 1e-5f);
  EXPECT_EQ(in.ReadBits(32), kHostageId);
  EXPECT_EQ(in.ReadBits(32), Utils::HashString("vox_cmdr_host_sec"));
  // Hidden for good on the client.
  sSnapshot::sEntity* record = Latest(kHostageId);
  ASSERT_NE(record, nullptr);
  EXPECT_TRUE(ReadRecord(*record).hiddenByFog);
  // Every hostage safe: won.
  const auto results = client->All(GameServer::SMSG_MISSION_RESULT);
  ASSERT_FALSE(results.empty());
  const std::string bytes(results[0].bytes.begin(), results[0].bytes.end());
  EXPECT_NE(bytes.find("@scenario_hostage_win_all"), std::string::npos);
  ExpectNoErrorsButMissingModels();
}

// The bystander runs to the civilians' zone south-east of the house: she is
// safe, but no rescued hostage; when the executioner then kills the hostage
// the mission is lost.
TEST_F(SampleHouse, ABystanderWhoFledDoesNotWinForADeadHostage) {
  Load(kSampleMap);
  Human_Server* trooper = DeployTrooper(Vector3(-4.5f, 0.0f, -7.0f));
  ASSERT_NE(trooper, nullptr);
  HoldHostiles();
  auto* hostage = dynamic_cast<Human_Server*>(server->GetEntity(kHostageId));
  auto* bystander = dynamic_cast<Human_Server*>(server->GetEntity(41));
  auto* executioner = dynamic_cast<Human_Server*>(server->GetEntity(12));
  ASSERT_TRUE(hostage && bystander && executioner);
  RescueZone_Server* zone = nullptr;
  RescueZone_Server::ForEachInGame(trooper, [&](RescueZone_Server* z) {
    if (static_cast<const RescueZone_Template*>(z->entityTemplate)->civilian) zone = z;
  });
  ASSERT_NE(zone, nullptr);

  Move(bystander, zone->position.x, zone->position.z);
  Frames(5);
  ASSERT_EQ(bystander->humanType, int32_t(HUMAN_RESCUED));
  EXPECT_TRUE(client->All(GameServer::SMSG_MISSION_RESULT).empty());

  sDamageInfo shot;
  shot.damage = 200.0f;
  shot.attacker = executioner;
  shot.direction = Vector3(1, 0, 0);
  g_CurrentGame = server;
  hostage->TakeDamage(shot);
  g_CurrentGame = nullptr;
  Frames(5);
  const auto results = client->All(GameServer::SMSG_MISSION_RESULT);
  ASSERT_EQ(results.size(), 1u);
  const std::string bytes(results[0].bytes.begin(), results[0].bytes.end());
  EXPECT_NE(bytes.find("@scenario_hostage_lose_all"), std::string::npos);
  EXPECT_EQ(server->missionStats.values[MISSIONVALUE_STARS], 0);
  ExpectNoErrorsButMissingModels();
}

// A copy of the sample map in the user's data folder with a trigger south of
// the deploy slots: a trooper within 3 m brings two riflemen to the patrol's
// waypoints.
class SampleHouseTrigger : public SampleHouse {
 protected:
  static constexpr uint32_t kTriggerId = 19;
  static constexpr float kTriggerX = -4.0f, kTriggerZ = -14.0f;

  // The riflemen are counted on the client: the fog of war may not hide them.
  void SetUp() override {
    SampleHouse::SetUp();
    if (HasFatalFailure()) return;
    g_RevealFogOfWar = true;
    CopySampleMap("sample_trigger.xml",
                  "<Entity template=\"Trigger\" id=\"19\" pos=\"-4 0 -14\" rot=\"1 0 0 0 1 0 0 0 1\">"
                  "<Targets num=\"1\" id0=\"8\"/>"
                  "<Trigger ON_AREA_REACHED=\"1\" radius=\"3\" noiseRadius=\"10\" noiseMakesCircle=\"true\">"
                  "<Spawn template=\"Hostile Rifleman\" number=\"2\"/></Trigger></Entity>\n");
  }
  void TearDown() override {
    g_RevealFogOfWar = false;
    SampleHouse::TearDown();
  }
  bool FiredOnClient() {
    sSnapshot::sEntity* record = Latest(kTriggerId);
    if (!record) return false;
    RecordState s = ReadRecord(*record);
    return s.rest.ReadBit();
  }
  std::vector<Vector3> RiflemenOnClient() {
    std::vector<Vector3> out;
    const uint32_t rifleman = Utils::HashString("Hostile Rifleman");
    if (client->updates.empty() || !client->updates.back().snapshot) return out;
    for (sSnapshot::sEntity& e : client->updates.back().snapshot->entities) {
      if (e.templateHash != rifleman) continue;
      sSnapshot::sEntity* record = Latest(uint32_t(e.id));
      if (record) out.push_back(ReadRecord(*record).position);
    }
    return out;
  }
};

TEST_F(SampleHouseTrigger, ATrooperAtTheRadiusBringsReinforcements) {
  Load("data/maps/sample_trigger.xml");
  Human_Server* trooper = DeployTrooper(Vector3(-4.5f, 0.0f, -7.0f));
  ASSERT_NE(trooper, nullptr);
  auto* trigger = dynamic_cast<Trigger_Server*>(server->GetEntity(kTriggerId));
  ASSERT_NE(trigger, nullptr);
  auto* hostile = dynamic_cast<Human_Server*>(server->GetEntity(11));
  ASSERT_NE(hostile, nullptr);
  ASSERT_EQ(RiflemenOnClient().size(), 1u);

  // A hostile at the radius fires nothing.
  Move(hostile, kTriggerX + 3.0f, kTriggerZ);
  Frames(5);
  EXPECT_FALSE(trigger->fired);
  EXPECT_FALSE(FiredOnClient());
  Move(hostile, kTriggerX, kTriggerZ + 3.0f);  // still at the radius, out of the trooper's way

  Move(trooper, kTriggerX + 3.0f, kTriggerZ);
  Frames(5);
  EXPECT_TRUE(trigger->fired);
  EXPECT_TRUE(FiredOnClient());
  const std::vector<Vector3> riflemen = RiflemenOnClient();
  ASSERT_EQ(riflemen.size(), 3u);
  const Vector3 patrol = server->GetEntity(kWaypointsId)->position;
  int32_t aroundThePatrol = 0;
  for (const Vector3& p : riflemen)
    aroundThePatrol += std::fabs(std::hypot(p.x - patrol.x, p.z - patrol.z) - 1.0f) < 0.15f;
  EXPECT_EQ(aroundThePatrol, 2);
  // Its noise is shown to the players.
  const auto noise = client->All(GameServer::SMSG_NOISE);
  ASSERT_FALSE(noise.empty());
  ExpectNoErrorsButMissingModels();
}

TEST_F(SampleHouseTrigger, NoRoomAroundTheWaypointsStillFiresWithItsNoise) {
  Load("data/maps/sample_trigger.xml");
  Human_Server* trooper = DeployTrooper(Vector3(-4.5f, 0.0f, -7.0f));
  ASSERT_NE(trooper, nullptr);
  // A crate twice its size stands on all 16 places around the waypoints.
  g_CurrentGame = server;
  Entity_Server* crate = server->CreateEntity("Crate", nullptr);
  ASSERT_NE(crate, nullptr);
  crate->Init();
  crate->SetTransform(2.0f, server->GetEntity(kWaypointsId)->position, Matrix3());
  g_CurrentGame = nullptr;

  Move(trooper, kTriggerX, kTriggerZ - 3.0f);
  Frames(5);
  EXPECT_TRUE(FiredOnClient());
  EXPECT_EQ(RiflemenOnClient().size(), 1u);
  auto noise = client->All(GameServer::SMSG_NOISE);
  ASSERT_FALSE(noise.empty());
  BitPacker in = noise[0].Reader();
  EXPECT_EQ(in.ReadFloatRaw(), kTriggerX);
  in.ReadFloatRaw();
  EXPECT_EQ(in.ReadFloatRaw(), kTriggerZ);
  EXPECT_EQ(in.ReadFloatRaw(), 10.0f);
  ExpectNoErrorsButMissingModels();
}

TEST_F(SampleHouse, AChargeBreachesTheWallAndABulletDoesNot) {
  Load(kSampleMap);
  Human_Server* trooper = DeployTrooper(Vector3(5.5f, 0.0f, -7.0f));
  ASSERT_NE(trooper, nullptr);
  auto* wall = dynamic_cast<Wall_Server*>(server->GetEntity(kWallId));
  ASSERT_NE(wall, nullptr);
  auto charge = std::unique_ptr<Equipment_Template>(Equipment_Template::CreateByTypeName("ExplosiveCharge"));
  charge->Add("area1WidthMeters", 1.1f);
  auto rifle = std::unique_ptr<Equipment_Template>(Equipment_Template::CreateByTypeName("Firearm"));
  // The south wall of the east rooms, away from the doors.
  const Vector3 hole(5.5f, 1.0f, -5.0f);
  auto hit = [&](int32_t kind, Equipment_Template* source, const Vector3& at) {
    sDamageInfo info;
    info.damage = 100.0f;
    info.kind = kind;
    info.equipment = source;
    info.attacker = trooper;
    info.hitPosition = at;
    info.direction = Vector3(0, 0, 1);
    info.force = 20.0f;
    // As within a step: its messages carry a time the client has not acknowledged yet.
    ++server->serverTime;
    g_CurrentGame = server;
    wall->TakeDamage(info);
    g_CurrentGame = nullptr;
  };
  auto sightThrough = [&](float x) { return !VisionBlocked(Vector3(x, 1.2f, -6.0f), Vector3(x, 1.2f, -4.0f)); };
  ASSERT_FALSE(sightThrough(hole.x));
  ASSERT_FALSE(CellFree(hole.x, hole.z));

  // A bullet is below the wall's breakOnDamage.
  const int32_t nodes = wall->network.CountNodes();
  hit(sDamageInfo::KIND_BULLET, rifle.get(), hole);
  EXPECT_EQ(wall->network.CountNodes(), nodes);

  hit(2, charge.get(), hole);
  Frames(5);
  // The clients hear where and how wide: local x, z and the radius.
  const auto breaches = EventsOf(kWallId, Wall_Server::kBreachEvent);
  ASSERT_GE(breaches.size(), 1u);
  BitPacker in;
  in.Init(const_cast<uint8_t*>(breaches[0].data()), int32_t(breaches[0].size()));
  EXPECT_FLOAT_EQ(in.ReadFloatRaw(), hole.x);
  EXPECT_FLOAT_EQ(in.ReadFloatRaw(), hole.z);
  EXPECT_FLOAT_EQ(in.ReadFloatRaw(), 0.75f);
  // Network, collision and obstacle agree: a gap of 1.5 m.
  EXPECT_GT(wall->network.CountNodes(), nodes);
  EXPECT_TRUE(sightThrough(hole.x));
  EXPECT_TRUE(sightThrough(hole.x + 0.5f));
  EXPECT_FALSE(sightThrough(hole.x + 1.2f));
  EXPECT_TRUE(CellFree(hole.x, hole.z));
  EXPECT_FALSE(CellFree(hole.x + 1.5f, hole.z));
  // Debris lies about and reaches the client.
  const uint32_t rubble = Utils::HashString("Debris Rubble"), piece = Utils::HashString("Crate Piece");
  int32_t debris = 0;
  for (sSnapshot::sEntity& e : client->updates.back().snapshot->entities)
    debris += e.templateHash == rubble || e.templateHash == piece;
  EXPECT_GE(debris, 3);  // two broken ends and at least one piece
  // The trooper's charge breached a wall.
  int32_t breached = -1;
  for (const sMissionStats::sTrooperEntry& e : server->missionStats.troopers)
    if (e.humanId == int32_t(trooper->id)) breached = e.stats.values[TROOPERSTAT_WALLS_BREACHED];
  EXPECT_EQ(breached, 1);
  ExpectNoErrorsButMissingModels();
}
TEST_F(SampleHouse, APlannedKickOnGoCodeAOpensTheFrontDoorAndKnocksASuspectBack) {
  Load(kSampleMap);
  Human_Server* trooper = DeployTrooper(Vector3(-4.0f, 0.0f, -7.0f));
  ASSERT_NE(trooper, nullptr);
  HoldHostiles();
  auto* door = dynamic_cast<Dave_Server*>(server->GetEntity(kFrontDoorId));
  auto* suspect = dynamic_cast<Human_Server*>(server->GetEntity(kRiflemanId));
  ASSERT_TRUE(door && suspect);
  // The suspect stands in the door's swing, beyond the leaf's reach.
  Move(suspect, -4.45f, -3.6f);
  const Vector3 suspectAt = suspect->position;
  const Vector3 doorway(-4.0f, 1.0f, -5.0f);
  ASSERT_TRUE(SolidBetween(doorway - Vector3(0, 0, 1), doorway + Vector3(0, 0, 1)));

  // Up to the door, a kick held for go-code A, on through.
  SendPlan(trooper, {Vector3(-4.0f, 0, -6.5f), Vector3(-4.0f, 0, -5.8f), Vector3(-4.0f, 0, -3.5f)},
           {PlanAction(ACTIONWP_DAVE_KICK, 1, Vector3(-4.0f, 0, -6.0f), kFrontDoorId, 0, 1)});
  Frames(3);
  ASSERT_EQ(trooper->planWaypoints.Count(), 1);
  ActionWP_Server* kick = trooper->planWaypoints[0];  // deleted once done
  ASSERT_TRUE(FramesUntil([&] { return kick->IsStarted(); }, 200));
  Frames(20);
  EXPECT_NEAR(trooper->position.z, -6.0f, 0.02f);
  EXPECT_EQ(trooper->GetHeadCommandType(), int32_t(HCMD_NONE));  // waiting for the code
  EXPECT_FALSE(DoorRecord(kFrontDoorId).open);

  client->Command(GameServer::CCMD_GOCODE)->WriteBits(1, 8);
  ASSERT_TRUE(FramesUntil([&] { return trooper->GetHeadCommandType() == HCMD_OPEN_DAVE; }, 20));
  const int32_t started = trooper->commands.Head()->time - 600;
  Frames(1);
  const sHumanSnapshotState kicking = HumanOnClient(trooper->id);
  EXPECT_EQ(kicking.headCommand, int32_t(HCMD_OPEN_DAVE));
  EXPECT_EQ(kicking.presentation.y, 1.0f);

  // Half way through "openDaveTimeMsec" the door is kicked open.
  ASSERT_TRUE(FramesUntil([&] { return door->IsOpenOrOpening(); }, 40));
  const int32_t kickedAfter = server->gameTime - started;
  EXPECT_GE(kickedAfter, 300);
  EXPECT_LT(kickedAfter, 300 + 16);
  Frames(1);
  const DoorOnClient kicked = DoorRecord(kFrontDoorId);
  ASSERT_TRUE(kicked.found);
  EXPECT_TRUE(kicked.open);
  EXPECT_EQ(kicked.mode, 1);
  // The suspect is pushed 1.5 m away and hit by the door.
  ASSERT_EQ(suspect->GetHeadCommandType(), int32_t(HCMD_KNOCKBACK));
  EXPECT_NEAR(Vector3(suspect->commands.Head()->pointA.x, 0, suspect->commands.Head()->pointA.z).Length(), 1.5f,
              1e-4f);
  const auto hits = EventsOf(kRiflemanId, 1);
  ASSERT_EQ(hits.size(), 1u);
  BitPacker hit;
  hit.Init(const_cast<uint8_t*>(hits[0].data()), int32_t(hits[0].size()));
  hit.ReadRangedFloat(0.0f, 100.0f, 0.05f);
  EXPECT_EQ(hit.ReadBits(2), 3u);
  hit.ReadBits(8);
  hit.ReadRangedFloat(0.0f, 100.0f, 0.05f);
  hit.ReadBits(32);
  EXPECT_EQ(hit.ReadBits(32), kFrontDoorId);
  // One noise as far as a kick carries.
  int32_t kicks = 0;
  for (Message& m : client->All(GameServer::SMSG_NOISE)) {
    BitPacker in = m.Reader();
    in.ReadVector3Raw();
    kicks += in.ReadFloatRaw() == g_ObjectLibrary->soundsRangeMeters.Get("daveKick");
  }
  EXPECT_EQ(kicks, 1);
  EXPECT_EQ(TrooperStat(trooper, TROOPERSTAT_DOORS_KICKED), 1);

  // The leaf swings all the way round to the wall on the far side; the
  // doorway lets a solid-mask ray through; the trooper walks on and the
  // suspect ends up 1.5 m further (less the part of the push its first tick
  // missed).
  ASSERT_TRUE(FramesUntil([&] { return door->state == Dave_Server::STATE_OPEN; }, 100));
  Frames(2);
  Matrix3x4 leaf;
  Quaternion::ToMatrix(DoorRecord(kFrontDoorId).rotation, leaf);
  EXPECT_LT(leaf.m[0], -0.98f);  // its local x axis along the wall ...
  EXPECT_GT(leaf.m[8], 0.17f);   // ... turned into the house
  ASSERT_TRUE(FramesUntil([&] { return trooper->planWaypoints.Count() == 0; }, 100));
  Frames(60);
  EXPECT_NEAR(trooper->position.z, -3.5f, 0.05f);
  EXPECT_FALSE(SolidBetween(doorway - Vector3(0, 0, 1), doorway + Vector3(0, 0, 0.7f)));
  EXPECT_GT(suspect->position.z - suspectAt.z, 1.4f);
  ExpectNoErrorsButMissingModels();
}

TEST_F(SampleHouse, APlannedLockpickUnlocksTheMetalDoorAndLeavesItShut) {
  Load(kSampleMap);
  Human_Server* trooper = HeldLockpicker();
  ASSERT_NE(trooper, nullptr);
  auto* inner = dynamic_cast<Dave_Server*>(server->GetEntity(kInnerDoorId));
  auto* locked = dynamic_cast<Dave_Server*>(server->GetEntity(kLockedDoorId));
  ASSERT_TRUE(inner && locked && locked->IsLocked());

  const LockedDoorRoute route = RouteToTheLockedDoor();
  const Vector3 n4 = route.towardsWest;
  const std::vector<Vector3> points = {route.outside, route.inside, route.west4, route.east4, route.north5};
  SendPlan(trooper, points,
           {PlanAction(ACTIONWP_DAVE_OPEN, 1, points[0] + Vector3(0, 0, 0.2f), kFrontDoorId),
            PlanAction(ACTIONWP_DAVE_OPEN, 3, points[2] - n4 * 0.3f, kInnerDoorId),
            PlanAction(ACTIONWP_PICK_LOCK, 4, points[4], kLockedDoorId, kLockpickSlot)});
  Frames(3);
  ASSERT_EQ(trooper->planWaypoints.Count(), 3);
  ActionWP_Server* pick = trooper->planWaypoints[2];
  ASSERT_TRUE(FramesUntil([&] { return locked->IsUnlockRunning(); }, 1500));
  EXPECT_TRUE(server->GetEntity(kFrontDoorId) && dynamic_cast<Dave_Server*>(server->GetEntity(kFrontDoorId))->IsOpenOrOpening());
  EXPECT_TRUE(inner->IsOpenOrOpening());
  // The remaining time counts down on the client.
  Frames(2);
  const int32_t first = DoorRecord(kLockedDoorId).remaining;
  Frames(30);
  const DoorOnClient picking = DoorRecord(kLockedDoorId);
  EXPECT_GT(first, 0);
  EXPECT_LT(picking.remaining, first);
  EXPECT_TRUE(picking.locked);
  ASSERT_TRUE(FramesUntil([&] { return !locked->IsLocked(); }, 500));
  Frames(2);
  const DoorOnClient after = DoorRecord(kLockedDoorId);
  EXPECT_FALSE(after.locked);
  EXPECT_FALSE(after.open);
  EXPECT_EQ(after.remaining, 0);
  EXPECT_EQ(TrooperStat(trooper, TROOPERSTAT_DAVE_LOCKPICKS), 1);
  ASSERT_TRUE(FramesUntil([&] { return pick->IsDone(); }, 100));
  Frames(30);
  EXPECT_EQ(locked->state, int32_t(Dave_Server::STATE_CLOSED));
  ExpectNoErrorsButMissingModels();
}
}  // namespace

namespace {

// Sight on the sample map: the rifleman shows on the client only while the
// trooper has him in view through the north window; the concealed hostile
// behind two walls never shows; a planning pause changes no flag.
TEST_F(SampleHouse, TheRiflemanShowsOnlyWhileSeenThroughTheWindow) {
  Load(kSampleMap);
  auto* rifleman = dynamic_cast<Human_Server*>(server->GetEntity(kRiflemanId));
  auto* concealed = dynamic_cast<Human_Server*>(server->GetEntity(11));
  ASSERT_TRUE(rifleman && concealed);
  ASSERT_NEAR(rifleman->position.x, -5.0f, 1e-4f);  // at his placement with this seed
  ASSERT_NEAR(rifleman->position.z, 2.0f, 1e-4f);
  Human_Server* trooper = DeployTrooper(Vector3(-4.0f, 0.0f, -7.0f));
  ASSERT_NE(trooper, nullptr);
  HoldHostiles();
  // The fog bit of the client's copy: the newest state sent, or the state of
  // the map load while no snapshot has sent one (a hidden record stays frozen).
  auto hidden = [&](uint32_t id) {
    if (sSnapshot::sEntity* r = Latest(id)) return ReadRecord(*r).hiddenByFog;
    for (sSnapshot::sEntity& e : server->baseSnapshot->entities)
      if (e.id == int32_t(id)) return ReadRecord(e).hiddenByFog;
    return false;
  };
  Frames(2);
  EXPECT_TRUE(hidden(kRiflemanId));
  // Round the west side, south to the window, then east behind the wall.
  SendPlan(trooper,
           {Vector3(-4.0f, 0, -7.0f), Vector3(-9.5f, 0, -7.0f), Vector3(-9.5f, 0, 10.0f), Vector3(-4.0f, 0, 10.0f),
            Vector3(-4.0f, 0, 7.0f), Vector3(3.0f, 0, 7.0f)},
           {});
  bool concealedShown = false;
  auto seen = [&] {
    concealedShown |= !hidden(11) || concealed->spotted;
    return rifleman->spotted;
  };
  ASSERT_TRUE(FramesUntil(seen, 1500));
  EXPECT_LT(trooper->position.z, 10.0f);  // walking south to the window
  EXPECT_GT(trooper->position.z, 7.0f);
  // Through the glass: the wall cut stands between them everywhere but there.
  EXPECT_FALSE(VisionBlocked(trooper->position + Vector3(0, 1.8f, 0), rifleman->position + Vector3(0, 1.8f, 0)));
  Frames(1);
  EXPECT_FALSE(hidden(kRiflemanId));
  // A planning pause keeps every flag as it was.
  client->Command(GameServer::CCMD_PAUSE)->WriteBit(true);
  ASSERT_TRUE(FramesUntil([&] { return (server->gameFlags & (0xFu * GAMEFLAG_PAUSE)) != 0; }, 10));
  const Vector3 pausedAt = trooper->position;
  Frames(10);
  EXPECT_EQ(trooper->position, pausedAt);
  EXPECT_TRUE(rifleman->spotted);
  EXPECT_FALSE(hidden(kRiflemanId));
  EXPECT_FALSE(concealed->spotted);
  client->Command(GameServer::CCMD_RESUME)->WriteBit(true);
  // On east behind the north wall: hidden again.
  ASSERT_TRUE(FramesUntil([&] { return seen() == false && trooper->position.x > -2.0f; }, 1500));
  Frames(1);
  EXPECT_TRUE(hidden(kRiflemanId));
  EXPECT_FALSE(concealedShown);
  ExpectNoErrorsButMissingModels();
}

// A hit that kills a suspect: the client hears of the hit and the death, a
// sight line passes the body even after a query that ignored it, a second hit
// changes nothing and the investigation grid counts the death.
TEST_F(SampleHouse, ASuspectKilledByAHit) {
  Load(kSampleMap);
  Human_Server* trooper = DeployTrooper(Vector3(-4.0f, 0.0f, -7.0f));
  ASSERT_NE(trooper, nullptr);
  HoldHostiles();
  auto* suspect = dynamic_cast<Human_Server*>(server->GetEntity(kRiflemanId));
  ASSERT_NE(suspect, nullptr);
  g_CurrentGame = server;
  CellGrid& grid = server->cellGrid;
  int32_t* cell = grid.GetCell(grid.GetCellIndex(suspect->position.x, suspect->position.z));
  ASSERT_NE(cell, nullptr);
  const int32_t deaths = cell[CellGrid::kCounterBase + HUMAN_BADGUY];
  sDamageInfo hit;
  hit.damage = 120.0f;
  hit.attacker = trooper;
  hit.direction = Vector3(0, 0, 1);
  suspect->TakeDamage(hit);
  ASSERT_FALSE(suspect->IsAlive());
  EXPECT_EQ(cell[CellGrid::kCounterBase + HUMAN_BADGUY], deaths + 1);
  EXPECT_EQ(TrooperStat(trooper, TROOPERSTAT_KILLS), 1);

  const Vector3 from = suspect->position + Vector3(-1.0f, 1.0f, 0), to = suspect->position + Vector3(1.0f, 1.0f, 0);
  CollisionWorld::sRay ray;
  ray.origin = from;
  ray.direction = Vector3(1, 0, 0);
  ray.maxDistance = 2.0f;
  ray.ignoredSlot = suspect->collisionSlot;
  server->collisionWorld->RaycastAny(ray);
  EXPECT_FALSE(Blocked(from, to, PHYSICS_ANY));

  const float health = suspect->health;
  suspect->TakeDamage(hit);
  EXPECT_EQ(suspect->health, health);
  EXPECT_EQ(TrooperStat(trooper, TROOPERSTAT_KILLS), 1);
  g_CurrentGame = nullptr;
  Frames(3);
  EXPECT_EQ(EventsOf(kRiflemanId, 1).size(), 1u);
  EXPECT_EQ(EventsOf(kRiflemanId, 0).size(), 1u);
  ExpectNoErrorsButMissingModels();
}

}  // namespace

namespace {

// Shots on the sample map, as a client reads them.
class SampleHouseShots : public SampleHouse {
 protected:
  // The hostiles keep still without brains (nor do they give up).
  void StillHostiles() {
    for (LinkedList<Human_Server>* n = LinkedList<Human_Server>::ClassList().first; n; n = n->next) {
      Human_Server* h = n->owner;
      if (h->humanType != HUMAN_BADGUY) continue;
      delete h->brain;
      h->brain = nullptr;
    }
  }
  Human_Server* HumanAt(uint32_t id) { return dynamic_cast<Human_Server*>(server->GetEntity(id)); }
  // Every shot event of an entity, decoded; a malformed one fails the test.
  std::vector<sShotEvent> Shots(uint32_t id) {
    std::vector<sShotEvent> out;
    for (std::vector<uint8_t>& bytes : EventsOf(id, 5)) {
      BitPacker in;
      in.Init(bytes.data(), int32_t(bytes.size()));
      sShotEvent e;
      EXPECT_TRUE(e.Read(&in));
      out.push_back(e);
    }
    return out;
  }
  std::vector<sDamageInfo> Damage(uint32_t id) {
    std::vector<sDamageInfo> out;
    g_CurrentGame = server;
    for (std::vector<uint8_t>& bytes : EventsOf(id, 1)) {
      BitPacker in;
      in.Init(bytes.data(), int32_t(bytes.size()));
      sDamageInfo d;
      d.Read(&in);
      EXPECT_FALSE(in.readError);
      out.push_back(d);
    }
    g_CurrentGame = nullptr;
    return out;
  }
  static float Curve(const sDamageCurve& c, float d) { return Firearm::EvaluateCurve(c, d); }
};

// The trooper opens the front door through a plan, walks into the west room
// and fires the M4 at the rifleman until he dies; the executioner stands on
// the line of fire behind the partition wall.
TEST_F(SampleHouseShots, TheTroopersM4KillsTheRiflemanAndNeverHitsThroughTheWall) {
  Load(kSampleMap);
  Human_Server* trooper = DeployTrooper(Vector3(-4.0f, 0.0f, -7.0f), "M4 Carbine");
  ASSERT_NE(trooper, nullptr);
  StillHostiles();
  // The test pulls the trigger for the player: the trooper's own brain would fire too.
  delete trooper->brain;
  trooper->brain = nullptr;
  Human_Server* rifleman = HumanAt(kRiflemanId);
  Human_Server* behind = HumanAt(12);
  auto* front = dynamic_cast<Dave_Server*>(server->GetEntity(kFrontDoorId));
  ASSERT_TRUE(rifleman && behind && front);

  const Vector3 door = front->GetBoundsCenter();
  const Vector3 stand(-7.0f, 0.0f, -3.5f);
  const std::vector<Vector3> points = {Vector3(door.x, 0, door.z - 1.0f), Vector3(door.x, 0, door.z + 1.5f), stand};
  SendPlan(trooper, points, {PlanAction(ACTIONWP_DAVE_OPEN, 1, points[0] + Vector3(0, 0, 0.2f), kFrontDoorId)});
  Frames(3);
  ASSERT_EQ(trooper->planWaypoints.Count(), 1);
  ASSERT_TRUE(FramesUntil([&] { return trooper->planWaypoints.Count() == 0; }, 600));
  ASSERT_TRUE(FramesUntil([&] { return (trooper->position - stand).Length() < 0.05f; }, 300));
  EXPECT_TRUE(DoorRecord(kFrontDoorId).open);
  // The rifleman 4.5 m east; the executioner behind the partition wall at x = 0 on the same line.
  Move(rifleman, -2.5f, -3.5f);
  Move(behind, 1.5f, -3.5f);
  Frames(2);

  auto* m4 = dynamic_cast<Firearm*>(trooper->inventory.Get(INVENTORY_PRIMARY_WEAPON));
  ASSERT_NE(m4, nullptr);
  ASSERT_EQ(m4->GetTemplate()->name.hash, Utils::HashString("M4 Carbine"));
  ASSERT_NE(m4->ammo, nullptr);
  g_CurrentGame = server;
  m4->BeginAim();
  g_CurrentGame = nullptr;
  ASSERT_TRUE(FramesUntil([&] { return m4->state == Equipment::STATE_AIMED; }, 100));

  // The player's aimed shot: the rifle's own accuracy plus the attack type's.
  const FirearmAttack* aimed = g_ObjectLibrary->GetFirearmAttackType(Utils::HashString("Aimed Shot"));
  ASSERT_NE(aimed, nullptr);
  const Vector3 origin = trooper->position + Vector3(0, 1.4f, 0);
  int32_t shots = 0;
  while (rifleman->IsAlive() && shots < 30) {
    ASSERT_TRUE(FramesUntil([&] { return m4->state == Equipment::STATE_AIMED; }, 20)) << shots;
    Vector3 direction = rifleman->position + Vector3(0, 1.4f, 0) - origin;
    const float distance = direction.Normalize();
    g_CurrentGame = server;
    const bool fired = m4->Fire(origin, direction, 0.5f, int32_t(aimed->GetValue("accuracyAdd", 0.0f)), 0.0f,
                                0.0f, 0.0f, distance);
    g_CurrentGame = nullptr;
    ASSERT_TRUE(fired);
    ++shots;
    Frames(1);
  }
  ASSERT_FALSE(rifleman->IsAlive());
  Frames(3);

  // One shot event per round: the visible trooper's client uses its own
  // muzzle; one tracer, ending on the rifleman when it hit him.
  const std::vector<sShotEvent> events = Shots(trooper->id);
  ASSERT_EQ(int32_t(events.size()), shots);
  int32_t tracersOnHim = 0;
  for (const sShotEvent& e : events) {
    EXPECT_FALSE(e.hasMuzzle);
    EXPECT_EQ(e.equipmentHash, Utils::HashString("M4 Carbine"));
    ASSERT_EQ(e.tracerCount, 1);
    const sShotEvent::sTracer& t = e.tracers[0];
    if (!t.human) {
      EXPECT_GT(t.end.x, rifleman->position.x);  // a miss ends on the wall behind him
      EXPECT_LT(t.end.x, 0.0f);
      continue;
    }
    ++tracersOnHim;
    EXPECT_LT(Vector3(t.end.x - rifleman->position.x, 0, t.end.z - rifleman->position.z).Length(), 0.6f);
    EXPECT_LT(t.normal.x, 0.0f);  // facing the trooper
  }
  EXPECT_GT(tracersOnHim, 0);
  // Damage events on the rifleman: the curve's value at the hit's distance
  // (a lethal critical hit takes all that is left).
  const std::vector<sDamageInfo> hits = Damage(kRiflemanId);
  EXPECT_EQ(int32_t(hits.size()), tracersOnHim);
  for (const sDamageInfo& d : hits) {
    EXPECT_EQ(d.kind, 0);
    EXPECT_EQ(d.equipment, m4->GetTemplate());
    if (d.lethal) continue;
    const float distance = (d.hitPosition - origin).Length();
    EXPECT_NEAR(d.damage, Curve(m4->ammo->damage, distance), 0.06f);
    EXPECT_EQ(d.piercing, int32_t(Curve(m4->ammo->armorPenetration, distance)));
  }
  EXPECT_EQ(EventsOf(kRiflemanId, 0).size(), 1u);
  // Nothing went through the wall.
  EXPECT_TRUE(EventsOf(12, 1).empty());
  EXPECT_FLOAT_EQ(behind->health, 120.0f);
  EXPECT_EQ(TrooperStat(trooper, TROOPERSTAT_BULLETS_FIRED), shots);
  EXPECT_EQ(TrooperStat(trooper, TROOPERSTAT_BULLETS_HIT), tracersOnHim);
  EXPECT_EQ(int32_t(m4->GetRounds()), 31 - shots);
  ExpectNoErrorsButMissingModels();
}

// The trooper and the rifleman shoot it out in the yard through the server's
// own loop, once as is and once with the client drawing random numbers
// between the server's frames (as its particles and sounds do in the same
// process): the fight plays out the same, shot for shot.
TEST_F(SampleHouseShots, AYardFightIgnoresTheClientsRandomDraws) {
  struct Step {
    float trooperHealth, riflemanHealth;
    Vector3 trooperAt, riflemanAt;
    bool operator==(const Step& o) const {
      return trooperHealth == o.trooperHealth && riflemanHealth == o.riflemanHealth &&
             (trooperAt - o.trooperAt).Length() == 0.0f && (riflemanAt - o.riflemanAt).Length() == 0.0f;
    }
  };
  auto fight = [&](bool clientDraws) {
    std::vector<Step> steps;
    // A fresh game each time, seeded alike.
    TearDown();
    SetUp();
    Load(kSampleMap);
    Human_Server* trooper = DeployTrooper(Vector3(-4.5f, 0.0f, -7.0f), "M4 Carbine");
    Human_Server* rifleman = HumanAt(kRiflemanId);
    if (!trooper || !rifleman) return steps;
    Move(rifleman, -4.5f, -12.0f);
    for (int i = 0; i < 400 && trooper->IsAlive() && rifleman->IsAlive(); ++i) {
      if (clientDraws)
        for (int k = 0; k < 7; ++k) Random_Float();
      Frames(1);
      steps.push_back({trooper->health, rifleman->health, trooper->position, rifleman->position});
    }
    return steps;
  };
  const std::vector<Step> quiet = fight(false);
  const std::vector<Step> drawn = fight(true);
  ASSERT_FALSE(quiet.empty());
  // Someone was hit: the fight's randomness was in play.
  EXPECT_TRUE(quiet.back().trooperHealth < quiet.front().trooperHealth ||
              quiet.back().riflemanHealth < quiet.front().riflemanHealth);
  ASSERT_EQ(quiet.size(), drawn.size());
  for (size_t i = 0; i < quiet.size(); ++i) ASSERT_TRUE(quiet[i] == drawn[i]) << "frame " << i;
}


// A number a mod gives a weapon inside the range the game reads, that once
// left its trooper stuck: numPellets 0 made the M4 a launcher with nothing
// to launch (always empty, a reload each tick that filled nothing, and his
// plan's door order waiting behind them for ever); a magazine of 0 was the
// same; a rate just above 0 cycled for hours, and times of ten minutes kept
// him raising, aiming, reloading or at the door as long. A scope's or an
// ability's addition takes a weapon's sums past the same ends. A front door
// whose swing left its leaf across the doorway showed him nobody to fire
// at, and walking speeds written with units kept the 0 that stood him on his
// deploy spot. Each row's mod is read by a fresh catalogue and the trooper
// plays Sample House: he opens the front door on his plan and fires at the
// rifleman, the pellets a round the row gives, no firing cycle past ten
// seconds, no wait past one action, and never stays empty longer than a
// reload; every number held says so in one line naming the mod's file and
// line, and the load tells nothing else.
class SampleHouseStall : public SampleHouseShots {
 protected:
  // One number of the mod: the element of the install's file (below data/)
  // whose start tag begins with `element`, the text there as the install
  // writes it and as the mod does, and the line it gets (the words before
  // the file; null when the number reader says nothing of it).
  struct sNumber {
    const char* file;
    const char* element;
    const char* from;
    const char* to;
    const char* line;
  };
  static constexpr const char* kM4 = "<Firearm name=\"M4 Carbine\"";
  static constexpr const char* kDoorWood = "<Entity name=\"Door Wood\"";
  static constexpr const char* kRanger = "<Entity name=\"Ranger Assault\"";

  void AddMods() override {
    if (numbers.empty()) return;
    // A folder of its own for each mod: the user folder stays for the test.
    mod = userFolder + "/mods/stall" + std::to_string(++mods);
    // The mod's copy of each file the numbers change, whole, each number
    // changed in its element.
    std::map<std::string, std::string> files;
    for (const sNumber& n : numbers) {
      std::string& text = files[n.file];
      if (text.empty()) text = bm2test::ReadFile(std::string("data/") + n.file);
      const size_t element = text.find(n.element);
      const size_t at = element == std::string::npos ? element : text.find(n.from, element);
      ASSERT_NE(at, std::string::npos) << "the install's " << n.file << " no longer has " << n.from;
      text.replace(at, strlen(n.from), n.to);
      if (!n.line) continue;
      // The settings' reader names its own file for now, not the mod's copy.
      if (strcmp(n.file, "gameplay_settings.xml") == 0) {
        lines.push_back(std::string("[Warning] ") + n.line + " (");
        continue;
      }
      const int line = 1 + int(std::count(text.begin(), text.begin() + std::ptrdiff_t(text.rfind('<', at)), '\n'));
      lines.push_back(std::string("[Warning] ") + n.line + " (" + mod + "/" + n.file + " line " +
                      std::to_string(line) + ")\n");
    }
    for (const auto& [file, text] : files) ASSERT_TRUE(bm2test::WriteFile(mod + "/" + file, text));
    g_FileManager->Init();
    const char* roots[] = {mod.c_str()};
    g_FileManager->AddSearchPaths(roots, 1);
  }

  std::vector<sNumber> numbers;
  std::vector<std::string> lines;
  std::string mod;
  int mods = 0;
};

TEST_F(SampleHouseStall, AWeaponNumberInItsRangeNeverKeepsTheTrooperFromTheDoorOrHisShots) {
  // The scope's and the ability's additions below.
  const char* const kRedDot = "<Scope name=\"Red Dot\"";
  const char* const kFMJ = "<Ammo name=\"556 FMJ\"";
  const char* const kQuickHands = "<InnateAbility name=\"Quick Hands\"";
  const char* const kQuickReload = "<Modifier target=\"reloadTime\" rangeStart=\"0\" rangeEnd=\"-0.5\"/>";
  const struct {
    const char* what;
    const char* className;
    const char* weapon;
    std::vector<sNumber> numbers;
    int32_t tracers;  // per shot event
    bool empties;     // his magazine runs dry: a reload must fill it, and he fires again
    const char* scope = nullptr;
    const char* ability = nullptr;
  } rows[] = {
      {"no pellets; a magazine of none, with the closed bolt's round",
       "Assault",
       "M4 Carbine",
       {{"equipment/firearms.xml", kM4, "numPellets=\"1\"", "numPellets=\"0\"",
         "ModifiableParams of Firearm M4 Carbine: numPellets=\"0\" is outside 1..15, 1 used"},
        {"equipment/firearms.xml", kM4, "roundsPerMagazine=\"30\"", "roundsPerMagazine=\"0\"",
         "ModifiableParams of Firearm M4 Carbine: roundsPerMagazine=\"0\" is outside 1..65534, 1 used"}},
       1,
       true},
      {"fewer than no pellets; a magazine of none, without a closed bolt",
       "Assault",
       "M4 Carbine",
       {{"equipment/firearms.xml", kM4, "numPellets=\"1\"", "numPellets=\"-1\"",
         "ModifiableParams of Firearm M4 Carbine: numPellets=\"-1\" is outside 1..15, 1 used"},
        {"equipment/firearms.xml", kM4, "roundsPerMagazine=\"30\"", "roundsPerMagazine=\"-5\"",
         "ModifiableParams of Firearm M4 Carbine: roundsPerMagazine=\"-5\" is outside 1..65535, 1 used"},
        {"equipment/firearms.xml", kM4, "closedBolt=\"1\"", "closedBolt=\"0\"", nullptr}},
       1,
       true},
      // A word is the number reader's to tell; the firearm casts a pellet all the same.
      {"a word for the pellets",
       "Assault",
       "M4 Carbine",
       {{"equipment/firearms.xml", kM4, "numPellets=\"1\"", "numPellets=\"one\"",
         "ModifiableParams of Firearm M4 Carbine: numPellets=\"one\" is no number, default kept"}},
       1,
       false},
      // Past the 16 bits with the closed bolt's round: one line, the mod's.
      {"a magazine past its field",
       "Assault",
       "M4 Carbine",
       {{"equipment/firearms.xml", kM4, "roundsPerMagazine=\"30\"", "roundsPerMagazine=\"1e30\"",
         "ModifiableParams of Firearm M4 Carbine: roundsPerMagazine=\"1e30\" is outside 1..65534, 65534 used"}},
       1,
       false},
      {"no numPellets at all",
       "Assault",
       "M4 Carbine",
       {{"equipment/firearms.xml", kM4, "numPellets=\"1\" ", "", nullptr}},
       1,
       false},
      {"every time he waits out at ten minutes",
       "Assault",
       "M4 Carbine",
       {{"equipment/firearms.xml", kM4, "changeInTime=\"600\"", "changeInTime=\"600000\"",
         "ModifiableParams of Firearm M4 Carbine: changeInTime=\"600000\" is outside 0..30000, 30000 used"},
        {"equipment/firearms.xml", kM4, "reloadTime=\"2200\"", "reloadTime=\"2200\" readyTime=\"600000\"",
         "ModifiableParams of Firearm M4 Carbine: readyTime=\"600000\" is outside 0..30000, 30000 used"},
        {"equipment/firearms.xml", kM4, "reloadEmptyTime=\"2800\"", "reloadEmptyTime=\"32767\"",
         "ModifiableParams of Firearm M4 Carbine: reloadEmptyTime=\"32767\" is outside 0..30000, 30000 used"},
        {"equipment/attack_types.xml", "<AttackType name=\"Aimed Shot\"", "minAimTime=\"400\"",
         "minAimTime=\"600000\"",
         "ModifiableParams of AttackType Aimed Shot: minAimTime=\"600000\" is outside 0..30000, 30000 used"},
        {"equipment/attack_types.xml", "<AttackType name=\"Aimed Shot\"", "maxAimTime=\"800\"",
         "maxAimTime=\"600000\"",
         "ModifiableParams of AttackType Aimed Shot: maxAimTime=\"600000\" is outside 0..30000, 30000 used"},
        {"gameplay_settings.xml", "<HumanParams", "openDaveTimeMsec=\"600\"", "openDaveTimeMsec=\"600000\"",
         "HumanParams: openDaveTimeMsec=\"600000\" is outside 0..30000, 30000 used"}},
       1,
       false},
      {"rates of fire at their floor",
       "Assault",
       "M4 Carbine",
       {{"equipment/ammo_scopes.xml", "<Ammo name=\"556 FMJ\"", "roundsPerSecond=\"12\"", "roundsPerSecond=\"0\"",
         "Params of Ammo 556 FMJ: roundsPerSecond=\"0\" is outside 0.1..1000, 0.1 used"},
        {"equipment/attack_types.xml", "<AttackType name=\"Aimed Shot\"", "minShots=\"1\"",
         "minShots=\"1\" roundsPerSecondOverride=\"0.001\"",
         "ModifiableParams of AttackType Aimed Shot: roundsPerSecondOverride=\"0.001\" is outside 0.1..1000, 0.1 used"}},
       1,
       false},
      {"a trooper who neither walks nor turns, with a rifle that stops him",
       "Assault",
       "M4 Carbine",
       {{"entities/humans.xml", "<Entity name=\"Ranger Assault\"", "<MoveSpeed defaultMetersPerSec=\"2.8\"",
         "<MoveSpeed defaultMetersPerSec=\"0\"",
         "MoveSpeed of Entity Ranger Assault: defaultMetersPerSec=\"0\" is outside 0.5..100, 0.5 used"},
        {"entities/humans.xml", "<Entity name=\"Ranger Assault\"", "min=\"1.2\"", "min=\"0\"", nullptr},
        {"entities/humans.xml", "<Entity name=\"Ranger Assault\"", "max=\"5\"", "max=\"0\"",
         "MoveSpeed of Entity Ranger Assault: max=\"0\" is outside 0.5..100, 0.5 used"},
        {"entities/humans.xml", "<Entity name=\"Ranger Assault\"", "<TurnSpeed defaultMetersPerSec=\"540\"",
         "<TurnSpeed defaultMetersPerSec=\"0\"",
         "TurnSpeed of Entity Ranger Assault: defaultMetersPerSec=\"0\" is outside 1..36000, 1 used"},
        {"entities/humans.xml", "<Entity name=\"Ranger Assault\"", "min=\"270\"", "min=\"0\"", nullptr},
        {"entities/humans.xml", "<Entity name=\"Ranger Assault\"", "max=\"720\"", "max=\"0\"",
         "TurnSpeed of Entity Ranger Assault: max=\"0\" is outside 1..36000, 1 used"},
        {"equipment/firearms.xml", kM4, "<Params caliberInfoText=\"@ui_caliber_556\"",
         "<MobilityModifiers moveSpeedModifierPercent=\"-100\" turnSpeedModifierPercent=\"-100\"/>"
         "<Params caliberInfoText=\"@ui_caliber_556\"",
         nullptr}},
       1,
       false},
      // A door that opens with its leaf left across the doorway: he stood
      // at it, saw nobody and never fired. The door's own swing is kept.
      {"a front door that swings no way",
       "Assault",
       "M4 Carbine",
       {{"entities/structure.xml", kDoorWood, "openAngle=\"170\"", "openAngle=\"0\"",
         "Dave of Entity Door Wood: openAngle=\"0\" is outside 90..270, default kept"}},
       1,
       false},
      {"a front door that swings a degree",
       "Assault",
       "M4 Carbine",
       {{"entities/structure.xml", kDoorWood, "openAngle=\"170\"", "openAngle=\"1\"",
         "Dave of Entity Door Wood: openAngle=\"1\" is outside 90..270, default kept"}},
       1,
       false},
      {"a front door that swings five degrees back",
       "Assault",
       "M4 Carbine",
       {{"entities/structure.xml", kDoorWood, "openAngle=\"170\"", "openAngle=\"-5\"",
         "Dave of Entity Door Wood: openAngle=\"-5\" is outside -270..-90, default kept"}},
       1,
       false},
      {"a front door that swings round into its doorway",
       "Assault",
       "M4 Carbine",
       {{"entities/structure.xml", kDoorWood, "openAngle=\"170\"", "openAngle=\"360\"",
         "Dave of Entity Door Wood: openAngle=\"360\" is outside 90..270, default kept"}},
       1,
       false},
      // Speeds written with units, or no number at all: each read as 0 is,
      // so held to the floor; the 0 kept stood him on his deploy spot.
      {"walking speeds written with units",
       "Assault",
       "M4 Carbine",
       {{"entities/humans.xml", kRanger, "defaultMetersPerSec=\"2.8\"", "defaultMetersPerSec=\"2.8m/s\"",
         "MoveSpeed of Entity Ranger Assault: defaultMetersPerSec=\"2.8m/s\" is no number, 0.5 used"},
        {"entities/humans.xml", kRanger, "min=\"1.2\"", "min=\"1.2m/s\"",
         "MoveSpeed of Entity Ranger Assault: min=\"1.2m/s\" is no number, default kept"},
        {"entities/humans.xml", kRanger, "max=\"5\"", "max=\"5m/s\"",
         "MoveSpeed of Entity Ranger Assault: max=\"5m/s\" is no number, 0.5 used"}},
       1,
       false},
      {"speeds that are no number",
       "Assault",
       "M4 Carbine",
       {{"entities/humans.xml", kRanger, "<MoveSpeed defaultMetersPerSec=\"2.8\" min=\"1.2\" max=\"5\"/>",
         "<MoveSpeed defaultMetersPerSec=\"nan\" min=\"\" max=\"5m\"/>",
         "MoveSpeed of Entity Ranger Assault: defaultMetersPerSec=\"nan\" is no finite number, 0.5 used"},
        {"entities/humans.xml", kRanger, "<TurnSpeed defaultMetersPerSec=\"540\" min=\"270\" max=\"720\"/>",
         "<TurnSpeed defaultMetersPerSec=\"1.0f\" min=\"270\" max=\"\"/>",
         "TurnSpeed of Entity Ranger Assault: defaultMetersPerSec=\"1.0f\" is no number, 1 used"},
        {"entities/humans.xml", kRanger, "max=\"5m\"", "max=\"5m\"",
         "MoveSpeed of Entity Ranger Assault: max=\"5m\" is no number, 0.5 used"},
        {"entities/humans.xml", kRanger, "min=\"\"", "min=\"\"",
         "MoveSpeed of Entity Ranger Assault: min=\"\" is no number, default kept"},
        {"entities/humans.xml", kRanger, "max=\"\"", "max=\"\"",
         "TurnSpeed of Entity Ranger Assault: max=\"\" is no number, 1 used"}},
       1,
       false},
      {"a launcher's magazine of none",
       "Grenadier",
       "Grenade Launcher",
       {{"equipment/firearms.xml", "<Firearm name=\"Grenade Launcher\"", "projectilesPerMagazine=\"6\"",
         "projectilesPerMagazine=\"0\"",
         "ModifiableParams of Firearm Grenade Launcher: projectilesPerMagazine=\"0\" is outside 1..65535, 1 used"}},
       0,
       true},
      // A launcher's numPellets of 0 is what makes it one: no line, and it launches.
      {"a launcher written with numPellets 0, one round a magazine",
       "Grenadier",
       "Grenade Launcher",
       {{"equipment/firearms.xml", "<Firearm name=\"Grenade Launcher\"", "projectilesPerMagazine=\"6\"",
         "numPellets=\"0\" projectilesPerMagazine=\"1\"", nullptr}},
       0,
       true},
      // The sums at use: pellets, a magazine and a wait taken below none by
      // an ability (a pellet, a round, no wait), pellets and waits taken past
      // their ends by a scope (15 pellets, 30 s; his reload from empty).
      {"an ability that takes his pellets to none, his magazine and his reload below none",
       "Assault",
       "M4 Carbine",
       {{"entities/roster_content.xml", kQuickHands, kQuickReload,
         "<Modifier target=\"numPellets\" rangeStart=\"0\" rangeEnd=\"-1\"/>"
         "<Modifier target=\"roundsPerMagazine\" rangeStart=\"0\" rangeEnd=\"-100\"/>"
         "<Modifier target=\"reloadEmptyTime\" rangeStart=\"0\" rangeEnd=\"-30000\"/>",
         nullptr},
        // His first magazine is the template's (the ability comes after it), a short one.
        {"equipment/firearms.xml", kM4, "roundsPerMagazine=\"30\"", "roundsPerMagazine=\"2\"", nullptr}},
       1,
       true,
       nullptr,
       "Quick Hands"},
      {"a scope that takes his pellets past what a shot carries",
       "Assault",
       "M4 Carbine",
       {{"equipment/ammo_scopes.xml", kRedDot, "<Params>", "<ModifiableParams numPellets=\"15\"/><Params>", nullptr}},
       15,
       false,
       "Red Dot"},
      {"a scope that takes his waits past one action",
       "Assault",
       "M4 Carbine",
       {{"equipment/ammo_scopes.xml", kRedDot, "<Params>",
         "<ModifiableParams changeInTime=\"30000\" readyTime=\"30000\" reloadEmptyTime=\"30000\"/><Params>",
         nullptr},
        {"equipment/firearms.xml", kM4, "roundsPerMagazine=\"30\"", "roundsPerMagazine=\"2\"", nullptr},
        // Rounds that hurt little: the rifleman stands through the reload.
        {"equipment/ammo_scopes.xml", kFMJ, "start=\"35\" end=\"25\"", "start=\"1\" end=\"1\"", nullptr},
        {"equipment/ammo_scopes.xml", kFMJ, "start=\"15\" end=\"5\"", "start=\"0\" end=\"0\"", nullptr}},
       1,
       true,
       "Red Dot"},
  };
  // The longest he may be kept from a shot: a reload held to one action, and a frame.
  constexpr int kReloadFrames = (TemplateXML::kMaxActionMs + 16) / 16 + 1;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TearDown();
    numbers = row.numbers;
    lines.clear();
    const size_t logStart = log.Text().size();
    SetUp();
    if (HasFatalFailure()) return;
    // The catalogue's load tells the row's lines and nothing else.
    const std::string load = log.Text().substr(logStart);
    EXPECT_EQ(bm2test::CountOf(load, "[Warning]"), int(lines.size())) << load;
    Load(kSampleMap);
    sRecruit recruit{"Rangers", row.className, Vector3(-4.0f, 0.0f, -7.0f), {{INVENTORY_PRIMARY_WEAPON, row.weapon}}};
    if (row.scope) recruit.kit.push_back({INVENTORY_PRIMARY_WEAPON_SCOPE, row.scope});
    if (row.ability) recruit.abilities.push_back(row.ability);
    Human_Server* trooper = DeploySquad({recruit})[0];
    ASSERT_NE(trooper, nullptr);
    StillHostiles();
    auto* weapon = dynamic_cast<Firearm*>(trooper->inventory.Get(INVENTORY_PRIMARY_WEAPON));
    ASSERT_NE(weapon, nullptr);
    ASSERT_EQ(weapon->GetTemplate()->name.hash, Utils::HashString(row.weapon));

    // To the front door, which he opens; he stays at it.
    SendPlan(trooper, {Vector3(-4.0f, 0, -6.5f), Vector3(-4.0f, 0, -5.8f)},
             {PlanAction(ACTIONWP_DAVE_OPEN, 1, Vector3(-4.0f, 0, -6.0f), kFrontDoorId)});
    int emptyFrames = 0, longestEmpty = 0, longestCycle = 0, longestWait = 0, shortestWait = 0, fired = 0,
        firedAfterRefill = 0;
    bool emptied = false, refilled = false;
    uint32_t loaded = weapon->count;
    auto watch = [&] {
      const bool shot = weapon->count < loaded;  // a round or a projectile less
      fired += shot;
      firedAfterRefill += shot && refilled;
      loaded = weapon->count;
      const bool empty = weapon->IsEmpty();
      emptyFrames = empty ? emptyFrames + 1 : 0;
      longestEmpty = std::max(longestEmpty, emptyFrames);
      refilled = refilled || (emptied && !empty);
      emptied = emptied || empty;
      if (weapon->state == Equipment::STATE_FIRING)
        longestCycle = std::max(longestCycle, weapon->duration);
      else
        longestWait = std::max(longestWait, weapon->duration);
      shortestWait = std::min(shortestWait, weapon->duration);
    };
    // Ten minutes of game at most: every wait of the row is held to half a minute.
    const bool done = FramesUntil(
        [&] {
          watch();
          return DoorRecord(kFrontDoorId).open && fired > 0 && (!row.empties || firedAfterRefill > 0);
        },
        600000 / 16);
    EXPECT_TRUE(done) << "door open " << DoorRecord(kFrontDoorId).open << ", shots " << fired << ", emptied "
                      << emptied << ", refilled " << refilled << ", shots after " << firedAfterRefill << ", state "
                      << weapon->state << ", head command " << trooper->GetHeadCommandType();
    EXPECT_TRUE(DoorRecord(kFrontDoorId).open);
    // Each shot casts what its event carries: the row's pellets, or none for a launch.
    const std::vector<sShotEvent> shots = Shots(trooper->id);
    EXPECT_EQ(int32_t(shots.size()), fired);
    for (const sShotEvent& e : shots) EXPECT_EQ(e.tracerCount, row.tracers);
    // Each pellet cast is counted: as many as the event carries.
    EXPECT_EQ(TrooperStat(trooper, TROOPERSTAT_BULLETS_FIRED), fired * row.tracers);
    EXPECT_GT(longestCycle, 0);
    EXPECT_LE(longestCycle, 10000) << "a firing cycle past the slowest fire";
    EXPECT_LE(longestWait, TemplateXML::kMaxActionMs) << "a wait past one action";
    EXPECT_GE(shortestWait, 0) << "a wait shorter than none";
    // Empty from his last round's cycle on.
    EXPECT_LT(longestEmpty, kReloadFrames + (longestCycle + 15) / 16) << "empty longer than a reload";
    EXPECT_EQ(emptied, row.empties);
    const std::string text = log.Text().substr(logStart);
    for (const std::string& line : lines) EXPECT_EQ(bm2test::CountOf(text, line), 1) << line << text;
    ExpectNoErrorsButMissingModels();
  }
  numbers.clear();
}

}  // namespace

namespace {

// A copy of the sample map with a sniper position south of the house (its
// eye 20 m further south, 16 m up), a suspect in the yard and a carport roof
// in the west yard.
class SampleHouseSniper : public SampleHouseShots {
 protected:
  static constexpr uint32_t kSniperId = 19, kYardSuspectId = 20;

  void SetUp() override {
    SampleHouseShots::SetUp();
    if (HasFatalFailure()) return;
    CopySampleMap("sample_sniper.xml",
                  "<Entity template=\"Sniper Position\" id=\"19\" pos=\"0 0 -18\" rot=\"1 0 0 0 1 0 0 0 1\">"
                  "<SniperPosition aimDistance=\"20\"/></Entity>\n"
                  "<Entity template=\"Hostile Rifleman\" id=\"20\" pos=\"5 0 -11\" rot=\"1 0 0 0 1 0 0 0 1\"/>\n"
                  "<Entity template=\"Roof Flat\" id=\"21\" pos=\"-14 3 -12\" rot=\"1 0 0 0 1 0 0 0 1\">"
                  "<PolyShape num=\"5\" p0=\"-4 0 -4\" p1=\"4 0 -4\" p2=\"4 0 4\" p3=\"-4 0 4\" p4=\"-4 0 -4\"/>"
                  "</Entity>\n");
  }
  // The client sends an entity event to the sniper position.
  void SniperEvent(int32_t event, const std::vector<uint32_t>& words) {
    BitPacker* out = client->Command(GameServer::CCMD_ENTITY_EVENT);
    out->WriteBits(int32_t(kSniperId), 12);
    out->WriteBits(event, 5);
    out->WriteBytes(nullptr, 0);
    for (uint32_t w : words) out->WriteBits(int32_t(w), 32);
  }
};

TEST_F(SampleHouseSniper, SightMapAndAKillOnTheClientsOrdersAcrossAReload) {
  Load("data/maps/sample_sniper.xml");
  auto* sniper = dynamic_cast<SniperPosition_Server*>(server->GetEntity(kSniperId));
  ASSERT_NE(sniper, nullptr);
  ASSERT_EQ(sniper, SniperPosition_Server::First());
  ASSERT_NE(sniper->firearm, nullptr);
  EXPECT_NEAR(sniper->eyePoint.z, -38.0f, 1e-4f);
  EXPECT_TRUE(log.Has("Sniper LOS map time: "));

  // The sight map: the house and the carport hide, the open yard does not.
  const struct {
    float x, z;
    bool hidden;
  } cells[] = {
      {-4.0f, 2.0f, true},   {-6.0f, -3.0f, true},  {4.0f, 3.0f, true},   {6.0f, -2.5f, true},  // inside the walls
      {-14.0f, -12.0f, true}, {-13.0f, -10.0f, true},                                           // under the roof
      {0.0f, -12.0f, false}, {-8.0f, -14.0f, false}, {10.0f, -15.0f, false}, {5.0f, -11.0f, false},
      {-20.0f, -3.0f, false},  // west of the carport
  };
  for (const auto& c : cells)
    EXPECT_EQ((server->pathfinder->GetCellFlags(c.x, c.z) & Pathfinder::kSniperFlag) != 0, c.hidden)
        << c.x << ", " << c.z;

  Human_Server* trooper = DeployTrooper(Vector3(-4.0f, 0.0f, -7.0f));
  ASSERT_NE(trooper, nullptr);
  StillHostiles();
  Human_Server* suspect = HumanAt(kYardSuspectId);
  ASSERT_NE(suspect, nullptr);
  suspect->health = 40.0f;  // two rounds
  // The AI reads the sight map: the yard is in sight, the house is not.
  EXPECT_TRUE(AI_IsInSniperSight(suspect));
  EXPECT_FALSE(AI_IsInSniperSight(HumanAt(12)));  // the executioner in the south-east room
  ASSERT_TRUE(FramesUntil([&] { return sniper->IsSeen(int32_t(kYardSuspectId)); }, 20));

  // The player picks the suspect and lets the aim settle, then fires the
  // magazine's last round.
  SniperEvent(22, {kYardSuspectId});
  ASSERT_TRUE(FramesUntil([&] { return sniper->currentTarget == int32_t(kYardSuspectId); }, 5));
  Frames(90);  // past maxAimTime: no sway left
  Firearm* rifle = sniper->firearm;
  rifle->SetRounds(1);
  SniperEvent(27, {});
  ASSERT_TRUE(FramesUntil([&] { return !EventsOf(kYardSuspectId, 1).empty(); }, 5));
  EXPECT_TRUE(suspect->IsAlive());
  EXPECT_EQ(rifle->state, int32_t(Equipment::STATE_RELOADING));
  EXPECT_EQ(sniper->readyTime - sniper->aimStart, 0);
  // Another order during the reload does not fire.
  SniperEvent(27, {});
  Frames(3);
  EXPECT_EQ(Shots(kSniperId).size(), 1u);
  // The snapshot carries the target.
  RecordState s;
  ASSERT_TRUE(ReadLatest(*client, kSniperId, s));
  EXPECT_EQ(s.rest.ReadBits(32), kYardSuspectId);
  EXPECT_FALSE(s.rest.ReadBit());

  // After the reload and the aim, the second round kills him.
  ASSERT_TRUE(FramesUntil([&] { return rifle->state == Equipment::STATE_AIMED; }, 300));
  ASSERT_TRUE(FramesUntil([&] { return int32_t(server->serverTime) > sniper->aimStart + sniper->maxAimTime + 50; }, 200));
  SniperEvent(27, {});
  ASSERT_TRUE(FramesUntil([&] { return !suspect->IsAlive(); }, 5));
  Frames(3);

  // Two shot events on the sniper with the muzzle point (the client has no
  // model of the rifle), each with a tracer ending on the suspect; his damage
  // and his death reach the client.
  const std::vector<sShotEvent> shots = Shots(kSniperId);
  ASSERT_EQ(shots.size(), 2u);
  for (const sShotEvent& e : shots) {
    EXPECT_TRUE(e.hasMuzzle);
    EXPECT_LT((e.muzzle - sniper->eyePoint).Length(), 0.91f);
    EXPECT_EQ(e.equipmentHash, Utils::HashString("SniperRifle"));
    ASSERT_EQ(e.tracerCount, 1);
    EXPECT_TRUE(e.tracers[0].human);
    EXPECT_LT(Vector3(e.tracers[0].end.x - suspect->position.x, 0, e.tracers[0].end.z - suspect->position.z).Length(),
              0.6f);
  }
  EXPECT_EQ(Damage(kYardSuspectId).size(), 2u);
  EXPECT_EQ(EventsOf(kYardSuspectId, 0).size(), 1u);
  // The dead leave the seen list: the target is dropped at once.
  EXPECT_EQ(sniper->currentTarget, 0);
  ExpectNoErrorsButMissingModels();
}

}  // namespace

namespace {

// Grenades and charges on the sample map, as a client reads them.
class SampleHouseExplosives : public SampleHouse {
 protected:
  static constexpr int32_t kGrenadeSlot = 8, kChargeSlot = 10;

  Human_Server* Breacher(const char* item, int32_t slot) {
    Human_Server* trooper = DeployTrooper(Vector3(-4.0f, 0.0f, -7.0f));
    if (!trooper) return nullptr;
    HoldHostiles();
    g_CurrentGame = server;
    Equipment* kit = trooper->inventory.Equip(item, slot, trooper);
    g_CurrentGame = nullptr;
    return kit ? trooper : nullptr;
  }
  Projectile_Server* Flying() {
    Projectile_Server* found = nullptr;
    Projectile_Server::ForEachInGame(static_cast<Entity_Server*>(server->GetEntity(kWallId)), [&](Projectile_Server* p) { found = p; });
    return found;
  }
  ExplosiveCharge_Server* Placed() {
    ExplosiveCharge_Server* found = nullptr;
    ExplosiveCharge_Server::ForEachInGame(static_cast<Entity_Server*>(server->GetEntity(kWallId)), [&](ExplosiveCharge_Server* c) { found = c; });
    return found;
  }
  int32_t NoisesOfRadius(float radius) {
    int32_t n = 0;
    for (Message& m : client->All(GameServer::SMSG_NOISE)) {
      BitPacker in = m.Reader();
      in.ReadVector3Raw();
      n += in.ReadFloatRaw() == radius;
    }
    return n;
  }
};

TEST_F(SampleHouseExplosives, AGrenadeThrownThroughTheFrontDoorOnGoCodeA) {
  Load(kSampleMap);
  Human_Server* trooper = Breacher("Frag Grenade", kGrenadeSlot);
  ASSERT_NE(trooper, nullptr);
  auto* door = dynamic_cast<Dave_Server*>(server->GetEntity(kFrontDoorId));
  auto* rifleman = dynamic_cast<Human_Server*>(server->GetEntity(kRiflemanId));
  ASSERT_TRUE(door && rifleman);
  Move(rifleman, -6.5f, 3.8f);

  // From the doorway at a point just past the west room's north wall.
  sActionWPData a = PlanAction(ACTIONWP_THROW_GRENADE, 1, Vector3(-4.0f, 0, -5.8f), kFrontDoorId, kGrenadeSlot, 1);
  a.point1 = Vector3(-4.0f, 1.2f, -5.3f);
  a.point2 = Vector3(-6.0f, 0.0f, 5.5f);
  SendPlan(trooper, {Vector3(-4.0f, 0, -6.5f), Vector3(-4.0f, 0, -5.8f)}, {a});
  Frames(3);
  ASSERT_EQ(trooper->planWaypoints.Count(), 1);
  ActionWP_Server* wp = trooper->planWaypoints[0];
  ASSERT_TRUE(FramesUntil([&] { return wp->IsStarted(); }, 200));
  Frames(10);
  EXPECT_FALSE(door->IsOpenOrOpening());

  // On A the grenade comes out; the door opens as the throw starts.
  client->Command(GameServer::CCMD_GOCODE)->WriteBits(1, 8);
  auto* grenade = dynamic_cast<Grenade*>(trooper->inventory.Get(kGrenadeSlot));
  ASSERT_NE(grenade, nullptr);
  ASSERT_TRUE(FramesUntil([&] { return grenade->state == Equipment::STATE_RAISING; }, 60));
  EXPECT_EQ(trooper->GetHeadCommandType(), int32_t(HCMD_THROW_GRENADE));
  EXPECT_TRUE(door->IsOpenOrOpening());
  // The hand lets go inside the throw (this fixture loads no animation sets,
  // so the release falls back to the throw's middle).
  EXPECT_EQ(grenade->duration, 1000);
  EXPECT_GT(grenade->releaseOffset, 0);
  EXPECT_LT(grenade->releaseOffset, 1000);
  ASSERT_TRUE(FramesUntil([&] { return Flying() != nullptr; }, 60));
  Projectile_Server* p = Flying();
  const uint32_t id = p->id;
  const uint32_t goesOffAt = server->serverTime + uint32_t(p->timeToDetonation);
  EXPECT_EQ(p->timeToDetonation, p->flightTime + 2000);
  EXPECT_EQ(TrooperStat(trooper, TROOPERSTAT_GRENADES_USED), 1);
  // The waypoint reads when it goes off (its progress keeps that server time).
  ASSERT_EQ(trooper->planWaypoints.Count(), 1);
  ASSERT_TRUE(FramesUntil([&] { return trooper->planWaypoints[0]->data.progress != 1; }, 150));
  const uint32_t predicted = uint32_t(trooper->planWaypoints[0]->data.progress);

  // In flight: never below the floor; the waypoint ends 140 ms before the blast.
  uint32_t waypointDone = 0;
  float lowest = 10.0f;
  bool seen = false;
  for (int i = 0; i < 400 && server->GetEntity(id) == p && !p->HasDetonated(); ++i) {
    lowest = std::min(lowest, p->position.y);
    Frames(1);
    seen = seen || Latest(id) != nullptr;
    if (!waypointDone && trooper->planWaypoints.Count() == 0) waypointDone = server->serverTime;
  }
  const uint32_t wentOff = server->serverTime;
  EXPECT_GE(lowest, 0.0f);
  EXPECT_TRUE(seen);
  EXPECT_NEAR(double(wentOff), double(goesOffAt), 25.0);
  EXPECT_NEAR(double(predicted), double(wentOff), 25.0);
  ASSERT_NE(waypointDone, 0u);
  EXPECT_GE(int32_t(wentOff - waypointDone), 140 - 50);
  EXPECT_LE(int32_t(wentOff - waypointDone), 140);
  Frames(5);

  // The client: the launch, the strike on the wall, the blast; the
  // rifleman's damage; one noise as far as the blast carries; then the
  // grenade is gone from the snapshots.
  const auto launch = EventsOf(id, 11);
  ASSERT_EQ(launch.size(), 1u);
  BitPacker in;
  in.Init(const_cast<uint8_t*>(launch[0].data()), int32_t(launch[0].size()));
  EXPECT_EQ(in.ReadBits(32), Utils::HashString("Frag Grenade"));
  EXPECT_GE(EventsOf(id, 13).size(), 1u);
  EXPECT_EQ(EventsOf(id, 12).size(), 1u);
  EXPECT_GE(EventsOf(kRiflemanId, 1).size(), 1u);
  EXPECT_EQ(NoisesOfRadius(60.0f), 1);
  EXPECT_FALSE(InNewestSnapshot(*client, id));
  EXPECT_EQ(trooper->inventory.Get(kGrenadeSlot)->count, 1u);
  ExpectNoErrorsButMissingModels();
}

TEST_F(SampleHouseExplosives, AChargeOnGoCodeBBlowsTheFrontDoorOpenOrCutsTheWall) {
  struct Case {
    uint32_t target;
    std::vector<Vector3> path;
    Vector3 at;
    bool kickFirst;
  };
  const Case cases[] = {
      {kFrontDoorId, {Vector3(-4.0f, 0, -6.5f), Vector3(-4.0f, 0, -5.8f)}, Vector3(-4.0f, 1.0f, -5.12f), false},
      {kWallId, {Vector3(-4.0f, 0, -6.5f), Vector3(5.5f, 0, -6.5f), Vector3(5.5f, 0, -5.8f)}, Vector3(5.5f, 1.0f, -5.2f),
       false},
      {kFrontDoorId, {Vector3(-4.0f, 0, -6.5f), Vector3(-4.0f, 0, -5.8f)}, Vector3(-4.0f, 1.0f, -5.12f), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target == kWallId ? "wall" : c.kickFirst ? "kicked door" : "door");
    TearDown();
    SetUp();
    Load(kSampleMap);
    Human_Server* trooper = Breacher("Breaching Charge", kChargeSlot);
    ASSERT_NE(trooper, nullptr);
    auto* door = dynamic_cast<Dave_Server*>(server->GetEntity(kFrontDoorId));
    // Placed at the path's end, set off from a step back.
    std::vector<Vector3> path = c.path;
    const int32_t index = int32_t(path.size()) - 1;
    path.push_back(path.back() - Vector3(0, 0, 1.0f));
    sActionWPData plant = PlanAction(ACTIONWP_PLANT_EXPLOSIVES, index, path[index], c.target, kChargeSlot);
    plant.point1 = Vector3(0, 0, -1);  // the surface faces the trooper
    plant.point2 = c.at;
    // One action per target: the detonation finds its charge by the point.
    sActionWPData wait = PlanAction(ACTIONWP_WAITING_FOR_DETONATION, index + 1, path.back(), 0, kChargeSlot, 2);
    wait.point2 = c.at;
    SendPlan(trooper, path, {plant, wait});

    // Placed: ENTITYEVENT_TIMER with its time and point, then the charge in the snapshots.
    ASSERT_TRUE(FramesUntil([&] { return Placed() != nullptr; }, 600));
    const uint32_t chargeId = Placed()->id;
    Frames(3);
    const auto placing = EventsOf(trooper->id, 8);
    ASSERT_FALSE(placing.empty());
    BitPacker in;
    in.Init(const_cast<uint8_t*>(placing[0].data()), int32_t(placing[0].size()));
    EXPECT_TRUE(in.ReadBit());
    EXPECT_EQ(int32_t(in.ReadBits(32)), 2000);
    EXPECT_EQ(in.ReadVector3Raw().z, c.at.z);
    EXPECT_TRUE(InNewestSnapshot(*client, chargeId));

    if (c.kickFirst) {
      g_CurrentGame = server;
      door->Open(trooper->position, trooper, Dave_Server::MODE_KICK, nullptr);
      g_CurrentGame = nullptr;
      Frames(3);
      EXPECT_EQ(Placed(), nullptr);
      EXPECT_TRUE(EventsOf(chargeId, 14).empty());
      continue;
    }
    const int32_t nodes = dynamic_cast<Wall_Server*>(server->GetEntity(kWallId))->network.CountNodes();
    client->Command(GameServer::CCMD_GOCODE)->WriteBits(2, 8);
    Frames(4);
    EXPECT_EQ(Placed(), nullptr);
    EXPECT_FALSE(InNewestSnapshot(*client, chargeId));
    const auto blast = EventsOf(chargeId, 14);
    ASSERT_EQ(blast.size(), 1u);
    in.Init(const_cast<uint8_t*>(blast[0].data()), int32_t(blast[0].size()));
    EXPECT_EQ(int32_t(in.ReadBits(32)), g_ObjectLibrary->FindEquipment(Utils::HashName("Breaching Charge"))->templateId);
    const bool onDoor = c.target == kFrontDoorId;
    EXPECT_EQ(door->IsOpenOrOpening(), onDoor);
    if (onDoor) {
      EXPECT_EQ(DoorRecord(kFrontDoorId).mode, 2);
      EXPECT_EQ(door->health, 150.0f);
    }
    EXPECT_EQ(TrooperStat(trooper, TROOPERSTAT_DOORS_BLOWN_UP), onDoor ? 1 : 0);
    EXPECT_EQ(TrooperStat(trooper, TROOPERSTAT_WALLS_BREACHED), onDoor ? 0 : 1);
    EXPECT_EQ(EventsOf(kWallId, Wall_Server::kBreachEvent).empty(), onDoor);
    EXPECT_EQ(dynamic_cast<Wall_Server*>(server->GetEntity(kWallId))->network.CountNodes() > nodes, !onDoor);
    ExpectNoErrorsButMissingModels();
  }
}

}  // namespace

namespace {

// The rescue half of the mission played from a plan, with the hostiles held
// (and the executioner's clock stopped, as they are all held): the trooper
// opens the front and inner doors, picks the metal door's lock, walks through
// it, secures the hostage and walks back out; she follows him on her own feet
// into the rescue zone and the mission is won.
TEST_F(SampleHouse, APlannedLockpickAndSecureLeadsTheHostageOutOnFoot) {
  Load(kSampleMap);
  Human_Server* trooper = HeldLockpicker();
  ASSERT_NE(trooper, nullptr);
  auto* inner = dynamic_cast<Dave_Server*>(server->GetEntity(kInnerDoorId));
  auto* locked = dynamic_cast<Dave_Server*>(server->GetEntity(kLockedDoorId));
  auto* hostage = dynamic_cast<Human_Server*>(server->GetEntity(kHostageId));
  auto* executioner = dynamic_cast<Human_Server*>(server->GetEntity(12));
  ASSERT_TRUE(inner && locked && hostage && executioner);
  executioner->traits.executionCooldownMs = 0;

  const LockedDoorRoute route = RouteToTheLockedDoor();
  const Vector3 n4 = route.towardsWest;
  const Vector3 outside = route.outside, inside = route.inside, west4 = route.west4, east4 = route.east4;
  const Vector3 north5 = route.north5, south5 = route.north5 + Vector3(0, 0, -2.0f);
  const Vector3 byHer(5.6f, 0.0f, -2.2f), beyondZone(-4.0f, 0.0f, -11.5f);
  const std::vector<Vector3> points = {outside, inside, west4,  east4,   north5, south5, byHer,
                                       south5,  north5, east4,  west4,   inside, outside, beyondZone};
  SendPlan(trooper, points,
           {PlanAction(ACTIONWP_DAVE_OPEN, 1, outside + Vector3(0, 0, 0.2f), kFrontDoorId),
            PlanAction(ACTIONWP_DAVE_OPEN, 3, west4 - n4 * 0.3f, kInnerDoorId),
            PlanAction(ACTIONWP_PICK_LOCK, 4, north5, kLockedDoorId, kLockpickSlot),
            PlanAction(ACTIONWP_SECURE_HOSTAGE, 6, byHer, kHostageId)});
  Frames(3);
  ASSERT_EQ(trooper->planWaypoints.Count(), 4);

  ASSERT_TRUE(FramesUntil([&] { return !locked->IsLocked(); }, 1500));
  ASSERT_TRUE(FramesUntil([&] { return hostage->secured; }, 1000));
  EXPECT_EQ(TrooperStat(trooper, TROOPERSTAT_RESCUES), 1);
  // She walks out behind him: never more than a stride in a frame.
  Vector3 last = hostage->position;
  float longestStep = 0.0f;
  ASSERT_TRUE(FramesUntil(
      [&] {
        longestStep = std::max(longestStep, (hostage->position - last).Length());
        last = hostage->position;
        return hostage->humanType == HUMAN_RESCUED;
      },
      2500));
  EXPECT_LT(longestStep, 0.2f);
  EXPECT_TRUE(hostage->IsAlive());
  const auto results = client->All(GameServer::SMSG_MISSION_RESULT);
  ASSERT_FALSE(results.empty());
  const std::string bytes(results[0].bytes.begin(), results[0].bytes.end());
  EXPECT_NE(bytes.find("@scenario_hostage_win_all"), std::string::npos);
  ExpectNoErrorsButMissingModels();
}

}  // namespace

namespace {

// The whole mission as a player plans it, against hostiles left to their own
// brains: the map's two troopers go in by the front door, the support man
// holds the west room while the lead opens the partition door, picks the
// metal door's lock, goes through to the hostage, secures her and leads her
// out. Whoever the hostiles fight, the mission is won with the hostage
// unhurt, on every seed tried.
TEST_F(SampleHouse, AQuietPlannedEntryWinsAgainstLiveHostiles) {
  for (const int32_t seed : {1, 2, 3, 4, 5}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TearDown();
    SetUp();
    Random_Seed(uint32_t(seed));
    Load(kSampleMap);
    const std::vector<Human_Server*> squad = DeploySquad(
        {{"Rangers", "Assault", Vector3(-4.0f, 0.0f, -7.0f),
          {{INVENTORY_PRIMARY_WEAPON, "M4 Carbine"},
           {INVENTORY_SECONDARY_WEAPON, "Pistol"},
           {INVENTORY_ARMOR, "Plate Carrier"},
           {INVENTORY_SUPPORT_GEAR1, "Lockpick Set"}}},
         {"Rangers", "Support", Vector3(-5.0f, 0.0f, -7.5f),
          {{INVENTORY_PRIMARY_WEAPON, "Shotgun"}, {INVENTORY_SECONDARY_WEAPON, "Pistol"}, {INVENTORY_ARMOR, "Plate Carrier"}}}});
    Human_Server* lead = squad[0];
    Human_Server* support = squad[1];
    ASSERT_TRUE(lead && support);
    auto* hostage = dynamic_cast<Human_Server*>(server->GetEntity(kHostageId));
    auto* executioner = dynamic_cast<Human_Server*>(server->GetEntity(12));
    ASSERT_TRUE(hostage && executioner);

    const LockedDoorRoute route = RouteToTheLockedDoor();
    const Vector3 south5 = route.north5 + Vector3(0, 0, -2.0f), byHer(5.6f, 0.0f, -2.2f), beyondZone(-4.0f, 0.0f, -11.5f);
    SendPlan(lead,
             {route.outside, route.inside, route.west4, route.east4, route.north5, south5, byHer, south5, route.north5,
              route.east4, route.west4, route.inside, route.outside, beyondZone},
             {PlanAction(ACTIONWP_DAVE_OPEN, 1, route.outside + Vector3(0, 0, 0.2f), kFrontDoorId),
              PlanAction(ACTIONWP_DAVE_OPEN, 3, route.west4 - route.towardsWest * 0.3f, kInnerDoorId),
              PlanAction(ACTIONWP_PICK_LOCK, 4, route.north5, kLockedDoorId, kLockpickSlot),
              PlanAction(ACTIONWP_SECURE_HOSTAGE, 6, byHer, kHostageId)});
    SendPlan(support, {Vector3(-5.0f, 0, -7.0f), route.outside + Vector3(-0.5f, 0, -0.5f), route.inside, Vector3(-2.0f, 0, -3.0f)},
             {});
    Frames(3);
    ASSERT_EQ(lead->planWaypoints.Count(), 4);

    // Well inside the executioner's 45 s.
    ASSERT_TRUE(FramesUntil([&] { return !client->All(GameServer::SMSG_MISSION_RESULT).empty(); }, 40000 / 16));
    EXPECT_LT(server->gameTime, 45000);
    const auto results = client->All(GameServer::SMSG_MISSION_RESULT);
    const std::string bytes(results[0].bytes.begin(), results[0].bytes.end());
    EXPECT_TRUE(bytes.find("@scenario_clear_win") != std::string::npos ||
                bytes.find("@scenario_hostage_win_all") != std::string::npos)
        << bytes.substr(bytes.rfind('@') == std::string::npos ? 0 : bytes.rfind('@'));
    const int32_t* values = server->missionStats.values;
    EXPECT_GE(values[MISSIONVALUE_STARS], 1);
    EXPECT_EQ(values[MISSIONVALUE_HOSTAGE_CASUALTIES], 0);
    EXPECT_EQ(values[MISSIONVALUE_CIVILIAN_CASUALTIES], 0);
    EXPECT_FALSE(executioner->IsAlive());
    EXPECT_FLOAT_EQ(hostage->health, float(hostage->entityTemplate->health));
    EXPECT_EQ(TrooperStat(lead, TROOPERSTAT_DAVE_LOCKPICKS), 1);
    EXPECT_EQ(TrooperStat(lead, TROOPERSTAT_DOORS_KICKED), 0);
    ExpectNoErrorsButMissingModels();
  }
}

// A careless plan: the front door kicked in and nothing more. Whatever the
// troopers fight in the west room, nobody reaches the locked room, and when
// the executioner's time runs out the hostage dies and the mission is lost.
TEST_F(SampleHouse, AKickAloneLeavesTheHostageToTheExecutioner) {
  Load(kSampleMap);
  const std::vector<Human_Server*> squad = DeploySquad(
      {{"Rangers", "Assault", Vector3(-4.0f, 0.0f, -7.0f),
        {{INVENTORY_PRIMARY_WEAPON, "M4 Carbine"}, {INVENTORY_ARMOR, "Plate Carrier"}}}});
  Human_Server* lead = squad[0];
  ASSERT_NE(lead, nullptr);
  auto* hostage = dynamic_cast<Human_Server*>(server->GetEntity(kHostageId));
  ASSERT_NE(hostage, nullptr);
  const LockedDoorRoute route = RouteToTheLockedDoor();
  SendPlan(lead, {route.outside, route.inside, Vector3(-2.0f, 0.0f, -3.0f)},
           {PlanAction(ACTIONWP_DAVE_KICK, 1, route.outside + Vector3(0, 0, 0.2f), kFrontDoorId)});
  ASSERT_TRUE(FramesUntil([&] { return !client->All(GameServer::SMSG_MISSION_RESULT).empty(); }, 60000 / 16));
  const auto results = client->All(GameServer::SMSG_MISSION_RESULT);
  const std::string bytes(results[0].bytes.begin(), results[0].bytes.end());
  EXPECT_NE(bytes.find("@scenario_hostage_lose_all"), std::string::npos)
      << bytes.substr(bytes.rfind('@') == std::string::npos ? 0 : bytes.rfind('@'));
  EXPECT_GE(server->gameTime, 45000);
  EXPECT_FALSE(hostage->IsAlive());
  EXPECT_TRUE(lead->IsAlive());
  EXPECT_EQ(server->missionStats.values[MISSIONVALUE_STARS], 0);
  ExpectNoErrorsButMissingModels();
}

}  // namespace
