// Platform services on POSIX: threads, folder listing, deletion, shell open,
// system name and bounded formatting.
#include "core/array.h"
#include "core/log.h"
#include "core/os.h"
#include "core/utils_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

// Passed to posix_spawnp in OS_OpenURL, so the opener runs with the same environment variables as
// the game.
extern char** environ;

// ---------------------------------------------------------------------------
// Threads
// ---------------------------------------------------------------------------
struct sOSThread {
  // The handle lives on the heap and is freed by OS_JoinThread or OS_DetachThread, so exactly one
  // of the two may be called on it, and only once.
  pthread_t thread;
};

namespace {
constexpr int kThreadNameBytes = 15;  // the kernel's limit without the NUL

// Owned by the new thread, so detaching never races with the start.
struct sThreadStart {
  OS_ThreadProc procedure;
  void* parameter;
  char name[kThreadNameBytes + 1];
};

// Runs on the new thread. The start block is copied to the stack and freed before the procedure is
// called, so a procedure that runs for long holds no heap block of ours.
void* ThreadTrampoline(void* p) {
  sThreadStart start = *static_cast<sThreadStart*>(p);
  delete static_cast<sThreadStart*>(p);
  // The thread names itself, so the name is in place before the procedure starts. An empty name
  // changes nothing.
  if (start.name[0]) pthread_setname_np(pthread_self(), start.name);
  const unsigned result = start.procedure(start.parameter);
  // The unsigned result travels inside the pointer value, and OS_JoinThread undoes the same casts,
  // so no memory is needed for it.
  return reinterpret_cast<void*>(static_cast<uintptr_t>(result));
}

// Cuts a name to the kernel's limit without splitting a UTF-8 sequence.
void CopyThreadName(char* out, const char* name) {
  out[0] = 0;
  if (!name) return;
  // One byte past the limit is enough to tell a fitting name from a long one without reading the
  // rest.
  size_t n = strnlen(name, kThreadNameBytes + 1);
  if (n > kThreadNameBytes) {
    // Backs up while the first byte left out is a continuation byte. With 14 letters and a
    // two-byte character, n starts at 15, name[15] is the second byte of that character, so n
    // drops to 14 and the whole character goes.
    n = kThreadNameBytes;
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  }
  memcpy(out, name, n);
  out[n] = 0;
}
}  // namespace

sOSThread* OS_CreateThread(void* parameter, OS_ThreadProc procedure, const char* name) {
  if (!procedure) {
    fputs("[Error] OS_CreateThread failed!\n", stderr);
    return nullptr;
  }
  auto* start = new sThreadStart{procedure, parameter, {}};
  CopyThreadName(start->name, name);
  auto* handle = new sOSThread{};
  // The start block belongs to the new thread only once this succeeds. On failure ThreadTrampoline
  // has not run, so both blocks are freed here.
  if (pthread_create(&handle->thread, nullptr, ThreadTrampoline, start) != 0) {
    delete start;
    delete handle;
    fputs("[Error] OS_CreateThread failed!\n", stderr);
    return nullptr;
  }
  return handle;
}

// Blocks until the thread ends. A null handle gives 0, the same as a procedure that returned 0.
unsigned OS_JoinThread(sOSThread* thread) {
  if (!thread) return 0;
  void* result = nullptr;
  pthread_join(thread->thread, &result);
  delete thread;
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(result));
}

// Gives up the handle while the thread runs on; its result can no longer be fetched.
void OS_DetachThread(sOSThread* thread) {
  if (!thread) return;
  pthread_detach(thread->thread);
  delete thread;
}


// ---------------------------------------------------------------------------
// Folder listing
// ---------------------------------------------------------------------------
namespace {
constexpr size_t kEntryPathBytes = sizeof(sFileEntry::path);

// ASCII only and independent of the locale, so the bytes of a UTF-8 sequence pass through
// unchanged.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// An empty suffix matches any name, which is how an empty filter lists all files.
bool EndsWithNoCase(const char* text, size_t textLen, const char* suffix, size_t suffixLen) {
  if (suffixLen > textLen) return false;
  const char* tail = text + textLen - suffixLen;
  for (size_t i = 0; i < suffixLen; ++i)
    if (LowerAscii(tail[i]) != LowerAscii(suffix[i])) return false;
  return true;
}

// Refers to its name by offset, not by pointer, because the names vector may move its memory while
// it grows.
struct sFound {
  uint32_t nameOffset;
  uint32_t nameLength;
  uint32_t size;
};
}  // namespace

// Appends to out without clearing it. The filter "/" asks for folders; any other text is a name
// ending matched without regard to ASCII case, and null or empty takes every regular file. False
// means that the folder was null or could not be opened, and out is then untouched.
bool OS_ListFiles(const char* folder, const char* filter, bool withFolderPrefix, Array<sFileEntry>& out) {
  if (!folder) {
    errno = EINVAL;
    return false;
  }
  if (!filter) filter = "";
  const bool wantFolders = strcmp(filter, "/") == 0;
  const size_t filterLength = wantFolders ? 0 : strlen(filter);
  const size_t folderLength = strlen(folder);

  DIR* dir = opendir(folder);
  if (!dir) return false;
  const int dirFd = dirfd(dir);

  std::vector<sFound> found;
  std::vector<char> names;
  while (const dirent* e = readdir(dir)) {
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    const size_t nameLength = strlen(name);
    const size_t pathLength = withFolderPrefix ? folderLength + 1 + nameLength : nameLength;
    // Equal is already too long, since the terminator needs a byte. With the prefix, folder "mods"
    // and name "a.txt" need 4 + 1 + 5 = 10 bytes plus the NUL.
    if (pathLength >= kEntryPathBytes) continue;  // never cut: a cut path names another file
    if (!wantFolders && !EndsWithNoCase(name, nameLength, filter, filterLength)) continue;

    uint32_t size = 0;
    if (wantFolders) {
      // Links to folders are not followed, so a loop of links cannot recurse forever.
      if (e->d_type != DT_DIR) {
        // Some file systems do not report a type, so only then is the slower fstatat spent on
        // finding out.
        if (e->d_type != DT_UNKNOWN) continue;
        struct stat st;
        if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
      }
    } else {
      if (e->d_type != DT_REG && e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) continue;
      struct stat st;
      // A link counts as the regular file it points to; anything else is skipped.
      const int flags = e->d_type == DT_REG ? AT_SYMLINK_NOFOLLOW : 0;
      if (fstatat(dirFd, name, &st, flags) != 0 || !S_ISREG(st.st_mode)) continue;
      // Sizes that do not fit 32 bits are held at the maximum instead of wrapping, so a 5 GiB file
      // shows as 4294967295 and not as 1 GiB.
      size = st.st_size > static_cast<off_t>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(st.st_size);
    }
    found.push_back({static_cast<uint32_t>(names.size()), static_cast<uint32_t>(nameLength), size});
    // The terminator is copied too, because the sort and the final memcpy both rely on it.
    names.insert(names.end(), name, name + nameLength + 1);
  }
  closedir(dir);

  // readdir order is arbitrary; callers rely on a stable order (later files win).
  const char* pool = names.data();
  // Plain byte order, the same under any locale: "B.txt" comes before "a.txt" because 0x42 is less
  // than 0x61. The pool pointer is valid here because names no longer grows.
  std::sort(found.begin(), found.end(), [pool](const sFound& a, const sFound& b) {
    return strcmp(pool + a.nameOffset, pool + b.nameOffset) < 0;
  });

  out.Reserve(out.Count() + static_cast<int32_t>(found.size()));
  sFileEntry entry;
  entry.reserved = 0;
  for (const sFound& f : found) {
    char* p = entry.path;
    if (withFolderPrefix) {
      memcpy(p, folder, folderLength);
      p += folderLength;
      *p++ = '/';
    }
    // Cannot overrun path: the length check in the loop above counted folder, slash and name, and
    // the + 1 brings the terminator along.
    memcpy(p, pool + f.nameOffset, f.nameLength + 1);
    entry.size = f.size;
    out.Add(entry);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Deletion and shell open
// ---------------------------------------------------------------------------
namespace {
constexpr size_t kDeletePathMax = 1023;
constexpr size_t kOpenTextMax = 2047;

// Only the text is lowered, so the prefix must be given in lower case. A text shorter than the
// prefix fails at its own terminator.
bool StartsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix)
    if (LowerAscii(*text) != *prefix) return false;
  return true;
}

bool IsPlainUrl(const char* text) {
  const char* rest = nullptr;
  if (StartsWithNoCase(text, "http://")) rest = text + 7;
  else if (StartsWithNoCase(text, "https://")) rest = text + 8;
  if (!rest || !*rest) return false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
    if (*p <= ' ' || *p == 0x7F) return false;
  return true;
}

// Thread procedure for OS_OpenURL; the process id arrives packed in the pointer. A signal can
// interrupt waitpid before the child has ended, so EINTR waits again.
unsigned ReapChild(void* parameter) {
  const pid_t pid = static_cast<pid_t>(reinterpret_cast<intptr_t>(parameter));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return 0;
}
}  // namespace

int OS_DeleteFile(const char* path) {
  if (!path || !path[0]) return -1;
  // A path of 1023 bytes passes and one of 1024 is refused. strnlen stops at that point, however
  // long the text is.
  if (strnlen(path, kDeletePathMax + 1) > kDeletePathMax) {
    g_Logger.Printf("[Warning] OS_DeleteFile() path too long, refused\n");
    return -1;
  }
  return unlink(path) == 0 ? 0 : -1;
}

// Copies the bytes of one file over another. On failure a partly written target may stay behind,
// so a caller that needs all or nothing writes to a temporary name first, as OS_KeepBadCopy does.
bool OS_CopyFile(const char* from, const char* to, bool sync) {
  // O_NONBLOCK keeps the open from hanging when the path is a pipe with no writer.
  const int in = open(from, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return false;
  // O_NOFOLLOW fails on a link as the last part of the path, so the copy is not written through
  // it. The mode 0600 applies only when the file is created here.
  const int out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out < 0) {
    const int error = errno;
    close(in);
    errno = error;
    return false;
  }
  bool ok = true;
  char chunk[8192];
  for (;;) {
    const ssize_t got = read(in, chunk, sizeof(chunk));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    // write may take fewer bytes than asked, so the rest of the chunk is offered again from where
    // it stopped.
    for (ssize_t done = 0; done < got;) {
      const ssize_t w = write(out, chunk + done, static_cast<size_t>(got - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  close(in);
  if (sync && fsync(out) != 0) ok = false;
  // Some file systems report a failed write only at close, so its result counts as well.
  if (close(out) != 0) ok = false;
  return ok;
}

// Saves a copy of path under the first free name of "x.bad", "x.bad.1", "x.bad.2" and so on, and
// leaves the chosen name in badPath for the caller. When all kBadCopies names are taken, the loop
// ends with the last one in badPath, and that one is replaced.
bool OS_KeepBadCopy(const char* path, char* badPath, size_t badSize) {
  // The first copy is the likeliest to hold the player's real progress: it is never replaced.
  for (int i = 0; i < kBadCopies; ++i) {
    if (i == 0)
      snprintf(badPath, badSize, "%s.bad", path);
    else
      snprintf(badPath, badSize, "%s.bad.%d", path, i);
    struct stat st;
    // lstat does not follow links, so a dangling link counts as a name in use. Errors other than
    // ENOENT count as in use too.
    if (lstat(badPath, &st) != 0 && errno == ENOENT) break;
  }
  char temp[PATH_MAX + 16];
  snprintf(temp, sizeof(temp), "%s.bad.tmp", path);
  return Utils::ReplaceFile(badPath, temp,
                            [path](const char* temporary) { return OS_CopyFile(path, temporary, true); });
}

bool OS_OpenURL(const char* target) {
  if (!target || !target[0]) return false;
  if (strnlen(target, kOpenTextMax + 1) > kOpenTextMax) {
    g_Logger.Printf("[Warning] OS_OpenURL() text too long, refused\n");
    return false;
  }
  // The text may come from GUI data that mods overlay: only plain web links
  // and existing folders are handed on, as one argument, never through a shell.
  char folder[PATH_MAX];
  const char* argument = nullptr;
  if (IsPlainUrl(target)) {
    argument = target;
  } else {
    struct stat st;
    // An absolute real path also keeps a leading '-' from reading as an option.
    if (stat(target, &st) == 0 && S_ISDIR(st.st_mode) && realpath(target, folder)) argument = folder;
  }
  if (!argument) {
    g_Logger.Printf("[Warning] OS_OpenURL(%s) refused: not an http(s) link or an existing folder\n", target);
    return false;
  }
  if (OS_IsHeadless()) {
    g_Logger.Printf("OS_OpenURL(%s) headless, not opened\n", argument);
    return true;
  }
  char program[] = "xdg-open";
  char* argv[] = {program, const_cast<char*>(argument), nullptr};
  pid_t pid = 0;
  // Returns the error number itself, which is why strerror gets that and not errno. Success means
  // only that the opener was started, not that it showed anything.
  const int error = posix_spawnp(&pid, program, nullptr, nullptr, argv, environ);
  if (error != 0) {
    g_Logger.Printf("[Error] OS_OpenURL(%s) could not start xdg-open: %s\n", argument, strerror(error));
    return false;
  }
  // Reap the child so it does not linger as a zombie.
  if (sOSThread* reaper = OS_CreateThread(reinterpret_cast<void*>(static_cast<intptr_t>(pid)), ReapChild, "OpenURL reaper"))
    OS_DetachThread(reaper);
  return true;
}

// ---------------------------------------------------------------------------
// System name
// ---------------------------------------------------------------------------
namespace {
// Shared by all calls of OS_GetVersionString: the returned pointer stays valid, but the text
// behind it is rewritten by the next call.
char s_VersionString[512];

// PRETTY_NAME of os-release, unquoted; false when there is none.
bool ReadPrettyName(char* out, size_t outSize) {
  const char* files[] = {"/etc/os-release", "/usr/lib/os-release"};
  for (const char* file : files) {
    FILE* f = fopen(file, "re");
    if (!f) continue;
    char line[512];
    bool found = false;
    while (!found && fgets(line, sizeof(line), f)) {
      if (strncmp(line, "PRETTY_NAME=", 12) != 0) continue;
      char* value = line + 12;
      value[strcspn(value, "\r\n")] = 0;
      size_t n = strlen(value);
      // Strips one matching pair of quotes. The value "Foo 1" in quotes has n = 7; the last quote
      // becomes the terminator, the start moves up by one, and Foo 1 is left.
      if (n >= 2 && (value[0] == '"' || value[0] == '\'') && value[n - 1] == value[0]) {
        value[n - 1] = 0;
        ++value;
      }
      n = std::min(strlen(value), outSize - 1);
      memcpy(out, value, n);
      out[n] = 0;
      // An empty value does not count as found, so reading goes on and the second file still gets
      // its turn.
      found = n > 0;
    }
    fclose(f);
    if (found) return true;
  }
  return false;
}
}  // namespace

const char* OS_GetVersionString() {
  char pretty[256] = "";
  const bool havePretty = ReadPrettyName(pretty, sizeof(pretty));
  struct utsname u;
  if (uname(&u) != 0) {
    // Without uname the distribution name stands alone. With neither, the buffer is left as it
    // was, which on a first call is empty.
    if (havePretty) OS_FormatString(s_VersionString, sizeof(s_VersionString), "%s", pretty);
    return s_VersionString;
  }
  if (havePretty)
    OS_FormatString(s_VersionString, sizeof(s_VersionString), "%s %s %s %s", pretty, u.sysname, u.release, u.machine);
  else
    OS_FormatString(s_VersionString, sizeof(s_VersionString), "%s %s %s", u.sysname, u.release, u.machine);
  return s_VersionString;
}

// ---------------------------------------------------------------------------
// Bounded formatting
// ---------------------------------------------------------------------------
int OS_FormatStringV(char* buffer, int size, const char* format, va_list args) {
  if (!buffer || size <= 0) return -1;
  if (!format) {
    buffer[0] = 0;
    return -1;
  }
  const int n = vsnprintf(buffer, static_cast<size_t>(size), format, args);
  if (n < 0) {
    buffer[0] = 0;
    return -1;
  }
  // A cut text also returns -1, though the buffer holds the part that fits. With size 4 and
  // "hello", vsnprintf returns 5 and the buffer holds "hel".
  return n >= size ? -1 : n;
}

int OS_FormatString(char* buffer, int size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = OS_FormatStringV(buffer, size, format, args);
  va_end(args);
  return n;
}

// Looks for the known names anywhere in the string after lowering it, so the entries in the table
// must be lower case. A null name counts as hardware.
bool OS_IsSoftwareRenderer(const char* renderer) {
  if (!renderer) return false;
  static const char* const kSoftware[] = {"llvmpipe", "softpipe", "swrast", "software rasterizer"};
  std::string lower(renderer);
  for (char& c : lower) c = char(tolower(static_cast<unsigned char>(c)));
  for (const char* name : kSoftware)
    if (lower.find(name) != std::string::npos) return true;
  return false;
}
