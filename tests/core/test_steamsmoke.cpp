// Two processes of the smoke program meet in a lobby through the rendezvous
// folder and exchange 100 packets each way before leaving cleanly.
#include <gtest/gtest.h>

#include "harness/bm2_test.h"
#include "steam_test_util.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

TEST(SteamSmoke, TwoProcessesMeetInALobbyAndExchangePackets) {
  const std::string dir = steamtest::MakeFolder(steamtest::TestFolder(bm2test::TempDir()));
  setenv("BM2_P2P_DIR", dir.c_str(), 1);
  setenv("BM2_PERSONA", "Host", 1);
  steamtest::Child host;
  ASSERT_TRUE(host.Start({BM2_P2P_SMOKE, "host"}));
  const std::string line = host.WaitLine("LOBBY ", 20000);
  ASSERT_FALSE(line.empty()) << host.text;
  const std::string id = line.substr(6);

  setenv("BM2_PERSONA", "Joiner", 1);
  steamtest::Child joiner;
  ASSERT_TRUE(joiner.Start({BM2_P2P_SMOKE, "join", "+connect_lobby", id}));
  EXPECT_EQ(joiner.Wait(40000), 0) << joiner.text;
  EXPECT_EQ(host.Wait(20000), 0) << host.text;
  EXPECT_NE(joiner.text.find("DONE sent=100 received=100"), std::string::npos) << joiner.text;
  EXPECT_NE(host.text.find("DONE sent=100 received=100"), std::string::npos) << host.text;

  // Both left and shut down: nothing of theirs stays in the folder.
  int files = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) files += e->d_name[0] != '.';
    closedir(d);
  }
  EXPECT_EQ(files, 0);
}

TEST(SteamSmoke, AConnectLobbyWithoutAValidIdIsRefused) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{BM2_P2P_SMOKE, "join", "+connect_lobby"},
        std::vector<std::string>{BM2_P2P_SMOKE, "join", "+connect_lobby", "12ab"},
        std::vector<std::string>{BM2_P2P_SMOKE, "join", "+connect_lobby", "-5"}}) {
    steamtest::Child child;
    ASSERT_TRUE(child.Start(args));
    EXPECT_EQ(child.Wait(10000), 2);
    EXPECT_NE(child.text.find("cannot read lobby id"), std::string::npos) << child.text;
  }
}

namespace {
// Host and joiner of the smoke program, each with its own rendezvous folder,
// so they can meet only through the LAN group. `prefix` runs them elsewhere
// (another network namespace).
void MeetOverTheLan(const std::string& base, const std::vector<std::string>& hostPrefix,
                    const std::vector<std::string>& joinPrefix, const std::vector<std::string>& hostEnv,
                    const std::vector<std::string>& joinEnv) {
  const std::string port = std::to_string(20000 + (getpid() * 7919) % 30000);
  setenv("BM2_P2P_LAN", "1", 1);
  setenv("BM2_P2P_LAN_PORT", port.c_str(), 1);
  auto start = [&](steamtest::Child* child, const char* name, std::vector<std::string> prefix,
                   const std::vector<std::string>& env, std::vector<std::string> args) {
    setenv("BM2_P2P_DIR", steamtest::MakeFolder(base + "/" + name).c_str(), 1);
    setenv("BM2_PERSONA", name, 1);
    std::vector<std::string> all = prefix;
    if (!env.empty()) {
      all.push_back("/usr/bin/env");
      all.insert(all.end(), env.begin(), env.end());
    }
    all.push_back(BM2_P2P_SMOKE);
    all.insert(all.end(), args.begin(), args.end());
    return child->Start(all);
  };
  steamtest::Child host;
  ASSERT_TRUE(start(&host, "Host", hostPrefix, hostEnv, {"host"}));
  const std::string line = host.WaitLine("LOBBY ", 20000);
  ASSERT_FALSE(line.empty()) << host.text;
  steamtest::Child joiner;
  ASSERT_TRUE(start(&joiner, "Joiner", joinPrefix, joinEnv, {"join", "+connect_lobby", line.substr(6)}));
  EXPECT_EQ(joiner.Wait(40000), 0) << joiner.text;
  EXPECT_EQ(host.Wait(20000), 0) << host.text;
  EXPECT_NE(joiner.text.find("DONE sent=100 received=100"), std::string::npos) << joiner.text;
  EXPECT_NE(host.text.find("DONE sent=100 received=100"), std::string::npos) << host.text;
  for (const char* name : {"BM2_P2P_LAN", "BM2_P2P_LAN_PORT", "BM2_P2P_LAN_IF", "BM2_P2P_DIR", "BM2_PERSONA"})
    unsetenv(name);
}

bool Shell(const std::string& command) { return system((command + " >/dev/null 2>&1").c_str()) == 0; }
}  // namespace

TEST(SteamSmoke, ProcessesWithTheirOwnFoldersMeetOverTheLan) {
  const std::string base = steamtest::MakeFolder(steamtest::TestFolder(bm2test::TempDir()));
  MeetOverTheLan(base, {}, {}, {"BM2_P2P_LAN_IF=lo"}, {"BM2_P2P_LAN_IF=127.0.0.1"});
}

// Two network namespaces joined by a veth pair: two machines on one wire.
TEST(SteamSmoke, TwoNamespacesJoinedByAVethPairMeetOverTheLan) {
  if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  const std::string tag = std::to_string(getpid() % 100000);
  const std::string a = "bm2a" + tag, b = "bm2b" + tag;
  if (!Shell("ip netns add " + a)) GTEST_SKIP() << "this machine cannot make network namespaces";
  Shell("ip netns add " + b);
  const bool wired = Shell("ip link add va" + tag + " netns " + a + " type veth peer name vb" + tag + " netns " + b) &&
                     Shell("ip -n " + a + " addr add 10.213.0.1/24 dev va" + tag) &&
                     Shell("ip -n " + b + " addr add 10.213.0.2/24 dev vb" + tag) &&
                     Shell("ip -n " + a + " link set va" + tag + " up") &&
                     Shell("ip -n " + b + " link set vb" + tag + " up") &&
                     Shell("ip -n " + a + " link set lo up") && Shell("ip -n " + b + " link set lo up");
  if (wired) {
    const std::string base = steamtest::MakeFolder(steamtest::TestFolder(bm2test::TempDir()));
    MeetOverTheLan(base, {"/usr/sbin/ip", "netns", "exec", a}, {"/usr/sbin/ip", "netns", "exec", b},
                   {"BM2_P2P_LAN_IF=va" + tag}, {"BM2_P2P_LAN_IF=vb" + tag});
  }
  Shell("ip netns del " + a);
  Shell("ip netns del " + b);
  if (!wired) GTEST_SKIP() << "this machine cannot wire a veth pair between namespaces";
}

namespace {
// A way to start a program in a pid namespace of its own (as a sandbox or a
// container runs a game): empty when this machine refuses both.
std::vector<std::string> PidNamespacePrefix() {
  if (Shell("unshare -p -f --mount-proc true"))
    return {"/usr/bin/unshare", "-p", "-f", "--mount-proc", "--kill-child"};
  if (Shell("unshare -U -r -p -f --mount-proc true"))
    return {"/usr/bin/unshare", "-U", "-r", "-p", "-f", "--mount-proc", "--kill-child"};
  return {};
}
}  // namespace

// A game in a pid namespace of its own writes pid 1 (another process out
// here) and a game out here writes a pid that does not exist in there: each
// judges the other's records by their heartbeats, so the lobby stays listed
// and both meet, whichever side hosts.
TEST(SteamSmoke, GamesInTwoPidNamespacesMeet) {
  const std::vector<std::string> boxed = PidNamespacePrefix();
  if (boxed.empty())
    GTEST_SKIP() << "unshare refuses a pid namespace here; SteamRendezvousStale judges such records instead";
  const std::string base = steamtest::MakeFolder(steamtest::TestFolder(bm2test::TempDir()));
  for (const bool hostBoxed : {true, false}) {
    SCOPED_TRACE(hostBoxed ? "host in its own namespace" : "joiner in its own namespace");
    const std::string dir = steamtest::MakeFolder(base + (hostBoxed ? "/boxed-host" : "/boxed-joiner"));
    setenv("BM2_P2P_DIR", dir.c_str(), 1);
    auto args = [](const std::vector<std::string>& prefix, std::vector<std::string> tail) {
      std::vector<std::string> all = prefix;
      all.push_back(BM2_P2P_SMOKE);
      all.insert(all.end(), tail.begin(), tail.end());
      return all;
    };
    setenv("BM2_PERSONA", "Host", 1);
    steamtest::Child host;
    ASSERT_TRUE(host.Start(args(hostBoxed ? boxed : std::vector<std::string>{}, {"host"})));
    const std::string line = host.WaitLine("LOBBY ", 20000);
    ASSERT_FALSE(line.empty()) << host.text;
    const uint64_t lobby = std::stoull(line.substr(6));
    // Listed at every look for two seconds, its records in place.
    steamtest::Peer lister;
    ASSERT_TRUE(lister.layer.Init(dir.c_str(), "Lister"));
    int found = 0;
    for (int poll = 0; poll < 10; ++poll) {
      lister.layer.RequestLobbyList();
      lister.layer.RunFrame();
      found += lister.Got<LobbyMatchList_t>().back().count == 1 && lister.layer.GetLobbyByIndex(0) == lobby;
      usleep(200000);
    }
    EXPECT_EQ(found, 10);
    lister.layer.Shutdown();

    setenv("BM2_PERSONA", "Joiner", 1);
    steamtest::Child joiner;
    ASSERT_TRUE(joiner.Start(args(hostBoxed ? std::vector<std::string>{} : boxed,
                                  {"join", "+connect_lobby", std::to_string(lobby)})));
    EXPECT_EQ(joiner.Wait(40000), 0) << joiner.text;
    EXPECT_EQ(host.Wait(20000), 0) << host.text;
    EXPECT_NE(joiner.text.find("DONE sent=100 received=100"), std::string::npos) << joiner.text;
    EXPECT_NE(host.text.find("DONE sent=100 received=100"), std::string::npos) << host.text;
  }
  unsetenv("BM2_P2P_DIR");
  unsetenv("BM2_PERSONA");
}
