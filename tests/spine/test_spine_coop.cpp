// Co-op across two game processes on one machine: a host opens the host
// screen, a joiner comes with "+connect_lobby <id>", both reach the sample
// map through the host's server over our UDP layer, and the joiner's leaving
// is seen by the host. The game runs with one driver hook in place of the co-op
// menus that are not built yet.
#include "client/game_client_lobby.h"
#include "core/steam_test_util.h"
#include "harness/bm2_test.h"
#include "services/steam/steamrendezvous.h"
#include "services/steam/steamtypes.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {
struct Player {
  std::string name, home, dump, state;
  pid_t pid = -1;
  int status = -1;  // how the process ended, once it has

  std::string Log() const { return bm2test::ReadFile(home + "/CorvellanWorks/Brackenmoor2/log.txt"); }
  bool Has(const std::string& needle) const { return Log().find(needle) != std::string::npos; }
  bool Running() {
    if (pid <= 0) return false;
    int s = 0;
    if (waitpid(pid, &s, WNOHANG) != pid) return true;
    pid = -1;
    status = s;
    return false;
  }
  // The process's end (if it ended) and its whole log, for a failure message.
  std::string Report() {
    std::string end = "still running";
    if (!Running())
      end = status < 0                ? "not started"
            : WIFEXITED(status)       ? "exited with " + std::to_string(WEXITSTATUS(status))
            : WIFSIGNALED(status)     ? "killed by signal " + std::to_string(WTERMSIG(status))
                                      : "ended";
    return "\n===== " + name + " (" + end + "), " + home + " =====\n" + Log();
  }

  void Start(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
    const char* dir = getenv("BM2_BINARY_DIR");
    std::vector<std::string> argStore = {std::string(dir ? dir : ".") + "/bin/bm2_coop_driver"};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      bool replaced = false;
      for (const std::string& x : extraEnv) replaced = replaced || entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
      if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> argv, envp;
    for (std::string& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string source = bm2test::SourceDir();
    pid = fork();
    if (pid == 0) {
      if (chdir(source.c_str()) != 0) _exit(126);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
  }
  int Stop() {
    if (pid <= 0) return -1;
    kill(pid, SIGTERM);
    int s = 0;
    for (int i = 0; i < 30000; ++i) {
      if (waitpid(pid, &s, WNOHANG) == pid) {
        pid = -1;
        status = s;
        return s;
      }
      usleep(1000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &s, 0);
    pid = -1;
    status = s;
    return -1;
  }
  ~Player() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

// Two sanitized game processes start and load the map in about 10 s alone,
// but minutes on a machine busy with other tests: the waits only bound a hang.
constexpr int kStartMs = 180000;

// Polls until the condition holds, at most ms milliseconds.
template <typename F>
bool Within(int ms, F done) {
  for (int waited = 0; waited < ms; waited += 50) {
    if (done()) return true;
    usleep(50000);
  }
  return done();
}
}  // namespace

namespace {
// Any failure, fatal or not, shows how both processes ended and both logs.
struct ReportOnFailure {
  Player &host, &joiner;
  ~ReportOnFailure() {
    if (testing::Test::HasFailure()) printf("%s%s\n", host.Report().c_str(), joiner.Report().c_str());
  }
};

// The lobby id the host's game writes once its lobby is up; empty when it does not.
std::string HostsLobby(const std::string& lobbyFile, Player* host) {
  std::string lobby;
  Within(kStartMs, [&] {
    lobby = bm2test::ReadFile(lobbyFile);
    return !lobby.empty() || !host->Running();
  });
  lobby.erase(lobby.find_last_not_of("\n") + 1);
  return lobby;
}

// The two players' user folders under `base`, each with options.xml holding these Video attributes.
bool MakeHomes(const std::string& base, Player* host, Player* joiner, const std::string& video) {
  host->name = "host";
  joiner->name = "joiner";
  host->home = base + "/host";
  joiner->home = base + "/joiner";
  bool written = true;
  for (const std::string& home : {host->home, joiner->home}) {
    const std::string folder = home + "/CorvellanWorks/Brackenmoor2";
    mkdir(home.c_str(), 0700);
    mkdir((home + "/CorvellanWorks").c_str(), 0700);
    mkdir(folder.c_str(), 0700);
    written &= bm2test::WriteFile(folder + "/options.xml",
                                  "<Options fileVersion=\"1\"><Video " + video + "/></Options>\n");
  }
  return written;
}
}  // namespace

// With `lan`, each process has a rendezvous folder of its own, so they can
// meet only through LAN play.
void PlayCoop(bool lan) {
  if (!bm2test::HaveDisplay()) GTEST_SKIP() << "no display";
  struct stat st;
  if (stat((bm2test::SourceDir() + "/data/maps/sample_house.xml").c_str(), &st) != 0) GTEST_SKIP() << "no sample map";
  const std::string base = bm2test::TempDir() + "/coop";
  const std::string rendezvous = base + "/p2p";
  mkdir(base.c_str(), 0700);
  mkdir(rendezvous.c_str(), 0700);
  const std::string hostFolder = lan ? base + "/p2p_host" : rendezvous;
  const std::string joinFolder = lan ? base + "/p2p_join" : rendezvous;
  std::vector<std::string> lanEnv;
  if (lan)
    lanEnv = {"BM2_P2P_LAN=1", "BM2_P2P_LAN_IF=lo", "BM2_P2P_LAN_PORT=" + std::to_string(20000 + (getpid() * 7919) % 30000)};
  const std::string lobbyFile = base + "/lobby.txt";
  Player host, joiner;
  ReportOnFailure onFailure{host, joiner};
  // Small windows and no logo: the test is about the lobby, not the start-up.
  ASSERT_TRUE(MakeHomes(base, &host, &joiner, "width=\"1024\" height=\"768\" mode=\"0\" skipLogo=\"true\""));
  host.dump = base + "/host_entities.txt";
  joiner.dump = base + "/joiner_entities.txt";

  std::vector<std::string> hostEnv = {"BM2_P2P_DIR=" + hostFolder, "BM2_PERSONA=Hoster", "XDG_DATA_HOME=" + host.home,
                                     "BM2_COOP_ROLE=host", "BM2_COOP_LOBBY_FILE=" + lobbyFile,
                                     "BM2_COOP_DUMP=" + host.dump};
  hostEnv.insert(hostEnv.end(), lanEnv.begin(), lanEnv.end());
  host.Start({}, hostEnv);
  ASSERT_GT(host.pid, 0);
  const std::string lobby = HostsLobby(lobbyFile, &host);
  ASSERT_FALSE(lobby.empty());

  std::vector<std::string> joinEnv = {"BM2_P2P_DIR=" + joinFolder, "BM2_PERSONA=Joiner",
                                     "XDG_DATA_HOME=" + joiner.home, "BM2_COOP_ROLE=join",
                                     "BM2_COOP_DUMP=" + joiner.dump};
  joinEnv.insert(joinEnv.end(), lanEnv.begin(), lanEnv.end());
  joiner.Start({"+connect_lobby", lobby}, joinEnv);
  ASSERT_GT(joiner.pid, 0);
  const char* kLoaded = "GameClient::LoadMap(data/maps/sample_house.xml) loading time: ";
  const bool both = Within(kStartMs, [&] {
    const bool done = host.Has(kLoaded) && joiner.Has(kLoaded) && !bm2test::ReadFile(host.dump).empty() &&
                      !bm2test::ReadFile(joiner.dump).empty();
    return done || !host.Running() || !joiner.Running();
  });
  ASSERT_TRUE(both && host.Has(kLoaded) && joiner.Has(kLoaded));
  const std::string hostEntities = bm2test::ReadFile(host.dump);
  EXPECT_GT(hostEntities.size(), 20u);
  EXPECT_EQ(hostEntities, bm2test::ReadFile(joiner.dump));
  EXPECT_TRUE(joiner.Has("Net_LobbyUpdate() PopEvent EV_LOBBY_JOIN_SUCCESS, data=0\n"));
  EXPECT_TRUE(host.Has("Net_LobbyUpdate() PopEvent EV_LOBBY_CREATE_SUCCESS, data=0\n"));
  EXPECT_EQ(host.Has("Steam:: LAN play on: game socket on 127.0.0.1, group 239.255.77.42:"), lan);
  EXPECT_EQ(joiner.Has("Steam:: LAN play off: this machine only"), !lan);

  // The joiner quits: the host's client hears it leave, and the host leaves the lobby it is alone in.
  const int status = joiner.Stop();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_TRUE(Within(30000, [&] { return host.Has("Client  Joiner (index=1) has left the game\n"); }));
  // It said goodbye: the server did not have to wait for it to time out.
  EXPECT_FALSE(host.Has("has been disconnected (timed out)"));
  EXPECT_TRUE(Within(30000, [&] { return host.Has("Network:: Left lobby!\n"); }));
  host.Stop();
}

TEST(Coop, TwoGameProcessesReachTheMapTogetherAndTheHostSeesTheJoinerLeave) { PlayCoop(false); }

namespace {
// A number of a co-op driver's state line ("key=value"), hexadecimal for the flags; -1 when absent.
long StateField(const std::string& state, const char* key) {
  const std::string name = std::string(" ") + key + "=";
  const size_t at = state.find(name);
  if (at == std::string::npos) return -1;
  return strtol(state.c_str() + at + name.size(), nullptr, strcmp(key, "flags") == 0 ? 16 : 10);
}

// Both players' game times, each past `past`, with two players on each screen.
bool BothPlaying(const std::string& hostState, const std::string& joinerState, long past) {
  for (const std::string& path : {hostState, joinerState}) {
    const std::string state = bm2test::ReadFile(path);
    if (StateField(state, "players") != 2 || StateField(state, "time") <= past) return false;
  }
  return true;
}

// A host and a guest in Sample House under `base` (small windows at 30 frames
// a second), each writing its state to base/<name>_state.txt; returns once
// both have deployed their squads and the world runs on both screens. The
// host's game gets `hostEnv` too.
void StartPlaying(const std::string& base, Player* host, Player* joiner,
                  const std::vector<std::string>& hostEnv = {}) {
  const std::string rendezvous = base + "/p2p";
  mkdir(base.c_str(), 0700);
  mkdir(rendezvous.c_str(), 0700);
  const std::string lobbyFile = base + "/lobby.txt";
  ASSERT_TRUE(
      MakeHomes(base, host, joiner,
                "width=\"512\" height=\"384\" mode=\"0\" skipLogo=\"true\" antialiasing=\"0\" ssao=\"0\" "
                "maxFPS=\"30\""));
  host->state = base + "/host_state.txt";
  joiner->state = base + "/joiner_state.txt";
  // Each deploys his squad by its button once the map is up; the world then runs.
  const std::string clicks = "BM2_COOP_CLICKS=HUD_Deploy_Confirm>HUD_Paused";
  std::vector<std::string> env = {"BM2_P2P_DIR=" + rendezvous, "BM2_PERSONA=Hoster", "XDG_DATA_HOME=" + host->home,
                                  "BM2_COOP_ROLE=host", "BM2_COOP_LOBBY_FILE=" + lobbyFile,
                                  "BM2_COOP_STATE=" + host->state, clicks};
  env.insert(env.end(), hostEnv.begin(), hostEnv.end());
  host->Start({}, env);
  ASSERT_GT(host->pid, 0);
  const std::string lobby = HostsLobby(lobbyFile, host);
  ASSERT_FALSE(lobby.empty());
  joiner->Start({"+connect_lobby", lobby},
                {"BM2_P2P_DIR=" + rendezvous, "BM2_PERSONA=Joiner", "XDG_DATA_HOME=" + joiner->home,
                 "BM2_COOP_ROLE=join", "BM2_COOP_STATE=" + joiner->state, clicks});
  ASSERT_GT(joiner->pid, 0);
  ASSERT_TRUE(Within(kStartMs, [&] {
    return BothPlaying(host->state, joiner->state, 500) || !host->Running() || !joiner->Running();
  }));
  ASSERT_TRUE(BothPlaying(host->state, joiner->state, 500))
      << bm2test::ReadFile(host->state) << bm2test::ReadFile(joiner->state);
}
}  // namespace

// A player whose game stops for 10 s (SIGSTOP: a machine too busy to run it,
// a slow disk) stays in the game, guest or host: the world goes on and nobody
// is told that anyone left. A guest whose game is killed is told of on the
// host's screen well within the game's own 20 s.
TEST(Coop, AStalledPlayerStaysInTheGameAndAKilledOneIsToldOfAtOnce) {
  if (!bm2test::HaveDisplay()) GTEST_SKIP() << "no display";
  struct stat st;
  if (stat((bm2test::SourceDir() + "/data/maps/sample_house.xml").c_str(), &st) != 0) GTEST_SKIP() << "no sample map";
  Player host, joiner;
  ReportOnFailure onFailure{host, joiner};
  StartPlaying(bm2test::TempDir() + "/stall", &host, &joiner);
  if (testing::Test::HasFatalFailure()) return;
  const std::string &hostState = host.state, &joinerState = joiner.state;
  auto time = [](const std::string& path) { return StateField(bm2test::ReadFile(path), "time"); };
  auto bothPlaying = [&](long past) { return BothPlaying(hostState, joinerState, past); };

  const char* const leftLines[] = {"has left the game", "Left lobby!", "Closing session", "Now the owner",
                                   "timed out", "gone from lobby", "the game is over"};
  for (Player* stalled : {&joiner, &host}) {
    SCOPED_TRACE(stalled->name + " stopped");
    const long before = time(hostState);
    kill(stalled->pid, SIGSTOP);
    std::this_thread::sleep_for(std::chrono::seconds(10));
    kill(stalled->pid, SIGCONT);
    // The guest's stop: the host's world went on meanwhile (slower than the
    // clock on a busy machine, whose server drops the steps it cannot run).
    if (stalled == &joiner) EXPECT_GT(time(hostState), before + 1000);
    // Both still there, and the world runs on both.
    const long woke = time(hostState);
    EXPECT_TRUE(Within(60000, [&] { return bothPlaying(woke + 1000) || !host.Running() || !joiner.Running(); }))
        << bm2test::ReadFile(hostState) << bm2test::ReadFile(joinerState);
    for (Player* p : {&host, &joiner})
      for (const char* line : leftLines) EXPECT_FALSE(p->Has(line)) << p->name << ": " << line;
  }

  // The guest's game is killed: the host's screen says so, long before the
  // game's own time-out, counted in the host's game time (a busy machine
  // slows the host's world and the wall alike).
  const long killed = time(hostState);
  kill(joiner.pid, SIGKILL);
  waitpid(joiner.pid, nullptr, 0);
  joiner.pid = -1;
  long told = -1;
  EXPECT_TRUE(Within(kStartMs, [&] {
    if (host.Has("Client  Joiner (index=1) has left the game\n")) told = time(hostState);
    return told >= 0 || time(hostState) > killed + 20000 || !host.Running();
  }));
  EXPECT_GE(told, 0);
  EXPECT_LT(told - killed, 10000) << "game time from the kill to the line";
  EXPECT_TRUE(host.Has("has been disconnected (its game is gone)"));
  EXPECT_FALSE(host.Has("timed out"));
  host.Stop();
}

namespace {
// How the host lets a stopped guest go: its server's time-out (the server
// then answers the guest's next packets with its own leave), or its lobby
// layer's silence rule (the host, alone, leaves the lobby, and answers the
// guest's next datagrams that it was let go).
enum class LetGo { kByServer, kByLayer };

// A guest stopped until the host has let it go, by the one rule the test puts
// in reach: when it runs again it shows the box of a lost connection at once,
// instead of a frozen world until its own 20 s have passed, and never that the
// host left, who plays on. Its late packets neither bring it back nor raise
// errors on the host, whose answers are logged once a second at most.
void AGuestTheHostLetGoIsToldItLostTheConnection(LetGo by) {
  if (!bm2test::HaveDisplay()) GTEST_SKIP() << "no display";
  struct stat st;
  if (stat((bm2test::SourceDir() + "/data/maps/sample_house.xml").c_str(), &st) != 0)
    GTEST_SKIP() << "no sample map";
  const bool byServer = by == LetGo::kByServer;
  Player host, joiner;
  ReportOnFailure onFailure{host, joiner};
  // The rule that lets the guest go is shortened (the test waits less), the
  // other is kept out of reach.
  const char* kSoon = "10000";
  const char* kNever = "600000";
  StartPlaying(bm2test::TempDir() + (byServer ? "/dropped_server" : "/dropped_layer"), &host, &joiner,
               {std::string("BM2_COOP_SERVER_TIMEOUT_MS=") + (byServer ? kSoon : kNever),
                std::string("BM2_COOP_LAYER_SILENT_MS=") + (byServer ? kNever : kSoon)});
  if (testing::Test::HasFatalFailure()) return;

  kill(joiner.pid, SIGSTOP);
  const char* kTimedOut = "[Warning] Client 1 (Joiner) has been disconnected (timed out)\n";
  const char* kSilent = "gone from lobby";
  // Stopped until the host has let it go (the server's clock counts its
  // steps, slower than the wall's on a busy machine).
  EXPECT_TRUE(Within(120000, [&] { return host.Has(byServer ? kTimedOut : kSilent) || !host.Running(); }));
  // What follows within 10 s of the host's game time (its world runs on).
  auto soon = [&](const char* line) {
    const long from = StateField(bm2test::ReadFile(host.state), "time");
    return Within(kStartMs, [&] {
      return host.Has(line) || StateField(bm2test::ReadFile(host.state), "time") > from + 10000 || !host.Running();
    }) && host.Has(line);
  };
  EXPECT_TRUE(soon("Client  Joiner (index=1) has left the game\n"));
  EXPECT_FALSE(host.Has(byServer ? kSilent : kTimedOut));
  if (!byServer) EXPECT_TRUE(soon("Network:: Left lobby!\n"));
  const std::string beforeWaking = host.Log();
  // The guest's frames count from its last state line before the stop (at
  // most ten frames before it).
  const long stoppedAt = StateField(bm2test::ReadFile(joiner.state), "frame");
  kill(joiner.pid, SIGCONT);
  const auto woke = std::chrono::steady_clock::now();

  auto box = [&] {
    const std::string state = bm2test::ReadFile(joiner.state);
    const size_t at = state.find(" box=");
    return at == std::string::npos ? std::string() : state.substr(at + 5);
  };
  EXPECT_TRUE(Within(kStartMs, [&] { return (box() != "\n" && !box().empty()) || !joiner.Running(); }))
      << bm2test::ReadFile(joiner.state);
  // Shown within the guest's first 60 frames awake (2 s at its 30 frames a
  // second; its own time-out would take 600), plus the ten its last state
  // line before the stop may lag.
  ASSERT_GE(stoppedAt, 0);
  EXPECT_LE(StateField(bm2test::ReadFile(joiner.state), "boxframe") - stoppedAt, 60 + 10)
      << bm2test::ReadFile(joiner.state);
  EXPECT_EQ(box(), "The connection to the host timed out.\n");
  EXPECT_EQ(bm2test::ReadFile(joiner.state).rfind("client=2 ", 0), 0u);  // the menus
  EXPECT_TRUE(joiner.Has(byServer
                             ? "[Warning] The host has dropped this client (index=1, timed out): the game is over\n"
                             : "Net_LobbyUpdate() the host's lobby no longer counts us: the game is over\n"));
  for (const char* line : {"has left the lobby", "Now the owner"}) EXPECT_FALSE(joiner.Has(line)) << line;

  // The host plays on alone; the guest's packets after the drop took no
  // record and ran nothing.
  const long now = StateField(bm2test::ReadFile(host.state), "time");
  EXPECT_TRUE(Within(30000, [&] {
    const std::string state = bm2test::ReadFile(host.state);
    return (StateField(state, "players") == 1 && StateField(state, "time") > now + 1000) || !host.Running();
  })) << bm2test::ReadFile(host.state);
  const std::string after = host.Log().substr(beforeWaking.size());
  for (const char* line : {"trying to connect", "connected\n", "[Error]", "full house"})
    EXPECT_EQ(after.find(line), std::string::npos) << line << " in\n" << after;
  // Only the server answers a client it dropped.
  const int told = bm2test::CountOf(after, "was dropped and still sends");
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - woke);
  EXPECT_GE(told, byServer ? 1 : 0);
  EXPECT_LE(told, byServer ? int(seconds.count()) + 1 : 0);
  host.Stop();
  joiner.Stop();
}
}  // namespace

TEST(Coop, AGuestTheServerDroppedIsToldTheConnectionWasLostWithinTwoSecondsOfWaking) {
  AGuestTheHostLetGoIsToldItLostTheConnection(LetGo::kByServer);
}

TEST(Coop, AGuestTheLobbyLetGoIsToldTheConnectionWasLostWithinTwoSecondsOfWaking) {
  AGuestTheHostLetGoIsToldItLostTheConnection(LetGo::kByLayer);
}

TEST(Coop, OverLanPlayWithSeparateFoldersTheyStillMeetAndPlay) { PlayCoop(true); }

namespace {
// A lobby record's heartbeat, as the owner last wrote it; 0 when unreadable.
uint64_t LobbyHeartbeat(SteamRendezvous* folder, const std::string& lobby) {
  sSteamLobbyRecord record;
  uint64_t id = 0;
  if (!Steam_ParseDecimalId(lobby.c_str(), &id) ||
      folder->ReadLobby(id, SteamClock_NowMs(), &record) != SteamRendezvous::kReadOk)
    return 0;
  return record.heartbeatMs;
}
}  // namespace

// Quick game is never sent to a game that does not answer. The oldest lobby
// is that of a game stopped with SIGSTOP (as Ctrl+Z stops it), older still
// is a planted record naming pid 1 with its real start time, and between it
// and the live host stand 200 kept fresh whose owner's record names an ended
// game: a Quick game passes over them all, says so in its log, and joins the
// live host with its first list, within seconds of its frames. The stopped host, woken, is still a host a later Quick game joins.
TEST(Coop, QuickGameReachesALiveHostPastAStoppedOneAndAPlantedRecord) {
  if (!bm2test::HaveDisplay()) GTEST_SKIP() << "no display";
  const std::string base = bm2test::TempDir() + "/quick";
  const std::string rendezvous = base + "/p2p";
  mkdir(base.c_str(), 0700);
  mkdir(rendezvous.c_str(), 0700);
  const std::string video =
      "width=\"512\" height=\"384\" mode=\"0\" skipLogo=\"true\" antialiasing=\"0\" ssao=\"0\" maxFPS=\"30\"";
  Player stopped, live, first, later;
  ReportOnFailure onFailure{stopped, live};
  ReportOnFailure onFailureToo{first, later};
  ASSERT_TRUE(MakeHomes(base, &stopped, &live, video));
  mkdir((base + "/quick").c_str(), 0700);
  ASSERT_TRUE(MakeHomes(base + "/quick", &first, &later, video));
  stopped.name = "stopped host";
  live.name = "live host";
  first.name = "first quick game";
  later.name = "later quick game";
  auto env = [&](const Player& p, const char* persona, std::vector<std::string> more) {
    more.insert(more.end(),
                {"BM2_P2P_DIR=" + rendezvous, std::string("BM2_PERSONA=") + persona,
                 "XDG_DATA_HOME=" + p.home, "BM2_COOP_STATE=" + base + "/" + persona + "_state.txt"});
    return more;
  };
  const std::string stoppedLobbyFile = base + "/stopped_lobby.txt", liveLobbyFile = base + "/live_lobby.txt";
  stopped.Start({},
                env(stopped, "Stopped", {"BM2_COOP_ROLE=host", "BM2_COOP_LOBBY_FILE=" + stoppedLobbyFile}));
  const std::string stoppedLobby = HostsLobby(stoppedLobbyFile, &stopped);
  ASSERT_FALSE(stoppedLobby.empty());
  // The live host's lobby is the newer; both quick games start meanwhile and
  // wait in the menus for the test's go-ahead.
  live.Start({}, env(live, "Live", {"BM2_COOP_ROLE=host", "BM2_COOP_LOBBY_FILE=" + liveLobbyFile}));
  const std::string quick = "Menu_Main_Coop>Menu_Coop_Host,CoopHost_Quick>Menu_Coop_Quick_Search";
  first.Start({}, env(first, "First", {"BM2_COOP_CLICKS=?" + base + "/go_first," + quick}));
  later.Start({}, env(later, "Later", {"BM2_COOP_CLICKS=?" + base + "/go_later," + quick}));
  const std::string liveLobby = HostsLobby(liveLobbyFile, &live);
  ASSERT_FALSE(liveLobby.empty());
  const std::string inMenus = "client=2 ";  // in the menus
  for (const char* persona : {"First", "Later"})
    ASSERT_TRUE(Within(kStartMs, [&] {
      return bm2test::ReadFile(base + "/" + persona + "_state.txt").find(inMenus) == 0;
    })) << persona;

  // Older than both: a record naming pid 1 (a process that lives as long as
  // the machine) with its real start time, silent for a minute.
  SteamRendezvous folder;
  char reason[128];
  ASSERT_TRUE(folder.Open(rendezvous.c_str(), reason, sizeof(reason))) << reason;
  sSteamUserRecord init;
  sSteamLobbyRecord planted;
  ASSERT_TRUE(steamtest::PlantPidOneLobby(
      &folder, SteamClock_NowMs(), &init, &planted,
      {{"name", "Nobody's lobby"}, {"version", kLobbyVersion}, {"CRC", kLobbyCRC}}));
  // Between the two hosts: 200 lobbies whose owner's record names a game
  // that has ended, kept fresh by this process as a writer of the same user
  // would. They hide nothing from the first list.
  sSteamLobbyRecord stoppedRecord, liveRecord;
  ASSERT_EQ(folder.ReadLobby(std::stoull(stoppedLobby), SteamClock_NowMs(), &stoppedRecord),
            SteamRendezvous::kReadOk);
  ASSERT_EQ(folder.ReadLobby(std::stoull(liveLobby), SteamClock_NowMs(), &liveRecord), SteamRendezvous::kReadOk);
  ASSERT_GT(liveRecord.createdMs, stoppedRecord.createdMs + 200);
  steamtest::UnofferableLobbies ended;
  ASSERT_TRUE(ended.Plant(&folder, 200, 5000, steamtest::Unofferable::kOwnerEnded, SteamClock_NowMs(),
                          {{"name", "Ended lobby"}, {"version", kLobbyVersion}, {"CRC", kLobbyCRC}},
                          stoppedRecord.createdMs + 1));
  uint64_t freshAt = SteamClock_NowMs();
  const auto keepFresh = [&] {
    if (SteamClock_NowMs() < freshAt + 1000) return;
    freshAt = SteamClock_NowMs();
    ended.KeepFresh(freshAt);
  };

  // The older host stops: once its lobby has said nothing for the list's 5 s, a quick game.
  kill(stopped.pid, SIGSTOP);
  ASSERT_TRUE(Within(20000, [&] {
    keepFresh();
    const uint64_t beat = LobbyHeartbeat(&folder, stoppedLobby);
    return beat != 0 && SteamClock_NowMs() > beat + kSteamStaleMs + 500;
  }));
  const auto asked = std::chrono::steady_clock::now();
  const std::string firstState = base + "/First_state.txt";
  // Frames count from its last state line before the go-ahead (at most ten before it).
  const long askedFrame = StateField(bm2test::ReadFile(firstState), "frame");
  ASSERT_TRUE(bm2test::WriteFile(base + "/go_first", "go\n"));
  const char* kJoined = "Net_LobbyUpdate() PopEvent EV_LOBBY_JOIN_SUCCESS";
  const char* kFailed = "Net_LobbyUpdate() PopEvent EV_LOBBY_JOIN_FAILED";
  long joinedFrame = -1;
  ASSERT_TRUE(Within(kStartMs, [&] {
    keepFresh();
    // Hosting its own game, it will join none.
    const bool done = first.Has(kJoined) || first.Has(kFailed) || first.Has("EV_LOBBY_CREATE_SUCCESS") ||
                      !first.Running();
    if (done) joinedFrame = StateField(bm2test::ReadFile(firstState), "frame");
    return done;
  }));
  const auto took = std::chrono::steady_clock::now() - asked;
  printf("The first quick game joined in %.1f s, %ld frames\n", std::chrono::duration<double>(took).count(),
         joinedFrame - askedFrame);
  EXPECT_TRUE(first.Has(kJoined));
  EXPECT_FALSE(first.Has(kFailed));
  EXPECT_TRUE(first.Has("Network:: Joined lobby 'Live's lobby'"));
  // Its first list offered the live host: it hosted nothing of its own.
  const std::string firstLog = first.Log();
  const size_t listed = firstLog.find("Net_LobbyUpdate() PopEvent EV_LOBBY_LIST_RECEIVED, data=");
  ASSERT_NE(listed, std::string::npos);
  EXPECT_EQ(firstLog.compare(listed, 57, "Net_LobbyUpdate() PopEvent EV_LOBBY_LIST_RECEIVED, data=1"), 0);
  EXPECT_EQ(firstLog.find("EV_LOBBY_CREATE_SUCCESS"), std::string::npos);
  EXPECT_TRUE(first.Has("Steam:: Lobby " + std::to_string(ended.lobbies[0].id) +
                        " passed over: its owner's game has ended"));
  // Its clicks, its one list and the join within 8 s of its 30 frames a
  // second, in frames (a busy machine slows its frames, not their count).
  ASSERT_GE(askedFrame, 0);
  EXPECT_LE(joinedFrame - askedFrame, 8 * 30);
  for (const std::string& lobby : {stoppedLobby, std::to_string(planted.id)})
    EXPECT_TRUE(first.Has("Steam:: Lobby " + lobby + " passed over: its owner's game has not answered for "))
        << lobby;
  // Those two play on elsewhere; the stopped host's records stayed.
  kill(first.pid, SIGKILL);
  kill(live.pid, SIGKILL);
  EXPECT_NE(LobbyHeartbeat(&folder, stoppedLobby), 0u);

  // Woken, the older host answers again, and a later quick game joins it.
  kill(stopped.pid, SIGCONT);
  ASSERT_TRUE(
      Within(30000, [&] { return LobbyHeartbeat(&folder, stoppedLobby) + 2000 > SteamClock_NowMs(); }));
  ASSERT_TRUE(bm2test::WriteFile(base + "/go_later", "go\n"));
  ASSERT_TRUE(Within(60000, [&] { return later.Has(kJoined) || later.Has(kFailed) || !later.Running(); }));
  EXPECT_TRUE(later.Has("Network:: Joined lobby 'Stopped's lobby'"));
  EXPECT_FALSE(later.Has(kFailed));
  EXPECT_TRUE(
      Within(30000, [&] { return stopped.Has("Net_LobbyUpdate() PopEvent EV_LOBBY_PLAYER_JOINED"); }));
}
