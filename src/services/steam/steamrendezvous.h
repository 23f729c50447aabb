#pragma once
// The rendezvous folder shared by the game processes of one user: one
// "user-<id>" file per process and one "lobby-<id>" file per lobby, written
// to a temporary name and renamed. A record is stale once its process is gone
// (no such pid, a zombie, or a pid now used by another program, told by the
// process's start time): it is ignored and removed. A live process's record
// is never stale for its age: a game stalled by a slow load or a busy machine
// keeps its place. A record written in another pid namespace (a sandbox, a
// container) names a process this reader cannot see: only its heartbeat
// speaks for it, and it is never removed here.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct stat;

struct sSteamKeyValue {
  std::string key;
  std::string value;
};

struct sSteamUserRecord {
  uint64_t id = 0;
  int32_t pid = 0;
  uint64_t start = 0;  // the process's start time (0: unknown)
  uint64_t ns = 0;     // its pid namespace (0: unknown)
  uint16_t port = 0;
  uint64_t heartbeatMs = 0;
  char name[256] = {};
  std::vector<sSteamKeyValue> presence;
};

struct sSteamLobbyRecord {
  uint64_t id = 0;
  uint64_t owner = 0;
  int32_t pid = 0;  // the owner's process
  uint64_t start = 0;  // its start time (0: unknown)
  uint64_t ns = 0;     // its pid namespace (0: unknown)
  int32_t type = 0;
  int32_t limit = 0;
  std::vector<uint64_t> members;  // join order
  std::vector<sSteamKeyValue> data;
  uint64_t createdMs = 0;
  uint64_t heartbeatMs = 0;
};

// Milliseconds of the system-wide monotonic clock (the same in every process).
uint64_t SteamClock_NowMs();
// Tests replace the clock of every layer in the process; nullptr restores it.
void SteamClock_SetForTests(uint64_t (*clock)());

// What is heard on the LAN is fresh this long, and so is a lobby's heartbeat
// for a lobby list (a list offers only what still answers); a heartbeat this
// far ahead of the clock comes from before a reboot.
constexpr uint64_t kSteamStaleMs = 5000;
// A peer whose process cannot be watched (a LAN peer, a record of an older
// game without its start time) is gone after this long without a word. The
// game drops a client silent 20 s, 40 s while it connects: the layer under it
// waits longer, so it is never the stricter one.
constexpr uint64_t kSteamPeerSilentMs = 45000;

// The start time of a process of this machine, in clock ticks since boot; 0
// when it cannot be read.
uint64_t SteamProcess_StartTime(int32_t pid);
// True when the process is gone: no such pid, a zombie, or (with a known
// start time) another program under the same pid.
bool SteamProcess_IsGone(int32_t pid, uint64_t start);
// This process's pid namespace (the inode of /proc/self/ns/pid); 0 when unknown.
uint64_t SteamProcess_Namespace();

// Checks applied to key/value data from files and datagrams.
bool SteamData_IsValidKey(const std::string& key);
bool SteamData_IsValidValue(const std::string& value);
const sSteamKeyValue* SteamData_Find(const std::vector<sSteamKeyValue>& data, const char* key);
// Sets or adds a pair; false when the key or value is out of bounds or the set is full.
bool SteamData_Set(std::vector<sSteamKeyValue>* data, const char* key, const char* value);

class SteamRendezvous {
 public:
  enum eRead { kReadOk, kReadMissing, kReadStale, kReadBad };

  SteamRendezvous() = default;
  ~SteamRendezvous();
  SteamRendezvous(const SteamRendezvous&) = delete;
  SteamRendezvous& operator=(const SteamRendezvous&) = delete;

  // Opens the folder: `path`, else "brackenmoor2-p2p" in the per-user
  // runtime folder, else "brackenmoor2-p2p-<uid>" in the temporary folder
  // (TMPDIR or /tmp), else "p2p" in the user folder (this user's own; nothing
  // in a folder others can write to). Created owner-only when missing;
  // refused when it is a symbolic link, not ours, or writable by others.
  // On success `reason` says why the temporary folder could not serve when
  // the user folder's had to (empty otherwise).
  bool Open(const char* path, char* reason, size_t reasonSize);
  void Close();
  bool IsOpen() const { return dirFd_ >= 0; }
  const char* Path() const { return path_; }
  // The folder at the path is still the one opened and still safe.
  bool IsHealthy() const;
  // Nothing is at the path any more (deleted while running).
  bool IsGone() const;
  // Opens the same path again (creating the folder when missing).
  bool Reopen(char* reason, size_t reasonSize);

  // Creates "user-<id>" / "lobby-<id>" exclusively; false when it exists.
  bool ClaimUser(uint64_t id);
  bool ClaimLobby(uint64_t id);
  bool WriteUser(const sSteamUserRecord& record);
  bool WriteLobby(const sSteamLobbyRecord& record);
  // Records are kept by the file's identity, size and time: an unchanged
  // file is not parsed again, and `throttled` readers (the packet path) parse
  // a changed one at most once a second.
  eRead ReadUser(uint64_t id, uint64_t nowMs, sSteamUserRecord* out, bool throttled = false);
  eRead ReadLobby(uint64_t id, uint64_t nowMs, sSteamLobbyRecord* out);
  void RemoveUser(uint64_t id);
  void RemoveLobby(uint64_t id);
  // A "user-<id>" file is there (nothing is read or judged).
  bool HasUser(uint64_t id) const;

  // Every lobby record of the folder as last parsed: a file is parsed again
  // only when it changed, at most kListParses a call, in id order from where
  // the last call stopped (the others wait for the next). Processes are not
  // looked at here (see CheckOffer); a few records a call, users and lobbies
  // in turn, are judged and removed when stale.
  void ListLobbies(uint64_t nowMs, std::vector<sSteamLobbyRecord>* out);
  // A listed lobby with a fresh heartbeat, before it is offered: kReadOk when
  // its owner's record is there and its game still runs; kReadStale when
  // that game is gone, by the lobby's record or the owner's (the gone
  // record's file is removed); kReadMissing without the owner's record (a
  // join could not reach him).
  eRead CheckOffer(const sSteamLobbyRecord& lobby, uint64_t nowMs);

  enum eJudgement {
    kLive,     // kept and used
    kGone,     // its process is gone: ignored and removed
    kUnheard,  // another namespace's, silent past kSteamPeerSilentMs: ignored, kept
  };
  static eJudgement Judge(uint64_t heartbeatMs, int32_t pid, uint64_t start, uint64_t ns, uint64_t nowMs);
  // Written in another pid namespace: its pid names no process of ours.
  static bool IsForeign(uint64_t ns);
  static bool ParseFileName(const char* name, const char* prefix, uint64_t* id);

  // Records parsed so far (tests).
  uint64_t ParseCount() const { return parses_; }

  static constexpr uint64_t kRecordRereadMs = 1000;
  static constexpr size_t kUserCacheSize = 64;
  static constexpr size_t kListParses = 1024;
  static constexpr size_t kSweepPerList = 32;

 private:
  // A record file as it stood when parsed: unchanged while all three are.
  struct sFileIdentity {
    uint64_t ino = 0;
    int64_t size = 0;
    int64_t mtimeNs = 0;
    static sFileIdentity Of(const struct stat& st);
    bool operator==(const sFileIdentity& o) const {
      return ino == o.ino && size == o.size && mtimeNs == o.mtimeNs;
    }
  };

  struct sCachedUser {
    uint64_t id = 0;
    sFileIdentity file;
    uint64_t parsedMs = 0;
    uint64_t usedMs = 0;
    eRead result = kReadMissing;
    sSteamUserRecord record;
  };

  struct sCachedLobby {
    uint64_t id = 0;
    sFileIdentity file;
    bool listed = false;  // seen by the current listing
    eRead result = kReadMissing;
    sSteamLobbyRecord record;
  };

  bool OpenAt(const char* path, char* reason, size_t reasonSize);
  eRead ParseUser(uint64_t id, const std::string& name, uint64_t nowMs, sSteamUserRecord* out);
  eRead ParseLobby(uint64_t id, const std::string& name, sSteamLobbyRecord* out);
  // Removes the record's file when judged gone; true when the record may be used.
  bool Keep(eJudgement judgement, const std::string& name);
  void Sweep(const std::vector<uint64_t>& users, uint64_t nowMs);
  void ForgetUser(uint64_t id);
  bool Claim(const char* name);
  bool WriteFileAtomic(const char* name, const std::string& text);
  bool ReadFile(const char* name, std::string* out);

  int dirFd_ = -1;
  char path_[512] = {};
  uint64_t dev_ = 0;
  uint64_t ino_ = 0;
  uint32_t tempCounter_ = 0;
  std::vector<sCachedUser> userCache_;
  std::vector<sCachedLobby> lobbyCache_;
  size_t sweepCursor_ = 0;
  uint64_t parseResume_ = 0;  // the first lobby id the next listing parses (0: the lowest)
  uint64_t parses_ = 0;
};
