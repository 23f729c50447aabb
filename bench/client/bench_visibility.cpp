// Line of sight: a full circle and a 90 degree cone in the sample house's
// west room, a 90 degree cone over 1,000 boxes on a 100 x 100 m map, and the
// rebuild of a 100-segment wall without GL upload. Once the outputs have
// grown, a query allocates nothing.
#include <benchmark/benchmark.h>
#include <tinyxml2.h>

#include <cmath>
#include <random>

#include "../counting_allocator.h"
#include "client/entities/wall_client.h"
#include "client/visibilityedges.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/wallnetwork/wallnetwork.h"

namespace {
// The walls of the sample house (its file's network), wound for the store,
// with gaps where its doors and window stand.
void AddSampleHouse(VisibilityEdges& store) {
  store.ResetForMap(48, 40);
  tinyxml2::XMLDocument doc;
  if (doc.LoadFile(BM2_BENCH_SOURCE_DIR "/data/maps/sample_house.xml") != tinyxml2::XML_SUCCESS) return;
  const tinyxml2::XMLElement* entity = doc.FirstChildElement("Map")->FirstChildElement("Entities")->FirstChildElement();
  WallNetwork network;
  for (; entity; entity = entity->NextSiblingElement())
    if (const tinyxml2::XMLElement* wall = entity->FirstChildElement("Wall")) {
      network.LoadXML(wall);
      break;
    }
  for (const Vector2 door : {Vector2(-4.45f, -5.0f), Vector2(0.0f, 2.95f), Vector2(3.55f, 0.0f), Vector2(-4, 5)})
    network.CutOpening(0.3f, 0.5f, door, false);
  Array<Array<Vector2>*> polygons;
  for (WallNode* root : network.trees) {
    if (!root) continue;
    auto* outline = new Array<Vector2>;
    WallNode::BuildGeometry(root, nullptr, nullptr, 0.3f, outline, nullptr);
    for (int32_t i = 0, j = outline->count - 1; i < j; ++i, --j) {
      const Vector2 t = (*outline)[i];
      (*outline)[i] = (*outline)[j];
      (*outline)[j] = t;
    }
    polygons.Add(outline);
  }
  store.UpdatePolygons(polygons, 1, VisibilityEdges::OP_ADD);
  for (Array<Vector2>* p : polygons) delete p;
}

// Runs the query once to grow its output, then times it, counting allocations.
template <typename Query>
void Measure(benchmark::State& state, const Query& query) {
  query();
  const uint64_t before = g_Allocations.load();
  for (auto _ : state) query();
  state.counters["allocations"] = double(g_Allocations.load() - before);
}

void BM_AroundInTheWestRoom(benchmark::State& state) {
  static VisibilityEdges store;
  AddSampleHouse(store);
  Array<Vector2> out;
  Measure(state, [&] {
    store.ComputeAround(Vector2(-4, 0), 12.0f, out);
    benchmark::DoNotOptimize(out.Data());
  });
  state.counters["points"] = double(out.Count());
}
BENCHMARK(BM_AroundInTheWestRoom)->Unit(benchmark::kMicrosecond);

void BM_ConeInTheWestRoom(benchmark::State& state) {
  static VisibilityEdges store;
  AddSampleHouse(store);
  Array<Vector2> out;
  const Vector3 eye(-6, 1.5f, -3), direction(1, 0, 1);
  Measure(state, [&] {
    store.ComputeCone(eye, direction, 90.0f, 0.65f, out);
    benchmark::DoNotOptimize(out.Data());
  });
}
BENCHMARK(BM_ConeInTheWestRoom)->Unit(benchmark::kMicrosecond);

void BM_ConeOverAThousandBoxes(benchmark::State& state) {
  static VisibilityEdges store;
  store.ResetForMap(100, 100);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  // One box a cell of a 32 x 32 grid, 1,000 of them, none crossing.
  int32_t boxes = 0;
  for (int32_t i = 0; i < 32 && boxes < 1000; ++i)
    for (int32_t j = 0; j < 32 && boxes < 1000; ++j) {
      const float cx = -48.0f + 3.0f * float(i) + 1.5f, cz = -48.0f + 3.0f * float(j) + 1.5f;
      if (std::fabs(cx) < 3.0f && std::fabs(cz) < 3.0f) continue;  // room for the eye
      const float h = 0.2f + 0.6f * unit(rng), a = 6.2831853f * unit(rng);
      Array<Vector2> loop;
      for (const Vector2 c : {Vector2(-h, -h), Vector2(h, -h), Vector2(h, h), Vector2(-h, h)})
        loop.Add(Vector2(cx + c.x * std::cos(a) - c.y * std::sin(a), cz + c.x * std::sin(a) + c.y * std::cos(a)));
      Array<Array<Vector2>*> one;
      one.Add(&loop);
      store.UpdatePolygons(one, uint32_t(100 + boxes), VisibilityEdges::OP_ADD);
      ++boxes;
    }
  Array<Vector2> out;
  const Vector3 eye(0, 1.5f, 0), direction(1, 0, 0.3f);
  Measure(state, [&] {
    store.ComputeCone(eye, direction, 90.0f, 0.65f, out);
    benchmark::DoNotOptimize(out.Data());
  });
  state.counters["boxes"] = double(boxes);
}
BENCHMARK(BM_ConeOverAThousandBoxes)->Unit(benchmark::kMicrosecond);

void BM_RebuildAHundredSegmentWall(benchmark::State& state) {
  static VisibilityEdges store;
  store.ResetForMap(200, 200);
  g_VisibilityEdges = &store;
  Wall_Template tmpl;
  tmpl.widthMeters = 0.3f;
  tmpl.physicsFlags = PHYSICS_ANY | PHYSICS_BLOCKS_VISION;
  Wall_Client wall(&tmpl);
  // A zig-zag of 100 segments.
  wall.network.Clear();
  WallNode* root = new WallNode(0.0f, 0.0f);
  wall.network.trees.Add(root);
  WallNode* last = root;
  for (int32_t i = 1; i <= 100; ++i) {
    auto* node = new WallNode(float(i), i % 2 ? 1.5f : 0.0f);
    last->AddChild(node);
    last = node;
  }
  wall.Rebuild();
  for (auto _ : state) {
    wall.Rebuild();
    benchmark::DoNotOptimize(wall.shapes.Data());
  }
  state.counters["shapes"] = double(wall.shapes.Count());
  g_VisibilityEdges = nullptr;
}
BENCHMARK(BM_RebuildAHundredSegmentWall)->Unit(benchmark::kMicrosecond);
}  // namespace
