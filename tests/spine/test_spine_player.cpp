// What a new player meets, tried as one would: the README's run command, the
// start without fonts, data or sound card, boxes answered with the pointer
// and the keyboard while the game holds its grabs, quits whatever is up, the
// window lost, the logo. Each runs the real executable (or the run script)
// on an X server of its own with no window manager, as a fresh machine has,
// and drives it with xdotool.
#include "spine/game_process.h"

#include "core/exitcodes.h"

#include <dirent.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

namespace {
using gameproc::PrivateDisplay;
using gameproc::Running;
using gameproc::sChild;
using gameproc::Start;
using gameproc::UserFolder;
using gameproc::Wait;
using gameproc::WaitForFrameLoop;
using gameproc::WaitForText;

std::string Log() { return bm2test::ReadFile(UserFolder() + "/log.txt"); }

bool HasCrashReport() {
  bool found = false;
  if (DIR* dir = opendir(UserFolder().c_str())) {
    while (const dirent* e = readdir(dir)) found |= strncmp(e->d_name, "CrashDump_", 10) == 0;
    closedir(dir);
  }
  return found;
}

// Ends a game that should be running normally and checks that it quit cleanly.
void QuitWithSigterm(const sChild& child) {
  ASSERT_TRUE(Running(child));
  kill(child.pid, SIGTERM);
  const int status = Wait(child, 30);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), EXIT_CODE_OK);
}

class Player : public testing::Test {
 protected:
  void SetUp() override {
    run_ = bm2test::TempDir() + "/run-" + testing::UnitTest::GetInstance()->current_test_info()->name();
    mkdir(run_.c_str(), 0700);
    err_ = bm2test::TempDir() + "/stderr.txt";
    // Each test reads the log of its own runs only.
    remove((UserFolder() + "/log.txt").c_str());
    remove((UserFolder() + "/options.xml").c_str());
  }
  // The game on the display, from the source tree (its data), with a
  // person at the keyboard: boxes wait for an answer.
  sChild StartSeen(const PrivateDisplay& display, std::vector<std::string> env = {}) {
    env.push_back(display.Env());
    env.push_back("BM2_HEADLESS=0");
    return Start(bm2test::SourceDir(), {}, env, err_);
  }
  std::string run_, err_;
};

// ---------------------------------------------------------------------------
// The run command

// Building the one target the run command builds stages the fonts. A clean
// clone's Release build would prove it too but costs most of the CI budget:
// the build graph says the same thing, that the executable cannot be built
// without the faces being copied into data/fonts.
TEST(RunCommand, TheGameTargetStagesTheFontsItReads) {
  const std::string binary = getenv("BM2_BINARY_DIR") ? getenv("BM2_BINARY_DIR") : ".";
  if (bm2test::ReadFile(binary + "/build.ninja").empty()) GTEST_SKIP() << "not a Ninja build";
  // Every command that building the target runs, the copies included.
  const gameproc::sRun commands = gameproc::RunTool({"ninja", "-C", binary, "-t", "commands", "Brackenmoor2"});
  ASSERT_EQ(commands.status, 0) << commands.out.substr(0, 2000);
  for (const char* face : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSansMono.ttf"})
    EXPECT_NE(commands.out.find("/data/fonts/" + std::string(face) + "\n"), std::string::npos) << face;
}

// The run command on a display: the main menu's texts are drawn (its title
// in its own colour, from the staged faces), and SIGTERM ends it cleanly.
TEST_F(Player, TheRunCommandShowsAMenuWithItsTexts) {
  PrivateDisplay display(1280, 720);
  ASSERT_TRUE(display.Ok());
  gameproc::WriteOptions("width=\"1280\" height=\"720\" mode=\"0\" skipLogo=\"1\"");
  const sChild script = Start(run_, {}, {display.Env(), "BM2_GAME_EXE=" + gameproc::GameBinary()}, err_,
                              bm2test::SourceDir() + "/tools/run-game.sh");
  ASSERT_TRUE(WaitForFrameLoop(script)) << bm2test::ReadFile(err_);
  // The menu title's colour (E8C878) covers its letters once the menu is up.
  int titlePixels = 0;
  for (int i = 0; i < 200 && titlePixels < 100; ++i) {
    int w = 0, h = 0;
    titlePixels = gameproc::CountColour(display.Screenshot(&w, &h), 0xE8C878, 24);
    if (titlePixels < 100) usleep(100000);
  }
  EXPECT_GE(titlePixels, 100) << "the menu's title is not drawn";
  EXPECT_EQ(Log().find("Could not create font face"), std::string::npos);
  QuitWithSigterm(script);
}

// Without a display the run command starts its own X server, runs the game
// headless in it and says so; SIGTERM ends both.
TEST_F(Player, WithoutADisplayTheRunCommandRunsHeadlessAndSaysSo) {
  const sChild script =
      Start(run_, {}, {"DISPLAY", "WAYLAND_DISPLAY", "BM2_HEADLESS", "BM2_GAME_EXE=" + gameproc::GameBinary()}, err_,
            bm2test::SourceDir() + "/tools/run-game.sh");
  ASSERT_TRUE(WaitForFrameLoop(script)) << bm2test::ReadFile(err_);
  const std::string said = bm2test::ReadFile(err_);
  EXPECT_NE(said.find("no display"), std::string::npos) << said;
  EXPECT_NE(said.find("headless"), std::string::npos) << said;
  std::smatch match;
  ASSERT_TRUE(std::regex_search(said, match, std::regex("Xvfb on :([0-9]+)"))) << said;
  const std::string socket = "/tmp/.X11-unix/X" + match[1].str();
  EXPECT_TRUE(access(socket.c_str(), F_OK) == 0) << socket;
  QuitWithSigterm(script);
  // The X server went with the game.
  for (int i = 0; i < 100 && access(socket.c_str(), F_OK) == 0; ++i) usleep(50000);
  EXPECT_NE(access(socket.c_str(), F_OK), 0) << socket;
}

// Started by hand without any display, as the README says: BM2_HEADLESS=1
// or SDL_VIDEODRIVER=offscreen draw into memory and run the game (SIGTERM
// ends it cleanly); a driver that does not start ends with the no-display
// code and SDL's reason.
TEST_F(Player, WithoutADisplayTheReadmesSettingsRunTheGame) {
  struct sCase {
    const char* name;
    std::vector<std::string> env;
    const char* said;  // on stderr
    int code;          // -1: runs until SIGTERM
  };
  const sCase kCases[] = {
      {"BM2_HEADLESS=1", {"BM2_HEADLESS=1", "SDL_VIDEODRIVER"}, "no display: running headless, drawing offscreen", -1},
      {"SDL_VIDEODRIVER=offscreen", {"BM2_HEADLESS=0", "SDL_VIDEODRIVER=offscreen"}, nullptr, -1},
      {"SDL_VIDEODRIVER=nosuch",
       {"BM2_HEADLESS=1", "SDL_VIDEODRIVER=nosuch"},
       "the video driver SDL_VIDEODRIVER=nosuch does not start",
       EXIT_CODE_NO_DISPLAY},
  };
  for (const sCase& c : kCases) {
    SCOPED_TRACE(c.name);
    remove((UserFolder() + "/log.txt").c_str());
    gameproc::WriteOptions("mode=\"0\" width=\"320\" height=\"180\" skipLogo=\"1\"");
    std::vector<std::string> env = {"DISPLAY", "WAYLAND_DISPLAY"};
    env.insert(env.end(), c.env.begin(), c.env.end());
    const sChild child = Start(bm2test::SourceDir(), {}, env, err_);
    if (c.code >= 0) {
      const int status = Wait(child);
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), c.code);
    } else {
      ASSERT_TRUE(WaitForFrameLoop(child)) << bm2test::ReadFile(err_);
      QuitWithSigterm(child);
      EXPECT_EQ(Log().find("[Error]"), std::string::npos) << Log();
    }
    if (c.said) EXPECT_NE(bm2test::ReadFile(err_).find(c.said), std::string::npos) << bm2test::ReadFile(err_);
  }
}

// ---------------------------------------------------------------------------
// Starts that cannot work say why, each with its own exit code

// The faces missing (a build that never copied them): the game ends at once
// naming the package to install, instead of a menu of blank buttons.
TEST_F(Player, WithoutItsFontsTheGameEndsNamingThePackage) {
  PrivateDisplay display(640, 360);
  ASSERT_TRUE(display.Ok());
  bm2test::MakeDataFolder(run_);
  ASSERT_TRUE(bm2test::WriteFile(run_ + "/data/fonts/fonts.xml",
                                 bm2test::ReadFile(bm2test::SourceDir() + "/data/fonts/fonts.xml")));
  const sChild child = Start(run_, {}, {display.Env()}, err_);
  const int status = Wait(child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), EXIT_CODE_NO_FONTS);
  const std::string said = bm2test::ReadFile(err_);
  EXPECT_NE(said.find("data/fonts/DejaVuSans-Bold.ttf"), std::string::npos) << said;
  EXPECT_NE(said.find("Install the Debian package fonts-dejavu-core"), std::string::npos) << said;
  EXPECT_NE(Log().find("[Error] The game's fonts are missing"), std::string::npos);
  // Files are counted, not the fonts that name them: three text faces and
  // the developer panels' face, whose package is named too.
  EXPECT_NE(said.find("(data/fonts/DejaVuSans-Bold.ttf and 3 more)"), std::string::npos) << said;
  EXPECT_NE(said.find("and fonts-noto-core for the developer panels' font"), std::string::npos) << said;
}

// A mod whose fonts name a file the game cannot use is told by mod and file,
// not with a package to install, and the game starts with its own font of
// that name in its place; nothing waits on a FIFO.
TEST_F(Player, AModsUnusableFontIsToldByModAndFileAndTheGameStarts) {
  PrivateDisplay display(640, 360);
  ASSERT_TRUE(display.Ok());
  const std::string mod = UserFolder() + "/mods/badfonts";
  ASSERT_TRUE(bm2test::WriteFile(mod + "/mod.xml", "<Mod name=\"Bad Fonts\" gameVersion=\"1\"/>"));
  ASSERT_TRUE(bm2test::WriteFile(mod + "/fonts/readme.txt", "faces of this mod"));
  bm2test::FifoWatch fifo(mod + "/fonts/Odd.ttf");
  const std::string outside = bm2test::TempDir() + "/outside.ttf";
  ASSERT_TRUE(
      bm2test::WriteFile(outside, bm2test::ReadFile(bm2test::SourceDir() + "/data/fonts/DejaVuSans.ttf")));
  struct {
    const char* name;
    std::string file;
    const char* reason;
  } const kCases[] = {
      {"a FIFO in the mod", "data/fonts/Odd.ttf", "it is not a regular file"},
      {"a file outside the game's folders", outside, "it lies outside the game's folders"},
      {"a path that leaves them", "data/fonts/../../../outside.ttf", "its path leaves the game's folders"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    remove((UserFolder() + "/log.txt").c_str());
    ASSERT_TRUE(bm2test::WriteFile(UserFolder() + "/options.xml",
                                   "<?xml version=\"1.0\"?>\n<Options fileVersion=\"1\"><Video mode=\"0\" "
                                   "width=\"320\" height=\"180\" skipLogo=\"1\"/><Mods path0=\"" +
                                       mod + "\"/></Options>\n"));
    ASSERT_TRUE(bm2test::WriteFile(
        mod + "/fonts/fonts.xml",
        "<Fonts><Font name=\"paragraph_3\" type=\"truetype\" file=\"" + c.file + "\" size=\"13\"/></Fonts>"));
    const sChild child = Start(bm2test::SourceDir(), {}, {display.Env()}, err_);
    ASSERT_TRUE(WaitForFrameLoop(child)) << bm2test::ReadFile(err_);
    QuitWithSigterm(child);
    const std::string log = Log();
    EXPECT_NE(
        log.find("[Warning] The mod \"Bad Fonts\" (" + mod + ") names the font file " + c.file + " in " +
                 mod + "/fonts/fonts.xml, which cannot be used: " + c.reason +
                 ".\nThe game's own font paragraph_3 (data/fonts/DejaVuSans.ttf) is used in its place."),
        std::string::npos)
        << log;
    EXPECT_EQ(log.find("Debian package"), std::string::npos) << log;
  }
  EXPECT_FALSE(fifo.Release()) << "something opened the FIFO";
}

// A GL driver that cannot make a context answers the window system's
// requests with an X error; the game catches it and ends with the OpenGL
// device's code and a line naming the error, not Xlib's exit 1 without a log.
TEST_F(Player, ADriverThatMakesNoContextEndsWithTheOpenGLCode) {
  PrivateDisplay display(640, 360);
  ASSERT_TRUE(display.Ok());
  gameproc::WriteOptions("mode=\"0\" width=\"320\" height=\"180\" skipLogo=\"1\"");
  const sChild child = Start(bm2test::SourceDir(), {},
                             {display.Env(), "LIBGL_DRIVERS_PATH=/nonexistent", "BM2_HEADLESS=1"}, err_);
  const int status = Wait(child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), EXIT_CODE_NO_OPENGL) << bm2test::ReadFile(err_);
  const std::string log = Log();
  EXPECT_NE(
      log.find("[Error] OS_InitOpenGLDevice(): no OpenGL context: the window system refused it (X error "),
      std::string::npos)
      << log;
  EXPECT_NE(log.find("OS_InitOpenGLDevice() failed !"), std::string::npos) << log;
}

// A folder named "data" that is not the game's (here an empty one) is passed
// over: the game takes the next candidate, its own tree, and names the
// folders it passed.
TEST_F(Player, AnotherFolderNamedDataIsPassedOver) {
  PrivateDisplay display(640, 360);
  ASSERT_TRUE(display.Ok());
  mkdir((run_ + "/data").c_str(), 0700);
  const sChild child = Start(run_, {}, {display.Env()}, err_);
  ASSERT_TRUE(WaitForFrameLoop(child)) << bm2test::ReadFile(err_);
  const std::string log = Log();
  char source[PATH_MAX];
  ASSERT_NE(realpath(bm2test::SourceDir().c_str(), source), nullptr);
  EXPECT_NE(log.find("Game data: " + std::string(source) + "/data (no game data in " + run_ + ", "),
            std::string::npos)
      << log.substr(0, 3000);
  QuitWithSigterm(child);
}

// ---------------------------------------------------------------------------
// Boxes

// No sound card (OpenAL finds no device): the box says so, names the device
// tried, and is answered as a person would, with the pointer or the keyboard,
// although the game holds the pointer in its full-screen window. Abort ends
// the game with its own code.
TEST_F(Player, TheSoundBoxIsAnsweredWithThePointerOrTheKeyboard) {
  enum eHow { kClickIgnore, kEscape, kClickAbort };
  for (const eHow how : {kClickIgnore, kEscape, kClickAbort}) {
    SCOPED_TRACE(how);
    PrivateDisplay display(1024, 576);
    ASSERT_TRUE(display.Ok());
    remove((UserFolder() + "/log.txt").c_str());
    gameproc::WriteOptions("mode=\"1\" skipLogo=\"1\"");
    const sChild child = StartSeen(display, {"ALSOFT_DRIVERS=oss"});
    const std::string box = display.FindWindow("^soundmanageropenal.cpp, line ");
    ASSERT_FALSE(box.empty()) << bm2test::ReadFile(err_);
    const std::string log = Log();
    EXPECT_NE(log.find("[Error] Failed to initialize sound device"), std::string::npos) << log;
    EXPECT_NE(log.find("OpenAL device tried: "), std::string::npos) << log;
    // Abort, Retry, Ignore in a row at the bottom right, 80 pixels wide each
    // with 10 between, 16 from the edges.
    const PrivateDisplay::sGeometry g = display.Geometry(box);
    ASSERT_GT(g.width, 0);
    const int rowY = g.y + g.height - 16 - 8;
    if (how == kClickIgnore) display.Click(g.x + g.width - 16 - 40, rowY);
    if (how == kClickAbort) display.Click(g.x + g.width - 16 - 2 * 90 - 40, rowY);
    if (how == kEscape) display.Xdotool({"key", "Escape"});
    if (how == kClickAbort) {
      const int status = Wait(child, 30);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), EXIT_CODE_ABORTED);
      continue;
    }
    ASSERT_TRUE(WaitForFrameLoop(child, 30)) << "the box was not answered";
    QuitWithSigterm(child);
  }
}

// A box's long text (a save failing in a deeply placed user folder) wraps
// inside the box, which stays on the screen; Escape answers it.
TEST_F(Player, ALongBoxTextWrapsInsideABoxOnTheScreen) {
  PrivateDisplay display(1024, 576);
  ASSERT_TRUE(display.Ok());
  // A user folder about 400 bytes deep, where the roster cannot be written.
  std::string deep = bm2test::TempDir() + "/xdg";
  while (deep.size() < 380) deep += "/a_rather_long_folder_name";
  const std::string user = deep + "/CorvellanWorks/Brackenmoor2";
  ASSERT_TRUE(bm2test::WriteFile(user + "/roster.xml.tmp/keep", ""));
  ASSERT_TRUE(bm2test::WriteFile(user + "/options.xml",
                                 "<?xml version=\"1.0\"?>\n<Options fileVersion=\"1\"><Video mode=\"1\" "
                                 "skipLogo=\"1\"/></Options>\n"));
  const sChild child = StartSeen(display, {"XDG_DATA_HOME=" + deep});
  const std::string box = display.FindWindow("^filemanagerimpl.cpp, line ", 60);
  ASSERT_FALSE(box.empty()) << bm2test::ReadFile(err_);
  const PrivateDisplay::sGeometry g = display.Geometry(box);
  EXPECT_GE(g.x, 0);
  EXPECT_GE(g.y, 0);
  EXPECT_LE(g.x + g.width, 1024);
  EXPECT_LE(g.y + g.height, 576);
  // More than 400 characters on lines of at most 720 pixels: several lines.
  EXPECT_GE(g.height, 120) << g.width << "x" << g.height;
  display.Xdotool({"key", "Escape"});
  EXPECT_TRUE(WaitForText(child, user + "/log.txt", "Roster", 30));
  for (int i = 0; i < 50 && !display.FindWindow("^filemanagerimpl.cpp, line ", 0).empty(); ++i) usleep(100000);
  EXPECT_TRUE(display.FindWindow("^filemanagerimpl.cpp, line ", 0).empty()) << "the box is still up";
  kill(child.pid, SIGTERM);
  const int status = Wait(child, 30);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), EXIT_CODE_OK);
}

// SIGTERM, or the game window closed, ends the game and its box within
// seconds while the box waits for an answer.
TEST_F(Player, AQuitEndsTheGameAndItsBox) {
  enum eHow { kSigterm, kCloseWindow };
  for (const eHow how : {kSigterm, kCloseWindow}) {
    SCOPED_TRACE(how);
    PrivateDisplay display(1024, 576);
    ASSERT_TRUE(display.Ok());
    gameproc::WriteOptions("mode=\"0\" width=\"800\" height=\"450\" skipLogo=\"1\"");
    const sChild child = StartSeen(display, {"ALSOFT_DRIVERS=oss"});
    ASSERT_FALSE(display.FindWindow("^soundmanageropenal.cpp, line ").empty()) << bm2test::ReadFile(err_);
    if (how == kSigterm) kill(child.pid, SIGTERM);
    if (how == kCloseWindow) display.Xdotool({"search", "--name", "^Brackenmoor2$", "windowclose"});
    const int status = Wait(child, 10, "the game and its box did not end");
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), EXIT_CODE_OK);
    EXPECT_FALSE(HasCrashReport());
  }
}

// ---------------------------------------------------------------------------
// The window

// The window closed from outside, the X server gone or the terminal closed
// (SIGHUP, also to a game stopped by Ctrl+Z in it): a quit, not an
// X error's end with a crash report nor a death without the saves and the
// closing lines of a quit (with the display gone there is no window left to
// shut down: it ends at once). A game started with nohup outlives its
// terminal.
TEST_F(Player, LosingTheWindowOrTheTerminalIsAQuit) {
  enum eHow { kCloseWindow, kServerGone, kTerminalClosed, kStoppedThenTerminalClosed, kNohup };
  const struct {
    eHow how;
    const char* name;
    const char* said;  // in the log; null: nothing of its own
    bool shutDown;     // through the frame loop's end and the shutdown
  } kCases[] = {
      {kCloseWindow, "window closed", "The game window was closed from outside: quitting", true},
      {kServerGone, "display gone", "The connection to the display was lost: quitting", false},
      {kTerminalClosed, "terminal closed", nullptr, true},
      {kStoppedThenTerminalClosed, "stopped by Ctrl+Z, then its terminal closed", nullptr, true},
      {kNohup, "started with nohup, then its terminal closed", nullptr, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    PrivateDisplay display(640, 360);
    ASSERT_TRUE(display.Ok());
    remove((UserFolder() + "/log.txt").c_str());
    gameproc::WriteOptions("mode=\"0\" width=\"640\" height=\"360\" skipLogo=\"1\"");
    // What the game inherits from the shell that starts it: nohup ignores
    // SIGHUP, a terminal's shell does not.
    struct sigaction inherited = {}, old = {};
    inherited.sa_handler = c.how == kNohup ? SIG_IGN : SIG_DFL;
    sigaction(SIGHUP, &inherited, &old);
    const sChild child = Start(bm2test::SourceDir(), {}, {display.Env()}, err_);
    sigaction(SIGHUP, &old, nullptr);
    // The terminal's cases in the menus; the window's as soon as it is there.
    const bool terminal = c.how >= kTerminalClosed;
    const char* up = terminal ? "GameClient: first menu frame drawn\n" : " - Common_RunGame() ...\n";
    ASSERT_TRUE(WaitForText(child, UserFolder() + "/log.txt", up)) << bm2test::ReadFile(err_);
    if (c.how == kCloseWindow) display.Xdotool({"search", "--name", "^Brackenmoor2$", "windowclose"});
    if (c.how == kServerGone) display.Stop();
    // A signal mask of the game's /proc status ("SigIgn", "ShdPnd": pending for the process).
    const auto mask = [&child](const char* name) {
      const std::string status = bm2test::ReadFile("/proc/" + std::to_string(child.pid) + "/status");
      const size_t at = status.find("\n" + std::string(name) + ":\t");
      return at == std::string::npos ? 0ull : strtoull(status.c_str() + at + strlen(name) + 3, nullptr, 16);
    };
    const unsigned long long kHangUpBit = 1ull << (SIGHUP - 1);
    // What a closing terminal sends a game in the foreground: its shell
    // passes the hang-up on, and the system sends it again as the shell ends
    // (the game has taken the first by then).
    const auto hangUp = [&] {
      kill(-child.pid, SIGHUP);
      for (int i = 0; i < 1000 && (mask("ShdPnd") & kHangUpBit); ++i) usleep(10000);
      kill(-child.pid, SIGHUP);
      kill(-child.pid, SIGCONT);
    };
    if (c.how == kTerminalClosed) hangUp();
    if (c.how == kStoppedThenTerminalClosed) {
      // Ctrl+Z; as the terminal closes, the shell sends its stopped job the
      // hang-up and then SIGTERM, each with SIGCONT.
      kill(-child.pid, SIGTSTP);
      int status = 0;
      ASSERT_EQ(waitpid(child.pid, &status, WUNTRACED), child.pid);
      ASSERT_TRUE(WIFSTOPPED(status)) << status;
      for (const int signalNumber : {SIGHUP, SIGCONT, SIGTERM, SIGCONT}) kill(-child.pid, signalNumber);
    }
    if (c.how == kNohup) {
      // The game left the hang-up ignored: the system drops it.
      EXPECT_TRUE(mask("SigIgn") & kHangUpBit);
      hangUp();
      ASSERT_TRUE(Running(child)) << Log();
      kill(child.pid, SIGTERM);
    }
    const int status = Wait(child, 20);
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << bm2test::ReadFile(err_);
    EXPECT_EQ(WEXITSTATUS(status), EXIT_CODE_OK) << bm2test::ReadFile(err_);
    EXPECT_FALSE(HasCrashReport());
    const std::string log = Log();
    if (c.said) EXPECT_NE(log.find(c.said), std::string::npos);
    if (!c.shutDown) continue;
    // The frame loop's end, the options saved, the closing banner last.
    const size_t end = log.find(" - Common_RunGame() end\n");
    ASSERT_NE(end, std::string::npos) << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
    EXPECT_NE(log.find(" - Options::Save() done!\n", end), std::string::npos);
    const std::string banner = std::string(23, ' ') + "Log out\n";
    EXPECT_NE(log.find(banner, end), std::string::npos);
    EXPECT_EQ(log.compare(log.size() - 55, 55, std::string(54, '=') + "\n"), 0);
  }
}

// A window asked larger than the desktop comes out at the largest 16:9 size
// the desktop holds (1280x720 on a 1280x720 screen, not 1280x768).
TEST_F(Player, AWindowLargerThanTheDesktopBecomesTheLargest16By9ThatFits) {
  PrivateDisplay display(1280, 720);
  ASSERT_TRUE(display.Ok());
  gameproc::WriteOptions("width=\"4000\" height=\"3000\" mode=\"0\" skipLogo=\"1\"");
  const sChild child = Start(bm2test::SourceDir(), {}, {display.Env()}, err_);
  ASSERT_TRUE(WaitForFrameLoop(child)) << bm2test::ReadFile(err_);
  const std::string window = display.FindWindow("^Brackenmoor2$");
  ASSERT_FALSE(window.empty());
  const PrivateDisplay::sGeometry g = display.Geometry(window);
  EXPECT_EQ(g.width, 1280);
  EXPECT_EQ(g.height, 720);
  QuitWithSigterm(child);
  const std::string options = bm2test::ReadFile(UserFolder() + "/options.xml");
  EXPECT_NE(options.find("width=\"1280\" height=\"720\""), std::string::npos) << options;
}

// The start shows the game's logo (its mark in rust, its name in parchment),
// not a flat colour.
TEST_F(Player, TheStartShowsTheGamesLogo) {
  PrivateDisplay display(640, 360);
  ASSERT_TRUE(display.Ok());
  const sChild child = Start(bm2test::SourceDir(), {}, {display.Env()}, err_);
  ASSERT_TRUE(WaitForFrameLoop(child)) << bm2test::ReadFile(err_);
  int rust = 0, parchment = 0;
  for (int i = 0; i < 60 && (rust < 500 || parchment < 500); ++i) {
    usleep(100000);
    int w = 0, h = 0;
    const std::vector<uint8_t> screen = display.Screenshot(&w, &h);
    rust = gameproc::CountColour(screen, 0xC4702C, 20);
    parchment = gameproc::CountColour(screen, 0xE8DEC4, 20);
  }
  EXPECT_GE(rust, 500);
  EXPECT_GE(parchment, 500);
  QuitWithSigterm(child);
}

// The frame loop stuck (here: the X server stopped, so the next drawing call
// never returns): SIGTERM still ends the game within seconds, with the
// watchdog's own exit code.
TEST_F(Player, AQuitEndsAGameStuckInItsFrame) {
  PrivateDisplay display(640, 360);
  ASSERT_TRUE(display.Ok());
  gameproc::WriteOptions("mode=\"0\" width=\"640\" height=\"360\" skipLogo=\"1\"");
  const sChild child = Start(bm2test::SourceDir(), {}, {display.Env()}, err_);
  ASSERT_TRUE(WaitForFrameLoop(child)) << bm2test::ReadFile(err_);
  ASSERT_EQ(display.Signal(SIGSTOP), 0);
  usleep(1000000);
  kill(child.pid, SIGTERM);
  const int status = Wait(child, 30, "the stuck game did not end");
  display.Signal(SIGCONT);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), EXIT_CODE_QUIT_TIMEOUT);
  EXPECT_NE(bm2test::ReadFile(err_).find("the frame loop did not move for 10 s after the quit request"),
            std::string::npos)
      << bm2test::ReadFile(err_);
}

// ---------------------------------------------------------------------------
// The README

// Every exit code is listed in the README's table, with its number.
TEST(Readme, ListsEveryExitCode) {
  const std::string readme = bm2test::ReadFile(bm2test::SourceDir() + "/README.md");
  for (int code = EXIT_CODE_OK; code <= EXIT_CODE_QUIT_TIMEOUT; ++code)
    EXPECT_NE(readme.find("| " + std::to_string(code) + " |"), std::string::npos) << code;
  EXPECT_NE(readme.find("Ctrl+E"), std::string::npos);
}
}  // namespace
