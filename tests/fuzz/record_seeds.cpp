// Records the seed corpus of the game's fuzz targets from real sessions:
//   fuzz_record_seeds <tests/fuzz/corpus>
// client_update: the server's updates as the loop-back client received them
// on the sample map (windows of a mission: loading, deploying, planning,
// walking, fighting), each window's first update written against the base.
// server_commands: the local client's messages of the same session.
// steam: the datagrams one layer read in two lobby sessions (as owner, as member).
#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/entities/human_client.h"
#include "client/game_client.h"
#include "client/game_client_effects.h"
#include "common/entitytemplates/entitytemplate.h"
#include "common/human_snapshot/human_snapshot.h"
#include "core/networkprotocol/bitpacker.h"
#include "core/networkprotocol/networkprotocol.h"
#include "core/networkprotocol/snapshot.h"
#include "fuzz_game_world.h"
#include "fuzz_steam_body.h"
#include "seed_file.h"
#include "server/game_server/game_server.h"

using Bytes = std::vector<uint8_t>;
using namespace fuzzgame;

namespace {
std::string g_Root;

void Save(const std::string& target, const std::string& name, const Bytes& bytes) {
  if (fuzzseeds::WriteSeed(g_Root, target, name, bytes))
    printf("%s/%s/%s: %zu bytes\n", g_Root.c_str(), target.c_str(), name.c_str(), bytes.size());
}

// ---------------------------------------------------------------------------
// The game session

// Reads a game's loop-back ring from a cursor of our own, through a channel
// of our own: each whole message, decompressed.
struct Tap {
  NetworkChannel channel;
  uint32_t cursor = 0;
  std::vector<Bytes> messages;
  void Read(GameCommon* game) {
    while (cursor != game->loopbackWriteCount) {
      const GameCommon::sLoopbackPacket& slot = game->loopback[cursor % kLoopbackRingSize];
      ++cursor;
      if (channel.InputPacket(slot.data, slot.length, 0) != NetworkChannel::INPUT_COMPLETE) continue;
      static uint8_t message[kNetMaxMessageSize];
      int32_t length = kNetMaxMessageSize;
      if (channel.DecompressMessage(message, &length, 0)) messages.emplace_back(message, message + length);
    }
  }
};

Tap g_FromServer, g_FromClient;
// The server's whole snapshot of chosen updates (by update index), taken as they went out.
std::map<size_t, std::unique_ptr<sSnapshot>> g_Full;
size_t g_NextFull = 0;
constexpr size_t kFullEvery = 4;

void Observe(sWorld& w, int phase) {
  if (phase == 0) {
    const size_t before = g_FromServer.messages.size();
    g_FromServer.Read(w.server);
    for (size_t i = before; i < g_FromServer.messages.size(); ++i) {
      if (i < g_NextFull) continue;
      g_NextFull = i + kFullEvery;
      const Bytes& m = g_FromServer.messages[i];
      const uint32_t seq =
          m.size() >= 4 ? uint32_t(m[0]) | uint32_t(m[1]) << 8 | uint32_t(m[2]) << 16 | uint32_t(m[3]) << 24
                        : 0;
      const sSnapshot* s = w.server->FindSnapshot(seq);
      if (!s) {
        g_NextFull = i + 1;
        continue;
      }
      auto copy = std::make_unique<sSnapshot>();
      copy->time = s->time;
      copy->mapLoadCounter = s->mapLoadCounter;
      copy->gameTime = s->gameTime;
      copy->runState = s->runState;
      copy->gameFlags = s->gameFlags;
      for (const sSnapshot::sEntity& e : s->entities) copy->entities.Add(e);
      g_Full[i] = std::move(copy);
    }
  } else {
    g_FromClient.Read(w.client);
  }
}

// The update with its snapshot written again against the base (distance 0),
// its messages as they were: it needs no update before it.
Bytes AgainstBase(const Bytes& update, const sSnapshot& base, sSnapshot* full) {
  Bytes copy = update;
  BitPacker in;
  in.Init(copy.data(), int32_t(copy.size()));
  const uint32_t seq = in.ReadBits(32);
  const uint32_t ack = in.ReadBits(32);
  in.ReadBytes(nullptr, 0);
  const int32_t length = int32_t(in.ReadBits(16));
  const int32_t rest = in.bytePos + length;
  if (in.readError || rest > int32_t(copy.size())) return update;
  static uint8_t out[kNetMaxMessageSize];
  BitPacker w;
  w.Init(out, sizeof(out));
  w.WriteBits(int32_t(seq), 32);
  w.WriteBits(int32_t(ack), 32);
  w.WriteBits(0, 16);
  const int32_t start = w.bytePos;
  w.WriteBits(0, 16);
  if (!Net_WriteSnapshotDelta(&base, full, &w)) return update;
  w.WriteBytes(nullptr, 0);
  const int32_t written = w.bytePos - start;
  out[start - 2] = uint8_t(written);
  out[start - 1] = uint8_t(written >> 8);
  w.WriteBytes(copy.data() + rest, int32_t(copy.size()) - rest);
  return Bytes(out, out + w.BytesUsed());
}

// A human's record with its position and scale replaced (a host that lies).
bool Lie(sSnapshot::sEntity* record, const Vector3& position, float scale) {
  BitPacker in;
  in.Init(record->state, record->size);
  in.ReadVector3Raw();
  in.ReadQuaternion();
  if (in.ReadBit()) in.ReadFloatRaw();
  if (in.readError) return false;
  uint8_t state[kSnapshotStateSize];
  BitPacker out;
  out.Init(state, sizeof(state));
  out.WriteVector3Raw(position);
  BitPacker q;
  q.Init(record->state, record->size);
  q.ReadVector3Raw();
  out.WriteQuaternion(q.ReadQuaternion());
  out.WriteBit(true);
  out.WriteFloatRaw(scale);
  while (in.BitsLeft() > 0) {
    const int32_t n = in.BitsLeft() < 16 ? int32_t(in.BitsLeft()) : 16;
    out.WriteBits(int32_t(in.ReadBits(n)), n);
  }
  if (out.BytesUsed() > kSnapshotStateSize) return false;
  record->size = uint16_t(out.BytesUsed());
  memcpy(record->state, state, record->size);
  return true;
}

// A human's record with its own fields (after the entity's) changed: a host
// that lies about them.
bool LieAbout(sSnapshot::sEntity* record, const std::function<void(sHumanSnapshotState&)>& change) {
  BitPacker in;
  in.Init(record->state, record->size);
  in.ReadVector3Raw();
  in.ReadQuaternion();
  if (in.ReadBit()) in.ReadFloatRaw();
  if (in.ReadBit()) in.ReadBits(Entity_Common::kEventIdBits);
  in.ReadBit();  // hidden
  const int32_t entityBits = in.bytePos * 8 + in.bitPos;
  sHumanSnapshotState s;
  if (in.readError || !HumanSnapshot::Read(&in, s)) return false;
  change(s);
  uint8_t state[kSnapshotStateSize];
  BitPacker out;
  out.Init(state, sizeof(state));
  BitPacker copy;
  copy.Init(record->state, record->size);
  for (int32_t left = entityBits; left > 0; left -= 16) {
    const int32_t n = left < 16 ? left : 16;
    out.WriteBits(int32_t(copy.ReadBits(n)), n);
  }
  HumanSnapshot::Write(&out, s);
  if (out.writeError || out.BytesUsed() > kSnapshotStateSize) return false;
  record->size = uint16_t(out.BytesUsed());
  memcpy(record->state, state, record->size);
  return true;
}

void RecordGame() {
  fuzzgame::SetStepObserver(&Observe);
  GameFolderScope folder;
  sWorld& w = World();  // loads the map, deploys, the guest joins
  GameClient* client = w.client;
  const size_t deployed = g_FromServer.messages.size();
  // The client fixture: these updates, and the host's whole state after them.
  {
    const sSnapshot* last = w.server->FindSnapshot(client->connection.lastReceivedSequence);
    if (!last) {
      fprintf(stderr, "no snapshot of the client's last update\n");
      exit(1);
    }
    sSnapshot rest;
    rest.time = last->time;
    rest.mapLoadCounter = last->mapLoadCounter;
    rest.gameTime = last->gameTime;
    rest.runState = last->runState;
    rest.gameFlags = last->gameFlags;
    for (sSnapshot::sEntity e : last->entities) {
      e.flags = 0;
      rest.entities.Add(e);
    }
    const std::string path = g_Root + "/../client_world.bin";
    if (!SaveClientFixture(path.c_str(), g_FromServer.messages, rest)) perror(path.c_str());
    printf("%s: %zu updates, %d records\n", path.c_str(), g_FromServer.messages.size(),
           rest.entities.Count());
  }
  printf("after deployment: %zu updates, %zu client messages, %zu full snapshots\n", deployed,
         g_FromClient.messages.size(), g_Full.size());
  const size_t commandsDeployed = g_FromClient.messages.size();

  // Planning: paths for every trooper of ours into the house, a chat line and a drawing.
  g_CurrentGame = client;
  client->TogglePause();
  w.StepUntil([&] { return (client->gameFlags & GAMEFLAG_PAUSE) != 0; });
  const size_t commandsPlanning = g_FromClient.messages.size();
  int32_t drawn = 0;
  for (LinkedList<Human_Client>* n = LinkedList<Human_Client>::ClassList().first; n; n = n->next) {
    Human_Client* h = n->owner;
    if (!h->IsTrooper() || !(h->controllerMask & 1)) continue;
    g_CurrentGame = client;
    const Vector3 at = h->GetPosition();
    // Through the front door into the west room, where the rifleman patrols.
    const float side = 0.4f * float(drawn % 2 ? 1 : -1);
    const Vector3 way[4] = {Vector3(-4.45f, 0, -6.5f), Vector3(-4.45f, 0, -4.2f),
                            Vector3(-4.0f + side, 0, -2.5f), Vector3(-4.5f + side, 0, -0.5f)};
    h->BeginPathEdit(at.x, at.z, 0);
    for (const Vector3& p : way) h->CommitPathEdit(p.x, p.z);
    ++drawn;
    for (int32_t i = 0; i < 4; ++i) w.Step();
  }
  const size_t pathsDrawn = g_FromServer.messages.size();
  g_CurrentGame = client;
  client->Net_QueueMessage(false, GameClient::CCMD_RELAY_A, kAllClients, nullptr, 0)->WriteString("stack up");
  const Vector3 stroke[4] = {Vector3(-2, 0, -8), Vector3(-1, 0, -7), Vector3(0, 0, -6.5f), Vector3(1, 0, -6)};
  Drawing_WriteChunk(client->Net_QueueMessage(true, GameClient::CCMD_RELAY_B, kAllClients, nullptr, 0), false,
                     0, stroke, 4);
  Drawing_WriteChunk(client->Net_QueueMessage(true, GameClient::CCMD_RELAY_B, kAllClients, nullptr, 0), true,
                     0, nullptr, 0);
  for (int32_t i = 0; i < 10; ++i) w.Step();

  // The world runs: troopers walk, meet the hostiles, fire.
  g_CurrentGame = client;
  client->TogglePause();
  const size_t running = g_FromServer.messages.size();
  const size_t commandsRunning = g_FromClient.messages.size();
  for (int32_t i = 0; i < 300; ++i) w.Step();
  g_CurrentGame = client;
  client->GoCode(1);
  client->Net_QueueMessage(true, GameClient::CCMD_GOCODE, kAllClients, nullptr, 0)->WriteBits(1, 8);
  const size_t commandsGoCode = g_FromClient.messages.size();
  for (int32_t i = 0; i < 900; ++i) w.Step();
  const size_t end = g_FromServer.messages.size();
  const size_t commandsEnd = g_FromClient.messages.size();
  printf("recorded %zu updates, %zu client messages (%d paths drawn)\n", end, commandsEnd, drawn);

  // Updates: windows of 16, the first against the base.
  const sSnapshot& base = client->connection.baseSnapshot;
  auto window = [&](const char* name, size_t from, size_t count) {
    auto full = g_Full.lower_bound(from);
    if (full == g_Full.end()) return;
    from = full->first;
    std::vector<Bytes> frames;
    for (size_t i = from; i < from + count && i < g_FromServer.messages.size(); ++i)
      frames.push_back(i == from ? AgainstBase(g_FromServer.messages[i], base, full->second.get())
                                 : g_FromServer.messages[i]);
    Save("client_update", name, Join(0, frames));
  };
  window("map_load", 0, 24);
  window("deployed", deployed, 16);
  window("planning", pathsDrawn, 16);
  window("running", running, 16);
  window("fight_early", running + (end - running) / 3, 16);
  window("fight_late", running + 2 * (end - running) / 3, 16);
  // One frame after every update.
  {
    auto full = g_Full.lower_bound(running + (end - running) / 2);
    if (full != g_Full.end()) {
      std::vector<Bytes> frames = {AgainstBase(g_FromServer.messages[full->first], base, full->second.get())};
      for (size_t i = full->first + 1; i < full->first + 8 && i < end; ++i)
        frames.push_back(g_FromServer.messages[i]);
      Save("client_update", "stepped", Join(1, frames));
    }
  }
  // A host that lies: the running window's first whole snapshot with its
  // first humans' records changed, one lie each, as one update against the base.
  using HumanLie = std::function<bool(sSnapshot::sEntity*)>;
  auto lying = [&](const char* name, uint8_t flags, const std::vector<HumanLie>& lies) {
    auto full = g_Full.lower_bound(running);
    if (full == g_Full.end()) return;
    sSnapshot changed;
    changed.time = full->second->time;
    changed.mapLoadCounter = full->second->mapLoadCounter;
    changed.gameTime = full->second->gameTime;
    changed.runState = full->second->runState;
    changed.gameFlags = full->second->gameFlags;
    size_t told = 0;
    for (sSnapshot::sEntity e : full->second->entities) {
      const Entity_Common* entity = client->GetEntity(uint32_t(e.id));
      if (entity && entity->GetEntityType() == Human_Client::s_EntityType && told < lies.size() && lies[told](&e))
        ++told;
      changed.entities.Add(e);
    }
    Save("client_update", name, Join(flags, {AgainstBase(g_FromServer.messages[full->first], base, &changed)}));
  };
  // A human far outside any map at a scale near zero (the update that once
  // broke the collision world), and one absurdly large.
  lying("hostile_far_humans", 0,
        {[](sSnapshot::sEntity* e) { return Lie(e, Vector3(-2.9e34f, 0.0f, 1.0f), 7.6e-35f); },
         [](sSnapshot::sEntity* e) { return Lie(e, Vector3(3.0e38f, -3.0e38f, 0.0f), 3.0e38f); }});
  // Humans' own numbers: health far past the template's either way (missing
  // health near -2^31 once put a health past the int range into the render
  // transforms), speeds and turn rates at the float limits, a path index and
  // a POI id past any path and entity, item times below zero.
  lying("hostile_human_values", 1,
        {[](sSnapshot::sEntity* e) {
           return LieAbout(e, [](sHumanSnapshotState& s) {
             s.missingHealth = INT32_MIN;
             s.speed = FLT_MAX;
             s.turnSpeed = FLT_MAX;
           });
         },
         [](sSnapshot::sEntity* e) {
           return LieAbout(e, [](sHumanSnapshotState& s) {
             s.missingHealth = INT32_MAX;
             s.speed = -FLT_MAX;
             s.turnSpeed = -FLT_MAX;
             s.pathIndex = INT32_MAX;
           });
         },
         [](sSnapshot::sEntity* e) {
           return LieAbout(e, [](sHumanSnapshotState& s) {
             s.missingHealth = -2147483000;
             s.poiId = 0xFFFFFFFFu;
             s.pathIndex = -5;
             if (s.hasItem) s.itemDuration = s.itemElapsed = INT32_MIN;
           });
         }});

  // Client messages: windows of 12 that carry commands.
  auto commands = [&](const char* name, size_t from, size_t count) {
    std::vector<Bytes> frames;
    for (size_t i = from; i < g_FromClient.messages.size() && frames.size() < count; ++i) {
      const Bytes& m = g_FromClient.messages[i];
      // 12 header bytes and the count: keep those with a command, and a few without.
      if (m.size() > 13 || frames.size() % 4 == 0) frames.push_back(m);
    }
    Save("server_commands", name, Join(0, frames));
  };
  commands("map_load", 0, 12);
  commands("deploying", commandsDeployed > 14 ? commandsDeployed - 14 : 0, 12);
  commands("planning_paths", commandsPlanning, 16);
  commands("relays", commandsRunning > 12 ? commandsRunning - 12 : 0, 12);
  commands("running", commandsRunning > 2 ? commandsRunning - 2 : 0, 12);
  commands("go_code", commandsGoCode > 2 ? commandsGoCode - 2 : 0, 8);
}

// ---------------------------------------------------------------------------
// The co-op layer

struct Datagrams {
  std::vector<Bytes> frames;
  uint64_t lastMs = 0;
};

void TapDatagram(void* user, const uint8_t* data, size_t size, uint32_t, uint16_t port) {
  auto* d = static_cast<Datagrams*>(user);
  uint64_t steps = (fuzzsteam::Clock() - d->lastMs) / fuzzsteam::kStepMs;
  if (steps > 63) steps = 63;
  d->lastMs += steps * fuzzsteam::kStepMs;
  Bytes f = {uint8_t(fuzzsteam::SourceOf(port) | (steps << 2))};
  f.insert(f.end(), data, data + size);
  d->frames.push_back(f);
}

// A fresh layer for Tess whose every datagram read is tapped, from the
// session's start on the clock's fixed origin.
struct TappedSession {
  SteamCallbacks calls;
  SteamLayer tess{&calls};
  Datagrams got;
  explicit TappedSession(const fuzzsteam::sPeers& p) {
    fuzzsteam::SetClock(5000000);
    got.lastMs = fuzzsteam::Clock();
    tess.SetAccountForTests(fuzzsteam::kTessAccount);
    tess.Init(p.folder, "Tess");
    tess.SetDatagramTapForTests(&TapDatagram, &got);
  }
};

// The whole session, and its first three datagrams alone (the joining).
void SaveSession(const std::string& role, uint8_t flags, const std::vector<Bytes>& frames) {
  Save("steam", role + "_session", Join(flags, frames));
  Save("steam", role + "_join",
       Join(flags, std::vector<Bytes>(frames.begin(),
                                      frames.begin() + (frames.size() > 3 ? 3 : long(frames.size())))));
}

void RecordSteam() {
  using namespace fuzzsteam;
  sPeers& p = Peers();
  auto frame = [&](SteamLayer& tess, int count) {
    for (int i = 0; i < count; ++i) {
      SetClock(Clock() + kStepMs);
      p.alice->RunFrame();
      p.bob->RunFrame();
      tess.RunFrame();
    }
  };
  // Tess owns a lobby: Bob joins, sends packets, hears the data, leaves;
  // Alice invites Tess to hers.
  {
    TappedSession session(p);
    SteamLayer& tess = session.tess;
    Datagrams& got = session.got;
    tess.CreateLobby(kSteamLobbyPublic, kLobbyLimit);
    tess.SetLobbyData(tess.CurrentLobby(), "version", "1");
    frame(tess, 1);
    p.bob->JoinLobby(tess.CurrentLobby());
    frame(tess, 4);
    tess.AcceptP2PSessionWithUser(p.bob->GetSteamID());
    p.bob->AcceptP2PSessionWithUser(tess.GetSteamID());
    const uint8_t hello[] = {0x00, 0x01, 0x02, 0x03, 0x7F, 0x80, 0xFE, 0xFF};
    p.bob->SendP2PPacket(tess.GetSteamID(), hello, sizeof(hello), kSteamSendUnreliableNoDelay, 1);
    p.bob->SendP2PPacket(tess.GetSteamID(), hello, 3, kSteamSendReliable, 0);
    frame(tess, 25);  // heartbeats
    p.alice->InviteUserToLobby(p.aliceLobby, tess.GetSteamID());
    frame(tess, 2);
    p.bob->LeaveLobby(tess.CurrentLobby());
    frame(tess, 3);
    SaveSession("owner", 0, got.frames);
    tess.Shutdown();
    frame(tess, 2);
  }
  // Tess joins Alice's lobby: the answer, Bob joining (member updates),
  // data updates, packets, Alice leaving (Tess takes over or is told).
  {
    TappedSession session(p);
    SteamLayer& tess = session.tess;
    Datagrams& got = session.got;
    tess.JoinLobby(p.aliceLobby);
    frame(tess, 4);
    p.bob->JoinLobby(p.aliceLobby);
    frame(tess, 4);
    p.alice->SetLobbyData(p.aliceLobby, "map", "data/maps/sample_house.xml");
    frame(tess, 3);
    p.alice->AcceptP2PSessionWithUser(tess.GetSteamID());
    const uint8_t update[] = {0x10, 0x20, 0x30, 0x40, 0x50};
    p.alice->SendP2PPacket(tess.GetSteamID(), update, sizeof(update), kSteamSendReliable, 1);
    frame(tess, 25);  // heartbeats
    p.bob->LeaveLobby(p.aliceLobby);
    frame(tess, 3);
    SaveSession("member", 1, got.frames);
    // The same datagrams from where they cannot come: a port nobody owns,
    // another machine, and the first one cut and with a bad magic.
    std::vector<Bytes> strangers;
    for (size_t i = 0; i < got.frames.size() && i < 4; ++i) {
      Bytes f = got.frames[i];
      f[0] = uint8_t((f[0] & ~3) | (i % 2 ? 2 : 3));
      strangers.push_back(f);
    }
    if (!got.frames.empty()) {
      Bytes cut(got.frames[0].begin(), got.frames[0].begin() + long(got.frames[0].size() / 2));
      strangers.push_back(cut);
      Bytes magic = got.frames[0];
      if (magic.size() > 2) magic[1] ^= 0x55;
      strangers.push_back(magic);
    }
    Save("steam", "strangers", Join(1, strangers));
    tess.LeaveLobby(p.aliceLobby);
    tess.Shutdown();
    frame(tess, 2);
  }
}
}  // namespace

// The game's static data outlives main: no leak check at exit.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc != 2) {
    fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  // Absolute: the game works in the source tree.
  char root[4096];
  if (!realpath(argv[1], root)) {
    perror(argv[1]);
    return 2;
  }
  g_Root = root;
  RecordSteam();
  RecordGame();
  return 0;
}
