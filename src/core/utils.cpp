/*
 * Hashes names, joins, compares and copies text within fixed bounds, and converts colours between
 * packed and float form. The public hash functions end in HashBytes, so a name gives the same
 * number through each of them, and the name records at the bottom store that number beside their
 * text. ConcatTemp's static buffer is shared between calls, HashConcat's included, so a joined
 * text must be used or copied before either runs again.
 */
#include "core/utils.h"

#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace Utils {
// Eight bytes per step on little-endian machines: h*33^8 + the chunk's own
// polynomial is the same sum modulo 2^32. The chunk polynomial is built in
// SWAR lanes (pairs, then quads), and the tail re-reads the last eight bytes
// of the text with the already-hashed ones masked to zero, so names of
// 8 bytes or more take no per-byte branches.
static constexpr uint32_t kPow33[8] = {1u, 33u, 1089u, 35937u, 1185921u, 39135393u, 1291467969u, 3963737313u};
static constexpr uint32_t kPow33_8 = 1954312449u;

static inline uint32_t HashChunk8(uint64_t w) {
  // The text's first byte sits lowest and needs the highest power, so bytes 0, 2, 4 and 6 are
  // multiplied and their right neighbours added. A 16-bit lane reaches at most 255 * 33 + 255 =
  // 8670 and cannot carry into the next.
  const uint64_t pairs = (w & 0x00FF00FF00FF00FFull) * 33u + ((w >> 8) & 0x00FF00FF00FF00FFull);
  const uint64_t quads = (pairs & 0x0000FFFF0000FFFFull) * 1089u + ((pairs >> 16) & 0x0000FFFF0000FFFFull);
  return uint32_t(quads) * 1185921u + uint32_t(quads >> 32);
}

static inline uint32_t HashBytes(uint32_t h, const unsigned char* p, size_t n) {
  // The chunk path needs the first byte in the lowest place, and its tail reads back eight bytes
  // from the end, which a shorter text does not have.
  if (std::endian::native != std::endian::little || n < 8) {
    for (size_t i = 0; i < n; ++i) h = h * 33u + p[i];
    return h;
  }
  size_t i = 0;
  uint64_t w;
  for (; i + 8 <= n; i += 8) {
    std::memcpy(&w, p + i, 8);
    h = h * kPow33_8 + HashChunk8(w);
  }
  const size_t rest = n - i;
  // With n = 11 the loop stops at i = 8 and rest is 3: this reads bytes 3 to 10, the mask keeps 8
  // to 10, and h is multiplied by 33^3.
  std::memcpy(&w, p + n - 8, 8);
  // Shifting by 64 is undefined, so rest 0 has its own case, which returns h unchanged.
  const uint64_t keep = rest ? (~0ull << (64 - 8 * rest)) : 0ull;
  return h * kPow33[rest] + HashChunk8(w & keep);
}

uint32_t HashString(const char* text, uint32_t seed) {
  if (!text) return seed;
  return HashBytes(seed, reinterpret_cast<const unsigned char*>(text), std::strlen(text));
}

uint32_t HashStringN(const char* text, size_t n) {
  if (!text) return kHashSeed;
  return HashBytes(kHashSeed, reinterpret_cast<const unsigned char*>(text), n);
}

uint32_t HashConcat(const char* a, const char* b) {
  const char* joined = ConcatTemp(a, b);
  if (!joined || !*joined) return 0;
  return HashString(joined, kHashSeed);
}

// The first text may be the previous call's result, as it is then copied onto itself; b must not
// point into the buffer, because writing a overwrites it.
const char* ConcatTemp(const char* a, const char* b) {
  static char scratch[128];
  if (!b) return a;
  constexpr size_t kMax = sizeof(scratch) - 1;
  size_t len = 0;
  if (a) {
    while (len < kMax && a[len]) {
      scratch[len] = a[len];
      ++len;
    }
  }
  for (size_t i = 0; len < kMax && b[i]; ++i) scratch[len++] = b[i];
  scratch[len] = 0;
  scratch[kMax] = 0;
  return scratch;
}

static inline int FoldAZ(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

int CompareNoCase(const char* a, const char* b, int n) {
  if (!a) a = "";
  if (!b) b = "";
  const unsigned char* pa = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* pb = reinterpret_cast<const unsigned char*>(b);
  int i = 0;
  for (; i < n; ++i) {
    const int ca = FoldAZ(pa[i]);
    const int cb = FoldAZ(pb[i]);
    if (ca != cb) return ca - cb;
    if (ca == 0) return 0;  // both ended together
  }
  // Both texts still have a character at i: the first i were equal and not NUL.
  if (pa[i] == 0) return 0;
  // Matching n characters is not enough for 0: ("ab", "ABC", 2) gives 0 because a ends there, but
  // ("abc", "AB", 2) gives 99, the code of 'c'.
  return int(pa[i]) - int(pb[i]);
}

int FormatString(char* buffer, int size, bool* truncated, const char* format, ...) {
  if (!buffer || size < 1) return 0;
  if (!format) {
    buffer[0] = 0;
    return 0;
  }
  va_list args;
  va_start(args, format);
  // With size 16 the bound is 15, so 14 characters and the NUL fit, and a result of 15 counts as
  // cut. With size 1 nothing is written here and the NUL comes from the assignment below.
  const int written = std::vsnprintf(buffer, size_t(size - 1), format, args);
  va_end(args);
  buffer[size - 1] = 0;
  const int maxChars = size - 2 > 0 ? size - 2 : 0;
  if (written < 0 || written > maxChars) {
    if (written < 0) buffer[0] = 0;
    // Only set, not cleared: the caller starts it at false and may share it between calls.
    if (truncated) *truncated = true;
    return maxChars;
  }
  return written;
}

int CopyString(char* buffer, int size, const char* source) {
  if (!buffer || size <= 0) return 0;
  if (!source) {
    buffer[0] = 0;
    return 0;
  }
  int i = 0;
  for (; i < size - 1 && source[i]; ++i) buffer[i] = source[i];
  buffer[i] = 0;
  return i;
}

int EscapeControlChars(const char* text, char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  int n = 0;
  for (const char* p = text ? text : ""; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F) {
      // An escape takes four bytes and the NUL a fifth, so it goes in whole or the copy ends here.
      if (n + 4 >= size) break;
      snprintf(buffer + n, 5, "\\x%02X", c);
      n += 4;
    } else {
      if (n + 1 >= size) break;
      buffer[n++] = static_cast<char>(c);
    }
  }
  buffer[n] = 0;
  return n;
}

char* StrDup(const char* text) {
  if (!text) return nullptr;
  const size_t len = std::strlen(text);
  char* copy = new char[len + 1];
  std::memcpy(copy, text, len + 1);
  return copy;
}

static constexpr float kByteToUnit = 0.003921569f;

Color ColorFromUInt32(uint32_t value) {
  return Color(float(value & 0xFF) * kByteToUnit, float((value >> 8) & 0xFF) * kByteToUnit,
               float((value >> 16) & 0xFF) * kByteToUnit, float((value >> 24) & 0xFF) * kByteToUnit);
}

// Clamped first: a channel outside 0..1 must not spill into its neighbour
// nor convert a negative float to unsigned.
static inline uint32_t ChannelToByte(float c) {
  if (!(c > 0.0f)) return 0;  // also NaN
  if (c >= 1.0f) return 255;
  return uint32_t(c * 255.0f);
}

uint32_t ColorToUInt32(const Color& color) {
  return 0xFF000000u | (ChannelToByte(color.b) << 16) | (ChannelToByte(color.g) << 8) | ChannelToByte(color.r);
}

// The sRGB curve with its divisions worked out beforehand: 1/12.92, then 1/1.055 and 0.055/1.055.
static inline float SRGBChannelToLinear(float c) {
  if (c <= 0.04045f) return c * 0.07739938f;
  return std::pow(c * 0.94786733f + 0.052132703f, 2.4f);
}

Color SRGBToLinear(const Color& color) {
  return Color(SRGBChannelToLinear(color.r), SRGBChannelToLinear(color.g), SRGBChannelToLinear(color.b), color.a);
}

Color ColorFromUInt32Linear(uint32_t value) { return SRGBToLinear(ColorFromUInt32(value)); }

static inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads one hexadecimal number the way "%X" does (leading blanks, a sign,
// an optional 0x); false when there are no digits. Too many digits
// saturate instead of overflowing.
static bool ReadHex(const char* s, uint32_t* out) {
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = (*s++ == '-');
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && HexDigit(s[2]) >= 0) s += 2;
  if (HexDigit(*s) < 0) return false;
  uint64_t value = 0;
  bool saturated = false;
  for (int d; (d = HexDigit(*s)) >= 0; ++s) {
    value = value * 16 + uint64_t(d);
    // Clamping at each digit keeps the 64-bit value from overflowing on a long text; the flag
    // keeps a minus sign from turning the clamped value into 1.
    if (value > 0xFFFFFFFFull) saturated = true, value = 0xFFFFFFFFull;
  }
  uint32_t v = uint32_t(value);
  if (negative && !saturated) v = 0u - v;
  *out = v;
  return true;
}

uint32_t ParseHexColor(const char* text) {
  if (!text) return 0xFFFFFFFFu;
  uint32_t v = 0;
  if (!ReadHex(text, &v)) return 0xFFFFFFFFu;
  uint32_t r, g, b, a;
  // Measures the whole text, blanks and any 0x included. "FF8000" gives 0xFF0080FF and "FF800080"
  // gives 0x800080FF.
  if (std::strlen(text) > 7) {
    r = v >> 24, g = (v >> 16) & 0xFF, b = (v >> 8) & 0xFF, a = v & 0xFF;
  } else {
    r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, b = v & 0xFF, a = 0xFF;
  }
  return r | (g << 8) | (b << 16) | (a << 24);
}

uint32_t SetFixedName(char* name, size_t size, const char* text) {
  if (!name || size == 0) return 0;
  size_t len = 0;
  if (text)
    for (; len + 1 < size && text[len]; ++len) name[len] = text[len];
  name[len] = 0;
  // Hashes what was stored, so names that differ only past the cut get the same hash.
  return len ? HashString(name, kHashSeed) : 0u;
}
}  // namespace Utils

sHashedString& sHashedString::operator=(sHashedString&& other) noexcept {
  if (this != &other) {
    Utils::DeleteArrayAndNull(text);
    text = other.text;
    hash = other.hash;
    other.text = nullptr;
    other.hash = 0;
  }
  return *this;
}

// Copies src (len characters) into the owned buffer, reusing it when the old
// text was at least as long.
static void CopyIntoOwned(char*& owned, const char* src, size_t len) {
  if (owned == src) return;
  // The old text's length stands in for the buffer's size, which is not kept and may be larger. A
  // src that is a tail of the owned text is never longer, so the buffer survives and memmove
  // handles the overlap.
  if (!owned || std::strlen(owned) < len) {
    Utils::DeleteArrayAndNull(owned);
    owned = new char[len + 1];
  }
  std::memmove(owned, src, len);
  owned[len] = 0;
}

void sHashedString::Set(const char* t, bool keepText) {
  // Worked out before the text changes, since t may point into the buffer freed or rewritten
  // below.
  hash = (t && *t) ? Utils::HashString(t, Utils::kHashSeed) : 0u;
  if (keepText && t) {
    CopyIntoOwned(text, t, std::strlen(t));
  } else {
    Utils::DeleteArrayAndNull(text);
  }
}

void sHashedString::Assign(const sHashedString& other) {
  if (this == &other) return;
  // Copied, not recomputed: a name set without keepText has a hash but no text.
  hash = other.hash;
  if (other.text) {
    CopyIntoOwned(text, other.text, std::strlen(other.text));
  } else {
    Utils::DeleteArrayAndNull(text);
  }
}
