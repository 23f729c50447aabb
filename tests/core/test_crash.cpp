// Fatal-error box and crash reports: nothing here waits on a person.
#include <gtest/gtest.h>

#include <mutex>

#include "core/exitcodes.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/os.h"
#include "platform/os_crash.h"
#include "core/os_x11.h"
#include "harness/bm2_test.h"

#include <SDL.h>
#include <dirent.h>
#include <ftw.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Exported (the build links with -rdynamic), so the dump's backtrace names it.
// Unchecked by the sanitizers: the fault itself must reach the handler.
__attribute__((noinline, no_sanitize("address", "undefined"))) void CrashTestFaultHere(volatile int* target) {
  *target = 1;
  // Emits no instruction, but the compiler must assume that memory is read and changed here, so
  // the store above can't be moved past this point.
  __asm__ volatile("" ::: "memory");
}

// Hands out the logger's own mutex by reference, so a test can hold the very lock that writing to
// the log takes.
struct LoggerTestAccess {
  static std::mutex& Lock() { return g_Logger.lock_; }
};

namespace {

// ---------------------------------------------------------------------------
// Error box

struct Recorded {
  std::string caption, text;
  int answer = OS_ERRORBOX_IGNORE;
  int calls = 0;
};

// Takes the place of the box: it keeps copies of both strings, since the caller's buffers may be
// gone by the time the test looks, and returns the answer the test put in the record.
int RecordBox(const char* caption, const char* text, void* user) {
  Recorded* r = static_cast<Recorded*>(user);
  r->caption = caption;
  r->text = text;
  ++r->calls;
  return r->answer;
}

TEST(ErrorBox, HookAnswersRetryAndIgnoreAndSeesOurFileInTheCaption) {
  Recorded r;
  // The hook gets a pointer to a local variable, so it must be removed before this test returns;
  // the last line does that.
  OS_SetErrorBoxHook(RecordBox, &r);
  for (int answer : {OS_ERRORBOX_IGNORE, OS_ERRORBOX_RETRY}) {
    r.answer = answer;
    EXPECT_EQ(OS_ERRORBOX("broken data\n"), answer);
  }
  EXPECT_EQ(r.calls, 2);
  EXPECT_EQ(r.text, "broken data\n");
  // Searching backwards from position 0 can match only at the start, so this is a prefix check:
  // the caption begins with the bare file name, without its folders.
  EXPECT_EQ(r.caption.rfind("test_crash.cpp, line ", 0), 0u) << r.caption;

  // The caption is cut to 1,023 characters.
  const std::string longName(2000, 'f');
  // The name alone fills the caption, so the line number that would follow it is cut off as well.
  OS_ErrorBox("x", longName.c_str(), 7);
  EXPECT_EQ(r.caption.size(), 1023u);
  EXPECT_EQ(r.caption, longName.substr(0, 1023));
  OS_SetErrorBoxHook(nullptr, nullptr);
}

TEST(ErrorBox, HeadlessAnswersFromTheEnvironmentAndLeavesAStderrLine) {
  setenv("BM2_HEADLESS", "1", 1);
  // The setting must match exactly. A missing value, or one that is not a known answer, falls back
  // to ignore; capitals and trailing text are not accepted as retry.
  const struct {
    const char* setting;
    int answer;
    const char* name;
  } cases[] = {{nullptr, OS_ERRORBOX_IGNORE, "ignore"},
               {"ignore", OS_ERRORBOX_IGNORE, "ignore"},
               {"retry", OS_ERRORBOX_RETRY, "retry"},
               {"RETRY; rm -rf", OS_ERRORBOX_IGNORE, "ignore"}};
  for (const auto& c : cases) {
    // The null case removes the variable, so that a value from outside or from an earlier case
    // can't decide it.
    if (c.setting) setenv("BM2_ERRORBOX_ANSWER", c.setting, 1);
    else unsetenv("BM2_ERRORBOX_ANSWER");
    testing::internal::CaptureStderr();
    EXPECT_EQ(OS_ErrorBox("bad file", "src/x/filemanagerimpl.cpp", 12), c.answer);
    // Compared in full, so one line is all that may be written: file name without folders, line,
    // text and the answer given.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("filemanagerimpl.cpp, line 12: bad file -> ") + c.name + "\n");
  }
  unsetenv("BM2_ERRORBOX_ANSWER");
}

TEST(ErrorBox, WithoutADisplayItAnswersAtOnce) {
  // Copied into a string before the variable is removed, because the pointer from getenv need not
  // stay valid after that.
  const std::string display = getenv("DISPLAY") ? getenv("DISPLAY") : "";
  // The headless setting goes too; with it set, the boxes would answer for that reason and the
  // missing display would not be tested.
  unsetenv("BM2_HEADLESS");
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  testing::internal::CaptureStderr();
  EXPECT_EQ(OS_ErrorBox("no screen", "os_errorbox_test.cpp", 3), OS_ERRORBOX_IGNORE);
  EXPECT_EQ(OS_MessageBox("note", "Info", OS_MSGBOX_INFO_OK), OS_MSGBOX_OK);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("os_errorbox_test.cpp, line 3: no screen -> ignore\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Info: note -> ok\n"), std::string::npos) << err;
  // Headless mode is switched on again before the display returns, so later tests in this process
  // can't open a real box.
  setenv("BM2_HEADLESS", "1", 1);
  if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
}

// The box's lines: a long path breaks after its separators, words after
// spaces, a word longer than a line anywhere; nothing is lost but the spaces
// a break takes, and no line is wider than the box.
TEST(ErrorBox, TextWrapsToTheBoxWidth) {
  // In the first case "/home/" would still fit behind "could not save", 21 of 24 columns, but the
  // break at the space wins. The path then breaks after ".local/" at 21, since "share/" would make
  // 27. All three line endings become one newline and the last one is dropped. "one two" fills its
  // 7 columns exactly, and the break takes both spaces.
  const struct {
    const char* text;
    int columns;
    const char* lines;
  } cases[] = {
      {"could not save /home/someone/.local/share/CorvellanWorks/roster.xml!", 24,
       "could not save\n/home/someone/.local/\nshare/CorvellanWorks/\nroster.xml!"},
      {"short\r\nlines stay\rapart\n", 40, "short\nlines stay\napart"},
      {"abcdefghijklmnopqrstuvwxyz", 10, "abcdefghij\nklmnopqrst\nuvwxyz"},
      {"one two  three", 7, "one two\nthree"},
  };
  for (const auto& c : cases) {
    char out[512];
    // The width is given in pixels: with 6 per character, a box of 24 columns is 144 wide.
    _OS_X11WrapFixed(c.text, 6, c.columns * 6, out, sizeof(out));
    EXPECT_STREQ(out, c.lines) << c.text;
  }
}

// ---------------------------------------------------------------------------
// Crash reports, as death tests: the child crashes, the parent reads what it left.

// Death-test children run the test body again in a fresh process with a
// temporary folder of their own: the parent's choice reaches them through
// the environment, one variable per folder name.
std::string FolderVariable(const char* name) { return std::string("BM2_TEST_CRASH_FOLDER_") + name; }

std::string MakeCrashFolder(const char* name) {
  const std::string variable = FolderVariable(name);
  // The parent finds no variable, makes the folder and sets it. The child runs the same body,
  // finds the variable inherited and returns the parent's folder, so both sides look at one place.
  // Call this before EXPECT_EXIT, with a name no other test uses.
  if (const char* inherited = getenv(variable.c_str())) return inherited;
  const std::string folder = bm2test::UseTempUserFolder() + "/" + name;
  mkdir(folder.c_str(), 0700);
  setenv(variable.c_str(), folder.c_str(), 1);
  return folder;
}

// remove handles files and empty folders alike. A result other than 0 ends the walk.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// In the child: the user folder the parent chose, the log opened when asked.
// The child dies without its exit clean-up, so its own temporary folder goes now.
void ChildUseFolder(const std::string& folder, bool openLog) {
  // FTW_DEPTH visits the contents before their folder, since a folder that isn't empty can't be
  // removed. FTW_PHYS keeps the walk from following links out of the tree.
  nftw(bm2test::TempDir().c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  snprintf(g_UserFolder, sizeof(g_UserFolder), "%s", folder.c_str());
  // Without this the crash handler finds no open log, which some tests need.
  if (openLog) g_Logger.Open((folder + "/log.txt").c_str());
}

// Carries the window and its context; nothing frees them, as the child that made them is killed by
// its crash.
struct GLWindow {
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
};

// A window with a cleared frame buffer current on this thread.
GLWindow ChildOpenGLWindow() {
  GLWindow w;
  // The exit codes 90 to 92 tell which step of the set-up failed. The tests expect death by a
  // signal, so such an exit fails them and shows its code.
  if (SDL_Init(SDL_INIT_VIDEO) != 0) _exit(90);
  w.window = SDL_CreateWindow("crash", 0, 0, 64, 48, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (!w.window) _exit(91);
  w.context = SDL_GL_CreateContext(w.window);
  if (!w.context) _exit(92);
  using ClearColorFn = void (*)(float, float, float, float);
  using ClearFn = void (*)(unsigned);
  // The GL functions are looked up through SDL, so the test needs no GL library of its own. This
  // works only after the context exists, which creating it also made current on this thread.
  reinterpret_cast<ClearColorFn>(SDL_GL_GetProcAddress("glClearColor"))(0.0f, 1.0f, 0.0f, 1.0f);
  reinterpret_cast<ClearFn>(SDL_GL_GetProcAddress("glClear"))(0x00004000);
  return w;
}

// Names come in the order the system gives, unsorted, without those that begin with a dot. A
// folder that can't be opened gives an empty list.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

// The one archive the crash left, and no loose crash files.
std::string TheArchive(const std::string& folder) {
  std::string zip;
  int archives = 0;
  for (const auto& n : FolderNames(folder)) {
    // Other files, such as the log, are passed over. The prefix has ten characters, so taking the
    // last four below can't run past the start of the name.
    if (n.rfind("CrashDump_", 0) != 0) continue;
    EXPECT_EQ(n.substr(n.size() - 4), ".zip") << "loose file " << n;
    if (n.substr(n.size() - 4) == ".zip") {
      zip = folder + "/" + n;
      ++archives;
    }
  }
  // ASSERT can't be used in a function that returns a value. With no archive the result is empty,
  // ReadZip then yields no entries, and the caller's own checks fail in turn.
  EXPECT_EQ(archives, 1);
  return zip;
}

// Returns name and contents in the order of the archive. The callers rely on that order: the log
// first when there is one, then the dump, then the screenshot.
std::vector<std::pair<std::string, std::string>> ReadZip(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> entries;
  unzFile zip = unzOpen64(path.c_str());
  if (!zip) return entries;
  for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
    char name[512];
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK) break;
    std::string data;
    // An entry that can't be opened is kept with empty data, so it still counts in the list of
    // extensions.
    if (unzOpenCurrentFile(zip) == UNZ_OK) {
      char chunk[4096];
      int got;
      while ((got = unzReadCurrentFile(zip, chunk, sizeof(chunk))) > 0) data.append(chunk, static_cast<size_t>(got));
      unzCloseCurrentFile(zip);
    }
    entries.emplace_back(name, data);
  }
  unzClose(zip);
  return entries;
}

std::vector<std::string> Extensions(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<std::string> out;
  // Cuts from the last dot, so the order and number of files can be compared without knowing the
  // time in their names. A name without a dot would make substr throw.
  for (const auto& e : entries) out.push_back(e.first.substr(e.first.rfind('.')));
  return out;
}

// Numbers carry no leading zeros: 3 July 2026, 14:05:09 gives 2026_7_3_14_5_9. The case from 1969
// is -3599 seconds, so times before 1970 must work too.
TEST(CrashName, LocalTimeTable) {
  const struct {
    int year, month, day, hour, minute, second;
    const char* name;
  } cases[] = {
      {2026, 7, 3, 14, 5, 9, "CrashDump_2026_7_3_14_5_9"},
      {2024, 2, 29, 23, 59, 59, "CrashDump_2024_2_29_23_59_59"},
      {2000, 1, 1, 0, 0, 0, "CrashDump_2000_1_1_0_0_0"},
      {1969, 12, 31, 23, 0, 1, "CrashDump_1969_12_31_23_0_1"},
      {2100, 3, 1, 12, 30, 0, "CrashDump_2100_3_1_12_30_0"},
  };
  for (const auto& c : cases) {
    struct tm t = {};
    // struct tm counts years from 1900 and months from 0.
    t.tm_year = c.year - 1900;
    t.tm_mon = c.month - 1;
    t.tm_mday = c.day;
    t.tm_hour = c.hour;
    t.tm_min = c.minute;
    t.tm_sec = c.second;
    char name[64];
    // timegm reads the fields as UTC, so the same fields must come back whatever the time zone of
    // the machine.
    OS_FormatCrashName(static_cast<int64_t>(timegm(&t)), name, sizeof(name));
    EXPECT_STREQ(name, c.name);
  }
  // Room for eleven characters and the terminator: the name for time 0 goes on with 970, but is
  // cut after "CrashDump_1".
  char small[12];
  OS_FormatCrashName(0, small, sizeof(small));
  EXPECT_STREQ(small, "CrashDump_1");
}

// An answer of abort must end the process inside the box. If the box returned, _exit(0) would give
// the wrong code. It is a chosen exit and not a crash, so although the handler is installed no
// archive may appear.
TEST(CrashHandler, ErrorBoxAbortExitsWithItsOwnCodeAndLeavesNoArchive) {
  const std::string folder = MakeCrashFolder("abort");
  EXPECT_EXIT(
      {
        ChildUseFolder(folder, true);
        OS_InstallCrashHandler();
        setenv("BM2_ERRORBOX_ANSWER", "abort", 1);
        OS_ERRORBOX("fatal\n");
        _exit(0);
      },
      testing::ExitedWithCode(EXIT_CODE_ABORTED), "test_crash.cpp, line [0-9]+: fatal\n -> abort");
  for (const auto& n : FolderNames(folder)) EXPECT_EQ(n.rfind("CrashDump_", 0), std::string::npos) << n;
}

TEST(CrashHandler, SegfaultOnTheMainThreadLeavesLogDumpAndScreenshot) {
  if (!bm2test::HaveDisplay()) GTEST_SKIP() << "no display";
  const std::string folder = MakeCrashFolder("main");
  EXPECT_EXIT(
      {
        ChildUseFolder(folder, true);
        g_Logger.Printf("before the crash\n");
        ChildOpenGLWindow();
        OS_InstallCrashHandler();
        OS_SetCrashSupportAddress("crashes@test.example");
        CrashTestFaultHere(nullptr);
      },
      testing::KilledBySignal(SIGSEGV), "Ooops, game crashed!.*crashes@test.example.*CrashDump_.*\\.zip");
  // From here the parent reads what the dead child left behind. The exact list in the next check
  // also guarantees that the indices used below exist.
  const auto entries = ReadZip(TheArchive(folder));
  ASSERT_EQ(Extensions(entries), (std::vector<std::string>{".txt", ".dmp", ".png"}));
  for (const auto& e : entries) EXPECT_EQ(e.first.find('/'), std::string::npos) << e.first;
  const std::string& log = entries[0].second;
  EXPECT_NE(log.find("before the crash"), std::string::npos);
  // The handler adds its own lines to the log before the log is packed, so they must be in the
  // archive's copy.
  EXPECT_NE(log.find("Crashing...printing some useful info:\n"), std::string::npos);
  // No texture hook was set, so both figures are zero.
  EXPECT_NE(log.find("Total Texture Memory: 0.0 MB in 0 textures\n"), std::string::npos);
  const std::string& dump = entries[1].second;
  EXPECT_NE(dump.find("Signal: SIGSEGV (11)"), std::string::npos) << dump;
  EXPECT_NE(dump.find("CrashTestFaultHere"), std::string::npos) << dump;
  EXPECT_NE(dump.find("Fault address: 0x0000000000000000"), std::string::npos);
  // Without a state hook the dump keeps its starting values, -1 for both states and 0 for the
  // editor.
  EXPECT_NE(dump.find("State: c_state: -1, g_state: -1, editor: 0"), std::string::npos);
  // The child did inherit a variable of this name, so finding it in the dump would show that the
  // environment had been written there.
  EXPECT_EQ(dump.find("BM2_TEST_CRASH_FOLDER"), std::string::npos) << "the dump holds no environment";
  // A PNG file carries these three letters from its second byte on.
  EXPECT_EQ(entries[2].second.compare(1, 3, "PNG"), 0);
}

// No log was opened and no GL context exists, so the dump is the only thing to pack.
TEST(CrashHandler, CrashBeforeTheLogOpensHasNoLogEntry) {
  const std::string folder = MakeCrashFolder("nolog");
  EXPECT_EXIT(
      {
        ChildUseFolder(folder, false);
        OS_InstallCrashHandler();
        CrashTestFaultHere(nullptr);
      },
      testing::KilledBySignal(SIGSEGV), "");
  EXPECT_EQ(Extensions(ReadZip(TheArchive(folder))), (std::vector<std::string>{".dmp"}));
}

// Opening the dump fails with error 2, ENOENT, as its folder is missing. The failure is shown in a
// message box that answers ok by itself, after which the closing crash message must still follow,
// and the process ends by its original signal.
TEST(CrashHandler, AnUnwritableDumpIsShownAndTheReportGoesOn) {
  const std::string folder = MakeCrashFolder("nodump");
  EXPECT_EXIT(
      {
        ChildUseFolder(folder, false);
        // The user folder vanished: no dump, no archive, but the report runs to its end.
        snprintf(g_UserFolder, sizeof(g_UserFolder), "%s/missing", folder.c_str());
        OS_InstallCrashHandler();
        CrashTestFaultHere(nullptr);
      },
      testing::KilledBySignal(SIGSEGV),
      "Minidump: CreateFile failed for file: .*/missing/CrashDump_.*\\.dmp\\.\rError: 2\n -> ok"
      ".*Ooops, game crashed!");
}

int g_ClientState = 5;
void ReportState(int* clientState, int* gameState, int* editor) {
  *clientState = g_ClientState;
  *gameState = 2;
  *editor = 1;
}
// 3 * 1048576 + 524288 bytes is 3.5 MB, a value that shows the report keeps the fraction.
void ReportTextures(uint64_t* bytes, int* count) {
  *bytes = 3 * 1048576 + 524288;
  *count = 12;
}

// The GL context is current on the main thread only, so the crashing worker has no frame buffer to
// read and the picture is left out. The join does not return, because the signal ends the whole
// process. Both hooks answer here, so their values replace the defaults in log and dump.
TEST(CrashHandler, CrashOnAWorkerThreadHasNoScreenshot) {
  if (!bm2test::HaveDisplay()) GTEST_SKIP() << "no display";
  const std::string folder = MakeCrashFolder("worker");
  EXPECT_EXIT(
      {
        ChildUseFolder(folder, true);
        ChildOpenGLWindow();
        OS_InstallCrashHandler();
        OS_SetCrashStateHook(ReportState);
        OS_SetCrashTextureHook(ReportTextures);
        std::thread worker([] { CrashTestFaultHere(nullptr); });
        worker.join();
      },
      testing::KilledBySignal(SIGSEGV), "");
  const auto entries = ReadZip(TheArchive(folder));
  ASSERT_EQ(Extensions(entries), (std::vector<std::string>{".txt", ".dmp"}));
  EXPECT_NE(entries[0].second.find("Total Texture Memory: 3.5 MB in 12 textures"), std::string::npos);
  EXPECT_NE(entries[1].second.find("State: c_state: 5, g_state: 2, editor: 1"), std::string::npos);
}

void FaultingStateHook(int*, int*, int*) { CrashTestFaultHere(nullptr); }

// The first signal is SIGBUS and the fault in the hook is SIGSEGV. Ending with SIGSEGV shows that
// the second fault killed the process and did not start a new report.
TEST(CrashHandler, AFaultInsideTheHandlerEndsTheProcess) {
  const std::string folder = MakeCrashFolder("nested");
  EXPECT_EXIT(
      {
        ChildUseFolder(folder, true);
        OS_InstallCrashHandler();
        OS_SetCrashStateHook(FaultingStateHook);
        raise(SIGBUS);
      },
      testing::KilledBySignal(SIGSEGV), "");
}

void StuckTextureHook(uint64_t*, int*) {
  // pause returns after a handled signal, so the loop puts the thread back to sleep and the hook
  // stays stuck.
  for (;;) pause();
}

// The limit is cut to one second to keep the test short. The process must still end with SIGFPE,
// the signal that began the report, and not with one of the watchdog's own.
TEST(CrashHandler, AStuckReportIsEndedByTheWatchdog) {
  const std::string folder = MakeCrashFolder("stuck");
  EXPECT_EXIT(
      {
        ChildUseFolder(folder, true);
        OS_InstallCrashHandler();
        OS_SetCrashWatchdogSeconds(1);
        OS_SetCrashTextureHook(StuckTextureHook);
        raise(SIGFPE);
      },
      testing::KilledBySignal(SIGFPE), "");
}

// A fault that lands while the log's lock is held (here: held by the faulting
// thread itself) must not stall the report until the watchdog.
TEST(CrashHandler, AFaultWhileTheLogIsLockedStillLeavesTheArchive) {
  // The mutex is not recursive and its holder is the thread now in the handler, so waiting for it
  // there would last for ever. The log's closing lines must reach the archive all the same.
  const std::string folder = MakeCrashFolder("loglocked");
  EXPECT_EXIT(
      {
        ChildUseFolder(folder, true);
        g_Logger.Printf("before the crash\n");
        OS_InstallCrashHandler();
        OS_SetCrashWatchdogSeconds(20);
        LoggerTestAccess::Lock().lock();
        CrashTestFaultHere(nullptr);
      },
      testing::KilledBySignal(SIGSEGV), "");
  const auto entries = ReadZip(TheArchive(folder));
  ASSERT_GE(entries.size(), 2u);
  EXPECT_NE(entries[0].second.find("Crashing...printing some useful info:"), std::string::npos);
}

// Runs in the test process itself. The first check expects no handler yet, which holds because the
// other tests here install theirs only in a child.
TEST(CrashHandler, AReplacedHandlerIsRestored) {
  bm2test::UseTempUserFolder();
  const std::string logPath = bm2test::TempDir() + "/check.txt";
  g_Logger.Open(logPath.c_str());
  EXPECT_EQ(OS_CheckCrashHandler(), 0) << "nothing to check before installation";
  ASSERT_TRUE(OS_InstallCrashHandler());
  EXPECT_EQ(OS_CheckCrashHandler(), 0);
  struct sigaction other;
  // Zeroing leaves the flags and the signal mask empty, so the replacement differs from the real
  // handler in its flags as well.
  memset(&other, 0, sizeof(other));
  other.sa_handler = SIG_IGN;
  sigaction(SIGSEGV, &other, nullptr);
  // Returns 1 for the handler it had to put back. The check further down returns 0 again, which
  // shows that the repair lasts.
  EXPECT_EQ(OS_CheckCrashHandler(), 1);
  struct sigaction now;
  sigaction(SIGSEGV, nullptr, &now);
  // sa_sigaction and sa_handler may share storage, so the handler's address means something only
  // when this flag is set.
  EXPECT_TRUE(now.sa_flags & SA_SIGINFO);
  EXPECT_EQ(now.sa_sigaction, OS_UnhandledExceptionFilter);
  // Without this flag the handler would run on the thread's own stack, and a stack overflow could
  // not be reported.
  EXPECT_TRUE(now.sa_flags & SA_ONSTACK);
  EXPECT_EQ(OS_CheckCrashHandler(), 0);
  // Closed first, so that the warning is in the file when it is read.
  g_Logger.Close();
  EXPECT_NE(bm2test::ReadFile(logPath).find("[Warning] OS_CheckCrashHandler(): the SIGSEGV handler was replaced"),
            std::string::npos);
}

// volatile, so the compiler can't work out whether or where the recursion ends. The limit of 2^30
// calls lies far beyond any normal stack.
volatile int g_DepthLimit = 1 << 30;

TEST(CrashHandler, StackOverflowIsReportedOnTheAlternateStack) {
  const std::string folder = MakeCrashFolder("overflow");
  EXPECT_EXIT(
      {
        ChildUseFolder(folder, false);
        OS_InstallCrashHandler();
        struct Recurse {
          static int Deep(int depth) {
            // Each call takes at least 4 KB of stack, so the limit would need about 4 TB and the
            // stack runs out long before.
            volatile char pad[4096];
            pad[0] = static_cast<char>(depth);
            // pad[0] is read after the inner call returns, so the frame must stay alive and the
            // recursion can't be turned into a loop.
            return depth > g_DepthLimit ? 0 : Deep(depth + 1) + pad[0];
          }
        };
        Recurse::Deep(0);
      },
      testing::KilledBySignal(SIGSEGV), "");
  EXPECT_EQ(Extensions(ReadZip(TheArchive(folder))), (std::vector<std::string>{".dmp"}));
}

}  // namespace
