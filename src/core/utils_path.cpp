#include "core/utils_path.h"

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
}  // namespace Utils
