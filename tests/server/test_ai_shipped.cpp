// The project's own behaviour set in data/ai, as the shipped human templates
// use it, and on a running server: a death heard by the suspects near it, a
// fight that switches the guards to their combat behaviour, and the NPC
// brains of the shipped roles at work.
#include "ai_test_support.h"
#include "server_test_support.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "common/gameplay/equipment_common.h"
#include "core/random.h"
#include "common/pathfinder/pathfinder.h"
#include "server/ai/activity.h"
#include "server/ai/activity_fight.h"
#include "server/ai/activity_flee.h"
#include "server/ai/activity_orders.h"
#include "server/ai/activity_idle.h"
#include "server/ai/ai_brain.h"
#include "server/ai/behaviormanager.h"
#include "server/ai/coverpoints.h"
#include "server/entities/dave_server.h"
#include "server/entities/simpleentities_server.h"
#include "server/entities/trigger_server.h"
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
class ShippedAI : public bm2test::GameFixture {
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
    Own(new ObjectLibrary(), g_ObjectLibrary)->Load();
  }
  // The map fixture from tests/server/fixtures/ai, loaded by the test client
  // and run out of the planning pause.
  void Play(const char* fixture) {
    const std::string name = std::string("data/maps/") + fixture;
    const std::string map = bm2test::ReadFile(bm2test::SourceDir() + "/tests/server/fixtures/ai/" + fixture);
    ASSERT_FALSE(map.empty());
    ASSERT_TRUE(bm2test::WriteFile(userFolder + "/" + name, map));
    LoadCatalogue();
    if (extraTemplates) {
      // Test-only humans beside the shipped ones.
      const std::string text =
          bm2test::ReadFile(bm2test::SourceDir() + "/tests/server/fixtures/ai/" + extraTemplates);
      tinyxml2::XMLDocument doc;
      ASSERT_EQ(doc.Parse(text.c_str()), tinyxml2::XML_SUCCESS);
      g_ObjectLibrary->MergeEntities(doc.FirstChildElement("Entities"));
    }
    Random_Seed(5);
    nettest::ManualClock::now = 1000000;
    Net_SetClock(&nettest::ManualClock::Read);
    client = std::make_unique<TestClient>();
    server = Own(new GameServer(), g_GameServer);
    client->Name("AI");
    client->LoadMap(name.c_str());
    Frames(3);
    ASSERT_NE(server->map, nullptr);
    if (stillTroopers)
      for (LinkedList<Human_Server>* n = LinkedList<Human_Server>::ClassList().first; n; n = n->next) {
        Human_Server* h = n->owner;
        if (h->gameNode.head != &server->entityList || h->humanType != HUMAN_GOODGUY) continue;
        delete h->brain;
        h->brain = nullptr;
      }
    client->TakeServerBase(*server);
    client->Command(GameServer::CCMD_ENTER_GAME);
    Frames(3);
    client->Command(GameServer::CCMD_RESUME)->WriteBit(true);  // out of the planning pause
    Frames(5);
    ASSERT_EQ(server->runState, RUNSTATE_RUNNING);
    ASSERT_FALSE(server->gameFlags & (0xFu * GAMEFLAG_PAUSE));
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) Frame(server, client.get());
  }
  template <class Fn>
  bool FramesUntil(Fn done, int limit) {
    for (int i = 0; i < limit; ++i) {
      if (done()) return true;
      Frames(1);
    }
    return done();
  }
  Human_Server* H(uint32_t id) { return dynamic_cast<Human_Server*>(server->GetEntity(id)); }
  // The leaders the client was told of for a person, in order (his card names the last).
  std::vector<uint32_t> LeadersTold(uint32_t id) {
    std::vector<std::vector<uint8_t>> messages;
    for (const Message& m : client->All(GameServer::SMSG_ENTITY_EVENT)) messages.push_back(m.bytes);
    std::vector<uint32_t> told;
    for (auto& [event, bytes] : EntityEvents(messages, id)) {
      if (event != ENTITYEVENT_LEADER) continue;
      BitPacker in;
      in.Init(bytes.data(), int32_t(bytes.size()));
      const uint32_t leader = in.ReadBits(32);
      EXPECT_FALSE(in.readError);
      told.push_back(leader);
    }
    return told;
  }

  void TearDown() override {
    Delete(server);  // the server, the client, then the catalogue
    client.reset();
    GameFixture::TearDown();
    Net_SetClock(nullptr);
  }

  nettest::LogCapture log;
  nettest::ErrorBoxRecorder boxes;
  const char* extraTemplates = nullptr;  // a fixture file of templates Play adds to the catalogue
  // Troopers without their own brain: scenes that watch the NPCs, where
  // troopers firing on their own would change what happens.
  bool stillTroopers = false;
  std::string userFolder;
  std::unique_ptr<TestClient> client;
  GameServer* server = nullptr;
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

  // Every human names loaded behaviours or none; troopers and the VIPs they
  // rescue or escort get the player brain, a VIP suspect the VIP role.
  int humans = 0;
  g_ObjectLibrary->entities.ForEach([&](Entity_Template* t) {
    const auto* h = dynamic_cast<const Human_Template*>(t);
    if (!h) return;
    ++humans;
    for (const sHashedString* name : {&h->startingBehavior, &h->defaultBehavior, &h->combatBehavior})
      EXPECT_TRUE(name->hash == 0 || BehaviorManager::Find(name->hash))
          << t->name.GetText() << " " << name->GetText();
    if (h->type == HUMAN_GOODGUY || (h->isVIP && h->type != HUMAN_BADGUY)) {
      EXPECT_EQ(h->startingBehavior.hash, 0u) << t->name.GetText();
    } else if (h->isVIP) {
      EXPECT_STREQ(h->startingBehavior.GetText(), "VIP") << t->name.GetText();
      EXPECT_STREQ(h->combatBehavior.GetText(), "VIP") << t->name.GetText();
    }
  });
  EXPECT_GE(humans, 7);
  const auto* concealed =
      dynamic_cast<const Human_Template*>(g_ObjectLibrary->GetEntity("Hostile Concealed"));
  ASSERT_NE(concealed, nullptr);
  EXPECT_STREQ(concealed->startingBehavior.GetText(), "Concealed");
  EXPECT_STREQ(concealed->defaultBehavior.GetText(), "Concealed");
  // The developer spawn key's hostile ships, with a brain.
  const auto* grunt =
      dynamic_cast<const Human_Template*>(g_ObjectLibrary->GetEntity(GameServer::kDebugSpawnTemplate));
  ASSERT_NE(grunt, nullptr);
  EXPECT_EQ(grunt->type, HUMAN_BADGUY);
  EXPECT_NE(BehaviorManager::Find(grunt->startingBehavior.hash), nullptr);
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

  g_CurrentGame = server;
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

  // Both look into the death; the body seen there may start the fight already.
  for (Human_Server* h : {near, concealed}) {
    const auto* brain = static_cast<const AI::BrainNPC*>(h->brain);
    EXPECT_TRUE(brain->activityId == AI::INVESTIGATE || brain->inCombat) << h->id;
  }
  g_CurrentGame = server;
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
  g_CurrentGame = server;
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
  stillTroopers = true;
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

  g_CurrentGame = server;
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
  g_CurrentGame = server;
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
      if (event != ENTITYEVENT_VOICE) continue;
      BitPacker in;
      in.Init(const_cast<uint8_t*>(bytes.data()), int32_t(bytes.size()));
      voices.emplace_back(id, in.ReadBits(32));
      EXPECT_FALSE(in.ReadBit());
    }
  const std::vector<std::pair<uint32_t, uint32_t>> shout = {
      {rifleman->id, Utils::HashString("VOX_AI_START_COMBAThostile_male")}};
  EXPECT_EQ(voices, shout);

  // A rifleman told to wait 2 s keeps what happens meanwhile and acts on it after.
  g_CurrentGame = server;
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
  g_CurrentGame = server;
  aitest::Npc(rifleman)->SetAllBehaviors(controlled);
  g_CurrentGame = nullptr;
  EXPECT_EQ(recorded->stops[AI::ENGAGE_ENEMY], 1);
  EXPECT_EQ(aitest::Npc(rifleman)->activity, nullptr);
  Frames(3);
  EXPECT_EQ(aitest::Npc(rifleman)->activityId, AI::AICMD_HOLD);
  EXPECT_EQ(recorded->starts[AI::ENGAGE_ENEMY], 1);
  EXPECT_TRUE(boxes.boxes.empty());
}

// A scripted activity in the idle slot, so the brain's own tasks are tested
// alone: once told to go, fetches a weapon through the brain's pickup task,
// walks back to where it started and takes a combat position against the
// threat.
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


// The entities of fixtures/ai/fight.xml.
constexpr uint32_t kFightCrate = 3, kFightTrooper = 4, kFightRifleman = 5, kFightBomber = 6, kFightUnarmed = 7,
                   kFightHostage = 8, kFightExecutioners[2] = {9, 10};

// An entity event as the test client decoded it, with the game time of the
// frame it came in.
struct ClientEvent {
  uint32_t entity = 0;
  int32_t event = 0;
  int32_t gameTime = 0;
  std::vector<uint8_t> bytes;
  BitPacker Reader() const {
    BitPacker in;
    in.Init(const_cast<uint8_t*>(bytes.data()), int32_t(bytes.size()));
    return in;
  }
};

// The head of a shot event: the muzzle point when sent, the weapon and the
// number of tracers that follow.
struct ShotOnClient {
  bool hasMuzzle = false;
  Vector3 muzzle;
  uint32_t weapon = 0;
  int32_t tracers = 0;
  bool ok = false;
};
ShotOnClient ReadShot(const ClientEvent& e) {
  ShotOnClient s;
  BitPacker in = e.Reader();
  s.hasMuzzle = in.ReadBit();
  if (s.hasMuzzle) {
    s.muzzle.x = in.ReadFloatRaw();
    s.muzzle.y = in.ReadFloatRaw();
    s.muzzle.z = in.ReadFloatRaw();
  }
  s.weapon = in.ReadBits(32);
  s.tracers = int32_t(in.ReadBits(4));
  s.ok = in.readError == 0;
  return s;
}

uint32_t VoiceLine(const ClientEvent& e) {
  BitPacker in = e.Reader();
  return in.ReadBits(32);
}

// The fight fixture on a running server with "God Mode" 2 (1 for the
// executions, so the hostage outlives both executioners' first shots). Each
// test gives the trooper its walk and watches one room; what the others
// would do meanwhile is switched off (the executioners' alarm) or out of
// sight behind walls.
class ShippedFight : public ShippedAI {
 protected:
  void PlayFight(bool executions) {
    savedGodMode = g_GodMode;
    g_GodMode = executions ? 1 : 2;
    ASSERT_NO_FATAL_FAILURE(Play("fight.xml"));
    for (uint32_t id : {kFightTrooper, kFightRifleman, kFightBomber, kFightUnarmed, kFightHostage,
                        kFightExecutioners[0], kFightExecutioners[1]})
      ASSERT_NE(H(id), nullptr) << id;
    if (!executions)
      for (uint32_t id : kFightExecutioners) H(id)->traits.executionCooldownMs = 0;
    trooper = H(kFightTrooper);
  }
  void TearDown() override {
    g_GodMode = savedGodMode;
    ShippedAI::TearDown();
  }
  void Walk(std::initializer_list<Vector3> points) {
    std::vector<Vector3> p(points);
    g_CurrentGame = server;
    trooper->SetPath(p.data(), int32_t(p.size()));
    g_CurrentGame = nullptr;
  }
  // One frame; the entity events the client decoded in it join `events`.
  void Step() {
    Frames(1);
    for (; readUpdates < client->updates.size(); ++readUpdates)
      for (const Message& m : client->updates[readUpdates].messages) {
        if (m.type != GameServer::SMSG_ENTITY_EVENT) continue;
        BitPacker in;
        in.Init(const_cast<uint8_t*>(m.bytes.data()), int32_t(m.bytes.size()));
        ClientEvent e;
        e.entity = in.ReadBits(12);
        e.event = int32_t(in.ReadBits(5));
        in.ReadBytes(nullptr, 0);
        e.gameTime = server->gameTime;
        e.bytes.assign(m.bytes.begin() + in.bytePos, m.bytes.end());
        events.push_back(std::move(e));
      }
  }
  std::vector<ClientEvent> EventsOf(uint32_t entity, int32_t event) const {
    std::vector<ClientEvent> out;
    for (const ClientEvent& e : events)
      if (e.entity == entity && e.event == event) out.push_back(e);
    return out;
  }
  int VoiceCount(uint32_t entity, const char* line) const {
    const uint32_t hash = Utils::HashString((std::string(line) + "hostile_male").c_str());
    int n = 0;
    for (const ClientEvent& e : EventsOf(entity, 6)) n += VoiceLine(e) == hash;
    return n;
  }
  template <class T>
  T* Running(uint32_t id, int32_t activity) {
    AI::BrainNPC* brain = aitest::Npc(H(id));
    return brain && brain->activity && brain->activityId == activity ? static_cast<T*>(brain->activity) : nullptr;
  }

  Human_Server* trooper = nullptr;
  std::vector<ClientEvent> events;
  size_t readUpdates = 0;
  int savedGodMode = 0;
};

// A trooper walks into the hall. Rifleman S1 sees it, shouts once and
// fights: it takes the cover behind the crate at a run, crouches there and
// fires blind over it, aiming first and pausing between bursts; the client
// sees the shots and the engaged flag.
TEST_F(ShippedFight, RiflemanFightsFromBehindTheCrate) {
  // The trooper does not fire back: its hits would end the fight under test.
  stillTroopers = true;
  ASSERT_NO_FATAL_FAILURE(PlayFight(false));
  Human_Server* s1 = H(kFightRifleman);
  // Always hides behind cover and does not shoot on the move.
  s1->traits.chanceToBlindFire = 1.0f;
  s1->traits.stopsToShoot = true;
  s1->fogOfWarVisibility = FOW_FULL;
  auto* m4 = dynamic_cast<Firearm*>(s1->inventory.Get(1));
  ASSERT_NE(m4, nullptr);
  const int32_t magazine = int32_t(m4->GetRounds());
  ASSERT_GE(magazine, 12);
  Walk({Vector3(0, 0, -10), Vector3(0, 0, -3)});

  // Into the fight; nothing fired before it.
  AI::Activity_Engage* fight = nullptr;
  for (int i = 0; i < 600 && !fight; ++i) {
    Step();
    fight = Running<AI::Activity_Engage>(kFightRifleman, AI::ENGAGE_ENEMY);
  }
  ASSERT_NE(fight, nullptr);
  EXPECT_STREQ(fight->GetDebugText(), "Fight");
  EXPECT_EQ(aitest::Npc(s1)->currentBehavior, Find("Fight"));
  EXPECT_EQ(int32_t(m4->GetRounds()), magazine);

  // Runs to a reserved spot behind the crate, as seen from the trooper.
  CoverPoints& cover = CoverPoints::Global();
  bool ran = false;
  for (int i = 0; i < 400 && (fight->coverIndex < 0 || aitest::Npc(s1)->moveController.moving); ++i) {
    Step();
    ASSERT_EQ(Running<AI::Activity_Engage>(kFightRifleman, AI::ENGAGE_ENEMY), fight);
    ran = ran || (fight->coverIndex >= 0 && aitest::Npc(s1)->moveController.running);
  }
  ASSERT_GE(fight->coverIndex, 0);
  EXPECT_TRUE(ran);
  EXPECT_EQ(cover.owners[fight->coverIndex], kFightCrate);
  EXPECT_EQ(cover.reserved[fight->coverIndex], 1);
  const Entity_Common* crate = server->GetEntity(kFightCrate);
  EXPECT_GT(s1->position.z, crate->worldBoundsMax.z);
  EXPECT_LT(s1->position.z, crate->worldBoundsMax.z + 1.0f);
  EXPECT_EQ(int32_t(m4->GetRounds()), magazine);

  // The aim, then two whole bursts and the gaps after them, watched on the server.
  int32_t aimStart = 0, lastRounds = magazine, shotsInBurst = 0;
  std::vector<int32_t> shotTimes, bursts, burstEnds, gaps;
  bool engagedOnClient = false;
  const FirearmAttack* type = nullptr;
  for (int i = 0; i < 1500 && bursts.size() < 2; ++i) {
    const int32_t resetBefore = fight->attack.resetUntil;
    Step();
    ASSERT_EQ(Running<AI::Activity_Engage>(kFightRifleman, AI::ENGAGE_ENEMY), fight);
    if (!aimStart && fight->attack.aimDeadline) aimStart = server->gameTime;
    engagedOnClient = engagedOnClient || HumanOnClient(*client, kFightRifleman).engaging;
    const int32_t rounds = int32_t(m4->GetRounds());
    ASSERT_LE(lastRounds - rounds, 1);
    if (rounds < lastRounds) {
      shotTimes.push_back(server->gameTime);
      ++shotsInBurst;
      if (!type) type = g_ObjectLibrary->GetFirearmAttackType(fight->attack.attackTypeName);
    }
    lastRounds = rounds;
    if (fight->attack.resetUntil != resetBefore && fight->attack.resetUntil > server->gameTime) {
      bursts.push_back(shotsInBurst);
      burstEnds.push_back(server->gameTime);
      gaps.push_back(fight->attack.resetUntil - server->gameTime);
      shotsInBurst = 0;
    }
  }
  ASSERT_EQ(bursts.size(), 2u);
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->name.hash, Utils::HashString("BlindFire_Auto"));  // it hid behind the crate
  EXPECT_TRUE(s1->IsCrouched());
  EXPECT_TRUE(engagedOnClient);
  const int32_t minShots = int32_t(type->GetValue("minShots", 0.0f));
  const int32_t maxShots = int32_t(type->GetValue("maxShots", 0.0f));
  const int32_t resetTime = int32_t(type->GetValue("resetTime", 0.0f));
  ASSERT_GT(aimStart, 0);
  EXPECT_GE(shotTimes[0] - aimStart, int32_t(type->GetValue("minAimTime", 0.0f)));
  for (size_t b = 0; b < bursts.size(); ++b) {
    SCOPED_TRACE(b);
    EXPECT_GE(bursts[b], minShots);
    EXPECT_LE(bursts[b], maxShots);
    EXPECT_EQ(gaps[b], resetTime);
  }
  // The next shot after the first burst waits out its gap.
  const auto after = std::upper_bound(shotTimes.begin(), shotTimes.end(), burstEnds[0]);
  ASSERT_NE(after, shotTimes.end());
  EXPECT_GE(*after - burstEnds[0], resetTime);

  // The client decoded every shot, from the M4 at S1's muzzle.
  Step();
  std::vector<ClientEvent> shots = EventsOf(kFightRifleman, 5);
  EXPECT_EQ(int32_t(shots.size()), magazine - int32_t(m4->GetRounds()));
  for (const ClientEvent& e : shots) {
    const ShotOnClient shot = ReadShot(e);
    ASSERT_TRUE(shot.ok);
    EXPECT_EQ(shot.weapon, Utils::HashString("M4 Carbine"));
    if (shot.hasMuzzle) {
      EXPECT_NEAR(shot.muzzle.x, s1->position.x, 1.0f);
      EXPECT_NEAR(shot.muzzle.z, s1->position.z, 1.0f);
    }
  }
  // One shout for the whole fight; the trooper is unhurt.
  EXPECT_EQ(VoiceCount(kFightRifleman, "VOX_AI_START_COMBAT"), 1);
  EXPECT_EQ(trooper->health, 100.0f);
  EXPECT_TRUE(boxes.boxes.empty());
}

// A trooper looks into the side room and walks off again. The bomber shouts,
// runs after it, following as it goes, and takes its vest in hand at arm's
// length; the rifleman there, disarmed and with no weapon to fetch,
// surrenders.
TEST_F(ShippedFight, BomberChasesAndAnUnarmedSuspectSurrenders) {
  // The trooper does not fire: its hits would stop the chase under test.
  stillTroopers = true;
  ASSERT_NO_FATAL_FAILURE(PlayFight(false));
  Human_Server* bomber = H(kFightBomber);
  Human_Server* unarmed = H(kFightUnarmed);
  unarmed->inventory.Clear();
  for (Human_Server* h : {bomber, unarmed}) h->fogOfWarVisibility = FOW_FULL;
  Walk({Vector3(-11, 0, -9), Vector3(-11, 0, -4)});

  AI::Activity_Suicide* run = nullptr;
  for (int i = 0; i < 600 && !run; ++i) {
    Step();
    run = Running<AI::Activity_Suicide>(kFightBomber, AI::ENGAGE_SUICIDE);
  }
  ASSERT_NE(run, nullptr);
  for (int i = 0; i < 5; ++i) Step();
  EXPECT_EQ(VoiceCount(kFightBomber, "VOX_SUICIDE_SHOUT"), 1);

  // Off again, south-west; the bomber follows until it is at arm's length.
  Walk({Vector3(-11, 0, -9), Vector3(-14, 0, -17)});
  const Vector2 firstGoal = run->goal;
  bool followed = false, armsLength = false;
  Equipment* vest = bomber->inventory.Get(bomber->FindSlotByEquipmentType(EQUIPMENT_SUICIDE_BOMB));
  ASSERT_NE(vest, nullptr);
  for (int i = 0; i < 800 && bomber->GetCurrentItem() != vest; ++i) {
    Step();
    ASSERT_EQ(Running<AI::Activity_Suicide>(kFightBomber, AI::ENGAGE_SUICIDE), run);
    followed = followed || (trooper->IsMoving() && (run->goal - firstGoal).Length() > 2.0f);
    const float d = (trooper->position - bomber->position).Length();
    armsLength = armsLength || d < 1.5f;
  }
  EXPECT_TRUE(followed);
  EXPECT_TRUE(armsLength);
  ASSERT_EQ(bomber->GetCurrentItem(), vest);
  EXPECT_LT((trooper->position - bomber->position).Length(), 1.5f + 0.5f);
  Step();
  const sHumanSnapshotState onClient = HumanOnClient(*client, kFightBomber);
  EXPECT_TRUE(onClient.hasItem);
  EXPECT_EQ(onClient.itemHash, Utils::HashString("Suicide Vest"));

  // The disarmed rifleman gave up.
  for (int i = 0; i < 200 && !unarmed->surrendered; ++i) Step();
  EXPECT_TRUE(unarmed->surrendered);
  EXPECT_TRUE(HumanOnClient(*client, kFightUnarmed).surrendered);
  EXPECT_EQ(trooper->health, 100.0f);
  EXPECT_TRUE(boxes.boxes.empty());
}

// Once their alarm runs out both executioners go for the hostage: one threat
// line for the map between them, and each fires its first shot no sooner
// than 1500 ms after it stopped beside the hostage.
TEST_F(ShippedFight, ExecutionersThreatenOnceThenShoot) {
  ASSERT_NO_FATAL_FAILURE(PlayFight(true));
  Human_Server* hostage = H(kFightHostage);
  int32_t cooldown = 0;
  Human_Server* executioner[2];
  Vector3 lastPosition[2];
  int32_t started[2] = {0, 0}, lastMove[2] = {0, 0}, firstShot[2] = {0, 0}, rounds[2];
  for (int k = 0; k < 2; ++k) {
    executioner[k] = H(kFightExecutioners[k]);
    cooldown = executioner[k]->traits.executionCooldownMs;
    ASSERT_GT(cooldown, 0);
    lastPosition[k] = executioner[k]->position;
    auto* pistol = dynamic_cast<Firearm*>(executioner[k]->inventory.Get(4));
    ASSERT_NE(pistol, nullptr);
    rounds[k] = int32_t(pistol->GetRounds());
  }
  for (int i = 0; i < 2000 && !(firstShot[0] && firstShot[1]); ++i) {
    Step();
    for (int k = 0; k < 2; ++k) {
      Human_Server* h = executioner[k];
      if (!started[k] && Running<AI::Activity_GoExecuteHostage>(h->id, AI::EXECUTE_HOSTAGE))
        started[k] = server->gameTime;
      if ((h->position - lastPosition[k]).Length() > 1e-4f) lastMove[k] = server->gameTime;
      lastPosition[k] = h->position;
      const auto* pistol = dynamic_cast<const Firearm*>(h->inventory.Get(4));
      if (!firstShot[k] && pistol && int32_t(pistol->GetRounds()) < rounds[k]) firstShot[k] = server->gameTime;
    }
  }
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    EXPECT_GT(started[k], cooldown);  // not before the alarm
    ASSERT_GT(firstShot[k], 0);
    EXPECT_GE(firstShot[k] - lastMove[k], 1500);
    const float d = (hostage->position - executioner[k]->position).Length();
    EXPECT_GT(d, 0.5f);
    EXPECT_LT(d, 6.0f);
    EXPECT_EQ(executioner[k]->fogOfWarVisibility, FOW_FULL);
  }
  EXPECT_EQ(VoiceCount(kFightExecutioners[0], "VOX_THREATEN_HOSTAGE") +
                VoiceCount(kFightExecutioners[1], "VOX_THREATEN_HOSTAGE"),
            1);
  EXPECT_TRUE(server->hostageThreat);
  EXPECT_EQ(hostage->fogOfWarVisibility, FOW_FULL);
  EXPECT_TRUE(boxes.boxes.empty());
}

}  // namespace

namespace {
constexpr uint32_t kPatrolA = 10, kFollowerB = 11, kPostC = 12, kCurious = 13, kIncurious = 14;
constexpr uint32_t kBystander1 = 31, kBystander2 = 32, kHostage = 33, kKicker = 40;
[[maybe_unused]] constexpr uint32_t kChair = 30;  // the fixture map's chair, named for readers

// flee_and_orders.xml with its test-only VIP: civilians and a hostage near
// two troopers, a VIP and its bodyguard in the house, a rifleman the
// grenade lands by, and one a trigger sends along a route.
constexpr uint32_t kTrooperT1 = 10, kTrooperT2 = 11, kNearCivilian = 20, kFarCivilian = 21, kHostageH = 22,
                   kGrenadeTarget = 23, kVip = 24, kBodyguard = 25, kRouteWalker = 26;

class ShippedFlee : public ShippedAI {
 protected:
  void PlayFlee() {
    extraTemplates = "vip_templates.xml";
    ASSERT_NO_FATAL_FAILURE(Play("flee_and_orders.xml"));
    for (uint32_t id : {kTrooperT1, kTrooperT2, kNearCivilian, kFarCivilian, kHostageH, kGrenadeTarget, kVip,
                        kBodyguard, kRouteWalker})
      ASSERT_NE(H(id), nullptr) << id;
  }
  AI::BrainNPC* Brain(uint32_t id) { return aitest::Npc(H(id)); }
  // One real shot straight ahead from the trooper's rifle: its noise is the gunfire heard.
  void Shoot(Human_Server* trooper) {
    g_CurrentGame = server;
    auto* rifle = dynamic_cast<Firearm*>(trooper->inventory.Get(1));
    ASSERT_NE(rifle, nullptr);
    ASSERT_TRUE(rifle->Fire(trooper->position + Vector3(0, 1.4f, 0), Vector3(0, 0, 1), 0.5f, 0, 0, 0, 0, 10));
    g_CurrentGame = nullptr;
  }
  void Walk(Human_Server* h, std::initializer_list<Vector3> points) {
    std::vector<Vector3> p(points);
    g_CurrentGame = server;
    h->SetPath(p.data(), int32_t(p.size()));
    g_CurrentGame = nullptr;
  }
  static float Dist(const Entity_Common* a, const Vector2& b) {
    return std::hypot(a->position.x - b.x, a->position.z - b.y);
  }
  static float Dist(const Entity_Common* a, const Entity_Common* b) {
    return std::hypot(a->position.x - b->position.x, a->position.z - b->position.z);
  }
  bool Hidden(const Entity_Common* from, const Vector2& p) {
    return server->pathfinder->IsLineBlocked(0x8, from->position.x, from->position.z, p.x, p.y);
  }
};

// T1 fires. The civilian within the scare distance runs to a place hidden
// from him at least "runAwayDistanceMeters" (10 m) away; the one farther off
// hides within 8 m of where it stood. Both crouch there, unless the scared
// one made for the civilians' zone at once (an even chance). In time one of
// them escapes to the civilians' zone and is rescued.
TEST_F(ShippedFlee, CiviliansHideFromGunfireAndOneEscapes) {
  stillTroopers = true;
  ASSERT_NO_FATAL_FAILURE(PlayFlee());
  Human_Server* t1 = H(kTrooperT1);
  const Vector2 nearStart(H(kNearCivilian)->position.x, H(kNearCivilian)->position.z);
  const Vector2 farStart(H(kFarCivilian)->position.x, H(kFarCivilian)->position.z);
  ASSERT_LT(Dist(t1, nearStart), 6.0f);
  ASSERT_GT(Dist(t1, farStart), 6.0f);
  ASSERT_NO_FATAL_FAILURE(Shoot(t1));
  // Where each runs to, read as its flight starts; the scared one may make
  // for the zone in the same tick, before its goal can be read.
  Vector2 goals[2];
  bool seen[2] = {false, false};
  bool nearLeft = false;
  for (int i = 0; i < 2; ++i) {
    const uint32_t id = i == 0 ? kNearCivilian : kFarCivilian;
    AI::Activity_Flee* flee = nullptr;
    ASSERT_TRUE(FramesUntil([&] {
      flee = nullptr;
      if (i == 0 && Brain(id)->activityId == AI::AICMD_EVACUATE) return nearLeft = true;
      return (flee = dynamic_cast<AI::Activity_Flee*>(Brain(id)->activity)) && flee->started;
    }, 200)) << id;
    if (flee && flee->started) {
      goals[i] = flee->goal;
      seen[i] = true;
    }
  }
  const Vector2 nearGoal = goals[0], farGoal = goals[1];
  if (!nearLeft) {
    ASSERT_TRUE(seen[0]);
    ASSERT_FALSE(IsInvalidPoint(nearGoal));
    EXPECT_GE(Dist(t1, nearGoal), 10.0f);
    EXPECT_TRUE(Hidden(t1, nearGoal));
  }
  ASSERT_TRUE(seen[1]);
  ASSERT_FALSE(IsInvalidPoint(farGoal));
  EXPECT_LE((farGoal - farStart).Length(), 8.0f);
  EXPECT_TRUE(Hidden(t1, farGoal));
  // The far one, never scared, always hides; it and the scared one, unless
  // it went for the zone, get there and crouch.
  Frames(10);
  nearLeft = nearLeft || Brain(kNearCivilian)->activityId == AI::AICMD_EVACUATE;
  EXPECT_NE(Brain(kFarCivilian)->activityId, AI::AICMD_EVACUATE);
  ASSERT_TRUE(FramesUntil([&] { return (nearLeft || H(kNearCivilian)->IsCrouched()) && H(kFarCivilian)->IsCrouched(); },
                          1000));
  if (!nearLeft) {
    EXPECT_LT(Dist(H(kNearCivilian), nearGoal), 1.0f);
  }
  EXPECT_LT(Dist(H(kFarCivilian), farGoal), 1.0f);

  // The escape: one of them ends up rescued in the civilians' zone (hidden
  // ones try every 5 to 20 s, one time in five: the wait covers dozens of tries).
  const Vector2 zone(-17, -17);
  Human_Server* rescued = nullptr;
  ASSERT_TRUE(FramesUntil([&] {
    for (uint32_t id : {kNearCivilian, kFarCivilian})
      if (H(id)->humanType == HUMAN_RESCUED) rescued = H(id);
    return rescued != nullptr;
  }, 30000));
  EXPECT_LT(Dist(rescued, zone), 1.0f);
  EXPECT_EQ(Brain(rescued->id)->activityId, AI::AICMD_EVACUATE);
}


// T2 tells the hostage to follow and walks off at its pace: it keeps within
// 2.5 m of him, planning at most five walks a second. The same order again
// makes it hold; the evacuation order takes it to the hostages' zone.
TEST_F(ShippedFlee, HostageFollowsHoldsAndEvacuates) {
  ASSERT_NO_FATAL_FAILURE(PlayFlee());
  Human_Server* t2 = H(kTrooperT2);
  Human_Server* hostage = H(kHostageH);
  g_CurrentGame = server;
  // The walk passes the yard rifleman's and the route walker's sight: only
  // the escort is under test.
  H(kGrenadeTarget)->Kill();
  H(kRouteWalker)->Kill();
  hostage->OrderFollow(t2, false);
  g_CurrentGame = nullptr;
  AI::Activity_CommandFollow* follow = nullptr;
  ASSERT_TRUE(FramesUntil([&] {
    follow = dynamic_cast<AI::Activity_CommandFollow*>(Brain(kHostageH)->activity);
    return follow != nullptr;
  }, 100));
  EXPECT_EQ(Brain(kHostageH)->followLeaderId, t2->id);
  ASSERT_TRUE(FramesUntil([&] { return !hostage->IsCrouched() && Dist(hostage, t2) < 2.5f; }, 300));

  // A trooper leading a hostage walks at its pace.
  t2->moveSpeedModifier = -55;
  Walk(t2, {Vector3(12, 0, -14), Vector3(12, 0, -6), Vector3(0, 0, -6)});
  const int32_t walkStart = server->gameTime;
  const int32_t repathsBefore = follow->repaths;
  float farthest = 0.0f;
  int frames = 0;
  for (; frames < 2000 && t2->HasPathPointsLeft(); ++frames) {
    Frames(1);
    ASSERT_EQ(Brain(kHostageH)->activity, follow) << frames;
    farthest = std::max(farthest, Dist(hostage, t2));
  }
  ASSERT_FALSE(t2->HasPathPointsLeft());
  const int32_t walked = server->gameTime - walkStart;
  EXPECT_GT(walked, 8000);  // 20 m at about 1.3 m/s
  EXPECT_LE(farthest, 2.5f);
  const int repaths = follow->repaths - repathsBefore;
  EXPECT_GT(repaths, walked / 1000);
  EXPECT_LE(repaths, walked / 200 + 1);

  // The same leader again: hold.
  g_CurrentGame = server;
  hostage->OrderFollow(t2, false);
  g_CurrentGame = nullptr;
  ASSERT_TRUE(FramesUntil([&] { return Brain(kHostageH)->activityId == AI::AICMD_HOLD; }, 100));
  EXPECT_EQ(Brain(kHostageH)->followLeaderId, 0u);
  Frames(20);
  EXPECT_FALSE(Brain(kHostageH)->moveController.moving);
  EXPECT_EQ(Brain(kHostageH)->activityId, AI::AICMD_HOLD);

  // Evacuate: rescued in the hostages' zone.
  g_CurrentGame = server;
  hostage->OrderEvacuate();
  g_CurrentGame = nullptr;
  ASSERT_TRUE(FramesUntil([&] { return hostage->humanType == HUMAN_RESCUED; }, 2000));
  EXPECT_LT(Dist(hostage, Vector2(17, -17)), 1.0f);
}

// A grenade lands 4 m in front of the east rifleman: it waits the reaction
// time (0.8 s), runs for half a second away from the blast, then fights.
TEST_F(ShippedFlee, GrenadeInViewIsAvoidedThenFought) {
  // The troopers hold their fire: a hit would end the rifleman's reaction.
  stillTroopers = true;
  ASSERT_NO_FATAL_FAILURE(PlayFlee());
  Human_Server* rifleman = H(kGrenadeTarget);
  AI::BrainNPC* brain = Brain(kGrenadeTarget);
  ASSERT_FALSE(brain->inCombat);
  const Vector3 landed = rifleman->position + Vector3(0, 0, 4);
  AI::sEvent blast = AI_MakePointEvent(landed, AI::IN_BLAST_RADIUS, nullptr, 0);
  blast.point2 = Vector3(5, 0, 0);
  g_CurrentGame = server;
  AI_BroadcastNoise(blast, false, 6.0f);
  g_CurrentGame = nullptr;
  const int32_t t0 = server->gameTime;
  ASSERT_TRUE(FramesUntil([&] { return brain->activityId == AI::AVOID_RADIUS && brain->activity; }, 10));
  ASSERT_TRUE(FramesUntil([&] { return brain->moveController.moving; }, 200));
  const int32_t ran = server->gameTime - t0;
  EXPECT_GE(ran, 800);
  EXPECT_LE(ran, 850);
  EXPECT_FALSE(brain->inCombat);
  ASSERT_TRUE(FramesUntil([&] { return brain->inCombat; }, 200));
  const int32_t fought = server->gameTime - t0;
  EXPECT_GE(fought, ran + 500);
  EXPECT_LE(fought, ran + 550);
  EXPECT_EQ(brain->currentBehavior, Find("Fight"));
  EXPECT_LT(rifleman->position.z, landed.z - 4.2f);  // moved away from the blast
}

// The bodyguard is down (and the other riflemen, so that T1 meets nobody
// on his way); T1 walks into the house's opening and the VIP inside sees
// him: with nobody left to protect it, it gives up.
TEST_F(ShippedFlee, VipGivesUpOnceItsBodyguardIsDownAndATrooperSeesIt) {
  ASSERT_NO_FATAL_FAILURE(PlayFlee());
  Human_Server* vip = H(kVip);
  g_CurrentGame = server;
  for (uint32_t id : {kBodyguard, kGrenadeTarget, kRouteWalker}) H(id)->Kill();
  g_CurrentGame = nullptr;
  Frames(10);
  EXPECT_FALSE(vip->surrendered);
  Walk(H(kTrooperT1), {Vector3(-4, 0, -16), Vector3(0, 0, -4), Vector3(0, 0, 7)});
  Human_Server* t1 = H(kTrooperT1);
  auto seesT1 = [&] {
    for (uint32_t id : vip->seenEntities)
      if (id == t1->id) return true;
    return false;
  };
  ASSERT_TRUE(FramesUntil(seesT1, 1500));
  const int32_t seen = server->gameTime;
  ASSERT_TRUE(FramesUntil([&] { return vip->surrendered; }, 400));
  EXPECT_EQ(Brain(kVip)->activityId, AI::FLEE_VIP);
  EXPECT_LT(server->gameTime - seen, 500 + 1000);  // the next re-plan, then the surrender itself
  EXPECT_FALSE(Brain(kVip)->moveController.moving);
}

// The trigger sends the west rifleman along its route at the start; it ends
// at the last point, which is now its home, and idles there.
TEST_F(ShippedFlee, TriggerRouteEndsWhereTheSuspectThenIdles) {
  stillTroopers = true;
  ASSERT_NO_FATAL_FAILURE(PlayFlee());
  Human_Server* walker = H(kRouteWalker);
  AI::BrainNPC* brain = Brain(kRouteWalker);
  ASSERT_TRUE(FramesUntil([&] { return brain->activityId == AI::GOTO; }, 50));
  bool passedMiddle = false;
  ASSERT_TRUE(FramesUntil([&] {
    passedMiddle |= Dist(walker, Vector2(-14, 2)) < 1.5f;
    return brain->activityId != AI::GOTO;
  }, 1500));
  EXPECT_TRUE(passedMiddle);
  EXPECT_LT(Dist(walker, Vector2(-9, 2)), 0.5f);
  EXPECT_EQ(brain->spawnPoint[0], -9.0f);
  EXPECT_EQ(brain->spawnPoint[1], 2.0f);
  const Vector2 at(walker->position.x, walker->position.z);
  Frames(300);
  EXPECT_EQ(brain->activityId, AI::IDLE_RELAXED);
  EXPECT_LT(Dist(walker, at), 0.5f);
}

}  // namespace

// The shipped roles idling and looking into a noise on a running server: A
// walks its patrol in order with its waits, B keeps by A, C holds the one
// point of its post, two bystanders share a chair without sharing a spot,
// the hostage kneels. The trooper kicks the door open: D (always
// investigates) turns to look through it around the corner, sees the
// trooper and goes over to its fight; E (never investigates) only looks.
TEST_F(ShippedAI, IdleRolesAndAKickedDoorLookedInto) {
  ASSERT_NO_FATAL_FAILURE(Play("idle_and_investigate.xml"));
  Human_Server* a = H(kPatrolA);
  Human_Server* b = H(kFollowerB);
  ASSERT_TRUE(a && b && H(kPostC) && H(kCurious) && H(kIncurious) && H(kBystander1) && H(kBystander2) &&
              H(kHostage) && H(kKicker));
  auto* npcA = static_cast<AI::BrainNPC*>(a->brain);
  CoverPoints& spots = g_PointsOfInterest;
  ASSERT_GE(spots.count, 2);

  std::vector<int32_t> goals;
  float bFarthest = 0.0f;
  bool hostageDown = false;
  for (int i = 0; i < 1600; ++i) {  // 40 s at 40 ticks a second
    Frames(1);
    auto* patrol = dynamic_cast<AI::Activity_IdleRelaxed*>(npcA->activity);
    ASSERT_NE(patrol, nullptr) << i;
    if (goals.empty() || goals.back() != patrol->previousPatrolIndex) goals.push_back(patrol->previousPatrolIndex);
    if (!a->IsMoving() && !b->IsMoving())
      bFarthest = std::max(bFarthest, std::hypot(a->position.x - b->position.x, a->position.z - b->position.z));
    auto* u = dynamic_cast<AI::Activity_IdlePOI*>(static_cast<AI::BrainNPC*>(H(kBystander1)->brain)->activity);
    auto* v = dynamic_cast<AI::Activity_IdlePOI*>(static_cast<AI::BrainNPC*>(H(kBystander2)->brain)->activity);
    ASSERT_TRUE(u && v) << i;
    if (u->poiSpot >= 0 && v->poiSpot >= 0) {
      ASSERT_NE(u->poiSpot, v->poiSpot) << i;
    }
    hostageDown |= H(kHostage)->IsCrouched();
  }
  ASSERT_GE(goals.size(), 4u);
  for (size_t i = 0; i < goals.size(); ++i) EXPECT_EQ(goals[i], int32_t(i % 3)) << i;
  EXPECT_LT(bFarthest, 2.6f);
  EXPECT_LT(std::hypot(H(kPostC)->position.x - 9.0f, H(kPostC)->position.z - 9.0f), 1.5f);
  EXPECT_TRUE(hostageDown);
  int users = 0;
  for (int32_t s = 0; s < spots.count; ++s) users += spots.reserved[s];
  EXPECT_GE(users, 1);

  // The kick.
  auto* door = dynamic_cast<Dave_Server*>(server->GetEntity(2));
  ASSERT_NE(door, nullptr);
  g_CurrentGame = server;
  ASSERT_TRUE(door->Open(H(kKicker)->position, H(kKicker), Dave_Server::MODE_KICK, nullptr));
  g_CurrentGame = nullptr;
  auto* curious = static_cast<AI::BrainNPC*>(H(kCurious)->brain);
  auto* incurious = static_cast<AI::BrainNPC*>(H(kIncurious)->brain);
  Frames(2);
  EXPECT_EQ(curious->activityId, AI::INVESTIGATE);
  EXPECT_EQ(incurious->activityId, AI::INVESTIGATE);
  EXPECT_TRUE(curious->investigateRoll);
  EXPECT_FALSE(incurious->investigateRoll);
  // The door is open: looking through it is enough, nobody walks.
  EXPECT_FALSE(curious->moveController.moving);
  ASSERT_TRUE(FramesUntil([&] { return curious->currentBehavior == Find("Fight"); }, 120));
  EXPECT_TRUE(curious->inCombat);
  // E faces the doorway.
  const Vector3 toDoor = Vector3(0.0f, 0.0f, 0.0f) - H(kIncurious)->position;
  const Vector3 facing = H(kIncurious)->aimFacing.target;
  EXPECT_GT((facing.x * toDoor.x + facing.z * toDoor.z) / std::hypot(toDoor.x, toDoor.z), 0.9f);
  EXPECT_TRUE(boxes.boxes.empty());
}

// The troopers' own brain on a running server with a fixed seed. A wait
// order holds the trooper back; then it aims for its attack type's time
// and fires, naming its target in its snapshot. Out of view it turns
// toward the target once. A standing friend in the line beyond the
// over-the-shoulder range blocks the shot and hears it; a crouched one 1 m
// ahead does not. Close up it strikes at most once per cooldown. A trooper
// who reaches the VIP activates it: secured, its voice line, the squad's
// arrival heard by every NPC at the VIP and at both hostage zones, once,
// and the trigger that waits for a rescue fires.
TEST_F(ShippedAI, PlayerBrainOnARunningServer) {
  extraTemplates = "player_brain_templates.xml";
  ASSERT_NO_FATAL_FAILURE(Play("player_brain.xml"));
  Human_Server* friendly = H(2);
  Human_Server* trooper = H(3);
  Human_Server* target = H(4);
  Human_Server* hostage = H(5);
  Human_Server* vip = H(6);
  ASSERT_TRUE(friendly && trooper && target && hostage && vip);
  for (Human_Server* h : {friendly, trooper, vip}) ASSERT_EQ(h->brain->kind, AI::Brain::KIND_PLAYER);
  auto* brain = static_cast<AI::BrainPlayer*>(trooper->brain);
  auto* rifle = dynamic_cast<Firearm*>(trooper->GetCurrentItem());
  ASSERT_NE(rifle, nullptr);
  g_GodMode = 2;  // the friend's own shots cannot end the test
  // The target's health soaks the trooper's hits, and its rounds here cannot
  // kill outright: no shot ends the test.
  ASSERT_NE(rifle->ammo, nullptr);
  auto* rounds = dynamic_cast<EqpAmmo_Template*>(g_ObjectLibrary->GetEquipment(rifle->ammo->name.text));
  ASSERT_EQ(rounds, rifle->ammo);
  rounds->criticalChancePercent.start = rounds->criticalChancePercent.end = 0.0f;

  // Everything the client got of an entity's event, over all updates.
  auto clientEvents = [&](uint32_t id, int32_t event) {
    std::vector<std::vector<uint8_t>> messages;
    for (const Message& m : client->All(GameServer::SMSG_ENTITY_EVENT)) messages.push_back(m.bytes);
    std::vector<std::vector<uint8_t>> out;
    for (auto& [e, bytes] : EntityEvents(messages, id))
      if (e == event) out.push_back(bytes);
    return out;
  };
  auto shots = [&] { return clientEvents(trooper->id, ENTITYEVENT_SHOT).size(); };
  auto place = [&](Human_Server* h, float x, float z) {
    g_CurrentGame = server;
    h->SetTransform(1.0f, Vector3(x, 0, z), Matrix3());
    g_CurrentGame = nullptr;
  };

  // Nothing in view: the line is clear, so the weapon comes up.
  ASSERT_TRUE(FramesUntil([&] { return rifle->state == Equipment::STATE_AIMED; }, 100));
  EXPECT_EQ(brain->attack.targetId, 0u);

  // A 2 s wait queued, the target steps into view: no reaction before the wait ends.
  const int32_t waitEnd = server->gameTime + 2000;
  trooper->AddCommand(HCMD_WAIT, true)->time = waitEnd;
  place(target, 0, 0);
  while (server->gameTime < waitEnd) {
    Frames(1);
    ASSERT_EQ(shots(), 0u);
    ASSERT_EQ(brain->attack.targetId, 0u);
    ASSERT_FALSE(HumanOnClient(*client, trooper->id).hasBrainTarget);
  }
  ASSERT_TRUE(FramesUntil([&] { return brain->attack.targetId != 0; }, 20));
  const int32_t engaged = server->gameTime;
  EXPECT_EQ(brain->attack.GetTarget(), target);
  ASSERT_TRUE(FramesUntil([&] { return shots() > 0; }, 200));
  const float minAim = brain->attack.params.GetValue("minAimTime", -1.0f);
  const float maxAim = brain->attack.params.GetValue("maxAimTime", -1.0f);
  ASSERT_GE(minAim, 0.0f);
  EXPECT_GE(float(server->gameTime - engaged), minAim);
  EXPECT_LE(float(server->gameTime - engaged), maxAim + 50.0f);  // two ticks of slack
  std::vector<uint8_t> shot = clientEvents(trooper->id, ENTITYEVENT_SHOT).front();
  BitPacker in;
  in.Init(shot.data(), int32_t(shot.size()));
  sShotEvent e;
  ASSERT_TRUE(e.Read(&in));
  EXPECT_EQ(e.equipmentHash, Utils::HashString("M4 Carbine"));
  Frames(2);
  sHumanSnapshotState seen = HumanOnClient(*client, trooper->id);
  EXPECT_TRUE(seen.hasBrainTarget);
  EXPECT_EQ(seen.brainTargetId, target->id);

  // Out of view: one turn toward where it was seen.
  place(target, 0, -16);
  int turns = 0;
  bool wasTurning = brain->turning;
  for (int i = 0; i < 80; ++i) {
    Frames(1);
    turns += brain->turning && !wasTurning;
    wasTurning = brain->turning;
  }
  EXPECT_EQ(turns, 1);
  EXPECT_TRUE(brain->rememberedEnemies.IsEmpty());
  EXPECT_FALSE(HumanOnClient(*client, trooper->id).hasBrainTarget);

  // A standing friend 6 m ahead (beyond 4 m): the shot is blocked and the
  // friend, whose brain runs first, finds the warning in its ring once.
  place(target, 0, 0);
  ASSERT_TRUE(FramesUntil([&] { return brain->attack.lofCode == AI::sAttack::LOF_TARGET; }, 80));
  place(friendly, 0, -4);
  size_t before = shots();
  int warnings = 0;
  for (int i = 0; i < 60; ++i) {
    const int32_t time = server->gameTime;
    Frames(1);
    if (server->gameTime != time)
      for (int32_t k = 0; k < friendly->brain->PendingCount(); ++k)
        warnings += friendly->brain->PendingEvent(k).type == AI::BLOCKING_ALLY_LOS;
  }
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(brain->attack.lofCode, AI::sAttack::LOF_FRIEND_FAR);
  EXPECT_EQ(shots(), before);

  // Crouched 1 m ahead, the friend is shot over.
  place(friendly, 0, -9);
  friendly->flags |= HUMANFLAG_CROUCHED;
  before = shots();
  ASSERT_TRUE(FramesUntil([&] { return shots() > before; }, 200));
  EXPECT_EQ(brain->attack.lofCode, AI::sAttack::LOF_TARGET);

  // Close up: strikes at most once per "meleeAttackCooldownMsec" (2000).
  place(friendly, 12, -14);
  friendly->flags &= ~uint32_t(HUMANFLAG_CROUCHED);
  place(target, 0, -9);
  std::vector<int32_t> strikes{brain->lastMeleeTime};
  const int32_t meleeEnd = server->gameTime + 4600;
  while (server->gameTime < meleeEnd) {
    Frames(1);
    if (strikes.back() != brain->lastMeleeTime) strikes.push_back(brain->lastMeleeTime);
    // Back within reach once the knock-back is over.
    if (target->commands.Count() == 0 && (target->position - trooper->position).Length() > 1.2f) place(target, 0, -9);
  }
  ASSERT_GE(strikes.size(), 3u);  // the start value, then at least two strikes
  EXPECT_EQ(strikes.front(), -100000);
  for (size_t i = 2; i < strikes.size(); ++i) EXPECT_GE(strikes[i] - strikes[i - 1], 2000);
  EXPECT_LT(target->health, 100000.0f);

  // The friend walks up to the VIP.
  place(target, 0, -16);
  hostage->brain->ClearEvents();
  target->brain->ClearEvents();
  place(friendly, 15, 12.5f);
  ASSERT_FALSE(vip->secured);
  ASSERT_TRUE(FramesUntil([&] { return vip->secured; }, 60));
  for (Human_Server* npc : {target, hostage}) {
    int heard = 0;
    for (int32_t k = 0; k < npc->brain->PendingCount(); ++k)
      heard += npc->brain->PendingEvent(k).type == AI::TROOPERS_REACHED_TARGET;
    EXPECT_EQ(heard, 3) << npc->id;
    npc->brain->ClearEvents();
  }
  auto* trigger = dynamic_cast<Trigger_Server*>(server->GetEntity(10));
  ASSERT_NE(trigger, nullptr);
  EXPECT_TRUE(trigger->fired);
  Frames(10);
  for (Human_Server* npc : {target, hostage})
    for (int32_t k = 0; k < npc->brain->PendingCount(); ++k)
      EXPECT_NE(npc->brain->PendingEvent(k).type, AI::TROOPERS_REACHED_TARGET);
  EXPECT_TRUE(HumanOnClient(*client, vip->id).secured);
  std::vector<std::vector<uint8_t>> lines = clientEvents(vip->id, ENTITYEVENT_VOICE);
  int activated = 0;
  for (std::vector<uint8_t>& line : lines) {
    BitPacker vox;
    vox.Init(line.data(), int32_t(line.size()));
    if (uint32_t(vox.ReadBits(32)) == Utils::HashConcat("VOX_VIP_ACTIVATED", "civilian_male")) {
      EXPECT_TRUE(vox.ReadBit());
      ++activated;
    }
  }
  EXPECT_EQ(activated, 1);
  g_GodMode = 0;
  EXPECT_TRUE(boxes.boxes.empty());
}

// A VIP held like a hostage (The Consulate's ambassador) is secured by the
// first trooper who comes within "vipActivateRange" of him in his sight, or
// by a trooper who secures him from behind, out of his sight. Either way he
// stands up and follows that trooper as a secured hostage does, and the
// trooper walks him out: through the rescue zone behind him he is brought
// out, and the mission is won as the VIP's.
TEST_F(ShippedAI, AVIPHeldLikeAHostageFollowsTheTrooperWhoSecuresHimOut) {
  struct Case {
    const char* name;
    bool fromBehind;
  };
  for (const Case& k : {Case{"reached in his sight", false}, Case{"secured from behind", true}}) {
    SCOPED_TRACE(k.name);
    TearDown();
    SetUp();
    // From behind, the trooper has no brain of his own: no warning turns the VIP to him.
    stillTroopers = k.fromBehind;
    ASSERT_NO_FATAL_FAILURE(Play("vip_held.xml"));
    Human_Server* vip = H(3);
    Human_Server* trooper = H(4);
    ASSERT_TRUE(vip && trooper);
    ASSERT_TRUE(vip->IsCrouched());
    ASSERT_EQ(vip->brain->kind, AI::Brain::KIND_PLAYER);
    const auto walk = [&](std::initializer_list<Vector3> points) {
      std::vector<Vector3> p(points);
      g_CurrentGame = server;
      trooper->SetPath(p.data(), int32_t(p.size()));
      g_CurrentGame = nullptr;
    };
    if (k.fromBehind) {
      // Round him at a distance, to stand 1.2 m behind his back.
      walk({trooper->position, Vector3(4, 0, 0), Vector3(4, 0, 5.2f), Vector3(0, 0, 5.2f)});
      ASSERT_TRUE(FramesUntil([&] { return !trooper->HasPathPointsLeft(); }, 1500));
      ASSERT_FALSE(vip->secured) << "he saw the trooper";
      g_CurrentGame = server;
      trooper->QueueArrest(vip, true);
      g_CurrentGame = nullptr;
    } else {
      walk({trooper->position, Vector3(0, 0, 2.5f)});
    }
    ASSERT_TRUE(FramesUntil([&] { return vip->secured; }, 1500));
    // Following the trooper who secured him, on his feet.
    AI::BrainNPC* brain = nullptr;
    ASSERT_TRUE(FramesUntil([&] {
      brain = aitest::Npc(vip);
      return brain && brain->activityId == AI::AICMD_FOLLOW && !vip->IsCrouched() && !trooper->HasPathPointsLeft() &&
             trooper->commands.Count() == 0;
    }, 600));
    EXPECT_EQ(brain->followLeaderId, trooper->id);
    EXPECT_EQ(brain->currentBehavior, Find("BeingControlled"));
    // The clients are told whom he follows (his card names the trooper).
    Frames(2);
    const std::vector<uint32_t> told = LeadersTold(vip->id);
    ASSERT_FALSE(told.empty()) << "the clients were not told whom he follows";
    EXPECT_EQ(told.back(), trooper->id);
    // Out through the rescue zone's centre (0, -8), a metre past it.
    walk({trooper->position, Vector3(0, 0, -9)});
    ASSERT_TRUE(FramesUntil([&] { return vip->humanType == HUMAN_RESCUED; }, 2000))
        << "the VIP stands at " << vip->position.x << ", " << vip->position.z;
    Frames(3);
    const auto results = client->All(GameServer::SMSG_MISSION_RESULT);
    ASSERT_EQ(results.size(), 1u);
    const std::string bytes(results[0].bytes.begin(), results[0].bytes.end());
    EXPECT_NE(bytes.find("@scenario_rescue_win"), std::string::npos);
    EXPECT_TRUE(H(2)->IsAlive());
    EXPECT_EQ(log.Text().find("has no NPC brain"), std::string::npos) << log.Text();
    EXPECT_TRUE(boxes.boxes.empty());
  }
}

// A secured VIP following his trooper to the rescue zone is taken out
// wherever in its ring (1 m round its middle) or just past it the trooper
// stops: he keeps 1.2 m behind his leader, so a leader in the ring or facing
// anywhere but away from it left him standing beside the zone for good.
// Once the trooper is within the 2.5 m he lets his leader get ahead, past the
// zone's edge, he walks into it; farther off he follows a pace behind as before.
TEST_F(ShippedAI, AVIPLedToTheRescueZoneIsTakenWhereverHisTrooperStopsByIt) {
  struct Case {
    const char* name;
    Vector3 via, end;  // the zone's middle is (0, -8); the trooper comes from the north
    bool taken;
  };
  const Vector3 north(0, 0, -5);
  for (const Case& k : {Case{"short of the middle", north, Vector3(0.2f, 0, -7.4f), true},
                        Case{"on the middle", north, Vector3(0, 0, -8), true},
                        Case{"a metre past", north, Vector3(0, 0, -9), true},
                        Case{"2.3 m past", north, Vector3(0, 0, -10.3f), true},
                        Case{"beside the ring", north, Vector3(1.8f, 0, -8.6f), true},
                        Case{"two metres from its edge", north, Vector3(-2.9f, 0, -8.3f), true},
                        Case{"four metres from its middle", Vector3(0, 0, -3), Vector3(3.5f, 0, -6), false}}) {
    SCOPED_TRACE(k.name);
    TearDown();
    SetUp();
    ASSERT_NO_FATAL_FAILURE(Play("vip_held.xml"));
    Human_Server* vip = H(3);
    Human_Server* trooper = H(4);
    ASSERT_TRUE(vip && trooper);
    const auto walk = [&](std::initializer_list<Vector3> points) {
      std::vector<Vector3> p(points);
      g_CurrentGame = server;
      trooper->SetPath(p.data(), int32_t(p.size()));
      g_CurrentGame = nullptr;
    };
    walk({trooper->position, Vector3(0, 0, 2.5f)});
    ASSERT_TRUE(FramesUntil([&] {
      const AI::BrainNPC* brain = aitest::Npc(vip);
      return vip->secured && brain && brain->activityId == AI::AICMD_FOLLOW && !trooper->HasPathPointsLeft() &&
             trooper->commands.Count() == 0;
    }, 1500));
    walk({trooper->position, k.via, k.end});
    ASSERT_TRUE(FramesUntil([&] { return !trooper->HasPathPointsLeft(); }, 2000));
    // Ten seconds to come up and walk in.
    FramesUntil([&] { return vip->humanType == HUMAN_RESCUED; }, 625);
    const float fromMiddle = std::hypot(vip->position.x, vip->position.z + 8.0f);
    if (k.taken) {
      EXPECT_EQ(vip->humanType, HUMAN_RESCUED) << "he stands " << fromMiddle << " m from the zone's middle";
      const auto results = client->All(GameServer::SMSG_MISSION_RESULT);
      ASSERT_EQ(results.size(), 1u);
      const std::string bytes(results[0].bytes.begin(), results[0].bytes.end());
      EXPECT_NE(bytes.find("@scenario_rescue_win"), std::string::npos);
    } else {
      EXPECT_EQ(vip->humanType, HUMAN_HOSTAGE);
      EXPECT_EQ(aitest::Npc(vip)->followLeaderId, trooper->id);
      EXPECT_LT(std::hypot(vip->position.x - trooper->position.x, vip->position.z - trooper->position.z), 1.6f)
          << "he does not stand a pace behind his trooper";
    }
    EXPECT_TRUE(boxes.boxes.empty());
  }
}

// Why The Consulate's ambassador got up and walked off before the trooper
// sent onto him ("Secure the VIP") came: another trooper only walking past
// him, within "vipActivateRange" in his sight, secured him first, and he
// followed that one to the end of his path. The sent trooper's securing
// then finds him secured and ends at once: he stays with the one who passed,
// and the clients are told so (his card and the ring on him name that man).
TEST_F(ShippedAI, AVIPHeldLikeAHostageIsSecuredByATrooperWhoOnlyWalksPastHim) {
  stillTroopers = true;
  ASSERT_NO_FATAL_FAILURE(Play("vip_held_passed.xml"));
  Human_Server* vip = H(3);
  Human_Server* sent = H(4);
  Human_Server* passer = H(6);
  ASSERT_TRUE(vip && sent && passer);
  const auto walk = [&](Human_Server* h, std::initializer_list<Vector3> points) {
    std::vector<Vector3> p(points);
    g_CurrentGame = server;
    h->SetPath(p.data(), int32_t(p.size()));
    g_CurrentGame = nullptr;
  };
  // The sent man's path ends at the VIP's feet, with the securing there;
  // the other walks past 1.5 m in front of him first.
  walk(sent, {sent->position, Vector3(0, 0, -1), Vector3(0, 0, 3.4f)});
  g_CurrentGame = server;
  const sActionWPData secure = svtest::PlanAction(ACTIONWP_SECURE_HOSTAGE, 2, Vector3(0, 0, 3.4f), vip->id);
  ASSERT_NE(sent->AddPlanAction(15, false, true, secure), nullptr);
  g_CurrentGame = nullptr;
  walk(passer, {passer->position, Vector3(7, 0, 2.5f)});
  ASSERT_TRUE(FramesUntil([&] { return vip->secured; }, 1500));
  EXPECT_GT((sent->position - vip->position).Length(), 2.0f) << "the sent man was there first";
  // He follows the one who passed, to the end of that man's path.
  ASSERT_TRUE(FramesUntil([&] {
    const AI::BrainNPC* brain = aitest::Npc(vip);
    return brain && brain->followLeaderId == passer->id && !passer->HasPathPointsLeft() &&
           !sent->HasPathPointsLeft() && sent->planWaypoints.Count() == 0;
  }, 1500));
  // He walks over to that man, a pace behind him, away from where he was held.
  EXPECT_TRUE(FramesUntil([&] { return (vip->position - passer->position).Length() < 1.5f; }, 400))
      << "he did not go with the man who passed";
  const AI::BrainNPC* brain = aitest::Npc(vip);
  ASSERT_NE(brain, nullptr);
  EXPECT_EQ(brain->followLeaderId, passer->id) << "the sent man's securing took him over";
  EXPECT_GT((vip->position - Vector3(0, 0, 4)).Length(), 4.0f) << "he stayed where he was held";
  // The clients heard whom he follows.
  const std::vector<uint32_t> told = LeadersTold(vip->id);
  ASSERT_FALSE(told.empty()) << "the clients were not told whom he follows";
  EXPECT_EQ(told.back(), passer->id);
}

// A body blocks nothing, nor does a man taken out at the rescue zone: the
// ground each stood on is free again in the navigation grid, so the paths
// the AI plans go through it (a body in a doorway shut the doorway to a VIP
// following his trooper out).
TEST_F(ShippedAI, ABodyOrAManTakenOutLeavesTheGroundFreeForPaths) {
  stillTroopers = true;
  ASSERT_NO_FATAL_FAILURE(Play("vip_held.xml"));
  Human_Server* vip = H(3);
  Human_Server* trooper = H(4);
  ASSERT_TRUE(vip && trooper);
  const auto blocked = [&](const Human_Server* h) {
    return !server->pathfinder->IsFree(h->position.x, h->position.z, PHYSICS_BLOCKS_MOVEMENT);
  };
  // Taken out: set down in the zone, he stands there until its next update.
  g_CurrentGame = server;
  vip->SetTransform(vip->scale, Vector3(0.3f, 0.0f, -8.0f), Matrix3());
  g_CurrentGame = nullptr;
  ASSERT_TRUE(blocked(vip));
  ASSERT_TRUE(FramesUntil([&] { return vip->humanType == HUMAN_RESCUED; }, 5));
  EXPECT_FALSE(blocked(vip));
  // Killed where he stands.
  ASSERT_TRUE(blocked(trooper));
  g_CurrentGame = server;
  trooper->Kill();
  g_CurrentGame = nullptr;
  EXPECT_FALSE(blocked(trooper));
  Frames(3);
  EXPECT_FALSE(blocked(trooper));
}
