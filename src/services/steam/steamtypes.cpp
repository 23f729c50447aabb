/*
 * Parses decimal ids and connect texts strictly and cuts UTF-8 text to fixed sizes; the parsers
 * accept a null output pointer and write through it only on success.
 */
#include "services/steam/steamtypes.h"

#include <cstring>

bool Steam_ParseDecimalId(const char* text, uint64_t* out) {
  if (!text || !text[0]) return false;
  uint64_t v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(*p - '0');
    // Tested before multiplying, so v cannot wrap: 18446744073709551615 passes, while a last digit
    // of 6 is refused.
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  if (out) *out = v;
  return true;
}

bool Steam_ParseConnectLobby(const char* text, uint64_t* outLobby) {
  static const char kPrefix[] = "+connect_lobby ";
  if (!text || strncmp(text, kPrefix, sizeof(kPrefix) - 1) != 0) return false;
  uint64_t id = 0;
  if (!Steam_ParseDecimalId(text + sizeof(kPrefix) - 1, &id) || !SteamId_IsValidLobby(id)) return false;
  if (outLobby) *outLobby = id;
  return true;
}

size_t Steam_BoundedLength(const char* text, size_t maxBytes) {
  if (!text) return 0;
  // Looks one byte past the limit to tell a text that just fits from one that must be cut.
  size_t n = strnlen(text, maxBytes + 1);
  if (n <= maxBytes) return n;
  n = maxBytes;
  // Step back over continuation bytes so a character is never split.
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

void Steam_CopyBounded(char* dest, size_t capacity, const char* text) {
  if (!dest || capacity == 0) return;
  const size_t n = Steam_BoundedLength(text, capacity - 1);
  if (n) memcpy(dest, text, n);
  dest[n] = 0;
}
