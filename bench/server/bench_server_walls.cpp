// Walls on the server: rebuilding the sample house's wall collision and
// obstacle from its network (target: under 1 ms), and a charge breaching a
// wall of 100 segments with its break entities, debris, rebuild and event
// (target: under 3 ms).
#include <benchmark/benchmark.h>
#include <tinyxml2.h>

#include <string>

#include "common/equipmenttemplates/equipmenttemplates.h"
#include "server/entities/wall_server.h"

#include "sample_map_server.h"

namespace {
constexpr int kSegments = 100;

// Adds the charge and the XML of a long wall to the sample map server. ok turns true only at the
// end of the constructor, so the benchmarks test it before they use charge or longWall. After a
// failed load charge is still null, which the destructor's delete accepts.
struct WallWorld : benchserver::SampleMapServer {
  Equipment_Template* charge = nullptr;
  std::string longWall;
  bool ok = false;

  WallWorld() : SampleMapServer(false) {
    if (!loaded) return;
    charge = Equipment_Template::CreateByTypeName("ExplosiveCharge");
    charge->Add("area1WidthMeters", 1.1f);
    // A zig-zag of 100 one-metre segments south of the house.
    longWall = "<Entity template=\"Wall Brick\" pos=\"0 0 -15\" rot=\"1 0 0 0 1 0 0 0 1\"><Wall numTrees=\"1\" numNodes=\"" +
               std::to_string(kSegments + 1) + "\"><Branch parent=\"0\"";
    // 100 segments need 101 nodes, hence the <=. x runs from -15 to -15 + 0.3 * 100 = 15, and odd
    // nodes step 0.95 aside, so a segment is sqrt(0.09 + 0.9025), about 0.996 m long.
    for (int i = 0; i <= kSegments; ++i)
      longWall += " p" + std::to_string(i) + "=\"" + std::to_string(-15.0f + 0.3f * float(i)) + " " +
                  std::to_string((i & 1) ? 0.95f : 0.0f) + "\"";
    longWall += "/></Wall></Entity>";
    ok = true;
  }
  ~WallWorld() { delete charge; }

  // Parses the prepared text anew on each call and returns null if the parse, the creation or the
  // cast fails. Init runs here, outside the timed part of the breach.
  Wall_Server* MakeLongWall() {
    tinyxml2::XMLDocument doc;
    if (doc.Parse(longWall.c_str()) != tinyxml2::XML_SUCCESS) return nullptr;
    auto* wall = dynamic_cast<Wall_Server*>(server->CreateEntity("Wall Brick", doc.FirstChildElement()));
    if (wall) wall->Init();
    return wall;
  }
  // Everything made after the map loaded goes, as between two missions.
  void ClearRunTimeEntities() {
    for (LinkedList<Entity_Server>* n = server->entityList.first; n;) {
      Entity_Server* e = n->owner;
      // Step on before the delete, as the node may not outlive its entity.
      n = n->next;
      if (e->createdAfterLoad) delete e;
    }
    for (GameServer::sClient& c : server->clients) c.Reset();
  }
};

void BM_RebuildSampleHouseWall(benchmark::State& state) {
  WallWorld world;
  auto* wall = world.ok ? dynamic_cast<Wall_Server*>(world.server->GetEntity(1)) : nullptr;
  if (!wall) {
    state.SkipWithError("the sample map did not load");
    return;
  }
  for (auto _ : state) wall->RebuildCollision();
  state.counters["segments"] = wall->shapes.Count();
}
BENCHMARK(BM_RebuildSampleHouseWall)->Unit(benchmark::kMicrosecond);

void BM_BreachOf100SegmentWall(benchmark::State& state) {
  WallWorld world;
  if (!world.ok) {
    state.SkipWithError("the sample map did not load");
    return;
  }
  int32_t made = 0, segments = 0;
  for (auto _ : state) {
    // Cleaning up after the previous hit and building a fresh wall are kept off the clock; only
    // TakeDamage is timed.
    state.PauseTiming();
    world.ClearRunTimeEntities();
    Wall_Server* wall = world.MakeLongWall();
    // Counted once the wall stands, so made leaves out the wall itself and is the net change
    // caused by the hit.
    const int32_t before = world.server->entityList.count;
    segments = wall ? wall->shapes.Count() : 0;
    sDamageInfo hit;
    hit.damage = 100.0f;
    hit.kind = 2;
    hit.equipment = world.charge;
    // Node 50 lies at x = -15 + 0.3 * 50 = 0, so the hit lands near the middle of the 100
    // segments.
    hit.hitPosition = Vector3(0.0f, 1.0f, -14.5f);
    hit.direction = Vector3(0.0f, 0.0f, 1.0f);
    hit.force = 20.0f;
    state.ResumeTiming();
    if (wall) wall->TakeDamage(hit);
    made = world.server->entityList.count - before;
  }
  state.counters["segments"] = segments;
  state.counters["entities_made"] = made;
}
BENCHMARK(BM_BreachOf100SegmentWall)->Unit(benchmark::kMicrosecond);
}  // namespace
