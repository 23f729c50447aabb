#pragma once
// Pieces of program entry and start-up that need no other subsystem: the
// command line, the user folder, the banner and the system and memory
// reports (the crash report writes the memory report too).
#include <cstddef>
#include <cstdint>
#include <ctime>

constexpr int kMaxArguments = 100;
constexpr int kArgumentSize = 512;  // 511 bytes and the NUL

// At most 100 arguments of at most 511 bytes; more are dropped, longer ones cut.
struct sCommandLine {
  int count = 0;
  char args[kMaxArguments][kArgumentSize];
  char* argv[kMaxArguments + 1];  // argv[count] is null
};

// Splits a one-string command line: a space outside double quotes ends an
// argument, a space inside them is kept, the quotes stay in the argument, and
// two spaces in a row give an empty argument. An empty line gives none.
void Common_SplitCommandLine(const char* line, sCommandLine* out);
// The same bounds for arguments that arrive split.
void Common_CopyArguments(int argc, char* const* argv, sCommandLine* out);

// A lobby id: one or more decimal digits, nothing else, fitting 64 bits.
bool Common_ParseLobbyId(const char* text, uint64_t* id);
// The first "+connect_lobby" takes the next argument into the options'
// connectLobbyId; a missing or malformed id logs the error line and leaves it.
void Common_ReadConnectLobby(int argc, char* const* argv);

// "%s/%s/%s" of the user's data folder ($XDG_DATA_HOME when absolute, else
// $HOME/.local/share), "CorvellanWorks" and "Brackenmoor2". False when there
// is no usable base or the path does not fit 511 bytes (never cut).
bool Common_BuildUserFolder(const char* xdgDataHome, const char* home, char* out, int size);
// Builds g_UserFolder and creates it (and the folders above it). Returns 0, or
// non-zero after a message on stderr.
int Common_MakeUserFolder(const char* xdgDataHome, const char* home);

// The files that make a folder named "data" the game's own: any other
// folder of that name (a user's, another program's) is passed over.
constexpr const char* kGameDataMarkers[] = {"gameplay_settings.xml", "ranks_and_xp_tables.xml"};
// True when "<folder>/data" holds every marker file.
bool Common_HasGameData(const char* folder);

// Finds the install folder, the one whose "data" holds the game's marker
// files, and makes it the working folder. In order: the working folder; its
// parent; then the folder of the executable (exePath; null reads
// /proc/self/exe) and each folder above it; last the source folder the build
// was made from (builtFrom; null or "" for none). False when none does: the
// working folder is left as it was and `tried` lists every folder looked at.
// (A folder that was found is not listed: the ones before it are.)
bool Common_FindInstallFolder(const char* exePath, const char* builtFrom, char* tried, size_t triedSize);

// The banner: rule, "Captain`s Log: h:m  d.m.y", rule and an empty line.
void Common_LogBanner(const struct tm& localTime);
// Version, command line, locale, user folder, operating system, CPU, memory.
void Common_LogSystemReport(int argc, char* const* argv, const char* osVersion);

struct sCpuInfo {
  char name[256] = {};
  int family = 0;
  int model = 0;
  int stepping = 0;
};
// Reads the first processor of a procfs "cpuinfo" text.
void Common_ParseCpuInfo(const char* text, sCpuInfo* out);
// The processor architecture number of a machine name ("x86_64" gives 9).
int Common_ArchitectureNumber(const char* machine);
// "Intel", "MIPS", ... "AMD64", "IA32/WIN64", else "0x%x" of the number.
void Common_ArchitectureName(int number, char* out, int size);

struct sMemoryStatus {
  uint32_t memoryLoad = 0;  // percent in use
  uint64_t totalPhys = 0;
  uint64_t availPhys = 0;
  uint64_t totalPageFile = 0;
  uint64_t availPageFile = 0;
  uint64_t totalVirtual = 0;
  uint64_t availVirtual = 0;
};
// Reads a procfs "meminfo" text: physical memory, the swap as the paging
// file, and the two together as virtual memory. False when the totals are
// missing.
bool Common_ParseMemInfo(const char* text, sMemoryStatus* out);
// The whole status of this process and machine; all zero when unreadable.
bool Common_QueryMemoryStatus(sMemoryStatus* out);
void Common_LogMemoryStatus(const sMemoryStatus& status);
void Common_LogMemoryReport();
