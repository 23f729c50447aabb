// Applying a received server update: the snapshot header becomes the client's
// game time, run state and flags; every entity record creates, reads or
// removes a client entity under the server's id; entity events reach their
// entity right after its state; the other messages run their handlers. The
// server may be a remote peer: what it sends wrong is dropped with a line
// (at most one a second per kind), never shown in a box.
#include <cmath>
#include <cstring>

#include "client/clientfaults.h"
#include "client/clientsound.h"
#include "client/entities/entity_client.h"
#include "client/entities/human_client.h"
#include "client/entities/soundemitter_client.h"
#include "client/game_client.h"
#include "client/missionresults.h"
#include "client/gui/guimanager.h"
#include "client/gui/screens/gamegui.h"
#include "client/gameinput.h"
#include "client/scene/gamerenderer.h"
#include "client/gui/localizationmanager.h"
#include "client/roster.h"
#include "client/saves.h"
#include "common/entitytemplates/entitytemplates.h"
#include "services/analytics.h"
#include "core/log.h"
#include "core/utils.h"
#include "common/map/map.h"
#include "common/objectlibrary/objectlibrary.h"

namespace {
constexpr int32_t kChatTextSize = 64;
constexpr int32_t kOutcomeTextSize = 32;
// Ids index tables of kNetworkedIdPoolSize entries and 0 stands for no entity, so usable ids run
// from 1 to this value.
constexpr int32_t kMaxNetworkedId = kNetworkedIdPoolSize - 1;

// The counter travels as 16 bits and is kept as int16_t, so both sides are cut to 16 bits before
// comparing: 40000 is stored as -25536, and both give 40000 here.
bool SameMapLoad(int32_t a, int32_t b) { return uint16_t(a) == uint16_t(b); }
bool Finite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The 12-bit entity id an event message starts with, its stream left as it was.
uint32_t PeekEventEntity(const GameCommon::sNetMessage* m) {
  // A reader of its own walks the payload, so the later full read starts from the beginning again.
  // A message too short for an id gives 0, which Build leaves out of the index.
  BitPacker in;
  in.Init(const_cast<uint8_t*>(m->payload.data), m->PayloadSize());
  in.quiet = true;
  const uint32_t id = in.ReadBits(kNetEntityIdBits);
  return in.readError ? 0u : id;
}

// The localised text with its first "%s" replaced by the argument; every
// other character is copied as it is, so the text never acts as a format.
void FormatWithName(char* out, size_t size, const char* text, const char* name) {
  // The tests keep one byte free for the closing zero, so size must be at least 1. With size 8,
  // "%s left" and the name "Anna" the result is "Anna le": seven characters and the zero.
  size_t used = 0;
  bool replaced = false;
  for (const char* c = text; *c && used + 1 < size; ++c) {
    if (!replaced && c[0] == '%' && c[1] == 's') {
      for (const char* n = name; *n && used + 1 < size; ++n) out[used++] = *n;
      replaced = true;
      // Steps onto the 's'; the loop's own increment then passes it.
      ++c;
      continue;
    }
    out[used++] = *c;
  }
  out[used] = 0;
}

// Must pass before an index from a message is used on the player slots. Only the log line is
// limited in rate; a bad index is refused each time.
bool ValidPlayer(int32_t index, const char* message) {
  if (index >= 0 && index < GameClient::kMaxPlayers) return true;
  if (Client_ShouldLogFault(CLIENTFAULT_PLAYER_INDEX))
    g_Logger.Printf("[Warning] Net_ChatMessageReceived() %s for player index %d dropped\n", message, index);
  return false;
}

// Called once after a message's fields are read, instead of after each one. Until it returns true
// the values read may be meaningless and must not be acted on.
bool ReadComplete(const BitPacker* in, const char* message) {
  if (!in->readError) return true;
  if (Client_ShouldLogFault(CLIENTFAULT_SHORT_MESSAGE))
    g_Logger.Printf("[Warning] Net_ChatMessageReceived() %s ends early, dropped\n", message);
  return false;
}

bool FiniteOrDropped(bool finite, const char* message) {
  if (finite) return true;
  if (Client_ShouldLogFault(CLIENTFAULT_NOT_FINITE))
    g_Logger.Printf("[Warning] Net_ChatMessageReceived() %s with a value that is not finite, dropped\n",
                    message);
  return false;
}

// A point of the map (its extent plus a margin), else dropped with a line.
bool InMapOrDropped(const Vector3& at, const char* message) {
  // The map test alone decides; the finite test after it just picks the wording of the log line.
  // Both wordings share one fault kind, and so one rate limit.
  if (GameCommon::Net_InMap(at)) return true;
  if (!Finite(at)) return FiniteOrDropped(false, message);
  if (Client_ShouldLogFault(CLIENTFAULT_NOT_FINITE))
    g_Logger.Printf("[Warning] Net_ChatMessageReceived() %s at (%g, %g, %g) outside the map, dropped\n",
                    message, double(at.x), double(at.y), double(at.z));
  return false;
}

// Per update: the entity events in message order, chained by entity id, so
// each record finds its own without scanning the whole list.
struct sEventIndex {
  // Head and tail of each id's chain, -1 when it has none. If messages 2, 5 and 7 are events for
  // id 9, then first[9] is 2, next[2] is 5, next[5] is 7, next[7] is -1 and last[9] is 7.
  int32_t first[kNetworkedIdPoolSize];
  int32_t last[kNetworkedIdPoolSize];
  Array<int32_t> next;
  Array<uint16_t> ids;  // per message: its entity id, 0 when not an indexed event
  sEventIndex() {
    for (int32_t& f : first) f = -1;
    for (int32_t& l : last) l = -1;
  }
  // Expects first and last to be all -1, as the constructor or Clear leaves them. The tail lets
  // each event be appended without walking the chain, which keeps message order.
  void Build(const GameCommon::MessageQueue& messages) {
    const int32_t n = messages.Count();
    next.Resize(n);
    ids.Resize(n);
    for (int32_t i = 0; i < n; ++i) {
      next[i] = -1;
      ids[i] = 0;
      const GameCommon::sNetMessage* m = messages[i];
      if (m->type != GameClient::SMSG_ENTITY_EVENT) continue;
      const uint32_t id = PeekEventEntity(m);
      // An event with an unusable id stays out of the chains, so it cannot index outside the
      // tables. ParseServerSnapshot still reaches it in its pass over events not yet run.
      if (id == 0 || id > uint32_t(kMaxNetworkedId)) continue;
      ids[i] = uint16_t(id);
      if (last[id] >= 0)
        next[last[id]] = i;
      else
        first[id] = i;
      last[id] = i;
    }
  }
  // Back to empty, touching only the ids this update used.
  void Clear() {
    // Messages that were not indexed have id 0 here, so they reset slot 0, which no chain uses.
    // The ids must still be those of the last Build.
    for (int32_t i = 0; i < ids.Count(); ++i) first[ids[i]] = last[ids[i]] = -1;
    next.Clear();
    ids.Clear();
  }
};
// Kept between updates so the two id tables are filled once and afterwards only the used slots are
// reset. Each Build therefore needs its Clear before the next one.
sEventIndex g_EventIndex;
}  // namespace

// ---------------------------------------------------------------------------
// Applying an update

void GameClient::ParseServerSnapshot(sReceivedSnapshot* entry) {
  // Works in three stages: the snapshot's state, records and entity events, if it belongs to the
  // loaded map; then the release of all entity events, run or not; last the remaining messages, in
  // order, through Net_ChatMessageReceived. Those handlers therefore see the game time and
  // entities of this update.
  const sSnapshot& s = entry->snapshot;
  MessageQueue& messages = entry->messages;
  const bool remote = connection.serverPeerId != 0;
  const int32_t count = messages.Count();
  // Per message: 1 once run (entity events only).
  Array<uint8_t>& done = eventDone;
  // The array is a member reused from update to update, so marks left by the previous one have to
  // be cleared.
  done.Resize(count);
  for (int32_t i = 0; i < count; ++i) done[i] = 0;

  // A snapshot of another map load must not touch this map's entities, as its ids mean other
  // things. Skipping it does not skip the messages further down, and one of those may announce the
  // new map.
  if (map && s.time != 0 && SameMapLoad(s.mapLoadCounter, connection.mapLoadCounter)) {
    // Bits set now that were clear before: old flags 0001 and new flags 0101 give 0100. It has to
    // be worked out before gameFlags is overwritten, or no bit would ever count as rising.
    const uint32_t rising = s.gameFlags & ~gameFlags;
    if (rising & GAMEFLAG_ALARM) Client_PlaySound("alarm_sounded");
    if (rising & GAMEFLAG_COMBAT)
      for (LinkedList<SoundEmitter_Client>* n = LinkedList<SoundEmitter_Client>::ClassList().first; n;
           n = n->next)
        n->owner->OnCombatStarted(int32_t(s.gameTime));
    gameTime = int32_t(s.gameTime);
    gameFlags = s.gameFlags;
    runState = s.runState;
    // Each player has a pause bit of his own, GAMEFLAG_PAUSE shifted by his index; player 2's lies
    // two places higher. The mask keeps the shift within 0 to 3.
    const uint32_t ownPause = uint32_t(GAMEFLAG_PAUSE) << (connection.ownPlayerIndex & 3);
    if (!(gameFlags & ownPause) && !(flags & GAMECLIENT_PLAN_SAVED)) {
      // Setting the flag makes the save happen once, at the first applied snapshot in which the
      // player's own pause is off, and not again while the flag stays set.
      flags |= GAMECLIENT_PLAN_SAVED;
      SavePlan();
    }

    // The index stores positions in the message list, so the list must not be reordered or
    // shortened until Clear.
    g_EventIndex.Build(messages);
    // Ids that a new record takes in this snapshot: their events belong to
    // the new entity, never to a removed one under the same id.
    uint32_t renewed[kNetworkedIdPoolSize / 32] = {};
    // One bit per id, 32 to a word: id 37 is bit 5 of word 1. The whole list is scanned beforehand
    // so that a removal record knows of a new record wherever that one stands. The pool size must
    // be a multiple of 32 for the last ids to have a word.
    for (const sSnapshot::sEntity& r : s.entities)
      if (!(r.flags & sSnapshot::sEntity::FLAG_REMOVED) && r.id > 0 && r.id <= kMaxNetworkedId)
        renewed[r.id >> 5] |= 1u << (r.id & 31);

    for (const sSnapshot::sEntity& r : s.entities) {
      // Guards the lookups in renewed and in the event index below, both sized by the id pool.
      if (r.id <= 0 || r.id > kMaxNetworkedId) continue;
      const bool removed = (r.flags & sSnapshot::sEntity::FLAG_REMOVED) != 0;
      Entity_Client* e = static_cast<Entity_Client*>(GetEntity(uint32_t(r.id)));
      if (!removed) {
        // A doomed entity, or one of another template (the id was reused),
        // gives up its id: the record is a new entity.
        if (e &&
            (e->markedForDeletion || !e->entityTemplate || e->entityTemplate->name.hash != r.templateHash)) {
          // The old entity is only marked here, not deleted, so its occluder is taken out at once.
          // Id 0 frees the number for its successor, and the null pointer leads into the creation
          // below.
          e->UpdateVisionOccluder(Entity_Client::OCCLUDER_REMOVE);
          e->SetId(0);
          e->markedForDeletion = true;
          e = nullptr;
        }
        if (!e) {
          Entity_Template* t = g_ObjectLibrary ? g_ObjectLibrary->FindEntity(r.templateHash) : nullptr;
          if (!t) {
            if (Client_ShouldLogFault(CLIENTFAULT_UNKNOWN_TEMPLATE))
              g_Logger.Printf(
                  "[Error] GameClient::ParseServerSnapshot() cannot find entity template for hash: %d \n",
                  int32_t(r.templateHash));
            // Events for this id are not run here. They are left for the later pass, which reports
            // them as meant for an unknown entity.
            continue;
          }
          e = CreateEntity(NameText(t->name), nullptr, false);
          if (!e) continue;
          // The new entity may have been given another id, so the server's is forced on it and the
          // cursor moves to the one after; past the last id of the pool it wraps to 0. This comes
          // before Init, which thus runs under the final id.
          if (e->id != uint32_t(r.id)) {
            networkIdCursor = uint32_t(r.id + 1) % uint32_t(kNetworkedIdPoolSize);
            e->SetId(uint32_t(r.id));
          }
          e->Init();
        }
        if (!(r.flags & sSnapshot::sEntity::FLAG_UNCHANGED)) {
          BitPacker reader;
          reader.Init(const_cast<uint8_t*>(r.state), r.size);
          reader.quiet = remote;
          e->ReadSnapshot(&reader);
        }
      }
      // Events follow ReadSnapshot, so they act on this update's state. If id 37 is both removed
      // and taken anew, the removal record leaves the chain alone and the new entity's record runs
      // it.
      if (e && !(removed && (renewed[r.id >> 5] & (1u << (r.id & 31))))) {
        for (int32_t i = g_EventIndex.first[r.id]; i >= 0; i = g_EventIndex.next[i]) {
          sNetMessage* m = messages[i];
          BitPacker in;
          in.Init(m->payload.data, m->PayloadSize());
          in.quiet = remote;
          Net_ReadEntityEvent(m->stamp, &in);
          done[i] = 1;
        }
      }
      // Marked after its events have run, so a last event sent along with the removal still
      // reaches the entity.
      if (removed && e) e->markedForDeletion = true;
    }
    // What is left are events whose entity had no record in this snapshot, or whose record could
    // not be used. They run in message order, and the marks keep an event from running twice.
    for (int32_t i = 0; i < count; ++i) {
      sNetMessage* m = messages[i];
      if (m->type != SMSG_ENTITY_EVENT || done[i]) continue;
      BitPacker in;
      in.Init(m->payload.data, m->PayloadSize());
      in.quiet = remote;
      Net_ReadEntityEvent(m->stamp, &in);
      done[i] = 1;
    }
    g_EventIndex.Clear();
  }

  // Entity events are done with (or belong to another map load): release them.
  int32_t kept = 0;
  // Closes the gaps in place: kept is at most i, so a write only lands on a slot already dealt
  // with. Event, chat, event, noise becomes chat, noise, with both events released.
  for (int32_t i = 0; i < count; ++i) {
    sNetMessage* m = messages[i];
    if (m->type == SMSG_ENTITY_EVENT)
      ReleaseMessage(m);
    else
      messages[kept++] = m;
  }
  messages.Resize(kept);
  // A handler may empty the list itself (a reset connection releases it).
  while (messages.Count() > 0) {
    sNetMessage* m = messages[0];
    BitPacker in;
    in.Init(m->payload.data, m->PayloadSize());
    in.quiet = remote;
    // The handler takes the type less one and adds it back in its switch, so type 3 goes in as 2
    // and reaches the case for 3.
    Net_ChatMessageReceived(this, &in, m->type - 1);
    // If the handler emptied the list, m is already released, so it is only compared by address
    // here and not read. The count is tested first so that slot 0 exists.
    if (messages.Count() > 0 && messages[0] == m) ReleaseSentMessages(&messages, 1);
  }
}

void GameClient::Net_ReadEntityEvent(int32_t time, BitPacker* in) {
  // The id has to stay the first field, since PeekEventEntity reads it from the same place to
  // build the index.
  const uint32_t id = in->ReadBits(Entity_Common::kEventIdBits);
  const int32_t event = int32_t(in->ReadBits(Entity_Common::kEventNumberBits));
  in->ReadBytes(nullptr, 0);
  // After a failed read the id cannot be relied on, so no lookup is made. Otherwise the entity
  // gets this same reader, already past the header, and reads the event's own data from it.
  Entity_Common* e = !in->readError && id != 0 ? GetEntity(id) : nullptr;
  if (!e) {
    if (Client_ShouldLogFault(CLIENTFAULT_UNKNOWN_ENTITY))
      g_Logger.Printf("[Warning] Received event %u for unknown entity %u\n", uint32_t(event), id);
    return;
  }
  e->Net_OnEntityEvent(Entity_Common::kAllClients, event, time, in);
}

// ---------------------------------------------------------------------------
// Server messages 1 to 11

void Net_ChatMessageReceived(GameClient* client, BitPacker* in, int32_t kind) {
  GameClient::sServerConnection& c = client->connection;
  // The cases that read fields here take all of them, check them and only then change the client,
  // so a dropped message leaves no half-applied state.
  switch (kind + 1) {
    case GameClient::SMSG_MISSION_RESULT:
      client->OnMapFinished(in);
      return;
    case GameClient::SMSG_GOCODE: {
      const int32_t code = int32_t(in->ReadBits(8));
      if (!ReadComplete(in, "SMSG_GOCODE")) return;
      // Eight bits can carry 0 to 255, but only 1 to 4 are go-codes.
      if (code < 1 || code > 4) {
        if (Client_ShouldLogFault(CLIENTFAULT_GOCODE))
          g_Logger.Printf("[Warning] Net_ChatMessageReceived() go-code %d dropped\n", code);
        return;
      }
      PlayGoCode(code, false);
      return;
    }
    case GameClient::SMSG_DEBRIS: {
      const uint32_t hash = in->ReadBits(32);
      const Vector3 at = in->ReadVector3Raw();
      const Quaternion rotation = in->ReadQuaternion();
      // Completeness is tested first, so a position from a message that broke off is not judged or
      // logged as if it had been sent.
      if (!ReadComplete(in, "SMSG_DEBRIS") || !InMapOrDropped(at, "SMSG_DEBRIS")) return;
      Entity_Template* t = g_ObjectLibrary ? g_ObjectLibrary->FindEntity(hash) : nullptr;
      if (!t) {
        if (Client_ShouldLogFault(CLIENTFAULT_DEBRIS_TEMPLATE))
          g_Logger.Printf("[Warning] Net_ChatMessageReceived() SMSG_DEBRIS for unknown template hash %u dropped\n",
                          hash);
        return;
      }
      Entity_Client* e = client->CreateEntity(NameText(t->name), nullptr, true);
      if (!e) return;
      // Placed before Init, so anything Init takes from the transform is based on the received
      // place. Unlike entities from snapshot records, this one is not given a server id.
      e->SetPositionRotation(at, rotation);
      e->Init();
      return;
    }
    case GameClient::SMSG_NOISE: {
      const Vector3 at = in->ReadVector3Raw();
      const float radius = in->ReadFloatRaw();
      if (!ReadComplete(in, "SMSG_NOISE") || !FiniteOrDropped(std::isfinite(radius), "SMSG_NOISE") ||
          !InMapOrDropped(at, "SMSG_NOISE"))
        return;
      // A ring wider than the map would only fill the screen.
      if (!GameCommon::Net_SaneLength(radius)) {
        if (Client_ShouldLogFault(CLIENTFAULT_NOT_FINITE))
          g_Logger.Printf("[Warning] Net_ChatMessageReceived() SMSG_NOISE of radius %g dropped\n",
                          double(radius));
        return;
      }
      // The circle starts at the game time of the last applied snapshot, which ParseServerSnapshot
      // has set before it runs this message.
      if (g_GameRenderer) g_GameRenderer->AddNoiseCircle(at.x, at.z, radius, client->gameTime);
      return;
    }
    case GameClient::SMSG_DEPLOYED:
      client->flags |= GAMECLIENT_DEPLOYED;
      return;
    case GameClient::SMSG_RELAY_A: {
      const int32_t sender = int32_t(in->ReadBits(8));
      char text[kChatTextSize];
      in->ReadString(text, kChatTextSize);
      if (!ReadComplete(in, "SMSG_RELAY_A") || !ValidPlayer(sender, "SMSG_RELAY_A")) return;
      // chatLines is a ring and chatCount the running total, so a new line overwrites the oldest
      // once the ring is full. In a ring of 8, the tenth line (count 9) would take slot 1. The
      // unsigned cast keeps the index from going negative.
      GameClient::sChatLine& line = client->chatLines[uint32_t(client->chatCount) % GameClient::kChatLines];
      ++client->chatCount;
      line.time = client->clientTime;
      line.sender = sender;
      Utils::CopyString(line.text, kChatTextSize, text);
      Client_PlaySound("gui_chat_msg");
      g_Logger.Printf("Net_ChatMessageReceived() %s - %s\n", c.players[sender].name, line.text);
      return;
    }
    case GameClient::SMSG_RELAY_B: {
      // The sender is checked on a copy of the reader, so the original still stands at the start
      // and Net_DrawingReceived can read the whole message, sender included.
      BitPacker peek = *in;
      const int32_t sender = int32_t(peek.ReadBits(8));
      if (!ReadComplete(&peek, "SMSG_RELAY_B") || !ValidPlayer(sender, "SMSG_RELAY_B")) return;
      client->Net_DrawingReceived(in);
      return;
    }
    case GameClient::SMSG_MAP_INFO: {
      const int32_t counter = int32_t(in->ReadBits(16));
      const uint32_t seed = in->ReadBits(32);
      const uint32_t pathHash = in->ReadBits(32);
      if (!ReadComplete(in, "SMSG_MAP_INFO")) return;
      // A repeat of the announcement already acted on is ignored; otherwise it would unload the
      // map and start loading it again.
      if (SameMapLoad(counter, c.mapLoadCounter)) return;
      // Taken over before the map is looked up, so from here on snapshots of the previous load
      // fail the comparison in ParseServerSnapshot. It also stays when the map is not found, and a
      // repeat then ends above.
      c.mapLoadCounter = int16_t(counter);
      client->mapSeed = seed;
      client->UnloadMap();
      const int32_t index = client->FindMapByHash(pathHash);
      if (index < 0) {
        g_Logger.Printf(
            "[Warning] Net_ChatMessageReceived() the server's map (%08x) is not in the map list\n", pathHash);
        return;
      }
      client->currentMapIndex = index;
      client->SetState(GAMECLIENT_STATE_MAP_START);
      if (g_GameGUI) g_GameGUI->Update(0);
      client->Render();  // the loading screen shows while the map loads
      return;
    }
    case GameClient::SMSG_CLIENT_INDEX: {
      const int32_t index = int32_t(in->ReadBits(8));
      if (!ReadComplete(in, "SMSG_CLIENT_INDEX") || !ValidPlayer(index, "SMSG_CLIENT_INDEX")) return;
      c.state = GameClient::CONNECTION_CONNECTED;
      // Checked against the player range first, because this index later selects the player's
      // pause bit and ownership mask.
      c.ownPlayerIndex = index;
      g_Logger.Printf("Successfully connected to server\n");
      return;
    }
    case GameClient::SMSG_CLIENT_JOINED: {
      const int32_t index = int32_t(in->ReadBits(8));
      char name[GameClient::kPlayerNameSize];
      in->ReadString(name, GameClient::kPlayerNameSize);
      if (!ReadComplete(in, "SMSG_CLIENT_JOINED") || !ValidPlayer(index, "SMSG_CLIENT_JOINED")) return;
      Utils::CopyString(c.players[index].name, GameClient::kPlayerNameSize, name);
      c.players[index].connected = 1;
      g_Logger.Printf("Client %s (index=%d) has joined the game\n", name, index);
      return;
    }
    case GameClient::SMSG_CLIENT_LEFT: {
      const int32_t index = int32_t(in->ReadBits(8));
      if (!ReadComplete(in, "SMSG_CLIENT_LEFT") || !ValidPlayer(index, "SMSG_CLIENT_LEFT")) return;
      GameClient::sPlayerSlot& slot = c.players[index];
      // While the game is still waiting, a player leaving only frees his slot, with no log line or
      // message box.
      if (client->runState != RUNSTATE_WAITING) {
        g_Logger.Printf("Client  %s (index=%d) has left the game\n", slot.name, index);
        const char* id = "@menu_coop_peer_disconnected";
        const char* text = g_LocalizationManager ? g_LocalizationManager->GetTextForId(id, 0) : nullptr;
        char message[512];
        // If there is no localised text, the id itself is shown. The name goes in as plain
        // characters, so a '%' in it has no effect, and a long result is cut to the buffer.
        FormatWithName(message, sizeof(message), text ? text : id, slot.name);
        if (g_GUIManager) g_GUIManager->ShowMessageBoxOK("", message);
      }
      slot.connected = 0;
      return;
    }
    default:
      if (Client_ShouldLogFault(CLIENTFAULT_MESSAGE_TYPE))
        g_Logger.Printf("[Warning] Net_ChatMessageReceived() unknown server message %d dropped\n", kind + 1);
      return;
  }
}

// ---------------------------------------------------------------------------
// The mission result

void GameClient::OnMapFinished(BitPacker* in) {
  sMissionStats& stats = missionStats;
  // The outcome text follows the stats in the stream, so both are read before either is judged. On
  // failure the stats are reset, and no partly read result stays in missionStats.
  const bool read = stats.Read(in);
  in->ReadString(outcomeText, kOutcomeTextSize);
  if (!read || in->readError) {
    if (Client_ShouldLogFault(CLIENTFAULT_SHORT_MESSAGE))
      g_Logger.Printf("[Warning] GameClient::OnMapFinished() mission result ends early, dropped\n");
    stats.Reset();
    return;
  }
  // The map's file path is the key to the stored result, so without a map neither the roster nor
  // the saves are touched.
  if (!map) {
    if (Client_ShouldLogFault(CLIENTFAULT_NO_MAP))
      g_Logger.Printf("[Warning] GameClient::OnMapFinished() mission result without a map, ignored\n");
    return;
  }

  const uint32_t ownMask = 1u << (connection.ownPlayerIndex & 3);
  // Runs parallel to stats.troopers: the same index means the same man, and a hash of 0 means he
  // earns no credit.
  Array<uint32_t> classHashes;
  classHashes.Resize(stats.troopers.Count());
  for (int32_t i = 0; i < stats.troopers.Count(); ++i) {
    sMissionStats::sTrooperEntry& entry = stats.troopers[i];
    classHashes[i] = 0;
    // Names and portraits come from the live entities, so this must run while the mission's humans
    // still exist. An entry whose human is gone keeps what the server sent.
    Entity_Common* e = GetEntity(uint32_t(entry.humanId));
    if (!e || e->GetEntityType() != Human_Client::s_EntityType) continue;
    const auto* human = static_cast<Human_Client*>(e);
    const Human_Template* t = human->GetHumanTemplate();
    if (!t) continue;
    // Every entry the map result keeps is named: a VIP whom the server counts
    // among the troopers (he is one of the good guys) keeps his name too; the
    // roster credits him nothing (no class of a trooper to match).
    Utils::CopyString(entry.name, int(sizeof(entry.name)), human->identity.name.name);
    Utils::CopyString(entry.portrait, int(sizeof(entry.portrait)), human->identity.portrait);
    if (Human_Client::IsExcludedKind(t)) continue;
    entry.team = int32_t(human->controllerMask);
    classHashes[i] = t->className.hash;
  }
  Array<sSquad*>& squads = Roster::Squads();
  // Only the first squad is credited, and the pointer is null when the roster has none.
  const int32_t squadXP = MissionResults_CreditSquad(stats, classHashes.Data(), ownMask,
                                                     squads.Count() > 0 ? squads[0] : nullptr);
  Roster::Save();

  sMissionStats* stored = MapSaves::Find(map->GetFilePath());
  // The end screen is filled before the merge, so it is given the stored result as it stood before
  // this mission was counted.
  if (g_GameGUI) g_GameGUI->FillEndscreen(stats, stored, squadXP);
  const sMapResultChange change = MapResults_Merge(stats, stored);
  if (change.add) {
    // missionStats is a member that the next result overwrites, so the saves get a copy of their
    // own and keep the pointer; nothing here deletes it.
    auto* copy = new sMissionStats;
    copy->CopyFrom(stats);
    MapSaves::Add(copy);
  }
  // Saved even when nothing was added, as the merge may have changed the stored entry instead.
  MapSaves::Save();
  if (change.isNew && g_GameGUI) g_GameGUI->ShowMissionInMissionSelect(stats);
  // Drops the selection, the mouse records and any drag in progress, so none of them carries over
  // from the finished mission; an unfinished stroke goes into the line history.
  if (g_GameInput) g_GameInput->Reset();
  // One star or more counts as won, none as lost.
  Analytics::SendNamedEvent(CountPlayers() > 1 ? "map_finish_coop" : "map_finish",
                            stats.values[MISSIONVALUE_STARS] >= 1 ? "won" : "lost");
}
