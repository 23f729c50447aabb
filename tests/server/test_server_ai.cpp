// The AI services the server calls: the event ring, posting and broadcasts,
// noises, behaviours from "data/ai", activity filters, cover points and valid
// targets.
#include "server_test_support.h"

#include "common/pathfinder/pathfinder.h"
#include "server/ai/activity.h"
#include "server/ai/ai_brain.h"
#include "server/ai/behaviormanager.h"
#include "server/ai/coverpoints.h"
#include "server/human_server/human_server.h"

using namespace svtest;

namespace {
// Tests add their behaviour files and templates first and then call Start, because the server
// picks up its AI data while it is being built. Anything written after Start would not be in the
// file index.
class ServerAI : public bm2test::GameFixture {
 protected:
  void SetUp() override {
    MakeInstall();
    templates.LoadText(kTestTemplates);
  }
  // Kept apart from SetUp so that a test can still write "data/ai" files. IndexFiles has to come
  // before the constructor, which loads the behaviours through the index.
  void Start() {
    IndexFiles();
    server = Own(new GameServer(), g_GameServer);
  }
  // The server goes before the base fixture is torn down. This also runs when a test never called
  // Start, so server is still null, or has already deleted the server itself, as the behaviour
  // loading test does.
  void TearDown() override {
    Delete(server);
    GameFixture::TearDown();
  }
  // The cast is unchecked, so the template must be of type Human. The transform is set before
  // Init, and the brain is looked at only after Init. The brain can still be null, for example
  // when the starting behaviour is unknown.
  Human_Server* Human(const char* tmpl, Vector3 at) {
    auto* h = static_cast<Human_Server*>(server->CreateEntity(tmpl, nullptr));
    h->SetTransform(1.0f, at, Matrix3());
    h->Init();
    return h;
  }

  nettest::LogCapture log;
  nettest::ErrorBoxRecorder boxes;
  Templates templates;
  GameServer* server = nullptr;
};

// A brain that waits (its human busy with commands) keeps the newest 64
// events in posting order; the 65th drops only the oldest.
TEST_F(ServerAI, RingKeepsTheNewestEventsInOrder) {
  Start();
  Human_Server* h = Human("Test Trooper", Vector3(0, 0, 0));
  ASSERT_NE(h->brain, nullptr);
  EXPECT_EQ(h->brain->kind, AI::Brain::KIND_PLAYER);
  EXPECT_EQ(h->brain->capacity, 64);
  // A slot that was never written holds the invalid point in point2, not the origin, which would
  // be a valid place on the map.
  for (int i = 0; i < 64; ++i) EXPECT_TRUE(IsInvalidPoint(h->brain->events[i].point2));
  // The dead are left out by the broadcast, not by AI_PostEvent, so a direct post to this human
  // must still be stored.
  h->health = 0.0f;  // posting does not look at health
  // The counts sit on both sides of the capacity of 64. 65 posts overwrite one event, and 200 go
  // round the ring three times and stop partway through the fourth.
  for (int posts : {0, 1, 63, 64, 65, 200}) {
    SCOPED_TRACE(posts);
    for (int i = 0; i < posts; ++i)
      AI_PostEvent(AI_MakePointEvent(Vector3(float(i), 0, 0), AI::HEAR_COMBAT, nullptr, i), h);
    const int kept = std::min(posts, 64);
    ASSERT_EQ(h->brain->PendingCount(), kept);
    // param carries the posting number, so the oldest kept event has number posts - kept. With 65
    // posts that is 1, and with 200 posts the ring holds 136 to 199.
    for (int i = 0; i < kept; ++i) EXPECT_EQ(h->brain->PendingEvent(i).param, posts - kept + i);
    // Clearing puts both indexes back to 0, so each round starts from the same state and the wrap
    // of one round does not shift the next.
    h->brain->ClearEvents();
    EXPECT_EQ(h->brain->readIndex, 0);
    EXPECT_EQ(h->brain->writeIndex, 0);
    EXPECT_EQ(h->brain->PendingCount(), 0);
  }
}

// An event's source is looked up again when it is read: a deleted source or
// an id that now belongs to another entity reads as none.
TEST_F(ServerAI, StaleSourcesReadAsNone) {
  // Loaded on top of the templates from SetUp, which stay usable: the test still creates "Test
  // Trooper" and "Test Suspect" afterwards.
  templates.LoadText(R"(<Entities><Entity name="Test Pickup" type="EquipmentPickup"/></Entities>)");
  Start();
  Human_Server* listener = Human("Test Trooper", Vector3(0, 0, 0));
  struct Case {
    const char* what;
    const char* tmpl;
    bool reuseId;
  } cases[] = {
      {"a deleted pickup", "Test Pickup", false},
      {"a deleted human", "Test Suspect", false},
      {"an id given to another entity", "Test Suspect", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Entity_Server* source = server->CreateEntity(k.tmpl, nullptr);
    ASSERT_NE(source, nullptr);
    // Copied now because source is deleted further down and its id is needed after that.
    const uint32_t id = source->id;
    AI_PostEvent(AI_MakeEntityEvent(source, AI::SEE_EQUIPMENT, nullptr, 0), listener);
    AI::sEvent withPoint = AI_MakePointEvent(Vector3(1, 0, 1), AI::IN_BLAST_RADIUS, nullptr, 0);
    // The second way for an event to get a source: a point event that has the entity attached
    // afterwards. Both ways must notice that the source has gone.
    AI_SetEventSource(&withPoint, source);
    AI_PostEvent(withPoint, listener);
    EXPECT_EQ(AI_GetEventSource(listener->brain->PendingEvent(0)), source);  // still there
    EXPECT_EQ(AI_GetEventSource(listener->brain->PendingEvent(1)), source);
    // The newcomer exists before the old one goes, so it cannot take its address.
    Entity_Server* newcomer = k.reuseId ? server->CreateEntity(k.tmpl, nullptr) : nullptr;
    delete source;
    if (newcomer) {
      // From here a lookup by id succeeds again but finds the wrong entity. An event that compared
      // nothing except the id would return the newcomer as its source.
      newcomer->SetId(id);
      ASSERT_EQ(server->GetEntity(id), newcomer);
    }
    for (int i = 0; i < 2; ++i) {
      const AI::sEvent& e = listener->brain->PendingEvent(i);
      EXPECT_EQ(e.reserved, 0);
      EXPECT_EQ(AI_GetEventSource(e), nullptr);
    }
    listener->brain->ClearEvents();
    // In the first two cases newcomer is null and the delete does nothing. In the third it removes
    // the entity that took over the id.
    delete newcomer;
  }
  // No source at all.
  EXPECT_EQ(AI_GetEventSource(AI_MakePointEvent(Vector3(), AI::HEAR_COMBAT, nullptr, 0)), nullptr);
  // The event takes the entity's position when it is made. point2 stays invalid, because this kind
  // of event has no second point.
  const AI::sEvent e = AI_MakeEntityEvent(listener, AI::SEE_ENEMY, nullptr, 0);
  EXPECT_EQ(e.position, listener->position);
  EXPECT_TRUE(IsInvalidPoint(e.point2));
  EXPECT_EQ(e.reserved, 0);
}

// A hit tells its victim where the attacker stood and where the hit came
// from, with no source to go stale.
TEST_F(ServerAI, DamageIsAPointEvent) {
  Start();
  Human_Server* attacker = Human("Test Trooper", Vector3(4, 0, 3));
  Human_Server* victim = Human("Test Suspect", Vector3(0, 0, 0));
  sDamageInfo hit;
  hit.damage = 1.0f;
  hit.attacker = attacker;
  // The unit vector from the attacker to the victim: from (4, 0, 3) to the origin is (-4, 0, -3),
  // and divided by the distance of 5 it gives (-0.8, 0, -0.6).
  hit.direction = Vector3(-0.8f, 0.0f, -0.6f);
  victim->TakeDamage(hit);
  ASSERT_EQ(victim->brain->PendingCount(), 1);
  const AI::sEvent& e = victim->brain->PendingEvent(0);
  EXPECT_EQ(e.type, AI::SELF_TOOK_DAMAGE);
  // The attacker is not recorded as the source even though the hit names one. The victim's brain
  // has to work from the two points alone.
  EXPECT_EQ(e.source, nullptr);
  EXPECT_EQ(e.position, attacker->position);
  EXPECT_EQ(e.point2, hit.direction);
}

// A plain broadcast has no range and goes to every living human of the server. A noise has a
// radius, and a listener exactly on it does not hear it. A noise may also be sent to the clients
// as a message.
TEST_F(ServerAI, BroadcastsReachTheLivingAndNoisesAreStrict) {
  Start();
  GameServer::sClient* c = server->GetClient(0);
  // The noise messages are read from this client's unreliable queue, so the client is put in the
  // game before anything is broadcast.
  c->state = GameServer::CLIENT_IN_GAME;
  Human_Server* trooper = Human("Test Trooper", Vector3(0, 0, 0));
  Human_Server* near = Human("Test Suspect", Vector3(3, 0, 0));
  Human_Server* edge = Human("Test Suspect", Vector3(0, 0, 5));
  Human_Server* dead = Human("Test Suspect", Vector3(1, 0, 0));
  // Health is a float, and 0.9 already counts as dead here. A broadcast that tested for health
  // above zero would still reach this human.
  dead->health = 0.9f;

  AI_BroadcastEvent(AI_MakePointEvent(Vector3(0, 0, 0), AI::HEAR_COMBAT, nullptr, 0));
  EXPECT_EQ(trooper->brain->PendingCount(), 1);
  EXPECT_EQ(near->brain->PendingCount(), 1);
  EXPECT_EQ(edge->brain->PendingCount(), 1);
  EXPECT_EQ(dead->brain->PendingCount(), 0);
  for (Human_Server* h : {trooper, near, edge, dead}) h->brain->ClearEvents();

  struct Case {
    const char* what;
    Entity_Common* source;
    float radius;
    // The listeners stand 0, 3 and 5 m from the noise. Radius 4 and radius 5 both reach two of
    // them, and 5.01 reaches the third. The one who makes the noise is counted as a listener too.
    int heard;  // of trooper, near, edge (exactly at 5 m)
    bool message;
  } cases[] = {
      {"radius 0: nothing", trooper, 0.0f, 0, false},
      {"a negative radius: nothing", trooper, -5.0f, 0, false},
      {"a NaN radius: nothing", trooper, std::nanf(""), 0, false},
      {"an infinite radius: nothing", trooper, INFINITY, 0, false},
      {"a trooper's noise is shown", trooper, 5.0f, 2, true},
      {"no source is shown", nullptr, 5.01f, 3, true},
      {"a non-human source is shown", nullptr, 4.0f, 2, true},
      {"a suspect's noise reaches the AI only", near, 10.0f, 3, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Drops the message of the previous case, so that the queue count below belongs to this case
    // alone.
    server->ReleaseSentMessages(&c->unreliableQueue, c->unreliableQueue.Count());
    AI::sEvent noise = AI_MakeEntityEvent(k.source, AI::HEAR_SUSPICIOUS, nullptr, 7);
    // Overrides the position taken from the source. Without this the suspect's noise would start
    // at (3, 0, 0) and the distances above would not hold.
    noise.position = Vector3(0, 0, 0);
    AI_BroadcastNoise(noise, true, k.radius);
    int heard = 0;
    for (Human_Server* h : {trooper, near, edge}) {
      heard += h->brain->PendingCount();
      if (h->brain->PendingCount()) {
        // The broadcast stores the radius in point2.x of the event it posts, so a brain can tell
        // how far the noise carried.
        EXPECT_EQ(h->brain->PendingEvent(0).point2.x, k.radius);
      }
      h->brain->ClearEvents();
    }
    EXPECT_EQ(dead->brain->PendingCount(), 0);
    EXPECT_EQ(heard, k.heard);
    ASSERT_EQ(c->unreliableQueue.Count(), k.message ? 1 : 0);
    if (k.message) {
      BitPacker in;
      // The payload is read in the order it was written: the position as three raw floats, then
      // the radius.
      in.Init(c->unreliableQueue[0]->payload.data, c->unreliableQueue[0]->PayloadSize());
      EXPECT_EQ(c->unreliableQueue[0]->type, GameServer::SMSG_NOISE);
      EXPECT_EQ(in.ReadVector3Raw(), Vector3(0, 0, 0));
      EXPECT_EQ(in.ReadFloatRaw(), k.radius);
    }
  }
  // Not asked to show it: no message.
  server->ReleaseSentMessages(&c->unreliableQueue, c->unreliableQueue.Count());
  // The same trooper and radius gave a message in the table above. Here the flag is false, so the
  // flag alone holds the message back.
  AI_BroadcastNoise(AI_MakeEntityEvent(trooper, AI::HEAR_SUSPICIOUS, nullptr, 7), false, 5.0f);
  EXPECT_EQ(c->unreliableQueue.Count(), 0);
}

// The human class list is shared by every game of the process; a broadcast
// reaches only the humans of the server being updated.
TEST_F(ServerAI, BroadcastsStayInTheirServer) {
  Start();
  auto other = std::make_unique<GameServer>();
  Human_Server* mine = Human("Test Suspect", Vector3(1, 0, 0));
  // The second server must be the current one while its human is created and initialised,
  // otherwise the human would be set up under the first server.
  g_CurrentGame = other.get();
  auto* theirs = static_cast<Human_Server*>(other->CreateEntity("Test Suspect", nullptr));
  theirs->SetTransform(1.0f, Vector3(1, 0, 0), Matrix3());
  theirs->Init();
  ASSERT_NE(theirs->brain, nullptr);

  // Both humans stand at the same place, well inside the 5 m radius, so distance cannot be what
  // separates them.
  for (GameServer* current : {server, other.get()}) {
    g_CurrentGame = current;
    AI_BroadcastEvent(AI_MakePointEvent(Vector3(0, 0, 0), AI::HEAR_COMBAT, nullptr, 0));
    AI_BroadcastNoise(AI_MakePointEvent(Vector3(0, 0, 0), AI::HEAR_SUSPICIOUS, nullptr, 4), false, 5.0f);
  }
  for (Human_Server* h : {mine, theirs}) {
    // Four events are sent in all, two under each server. A broadcast that ignored the current
    // server would leave four in each brain instead of two.
    ASSERT_EQ(h->brain->PendingCount(), 2);
    EXPECT_EQ(h->brain->PendingEvent(0).type, AI::HEAR_COMBAT);
    EXPECT_EQ(h->brain->PendingEvent(1).type, AI::HEAR_SUSPICIOUS);
  }
  // The second server is destroyed while it is the current one. The pointer then goes back to the
  // first server, so that TearDown does not run with a pointer to a deleted game.
  g_CurrentGame = other.get();
  other.reset();
  g_CurrentGame = server;
}

// Behaviours are resolved in load order: a child takes over its parent's bindings as they stand at
// that moment, and its own Bind lines replace them event by event. The table holds 32 behaviours.
TEST_F(ServerAI, BehavioursLoadBindAndInherit) {
  bm2test::WriteFile("data/ai/a.xml", R"(<Behaviors>
    <Behavior name="Base">
      <Bind evt="SEE_ENEMY" activity="ENGAGE_ENEMY" prio="5" becomeAlerted="true"/>
      <Bind evt="IDLE_TICK" activity="IDLE_RELAXED" prio="0"/>
      <Bind evt="HEAR_COMBAT" activity="INVESTIGATE" prio="3"/>
    </Behavior>
    <Behavior name="Child" inherit="Base">
      <Bind evt="HEAR_COMBAT"/>
      <Bind evt="SEE_ENEMY" activity="DANCE" prio="7"/>
      <Bind evt="see_enemy" activity="FLEE" prio="9"/>
      <Bind evt="CMD_GOTO" activity="GOTO" prio="4"/>
    </Behavior>
    <Behavior name="Early" inherit="Late"/>
    <Behavior name="Late" inherit="Base"><Bind evt="CMD_STOP" activity="AICMD_HOLD" prio="2"/></Behavior>
    <Behavior name="Self" inherit="Self"><Bind evt="HEAR_ALARM" activity="FLEE" prio="1"/></Behavior>
    <Behavior name="Orphan" inherit="Nobody"/>
  </Behaviors>)");
  // a.xml defines six behaviours and is loaded first, so 26 of these 30 still fit. Extra0 to
  // Extra25 fill the table up to 32, and Extra26 is the first to be dropped.
  std::string many = "<Behaviors>";
  for (int i = 0; i < 30; ++i) many += "<Behavior name=\"Extra" + std::to_string(i) + "\"/>";
  many += "</Behaviors>";
  bm2test::WriteFile("data/ai/b.xml", many);
  Start();
  EXPECT_EQ(BehaviorManager::Count(), 32);
  // Behaviours are looked up by the hash of their name, not by the text.
  auto Find = [](const char* n) { return BehaviorManager::Find(Utils::HashString(n)); };
  EXPECT_EQ(Find("Nope"), nullptr);
  EXPECT_NE(Find("Extra25"), nullptr);
  EXPECT_EQ(Find("Extra26"), nullptr);  // past the 32nd
  const AI::sBehavior* base = Find("Base");
  const AI::sBehavior* child = Find("Child");
  ASSERT_NE(base, nullptr);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(base->bindings[AI::SEE_ENEMY].activity, AI::ENGAGE_ENEMY);
  EXPECT_TRUE(base->bindings[AI::SEE_ENEMY].becomeAlerted);
  // No activity: -1 with priority 0, which overrides the parent's binding.
  EXPECT_EQ(child->bindings[AI::HEAR_COMBAT].activity, -1);
  EXPECT_EQ(child->bindings[AI::HEAR_COMBAT].prio, 0);
  // An unknown activity keeps its priority and unbinds.
  EXPECT_EQ(child->bindings[AI::SEE_ENEMY].activity, -1);
  // The 7 comes from the DANCE line. The line after it, with priority 9, is dropped as a whole
  // because event names are case sensitive and "see_enemy" matches none.
  EXPECT_EQ(child->bindings[AI::SEE_ENEMY].prio, 7);
  EXPECT_EQ(child->bindings[AI::IDLE_TICK].activity, AI::IDLE_RELAXED);  // inherited
  EXPECT_EQ(child->bindings[AI::CMD_GOTO].activity, AI::GOTO);
  EXPECT_TRUE(log.Has("[ERROR] Unknown activity name \"DANCE\" when reading behavior Child"));
  EXPECT_TRUE(log.Has("[ERROR] Unknown event name \"see_enemy\" when reading behavior Child"));
  // A parent later in the load order passes on only its own bindings.
  const AI::sBehavior* early = Find("Early");
  EXPECT_EQ(early->bindings[AI::CMD_STOP].activity, AI::AICMD_HOLD);
  // Early copies Late before Late has taken over anything from Base. It therefore gets CMD_STOP,
  // which is Late's own, but not SEE_ENEMY, which Late has only later.
  EXPECT_EQ(early->bindings[AI::SEE_ENEMY].activity, -1);
  EXPECT_EQ(Find("Late")->bindings[AI::SEE_ENEMY].activity, AI::ENGAGE_ENEMY);
  // A behaviour that names itself as its parent must neither loop nor lose its own bindings.
  EXPECT_EQ(Find("Self")->bindings[AI::HEAR_ALARM].activity, AI::FLEE);
  EXPECT_TRUE(log.Has(
      "[Error] BehaviorManager::Init() - Could not find parent for behavior Orphan. Wants to load Nobody"));
  // The server's destructor empties the table.
  Delete(server);
  EXPECT_EQ(BehaviorManager::Count(), 0);
}

// Behaviour files are outside input (mods): an override loads once, in the
// mod's version; a priority beyond 32 bits leaves its binding alone; names
// that cannot be told apart, and the 33rd behaviour, are reported.
TEST_F(ServerAI, BehaviourFilesFromModsAndHostileValues) {
  bm2test::WriteFile("data/ai/a.xml", R"(<Behaviors>
    <Behavior name="Base"><Bind evt="SEE_ENEMY" activity="ENGAGE_ENEMY" prio="5"/></Behavior>
  </Behaviors>)");
  bm2test::WriteFile("mods/m/ai/a.xml", R"(<Behaviors>
    <Behavior name="Base">
      <Bind evt="SEE_ENEMY" activity="FLEE" prio="6"/>
      <Bind evt="HEAR_COMBAT" activity="INVESTIGATE" prio="3"/>
      <Bind evt="HEAR_COMBAT" activity="FLEE" prio="99999999999" becomeAlerted="true"/>
      <Bind evt="CMD_STOP" activity="AICMD_HOLD" prio="-99999999999"/>
      <Bind evt="CMD_GOTO" activity="GOTO" prio="abc"/>
    </Behavior>
    <Behavior name="Dup"><Bind evt="CMD_GOTO" activity="GOTO" prio="10"/></Behavior>
    <Behavior name="Dup"><Bind evt="CMD_GOTO" activity="FLEE" prio="1"/></Behavior>
    <Behavior inherit="Base"/>
  </Behaviors>)");
  // The mod's a.xml takes four slots, so 28 of these 30 fit: F0 to F27 are kept and F28 is the one
  // named in the warning.
  std::string fill = "<Behaviors>";
  for (int i = 0; i < 30; ++i) fill += "<Behavior name=\"F" + std::to_string(i) + "\"/>";
  fill += "</Behaviors>";
  bm2test::WriteFile("data/ai/b.xml", fill);
  IndexFiles();
  const char* mods[] = {"mods/m"};
  // The mod's folder is added after indexing and before Init, so that ai/a.xml resolves to the
  // mod's copy when the behaviours are read.
  g_FileManager->AddSearchPaths(mods, 1);
  // Called directly, without a server, so that the search path is in place before the one and only
  // load of this test.
  BehaviorManager::Init();

  auto Find = [](const char* n) { return BehaviorManager::Find(Utils::HashString(n)); };
  // a.xml gives 4 (Base once, Dup twice, the nameless one), b.xml the rest up to 32.
  EXPECT_EQ(BehaviorManager::Count(), 32);
  EXPECT_NE(Find("F27"), nullptr);
  EXPECT_EQ(Find("F28"), nullptr);
  const AI::sBehavior* base = Find("Base");
  ASSERT_NE(base, nullptr);
  struct Binding {
    int32_t event, activity, prio;
    bool alerted;
  } bindings[] = {
      {AI::SEE_ENEMY, AI::FLEE, 6, false},           // the mod's version only
      {AI::HEAR_COMBAT, AI::INVESTIGATE, 3, false},  // the out-of-range line changed nothing
      {AI::CMD_STOP, -1, -1, false},                 // nor here
      {AI::CMD_GOTO, AI::GOTO, -1, false},           // not a number: the priority stays as it was
  };
  // An untouched binding has activity -1 and priority -1. CMD_STOP still shows both, so its whole
  // line was skipped, while CMD_GOTO took its activity and kept only the default priority.
  for (const Binding& b : bindings) {
    SCOPED_TRACE(AI::g_EventNames[b.event]);
    EXPECT_EQ(base->bindings[b.event].activity, b.activity);
    EXPECT_EQ(base->bindings[b.event].prio, b.prio);
    EXPECT_EQ(base->bindings[b.event].becomeAlerted, b.alerted);
  }
  // Both entries named Dup stay in the table and each uses up a slot, but the lookup returns the
  // earlier one, so the second can't be reached by name.
  EXPECT_EQ(Find("Dup")->bindings[AI::CMD_GOTO].activity, AI::GOTO);  // the first one

  EXPECT_EQ(log.Count("FileManager::LoadXML(mods/m/ai/a.xml)"), 1);
  // The shorter text matches the mod's path and the base game's path alike. A count of 1 therefore
  // shows that data/ai/a.xml was not loaded as well.
  EXPECT_EQ(log.Count("ai/a.xml)"), 1);
  const char* lines[] = {
      "[Error] BehaviorManager::Init() - prio \"99999999999\" of HEAR_COMBAT in behavior Base is out of "
      "range",
      "[Error] BehaviorManager::Init() - prio \"-99999999999\" of CMD_STOP in behavior Base is out of range",
      "[Warning] BehaviorManager::Init() - behavior Dup in mods/m/ai/a.xml has the name of an earlier one",
      "[Warning] BehaviorManager::Init() - a behavior in mods/m/ai/a.xml has no name",
      "[Warning] BehaviorManager::Init() - more than 32 behaviors: F28 in data/ai/b.xml and every later one "
      "dropped",
  };
  for (const char* line : lines) EXPECT_EQ(log.Count(line), 1) << line;
  EXPECT_EQ(log.Count("earlier one"), 1);  // Base loaded once
  EXPECT_EQ(log.Count("more than 32"), 1);
}

// A starting behaviour that is found gives the human an NPC brain. One that is not found leaves
// the human without any brain, so code that uses brain has to allow for null.
TEST_F(ServerAI, BrainKindsFromTheStartingBehaviour) {
  bm2test::WriteFile("data/ai/a.xml", R"(<Behaviors>
    <Behavior name="Calm"><Bind evt="HEAR_COMBAT" activity="SWITCH_TO_COMBAT" prio="4" becomeAlerted="true"/></Behavior>
    <Behavior name="Fight"/>
  </Behaviors>)");
  templates.LoadText(R"(<Entities>
    <Entity name="Npc" type="Human"><Human type="BadGuy"><Brain startingBehavior="Calm" combatBehavior="Fight"/></Human></Entity>
    <Entity name="Lost" type="Human"><Human type="BadGuy"><Brain startingBehavior="Missing"/></Human></Entity>
  </Entities>)");
  Start();
  Human_Server* npc = Human("Npc", Vector3(0, 0, 0));
  ASSERT_NE(npc->brain, nullptr);
  EXPECT_EQ(npc->brain->kind, AI::Brain::KIND_NPC);
  EXPECT_EQ(Human("Lost", Vector3(0, 0, 0))->brain, nullptr);
  // Combat switches the behaviour and raises the combat flag once.
  AI_PostEvent(AI_MakePointEvent(Vector3(1, 0, 0), AI::HEAR_COMBAT, nullptr, 0), npc);
  // The event is bound to SWITCH_TO_COMBAT with becomeAlerted set. One update consumes it,
  // replaces Calm with the template's combatBehavior and sets the alerted flag.
  npc->brain->Update();
  auto* brain = static_cast<AI::BrainNPC*>(npc->brain);
  EXPECT_EQ(brain->currentBehavior, BehaviorManager::Find(Utils::HashString("Fight")));
  EXPECT_TRUE(brain->alerted);
  EXPECT_TRUE(brain->inCombat);
  // The switch is also visible outside the brain, as a flag on the server that is shared by the
  // whole game.
  EXPECT_TRUE(server->gameFlags & GAMEFLAG_COMBAT);
  EXPECT_EQ(npc->brain->PendingCount(), 0);
}

// The accept filters the NPC brain asks before it picks an activity.
TEST_F(ServerAI, ActivityFiltersAcceptAndRefuse) {
  bm2test::WriteFile("data/ai/a.xml", R"(<Behaviors><Behavior name="Calm"/></Behaviors>)");
  templates.LoadText(R"(<Entities>
    <Entity name="Npc" type="Human"><Human type="Civilian"><Brain startingBehavior="Calm"/></Human></Entity>
    <Entity name="Npc Suspect" type="Human"><Human type="BadGuy"><Brain startingBehavior="Calm"/></Human></Entity>
    <Entity name="Escorted VIP" type="Human"><Human type="Civilian" isVIP="true"/></Entity>
    <Entity name="Test Sniper" type="SniperPosition"/>
  </Entities>)");
  Start();
  // The grid has to exist before the wall is stamped into it. The blast cases test their line of
  // sight against it.
  server->pathfinder->Init(24, 24, 0);
  auto Npc = [](Human_Server* h) {
    EXPECT_EQ(h->brain->kind, AI::Brain::KIND_NPC);
    return static_cast<AI::BrainNPC*>(h->brain);
  };
  Human_Server* self = Human("Npc", Vector3(0, 0, 0));
  AI::BrainNPC* brain = Npc(self);
  Human_Server* trooper = Human("Test Trooper", Vector3(3, 0, 3));
  Human_Server* calmSuspect = Human("Npc Suspect", Vector3(-3, 0, 3));
  Human_Server* alertSuspect = Human("Npc Suspect", Vector3(-3, 0, -3));
  Npc(alertSuspect)->alerted = true;
  Human_Server* vip = Human("Escorted VIP", Vector3(3, 0, -3));  // a player brain, never alerted
  Human_Server* gone = Human("Test Trooper", Vector3(1, 0, 1));
  // The event is made while the trooper is still alive and is used after the delete, so its source
  // must read as none when the filter looks it up.
  const AI::sEvent fromGone = AI_MakeEntityEvent(gone, AI::SEE_ENEMY, nullptr, 0);
  delete gone;
  // A wall that blocks sight 2 m east of the human.
  server->pathfinder->StampCircle(0.5f, Vector3(2, 0, 0), 0x8, 0);

  auto Seen = [](Human_Server* h) { return AI_MakeEntityEvent(h, AI::SEE_ENEMY, nullptr, 0); };
  // The place of the blast and its source are given separately, so that a case can vary what the
  // human sees without moving whoever caused it.
  auto Blast = [](Entity_Common* source, Vector3 at) {
    AI::sEvent e = AI_MakePointEvent(at, AI::IN_BLAST_RADIUS, nullptr, 0);
    AI_SetEventSource(&e, source);
    return e;
  };
  struct Case {
    const char* what;
    int32_t activity;
    // Runs just before its own case and may be empty. What it changes on the brain or the map
    // stays for the cases after it, so the order of the table matters: the sniper must not be
    // created before the case that expects none.
    std::function<void()> prepare;
    // The events are built together with the table, before any prepare step runs, so they can't
    // depend on what such a step sets up.
    AI::sEvent event;
    bool accepted;
  } cases[] = {
      {"combat switch while calm", AI::SWITCH_TO_COMBAT, [&] { brain->inCombat = false; }, Seen(trooper),
       true},
      {"combat switch in combat", AI::SWITCH_TO_COMBAT, [&] { brain->inCombat = true; }, Seen(trooper),
       false},
      {"flee a trooper at once", AI::FLEE, nullptr, Seen(trooper), true},
      {"not from a calm suspect", AI::FLEE, nullptr, Seen(calmSuspect), false},
      {"but from an alerted one", AI::FLEE, nullptr, Seen(alertSuspect), true},
      {"not from a brain that is never alerted", AI::FLEE, nullptr, Seen(vip), false},
      {"not from a source that is gone", AI::FLEE, nullptr, fromGone, false},
      {"any other event", AI::FLEE, nullptr, AI_MakeEntityEvent(calmSuspect, AI::HEAR_COMBAT, nullptr, 0),
       true},
      {"execute", AI::EXECUTE_HOSTAGE, [&] { brain->activityId = AI::IDLE_RELAXED; }, AI::sEvent(), true},
      {"execute again", AI::EXECUTE_HOSTAGE, [&] { brain->activityId = AI::EXECUTE_HOSTAGE; }, AI::sEvent(),
       false},
      {"a blast in sight", AI::AVOID_RADIUS, nullptr, Blast(trooper, Vector3(0, 0, 4)), true},
      {"a blast behind a wall", AI::AVOID_RADIUS, nullptr, Blast(trooper, Vector3(4, 0, 0)), false},
      {"its own blast", AI::AVOID_RADIUS, nullptr, Blast(self, Vector3(0, 0, 4)), false},
      {"no sniper on the map", AI::AVOID_SNIPER, nullptr, AI::sEvent(), false},
      {"in the sniper's sight", AI::AVOID_SNIPER,
       [&] {
         svtest::RegisterShells();  // no server class of its own yet
         server->CreateEntity("Test Sniper", nullptr)->SetTransform(1.0f, Vector3(0, 2, 10), Matrix3());
       },
       AI::sEvent(), true},
      {"no filter", AI::INVESTIGATE, nullptr, Seen(calmSuspect), true},
  };
  for (Case& k : cases) {
    SCOPED_TRACE(k.what);
    if (k.prepare) k.prepare();
    EXPECT_EQ(AI::ActivityAccepts(k.activity, brain, k.event), k.accepted);
  }
}

TEST_F(ServerAI, CoverPointsAroundUsableCover) {
  Start();
  // Makes a block one metre square that stands on the floor at the given place. top is its height,
  // which decides whether it is usable as cover.
  auto Block = [&](Vector3 at, float top) {
    Entity_Server* e = server->CreateEntity("Test Block", nullptr);
    e->SetLocalBounds(Vector3(-0.5f, 0, -0.5f), Vector3(0.5f, top, 0.5f));
    e->SetTransform(1.0f, at, Matrix3());
    return e;
  };
  Entity_Server* low = Block(Vector3(-8, 0, -8), 0.5f);
  Entity_Server* a = Block(Vector3(0, 0, 0), 1.2f);
  CoverPoints::Build();
  CoverPoints& store = CoverPoints::Global();
  int ofA = 0;
  for (int32_t i = 0; i < store.count; ++i) {
    EXPECT_NE(store.owners[i], low->id);  // below 0.6 m: no cover
    ofA += store.owners[i] == a->id;
    // Every point lies outside the obstacle, 0.36 m out.
    const Vector2 p = store.points[i];
    // A point's y holds the world z. The test compares with the bounds of the block at the origin,
    // the one obstacle in this first build that gives points, and one axis outside the half width
    // of 0.5 is enough.
    EXPECT_TRUE(std::fabs(p.x) > 0.5f || std::fabs(p.y) > 0.5f);
  }
  EXPECT_GT(ofA, 4);
  // No two points closer than 0.5 m, also where two obstacles touch.
  Block(Vector3(1.0f, 0, 0), 1.2f);
  CoverPoints::Build();
  // The limit is squared: 0.5 * 0.5 = 0.25. It also shows that Build starts afresh, since points
  // left from the first build would lie at distance 0 from their new copies.
  for (int32_t i = 0; i < store.count; ++i)
    for (int32_t j = 0; j < i; ++j) EXPECT_GE((store.points[i] - store.points[j]).LengthSquared(), 0.25f);
  EXPECT_EQ(store.points.Count(), store.count);
}

// Each condition is changed alone and put back before the next one, so that a refusal can be
// traced to a single cause.
TEST_F(ServerAI, ValidTargetsByHumanType) {
  Start();
  Human_Server* trooper = Human("Test Trooper", Vector3(0, 0, 0));
  Human_Server* suspect = Human("Test Suspect", Vector3(1, 0, 0));
  EXPECT_TRUE(AI_IsValidTarget(trooper, suspect));
  EXPECT_TRUE(AI_IsValidTarget(suspect, trooper));
  suspect->surrendered = true;
  EXPECT_FALSE(AI_IsValidTarget(trooper, suspect));
  suspect->surrendered = false;
  suspect->revealed = false;
  EXPECT_FALSE(AI_IsValidTarget(trooper, suspect));  // concealed and unarmed
  Equipment weapon(nullptr);                         // anything in hand gives a concealed suspect away
  suspect->inventory.current = &weapon;
  EXPECT_TRUE(AI_IsValidTarget(trooper, suspect));
  // The inventory must not keep the pointer: weapon is a local of this test and is gone before
  // TearDown deletes the suspect.
  suspect->inventory.current = nullptr;
  trooper->revealed = false;
  EXPECT_FALSE(AI_IsValidTarget(suspect, trooper));
  trooper->revealed = true;
  // Above zero but below one, which counts as dead here just as it does for broadcasts.
  trooper->health = 0.5f;
  EXPECT_FALSE(AI_IsValidTarget(suspect, trooper));
  EXPECT_FALSE(AI_IsValidTarget(trooper, trooper));
  EXPECT_FALSE(AI_IsInSniperSight(trooper));  // no sniper position on the map
  EXPECT_TRUE(AI_IsLineClear(Vector3(0, 1, 0), Vector3(5, 0, 5)));
}
}  // namespace

#include "common/equipmenttemplates/equipmenttemplates.h"

namespace {
// Adds nothing to the base list. It gives the test a small type of its own to create without an
// equipment template.
struct Params : ModifiableParamsList {};

// Entries are matched by name. A match is added to the existing value, and a name the target does
// not have yet is appended at the end.
TEST(ServerAIParams, AddParamsSumsEqualNamesAndAppendsNewOnes) {
  Params weapon, scope;
  weapon.Add("accuracyAdd", 10.0f);
  weapon.Add("minAimTime", 200.0f);
  scope.Add("accuracyAdd", 5.0f);
  scope.Add("zoom", 2.0f);
  // accuracyAdd becomes 10 + 5 = 15, minAimTime has no partner and stays at 200, and zoom is new,
  // so it goes to index 2 and the count rises from 2 to 3.
  weapon.AddParams(scope);
  ASSERT_EQ(weapon.Count(), 3);
  EXPECT_EQ(weapon.GetValue("accuracyAdd", 0.0f), 15.0f);
  EXPECT_EQ(weapon.GetValue("minAimTime", 0.0f), 200.0f);
  EXPECT_EQ(weapon.GetValue("zoom", 0.0f), 2.0f);
  EXPECT_STREQ(weapon.params[2].name, "zoom");
  weapon.AddParams(weapon);  // onto itself: every value doubles
  // Source and target are the same list here, so it must not grow while it is being read. Every
  // name finds itself, and accuracyAdd goes from 15 to 30.
  EXPECT_EQ(weapon.Count(), 3);
  EXPECT_EQ(weapon.GetValue("accuracyAdd", 0.0f), 30.0f);
}
}  // namespace
