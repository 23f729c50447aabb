// Client commands that act on humans, over the loop-back ring: plans (paths
// forwarded to every client, actions, reservations), deployment that turns
// claimed slots into troopers, the co-op pause, slow motion, and commands
// that are unknown, cut short or come from a client without control.
#include <cstdlib>

#include "common/gameplay/loadout.h"
#include "core/globals.h"
#include "human_test_support.h"

namespace {
using hutest::At;

class HumanClientCommands : public hutest::HumanWorld {
 protected:
  // The map of the entities; the client names itself, starts it and enters.
  void Join(const std::string& entities, bool coop = false) {
    bm2test::WriteFile("data/maps/ht.xml", svtest::MapText("None", entities));
    svtest::IndexFiles();
    templates.LoadText(hutest::HumanTemplates());
    hutest::LoadEquipment(hutest::kEquipment);
    hutest::AddGameplayValues();
    AnimationLibrary::LoadAll();
    Random_Seed(3);
    nettest::ManualClock::now = 1000000;
    Net_SetClock(&nettest::ManualClock::Read);
    client = std::make_unique<svtest::TestClient>();
    server = Own(new GameServer(), g_GameServer);
    client->Name("Ann");
    client->LoadMap("data/maps/ht.xml", coop);
    Frames(3);
    ASSERT_NE(server->baseSnapshot, nullptr);
    client->TakeServerBase(*server);
    client->Command(GameServer::CCMD_ENTER_GAME);
    Frames(10);
  }
  void TearDown() override {
    hutest::HumanWorld::TearDown();
    client.reset();
    Net_SetClock(nullptr);
    g_DevMode = false;
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) svtest::Frame(server, client.get());
  }
  // A plan command in a heap block big enough for anything the tests send.
  BitPacker* Plan(uint32_t humanId, bool actions) {
    constexpr int32_t kCapacity = 2048;
    BitPacker* out =
        client->Net_QueueMessage(true, GameServer::CCMD_LOAD_PLAN, 0, std::malloc(kCapacity), kCapacity);
    out->WriteBits(int32_t(humanId), 32);
    out->WriteBit(actions);
    out->WriteBytes(nullptr, 0);
    return out;
  }
  // The path events (3) of an entity the client received: their payloads.
  std::vector<std::vector<uint8_t>> PathEvents(uint32_t id) {
    std::vector<std::vector<uint8_t>> out;
    for (svtest::Message& m : client->All(GameServer::SMSG_ENTITY_EVENT)) {
      BitPacker in = m.Reader();
      const uint32_t entity = in.ReadBits(12);
      const int32_t event = int32_t(in.ReadBits(5));
      in.ReadBytes(nullptr, 0);
      if (entity == id && event == ENTITYEVENT_PATH) out.emplace_back(m.bytes.begin() + in.bytePos, m.bytes.end());
    }
    return out;
  }
  // The written form of a quantised path of n points.
  static std::vector<uint8_t> PathBytes(int32_t n, bool quantised = true) {
    sPath path;
    for (int32_t i = 0; i < n; ++i) path.AddPoint(Vector3(-8.0f + 0.07f * float(i), 0.0f, 3.0f));
    std::vector<uint8_t> buffer(4096);
    BitPacker out;
    out.Init(buffer.data(), int32_t(buffer.size()));
    path.Write(&out, 24.0f, 24.0f, quantised);
    buffer.resize(size_t(out.BytesUsed()));
    return buffer;
  }

  std::unique_ptr<svtest::TestClient> client;
};

TEST_F(HumanClientCommands, PathPlansGoToEveryClientInOneMessage) {
  Join(At("HT Trooper", 2, 0, 0));
  Human_Server* h = Get(2);
  ASSERT_NE(h, nullptr);

  // A short path travels as the human's own ENTITYEVENT_PATH, bytes unchanged.
  const std::vector<uint8_t> small = PathBytes(4);
  Plan(2, false)->WriteBytes(small.data(), int32_t(small.size()));
  Frames(3);
  EXPECT_EQ(h->path.Count(), 4);
  ASSERT_EQ(PathEvents(2).size(), 1u);
  EXPECT_EQ(PathEvents(2)[0], small);

  // 600 bytes of path: a 603-byte server message (id, event, pad, the bytes).
  int32_t n = 1;
  bool quantised = false;
  while (PathBytes(n, quantised).size() != 600 && n < 2000) quantised = !quantised, n += quantised ? 0 : 1;
  const std::vector<uint8_t> large = PathBytes(n, quantised);
  ASSERT_EQ(large.size(), 600u);
  Plan(2, false)->WriteBytes(large.data(), int32_t(large.size()));
  Frames(3);
  EXPECT_EQ(h->path.Count(), n);
  size_t largest = 0;
  for (svtest::Message& m : client->All(GameServer::SMSG_ENTITY_EVENT))
    largest = std::max(largest, m.bytes.size());
  EXPECT_EQ(largest, 603u);
  ASSERT_EQ(PathEvents(2).size(), 2u);
  EXPECT_EQ(PathEvents(2)[1], large);

  // An empty path empties the human's and sends nothing.
  const std::vector<uint8_t> empty = PathBytes(0);
  Plan(2, false)->WriteBytes(empty.data(), int32_t(empty.size()));
  Frames(3);
  EXPECT_EQ(h->path.Count(), 0);
  EXPECT_EQ(PathEvents(2).size(), 2u);
}

TEST_F(HumanClientCommands, ActionPlansAndReservations) {
  Join(At("HT Trooper", 2, 0, 0) + At("HT Crate", 5, 2, 2) + At("HT Crate", 6, 3, 3));
  Human_Server* h = Get(2);
  ASSERT_NE(h, nullptr);

  // No actions: the id list is still read (an unknown id is passed over).
  BitPacker* out = Plan(2, true);
  out->WriteBits(0, 32);
  out->WriteBytes(nullptr, 0);
  out->WriteBits(2, 8);
  out->WriteBits(5, 12);
  out->WriteBits(400, 12);
  Frames(3);
  EXPECT_EQ(server->GetEntity(5)->GetReservedBy(), 2u);
  EXPECT_TRUE(h->planWaypoints.IsEmpty());

  // One action joins the plan, owned by the human.
  sActionWPData action;
  action.type = ACTIONWP_WAIT_FOR_GOCODE;
  action.position = Vector3(1, 0, 1);
  out = Plan(2, true);
  out->WriteBits(1, 32);
  action.Write(out);
  out->WriteBytes(nullptr, 0);
  out->WriteBits(0, 8);
  Frames(3);
  ASSERT_EQ(h->planWaypoints.Count(), 1);
  EXPECT_EQ(h->planWaypoints[0]->data.ownerId, 2u);
  EXPECT_EQ(h->planWaypoints[0]->data.type, int32_t(ACTIONWP_WAIT_FOR_GOCODE));

  // A count of actions the payload cannot hold, and a list cut short: logged, nothing taken.
  out = Plan(2, true);
  out->WriteBits(1000, 32);
  Frames(3);
  EXPECT_TRUE(log.Has("action count 1000 of human 2 runs past the plan"));
  EXPECT_EQ(h->planWaypoints.Count(), 1);
  out = Plan(2, true);
  out->WriteBits(0, 32);
  out->WriteBytes(nullptr, 0);
  out->WriteBits(3, 8);
  out->WriteBits(6, 12);
  Frames(3);
  EXPECT_TRUE(log.Has("attached list of human 2 runs past the plan"));
  EXPECT_EQ(server->GetEntity(6)->GetReservedBy(), 0u);
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(HumanClientCommands, PlansOnlyForHumansTheSenderControls) {
  Join(At("HT Trooper", 2, 0, 0) + At("HT Suspect", 3, 4, 4) + At("HT Crate", 5, 2, 2));
  const std::vector<uint8_t> path = PathBytes(3);
  struct Case {
    uint32_t id;
    const char* line;
  };
  const Case cases[] = {
      {3, "[Warning] GameServer::LoadPlan() plan for human 3 from a client that does not control it\n"},
      {5, "[Error] GameServer::LoadPlan() cannot load plan for human 5\n"},
      {77, "[Error] GameServer::LoadPlan() cannot load plan for human 77\n"},
  };
  for (const Case& c : cases) {
    Plan(c.id, false)->WriteBytes(path.data(), int32_t(path.size()));
    Frames(3);
    EXPECT_EQ(log.Count(c.line), 1) << c.id;
    EXPECT_TRUE(PathEvents(c.id).empty()) << c.id;
  }
  EXPECT_EQ(Get(3)->path.Count(), 0);

  // Taking control away from the client: the trooper ignores it too.
  Get(2)->controllerMask = 2;
  Plan(2, false)->WriteBytes(path.data(), int32_t(path.size()));
  Frames(3);
  EXPECT_EQ(Get(2)->path.Count(), 0);
  // Cut short after the id: logged, nothing read.
  Get(2)->controllerMask = 15;
  BitPacker* out = client->Command(GameServer::CCMD_LOAD_PLAN);
  out->WriteBits(2, 32);
  Frames(3);
  EXPECT_TRUE(log.Has("plan for human 2 ends early"));
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(HumanClientCommands, DeploymentSpawnsClaimedTroopersAndDropsTheRest) {
  Join(At("HT Deploy", 1, 0, 0) + At("HT Deploy", 4, 2, 0) + At("HT Trooper", 2, -4, -4) +
       At("HT Suspect", 3, 6, 6));
  ASSERT_TRUE(server->gameFlags & GAMEFLAG_DEPLOY);

  // The client claims slot 1 with a rifleman's loadout; slot 4 stays free.
  sTrooperLoadout loadout;
  loadout.equipment[4].Set("HT Pistol");
  loadout.xp = 120;
  loadout.deployPosition = Vector3(5, 0, -3);
  loadout.deployRotation = Quaternion(0.0f, 0.70710677f, 0.0f, 0.70710677f);
  BitPacker* out = client->Command(GameServer::CCMD_ENTITY_EVENT);
  out->WriteBits(1, 12);
  out->WriteBits(19, 5);
  out->WriteBytes(nullptr, 0);
  out->WriteBits(int32_t(Utils::HashString("Alpha")), 32);
  out->WriteBits(int32_t(Utils::HashString("Rifleman")), 32);
  g_CurrentGame = server;  // the deploy area comes from the map, the same on both sides
  Gameplay_WriteLoadout(out, loadout);
  g_CurrentGame = nullptr;
  Frames(3);
  auto humans = [] {
    int32_t n = 0;
    for (LinkedList<Human_Server>* h = LinkedList<Human_Server>::ClassList().first; h; h = h->next) ++n;
    return n;
  };
  const int32_t humansBefore = humans();

  client->Command(GameServer::CCMD_DEPLOY_DONE);
  Frames(3);
  EXPECT_FALSE(client->All(GameServer::SMSG_DEPLOYED).empty());
  EXPECT_FALSE(server->gameFlags & (0xFu * GAMEFLAG_DEPLOY));
  // The claimed slot became a trooper of this client; the map trooper nobody took is gone.
  EXPECT_EQ(server->GetEntity(1), nullptr);
  EXPECT_NE(server->GetEntity(4), nullptr);
  EXPECT_EQ(server->GetEntity(2), nullptr);
  EXPECT_NE(server->GetEntity(3), nullptr);
  EXPECT_EQ(humans(), humansBefore);  // one came, one went
  Human_Server* spawned = nullptr;
  for (LinkedList<Human_Server>* n = LinkedList<Human_Server>::ClassList().first; n; n = n->next)
    if (n->owner->humanType == HUMAN_GOODGUY) spawned = n->owner;
  ASSERT_NE(spawned, nullptr);
  EXPECT_STREQ(NameText(spawned->GetHumanTemplate()->name), "HT Trooper");
  EXPECT_EQ(spawned->controllerMask, 1u);
  EXPECT_EQ(spawned->trooperXP, 120);
  EXPECT_NEAR(spawned->position.x, 5.0f, 0.01f);
  EXPECT_NEAR(spawned->position.z, -3.0f, 0.01f);
  EXPECT_TRUE(spawned->secured);
  ASSERT_NE(spawned->GetCurrentItem(), nullptr);  // the pistol, readied as after a map load
  EXPECT_EQ(spawned->GetCurrentItem(), spawned->inventory.Get(4));
  EXPECT_EQ(spawned->GetCurrentItem()->state, int32_t(Equipment::STATE_READY));
  // Every client hears the loadout (ENTITYEVENT_LOADOUT) of the new trooper.
  bool echoed = false;
  for (svtest::Message& m : client->All(GameServer::SMSG_ENTITY_EVENT)) {
    BitPacker in = m.Reader();
    echoed |= in.ReadBits(12) == spawned->id && in.ReadBits(5) == 9;
  }
  EXPECT_TRUE(echoed);
}

TEST_F(HumanClientCommands, CoopPauseLeavesGameTimeRunning) {
  Join(At("HT Suspect", 3, 6, 6), true);
  ASSERT_TRUE(server->gameFlags & GAMEFLAG_COOP);
  client->Command(GameServer::CCMD_RESUME)->WriteBit(true);
  Frames(3);
  EXPECT_EQ(server->gameFlags & (0xFu * GAMEFLAG_PAUSE), 0u);
  client->Command(GameServer::CCMD_PAUSE)->WriteBit(true);
  Frames(3);
  EXPECT_TRUE(server->gameFlags & GAMEFLAG_PAUSE);
  const int32_t before = server->gameTime;
  Frames(5);
  EXPECT_GT(server->gameTime, before);
}

TEST_F(HumanClientCommands, CommandsFromASecondClientAndBadCommands) {
  Join(At("HT Trooper", 2, 0, 0));
  // A second, remote client joins the records.
  GameServer::sClient* other = server->GetClient(1);
  other->state = GameServer::CLIENT_IN_GAME;
  other->hasPeer = true;
  other->peerId = 77;
  auto send = [&](int32_t type, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> copy = bytes;
    BitPacker in;
    in.Init(copy.data(), int32_t(copy.size()));
    g_CurrentGame = server;
    server->Net_OnClientCommand(other, type, 1, &in);
  };
  // Slow motion is a single player's toy.
  send(GameServer::CCMD_TOGGLE_SLOWMO, {});
  EXPECT_FALSE(server->gameFlags & GAMEFLAG_SLOWMO);
  // An unknown command from a remote peer is logged, never the error box.
  send(14, {});
  send(15, {});
  EXPECT_EQ(log.Count("[Error] GameServer::Net_OnClientCommand() received unknown client command 14\n"), 1);
  EXPECT_TRUE(boxes.boxes.empty());
  // Cut short: a go-code without its byte, a developer attack without its points.
  g_DevMode = true;
  send(GameServer::CCMD_GOCODE, {});
  send(GameServer::CCMD_DEBUG_ATTACK, {1, 0, 0, 0});
  EXPECT_TRUE(client->All(GameServer::SMSG_GOCODE).empty());
  // The developer attack needs its weapon in the catalogue: a log line when it is missing.
  std::vector<uint8_t> attack(28, 0);
  attack[0] = 1;
  send(GameServer::CCMD_DEBUG_ATTACK, attack);
  EXPECT_TRUE(log.Has("has no equipment \"M4 Carbine\""));
  EXPECT_TRUE(boxes.boxes.empty());
  // A relay longer than a quarter of a message is cut to that, behind the sender's index.
  std::vector<uint8_t> relay(6000, 0x5A);
  send(GameServer::CCMD_RELAY_A, relay);
  send(GameServer::CCMD_RELAY_B, {1, 2, 3});
  // A go-code reaches the other clients only.
  send(GameServer::CCMD_GOCODE, {2});
  Frames(2);
  ASSERT_EQ(client->All(GameServer::SMSG_GOCODE).size(), 1u);
  EXPECT_EQ(client->All(GameServer::SMSG_GOCODE)[0].bytes[0], 2);
  ASSERT_EQ(client->All(GameServer::SMSG_RELAY_A).size(), 1u);
  EXPECT_EQ(client->All(GameServer::SMSG_RELAY_A)[0].bytes.size(), size_t(kNetMaxMessageSize / 4 + 1));
  EXPECT_EQ(client->All(GameServer::SMSG_RELAY_A)[0].bytes[0], 1);  // the sender's index
  EXPECT_EQ(client->All(GameServer::SMSG_RELAY_B)[0].bytes, (std::vector<uint8_t>{1, 1, 2, 3}));
}
}  // namespace
