// Applying server updates over a scripted server writer: entities made,
// read and removed under the server's ids, their events in order, the flags'
// rising edges, every server message and its hostile forms, and the
// bookkeeping of a finished mission.
#include "client_test_support.h"

#include <unistd.h>

#include <cmath>
#include <memory>

#include "client/entities/entity_client.h"
#include "client/entities/human_client.h"
#include "client/entities/soundemitter_client.h"
#include "client/clientfaults.h"
#include "client/missionresults.h"
#include "client/sound/soundmanager.h"
#include "client/gui/gui_widgets.h"
#include "client/gui/guimanager.h"
#include "client/gui/screens/gamegui.h"
#include "client/scene/gamerenderer_internal.h"
#include "client/roster.h"
#include "client/saves.h"
#include "common/gameplay/loadout.h"
#include "common/human_snapshot/human_snapshot.h"
#include "core/globals.h"
#include "server/server_test_support.h"

using namespace cltest;

namespace {
// A client class that notes what reaches it, in order.
struct ProbeTemplate : Entity_Template {
  EntityType* GetEntityType() const override { return s_Type; }
  static Entity_Template* Create() { return new ProbeTemplate; }
  static inline EntityType* s_Type = nullptr;
};
struct Probe : Entity_Client {
  using Entity_Client::Entity_Client;
  EntityType* GetEntityType() const override { return ProbeTemplate::s_Type; }
  void ReadSnapshot(BitPacker* in) override {
    calls.push_back("read " + std::to_string(id) + " " + NameText(entityTemplate->name));
    Entity_Client::ReadSnapshot(in);
  }
  void Net_OnEntityEvent(uint32_t, int32_t event, int32_t, BitPacker*) override {
    calls.push_back("event " + std::to_string(id) + " " + std::to_string(event) + " " +
                    NameText(entityTemplate->name));
  }
  static Entity_Client* Create(Entity_Template* t, bool) { return new Probe(t); }
  static inline std::vector<std::string> calls;
};

constexpr const char* kTemplates = R"(<Entities>
  <Entity name="Probe A" type="TestProbe"/>
  <Entity name="Probe B" type="TestProbe"/>
  <Entity name="Debris Chunk" type="BasicEntity"/>
  <Entity name="Ambience Calm" type="SoundEmitter"><SoundEmitter trigger="Before Combat"/></Entity>
  <Entity name="Ambience Fight" type="SoundEmitter"><SoundEmitter trigger="During Combat"/></Entity>
  <Entity name="Trooper" type="Human"><Human type="GoodGuy" unit="Blue" class="Assaulter"/></Entity>
  <Entity name="VIP" type="Human"><Human type="Civilian" isVIP="true"/></Entity>
</Entities>)";

uint32_t Hash(const char* name) { return Utils::HashName(name); }

std::vector<uint8_t> State(const Vector3& position) {
  std::vector<uint8_t> bytes(32);
  BitPacker out;
  out.Init(bytes.data(), int32_t(bytes.size()));
  out.WriteVector3Raw(position);
  out.WriteQuaternion(Quaternion());
  out.WriteBit(false);
  out.WriteBit(false);
  out.WriteBit(false);
  bytes.resize(size_t(out.BytesUsed()));
  return bytes;
}

sSnapshot::sEntity Rec(int32_t id, const char* templateName, const Vector3& at = Vector3()) {
  sSnapshot::sEntity r;
  r.id = id;
  r.templateHash = Hash(templateName);
  const std::vector<uint8_t> s = State(at);
  r.size = uint16_t(s.size());
  memcpy(r.state, s.data(), s.size());
  return r;
}

Message Event(uint32_t entity, int32_t event) {
  uint8_t bytes[8];
  BitPacker out;
  out.Init(bytes, sizeof(bytes));
  out.WriteBits(int32_t(entity), 12);
  out.WriteBits(event, 5);
  out.WriteBytes(nullptr, 0);
  Message m;
  m.type = SMSG_ENTITY_EVENT;
  m.bytes.assign(bytes, bytes + out.BytesUsed());
  return m;
}

// A message written field by field, as the server writes it.
Message Written(int32_t type, const std::function<void(BitPacker*)>& fields) {
  uint8_t bytes[512];
  BitPacker out;
  out.Init(bytes, sizeof(bytes));
  fields(&out);
  Message m;
  m.type = type;
  m.bytes.assign(bytes, bytes + out.BytesUsed());
  return m;
}

class Updates : public ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    ProbeTemplate::s_Type =
        EntityType::Register("TestProbe", &Probe::Create, nullptr, &ProbeTemplate::Create);
    Probe::calls.clear();
    templates = std::make_unique<svtest::Templates>();
    templates->LoadText(kTemplates);
    ToMenus();
    // Only these two maps: the project's own (its data is the install) are left out.
    for (Map* m : client->mapList) delete m;
    client->mapList.Clear();
    client->mapList.Add(new Map("data/maps/test.xml"));
    client->mapList.Add(new Map("data/maps/other.xml"));
    client->map = client->mapList[0];
    client->connection.state = GameClient::CONNECTION_CONNECTED;
    client->connection.mapLoadCounter = 1;
    client->connection.baseSnapshot.mapLoadCounter = 1;
    client->state = GAMECLIENT_STATE_IN_MAP;
  }
  void TearDown() override {
    g_CurrentGame = client;
    client->UnloadMap();
    templates.reset();
    ClientFixture::TearDown();
    // The type count seen by later tests stays the game's own.
    EntityType::Unregister("TestProbe");
  }
  // One update: the snapshot against the previous one delivered (or the base).
  void Deliver(std::vector<sSnapshot::sEntity> records, const std::vector<Message>& messages = {},
               uint32_t flags = 0, int32_t counter = 1) {
    sequence += 50;
    auto s = std::make_unique<sSnapshot>();
    s->time = sequence;
    s->mapLoadCounter = counter;
    s->gameTime = sequence / 2;
    s->runState = RUNSTATE_RUNNING;
    s->gameFlags = flags;
    for (const sSnapshot::sEntity& r : records) s->entities.Add(r);
    const sSnapshot* base = previous && uint16_t(previous->mapLoadCounter) == uint16_t(counter)
                                ? previous.get()
                                : &client->connection.baseSnapshot;
    const uint32_t distance = base == previous.get() ? sequence - previous->time : 0;
    writer.Write(sequence, 0, base, s.get(), distance, messages);
    g_CurrentGame = client;
    client->Net_ReceiveMessage(writer.buffer, writer.size);
    previous = std::move(s);
  }
  // Only messages, as the server sends while no snapshot is due.
  void DeliverMessages(const std::vector<Message>& messages) {
    sequence += 50;
    writer.Write(sequence, 0, nullptr, nullptr, 0, messages);
    g_CurrentGame = client;
    client->Net_ReceiveMessage(writer.buffer, writer.size);
  }
  Entity_Client* Entity(uint32_t id) const { return static_cast<Entity_Client*>(client->GetEntity(id)); }

  std::unique_ptr<svtest::Templates> templates;
  UpdateWriter writer;
  std::unique_ptr<sSnapshot> previous;
  uint32_t sequence = 100;
};
}  // namespace

TEST_F(Updates, NewEntitiesTakeTheServersIdsAndTheirEventsRunRightAfterTheirState) {
  Deliver({Rec(300, "Probe A", Vector3(1, 0, 2)), Rec(12, "Probe B")},
          {Event(12, 4), Event(300, 3), Event(300, 5)});
  const std::vector<std::string> expected = {"read 300 Probe A", "event 300 3 Probe A", "event 300 5 Probe A",
                                             "read 12 Probe B", "event 12 4 Probe B"};
  EXPECT_EQ(Probe::calls, expected);
  ASSERT_NE(Entity(300), nullptr);
  EXPECT_EQ(Entity(300)->GetPosition(), Vector3(1, 0, 2));
  EXPECT_EQ(Entity(12)->GetId(), 12u);
  // The id pool goes on after the last id a record gave.
  EXPECT_EQ(client->NewEntityId(false), 13u);
  EXPECT_EQ(client->entityList.count, 2);
  EXPECT_EQ(client->Net_FreeMessageCount(), client->Net_MessagePoolSize());

  // Removed: marked now, gone with the next entity update.
  Probe::calls.clear();
  Deliver({Rec(12, "Probe B")}, {Event(300, 6)});
  ASSERT_NE(Entity(300), nullptr);
  EXPECT_TRUE(Entity(300)->markedForDeletion);
  EXPECT_EQ(Probe::calls, std::vector<std::string>{"event 300 6 Probe A"});
  client->UpdateEntities(0);
  EXPECT_EQ(Entity(300), nullptr);
  EXPECT_EQ(client->entityList.count, 1);

  // A removed record of an entity the client does not have changes nothing.
  delete Entity(12);
  nettest::LogCapture log;
  Deliver({});
  EXPECT_EQ(client->entityList.count, 0);
  EXPECT_FALSE(log.Has("[Error]")) << log.Text();
}

TEST_F(Updates, AnIdReusedByAnotherTemplateIsANewEntityWithItsEvents) {
  Deliver({Rec(40, "Probe A", Vector3(1, 0, 1))});
  Entity_Client* old = Entity(40);
  ASSERT_NE(old, nullptr);
  Probe::calls.clear();
  // The server removed it and gave its id to a new entity in one step.
  Deliver({Rec(40, "Probe B", Vector3(5, 0, 5))}, {Event(40, 7)});
  Entity_Client* renewed = Entity(40);
  ASSERT_NE(renewed, nullptr);
  ASSERT_NE(renewed, old);
  EXPECT_EQ(renewed->entityTemplate->name.hash, Hash("Probe B"));
  EXPECT_EQ(renewed->GetPosition(), Vector3(5, 0, 5));
  EXPECT_TRUE(old->markedForDeletion);
  EXPECT_EQ(old->GetId(), 0u);
  EXPECT_EQ(old->GetPosition(), Vector3(1, 0, 1));
  const std::vector<std::string> expected = {"read 40 Probe B", "event 40 7 Probe B"};
  EXPECT_EQ(Probe::calls, expected);
  client->UpdateEntities(0);
  EXPECT_EQ(client->entityList.count, 1);
  EXPECT_EQ(Entity(40), renewed);
}

TEST_F(Updates, UnknownTemplatesAndEventsAreLoggedOnceAndTheRestApplies) {
  nettest::LogCapture log;
  sSnapshot::sEntity unknown = Rec(8, "Probe A");
  unknown.templateHash = 0xDEADBEEFu;
  Deliver({unknown, Rec(9, "Probe A")}, {Event(77, 3), Event(78, 4), Event(9, 1)});
  EXPECT_EQ(Entity(8), nullptr);
  ASSERT_NE(Entity(9), nullptr);
  EXPECT_EQ(
      log.Count(
          "[Error] GameClient::ParseServerSnapshot() cannot find entity template for hash: -559038737 \n"),
      1);
  // Warnings of one kind: one line a second.
  EXPECT_EQ(log.Count("[Warning] Received event 3 for unknown entity 77\n"), 1);
  EXPECT_FALSE(log.Has("for unknown entity 78"));
  EXPECT_EQ(Probe::calls.back(), "event 9 1 Probe A");
}

TEST_F(Updates, AnotherMapLoadDropsItsEventsButTheOtherMessagesRun) {
  Deliver({Rec(5, "Probe A")});
  Probe::calls.clear();
  Deliver({Rec(5, "Probe A", Vector3(3, 0, 3))}, {Event(5, 2), Joined(2, "Ada")}, 0, 2);
  EXPECT_TRUE(Probe::calls.empty());
  EXPECT_EQ(Entity(5)->GetPosition(), Vector3(0, 0, 0));
  EXPECT_EQ(client->connection.players[2].connected, 1);
  // Without a snapshot the events belong to no map load either.
  DeliverMessages({Event(5, 2), Joined(3, "Bo")});
  EXPECT_TRUE(Probe::calls.empty());
  EXPECT_EQ(client->connection.players[3].connected, 1);
  EXPECT_EQ(client->Net_FreeMessageCount(), client->Net_MessagePoolSize());
}

TEST_F(Updates, RisingFlagsSoundTheAlarmSwitchTheEmittersAndSaveThePlanOnce) {
  auto* calm = static_cast<SoundEmitter_Client*>(client->CreateEntity("Ambience Calm", nullptr, true));
  auto* fight = static_cast<SoundEmitter_Client*>(client->CreateEntity("Ambience Fight", nullptr, true));
  ASSERT_NE(calm, nullptr);
  ASSERT_NE(fight, nullptr);
  fight->started = false;
  g_Options.keepPlans = true;
  nettest::LogCapture log;
  const char kSaved[] = "GameClient::SavePlan() took ";
  Deliver({}, {}, GAMEFLAG_PAUSE);
  EXPECT_EQ(log.Count(kSaved), 0);
  Deliver({}, {}, GAMEFLAG_ALARM | GAMEFLAG_COMBAT);
  const int32_t now = client->gameTime;
  EXPECT_EQ(calm->fadeStart, now + 1000);
  EXPECT_EQ(calm->fadeEnd, now);
  EXPECT_FALSE(calm->started);
  EXPECT_EQ(fight->fadeStart, now);
  EXPECT_EQ(fight->fadeEnd, now + 3500);
  EXPECT_TRUE(fight->started);
  EXPECT_NE(Playing("alarm_sounded"), nullptr);
  EXPECT_EQ(log.Count(kSaved), 1);
  EXPECT_TRUE(client->flags & GAMECLIENT_PLAN_SAVED);
  // Still set: no edge, nothing again.
  SoundManager::StopAll();
  Deliver({}, {}, GAMEFLAG_ALARM | GAMEFLAG_COMBAT);
  EXPECT_EQ(Playing("alarm_sounded"), nullptr);
  EXPECT_EQ(log.Count(kSaved), 1);
  EXPECT_EQ(calm->fadeStart, now + 1000);
}

TEST_F(Updates, ServerMessagesRunTheirHandlers) {
  nettest::LogCapture log;
  const Vector3 at(2, 0.5f, -3);
  DeliverMessages({
      Written(SMSG_GOCODE, [](BitPacker* out) { out->WriteBits(2, 8); }),
      Written(SMSG_DEBRIS,
              [&](BitPacker* out) {
                out->WriteBits(int32_t(Hash("Debris Chunk")), 32);
                out->WriteVector3Raw(at);
                out->WriteQuaternion(Quaternion());
              }),
      Written(SMSG_NOISE,
              [](BitPacker* out) {
                out->WriteVector3Raw(Vector3(4, 0, 6));
                out->WriteFloatRaw(7.5f);
              }),
      Written(SMSG_DEPLOYED, [](BitPacker*) {}),
      Written(SMSG_CLIENT_INDEX, [](BitPacker* out) { out->WriteBits(1, 8); }),
  });
  EXPECT_NE(Playing("vox_cmdr_bravo"), nullptr);
  ASSERT_EQ(client->entityList.count, 1);
  Entity_Client* debris = client->entityList.FirstOwner();
  EXPECT_GE(debris->GetId(), 4097u);  // a local id
  EXPECT_EQ(debris->GetPosition(), at);
  ASSERT_EQ(SceneRenderer_Get()->noiseCircles.Count(), 1);
  EXPECT_EQ(SceneRenderer_Get()->noiseCircles[0].x, 4.0f);
  EXPECT_EQ(SceneRenderer_Get()->noiseCircles[0].z, 6.0f);
  EXPECT_EQ(SceneRenderer_Get()->noiseCircles[0].radius, 7.5f);
  EXPECT_TRUE(client->flags & GAMECLIENT_DEPLOYED);
  EXPECT_EQ(client->connection.ownPlayerIndex, 1);
  EXPECT_EQ(log.Count("Successfully connected to server\n"), 1);

  // Chat: a ring of 32 lines; names and texts are never formats.
  client->connection.players[1].connected = 1;
  Utils::CopyString(client->connection.players[1].name, 128, "%s%n");
  std::vector<Message> chat;
  for (int32_t i = 0; i < 33; ++i)
    chat.push_back(Written(SMSG_RELAY_A, [i](BitPacker* out) {
      out->WriteBits(1, 8);
      out->WriteString(("line %s " + std::to_string(i)).c_str());
    }));
  DeliverMessages(chat);
  EXPECT_EQ(client->chatCount, 33);
  EXPECT_STREQ(client->chatLines[0].text, "line %s 32");
  EXPECT_STREQ(client->chatLines[31].text, "line %s 31");
  EXPECT_EQ(client->chatLines[0].sender, 1);
  EXPECT_EQ(log.Count("Net_ChatMessageReceived() %s%n - line %s 5\n"), 1);

  // Another player leaving (our own index is the server dropping us): a box
  // only once the game runs.
  client->connection.ownPlayerIndex = 0;
  client->runState = RUNSTATE_WAITING;
  DeliverMessages({Written(SMSG_CLIENT_LEFT, [](BitPacker* out) { out->WriteBits(1, 8); })});
  EXPECT_EQ(client->connection.players[1].connected, 0);
  EXPECT_FALSE(log.Has("has left the game"));
  client->runState = RUNSTATE_RUNNING;
  DeliverMessages({Written(SMSG_CLIENT_LEFT, [](BitPacker* out) { out->WriteBits(1, 8); })});
  EXPECT_EQ(log.Count("Client  %s%n (index=1) has left the game\n"), 1);
  EXPECT_TRUE(g_GameGUI->IsItemShown("#MessageBox_OK"));
  EXPECT_EQ(GUIText("#MessageBox_OK", "#Caption"), "");
  // The English text with the name put in as it is (never read as a format).
  EXPECT_EQ(GUIText("#MessageBox_OK", "#TextLine"), "%s%n has left the game.");
}

// The once-a-second limit on the client's fault lines is process-wide: a
// line an earlier test told (debris of an unknown template) would be held
// back from the next test within the same second. Every fixture starts free.
TEST(ClientFaults, EveryFixtureStartsWithTheLinesFree) {
  Client_ShouldLogFault(CLIENTFAULT_DEBRIS_TEMPLATE);
  EXPECT_FALSE(Client_ShouldLogFault(CLIENTFAULT_DEBRIS_TEMPLATE));  // held back within the second
  bm2test::GameGlobals next;
  EXPECT_TRUE(Client_ShouldLogFault(CLIENTFAULT_DEBRIS_TEMPLATE));
}

TEST_F(Updates, HostileMessagesAreDroppedWithALine) {
  nettest::LogCapture log;
  const int32_t players[4] = {client->connection.players[0].connected, 0, 0, 0};
  DeliverMessages({
      Written(12, [](BitPacker* out) { out->WriteBits(1, 8); }),
      Written(15, [](BitPacker* out) { out->WriteBits(1, 8); }),
      Written(SMSG_GOCODE, [](BitPacker* out) { out->WriteBits(5, 8); }),
      Written(SMSG_CLIENT_JOINED,
              [](BitPacker* out) {
                out->WriteBits(4, 8);
                out->WriteString("Mallory");
              }),
      Written(SMSG_DEBRIS,
              [](BitPacker* out) {
                out->WriteBits(int32_t(Hash("Debris Chunk")), 32);
                out->WriteVector3Raw(Vector3(NAN, 0, 0));
                out->WriteQuaternion(Quaternion());
              }),
      Written(SMSG_NOISE,
              [](BitPacker* out) {
                out->WriteVector3Raw(Vector3(1, 0, 1));
                out->WriteFloatRaw(INFINITY);
              }),
      // Finite, but far outside any map, or wider than it.
      Written(SMSG_DEBRIS,
              [](BitPacker* out) {
                out->WriteBits(int32_t(Hash("Debris Chunk")), 32);
                out->WriteVector3Raw(Vector3(-2.9e34f, 0, 0));
                out->WriteQuaternion(Quaternion());
              }),
      Written(SMSG_NOISE,
              [](BitPacker* out) {
                out->WriteVector3Raw(Vector3(1, 0, 1e30f));
                out->WriteFloatRaw(2.0f);
              }),
      Written(SMSG_NOISE,
              [](BitPacker* out) {
                out->WriteVector3Raw(Vector3(1, 0, 1));
                out->WriteFloatRaw(1e30f);
              }),
      // Debris of a template this install lacks, twice: one line.
      Written(SMSG_DEBRIS,
              [](BitPacker* out) {
                out->WriteBits(int32_t(Hash("No Such Debris")), 32);
                out->WriteVector3Raw(Vector3(1, 0, 1));
                out->WriteQuaternion(Quaternion());
              }),
      Written(SMSG_DEBRIS,
              [](BitPacker* out) {
                out->WriteBits(int32_t(Hash("No Such Debris")), 32);
                out->WriteVector3Raw(Vector3(2, 0, 2));
                out->WriteQuaternion(Quaternion());
              }),
      Written(SMSG_CLIENT_INDEX, [](BitPacker*) {}),  // ends before its field
      Written(SMSG_MISSION_RESULT, [](BitPacker* out) { out->WriteBits(3, 2); }),
  });
  EXPECT_EQ(log.Count("[Warning] Net_ChatMessageReceived() unknown server message 12 dropped\n"), 1);
  EXPECT_EQ(log.Count("[Warning] Net_ChatMessageReceived() go-code 5 dropped\n"), 1);
  EXPECT_EQ(log.Count("[Warning] Net_ChatMessageReceived() SMSG_CLIENT_JOINED for player index 4 dropped\n"),
            1);
  EXPECT_EQ(
      log.Count("[Warning] Net_ChatMessageReceived() SMSG_DEBRIS with a value that is not finite, dropped\n"),
      1);
  EXPECT_EQ(log.Count("[Warning] Net_ChatMessageReceived() SMSG_CLIENT_INDEX ends early, dropped\n"), 1);
  EXPECT_EQ(log.Count("[Warning] Net_ChatMessageReceived() SMSG_DEBRIS for unknown template hash " +
                      std::to_string(Hash("No Such Debris")) + " dropped\n"),
            1);
  EXPECT_FALSE(log.Has("Mallory"));
  EXPECT_EQ(client->entityList.count, 0);
  EXPECT_EQ(SceneRenderer_Get()->noiseCircles.Count(), 0);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(client->connection.players[i].connected, players[i]);
  EXPECT_EQ(client->Net_FreeMessageCount(), client->Net_MessagePoolSize());
}

TEST_F(Updates, MapAnnouncementsLoadOnlyANewMapLoad) {
  nettest::LogCapture log;
  auto info = [](int32_t counter, const char* path) {
    return Written(SMSG_MAP_INFO, [=](BitPacker* out) {
      out->WriteBits(counter, 16);
      out->WriteBits(1234, 32);
      out->WriteBits(int32_t(Hash(path)), 32);
    });
  };
  Deliver({Rec(3, "Probe A")});
  DeliverMessages({info(1, "data/maps/other.xml")});  // the counter it has: nothing
  EXPECT_EQ(client->map, client->mapList[0]);
  EXPECT_EQ(client->entityList.count, 1);
  EXPECT_EQ(client->GetState(), GAMECLIENT_STATE_IN_MAP);

  // A new load of a map the client has (matched by its path).
  const int32_t frames = SceneRenderer_Get()->framesRendered;
  DeliverMessages({info(2, "data/maps/other.xml")});
  EXPECT_EQ(client->map, nullptr);
  EXPECT_EQ(client->entityList.count, 0);
  EXPECT_EQ(client->currentMapIndex, 1);
  EXPECT_EQ(client->mapSeed, 1234u);
  EXPECT_EQ(client->connection.mapLoadCounter, 2);
  EXPECT_EQ(client->GetState(), GAMECLIENT_STATE_MAP_START);
  EXPECT_EQ(SceneRenderer_Get()->framesRendered, frames + 1);  // the loading screen

  // A map the client does not have: it stays without one.
  client->SetState(GAMECLIENT_STATE_MAP_REQUESTED);
  DeliverMessages({info(3, "data/maps/unknown.xml")});
  EXPECT_EQ(client->connection.mapLoadCounter, 3);
  EXPECT_EQ(client->GetState(), GAMECLIENT_STATE_MAP_REQUESTED);
  EXPECT_EQ(client->currentMapIndex, 1);

  // A mission result now has no map to go with.
  DeliverMessages({Written(SMSG_MISSION_RESULT, [](BitPacker* out) {
    sMissionStats stats;
    stats.SetMapName("data/maps/other.xml");
    stats.values[MISSIONVALUE_STARS] = 2;
    stats.Write(out);
    out->WriteString("@scenario_clear_win");
  })});
  EXPECT_EQ(log.Count("[Warning] GameClient::OnMapFinished() mission result without a map, ignored\n"), 1);
  EXPECT_TRUE(MapSaves::Records().IsEmpty());
}

TEST_F(Updates, AMissionResultCreditsThisPlayersTroopersAndKeepsTheBestResult) {
  // Two troopers of the first squad, one a second player's, and a VIP.
  auto* mine = static_cast<Human_Client*>(client->CreateEntity("Trooper", nullptr, false));
  auto* theirs = static_cast<Human_Client*>(client->CreateEntity("Trooper", nullptr, false));
  auto* vip = static_cast<Human_Client*>(client->CreateEntity("VIP", nullptr, false));
  // The troopers are named by the loadouts the deploy screen sent, as the server passes them on.
  for (const auto& [h, name] : {std::pair<Human_Client*, const char*>{mine, "Hale"}, {theirs, "Ives"}}) {
    uint8_t bytes[512];
    BitPacker out;
    out.Init(bytes, sizeof(bytes));
    sTrooperLoadout loadout;
    loadout.name.Set(name);
    Gameplay_WriteLoadout(&out, loadout);
    BitPacker in;
    in.Init(bytes, out.BytesUsed());
    h->Net_OnEntityEvent(Entity_Common::kAllClients, Human_Client::EVENT_LOADOUT, 0, &in);
    ASSERT_STREQ(h->identity.name.name, name);
  }
  vip->identity.name.Set("Hale");  // a namesake who is no trooper
  mine->controllerMask = 1;
  theirs->controllerMask = 2;
  vip->controllerMask = 1;
  auto* squad = new sSquad;
  squad->trooperCount = 2;
  for (int32_t i = 0; i < 2; ++i) squad->troopers[i].className.Set("Assaulter");
  squad->troopers[0].name.Set("Hale");
  squad->troopers[1].name.Set("Ives");
  squad->troopers[0].stats.values[TROOPERSTAT_KILLS] = 4;
  Roster::Clear();  // the first squad is the one credited
  Roster::Squads().Add(squad);
  const std::string rosterFile = std::string(g_UserFolder) + "/roster.xml";
  const std::string savesFile = std::string(g_UserFolder) + "/mapsaves.xml";
  unlink(rosterFile.c_str());
  unlink(savesFile.c_str());

  auto result = [&](int32_t stars, int32_t ms) {
    return Written(SMSG_MISSION_RESULT, [=](BitPacker* out) {
      sMissionStats stats;
      stats.SetMapName("data/maps/test.xml");
      stats.values[MISSIONVALUE_STARS] = stars;
      stats.values[MISSIONVALUE_ELAPSED_TIME_MSEC] = ms;
      for (const Human_Client* h : {mine, theirs, vip}) {
        stats.AddTrooper(int32_t(h->GetId()));
        stats.IncrementTrooperStat(int32_t(h->GetId()), TROOPERSTAT_KILLS);
      }
      // Each entry's experience, the VIP's too: the server counts him as a good guy.
      for (int32_t k = 0; k < 3; ++k) stats.troopers[k].stats.values[TROOPERSTAT_XP] = 10 << k;
      stats.Write(out);
      out->WriteString("@scenario_clear_win");
    });
  };
  DeliverMessages({result(2, 90000)});
  EXPECT_EQ(squad->troopers[0].stats.values[TROOPERSTAT_KILLS], 5);
  EXPECT_EQ(squad->troopers[1].stats.values[TROOPERSTAT_KILLS], 0);
  EXPECT_STREQ(client->missionStats.troopers[0].name, "Hale");
  EXPECT_EQ(client->missionStats.troopers[1].team, 2);
  // The VIP's entry is kept and named (the map result names everyone it
  // keeps), but his namesake in the roster gets nothing of it.
  EXPECT_STREQ(client->missionStats.troopers[2].name, "Hale");
  EXPECT_EQ(squad->troopers[0].stats.values[TROOPERSTAT_XP], 10);
  EXPECT_STREQ(client->outcomeText, "@scenario_clear_win");
  ASSERT_EQ(MapSaves::Records().Count(), 1);
  for (const sMissionStats::sTrooperEntry& e : MapSaves::Records()[0]->troopers) EXPECT_STRNE(e.name, "");
  // The map's first result has no best time on its end screen; every later one shows the stored best.
  GUI::Item* endscreen = g_GUIManager->FindItem("Menu_Endscreen");
  ASSERT_NE(endscreen, nullptr);
  // Its experience is what this player's roster received: neither the other
  // player's trooper nor the VIP.
  EXPECT_STREQ(static_cast<GUI::StaticText*>(endscreen->FindChild("#XP"))->GetText(), "+10");
  EXPECT_TRUE(endscreen->FindChild("#BestTime")->hidden);
  EXPECT_TRUE(endscreen->FindChild("Endscreen_BestTimeLabel")->hidden);
  // Both stores are on disk as they are in memory.
  ASSERT_EQ(access(rosterFile.c_str(), F_OK), 0);
  ASSERT_EQ(access(savesFile.c_str(), F_OK), 0);

  // A slower result with the same stars: stored as it was, nothing new, the file written again.
  unlink(savesFile.c_str());
  DeliverMessages({result(2, 95000)});
  EXPECT_EQ(MapSaves::Records()[0]->values[MISSIONVALUE_ELAPSED_TIME_MSEC], 90000);
  EXPECT_FALSE(endscreen->FindChild("#BestTime")->hidden);
  EXPECT_FALSE(endscreen->FindChild("Endscreen_BestTimeLabel")->hidden);
  EXPECT_STREQ(static_cast<GUI::StaticText*>(endscreen->FindChild("#BestTime"))->GetText(), "01:30");
  EXPECT_EQ(access(savesFile.c_str(), F_OK), 0);

  // Read back, the files hold the credited counters and the best result.
  Roster::Clear();
  MapSaves::Clear();
  ASSERT_EQ(Roster::TryLoad(), 0);
  ASSERT_EQ(Roster::Squads().Count(), 1);
  EXPECT_EQ(Roster::Squads()[0]->troopers[0].stats.values[TROOPERSTAT_KILLS], 6);
  EXPECT_EQ(Roster::Squads()[0]->troopers[1].stats.values[TROOPERSTAT_KILLS], 0);
  MapSaves::Load();
  const sMissionStats* kept = MapSaves::Find("data/maps/test.xml");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->values[MISSIONVALUE_STARS], 2);
  EXPECT_EQ(kept->values[MISSIONVALUE_ELAPSED_TIME_MSEC], 90000);
}

TEST(MissionResults, TheStoredResultOfAMap) {
  struct {
    int32_t storedStars;  // -1: nothing stored
    int32_t storedMs;
    uint32_t storedMask;
    int32_t stars, ms;
    uint32_t mask;
    bool add, isNew;
    int32_t wantStars, wantMs;
    uint32_t wantMask;
  } const kCases[] = {
      {-1, 0, 0, 0, 50, 1, false, false, -1, 0, 0},     // a failure is never stored
      {-1, 0, 0, 1, 50, 1, true, true, -1, 0, 0},       // the first win
      {2, 100, 1, 3, 200, 2, false, true, 3, 200, 3},   // more stars
      {2, 100, 1, 2, 90, 0, false, true, 2, 90, 1},     // equal stars, less time
      {2, 100, 1, 2, 120, 2, false, true, 2, 100, 3},   // kept, but new challenges
      {2, 100, 3, 2, 120, 1, false, false, 2, 100, 3},  // kept, nothing new
      {3, 100, 3, 0, 20, 4, false, false, 3, 100, 3},   // a failure leaves the stored one
      {2, 100, 1, 1, 50, 1, false, false, 2, 100, 1},   // fewer stars
  };
  for (const auto& c : kCases) {
    sMissionStats result, stored;
    result.values[MISSIONVALUE_STARS] = c.stars;
    result.values[MISSIONVALUE_ELAPSED_TIME_MSEC] = c.ms;
    result.values[MISSIONVALUE_CHALLENGES] = int32_t(c.mask);
    stored.values[MISSIONVALUE_STARS] = c.storedStars;
    stored.values[MISSIONVALUE_ELAPSED_TIME_MSEC] = c.storedMs;
    stored.values[MISSIONVALUE_CHALLENGES] = int32_t(c.storedMask);
    const sMapResultChange change = MapResults_Merge(result, c.storedStars < 0 ? nullptr : &stored);
    EXPECT_EQ(change.add, c.add) << c.stars << " " << c.ms;
    EXPECT_EQ(change.isNew, c.isNew) << c.stars << " " << c.ms;
    if (c.storedStars < 0) continue;
    EXPECT_EQ(stored.values[MISSIONVALUE_STARS], c.wantStars) << c.stars << " " << c.ms;
    EXPECT_EQ(stored.values[MISSIONVALUE_ELAPSED_TIME_MSEC], c.wantMs) << c.stars << " " << c.ms;
    EXPECT_EQ(uint32_t(stored.values[MISSIONVALUE_CHALLENGES]), c.wantMask) << c.stars << " " << c.ms;
  }
}
