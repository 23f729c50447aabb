// The renderer's effect pools (sprite effects, particle systems and their
// handles, templates deleted or reloaded under live systems) and the
// particle runtime (random numbers, shapes, emission, simulation, sorting,
// prewarm, transforms, hostile templates). No window: nothing here draws.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/render/renderfx.h"
#include "client/scene/effectpools.h"
#include "client/scene/particlesystem.h"
#include "core/maths.h"
#include "core/noisehash.h"
#include "common/objectlibrary/objectlibrary.h"
#include "core/utils.h"
#include "common/particles/particletemplate.h"
#include "core/net_test_support.h"
#include "harness/bm2_test.h"
#include "particle_test_support.h"

namespace {
using nettest::LogCapture;

// The templates of tests/client/fixtures/particles/runtime.xml by name.
struct Fixture : particletest::TemplateFile {
  Fixture() : TemplateFile("runtime.xml") {}
};

// A system of a template outside any pool, set up as the pool sets it up.
std::unique_ptr<ParticleSystem> MakeSystem(const sParticleTemplate* t) {
  // The template is borrowed and must outlive the system. It is bound before RebuildEmitters,
  // which reads it to create the emitters and their streams.
  auto system = std::make_unique<ParticleSystem>();
  system->particleTemplate = t;
  ParticleSystem::RebuildEmitters(system.get());
  return system;
}

// An optional stream that the emitter does not have is null and yields an empty vector; per is the
// number of floats for one particle.
std::vector<float> Stream(const float* data, int32_t count, int32_t per) {
  return data ? std::vector<float>(data, data + size_t(count) * size_t(per)) : std::vector<float>();
}

// Every stream value of every emitter, to compare runs.
std::vector<float> Snapshot(const ParticleSystem& system) {
  // Runs are compared by exact equality, with no tolerance. Emitters with different live counts
  // give vectors of different length and so differ as well.
  std::vector<float> all;
  for (const ParticleSystem::sEmitter& e : system.emitters) {
    const ParticleStreams& s = e.streams;
    // The list holds temporary vectors that live until the loop ends, so the reference is valid in
    // the body.
    for (const std::vector<float>& part :
         {Stream(s.life, e.liveCount, 1), Stream(s.position, e.liveCount, 3), Stream(s.lifeRate, e.liveCount, 1),
          Stream(s.scale, e.liveCount, 1), Stream(s.velocity, e.liveCount, 3), Stream(s.rotation, e.liveCount, 1)})
      all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// ---------------------------------------------------------------------------
// Sprite effects

TEST(EffectPools, SpriteEffectsComeFromThePoolAndTheOverflowGrowsIt) {
  LogCapture log;
  EffectPools pools;
  pools.Preallocate();
  ASSERT_EQ(pools.renderFXPool.Count(), 300);
  ASSERT_EQ(pools.particlePool.Count(), 1200);
  RenderFX* const first = pools.renderFXPool[0];
  pools.Preallocate();  // a second call keeps the objects
  EXPECT_EQ(pools.renderFXPool.Count(), 300);
  EXPECT_EQ(pools.renderFXPool[0], first);

  std::vector<RenderFX*> taken;
  // Takes all 300 preallocated effects without a log line; the next request is the first that has
  // to add an object.
  for (int32_t i = 0; i < 300; ++i) taken.push_back(pools.CreateRenderFX());
  EXPECT_EQ(taken[0], first);
  EXPECT_FALSE(log.Has("ran out"));
  RenderFX* extra = pools.CreateRenderFX();
  EXPECT_TRUE(log.Has("[Error] GameClient::CreateRenderFX() ran out of preallocated effects! This should not "
                      "happen, but we can manage it...\n"));
  EXPECT_EQ(pools.renderFXPool.Count(), 301);
  EXPECT_EQ(pools.renderFXPool[300], extra);
  EXPECT_EQ(pools.renderFXPool.Capacity(), 601);  // grown to 2n + 1
  EXPECT_EQ(pools.activeRenderFX.count, 301);
  EXPECT_EQ(pools.activeRenderFX.last, extra);

  // A freed effect is the next one handed out, reset.
  taken[7]->entityId = 9;
  taken[7]->duration = 500;
  taken[7]->Unlink();
  RenderFX* again = pools.CreateRenderFX();
  // The other 300 effects are still linked, so this is the one free object; taking it avoids
  // growing the pool again.
  EXPECT_EQ(again, taken[7]);
  EXPECT_EQ(again->entityId, 0u);
  EXPECT_EQ(again->duration, 0);
  EXPECT_EQ(pools.activeRenderFX.last, again);
}

TEST(EffectPools, StopRenderFXOfEntityUnlinksOnlyThatEntitysEffects) {
  EffectPools pools;
  pools.Preallocate();
  // Owner 4 has the first, two neighbouring and the last effect, the places where unlinking during
  // a walk along the list can lose the next link.
  const uint32_t owners[] = {4, 5, 4, 4, 6, 4};
  std::vector<RenderFX*> fx;
  for (uint32_t owner : owners) {
    fx.push_back(pools.CreateRenderFX());
    fx.back()->entityId = owner;
  }
  pools.StopRenderFXOfEntity(77);  // owns none: nothing changes
  EXPECT_EQ(pools.activeRenderFX.count, 6);
  pools.StopRenderFXOfEntity(4);  // consecutive and last effects of the owner
  ASSERT_EQ(pools.activeRenderFX.count, 2);
  // The survivors keep their order: owner 5's effect, then owner 6's.
  EXPECT_EQ(pools.activeRenderFX.first->owner, fx[1]);
  EXPECT_EQ(pools.activeRenderFX.last->owner, fx[4]);
  EXPECT_FALSE(fx[0]->IsLinked());
  EXPECT_FALSE(fx[5]->IsLinked());
  pools.ClearActive();
  EXPECT_EQ(pools.activeRenderFX.count, 0);
}

// ---------------------------------------------------------------------------
// Particle systems and handles

TEST(EffectPools, HandlesCarrySerialsThatMakeOldHandlesHarmless) {
  Fixture f;
  EffectPools pools;
  pools.Preallocate();
  const sParticleTemplate* t = f["point"];

  const ParticleHandle h1 = pools.CreateParticles(t);
  // The low 16 bits are the index in the pool and the high 16 the serial, so index 0 with serial 1
  // is 0x10000.
  EXPECT_EQ(h1, 0u | 1u << 16);  // index 0, serial 1
  ParticleSystem* system = pools.GetParticleSystem(h1);
  ASSERT_NE(system, nullptr);
  EXPECT_TRUE(system->IsLinked());
  EXPECT_EQ(system->emitters.size(), 1u);

  // Release: serial 2; a second release of the same handle does nothing.
  system->paused = 1;
  system->useFrameTime = 1;
  system->releaseWhenFinished = 0;
  system->clipPolygon.Add(Vector2(1, 2));
  pools.ReleaseParticles(h1);
  EXPECT_EQ(system->serial, 2);
  EXPECT_FALSE(system->IsLinked());
  EXPECT_EQ(system->paused, 0);
  EXPECT_EQ(system->useFrameTime, 0);
  EXPECT_EQ(system->releaseWhenFinished, 1);
  EXPECT_EQ(system->clipPolygon.Count(), 0);
  EXPECT_EQ(system->particleTemplate, t);  // the binding stays
  pools.ReleaseParticles(h1);
  EXPECT_EQ(system->serial, 2);

  // The system is reused; the old handle names its index with an old serial.
  const ParticleHandle h2 = pools.CreateParticles(t);
  // Index 0 again, now with serial 3: the release raised it from 1 to 2 and the new creation
  // raised it once more.
  EXPECT_EQ(h2, 0u | 3u << 16);
  // The holder of an old handle must not be able to stop the system's new user.
  pools.ReleaseParticles(h1);
  EXPECT_TRUE(system->IsLinked());
  EXPECT_EQ(pools.GetParticleSystem(h1), nullptr);

  // Handle 0, an index past the pool and 0xFFFF name nothing.
  const ParticleHandle bad[] = {0u, 0xFFFFu | 3u << 16, 1200u | 1u << 16, 5u};
  for (ParticleHandle h : bad) {
    EXPECT_EQ(pools.GetParticleSystem(h), nullptr) << h;
    pools.ReleaseParticles(h);
  }
  EXPECT_EQ(pools.activeParticleSystems.count, 1);

  // The serial skips 0 when it wraps.
  system->serial = 0xFFFF;
  pools.ReleaseSystem(system);
  EXPECT_EQ(system->serial, 1);
}

TEST(EffectPools, TemplatesBindSystemsAndReuseTheirIdleOnes) {
  Fixture f;
  EffectPools pools;
  pools.Preallocate();
  const sParticleTemplate* pair = f["pair"];  // poolSize 0
  const sParticleTemplate* point = f["point"];

  const ParticleHandle a = pools.CreateParticles(pair);
  const ParticleHandle b = pools.CreateParticles(pair);
  const ParticleHandle c = pools.CreateParticles(point);  // takes the next unbound system
  EXPECT_EQ(a & 0xFFFF, 0u);
  EXPECT_EQ(b & 0xFFFF, 1u);
  EXPECT_EQ(c & 0xFFFF, 2u);
  EXPECT_GE(pools.templateIndex.at(pair).indices.capacity(), 4u);  // poolSize 0 reserves 4
  EXPECT_EQ(pools.templateIndex.at(pair).indices, (std::vector<uint16_t>{0, 1}));

  // An idle system of the template comes first, in list order.
  pools.ReleaseParticles(b);
  pools.ReleaseParticles(a);
  EXPECT_EQ(pools.CreateParticles(pair) & 0xFFFF, 0u);
  EXPECT_EQ(pools.CreateParticles(pair) & 0xFFFF, 1u);
  const ParticleHandle third = pools.CreateParticles(pair);
  // Systems 0 and 1 are busy and 2 is bound to the other template, so the next unbound system, 3,
  // joins the list.
  EXPECT_EQ(third & 0xFFFF, 3u);
  EXPECT_EQ(pools.templateIndex.at(pair).indices, (std::vector<uint16_t>{0, 1, 3}));
  // Another template never takes the first template's idle systems.
  pools.ReleaseParticles(third);
  // System 2 is still live and the idle system 3 belongs to the other template, hence 4.
  EXPECT_EQ(pools.CreateParticles(point) & 0xFFFF, 4u);

  EXPECT_EQ(pools.CreateParticles(nullptr), 0u);
}

TEST(EffectPools, TheParticlePoolGrowsAndStopsAtTheSixteenBitLimit) {
  LogCapture log;
  // Declared before the pools and so destroyed after them; the systems bound to it go first.
  sParticleTemplate bare;  // no emitters: 65,535 systems stay small
  bare.name.Set("bare", true);
  EffectPools pools;
  pools.Preallocate();
  const sParticleTemplate* t = &bare;
  // ASSERT ends the test at the first refusal instead of reporting the same failure for thousands
  // of iterations.
  for (int32_t i = 0; i < 1200; ++i) ASSERT_NE(pools.CreateParticles(t), 0u);
  EXPECT_FALSE(log.Has("ran out"));
  const ParticleHandle grown = pools.CreateParticles(t);
  EXPECT_EQ(grown & 0xFFFF, 1200u);
  EXPECT_EQ(pools.particlePool.Count(), 1201);
  // Twice the old 1200 plus one.
  EXPECT_EQ(pools.particlePool.Capacity(), 2401);
  EXPECT_TRUE(log.Has("[Error] GameClient::CreateParticles() ran out of preallocated effects! This should not "
                      "happen, but we can manage it...\n"));

  // Stops at 65,535 systems, whose highest index is 65,534; index 0xFFFF is left without a system.
  for (int32_t i = 1201; i < EffectPools::kMaxParticleSystems; ++i) ASSERT_NE(pools.CreateParticles(t), 0u) << i;
  EXPECT_EQ(pools.particlePool.Count(), 65535);
  // The 65,536th system cannot be named by a handle: refused, with one line.
  EXPECT_EQ(pools.CreateParticles(t), 0u);
  // Refused a second time so that the count below proves the message is logged once, not per
  // attempt.
  EXPECT_EQ(pools.CreateParticles(t), 0u);
  EXPECT_EQ(pools.particlePool.Count(), 65535);
  EXPECT_EQ(log.Count("particle systems in use"), 1);
}

TEST(EffectPools, SpawnedSystemsArePlacedAndEndThemselves) {
  Fixture f;
  EffectPools pools;
  pools.Preallocate();
  // A rotation by rows; the position 4, 5, 6 becomes the fourth column of the transform. The
  // uneven axes would expose a transposed copy.
  const float r[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};
  pools.SpawnParticlesAt(f["lifetime2"], 4, 5, 6, r);
  ASSERT_EQ(pools.activeParticleSystems.count, 1);
  // The spawn call gives no handle back, so the system is fetched from the active list.
  ParticleSystem* system = pools.activeParticleSystems.FirstOwner();
  const float expected[3][4] = {{0, 0, 1, 4}, {0, 1, 0, 5}, {-1, 0, 0, 6}};
  for (int row = 0; row < 3; ++row)
    for (int column = 0; column < 4; ++column) EXPECT_EQ(system->worldTransform[row][column], expected[row][column]);
  EXPECT_EQ(system->moved, 1);

  // One particle of 2 s: the pool's update returns the system after it dies.
  const uint16_t serial = system->serial;
  // 140 steps of 0.016 s make 2.24 s, enough for a particle of 2 s, and the loop ends as soon as
  // the system is returned. Reading it afterwards is fine because the pool keeps the object.
  for (int i = 0; i < 140 && system->IsLinked(); ++i) pools.UpdateParticleSystems(0.016f, 0.016f);
  EXPECT_FALSE(system->IsLinked());
  // The cast lets the expected value wrap at 16 bits as the serial does.
  EXPECT_EQ(system->serial, uint16_t(serial + 1));

  // Map unload returns the rest the same way.
  const ParticleHandle h = pools.CreateParticles(f["batches"]);
  pools.ClearActive();
  EXPECT_EQ(pools.activeParticleSystems.count, 0);
  EXPECT_EQ(pools.GetParticleSystem(h), nullptr);
}

// Overriding and clearing templates in the content catalogue deletes them
// under pooled systems, live and idle; AddressSanitizer catches any use after.
const sParticleTemplate* FindTemplate(const ObjectLibrary& library, const char* name) {
  for (const sParticleTemplate* t : library.particleTemplates)
    if (t->name.hash == Utils::HashString(name)) return t;
  return nullptr;
}

TEST(EffectPools, TemplatesDeletedOrReloadedUnderLiveSystemsLeaveNoDanglingPointers) {
  EffectPools pools;
  pools.Preallocate();
  const std::string text = bm2test::ReadFile(bm2test::SourceDir() + "/tests/client/fixtures/particles/runtime.xml");
  tinyxml2::XMLDocument doc;
  ASSERT_EQ(doc.Parse(text.c_str()), tinyxml2::XML_SUCCESS);
  ObjectLibrary library;
  library.MergeParticleSystem(doc.FirstChildElement("Particles"), "a.xml");
  const sParticleTemplate* old = FindTemplate(library, "pair");
  ASSERT_NE(old, nullptr);
  const ParticleHandle live = pools.CreateParticles(old);
  // Created and released at once, which leaves a system that is idle but still bound to the old
  // template.
  pools.ReleaseParticles(pools.CreateParticles(old));  // an idle one too
  ParticleSystem* system = pools.GetParticleSystem(live);
  ASSERT_NE(system, nullptr);
  // Gives the live system particles and streams before its template is taken away.
  ParticleSystem::Update(system, 0.1f);

  // Override: the old record goes; its systems are released and unbound.
  library.MergeParticleSystem(doc.FirstChildElement("Particles"), "b.xml");
  EXPECT_EQ(pools.GetParticleSystem(live), nullptr);
  EXPECT_EQ(pools.templateIndex.count(old), 0u);
  for (ParticleSystem* s : pools.particlePool) EXPECT_NE(s->particleTemplate, old);
  EXPECT_EQ(pools.activeParticleSystems.count, 0);
  const sParticleTemplate* fresh = FindTemplate(library, "pair");
  const ParticleHandle again = pools.CreateParticles(fresh);
  EXPECT_EQ(again & 0xFFFF, 0u);  // the unbound system is taken again
  ParticleSystem::Update(pools.GetParticleSystem(again), 0.1f);

  // An in-place reload that drops an emitter refreshes the running system.
  tinyxml2::XMLDocument one;
  ASSERT_EQ(one.Parse("<ParticleSystem name=\"pair\"><Emitter name=\"a\" emitCount=\"7\"><Particle/><Material/>"
                      "</Emitter></ParticleSystem>"),
            tinyxml2::XML_SUCCESS);
  // The template record keeps its address, but its emitter records are replaced, so a running
  // system that kept its emitter pointers would read freed memory.
  const_cast<sParticleTemplate*>(fresh)->Load(one.FirstChildElement("ParticleSystem"));
  ParticleSystem* running = pools.GetParticleSystem(again);
  ASSERT_EQ(running->emitters.size(), 1u);
  EXPECT_EQ(running->emitters[0].emitterTemplate, fresh->emitters[0]);
  ParticleSystem::Update(running, 0.05f);
  // One emission of the reloaded emitter, whose emitCount is 7.
  EXPECT_EQ(running->emitters[0].liveCount, 7);

  // Clear deletes every template, with a live system of one.
  library.Clear();
  EXPECT_EQ(pools.activeParticleSystems.count, 0);
  EXPECT_TRUE(pools.templateIndex.empty());
}

// ---------------------------------------------------------------------------
// Runtime: random numbers and seeds

TEST(ParticleRuntime, RandomValuesAndSeedsFollowTheNoiseHash) {
  // noise(x): x ^= x >> 8; x += 0x68E31DA4; x ^= x << 8; x *= 0x1B56C4E9; x ^= x >> 8.
  auto noise = [](uint32_t x) {
    x ^= x >> 8;
    x += 0x68E31DA4u;
    x ^= x << 8;
    x *= 0x1B56C4E9u;
    x ^= x >> 8;
    return x;
  };
  const uint32_t cases[][2] = {{0, 0}, {1, 0}, {5, 12345}, {0xFFFFFFFFu, 7}, {1000, 0xDEADBEEFu}};
  for (const auto& c : cases) {
    const uint32_t k = c[0], seed = c[1];
    EXPECT_EQ(Math_NoiseHash32(k, seed), noise(seed + k * 0xB5297A4Du));
    // The low 24 bits divided by 2 to the power of 24: a float holds them exactly, so the result
    // is at least 0 and stays below 1.
    EXPECT_EQ(Math_NoiseHash01(k, seed), float(noise(seed + k * 0xB5297A4Du) & 0xFFFFFF) / 16777216.0f);
  }

  // Reseeds take the global counter in turn; a reset draws from 1 and keeps v(0).
  Fixture f;
  // The expected seeds assume a counter at 0. Two emitters per system take values 0 and 1, then 2
  // and 3, which leaves it at 4.
  ParticleRuntime::ResetGlobalCounterForTests();
  auto first = MakeSystem(f["pair"]);
  auto second = MakeSystem(f["pair"]);
  EXPECT_EQ(first->emitters[0].seed, noise(0));
  EXPECT_EQ(first->emitters[1].seed, noise(0xB5297A4Du));
  EXPECT_EQ(second->emitters[0].seed, noise(2 * 0xB5297A4Du));
  EXPECT_EQ(ParticleRuntime::GetGlobalCounter(), 4u);
  const ParticleSystem::sEmitter& e = first->emitters[0];
  // Draw 0 was spent on emitterRandom, so the first particle starts at draw 1.
  EXPECT_EQ(e.drawCounter, 1u);
  EXPECT_EQ(e.emitterRandom, Math_NoiseHash01(0, e.seed));
}

TEST(ParticleRuntime, SiblingSystemsDifferAndAPrewarmReplaysItsOwnSeed) {
  Fixture f;
  auto a = MakeSystem(f["fountain"]);
  auto b = MakeSystem(f["fountain"]);
  // Template, steps and step count are the same, so the seeds are what sets the two systems apart.
  for (int i = 0; i < 30; ++i) {
    ParticleSystem::Update(a.get(), 0.016f);
    ParticleSystem::Update(b.get(), 0.016f);
  }
  EXPECT_NE(Snapshot(*a), Snapshot(*b));

  // Paused beforehand: the prewarm has to run all the same and put the flag back afterwards.
  a->paused = 1;
  ParticleSystem::Prewarm(a.get(), 1.0f);
  const std::vector<float> once = Snapshot(*a);
  const uint32_t seed = a->emitters[0].seed;
  EXPECT_EQ(a->paused, 1);  // restored
  EXPECT_GT(a->emitters[0].liveCount, 0);
  EXPECT_NEAR(a->totalTime, 1.0f, 1e-3f);
  // A prewarm starts over with the kept seed instead of continuing, so the second one must match
  // the first value for value.
  ParticleSystem::Prewarm(a.get(), 1.0f);
  EXPECT_EQ(a->emitters[0].seed, seed);
  EXPECT_EQ(Snapshot(*a), once);
}

// ---------------------------------------------------------------------------
// Runtime: spawn shapes

TEST(ParticleRuntime, SpawnShapesPlaceParticlesOnTheirShape) {
  Fixture f;
  struct Case {
    const char* name;
    int32_t count;
    Vector3 low, high;  // position bounds (inclusive)
    bool onSphere;
  };
  const Case cases[] = {
      {"sphere", 40, Vector3(0, 1, 2), Vector3(2, 3, 4), true},
      {"rect", 200, Vector3(-2, 0, -4), Vector3(2, 3, 4), false},
      {"end", 3, Vector3(0.5f, 0, 5), Vector3(0.5f, 0, 5), false},
      {"point", 2, Vector3(-1, 0.25f, 0), Vector3(-1, 0.25f, 0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto system = MakeSystem(f[c.name]);
    // The offset of 10 does not appear in the expected bounds, because positions are kept relative
    // to the system. The direction's length does: the end shape puts its particles at z = 5.
    ParticleSystem::SetTransform(system.get(), Vector3(10, 0, 0), Vector3(3, 0, 4));  // length 5
    // A step of 0 is enough for the first emission, and it leaves the particles where they were
    // born.
    ParticleSystem::Update(system.get(), 0.0f);
    const ParticleSystem::sEmitter& e = system->emitters[0];
    ASSERT_EQ(e.liveCount, c.count);
    // Inverted extremes, so the first particle replaces both.
    Vector3 low(1e9f, 1e9f, 1e9f), high(-1e9f, -1e9f, -1e9f);
    for (int32_t i = 0; i < e.liveCount; ++i) {
      const float* p = e.streams.position + i * 3;
      for (int axis = 0; axis < 3; ++axis) {
        // Reads the vector's x, y and z as three consecutive floats.
        EXPECT_GE(p[axis], (&c.low.x)[axis]) << i;
        EXPECT_LE(p[axis], (&c.high.x)[axis]) << i;
        (&low.x)[axis] = std::min((&low.x)[axis], p[axis]);
        (&high.x)[axis] = std::max((&high.x)[axis], p[axis]);
      }
      if (c.onSphere) {
        // The sphere's centre is (1, 2, 3) and its radius 1, which agrees with the bounds in the
        // table.
        const Vector3 d(p[0] - 1, p[1] - 2, p[2] - 3);
        EXPECT_NEAR(d.Length(), 1.0f, 1e-5f) << i;
      }
    }
    if (std::string(c.name) == "rect") {
      // Spread over the box, not bunched: each axis reaches near both ends.
      EXPECT_LT(low.x, -1.5f);
      EXPECT_GT(high.x, 1.5f);
      EXPECT_LT(low.y, 0.5f);
      EXPECT_GT(high.y, 2.5f);
      EXPECT_LT(low.z, -3.0f);
      EXPECT_GT(high.z, 3.0f);
    }
    // Draw 0 belongs to the emitter, and 40 particles at two draws each bring the counter to 81.
    if (c.onSphere) EXPECT_EQ(e.drawCounter, 1u + 2u * 40u);  // two draws per particle
  }
}

// ---------------------------------------------------------------------------
// Runtime: emission and life

TEST(ParticleRuntime, ALongStepEmitsSeveralBatchesEachWithItsAgeAndBlend) {
  Fixture f;
  struct Case {
    float startDelay;
    int32_t batches;
    // Step length minus due time. With a countdown of 0.07 the batches fall at 0.07, 0.17 and 0.27
    // and are 0.28, 0.18 and 0.08 old at 0.35; the fourth entry of that row is not read.
    float ages[4];
  };
  // Countdown 0: due at 0, 0.1, 0.2, 0.3 of the step; countdown 0.07: 3 batches.
  const Case cases[] = {{0.0f, 4, {0.35f, 0.25f, 0.15f, 0.05f}}, {0.07f, 3, {0.28f, 0.18f, 0.08f, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.startDelay);
    sParticleTemplate* t = f["batches"];
    // Changed before the system is built, so its countdown starts from this delay.
    t->emitters[0]->startDelay = c.startDelay;
    auto system = MakeSystem(t);
    ParticleSystem::Update(system.get(), 0.35f);
    const ParticleSystem::sEmitter& e = system->emitters[0];
    ASSERT_EQ(e.liveCount, 5 * c.batches);
    ASSERT_NE(e.streams.lifeRate, nullptr);
    for (int32_t batch = 0; batch < c.batches; ++batch)
      for (int32_t i = batch * 5; i < batch * 5 + 5; ++i) {
        const float rate = e.streams.lifeRate[i];
        // The rate is one over the particle's lifetime, so these bounds mean lifetimes from 1 to 3
        // s. With a rate of 0.5 and an age of 0.35 the life stands at 0.825.
        EXPECT_GE(rate, 1.0f / 3.0f - 1e-6f);
        EXPECT_LE(rate, 1.0f);
        EXPECT_NEAR(e.streams.life[i], 1.0f - rate * c.ages[batch], 1e-5f) << i;
        EXPECT_GE(e.streams.scale[i], 1.0f);
        EXPECT_LT(e.streams.scale[i], 2.0f);
      }
    // What is left until the next batch: it is due at 0.40 or 0.37, that is 0.05 or 0.02 after the
    // end of the step.
    EXPECT_NEAR(e.countdown, c.batches == 4 ? 0.05f : 0.02f, 1e-5f);
  }
}

TEST(ParticleRuntime, WorldSpaceParticlesRememberWhereAndHowTheSystemWas) {
  Fixture f;
  auto system = MakeSystem(f["pair"]);
  ParticleSystem::SetTransform(system.get(), Vector3(0, 0, 0), Vector3(1, 0, 0));
  // This update records the origin as the previous position; the next line then moves the matrix
  // alone, so the two ends of the blend differ.
  ParticleSystem::Update(system.get(), 0.0f);
  // Moved by (4, 0, 0) since: the batch due half-way through the step is born half-way.
  system->worldTransform[0][3] = 4.0f;
  ParticleSystem::sEmitter& e = system->emitters[1];
  // Emptied so that the batch below writes its particle at index 0, where the checks look.
  e.liveCount = 0;
  Particles_EmitBatch(&e, 1, 0.05f, 0.5f);
  // Half-way between x = 0 and x = 4.
  EXPECT_FLOAT_EQ(e.streams.spawnPosition[0], 2.0f);
  // Facing +X: a quarter turn about the vertical axis.
  const float* q = e.streams.spawnRotation;
  EXPECT_NEAR(q[0], 0.0f, 1e-6f);
  // Magnitudes only, because a quaternion and its negative describe the same rotation.
  EXPECT_NEAR(std::fabs(q[1]), std::sqrt(0.5f), 1e-6f);
  EXPECT_NEAR(q[2], 0.0f, 1e-6f);
  EXPECT_NEAR(std::fabs(q[3]), std::sqrt(0.5f), 1e-6f);
  EXPECT_EQ(system->emitters[0].streams.spawnPosition, nullptr);  // only the world-space emitter keeps them
}

TEST(ParticleRuntime, EmittersFinishAfterTheirDurationAndParticlesLiveTheirLifetime) {
  Fixture f;
  // Duration 1 after a 0.2 s delay: emission ends at 1.2 s, the last particle dies by 1.7 s.
  auto system = MakeSystem(f["duration"]);
  float t = 0.0f;
  float finishedAt = -1.0f, doneAt = -1.0f;
  int32_t emitted = 0;
  // At most 2 s of simulated time, so a system that fails to end does not hang the test.
  for (int i = 0; i < 200 && doneAt < 0.0f; ++i) {
    const int32_t before = system->emitters[0].liveCount;
    const bool done = ParticleSystem::Update(system.get(), 0.01f);
    t += 0.01f;
    // Births are counted as rises of the live count. Deaths come about 0.05 s away from the
    // births, so within a step of 0.01 s one does not hide the other.
    if (system->emitters[0].liveCount > before) emitted += system->emitters[0].liveCount - before;
    if (system->emitters[0].finished && finishedAt < 0.0f) finishedAt = t;
    if (done) doneAt = t;
  }
  EXPECT_NEAR(finishedAt, 1.2f, 0.011f);
  // The last batch falls at 1.1 or 1.2 s and lives 0.45 s.
  EXPECT_GE(doneAt, 1.54f);
  EXPECT_LE(doneAt, 1.67f);
  EXPECT_GE(emitted, 10);
  EXPECT_LE(emitted, 11);

  // Lifetime 2 = lifetimeMax: no lifeRate stream, and exactly 2 s of life.
  auto two = MakeSystem(f["lifetime2"]);
  EXPECT_EQ(two->emitters[0].streams.lifeRate, nullptr);
  EXPECT_EQ(two->emitters[0].streamFlags & PSTREAM_LIFE_RATE, 0u);
  // Counts the updates that report the system as still running. Steps of 0.25 are exact in binary,
  // so the eighth lands on 2 s without rounding.
  int steps = 0;
  while (!ParticleSystem::Update(two.get(), 0.25f) && steps < 100) ++steps;
  EXPECT_EQ(steps, 7);  // the 8th step, at 2 s, reports it done
}

// ---------------------------------------------------------------------------
// Runtime: simulation

TEST(ParticleRuntime, BouncingParticlesStayAboveTheGroundAndLoseSpeed) {
  Fixture f;
  auto system = MakeSystem(f["bounce"]);
  ParticleSystem::SetTransform(system.get(), Vector3(0, 0.5f, 0), Vector3(0, 0, 1));  // floor at -0.5 in particle space
  ParticleSystem::Update(system.get(), 0.0f);
  ParticleSystem::sEmitter& e = system->emitters[0];
  ASSERT_EQ(e.liveCount, 4);
  const float vx0 = e.streams.velocity[0];
  ASSERT_GT(vx0, 0.0f);
  int bounces = 0;
  for (int i = 0; i < 150; ++i) {
    const float vxBefore = e.streams.velocity[0], vyBefore = e.streams.velocity[1];
    ParticleSystem::Update(system.get(), 0.01f);
    for (int32_t p = 0; p < e.liveCount; ++p) EXPECT_GT(e.streams.position[p * 3 + 1], -0.5f);
    // Gravity changes the vertical speed alone, so a changed horizontal speed marks a bounce.
    if (e.streams.velocity[0] != vxBefore) {  // bounced this step
      EXPECT_FLOAT_EQ(e.streams.velocity[0], vxBefore * 0.5f);
      // Gravity is applied first, then the speed is reversed and halved: a fall at -4 becomes
      // -4.098 and leaves at 2.049. The particle is set 1 mm above the floor.
      EXPECT_NEAR(e.streams.velocity[1], -(vyBefore - 9.8f * 0.01f) * 0.5f, 1e-4f);
      EXPECT_NEAR(e.streams.position[1], -0.499f, 1e-5f);
      ++bounces;
    }
  }
  EXPECT_GE(bounces, 2);
}

TEST(ParticleRuntime, APausedSystemIsFrozen) {
  Fixture f;
  auto system = MakeSystem(f["fountain"]);
  for (int i = 0; i < 10; ++i) ParticleSystem::Update(system.get(), 0.016f);
  system->paused = 1;
  const std::vector<float> before = Snapshot(*system);
  const float time = system->totalTime;
  // A paused system does not report itself as done, which would let its owner release it.
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(ParticleSystem::Update(system.get(), 0.016f));
  EXPECT_EQ(Snapshot(*system), before);
  EXPECT_EQ(system->totalTime, time);
  // Negative and non-finite steps count as 0.
  system->paused = 0;
  // The pause is lifted first, so the unchanged state comes from the handling of the step. The
  // ordinary update at the end shows that these steps did not leave the system stuck.
  for (float step : {-1.0f, std::nanf(""), INFINITY}) ParticleSystem::Update(system.get(), step);
  EXPECT_EQ(Snapshot(*system), before);
  EXPECT_EQ(system->totalTime, time);
  ParticleSystem::Update(system.get(), 0.016f);
  EXPECT_NE(Snapshot(*system), before);
}

TEST(ParticleRuntime, DeadParticlesAreRemovedKeepingTheSurvivorsInOrder) {
  Fixture f;
  auto system = MakeSystem(f["rising"]);
  ParticleSystem::sEmitter& e = system->emitters[0];
  Particles_EmitBatch(&e, 7, 0.0f, 1.0f);
  ASSERT_EQ(e.liveCount, 7);
  // Dead: a run (1, 2), a lone one (4) and the last (6); heights tag the particles.
  const float lives[7] = {0.9f, -1.0f, 0.0f, 0.8f, -0.1f, 0.7f, -0.5f};
  for (int32_t i = 0; i < 7; ++i) {
    e.streams.life[i] = lives[i];
    e.streams.position[i * 3 + 1] = float(i);
  }
  // A step of 0 removes the dead without ageing or moving the survivors, so the exact values below
  // still hold.
  Particles_SimulateEmitter(&e, 0.0f);
  ASSERT_EQ(e.liveCount, 3);
  EXPECT_EQ(Stream(e.streams.life, 3, 1), (std::vector<float>{0.9f, 0.8f, 0.7f}));
  EXPECT_EQ(Stream(e.streams.position, 3, 3), (std::vector<float>{0, 0, 0, 0, 3, 0, 0, 5, 0}));

  // Lives fall evenly (0.75 here), so the oldest goes first; the rest rise at 1 m/s.
  const float step = 0.35f * 0.75f;
  // The step of 0.2625 s takes 0.75 off each life: 0.9, 0.8 and 0.7 become 0.15, 0.05 and -0.05,
  // so the third particle goes.
  Particles_SimulateEmitter(&e, step);
  ASSERT_EQ(e.liveCount, 2);
  EXPECT_FLOAT_EQ(e.streams.position[1], 0.0f + step);
  EXPECT_FLOAT_EQ(e.streams.position[4], 3.0f + step);
}

TEST(ParticleRuntime, DepthSortedEmittersOrderTheirParticlesLowestFirst) {
  Fixture f;
  auto system = MakeSystem(f["sorted"]);
  ParticleSystem::Update(system.get(), 0.0f);
  ParticleSystem::sEmitter& e = system->emitters[0];
  ASSERT_EQ(e.liveCount, 64);
  // Every stream moves with its particle: tag the life by height first.
  for (int32_t i = 0; i < 64; ++i) e.streams.life[i] = 0.5f + e.streams.position[i * 3 + 1] * 0.01f;
  ParticleSystem::Update(system.get(), 0.0f);
  for (int32_t i = 0; i < 64; ++i) {
    if (i > 0) { EXPECT_LE(e.streams.position[(i - 1) * 3 + 1], e.streams.position[i * 3 + 1]) << i; }
    EXPECT_FLOAT_EQ(e.streams.life[i], 0.5f + e.streams.position[i * 3 + 1] * 0.01f) << i;
  }
}

TEST(ParticleRuntime, RebuildsAndRefreshesResetThePositionAndTheDirection) {
  Fixture f;
  EffectPools pools;
  pools.Preallocate();
  sParticleTemplate* pair = f["pair"];
  ParticleSystem* system = pools.GetParticleSystem(pools.CreateParticles(pair));
  ASSERT_NE(system, nullptr);
  ParticleSystem::SetTransform(system, Vector3(1, 2, 3), Vector3(0, 0, 2));
  ParticleSystem::Update(system, 0.1f);
  // The update stored the position it ran at; the rebuild must clear it, or emission would later
  // blend from a place the system has left.
  EXPECT_EQ(system->previousPosition.y, 2.0f);
  ParticleSystem::RebuildEmitters(system);
  EXPECT_EQ(system->previousPosition.y, 0.0f);
  EXPECT_EQ(system->direction.z, 0.0f);

  // The editor's refresh: emitters follow the template, reseeded, no direction.
  ParticleSystem::SetTransform(system, Vector3(1, 2, 3), Vector3(0, 0, 2));
  const uint32_t seed = system->emitters[0].seed;
  pair->emitters.Add(new sParticleEmitterTemplate);
  // The running system has two emitters until this call, which brings it in line with the three
  // records now in the template.
  ParticleTemplate_RefreshSystems(pair);
  ASSERT_EQ(system->emitters.size(), 3u);
  EXPECT_EQ(system->emitters[2].emitterTemplate, pair->emitters[2]);
  EXPECT_NE(system->emitters[0].seed, seed);
  EXPECT_EQ(system->direction.z, 0.0f);
}

TEST(ParticleRuntime, SetTransformBuildsAxesFromTheDirection) {
  struct Case {
    Vector3 direction;
    Vector3 x, y, z;  // the matrix columns
  };
  const Case cases[] = {
      {Vector3(0, 0, 5), Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1)},
      {Vector3(2, 0, 0), Vector3(0, 0, -1), Vector3(0, 1, 0), Vector3(1, 0, 0)},
      {Vector3(0, 3, 0), Vector3(1, 0, 0), Vector3(0, 0, -1), Vector3(0, 1, 0)},  // vertical: side axis +X
      {Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 0, 0), Vector3(0, 0, 0)},   // none stays none
  };
  for (const Case& c : cases) {
    ParticleSystem system;
    // Cleared by hand so that the flag seen below comes from SetTransform.
    system.moved = 0;
    ParticleSystem::SetTransform(&system, Vector3(7, 8, 9), c.direction);
    EXPECT_EQ(system.moved, 1);
    // The direction is kept at its full length although the axes are normalised; tracers and the
    // end shape read that length.
    EXPECT_EQ(system.direction.x, c.direction.x);
    const Vector3 columns[3] = {c.x, c.y, c.z};
    for (int row = 0; row < 3; ++row) {
      for (int column = 0; column < 3; ++column)
        EXPECT_NEAR(system.worldTransform[row][column], (&columns[column].x)[row], 1e-6f)
            << row << "," << column << " for " << c.direction.x << " " << c.direction.y << " " << c.direction.z;
      EXPECT_EQ(system.worldTransform[row][3], 7.0f + float(row));
    }
  }
}

// ---------------------------------------------------------------------------
// Runtime: streams

TEST(ParticleRuntime, StreamsKeepTheirEntriesAcrossReallocationAndCountAllocations) {
  // The counters are static and shared by all streams, so whatever earlier allocations added is
  // cleared.
  ParticleStreams::allocationCount = ParticleStreams::allocationBytes = 0;
  ParticleSystem::sEmitter e;
  e.streamFlags = PSTREAM_VELOCITY | PSTREAM_SCALE;
  ParticleSystem::sEmitter::AllocateStreams(&e, 4);
  // One particle takes 4 bytes of life, 12 of position, 4 of scale and 12 of velocity: 32 bytes,
  // 128 for four.
  EXPECT_EQ(e.streams.size, 4 * (4 + 12 + 4 + 12));
  // Buffer order: life, position, scale, velocity.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(e.streams.life), e.streams.buffer);
  EXPECT_EQ(e.streams.position, e.streams.life + 4);
  EXPECT_EQ(e.streams.scale, e.streams.position + 12);
  EXPECT_EQ(e.streams.velocity, e.streams.scale + 4);
  for (int i = 0; i < 4; ++i) {
    e.streams.life[i] = float(i);
    e.streams.scale[i] = float(10 + i);
    e.streams.velocity[i * 3 + 2] = float(20 + i);
  }
  // The live count tells the reallocation how many entries are worth keeping.
  e.liveCount = 4;
  // A new layout without scale, with rotation, for 2 particles: the shared streams keep 2.
  e.streamFlags = PSTREAM_VELOCITY | PSTREAM_ROTATION;
  ParticleSystem::sEmitter::AllocateStreams(&e, 2);
  EXPECT_EQ(e.liveCount, 2);
  EXPECT_EQ(e.streams.scale, nullptr);
  EXPECT_EQ(Stream(e.streams.life, 2, 1), (std::vector<float>{0, 1}));
  // Entry 5 is the z velocity of particle 1, carried over although the stream now starts elsewhere
  // in a new buffer.
  EXPECT_EQ(e.streams.velocity[5], 21.0f);
  // The rotation stream is new in this layout, so it has nothing to keep and starts at zero.
  EXPECT_EQ(Stream(e.streams.rotation, 2, 1), (std::vector<float>{0, 0}));
  EXPECT_EQ(ParticleStreams::allocationCount, 2);
  EXPECT_EQ(ParticleStreams::allocationBytes, 4 * 32 + 2 * 32);

  // The counters stop at the top.
  ParticleStreams::allocationBytes = INT32_MAX - 1;
  ParticleSystem::sEmitter::AllocateStreams(&e, 3);
  EXPECT_EQ(ParticleStreams::allocationBytes, INT32_MAX);

  ParticleSystem::sEmitter moved = std::move(e);
  // The buffer must have a single owner after the move, or both emitters would free it.
  EXPECT_EQ(e.streams.buffer, nullptr);
  EXPECT_EQ(moved.streams.life[1], 1.0f);
}

// ---------------------------------------------------------------------------
// Runtime: hostile templates

TEST(ParticleRuntime, HostileTemplatesStayFiniteAndWithinTheCaps) {
  LogCapture log;
  sParticleTemplate t;
  t.name.Set("hostile", true);
  struct Case {
    float lifetime, lifetimeMax, friction, emitDelay;
    int32_t emitCount;
  };
  const Case cases[] = {
      {0.0f, 0.0f, 0.0f, 0.1f, 10},   {-1.0f, -1.0f, 0.0f, 0.1f, 10}, {1.0f, 1.0f, -0.5f, 0.1f, 10},
      {1.0f, 1.0f, 0.0f, 1e-9f, 10},  {1.0f, 1e30f, 0.0f, 0.1f, 10},  {1.0f, 1e30f, 0.5f, 1e-9f, 4096},
  };
  for (const Case& c : cases) {
    auto* e = new sParticleEmitterTemplate;
    e->lifetime = c.lifetime;
    e->lifetimeMax = c.lifetimeMax;
    e->friction = c.friction;
    // With a delay of 0.000000001 s one step of 0.016 s holds 16 million emissions, so working
    // through them one by one is not an option.
    e->emitDelay = c.emitDelay;
    e->emitCount = c.emitCount;
    e->loop = true;
    e->speedX = 1.0f;
    e->speedYMax = 2.0f;
    t.emitters.Add(e);
  }
  // 64 emitters of 4096 per emission on top.
  for (int i = 0; i < 64; ++i) {
    // These 64 emitters alone ask for 262,144 particles at their first emission.
    auto* e = new sParticleEmitterTemplate;
    e->emitCount = 4096;
    e->emitDelay = 1e-9f;
    e->lifetime = 10.0f;
    e->loop = true;
    t.emitters.Add(e);
  }
  auto system = MakeSystem(&t);
  // Memory starts small whatever the template asks for; the streams grow later as particles are
  // born.
  for (const ParticleSystem::sEmitter& e : system->emitters) EXPECT_LE(e.streams.capacity, kParticleInitialCapacity);
  for (int i = 0; i < 625; ++i) ParticleSystem::Update(system.get(), 0.016f);  // 10 s
  int32_t total = 0;
  for (const ParticleSystem::sEmitter& e : system->emitters) {
    EXPECT_LE(e.liveCount, kParticleMaxLivePerEmitter);
    EXPECT_LE(e.liveCount, e.streams.capacity);
    total += e.liveCount;
    const std::vector<float> values = [&] {
      std::vector<float> v;
      for (const std::vector<float>& part :
           {Stream(e.streams.life, e.liveCount, 1), Stream(e.streams.position, e.liveCount, 3),
            Stream(e.streams.lifeRate, e.liveCount, 1), Stream(e.streams.velocity, e.liveCount, 3)})
        v.insert(v.end(), part.begin(), part.end());
      return v;
    }();
    // ASSERT stops at the first value that is not finite, sparing the log a line for each of many
    // thousands.
    for (float x : values) ASSERT_TRUE(std::isfinite(x));
  }
  EXPECT_LE(total, kParticleMaxLivePerSystem);
  // The caps must limit the system, not silence it.
  EXPECT_GT(total, 0);
  // The caps are hit again and again during the 625 steps, but the warning appears once.
  EXPECT_EQ(log.Count("[Warning] Particle template hostile: more than"), 1);
}
}  // namespace
