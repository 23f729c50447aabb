// The client world from the server: applying one update whose 4,095 entity
// records all carry state, with 64 entity events, plus the target reads of
// the update that follows; and one frame of 1,000 entities at rest.
#include <benchmark/benchmark.h>
#include <tinyxml2.h>

#include <cstring>

#include "client/entities/entity_client.h"
#include "client/game_client.h"
#include "common/entitytype/entitytype.h"
#include "core/log.h"
#include "common/map/map.h"
#include "core/networkprotocol/bitpacker.h"
#include "common/objectlibrary/objectlibrary.h"

namespace {
// Ids run from 1 to this number, and 4,095 is also the largest value the 12-bit id field in
// QueueEvents can hold.
constexpr int32_t kEntities = 4095;
constexpr int32_t kEvents = 64;
constexpr int32_t kResting = 1000;
// The same name must stand in the XML of MakeClient: the entities are created by it, and the
// snapshot records carry its hash.
constexpr const char* kTemplate = "Bench Crate";

Entity_Template* Lookup(const char* name) { return g_ObjectLibrary->GetEntity(name); }

// A client with a map, a catalogue of one template and `count` entities of it.
GameClient* MakeClient(int32_t count) {
  g_Logger.Close();
  g_ObjectLibrary = new ObjectLibrary();
  EntityType::SetTemplateLookup(&Lookup);
  tinyxml2::XMLDocument doc;
  doc.Parse("<Entities><Entity name=\"Bench Crate\" type=\"BasicEntity\"/></Entities>");
  g_ObjectLibrary->MergeEntities(doc.FirstChildElement("Entities"));
  auto* client = new GameClient();
  g_GameClient = client;
  g_CurrentGame = client;
  client->mapList.Add(new Map("data/maps/bench.xml"));
  client->map = client->mapList[0];
  client->map->terrainWidth = client->map->terrainHeight = 200;
  client->connection.state = GameClient::CONNECTION_CONNECTED;
  // Kept equal to the mapLoadCounter that FillSnapshot writes, so client and snapshots speak of
  // the same map load.
  client->connection.mapLoadCounter = 1;
  for (int32_t i = 0; i < count; ++i) client->CreateEntity(kTemplate, nullptr, false)->Init();
  return client;
}

void FreeClient(GameClient* client) {
  // The order matters: the client is deleted while both game globals and the catalogue its
  // entities came from still exist. The lookup is removed last, and nothing may call it in
  // between, since Lookup goes through g_ObjectLibrary.
  g_CurrentGame = client;
  delete client;
  g_GameClient = nullptr;
  g_CurrentGame = nullptr;
  delete g_ObjectLibrary;
  g_ObjectLibrary = nullptr;
  EntityType::SetTemplateLookup(nullptr);
}

// One snapshot where every entity moved a little.
void FillSnapshot(sSnapshot* s, uint32_t time, float offset) {
  s->time = time;
  s->mapLoadCounter = 1;
  s->gameTime = time;
  s->runState = RUNSTATE_RUNNING;
  s->gameFlags = 0;
  // Room has to be reserved first, because the loop writes straight into items through count++
  // instead of using an adding call.
  s->entities.Reserve(kEntities);
  s->entities.Clear();
  for (int32_t i = 0; i < kEntities; ++i) {
    sSnapshot::sEntity& e = s->entities.items[s->entities.count++];
    e.id = i + 1;
    e.templateHash = Utils::HashName(kTemplate);
    e.flags = 0;
    // Packs directly into the record's own state buffer, so nothing is copied afterwards; e.size
    // can only be taken once the last bit is written.
    BitPacker out;
    out.Init(e.state, kSnapshotStateSize);
    // A grid 64 wide: i = 4094 lands at x = 62, z = 63, plus the offset. The two snapshots differ
    // only in time and offset, so each entity moves by 0.25 on both axes between them.
    out.WriteVector3Raw(Vector3(float(i % 64) + offset, 0.0f, float(i / 64) + offset));
    out.WriteQuaternion(Quaternion(0.0f, 0.38268343f, 0.0f, 0.92387953f));
    out.WriteBit(false);
    out.WriteBit(false);
    out.WriteBit(false);
    e.size = uint16_t(out.BytesUsed());
  }
}

void QueueEvents(GameClient* client, GameClient::MessageQueue* queue) {
  for (int32_t i = 0; i < kEvents; ++i) {
    GameCommon::sNetMessage* m = client->Net_AllocMessage(GameClient::SMSG_ENTITY_EVENT, 100, nullptr, 0);
    // Steps of 61 spread the events over the id range without repeating one: 1, 62, 123 and so on
    // to 3,844, which still fits 12 bits and names an existing entity.
    m->payload.WriteBits(1 + i * 61, 12);
    m->payload.WriteBits(20, 5);  // an event the base class ignores
    m->payload.WriteBytes(nullptr, 0);
    queue->Add(m);
  }
}

void BM_ApplyUpdateOf4095EntitiesAndReadTheNextTargets(benchmark::State& state) {
  GameClient* client = MakeClient(kEntities);
  FillSnapshot(&client->connection.ring[1].snapshot, 100, 0.25f);
  FillSnapshot(&client->connection.ring[2].snapshot, 125, 0.5f);
  for (auto _ : state) {
    // Queued again for each pass and inside the timed loop, so allocating and packing the 64
    // messages is part of the reported time.
    QueueEvents(client, &client->connection.ring[1].messages);
    // Both counts are rewound so that every pass starts with two received updates and none
    // applied: the one in ring[1] to apply, the one in ring[2] to read targets from. The snapshots
    // themselves are filled once, before timing.
    client->appliedCount = 0;
    client->receivedCount = 2;
    client->ApplyNextSnapshot();
  }
  state.counters["entities"] = client->entityList.count;
  FreeClient(client);
}
BENCHMARK(BM_ApplyUpdateOf4095EntitiesAndReadTheNextTargets)->Unit(benchmark::kMicrosecond);

void BM_UpdateOf1000RestingEntities(benchmark::State& state) {
  GameClient* client = MakeClient(kResting);
  client->currentSnapshotTime = 100;
  client->nextSnapshotTime = 125;
  // Lies between the two snapshot times, 0.4 of the way from 100 to 125.
  client->interpolationClock = 110;
  for (auto _ : state) client->UpdateEntities(16);
  int32_t resting = 0;
  // Counted after the timing as a check on the name: a figure below 1,000 means that some entities
  // were not at rest at the end.
  for (LinkedList<Entity_Client>* n = client->entityList.first; n; n = n->next)
    resting += n->owner->IsResting();
  state.counters["resting"] = resting;
  FreeClient(client);
}
BENCHMARK(BM_UpdateOf1000RestingEntities)->Unit(benchmark::kMicrosecond);
}  // namespace
