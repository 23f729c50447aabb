/*
 * Holds what the client and the server game share: entity slots, pooled messages, packet blocks,
 * the link between two games of one process, and position coding. An outgoing message starts with
 * one reference, gains one per queue, and gets its payload written after Net_FinishQueueing drops
 * the first. Net_PackMessages copies queued messages into a packet but leaves them queued until
 * they are released, for instance by acknowledged stamp. A packet for destination 0 goes into the
 * sender's own ring, from which the paired game takes it in Net_ReceivePackets. The static
 * position helpers read the map through g_CurrentGame, so the right game must be current first.
 */
#include "common/game_common/game_common.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/collisionworld/collisionworld.h"
#include "common/entity_common/entity_common.h"
#include "core/log.h"
#include "core/netglobals.h"
#include "core/os.h"
#include "core/random.h"
#include "common/map/map.h"
#include "core/networkprotocol/networkprotocol.h"
#include "common/pathfinder/pathfinder.h"

// Null is allowed: the position helpers then fall back to default bounds, and DeliverPacket uses
// the game passed to it.
GameCommon* g_CurrentGame = nullptr;

namespace {
// A game waiting for the other game of the process.
GameCommon* g_UnpairedGame = nullptr;

// Packets taken from the peer transport per receive; the rest waits for the
// next frame, so a flood cannot hold the game thread.
constexpr int32_t kMaxPeerPacketsPerReceive = 256;

// Writer and reader must use the same step, or positions decode wrongly. The 7 metre height range
// splits into about 1167 steps.
constexpr float kPositionStep = 0.006f;
}  // namespace

GameCommon::GameCommon() : loopbackDraws(Random_NewSeed()) {
  messagePool = new sNetMessage[kMessagePoolSize];
  // The last slot ends up at the head.
  for (int32_t i = 0; i < kMessagePoolSize; ++i) {
    messagePool[i].poolNext = freeList;
    freeList = &messagePool[i];
  }
  pathfinder = new Pathfinder;
  // The first game parks itself; the second finds it and pairs, and the pairing clears
  // g_UnpairedGame, so a third would wait again.
  if (g_UnpairedGame) {
    Net_SetLoopbackPeer(g_UnpairedGame);
  } else {
    g_UnpairedGame = this;
  }
}

GameCommon::~GameCommon() {
  if (g_UnpairedGame == this) g_UnpairedGame = nullptr;
  // The other game waits for the next one created (a restarted server, say).
  GameCommon* orphan = loopbackPeer;
  // Unlinking comes before any freeing, so the peer no longer reads this game's ring. The call
  // clears loopbackPeer, which is why the peer was copied first.
  Net_SetLoopbackPeer(nullptr);
  if (orphan && !g_UnpairedGame) g_UnpairedGame = orphan;
  if (g_CurrentGame == this) g_CurrentGame = nullptr;
  delete collisionWorld;
  collisionWorld = nullptr;
  delete pathfinder;
  pathfinder = nullptr;
  // The mission statistics go with the members, after the message pool.
  for (int32_t i = 0; i < kMessagePoolSize; ++i) free(messagePool[i].heapBuffer);
  delete[] messagePool;
  // Extra messages pass through the free list like pool slots, but this array owns them, so each
  // is deleted once whether it is free or still queued.
  for (sNetMessage* m : extraMessages) {
    free(m->heapBuffer);
    delete m;
  }
}

void GameCommon::UnloadMap() {
  unloading = true;
  for (int32_t i = 0; i < kMaxEntities; ++i) {
    Entity_Common* entity = entities[i];
    // The slot is emptied before the delete, so a lookup from inside the destructor finds null and
    // not a half-destroyed entity. The map is deleted after the entities, so it still exists while
    // they go.
    entities[i] = nullptr;
    delete entity;
  }
  networkIdCursor = 0;
  localIdCursor = 0;
  delete map;
  map = nullptr;
  runState = RUNSTATE_WAITING;
  gameFlags = 0;
  gameTime = 0;
  unloading = false;
}

// ---------------------------------------------------------------------------
// Entity ids

uint32_t GameCommon::NewEntityId(bool local) {
  // Searches one pool as a ring from its cursor and returns an id without claiming the slot; that
  // takes RegisterEntity. Moving the cursor past the id keeps the next call from offering it again
  // at once. With a size of 8, cursor 6 and slot 6 taken, index 7 is returned and the cursor wraps
  // to 0, with a warning.
  const uint32_t base = local ? kLocalIdBase : kNetworkedIdBase;
  const uint32_t size = local ? kLocalIdPoolSize : kNetworkedIdPoolSize;
  uint32_t& cursor = local ? localIdCursor : networkIdCursor;
  for (uint32_t i = cursor; i < cursor + size; ++i) {
    uint32_t index = i % size;
    // Index 0 of a pool is not handed out, so the search tries 1 in its place. A result of 0 is
    // left to mean failure.
    if (index == 0) index = 1;
    if (entities[base + index]) continue;
    const uint32_t next = (index + 1) % size;
    if (next < cursor) g_Logger.Printf("[Warning] GameCommon::NewEntityId() max entity ID reached, wrapping around.\n");
    cursor = next;
    return base + index;
  }
  g_Logger.Printf("[Error] GameCommon::NewEntityId(%s) no free entities left, entire pool of %u entities is full\n",
                  local ? "true" : "false", size);
  return 0;
}

bool GameCommon::HasFreeEntityId(bool local) const {
  const uint32_t base = local ? kLocalIdBase : kNetworkedIdBase;
  const uint32_t size = local ? kLocalIdPoolSize : kNetworkedIdPoolSize;
  // Starts at 1 to agree with NewEntityId, and leaves the cursor alone.
  for (uint32_t index = 1; index < size; ++index)
    if (!entities[base + index]) return true;
  return false;
}

void GameCommon::RegisterEntity(uint32_t id, Entity_Common* entity) {
  if (id == 0 || id >= uint32_t(kMaxEntities)) {
    g_Logger.Printf("[Error] GameCommon::RegisterEntity() invalid entity id %u\n", id);
    return;
  }
  // Registering the same entity again under its id is accepted silently. A different one is
  // reported and then takes the slot all the same.
  if (entities[id] && entities[id] != entity) {
    const char* text =
        g_Logger.Printf("[Error] Entity id %u is duplicated! You need to fix it by editing the map.xml file\n", id);
    OS_ERRORBOX(text);
  }
  entities[id] = entity;
}

void GameCommon::UnregisterEntity(uint32_t id, const Entity_Common* entity) {
  // The pointer comparison matters after a duplicate id: the entity that lost the slot cannot
  // clear the entry of the one that replaced it.
  if (id < uint32_t(kMaxEntities) && entities[id] == entity) entities[id] = nullptr;
}

// ---------------------------------------------------------------------------
// Messages

GameCommon::sNetMessage* GameCommon::Net_AllocMessage(int32_t type, int32_t stamp, void* buffer,
                                                      int32_t capacity) {
  // Takes ownership of buffer, which must come from malloc because it is released with free. The
  // single starting reference is the caller's and is dropped by Net_FinishQueueing.
  sNetMessage* m = freeList;
  if (m) {
    freeList = m->poolNext;
  } else {
    if (!poolMayGrow) {
      // The buffer is already owned here, so it is freed on failure too. Callers may pass the null
      // result on, since Net_AddToQueue and Net_FinishQueueing accept it.
      free(buffer);
      return nullptr;
    }
    m = new sNetMessage;
    extraMessages.Add(m);
  }
  m->poolNext = nullptr;
  m->heapBuffer = nullptr;
  m->payload.Init(m->inlineBuffer, kMessageInlineSize);
  m->references = 1;
  m->type = type;
  m->stamp = stamp;
  if (buffer) {
    m->heapBuffer = buffer;
    m->payload.Init(buffer, capacity > 0 ? capacity : 0);
  }
  return m;
}

void GameCommon::Net_AddToQueue(MessageQueue* queue, sNetMessage* message) {
  if (!queue || !message) return;
  queue->Add(message);
  ++message->references;
}

BitPacker* GameCommon::Net_FinishQueueing(sNetMessage* message) {
  if (!message) return Net_ScratchStream();
  // Must be read before the release. A message in two queues has 3 references here and 2
  // afterwards, and its one payload serves both queues. In no queue, it drops from 1 to 0 and
  // returns to the free list, so the caller writes into the scratch stream instead.
  const bool taken = message->references > 1;
  ReleaseMessage(message);
  return taken ? &message->payload : Net_ScratchStream();
}

BitPacker* GameCommon::Net_ScratchStream() {
  // As large as a whole message, so writes meant for nobody never log an overflow.
  static uint8_t buffer[16384];
  static BitPacker stream;
  // All callers share this one buffer and each call rewinds it, so what was written lasts only
  // until the next call.
  stream.Init(buffer, sizeof(buffer));
  return &stream;
}

void GameCommon::ReleaseMessage(sNetMessage* message) {
  if (!message) return;
  if (--message->references > 0) return;
  free(message->heapBuffer);
  message->heapBuffer = nullptr;
  message->type = -1;
  message->stamp = -1;
  message->poolNext = freeList;
  freeList = message;
}

int32_t GameCommon::Net_FreeMessageCount() const {
  int32_t n = 0;
  for (const sNetMessage* m = freeList; m; m = m->poolNext) ++n;
  return n;
}

void GameCommon::ReleaseSentMessages(MessageQueue* queue, int32_t n) {
  if (!queue || n <= 0) return;
  const int32_t count = queue->Count();
  if (n > count) n = count;
  // References are dropped before the shift overwrites the pointers. With 5 messages and n = 2,
  // items 2 to 4 move to 0 to 2 and two entries are cut from the end, which keeps the send order.
  for (int32_t i = 0; i < n; ++i) ReleaseMessage((*queue)[i]);
  sNetMessage** items = queue->Data();
  for (int32_t i = n; i < count; ++i) items[i - n] = items[i];
  for (int32_t i = 0; i < n; ++i) queue->RemoveAt(queue->Count() - 1);
}

void GameCommon::Net_ReleaseAcknowledged(MessageQueue* queue, uint32_t acknowledged) {
  if (!queue) return;
  // Stops at the first newer stamp, so the queue must be in ascending stamp order. A stamp of -1
  // compares as 4294967295 and holds the scan, unless acknowledged is that same value.
  int32_t n = 0;
  while (n < queue->Count() && uint32_t((*queue)[n]->stamp) <= acknowledged) ++n;
  ReleaseSentMessages(queue, n);
}

void GameCommon::Net_RestampMessages(MessageQueue* queue, int32_t from, int32_t stamp) {
  if (!queue) return;
  // The stamp belongs to the message, not to the queue, so a message held by several queues
  // changes for all of them.
  for (int32_t i = from < 0 ? 0 : from; i < queue->Count(); ++i) (*queue)[i]->stamp = stamp;
}

void GameCommon::Net_PackMessages(BitPacker* packet, int32_t packetSequence, MessageQueue* first,
                                  int32_t* packedFirst, MessageQueue* second, int32_t* packedSecond) {
  // Aligns the stream to a whole byte, because the count is patched into data[countPos] at the
  // end, once it is known.
  packet->WriteBytes(nullptr, 0);
  const int32_t countPos = packet->bytePos;
  packet->WriteBits(0, 8);
  int32_t total = 0;
  MessageQueue* queues[2] = {first, second};
  int32_t* packed[2] = {packedFirst, packedSecond};
  for (int32_t q = 0; q < 2; ++q) {
    int32_t done = 0;
    if (queues[q] && countPos < packet->maxBytes) {
      for (sNetMessage* m : *queues[q]) {
        // The limit covers both queues together and must not exceed 255, as the count is stored in
        // one byte.
        if (total >= kMaxMessagesPerBlock) break;
        const int32_t size = m->PayloadSize();
        // Stopping, rather than skipping to a smaller message, keeps the packed ones a prefix of
        // the queue, which is the form ReleaseSentMessages removes. The second queue still gets
        // its try at the remaining room.
        if (packet->maxBytes - packet->bytePos < size + kMessageOverhead) break;
        packet->WriteBits(m->type & ((1 << kMessageTypeBits) - 1), kMessageTypeBits);
        // Sends the age instead of the stamp: packet 105 with stamp 103 writes 2. Unsigned
        // subtraction keeps this right when the sequence wraps.
        packet->WriteVarUInt(uint32_t(packetSequence) - uint32_t(m->stamp));
        packet->WriteVarUInt(uint32_t(size));
        packet->WriteBytes(m->payload.data, size);
        ++done;
        ++total;
      }
    }
    if (packed[q]) *packed[q] = done;
  }
  if (countPos < packet->maxBytes) packet->data[countPos] = uint8_t(total);
}

// ---------------------------------------------------------------------------
// Message blocks

bool NetMessageBlockReader::Begin(BitPacker* in, uint64_t sender) {
  in_ = in;
  sender_ = sender;
  read_ = 0;
  count_ = 0;
  failed_ = false;
  // Aligns to a byte as Net_PackMessages does before it writes the count.
  in->ReadBytes(nullptr, 0);
  if (in->BitsLeft() < 8) {
    failed_ = true;
    if (Net_ShouldLogPeerFault(sender, NETFAULT_MESSAGE))
      g_Logger.Printf("[Error] BitPacker::ReadBits() overflowing max size of %d bytes!\n", in->maxBytes);
    return false;
  }
  count_ = int32_t(in->ReadBits(8));
  return true;
}

bool NetMessageBlockReader::Next(int32_t* type, uint32_t* age, BitPacker* payload) {
  // A failure is final for the block: once a header or size is bad, the next message start is
  // unknown, so further calls return false until Begin.
  if (!in_ || failed_ || read_ >= count_) return false;
  const bool wasQuiet = in_->quiet;
  // Quiet mode leaves the reporting of a cut header to the limited log below. The error flag is
  // cleared so that headerCut speaks for this header alone, and an earlier error is merged back
  // afterwards.
  in_->quiet = true;
  const bool hadError = in_->readError;
  in_->readError = false;
  *type = int32_t(in_->ReadBits(kMessageTypeBits));
  *age = in_->ReadVarUInt();
  const uint32_t size = in_->ReadVarUInt();
  const bool headerCut = in_->readError;
  in_->readError = hadError || headerCut;
  in_->quiet = wasQuiet;
  if (headerCut) {
    failed_ = true;
    if (Net_ShouldLogPeerFault(sender_, NETFAULT_MESSAGE))
      g_Logger.Printf("[Error] BitPacker::ReadBits() overflowing max size of %d bytes!\n", in_->maxBytes);
    return false;
  }
  // The payload begins on a whole byte: at byte 10, bit 3, it starts at byte 11. The 64-bit
  // comparison keeps a huge size sent by a peer from turning negative and passing.
  const int64_t start = in_->bitPos != 0 ? in_->bytePos + 1 : in_->bytePos;
  if (int64_t(size) > int64_t(in_->maxBytes) - start) {
    failed_ = true;
    in_->readError = true;
    if (Net_ShouldLogPeerFault(sender_, NETFAULT_MESSAGE))
      g_Logger.Printf("[Error] BitPacker::ReadBytes() overflowing max size of %d bytes while trying to read %d bytes\n",
                      in_->maxBytes, int32_t(size));
    return false;
  }
  // The payload is a view into the packet, not a copy, so it is valid only as long as the packet's
  // buffer.
  payload->Init(in_->data + start, int32_t(size));
  payload->quiet = in_->quiet;
  // Skips the whole payload here, so the next header is found even if the caller reads only part
  // of it.
  in_->ReadBytes(nullptr, int32_t(size));
  ++read_;
  return true;
}

// ---------------------------------------------------------------------------
// Packets and the loop-back ring

namespace {
int32_t DeliverPacket(void* user, uint64_t destination, const uint8_t* packet, int32_t size) {
  if (destination != 0) {
    if (!g_PeerTransport) return 0;
    return g_PeerTransport->SendPacket(destination, packet, size) ? size : 0;
  }
  // The current game takes precedence over the one passed as user. The packet enters the sender's
  // ring, not the receiver's.
  GameCommon* sender = g_CurrentGame ? g_CurrentGame : static_cast<GameCommon*>(user);
  return sender->Net_LoopbackSend(packet, size);
}

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
}  // namespace

int32_t GameCommon::Net_SendPacket(NetworkChannel* channel, uint64_t destination, const void* message,
                                   int32_t size) {
  return Net_SendMessage(channel, destination, message, size, DeliverPacket, this);
}

int32_t GameCommon::Net_LoopbackSend(const void* packet, int32_t size) {
  if (!packet || size <= 0 || size > int32_t(sizeof(loopback[0].data))) return 0;
  // The counters run on without being reduced to the ring size, so their unsigned difference is
  // the fill level even after a wrap: write count 2 and read count 4294967295 give 3.
  if (loopbackWriteCount - loopbackReadCount >= uint32_t(kLoopbackRingSize)) {
    g_Logger.Printf("[Warning] %s dropping (loopback full)\n", "GameCommon::Net_SendPacket");
    return 0;
  }
  sLoopbackPacket& slot = loopback[loopbackWriteCount % kLoopbackRingSize];
  memcpy(slot.data, packet, size_t(size));
  slot.length = size;
  ++loopbackWriteCount;
  Random_EngineScope draws(loopbackDraws);
  const int32_t lo = Clamp(g_NetLatencyMinMs, 0, 999);
  const int32_t hi = Clamp(g_NetLatencyMaxMs, 0, 999);
  // A minimum above the maximum wins: 80 and 20 give a delay of 80.
  slot.dueTimeMs = Net_GetTimeMs() + uint32_t(Random_IntInRange(lo, hi < lo ? lo : hi));
  const int32_t loss = Clamp(g_NetPacketLossPercent, 0, 100);
  // A lost packet still counts as sent; the next one reuses its slot.
  if (loss > 0 && Random_Int(100) < loss) --loopbackWriteCount;
  return size;
}

void GameCommon::Net_SetLoopbackPeer(GameCommon* other) {
  if (loopbackPeer == other) return;
  // Keeps links mutual. If A-B and C-D are pairs and A is linked to C, then B and D both end up
  // without a peer. Passing null only unlinks.
  if (loopbackPeer && loopbackPeer->loopbackPeer == this) loopbackPeer->loopbackPeer = nullptr;
  loopbackPeer = other;
  if (other) {
    if (other->loopbackPeer && other->loopbackPeer != this) other->loopbackPeer->loopbackPeer = nullptr;
    other->loopbackPeer = this;
    if (g_UnpairedGame == other || g_UnpairedGame == this) g_UnpairedGame = nullptr;
  }
}

void GameCommon::Net_ReceivePackets(bool useNetwork) {
  if (GameCommon* other = loopbackPeer) {
    const uint32_t now = Net_GetTimeMs();
    while (other->loopbackReadCount != other->loopbackWriteCount) {
      // The signed difference below survives a wrap of the millisecond clock: due time 5 against
      // now 4294967290 gives 11, so the packet still waits.
      const sLoopbackPacket& slot = other->loopback[other->loopbackReadCount % kLoopbackRingSize];
      // In send order: a later packet never overtakes one that is not due yet.
      if (int32_t(slot.dueTimeMs - now) > 0) break;
      ++other->loopbackReadCount;
      Net_OnRawMessageReceived(0, slot.data, slot.length);
    }
  }
  if (!useNetwork || !g_PeerTransport) return;
  uint8_t buffer[kNetMaxPacketSize];
  for (int32_t i = 0; i < kMaxPeerPacketsPerReceive; ++i) {
    int32_t size = 0;
    uint64_t sender = 0;
    if (!g_PeerTransport->ReadPacket(buffer, sizeof(buffer), &size, &sender)) break;
    // Sender 0 means the loop-back game; no peer may claim it.
    if (sender == 0 || size <= 0) continue;
    if (size > kNetMaxPacketSize) size = kNetMaxPacketSize;
    Net_OnRawMessageReceived(sender, buffer, size);
  }
}

// ---------------------------------------------------------------------------
// Positions

void GameCommon::GetPositionBounds(float* halfX, float* halfZ) {
  // Sender and receiver need the same map size, since ranged floats are coded against these
  // bounds. A width of 101 gives 101 / 2 + 2 = 52, and no map gives 2. The warning appears once
  // per game.
  if (!map && !noMapLogged) {
    noMapLogged = true;
    g_Logger.Printf("[Warning] GameCommon::Net_WritePosition() no map loaded, using a map of 0 x 0 metres\n");
  }
  // Whole metres; a negative size counts as 0.
  const int32_t width = map && map->terrainWidth > 0 ? map->terrainWidth : 0;
  const int32_t height = map && map->terrainHeight > 0 ? map->terrainHeight : 0;
  *halfX = float(width / 2 + 2);
  *halfZ = float(height / 2 + 2);
}

void GameCommon::Net_WritePosition(BitPacker* out, const Vector3& position) {
  float hx = 2.0f, hz = 2.0f;
  if (g_CurrentGame) g_CurrentGame->GetPositionBounds(&hx, &hz);
  out->WriteRangedFloat(position.x, -hx, hx, kPositionStep);
  out->WriteRangedFloat(position.y, -3.0f, 4.0f, kPositionStep);
  out->WriteRangedFloat(position.z, -hz, hz, kPositionStep);
}

void GameCommon::Net_MapBox(Vector3* lo, Vector3* hi) {
  // Whole metres as the wire positions use them; a size no grid can hold is
  // no map at all.
  // No map to bound to: as far as the collision world holds.
  const Map* m = g_CurrentGame ? g_CurrentGame->map : nullptr;
  const bool sized = m && Pathfinder::IsValidMapSize(m->terrainWidth, m->terrainHeight);
  const float hx = sized ? float(m->terrainWidth / 2) + kPeerMapMargin : CollisionWorld::kMaxCoordinate;
  const float hz = sized ? float(m->terrainHeight / 2) + kPeerMapMargin : CollisionWorld::kMaxCoordinate;
  *lo = Vector3(-hx, kPeerMinHeight, -hz);
  *hi = Vector3(hx, kPeerMaxHeight, hz);
}

bool GameCommon::Net_InMap2D(float x, float z) {
  Vector3 lo, hi;
  Net_MapBox(&lo, &hi);
  // Written so that NaN fails every comparison.
  return x >= lo.x && x <= hi.x && z >= lo.z && z <= hi.z;
}

namespace {
// Written so that NaN fails every comparison.
bool InBox(const Vector3& p, const Vector3& lo, const Vector3& hi) {
  return p.x >= lo.x && p.x <= hi.x && p.y >= lo.y && p.y <= hi.y && p.z >= lo.z && p.z <= hi.z;
}
}  // namespace

bool GameCommon::Net_InMap(const Vector3& p) {
  Vector3 lo, hi;
  Net_MapBox(&lo, &hi);
  return InBox(p, lo, hi);
}

Vector3 GameCommon::Net_ClipToMap(const Vector3& from, const Vector3& to) {
  Vector3 lo, hi;
  Net_MapBox(&lo, &hi);
  // An end inside is returned unchanged, wherever the start lies.
  if (InBox(to, lo, hi)) return to;
  const float a[3] = {from.x, from.y, from.z};
  const float b[3] = {to.x, to.y, to.z};
  const float l[3] = {lo.x, lo.y, lo.z};
  const float h[3] = {hi.x, hi.y, hi.z};
  // The largest part of the segment whose end stays inside on every axis.
  float t = 1.0f;
  // Shortening the segment keeps its direction, where clamping each axis would bend it. With an x
  // limit of 50, going from x 40, z 0 to x 60, z 10 gives t = 0.5 and ends at x 50, z 5. The tests
  // on d also rule out a division by zero.
  for (int i = 0; i < 3; ++i) {
    const float d = b[i] - a[i];
    if (b[i] > h[i] && d > 0.0f) t = std::min(t, (h[i] - a[i]) / d);
    if (b[i] < l[i] && d < 0.0f) t = std::min(t, (l[i] - a[i]) / d);
  }
  if (!(t > 0.0f)) t = 0.0f;  // a start outside, or a segment that is not finite
  float p[3];
  for (int i = 0; i < 3; ++i) {
    // An infinite end gives t = 0, and infinity times 0 is NaN, so that axis takes the middle
    // value below.
    const float v = a[i] + (b[i] - a[i]) * t;
    // The last rounding may land a hair outside; a value that is not finite
    // becomes the box's middle rather than something the peer refuses.
    p[i] = std::isfinite(v) ? std::clamp(v, l[i], h[i]) : (l[i] + h[i]) * 0.5f;
  }
  return Vector3(p[0], p[1], p[2]);
}

bool GameCommon::Net_SaneLength(float v) {
  const Map* m = g_CurrentGame ? g_CurrentGame->map : nullptr;
  const bool sized = m && Pathfinder::IsValidMapSize(m->terrainWidth, m->terrainHeight);
  if (!sized) return v >= 0.0f && v <= 2.0f * CollisionWorld::kMaxCoordinate;
  // Width plus height is a cheap upper limit for the map's diagonal: 300 by 400 gives 700 against
  // 500. NaN fails both comparisons and is refused.
  return v >= 0.0f && v <= float(m->terrainWidth + m->terrainHeight) + 2.0f * kPeerMapMargin;
}

Vector3 GameCommon::Net_ReadPosition(BitPacker* in) {
  float hx = 2.0f, hz = 2.0f;
  if (g_CurrentGame) g_CurrentGame->GetPositionBounds(&hx, &hz);
  // Read in separate statements because the order x, y, z must match Net_WritePosition, and
  // constructor arguments have no fixed order of evaluation.
  Vector3 p;
  p.x = in->ReadRangedFloat(-hx, hx, kPositionStep);
  p.y = in->ReadRangedFloat(-3.0f, 4.0f, kPositionStep);
  p.z = in->ReadRangedFloat(-hz, hz, kPositionStep);
  return p;
}
