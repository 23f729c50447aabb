// A seeded firefight replayed against its recorded outcome, shot for shot:
// troopers walking lanes in the sample map's yard against riflemen before
// the house, with their own brains, unhurt for a while and then hurt, and one local client that
// acknowledges two ticks back. Every tick's line holds the shots fired (by
// shooter id), a digest of the world (humans' places, facings, health,
// sightings, magazines, brain activity; grenades; the navigation grid; the
// snapshot the server built; the server's random engine) and a digest of
// the client's update packets. Work that only makes the server faster must
// leave every line as it was. BM2_UPDATE_GOLDEN=1 records the file anew
// after a deliberate change of the rules.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/filemanager.h"
#include "core/random.h"
#include "common/objectlibrary/objectlibrary.h"
#include "common/pathfinder/pathfinder.h"
#include "harness/bm2_test.h"
#include "harness/game_globals.h"
#include "server/ai/ai_brain.h"
#include "server/entities/projectile_server.h"
#include "server/equipment_server/equipment_server.h"
#include "server/game_server/game_server.h"
#include "server/human_server/human_server.h"

namespace {
constexpr const char* kSampleMap = "data/maps/sample_house.xml";
constexpr const char* kRecord = "tests/server/fixtures/firefight_replay.txt";
constexpr int32_t kPerSide = 16;
constexpr int32_t kTicks = 1000;  // 25 s of play
constexpr int32_t kUnhurtTicks = 600;  // nobody is hurt for the first 15 s, so the fight lasts
constexpr int32_t kTickMs = 25;

struct Digest {
  uint64_t h = 1469598103934665603ull;
  void Bytes(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  }
  template <class T>
  void Add(const T& v) {
    Bytes(&v, sizeof(v));
  }
  void Add(const Vector3& v) { Add(v.x), Add(v.y), Add(v.z); }
};

Human_Server* Place(GameServer* server, const char* templateName, const Vector3& at, bool facingSouth) {
  Matrix3 rotation;
  if (facingSouth) rotation[0] = rotation[8] = -1.0f;
  auto* h = dynamic_cast<Human_Server*>(server->CreateEntity(templateName, nullptr));
  if (!h) return nullptr;
  h->SetTransform(1.0f, at, rotation);
  h->Init();
  h->OnMapLoaded();
  return h;
}

class FirefightReplay : public bm2test::GameFixture {
 protected:
  void SetUp() override {
    const std::string source = bm2test::SourceDir();
    struct stat st;
    if (stat((source + "/" + kSampleMap).c_str(), &st) != 0) GTEST_SKIP() << "no sample map";
    bm2test::UseTempUserFolder();
    ASSERT_EQ(chdir(source.c_str()), 0);
    g_FileManager->Init();
    Own(new ObjectLibrary(), g_ObjectLibrary)->Load();
    Random_Seed(7);
    server = Own(new GameServer, g_GameServer);
    ASSERT_EQ(server->LoadMap(kSampleMap, false), 0);
  }

  // Troopers on four lanes south in the yard, riflemen in rows before the house.
  void Stage() {
    for (int32_t i = 0; i < kPerSide; ++i) {
      const Vector3 at(-19.0f + 5.0f * float(i % 8) + 1.2f * float(i / 8), 0.0f, -13.0f - 1.5f * float(i / 8 % 4));
      Human_Server* h = Place(server, "Trooper Assaulter", at, false);
      ASSERT_NE(h, nullptr);
      troopers.push_back(h);
    }
    for (int32_t i = 0; i < kPerSide; ++i) {
      const Vector3 at(-10.5f + 3.0f * float(i % 8), 0.0f, -6.5f - 1.5f * float(i / 8 % 4));
      Human_Server* h = Place(server, "Hostile Rifleman", at, true);
      ASSERT_NE(h, nullptr);
    }
    // Everyone on the map, its own hostiles and hostage too, in list order.
    for (LinkedList<Human_Server>* n = LinkedList<Human_Server>::ClassList().first; n; n = n->next)
      if (n->owner->gameNode.head == &server->entityList) humans.push_back(n->owner);
    server->gameFlags = 0;
    server->runState = RUNSTATE_RUNNING;
    // One local client in the mission; its packets wait in the server's loop-back ring.
    GameServer::sClient* c = server->GetClient(0);
    c->state = GameServer::CLIENT_IN_GAME;
    c->peerId = 0;
    c->hasPeer = true;
    std::strcpy(c->name, "Replay");
  }

  void KeepWalking() {
    for (size_t i = 0; i < troopers.size(); ++i) {
      Human_Server* h = troopers[i];
      if (!h->IsAlive() || h->HasPathPointsLeft()) continue;
      const float side = ((i / 8 + (h->position.x > 0.0f ? 1 : 0)) & 1) ? 1.0f : -1.0f;
      const Vector3 points[2] = {Vector3(side * 6.0f, 0.0f, h->position.z),
                                 Vector3(side * 20.0f, 0.0f, h->position.z)};
      h->SetPath(points, 2);
    }
  }

  void Acknowledge() {
    GameServer::sClient* c = server->GetClient(0);
    c->lastReceiveTime = server->serverTime;
    c->lastClientSequence = server->serverTime;
    const uint32_t heard = server->serverTime > 2 * kTickMs ? server->serverTime - 2 * kTickMs : 0;
    c->ackMessageTime = heard;
    c->ackSnapshot = server->FindSnapshot(heard) ? heard : 0;
  }

  uint64_t WorldDigest() {
    Digest d;
    for (const Human_Server* h : humans) {
      d.Add(h->id);
      d.Add(h->position);
      d.Add(h->bodyFacing.current);
      d.Add(h->aimFacing.current);
      d.Add(h->health);
      d.Add(h->flags);
      for (uint32_t seen : h->seenEntities) d.Add(seen);
      const Equipment* item = h->GetCurrentItem();
      d.Add(item ? item->state : -1);
      d.Add(item ? item->count : 0u);
      d.Add(h->brain && h->brain->kind == AI::Brain::KIND_NPC ? static_cast<const AI::BrainNPC*>(h->brain)->activityId
                                                                : -2);
    }
    for (LinkedList<Projectile_Server>* n = LinkedList<Projectile_Server>::ClassList().first; n; n = n->next) {
      d.Add(n->owner->id);
      d.Add(n->owner->position);
    }
    const Pathfinder* grid = server->pathfinder;
    const int32_t cells = grid->GetWidth() * grid->GetHeight();
    for (int32_t i = 0; i < cells; ++i) d.Add(grid->GetCells()[i].flags);
    const sSnapshot* s = server->snapshots[(server->snapshotCounter + kSnapshotRingSize - 1) % kSnapshotRingSize];
    if (s) {
      d.Add(s->gameTime);
      for (const sSnapshot::sEntity& e : s->entities) {
        d.Add(e.id);
        d.Add(e.flags);
        d.Bytes(e.state, e.size);
      }
    }
    std::mt19937 draws = g_ServerRandom;
    d.Add(uint32_t(draws()));
    return d.h;
  }

  // The client's packets of this step, taken out of the ring.
  uint64_t PacketDigest() {
    Digest d;
    while (server->loopbackReadCount != server->loopbackWriteCount) {
      const GameCommon::sLoopbackPacket& p = server->loopback[server->loopbackReadCount % kLoopbackRingSize];
      d.Add(p.length);
      d.Bytes(p.data, size_t(p.length));
      ++server->loopbackReadCount;
    }
    return d.h;
  }

  GameServer* server = nullptr;
  std::vector<Human_Server*> humans, troopers;
};

TEST_F(FirefightReplay, EveryShotAndEveryTickAsRecorded) {
  ASSERT_NO_FATAL_FAILURE(Stage());
  std::vector<const Equipment*> items(humans.size(), nullptr);
  std::vector<uint32_t> rounds(humans.size(), 0);
  std::ostringstream trace;
  int64_t shots = 0, deaths = 0;
  const int savedGodMode = g_GodMode;
  for (int32_t tick = 0; tick < kTicks; ++tick) {
    g_GodMode = tick < kUnhurtTicks ? 1 : 0;
    KeepWalking();
    server->serverTime += kTickMs;
    Acknowledge();
    {
      Random_EngineScope draws(g_ServerRandom);
      server->Tick(kTickMs);
      server->Net_Update();
    }
    char line[64];
    std::snprintf(line, sizeof(line), "%6" PRIu32 " shots", server->serverTime);
    trace << line;
    for (size_t i = 0; i < humans.size(); ++i) {
      const Equipment* item = humans[i]->GetCurrentItem();
      const uint32_t now = item && item->GetEquipmentType() == EQUIPMENT_FIREARM ? item->GetRounds() : 0;
      if (item == items[i] && now < rounds[i]) {
        trace << ' ' << humans[i]->id << 'x' << (rounds[i] - now);
        shots += rounds[i] - now;
      }
      items[i] = item;
      rounds[i] = now;
    }
    std::snprintf(line, sizeof(line), " | world %016" PRIx64 " packets %016" PRIx64 "\n", WorldDigest(),
                  PacketDigest());
    trace << line;
  }
  g_GodMode = savedGodMode;
  for (const Human_Server* h : humans) deaths += !h->IsAlive();
  // The record is only worth its lines when there was a fight to record.
  EXPECT_GT(shots, 200);
  EXPECT_GT(deaths, 0);

  const std::string path = bm2test::SourceDir() + "/" + kRecord;
  const char* update = std::getenv("BM2_UPDATE_GOLDEN");
  if (update && std::strcmp(update, "1") == 0) {
    ASSERT_TRUE(bm2test::WriteFile(path, trace.str()));
    return;
  }
  const std::string recorded = bm2test::ReadFile(path);
  ASSERT_FALSE(recorded.empty()) << "no record " << path << " (run with BM2_UPDATE_GOLDEN=1 to make it)";
  std::istringstream want(recorded), got(trace.str());
  std::string a, b;
  int32_t lineNo = 0;
  while (std::getline(want, a)) {
    ++lineNo;
    ASSERT_TRUE(std::getline(got, b)) << "the replay ended before line " << lineNo;
    ASSERT_EQ(b, a) << "the fight took another course at line " << lineNo;
  }
  EXPECT_FALSE(std::getline(got, b)) << "the replay has more lines than the record";
}

}  // namespace
