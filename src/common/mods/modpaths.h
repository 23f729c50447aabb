#pragma once
// Paths that come from mod files ("mod.xml" images, particle textures and
// meshes). The file manager opens a path it cannot find unchanged on disk, so
// only plain relative paths may pass.
#include <cstddef>
#include <cstring>

// A relative path with '/' only: no "." or ".." part, no drive prefix,
// backslash or control character, and shorter than fieldSize bytes (a longer
// one is refused rather than cut into another path).
inline bool Mods_IsPlainRelativePath(const char* path, size_t fieldSize) {
  if (!path || strnlen(path, fieldSize) >= fieldSize || path[0] == '/') return false;
  const char* segment = path;
  for (const char* p = path;; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\\' || c == ':' || (c != 0 && c < 0x20) || c == 0x7F) return false;
    if (c == '/' || c == 0) {
      const ptrdiff_t n = p - segment;
      if ((n == 1 && segment[0] == '.') || (n == 2 && segment[0] == '.' && segment[1] == '.')) return false;
      if (c == 0) return true;
      segment = p + 1;
    }
  }
}
