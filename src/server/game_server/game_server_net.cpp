// The server half of the game protocol: client records, client packets,
// message queues, snapshots and the per-client update.
#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "services/profiler.h"
#include "core/utils.h"
#include "server/entities/entity_server.h"
#include "server/game_server/game_server.h"
#include "server/human_server/human_server.h"

namespace {
constexpr uint32_t kConnectTimeoutMs = 40000;
constexpr uint32_t kTimeoutMs = 20000;
constexpr uint32_t kBaseSnapshotIntervalMs = 200;
constexpr uint32_t kPingIntervalMs = 600;
// Clamping to 999 also keeps a ping within the 10 bits it gets in the update packet, which hold at
// most 1023.
constexpr int32_t kMaxPing = 999;
constexpr uint32_t kFarewellIntervalMs = 1000;
// Zero means no override. A non-zero value replaces the 20 second limit in Net_Update but leaves
// the longer limit for connecting clients alone.
uint32_t g_ClientTimeoutForTestsMs = 0;
}  // namespace

void GameServer::SetClientTimeoutForTests(uint32_t ms) { g_ClientTimeoutForTestsMs = ms; }

bool GameServer::ShouldLogFullHouse(uint64_t peer) { return fullHouseLog.Allow(peer, 0, Net_GetTimeMs(), 1000u); }

void GameServer::Net_OnRawMessageReceived(uint64_t peer, const void* data, int32_t size) {
  Profiler_AddPerSecond("netServerRecv", float(size));
  sClient* client = nullptr;
  // The state is not checked here: a dropped record that still holds its peer must match, so that
  // late packets reach it instead of claiming a new record.
  for (sClient& c : clients)
    if (c.hasPeer && c.peerId == peer) {
      client = &c;
      break;
    }
  if (!client) {
    // Records without a peer are taken first, so a recently dropped peer keeps its record, and
    // with it the farewell answer, for as long as possible.
    for (sClient& c : clients)
      if (c.state == CLIENT_FREE && !c.hasPeer) {
        client = &c;
        break;
      }
    // Records that kept an old peer are reused only when no untouched one is left.
    if (!client)
      for (sClient& c : clients)
        if (c.state == CLIENT_FREE) {
          client = &c;
          break;
        }
    if (!client) {
      if (ShouldLogFullHouse(peer))
        g_Logger.Printf("[Error] Client %llu tried to connect but it's a full house already\n",
                        (unsigned long long)peer);
      return;
    }
    client->Reset();
    client->state = CLIENT_CONNECTING;
    client->peerId = peer;
    client->hasPeer = true;
    // The connect time-out counts from this stamp. Without it Net_Update could measure the silence
    // from an older time and drop the newcomer at once.
    client->lastReceiveTime = serverTime;
    g_Logger.Printf("Client %llu trying to connect\n", (unsigned long long)peer);
  }
  if (client->channel.InputPacket(data, size, peer) != NetworkChannel::INPUT_COMPLETE) return;
  static uint8_t message[kNetMaxMessageSize];
  // Goes in as the buffer's capacity and comes back as the length of the unpacked message.
  int32_t length = kNetMaxMessageSize;
  if (!client->channel.DecompressMessage(message, &length, peer)) return;
  Net_ProcessClientMessage(client, message, length);
}

void GameServer::Net_ProcessClientMessage(sClient* client, const uint8_t* data, int32_t size) {
  BitPacker in;
  in.Init(const_cast<uint8_t*>(data), size);
  in.quiet = client->peerId != 0;
  const uint32_t sequence = in.ReadBits(32);
  const uint32_t ackMessages = in.ReadBits(32);
  const uint32_t ackSnapshot = in.ReadBits(32);
  // One check covers the three header reads. It comes before the record is touched, so a truncated
  // packet changes neither the sequence nor the acknowledgements.
  if (in.readError) {
    if (Net_ShouldLogPeerFault(client->peerId, NETFAULT_MESSAGE))
      g_Logger.Printf("[Error] BitPacker::ReadBits() overflowing max size of %d bytes!\n", size);
    return;
  }
  // Kept before the record is updated, because the command loop below still has to compare against
  // the old sequence.
  const uint32_t previous = client->lastClientSequence;
  // A remote peer's repeats are logged at most once a second (peer 0 always).
  if (sequence < previous) {
    if (Net_ShouldLogPeerFault(client->peerId, NETFAULT_DUPLICATE))
      g_Logger.Printf("[Warning] out of order packet received\n");
    return;
  }
  if (sequence == previous) {
    if (Net_ShouldLogPeerFault(client->peerId, NETFAULT_DUPLICATE))
      g_Logger.Printf("[Warning] duplicate packet received\n");
    return;
  }
  client->lastClientSequence = sequence;
  client->ackMessageTime = ackMessages;
  client->ackSnapshot = ackSnapshot;
  // Reached only by packets with a new sequence, so repeated or late ones do not hold off the
  // time-out.
  client->lastReceiveTime = serverTime;
  Net_ReleaseAcknowledged(&client->reliableQueue, ackMessages);

  NetMessageBlockReader block;
  if (!block.Begin(&in, client->peerId)) return;
  int32_t type = 0;
  uint32_t age = 0;
  BitPacker payload;
  while (block.Next(&type, &age, &payload)) {
    // Commands carry their age relative to the packet. With previous 100 and sequence 103, age 2
    // gives 101 and runs, while age 3 gives 100 and is skipped as already run.
    const uint32_t commandSequence = sequence - age;
    // A free record takes only a name (its peer connecting again): anything
    // else comes from a connection the server has ended, and never revives it.
    if (client->state == CLIENT_FREE && type != CCMD_CLIENT_NAME) continue;
    // Older commands are repeats of ones already run.
    if (commandSequence > previous) Net_OnClientCommand(client, type, commandSequence, &payload);
    // A command may drop the record (leave) or reset every record (load map).
    if (client->state == CLIENT_FREE) break;
  }
  // Still playing after the time-out dropped it: told with the next update.
  if (client->state == CLIENT_FREE && client->timedOut) client->farewellDue = true;
}

BitPacker* GameServer::Net_QueueMessage(bool reliable, int32_t type, uint32_t clientMask, void* buffer,
                                        int32_t capacity) {
  // A client takes a message stamped at or before the update it already has
  // for a repeat: one queued after this time's update is stamped a step on.
  const uint32_t stamp = updateSent ? serverTime + 1 : serverTime;
  sNetMessage* m = Net_AllocMessage(type, int32_t(stamp), buffer, capacity);
  // Callers write their payload without a null check, so a failed allocation still has to hand
  // them a stream. That message is in no queue.
  if (!m) return Net_ScratchStream();
  for (sClient& c : clients) {
    // Bit n of the mask stands for the client with index n. Free records are passed over even when
    // their bit is set, which is why Net_SendFarewell fills the queue itself.
    if (c.state == CLIENT_FREE || !(clientMask & (1u << c.index))) continue;
    Net_AddToQueue(reliable ? &c.reliableQueue : &c.unreliableQueue, m);
  }
  return Net_FinishQueueing(m);
}

sSnapshot* GameServer::FindSnapshot(uint32_t time) {
  const uint32_t held =
      snapshotCounter < uint32_t(kSnapshotRingSize) ? snapshotCounter : uint32_t(kSnapshotRingSize);
  // Walks from the newest snapshot back. With a ring of 48 and a counter of 50 the slots are 1, 0,
  // 47 and so on down to 2.
  for (uint32_t i = 0; i < held; ++i) {
    sSnapshot* s = snapshots[(snapshotCounter - 1 - i) % kSnapshotRingSize];
    if (s->time == time) return s;
  }
  return nullptr;
}

void GameServer::Net_Update() {
  for (sClient& c : clients) {
    if (c.state == CLIENT_FREE) continue;
    // An acknowledgement ahead of the server's own time would give a negative ping.
    const uint32_t behind = c.ackMessageTime <= serverTime ? serverTime - c.ackMessageTime : 0;
    // Summed in 64 bits because the lag is unsigned 32-bit and may not fit an int32_t. Halving the
    // sum smooths the ping: an old ping of 40 and a lag of 100 give 70, then 85 if the lag stays.
    const int64_t sum = int64_t(behind) + c.ping;
    int64_t ping = int64_t(double(sum) * 0.5);
    c.ping = int32_t(ping < 0 ? 0 : (ping > kMaxPing ? kMaxPing : ping));
    const uint32_t silent = serverTime - c.lastReceiveTime;
    const uint32_t limit = c.state == CLIENT_CONNECTING ? kConnectTimeoutMs
                           : g_ClientTimeoutForTestsMs   ? g_ClientTimeoutForTestsMs
                                                         : kTimeoutMs;
    // The second test catches a receive time ahead of serverTime, where the subtraction wraps:
    // time 100 and stamp 5000 give 4294962396, which exceeds 100 and so is no time-out.
    if (silent > limit && silent <= serverTime) {
      g_Logger.Printf("[Warning] Client %d (%s) has been disconnected (timed out)\n", c.index, c.name);
      DisconnectClient(&c);
      // Set after DisconnectClient, since that resets the record. Net_ProcessClientMessage reads
      // it to answer a peer that keeps sending; a peer whose game is gone gets no such mark.
      c.timedOut = true;
    } else if (c.peerId != 0 && g_PeerTransport && g_PeerTransport->IsPeerGone(c.peerId)) {
      // Its game has ended (the lobby let it go): no need to wait out the time-out.
      g_Logger.Printf("[Warning] Client %d (%s) has been disconnected (its game is gone)\n", c.index, c.name);
      DisconnectClient(&c);
    }
  }
  sSnapshot* snapshot = nullptr;
  if (runState != RUNSTATE_WAITING) {
    snapshot = snapshots[snapshotCounter % kSnapshotRingSize];
    // Advanced before the sends, because FindSnapshot and Net_SendClientUpdate take counter - 1 as
    // the newest slot.
    ++snapshotCounter;
    BuildSnapshot(snapshot);
  }
  for (sClient& c : clients) {
    if (c.state != CLIENT_FREE)
      Net_SendClientUpdate(&c, snapshot);
    else if (c.farewellDue)
      Net_SendFarewell(&c);
  }
  // From here on Net_QueueMessage stamps new messages one step later, so this must follow the
  // sends.
  updateSent = true;
}

void GameServer::BuildSnapshot(sSnapshot* s) {
  s->time = serverTime;
  s->mapLoadCounter = mapLoadCounter;
  s->gameTime = uint32_t(gameTime);
  s->runState = runState;
  s->gameFlags = gameFlags;
  s->entities.Clear();
  for (LinkedList<Entity_Server>* n = entityList.first; n; n = n->next) {
    Entity_Server* e = n->owner;
    const Entity_Template* t = e->entityTemplate;
    if (!(t && t->networked) && !e->createdAfterLoad) continue;
    // Only ids that travel in 12 bits go into a snapshot.
    if (e->id == 0 || e->id >= uint32_t(kNetworkedIdPoolSize)) continue;
    // The + 1 lets an empty list grow: capacities go 0, 1, 3, 7. Growing comes before the
    // reference below is taken, as it may move the items.
    if (s->entities.Count() >= s->entities.Capacity()) s->entities.Reserve(2 * s->entities.Count() + 1);
    sSnapshot::sEntity& r = s->entities.items[s->entities.count++];
    r.id = int32_t(e->id);
    r.templateHash = t ? t->name.hash : 0;
    // Ring slots are reused, so the item may still hold flags from an earlier snapshot.
    r.flags = 0;
    BitPacker out;
    out.Init(r.state, kSnapshotStateSize);
    e->WriteSnapshot(&out);
    r.size = uint16_t(out.BytesUsed());
    if (!g_RevealFogOfWar) {
      const int32_t fow = e->fogOfWarVisibility;
      // Being spotted lifts the first two kinds of hiding but not FOW_HIDDEN_FOREVER. A hidden
      // entity still goes into the snapshot, marked by the flag.
      if (((fow == FOW_HIDDEN || fow == FOW_HIDDEN_STATE) && !e->spotted) || fow == FOW_HIDDEN_FOREVER)
        r.flags |= sSnapshot::sEntity::FLAG_HIDDEN;
    }
  }
}

void GameServer::QueueMapInfo() {
  BitPacker* out = Net_QueueMessage(false, SMSG_MAP_INFO, kAllClients, nullptr, 0);
  out->WriteBits(mapLoadCounter, 16);
  out->WriteBits(int32_t(mapSeed), 32);
  out->WriteBits(int32_t(Utils::HashName(mapPath)), 32);
}

void GameServer::Net_SendClientUpdate(sClient* client, sSnapshot* snapshot) {
  // Queued before packing so this same packet can carry it. It can be unreliable because it is
  // repeated with each update until the client leaves the connected state.
  if (client->state == CLIENT_CONNECTED && map) QueueMapInfo();

  static uint8_t buffer[kNetMaxMessageSize];
  BitPacker out;
  out.Init(buffer, kNetMaxMessageSize);
  out.WriteBits(int32_t(serverTime), 32);
  out.WriteBits(int32_t(client->lastClientSequence), 32);
  // Placeholder for the snapshot block's length, filled in once the block is written.
  out.WriteBits(0, 16);
  const int32_t blockStart = out.bytePos;

  if (snapshot && client->state == CLIENT_IN_GAME) {
    const sSnapshot* base = nullptr;
    // Older than the 48 newest snapshots: not searched.
    const uint32_t held = snapshotCounter < uint32_t(kSnapshotRingSize) ? snapshotCounter : kSnapshotRingSize;
    const sSnapshot* oldest = snapshots[(snapshotCounter - held) % kSnapshotRingSize];
    // Unsigned offsets from the oldest held time test both ends at once. With 1000 to 3000 held,
    // 2500 gives 1500 and is searched; 900 wraps to a huge value and 3100 gives 2100, so both fall
    // back to the base snapshot.
    if (client->ackSnapshot != 0 && client->ackSnapshot - oldest->time <= snapshot->time - oldest->time)
      base = FindSnapshot(client->ackSnapshot);
    if (base) {
      // Tells the client how far back its base lies, such as 3000 - 2500 = 500. The other branch
      // writes 0 for baseSnapshot.
      out.WriteBits(int32_t((snapshot->time - base->time) & 0xFFFF), 16);
    } else {
      if (serverTime - client->lastBaseSnapshotTime <= kBaseSnapshotIntervalMs)
        return;  // messages stay queued for the next step
      client->lastBaseSnapshotTime = serverTime;
      g_Logger.Printf("[Warning] GameServer::Net_SendClientUpdate() using base snapshot\n");
      base = baseSnapshot;
      out.WriteBits(0, 16);
    }
    // Leaving here sends nothing, and since packing has not begun, both message queues stay as
    // they were.
    if (!Net_WriteSnapshotDelta(base, snapshot, &out)) return;
    out.WriteBytes(nullptr, 0);
  }
  const int32_t blockLength = out.bytePos - blockStart;
  // Low byte first, not counting the two length bytes themselves: a block of 300 bytes is stored
  // as 44, 1. Without a snapshot the length is 0.
  buffer[blockStart - 2] = uint8_t(blockLength);
  buffer[blockStart - 1] = uint8_t(blockLength >> 8);

  int32_t packedReliable = 0, packedUnreliable = 0;
  Net_PackMessages(&out, int32_t(serverTime), &client->reliableQueue, &packedReliable,
                   &client->unreliableQueue, &packedUnreliable);
  const bool ping = serverTime - client->lastPingBlockTime > kPingIntervalMs;
  out.WriteBit(ping);
  if (ping) {
    // Free records are written too, so a ping's place in the list is enough to tell whose it is.
    for (const sClient& c : clients)
      out.WriteBits(c.ping > kMaxPing ? kMaxPing : (c.ping < 0 ? 0 : c.ping), 10);
    client->lastPingBlockTime = serverTime;
  }
  const int32_t sent = Net_SendPacket(&client->channel, client->peerId, buffer, out.BytesUsed());
  if (sent > 0) Profiler_AddPerSecond("netServerSend", float(sent));
  // Unreliable messages go after one packing, whatever the send returned. Reliable ones stay
  // queued until Net_ProcessClientMessage sees their acknowledgement.
  ReleaseSentMessages(&client->unreliableQueue, packedUnreliable);
  Net_RestampMessages(&client->reliableQueue, packedReliable, int32_t(serverTime + 1));
}

void GameServer::Net_SendFarewell(sClient* client) {
  // Cleared even if the rate limit below stops the answer; the peer's next packet sets it again.
  client->farewellDue = false;
  // Its packets come many a second: one answer a second tells it as well.
  const uint32_t now = Net_GetTimeMs();
  // The unsigned difference survives a clock wrap: 50 after 4294967000 gives 346 ms. farewellSent
  // is needed because farewellMs means nothing before the first answer.
  if (client->farewellSent && now - client->farewellMs < kFarewellIntervalMs) return;
  client->farewellSent = true;
  client->farewellMs = now;
  if (Net_ShouldLogPeerFault(client->peerId, NETFAULT_MESSAGE))
    g_Logger.Printf(
        "[Warning] Client %d (peer %llu) was dropped and still sends: told it has left the game\n",
        client->index, (unsigned long long)client->peerId);
  // Its own index in the leave the others were sent: the one message a
  // client takes as "the server has let me go". A packet like any update.
  sNetMessage* m = Net_AllocMessage(SMSG_CLIENT_LEFT, int32_t(serverTime), nullptr, 0);
  if (!m) return;
  Net_AddToQueue(&client->reliableQueue, m);
  Net_FinishQueueing(m)->WriteBits(client->index, 8);
  Net_SendClientUpdate(client, nullptr);
  // Emptied without waiting for an acknowledgement, so the next farewell does not carry this leave
  // message as well.
  ReleaseSentMessages(&client->reliableQueue, client->reliableQueue.Count());
}

void GameServer::OnClientConnected(sClient* client, const char* name) {
  // A player without a name is shown by his place, as every player sees it.
  char byPlace[16];
  bool named = false;
  // A null, empty or all-space name leaves named false; index 0 then becomes "Player 1".
  for (const char* c = name; c && *c && !named; ++c) named = *c != ' ';
  if (!named) {
    snprintf(byPlace, sizeof(byPlace), "Player %d", client->index + 1);
    name = byPlace;
  }
  g_Logger.Printf("Client '%s' (index=%d, netId=%llu) connected\n", name, client->index,
                  (unsigned long long)client->peerId);
  // Must come before the queueing below: a returning peer's record may still be free, and
  // Net_QueueMessage would skip it.
  client->state = CLIENT_CONNECTED;
  Utils::CopyString(client->name, int(sizeof(client->name)), name);
  Net_QueueMessage(true, SMSG_CLIENT_INDEX, 1u << client->index, nullptr, 0)->WriteBits(client->index, 8);
  BitPacker* joined = Net_QueueMessage(true, SMSG_CLIENT_JOINED, kAllClients, nullptr, 0);
  joined->WriteBits(client->index, 8);
  joined->WriteString(client->name);
  for (const sClient& other : clients) {
    // The newcomer is already covered by the broadcast above. Clients still connecting are left
    // out, as they get their own broadcast when they reach this method.
    if (&other == client || (other.state != CLIENT_CONNECTED && other.state != CLIENT_IN_GAME)) continue;
    BitPacker* out = Net_QueueMessage(true, SMSG_CLIENT_JOINED, 1u << client->index, nullptr, 0);
    out->WriteBits(other.index, 8);
    out->WriteString(other.name);
  }
}

void GameServer::DisconnectClient(sClient* client) {
  if (!client || client->state == CLIENT_FREE) return;
  const uint32_t bit = 1u << client->index;
  // Multiplying by the bit shifts the flags to this client's place: index 2 gives 4, a shift of
  // two. Its deploy, hold and pause requests end with it.
  gameFlags &= ~((GAMEFLAG_DEPLOY | GAMEFLAG_HOLD | GAMEFLAG_PAUSE) * bit);
  // The leaver is masked out, so only the others are told here; a timed-out client may hear it
  // later through Net_SendFarewell.
  Net_QueueMessage(true, SMSG_CLIENT_LEFT, kAllClients & ~bit, nullptr, 0)->WriteBits(client->index, 8);
  client->Reset();
  if (runState != RUNSTATE_RUNNING) return;
  for (LinkedList<Human_Server>* n = LinkedList<Human_Server>::ClassList().first; n; n = n->next)
    if (n->owner->controllerMask == bit) n->owner->controllerMask = 1;
}
