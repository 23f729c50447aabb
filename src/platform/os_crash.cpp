/*
 * Turns a fatal signal on Linux into a text dump and a zip archive with the log and a screenshot,
 * tells the user, and ends the process by the same signal. Installation prepares in advance what
 * the handler cannot safely set up while dying. The handler first does its signal-safe work on the
 * faulting stack, leaves paths and results in the static g_Job, then switches to a separate stack
 * for the report, which a watchdog alarm limits in time. g_Entered admits one report per process,
 * so installation must come first and nothing resets that flag.
 */
#include "platform/os_crash.h"

#include "core/exitcodes.h"
#include "core/os_x11.h"

#include "core/filemanager.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/os.h"
#include "platform/screencapture.h"

#include <elf.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#ifndef BM2_SUPPORT_ADDRESS
#define BM2_SUPPORT_ADDRESS "support@corvellanworks.example"
#endif

// Filled in by other modules when they are linked in; absent, the steps that
// need them are skipped.
void Common_LogMemoryReport() __attribute__((weak));
namespace Analytics {
bool SendEvent(const char* format, ...) __attribute__((weak));
void Update() __attribute__((weak));
const char* GetBaseURL() __attribute__((weak));
}  // namespace Analytics

namespace {
// SIGALRM is left out because the watchdog uses it.
const int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kAltStackSize = 256 * 1024;
// The report (archive, screenshot, message box) runs on a stack of its own:
// the faulting thread may be on a small alternate stack some library set.
constexpr size_t kReportStackSize = 2 * 1024 * 1024;

bool g_Installed = false;
std::atomic<int> g_Entered{0};
// Kept for OnWatchdog, which receives just the alarm's own signal number.
volatile sig_atomic_t g_CrashSignal = 0;
unsigned g_WatchdogSeconds = 30;
// Seconds to add to UTC for local time, taken at installation because localtime_r is not
// async-signal-safe.
long g_UtcOffset = 0;
// FindBuildId relies on this size of 80; the text stays "unknown" when the program has no build id
// note.
char g_BuildId[80] = "unknown";
char g_SupportAddress[256] = BM2_SUPPORT_ADDRESS;
// Called inside the signal handler before the dump is written, so the hook must keep to
// async-signal-safe work. The texture hook runs later, in the report.
OS_CrashStateHook g_StateHook = nullptr;
OS_CrashTextureHook g_TextureHook = nullptr;
// Lowest usable byte of the report stack, just above its guard page; null makes the report run on
// the handler's stack.
void* g_ReportStack = nullptr;

const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    case SIGALRM: return "SIGALRM";
    default: return "signal";
  }
}

// ---------------------------------------------------------------------------
// Async-signal-safe text: no allocation, no locale, no stdio.

struct SafeText {
  // Appends to a caller's buffer and cuts silently when it is full. n counts characters without
  // the terminator and stays below size, so the text is terminated after each call; a buffer of
  // size 0 is left untouched.
  char* out;
  size_t size;
  size_t n = 0;
  SafeText(char* buffer, size_t bufferSize) : out(buffer), size(bufferSize) {
    if (size) out[0] = 0;
  }
  SafeText& Str(const char* s) {
    // A null string appends nothing.
    for (; s && *s && n + 1 < size; ++s) out[n++] = *s;
    if (size) out[n] = 0;
    return *this;
  }
  SafeText& UDec(uint64_t v) {
    // Digits come out lowest first and are copied back in reverse. The largest 64-bit value has 20
    // digits, and the do loop makes 0 print as "0".
    char digits[24];
    int d = 0;
    do {
      digits[d++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    while (d > 0 && n + 1 < size) out[n++] = digits[--d];
    if (size) out[n] = 0;
    return *this;
  }
  SafeText& Dec(int64_t v) {
    if (v < 0) {
      Str("-");
      // Negating as unsigned also works for the lowest int64_t, whose magnitude of 2^63 has no
      // positive int64_t.
      return UDec(0 - static_cast<uint64_t>(v));
    }
    return UDec(static_cast<uint64_t>(v));
  }
  // Writes exactly width digits when they fit, with leading zeros: 0x1f at width 4 becomes
  // "0x001f". Higher digits of a wider value are dropped.
  SafeText& Hex(uint64_t v, int width = 16) {
    static const char kDigits[] = "0123456789abcdef";
    Str("0x");
    for (int i = width - 1; i >= 0; --i) {
      if (n + 1 >= size) break;
      out[n++] = kDigits[(v >> (i * 4)) & 15];
    }
    if (size) out[n] = 0;
    return *this;
  }
};

// Writes to a file descriptor through a small buffer, remembering the first error.
struct SafeWriter {
  // The destructor does not flush, so the owner must call Flush before closing the descriptor or
  // writing to it by another route.
  int fd;
  int error = 0;
  char buffer[1024];
  size_t used = 0;
  explicit SafeWriter(int file) : fd(file) {}
  void Raw(const char* data, size_t length) {
    while (length) {
      if (used == sizeof(buffer)) Flush();
      size_t take = sizeof(buffer) - used;
      if (take > length) take = length;
      memcpy(buffer + used, data, take);
      used += take;
      data += take;
      length -= take;
    }
  }
  void Str(const char* s) { Raw(s, strlen(s)); }
  void Flush() {
    size_t done = 0;
    while (done < used) {
      const ssize_t w = write(fd, buffer + done, used - done);
      // A signal that interrupts the write is no failure; the same bytes are tried again.
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        // A write of zero bytes sets no errno and is recorded as EIO; breaking out keeps the loop
        // from spinning.
        if (!error) error = w < 0 ? errno : EIO;
        break;
      }
      done += static_cast<size_t>(w);
    }
    // Emptied even after an error. Otherwise Raw would find the buffer full forever and loop with
    // nothing to take.
    used = 0;
  }
  void Line(const SafeText& t) {
    Raw(t.out, t.n);
    Raw("\n", 1);
  }
};

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(int64_t z, int64_t* year, unsigned* month, unsigned* day) {
  // Moves day 0 to 1 March of year 0, so that a leap day falls at the end of its counted year. Day
  // 0 of 1970 becomes 719468: era 4, day 135080 of the era, year 369, day 306 of that year, month
  // index 10, which is 1 January 1970.
  z += 719468;
  // Subtracting 146096 first makes the division round down for negative days, which keeps doe
  // within 0 to 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, so January and February are 10 and 11 and belong to the next
  // calendar year.
  const unsigned mp = (5 * doy + 2) / 153;
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int64_t>(yoe) + era * 400 + (*month <= 2 ? 1 : 0);
}

// Prints the registers the kernel saved at the moment of the signal, not those of the running
// handler. The context must be the one passed to the signal handler, and its layout depends on the
// processor.
void AppendRegisters(SafeWriter& w, const void* context) {
  char line[160];
#if defined(__x86_64__)
  const ucontext_t* uc = static_cast<const ucontext_t*>(context);
  static const struct {
    const char* name;
    int index;
  } kRegs[] = {{"rax", REG_RAX}, {"rbx", REG_RBX}, {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI},
               {"rdi", REG_RDI}, {"rbp", REG_RBP}, {"rsp", REG_RSP}, {"r8", REG_R8},   {"r9", REG_R9},
               {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14},
               {"r15", REG_R15}, {"rip", REG_RIP}, {"eflags", REG_EFL}, {"err", REG_ERR}, {"trapno", REG_TRAPNO}};
  for (const auto& r : kRegs) {
    SafeText t(line, sizeof(line));
    t.Str("  ").Str(r.name).Str(" ").Hex(static_cast<uint64_t>(uc->uc_mcontext.gregs[r.index]));
    w.Line(t);
  }
#elif defined(__aarch64__)
  const ucontext_t* uc = static_cast<const ucontext_t*>(context);
  for (int i = 0; i < 31; ++i) {
    SafeText t(line, sizeof(line));
    t.Str("  x").UDec(static_cast<uint64_t>(i)).Str(" ").Hex(uc->uc_mcontext.regs[i]);
    w.Line(t);
  }
  SafeText sp(line, sizeof(line));
  sp.Str("  sp ").Hex(uc->uc_mcontext.sp);
  w.Line(sp);
  SafeText pc(line, sizeof(line));
  pc.Str("  pc ").Hex(uc->uc_mcontext.pc);
  w.Line(pc);
#else
  (void)context;
  SafeText t(line, sizeof(line));
  t.Str("  (not available on this machine)");
  w.Line(t);
#endif
}

// The executable mappings from /proc/self/maps (addresses and file names only).
void AppendExecutableMappings(SafeWriter& w) {
  const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char chunk[1024];
  char line[600];
  // Carries over between reads, because a line may be split across two chunks.
  size_t used = 0;
  bool overlong = false;
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof(chunk));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      const char c = chunk[i];
      if (c != '\n') {
        // A line over 600 bytes is dropped whole, as its cut text would end in the middle of a
        // path.
        if (used < sizeof(line)) line[used++] = c;
        else overlong = true;
        continue;
      }
      // "start-end perms offset dev inode path": keep the ones with 'x'.
      const char* space = static_cast<const char*>(memchr(line, ' ', used));
      if (space && !overlong && space + 4 < line + used && space[3] == 'x') {
        w.Raw("  ", 2);
        w.Raw(line, used);
        w.Raw("\n", 1);
      }
      used = 0;
      overlong = false;
    }
  }
  close(fd);
}

struct DumpResult {
  // False means the file could not be opened. True with a nonzero error means that it exists but
  // may be incomplete; the report words its message by this difference.
  bool created = false;
  int error = 0;  // errno of the failed create or write
};

// The text dump, written with async-signal-safe calls only. It holds no
// environment and no memory contents.
DumpResult WriteDump(const char* path, int sig, const siginfo_t* info, const void* context, const char* stateLine) {
  DumpResult result;
  // Mode 0600 lets just the owner read the dump.
  const int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    result.error = errno;
    return result;
  }
  result.created = true;
  SafeWriter w(fd);
  char line[512];
  {
    SafeText t(line, sizeof(line));
    t.Str("Brackenmoor2 0.1 crash dump");
    w.Line(t);
  }
  {
    SafeText t(line, sizeof(line));
    t.Str("Signal: ").Str(SignalName(sig)).Str(" (").Dec(sig).Str(")");
    w.Line(t);
  }
  if (info) {
    SafeText t(line, sizeof(line));
    t.Str("Code: ").Dec(info->si_code);
    w.Line(t);
    SafeText a(line, sizeof(line));
    a.Str("Fault address: ").Hex(reinterpret_cast<uintptr_t>(info->si_addr));
    w.Line(a);
  }
  {
    char name[17] = {};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    SafeText t(line, sizeof(line));
    t.Str("Thread: ").Dec(static_cast<int64_t>(syscall(SYS_gettid))).Str(" \"").Str(name).Str("\"");
    w.Line(t);
  }
  if (context) {
    w.Str("Registers:\n");
    AppendRegisters(w, context);
  }
  w.Str("Backtrace:\n");
  // backtrace_symbols_fd writes straight to the descriptor, so the buffered text must go out first
  // to keep the order of the sections.
  w.Flush();
  void* frames[64];
  const int count = backtrace(frames, 64);
  // Unlike backtrace_symbols, this variant does not call malloc, whose lock or heap the fault may
  // have left unusable.
  backtrace_symbols_fd(frames, count, fd);
  {
    SafeText t(line, sizeof(line));
    t.Str("Build id: ").Str(g_BuildId);
    w.Line(t);
  }
  // The load addresses differ from run to run; with these mappings and the build id, the
  // backtrace's addresses can be matched to places in the binaries.
  w.Str("Executable mappings:\n");
  AppendExecutableMappings(w);
  {
    SafeText t(line, sizeof(line));
    t.Str("State: ").Str(stateLine);
    w.Line(t);
  }
  w.Flush();
  // EINVAL means the descriptor's target cannot be synced, which does not make the dump bad.
  if (fsync(fd) != 0 && !w.error && errno != EINVAL) w.error = errno;
  if (close(fd) != 0 && !w.error) w.error = errno;
  result.error = w.error;
  return result;
}

// Default disposition, then the signal again: the process ends with its status.
void Reraise(int sig) {
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  // If the signal were blocked in this thread, raise would leave it pending and return, and the
  // process would exit with a plain code instead of dying by the signal.
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  // Not reached: the signal, now unblocked and at its default, ends the process.
  _exit(128 + sig);
}

// Ends a report that hangs. The process dies by the signal of the crash rather than by SIGALRM, so
// its parent sees the real cause; SIGABRT stands in when none was recorded.
void OnWatchdog(int) {
  const int sig = g_CrashSignal ? g_CrashSignal : SIGABRT;
  Reraise(sig);
}

void StartWatchdog() {
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = OnWatchdog;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGALRM, &sa, nullptr);
  // A new alarm replaces the pending one, so each start grants the full time again.
  alarm(g_WatchdogSeconds);
}

void StopWatchdog() { alarm(0); }


// Returns a pointer into path, past the last slash or backslash: "a/b.txt" gives "b.txt", and a
// path without either is returned whole.
const char* BaseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  return base;
}

// Stores the file under its bare name, so the user's folder path is not part of the entry name.
bool AppendToArchive(const char* zipPath, const char* filePath) {
  return FileManager::AppendFileToCompressedZip(zipPath, filePath, BaseName(filePath));
}

// Callback for dl_iterate_phdr that looks through the note segments of the first object and writes
// its build id as hex into data, a buffer of 80 bytes. A nonzero return stops the iteration.
// Without a matching note the buffer is left as it was.
int FindBuildId(struct dl_phdr_info* info, size_t, void* data) {
  char* out = static_cast<char*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_NOTE) continue;
    // Header addresses are relative to where the object was loaded, so the load address is added.
    const uint8_t* p = reinterpret_cast<const uint8_t*>(info->dlpi_addr + ph.p_vaddr);
    const uint8_t* end = p + ph.p_memsz;
    while (p + sizeof(ElfW(Nhdr)) <= end) {
      const ElfW(Nhdr)* note = reinterpret_cast<const ElfW(Nhdr)*>(p);
      const uint8_t* name = p + sizeof(ElfW(Nhdr));
      // Name and descriptor are each padded to 4 bytes: a length of 5 takes 8.
      const uint8_t* desc = name + ((note->n_namesz + 3) & ~3u);
      const uint8_t* next = desc + ((note->n_descsz + 3) & ~3u);
      // A note that claims to reach past its segment ends the walk through that segment.
      if (next > end) break;
      // The length 4 includes the terminator of "GNU".
      if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && memcmp(name, "GNU", 4) == 0) {
        static const char kDigits[] = "0123456789abcdef";
        size_t n = 0;
        // Stops at 78 digits, leaving room for the terminator; a 20-byte id gives 40.
        for (uint32_t b = 0; b < note->n_descsz && n + 2 < 80; ++b) {
          out[n++] = kDigits[desc[b] >> 4];
          out[n++] = kDigits[desc[b] & 15];
        }
        out[n] = 0;
        return 1;
      }
      p = next;
    }
  }
  return 1;  // only the program itself (the first object)
}

bool InstallHandler(int sig) {
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_sigaction = OS_UnhandledExceptionFilter;
  sigemptyset(&sa.sa_mask);
  // NODEFER: a fault inside the handler enters it again and ends the process
  // at once instead of hanging.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  // SA_ONSTACK is what lets a stack overflow be handled, since the thread's own stack then has no
  // room for the handler. SA_SIGINFO supplies the fault address and registers for the dump.
  return sigaction(sig, &sa, nullptr) == 0;
}

// Gives the calling thread an alternate signal stack; the setting belongs to a thread, not to the
// process. A stack already set is kept if it is at least kAltStackSize, and a smaller one is
// replaced.
bool InstallAltStack() {
  stack_t current;
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) &&
      current.ss_size >= kAltStackSize)
    return true;
  // Mapped once and reused by later calls, as OS_CheckCrashHandler may come here repeatedly.
  static void* stack = nullptr;
  if (!stack) {
    stack = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED) {
      // Cleared so that a later call tries the mapping again.
      stack = nullptr;
      return false;
    }
  }
  stack_t ss;
  memset(&ss, 0, sizeof(ss));
  ss.ss_sp = stack;
  ss.ss_size = kAltStackSize;
  return sigaltstack(&ss, nullptr) == 0;
}

// Builds the path with SafeText because it is called inside the signal handler; a path that does
// not fit is cut.
void CrashPath(char* out, size_t size, const char* name, const char* extension) {
  SafeText t(out, size);
  t.Str(g_UserFolder).Str("/").Str(name).Str(extension);
}
}  // namespace

// Numbers are not padded: 90061 seconds, one day and 1:01:01, give "CrashDump_1970_1_2_1_1_1".
// Calls nothing but signal-safe helpers, since the handler needs the name.
void OS_FormatCrashName(int64_t localSeconds, char* out, size_t size) {
  int64_t days = localSeconds / 86400;
  int64_t rest = localSeconds % 86400;
  // Division rounds towards zero, so times before 1970 need a borrowed day: -1 becomes day -1 with
  // 86399 seconds, 23:59:59 on 31 December 1969.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  int64_t year;
  unsigned month, day;
  CivilFromDays(days, &year, &month, &day);
  SafeText t(out, size);
  t.Str("CrashDump_").Dec(year).Str("_").UDec(month).Str("_").UDec(day).Str("_");
  t.UDec(static_cast<uint64_t>(rest / 3600)).Str("_").UDec(static_cast<uint64_t>(rest / 60 % 60)).Str("_");
  t.UDec(static_cast<uint64_t>(rest % 60));
}

void OS_SetCrashSupportAddress(const char* address) {
  // A null address becomes an empty text, and a long one is cut to the buffer.
  snprintf(g_SupportAddress, sizeof(g_SupportAddress), "%s", address ? address : "");
}
void OS_SetCrashStateHook(OS_CrashStateHook hook) { g_StateHook = hook; }
void OS_SetCrashTextureHook(OS_CrashTextureHook hook) { g_TextureHook = hook; }
// alarm(0) would cancel the watchdog instead of starting it, so 0 becomes 1.
void OS_SetCrashWatchdogSeconds(unsigned seconds) { g_WatchdogSeconds = seconds ? seconds : 1; }

// Returns true when the alternate stack and every signal handler are in place. A report stack that
// could not be mapped does not count as failure, because the handler can run the report without
// it.
bool OS_InstallCrashHandler() {
  // Everything the handler would otherwise set up while dying: the unwinder
  // library, the build id, the local time offset.
  void* frames[4];
  backtrace(frames, 4);
  dl_iterate_phdr(FindBuildId, g_BuildId);
  time_t now = time(nullptr);
  struct tm local;
  // If the conversion fails the offset stays as it was, at first 0, and file names carry UTC.
  if (localtime_r(&now, &local)) g_UtcOffset = local.tm_gmtoff;

  if (!g_ReportStack) {
    // One guard page below the stack: an overflow faults instead of writing over memory.
    const size_t guard = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* block = mmap(nullptr, kReportStackSize + guard, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block != MAP_FAILED) {
      // The stack grows downwards, so the guard lies at the low end.
      mprotect(block, guard, PROT_NONE);
      g_ReportStack = static_cast<char*>(block) + guard;
    }
  }
  bool ok = InstallAltStack();
  // InstallHandler stands first in the condition so that the remaining signals are still tried
  // after a failure.
  for (int sig : kSignals) ok = InstallHandler(sig) && ok;
  g_Installed = true;
  return ok;
}

// Puts the handler back where a library has installed its own since, and returns how many signals
// that concerned. Before installation it does nothing.
int OS_CheckCrashHandler() {
  if (!g_Installed) return 0;
  int restored = 0;
  for (int sig : kSignals) {
    struct sigaction current;
    if (sigaction(sig, nullptr, &current) != 0) continue;
    // The flag is tested first because sa_sigaction and sa_handler can share storage; without
    // SA_SIGINFO the field holds the other kind of handler.
    if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == OS_UnhandledExceptionFilter) continue;
    g_Logger.Printf("[Warning] OS_CheckCrashHandler(): the %s handler was replaced, restoring the crash handler\n",
                    SignalName(sig));
    InstallHandler(sig);
    ++restored;
  }
  // A library may have replaced the alternate stack as well, even where the handlers are
  // untouched.
  InstallAltStack();
  return restored;
}

namespace {
// What the signal-safe part hands to the report.
struct sCrashJob {
  int sig;
  char stateLine[512];
  // The extra 64 bytes hold the slash, crash name and extension: "CrashDump_1999_12_31_23_59_59"
  // has 29 characters, so 35 with "/", ".dmp" and the terminator.
  char dumpPath[kPathSize + 64];
  char logCopyPath[kPathSize + 64];
  char screenshotPath[kPathSize + 64];
  char zipPath[kPathSize + 64];
  DumpResult dump;
};
// Static because the report runs on another stack through an entry point without arguments.
sCrashJob g_Job;
// Where swapcontext saves the handler's place, and where the report returns to when it ends.
ucontext_t g_HandlerContext;
ucontext_t g_ReportContext;

// The report proper. Not signal-safe: a lock the fault held could hang it, so
// a watchdog ends the process when it takes too long.
void RunReport() {
  sCrashJob& job = g_Job;
  StartWatchdog();
  g_Logger.EnterCrashMode();

  // Weak functions that are not linked in have a null address; the event is sent when all three
  // exist.
  if (&Analytics::SendEvent && &Analytics::Update && &Analytics::GetBaseURL) {
    // The cache-buster comes from the clock: the faulting thread may not be
    // the one that owns the game's random engines.
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    if (Analytics::SendEvent("%s&t=event&ec=%s&ea=%s&el=%s&z=%d", Analytics::GetBaseURL(), "game_crashed", "0.1",
                             job.stateLine, int(now.tv_nsec)))
      Analytics::Update();
  }

  g_Logger.Printf("Crashing...printing some useful info:\n");
  uint64_t textureBytes = 0;
  int textureCount = 0;
  if (g_TextureHook) g_TextureHook(&textureBytes, &textureCount);
  g_Logger.Printf("Total Texture Memory: %.1f MB in %d textures\n", static_cast<double>(textureBytes) / 1048576.0,
                  textureCount);
  if (&Common_LogMemoryReport) Common_LogMemoryReport();

  // A partly written dump counts as missing and is not packed.
  const bool haveDump = job.dump.created && job.dump.error == 0;
  if (!haveDump) {
    const unsigned error = static_cast<unsigned>(job.dump.error);
    const char* text =
        job.dump.created
            ? g_Logger.Printf("MiniDumpWriteDump failed for file: %s.\r. Error: %u\n", job.dumpPath, error)
            : g_Logger.Printf("Minidump: CreateFile failed for file: %s.\rError: %u\n", job.dumpPath, error);
    // The box waits for the user, and a running watchdog would end the process meanwhile. It
    // starts afresh for the remaining work.
    StopWatchdog();
    OS_MessageBox(text, "Error", OS_MSGBOX_ERROR_OK);
    StartWatchdog();
  }

  if (g_Logger.GetPath()[0]) {
    // The copy gives the log the crash's name in the archive, and the cleanup below deletes the
    // copy rather than the log itself.
    if (OS_CopyFile(g_Logger.GetPath(), job.logCopyPath, false)) AppendToArchive(job.zipPath, job.logCopyPath);
    else g_Logger.Printf("[Error] cannot copy the log to %s\n", job.logCopyPath);
  }
  if (haveDump) AppendToArchive(job.zipPath, job.dumpPath);
  if (ScreenCapture_Synchronous(job.screenshotPath)) AppendToArchive(job.zipPath, job.screenshotPath);

  OS_DeleteFile(job.dumpPath);
  OS_DeleteFile(job.screenshotPath);
  OS_DeleteFile(job.logCopyPath);

  // Stopped for good: just the closing message and opening the folder remain, and both may wait on
  // the user.
  StopWatchdog();
  char message[2048];
  snprintf(message, sizeof(message),
           "Ooops, game crashed!\r\nTo fix it, check our support forum or the Readme.txt\r\n\r\nAlso, please send this "
           "file to %s\r\n%s\n",
           g_SupportAddress, job.zipPath);
  if (OS_MessageBox(message, "Error", OS_MSGBOX_ERROR_OK) == OS_MSGBOX_OK) OS_OpenURL(g_UserFolder);
}

// Matches the signature makecontext expects. Returning from it resumes the handler through
// uc_link.
void ReportEntry() { RunReport(); }
}  // namespace

void OS_UnhandledExceptionFilter(int sig, siginfo_t* info, void* context) {
  // A fault inside the handler, or a second thread's fault: no second report.
  if (g_Entered.exchange(1) != 0) {
    Reraise(sig);
    return;
  }
  // The X server went away and the GL driver read its dead connection before
  // Xlib noticed: the lost display's end, a quit, not a crash to report.
  if (_OS_X11ServerGone()) {
    g_Logger.Printf("The connection to the display was lost: quitting\n");
    _exit(EXIT_CODE_OK);
  }
  // Must be set before the report starts the watchdog, which reads it to choose the final signal.
  g_CrashSignal = sig;
  sCrashJob& job = g_Job;
  job.sig = sig;

  // Names, state line and the text dump: async-signal-safe only, on the
  // faulting stack so the backtrace reaches the fault.
  char crashName[64];
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  OS_FormatCrashName(static_cast<int64_t>(now.tv_sec) + g_UtcOffset, crashName, sizeof(crashName));
  CrashPath(job.dumpPath, sizeof(job.dumpPath), crashName, ".dmp");
  CrashPath(job.logCopyPath, sizeof(job.logCopyPath), crashName, ".txt");
  CrashPath(job.screenshotPath, sizeof(job.screenshotPath), crashName, ".png");
  CrashPath(job.zipPath, sizeof(job.zipPath), crashName, ".zip");

  // The -1 values stay in the state line when no hook is set.
  int clientState = -1, gameState = -1, editorOpen = 0;
  if (g_StateHook) g_StateHook(&clientState, &gameState, &editorOpen);
  SafeText state(job.stateLine, sizeof(job.stateLine));
  state.Str("c_state: ").Dec(clientState).Str(", g_state: ").Dec(gameState).Str(", editor: ").Dec(editorOpen);

  job.dump = WriteDump(job.dumpPath, sig, info, context, job.stateLine);

  bool switched = false;
  // makecontext needs a context already filled by getcontext, so this call comes before the stack
  // fields are changed.
  if (g_ReportStack && getcontext(&g_ReportContext) == 0) {
    g_ReportContext.uc_stack.ss_sp = g_ReportStack;
    g_ReportContext.uc_stack.ss_size = kReportStackSize;
    g_ReportContext.uc_link = &g_HandlerContext;
    makecontext(&g_ReportContext, ReportEntry, 0);
    // Returns 0 once the report has finished and control is back here, and -1 if the switch
    // failed. The direct call below therefore runs when no report was made.
    switched = swapcontext(&g_HandlerContext, &g_ReportContext) == 0;
  }
  if (!switched) RunReport();

  // The handler must not return to the faulting instruction, which would fault again; the process
  // ends with the status of the original signal.
  Reraise(sig);
}
