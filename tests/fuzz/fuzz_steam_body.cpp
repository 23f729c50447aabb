/*
 * Throws datagrams at a Steam layer, Tess, as if sent by two known peers or by strangers, and
 * checks that her packets, lobby and invites stay within bounds. Alice and Bob are made once, with
 * Alice owning a lobby, and stay logged on for the process. For each input Tess logs on afresh,
 * joins that lobby or opens her own, takes the datagrams, is drained channel by channel and shuts
 * down. The layers read a hand-moved clock, which goes back to its start for every input so that
 * runs repeat.
 */
#include "fuzz_steam_body.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/os.h"
#include "services/steam/steamcallbacks.h"
#include "services/steam/steamrendezvous.h"

namespace fuzzsteam {
namespace {
constexpr uint64_t kStartMs = 5000000;
uint64_t g_NowMs = kStartMs;
uint64_t ReadClock() { return g_NowMs; }

void Check(bool ok, const char* what) {
  if (ok) return;
  fprintf(stderr, "fuzz invariant broken: %s\n", what);
  abort();
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}
std::string g_Folder;
// FTW_DEPTH visits contents before their folder, which remove() needs, and FTW_PHYS keeps the walk
// from following symbolic links out of it.
void RemoveFolder() {
  if (!g_Folder.empty()) nftw(g_Folder.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

int AnswerIgnore(const char*, const char*, void*) { return OS_ERRORBOX_IGNORE; }

sPeers* Make() {
  OS_SetErrorBoxHook(&AnswerIgnore, nullptr);
  // Set before any layer exists, so none of them starts on real time.
  SteamClock_SetForTests(&ReadClock);
  const char* tmp = getenv("TMPDIR");
  // Shared memory is preferred when writable; otherwise TMPDIR counts only as an absolute path,
  // and /tmp is the last choice.
  if (access("/dev/shm", W_OK) == 0) tmp = "/dev/shm";
  std::string pattern = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/bm2fuzzp2p-XXXXXX";
  Check(mkdtemp(pattern.data()) != nullptr, "temporary folder");
  // Copied after mkdtemp, which replaces the X characters in place. The folder pointer handed out
  // below leads into this string, so it must not change again.
  g_Folder = pattern;
  atexit(RemoveFolder);
  auto* p = new sPeers;
  p->folder = g_Folder.c_str();
  static SteamCallbacks aliceCalls, bobCalls;
  p->alice = new SteamLayer(&aliceCalls);
  p->bob = new SteamLayer(&bobCalls);
  p->alice->SetAccountForTests(kAliceAccount);
  p->bob->SetAccountForTests(kBobAccount);
  Check(p->alice->Init(p->folder, "Alice"), "Alice logs on");
  Check(p->bob->Init(p->folder, "Bob"), "Bob logs on");
  Check(p->alice->GetSteamID() == SteamId_Make(kAliceAccount, kSteamAccountIndividual, 1), "Alice's id");
  p->alice->CreateLobby(kSteamLobbyPublic, kLobbyLimit);
  p->aliceLobby = p->alice->CurrentLobby();
  Check(p->aliceLobby == SteamId_Make(kAliceAccount, kSteamAccountLobby, 0), "Alice's lobby");
  p->alice->SetLobbyData(p->aliceLobby, "version", "1");
  p->alice->RunFrame();
  p->bob->RunFrame();
  return p;
}

// The game's side: sessions of lobby members are accepted.
struct sGame {
  // Declared first because the layer and the acceptor are built with its address.
  SteamCallbacks calls;
  SteamLayer layer{&calls};
  SteamCallback<P2PSessionRequest_t, sGame> acceptor{this, &sGame::OnSessionRequest, &calls};
  void OnSessionRequest(const P2PSessionRequest_t* p) {
    if (layer.IsUserInLobby(p->remote, layer.CurrentLobby())) layer.AcceptP2PSessionWithUser(p->remote);
  }
};
}  // namespace

sPeers& Peers() {
  static sPeers* p = Make();
  return *p;
}
void SetClock(uint64_t ms) { g_NowMs = ms; }
uint64_t Clock() { return g_NowMs; }
// The reverse of the port choice in Fuzz_SteamDatagrams: gives the low two bits of a source byte
// for a port, with 2 for any port that is neither peer's.
uint8_t SourceOf(uint16_t port) {
  sPeers& p = Peers();
  return port == p.alice->Port() ? 0 : port == p.bob->Port() ? 1 : 2;
}
}  // namespace fuzzsteam

using namespace fuzzsteam;

int Fuzz_SteamDatagrams(const uint8_t* data, size_t size) {
  sPeers& peers = Peers();
  if (size < 1) return 0;
  SetClock(kStartMs);
  // One layer for the process, logged on afresh for each input (its buffers stay).
  static sGame* game = new sGame;
  // Callbacks left from the previous input would otherwise reach this one.
  game->calls.ClearQueue();
  SteamLayer& tess = game->layer;
  tess.SetAccountForTests(kTessAccount);
  Check(tess.Init(peers.folder, "Tess"), "Tess logs on");
  const bool member = data[0] & 1;
  if (member) {
    tess.JoinLobby(peers.aliceLobby);
  } else {
    tess.CreateLobby(kSteamLobbyPublic, kLobbyLimit);
    tess.SetLobbyData(tess.CurrentLobby(), "version", "1");
  }
  tess.RunFrame();

  size_t at = 1;
  std::vector<uint8_t> datagram;
  while (at + 2 <= size) {
    size_t length = data[at] | (size_t(data[at + 1]) << 8);
    at += 2;
    if (length > size - at) length = size - at;
    // Without a byte there is no source to read, so an empty frame is skipped.
    if (length == 0) continue;
    // The low two bits choose the sender, the upper six how many clock steps pass first. 0x0D is
    // 13: sender 1 (Bob), after 13 >> 2 = 3 steps, each with its own frame so timers run in
    // between.
    const uint8_t source = data[at];
    // A private copy, so reading past the datagram shows up under the address sanitizer.
    datagram.assign(data + at + 1, data + at + length);
    at += length;
    for (uint32_t step = source >> 2; step > 0; --step) {
      SetClock(Clock() + kStepMs);
      tess.RunFrame();
    }
    const uint16_t port = (source & 3) == 0 ? peers.alice->Port() : (source & 3) == 1 ? peers.bob->Port() : 1;
    // Source 2 is an unknown port on the loopback address; source 3 is another machine using
    // Alice's port number, so a match on the port alone would mistake it for her.
    const uint32_t address = (source & 3) == 3 ? 0x0A000001u : SteamSocket::kLoopback;
    tess.HandleDatagramForTests(datagram.data(), datagram.size(), address,
                                (source & 3) == 3 ? peers.alice->Port() : port);
  }
  tess.RunFrame();
  // The game reads what arrived, channel by channel.
  uint8_t packet[kSteamMaxPacketSize + 16];
  for (int32_t channel = 0; channel < kSteamMaxChannels; ++channel) {
    uint32_t packetSize = 0;
    uint64_t sender = 0;
    // The cap ends the loop even if a packet stayed available for ever.
    for (int32_t n = 0; n < 2048 && tess.IsP2PPacketAvailable(&packetSize, channel); ++n) {
      Check(packetSize >= 1 && packetSize <= uint32_t(kSteamMaxPacketSize), "packet size");
      Check(tess.ReadP2PPacket(packet, sizeof(packet), &packetSize, &sender, channel),
            "available packet reads");
      Check(SteamId_IsValidUser(sender), "packet sender");
    }
  }
  const uint64_t lobby = tess.CurrentLobby();
  if (lobby) {
    const int32_t members = tess.GetNumLobbyMembers(lobby);
    Check(members >= 1 && members <= kSteamMaxLobbyMembers, "member count");
    Check(tess.IsUserInLobby(tess.GetSteamID(), lobby), "Tess is in her lobby");
    for (int32_t i = 0; i < members; ++i)
      Check(SteamId_IsValidUser(tess.GetLobbyMemberByIndex(lobby, i)), "member id");
  }
  Check(tess.GetPendingInviteCount() <= SteamLayer::kMaxPendingInvites, "pending invites");
  // Logs Tess off so that the next input can call Init on the same layer again.
  tess.Shutdown();
  return 0;
}
