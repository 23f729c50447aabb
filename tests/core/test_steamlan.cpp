// LAN play: the announcement format and merge rules of the LAN directory,
// and layers with rendezvous folders of their own that can meet only through
// the multicast group (on the loop-back interface here).
#include <gtest/gtest.h>

#include "core/log.h"
#include "core/options.h"
#include "services/steam/steamlan.h"
#include "harness/bm2_test.h"
#include "steam_test_util.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <random>

using steamtest::Frames;
using steamtest::g_ClockMs;
using steamtest::Peer;

namespace {
constexpr uint32_t kHostA = 0x0A000001u;  // 10.0.0.1
constexpr uint32_t kHostB = 0x0A000002u;

uint64_t User(uint32_t account) { return SteamId_Make(account, kSteamAccountIndividual, 1); }
uint64_t LobbyId(uint32_t account) { return SteamId_Make(account, kSteamAccountLobby, 0); }

sSteamLanAnnouncement Announcement(uint32_t account, bool withLobby) {
  sSteamLanAnnouncement a;
  a.user.id = User(account);
  a.user.port = 40000;
  snprintf(a.user.name, sizeof(a.user.name), "Player %u", account);
  a.user.presence.push_back({"connect", "+connect_lobby 7"});
  if (withLobby) {
    sSteamLobbyRecord& l = a.lobbies.emplace_back();
    l.id = LobbyId(account);
    l.owner = a.user.id;
    l.type = kSteamLobbyPublic;
    l.limit = 4;
    l.members = {a.user.id, User(account + 1000)};
    l.data.push_back({"map", "sample_house"});
  }
  return a;
}

std::vector<uint8_t> Bytes(const sSteamLanAnnouncement& a, uint64_t now = 1000) {
  std::vector<uint8_t> out(kSteamLanMaxDatagram);
  out.resize(SteamLan_Write(a, now, out.data(), out.size()));
  return out;
}

// A port of this test run's own, so parallel runs never hear each other.
uint16_t FreshPort() {
  std::random_device rd;
  return static_cast<uint16_t>(20000 + (rd() ^ static_cast<uint32_t>(getpid())) % 30000);
}
}  // namespace

TEST(SteamLan, AnnouncementsAreCheckedLikeTheFolderRecords) {
  const std::vector<uint8_t> good = Bytes(Announcement(5, true));
  ASSERT_FALSE(good.empty());
  sSteamLanAnnouncement read;
  ASSERT_EQ(SteamLan_Read(good.data(), good.size(), 5000, &read), kSteamLanOk);
  EXPECT_EQ(read.user.id, User(5));
  EXPECT_STREQ(read.user.name, "Player 5");
  ASSERT_EQ(read.lobbies.size(), 1u);
  EXPECT_EQ(read.lobbies[0].members.size(), 2u);
  EXPECT_EQ(read.lobbies[0].createdMs, 4000u);  // written at 1000 as just made: its age is kept

  auto edited = [&](auto edit) {
    sSteamLanAnnouncement a = Announcement(5, true);
    edit(&a);
    return Bytes(a);
  };
  auto patched = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> b = good;
    b[at] = value;
    return b;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    eSteamLanError error;
  } cases[] = {
      {"magic", patched(0, 'X'), kSteamLanMagicBad},
      {"version", patched(4, 2), kSteamLanVersionBad},
      {"reserved", patched(5, 1), kSteamLanBodyBad},
      {"oversized", std::vector<uint8_t>(kSteamLanMaxDatagram + 1, 0), kSteamLanOversized},
      {"lobby owned by another", edited([](sSteamLanAnnouncement* a) { a->lobbies[0].owner = User(1005); }),
       kSteamLanOwnerBad},
      {"trailing byte", [&] { auto b = good; b.push_back(0); return b; }(), kSteamLanBodyBad},
      {"no port", edited([](sSteamLanAnnouncement* a) { a->user.port = 0; }), kSteamLanBodyBad},
      {"lobby id of a user", edited([](sSteamLanAnnouncement* a) { a->lobbies[0].id = User(9); }),
       kSteamLanBodyBad},
  };
  for (const Case& c : cases) EXPECT_EQ(SteamLan_Read(c.bytes.data(), c.bytes.size(), 5000, &read), c.error) << c.what;

  // More members than the limit: the writer sends what it is given, the reader refuses it.
  std::vector<uint8_t> crowded = edited([](sSteamLanAnnouncement* a) {
    a->lobbies[0].limit = 2;
    a->lobbies[0].members.push_back(User(2000));
  });
  EXPECT_EQ(SteamLan_Read(crowded.data(), crowded.size(), 5000, &read), kSteamLanBodyBad);

  // Every cut of a good announcement is refused, none read past its end.
  for (size_t n = 0; n < good.size(); ++n)
    EXPECT_NE(SteamLan_Read(good.data(), n, 5000, &read), kSteamLanOk) << n;

  // Too much to say in one datagram: presence goes, then lobby data, never the lobby.
  sSteamLanAnnouncement big = Announcement(6, true);
  for (int i = 0; i < 20; ++i) {
    big.user.presence.push_back({"key" + std::to_string(i), std::string(200, 'p')});
    big.lobbies[0].data.push_back({"data" + std::to_string(i), std::string(100, 'd')});
  }
  const std::vector<uint8_t> cut = Bytes(big);
  ASSERT_FALSE(cut.empty());
  EXPECT_LE(cut.size(), kSteamLanMaxDatagram);
  ASSERT_EQ(SteamLan_Read(cut.data(), cut.size(), 5000, &read), kSteamLanOk);
  EXPECT_TRUE(read.user.presence.empty());
  ASSERT_EQ(read.lobbies.size(), 1u);
  EXPECT_GT(read.lobbies[0].data.size(), 2u);
  EXPECT_LT(read.lobbies[0].data.size(), big.lobbies[0].data.size());
}

TEST(SteamLan, TheDirectoryKeepsFreshRecordsAndRefusesTakeOvers) {
  SteamLanDirectory lan;
  const uint64_t self = User(1);
  const std::vector<uint8_t> five = Bytes(Announcement(5, true));
  EXPECT_EQ(lan.Merge(five.data(), five.size(), kHostA, self, 10000), SteamLanDirectory::kMerged);
  sSteamUserRecord user;
  uint32_t address = 0;
  ASSERT_TRUE(lan.FindUser(User(5), 10000, &user, &address));
  EXPECT_EQ(address, kHostA);
  EXPECT_EQ(user.port, 40000);
  EXPECT_TRUE(lan.FindLobby(LobbyId(5), 10000, nullptr));

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t from;
    SteamLanDirectory::eMerge result;
  } cases[] = {
      {"our own echo", Bytes(Announcement(1, false)), kHostA, SteamLanDirectory::kOwn},
      {"garbage", std::vector<uint8_t>(40, 0x55), kHostB, SteamLanDirectory::kBad},
      {"the same user from another machine", five, kHostB, SteamLanDirectory::kSpoofed},
      {"another user announcing 5's lobby",
       [] {
         sSteamLanAnnouncement a = Announcement(7, true);
         a.lobbies[0].id = LobbyId(5);
         return Bytes(a);
       }(),
       kHostB, SteamLanDirectory::kSpoofed},
  };
  for (const Case& c : cases) EXPECT_EQ(lan.Merge(c.bytes.data(), c.bytes.size(), c.from, self, 11000), c.result) << c.what;
  // Nothing of the refused ones was kept.
  ASSERT_TRUE(lan.FindUser(User(5), 11000, nullptr, &address));
  EXPECT_EQ(address, kHostA);
  sSteamLobbyRecord lobby;
  ASSERT_TRUE(lan.FindLobby(LobbyId(5), 11000, &lobby));
  EXPECT_EQ(lobby.owner, User(5));

  // A member takes the lobby over (the owner left): it is the owner now.
  sSteamLanAnnouncement heir = Announcement(1005, true);
  heir.lobbies[0].id = LobbyId(5);
  heir.lobbies[0].members = {User(1005)};
  std::vector<uint8_t> bytes = Bytes(heir);
  EXPECT_EQ(lan.Merge(bytes.data(), bytes.size(), kHostB, self, 12000), SteamLanDirectory::kMerged);
  ASSERT_TRUE(lan.FindLobby(LobbyId(5), 12000, &lobby));
  EXPECT_EQ(lobby.owner, User(1005));

  // A later announcement without the lobby ends it; silence ends the user.
  bytes = Bytes(Announcement(1005, false));
  EXPECT_EQ(lan.Merge(bytes.data(), bytes.size(), kHostB, self, 13000), SteamLanDirectory::kMerged);
  EXPECT_FALSE(lan.FindLobby(LobbyId(5), 13000, nullptr));
  EXPECT_TRUE(lan.FindUser(User(5), 10000 + kSteamStaleMs, nullptr, nullptr));
  EXPECT_FALSE(lan.FindUser(User(5), 10001 + kSteamStaleMs, nullptr, nullptr));
  // Once stale, the id may come back from elsewhere (a new address after a restart).
  EXPECT_EQ(lan.Merge(five.data(), five.size(), kHostB, self, 16000), SteamLanDirectory::kMerged);

  // However many announce, memory stays bounded.
  for (uint32_t i = 0; i < 500; ++i) {
    bytes = Bytes(Announcement(3000 + i, true));
    lan.Merge(bytes.data(), bytes.size(), kHostA + i, self, 20000 + i);
  }
  EXPECT_LE(lan.UserCount(), SteamLanDirectory::kMaxUsers);
  EXPECT_LE(lan.LobbyCount(), SteamLanDirectory::kMaxLobbies);
  EXPECT_TRUE(lan.FindUser(User(3499), 20499, nullptr, nullptr));  // the newest are kept
}

class SteamLanLayers : public testing::Test {
 protected:
  void SetUp() override {
    logPath_ = bm2test::TempDir() + "/log.txt";
    g_Logger.Open(logPath_.c_str());
    base_ = steamtest::MakeFolder(steamtest::TestFolder(bm2test::TempDir()));
    g_ClockMs = 1000000;
    SteamClock_SetForTests(&steamtest::TestClock);
    settings_.on = true;
    settings_.address = SteamSocket::kLoopback;
    settings_.port = FreshPort();
    // The layers of one process are several games here: an install id left
    // by an earlier test (any options load draws one) would give them all
    // one user id on LAN play.
    memcpy(uid_, g_Options.uid, sizeof(uid_));
    g_Options.uid[0] = 0;
  }
  void TearDown() override {
    SteamClock_SetForTests(nullptr);
    memcpy(g_Options.uid, uid_, sizeof(uid_));
  }

  // A layer with a rendezvous folder of its own (or the one named); LAN play as asked.
  std::unique_ptr<Peer> NewPeer(const char* name, bool lan, const char* folder = nullptr) {
    auto p = std::make_unique<Peer>();
    sSteamLanSettings off;
    p->layer.SetLan(lan ? settings_ : off);
    EXPECT_TRUE(p->layer.Init(steamtest::MakeFolder(base_ + "/" + (folder ? folder : name)).c_str(), name));
    EXPECT_EQ(p->layer.IsLanOn(), lan);
    return p;
  }
  // Frames with a pause for the loop-back to deliver.
  static void Run(std::initializer_list<Peer*> peers, int count, uint64_t stepMs = 50) {
    for (int i = 0; i < count; ++i) {
      Frames(peers, 1, stepMs);
      usleep(2000);
    }
  }
  static int32_t ListCount(Peer* p) {
    const uint64_t handle = p->layer.RequestLobbyList();
    Frames({p});
    for (const Peer::Record& r : p->records) {
      if (r.kind != LobbyMatchList_t::kKind || r.handle != handle) continue;
      LobbyMatchList_t m;
      memcpy(static_cast<void*>(&m), r.data, sizeof(m));
      return static_cast<int32_t>(m.count);
    }
    return -1;
  }
  static uint64_t CreateLobby(Peer* owner, int32_t limit) {
    const uint64_t handle = owner->layer.CreateLobby(kSteamLobbyPublic, limit);
    Frames({owner});
    for (const LobbyCreated_t& c : owner->Got<LobbyCreated_t>()) (void)c;
    for (const Peer::Record& r : owner->records) {
      if (r.kind != LobbyCreated_t::kKind || r.handle != handle) continue;
      LobbyCreated_t c;
      memcpy(static_cast<void*>(&c), r.data, sizeof(c));
      return c.result == kSteamResultOK ? c.lobby : 0;
    }
    return 0;
  }
  static uint32_t Join(Peer* joiner, uint64_t lobby, std::initializer_list<Peer*> others) {
    const uint64_t handle = joiner->layer.JoinLobby(lobby);
    for (int i = 0; i < 100; ++i) {
      Run(others, 1, 10);
      Run({joiner}, 1, 10);
      for (const Peer::Record& r : joiner->records) {
        if (r.kind != LobbyEnter_t::kKind || r.handle != handle) continue;
        LobbyEnter_t e;
        memcpy(static_cast<void*>(&e), r.data, sizeof(e));
        return e.response;
      }
    }
    return 0;
  }
  static bool Exchange(Peer* from, Peer* to, const std::string& text) {
    if (!from->layer.SendP2PPacket(to->Id(), text.data(), static_cast<uint32_t>(text.size()),
                                   kSteamSendReliable, 0))
      return false;
    // Up to 50 frames of the layer's clock, then frames at a standing clock
    // until the datagram is there (at most 10 s, however loaded the machine).
    for (int i = 0; i < 10000; ++i) {
      Frames({to}, 1, i < 50 ? 10 : 0);
      usleep(1000);
      char in[64];
      uint32_t size = 0;
      uint64_t sender = 0;
      if (to->layer.ReadP2PPacket(in, sizeof(in), &size, &sender, 0))
        return sender == from->Id() && std::string(in, size) == text;
    }
    return false;
  }
  std::string Log() const { return bm2test::ReadFile(logPath_); }

  std::string logPath_;
  std::string base_;
  sSteamLanSettings settings_;
  char uid_[sizeof(g_Options.uid)] = {};
};

TEST_F(SteamLanLayers, LayersOfSeparateFoldersMeetOnlyWithLanPlayOn) {
  auto host = NewPeer("Host", true), guest = NewPeer("Guest", true), alone = NewPeer("Alone", false);
  EXPECT_NE(Log().find("Steam:: LAN play on: game socket on 127.0.0.1, group 239.255.77.42:"), std::string::npos);
  EXPECT_NE(Log().find("Steam:: LAN play off: this machine only (127.0.0.1)"), std::string::npos);
  const uint64_t lobby = CreateLobby(host.get(), 4);
  ASSERT_NE(lobby, 0u);
  ASSERT_TRUE(host->layer.SetLobbyData(lobby, "map", "sample_house"));
  Run({host.get(), guest.get(), alone.get()}, 5);

  EXPECT_EQ(ListCount(guest.get()), 1);
  EXPECT_EQ(guest->layer.GetLobbyByIndex(0), lobby);
  EXPECT_EQ(ListCount(alone.get()), 0);
  ASSERT_TRUE(guest->layer.RequestLobbyData(lobby));
  EXPECT_STREQ(guest->layer.GetLobbyData(lobby, "map"), "sample_house");

  ASSERT_EQ(Join(guest.get(), lobby, {host.get()}), kSteamEnterSuccess);
  EXPECT_EQ(host->layer.GetNumLobbyMembers(lobby), 2);
  EXPECT_STREQ(host->layer.GetFriendPersonaName(guest->Id()), "Guest");
  EXPECT_TRUE(Exchange(guest.get(), host.get(), "ready"));
  EXPECT_TRUE(Exchange(host.get(), guest.get(), "go"));

  // Heartbeats cross the network too: a minute on, both are still in.
  Run({host.get(), guest.get()}, 60, 1000);
  EXPECT_EQ(host->layer.GetNumLobbyMembers(lobby), 2);

  // The machine without LAN play cannot join, and the guest leaves.
  EXPECT_NE(Join(alone.get(), lobby, {host.get()}), kSteamEnterSuccess);
  guest->layer.LeaveLobby(lobby);
  Run({host.get(), guest.get()}, 5);
  EXPECT_EQ(host->layer.GetNumLobbyMembers(lobby), 1);

  // A host that vanishes from the network drops out after the staleness time.
  host->layer.Shutdown();
  Run({guest.get()}, 2);
  EXPECT_EQ(ListCount(guest.get()), 1);
  Run({guest.get()}, 6, 1000);
  EXPECT_EQ(ListCount(guest.get()), 0);
}

TEST_F(SteamLanLayers, AHostileSenderNeitherStopsTheHostNorGrowsItsMemory) {
  auto host = NewPeer("Host", true), guest = NewPeer("Guest", true);
  const uint64_t lobby = CreateLobby(host.get(), 4);
  Run({host.get(), guest.get()}, 3);
  ASSERT_EQ(Join(guest.get(), lobby, {host.get()}), kSteamEnterSuccess);

  // A third socket on another loop-back address floods the group and the game port.
  const int raw = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(raw, 0);
  sockaddr_in self{};
  self.sin_family = AF_INET;
  self.sin_addr.s_addr = htonl(0x7F000002u);
  ASSERT_EQ(bind(raw, reinterpret_cast<sockaddr*>(&self), sizeof(self)), 0);
  in_addr out{};
  out.s_addr = htonl(SteamSocket::kLoopback);
  setsockopt(raw, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof(out));
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_addr.s_addr = htonl(settings_.group);
  group.sin_port = htons(settings_.port);
  sockaddr_in game{};
  game.sin_family = AF_INET;
  game.sin_addr.s_addr = htonl(SteamSocket::kLoopback);
  game.sin_port = htons(host->layer.Port());
  auto send = [&](const sockaddr_in& to, const std::vector<uint8_t>& bytes) {
    sendto(raw, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  };

  for (int round = 0; round < 10; ++round) {
    // The guest's id and the host's lobby claimed from the attacker's address.
    sSteamLanAnnouncement spoof = Announcement(1, true);
    spoof.user.id = guest->Id();
    spoof.lobbies[0].id = lobby;
    spoof.lobbies[0].owner = guest->Id();
    spoof.lobbies[0].members = {guest->Id()};
    send(group, Bytes(spoof, g_ClockMs));
    // (More than the socket holds: some of the flood is lost, as on a real network.)
    for (uint32_t i = 0; i < 100; ++i) {
      send(group, Bytes(Announcement(100000 + round * 100 + i, true), g_ClockMs));  // new users and lobbies
      send(group, std::vector<uint8_t>(1 + i * 13, static_cast<uint8_t>(i)));          // garbage and oversized
    }
    // Game datagrams with the guest's id.
    std::vector<uint8_t> forged(kSteamWireHeaderSize + 4, 0);
    SteamByteWriter w(forged.data(), forged.size());
    sSteamDatagramHeader h;
    h.kind = kSteamDgGame;
    h.sender = guest->Id();
    h.lobby = lobby;
    SteamWire_WriteHeader(&w, h);
    for (int i = 0; i < 50; ++i) send(game, forged);
    Run({host.get(), guest.get()}, 10);
  }
  close(raw);
  Run({host.get(), guest.get()}, 20);

  EXPECT_LE(host->layer.Lan().UserCount(), SteamLanDirectory::kMaxUsers);
  EXPECT_LE(host->layer.Lan().LobbyCount(), SteamLanDirectory::kMaxLobbies);
  EXPECT_EQ(host->layer.GetNumLobbyMembers(lobby), 2);
  EXPECT_EQ(host->layer.GetLobbyOwner(lobby), host->Id());
  EXPECT_TRUE(Exchange(guest.get(), host.get(), "still here"));
  // Nothing forged reached the host's reader.
  char in[64];
  uint32_t size = 0;
  uint64_t sender = 0;
  EXPECT_FALSE(host->layer.ReadP2PPacket(in, sizeof(in), &size, &sender, 0));
  const std::string log = Log();
  EXPECT_NE(log.find("Dropped a LAN announcement of"), std::string::npos);
  EXPECT_NE(log.find("claiming another's user or lobby"), std::string::npos);
  EXPECT_NE(log.find("claiming user " + std::to_string(guest->Id()) + " from port"), std::string::npos);
  // Rate-limited: the flood costs a few lines, not one per datagram.
  size_t lines = 0;
  for (size_t at = log.find("Steam:: Dropped"); at != std::string::npos; at = log.find("Steam:: Dropped", at + 1))
    ++lines;
  EXPECT_LT(lines, 150u);
}

namespace {
// Closes the session of a member that goes, as the game does (which drops
// whatever of it is still queued).
struct SessionCloser {
  Peer* peer;
  SteamCallback<LobbyChatUpdate_t, SessionCloser> gone;
  explicit SessionCloser(Peer* p) : peer(p), gone(this, &SessionCloser::On, &p->registry) {}
  void On(const LobbyChatUpdate_t* u) {
    if (u->change & (kSteamMemberLeft | kSteamMemberDisconnected)) peer->layer.CloseP2PSessionWithUser(u->userChanged);
  }
};
}  // namespace

// A member that quits sends its goodbye, leaves the lobby and takes its record
// away at once. A host busy with a long frame reads all of that later, past
// its user cache and the records' staleness time: it still reads the goodbye,
// then sees the member leave (not go silent), on one machine and over LAN play.
TEST_F(SteamLanLayers, AQuittingMembersGoodbyeReachesABusyHost) {
  for (const bool lan : {false, true}) {
    SCOPED_TRACE(lan ? "LAN play, folders of their own" : "one shared folder");
    auto host = NewPeer(lan ? "LanHost" : "Host", lan, lan ? nullptr : "Shared");
    auto guest = NewPeer(lan ? "LanGuest" : "Guest", lan, lan ? nullptr : "Shared");
    SessionCloser closer(host.get());
    const uint64_t lobby = CreateLobby(host.get(), 2);
    Run({host.get(), guest.get()}, 3);
    ASSERT_EQ(Join(guest.get(), lobby, {host.get()}), kSteamEnterSuccess);
    ASSERT_TRUE(Exchange(guest.get(), host.get(), "hello"));
    const size_t updatesBefore = host->Got<LobbyChatUpdate_t>().size();
    const uint64_t guestId = guest->Id();

    ASSERT_TRUE(guest->layer.SendP2PPacket(host->Id(), "bye", 3, kSteamSendReliable, 0));
    guest->layer.Shutdown();
    g_ClockMs += 6000;
    char in[64];
    uint32_t size = 0;
    uint64_t sender = 0;
    // The busy host's next frames, at one clock, until the goodbye is there
    // (at most 10 s, however loaded the machine).
    bool read = false;
    for (int i = 0; i < 10000 && !read; ++i) {
      host->layer.RunFrame();
      read = host->layer.ReadP2PPacket(in, sizeof(in), &size, &sender, 0);
      if (!read) usleep(1000);
    }
    ASSERT_TRUE(read) << Log();
    EXPECT_EQ(sender, guestId);
    EXPECT_EQ(std::string(in, size), "bye");

    Run({host.get()}, 2);
    EXPECT_EQ(host->layer.GetNumLobbyMembers(lobby), 1);
    const std::vector<LobbyChatUpdate_t> updates = host->Got<LobbyChatUpdate_t>();
    ASSERT_EQ(updates.size(), updatesBefore + 1);
    EXPECT_EQ(updates.back().userChanged, guestId);
    EXPECT_EQ(updates.back().change, kSteamMemberLeft);
  }
}

// A joiner's own long frame (a busy machine) right after it asks to join a
// LAN lobby it has not heard of yet does not use up the join's ten seconds;
// one before it asks (its start-up) takes none of them.
TEST_F(SteamLanLayers, AJoinersOwnLongFrameDoesNotTimeTheJoinOut) {
  for (const bool stallFirst : {false, true}) {
    SCOPED_TRACE(stallFirst ? "long frame, then the join" : "the join, then a long frame");
    auto host = NewPeer(stallFirst ? "Host2" : "Host", true);
    const uint64_t lobby = CreateLobby(host.get(), 2);
    Run({host.get()}, 3);
    auto guest = NewPeer(stallFirst ? "Guest2" : "Guest", true);
    Run({guest.get()}, 1);
    if (stallFirst) g_ClockMs += 7000;
    const uint64_t handle = guest->layer.JoinLobby(lobby);
    if (!stallFirst) g_ClockMs += 12000;
    Run({host.get()}, 1);
    uint32_t response = 0;
    for (int i = 0; i < 100 && response == 0; ++i) {
      Run({guest.get(), host.get()}, 1, 10);
      for (const Peer::Record& r : guest->records)
        if (r.kind == LobbyEnter_t::kKind && r.handle == handle)
          response = reinterpret_cast<const LobbyEnter_t*>(r.data)->response;
    }
    EXPECT_EQ(response, kSteamEnterSuccess) << Log();
    EXPECT_EQ(host->layer.GetNumLobbyMembers(lobby), 2);
  }
}
