#include "client/game_client.h"

#include <cstring>

#include "common/collisionworld/collisionworld.h"
#include "common/kernel/analytics.h"
#include "common/kernel/log.h"
#include "common/kernel/steam/steamlayer.h"
#include "common/kernel/globals.h"
#include "common/kernel/inputqueue.h"
#include "common/kernel/os_window.h"
#include "common/kernel/options.h"
#include "common/kernel/os_crash.h"
#include "common/kernel/tuningtool.h"
#include "common/kernel/utils.h"

GameClient* g_GameClient = nullptr;

namespace {
// The game protocol's numbers as the server reads and writes them.
enum eClientCommand : int32_t { CCMD_CLIENT_NAME = 12, CCMD_LEAVE = 13 };
enum eServerMessage : int32_t {
  SMSG_MISSION_RESULT = 1,
  SMSG_MAP_INFO = 8,
  SMSG_CLIENT_INDEX = 9,
  SMSG_CLIENT_JOINED = 10,
  SMSG_CLIENT_LEFT = 11,
};
constexpr int32_t kMaxNameBytes = 128;

// This frame's window input, published while the window layer pumps into it.
InputQueue g_FrameInput;
// Read inside the crash handler: plain loads only.
void CrashState(int* clientState, int* gameState, int* editorOpen) {
  const GameClient* client = g_GameClient;
  *clientState = client ? static_cast<int>(client->GetState()) : -1;
  *gameState = client ? static_cast<int>(client->runState) : -1;
  *editorOpen = 0;
}
}  // namespace

GameClient::GameClient() {
  // The client's world answers queries only.
  collisionWorld = new CollisionWorld(false);
  collisionWorld->Init();
  for (sSnapshot*& snapshot : snapshots) snapshot = new sSnapshot;
  reliableQueue.Reserve(30);
  unreliableQueue.Reserve(10);
  TTBranch* config = TT_ADD_BRANCH("Config", nullptr, "", nullptr, nullptr);
  TuningTool_RegisterInt(&g_ClientFPS, 1, 500, config, "", "Client FPS");
  OS_SetCrashStateHook(CrashState);
  // Usage events go only to the collector the options name; none by default.
  Analytics::Init(g_Options.analyticsHost, g_Options.analyticsTid, g_Options.uid);
  Analytics::SendNamedEvent("game_start");
  if (g_DevMode) TTDialogShow();
}

GameClient::~GameClient() {
  ReleaseSentMessages(&reliableQueue, reliableQueue.Count());
  ReleaseSentMessages(&unreliableQueue, unreliableQueue.Count());
  for (sSnapshot*& snapshot : snapshots) {
    delete snapshot;
    snapshot = nullptr;
  }
  Analytics::Shutdown();
  OS_SetCrashStateHook(nullptr);
}

void GameClient::Update(uint64_t timeMicroseconds) {
  g_FrameInput.Clear();
  OS_PumpEvents(&g_FrameInput);
  g_FrameInput.ProcessEvents();

  switch (state_) {
    case GAMECLIENT_STATE_LOGO:
      // Leaves the logo at the end of this frame; the frame loop then loads
      // the shared data once, before the next update runs Init.
      state_ = GAMECLIENT_STATE_INIT;
      break;
    case GAMECLIENT_STATE_INIT:
      Init();
      break;
    default:
      break;
  }
  if (state_ >= GAMECLIENT_STATE_MENUS) {
    // The local server: joined once the menus are up.
    if (!connected) {
      const char* persona = SteamLayer_Current() ? SteamLayer_Current()->GetPersonaName() : nullptr;
      Net_Connect(persona && persona[0] ? persona : "Player");
    }
    if (connected) {
      Net_ReceivePackets(serverPeer != 0);
      Net_SendCommands(uint32_t(timeMicroseconds / 1000));
    }
  }
  Analytics::Update();
}

void GameClient::Init() {
  REFRESH_TT_WINDOW();
  state_ = GAMECLIENT_STATE_MENUS;
}

// ---------------------------------------------------------------------------
// The connection

void GameClient::Net_Connect(const char* name) {
  connected = true;
  serverPeer = 0;
  sequence = 0;
  lastServerTime = 0;
  ackSnapshot = 0;
  clientIndex = -1;
  snapshotCount = 0;
  channel.Reset();
  ReleaseSentMessages(&reliableQueue, reliableQueue.Count());
  ReleaseSentMessages(&unreliableQueue, unreliableQueue.Count());
  char text[kMaxNameBytes];
  Utils::CopyString(text, kMaxNameBytes, name ? name : "");
  Net_QueueMessage(true, CCMD_CLIENT_NAME, 0, nullptr, 0)->WriteString(text);
}

BitPacker* GameClient::Net_QueueMessage(bool reliable, int32_t type, uint32_t, void* buffer,
                                        int32_t capacity) {
  // Stamped with the next packet's sequence at the earliest.
  sNetMessage* m = Net_AllocMessage(type, int32_t(sequence + 1), buffer, capacity);
  if (!m) return Net_ScratchStream();
  Net_AddToQueue(reliable ? &reliableQueue : &unreliableQueue, m);
  return Net_FinishQueueing(m);
}

void GameClient::Net_SendCommands(uint32_t timeMs) {
  // The sequence is the client's clock in ms and grows with every packet: a
  // frame within the same millisecond sends nothing (its commands go with
  // the next packet), so fast frames cannot flood the server's ring.
  if (timeMs <= sequence) return;
  sequence = timeMs;
  static uint8_t buffer[kNetMaxMessageSize];
  BitPacker out;
  out.Init(buffer, kNetMaxMessageSize);
  out.WriteBits(int32_t(sequence), 32);
  out.WriteBits(int32_t(lastServerTime), 32);
  out.WriteBits(int32_t(ackSnapshot), 32);
  int32_t packedReliable = 0, packedUnreliable = 0;
  Net_PackMessages(&out, int32_t(sequence), &reliableQueue, &packedReliable, &unreliableQueue,
                   &packedUnreliable);
  Net_SendPacket(&channel, serverPeer, buffer, out.BytesUsed());
  ReleaseSentMessages(&unreliableQueue, packedUnreliable);
  Net_RestampMessages(&reliableQueue, packedReliable, int32_t(sequence + 1));
}

void GameClient::Net_OnRawMessageReceived(uint64_t sender, const void* data, int32_t size) {
  if (!connected || sender != serverPeer) return;
  if (channel.InputPacket(data, size, sender) != NetworkChannel::INPUT_COMPLETE) return;
  static uint8_t message[kNetMaxMessageSize];
  int32_t length = kNetMaxMessageSize;
  if (!channel.DecompressMessage(message, &length, sender)) return;
  Net_ProcessServerMessage(message, length);
}

sSnapshot* GameClient::Net_FindSnapshot(uint32_t time) {
  const uint32_t held = snapshotCount < uint32_t(kSnapshotRing) ? snapshotCount : uint32_t(kSnapshotRing);
  for (uint32_t i = 0; i < held; ++i) {
    sSnapshot* s = snapshots[(snapshotCount - 1 - i) % kSnapshotRing];
    if (s->time == time) return s;
  }
  return nullptr;
}

void GameClient::Net_ProcessServerMessage(const uint8_t* data, int32_t size) {
  BitPacker in;
  in.Init(const_cast<uint8_t*>(data), size);
  in.quiet = serverPeer != 0;
  const uint32_t serverTime = in.ReadBits(32);
  const uint32_t ackSequence = in.ReadBits(32);
  const uint32_t blockLength = in.ReadBits(16);
  if (in.readError || serverTime <= lastServerTime) return;  // old or repeated
  const uint32_t previous = lastServerTime;
  lastServerTime = serverTime;
  Net_ReleaseAcknowledged(&reliableQueue, ackSequence);

  if (blockLength > 0) {
    if (int64_t(in.bytePos) + blockLength > size) {
      if (Net_ShouldLogPeerFault(serverPeer, NETFAULT_MESSAGE))
        g_Logger.Printf(
            "[Error] GameClient::Net_ProcessServerMessage() snapshot block of %u bytes past the end\n",
            blockLength);
      return;
    }
    BitPacker block;
    block.Init(const_cast<uint8_t*>(data) + in.bytePos, int32_t(blockLength));
    block.quiet = in.quiet;
    const uint32_t reference = block.ReadBits(16);
    const sSnapshot* base = reference == 0 ? &baseSnapshot : Net_FindSnapshot(serverTime - reference);
    sSnapshot* slot = snapshots[snapshotCount % kSnapshotRing];
    if (base && base != slot) {
      slot->entities.Clear();
      if (Net_ReadSnapshotDelta(base, &block, slot)) {
        slot->time = serverTime;
        ++snapshotCount;
        ackSnapshot = serverTime;
      } else {
        ++badDeltas;
      }
    }
    in.ReadBytes(nullptr, int32_t(blockLength));
  }

  NetMessageBlockReader messages;
  if (!messages.Begin(&in, serverPeer)) return;
  int32_t type = 0;
  uint32_t age = 0;
  BitPacker payload;
  while (messages.Next(&type, &age, &payload))
    if (serverTime - age > previous) Net_OnServerMessage(type, &payload);  // older ones already ran
  if (messages.Failed()) return;
  if (in.ReadBit())
    for (int32_t& ping : pings) ping = int32_t(in.ReadBits(10));
}

void GameClient::Net_OnServerMessage(int32_t type, BitPacker* in) {
  switch (type) {
    case SMSG_CLIENT_INDEX:
      clientIndex = int32_t(in->ReadBits(8));
      break;
    case SMSG_MAP_INFO:
      // The map loader builds the base snapshot of this map; until then it is entity-less.
      baseSnapshot.mapLoadCounter = int32_t(in->ReadBits(16));
      mapSeed = in->ReadBits(32);
      mapPathHash = in->ReadBits(32);
      break;
    case SMSG_CLIENT_JOINED: {
      const int32_t index = int32_t(in->ReadBits(8));
      char name[kMaxNameBytes];
      in->ReadString(name, kMaxNameBytes);
      if (!in->readError) g_Logger.Printf("Client '%s' (index=%d) joined\n", name, index);
      break;
    }
    case SMSG_CLIENT_LEFT:
      g_Logger.Printf("Client %d left\n", int32_t(in->ReadBits(8)));
      break;
    default:
      // Entity events, results and effects come with the client's world.
      break;
  }
}
