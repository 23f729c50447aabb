// The NPC brain: which activity it starts from the events of a tick, what it
// does every tick (alertness, movement, the executioner's alarm, sightings),
// how it starts, the arrest's behaviour switch, teardown and its log lines.
#include "ai_test_support.h"
#include "server_test_support.h"

#include <cmath>

#include "core/globals.h"
#include "services/tuningtool.h"
#include "server/ai/behaviormanager.h"
#include "server/entities/simpleentities_server.h"

using namespace svtest;
using aitest::Npc;

namespace {

// The bindings the cases count on. HEAR_SUSPICIOUS, HEAR_THREAT and SEE_ENEMY share priority 5 to
// test ties, while the three commands climb through 6, 7 and 8 so that each can interrupt the one
// before. Busy inherits Calm and raises the idle to 5. Fight binds HEAR_COMBAT but not HEAR_ALARM,
// which separates a switch that goes on to fight from one that ends in the combat idle. Changing a
// priority here changes expected traces below.
const char* kBehaviors = R"(<Behaviors>
  <Behavior name="Calm">
    <Bind evt="IDLE_TICK" activity="IDLE_RELAXED" prio="1"/>
    <Bind evt="HEAR_SUSPICIOUS" activity="INVESTIGATE" prio="5"/>
    <Bind evt="HEAR_THREAT" activity="FLEE" prio="5"/>
    <Bind evt="SEE_ENEMY" activity="FLEE" prio="5" becomeAlerted="true"/>
    <Bind evt="CMD_GOTO" activity="GOTO" prio="6"/>
    <Bind evt="CMD_FOLLOW" activity="AICMD_FOLLOW" prio="7"/>
    <Bind evt="CMD_STOP" activity="AICMD_HOLD" prio="8"/>
    <Bind evt="HEAR_COMBAT" activity="SWITCH_TO_COMBAT" prio="4" becomeAlerted="true"/>
    <Bind evt="HEAR_ALARM" activity="SWITCH_TO_COMBAT" prio="4"/>
    <Bind evt="SEE_DEAD_BODY" activity="INVESTIGATE_VISUAL" prio="7"/>
  </Behavior>
  <Behavior name="Busy" inherit="Calm"><Bind evt="IDLE_TICK" activity="IDLE_POI" prio="5"/></Behavior>
  <Behavior name="Fight">
    <Bind evt="IDLE_TICK" activity="IDLE_COMBAT" prio="1"/>
    <Bind evt="HEAR_COMBAT" activity="ENGAGE_ENEMY" prio="6"/>
    <Bind evt="CMD_EVACUATE" activity="SWITCH_TO_DEFAULT" prio="7"/>
  </Behavior>
  <Behavior name="Executioner"><Bind evt="HEAR_ALARM" activity="EXECUTE_HOSTAGE" prio="5"/></Behavior>
  <Behavior name="Controlled"><Bind evt="IDLE_TICK" activity="AICMD_HOLD" prio="1"/></Behavior>
</Behaviors>)";

// "Npc Lost Fight" names a combat behaviour that kBehaviors does not define, on purpose. "Npc
// Executioner" uses one behaviour for all three roles, and that behaviour has no idle binding, so
// its trace shows the alarm's activity or nothing. The voice "npc" becomes part of the hash that
// the shouting test compares.
const char* kNpcTemplates = R"(<Entities>
  <Entity name="Npc" type="Human"><Human type="BadGuy" voice="npc">
    <Brain startingBehavior="Calm" defaultBehavior="Calm" combatBehavior="Fight"/></Human></Entity>
  <Entity name="Npc Busy" type="Human"><Human type="BadGuy">
    <Brain startingBehavior="Busy" defaultBehavior="Busy" combatBehavior="Fight"/></Human></Entity>
  <Entity name="Npc Lost Fight" type="Human"><Human type="BadGuy">
    <Brain startingBehavior="Calm" defaultBehavior="Calm" combatBehavior="Nowhere"/></Human></Entity>
  <Entity name="Npc Hostage" type="Human"><Human type="Hostage">
    <Brain startingBehavior="Calm" defaultBehavior="Calm" combatBehavior="Fight"/></Human></Entity>
  <Entity name="Npc Executioner" type="Human"><Human type="BadGuy">
    <Brain startingBehavior="Executioner" defaultBehavior="Executioner" combatBehavior="Executioner"/>
    <Traits executionCooldownMs="8000"/></Human></Entity>
  <Entity name="Npc Pickup" type="EquipmentPickup"/>
</Entities>)";

class AIBrain : public bm2test::GameFixture {
 protected:
  void SetUp() override {
    // The behaviour file has to be on disk before IndexFiles runs, and templates and index are in
    // place before a human is created.
    MakeInstall();
    bm2test::WriteFile("data/ai/test.xml", kBehaviors);
    templates.LoadText(kTestTemplates);
    templates.LoadText(kNpcTemplates);
    IndexFiles();
    server = Own(new GameServer(), g_GameServer);
    server->runState = RUNSTATE_RUNNING;
    GameServer::sClient* c = server->GetClient(0);  // so voice lines are queued somewhere
    c->state = GameServer::CLIENT_IN_GAME;
    c->hasPeer = true;
  }
  void TearDown() override {
    // A global, so it outlives the fixture. Clearing it here also covers a log test that ends
    // early on a failed assertion.
    debugActivities = false;
    GameFixture::TearDown();
  }

  // A human facing the direction, linked to the targets, initialised.
  Human_Server* Human(const char* tmpl, Vector3 at = Vector3(), Vector2 facing = Vector2(1, 0),
                      std::initializer_list<uint32_t> targets = {}) {
    // Targets are added between creation and Init because Init looks through them, for instance to
    // reserve a linked pickup. Adding them afterwards would come too late.
    auto* h = static_cast<Human_Server*>(server->CreateEntity(tmpl, nullptr));
    Matrix3 r;
    // Builds a turn about the vertical axis from a unit vector whose second component is world z.
    // Elements 2 and 8 carry the facing itself: (0, 1) leaves elements 0 and 8 at 1, and (1, 0)
    // puts 1 in element 2 and -1 in element 6. A vector that is not of unit length would scale the
    // matrix as well.
    r.m[0] = facing.y, r.m[2] = facing.x, r.m[6] = -facing.x, r.m[8] = facing.y;
    h->SetTransform(1.0f, at, r);
    for (uint32_t t : targets) h->targets.Add(t);
    h->Init();
    return h;
  }
  // Queues the event without running the brain, so nothing shows in the trace until the next
  // Update. Events posted before the same Update compete with one another.
  static void Post(Human_Server* h, int32_t type, Entity_Common* source = nullptr) {
    AI::sEvent e = AI_MakePointEvent(Vector3(2, 0, 2), type, nullptr, 0);
    AI_SetEventSource(&e, source);
    AI_PostEvent(e, h);
  }
  // Behaviours are compared by pointer in the tests, so this has to return the same object the
  // brain found by name.
  const AI::sBehavior* Behavior(const char* name) { return BehaviorManager::Find(Utils::HashString(name)); }
  // The voice lines the human said, as line and voice hashes.
  std::vector<uint32_t> Voices(const Human_Server* h) {
    std::vector<uint32_t> out;
    // Reads the messages waiting for the client set up in SetUp. With no client in game there
    // would be no queue to read, and the checks for silence would prove nothing.
    for (const auto& [event, bytes] :
         EntityEvents(QueuedMessages(server, GameServer::SMSG_ENTITY_EVENT), h->id)) {
      if (event != ENTITYEVENT_VOICE) continue;
      BitPacker in;
      in.Init(const_cast<uint8_t*>(bytes.data()), int32_t(bytes.size()));
      // The first 32 bits of a voice event are one hash over the line name followed directly by
      // the voice name.
      out.push_back(in.ReadBits(32));
    }
    return out;
  }

  nettest::LogCapture log;
  nettest::ErrorBoxRecorder boxes;
  Templates templates;
  GameServer* server = nullptr;
  // The listed activities are replaced by recording ones. INVESTIGATE_VISUAL is left out
  // deliberately: the case about an activity without a class needs its creation to fail, so adding
  // it here would break that case.
  aitest::RecordActivities recorded{AI::IDLE_RELAXED, AI::IDLE_POI,       AI::IDLE_COMBAT,  AI::INVESTIGATE,
                                    AI::FLEE,         AI::GOTO,           AI::AICMD_FOLLOW, AI::AICMD_HOLD,
                                    AI::ENGAGE_ENEMY, AI::EXECUTE_HOSTAGE};
};

int g_IdleFilterCalls = 0;
// Counts its calls as well as refusing, so a test can tell a filter that was never asked from one
// whose refusal was ignored. The counter is reset before each selection case.
bool RefuseAndCount(AI::BrainNPC*, const AI::sEvent&) {
  ++g_IdleFilterCalls;
  return false;
}

// Every case starts from a human that ran one update (its idle activity at
// priority 1); `before` sets the scene, its trace is dropped; then `post`
// and one more update, whose trace and outcome are compared.
TEST_F(AIBrain, SelectionPicksTheHighestBoundEvent) {
  struct Scene {
    Human_Server* h;
    AI::BrainNPC* brain;
  };
  using Step = std::function<void(Scene&)>;
  // The trace reads from left to right: "+FLEE<HEAR_THREAT" is a start and the event behind it,
  // "~X!" an activity that was interrupted, "~X." one that finished by itself. An activity of -1
  // stands for none running, which goes with priority -1. The optional check runs after the common
  // comparisons, while the human still exists.
  struct Case {
    const char* what;
    const char* tmpl;
    Step before;
    Step post;
    std::string trace;
    int32_t activity;
    int32_t prio;
    const char* behavior;
    Step check = {};
  };
  auto PostOf = [](std::initializer_list<int32_t> types) {
    // The types are copied into a vector because the array behind an initializer_list is gone by
    // the time the stored step runs.
    return Step([types = std::vector<int32_t>(types)](Scene& s) {
      for (int32_t t : types) Post(s.h, t);
    });
  };
  auto Running = [](int32_t type) {
    // Runs an update of its own so that the activity is already running, with its priority, when
    // the compared update begins. Its start is cleared from the trace.
    return Step([type](Scene& s) {
      Post(s.h, type);
      s.brain->Update();
    });
  };
  // A challenger needs a higher priority than the running activity; a tie changes nothing. The
  // idle tick competes in the same way, which is why a running 5 holds against the idle at 1, and
  // why a switch to combat has to drop the running activity to 0 before the combat idle at 1 can
  // replace it.
  const Case cases[] = {
      {"equal priorities: the first posted wins", "Npc", nullptr,
       PostOf({AI::HEAR_THREAT, AI::HEAR_SUSPICIOUS}), "~IDLE_RELAXED! +FLEE<HEAR_THREAT", AI::FLEE, 5,
       "Calm"},
      {"the same, posted the other way", "Npc", nullptr, PostOf({AI::HEAR_SUSPICIOUS, AI::HEAR_THREAT}),
       "~IDLE_RELAXED! +INVESTIGATE<HEAR_SUSPICIOUS", AI::INVESTIGATE, 5, "Calm"},
      {"a running 5 stays against another 5 and the idle 1", "Npc", Running(AI::HEAR_SUSPICIOUS),
       PostOf({AI::HEAR_THREAT}), "", AI::INVESTIGATE, 5, "Calm"},
      {"a running 5 gives way to a 6", "Npc", Running(AI::HEAR_SUSPICIOUS), PostOf({AI::CMD_GOTO}),
       "~INVESTIGATE! +GOTO<CMD_GOTO", AI::GOTO, 6, "Calm"},
      {"an idle bound at 5 leaves a running 5 alone", "Npc Busy", nullptr, PostOf({AI::HEAR_SUSPICIOUS}), "",
       AI::IDLE_POI, 5, "Busy"},
      {"done: the idle starts in the same update", "Npc", Running(AI::HEAR_SUSPICIOUS),
       [](Scene&) { aitest::Recorder::Get().finishNext[AI::INVESTIGATE] = true; },
       "~INVESTIGATE. +IDLE_RELAXED<IDLE_TICK", AI::IDLE_RELAXED, 1, "Calm"},
      {"combat: the same events weighed again under the combat behaviour", "Npc", nullptr,
       PostOf({AI::HEAR_COMBAT}), "~IDLE_RELAXED! +ENGAGE_ENEMY<HEAR_COMBAT", AI::ENGAGE_ENEMY, 6, "Fight",
       [](Scene& s) {
         // HEAR_COMBAT is used twice in one update: under Calm its priority 4 beats the idle and
         // switches the behaviour, then under Fight the same event starts ENGAGE_ENEMY at 6. The
         // switch also stops the NPC from closing doors behind it.
         EXPECT_TRUE(s.brain->alerted && s.brain->inCombat);
         EXPECT_FALSE(s.brain->moveController.closeDoorsBehind);
       }},
      {"combat: the running activity is left at priority 0", "Npc", nullptr, PostOf({AI::HEAR_ALARM}),
       "~IDLE_RELAXED! +IDLE_COMBAT<IDLE_TICK", AI::IDLE_COMBAT, 1, "Fight"},
      {"back to default", "Npc", Running(AI::HEAR_COMBAT), PostOf({AI::CMD_EVACUATE}),
       "~ENGAGE_ENEMY! +IDLE_RELAXED<IDLE_TICK", AI::IDLE_RELAXED, 1, "Calm",
       [](Scene& s) {
         // Calm has no binding for CMD_EVACUATE, so after the switch back only the idle tick is
         // left to pick an activity. Being in combat ends with the switch, being alerted does not.
         EXPECT_FALSE(s.brain->inCombat);
         EXPECT_TRUE(s.brain->alerted);  // stays
       }},
      {"a refusing filter: no flight from a calm suspect", "Npc",
       [this](Scene& s) { Post(s.h, AI::SEE_ENEMY, Human("Npc", Vector3(3, 0, 0))); }, nullptr, "",
       AI::IDLE_RELAXED, 1, "Calm", [](Scene& s) { EXPECT_FALSE(s.brain->alerted); }},
      {"the idle tick is not filtered", "Npc",
       [this](Scene&) {
         // The running idle is made to finish so that the next one must be started by the idle
         // tick. If the tick went through the filter, the refusal would leave the NPC without an
         // activity and the counter above 0.
         recorded.SetFilter(AI::IDLE_RELAXED, &RefuseAndCount);
         recorded->finishNext[AI::IDLE_RELAXED] = true;
       },
       nullptr, "~IDLE_RELAXED. +IDLE_RELAXED<IDLE_TICK", AI::IDLE_RELAXED, 1, "Calm",
       [](Scene&) { EXPECT_EQ(g_IdleFilterCalls, 0); }},
      {"a Start that posts ends after three passes", "Npc",
       [this](Scene&) {
         // Each start posts an event with a higher priority, from 5 to 6 to 7 to 8. The three
         // passes start INVESTIGATE, GOTO and AICMD_FOLLOW; CMD_STOP would win a fourth pass at 8
         // but is dropped, as the empty queue shows. Without a limit, activities that post to each
         // other could keep one update going forever.
         recorded->postOnStart[AI::INVESTIGATE] = AI::CMD_GOTO;
         recorded->postOnStart[AI::GOTO] = AI::CMD_FOLLOW;
         recorded->postOnStart[AI::AICMD_FOLLOW] = AI::CMD_STOP;
       },
       PostOf({AI::HEAR_SUSPICIOUS}),
       "~IDLE_RELAXED! +INVESTIGATE<HEAR_SUSPICIOUS ~INVESTIGATE! +GOTO<CMD_GOTO ~GOTO! "
       "+AICMD_FOLLOW<CMD_FOLLOW",
       AI::AICMD_FOLLOW, 7, "Calm", [](Scene& s) { EXPECT_EQ(s.brain->PendingCount(), 0); }},
      {"a missing combat behaviour keeps the current one", "Npc Lost Fight",
       [this](Scene&) { Human("Npc Lost Fight"); }, PostOf({AI::HEAR_COMBAT}), "", AI::IDLE_RELAXED, 1,
       "Calm",
       [this](Scene& s) {
         // The combat state and the global flag are set although there is no behaviour to change
         // to, so neither tells whether the NPC really runs its combat behaviour.
         EXPECT_TRUE(s.brain->alerted && s.brain->inCombat);
         EXPECT_TRUE(server->gameFlags & GAMEFLAG_COMBAT);
         // Two humans of this template have been made by now, yet the warning appears once.
         EXPECT_EQ(
             log.Count("[Warning] AI::BrainNPC::Init() combat behavior Nowhere of Npc Lost Fight is not "
                       "loaded"),
             1);
       }},
      {"no class for the activity: logged once, and the idle comes back", "Npc", nullptr,
       PostOf({AI::SEE_DEAD_BODY}), "~IDLE_RELAXED!", -1, -1, "Calm",
       [this](Scene& s) {
         // The dead body at 7 outbids the idle and then yields no activity, so this update also
         // ends with none running. Posting it a second time shows that the error is not logged
         // again.
         Post(s.h, AI::SEE_DEAD_BODY);
         s.brain->Update();
         EXPECT_EQ(log.Count("[Error] CreateActivity - no bound function for creating INVESTIGATE_VISUAL "
                             "activities !"),
                   1);
         recorded->Clear();
         // With no failing event in the queue, the idle tick wins against the empty slot's
         // priority of -1.
         s.brain->Update();
         EXPECT_EQ(recorded->trace, "+IDLE_RELAXED<IDLE_TICK");
       }},
      {"a busy human keeps the newest 64 events until its queue is empty", "Npc",
       [](Scene& s) {
         // The wait lasts far longer than the test, so the human stays busy until its commands are
         // cleared below.
         Human_Server::sCommand* wait = s.h->AddCommand(HCMD_WAIT, true);
         wait->time = 1 << 30;
         Post(s.h, AI::CMD_GOTO);  // the oldest: pushed out
         // With the CMD_GOTO before them these make 65 events for 64 places. Had the GOTO
         // survived, its 6 would beat the threats' 5, so the FLEE expected at the end proves that
         // the oldest event was the one dropped.
         for (int i = 0; i < 64; ++i) Post(s.h, AI::HEAR_THREAT);
         s.brain->Update();
         EXPECT_EQ(s.brain->PendingCount(), 64);
         EXPECT_EQ(s.brain->activityId, AI::IDLE_RELAXED);
         // Frees the human, so the compared update at the end of the loop works through the events
         // that were kept.
         s.h->commands.Clear();
       },
       nullptr, "~IDLE_RELAXED! +FLEE<HEAR_THREAT", AI::FLEE, 5, "Calm"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The filter is not part of the Recorder assigned below, so it has to be taken off separately
    // or it would carry over into later cases.
    recorded.SetFilter(AI::IDLE_RELAXED, nullptr);
    *recorded = aitest::Recorder();
    // Counts from an earlier case must not reach the check on idle filtering.
    g_IdleFilterCalls = 0;
    // An earlier case may have raised the flag, and a human made while it is up starts in its
    // combat behaviour instead of the one the case expects.
    server->gameFlags &= ~uint32_t(GAMEFLAG_COMBAT);
    Scene s;
    s.h = Human(k.tmpl);
    s.brain = Npc(s.h);
    ASSERT_NE(s.brain, nullptr);
    s.brain->Update();
    if (k.before) k.before(s);
    // Clear drops the trace but keeps finishNext and postOnStart, which some `before` steps have
    // just set. That is why the start of the loop assigns a fresh Recorder instead of calling
    // Clear.
    recorded->Clear();
    if (k.post) k.post(s);
    s.brain->Update();
    EXPECT_EQ(recorded->trace, k.trace);
    EXPECT_EQ(s.brain->activity != nullptr, k.activity >= 0);
    if (k.activity >= 0) {
      // Compared only when an activity is expected; for the other case the null pointer and the
      // priority of -1 are what counts.
      EXPECT_EQ(s.brain->activityId, k.activity);
    }
    EXPECT_EQ(s.brain->activityPriority, k.prio);
    EXPECT_EQ(s.brain->currentBehavior, Behavior(k.behavior));
    EXPECT_EQ(s.brain->PendingCount(), 0);
    if (k.check) k.check(s);
    // The cases share one server, so the human is removed before the next one is made.
    delete s.h;
  }
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(AIBrain, EveryTick) {
  // Alertness decays by 1 % a tick; the smoothed value follows by 1 % of the gap,
  // which from 0 comes to n * 0.01 * 0.99^n.
  Human_Server* h = Human("Npc");
  AI::BrainNPC* brain = Npc(h);
  brain->alertness = 1.0f;
  // For n = 100 the factor n * 0.01 is exactly 1, so both values should come to 0.99^100, about
  // 0.366.
  for (int i = 0; i < 100; ++i) brain->Update();
  EXPECT_NEAR(brain->alertness, std::pow(0.99, 100), 1e-5);
  EXPECT_NEAR(brain->smoothedAlertness, std::pow(0.99, 100), 1e-4);

  // Relaxed NPCs walk at 75 %.
  for (bool alerted : {false, true}) {
    // Set by hand, without an event, to show that Update derives the speed from the flag each
    // time: -25 while relaxed, 0 once alerted.
    brain->alerted = alerted;
    brain->Update();
    EXPECT_EQ(brain->moveController.defaultSpeedModifier, alerted ? 0 : -25);
  }

  // The controller runs every update: a move to where the NPC stands ends in the next one.
  // (Which humans are nudged apart is tested with the movement on a map.)
  brain->moveController.MoveTo(Vector2(h->position.x, h->position.z), false, false);
  // Even a move of no length counts as under way until the controller has run, so code that calls
  // MoveTo cannot rely on arrival in the same tick.
  EXPECT_FALSE(brain->moveController.arrived);
  brain->Update();
  EXPECT_TRUE(brain->moveController.arrived);
}

// The alarm comes once the cooldown lies below the game time, in every update
// from then on, but not while commands wait; its activity is not restarted.
TEST_F(AIBrain, ExecutionerAlarm) {
  // The comparison is strict: at 8000 a cooldown of 8000 is still quiet, at 8001 the alarm comes.
  // A cooldown of 0 means no alarm at all rather than one at once, as the row at 900000 shows.
  struct Case {
    int32_t gameTime;
    int32_t cooldown;
    bool busy;
    bool alarm;
  } cases[] = {
      {7999, 8000, false, false}, {8000, 8000, false, false}, {8001, 8000, false, true},
      {8001, 8000, true, false},  {900000, 0, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.gameTime << " " << k.cooldown << (k.busy ? " busy" : ""));
    Human_Server* h = Human("Npc Executioner");
    // Replaces the value from the template after Init, so the brain must read the trait when it
    // updates instead of keeping a copy from its start.
    h->traits.executionCooldownMs = k.cooldown;
    if (k.busy) h->AddCommand(HCMD_WAIT, true)->time = 1 << 30;
    server->gameTime = k.gameTime;
    recorded->Clear();
    Npc(h)->Update();
    EXPECT_EQ(recorded->trace, k.alarm ? "+EXECUTE_HOSTAGE<HEAR_ALARM" : "");
    if (k.busy) {
      // While the human is busy its events stay queued, so an empty queue shows that the alarm was
      // not raised, not merely put off.
      EXPECT_EQ(h->brain->PendingCount(), 0);
    }
    if (!k.alarm) continue;
    // Every update raises it again; a finished execution is not started anew.
    recorded->Clear();
    // The first of the two updates ends the execution and the second finds none running. The alarm
    // is raised in both, yet the trace holds the end and no new start.
    recorded->finishNext[AI::EXECUTE_HOSTAGE] = true;
    Npc(h)->Update();
    Npc(h)->Update();
    EXPECT_EQ(recorded->trace, "~EXECUTE_HOSTAGE.");
    EXPECT_EQ(recorded->updates[AI::EXECUTE_HOSTAGE], 1);
  }
}

// Three records; a sighting takes every record that is empty, holds the same
// enemy or holds one that is gone or dying, so one sighting can fill several.
TEST_F(AIBrain, Sightings) {
  Human_Server* h = Human("Npc");
  AI::BrainNPC* brain = Npc(h);
  Human_Server* a = Human("Test Trooper", Vector3(4, 0, 1), Vector2(0, 1));
  Human_Server* b = Human("Test Trooper", Vector3(-2, 0, 5), Vector2(-1, 0));
  Human_Server* gone = Human("Test Trooper", Vector3(9, 0, 9));
  // The event is made while its enemy exists and delivered after the enemy is deleted, so the
  // brain has to cope with a source it can no longer find.
  const AI::sEvent fromGone = AI_MakeEntityEvent(gone, AI::SEE_ENEMY, nullptr, 0);
  const uint32_t aId = a->id, bId = b->id;
  delete gone;
  auto Ids = [&] {
    std::vector<uint32_t> ids;
    for (const auto& s : brain->sightings) ids.push_back(s.enemyId);
    return ids;
  };
  using Ids3 = std::vector<uint32_t>;

  AI_PostEvent(fromGone, h);
  brain->Update();
  // An enemy that cannot be found leaves the records empty; 0 is the id of an empty record.
  EXPECT_EQ(Ids(), Ids3({0, 0, 0}));

  // Both sightings arrive in one update and are taken in the order posted. The one of `a` fills
  // all three records, and as `a` is alive and well, none is open to `b`.
  server->gameTime = 100;
  AI_PostEvent(AI_MakeEntityEvent(a, AI::SEE_ENEMY, nullptr, 0), h);
  AI_PostEvent(AI_MakeEntityEvent(b, AI::SEE_ENEMY, nullptr, 0), h);
  brain->Update();
  EXPECT_EQ(Ids(), Ids3({aId, aId, aId}));  // b finds no record free
  // The last record is the one inspected, to show that it was filled completely and not just given
  // an id.
  const AI::BrainNPC::sSighting& first = brain->sightings[2];
  EXPECT_EQ(first.time, 100);
  EXPECT_EQ(first.x, 4.0f);
  EXPECT_EQ(first.z, 1.0f);
  // The facing is that of the enemy seen, given as (0, 1) when `a` was made, not the direction
  // from the observer to it.
  EXPECT_NEAR(first.facingX, 0.0f, 1e-6);
  EXPECT_NEAR(first.facingZ, 1.0f, 1e-6);

  // Remembered even while the human waits on its commands.
  h->AddCommand(HCMD_WAIT, true)->time = 1 << 30;
  server->gameTime = 200;
  // At 0.5 the enemy counts as dying although its health is not yet 0, which opens all three
  // records to `b`.
  a->health = 0.5f;
  AI_PostEvent(AI_MakeEntityEvent(b, AI::SEE_ENEMY, nullptr, 0), h);
  brain->Update();
  EXPECT_EQ(Ids(), Ids3({bId, bId, bId}));
  EXPECT_EQ(brain->sightings[0].time, 200);
  EXPECT_EQ(brain->sightings[0].facingX, -1.0f);

  // The same enemy again: its records follow it.
  b->SetTransform(1.0f, Vector3(-3, 0, 6), b->GetRotation());
  // `b` has moved and the clock has advanced, so a record that was left alone would show by its
  // old time of 200 and its old x of -2.
  server->gameTime = 300;
  AI_PostEvent(AI_MakeEntityEvent(b, AI::SEE_ENEMY, nullptr, 0), h);
  brain->Update();
  for (const auto& s : brain->sightings) {
    EXPECT_EQ(s.time, 300);
    EXPECT_EQ(s.x, -3.0f);
  }
}

TEST_F(AIBrain, InitialValuesAndInit) {
  Human_Server* h = Human("Npc", Vector3(1, 0, 2));
  AI::BrainNPC* brain = Npc(h);
  EXPECT_EQ(brain->currentBehavior, Behavior("Calm"));
  EXPECT_EQ(brain->defaultBehavior, Behavior("Calm"));
  EXPECT_EQ(brain->combatBehavior, Behavior("Fight"));
  // Init picks behaviours but starts no activity; that waits for the first Update. The priority of
  // -1 lies below every binding in kBehaviors, so the idle at 1 can start.
  EXPECT_EQ(brain->activity, nullptr);
  EXPECT_EQ(brain->activityPriority, -1);
  EXPECT_EQ(brain->activityId, -1);
  EXPECT_EQ(brain->pickupTask.brain, brain);
  EXPECT_EQ(brain->pickupTask.state, 0);  // a plain suspect looks for a weapon
  EXPECT_EQ(brain->moveController.owner, h);
  EXPECT_TRUE(brain->moveController.closeDoorsBehind);
  EXPECT_FALSE(brain->investigateRoll);
  EXPECT_EQ(brain->investigateRollTime, -30000);
  for (const float* p : {brain->combatPoint, brain->lookPoint, brain->dangerPoint})
    EXPECT_TRUE(IsInvalidPoint(Vector2(p[0], p[1])));
  for (const auto& s : brain->sightings) EXPECT_EQ(s.enemyId, 0u);
  EXPECT_FALSE(brain->alerted || brain->inCombat);
  EXPECT_EQ(brain->followLeaderId, 0u);
  EXPECT_EQ(Npc(Human("Npc Hostage"))->pickupTask.state, 3);
  float x = 0, z = 0;
  EXPECT_FALSE(h->GetBrainTargetPoint(&x, &z));

  // The angle is measured from the x axis towards z, as atan2(z, x) gives it: (0, 1) is a quarter
  // turn, and (0.6, -0.8) comes to -0.927, so angles on the negative z side are negative.
  struct Spawn {
    Vector2 facing;
    float angle;
  } spawns[] = {{{1, 0}, 0.0f}, {{0, 1}, 1.5707964f}, {{-1, 0}, 3.1415927f}, {{0.6f, -0.8f}, -0.9272952f}};
  for (const Spawn& k : spawns) {
    AI::BrainNPC* b = Npc(Human("Npc", Vector3(3, 0, -4), k.facing));
    EXPECT_EQ(b->spawnPoint[0], 3.0f);
    EXPECT_EQ(b->spawnPoint[1], -4.0f);
    EXPECT_NEAR(b->spawnDirection[0], k.facing.x, 1e-6);
    EXPECT_NEAR(b->spawnDirection[1], k.facing.y, 1e-6);
    EXPECT_NEAR(b->spawnAngle, k.angle, 1e-6);
  }

  // The first linked pickup is reserved unless a human that can still use it holds it.
  server->gameTime = 1234;
  Human_Server* living = Human("Npc");
  Human_Server* dead = Human("Npc");
  dead->health = 0.0f;
  Human_Server* leaving = Human("Npc");
  leaving->markedForDeletion = true;
  Human_Server* gone = Human("Npc");
  // Copied before the delete, because the case needs the id of a human that no longer exists.
  const uint32_t goneId = gone->id;
  delete gone;
  struct Reservation {
    const char* what;
    uint32_t heldBy;  // ~0u: the human itself
    bool reserved;
  } reservations[] = {
      {"free", 0, true},
      {"its own", ~0u, true},
      {"held by a living human", living->id, false},
      {"held by the dead", dead->id, true},
      {"held by one being removed", leaving->id, true},
      {"held by one gone", goneId, true},
  };
  for (const Reservation& k : reservations) {
    SCOPED_TRACE(k.what);
    auto* pickup = static_cast<EquipmentPickup_Server*>(server->CreateEntity("Npc Pickup", nullptr));
    auto* other = static_cast<EquipmentPickup_Server*>(server->CreateEntity("Npc Pickup", nullptr));
    // The human's id is known only once it exists: its own reservation is set just before Init.
    auto* npc = static_cast<Human_Server*>(server->CreateEntity("Npc", nullptr));
    // A linked entity that is not a pickup comes first, so the search must pass over it to reach
    // the first pickup.
    npc->targets.Add(server->CreateEntity("Test Block", nullptr)->id);
    npc->targets.Add(pickup->id);
    npc->targets.Add(other->id);
    pickup->reservingHumanId = k.heldBy == ~0u ? npc->id : k.heldBy;
    // A value the game clock does not have here, so a reservation that was left alone can be told
    // from one made at 1234. For the human's own reservation the id is the same before and after,
    // and the time alone shows that it was renewed.
    pickup->reservationTime = -1;
    npc->Init();
    EXPECT_EQ(pickup->reservingHumanId, k.reserved ? npc->id : k.heldBy);
    EXPECT_EQ(pickup->reservationTime, k.reserved ? 1234 : -1);
    // This holds even when the first pickup is refused: the NPC does not move on to the second
    // one.
    EXPECT_EQ(other->reservingHumanId, 0u);  // only the first
  }

  // Made after combat began: in its combat behaviour at once, and silent.
  server->gameFlags |= GAMEFLAG_COMBAT;
  Human_Server* late = Human("Npc");
  EXPECT_EQ(Npc(late)->currentBehavior, Behavior("Fight"));
  EXPECT_TRUE(Npc(late)->alerted && Npc(late)->inCombat);
  EXPECT_FALSE(Npc(late)->moveController.closeDoorsBehind);
  EXPECT_TRUE(Voices(late).empty());
}

// Only a revealed NPC that finds the combat flag clear raises it and shouts.
TEST_F(AIBrain, FirstRevealedFighterShouts) {
  Human_Server* concealed = Human("Npc");
  concealed->revealed = false;
  Human_Server* first = Human("Npc");
  Human_Server* second = Human("Npc");
  // The order matters. The concealed human must come first, while the flag is still clear, to show
  // that it neither raises the flag nor shouts; `first` then finds the flag clear and `second`
  // finds it raised. All three were made before that, so they start out in Calm.
  for (Human_Server* h : {concealed, first, second}) {
    Post(h, AI::HEAR_COMBAT);
    h->brain->Update();
    EXPECT_EQ(Npc(h)->currentBehavior, Behavior("Fight"));
    if (h == concealed) {
      EXPECT_FALSE(server->gameFlags & GAMEFLAG_COMBAT);
    }
  }
  EXPECT_TRUE(server->gameFlags & GAMEFLAG_COMBAT);
  EXPECT_TRUE(Voices(concealed).empty());
  EXPECT_EQ(Voices(first), std::vector<uint32_t>({Utils::HashString("VOX_AI_START_COMBATnpc")}));
  EXPECT_TRUE(Voices(second).empty());
}

// The arrest's seam: one behaviour for all three; the running activity
// stops only when the current behaviour changes.
TEST_F(AIBrain, SetAllBehaviors) {
  Human_Server* h = Human("Npc");
  AI::BrainNPC* brain = Npc(h);
  Post(h, AI::HEAR_SUSPICIOUS);
  brain->Update();
  const AI::sBehavior* calm = Behavior("Calm");
  const AI::sBehavior* controlled = Behavior("Controlled");
  // The rows build on one another with the same brain. Null leaves all three behaviours as they
  // were, so combat is still Fight; the calm row replaces the combat behaviour too, though the
  // current one stays the same.
  struct Case {
    const AI::sBehavior* behavior;
    const char* trace;
    const AI::sBehavior* after;
  } cases[] = {
      {nullptr, "", calm},  // nothing
      {calm, "", calm},     // unchanged: the investigation goes on
      {controlled, "~INVESTIGATE! +AICMD_HOLD<IDLE_TICK", controlled},
  };
  for (const Case& k : cases) {
    recorded->Clear();
    brain->SetAllBehaviors(k.behavior);
    // No event is posted, so the idle at 1 cannot displace the investigation at 5. If the trace
    // shows a stop, the change of behaviour caused it.
    brain->Update();
    EXPECT_EQ(recorded->trace, k.trace);
    EXPECT_EQ(brain->currentBehavior, k.after);
    EXPECT_EQ(brain->combatBehavior, k.behavior ? k.behavior : Behavior("Fight"));
    EXPECT_EQ(brain->defaultBehavior, k.after);
  }
  // A fight heard now changes nothing: every behaviour is the controlled one.
  Post(h, AI::HEAR_COMBAT);
  brain->Update();
  EXPECT_EQ(brain->currentBehavior, controlled);
}

// A running activity goes back to the pool with its brain, without Stop; a
// kill stops it from outside.
TEST_F(AIBrain, TeardownAndKill) {
  const int32_t freeBefore = AI::GetActivityPoolStats().freeBlocks;
  Human_Server* h = Human("Npc");
  h->brain->Update();
  // A running activity occupies one block of the pool.
  EXPECT_EQ(AI::GetActivityPoolStats().freeBlocks, freeBefore - 1);
  delete h;
  // The trace has no "~" entry: deleting the human returns the block without calling Stop, so
  // cleanup an activity does in Stop does not happen on this path.
  EXPECT_EQ(recorded->trace, "+IDLE_RELAXED<IDLE_TICK");
  EXPECT_EQ(AI::GetActivityPoolStats().freeBlocks, freeBefore);

  h = Human("Npc");
  h->brain->Update();
  recorded->Clear();
  h->Kill();
  EXPECT_EQ(recorded->trace, "~IDLE_RELAXED!");
  // Unlike deletion, a kill leaves the brain in place, so its activity, priority and pool block
  // must be given up at once and not when the human is removed.
  EXPECT_EQ(Npc(h)->activity, nullptr);
  EXPECT_EQ(Npc(h)->activityPriority, -1);
  EXPECT_EQ(AI::GetActivityPoolStats().freeBlocks, freeBefore);
}

TEST_F(AIBrain, LogLinesOnlyWithTheSwitch) {
  // The switch as the tuning panel shows it.
  CTuningTool* tuning = CTuningTool::GetInstance();
  CTuningTool::sVariable* variable = tuning->FindVariable(tuning->FindBranch("AI"), "Debug Activities");
  ASSERT_NE(variable, nullptr);
  // The panel's entry points at the global itself, so a change made there takes effect without any
  // copying.
  EXPECT_EQ(variable->address, &debugActivities);
  EXPECT_EQ(variable->type, VarInfo::TYPE_BOOL);

  for (bool on : {false, true}) {
    debugActivities = on;
    // The first round ends with the combat flag up. Left like that, the second human would start
    // in Fight and log different lines.
    server->gameFlags = 0;
    log.Clear();
    Human_Server* h = Human("Npc");
    const int id = int(h->id);
    h->brain->Update();        // idle
    Post(h, AI::HEAR_COMBAT);  // combat, then engage
    h->brain->Update();
    Post(h, AI::CMD_EVACUATE);  // back to default, then idle
    h->brain->Update();
    const std::string p = "[AI] [" + std::to_string(id) + "] ";
    // The idle starts twice, in the first update and again after the return to default; the other
    // five lines come once.
    const std::pair<std::string, int> lines[] = {
        {p + "Switched to IDLE_RELAXED because IDLE_TICK\n", 2},
        {p + "Switched behavior to combat\n", 1},
        {p + "Stopped IDLE_RELAXED\n", 1},
        {p + "Switched to ENGAGE_ENEMY because HEAR_COMBAT\n", 1},
        {p + "Switched behavior to default\n", 1},
        {p + "Stopped ENGAGE_ENEMY\n", 1},
    };
    for (const auto& [line, count] : lines) EXPECT_EQ(log.Count(line), on ? count : 0) << line;
    // 2 + 1 + 1 + 1 + 1 + 1 = 7, so the total also rules out any "[AI]" line that is not listed.
    EXPECT_EQ(log.Count("[AI]"), on ? 7 : 0);
  }
}

}  // namespace
