#pragma once
// STAND-IN: minimal copies of kernel helpers (hashed names, bounded string
// copy, hex colours, layer-blend names) that the strings/containers work is
// adding to common/kernel. Delete this file and include the kernel headers
// once those land.
#include "common/kernel/array.h"
#include "common/kernel/utils.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

struct sHashedString {
  char* text = nullptr;
  uint32_t hash = 0;

  sHashedString() = default;
  ~sHashedString() { delete[] text; }
  sHashedString(const sHashedString& o) { Assign(o); }
  sHashedString& operator=(const sHashedString& o) {
    if (this != &o) Assign(o);
    return *this;
  }

  void Set(const char* t, bool keepText) {
    hash = (t && t[0]) ? Utils::HashString(t) : 0;
    delete[] text;
    text = nullptr;
    if (keepText && t) {
      const size_t n = strlen(t);
      text = new char[n + 1];
      memcpy(text, t, n + 1);
    }
  }
  void Assign(const sHashedString& o) {
    const uint32_t h = o.hash;
    Set(o.text, o.text != nullptr);
    hash = h;
  }
};

template <int N>
struct sFixedHashedString {
  char text[N] = {};
  uint32_t hash = 0;
  void Set(const char* t) {
    size_t n = 0;
    if (t)
      while (n < static_cast<size_t>(N - 1) && t[n]) ++n;
    if (n) memcpy(text, t, n);
    text[n] = 0;
    hash = n ? Utils::HashString(text) : 0;
  }
};

namespace Utils {
inline int CopyString(char* buffer, int size, const char* source) {
  if (!buffer || size <= 0) return 0;
  int n = 0;
  if (source)
    while (n < size - 1 && source[n]) {
      buffer[n] = source[n];
      ++n;
    }
  buffer[n] = 0;
  return n;
}

inline char* StrDup(const char* text) {
  if (!text) return nullptr;
  const size_t n = strlen(text);
  char* copy = new char[n + 1];
  memcpy(copy, text, n + 1);
  return copy;
}

// RRGGBB or RRGGBBAA text to packed RGBA with red in the low byte.
inline uint32_t ParseHexColor(const char* text) {
  if (!text) return 0xFFFFFFFFu;
  unsigned int v = 0;
  if (sscanf(text, "%8X", &v) != 1) return 0xFFFFFFFFu;
  if (strlen(text) > 7) {
    const uint32_t r = (v >> 24) & 0xFF, g = (v >> 16) & 0xFF, b = (v >> 8) & 0xFF, a = v & 0xFF;
    return a << 24 | b << 16 | g << 8 | r;
  }
  const uint32_t r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, b = v & 0xFF;
  return 0xFF000000u | b << 16 | g << 8 | r;
}
}  // namespace Utils

// Array<T>::Resize: the count becomes n (capped at the capacity of fixed
// storage); storage grows to exactly n; elements entering the count start
// default-constructed.
template <typename T>
void ArrayResize(Array<T>& a, int32_t n) {
  if (n < 0) n = 0;
  while (a.Count() > n) a.RemoveAt(a.Count() - 1);
  if (a.Count() == n) return;
  a.Reserve(n);
  while (a.Count() < n && a.Count() < a.Capacity()) a.Add(T());
}

#if __has_include("common/kernel/layerblend.h")
#include "common/kernel/layerblend.h"
#else
enum eLayerBlend : int32_t {
  LAYERBLEND_NONE = 0,
  LAYERBLEND_NORMAL = 1,
};
inline const char* const* LayerBlend_Names() {
  static const char* const names[10] = {"none",   "normal",  "multiply",       "multiply_inverse",
                                        "add",    "add_masked", "screen",      "overlay",
                                        "replace_masked", "normal_premultiplied_alpha"};
  return names;
}
inline eLayerBlend LayerBlend_FromName(const char* name) {
  if (!name || !name[0]) return LAYERBLEND_NONE;
  const uint32_t h = Utils::HashString(name);
  for (int i = 0; i < 10; ++i)
    if (Utils::HashString(LayerBlend_Names()[i]) == h) return static_cast<eLayerBlend>(i);
  return LAYERBLEND_NONE;
}
inline const sHashedString& LayerBlend_GetName(eLayerBlend mode) {
  static sHashedString names[11];
  static bool ready = false;
  if (!ready) {
    for (int i = 0; i < 10; ++i) names[i].Set(LayerBlend_Names()[i], true);
    names[10].Set("INVALID_LAYERBLEND_ENUM", true);
    ready = true;
  }
  return names[(mode >= 0 && mode < 10) ? mode : 10];
}
#endif
