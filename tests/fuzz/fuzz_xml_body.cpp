/*
 * Turns each input into a file on disk and runs the game's own loader over it: the options loader,
 * or the reader of user or lobby records. The first input that passes the size test builds a
 * temporary folder, installs the platform and error box hooks and opens the rendezvous there;
 * later inputs reuse all of it and replace the files of earlier ones. What a record reader accepts
 * is then checked against fixed bounds, while a refused record passes unchecked. Options are
 * checked after every load, whatever the file held.
 */
#include "fuzz_xml_body.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/globals.h"
#include "core/options.h"
#include "core/os.h"
#include "services/steam/steamrendezvous.h"
#include "services/steam/steamtypes.h"

namespace {
constexpr size_t kMaxInput = 64 * 1024;
// Records name process 1 (always alive) and this heartbeat, so seeds stay live.
constexpr uint64_t kNowMs = 1000000;

// Aborts so that the fuzzer or the replay stops on the input at hand; unlike assert, it still
// works in a build with NDEBUG.
void Check(bool ok, const char* what) {
  if (ok) return;
  fprintf(stderr, "fuzz invariant broken: %s\n", what);
  abort();
}

int AnswerIgnore(const char*, const char*, void*) { return OS_ERRORBOX_IGNORE; }

// Fixed answers in place of the real display, so an input gives the same result on any machine.
// The desktop size here is also the upper bound that CheckOptions puts on the window, so the two
// must change together.
class FixedPlatform final : public IOptionsPlatform {
 public:
  bool GetDesktop(int* w, int* h, int* dx, int* dy) override {
    *w = 1920;
    *h = 1080;
    *dx = *dy = 96;
    return true;
  }
  int GetDisplayModes(sDisplayModeInfo* modes, int max) override {
    // With no room in the array, writing modes[0] would run past it.
    if (max < 1) return 0;
    modes[0] = {1280, 720, 60, 4};
    return 1;
  }
  bool ProbeAdapter(int*, char*, int, char*, int) override { return false; }
  void GetLanguageCode(char* code, int size) override { snprintf(code, static_cast<size_t>(size), "en"); }
};

// The result of remove is ignored and 0 returned, because any other value would end the nftw walk
// and leave the remaining entries behind.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}

struct sSetup {
  std::string folder;
  FixedPlatform platform;
  SteamRendezvous rendezvous;
};
// Stays allocated until the process ends, since RemoveFolder reads the folder's name from it at
// exit.
sSetup* g_Setup = nullptr;

void RemoveFolder() {
  // FTW_DEPTH visits a folder after its contents, so it is empty when removed; FTW_PHYS keeps the
  // walk from following symbolic links out of the tree.
  if (g_Setup) nftw(g_Setup->folder.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

sSetup& Setup() {
  if (g_Setup) return *g_Setup;
  g_Setup = new sSetup;
  // Memory-backed when there is one: every input is written, read and often
  // kept as ".bad" with a sync to disk, which a disk makes forty times slower.
  const char* tmp = getenv("TMPDIR");
  if (access("/dev/shm", W_OK) == 0) tmp = "/dev/shm";
  // A TMPDIR that is not absolute gives way to /tmp. mkdtemp then replaces the six X in place, so
  // from there on pattern holds the real name.
  std::string pattern = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/bm2fuzz-XXXXXX";
  Check(mkdtemp(pattern.data()) != nullptr, "temporary folder");
  g_Setup->folder = pattern;
  atexit(RemoveFolder);
  snprintf(g_UserFolder, sizeof(g_UserFolder), "%s", pattern.c_str());
  Options::SetPlatform(&g_Setup->platform);
  OS_SetErrorBoxHook(AnswerIgnore, nullptr);
  char reason[256];
  Check(g_Setup->rendezvous.Open((pattern + "/p2p").c_str(), reason, sizeof(reason)), "rendezvous folder");
  return *g_Setup;
}

// Written as the real writers do: a new file renamed over the old.
void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  const std::string temp = path + ".new";
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Check(fd >= 0, "write the input");
  Check(size == 0 || write(fd, data, size) == static_cast<ssize_t>(size), "write the input");
  close(fd);
  Check(rename(temp.c_str(), path.c_str()) == 0, "rename the input");
}

void CheckOptions() {
  const sOptions& o = g_Options;
  Check(o.mode >= 0 && o.mode <= 2, "mode");
  Check(o.vsync >= -1 && o.vsync <= 1, "vsync");
  Check(o.antialiasing >= 0 && o.antialiasing <= 4, "antialiasing");
  Check(o.ssao >= 0 && o.ssao <= 2, "ssao");
  Check(o.gore >= 0 && o.gore <= 4, "gore");
  Check(o.textureQuality >= 0 && o.textureQuality <= 1, "textureQuality");
  Check(o.maxFPS >= 1 && o.maxFPS <= 500, "maxFPS");
  // The limits are the 1920 by 1080 desktop of FixedPlatform.
  Check(o.width > 0 && o.width <= 1920 && o.height > 0 && o.height <= 1080, "window size");
  for (float v : {o.masterVolume, o.musicVolume, o.gameVolume}) Check(v >= 0.0f && v <= 1.0f, "volume");
  // memchr looks for the terminator inside the array itself, so text that fills the whole field
  // fails here instead of being read past its end.
  Check(memchr(o.uid, 0, sizeof(o.uid)) && o.uid[0], "uid");
  Check(memchr(o.language, 0, sizeof(o.language)) != nullptr, "language");
  for (const sModFolder& m : g_ActiveMods) Check(memchr(m.path, 0, sizeof(m.path)) && m.path[0], "mod path");
}

void CheckPairs(const std::vector<sSteamKeyValue>& pairs) {
  Check(pairs.size() <= static_cast<size_t>(kSteamMaxDataPairs), "pair count");
  for (const sSteamKeyValue& kv : pairs)
    Check(SteamData_IsValidKey(kv.key) && SteamData_IsValidValue(kv.value), "pair bounds");
}
}  // namespace

int Fuzz_XmlInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInput) return 0;
  sSetup& s = Setup();
  const int selector = data[0] % 3;
  ++data;
  --size;
  if (selector == 0) {
    WriteFile(s.folder + "/options.xml", data, size);
    Options::Load();
    CheckOptions();
    return 0;
  }
  // The account number is fixed, so each kind of record has a single file name, and the id asked
  // for below always matches that name.
  const uint64_t id = selector == 1 ? SteamId_Make(4242, kSteamAccountIndividual, 1) : SteamId_Make(4242, kSteamAccountLobby, 0);
  const std::string name = std::string(s.rendezvous.Path()) + (selector == 1 ? "/user-" : "/lobby-") + std::to_string(id);
  WriteFile(name, data, size);
  if (selector == 1) {
    sSteamUserRecord r;
    if (s.rendezvous.ReadUser(id, kNowMs, &r) == SteamRendezvous::kReadOk) {
      Check(r.id == id && r.pid >= 1 && r.port >= 1, "user fields");
      Check(memchr(r.name, 0, sizeof(r.name)) != nullptr, "user name");
      CheckPairs(r.presence);
    }
  } else {
    sSteamLobbyRecord r;
    if (s.rendezvous.ReadLobby(id, kNowMs, &r) == SteamRendezvous::kReadOk) {
      Check(r.id == id && SteamId_IsValidUser(r.owner), "lobby fields");
      Check(r.limit >= 1 && r.limit <= kSteamMaxLobbyMembers, "lobby limit");
      Check(!r.members.empty() && static_cast<int>(r.members.size()) <= r.limit, "lobby members");
      CheckPairs(r.data);
    }
  }
  return 0;
}
