// The main road of the network in the real program: the client joins the
// local server over the loop-back ring and both keep exchanging packets
// without a network error line. Until the menus exist, a driver program (the
// game with one hook after the client's first-frame initialisation) joins.
#include "harness/bm2_test.h"
#include "harness/game_globals.h"

#include "client/game_client.h"
#include "core/filemanager.h"
#include "core/netglobals.h"
#include "core/random.h"
#include "core/networkprotocol/networkprotocol.h"
#include "core/net_test_support.h"
#include "server/game_server/game_server.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {
std::string GameLog() { return bm2test::TempDir() + "/xdg/CorvellanWorks/Brackenmoor2/log.txt"; }

bool WaitFor(pid_t pid, const char* needle, int ms) {
  for (int i = 0; i < ms; ++i) {
    if (bm2test::ReadFile(GameLog()).find(needle) != std::string::npos) return true;
    if (waitpid(pid, nullptr, WNOHANG) == pid) return false;
    usleep(1000);
  }
  return false;
}
}  // namespace

TEST(GameNetwork, ClientJoinsTheLocalServerAndPacketsFlowWithoutErrors) {
  if (!bm2test::HaveDisplay()) GTEST_SKIP() << "no display";
  const std::string run = bm2test::TempDir() + "/netrun";
  mkdir(run.c_str(), 0700);
  bm2test::MakeDataFolder(run);
  const char* dir = getenv("BM2_BINARY_DIR");
  std::string binary = std::string(dir ? dir : ".") + "/bin/bm2_netroad_driver";
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(run.c_str()) != 0) _exit(126);
    char* argv[] = {binary.data(), nullptr};
    execve(argv[0], argv, environ);
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  const bool joined = WaitFor(pid, "CL ", 60000) && WaitFor(pid, "Successfully connected to server\n", 60000);
  // Both sides exchange packets for a while: 90 frames connected.
  const bool exchanged = joined && WaitFor(pid, "netroad driver: 90 frames connected\n", 60000);
  kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 60000 && waitpid(pid, &status, WNOHANG) != pid; ++i) usleep(1000);
  ASSERT_TRUE(joined) << bm2test::ReadFile(GameLog());
  EXPECT_TRUE(exchanged) << bm2test::ReadFile(GameLog());
  EXPECT_TRUE(WIFEXITED(status));

  const std::string log = bm2test::ReadFile(GameLog());
  EXPECT_NE(log.find("SV "), std::string::npos);
  EXPECT_NE(log.find(" - Client 0 trying to connect\n"), std::string::npos);
  EXPECT_NE(log.find(", netId=0) connected\n"), std::string::npos);
  // Nothing of the network went wrong (the empty data folder has its own complaints).
  const char* const kNetwork[] = {"Net",        "packet", "loopback",  "BitPacker", "snapshot",
                                  "GameServer", "Client", "timed out", "channel",   "nflat"};
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    start = end + 1;
    if (line.find("[Error]") == std::string::npos && line.find("[Warning]") == std::string::npos) continue;
    // The run has no fonts: the debug panels fall back to ImGui's own.
    if (line.find("NotoSans-Medium.ttf not found") != std::string::npos) continue;
    for (const char* word : kNetwork) EXPECT_EQ(line.find(word), std::string::npos) << line;
  }
}

// The real client and server in one process, with 20 % loss and 20 to 150 ms
// of latency on the loop-back ring, on a hand-moved clock.
TEST(GameNetwork, RealClientAndServerKeepExchangingUnderLossAndLatency) {
  bm2test::GameGlobals globals;
  nettest::LogCapture log;
  nettest::ErrorBoxRecorder boxes;
  bm2test::UseTempUserFolder();
  // The project's data as the install folder (read only): the client loads its shaders.
  ASSERT_EQ(chdir(bm2test::SourceDir().c_str()), 0);
  g_FileManager->Init();
  Random_Seed(99);
  nettest::ManualClock::now = 1000000;
  Net_SetClock(&nettest::ManualClock::Read);
  g_NetPacketLossPercent = 20;
  g_NetLatencyMinMs = 20;
  g_NetLatencyMaxMs = 150;
  GameClient* client = globals.Own(new GameClient(), g_GameClient);
  globals.Own(new GameServer(), g_GameServer);
  for (int frame = 0; frame < 2000; ++frame) {
    const uint64_t now = nettest::ManualClock::now;
    g_CurrentGame = g_GameServer;
    g_GameServer->Update(now);
    g_CurrentGame = g_GameClient;
    g_GameClient->Update(now);
    // What the menus will do: join the server of this process.
    if (g_GameClient->GetState() == GAMECLIENT_STATE_MENUS &&
        g_GameClient->connection.state == GameClient::CONNECTION_NONE)
      g_GameClient->Net_Connect(0);
    nettest::ManualClock::now += 16000;
  }
  EXPECT_EQ(g_GameClient->GetState(), GAMECLIENT_STATE_MENUS);
  EXPECT_EQ(g_GameClient->connection.state, GameClient::CONNECTION_CONNECTED);
  EXPECT_EQ(g_GameClient->connection.ownPlayerIndex, 0);
  EXPECT_EQ(g_GameServer->GetClient(0)->state, GameServer::CLIENT_CONNECTED);
  EXPECT_GT(g_GameClient->connection.lastReceivedSequence, 30000u);
  // Acknowledged: nothing of the join is still waiting on either side.
  EXPECT_TRUE(g_GameClient->connection.reliableQueue.IsEmpty());
  EXPECT_TRUE(g_GameServer->GetClient(0)->reliableQueue.IsEmpty());
  EXPECT_LT(g_GameServer->GetClient(0)->ping, 400);
  globals.Delete(client);  // the client leaves first, then the server goes down
  globals.Release();
  g_NetPacketLossPercent = g_NetLatencyMinMs = g_NetLatencyMaxMs = 0;
  Net_SetClock(nullptr);

  const std::string text = log.Text();
  EXPECT_EQ(text.find("[Error]"), std::string::npos) << text.substr(0, 3000);
  EXPECT_EQ(text.find("loopback full"), std::string::npos);
  EXPECT_EQ(text.find("timed out"), std::string::npos);
  EXPECT_TRUE(boxes.boxes.empty());
}
