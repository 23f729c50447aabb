#pragma once
// The client and the real server of one process on the shipped sample map,
// frame by frame on a hand-moved clock, as the fuzz targets of the game's
// readers and their seed recorder share them. Made once per process.
#include <cstdint>
#include <functional>
#include <vector>

class GameClient;
class GameServer;
struct sSnapshot;

namespace fuzzgame {

constexpr const char* kSampleMap = "data/maps/sample_house.xml";
// The remote guest whose commands the server target reads.
constexpr uint64_t kGuestPeer = 0x0110000100001234ull;

struct sWorld {
  GameClient* client = nullptr;
  GameServer* server = nullptr;
  uint64_t nowUs = 1000000;
  uint32_t serial = 0;  // which world of the process this is

  // One frame of the server, then the client; the clock moves on by stepUs.
  void Step(uint64_t stepUs = 16000);
  // One frame of the client alone (the server stands still).
  void ClientFrame(uint64_t stepUs = 16000);
  bool StepUntil(const std::function<bool()>& done, int32_t limit = 600);
  // Unloads whatever runs and starts the sample map again: loaded, every
  // deploy slot claimed by the local player, deployed, the world running,
  // and the guest joined. False when the map could not be brought up.
  bool Restart();
  // The guest on the peer transport joins (again) and shares the local
  // player's troopers, as a co-op partner's do. False when the server took no guest.
  bool JoinGuest();
  // The server's record of the guest; null while it has none.
  void* GuestRecord() const;
};

// The game reads its data relative to the source tree: a body works there
// and gives the fuzzer its own folder back (corpus and artefact paths may be
// relative to it).
class GameFolderScope {
 public:
  GameFolderScope();
  ~GameFolderScope();
  GameFolderScope(const GameFolderScope&) = delete;
  GameFolderScope& operator=(const GameFolderScope&) = delete;

 private:
  int previous_ = -1;
};

// Error boxes raised in this process, and the text of the last (a peer must never raise one).
int32_t Boxes();
const char* LastBox();

// The process's world (made and brought up on the first call; aborts when
// the sample map cannot run). The process has one client: making the world
// ends the client world, and the other way round.
sWorld& World();

// The client alone, hearing a remote host: the recorded updates of the
// client fixture (tests/fuzz/client_world.bin, written by the seed recorder
// from a loop-back session) bring it from asking for the sample map to the
// running mission. No server runs: the map loads once, on the client.
struct sClientWorld {
  GameClient* client = nullptr;
  uint64_t nowUs = 1000000;
  uint32_t serial = 0;                        // which world of the process this is
  std::vector<std::vector<uint8_t>> updates;  // of the fixture, in order
  sSnapshot* rest = nullptr;                  // the host's whole state after them
  void Frame(uint64_t stepUs = 16000);
  // The sample map asked for again and the fixture's updates replayed. False
  // when the client does not end up in the running mission.
  bool Bring();
};
constexpr uint64_t kRemoteHost = 0x0110000100004321ull;
sClientWorld& ClientWorld();
// Ends whichever world lives and the object library (a test process's next
// test finds none of them).
void EndWorlds();
// The fixture: the updates, then the host's whole state after them.
bool SaveClientFixture(const char* path, const std::vector<std::vector<uint8_t>>& updates,
                       const sSnapshot& rest);
// Called in every step after the server's frame (phase 0) and after the
// client's (phase 1); set before World() to see the world being made.
void SetStepObserver(void (*observer)(sWorld& world, int phase));

// One client message as a client writes it: its sequence, acknowledgements
// and a block of (type, payload) commands.
std::vector<uint8_t> ClientMessage(uint32_t sequence, uint32_t ackMessages, uint32_t ackSnapshot,
                                   const std::vector<std::pair<int32_t, std::vector<uint8_t>>>& commands);

// Fuzz inputs of the game targets: a flags byte, then frames of a 16-bit
// little-endian length and that many bytes. The frames, in order.
std::vector<std::vector<uint8_t>> Frames(const uint8_t* data, size_t size, size_t maxFrames);
std::vector<uint8_t> Join(uint8_t flags, const std::vector<std::vector<uint8_t>>& frames);

}  // namespace fuzzgame
