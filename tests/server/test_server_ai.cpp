// The AI services the server calls: the event ring, posting and broadcasts,
// noises, behaviours from "data/ai", cover points and valid targets.
#include "server_test_support.h"

#include "server/ai/ai_brain.h"
#include "server/ai/behaviormanager.h"
#include "server/ai/coverpoints.h"
#include "server/human_server/human_server.h"

using namespace svtest;

namespace {
class ServerAI : public testing::Test {
 protected:
  void SetUp() override {
    MakeInstall();
    templates.LoadText(kTestTemplates);
  }
  void Start() {
    IndexFiles();
    server = std::make_unique<GameServer>();
    g_GameServer = server.get();
    g_CurrentGame = server.get();
  }
  void TearDown() override {
    server.reset();
    g_CurrentGame = nullptr;
  }
  Human_Server* Human(const char* tmpl, Vector3 at) {
    auto* h = static_cast<Human_Server*>(server->CreateEntity(tmpl, nullptr));
    h->SetTransform(1.0f, at, Matrix3());
    h->Init();
    return h;
  }

  nettest::LogCapture log;
  nettest::ErrorBoxRecorder boxes;
  Templates templates;
  std::unique_ptr<GameServer> server;
};

TEST_F(ServerAI, RingWrapsAndPostingIgnoresHealth) {
  Start();
  Human_Server* h = Human("Test Trooper", Vector3(0, 0, 0));
  ASSERT_NE(h->brain, nullptr);
  EXPECT_EQ(h->brain->kind, AI::Brain::KIND_PLAYER);
  EXPECT_EQ(h->brain->capacity, 64);
  for (int i = 0; i < 64; ++i) EXPECT_TRUE(IsInvalidPoint(h->brain->events[i].point2));
  h->health = 0.0f;  // posting does not look at health
  for (int i = 0; i < 65; ++i)
    AI_PostEvent(AI_MakePointEvent(Vector3(float(i), 0, 0), AI::HEAR_COMBAT, nullptr, i), h);
  EXPECT_EQ(h->brain->writeIndex, 1);
  EXPECT_EQ(h->brain->PendingCount(), 1);  // the 65th overwrote the first
  EXPECT_EQ(h->brain->events[0].param, 64);
  EXPECT_EQ(h->brain->events[1].param, 1);

  const AI::sEvent e = AI_MakeEntityEvent(h, AI::SEE_ENEMY, nullptr, 0);
  EXPECT_EQ(e.source, h);
  EXPECT_EQ(e.position, h->position);
  EXPECT_TRUE(IsInvalidPoint(e.point2));
  EXPECT_EQ(e.reserved, 0);
}

TEST_F(ServerAI, BroadcastsReachTheLivingAndNoisesAreStrict) {
  Start();
  GameServer::sClient* c = server->GetClient(0);
  c->state = GameServer::CLIENT_IN_GAME;
  Human_Server* trooper = Human("Test Trooper", Vector3(0, 0, 0));
  Human_Server* near = Human("Test Suspect", Vector3(3, 0, 0));
  Human_Server* edge = Human("Test Suspect", Vector3(0, 0, 5));
  Human_Server* dead = Human("Test Suspect", Vector3(1, 0, 0));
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
    int heard;  // of trooper, near, edge (exactly at 5 m)
    bool message;
  } cases[] = {
      {"radius 0: nothing", trooper, 0.0f, 0, false},
      {"a trooper's noise is shown", trooper, 5.0f, 2, true},
      {"no source is shown", nullptr, 5.01f, 3, true},
      {"a non-human source is shown", nullptr, 4.0f, 2, true},
      {"a suspect's noise reaches the AI only", near, 10.0f, 3, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    server->ReleaseSentMessages(&c->unreliableQueue, c->unreliableQueue.Count());
    AI::sEvent noise = AI_MakeEntityEvent(k.source, AI::HEAR_SUSPICIOUS, nullptr, 7);
    noise.position = Vector3(0, 0, 0);
    AI_BroadcastNoise(noise, true, k.radius);
    int heard = 0;
    for (Human_Server* h : {trooper, near, edge}) {
      heard += h->brain->PendingCount();
      if (h->brain->PendingCount()) {
        EXPECT_EQ(h->brain->PendingEvent(0).point2.x, k.radius);
      }
      h->brain->ClearEvents();
    }
    EXPECT_EQ(dead->brain->PendingCount(), 0);
    EXPECT_EQ(heard, k.heard);
    ASSERT_EQ(c->unreliableQueue.Count(), k.message ? 1 : 0);
    if (k.message) {
      BitPacker in;
      in.Init(c->unreliableQueue[0]->payload.data, c->unreliableQueue[0]->PayloadSize());
      EXPECT_EQ(c->unreliableQueue[0]->type, GameServer::SMSG_NOISE);
      EXPECT_EQ(in.ReadVector3Raw(), Vector3(0, 0, 0));
      EXPECT_EQ(in.ReadFloatRaw(), k.radius);
    }
  }
  // Not asked to show it: no message.
  server->ReleaseSentMessages(&c->unreliableQueue, c->unreliableQueue.Count());
  AI_BroadcastNoise(AI_MakeEntityEvent(trooper, AI::HEAR_SUSPICIOUS, nullptr, 7), false, 5.0f);
  EXPECT_EQ(c->unreliableQueue.Count(), 0);
}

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
  std::string many = "<Behaviors>";
  for (int i = 0; i < 30; ++i) many += "<Behavior name=\"Extra" + std::to_string(i) + "\"/>";
  many += "</Behaviors>";
  bm2test::WriteFile("data/ai/b.xml", many);
  Start();
  EXPECT_EQ(BehaviorManager::Count(), 32);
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
  EXPECT_EQ(child->bindings[AI::SEE_ENEMY].prio, 7);
  EXPECT_EQ(child->bindings[AI::IDLE_TICK].activity, AI::IDLE_RELAXED);  // inherited
  EXPECT_EQ(child->bindings[AI::CMD_GOTO].activity, AI::GOTO);
  EXPECT_TRUE(log.Has("[ERROR] Unknown activity name \"DANCE\" when reading behavior Child"));
  EXPECT_TRUE(log.Has("[ERROR] Unknown event name \"see_enemy\" when reading behavior Child"));
  // A parent later in the load order passes on only its own bindings.
  const AI::sBehavior* early = Find("Early");
  EXPECT_EQ(early->bindings[AI::CMD_STOP].activity, AI::AICMD_HOLD);
  EXPECT_EQ(early->bindings[AI::SEE_ENEMY].activity, -1);
  EXPECT_EQ(Find("Late")->bindings[AI::SEE_ENEMY].activity, AI::ENGAGE_ENEMY);
  EXPECT_EQ(Find("Self")->bindings[AI::HEAR_ALARM].activity, AI::FLEE);
  EXPECT_TRUE(log.Has(
      "[Error] BehaviorManager::Init() - Could not find parent for behavior Orphan. Wants to load Nobody"));
  // The server's destructor empties the table.
  server.reset();
  EXPECT_EQ(BehaviorManager::Count(), 0);
}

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
  npc->brain->Update();
  auto* brain = static_cast<AI::BrainNPC*>(npc->brain);
  EXPECT_EQ(brain->currentBehavior, BehaviorManager::Find(Utils::HashString("Fight")));
  EXPECT_TRUE(brain->alerted);
  EXPECT_TRUE(brain->inCombat);
  EXPECT_TRUE(server->gameFlags & GAMEFLAG_COMBAT);
  EXPECT_EQ(npc->brain->PendingCount(), 0);
}

TEST_F(ServerAI, CoverPointsAroundUsableCover) {
  Start();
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
    EXPECT_TRUE(std::fabs(p.x) > 0.5f || std::fabs(p.y) > 0.5f);
  }
  EXPECT_GT(ofA, 4);
  // No two points closer than 0.5 m, also where two obstacles touch.
  Block(Vector3(1.0f, 0, 0), 1.2f);
  CoverPoints::Build();
  for (int32_t i = 0; i < store.count; ++i)
    for (int32_t j = 0; j < i; ++j) EXPECT_GE((store.points[i] - store.points[j]).LengthSquared(), 0.25f);
  EXPECT_EQ(store.points.Count(), store.count);
}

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
  Equipment weapon(nullptr);  // anything in hand gives a concealed suspect away
  suspect->inventory.current = &weapon;
  EXPECT_TRUE(AI_IsValidTarget(trooper, suspect));
  suspect->inventory.current = nullptr;
  trooper->revealed = false;
  EXPECT_FALSE(AI_IsValidTarget(suspect, trooper));
  trooper->revealed = true;
  trooper->health = 0.5f;
  EXPECT_FALSE(AI_IsValidTarget(suspect, trooper));
  EXPECT_FALSE(AI_IsValidTarget(trooper, trooper));
  EXPECT_FALSE(AI_IsInSniperSight(trooper));  // no sniper position on the map
  EXPECT_TRUE(AI_IsLineClear(Vector3(0, 1, 0), Vector3(5, 0, 5)));
}
}  // namespace

#include "common/equipmenttemplates/equipmenttemplates.h"

namespace {
struct Params : ModifiableParamsList {};

TEST(ServerAIParams, AddParamsSumsEqualNamesAndAppendsNewOnes) {
  Params weapon, scope;
  weapon.Add("accuracyAdd", 10.0f);
  weapon.Add("minAimTime", 200.0f);
  scope.Add("accuracyAdd", 5.0f);
  scope.Add("zoom", 2.0f);
  weapon.AddParams(scope);
  ASSERT_EQ(weapon.Count(), 3);
  EXPECT_EQ(weapon.GetValue("accuracyAdd", 0.0f), 15.0f);
  EXPECT_EQ(weapon.GetValue("minAimTime", 0.0f), 200.0f);
  EXPECT_EQ(weapon.GetValue("zoom", 0.0f), 2.0f);
  EXPECT_STREQ(weapon.params[2].name, "zoom");
  weapon.AddParams(weapon);  // onto itself: every value doubles
  EXPECT_EQ(weapon.Count(), 3);
  EXPECT_EQ(weapon.GetValue("accuracyAdd", 0.0f), 30.0f);
}
}  // namespace
