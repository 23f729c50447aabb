// The project's own behaviour set in data/ai, as the shipped human templates
// use it, and on a running server: a death heard by the suspects near it, a
// fight that switches the guards to their combat behaviour, and the NPC
// brains of the shipped roles at work.
#include "ai_test_support.h"
#include "server_test_support.h"

#include <sys/stat.h>

#include <sstream>

#include "common/kernel/random.h"
#include "server/ai/activity.h"
#include "server/ai/ai_brain.h"
#include "server/ai/behaviormanager.h"
#include "server/ai/coverpoints.h"
#include "server/entities/dave_server.h"
#include "server/entities/simple_entities_server.h"
#include "server/human_server/human_server.h"

using namespace svtest;

namespace {

// One line per bound event of a behaviour, in event order, as
// fixtures/ai/resolved_bindings.txt writes them.
std::string Describe(const char* name, const AI::sBehavior& b) {
  std::string out;
  for (int32_t e = 0; e < AI::EVENT_COUNT; ++e) {
    const AI::sBehavior::sBinding& x = b.bindings[e];
    if (x.prio < 0 && x.activity < 0) continue;
    out += std::string(name) + " " + AI::g_EventNames[e] + " " +
           (x.activity >= 0 ? AI::g_ActivityNames[x.activity] : "-") + " " + std::to_string(x.prio) +
           (x.becomeAlerted ? " !" : "") + "\n";
  }
  return out;
}

const AI::sBehavior* Find(const char* name) { return BehaviorManager::Find(Utils::HashString(name)); }

// The project's folder as the install folder (read only), a fresh user folder.
class ShippedAI : public testing::Test {
 protected:
  void SetUp() override {
    const std::string source = bm2test::SourceDir();
    struct stat st;
    ASSERT_EQ(stat((source + "/data/ai").c_str(), &st), 0);
    userFolder = bm2test::UseTempUserFolder();
    ASSERT_EQ(chdir(source.c_str()), 0);
  }
  void LoadCatalogue() {
    g_FileManager->Init();
    g_ObjectLibrary = new ObjectLibrary();
    g_ObjectLibrary->Load();
  }
  // The map fixture from tests/server/fixtures/ai, loaded by the test client
  // and run out of the planning pause.
  void Play(const char* fixture) {
    const std::string name = std::string("data/maps/") + fixture;
    const std::string map = bm2test::ReadFile(bm2test::SourceDir() + "/tests/server/fixtures/ai/" + fixture);
    ASSERT_FALSE(map.empty());
    ASSERT_TRUE(bm2test::WriteFile(userFolder + "/" + name, map));
    LoadCatalogue();
    Random_Seed(5);
    srand(5);
    nettest::ManualClock::now = 1000000;
    Net_SetClock(&nettest::ManualClock::Read);
    client = std::make_unique<TestClient>();
    server = std::make_unique<GameServer>();
    g_GameServer = server.get();
    client->Name("AI");
    client->LoadMap(name.c_str());
    Frames(3);
    ASSERT_NE(server->map, nullptr);
    client->TakeServerBase(*server);
    client->Command(GameServer::CCMD_ENTER_GAME);
    Frames(3);
    client->Command(GameServer::CCMD_RESUME)->WriteBit(true);  // out of the planning pause
    Frames(5);
    ASSERT_EQ(server->runState, RUNSTATE_RUNNING);
    ASSERT_FALSE(server->gameFlags & (0xFu * GAMEFLAG_PAUSE));
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) Frame(server.get(), client.get());
  }
  Human_Server* H(uint32_t id) { return dynamic_cast<Human_Server*>(server->GetEntity(id)); }

  void TearDown() override {
    g_CurrentGame = server.get();
    server.reset();
    g_CurrentGame = nullptr;
    client.reset();
    delete g_ObjectLibrary;
    g_ObjectLibrary = nullptr;
    Net_SetClock(nullptr);
  }

  nettest::LogCapture log;
  nettest::ErrorBoxRecorder boxes;
  std::string userFolder;
  std::unique_ptr<TestClient> client;
  std::unique_ptr<GameServer> server;
};

TEST_F(ShippedAI, BehavioursLoadSilentlyAndCoverEveryTemplate) {
  LoadCatalogue();
  log.Clear();
  BehaviorManager::Init();
  const std::string text = log.Text();
  for (const char* level : {"[Error]", "[ERROR]", "[Warning]"})
    EXPECT_EQ(text.find(level), std::string::npos) << text;
  EXPECT_TRUE(boxes.boxes.empty());

  // The checked-in table, its behaviours in load order.
  std::istringstream table(
      bm2test::ReadFile(bm2test::SourceDir() + "/tests/server/fixtures/ai/resolved_bindings.txt"));
  std::string expected, line;
  std::vector<std::string> names;
  while (std::getline(table, line)) {
    if (line.empty() || line[0] == '#') continue;
    expected += line + "\n";
    const std::string name = line.substr(0, line.find(' '));
    if (names.empty() || names.back() != name) names.push_back(name);
  }
  ASSERT_EQ(BehaviorManager::Count(), int32_t(names.size()));
  std::string resolved;
  for (const std::string& name : names) {
    const AI::sBehavior* b = Find(name.c_str());
    ASSERT_NE(b, nullptr) << name;
    resolved += Describe(name.c_str(), *b);
    for (const AI::sBehavior::sBinding& x : b->bindings)
      for (int32_t never : {AI::NONE, AI::INVESTIGATE_VISUAL, AI::PICKUP_EQUIPMENT})
        EXPECT_NE(x.activity, never) << name;
  }
  EXPECT_EQ(resolved, expected);

  // Every human names loaded behaviours or none; troopers and the VIP get the player brain.
  int humans = 0;
  g_ObjectLibrary->entities.ForEach([&](Entity_Template* t) {
    const auto* h = dynamic_cast<const Human_Template*>(t);
    if (!h) return;
    ++humans;
    for (const sHashedString* name : {&h->startingBehavior, &h->defaultBehavior, &h->combatBehavior})
      EXPECT_TRUE(name->hash == 0 || BehaviorManager::Find(name->hash))
          << t->name.GetText() << " " << name->GetText();
    if (h->type == HUMAN_GOODGUY || h->isVIP) {
      EXPECT_EQ(h->startingBehavior.hash, 0u) << t->name.GetText();
    }
  });
  EXPECT_GE(humans, 7);
  const auto* concealed =
      dynamic_cast<const Human_Template*>(g_ObjectLibrary->GetEntity("Hostile Concealed"));
  ASSERT_NE(concealed, nullptr);
  EXPECT_STREQ(concealed->startingBehavior.GetText(), "Concealed");
  EXPECT_STREQ(concealed->defaultBehavior.GetText(), "Concealed");
}

// A trooper's death is heard by the suspects within "humanDie" (12 m) and
// shown to the players; a suspect's is not shown. A fight heard everywhere
// turns every suspect to its combat behaviour and the players see combat
// has begun.
TEST_F(ShippedAI, DeathNoisesAndTheSwitchToCombat) {
  ASSERT_NO_FATAL_FAILURE(Play("guards.xml"));
  Human_Server* trooper = H(2);
  Human_Server* near = H(3);       // 5 m
  Human_Server* far = H(4);        // 20 m
  Human_Server* concealed = H(5);  // 6 m
  ASSERT_TRUE(trooper && near && far && concealed && H(6));
  EXPECT_EQ(trooper->brain->kind, AI::Brain::KIND_PLAYER);
  for (Human_Server* h : {near, far, concealed}) {
    ASSERT_NE(h->brain, nullptr);
    EXPECT_EQ(h->brain->kind, AI::Brain::KIND_NPC);
    EXPECT_EQ(h->brain->PendingCount(), 0);
  }
  EXPECT_EQ(static_cast<AI::BrainNPC*>(concealed->brain)->currentBehavior, Find("Concealed"));
  EXPECT_EQ(static_cast<AI::BrainNPC*>(near->brain)->currentBehavior, Find("Patrol"));

  g_CurrentGame = server.get();
  trooper->Kill();
  g_CurrentGame = nullptr;
  for (Human_Server* h : {near, concealed}) {
    ASSERT_EQ(h->brain->PendingCount(), 1);
    const AI::sEvent& e = h->brain->PendingEvent(0);
    EXPECT_EQ(e.type, AI::HEAR_SUSPICIOUS);
    EXPECT_EQ(e.param, 6);
    EXPECT_EQ(e.point2.x, 12.0f);
    EXPECT_EQ(AI_GetEventSource(e), trooper);
  }
  EXPECT_EQ(far->brain->PendingCount(), 0);
  Frames(3);
  std::vector<Message> noises = client->All(GameServer::SMSG_NOISE);
  ASSERT_EQ(noises.size(), 1u);
  BitPacker in = noises[0].Reader();
  EXPECT_EQ(in.ReadVector3Raw(), trooper->position);
  EXPECT_EQ(in.ReadFloatRaw(), 12.0f);
  EXPECT_EQ(in.readError, 0);

  EXPECT_FALSE(server->gameFlags & GAMEFLAG_COMBAT);
  g_CurrentGame = server.get();
  AI_BroadcastEvent(AI_MakePointEvent(Vector3(0, 0, 0), AI::HEAR_COMBAT, nullptr, 0));
  g_CurrentGame = nullptr;
  Frames(3);
  for (Human_Server* h : {near, far, concealed}) {
    const auto* brain = static_cast<const AI::BrainNPC*>(h->brain);
    EXPECT_EQ(brain->currentBehavior, Find("Fight")) << h->id;
    EXPECT_TRUE(brain->alerted && brain->inCombat) << h->id;
  }
  ASSERT_FALSE(client->updates.empty());
  ASSERT_NE(client->updates.back().snapshot, nullptr);
  EXPECT_TRUE(client->updates.back().snapshot->gameFlags & GAMEFLAG_COMBAT);

  // A suspect's death reaches the AI only.
  g_CurrentGame = server.get();
  far->Kill();
  g_CurrentGame = nullptr;
  Frames(3);
  EXPECT_EQ(client->All(GameServer::SMSG_NOISE).size(), 1u);
  EXPECT_TRUE(boxes.boxes.empty());
}

// The shipped roles on a running server. A fight heard everywhere turns the
// suspects to "Fight"; only the first revealed one shouts, and the players
// see combat has begun. The executioner goes for its hostage once its alarm
// has run out, and not again in the update it ends. A rifleman busy with a
// command reacts to the events of the meantime afterwards; an arrest's
// behaviour stops its fight. Recording activities stand in for the classes
// of the activities watched.
TEST_F(ShippedAI, NpcBrainsOnARunningServer) {
  aitest::RecordActivities recorded{AI::EXECUTE_HOSTAGE, AI::ENGAGE_ENEMY, AI::IDLE_COMBAT, AI::AICMD_HOLD};
  ASSERT_NO_FATAL_FAILURE(Play("npc_brain.xml"));
  Human_Server* trooper = H(2);
  Human_Server* concealed = H(3);
  Human_Server* rifleman = H(4);
  Human_Server* executioner = H(5);
  ASSERT_TRUE(trooper && concealed && rifleman && executioner && H(6));
  for (Human_Server* h : {concealed, rifleman, executioner, H(6)}) ASSERT_NE(aitest::Npc(h), nullptr);
  EXPECT_FALSE(concealed->IsRevealed());
  EXPECT_EQ(executioner->traits.executionCooldownMs, 8000);
  EXPECT_LT(server->gameTime, 1000);

  g_CurrentGame = server.get();
  AI_BroadcastEvent(AI_MakePointEvent(Vector3(0, 0, 0), AI::HEAR_COMBAT, nullptr, 0));
  g_CurrentGame = nullptr;
  Frames(3);
  for (Human_Server* h : {concealed, rifleman}) {
    EXPECT_EQ(aitest::Npc(h)->currentBehavior, Find("Fight")) << h->id;
    EXPECT_TRUE(aitest::Npc(h)->inCombat) << h->id;
  }
  EXPECT_EQ(aitest::Npc(executioner)->currentBehavior, Find("Executioner"));
  EXPECT_EQ(aitest::Npc(H(6))->currentBehavior, Find("Hostage"));  // ducks, no switch
  ASSERT_FALSE(client->updates.empty());
  ASSERT_NE(client->updates.back().snapshot, nullptr);
  EXPECT_TRUE(client->updates.back().snapshot->gameFlags & GAMEFLAG_COMBAT);

  // A suspect made now starts in its combat behaviour.
  g_CurrentGame = server.get();
  auto* late = dynamic_cast<Human_Server*>(server->CreateEntity("Hostile Rifleman", nullptr));
  ASSERT_NE(late, nullptr);
  late->SetTransform(1.0f, Vector3(-8, 0, 6), Matrix3());
  late->Init();
  late->OnMapLoaded();
  g_CurrentGame = nullptr;
  EXPECT_EQ(aitest::Npc(late)->currentBehavior, Find("Fight"));
  Frames(3);

  // Voice lines as the client decodes them: only the rifleman's shout.
  std::vector<std::vector<uint8_t>> eventMessages;
  for (Message& m : client->All(GameServer::SMSG_ENTITY_EVENT)) eventMessages.push_back(m.bytes);
  std::vector<std::pair<uint32_t, uint32_t>> voices;  // (entity, line and voice hash)
  for (uint32_t id = 1; id <= late->id; ++id)
    for (const auto& [event, bytes] : EntityEvents(eventMessages, id)) {
      if (event != 6) continue;
      BitPacker in;
      in.Init(const_cast<uint8_t*>(bytes.data()), int32_t(bytes.size()));
      voices.emplace_back(id, in.ReadBits(32));
      EXPECT_FALSE(in.ReadBit());
    }
  const std::vector<std::pair<uint32_t, uint32_t>> shout = {
      {rifleman->id, Utils::HashString("VOX_AI_START_COMBAThostile_male")}};
  EXPECT_EQ(voices, shout);

  // A rifleman told to wait 2 s keeps what happens meanwhile and acts on it after.
  g_CurrentGame = server.get();
  const int32_t waitEnd = server->gameTime + 2000;
  rifleman->AddCommand(HCMD_WAIT, true)->time = waitEnd;
  AI_PostEvent(AI_MakeEntityEvent(trooper, AI::SEE_ENEMY, nullptr, 0), rifleman);
  for (int i = 0; i < 3; ++i)
    AI_PostEvent(AI_MakePointEvent(Vector3(1, 0, 1), AI::HEAR_SUSPICIOUS, nullptr, 1), rifleman);
  g_CurrentGame = nullptr;
  while (server->gameTime < waitEnd - 100) Frames(1);
  EXPECT_EQ(rifleman->brain->PendingCount(), 4);
  EXPECT_EQ(recorded->starts[AI::ENGAGE_ENEMY], 0);
  EXPECT_EQ(aitest::Npc(rifleman)->sightings[0].enemyId, trooper->id);  // remembered meanwhile
  while (server->gameTime < waitEnd + 100) Frames(1);
  EXPECT_EQ(recorded->starts[AI::ENGAGE_ENEMY], 1);
  EXPECT_EQ(recorded->lastStartEvent[AI::ENGAGE_ENEMY].type, AI::SEE_ENEMY);
  EXPECT_GE(recorded->startTime[AI::ENGAGE_ENEMY], waitEnd);
  EXPECT_EQ(rifleman->brain->PendingCount(), 0);

  // The executioner's alarm: its execution starts once the game time passes 8000.
  EXPECT_EQ(recorded->starts[AI::EXECUTE_HOSTAGE], 0);
  while (server->gameTime <= 8000 + 100) Frames(1);
  EXPECT_EQ(recorded->starts[AI::EXECUTE_HOSTAGE], 1);
  EXPECT_GT(recorded->startTime[AI::EXECUTE_HOSTAGE], 8000);
  EXPECT_LE(recorded->startTime[AI::EXECUTE_HOSTAGE], 8000 + 50);
  EXPECT_EQ(recorded->lastStartEvent[AI::EXECUTE_HOSTAGE].type, AI::HEAR_ALARM);
  // When it ends, the alarm of that same update (bound above the idle) is
  // refused by the execution's filter, and the idle follows.
  recorded->trace.clear();
  recorded->finishNext[AI::EXECUTE_HOSTAGE] = true;
  while (recorded->stops[AI::EXECUTE_HOSTAGE] == 0 && server->gameTime < 9000) Frames(1);
  EXPECT_EQ(recorded->trace.rfind("~EXECUTE_HOSTAGE. +IDLE_COMBAT<IDLE_TICK", 0), 0u) << recorded->trace;

  // The arrest's behaviour: the fight stops at once, and the held idle follows.
  const AI::sBehavior* controlled = Find("BeingControlled");
  ASSERT_NE(controlled, nullptr);
  g_CurrentGame = server.get();
  aitest::Npc(rifleman)->SetAllBehaviors(controlled);
  g_CurrentGame = nullptr;
  EXPECT_EQ(recorded->stops[AI::ENGAGE_ENEMY], 1);
  EXPECT_EQ(aitest::Npc(rifleman)->activity, nullptr);
  Frames(3);
  EXPECT_EQ(aitest::Npc(rifleman)->activityId, AI::AICMD_HOLD);
  EXPECT_EQ(recorded->starts[AI::ENGAGE_ENEMY], 1);
  EXPECT_TRUE(boxes.boxes.empty());
}

// Stands in for the fighting activities while they are still to come: once
// told to go, fetches a weapon through the brain's pickup task, walks back to
// where it started and takes a combat position against the threat.
class FetchThenCover : public AI::Activity {
 public:
  static inline bool go = false;
  static inline uint32_t threatId = 0;
  static inline Vector3 threat;

  void Start(AI::BrainNPC* brain, const AI::sEvent&) override {
    home = Vector2(brain->owner->position.x, brain->owner->position.z);
  }
  bool Update(AI::BrainNPC* brain) override {
    AI::sMoveController& mover = brain->moveController;
    switch (phase) {
      case WAITING:
        if (!go) break;
        brain->pickupTask.state = AI::sPickupTask::STATE_START;
        phase = FETCHING;
        [[fallthrough]];
      case FETCHING:
        brain->pickupTask.Update();
        if (brain->pickupTask.state != AI::sPickupTask::STATE_DONE || !brain->owner->commands.IsEmpty()) break;
        mover.MoveTo(home, false, false);
        phase = RETURNING;
        break;
      case RETURNING:
        if (mover.moving) break;
        mover.MoveTo(AI_PickCombatPosition(brain, threatId, threat, 8.0f, 3.0f, 30.0f, &coverIndex), true, false);
        phase = COVERING;
        break;
      case COVERING:
        break;
    }
    return false;
  }
  void Stop(AI::BrainNPC*, bool) override {}

  enum { WAITING, FETCHING, RETURNING, COVERING } phase = WAITING;
  Vector2 home;
  int32_t coverIndex = -1;
};

// Two unarmed riflemen on a running server fetch weapons from beyond a closed
// door and come back to fight from behind the crate; the test client sees
// the door open and close, the pickups go and the riflemen armed in cover.
TEST_F(ShippedAI, UnarmedSuspectsFetchWeaponsThroughADoorAndTakeCover) {
  constexpr uint32_t kDoor = 2, kCrate = 3, kPickupA = 4, kPickupB = 5, kTrooper = 6, kFirst = 7, kSecond = 8;
  const AI::CreateActivityFn saved = AI::g_CreateActivity[AI::IDLE_RELAXED];
  AI::g_CreateActivity[AI::IDLE_RELAXED] = [] { return static_cast<AI::Activity*>(new FetchThenCover); };
  struct Restore {
    AI::CreateActivityFn fn;
    ~Restore() {
      AI::g_CreateActivity[AI::IDLE_RELAXED] = fn;
      FetchThenCover::go = false;
    }
  } restore{saved};
  ASSERT_NO_FATAL_FAILURE(Play("fetch_and_cover.xml"));
  auto* door = dynamic_cast<Dave_Server*>(server->GetEntity(kDoor));
  ASSERT_NE(door, nullptr);
  ASSERT_TRUE(door->IsClosedOrClosing());
  ASSERT_TRUE(ReadDoorOnClient(*client, kDoor).found);
  EXPECT_FALSE(ReadDoorOnClient(*client, kDoor).open);
  ASSERT_GT(CoverPoints::Global().count, 0);

  // The riflemen drop their guns; then they are told to go.
  for (uint32_t id : {kFirst, kSecond}) {
    ASSERT_NE(aitest::Npc(H(id)), nullptr);
    H(id)->inventory.Clear();
  }
  FetchThenCover::threatId = kTrooper;
  FetchThenCover::threat = H(kTrooper)->position;
  // Unseen, the trooper starts no fight: the fighting activities are not what this test is about.
  H(kTrooper)->fogOfWarVisibility = FOW_HIDDEN_FOREVER;
  for (uint32_t id : {kFirst, kSecond}) H(id)->fogOfWarVisibility = FOW_FULL;  // the client follows them throughout
  FetchThenCover::go = true;
  log.Clear();

  // Both wanted the nearer pickup; the first got it, the second the other.
  auto Task = [&](uint32_t id) -> AI::sPickupTask& { return aitest::Npc(H(id))->pickupTask; };
  for (int i = 0; i < 20 && !(Task(kFirst).pickupId && Task(kSecond).pickupId); ++i) Frames(1);
  EXPECT_EQ(Task(kFirst).pickupId, kPickupA);
  EXPECT_EQ(Task(kSecond).pickupId, kPickupB);

  // Through the door and back: the door's users, what the client sees of it,
  // and who waited for whom.
  std::vector<int32_t> users{door->userCount};
  bool seenOpen = false, closedOnAUser = false, waited[2] = {false, false};
  int32_t lastState = door->state;
  auto InCover = [&](uint32_t id) {
    AI::BrainNPC* brain = aitest::Npc(H(id));
    if (brain->activityId != AI::IDLE_RELAXED) return false;
    auto* activity = static_cast<FetchThenCover*>(brain->activity);
    return activity && activity->phase == FetchThenCover::COVERING && !brain->moveController.moving;
  };
  for (int i = 0; i < 4000 && !(InCover(kFirst) && InCover(kSecond)); ++i) {
    Frames(1);
    if (door->userCount != users.back()) users.push_back(door->userCount);
    // The door starts to close only once nobody passes through it.
    if (door->state == Dave_Server::STATE_CLOSING && lastState != Dave_Server::STATE_CLOSING && door->userCount > 0)
      closedOnAUser = true;
    lastState = door->state;
    seenOpen = seenOpen || ReadDoorOnClient(*client, kDoor).open;
    // Halted on the way, not for the pickup.
    for (int k = 0; k < 2; ++k) {
      Human_Server* h = H(k == 0 ? kFirst : kSecond);
      waited[k] = waited[k] || (h->IsHalted() && aitest::Npc(h)->moveController.moving);
    }
  }
  ASSERT_TRUE(InCover(kFirst) && InCover(kSecond)) << "users " << testing::PrintToString(users);
  EXPECT_TRUE(seenOpen);
  EXPECT_FALSE(closedOnAUser);
  EXPECT_TRUE(waited[0] || waited[1]) << "nobody made way";
  // Out and back: each way the count reaches 2 and returns to 0.
  EXPECT_EQ(users.back(), 0);
  EXPECT_EQ(std::count(users.begin(), users.end(), 2), 2) << testing::PrintToString(users);
  Frames(120);  // the door swings shut
  EXPECT_TRUE(door->IsClosedOrClosing());
  EXPECT_FALSE(ReadDoorOnClient(*client, kDoor).open);

  // The pickups are gone for the client; the riflemen hold shotguns, south
  // of the wall, behind the crate as seen from the trooper.
  for (uint32_t id : {kPickupA, kPickupB}) EXPECT_FALSE(InNewestSnapshot(*client, id)) << id;
  const Entity_Common* crate = server->GetEntity(kCrate);
  for (uint32_t id : {kFirst, kSecond}) {
    SCOPED_TRACE(id);
    const sHumanSnapshotState seen = HumanOnClient(*client, id);
    EXPECT_TRUE(seen.hasItem);
    EXPECT_EQ(seen.itemHash, Utils::HashString("Shotgun"));
    sSnapshot::sEntity* record = LatestRecord(*client, id);
    ASSERT_NE(record, nullptr);
    const Vector3 at = ReadRecord(*record).position;
    EXPECT_LT(at.z, 0.0f);
    // Within reach of the crate, on the far side from the trooper.
    EXPECT_GT(at.z, crate->worldBoundsMax.z);
    EXPECT_LT(at.z, crate->worldBoundsMax.z + 1.0f);
    EXPECT_NEAR(at.x, -1.0f, 1.3f);
  }
  // Nothing was unreachable and no queue overflowed: the only errors are the
  // shotgun's model, which the data set does not have.
  const std::string text = log.Text();
  EXPECT_EQ(text.find("unreachable"), std::string::npos) << text;
  for (size_t at = text.find("[Error]"); at != std::string::npos; at = text.find("[Error]", at + 1))
    EXPECT_EQ(text.compare(at, 36, "[Error] CModelLibrary::LoadModel(dat"), 0) << text.substr(at, 200);
  EXPECT_TRUE(boxes.boxes.empty());
}

}  // namespace
