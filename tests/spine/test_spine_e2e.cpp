// The game itself in a child process: started in a temporary folder whose
// "data" holds only the marker files, its user folder below the temporary
// XDG_DATA_HOME, stopped with SIGTERM.
#include "spine/game_process.h"

#include "core/exitcodes.h"

#include <cctype>
#include <chrono>
#include <sys/stat.h>

namespace {
using gameproc::GameBinary;
using gameproc::IsFolder;
using gameproc::sChild;
using gameproc::Start;
using gameproc::UserFolder;
using gameproc::Wait;
using gameproc::WaitForFrameLoop;

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A started game runs to its frame loop, then ends cleanly on SIGTERM.
void RunToFrameLoopAndStop(const sChild& child) {
  ASSERT_GT(child.pid, 0);
  ASSERT_TRUE(WaitForFrameLoop(child));
  kill(child.pid, SIGTERM);
  const int status = Wait(child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

std::string CwdOf(pid_t pid) {
  char buf[4096];
  const ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/cwd").c_str(), buf, sizeof(buf) - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// "<prefix>SSS:mmm - " with an optional "SV ", "CL " or "COMM " prefix and
// three or more digits of seconds. Returns the prefix, or null without a header.
const char* HeaderPrefix(const std::string& line) {
  static const char* const kPrefixes[] = {"SV ", "CL ", "COMM ", ""};
  for (const char* prefix : kPrefixes) {
    const size_t p = strlen(prefix);
    if (line.compare(0, p, prefix) != 0) continue;
    size_t i = p;
    while (i < line.size() && isdigit(static_cast<unsigned char>(line[i]))) ++i;
    if (i - p < 3 || i + 4 > line.size() || line[i] != ':') continue;
    if (!isdigit(static_cast<unsigned char>(line[i + 1])) || !isdigit(static_cast<unsigned char>(line[i + 2])) ||
        !isdigit(static_cast<unsigned char>(line[i + 3])))
      continue;
    if (line.compare(i + 4, 3, " - ") == 0) return prefix;
  }
  return nullptr;
}

class GameProcess : public testing::Test {
 protected:
  void SetUp() override {
    // Once the real window is in, the game needs a display.
    if (!bm2test::HaveDisplay()) GTEST_SKIP() << "no display";
    run_ = bm2test::TempDir() + "/run";
    mkdir(run_.c_str(), 0700);
    bm2test::MakeDataFolder(run_);
  }
  std::string run_;
};
}  // namespace

TEST_F(GameProcess, RunsUntilSigtermAndWritesItsLog) {
  const sChild child = Start(run_, {"+connect_lobby", "12345", "two words"});
  ASSERT_GT(child.pid, 0);
  ASSERT_TRUE(WaitForFrameLoop(child));
  EXPECT_EQ(CwdOf(child.pid), run_);
  kill(child.pid, SIGTERM);
  const int status = Wait(child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);

  for (const char* sub : {"", "/replays", "/mods", "/data"}) EXPECT_TRUE(IsFolder(UserFolder() + sub)) << sub;

  const std::string log = bm2test::ReadFile(UserFolder() + "/log.txt");
  ASSERT_EQ(log.compare(0, 3, "\xEF\xBB\xBF"), 0);
  const std::vector<std::string> lines = Lines(log.substr(3));
  ASSERT_GE(lines.size(), 20u);
  const std::string rule(54, '=');
  int empty = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].empty()) {
      ++empty;  // the line after the banner
      EXPECT_EQ(i, 3u);
      continue;
    }
    EXPECT_NE(HeaderPrefix(lines[i]), nullptr) << lines[i];
  }
  EXPECT_EQ(empty, 1);
  auto message = [&](size_t i) { return lines[i].substr(lines[i].find(" - ") + 3); };
  EXPECT_EQ(message(0), rule);
  EXPECT_EQ(message(1).rfind("Captain`s Log: ", 0), 0u);
  EXPECT_EQ(message(2), rule);
  EXPECT_EQ(message(4), "Version: Brackenmoor2 0.1 (STEAM)");
  EXPECT_EQ(message(6), "Command line 1: +connect_lobby");
  EXPECT_EQ(message(8), "Command line 3: two words");
  EXPECT_NE(log.find(" - MEMORY REPORT :\n"), std::string::npos);
  EXPECT_NE(log.find(" - Common_RunGame() ...\n"), std::string::npos);

  // The end: the loop's end line, the shutdown's options save, the window's
  // clean-up, then the closing banner.
  const size_t n = lines.size();
  ASSERT_GE(n, 8u);
  size_t end = 0;
  for (size_t i = 0; i + 3 < n; ++i)
    if (HeaderPrefix(lines[i]) && strcmp(HeaderPrefix(lines[i]), "COMM ") == 0 &&
        message(i) == "Common_RunGame() end")
      end = i;
  ASSERT_GT(end, 0u);
  EXPECT_EQ(message(end + 1), "Options::Save()...");
  EXPECT_EQ(message(end + 2), "Options::Save() done!");
  ASSERT_NE(HeaderPrefix(lines[n - 4]), nullptr);
  EXPECT_STREQ(HeaderPrefix(lines[n - 4]), "COMM ");
  EXPECT_EQ(message(n - 5), "Cleaning up ...");
  EXPECT_EQ(message(n - 4), "done cleaning up !");
  EXPECT_EQ(message(n - 3), rule);
  EXPECT_EQ(message(n - 2), std::string(23, ' ') + "Log out");
  EXPECT_EQ(message(n - 1), rule);
  EXPECT_EQ(log.back(), '\n');
}

// A frame that never ends (the GL driver held it) does not keep the game
// alive: SIGTERM ends it within a few seconds, saying why.
TEST_F(GameProcess, SigtermEndsTheGameWhileAFrameHangs) {
  struct stat st;
  if (stat((bm2test::SourceDir() + "/data/maps").c_str(), &st) != 0) GTEST_SKIP() << "no game data";
  const char* dir = getenv("BM2_BINARY_DIR");
  const std::string hung = run_ + "/hung", errors = run_ + "/stderr.txt";
  const sChild child = Start(bm2test::SourceDir(), {}, {"BM2_HANG_FILE=" + hung}, errors,
                             std::string(dir ? dir : ".") + "/bin/bm2_coop_driver");
  ASSERT_GT(child.pid, 0);
  // A sanitized start takes seconds alone, minutes on a busy machine.
  for (int i = 0; i < 1800 && !IsFile(hung); ++i) {
    ASSERT_NE(waitpid(child.pid, nullptr, WNOHANG), child.pid) << bm2test::ReadFile(UserFolder() + "/log.txt");
    usleep(100000);
  }
  ASSERT_TRUE(IsFile(hung));
  const auto asked = std::chrono::steady_clock::now();
  kill(child.pid, SIGTERM);
  const int status = Wait(child);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), EXIT_CODE_QUIT_TIMEOUT);
  // Nothing moves for 10 s, then the watchdog ends it; without the watchdog
  // it never ends.
  EXPECT_LT(seconds, 10.0 + 15.0);
  EXPECT_GE(seconds, 10.0 - 0.5);
  EXPECT_NE(bm2test::ReadFile(errors).find("the frame loop did not move for 10 s after the quit request"),
            std::string::npos)
      << bm2test::ReadFile(errors);
}

TEST_F(GameProcess, StartsFromTheParentOfAFolderWithoutData) {
  const std::string sub = run_ + "/bin";
  mkdir(sub.c_str(), 0700);
  const sChild child = Start(sub, {});
  ASSERT_GT(child.pid, 0);
  ASSERT_TRUE(WaitForFrameLoop(child));
  EXPECT_EQ(CwdOf(child.pid), run_);
  kill(child.pid, SIGTERM);
  const int status = Wait(child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(GameEntry, UserFolderPathTooLongEndsWithAMessage) {
  const std::string run = bm2test::TempDir();
  const std::string err = bm2test::TempDir() + "/stderr.txt";
  const sChild child = Start(run, {}, {"XDG_DATA_HOME=/" + std::string(600, 'x')}, err);
  ASSERT_GT(child.pid, 0);
  const int status = Wait(child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), EXIT_CODE_USER_FOLDER);
  EXPECT_NE(bm2test::ReadFile(err).find("user folder"), std::string::npos);
  // Never cut to a shorter (other) folder.
  EXPECT_FALSE(IsFolder("/" + std::string(511 - 28, 'x')));
}

// A copy of the game outside any tree that holds data, started from an empty
// folder: it names where it looked and ends. The copy is one moved off the
// machine it was built on: the source folder it records is not there.
TEST(GameEntry, WithoutItsDataItEndsNamingTheFoldersItTried) {
  const std::string copy = bm2test::TempDir() + "/copy/bin/Brackenmoor2";
  std::string game = bm2test::ReadFile(GameBinary());
  const std::string recorded = bm2test::SourceDir() + '\0';
  const std::string gone = "/" + std::string(recorded.size() - 2, 'x');
  int rewritten = 0;
  for (size_t at = game.find(recorded); at != std::string::npos;
       at = game.find(recorded, at + 1), ++rewritten)
    game.replace(at, gone.size(), gone);
  ASSERT_GT(rewritten, 0) << "the game records no source folder";
  ASSERT_TRUE(bm2test::WriteFile(copy, game));
  ASSERT_EQ(chmod(copy.c_str(), 0700), 0);
  const std::string empty = bm2test::TempDir() + "/empty";
  mkdir(empty.c_str(), 0700);
  const std::string err = bm2test::TempDir() + "/stderr.txt";
  const sChild child = Start(empty, {}, {}, err, copy);
  ASSERT_GT(child.pid, 0);
  const int status = Wait(child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), EXIT_CODE_NO_DATA);
  const std::string said = bm2test::ReadFile(err);
  EXPECT_NE(said.find("cannot find the game's data: no data folder with gameplay_settings.xml and "
                      "ranks_and_xp_tables.xml in " + empty),
            std::string::npos)
      << said;
  EXPECT_NE(said.find(bm2test::TempDir() + "/copy/bin, " + bm2test::TempDir() + "/copy, "), std::string::npos)
      << said;
  // The recorded source folder is tried last.
  EXPECT_NE(said.find(", /, " + gone + "\n"), std::string::npos) << said;
  EXPECT_NE(bm2test::ReadFile(UserFolder() + "/log.txt").find("[Error] Cannot find the game's data"),
            std::string::npos);
}

// Options files a player could end up with: the game starts on defaults,
// keeps what it could not use and still ends on SIGTERM.
TEST_F(GameProcess, UnusableOptionsFilesStartOnDefaultsAndAreKept) {
  std::string many = "<Options fileVersion=\"1\"><Video";
  for (int i = 0; i < 200000; ++i) many += " a" + std::to_string(i) + "=\"0\"";
  many += "/></Options>";
  const struct {
    const char* name;
    std::string contents;  // empty: a FIFO
  } kCases[] = {
      {"garbage", "\x01\x02 not an options file <<<"},
      {"200,000 attributes", many},
      {"a FIFO", ""},
  };
  const std::string options = UserFolder() + "/options.xml";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    remove((options + ".bad").c_str());
    remove((UserFolder() + "/log.txt").c_str());  // the frame-loop line of the run before
    if (c.contents.empty()) {
      ASSERT_EQ(mkfifo(options.c_str(), 0600), 0);
    } else {
      ASSERT_TRUE(bm2test::WriteFile(options, c.contents));
    }
    RunToFrameLoopAndStop(Start(run_, {}));
    struct stat st;
    ASSERT_EQ(lstat(options.c_str(), &st), 0);
    if (c.contents.empty()) {
      EXPECT_TRUE(S_ISFIFO(st.st_mode));  // left where it is
    } else {
      EXPECT_EQ(bm2test::ReadFile(options + ".bad"), c.contents);
      EXPECT_NE(bm2test::ReadFile(options).find("fileVersion=\"1\""), std::string::npos);
    }
    remove(options.c_str());
  }
}

// Without any display the game says so and ends, instead of running unseen.
TEST(GameEntry, WithoutADisplayItEndsSayingSo) {
  const std::string run = bm2test::TempDir() + "/nodisplay";
  mkdir(run.c_str(), 0700);
  bm2test::MakeDataFolder(run);
  const std::string err = bm2test::TempDir() + "/nodisplay.txt";
  const sChild child =
      Start(run, {}, {"DISPLAY=", "WAYLAND_DISPLAY=", "BM2_HEADLESS=0", "SDL_VIDEODRIVER="}, err);
  ASSERT_GT(child.pid, 0);
  const int status = Wait(child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), EXIT_CODE_NO_DISPLAY);
  EXPECT_NE(bm2test::ReadFile(err).find("Brackenmoor2: no display"), std::string::npos) << bm2test::ReadFile(err);
}

// Another local user holding the shared rendezvous name, and no folder of
// our own usable either: the game still starts, with co-op off.
TEST_F(GameProcess, NoUsableRendezvousFolderOnlyTurnsCoopOff) {
  const std::string tmp = bm2test::TempDir() + "/shared-tmp";
  mkdir(tmp.c_str(), 01777);
  const std::string shared = tmp + "/brackenmoor2-p2p-" + std::to_string(geteuid());
  // Another user's folder (as root the test can make one); else a link, refused alike.
  if (geteuid() == 0) {
    mkdir(shared.c_str(), 0777);
    ASSERT_EQ(chown(shared.c_str(), 65534, 65534), 0);
  } else {
    ASSERT_EQ(symlink("/", shared.c_str()), 0);
  }
  ASSERT_TRUE(bm2test::WriteFile(UserFolder() + "/p2p", "not a folder"));
  RunToFrameLoopAndStop(Start(run_, {}, {"XDG_RUNTIME_DIR=", "BM2_P2P_DIR=", "TMPDIR=" + tmp}));
  const std::string log = bm2test::ReadFile(UserFolder() + "/log.txt");
  EXPECT_NE(log.find("co-op is off"), std::string::npos);
  EXPECT_EQ(log.find("Steam is not running"), std::string::npos);
}
