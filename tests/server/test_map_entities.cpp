// The server classes of map entities: breach radii, breaching a wall with its
// debris and statistic, triggers (conditions, spawning, orders, noise),
// drawing a weapon, rescue zones, floors and roofs that stop rays from above,
// pickups the AI sees, and deploy slots that only their owner changes.
#include <array>
#include <cmath>
#include <cstring>

#include "common/collisionworld/collisionworld.h"
#include "common/entitytype/entitytype.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "common/missionstats.h"
#include "human_test_support.h"
#include "server/ai/ai_brain.h"
#include "server/entities/deployslot_server.h"
#include "server/entities/rescuezone_server.h"
#include "server/entities/simpleentities_server.h"
#include "server/entities/trigger_server.h"
#include "server/entities/wall_server.h"
#include "server/entities/waypoints_server.h"

namespace {
using hutest::At;

// Templates that the tests add to the catalogue before a map starts. Begin loads them, Place and
// Plain create entities from them by name, and the tests then drive those entities directly
// through Update, TakeDamage or Net_OnEntityEvent and look at the events, messages and brain
// queues that result. The differences between near twins carry the cases: MT Wall names a
// breakTemplate and MT Plain Wall does not, so one can be opened and the other cannot, and the two
// rescue zones differ in the type they take. The widths, heights and densities here reappear in
// the expected numbers, so changing one means working those out again.
const char* kMapEntityTemplates = R"(<Entities>
  <Entity name="MT Trigger" type="Trigger"><PhysicalParams solid="false"/></Entity>
  <Entity name="MT Waypoints" type="Waypoints"><PhysicalParams solid="false"/></Entity>
  <Entity name="MT Zone" type="RescueZone"><PhysicalParams solid="false"/><PolyShape/><RescueZone/></Entity>
  <Entity name="MT Civilian Zone" type="RescueZone"><PhysicalParams solid="false"/><PolyShape/><RescueZone type="Civilian"/></Entity>
  <Entity name="MT Hostage" type="Human"><Human type="Hostage"/><RenderObject3D model="data/models/ht/human.cvm"/></Entity>
  <Entity name="MT Civilian" type="Human"><Human type="Civilian"/></Entity>
  <Entity name="MT VIP Suspect" type="Human"><Human type="BadGuy" isVIP="true"/></Entity>
  <Entity name="MT Floor" type="Floor"><PhysicalParams solid="false"/><PolyShape/></Entity>
  <Entity name="MT Roof" type="Roof"><PhysicalParams solid="false" blocksVision="true"/><PolyShape/></Entity>
  <Entity name="MT Wall" type="Wall">
    <PhysicalParams blocksMovement="true" blocksVision="true"/>
    <Wall widthMeters="0.2" heightMeters="2.5" collisionHeight="3" debrisDensityPerM="1" breakTemplate="MT Edge">
      <Piece entityName="MT Chunk" size="1"/>
    </Wall>
  </Entity>
  <Entity name="MT Plain Wall" type="Wall"><PhysicalParams blocksMovement="true"/><Wall widthMeters="0.2"/></Entity>
  <Entity name="MT Edge" type="BasicEntity"><PhysicalParams solid="false"/></Entity>
  <Entity name="MT Chunk" type="BasicEntity">
    <PhysicalParams physicsEnabled="true" density="5"/><RenderObject3D model="data/models/ht/crate.cvm"/>
  </Entity>
  <Entity name="MT Block" type="BasicEntity">
    <PhysicalParams blocksMovement="true"/><RenderObject3D model="data/models/mt/block.cvm"/>
  </Entity>
</Entities>)";

// Shared ground of the TEST_F cases. A test calls Begin once, with the placements that have to be
// in the map from its start, and adds further entities with Place, Plain or Spawn. The remaining
// helpers turn entity lists, command queues and brain events into vectors that compare with one
// EXPECT_EQ.
class MapEntities : public hutest::HumanWorld {
 protected:
  // The block's model is written here, before a test can call Begin, so the file exists when MT
  // Block is placed. Its box has its centre at y 1.5 and half sizes of 1.5, which makes a 3 m cube
  // standing on the ground.
  void SetUp() override {
    hutest::HumanWorld::SetUp();
    hutest::WriteModel("data/models/mt/block.cvm",
                       "mesh \"block\"\nbox at 0 1.5 0 half 1.5 1.5 1.5\nshape box at 0 1.5 0 half 1.5 1.5 1.5\n");
  }
  // A 96 x 96 m map of the entities, the catalogue with this file's templates.
  void Begin(const std::string& entities = "") {
    // The templates go in before Start, because the placements handed to Start already name them.
    templates.LoadText(kMapEntityTemplates);
    Start(entities, 96, 96);
    ConnectClient0();
  }
  // An entity from a placement element, initialised.
  Entity_Server* Place(const std::string& xml) {
    // The document lives until the function returns, so the element is still valid while
    // CreateEntity and Init run. A pointer to it must not be used afterwards.
    tinyxml2::XMLDocument doc;
    EXPECT_EQ(doc.Parse(xml.c_str()), tinyxml2::XML_SUCCESS) << xml;
    const tinyxml2::XMLElement* e = doc.FirstChildElement();
    // Text without a root element gives null here, and Init is then skipped. Callers assert on the
    // result, most of them after a dynamic_cast, which also turns null or a wrong class into null.
    Entity_Server* made = e ? server->CreateEntity(e->Attribute("template"), e) : nullptr;
    if (made) made->Init();
    return made;
  }
  // Creates an entity without a placement element, so nothing but the template describes it. The
  // position is therefore set by hand, ahead of Init, where Place has it from the pos attribute.
  Entity_Server* Plain(const char* tmpl, const Vector3& at) {
    Entity_Server* e = server->CreateEntity(tmpl, nullptr);
    if (!e) return nullptr;
    e->SetTransform(1.0f, at, Matrix3());
    e->Init();
    return e;
  }
  // Counts by exact template name over the server's whole list, so entities placed with the map
  // are included. Tests allow for them in the expected number or compare with a count taken
  // earlier.
  int32_t CountOf(const char* tmpl) const {
    int32_t n = 0;
    for (LinkedList<Entity_Server>* e = server->entityList.first; e; e = e->next)
      n += strcmp(e->owner->templateName, tmpl) == 0;
    return n;
  }
  // Keeps the order of the server's entity list. The breach test relies on that when it takes
  // edges[0] as the cut end nearer the wall's start.
  std::vector<Entity_Server*> AllOf(const char* tmpl) const {
    std::vector<Entity_Server*> out;
    for (LinkedList<Entity_Server>* e = server->entityList.first; e; e = e->next)
      if (strcmp(e->owner->templateName, tmpl) == 0) out.push_back(e->owner);
    return out;
  }
  // Lists the queued commands as (type, value). The value is the slot for HCMD_SELECT_SLOT and the
  // time for other types, so {HCMD_SELECT_SLOT, 4} means slot 4 while {HCMD_HALT, 1} means a time
  // of 1.
  static std::vector<std::pair<int32_t, uint32_t>> Commands(const Human_Server* h) {
    std::vector<std::pair<int32_t, uint32_t>> out;
    for (uint32_t i = 0; i < h->commands.Count(); ++i)
      out.emplace_back(h->commands.At(i).type,
                       h->commands.At(i).type == HCMD_SELECT_SLOT ? uint32_t(h->commands.At(i).slot)
                                                                  : uint32_t(h->commands.At(i).time));
    return out;
  }
  // The brain events waiting for the human, as (type, source id).
  static std::vector<std::pair<int32_t, uint32_t>> Pending(const Human_Server* h) {
    // A human without a brain gives an empty list, just like one with a brain and no events. Tests
    // that care about the difference check brain itself. An event without a source is listed with
    // id 0.
    std::vector<std::pair<int32_t, uint32_t>> out;
    for (int32_t i = 0; h->brain && i < h->brain->PendingCount(); ++i) {
      const AI::sEvent& e = h->brain->PendingEvent(i);
      out.emplace_back(e.type, e.source ? e.source->id : 0u);
    }
    return out;
  }
};

// The three floats of every ENTITYEVENT_BREACH of the entity.
std::vector<std::array<float, 3>> BreachEvents(const std::vector<std::pair<int32_t, std::vector<uint8_t>>>& events) {
  std::vector<std::array<float, 3>> out;
  for (const auto& [event, bytes] : events) {
    if (event != Wall_Server::kBreachEvent) continue;
    BitPacker in;
    // Init takes a pointer to mutable bytes, hence the const_cast. The packer is only read from,
    // so the recorded event stays as it was.
    in.Init(const_cast<uint8_t*>(bytes.data()), int32_t(bytes.size()));
    std::array<float, 3> v{};
    // Reads in the order the event was written: local x, local z, radius.
    for (float& f : v) f = in.ReadFloatRaw();
    out.push_back(v);
  }
  return out;
}

// Checks the radius rule by itself, without a world. The sources are built by hand, so each case
// sets just the fields it depends on and leaves the rest at their defaults.
TEST(WallBreachRadius, FromTheSourcesWidthOrItsBands) {
  auto charge = std::unique_ptr<Equipment_Template>(Equipment_Template::CreateByTypeName("ExplosiveCharge"));
  // A width of 1.1 is expected to give 0.75, not its half of 0.55, while the width of 2.0 below
  // does give its half, 1.0. The pair keeps the rule from being reduced to half the width.
  charge->Add("area1WidthMeters", 1.1f);
  auto wide = std::unique_ptr<Equipment_Template>(Equipment_Template::CreateByTypeName("ExplosiveCharge"));
  wide->Add("area1WidthMeters", 2.0f);
  EqpGrenade_Template grenade;
  // The count tells how many entries of effectRanges are in use. The smaller band, 2 m, stands
  // second, so taking simply the first one would give 5 and fail.
  grenade.projectile.numEffectRanges = 2;
  grenade.projectile.effectRanges[0].radiusMeters = 5.0f;
  grenade.projectile.effectRanges[1].radiusMeters = 2.0f;
  EqpGrenade_Template bandless;
  EqpFirearm_Template launcher;
  // A firearm has no projectile until one is set, which is the state the rifle below is tested in.
  // With its single band of 2 m the launcher is expected to give 0.75 * 2 = 1.5.
  launcher.projectile = new sProjectileParams;
  launcher.projectile->numEffectRanges = 1;
  launcher.projectile->effectRanges[0].radiusMeters = 2.0f;
  EqpFirearm_Template rifle;
  auto tool = std::unique_ptr<Equipment_Template>(Equipment_Template::CreateByTypeName("Crowbar"));

  struct Case {
    const char* what;
    const Equipment_Template* source;
    float radius;
  } cases[] = {
      {"area1WidthMeters 1.1", charge.get(), 0.75f},
      {"area1WidthMeters 2", wide.get(), 1.0f},
      {"a grenade's smallest band", &grenade, 2.0f},
      {"a grenade without bands", &bandless, 1.0f},
      {"a launcher: 0.75 of its smallest band", &launcher, 1.5f},
      {"a firearm without a projectile", &rifle, 1.0f},
      {"any other source", tool.get(), 1.0f},
      {"no source", nullptr, 1.0f},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(Wall_Server::GetBreachRadius(c.source), c.radius) << c.what;
}

// A wall 6 m long along its local x, turned a quarter and moved: its local x
// runs along world -z from (2, 0, 3).
std::string TurnedWall(const char* tmpl, int id) {
  // The branch runs from local x -3 to 3. With the wall at z 3 and local x pointing along world
  // -z, world z is 3 minus local x: the wall reaches from z 6 down to z 0, and local x 1 lies at z
  // 2.
  return std::string("<Entity template=\"") + tmpl + "\" id=\"" + std::to_string(id) +
         "\" pos=\"2 0 3\" rot=\"0 0 1 0 1 0 -1 0 0\"><Wall numTrees=\"1\" numNodes=\"2\">"
         "<Branch parent=\"0\" p0=\"-3 0\" p1=\"3 0\"/></Wall></Entity>";
}

// Follows one hit through its results: the cut in the wall's network, the event for the clients,
// the new collision shapes, the pathfinder's obstacle, the entities laid in the gap and the
// statistic. The wall is turned and moved so that mixing up local and world coordinates shows in
// the numbers.
TEST_F(MapEntities, BreachCutsInTheWallsFrameAndLaysDebrisAlongTheGap) {
  Begin(TurnedWall("MT Wall", 1) + At("HT Trooper", 2, 10, 10));
  auto* wall = dynamic_cast<Wall_Server*>(server->GetEntity(1));
  Human_Server* trooper = Get(2);
  ASSERT_NE(wall, nullptr);
  ASSERT_NE(trooper, nullptr);
  auto charge = std::unique_ptr<Equipment_Template>(Equipment_Template::CreateByTypeName("ExplosiveCharge"));
  // This width gives a radius of 0.75, so the opening is 1.5 m wide. The expected positions below
  // all follow from it.
  charge->Add("area1WidthMeters", 1.1f);
  CollisionWorld* world = server->collisionWorld;
  // Shoots a 2 m ray along +x from x 1 at a height of 1.5, so it crosses the wall's plane x = 2 at
  // the given z. The mask asks for shapes that block vision only.
  auto sightBlocked = [&](float z) {
    CollisionWorld::sRay ray;
    ray.origin = Vector3(1.0f, 1.5f, z);
    ray.direction = Vector3(1, 0, 0);
    ray.maxDistance = 2.0f;
    ray.flagsMask = PHYSICS_BLOCKS_VISION;
    return world->RaycastAny(ray);
  };
  const uint32_t blocking = server->pathfinder->GetBlockingMask();
  // The wall has to block sight and way at z 2 before the hit. Otherwise the checks for an opening
  // there would pass without a breach.
  ASSERT_TRUE(sightBlocked(2.0f));
  ASSERT_FALSE(server->pathfinder->IsFree(2.0f, 2.0f, blocking));

  sDamageInfo hit;
  hit.damage = 100.0f;
  hit.kind = 2;
  hit.equipment = charge.get();
  hit.attacker = trooper;
  hit.hitPosition = Vector3(2.0f, 1.0f, 2.0f);  // local (1, 0)
  hit.direction = Vector3(1, 0, 0);
  hit.force = 10.0f;
  wall->TakeDamage(hit);

  // The opening is cut at the local point, told to the clients as local x, z and radius.
  const auto breaches = BreachEvents(Events(1));
  // Exactly one event: a single hit must not be announced twice.
  ASSERT_EQ(breaches.size(), 1u);
  EXPECT_NEAR(breaches[0][0], 1.0f, 1e-5f);
  EXPECT_NEAR(breaches[0][1], 0.0f, 1e-5f);
  EXPECT_FLOAT_EQ(breaches[0][2], 0.75f);
  // The hit at local x 1 with radius 0.75 opens the wall from 0.25 to 1.75, so the first cut
  // starts at 1 - 0.75 = 0.25 and is 1.5 long.
  ASSERT_EQ(wall->network.cuts.Count(), 2);
  EXPECT_NEAR(wall->network.cuts[0].x, 0.25f, 1e-5f);
  EXPECT_NEAR(wall->network.cuts[0].length, 1.5f, 1e-5f);
  // Collision and obstacle follow the network: two walls, a gap between them.
  EXPECT_EQ(wall->shapes.Count(), 2);
  // z 2 is local x 1, the middle of the gap. z 0.5 is local x 2.5, on the stretch from 1.75 to 3
  // that still stands.
  EXPECT_FALSE(sightBlocked(2.0f));
  EXPECT_TRUE(sightBlocked(0.5f));
  EXPECT_TRUE(server->pathfinder->IsFree(2.0f, 2.0f, blocking));
  EXPECT_FALSE(server->pathfinder->IsFree(2.0f, 0.5f, blocking));

  // A break entity at each cut end, half the width into the gap, turned along it.
  const std::vector<Entity_Server*> edges = AllOf("MT Edge");
  // The cut ends are at local x 0.25 and 1.75. Moved half the 0.2 m wall width into the gap, the
  // edges stand at 0.35 and 1.65, which is z 2.65 and z 1.35.
  ASSERT_EQ(edges.size(), 2u);
  EXPECT_NEAR(edges[0]->position.z, 3.0f - 0.35f, 1e-4f);
  EXPECT_NEAR(edges[1]->position.z, 3.0f - 1.65f, 1e-4f);
  // Elements 2, 5 and 8 are the matrix's forward axis. It has to point along world -z, the
  // direction of the wall's local x.
  const Matrix3 turned = edges[0]->GetRotation();
  EXPECT_NEAR(turned[2], 0.0f, 1e-5f);  // forward axis (0, 0, -1)
  EXPECT_NEAR(turned[5], 0.0f, 1e-5f);
  EXPECT_NEAR(turned[8], -1.0f, 1e-5f);
  // 1.5 m at one piece per metre: one 1-metre piece in the middle of its
  // share; the half left over cannot buy a piece at the gap's other end.
  const std::vector<Entity_Server*> chunks = AllOf("MT Chunk");
  // The gap starts at local x 0.25 and the piece is 1 m long, so its middle is at 0.25 + 0.5 =
  // 0.75, or z 2.25.
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_NEAR(chunks[0]->position.x, 2.0f, 1e-4f);
  EXPECT_NEAR(chunks[0]->position.z, 3.0f - 0.75f, 1e-4f);
  // Only a range is checked for the height: from the ground up to, but not including, the wall's
  // heightMeters of 2.5.
  EXPECT_GE(chunks[0]->position.y, 0.0f);
  EXPECT_LT(chunks[0]->position.y, 2.5f);

  // A charge's breach counts for its attacker.
  sMissionStats::sTrooperEntry* entry = nullptr;
  // The call is used to get at the trooper's entry, but it also adds one to the statistic. The
  // value read afterwards is therefore one higher than what the breach left.
  server->missionStats.IncrementTrooperStat(int32_t(trooper->id), TROOPERSTAT_WALLS_BREACHED, &entry);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->stats.values[TROOPERSTAT_WALLS_BREACHED], 2);  // the breach and this probe
}

// Tries hits that must leave the wall whole and one that must open it. The hit that cuts wall 1
// stands last, so the earlier cases meet that wall undamaged and without breach events.
TEST_F(MapEntities, BreachNeedsABreachableWallAPositiveHitOfItsKind) {
  Begin(TurnedWall("MT Wall", 1) + TurnedWall("MT Plain Wall", 3) + At("HT Trooper", 2, 10, 10));
  EqpGrenade_Template grenade;
  struct Case {
    const char* what;
    uint32_t wall;
    float damage;
    int32_t kind;
    bool cuts;
  } cases[] = {
      {"a bullet, below the wall's breakOnDamage", 1, 50.0f, 0, false},
      {"a grenade, below it too", 1, 50.0f, 1, false},
      {"no damage", 1, 0.0f, 2, false},
      {"a wall without a break template", 3, 100.0f, 3, false},
      {"an explosion", 1, 100.0f, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* wall = dynamic_cast<Wall_Server*>(server->GetEntity(c.wall));
    ASSERT_NE(wall, nullptr);
    // The node count serves as the sign of a cut, since an opening changes the network. It is
    // taken anew per case because the cases share their walls.
    const int32_t nodes = wall->network.CountNodes();
    sDamageInfo hit;
    hit.damage = c.damage;
    hit.kind = c.kind;
    hit.equipment = &grenade;  // no bands: a 1 m opening
    hit.attacker = Get(2);
    hit.hitPosition = Vector3(2.0f, 1.0f, 3.0f);
    wall->TakeDamage(hit);
    EXPECT_EQ(wall->network.CountNodes() != nodes, c.cuts);
    EXPECT_EQ(BreachEvents(Events(c.wall)).size(), c.cuts ? 1u : 0u);
  }
  // A grenade is no charge: no breach in the statistics.
  sMissionStats::sTrooperEntry* entry = nullptr;
  // The probe adds one itself, so a value of 1 means that the grenade's breach added nothing.
  server->missionStats.IncrementTrooperStat(int32_t(Get(2)->id), TROOPERSTAT_WALLS_BREACHED, &entry);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->stats.values[TROOPERSTAT_WALLS_BREACHED], 1);
}

// Gives each condition a trigger of its own, updates it once and looks at fired. Positive cases
// are paired with near misses: the other game flag, a centimetre too far, a hostile or a dead
// trooper.
TEST_F(MapEntities, TriggerConditions) {
  Begin();
  struct Case {
    const char* what;
    const char* condition;
    uint32_t gameFlags;
    const char* human;  // placed this far east of the trigger, or none
    float distance;
    bool dead;
    bool fires;
  } cases[] = {
      {"map start", "ON_MAP_START=\"1\"", 0, nullptr, 0, false, true},
      {"combat has started", "ON_COMBAT_START=\"1\"", GAMEFLAG_COMBAT, nullptr, 0, false, true},
      {"combat has not started", "ON_COMBAT_START=\"1\"", GAMEFLAG_ALARM, nullptr, 0, false, false},
      {"the alarm is up", "ON_ALARM=\"1\"", GAMEFLAG_ALARM, nullptr, 0, false, true},
      {"no alarm", "ON_ALARM=\"1\"", GAMEFLAG_COMBAT, nullptr, 0, false, false},
      {"a trooper at exactly the radius", "ON_AREA_REACHED=\"1\" radius=\"3\"", 0, "HT Trooper", 3.0f, false, true},
      {"a trooper just outside", "ON_AREA_REACHED=\"1\" radius=\"3\"", 0, "HT Trooper", 3.01f, false, false},
      {"a hostile at the radius", "ON_AREA_REACHED=\"1\" radius=\"3\"", 0, "HT Suspect", 3.0f, false, false},
      {"a dead trooper inside", "ON_AREA_REACHED=\"1\" radius=\"3\"", 0, "HT Trooper", 1.0f, true, false},
      {"a rescue waits to be called", "ON_RESCUE=\"1\"", GAMEFLAG_COMBAT | GAMEFLAG_ALARM, nullptr, 0, false, false},
  };
  float x = -40.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The step of 8 m keeps the cases apart. A trooper left 3 m east of one trigger is still 5 m
    // from the next, outside its radius of 3.
    x += 8.0f;
    // Set before the trigger is placed and updated, because the flag conditions are read from the
    // server and the flags of the last case would still be up.
    server->gameFlags = c.gameFlags;
    auto* trigger = dynamic_cast<Trigger_Server*>(
        Place("<Entity template=\"MT Trigger\" pos=\"" + std::to_string(x) + " 0 -30\"><Trigger " + c.condition +
              "/></Entity>"));
    ASSERT_NE(trigger, nullptr);
    if (c.human) {
      Human_Server* h = Spawn(c.human, x + c.distance, -30.0f);
      ASSERT_NE(h, nullptr);
      // Health is set to 0 directly, without damage, so the case is about a dead trooper inside
      // the area and not about the way he died.
      if (c.dead) h->health = 0.0f;
    }
    trigger->Update(20);
    EXPECT_EQ(trigger->fired, c.fires);
  }
  // The rescue call fires every trigger that waits for it, once.
  server->gameFlags = 0;
  auto* rescue = dynamic_cast<Trigger_Server*>(Place(
      "<Entity template=\"MT Trigger\" pos=\"0 0 -40\"><Trigger ON_RESCUE=\"1\" noiseRadius=\"5\" "
      "noiseMakesCircle=\"true\"/></Entity>"));
  ASSERT_NE(rescue, nullptr);
  // The table's last trigger waits for the rescue too, but it has no noise radius. The single
  // noise message expected below is therefore this trigger's, and the second call must have added
  // none.
  Trigger_Server::FireAllPending();
  Trigger_Server::FireAllPending();
  EXPECT_TRUE(rescue->fired);
  EXPECT_EQ(Messages(GameServer::SMSG_NOISE).size(), 1u);
}

// One trigger with mixed targets and spawns. The waypoints among the targets say where to spawn
// and where to go, the humans among them get the same orders as the newly spawned, and an entry
// that is no Human is skipped without holding up the later ones.
TEST_F(MapEntities, TriggerSpawnsAroundItsWaypointsAndSendsHumansThere) {
  Begin(At("MT Waypoints", 2, 5, 5) + At("HT Suspect", 3, -20, -20) + At("HT Lost", 4, -20, 20));
  auto* trigger = dynamic_cast<Trigger_Server*>(Place(
      "<Entity template=\"MT Trigger\" id=\"9\" pos=\"0 0 0\"><Targets num=\"3\" id0=\"2\" id1=\"3\" id2=\"4\"/>"
      "<Trigger ON_MAP_START=\"1\" noiseRadius=\"6\" noiseMakesCircle=\"true\">"
      "<Spawn template=\"HT Crate\" number=\"3\"/><Spawn template=\"HT Suspect\" number=\"0\"/>"
      "<Spawn template=\"HT Suspect\" number=\"2\"/><Spawn template=\"HT Lost\" number=\"1\"/>"
      "</Trigger></Entity>"));
  ASSERT_NE(trigger, nullptr);
  // Counted before the trigger runs, so the check does not depend on how many crates the world
  // already holds.
  const int32_t crates = CountOf("HT Crate");
  trigger->Update(20);
  EXPECT_TRUE(trigger->fired);
  EXPECT_TRUE(log.Has("spawn 'HT Crate' is no Human, skipped"));
  EXPECT_EQ(CountOf("HT Crate"), crates);

  // Two suspects and one brainless human, each on its own free point a metre out.
  std::vector<Human_Server*> spawned;
  for (const char* name : {"HT Suspect", "HT Lost"})
    for (Entity_Server* e : AllOf(name))
      if (e->createdAfterLoad) spawned.push_back(static_cast<Human_Server*>(e));
  // 0 + 2 suspects and 1 HT Lost. The filter on createdAfterLoad leaves out humans 3 and 4, which
  // came with the map.
  ASSERT_EQ(spawned.size(), 3u);
  for (Human_Server* h : spawned) {
    // The waypoints are at (5, 5), about 7.07 m from the trigger. A metre around them is at least
    // 6.07 m away, so the spawned humans stand outside the 6 m noise.
    EXPECT_NEAR(std::hypot(h->position.x - 5.0f, h->position.z - 5.0f), 1.0f, 1e-4f);
    EXPECT_EQ(h->position.y, 0.0f);
  }
  // A distance of 1 m from the waypoints would also hold if both suspects stood on one spot, so
  // their distance from each other is checked too.
  EXPECT_GT(std::hypot(spawned[0]->position.x - spawned[1]->position.x,
                       spawned[0]->position.z - spawned[1]->position.z),
            0.5f);
  // The suspects are told to go there and take out their pistols; the
  // suspect target, its pistol already in hand, raises it. The brainless
  // ones are only placed.
  const std::vector<std::pair<int32_t, uint32_t>> drawPistol = {
      {HCMD_HALT, 0}, {HCMD_SELECT_SLOT, 4}, {HCMD_HALT, 1}};
  for (Human_Server* h : {spawned[0], spawned[1], Get(3)})
    EXPECT_EQ(Pending(h), (std::vector<std::pair<int32_t, uint32_t>>{{AI::CMD_GOTO, 2}}));
  EXPECT_EQ(Commands(spawned[0]), drawPistol);
  EXPECT_EQ(Commands(spawned[1]), drawPistol);
  // With the pistol already in hand nothing needs to be queued. The raise shows in the item's
  // state instead.
  EXPECT_TRUE(Commands(Get(3)).empty());
  ASSERT_NE(Get(3)->GetCurrentItem(), nullptr);
  EXPECT_EQ(Get(3)->GetCurrentItem()->state, int32_t(Equipment::STATE_RAISING));
  for (Human_Server* h : {spawned[2], Get(4)}) {
    EXPECT_EQ(h->brain, nullptr);
    EXPECT_TRUE(Commands(h).empty());
  }
  // Noise at the trigger, shown to the clients.
  const auto noise = Messages(GameServer::SMSG_NOISE);
  ASSERT_EQ(noise.size(), 1u);
  BitPacker in;
  in.Init(const_cast<uint8_t*>(noise[0].data()), int32_t(noise[0].size()));
  // The message holds the trigger's position, here the origin, as three floats and then the
  // radius.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(in.ReadFloatRaw(), 0.0f);
  EXPECT_EQ(in.ReadFloatRaw(), 6.0f);
  // Once fired, never again.
  trigger->Fire();
  EXPECT_EQ(CountOf("HT Suspect"), 3);
  EXPECT_EQ(Messages(GameServer::SMSG_NOISE).size(), 1u);

  // The placement keeps the trigger's data in its child element.
  tinyxml2::XMLDocument doc;
  // The document owns the new element, and it has to stay alive until the copy has been created
  // from it.
  tinyxml2::XMLElement* written = doc.NewElement("Entity");
  doc.InsertEndChild(written);
  trigger->SerializeXMLWrite(written);
  // The copy is read back from what was written but never initialised, as only its fields are of
  // interest.
  auto* copy = dynamic_cast<Trigger_Server*>(server->CreateEntity("MT Trigger", written));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->conditions, uint32_t(Trigger_Template::ON_MAP_START));
  EXPECT_EQ(copy->noiseRadius, 6.0f);
  EXPECT_TRUE(copy->noiseMakesCircle);
  // Index 2 is the third Spawn element. Finding its 2 there shows that the crate entry and the
  // entry with number 0 were written as well and kept their places.
  EXPECT_EQ(copy->spawnNumbers[2], 2);
}

// Two ways of having nowhere to spawn: a 3 m block over the waypoints, which covers the points a
// metre around them, and no targets at all. Neither may keep the trigger from firing, and the
// request for a million suspects must end without spawning one.
TEST_F(MapEntities, TriggerWithoutRoomOrWaypointsStillFiresAndMakesItsNoise) {
  Begin(At("MT Waypoints", 2, 5, 5) + At("MT Block", 3, 5, 5));
  const std::string spawns =
      "<Trigger ON_MAP_START=\"1\" noiseRadius=\"8\" noiseSuspicion=\"true\">"
      "<Spawn template=\"HT Suspect\" number=\"1000000\"/><Spawn template=\"HT Lost\" number=\"2\"/></Trigger>";
  for (const char* targets : {"<Targets num=\"1\" id0=\"2\"/>", ""}) {
    SCOPED_TRACE(targets);
    // A new listener per round, 2 m from the trigger and well inside its 8 m noise. Having heard
    // nothing before, it must end up with exactly the one event of this round's trigger.
    Human_Server* listener = Spawn("HT Suspect", 0, 2);
    auto* trigger = dynamic_cast<Trigger_Server*>(
        Place(std::string("<Entity template=\"MT Trigger\" pos=\"0 0 0\">") + targets + spawns + "</Entity>"));
    ASSERT_NE(trigger, nullptr);
    trigger->Update(20);
    EXPECT_TRUE(trigger->fired);
    EXPECT_EQ(CountOf("HT Lost"), 0);
    // A suspicious noise for the AI only.
    EXPECT_EQ(Pending(listener), (std::vector<std::pair<int32_t, uint32_t>>{{AI::HEAR_SUSPICIOUS, trigger->id}}));
    // The noise carries a parameter of its own next to the type and source that Pending shows.
    EXPECT_EQ(listener->brain->PendingEvent(0).param, Trigger_Server::kNoiseParam);
    EXPECT_TRUE(Messages(GameServer::SMSG_NOISE).empty());
  }
  EXPECT_EQ(CountOf("HT Suspect"), 2);  // the two listeners
}

// DrawWeapon either acts at once on the item in hand or queues a change of slot between two halts.
// Each case looks at both the item's state and the queue, so doing one in place of the other is
// noticed.
TEST_F(MapEntities, DrawWeapon) {
  Begin();
  struct Case {
    const char* what;
    const char* tmpl;
    int32_t currentState;  // -1: nothing in hand
    int32_t stateAfter;
    std::vector<std::pair<int32_t, uint32_t>> queued;
  } cases[] = {
      {"a lowered rifle is raised", "HT Trooper", Equipment::STATE_READY, Equipment::STATE_RAISING, {}},
      {"an aimed rifle stays", "HT Trooper", Equipment::STATE_AIMED, Equipment::STATE_AIMED, {}},
      {"empty hands take the primary", "HT Trooper", -1, -1, {{HCMD_HALT, 0}, {HCMD_SELECT_SLOT, 1}, {HCMD_HALT, 1}}},
      {"without a primary, the secondary", "HT Scout", -1, -1, {{HCMD_HALT, 0}, {HCMD_SELECT_SLOT, 4}, {HCMD_HALT, 1}}},
      {"nothing to draw queues nothing", "HT Hostage", -1, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Human_Server* h = Spawn(c.tmpl, 0, 0);
    ASSERT_NE(h, nullptr);
    // A negative state stands for empty hands, which have to be made so, because the template may
    // put an item there.
    if (c.currentState < 0)
      h->SetCurrentItem(nullptr);
    else
      h->GetCurrentItem()->SetState(c.currentState, 1000);
    h->DrawWeapon();
    // With empty hands there is no item whose state could be read, so the queue alone is checked.
    if (c.stateAfter >= 0) {
      EXPECT_EQ(h->GetCurrentItem()->state, c.stateAfter);
    }
    EXPECT_EQ(Commands(h), c.queued);
  }
}

// Runs each pair of zone and human through all effects of a rescue: type, visibility, path, voice
// and collision. The cases that must not rescue check that the same things are left alone.
TEST_F(MapEntities, RescueZonesTakeTheirKindWithinAMetre) {
  Begin();
  const uint32_t hostageVoice = Utils::HashString("vox_cmdr_host_sec");
  const uint32_t suspectVoice = Utils::HashString("vox_cmdr_susp_sec");
  struct Case {
    const char* what;
    const char* zone;
    const char* human;
    float distance;
    bool rescued;
    uint32_t voice;
  } cases[] = {
      {"a hostage at 0.99 m", "MT Zone", "MT Hostage", 0.99f, true, hostageVoice},
      {"a hostage at 1 m", "MT Zone", "MT Hostage", 1.0f, false, 0},
      {"a troopers' VIP", "MT Zone", "HT VIP", 0.5f, true, hostageVoice},
      {"a suspects' VIP", "MT Zone", "MT VIP Suspect", 0.5f, true, suspectVoice},
      {"a civilian at a hostage zone", "MT Zone", "MT Civilian", 0.5f, false, 0},
      {"a civilian at a civilian zone", "MT Civilian Zone", "MT Civilian", 0.5f, true, 0},
      {"a hostage at a civilian zone", "MT Civilian Zone", "MT Hostage", 0.5f, false, 0},
      {"a trooper", "MT Zone", "HT Trooper", 0.5f, false, 0},
  };
  float x = -40.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    x += 8.0f;
    // Distances are along x from the zone's position, as Plain gives it no outline. The limit
    // itself is outside: 0.99 m rescues and 1.0 m does not. The zones stand 8 m apart, so a human
    // left behind cannot reach the next one.
    auto* zone = dynamic_cast<RescueZone_Server*>(Plain(c.zone, Vector3(x, 0, 0)));
    Human_Server* h = Spawn(c.human, x + c.distance, 0.0f);
    ASSERT_NE(zone, nullptr);
    ASSERT_NE(h, nullptr);
    const Vector3 to(x + 5.0f, 0.0f, 0.0f);
    // Gives the human somewhere to go, so that the empty path after a rescue is a result and not
    // just the starting state.
    h->SetPath(&to, 1);
    const int32_t typeBefore = h->humanType;
    // The second update must not repeat anything. A second voice would show in the list compared
    // below.
    zone->Update(20);
    zone->Update(20);  // once rescued, never again
    EXPECT_EQ(h->humanType, c.rescued ? int32_t(HUMAN_RESCUED) : typeBefore);
    EXPECT_EQ(h->fogOfWarVisibility == FOW_HIDDEN_FOREVER, c.rescued);
    EXPECT_EQ(h->path.Count() == 0, c.rescued);
    std::vector<uint32_t> voices;
    for (const auto& [event, bytes] : Events(h->id)) {
      if (event != ENTITYEVENT_SOUND) continue;
      BitPacker in;
      in.Init(const_cast<uint8_t*>(bytes.data()), int32_t(bytes.size()));
      // The sound event holds the position as three floats, then the source's id and the hash of
      // the sound, 32 bits each. y and z are read just to get to the id.
      EXPECT_EQ(in.ReadFloatRaw(), h->position.x);
      in.ReadFloatRaw();
      in.ReadFloatRaw();
      EXPECT_EQ(in.ReadBits(32), h->id);
      voices.push_back(in.ReadBits(32));
    }
    // A civilian is rescued without a voice, so an empty list is expected there as well as for
    // those not rescued.
    EXPECT_EQ(voices, c.voice ? std::vector<uint32_t>{c.voice} : std::vector<uint32_t>{});
    if (h->collisionSlot >= 0) {
      // Without collision once rescued: the slot and its shapes answer no query.
      EXPECT_EQ(server->collisionWorld->GetSlot(h->collisionSlot)->flags == 0, c.rescued);
      // A ray from 3 m straight down through the human. It has to hit one who was not rescued,
      // which also shows that a miss after a rescue is due to the removed collision and not to a
      // badly aimed ray.
      CollisionWorld::sRay ray;
      ray.origin = Vector3(h->position.x, 3.0f, h->position.z);
      ray.direction = Vector3(0, -1, 0);
      ray.maxDistance = 5.0f;
      ray.flagsMask = PHYSICS_ANY;
      EXPECT_EQ(server->collisionWorld->RaycastAny(ray), !c.rescued);
    }
  }
}

// Floors and roofs are hit from above and let rays from below through, whichever way round their
// outline is listed. That is why each template is tried with the same square in both directions.
TEST_F(MapEntities, FloorsAndRoofsStopRaysFromAbove) {
  Begin();
  // The last point repeats the first, so the 4 m square takes five points.
  const char* anticlockwise = "p0=\"-2 0 -2\" p1=\"2 0 -2\" p2=\"2 0 2\" p3=\"-2 0 2\" p4=\"-2 0 -2\"";
  const char* clockwise = "p0=\"-2 0 -2\" p1=\"-2 0 2\" p2=\"2 0 2\" p3=\"2 0 -2\" p4=\"-2 0 -2\"";
  struct Case {
    const char* tmpl;
    const char* outline;
    float height;
    uint32_t mask;
  } cases[] = {
      {"MT Floor", anticlockwise, 0.0f, PHYSICS_ANY},
      {"MT Floor", clockwise, 0.0f, PHYSICS_ANY},
      {"MT Roof", anticlockwise, 3.0f, PHYSICS_BLOCKS_VISION},
      {"MT Roof", clockwise, 3.0f, PHYSICS_BLOCKS_VISION},
  };
  float x = -40.0f;
  for (const Case& c : cases) {
    // Compares pointers, not text, which works because the table holds these very pointers.
    SCOPED_TRACE(std::string(c.tmpl) + (c.outline == clockwise ? " clockwise" : " anticlockwise"));
    x += 10.0f;
    Entity_Server* e = Place(std::string("<Entity template=\"") + c.tmpl + "\" pos=\"" + std::to_string(x) + " " +
                             std::to_string(c.height) + " 0\"><PolyShape num=\"5\" " + c.outline +
                             "/></Entity>");
    ASSERT_NE(e, nullptr);
    CollisionWorld::sHit hit;
    CollisionWorld::sRay down;
    // The point (0.5, 0.3) is off both diagonals of the square, so the hit does not hang on an
    // edge that two triangles might share. From 4 m above, the surface must be met at a distance
    // of 4.
    down.origin = Vector3(x + 0.5f, c.height + 4.0f, 0.3f);
    down.direction = Vector3(0, -1, 0);
    down.maxDistance = 10.0f;
    down.flagsMask = c.mask;
    ASSERT_TRUE(server->collisionWorld->Raycast(down, hit));
    EXPECT_EQ(hit.entity, e);
    EXPECT_NEAR(hit.distance, 4.0f, 1e-3f);
    // Keeps the length of 10 m and the mask. Starting 4 m below, the ray is long enough to pass
    // the surface, so a miss is down to the side it comes from.
    CollisionWorld::sRay up = down;
    up.origin.y = c.height - 4.0f;
    up.direction = Vector3(0, 1, 0);
    EXPECT_FALSE(server->collisionWorld->RaycastAny(up));
  }
  EXPECT_FALSE(log.Has("[Error]"));
}

// Two reservations are kept apart. SetReservedBy does not hide the pickup from the AI, while a set
// reservingHumanId does, even from the very human whose id it holds.
TEST_F(MapEntities, PickupsTheAIHasNotReservedAreSeen) {
  Begin(At("HT Pickup", 2, 3, 0) + At("HT Suspect", 3, 0, 0));
  auto* pickup = dynamic_cast<EquipmentPickup_Server*>(server->GetEntity(2));
  Human_Server* suspect = Get(3);
  ASSERT_NE(pickup, nullptr);
  ASSERT_NE(suspect, nullptr);
  EXPECT_FALSE(pickup->unreachable);
  EXPECT_EQ(pickup->reservingHumanId, 0u);
  EXPECT_EQ(pickup->reservationTime, -1);
  // The plan's reservation of the entity is another matter.
  pickup->SetReservedBy(suspect->id);
  // Cleared before each look, so events from the start of the map or from the previous look cannot
  // be mistaken for the result.
  suspect->brain->ClearEvents();
  suspect->OnSeeEntity(pickup);
  EXPECT_EQ(Pending(suspect), (std::vector<std::pair<int32_t, uint32_t>>{{AI::SEE_EQUIPMENT, 2}}));
  pickup->reservingHumanId = suspect->id;
  suspect->brain->ClearEvents();
  suspect->OnSeeEntity(pickup);
  EXPECT_TRUE(Pending(suspect).empty());
}

// The cases share one slot and build on each other: each starts from the owner and loadout that
// the one before left, so their order matters.
TEST_F(MapEntities, DeploySlotsChangeOnlyForTheirOwner) {
  Begin(At("HT Deploy", 2, 0, 0));
  auto* slot = dynamic_cast<DeploySlot_Server*>(server->GetEntity(2));
  ASSERT_NE(slot, nullptr);
  uint8_t loadout[3] = {7, 8, 9};
  // A new packer for every event, since reading moves its position and a reused one would not
  // start at the first byte.
  auto send = [&](uint32_t sender, int32_t event) {
    BitPacker in;
    in.Init(loadout, sizeof(loadout));
    slot->Net_OnEntityEvent(sender, event, 0, &in);
  };
  // Senders and owners are bits, one per client: 4 is client 2 and 2 is client 1. An owner value
  // of 15 has all four bits set and marks the slot as free. Event 19 claims, 20 frees, and the
  // size is that of the 3 byte loadout.
  struct Case {
    const char* what;
    uint32_t sender;
    int32_t event;
    uint32_t owners;
    int32_t size;
  } cases[] = {
      {"client 2 claims the free slot", 4, 19, 4, 3},
      {"client 1 cannot take it over", 2, 19, 4, 3},
      {"client 1 cannot free it", 2, 20, 4, 3},
      {"another event changes nothing", 4, 21, 4, 3},
      {"client 2 frees it", 4, 20, 15, 0},
      {"then client 1 may claim it", 2, 19, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    send(c.sender, c.event);
    EXPECT_EQ(slot->ownerBits, c.owners);
    EXPECT_EQ(slot->loadoutSize, c.size);
  }
  // Freed, the snapshot ends with a size of 0.
  send(2, 20);
  uint8_t buffer[64];
  BitPacker out;
  out.Init(buffer, sizeof(buffer));
  slot->WriteSnapshot(&out);
  // The position is taken in bits, because BytesUsed counts whole bytes and would hide a few bits
  // too many at the end.
  const int32_t bits = out.bytePos * 8 + out.bitPos;
  BitPacker in;
  in.Init(buffer, out.BytesUsed());
  in.ReadVector3Raw();
  in.ReadQuaternion();
  in.ReadBit();
  in.ReadBit();
  in.ReadBit();
  EXPECT_EQ(in.ReadBits(16), 0u);
  // Having read the transform, three flags and the size, the reader must stand exactly where the
  // writer stopped: no loadout bytes follow a size of 0.
  EXPECT_EQ(in.bytePos * 8 + in.bitPos, bits);

  // A loadout too big for the slot, over and over: one line a second.
  std::vector<uint8_t> huge(1000, 1);
  for (int i = 0; i < 5; ++i) {
    BitPacker big;
    big.Init(huge.data(), int32_t(huge.size()));
    slot->Net_OnEntityEvent(4, ENTITYEVENT_DEPLOY_ASSIGN, 0, &big);
  }
  // The slot was free, so client 2 was entitled to claim it and the size alone is the reason for
  // the refusal. Nothing of the loadout is kept, not even a part that would fit.
  EXPECT_EQ(slot->loadoutSize, 0);
  EXPECT_EQ(log.Count("does not fit slot"), 1);
}
}  // namespace
