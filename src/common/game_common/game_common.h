#pragma once
// GameCommon: the base of GameClient and GameServer (entity table and ids,
// message pool, packets, loop-back transport, positions on the wire). Shared
// code reaches the game being updated only through g_CurrentGame.
#include <cstdint>
#include <random>

#include "core/array.h"
#include "core/maths.h"
#include "common/missionstats.h"
#include "core/networkprotocol/bitpacker.h"
#include "core/networkprotocol/gameprotocol.h"

class CollisionWorld;
class Pathfinder;
class Map;
class Entity_Common;
class NetworkChannel;

enum eRunState : int32_t {
  RUNSTATE_WAITING = 0,  // no map, or a client not yet in the mission
  RUNSTATE_RUNNING = 1,
  RUNSTATE_OVER = 2,  // result sent; the world slows down and keeps running
};

// The game flags word; the per-client bits are shifted left by the client index.
enum eGameFlags : uint32_t {
  GAMEFLAG_HOLD = 0x1,
  GAMEFLAG_PAUSE = 0x10,  // planning pause
  GAMEFLAG_COOP = 0x100,
  GAMEFLAG_DEPLOY = 0x200,
  GAMEFLAG_ALARM = 0x2000,
  GAMEFLAG_COMBAT = 0x4000,
  GAMEFLAG_SLOWMO = 0x8000,
};

// Entity ids: 1 to 4095 are networked (12 bits on the wire), 4097 to 5595 are
// local to one game; 0 means no entity and 4096 is never given out.
constexpr int32_t kMaxEntities = 5596;
constexpr int32_t kNetworkedIdBase = 0;
constexpr int32_t kNetworkedIdPoolSize = 4096;
constexpr int32_t kLocalIdBase = 4096;
constexpr int32_t kLocalIdPoolSize = 1500;

constexpr int32_t kMessagePoolSize = 512;
constexpr int32_t kMessageInlineSize = 512;
constexpr int32_t kLoopbackRingSize = 100;
// Type (4 bits) and two var-uints of at most 34 bits each.
constexpr int32_t kMessageOverhead = 9;
// The count byte of a message block.
constexpr int32_t kMaxMessagesPerBlock = 255;

class GameCommon {
 public:
  // One pooled network message.
  struct sNetMessage {
    int32_t type = -1;  // 0 to 15 on the wire; -1 when fresh
    uint8_t inlineBuffer[kMessageInlineSize];
    // An adopted buffer (allocated with malloc), freed when the message goes
    // back to the pool; null while the inline buffer is used.
    void* heapBuffer = nullptr;
    int32_t stamp = -1;  // sequence of the packet it is first sent in
    BitPacker payload;
    int32_t references = 1;  // one per outgoing queue holding it
    sNetMessage* poolNext = nullptr;

    int32_t PayloadSize() const { return payload.BytesUsed(); }
  };

  struct sLoopbackPacket {
    uint8_t data[1200];
    int32_t length = 0;
    uint32_t dueTimeMs = 0;  // engine clock
  };

  using MessageQueue = Array<sNetMessage*>;

  GameCommon();
  GameCommon(const GameCommon&) = delete;
  GameCommon& operator=(const GameCommon&) = delete;

  // Slot 0.
  virtual ~GameCommon();
  // Slot 1: one frame of this game, engine clock in microseconds.
  virtual void Update(uint64_t timeMicroseconds) = 0;
  // Slot 2: drops every entity and the map; the games override it and call this base.
  virtual void UnloadMap();
  // Slot 3: queues an outgoing message and returns its payload stream
  // (Net_AllocMessage, Net_AddToQueue, Net_FinishQueueing do the work).
  virtual BitPacker* Net_QueueMessage(bool reliable, int32_t type, uint32_t clientMask, void* buffer,
                                      int32_t capacity) = 0;
  // Slot 4: one received packet; sender 0 is the loop-back transport.
  virtual void Net_OnRawMessageReceived(uint64_t sender, const void* data, int32_t size) = 0;
  // The AI's investigation grid: the server's, null for a client (the
  // developer view reads it through the loop-back peer).
  virtual struct CellGrid* GetInvestigationGrid() { return nullptr; }

  // ---- entity table
  // The next free id of the networked or the local pool; 0 when the pool is full.
  uint32_t NewEntityId(bool local);
  // Whether NewEntityId would find an id, without its line when not.
  bool HasFreeEntityId(bool local) const;
  // Stores the entity under its id. A taken id is broken map data: the error box,
  // then the new entity replaces the old one. Ids 0 and 5,596 up are refused.
  void RegisterEntity(uint32_t id, Entity_Common* entity);
  // Clears the entry when it still holds this entity (entity destructors).
  void UnregisterEntity(uint32_t id, const Entity_Common* entity);
  Entity_Common* GetEntity(uint32_t id) const { return id < uint32_t(kMaxEntities) ? entities[id] : nullptr; }

  // ---- messages
  // A fresh message from the pool (which grows when empty) with one reference,
  // its type and stamp set; it adopts `buffer` (malloc'ed, `capacity` bytes) when given.
  sNetMessage* Net_AllocMessage(int32_t type, int32_t stamp, void* buffer, int32_t capacity);
  // Appends the message to a queue, adding the queue's reference.
  static void Net_AddToQueue(MessageQueue* queue, sNetMessage* message);
  // Drops the creator's reference. Returns the payload stream, or, when no
  // queue took the message (it is back in the pool), the scratch stream.
  BitPacker* Net_FinishQueueing(sNetMessage* message);
  // A process-wide stream whose contents go nowhere, reset to its start.
  static BitPacker* Net_ScratchStream();

  void ReleaseMessage(sNetMessage* message);
  // Messages back in the pool, and all the pool owns (it grows when empty):
  // equal when no message is held anywhere.
  int32_t Net_FreeMessageCount() const;
  int32_t Net_MessagePoolSize() const { return kMessagePoolSize + extraMessages.Count(); }
  // Releases the first n messages of the queue and moves the rest to the front.
  void ReleaseSentMessages(MessageQueue* queue, int32_t n);
  // Releases the leading messages stamped at or before the acknowledged sequence (unsigned).
  void Net_ReleaseAcknowledged(MessageQueue* queue, uint32_t acknowledged);
  // Gives every message from index `from` on a new stamp (reliable messages that did not fit).
  static void Net_RestampMessages(MessageQueue* queue, int32_t from, int32_t stamp);

  // Writes the message block: the first queue, then the second, each while a
  // message and its 9 bytes of overhead fit; at most 255 messages in all.
  static void Net_PackMessages(BitPacker* packet, int32_t packetSequence, MessageQueue* first,
                               int32_t* packedFirst, MessageQueue* second, int32_t* packedSecond);

  // ---- packets and transports
  // Takes this frame's packets: the other game's loop-back ring, and with
  // useNetwork the peer-to-peer transport. Each goes to slot 4.
  void Net_ReceivePackets(bool useNetwork);
  // Compresses and fragments one message to a peer (destination 0: the
  // loop-back ring of g_CurrentGame). Returns the bytes handed over or -1.
  int32_t Net_SendPacket(NetworkChannel* channel, uint64_t destination, const void* message, int32_t size);
  // Puts one packet into this game's outgoing loop-back ring; returns the bytes counted as sent.
  int32_t Net_LoopbackSend(const void* packet, int32_t size);
  // The other game of the process. Games pair up in creation order (the client,
  // then the server); a game can also be paired by hand.
  void Net_SetLoopbackPeer(GameCommon* other);
  GameCommon* Net_GetLoopbackPeer() const { return loopbackPeer; }

  // ---- positions on the wire (map of g_CurrentGame, step 0.006; y from -3 to 4 in 11 bits)
  static void Net_WritePosition(BitPacker* out, const Vector3& position);
  static Vector3 Net_ReadPosition(BitPacker* in);

  // ---- values from a peer, bounded before they reach collision, rendering or AI
  // A point inside the map of g_CurrentGame: its terrain plus kPeerMapMargin
  // across, kPeerMinHeight to kPeerMaxHeight up (no map: as far as the
  // collision world holds). False for anything not finite.
  static constexpr float kPeerMapMargin = 50.0f;
  static constexpr float kPeerMinHeight = -50.0f;
  static constexpr float kPeerMaxHeight = 100.0f;
  static bool Net_InMap(const Vector3& p);
  static bool Net_InMap2D(float x, float z);
  // The box Net_InMap accepts.
  static void Net_MapBox(Vector3* lo, Vector3* hi);
  // The segment from `from` to `to` cut where it leaves that box: `to` itself
  // when inside, else the farthest point of the segment Net_InMap accepts (a
  // start outside the box is clamped into it). What this side sends a peer
  // must pass the peer's bound.
  static Vector3 Net_ClipToMap(const Vector3& from, const Vector3& to);
  // An entity's scale as the templates and the editor use them.
  static constexpr float kPeerMinScale = 0.01f;
  static constexpr float kPeerMaxScale = 100.0f;
  static bool Net_SaneScale(float s) { return s >= kPeerMinScale && s <= kPeerMaxScale; }
  // A length or radius on the map: from 0 to the map's diagonal plus the margin.
  static bool Net_SaneLength(float v);

  // ---- state shared with the rest of the program
  int32_t gameTime = 0;
  CollisionWorld* collisionWorld = nullptr;  // created by the derived constructor
  Pathfinder* pathfinder = nullptr;
  Map* map = nullptr;
  sMissionStats missionStats;  // results of the running mission
  int32_t runState = RUNSTATE_WAITING;
  uint32_t gameFlags = 0;
  Entity_Common* entities[kMaxEntities] = {};
  uint32_t networkIdCursor = 0;
  uint32_t localIdCursor = 0;
  bool poolMayGrow = true;
  bool unloading = false;  // only while UnloadMap runs
  uint32_t loopbackWriteCount = 0;
  uint32_t loopbackReadCount = 0;
  sLoopbackPacket loopback[kLoopbackRingSize];

 private:
  void GetPositionBounds(float* halfX, float* halfZ);

  sNetMessage* messagePool = nullptr;  // the first 512 slots
  Array<sNetMessage*> extraMessages;   // slots added when the pool grew
  sNetMessage* freeList = nullptr;
  GameCommon* loopbackPeer = nullptr;
  // The simulated latency and loss draw from their own engine, seeded at
  // creation, so they neither move nor follow the game's draws.
  std::mt19937 loopbackDraws;
  bool noMapLogged = false;
};

// Reads a message block written by GameCommon::Net_PackMessages. Every payload
// stream covers exactly its message's bytes; a block that runs past the end of
// its message stops with a log line (at most once a second for a remote sender).
class NetMessageBlockReader {
 public:
  // Aligns `in` and reads the count. False when not even the count is there.
  bool Begin(BitPacker* in, uint64_t sender);
  // The next message; false at the end of the block or when it is malformed.
  bool Next(int32_t* type, uint32_t* age, BitPacker* payload);
  bool Failed() const { return failed_; }
  int32_t Count() const { return count_; }

 private:
  BitPacker* in_ = nullptr;
  uint64_t sender_ = 0;
  int32_t count_ = 0;
  int32_t read_ = 0;
  bool failed_ = false;
};

extern GameCommon* g_CurrentGame;
