// Collision queries on a 64 m x 64 m map of about 2,600 slots: a floor, 2,000
// wall boxes forming rooms, 500 props sharing one 16-point hull and 60
// standing capsules; 10,000 fixed-seed rays of 1-40 m at eye height. A bare
// Bullet world of the same shapes answers the same rays for comparison.
#include <benchmark/benchmark.h>

#include <btBulletCollisionCommon.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "common/collisionworld/collisionhelpers.h"
#include "common/collisionworld/collisionworld.h"
#include "common/entity_common/entity_common.h"
#include "common/entitytemplates/entitytemplate.h"
#include "common/entitytype/entitytype.h"

#include <tinyxml2.h>

#include <string>

namespace {

using CW = CollisionWorld;

// Real entities behind the slots: the projectile filter asks every entity it
// meets for its template, slot and visibility.
class BenchEntity final : public Entity_Common {
 public:
  using Entity_Common::Entity_Common;
  EntityType* GetEntityType() const override { return entityTemplate ? entityTemplate->GetEntityType() : nullptr; }
  bool IsActive() const override { return false; }
};

Entity_Template* MakeTemplate(const char* type) {
  tinyxml2::XMLDocument doc;
  doc.Parse((std::string("<Entity name=\"bench ") + type + "\"/>").c_str());
  Entity_Template* t = EntityType::CreateTemplateInstance(type);
  if (t) t->LoadXML(doc.RootElement());
  return t;
}

// One shape of the scene, read by both worlds. The meaning of size depends on type: half extents
// for a box, radius and half the distance between the cap centres for a capsule, and unused zeros
// for a hull, whose points are in Scene.
struct Placed {
  int type;  // CW::eShape
  float size[3];
  Matrix3 rotation;
  Vector3 position;
  // Walls carry 0xF; the floor, props and capsules carry 3. Bits 4 and 8 therefore mark walls
  // alone, while bits 1 and 2 are on each shape. The flagsMask values below rely on this.
  uint32_t flags;
};

struct Scene {
  std::vector<Placed> shapes;
  std::vector<Vector3> hullPoints;
  std::vector<CW::sRay> rays;
  std::vector<CW::sSweep> sweeps;
};

// Builds the scene on the first call and returns the same object afterwards, so both worlds and
// the ray loops see identical data. The shapes, rays and sweeps draw from one generator in
// sequence: adding or removing a draw shifts everything generated after it and makes timings
// incomparable with earlier runs.
const Scene& BuildScene() {
  static Scene s;
  if (!s.shapes.empty()) return s;
  std::mt19937 rng(2024);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  // Floor.
  s.shapes.push_back({CW::SHAPE_BOX, {32, 0.5f, 32}, Matrix3(), Vector3(0, -0.5f, 0), 3});
  // Rooms: 16 x 16 cells of 4 m; each cell's north and west walls in four 1 m
  // pieces, one in ten walls with a doorway.
  for (int cz = 0; cz < 16; ++cz)
    for (int cx = 0; cx < 16; ++cx)
      for (int side = 0; side < 2; ++side) {
        // The second draw happens only for a wall that gets a doorway and picks piece 0 to 3; -1
        // matches no piece. The loops give 16 * 16 * 2 * 4 = 2048 pieces, less about 51 doorways,
        // so roughly 2,000 boxes.
        int door = u(rng) < 0.1f ? int(u(rng) * 4) : -1;
        for (int k = 0; k < 4; ++k) {
          if (k == door) continue;
          // The cell's low corner: cell 0 starts at -32 and cell 15 at 28. Only the low x and low
          // z sides get walls, so the map's edges at +32 stay open.
          float x0 = -32 + cx * 4.0f, z0 = -32 + cz * 4.0f;
          // Half extents: a piece is 1 m long, 3 m tall and 0.2 m thick, and its centre at 1.5 m
          // puts its foot on the floor's top at 0.
          Placed p{CW::SHAPE_BOX, {0.5f, 1.5f, 0.1f}, Matrix3(), Vector3(), 0xF};
          if (side == 0) {
            p.position = Vector3(x0 + k + 0.5f, 1.5f, z0);
          } else {
            p.size[0] = 0.1f, p.size[2] = 0.5f;
            p.position = Vector3(x0, 1.5f, z0 + k + 0.5f);
          }
          s.shapes.push_back(p);
        }
      }
  // A 16-point hull: a squashed octagonal prism.
  for (int k = 0; k < 8; ++k) {
    // 0.785398 is an eighth of a turn in radians. Each step adds one point to the ring at height 0
    // and one to the slightly smaller ring at 0.8, which makes 16.
    float a = float(k) * 0.785398f;
    s.hullPoints.push_back(Vector3(0.4f * std::cos(a), 0.0f, 0.3f * std::sin(a)));
    s.hullPoints.push_back(Vector3(0.35f * std::cos(a), 0.8f, 0.25f * std::sin(a)));
  }
  for (int i = 0; i < 500; ++i) {
    Placed p{CW::SHAPE_MESH, {0, 0, 0}, Matrix3(), Vector3(-31 + 62 * u(rng), 0, -31 + 62 * u(rng)), 3};
    p.rotation.SetFromEulerAngles(0, 360 * u(rng), 0);
    s.shapes.push_back(p);
  }
  for (int i = 0; i < 60; ++i) {
    Placed p{CW::SHAPE_CAPSULE,
             {0.3f, 0.6f, 0},
             Matrix3(),
             Vector3(-31 + 62 * u(rng), 0.9f, -31 + 62 * u(rng)),
             3};
    // The capsule's long axis is x until this quarter turn stands it up. It is 2 * (0.6 + 0.3) =
    // 1.8 m tall, so the centre at 0.9 m puts its lower end at 0.
    p.rotation.SetFromEulerAngles(0, 0, -90);
    s.shapes.push_back(p);
  }
  for (int i = 0; i < 10000; ++i) {
    CW::sRay r;
    r.origin = Vector3(-31 + 62 * u(rng), 1.6f, -31 + 62 * u(rng));
    float a = 6.2831853f * u(rng);
    // The slope is at most about 0.05 either way, so a ray from 1.6 m needs some 32 m to come down
    // to the floor; only the long ones can reach it.
    r.direction = Vector3::Normalized(Vector3(std::cos(a), -0.05f + 0.1f * u(rng), std::sin(a)));
    r.maxDistance = 1 + 39 * u(rng);
    s.rays.push_back(r);
    // The sweep starts at the x and z of the ray made in the same pass and follows its heading,
    // but level.
    CW::sSweep w;
    w.type = CW::SHAPE_CAPSULE;
    w.size[0] = 0.46f;
    w.size[1] = 2.0f;
    w.size[2] = 0;
    w.rotation.SetFromEulerAngles(0, 0, -90);
    w.position = Vector3(r.origin.x, 2.0f, r.origin.z);
    w.direction = Vector3(std::cos(a), 0, std::sin(a));
    w.distance = 1.0f;
    // A bit that only the walls carry.
    w.flagsMask = 4;
    s.sweeps.push_back(w);
  }
  return s;
}

// The scene in the project's own collision world, one entity and one slot per shape. The entities
// sit behind unique_ptr because the world is handed their raw addresses, which must stay the same
// while the vector grows.
struct OurWorld {
  CollisionWorld world{false};
  sConvexHull hull;
  // The floor, walls and props, and standing humans.
  Entity_Template* floorTemplate = MakeTemplate("Floor");
  Entity_Template* propTemplate = MakeTemplate("BasicEntity");
  Entity_Template* humanTemplate = MakeTemplate("Human");
  std::vector<std::unique_ptr<BenchEntity>> entities;
  OurWorld() {
    const Scene& s = BuildScene();
    world.Init();
    // The hull borrows the points of the static Scene instead of copying them, so hullPoints must
    // not change or reallocate after this.
    hull.points = const_cast<Vector3*>(s.hullPoints.data());
    hull.pointCount = uint32_t(s.hullPoints.size());
    CW::sCookedMesh* mesh = world.CookMesh(hull, true);
    for (const Placed& p : s.shapes) {
      // The floor is recognised only by being the first shape, so BuildScene has to push it before
      // anything else. Walls and props share one template.
      Entity_Template* t = entities.empty()              ? floorTemplate
                           : p.type == CW::SHAPE_CAPSULE ? humanTemplate
                                                         : propTemplate;
      entities.push_back(std::make_unique<BenchEntity>(t));
      int slot = world.AddEntity(entities.back().get(), p.flags, false, true, 1);
      // The entity has to know its slot before any query runs, since the projectile filter asks
      // for it. The slot then gets its shape and pose before it enters the scene.
      entities.back()->collisionSlot = slot;
      CW::sShapeDesc d;
      d.type = CW::eShape(p.type);
      for (int k = 0; k < 3; ++k) d.size[k] = p.size[k];
      d.mesh = mesh;
      world.AddShape(slot, d);
      world.SetSlotPose(slot, p.rotation, p.position);
      world.AddToScene(slot);
    }
  }
};

// Built by the first benchmark that calls it, outside the timed loop, then shared. A benchmark
// that moved or removed slots would change the results of those after it.
OurWorld& Ours() {
  static OurWorld w;
  return w;
}

// A cheap filter that looks at the flags alone and never touches the entity. Each shape here has
// bit 2 set, so given a slot's flags it answers 2.
int32_t SolidBlocks(Entity_Common*, uint32_t flags, void*) { return (flags & 2) ? 2 : 1; }

void BM_Raycast(benchmark::State& state) {
  OurWorld& w = Ours();
  const Scene& s = BuildScene();
  int hits = 0;
  for (auto _ : state) {
    // Taken by value, because the mask is set on the ray and the shared Scene must stay as it is.
    for (CW::sRay r : s.rays) {
      r.flagsMask = 2;
      CW::sHit h;
      hits += w.world.Raycast(r, h);
    }
  }
  state.SetItemsProcessed(state.iterations() * int64_t(s.rays.size()));
  state.counters["hit share"] = double(hits) / double(state.iterations() * s.rays.size());
}
BENCHMARK(BM_Raycast)->Unit(benchmark::kMillisecond);

void BM_RaycastAny(benchmark::State& state) {
  OurWorld& w = Ours();
  const Scene& s = BuildScene();
  int hits = 0;
  for (auto _ : state) {
    for (CW::sRay r : s.rays) {
      r.flagsMask = 8;
      hits += w.world.RaycastAny(r);
    }
  }
  state.SetItemsProcessed(state.iterations() * int64_t(s.rays.size()));
  // No counter reports the hits here, so this keeps the compiler from dropping the work.
  benchmark::DoNotOptimize(hits);
}
BENCHMARK(BM_RaycastAny)->Unit(benchmark::kMillisecond);

void BM_RaycastMultiple64ProjectileFilter(benchmark::State& state) {
  OurWorld& w = Ours();
  const Scene& s = BuildScene();
  // One buffer reused for each ray, and 64 is the bound passed to the query.
  CW::sHit hits[64];
  int64_t total = 0;
  for (auto _ : state) {
    for (CW::sRay r : s.rays) {
      r.flagsMask = 1;
      r.filter = Collision_ProjectileFilter;
      total += w.world.RaycastMultipleHitsBounded(r, hits, 64);
    }
  }
  state.SetItemsProcessed(state.iterations() * int64_t(s.rays.size()));
  state.counters["hits per ray"] = double(total) / double(state.iterations() * s.rays.size());
}
BENCHMARK(BM_RaycastMultiple64ProjectileFilter)->Unit(benchmark::kMillisecond);

// Same rays, mask and bound as the projectile benchmark, so the difference in time comes from the
// filter and from the hits it lets through.
void BM_RaycastMultiple64SolidFilter(benchmark::State& state) {
  OurWorld& w = Ours();
  const Scene& s = BuildScene();
  CW::sHit hits[64];
  int64_t total = 0;
  for (auto _ : state) {
    for (CW::sRay r : s.rays) {
      r.flagsMask = 1;
      r.filter = SolidBlocks;
      total += w.world.RaycastMultipleHitsBounded(r, hits, 64);
    }
  }
  state.SetItemsProcessed(state.iterations() * int64_t(s.rays.size()));
  state.counters["hits per ray"] = double(total) / double(state.iterations() * s.rays.size());
}
BENCHMARK(BM_RaycastMultiple64SolidFilter)->Unit(benchmark::kMillisecond);

void BM_HumanSweep1m(benchmark::State& state) {
  OurWorld& w = Ours();
  const Scene& s = BuildScene();
  int hits = 0;
  for (auto _ : state) {
    for (const CW::sSweep& sw : s.sweeps) {
      CW::sSweepHit h;
      hits += w.world.Sweep(sw, h);
    }
  }
  state.SetItemsProcessed(state.iterations() * int64_t(s.sweeps.size()));
  state.counters["hit share"] = double(hits) / double(state.iterations() * s.sweeps.size());
}
BENCHMARK(BM_HumanSweep1m)->Unit(benchmark::kMillisecond);

// The same scene in a plain Bullet collision world.
struct BareWorld {
  // Declaration order matters: the dispatcher is built from config, and the world from the three
  // members before it.
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher{&config};
  btDbvtBroadphase broadphase;
  btCollisionWorld world{&dispatcher, &broadphase, &config};
  std::vector<std::unique_ptr<btCollisionShape>> shapes;
  std::vector<std::unique_ptr<btCollisionObject>> objects;
  BareWorld() {
    const Scene& s = BuildScene();
    auto hull = std::make_unique<btConvexHullShape>();
    // Passing false puts off the bounds update for each point; recalcLocalAabb then does it once,
    // and without it the hull's bounds would be out of date.
    for (const Vector3& p : s.hullPoints) hull->addPoint(btVector3(p.x, p.y, p.z), false);
    hull->recalcLocalAabb();
    // Taken before the move; the shape itself stays where it is, so the pointer remains valid for
    // the 500 props that share it.
    btCollisionShape* hullShape = hull.get();
    shapes.push_back(std::move(hull));
    for (const Placed& p : s.shapes) {
      btCollisionShape* shape = hullShape;
      if (p.type == CW::SHAPE_BOX) {
        shapes.push_back(std::make_unique<btBoxShape>(btVector3(p.size[0], p.size[1], p.size[2])));
        shape = shapes.back().get();
      } else if (p.type == CW::SHAPE_CAPSULE) {
        // Bullet wants the distance between the cap centres, not the full height: 2 * 0.6 = 1.2,
        // which with both caps gives the same 1.8 m.
        shapes.push_back(std::make_unique<btCapsuleShapeX>(p.size[0], 2 * p.size[1]));
        shape = shapes.back().get();
      }
      auto obj = std::make_unique<btCollisionObject>();
      obj->setCollisionShape(shape);
      Quaternion q = Quaternion::FromRotationMatrix(p.rotation);
      obj->setWorldTransform(
          btTransform(btQuaternion(q.x, q.y, q.z, q.w), btVector3(p.position.x, p.position.y, p.position.z)));
      world.addCollisionObject(obj.get());
      objects.push_back(std::move(obj));
    }
    world.updateAabbs();
    broadphase.optimize();
  }
};

void BM_BareBulletClosestRay(benchmark::State& state) {
  // Static, because the library may call this function several times while it settles on an
  // iteration count.
  static BareWorld w;
  const Scene& s = BuildScene();
  int hits = 0;
  for (auto _ : state) {
    for (const CW::sRay& r : s.rays) {
      btVector3 from(r.origin.x, r.origin.y, r.origin.z);
      // Bullet takes end points rather than a direction and length. No mask is set, which compares
      // with BM_Raycast because its mask bit is on each shape.
      btVector3 to = from + btVector3(r.direction.x, r.direction.y, r.direction.z) * r.maxDistance;
      btCollisionWorld::ClosestRayResultCallback cb(from, to);
      w.world.rayTest(from, to, cb);
      hits += cb.hasHit();
    }
  }
  state.SetItemsProcessed(state.iterations() * int64_t(s.rays.size()));
  state.counters["hit share"] = double(hits) / double(state.iterations() * s.rays.size());
}
BENCHMARK(BM_BareBulletClosestRay)->Unit(benchmark::kMillisecond);

}  // namespace
