#include "core/log.h"

#include "core/globals.h"
#include "core/os.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

// Built during static initialisation; every use before its constructor or
// after its destructor returns "" (alive_ is zero until then).
Logger g_Logger;

namespace {
const char kRule[] = "======================================================\n";

// One line buffer per thread, so the returned text stays the caller's while
// other threads log. Allocated on first use and freed when the thread ends;
// the main thread's buffer lives to the end of the process, so destructors of
// other globals may still log.
pthread_key_t g_LineKey;
pthread_once_t g_LineKeyOnce = PTHREAD_ONCE_INIT;
thread_local char* t_Line = nullptr;

void FreeLine(void* buffer) {
  free(buffer);
  t_Line = nullptr;
}

char* LineBuffer() {
  if (!t_Line) {
    pthread_once(&g_LineKeyOnce, [] { pthread_key_create(&g_LineKey, FreeLine); });
    t_Line = static_cast<char*>(malloc(Logger::kLineBufferSize));
    if (t_Line) pthread_setspecific(g_LineKey, t_Line);
  }
  return t_Line;
}

// The debugger copy goes to stderr only while a tracer is attached; the
// answer is refreshed at most once a second.
std::atomic<uint64_t> g_TracerCheckedAt{0};
std::atomic<bool> g_TracerAttached{false};

bool TracerAttached() {
  const uint64_t now = OS_GetTimeMicroseconds() + 1;  // 0 means "never checked"
  const uint64_t last = g_TracerCheckedAt.load(std::memory_order_relaxed);
  if (last != 0 && now - last < 1000000) return g_TracerAttached.load(std::memory_order_relaxed);
  g_TracerCheckedAt.store(now, std::memory_order_relaxed);
  bool attached = false;
  if (FILE* f = fopen("/proc/self/status", "r")) {
    char line[256];
    while (fgets(line, sizeof(line), f)) {
      if (strncmp(line, "TracerPid:", 10) == 0) {
        attached = atoi(line + 10) != 0;
        break;
      }
    }
    fclose(f);
  }
  g_TracerAttached.store(attached, std::memory_order_relaxed);
  return attached;
}

// --- log window state: the ring, its counters and the thread ---

struct sRingEntry {
  uint32_t length;
  char text[LogWindow::kEntrySize];
};

// The ring lock is never destroyed (a constant-initialised global), so a
// late logger can still test the ring after the window has gone.
std::mutex g_RingLock;
sRingEntry* g_Ring = nullptr;
uint32_t g_WriteCount = 0;
uint32_t g_ReadCount = 0;
std::atomic<bool> g_ViewOpen{false};
std::atomic<bool> g_CloseRequested{false};
// Set by the window thread once it knows whether it has a view.
std::atomic<bool> g_ThreadReady{false};
LogWindow::ViewFactory g_ViewFactory = nullptr;
sOSThread* g_Thread = nullptr;

void PushPiece(const char* text, int length) {
  if (!g_ViewOpen.load(std::memory_order_acquire)) return;
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(g_RingLock);
      // Once the view has closed nobody drains the ring: give up.
      if (!g_Ring || !g_ViewOpen.load(std::memory_order_relaxed)) return;
      if (g_WriteCount - g_ReadCount < static_cast<uint32_t>(LogWindow::kRingEntries)) {
        sRingEntry& entry = g_Ring[g_WriteCount % LogWindow::kRingEntries];
        ++g_WriteCount;
        const int n = length < LogWindow::kEntrySize ? length : LogWindow::kEntrySize;
        memcpy(entry.text, text, static_cast<size_t>(n));
        if (length > LogWindow::kEntrySize) entry.text[LogWindow::kEntrySize - 1] = '\n';
        entry.length = static_cast<uint32_t>(n);
        return;
      }
    }
    // Full: retry at once until the window thread takes an entry.
    sched_yield();
  }
}

// The default view: the terminal, with 24-bit colours when it is one.
class TerminalLogView : public ILogView {
 public:
  TerminalLogView() : colors_(isatty(STDOUT_FILENO) == 1) {}
  void Append(const char* text, int length, int32_t rgb) override {
    if (colors_ && rgb >= 0)
      fprintf(stdout, "\x1b[38;2;%d;%d;%dm", (rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
    // The view's lines end in CR LF; a terminal wants LF alone.
    int start = 0;
    for (int i = 0; i <= length; ++i) {
      if (i < length && text[i] != '\r') continue;
      fwrite(text + start, 1, static_cast<size_t>(i - start), stdout);
      start = i + 1;
    }
    if (colors_ && rgb >= 0) fputs("\x1b[0m", stdout);
    fflush(stdout);
  }
  bool Pump() override { return true; }

 private:
  bool colors_;
};

ILogView* CreateView(void* gameWindow) {
  if (g_ViewFactory) return g_ViewFactory(gameWindow);
  return new (std::nothrow) TerminalLogView();
}

unsigned LogWindowThread(void* gameWindow) {
  ILogView* view = CreateView(gameWindow);
  if (view) g_ViewOpen.store(true, std::memory_order_release);
  g_ThreadReady.store(true, std::memory_order_release);
  if (!view) return 0;
  LogWindow::Accumulator accumulator;
  sRingEntry piece;
  bool quit = false;
  while (!quit) {
    bool took = false;
    {
      std::lock_guard<std::mutex> guard(g_RingLock);
      if (g_WriteCount != g_ReadCount) {
        piece = g_Ring[g_ReadCount % LogWindow::kRingEntries];
        ++g_ReadCount;
        took = true;
      }
    }
    if (took) accumulator.Feed(piece.text, static_cast<int>(piece.length), view);
    if (!view->Pump()) {
      quit = true;  // the user closed the view
    } else if (!took && g_CloseRequested.load(std::memory_order_acquire)) {
      // Closed by the program: the view still shows what was logged up to now.
      accumulator.Flush(view);
      quit = true;
    }
    if (!took && !quit) usleep(1000);
  }
  {
    std::lock_guard<std::mutex> guard(g_RingLock);
    g_ViewOpen.store(false, std::memory_order_release);
  }
  delete view;
  return 0;
}

void Place(const char* text, int length, ILogView* view) {
  if (length <= 0) return;
  view->Append(text, length, LogWindow::ColorOf(text, length));
}
}  // namespace

Logger::Logger() : Logger(OS_GetTimeMicroseconds) {}

Logger::Logger(ClockFn clock) : clock_(clock ? clock : OS_GetTimeMicroseconds) {
  startTimeMs_ = static_cast<uint32_t>(clock_() / 1000);
  alive_.store(true, std::memory_order_release);
}

Logger::~Logger() {
  std::lock_guard<std::mutex> guard(lock_);
  WriteLocked(kRule, static_cast<int>(sizeof(kRule) - 1));
  static const char kLogOut[] = "                       Log out\n";
  WriteLocked(kLogOut, static_cast<int>(sizeof(kLogOut) - 1));
  WriteLocked(kRule, static_cast<int>(sizeof(kRule) - 1));
  if (file_) fclose(file_);
  file_ = nullptr;
  alive_.store(false, std::memory_order_release);
}

bool Logger::Open(const char* path) {
  std::lock_guard<std::mutex> guard(lock_);
  snprintf(path_, sizeof(path_), "%s", path ? path : "");
  if (file_) fclose(file_);
  file_ = fopen(path_, "wb");
  if (!file_) return false;
  writeFailureSaid_ = false;
  static const unsigned char kBom[3] = {0xEF, 0xBB, 0xBF};
  fwrite(kBom, 1, sizeof(kBom), file_);
  fflush(file_);
  CheckWrittenLocked();
  fileBytes_ = sizeof(kBom);
  return true;
}

void Logger::CheckWrittenLocked() {
  if (!file_ || !ferror(file_)) return;
  const int error = errno;
  // Nothing in the log can say it: stderr is the one place left, once, as
  // for a log that cannot be opened. Later lines try again (space may come back).
  if (!writeFailureSaid_) {
    writeFailureSaid_ = true;
    fprintf(stderr, "Brackenmoor2: cannot write the log %s: %s\n", path_, strerror(error));
  }
  clearerr(file_);
}

void Logger::SetMaxFileBytes(int64_t bytes) {
  std::lock_guard<std::mutex> guard(lock_);
  maxFileBytes_ = bytes > 0 ? bytes : 0;
}

void Logger::RotateLocked() {
  char older[sizeof(path_) + 4];
  snprintf(older, sizeof(older), "%s.1", path_);
  fclose(file_);
  file_ = nullptr;
  // When it cannot be moved it is started over: never grown past the limit.
  const bool moved = rename(path_, older) == 0;
  file_ = fopen(path_, "wb");
  if (!file_) return;
  static const unsigned char kBom[3] = {0xEF, 0xBB, 0xBF};
  fwrite(kBom, 1, sizeof(kBom), file_);
  fileBytes_ = sizeof(kBom);
  const uint32_t ms = static_cast<uint32_t>(clock_() / 1000) - startTimeMs_;
  char note[sizeof(older) + 192];
  const int n =
      snprintf(note, sizeof(note),
               "%s%03u:%03u - [Warning] Logger: the log reached %lld bytes; the lines before are in %s\n",
               prefix_, ms / 1000, ms % 1000, static_cast<long long>(maxFileBytes_),
               moved ? older : "(lost: it could not be moved)");
  if (n > 0) {
    fwrite(note, 1, static_cast<size_t>(n < int(sizeof(note)) ? n : int(sizeof(note)) - 1), file_);
    fileBytes_ += n;
  }
}

void Logger::Close() {
  std::lock_guard<std::mutex> guard(lock_);
  if (file_) fclose(file_);
  file_ = nullptr;
}

bool Logger::IsOpen() const {
  std::lock_guard<std::mutex> guard(lock_);
  return file_ != nullptr;
}

void Logger::SetPrefix(const char* prefix) {
  if (!alive_.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> guard(lock_);
  snprintf(prefix_, sizeof(prefix_), "%s", prefix ? prefix : "");
}

void Logger::GetPrefix(char* out, int size) const {
  if (!out || size <= 0) return;
  std::lock_guard<std::mutex> guard(lock_);
  snprintf(out, static_cast<size_t>(size), "%s", prefix_);
}

void Logger::Echo(const char* text, int length) {
  if (!text) return;
  if (length < 0) length = static_cast<int>(strlen(text));
  if (g_DevMode && TracerAttached()) fwrite(text, 1, static_cast<size_t>(length), stderr);
  if (crashMode_.load(std::memory_order_relaxed)) return;
  PushPiece(text, length);
}

// Header, echo and file under one lock, so lines of concurrent callers never
// interleave and headers appear in time order.
void Logger::WriteLocked(const char* text, int length) {
  const uint32_t ms = static_cast<uint32_t>(clock_() / 1000) - startTimeMs_;
  char header[64];
  int h = snprintf(header, sizeof(header), "%s%03u:%03u - ", prefix_, ms / 1000, ms % 1000);
  if (h < 0) h = 0;
  if (h >= static_cast<int>(sizeof(header))) h = static_cast<int>(sizeof(header)) - 1;
  Echo(header, h);
  Echo(text, length);
  if (file_ && maxFileBytes_ > 0 && fileBytes_ + h + length > maxFileBytes_ &&
      !crashMode_.load(std::memory_order_relaxed))
    RotateLocked();
  lines_.fetch_add(1, std::memory_order_relaxed);
  if (file_) {
    fwrite(header, 1, static_cast<size_t>(h), file_);
    fwrite(text, 1, static_cast<size_t>(length), file_);
    fflush(file_);
    CheckWrittenLocked();
    fileBytes_ += h + length;
  }
}

const char* Logger::VPrintf(const char* format, va_list args) {
  if (!alive_.load(std::memory_order_acquire) || !format) return "";
  char* line = LineBuffer();
  if (!line) return "";
  int n = vsnprintf(line, kLineBufferSize - 1, format, args);
  line[kLineBufferSize - 1] = 0;
  if (n == 0) return "";
  if (n < 0 || n >= kLineBufferSize - 1) {
    n = kMaxMessage;
    line[n] = 0;
  }
  std::unique_lock<std::mutex> guard(lock_, std::defer_lock);
  if (crashMode_.load(std::memory_order_acquire)) {
    // The holder may be the thread that faulted: never wait on it for long.
    for (int i = 0; i < 100 && !guard.try_lock(); ++i) usleep(1000);
  } else {
    guard.lock();
  }
  if (!alive_.load(std::memory_order_relaxed)) return "";
  WriteLocked(line, n);
  return line;
}

void Logger::EnterCrashMode() { crashMode_.store(true, std::memory_order_release); }

const char* Logger::Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const char* text = VPrintf(format, args);
  va_end(args);
  return text;
}

namespace LogWindow {

void SetViewFactory(ViewFactory factory) { g_ViewFactory = factory; }

bool Start(void* gameWindow) {
  if (g_Thread) Stop();
  sRingEntry* ring = new (std::nothrow) sRingEntry[kRingEntries];
  if (!ring) return false;
  {
    std::lock_guard<std::mutex> guard(g_RingLock);
    g_Ring = ring;
    g_WriteCount = 0;
    g_ReadCount = 0;
  }
  g_CloseRequested.store(false, std::memory_order_release);
  g_ThreadReady.store(false, std::memory_order_release);
  g_Thread = OS_CreateThread(gameWindow, LogWindowThread, "Log Window");
  if (!g_Thread) {
    std::lock_guard<std::mutex> guard(g_RingLock);
    delete[] g_Ring;
    g_Ring = nullptr;
    return false;
  }
  // Lines logged right after start-up should reach the window too.
  while (!g_ThreadReady.load(std::memory_order_acquire)) usleep(100);
  return true;
}

void Stop() {
  if (!g_Thread) return;
  RequestClose();
  OS_JoinThread(g_Thread);
  g_Thread = nullptr;
  std::lock_guard<std::mutex> guard(g_RingLock);
  delete[] g_Ring;
  g_Ring = nullptr;
}

void RequestClose() { g_CloseRequested.store(true, std::memory_order_release); }

bool IsViewOpen() { return g_ViewOpen.load(std::memory_order_acquire); }

void GetCounts(uint32_t* writeCount, uint32_t* readCount) {
  std::lock_guard<std::mutex> guard(g_RingLock);
  if (writeCount) *writeCount = g_WriteCount;
  if (readCount) *readCount = g_ReadCount;
}

int32_t ColorOf(const char* text, int length) {
  if (!text || length <= 0) return -1;
  const size_t n = static_cast<size_t>(length);
  if (memmem(text, n, "Warning", 7)) return kColorWarning;
  if (memmem(text, n, "Error", 5)) return kColorError;
  return -1;
}

void Accumulator::Flush(ILogView* view) {
  Place(text_, length_, view);
  length_ = 0;
}

void Accumulator::Feed(const char* piece, int length, ILogView* view) {
  if (!piece || length <= 0) return;
  const bool endsLine = piece[length - 1] == '\n';
  bool overflow = false;
  if (length < kAccumulatorSize - 1 - length_) {
    memcpy(text_ + length_, piece, static_cast<size_t>(length));
    length_ += length;
    if (endsLine) {
      text_[length_ - 1] = '\r';
      text_[length_++] = '\n';
    }
  } else {
    overflow = true;
  }
  if (endsLine || (length + length_ >= kAccumulatorSize && length_ > 0) || overflow) {
    Place(text_, length_, view);
    length_ = 0;
    if (overflow) Place(piece, length, view);
  }
}

}  // namespace LogWindow
