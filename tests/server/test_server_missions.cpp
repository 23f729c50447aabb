// Every shipped mission but the sample house (test_server_sample.cpp plays
// that one) won and lost as a player plans it: the client deploys a squad,
// sends each trooper's path and door actions, and the hostiles are left to
// their brains. A careful plan wins on each seed of a short list; a careless
// one loses the way the mission's rules say.
//
// Adding a mission: one TEST_F below with its winning squad and plans (the
// points in map metres, doors found by DoorNear) and a careless plan, both
// run through Play(); keep the seed list short (each seed is a whole game).
#include <tinyxml2.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

#include "common/objectlibrary/objectlibrary.h"
#include "common/pathfinder/pathfinder.h"
#include "mission_test_support.h"
#include "server/ai/ai_attack.h"

using namespace svtest;

namespace {

constexpr uint32_t kSeeds[] = {1, 2, 3};

sRecruit Rifleman(float x, float z) {
  return {"Rangers",
          "Assault",
          At(x, z),
          {{INVENTORY_PRIMARY_WEAPON, "M4 Carbine"}, {INVENTORY_SECONDARY_WEAPON, "Pistol"}, {INVENTORY_ARMOR, "Plate Carrier"}}};
}

class ShippedMissions : public MissionRig {
 protected:
  void Dump(const char* what) {
    std::printf("---- %s t=%d\n", what, server->gameTime);
    for (Entity_Server* e : OfType("Human")) {
      auto* h = static_cast<Human_Server*>(e);
      const Equipment* item = h->inventory.current;
      std::printf("  %3u %-20s type %d hp %5.1f at (%6.2f, %6.2f) item %s state %d\n", h->id,
                  h->entityTemplate->name.GetText(), int(h->humanType), h->health, h->position.x, h->position.z,
                  item && item->GetTemplate() ? item->GetTemplate()->name.GetText() : "-", item ? int(item->state) : -1);
    }
  }
  // A door opened on the way: its action just past the path point in front of it.
  sActionWPData Open(int32_t pathIndex, const Vector3& before, const Vector3& door) {
    const Vector3 toward = Vector3::Normalized(door - before);
    return PlanAction(ACTIONWP_DAVE_OPEN, pathIndex, before + toward * 0.2f, DoorNear(door));
  }
};

// Office Block (clear the hostiles): one rifleman opens the front door and
// takes the west office, one the east office where the bomber waits, one
// holds the lobby. A lone trooper who walks into the east office meets the
// bomber and the squad is lost with him.
TEST_F(ShippedMissions, TheOfficeBlockIsClearedByAPlannedEntryAndTakesALoneTrooper) {
  const Vector3 front = At(0, -7.2f), frontDoor = At(0, -6), west = At(-5, -1.2f), westDoor = At(-5, 0),
                east = At(5, -1.2f), eastDoor = At(5, 0);
  for (const uint32_t seed : kSeeds) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ASSERT_TRUE(Load("data/maps/office_block.xml", seed));
    ASSERT_NE(HumanOf("Hostile Bomber"), nullptr);
    if (getenv("WATCH")) watch = [this] { Dump("watch"); };
    const std::string outcome =
        Play({Rifleman(-1.5f, -20), Rifleman(-0.5f, -20), Rifleman(0.5f, -20)},
             {{{At(-1.5f, -20), At(-0.3f, -9), front, At(-1, -3), west, At(-5, 2), At(-7, 2.5f), At(-3, 2.5f)},
               {Open(3, front, frontDoor), Open(5, west, westDoor)}},
              {{At(-0.5f, -20), At(0, -10), At(0.5f, -8), At(1, -3), east, At(5, 2), At(7, 3)}, {Open(5, east, eastDoor)}},
              {{At(0.5f, -20), At(0.5f, -10), At(1, -8.5f), At(0, -3), At(-4, -3)}, {}}},
             90000);
    Dump("end");
    EXPECT_EQ(outcome, "@scenario_clear_win");
    EXPECT_GE(Stars(), 1);
    ExpectNoErrors();
  }

  ASSERT_TRUE(Load("data/maps/office_block.xml", 1));
  // A lone trooper with a pistol and no armour walks the lobby to the west office.
  sRecruit lone{"Rangers", "Assault", At(-1.5f, -20), {{INVENTORY_SECONDARY_WEAPON, "Pistol"}}};
  const std::string outcome = Play({lone},
                                   {{{At(-1.5f, -20), At(0, -9), front, At(1, -3), west, At(-5, 2), At(-7, 3)},
                                     {Open(3, front, frontDoor), Open(5, west, westDoor)}}},
                                   60000);
  Dump("careless end");
  EXPECT_EQ(outcome, "@scenario_team_killed");
  EXPECT_EQ(Stars(), 0);
  ExpectNoErrors();
}

// The Depot (bomb defusal): the bomb maker's count is the bomb's timer.
// Three riflemen through the loading gate see him from the yard and stop the
// bomb; two fan out over the hall, one opens the north office. Without a
// plan the squad waits in the yard and the blast through the gate takes it.
TEST_F(ShippedMissions, TheDepotsBombIsStoppedByAPlannedEntryAndTakesASquadThatWaits) {
  for (const uint32_t seed : kSeeds) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ASSERT_TRUE(Load("data/maps/depot.xml", seed));
    Human_Server* maker = HumanOf("Hostile Bomb Maker");
    ASSERT_NE(maker, nullptr);
    const Vector3 office = At(-7.0f, 4.5f), officeDoor = At(-8.0f, 4.5f);
    const std::string outcome =
        Play({Rifleman(-1.5f, -26), Rifleman(-0.5f, -26), Rifleman(0.5f, -26)},
             {{{At(-1.5f, -26), At(-1, -12), At(-2, -3), At(-5, 3), office, At(-11, 4.5f), At(-11, -2.5f)},
               {Open(5, office, officeDoor)}},
              {{At(-0.5f, -26), At(0, -12), At(0, -3), At(-3, -4)}, {}},
              {{At(0.5f, -26), At(1, -12), At(3, -3), At(9, -3), At(11, 4)}, {}}},
             120000);
    Dump("end");
    EXPECT_EQ(outcome, "@scenario_clear_win");
    EXPECT_LT(server->gameTime, 75000) << "before the bomb";
    EXPECT_FALSE(maker->IsAlive());
    EXPECT_GE(Stars(), 1);
    ExpectNoErrors();
  }

  ASSERT_TRUE(Load("data/maps/depot.xml", 1));
  Human_Server* maker = HumanOf("Hostile Bomb Maker");
  ASSERT_NE(maker, nullptr);
  Frames(2);
  // At the first tick he takes the bomb in hand: it arms for his whole count.
  const std::string outcome = Play({Rifleman(-1.5f, -26), Rifleman(0.5f, -26)}, {}, 120000);
  EXPECT_EQ(outcome, "@scenario_team_killed");
  EXPECT_GE(server->gameTime, 75000);
  EXPECT_EQ(Stars(), 0);
  ExpectNoErrors();
}

// Hollow Farm (stop the execution): the executioner's count is the
// hostage's time. Two riflemen cross the yard to the farmhouse, through the
// front room into the back room (one on to the kitchen); one takes the shed
// and then joins the one who takes the barn. A squad that keeps to the road
// leaves her to him.
TEST_F(ShippedMissions, HollowFarmsHostageIsSavedByAPlannedAssaultAndLostToASquadThatWaits) {
  for (const uint32_t seed : kSeeds) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ASSERT_TRUE(Load("data/maps/farmstead.xml", seed));
    Human_Server* executioner = HumanOf("Hostile Executioner");
    Human_Server* hostage = HumanOf("Hostage");
    ASSERT_TRUE(executioner && hostage);
    if (getenv("WATCH")) watch = [this] { Dump("watch"); };
    const Vector3 front = At(17, 6.8f), frontDoor = At(17, 8), back = At(22.5f, 11.8f), backDoor = At(22.5f, 13);
    const Vector3 kitchen = At(15.5f, 11.8f), kitchenDoor = At(15.5f, 13), shed = At(-5.2f, -3.5f), shedDoor = At(-4, -3.5f);
    const std::string outcome = Play(
        {Rifleman(-3, -34), Rifleman(-2, -34), Rifleman(-1, -34), Rifleman(0, -34)},
        {{{At(-3, -34), At(8, -12), front, At(17, 10), back, At(22.5f, 15.5f), At(20, 10.5f), kitchen, At(15.5f, 15.5f)},
          {Open(3, front, frontDoor), Open(5, back, backDoor), Open(8, kitchen, kitchenDoor)}},
         {{At(-2, -34), At(9, -12), At(16, 5), At(19, 10), At(21.5f, 11.5f), At(22.5f, 14.5f), At(20, 16)}, {}},
         {{At(-1, -34), At(-6, -12), shed, At(-1, -3.5f), At(-5.5f, -3.5f), At(-7, 5), At(-9, 11), At(-15, 11)},
          {Open(3, shed, shedDoor)}},
         {{At(0, -34), At(-8, -12), At(-7, 12), At(-14, 12), At(-20, 12)}, {}}},
        150000);
    Dump("end");
    EXPECT_EQ(outcome, "@scenario_clear_win");
    EXPECT_TRUE(hostage->IsAlive());
    EXPECT_FALSE(executioner->IsAlive());
    EXPECT_GE(Stars(), 1);
    ExpectNoErrors();
  }

  ASSERT_TRUE(Load("data/maps/farmstead.xml", 1));
  Human_Server* hostage = HumanOf("Hostage");
  ASSERT_NE(hostage, nullptr);
  const std::string outcome = Play({Rifleman(-3, -34), Rifleman(-2, -34)}, {}, 150000);
  Dump("careless end");
  EXPECT_EQ(outcome, "@scenario_hostage_lose");
  EXPECT_GE(server->gameTime, 100000);
  EXPECT_FALSE(hostage->IsAlive());
  EXPECT_EQ(Stars(), 0);
  ExpectNoErrors();
}

// The Consulate (extract the VIP): the executioner's count is the
// ambassador's time. One rifleman opens the front door and takes the
// ambassador's room, one the office with the next behind him, one walks the
// garden round the back. A squad that waits on the road leaves him to the executioner.
TEST_F(ShippedMissions, TheConsulatesAmbassadorIsSavedByAPlannedEntryAndLostToASquadThatWaits) {
  const Vector3 front = At(0, -6.2f), frontDoor = At(0, -5), west = At(-4.5f, 0.2f), westDoor = At(-4.5f, 1),
                east = At(4.5f, 0.2f), eastDoor = At(4.5f, 1);
  for (const uint32_t seed : kSeeds) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ASSERT_TRUE(Load("data/maps/consulate.xml", seed));
    Human_Server* vip = HumanOf("VIP Hostage");
    ASSERT_NE(vip, nullptr);
    if (getenv("WATCH")) watch = [this] { Dump("watch"); };
    const std::string outcome =
        Play({Rifleman(-1.5f, -20), Rifleman(-0.5f, -20), Rifleman(0.5f, -20), Rifleman(1.5f, -20)},
             {{{At(-1.5f, -20), At(-0.3f, -9), front, At(1, -2), east, At(4.5f, 3), At(2, 5)},
               {Open(3, front, frontDoor), Open(5, east, eastDoor)}},
              {{At(-0.5f, -20), At(0, -10), At(0.3f, -8), At(-1, -2), west, At(-4.5f, 3), At(-6, 5)},
               {Open(5, west, westDoor)}},
              {{At(0.5f, -20), At(0.5f, -10), At(1, -8.5f), At(0, -3), At(-3, -1), At(-4.5f, 2.5f)}, {}},
              {{At(1.5f, -20), At(-12, -10), At(-12.5f, 10), At(12, 10.5f), At(12, -6)}, {}}},
             90000);
    Dump("end");
    EXPECT_EQ(outcome, "@scenario_clear_win");
    EXPECT_TRUE(vip->IsAlive());
    EXPECT_GE(Stars(), 1);
    ExpectNoErrors();
  }

  ASSERT_TRUE(Load("data/maps/consulate.xml", 1));
  Human_Server* vip = HumanOf("VIP Hostage");
  ASSERT_NE(vip, nullptr);
  const std::string outcome = Play({Rifleman(-1.5f, -20), Rifleman(-0.5f, -20)}, {}, 90000);
  Dump("careless end");
  EXPECT_EQ(outcome, "@scenario_target_killed");
  EXPECT_GE(server->gameTime, 60000);
  EXPECT_FALSE(vip->IsAlive());
  EXPECT_EQ(Stars(), 0);
  ExpectNoErrors();
}

// The Villa (abduction): the target must be taken alive. Four riflemen
// take the gate, the hall and both rooms; once his bodyguards are down he
// gives himself up to the troopers he sees, and the player plans the arrest
// for the nearest of them. A lone trooper with a pistol dies at the gate; a
// frag thrown at the target where he gave himself up loses him.
TEST_F(ShippedMissions, TheVillasTargetIsArrestedAliveAfterAPlannedEntryAndLostToAFragOrALoneTrooper) {
  const Vector3 front = At(0, -1.2f), frontDoor = At(0, 0), west = At(-4, 2.8f), westDoor = At(-4, 4),
                east = At(4, 2.8f), eastDoor = At(4, 4);
  // Takes the house with four riflemen (a frag each when asked) until the
  // target gives himself up; the trooper nearest him then.
  const auto takeTheHouse = [&](bool frags) -> Human_Server* {
    std::vector<sRecruit> squad = {Rifleman(-1.5f, -30), Rifleman(-0.5f, -30), Rifleman(0.5f, -30), Rifleman(1.5f, -30)};
    if (frags)
      for (sRecruit& r : squad) r.kit.push_back({INVENTORY_UTILITY_POUCH1, "Frag Grenade"});
    troopers = DeploySquad(squad);
    const std::vector<sTrooperPlan> plans = {
        {{At(-1.5f, -30), At(-1, -12), front, At(1, 2), east, At(4, 6), At(2, 8)},
         {Open(3, front, frontDoor), Open(5, east, eastDoor)}},
        {{At(-0.5f, -30), At(0, -13), At(-0.3f, -2), At(-1, 2), west, At(-4, 7), At(-6, 8)}, {Open(5, west, westDoor)}},
        {{At(0.5f, -30), At(1, -13), At(0.5f, -2.5f), At(-0.5f, 2), At(-6, 2)}, {}},
        {{At(1.5f, -30), At(2, -13), At(1, -2.5f), At(2, 2), At(5, 2), At(4.5f, 5), At(6, 6)}, {}}};
    for (size_t i = 0; i < troopers.size(); ++i)
      if (troopers[i]) SendPlan(troopers[i], plans[i]);
    Human_Server* target = HumanOf("Hostile Target");
    // The arrest is planned once he has given up and no guard of his stands:
    // cornered behind his chair he may give up while one still fights.
    const auto guarded = [&] {
      for (Entity_Server* e : OfType("Human")) {
        const auto* h = static_cast<const Human_Server*>(e);
        if (h != target && h->humanType == HUMAN_BADGUY && h->IsAlive() && !h->secured) return true;
      }
      return false;
    };
    EXPECT_EQ(Run(70000, [&] { return target->surrendered && !guarded(); }), "");
    if (!target->surrendered) return nullptr;
    Human_Server* nearest = nullptr;
    for (Human_Server* t : troopers)
      if (t && t->IsAlive() &&
          (!nearest || (t->position - target->position).Length() < (nearest->position - target->position).Length()))
        nearest = t;
    return nearest;
  };
  for (const uint32_t seed : kSeeds) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ASSERT_TRUE(Load("data/maps/villa.xml", seed));
    Human_Server* target = HumanOf("Hostile Target");
    ASSERT_NE(target, nullptr);
    if (getenv("WATCH")) watch = [this] { Dump("watch"); };
    // His guards down, he gives himself up to the first trooper he sees.
    Human_Server* nearest = takeTheHouse(false);
    ASSERT_TRUE(target->surrendered);
    ASSERT_NE(nearest, nullptr);
    const Vector3 at = target->position + Vector3::Normalized(nearest->position - target->position) * 0.9f;
    SendPlan(nearest, {{nearest->position, at}, {PlanAction(ACTIONWP_ARREST, 1, at, target->id)}});
    const std::string outcome = Run(30000);
    Dump("end");
    EXPECT_EQ(outcome, "@scenario_abduction_win");
    EXPECT_TRUE(target->IsAlive());
    EXPECT_TRUE(target->secured);
    EXPECT_GE(Stars(), 1);
    ExpectNoErrors();
  }

  ASSERT_TRUE(Load("data/maps/villa.xml", 1));
  sRecruit lone{"Rangers", "Assault", At(-1.5f, -30), {{INVENTORY_SECONDARY_WEAPON, "Pistol"}}};
  const std::string outcome = Play({lone}, {{{At(-1.5f, -30), At(0, -12), front, At(2, 2)}, {Open(3, front, frontDoor)}}},
                                   60000);
  Dump("careless end");
  EXPECT_EQ(outcome, "@scenario_team_killed");
  EXPECT_TRUE(HumanOf("Hostile Target")->IsAlive());
  EXPECT_EQ(Stars(), 0);
  ExpectNoErrors();

  ASSERT_TRUE(Load("data/maps/villa.xml", 1));
  Human_Server* target = HumanOf("Hostile Target");
  ASSERT_NE(takeTheHouse(true), nullptr);
  // The trooper who took the target's room, once there, throws a frag at him.
  Human_Server* thrower = troopers[3];
  ASSERT_TRUE(thrower && thrower->IsAlive());
  Run(3000);
  const Vector3 from = thrower->position, step = from + Vector3::Normalized(from - target->position) * 1.5f;
  sActionWPData frag = PlanAction(ACTIONWP_THROW_GRENADE, 1, step, 0, INVENTORY_UTILITY_POUCH1);
  frag.point1 = target->position + Vector3(0, 1.2f, 0);
  frag.point2 = target->position;
  SendPlan(thrower, {{from, step}, {frag}});
  const std::string thrown = Run(20000);
  Dump("grenade end");
  EXPECT_EQ(thrown, "@scenario_target_killed");
  EXPECT_FALSE(target->IsAlive());
  EXPECT_EQ(Stars(), 0);
  ExpectNoErrors();
}

// The Annex (clear the hostiles; the building laid out by the map generator):
// three men wait in the first room behind the south door. Four riflemen
// stack at the door, the first opens it and all go in facing the room's far wall; a lone trooper with
// a pistol who opens it alone is shot.
TEST_F(ShippedMissions, TheAnnexIsClearedByAStackAtItsDoorAndTakesALoneTrooper) {
  const Vector3 before = At(-1.55f, -9.2f), door = At(-1.55f, -8);
  for (const uint32_t seed : kSeeds) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ASSERT_TRUE(Load("data/maps/annex.xml", seed));
    if (getenv("WATCH")) watch = [this] { Dump("watch"); };
    const std::string outcome =
        Play({Rifleman(-3.5f, -20), Rifleman(-2.5f, -20), Rifleman(-1.5f, -20), Rifleman(-0.5f, -20)},
             {{{At(-3.5f, -20), At(-1.8f, -12), before, At(-1.55f, -6.5f), At(-2.5f, -4.5f)}, {Open(2, before, door)}},
              {{At(-2.5f, -20), At(-2.5f, -13), At(-2.2f, -10.5f), At(-1.4f, -7), At(-4, -6), At(-4.5f, -4)}, {}},
              {{At(-1.5f, -20), At(-0.8f, -13), At(-0.8f, -10.5f), At(-1.2f, -7), At(-0.8f, -5.5f), At(-0.8f, -3.8f)}, {}},
              {{At(-0.5f, -20), At(0, -13), At(-0.2f, -11), At(-1.4f, -7.5f), At(-2, -6.5f), At(-2.5f, -5)}, {}}},
             90000);
    Dump("end");
    EXPECT_EQ(outcome, "@scenario_clear_win");
    EXPECT_GE(Stars(), 1);
    ExpectNoErrors();
  }

  ASSERT_TRUE(Load("data/maps/annex.xml", 1));
  sRecruit lone{"Rangers", "Assault", At(-1.5f, -20), {{INVENTORY_SECONDARY_WEAPON, "Pistol"}}};
  const std::string outcome =
      Play({lone}, {{{At(-1.5f, -20), At(-1.6f, -12), before, At(-2, -4)}, {Open(2, before, door)}}}, 60000);
  Dump("careless end");
  EXPECT_EQ(outcome, "@scenario_team_killed");
  EXPECT_EQ(Stars(), 0);
  ExpectNoErrors();
}

// The Annex's first man moved to where he once stood, (-5.5, -2.5), in a copy
// of the map. While they wait the men fidget (an idle animation whose root
// stands at the hips); they stay on the floor, so a trooper 1 to 4 m away has
// them in his line of fire.
TEST_F(ShippedMissions, TheAnnexsMenStayOnTheFloorInTheTroopersLineOfFire) {
  std::string map = bm2test::ReadFile(bm2test::SourceDir() + "/data/maps/annex.xml");
  const std::string first = "id=\"138\" pos=\"-2.5 0 -2.5\"";
  const size_t at = map.find(first);
  ASSERT_NE(at, std::string::npos);
  map.replace(at, first.size(), "id=\"138\" pos=\"-5.5 0 -2.5\"");
  ASSERT_TRUE(bm2test::WriteFile(userFolder + "/data/maps/annex_moved.xml", map));
  g_FileManager->Init();  // the new file is found
  for (const uint32_t seed : kSeeds) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ASSERT_TRUE(Load("data/maps/annex_moved.xml", seed));
    troopers = DeploySquad({Rifleman(-1.5f, -20)});
    ASSERT_NE(troopers[0], nullptr);
    Run(10000);  // the squad stays out: the men only wait
    std::vector<Entity_Server*> men = OfType("Human");
    men.erase(std::remove(men.begin(), men.end(), troopers[0]), men.end());
    ASSERT_EQ(men.size(), 3u);
    for (Entity_Server* man : men) EXPECT_FLOAT_EQ(man->position.y, 0.0f) << "man " << man->id;
    // A trooper east of the moved man at 1, 2.5 and 4 m: the shot reaches him.
    Entity_Common* moved = server->GetEntity(138);
    ASSERT_NE(moved, nullptr);
    for (const float d : {1.0f, 2.5f, 4.0f}) {
      troopers[0]->SetTransform(troopers[0]->scale, At(-5.5f + d, -2.5f), troopers[0]->GetRotation());
      troopers[0]->UpdateCollisionPose();
      const sLineOfFire lof = AI_TraceLineOfFire(troopers[0], Vector3(-1, 0, 0));
      EXPECT_EQ(lof.code, 2) << d << " m";
      EXPECT_EQ(lof.entity, moved) << d << " m";
    }
    ExpectNoErrors();
  }
}

// Harbour Road (protect the VIP): the ambassador is one of the squad, who
// plan his walk. Down the back lane behind the wall, with the troopers
// around him, he reaches his car unseen and the mission is won; sent alone
// along the road, the guard and the warehouse shoot him.
TEST_F(ShippedMissions, HarbourRoadsAmbassadorReachesHisCarByTheLaneAndIsShotOnTheRoad) {
  const std::vector<sRecruit> squad = {Rifleman(-42, -7), Rifleman(-42, -8), Rifleman(-42, -9)};
  for (const uint32_t seed : kSeeds) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ASSERT_TRUE(Load("data/maps/harbour_road.xml", seed));
    Human_Server* vip = HumanOf("VIP Principal");
    ASSERT_NE(vip, nullptr);
    if (getenv("WATCH")) watch = [this] { Dump("watch"); };
    troopers = DeploySquad(squad);
    const std::vector<sTrooperPlan> plans = {{{At(-42, -7), At(-34, -6), At(40, -6)}, {}},
                                             {{At(-42, -8), At(-34, -12), At(40, -12)}, {}},
                                             {{At(-42, -9), At(-38, -9), At(-30, -9), At(38, -9)}, {}}};
    for (size_t i = 0; i < troopers.size(); ++i)
      if (troopers[i]) SendPlan(troopers[i], plans[i]);
    SendPlan(vip, {{vip->position, At(-34, -9), At(42, -8)}, {}});
    const std::string outcome = Run(60000);
    Dump("end");
    EXPECT_EQ(outcome, "@scenario_rescue_win");
    EXPECT_TRUE(vip->IsAlive());
    EXPECT_EQ(vip->humanType, int32_t(HUMAN_RESCUED));
    EXPECT_GE(Stars(), 1);
    ExpectNoErrors();
  }

  ASSERT_TRUE(Load("data/maps/harbour_road.xml", 1));
  Human_Server* vip = HumanOf("VIP Principal");
  ASSERT_NE(vip, nullptr);
  troopers = DeploySquad(squad);
  SendPlan(vip, {{vip->position, At(-38, 0), At(40, 0)}, {}});
  const std::string outcome = Run(90000);
  Dump("careless end");
  EXPECT_EQ(outcome, "@scenario_target_killed");
  EXPECT_FALSE(vip->IsAlive());
  EXPECT_EQ(Stars(), 0);
  ExpectNoErrors();
}

// Every mission the bundles list: its file names only templates and sound
// effects that exist (a broken one is reported with the file and line), the
// server loads it without an "[Error]" line, and with the doors open every
// deploy slot reaches every hostile, hostage and rescue zone.
class ShippedContent : public MissionRig {
 protected:
  // The maps of every bundle file, in order, without repeats.
  static std::vector<std::string> BundledMaps() {
    std::vector<std::string> maps;
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator("data/maps_bundles"))
      if (entry.path().extension() == ".xml") files.push_back("data/maps_bundles/" + entry.path().filename().string());
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
      tinyxml2::XMLDocument doc;
      EXPECT_EQ(doc.LoadFile(file.c_str()), tinyxml2::XML_SUCCESS) << file;
      const tinyxml2::XMLElement* root = doc.RootElement();
      for (const tinyxml2::XMLElement* b = root ? root->FirstChildElement() : nullptr; b; b = b->NextSiblingElement())
        for (const tinyxml2::XMLElement* m = b->FirstChildElement("Map"); m; m = m->NextSiblingElement("Map"))
          if (const char* source = m->Attribute("source");
              source && std::find(maps.begin(), maps.end(), source) == maps.end())
            maps.push_back(source);
    }
    return maps;
  }
  static std::set<std::string> SoundEffectIds() {
    std::set<std::string> ids;
    for (const auto& entry : std::filesystem::directory_iterator("data/sounds/effects")) {
      tinyxml2::XMLDocument doc;
      if (entry.path().extension() != ".xml" || doc.LoadFile(entry.path().c_str()) != tinyxml2::XML_SUCCESS) continue;
      for (const tinyxml2::XMLElement* e = doc.RootElement() ? doc.RootElement()->FirstChildElement("SoundEffect") : nullptr;
           e; e = e->NextSiblingElement("SoundEffect"))
        if (const char* id = e->Attribute("ID")) ids.insert(id);
    }
    return ids;
  }
  // Broken references of the map file, one "file:line: ..." each.
  static std::vector<std::string> BrokenReferences(const std::string& path, const std::set<std::string>& effects) {
    std::vector<std::string> broken;
    tinyxml2::XMLDocument doc;
    if (doc.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) return {path + ": " + doc.ErrorStr()};
    const tinyxml2::XMLElement* list = doc.RootElement() ? doc.RootElement()->FirstChildElement("Entities") : nullptr;
    for (const tinyxml2::XMLElement* e = list ? list->FirstChildElement("Entity") : nullptr; e;
         e = e->NextSiblingElement("Entity")) {
      const std::string at = path + ":" + std::to_string(e->GetLineNum()) + ": ";
      const char* name = e->Attribute("template");
      if (!name || !g_ObjectLibrary->FindEntity(sHashedString(name).hash))
        broken.push_back(at + "no entity template '" + (name ? name : "") + "'");
      for (const tinyxml2::XMLElement* s = e->FirstChildElement("SoundShader"); s; s = s->NextSiblingElement("SoundShader"))
        if (const char* id = s->Attribute("effectID"); id && *id && !effects.count(id))
          broken.push_back(path + ":" + std::to_string(s->GetLineNum()) + ": no sound effect '" + id + "'");
    }
    return broken;
  }
  // The point, or the nearest free spot within 1.5 m when a human, his
  // chair or a crate stands on it; false when there is none.
  bool FreeNear(const Vector3& p, Vector3* out) {
    for (float d = 0.0f; d <= 1.5f; d += 0.25f)
      for (const Vector3& o : {At(0, 0), At(d, 0), At(-d, 0), At(0, d), At(0, -d)})
        if (server->pathfinder->IsFree(p.x + o.x, p.z + o.z, 4)) {
          *out = p + o;
          return true;
        }
    return false;
  }
  // The grid's cells a walker reaches from the point (4-neighbour, as the
  // pathfinder's reachability test), one flood for the whole map.
  std::vector<bool> Flood(const Vector3& from) {
    const Pathfinder& nav = *server->pathfinder;
    const int32_t w = nav.GetWidth(), h = nav.GetHeight();
    std::vector<bool> seen(size_t(w) * size_t(h), false);
    const auto blocked = [&](int32_t c, int32_t r) { return (nav.GetCells()[c + r * w].flags & 4u) != 0; };
    std::vector<int32_t> open;
    const int32_t c0 = nav.ColumnOf(from.x), r0 = nav.RowOf(from.z);
    if (!nav.Inside(c0, r0) || blocked(c0, r0)) return seen;
    open.push_back(c0 + r0 * w);
    seen[size_t(open.back())] = true;
    while (!open.empty()) {
      const int32_t at = open.back();
      open.pop_back();
      const int32_t c = at % w, r = at / w;
      for (const auto& [nc, nr] : {std::pair{c, r - 1}, std::pair{c - 1, r}, std::pair{c + 1, r}, std::pair{c, r + 1}})
        if (nav.Inside(nc, nr) && !seen[size_t(nc + nr * w)] && !blocked(nc, nr)) {
          seen[size_t(nc + nr * w)] = true;
          open.push_back(nc + nr * w);
        }
    }
    return seen;
  }
  bool Reached(const std::vector<bool>& flood, const Vector3& p) {
    Vector3 free;
    if (!FreeNear(p, &free)) return false;
    const Pathfinder& nav = *server->pathfinder;
    const int32_t c = nav.ColumnOf(free.x), r = nav.RowOf(free.z);
    return nav.Inside(c, r) && flood[size_t(c + r * nav.GetWidth())];
  }
};

TEST_F(ShippedContent, EveryBundledMissionLoadsWithItsReferencesAndConnectsItsSpawnsToItsObjectives) {
  const std::vector<std::string> maps = BundledMaps();
  EXPECT_GE(maps.size(), 7u);
  const std::set<std::string> effects = SoundEffectIds();
  for (const std::string& path : maps) {
    SCOPED_TRACE(path);
    for (const std::string& broken : BrokenReferences(path, effects)) ADD_FAILURE() << broken;
    ASSERT_TRUE(Load(path.c_str(), 1));
    ExpectNoErrors();
    EXPECT_NE(server->map->scenario.type, int32_t(SCENARIO_NONE));
    g_CurrentGame = server;  // the grid the doors lift themselves from
    for (Entity_Server* e : OfType("Dave")) e->UpdateNavGridObstacle(false);
    g_CurrentGame = nullptr;
    std::vector<Entity_Server*> objectives = OfType("RescueZone");
    for (Entity_Server* e : OfType("Human"))
      if (static_cast<Human_Server*>(e)->humanType != HUMAN_GOODGUY) objectives.push_back(e);
    const std::vector<Entity_Server*> slots = OfType("DeploySlot");
    ASSERT_FALSE(slots.empty());
    Vector3 start;
    ASSERT_TRUE(FreeNear(slots[0]->position, &start));
    const std::vector<bool> flood = Flood(start);
    for (Entity_Server* slot : slots) EXPECT_TRUE(Reached(flood, slot->position)) << "slot " << slot->id;
    for (Entity_Server* goal : objectives)
      EXPECT_TRUE(Reached(flood, goal->position))
          << goal->entityTemplate->name.GetText() << " " << goal->id << " at (" << goal->position.x << ", "
          << goal->position.z << ")";
  }
}

}  // namespace
