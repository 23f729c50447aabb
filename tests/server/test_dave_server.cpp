// Doors on the server: which way they swing, where obstacles stop them, how
// they move and settle, what their collision becomes, the lock and the tools
// that end it, kicks and breaches with their noise, statistics, knock-back
// and splinters, charge blasts, sliding doors, broken data, and what clients
// read of them.
#include <cmath>

#include "common/collisionworld/collisionworld.h"
#include "door_test_support.h"

using namespace dtest;
using hutest::At;

namespace {

constexpr const char* kIdentity = "1 0 0 0 1 0 0 0 1";
constexpr const char* kQuarterTurn = "0 0 1 0 1 0 -1 0 0";

class Doors : public DoorWorld {};

Vector3 LocalZ(const Entity_Common* e) {
  const Matrix3 r = e->GetRotation();
  return Vector3(r[2], r[5], r[8]);
}

TEST_F(Doors, SwingsAwayFromTheOpener) {
  StartDoors(Placed("DT Door", 20, 0, 0, kIdentity) + Placed("DT Door", 21, 10, 0, kQuarterTurn));
  struct Case {
    uint32_t door;
    float dx, dz;  // the opener, from the door's hinge
    float sign;    // of the target angle
    int32_t side;
  };
  const Case cases[] = {
      {20, 0.5f, 2.0f, +1.0f, 0},   // in front (+z): pushed to -z
      {20, 0.5f, -2.0f, -1.0f, 1},  // behind
      {20, 3.0f, 0.0f, -1.0f, 1},   // in the door's plane counts as behind
      {21, 2.0f, 0.5f, 0.0f, -1},   // turned door: by its own z axis
      {21, -2.0f, 0.5f, 0.0f, -1},
  };
  for (const Case& c : cases) {
    Dave_Server* door = Door(c.door);
    ASSERT_NE(door, nullptr);
    const Vector3 opener = door->position + Vector3(c.dx, 0, c.dz);
    const float s = Dot(opener - door->position, LocalZ(door));
    ASSERT_TRUE(door->Open(opener, nullptr, Dave_Server::MODE_OPEN, nullptr));
    EXPECT_FALSE(door->Open(opener, nullptr, Dave_Server::MODE_OPEN, nullptr));  // already opening
    const float sign = c.sign != 0.0f ? c.sign : (s > 0.0f ? 1.0f : -1.0f);
    EXPECT_FLOAT_EQ(door->targetAngle, sign * 170.0f) << c.door << " " << c.dx << " " << c.dz;
    if (c.side >= 0) { EXPECT_EQ(door->openingSide, c.side); }
    Settle(door);
    // The leaf ends on the far side of its closed plane.
    const Vector3 leaf = door->GetBoundsCenter() - door->closedPose.GetTranslation();
    EXPECT_LT(Dot(leaf, door->GetClosedLocalZ()) * (s > 0.0f ? 1.0f : -1.0f), 0.0f) << c.door;
    door->Close();
    Settle(door);
    EXPECT_EQ(door->state, int32_t(Dave_Server::STATE_CLOSED));
  }
}

TEST_F(Doors, ObstaclesPastTheFreeSwingStopItShort) {
  // The block's face at x = -0.6 crosses only the outermost probe's path
  // between 85 and 170 degrees; the stub stands inside the first 85 degrees.
  StartDoors(Placed("DT Plain Door", 20, 0, 0, kIdentity) + At("DT Block", 30, -1.1f, -0.775f) +
             Placed("DT Plain Door", 21, 10, 0, kIdentity) + At("DT Stub", 31, 10.3f, -0.8f));
  const float r = 0.85f, a85 = 85.0f * 0.017453292f, a170 = 170.0f * 0.017453292f;
  const float ax = r * std::cos(a85), bx = r * std::cos(a170);
  const float expected = (ax + 0.6f) / (ax - bx) * 85.0f + 85.0f - 12.566371f;

  Dave_Server* blocked = Door(20);
  ASSERT_TRUE(blocked->Open(Vector3(0.5f, 0, 2), nullptr, Dave_Server::MODE_OPEN, nullptr));
  EXPECT_NEAR(blocked->targetAngle, expected, 0.01f);
  EXPECT_NEAR(blocked->LimitSwing(170.0f, 0.5f), 170.0f, 1e-6f);  // the inner probes pass
  Dave_Server* free = Door(21);
  ASSERT_TRUE(free->Open(Vector3(10.5f, 0, 2), nullptr, Dave_Server::MODE_OPEN, nullptr));
  EXPECT_FLOAT_EQ(free->targetAngle, 170.0f);
  // A swing that never leaves the first 85 degrees is never limited.
  EXPECT_FLOAT_EQ(blocked->LimitSwing(80.0f, 0.85f), 80.0f);
  // The swing time follows the limited angle.
  EXPECT_EQ(blocked->movementTimeRemaining, int32_t(expected / 170.0f * 1000.0f));
}

TEST_F(Doors, OvershootsThenSettlesExactlyWithCollisionFollowing) {
  StartDoors(Placed("DT Door", 20, 0, 0, kIdentity));
  Dave_Server* door = Door(20);
  CollisionWorld* world = server->collisionWorld;
  auto solidHit = [&](int32_t ignored) {
    CollisionWorld::sRay ray;
    ray.origin = Vector3(0.5f, 1.0f, 2.0f);
    ray.direction = Vector3(0, 0, -1);
    ray.maxDistance = 4.0f;
    ray.flagsMask = PHYSICS_SOLID;
    ray.ignoredSlot = ignored;
    return world->RaycastAny(ray);
  };
  ASSERT_TRUE(solidHit(-1));
  ASSERT_TRUE(door->Open(Vector3(0.5f, 0, -2), nullptr, Dave_Server::MODE_OPEN, nullptr));
  float furthest = 0.0f;
  int32_t ticks = 0;
  while (door->moving && ticks < 100) {
    door->Update(20);
    ++ticks;
    furthest = std::min(furthest, door->currentAngle);
    if (door->moving) { EXPECT_EQ(door->state, int32_t(Dave_Server::STATE_OPENING)); }
  }
  EXPECT_EQ(ticks, 50);  // 170 of 170 degrees at 1000 ms
  EXPECT_LT(furthest, -170.0f);
  EXPECT_EQ(door->currentAngle, -170.0f);
  EXPECT_EQ(door->state, int32_t(Dave_Server::STATE_OPEN));
  // Open: no longer solid, and a query that ignores the door leaves it so.
  const uint32_t open = door->GetPhysicsFlags();
  EXPECT_EQ(open & PHYSICS_SOLID, 0u);
  EXPECT_TRUE(open & PHYSICS_BLOCKS_MOVEMENT);
  EXPECT_FALSE(solidHit(door->collisionSlot));
  EXPECT_FALSE(solidHit(-1));

  door->Close();
  EXPECT_EQ(door->state, int32_t(Dave_Server::STATE_CLOSING));
  float past = 0.0f;
  while (door->moving) {
    door->Update(20);
    past = std::max(past, door->currentAngle);
  }
  EXPECT_GT(past, 0.0f);
  EXPECT_EQ(door->currentAngle, 0.0f);
  EXPECT_EQ(door->state, int32_t(Dave_Server::STATE_CLOSED));
  EXPECT_EQ(door->GetPhysicsFlags(), door->entityTemplate->physicsFlags);
  EXPECT_TRUE(solidHit(-1));
  // Back exactly in its closed pose.
  EXPECT_EQ(door->position, door->closedPose.GetTranslation());
}

TEST_F(Doors, HingeMatrixAtRightAnglesIsExact) {
  StartDoors(Placed("DT Door", 20, 0, 0, kIdentity));
  Dave_Server* door = Door(20);
  struct Case {
    float angle;
    int32_t side;
    float c, s;
    float pivotZ;  // the moving pivot's z: the side pivot's share of the swing
  };
  const float k = 90.0f / 170.0f;
  const Case cases[] = {
      {90.0f, 0, 0.0f, 1.0f, -0.05f * k},
      {-90.0f, 1, 0.0f, -1.0f, 0.05f * k},
      {0.0f, 0, 1.0f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    door->openingSide = c.side;
    const Matrix4 m = door->GetHingeMatrix(c.angle);
    EXPECT_EQ(m[0], c.c);
    EXPECT_EQ(m[2], c.s);
    EXPECT_EQ(m[8], -c.s);
    EXPECT_EQ(m[10], c.c);
    EXPECT_EQ(m[5], 1.0f);
    EXPECT_FLOAT_EQ(m[11], c.pivotZ);
    EXPECT_EQ(m[15], 1.0f);
  }
}

TEST_F(Doors, TheToolDecidesHowAnUnlockEnds) {
  struct Case {
    const char* tool;  // null: none
    bool opens;
    int32_t storedAfter;
    int32_t lockpicks, breaches;
  };
  const Case cases[] = {
      {"DT Lockpick", false, 0, 1, 0},
      {"DT Pick Gun", false, 0, 1, 0},
      {"DT Crowbar", true, 300, 0, 1},
      {"DT Hammer", true, 0, 0, 1},
      {nullptr, true, 0, 0, 1},
  };
  StartDoors("");
  int32_t id = 100;
  for (const Case& c : cases) {
    g_CurrentGame = server;
    auto* door = dynamic_cast<Dave_Server*>(server->CreateEntity("DT Locked Door", nullptr));
    ASSERT_NE(door, nullptr);
    door->SetTransform(1.0f, Vector3(float(id % 10) * 3.0f, 0, 8), Matrix3());
    door->Init();
    Human_Server* picker = Trooper(door->position.x + 0.5f, 7);
    door->SetReservedBy(picker->id);
    door->tool = c.tool ? g_ObjectLibrary->FindEquipment(Utils::HashString(c.tool)) : nullptr;
    door->SetUnlockTime(300, true);
    door->Update(200);
    EXPECT_TRUE(door->IsLocked()) << (c.tool ? c.tool : "none");
    EXPECT_EQ(door->unlockTimeRemaining, 100);
    door->Update(200);
    EXPECT_FALSE(door->IsLocked()) << (c.tool ? c.tool : "none");
    EXPECT_FALSE(door->IsUnlockRunning());
    EXPECT_EQ(door->IsOpenOrOpening(), c.opens) << (c.tool ? c.tool : "none");
    if (c.opens) { EXPECT_EQ(door->openMode, int32_t(Dave_Server::MODE_FORCED)); }
    EXPECT_EQ(door->unlockTimeStored, c.storedAfter) << (c.tool ? c.tool : "none");
    EXPECT_EQ(Stat(picker, TROOPERSTAT_DAVE_LOCKPICKS), c.lockpicks) << (c.tool ? c.tool : "none");
    EXPECT_EQ(Stat(picker, TROOPERSTAT_DAVE_FORCED_BREACHES), c.breaches) << (c.tool ? c.tool : "none");
    ++id;
  }
}

TEST_F(Doors, AnInterruptedUnlockKeepsItsTimeAndResumes) {
  StartDoors(Placed("DT Locked Door", 20, 0, 0, kIdentity));
  Dave_Server* door = Door(20);
  door->SetUnlockTime(1000, true);
  door->Update(300);
  EXPECT_TRUE(door->Open(Vector3(0.5f, 0, 2), nullptr, Dave_Server::MODE_KICK, nullptr));
  EXPECT_EQ(door->unlockTimeStored, 700);
  EXPECT_EQ(door->unlockTimeRemaining, 0);
  EXPECT_TRUE(door->IsLocked());
  // Resumed from where it stopped; a restart replaces it.
  door->SetUnlockTime(5000, false);
  EXPECT_EQ(door->unlockTimeRemaining, 700);
  door->StopUnlock();
  door->SetUnlockTime(5000, true);
  EXPECT_EQ(door->unlockTimeStored, 5000);
  EXPECT_EQ(door->unlockTimeRemaining, 5000);
  // No time at all still ends, at the next update.
  door->SetUnlockTime(0, true);
  EXPECT_TRUE(door->IsUnlockRunning());
  door->Update(20);
  EXPECT_FALSE(door->IsLocked());
}

TEST_F(Doors, OnlyATrooperMakesNoiseCountsKnocksBackAndSplinters) {
  // The door at the origin; behind it a suspect and a hostage in its swing
  // (the suspect beyond the leaf's reach, free to be pushed) and a suspect
  // outside it.
  StartDoors(Placed("DT Door", 20, 0, 0, kIdentity) + At("HT Suspect", 30, 0.0f, -1.6f) +
             At("HT Hostage", 31, -0.2f, -0.5f) + At("HT Suspect", 32, 2.0f, -2.0f));
  Human_Server* trooper = Trooper(0.5f, 1.5f);
  Human_Server* hostile = Spawn("HT Suspect", 0.5f, 2.5f);
  struct Case {
    Human_Server* opener;
    int32_t mode;
    std::vector<float> noises;
    int32_t kicked, forced, splinters;
    bool knocked;
  };
  const Case cases[] = {
      {trooper, Dave_Server::MODE_OPEN, {6.0f}, 0, 0, 0, false},
      {trooper, Dave_Server::MODE_KICK, {18.0f}, 1, 0, 4, true},
      {trooper, Dave_Server::MODE_FORCED, {}, 0, 1, 4, true},
      {trooper, 3, {}, 0, 0, 0, false},
      {hostile, Dave_Server::MODE_KICK, {}, 0, 0, 0, false},
  };
  Dave_Server* door = Door(20);
  door->SetReservedBy(trooper->id);
  for (const Case& c : cases) {
    server->GetClient(0)->unreliableQueue.Clear();
    server->GetClient(0)->reliableQueue.Clear();
    const std::string what = std::to_string(c.opener->humanType) + " mode " + std::to_string(c.mode);
    for (uint32_t id : {30u, 31u, 32u}) Get(id)->commands.Clear();
    const int32_t splintersBefore = CountOf("DT Splinter");
    const int32_t kickedBefore = Stat(trooper, TROOPERSTAT_DOORS_KICKED);
    const int32_t forcedBefore = Stat(trooper, TROOPERSTAT_DAVE_FORCED_BREACHES);
    ASSERT_TRUE(door->Open(c.opener->position, c.opener, c.mode, nullptr)) << what;
    EXPECT_EQ(door->openMode, c.mode);
    EXPECT_EQ(Noises(), c.noises) << what;
    EXPECT_EQ(Stat(trooper, TROOPERSTAT_DOORS_KICKED) - kickedBefore, c.kicked) << what;
    EXPECT_EQ(Stat(trooper, TROOPERSTAT_DAVE_FORCED_BREACHES) - forcedBefore, c.forced) << what;
    EXPECT_EQ(CountOf("DT Splinter") - splintersBefore, c.splinters) << what;
    // Only the suspect in the swing is knocked back, with a hit of kind 3 from the door.
    EXPECT_EQ(Get(30)->GetHeadCommandType(), c.knocked ? int32_t(HCMD_KNOCKBACK) : int32_t(HCMD_NONE)) << what;
    EXPECT_EQ(Get(31)->commands.IsEmpty(), true) << what;
    EXPECT_EQ(Get(32)->commands.IsEmpty(), true) << what;
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> events = Events(30);
    int32_t hits = 0;
    for (const auto& e : events) {
      if (e.first != ENTITYEVENT_DAMAGE) continue;
      int32_t kind = -1;
      uint32_t attacker = 0;
      float force = 0.0f;
      ReadHit(e.second, &kind, &attacker, &force);
      EXPECT_EQ(kind, 3);
      EXPECT_EQ(attacker, 20u);
      EXPECT_FLOAT_EQ(force, 10.0f);
      ++hits;
    }
    EXPECT_EQ(hits, c.knocked ? 1 : 0) << what;
    door->Close();
    Settle(door);
  }
  // The push: 1.5 m away from the door over "meleeKnockbackTimeMsec".
  Human_Server* suspect = Get(30);
  suspect->commands.Clear();
  const Vector3 before = suspect->position;
  door->Open(trooper->position, trooper, Dave_Server::MODE_KICK, nullptr);
  const Vector3 away = Vector3::Normalized(Vector3(before.x - door->position.x, 0, before.z - door->position.z));
  const Human_Server::sCommand* push = suspect->commands.Head();
  ASSERT_NE(push, nullptr);
  EXPECT_EQ(push->time, server->gameTime + 500);
  EXPECT_NEAR(push->pointA.x, away.x * 1.5f, 1e-5f);
  EXPECT_NEAR(push->pointA.z, away.z * 1.5f, 1e-5f);
  // Its first step comes in the next tick: (480 / 500)^3 of the push.
  Ticks(30);
  const Vector3 moved = suspect->position - before;
  EXPECT_NEAR(Dot(moved, away), 1.5f * 0.884736f, 1e-3f);
}

TEST_F(Doors, AChargeThatLeavesTheDoorStandingBlowsItOpen) {
  StartDoors(Placed("DT Locked Door", 20, 0, 0, kIdentity) + Placed("DT Door", 21, 5, 0, kIdentity));
  Human_Server* trooper = Trooper(0.5f, 2.0f);
  const Equipment_Template* charge = g_ObjectLibrary->FindEquipment(Utils::HashString("DT Charge"));
  const Equipment_Template* hammer = g_ObjectLibrary->FindEquipment(Utils::HashString("DT Hammer"));
  auto blast = [&](Dave_Server* door, const Equipment_Template* source, int32_t kind, float damage) {
    sDamageInfo hit;
    hit.damage = damage;
    hit.kind = kind;
    hit.equipment = const_cast<Equipment_Template*>(source);
    hit.attacker = trooper;
    hit.origin = door->position + Vector3(0.5f, 1, 1);  // the charge on the +z face
    hit.direction = Vector3(0, 0, -1);
    hit.hitPosition = door->position + Vector3(0.5f, 1, 0);
    hit.force = 20.0f;
    door->TakeDamage(hit);
  };
  Dave_Server* door = Door(20);
  // Not a charge, or a charge's kind 0: nothing opens.
  blast(door, hammer, 1, 10.0f);
  blast(door, charge, 0, 10.0f);
  EXPECT_EQ(door->state, int32_t(Dave_Server::STATE_CLOSED));
  blast(door, charge, 1, 99.0f);
  EXPECT_EQ(door->state, int32_t(Dave_Server::STATE_OPENING));
  EXPECT_EQ(door->openMode, int32_t(Dave_Server::MODE_FORCED));
  EXPECT_FLOAT_EQ(door->targetAngle, 170.0f);  // away from the blast
  EXPECT_EQ(door->health, 100.0f);
  EXPECT_EQ(Stat(trooper, TROOPERSTAT_DOORS_BLOWN_UP), 1);
  EXPECT_EQ(CountOf("DT Splinter"), 0);  // the locked door has no splinters to give
  // The other door's splinters fly; a blast that kills goes the usual way.
  blast(Door(21), charge, 2, 50.0f);
  EXPECT_EQ(CountOf("DT Splinter"), 4);
  Dave_Server* other = Door(21);
  other->Close();
  Settle(other);
  blast(other, charge, 1, 100.0f);
  EXPECT_FALSE(other->IsOpenOrOpening());
  EXPECT_EQ(Stat(trooper, TROOPERSTAT_DOORS_BLOWN_UP), 2);
}

TEST_F(Doors, ClientsReadLockMovementTimesModeAndTool) {
  StartDoors(Placed("DT Locked Door", 20, 0, 0, kIdentity));
  Dave_Server* door = Door(20);
  const Equipment_Template* crowbar = g_ObjectLibrary->FindEquipment(Utils::HashString("DT Crowbar"));
  DoorBits b = ReadDoorSnapshot(door);
  EXPECT_TRUE(b.locked);
  EXPECT_FALSE(b.open);
  EXPECT_EQ(b.tool, 0u);

  door->tool = crowbar;
  door->SetUnlockTime(70000, true);
  door->Update(100);
  b = ReadDoorSnapshot(door);
  EXPECT_EQ(b.remaining, 69900);
  EXPECT_EQ(b.stored, 70000);
  EXPECT_EQ(b.tool, crowbar->name.hash);

  door->Open(Vector3(0.5f, 0, 2), nullptr, Dave_Server::MODE_FORCED, crowbar);
  b = ReadDoorSnapshot(door);
  EXPECT_TRUE(b.locked);
  EXPECT_TRUE(b.open);
  EXPECT_EQ(b.remaining, 0);
  EXPECT_EQ(b.stored, 69900);
  EXPECT_EQ(b.mode, 2);
  Settle(door);
  EXPECT_TRUE(ReadDoorSnapshot(door).open);
  door->Close();
  EXPECT_FALSE(ReadDoorSnapshot(door).open);
}

TEST_F(Doors, SlidingDoorsSlideAlongTheirOwnAxis) {
  StartDoors(Placed("DT Sliding Door", 20, 0, 0, kQuarterTurn));
  Dave_Server* door = Door(20);
  const Matrix3 r = door->GetRotation();
  const Vector3 axisX(r[0], r[3], r[6]);
  const Vector3 closed = door->position;
  ASSERT_TRUE(door->Open(Vector3(2, 0, 2), nullptr, Dave_Server::MODE_KICK, nullptr));
  EXPECT_EQ(door->movementTimeRemaining, 500);
  door->Update(250);
  // Half the time: sin(45 degrees) of the way.
  EXPECT_NEAR(Dot(door->position - closed, axisX), -0.95f * 1.0f * 0.70710678f, 1e-4f);
  EXPECT_EQ(Settle(door), 260);
  EXPECT_EQ(door->position - closed, axisX * -0.95f);
  EXPECT_EQ(door->state, int32_t(Dave_Server::STATE_OPEN));
  door->Close();
  Settle(door);
  EXPECT_EQ(door->position, closed);
}

TEST_F(Doors, DoorsThatCannotSwingStillEndTheirMovement) {
  StartDoors(Placed("DT Stuck Door", 20, 0, 0, kIdentity) + Placed("DT Instant Door", 21, 5, 0, kIdentity) +
             Placed("DT Bare Door", 22, 10, 0, kIdentity));
  // A swing of 0 is refused at load, which keeps the default; a door set
  // to one all the same (no swing time to take) still ends its movement.
  EXPECT_TRUE(log.Has("Dave of Entity DT Stuck Door: openAngle=\"0\" is outside 90..270, default kept"));
  Door(20)->openAngle = 0.0f;
  for (uint32_t id : {20u, 21u}) {
    Dave_Server* door = Door(id);
    ASSERT_TRUE(door->Open(door->position + Vector3(0.5f, 0, 2), nullptr, Dave_Server::MODE_OPEN, nullptr));
    EXPECT_EQ(door->movementTimeRemaining, 0);
    door->Update(20);
    EXPECT_EQ(door->state, int32_t(Dave_Server::STATE_OPEN)) << id;
    EXPECT_EQ(door->GetPhysicsFlags() & PHYSICS_SOLID, 0u) << id;
    EXPECT_TRUE(std::isfinite(door->position.x) && std::isfinite(door->currentAngle)) << id;
    door->Close();
    door->Update(20);
    EXPECT_EQ(door->state, int32_t(Dave_Server::STATE_CLOSED)) << id;
  }
  // A model without pivots: one line naming the template; it turns on its origin.
  EXPECT_EQ(log.Count("lacks its pivot nodes"), 1);
  EXPECT_TRUE(log.Has("DT Bare Door"));
  Dave_Server* bare = Door(22);
  EXPECT_EQ(bare->pivot, Vector3());
  bare->Open(bare->position + Vector3(0.5f, 0, 2), nullptr, Dave_Server::MODE_OPEN, nullptr);
  Settle(bare);
  EXPECT_NEAR(bare->position.x, 10.0f, 1e-5f);
}

TEST_F(Doors, KillingADoorSoundsItsKick) {
  StartDoors(Placed("DT Door", 20, 0, 0, kIdentity));
  Door(20)->Kill();
  const auto events = Events(20);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, 0);
  EXPECT_EQ(events[1].first, 2);
  BitPacker in;
  in.Init(const_cast<uint8_t*>(events[1].second.data()), int32_t(events[1].second.size()));
  EXPECT_EQ(in.ReadVector3Raw(), Vector3(0, 0, 0));
  EXPECT_EQ(in.ReadBits(32), 20u);
  EXPECT_EQ(in.ReadBits(32), Utils::HashString("dt_kick"));
}

}  // namespace
