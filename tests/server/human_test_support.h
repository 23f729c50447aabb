/*
 * Puts server humans into a small generated map and lets a test drive them by hand. HumanWorld
 * writes the models, animations and behaviours to disk in SetUp; Start then writes the map,
 * indexes the files, loads templates and equipment and creates the server. Elements made by At go
 * into Start, while Spawn adds humans afterwards. From then on the test itself moves time, through
 * Run, RunUntil or Ticks. What players would be told is read back with Messages and Events, once
 * ConnectClient0 has claimed a client record.
 */
#pragma once
// Fixtures of the server-human tests: a trooper, suspects, a hostage and a
// VIP; a rifle, a pistol and a grenade; a chair to sit on with an animated
// model; a light crate; walls; a pickup and a deploy slot; the gameplay
// values the humans read; a tiny behaviour file; and a server with a map
// loaded from a list of entity elements.
#include <string>

#include "harness/game_globals.h"
#include "common/animationlibrary/animationlibrary.h"
#include "common/cvm/modellibrary.h"
#include "common/human_snapshot/human_snapshot.h"
#include "core/random.h"
#include "common/pathfinder/pathfinder.h"
#include "cvmtext.h"
#include "server/human_server/human_server.h"
#include "server/actionwp_server/actionwp_server.h"
#include "server_test_support.h"

namespace hutest {

// The rifle refers to the animation set ht_rifle and the entity HT Magazine, so those names must
// stay the same in kAnimationSets and HumanTemplates. Its times all differ from the pistol's
// (change-in 400 against 200, for example), so a measured delay tells which weapon's value was
// used. HT Smoke has quantity 0, the empty counterpart of the two grenades.
inline const char* kEquipment = R"(<Equipment>
  <Firearm name="HT Rifle" category="rifle" inventoryBinding="PrimaryWeapon" animationSet="ht_rifle">
    <ModifiableParams roundsPerMagazine="30" closedBolt="1" numPellets="1" changeInTime="400" changeOutTime="300"
                      reloadEmptyTime="2000" guardTime="200" readyTime="250"/>
    <MobilityModifiers moveSpeedModifierPercent="-10" turnSpeedModifierPercent="-20"/>
    <Params discardWithEntityWhenEmpty="HT Magazine"/>
    <AmmoTypes><Ammo name="HT Ammo"/></AmmoTypes>
  </Firearm>
  <Firearm name="HT Pistol" category="pistol" inventoryBinding="SecondaryWeapon">
    <ModifiableParams roundsPerMagazine="15" numPellets="1" changeInTime="200" changeOutTime="100"
                      reloadEmptyTime="1000" guardTime="100" readyTime="100"/>
    <AmmoTypes><Ammo name="HT Ammo"/></AmmoTypes>
  </Firearm>
  <Ammo name="HT Ammo" inventoryBinding="PrimaryWeaponAmmo"><Params roundsPerSecond="10"/></Ammo>
  <Grenade name="HT Grenade" category="grenade" inventoryBinding="UtilityPouch" quantity="2">
    <ModifiableParams changeInTime="100" changeOutTime="100"/>
  </Grenade>
  <Grenade name="HT Smoke" category="grenade" inventoryBinding="UtilityPouch" quantity="0"/>
  <Armor name="HT Vest" inventoryBinding="Armor" crouchOnUse="true"/>
</Equipment>)";

// Shared by the trooper, scout and suspect templates; the other humans carry no Mobility element.
inline const char* kHumanMobility =
    R"(<Mobility><MoveSpeed defaultMetersPerSec="3" min="1" max="6"/><TurnSpeed defaultMetersPerSec="10" min="2" max="20"/></Mobility>)";

// A function rather than a constant because the mobility text is spliced between the raw string
// pieces. Two entries point at data that must stay undefined: HT Lost starts with the behaviour
// NotLoaded, which kBehaviors does not have, and HT Broken POI uses the handle ht_nothing, which
// no set in kAnimationSets has.
inline std::string HumanTemplates() {
  const std::string mob = kHumanMobility;
  return R"(<Entities>
  <Entity name="HT Trooper" type="Human">
    <PhysicalParams health="100" blocksMovement="true"/>
    <AnimationSet name="ht_human"/>
    <Human type="GoodGuy" unit="Alpha" class="Rifleman" voice="ht_voice">)" +
         mob + R"(
      <Equipment><Primary name="HT Rifle"/><Secondary name="HT Pistol"/></Equipment>
    </Human>
    <RenderObject3D model="data/models/ht/human.cvm"/>
  </Entity>
  <Entity name="HT Scout" type="Human">
    <PhysicalParams health="100" blocksMovement="true"/>
    <AnimationSet name="ht_human"/>
    <Human type="GoodGuy" unit="Alpha" class="Scout" voice="ht_voice">)" +
         mob + R"(
      <Equipment><Secondary name="HT Pistol"/></Equipment>
    </Human>
    <RenderObject3D model="data/models/ht/human.cvm"/>
  </Entity>
  <Entity name="HT Suspect" type="Human">
    <PhysicalParams health="100" blocksMovement="true"/>
    <AnimationSet name="ht_human"/>
    <Human type="BadGuy" voice="ht_bad">
      <Brain startingBehavior="HTGuard" defaultBehavior="HTGuard" combatBehavior="HTFight"/>)" +
         mob + R"(
      <Equipment><Secondary name="HT Pistol"/></Equipment>
    </Human>
    <RenderObject3D model="data/models/ht/human.cvm"/>
  </Entity>
  <Entity name="HT Lost" type="Human">
    <Human type="BadGuy"><Brain startingBehavior="NotLoaded"/></Human>
  </Entity>
  <Entity name="HT Concealed" type="Human">
    <Human type="BadGuy" isConcealed="true"><Brain startingBehavior="HTGuard"/>
      <Equipment><Secondary name="HT Pistol"/></Equipment></Human>
  </Entity>
  <Entity name="HT Executioner" type="Human" fogOfWarVisibility="hidden">
    <Human type="BadGuy"><Brain startingBehavior="HTGuard" combatBehavior="Executioner"/>
      <Traits executionCooldownMs="5000"/><Equipment><Secondary name="HT Pistol"/></Equipment></Human>
  </Entity>
  <Entity name="HT Hostage" type="Human">
    <PhysicalParams health="80"/>
    <Human type="Hostage"><Brain startingBehavior="HTGuard"/></Human>
  </Entity>
  <Entity name="HT VIP" type="Human">
    <Human type="GoodGuy" isVIP="true" unit="Alpha" class="VIP"/>
  </Entity>
  <Entity name="HT Chair" type="POIObject">
    <PhysicalParams solid="false"/>
    <POI animIn="sit_in" anim="sit" animOut="sit_out"/>
    <RenderObject3D model="data/models/ht/chair.cvm"/>
  </Entity>
  <Entity name="HT Laptop" type="POIObject">
    <PhysicalParams solid="false"/>
    <Interactible needsUnequip="true" anim="sit"/>
    <RenderObject3D model="data/models/ht/chair.cvm"/>
  </Entity>
  <Entity name="HT Broken POI" type="POIObject">
    <PhysicalParams solid="false"/>
    <Interactible needsUnequip="true" anim="ht_nothing"/>
  </Entity>
  <Entity name="HT Crate" type="BasicEntity">
    <PhysicalParams physicsEnabled="true" density="5" blocksMovement="true"/>
    <RenderObject3D model="data/models/ht/crate.cvm"/>
  </Entity>
  <Entity name="HT Wall" type="BasicEntity">
    <PhysicalParams blocksMovement="true" blocksVision="true"/>
    <RenderObject3D model="data/models/ht/wall.cvm"/>
  </Entity>
  <Entity name="HT Floor" type="BasicEntity">
    <RenderObject3D model="data/models/ht/floor.cvm"/>
  </Entity>
  <Entity name="HT Magazine" type="BasicEntity">
    <PhysicalParams physicsEnabled="true" density="5"/>
    <RenderObject3D model="data/models/ht/crate.cvm"/>
  </Entity>
  <Entity name="HT Pickup" type="EquipmentPickup">
    <PhysicalParams solid="false"/>
    <EquipmentPickup><Equipment><Item name="HT Rifle"/><Item name="HT Grenade"/></Equipment></EquipmentPickup>
  </Entity>
  <Entity name="HT Deploy" type="DeploySlot"><PhysicalParams solid="false"/></Entity>
  <Entity name="Action Waypoint" type="ActionWaypoint"><PhysicalParams solid="false"/></Entity>
</Entities>)";
}

// The chair's animation: the root turns a quarter and slides 0.5 m over a
// second (11 frames); "sit" keeps still. The root stands at hip height, as a
// skeleton's does.
inline const char* kAnimations = R"(<Animations>
  <Animation name="ht_sit_in"><File name="data/models/ht/sit_in.cvm"/></Animation>
  <Animation name="ht_sit"><File name="data/models/ht/sit.cvm"/></Animation>
  <Animation name="ht_sit_out"><File name="data/models/ht/sit_in.cvm"/></Animation>
  <Animation name="ht_frozen" speed="0"><File name="data/models/ht/sit_in.cvm"/></Animation>
  <Animation name="ht_unkeyed"><File name="data/models/ht/human.cvm"/></Animation>
</Animations>)";

// The sit handles are the ones the chair and laptop name in HumanTemplates. The frozen handle
// leads to a clip with speed 0, and unkeyed to the human mesh, whose description has no animation
// keys. ht_rifle adds no handles of its own and relies on inheriting those of ht_human.
inline const char* kAnimationSets = R"(<AnimationSets>
  <AnimationSet name="ht_human">
    <Animation handle="sit_in" name="ht_sit_in"/>
    <Animation handle="sit" name="ht_sit"/>
    <Animation handle="sit_out" name="ht_sit_out"/>
    <Animation handle="frozen" name="ht_frozen"/>
    <Animation handle="unkeyed" name="ht_unkeyed"/>
  </AnimationSet>
  <AnimationSet name="ht_rifle" inherit="ht_human"/>
</AnimationSets>)";

// HTFight binds nothing itself, so a suspect that switches to combat changes its behaviour's name
// but gains no new activity from this file.
inline const char* kBehaviors = R"(<Behaviors>
  <Behavior name="HTGuard"><Bind evt="IDLE_TICK" activity="IDLE_RELAXED" prio="1"/></Behavior>
  <Behavior name="HTFight" inherit="HTGuard"/>
</Behaviors>)";

// The description is parsed before anything is written, so a malformed one leaves no file behind.
// A failed ASSERT returns from this function only; the caller carries on, with the failure
// recorded.
inline void WriteModel(const std::string& path, const std::string& description) {
  cvmw::Model model;
  std::string error;
  ASSERT_TRUE(cvmw::ParseDescription(description, path, model, error)) << error;
  ASSERT_TRUE(bm2test::WriteFile(path, ""));
  ASSERT_TRUE(cvmw::WriteFile(path, cvmw::Serialize(model)));
}

inline void WriteFixtureFiles() {
  // A human: 0.8 m wide, 1.8 m tall, a box that blocks.
  WriteModel("data/models/ht/human.cvm",
             "mesh \"human\"\nbox at 0 0.9 0 half 0.4 0.9 0.3\nshape box at 0 0.9 0 half 0.3 0.9 0.3\n");
  // Only a drawn box, with no shape line, unlike the crate, wall and floor.
  WriteModel("data/models/ht/chair.cvm", "mesh \"chair\"\nbox at 0 0.4 0 half 0.3 0.4 0.3\n");
  WriteModel("data/models/ht/crate.cvm",
             "mesh \"crate\"\nbox at 0 0.15 0 half 0.15 0.15 0.15\nshape box at 0 0.15 0 half 0.15 0.15 0.15\n");
  // Thin along x (0.2 m) and 8 m long along z, so it stands across the path of a human walking
  // along +x, the way Spawn faces them.
  WriteModel("data/models/ht/wall.cvm", "mesh \"wall\"\nbox at 0 1.5 0 half 0.1 1.5 4\nshape box at 0 1.5 0 half 0.1 1.5 4\n");
  // The centre at -0.5 with a half height of 0.5 puts the top at y = 0, where At and Spawn place
  // things. Its 24 x 24 m match the default map size of Start.
  WriteModel("data/models/ht/floor.cvm", "mesh \"floor\"\nbox at 0 -0.5 0 half 12 0.5 12\nshape box at 0 -0.5 0 half 12 0.5 12\n");
  // Frame 10 is the last of the 11, so the second key ends the clip. ht_sit_out and ht_frozen use
  // this file too, so a change here alters all three.
  WriteModel("data/models/ht/sit_in.cvm",
             "bone \"root\"\nanimation frames 11 length 1\nkey \"root\" 0 pos 0 0.95 0\nkey \"root\" 10 pos 0.5 0.95 0 rot 0 90 0\n");
  WriteModel("data/models/ht/sit.cvm", "bone \"root\"\nanimation frames 2 length 1\nkey \"root\" 0 pos 0 0 0\n");
  bm2test::WriteFile("data/animations/ht_animations.xml", kAnimations);
  bm2test::WriteFile("data/animations/ht_sets.xml", kAnimationSets);
  bm2test::WriteFile("data/ai/ht.xml", kBehaviors);
}

// The gameplay values the humans read.
inline void AddGameplayValues() {
  Dictionary& human = g_ObjectLibrary->humanParams;
  human.Add("crouchDownTimeMsec", 300);
  human.Add("crouchUpTimeMsec", 200);
  human.Add("pickupTimeMsec", 800);
  human.Add("coverBlownMeters", 3);
  // Sound ranges live in a dictionary of their own, apart from humanParams.
  g_ObjectLibrary->soundsRangeMeters.Add("humanDie", 12);
}

// Merges into the shared library, so it can be called more than once: a derived fixture may add
// its own kit before Start adds kEquipment. The element passed on belongs to the local document
// and is gone after the return. Text that does not parse fails the test and merges nothing.
inline void LoadEquipment(const char* text) {
  tinyxml2::XMLDocument doc;
  ASSERT_EQ(doc.Parse(text), tinyxml2::XML_SUCCESS);
  g_ObjectLibrary->MergeEquipments(doc.FirstChildElement("Equipment"));
}

// A map entity element.
inline std::string At(const char* tmpl, int id, float x, float z, const std::string& extra = "") {
  // The buffer holds only the opening tag; extra is appended as a string and may be longer. At("HT
  // Wall", 5, 2, -3) gives a self-closed element with pos="2 0 -3". A non-empty extra follows the
  // closed opening tag, so it must be child elements, not attributes.
  char buffer[256];
  snprintf(buffer, sizeof(buffer), "<Entity template=\"%s\" id=\"%d\" pos=\"%g 0 %g\"%s", tmpl, id, x, z,
           extra.empty() ? "/>" : ">");
  return std::string(buffer) + (extra.empty() ? "" : extra + "</Entity>");
}

// The server pointer is null until Start has run, so a derived fixture may prepare templates and
// equipment before it but must leave Spawn, Run and the message readers until after.
class HumanWorld : public bm2test::GameFixture {
 protected:
  void SetUp() override {
    svtest::MakeInstall();
    WriteFixtureFiles();
  }
  // Loads the catalogue and a map of the entities (24 x 24 m unless given),
  // then runs no tick.
  void Start(const std::string& entities, int width = 24, int height = 24) {
    // The map file must be on disk before the index is built, and templates, equipment and
    // animations must be loaded before LoadMap creates the entities that name them.
    bm2test::WriteFile("data/maps/ht.xml", svtest::MapText("None", entities, width, height));
    svtest::IndexFiles();
    templates.LoadText(HumanTemplates());
    LoadEquipment(kEquipment);
    AddGameplayValues();
    AnimationLibrary::LoadAll();
    // A fixed seed makes random choices repeat from run to run.
    Random_Seed(3);
    server = Own(new GameServer(), g_GameServer);
    ASSERT_EQ(server->LoadMap("data/maps/ht.xml", false), 0);
  }
  // The base fixture goes first because it was handed the server through Own. The animation and
  // model libraries are static, so what they hold would otherwise carry over into the next test.
  void TearDown() override {
    GameFixture::TearDown();
    AnimationLibrary::Clear();
    CModelLibrary::UnloadAll();
  }

  // Null when the id is unused or belongs to something other than a human.
  Human_Server* Get(uint32_t id) { return dynamic_cast<Human_Server*>(server->GetEntity(id)); }
  // A human made at run time, initialised and placed, facing +x.
  Human_Server* Spawn(const char* tmpl, float x, float z) {
    // Gives null if the template does not yield a human, so callers should check the result.
    auto* h = dynamic_cast<Human_Server*>(server->CreateEntity(tmpl, nullptr));
    if (!h) return nullptr;
    Matrix3 r;
    // Only the four x and z cells are set; the rest rely on the default matrix being the identity.
    // The human's own x axis then points along world -z, which keeps this a pure rotation.
    r.m[0] = 0, r.m[2] = 1, r.m[6] = -1, r.m[8] = 0;  // forward (third column) along +x
    // The transform comes first so that Init and OnMapLoaded already see the human in place.
    // OnMapLoaded is called by hand because the map was loaded before this human existed.
    h->SetTransform(1.0f, Vector3(x, 0, z), r);
    h->Init();
    h->OnMapLoaded();
    return h;
  }
  // One update of the human alone after dt milliseconds of game time.
  void Run(Human_Server* h, int32_t dt = 20) {
    // The game clock and tick length are set here because no server tick runs to do it. Nothing
    // else in the world is updated, and serverTime stays where it was.
    server->gameTime += dt;
    server->tickLength = dt;
    h->Update(dt);
  }
  // World ticks of 25 ms with the server clock moving along.
  void Run(int n) {
    // Run(40) covers one second. The run state is left as it is, unlike in Ticks.
    for (int i = 0; i < n; ++i) {
      server->serverTime += 25;
      server->Tick(25);
    }
  }
  // Runs until the predicate holds (true) or the ticks run out.
  template <class Fn>
  bool RunUntil(Fn done, int limit = 800) {
    // The predicate is tested before each tick, so one that already holds costs no time, and once
    // more after the last tick. The default limit of 800 ticks is 20 seconds of server time.
    for (int i = 0; i < limit; ++i) {
      if (done()) return true;
      Run(1);
    }
    return done();
  }
  // Runs world ticks of dt milliseconds.
  void Ticks(int n, int32_t dt = 20) {
    // Forces the running state first, and unlike Run(int) does not move serverTime itself.
    server->runState = RUNSTATE_RUNNING;
    for (int i = 0; i < n; ++i) server->Tick(dt);
  }
  // Every queued message of a type (reliable and unreliable) to client 0.
  std::vector<std::vector<uint8_t>> Messages(int32_t type) {
    return svtest::QueuedMessages(server, type);
  }
  // The entity events of an entity queued to client 0: (event, payload bytes after the header).
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> Events(uint32_t entityId) {
    // Events of all entities share one message type, so the id picks out those of this entity.
    return svtest::EntityEvents(Messages(GameServer::SMSG_ENTITY_EVENT), entityId);
  }
  // Claims client record 0 so queued messages land somewhere to look at.
  void ConnectClient0() {
    // No network connection is made; the record is only marked as in game with a peer. Call it
    // after Start, which creates the server, and before the action whose messages are to be read.
    GameServer::sClient* c = server->GetClient(0);
    c->state = GameServer::CLIENT_IN_GAME;
    c->hasPeer = true;
  }

  // Both recorders are members, so they exist before SetUp and outlast TearDown, and also catch
  // what is reported while the map loads.
  nettest::LogCapture log;
  nettest::ErrorBoxRecorder boxes;
  svtest::Templates templates;
  GameServer* server = nullptr;
};

}  // namespace hutest
