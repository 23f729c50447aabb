// Start-up cycles, frame loop and shutdown, in process, with every service
// recorded through the spine's service table.
#include "core/exitcodes.h"
#include "spine/common.h"

#include "client/game_client.h"
#include "core/filemanager.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/options.h"
#include "core/os.h"
#include "server/game_server/game_server.h"

#include "harness/bm2_test.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace {
// The one ordered record behind most tests here: fake services and recording games append to it,
// and a test compares the whole vector, so a missing, repeated or misplaced step fails just as a
// wrong value does. Text changed in a fake must be changed in the expected lists too.
std::vector<std::string> g_Events;
void Event(const std::string& e) { g_Events.push_back(e); }

// What the fake services answer and the options a load gives.
struct sScript {
  bool steamOk = true;
  int windowFailures = 0;  // the first n window attempts fail
  int glResult = 0;
  int framesPerCycle = 3;  // the client ends the cycle after this many updates
  int restarts = 0;        // cycles that end in a restart request
  int maxFPS = 144;
  int vsync = 1;
  int mode = 1;
  bool devMode = false;
  bool disableChroma = false;
};
// Read by the fakes at the moment they are called, so a test sets its fields before it calls Run
// or Common_Init. RecordingClient also writes to it: it counts `restarts` down.
sScript g_Script;

// Reads the prefix the logger has at this moment, so an event tells under which prefix the game
// was updated. The prefix carries its own trailing space: "SV " gives "server SV (current)".
std::string Prefix() {
  char p[32];
  g_Logger.GetPrefix(p, sizeof(p));
  return p;
}

// Records first and then runs the real update, so whatever the update itself causes to be recorded
// stands after the game's own line.
class RecordingServer : public GameServer {
 public:
  RecordingServer() { Event("new server"); }
  // Deletion is recorded together with whether g_CurrentGame still points at this object.
  // AddShutdown expects "(current)" for both games, so the shutdown has to make each game current
  // before deleting it.
  ~RecordingServer() override { Event(g_CurrentGame == this ? "delete server (current)" : "delete server"); }
  void Update(uint64_t time) override {
    Event("server " + Prefix() + (g_CurrentGame == this ? "(current)" : ""));
    GameServer::Update(time);
  }
};

class RecordingClient : public GameClient {
 public:
  RecordingClient() { Event("new client"); }
  ~RecordingClient() override { Event(g_CurrentGame == this ? "delete client (current)" : "delete client"); }
  void Update(uint64_t time) override {
    Event("client " + Prefix() + (g_CurrentGame == this ? "(current)" : ""));
    GameClient::Update(time);
    // The count belongs to the object, and each cycle creates a new client, so it starts again at
    // 0. With framesPerCycle 3 the third update raises a flag. The test is for equality, so a
    // value of 0 would never match and the client would not end the cycle.
    if (++frames_ == g_Script.framesPerCycle) {
      // Restarts are used up before the quit: with `restarts` at 1 the first client asks for a
      // restart, the second finds 0 and asks to quit.
      if (g_Script.restarts > 0) {
        --g_Script.restarts;
        g_RestartRequested = true;
      } else {
        g_QuitRequested = true;
      }
    }
  }

 private:
  int frames_ = 0;
};

// Taken from g_Options when the save is called, so the event shows what would be written at that
// point, including a size changed by the window fallback.
std::string OptionsText() {
  return std::to_string(g_Options.width) + "x" + std::to_string(g_Options.height) + " mode " +
         std::to_string(g_Options.mode);
}

int FakeOptionsLoad() {
  Event("options load");
  // A fresh read: the file knows nothing of the command line's lobby.
  g_Options.connectLobbyId = 0;
  g_Options.width = 1280;
  g_Options.height = 720;
  g_Options.mode = g_Script.mode;
  g_Options.maxFPS = g_Script.maxFPS;
  g_Options.vsync = g_Script.vsync;
  g_Options.DevMode = g_Script.devMode;
  g_Options.DisableChroma = g_Script.disableChroma;
  // Differs from the 1280x720 above on purpose of the checks: a fall back to the desktop size is
  // then visible in the save and window events.
  g_Options.desktopWidth = 1920;
  g_Options.desktopHeight = 1080;
  // No logo: the client reaches its init state at the end of its first frame.
  g_Options.skipLogo = true;
  return 0;
}
int FakeOptionsSave() {
  Event("options save " + OptionsText());
  return 0;
}
bool FakeSteamInit() {
  Event("steam init");
  return g_Script.steamOk;
}
void FakeSteamRunCallbacks() { Event("steam callbacks"); }
void FakeSteamShutdown() { Event("steam shutdown"); }
// Any argument beyond the name adds " (extras)", which the expected "branch Network" lacks. The
// caller must therefore pass no parent, callback or user pointer, and an empty description rather
// than a null one, since it is dereferenced.
TTBranch* FakeAddBranch(const char* name, TTBranch* parent, const char* description, TTCallback callback,
                        void* user) {
  Event(std::string("branch ") + name + (parent || *description || callback || user ? " (extras)" : ""));
  // A non-null token, not an object: FakeRegisterInt only tests that it is set, and nothing may
  // dereference it.
  return reinterpret_cast<TTBranch*>(0x10);
}
// Checks the arguments that have no place in the event text: a null variable, a null branch or a
// non-empty tooltip adds " (bad)" and so breaks the comparison.
void FakeRegisterInt(int* variable, int minimum, int maximum, TTBranch* branch, const char* tooltip,
                     const char* name) {
  Event(std::string("int ") + name + " " + std::to_string(minimum) + ".." + std::to_string(maximum) +
        (variable && branch && !*tooltip ? "" : " (bad)"));
}
void FakeAddPerSecond(const char* name, float value) { Event(std::string(name) + " +" + std::to_string(int(value))); }
void FakeProfilerShutdown() { Event("profiler shutdown"); }
int g_WindowAttempts = 0;
int FakeCreateWindow(int width, int height, bool fullScreen, bool windowed) {
  Event("window " + std::to_string(width) + "x" + std::to_string(height) + " full=" + std::to_string(fullScreen) +
        " windowed=" + std::to_string(windowed));
  // The attempt number is compared before it is raised. With windowFailures 1, attempt 0 fails and
  // attempt 1 succeeds; with 2, both the first try and the retry fail.
  return g_WindowAttempts++ < g_Script.windowFailures ? -1 : 0;
}
void FakeCleanup() {
  Event("cleanup");
  LogWindow::Stop();  // as the window clean-up does
}
bool FakeStartLogWindow(void* window) {
  Event("log window");
  return LogWindow::Start(window);
}
int FakeInitGL() {
  Event("gl");
  return g_Script.glResult;
}
bool FakeSwap(int vsync) {
  Event("swap " + std::to_string(vsync));
  return vsync != 0;
}
void FakeDeleteGL() { Event("delete gl"); }
bool FakeChromaInit() {
  Event("chroma");
  return true;
}
void FakeChromaShutdown() { Event("chroma shutdown"); }
void FakeEntityTypeInit() { Event("entity types"); }
void FakeEntityTypeShutdown() { Event("entity types shutdown"); }
bool g_ReadsConfined = false;
// Runs the real set-up after recording it. The confinement is sampled here, while the file manager
// is known to be up, because the test only looks once Run has returned and the cycle is torn down.
void FakeInitFileSystem() {
  Event("file system");
  Common_InitFileSystem();
  g_ReadsConfined = g_FileManager->ReadsConfined();
}
void FakeLoadData() {
  Event("load data");
  Common_LoadData();
}
void FakeUnloadData() {
  Event("unload data");
  Common_UnloadData();
}
GameClient* FakeNewClient() { return new RecordingClient(); }
GameServer* FakeNewServer() { return new RecordingServer(); }

struct sBox {
  std::string caption, text;
};
std::vector<sBox> g_Boxes;
// Stands in for the error box: it copies both texts and answers "ignore", so the run carries on
// without anyone pressing a button.
int RecordBox(const char* caption, const char* text, void*) {
  g_Boxes.push_back({caption, text});
  return OS_ERRORBOX_IGNORE;
}

// Gives each test a temporary user folder, a run folder with data in it, and a full set of fake
// services. Tests adjust g_Script, call Run or Common_Init, then compare g_Events, the options and
// the log.
class Spine : public testing::Test {
 protected:
  void SetUp() override {
    // What the test before scripted and recorded is not this one's.
    g_Events.clear();
    g_Script = sScript();
    g_WindowAttempts = 0;
    g_Boxes.clear();
    g_ReadsConfined = false;
    g_QuitRequested = g_RestartRequested = false;
    g_Options = sOptions();
    userFolder_ = bm2test::UseTempUserFolder();
    runFolder_ = bm2test::TempDir() + "/run";
    mkdir(runFolder_.c_str(), 0700);
    bm2test::MakeDataFolder(runFolder_);
    // The working folder belongs to the whole process, and start-up looks for "data" relative to
    // it. This assert also catches a run folder that could not be created.
    ASSERT_EQ(chdir(runFolder_.c_str()), 0);
    // Designated initialisers have to follow the declaration order of the struct's members, so a
    // new service is added here at the place it has there.
    g_CommonServices = {
        .OptionsLoad = FakeOptionsLoad,
        .OptionsSave = FakeOptionsSave,
        .SteamInit = FakeSteamInit,
        .SteamRunCallbacks = FakeSteamRunCallbacks,
        .SteamShutdown = FakeSteamShutdown,
        .TuningAddBranch = FakeAddBranch,
        .TuningRegisterInt = FakeRegisterInt,
        .ProfilerAddPerSecond = FakeAddPerSecond,
        .ProfilerShutdown = FakeProfilerShutdown,
        .CreateWindow = FakeCreateWindow,
        .Cleanup = FakeCleanup,
        .StartLogWindow = FakeStartLogWindow,
        .InitOpenGLDevice = FakeInitGL,
        .SetSwapInterval = FakeSwap,
        .DeleteOpenGLDevice = FakeDeleteGL,
        .ChromaInit = FakeChromaInit,
        .ChromaShutdown = FakeChromaShutdown,
        .EntityTypeInit = FakeEntityTypeInit,
        .EntityTypeShutdown = FakeEntityTypeShutdown,
        .InitFileSystem = FakeInitFileSystem,
        .LoadData = FakeLoadData,
        .UnloadData = FakeUnloadData,
        .NewClient = FakeNewClient,
        .NewServer = FakeNewServer,
    };
    OS_SetErrorBoxHook(RecordBox, nullptr);
  }
  // The hook and the service table are globals, so they are put back; otherwise a later test
  // outside this fixture would still call these fakes.
  void TearDown() override {
    OS_SetErrorBoxHook(nullptr, nullptr);
    g_CommonServices = Common_DefaultServices();
  }

  // The strings are held in a member so that they stay alive and writable for the whole run. The
  // pointers are taken only after the strings have reached their final place, because moving a
  // short string can move its characters.
  int Run(std::vector<std::string> args) {
    args_ = std::move(args);
    argv_.clear();
    for (auto& a : args_) argv_.push_back(a.data());
    return Common_RunGame(static_cast<int>(argv_.size()), argv_.data());
  }

  std::string Log() const { return bm2test::ReadFile(userFolder_ + "/log.txt"); }

  // The search goes on one character after each hit, so overlapping hits count too: "aa" is found
  // twice in "aaa".
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  std::string userFolder_, runFolder_;
  std::vector<std::string> args_;
  std::vector<char*> argv_;
};

// The events of a start-up that succeeds. With `first` false, Steam, the lighting and the entity
// types are left out, since they live on through a restart; the tuning branch, options, window,
// OpenGL and file system come round in each cycle.
std::vector<std::string> InitEvents(bool first, const std::string& window = "window 1280x720 full=1 windowed=1") {
  std::vector<std::string> e = {"branch Network", "int Packet loss % 0..100", "int Latency min ms 0..999",
                                "int Latency max ms 0..999", "int Client max send rate 10..144", "options load"};
  if (first) e.push_back("steam init");
  e.push_back("options save 1280x720 mode 1");
  e.push_back(window);
  e.insert(e.end(), {"gl", "swap 1"});
  if (first) e.insert(e.end(), {"chroma", "entity types"});
  e.insert(e.end(), {"file system", "new client", "new server"});
  return e;
}

// One frame is the fps count, the Steam callbacks, the server and then the client. The server
// comes first, so the client's update follows the server's in the same frame.
void AddFrames(std::vector<std::string>* e, int frames) {
  for (int i = 0; i < frames; ++i) {
    e->insert(e->end(), {"fps +1", "steam callbacks", "server SV (current)", "client CL (current)"});
    if (i == 0) e->push_back("load data");  // the client's init state, once per cycle
  }
}

// The mirror of InitEvents: what only the first start-up sets up is ended only when no restart
// follows. The client goes before the server, and the data is unloaded once both are gone.
void AddShutdown(std::vector<std::string>* e, bool restarting) {
  e->insert(e->end(), {"options save 1280x720 mode 1", "delete client (current)", "delete server (current)",
                       "unload data"});
  if (!restarting) e->insert(e->end(), {"entity types shutdown", "chroma shutdown", "steam shutdown"});
  e->insert(e->end(), {"profiler shutdown", "delete gl", "cleanup"});
}
}  // namespace

TEST_F(Spine, CycleRunsEveryStepInOrder) {
  EXPECT_EQ(Run({"game"}), 0);
  std::vector<std::string> expected = InitEvents(true);
  AddFrames(&expected, 3);
  AddShutdown(&expected, false);
  EXPECT_EQ(g_Events, expected);
  EXPECT_EQ(g_GameClient, nullptr);
  EXPECT_EQ(g_GameServer, nullptr);
  // The game's file system reads only from its own folders.
  EXPECT_TRUE(g_ReadsConfined);

  const std::string log = Log();
  EXPECT_EQ(log.compare(0, 3, "\xEF\xBB\xBF"), 0);
  EXPECT_EQ(Count(log, "Captain`s Log: "), 1);
  EXPECT_EQ(Count(log, " - Common_RunGame() ...\n"), 1);
  EXPECT_NE(log.find("\nCOMM "), std::string::npos);
  EXPECT_NE(log.find(" - Common_RunGame() end\n"), std::string::npos);
  EXPECT_NE(log.find(" - Enabled Razer Chroma SDK\n"), std::string::npos);
}

// The expected list is two cycles end to end. The first ends with a restarting shutdown and the
// second begins as a later start-up, so a service shut down or started once too often shows up as
// an extra event.
TEST_F(Spine, RestartRebuildsTheGamesAndKeepsTheRest) {
  g_Script.restarts = 1;
  EXPECT_EQ(Run({"game", "+connect_lobby", "42"}), 0);
  std::vector<std::string> expected = InitEvents(true);
  AddFrames(&expected, 3);
  AddShutdown(&expected, true);
  const std::vector<std::string> second = InitEvents(false);
  expected.insert(expected.end(), second.begin(), second.end());
  AddFrames(&expected, 3);
  AddShutdown(&expected, false);
  EXPECT_EQ(g_Events, expected);

  EXPECT_FALSE(g_RestartRequested);
  // FakeOptionsLoad sets this to 0 on both loads, so 42 can only be here if start-up puts the
  // command line's lobby back after the second one.
  EXPECT_EQ(g_Options.connectLobbyId, 42u);  // kept over the reload
  const std::string log = Log();
  // The log's heading and version are written once for the process, while the begin and end lines
  // of Common_RunGame come once per cycle, hence 1 and 2.
  EXPECT_EQ(Count(log, "Captain`s Log: "), 1);
  EXPECT_EQ(Count(log, "Version: Brackenmoor2"), 1);
  EXPECT_EQ(Count(log, " - Common_RunGame() ...\n"), 2);
  EXPECT_EQ(Count(log, " - Common_RunGame() end\n"), 2);
}

TEST_F(Spine, FailedStartUpReturnsItsCodeWithoutShutdown) {
  struct sCase {
    const char* name;
    bool steamOk;
    int windowFailures;
    int glResult;
    int mode;
    int result;
    std::vector<std::string> tail;  // the events after "options load"
    std::vector<std::string> logLines;
  };
  // In the "window twice" case mode 0 asks for 1280x720 with full=0. When that fails, the options
  // are saved again as 1920x1080 mode 1 before the retry, and each failed window has its own
  // clean-up. The Steam case ends before the options are saved at all.
  const sCase kCases[] = {
      {"steam", false, 0, 0, 1, EXIT_CODE_NO_STEAM, {"steam init"},
       {"Steam is not running, why is it not running?!\n(or maybe a firewall is blocking it)\n"}},
      {"window twice", true, 2, 0, 0, EXIT_CODE_NO_WINDOW,
       {"steam init", "options save 1280x720 mode 0", "window 1280x720 full=0 windowed=1",
        "options save 1920x1080 mode 1", "cleanup", "window 1920x1080 full=1 windowed=1", "cleanup"},
       {"[Error] OS_CreateWindow() failed, trying to recreate using default resolution...\n",
        "OS_CreateWindow() failed again, quitting.\n"}},
      // Whatever the device's own code, the run ends with the one of its kind.
      {"opengl", true, 0, -1, 1, EXIT_CODE_NO_OPENGL,
       {"steam init", "options save 1280x720 mode 1", "window 1280x720 full=1 windowed=1", "gl", "cleanup"},
       {"OS_InitOpenGLDevice() failed !\n"}},
  };
  for (const sCase& c : kCases) {
    // Each case is a fresh process's first cycle.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      g_Script.steamOk = c.steamOk;
      g_Script.windowFailures = c.windowFailures;
      g_Script.glResult = c.glResult;
      g_Script.mode = c.mode;
      const int result = Run({"game"});
      // A failed EXPECT in the child would be lost to the parent, so each check is folded into one
      // flag that travels back as the exit status.
      bool ok = result == c.result && !g_GameClient && !g_GameServer;
      std::vector<std::string> expected = {"branch Network", "int Packet loss % 0..100",
                                           "int Latency min ms 0..999", "int Latency max ms 0..999",
                                           "int Client max send rate 10..144", "options load"};
      expected.insert(expected.end(), c.tail.begin(), c.tail.end());
      ok = ok && g_Events == expected;
      const std::string log = Log();
      for (const std::string& line : c.logLines) ok = ok && log.find(" - " + line) != std::string::npos;
      // A start-up that fails returns before the log line that opens the game loop, so neither the
      // begin nor the end line may appear.
      ok = ok && log.find("Common_RunGame()") == std::string::npos;
      if (!c.steamOk) {
        // The box names this code's own source file.
        ok = ok && g_Boxes.size() == 1 && g_Boxes[0].caption.rfind("common.cpp, line ", 0) == 0 &&
             g_Boxes[0].caption != "common.cpp, line 72" &&
             g_Boxes[0].text == "Steam is not running, why is it not running?!\n(or maybe a firewall is blocking it)";
      } else {
        ok = ok && g_Boxes.empty();
      }
      // The parent learns only that the case failed, so the child prints the details itself, to
      // stderr because _exit does not flush buffered output.
      if (!ok) {
        for (const auto& e : g_Events) fprintf(stderr, "  event: %s\n", e.c_str());
        fprintf(stderr, "result %d boxes %zu\n%s\n", result, g_Boxes.size(), log.c_str());
        for (const auto& b : g_Boxes) fprintf(stderr, "box %s: %s\n", b.caption.c_str(), b.text.c_str());
      }
      // Ends the child on the spot. A plain return would let it go on with TearDown and the
      // remaining tests as a second copy of the test program.
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The exit status has a meaning only after a normal exit, so a child killed by a signal fails
    // here as well.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;
  }
}

TEST_F(Spine, WindowRetrySucceedsAtDesktopSize) {
  g_Script.windowFailures = 1;
  EXPECT_EQ(Run({"game"}), 0);
  EXPECT_EQ(g_Options.width, 1920);
  EXPECT_EQ(g_Options.height, 1080);
  EXPECT_EQ(g_Options.mode, 1);
  EXPECT_NE(Log().find("[Error] OS_CreateWindow() failed, trying to recreate using default resolution...\n"),
            std::string::npos);
}

// Limits are 1 and 500 at both ends: 0 and -5 become 1, while 501 and INT_MAX become 500. Init and
// Shutdown are called directly, as no frame needs to run to see the clamped value.
TEST_F(Spine, MaxFpsIsClampedIntoTheLimiterRange) {
  struct {
    int maxFPS;
    int fps;
  } const kCases[] = {{0, 1}, {-5, 1}, {1, 1}, {144, 144}, {500, 500}, {501, 500}, {INT_MAX, 500}};
  for (const auto& c : kCases) {
    g_Script.maxFPS = c.maxFPS;
    std::string arg0 = "game";
    char* argv[] = {arg0.data()};
    ASSERT_EQ(Common_Init(1, argv), 0);
    EXPECT_EQ(g_ClientFPS, c.fps) << c.maxFPS;
    Common_Shutdown();
  }
}

namespace {
// Guards g_ViewText, since the log window may append from a thread other than the test's.
std::mutex g_ViewLock;
std::string g_ViewText;
struct sTextView : ILogView {
  // Takes exactly `length` characters instead of relying on a closing null.
  void Append(const char* text, int length, int32_t) override {
    std::lock_guard<std::mutex> guard(g_ViewLock);
    g_ViewText.append(text, static_cast<size_t>(length));
  }
  bool Pump() override { return true; }
};
}  // namespace

TEST_F(Spine, DeveloperModeRunsTheLogWindowAndSkipsDisabledLighting) {
  LogWindow::SetViewFactory([](void*) -> ILogView* { return new sTextView(); });
  g_Script.devMode = true;
  g_Script.disableChroma = true;
  g_Script.framesPerCycle = 1;
  EXPECT_EQ(Run({"game"}), 0);
  EXPECT_TRUE(g_DevMode);

  std::vector<std::string> expected = InitEvents(true);
  // The log window starts after the window and before the OpenGL device.
  expected.insert(std::find(expected.begin(), expected.end(), "gl"), "log window");
  // Only the start of the lighting is dropped. AddShutdown still expects "chroma shutdown", so the
  // shutdown is called even when the lighting was never started.
  expected.erase(std::find(expected.begin(), expected.end(), "chroma"));
  AddFrames(&expected, 1);
  AddShutdown(&expected, false);
  EXPECT_EQ(g_Events, expected);
  EXPECT_FALSE(LogWindow::IsViewOpen());  // the clean-up ended it
  std::lock_guard<std::mutex> guard(g_ViewLock);
  // The view receives "\r\n" line ends, where the log file has a plain "\n".
  EXPECT_NE(g_ViewText.find(" - Common_RunGame() ...\r\n"), std::string::npos);
  EXPECT_NE(g_ViewText.find("COMM "), std::string::npos);
}

TEST_F(Spine, StartsFromTheParentWhenThereIsNoData) {
  const std::string sub = runFolder_ + "/sub";
  mkdir(sub.c_str(), 0700);
  ASSERT_EQ(chdir(sub.c_str()), 0);
  // Filled in by hand so that the check further down can tell that moving to the parent leaves it
  // alone.
  snprintf(g_InstallFolder, sizeof(g_InstallFolder), "%s", sub.c_str());
  std::string arg0 = "game";
  char* argv[] = {arg0.data()};
  ASSERT_EQ(Common_Init(1, argv), 0);
  char cwd[kPathSize];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  // getcwd gives a path with symbolic links resolved, so this comparison needs a temporary folder
  // whose path contains none.
  EXPECT_EQ(std::string(cwd), runFolder_);
  EXPECT_EQ(std::string(g_InstallFolder), sub);  // still the folder it started in
  Common_Shutdown();
  // A later cycle finds "data" where it now is and stays.
  ASSERT_EQ(Common_Init(1, argv), 0);
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  EXPECT_EQ(std::string(cwd), runFolder_);
  Common_Shutdown();
}

// Even the options save that opens a normal shutdown must not happen when no game was started.
TEST_F(Spine, ShutdownWithoutClientDoesNothing) {
  Common_Shutdown();
  EXPECT_TRUE(g_Events.empty());
}

TEST(SpineParts, SteamWarningTextIsNeverAFormat) {
  const std::string folder = bm2test::UseTempUserFolder();
  ASSERT_TRUE(g_Logger.Open((folder + "/log.txt").c_str()));
  // The text must reach the log unchanged. Used as a format, %s and %x would fetch arguments that
  // were not passed and %n would write through one. The call after it checks that a null text is
  // survived.
  Common_SteamWarningHook(1, "50%s done %n %x\n");
  Common_SteamWarningHook(0, nullptr);
  EXPECT_NE(bm2test::ReadFile(folder + "/log.txt").find(" - 50%s done %n %x\n"), std::string::npos);
}

// Each update moves on by at most one state: logo to init, init to menus. The third update shows
// that the menus are where it stays.
TEST(SpineParts, ClientLoadsDataBetweenLogoAndMenus) {
  g_Options.skipLogo = true;
  GameClient client;
  EXPECT_EQ(client.GetState(), GAMECLIENT_STATE_LOGO);
  client.Update(0);
  EXPECT_EQ(client.GetState(), GAMECLIENT_STATE_INIT);
  client.Update(0);
  EXPECT_EQ(client.GetState(), GAMECLIENT_STATE_MENUS);
  client.Update(0);
  EXPECT_EQ(client.GetState(), GAMECLIENT_STATE_MENUS);
}

namespace {
// The limiter's clock seam: a reading moves time on by `readStep`, a sleep by
// what was asked plus the scheduler's overshoot.
struct sFakeFrameClock {
  uint64_t time = 0;
  uint64_t readStep = 1;
  uint64_t overshoot = 0;
  uint64_t slept = 0;
  int reads = 0;
  int sleeps = 0;
};
sFakeFrameClock g_Fake;
// Time moves before it is returned, so at 100 the first reading is 101. A readStep of 0 would keep
// a spinning caller waiting for ever.
uint64_t FakeNow() {
  ++g_Fake.reads;
  return g_Fake.time += g_Fake.readStep;
}
void FakeSleep(uint64_t us) {
  ++g_Fake.sleeps;
  g_Fake.time += us + g_Fake.overshoot;
  // Counts the time really spent asleep, overshoot included, so that waitedUs minus sleptUs is
  // what was spent spinning.
  g_Fake.slept += us + g_Fake.overshoot;
}
const sFrameClock kFakeClock = {FakeNow, FakeSleep};

struct sPacing {
  double averageUs = 0;
  uint64_t shortestUs = UINT64_MAX;
  uint64_t waitedUs = 0;  // inside the limiter
  uint64_t sleptUs = 0;
};

// Runs `frames` frames of 2 ms of work each through the limiter, with a
// scheduler that overshoots sleeps by 0 to 400 us.
sPacing RunFrames(int fps, int frames) {
  g_Fake = sFakeFrameClock();
  g_Fake.time = 1000000;
  sPacing out;
  uint64_t previous = g_Fake.time;
  const uint64_t first = previous;
  for (int i = 0; i < frames; ++i) {
    g_Fake.time += 2000;
    // A fixed, repeatable spread instead of random numbers: frames 0, 1, 2 and 3 overshoot by 0,
    // 137, 274 and 10 us.
    g_Fake.overshoot = static_cast<uint64_t>((i * 137) % 401);
    const uint64_t before = g_Fake.time;
    const uint64_t frame = Common_LimitFrame(previous, before, 0, false, fps, kFakeClock);
    out.waitedUs += frame - before;
    out.shortestUs = std::min(out.shortestUs, frame - previous);
    // The returned time starts the next frame, as in a real loop, so lateness in one frame would
    // show up in the average.
    previous = frame;
  }
  out.sleptUs = g_Fake.slept;
  out.averageUs = static_cast<double>(previous - first) / frames;
  return out;
}
}  // namespace

TEST(SpineParts, FrameLimiterWaitsUnlessASwapWaited) {
  struct {
    int vsync;
    bool swapped;
    int fps;
    uint64_t frame;  // the returned time after a previous frame at 0 and "now" 100
  } const kCases[] = {
      {1, true, 500, 100},      {-1, true, 500, 100},      {1, false, 500, 2000},  {0, true, 500, 2000},
      {0, false, 144, 6944},    {0, false, 0, 1000000},    {0, false, 100000, 2000},
  };
  // The wait is skipped only when vsync is non-zero and the swap really waited. Otherwise the
  // frame is due at 1,000,000 / fps: 2000 for 500 and 6944 for 144. Rates out of range are clamped
  // first, so 0 gives 1,000,000 and 100000 gives 2000.
  for (const auto& c : kCases) {
    g_Fake = sFakeFrameClock();
    g_Fake.time = 100;
    EXPECT_EQ(Common_LimitFrame(0, 100, c.vsync, c.swapped, c.fps, kFakeClock), c.frame)
        << c.vsync << " " << c.swapped << " " << c.fps;
    // A wait sleeps once and spins through the last millisecond only.
    const bool waits = c.frame != 100;
    EXPECT_EQ(g_Fake.sleeps, waits ? 1 : 0) << c.fps;
    EXPECT_LE(g_Fake.reads, waits ? static_cast<int>(kFrameSpinMarginUs) + 1 : 0) << c.fps;
  }

  // On the engine clock: 500 FPS frames are never closer than 2,000 us.
  uint64_t previous = OS_GetTimeMicroseconds();
  for (int i = 0; i < 200; ++i) {
    const uint64_t frame =
        Common_LimitFrame(previous, OS_GetTimeMicroseconds(), 0, false, 500, Common_EngineFrameClock());
    // Only the lower bound is checked, because a busy machine may lengthen a frame but nothing may
    // shorten it.
    ASSERT_GE(frame - previous, 2000u) << i;
    previous = frame;
  }
}

// At 144 fps a frame lasts 6944 us, well above the 2000 us of work, so the limiter waits in each
// frame. The average may be off by 1 percent, about 333 us at 30 fps, but no single frame may be
// shorter than its period.
TEST(SpineParts, FrameLimiterKeepsItsPace) {
  for (const int fps : {30, 60, 144}) {
    const sPacing p = RunFrames(fps, 300);
    const double target = 1e6 / fps;
    EXPECT_NEAR(p.averageUs, target, target * 0.01) << fps;
    EXPECT_GE(p.shortestUs, 1000000u / static_cast<uint64_t>(fps)) << fps;
  }
}

TEST(SpineParts, FrameLimiterSleepsRatherThanSpins) {
  const sPacing p = RunFrames(30, 100);
  const uint64_t spun = p.waitedUs - p.sleptUs;
  printf("100 frames at 30 fps: %.1f ms asleep, %.1f ms spinning\n", static_cast<double>(p.sleptUs) / 1000.0,
         static_cast<double>(spun) / 1000.0);
  // At one microsecond a reading, a frame may spin through the margin plus one reading. Each of
  // the 100 frames has roughly 33,333 - 2,000 = 31,333 us to wait, so sleep should outweigh
  // spinning by far, and the check below asks for 20 to 1.
  EXPECT_LE(spun, 100 * (kFrameSpinMarginUs + 1));
  EXPECT_GE(p.sleptUs, 20 * spun);
}
