#pragma once
// Fixtures of the plan tests: a trooper carrying rifle, pistol, grenade,
// charge, spy camera, crowbar, lockpick and dynamic hammer; doors (high and
// low, and one locked that takes a second to pick and six to pry), two window panes in a row, an obstacle that gives cover, a wall, a
// suspect, a hostage and a trooper whose brain can be kept busy; doors set
// open, shut or locked; real charges and projectiles placed by the tests; and a readable form of a
// human's command queue.
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "human_test_support.h"
#include "server/actionwp_server/actionwp_server.h"
#include "server/actionwp_server/planworld.h"
#include "server/ai/activity.h"
#include "server/ai/ai_brain.h"
#include "server/entities/dave_server.h"
#include "server/entities/explosivecharge_server.h"
#include "server/entities/projectile_server.h"

namespace pltest {

using hutest::At;

// Slots of the trooper's kit.
constexpr int32_t kRifle = 1, kPistol = 4, kHammer = 7, kGrenade = 8, kCharge = 9, kCamera = 10, kCrowbar = 11,
                  kLockpick = 12;

inline const char* kPlanEquipment = R"(<Equipment>
  <Grenade name="PT Grenade" category="grenade" inventoryBinding="UtilityPouch" quantity="2"/>
  <Grenade name="PT Empty Grenade" category="grenade" inventoryBinding="UtilityPouch" quantity="0"/>
  <ExplosiveCharge name="PT Charge" inventoryBinding="UtilityPouch" quantity="1">
    <Params bodyTemplate="PT Charge Body"/>
  </ExplosiveCharge>
  <SpyCamera name="PT Camera" inventoryBinding="SupportGear"/>
  <Crowbar name="PT Crowbar" inventoryBinding="SupportGear"/>
  <Lockpick name="PT Lockpick" inventoryBinding="SupportGear"/>
  <DynamicHammer name="PT Hammer" inventoryBinding="SupportGear"/>
</Equipment>)";

inline const char* kPlanTemplates = R"(<Entities>
  <Entity name="PT AI Trooper" type="Human">
    <PhysicalParams health="100" blocksMovement="true"/>
    <Human type="GoodGuy"><Brain startingBehavior="HTGuard"/>
      <Mobility><MoveSpeed defaultMetersPerSec="3" min="1" max="6"/><TurnSpeed defaultMetersPerSec="10" min="2" max="20"/></Mobility>
    </Human>
    <RenderObject3D model="data/models/ht/human.cvm"/>
  </Entity>
  <Entity name="PT Door" type="Dave">
    <PhysicalParams health="100" blocksMovement="true"/>
    <RenderObject3D model="data/models/pt/door.cvm"/>
  </Entity>
  <Entity name="PT Locked Door" type="Dave">
    <PhysicalParams health="100" blocksMovement="true"/>
    <Dave locked="true" openAngle="90" openCloseTimeMsec="500" lockPickTimeMsec="1000" breachTimeMsec="6000"/>
    <RenderObject3D model="data/models/pt/door.cvm"/>
  </Entity>
  <Entity name="PT Low Door" type="Dave">
    <PhysicalParams health="100" blocksMovement="true"/>
    <RenderObject3D model="data/models/pt/lowdoor.cvm"/>
  </Entity>
  <Entity name="PT Pane" type="Window">
    <PhysicalParams health="1"/>
    <Breakable breakOnDamage="bullet"/>
    <RenderObject3D model="data/models/pt/pane.cvm"/>
  </Entity>
  <Entity name="PT Cover" type="BasicEntity">
    <PhysicalParams blocksMovement="true" usableCover="true"/>
    <RenderObject3D model="data/models/ht/crate.cvm"/>
  </Entity>
  <Entity name="PT Grenade Target" type="GrenadeTarget"><PhysicalParams solid="false"/></Entity>
  <Entity name="PT Charge Body" type="ExplosiveCharge"><PhysicalParams solid="false"/></Entity>
  <Entity name="PT Grenade Body" type="Projectile"><PhysicalParams solid="false"/></Entity>
</Entities>)";

// One queued command as the tests compare it.
struct Cmd {
  int32_t type = HCMD_NONE;
  int32_t slot = 0;
  uint32_t target = 0;
  int32_t time = 0;
  Vector3 a, b;
};

inline std::string Describe(const Cmd& c) {
  std::ostringstream s;
  s << HumanCommand_GetName(c.type);
  if (c.slot) s << " slot " << c.slot;
  if (c.target) s << " target " << c.target;
  if (c.time) s << " time " << c.time;
  if (!IsInvalidPoint(c.a)) s << " a(" << c.a.x << " " << c.a.y << " " << c.a.z << ")";
  if (!IsInvalidPoint(c.b)) s << " b(" << c.b.x << " " << c.b.y << " " << c.b.z << ")";
  return s.str();
}

// The queue as text, one command a line, e.g. "HCMD_HALT\nHCMD_SELECT_SLOT slot 8\n...".
inline std::string Queue(const Human_Server* h) {
  std::string out;
  for (uint32_t i = 0; i < h->commands.Count(); ++i) {
    const Human_Server::sCommand& r = h->commands.At(i);
    Cmd c;
    c.type = r.type;
    c.slot = r.slot;
    c.target = r.target;
    c.time = r.type == HCMD_HALT || r.type == HCMD_LOCK_FACING || r.type == HCMD_WAIT ? r.time : 0;
    c.a = r.pointA;
    c.b = r.pointB;
    out += Describe(c) + "\n";
  }
  return out;
}

// Real charges and projectiles the tests place (doors answer for themselves).
struct WorldState {
  GameServer* server = nullptr;
  uint32_t chargeId = 0;
  uint32_t projectileId = 0;

  // A charge placed on its target at the point, as a placing human leaves it.
  ExplosiveCharge_Server* PlaceCharge(const Vector3& at, uint32_t targetId) {
    auto* c = dynamic_cast<ExplosiveCharge_Server*>(server->CreateEntity("PT Charge Body", nullptr));
    if (!c) return nullptr;
    c->targets.Add(targetId);
    c->SetTransform(1.0f, at, Matrix3());
    c->Init();
    chargeId = c->id;
    return c;
  }
  ExplosiveCharge_Server* Charge() const {
    return chargeId ? dynamic_cast<ExplosiveCharge_Server*>(server->GetEntity(chargeId)) : nullptr;
  }
  // Went off (or otherwise went): gone or marked.
  bool ChargeGone() const {
    const ExplosiveCharge_Server* c = Charge();
    return !c || c->markedForDeletion;
  }
  void RemoveCharge() {
    if (ExplosiveCharge_Server* c = Charge()) c->markedForDeletion = true;
  }
  // A grenade of the owner in flight that goes off in `ms`.
  Projectile_Server* Throw(Human_Server* owner, int32_t ms) {
    auto* p = dynamic_cast<Projectile_Server*>(server->CreateEntity("PT Grenade Body", nullptr));
    if (!p) return nullptr;
    p->SetOwner(owner);
    p->timeToDetonation = ms;
    projectileId = p->id;
    return p;
  }
  void Land() {
    if (Entity_Common* p = projectileId ? server->GetEntity(projectileId) : nullptr) p->markedForDeletion = true;
  }
};

class PlanWorldTest : public hutest::HumanWorld {
 protected:
  void SetUp() override {
    HumanWorld::SetUp();
    // Doors turn on their edge at x = -0.5.
    const std::string pivots =
        "helper \"dave_rotate\" pos -0.5 0 0\nhelper \"dave_rotate_left\" pos -0.5 0 -0.05\n"
        "helper \"dave_rotate_right\" pos -0.5 0 0.05\n";
    hutest::WriteModel("data/models/pt/door.cvm",
                       "mesh \"door\"\n" + pivots + "box at 0 1.2 0 half 0.5 1.2 0.05\nshape box at 0 1.2 0 half 0.5 1.2 0.05\n");
    hutest::WriteModel("data/models/pt/lowdoor.cvm", "mesh \"door\"\n" + pivots +
                                                         "box at 0 0.75 0 half 0.5 0.75 0.05\nshape box at 0 0.75 0 half 0.5 0.75 0.05\n");
    hutest::WriteModel("data/models/pt/pane.cvm",
                       "mesh \"pane\"\nbox at 0 1.5 0 half 0.02 1 0.4\nshape box at 0 1.5 0 half 0.02 1 0.4\n");
  }

  // The map of the entities with the plan templates and kit loaded.
  void StartPlan(const std::string& entities) {
    templates.LoadText(kPlanTemplates);
    hutest::LoadEquipment(kPlanEquipment);
    Start(entities);
    world.server = server;
  }

  // A trooper at (x, z) facing +x with the whole kit; rifle in hand.
  Human_Server* Trooper(float x, float z, const char* tmpl = "HT Trooper") {
    Human_Server* h = Spawn(tmpl, x, z);
    if (!h) return nullptr;
    const char* kit[][2] = {{"PT Hammer", "7"},  {"PT Grenade", "8"}, {"PT Charge", "9"},
                            {"PT Camera", "10"}, {"PT Crowbar", "11"}, {"PT Lockpick", "12"}};
    for (const auto& k : kit) h->inventory.Equip(k[0], std::atoi(k[1]), h);
    h->commands.Clear();
    return h;
  }

  // A straight path along x from the human's position: points every metre.
  void WalkLine(Human_Server* h, int32_t points) {
    h->path.Resize(0);
    for (int32_t i = 1; i <= points; ++i) h->path.AddPoint(Vector3(h->position.x + float(i), 0, h->position.z));
    h->path.currentIndex = 0;
  }

  sActionWPData Action(int32_t type, int32_t pathIndex, const Vector3& at, uint32_t target = 0, int32_t slot = 0) {
    return svtest::PlanAction(type, pathIndex, at, target, slot);
  }

  // A waypoint put straight into the human's plan, started and run once.
  ActionWP_Server* RunOnce(Human_Server* h, const sActionWPData& a) {
    ActionWP_Server* wp = h->AddPlanAction(15, false, true, a);
    if (!wp) return nullptr;
    wp->Begin();
    wp->Run();
    return wp;
  }

  Dave_Server* Door(uint32_t id) { return dynamic_cast<Dave_Server*>(server->GetEntity(id)); }
  // A door at rest, open or shut, locked or not.
  void SetDoor(uint32_t id, bool open, bool locked) {
    Dave_Server* d = Door(id);
    ASSERT_NE(d, nullptr);
    d->state = open ? Dave_Server::STATE_OPEN : Dave_Server::STATE_CLOSED;
    d->locked = locked;
  }

  // A brain with an activity of its own counts as busy; any pooled activity will do.
  void SetBusy(Human_Server* h, bool busy) {
    ASSERT_TRUE(h->brain && h->brain->kind == AI::Brain::KIND_NPC);
    auto* brain = static_cast<AI::BrainNPC*>(h->brain);
    if (busy && !brain->activity) brain->activity = AI::CreateActivity(AI::SWITCH_TO_DEFAULT);
    if (!busy) brain->StopActivity();
  }

  WorldState world;
};

}  // namespace pltest
