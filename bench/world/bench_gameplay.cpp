// Gameplay queries: 1,000 visibility tests on a scene of 200 boxes against
// 1,000 closest-hit raycasts on the same scene (the tests cast one to nine
// rays each, so they should stay within 10x), and the loadout wire form
// (4 loadouts written and read back, well under 20 us).
#include <benchmark/benchmark.h>
#include <tinyxml2.h>

#include <memory>
#include <vector>

#include "common/collisionworld/collisionworld.h"
#include "common/entity_common/entity_common.h"
#include "common/entitytemplates/entitytemplate.h"
#include "common/entitytype/entitytype.h"
#include "common/game_common/game_common.h"
#include "common/gameplay/loadout.h"
#include "common/gameplay/visibility.h"
#include "core/random.h"
#include "common/map/map.h"
#include "core/networkprotocol/bitpacker.h"
#include "common/objectlibrary/objectlibrary.h"

namespace {
// Times visibility tests, raycasts and a loadout round trip on top of a stub game whose update and
// message handlers do nothing. The constructor publishes the game through g_CurrentGame and the
// destructor clears it, so only one instance may be alive at a time. Scene owns such a game and
// fills it with boxes; the two scene benchmarks each build their own from the same seed, so their
// counters describe the same boxes. The loadout benchmark needs no boxes and points
// g_ObjectLibrary at a small catalogue instead.
class BenchGame : public GameCommon {
 public:
  BenchGame() {
    collisionWorld = new CollisionWorld(false);
    collisionWorld->Init();
    g_CurrentGame = this;
    map = new Map(nullptr);
    map->terrainWidth = 80;
    map->terrainHeight = 80;
  }
  ~BenchGame() override {
    UnloadMap();
    g_CurrentGame = nullptr;
  }
  void Update(uint64_t) override {}
  BitPacker* Net_QueueMessage(bool, int32_t, uint32_t, void*, int32_t) override {
    return Net_ScratchStream();
  }
  void Net_OnRawMessageReceived(uint64_t, const void*, int32_t) override {}
};

class BoxEntity : public Entity_Common {
 public:
  explicit BoxEntity(Entity_Template* t) : Entity_Common(t) {}
  EntityType* GetEntityType() const override { return entityTemplate->GetEntityType(); }
  bool IsActive() const override { return false; }
};

// 200 boxes of mixed sizes (about half above 0.5 m3) around an eye at the origin.
struct Scene {
  BenchGame game;
  std::unique_ptr<Entity_Template> crate{EntityType::CreateTemplateInstance("BasicEntity")};
  std::vector<Entity_Common*> boxes;
  Scene() {
    crate->physicsFlags = 0x1 | 0x2 | 0x4 | 0x8;
    Random_Seed(11);
    for (int i = 0; i < 200; ++i) {
      auto* e = new BoxEntity(crate.get());
      e->SetId(game.NewEntityId(false));
      const Vector3 half(0.2f + 0.6f * Random_Float(), 0.3f + 0.7f * Random_Float(),
                         0.2f + 0.6f * Random_Float());
      CollisionShape box;
      box.kind = CollisionShape::KIND_BOX;
      box.halfExtents = half;
      e->shapes.Add(box);
      Matrix3 r;
      r.SetFromEulerAngles(0.0f, 360.0f * Random_Float(), 0.0f);
      // A centre height of half.y rests the underside on y = 0: with half.y = 0.65 the box spans 0
      // to 1.3.
      const Vector3 at(Random_FloatSigned() * 30.0f, half.y, Random_FloatSigned() * 30.0f);
      e->AssignTransform(1.0f, at, r);
      e->SetLocalBounds(-half, half);
      e->Init();
      boxes.push_back(e);
    }
  }
  // The boxes hold a pointer to crate, and members are destroyed in reverse order, crate before
  // game. Unloading here comes ahead of both, while the template still exists.
  ~Scene() { game.UnloadMap(); }
};

const Vector3 kEye(0.0f, 1.6f, 0.0f);

void BM_IsEntityVisible1000(benchmark::State& state) {
  Scene scene;
  const Vector3 facing(0.0f, 0.0f, 1.0f);
  int32_t seen = 0;
  for (auto _ : state) {
    // Reset per iteration, so the counter shows one pass of 1,000 tests, not a growing sum.
    seen = 0;
    for (int i = 0; i < 1000; ++i) {
      const Entity_Common* e = scene.boxes[size_t(i % 200)];
      // i % 200 goes round the boxes five times, and since 200 is even, a box keeps its parity:
      // even-numbered ones get 90 in all five rounds, odd-numbered ones 360.
      seen += Gameplay_IsEntityVisible(kEye, facing, (i & 1) ? 360.0f : 90.0f, e) ? 1 : 0;
    }
    benchmark::DoNotOptimize(seen);
  }
  state.counters["visible"] = double(seen);
}
BENCHMARK(BM_IsEntityVisible1000)->Unit(benchmark::kMicrosecond);

void BM_ClosestRaycast1000(benchmark::State& state) {
  Scene scene;
  CollisionWorld* world = scene.game.collisionWorld;
  int32_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (int i = 0; i < 1000; ++i) {
      const Entity_Common* e = scene.boxes[size_t(i % 200)];
      CollisionWorld::sRay ray;
      ray.origin = kEye;
      // The ray ends at the box's centre, past its near face, so the box itself or something
      // nearer can stop it. A centre at (2, 0.6, 2) gives v = (2, -1, 2), length 3 and direction
      // (0.67, -0.33, 0.67). The length cannot be zero: with draws from 0 to 1, centres lie at
      // least 0.6 below the eye.
      const Vector3 v = e->GetBoundsCenter() - kEye;
      ray.maxDistance = v.Length();
      ray.direction = v * (1.0f / ray.maxDistance);
      ray.flagsMask = 0x8;
      CollisionWorld::sHit hit;
      hits += world->Raycast(ray, hit) ? 1 : 0;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = double(hits);
}
BENCHMARK(BM_ClosestRaycast1000)->Unit(benchmark::kMicrosecond);

// These names must stay in step with the items and abilities set on the loadouts below. The XML
// declaration follows the opening delimiter directly, since nothing may come before it in a
// document.
const char* const kCatalogue = R"(<?xml version="1.0"?>
<Equipment>
  <Firearm name="Rifle" inventoryBinding="PrimaryWeapon"><AttackTypes><AttackType name="A" rangeMeters="9"/></AttackTypes></Firearm>
  <Ammo name="Rifle Ammo" inventoryBinding="PrimaryWeaponAmmo"/>
  <Scope name="Scope" inventoryBinding="PrimaryWeaponScope"/>
  <Firearm name="Pistol" inventoryBinding="SecondaryWeapon"><AttackTypes><AttackType name="A" rangeMeters="9"/></AttackTypes></Firearm>
  <Armor name="Vest" inventoryBinding="Armor"/>
  <Grenade name="Flashbang" inventoryBinding="UtilityPouch"/>
  <Crowbar name="Bar" inventoryBinding="SupportGear"/>
</Equipment>
<InnateAbilities>
  <InnateAbility name="Marksman"><Modifier target="accuracyAdd" rangeStart="0" rangeEnd="10"/></InnateAbility>
  <InnateAbility name="Steady"><Modifier target="followupShotAccuracyAdd" rangeStart="0" rangeEnd="8"/></InnateAbility>
</InnateAbilities>
)";

void BM_WriteAndReadFourLoadouts(benchmark::State& state) {
  BenchGame game;
  ObjectLibrary lib;
  g_ObjectLibrary = &lib;
  tinyxml2::XMLDocument doc;
  doc.Parse(kCatalogue);
  lib.MergeDocument(doc, "bench");

  sTrooperLoadout sent[4];
  const char* const names[] = {"Alvarez", "Brennan", "Okafor", "Tanaka"};
  // Runs parallel to items: slot 1 gets the Rifle, slot 10 the Bar. Slots 0, 5 and 6 are not set
  // here.
  const int slots[] = {1, 2, 3, 4, 7, 8, 9, 10};
  const char* const items[] = {"Rifle", "Scope",     "Rifle Ammo", "Pistol",
                               "Vest",  "Flashbang", "Flashbang",  "Bar"};
  for (int t = 0; t < 4; ++t) {
    sent[t].name.Set(names[t]);
    Utils::CopyString(sent[t].text, sTrooperLoadout::kTextSize, names[t]);
    for (int i = 0; i < 8; ++i) sent[t].equipment[slots[i]].Set(items[i]);
    sTrooperAbility a;
    a.name.Set("Marksman");
    a.percent = 20;
    sent[t].abilities.Add(a);
    a.name.Set("Steady");
    sent[t].abilities.Add(a);
    sent[t].xp = 250 * t;
    sent[t].deployPosition = Vector3(float(t), 0.0f, -float(t));
  }
  sTrooperLoadout got[4];
  uint8_t buffer[2048];
  for (auto _ : state) {
    BitPacker out;
    out.Init(buffer, sizeof(buffer));
    for (const sTrooperLoadout& l : sent) Gameplay_WriteLoadout(&out, l);
    BitPacker in;
    // Limits the reader to the bytes just written. The loadouts lie back to back in the order of
    // sent, so reading must take the same number in the same order.
    in.Init(buffer, out.BytesUsed());
    for (sTrooperLoadout& l : got) Gameplay_ReadLoadout(&in, l);
    benchmark::DoNotOptimize(got[3].xp);
  }
  // Cleared before lib leaves scope, so that the global never points at a dead object.
  g_ObjectLibrary = nullptr;
  lib.Clear();
}
BENCHMARK(BM_WriteAndReadFourLoadouts)->Unit(benchmark::kMicrosecond);
}  // namespace
