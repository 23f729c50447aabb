// Point paths in both bit forms, the base snapshot state of a full entity
// table, and loading a large map file.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/entity_common/entity_common.h"
#include "common/entitytemplates/entitytemplate.h"
#include "common/game_common/game_common.h"
#include "common/map/map.h"
#include "core/networkprotocol/bitpacker.h"
#include "common/path/path.h"

namespace {
// A trooper's plan: a winding walk over a 64 x 64 m map, 0.3 m or less
// between points, now and then a step up.
void MakePath(sPath& path, int32_t n) {
  // Starts from an empty path, so the result holds exactly n points.
  path.Resize(0);
  for (int32_t i = 0; i < n; ++i) {
    // x stays within 25 and z within 20 of the centre, inside the 64 m map given to Write and
    // Read. Points 0, 50, 100 and so on are raised to 0.6, which is 20 of 1000.
    const float a = float(i) * 0.01f;
    path.AddPoint(Vector3(25.0f * std::sin(a), (i % 50 == 0) ? 0.6f : 0.0f, 20.0f * std::sin(a * 1.3f)));
  }
}

void BM_PathBitForm(benchmark::State& state) {
  const bool quantised = state.range(0) != 0;
  sPath path, back;
  MakePath(path, 1000);
  // Roomy for either form: 1000 points as three plain floats would take 12,000 bytes.
  std::vector<uint8_t> buffer(16384);
  for (auto _ : state) {
    BitPacker out;
    out.Init(buffer.data(), int32_t(buffer.size()));
    path.Write(&out, 64.0f, 64.0f, quantised);
    BitPacker in;
    // The reader gets only the bytes written, and Read is passed the map size but not which form
    // was used.
    in.Init(buffer.data(), out.BytesUsed());
    const bool ok = back.Read(&in, 64.0f, 64.0f);
    benchmark::DoNotOptimize(ok);
    state.counters["bytes"] = double(out.BytesUsed());
  }
}
BENCHMARK(BM_PathBitForm)->Arg(1)->Arg(0)->ArgNames({"quantised"})->Unit(benchmark::kMicrosecond);

class BenchGame : public GameCommon {
 public:
  void Update(uint64_t) override {}
  // Hands back the scratch stream and queues nothing, so whatever a caller writes to it is not
  // sent.
  BitPacker* Net_QueueMessage(bool, int32_t, uint32_t, void*, int32_t) override {
    return Net_ScratchStream();
  }
  void Net_OnRawMessageReceived(uint64_t, const void*, int32_t) override {}
};

class BenchEntity : public Entity_Common {
 public:
  using Entity_Common::Entity_Common;
  EntityType* GetEntityType() const override { return nullptr; }
  bool IsActive() const override { return false; }
};

// Every networked id in use: the per-tick base state the server records.
void BM_SnapshotBaseState(benchmark::State& state) {
  BenchGame game;
  // Set before the first entity is made and cleared after the last is gone, so entity code that
  // uses the current game finds one throughout.
  g_CurrentGame = &game;
  Entity_Template tmpl;
  std::vector<std::unique_ptr<BenchEntity>> entities;
  for (uint32_t id = 1; id <= 4095; ++id) {
    auto e = std::make_unique<BenchEntity>(&tmpl);
    Matrix3 r;
    r.SetFromEulerAngles(0.0f, float(id % 360), 0.0f);
    // A 64 by 64 grid at 1 m spacing: id 65 stands at x = 1 - 32 = -31 and z = 1 - 32 = -31. Every
    // seventh id, 585 in total, has a scale other than 1.
    e->AssignTransform(id % 7 == 0 ? 1.25f : 1.0f,
                       Vector3(float(id % 64) - 32.0f, 0.0f, float(id / 64) - 32.0f), r);
    entities.push_back(std::move(e));
  }
  // Allows 32 bytes per entity.
  std::vector<uint8_t> buffer(4095 * 32);
  for (auto _ : state) {
    BitPacker out;
    out.Init(buffer.data(), int32_t(buffer.size()));
    for (const auto& e : entities) e->WriteSnapshot(&out);
    benchmark::DoNotOptimize(out.bytePos);
  }
  // Destroys the entities while the game still exists and is still current.
  entities.clear();
  g_CurrentGame = nullptr;
}
BENCHMARK(BM_SnapshotBaseState)->Unit(benchmark::kMicrosecond);

std::string WriteLargeMap(int32_t count) {
  const std::string path = "/tmp/bm2_bench_map_" + std::to_string(count) + ".xml";
  FILE* f = fopen(path.c_str(), "w");
  if (!f) return path;
  fprintf(f, "<Map name=\"Bench\">\n<Scenario type=\"ClearHostiles\"/>\n<Graphics fogColor=\"E8C47D\"/>\n");
  fprintf(f,
          "<Terrain widthMeters=\"128\" heightMeters=\"128\"><Materials num=\"2\" mat0=\"a\" "
          "mat1=\"b\"/></Terrain>\n");
  fprintf(f, "<MusicTracks><Track name=\"calm\"/></MusicTracks>\n<Entities>\n");
  // Each crate targets the next id and the last wraps round to 1 (4000 % 4000 + 1), so each target
  // exists, though mostly further on in the file than the crate naming it. Rows hold 100 crates,
  // 1.1 m apart.
  for (int32_t i = 1; i <= count; ++i)
    fprintf(f,
            "<Entity template=\"Crate\" id=\"%d\" pos=\"%.9g 0 %.9g\" rot=\"0.866025388 0 0.5 0 1 0 -0.5 0 "
            "0.866025388\"><Targets num=\"1\" id0=\"%d\"/></Entity>\n",
            i, double(i % 100) * 1.1, double(i / 100) * 1.1, (i % count) + 1);
  fprintf(f, "</Entities>\n</Map>\n");
  fclose(f);
  return path;
}

// The file is written once, off the clock. Each pass times the construction, load and destruction
// of a new Map, so nothing carries over from the pass before.
void BM_MapLoad(benchmark::State& state) {
  const std::string path = WriteLargeMap(4000);
  for (auto _ : state) {
    Map map(path.c_str());
    const int32_t result = map.Load();
    benchmark::DoNotOptimize(result);
  }
  remove(path.c_str());
}
BENCHMARK(BM_MapLoad)->Unit(benchmark::kMillisecond);
}  // namespace
