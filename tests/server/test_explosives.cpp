// Projectiles, blasts, charges and the commands that throw, launch and place
// them, on a small map: lob and thrust flight, the half-second warning, the
// map edge, impact triggers, the effect bands, smoke, suicide bombs, the
// throw's timing by side, the launcher's wait, the placing time and the spy
// camera.
#include <cmath>

#include "common/collisionworld/collisionworld.h"
#include "plan_test_support.h"
#include "server/human_server/human_server_internal.h"

namespace {

using pltest::kCamera;
using pltest::kCharge;
using pltest::kGrenade;
using pltest::kRifle;
using hutest::At;

// SetUp spawns the entities under these ids, and the tests fetch them back with GetEntity, so the
// ids must differ from each other.
constexpr uint32_t kDoor = 20, kWall = 22, kSuspect = 30;

// The numbers are chosen so each result points to one rule. The frag's two bands share the 3 m
// edge but differ in stun times, and the second has no DamageEffect. The charge's deployTime has a
// fraction to show that it is dropped before the division by efficiency: 1000 / 0.5 gives 2000 ms,
// where 1000.7 / 0.5 would give 2001.
const char* kXEquipment = R"(<Equipment>
  <Grenade name="XT Frag" category="grenade" inventoryBinding="UtilityPouch" quantity="2">
    <ModifiableParams changeInTime="100" changeOutTime="100" throwTime="1000" throwTimeCorner="1500"/>
    <Projectile bodyTemplate="XT Body" mass="1" minVelocity="-1" triggerTimeAfterTargetHitMsec="1500"
                physicsDetonationForce="10" audibleDetonationSoundRadius="30">
      <EffectRange radiusMeters="3">
        <DamageEffect chancePercent="100" damage="90" damageType="1" armorPenetration="2"/>
        <StunEffect chancePercent="100" innerRangeTimeMSec="4000" outerRangeTimeMSec="2000"/>
      </EffectRange>
      <EffectRange radiusMeters="6">
        <StunEffect chancePercent="100" innerRangeTimeMSec="2000" outerRangeTimeMSec="1000"/>
      </EffectRange>
    </Projectile>
  </Grenade>
  <Grenade name="XT Flash" category="grenade" inventoryBinding="UtilityPouch" quantity="1">
    <Projectile bodyTemplate="XT Body" friendlyFire="false">
      <EffectRange radiusMeters="4"><DamageEffect chancePercent="100" damage="5" damageType="1"/></EffectRange>
    </Projectile>
  </Grenade>
  <Grenade name="XT Smoke" category="grenade" inventoryBinding="UtilityPouch" quantity="1">
    <Projectile bodyTemplate="XT Body" mass="1" minVelocity="-1">
      <EffectRange radiusMeters="3"><SmokeEffect durationMSec="1000"/></EffectRange>
    </Projectile>
  </Grenade>
  <Firearm name="XT Launcher" category="launcher" inventoryBinding="PrimaryWeapon">
    <ModifiableParams roundsPerMagazine="0" projectilesPerMagazine="2" changeInTime="0" readyTime="0"/>
    <Projectile bodyTemplate="XT Body" mass="0" minVelocity="20" maxVelocity="30" acceleration="0.04"
                triggerOnImpact="true" roundsPerSecond="1" accuracyPercent="100">
      <EffectRange radiusMeters="2"><DamageEffect chancePercent="100" damage="50" damageType="1"/></EffectRange>
    </Projectile>
  </Firearm>
  <SuicideBomb name="XT Vest" inventoryBinding="UtilityPouch" quantity="1">
    <Projectile bodyTemplate="XT Body">
      <EffectRange radiusMeters="4"><DamageEffect chancePercent="100" damage="150" damageType="1"/></EffectRange>
    </Projectile>
  </SuicideBomb>
  <ExplosiveCharge name="XT Charge" inventoryBinding="UtilityPouch" quantity="1">
    <ModifiableParams deployTime="1000.7" efficiencyPercent="50"/>
    <Params bodyTemplate="PT Charge Body"/>
  </ExplosiveCharge>
</Equipment>)";

// XT Body is not solid, so a flying projectile does not itself block sight. The smoke test needs
// that for its check before the blast.
const char* kXTemplates = R"(<Entities>
  <Entity name="XT Body" type="Projectile"><PhysicalParams solid="false"/></Entity>
  <Entity name="XT Block" type="BasicEntity">
    <PhysicalParams solid="true" blocksMovement="true" blocksVision="true"/>
    <RenderObject3D model="data/models/xt/block.cvm"/>
  </Entity>
</Entities>)";

class Explosives : public pltest::PlanWorldTest {
 protected:
  // The model is written before the templates that name its path are loaded, and both come before
  // StartPlan puts the block on the map. The client connects last, to the world that is then
  // running.
  void SetUp() override {
    PlanWorldTest::SetUp();
    // Half sizes of 0.1, 1.5 and 4 m around x = 8 give a wall from x 7.9 to 8.1, 3 m high, over z
    // -4 to 4. The flights at z = 2 therefore strike it, while the smoke test's ray at z = -6
    // passes beside it.
    hutest::WriteModel("data/models/xt/block.cvm",
                       "mesh \"block\"\nbox at 0 1.5 0 half 0.1 1.5 4\nshape box at 0 1.5 0 half 0.1 1.5 4\n");
    templates.LoadText(kXTemplates);
    hutest::LoadEquipment(kXEquipment);
    StartPlan(At("PT Door", kDoor, 3, 0) + At("XT Block", kWall, 8, 0) + At("HT Suspect", kSuspect, -6, 6));
    ConnectClient0();
  }

  Equipment_Template* Item(const char* name) { return g_ObjectLibrary->FindEquipment(Utils::HashName(name)); }
  // A grenade template holds its projectile by value and a firearm template by pointer, hence the
  // two ways of returning it. The result is null for a template that is neither, so callers that
  // dereference it must name a grenade or a launcher.
  const sProjectileParams* Params(const char* name) {
    Equipment_Template* t = Item(name);
    if (auto* g = dynamic_cast<EqpGrenade_Template*>(t)) return &g->projectile;
    if (auto* f = dynamic_cast<EqpFirearm_Template*>(t)) return f->projectile;
    return nullptr;
  }
  // Template and parameters are looked up from the same name, so they cannot disagree. The result
  // is null if no Projectile_Server comes back, which callers must check; without an owner the
  // projectile belongs to nobody.
  Projectile_Server* Make(const char* item, const Vector3& from, const Vector3& to, Entity_Server* owner = nullptr) {
    return dynamic_cast<Projectile_Server*>(server->CreateProjectile(owner, Item(item), Params(item), from, to));
  }
  // Counts the warnings still waiting in the brain's queue, so the number means something just as
  // long as nothing takes events out between two calls.
  int32_t Warnings(Human_Server* h) {
    int32_t n = 0;
    for (int32_t i = 0; i < h->brain->PendingCount(); ++i) n += h->brain->PendingEvent(i).type == AI::IN_BLAST_RADIUS;
    return n;
  }
  // The trooper holding the item of the slot, ready.
  Human_Server* Holding(const char* item, int32_t slot) {
    // The trooper stands at the map's origin, which the throw and launch tests rely on for their
    // distances. Null comes back if either the trooper or the item cannot be made.
    Human_Server* h = Trooper(0, 0);
    if (!h) return nullptr;
    Equipment* e = h->inventory.Equip(item, slot, h);
    if (!e) return nullptr;
    h->SetCurrentItem(e);
    // Set by hand after SetCurrentItem, so the item is usable at once and the tests need not wait
    // out its changeInTime.
    e->state = Equipment::STATE_READY;
    return h;
  }
};

// An entity that keeps the damage records it gets.
class Probe : public Entity_Server {
 public:
  Probe() : Entity_Server(nullptr) {}
  // The base class is not called, so the probe's health stays as it was and several blasts could
  // be recorded without it dying.
  void TakeDamage(sDamageInfo info) override { hits.push_back(info); }
  std::vector<sDamageInfo> hits;
};

TEST_F(Explosives, LobSpeedFlightAndDetonationTimes) {
  struct Case {
    Vector3 to;
    float mass;
    bool reachable;
    float speed;
    int32_t flight;
  };
  const Case cases[] = {
      {Vector3(10, 0, 0), 1.0f, true, 9.917f, 1426},   // level, 10 m
      {Vector3(0, 0, 0), 1.0f, false, 0.0f, 0},        // on the spot
      {Vector3(0, 10, 0), 1.0f, false, 0.0f, 0},       // straight up: out of reach
      {Vector3(10, 0, 0), 0.0f, false, 0.0f, 0},       // no mass
  };
  for (const Case& c : cases) {
    // Starting from -1 shows that ComputeLob writes both results even when it returns false: an
    // unreachable target must leave 0, not an untouched value.
    float v = -1.0f;
    int32_t flight = -1;
    EXPECT_EQ(Projectile_Server::ComputeLob(Vector3(), c.to, c.mass, &v, &flight), c.reachable);
    EXPECT_NEAR(v, c.speed, 0.001f);
    EXPECT_EQ(flight, c.flight);
  }

  // Thrown for real: 45 degrees, flight plus the trigger time, ENTITYEVENT_PROJECTILE_SETUP with the item.
  Projectile_Server* p = Make("XT Frag", Vector3(0, 5, 0), Vector3(10, 5, 0));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->flightTime, 1426);
  // 1426 ms of flight plus triggerTimeAfterTargetHitMsec of 1500. Start and end are both at y = 5,
  // so this is the level 10 m case of the table.
  EXPECT_EQ(p->timeToDetonation, 2926);
  EXPECT_NEAR(p->velocity.x, 9.917f * 0.70710677f, 0.001f);
  EXPECT_NEAR(p->velocity.y, p->velocity.x, 1e-5f);
  EXPECT_EQ(p->velocity.z, 0.0f);
  bool sent = false;
  for (const auto& e : Events(p->id)) sent |= e.first == ENTITYEVENT_PROJECTILE_SETUP;
  EXPECT_TRUE(sent);

  // Out of reach: no speed, no flight, one warning line, no NaN anywhere.
  Projectile_Server* up = Make("XT Frag", Vector3(0, 1, 0), Vector3(0, 20, 0));
  ASSERT_NE(up, nullptr);
  EXPECT_EQ(up->flightTime, 0);
  EXPECT_EQ(up->timeToDetonation, 1500);
  EXPECT_EQ(up->velocity.Length(), 0.0f);
  // A rotation taken from a zero velocity would divide by its length, so each matrix element is
  // checked for being finite.
  Matrix3 r;
  up->GetRotation(r);
  for (float m : r.m) EXPECT_TRUE(std::isfinite(m));
  // The unreachable ComputeLob cases above add no such line; the one counted comes from creating
  // the projectile.
  EXPECT_EQ(log.Count("cannot reach"), 1);
}

TEST_F(Explosives, ALaunchedRoundCreepsOnThrustAndGoesOffOnlyOnImpactOrAtTheEdge) {
  Projectile_Server* p = Make("XT Launcher", Vector3(0, 1, 2), Vector3(100, 1, 2));
  ASSERT_NE(p, nullptr);
  // Velocities in the XML are in m/s and in flight in m/ms: minVelocity 20 becomes 0.02.
  EXPECT_NEAR(p->velocity.Length(), 0.02f, 1e-6f);
  EXPECT_EQ(p->timeToDetonation, Projectile_Server::kNever);
  p->Update(25);
  EXPECT_NEAR(p->velocity.Length(), 0.02f * 2.0f, 1e-5f);  // x (1 + 25 x 0.04)
  // Even at the starting 0.02 m/ms, 40 steps of 25 ms cover 20 m, far more than the distance to
  // the wall, so the loop's limit cannot end the flight early.
  for (int i = 0; i < 40 && !p->HasDetonated(); ++i) p->Update(25);
  // Capped at maxVelocity until it strikes the wall at x = 8 and goes off there.
  EXPECT_TRUE(p->HasDetonated());
  EXPECT_GT(p->position.x, 7.0f);
  EXPECT_LT(p->position.x, 8.0f);

  // A lobbed grenade on a wall bounces (ENTITYEVENT_PROJECTILE_BOUNCE) and flies on.
  // (Struck well inside a step: a strike at the very start of one moves it
  // less than 0.01 m, which tells nobody.)
  Projectile_Server* g = Make("XT Frag", Vector3(4.95f, 1, 2), Vector3(11.95f, 1, 2));
  ASSERT_NE(g, nullptr);
  // 30 steps are 750 ms, less than the 1500 ms trigger time alone, so the timer cannot be what
  // ends this flight.
  for (int i = 0; i < 30; ++i) g->Update(25);
  EXPECT_FALSE(g->HasDetonated());
  EXPECT_LT(g->position.x, 8.0f);
  bool bounced = false;
  for (const auto& e : Events(g->id)) bounced |= e.first == ENTITYEVENT_PROJECTILE_BOUNCE;
  EXPECT_TRUE(bounced);

  // Past 0.6 x the larger map side (24 m) from the origin it goes off.
  Projectile_Server* far = Make("XT Launcher", Vector3(14.3f, 1, 0), Vector3(14.3f, 1, 10));
  Projectile_Server* out = Make("XT Launcher", Vector3(14.5f, 1, 0), Vector3(14.5f, 1, 10));
  ASSERT_TRUE(far && out);
  far->Update(25);
  out->Update(25);
  EXPECT_FALSE(far->HasDetonated());
  EXPECT_TRUE(out->HasDetonated());
  EXPECT_TRUE(out->markedForDeletion);
}

TEST_F(Explosives, TheAIHearsOnceWhenHalfASecondIsLeft) {
  auto* suspect = dynamic_cast<Human_Server*>(server->GetEntity(kSuspect));
  ASSERT_TRUE(suspect && suspect->brain);
  Projectile_Server* p = Make("XT Frag", Vector3(-6, 2.5f, 4), Vector3(-6, 2.5f, 14));
  ASSERT_NE(p, nullptr);
  // Cleared after the projectile is made, so that the counts below come from its updates alone.
  suspect->brain->ClearEvents();
  // Overwriting the timer puts the 500 ms mark exactly on the second 20 ms step. Over the four
  // steps the grenade stays within the frag's 6 m of the suspect.
  p->timeToDetonation = 540;
  const int32_t expected[] = {0, 1, 1, 1};  // 520, 500 (crossed), 480, 460
  for (int32_t n : expected) {
    p->Update(20);
    EXPECT_EQ(Warnings(suspect), n) << p->timeToDetonation;
  }
}

TEST_F(Explosives, BandsOfABlast) {
  const sProjectileParams& frag = *Params("XT Frag");
  struct Case {
    float d;
    bool hit;
    float damage;
    int32_t stun;
  };
  // Stun falls linearly across a band. At 0.1 m it is 4000 - 2000 x 0.1 / 3 = 3933, and at 4.5 m,
  // half way through the second band, 2000 - 1000 x 0.5 = 1500. Damage does not fall: it is 90
  // throughout the first band.
  const Case cases[] = {
      {0.0f, true, 90.0f, 3933},   // at the blast: taken as 0.1 m, the first band
      {3.0f, true, 90.0f, 2000},   // on the first radius: still the first band
      {3.0f + 1e-3f, true, 0.0f, 1999},  // the inner edge of the second band
      {4.5f, true, 0.0f, 1500},
      {6.0f, true, 0.0f, 1000},
      {6.5f, false, 0.0f, 0},      // beyond the last band
  };
  for (const Case& c : cases) {
    Probe probe;
    probe.position = Vector3(c.d, 0, 0);
    Equipment::ApplyBlastToEntity(frag, Item("XT Frag"), nullptr, &probe, Vector3());
    // Beyond the last band there is no record at all, unlike the second band, which delivers one
    // with zero damage.
    ASSERT_EQ(probe.hits.size(), c.hit ? 1u : 0u) << c.d;
    if (!c.hit) continue;
    EXPECT_EQ(probe.hits[0].damage, c.damage) << c.d;
    EXPECT_NEAR(probe.hits[0].stunMsec, c.stun, 1) << c.d;
    // At distance 0 there is no direction away from the blast, so straight up is used.
    EXPECT_EQ(probe.hits[0].direction.y, c.d == 0.0f ? 1.0f : 0.0f);
    // Force falls with the square of the distance, which is held at 0.1 m or more: 10 / 0.01 =
    // 1000 at the centre, 10 / 9 = 1.11 at 3 m.
    EXPECT_FLOAT_EQ(probe.hits[0].force, 10.0f / (c.d < 0.1f ? 0.01f : c.d * c.d));
  }
  // The inner edge of a band stuns for its inner time, its outer edge for the outer time.
  EXPECT_EQ(Equipment::BandStunTime(frag, 1, 3.0f), 2000);
  EXPECT_EQ(Equipment::BandStunTime(frag, 1, 6.0f), 1000);

  // Friendly fire off: a trooper spares a trooper, not a suspect.
  Human_Server* thrower = Trooper(0, 0);
  Human_Server* mate = Trooper(1, 0);
  auto* suspect = dynamic_cast<Human_Server*>(server->GetEntity(kSuspect));
  ASSERT_TRUE(thrower && mate && suspect);
  const float mateHealth = mate->health, suspectHealth = suspect->health;
  // Each blast is centred on its victim, well inside the 4 m band, so distance cannot be the
  // reason why the mate is spared.
  Equipment::ApplyBlastToEntity(*Params("XT Flash"), Item("XT Flash"), thrower, mate, mate->position);
  Equipment::ApplyBlastToEntity(*Params("XT Flash"), Item("XT Flash"), thrower, suspect, suspect->position);
  EXPECT_EQ(mate->health, mateHealth);
  EXPECT_LT(suspect->health, suspectHealth);
}

TEST_F(Explosives, SmokeBlocksSightForItsTimeThenGoes) {
  Projectile_Server* p = Make("XT Smoke", Vector3(-2, 0.2f, -6), Vector3(-2, 0.2f, -5));
  ASSERT_NE(p, nullptr);
  // The ray runs 8 m along z = -6 from x = -6 to 2, through the place of the smoke at x = -2.
  auto blocked = [&] {
    CollisionWorld::sRay ray;
    ray.origin = Vector3(-6, 1, -6);
    ray.direction = Vector3(1, 0, 0);
    ray.maxDistance = 8.0f;
    ray.flagsMask = PHYSICS_BLOCKS_VISION;
    return server->collisionWorld->RaycastAny(ray);
  };
  EXPECT_FALSE(blocked());
  p->Explode();
  p->Explode();  // once only
  EXPECT_TRUE(p->HasDetonated());
  // The projectile itself becomes the cloud, so it must outlive its own blast until durationMSec
  // has passed.
  EXPECT_FALSE(p->markedForDeletion);
  EXPECT_TRUE(blocked());
  // Compared as a whole, not as a mask: the cloud stops sight and nothing else.
  EXPECT_EQ(p->GetPhysicsFlags(), uint32_t(PHYSICS_BLOCKS_VISION));
  const Vector3 at = p->position;
  // 975 + 25 ms make up the 1000 ms of durationMSec, so the next update is the one that ends it.
  p->Update(975);
  EXPECT_EQ(p->position.x, at.x);  // a cloud does not fly on
  EXPECT_FALSE(p->markedForDeletion);
  p->Update(25);
  EXPECT_TRUE(p->markedForDeletion);
  int32_t blasts = 0;
  for (const auto& e : Events(p->id)) blasts += e.first == ENTITYEVENT_PROJECTILE_EXPLODE;
  EXPECT_EQ(blasts, 1);
}

TEST_F(Explosives, ASuicideBombGoesOffTheUpdateAfterItIsMade) {
  auto* suspect = dynamic_cast<Human_Server*>(server->GetEntity(kSuspect));
  ASSERT_NE(suspect, nullptr);
  // The second pass starts with an empty vest: the count must stay at 0 instead of wrapping, and
  // no projectile may appear.
  for (uint32_t count : {1u, 0u}) {
    std::unique_ptr<Equipment> vest(Equipment::New(Item("XT Vest")));
    auto* bomb = dynamic_cast<SuicideBomb*>(vest.get());
    ASSERT_NE(bomb, nullptr);
    bomb->owner = suspect;
    bomb->count = count;
    bomb->state = Equipment::STATE_READY;
    bomb->Update(25);
    EXPECT_EQ(bomb->count, 0u);
    EXPECT_EQ(bomb->pendingProjectile != nullptr, count == 1);
    if (count == 0) continue;
    Projectile_Server* p = bomb->pendingProjectile;
    EXPECT_NEAR(p->position.y, suspect->position.y + 1.0f, 1e-4f);
    Matrix3 r;
    p->GetRotation(r);
    for (float m : r.m) EXPECT_TRUE(std::isfinite(m));
    EXPECT_FALSE(p->HasDetonated());
    // The first update makes the projectile and the second sets it off and lets go of the pointer.
    // The test keeps its own copy in p to look at it afterwards.
    bomb->Update(25);
    EXPECT_TRUE(p->HasDetonated());
    EXPECT_EQ(bomb->pendingProjectile, nullptr);
    EXPECT_LT(suspect->health, 1.0f);
  }
}

TEST_F(Explosives, ThrowTimeAndAnimationBySideAndDistance) {
  struct Case {
    float side, distance;
    const char* animation;
  };
  // A corner throw needs a side beyond 0.65 either way; 0.65 itself is still low. A small side
  // such as 0.1 counts as right even though it is positive. The top throw needs more than 10 m and
  // a side near 0: at -0.2 even 20 m stays low.
  const Case cases[] = {
      {0.65f, 5, "grenade_throw_low_left"},      {0.66f, 5, "grenade_throw_corner_left"},
      {-0.65f, 5, "grenade_throw_low_right"},    {-0.66f, 5, "grenade_throw_corner_right"},
      {0.1f, 5, "grenade_throw_low_right"},      {0.0f, 10.0f, "grenade_throw_low_right"},
      {0.0f, 10.01f, "grenade_throw_top_right"}, {-0.2f, 20, "grenade_throw_low_right"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(HumanEquipmentCommands::GrenadeThrowAnimation(c.side, c.distance), c.animation) << c.side;

  // Straight ahead: "throwTime"; round a corner: "throwTimeCorner". Without
  // an event in the animation the grenade leaves half way.
  struct Throw {
    Vector3 target;
    int32_t duration;
  };
  for (const Throw& t : {Throw{Vector3(8, 0, 0), 1000}, Throw{Vector3(0, 0, 8), 1500}}) {
    Human_Server* h = Holding("XT Frag", kGrenade);
    ASSERT_NE(h, nullptr);
    // Cleared before the throw starts, so the release falls back to half the duration: 500 ms for
    // the first throw, 750 ms for the second.
    h->animationSet = nullptr;
    h->QueueThrowGrenade(kGrenade, h->position + Vector3(0.5f, 1.5f, 0), t.target, nullptr);
    for (int i = 0; i < 5 && h->GetHeadCommandType() != HCMD_THROW_GRENADE; ++i) Ticks(1);
    auto* grenade = dynamic_cast<Grenade*>(h->inventory.Get(kGrenade));
    ASSERT_EQ(grenade->state, Equipment::STATE_RAISING);
    EXPECT_EQ(grenade->duration, t.duration);
    EXPECT_EQ(grenade->releaseOffset, t.duration / 2);
    // Measured from the trooper's own position. From the release point 0.5 m ahead, the first
    // target would be 7.5 m away.
    EXPECT_EQ(h->commandVector.y, 8.0f);
    // A tick is 20 ms; the two extra ones carry the throw past its end, 52 ticks or 1040 ms for
    // the 1000 ms throw.
    Ticks(t.duration / 20 + 2);
    EXPECT_NE(PlanWorld::FindOwnProjectile(h, nullptr), false);
    EXPECT_EQ(grenade->count, 1u);
    // Removed before the next pass, which puts a fresh trooper on the same spot.
    h->markedForDeletion = true;
    Ticks(1);
  }
}

TEST_F(Explosives, ALauncherWaitsLongerForAFartherTarget) {
  // At distance 0 both points coincide, so the round has no direction to take from them, yet it
  // must still leave the launcher.
  for (float distance : {0.0f, 35.0f, 60.0f}) {
    Human_Server* h = Holding("XT Launcher", kRifle);
    ASSERT_NE(h, nullptr);
    const Vector3 from = h->position + Vector3(0.5f, 1.2f, 0);
    Human_Server::sCommand* c = h->AddCommand(HCMD_LAUNCH_PROJECTILE, true);
    c->slot = kRifle;
    c->pointA = from;
    c->pointB = from + Vector3(distance, 0, 0);
    int32_t waited = -1;
    for (int i = 0; i < 10 && waited < 0; ++i) {
      Ticks(1);
      // The command's time becomes a due time once the wait begins. Reading it right after that
      // tick gives the whole wait, not a remainder.
      if (c->time > 1) waited = c->time - HumanInternal::Now();
    }
    EXPECT_EQ(waited, distance >= 35.0f ? 1000 : 200) << distance;
    // 60 ticks are 1200 ms, enough for the longer wait of 1000 ms.
    for (int i = 0; i < 60 && h->GetHeadCommandType() == HCMD_LAUNCH_PROJECTILE; ++i) Ticks(1);
    EXPECT_EQ(h->inventory.Get(kRifle)->GetProjectiles(), 1u);
    EXPECT_TRUE(PlanWorld::FindOwnProjectile(h, nullptr));
    h->markedForDeletion = true;
    Ticks(1);
  }
}

TEST_F(Explosives, PlacingTakesTheDeployTimeOverTheEfficiencyThenLeavesTheCharge) {
  Human_Server* h = Holding("XT Charge", kCharge);
  ASSERT_NE(h, nullptr);
  const Vector3 at(2.85f, 1.0f, 0);
  h->QueuePlaceCharge(kCharge, server->GetEntity(kDoor), at, Vector3(-1, 0, 0));
  for (int i = 0; i < 10 && h->GetHeadCommandType() != HCMD_PLACE_CHARGE; ++i) Ticks(1);
  // The command has only just come to the head of the queue; one more tick lets it start raising
  // the item.
  Ticks(1);
  Equipment* item = h->inventory.Get(kCharge);
  EXPECT_EQ(item->state, Equipment::STATE_RAISING);
  EXPECT_EQ(item->duration, 2000);  // 1000 ms at 50 %
  // 102 ticks are 2040 ms, just past the 2000 ms of placing.
  Ticks(102);
  ExplosiveCharge_Server* charge = ExplosiveCharge_Server::FindNear(at);
  ASSERT_NE(charge, nullptr);
  EXPECT_EQ(charge->GetOwner(), h);
  EXPECT_EQ(charge->equipment, Item("XT Charge"));
  ASSERT_EQ(charge->targets.Count(), 1);
  EXPECT_EQ(charge->targets[0], kDoor);
  EXPECT_EQ(item->count, 0u);
  // The door is opened by hand: the charge goes without a blast.
  SetDoor(kDoor, true, false);
  Ticks(2);
  EXPECT_EQ(ExplosiveCharge_Server::FindNear(at), nullptr);
}

TEST_F(Explosives, AreaOfACharge) {
  struct Case {
    float lateral, depth, width, length;
    int32_t area;
  };
  // The ellipse reaches half the width across but the full length along: for width 1 and length 2
  // its edges lie at 0.5 and 2.0. The edge counts as inside; at 0.51 the sum is 1.02 squared, or
  // 1.04, and so outside.
  const Case cases[] = {
      {0.5f, 0.0f, 1.0f, 2.0f, 1},   // on the ellipse across
      {0.0f, 2.0f, 1.0f, 2.0f, 1},   // on the ellipse along
      {0.51f, 0.0f, 1.0f, 2.0f, 2},
      {0.0f, 0.0f, 0.0f, 2.0f, 2},   // no width: nothing is inside
      {0.0f, 0.0f, 1.0f, -1.0f, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(ExplosiveCharge_Server::AreaOf(c.lateral, c.depth, c.width, c.length), c.area);
}

TEST_F(Explosives, TheSpyCameraHoldsTheQueueUntilItsDoorOpens) {
  Human_Server* h = Holding("PT Camera", kCamera);
  ASSERT_NE(h, nullptr);
  SetDoor(kDoor, false, false);
  Human_Server::sCommand* c = h->AddCommand(HCMD_SPY_CAMERA, true);
  c->slot = kCamera;
  c->target = kDoor;
  c->pointA = Vector3(3, 0, 0);
  // 400 ms with the door shut: the command must not run out by itself in that time.
  Ticks(20);
  EXPECT_EQ(h->GetHeadCommandType(), int32_t(HCMD_SPY_CAMERA));
  SetDoor(kDoor, true, false);
  Ticks(1);
  EXPECT_NE(h->GetHeadCommandType(), int32_t(HCMD_SPY_CAMERA));
  // Gone targets: none, dead, or an open door; id 0 never is.
  EXPECT_FALSE(h->IsCommandTargetGone(0));
  EXPECT_TRUE(h->IsCommandTargetGone(999));
  EXPECT_TRUE(h->IsCommandTargetGone(kDoor));
  // The door is shut again first, so that the last check can fail the target on its health alone,
  // 0.9 being below the 1 that counts as alive.
  SetDoor(kDoor, false, false);
  EXPECT_FALSE(h->IsCommandTargetGone(kDoor));
  server->GetEntity(kDoor)->health = 0.9f;
  EXPECT_TRUE(h->IsCommandTargetGone(kDoor));
}

}  // namespace
