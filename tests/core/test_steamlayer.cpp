// The UDP lobby layer with several instances in one process sharing a
// temporary rendezvous folder, plus its wire format and id rules.
#include <gtest/gtest.h>

#include "core/globals.h"
#include "core/log.h"
#include "core/options.h"
#include "services/steamclientp2p.h"
#include "harness/bm2_test.h"
#include "steam_test_util.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <memory>

using steamtest::Frames;
using steamtest::g_ClockMs;
using steamtest::Peer;

namespace {

uint64_t RealNowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

std::vector<std::string> FolderNames(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class SteamLayerTest : public testing::Test {
 protected:
  void SetUp() override {
    logPath_ = bm2test::TempDir() + "/log.txt";
    g_Logger.Open(logPath_.c_str());
    base_ = steamtest::MakeFolder(steamtest::TestFolder(bm2test::TempDir()));
    dir_ = steamtest::MakeFolder(base_ + "/p2p");
    g_ClockMs = RealNowMs();
    SteamClock_SetForTests(&steamtest::TestClock);
  }
  void TearDown() override { SteamClock_SetForTests(nullptr); }

  std::unique_ptr<Peer> NewPeer(const char* name) {
    auto p = std::make_unique<Peer>();
    EXPECT_TRUE(p->layer.Init(dir_.c_str(), name));
    return p;
  }
  std::string NewLog() {
    const std::string all = bm2test::ReadFile(logPath_);
    std::string fresh = all.substr(std::min(logSeen_, all.size()));
    logSeen_ = all.size();
    return fresh;
  }
  // Creates a public lobby on `owner` and returns its id.
  uint64_t Create(Peer* owner, int32_t limit, int32_t type = kSteamLobbyPublic) {
    const uint64_t handle = owner->layer.CreateLobby(type, limit);
    Frames({owner});
    for (const Peer::Record& r : owner->records) {
      if (r.kind != LobbyCreated_t::kKind || r.handle != handle) continue;
      LobbyCreated_t c;
      memcpy(static_cast<void*>(&c), r.data, sizeof(c));
      EXPECT_EQ(c.result, kSteamResultOK);
      return c.lobby;
    }
    ADD_FAILURE() << "no creation answer";
    return 0;
  }
  // Joins and runs the frames until the answer; returns the response.
  uint32_t Join(Peer* joiner, uint64_t lobby, std::initializer_list<Peer*> others) {
    const uint64_t handle = joiner->layer.JoinLobby(lobby);
    for (int i = 0; i < 50; ++i) {
      Frames(others);
      Frames({joiner});
      for (const Peer::Record& r : joiner->records) {
        if (r.kind != LobbyEnter_t::kKind || r.handle != handle) continue;
        LobbyEnter_t e;
        memcpy(static_cast<void*>(&e), r.data, sizeof(e));
        return e.response;
      }
    }
    return 0;
  }

  std::string logPath_;
  size_t logSeen_ = 0;
  std::string base_;
  std::string dir_;
};

TEST_F(SteamLayerTest, FolderIsRefusedWhenNotSafe) {
  const std::string base = base_;
  steamtest::MakeFolder(base + "/good");
  ASSERT_EQ(symlink((base + "/good").c_str(), (base + "/link").c_str()), 0);
  steamtest::MakeFolder(base + "/open", 0777);
  steamtest::MakeFolder(base + "/readable", 0755);
  bm2test::WriteFile(base + "/file", "x");
  struct Case {
    std::string path;
    bool ok;
  } cases[] = {
      {base + "/link", false}, {base + "/link/", false},   {base + "/open", false},
      {base + "/file", false}, {base + "/readable", true}, {base + "/fresh", true},
  };
  for (const Case& c : cases) {
    SteamLayer layer(nullptr);
    NewLog();
    EXPECT_EQ(layer.Init(c.path.c_str(), "Alice"), c.ok) << c.path;
    if (!c.ok) {
      EXPECT_NE(NewLog().find("Steam:: Cannot use the rendezvous folder"), std::string::npos) << c.path;
    }
    layer.Shutdown();
  }
  struct stat st;
  ASSERT_EQ(stat((base + "/fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Default: the per-user runtime folder; the persona from BM2_PERSONA.
  steamtest::MakeFolder(base + "/runtime");
  setenv("XDG_RUNTIME_DIR", (base + "/runtime").c_str(), 1);
  unsetenv("BM2_P2P_DIR");
  setenv("BM2_PERSONA", "Zoë", 1);
  SteamLayer layer(nullptr);
  ASSERT_TRUE(layer.Init());
  EXPECT_EQ(std::string(layer.Folder()), base + "/runtime/brackenmoor2-p2p");
  EXPECT_STREQ(layer.GetPersonaName(), "Zoë");
  EXPECT_TRUE(SteamId_IsValidUser(layer.GetSteamID()));
  const std::vector<std::string> files = FolderNames(layer.Folder());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0], "user-" + std::to_string(layer.GetSteamID()));
  layer.Shutdown();
  // Without one, the player's call sign from the options; changed, it is the new name.
  unsetenv("BM2_PERSONA");
  Options::SetCallSign("Cpt Fox");
  SteamLayer named(nullptr);
  ASSERT_TRUE(named.Init());
  EXPECT_STREQ(named.GetPersonaName(), "Cpt Fox");
  named.SetPersonaName("Wren");
  EXPECT_STREQ(named.GetPersonaName(), "Wren");
  named.Shutdown();
  Options::SetCallSign("");
  EXPECT_TRUE(FolderNames(base + "/runtime/brackenmoor2-p2p").empty());
}

// There is no friends list: whoever reaches the rendezvous folder counts as a
// friend, so a hosted game (friends-only) is found by a quick search.
TEST_F(SteamLayerTest, AFriendsOnlyLobbyIsListedAndAPrivateOneIsNot) {
  auto a = NewPeer("Alice"), b = NewPeer("Bob"), c = NewPeer("Carl");
  const uint64_t friends = Create(a.get(), 2, kSteamLobbyFriendsOnly);
  ASSERT_TRUE(SteamId_IsValidLobby(Create(c.get(), 2, kSteamLobbyPrivate)));
  b->layer.RequestLobbyList();
  Frames({b.get()});
  ASSERT_EQ(b->Got<LobbyMatchList_t>().size(), 1u);
  EXPECT_EQ(b->Got<LobbyMatchList_t>()[0].count, 1u);
  EXPECT_EQ(b->layer.GetLobbyByIndex(0), friends);
}

TEST_F(SteamLayerTest, LobbyLifeBetweenThreeInstances) {
  auto a = NewPeer("Alice"), b = NewPeer("Bob"), c = NewPeer("Carl");
  const uint64_t lobby = Create(a.get(), 2);
  ASSERT_TRUE(SteamId_IsValidLobby(lobby));
  EXPECT_TRUE(a->layer.SetLobbyData(lobby, "name", "Alice's lobby"));
  EXPECT_TRUE(a->layer.SetLobbyData(lobby, "version", "0.1"));
  EXPECT_TRUE(a->layer.SetLobbyData(lobby, "CRC", "B2M1"));
  EXPECT_FALSE(b->layer.SetLobbyData(lobby, "name", "mine"));  // only the owner
  EXPECT_FALSE(a->layer.SetLobbyData(lobby, "", "x"));
  EXPECT_FALSE(a->layer.SetLobbyData(lobby, "big", std::string(1025, 'v').c_str()));

  // A newer lobby of another version is not found with the filters; without
  // them the oldest comes first.
  const uint64_t other = Create(c.get(), 2);
  c->layer.SetLobbyData(other, "version", "0.2");
  c->layer.SetLobbyData(other, "CRC", "B2M1");
  b->layer.AddLobbyListResultCountFilter(1);
  b->layer.AddLobbyListStringFilter("version", "0.1");
  b->layer.AddLobbyListStringFilter("CRC", "B2M1");
  b->layer.RequestLobbyList();
  Frames({b.get()});
  ASSERT_EQ(b->Got<LobbyMatchList_t>().size(), 1u);
  EXPECT_EQ(b->Got<LobbyMatchList_t>()[0].count, 1u);
  EXPECT_EQ(b->layer.GetLobbyByIndex(0), lobby);
  EXPECT_EQ(b->layer.GetLobbyByIndex(1), 0u);
  EXPECT_STREQ(b->layer.GetLobbyData(lobby, "name"), "Alice's lobby");
  b->layer.AddLobbyListStringFilter("CRC", "XXXX");
  b->layer.RequestLobbyList();
  Frames({b.get()});
  EXPECT_EQ(b->Got<LobbyMatchList_t>().back().count, 0u);
  b->layer.RequestLobbyList();
  Frames({b.get()});
  EXPECT_EQ(b->Got<LobbyMatchList_t>().back().count, 2u);
  EXPECT_EQ(b->layer.GetLobbyByIndex(0), lobby);
  EXPECT_EQ(b->layer.GetLobbyByIndex(1), other);

  // Join by id: the owner answers with members and data.
  ASSERT_EQ(Join(b.get(), lobby, {a.get()}), kSteamEnterSuccess);
  EXPECT_EQ(b->layer.GetLobbyOwner(lobby), a->Id());
  ASSERT_EQ(b->layer.GetNumLobbyMembers(lobby), 2);
  EXPECT_EQ(b->layer.GetLobbyMemberByIndex(lobby, 0), a->Id());
  EXPECT_EQ(b->layer.GetLobbyMemberByIndex(lobby, 1), b->Id());
  EXPECT_EQ(b->layer.GetLobbyMemberLimit(lobby), 2);
  EXPECT_STREQ(b->layer.GetLobbyData(lobby, "version"), "0.1");
  EXPECT_STREQ(b->layer.GetFriendPersonaName(a->Id()), "Alice");
  ASSERT_FALSE(a->Got<LobbyChatUpdate_t>().empty());
  EXPECT_EQ(a->Got<LobbyChatUpdate_t>().back().userChanged, b->Id());
  EXPECT_EQ(a->Got<LobbyChatUpdate_t>().back().change, kSteamMemberEntered);

  // Data updates reach the member.
  EXPECT_TRUE(a->layer.SetLobbyData(lobby, "map", "m1"));
  Frames({a.get(), b.get()}, 2);
  EXPECT_STREQ(b->layer.GetLobbyData(lobby, "map"), "m1");
  EXPECT_FALSE(b->Got<LobbyDataUpdate_t>().empty());

  // Packets both ways, the full 1200 bytes included.
  std::vector<uint8_t> big(1200);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(a->layer.SendP2PPacket(b->Id(), big.data(), 1200, kSteamSendUnreliableNoDelay, 1));
  ASSERT_TRUE(b->layer.SendP2PPacket(a->Id(), "hello", 5, kSteamSendUnreliableNoDelay, 1));
  EXPECT_FALSE(a->layer.SendP2PPacket(b->Id(), big.data(), 1201, kSteamSendUnreliableNoDelay, 1));
  Frames({a.get(), b.get()});
  std::vector<uint8_t> in(1300, 0);
  uint32_t size = 0;
  uint64_t sender = 0;
  ASSERT_TRUE(b->layer.IsP2PPacketAvailable(&size, 1));
  EXPECT_EQ(size, 1200u);
  ASSERT_TRUE(b->layer.ReadP2PPacket(in.data(), 1300, &size, &sender, 1));
  EXPECT_EQ(sender, a->Id());
  EXPECT_TRUE(std::equal(big.begin(), big.end(), in.begin()));
  EXPECT_FALSE(b->layer.ReadP2PPacket(in.data(), 1300, &size, &sender, 1));
  ASSERT_TRUE(a->layer.ReadP2PPacket(in.data(), 1300, &size, &sender, 1));
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(sender, b->Id());
  sSteamSessionState st;
  ASSERT_TRUE(a->layer.GetP2PSessionState(b->Id(), &st));
  EXPECT_TRUE(st.connectionActive);

  // A full lobby refuses, and is not listed.
  EXPECT_EQ(Join(c.get(), lobby, {a.get(), b.get()}), kSteamEnterFull);
  c->layer.RequestLobbyList();
  Frames({c.get()});
  EXPECT_EQ(c->Got<LobbyMatchList_t>().back().count, 0u);  // its own lobby was left by the join

  // The member leaves: the owner is told; the owner leaves alone: the file goes.
  b->layer.LeaveLobby(lobby);
  Frames({a.get(), b.get()}, 2);
  EXPECT_EQ(a->Got<LobbyChatUpdate_t>().back().userChanged, b->Id());
  EXPECT_EQ(a->Got<LobbyChatUpdate_t>().back().change, kSteamMemberLeft);
  EXPECT_EQ(a->layer.GetNumLobbyMembers(lobby), 1);
  a->layer.LeaveLobby(lobby);
  for (const std::string& f : FolderNames(dir_)) EXPECT_EQ(f.rfind("lobby-", 0), std::string::npos) << f;
}

TEST_F(SteamLayerTest, OwnershipMovesToTheEarliestMemberOnLeaveAndOnSilence) {
  auto a = NewPeer("Alice"), b = NewPeer("Bob"), c = NewPeer("Carl");
  const uint64_t lobby = Create(a.get(), 4);
  ASSERT_EQ(Join(b.get(), lobby, {a.get()}), kSteamEnterSuccess);
  ASSERT_EQ(Join(c.get(), lobby, {a.get(), b.get()}), kSteamEnterSuccess);
  Frames({a.get(), b.get(), c.get()}, 3);
  ASSERT_EQ(c->layer.GetNumLobbyMembers(lobby), 3);
  ASSERT_EQ(b->layer.GetNumLobbyMembers(lobby), 3);

  a->layer.LeaveLobby(lobby);
  Frames({b.get(), c.get()}, 3);
  EXPECT_TRUE(b->layer.IsLobbyOwner());
  EXPECT_EQ(c->layer.GetLobbyOwner(lobby), b->Id());
  EXPECT_EQ(c->layer.GetNumLobbyMembers(lobby), 2);
  const std::vector<LobbyChatUpdate_t> seen = c->Got<LobbyChatUpdate_t>();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().userChanged, a->Id());
  EXPECT_EQ(seen.back().change, kSteamMemberLeft);
  // Exactly one notice of the departure, though both the old and the new owner spoke of it.
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                          [&](const LobbyChatUpdate_t& u) { return u.userChanged == a->Id(); }),
            1);
  SteamRendezvous folder;
  char reason[64];
  ASSERT_TRUE(folder.Open(dir_.c_str(), reason, sizeof(reason)));
  sSteamLobbyRecord record;
  ASSERT_EQ(folder.ReadLobby(lobby, g_ClockMs, &record), SteamRendezvous::kReadOk);
  EXPECT_EQ(record.owner, b->Id());
  EXPECT_EQ(record.members, (std::vector<uint64_t>{b->Id(), c->Id()}));

  // The new owner goes silent, its process alive (this one): it is waited for
  // as long as the game itself waits for a player, then the last member takes over.
  const uint64_t quiet = g_ClockMs;
  for (int i = 0; i < 500 && !c->layer.IsLobbyOwner(); ++i) Frames({c.get()}, 1, 100);
  EXPECT_TRUE(c->layer.IsLobbyOwner());
  EXPECT_GE(g_ClockMs - quiet, SteamLayer::kSilentMs);
  EXPECT_EQ(c->Got<LobbyChatUpdate_t>().back().userChanged, b->Id());
  EXPECT_EQ(c->Got<LobbyChatUpdate_t>().back().change, kSteamMemberDisconnected);
  EXPECT_EQ(c->layer.GetNumLobbyMembers(lobby), 1);
}

// A member stopped past the silence its owner waits is let go. What it sends
// first on waking, a game packet or (with none) its heartbeat, tells it so,
// whether its owner stayed in the lobby (with a third member) or, alone, left
// it: it hears that it was let go, never that its owner left, and takes over
// nothing. An owner that really left while it stood still is heard as leaving.
TEST_F(SteamLayerTest, AMemberLetGoWhileItStoodStillHearsItAsSoonAsItSpeaks) {
  enum Owner { kStays, kLeavesAlone, kLeftFirst };
  struct Row {
    Owner owner;
    bool gamePacket;
  };
  for (const Row row : {Row{kStays, true}, Row{kStays, false}, Row{kLeavesAlone, true}, Row{kLeavesAlone, false},
                        Row{kLeftFirst, true}}) {
    SCOPED_TRACE(std::string(row.owner == kStays         ? "the owner stays with a third member"
                             : row.owner == kLeavesAlone ? "the owner let him go and left, alone"
                                                         : "the owner left before letting him go") +
                 (row.gamePacket ? ", a game packet" : ", a heartbeat"));
    auto a = NewPeer("Alice"), b = NewPeer("Bob"), c = NewPeer("Carl");
    const uint64_t lobby = Create(a.get(), 3);
    ASSERT_EQ(Join(b.get(), lobby, {a.get()}), kSteamEnterSuccess);
    if (row.owner == kStays) ASSERT_EQ(Join(c.get(), lobby, {a.get(), b.get()}), kSteamEnterSuccess);
    Frames({a.get(), b.get(), c.get()}, 3);
    // Bob stands still; the others go on until Alice lets him go (or leaves first).
    if (row.owner == kLeftFirst) {
      Frames({a.get(), c.get()}, 20, 100);
      a->layer.LeaveLobby(lobby);
    }
    for (int i = 0; i < 600 && a->layer.IsUserInLobby(b->Id(), lobby); ++i)
      Frames({a.get(), c.get()}, 1, 100);
    ASSERT_FALSE(a->layer.IsUserInLobby(b->Id(), lobby));
    if (row.owner == kLeavesAlone) a->layer.LeaveLobby(lobby);
    Frames({a.get(), c.get()}, 2);
    const size_t before = b->Got<LobbyChatUpdate_t>().size();
    ASSERT_EQ(b->layer.CurrentLobby(), lobby);

    // A game packet stands in for the heartbeat of this second.
    if (row.gamePacket) ASSERT_TRUE(b->layer.SendP2PPacket(a->Id(), "up", 2, kSteamSendUnreliableNoDelay, 0));
    const SteamSocket::sTraffic sent = b->layer.Traffic();
    Frames({b.get()});
    if (row.owner != kLeftFirst)
      EXPECT_EQ(b->layer.Traffic().sentDatagrams - sent.sentDatagrams, row.gamePacket ? 0u : 1u);
    Frames({a.get(), c.get()});
    Frames({b.get()}, 2);
    const std::vector<LobbyChatUpdate_t> seen = b->Got<LobbyChatUpdate_t>();
    ASSERT_EQ(seen.size(), before + 1);
    if (row.owner == kLeftFirst) {
      EXPECT_EQ(seen.back().userChanged, a->Id());
      EXPECT_EQ(seen.back().change, kSteamMemberLeft);
      EXPECT_TRUE(b->layer.IsLobbyOwner());
      continue;
    }
    EXPECT_EQ(seen.back().userChanged, b->Id());
    EXPECT_EQ(seen.back().change, kSteamMemberDisconnected);
    EXPECT_EQ(b->layer.CurrentLobby(), 0u);
    EXPECT_FALSE(b->layer.IsLobbyOwner());
    EXPECT_EQ(NewLog().find("Now the owner"), std::string::npos);
    // Alice, still in her lobby, still has it as it was.
    if (row.owner == kStays) {
      EXPECT_TRUE(a->layer.IsLobbyOwner());
      EXPECT_EQ(c->layer.GetLobbyOwner(lobby), a->Id());
      EXPECT_EQ(a->layer.GetNumLobbyMembers(lobby), 2);
    }
  }
}

TEST_F(SteamLayerTest, ALongFrameOfOurOwnBlamesNoOne) {
  auto a = NewPeer("Alice"), b = NewPeer("Bob");
  const uint64_t lobby = Create(a.get(), 2);
  ASSERT_EQ(Join(b.get(), lobby, {a.get()}), kSteamEnterSuccess);
  Frames({a.get(), b.get()}, 3);
  // Both stall 8 s (a map load): nobody was silent on purpose.
  Frames({a.get(), b.get()}, 1, 8000);
  Frames({a.get(), b.get()}, 3, 100);
  EXPECT_EQ(a->layer.GetNumLobbyMembers(lobby), 2);
  EXPECT_EQ(b->layer.GetLobbyOwner(lobby), a->Id());
  // Nor after a stall of both longer than the game's own time-out.
  Frames({a.get(), b.get()}, 1, 60000);
  Frames({a.get(), b.get()}, 3, 100);
  EXPECT_EQ(a->layer.GetNumLobbyMembers(lobby), 2);
  EXPECT_EQ(b->layer.GetLobbyOwner(lobby), a->Id());
  // A real silence still counts.
  for (int i = 0; i < 500 && !b->layer.IsLobbyOwner(); ++i) Frames({b.get()}, 1, 100);
  EXPECT_TRUE(b->layer.IsLobbyOwner());
}

TEST_F(SteamLayerTest, ProcessEntryPointsStartAndStopTheLayer) {
  static std::string warnings;
  struct Hook {
    static void Record(int, const char* text) { warnings += text; }
  };
  // No usable folder: co-op is off, said in one line, and start-up goes on.
  setenv("BM2_P2P_DIR", steamtest::MakeFolder(base_ + "/open", 0777).c_str(), 1);
  NewLog();
  EXPECT_TRUE(SteamAPI_Init());
  EXPECT_FALSE(SteamLayer_Current()->IsLoggedOn());
  EXPECT_EQ(SteamLayer_Global(), nullptr);
  const std::string said = NewLog();
  EXPECT_NE(said.find("Steam:: Cannot use the rendezvous folder '" + base_ + "/open': others may write to it; "
                      "co-op is off\n"),
            std::string::npos)
      << said;

  setenv("BM2_P2P_DIR", dir_.c_str(), 1);
  ASSERT_TRUE(SteamAPI_Init());
  EXPECT_TRUE(SteamAPI_Init());
  auto* client = static_cast<ISteamClient*>(SteamInternal_CreateInterface("SteamClient020"));
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(SteamInternal_CreateInterface("SteamNetworking006"), static_cast<void*>(SteamLayer_Current()));
  EXPECT_EQ(SteamInternal_CreateInterface("SteamMatchMaking009"), static_cast<void*>(SteamLayer_Current()));
  EXPECT_EQ(SteamInternal_CreateInterface("SteamSomethingElse"), nullptr);
  client->SetWarningMessageHook(&Hook::Record);

  g_SteamP2P.Init();
  SteamAPI_RunCallbacks();
  EXPECT_EQ(g_SteamP2P.GetState(), CSteamClientP2P::STATE_IDLE);
  g_SteamP2P.CreateLobby(false, 2, 0, nullptr);
  SteamAPI_RunCallbacks();
  INetwork::sEvent e;
  ASSERT_TRUE(g_SteamP2P.PopEvent(&e));
  EXPECT_EQ(e.type, EV_LOBBY_CREATE_SUCCESS);
  EXPECT_EQ(SteamLayer_Global()->CurrentLobby(), g_SteamP2P.GetLobbyId()->lobbyId);

  // The layer's warnings go to the installed hook.
  const int raw = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(SteamLayer_Global()->Port());
  sendto(raw, "junk", 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  close(raw);
  SteamAPI_RunCallbacks();
  EXPECT_NE(warnings.find("malformed datagram"), std::string::npos) << warnings;
  client->SetWarningMessageHook(nullptr);

  SteamAPI_Shutdown();
  EXPECT_EQ(SteamLayer_Global(), nullptr);
  EXPECT_FALSE(SteamLayer_Current()->IsLoggedOn());
  EXPECT_TRUE(FolderNames(dir_).empty());
  SteamAPI_RunCallbacks();  // harmless without a layer
}

TEST_F(SteamLayerTest, StrangersForgedSendersAndMalformedDatagramsAreDropped) {
  auto a = NewPeer("Alice"), b = NewPeer("Bob"), d = NewPeer("Dave");
  const uint64_t lobby = Create(a.get(), 4);
  ASSERT_EQ(Join(b.get(), lobby, {a.get()}), kSteamEnterSuccess);
  Frames({a.get(), b.get()}, 2);
  NewLog();

  // A stranger of the folder: its packet never reaches a reader.
  ASSERT_TRUE(d->layer.SendP2PPacket(a->Id(), "evil", 4, kSteamSendUnreliableNoDelay, 1));
  // Another socket claiming to be the member.
  const int raw = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(raw, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(a->layer.Port());
  auto datagram = [&](uint32_t magic, uint8_t version, uint8_t kind, uint64_t sender, uint64_t lobbyId,
                      size_t extra) {
    std::vector<uint8_t> bytes(kSteamWireHeaderSize + extra, 0x41);
    SteamByteWriter w(bytes.data(), bytes.size());
    w.U32(magic);
    w.U8(version);
    w.U8(kind);
    w.U8(1);
    w.U8(0);
    w.U64(sender);
    w.U64(lobbyId);
    return bytes;
  };
  const std::vector<std::vector<uint8_t>> bad = {
      datagram(kSteamWireMagic, kSteamWireVersion, kSteamDgGame, b->Id(), lobby, 10),    // forged sender
      datagram(kSteamWireMagic, kSteamWireVersion, kSteamDgGame, 0, lobby, 10),          // loop-back id
      datagram(kSteamWireMagic, kSteamWireVersion, kSteamDgGame, a->Id(), lobby, 10),    // a's own id
      datagram(0x12345678u, kSteamWireVersion, kSteamDgGame, b->Id(), lobby, 10),        // magic
      datagram(kSteamWireMagic, 9, kSteamDgGame, b->Id(), lobby, 10),                    // version
      datagram(kSteamWireMagic, kSteamWireVersion, 0, b->Id(), lobby, 10),               // kind
      datagram(kSteamWireMagic, kSteamWireVersion, kSteamDgKindEnd, b->Id(), lobby, 0),  // kind
      datagram(kSteamWireMagic, kSteamWireVersion, kSteamDgMemberUpdate, b->Id(), lobby, 3),
      std::vector<uint8_t>(10, 0x42),  // short
  };
  for (const std::vector<uint8_t>& bytes : bad)
    sendto(raw, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  close(raw);
  // The real member still gets through.
  ASSERT_TRUE(b->layer.SendP2PPacket(a->Id(), "good", 4, kSteamSendUnreliableNoDelay, 1));
  Frames({a.get(), d.get(), b.get()});
  Frames({a.get()});
  char in[16] = {};
  uint32_t size = 0;
  uint64_t sender = 0;
  ASSERT_TRUE(a->layer.ReadP2PPacket(in, sizeof(in), &size, &sender, 1));
  EXPECT_EQ(sender, b->Id());
  EXPECT_EQ(std::string(in, size), "good");
  EXPECT_FALSE(a->layer.ReadP2PPacket(in, sizeof(in), &size, &sender, 1));
  EXPECT_EQ(a->layer.GetNumLobbyMembers(lobby), 2);
  const std::string log = NewLog();
  EXPECT_NE(log.find("not a member of our lobby"), std::string::npos) << log;
  EXPECT_NE(log.find("claiming user " + std::to_string(b->Id())), std::string::npos) << log;
  EXPECT_NE(log.find("malformed datagram"), std::string::npos) << log;
  // No session was even offered to the game for the stranger.
  for (const P2PSessionRequest_t& r : a->Got<P2PSessionRequest_t>()) EXPECT_EQ(r.remote, b->Id());
}

TEST_F(SteamLayerTest, KilledChildsStaleFilesAreIgnoredAndRemoved) {
  SteamClock_SetForTests(nullptr);  // the child lives on the real clock
  setenv("BM2_P2P_DIR", dir_.c_str(), 1);
  setenv("BM2_PERSONA", "Child", 1);
  steamtest::Child child;
  ASSERT_TRUE(child.Start({BM2_P2P_SMOKE, "hold"}));
  const std::string line = child.WaitLine("LOBBY ", 20000);
  ASSERT_FALSE(line.empty()) << child.text;
  const uint64_t lobby = std::stoull(line.substr(6));

  Peer a;
  ASSERT_TRUE(a.layer.Init(dir_.c_str(), "Alice"));
  a.layer.RequestLobbyList();
  a.layer.RunFrame();
  ASSERT_EQ(a.Got<LobbyMatchList_t>().back().count, 1u);
  EXPECT_EQ(a.layer.GetLobbyByIndex(0), lobby);
  EXPECT_EQ(FolderNames(dir_).size(), 3u);  // two users and the lobby

  child.Kill();
  a.layer.RequestLobbyList();
  a.layer.RunFrame();
  EXPECT_EQ(a.Got<LobbyMatchList_t>().back().count, 0u);
  EXPECT_EQ(FolderNames(dir_), (std::vector<std::string>{"user-" + std::to_string(a.Id())}));
  // Joining the dead lobby fails at once.
  const uint64_t handle = a.layer.JoinLobby(lobby);
  a.layer.RunFrame();
  ASSERT_FALSE(a.Got<LobbyEnter_t>().empty());
  EXPECT_EQ(a.records.back().handle, handle);
  EXPECT_EQ(a.Got<LobbyEnter_t>().back().response, kSteamEnterDoesntExist);
}

// A record is stale when its process is gone, never for its age alone; one
// written in another pid namespace is judged by its heartbeat alone and never
// removed.
TEST(SteamRendezvousStale, ARecordIsStaleOnceItsProcessIsGoneNeverForItsAge) {
  const int32_t self = static_cast<int32_t>(getpid());
  const uint64_t start = SteamProcess_StartTime(self);
  ASSERT_NE(start, 0u);
  // A process that ended and was reaped, and one killed but not yet reaped.
  const pid_t ended = fork();
  if (ended == 0) _exit(0);
  ASSERT_GT(ended, 0);
  ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
  const pid_t zombie = fork();
  if (zombie == 0) {
    pause();
    _exit(0);
  }
  ASSERT_GT(zombie, 0);
  const uint64_t zombieStart = SteamProcess_StartTime(zombie);
  EXPECT_FALSE(SteamProcess_IsGone(zombie, zombieStart));
  kill(zombie, SIGKILL);
  // Until it has ended, left unreaped: however long a busy machine takes.
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT), 0);
  const uint64_t now = 10000000;
  const uint64_t ours = SteamProcess_Namespace();
  ASSERT_NE(ours, 0u);
  const uint64_t theirs = ours + 1;  // a sandbox's or a container's
  using J = SteamRendezvous::eJudgement;
  const struct {
    const char* what;
    uint64_t heartbeat;
    int32_t pid;
    uint64_t start;
    uint64_t ns;
    J judgement;
  } cases[] = {
      {"a live game, just written", now, self, start, ours, J::kLive},
      {"a live game silent 10 s", now - 10000, self, start, ours, J::kLive},
      {"a live game silent 10 min", now - 600000, self, start, 0, J::kLive},
      {"its pid used by another program", now, self, start + 1, ours, J::kGone},
      {"an older game's record (no start time), silent 10 s", now - 10000, self, 0, 0, J::kLive},
      {"an older game's record silent past the game's own time-out", now - kSteamPeerSilentMs - 1, self, 0, 0,
       J::kGone},
      {"a heartbeat from before a reboot", now + kSteamStaleMs + 1, self, start, ours, J::kGone},
      {"no pid", now, 0, 0, 0, J::kGone},
      {"an ended process", now, static_cast<int32_t>(ended), 0, ours, J::kGone},
      {"a killed process not yet reaped", now, static_cast<int32_t>(zombie), zombieStart, ours, J::kGone},
      // Another namespace's pid 1 with its own start time: here pid 1 is
      // another program, and its pid may be free here or an ended process.
      {"another namespace's game, just written", now, 1, start + 12345, theirs, J::kLive},
      {"another namespace's game whose pid is free here", now - 10000, static_cast<int32_t>(ended), 7, theirs,
       J::kLive},
      {"another namespace's game silent past the game's own time-out", now - kSteamPeerSilentMs - 1, 1, 7,
       theirs, J::kUnheard},
      {"another namespace's heartbeat of another clock", now + kSteamStaleMs + 1, 1, 7, theirs, J::kUnheard},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SteamRendezvous::Judge(c.heartbeat, c.pid, c.start, c.ns, now), c.judgement) << c.what;
  waitpid(zombie, nullptr, 0);
}

namespace {
// Frames of every peer on the real clock for `ms`, until `done` holds when given.
template <typename F>
bool RealFramesUntil(std::initializer_list<Peer*> peers, uint64_t ms, F done) {
  const uint64_t end = RealNowMs() + ms;
  while (RealNowMs() < end) {
    for (Peer* p : peers) p->layer.RunFrame();
    if (done()) return true;
    usleep(20000);
  }
  return done();
}
void RealFrames(std::initializer_list<Peer*> peers, uint64_t ms) {
  RealFramesUntil(peers, ms, [] { return false; });
}
}  // namespace

// Two other game processes, one owning the lobby this process's Alice is in,
// one in Bob's lobby, are stopped for 10 s (SIGSTOP, as a machine too busy to
// run them): both stay where they are, records and all. Once they are killed,
// one reaped and one not, each is gone from its lobby within about a second
// of the layers' time.
TEST_F(SteamLayerTest, AStoppedGameStaysInItsLobbyAndAKilledOneIsGoneAtOnce) {
  SteamClock_SetForTests(nullptr);  // the children live on the real clock
  setenv("BM2_P2P_DIR", dir_.c_str(), 1);
  setenv("BM2_PERSONA", "Child", 1);
  steamtest::Child owner, member;
  ASSERT_TRUE(owner.Start({BM2_P2P_SMOKE, "hold"}));
  const std::string line = owner.WaitLine("LOBBY ", 20000);
  ASSERT_FALSE(line.empty()) << owner.text;
  const uint64_t theirs = std::stoull(line.substr(6));
  Peer a, b;
  ASSERT_TRUE(a.layer.Init(dir_.c_str(), "Alice"));
  ASSERT_TRUE(b.layer.Init(dir_.c_str(), "Bob"));
  a.layer.JoinLobby(theirs);
  ASSERT_TRUE(RealFramesUntil({&a}, 20000, [&] { return !a.Got<LobbyEnter_t>().empty(); }));
  ASSERT_EQ(a.Got<LobbyEnter_t>().back().response, kSteamEnterSuccess);
  const uint64_t ownerId = a.layer.GetLobbyOwner(theirs);
  const uint64_t ours = Create(&b, 2);
  ASSERT_TRUE(member.Start({BM2_P2P_SMOKE, "hold", "+connect_lobby", std::to_string(ours)}));
  for (int i = 0; i < 200 && member.WaitLine("JOINED", 100).empty(); ++i) RealFrames({&a, &b}, 20);
  ASSERT_EQ(b.layer.GetNumLobbyMembers(ours), 2) << member.text;
  const uint64_t memberId = b.layer.GetLobbyMemberByIndex(ours, 1);
  RealFrames({&a, &b}, 1000);
  const size_t aUpdates = a.Got<LobbyChatUpdate_t>().size(), bUpdates = b.Got<LobbyChatUpdate_t>().size();
  const std::vector<std::string> files = FolderNames(dir_);
  ASSERT_EQ(files.size(), 6u);  // four users, two lobbies

  kill(owner.pid, SIGSTOP);
  kill(member.pid, SIGSTOP);
  RealFrames({&a, &b}, 10000);
  EXPECT_EQ(FolderNames(dir_), files);
  kill(owner.pid, SIGCONT);
  kill(member.pid, SIGCONT);
  RealFrames({&a, &b}, 2000);
  EXPECT_EQ(a.layer.CurrentLobby(), theirs);
  EXPECT_EQ(a.layer.GetLobbyOwner(theirs), ownerId);
  EXPECT_EQ(a.layer.GetNumLobbyMembers(theirs), 2);
  EXPECT_EQ(b.layer.GetNumLobbyMembers(ours), 2);
  EXPECT_EQ(a.Got<LobbyChatUpdate_t>().size(), aUpdates);
  EXPECT_EQ(b.Got<LobbyChatUpdate_t>().size(), bUpdates);
  EXPECT_EQ(FolderNames(dir_), files);
  EXPECT_EQ(NewLog().find("gone from lobby"), std::string::npos);

  kill(owner.pid, SIGKILL);  // not reaped yet
  // SIGKILL only starts the end: a busy machine can take a while to tear
  // the process down. Count the layers' time from when it is a zombie.
  siginfo_t ended{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(owner.pid), &ended, WEXITED | WNOWAIT), 0);
  member.Kill();
  // Both gone within 2.5 s of the layers' own time (their look once a
  // second): the children are dead, so the layers' clock is the test's now,
  // however slowly a busy machine runs these frames.
  g_ClockMs = RealNowMs();
  SteamClock_SetForTests(&steamtest::TestClock);
  int frames = 0;
  while (frames < 25 && !(a.layer.IsLobbyOwner() && b.layer.GetNumLobbyMembers(ours) == 1)) {
    Frames({&a, &b}, 1, 100);
    ++frames;
  }
  EXPECT_TRUE(a.layer.IsLobbyOwner());
  EXPECT_EQ(b.layer.GetNumLobbyMembers(ours), 1);
  ASSERT_FALSE(a.Got<LobbyChatUpdate_t>().empty());
  EXPECT_EQ(a.Got<LobbyChatUpdate_t>().back().userChanged, ownerId);
  EXPECT_EQ(a.Got<LobbyChatUpdate_t>().back().change, kSteamMemberDisconnected);
  ASSERT_FALSE(b.Got<LobbyChatUpdate_t>().empty());
  EXPECT_EQ(b.Got<LobbyChatUpdate_t>().back().userChanged, memberId);
  EXPECT_EQ(b.Got<LobbyChatUpdate_t>().back().change, kSteamMemberDisconnected);
  EXPECT_NE(NewLog().find("has ended: gone from lobby"), std::string::npos);
  owner.Kill();
  unsetenv("BM2_P2P_DIR");
  unsetenv("BM2_PERSONA");
}

TEST_F(SteamLayerTest, JoinsOfSilentOwnersFailWithinTenSeconds) {
  // An owner whose game stopped running frames: the join is not answered and fails.
  auto a = NewPeer("Alice"), b = NewPeer("Bob");
  const uint64_t lobby = Create(a.get(), 4);
  const uint64_t start = g_ClockMs;
  b->layer.JoinLobby(lobby);
  while (b->Got<LobbyEnter_t>().empty() && g_ClockMs - start < 12000) Frames({b.get()}, 1, 100);
  ASSERT_EQ(b->Got<LobbyEnter_t>().size(), 1u);
  EXPECT_NE(b->Got<LobbyEnter_t>()[0].response, kSteamEnterSuccess);
  EXPECT_LE(g_ClockMs - start, 10000u);

  // An owner whose files stay fresh but who never answers: the join times out at 10 s.
  const int mute = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(mute, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  socklen_t len = sizeof(addr);
  getsockname(mute, reinterpret_cast<sockaddr*>(&addr), &len);
  SteamRendezvous folder;
  char reason[64];
  ASSERT_TRUE(folder.Open(dir_.c_str(), reason, sizeof(reason)));
  sSteamUserRecord ghost;
  ghost.id = SteamId_Make(77, kSteamAccountIndividual, 1);
  ghost.pid = getpid();
  ghost.port = ntohs(addr.sin_port);
  sSteamLobbyRecord ghostLobby;
  ghostLobby.id = SteamId_Make(78, kSteamAccountLobby, 0);
  ghostLobby.owner = ghost.id;
  ghostLobby.pid = getpid();
  ghostLobby.type = kSteamLobbyPublic;
  ghostLobby.limit = 4;
  ghostLobby.members = {ghost.id};
  auto keepFresh = [&] {
    ghost.heartbeatMs = ghostLobby.heartbeatMs = g_ClockMs;
    folder.WriteUser(ghost);
    folder.WriteLobby(ghostLobby);
  };
  keepFresh();
  const uint64_t handle = b->layer.JoinLobby(ghostLobby.id);
  const uint64_t begin = g_ClockMs;
  uint32_t response = 0;
  while (response == 0 && g_ClockMs - begin < 12000) {
    keepFresh();
    Frames({b.get()}, 1, 100);
    for (const Peer::Record& r : b->records)
      if (r.kind == LobbyEnter_t::kKind && r.handle == handle)
        response = reinterpret_cast<const LobbyEnter_t*>(r.data)->response;
  }
  EXPECT_EQ(response, kSteamEnterTimeout);
  EXPECT_GE(g_ClockMs - begin, 10000u);
  EXPECT_LE(g_ClockMs - begin, 10100u);
  close(mute);
}

namespace {
// The first lobby a quick search is offered (one result, as the game asks); 0 for none.
// One list for one lobby, as Quick game asks: the frames until its answer
// (a list judges a bounded number of owners a frame), the lobby it offers.
uint64_t QuickList(Peer* p) {
  p->layer.AddLobbyListResultCountFilter(1);
  const uint64_t handle = p->layer.RequestLobbyList();
  for (int frame = 0; frame < 32; ++frame) {
    p->layer.RunFrame();
    for (const Peer::Record& r : p->records) {
      if (r.kind != LobbyMatchList_t::kKind || r.handle != handle) continue;
      LobbyMatchList_t got;
      memcpy(static_cast<void*>(&got), r.data, sizeof(got));
      return got.count == 1 ? p->layer.GetLobbyByIndex(0) : 0;
    }
  }
  ADD_FAILURE() << "no list answer in 32 frames";
  return 0;
}
}  // namespace

// Staying in a lobby and being offered by it are two things. The oldest lobby
// is offered first; its owner stopped (no frames, its process alive), it is
// passed over with a line saying why, its files stay, and it is offered again
// once its game runs. A record naming pid 1 with its real start time is never
// offered; one from another pid namespace is offered on its heartbeat alone
// and never removed. A lobby whose join failed is left out for a while.
TEST_F(SteamLayerTest, AListOffersOnlyLobbiesThatAnswerNowAndSaysWhichItPassedOver) {
  auto a = NewPeer("Alice"), b = NewPeer("Bob"), q = NewPeer("Quick");
  SteamRendezvous folder;
  char reason[64];
  ASSERT_TRUE(folder.Open(dir_.c_str(), reason, sizeof(reason)));
  // Planted before any real lobby, so first in the order: pid 1 with its real
  // start time (a process that never goes, never a game).
  sSteamUserRecord init;
  sSteamLobbyRecord planted;
  ASSERT_TRUE(steamtest::PlantPidOneLobby(&folder, g_ClockMs, &init, &planted));
  Frames({a.get(), b.get(), q.get()});
  const uint64_t older = Create(a.get(), 2);
  Frames({a.get(), b.get(), q.get()});
  const uint64_t newer = Create(b.get(), 2);
  Frames({a.get(), b.get(), q.get()});
  EXPECT_EQ(QuickList(q.get()), older);
  EXPECT_NE(NewLog().find("Steam:: Lobby " + std::to_string(planted.id) +
                          " passed over: its owner's game has not answered for 60 s"),
            std::string::npos);

  // Alice's game stops: 6 s later her lobby is passed over, and said so once.
  Frames({b.get(), q.get()}, 60, 100);
  const std::vector<std::string> files = FolderNames(dir_);
  EXPECT_EQ(QuickList(q.get()), newer);
  EXPECT_EQ(QuickList(q.get()), newer);
  const std::string log = NewLog();
  const std::string passed =
      "Steam:: Lobby " + std::to_string(older) + " passed over: its owner's game has not answered for ";
  ASSERT_NE(log.find(passed), std::string::npos) << log;
  EXPECT_EQ(log.find(passed), log.rfind(passed)) << log;
  EXPECT_EQ(log.find(std::to_string(planted.id)), std::string::npos) << log;
  EXPECT_EQ(FolderNames(dir_), files);
  EXPECT_EQ(a->layer.CurrentLobby(), older);
  // Her game runs again: her lobby is offered again.
  Frames({a.get(), b.get(), q.get()}, 2);
  EXPECT_EQ(QuickList(q.get()), older);

  // A join that failed (she stopped again and never answered): that lobby is
  // left out for a while, even once she answers again.
  const uint64_t handle = q->layer.JoinLobby(older);
  uint32_t response = 0;
  for (int i = 0; i < 200 && response == 0; ++i) {
    Frames({b.get(), q.get()}, 1, 100);
    for (const Peer::Record& r : q->records)
      if (r.kind == LobbyEnter_t::kKind && r.handle == handle)
        response = reinterpret_cast<const LobbyEnter_t*>(r.data)->response;
  }
  ASSERT_EQ(response, kSteamEnterTimeout);
  // Woken, she reads the join requests and then the leave that followed them:
  // no one is left in her lobby who gave up waiting.
  Frames({a.get(), b.get(), q.get()}, 2);
  EXPECT_EQ(a->layer.GetNumLobbyMembers(older), 1);
  EXPECT_EQ(QuickList(q.get()), newer);
  EXPECT_NE(
      NewLog().find("Steam:: Lobby " + std::to_string(older) + " passed over: joining it failed 0 s ago"),
      std::string::npos);
  for (uint64_t waited = 0; waited < SteamLayer::kFailedJoinHoldMs; waited += 1000)
    Frames({a.get(), b.get(), q.get()}, 1, 1000);
  EXPECT_EQ(QuickList(q.get()), older);

  // A game in another pid namespace: its pid (1 there, or a pid free here)
  // says nothing; while its heartbeat is fresh it is offered, and nobody here
  // removes its records, fresh or silent.
  const pid_t ended = fork();
  if (ended == 0) _exit(0);
  ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
  sSteamUserRecord boxed = init;
  boxed.id = SteamId_Make(93, kSteamAccountIndividual, 1);
  boxed.pid = static_cast<int32_t>(ended);
  boxed.start = 7;
  boxed.ns = SteamProcess_Namespace() + 1;
  boxed.port = b->layer.Port();  // any port: no join is made
  sSteamLobbyRecord boxedLobby = planted;
  boxedLobby.id = SteamId_Make(94, kSteamAccountLobby, 0);
  boxedLobby.owner = boxed.id;
  boxedLobby.members = {boxed.id};
  boxedLobby.pid = boxed.pid;
  boxedLobby.start = boxed.start;
  boxedLobby.ns = boxed.ns;
  boxed.heartbeatMs = boxedLobby.heartbeatMs = g_ClockMs;
  ASSERT_TRUE(folder.WriteUser(boxed) && folder.WriteLobby(boxedLobby));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(QuickList(q.get()), boxedLobby.id);
  Frames({a.get(), b.get(), q.get()}, 1, SteamLayer::kSilentMs + 1000);
  Frames({a.get(), b.get(), q.get()}, 2);
  EXPECT_EQ(QuickList(q.get()), older);
  for (int i = 0; i < 3; ++i) QuickList(q.get());  // every record of the folder swept
  const std::vector<std::string> now = FolderNames(dir_);
  for (const std::string name : {"user-" + std::to_string(boxed.id), "lobby-" + std::to_string(boxedLobby.id),
                                 "user-" + std::to_string(init.id), "lobby-" + std::to_string(planted.id)})
    EXPECT_NE(std::find(now.begin(), now.end(), name), now.end()) << name;
}

// Lobbies a list cannot offer, however many and kept fresh, never hide one it
// can: those without an owner's record are passed over at a glance; those
// whose owner must be looked at are looked at a bounded number a frame, and
// the list is answered once every lobby is judged. The first list Quick game
// asks for offers the live host, and so does every later one.
TEST_F(SteamLayerTest, LobbiesThatCannotBeOfferedNeverHideALiveOne) {
  const struct {
    const char* what;
    int count;
    steamtest::Unofferable why;
    const char* said;  // the first one's line
  } cases[] = {
      {"64 lobbies without an owner's record", 64, steamtest::Unofferable::kNoOwnerRecord,
       "its owner's record is missing"},
      {"200 lobbies without an owner's record", 200, steamtest::Unofferable::kNoOwnerRecord,
       "its owner's record is missing"},
      {"200 lobbies whose owner's record cannot be read", 200, steamtest::Unofferable::kBrokenOwnerRecord,
       "its owner's record is missing"},
      {"64 lobbies whose owner's record names an ended game", 64, steamtest::Unofferable::kOwnerEnded,
       "its owner's game has ended"},
      {"200 lobbies whose owner's record names an ended game", 200, steamtest::Unofferable::kOwnerEnded,
       "its owner's game has ended"},
  };
  int folderNumber = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir_ = steamtest::MakeFolder(base_ + "/unofferable" + std::to_string(++folderNumber));
    SteamRendezvous folder;
    char reason[64];
    ASSERT_TRUE(folder.Open(dir_.c_str(), reason, sizeof(reason)));
    steamtest::UnofferableLobbies planted;
    ASSERT_TRUE(planted.Plant(&folder, c.count, 5000, c.why, g_ClockMs));
    auto host = NewPeer("Host"), q = NewPeer("Quick");
    const uint64_t lobby = Create(host.get(), 2);
    NewLog();
    for (int list = 0; list < 4; ++list) {
      SCOPED_TRACE("list " + std::to_string(list + 1));
      ASSERT_TRUE(planted.KeepFresh(g_ClockMs));
      Frames({host.get()}, 1, 100);
      EXPECT_EQ(QuickList(q.get()), lobby);
    }
    EXPECT_NE(NewLog().find("Steam:: Lobby " + std::to_string(planted.lobbies[0].id) + " passed over: " + c.said),
              std::string::npos);
  }
}

// More lobby files change before every list than one list parses: each list
// parses on from where the last stopped, so every file's record is at most
// one change behind, and none is left out for good.
TEST_F(SteamLayerTest, LobbyFilesPastOneListsParsesAreParsedByTheNext) {
  SteamRendezvous folder, lister;
  char reason[64];
  ASSERT_TRUE(folder.Open(dir_.c_str(), reason, sizeof(reason)));
  ASSERT_TRUE(lister.Open(dir_.c_str(), reason, sizeof(reason)));
  steamtest::UnofferableLobbies planted;
  const size_t count = SteamRendezvous::kListParses + 100;
  ASSERT_TRUE(
      planted.Plant(&folder, static_cast<int>(count), 5000, steamtest::Unofferable::kNoOwnerRecord, g_ClockMs));
  for (int round = 1; round <= 4; ++round) {
    SCOPED_TRACE(round);
    for (sSteamLobbyRecord& r : planted.lobbies) r.data = {{"round", std::to_string(round)}};
    ASSERT_TRUE(planted.KeepFresh(g_ClockMs));
    std::vector<sSteamLobbyRecord> out;
    lister.ListLobbies(g_ClockMs, &out);
    EXPECT_EQ(out.size(), round == 1 ? SteamRendezvous::kListParses : count);
    int behind = 0;
    for (const sSteamLobbyRecord& r : out) {
      const sSteamKeyValue* kv = SteamData_Find(r.data, "round");
      ASSERT_NE(kv, nullptr);
      behind = std::max(behind, round - std::stoi(kv->value));
    }
    EXPECT_LE(behind, 1);
  }
}

// A neighbour rewrites a live owner's record for 3 s naming another process of
// this machine (its real start time, the owner's port), which then ends, the
// record naming it still when read again: nobody's game ended, so the member
// stays, the owner keeps his lobby and nobody takes it over. And an owner who
// runs never takes a member's word that he is gone from his own lobby.
TEST_F(SteamLayerTest, ARecordRewrittenForAMomentSplitsNoPair) {
  auto a = NewPeer("Alice"), b = NewPeer("Bob");
  const uint64_t lobby = Create(a.get(), 2);
  ASSERT_EQ(Join(b.get(), lobby, {a.get()}), kSteamEnterSuccess);
  Frames({a.get(), b.get()}, 3);
  const size_t aUpdates = a->Got<LobbyChatUpdate_t>().size(), bUpdates = b->Got<LobbyChatUpdate_t>().size();
  NewLog();

  const pid_t other = fork();
  if (other == 0) {
    pause();
    _exit(0);
  }
  ASSERT_GT(other, 0);
  SteamRendezvous folder;
  char reason[64];
  ASSERT_TRUE(folder.Open(dir_.c_str(), reason, sizeof(reason)));
  sSteamUserRecord rewritten;
  rewritten.id = a->Id();
  rewritten.pid = static_cast<int32_t>(other);
  rewritten.start = SteamProcess_StartTime(other);
  rewritten.ns = SteamProcess_Namespace();
  rewritten.port = a->layer.Port();
  snprintf(rewritten.name, sizeof(rewritten.name), "Alice");
  ASSERT_NE(rewritten.start, 0u);
  // Alice's own writes are overwritten at once: whenever Bob reads, he reads the neighbour's.
  auto rewrittenFrames = [&](int count) {
    for (int i = 0; i < count; ++i) {
      rewritten.heartbeatMs = g_ClockMs;
      folder.WriteUser(rewritten);
      Frames({a.get()}, 1, 100);
      rewritten.heartbeatMs = g_ClockMs;
      folder.WriteUser(rewritten);
      Frames({b.get()}, 1, 0);
    }
  };
  rewrittenFrames(30);
  kill(other, SIGKILL);
  ASSERT_EQ(waitpid(other, nullptr, 0), other);
  // Read again after its end, it still names the ended process for a while.
  rewrittenFrames(20);
  Frames({a.get(), b.get()}, 30, 100);
  EXPECT_TRUE(a->layer.IsLobbyOwner());
  EXPECT_EQ(a->layer.GetNumLobbyMembers(lobby), 2);
  EXPECT_EQ(b->layer.CurrentLobby(), lobby);
  EXPECT_EQ(b->layer.GetLobbyOwner(lobby), a->Id());
  EXPECT_EQ(a->Got<LobbyChatUpdate_t>().size(), aUpdates);
  EXPECT_EQ(b->Got<LobbyChatUpdate_t>().size(), bUpdates);
  const std::string log = NewLog();
  for (const char* line : {"has ended", "Now the owner", "gone from lobby"})
    EXPECT_EQ(log.find(line), std::string::npos) << line << " in\n" << log;

  // Bob's word, as a member taking over, that Alice is gone from her lobby.
  uint8_t bytes[256];
  SteamByteWriter w(bytes, sizeof(bytes));
  sSteamDatagramHeader h;
  h.kind = kSteamDgMemberUpdate;
  h.sender = b->Id();
  h.lobby = lobby;
  SteamWire_WriteHeader(&w, h);
  w.U64(a->Id());
  w.U32(kSteamMemberDisconnected);
  sSteamLobbyRecord takenOver;
  takenOver.owner = b->Id();
  takenOver.type = kSteamLobbyPublic;
  takenOver.limit = 2;
  takenOver.members = {b->Id()};
  SteamWire_WriteLobbyBody(&w, takenOver);
  ASSERT_TRUE(w.Ok());
  a->layer.HandleDatagramForTests(bytes, w.Size(), SteamSocket::kLoopback, b->layer.Port());
  Frames({a.get(), b.get()}, 3);
  EXPECT_TRUE(a->layer.IsLobbyOwner());
  EXPECT_EQ(a->layer.GetNumLobbyMembers(lobby), 2);
  EXPECT_EQ(a->Got<LobbyChatUpdate_t>().size(), aUpdates);
}

TEST_F(SteamLayerTest, InvitesStayPendingUntilAccepted) {
  auto a = NewPeer("Alice"), b = NewPeer("Bob");
  const uint64_t lobby = Create(a.get(), 2);
  ASSERT_TRUE(a->layer.InviteUserToLobby(lobby, b->Id()));
  ASSERT_TRUE(a->layer.InviteUserToLobby(lobby, b->Id()));
  EXPECT_FALSE(a->layer.InviteUserToLobby(b->Id(), b->Id()));  // not a lobby id
  Frames({b.get()});
  ASSERT_EQ(b->layer.GetPendingInviteCount(), 1);
  uint64_t invited = 0, from = 0;
  ASSERT_TRUE(b->layer.GetPendingInvite(0, &invited, &from));
  EXPECT_EQ(invited, lobby);
  EXPECT_EQ(from, a->Id());
  EXPECT_TRUE(b->Got<GameLobbyJoinRequested_t>().empty());
  ASSERT_TRUE(b->layer.AcceptInvite(lobby));
  Frames({b.get()});
  ASSERT_EQ(b->Got<GameLobbyJoinRequested_t>().size(), 1u);
  EXPECT_EQ(b->Got<GameLobbyJoinRequested_t>()[0].lobby, lobby);
  EXPECT_EQ(b->Got<GameLobbyJoinRequested_t>()[0].user, a->Id());
  EXPECT_EQ(b->layer.GetPendingInviteCount(), 0);

  // Joining a friend's game reads its "connect" presence.
  const std::string connect = "+connect_lobby " + std::to_string(lobby);
  ASSERT_TRUE(a->layer.SetRichPresence("connect", connect.c_str()));
  EXPECT_EQ(std::string(b->layer.GetUserRichPresence(a->Id(), "connect")), connect);
  ASSERT_TRUE(b->layer.RequestJoinUserGame(a->Id()));
  Frames({b.get()});
  ASSERT_EQ(b->Got<GameRichPresenceJoinRequested_t>().size(), 1u);
  EXPECT_STREQ(b->Got<GameRichPresenceJoinRequested_t>()[0].connect, connect.c_str());

  NewLog();
  a->layer.ActivateInviteDialog(lobby);
  EXPECT_NE(NewLog().find("\"" + connect + "\""), std::string::npos);
}

TEST_F(SteamLayerTest, AFloodIsReadAtMostTheLimitPerFrame) {
  auto a = NewPeer("Alice"), b = NewPeer("Bob");
  const uint64_t lobby = Create(a.get(), 2);
  ASSERT_EQ(Join(b.get(), lobby, {a.get()}), kSteamEnterSuccess);
  Frames({a.get(), b.get()}, 2);
  b->layer.SetDrainLimitForTests(10);
  for (uint8_t i = 0; i < 25; ++i)
    ASSERT_TRUE(a->layer.SendP2PPacket(b->Id(), &i, 1, kSteamSendUnreliable, 1));
  std::vector<int> perFrame;
  for (int frame = 0; frame < 4; ++frame) {
    b->layer.RunFrame();
    int n = 0;
    uint8_t v = 0;
    uint32_t size = 0;
    uint64_t sender = 0;
    while (b->layer.ReadP2PPacket(&v, 1, &size, &sender, 1)) ++n;
    perFrame.push_back(n);
  }
  EXPECT_EQ(perFrame, (std::vector<int>{10, 10, 5, 0}));
}

TEST_F(SteamLayerTest, AnUnsafeFolderLogsOffUntilItIsSafeAgain) {
  auto a = NewPeer("Alice");
  Frames({a.get()});
  ASSERT_TRUE(a->layer.IsLoggedOn());
  chmod(dir_.c_str(), 0777);
  Frames({a.get()}, 1, 1000);
  EXPECT_FALSE(a->layer.IsLoggedOn());
  EXPECT_EQ(a->Got<SteamServersDisconnected_t>().size(), 1u);
  a->layer.CreateLobby(kSteamLobbyPublic, 2);
  Frames({a.get()});
  EXPECT_EQ(a->Got<LobbyCreated_t>().back().result, kSteamResultNoConnection);
  chmod(dir_.c_str(), 0700);
  Frames({a.get()}, 1, 1000);
  EXPECT_TRUE(a->layer.IsLoggedOn());
  EXPECT_EQ(a->Got<SteamServersConnected_t>().size(), 2u);  // at start and again now
}

namespace {
// A loop-back socket of its own, sending raw datagrams to a layer.
struct RawSender {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  explicit RawSender(uint16_t port) {
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
  }
  ~RawSender() { close(fd); }
  void Send(uint8_t kind, uint64_t sender, uint64_t lobby) {
    uint8_t bytes[kSteamWireHeaderSize + 4] = {};
    SteamByteWriter w(bytes, sizeof(bytes));
    sSteamDatagramHeader h;
    h.kind = kind;
    h.sender = sender;
    h.lobby = lobby;
    SteamWire_WriteHeader(&w, h);
    sendto(fd, bytes, kind == kSteamDgGame ? sizeof(bytes) : kSteamWireHeaderSize, 0,
           reinterpret_cast<sockaddr*>(&to), sizeof(to));
  }
};

size_t CountLines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }
}  // namespace

// Forged ids rotating on every datagram and invites to ever new lobbies cost
// a bounded number of log lines, and the layer's memory stays as it was.
TEST_F(SteamLayerTest, AFloodOfForgedIdsAndInvitesCostsFewLogLines) {
  auto a = NewPeer("Alice"), b = NewPeer("Bob");
  Frames({a.get(), b.get()});
  NewLog();
  RawSender raw(a->layer.Port());
  for (uint32_t i = 0; i < 100000; ++i) {
    raw.Send(kSteamDgGame, SteamId_Make(1000 + i, kSteamAccountIndividual, 1), 0);
    if (i % 1000 == 999) Frames({a.get()}, 1, 16);
  }
  for (uint32_t i = 0; i < 1000; ++i) {
    ASSERT_TRUE(b->layer.InviteUserToLobby(SteamId_Make(5000 + i, kSteamAccountLobby, 0), a->Id()));
    if (i % 100 == 99) Frames({a.get()}, 1, 16);
  }
  Frames({a.get()}, 3, 1000);
  const std::string log = NewLog();
  EXPECT_LE(CountLines(log), 300u) << log.substr(0, 2000);
  EXPECT_NE(log.find("claiming user"), std::string::npos);
  EXPECT_NE(log.find("more \"forged sender\" lines dropped"), std::string::npos) << log.substr(0, 2000);
  EXPECT_NE(log.find("Invite to lobby"), std::string::npos);
  EXPECT_LE(a->layer.GetPendingInviteCount(), SteamLayer::kMaxPendingInvites);
}

// A record no parser should spend seconds on, and datagrams claiming it: it
// is refused by the size of its elements and never parsed twice.
TEST_F(SteamLayerTest, AHugeRecordIsReadOnceAndRefused) {
  auto a = NewPeer("Alice");
  Frames({a.get()});
  const uint64_t claimed = SteamId_Make(777, kSteamAccountIndividual, 1);
  std::string record = "<user id=\"" + std::to_string(claimed) + "\" pid=\"" + std::to_string(getpid()) +
                       "\" port=\"1\" name=\"x\" heartbeat=\"" + std::to_string(g_ClockMs) + "\"";
  char attribute[16];
  for (int i = 0; i < 29000; ++i) {
    snprintf(attribute, sizeof(attribute), " a%04x=''", i);
    record += attribute;
  }
  record += "/>";
  ASSERT_LT(record.size(), 256u * 1024);
  ASSERT_TRUE(bm2test::WriteFile(dir_ + "/user-" + std::to_string(claimed), record));
  const uint64_t before = a->layer.RecordParsesForTests();
  RawSender raw(a->layer.Port());
  for (int frame = 0; frame < 300; ++frame) {  // three seconds of frames
    for (int i = 0; i < 20; ++i) raw.Send(kSteamDgGame, claimed, 0);
    Frames({a.get()}, 1, 10);
  }
  EXPECT_EQ(a->layer.RecordParsesForTests() - before, 1u);
  EXPECT_EQ(a->layer.GetFriendPersonaName(claimed), std::string());
}

// Without a runtime folder the default is this user's folder in the
// temporary folder, so games with different user folders meet; a name there
// that is not ours falls back to the user folder (with a warning), and
// without any folder co-op is off.
TEST_F(SteamLayerTest, TheDefaultFolderIsThisUsersOwnAndItsLossOnlyTurnsCoopOff) {
  const std::string user = bm2test::UseTempUserFolder();
  const std::string tmp = steamtest::MakeFolder(base_ + "/tmp", 01777);
  unsetenv("XDG_RUNTIME_DIR");
  unsetenv("BM2_P2P_DIR");
  setenv("TMPDIR", tmp.c_str(), 1);
  const std::string shared = tmp + "/brackenmoor2-p2p-" + std::to_string(geteuid());
  {
    SteamLayer layer(nullptr);
    ASSERT_TRUE(layer.Init(nullptr, "Alice"));
    EXPECT_EQ(std::string(layer.Folder()), shared);
    struct stat st;
    ASSERT_EQ(stat(layer.Folder(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  // Two processes of the user meet there, whatever their user folders.
  {
    auto a = std::make_unique<Peer>(), b = std::make_unique<Peer>();
    ASSERT_TRUE(a->layer.Init(nullptr, "Alice"));
    const std::string other = steamtest::MakeFolder(base_ + "/other-user");
    snprintf(g_UserFolder, sizeof(g_UserFolder), "%s", other.c_str());
    ASSERT_TRUE(b->layer.Init(nullptr, "Bob"));
    snprintf(g_UserFolder, sizeof(g_UserFolder), "%s", user.c_str());
    EXPECT_STREQ(a->layer.Folder(), b->layer.Folder());
    const uint64_t lobby = Create(a.get(), 2);
    EXPECT_EQ(Join(b.get(), lobby, {a.get()}), kSteamEnterSuccess);
  }

  // What another local user could have made at that name: not used, and said.
  ASSERT_EQ(system(("rm -rf '" + shared + "'").c_str()), 0);
  ASSERT_EQ(symlink("/", shared.c_str()), 0);
  NewLog();
  {
    SteamLayer layer(nullptr);
    ASSERT_TRUE(layer.Init(nullptr, "Alice"));
    EXPECT_EQ(std::string(layer.Folder()), user + "/p2p");
    const std::string said = NewLog();
    EXPECT_NE(said.find("[Warning] Steam:: The shared rendezvous folder " + shared + ": it is a symbolic link"),
              std::string::npos)
        << said;
  }

  // Nothing usable: one line, and the game's start goes on without co-op.
  ASSERT_EQ(system(("rm -rf '" + user + "/p2p'").c_str()), 0);
  ASSERT_TRUE(bm2test::WriteFile(user + "/p2p", "not a folder"));
  unsetenv("BM2_P2P_DIR");
  NewLog();
  ASSERT_TRUE(SteamAPI_Init());
  EXPECT_EQ(SteamLayer_Global(), nullptr);
  EXPECT_FALSE(SteamLayer_Current()->IsLoggedOn());
  const std::string said = NewLog();
  EXPECT_EQ(CountLines(said), 1u) << said;
  EXPECT_NE(said.find("co-op is off"), std::string::npos) << said;
  SteamAPI_Shutdown();
  unsetenv("TMPDIR");
}

// The folder deleted under a running game is made again, and the layer logs
// back in with its own record.
TEST_F(SteamLayerTest, ADeletedFolderIsMadeAgain) {
  auto a = NewPeer("Alice");
  Frames({a.get()});
  ASSERT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0);
  Frames({a.get()}, 1, 1000);
  EXPECT_TRUE(a->layer.IsLoggedOn());
  EXPECT_EQ(FolderNames(dir_), (std::vector<std::string>{"user-" + std::to_string(a->Id())}));
  auto b = NewPeer("Bob");
  const uint64_t lobby = Create(a.get(), 2);
  EXPECT_EQ(Join(b.get(), lobby, {a.get()}), kSteamEnterSuccess);
}

TEST_F(SteamLayerTest, ForeignAndBrokenFilesInTheFolderAreSkipped) {
  auto a = NewPeer("Alice");
  const uint64_t lobby = Create(a.get(), 4);
  const uint64_t fake = SteamId_Make(4242, kSteamAccountLobby, 0);
  const std::string fakeName = "lobby-" + std::to_string(fake);
  bm2test::WriteFile(dir_ + "/notes.txt", "hello");
  bm2test::WriteFile(dir_ + "/lobby-abc", "<lobby/>");
  bm2test::WriteFile(dir_ + "/lobby-", "");
  bm2test::WriteFile(dir_ + "/" + fakeName,
                     "<lobby id=\"" + std::to_string(fake) + "\" owner=\"1\"");  // cut short
  bm2test::WriteFile(dir_ + "/user-77", "<user id=\"77\" pid=\"-3\"/>");
  const std::string other = bm2test::TempDir() + "/elsewhere";
  bm2test::WriteFile(other, "<lobby/>");
  const uint64_t linked = SteamId_Make(4343, kSteamAccountLobby, 0);
  ASSERT_EQ(symlink(other.c_str(), (dir_ + "/lobby-" + std::to_string(linked)).c_str()), 0);
  // A record whose members overflow its limit.
  bm2test::WriteFile(dir_ + "/lobby-" + std::to_string(SteamId_Make(4444, kSteamAccountLobby, 0)),
                     "<lobby id=\"" + std::to_string(SteamId_Make(4444, kSteamAccountLobby, 0)) +
                         "\" owner=\"" + std::to_string(a->Id()) + "\" pid=\"" + std::to_string(getpid()) +
                         "\" type=\"2\" limit=\"1\" created=\"1\" heartbeat=\"" + std::to_string(g_ClockMs) +
                         "\"><member id=\"" + std::to_string(a->Id()) + "\"/><member id=\"" +
                         std::to_string(SteamId_Make(9, kSteamAccountIndividual, 1)) + "\"/></lobby>");
  a->layer.RequestLobbyList();
  Frames({a.get()});
  ASSERT_EQ(a->Got<LobbyMatchList_t>().back().count, 1u);
  EXPECT_EQ(a->layer.GetLobbyByIndex(0), lobby);
  EXPECT_EQ(Join(a.get(), linked, {}), kSteamEnterDoesntExist);
  EXPECT_FALSE(a->layer.RequestLobbyData(SteamId_Make(1, kSteamAccountIndividual, 1)));
}

TEST(SteamCallbacksTest, AReplacedRequestsAnswerIsDropped) {
  struct Owner {
    std::vector<uint32_t> answers;
    void OnList(const LobbyMatchList_t* p, bool) { answers.push_back(p->count); }
  } owner;
  SteamCallbacks registry;
  SteamCallResult<LobbyMatchList_t, Owner> result(&registry);
  result.Set(11, &owner, &Owner::OnList);
  result.Set(12, &owner, &Owner::OnList);  // a newer request of the same kind
  LobbyMatchList_t list;
  list.count = 1;
  registry.PostResult(11, list);
  list.count = 2;
  registry.PostResult(12, list);
  list.count = 3;
  registry.PostResult(12, list);  // answered already: one-shot
  registry.Dispatch();
  EXPECT_EQ(owner.answers, (std::vector<uint32_t>{2}));
  EXPECT_FALSE(result.IsActive());

  // A flood of callbacks stops at the queue's bound.
  for (int i = 0; i < SteamCallbacks::kMaxQueued + 10; ++i) registry.Post(SteamServersConnected_t{});
  EXPECT_EQ(registry.QueuedCount(), SteamCallbacks::kMaxQueued);
}

TEST(SteamWire, LobbyBodiesOutOfBoundsAreRejected) {
  const uint64_t owner = SteamId_Make(1, kSteamAccountIndividual, 1);
  const uint64_t other = SteamId_Make(2, kSteamAccountIndividual, 1);
  struct Case {
    const char* what;
    uint8_t type;
    uint16_t limit;
    std::vector<uint64_t> members;
    uint16_t announcedMembers;
    std::vector<std::pair<std::string, std::string>> pairs;
    uint16_t announcedPairs;
    size_t trailing;
    bool ok;
  } cases[] = {
      {"good", 2, 4, {owner, other}, 2, {{"name", "x"}}, 1, 0, true},
      {"members overrun", 2, 4, {owner}, 3, {}, 0, 0, false},
      {"more members than the limit", 2, 1, {owner, other}, 2, {}, 0, 0, false},
      {"owner missing", 2, 4, {other}, 1, {}, 0, 0, false},
      {"duplicate member", 2, 4, {owner, owner}, 2, {}, 0, 0, false},
      {"invalid member", 2, 4, {owner, 0}, 2, {}, 0, 0, false},
      {"no members", 2, 4, {}, 0, {}, 0, 0, false},
      {"type", 7, 4, {owner}, 1, {}, 0, 0, false},
      {"limit 0", 2, 0, {owner}, 1, {}, 0, 0, false},
      {"pairs overrun", 2, 4, {owner}, 1, {{"a", "b"}}, 2, 0, false},
      {"too many pairs", 2, 4, {owner}, 1, {}, 33, 0, false},
      {"empty key", 2, 4, {owner}, 1, {{"", "b"}}, 1, 0, false},
      {"long value", 2, 4, {owner}, 1, {{"a", std::string(1025, 'v')}}, 1, 0, false},
      {"longest value", 2, 4, {owner}, 1, {{std::string(255, 'k'), std::string(1024, 'v')}}, 1, 0, true},
      {"long key", 2, 4, {owner}, 1, {{std::string(256, 'k'), "v"}}, 1, 0, false},
      {"duplicate key", 2, 4, {owner}, 1, {{"a", "1"}, {"a", "2"}}, 2, 0, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes(70000);
    SteamByteWriter w(bytes.data(), bytes.size());
    w.U64(owner);
    w.U8(c.type);
    w.U16(c.limit);
    w.U16(c.announcedMembers);
    for (uint64_t m : c.members) w.U64(m);
    w.U16(c.announcedPairs);
    for (const auto& [k, v] : c.pairs) {
      w.U16(static_cast<uint16_t>(k.size()));
      w.Bytes(k.data(), k.size());
      w.U16(static_cast<uint16_t>(v.size()));
      w.Bytes(v.data(), v.size());
    }
    SteamByteReader r(bytes.data(), w.Size() + c.trailing);
    sSteamLobbyRecord lobby;
    const bool ok = SteamWire_ReadLobbyBody(&r, &lobby) && r.AtEnd();
    EXPECT_EQ(ok, c.ok) << c.what;
  }
}

TEST(SteamIds, ValidityParsingAndBoundedNames) {
  struct IdCase {
    uint64_t id;
    bool valid;
  } ids[] = {
      {0, false},
      {SteamId_Make(5, kSteamAccountIndividual, 1), true},
      {SteamId_Make(0, kSteamAccountIndividual, 1), false},
      {SteamId_Make(5, kSteamAccountIndividual, 1, 0), false},
      {SteamId_Make(5, kSteamAccountIndividual, 1, 5), false},
      {SteamId_Make(5, 0, 1), false},
      {SteamId_Make(5, 11, 1), false},
      {SteamId_Make(5, kSteamAccountIndividual, 5), false},
      {SteamId_Make(5, kSteamAccountLobby, 0), true},
  };
  for (const IdCase& c : ids) EXPECT_EQ(SteamId_IsValid(c.id), c.valid) << c.id;

  uint64_t v = 0;
  EXPECT_TRUE(Steam_ParseDecimalId("18446744073709551615", &v));
  EXPECT_EQ(v, UINT64_MAX);
  for (const char* bad : {"", "18446744073709551616", "-1", "+1", " 1", "1 ", "12a", "0x10"})
    EXPECT_FALSE(Steam_ParseDecimalId(bad, &v)) << bad;

  // "é" is two bytes: a cut in its middle drops it whole.
  char field[6];
  Steam_CopyBounded(field, sizeof(field), "abcdé");
  EXPECT_STREQ(field, "abcd");
  Steam_CopyBounded(field, sizeof(field), "abcé");
  EXPECT_STREQ(field, "abcé");
  Steam_CopyBounded(field, sizeof(field), nullptr);
  EXPECT_STREQ(field, "");
}
}  // namespace

// Game packets stand in for heartbeats: while they flow each second neither
// side sends a bare heartbeat, and nobody is dropped as silent; once they
// stop, the heartbeats come back.
TEST_F(SteamLayerTest, GamePacketsStandInForHeartbeats) {
  auto a = NewPeer("Alice"), b = NewPeer("Bob");
  const uint64_t lobby = Create(a.get(), 2);
  ASSERT_EQ(Join(b.get(), lobby, {a.get()}), kSteamEnterSuccess);
  Frames({a.get(), b.get()}, 5);
  const SteamSocket::sTraffic aStart = a->layer.Traffic(), bStart = b->layer.Traffic();
  int games = 0;
  uint8_t in[64];
  uint32_t size = 0;
  uint64_t sender = 0;
  // 8 s at 25 ms a step, a packet each way every step.
  for (int step = 0; step < 320; ++step) {
    ASSERT_TRUE(a->layer.SendP2PPacket(b->Id(), "down", 4, kSteamSendUnreliableNoDelay, 0));
    ASSERT_TRUE(b->layer.SendP2PPacket(a->Id(), "up", 2, kSteamSendUnreliableNoDelay, 0));
    ++games;
    Frames({a.get(), b.get()}, 1, 25);
    while (a->layer.ReadP2PPacket(in, sizeof(in), &size, &sender, 0)) {
    }
    while (b->layer.ReadP2PPacket(in, sizeof(in), &size, &sender, 0)) {
    }
  }
  EXPECT_EQ(a->layer.Traffic().sentDatagrams - aStart.sentDatagrams, uint64_t(games));
  EXPECT_EQ(b->layer.Traffic().sentDatagrams - bStart.sentDatagrams, uint64_t(games));
  EXPECT_EQ(a->layer.GetNumLobbyMembers(lobby), 2);
  EXPECT_EQ(b->layer.CurrentLobby(), lobby);

  // Quiet for 3 s: a heartbeat each second each way.
  const SteamSocket::sTraffic aQuiet = a->layer.Traffic(), bQuiet = b->layer.Traffic();
  Frames({a.get(), b.get()}, 120, 25);
  EXPECT_GE(a->layer.Traffic().sentDatagrams - aQuiet.sentDatagrams, 2u);
  EXPECT_GE(b->layer.Traffic().sentDatagrams - bQuiet.sentDatagrams, 2u);
  EXPECT_EQ(a->layer.GetNumLobbyMembers(lobby), 2);
}

namespace {
// A non-blocking UDP socket on 127.0.0.1 at a free port; -1 when none.
int LoopbackSocket(uint16_t* port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(at);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  *port = ntohs(at.sin_port);
  return fd;
}
}  // namespace

// Peers that are no longer members answered once a second each, however many
// speak at once: 200 of them, each with its record and its own socket, send
// 5 datagrams a second for 3 s, half game packets into the lobby we own, half
// heartbeats naming a lobby we are not in. Each hears exactly three answers.
TEST_F(SteamLayerTest, NonMembersAreAnsweredOnceASecondEachHoweverManySpeak) {
  auto a = NewPeer("Alice");
  const uint64_t ours = Create(a.get(), 2);
  const uint64_t elsewhere = SteamId_Make(777, kSteamAccountLobby, 0);
  SteamRendezvous folder;
  char reason[64];
  ASSERT_TRUE(folder.Open(dir_.c_str(), reason, sizeof(reason)));
  constexpr int kSenders = 200;
  struct Sender {
    int fd = -1;
    uint64_t id = 0;
    int answers = 0;
  };
  std::vector<Sender> senders(kSenders);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(a->layer.Port());
  for (int i = 0; i < kSenders; ++i) {
    Sender& s = senders[static_cast<size_t>(i)];
    uint16_t port = 0;
    s.fd = LoopbackSocket(&port);
    ASSERT_GE(s.fd, 0);
    sSteamUserRecord record;
    record.id = s.id = SteamId_Make(3000 + static_cast<uint32_t>(i), kSteamAccountIndividual, 1);
    record.pid = static_cast<int32_t>(getpid());
    record.start = SteamProcess_StartTime(record.pid);
    record.ns = SteamProcess_Namespace();
    record.port = port;
    record.heartbeatMs = g_ClockMs;
    ASSERT_TRUE(folder.WriteUser(record));
  }
  for (int step = 0; step < 15; ++step) {
    for (int i = 0; i < kSenders; ++i) {
      const bool inOurs = i % 2 == 0;
      uint8_t bytes[kSteamWireHeaderSize + 4] = {};
      SteamByteWriter w(bytes, sizeof(bytes));
      sSteamDatagramHeader h;
      h.kind = inOurs ? kSteamDgGame : kSteamDgHeartbeat;
      h.sender = senders[static_cast<size_t>(i)].id;
      h.lobby = inOurs ? ours : elsewhere;
      SteamWire_WriteHeader(&w, h);
      sendto(senders[static_cast<size_t>(i)].fd, bytes, inOurs ? sizeof(bytes) : kSteamWireHeaderSize, 0,
             reinterpret_cast<sockaddr*>(&to), sizeof(to));
    }
    Frames({a.get()}, 1, 200);
    for (Sender& s : senders) {
      uint8_t in[2048];
      while (recv(s.fd, in, sizeof(in), 0) > 0) ++s.answers;
    }
  }
  for (int i = 0; i < kSenders; ++i) {
    EXPECT_EQ(senders[static_cast<size_t>(i)].answers, 3) << "sender " << i;
    close(senders[static_cast<size_t>(i)].fd);
  }
  EXPECT_EQ(a->layer.GetNumLobbyMembers(ours), 1);
}

// A member is ended only when the process we knew for it has ended and its
// record, read again, names no live one. Here the record came to name a live
// process (this one) while the one we knew still ran; that one then ends
// right after the owner last read the record: at its next look the owner
// reads the record again, finds a live game there, and the member stays.
TEST_F(SteamLayerTest, AMemberWhoseKnownProcessEndedStaysWhileItsRecordNamesALiveOne) {
  auto a = NewPeer("Alice");
  const uint64_t lobby = Create(a.get(), 2);
  const pid_t known = fork();
  if (known == 0) {
    pause();
    _exit(0);
  }
  ASSERT_GT(known, 0);
  uint16_t port = 0;
  const int fd = LoopbackSocket(&port);
  ASSERT_GE(fd, 0);
  SteamRendezvous folder;
  char reason[64];
  ASSERT_TRUE(folder.Open(dir_.c_str(), reason, sizeof(reason)));
  sSteamUserRecord member;
  member.id = SteamId_Make(4242, kSteamAccountIndividual, 1);
  member.pid = static_cast<int32_t>(known);
  member.start = SteamProcess_StartTime(known);
  member.ns = SteamProcess_Namespace();
  member.port = port;
  snprintf(member.name, sizeof(member.name), "Mallory");
  ASSERT_NE(member.start, 0u);
  member.heartbeatMs = g_ClockMs;
  ASSERT_TRUE(folder.WriteUser(member));

  // It joins: the owner now knows its game by that process.
  uint8_t bytes[64];
  SteamByteWriter w(bytes, sizeof(bytes));
  sSteamDatagramHeader h;
  h.kind = kSteamDgJoinRequest;
  h.sender = member.id;
  h.lobby = lobby;
  SteamWire_WriteHeader(&w, h);
  w.U32(1);
  ASSERT_TRUE(w.Ok());
  a->layer.HandleDatagramForTests(bytes, w.Size(), SteamSocket::kLoopback, member.port);
  Frames({a.get()}, 30, 100);
  ASSERT_TRUE(a->layer.IsUserInLobby(member.id, lobby));

  // Its record now names this process; the one the owner knows runs on, so
  // the owner keeps watching that one.
  member.pid = static_cast<int32_t>(getpid());
  member.start = SteamProcess_StartTime(member.pid);
  // Rewritten every step, so the owner's next read of it is a parse: the
  // step that parses it is a look just taken.
  uint64_t parses = a->layer.RecordParsesForTests();
  bool looked = false;
  for (int i = 0; i < 60 && !looked; ++i) {
    member.heartbeatMs = g_ClockMs;
    ASSERT_TRUE(folder.WriteUser(member));
    Frames({a.get()}, 1, 100);
    looked = a->layer.RecordParsesForTests() != parses;
    parses = a->layer.RecordParsesForTests();
  }
  ASSERT_TRUE(looked);
  kill(known, SIGKILL);
  ASSERT_EQ(waitpid(known, nullptr, 0), known);
  NewLog();
  Frames({a.get()}, 40, 100);
  EXPECT_TRUE(a->layer.IsUserInLobby(member.id, lobby));
  EXPECT_EQ(a->layer.GetNumLobbyMembers(lobby), 2);
  const std::string log = NewLog();
  for (const char* line : {"has ended", "gone from lobby"})
    EXPECT_EQ(log.find(line), std::string::npos) << line << " in\n" << log;
  close(fd);
}
