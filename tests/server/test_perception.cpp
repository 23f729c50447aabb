// Who sees whom on the server: the pair rules of the perception pass, doors
// and pickups, a fixed camera, the brain events of a sighting, 600 humans
// against a brute-force reference; then how a hit on a human is resolved and
// what its death leaves behind.
#include "door_test_support.h"

#include "common/collisionworld/collisionworld.h"
#include "server/ai/ai_brain.h"
#include "server/entities/simpleentities_server.h"
#include "server/game_server/perception.h"

using namespace hutest;

namespace {

// The world the perception and damage tests add to the door fixture. PT Hidden and PT Lurker
// differ only in their fog of war setting, so a different outcome for them comes from that
// setting. PT Victim names PT Gibs, which breaks into two DT Splinter pieces; KillsGibsAndReveals
// counts those pieces to tell whether a body was gibbed.
constexpr const char* kPerceptionTemplates = R"(<Entities>
  <Entity name="PT Cover" type="BasicEntity">
    <PhysicalParams blocksMovement="true" usableCover="true"/>
    <RenderObject3D model="data/models/pt/cover.cvm"/>
  </Entity>
  <Entity name="PT Camera" type="FOVCamera">
    <PhysicalParams solid="false"/>
    <FOVCamera><FOV degrees="70" distanceMeters="14" eyeRadiusMeters="0.2"/></FOVCamera>
  </Entity>
  <Entity name="PT Hidden" type="Human" fogOfWarVisibility="hidden">
    <PhysicalParams health="100" blocksMovement="true"/>
    <Human type="BadGuy"><Brain startingBehavior="HTGuard"/></Human>
    <RenderObject3D model="data/models/ht/human.cvm"/>
  </Entity>
  <Entity name="PT Lurker" type="Human" fogOfWarVisibility="hiddenInitially">
    <PhysicalParams health="100" blocksMovement="true"/>
    <Human type="BadGuy"><Brain startingBehavior="HTGuard"/></Human>
    <RenderObject3D model="data/models/ht/human.cvm"/>
  </Entity>
  <Entity name="PT Gibs" type="BasicEntity">
    <Breakable><Piece entityName="DT Splinter"/><Piece entityName="DT Splinter"/></Breakable>
  </Entity>
  <Entity name="PT Victim" type="Human">
    <PhysicalParams health="100" blocksMovement="true"/>
    <Human type="BadGuy" gibsEntity="PT Gibs"><Brain startingBehavior="HTGuard"/></Human>
    <RenderObject3D model="data/models/ht/human.cvm"/>
  </Entity>
</Entities>)";

// Full coverage keeps chance out of the armour test: whether the vest stops a hit then depends on
// the 90 degree arc and not on a roll.
constexpr const char* kArmour = R"(<Equipment>
  <Armor name="PT Front Vest" inventoryBinding="Armor">
    <Params><ProtectionArc degrees="90" coveragePercent="100" piercingProtectionLevel="5"/></Params>
  </Armor>
</Equipment>)";

// Events in a human's brain ring, oldest first.
std::vector<AI::sEvent> Ring(const Human_Server* h) {
  std::vector<AI::sEvent> out;
  // A human without a brain gives an empty list, so callers need no check of their own.
  if (h->brain)
    for (int32_t i = 0; i < h->brain->PendingCount(); ++i) out.push_back(h->brain->PendingEvent(i));
  return out;
}

// Compares ids in the observer's own list, which is one-way: A seeing B says nothing about B
// seeing A. The list holds what the last effective pass left there, so call Pass() first.
bool Saw(const Human_Server* observer, const Entity_Server* seen) {
  for (uint32_t id : observer->seenEntities)
    if (id == seen->id) return true;
  return false;
}

// Fixture for everything below: StartWorld() loads the data, Human() and Place() put entities on
// the floor, Pass() runs one perception update, and Saw() or Ring() read the result. StartWorld()
// has to come before entities are placed, because they are created by template name.
class Perception : public dtest::DoorWorld {
 protected:
  void SetUp() override {
    DoorWorld::SetUp();
    // A box 0.4 m thick along x, 1 m wide and 1 m high, resting on the floor. The file must exist
    // before a test creates a PT Cover, whose template names it.
    WriteModel("data/models/pt/cover.cvm",
               "mesh \"cover\"\nbox at 0 0.5 0 half 0.2 0.5 0.5\nshape box at 0 0.5 0 half 0.2 0.5 0.5\n");
  }
  void StartWorld(const std::string& entities = "") {
    // Templates and equipment go in before the world starts, so that map entities passed in may
    // refer to them.
    templates.LoadText(kPerceptionTemplates);
    LoadEquipment(kArmour);
    StartDoors(entities);
  }
  // A map entity of any template made at run time, at (x, z), facing (fx, fz).
  template <class T = Entity_Server>
  T* Place(const char* tmpl, float x, float z, float fx = 1, float fz = 0) {
    Entity_Server* e = server->CreateEntity(tmpl, nullptr);
    if (!e) return nullptr;
    // The pose is set before Init() and OnMapLoaded(), so both run with the entity already at its
    // final place.
    Face(e, x, z, fx, fz);
    e->Init();
    e->OnMapLoaded();
    // Null also when the entity exists but is not a T; it then stays in the world, and the caller
    // has no pointer to delete it with.
    return dynamic_cast<T*>(e);
  }
  // Turns the entity about the vertical axis so that its forward direction is (fx, 0, fz), and
  // puts it on the floor at scale 1. The facing need not be a unit vector but must not be (0, 0),
  // since it is divided by its length.
  void Face(Entity_Server* e, float x, float z, float fx, float fz) {
    const float n = std::sqrt(fx * fx + fz * fz);
    fx /= n, fz /= n;
    Matrix3 r;
    // Facing +x, (1, 0), gives m[0] = 0, m[2] = 1, m[6] = -1, m[8] = 0, the same rotation as the
    // "0 0 1 0 1 0 -1 0 0" of the door placed in the door test. The entries for the vertical axis
    // keep what the Matrix3 constructor gave them.
    r.m[0] = fz, r.m[2] = fx, r.m[6] = -fx, r.m[8] = fz;
    e->SetTransform(1.0f, Vector3(x, 0, z), r);
  }
  Human_Server* Human(const char* tmpl, float x, float z, float fx = 1, float fz = 0) {
    Human_Server* h = Place<Human_Server>(tmpl, x, z, fx, fz);
    // Drops whatever was queued during set-up, so tests can count commands from zero.
    if (h) h->commands.Clear();
    return h;
  }
  void Move(Entity_Server* e, float x, float z) { e->SetTransform(e->scale, Vector3(x, 0, z), e->GetRotation()); }
  void Pass(bool planning = false) {
    // Empties the ring of every human first, so that Ring() afterwards shows the events of this
    // pass alone. The seen lists are left as they are; whether a paused pass keeps them is itself
    // under test.
    for (LinkedList<Human_Server>* n = LinkedList<Human_Server>::ClassList().first; n; n = n->next)
      if (n->owner->brain) n->owner->brain->ClearEvents();
    server->UpdatePerception(planning);
  }
};

// Each case checks both directions of one pair, because cover, facing and cones can let one side
// see while the other does not.
TEST_F(Perception, PairRules) {
  StartWorld();
  struct Case {
    const char* what;
    float x, z, fx, fz;  // the suspect; the trooper stands at the origin facing +x
    // The crouching and the cover belong to the trooper, not the suspect, so they can only cost
    // the suspect his view.
    bool wall, crouched, cover, dead;
    bool trooperSees, suspectSees;
  };
  // The off-axis cases are 5 m away. At (4, 3) the cosine to the trooper's axis is 4/5 = 0.8 and
  // he sees; at (3, 4) it is 0.6 and he does not, while the suspect there faces straight at him.
  // The crouched pair differs in distance only: cover hides the trooper at 4 m but not at 2.5 m.
  const Case cases[] = {
      {"behind, inside the eye radius", -1, 0, -1, 0, false, false, false, false, true, true},
      {"behind, outside it", -2, 0, -1, 0, false, false, false, false, false, false},
      {"face to face", 5, 0, -1, 0, false, false, false, false, true, true},
      {"suspect looks away", 5, 0, 1, 0, false, false, false, false, true, false},
      {"beyond the view distance", 9, 0, -1, 0, false, false, false, false, false, false},
      {"a wall between", 5, 0, -1, 0, true, false, false, false, false, false},
      {"inside both cones off axis", 4, 3, -1, 0, false, false, false, false, true, true},
      {"outside the trooper's cone", 3, 4, -0.6f, -0.8f, false, false, false, false, false, true},
      {"crouched behind cover, 4 m", 4, 0, -1, 0, false, true, true, false, true, false},
      {"crouched behind cover, 2.5 m", 2.5f, 0, -1, 0, false, true, true, false, true, true},
      {"standing by cover", 4, 0, -1, 0, false, false, true, false, true, true},
      {"crouched in the open", 4, 0, -1, 0, false, true, false, false, true, true},
      {"a dead suspect", 5, 0, -1, 0, false, false, false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Human_Server* trooper = Human("HT Trooper", 0, 0);
    Human_Server* suspect = Human("HT Suspect", c.x, c.z, c.fx, c.fz);
    Entity_Server* wall = c.wall ? Place("HT Wall", 2.5f, 0, 0, 1) : nullptr;
    // Almost touching the trooper, on the line to the suspect. It is still there in the standing
    // case, which shows that cover alone hides nobody.
    Entity_Server* cover = c.cover ? Place("PT Cover", 0.45f, 0) : nullptr;
    if (c.crouched) trooper->flags |= HUMANFLAG_CROUCHED;
    // Set directly rather than through TakeDamage(), so the case tests the health rule without the
    // other effects of a death.
    if (c.dead) suspect->health = 0.0f;
    Pass();
    EXPECT_EQ(Saw(trooper, suspect), c.trooperSees);
    EXPECT_EQ(Saw(suspect, trooper), c.suspectSees);
    // Everything goes before the next case, or its humans would be seen there too. Deleting a null
    // wall or cover does nothing.
    delete trooper;
    delete suspect;
    delete wall;
    delete cover;
  }
}

// The two troopers face each other at 3 m with nothing between them, so only the pair rule can
// keep them from being recorded.
TEST_F(Perception, TroopersTestEachOtherOnlyWithAVIP) {
  StartWorld();
  Human_Server* a = Human("HT Trooper", 0, 0);
  Human_Server* b = Human("HT Trooper", 3, 0, -1, 0);
  Pass();
  EXPECT_FALSE(Saw(a, b));
  EXPECT_FALSE(Saw(b, a));
  Human_Server* vip = Human("HT VIP", 0, 2, 0, -1);
  Pass();
  EXPECT_TRUE(Saw(vip, a));
  // Either trooper will do. The first faces +x with the VIP at a right angle to him; the second
  // has the VIP at a cosine of 3/3.61 = 0.83, inside the cone that PairRules establishes.
  EXPECT_TRUE(Saw(a, vip) || Saw(b, vip));
}

TEST_F(Perception, PlanningPauseSeesNothingWithoutASpyCamera) {
  StartWorld();
  Human_Server* trooper = Human("HT Trooper", 0, 0);
  Human_Server* suspect = Place<Human_Server>("PT Hidden", 5, 0, -1, 0);
  Pass();
  // Without a sighting to begin with, the checks on kept flags below would prove nothing.
  ASSERT_TRUE(suspect->spotted);
  Move(suspect, 5, 20);  // out of sight; a paused pass keeps the old flags
  Pass(true);
  EXPECT_TRUE(suspect->spotted);
  EXPECT_TRUE(Saw(trooper, suspect));
  Pass();
  // The same positions in a running pass clear the flag, so it was the pause that kept it.
  EXPECT_FALSE(suspect->spotted);
  // Somebody at a spy camera: the paused pass runs, same-type pairs skipped.
  Move(suspect, 5, 0);
  trooper->AddCommand(HCMD_SPY_CAMERA, true);
  Pass(true);
  EXPECT_TRUE(suspect->spotted);
}

// At a spy camera the trooper looks from the camera, but the suspect looks
// at where the trooper stands: two sightings, two rays.
TEST_F(Perception, SpyCameraSightingsAreTwoRecords) {
  StartWorld();
  Human_Server* trooper = Human("HT Trooper", 0, 0);
  Human_Server* suspect = Human("HT Suspect", 5, 0, -1, 0);
  Entity_Server* wall = Place("HT Wall", 2.5f, 0, 0, 1);  // across the line between them
  ASSERT_NE(wall, nullptr);
  Pass();
  EXPECT_FALSE(Saw(trooper, suspect));
  EXPECT_FALSE(Saw(suspect, trooper));
  // The eye is taken from point2 and the aim from point1; the position given to PlanAction() is
  // not where the camera looks from, as the check on eyeX below shows.
  sActionWPData camera = svtest::PlanAction(ACTIONWP_SPY_CAMERA, 0, Vector3(2.4f, 0, 0));
  camera.point2 = Vector3(3.5f, 0, 0);  // under the door, past the wall
  camera.point1 = Vector3(1, 0, 0);
  ASSERT_NE(trooper->AddPlanAction(15, false, true, camera), nullptr);
  trooper->AddCommand(HCMD_SPY_CAMERA, true);
  sViewCone cone;
  Perception_GetViewCone(trooper, &cone);
  ASSERT_TRUE(cone.spyCamera);
  ASSERT_FLOAT_EQ(cone.eyeX, 3.5f);
  Pass();
  EXPECT_TRUE(Saw(trooper, suspect));
  EXPECT_FALSE(Saw(suspect, trooper));  // his own ray meets the wall
  // A camera aimed nowhere sees only inside its eye radius.
  trooper->planWaypoints[0]->data.point1 = Vector3();
  Pass();
  EXPECT_FALSE(Saw(trooper, suspect));
  // From the camera at x = 3.5 the suspect was 1.5 m away and unseen; at 4.0 he is 0.5 m away,
  // inside the eye radius.
  Move(suspect, 4.0f, 0);
  Pass();
  EXPECT_TRUE(Saw(trooper, suspect));
}

TEST_F(Perception, DoorsOnceByTroopersNeverBySuspects) {
  StartWorld(dtest::Placed("DT Door", 40, 3, 0.5f, "0 0 1 0 1 0 -1 0 0"));
  auto* door = Door(40);
  ASSERT_NE(door, nullptr);
  // The suspect is alone for the first pass. With a trooper present, a spotted door could not be
  // told from one the suspect had found.
  Human_Server* suspect = Human("HT Suspect", 0, -1);
  Pass();
  EXPECT_FALSE(Saw(suspect, door));  // suspects never look for doors
  EXPECT_FALSE(door->spotted);
  Human_Server* first = Human("HT Trooper", 0, 0);
  Human_Server* second = Human("HT Trooper", 0, 1);
  Pass();
  EXPECT_TRUE(door->spotted);
  EXPECT_TRUE(Saw(first, door));
  // Relies on the first trooper being handled before the second. The second stands as near to the
  // door, so it is the spotted flag and not the view that stops him.
  EXPECT_FALSE(Saw(second, door));  // already spotted this tick
  EXPECT_FALSE(Saw(suspect, door));
}

TEST_F(Perception, CameraRevealsAndAHiddenInitiallyEntityStaysRevealed) {
  StartWorld();
  Entity_Server* camera = Place("PT Camera", 0, 0);
  ASSERT_NE(dynamic_cast<FOVCamera_Server*>(camera), nullptr);
  sViewCone cone;
  Perception_GetViewCone(camera, &cone);
  EXPECT_FLOAT_EQ(cone.distance, 14.0f);
  EXPECT_FLOAT_EQ(cone.eyeRadius, 0.2f);
  // The template gives the full angle, the cone stores the cosine of half of it: 70 degrees
  // becomes cos(35).
  EXPECT_NEAR(cone.cosLimit, std::cos(35.0f * 3.14159265f / 180.0f), 1e-5f);
  Human_Server* lurker = Place<Human_Server>("PT Lurker", 10, 0, -1, 0);
  Human_Server* hidden = Place<Human_Server>("PT Hidden", 10, 2, -1, 0);
  // Its distance is the root of 181, about 13.5 m and within the 14, but its angle is about 42
  // degrees, so the cone's side alone excludes it.
  Human_Server* away = Place<Human_Server>("PT Hidden", 10, 9, -1, 0);  // outside the 70 degrees
  Pass();
  EXPECT_TRUE(lurker->spotted);
  EXPECT_EQ(lurker->fogOfWarVisibility, FOW_FULL);
  EXPECT_TRUE(hidden->spotted);
  EXPECT_FALSE(away->spotted);
  // No viewer for the players is left after this, so the two humans can differ only through their
  // fog settings.
  delete camera;
  Pass();
  EXPECT_FALSE(lurker->IsActive());  // still visible to the players
  EXPECT_TRUE(hidden->IsActive());
}

// Checks which events the watcher gets, in what order and with what position. The two other
// suspects face away from him, and both pickups lie straight ahead of him.
TEST_F(Perception, SightingsBecomeBrainEvents) {
  StartWorld();
  Human_Server* watcher = Human("HT Suspect", 0, 0);
  Human_Server* friendInFight = Human("HT Suspect", 4, 1, 1, 0);
  Human_Server* body = Human("HT Suspect", 4, -1, 1, 0);
  auto* pickup = Place<EquipmentPickup_Server>("HT Pickup", 3, 0);
  auto* reserved = Place<EquipmentPickup_Server>("HT Pickup", 5, 0);
  ASSERT_TRUE(pickup && reserved);
  // A pickup reserved by somebody must raise no event, although it lies in view just like the free
  // one.
  reserved->reservingHumanId = body->id;
  // The two numbers are x and z on the floor: 7 and 2 come back as the event position (7, 0, 2).
  static_cast<AI::BrainNPC*>(friendInFight->brain)->combatPoint[0] = 7;
  static_cast<AI::BrainNPC*>(friendInFight->brain)->combatPoint[1] = 2;
  static_cast<AI::BrainNPC*>(body->brain)->combatPoint[0] = 8;
  static_cast<AI::BrainNPC*>(body->brain)->combatPoint[1] = -2;
  // The fight points stay set on the dead man, which is why his body yields a combat event besides
  // the one for his death.
  body->health = 0.0f;
  Pass();
  std::vector<std::pair<int32_t, Entity_Common*>> got;
  for (const AI::sEvent& e : Ring(watcher)) got.emplace_back(e.type, e.source);
  // The body: its death, then the fight it was in; the friend's fight; the free pickup.
  const std::vector<std::pair<int32_t, Entity_Common*>> want = {
      {AI::SEE_FRIENDLY_COMBAT, nullptr}, {AI::SEE_DEAD_BODY, body}, {AI::SEE_FRIENDLY_COMBAT, nullptr},
      {AI::SEE_EQUIPMENT, pickup}};
  EXPECT_EQ(got, want);
  const auto ring = Ring(watcher);
  // Must stop the test on a wrong size, because the lines below index into the ring.
  ASSERT_EQ(ring.size(), 4u);
  EXPECT_EQ(ring[0].position, Vector3(7, 0, 2));
  EXPECT_EQ(ring[2].position, Vector3(8, 0, -2));
  // A trooper seeing an armed suspect: an enemy.
  Human_Server* trooper = Human("HT Trooper", -3, 0);
  Pass();
  bool enemy = false;
  for (const AI::sEvent& e : Ring(trooper)) enemy |= e.type == AI::SEE_ENEMY && e.source == watcher;
  EXPECT_TRUE(enemy);
}

TEST_F(Perception, ManyHumansInOneRoomLoseNoSighting) {
  StartWorld();
  // A fixed seed gives the same crowd on each run, so a lost sighting can be reproduced.
  Random_Seed(11);
  std::vector<Human_Server*> humans;
  for (int i = 0; i < 600; ++i) {
    const float x = Random_Float() * 20.0f - 10.0f, z = Random_Float() * 20.0f - 10.0f;
    const float a = Random_Float() * 6.2831853f;
    // Types alternate, 300 of each. With trooper pairs left out, 600 * 599 - 300 * 299 = 269,700
    // ordered pairs remain to be checked.
    humans.push_back(Human(i % 2 ? "HT Suspect" : "HT Trooper", x, z, std::cos(a), std::sin(a)));
    ASSERT_NE(humans.back(), nullptr);
  }
  Pass();
  // Brute force over ordered pairs with the same cones.
  std::vector<sViewCone> cones(humans.size());
  // Nobody moves after the pass, so these cones are the ones it worked with.
  for (size_t i = 0; i < humans.size(); ++i) Perception_GetViewCone(humans[i], &cones[i]);
  // Within 0.564 + 0.65 = 1.214 m a human is seen in any direction. PairRules agrees: seen from
  // behind at 1 m, not at 2 m.
  const float near = 0.705f * 0.8f + 0.65f;
  int64_t expected = 0, lost = 0, extra = 0;
  for (size_t a = 0; a < humans.size(); ++a) {
    for (size_t b = 0; b < humans.size(); ++b) {
      if (a == b) continue;
      // The same exemption as in the trooper test above; there is no VIP in this crowd to lift it.
      if (humans[a]->humanType == HUMAN_GOODGUY && humans[b]->humanType == HUMAN_GOODGUY) continue;
      const float dx = humans[b]->position.x - cones[a].eyeX, dz = humans[b]->position.z - cones[a].eyeZ;
      const float r = std::sqrt(dx * dx + dz * dz);
      // The near test comes first, so a distance of zero never reaches the division by r. No ray
      // is needed, as the test puts no walls in the room.
      const bool sees = r <= cones[a].distance &&
                        (r < near || (cones[a].dirX * dx + cones[a].dirZ * dz) / r >= cones[a].cosLimit);
      expected += sees;
      // The conditional picks the counter itself: a pair the reference sees and the server missed
      // counts as lost, the reverse as extra.
      if (sees != Saw(humans[a], humans[b])) ++(sees ? lost : extra);
    }
  }
  EXPECT_GT(expected, 10000);  // well past one batch of records
  EXPECT_EQ(lost, 0);
  EXPECT_LE(extra, 2);  // rounding at the cone's edge only
}

// ---------------------------------------------------------------------------
// Damage and death

class HumanDamage : public Perception {
 protected:
  void SetUp() override {
    Perception::SetUp();
    StartWorld();
    // God mode is a global and outlives a test, so it is reset here and again in TearDown().
    g_GodMode = 0;
  }
  void TearDown() override {
    g_GodMode = 0;
    Perception::TearDown();
  }
  // The direction is the way the hit travels. Along +x it strikes a human with the default facing
  // in the back, which the armour test depends on.
  sDamageInfo Hit(float damage, Entity_Common* attacker = nullptr) {
    sDamageInfo d;
    d.damage = damage;
    d.attacker = attacker;
    d.direction = Vector3(1, 0, 0);
    return d;
  }
  // The damage of the last hit record sent for the human.
  float SentDamage(const Human_Server* h) {
    // Stays -1 if no damage event was sent, a value no test expects. Later records overwrite
    // earlier ones, and each is decoded from its packed payload, so the check covers what was
    // actually sent.
    float damage = -1;
    for (auto& [event, payload] : Events(h->id)) {
      if (event != ENTITYEVENT_DAMAGE) continue;
      BitPacker in;
      in.Init(payload.data(), int32_t(payload.size()));
      sDamageInfo d;
      d.Read(&in);
      damage = d.damage;
    }
    return damage;
  }
};

TEST_F(HumanDamage, GodModeAndLethalChance) {
  struct Case {
    int32_t god;
    const char* tmpl;
    float chance;
    float health;  // after a hit of 10
  };
  // God mode 1 protects both sides, 2 the troopers only, and it beats even a lethal chance of 150.
  // Chances outside 0 to 100 act like the nearest end: -5 never kills, 150 always does.
  const Case cases[] = {
      {0, "HT Trooper", 0, 90},   {1, "HT Trooper", 0, 100},  {2, "HT Trooper", 0, 100},
      {0, "HT Suspect", 0, 90},   {1, "HT Suspect", 0, 100},  {2, "HT Suspect", 0, 90},
      {0, "HT Suspect", -5, 90},  {0, "HT Suspect", 100, 0},  {0, "HT Suspect", 150, 0},
      {2, "HT Trooper", 150, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tmpl << " god " << c.god << " chance " << c.chance);
    g_GodMode = c.god;
    Random_Seed(5);
    Human_Server* h = Human(c.tmpl, 0, 0);
    sDamageInfo d = Hit(10);
    d.lethalChance = c.chance;
    h->TakeDamage(d);
    EXPECT_FLOAT_EQ(h->health, c.health);
    // The record carries the health really lost, not the hit of 10: 100 for a lethal hit, and 0
    // under god mode, where a record is still sent.
    EXPECT_FLOAT_EQ(SentDamage(h), 100 - c.health);
    delete h;
  }
}

TEST_F(HumanDamage, BodyArmourFollowsTheBodyNotTheAim) {
  Human_Server* h = Human("HT Suspect", 0, 0);  // body faces +x
  ASSERT_NE(h->inventory.Equip("PT Front Vest", 7, h), nullptr);
  // A quarter turn away from the body. An arc of 90 degrees centred on the aim reaches 45 degrees
  // to each side and would let the chest hit through.
  h->aimFacing.current = Vector3(0, 0, 1);  // looking aside
  sDamageInfo front = Hit(30);
  front.direction = Vector3(-1, 0, 0);  // coming at the chest
  h->TakeDamage(front);
  EXPECT_FLOAT_EQ(h->health, 100);
  sDamageInfo back = Hit(30);  // from behind
  h->TakeDamage(back);
  EXPECT_FLOAT_EQ(h->health, 70);
}

// A stun command's time is the moment it ends. A new stun moves the end of a running one only if
// it would last longer, and adds no second command.
TEST_F(HumanDamage, StunsExtendQueueBehindKnockbackOrOverflow) {
  Human_Server* h = Human("HT Suspect", 0, 0);
  sDamageInfo stun = Hit(1);
  stun.stunMsec = 1000;
  h->TakeDamage(stun);
  ASSERT_EQ(h->GetHeadCommandType(), int32_t(HCMD_STUNNED));
  const int32_t end = h->commands.Head()->time;
  EXPECT_EQ(end, server->gameTime + 1000);
  stun.stunMsec = 3000;
  h->TakeDamage(stun);
  EXPECT_EQ(h->commands.Count(), 1);
  EXPECT_EQ(h->commands.Head()->time, server->gameTime + 3000);
  stun.stunMsec = 500;  // a shorter stun never cuts it short
  h->TakeDamage(stun);
  EXPECT_EQ(h->commands.Head()->time, server->gameTime + 3000);

  Human_Server* knocked = Human("HT Suspect", 3, 0);
  knocked->AddCommand(HCMD_KNOCKBACK, true);
  // Cleared by hand, so that finding it set after the hit could only be the work of TakeDamage().
  knocked->flags &= ~HUMANFLAG_HALTED;
  knocked->TakeDamage(stun);
  ASSERT_EQ(knocked->commands.Count(), 2);
  EXPECT_EQ(knocked->GetHeadCommandType(), int32_t(HCMD_KNOCKBACK));
  EXPECT_FALSE(knocked->flags & HUMANFLAG_HALTED);  // not halted again

  Human_Server* busy = Human("HT Suspect", 6, 0);
  // Fills the queue until AddCommand() returns null.
  while (busy->AddCommand(HCMD_LOCK_FACING, true)) {
  }
  // Drops anything logged while filling, so the message found below comes from the stun.
  log.Clear();
  busy->TakeDamage(stun);
  EXPECT_NE(log.Text().find("[Error] 21 command overflowed command queue!"), std::string::npos);
}

TEST_F(HumanDamage, KillsGibsAndReveals) {
  Human_Server* trooper = Human("HT Trooper", 0, 0);
  // Must come before the kills, so that there is an entry for the trooper to count them in.
  server->missionStats.AddTrooper(int32_t(trooper->id));
  Human_Server* stunned = Human("HT Suspect", 3, 0);
  stunned->AddCommand(HCMD_STUNNED, false)->time = server->gameTime + 5000;
  stunned->TakeDamage(Hit(150, trooper));
  EXPECT_EQ(Stat(trooper, TROOPERSTAT_KILLS), 1);
  EXPECT_EQ(Stat(trooper, TROOPERSTAT_KILLS_STUNNED_TARGET), 1);
  // A hit on the body does nothing; a non-human attacker gets no credit.
  const size_t events = Events(stunned->id).size();
  const float health = stunned->health;
  stunned->TakeDamage(Hit(50, trooper));
  EXPECT_EQ(stunned->health, health);
  EXPECT_EQ(Events(stunned->id).size(), events);
  Human_Server* other = Human("HT Suspect", 6, 0);
  other->TakeDamage(Hit(150, Place("HT Crate", 9, 0)));
  EXPECT_EQ(Stat(trooper, TROOPERSTAT_KILLS), 1);
  for (const AI::sEvent& e : Ring(other)) EXPECT_NE(e.type, AI::SELF_TOOK_DAMAGE);

  // Gibs for explosions past the limits only.
  struct Gib {
    float health, damage;
    bool gibs;
  };
  // At full health, damage of 50 leaves the body whole and 51 gibs it. Below that, what counts is
  // how far health drops under zero: 40 - 45 = -5 is not enough, 10 - 41 = -31 is.
  const Gib gibs[] = {{100, 50, false}, {100, 51, true}, {40, 45, false}, {10, 41, true}};
  for (const Gib& g : gibs) {
    SCOPED_TRACE(testing::Message() << g.health << " " << g.damage);
    Human_Server* v = Human("PT Victim", 0, 5);
    v->health = g.health;
    sDamageInfo blast = Hit(g.damage);
    blast.kind = 2;
    // Splinters of earlier cases may still be about, so the count is compared with the one just
    // before the hit, not with zero.
    const int32_t before = int32_t(CountOf("DT Splinter"));
    v->TakeDamage(blast);
    EXPECT_EQ(int32_t(CountOf("DT Splinter")) > before, g.gibs);
    delete v;
  }
}

TEST_F(HumanDamage, ConcealedSuspectsAreRevealedBySightOnly) {
  struct Case {
    float distance;
    bool armed, inHand, revealed;
  };
  // "coverBlownMeters" is 3.
  const Case cases[] = {
      {2.5f, true, false, true}, {4, true, false, false}, {6, true, true, true}, {2, false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.distance << " " << c.armed << " " << c.inHand);
    Human_Server* trooper = Human("HT Trooper", 0, 0);
    Human_Server* s = Human("HT Concealed", c.distance, 0, -1, 0);
    s->revealed = false;
    if (!c.armed) s->inventory.Clear();
    // Set in each case, so the weapon he spawned with in hand, if any, does not decide the result.
    s->inventory.current = c.inHand ? s->inventory.Get(4) : nullptr;
    Pass();
    // Without this, a suspect who stays concealed might simply not have been seen.
    ASSERT_TRUE(Saw(trooper, s));
    EXPECT_EQ(s->revealed, c.revealed);
    delete trooper;
    delete s;
  }
}

TEST_F(HumanDamage, MissingCoverBlownIsLoggedOncePerMap) {
  g_ObjectLibrary->humanParams.Free();
  // Loaded again after the parameters are gone, so the once-per-map logging starts afresh;
  // clearing the log then leaves only what the passes write.
  server->LoadMap("data/maps/ht.xml", false);
  log.Clear();
  Human_Server* trooper = Human("HT Trooper", 0, 0);
  Human_Server* s = Human("HT Concealed", 1, 0, -1, 0);
  for (int i = 0; i < 3; ++i) {
    // Concealed again before each pass, so all three need the missing value and could log it. At 1
    // m he would be well inside the usual 3.
    s->revealed = false;
    Pass();
  }
  ASSERT_TRUE(Saw(trooper, s));
  EXPECT_FALSE(s->revealed);
  const std::string text = log.Text();
  const std::string line = "could not find coverBlownMeters";
  const size_t first = text.find(line);
  ASSERT_NE(first, std::string::npos);
  // Searching on from just past the first match finds a repeat, so together the two checks mean
  // exactly once.
  EXPECT_EQ(text.find(line, first + 1), std::string::npos);
}

TEST_F(HumanDamage, ABodyBlocksNothingEvenAfterAQueryIgnoringIt) {
  Human_Server* body = Human("HT Suspect", 3, 0);
  CollisionWorld* world = server->collisionWorld;
  CollisionWorld::sRay ray;
  ray.origin = Vector3(0, 1.0f, 0);
  ray.direction = Vector3(1, 0, 0);
  ray.maxDistance = 6;
  ray.flagsMask = PHYSICS_ANY;
  // Shows that the ray really meets him at 3 m; otherwise the clear ray at the end would prove
  // nothing.
  ASSERT_TRUE(world->RaycastAny(ray));  // the living human blocked it
  body->TakeDamage(Hit(150));
  ASSERT_FALSE(body->IsAlive());
  // If this query put back flags from before the death, the body would block again, and the last
  // cast, which ignores no slot, would hit it.
  ray.ignoredSlot = body->collisionSlot;
  world->RaycastAny(ray);  // writes the slot record's flags back when done
  ray.ignoredSlot = -1;
  EXPECT_FALSE(world->RaycastAny(ray));
}

}  // namespace
