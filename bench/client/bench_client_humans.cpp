// Humans on the client: reading 256 human records that carry items, then
// one Update pass over them (the animation side stubbed); and sending a
// planned path of 8,000 points as path-edit messages.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "client/entities/human_client.h"
#include "client/game_client.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/human_snapshot/human_snapshot.h"
#include "core/log.h"
#include "core/networkprotocol/bitpacker.h"

namespace {
constexpr int32_t kHumans = 256;
constexpr int32_t kPathPoints = 8000;

// Builds one client, 256 humans and a single encoded record that each of them later decodes. The
// encoding is done once here, so the timed loop pays for reading alone. A change to what
// ReadSnapshot reads has to be matched by the writes below, in the same order.
struct Fixture {
  Fixture() {
    g_Logger.Close();
    client = new GameClient();
    g_GameClient = client;
    g_CurrentGame = client;
    tmpl.type = HUMAN_BADGUY;
    tmpl.health = 100;
    for (int32_t i = 0; i < kHumans; ++i) {
      humans.emplace_back(static_cast<Human_Client*>(Human_Client::Create(&tmpl, false)));
      humans.back()->SetId(uint32_t(i + 1));
    }
    BitPacker out;
    out.Init(record, sizeof(record));
    out.WriteVector3Raw(Vector3(3, 0, 4));
    out.WriteQuaternion(Quaternion());
    out.WriteBit(false);
    out.WriteBit(false);
    out.WriteBit(false);
    sHumanSnapshotState s;
    s.aimAngle = 0.3f;
    s.headAngle = 0.4f;
    s.speed = 0.003f;
    s.turnSpeed = 0.01f;
    s.missingHealth = 5;
    s.headCommand = 2;
    s.presentation = Vector3(1, 0, 1);
    s.pathIndex = 12;
    s.hasItem = true;
    s.itemHash = 0x1234u;
    s.itemSlot = 1;
    s.itemState = 3;
    s.itemDuration = 500;
    s.itemElapsed = 20;
    // The count holds two numbers, 1 in the upper 16 bits and 30 in the lower 16, so the value
    // written is 65536 + 30 = 65566.
    s.itemCount = (1 << 16) | 30;
    s.hasBrainTarget = true;
    s.brainTargetId = 40;
    HumanSnapshot::Write(&out, s);
    recordSize = out.BytesUsed();
  }
  ~Fixture() {
    // The humans must go while the client and its globals still exist. Left to the vector's own
    // destructor, they would be destroyed after this body, when the client is already deleted.
    humans.clear();
    delete client;
    g_GameClient = nullptr;
    g_CurrentGame = nullptr;
  }
  GameClient* client = nullptr;
  Human_Template tmpl;
  std::vector<std::unique_ptr<Human_Client>> humans;
  uint8_t record[128] = {};
  int32_t recordSize = 0;
};

void BM_ReadHumanRecordsAndUpdate(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    for (auto& h : f.humans) {
      // A new reader for each human starts at the first byte again; a shared one would be at the
      // end of the record after the first human.
      BitPacker in;
      in.Init(f.record, f.recordSize);
      h->ReadSnapshot(&in);
    }
    for (auto& h : f.humans) h->Update(16);
    // Makes the compiler treat the humans' memory as observed, so the stores of both passes are
    // kept.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ReadHumanRecordsAndUpdate)->Unit(benchmark::kMicrosecond);

void BM_SendPath8000(benchmark::State& state) {
  Fixture f;
  Human_Client* h = f.humans[0].get();
  PlannedPath path;
  // A straight line with points 0.25 apart, from x = 0 to x = 1999.75.
  for (int32_t i = 0; i < kPathPoints; ++i) path.path.AddPoint(Vector3(float(i) * 0.25f, 0, 1));
  for (auto _ : state) {
    h->Net_SendPath(path, 0, kPathPoints, 0, nullptr, false);
    // Nothing acknowledges these messages here, so the queue is emptied by hand after each send.
    // Otherwise it would grow with every iteration and later sends would meet a different state.
    // The clock is stopped because this is not part of sending.
    state.PauseTiming();
    f.client->ReleaseSentMessages(&f.client->connection.reliableQueue, f.client->connection.reliableQueue.Count());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SendPath8000)->Unit(benchmark::kMicrosecond);
}  // namespace
