#pragma once
// Anonymous usage events: measurement-protocol hits sent as plain HTTP GET
// requests on one libcurl multi handle. Nothing waits for an answer and no
// result reaches the game. Main thread only.
#include <cstdint>

namespace Analytics {
constexpr const char* kBaseFormat = "/collect?v=1&tid=%s&cid=%s";
constexpr const char* kEventFormat = "%s&t=event&ec=%s&ea=%s&z=%d";
constexpr const char* kLabelEventFormat = "%s&t=event&ec=%s&ea=%s&el=%s&z=%d";
constexpr const char* kVersion = "0.1";
constexpr int kHitSize = 2048;
constexpr long kDefaultTimeoutMs = 20000;
constexpr long kMaxRedirects = 5;

// Starts the sender: checks the collector's host (a host name or IPv4
// address with an optional port, nothing else) and property id (letters,
// digits and '-'), builds the base URL with the client id and creates the
// multi handle. Empty settings leave it off quietly; bad ones log why.
// True when events will be sent.
bool Init(const char* host, const char* tid, const char* cid);
// Frees every pending request, then the multi handle.
void Shutdown();
bool IsActive();

// The base URL every hit starts with ("" while off).
const char* GetBaseURL();

// Formats one hit and queues its request. The format's first conversion must
// be "%s" given the base URL; every other text argument is percent-encoded
// (blanks become "+"), so no argument can add or change parameters.
// Conversions: %s %d %i %u %ld %lu %lld %llu %%. False when off, when the hit
// does not fit 2,047 characters or the format is refused, or when libcurl
// refuses the request.
bool SendEvent(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The common case: category, the build version as action, an optional
// label and a fresh random number.
bool SendNamedEvent(const char* category, const char* label = nullptr);

// Drives the transfers once without waiting and retires the finished ones;
// an answer other than 200 is logged.
void Update();

// Requests queued and not yet retired.
int PendingCount();

// Test seams: the per-request time-out (0 restores 20 s) and the formatter
// alone (false when the hit is refused).
void SetTimeoutMs(long timeoutMs);
bool FormatHit(char* out, int size, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Settings checks.
bool IsValidHost(const char* host);
bool IsValidTid(const char* tid);
}  // namespace Analytics
