// The map's lights, sounds, triggers and markers on the client: light
// animation and bounds, the main light, sound emitters and their fades,
// triggers, decal sizes, deploy slots, roofs, patrol paths and the map XML of
// each class.
#include <tinyxml2.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "client/entities/decal_client.h"
#include "client/entities/deployslot_client.h"
#include "client/entities/human_client.h"
#include "client/entities/light_client.h"
#include "client/entities/roof_client.h"
#include "client/entities/soundemitter_client.h"
#include "client/entities/soundshader_client.h"
#include "client/entities/trigger_client.h"
#include "client/entities/waypoints_client.h"
#include "client/roster.h"
#include "client/scene/particlesystem.h"
#include "client_test_support.h"
#include "common/gameplay/loadout.h"
#include "core/random.h"
#include "common/objectlibrary/objectlibrary.h"
#include "server/entities/trigger_server.h"
#include "world_test_support.h"

using namespace cltest;

namespace {
using Params = Light_Template::sLightParams;

// A client with the shipped catalogue; entities made here are deleted at the end.
class MapEntities : public ClientFixture {
 protected:
  // Loads the object catalogue that Place draws its templates from, then replaces the sound
  // engine's clock with one the tests move by hand. The fixed random seed makes random draws
  // repeat from run to run.
  void SetUp() override {
    ClientFixture::SetUp();
    GameGlobals::Own(new ObjectLibrary(), g_ObjectLibrary)->Load();
    sEntitySound::s_EngineClock = &EngineClock;
    engineMs = 100000;
    Random_Seed(11);
  }
  // Entities go first, newest to oldest, then the hand-made templates they point to. The clock
  // hook and the main light are static and outlive the fixture, so both are put back here or the
  // next test would inherit them.
  void TearDown() override {
    g_CurrentGame = client;
    for (auto it = made.rbegin(); it != made.rend(); ++it) delete *it;
    made.clear();
    owned.clear();  // templates outlive the entities made from them
    humans.clear();
    sEntitySound::s_EngineClock = saved;
    Light_Client::s_MainDirectional = nullptr;
    ClientFixture::TearDown();
  }
  // Static because the hook is a plain function pointer and cannot carry a fixture instance;
  // engineMs is static for the same reason.
  static uint32_t EngineClock() { return engineMs; }

  // A hand-made template kept until the entities made from it are gone.
  template <class T>
  T& Own() {
    // The shared_ptr<void> kept in owned remembers how to destroy a T, so templates of different
    // types can share one vector. The returned reference stays valid until TearDown clears that
    // vector.
    auto t = std::make_shared<T>();
    owned.push_back(t);
    return *t;
  }
  // A listed entity of a hand-made template, initialised.
  template <class T>
  T* Make(Entity_Template* t, const Vector3& at = Vector3(), const Matrix3& r = Matrix3()) {
    g_CurrentGame = client;
    auto* e = static_cast<T*>(T::Create(t, true));
    // The transform is set before Init because tests read derived values, such as a light's ground
    // bounds, straight after Make without an Update. The entity then belongs to made, which
    // deletes it.
    e->SetTransform(1.0f, at, r);
    e->Init();
    made.push_back(e);
    return e;
  }
  // An entity of the client from a placement element (id, targets, child elements).
  Entity_Client* Place(const std::string& xml) {
    // Goes through the map-loading path: the template is looked up by name and the entity reads
    // its own child elements. The document lives only for this call, while the entity lives on
    // until TearDown.
    tinyxml2::XMLDocument doc;
    EXPECT_EQ(doc.Parse(xml.c_str()), tinyxml2::XML_SUCCESS) << xml;
    const tinyxml2::XMLElement* e = doc.FirstChildElement("Entity");
    Entity_Client* entity = client->CreateEntity(e->Attribute("template"), e, false);
    EXPECT_NE(entity, nullptr) << xml;
    // EXPECT_NE records the failure but does not leave the function, so this return keeps Init
    // from running on null. Callers check the result where they go on to use it.
    if (!entity) return nullptr;
    g_CurrentGame = client;
    entity->Init();
    made.push_back(entity);
    return entity;
  }
  // A living trooper at the point.
  Human_Client* Trooper(float x, float z) {
    // Each trooper gets a template of its own, kept in humans until the entities are gone. Unlike
    // Make, this does not call Init; the tests need just a position and enough health to count as
    // a listener.
    humans.emplace_back(new Human_Template());
    auto* h = static_cast<Human_Client*>(Human_Client::Create(humans.back().get(), true));
    h->SetTransform(1.0f, Vector3(x, 0.0f, z), Matrix3());
    h->health = 100.0f;
    made.push_back(h);
    return h;
  }

  // Two clocks run in these tests. Engine time, held here, decides whether a sound is still
  // playing and stamps its tries; client->gameTime drives fades and the out-of-range delay. A test
  // has to move the one its check depends on.
  static inline uint32_t engineMs = 0;
  // Taken when the fixture is constructed, which is before SetUp overwrites the hook.
  uint32_t (*saved)() = sEntitySound::s_EngineClock;
  // Owns the entities, in order of creation. A test that deletes one itself must take it out of
  // here first, or TearDown deletes it a second time.
  std::vector<Entity_Client*> made;
  std::vector<std::shared_ptr<void>> owned;
  std::vector<std::unique_ptr<Human_Template>> humans;
};

// Sets a base radius of 4 m and a multiplier of 1.5, the numbers the animation tests work their
// expected values from.
void PointTemplate(Light_Template& t, int32_t animation, float rate, float amount, bool dontLoop = false) {
  t.light.type = Params::TYPE_POINT;
  t.light.radiusMeters = 4.0f;
  t.light.colorMultiplier = 1.5f;
  t.animation = animation;
  t.animRate = rate;
  t.animAmount = amount;
  t.dontLoop = dontLoop;
}

// One entity record as the server writes it, then the given extra bits.
std::vector<uint8_t> Record(const std::vector<std::pair<uint32_t, int32_t>>& extra) {
  std::vector<uint8_t> bytes(512);
  BitPacker out;
  out.Init(bytes.data(), int32_t(bytes.size()));
  out.WriteVector3Raw(Vector3());
  out.WriteQuaternion(Quaternion());
  out.WriteBit(false);  // scale 1
  out.WriteBit(false);  // no reserver
  out.WriteBit(false);  // not hidden
  for (const auto& [value, bits] : extra) {
    if (bits == 0)
      out.WriteBytes(nullptr, 0);
    else
      out.WriteBits(int32_t(value), bits);
  }
  // Trimmed to the bytes really written, so that a record with fields left out ends early for the
  // reader instead of running on into zero padding.
  bytes.resize(size_t(out.BytesUsed()));
  return bytes;
}
// Takes the bytes by value because BitPacker reads from a mutable buffer; the copy lasts for the
// one ReadSnapshot call.
void Apply(Entity_Client* e, std::vector<uint8_t> bytes) {
  BitPacker in;
  in.Init(bytes.data(), int32_t(bytes.size()));
  e->ReadSnapshot(&in);
}
}  // namespace

// ---------------------------------------------------------------------------
// Lights

TEST_F(MapEntities, APulseDoublesRadiusAndMultiplierAtTheHeightOfItsCycle) {
  auto& t = Own<Light_Template>();
  PointTemplate(t, Light_Template::ANIM_PULSE, 1.0f, 2.0f);
  Light_Client* l = Make<Light_Client>(&t);
  // The steps build on each other: one cycle a second makes each 250 ms step a quarter of the
  // phase. The factor is 1 + (amount - 1) * w^3, so at phase 0.25 it is 1 + 1 * 0.125 = 1.125,
  // giving 4 * 1.125 = 4.5 m and 1.5 * 1.125 = 1.6875.
  struct {
    int32_t stepMs;
    float phase, radius, multiplier;
  } const kSteps[] = {
      {250, 0.25f, 4.5f, 1.6875f},  // w = 0.5, w^3 = 0.125
      {250, 0.5f, 8.0f, 3.0f},      // the height: amount x base
      {250, 0.75f, 4.5f, 1.6875f},
      {250, 0.0f, 4.0f, 1.5f},  // a whole cycle: the base again
  };
  for (const auto& s : kSteps) {
    // Cleared before each step, so that finding 1 afterwards proves this Update set it and not an
    // earlier one.
    l->clusterState.changed = 0;  // as the renderer leaves it
    l->Update(s.stepMs);
    EXPECT_NEAR(l->phase, s.phase, 1e-5f) << s.phase;
    EXPECT_NEAR(l->current.radiusMeters, s.radius, 1e-4f) << s.phase;
    EXPECT_NEAR(l->current.colorMultiplier, s.multiplier, 1e-4f) << s.phase;
    EXPECT_EQ(l->clusterState.changed, 1);
    EXPECT_NEAR(l->clusterState.radius, s.radius, 1e-4f);  // what the renderer reads
  }
  // Animation writes to current and leaves base alone. If it scaled base, the light would grow a
  // little more with each cycle.
  EXPECT_EQ(l->base.radiusMeters, 4.0f);
}

TEST_F(MapEntities, AFlickerThatDoesNotLoopStopsAfterOneCycleAndIsRemovedWhenMarked) {
  auto& t = Own<Light_Template>();
  PointTemplate(t, Light_Template::ANIM_FLICKER, 3.0f, 0.0f, true);
  for (bool remove : {false, true}) {
    Light_Client* l = Make<Light_Client>(&t);
    l->removeWhenFinished = remove;
    int32_t frames = 0;
    // The limit of 100 frames makes a light that never stops fail the count below instead of
    // hanging the test.
    while (!l->disabled && frames < 100) {
      // Each frame adds 3 * 0.05 = 0.15 to the phase: 0.9 after six frames, and 1.05 at the
      // seventh passes the end of the cycle.
      l->Update(50);
      ++frames;
    }
    // 3 cycles a second: the wrap comes at the seventh 50 ms frame.
    EXPECT_EQ(frames, 7) << remove;
    // The phase is set to exactly 0 on stopping; the 0.05 left over from the wrap is dropped.
    EXPECT_EQ(l->phase, 0.0f);
    // Finishing marks the light at most; it does not free it. The pointer therefore stays good for
    // the checks below and for the delete in TearDown.
    EXPECT_EQ(l->markedForDeletion, remove);
    EXPECT_EQ(l->clusterState.disabled, 1);
    const float multiplier = l->current.colorMultiplier;
    l->Update(50);  // a disabled light no longer animates
    EXPECT_EQ(l->current.colorMultiplier, multiplier);
  }
}

TEST_F(MapEntities, FlickerLightsMadeAtTheSameEffectCountFlickerAlike) {
  auto& t = Own<Light_Template>();
  PointTemplate(t, Light_Template::ANIM_FLICKER, 3.0f, 0.0f);
  // A light takes its flicker counter from this global when it is made. Resetting it before a and
  // again before b gives both the same start, while the light made in between gets a later value.
  ParticleRuntime::ResetGlobalCounterForTests();
  Light_Client* a = Make<Light_Client>(&t);
  Light_Client* next = Make<Light_Client>(&t);  // the counter moved on
  ParticleRuntime::ResetGlobalCounterForTests();
  Light_Client* b = Make<Light_Client>(&t);
  EXPECT_EQ(a->flickerCounter, b->flickerCounter);
  EXPECT_NE(a->flickerCounter, next->flickerCounter);
  // The first flicker value is a noise hash of the counter with itself, so it follows from the
  // counter alone and needs no random draw.
  EXPECT_EQ(a->flickerValue, Math_NoiseHash01(a->flickerCounter, a->flickerCounter));
  // Twenty steps of 70 ms at 3 cycles a second make 4.2 cycles, so the two lights are compared
  // across several wraps and not just within one cycle.
  for (int32_t i = 0; i < 20; ++i) {
    a->Update(70);
    b->Update(70);
    ASSERT_EQ(a->current.colorMultiplier, b->current.colorMultiplier) << i;
  }
  EXPECT_EQ(a->flickerCounter, b->flickerCounter);
  EXPECT_NE(a->flickerCounter, next->flickerCounter);
}

TEST_F(MapEntities, GroundBoundsOfPointAndSpotLights) {
  // The nine numbers are three rows: right, up, forward. The rot attributes in the map elements of
  // these tests use the same order.
  const float kDown[9] = {1, 0, 0, 0, 0, 1, 0, -1, 0};  // right x, up z, forward -y
  Matrix3 down;
  for (int i = 0; i < 9; ++i) down.m[i] = kDown[i];
  // Bounds are listed as minX, minZ, maxX, maxZ. With this orientation limitX cuts the low x side
  // and limitXNeg the high one, limitY the low z side and limitYNeg the high one. The small box
  // {1, 2, 3, 4} around (1, 2) thus gives x from 1 - 1 = 0 to 1 + 2 = 3, and z from 2 - 3 = -1 to
  // 2 + 4 = 6.
  struct Case {
    const char* what;
    int32_t type, limitType;
    float radius, angle;
    float limits[4];  // limitX, limitXNeg, limitY, limitYNeg
    float bounds[4];  // around the light at (1, 0, 2)
  } const kCases[] = {
      {"point, no limit", Params::TYPE_POINT, Params::LIMIT_NONE, 5, 30, {2, 40, 40, 40}, {-4, -3, 6, 7}},
      {"point in a box", Params::TYPE_POINT, Params::LIMIT_BOX, 5, 30, {2, 40, 40, 40}, {-1, -3, 6, 7}},
      {"point in a small box", Params::TYPE_POINT, Params::LIMIT_BOX, 5, 30, {1, 2, 3, 4}, {0, -1, 3, 6}},
      // tan 45 = 1: the cone's foot reaches 4 m each way; the limits cut it whatever the type.
      {"spot", Params::TYPE_SPOT, Params::LIMIT_NONE, 4, 45, {40, 40, 40, 40}, {-3, -2, 5, 6}},
      {"spot, limits", Params::TYPE_SPOT, Params::LIMIT_NONE, 4, 45, {1, 2, 3, 40}, {0, -1, 3, 6}},
      {"spot of 90 degrees", Params::TYPE_SPOT, Params::LIMIT_BOX, 4, 90, {1, 40, 40, 40}, {0, -2, 5, 6}},
      {"spot beyond 90 degrees", Params::TYPE_SPOT, Params::LIMIT_BOX, 4, 120, {40, 40, 40, 40}, {-3, -2, 5, 6}},
  };
  // A point light heeds its limits when limitType is LIMIT_BOX, whereas a spot heeds them under
  // LIMIT_NONE too. From 90 degrees on the tangent is infinite or negative, so the foot of the
  // cone takes the radius instead: 4 m each way in both wide cases.
  for (const Case& c : kCases) {
    auto& t = Own<Light_Template>();
    t.light.type = c.type;
    t.light.limitType = c.limitType;
    t.light.radiusMeters = c.radius;
    t.light.angleDegrees = c.angle;
    t.light.limitX = c.limits[0];
    t.light.limitXNeg = c.limits[1];
    t.light.limitY = c.limits[2];
    t.light.limitYNeg = c.limits[3];
    Light_Client* l = Make<Light_Client>(&t, Vector3(1, 0, 2), down);
    const float got[4] = {l->boundsMinX, l->boundsMinZ, l->boundsMaxX, l->boundsMaxZ};
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(got[k], c.bounds[k], 1e-4f) << c.what << " " << k;
      // The renderer's copy has to match the light's own bounds, in the same order of four.
      EXPECT_NEAR(l->clusterState.bounds[k], c.bounds[k], 1e-4f) << c.what << " " << k;
    }
  }
  // A shadow-limited light keeps no bounds of its own.
  auto& shadow = Own<Light_Template>();
  PointTemplate(shadow, Light_Template::ANIM_NONE, 0, 0);
  shadow.light.limitType = Params::LIMIT_SHADOW;
  Light_Client* l = Make<Light_Client>(&shadow, Vector3(3, 0, 3));
  // Computed bounds would be 3 - 4 = -1 for minX and 3 + 4 = 7 for maxZ, so zeros show that they
  // were left unset.
  EXPECT_EQ(l->boundsMinX, 0.0f);
  EXPECT_EQ(l->boundsMaxZ, 0.0f);
}

TEST_F(MapEntities, TheLastDirectionalLightReadIsTheSunAndTheNextOneTakesOverWhenItGoes) {
  Light_Client* first = static_cast<Light_Client*>(
      Place(R"(<Entity template="Light Directional" id="20" pos="0 0 0" rot="1 0 0 0 1 0 0 0 1"/>)"));
  Light_Client* point = static_cast<Light_Client*>(Place(
      R"(<Entity template="Light Point" id="21" pos="0 0 0" rot="1 0 0 0 1 0 0 0 1"><Light radiusMeters="2"/></Entity>)"));
  Light_Client* second = static_cast<Light_Client*>(
      Place(R"(<Entity template="Light Directional" id="22" pos="0 0 0" rot="1 0 0 0 1 0 0 0 1"/>)"));
  ASSERT_NE(second, nullptr);
  // The most recently read directional light wins. The point light placed between the two must not
  // take part.
  EXPECT_EQ(Light_Client::GetDirectional(), second);
  // Removed from made before the delete, because this test frees the light itself and TearDown
  // would otherwise free it again.
  made.erase(std::find(made.begin(), made.end(), second));
  delete second;
  EXPECT_EQ(Light_Client::GetDirectional(), first);
  made.erase(std::find(made.begin(), made.end(), first));
  delete first;
  // The point light is still alive here, yet it does not step in once the last directional light
  // is gone.
  EXPECT_EQ(Light_Client::GetDirectional(), nullptr);
  EXPECT_NE(point, nullptr);

  // Made by code, a directional light takes the fixed orientation and no position.
  auto& t = Own<Light_Template>();
  t.light.type = Params::TYPE_DIRECTIONAL;
  // Create is called directly because Make would go on to call SetTransform and overwrite the
  // orientation and the unset position checked below.
  auto* sun = static_cast<Light_Client*>(Light_Client::Create(&t, true));
  made.push_back(sun);
  Matrix3 expected;
  expected.SetFromEulerAngles(75.5f, 10.31f, -2.9f);
  const Matrix3 r = sun->GetRotation();
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(r.m[i], expected.m[i], 1e-5f) << i;
  EXPECT_TRUE(IsInvalidPoint(sun->position));
}

TEST_F(MapEntities, ProbingALimitStopsAtTheWallOrTakesFortyMetres) {
  // A wall 3 m east of the light; nothing to the west.
  Entity_Client* wall = Place(
      R"(<Entity template="Wall Brick" id="30" pos="0 0 0" rot="1 0 0 0 1 0 0 0 1">
           <Wall numTrees="1" numNodes="2"><Branch parent="0" p0="4 -3" p1="4 3"/></Wall></Entity>)");
  ASSERT_NE(wall, nullptr);
  auto* l = static_cast<Light_Client*>(Place(
      R"(<Entity template="Light Point" id="31" pos="1 2 0" rot="1 0 0 0 1 0 0 0 1"><Light radiusMeters="6"/></Entity>)"));
  ASSERT_NE(l, nullptr);
  // Side 1 fills limitXNeg, the east side, and side 0 fills limitX, the west. Results go into
  // base, not current.
  l->ProbeLimitDistance(1);
  l->ProbeLimitDistance(0);
  // The wall's line is at x = 4 and the light at x = 1, so about 3 m is expected; the range leaves
  // room for the thickness of the wall around that line.
  EXPECT_GT(l->base.limitXNeg, 2.5f);
  EXPECT_LT(l->base.limitXNeg, 3.3f);
  EXPECT_EQ(l->base.limitX, Light_Client::kProbeNothingHit);
}

// ---------------------------------------------------------------------------
// Sound emitters

TEST_F(MapEntities, AnEmitterFollowsTheNearestTrooperAndStopsOutOfRange) {
  // Between the two distances the volume falls in a straight line, (max - d) / (max - min). At 6 m
  // that is (10 - 6) / 8 = 0.5, at 9 m it is 1 / 8 = 0.125, and at 2 m or nearer it is held at 1.
  auto& t = Own<SoundEmitter_Template>();
  t.soundID.Set("amb_wind", true);
  t.params.loop = true;
  t.params.minAttenuationDistance = 2.0f;
  t.params.maxAttenuationDistance = 10.0f;
  t.params.outOfRangeTime = 2.0f;
  auto* e = Make<SoundEmitter_Client>(&t);
  Human_Client* h = Trooper(0.0f, 6.0f);
  client->gameTime = 3500;  // the fade-in is over
  struct {
    float z, volume;
  } const kPlaces[] = {{6.0f, 0.5f}, {1.0f, 1.0f}, {2.0f, 1.0f}, {9.0f, 0.125f}};
  for (const auto& p : kPlaces) {
    h->position.z = p.z;
    e->Update(16);
    EXPECT_NEAR(e->sound.currentVolume, p.volume, 1e-5f) << p.z;
    EXPECT_TRUE(e->sound.IsPlaying(engineMs)) << p.z;
  }
  // Gone beyond 10 m: silent at once, stopped once outOfRangeTime has passed.
  h->position.z = 11.0f;
  e->Update(16);
  EXPECT_EQ(e->sound.currentVolume, 0.0f);
  // The moment of leaving is stored in game time. The sound goes on playing silently from then on,
  // so a trooper who soon returns does not restart it.
  EXPECT_EQ(e->sound.outOfRangeSince, 3500);
  // 3500 + 2000 = 5500 is exactly the allowed time and still plays; the sound stops when the time
  // is exceeded, at 5501.
  client->gameTime = 5500;
  e->Update(16);
  EXPECT_TRUE(e->sound.IsPlaying(engineMs));
  client->gameTime = 5501;
  e->Update(16);
  EXPECT_FALSE(e->sound.IsPlaying(engineMs));
  // A dead trooper hears nothing.
  h->position.z = 0.0f;
  // Health of 0.5 is above zero but already counts as dead.
  h->health = 0.5f;
  e->Update(16);
  EXPECT_EQ(e->sound.currentVolume, 0.0f);
  // Equal attenuation distances: full volume up to the maximum, nothing beyond.
  h->health = 100.0f;
  // With both distances at 10 the straight-line formula would divide by zero, so this case has to
  // be decided by comparing the distance alone.
  e->sound.minAttenuationDistance = e->sound.maxAttenuationDistance = 10.0f;
  for (const auto& p : {std::pair{9.5f, 1.0f}, std::pair{10.5f, 0.0f}}) {
    h->position.z = p.first;
    e->Update(16);
    EXPECT_EQ(e->sound.currentVolume, p.second) << p.first;
  }
}

TEST_F(MapEntities, StartChancePlayCountAndTries) {
  struct Case {
    const char* what;
    float startChance;
    int32_t maxPlayCount;
    int32_t tries;  // frames, ten minutes of engine time apart
    int32_t plays;  // counted plays
    bool playing;
  } const kCases[] = {
      {"never starts", 0.0f, 1, 5, 0, false},
      {"starts at the first try", 1.0f, 1, 1, 1, false},
      {"once a map", 1.0f, 1, 5, 1, false},
      {"twice a map", 1.0f, 2, 5, 2, false},
  };
  // The trooper stands 1 m from the emitters, well inside their 10 m, so that in the cases below
  // chance and play count decide and not range.
  Human_Client* h = Trooper(0.0f, 1.0f);
  (void)h;
  client->gameTime = 4000;
  for (const Case& c : kCases) {
    auto& t = Own<SoundEmitter_Template>();
    t.soundID.Set("amb_wind", true);
    t.params.startChance = c.startChance;
    t.params.maxPlayCount = c.maxPlayCount;
    t.params.secondsBetweenTries = 0.5f;
    t.params.maxAttenuationDistance = 10.0f;
    // The emitter is initialised at game time 0 and updated from 4000, which is past the 3500 ms
    // fade-in.
    client->gameTime = 0;
    auto* e = Make<SoundEmitter_Client>(&t);
    client->gameTime = 4000;
    for (int32_t i = 0; i < c.tries; ++i) {
      // Ten minutes also exceeds the half second between tries, so each Update is a fresh try with
      // no earlier play still running.
      engineMs += 600000;  // longer than the sound
      e->Update(16);
    }
    EXPECT_EQ(e->sound.playCount, c.plays) << c.what;
    // A try is stamped even when it starts nothing, whether the chance failed or the play count
    // was already used up.
    EXPECT_EQ(e->sound.lastTry, engineMs) << c.what;
  }
  // A looping, unlimited emitter plays at the first try and keeps playing without counting.
  auto& loop = Own<SoundEmitter_Template>();
  loop.soundID.Set("amb_wind", true);
  loop.params.loop = true;
  client->gameTime = 0;
  auto* e = Make<SoundEmitter_Client>(&loop);
  client->gameTime = 4000;
  engineMs += 1000;
  e->Update(16);
  EXPECT_TRUE(e->sound.IsPlaying(engineMs));
  // The count stays at 0 although the sound is playing, so it cannot be used to tell whether a
  // looping emitter has started.
  EXPECT_EQ(e->sound.playCount, 0);
}

TEST_F(MapEntities, CombatStartFadesBeforeCombatEmittersOutAndDuringCombatOnesIn) {
  Trooper(0.0f, 1.0f);
  auto& t = Own<SoundEmitter_Template>();
  t.soundID.Set("amb_wind", true);
  t.params.loop = true;
  t.params.maxAttenuationDistance = 10.0f;
  struct Case {
    int32_t condition;
    bool startsPlaying;
    // The fade-out takes one second, so it is at 0.5 after 500 ms, while the fade-in takes 3500 ms
    // and has reached 500 / 3500, about 0.14, by then.
    float fadeAfter[3];  // 0, 500 and 3500 ms after the start of combat
    bool playsAfter;
  } const kCases[] = {
      {SoundEmitter_Template::TRIGGER_BEFORE_COMBAT, true, {1.0f, 0.5f, 0.0f}, false},
      {SoundEmitter_Template::TRIGGER_DURING_COMBAT, false, {0.0f, 500.0f / 3500.0f, 1.0f}, true},
      {SoundEmitter_Template::TRIGGER_NEVER, false, {1.0f, 1.0f, 1.0f}, false},  // never started
      {SoundEmitter_Template::TRIGGER_ALWAYS, true, {1.0f, 1.0f, 1.0f}, true},
  };
  for (const Case& c : kCases) {
    client->gameTime = 0;
    // Create and Init are called apart, instead of through Make, because the trigger condition has
    // to be in place before Init sets up the starting state.
    auto* e = static_cast<SoundEmitter_Client*>(SoundEmitter_Client::Create(&t, true));
    made.push_back(e);
    e->trigger = c.condition;
    e->Init();
    client->gameTime = 5000;
    engineMs += 1000;
    e->Update(16);
    EXPECT_EQ(e->sound.IsPlaying(engineMs), c.startsPlaying) << c.condition;
    // The start of combat is passed as game time, and the fades are measured from it.
    e->OnCombatStarted(5000);
    const int32_t after[3] = {0, 500, 3500};
    for (int32_t i = 0; i < 3; ++i) {
      client->gameTime = 5000 + after[i];
      engineMs += 1000;
      e->Update(16);
      // The fade is kept apart from playing: an emitter that never starts still reports a fade of
      // 1, which is why IsPlaying is checked separately below.
      EXPECT_NEAR(e->GetFade(client->gameTime), c.fadeAfter[i], 1e-5f) << c.condition << " " << after[i];
    }
    EXPECT_EQ(e->sound.IsPlaying(engineMs), c.playsAfter) << c.condition;
  }
}

// ---------------------------------------------------------------------------
// Triggers

TEST_F(MapEntities, ATriggerFiresOnceEnablingItsLightAndTogglingItsEmitter) {
  auto* light = static_cast<Light_Client*>(Place(
      R"(<Entity template="Light Point" id="40" pos="0 2 0" rot="1 0 0 0 1 0 0 0 1">
           <Light radiusMeters="3" startDisabled="true"/></Entity>)"));
  auto* emitter = static_cast<SoundEmitter_Client*>(Place(
      R"(<Entity template="Sound Wind" id="41" pos="0 0 0" rot="1 0 0 0 1 0 0 0 1"><SoundEmitter trigger="3"/></Entity>)"));
  // The trigger names its targets by the ids 40 and 41, the light and the emitter placed just
  // before it.
  auto* trigger = static_cast<Trigger_Client*>(Place(
      R"(<Entity template="Trigger" id="42" pos="0 0 0" rot="1 0 0 0 1 0 0 0 1">
           <Targets num="2" id0="40" id1="41"/><Trigger ON_ALARM="true"/></Entity>)"));
  ASSERT_TRUE(light && emitter && trigger);
  EXPECT_EQ(trigger->conditions, uint32_t(Trigger_Template::ON_ALARM));
  ASSERT_EQ(light->disabled, 1);
  ASSERT_FALSE(emitter->started);

  // After the common entity fields a trigger's record carries a single bit: whether the server has
  // fired it.
  Apply(trigger, Record({{0, 1}}));
  trigger->Update(16);
  EXPECT_EQ(light->disabled, 1);  // not fired yet
  client->gameTime = 7000;
  Apply(trigger, Record({{1, 1}}));
  // Reading the snapshot only notes that there is something to do. The targets are switched in the
  // next Update, which clears pending again.
  EXPECT_EQ(trigger->pending, 1);
  // Cleared so that the check below shows the trigger itself told the renderer about the light.
  light->clusterState.changed = 0;
  trigger->Update(16);
  EXPECT_EQ(trigger->pending, 0);
  EXPECT_EQ(light->disabled, 0);
  EXPECT_EQ(light->clusterState.changed, 1);
  EXPECT_EQ(light->clusterState.disabled, 0);
  EXPECT_TRUE(emitter->started);  // fades in over 3.5 s
  EXPECT_EQ(emitter->fadeStart, 7000);
  EXPECT_EQ(emitter->fadeEnd, 7000 + SoundEmitter_Client::kFadeInMs);

  // Later snapshots keep the bit: nothing happens again.
  light->disabled = 1;
  for (int32_t i = 0; i < 3; ++i) {
    Apply(trigger, Record({{1, 1}}));
    trigger->Update(16);
  }
  // The light was switched off by hand before the loop, so a second firing would have switched it
  // back on.
  EXPECT_EQ(light->disabled, 1);
  EXPECT_EQ(emitter->fadeStart, 7000);
}

// ---------------------------------------------------------------------------
// Other classes

TEST(DecalSize, TheLongerSideOfTheTextureGetsTheSize) {
  // The ratio is depth over width, v / (u * aspect). A quarter-wide cell of a texture twice as
  // wide as high gives 1 / (0.25 * 2) = 2, so size 2 becomes 1 wide and 2 deep. A zero in any of
  // the three falls back to a ratio of 1, a square.
  struct {
    const char* what;
    float u, v, aspect, size;
    float width, depth;
  } const kCases[] = {
      {"twice as high as wide", 1, 1, 0.5f, 2, 1, 2},
      {"twice as wide as high", 1, 1, 2.0f, 2, 2, 1},
      {"square", 1, 1, 1.0f, 2, 2, 2},
      {"a high cell of a wide atlas", 0.25f, 1, 2.0f, 2, 1, 2},
      {"no width", 0, 1, 1.0f, 2, 2, 2},
      {"no height", 1, 0, 1.0f, 2, 2, 2},
      {"no aspect", 1, 1, 0.0f, 2, 2, 2},
  };
  for (const auto& c : kCases) {
    const float ratio = Decal_Client::DepthRatio(c.u, c.v, c.aspect);
    // With a ratio above 1 the depth is the longer side, so the width is size / ratio; otherwise
    // the width is the size itself.
    const float w = Decal_Client::DrawnWidth(c.size, ratio);
    EXPECT_NEAR(w, c.width, 1e-5f) << c.what;
    EXPECT_NEAR(ratio * w, c.depth, 1e-5f) << c.what;
  }
}

TEST_F(MapEntities, ADeploySlotTakesItsTrooperOrEmptiesOnWhatDoesNotRead) {
  auto& t = Own<DeploySlot_Template>();
  auto* slot = Make<DeploySlot_Client>(&t);
  sTrooperLoadout loadout;
  loadout.name.Set("Jones");
  Utils::CopyString(loadout.text, sizeof(loadout.text), "portrait_3");
  loadout.xp = 1200;
  // The loadout is packed on its own first and trimmed, so that the record below can append all of
  // it or just its first bytes.
  std::vector<uint8_t> payload(256);
  BitPacker out;
  out.Init(payload.data(), int32_t(payload.size()));
  Gameplay_WriteLoadout(&out, loadout);
  payload.resize(size_t(out.BytesUsed()));
  // Builds the record in the order the slot reads it: a 16-bit present value, a 16-bit player
  // mask, an empty byte block, two 32-bit name hashes and then the loadout byte by byte. With
  // present at 0 the record ends after the first field.
  auto record = [&](uint32_t present, uint32_t mask, size_t loadoutBytes) {
    std::vector<std::pair<uint32_t, int32_t>> fields = {{present, 16}};
    if (present) {
      fields.push_back({mask, 16});
      fields.push_back({0, 0});
      fields.push_back({Utils::HashName("Rangers"), 32});
      fields.push_back({Utils::HashName("Assault"), 32});
      for (size_t i = 0; i < loadoutBytes; ++i) fields.push_back({payload[i], 8});
    }
    return Record(fields);
  };
  nettest::LogCapture log;
  Apply(slot, record(40, 2, payload.size()));
  ASSERT_NE(slot->trooper, nullptr);
  EXPECT_EQ(slot->playerMask, 2u);
  EXPECT_STREQ(slot->trooper->name.name, "Jones");
  EXPECT_STREQ(slot->trooper->portrait, "portrait_3");
  EXPECT_EQ(slot->trooper->unit.hash, Utils::HashName("Rangers"));
  // Only the hash of the unit travels in the record, so the readable name stays empty.
  EXPECT_EQ(slot->trooper->unit.name[0], '\0');
  EXPECT_EQ(slot->trooper->className.hash, Utils::HashName("Assault"));
  EXPECT_EQ(slot->trooper->stats.values[TROOPERSTAT_XP], 1200);

  struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } const kEmpty[] = {
      {"present 0", record(0, 0, 0)},
      {"a mask above 15", record(40, 16, payload.size())},
      {"a short loadout", record(40, 1, payload.size() / 2)},
      {"a record cut after the mask", Record({{40, 16}, {1, 16}})},
  };
  for (const auto& c : kEmpty) {
    // The slot is filled again before each case, so that an empty slot afterwards is the work of
    // that record and not left over from the previous one.
    Apply(slot, record(40, 2, payload.size()));
    ASSERT_NE(slot->trooper, nullptr) << c.what;
    Apply(slot, c.bytes);
    EXPECT_EQ(slot->trooper, nullptr) << c.what;
    EXPECT_EQ(slot->playerMask, 15u) << c.what;
  }
  EXPECT_EQ(log.Count("unreadable trooper"), 1);  // once a second at most
}

TEST_F(MapEntities, ARoofCastsItsFootprintAlongTheSunAndCoversWhatIsUnderIt) {
  EXPECT_FALSE(Roof_Client::IsUnderRoof(Vector3()));  // no roof at all
  // The outline is closed by repeating its first point as the fifth. The roof covers 2 m each way
  // around (4, 4) at a height of 3 m.
  const char* kRoof =
      R"(<Entity template="Roof Flat" id="50" pos="4 3 4" rot="1 0 0 0 1 0 0 0 1">
           <PolyShape num="5" p0="-2 0 -2" p1="2 0 -2" p2="2 0 2" p3="-2 0 2" p4="-2 0 -2"/></Entity>)";
  auto* roof = static_cast<Roof_Client*>(Place(kRoof));
  ASSERT_NE(roof, nullptr);
  EXPECT_TRUE(roof->polyShape->filled && roof->polyShape->solid);
  // No sun: straight down, the footprint lies under the polygon.
  EXPECT_NEAR(roof->footprintMin.x, -2.0f, 1e-5f);
  EXPECT_NEAR(roof->footprintMax.z, 2.0f, 1e-5f);
  // The footprint is relative to the roof's position: the ground lies at -3 because the roof
  // stands 3 m up.
  EXPECT_NEAR(roof->footprintMin.y, -3.0f, 1e-5f);
  // A sun falling at 45 degrees towards +x moves it 3 m (the roof's height) along x.
  auto* sun = static_cast<Light_Client*>(Place(
      R"(<Entity template="Light Directional" id="51" pos="0 0 0"
           rot="0 0 -1 0.70710678 0.70710678 0 0.70710678 -0.70710678 0"/>)"));
  ASSERT_NE(sun, nullptr);
  // The roof was placed before there was a sun, so its footprint has to be worked out again to
  // take the light into account.
  roof->UpdateFootprint();
  // The light's forward row is (0.707, -0.707, 0), one metre along x for each metre down. A drop
  // of 3 m moves the x range from -2..2 to 1..5 and leaves z alone.
  EXPECT_NEAR(roof->footprintMin.x, 1.0f, 1e-4f);
  EXPECT_NEAR(roof->footprintMax.x, 5.0f, 1e-4f);
  EXPECT_NEAR(roof->footprintMin.z, -2.0f, 1e-4f);
  // A sun along the roof's plane: the footprint stays under the roof, told once.
  nettest::LogCapture log;
  // The identity rotation makes forward (0, 0, 1), with no downward part. Following it to the
  // ground would divide by zero, so the footprint falls straight down as it does without a sun.
  sun->SetTransform(1.0f, sun->position, Matrix3());
  roof->UpdateFootprint();
  roof->UpdateFootprint();
  EXPECT_NEAR(roof->footprintMin.x, -2.0f, 1e-5f);
  // Two updates may log the message at most once; otherwise a level sun could fill the log.
  EXPECT_LE(log.Count("runs parallel"), 1);

  // The roof spans 2 to 6 in both x and z, so (5.9, 2.1) is just inside a corner and x = 6.5 is
  // just outside.
  struct {
    Vector3 p;
    bool under;
  } const kPoints[] = {{Vector3(4, 0, 4), true}, {Vector3(5.9f, 1, 2.1f), true}, {Vector3(6.5f, 0, 4), false},
                       {Vector3(0, 0, 0), false}};
  for (const auto& c : kPoints) EXPECT_EQ(Roof_Client::IsUnderRoof(c.p), c.under) << c.p.x << " " << c.p.z;
  // The sound system asks the same.
  EXPECT_TRUE(g_ClientSoundZones.IsUnderRoof(Vector3(4, 0, 4)));
}

TEST_F(MapEntities, APathPointWithinFifteenCentimetresIsPicked) {
  auto* w = static_cast<Waypoints_Client*>(Place(
      R"(<Entity template="Waypoints" id="60" pos="0 0 0" rot="1 0 0 0 1 0 0 0 1">
           <Waypoints name="p" loopable="false" num="2"><Point p="1 0 1"/><Point p="3 0 1"/></Waypoints></Entity>)"));
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->path.points.Count(), 2);
  // Indices count from 1, and 0 means that no point was hit. The rays fall straight down, so only
  // the distance on the ground matters: 0.15 m picks the first point, 0.16 m picks none.
  struct {
    Vector3 at;
    int32_t index;
  } const kPicks[] = {{Vector3(1.15f, 5, 1), 1}, {Vector3(3, 5, 0.9f), 2}, {Vector3(1.16f, 5, 1), 0}};
  for (const auto& c : kPicks) {
    float d = -1.0f;
    // Starts at -1 so that the 0 expected for a miss must have been written by IntersectRay.
    int32_t index = -1;
    w->IntersectRay(c.at, Vector3(0, -1, 0), d, &index);
    EXPECT_EQ(index, c.index) << c.at.x;
  }
}

TEST_F(MapEntities, SoundShadersAreTheZonesOfTheSoundSystem) {
  auto* shader = static_cast<SoundShader_Client*>(Place(
      R"(<Entity template="Sound Shader Indoor" id="70" pos="1 0 1" rot="1 0 0 0 1 0 0 0 1">
           <PolyShape num="5" p0="-2 0 -2" p1="2 0 -2" p2="2 0 2" p3="-2 0 2" p4="-2 0 -2"/>
           <SoundShader effectID="room_small" defaultIndoors="false" defaultOutdoors="true"/></Entity>)"));
  ASSERT_NE(shader, nullptr);
  EXPECT_EQ(shader->effectId.hash, Utils::HashName("room_small"));
  EXPECT_EQ(shader->defaultOutdoors, 1);
  std::vector<sSoundZone> zones;
  // The visitor takes a plain function and a context pointer, so the lambda captures nothing and
  // gets the vector through the context.
  g_ClientSoundZones.VisitZones(
      [](const sSoundZone& z, void* context) {
        static_cast<std::vector<sSoundZone>*>(context)->push_back(z);
        return false;
      },
      &zones);
  ASSERT_EQ(zones.size(), 1u);
  EXPECT_EQ(zones[0].pointCount, 4);  // without the closing point
  EXPECT_EQ(zones[0].position, Vector3(1, 0, 1));
  EXPECT_TRUE(zones[0].defaultOutdoors);

  // Without "effectID" the data box shows and the template's effect stays.
  nettest::ErrorBoxRecorder boxes;
  auto* missing = static_cast<SoundShader_Client*>(Place(
      R"(<Entity template="Sound Shader Indoor" id="71" pos="0 0 0" rot="1 0 0 0 1 0 0 0 1"><SoundShader/></Entity>)"));
  ASSERT_NE(missing, nullptr);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_NE(boxes.boxes[0].second.find("SoundShader_Client::SerializeXMLRead() missing effectID attribute"),
            std::string::npos);
  EXPECT_NE(boxes.boxes[0].first.find("soundshader_client"), std::string::npos);
  EXPECT_EQ(missing->effectId.hash, Utils::HashName("room_small"));
}

// ---------------------------------------------------------------------------
// Map XML

TEST_F(MapEntities, EachClassReadsWritesAndReadsBackItsMapElement) {
  tinyxml2::XMLDocument map;
  ASSERT_EQ(map.LoadFile("tests/client/fixtures/maps/map_entities.xml"), tinyxml2::XML_SUCCESS);
  const tinyxml2::XMLElement* list = map.FirstChildElement("Map")->FirstChildElement("Entities");
  // Writes the entity into an empty document and returns the printed text, so that comparing two
  // entities comes down to comparing strings.
  auto write = [](Entity_Client* e) {
    tinyxml2::XMLDocument doc;
    tinyxml2::XMLElement* root = doc.NewElement("Entity");
    doc.InsertFirstChild(root);
    e->SerializeXMLWrite(root);
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    return std::string(printer.CStr());
  };
  std::vector<std::string> first;
  for (const tinyxml2::XMLElement* e = list->FirstChildElement("Entity"); e; e = e->NextSiblingElement("Entity")) {
    // Place parses text, so each element of the map file is printed back to a string first.
    tinyxml2::XMLPrinter printer;
    e->Accept(&printer);
    Entity_Client* a = Place(printer.CStr());
    ASSERT_NE(a, nullptr);
    first.push_back(write(a));
  }
  // What was written reads back into entities that write the same.
  for (size_t i = 0; i < first.size(); ++i) {
    std::string again = first[i];
    Entity_Client* b = Place(again);
    ASSERT_NE(b, nullptr);
    // The first output is compared with the second and not with the map file, because values equal
    // to the template's are dropped on the first write.
    EXPECT_EQ(write(b), first[i]);
  }
  auto has = [&](size_t entity, const char* text) { return first[entity].find(text) != std::string::npos; };
  // The entity numbers are positions in the map file, counted from 0, so reordering its elements
  // breaks this table. The volume text has no closing quote, so that further printed digits do not
  // matter.
  struct {
    size_t entity;
    const char* text;
    bool written;
  } const kWritten[] = {
      {1, "limitX=\"2\"", true},
      {1, "isIndoorLight=\"true\"", true},
      {1, "startDisabled=\"true\"", true},
      {2, "startDisabled=\"false\"", true},   // always written
      {3, "volume=\"0.3", true},              // differs from the template
      {3, "trigger=\"2\"", true},
      {3, "loop=", false},                    // as the template has it
      {4, "<SoundEmitter/>", true},           // nothing differs
      {5, "defaultOutdoors=\"false\"", true},  // always written
      {6, "ON_AREA_REACHED", true},
      {7, "<EnvParticles/>", true},
      {8, "size=\"1.5\"", true},
      {10, "waitMsec=\"500\"", true},
  };
  for (const auto& c : kWritten)
    EXPECT_EQ(has(c.entity, c.text), c.written) << c.entity << " " << c.text << "\n" << first[c.entity];
}

// ---------------------------------------------------------------------------
// Over the loop-back connection

class MapEntitiesWorld : public World {};

TEST_F(MapEntitiesWorld, AServerTriggerSwitchesOnItsLightOnTheClientOnce) {
  // The client has to reach the menus before the map can be restarted and a trooper deployed; the
  // two calls below stop the test if they fail.
  ASSERT_TRUE(StepUntil([&] { return client->GetState() == GAMECLIENT_STATE_MENUS; }, 20));
  ASSERT_NO_FATAL_FAILURE(Restart());
  ASSERT_NO_FATAL_FAILURE(Deploy());
  // The sample map's trigger lights the alarm lamp when combat starts; here the server fires it.
  Trigger_Client* trigger = nullptr;
  // Walks the client's list of triggers and keeps the last one.
  for (Trigger_Client* t = LinkedList<Trigger_Client>::ClassList().FirstOwner(); t; t = t->listNode.NextOwner())
    trigger = t;
  ASSERT_NE(trigger, nullptr);
  Entity_Common* found[4];
  int32_t count = 0;
  // Client and server run in the same process and share this global, so it is pointed at the side
  // whose entities are about to be looked up, here and again before the server's trigger is
  // fetched.
  g_CurrentGame = client;
  ASSERT_TRUE(trigger->GetTargetsOfType(Light_Client::s_EntityType, found, 4, count));
  auto* lamp = static_cast<Light_Client*>(found[0]);
  // The lamp has to start switched off, or finding it on later would prove nothing.
  ASSERT_EQ(lamp->disabled, 1);
  EXPECT_EQ(trigger->fired, 0);

  g_CurrentGame = server;
  // Both sides use the same id for the same entity, which is how the client's trigger leads to its
  // counterpart on the server.
  auto* serverTrigger = static_cast<Trigger_Server*>(server->GetEntity(trigger->GetId()));
  ASSERT_NE(serverTrigger, nullptr);
  serverTrigger->conditions |= Trigger_Template::ON_MAP_START;
  ASSERT_TRUE(StepUntil([&] { return trigger->fired != 0; }));
  // One step more after the fired bit has arrived, because reading the snapshot and switching the
  // targets are separate stages on the client.
  Step();
  EXPECT_EQ(lamp->disabled, 0);
  EXPECT_EQ(trigger->pending, 0);
  // Switched off again by hand, it stays off: the trigger acts once.
  lamp->disabled = 1;
  // The fired bit stays set on the client during these ten steps, so a trigger that acted on the
  // bit itself, and not on its change, would light the lamp again.
  for (int32_t i = 0; i < 10; ++i) Step();
  EXPECT_EQ(lamp->disabled, 1);
}
