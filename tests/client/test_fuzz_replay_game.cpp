// Replays the committed seeds of the game's fuzz targets (tests/fuzz): the
// client reading a remote host's updates (brought into the mission by the
// recorded client fixture) and the server reading a remote guest's commands
// (the sample map loaded once), without the fuzzer.
#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <vector>

#include "../fuzz/fuzz_game_bodies.h"
#include "../fuzz/fuzz_game_world.h"
#include "harness/bm2_test.h"

namespace {
std::vector<std::string> CorpusFiles(const std::string& target) {
  const std::string dir = bm2test::SourceDir() + "/tests/fuzz/corpus/" + target;
  std::vector<std::string> files;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') files.push_back(dir + "/" + e->d_name);
    closedir(d);
  }
  return files;
}

// Every seed, then prefixes of each `stride` bytes apart (a cut update or
// message is the commonest damage). A broken invariant aborts the process.
void Replay(const std::string& target, int (*body)(const uint8_t*, size_t), size_t stride) {
  const auto files = CorpusFiles(target);
  ASSERT_GE(files.size(), 5u) << target;
  for (const std::string& f : files) {
    const std::string bytes = bm2test::ReadFile(f);
    SCOPED_TRACE(f);
    EXPECT_EQ(body(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
  }
  for (const std::string& f : files) {
    const std::string bytes = bm2test::ReadFile(f);
    for (size_t n = 1; n < bytes.size(); n += stride) body(reinterpret_cast<const uint8_t*>(bytes.data()), n);
  }
}
}  // namespace

// The fuzz world lives for the process in a fuzzer; here it ends with its
// test, so that the next test (the other replay among them) starts from none.
class FuzzReplayGame : public testing::Test {
 protected:
  void TearDown() override { fuzzgame::EndWorlds(); }
};

TEST_F(FuzzReplayGame, ClientUpdateCorpus) { Replay("client_update", Fuzz_ClientUpdates, 409); }

TEST_F(FuzzReplayGame, ServerCommandsCorpus) { Replay("server_commands", Fuzz_ServerCommands, 97); }
