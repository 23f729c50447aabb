#pragma once
// GameClient: the player-facing half of the game. One per process
// (g_GameClient), updated once per frame after the server: it pumps the
// window's input, runs its state machine from the logo to the menus to a
// running map, keeps its side of the game protocol (commands to the server,
// a ring of 48 received updates applied at a steady pace) and renders.
#include <cstdint>

#include "common/game_common/game_common.h"
#include "core/array.h"
#include "client/render/camera.h"
#include "platform/inputqueue.h"
#include "core/linkedlist.h"
#include "core/networkprotocol/gameprotocol.h"
#include "core/networkprotocol/networkprotocol.h"
#include "core/networkprotocol/snapshot.h"
#include "client/game_client_effects.h"

class ActionWP_Client;
class DeploySlot_Client;
class Entity_Client;
class Entity_Template;
class Map;
class MapEntityDrops;
class RenderFX;
struct sFXParams;
struct VertexBuffer;
struct sParticleTemplate;
struct sRenderObject3D;
struct sTrooper;
struct sTrooperLoadout;
namespace tinyxml2 {
class XMLElement;
}

// One bundle (mission pack) of the mission select: maps first to end - 1 of the map list.
struct sMapBundle {
  char name[64] = {};    // a localisation id or the bundle file's "name"
  char image[128] = {};  // the file's "img"; empty for the user's own maps
  int32_t first = 0;
  int32_t end = 0;
  uint8_t userMaps = 0;  // 1 for the bundle of the user's own maps
  uint8_t fromMod = 0;   // 1 when an active mod's bundle file gives it
};

enum eGameClientState : int32_t {
  GAMECLIENT_STATE_LOGO = 0,
  GAMECLIENT_STATE_INIT = 1,
  GAMECLIENT_STATE_MENUS = 2,
  GAMECLIENT_STATE_MAP_REQUESTED = 3,
  GAMECLIENT_STATE_MAP_START = 4,
  GAMECLIENT_STATE_IN_MAP = 5,
};

// The client's flags word: deferred requests (handled one per frame) and markers.
enum eGameClientFlags : uint32_t {
  GAMECLIENT_RESTART_MAP = 0x1,
  GAMECLIENT_LEAVE_MAP = 0x2,
  GAMECLIENT_TOGGLE_EDITOR = 0x4,
  GAMECLIENT_PLAN_SAVED = 0x8,
  GAMECLIENT_DEPLOYED = 0x10,
  GAMECLIENT_MODEL_VIEWER = 0x20,
  GAMECLIENT_PRELOADED = 0x40,
  // The player's deployment ended: the camera frames his squad once its
  // troopers have come (squadFramingSince says since when it waits).
  GAMECLIENT_FRAME_SQUAD = 0x80,
  // The editor opens over a map at the next frame: this one shows the
  // loading box (the opening is long, and its frame shows nothing new).
  GAMECLIENT_EDITOR_LOADING = 0x100,
};

// The platform calls of the client frame; tests replace them.
struct sClientPlatform {
  void (*PumpEvents)(InputQueue* queue);
  void (*SwapBuffers)();
  void (*Sleep)(uint32_t ms);
};
extern sClientPlatform g_ClientPlatform;
sClientPlatform Client_DefaultPlatform();

// Tuning variables of the "Network" branch.
extern bool g_ClientSnapshotInterpolation;  // "Client snapshot interpolation"
extern int g_ClientMinSnaps;                // "Client min snaps"
extern int g_ClientMaxSnaps;                // "Client max snaps"

class GameClient : public GameCommon {
 public:
  static constexpr int32_t kSnapshotRing = 48;
  static constexpr int32_t kMaxPlayers = 4;
  static constexpr int32_t kPlayerNameSize = 128;
  static constexpr int32_t kPlanBufferSize = 163840;
  static constexpr int32_t kChatLines = 32;
  static constexpr int32_t kLineHistory = 16;
  static constexpr int32_t kLogoTimeMs = 4230;
  static constexpr int32_t kLinkTimeoutMs = 20000;

  // The protocol's numbers, as GameClient::CCMD_... and GameClient::SMSG_...
  using enum eClientCommand;
  using enum eServerMessage;

  struct sPlayerSlot {
    char name[kPlayerNameSize] = {};
    int32_t connected = 0;
    int32_t ping = 0;
  };

  // One received server update: its snapshot (time 0 when it carried none or
  // the snapshot could not be decoded) and the messages that came with it.
  struct sReceivedSnapshot {
    sSnapshot snapshot;
    MessageQueue messages;
  };

  enum eConnectionState : int32_t {
    CONNECTION_NONE = 0,
    CONNECTION_CONNECTING = 1,
    CONNECTION_CONNECTED = 2
  };

  struct sServerConnection {
    explicit sServerConnection(GameClient* owner);
    // Back to no connection: counters and peer 0, the base snapshot emptied,
    // the player slots cleared, every queued and received message released.
    void Reset();

    int32_t state = CONNECTION_NONE;
    uint32_t lastReceivedSequence = 0;
    int16_t mapLoadCounter = -1;
    uint32_t acknowledgedSnapshot = 0;
    uint32_t serverAcknowledgedTime = 0;
    uint64_t serverPeerId = 0;
    NetworkChannel channel;
    MessageQueue reliableQueue;
    MessageQueue unreliableQueue;
    sSnapshot baseSnapshot;
    int32_t ownPlayerIndex = 0;
    // The host let us go while we stood still: its server sent our own leave,
    // or its lobby no longer counts us.
    bool dropped = false;
    sPlayerSlot players[kMaxPlayers];
    sReceivedSnapshot ring[kSnapshotRing];
    GameClient* game;
  };

  struct sChatLine {
    int32_t time = 0;
    int32_t sender = 0;
    char text[64] = {};
  };

  GameClient();
  ~GameClient() override;

  // ---- slots of GameCommon
  void Update(uint64_t timeMicroseconds) override;
  void UnloadMap() override;
  BitPacker* Net_QueueMessage(bool reliable, int32_t type, uint32_t clientMask, void* buffer,
                              int32_t capacity) override;
  void Net_OnRawMessageReceived(uint64_t peer, const void* data, int32_t size) override;

  // ---- frame and state machine
  void UpdateGame(int32_t ms, InputQueue& queue);
  void Render();
  // The frame rate the main loop should keep now: the idle-menu cap while the
  // menus show and no input came for a while (nothing moves), else 0 (no cap).
  int32_t IdleFrameCap() const;
  static constexpr int32_t kIdleMenuFps = 10;
  static constexpr int32_t kIdleMenuAfterMs = 1000;
  void SetState(int32_t newState);
  eGameClientState GetState() const { return eGameClientState(state); }
  // The first-frame initialisation (state 1); ends in the menus.
  void Init();
  void PlayMusic(int32_t ms);
  // Opens the sound device once: with the logo, else after the first drawn
  // menu frame (start-up does not wait for it). The music follows.
  void StartSound();
  // The sounds and voices active mods' templates name, once both the
  // catalogue and the sound definitions are loaded.
  void CheckModSounds();
  void UpdateEntities(int32_t ms);
  void ToggleEditor();
  // Before the editor opens over a map: the loading box over it, the game's
  // screens gone. False when that frame has been (or is not needed).
  bool ShowEditorLoading();
  void LeaveMap();
  void ReloadData();
  void OnFilesDropped(const char* list);
  uint32_t GetPlayerColor(uint32_t mask) const;
  bool IsPlayerDeploying(uint32_t mask) const;
  // This player has deployed and another is still deploying: the server
  // starts nobody's clock and drops this player's resume until all have.
  bool IsWaitingForOthersToDeploy() const;
  int32_t CountPlayers() const;

  // ---- the link to the server
  void Net_SendUpdate(int32_t ms);
  void Net_ReceiveMessage(const uint8_t* data, int32_t size);
  bool Net_ReadServerUpdate(BitPacker* in, sReceivedSnapshot* entry, uint32_t* sequence,
                            uint32_t* acknowledgedTime);
  void ApplyNextSnapshot();
  // Advances the interpolation clock; applies the next update when it is due.
  void UpdateSnapshotPacing(int32_t ms);
  void UpdateInMap(int32_t ms);
  void Net_Connect(uint64_t peerId);
  void Net_Disconnect();
  // Receiving, lobby upkeep and the watch on the link to the server.
  void Net_UpdateLobby();
  uint32_t QueuedUpdates() const { return receivedCount - appliedCount; }

  // ---- player commands (game_client_commands.cpp)
  void TogglePause();
  void Net_SendPause(bool flag);
  void Net_SendResume(bool flag);
  // A go-code press: only when a waypoint carries the code.
  void GoCode(int32_t code);
  void Net_SendGoCode(int32_t code);
  void FireSniper();
  // Asks for the trooper on the spot, with his loadout; or frees the spot.
  void AssignDeploySlot(DeploySlot_Client* spot, const sTrooper& trooper, const sTrooperLoadout& loadout);
  void UnassignDeploySlot(DeploySlot_Client* spot);

  // ---- applying updates (game_client_updates.cpp)
  void ParseServerSnapshot(sReceivedSnapshot* entry);
  // One entity event: its entity gets it, or a warning when there is none.
  void Net_ReadEntityEvent(int32_t time, BitPacker* in);
  void OnMapFinished(BitPacker* in);

  // ---- entities and maps (game_client_map.cpp)
  // The one way client code makes client entities; null when the type cannot
  // be made or no id is free (a networked one still takes its id).
  Entity_Client* CreateEntity(const char* templateName, const tinyxml2::XMLElement* element, bool local);
  // One entity element of the map. With drops (a map load), an element
  // without a template or of an unknown one is counted there and made
  // nothing of, taking no id (the server makes nothing of it either); the
  // catalogue's line and box come for the first unknown one only.
  void LoadEntityCallback(const tinyxml2::XMLElement* element, MapEntityDrops* drops = nullptr);
  void SaveEntityCallback(tinyxml2::XMLElement* entities, const char* childName);
  void StartMap();
  // 0, or -1 when the current map index is not in the map list.
  int32_t LoadMap();
  void BuildBaseSnapshot();
  void Preload();
  void PreloadTemplate(const Entity_Template* tmpl, bool force);
  void PreloadRenderObject3D(const sRenderObject3D& description);

  // ---- map lists (game_client_maplists.cpp)
  void LoadMapLists();
  void AddMapsFromFolder(const char* folder, Array<Map*>& list);
  void MergeMapsBundle(const char* path);
  void MergeMapsBundleCoop(const char* path);
  // Index in the map list of the map with that path (plain text equality), or -1.
  int32_t FindMap(const char* path) const;
  // Index of the map whose path has that name hash, or -1.
  int32_t FindMapByHash(uint32_t pathHash) const;

  // ---- effects: the renderer's pools (game_client_pools.cpp)
  // A reset sprite effect in the active list; null only without a renderer.
  RenderFX* CreateRenderFX();
  // A particle system for the template (handle 0: none).
  uint32_t CreateParticles(const sParticleTemplate* particles);
  // A system placed at the point with the rotation rows r[0..8] that ends itself.
  void SpawnParticlesAt(const sParticleTemplate* particles, float x, float y, float z, const float r[9]);
  void ReleaseParticles(uint32_t handle);
  // ---- effects, line history and co-op drawings (game_client_effects.cpp)
  // Particles, debris entities and a sprite animation of an equipment FX at
  // the point, turned by the rotation (columns are the local axes).
  void SpawnFX(const Vector3& position, const Matrix3& rotation, const sFXParams& fx);
  // A finished line (an edited path or a drawing stroke) starts fading: the
  // next history record takes a copy of vertexCount vertices of the source.
  void PushLineHistory(const VertexBuffer* source, int32_t vertexCount);
  // The handler of SMSG_RELAY_B: another player's drawing chunk.
  void Net_DrawingReceived(BitPacker* in);
  // ---- co-op lobby (game_client_lobby.cpp): creates a lobby of this build.
  void Net_SetLobbyData(bool friendsOnly, int32_t maxMembers);
  void LoadPlan(int32_t which);
  void SavePlan();

  // ---- the view (game_client_camera.cpp)
  // Both cameras follow the window, the map (or the editor) and the GUI's size.
  void UpdateCamera(int32_t ms);
  void UpdateListener(int32_t ms);
  // The perspective of the camera's field of view and planes over the
  // viewport; false (the last projection kept) for an empty viewport, a
  // zero-depth frustum or a value that is not finite.
  static bool SetProjection(Camera& camera, const int32_t view[4]);
  // The unit vector from the camera through a viewport point (pixels from the
  // bottom-left); zero when there is none.
  Vector3 GetScreenRayDirection(float screenX, float screenY) const;
  // The camera position and the direction through the cursor, clamped to the window.
  void GetMouseRay(Vector3* origin, Vector3* direction) const;
  // Where the mouse ray meets y = 0; false when it never does.
  bool GetMouseGroundPoint(Vector3* out) const;
  void SetMouseLook(bool on);
  // The developer free camera (mouse look at eye height) on or off.
  void ToggleFreeCamera();
  // The camera straight over the middle of the ground points, high enough to
  // show them all with room round them (at least the framing height), within
  // its bounds; false (the camera kept) without a finite point, in the editor
  // or the free camera.
  bool FrameCamera(const Vector3* points, int32_t count);
  // A map with deploy spots starts with the camera over them.
  void FrameDeploySpots();
  // While GAMECLIENT_FRAME_SQUAD waits: frames the player's own troopers once
  // there are any, or gives up after a few seconds without them.
  void UpdateSquadFraming();

  // ---- members, in the order of the record
  int32_t state = GAMECLIENT_STATE_LOGO;
  uint32_t flags = 0;
  int32_t currentMapIndex = 0;
  uint32_t mapSeed = 0;
  char outcomeText[32] = {};
  LinkedList<Entity_Client>::sHead entityList;
  uint8_t* planBuffer = nullptr;  // kPlanBufferSize bytes
  int32_t planSize = 0;
  Array<Map*> mapList;
  Array<sMapBundle> bundleList;
  Array<int32_t> quickCoopList;
  uint32_t musicTrack = 0;
  int32_t musicTimer = 0;
  sServerConnection connection;
  uint32_t receivedCount = 0;
  uint32_t appliedCount = 0;
  int32_t clientTime = 0;
  int32_t frameTime = 0;
  sChatLine chatLines[kChatLines];
  int32_t chatCount = 0;
  sLineHistory lineHistory[kLineHistory];
  int32_t lineHistoryCount = 0;
  int32_t drawingSoundsPlayed = 0;  // pencil sounds of other players' strokes
  uint32_t interpolationClock = 0;
  uint32_t currentSnapshotTime = 0;
  uint32_t nextSnapshotTime = 0;
  int32_t currentGameTime = 0;
  int32_t nextGameTime = 0;
  int32_t lastInterpolatedGameTime = 0;
  Camera mainCamera;
  Camera hudCamera;
  int32_t viewport[4] = {};
  bool freeCamera = false;
  bool mouseLook = false;
  int32_t mouseLookDelta[2] = {};
  int32_t squadFramingSince = 0;  // clientTime at which GAMECLIENT_FRAME_SQUAD was set

  // ---- upkeep of the frame, the logo, the sends and the music
  uint64_t previousFrameUs = 0;
  bool frameClockSeen = false;
  uint32_t frameRemainderUs = 0;
  int64_t lastInputTime = 0;  // clientTime of the last frame with input
  bool menuFrameLogged = false;
  // The frame's whole milliseconds as they passed (a long frame's are not cut
  // to the game's step), for what runs in real time; -1 once used.
  int32_t realFrameMs = -1;
  int32_t logoFrame = 0;
  int32_t logoTimeMs = kLogoTimeMs;
  int32_t sendTimer = 0;
  int32_t sendQuietMs = 0;  // since the last packet, up to the keep-alive
  // What the newest packet acknowledged: the update heard and the snapshot.
  uint32_t sentReceivedSequence = 0;
  uint32_t sentAcknowledgedSnapshot = 0;
  uint32_t lastSentTime = 0;  // client time of the newest packet sent
  bool soundReady = false;
  bool soundStarted = false;  // the device was asked for (it may have failed)
  uint32_t musicFilter = 0;
  bool imguiStarted = false;
  bool imguiBackendStarted = false;
  InputQueue frameInput;  // published as g_InputQueue only while the window is pumped
  // The frame's key and character rings and held keys from its events.
  static void ReadKeyEvents(const InputQueue& queue);
  Array<uint8_t> eventDone;  // per message of the update being applied: its entity event ran

 private:
  void RunLogo(int32_t ms, const InputQueue& queue);
  void HandleWindowEvents(InputQueue& queue, bool resizeOnly = false);
  void ApplyAtOnce();
  void ClearReceived(sReceivedSnapshot* entry);
  // No time, no map load, empty header and records.
  static void ClearSnapshot(sSnapshot* s);
  void StartImGui();
  void WatchLink();
};

extern GameClient* g_GameClient;
// The waypoint shown under the cursor before it is placed; made at every map
// load, kept out of the entity lists.
extern ActionWP_Client* g_PreviewWaypoint;

// The handler of server messages 1 to 11 (kind = message type - 1).
void Net_ChatMessageReceived(GameClient* client, BitPacker* in, int32_t kind);

namespace Game {
// Unloads the map and asks for it again (the server's copy, or a local load in the editor).
void RestartMap();
}  // namespace Game

// Runs once at the end of the client's first-frame initialisation, before
// any menu exists (null: nothing). The menus take its place; until then
// programs that drive the game (the network road test) hook in here.
using GameClientInitHook = void (*)(GameClient* client);
void GameClient_SetInitHook(GameClientInitHook hook);

// The server's developer cursor: the ground point under the mouse and the
// selected human; false when the mouse ray misses the ground.
bool GameClient_DebugCursor(Vector3* groundPoint, uint32_t* selectedHumanId);
// Empties the store of camera bounds the free camera keeps (a new map sets its own).
void GameClient_ClearSavedCameraBounds();
// The height over a map from which the camera's view (of that vertical field
// of view, in degrees) holds the map's shorter side with a margin: where a
// mission's camera starts.
float GameClient_MapViewHeight(const Map* map, float fov);

// The client-only state the crash report reads.
void GameClient_CrashState(int* clientState, int* gameState, int* editorOpen);

// Plays the commander's go-code line (1 to 4) and, with send, queues the go-code command.
void PlayGoCode(int32_t code, bool send);
