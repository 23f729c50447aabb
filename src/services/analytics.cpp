/*
 * Turns usage events into HTTP GET requests and moves them along through libcurl without blocking
 * the caller. Init checks the settings, writes the shared base URL, loads the library and creates
 * the multi handle; a non-null multi handle is the on switch that sending and updating test.
 * SendEvent formats a hit against the base URL and queues one easy handle, and Update must be
 * called repeatedly to advance the transfers and release finished ones. Init begins with Shutdown,
 * so calling it again replaces the settings and drops requests still pending.
 */
#include "services/analytics.h"

#include "core/dynlib.h"
#include "core/log.h"
#include "core/random.h"

// Called through pointers: the checking macros would hide the names.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

namespace {
// libcurl pulls in some thirty shared libraries: it is loaded only when usage
// events are on, not at start-up.
#define BM2_CURL_FUNCTIONS(X) \
  X(curl_global_init)         \
  X(curl_multi_init)          \
  X(curl_multi_cleanup)       \
  X(curl_multi_add_handle)    \
  X(curl_multi_remove_handle) \
  X(curl_multi_perform)       \
  X(curl_multi_info_read)     \
  X(curl_easy_init)           \
  X(curl_easy_setopt)         \
  X(curl_easy_getinfo)        \
  X(curl_easy_cleanup)

// One pointer per name in the list above, typed from curl's own declaration through decltype,
// which needs no link to the library.
struct sCurlFunctions {
#define BM2_CURL_MEMBER(name) decltype(&::name) name = nullptr;
  BM2_CURL_FUNCTIONS(BM2_CURL_MEMBER)
#undef BM2_CURL_MEMBER
};
sCurlFunctions g_Curl;
int g_CurlLoaded = 0;  // 0 not tried, 1 loaded, -1 failed

// The library of the ABI the game was built against.
bool LoadCurl() {
  if (g_CurlLoaded) return g_CurlLoaded > 0;
  // Marked as failed before the attempt, so a load that fails is not tried again on later calls.
  g_CurlLoaded = -1;
  const char* const libraries[] = {"libcurl.so.4"};
#define BM2_CURL_SYMBOL(name) {#name, reinterpret_cast<void**>(&g_Curl.name)},
  // Built from the same list as the struct, so a symbol name and the pointer it fills cannot drift
  // apart.
  const sDynamicSymbol symbols[] = {BM2_CURL_FUNCTIONS(BM2_CURL_SYMBOL)};
#undef BM2_CURL_SYMBOL
  if (!DynLib_Load("Analytics", "libcurl", libraries, 1, symbols, int32_t(std::size(symbols)))) return false;
  g_CurlLoaded = 1;
  return true;
}

CURLM* g_Multi = nullptr;
char g_BaseURL[1024] = {};
long g_TimeoutMs = Analytics::kDefaultTimeoutMs;
// Easy handles added to g_Multi and not yet retired. They are owned here and must leave the multi
// handle before they are cleaned up.
std::vector<CURL*> g_Pending;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsUnreserved(unsigned char c) {
  return IsAlnum(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
}

// Appends to a bounded buffer; false once it would overflow.
struct sWriter {
  char* out;
  int size;
  int length = 0;

  bool Put(char c) {
    // One byte is kept for the terminator: a size of 4 holds three characters. Text written before
    // a refusal stays in the buffer, terminated.
    if (length + 1 >= size) return false;
    out[length++] = c;
    out[length] = 0;
    return true;
  }
  bool PutRaw(const char* text) {
    for (; *text; ++text)
      if (!Put(*text)) return false;
    return true;
  }
  // Unreserved characters stay, blanks become '+', the rest %XX.
  bool PutEncoded(const char* text) {
    static const char kHex[] = "0123456789ABCDEF";
    // Read as unsigned so that bytes from 0x80 up index kHex within 0 to 15: the byte 0xC3 becomes
    // %C3.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
      if (IsUnreserved(*p)) {
        if (!Put(static_cast<char>(*p))) return false;
      } else if (*p == ' ') {
        if (!Put('+')) return false;
      } else if (!Put('%') || !Put(kHex[*p >> 4]) || !Put(kHex[*p & 15])) {
        return false;
      }
    }
    return true;
  }
};

// The hit formatter. The first conversion must open the format and carry the
// base URL: it is the one text taken as it stands.
bool FormatHitV(char* out, int size, const char* base, const char* format, va_list args) {
  if (!out || size <= 0) return false;
  // Refusals on the next line leave an empty string; a later one can leave part of the hit, so the
  // output counts only when the result is true.
  memset(out, 0, static_cast<size_t>(size));
  if (!format || strncmp(format, "%s", 2) != 0 || !base || !base[0]) return false;
  sWriter w{out, size};
  bool first = true;
  for (const char* f = format; *f; ++f) {
    if (*f != '%') {
      // Literal '&' and '=' pass unchanged, so the parameter structure comes from the format and
      // not from its arguments.
      if (!w.Put(*f == ' ' ? '+' : *f)) return false;
      continue;
    }
    // With a lone '%' at the end, f now stands on the terminator; the switch refuses it before the
    // loop could step past the end.
    ++f;
    if (*f == '%') {
      if (!w.Put('%')) return false;
      continue;
    }
    int longs = 0;
    // Counts the length modifier, because va_arg must be given the exact type the caller passed. A
    // third 'l' falls to the default case and is refused.
    while (*f == 'l' && longs < 2) {
      ++longs;
      ++f;
    }
    char number[32];
    switch (*f) {
      case 's': {
        if (longs) return false;
        const char* text = va_arg(args, const char*);
        if (!text) text = "";
        if (first) {
          // Compared by content, so a copy of the base URL is accepted too. A null argument has
          // become empty text and cannot match, as base is not empty here.
          if (strcmp(text, base) != 0) return false;
          if (!w.PutRaw(text)) return false;
        } else if (!w.PutEncoded(text)) {
          return false;
        }
        break;
      }
      case 'd':
      case 'i':
        if (first) return false;
        if (longs == 0)
          snprintf(number, sizeof(number), "%d", va_arg(args, int));
        else if (longs == 1)
          snprintf(number, sizeof(number), "%ld", va_arg(args, long));
        else
          snprintf(number, sizeof(number), "%lld", va_arg(args, long long));
        if (!w.PutRaw(number)) return false;
        break;
      case 'u':
        if (first) return false;
        if (longs == 0)
          snprintf(number, sizeof(number), "%u", va_arg(args, unsigned));
        else if (longs == 1)
          snprintf(number, sizeof(number), "%lu", va_arg(args, unsigned long));
        else
          snprintf(number, sizeof(number), "%llu", va_arg(args, unsigned long long));
        if (!w.PutRaw(number)) return false;
        break;
      default:
        return false;
    }
    first = false;
  }
  return true;
}

// libcurl aborts a transfer when the callback reports fewer bytes than it was given, so the full
// amount is returned although nothing is kept.
size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

bool IsValidIPv4(const char* text, size_t length) {
  int parts = 0;
  size_t i = 0;
  while (i < length) {
    size_t digits = 0;
    int value = 0;
    while (i < length && IsDigit(text[i])) {
      // Three digits at most keep value below 1000, so it cannot overflow before the 255 test.
      if (++digits > 3) return false;
      value = value * 10 + (text[i] - '0');
      ++i;
    }
    if (digits == 0 || value > 255) return false;
    ++parts;
    if (i < length) {
      if (text[i] != '.') return false;
      ++i;
      // A dot must be followed by another part: "1.2.3.4." is refused here.
      if (i == length) return false;
    }
  }
  return parts == 4;
}

bool IsValidHostName(const char* text, size_t length) {
  if (length == 0 || length > 253) return false;
  size_t start = 0;
  bool lastAllDigits = false;
  // Runs one past the last character so that the end of the text closes the final label just as a
  // dot does.
  for (size_t i = 0; i <= length; ++i) {
    if (i < length && text[i] != '.') {
      if (!IsAlnum(text[i]) && text[i] != '-') return false;
      continue;
    }
    const size_t label = i - start;
    // The empty label is tested first, so the first and last characters are read only when the
    // label has some. A trailing dot makes an empty label and is refused.
    if (label == 0 || label > 63 || text[start] == '-' || text[i - 1] == '-') return false;
    lastAllDigits = true;
    for (size_t k = start; k < i; ++k) lastAllDigits = lastAllDigits && IsDigit(text[k]);
    start = i + 1;
  }
  // A numeric last label would be read as an address by the resolver.
  return !lastAllDigits;
}
}  // namespace

namespace Analytics {
bool IsValidHost(const char* host) {
  if (!host || !host[0]) return false;
  // The first colon splits host from port. A second one fails the digit test below, which also
  // rules out IPv6 literals.
  const char* colon = strchr(host, ':');
  const size_t hostLength = colon ? static_cast<size_t>(colon - host) : strlen(host);
  if (colon) {
    const char* port = colon + 1;
    const size_t digits = strlen(port);
    // Five digits at most keep the sum at 99999 or less, well inside a long, before the range
    // test.
    if (digits == 0 || digits > 5) return false;
    long value = 0;
    for (const char* p = port; *p; ++p) {
      if (!IsDigit(*p)) return false;
      value = value * 10 + (*p - '0');
    }
    if (value < 1 || value > 65535) return false;
  }
  return IsValidIPv4(host, hostLength) || IsValidHostName(host, hostLength);
}

bool IsValidTid(const char* tid) {
  if (!tid || !tid[0] || strlen(tid) > 63) return false;
  for (const char* p = tid; *p; ++p)
    if (!IsAlnum(*p) && *p != '-') return false;
  return true;
}

bool Init(const char* host, const char* tid, const char* cid) {
  Shutdown();
  if (!host || !host[0] || !tid || !tid[0]) return false;  // no collector set: stay quiet
  if (!IsValidHost(host)) {
    g_Logger.Printf("[Error] Analytics: collector host '%s' refused, usage events off\n", host);
    return false;
  }
  if (!IsValidTid(tid)) {
    g_Logger.Printf("[Error] Analytics: property id refused, usage events off\n");
    return false;
  }
  if (!cid || !cid[0]) {
    g_Logger.Printf("[Error] Analytics: no client id, usage events off\n");
    return false;
  }
  sWriter w{g_BaseURL, static_cast<int>(sizeof(g_BaseURL))};
  memset(g_BaseURL, 0, sizeof(g_BaseURL));
  // Host and property id go in raw because the checks above limit them to letters, digits, '-',
  // '.' and ':'. The client id was only tested for being non-empty, so it is encoded.
  const bool built = w.PutRaw("http://") && w.PutRaw(host) && w.PutRaw("/collect?v=1&tid=") &&
                     w.PutRaw(tid) && w.PutRaw("&cid=") && w.PutEncoded(cid);
  if (!built) {
    g_BaseURL[0] = 0;
    g_Logger.Printf("[Error] Analytics: settings too long, usage events off\n");
    return false;
  }
  if (!LoadCurl()) {
    g_BaseURL[0] = 0;
    return false;
  }
  // Kept across Shutdown: the global set-up is done once per process, and a failed try is repeated
  // by the next Init.
  static bool s_GlobalInit = false;
  if (!s_GlobalInit) {
    if (g_Curl.curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
      g_BaseURL[0] = 0;
      g_Logger.Printf("[Error] Analytics: curl_global_init failed\n");
      return false;
    }
    s_GlobalInit = true;
  }
  g_Multi = g_Curl.curl_multi_init();
  if (!g_Multi) {
    g_BaseURL[0] = 0;
    g_Logger.Printf("[Error] Analytics: curl_multi_init failed\n");
    return false;
  }
  return true;
}

// Each easy handle is detached and cleaned up before the multi handle goes, the order libcurl asks
// for. With nothing started the list is empty and g_Multi is null, so no unloaded function pointer
// is called.
void Shutdown() {
  for (CURL* easy : g_Pending) {
    if (g_Multi) g_Curl.curl_multi_remove_handle(g_Multi, easy);
    g_Curl.curl_easy_cleanup(easy);
  }
  g_Pending.clear();
  if (g_Multi) g_Curl.curl_multi_cleanup(g_Multi);
  g_Multi = nullptr;
  g_BaseURL[0] = 0;
}

bool IsActive() { return g_Multi != nullptr; }

const char* GetBaseURL() { return g_BaseURL; }

// Negative values restore the default too. The value is read when an event is queued, so requests
// already pending keep theirs.
void SetTimeoutMs(long timeoutMs) { g_TimeoutMs = timeoutMs > 0 ? timeoutMs : kDefaultTimeoutMs; }

bool FormatHit(char* out, int size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const bool ok = FormatHitV(out, size, g_BaseURL, format, args);
  va_end(args);
  return ok;
}

bool SendEvent(const char* format, ...) {
  if (!g_Multi) return false;
  char hit[kHitSize];
  va_list args;
  va_start(args, format);
  const bool ok = FormatHitV(hit, sizeof(hit), g_BaseURL, format, args);
  va_end(args);
  if (!ok) {
    g_Logger.Printf("[Error] Analytics: hit refused (format '%s' or longer than %d characters)\n",
                    format ? format : "", kHitSize - 1);
    return false;
  }
  CURL* easy = g_Curl.curl_easy_init();
  if (!easy) return false;
  // libcurl copies string options, so the local hit buffer may go out of scope. After the first
  // failure the remaining options are skipped and the handle is freed below.
  bool set = g_Curl.curl_easy_setopt(easy, CURLOPT_URL, hit) == CURLE_OK;
  set = set && g_Curl.curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http") == CURLE_OK;
  set = set && g_Curl.curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http") == CURLE_OK;
  // The option call is variadic: numbers must be passed as long, since an int would be read with
  // the wrong type.
  set = set && g_Curl.curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
  set = set && g_Curl.curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK;
  set = set && g_Curl.curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, g_TimeoutMs) == CURLE_OK;
  // Keeps libcurl from using signals for its time-outs, which would affect the whole process.
  set = set && g_Curl.curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  set = set && g_Curl.curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, DiscardBody) == CURLE_OK;
  if (!set || g_Curl.curl_multi_add_handle(g_Multi, easy) != CURLM_OK) {
    g_Curl.curl_easy_cleanup(easy);
    return false;
  }
  g_Pending.push_back(easy);
  return true;
}

bool SendNamedEvent(const char* category, const char* label) {
  // The cache-buster: any non-negative int.
  const int32_t z = Random_IntInRange(0, INT32_MAX);
  // A null label leaves the parameter out, while an empty one sends "el=" with no value. While
  // off, the base URL is empty and SendEvent returns false.
  if (label) return SendEvent(kLabelEventFormat, GetBaseURL(), category, kVersion, label, z);
  return SendEvent(kEventFormat, GetBaseURL(), category, kVersion, z);
}

void Update() {
  if (!g_Multi) return;
  int running = 0;
  g_Curl.curl_multi_perform(g_Multi, &running);
  int left = 0;
  while (CURLMsg* msg = g_Curl.curl_multi_info_read(g_Multi, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    // The message is not valid once its handle is removed from the multi handle, so the handle is
    // copied out first.
    CURL* easy = msg->easy_handle;
    // Stays 0 when no answer arrived, as after a time-out or a failed connection, so those are
    // logged with error 0.
    long code = 0;
    g_Curl.curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    if (code != 200) {
      char* url = nullptr;
      // The URL text belongs to the easy handle and has to be logged before the clean-up below.
      g_Curl.curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
      g_Logger.Printf("[Error] Update() failed for URL '%s' with error %ld\n", url ? url : "?", code);
    }
    g_Curl.curl_multi_remove_handle(g_Multi, easy);
    g_Curl.curl_easy_cleanup(easy);
    for (size_t i = 0; i < g_Pending.size(); ++i) {
      if (g_Pending[i] == easy) {
        // Filling the gap with the last entry is enough, because nothing depends on the order of
        // the list.
        g_Pending[i] = g_Pending.back();
        g_Pending.pop_back();
        break;
      }
    }
  }
}

int PendingCount() { return static_cast<int>(g_Pending.size()); }
}  // namespace Analytics
