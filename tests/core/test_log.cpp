// The log: headers, cuts, the closing banner, concurrent writers, and the
// log window's ring and line accumulator.
#include "core/log.h"

#include "harness/bm2_test.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {
const std::string kBom = "\xEF\xBB\xBF";

uint64_t g_FakeNow = 0;
uint64_t FakeClock() { return g_FakeNow; }

std::string LogPath(const char* name) { return bm2test::TempDir() + "/" + name; }

// What the log window's views placed, shared by every recording view.
struct sRecorded {
  std::mutex lock;
  std::vector<std::pair<std::string, int32_t>> placed;
  std::atomic<bool> blockAppend{false};
  std::atomic<bool> closed{false};
  std::atomic<int> appendsStarted{0};
};
sRecorded g_Recorded;

class RecordingView : public ILogView {
 public:
  void Append(const char* text, int length, int32_t rgb) override {
    g_Recorded.appendsStarted++;
    while (g_Recorded.blockAppend.load()) usleep(200);
    std::lock_guard<std::mutex> guard(g_Recorded.lock);
    g_Recorded.placed.emplace_back(std::string(text, static_cast<size_t>(length)), rgb);
  }
  bool Pump() override { return !g_Recorded.closed.load(); }
};

ILogView* MakeRecordingView(void*) { return new RecordingView(); }

std::vector<std::pair<std::string, int32_t>> Placed() {
  std::lock_guard<std::mutex> guard(g_Recorded.lock);
  return g_Recorded.placed;
}

// Waits on the condition, for at most a minute however loaded the machine:
// a test that never gets there fails here rather than hang.
template <typename Pred>
void WaitFor(Pred pred) {
  for (int i = 0; i < 120000 && !pred(); ++i) usleep(500);
  ASSERT_TRUE(pred()) << "still not so after a minute";
}

// Each test records from nothing (a binary run whole runs them one after another).
void StartRecordingWindow() {
  {
    std::lock_guard<std::mutex> guard(g_Recorded.lock);
    g_Recorded.placed.clear();
  }
  g_Recorded.blockAppend = false;
  g_Recorded.closed = false;
  g_Recorded.appendsStarted = 0;
  LogWindow::SetViewFactory(MakeRecordingView);
  ASSERT_TRUE(LogWindow::Start(nullptr));
  WaitFor([] { return LogWindow::IsViewOpen(); });
}

void WaitDrained() {
  WaitFor([] {
    uint32_t w = 0, r = 0;
    LogWindow::GetCounts(&w, &r);
    return w == r;
  });
}
}  // namespace

TEST(Logger, HeaderEmptyResultCutAndClosingBanner) {
  const std::string path = LogPath("log.txt");
  g_FakeNow = 5000000;  // the logger starts at 5 s of engine time
  std::string expected = kBom;
  {
    Logger log(FakeClock);
    ASSERT_TRUE(log.Open(path.c_str()));

    // An empty result writes nothing at all, not even a header.
    EXPECT_STREQ(log.Printf("%s", ""), "");
    EXPECT_EQ(bm2test::ReadFile(path), kBom);

    struct {
      uint64_t elapsedUs;
      const char* prefix;
      const char* header;
    } const kHeaders[] = {
        {0, "", "000:000 - "},
        {1234567000, "CL ", "CL 1234:567 - "},
        {999999, "SV ", "SV 000:999 - "},
        {61005000, "COMM ", "COMM 061:005 - "},
    };
    for (const auto& h : kHeaders) {
      g_FakeNow = 5000000 + h.elapsedUs;
      log.SetPrefix(h.prefix);
      EXPECT_STREQ(log.Printf("line %d\n", 7), "line 7\n");
      expected += std::string(h.header) + "line 7\n";
    }
    EXPECT_EQ(bm2test::ReadFile(path), expected);

    // 70,000 characters are cut to 65,534 in the returned text and the file.
    log.SetPrefix("");
    g_FakeNow = 5000000;
    const std::string big(70000, 'x');
    const char* text = log.Printf("%s", big.c_str());
    EXPECT_EQ(strlen(text), 65534u);
    expected += "000:000 - " + big.substr(0, 65534);
    EXPECT_EQ(bm2test::ReadFile(path), expected);
    log.Printf("\n");
    expected += "000:000 - \n";
  }
  // The destructor writes the closing banner, each line with its header.
  const std::string rule = "======================================================\n";
  expected += "000:000 - " + rule + "000:000 - " + std::string(23, ' ') + "Log out\n" + "000:000 - " + rule;
  EXPECT_EQ(bm2test::ReadFile(path), expected);
}

// A line logged every frame fills no disk: past its limit the file moves to
// "<path>.1" and starts again with a line saying so.
TEST(Logger, AFullFileMovesAsideAndStartsAgain) {
  const std::string path = LogPath("rotated.txt");
  g_FakeNow = 0;
  Logger log(FakeClock);
  EXPECT_EQ(Logger::kDefaultMaxFileBytes, 32ll << 20);
  log.SetMaxFileBytes(1000);
  ASSERT_TRUE(log.Open(path.c_str()));
  const std::string line = "[Error] cannot find font title\n";  // 32 characters, 42 with the header
  for (int i = 0; i < 100; ++i) log.Printf("%s", line.c_str());
  const std::string current = bm2test::ReadFile(path), older = bm2test::ReadFile(path + ".1");
  EXPECT_LE(current.size(), 1000u);
  EXPECT_LE(older.size(), 1000u);
  EXPECT_GT(older.size(), 900u);
  EXPECT_EQ(current.compare(0, 3, kBom), 0);
  const std::string note =
      "000:000 - [Warning] Logger: the log reached 1000 bytes; the lines before are in " + path + ".1\n";
  EXPECT_EQ(current.compare(3, note.size(), note), 0) << current;
  EXPECT_NE(current.find("000:000 - " + line), std::string::npos);
  // Lines are never split between the two files.
  EXPECT_EQ((older.size() - kBom.size() - (older.find("[Warning] Logger") != std::string::npos ? note.size() : 0)) %
                (line.size() + 10),
            0u);
}

// A log that cannot be written (a full disk, a file-size limit) is said once
// on stderr, however many lines fail; the game logs on as before.
TEST(Logger, AFailingWriteIsSaidOnceOnStderr) {
  struct {
    const char* name;
    std::string path;
    rlim_t sizeLimit;  // RLIM_INFINITY: none
    const char* reason;
  } const kCases[] = {
      {"a full disk", "/dev/full", RLIM_INFINITY, "No space left on device"},
      {"a file-size limit", LogPath("limited.txt"), 200, "File too large"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string said = LogPath("stderr.txt");
    fflush(stderr);
    const int savedErr = dup(STDERR_FILENO);
    const int sink = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(sink, 0);
    dup2(sink, STDERR_FILENO);
    close(sink);
    // Past the limit a write fails with EFBIG instead of ending the process.
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit savedLimit = {};
    getrlimit(RLIMIT_FSIZE, &savedLimit);
    rlimit limit = savedLimit;
    limit.rlim_cur = c.sizeLimit;
    setrlimit(RLIMIT_FSIZE, &limit);
    {
      Logger log(FakeClock);
      EXPECT_TRUE(log.Open(c.path.c_str()));
      for (int i = 0; i < 50; ++i) {
        const std::string line = "[Info] line " + std::to_string(i) + " of a long run\n";
        EXPECT_EQ(log.Printf("%s", line.c_str()), line);
      }
    }
    setrlimit(RLIMIT_FSIZE, &savedLimit);
    sigaction(SIGXFSZ, &previous, nullptr);
    fflush(stderr);
    dup2(savedErr, STDERR_FILENO);
    close(savedErr);
    EXPECT_EQ(bm2test::ReadFile(said),
              "Brackenmoor2: cannot write the log " + c.path + ": " + c.reason + "\n");
  }
}

TEST(Logger, OutsideItsLifeReturnsEmpty) {
  // Static storage before the constructor runs is all zero.
  alignas(Logger) static unsigned char storage[sizeof(Logger)];
  memset(storage, 0, sizeof(storage));
  Logger* log = reinterpret_cast<Logger*>(storage);
  EXPECT_STREQ(log->Printf("early %d\n", 1), "");
  new (storage) Logger(FakeClock);
  EXPECT_STREQ(log->Printf("alive %d\n", 2), "alive 2\n");
  log->~Logger();
  EXPECT_STREQ(log->Printf("late %d\n", 3), "");
}

TEST(Logger, UnopenableFileStillEchoes) {
  StartRecordingWindow();
  {
    Logger log(FakeClock);
    EXPECT_FALSE(log.Open("/nonexistent-folder/for/sure/log.txt"));
    EXPECT_FALSE(log.IsOpen());
    EXPECT_STREQ(log.Printf("[Info] still here %d\n", 42), "[Info] still here 42\n");
  }
  WaitDrained();
  LogWindow::Stop();
  const auto placed = Placed();
  ASSERT_GE(placed.size(), 1u);
  EXPECT_EQ(placed[0].first, "000:000 - [Info] still here 42\r\n");
}

TEST(Logger, FourThreadsKeepEveryLineWhole) {
  const std::string path = LogPath("threads.txt");
  constexpr int kThreads = 4;
  constexpr int kLines = 10000;
  std::atomic<int> wrongReturns{0};
  {
    Logger log;
    ASSERT_TRUE(log.Open(path.c_str()));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&log, &wrongReturns, t] {
        char expected[128];
        for (int i = 0; i < kLines; ++i) {
          const char* text = log.Printf("T%d L%05d %.*s\n", t, i, 20 + (i % 40),
                                        "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOP");
          snprintf(expected, sizeof(expected), "T%d L%05d %.*s\n", t, i, 20 + (i % 40),
                   "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOP");
          // The returned text is this thread's own, whatever the others log.
          if (strcmp(text, expected) != 0) wrongReturns++;
        }
      });
    }
    for (auto& th : threads) th.join();
  }
  EXPECT_EQ(wrongReturns.load(), 0);

  std::string content = bm2test::ReadFile(path);
  ASSERT_EQ(content.compare(0, 3, kBom), 0);
  content.erase(0, 3);
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOP";
  std::set<std::pair<int, int>> seen;
  size_t start = 0;
  int bad = 0;
  int banner = 0;
  while (start < content.size()) {
    const size_t end = content.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string text = content.substr(start, end - start);
    start = end + 1;
    unsigned seconds = 0, ms = 0;
    int t = -1, i = -1, used = 0;
    char payload[128] = "";
    if (sscanf(text.c_str(), "%u:%3u - T%d L%5d %127s%n", &seconds, &ms, &t, &i, payload, &used) == 5 &&
        used == static_cast<int>(text.size()) && t >= 0 && t < kThreads && i >= 0 && i < kLines) {
      if (payload != alphabet.substr(0, static_cast<size_t>(20 + (i % 40))) || !seen.insert({t, i}).second) ++bad;
    } else if (text.find(" - ") != std::string::npos && banner < 3) {
      ++banner;  // the closing banner
    } else {
      ++bad;
    }
  }
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

TEST(LogWindow, ColoursAndPlacingRules) {
  struct {
    const char* text;
    int32_t rgb;
  } const kColours[] = {
      {"plain line\n", -1},
      {"[Warning] careful\n", LogWindow::kColorWarning},
      {"[Error] broken\n", LogWindow::kColorError},
      {"Error then Warning\n", LogWindow::kColorWarning},
      {"warning error (lower case)\n", -1},
  };
  for (const auto& c : kColours)
    EXPECT_EQ(LogWindow::ColorOf(c.text, static_cast<int>(strlen(c.text))), c.rgb) << c.text;

  // Pieces fed to the accumulator, and what reaches the view.
  struct sCase {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> placed;
  };
  const std::string a500(500, 'a'), b500(500, 'b'), c300(300, 'c'), d450(450, 'd');
  const sCase kCases[] = {
      {"header and message join into one line", {"000:001 - ", "hello\n"}, {"000:001 - hello\r\n"}},
      {"no line feed: kept", {"abc"}, {}},
      {"text and piece reach 1024", {a500, b500}, {a500 + b500}},
      {"a piece that does not fit is placed on its own", {c300, c300, d450}, {c300 + c300, d450}},
      {"overflow piece keeps its own line feed", {c300, c300, d450 + "\n"}, {c300 + c300, d450 + "\n"}},
  };
  for (const sCase& c : kCases) {
    {
      std::lock_guard<std::mutex> guard(g_Recorded.lock);
      g_Recorded.placed.clear();
    }
    RecordingView view;
    LogWindow::Accumulator accumulator;
    for (const std::string& p : c.pieces) accumulator.Feed(p.data(), static_cast<int>(p.size()), &view);
    const auto placed = Placed();
    ASSERT_EQ(placed.size(), c.placed.size()) << c.name;
    for (size_t i = 0; i < placed.size(); ++i) EXPECT_EQ(placed[i].first, c.placed[i]) << c.name;
  }
}

TEST(LogWindow, LongPieceIsCutToAnEntryEndingInLineFeed) {
  StartRecordingWindow();
  const std::string path = LogPath("long.txt");
  {
    Logger log(FakeClock);
    ASSERT_TRUE(log.Open(path.c_str()));
    const std::string piece(599, 'p');
    log.Printf("%s\n", piece.c_str());
    WaitDrained();
    // The file keeps all 600 bytes.
    EXPECT_EQ(bm2test::ReadFile(path), kBom + "000:000 - " + piece + "\n");
  }
  WaitDrained();
  LogWindow::Stop();
  const auto placed = Placed();
  ASSERT_GE(placed.size(), 1u);
  // 512 bytes reached the window, the last one a line feed (shown as CR LF).
  EXPECT_EQ(placed[0].first, "000:000 - " + std::string(511, 'p') + "\r\n");
  EXPECT_EQ(placed[0].second, -1);
}

TEST(LogWindow, FullRingWaitsUntilDrained) {
  StartRecordingWindow();
  // Stall the window thread inside its view, then fill the ring.
  g_Recorded.blockAppend = true;
  g_Logger.Echo("stall\n");
  WaitFor([] { return g_Recorded.appendsStarted.load() == 1; });

  constexpr int kPieces = LogWindow::kRingEntries + 100;
  std::atomic<int> written{0};
  std::thread writer([&written] {
    char piece[32];
    for (int i = 0; i < kPieces; ++i) {
      snprintf(piece, sizeof(piece), "[Warning] %05d\n", i);
      g_Logger.Echo(piece);
      written++;
    }
  });
  WaitFor([] {
    uint32_t w = 0, r = 0;
    LogWindow::GetCounts(&w, &r);
    return w - r == static_cast<uint32_t>(LogWindow::kRingEntries);
  });
  // Full: the writer waits for the window thread.
  WaitFor([&written] { return written.load() >= LogWindow::kRingEntries; });
  // Nothing to wait on for what must not happen: a writer that did not wait
  // would pass the full ring within this pause (a slow machine only makes it
  // show later, never fail a sound writer).
  usleep(20000);
  EXPECT_EQ(written.load(), LogWindow::kRingEntries);

  g_Recorded.blockAppend = false;
  writer.join();
  WaitDrained();
  WaitFor([] { return Placed().size() == static_cast<size_t>(kPieces + 1); });
  LogWindow::Stop();
  EXPECT_FALSE(LogWindow::IsViewOpen());

  const auto placed = Placed();
  ASSERT_EQ(placed.size(), static_cast<size_t>(kPieces + 1));
  for (int i = 0; i < kPieces; ++i) {
    char want[32];
    snprintf(want, sizeof(want), "[Warning] %05d\r\n", i);
    ASSERT_EQ(placed[static_cast<size_t>(i) + 1].first, want);
    ASSERT_EQ(placed[static_cast<size_t>(i) + 1].second, LogWindow::kColorWarning);
  }
}

TEST(LogWindow, ClosedWhileFullReleasesTheWriter) {
  StartRecordingWindow();
  g_Recorded.blockAppend = true;
  g_Logger.Echo("stall\n");
  WaitFor([] { return g_Recorded.appendsStarted.load() == 1; });

  std::thread writer([] {
    for (int i = 0; i < LogWindow::kRingEntries * 2; ++i) g_Logger.Echo("line\n");
  });
  WaitFor([] {
    uint32_t w = 0, r = 0;
    LogWindow::GetCounts(&w, &r);
    return w - r == static_cast<uint32_t>(LogWindow::kRingEntries);
  });
  // The user closes the window while a writer waits on the full ring.
  g_Recorded.closed = true;
  g_Recorded.blockAppend = false;
  writer.join();  // gives up instead of waiting for ever
  WaitFor([] { return !LogWindow::IsViewOpen(); });

  // Later pieces no longer touch the ring.
  uint32_t before = 0, after = 0, r = 0;
  LogWindow::GetCounts(&before, &r);
  g_Logger.Echo("after close\n");
  LogWindow::GetCounts(&after, &r);
  EXPECT_EQ(after, before);
  LogWindow::Stop();
}
