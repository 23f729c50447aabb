// Client commands: joining, starting a map, pausing and leaving. Commands
// that act on humans and plans come with the server humans.
#include <cstring>

#include "common/entitytype/entitytype.h"
#include "core/log.h"
#include "core/os.h"
#include "server/entities/entity_server.h"
#include "server/game_server/game_server.h"
#include "server/entities/deployslot_server.h"
#include "server/human_server/human_server.h"

namespace {
constexpr int32_t kMaxMapPath = 512;
constexpr int32_t kMaxClientName = 128;
constexpr int32_t kMaxRelayBytes = kNetMaxMessageSize / 4;
// A guest's map loads: one a second at most.
constexpr uint32_t kRemoteMapLoadIntervalMs = 1000;

// The type is looked up once and then compared by pointer, so entities of a derived type don't
// count. A name without a registered type gives false.
bool AnyEntityOfType(const GameServer* server, const char* typeName) {
  const EntityType* type = EntityType::Find(typeName);
  if (!type) return false;
  for (LinkedList<Entity_Server>* n = server->entityList.first; n; n = n->next)
    if (n->owner->GetEntityType() == type) return true;
  return false;
}

// Relays the rest of the payload behind the sender's index.
void Relay(GameServer* server, GameServer::sClient* client, int32_t message, BitPacker* in) {
  // From here on the payload is handled in whole bytes, so this zero-length read comes before
  // bytePos is used as an offset.
  in->ReadBytes(nullptr, 0);
  const int32_t all = in->maxBytes - in->bytePos;
  if (all < 0) return;
  int32_t size = all;
  // Cut to what one server message can carry beside a snapshot, so a huge
  // relay never stalls the other clients' unreliable queues.
  if (size > kMaxRelayBytes) size = kMaxRelayBytes;
  // The extra byte is the sender's index, written ahead of the payload. A message that fits inline
  // passes a null buffer and a size of 0.
  const bool large = size + 1 > kMessageInlineSize;
  // The buffer goes to Net_QueueMessage along with its size; this function must not free it or use
  // it afterwards.
  void* heap = large ? malloc(size_t(size) + 1) : nullptr;
  BitPacker* out = server->Net_QueueMessage(false, message, kAllClients, heap, large ? size + 1 : 0);
  out->WriteBits(client->index, 8);
  out->WriteBytes(in->data + in->bytePos, size);
  // Skips the full remainder, not the cut size, so the reader ends up behind this command even
  // when only part of it was relayed.
  in->ReadBytes(nullptr, all);
}
}  // namespace

// Each per-client flag has one bit per client in gameFlags, and multiplying by the client's bit
// shifts it into place: for client 2 the bit is 4, so GAMEFLAG_PAUSE * 4 equals GAMEFLAG_PAUSE <<
// 2. Multiplying by kAllClients covers the whole group.
void GameServer::Net_OnClientCommand(sClient* client, int32_t type, uint32_t sequence, BitPacker* in) {
  const uint32_t bit = 1u << client->index;
  switch (type) {
    case CCMD_ENTITY_EVENT: {
      // Twelve bits limit the id to 0..4095, and 0 stands for no entity. The rest of the payload
      // belongs to the event and is read by the entity itself.
      const uint32_t id = in->ReadBits(12);
      const int32_t event = int32_t(in->ReadBits(5));
      in->ReadBytes(nullptr, 0);
      Entity_Common* e = id != 0 ? GetEntity(id) : nullptr;
      if (!e || in->readError) {
        if (Net_ShouldLogPeerFault(client->peerId, NETFAULT_MESSAGE))
          g_Logger.Printf("[Warning] CCMD_ENTITY_EVENT for unknown entity %u\n", id);
        return;
      }
      e->Net_OnEntityEvent(bit, event, int32_t(sequence), in);
      return;
    }
    case CCMD_PAUSE: {
      const bool explicitPause = in->ReadBit();
      bool set = false;
      // In coop a client pauses only its own bit. Otherwise one client's pause sets the bit of
      // every connected or in-game client.
      if (gameFlags & GAMEFLAG_COOP) {
        gameFlags |= GAMEFLAG_PAUSE * bit;
        set = true;
      } else {
        uint32_t bits = 0;
        for (const sClient& c : clients)
          if (c.state == CLIENT_CONNECTED || c.state == CLIENT_IN_GAME) bits |= GAMEFLAG_PAUSE << c.index;
        // The shared pause is set only when none of these clients is paused yet. While one of them
        // still has its bit, another pause changes nothing and sets no hold either.
        if (!(gameFlags & bits)) {
          gameFlags |= bits;
          set = true;
        }
      }
      // A hold marks a pause the player asked for. CCMD_RESUME then ignores automatic resumes
      // until an explicit one arrives.
      if (set && explicitPause) gameFlags |= GAMEFLAG_HOLD * bit;
      return;
    }
    case CCMD_RESUME: {
      const bool explicitResume = in->ReadBit();
      // While any client is still deploying, nobody can resume, not even a client that has
      // finished.
      if (gameFlags & (kAllClients * GAMEFLAG_DEPLOY)) return;
      if (gameFlags & (GAMEFLAG_HOLD * bit)) {
        if (!explicitResume) return;
        gameFlags &= ~(GAMEFLAG_HOLD * bit);
      }
      gameFlags &= ~(GAMEFLAG_PAUSE * bit);
      return;
    }
    case CCMD_DEPLOY_DONE:
      OnClientDeployed(client);
      return;
    case CCMD_RELAY_A:
      Relay(this, client, SMSG_RELAY_A, in);
      return;
    case CCMD_RELAY_B:
      Relay(this, client, SMSG_RELAY_B, in);
      return;
    case CCMD_TOGGLE_SLOWMO:
      // Slow motion affects everyone, so it can be toggled only while a single client is present.
      if (CountClients() == 1) gameFlags ^= GAMEFLAG_SLOWMO;
      return;
    case CCMD_LOAD_MAP: {
      char path[kMaxMapPath];
      in->ReadString(path, kMaxMapPath);
      const bool coop = in->ReadBit();
      in->ReadBits(8);  // a count the server does not use
      if (in->readError) return;
      // Peer id 0 is the local client, which is not limited. An empty path loads nothing and so
      // doesn't use up the interval.
      if (client->peerId != 0 && path[0]) {
        const uint32_t now = Net_GetTimeMs();
        // The unsigned difference stays right when the clock wraps: with a last load at 4294967000
        // and now at 200 it is 496 ms, so the load is refused. The flag is needed because no time
        // value can mean "never loaded".
        if (remoteMapLoaded && now - remoteMapLoadMs < kRemoteMapLoadIntervalMs) {
          if (Net_ShouldLogPeerFault(client->peerId, NETFAULT_MESSAGE))
            g_Logger.Printf("[Warning] CCMD_LOAD_MAP from client %d refused: at most one map load a second\n",
                            int(client->index));
          return;
        }
        // Stamped before the load is tried, so a path that LoadMap refuses also counts. The stamp
        // belongs to the server, which makes all guests share one limit.
        remoteMapLoaded = true;
        remoteMapLoadMs = now;
      }
      // Players drop back to connected and must send CCMD_ENTER_GAME again. This happens for an
      // empty path too.
      for (sClient& c : clients)
        if (c.state == CLIENT_IN_GAME) c.state = CLIENT_CONNECTED;
      if (path[0]) LoadMap(path, coop);
      return;
    }
    case CCMD_ENTER_GAME:
      // The deploy flag is raised only if the map has slots to fill; OnClientDeployed clears it.
      // The client also starts paused and held, so it takes an explicit resume to get going.
      if (AnyEntityOfType(this, "DeploySlot")) gameFlags |= GAMEFLAG_DEPLOY * bit;
      gameFlags |= (GAMEFLAG_PAUSE | GAMEFLAG_HOLD) * bit;
      client->state = CLIENT_IN_GAME;
      return;
    case CCMD_CLIENT_NAME: {
      char name[kMaxClientName];
      in->ReadString(name, kMaxClientName);
      if (in->readError) return;
      OnClientConnected(client, name);
      return;
    }
    case CCMD_LEAVE: {
      // Read before DisconnectClient gets hold of the record. When the local client leaves, the
      // session ends for everyone: the map goes first, then all clients, the leaver included for a
      // second time.
      const bool local = client->peerId == 0;
      DisconnectClient(client);
      if (local) {
        UnloadMap();
        for (sClient& c : clients) DisconnectClient(&c);
      }
      return;
    }
    case CCMD_DEBUG_ATTACK:
      DebugAttack(in);
      return;
    case CCMD_GOCODE: {
      // The byte is sign-extended, so 255 on the wire becomes -1.
      const int32_t code = int32_t(int8_t(uint8_t(in->ReadBits(8))));
      if (in->readError) {
        if (client->peerId == 0 || Net_ShouldLogPeerFault(client->peerId, NETFAULT_MESSAGE))
          g_Logger.Printf("[Warning] GameServer::Net_OnClientCommand() go-code command ends early\n");
        return;
      }
      OnGoCode(client, code);
      return;
    }
    case CCMD_LOAD_PLAN:
      LoadPlan(in, bit);
      return;
    default: {
      // Only our own client's bugs raise the box; a remote peer's are logged, rate-limited.
      if (client->peerId != 0 && !Net_ShouldLogPeerFault(client->peerId, NETFAULT_MESSAGE)) return;
      const char* text = g_Logger.Printf(
          "[Error] GameServer::Net_OnClientCommand() received unknown client command %d\n", type);
      if (client->peerId == 0) OS_ERRORBOX(text);
      return;
    }
  }
}

// Turns the slots a client filled into troopers. Without the deploy flag the command is ignored,
// so a repeated one can't spawn a second squad.
void GameServer::OnClientDeployed(sClient* client) {
  const uint32_t bit = 1u << client->index;
  if (!(gameFlags & (GAMEFLAG_DEPLOY * bit))) return;
  // Nobody finishes deploying while another client is still joining. The flag stays set, so the
  // client has to send the command again later.
  for (const sClient& c : clients)
    if (c.state == CLIENT_CONNECTING || c.state == CLIENT_CONNECTED) return;
  gameFlags &= ~(GAMEFLAG_DEPLOY * bit);
  // One trooper per slot this client filled; the slot is done with.
  for (LinkedList<DeploySlot_Server>* n = LinkedList<DeploySlot_Server>::ClassList().first; n; n = n->next) {
    DeploySlot_Server* slot = n->owner;
    // The class list can hold slots that aren't linked into this server's entity list; the head
    // check leaves those alone. A marked slot has already been used.
    if (slot->gameNode.head != &entityList || slot->markedForDeletion) continue;
    if (!(slot->ownerBits & bit) || slot->loadoutSize <= 0) continue;
    BitPacker loadout;
    loadout.Init(slot->loadout, slot->loadoutSize);
    loadout.quiet = true;
    SpawnTrooper(client, &loadout);
    slot->markedForDeletion = true;
  }
  // Reached once the last deploying client is done, since until then a map trooper might still be
  // claimed.
  if (!(gameFlags & (kAllClients * GAMEFLAG_DEPLOY))) {
    // Map troopers that no player took over. Entities are deleted only by the
    // tick, which removes marked ones before the next snapshot.
    for (LinkedList<Human_Server>* n = LinkedList<Human_Server>::ClassList().first; n; n = n->next) {
      Human_Server* h = n->owner;
      if (h->gameNode.head != &entityList) continue;
      // A mask of 0 or of all clients means no single player owns the trooper. One spawned for
      // client 1 has mask 2 and stays, and so does a VIP.
      if (h->humanType == HUMAN_GOODGUY && !h->IsVIP() && (h->controllerMask == 0 || h->controllerMask == kAllClients))
        h->markedForDeletion = true;
    }
  }
  client->state = CLIENT_IN_GAME;
  Net_QueueMessage(true, SMSG_DEPLOYED, bit, nullptr, 0);
}
