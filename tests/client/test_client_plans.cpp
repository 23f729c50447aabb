// Kept plans: the bytes of a saved plan, what goes back to the server after
// a deployment, what is redrawn at a load, and the limits of both.
#include "client_test_support.h"

#include <string>
#include <vector>

#include "client/entities/actionwp_client.h"
#include "client/entities/human_client.h"
#include "common/entitytemplates/entitytemplates.h"
#include "core/globals.h"
#include "core/utils.h"
#include "core/net_test_support.h"

using namespace cltest;

namespace {
constexpr float kMapWidth = 64.0f, kMapHeight = 48.0f;

struct Prop : Entity_Client {
  using Entity_Client::Entity_Client;
  EntityType* GetEntityType() const override { return nullptr; }
};

// A client entity on its class's list, as the client's factory makes it.
template <class T>
T* Listed(Entity_Template* t) {
  return static_cast<T*>(T::Create(t, true));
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
    Human_Client* h = Add(Listed<Human_Client>(t ? t : &trooper), id, at);
    h->controllerMask = mask;
    return h;
  }
  ActionWP_Client* AddAction(uint32_t id, uint32_t owner, int32_t type, int32_t pathIndex) {
    ActionWP_Client* wp = Add(Listed<ActionWP_Client>(&plain), id);
    wp->action.type = type;
    wp->action.ownerId = owner;
    wp->action.pathIndex = pathIndex;
    wp->action.goCode = sActionWPData::GOCODE_B;
    wp->action.position = Vector3(3.0f, 0.0f, 4.0f + float(pathIndex));
    return wp;
  }
  void Reserve(uint32_t id, uint32_t by) { Add(new Prop(&plain), id)->SetReservedBy(by); }
  static void SetPath(Human_Client* h, const std::vector<Vector3>& points) {
    h->mainPath.path.Resize(0);
    for (const Vector3& p : points) h->mainPath.path.AddPoint(p);
  }
  // Makes a path whose block is about 3.3 bytes a point: far jumps go quantised.
  static void SetLongPath(Human_Client* h, int32_t points) {
    h->mainPath.path.Resize(0);
    for (int32_t i = 0; i < points; ++i)
      h->mainPath.path.AddPoint(Vector3(float((i * 37) % 60) - 30.0f, 0.0f, float((i * 53) % 44) - 22.0f));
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
  h->mainPath.path.Write(&path, kMapWidth, kMapHeight, false);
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
  // The redrawn path ends with its end point once more, where the next edit goes on.
  ASSERT_EQ(h->mainPath.Count(), 4);
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(h->mainPath.path.points[i].x, points[i < 3 ? i : 2].x, 0.01f) << i;
    EXPECT_NEAR(h->mainPath.path.points[i].z, points[i < 3 ? i : 2].z, 0.01f) << i;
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

TEST_F(Plans, ARecordWhosePathOverrunsItIsSkippedAndTheNextStillLoads) {
  Human_Client* first = AddHuman(7, Vector3(2, 0, 2), 2);
  Human_Client* second = AddHuman(8, Vector3(12, 0, 2), 2);
  SetPath(first, {{2, 0, 2}, {5, 0, 2}});
  SetPath(second, {{12, 0, 2}, {12, 0, 6}});
  client->SavePlan();
  // The first record's path block claims more bytes than its record holds.
  const int32_t recordSizeAt = 8 + 12, pathSizeAt = recordSizeAt + 4;
  const uint32_t recordSize = uint32_t(client->planBuffer[recordSizeAt]) |
                              uint32_t(client->planBuffer[recordSizeAt + 1]) << 8;
  client->planBuffer[pathSizeAt] = uint8_t(recordSize + 40);
  client->planBuffer[pathSizeAt + 1] = uint8_t((recordSize + 40) >> 8);
  client->connection.state = GameClient::CONNECTION_CONNECTED;
  const int32_t before = client->connection.reliableQueue.Count();
  client->LoadPlan(1);
  EXPECT_EQ(log.Count("[Error] GameClient::LoadPlan() cannot load plan for human at 2.0 2.0, size " +
                      std::to_string(recordSize) + "\n"),
            1);
  EXPECT_FALSE(log.Has("overflowing"));
  const auto sent = Reliable(before);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0][0], 8);  // the second trooper's blocks
  EXPECT_EQ(sent[1][0], 8);

  // Redrawn at a load: the second trooper's path comes back, the first keeps its own.
  first->controllerMask = second->controllerMask = 15;
  SetPath(second, {});
  client->LoadPlan(0);
  EXPECT_EQ(first->mainPath.Count(), 2);
  EXPECT_GE(second->mainPath.Count(), 2);
  EXPECT_NEAR(second->mainPath.path.points[1].z, 6.0f, 0.01f);

  // A record that ends past the plan: nothing after it can be found.
  client->planBuffer[recordSizeAt + 2] = 0x7F;
  log.Clear();
  client->LoadPlan(1);
  EXPECT_TRUE(log.Has("[Error] BitPacker::ReadBytes() overflowing max size of "));
}

namespace {
// The positions of a saved plan's records, in order.
std::vector<Vector3> SavedAt(const GameClient* client) {
  std::vector<Vector3> at;
  BitPacker in;
  in.Init(client->planBuffer, client->planSize);
  in.ReadBits(32), in.ReadBits(32);
  while (in.bytePos < client->planSize && !in.readError) {
    at.push_back(in.ReadVector3Raw());
    const uint32_t size = in.ReadBits(32);
    in.ReadBytes(nullptr, int32_t(size));
  }
  return at;
}
}  // namespace

// A plan keeps the player's own troopers (exactly his bit, no excluded kind)
// and the VIP who takes a path with them, nobody else: not another player's
// trooper, not a VIP held like a hostage though he is the player's, not a
// trooper every player commands.
TEST_F(Plans, OnlyOwnTroopersAndTheVIPWhoTakesAPathAreKept) {
  Human_Template escorted;
  escorted.type = HUMAN_GOODGUY;
  escorted.isVIP = true;
  AddHuman(7, Vector3(1, 0, 1), 2);            // his trooper
  AddHuman(8, Vector3(2, 0, 2), 4);            // another player's
  AddHuman(9, Vector3(3, 0, 3), 2, &vip);      // a VIP held like a hostage, his to command
  AddHuman(10, Vector3(4, 0, 4), 15);          // a trooper every player commands
  client->SavePlan();
  std::vector<Vector3> at = SavedAt(client);
  ASSERT_EQ(at.size(), 1u);
  EXPECT_EQ(at[0].x, 1.0f);

  AddHuman(11, Vector3(5, 0, 5), 15, &escorted);  // the VIP the squad brings out
  client->SavePlan();
  at = SavedAt(client);
  ASSERT_EQ(at.size(), 2u);
  EXPECT_EQ(at[0].x, 1.0f);
  EXPECT_EQ(at[1].x, 5.0f);
}

// In co-op every player keeps the VIP's path with his own troopers' and
// redraws it at a load, but only one (the lowest index in the game) sends
// it: the server hears each man's plan once, two messages a man.
TEST_F(Plans, InCoopEachSharedMansPlanIsSentOnce) {
  Human_Template escorted;
  escorted.type = HUMAN_GOODGUY;
  escorted.isVIP = true;
  Human_Client* first = AddHuman(7, Vector3(1, 0, 1), 1);
  Human_Client* second = AddHuman(8, Vector3(2, 0, 2), 2);
  Human_Client* shared = AddHuman(9, Vector3(3, 0, 3), 15);
  Human_Client* ambassador = AddHuman(10, Vector3(4, 0, 4), 15, &escorted);
  for (Human_Client* h : {first, second, shared, ambassador})
    SetPath(h, {h->GetPosition(), h->GetPosition() + Vector3(2, 0, 0)});
  client->connection.players[0].connected = client->connection.players[1].connected = 1;
  client->connection.state = GameClient::CONNECTION_CONNECTED;
  std::vector<int32_t> messagesFor(16, 0);
  for (int32_t player = 0; player < 2; ++player) {
    SCOPED_TRACE(player);
    client->connection.ownPlayerIndex = player;
    client->SavePlan();
    const std::vector<Vector3> at = SavedAt(client);
    ASSERT_EQ(at.size(), 2u);  // his trooper and the VIP
    EXPECT_EQ(at[1].x, 4.0f);
    const int32_t before = client->connection.reliableQueue.Count();
    client->LoadPlan(1);
    for (const std::vector<uint8_t>& m : Reliable(before)) ++messagesFor[m.at(0)];
    EXPECT_FALSE(log.Has("cannot load plan"));
  }
  EXPECT_EQ(messagesFor[7], 2);
  EXPECT_EQ(messagesFor[8], 2);
  EXPECT_EQ(messagesFor[9], 0);
  EXPECT_EQ(messagesFor[10], 2);

  // At a load before the deployment a player that does not send it redraws it.
  SetPath(ambassador, {});
  client->LoadPlan(0);
  EXPECT_GE(ambassador->mainPath.Count(), 2);
}
