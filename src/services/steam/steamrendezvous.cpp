/*
 * Lets game processes on one machine find each other through small XML files in a shared folder,
 * one per user and one per lobby. Open picks and checks a folder and keeps its descriptor, through
 * which the record files are then reached; without it, reads report missing and writes fail.
 * Writers build a whole record and swap it in under its name, so a reader does not meet half of
 * one. Readers check a file's identity against a cache, parse within bounds, then judge the record
 * by its process and heartbeat, and the files of ended games are removed on the way. The caches,
 * the sweep cursor and the parse resume point are plain members without a lock.
 */
#include "services/steam/steamrendezvous.h"

#include "core/globals.h"
#include "core/startup.h"
#include "core/utils_path.h"
#include "services/steam/steamtypes.h"
#include "core/xmlbounds.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <tinyxml2.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// Null means the real clock; the pointer is looked at on each SteamClock_NowMs call.
uint64_t (*g_TestClock)() = nullptr;

// A record is a few hundred bytes; 32 presence pairs of the longest keys and
// values stay well inside this.
constexpr size_t kMaxFileBytes = 256 * 1024;
// A record's elements have at most seven attributes.
constexpr int kRecordMaxAttributes = 16;

// Callers pass getenv results straight in, so null and relative paths are refused here. stat
// follows links: a link to a folder passes.
bool IsAbsoluteDir(const char* path) {
  struct stat st;
  return path && path[0] == '/' && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// A missing attribute fails just as a malformed one does, so callers for which it is optional test
// Attribute() first.
bool ParseU64Attr(const tinyxml2::XMLElement* e, const char* name, uint64_t* out) {
  const char* text = e->Attribute(name);
  return text && Steam_ParseDecimalId(text, out);
}

// The bounds are compared unsigned, so lo must not be negative: -1 would become a huge number and
// refuse every value. With 1 to 65535, both 0 and 70000 fail and *out keeps its old value.
bool ParseI32Attr(const tinyxml2::XMLElement* e, const char* name, int32_t lo, int32_t hi, int32_t* out) {
  uint64_t v = 0;
  if (!ParseU64Attr(e, name, &v) || v < static_cast<uint64_t>(lo) || v > static_cast<uint64_t>(hi))
    return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// Reads <tag key=".." value=".."/> children, skipping entries out of bounds.
void ReadPairs(const tinyxml2::XMLElement* root, const char* tag, std::vector<sSteamKeyValue>* out) {
  out->clear();
  for (const tinyxml2::XMLElement* e = root->FirstChildElement(tag); e; e = e->NextSiblingElement(tag)) {
    const char* key = e->Attribute("key");
    const char* value = e->Attribute("value");
    if (!key || !value) continue;
    // The limit counts accepted pairs; entries skipped for their bounds or as duplicates take no
    // room.
    if (static_cast<int>(out->size()) >= kSteamMaxDataPairs) break;
    sSteamKeyValue kv{key, value};
    if (!SteamData_IsValidKey(kv.key) || !SteamData_IsValidValue(kv.value)) continue;
    // The first of two equal keys wins here, whereas SteamData_Set replaces the earlier value.
    if (SteamData_Find(*out, key)) continue;
    out->push_back(std::move(kv));
  }
}

// The printer escapes quotes and angle brackets in the attributes, so such text comes back
// unchanged through ReadPairs.
void WritePairs(tinyxml2::XMLPrinter* p, const char* tag, const std::vector<sSteamKeyValue>& pairs) {
  for (const sSteamKeyValue& kv : pairs) {
    p->OpenElement(tag, true);
    p->PushAttribute("key", kv.key.c_str());
    p->PushAttribute("value", kv.value.c_str());
    p->CloseElement(true);
  }
}

// The largest value, 18446744073709551615, has 20 digits, so the buffer cannot overflow.
std::string U64(uint64_t v) {
  char buf[32];
  snprintf(buf, sizeof(buf), "%llu", static_cast<unsigned long long>(v));
  return buf;
}
}  // namespace

// Whole milliseconds, rounded down: 12 s and 345678901 ns give 12345. The count starts again at a
// reboot, which Judge relies on to recognise older heartbeats.
uint64_t SteamClock_NowMs() {
  if (g_TestClock) return g_TestClock();
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

void SteamClock_SetForTests(uint64_t (*clock)()) { g_TestClock = clock; }

// A zero byte inside a key would cut it short when WritePairs passes it on as a C string, so two
// different keys could become one.
bool SteamData_IsValidKey(const std::string& key) {
  return !key.empty() && key.size() <= static_cast<size_t>(kSteamMaxKeyBytes) &&
         key.find('\0') == std::string::npos;
}

// Unlike a key, a value may be empty.
bool SteamData_IsValidValue(const std::string& value) {
  return value.size() <= static_cast<size_t>(kSteamMaxValueBytes) && value.find('\0') == std::string::npos;
}

// The pointer is into the vector itself and is good only until the vector is changed.
const sSteamKeyValue* SteamData_Find(const std::vector<sSteamKeyValue>& data, const char* key) {
  if (!key) return nullptr;
  for (const sSteamKeyValue& kv : data)
    if (kv.key == key) return &kv;
  return nullptr;
}

bool SteamData_Set(std::vector<sSteamKeyValue>* data, const char* key, const char* value) {
  if (!key || !value) return false;
  if (strlen(key) > static_cast<size_t>(kSteamMaxKeyBytes) ||
      strlen(value) > static_cast<size_t>(kSteamMaxValueBytes) || key[0] == 0)
    return false;
  // Existing keys are looked for before the room is checked, so a full set still accepts a new
  // value for a key it holds.
  for (sSteamKeyValue& kv : *data) {
    if (kv.key == key) {
      kv.value = value;
      return true;
    }
  }
  if (static_cast<int>(data->size()) >= kSteamMaxDataPairs) return false;
  data->push_back(sSteamKeyValue{key, value});
  return true;
}

SteamRendezvous::~SteamRendezvous() { Close(); }

// A given path is tried alone, without falling back to other folders. Because the old folder is
// closed first, a failed call leaves the object closed, though path_ still names the last folder
// that opened.
bool SteamRendezvous::Open(const char* path, char* reason, size_t reasonSize) {
  Close();
  if (reasonSize) reason[0] = 0;
  if (path && path[0]) return OpenAt(path, reason, reasonSize);
  // The per-user runtime folder; without one a folder of this user's in the
  // temporary folder, so games of one account meet whatever their user
  // folders (OpenAt refuses it when another user made it first); last a
  // folder inside the user folder, where only games sharing it meet.
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  char candidate[512];
  if (IsAbsoluteDir(runtime)) {
    // snprintf returns the length it wanted to write, so a result of the buffer's size or more
    // means the path was cut and must not be used.
    const int n = snprintf(candidate, sizeof(candidate), "%s/brackenmoor2-p2p", runtime);
    if (n > 0 && n < static_cast<int>(sizeof(candidate)) && OpenAt(candidate, reason, reasonSize)) return true;
  }
  const char* temporary = getenv("TMPDIR");
  if (!IsAbsoluteDir(temporary)) temporary = "/tmp";
  if (IsAbsoluteDir(temporary)) {
    const int n = snprintf(candidate, sizeof(candidate), "%s/brackenmoor2-p2p-%u", temporary,
                           static_cast<unsigned>(geteuid()));
    // A buffer of its own, because the message below puts the folder's name in front of this text
    // while writing to reason.
    char why[160] = {};
    if (n > 0 && n < static_cast<int>(sizeof(candidate)) && OpenAt(candidate, why, sizeof(why))) {
      // Clears what a failed try at the runtime folder may have left.
      if (reasonSize) reason[0] = 0;
      return true;
    }
    // Kept even when the user folder's one opens: games elsewhere will not be met.
    if (reasonSize) snprintf(reason, reasonSize, "%s: %s", candidate, why[0] ? why : "path too long");
  }
  char userFolder[512];
  // A user folder already set takes precedence over one built from the environment.
  if (g_UserFolder[0])
    snprintf(userFolder, sizeof(userFolder), "%s", g_UserFolder);
  else if (!Common_BuildUserFolder(getenv("XDG_DATA_HOME"), getenv("HOME"), userFolder, sizeof(userFolder)))
    userFolder[0] = 0;
  if (!userFolder[0]) {
    if (reasonSize && !reason[0]) snprintf(reason, reasonSize, "no runtime folder and no user folder");
    return false;
  }
  const int n = snprintf(candidate, sizeof(candidate), "%s/p2p", userFolder);
  if (n <= 0 || n >= static_cast<int>(sizeof(candidate))) {
    snprintf(reason, reasonSize, "path too long");
    return false;
  }
  // OpenAt empties reason when it succeeds, so the note about the temporary folder is put aside
  // here and restored afterwards.
  char note[256] = {};
  if (reasonSize) snprintf(note, sizeof(note), "%s", reason);
  if (!OpenAt(candidate, reason, reasonSize)) return false;
  if (reasonSize) snprintf(reason, reasonSize, "%s", note);
  return true;
}

// Close drops the cached records, which belong to the old folder's files, but leaves path_. A
// failed call can therefore be repeated later; if no folder was ever opened, the result is false
// and reason is not written.
bool SteamRendezvous::Reopen(char* reason, size_t reasonSize) {
  char path[sizeof(path_)];
  memcpy(path, path_, sizeof(path));
  Close();
  return path[0] && OpenAt(path, reason, reasonSize);
}

// The members are set only after every check has passed. The caller must have closed the previous
// folder, since dirFd_ is overwritten here without being closed.
bool SteamRendezvous::OpenAt(const char* path, char* reason, size_t reasonSize) {
  char chosen[512];
  int n = snprintf(chosen, sizeof(chosen), "%s", path);
  if (n <= 0 || n >= static_cast<int>(sizeof(chosen))) {
    snprintf(reason, reasonSize, "path too long");
    return false;
  }
  // Trailing slashes would make lstat follow a symbolic link.
  while (n > 1 && chosen[n - 1] == '/') chosen[--n] = 0;
  // A folder that is already there goes through the same checks as a new one. Only the last part
  // of the path is created; a missing parent is a failure.
  if (mkdir(chosen, 0700) != 0 && errno != EEXIST) {
    snprintf(reason, reasonSize, "cannot create it: %s", strerror(errno));
    return false;
  }
  struct stat st;
  // lstat describes the link itself where stat would describe its target, and the next check
  // depends on that.
  if (lstat(chosen, &st) != 0) {
    snprintf(reason, reasonSize, "cannot read it: %s", strerror(errno));
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    snprintf(reason, reasonSize, "it is a symbolic link");
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    snprintf(reason, reasonSize, "it is not a folder");
    return false;
  }
  if (st.st_uid != geteuid()) {
    snprintf(reason, reasonSize, "it belongs to another user");
    return false;
  }
  // Whoever can write to a folder can remove or replace the files in it, whoever owns those.
  // Reading is allowed: mode 0755 passes and 0775 is refused.
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    snprintf(reason, reasonSize, "others may write to it");
    return false;
  }
  const int fd = open(chosen, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    snprintf(reason, reasonSize, "cannot open it: %s", strerror(errno));
    return false;
  }
  struct stat fst;
  // The folder opened must be the one checked (no swap in between).
  if (fstat(fd, &fst) != 0 || fst.st_dev != st.st_dev || fst.st_ino != st.st_ino) {
    close(fd);
    snprintf(reason, reasonSize, "it changed while opening");
    return false;
  }
  dirFd_ = fd;
  dev_ = fst.st_dev;
  ino_ = fst.st_ino;
  // n was lowered along with the trailing slashes, so n + 1 bytes are the trimmed path and its
  // terminator. Both buffers hold 512 bytes.
  memcpy(path_, chosen, static_cast<size_t>(n) + 1);
  if (reasonSize) reason[0] = 0;
  return true;
}

// May be called repeatedly. The record files stay on disk, and path_ is kept for IsGone and
// Reopen.
void SteamRendezvous::Close() {
  if (dirFd_ >= 0) close(dirFd_);
  dirFd_ = -1;
  userCache_.clear();
  lobbyCache_.clear();
}

// Only ENOENT counts: a path that cannot be examined for another reason, such as permissions, is
// not reported as gone. Works on a closed object too, and is false before the first successful
// open.
bool SteamRendezvous::IsGone() const {
  struct stat st;
  return path_[0] && lstat(path_, &st) != 0 && errno == ENOENT;
}

// Repeats the checks of OpenAt on what the path names now. If the folder was deleted and made
// again, the held descriptor still points to the old one and other games would not see what is
// written there; the device and inode comparison tells the two apart.
bool SteamRendezvous::IsHealthy() const {
  if (dirFd_ < 0) return false;
  struct stat st;
  if (lstat(path_, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_dev != dev_ || st.st_ino != ino_) return false;
  return st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool SteamRendezvous::Claim(const char* name) {
  if (dirFd_ < 0) return false;
  // O_EXCL makes the test and the creation one step, so of two processes claiming the same id just
  // one succeeds. The file stays empty until the first record is written over it.
  const int fd = openat(dirFd_, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool SteamRendezvous::ClaimUser(uint64_t id) { return Claim(("user-" + U64(id)).c_str()); }
bool SteamRendezvous::ClaimLobby(uint64_t id) { return Claim(("lobby-" + U64(id)).c_str()); }

bool SteamRendezvous::WriteFileAtomic(const char* name, const std::string& text) {
  if (dirFd_ < 0) return false;
  // Both names go through the folder opened and checked at start, never its
  // path again: a folder swapped in under that path is not written to.
  char path[192], temp[192];
  // With descriptor 7, process 1234 and a first write of user-5, the names are
  // /proc/self/fd/7/user-5 and /proc/self/fd/7/.user-5.1234.1.tmp. The process id and counter keep
  // writers off each other's temporary files, and the leading dot makes ParseFileName pass over
  // them.
  const int n = snprintf(path, sizeof(path), "/proc/self/fd/%d/%s", dirFd_, name);
  const int t = snprintf(temp, sizeof(temp), "/proc/self/fd/%d/.%s.%d.%u.tmp", dirFd_, name,
                         static_cast<int>(getpid()), ++tempCounter_);
  if (n < 0 || t < 0 || size_t(n) >= sizeof(path) || size_t(t) >= sizeof(temp)) return false;
  return Utils::ReplaceFile(path, temp, [&text](const char* temporary) {
    const int fd = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    bool ok = true;
    while (done < text.size()) {
      // write may take only part of the text, so the loop goes on from what was done; a signal
      // merely repeats the call.
      const ssize_t w = write(fd, text.data() + done, text.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += static_cast<size_t>(w);
    }
    // close comes first so that the descriptor is released after a failed write too, and its own
    // result counts because some file systems report a write error only then.
    return close(fd) == 0 && ok;
  });
}

bool SteamRendezvous::ReadFile(const char* name, std::string* out) {
  if (dirFd_ < 0) return false;
  // Without O_NONBLOCK, opening a named pipe under this name would wait for a writer. The
  // regular-file check below then refuses it.
  const int fd = openat(dirFd_, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<uint64_t>(st.st_size) > kMaxFileBytes) {
    close(fd);
    return false;
  }
  out->resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < out->size()) {
    const ssize_t r = read(fd, &(*out)[done], out->size() - done);
    if (r < 0 && errno == EINTR) continue;
    // The end of the file or a read error stops the loop. The text is cut to the bytes received
    // and true is still returned, so it is up to the parser to refuse an incomplete record.
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  close(fd);
  out->resize(done);
  return true;
}

bool SteamRendezvous::WriteUser(const sSteamUserRecord& r) {
  tinyxml2::XMLPrinter p(nullptr, true);
  p.OpenElement("user", true);
  p.PushAttribute("id", U64(r.id).c_str());
  p.PushAttribute("pid", U64(static_cast<uint64_t>(r.pid)).c_str());
  // Zero stands for unknown and is left out; the reader's fields default to 0, so both sides
  // agree.
  if (r.start) p.PushAttribute("start", U64(r.start).c_str());
  if (r.ns) p.PushAttribute("ns", U64(r.ns).c_str());
  p.PushAttribute("port", U64(r.port).c_str());
  p.PushAttribute("name", r.name);
  p.PushAttribute("heartbeat", U64(r.heartbeatMs).c_str());
  WritePairs(&p, "presence", r.presence);
  p.CloseElement(true);
  // CStrSize counts the terminating zero, which must not reach the file.
  return WriteFileAtomic(("user-" + U64(r.id)).c_str(),
                         std::string(p.CStr(), static_cast<size_t>(p.CStrSize() - 1)));
}

// ParseLobby refuses a lobby whose owner is not among its members, that lists a member twice or
// that has more members than its limit, so the caller must fill the record accordingly.
bool SteamRendezvous::WriteLobby(const sSteamLobbyRecord& r) {
  tinyxml2::XMLPrinter p(nullptr, true);
  p.OpenElement("lobby", true);
  p.PushAttribute("id", U64(r.id).c_str());
  p.PushAttribute("owner", U64(r.owner).c_str());
  p.PushAttribute("pid", U64(static_cast<uint64_t>(r.pid)).c_str());
  if (r.start) p.PushAttribute("start", U64(r.start).c_str());
  if (r.ns) p.PushAttribute("ns", U64(r.ns).c_str());
  p.PushAttribute("type", U64(static_cast<uint64_t>(r.type)).c_str());
  p.PushAttribute("limit", U64(static_cast<uint64_t>(r.limit)).c_str());
  p.PushAttribute("created", U64(r.createdMs).c_str());
  p.PushAttribute("heartbeat", U64(r.heartbeatMs).c_str());
  // Written in vector order, which is how readers recover the join order.
  for (uint64_t m : r.members) {
    p.OpenElement("member", true);
    p.PushAttribute("id", U64(m).c_str());
    p.CloseElement(true);
  }
  WritePairs(&p, "data", r.data);
  p.CloseElement(true);
  return WriteFileAtomic(("lobby-" + U64(r.id)).c_str(),
                         std::string(p.CStr(), static_cast<size_t>(p.CStrSize() - 1)));
}

namespace {
// The state letter and start time of /proc/<pid>/stat; false when unreadable.
bool ReadProcessStat(int32_t pid, char* state, uint64_t* start) {
  char path[48];
  snprintf(path, sizeof(path), "/proc/%d/stat", static_cast<int>(pid));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[1024];
  ssize_t n;
  do n = read(fd, text, sizeof(text) - 1);
  while (n < 0 && errno == EINTR);
  close(fd);
  if (n <= 0) return false;
  text[n] = 0;
  // The program's name, in parentheses, may hold spaces and parentheses itself.
  const char* p = strrchr(text, ')');
  // In "12 (a) b) S 1 ..." the last closing parenthesis is the one before S, so p lands on the
  // state letter.
  if (!p || p[1] != ' ') return false;
  p += 2;
  *state = *p;
  // The start time is the 22nd field; the state is the 3rd.
  for (int field = 3; field < 22; ++field) {
    // Each round moves to the start of the next field; 19 rounds lead from field 3 to field 22.
    p = strchr(p, ' ');
    if (!p) return false;
    ++p;
  }
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = strtoull(p, &end, 10);
  if (end == p || errno != 0) return false;
  *start = v;
  return true;
}
}  // namespace

uint64_t SteamProcess_StartTime(int32_t pid) {
  char state = 0;
  uint64_t start = 0;
  return pid > 0 && ReadProcessStat(pid, &state, &start) ? start : 0;
}

// With a recorded start of 9000, a process now under that pid that started at 12000 is another
// one, so the recorded one is gone. A start of 0 leaves out this comparison.
bool SteamProcess_IsGone(int32_t pid, uint64_t start) {
  if (pid <= 0) return true;
  // Signal 0 sends nothing and only tests for the process. A refusal for lack of permission means
  // that it exists, so ESRCH alone counts as gone.
  if (kill(pid, 0) != 0 && errno == ESRCH) return true;
  char state = 0;
  uint64_t now = 0;
  // A killed process whose parent has not reaped it yet is gone all the same.
  if (ReadProcessStat(pid, &state, &now)) return state == 'Z' || state == 'X' || (start != 0 && now != start);
  // The pid exists but its details cannot be read: it is taken as running, so that no live game's
  // record is deleted on a guess.
  return false;
}

uint64_t SteamProcess_Namespace() {
  // Looked up once, at the first call, and kept for the life of the process.
  static const uint64_t ns = [] {
    struct stat st;
    return stat("/proc/self/ns/pid", &st) == 0 ? static_cast<uint64_t>(st.st_ino) : uint64_t{0};
  }();
  return ns;
}

// When either side is unknown the record counts as local, and its pid is then checked on this
// machine.
bool SteamRendezvous::IsForeign(uint64_t ns) {
  const uint64_t own = SteamProcess_Namespace();
  return ns != 0 && own != 0 && ns != own;
}

// At time 100000, a foreign record with heartbeat 55000 is still live, since 55000 + 45000 is not
// below 100000; 54999 makes it unheard. A heartbeat of 105001 is too far ahead: unheard for a
// foreign record, gone for a local one.
SteamRendezvous::eJudgement SteamRendezvous::Judge(uint64_t heartbeatMs, int32_t pid, uint64_t start,
                                                   uint64_t ns, uint64_t nowMs) {
  if (IsForeign(ns)) {
    // Its pid is another namespace's (often 1): what that pid is here says
    // nothing of it. Silent past the game's own time-outs, or with a
    // heartbeat of another clock, it is not used; it is never removed here.
    return heartbeatMs + kSteamPeerSilentMs < nowMs || heartbeatMs > nowMs + kSteamStaleMs ? kUnheard : kLive;
  }
  if (pid <= 0) return kGone;
  // A heartbeat far ahead of the clock comes from before a reboot.
  if (heartbeatMs > nowMs + kSteamStaleMs) return kGone;
  // Comes before the age rule: with a known start time a running process keeps its record however
  // old the heartbeat is.
  if (SteamProcess_IsGone(pid, start)) return kGone;
  // Without its start time a pid used again by another program cannot be
  // told: such a record goes after the long silence.
  return start == 0 && heartbeatMs + kSteamPeerSilentMs < nowMs ? kGone : kLive;
}

// A replaced file normally has another inode, but inode numbers are used again, so size and time
// are compared as well.
SteamRendezvous::sFileIdentity SteamRendezvous::sFileIdentity::Of(const struct stat& st) {
  sFileIdentity f;
  f.ino = static_cast<uint64_t>(st.st_ino);
  f.size = static_cast<int64_t>(st.st_size);
  f.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return f;
}

// An unheard record gives false like a gone one, but its file stays.
bool SteamRendezvous::Keep(eJudgement judgement, const std::string& name) {
  if (judgement == kGone && dirFd_ >= 0) unlinkat(dirFd_, name.c_str(), 0);
  return judgement == kLive;
}

SteamRendezvous::eRead SteamRendezvous::ReadUser(uint64_t id, uint64_t nowMs, sSteamUserRecord* out,
                                                  bool throttled) {
  if (dirFd_ < 0) return kReadMissing;
  const std::string name = "user-" + U64(id);
  struct stat st;
  if (fstatat(dirFd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    ForgetUser(id);
    return kReadMissing;
  }
  sCachedUser* cached = nullptr;
  // cached points into userCache_, so nothing may add to or erase from that vector while the
  // pointer is still needed; ParseUser leaves it alone.
  for (sCachedUser& c : userCache_)
    if (c.id == id) cached = &c;
  // Taken before the file is opened. If a writer replaces the file in between, new content is
  // stored under the old identity, and the next unthrottled call sees a difference and parses
  // again. Taken afterwards, it could hide the change.
  const sFileIdentity file = sFileIdentity::Of(st);
  const bool same = cached && cached->file == file;
  // An unchanged file is never parsed again; a changed one at most once a
  // second when the caller is the packet path.
  if (cached && (same || (throttled && nowMs - cached->parsedMs < kRecordRereadMs))) {
    // With a record parsed at 5000 and its file changed at 5400, a throttled call at 5999 still
    // gets the old record and one at 6000 parses the new.
    cached->usedMs = nowMs;
    // A malformed file is remembered too, so it is not parsed again until it changes.
    if (cached->result != kReadOk) return cached->result;
    const sSteamUserRecord& c = cached->record;
    // Judged on each call even when the file is unchanged, because its process may have ended
    // since.
    if (!Keep(Judge(c.heartbeatMs, c.pid, c.start, c.ns, nowMs), name)) {
      ForgetUser(id);
      return kReadStale;
    }
    if (out) *out = cached->record;
    return kReadOk;
  }
  sSteamUserRecord record;
  const eRead result = ParseUser(id, name, nowMs, &record);
  // Neither result is cached; kReadBad goes on to be stored below.
  if (result == kReadStale || result == kReadMissing) {
    ForgetUser(id);
    return result;
  }
  if (!cached) {
    // When the cache is full, the entry unused for the longest time makes room.
    if (userCache_.size() >= kUserCacheSize) {
      auto oldest = std::min_element(userCache_.begin(), userCache_.end(),
                                     [](const sCachedUser& a, const sCachedUser& b) { return a.usedMs < b.usedMs; });
      userCache_.erase(oldest);
    }
    cached = &userCache_.emplace_back();
    cached->id = id;
  }
  cached->file = file;
  cached->parsedMs = nowMs;
  cached->usedMs = nowMs;
  cached->result = result;
  // Copied before the next line moves the record out.
  cached->record = record;
  if (result == kReadOk && out) *out = std::move(record);
  return result;
}

// Touches the cache alone; the file stays.
void SteamRendezvous::ForgetUser(uint64_t id) {
  userCache_.erase(std::remove_if(userCache_.begin(), userCache_.end(),
                                  [id](const sCachedUser& c) { return c.id == id; }),
                   userCache_.end());
}

SteamRendezvous::eRead SteamRendezvous::ParseUser(uint64_t id, const std::string& name, uint64_t nowMs,
                                                  sSteamUserRecord* out) {
  std::string text;
  if (!ReadFile(name.c_str(), &text)) return kReadMissing;
  ++parses_;
  tinyxml2::XMLDocument doc;
  if (!Xml_ParseBounded(&doc, text.data(), text.size(), kMaxFileBytes, kRecordMaxAttributes, nullptr, 0))
    return kReadBad;
  const tinyxml2::XMLElement* root = doc.RootElement();
  if (!root || strcmp(root->Name(), "user") != 0) return kReadBad;
  sSteamUserRecord r;
  int32_t port = 0;
  // The id inside must match the one in the file name, so a record copied to another name is
  // refused.
  if (!ParseU64Attr(root, "id", &r.id) || r.id != id || !SteamId_IsValidUser(r.id) ||
      !ParseI32Attr(root, "pid", 1, 0x7FFFFFFF, &r.pid) || !ParseI32Attr(root, "port", 1, 65535, &port) ||
      !ParseU64Attr(root, "heartbeat", &r.heartbeatMs))
    return kReadBad;
  r.port = static_cast<uint16_t>(port);
  // Records of older games have no start time.
  if (root->Attribute("start") && !ParseU64Attr(root, "start", &r.start)) return kReadBad;
  // An absent attribute leaves 0 for unknown, while one that is present but malformed spoils the
  // whole record.
  if (root->Attribute("ns") && !ParseU64Attr(root, "ns", &r.ns)) return kReadBad;
  Steam_CopyBounded(r.name, sizeof(r.name), root->Attribute("name") ? root->Attribute("name") : "");
  ReadPairs(root, "presence", &r.presence);
  // Judged after all fields were checked, so a malformed file is reported as bad and not removed.
  // *out is written only for a usable record.
  if (!Keep(Judge(r.heartbeatMs, r.pid, r.start, r.ns, nowMs), name)) return kReadStale;
  *out = std::move(r);
  return kReadOk;
}

// Checks form only and does not look at the process; ReadLobby, Sweep and CheckOffer judge the
// result themselves.
SteamRendezvous::eRead SteamRendezvous::ParseLobby(uint64_t id, const std::string& name,
                                                   sSteamLobbyRecord* out) {
  std::string text;
  if (!ReadFile(name.c_str(), &text)) return kReadMissing;
  ++parses_;
  tinyxml2::XMLDocument doc;
  if (!Xml_ParseBounded(&doc, text.data(), text.size(), kMaxFileBytes, kRecordMaxAttributes, nullptr, 0))
    return kReadBad;
  const tinyxml2::XMLElement* root = doc.RootElement();
  if (!root || strcmp(root->Name(), "lobby") != 0) return kReadBad;
  sSteamLobbyRecord r;
  if (!ParseU64Attr(root, "id", &r.id) || r.id != id || !SteamId_IsValidLobby(r.id) ||
      !ParseU64Attr(root, "owner", &r.owner) || !SteamId_IsValidUser(r.owner) ||
      !ParseI32Attr(root, "pid", 1, 0x7FFFFFFF, &r.pid) ||
      !ParseI32Attr(root, "type", kSteamLobbyPrivate, kSteamLobbyPublic, &r.type) ||
      !ParseI32Attr(root, "limit", 1, kSteamMaxLobbyMembers, &r.limit) ||
      !ParseU64Attr(root, "created", &r.createdMs) || !ParseU64Attr(root, "heartbeat", &r.heartbeatMs) ||
      (root->Attribute("start") && !ParseU64Attr(root, "start", &r.start)) ||
      (root->Attribute("ns") && !ParseU64Attr(root, "ns", &r.ns)))
    return kReadBad;
  for (const tinyxml2::XMLElement* e = root->FirstChildElement("member"); e;
       e = e->NextSiblingElement("member")) {
    uint64_t m = 0;
    if (!ParseU64Attr(e, "id", &m) || !SteamId_IsValidUser(m)) return kReadBad;
    if (std::find(r.members.begin(), r.members.end(), m) != r.members.end()) return kReadBad;
    // Tested before adding: with a limit of 4, the fifth member makes the record bad.
    if (static_cast<int>(r.members.size()) >= r.limit) return kReadBad;
    r.members.push_back(m);
  }
  if (std::find(r.members.begin(), r.members.end(), r.owner) == r.members.end()) return kReadBad;
  // More lenient than the members above: a bad pair is skipped and the record stays valid.
  ReadPairs(root, "data", &r.data);
  *out = std::move(r);
  return kReadOk;
}

// Goes past lobbyCache_ and parses the file on each call. Without an open folder ReadFile fails
// and the result is kReadMissing.
SteamRendezvous::eRead SteamRendezvous::ReadLobby(uint64_t id, uint64_t nowMs, sSteamLobbyRecord* out) {
  const std::string name = "lobby-" + U64(id);
  sSteamLobbyRecord r;
  const eRead result = ParseLobby(id, name, &r);
  if (result != kReadOk) return result;
  if (!Keep(Judge(r.heartbeatMs, r.pid, r.start, r.ns, nowMs), name)) return kReadStale;
  if (out) *out = std::move(r);
  return kReadOk;
}

// The cache entry goes as well, and a file that is already absent is no error.
void SteamRendezvous::RemoveUser(uint64_t id) {
  ForgetUser(id);
  if (dirFd_ >= 0) unlinkat(dirFd_, ("user-" + U64(id)).c_str(), 0);
}

bool SteamRendezvous::HasUser(uint64_t id) const {
  struct stat st;
  return dirFd_ >= 0 && fstatat(dirFd_, ("user-" + U64(id)).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

void SteamRendezvous::RemoveLobby(uint64_t id) {
  lobbyCache_.erase(std::remove_if(lobbyCache_.begin(), lobbyCache_.end(),
                                   [id](const sCachedLobby& c) { return c.id == id; }),
                    lobbyCache_.end());
  if (dirFd_ >= 0) unlinkat(dirFd_, ("lobby-" + U64(id)).c_str(), 0);
}

bool SteamRendezvous::ParseFileName(const char* name, const char* prefix, uint64_t* id) {
  const size_t n = strlen(prefix);
  return strncmp(name, prefix, n) == 0 && Steam_ParseDecimalId(name + n, id);
}

void SteamRendezvous::ListLobbies(uint64_t nowMs, std::vector<sSteamLobbyRecord>* out) {
  out->clear();
  if (dirFd_ < 0) return;
  // closedir also closes the descriptor it was given, so it gets a duplicate and dirFd_ stays
  // open.
  const int fd = dup(dirFd_);
  if (fd < 0) return;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return;
  }
  // The duplicate shares its read position with dirFd_, which the previous listing left at the
  // end; without this, a second listing would find nothing.
  rewinddir(dir);
  std::vector<uint64_t> lobbies;
  std::vector<uint64_t> users;
  while (const dirent* e = readdir(dir)) {
    uint64_t id = 0;
    if (ParseFileName(e->d_name, "lobby-", &id))
      lobbies.push_back(id);
    else if (ParseFileName(e->d_name, "user-", &id))
      users.push_back(id);
    // Anything else (temporary files, foreign files) is skipped.
  }
  closedir(dir);
  // Lobby records by their file's identity: most are unchanged since the
  // last list (the live ones are rewritten once a second).
  std::sort(lobbyCache_.begin(), lobbyCache_.end(),
            [](const sCachedLobby& a, const sCachedLobby& b) { return a.id < b.id; });
  // Marks start cleared; entries still unmarked after the loop are dropped.
  for (sCachedLobby& c : lobbyCache_) c.listed = false;
  // New entries wait here because adding them to lobbyCache_ during the loop would break its id
  // order, which the binary search needs.
  std::vector<sCachedLobby> added;
  size_t parses = 0;
  // Parses begin where the last call ran out of them and go round in id
  // order: however many files change between lists, each is read in turn.
  std::sort(lobbies.begin(), lobbies.end());
  // With ids 10, 20, 30, 40 and a resume point of 30, begin is 2 and the order becomes 30, 40, 10,
  // 20. A resume point above all ids leaves the order as it was.
  const size_t begin = static_cast<size_t>(std::lower_bound(lobbies.begin(), lobbies.end(), parseResume_) -
                                           lobbies.begin());
  std::rotate(lobbies.begin(), lobbies.begin() + static_cast<std::ptrdiff_t>(begin), lobbies.end());
  parseResume_ = 0;
  for (uint64_t id : lobbies) {
    const std::string name = "lobby-" + U64(id);
    struct stat st;
    if (fstatat(dirFd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    auto it = std::lower_bound(lobbyCache_.begin(), lobbyCache_.end(), id,
                               [](const sCachedLobby& c, uint64_t x) { return c.id < x; });
    sCachedLobby* cached = it != lobbyCache_.end() && it->id == id ? &*it : nullptr;
    const sFileIdentity file = sFileIdentity::Of(st);
    const bool changed = !(cached && cached->file == file);
    // Only the first file that found no parse left is noted; the next call begins there.
    if (changed && parses >= kListParses && parseResume_ == 0) parseResume_ = id;
    if (changed && parses < kListParses) {
      ++parses;
      sCachedLobby fresh;
      fresh.id = id;
      fresh.file = file;
      fresh.result = ParseLobby(id, name, &fresh.record);
      // The file vanished after it was examined. An older entry stays unmarked and is forgotten
      // below.
      if (fresh.result == kReadMissing) continue;
      if (cached)
        *cached = std::move(fresh);
      else
        cached = &added.emplace_back(std::move(fresh));
    }
    // A changed file past this call's parses: its last record stands until the next.
    if (!cached) continue;
    cached->listed = true;
    // Bad records keep their entry, which saves parsing them again, but are not handed out.
    if (cached->result == kReadOk) out->push_back(cached->record);
  }
  // Files gone since the last list are forgotten.
  lobbyCache_.erase(
      std::remove_if(lobbyCache_.begin(), lobbyCache_.end(), [](const sCachedLobby& c) { return !c.listed; }),
      lobbyCache_.end());
  // Appended out of id order; the next call sorts first.
  for (sCachedLobby& c : added) lobbyCache_.push_back(std::move(c));
  // Runs last because it indexes the finished lobbyCache_. A lobby it removes may already be in
  // out, so callers still need CheckOffer.
  Sweep(users, nowMs);
}

void SteamRendezvous::Sweep(const std::vector<uint64_t>& users, uint64_t nowMs) {
  // Records of games that ended go a few at a time: the folder is read in
  // full over many lists, never in one.
  const size_t total = users.size() + lobbyCache_.size();
  std::vector<uint64_t> gone;
  for (size_t n = 0; n < kSweepPerList && n < total; ++n) {
    // Users come first, then lobbies. With 20 users, 30 lobbies and the cursor at 40, the 32 steps
    // take lobbies 20 to 29, then wrap to all users and lobbies 0 and 1. With nothing to sweep the
    // loop does not start, so there is no division by zero.
    const size_t at = sweepCursor_++ % total;
    if (at < users.size()) {
      sSteamUserRecord unused;
      // ParseUser itself deletes the file of an ended game. An unheard record is reported as stale
      // too: it loses its cache entry but keeps its file.
      if (ParseUser(users[at], "user-" + U64(users[at]), nowMs, &unused) == kReadStale) ForgetUser(users[at]);
      continue;
    }
    const sCachedLobby& c = lobbyCache_[at - users.size()];
    if (c.result != kReadOk) continue;
    const sSteamLobbyRecord& r = c.record;
    // Collected first, because RemoveLobby erases from lobbyCache_ and would shift the positions
    // this loop computes.
    if (Judge(r.heartbeatMs, r.pid, r.start, r.ns, nowMs) == kGone) gone.push_back(r.id);
  }
  for (uint64_t id : gone) RemoveLobby(id);
}

SteamRendezvous::eRead SteamRendezvous::CheckOffer(const sSteamLobbyRecord& lobby, uint64_t nowMs) {
  // The owner's record first: one of a game that ended goes with its lobby.
  const eRead owner = ReadUser(lobby.owner, nowMs, nullptr);
  const eJudgement judgement = Judge(lobby.heartbeatMs, lobby.pid, lobby.start, lobby.ns, nowMs);
  // An unheard lobby is refused below like a gone one, but its file is left in place.
  if (judgement == kGone) RemoveLobby(lobby.id);
  // Its own game or its owner's has ended: nobody will answer a join.
  if (judgement != kLive || owner == kReadStale) return kReadStale;
  // A malformed owner record counts as missing.
  return owner == kReadOk ? kReadOk : kReadMissing;
}
