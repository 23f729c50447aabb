// Replays the committed seed corpus of the fuzz targets (tests/fuzz),
// so every normal test run covers them without the fuzzer.
#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <vector>

#include "../fuzz/fuzz_net_bodies.h"
#include "../fuzz/fuzz_steam_body.h"
#include "../fuzz/fuzz_xml_body.h"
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

// `stride`: prefixes past the first 48 bytes are this far apart.
void Replay(const std::string& target, int (*body)(const uint8_t*, size_t), size_t stride = 13) {
  const auto files = CorpusFiles(target);
  ASSERT_GE(files.size(), 5u) << target;
  for (const std::string& f : files) {
    const std::string bytes = bm2test::ReadFile(f);
    SCOPED_TRACE(f);
    EXPECT_EQ(body(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
  }
  // Every prefix of every seed as well: truncation is the commonest damage.
  for (const std::string& f : files) {
    const std::string bytes = bm2test::ReadFile(f);
    for (size_t n = 0; n < bytes.size(); n += n < 48 ? 1 : stride)
      body(reinterpret_cast<const uint8_t*>(bytes.data()), n);
  }
}
}  // namespace

TEST(FuzzReplay, PacketInputCorpus) { Replay("packet", Fuzz_PacketInput); }

TEST(FuzzReplay, SnapshotDeltaCorpus) { Replay("snapshot_delta", Fuzz_SnapshotDelta); }

// Each input is a file written and read back (options kept as ".bad" are
// synced to disk): fewer prefixes.
TEST(FuzzReplay, XmlCorpus) { Replay("xml", Fuzz_XmlInput, 97); }

// Each input runs a fresh layer that logs on and off in a folder: fewer prefixes.
TEST(FuzzReplay, SteamDatagramCorpus) { Replay("steam", Fuzz_SteamDatagrams, 31); }
