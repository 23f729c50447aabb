#pragma once
// Strings, colours and the program-wide name hash, plus the hashed-name records.
#include <cstddef>
#include <cstdint>

#include "core/color.h"

namespace Utils {
constexpr uint32_t kHashSeed = 5381;

// djb2 over unsigned bytes: h = h * 33 + byte (mod 2^32). A null text gives the seed.
// Callers give an empty or missing name the hash 0 themselves.
uint32_t HashString(const char* text, uint32_t seed = kHashSeed);
// The same from 5381 over exactly n bytes (NULs included).
uint32_t HashStringN(const char* text, size_t n);
// Hash of ConcatTemp(a, b); 0 when the joined text is empty.
uint32_t HashConcat(const char* a, const char* b);
// The hash every name field stores: 0 for a null or empty text.
inline uint32_t HashName(const char* text) { return (text && *text) ? HashString(text) : 0u; }

// Joins a and b in one static 128-byte buffer (at most 127 characters),
// valid until the next call. A null b returns a itself.
const char* ConcatTemp(const char* a, const char* b);
// Compares up to n characters with A-Z folded; after n equal characters
// 0 when a ends there, else the unfolded difference of the next characters.
int CompareNoCase(const char* a, const char* b, int n);
// snprintf bounded to size - 2 characters. Returns the length written; when
// cut (or formatting failed) sets *truncated and returns max(size - 2, 0).
int FormatString(char* buffer, int size, bool* truncated, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// Copies at most size - 1 characters and terminates; returns the characters copied.
int CopyString(char* buffer, int size, const char* source);
// Copies text for a log line with control characters (below 0x20, and 0x7F)
// written as "\xNN", so outside text cannot forge lines; cut to fit, never
// in the middle of an escape. Returns the bytes written.
int EscapeControlChars(const char* text, char* buffer, int size);
// A text from the disk or a peer escaped so into a buffer of its own, for
// one log line: Utils::sShown(path).buffer.
struct sShown {
  explicit sShown(const char* text) { EscapeControlChars(text, buffer, int(sizeof(buffer))); }
  char buffer[2048];
};
// new[] copy with its NUL; null gives null.
char* StrDup(const char* text);

template <typename T>
inline void DeleteArrayAndNull(T*& p) {
  delete[] p;
  p = nullptr;
}

// Packed colours are 32-bit RGBA with red in the low byte.
Color ColorFromUInt32(uint32_t value);
// Alpha is always 255; channels are clamped to 0..1 and truncated.
uint32_t ColorToUInt32(const Color& color);
Color SRGBToLinear(const Color& color);
Color ColorFromUInt32Linear(uint32_t value);
// "RRGGBB" (alpha FF) or, longer than 7 characters, "RRGGBBAA"; anything
// that is not hexadecimal gives 0xFFFFFFFF.
uint32_t ParseHexColor(const char* text);

// Copies at most size - 1 characters of text (none for null) into a
// fixed name buffer and returns the stored name's hash (0 when empty).
uint32_t SetFixedName(char* name, size_t size, const char* text);
}  // namespace Utils

// An owned name and its hash; hash 0 means "no name".
struct sHashedString {
  char* text = nullptr;
  uint32_t hash = 0;

  sHashedString() = default;
  explicit sHashedString(const char* t, bool keepText = true) { Set(t, keepText); }
  sHashedString(const sHashedString& other) { Assign(other); }
  sHashedString(sHashedString&& other) noexcept : text(other.text), hash(other.hash) {
    other.text = nullptr;
    other.hash = 0;
  }
  sHashedString& operator=(const sHashedString& other) {
    Assign(other);
    return *this;
  }
  sHashedString& operator=(sHashedString&& other) noexcept;
  ~sHashedString() { Utils::DeleteArrayAndNull(text); }

  // Hash of text (0 when null or empty); keeps a copy of the text when asked.
  void Set(const char* t, bool keepText);
  // Takes the other's hash and a private copy of its text.
  void Assign(const sHashedString& other);
  const char* GetText() const { return text ? text : ""; }
  bool operator==(const sHashedString& o) const { return hash == o.hash; }
  bool operator!=(const sHashedString& o) const { return hash != o.hash; }
};

// A name in a fixed buffer of N bytes (at most N - 1 characters) and its hash.
template <size_t N>
struct sFixedHashedString {
  char name[N] = {};
  uint32_t hash = 0;

  void Set(const char* text) { hash = Utils::SetFixedName(name, N, text); }
  bool operator==(const sFixedHashedString& o) const { return hash == o.hash; }
  bool operator!=(const sFixedHashedString& o) const { return hash != o.hash; }
};
