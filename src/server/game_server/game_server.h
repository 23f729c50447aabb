#pragma once
// GameServer: the authoritative simulation of one mission. Each frame it turns
// the engine clock into whole-millisecond steps; each step receives the
// clients' packets, runs one world tick and sends every client its update (a
// delta-coded snapshot, queued messages and now and then the ping table).
#include <cstdint>

#include "common/game_common/game_common.h"
#include "core/netglobals.h"
#include "core/ratelimit.h"
#include "common/gameplay/cellgrid.h"
#include "core/networkprotocol/gameprotocol.h"
#include "core/networkprotocol/networkprotocol.h"
#include "core/networkprotocol/snapshot.h"
#include "core/linkedlist.h"

namespace tinyxml2 {
class XMLElement;
}
class Entity_Server;
class Entity_Template;
class Human_Server;
class MapEntityDrops;
class Equipment_Template;
struct sProjectileParams;
struct TTBranch;

constexpr int32_t kMaxClients = 4;
constexpr int32_t kSnapshotRingSize = 48;

class GameServer : public GameCommon {
 public:
  // The protocol's numbers, as GameServer::CCMD_... and GameServer::SMSG_...
  using enum eClientCommand;
  using enum eServerMessage;

  enum eClientState : int32_t {
    CLIENT_FREE = 0,
    CLIENT_CONNECTING = 1,
    CLIENT_CONNECTED = 2,  // named, not in the mission
    CLIENT_IN_GAME = 3,
  };

  enum eOutcome : int32_t { OUTCOME_UNDECIDED = 0, OUTCOME_WON = 1, OUTCOME_LOST = 2 };

  struct sClient {
    sClient();
    // State 0, no name, counters zeroed, both queues released; index and peer kept.
    void Reset();

    int32_t index = 0;
    int32_t state = CLIENT_FREE;
    char name[128] = {};
    uint64_t peerId = 0;
    bool hasPeer = false;  // peer id 0 is the local client, so "no peer yet" needs its own flag
    NetworkChannel channel;
    MessageQueue reliableQueue;
    MessageQueue unreliableQueue;
    uint32_t lastClientSequence = 0;
    uint32_t ackMessageTime = 0;
    uint32_t ackSnapshot = 0;
    uint32_t lastReceiveTime = 0;
    int32_t ping = 0;
    uint32_t lastPingBlockTime = 0;
    uint32_t lastBaseSnapshotTime = 0;
    // Dropped for silence: a packet from its peer means the peer still plays
    // and is answered with its own leave (farewellDue until the next update),
    // at most once a second (farewellMs: the last, on the network clock).
    bool timedOut = false;
    bool farewellDue = false;
    bool farewellSent = false;
    uint32_t farewellMs = 0;
    GameServer* server = nullptr;  // whose message pool the queues use
  };

  // The 16 counters of the mission outcome, in order.
  struct sHumanCounts {
    uint32_t alive[5] = {};  // by human type: GoodGuy, BadGuy, Hostage, Civilian, Rescued
    uint32_t dead[5] = {};
    uint32_t freeTroopers = 0;
    uint32_t vipsAlive = 0;
    uint32_t vipsDead = 0;
    uint32_t vipsAliveRescued = 0;
    uint32_t vipsAliveSecured = 0;
    uint32_t hostilesAliveSecured = 0;
  };

  // How one update steps: the step length in ms, the step count, and whether
  // steps were dropped.
  struct sStepPlan {
    int32_t stepMs = 0;
    int32_t steps = 0;
    bool frameSkipping = false;
    int32_t droppedSteps = 0;  // the steps whose time is lost
  };

  GameServer();
  ~GameServer() override;

  // ---- slots of GameCommon
  void Update(uint64_t timeMicroseconds) override;
  void UnloadMap() override;
  BitPacker* Net_QueueMessage(bool reliable, int32_t type, uint32_t clientMask, void* buffer,
                              int32_t capacity) override;
  void Net_OnRawMessageReceived(uint64_t sender, const void* data, int32_t size) override;
  CellGrid* GetInvestigationGrid() override { return &cellGrid; }

  // ---- game core
  void Tick(int32_t dt);
  void StepPhysics(int32_t dt);
  void CheckMissionOutcome();
  void CountHumans(sHumanCounts* counts) const;
  // Who sees whom this tick (game_server_perception.cpp); in planning mode
  // only while a human uses a spy camera.
  void UpdatePerception(bool planning);
  int32_t CountClients() const;
  // Tests shorten or lengthen how long a connected client may be silent (0:
  // the game's own 20 s), to reach or to keep out of reach the server's rule.
  static void SetClientTimeoutForTests(uint32_t ms);

  // Pure rules of the core, shared with tests.
  // Advances the accumulator by `elapsedUs` and plans this update's steps.
  static sStepPlan PlanSteps(uint64_t* accumulatorUs, uint64_t elapsedUs, int32_t clientCount,
                             int32_t serverFPS);
  static float NextSpeedFactor(float factor, int32_t runState, uint32_t gameFlags);
  static int32_t ScaledTickLength(int32_t dt, float factor);
  // The outcome (eOutcome) and its text for counts on a map of the scenario type.
  static int32_t DecideOutcome(const sHumanCounts& counts, int32_t scenarioType, const char** text);
  // Cells along one side of the investigation grid for a map side in metres.
  static int32_t CellGridCells(int32_t meters);

  // ---- map, entities, statistics
  // 0, or -1 when the map cannot be loaded. The path comes from a client: only
  // a relative "data/" path without ".." that the file index knows is taken.
  int32_t LoadMap(const char* path, bool coop);
  Entity_Server* CreateEntity(const char* templateName, const tinyxml2::XMLElement* element);
  // One entity element of the map. With drops (a map load), an element
  // without a template or of an unknown one is counted there and made nothing
  // of; the catalogue's line and box come for the first unknown one only.
  void LoadMapEntity(const tinyxml2::XMLElement* element, MapEntityDrops* drops = nullptr);
  // The projectile entity of the part's body template, given its owner,
  // item, part and target point, placed at the start and initialised. A body
  // template of another type: the error box and null.
  Entity_Server* CreateProjectile(Entity_Server* owner, Equipment_Template* equipment,
                                  const sProjectileParams* part, const Vector3& start,
                                  const Vector3& target);
  // Developer keys at the cursor: ',' places a kDebugSpawnTemplate there.
  static constexpr const char* kDebugSpawnTemplate = "Grunt Insurgent";
  void DebugActions();
  void FillMissionStats(int32_t outcome, sMissionStats* stats);
  void UpdateTrooperStats(sMissionStats* stats, int32_t stars);
  // Stars of a won mission from the statistics values; sets the penalty flags.
  static int32_t ComputeStars(sMissionStats* stats, bool won, int32_t scenarioType,
                              int32_t referenceWinTimeMs);

  // ---- protocol
  void Net_ProcessClientMessage(sClient* client, const uint8_t* data, int32_t size);
  void Net_OnClientCommand(sClient* client, int32_t type, uint32_t sequence, BitPacker* payload);
  void Net_Update();
  void BuildSnapshot(sSnapshot* snapshot);
  void Net_SendClientUpdate(sClient* client, sSnapshot* snapshot);
  void OnClientConnected(sClient* client, const char* name);
  void DisconnectClient(sClient* client);
  // Tells a peer the server dropped for silence that it is out of the game.
  void Net_SendFarewell(sClient* client);
  void OnClientDeployed(sClient* client);
  // Client commands that act on humans and plans (game_server_humans.cpp).
  void LoadPlan(BitPacker* in, uint32_t senderBit);
  void OnGoCode(sClient* client, int32_t code);
  void SpawnTrooper(sClient* client, BitPacker* loadout);
  void DebugAttack(BitPacker* in);
  // The snapshot of the ring with exactly that server time (newest first), or null.
  sSnapshot* FindSnapshot(uint32_t time);

  // The running mission's statistics (kept by GameCommon).
  sMissionStats* Stats() { return &missionStats; }

  sClient* GetClient(int32_t index) { return index >= 0 && index < kMaxClients ? &clients[index] : nullptr; }
  const char* GetMapPath() const { return mapPath; }

  // ---- members, in the order of the record
  uint32_t serverTime = 0;
  int32_t tickLength = 0;
  float speedFactor = 1.0f;
  uint32_t mapSeed = 0;
  uint16_t mapLoadCounter = 0;
  CellGrid cellGrid;
  int32_t mapWidth = 0;
  int32_t mapHeight = 0;
  bool hostageThreat = false;
  LinkedList<Entity_Server>::sHead entityList;
  Array<Entity_Server*> activeBodies;
  sSnapshot* baseSnapshot = nullptr;
  sSnapshot* snapshots[kSnapshotRingSize] = {};
  uint32_t snapshotCounter = 0;
  sClient clients[kMaxClients];

  // Stepping state (process-wide in the original design; one per server here).
  uint64_t stepAccumulatorUs = 0;
  uint64_t previousClockUs = 0;
  bool clockSeen = false;
  // The update of this serverTime went out: a message queued now goes with the next one.
  bool updateSent = false;

 private:
  // Frame skipping comes in stretches (a slow machine skips most frames for a
  // while): its warning starts a stretch, and one line with the counts ends
  // it once a second has passed without a skip.
  struct sSkipStretch {
    bool open = false;
    uint32_t frames = 0;
    uint64_t droppedSteps = 0;
    uint64_t startUs = 0, lastUs = 0;
  };
  void NoteFrameSkipping(const sStepPlan& plan, uint64_t now);
  void EndSkipStretch();
  sSkipStretch skipStretch;

  void QueueMapInfo();
  bool ShouldLogFullHouse(uint64_t peer);

  char mapPath[512] = {};
  // Refused peers and when their full-house line was last logged.
  LogRateLimiter<8, uint32_t> fullHouseLog;
  // When a remote client last had a map loaded: a load takes long, so a
  // guest gets at most one a second.
  uint32_t remoteMapLoadMs = 0;
  bool remoteMapLoaded = false;
};

// The client tells the developer actions where the cursor points on the
// ground (y = 0) and which human is selected (0 for none); false when it
// cannot say. The server never calls the client directly.
using ServerDebugCursorFn = bool (*)(Vector3* groundPoint, uint32_t* selectedHumanId);
void Server_SetDebugCursor(ServerDebugCursorFn fn);
ServerDebugCursorFn Server_GetDebugCursor();

extern GameServer* g_GameServer;
// The server being updated: g_CurrentGame when that is a server, else g_GameServer.
GameServer* Server_Current();
// Game time in ms of the server being updated: the clock of the humans'
// timed commands and of every AI timer, so they stop in planning pauses and
// follow the game speed. 0 without a server.
int32_t Server_GameTime();
// Off while the server creates the entities of a map file.
extern bool g_MapEntitiesLoaded;
// "God Mode" (0 to 2). g_LocalServerActive and g_ServerFPS: core/netglobals.h.
extern int g_GodMode;
// The renderer's developer fog-of-war reveal: no entity is flagged hidden while on.
extern bool g_RevealFogOfWar;
