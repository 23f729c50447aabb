// Program entry pieces: command line, lobby id, user folder, banner and the
// system and memory reports.
#include "core/startup.h"

#include "core/globals.h"
#include "core/log.h"
#include "core/options.h"
#include "core/os.h"

#include "harness/bm2_test.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <memory>
#include <string>
#include <vector>

namespace {
// Read by this file's static initialiser, which runs before the kernel's own
// (test files come first on the link line).
const uint64_t g_EarlyClock = OS_GetTimeMicroseconds();

// Copies the arguments out as strings so that a whole command line compares in one go. The slot
// after the last argument must be null; for the empty line that is argv[0] itself.
std::vector<std::string> Args(const sCommandLine& c) {
  std::vector<std::string> out;
  for (int i = 0; i < c.count; ++i) out.emplace_back(c.argv[i]);
  EXPECT_EQ(c.argv[c.count], nullptr);
  return out;
}

// Opens the global log in a fresh user folder; returns the file's path.
std::string OpenGlobalLog() {
  const std::string folder = bm2test::UseTempUserFolder();
  const std::string path = folder + "/log.txt";
  EXPECT_TRUE(g_Logger.Open(path.c_str()));
  return path;
}

// The log's lines without their headers.
std::vector<std::string> Messages(const std::string& path) {
  // Drops a leading UTF-8 byte order mark and cuts each line after its first " - ". Only the first
  // one ends the header, so a message that holds " - " itself, such as the connect_lobby error,
  // stays whole. A line without the separator is returned as it is.
  std::string content = bm2test::ReadFile(path);
  if (content.compare(0, 3, "\xEF\xBB\xBF") == 0) content.erase(0, 3);
  std::vector<std::string> out;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    const size_t dash = line.find(" - ");
    out.push_back(dash == std::string::npos ? line : line.substr(dash + 3));
    start = end + 1;
  }
  return out;
}
}  // namespace

// A space outside quotes ends an argument, so two in a row give an empty one and a trailing space
// gives an empty last one. Quotes only switch that rule off and on: they stay in the text, may
// start in the middle of an argument, and an unclosed one runs to the end of the line.
TEST(CommandLine, SplitKeepsQuotesAndEmptyArguments) {
  struct {
    const char* line;
    std::vector<std::string> args;
  } const kCases[] = {
      {"game.exe", {"game.exe"}},
      {"game.exe +connect_lobby 42", {"game.exe", "+connect_lobby", "42"}},
      {"game.exe \"C:/My Games/x\" b", {"game.exe", "\"C:/My Games/x\"", "b"}},
      {"a  b", {"a", "", "b"}},
      {"a ", {"a", ""}},
      {"a\"b c\"d e", {"a\"b c\"d", "e"}},
      {"\"open quote a b", {"\"open quote a b"}},
      {"", {}},
  };
  // One object serves the whole table, so each split must replace what the previous one left: the
  // last row expects no arguments right after a row that stored one.
  auto c = std::make_unique<sCommandLine>();
  for (const auto& k : kCases) {
    Common_SplitCommandLine(k.line, c.get());
    EXPECT_EQ(Args(*c), k.args) << k.line;
  }
}

TEST(CommandLine, BoundsOfCountAndLength) {
  auto c = std::make_unique<sCommandLine>();
  // 150 arguments: the first 100 are kept.
  std::string line;
  for (int i = 0; i < 150; ++i) line += (i ? " " : "") + std::to_string(i);
  Common_SplitCommandLine(line.c_str(), c.get());
  ASSERT_EQ(c->count, kMaxArguments);
  EXPECT_STREQ(c->argv[99], "99");

  // A 600-byte argument is cut to 511; the next one is whole.
  const std::string longArg(600, 'L');
  // The 89 bytes beyond the limit are discarded. Carried over, they would form an argument of
  // their own and the count would be 4.
  Common_SplitCommandLine(("x " + longArg + " y").c_str(), c.get());
  ASSERT_EQ(c->count, 3);
  EXPECT_EQ(std::string(c->argv[1]), longArg.substr(0, 511));
  EXPECT_STREQ(c->argv[2], "y");

  // The same bounds for arguments that arrive split.
  std::vector<std::string> many(150, "arg");
  many[1] = longArg;
  std::vector<char*> argv;
  for (auto& s : many) argv.push_back(s.data());
  Common_CopyArguments(static_cast<int>(argv.size()), argv.data(), c.get());
  ASSERT_EQ(c->count, kMaxArguments);
  EXPECT_EQ(strlen(c->argv[1]), 511u);
  // The terminator comes after the full 100 arguments, so argv needs room for kMaxArguments + 1
  // pointers.
  EXPECT_EQ(c->argv[kMaxArguments], nullptr);
}

// Only digits are accepted: no sign, leading space, hex prefix or trailing letter. The range is
// the full 64 bits, so 18446744073709551615 passes and the next number fails instead of wrapping
// to 0.
TEST(CommandLine, LobbyIdIsStrictDecimal) {
  struct {
    const char* text;
    bool ok;
    uint64_t id;
  } const kCases[] = {
      {"109775241021923456", true, 109775241021923456ull},
      {"0", true, 0},
      {"18446744073709551615", true, UINT64_MAX},
      {"18446744073709551616", false, 0},
      {"99999999999999999999999", false, 0},
      {"-1", false, 0},
      {"+5", false, 0},
      {"12a", false, 0},
      {"0x10", false, 0},
      {" 12", false, 0},
      {"", false, 0},
  };
  for (const auto& k : kCases) {
    // 777 shows whether the output was written: a refused text must leave it alone, while "0" must
    // really store 0.
    uint64_t id = 777;
    EXPECT_EQ(Common_ParseLobbyId(k.text, &id), k.ok) << k.text;
    EXPECT_EQ(id, k.ok ? k.id : 777u) << k.text;
  }
}

// The scan starts at index 1 and stops at the first +connect_lobby, compared with case. If the
// text after it cannot be read, a later valid pair is not tried: "abc" followed by another
// +connect_lobby 7 gives an error and id 0.
TEST(CommandLine, ConnectLobbyTakesTheFirstOccurrence) {
  const std::string path = OpenGlobalLog();
  const std::string kError = "Error: Trying to parse steam connect_lobby cmd - cannot read lobby id!";
  struct {
    std::vector<std::string> args;
    uint64_t id;
    bool error;
  } const kCases[] = {
      {{"game", "+connect_lobby", "123"}, 123, false},
      {{"game", "x", "+connect_lobby", "5", "+connect_lobby", "7"}, 5, false},
      {{"game", "+connect_lobby"}, 0, true},
      {{"game", "+connect_lobby", "abc", "+connect_lobby", "7"}, 0, true},
      {{"game", "+connect_lobby", "18446744073709551616"}, 0, true},
      {{"+connect_lobby", "9"}, 0, false},  // the program path is never read
      {{"game", "+CONNECT_LOBBY", "9"}, 0, false},
  };
  for (const auto& k : kCases) {
    // The option is global; clearing it keeps the 5 of the second row from being taken for a
    // result of the third.
    g_Options.connectLobbyId = 0;
    // The log keeps growing over the rows, so this count is also the index of the first line this
    // row writes.
    const size_t before = Messages(path).size();
    std::vector<std::string> args = k.args;
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    Common_ReadConnectLobby(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(g_Options.connectLobbyId, k.id) << k.args.size();
    const auto lines = Messages(path);
    EXPECT_EQ(lines.size() > before, k.error) << k.args.size();
    if (k.error) {
      EXPECT_EQ(lines[before], kError);
    }
  }
}

// The data is looked for in the working folder, its parent, beside the
// executable and up from it, and last in the source tree the build records:
// a build folder outside the tree still finds the tree's data, and only a
// folder with the marker files counts.
TEST(InstallFolder, TheSourceTreeTheBuildRecordsComesLast) {
  char base[PATH_MAX];
  // getcwd returns a path with symbolic links resolved, so the base is resolved too; otherwise a
  // linked temp folder would make the comparisons below fail.
  ASSERT_NE(realpath(bm2test::TempDir().c_str(), base), nullptr);
  const std::string t = base;
  bm2test::MakeDataFolder(t + "/src");
  ASSERT_TRUE(bm2test::WriteFile(t + "/src/out/bin/game", ""));       // a build folder inside the tree
  ASSERT_TRUE(bm2test::WriteFile(t + "/plain/data/readme.txt", ""));  // a "data" without the markers
  ASSERT_TRUE(bm2test::WriteFile(t + "/out/bin/game", ""));           // a build folder outside it
  ASSERT_TRUE(bm2test::WriteFile(t + "/run/sub/keep", ""));
  // Folders are listed in the order tried, and the one that matches is not added. So the first row
  // ends in "/" although t/src was found, the third adds t/plain because it was tried in vain, and
  // the fourth stops at t/src/out, one step below its match. An empty builtFrom adds nothing.
  struct {
    const char* name;
    std::string exe, builtFrom;
    std::string found;      // "" when none is
    std::string lastTried;  // the end of the list of folders looked at
  } const kCases[] = {
      {"outside build, tree recorded", t + "/out/bin/game", t + "/src", t + "/src", "/"},
      {"outside build, no tree recorded", t + "/out/bin/game", "", "", "/"},
      {"the recorded folder has no markers", t + "/out/bin/game", t + "/plain", "", "/, " + t + "/plain"},
      {"inside build: found up from the executable", t + "/src/out/bin/game", t + "/plain", t + "/src",
       t + "/src/out"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A successful search leaves the process in the folder it found, so each row has to go back to
    // the same start.
    ASSERT_EQ(chdir((t + "/run/sub").c_str()), 0);
    char tried[4096];
    EXPECT_EQ(Common_FindInstallFolder(c.exe.c_str(), c.builtFrom.c_str(), tried, sizeof(tried)),
              !c.found.empty());
    char here[PATH_MAX];
    ASSERT_NE(getcwd(here, sizeof(here)), nullptr);
    EXPECT_EQ(std::string(here), c.found.empty() ? t + "/run/sub" : c.found);
    const std::string list = tried;
    EXPECT_EQ(list.rfind(t + "/run/sub, " + t + "/run, ", 0), 0u) << list;
    // Guards the subtraction below, which would wrap for a list shorter than the expected ending.
    ASSERT_GE(list.size(), c.lastTried.size());
    EXPECT_EQ(list.substr(list.size() - c.lastTried.size()), c.lastTried) << list;
  }
}

TEST(UserFolder, PathFromTheEnvironment) {
  const std::string tooLong = "/" + std::string(489, 'a');  // 518 bytes with the two folders
  // 511 bytes exactly fit; one more does not.
  const std::string fit = "/" + std::string(511 - 1 - 28, 'b');
  // An absolute xdg wins and loses its trailing slash; null, empty or relative falls back to home
  // plus /.local/share, and home must be absolute too. A path that is too long is a failure and
  // not a reason to fall back: the tooLong row has a usable home and still fails.
  struct {
    const char* xdg;
    const char* home;
    bool ok;
    std::string folder;
  } const kCases[] = {
      {"/data/xdg", "/home/u", true, "/data/xdg/CorvellanWorks/Brackenmoor2"},
      {"/data/xdg/", "/home/u", true, "/data/xdg/CorvellanWorks/Brackenmoor2"},
      {"relative/xdg", "/home/u", true, "/home/u/.local/share/CorvellanWorks/Brackenmoor2"},
      {"", "/home/u", true, "/home/u/.local/share/CorvellanWorks/Brackenmoor2"},
      {nullptr, "/home/u", true, "/home/u/.local/share/CorvellanWorks/Brackenmoor2"},
      {nullptr, nullptr, false, ""},
      {nullptr, "relative/home", false, ""},
      {tooLong.c_str(), "/home/u", false, ""},
      {fit.c_str(), "/home/u", true, fit + "/CorvellanWorks/Brackenmoor2"},
  };
  for (const auto& k : kCases) {
    // The preset text proves that a failed call leaves the buffer as it was.
    char out[kPathSize] = "untouched";
    EXPECT_EQ(Common_BuildUserFolder(k.xdg, k.home, out, sizeof(out)), k.ok) << (k.xdg ? k.xdg : "null");
    EXPECT_EQ(std::string(out), k.ok ? k.folder : "untouched");
  }
  // Ties the literal 28 to the two folders: "/CorvellanWorks" has 15 bytes and "/Brackenmoor2" 13,
  // and 483 + 28 = 511.
  EXPECT_EQ(fit.size() + 28, 511u);

  // Creates every missing folder above it.
  const std::string base = bm2test::TempDir() + "/new/xdg";
  ASSERT_EQ(Common_MakeUserFolder(base.c_str(), nullptr), 0);
  EXPECT_EQ(std::string(g_UserFolder), base + "/CorvellanWorks/Brackenmoor2");
  struct stat st;
  EXPECT_EQ(stat(g_UserFolder, &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // A failed call keeps the folder set before, so g_UserFolder still names one that exists.
  EXPECT_NE(Common_MakeUserFolder(tooLong.c_str(), nullptr), 0);
  EXPECT_EQ(std::string(g_UserFolder), base + "/CorvellanWorks/Brackenmoor2");
}

TEST(SystemReport, ArchitectureAndProcessor) {
  struct {
    const char* machine;
    const char* name;
  } const kArchs[] = {
      {"x86_64", "AMD64"}, {"i686", "Intel"}, {"armv7l", "ARM"}, {"aarch64", "0xc"},
      {"ia64", "IA64"},    {"mips64", "MIPS"}, {"riscv64", "0xffff"},
  };
  // The name is found in two steps, machine to number to name. A number without a name is printed
  // in hex: aarch64 becomes 12 and so "0xc", and riscv64, which is not recognised, becomes 0xffff.
  for (const auto& a : kArchs) {
    char name[32];
    Common_ArchitectureName(Common_ArchitectureNumber(a.machine), name, sizeof(name));
    EXPECT_STREQ(name, a.name) << a.machine;
  }
  const char* const kNames[] = {"Intel", "MIPS", "Alpha", "PPC", "SHx", "ARM", "IA64",
                                "Alpha64", "MSIL", "AMD64", "IA32/WIN64", "0xb"};
  for (int i = 0; i < 12; ++i) {
    char name[32];
    Common_ArchitectureName(i, name, sizeof(name));
    EXPECT_STREQ(name, kNames[i]);
  }

  // Two processors with different values: the first block must win. "model" and "model name" share
  // a beginning, so keys have to be compared whole, without the tabs that pad them.
  const char* kCpuInfo =
      "processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 85\n"
      "model name\t: Intel(R) Xeon(R) Gold 6138 CPU @ 2.00GHz\nstepping\t: 4\n\n"
      "processor\t: 1\ncpu family\t: 7\nmodel\t\t: 1\nmodel name\t: Other\nstepping\t: 9\n";
  sCpuInfo cpu;
  Common_ParseCpuInfo(kCpuInfo, &cpu);
  EXPECT_STREQ(cpu.name, "Intel(R) Xeon(R) Gold 6138 CPU @ 2.00GHz");
  EXPECT_EQ(cpu.family, 6);
  EXPECT_EQ(cpu.model, 85);
  EXPECT_EQ(cpu.stepping, 4);
  // Parsing into the same struct must clear it: text without fields gives an empty name and 0, not
  // the values of the previous call.
  Common_ParseCpuInfo("garbage without fields", &cpu);
  EXPECT_STREQ(cpu.name, "");
  EXPECT_EQ(cpu.family, 0);
}

TEST(SystemReport, MemoryReportLines) {
  const char* kMemInfo =
      "MemTotal:       16384000 kB\nMemFree:         1000000 kB\nMemAvailable:    4096000 kB\n"
      "SwapTotal:       2048000 kB\nSwapFree:         1024000 kB\nCommitLimit:    20480000 kB\n";
  sMemoryStatus s;
  ASSERT_TRUE(Common_ParseMemInfo(kMemInfo, &s));
  // The load comes from MemAvailable, not MemFree: (16384000 - 4096000) / 16384000 = 75 percent,
  // where MemFree would give about 93.
  EXPECT_EQ(s.memoryLoad, 75u);
  EXPECT_EQ(s.totalPhys, 16384000ull * 1024);
  EXPECT_EQ(s.availPhys, 4096000ull * 1024);
  EXPECT_FALSE(Common_ParseMemInfo("nothing here", &s));
  EXPECT_EQ(s.totalPhys, 0u);

  const std::string path = OpenGlobalLog();
  // The failed parse above zeroed the struct, so it has to be filled again before it is logged.
  ASSERT_TRUE(Common_ParseMemInfo(kMemInfo, &s));
  Common_LogMemoryStatus(s);
  // Each line in the unit it names: the swap is the paging file, memory and
  // swap together the virtual memory.
  const std::vector<std::string> expected = {
      "----------------------------------------------",
      "MEMORY REPORT :",
      "    75 percent of memory in use",
      " 16000 MB total physical memory",
      "  4000 MB free physical memory",
      "  2000 MB total paging file",
      "  1000 MB free paging file",
      " 18000 MB total virtual memory",
      "  5000 MB free virtual memory",
  };
  // 16384000 kB / 1024 = 16000 MB, and the virtual total is 16000 + 2000 = 18000; CommitLimit,
  // 20000 MB, plays no part.
  EXPECT_EQ(Messages(path), expected);

  // A machine without swap, and free swap reported above its total.
  ASSERT_TRUE(Common_ParseMemInfo("MemTotal: 1024 kB\nMemAvailable: 2048 kB\nSwapTotal: 0 kB\nSwapFree: 8 kB\n", &s));
  // Available memory of 2048 kB is cut down to the total of 1024, and free swap to its total of 0;
  // otherwise the used part would come out negative.
  EXPECT_EQ(s.availPhys, s.totalPhys);
  EXPECT_EQ(s.totalPageFile, 0u);
  EXPECT_EQ(s.availPageFile, 0u);
  EXPECT_EQ(s.totalVirtual, 1024u * 1024);

  // The live query reads this machine.
  ASSERT_TRUE(Common_QueryMemoryStatus(&s));
  EXPECT_GT(s.totalPhys, 0u);
  EXPECT_LE(s.availPhys, s.totalPhys);
  EXPECT_LE(s.memoryLoad, 100u);
}

TEST(SystemReport, BannerAndReportTexts) {
  const std::string path = OpenGlobalLog();
  struct tm t = {};
  // tm_mon counts from 0 and tm_year from 1900, so 6 and 126 are printed as 7 and 2026. Hours and
  // minutes get no leading zero: 9:5.
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_mday = 3;
  t.tm_mon = 6;
  t.tm_year = 126;
  Common_LogBanner(t);
  std::string arg0 = "/opt/game/Brackenmoor2", arg1 = "+connect_lobby";
  char* argv[] = {arg0.data(), arg1.data()};
  Common_LogSystemReport(2, argv, "Linux 6.1 test");

  const auto lines = Messages(path);
  ASSERT_GE(lines.size(), 13u);
  const std::string rule(54, '=');
  EXPECT_EQ(lines[0], rule);
  EXPECT_EQ(lines[1], "Captain`s Log: 9:5  3.7.2026");
  EXPECT_EQ(lines[2], rule);
  EXPECT_EQ(lines[3], "");  // the banner ends with an empty line
  EXPECT_EQ(lines[4], "Version: Brackenmoor2 0.1 (STEAM)");
  EXPECT_EQ(lines[5], "Command line 0: /opt/game/Brackenmoor2");
  EXPECT_EQ(lines[6], "Command line 1: +connect_lobby");
  EXPECT_EQ(lines[7].rfind("Current locale: ", 0), 0u);
  EXPECT_EQ(lines[8], "Savegames folder: " + std::string(g_UserFolder));
  EXPECT_EQ(lines[9], "Operating system: Linux 6.1 test");
  EXPECT_EQ(lines[10].rfind("CPU: ", 0), 0u);
  EXPECT_NE(lines[10].find(" (architecture="), std::string::npos);
  EXPECT_NE(lines[10].find(" level="), std::string::npos);
  EXPECT_EQ(lines[11], "----------------------------------------------");
  EXPECT_EQ(lines[12], "MEMORY REPORT :");
}

// The clock must fix its zero on the first call, even one made before main, and not rely on
// another file's initialiser. One minute leaves room for a slow start but not for an unsigned
// value that wrapped.
TEST(EngineClock, WorksFromAnyStaticInitialiser) {
  // The very first reading is the zero, never a value wrapped below it.
  EXPECT_LT(g_EarlyClock, 60u * 1000000u);
  EXPECT_GE(OS_GetTimeMicroseconds(), g_EarlyClock);
}
