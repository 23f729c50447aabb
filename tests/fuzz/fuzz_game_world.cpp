/*
 * Builds and drives two kinds of in-process game world on a clock moved by hand. One holds a
 * server, its local client and a made-up remote guest; the other holds a client alone, fed a
 * recorded host from a fixture file. World() and ClientWorld() build on demand, and since building
 * either ends the other, a reference kept across the switch is dead; callers compare `serial` to
 * notice. Each stepping method points g_CurrentGame at the game it updates and publishes its
 * world's time through g_ClockUs. The end of the code turns fuzz input into frames and back.
 */
#include "fuzz_game_world.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/game_client.h"
#include "common/entitytype/entitytype.h"
#include "core/filemanager.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/options.h"
#include "core/os.h"
#include "core/random.h"
#include "core/utils.h"
#include "core/networkprotocol/networkprotocol.h"
#include "core/networkprotocol/snapshot.h"
#include "harness/loopback_mission.h"
#include "common/objectlibrary/objectlibrary.h"
#include "server/entities/entity_server.h"
#include "server/game_server/game_server.h"
#include "server/human_server/human_server.h"

namespace fuzzgame {
namespace {

// Microseconds, moved by the stepping methods and not by real time, so a run doesn't depend on the
// speed of the machine.
uint64_t g_ClockUs = 1000000;
// Called twice per sWorld::Step: with 0 after the server's update and 1 after the client's.
void (*g_Observer)(sWorld&, int) = nullptr;
uint64_t ReadClock() { return g_ClockUs; }

// For failures of the setup, where no input can be run at all; it doesn't return, so callers go on
// without an error path.
void Die(const char* what) {
  fprintf(stderr, "fuzz world: %s\n", what);
  abort();
}

// Server classes for the types the server has none of (as the tests make them).
class ShellServer : public Entity_Server {
 public:
  // The type comes from the template, so this one class can stand for many entity types; a null
  // template leaves it null.
  explicit ShellServer(Entity_Template* t) : Entity_Server(t), type(t ? t->GetEntityType() : nullptr) {}
  EntityType* GetEntityType() const override { return type; }
  EntityType* type;
  static Entity_Server* Create(Entity_Template* t) { return new ShellServer(t); }
};

// The peer transport: what the server sends the guest (and a remote host's
// client sends its host) goes nowhere; nothing arrives by it.
struct Sink : IPeerTransport {
  // Reports success for every non-empty packet, so the sender sees no failed send.
  bool SendPacket(uint64_t, const void*, int32_t size) override { return size > 0; }
  bool ReadPacket(void*, int32_t, int32_t*, uint64_t*) override { return false; }
};
Sink g_Sink;

int32_t g_Boxes = 0;
const char* g_LastBox = "";
// Counts the box and lets the game go on. The fuzz bodies compare Boxes() before and after an
// input, so the failure shows there, with LastBox() as its text.
int CountBox(const char*, const char* text, void*) {
  ++g_Boxes;
  g_LastBox = text ? text : "";
  return OS_ERRORBOX_IGNORE;
}

void Nothing(InputQueue*) {}
void NoSwap() {}
void NoSleep(uint32_t) {}

// Returning 0 whatever remove() says keeps nftw walking, so one stubborn entry doesn't leave the
// rest behind.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}
std::string g_Folder;
void RemoveFolder() {
  // FTW_DEPTH visits a folder after its contents, as remove() takes only empty folders; FTW_PHYS
  // removes a symbolic link itself and doesn't follow it out of the folder.
  if (!g_Folder.empty()) nftw(g_Folder.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string SourceDir() {
  // The environment wins over the path built in, and the current folder is the last resort.
  if (const char* s = getenv("BM2_SOURCE_DIR")) return s;
#ifdef BM2_FUZZ_SOURCE_DIR
  return BM2_FUZZ_SOURCE_DIR;
#else
  return ".";
#endif
}

// What both worlds need once: the environment and the user folder.
void PrepareOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  // The final 0 keeps a value already set, so whoever starts the process can override these three.
  setenv("BM2_HEADLESS", "1", 0);
  setenv("ALSOFT_DRIVERS", "null", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  // The user folder in memory when there is one: saves and logs go there.
  const char* tmp = getenv("TMPDIR");
  // A writable /dev/shm is taken even when TMPDIR is set.
  if (access("/dev/shm", W_OK) == 0) tmp = "/dev/shm";
  // A relative TMPDIR is passed over: Prepare() changes the current folder, and the path would
  // then name another place.
  std::string pattern = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/bm2fuzzgame-XXXXXX";
  // mkdtemp writes the real name over the XXXXXX in place, so `pattern` is the finished path
  // afterwards.
  if (!mkdtemp(pattern.data())) Die("no temporary folder");
  g_Folder = pattern;
  // Registered before AtExit() registers DeleteGames. Exit handlers run in reverse order, so the
  // games are gone before their user folder is removed.
  atexit(RemoveFolder);
  // BM2_FUZZ_LOG names a file for the game's log (to see why an input failed).
  if (const char* log = getenv("BM2_FUZZ_LOG")) g_Logger.Open(log);
  if (access((SourceDir() + "/data").c_str(), R_OK) != 0) Die("no source folder (BM2_SOURCE_DIR)");
}

// What every world is made on: the data and the catalogue, the clocks and
// the platform. Set again for each world, as a test process may have changed
// any of them since the last.
void Prepare() {
  PrepareOnce();
  OS_SetErrorBoxHook(&CountBox, nullptr);
  snprintf(g_UserFolder, sizeof(g_UserFolder), "%s", g_Folder.c_str());
  if (chdir(SourceDir().c_str()) != 0) Die("no source folder (BM2_SOURCE_DIR)");
  g_FileManager->Init();
  // The library outlives a switch between worlds and is loaded again only after DeleteGames() has
  // dropped it.
  if (!g_ObjectLibrary) {
    g_ObjectLibrary = new ObjectLibrary();
    g_ObjectLibrary->Load();
  }
  for (EntityType* t = EntityType::GetFirst(); t; t = t->next)
    if (!t->serverFactory) EntityType::Register(t->name, nullptr, &ShellServer::Create, nullptr);
  // The same seed for each world, so the random sequence starts alike however many worlds came
  // before.
  Random_Seed(7);
  Net_SetClock(&ReadClock);
  // No input, no buffer swap and no sleeping: frames follow each other as fast as they are
  // computed.
  g_ClientPlatform = {&Nothing, &NoSwap, &NoSleep, nullptr};
  g_Options.skipLogo = true;
  g_PeerTransport = &g_Sink;
}

// The process has one client (its renderer, interface and entity lists are
// the process's): a world and a client world never live side by side, and
// making one ends the other.
sWorld* g_World = nullptr;
sClientWorld* g_ClientWorld = nullptr;
uint32_t g_Serial = 0;

// The game is made current while its destructor runs, and the pointer is cleared afterwards so it
// doesn't name a deleted object.
void DeleteGame(GameCommon* game) {
  if (!game) return;
  g_CurrentGame = game;
  delete game;
  g_CurrentGame = nullptr;
}

// The client goes before the server does.
void EndWorld() {
  if (!g_World) return;
  DeleteGame(g_World->client);
  // Only the pointer's value is compared, nothing is read through it; a global that names another
  // client by now is left alone.
  if (g_GameClient == g_World->client) g_GameClient = nullptr;
  DeleteGame(g_World->server);
  if (g_GameServer == g_World->server) g_GameServer = nullptr;
  delete g_World;
  g_World = nullptr;
}

void EndClientWorld() {
  if (!g_ClientWorld) return;
  DeleteGame(g_ClientWorld->client);
  if (g_GameClient == g_ClientWorld->client) g_GameClient = nullptr;
  // The client world owns its recorded snapshot, which MakeClient() allocates.
  delete g_ClientWorld->rest;
  delete g_ClientWorld;
  g_ClientWorld = nullptr;
}

// The games go before the library does: the sound device is closed.
void DeleteGames() {
  // Can run twice, by EndWorlds() and again at exit: ended worlds are null, and deleting a null
  // library does nothing. A later World() or ClientWorld() then builds from scratch.
  EndWorld();
  EndClientWorld();
  g_PeerTransport = nullptr;
  delete g_ObjectLibrary;
  g_ObjectLibrary = nullptr;
  Net_SetClock(nullptr);
}

void AtExit() {
  static bool registered = false;
  if (!registered) atexit(DeleteGames);
  registered = true;
}

sWorld* Make() {
  EndClientWorld();
  Prepare();
  AtExit();
  auto* w = g_World = new sWorld;
  // Counted up before use, so the first world gets 1 and doesn't match the 0 a new rig starts
  // with.
  w->serial = ++g_Serial;
  // The clock is set before the games are constructed, so a constructor that reads it gets this
  // world's time, not the last one's.
  g_ClockUs = w->nowUs;
  g_GameClient = w->client = new GameClient();
  g_GameServer = w->server = new GameServer();
  if (!w->StepUntil([&] { return w->client->GetState() == GAMECLIENT_STATE_MENUS; })) Die("no menus");
  if (!w->Restart()) Die("the sample map does not run");
  return w;
}

// Little-endian fields of the fixture.
void Put(std::vector<uint8_t>* out, uint64_t v, int bytes) {
  // Lowest byte first: kFixtureMagic goes out as 42 46 43 31, the letters B, F, C, 1.
  for (int i = 0; i < bytes; ++i) out->push_back(uint8_t(v >> (8 * i)));
}
// Once a read runs short, `ok` stays false, so a caller can read several fields and check once.
// With 3 bytes left, Get(4) returns 0 and leaves `at` where it was. `at` must not pass the end, or
// the subtraction in Get() would wrap; code that moves it directly checks the length first.
struct Reader {
  const std::vector<uint8_t>& in;
  size_t at = 0;
  bool ok = true;
  uint64_t Get(int bytes) {
    if (in.size() - at < size_t(bytes)) {
      ok = false;
      return 0;
    }
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint64_t(in[at++]) << (8 * i);
    return v;
  }
};
constexpr uint32_t kFixtureMagic = 0x31434642;  // "BFC1"

// Reads the fields in the order SaveClientFixture() writes them: magic, counted updates with their
// lengths, the snapshot's header, counted records. A change to one side needs the other changed
// and the fixture recorded again.
sClientWorld* MakeClient() {
  EndWorld();
  Prepare();
  AtExit();
  auto* w = g_ClientWorld = new sClientWorld;
  w->serial = ++g_Serial;
  g_ClockUs = w->nowUs;
  const std::string path = SourceDir() + "/tests/fuzz/client_world.bin";
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) Die("no client fixture (tests/fuzz/client_world.bin)");
  std::vector<uint8_t> bytes;
  uint8_t chunk[4096];
  for (size_t n; (n = fread(chunk, 1, sizeof(chunk), f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
  fclose(f);
  Reader r{bytes};
  if (r.Get(4) != kFixtureMagic) Die("the client fixture is not one");
  const uint32_t count = uint32_t(r.Get(4));
  for (uint32_t i = 0; i < count && r.ok; ++i) {
    const size_t n = size_t(r.Get(4));
    // Compared with the bytes left instead of adding to `at`, so a huge length can't overflow the
    // check.
    if (!r.ok || n > bytes.size() - r.at) Die("the client fixture is cut");
    w->updates.emplace_back(bytes.begin() + long(r.at), bytes.begin() + long(r.at + n));
    r.at += n;
  }
  w->rest = new sSnapshot;
  w->rest->time = uint32_t(r.Get(4));
  w->rest->mapLoadCounter = int32_t(r.Get(4));
  w->rest->gameTime = uint32_t(r.Get(4));
  w->rest->runState = int32_t(r.Get(4));
  w->rest->gameFlags = uint32_t(r.Get(4));
  const uint32_t records = uint32_t(r.Get(4));
  for (uint32_t i = 0; i < records && r.ok; ++i) {
    sSnapshot::sEntity e;
    e.id = int32_t(r.Get(4));
    e.templateHash = uint32_t(r.Get(4));
    // The file doesn't hold the flags, so each record starts with none.
    e.flags = 0;
    e.size = uint16_t(r.Get(2));
    // Two limits: the state must fit the record's fixed array, and its bytes must be in the file.
    if (!r.ok || e.size > kSnapshotStateSize || e.size > bytes.size() - r.at)
      Die("the client fixture is cut");
    memcpy(e.state, bytes.data() + r.at, e.size);
    r.at += e.size;
    w->rest->entities.Add(e);
  }
  if (!r.ok) Die("the client fixture is cut");
  g_GameClient = w->client = new GameClient();
  for (int32_t i = 0; i < 600 && w->client->GetState() != GAMECLIENT_STATE_MENUS; ++i) w->Frame();
  if (w->client->GetState() != GAMECLIENT_STATE_MENUS) Die("no menus");
  if (!w->Bring()) Die("the client fixture does not bring the client into the mission");
  return w;
}
}  // namespace

// Server and client both update at the same nowUs, the server first; time moves on only after
// both, so the first step runs at the world's starting time.
void sWorld::Step(uint64_t stepUs) {
  g_ClockUs = nowUs;
  g_CurrentGame = server;
  server->Update(nowUs);
  if (g_Observer) g_Observer(*this, 0);
  g_CurrentGame = client;
  client->Update(nowUs);
  if (g_Observer) g_Observer(*this, 1);
  nowUs += stepUs;
  g_ClockUs = nowUs;
}

// The server isn't updated here, so it sees the time that passed only at the next Step().
void sWorld::ClientFrame(uint64_t stepUs) {
  g_ClockUs = nowUs;
  g_CurrentGame = client;
  client->Update(nowUs);
  nowUs += stepUs;
  g_ClockUs = nowUs;
}

// The condition is tested before each step, so one that already holds costs no step; after the
// last step it is tested once more.
bool sWorld::StepUntil(const std::function<bool()>& done, int32_t limit) {
  for (int32_t i = 0; i < limit; ++i) {
    if (done()) return true;
    Step();
  }
  return done();
}

bool sWorld::Restart() {
  g_CurrentGame = client;
  // Back to the local server before the map is asked for again; the updates
  // it sends are new whatever sequence a fuzz input left behind.
  client->connection.serverPeerId = 0;
  client->connection.lastReceivedSequence = 0;
  if (client->FindMap(kSampleMap) < 0) return false;
  // The guest leaves first (it joins again once the map runs): a player
  // still on the map's start would hold the deployment.
  g_CurrentGame = server;
  if (auto* guest = static_cast<GameServer::sClient*>(GuestRecord())) server->DisconnectClient(guest);
  const std::function<void()> step = [this] { Step(); };
  const loopback::Until until = [this](const std::function<bool()>& done) { return StepUntil(done); };
  // The loopback helpers return an empty result on success. Each stage runs only if the one before
  // it worked, so the message below names the first that failed.
  const bool loaded = loopback::StartMap(client, server, until, kSampleMap).empty();
  const bool deployed = loaded && loopback::DeployAll(client, step, until).empty();
  const bool joined = deployed && JoinGuest();
  if (!joined)
    fprintf(stderr,
            "fuzz world: restart %s (client state %d, map %p, load %d/%d, server map %p, run state %d, flags "
            "%x)\n",
            !loaded     ? "did not load"
            : !deployed ? "did not deploy"
                        : "took no guest",
            int(client->GetState()), static_cast<void*>(client->map), int(client->connection.mapLoadCounter),
            int(server->mapLoadCounter), static_cast<void*>(server->map), int(server->runState),
            unsigned(client->gameFlags));
  return joined;
}

void* sWorld::GuestRecord() const {
  // Looked up afresh on each call, since an input can make the guest leave and free its record.
  // Callers cast the result to GameServer::sClient; null means no guest.
  for (int32_t i = 0; i < kMaxClients; ++i) {
    GameServer::sClient* c = server->GetClient(i);
    if (c && c->hasPeer && c->peerId == kGuestPeer && c->state != GameServer::CLIENT_FREE) return c;
  }
  return nullptr;
}

bool sWorld::JoinGuest() {
  // With a guest already present only the sharing of troopers is done. Otherwise the joining
  // message goes through the real sending code, and the packets it makes are handed to the server
  // as if they came from the peer.
  g_CurrentGame = server;
  auto* guest = static_cast<GameServer::sClient*>(GuestRecord());
  if (!guest) {
    // A fresh channel: its first packet is what a joining client sends.
    NetworkChannel channel;
    std::vector<uint8_t> name = {'M', 'a', 'l', 'l', 'o', 'r', 'y', 0};
    const std::vector<uint8_t> message =
        ClientMessage(1, 0, 0, {{CCMD_CLIENT_NAME, name}, {CCMD_ENTER_GAME, {}}, {CCMD_RESUME, {1}}});
    // Copies each packet, as the bytes are used after Net_SendMessage has returned; the order is
    // kept for delivery.
    struct Collect {
      std::vector<std::vector<uint8_t>> packets;
      static int32_t Add(void* user, uint64_t, const uint8_t* p, int32_t n) {
        static_cast<Collect*>(user)->packets.emplace_back(p, p + n);
        return n;
      }
    } sent;
    Net_SendMessage(&channel, kGuestPeer, message.data(), int32_t(message.size()), &Collect::Add, &sent);
    for (const auto& p : sent.packets)
      server->Net_OnRawMessageReceived(kGuestPeer, p.data(), int32_t(p.size()));
    guest = static_cast<GameServer::sClient*>(GuestRecord());
    if (!guest) return false;
  }
  // The guest shares the local player's troopers.
  const uint32_t bit = 1u << guest->index;
  // For a guest with index 1 the bit is 2, so a mask of 1 becomes 3. Setting it again changes
  // nothing, so a repeated call does no harm.
  for (LinkedList<Human_Server>* n = LinkedList<Human_Server>::ClassList().first; n; n = n->next)
    if (n->owner->humanType == HUMAN_GOODGUY && n->owner->controllerMask != 15)
      n->owner->controllerMask |= bit;
  return true;
}

// Null switches the observer off. It belongs to the process, not to a world, and stays set when a
// world is replaced.
void SetStepObserver(void (*observer)(sWorld&, int)) { g_Observer = observer; }

// Holds the old folder open as a descriptor, taken before the chdir, so the way back doesn't
// depend on a path.
GameFolderScope::GameFolderScope() : previous_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (chdir(SourceDir().c_str()) != 0) Die("no source folder (BM2_SOURCE_DIR)");
}

GameFolderScope::~GameFolderScope() {
  // If the old folder couldn't be opened there is nothing to return to, and the process stays in
  // the source folder.
  if (previous_ < 0) return;
  if (fchdir(previous_) != 0) Die("the fuzzer's folder is gone");
  close(previous_);
}

sWorld& World() {
  if (g_World) return *g_World;
  return *Make();
}

sClientWorld& ClientWorld() {
  if (g_ClientWorld) return *g_ClientWorld;
  return *MakeClient();
}

void EndWorlds() { DeleteGames(); }

int32_t Boxes() { return g_Boxes; }
const char* LastBox() { return g_LastBox; }

void sClientWorld::Frame(uint64_t stepUs) {
  g_ClockUs = nowUs;
  g_CurrentGame = client;
  client->Update(nowUs);
  nowUs += stepUs;
  g_ClockUs = nowUs;
}

// Can be called again on the same world: `updates` is only read, so the same recording is replayed
// each time. One frame runs per update, then four more before the result is judged by the client's
// state and map.
bool sClientWorld::Bring() {
  g_CurrentGame = client;
  client->connection.Reset();
  client->currentMapIndex = client->FindMap(kSampleMap);
  if (client->currentMapIndex < 0) return false;
  Game::RestartMap();
  // The host is remote: what the client sends goes nowhere.
  client->connection.serverPeerId = kRemoteHost;
  for (const std::vector<uint8_t>& u : updates) {
    client->Net_ReceiveMessage(u.data(), int32_t(u.size()));
    // The recording echoes its own times: the host answers now, however
    // long the client has run (else the link's watch ends the game).
    client->connection.serverAcknowledgedTime = uint32_t(client->clientTime);
    Frame();
  }
  for (int32_t i = 0; i < 4; ++i) Frame();
  return client->GetState() == GAMECLIENT_STATE_IN_MAP && client->map;
}

// Writes what MakeClient() reads. Of each record only the `size` bytes in use are stored, not the
// whole state array.
bool SaveClientFixture(const char* path, const std::vector<std::vector<uint8_t>>& updates,
                       const sSnapshot& rest) {
  std::vector<uint8_t> out;
  Put(&out, kFixtureMagic, 4);
  Put(&out, updates.size(), 4);
  for (const auto& u : updates) {
    Put(&out, u.size(), 4);
    out.insert(out.end(), u.begin(), u.end());
  }
  Put(&out, rest.time, 4);
  Put(&out, uint32_t(rest.mapLoadCounter), 4);
  Put(&out, rest.gameTime, 4);
  Put(&out, uint32_t(rest.runState), 4);
  Put(&out, rest.gameFlags, 4);
  Put(&out, uint32_t(rest.entities.Count()), 4);
  for (const sSnapshot::sEntity& e : rest.entities) {
    Put(&out, uint32_t(e.id), 4);
    Put(&out, e.templateHash, 4);
    Put(&out, e.size, 2);
    out.insert(out.end(), e.state, e.state + e.size);
  }
  FILE* f = fopen(path, "wb");
  if (!f) return false;
  const bool ok = fwrite(out.data(), 1, out.size(), f) == out.size();
  // fclose comes first so the file is closed even after a short write; its result counts too, as
  // buffered bytes may fail to reach the disk only then.
  return fclose(f) == 0 && ok;
}

std::vector<uint8_t> ClientMessage(uint32_t sequence, uint32_t ackMessages, uint32_t ackSnapshot,
                                   const std::vector<std::pair<int32_t, std::vector<uint8_t>>>& commands) {
  // Room to spare for the header and each command's fields, with the payloads added next. The
  // three commands of JoinGuest() carry 8, 0 and 1 bytes: 64 + 48 + 9 = 121. The surplus is cut
  // off at the end.
  std::vector<uint8_t> buffer(64 + commands.size() * 16);
  for (const auto& c : commands) buffer.resize(buffer.size() + c.second.size());
  BitPacker out;
  out.Init(buffer.data(), int32_t(buffer.size()));
  out.WriteBits(int32_t(sequence), 32);
  out.WriteBits(int32_t(ackMessages), 32);
  out.WriteBits(int32_t(ackSnapshot), 32);
  out.WriteBytes(nullptr, 0);
  // Eight bits hold at most 255 commands, and the four bits of a type hold 0 to 15.
  out.WriteBits(int32_t(commands.size()), 8);
  for (const auto& c : commands) {
    out.WriteBits(c.first, 4);
    out.WriteVarUInt(0);
    out.WriteVarUInt(uint32_t(c.second.size()));
    out.WriteBytes(c.second.data(), int32_t(c.second.size()));
  }
  buffer.resize(size_t(out.BytesUsed()));
  return buffer;
}

// Skips the flags byte, then takes frames until fewer than two bytes remain or maxFrames is
// reached. A length beyond the input is cut to what is left: 00 05 00 AA BB gives one frame, AA
// BB. A zero length gives an empty frame that still counts, and an empty input gives none.
std::vector<std::vector<uint8_t>> Frames(const uint8_t* data, size_t size, size_t maxFrames) {
  std::vector<std::vector<uint8_t>> frames;
  size_t at = 1;
  while (at + 2 <= size && frames.size() < maxFrames) {
    size_t length = data[at] | (size_t(data[at + 1]) << 8);
    at += 2;
    if (length > size - at) length = size - at;
    frames.emplace_back(data + at, data + at + length);
    at += length;
  }
  return frames;
}

// The reverse of Frames(), for building inputs. A frame of 300 bytes gets the length bytes 2C 01;
// one over 65535 bytes is cut, so that its length still fits and the next frame is found where it
// starts.
std::vector<uint8_t> Join(uint8_t flags, const std::vector<std::vector<uint8_t>>& frames) {
  std::vector<uint8_t> out = {flags};
  for (const auto& f : frames) {
    const size_t n = f.size() > 0xFFFF ? 0xFFFF : f.size();
    out.push_back(uint8_t(n));
    out.push_back(uint8_t(n >> 8));
    out.insert(out.end(), f.begin(), f.begin() + long(n));
  }
  return out;
}

}  // namespace fuzzgame
