// A trooper at a door he has just opened, on The Consulate's own map: the
// insurgent of the left room in line with the doorway is hit within a second
// or two of game time; the same man standing inside to one side of the door
// is behind the wall for the trooper (and the trooper for him), so neither
// sees the other and nobody fires, though the map shows him.
#include "mission_test_support.h"

using namespace svtest;

namespace {

sRecruit Rifleman(float x, float z) {
  return {"Rangers",
          "Assault",
          At(x, z),
          {{INVENTORY_PRIMARY_WEAPON, "M4 Carbine"}, {INVENTORY_SECONDARY_WEAPON, "Pistol"}, {INVENTORY_ARMOR, "Plate Carrier"}}};
}

class DoorwaySight : public MissionRig {
 protected:
  // The game time of the first hit the human takes within the limit (0: none).
  int32_t RunUntilHit(Human_Server* h, int32_t limitMs) {
    const float health = h->health;
    const int32_t end = server->gameTime + limitMs;
    while (server->gameTime < end && Results().empty()) {
      Frames(1);
      if (h->health < health) return server->gameTime;
    }
    return 0;
  }
};

TEST_F(DoorwaySight, ATrooperFiresThroughTheDoorHeOpenedAtTheManInLineWithItNotAtOneBesideIt) {
  const Vector3 front = At(0, -6.2f), frontDoor = At(0, -5), west = At(-4.5f, 0.4f), westDoor = At(-4.5f, 1);
  struct Case {
    const char* what;
    bool moved;     // the insurgent stands inside, to one side of the door
    Vector3 where;  // where he stands then
  };
  const Case cases[] = {
      {"in line with the doorway, where the map puts him", false, {}},
      {"beside the door, left of it inside the room", true, At(-7.5f, 2.5f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Load("data/maps/consulate.xml", 1));
    Human_Server* insurgent = HumanOf("Grunt Insurgent");
    ASSERT_NE(insurgent, nullptr);
    if (c.moved) {
      Matrix3 r;
      insurgent->GetRotation(r);
      insurgent->SetTransform(1.0f, c.where, r);
    }
    troopers = DeploySquad({Rifleman(-0.5f, -20)});
    Human_Server* trooper = troopers[0];
    ASSERT_NE(trooper, nullptr);
    SendPlan(trooper, {{At(-0.5f, -20), At(0, -10), front, At(-1, -2), At(-4.5f, -0.8f), west},
                       {PlanAction(ACTIONWP_DAVE_OPEN, 2, front, DoorNear(frontDoor)),
                        PlanAction(ACTIONWP_DAVE_OPEN, 5, west, DoorNear(westDoor))}});
    auto* door = dynamic_cast<Dave_Server*>(server->GetEntity(DoorNear(westDoor)));
    ASSERT_NE(door, nullptr);
    Run(40000, [&] { return door->IsOpenOrOpening(); });
    ASSERT_TRUE(door->IsOpenOrOpening());
    const int32_t opened = server->gameTime;

    if (!c.moved) {
      const int32_t hit = RunUntilHit(insurgent, 5000);
      ASSERT_NE(hit, 0) << "no shot in 5 s";
      EXPECT_LE(hit - opened, 2000) << "the first hit came " << hit - opened << " ms after the door opened";
      continue;
    }
    // The wall between them: neither sees the other, nobody fires.
    bool seen = false;
    for (int i = 0; i < 5000 / kStepMs; ++i) {
      Frames(1);
      for (uint32_t id : trooper->seenEntities) seen |= id == insurgent->id;
      for (uint32_t id : insurgent->seenEntities) seen |= id == trooper->id;
    }
    EXPECT_FALSE(seen);
    EXPECT_LT(insurgent->position.x, -6.0f) << "he left the wall's shadow";
    EXPECT_FALSE(insurgent->IsActive()) << "the players' map no longer shows him";
    EXPECT_FLOAT_EQ(insurgent->health, 100.0f);
    EXPECT_FLOAT_EQ(trooper->health, 100.0f);
  }
}

}  // namespace
