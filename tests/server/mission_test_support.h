#pragma once
// A shipped mission on a real server with a small client: the client loads
// the map, deploys a squad on the map's deploy slots, sends each trooper's
// planned path and actions, and the mission runs on a hand-moved clock until
// the server sends its result. Nothing is rendered.
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/actionwp/actionwp.h"
#include "common/animationlibrary/animationlibrary.h"
#include "common/gameplay/equipment_common.h"
#include "common/gameplay/loadout.h"
#include "server/equipment_server/equipment_server.h"
#include "core/random.h"
#include "common/map/map.h"
#include "common/missionstats.h"
#include "common/path/path.h"
#include "server/entities/dave_server.h"
#include "server/human_server/human_server.h"
#include "server_test_support.h"

namespace svtest {

// One trooper the client deploys: unit and class, where he stands and his
// kit by inventory slot.
struct sRecruit {
  const char* unit = "Rangers";
  const char* className = "Assault";
  Vector3 at;
  std::vector<std::pair<int32_t, const char*>> kit;
  std::vector<const char*> abilities = {};  // each at 100 percent
};

// A trooper's plan: the path's points and the actions on it.
struct sTrooperPlan {
  std::vector<Vector3> points;
  std::vector<sActionWPData> actions;
};

inline Vector3 At(float x, float z) { return Vector3(x, 0.0f, z); }

// The caller's own frames of server and client (each fixture keeps its step).
using RunFrames = std::function<void(int)>;

// The named client loads the map and enters the game; false when the server
// did not load it.
inline bool EnterMap(TestClient& client, GameServer& server, const char* name, const char* path,
                     const RunFrames& frames) {
  client.Name(name);
  client.LoadMap(path);
  frames(3);
  if (!server.map) return false;
  client.TakeServerBase(server);
  client.Command(GameServer::CCMD_ENTER_GAME);
  frames(10);
  return true;
}

// The client fills the deploy slots in order, one per recruit, and lets the
// mission run; the troopers in the recruits' order (null where none stands).
inline std::vector<Human_Server*> DeploySquad(TestClient& client, GameServer* server,
                                              const std::vector<sRecruit>& squad,
                                              const std::vector<uint32_t>& slotIds, const RunFrames& frames) {
  for (size_t i = 0; i < squad.size() && i < slotIds.size(); ++i) {
    const sRecruit& r = squad[i];
    sTrooperLoadout loadout;
    loadout.deployPosition = r.at;
    for (const auto& [slot, name] : r.kit) loadout.equipment[slot].Set(name);
    for (const char* name : r.abilities) {
      sTrooperAbility a;
      a.name.Set(name);
      a.percent = 100;
      loadout.abilities.Add(a);
    }
    BitPacker* out = client.Command(GameServer::CCMD_ENTITY_EVENT);
    out->WriteBits(int32_t(slotIds[i]), 12);
    out->WriteBits(19, 5);
    out->WriteBytes(nullptr, 0);
    out->WriteBits(int32_t(Utils::HashString(r.unit)), 32);
    out->WriteBits(int32_t(Utils::HashString(r.className)), 32);
    g_CurrentGame = server;
    Gameplay_WriteLoadout(out, loadout);
    g_CurrentGame = nullptr;
  }
  client.Command(GameServer::CCMD_DEPLOY_DONE);
  client.Command(GameServer::CCMD_RESUME)->WriteBit(true);
  frames(3);
  std::vector<Human_Server*> troopers(squad.size(), nullptr);
  for (LinkedList<Human_Server>* n = LinkedList<Human_Server>::ClassList().first; n; n = n->next) {
    Human_Server* h = n->owner;
    if (h->humanType != HUMAN_GOODGUY || h->controllerMask != 1u) continue;
    for (size_t i = 0; i < squad.size(); ++i)
      if ((h->position - squad[i].at).Length() < 0.1f) troopers[i] = h;
  }
  return troopers;
}

// The client plans for its trooper: the path, then the actions.
inline void SendPlan(TestClient& client, const GameServer& server, const Human_Server* h,
                     const std::vector<Vector3>& points, const std::vector<sActionWPData>& actions) {
  constexpr int32_t kCapacity = 4096;
  sPath path;
  for (const Vector3& p : points) path.AddPoint(p);
  BitPacker* out =
      client.Net_QueueMessage(true, GameServer::CCMD_LOAD_PLAN, 0, std::malloc(kCapacity), kCapacity);
  out->WriteBits(int32_t(h->id), 32);
  out->WriteBit(false);
  out->WriteBytes(nullptr, 0);
  path.Write(out, float(server.mapWidth), float(server.mapHeight), false);
  out = client.Net_QueueMessage(true, GameServer::CCMD_LOAD_PLAN, 0, std::malloc(kCapacity), kCapacity);
  out->WriteBits(int32_t(h->id), 32);
  out->WriteBit(true);
  out->WriteBytes(nullptr, 0);
  out->WriteBits(int32_t(actions.size()), 32);
  for (const sActionWPData& a : actions) a.Write(out);
  out->WriteBytes(nullptr, 0);
  out->WriteBits(0, 8);
}

// No fatal-error box and no "[Error]" line but the models the server build
// does not carry.
inline void ExpectNoErrorsButMissingModels(const nettest::ErrorBoxRecorder& boxes,
                                           const nettest::LogCapture& log) {
  EXPECT_TRUE(boxes.boxes.empty()) << (boxes.boxes.empty() ? "" : boxes.boxes[0].second);
  const std::string text = log.Text();
  for (size_t at = text.find("[Error]"); at != std::string::npos; at = text.find("[Error]", at + 1))
    EXPECT_EQ(text.compare(at, 36, "[Error] CModelLibrary::LoadModel(dat"), 0) << text.substr(at, 200);
}

class MissionRig : public bm2test::GameFixture {
 protected:
  // Each server step is the server's own 25 ms at 40 steps a second.
  static constexpr int32_t kStepMs = 25;

  void SetUp() override {
    userFolder = bm2test::UseTempUserFolder();
    ASSERT_EQ(chdir(bm2test::SourceDir().c_str()), 0);  // the project's data as the install folder
    g_FileManager->Init();
    Own(new ObjectLibrary(), g_ObjectLibrary)->Load();
    AnimationLibrary::LoadAll();  // humans at points of interest take their places from the clips
    nettest::ManualClock::now = 1000000;
    Net_SetClock(&nettest::ManualClock::Read);
  }
  void TearDown() override {
    Unload();
    GameFixture::TearDown();
    AnimationLibrary::Clear();
    Net_SetClock(nullptr);
  }
  void Unload() {
    Delete(server);  // the server, then the client
    server = nullptr;
    client.reset();
  }

  void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      g_CurrentGame = server;
      server->Update(nettest::ManualClock::now);
      g_CurrentGame = nullptr;
      client->Receive();
      client->Send(uint32_t(nettest::ManualClock::now / 1000));
      nettest::ManualClock::now += kStepMs * 1000;
    }
  }
  // A fresh server and client on the map with the seed; false when it did not load.
  bool Load(const char* path, uint32_t seed) {
    Unload();
    Random_Seed(seed);
    client = std::make_unique<TestClient>();
    server = Own(new GameServer(), g_GameServer);
    return EnterMap(*client, *server, "Missions", path, [this](int n) { Frames(n); });
  }
  // The map's entities of a type, in map order.
  std::vector<Entity_Server*> OfType(const char* type) {
    std::vector<Entity_Server*> out;
    const EntityType* t = EntityType::Find(type);
    for (uint32_t id = 1; id < 4096; ++id)
      if (Entity_Common* e = server->GetEntity(id); e && t && e->IsOfType(t)) out.push_back(static_cast<Entity_Server*>(e));
    return out;
  }
  Human_Server* HumanOf(const char* templateName) {
    for (Entity_Server* e : OfType("Human"))
      if (std::string(e->entityTemplate->name.GetText()) == templateName) return static_cast<Human_Server*>(e);
    return nullptr;
  }
  // The door whose opening is nearest the ground point.
  uint32_t DoorNear(const Vector3& p) {
    uint32_t best = 0;
    float bestSq = 1e9f;
    for (Entity_Server* e : OfType("Dave")) {
      const Vector3 c = e->GetBoundsCenter();
      const float sq = (c.x - p.x) * (c.x - p.x) + (c.z - p.z) * (c.z - p.z);
      if (sq < bestSq) best = e->id, bestSq = sq;
    }
    return best;
  }
  // The client fills the map's deploy slots in order, one per recruit, and
  // lets the mission run; the troopers in the recruits' order.
  std::vector<Human_Server*> DeploySquad(const std::vector<sRecruit>& squad) {
    const std::vector<Entity_Server*> slots = OfType("DeploySlot");
    EXPECT_LE(squad.size(), slots.size());
    std::vector<uint32_t> ids;
    for (const Entity_Server* slot : slots) ids.push_back(slot->id);
    return svtest::DeploySquad(*client, server, squad, ids, [this](int n) { Frames(n); });
  }
  // The client plans for its trooper: the path, then the actions.
  void SendPlan(const Human_Server* h, const sTrooperPlan& plan) {
    svtest::SendPlan(*client, *server, h, plan.points, plan.actions);
  }
  // Deploys the squad, plans for each trooper and runs until the result or
  // the game time limit; the outcome text ("" when none came).
  std::string Play(const std::vector<sRecruit>& squad, const std::vector<sTrooperPlan>& plans, int32_t limitMs) {
    troopers = DeploySquad(squad);
    for (size_t i = 0; i < troopers.size(); ++i) {
      EXPECT_NE(troopers[i], nullptr) << "trooper " << i;
      if (troopers[i] && i < plans.size() && !plans[i].points.empty()) SendPlan(troopers[i], plans[i]);
    }
    return Run(limitMs);
  }
  // Runs until the result, until `until` holds or for limitMs of game time;
  // the outcome text ("" when none came).
  std::string Run(int32_t limitMs, const std::function<bool()>& until = nullptr) {
    for (int32_t i = 0; i < limitMs / kStepMs && Results().empty() && !(until && until()); ++i) {
      Frames(1);
      if (watch && i % 80 == 0) watch();
    }
    return Outcome();
  }
  std::vector<Message> Results() { return client->All(GameServer::SMSG_MISSION_RESULT); }
  // The text of the first mission result: the "@..." key it carries.
  std::string Outcome() {
    const std::vector<Message> results = Results();
    if (results.empty()) return "";
    const std::string bytes(results[0].bytes.begin(), results[0].bytes.end());
    const size_t at = bytes.rfind('@');
    return at == std::string::npos ? "" : std::string(bytes.c_str() + at);
  }
  int32_t Stars() const { return server->missionStats.values[MISSIONVALUE_STARS]; }
  // No fatal-error box and no "[Error]" line but the models the server build
  // does not carry.
  void ExpectNoErrors() { ExpectNoErrorsButMissingModels(boxes, log); }

  nettest::LogCapture log;
  nettest::ErrorBoxRecorder boxes;
  std::string userFolder;
  std::unique_ptr<TestClient> client;
  GameServer* server = nullptr;
  std::vector<Human_Server*> troopers;
  // Called every two seconds of a Play (a place to look while tuning a plan).
  std::function<void()> watch;
};

}  // namespace svtest
