// Kept plans: with keepPlans on, the player's plan of the map (each own
// trooper's and the escorted VIP's path, action waypoints and reserved
// entities) is kept in memory when it starts to run, redrawn at the next
// load of the same map and sent to the server once the troopers are deployed
// again. Never written to disk. With keepPlans off nothing is kept and
// nothing comes back.
#include <cstdlib>
#include <cstring>

#include "client/game_client.h"
#include "client/entities/actionwp_client.h"
#include "client/entities/human_client.h"
#include "client/editor/editor.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/gameplay/gameplay.h"
#include "core/log.h"
#include "core/options.h"
#include "core/os.h"
#include "core/utils.h"
#include "common/map/map.h"
#include "core/networkprotocol/bitpacker.h"

namespace {
constexpr uint32_t kPlanVersion = 2;
constexpr int32_t kMaxReservedIds = 255;
constexpr int32_t kReservedIdBits = 12;
constexpr uint32_t kMaxNetworkedId = 4095;
constexpr float kMatchDistance = 0.5f;
// A block goes to the server in one reliable message, which must fit one
// client packet: the packet's header (its time, the last sequence and the
// acknowledged snapshot), the message block's count byte, the message's own
// overhead and the human's id and flag bit before the block. A bigger
// message would wait at the head of the reliable queue for ever.
constexpr int32_t kClientPacketHeader = 12;
constexpr int32_t kPlanBlockPrefix = 5;
constexpr int32_t kMaxPlanBlock =
    kNetMaxMessageSize - kClientPacketHeader - 1 - kMessageOverhead - kPlanBlockPrefix;

void PutU32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24);
}

uint32_t MapHash(const Map* map) { return map ? Utils::HashName(map->GetFilePath()) : 0u; }
float MapWidth(const Map* map) { return map ? float(map->terrainWidth) : 0.0f; }
float MapHeight(const Map* map) { return map ? float(map->terrainHeight) : 0.0f; }

// One human's record, every field on a byte boundary. False when the buffer ran out.
bool WriteRecord(GameClient* client, BitPacker* out, Human_Client* human) {
  out->WriteVector3Raw(human->GetPosition());
  const int32_t recordSizeAt = out->bytePos;
  out->WriteBits(0, 32);
  const int32_t pathSizeAt = out->bytePos;
  out->WriteBits(0, 32);
  const int32_t pathStart = out->bytePos;
  human->mainPath.Write(out, MapWidth(client->map), MapHeight(client->map));
  out->WriteBytes(nullptr, 0);
  if (out->writeError) return false;
  PutU32(out->data + pathSizeAt, uint32_t(out->bytePos - pathStart));

  const int32_t actionCountAt = out->bytePos;
  out->WriteBits(0, 32);
  uint32_t actions = 0;
  for (LinkedList<ActionWP_Client>* n = LinkedList<ActionWP_Client>::ClassList().first; n; n = n->next) {
    const sActionWPData& a = n->owner->action;
    if (a.type == ACTIONWP_IGNORE || a.ownerId != human->GetId()) continue;
    if (!dynamic_cast<Human_Client*>(client->GetEntity(a.ownerId))) continue;
    a.Write(out);
    ++actions;
  }
  out->WriteBytes(nullptr, 0);
  const int32_t idCountAt = out->bytePos;
  out->WriteBits(0, 8);
  int32_t ids = 0;
  for (LinkedList<Entity_Client>* n = client->entityList.first; n && ids < kMaxReservedIds; n = n->next) {
    const Entity_Client* e = n->owner;
    // Local entities exist only here: the server has nothing of that id.
    if (e->GetReservedBy() != human->GetId() || e->GetId() == 0 || e->GetId() > kMaxNetworkedId) continue;
    out->WriteBits(int32_t(e->GetId()), kReservedIdBits);
    ++ids;
  }
  out->WriteBytes(nullptr, 0);
  if (out->writeError) return false;
  PutU32(out->data + actionCountAt, actions);
  out->data[idCountAt] = uint8_t(ids);
  PutU32(out->data + recordSizeAt, uint32_t(out->bytePos - pathSizeAt));
  return true;
}

// The men whose plans the player keeps: his own troopers (exactly his bit,
// no excluded kind) and the VIP who takes a path with them, whom every
// player commands. A Try again brings back the VIP's path with theirs.
bool IsSharedVIP(const Human_Client* h, uint32_t own) {
  return Gameplay_IsVIPWhoTakesAPath(h->GetHumanTemplate()) && (h->controllerMask & own) != 0;
}
bool PlansFor(const Human_Client* h, uint32_t own) {
  return (h->controllerMask == own && !Human_Client::IsExcludedKind(h->entityTemplate)) || IsSharedVIP(h, own);
}

// A man every player commands is sent for by one of them: the player of the
// lowest index in the game (the host in co-op; alone, this player).
bool SendsSharedPlans(const GameClient* client) {
  for (int32_t i = 0; i < GameClient::kMaxPlayers; ++i)
    if (client->connection.players[i].connected) return i == client->connection.ownPlayerIndex;
  return true;
}

// The man a record stands for, at its place: to send, one of his own
// troopers or the VIP; to redraw, a man every player commands.
Human_Client* FindPlanHuman(const Vector3& at, uint32_t own, bool send) {
  for (LinkedList<Human_Client>* n = LinkedList<Human_Client>::ClassList().first; n; n = n->next) {
    Human_Client* h = n->owner;
    const bool his = send ? h->controllerMask == own || IsSharedVIP(h, own) : h->controllerMask == kAllClients;
    if (his && (h->GetPosition() - at).Length() < kMatchDistance) return h;
  }
  return nullptr;
}

void QueuePlanBlock(GameClient* client, uint32_t humanId, bool actions, const uint8_t* block, int32_t size) {
  const int32_t capacity = size + 8;
  void* buffer = malloc(size_t(capacity));
  BitPacker* out = client->Net_QueueMessage(true, GameClient::CCMD_LOAD_PLAN, kAllClients, buffer, capacity);
  out->WriteBits(int32_t(humanId), 32);
  out->WriteBit(actions);
  out->WriteBytes(block, size);
}
}  // namespace

void GameClient::SavePlan() {
  if (!g_Options.keepPlans || !planBuffer) return;
  const uint64_t start = OS_GetTimeMicroseconds();
  BitPacker out;
  out.Init(planBuffer, kPlanBufferSize);
  out.quiet = true;  // a full buffer is reported below, once
  out.WriteBits(int32_t(kPlanVersion), 32);
  out.WriteBits(int32_t(MapHash(map)), 32);
  int32_t size = out.bytePos;
  const uint32_t own = 1u << (connection.ownPlayerIndex & 3);
  for (LinkedList<Human_Client>* n = LinkedList<Human_Client>::ClassList().first; n; n = n->next) {
    Human_Client* h = n->owner;
    if (!PlansFor(h, own)) continue;
    if (!WriteRecord(this, &out, h)) {
      const Vector3& p = h->GetPosition();
      g_Logger.Printf("[Warning] GameClient::SavePlan() the plan is full; it ends before the human at %.1f %.1f\n",
                      p.x, p.z);
      break;
    }
    size = out.bytePos;
  }
  planSize = size;
  const uint32_t ms = uint32_t((OS_GetTimeMicroseconds() - start) / 1000u);
  g_Logger.Printf("GameClient::SavePlan() took %u msec and has %d bytes\n", ms, planSize);
}

void GameClient::LoadPlan(int32_t send) {
  // Unticked, no kept plan comes back; the last one kept waits for the tick again.
  if (!g_Options.keepPlans || planSize <= 0 || !planBuffer || g_Editor || !map) return;
  BitPacker in;
  in.Init(planBuffer, planSize);
  const uint32_t version = in.ReadBits(32);
  const uint32_t hash = in.ReadBits(32);
  if (in.readError || version != kPlanVersion || hash != MapHash(map)) return;
  const uint32_t own = 1u << (connection.ownPlayerIndex & 3);
  while (in.bytePos < planSize) {
    const Vector3 at = in.ReadVector3Raw();
    const uint32_t recordSize = in.ReadBits(32);
    const int32_t pathSizeAt = in.bytePos;
    const uint32_t pathSize = in.ReadBits(32);
    if (in.readError) break;
    const int64_t end = int64_t(pathSizeAt) + recordSize;
    const int64_t pathEnd = int64_t(in.bytePos) + pathSize;
    if (end > planSize) {
      g_Logger.Printf("[Error] BitPacker::ReadBytes() overflowing max size of %d bytes while trying to read %d bytes\n",
                      planSize, int32_t(recordSize));
      break;  // a record past the plan: nothing after it can be found
    }
    // A path block that overruns its own record costs only that record: the
    // next one starts where the record's size says.
    const bool pathFits = pathEnd <= end;
    const uint8_t* pathBlock = planBuffer + in.bytePos;
    const uint8_t* actionBlock = planBuffer + (pathFits ? pathEnd : end);
    const int32_t actionSize = pathFits ? int32_t(end - pathEnd) : 0;
    Human_Client* human = pathFits ? FindPlanHuman(at, own, send != 0) : nullptr;
    if (!human || int32_t(pathSize) > kMaxPlanBlock || (send && actionSize > kMaxPlanBlock)) {
      g_Logger.Printf("[Error] %s() cannot load plan for human at %.1f %.1f, size %d\n", "GameClient::LoadPlan",
                      at.x, at.z, int32_t(recordSize));
    } else if (send && IsSharedVIP(human, own) && human->controllerMask != own && !SendsSharedPlans(this)) {
      // Another player sends this man's plan: the server gets it once.
    } else if (send) {
      QueuePlanBlock(this, human->GetId(), false, pathBlock, int32_t(pathSize));
      QueuePlanBlock(this, human->GetId(), true, actionBlock, actionSize);
    } else {
      BitPacker path;
      path.Init(const_cast<uint8_t*>(pathBlock), int32_t(pathSize));
      human->mainPath.ReadAndRebuild(&path, MapWidth(map), MapHeight(map));
    }
    in.bytePos = int32_t(end);
    in.bitPos = 0;
  }
}
