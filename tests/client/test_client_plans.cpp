// Kept plans: the bytes of a saved plan, what goes back to the server after
// a deployment, what is redrawn at a load, and the limits of both.
#include <cstring>
#include <vector>

#include <unistd.h>

#include <functional>

#include "client_test_support.h"
#include "client/roster.h"
#include "client/entities/actionwp_client.h"
#include "client/entities/human_client.h"
#include "common/gameplay/loadout.h"
#include "common/kernel/filemanager.h"
#include "common/kernel/globals.h"
#include "common/kernel/random.h"
#include "common/objectlibrary/objectlibrary.h"
#include "server/human_server/human_server.h"
#include "server/server_test_support.h"
#include "common/entitytemplates/entity_templates.h"
#include "common/kernel/utils.h"
#include "common/path/path.h"
#include "core/net_test_support.h"

using namespace cltest;

namespace {
constexpr float kMapWidth = 64.0f, kMapHeight = 48.0f;

struct Prop : Entity_Client {
  using Entity_Client::Entity_Client;
  EntityType* GetEntityType() const override { return nullptr; }
};
Entity_Template* s_PropTemplate() {
  static Entity_Template t;
  return &t;
}

class Plans : public ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    trooper.type = HUMAN_GOODGUY;
    vip.type = HUMAN_CIVILIAN;
    vip.isVIP = true;
    client->map = new Map("data/maps/plan_house.xml");
    client->map->terrainWidth = int32_t(kMapWidth);
    client->map->terrainHeight = int32_t(kMapHeight);
    client->connection.ownPlayerIndex = 1;  // own bit 2
    g_Options.keepPlans = true;
  }
  template <class T>
  T* Add(T* e, uint32_t id, const Vector3& at = Vector3()) {
    e->SetId(id);
    e->SetPositionRotation(at, Quaternion());
    e->clientNode.LinkAtEnd(&client->entityList);
    return e;
  }
  Human_Client* AddHuman(uint32_t id, const Vector3& at, uint32_t mask, Human_Template* t = nullptr) {
    Human_Client* h = Add(new Human_Client(t ? t : &trooper), id, at);
    h->controllerMask = mask;
    return h;
  }
  ActionWP_Client* AddAction(uint32_t id, uint32_t owner, int32_t type, int32_t pathIndex) {
    ActionWP_Client* wp = Add(new ActionWP_Client(&plain), id);
    wp->action.type = type;
    wp->action.ownerId = owner;
    wp->action.pathIndex = pathIndex;
    wp->action.goCode = sActionWPData::GOCODE_B;
    wp->action.position = Vector3(3.0f, 0.0f, 4.0f + float(pathIndex));
    return wp;
  }
  void Reserve(uint32_t id, uint32_t by) { Add(new Prop(&plain), id)->SetReservedBy(by); }
  static void SetPath(Human_Client* h, const std::vector<Vector3>& points) {
    h->mainPath.points.Resize(0);
    for (const Vector3& p : points) h->mainPath.points.AddPoint(p);
  }
  // Makes a path whose block is about 3.3 bytes a point: far jumps go quantised.
  static void SetLongPath(Human_Client* h, int32_t points) {
    h->mainPath.points.Resize(0);
    for (int32_t i = 0; i < points; ++i)
      h->mainPath.points.AddPoint(Vector3(float((i * 37) % 60) - 30.0f, 0.0f, float((i * 53) % 44) - 22.0f));
  }
  // The connection's reliable messages from index `from` on, as bytes.
  std::vector<std::vector<uint8_t>> Reliable(int32_t from = 0) {
    std::vector<std::vector<uint8_t>> out;
    GameClient::MessageQueue& q = client->connection.reliableQueue;
    for (int32_t i = from; i < q.Count(); ++i)
      out.emplace_back(q[i]->payload.data, q[i]->payload.data + q[i]->PayloadSize());
    return out;
  }

  Human_Template trooper, vip;
  Entity_Template plain;
  nettest::LogCapture log;
};

std::vector<uint8_t> Bytes(const BitPacker& b) { return std::vector<uint8_t>(b.data, b.data + b.BytesUsed()); }
}  // namespace

TEST_F(Plans, OneTroopersRecordIsTheExpectedBitImageAndGoesBackAsTwoBlocks) {
  const Vector3 at(2.5f, 0.25f, -3.0f);
  Human_Client* h = AddHuman(7, at, 2);
  AddHuman(8, Vector3(9, 0, 9), 4);        // another player's trooper
  AddHuman(9, Vector3(1, 0, 1), 2, &vip);  // the player's VIP is no trooper
  const std::vector<Vector3> points = {{2.5f, 0, -3.0f}, {4.0f, 0, -3.0f}, {4.0f, 0, 1.5f}};
  SetPath(h, points);
  ActionWP_Client* kick = AddAction(30, 7, ACTIONWP_DAVE_KICK, 1);
  AddAction(31, 7, ACTIONWP_IGNORE, 1);  // not sent
  AddAction(32, 8, ACTIONWP_SPRINT, 0);  // another human's
  ActionWP_Client* sprint = AddAction(33, 7, ACTIONWP_SPRINT, 2);
  Reserve(40, 7);
  Reserve(41, 8);
  Reserve(42, 7);
  Reserve(43, 7);
  client->SavePlan();

  // Hand-built: the path block, then the action block (count, records, ids).
  uint8_t pathBuf[256], actionBuf[256], planBuf[512];
  BitPacker path, actions, plan;
  path.Init(pathBuf, sizeof(pathBuf));
  h->mainPath.points.Write(&path, kMapWidth, kMapHeight, false);
  actions.Init(actionBuf, sizeof(actionBuf));
  actions.WriteBits(2, 32);
  kick->action.Write(&actions);
  sprint->action.Write(&actions);
  actions.WriteBytes(nullptr, 0);
  actions.WriteBits(3, 8);
  for (int32_t id : {40, 42, 43}) actions.WriteBits(id, 12);
  plan.Init(planBuf, sizeof(planBuf));
  plan.WriteBits(2, 32);
  plan.WriteBits(int32_t(Utils::HashName("data/maps/plan_house.xml")), 32);
  plan.WriteVector3Raw(at);
  plan.WriteBits(4 + path.BytesUsed() + actions.BytesUsed(), 32);
  plan.WriteBits(path.BytesUsed(), 32);
  plan.WriteBytes(pathBuf, path.BytesUsed());
  plan.WriteBytes(actionBuf, actions.BytesUsed());
  ASSERT_EQ(client->planSize, plan.BytesUsed());
  EXPECT_EQ(std::vector<uint8_t>(client->planBuffer, client->planBuffer + client->planSize), Bytes(plan));
  EXPECT_TRUE(log.Has("GameClient::SavePlan() took "));
  EXPECT_TRUE(log.Has(" msec and has " + std::to_string(plan.BytesUsed()) + " bytes\n"));

  // After the deployment: the id and bit 0 with the path block, then bit 1 with the action block.
  client->connection.state = GameClient::CONNECTION_CONNECTED;
  const int32_t before = client->connection.reliableQueue.Count();
  client->LoadPlan(1);
  const auto sent = Reliable(before);
  ASSERT_EQ(sent.size(), 2u);
  for (int32_t i = 0; i < 2; ++i) {
    uint8_t expect[300];
    BitPacker m;
    m.Init(expect, sizeof(expect));
    m.WriteBits(7, 32);
    m.WriteBit(i == 1);
    if (i == 0) m.WriteBytes(pathBuf, path.BytesUsed());
    else m.WriteBytes(actionBuf, actions.BytesUsed());
    EXPECT_EQ(sent[i], Bytes(m)) << i;
    EXPECT_EQ(client->connection.reliableQueue[before + i]->type, int32_t(CCMD_LOAD_PLAN));
  }

  // At the next load of a map with deployment, only a shared trooper standing there is redrawn.
  h->controllerMask = 15;
  SetPath(h, {});
  client->LoadPlan(0);
  ASSERT_EQ(h->mainPath.Count(), 3);
  EXPECT_EQ(h->plannedPathPoints, 3);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(h->mainPath.points.points[i].x, points[i].x, 0.01f) << i;
    EXPECT_NEAR(h->mainPath.points.points[i].z, points[i].z, 0.01f) << i;
  }
  EXPECT_EQ(client->connection.reliableQueue.Count(), before + 2);  // nothing sent
}

TEST_F(Plans, ReservedIdsStopAt255AndAnEmptyPlanHasZeroCounts) {
  Human_Client* busy = AddHuman(5, Vector3(1, 0, 1), 2);
  AddHuman(6, Vector3(3, 0, 3), 2);
  SetPath(busy, {{1, 0, 1}, {2, 0, 1}});
  for (uint32_t i = 0; i < 300; ++i) Reserve(100 + i, 5);
  client->SavePlan();

  BitPacker in;
  in.Init(client->planBuffer, client->planSize);
  in.ReadBits(32), in.ReadBits(32);
  // The first record: its ids stop after 255.
  in.ReadVector3Raw();
  const uint32_t size = in.ReadBits(32);
  const int32_t sizeAt = in.bytePos;
  const uint32_t pathSize = in.ReadBits(32);
  in.ReadBytes(nullptr, int32_t(pathSize));
  EXPECT_EQ(in.ReadBits(32), 0u);
  EXPECT_EQ(in.ReadBits(8), 255u);
  for (uint32_t i = 0; i < 255; ++i) ASSERT_EQ(in.ReadBits(12), 100 + i);
  in.ReadBytes(nullptr, 0);
  EXPECT_EQ(in.bytePos, sizeAt + int32_t(size));
  // The second: no path, no actions, no ids.
  const Vector3 second = in.ReadVector3Raw();
  EXPECT_EQ(second.x, 3.0f);
  EXPECT_EQ(in.ReadBits(32), 4u + 1u + 4u + 1u);  // path size, an empty path, action count, id count
  EXPECT_EQ(in.ReadBits(32), 1u);
  EXPECT_EQ(in.ReadBits(8), 0u);
  EXPECT_EQ(in.ReadBits(32), 0u);
  EXPECT_EQ(in.ReadBits(8), 0u);
  EXPECT_EQ(in.bytePos, client->planSize);
}

TEST_F(Plans, WhatIsNotSentOrNotSaved) {
  Human_Client* h = AddHuman(7, Vector3(2, 0, 2), 2);
  AddHuman(8, Vector3(12, 0, 2), 2);
  SetPath(h, {{2, 0, 2}, {5, 0, 2}});
  client->connection.state = GameClient::CONNECTION_CONNECTED;

  // A path block too large for one client message is refused; the other trooper's plan still goes.
  SetLongPath(h, 6000);
  client->SavePlan();
  ASSERT_GT(client->planSize, 16384);
  int32_t before = client->connection.reliableQueue.Count();
  client->LoadPlan(1);
  EXPECT_EQ(log.Count("[Error] GameClient::LoadPlan() cannot load plan for human at 2.0 2.0, size "), 1);
  auto sent = Reliable(before);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0][0], 8);  // the other trooper's id

  // A trooper that moved more than half a metre gets no plan; the line names where it stood.
  SetPath(h, {{2, 0, 2}, {5, 0, 2}});
  client->SavePlan();
  const std::vector<uint8_t> saved(client->planBuffer, client->planBuffer + client->planSize);
  h->SetPositionRotation(Vector3(2.0f, 0.0f, 2.6f), Quaternion());
  log.Clear();
  before = client->connection.reliableQueue.Count();
  client->LoadPlan(1);
  EXPECT_TRUE(log.Has("[Error] GameClient::LoadPlan() cannot load plan for human at 2.0 2.0, size "));
  EXPECT_EQ(Reliable(before).size(), 2u);

  // keepPlans off: the previous plan stays as it was.
  g_Options.keepPlans = false;
  SetPath(h, {{2, 0, 2}});
  client->SavePlan();
  EXPECT_EQ(std::vector<uint8_t>(client->planBuffer, client->planBuffer + client->planSize), saved);

  // Another map's plan is ignored, silently.
  delete client->map;
  client->map = new Map("data/maps/another.xml");
  log.Clear();
  before = client->connection.reliableQueue.Count();
  client->LoadPlan(1);
  EXPECT_EQ(client->connection.reliableQueue.Count(), before);
  EXPECT_FALSE(log.Has("LoadPlan"));
}

TEST_F(Plans, AFullBufferEndsAtTheLastWholeRecord) {
  for (uint32_t i = 0; i < 8; ++i) SetLongPath(AddHuman(10 + i, Vector3(float(i), 0, 0), 2), 8000);
  client->SavePlan();
  ASSERT_LE(client->planSize, GameClient::kPlanBufferSize);
  EXPECT_TRUE(log.Has("[Warning] GameClient::SavePlan() the plan is full; it ends before the human at "));
  // Whole records only: walking them ends exactly at the plan's size.
  BitPacker in;
  in.Init(client->planBuffer, client->planSize);
  in.ReadBits(32), in.ReadBits(32);
  int32_t records = 0;
  while (in.bytePos < client->planSize) {
    in.ReadVector3Raw();
    const uint32_t size = in.ReadBits(32);
    in.ReadBytes(nullptr, int32_t(size));
    ASSERT_FALSE(in.readError);
    ++records;
  }
  EXPECT_EQ(in.bytePos, client->planSize);
  EXPECT_GE(records, 4);
  EXPECT_LT(records, 8);
}

// The whole road in one process with the real server on the sample map: a
// fresh user folder gets its roster, two of its troopers deploy, their plan
// is kept when it starts to run, and after a restart and the same deployment
// the kept plan alone gives the server the same paths and reservation.
TEST(KeptPlanWithTheServer, ARestartedMapGetsThePlanBackAfterTheSameDeployment) {
  constexpr const char* kSampleMap = "data/maps/sample_house.xml";
  constexpr uint32_t kDoorId = 3, kFirstSlotId = 14;
  const std::string source = bm2test::SourceDir();
  if (access((source + "/" + kSampleMap).c_str(), F_OK) != 0) GTEST_SKIP() << "no sample map";
  nettest::LogCapture log;
  nettest::ErrorBoxRecorder boxes;
  bm2test::UseTempUserFolder();
  const std::string rosterFile = std::string(g_UserFolder) + "/roster.xml";
  unlink(rosterFile.c_str());
  ASSERT_EQ(chdir(source.c_str()), 0);
  g_FileManager->Init();
  g_ObjectLibrary = new ObjectLibrary();
  g_ObjectLibrary->Load();
  svtest::RegisterShells();
  srand(3);
  Random_Seed(3);
  nettest::ManualClock::now = 1000000;
  Net_SetClock(&nettest::ManualClock::Read);
  Platform::Install();
  g_Options.skipLogo = true;
  g_Options.keepPlans = true;
  auto* client = new GameClient();
  auto* server = new GameServer();
  g_GameClient = client;
  g_GameServer = server;
  auto frames = [&](int32_t n, const std::function<bool()>& until = nullptr) {
    for (int32_t i = 0; i < n && !(until && until()); ++i) {
      g_CurrentGame = server;
      server->Update(nettest::ManualClock::now);
      g_CurrentGame = client;
      client->Update(nettest::ManualClock::now);
      nettest::ManualClock::now += 16000;
    }
    g_CurrentGame = client;
  };
  GameClient::sServerConnection& c = client->connection;

  // The first start makes and saves the roster.
  frames(10, [&] { return client->GetState() == GAMECLIENT_STATE_MENUS; });
  ASSERT_EQ(client->GetState(), GAMECLIENT_STATE_MENUS);
  ASSERT_EQ(access(rosterFile.c_str(), F_OK), 0);
  ASSERT_EQ(Roster::Squads().Count(), 1);
  const sSquad& squad = *Roster::Squads()[0];
  ASSERT_EQ(squad.trooperCount, 20);
  client->Net_Connect(0);
  frames(50, [&] { return c.state == GameClient::CONNECTION_CONNECTED; });
  ASSERT_EQ(c.state, GameClient::CONNECTION_CONNECTED);

  // What the map loader, the deploy screen and the snapshot's humans will do.
  auto enterMap = [&] {
    BitPacker* out = client->Net_QueueMessage(true, CCMD_LOAD_MAP, 15, nullptr, 0);
    out->WriteString(kSampleMap);
    out->WriteBit(false);
    out->WriteBits(1, 8);
    const uint16_t previous = uint16_t(c.mapLoadCounter);
    frames(100, [&] { return server->map && uint16_t(c.mapLoadCounter) != previous; });
    client->UnloadMap();
    client->map = new Map(kSampleMap);
    ASSERT_EQ(client->map->Load(), 0);
    c.baseSnapshot.mapLoadCounter = server->baseSnapshot->mapLoadCounter;
    c.baseSnapshot.entities.Clear();
    for (const sSnapshot::sEntity& e : server->baseSnapshot->entities) c.baseSnapshot.entities.Add(e);
    client->Net_QueueMessage(true, CCMD_ENTER_GAME, 15, nullptr, 0)->WriteString(kSampleMap);
    client->SetState(GAMECLIENT_STATE_IN_MAP);
    frames(100, [&] { return (client->gameFlags & GAMEFLAG_DEPLOY) != 0; });
    ASSERT_TRUE(client->gameFlags & GAMEFLAG_DEPLOY);
  };
  // The first two roster troopers take the first two slots; the client's copies stand where the server put them.
  std::vector<Human_Client*> mine;
  auto deploy = [&] {
    for (uint32_t k = 0; k < 2; ++k) {
      sTrooperLoadout loadout;
      Roster::FillLoadout(squad.troopers[k], &loadout);
      loadout.deployPosition = server->GetEntity(kFirstSlotId + k)->GetPosition();
      BitPacker* out = client->Net_QueueMessage(true, CCMD_ENTITY_EVENT, 15, nullptr, 0);
      out->WriteBits(int32_t(kFirstSlotId + k), 12);
      out->WriteBits(19, 5);
      out->WriteBytes(nullptr, 0);
      out->WriteBits(int32_t(squad.troopers[k].unit.hash), 32);
      out->WriteBits(int32_t(squad.troopers[k].className.hash), 32);
      Gameplay_WriteLoadout(out, loadout);
    }
    client->TogglePause();  // the deployment is done
    frames(100, [&] { return !(client->gameFlags & GAMEFLAG_DEPLOY); });
    mine.clear();
    for (LinkedList<Human_Server>* n = LinkedList<Human_Server>::ClassList().first; n; n = n->next) {
      const Human_Server* s = n->owner;
      if (s->humanType != HUMAN_GOODGUY || s->controllerMask != 1u) continue;
      auto* h = new Human_Client(s->entityTemplate);
      h->SetId(s->id);
      h->SetPositionRotation(s->GetPosition(), Quaternion());
      h->controllerMask = 1;
      h->clientNode.LinkAtEnd(&client->entityList);
      mine.push_back(h);
    }
    auto* door = new Prop(s_PropTemplate());
    door->SetId(kDoorId);
    door->clientNode.LinkAtEnd(&client->entityList);
  };
  auto serverHuman = [&](const Human_Client* h) { return dynamic_cast<Human_Server*>(server->GetEntity(h->GetId())); };

  // First run: the player draws two paths and reserves door 3; the plan is kept when it starts to run.
  enterMap();
  deploy();
  ASSERT_EQ(mine.size(), 2u);
  const std::vector<std::vector<Vector3>> drawn = {
      {mine[0]->GetPosition(), {-4.5f, 0, -6.5f}, {-4.45f, 0, -5.6f}},
      {mine[1]->GetPosition(), {-3.0f, 0, -7.0f}},
  };
  for (size_t i = 0; i < 2; ++i)
    for (const Vector3& p : drawn[i]) mine[i]->mainPath.points.AddPoint(p);
  client->GetEntity(kDoorId)->SetReservedBy(mine[0]->GetId());
  client->SavePlan();  // the snapshot that ends this player's pause does this, once per load
  client->TogglePause();
  frames(5);
  EXPECT_EQ(log.Count("GameClient::SavePlan() took "), 1);

  // Restart and the same deployment: the kept plan goes out without drawing anything.
  enterMap();
  deploy();
  ASSERT_EQ(mine.size(), 2u);
  client->LoadPlan(1);  // an accepted deployment does this
  frames(10);
  for (size_t i = 0; i < 2; ++i) {
    Human_Server* s = serverHuman(mine[i]);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->path.Count(), int32_t(drawn[i].size())) << i;
    for (size_t p = 0; p < drawn[i].size(); ++p) {
      EXPECT_NEAR(s->path.points[int32_t(p)].x, drawn[i][p].x, 0.01f) << i << " " << p;
      EXPECT_NEAR(s->path.points[int32_t(p)].z, drawn[i][p].z, 0.01f) << i << " " << p;
    }
  }
  EXPECT_EQ(server->GetEntity(kDoorId)->GetReservedBy(), mine[0]->GetId());
  EXPECT_FALSE(log.Has("cannot load plan"));

  g_CurrentGame = client;
  delete client;
  g_GameClient = nullptr;
  g_CurrentGame = server;
  delete server;
  g_GameServer = nullptr;
  g_CurrentGame = nullptr;
  Roster::Clear();
  delete g_ObjectLibrary;
  g_ObjectLibrary = nullptr;
  Net_SetClock(nullptr);
  EXPECT_TRUE(boxes.boxes.empty()) << (boxes.boxes.empty() ? "" : boxes.boxes[0].second);
}
