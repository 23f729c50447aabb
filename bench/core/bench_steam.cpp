// Co-op transport: a full packet between two layer instances, an idle frame
// of the layer, and lobby lists over 100 lobby files and over 5,000 user and
// 500 lobby files.
#include <benchmark/benchmark.h>

#include "services/steam/steamlan.h"
#include "services/steam/steamlayer.h"

#include <arpa/inet.h>
#include <ftw.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}

// A private rendezvous folder for one benchmark, removed afterwards.
struct Folder {
  std::string path;
  Folder() {
    char pattern[] = "/tmp/bm2bench-XXXXXX";
    if (mkdtemp(pattern)) path = pattern;
  }
  ~Folder() {
    if (!path.empty()) nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
};

uint64_t g_FixedClock = 0;
uint64_t FixedClock() { return g_FixedClock; }

void BM_PacketSendAndRead1200(benchmark::State& state) {
  Folder folder;
  SteamCallbacks ra, rb;
  SteamLayer a(&ra), b(&rb);
  if (!a.Init(folder.path.c_str(), "A") || !b.Init(folder.path.c_str(), "B")) {
    state.SkipWithError("layer init failed");
    return;
  }
  a.CreateLobby(kSteamLobbyPublic, 2);
  a.RunFrame();
  b.JoinLobby(a.CurrentLobby());
  for (int i = 0; i < 200 && b.CurrentLobby() == 0; ++i) {
    a.RunFrame();
    b.RunFrame();
    usleep(100);
  }
  if (b.CurrentLobby() == 0) {
    state.SkipWithError("join failed");
    return;
  }
  b.AcceptP2PSessionWithUser(a.GetSteamID());
  uint8_t out[1200], in[1200];
  for (int i = 0; i < 1200; ++i) out[i] = static_cast<uint8_t>(i);
  uint32_t size = 0;
  uint64_t sender = 0;
  for (auto _ : state) {
    a.SendP2PPacket(b.GetSteamID(), out, sizeof(out), kSteamSendUnreliableNoDelay, 1);
    b.RunFrame();
    while (!b.ReadP2PPacket(in, sizeof(in), &size, &sender, 1)) b.RunFrame();
    benchmark::DoNotOptimize(in);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1200);
}
BENCHMARK(BM_PacketSendAndRead1200)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_IdleRunCallbacks(benchmark::State& state) {
  Folder folder;
  setenv("BM2_P2P_DIR", folder.path.c_str(), 1);
  if (!SteamAPI_Init()) {
    state.SkipWithError("SteamAPI_Init failed");
    return;
  }
  for (auto _ : state) SteamAPI_RunCallbacks();
  SteamAPI_Shutdown();
}
BENCHMARK(BM_IdleRunCallbacks)->Repetitions(5)->ReportAggregatesOnly(true);

// A folder of many games' records: `users` user files and `lobbies` lobby
// files, each lobby owned by one of those users, all of live processes (this
// one) and fresh, all matching the game's filters.
void PlantRecords(const std::string& path, uint32_t users, uint32_t lobbies) {
  SteamRendezvous rendezvous;
  char reason[64];
  if (!rendezvous.Open(path.c_str(), reason, sizeof(reason))) return;
  const int32_t pid = static_cast<int32_t>(getpid());
  const uint64_t start = SteamProcess_StartTime(pid);
  for (uint32_t i = 1; i <= users; ++i) {
    sSteamUserRecord u;
    u.id = SteamId_Make(100000 + i, kSteamAccountIndividual, 1);
    u.pid = pid;
    u.start = start;
    u.ns = SteamProcess_Namespace();
    u.port = static_cast<uint16_t>(20000 + i % 1000);
    snprintf(u.name, sizeof(u.name), "Player %u", i);
    u.heartbeatMs = g_FixedClock;
    rendezvous.WriteUser(u);
  }
  for (uint32_t i = 1; i <= lobbies; ++i) {
    sSteamLobbyRecord r;
    r.id = SteamId_Make(1000 + i, kSteamAccountLobby, 0);
    r.owner = SteamId_Make(100000 + i, kSteamAccountIndividual, 1);
    r.pid = pid;
    r.start = start;
    r.ns = SteamProcess_Namespace();
    r.type = kSteamLobbyPublic;
    r.limit = 2;
    r.members = {r.owner};
    r.data = {{"name", "Player " + std::to_string(i) + "'s lobby"}, {"version", "0.1"}, {"CRC", "B2M1"}};
    r.createdMs = g_FixedClock - 1000 + i;
    r.heartbeatMs = g_FixedClock;
    rendezvous.WriteLobby(r);
  }
}

// A quick search's list request (one result, the game's two filters).
void QuickSearch(SteamLayer* layer) {
  layer->AddLobbyListResultCountFilter(1);
  layer->AddLobbyListStringFilter("version", "0.1");
  layer->AddLobbyListStringFilter("CRC", "B2M1");
  layer->RequestLobbyList();
  layer->RunFrame();
}

void BM_ListOverHundredLobbies(benchmark::State& state) {
  Folder folder;
  g_FixedClock = SteamClock_NowMs();
  SteamClock_SetForTests(&FixedClock);  // the files stay fresh however long it runs
  PlantRecords(folder.path, 100, 100);
  SteamCallbacks registry;
  SteamLayer layer(&registry);
  if (!layer.Init(folder.path.c_str(), "Lister")) {
    state.SkipWithError("init failed");
    SteamClock_SetForTests(nullptr);
    return;
  }
  for (auto _ : state) {
    QuickSearch(&layer);
    benchmark::DoNotOptimize(layer.GetLobbyByIndex(0));
  }
  if (layer.GetLobbyByIndex(0) == 0) state.SkipWithError("no lobby was offered");
  SteamClock_SetForTests(nullptr);
}
BENCHMARK(BM_ListOverHundredLobbies)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

constexpr uint32_t kManyUsers = 5000, kManyLobbies = 500;

// A folder of that many records, planted once for every run of the
// benchmark; `clock` is the time they were written at.
const std::string& ManyRecords(uint64_t* clock) {
  static Folder folder;
  static const uint64_t planted = [] {
    g_FixedClock = SteamClock_NowMs();
    PlantRecords(folder.path, kManyUsers, kManyLobbies);
    return g_FixedClock;
  }();
  *clock = planted;
  return folder.path;
}

// One quick search's list over 5,000 user and 500 lobby files, as a game
// asks once a second while it finds nothing: `cold` with a new layer each
// time (nothing parsed yet), else the same layer again.
void BM_QuickSearchOver5000UsersAnd500Lobbies(benchmark::State& state) {
  const bool cold = state.range(0) != 0;
  const std::string& folder = ManyRecords(&g_FixedClock);
  SteamClock_SetForTests(&FixedClock);  // the files stay fresh however long it runs
  SteamCallbacks registry;
  auto layer = std::make_unique<SteamLayer>(&registry);
  if (!layer->Init(folder.c_str(), "Lister")) {
    state.SkipWithError("init failed");
    SteamClock_SetForTests(nullptr);
    return;
  }
  QuickSearch(layer.get());
  uint64_t parses = 0;
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      layer.reset();  // its user file goes with it
      layer = std::make_unique<SteamLayer>(&registry);
      layer->Init(folder.c_str(), "Lister");
      state.ResumeTiming();
    }
    const uint64_t before = layer->RecordParsesForTests();
    QuickSearch(layer.get());
    parses += layer->RecordParsesForTests() - before;
    benchmark::DoNotOptimize(layer->GetLobbyByIndex(0));
  }
  if (layer->GetLobbyByIndex(0) != SteamId_Make(1001, kSteamAccountLobby, 0))
    state.SkipWithError("the oldest lobby was not offered");
  state.counters["user files"] = kManyUsers;
  state.counters["lobby files"] = kManyLobbies;
  state.counters["parses per list"] =
      state.iterations() ? static_cast<double>(parses) / static_cast<double>(state.iterations()) : 0.0;
  layer.reset();
  SteamClock_SetForTests(nullptr);
}
BENCHMARK(BM_QuickSearchOver5000UsersAnd500Lobbies)
    ->ArgName("cold")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// One frame of the layer while 20 datagrams a frame claim a user whose record
// has 29,000 attributes: the record is refused once, unparsed, and the frame
// stays short.
void BM_FrameWithDatagramsClaimingAHugeRecord(benchmark::State& state) {
  Folder folder;
  SteamCallbacks registry;
  SteamLayer layer(&registry);
  if (!layer.Init(folder.path.c_str(), "Target")) {
    state.SkipWithError("layer init failed");
    return;
  }
  const uint64_t claimed = SteamId_Make(777, kSteamAccountIndividual, 1);
  std::string record = "<user id=\"" + std::to_string(claimed) + "\" pid=\"" + std::to_string(getpid()) +
                       "\" port=\"1\" name=\"x\" heartbeat=\"" + std::to_string(SteamClock_NowMs()) + "\"";
  char attribute[16];
  for (int i = 0; i < 29000; ++i) {
    snprintf(attribute, sizeof(attribute), " a%04x=''", i);
    record += attribute;
  }
  record += "/>";
  if (FILE* f = fopen((folder.path + "/user-" + std::to_string(claimed)).c_str(), "wb")) {
    fwrite(record.data(), 1, record.size(), f);
    fclose(f);
  }
  const int raw = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(layer.Port());
  uint8_t datagram[kSteamWireHeaderSize + 4] = {};
  SteamByteWriter w(datagram, sizeof(datagram));
  sSteamDatagramHeader h;
  h.kind = kSteamDgGame;
  h.sender = claimed;
  SteamWire_WriteHeader(&w, h);
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 20; ++i)
      sendto(raw, datagram, sizeof(datagram), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    state.ResumeTiming();
    layer.RunFrame();
  }
  close(raw);
  state.counters["record parses"] = static_cast<double>(layer.RecordParsesForTests());
}
BENCHMARK(BM_FrameWithDatagramsClaimingAHugeRecord)->Unit(benchmark::kMicrosecond);

// One LAN announcement with a four-player lobby, read, checked and merged
// into a directory that already knows 63 others.
void BM_LanAnnouncementMerge(benchmark::State& state) {
  SteamLanDirectory lan;
  auto announcement = [](uint32_t account) {
    sSteamLanAnnouncement a;
    a.user.id = SteamId_Make(account, kSteamAccountIndividual, 1);
    a.user.port = 40000;
    snprintf(a.user.name, sizeof(a.user.name), "Player %u", account);
    a.user.presence = {{"connect", "+connect_lobby 1"}, {"status", "In the lobby"}};
    sSteamLobbyRecord& l = a.lobbies.emplace_back();
    l.id = SteamId_Make(account, kSteamAccountLobby, 0);
    l.owner = a.user.id;
    l.type = kSteamLobbyPublic;
    l.limit = 4;
    for (uint32_t m = 0; m < 4; ++m)
      l.members.push_back(SteamId_Make(account + m * 1000, kSteamAccountIndividual, 1));
    l.data = {{"name", "Player's lobby"},
              {"version", "0.1"},
              {"CRC", "B2M1"},
              {"map", "data/maps/sample_house.xml"}};
    return a;
  };
  uint8_t bytes[kSteamLanMaxDatagram];
  for (uint32_t i = 0; i < 63; ++i) {
    const size_t n = SteamLan_Write(announcement(100 + i), 1000, bytes, sizeof(bytes));
    lan.Merge(bytes, n, 0x0A000001u + i, 1, 1000);
  }
  const size_t n = SteamLan_Write(announcement(7), 1000, bytes, sizeof(bytes));
  uint64_t now = 1000;
  for (auto _ : state) benchmark::DoNotOptimize(lan.Merge(bytes, n, 0x0A0000FFu, 1, ++now));
}
BENCHMARK(BM_LanAnnouncementMerge)->Unit(benchmark::kMicrosecond);

// A frame of the layer with LAN play on and nobody else on the group.
void BM_IdleFrameWithLanPlay(benchmark::State& state) {
  Folder folder;
  SteamCallbacks registry;
  SteamLayer layer(&registry);
  sSteamLanSettings lan;
  lan.on = true;
  lan.address = SteamSocket::kLoopback;
  lan.port = static_cast<uint16_t>(20000 + getpid() % 30000);
  layer.SetLan(lan);
  if (!layer.Init(folder.path.c_str(), "Idle") || !layer.IsLanOn()) {
    state.SkipWithError("LAN play did not start");
    return;
  }
  for (auto _ : state) layer.RunFrame();
}
BENCHMARK(BM_IdleFrameWithLanPlay)->Unit(benchmark::kMicrosecond);
}  // namespace
