/*
 * Does the work a process needs before the game proper: takes in the command line, creates the
 * user folder, finds the folder holding the game data and logs what machine it runs on. The folder
 * searches change state for the whole process: a successful install search leaves the working
 * directory at the data's parent, and a created user folder is stored in g_UserFolder. The system
 * report prints that folder, so it belongs after the user folder step. The /proc parsers take
 * plain text and accept null for an unreadable file, which keeps reading apart from parsing.
 */
#include "core/startup.h"

#include "core/exitcodes.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/options.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {
// Arguments beyond kMaxArguments are dropped and long ones are cut to kArgumentSize - 1
// characters, both silently. The argv entry after the last argument is kept null, as in main's
// argv, so argv needs one slot more than kMaxArguments.
void AddArgument(sCommandLine* out, const char* text, size_t length) {
  if (out->count >= kMaxArguments) return;
  if (length > kArgumentSize - 1) length = kArgumentSize - 1;
  char* arg = out->args[out->count];
  memcpy(arg, text, length);
  arg[length] = 0;
  out->argv[out->count] = arg;
  ++out->count;
  out->argv[out->count] = nullptr;
}

void ResetCommandLine(sCommandLine* out) {
  out->count = 0;
  out->argv[0] = nullptr;
}

// Reads a small procfs file into buf (NUL-terminated); false when unreadable.
bool ReadTextFile(const char* path, char* buf, size_t size) {
  // Reads up to size - 1 bytes instead of asking for the length first, because procfs files report
  // a size of 0. A longer file is cut, and an empty one counts as unreadable.
  FILE* f = fopen(path, "r");
  if (!f) return false;
  const size_t n = fread(buf, 1, size - 1, f);
  buf[n] = 0;
  fclose(f);
  return n > 0;
}

// The value after "key:" on a line of a procfs text, or null. Keys match whole.
const char* FindField(const char* text, const char* key, const char* end = nullptr) {
  // After the key, only blanks may come before the colon. Looking for "model" therefore passes
  // over a "model name : ..." line, where an 'n' follows the blank, and goes on to the next line.
  const size_t keyLength = strlen(key);
  for (const char* line = text; line && *line && (!end || line < end);) {
    if (strncmp(line, key, keyLength) == 0) {
      const char* p = line + keyLength;
      while (*p == ' ' || *p == '\t') ++p;
      if (*p == ':') {
        ++p;
        while (*p == ' ' || *p == '\t') ++p;
        return p;
      }
    }
    // On the last line strchr gives null, which ends the loop. The returned value is not cut at
    // its line end, so callers stop at the newline themselves.
    line = strchr(line, '\n');
    if (line) ++line;
  }
  return nullptr;
}

// "<n> kB" of a meminfo field in bytes.
bool FieldBytes(const char* text, const char* key, uint64_t* bytes) {
  const char* p = FindField(text, key);
  if (!p) return false;
  char* end = nullptr;
  // strtoull reports overflow through errno and never clears it, so an old error would otherwise
  // reject a good number. For example "16384 kB" gives 16777216 bytes; the unit itself is not
  // checked.
  errno = 0;
  const unsigned long long kb = strtoull(p, &end, 10);
  if (end == p || errno != 0) return false;
  *bytes = static_cast<uint64_t>(kb) * 1024u;
  return true;
}

// Uses stat, so a symbolic link to a regular file counts too, while a folder of that name does
// not.
bool IsRegularFile(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Appends "folder" to a ", "-separated list, cut with "..." when full.
void AppendTried(char* list, size_t size, const char* folder) {
  if (size == 0) return;
  const size_t used = strlen(list);
  const int n = snprintf(list + used, size - used, "%s%s", used ? ", " : "", folder);
  // snprintf returns the length it wanted to write, so a result reaching size means the text was
  // cut. With size 10, adding "/bcdefgh" to "/a" leaves "/a, /bcde", and the last four bytes
  // become "..." with its terminator: "/a, /b...".
  if (n < 0 || used + static_cast<size_t>(n) >= size) {
    if (size > 4) memcpy(list + size - 4, "...", 4);
  }
}

// Creates the path one level at a time, like mkdir -p: "/a/b" makes "/a", then "/a/b". Levels that
// already exist are accepted, and new ones are open to the user alone. When mkdir fails, errno is
// left for the caller's message.
bool MakeFolders(const char* path) {
  char partial[kPathSize];
  const size_t length = strlen(path);
  if (length >= sizeof(partial)) return false;
  // Starts at 1 so that the leading slash of an absolute path does not produce an empty name.
  for (size_t i = 1; i <= length; ++i) {
    if (i == length || path[i] == '/') {
      memcpy(partial, path, i);
      partial[i] = 0;
      if (mkdir(partial, 0700) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}
}  // namespace

// Splits at spaces outside double quotes. The quote marks stay in the argument: a "b c" d gives
// three arguments, the second still quoted. Two spaces in a row, or one at the end, give an empty
// argument, and an unclosed quote runs to the end of the line.
void Common_SplitCommandLine(const char* line, sCommandLine* out) {
  ResetCommandLine(out);
  if (!line || !*line) return;
  bool quoted = false;
  const char* start = line;
  for (const char* p = line;; ++p) {
    // The terminator is handled like a separator so that the last argument is added before the
    // loop ends.
    if (*p == 0 || (*p == ' ' && !quoted)) {
      AddArgument(out, start, static_cast<size_t>(p - start));
      if (*p == 0) break;
      start = p + 1;
    } else if (*p == '"') {
      quoted = !quoted;
    }
  }
}

// Null entries are skipped, so later arguments move down and an index in out can differ from the
// one in argv.
void Common_CopyArguments(int argc, char* const* argv, sCommandLine* out) {
  ResetCommandLine(out);
  for (int i = 0; i < argc && argv; ++i)
    if (argv[i]) AddArgument(out, argv[i], strlen(argv[i]));
}

// Accepts decimal digits alone: no sign, blanks or trailing text. *id is written only on success.
bool Common_ParseLobbyId(const char* text, uint64_t* id) {
  if (!text || !*text) return false;
  uint64_t value = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(*p - '0');
    // Tests before multiplying, so value * 10 + digit cannot wrap. With value 1844674407370955161
    // a digit of 5 gives exactly UINT64_MAX and passes, while 6 lowers the limit by one and is
    // refused.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *id = value;
  return true;
}

// The first "+connect_lobby" decides: the search ends there even when its id is missing or
// unreadable, and the option then keeps its earlier value. Index 0, the program name, is skipped.
void Common_ReadConnectLobby(int argc, char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (!argv[i] || strcmp(argv[i], "+connect_lobby") != 0) continue;
    uint64_t id = 0;
    if (i + 1 < argc && Common_ParseLobbyId(argv[i + 1], &id))
      g_Options.connectLobbyId = id;
    else
      g_Logger.Printf("Error: Trying to parse steam connect_lobby cmd - cannot read lobby id!\n");
    return;
  }
}

// A relative or empty XDG_DATA_HOME is ignored in favour of HOME, as the XDG base directory rules
// ask. out is left untouched on failure.
bool Common_BuildUserFolder(const char* xdgDataHome, const char* home, char* out, int size) {
  if (!out || size <= 0) return false;
  char base[kPathSize];
  int n;
  if (xdgDataHome && xdgDataHome[0] == '/')
    n = snprintf(base, sizeof(base), "%s", xdgDataHome);
  else if (home && home[0] == '/')
    n = snprintf(base, sizeof(base), "%s/.local/share", home);
  else
    return false;
  // A cut base would name a different folder, so a path that does not fit is refused rather than
  // shortened.
  if (n < 0 || n >= static_cast<int>(sizeof(base))) return false;
  while (n > 1 && base[n - 1] == '/') base[--n] = 0;
  char folder[kPathSize * 2];
  // Trailing slashes are gone by now, except when the base is the root itself (n is 1). That is
  // replaced by an empty string so the result does not begin with "//".
  n = snprintf(folder, sizeof(folder), "%s/%s/%s", n == 1 ? "" : base, "CorvellanWorks", "Brackenmoor2");
  if (n < 0 || n >= kPathSize || n >= size) return false;
  memcpy(out, folder, static_cast<size_t>(n) + 1);
  return true;
}

// Returns 0 or an exit code for the process. Errors go to stderr, and g_UserFolder is set only
// once the folder exists.
int Common_MakeUserFolder(const char* xdgDataHome, const char* home) {
  char folder[kPathSize];
  if (!Common_BuildUserFolder(xdgDataHome, home, folder, sizeof(folder))) {
    fprintf(stderr,
            "Brackenmoor2: cannot place the user folder: set HOME (or XDG_DATA_HOME) to an absolute "
            "path whose user folder fits %d bytes\n",
            kPathSize - 1);
    return EXIT_CODE_USER_FOLDER;
  }
  if (!MakeFolders(folder)) {
    fprintf(stderr, "Brackenmoor2: cannot create the user folder %s: %s\n", folder, strerror(errno));
    return EXIT_CODE_USER_FOLDER;
  }
  memcpy(g_UserFolder, folder, strlen(folder) + 1);
  return 0;
}

// Each marker must be a regular file under folder/data; one missing marker rejects the folder.
// Null or empty means the current directory.
bool Common_HasGameData(const char* folder) {
  for (const char* marker : kGameDataMarkers) {
    char path[kPathSize + 64];
    const int n = snprintf(path, sizeof(path), "%s/data/%s", folder && folder[0] ? folder : ".", marker);
    if (n < 0 || n >= static_cast<int>(sizeof(path)) || !IsRegularFile(path)) return false;
  }
  return true;
}

namespace {
// The folder of the executable and each one above it.
bool FindAboveExecutable(const char* exePath, char* tried, size_t triedSize) {
  char folder[kPathSize];
  if (exePath) {
    // A path that cannot be resolved leaves folder empty, so no slash is found below and the
    // search fails without trying anything.
    if (!realpath(exePath, folder)) folder[0] = 0;
  } else {
    // readlink does not terminate its result, hence the spare byte and the terminator set by hand.
    const ssize_t n = readlink("/proc/self/exe", folder, sizeof(folder) - 1);
    folder[n > 0 ? n : 0] = 0;
  }
  char* slash = strrchr(folder, '/');
  if (!slash) return false;
  // Each round cuts the last path component. For "/opt/game/bin/app" it tries "/opt/game/bin",
  // "/opt/game", "/opt" and then "/", where the emptied string stands for the root and ends the
  // search.
  for (;;) {
    *slash = 0;
    const char* dir = folder[0] ? folder : "/";
    if (Common_HasGameData(dir) && chdir(dir) == 0) return true;
    AppendTried(tried, triedSize, dir);
    if (!folder[0]) return false;
    slash = strrchr(folder, '/');
    if (!slash) return false;
  }
}
}  // namespace

// On success the working directory is the folder that holds "data", so relative data paths work
// from then on. On failure it is unchanged, and tried lists the folders looked at, in order, for
// an error message.
bool Common_FindInstallFolder(const char* exePath, const char* builtFrom, char* tried, size_t triedSize) {
  if (tried && triedSize) tried[0] = 0;
  char here[kPathSize];
  if (!getcwd(here, sizeof(here))) here[0] = 0;
  // Today's layout first: tests and tools run from a folder holding "data".
  // Any other folder named "data" is not ours: only the marker files count.
  if (Common_HasGameData(".")) return true;
  AppendTried(tried, triedSize, here[0] ? here : ".");
  if (Common_HasGameData("..") && chdir("..") == 0) return true;
  char parent[kPathSize];
  AppendTried(tried, triedSize, realpath("..", parent) ? parent : "..");

  // Then beside the executable and up through the tree it was built in.
  if (FindAboveExecutable(exePath, tried, triedSize)) return true;

  // A build folder outside the source tree: the tree it was built from.
  if (!builtFrom || !builtFrom[0]) return false;
  if (Common_HasGameData(builtFrom) && chdir(builtFrom) == 0) return true;
  AppendTried(tried, triedSize, builtFrom);
  return false;
}

// tm_mon counts from 0 and tm_year from 1900, hence the additions. Numbers are not padded: 9:05 on
// 3 April 2024 prints as "9:5  3.4.2024".
void Common_LogBanner(const struct tm& localTime) {
  g_Logger.Printf("======================================================\n");
  g_Logger.Printf("Captain`s Log: %d:%d  %d.%d.%d\n", localTime.tm_hour, localTime.tm_min, localTime.tm_mday,
                  localTime.tm_mon + 1, localTime.tm_year + 1900);
  g_Logger.Printf("======================================================\n\n");
}

void Common_ParseCpuInfo(const char* text, sCpuInfo* out) {
  *out = sCpuInfo();
  if (!text) return;
  // Only the first processor's block (up to the first empty line).
  const char* end = strstr(text, "\n\n");
  // Without an empty line end is null and the whole text is searched. Fields that are not found
  // keep their sCpuInfo defaults.
  if (const char* p = FindField(text, "model name", end)) {
    size_t n = strcspn(p, "\n");
    if (n >= sizeof(out->name)) n = sizeof(out->name) - 1;
    memcpy(out->name, p, n);
    out->name[n] = 0;
  }
  if (const char* p = FindField(text, "cpu family", end)) out->family = atoi(p);
  if (const char* p = FindField(text, "model", end)) out->model = atoi(p);
  if (const char* p = FindField(text, "stepping", end)) out->stepping = atoi(p);
}

// Matches by prefix, so "armv7l" is found through "arm" and gives 5. Unknown machines give 0xFFFF.
int Common_ArchitectureNumber(const char* machine) {
  if (!machine) return 0xFFFF;
  struct sArch {
    const char* prefix;
    int number;
  };
  // The first match wins, so longer names must come before their own prefixes: "x86_64" before
  // "x86", and "arm64" before "arm".
  static const sArch kArchs[] = {
      {"x86_64", 9}, {"amd64", 9}, {"i386", 0}, {"i486", 0}, {"i586", 0}, {"i686", 0}, {"x86", 0},
      {"aarch64", 12}, {"arm64", 12}, {"arm", 5}, {"mips", 1}, {"alpha", 2}, {"ppc", 3},
      {"powerpc", 3}, {"sh", 4}, {"ia64", 6},
  };
  for (const sArch& a : kArchs)
    if (strncmp(machine, a.prefix, strlen(a.prefix)) == 0) return a.number;
  return 0xFFFF;
}

// Numbers outside the name table print in hexadecimal: 9 gives "AMD64", but 12, the number for
// aarch64, gives "0xc".
void Common_ArchitectureName(int number, char* out, int size) {
  static const char* const kNames[] = {"Intel", "MIPS", "Alpha", "PPC",  "SHx",       "ARM",
                                       "IA64",  "Alpha64", "MSIL", "AMD64", "IA32/WIN64"};
  if (number >= 0 && number <= 10)
    snprintf(out, static_cast<size_t>(size), "%s", kNames[number]);
  else
    snprintf(out, static_cast<size_t>(size), "0x%x", static_cast<unsigned>(number));
}

void Common_LogSystemReport(int argc, char* const* argv, const char* osVersion) {
  g_Logger.Printf("Version: %s %s (%s)\n", "Brackenmoor2", "0.1", "STEAM");
  for (int i = 0; i < argc; ++i) g_Logger.Printf("Command line %d: %s\n", i, argv[i] ? argv[i] : "");
  // A null locale asks for the current setting without changing it.
  const char* locale = setlocale(LC_CTYPE, nullptr);
  g_Logger.Printf("Current locale: %s\n", locale ? locale : "");
  g_Logger.Printf("Savegames folder: %s\n", g_UserFolder);
  g_Logger.Printf("Operating system: %s\n", osVersion ? osVersion : "");

  // Static to keep 64 KB off the stack, so this function must not run on two threads at once. A
  // longer cpuinfo is cut, which does little harm because only the first processor's block is
  // used.
  static char cpuText[65536];
  sCpuInfo cpu;
  Common_ParseCpuInfo(ReadTextFile("/proc/cpuinfo", cpuText, sizeof(cpuText)) ? cpuText : nullptr, &cpu);
  utsname system;
  const char* machine = uname(&system) == 0 ? system.machine : "";
  char arch[32];
  Common_ArchitectureName(Common_ArchitectureNumber(machine), arch, sizeof(arch));
  char text[512];
  snprintf(text, sizeof(text), "%s (architecture=%s level=%d model=%d stepping=%d)", cpu.name, arch, cpu.family,
           cpu.model, cpu.stepping);
  g_Logger.Printf("CPU: %s\n", text);
  Common_LogMemoryReport();
}

// Needs a nonzero MemTotal, which is also the divisor below; other missing fields count as 0. out
// is reset even when this returns false.
bool Common_ParseMemInfo(const char* text, sMemoryStatus* out) {
  *out = sMemoryStatus();
  if (!text) return false;
  uint64_t total = 0, avail = 0, swapTotal = 0, swapFree = 0;
  if (!FieldBytes(text, "MemTotal", &total) || total == 0) return false;
  // Older kernels have no MemAvailable, so MemFree stands in, though it leaves out memory the
  // kernel could reclaim.
  if (!FieldBytes(text, "MemAvailable", &avail) && !FieldBytes(text, "MemFree", &avail)) avail = 0;
  // Keeps total - avail from wrapping below zero. The load is rounded down: 16000 kB in total with
  // 4000 kB available gives 75.
  if (avail > total) avail = total;
  out->totalPhys = total;
  out->availPhys = avail;
  out->memoryLoad = static_cast<uint32_t>((total - avail) * 100 / total);
  // The paging file is the swap; virtual memory is what both hold together.
  if (FieldBytes(text, "SwapTotal", &swapTotal)) {
    if (!FieldBytes(text, "SwapFree", &swapFree) || swapFree > swapTotal) swapFree = 0;
    out->totalPageFile = swapTotal;
    out->availPageFile = swapFree;
  }
  out->totalVirtual = total + out->totalPageFile;
  out->availVirtual = avail + out->availPageFile;
  return true;
}

bool Common_QueryMemoryStatus(sMemoryStatus* out) {
  char text[8192];
  return Common_ParseMemInfo(ReadTextFile("/proc/meminfo", text, sizeof(text)) ? text : nullptr, out);
}

// Shifting by 20 turns bytes into whole megabytes of 1048576 bytes, rounded down, so anything
// under one prints as 0.
void Common_LogMemoryStatus(const sMemoryStatus& s) {
  g_Logger.Printf("----------------------------------------------\n");
  g_Logger.Printf("MEMORY REPORT :\n");
  g_Logger.Printf("%6u percent of memory in use\n", s.memoryLoad);
  g_Logger.Printf("%6u MB total physical memory\n", static_cast<unsigned>(s.totalPhys >> 20));
  g_Logger.Printf("%6u MB free physical memory\n", static_cast<unsigned>(s.availPhys >> 20));
  g_Logger.Printf("%6u MB total paging file\n", static_cast<unsigned>(s.totalPageFile >> 20));
  g_Logger.Printf("%6u MB free paging file\n", static_cast<unsigned>(s.availPageFile >> 20));
  g_Logger.Printf("%6u MB total virtual memory\n", static_cast<unsigned>(s.totalVirtual >> 20));
  g_Logger.Printf("%6u MB free virtual memory\n", static_cast<unsigned>(s.availVirtual >> 20));
}

void Common_LogMemoryReport() {
  sMemoryStatus status;
  // A failed query still logs the full report, with default values.
  if (!Common_QueryMemoryStatus(&status)) status = sMemoryStatus();
  Common_LogMemoryStatus(status);
}
