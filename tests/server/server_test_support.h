#pragma once
// A small client that speaks the game protocol to a GameServer over the
// loop-back ring, a data folder of test templates and maps, and the frame
// helper that runs server and client on a hand-moved clock.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "harness/game_globals.h"
#include "common/actionwp/actionwp.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/entitytype/entitytype.h"
#include "common/game_common/game_common.h"
#include "common/human_snapshot/human_snapshot.h"
#include "core/filemanager.h"
#include "core/log.h"
#include "core/networkprotocol/networkprotocol.h"
#include "core/networkprotocol/snapshot.h"
#include "common/objectlibrary/objectlibrary.h"
#include "core/net_test_support.h"
#include "harness/bm2_test.h"
#include "server/entities/entity_server.h"
#include "server/game_server/game_server.h"

#include <unistd.h>

namespace svtest {

struct Message {
  int32_t type = 0;
  uint32_t time = 0;  // server time it was stamped with
  std::vector<uint8_t> bytes;
  BitPacker Reader() {
    BitPacker in;
    in.Init(bytes.data(), int32_t(bytes.size()));
    return in;
  }
};

struct ServerUpdate {
  uint32_t serverTime = 0;
  uint32_t lastSequence = 0;
  int32_t blockLength = 0;
  uint32_t baseReference = 0;
  bool decoded = false;
  sSnapshot* snapshot = nullptr;  // the ring slot it was decoded into
  std::vector<Message> messages;  // every message of the packet, repeats included
  bool pingBlock = false;
  int32_t pings[4] = {};
};

// The client side of the protocol, as a test sees it.
class TestClient : public GameCommon {
 public:
  static constexpr int32_t kRing = 48;

  TestClient() {
    for (auto& s : ring) s = std::make_unique<sSnapshot>();
  }
  ~TestClient() override {
    ReleaseSentMessages(&reliable, reliable.Count());
    ReleaseSentMessages(&unreliable, unreliable.Count());
  }

  void Update(uint64_t) override {}

  BitPacker* Net_QueueMessage(bool isReliable, int32_t type, uint32_t, void* buffer,
                              int32_t capacity) override {
    sNetMessage* m = Net_AllocMessage(type, int32_t(sequence + 1), buffer, capacity);
    Net_AddToQueue(isReliable ? &reliable : &unreliable, m);
    return Net_FinishQueueing(m);
  }
  BitPacker* Command(int32_t type, bool isReliable = true) {
    return Net_QueueMessage(isReliable, type, 0, nullptr, 0);
  }
  void Name(const char* name) { Command(GameServer::CCMD_CLIENT_NAME)->WriteString(name); }
  void LoadMap(const char* path, bool coop = false) {
    BitPacker* out = Command(GameServer::CCMD_LOAD_MAP);
    out->WriteString(path);
    out->WriteBit(coop);
    out->WriteBits(1, 8);
  }

  // One client packet with the given sequence.
  void Send(uint32_t seq) {
    sequence = seq;
    uint8_t buffer[kNetMaxMessageSize];
    BitPacker out;
    out.Init(buffer, sizeof(buffer));
    out.WriteBits(int32_t(seq), 32);
    out.WriteBits(int32_t(lastServerTime), 32);
    out.WriteBits(int32_t(ackSnapshot), 32);
    int32_t packedReliable = 0, packedUnreliable = 0;
    Net_PackMessages(&out, int32_t(seq), &reliable, &packedReliable, &unreliable, &packedUnreliable);
    SendRaw(buffer, out.BytesUsed());
    ReleaseSentMessages(&unreliable, packedUnreliable);
    Net_RestampMessages(&reliable, packedReliable, int32_t(seq + 1));
  }
  void SendRaw(const void* message, int32_t size) {
    GameCommon* previous = g_CurrentGame;
    g_CurrentGame = this;
    Net_SendPacket(&channel, 0, message, size);
    g_CurrentGame = previous;
  }

  void Receive() {
    GameCommon* previous = g_CurrentGame;
    g_CurrentGame = this;
    Net_ReceivePackets(false);
    g_CurrentGame = previous;
  }

  sSnapshot* Find(uint32_t time) {
    for (uint32_t i = 0; i < kRing && i < decodedCount; ++i) {
      sSnapshot* s = ring[(decodedCount - 1 - i) % kRing].get();
      if (s->time == time) return s;
    }
    return nullptr;
  }

  void Net_OnRawMessageReceived(uint64_t sender, const void* data, int32_t size) override {
    if (channel.InputPacket(data, size, sender) != NetworkChannel::INPUT_COMPLETE) return;
    uint8_t message[kNetMaxMessageSize];
    int32_t length = sizeof(message);
    if (!channel.DecompressMessage(message, &length, sender)) return;
    BitPacker in;
    in.Init(message, length);
    ServerUpdate u;
    u.serverTime = in.ReadBits(32);
    u.lastSequence = in.ReadBits(32);
    u.blockLength = int32_t(in.ReadBits(16));
    if (u.blockLength > 0) {
      ASSERT_LE(in.bytePos + u.blockLength, length);
      BitPacker block;
      block.Init(message + in.bytePos, u.blockLength);
      u.baseReference = block.ReadBits(16);
      const sSnapshot* b = u.baseReference == 0 ? &base : Find(u.serverTime - u.baseReference);
      sSnapshot* slot = ring[decodedCount % kRing].get();
      if (b && b != slot) {
        slot->entities.Clear();
        if (Net_ReadSnapshotDelta(b, &block, slot)) {
          slot->time = u.serverTime;
          for (const sSnapshot::sEntity& e : slot->entities)
            if (!(e.flags & sSnapshot::sEntity::FLAG_UNCHANGED) && e.size > 0) latestStates[e.id] = e;
          ++decodedCount;
          u.decoded = true;
          u.snapshot = slot;
          if (autoAckSnapshots) ackSnapshot = u.serverTime;
        } else {
          ++badDeltas;
        }
      }
      in.ReadBytes(nullptr, u.blockLength);
    }
    NetMessageBlockReader block;
    if (!block.Begin(&in, sender)) {
      ++readErrors;
      return;
    }
    int32_t type;
    uint32_t age;
    BitPacker payload;
    while (block.Next(&type, &age, &payload)) {
      Message m;
      m.type = type;
      m.time = u.serverTime - age;
      m.bytes.assign(payload.data, payload.data + payload.maxBytes);
      u.messages.push_back(std::move(m));
    }
    u.pingBlock = in.ReadBit();
    if (u.pingBlock)
      for (int32_t& p : u.pings) p = int32_t(in.ReadBits(10));
    readErrors += in.readError;
    if (u.serverTime > lastServerTime) {
      lastServerTime = u.serverTime;
      Net_ReleaseAcknowledged(&reliable, u.lastSequence);
    }
    updates.push_back(std::move(u));
  }

  // The client's base is the server's map: ids and templates (states empty),
  // as a client that loaded the same map would have it.
  // The states the map gave them start the newest known states.
  void TakeServerBase(const GameServer& server) {
    base.entities.Clear();
    latestStates.clear();
    base.mapLoadCounter = server.mapLoadCounter;
    for (const sSnapshot::sEntity& e : server.baseSnapshot->entities) {
      sSnapshot::sEntity r;
      r.id = e.id;
      r.templateHash = e.templateHash;
      base.entities.Add(r);
      if (e.size > 0) latestStates[e.id] = e;
    }
  }

  // Messages of a type over all updates (repeats included).
  std::vector<Message> All(int32_t type) const {
    std::vector<Message> out;
    for (const ServerUpdate& u : updates)
      for (const Message& m : u.messages)
        if (m.type == type) out.push_back(m);
    return out;
  }

  NetworkChannel channel;
  MessageQueue reliable, unreliable;
  uint32_t sequence = 0, lastServerTime = 0, ackSnapshot = 0;
  bool autoAckSnapshots = true;
  sSnapshot base;
  std::unique_ptr<sSnapshot> ring[kRing];
  uint32_t decodedCount = 0;
  // Each entity's newest record that carried its state, however long ago:
  // the ring's slots are written over.
  std::map<int32_t, sSnapshot::sEntity> latestStates;
  std::vector<ServerUpdate> updates;
  int32_t badDeltas = 0, readErrors = 0;
};

// A test-only server class for types whose own server class is not built yet.
class ShellServer : public Entity_Server {
 public:
  explicit ShellServer(Entity_Template* t) : Entity_Server(t), type(t ? t->GetEntityType() : nullptr) {}
  EntityType* GetEntityType() const override { return type; }
  EntityType* type;
  static Entity_Server* Create(Entity_Template* t) { return new ShellServer(t); }
};

inline void RegisterShells() {
  for (EntityType* t = EntityType::GetFirst(); t; t = t->next)
    if (!t->serverFactory) EntityType::Register(t->name, nullptr, &ShellServer::Create, nullptr);
}

// The catalogue of a test: entity definitions merged from texts, found by
// name through the registry (a missing name shows the catalogue's box).
class Templates {
 public:
  Templates() {
    globals.Own(new ObjectLibrary(), g_ObjectLibrary);
    EntityType::SetTemplateLookup(&Lookup);
  }
  ~Templates() {
    EntityType::SetTemplateLookup(nullptr);
    globals.Release();
  }
  void LoadText(const std::string& text) {
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.Parse(text.c_str()), tinyxml2::XML_SUCCESS);
    g_ObjectLibrary->MergeEntities(doc.FirstChildElement("Entities"));
  }
  Entity_Template* Get(const std::string& name) {
    return g_ObjectLibrary->FindEntity(Utils::HashString(name.c_str()));
  }
  static Entity_Template* Lookup(const char* name) { return g_ObjectLibrary->GetEntity(name); }

 private:
  bm2test::GameGlobals globals;
};

// The install folder of a test: data/ai (empty), data/maps and data/entities
// below a temporary folder that becomes the working directory.
inline std::string MakeInstall() {
  const std::string install = bm2test::TempDir() + "/install";
  bm2test::WriteFile(install + "/data/ai/.keep", "");
  bm2test::UseTempUserFolder();
  EXPECT_EQ(chdir(install.c_str()), 0);
  return install;
}
inline void IndexFiles() { g_FileManager->Init(); }

// Test templates: a physics crate, a static block, a breakable barrel with a
// shard and an "EnvParticles" piece, a hidden marker, a trooper and a suspect.
inline const char* kTestTemplates = R"(<Entities>
  <Entity name="Test Crate" type="BasicEntity"><PhysicalParams physicsEnabled="true" density="10"/></Entity>
  <Entity name="Test Block" type="BasicEntity"><PhysicalParams blocksMovement="true" usableCover="true"/></Entity>
  <Entity name="Test Barrel" type="BasicEntity">
    <PhysicalParams health="10" usableCover="true"/>
    <Breakable breakOnDamage="grenade" sfx="barrel_break" deleteOnDeath="true">
      <Piece entityName="Test Shard"/><Piece entityName="Test Dust"/>
    </Breakable>
  </Entity>
  <Entity name="Test Shard" type="BasicEntity"><PhysicalParams physicsEnabled="true"/></Entity>
  <Entity name="Test Dust" type="EnvParticles"/>
  <Entity name="Test Marker" type="BasicEntity" fogOfWarVisibility="hiddenInitially"><PhysicalParams physicsEnabled="true"/></Entity>
  <Entity name="Test Trooper" type="Human"><Human type="GoodGuy"/></Entity>
  <Entity name="Test Suspect" type="Human"><Human type="BadGuy"/></Entity>
  <Entity name="Test Civilian" type="Human"><Human type="Civilian"/></Entity>
  <Entity name="Test VIP Civilian" type="Human"><Human type="Civilian" isVIP="true"/></Entity>
</Entities>)";

// A 24 x 24 m map of the scenario with the given entity elements.
inline std::string MapText(const char* scenario, const std::string& entities, int width = 24,
                           int height = 24) {
  return std::string("<Map name=\"test\"><Scenario type=\"") + scenario + "\"/><Terrain widthMeters=\"" +
         std::to_string(width) + "\" heightMeters=\"" + std::to_string(height) + "\"/><Entities>" + entities +
         "</Entities></Map>";
}

// One action of a plan.
inline sActionWPData PlanAction(int32_t type, int32_t pathIndex, const Vector3& at, uint32_t target = 0,
                                int32_t slot = 0, int32_t goCode = 0) {
  sActionWPData a;
  a.type = type;
  a.pathIndex = pathIndex;
  a.position = at;
  a.targetId = target;
  a.itemSlot = slot;
  a.goCode = goCode;
  return a;
}

// Every queued message of a type (reliable and unreliable) to client 0.
inline std::vector<std::vector<uint8_t>> QueuedMessages(GameServer* server, int32_t type) {
  std::vector<std::vector<uint8_t>> out;
  GameServer::sClient* c = server->GetClient(0);
  for (GameCommon::MessageQueue* q : {&c->reliableQueue, &c->unreliableQueue})
    for (GameCommon::sNetMessage* m : *q)
      if (m->type == type) out.emplace_back(m->payload.data, m->payload.data + m->PayloadSize());
  return out;
}

// The entity events of an entity in messages of SMSG_ENTITY_EVENT: (event,
// payload bytes after the header).
inline std::vector<std::pair<int32_t, std::vector<uint8_t>>> EntityEvents(
    const std::vector<std::vector<uint8_t>>& messages, uint32_t entityId) {
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> out;
  for (const std::vector<uint8_t>& m : messages) {
    BitPacker in;
    in.Init(const_cast<uint8_t*>(m.data()), int32_t(m.size()));
    const uint32_t id = in.ReadBits(12);
    const int32_t event = int32_t(in.ReadBits(5));
    in.ReadBytes(nullptr, 0);
    if (id == entityId) out.emplace_back(event, std::vector<uint8_t>(m.begin() + in.bytePos, m.end()));
  }
  return out;
}

// What a client reads of an entity from the snapshots it decoded.

// The entity's record in the newest snapshot that carried its state (an
// unchanged record comes without one).
inline sSnapshot::sEntity* LatestRecord(TestClient& client, uint32_t id) {
  auto found = client.latestStates.find(int32_t(id));
  return found == client.latestStates.end() ? nullptr : &found->second;
}

// Whether the newest decoded snapshot still lists the entity.
inline bool InNewestSnapshot(const TestClient& client, uint32_t id) {
  for (auto u = client.updates.rbegin(); u != client.updates.rend(); ++u) {
    if (!u->snapshot) continue;
    for (const sSnapshot::sEntity& e : u->snapshot->entities)
      if (e.id == int32_t(id) && !(e.flags & sSnapshot::sEntity::FLAG_REMOVED)) return true;
    return false;
  }
  return false;
}

// The Entity_Server part of a record's state as the client got it.
struct RecordState {
  Vector3 position;
  Quaternion rotation;
  bool hiddenByFog = false;
  BitPacker rest;  // the class's own fields
};
inline RecordState ReadRecord(sSnapshot::sEntity& r) {
  RecordState s;
  s.rest.Init(r.state, r.size);
  s.position = s.rest.ReadVector3Raw();
  s.rotation = s.rest.ReadQuaternion();
  if (s.rest.ReadBit()) s.rest.ReadFloatRaw();
  if (s.rest.ReadBit()) s.rest.ReadBits(12);
  s.hiddenByFog = s.rest.ReadBit();
  return s;
}

// The entity's newest record on the client read up to the class's own
// fields; false when the client has none.
inline bool ReadLatest(TestClient& client, uint32_t id, RecordState& s) {
  sSnapshot::sEntity* record = LatestRecord(client, id);
  if (!record) return false;
  s = ReadRecord(*record);
  return true;
}

// A human's own snapshot fields in its newest record on the client.
inline sHumanSnapshotState HumanOnClient(TestClient& client, uint32_t id) {
  sHumanSnapshotState h;
  RecordState s;
  if (ReadLatest(client, id, s)) HumanSnapshot::Read(&s.rest, h);
  return h;
}

// A door's own fields in its newest record on the client: locked, open,
// remaining and stored unlock time, mode; and its rotation.
struct DoorOnClient {
  bool found = false, locked = false, open = false;
  int32_t remaining = 0, stored = 0, mode = 0;
  Quaternion rotation;
};
inline DoorOnClient ReadDoorOnClient(TestClient& client, uint32_t id) {
  DoorOnClient d;
  RecordState s;
  if (!ReadLatest(client, id, s)) return d;
  d.rotation = s.rotation;
  d.locked = s.rest.ReadBit();
  d.open = s.rest.ReadBit();
  d.remaining = s.rest.ReadVarInt();
  d.stored = s.rest.ReadVarInt();
  d.mode = int32_t(s.rest.ReadBits(2));
  d.found = !s.rest.readError;
  return d;
}

// Runs one frame: the server's update, then the client reads and answers.
inline void Frame(GameServer* server, TestClient* client, bool send = true) {
  g_CurrentGame = server;
  server->Update(nettest::ManualClock::now);
  g_CurrentGame = nullptr;
  client->Receive();
  if (send) client->Send(uint32_t(nettest::ManualClock::now / 1000));
  nettest::ManualClock::now += 16000;
}

}  // namespace svtest
