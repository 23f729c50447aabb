#pragma once
// Helpers of the layer tests: layer instances that record their callbacks, a
// shared test clock, and child processes of the smoke program.
#include <gtest/gtest.h>

#include "services/steam/steamlayer.h"
#include "services/steam/steamrendezvous.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace steamtest {

inline uint64_t g_ClockMs = 0;
inline uint64_t TestClock() { return g_ClockMs; }

// A layer with its own registry; records every callback and accepts the
// sessions of its lobby's members, as the game does.
struct Peer {
  struct Record {
    int32_t kind;
    uint64_t handle;
    unsigned char data[SteamCallbacks::kMaxPayload];
  };

  SteamCallbacks registry;
  SteamLayer layer{&registry};
  std::vector<Record> records;
  SteamCallback<P2PSessionRequest_t, Peer> acceptor{this, &Peer::OnSessionRequest, &registry};

  Peer() { registry.SetTap(&Peer::Tap, this); }

  static void Tap(int32_t kind, const void* data, uint64_t handle, void* user) {
    Record& r = static_cast<Peer*>(user)->records.emplace_back();
    r.kind = kind;
    r.handle = handle;
    memcpy(r.data, data, sizeof(r.data));
  }
  void OnSessionRequest(const P2PSessionRequest_t* p) {
    if (layer.IsUserInLobby(p->remote, layer.CurrentLobby())) layer.AcceptP2PSessionWithUser(p->remote);
  }

  template <typename T>
  std::vector<T> Got() const {
    std::vector<T> out;
    for (const Record& r : records) {
      if (r.kind != T::kKind) continue;
      T t;
      memcpy(static_cast<void*>(&t), r.data, sizeof(T));
      out.push_back(t);
    }
    return out;
  }
  uint64_t Id() { return layer.GetSteamID(); }
};

// One frame of every peer; the test clock moves on by stepMs.
inline void Frames(std::initializer_list<Peer*> peers, int count = 1, uint64_t stepMs = 10) {
  for (int i = 0; i < count; ++i) {
    g_ClockMs += stepMs;
    for (Peer* p : peers) p->layer.RunFrame();
  }
}

// A folder of the current test's own (tests of one process may share TempDir).
inline std::string TestFolder(const std::string& base) {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  return base + "/" + info->test_suite_name() + "." + info->name();
}

inline std::string MakeFolder(const std::string& path, mode_t mode = 0700) {
  mkdir(path.c_str(), mode);
  chmod(path.c_str(), mode);
  return path;
}

// A child running the smoke program with its stdout on a pipe.
struct Child {
  pid_t pid = -1;
  int out = -1;
  std::string text;

  bool Start(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      pid = -1;
      return false;
    }
    out = fds[0];
    return true;
  }
  // Reads until `prefix` starts a line (or the child ends, or the time is up).
  std::string WaitLine(const char* prefix, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs;) {
      size_t pos = 0;
      while (pos < text.size()) {
        const size_t end = text.find('\n', pos);
        if (end == std::string::npos) break;
        const std::string line = text.substr(pos, end - pos);
        if (line.rfind(prefix, 0) == 0) return line;
        pos = end + 1;
      }
      pollfd p{out, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        char buf[512];
        const ssize_t n = read(out, buf, sizeof(buf));
        if (n <= 0) return "";
        text.append(buf, static_cast<size_t>(n));
      } else {
        waited += 100;
      }
    }
    return "";
  }
  // Exit code, or -1 after killing it when it outlives the time.
  int Wait(int timeoutMs) {
    int status = 0;
    for (int waited = 0; waited <= timeoutMs; waited += 20) {
      const pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        pid = -1;
        char buf[512];
        ssize_t n;
        while ((n = read(out, buf, sizeof(buf))) > 0) text.append(buf, static_cast<size_t>(n));
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      char buf[512];
      pollfd p{out, POLLIN, 0};
      if (poll(&p, 1, 0) > 0) {
        const ssize_t n = read(out, buf, sizeof(buf));
        if (n > 0) text.append(buf, static_cast<size_t>(n));
      }
      usleep(20000);
    }
    Kill();
    return -1;
  }
  void Kill() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~Child() {
    Kill();
    if (out >= 0) close(out);
  }
};

// A lobby whose owner record names pid 1 with its real start time: a process
// that never goes and is never a game, silent for a minute at `nowMs`. False
// when it could not be written.
inline bool PlantPidOneLobby(SteamRendezvous* folder, uint64_t nowMs, sSteamUserRecord* init,
                             sSteamLobbyRecord* planted, std::vector<sSteamKeyValue> data = {}) {
  init->id = SteamId_Make(91, kSteamAccountIndividual, 1);
  init->pid = 1;
  init->start = SteamProcess_StartTime(1);
  init->port = 9;
  init->heartbeatMs = nowMs - 60000;
  planted->id = SteamId_Make(92, kSteamAccountLobby, 0);
  planted->owner = init->id;
  planted->pid = 1;
  planted->start = init->start;
  planted->type = kSteamLobbyPublic;
  planted->limit = 2;
  planted->members = {init->id};
  planted->data = std::move(data);
  planted->createdMs = 1;
  planted->heartbeatMs = init->heartbeatMs;
  return init->start != 0 && folder->WriteUser(*init) && folder->WriteLobby(*planted);
}

// Why a planted lobby cannot be offered.
enum class Unofferable {
  kNoOwnerRecord,      // its owner has no record
  kBrokenOwnerRecord,  // its owner's record cannot be read
  kOwnerEnded,         // its owner's record names a process that has ended
};

// Public lobbies that a list cannot offer, created from `firstCreatedMs` on
// (older than any other by default), each named by a record of a game that
// runs (this process) and holding `data`: `count` of them from account
// `firstAccount` on. KeepFresh writes them (and the
// owners' records naming an ended process) again with a heartbeat of now, as
// a writer of the same user would.
struct UnofferableLobbies {
  SteamRendezvous* folder = nullptr;
  std::vector<sSteamLobbyRecord> lobbies;
  std::vector<sSteamUserRecord> owners;

  bool Plant(SteamRendezvous* into, int count, uint32_t firstAccount, Unofferable why, uint64_t nowMs,
             const std::vector<sSteamKeyValue>& data = {}, uint64_t firstCreatedMs = 1) {
    folder = into;
    const int32_t pid = static_cast<int32_t>(getpid());
    int32_t ended = 0;
    if (why == Unofferable::kOwnerEnded) {
      const pid_t child = fork();
      if (child == 0) _exit(0);
      if (child < 0 || waitpid(child, nullptr, 0) != child) return false;
      ended = static_cast<int32_t>(child);
    }
    for (int i = 0; i < count; ++i) {
      sSteamLobbyRecord& r = lobbies.emplace_back();
      r.id = SteamId_Make(firstAccount + static_cast<uint32_t>(i), kSteamAccountLobby, 0);
      r.owner = SteamId_Make(firstAccount + static_cast<uint32_t>(i), kSteamAccountIndividual, 1);
      r.pid = pid;
      r.start = SteamProcess_StartTime(pid);
      r.ns = SteamProcess_Namespace();
      r.type = kSteamLobbyPublic;
      r.limit = 2;
      r.members = {r.owner};
      r.data = data;
      r.createdMs = firstCreatedMs + static_cast<uint64_t>(i);
      if (why == Unofferable::kBrokenOwnerRecord) {
        const std::string path = std::string(folder->Path()) + "/user-" + std::to_string(r.owner);
        FILE* f = fopen(path.c_str(), "w");
        if (!f) return false;
        fputs("<user id=\"1\"", f);
        fclose(f);
      }
      if (why == Unofferable::kOwnerEnded) {
        sSteamUserRecord& u = owners.emplace_back();
        u.id = r.owner;
        u.pid = ended;
        u.start = 7;
        u.ns = r.ns;
        u.port = 9;
      }
    }
    return KeepFresh(nowMs);
  }
  bool KeepFresh(uint64_t nowMs) {
    bool written = true;
    for (sSteamLobbyRecord& r : lobbies) {
      r.heartbeatMs = nowMs;
      written &= folder->WriteLobby(r);
    }
    for (sSteamUserRecord& u : owners) {
      u.heartbeatMs = nowMs;
      written &= folder->WriteUser(u);
    }
    return written;
  }
};

}  // namespace steamtest
