// The client's side of the game protocol: queued commands and the client
// packet, the ring of received server updates and the pace at which they are
// applied, the connection and the watch on the link.
// A remote server is a peer like any other: nothing it sends may crash,
// overrun or stall the client, and its faults are logged at most once a second.
#include <cstdlib>
#include <cstring>

#include "client/game_client.h"
#include "client/gui/gui_events.h"
#include "client/entities/entity_client.h"
#include "client/editor/editor.h"
#include "client/gui/guimanager.h"
#include "client/gui/screens/gamegui.h"
#include "client/game_client_lobby.h"
#include "client/roster.h"
#include "common/entitytemplates/entitytemplate.h"
#include "core/eventsystem.h"
#include "core/log.h"
#include "core/netglobals.h"
#include "services/profiler.h"
#include "services/steam/steamlayer.h"
#include "services/steamclientp2p.h"
#include "core/utils.h"
#include "core/networkprotocol/sendpacer.h"

namespace {
constexpr int32_t kMaxPing = 999;
constexpr int32_t kPingBits = 10;
constexpr int32_t kDisconnectResends = 5;
constexpr uint32_t kDisconnectResendMs = 100;
constexpr int32_t kSendAtOnceMs = 999;

// One client packet is built here; one inflated server update lands here.
uint8_t g_PacketBuffer[kNetMaxMessageSize];
uint8_t g_UpdateBuffer[kNetMaxMessageSize];

// The server's tick in ms ("Server FPS" kept within its tuning range).
int32_t ServerTickMs() {
  const int32_t fps = g_ServerFPS < 1 ? 1 : (g_ServerFPS > 999 ? 999 : g_ServerFPS);
  return 1000 / fps;
}

uint32_t MaxSnaps() { return uint32_t(g_ClientMaxSnaps > 0 ? g_ClientMaxSnaps : 0); }
uint32_t MinSnaps() { return uint32_t(g_ClientMinSnaps > 0 ? g_ClientMinSnaps : 0); }

bool SameMapLoad(int32_t a, int32_t b) { return uint16_t(a) == uint16_t(b); }
}  // namespace

// ---------------------------------------------------------------------------
// The connection record

GameClient::sServerConnection::sServerConnection(GameClient* owner) : game(owner) {}

void GameClient::sServerConnection::Reset() {
  state = CONNECTION_NONE;
  lastReceivedSequence = 0;
  mapLoadCounter = -1;
  acknowledgedSnapshot = 0;
  serverAcknowledgedTime = 0;
  serverPeerId = 0;
  channel.Reset();
  baseSnapshot.time = 0;
  baseSnapshot.mapLoadCounter = -1;
  ownPlayerIndex = 0;
  dropped = false;
  for (sPlayerSlot& p : players) p = sPlayerSlot();
  game->ReleaseSentMessages(&reliableQueue, reliableQueue.Count());
  game->ReleaseSentMessages(&unreliableQueue, unreliableQueue.Count());
  for (sReceivedSnapshot& entry : ring) game->ClearReceived(&entry);
  game->receivedCount = 0;
  game->appliedCount = 0;
}

void GameClient::ClearSnapshot(sSnapshot* s) {
  s->time = 0;
  s->mapLoadCounter = -1;
  s->gameTime = 0;
  s->runState = 0;
  s->gameFlags = 0;
  s->entities.Clear();
}

void GameClient::ClearReceived(sReceivedSnapshot* entry) {
  ClearSnapshot(&entry->snapshot);
  ReleaseSentMessages(&entry->messages, entry->messages.Count());
}

// ---------------------------------------------------------------------------
// Sending

BitPacker* GameClient::Net_QueueMessage(bool reliable, int32_t type, uint32_t, void* buffer,
                                        int32_t capacity) {
  // Without a server nothing would ever take them (the editor plays without one).
  if (connection.state == CONNECTION_NONE) {
    free(buffer);
    return Net_ScratchStream();
  }
  // Stamped with the next packet's time at the earliest: a command queued
  // after this frame's packet left must not count as acknowledged with it.
  sNetMessage* m = Net_AllocMessage(type, int32_t(lastSentTime + 1), buffer, capacity);
  if (!m) return Net_ScratchStream();
  Net_AddToQueue(reliable ? &connection.reliableQueue : &connection.unreliableQueue, m);
  return Net_FinishQueueing(m);
}

void GameClient::Net_SendUpdate(int32_t ms) {
  if (connection.state == CONNECTION_NONE) return;
  const int32_t players = CountPlayers();
  // On the wire a packet goes when it tells the server something: an update
  // heard since the last packet, or a command waiting.
  const bool news = players <= 1 || connection.lastReceivedSequence != sentReceivedSequence ||
                    connection.acknowledgedSnapshot != sentAcknowledgedSnapshot ||
                    connection.reliableQueue.Count() > 0 || connection.unreliableQueue.Count() > 0;
  if (!Net_ClientPacketDue(&sendTimer, &sendQuietMs, ms, Net_ClientSendIntervalMs(players, ServerTickMs()), news))
    return;

  BitPacker out;
  out.Init(g_PacketBuffer, kNetMaxMessageSize);
  out.WriteBits(clientTime, 32);
  out.WriteBits(int32_t(connection.lastReceivedSequence), 32);
  out.WriteBits(int32_t(connection.acknowledgedSnapshot), 32);
  int32_t packedReliable = 0, packedUnreliable = 0;
  Net_PackMessages(&out, clientTime, &connection.reliableQueue, &packedReliable, &connection.unreliableQueue,
                   &packedUnreliable);
  const int32_t sent =
      Net_SendPacket(&connection.channel, connection.serverPeerId, g_PacketBuffer, out.BytesUsed());
  if (sent > 0) Profiler_AddPerSecond("netClientSend", float(sent));
  lastSentTime = uint32_t(clientTime);
  sentReceivedSequence = connection.lastReceivedSequence;
  sentAcknowledgedSnapshot = connection.acknowledgedSnapshot;
  ReleaseSentMessages(&connection.unreliableQueue, packedUnreliable);
  Net_RestampMessages(&connection.reliableQueue, packedReliable, clientTime + 1);
}

// ---------------------------------------------------------------------------
// Receiving

void GameClient::Net_OnRawMessageReceived(uint64_t peer, const void* data, int32_t size) {
  if (connection.state == CONNECTION_NONE) return;
  if (peer != connection.serverPeerId) {
    if (Net_ShouldLogPeerFault(peer, NETFAULT_MESSAGE))
      g_Logger.Printf(
          "[Error] GameClient::Net_OnRawMessageReceived() received message from unknown peer %llu\n",
          (unsigned long long)peer);
    return;
  }
  Profiler_AddPerSecond("netClientRecv", float(size));
  if (connection.channel.InputPacket(data, size, peer) != NetworkChannel::INPUT_COMPLETE) return;
  int32_t length = kNetMaxMessageSize;
  if (!connection.channel.DecompressMessage(g_UpdateBuffer, &length, peer)) return;
  Net_ReceiveMessage(g_UpdateBuffer, length);
}

void GameClient::Net_ReceiveMessage(const uint8_t* data, int32_t size) {
  // The slot written next is never one still waiting to be applied.
  if (QueuedUpdates() >= uint32_t(kSnapshotRing - 1)) ApplyNextSnapshot();
  sReceivedSnapshot* entry = &connection.ring[(receivedCount + 1) % kSnapshotRing];
  ClearReceived(entry);

  BitPacker in;
  in.Init(const_cast<uint8_t*>(data), size);
  in.quiet = connection.serverPeerId != 0;
  uint32_t sequence = 0, acknowledged = 0;
  if (!Net_ReadServerUpdate(&in, entry, &sequence, &acknowledged)) return;
  if (in.ReadBit()) {
    int32_t pings[kMaxPlayers];
    for (int32_t& ping : pings) ping = int32_t(in.ReadBits(kPingBits));
    if (!in.readError)
      for (int32_t i = 0; i < kMaxPlayers; ++i) connection.players[i].ping = pings[i];
  }

  ++receivedCount;
  connection.lastReceivedSequence = sequence;
  // The server echoes our own packet times: a later one is not ours.
  connection.serverAcknowledgedTime =
      acknowledged <= uint32_t(clientTime) ? acknowledged : uint32_t(clientTime);
  if (entry->snapshot.time != 0) connection.acknowledgedSnapshot = sequence;
  Net_ReleaseAcknowledged(&connection.reliableQueue, connection.serverAcknowledgedTime);

  if (g_ClientSnapshotInterpolation && CountPlayers() > 1 && !g_Editor && map) {
    while (QueuedUpdates() > MaxSnaps()) ApplyNextSnapshot();
    return;
  }
  ApplyAtOnce();
}

bool GameClient::Net_ReadServerUpdate(BitPacker* in, sReceivedSnapshot* entry, uint32_t* sequence,
                                      uint32_t* acknowledgedTime) {
  const uint64_t peer = connection.serverPeerId;
  *sequence = in->ReadBits(32);
  *acknowledgedTime = in->ReadBits(32);
  if (in->readError) {
    if (Net_ShouldLogPeerFault(peer, NETFAULT_MESSAGE))
      g_Logger.Printf("[Error] BitPacker::ReadBits() overflowing max size of %d bytes!\n", in->maxBytes);
    return false;
  }
  const uint32_t previous = connection.lastReceivedSequence;
  if (*sequence < previous) {
    if (Net_ShouldLogPeerFault(peer, NETFAULT_DUPLICATE))
      g_Logger.Printf("[Warning] out of order packet received\n");
    return false;
  }
  if (*sequence == previous) {
    if (Net_ShouldLogPeerFault(peer, NETFAULT_DUPLICATE))
      g_Logger.Printf("[Warning] duplicate packet received\n");
    return false;
  }

  in->ReadBytes(nullptr, 0);
  const int32_t length = int32_t(in->ReadBits(16));
  if (in->readError) {
    if (Net_ShouldLogPeerFault(peer, NETFAULT_MESSAGE))
      g_Logger.Printf("[Error] BitPacker::ReadBits() overflowing max size of %d bytes!\n", in->maxBytes);
    return false;
  }
  if (length != 0) {
    const int32_t start = in->bytePos;
    // A block that claims more than the update holds is broken as a whole.
    if (length > in->maxBytes - start) {
      if (Net_ShouldLogPeerFault(peer, NETFAULT_MESSAGE))
        g_Logger.Printf(
            "[Error] BitPacker::ReadBytes() overflowing max size of %d bytes while trying to read %d bytes\n",
            in->maxBytes, length);
      return false;
    }
    BitPacker block;
    block.Init(in->data + start, length);
    block.quiet = in->quiet;
    const uint32_t distance = block.ReadBits(16);
    const sSnapshot* base = nullptr;
    if (block.readError) {
      // Too short for its own header: no snapshot in this update.
    } else if (distance == 0) {
      if (map) {
        g_Logger.Printf("[Warning] GameClient::Net_ReceiveMessage() using base snapshot\n");
        base = &connection.baseSnapshot;
      }
    } else {
      const uint32_t wanted = *sequence - distance;
      const uint32_t oldest =
          receivedCount > uint32_t(kSnapshotRing - 1) ? receivedCount - (kSnapshotRing - 1) : 1;
      for (uint32_t k = receivedCount; k >= oldest && k > 0 && !base; --k) {
        const sSnapshot& s = connection.ring[k % kSnapshotRing].snapshot;
        if (s.time != 0 && s.time == wanted) base = &s;
      }
      if (!base) {
        if (Net_ShouldLogPeerFault(peer, NETFAULT_INCONSISTENT))
          g_Logger.Printf("[Warning] %s non-existing delta snapshot\n", "GameClient::Net_ReadServerUpdate");
        return false;
      }
    }
    if (base) {
      if (Net_ReadSnapshotDelta(base, &block, &entry->snapshot)) {
        entry->snapshot.time = *sequence;
      } else {
        // The update still counts; only its snapshot is lost.
        entry->snapshot.time = 0;
        entry->snapshot.mapLoadCounter = -1;
        entry->snapshot.entities.Clear();
        if (Net_ShouldLogPeerFault(peer, NETFAULT_INCONSISTENT))
          g_Logger.Printf("[Error] GameClient::Net_ReadServerUpdate() snapshot delta could not be decoded\n");
      }
    }
    in->bytePos = start + length;
    in->bitPos = 0;
  }

  NetMessageBlockReader messages;
  if (!messages.Begin(in, peer)) return false;
  entry->messages.Reserve(messages.Count());
  int32_t type = 0;
  uint32_t age = 0;
  BitPacker payload;
  while (messages.Next(&type, &age, &payload)) {
    // Reliable messages repeat until acknowledged: those up to the previous update already ran.
    if (age > *sequence || *sequence - age <= previous) continue;
    if (type == SMSG_CLIENT_LEFT && connection.state == CONNECTION_CONNECTED && payload.maxBytes >= 1 &&
        payload.data[0] == connection.ownPlayerIndex) {
      // Our own leave: the server timed us out while we stood still and hears
      // us again. The link's watch ends the game in this frame, ahead of the
      // updates still waiting to be applied.
      if (!connection.dropped)
        g_Logger.Printf(
            "[Warning] The host has dropped this client (index=%d, timed out): the game is over\n",
            connection.ownPlayerIndex);
      connection.dropped = true;
      continue;
    }
    const int32_t bytes = payload.maxBytes;
    void* heap = nullptr;
    if (bytes > kMessageInlineSize) {
      if (peer == 0 || Net_ShouldLogPeerFault(peer, NETFAULT_MESSAGE))
        g_Logger.Printf("[Warning] GameClient::Net_ReceiveMessage() buffering large message (%d bytes)\n",
                        bytes);
      heap = malloc(size_t(bytes));
    }
    sNetMessage* m = Net_AllocMessage(type, int32_t(*sequence - age), heap, heap ? bytes : 0);
    if (!m) continue;
    m->payload.WriteBytes(payload.data, bytes);
    entry->messages.Add(m);
  }
  return !messages.Failed();
}

void GameClient::ApplyAtOnce() {
  ++appliedCount;
  sReceivedSnapshot* entry = &connection.ring[appliedCount % kSnapshotRing];
  // An update without a snapshot carries no time: the clocks stay where they are.
  if (entry->snapshot.time != 0) {
    currentSnapshotTime = nextSnapshotTime = interpolationClock = entry->snapshot.time;
    currentGameTime = nextGameTime = int32_t(entry->snapshot.gameTime);
  }
  ParseServerSnapshot(entry);
}

void GameClient::ApplyNextSnapshot() {
  if (QueuedUpdates() == 0) return;
  ApplyAtOnce();
  if (QueuedUpdates() == 0) {
    // Nothing follows yet: expect the next one a server tick later.
    nextSnapshotTime += uint32_t(ServerTickMs());
    return;
  }
  const sSnapshot& following = connection.ring[(appliedCount + 1) % kSnapshotRing].snapshot;
  if (following.time == 0 || !SameMapLoad(following.mapLoadCounter, connection.mapLoadCounter)) return;
  nextSnapshotTime = following.time;
  nextGameTime = int32_t(following.gameTime);
  if (!map) return;
  for (const sSnapshot::sEntity& record : following.entities) {
    if (record.flags & (sSnapshot::sEntity::FLAG_REMOVED | sSnapshot::sEntity::FLAG_UNCHANGED)) continue;
    Entity_Common* entity = GetEntity(uint32_t(record.id));
    // An id the server gave to an entity of another template: not this one's target.
    if (!entity || !entity->entityTemplate || entity->entityTemplate->name.hash != record.templateHash)
      continue;
    BitPacker reader;
    reader.Init(const_cast<uint8_t*>(record.state), record.size);
    reader.quiet = connection.serverPeerId != 0;
    static_cast<Entity_Client*>(entity)->ReadSnapshotTransform(&reader);
  }
}

void GameClient::UpdateSnapshotPacing(int32_t ms) {
  const uint32_t queued = QueuedUpdates();
  int32_t step = queued <= 2 ? ms / 2 : ms;
  if (queued > MinSnaps()) step *= 2;
  interpolationClock += uint32_t(step);
  if (queued != 0 && int32_t(interpolationClock - nextSnapshotTime) >= 0) ApplyNextSnapshot();
}

void GameClient::UpdateInMap(int32_t ms) {
  int32_t step = ms;
  if (!g_Editor) {
    double f = 0.0;
    const int32_t span = int32_t(nextSnapshotTime - currentSnapshotTime);
    if (span != 0) {
      f = double(int32_t(interpolationClock - currentSnapshotTime)) / double(span);
      f = f < 0.0 ? 0.0 : (f > 1.0 ? 1.0 : f);
    }
    const int32_t time = currentGameTime + int32_t(double(nextGameTime - currentGameTime) * f);
    // A new map starts its game time again; entities never step backwards.
    step = time - lastInterpolatedGameTime;
    if (step < 0) step = 0;
    lastInterpolatedGameTime = time;
    gameTime = time;
  }
  UpdateEntities(step);
  if (flags & GAMECLIENT_DEPLOYED) {
    if (g_GameGUI && g_GameGUI->HasDeploySlots()) {
      g_GameGUI->ClearDeploySlots();
      Roster::Save();
    }
    SetState(GAMECLIENT_STATE_IN_MAP);
    flags &= ~uint32_t(GAMECLIENT_DEPLOYED);
    LoadPlan(1);
    // The mission starts: the view goes to the squad once it is there.
    flags |= GAMECLIENT_FRAME_SQUAD;
    squadFramingSince = clientTime;
  }
  UpdateSquadFraming();
  GameClient_UpdateEffects(this, step, ms);
}

// ---------------------------------------------------------------------------
// Connecting, leaving, the link

void GameClient::Net_Connect(uint64_t peerId) {
  g_LocalServerActive = peerId == 0;
  connection.serverAcknowledgedTime = uint32_t(clientTime);
  connection.serverPeerId = peerId;
  connection.state = CONNECTION_CONNECTING;
  ISteamLayer* layer = SteamLayer_Current();
  const char* persona = layer ? layer->GetPersonaName() : nullptr;
  char name[kPlayerNameSize];
  Utils::CopyString(name, kPlayerNameSize, persona ? persona : "");
  Net_QueueMessage(true, CCMD_CLIENT_NAME, kAllClients, nullptr, 0)->WriteString(name);
}

void GameClient::Net_Disconnect() {
  const bool remote = connection.serverPeerId != 0;
  if (connection.state == CONNECTION_CONNECTED) {
    // After this frame's packet has left (a leave from outside the tick, the
    // client's teardown) the server would drop one more of the same time as a repeat.
    if (lastSentTime == uint32_t(clientTime)) ++clientTime;
    Net_QueueMessage(true, CCMD_LEAVE, kAllClients, nullptr, 0);
    Net_SendUpdate(kSendAtOnceMs);
    // A remote server may lose a packet: say it a few more times.
    for (int32_t i = 0; remote && i < kDisconnectResends; ++i) {
      g_ClientPlatform.Sleep(kDisconnectResendMs);
      Net_SendUpdate(kSendAtOnceMs);
    }
  }
  g_LocalServerActive = !remote;
  connection.Reset();
  Lobby_Network()->LeaveLobby();
}

void GameClient::Net_UpdateLobby() {
  Net_ReceivePackets(connection.serverPeerId != 0);
  Net_LobbyUpdate(this);
  WatchLink();
}

void GameClient::WatchLink() {
  if (connection.state == CONNECTION_NONE) return;
  const uint32_t now = uint32_t(clientTime);
  const uint32_t heard = connection.serverAcknowledgedTime <= now ? connection.serverAcknowledgedTime : now;
  const uint32_t lag = now - heard;
  if (lag > uint32_t(kLinkTimeoutMs) || connection.dropped) {
    // The host has ended our connection itself: no one to say goodbye to.
    if (connection.dropped) connection.state = CONNECTION_NONE;
    LeaveMap();
    if (g_GameGUI) g_GameGUI->HideModalItems();
    g_EventSystem.TriggerEvent(GAME_GUI_OPEN_MAIN_MENU, nullptr);
    if (g_GUIManager) g_GUIManager->ShowMessageBoxOK("@menu_generic_error", "@menu_coop_server_timedout");
    return;
  }
  if (lag > uint32_t(kSnapshotRing * ServerTickMs()))
    for (sPlayerSlot& p : connection.players) p.ping = kMaxPing;
}
