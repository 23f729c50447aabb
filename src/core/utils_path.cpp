/*
 * Splits file names, swaps extensions and replaces files through a temporary. Both replace
 * functions work out the temporary's name, let the callback fill it, and hand the outcome to
 * Finish, which either renames it over the target or removes it. Callers learn the cause from
 * errno, so the clean-up steps take care to preserve it.
 */
#include "core/utils_path.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace Utils {
const char* GetFileName(const char* path, const char** outExtension) {
  if (outExtension) *outExtension = nullptr;
  if (!path) return nullptr;
  const char* name = path;
  if (path[0]) {
    for (const char* p = path + 1; *p; ++p)
      if (*p == '/' || *p == '\\') name = p + 1;
  }
  if (outExtension) {
    for (const char* p = name; *p; ++p) {
      // Stops at the first dot of the name, so "a.b/c.tar.gz" gives "tar.gz".
      if (*p == '.' && p != path) {
        *outExtension = p + 1;
        break;
      }
    }
  }
  return name;
}

bool ReplaceExtension(const char* path, const char* newExtension, char* out, int32_t outSize) {
  if (!out || outSize <= 0) return false;
  if (!path) {
    out[0] = 0;
    return false;
  }
  if (!newExtension) newExtension = "";
  const char* extension = nullptr;
  GetFileName(path, &extension);
  // Keeps the dot: for "a/b.tar.gz" keep is 4 ("a/b."), and with "zip" and the NUL the result
  // needs 8 bytes.
  const size_t keep = extension ? static_cast<size_t>(extension - path) : strlen(path);
  const size_t added = strlen(newExtension);
  if (keep + added + 1 > static_cast<size_t>(outSize)) {
    out[0] = 0;
    return false;
  }
  memmove(out, path, keep);
  memmove(out + keep, newExtension, added);
  out[keep + added] = 0;
  return true;
}

namespace {
// "<path>.tmp" unless a name is given; false when it does not fit.
bool TemporaryName(const char* path, const char* temporary, char* out, size_t size) {
  const int n = temporary ? snprintf(out, size, "%s", temporary) : snprintf(out, size, "%s.tmp", path);
  if (n >= 0 && size_t(n) < size) return true;
  errno = ENAMETOOLONG;
  return false;
}

bool Finish(const char* path, const char* temporary, eReplaceStep step, eReplaceStep* failedAt) {
  // The temporary must be on the same file system as the path, or rename fails. Readers of the
  // path see either the old file or the complete new one.
  if (step == REPLACE_DONE && rename(temporary, path) != 0) step = REPLACE_RENAME;
  if (failedAt) *failedAt = step;
  if (step == REPLACE_DONE) return true;
  const int error = errno;  // the reason, not the clean-up's
  remove(temporary);
  errno = error;
  return false;
}
}  // namespace

bool ReplaceFile(const char* path, const char* temporary,
                 const std::function<bool(const char* temporary)>& write, eReplaceStep* failedAt) {
  char name[PATH_MAX + 16];
  if (!path || !path[0] || !TemporaryName(path, temporary, name, sizeof(name))) {
    if (failedAt) *failedAt = REPLACE_OPEN;
    return false;
  }
  return Finish(path, name, write(name) ? REPLACE_DONE : REPLACE_WRITE, failedAt);
}

bool ReplaceFileStream(const char* path, const char* temporary, bool sync,
                       const std::function<bool(FILE* file)>& write, eReplaceStep* failedAt) {
  char name[PATH_MAX + 16];
  FILE* file =
      path && path[0] && TemporaryName(path, temporary, name, sizeof(name)) ? fopen(name, "wbe") : nullptr;
  if (!file) {
    if (failedAt) *failedAt = REPLACE_OPEN;
    return false;
  }
  // The flush brings out errors that buffered writes hide, such as a full disk, and must come
  // before fsync, which sees only what has left the stream's buffer.
  bool ok = write(file) && fflush(file) == 0 && !ferror(file);
  if (ok && sync) ok = fsync(fileno(file)) == 0;
  // Saved because fclose may change errno; a failing fclose supplies the reason only when nothing
  // failed before it.
  int error = errno;
  if (fclose(file) != 0 && ok) {
    ok = false;
    error = errno;
  }
  errno = error;
  return Finish(path, name, ok ? REPLACE_DONE : REPLACE_WRITE, failedAt);
}
}  // namespace Utils
