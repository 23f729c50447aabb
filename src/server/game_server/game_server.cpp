// The server object, its stepping rules, the world tick, run states, speed
// and the mission outcome.
#include "server/game_server/game_server.h"

#include <cstdint>
#include <cstring>

#include "common/collisionworld/collisionworld.h"
#include "common/entitytemplates/entitytemplates.h"
#include "core/globals.h"
#include "core/log.h"
#include "services/profiler.h"
#include "core/random.h"
#include "services/tuningtool.h"
#include "server/ai/behaviormanager.h"
#include "server/entities/entity_server.h"
#include "server/human_server/human_server.h"
#include "common/map/map.h"

GameServer* g_GameServer = nullptr;
bool g_MapEntitiesLoaded = true;
int g_GodMode = 0;
bool g_RevealFogOfWar = false;

GameServer* Server_Current() {
  if (auto* server = dynamic_cast<GameServer*>(g_CurrentGame)) return server;
  return g_GameServer;
}

int32_t Server_GameTime() {
  const GameServer* server = Server_Current();
  return server ? server->gameTime : 0;
}

namespace {
constexpr int32_t kLongGapMs = 200;
// A clock that ran backwards counts as a gap this long.
constexpr uint64_t kBackwardsGapUs = 1000000;
// A second without a skipped step ends a stretch of frame skipping.
constexpr uint64_t kSkipQuietUs = 1000000;

int32_t ServerFPS() { return g_ServerFPS < 1 ? 1 : (g_ServerFPS > 999 ? 999 : g_ServerFPS); }
}  // namespace

// ---------------------------------------------------------------------------
// Client records

GameServer::sClient::sClient() {
  reliableQueue.Reserve(30);
  unreliableQueue.Reserve(10);
}

void GameServer::sClient::Reset() {
  state = CLIENT_FREE;
  name[0] = 0;
  lastClientSequence = 0;
  ackMessageTime = 0;
  ackSnapshot = 0;
  lastReceiveTime = 0;
  ping = 0;
  lastPingBlockTime = 0;
  lastBaseSnapshotTime = 0;
  timedOut = false;
  farewellDue = false;
  farewellSent = false;
  farewellMs = 0;
  if (server) {
    server->ReleaseSentMessages(&reliableQueue, reliableQueue.Count());
    server->ReleaseSentMessages(&unreliableQueue, unreliableQueue.Count());
  }
  reliableQueue.Clear();
  unreliableQueue.Clear();
  channel.Reset();
}

// ---------------------------------------------------------------------------
// Construction

GameServer::GameServer() {
  baseSnapshot = new sSnapshot;
  for (sSnapshot*& s : snapshots) s = new sSnapshot;
  for (int32_t i = 0; i < kMaxClients; ++i) {
    clients[i].server = this;
    clients[i].Reset();
  }
  serverTime = 0;
  speedFactor = 1.0f;
  mapSeed = 0;
  mapLoadCounter = 0;
  // The server's world simulates debris bodies.
  collisionWorld = new CollisionWorld(true);
  collisionWorld->Init();
  BehaviorManager::Init();
  TTBranch* config = TT_ADD_BRANCH("Config", nullptr, "", nullptr, nullptr);
  TuningTool_RegisterInt(&g_ServerFPS, 1, 999, config, "", "Server FPS");
  TuningTool_RegisterFloat(&speedFactor, config, 0.0f, 4.0f, "", "Game Speed");
  TuningTool_RegisterInt(&g_GodMode, 0, 2, config, "", "God Mode");
  // The renderer registers this switch too; a server without a renderer still needs it, once.
  TTBranch* ai = TT_ADD_BRANCH("AI", nullptr, "", nullptr, nullptr);
  if (!CTuningTool::GetInstance()->FindVariable(ai, "Debug Activities"))
    TuningTool_RegisterBool(&debugActivities, 0, 1, ai, "Writes the AI's activity switches to the log",
                            "Debug Activities");
  snapshotCounter = 0;
  for (int32_t i = 0; i < kMaxClients; ++i) clients[i].index = i;
}

GameServer::~GameServer() {
  GameCommon* previous = g_CurrentGame;
  g_CurrentGame = this;
  // A stretch still open is counted.
  EndSkipStretch();
  UnloadMap();
  for (sClient& c : clients) DisconnectClient(&c);
  BehaviorManager::Clear();
  // The queues may still hold messages of clients that never left.
  for (sClient& c : clients) c.Reset();
  delete baseSnapshot;
  for (sSnapshot*& s : snapshots) {
    delete s;
    s = nullptr;
  }
  cellGrid.Free();
  g_CurrentGame = previous == this ? nullptr : previous;
  if (g_GameServer == this) g_GameServer = nullptr;
}

int32_t GameServer::CountClients() const {
  int32_t n = 0;
  for (const sClient& c : clients) n += c.state != CLIENT_FREE;
  return n;
}

// ---------------------------------------------------------------------------
// Stepping

GameServer::sStepPlan GameServer::PlanSteps(uint64_t* accumulatorUs, uint64_t elapsedUs, int32_t clientCount,
                                            int32_t serverFPS) {
  sStepPlan plan;
  if (serverFPS < 1) serverFPS = 1;
  *accumulatorUs += elapsedUs;
  const int32_t fixedStep = 1000 / serverFPS;
  int64_t s = clientCount > 1 ? fixedStep : int64_t(*accumulatorUs / 1000);
  uint64_t k = s != 0 ? *accumulatorUs / (uint64_t(s) * 1000) : 0;
  *accumulatorUs -= k * uint64_t(s) * 1000;
  if (clientCount <= 1) {
    if (s > kLongGapMs) {
      *accumulatorUs = 0;
      s = fixedStep;
      k = 1;
    }
  } else if (k > 3) {
    plan.frameSkipping = true;
    plan.droppedSteps = int32_t(k - 3 < uint64_t(INT32_MAX) ? k - 3 : uint64_t(INT32_MAX));
    k = 3;
  }
  plan.stepMs = int32_t(s);
  plan.steps = int32_t(k);
  return plan;
}

void GameServer::Update(uint64_t now) {
  if (!g_LocalServerActive) return;
  // Everything the server does from here (packets, map loads, ticks) draws
  // from its own engine: the client's draws in this process leave it alone.
  Random_EngineScope serverDraws(g_ServerRandom);
  uint64_t elapsed = now - previousClockUs;
  if (clockSeen && now < previousClockUs) elapsed = kBackwardsGapUs;
  previousClockUs = now;
  clockSeen = true;
  const sStepPlan plan = PlanSteps(&stepAccumulatorUs, elapsed, CountClients(), ServerFPS());
  Profiler_BeginTimer("serverGameTime");
  NoteFrameSkipping(plan, now);
  for (int32_t i = 0; i < plan.steps; ++i) {
    Profiler_AddPerSecond("server_fps", 1.0f);
    serverTime += uint32_t(plan.stepMs);
    updateSent = false;
    Net_ReceivePackets(true);
    Tick(plan.stepMs);
    Net_Update();
  }
  Profiler_EndTimer("serverGameTime");
}

void GameServer::NoteFrameSkipping(const sStepPlan& plan, uint64_t now) {
  if (!plan.frameSkipping) {
    if (skipStretch.open && (now < skipStretch.lastUs || now - skipStretch.lastUs >= kSkipQuietUs))
      EndSkipStretch();
    return;
  }
  if (!skipStretch.open) {
    g_Logger.Printf("[Warning] %s() frame skipping\n", "GameServer::Update");
    skipStretch = sSkipStretch();
    skipStretch.open = true;
    skipStretch.startUs = now;
  }
  ++skipStretch.frames;
  skipStretch.droppedSteps += uint64_t(plan.droppedSteps);
  skipStretch.lastUs = now;
}

void GameServer::EndSkipStretch() {
  if (!skipStretch.open) return;
  const uint64_t lasted =
      skipStretch.lastUs >= skipStretch.startUs ? skipStretch.lastUs - skipStretch.startUs : 0;
  g_Logger.Printf("[Warning] %s() frame skipping ended: %u frames in %llu ms, %llu steps dropped\n",
                  "GameServer::Update", skipStretch.frames, (unsigned long long)(lasted / 1000),
                  (unsigned long long)skipStretch.droppedSteps);
  skipStretch = sSkipStretch();
}

// ---------------------------------------------------------------------------
// The world tick

float GameServer::NextSpeedFactor(float f, int32_t state, uint32_t flags) {
  if (state == RUNSTATE_OVER) return f * 0.95f > 0.05f ? f * 0.95f : 0.05f;
  if (flags & GAMEFLAG_SLOWMO) return f * 0.97f > 0.1f ? f * 0.97f : 0.1f;
  return f * 1.2f < 1.0f ? f * 1.2f : 1.0f;
}

int32_t GameServer::ScaledTickLength(int32_t dt, float f) {
  const float scaled = float(dt) * f;
  // Non-finite or negative factors (a tuning slip) still give one millisecond.
  const int32_t d = scaled >= 1.0f && scaled < 2147483520.0f ? int32_t(scaled) : 1;
  return d < 1 ? 1 : d;
}

void GameServer::Tick(int32_t dt) {
  if (runState == RUNSTATE_WAITING) {
    if (!map) return;
    for (const sClient& c : clients)
      if (c.state == CLIENT_CONNECTING || c.state == CLIENT_CONNECTED) return;
    runState = RUNSTATE_RUNNING;
  }
  if (gameFlags & (kAllClients * GAMEFLAG_DEPLOY)) return;
  if ((gameFlags & (kAllClients * GAMEFLAG_PAUSE)) && !(gameFlags & GAMEFLAG_COOP)) {
    // Planning pause: only marked entities go and planning perception runs.
    for (LinkedList<Entity_Server>* n = entityList.first; n;) {
      Entity_Server* e = n->owner;
      n = n->next;
      if (e->markedForDeletion) delete e;
    }
    UpdatePerception(true);
    return;
  }
  speedFactor = NextSpeedFactor(speedFactor, runState, gameFlags);
  const int32_t d = ScaledTickLength(dt, speedFactor);
  gameTime += d;
  tickLength = d;
  DebugActions();
  UpdatePerception(false);
  for (LinkedList<Entity_Server>* n = entityList.first; n;) {
    Entity_Server* e = n->owner;
    n = n->next;  // the successor first: the entity may go
    if (e->markedForDeletion)
      delete e;
    else
      e->Update(d);
  }
  StepPhysics(d);
  CheckMissionOutcome();
}

void GameServer::StepPhysics(int32_t dt) {
  activeBodies.Clear();
  if (!collisionWorld) return;
  collisionWorld->Simulate(float(dt));
  const int32_t moved = collisionWorld->GetMovedSlotCount();
  for (int32_t i = 0; i < moved; ++i) {
    const int32_t slot = collisionWorld->GetMovedSlot(i);
    const CollisionWorld::sEntitySlot* s = collisionWorld->GetSlot(slot);
    auto* e = s ? static_cast<Entity_Server*>(s->entity) : nullptr;
    if (e) activeBodies.Add(e);
  }
  for (Entity_Server* e : activeBodies) {
    Matrix3 rotation;
    Vector3 position;
    if (!collisionWorld->GetSlotPose(e->collisionSlot, rotation, position)) continue;
    // Detached while it moves, so the pose is not written back to the body.
    const int32_t slot = e->collisionSlot;
    e->collisionSlot = -1;
    e->SetTransform(e->scale, position, rotation);
    e->collisionSlot = slot;
  }
}

// ---------------------------------------------------------------------------
// Mission outcome

void GameServer::CountHumans(sHumanCounts* c) const {
  *c = sHumanCounts();
  for (LinkedList<Human_Server>* n = LinkedList<Human_Server>::ClassList().first; n; n = n->next) {
    const Human_Server* h = n->owner;
    if (!h->gameNode.IsLinked() || h->gameNode.head != &entityList) continue;  // another game's
    int32_t type = h->humanType >= 0 && h->humanType < 5 ? h->humanType : HUMAN_BADGUY;
    // A bystander who fled to the civilians' zone is no rescued hostage: she
    // must not win a mission whose hostage died. A VIP brought out is
    // rescued whatever his template's type: his mission counts him so.
    const Human_Template* t = h->GetHumanTemplate();
    const bool vip = h->IsVIP();
    if (type == HUMAN_RESCUED && t && t->type == HUMAN_CIVILIAN && !vip) type = HUMAN_CIVILIAN;
    const bool alive = h->IsAlive();
    if (alive) {
      ++c->alive[type];
      if (type == HUMAN_GOODGUY && h->secured) ++c->freeTroopers;
      if (type == HUMAN_BADGUY && h->secured) ++c->hostilesAliveSecured;
      if (vip) {
        ++c->vipsAlive;
        if (type == HUMAN_RESCUED) ++c->vipsAliveRescued;
        if (h->secured) ++c->vipsAliveSecured;
      }
    } else {
      ++c->dead[type];
      if (vip) ++c->vipsDead;
    }
  }
}

int32_t GameServer::DecideOutcome(const sHumanCounts& c, int32_t scenario, const char** text) {
  int32_t base = OUTCOME_UNDECIDED;
  const char* baseText = nullptr;
  if (c.freeTroopers == 0) {
    base = OUTCOME_LOST;
    baseText = "@scenario_team_killed";
  } else if (c.alive[HUMAN_BADGUY] == 0 || c.alive[HUMAN_BADGUY] == c.hostilesAliveSecured) {
    base = OUTCOME_WON;
    baseText = "@scenario_clear_win";
  }
  int32_t result = OUTCOME_UNDECIDED;
  const char* resultText = nullptr;
  auto Set = [&](int32_t r, const char* t) {
    result = r;
    resultText = t;
  };
  switch (scenario) {
    case 0:  // None: never ends by itself
      break;
    case 2:  // HostageRescue
      if (base != OUTCOME_UNDECIDED)
        Set(base, baseText);
      else if (c.alive[HUMAN_HOSTAGE] > 0)
        break;
      else if (c.alive[HUMAN_RESCUED] > 0)
        Set(OUTCOME_WON, c.dead[HUMAN_HOSTAGE] == 0 ? "@scenario_hostage_win_all" : "@scenario_hostage_win");
      else
        Set(OUTCOME_LOST, "@scenario_hostage_lose_all");
      break;
    case 4:  // Abduction
      if (base == OUTCOME_LOST)
        Set(base, baseText);
      else if (c.vipsDead > 0)
        Set(OUTCOME_LOST, "@scenario_target_killed");
      else if (c.vipsAliveSecured < c.vipsAlive)
        break;
      else if (c.vipsAliveRescued == c.vipsAlive || base == OUTCOME_WON)
        Set(OUTCOME_WON, "@scenario_abduction_win");
      break;
    case 5:  // StopExecution
      if (base != OUTCOME_UNDECIDED)
        Set(base, baseText);
      else if (c.dead[HUMAN_HOSTAGE] > 0)
        Set(OUTCOME_LOST, "@scenario_hostage_lose");
      break;
    case 6:  // ProtectVIP
    case 7:  // ExtractVIP
      if (base != OUTCOME_UNDECIDED)
        Set(base, baseText);
      else if (c.vipsDead > 0)
        Set(OUTCOME_LOST, "@scenario_target_killed");
      else if (c.vipsAliveRescued == c.vipsAlive)
        Set(OUTCOME_WON, "@scenario_rescue_win");
      break;
    default:  // ClearHostiles, BombDefusal and anything unknown
      Set(base, baseText);
      break;
  }
  if (text) *text = resultText;
  return result;
}

void GameServer::CheckMissionOutcome() {
  if (runState != RUNSTATE_RUNNING) return;
  sHumanCounts counts;
  CountHumans(&counts);
  const char* text = nullptr;
  const int32_t outcome = DecideOutcome(counts, map ? map->scenario.type : 0, &text);
  if (outcome == OUTCOME_UNDECIDED) return;
  runState = RUNSTATE_OVER;
  FillMissionStats(outcome, Stats());
  BitPacker* out = Net_QueueMessage(true, SMSG_MISSION_RESULT, kAllClients, nullptr, 0);
  Stats()->Write(out);
  out->WriteBytes(text, int32_t(strlen(text)) + 1);
}
