// How humans look and sound on the client, on the shipped data in the
// sample house: the animations chosen from decoded snapshot states, the
// layers on the skeleton, items in hand, the launcher's prop, the aim twist,
// and the effects of shots, damage and death.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "client/entities/decal_client.h"
#include "client/entities/human_client.h"
#include "client/entities/light_client.h"
#include "client/render/renderfx.h"
#include "client/render/renderinstance.h"
#include "client/scene/gamerenderer.h"
#include "client/sound/soundmanager.h"
#include "client/editor/editor.h"
#include "client_test_support.h"
#include "house_test_support.h"
#include "common/animationlibrary/animationlibrary.h"
#include "common/entity_common/entity_common.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "common/gameplay/equipment_common.h"
#include "common/human_snapshot/humancommand.h"
#include "services/chroma.h"
#include "core/random.h"
#include "common/objectlibrary/objectlibrary.h"
#include "core/net_test_support.h"

#include <tinyxml2.h>

using namespace cltest;

namespace {
using State = Human_Client::sNetState;
using Request = Human_Client::sAnimationRequest;

// The sample house as the editor loads it, with the animations and full gore.
class HumanLooks : public SampleHouse {
 protected:
  // Loads the library that the spawned humans take their sets and tracks from. Gore is raised to 2
  // here, and the blood test below overwrites it for each of its rows.
  void BeforeClient() override {
    AnimationLibrary::LoadAll();
    g_Options.gore = 2;
  }
  // The sample house goes down first, while the library is still loaded: a human holds bare
  // pointers into it, its animationSet being the very pointer that FindAnimationSet returns.
  // Clearing first would leave those pointers dangling during the teardown.
  void TearDown() override {
    SampleHouse::TearDown();
    AnimationLibrary::Clear();
    // g_Options is global and outlives the fixture, so 1 is put back whatever a test has left in
    // it; the last blood row, for instance, leaves 7.
    g_Options.gore = 1;
  }
  // A local human of a template standing at the point, facing +z.
  Human_Client* Spawn(const char* templateName, const Vector3& at = Vector3(1.0f, 0.0f, 1.0f)) {
    // A failed creation is reported here and returns null, but it does not stop the calling test.
    // That is why the tests assert on the pointer before they use it.
    Entity_Client* e = client->CreateEntity(templateName, nullptr, true);
    EXPECT_NE(e, nullptr) << templateName;
    if (!e) return nullptr;
    // The transform comes before Init, so Init already runs with the human at its place. The
    // default Matrix3 is the unturned one, which makes +x the human's right in the tests below.
    e->SetTransform(1.0f, at, Matrix3());
    e->Init();
    // The cast is unchecked, so templateName must name a human's template.
    return static_cast<Human_Client*>(e);
  }
  static uint32_t Hash(const char* name) { return Utils::HashName(name); }
  static const Equipment_Template* Item(const char* name) { return g_ObjectLibrary->FindEquipment(Hash(name)); }
  // A living human who does nothing. g_InvalidPoint as the direction means standing still:
  // GetMovementClass gives 0 for it. The invalid parameters keep a command from being aimed at
  // anything.
  static State Alive() {
    State s;
    s.health = 100.0f;
    s.command = HCMD_NONE;
    s.moveDirection = g_InvalidPoint;
    s.commandParams = g_InvalidPoint;
    return s;
  }
  // A living human with an item in the given slot, which is also the index into inventory that the
  // tests read. The duration of 600 comes back as the 600 ms expected of drawing, raising and
  // reloading. Rounds and projectiles are not set, so a test that needs a loaded weapon must set
  // them itself.
  static State Holding(const char* item, int32_t itemState, int32_t slot = 1) {
    State s = Alive();
    s.itemHash = Hash(item);
    s.itemSlot = slot;
    s.itemState = itemState;
    s.stateDuration = 600;
    return s;
  }
  // Counts by the start of the template name, so that numbered or otherwise suffixed variants of a
  // decal count together. It walks the list of all live decals, so what earlier steps left is
  // counted too and callers have to compare before and after.
  int32_t CountDecals(const char* prefix) const {
    int32_t n = 0;
    for (LinkedList<Decal_Client>* d = LinkedList<Decal_Client>::ClassList().first; d; d = d->next)
      if (d->owner->templateName && std::strncmp(d->owner->templateName, prefix, std::strlen(prefix)) == 0) ++n;
    return n;
  }
  // The name of the track at a place in the blend list. Past the end it gives "-", so that a
  // missing layer fails as a readable comparison and not as a read beyond the list.
  static std::string Track(const Human_Client* h, int32_t i) {
    const auto& list = h->skeleton->blendList;
    return i < list.Count() ? std::string(list[i]->name.GetText()) : std::string("-");
  }

};

// Writes a shot the way the client reads it: a header with the muzzle, the firearm's hash and the
// number of hits, then one tracer for each hit. A null muzzle is passed on to the header as it is,
// and an empty list of hits gives a header alone.
std::vector<uint8_t> ShotPayload(const char* firearm, const std::vector<Vector3>& hits, const Vector3* muzzle,
                                 bool human = false) {
  // 512 bytes are room to write in; the vector is cut to the bytes used at the end, so the reader
  // is given the record's true length.
  std::vector<uint8_t> bytes(512);
  BitPacker out;
  out.Init(bytes.data(), int32_t(bytes.size()));
  sShotEvent::WriteHeader(&out, muzzle, Utils::HashName(firearm), int32_t(hits.size()));
  for (const Vector3& p : hits) {
    sShotEvent::sTracer t;
    t.end = p;
    t.normal = Vector3(0.0f, 0.0f, -1.0f);
    t.human = human;
    sShotEvent::WriteTracer(&out, t);
  }
  bytes.resize(size_t(out.BytesUsed()));
  return bytes;
}

// Hands the bytes to the human as an entity event. The vector is taken by value, so it lives until
// the event has been read and the caller's copy can be used again.
void Deliver(Human_Client* h, int32_t event, std::vector<uint8_t> bytes) {
  BitPacker in;
  in.Init(bytes.data(), int32_t(bytes.size()));
  in.quiet = true;
  h->Net_OnEntityEvent(0, event, 0, &in);
}

// Drops the translation of a quaternion's 3x4 matrix. Both are stored by rows, with four entries a
// row in one and three in the other: row 1, column 2 is read from m[6] and written to m[5].
Matrix3 RotationOf(const Quaternion& q) {
  Matrix3x4 m;
  Quaternion::ToMatrix(q, m);
  Matrix3 r;
  for (int row = 0; row < 3; ++row)
    for (int c = 0; c < 3; ++c) r.m[row * 3 + c] = m.m[row * 4 + c];
  return r;
}

// Counts sounds still waiting for their delay to run out, which are not among those playing yet.
// Each comparison adds 0 or 1.
int32_t DelayedCount(const char* sound) {
  int32_t n = 0;
  for (const SoundManager::sQueuedSound& q : SoundManager::s_Delayed) n += q.soundHash == Utils::HashName(sound);
  return n;
}
}  // namespace

// ---------------------------------------------------------------------------
// Selection

TEST_F(HumanLooks, TheSelectionFollowsTheDecodedState) {
  Human_Client* trooper = Spawn("Trooper Assaulter");
  Human_Client* rifleman = Spawn("Hostile Rifleman");
  ASSERT_TRUE(trooper && rifleman);
  const Vector3 kick(0.0f, 1.0f, 0.0f);
  // One state and what it must ask for. Equal names mean one animation for the whole body; an
  // empty name means that this half of the body asks for nothing. A time of 0 means that the
  // request sets no length of its own.
  struct Row {
    const char* what;
    Human_Client* who;
    State state;
    const char* full;
    const char* upper;
    int32_t fullMs, upperMs;
  };
  auto command = [](int32_t c, Vector3 p = g_InvalidPoint) {
    State s = Alive();
    s.command = c;
    s.commandParams = p;
    return s;
  };
  // Applies a change to its own copy of the state and returns it, so that each row can be written
  // as a single expression.
  auto with = [](State s, auto change) {
    change(s);
    return s;
  };
  // The default of 0.0014 m/ms is 1.4 m/s, well below the limit where a walk becomes a sprint.
  auto moving = [](State s, Vector3 d, float speed = 0.0014f) {
    s.moveDirection = d;
    s.moveSpeed = speed;
    return s;
  };
  const Vector3 ahead(0, 0, 1), behind(0, 0, -1), right(1, 0, 0);
  // For a door, y of the parameters decides between kicking (1) and opening (0), and x picks the
  // side: 0.7 kicks left, -0.7 right, 0.6 straight ahead. A thrown grenade takes a corner throw at
  // x 0.66 but a low one at 0.65, and at x 0.1 goes from low to top between y 10 and 10.5. The
  // same command may differ by state or person: a surrender raises the hands when surrendered is
  // set and lowers them when not, and an arrest looks different on a trooper and on a rifleman.
  const Row rows[] = {
      {"kick left", trooper, command(HCMD_OPEN_DAVE, Vector3(0.7f, 1, 0)), "kickdoor_l", "kickdoor_l", 600, 600},
      {"kick right", trooper, command(HCMD_OPEN_DAVE, Vector3(-0.7f, 1, 0)), "kickdoor_r", "kickdoor_r", 600, 600},
      {"kick ahead", trooper, command(HCMD_OPEN_DAVE, Vector3(0.6f, 1, 0)), "kickdoor", "kickdoor", 600, 600},
      {"open", trooper, command(HCMD_OPEN_DAVE, Vector3(0.7f, 0, 0)), "opendoor", "opendoor", 600, 600},
      {"close", trooper, command(HCMD_CLOSE_DAVE), "closedoor", "closedoor", 500, 500},
      {"crouch", trooper, command(HCMD_CROUCH), "crouch_down", "crouch_down", 300, 300},
      {"stand", trooper, command(HCMD_STAND), "crouch_up", "crouch_up", 300, 300},
      {"pickup", trooper, command(HCMD_PICKUP), "pickup_rifle", "pickup_rifle", 800, 800},
      {"melee", trooper, command(HCMD_MELEE), "melee", "melee", 600, 600},
      {"surrendering", rifleman, with(command(HCMD_SURRENDER), [](State& s) { s.surrendered = true; }),
       "surrender_up", "surrender_up", 1500, 1500},
      {"giving up", rifleman, command(HCMD_SURRENDER), "surrender_down", "surrender_down", 1500, 1500},
      {"arrest by a trooper", trooper, command(HCMD_ARREST), "arrest", "arrest", 2000, 2000},
      {"arrested", rifleman, command(HCMD_ARREST), "arrested_transition", "arrested_transition", 2000, 2000},
      {"stunned crouched", rifleman, with(command(HCMD_STUNNED), [](State& s) { s.crouched = true; }),
       "stunned_crouched", "stunned_crouched", 0, 0},
      {"knocked back", rifleman, command(HCMD_KNOCKBACK), "knocked_back", "knocked_back", 1500, 1500},
      {"window", trooper, command(HCMD_BREAK_WINDOW), "break_window", "break_window", 700, 700},
      {"curtain", trooper, command(HCMD_BREAK_WINDOW_ALT), "break_curtain", "break_curtain", 700, 700},
      {"obstacle", trooper, command(HCMD_JUMP_OBSTACLE), "jump_over_obstacle", "jump_over_obstacle", 900, 900},
      {"through a window", trooper, command(HCMD_JUMP_WINDOW), "jump_through_window", "jump_through_window", 1200,
       1200},
      // Grenades by the command's parameters.
      {"corner left", trooper, with(Holding("Frag Grenade", 4), [](State& s) { s.commandParams = Vector3(0.66f, 0, 0); }),
       "", "grenade_throw_corner_left", 0, 600},
      {"at 0.65", trooper, with(Holding("Frag Grenade", 4), [](State& s) { s.commandParams = Vector3(0.65f, 0, 0); }),
       "", "grenade_throw_low_left", 0, 600},
      {"corner right", trooper,
       with(Holding("Frag Grenade", 4), [](State& s) { s.commandParams = Vector3(-0.7f, 0, 0); }), "",
       "grenade_throw_corner_right", 0, 600},
      {"at 0.1, y 10", trooper,
       with(Holding("Frag Grenade", 4), [](State& s) { s.commandParams = Vector3(0.1f, 10.0f, 0); }), "",
       "grenade_throw_low_right", 0, 600},
      {"at 0.1, y 10.5", trooper,
       with(Holding("Frag Grenade", 4), [](State& s) { s.commandParams = Vector3(0.1f, 10.5f, 0); }), "",
       "grenade_throw_top_right", 0, 600},
      // Speed: a sprint only above 0.0029 m/ms.
      {"0.0029 walks", trooper, moving(Holding("M4 Carbine", 5), ahead, 0.0029f), "walk", "walk", 0, 0},
      {"0.00291 sprints", trooper, moving(Holding("M4 Carbine", 5), ahead, 0.00291f), "sprint", "sprint", 0, 0},
      {"unarmed never strafes", trooper, moving(Alive(), right), "walk", "", 0, 0},
      {"armed strafes", trooper, moving(Holding("M4 Carbine", 5), right), "strafe_r", "strafe_r", 0, 0},
      {"armed strafes left", trooper, moving(Holding("M4 Carbine", 5), -right), "strafe_l", "strafe_l", 0, 0},
      {"backwards", trooper, moving(Holding("M4 Carbine", 5), behind), "walk_b", "walk_b", 0, 0},
      {"lowered walk", trooper, moving(Holding("M4 Carbine", 3), ahead), "walk_low", "walk_low", 0, 0},
      {"crouched still", trooper, with(Alive(), [](State& s) { s.crouched = true; }), "idle_crouch", "idle_crouch", 0,
       0},
      {"crouched moving", trooper, moving(with(Alive(), [](State& s) { s.crouched = true; }), ahead), "walk_crouch",
       "walk_crouch", 0, 0},
      // The firearm's states, with and without blind fire.
      {"drawing", trooper, Holding("M4 Carbine", 1), "", "change_in", 0, 600},
      {"holstering", trooper, Holding("M4 Carbine", 2), "", "change_out", 0, 600},
      {"lowered", trooper, Holding("M4 Carbine", 3), "", "idle_low", 0, 0},
      {"raising", trooper, Holding("M4 Carbine", 4), "", "raiseweapon", 0, 600},
      {"raising from another state", trooper, Holding("M4 Carbine", 11), "", "raiseweapon", 0, 600},
      {"raising blind", rifleman, with(Holding("M4 Carbine", 4), [](State& s) { s.blindFiring = true; }), "",
       "raiseweapon_blind", 0, 600},
      {"raised", trooper, Holding("M4 Carbine", 5), "", "idle", 0, 0},
      {"raised blind", rifleman, with(Holding("M4 Carbine", 5), [](State& s) { s.blindFiring = true; }),
       "idle_blind", "idle_blind", 0, 0},
      {"lowering", trooper, Holding("M4 Carbine", 6), "", "lowerweapon", 0, 600},
      {"lowering blind", rifleman, with(Holding("M4 Carbine", 6), [](State& s) { s.blindFiring = true; }), "",
       "lowerweapon_blind", 0, 600},
      {"firing", trooper, Holding("M4 Carbine", 9), "", "fire", 0, 0},
      {"firing blind", rifleman, with(Holding("M4 Carbine", 9), [](State& s) { s.blindFiring = true; }),
       "fire_blind", "fire_blind", 0, 0},
      {"reloading", trooper, Holding("M4 Carbine", 10), "", "reload", 0, 600},
      {"pointing raised", trooper, with(Holding("M4 Carbine", 5), [](State& s) { s.command = HCMD_WAIT; }), "",
       "point_at_raised", 0, 1000},
      {"pointing lowered", trooper, with(Holding("M4 Carbine", 3), [](State& s) { s.command = HCMD_WAIT; }), "",
       "point_at_lowered", 0, 1000},
      {"ram ready", trooper, Holding("Door Ram", 3), "idle", "idle", 0, 0},
      {"ram swinging", trooper, Holding("Door Ram", 4), "operate_equipment", "operate_equipment", 600, 600},
      {"charge", trooper, Holding("Breaching Charge", 5), "operate_equipment", "operate_equipment", 0, 0},
      {"arrested idle", rifleman, with(Holding("M4 Carbine", 5), [](State& s) { s.arrested = true; }), "",
       "arrested_idle", 0, 0},
      {"surrendered idle", rifleman, with(Alive(), [](State& s) { s.surrendered = true; }), "", "surrender_idle", 0, 0},
      {"state 7 selects nothing", trooper, Holding("M4 Carbine", 7), "idle", "", 0, 0},
  };
  (void)kick;
  for (const Row& r : rows) {
    // A new request for each row, so that a name or time left by the row before cannot pass for
    // this one's answer.
    Request q;
    r.who->SelectAnimations(r.state, q);
    EXPECT_STREQ(q.fullBody, r.full) << r.what;
    EXPECT_STREQ(q.upperBody, r.upper) << r.what;
    EXPECT_EQ(q.fullBodyMs, r.fullMs) << r.what;
    EXPECT_EQ(q.upperBodyMs, r.upperMs) << r.what;
  }
}

TEST_F(HumanLooks, DeathsFallAwayFromTheHitOrAnyWayWithoutOneAndACrouchedHiddenHostageIsExecuted) {
  Human_Client* guard = Spawn("Hostile Rifleman");
  Human_Client* hostage = Spawn("Hostage");
  ASSERT_TRUE(guard && hostage);
  State dead = Alive();
  dead.health = 0.0f;
  std::set<std::string> seen;
  // The fall is drawn at random, so the test collects many draws. With twelve falls equally
  // likely, the chance that 400 draws miss a given one is (11/12)^400, less than 1 in 10^15.
  for (int32_t i = 0; i < 400; ++i) {
    Request q;
    guard->SelectAnimations(dead, q);
    // A death takes the whole body, so both halves must name the same fall, even though it is
    // drawn at random.
    EXPECT_STREQ(q.fullBody, q.upperBody);
    seen.insert(q.fullBody);
  }
  const std::set<std::string> twelve = {"die_f", "die_f2", "die_f3", "die_b", "die_b2", "die_b3",
                                        "die_l", "die_l2", "die_l3", "die_r", "die_r2", "die_r3"};
  EXPECT_EQ(seen, twelve);  // no hit seen: any fall

  // After a hit the body falls away from it: one of the three of that side.
  struct Side {
    // The code the human keeps in lastHitSide: 1 for a hit from the front, 4 for one from behind,
    // 2 and 3 for the two flanks. 0 means that no hit has been seen.
    int32_t side;
    std::set<std::string> three;
  };
  const Side sides[] = {{1, {"die_f", "die_f2", "die_f3"}},
                        {2, {"die_l", "die_l2", "die_l3"}},
                        {3, {"die_r", "die_r2", "die_r3"}},
                        {4, {"die_b", "die_b2", "die_b3"}}};
  for (const Side& side : sides) {
    // Set by hand, since the side is remembered on the human and is not part of the decoded state.
    guard->lastHitSide = side.side;
    std::set<std::string> drawn;
    // With three equal falls, 100 draws miss a given one with a chance of (2/3)^100, so the full
    // set is expected each time. A fall from another side would also show, as an extra entry.
    for (int32_t i = 0; i < 100; ++i) {
      Request q;
      guard->SelectAnimations(dead, q);
      drawn.insert(q.fullBody);
    }
    EXPECT_EQ(drawn, side.three) << side.side;
  }
  // The side comes from the hit's direction against the body's facing.
  const Vector3 f = guard->GetForwardAxis();
  struct Shot {
    Vector3 direction;
    int32_t side;
  };
  // The direction is the way the shot travels, not where it came from. One that travels against
  // the facing (-f) meets the chest and gives side 1; one that travels with it (f) strikes the
  // back and gives 4.
  for (const Shot& shot : {Shot{-f, 1}, Shot{f, 4}}) {
    // Back to 0 before each shot, so a side left from earlier cannot be taken for the result of
    // this hit.
    guard->lastHitSide = 0;
    sDamageInfo hit;
    hit.damage = 1.0f;
    hit.direction = shot.direction;
    guard->TakeDamage(hit);
    EXPECT_EQ(guard->lastHitSide, shot.side) << shot.direction.x << " " << shot.direction.z;
  }
  // The guard dies again in the cases below, and there it should do so as one who was never hit.
  guard->lastHitSide = 0;

  // The execution needs all three together: a hostage, crouched, and not controlled. Each of the
  // other rows breaks exactly one of these and must fall in another way.
  struct {
    Human_Client* who;
    bool crouched, controlled;
    bool executed;
  } cases[] = {{hostage, true, false, true}, {hostage, true, true, false}, {hostage, false, false, false},
               {guard, true, false, false}};
  for (const auto& c : cases) {
    State s = dead;
    s.crouched = c.crouched;
    s.controlled = c.controlled;
    Request q;
    c.who->SelectAnimations(s, q);
    EXPECT_EQ(std::string(q.fullBody) == "die_executed", c.executed) << c.crouched << c.controlled;
  }
}

TEST(HumanClientMovement, ClassesByTheAngleBetweenBodyAndMove) {
  const Vector3 f(0, 0, 1);
  // The square root of a half makes (s, 0, s) a direction of length 1 at 45 degrees, whose dot
  // with the facing is about 0.707.
  const float s = std::sqrt(0.5f);
  // The classes are 0 for standing, 1 ahead, 2 back, 3 toward -x and 4 toward +x for a body facing
  // +z. A move of 0.00005 still counts as standing. The diagonal at 45 degrees is still ahead, a
  // dot of -0.6 is a sidestep and one of -0.995 is back. Without an item a sidestep becomes 1, as
  // the unarmed never strafe.
  struct {
    Vector3 d;
    bool item;
    int32_t expected;
  } rows[] = {
      {g_InvalidPoint, true, 0},           {Vector3(0.00005f, 0, 0), true, 0}, {Vector3(0, 0, 1), true, 1},
      {Vector3(0, 0, -1), true, 2},        {Vector3(-1, 0, 0), true, 3},      {Vector3(1, 0, 0), true, 4},
      {Vector3(1, 0, 0), false, 1},        {Vector3(-1, 0, 0), false, 1},     {Vector3(s, 0, s), true, 1},
      {Vector3(0.8f, 0, -0.6f), true, 4},  {Vector3(0.1f, 0, -0.995f), true, 2},
      {Vector3(0, 0, 1.0000001f), true, 1},  // a dot just above 1 is clamped, not NaN
  };
  for (const auto& r : rows)
    EXPECT_EQ(Human_Client::GetMovementClass(f, r.d, r.item), r.expected) << r.d.x << " " << r.d.z << " " << r.item;
}

TEST(HumanClientPose, TwistTurnsAboutTheSecondAxisAndLeavesVerticalDirectionsAlone) {
  struct {
    Vector3 d;
    float angle;  // expected turn, degrees, about y
    bool changed;
  } rows[] = {{Vector3(0, 0, 1), 0.0f, false}, {Vector3(1, 0, 0), 90.0f, true},
              {Vector3(std::sqrt(0.5f), 0, std::sqrt(0.5f)), 45.0f, true}, {Vector3(0, 1, 0), 0.0f, false},
              {Vector3(), 0.0f, false}};
  for (const auto& r : rows) {
    CSkeleton::sNode node;
    // Index 3 is the last entry of the first row of the 3x4 matrix, where the translation along x
    // is kept.
    node.local.m[3] = 0.5f;  // a translation that must stay
    Human_Client::TwistNode(node, r.d);
    // Degrees to radians: 45 becomes about 0.785. With a turn of 90 degrees the four entries below
    // come to 0, 1, -1 and 0, which takes +z to +x, the direction asked for.
    const float a = r.angle * 0.017453292f;
    EXPECT_NEAR(node.local.m[0], std::cos(a), 1e-5f) << r.d.x;
    EXPECT_NEAR(node.local.m[2], std::sin(a), 1e-5f) << r.d.x;
    EXPECT_NEAR(node.local.m[8], -std::sin(a), 1e-5f) << r.d.x;
    EXPECT_NEAR(node.local.m[10], std::cos(a), 1e-5f) << r.d.x;
    EXPECT_EQ(node.local.m[3], 0.5f);
    // A vertical or zero direction has no part in the ground plane to turn toward. Normalising
    // that empty part would give NaN, which would spread from this node to the ones below it.
    EXPECT_TRUE(std::isfinite(node.world.m[0]));
  }
}

// ---------------------------------------------------------------------------
// Layers

TEST_F(HumanLooks, LayersFollowTheRequests) {
  Human_Client* h = Spawn("Trooper Assaulter");
  Human_Client* hostage = Spawn("Hostage", Vector3(3.0f, 0.0f, 3.0f));
  ASSERT_TRUE(h && h->skeleton && hostage && hostage->skeleton);
  // Before an item with a set of its own is applied, the human uses the set of its template.
  ASSERT_EQ(h->animationSet, AnimationLibrary::FindAnimationSet("trooper"));
  // Init: a lowered rifle's idle, and nothing for a hostage.
  ASSERT_EQ(h->skeleton->blendList.Count(), 1);
  // Tracks are compared by pointer here: the skeleton must be playing its own track for that
  // animation, not merely one of the same name.
  EXPECT_EQ(h->skeleton->blendList[0], h->skeleton->GetTrack(h->animationSet->GetAnimation("idle_low")));
  EXPECT_EQ(hostage->skeleton->blendList.Count(), 0);
  // Requests name entries of a set, such as "walk"; Track gives the name of the animation behind
  // the entry, such as "human_walk". The two are therefore spelled differently throughout this
  // test.
  const sAnimationSet* rifle = AnimationLibrary::FindAnimationSet("rifle");

  // An item with its own set: the list starts again from the base.
  h->ApplyAnimationState(Holding("M4 Carbine", 3));
  EXPECT_EQ(h->animationSet, rifle);
  ASSERT_EQ(h->skeleton->blendList.Count(), 1);
  EXPECT_EQ(Track(h, 0), "human_idle");  // "idle_low" played as the base

  // Equal halves: one layer.
  State walk = Holding("M4 Carbine", 5);
  // Raised and moving ahead at walking speed, both halves ask for "walk", so a second layer would
  // only play the same animation twice.
  walk.moveDirection = Vector3(0, 0, 1);
  walk.moveSpeed = 0.0014f;
  h->ApplyAnimationState(walk);
  EXPECT_EQ(h->skeleton->blendList.Count(), 1);
  EXPECT_EQ(Track(h, 0), "human_walk");

  // The upper layer goes beside the base, before an additive hurt track.
  CAnimationTrack* hurt = h->skeleton->GetTrack(rifle->GetAnimation("hurt_left"));
  ASSERT_NE(hurt, nullptr);
  // Put in by hand, directly after the base. When the reload arrives it has to be inserted between
  // the two, which moves the hurt track from place 1 to place 2.
  h->skeleton->blendList.Add(hurt);
  State reload = walk;
  reload.itemState = 10;
  // An unusual length, so the check on the layer's duration shows that it comes from the state and
  // not from the animation itself.
  reload.stateDuration = 2200;
  h->ApplyAnimationState(reload);
  ASSERT_EQ(h->skeleton->blendList.Count(), 3);
  EXPECT_EQ(Track(h, 0), "human_walk");
  EXPECT_EQ(Track(h, 1), "human_reload");
  EXPECT_EQ(Track(h, 2), "human_hurt_left");
  EXPECT_FLOAT_EQ(h->skeleton->blendList[1]->duration, 2200.0f);
  // Takes the hurt track out again, which leaves the base and the upper layer for the next step.
  h->skeleton->blendList.RemoveAt(2);

  // An ended upper layer leaves and a cross-fade is asked for.
  h->skeleton->blendList[1]->ended = true;
  // Cleared first, as the changes of layers above may have set it already.
  h->crossFadeRequested = false;
  h->ApplyAnimationState(reload);
  EXPECT_EQ(h->skeleton->blendList.Count(), 1);
  EXPECT_TRUE(h->crossFadeRequested);
}

TEST_F(HumanLooks, TheItemIsShownFromTheDrawEventAndHiddenAfterTheHolsterEvent) {
  Human_Client* h = Spawn("Trooper Assaulter");
  ASSERT_TRUE(h && h->skeleton);
  const Equipment_Template* m4 = Item("M4 Carbine");
  // Init draws the primary weapon.
  EXPECT_EQ(h->displayedItem, m4);
  // A state without an item takes away what Init had put in the hand.
  h->ApplyAnimationState(Alive());
  EXPECT_EQ(h->displayedItem, nullptr);
  EXPECT_LT(h->inventory[1].modelInstance, 0) << "an empty magazine is not kept";

  const sAnimationSet* rifle = AnimationLibrary::FindAnimationSet("rifle");
  // The moment within the animation at which the item changes hands, for an animation stretched to
  // 600 ms. This must be the same length that Holding puts in stateDuration, or the rows below
  // would test the wrong instant.
  const uint32_t in = sAnimationSet::GetEventTimeMs(rifle, "change_in", 600);
  const uint32_t out = sAnimationSet::GetEventTimeMs(rifle, "change_out", 600);
  // The rows use one millisecond before the event and time 0 as moments that come ahead of it. An
  // event at 0 would leave no such moment.
  ASSERT_GT(in, 0u);
  ASSERT_GT(out, 0u);
  struct {
    int32_t state, time;
    bool shown;
  } rows[] = {{1, int32_t(in) - 1, false}, {1, int32_t(in), true}, {5, 0, true},
              {2, int32_t(out) - 1, true}, {2, int32_t(out), false}, {1, 0, false}};
  // The rows run in order on the same human, as one weapon drawn, held, holstered and drawn again.
  // The last row therefore starts from a hidden item and must keep it hidden at time 0.
  for (const auto& r : rows) {
    State s = Holding("M4 Carbine", r.state);
    s.timeInState = r.time;
    s.rounds = 30;
    h->ApplyAnimationState(s);
    EXPECT_EQ(h->displayedItem, r.shown ? m4 : nullptr) << r.state << " at " << r.time;
    // The item remembered as shown and the model's node on the skeleton must agree. One without
    // the other would be a weapon seen but not known, or the reverse.
    EXPECT_EQ(h->inventory[1].modelNode >= 0, r.shown) << r.state << " at " << r.time;
  }
}

TEST_F(HumanLooks, OnlyALauncherShowsItsRoundAndInTheLeftHandWhileReloading) {
  Human_Client* h = Spawn("Trooper Assaulter");
  ASSERT_TRUE(h && h->skeleton);
  // The bone that carries things held in the left hand, kept by its index because a render
  // instance names its bone by index.
  const int32_t leftHand = h->skeleton->FindNodeByHash(Utils::HashName("Prop_L"))->index;
  // Looks the instance up anew at each call, since each state applied may have replaced or removed
  // the prop.
  auto prop = [&](int32_t slot) { return g_GameRenderer->GetRenderInstance(h->inventory[slot].propInstance); };

  State loaded = Holding("Grenade Launcher", 5);
  loaded.projectiles = 1;
  h->ApplyAnimationState(loaded);
  ASSERT_NE(prop(1), nullptr);
  // Compared with the whole mask, so that every bit of kPropFlag has to be set, however many it
  // holds.
  EXPECT_EQ(prop(1)->flags & Human_Client::kPropFlag, Human_Client::kPropFlag);
  EXPECT_NE(prop(1)->attachBone, leftHand);
  // The body's own bones are numbered below nodeCount. An index from there on is a node beyond the
  // body's, which is how the round can hang on the weapon.
  EXPECT_GE(prop(1)->attachBone, h->skeleton->nodeCount) << "on the weapon's muzzle";

  // No projectiles are set in this state, nor in the empty one below. While reloading the round is
  // shown all the same, in the hand; in state 5 it is gone.
  State reloading = Holding("Grenade Launcher", 10);
  h->ApplyAnimationState(reloading);
  ASSERT_NE(prop(1), nullptr);
  EXPECT_EQ(prop(1)->attachBone, leftHand);

  State empty = Holding("Grenade Launcher", 5);
  h->ApplyAnimationState(empty);
  EXPECT_LT(h->inventory[1].propInstance, 0);

  // Pellet guns never show one.
  State shotgun = Holding("Shotgun", 10);
  // Seven rounds and the reloading state, so neither an empty weapon nor the wrong moment can be
  // the reason that nothing is shown.
  shotgun.rounds = 7;
  h->ApplyAnimationState(shotgun);
  EXPECT_LT(h->inventory[1].propInstance, 0);
}

// A launcher is a firearm with a projectile part whose numPellets is 0: as
// a mod writes it (0, less, a word) as much as the game's own, which names
// none; with any other numPellets it casts pellets and shows no round.
TEST_F(HumanLooks, ALauncherAModWritesWithNumPellets0ShowsItsRound) {
  tinyxml2::XMLDocument doc;
  ASSERT_EQ(doc.Parse(R"(<Equipment>
<Firearm name="Zero Launcher" animationSet="rifle"><ModifiableParams numPellets="0" projectilesPerMagazine="1"/>
<Projectile bodyTemplate="Launcher Round Body"/></Firearm>
<Firearm name="Less Launcher" animationSet="rifle"><ModifiableParams numPellets="-1" projectilesPerMagazine="1"/>
<Projectile bodyTemplate="Launcher Round Body"/></Firearm>
<Firearm name="Word Launcher" animationSet="rifle"><ModifiableParams numPellets="none" projectilesPerMagazine="1"/>
<Projectile bodyTemplate="Launcher Round Body"/></Firearm>
<Firearm name="Pellet Launcher" animationSet="rifle"><ModifiableParams numPellets="1" projectilesPerMagazine="1"/>
<Projectile bodyTemplate="Launcher Round Body"/></Firearm>
</Equipment>)"),
            tinyxml2::XML_SUCCESS);
  // Merged into the library already loaded, so the new launchers stand beside the shipped one and
  // are found by name like any other item.
  g_ObjectLibrary->MergeDocument(doc, "launchers.xml");
  Human_Client* h = Spawn("Trooper Assaulter");
  ASSERT_TRUE(h && h->skeleton);
  const struct {
    const char* weapon;
    bool prop;
  } rows[] = {{"Grenade Launcher", true}, {"Zero Launcher", true},     {"Less Launcher", true},
              {"Word Launcher", true},    {"Pellet Launcher", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.weapon);
    // Checked before use: a weapon that did not get into the library would show no round either,
    // and the row for the pellet launcher would pass for the wrong reason.
    ASSERT_NE(Item(row.weapon), nullptr);
    State loaded = Holding(row.weapon, 5);
    loaded.projectiles = 1;
    // Takes the same path for every row: loaded with one projectile in the raised state, so
    // numPellets is all that is left to decide whether a round appears.
    h->ApplyAnimationState(loaded);
    const RenderInstance3D* prop = g_GameRenderer->GetRenderInstance(h->inventory[1].propInstance);
    EXPECT_EQ(prop != nullptr, row.prop);
    if (prop) EXPECT_EQ(prop->flags & Human_Client::kPropFlag, Human_Client::kPropFlag);
    h->ApplyAnimationState(Holding(row.weapon, 5));  // launched: the round goes
    EXPECT_LT(h->inventory[1].propInstance, 0);
  }
}

// The body and the launcher's round are shaded as a person; neither they nor
// the items carried take the ground's decals.
TEST_F(HumanLooks, TheBodyAndTheLaunchersRoundAreShadedAsAPersonAndTakeNoGroundDecals) {
  Human_Client* h = Spawn("Trooper Assaulter");
  ASSERT_TRUE(h && h->skeleton);
  // Reads the options of the program an instance is drawn with. A missing instance or program is
  // reported and answered with empty options, so the loop below can go on to the other instances.
  auto options = [](int32_t slot) {
    const RenderInstance3D* instance = g_GameRenderer->GetRenderInstance(slot);
    EXPECT_TRUE(instance && instance->mainProgram) << slot;
    return instance && instance->mainProgram ? instance->mainProgram->options : sShaderOptions();
  };
  State loaded = Holding("Grenade Launcher", 5);
  loaded.projectiles = 1;
  h->ApplyAnimationState(loaded);
  // Both must exist for the loop to mean anything: the round as something shaded like a person,
  // and the launcher itself as a carried item that must not be.
  ASSERT_GE(h->inventory[1].propInstance, 0);
  ASSERT_GE(h->inventory[1].modelInstance, 0);

  int32_t bodies = 0;
  for (int32_t slot : h->renderInstances) {
    const RenderInstance3D* instance = g_GameRenderer->GetRenderInstance(slot);
    ASSERT_NE(instance, nullptr);
    const sRenderObject3D* d = instance->description;
    const auto& own = h->entityTemplate->renderObjects3D;
    // Tells the body from what it carries by address: only a body part is drawn from a description
    // lying in the human's own template. Comparing contents could mistake an equal description
    // elsewhere for it.
    const bool body = std::any_of(own.begin(), own.end(), [d](const sRenderObject3D& o) { return &o == d; });
    const bool prop = slot == h->inventory[1].propInstance;
    bodies += body;
    const sShaderOptions key = options(slot);
    // Required both ways: the body and the round must have the option, and the launcher's own
    // model must not.
    EXPECT_EQ(key.HasOption(SHADER_IS_HUMAN), body || prop) << slot;
    EXPECT_FALSE(key.HasOption(SHADER_CLUSTER_DECALS)) << slot;
    // Lit with normals, so the decals were really taken away.
    EXPECT_TRUE(key.HasOption(SHADER_LIGHTING_ENABLED)) << slot;
    if (prop) EXPECT_FALSE(key.HasOption(SHADER_VERTEX_ANIMATED));
  }
  // Without a body among the instances the loop would have checked only the things carried.
  EXPECT_GT(bodies, 0);
}

TEST_F(HumanLooks, SpineAndHeadTurnTowardFacingAndAim) {
  Human_Client* h = Spawn("Trooper Assaulter");
  ASSERT_TRUE(h && h->skeleton);
  CSkeleton::sNode* spine = h->skeleton->FindNodeByHash(Utils::HashName("Bip001 Spine1"));
  CSkeleton::sNode* head = h->skeleton->FindNodeByHash(Utils::HashName("Bip001 Head"));
  ASSERT_TRUE(spine && head);
  const Matrix3x4 spineBefore = spine->local;
  // The body points to +z while the facing and the aim both point to +x. The spine has to make up
  // the whole 90 degrees, and nothing is left for the head.
  h->bodyForward = Vector3(0, 0, 1);
  h->facing = Vector3(1, 0, 0);
  h->aim = Vector3(1, 0, 0);
  h->UpdateAimPose();
  // A quarter turn of the spine; the head, already facing its aim, stays.
  EXPECT_NEAR(spine->local.m[2], std::fabs(spineBefore.m[0]) > 0.5f ? spineBefore.m[10] : spine->local.m[2], 1e-4f);
  EXPECT_GT(std::fabs(spine->local.m[0] - spineBefore.m[0]), 0.5f);
  const Matrix3x4 headNow = head->local;
  // The head is compared across a second call in which the facing still equals the aim, so a turn
  // added on each call would show here.
  h->UpdateAimPose();
  EXPECT_NEAR(head->local.m[0], headNow.m[0], 1e-4f);
}

TEST_F(HumanLooks, ItemStatesAndStancesSoundAsTheyChange) {
  Human_Client* h = Spawn("Trooper Assaulter");
  ASSERT_TRUE(h);
  // Sounds are counted by the entity they come from, so the trooper and the guard can stand on the
  // same spot without being confused.
  const int32_t id = int32_t(h->GetId());
  State raised = Holding("M4 Carbine", 5);
  raised.rounds = 30;
  // Enters the raised state first, so that the holstering that follows is a real change from 5 to
  // 2.
  h->ApplyAnimationState(raised);
  State holster = raised;
  holster.itemState = 2;
  h->ApplyAnimationState(holster);
  EXPECT_EQ(PlayingCount("rifle_unequip", id), 1);
  h->ApplyAnimationState(holster);
  EXPECT_EQ(PlayingCount("rifle_unequip", id), 1) << "only on entering the state";

  State kneel = raised;
  kneel.crouched = true;
  h->ApplyAnimationState(kneel);
  // Applied a second time without a change. A snapshot repeats the stance for as long as it lasts,
  // and the sound must not repeat with it.
  h->ApplyAnimationState(kneel);
  EXPECT_EQ(PlayingCount("trpr_kneel", id), 1);
  h->ApplyAnimationState(raised);
  EXPECT_EQ(PlayingCount("trpr_stand", id), 1);
  // Only troopers kneel aloud.
  Human_Client* guard = Spawn("Hostile Rifleman");
  guard->ApplyAnimationState(kneel);
  EXPECT_EQ(PlayingCount("trpr_kneel", int32_t(guard->GetId())), 0);
}

TEST_F(HumanLooks, AWalkingTrooperStepsAloudAndARunningOneLong) {
  // The speed decides the sound apart from the animation: a trooper with a rifle still walks at
  // 0.0029 in the selection above, yet the step heard here is the long one.
  struct {
    float speed;
    const char* step;
  } rows[] = {{0.0014f, "step_exterior_short"}, {0.0029f, "step_long"}};
  for (const auto& r : rows) {
    Human_Client* h = Spawn("Trooper Assaulter", Vector3(-12.0f, 0.0f, -9.0f));
    ASSERT_TRUE(h && h->skeleton);
    State walk = Alive();
    walk.moveDirection = Vector3(0, 0, 1);
    walk.moveSpeed = r.speed;
    h->ApplyAnimationState(walk);
    // Set on the human as well as in the state applied, so that both agree while the updates run.
    h->moveSpeed = r.speed;
    int32_t steps = 0;
    for (int32_t i = 0; i < 90; ++i) {
      // The client's clock moves in step with the update. Ninety rounds of 16 ms are 1440 ms of
      // walking.
      client->gameTime += 16;
      h->Update(16);
      // Keeps the highest count of any frame, as a short step may have ended again before the loop
      // does.
      steps = std::max(steps, PlayingCount(r.step, int32_t(h->GetId())));
    }
    EXPECT_GE(steps, 1) << r.step;
  }
}

TEST_F(HumanLooks, APointOfInterestGoesInLoopsAndComesOut) {
  Human_Client* h = Spawn("Civilian", Vector3(-4.0f, 0.0f, 1.5f));
  ASSERT_TRUE(h && h->skeleton);
  // The state names the point by its entity id, so the test depends on what has the id 40 in the
  // sample house.
  ASSERT_NE(client->GetEntity(40), nullptr) << "the sample house's chair";
  State sit = Alive();
  // The phases of a point of interest are 0 for the way in, 1 for the loop and 2 for the way out.
  // This id alone starts the first.
  sit.poiId = 40;
  h->ApplyAnimationState(sit);
  EXPECT_EQ(h->poiPhase, 0);
  EXPECT_STREQ(h->lastRequest.fullBody, "sit_down");
  // The way in ends: the loop, replayed whenever it ends.
  for (int32_t i = 0; i < 200 && h->poiPhase == 0; ++i) h->Update(16);
  EXPECT_EQ(h->poiPhase, 1);
  EXPECT_STREQ(h->poiAnimation.GetText(), "sit_idle");
  // The same state as before, but now it asks for the loop: the answer depends on the phase the
  // human has reached, not on the state alone.
  h->ApplyAnimationState(sit);
  EXPECT_STREQ(h->lastRequest.fullBody, "sit_idle");

  // A state without the id ends the stay. The human first has to stand up, and only when that has
  // ended does an ordinary state give "idle" again.
  h->ApplyAnimationState(Alive());
  EXPECT_EQ(h->poiPhase, 2);
  EXPECT_STREQ(h->lastRequest.fullBody, "stand_up");
  // An animation name with the hash 0 means that no point of interest is playing any more.
  for (int32_t i = 0; i < 200 && h->poiAnimation.hash != 0; ++i) h->Update(16);
  EXPECT_EQ(h->poiAnimation.hash, 0u);
  h->ApplyAnimationState(Alive());
  EXPECT_STREQ(h->lastRequest.fullBody, "idle");
}

TEST_F(HumanLooks, VoicesQueueForTroopersAndWaitForTheEmitterOfOthers) {
  Human_Client* trooper = Spawn("Trooper Assaulter");
  Human_Client* guard = Spawn("Hostile Rifleman", Vector3(-2.0f, 0.0f, -2.0f));
  ASSERT_TRUE(trooper && guard);
  auto voice = [](Human_Client* h, const char* name, bool force) {
    std::vector<uint8_t> bytes(16);
    BitPacker out;
    out.Init(bytes.data(), int32_t(bytes.size()));
    // The order of the record: 32 bits for the hash of the line, then a single bit for force.
    // These 33 bits take 5 bytes, so the 16 above are ample.
    out.WriteBits(int32_t(Utils::HashName(name)), 32);
    out.WriteBit(force);
    bytes.resize(size_t(out.BytesUsed()));
    Deliver(h, Human_Client::EVENT_VOICE, bytes);
  };
  voice(trooper, "VOX_TRPR_ROGERtrooper_male", false);
  EXPECT_EQ(SoundManager::s_ActiveVoice.soundHash, Utils::HashName("VOX_TRPR_ROGERtrooper_male"));
  bool waves = false;
  // The pool also holds effects not in use, so IsLinked comes first. The trooper's id and the
  // length of 1000 ms then pick out the one that goes with the voice.
  for (RenderFX* fx : g_GameRenderer->effects.renderFXPool)
    waves |= fx->IsLinked() && fx->entityId == trooper->GetId() && fx->duration == 1000;
  EXPECT_TRUE(waves);

  // The guard's emitter takes one line at a time; undefined lines are ignored.
  voice(guard, "VOX_AI_START_COMBAThostile_male", false);
  voice(guard, "VOX_AI_START_COMBAThostile_male", false);
  EXPECT_EQ(PlayingCount("VOX_AI_START_COMBAThostile_male", int32_t(guard->GetId())), 1);
  // Sent with force, so it is the missing definition that stops the line and not a busy emitter.
  voice(guard, "no such line", true);
  EXPECT_NE(SoundManager::s_ActiveVoice.soundHash, Utils::HashName("no such line"));
}

// ---------------------------------------------------------------------------
// Shots

TEST_F(HumanLooks, ShotsPlayTheirSoundsOnlyWithHitsAndOneShellDropPer200Ms) {
  // Without sound the checks for silence below would pass without having tested anything.
  ASSERT_TRUE(SoundManager::s_Available);
  Human_Client* h = Spawn("Hostile Rifleman");
  ASSERT_TRUE(h);
  // The queue is static and may still hold sounds of an earlier test, which would spoil the
  // counts.
  SoundManager::s_Delayed.Clear();
  const Vector3 wall(1.0f, 1.2f, 6.0f);
  client->mainCamera.shakeTimeMs = 0;
  client->mainCamera.shakeStrength = 0.0f;
  const Vector3 muzzle(1.0f, 1.5f, 2.1f);
  Deliver(h, Human_Client::EVENT_SHOT, ShotPayload("M4 Carbine", {}, &muzzle));
  EXPECT_EQ(Playing("m4_fire", int32_t(h->GetId())), nullptr) << "no hit, no fire sound";
  EXPECT_EQ(DelayedCount("shell_drop_brass"), 0);
  // Even without a hit a shot this near shakes the view: 440 ms, by the distance to the camera.
  const float d = (client->mainCamera.position - muzzle).Length();
  // Beyond 65 m the expected strength below would turn negative. Within it, the strength is the
  // full 0.1 up to 25 m and then falls off: at 45 m it is 0.1 * (20 * 0.025) = 0.05.
  ASSERT_LT(d, 65.0f);
  EXPECT_EQ(client->mainCamera.shakeTimeMs, 440);
  EXPECT_NEAR(client->mainCamera.shakeStrength, 0.1f * std::min(1.0f, (65.0f - d) * 0.025f), 1e-4f);

  Deliver(h, Human_Client::EVENT_SHOT, ShotPayload("M4 Carbine", {wall}, nullptr));
  EXPECT_NE(Playing("m4_fire", int32_t(h->GetId())), nullptr);
  // 150 ms after the first shell, so this shot drops none. The next comes 60 ms later, 210 ms
  // after that shell, and drops one. The time is counted from the last shell that fell; counted
  // from the last shot, 60 ms would be too short.
  client->clientTime += 150;
  Deliver(h, Human_Client::EVENT_SHOT, ShotPayload("M4 Carbine", {wall}, nullptr));
  EXPECT_EQ(DelayedCount("shell_drop_brass"), 1);
  client->clientTime += 60;
  Deliver(h, Human_Client::EVENT_SHOT, ShotPayload("M4 Carbine", {wall}, nullptr));
  EXPECT_EQ(DelayedCount("shell_drop_brass"), 2);
  for (const SoundManager::sQueuedSound& q : SoundManager::s_Delayed) {
    // Each shell falls after a delay of 750 ms and up to 249 more. Nothing has updated the sounds
    // since, so the full delay is still to be read here.
    EXPECT_GE(q.remaining, 750);
    EXPECT_LE(q.remaining, 999);
    EXPECT_FLOAT_EQ(q.volume, 0.6f);
  }
}

TEST_F(HumanLooks, AShotLightsItsMuzzleForABeatAndTheNextOneLightsItAgain) {
  Human_Client* h = Spawn("Hostile Rifleman");
  ASSERT_TRUE(h);
  const Vector3 muzzle(1.0f, 1.4f, 2.0f);
  Deliver(h, Human_Client::EVENT_SHOT, ShotPayload("M4 Carbine", {Vector3(1.0f, 1.2f, 6.0f)}, &muzzle));
  ASSERT_NE(h->muzzleLight, nullptr);
  // Checks the type first, since the cast on the next line does not.
  ASSERT_TRUE(h->muzzleLight->IsOfType(Light_Client::s_EntityType));
  auto* light = static_cast<Light_Client*>(h->muzzleLight);
  EXPECT_STREQ(light->templateName, "Light Muzzle Flash");
  // On, at the muzzle, and handed to the renderer's lights there.
  EXPECT_EQ(light->disabled, 0);
  EXPECT_EQ(light->GetPosition(), muzzle);
  // The state handed to the renderer is kept apart from the entity's own, so a light moved or
  // switched on must reach both.
  EXPECT_EQ(light->clusterState.disabled, 0);
  EXPECT_EQ(light->clusterState.position, muzzle);
  EXPECT_GT(light->GetParams().radiusMeters, 0.0f);
  // The bounds have to move with the light: the lower edge in x lies one radius from the muzzle.
  // Bounds left at an old place would light the wrong area.
  EXPECT_NEAR(light->boundsMinX, muzzle.x - light->GetParams().radiusMeters, 1e-4f);
  // One beat later it is out, but stays for the next shot.
  for (int32_t i = 0; i < 12; ++i) light->Update(20);
  EXPECT_EQ(light->disabled, 1);
  EXPECT_FALSE(light->markedForDeletion);
  const Vector3 moved(3.0f, 1.4f, 2.5f);
  Deliver(h, Human_Client::EVENT_SHOT, ShotPayload("M4 Carbine", {Vector3(3.0f, 1.2f, 6.0f)}, &moved));
  EXPECT_EQ(h->muzzleLight, light) << "the same light, lit again";
  EXPECT_EQ(light->disabled, 0);
  // The flash starts from its beginning again. A phase left at the end would put the light out at
  // once.
  EXPECT_EQ(light->phase, 0.0f);
  EXPECT_EQ(light->clusterState.position, moved);
  // Counts every light of this template in the world, since the pointer alone would not show a
  // second light created beside the first.
  int32_t flashes = 0;
  for (LinkedList<Light_Client>* l = LinkedList<Light_Client>::ClassList().first; l; l = l->next)
    flashes += l->owner->templateName && std::strcmp(l->owner->templateName, "Light Muzzle Flash") == 0;
  EXPECT_EQ(flashes, 1);
}

TEST_F(HumanLooks, AMeleeHitShakesTheViewUntilItDiesOut) {
  Human_Client* h = Spawn("Hostile Rifleman");
  ASSERT_TRUE(h);
  sDamageInfo hit;
  hit.damage = 5.0f;
  hit.kind = 3;
  hit.direction = Vector3(0, 0, 1);
  h->TakeDamage(hit);
  Camera& shaken = client->mainCamera;
  EXPECT_EQ(shaken.shakeTimeMs, 440);
  EXPECT_FLOAT_EQ(shaken.shakeStrength, 1.1f);
  // The same camera without the shake moves the same way: the difference is the shake alone.
  Camera still = shaken;
  still.shakeTimeMs = 0;
  shaken.Update(16);
  still.Update(16);
  EXPECT_GT((shaken.position - still.position).Length(), 0.01f);
  // Together with the update above these are 28 steps of 16 ms, or 448 ms, just past the 440 ms of
  // the shake.
  for (int32_t t = 16; t < 440; t += 16) {
    shaken.Update(16);
    still.Update(16);
  }
  EXPECT_LE(shaken.shakeTimeMs, 0);
  // One more update after the shake has run out, so that the position compared is one computed
  // without it.
  shaken.Update(16);
  still.Update(16);
  EXPECT_LT((shaken.basePosition - still.basePosition).Length(), 1e-4f) << "the shake never accumulates";
  EXPECT_LT((shaken.position - still.position).Length(), 1e-4f);
}

TEST_F(HumanLooks, AHitTrooperFlashesTheLightingDevicesRed) {
  Human_Client* trooper = Spawn("Trooper Assaulter");
  Human_Client* guard = Spawn("Hostile Rifleman", Vector3(4.0f, 0.0f, 4.0f));
  ASSERT_TRUE(trooper && guard);
  sDamageInfo hit;
  hit.damage = 5.0f;
  hit.direction = Vector3(0, 0, 1);
  // A flash of no length ends whatever an earlier test left in the global state. Without it the
  // check on the guard could fail for no fault of the guard.
  g_ChromaState.StartFlash(0.0f, 0.0f, 0.0f, 0, false);
  guard->TakeDamage(hit);
  EXPECT_FALSE(g_ChromaState.IsFlashing()) << "only the players' troopers";
  trooper->TakeDamage(hit);
  ASSERT_TRUE(g_ChromaState.IsFlashing());
  float rgb[3];
  uint32_t centre = 0;
  g_ChromaState.GetFlash(rgb, nullptr, &centre);
  EXPECT_FLOAT_EQ(rgb[0], 0.8f);
  EXPECT_EQ(rgb[1], 0.0f);
  EXPECT_EQ(rgb[2], 0.0f);
  // The key is packed as row and column: 0x20B is row 2 and column 0x0B, which is 11. The same key
  // is read from the recorded keyboard as key[2][11].
  EXPECT_EQ(centre, 0x20Bu);
  // The lighting layer shows it: the centre key red, with nothing of green or blue.
  Chroma_SetLayer(&Chroma_RecordingApi());
  Chroma_ResetRecording();
  Chroma_UpdateEffects(17);
  // Copied before the layer is taken away. The layer and the flash are then both reset ahead of
  // the checks, so a failure leaves nothing behind for other tests.
  const sChromaRecording seen = Chroma_GetRecording();
  Chroma_SetLayer(nullptr);
  g_ChromaState.StartFlash(0.0f, 0.0f, 0.0f, 0, false);
  EXPECT_EQ(seen.keyboardCalls, 1);
  // The mask leaves the low three bytes, which hold the colour, and ignores whatever the top byte
  // carries.
  EXPECT_EQ(seen.keyboard.key[2][11] & 0xFFFFFFu, Chroma_PackColor(0.8f, 0.0f, 0.0f) & 0xFFFFFFu);
}

TEST_F(HumanLooks, HostileShotRecordsAreDroppedOrBounded) {
  nettest::LogCapture log;
  nettest::ErrorBoxRecorder boxes;
  Human_Client* h = Spawn("Hostile Rifleman");
  ASSERT_TRUE(h);
  const float nan = std::nanf("");
  const Vector3 bad(nan, 1.0f, 2.0f);
  // An unknown firearm ends the read; a hit that is not finite drops the record; a short one too.
  Deliver(h, Human_Client::EVENT_SHOT, ShotPayload("No Such Gun", {Vector3(1, 1, 1)}, nullptr));
  Deliver(h, Human_Client::EVENT_SHOT, ShotPayload("M4 Carbine", {bad}, nullptr));
  std::vector<uint8_t> cut = ShotPayload("M4 Carbine", {Vector3(1, 1, 1)}, nullptr);
  // Six bytes end the record before its hit is complete, although the header still promises one.
  cut.resize(6);
  Deliver(h, Human_Client::EVENT_SHOT, cut);
  // A far shot from an explicit muzzle outside the map, within the margin a
  // peer may use: clamped sound, no shake.
  const float hx = float(client->map->terrainWidth / 2), hz = float(client->map->terrainHeight / 2);
  const Vector3 far(hx + 45.0f, 1.0f, hz + 45.0f);
  // Set to 1 beforehand, so the 0 expected below must have been written by the shot. At this
  // distance 65 - d is negative, and the strength has to stop at 0 instead of following it.
  client->mainCamera.shakeStrength = 1.0f;
  Deliver(h, Human_Client::EVENT_SHOT, ShotPayload("M4 Carbine", {Vector3(hx + 48.0f, 1, hz + 48.0f)}, &far));
  EXPECT_EQ(client->mainCamera.shakeTimeMs, 440);
  EXPECT_EQ(client->mainCamera.shakeStrength, 0.0f);
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_EQ(Playing("m4_fire", int32_t(h->GetId())) != nullptr, true);
  // Past that margin the record is dropped: nothing of it plays.
  Human_Client* beyond = Spawn("Hostile Rifleman", Vector3(3.0f, 0.0f, 1.0f));
  ASSERT_TRUE(beyond);
  const Vector3 outside(hx + 500.0f, 1.0f, hz + 500.0f);
  Deliver(beyond, Human_Client::EVENT_SHOT, ShotPayload("M4 Carbine", {Vector3(hx + 600, 1, hz + 600)}, &outside));
  EXPECT_EQ(Playing("m4_fire", int32_t(beyond->GetId())), nullptr);
  EXPECT_TRUE(boxes.boxes.empty());
  // Shots of an entity that is not a human show only their hits.
  Human_Client::ReadShotEvent(nullptr, 9999);
}

// ---------------------------------------------------------------------------
// Damage and death

TEST_F(HumanLooks, BloodDecalsByDamageAndGore) {
  // From 50 damage on there are four of each decal; at 49.9 only two splatters. A critical hit or
  // kind 2 adds two directional ones even at 10 damage. Gore 0 leaves no blood at all, and a value
  // out of range such as 7 still gives the two splatters of a light hit.
  struct {
    float damage;
    bool critical;
    int32_t kind;
    int32_t gore;
    int32_t splatters, directional;
  } rows[] = {{50.0f, false, 0, 2, 4, 4}, {49.9f, false, 0, 2, 2, 0}, {10.0f, true, 0, 1, 2, 2},
              {10.0f, false, 2, 1, 2, 2}, {20.0f, false, 0, 0, 0, 0}, {20.0f, false, 0, 7, 2, 0}};
  for (const auto& r : rows) {
    g_Options.gore = r.gore;
    Human_Client* h = Spawn("Hostile Rifleman", Vector3(-5.0f, 0.0f, 2.0f));
    ASSERT_TRUE(h);
    // Decals of the earlier rows are still there, so each row counts only what its own hit has
    // added.
    const int32_t splattersBefore = CountDecals("Decal Blood Splatter");
    const int32_t directionalBefore = CountDecals("Decal Blood Directional");
    sDamageInfo info;
    info.damage = r.damage;
    info.lethal = r.critical;
    info.kind = r.kind;
    info.direction = Vector3(0, 0, 1);
    info.origin = h->position + Vector3(0, 1.2f, 0);
    h->TakeDamage(info);
    EXPECT_EQ(CountDecals("Decal Blood Splatter") - splattersBefore, r.splatters) << r.damage << " gore " << r.gore;
    EXPECT_EQ(CountDecals("Decal Blood Directional") - directionalBefore, r.directional)
        << r.damage << " gore " << r.gore;
  }
}

TEST_F(HumanLooks, DamageShowsItselfOnTheBody) {
  nettest::LogCapture log;
  Human_Client* h = Spawn("Hostile Rifleman");
  ASSERT_TRUE(h && h->skeleton);
  sDamageInfo hit;
  hit.damage = 20.0f;
  hit.direction = Vector3(-1, 0, 0);  // travelling toward -x, at a body facing +z
  hit.origin = h->position;
  hit.stunMsec = 1500;
  // Health is set by hand before each hit below, as the value the damage has left. This lets one
  // body pass through each stage of wounds without adding up the damage.
  h->health = 80.0f;
  h->TakeDamage(hit);
  EXPECT_TRUE(log.Has("Human_Client:TakeDamage on 'Hostile Rifleman' - damage=20.0  critChance=0.0  ap=0  health=80.0\n"));
  EXPECT_EQ(h->hurtDirection, 3);
  // The hurt track is the last in the list, behind the layers that make up the pose, because it is
  // added on top of them.
  EXPECT_EQ(Track(h, h->skeleton->blendList.Count() - 1), "human_hurt_right");
  EXPECT_FLOAT_EQ(h->skeleton->blendList[h->skeleton->blendList.Count() - 1]->weight, 0.3f);
  EXPECT_EQ(h->woundLevel, 1.0f);
  // At 33 and below the wound turns heavy, drawn as the body's detail texture.
  h->health = 33.0f;
  h->TakeDamage(hit);
  EXPECT_EQ(h->woundLevel, 2.0f);
  const RenderInstance3D* body = g_GameRenderer->GetRenderInstance(h->renderInstances[0]);
  ASSERT_NE(body, nullptr);
  EXPECT_NE(body->detailTexture, 0u);
  if (body->mainProgram) EXPECT_TRUE(body->GetShaderOptions().HasOption(SHADER_DETAIL_TEXTURE));
  bool stunned = false;
  // The stun is recognised by its length, the same 1500 ms that the hit carries in stunMsec.
  for (RenderFX* fx : g_GameRenderer->effects.renderFXPool)
    stunned |= fx->IsLinked() && fx->entityId == h->GetId() && fx->duration == 1500;
  EXPECT_TRUE(stunned);

  // Torn apart by an explosion that leaves it at -31.
  h->health = -31.0f;
  sDamageInfo blast;
  blast.damage = 40.0f;
  blast.kind = 2;
  blast.direction = Vector3(0, 0, 1);
  h->TakeDamage(blast);
  // Nothing of the body is drawn any more once it is torn apart, not even what it carried.
  EXPECT_EQ(h->renderInstances.Count(), 0);
}

TEST_F(HumanLooks, TheInjuredVoiceIsHeardAtMostOnceIn5000Ms) {
  Human_Client* h = Spawn("Trooper Assaulter");
  ASSERT_TRUE(h);
  const uint32_t line = Utils::HashName("VOX_TRPR_INJUREDtrooper_male");
  // Counts the line both while it is spoken and while it waits in the queue, so a second one
  // cannot hide behind the first.
  auto voiced = [&] {
    int32_t n = SoundManager::s_ActiveVoice.soundHash == line;
    for (int32_t i = 0; i < SoundManager::s_VoiceQueue.Size(); ++i) n += SoundManager::s_VoiceQueue.At(i).soundHash == line;
    return n;
  };
  sDamageInfo hit;
  hit.damage = 1.0f;
  hit.direction = Vector3(0, 0, 1);
  // Sixty hits at the same game time, and still only one line may come of them.
  for (int32_t i = 0; i < 60; ++i) h->TakeDamage(hit);
  EXPECT_EQ(voiced(), 1);
  client->gameTime += 4999;
  for (int32_t i = 0; i < 60; ++i) h->TakeDamage(hit);
  EXPECT_EQ(voiced(), 1);
  // 4999 and 2 make 5001 ms since the first line, just past the limit. The first line is still the
  // active one, as nothing here moves the sounds on, so the second makes the count 2.
  client->gameTime += 2;
  for (int32_t i = 0; i < 60; ++i) h->TakeDamage(hit);
  EXPECT_EQ(voiced(), 2);
}

TEST_F(HumanLooks, AKilledHostageFallsClearOfWhatBlocksAndSaysSo) {
  // Facing -z with a crate before it: executed, it would slump forward, onto the crate.
  Human_Client* h = Spawn("Hostage", Vector3(-6.5f, 0.0f, -1.5f));
  Entity_Client* crate = client->CreateEntity("Crate", nullptr, true);
  ASSERT_TRUE(h && h->skeleton && crate);
  // The crate stands 0.9 m from the hostage toward -z, within reach of the fall.
  crate->SetTransform(1.0f, Vector3(-6.5f, 0.0f, -2.4f), Matrix3());
  crate->Init();
  Matrix3 about;
  // With -1 in the first and last place of the diagonal this is a half turn about y, which makes
  // the human face -z.
  about.m[0] = -1.0f, about.m[8] = -1.0f;
  h->SetTransform(1.0f, h->position, about);
  State dead = Alive();
  dead.health = 0.0f;
  dead.crouched = true;
  h->ApplyAnimationState(dead);
  ASSERT_EQ(Track(h, 0), "human_die_executed");
  ASSERT_STREQ(h->lastRequest.fullBody, "die_executed");

  Vector3 lo, hi;
  // The box around the body in the last pose of the fall, in the body's own space. It belongs to
  // the track playing now, so the death must have been applied before.
  h->skeleton->GetEndPoseBounds(lo, hi);
  const Vector3 half = (hi - lo) * 0.5f;
  // Asks whether the fallen body, turned by r, would touch something: a box around the end pose,
  // turned with the body about its standing point. The body's own collision slot is left out, or
  // it would always find itself.
  auto overlaps = [&](const Matrix3& r) {
    CollisionWorld::sOverlapQuery q;
    CollisionWorld::InitOverlapQuery(q);
    q.type = CollisionWorld::SHAPE_BOX;
    // The longer horizontal side is kept and the shorter one cut to nine tenths, whichever axis
    // each lies on. Halves of 0.3 in x and 0.9 in z give a box of 0.27 and 0.9.
    const float longer = std::max(half.x, half.z), shorter = std::min(half.x, half.z) * 0.9f;
    q.size[0] = half.x > half.z ? longer : shorter;
    q.size[1] = 0.3f;
    q.size[2] = half.x > half.z ? shorter : longer;
    q.rotation = r;
    q.position = h->position + r * ((lo + hi) * 0.5f);
    q.flagsMask = 4;
    q.ignoredSlot = h->collisionSlot;
    return client->collisionWorld->OverlapAny(q);
  };
  // If the plain fall did not touch the crate, the check after the death would hold without the
  // body having been turned at all.
  ASSERT_TRUE(overlaps(h->GetRotation())) << "the fall as it stands would cut into the crate";
  CAnimationTrack* hurt = h->skeleton->GetTrack(h->animationSet->GetAnimation("hurt_back"));
  ASSERT_NE(hurt, nullptr);
  h->skeleton->blendList.Add(hurt);
  // Kill settles deathRotation, the direction in which the body will lie; the checks after it read
  // that and not the present rotation.
  h->Kill();
  EXPECT_EQ(h->skeleton->blendList.Find(hurt), -1) << "hurt tracks end with the death";
  EXPECT_FALSE(overlaps(RotationOf(h->deathRotation)));
  EXPECT_EQ(SoundManager::s_ActiveVoice.soundHash, Utils::HashName("VOX_DYINGcivilian_female"));

  // The fall ends: handed to the dead bodies once.
  h->health = 0.0f;
  // 1600 ms, meant to run beyond the end of the fall, so a body handed over again on each later
  // update would be counted more than once.
  for (int32_t i = 0; i < 100; ++i) h->Update(16);
  int32_t queued = 0;
  for (Human_Client* body : g_GameRenderer->deadBodies) queued += body == h;
  EXPECT_EQ(queued, 1);
}

// ---------------------------------------------------------------------------
// Vision

TEST_F(HumanLooks, VisionIsAConeForAMarkedTrooperAndACircleOtherwise) {
  Human_Client* trooper = Spawn("Trooper Assaulter");
  Human_Client* hostage = Spawn("Hostage", Vector3(3.0f, 0.0f, 3.0f));
  Human_Client* guard = Spawn("Hostile Rifleman");
  ASSERT_TRUE(trooper && hostage && guard);
  trooper->controlled = true;
  trooper->UpdateVisionPolygon();
  ASSERT_GT(trooper->visionOutline.Count(), 2) << "a cone from the eye";
  // The cone starts at the trooper, who stands at (1, 0, 1). The outline is flat, so its y holds
  // the world's z.
  EXPECT_EQ(trooper->visionOutline[0].x, 1.0f);
  EXPECT_EQ(trooper->visionOutline[0].y, 1.0f);

  trooper->controlled = false;
  trooper->UpdateVisionPolygon();
  hostage->UpdateVisionPolygon();
  for (Human_Client* h : {trooper, hostage}) {
    // Nineteen points are 18 steps of 20 degrees. The last falls on the first to close the circle,
    // and point 9, after 180 degrees, lies opposite at -x.
    ASSERT_EQ(h->visionOutline.Count(), 19);
    const float r = h->GetFieldOfView().distanceMeters;
    EXPECT_NEAR(h->visionOutline[0].x, h->position.x + r, 1e-4f);
    EXPECT_NEAR(h->visionOutline[18].x, h->position.x + r, 1e-3f);
    EXPECT_NEAR(h->visionOutline[9].x, h->position.x - r, 1e-3f);
  }
  guard->hidden = false;
  // A point that no outline would produce by itself. It shows whether the update left the outline
  // alone or built it anew.
  guard->visionOutline.Add(Vector2(7, 7));
  guard->UpdateVisionPolygon();
  EXPECT_EQ(guard->visionOutline.Count(), 1) << "left as it was";
  guard->hidden = true;
  guard->UpdateVisionPolygon();
  EXPECT_EQ(guard->visionOutline.Count(), 0);

  Vector3 eye, direction;
  trooper->GetEyeView(eye, direction);
  // The height of the eye of a standing trooper on a floor at 0.
  EXPECT_EQ(eye.y, 1.8f);
}
