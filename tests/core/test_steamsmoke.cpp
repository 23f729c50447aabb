// Two processes of the smoke program meet in a lobby through the rendezvous
// folder and exchange 100 packets each way before leaving cleanly.
#include <gtest/gtest.h>

#include "harness/bm2_test.h"
#include "steam_test_util.h"

#include <dirent.h>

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
