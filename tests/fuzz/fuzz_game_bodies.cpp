#include "fuzz_game_bodies.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "client/entities/entity_client.h"
#include "client/entities/human_client.h"
#include "client/game_client.h"
#include "common/entitytemplates/entitytemplate.h"
#include "common/game_common/game_common.h"
#include "common/human_snapshot/human_snapshot.h"
#include "core/networkprotocol/bitpacker.h"
#include "core/networkprotocol/networkprotocol.h"
#include "core/networkprotocol/snapshot.h"
#include "fuzz_game_world.h"
#include "server/game_server/game_server.h"

using namespace fuzzgame;

namespace {
constexpr size_t kMaxUpdates = 48;
constexpr size_t kMaxMessages = 32;

void Check(bool ok, const char* what) {
  if (ok) return;
  fprintf(stderr, "fuzz invariant broken: %s\n", what);
  abort();
}

uint32_t Le32(const std::vector<uint8_t>& f) {
  return uint32_t(f[0]) | uint32_t(f[1]) << 8 | uint32_t(f[2]) << 16 | uint32_t(f[3]) << 24;
}
void SetLe32(std::vector<uint8_t>* f, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*f)[size_t(i)] = uint8_t(v >> (8 * i));
}

// Sequence numbers as the input has them, moved on to follow `next`: their
// order (repeats and reversals included) stays what the input says.
void Rebase(std::vector<std::vector<uint8_t>>* frames, uint32_t next) {
  bool first = true;
  uint32_t start = 0;
  for (auto& f : *frames) {
    if (f.size() < 4) continue;
    if (first) start = Le32(f), first = false;
    SetLe32(&f, next + (Le32(f) - start));
  }
}

// Each message of the frame's block (behind `headerBits` of header, and the
// snapshot block of a server update): its type and writable payload bytes.
template <typename Fn>
void ForEachMessage(std::vector<uint8_t>* frame, int32_t headerBits, bool snapshotBlock, Fn fn) {
  BitPacker in;
  in.Init(frame->data(), int32_t(frame->size()));
  in.quiet = true;
  for (int32_t bits = headerBits; bits > 0; bits -= 32) in.ReadBits(bits < 32 ? bits : 32);
  if (snapshotBlock) {
    in.ReadBytes(nullptr, 0);
    const int32_t length = int32_t(in.ReadBits(16));
    if (in.readError || length > in.maxBytes - in.bytePos) return;
    in.bytePos += length;
  }
  if (in.readError) return;
  NetMessageBlockReader block;
  if (!block.Begin(&in, 1)) return;
  int32_t type = 0;
  uint32_t age = 0;
  BitPacker payload;
  while (block.Next(&type, &age, &payload)) fn(type, payload.data, payload.maxBytes);
}

// ---------------------------------------------------------------------------
// The client reading a remote host

struct sClientRig {
  int32_t counter = 0;
  uint32_t flags = 0;
  int32_t ownPlayerIndex = 0;
  GameClient::sPlayerSlot players[GameClient::kMaxPlayers];
  std::set<const Entity_Client*> kept;  // local entities of the rig's time
  std::set<uint32_t> wanted;            // the host's entities
  bool made = false;
  uint32_t world = 0;                   // the serial of the world it was made on
};

// What the client holds once the fixture has brought it into the mission.
void MakeClientRig(sClientWorld& w, sClientRig* rig) {
  GameClient* client = w.client;
  if (rig->made && rig->world == w.serial) Check(w.Bring(), "the client fixture brings the client into the mission again");
  rig->counter = client->connection.mapLoadCounter;
  rig->flags = client->flags;
  rig->ownPlayerIndex = client->connection.ownPlayerIndex;
  memcpy(rig->players, client->connection.players, sizeof(rig->players));
  rig->kept.clear();
  for (LinkedList<Entity_Client>* n = client->entityList.first; n; n = n->next) rig->kept.insert(n->owner);
  rig->wanted.clear();
  for (const sSnapshot::sEntity& e : w.rest->entities) rig->wanted.insert(uint32_t(e.id));
  rig->made = true;
  rig->world = w.serial;
}

// Back to the rig's state: what the input left queued is applied, the
// updates it sent are forgotten, entities it made go, the rest reads the
// host's recorded state again.
void ResetClient(sClientWorld& w, sClientRig* rig) {
  GameClient* client = w.client;
  g_CurrentGame = client;
  while (client->QueuedUpdates() > 0) client->ApplyNextSnapshot();
  // The input left the map (its link watch, a leave): the fixture again.
  if (!client->map || client->GetState() != GAMECLIENT_STATE_IN_MAP ||
      client->connection.mapLoadCounter != rig->counter) {
    fprintf(stderr, "fuzz client: the map was left (state %d, map %p, load %d of %d); loading it again\n",
            int(client->GetState()), static_cast<void*>(client->map), int(client->connection.mapLoadCounter),
            rig->counter);
    MakeClientRig(w, rig);
  }
  GameClient::sServerConnection& c = client->connection;
  for (GameClient::sReceivedSnapshot& entry : c.ring) {
    client->ReleaseSentMessages(&entry.messages, entry.messages.Count());
    entry.snapshot.time = 0;
    entry.snapshot.mapLoadCounter = -1;
    entry.snapshot.entities.Clear();
  }
  client->receivedCount = client->appliedCount;
  // An input that moved the sequence far on leaves room for the next ones.
  if (c.lastReceivedSequence > 0x40000000u) c.lastReceivedSequence = 1;
  client->flags = rig->flags;
  c.ownPlayerIndex = rig->ownPlayerIndex;
  memcpy(c.players, rig->players, sizeof(c.players));
  c.serverAcknowledgedTime = uint32_t(client->clientTime);

  for (LinkedList<Entity_Client>* n = client->entityList.first; n; n = n->next) {
    Entity_Client* e = n->owner;
    const uint32_t id = e->GetId();
    const bool networked = id >= 1 && id < uint32_t(kNetworkedIdPoolSize);
    if ((networked && !rig->wanted.count(id)) || (!networked && !rig->kept.count(e)))
      e->markedForDeletion = true;
  }

  // The recorded state against an empty base: every record is read in full.
  static sSnapshot* empty = new sSnapshot;
  empty->mapLoadCounter = rig->counter;
  empty->entities.Clear();
  static uint8_t update[kNetMaxMessageSize];
  BitPacker out;
  out.Init(update, sizeof(update));
  out.WriteBits(int32_t(c.lastReceivedSequence + 1), 32);
  out.WriteBits(int32_t(c.serverAcknowledgedTime), 32);
  out.WriteBits(0, 16);
  const int32_t start = out.bytePos;
  out.WriteBits(0, 16);  // distance 0: the base
  w.rest->mapLoadCounter = rig->counter;
  Check(Net_WriteSnapshotDelta(empty, w.rest, &out), "the recorded state encodes");
  out.WriteBytes(nullptr, 0);
  const int32_t length = out.bytePos - start;
  update[start - 2] = uint8_t(length);
  update[start - 1] = uint8_t(length >> 8);
  out.WriteBits(0, 8);  // no messages
  out.WriteBit(false);
  std::swap(*empty, c.baseSnapshot);
  client->Net_ReceiveMessage(update, out.BytesUsed());
  std::swap(*empty, c.baseSnapshot);
  while (client->QueuedUpdates() > 0) client->ApplyNextSnapshot();
  w.Frame();
}

bool Finite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// No value from the host reached an entity unbounded.
void CheckEntities(GameClient* client) {
  for (LinkedList<Entity_Client>* n = client->entityList.first; n; n = n->next) {
    const Entity_Client* e = n->owner;
    if (e->markedForDeletion) continue;
    Check(GameCommon::Net_InMap(e->GetPosition()), "entity position inside the map");
    Check(GameCommon::Net_SaneScale(e->GetScale()), "entity scale");
    if (e->GetEntityType() != Human_Client::s_EntityType) continue;
    const auto* h = static_cast<const Human_Client*>(e);
    const Human_Template* t = h->GetHumanTemplate();
    const float full = t ? float(t->health) : 0.0f;
    Check(h->health <= float(Human_Client::HighestHealth(t)) &&
              h->health >= std::fmin(full, float(HumanSnapshot::kLowestHealth)),
          "human health within twice its template's and a body's lowest");
    Check(h->moveSpeed >= 0.0f && std::isfinite(h->moveSpeed) && h->turnRate >= 0.0f && std::isfinite(h->turnRate),
          "human speeds finite");
    Check(Finite(h->bodyForward) && Finite(h->facing) && Finite(h->aim), "human directions finite");
  }
}
}  // namespace

int Fuzz_ClientUpdates(const uint8_t* data, size_t size) {
  GameFolderScope folder;
  sClientWorld& w = ClientWorld();
  static sClientRig rig;
  if (!rig.made || rig.world != w.serial) {
    MakeClientRig(w, &rig);
    ResetClient(w, &rig);
  }
  if (size < 1) return 0;
  GameClient* client = w.client;
  std::vector<std::vector<uint8_t>> frames = Frames(data, size, kMaxUpdates);
  Rebase(&frames, client->connection.lastReceivedSequence + 1);
  // The client time the host echoes: within a second of now, so that no
  // input ends the link by an old echo (the link watch leaves the map).
  for (std::vector<uint8_t>& f : frames)
    if (f.size() >= 8) {
      const uint32_t echo = uint32_t(f[4]) | uint32_t(f[5]) << 8;
      const uint32_t now = uint32_t(client->clientTime);
      const uint32_t ack = now - (echo % 1000u < now ? echo % 1000u : now);
      for (int i = 0; i < 4; ++i) f[size_t(4 + i)] = uint8_t(ack >> (8 * i));
    }
  // A map announcement of another map load starts loading the map again,
  // seconds under the sanitizers: each is made one of the current load.
  for (std::vector<uint8_t>& f : frames)
    ForEachMessage(&f, 64, true, [&](int32_t type, uint8_t* payload, int32_t bytes) {
      if (type != GameClient::SMSG_MAP_INFO || bytes < 2) return;
      payload[0] = uint8_t(rig.counter);
      payload[1] = uint8_t(rig.counter >> 8);
    });
  const int32_t boxes = Boxes();
  for (std::vector<uint8_t>& f : frames) {
    g_CurrentGame = client;
    // A private copy, so reading past the update shows up under the address sanitizer.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[f.size() + 1]);
    if (!f.empty()) memcpy(copy.get(), f.data(), f.size());
    client->Net_ReceiveMessage(copy.get(), int32_t(f.size()));
    if (data[0] & 1) w.Frame();
    if (!client->map) break;
  }
  // Where a fault of what was read shows: entity updates, debris, effects, the scene.
  w.Frame();
  w.Frame();
  if (client->map) CheckEntities(client);
  Check(Boxes() == boxes, LastBox());
  ResetClient(w, &rig);
  return 0;
}

// ---------------------------------------------------------------------------
// The server reading a remote guest

namespace {
struct sServerRig {
  int32_t counter = -1;
  uint32_t world = 0;  // the serial of the world it was made on
};

GameServer::sClient* EnsureServerRig(sWorld& w, sServerRig* rig) {
  GameServer* server = w.server;
  GameClient* client = w.client;
  // The world starts again (seconds: the server builds its cover points)
  // only when an input ended the mission or left the map.
  const bool fresh = rig->counter < 0 || rig->world != w.serial || client->connection.serverPeerId != 0 || !server->map ||
                     server->mapLoadCounter != rig->counter ||
                     client->GetState() != GAMECLIENT_STATE_IN_MAP || server->runState == RUNSTATE_OVER;
  if (fresh) {
    Check(w.Restart(), "the sample map runs again");
    rig->counter = server->mapLoadCounter;
    rig->world = w.serial;
  }
  if (!w.GuestRecord()) Check(w.JoinGuest(), "the guest joins");
  // A map load the guest asked for sends every player back to the map's
  // start: the local player enters again and goes on.
  GameServer::sClient* local = server->GetClient(0);
  if (local && local->state == GameServer::CLIENT_CONNECTED) {
    g_CurrentGame = client;
    client->Net_QueueMessage(true, CCMD_ENTER_GAME, kAllClients, nullptr, 0);
    client->Net_QueueMessage(true, CCMD_RESUME, kAllClients, nullptr, 0)->WriteBit(true);
    w.Step(25000);
  }
  auto* guest = static_cast<GameServer::sClient*>(w.GuestRecord());
  // An input that moved the sequence far on leaves room for the next ones.
  if (guest->lastClientSequence > 0x40000000u) guest->lastClientSequence = 1;
  return guest;
}
}  // namespace

int Fuzz_ServerCommands(const uint8_t* data, size_t size) {
  GameFolderScope folder;
  sWorld& w = World();
  static sServerRig rig;
  GameServer::sClient* guest = EnsureServerRig(w, &rig);
  if (size < 1) return 0;
  GameServer* server = w.server;
  std::vector<std::vector<uint8_t>> frames = Frames(data, size, kMaxMessages);
  Rebase(&frames, guest->lastClientSequence + 1);
  // A map load the guest asks for (rate-limited, yet seconds under the
  // sanitizers) names no map: the rest of the command still runs.
  for (std::vector<uint8_t>& f : frames)
    ForEachMessage(&f, 96, false, [](int32_t type, uint8_t* payload, int32_t bytes) {
      if (type == CCMD_LOAD_MAP && bytes > 0) payload[0] = 0;
    });
  const int32_t boxes = Boxes();
  for (std::vector<uint8_t>& f : frames) {
    g_CurrentGame = server;
    std::unique_ptr<uint8_t[]> copy(new uint8_t[f.size() + 1]);
    if (!f.empty()) memcpy(copy.get(), f.data(), f.size());
    server->Net_ProcessClientMessage(guest, copy.get(), int32_t(f.size()));
    // A leave drops the record; a map load resets every record.
    if (guest->state == GameServer::CLIENT_FREE || guest->peerId != kGuestPeer) break;
    if (data[0] & 1) w.Step(25000);
  }
  // A server tick and the local client's frame over what the guest asked.
  w.Step(25000);
  w.Step(25000);
  Check(Boxes() == boxes, LastBox());
  return 0;
}
