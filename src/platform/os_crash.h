#pragma once
// Crash reports: a fatal signal leaves "CrashDump_<local time>.zip" in the user
// folder with a copy of the log, a text dump and a screenshot, then the process
// dies of the same signal.
#include <csignal>
#include <cstddef>
#include <cstdint>

// Installs the handler for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT, with
// an alternate signal stack for the calling thread. Call once at entry, from
// the main thread. False when a handler could not be set.
bool OS_InstallCrashHandler();

// Restores any of our handlers that something replaced since installation
// (with a warning line each); returns how many. Run at the end of every
// start-up cycle. Does nothing before OS_InstallCrashHandler.
int OS_CheckCrashHandler();

// The handler itself (sigaction form).
void OS_UnhandledExceptionFilter(int signal, siginfo_t* info, void* context);

// The address the crash message asks to send the archive to.
void OS_SetCrashSupportAddress(const char* address);

// The client's state for the state line "c_state: %d, g_state: %d, editor: %d".
// Read inside the signal handler: only read plain values. Without a hook the
// line is "c_state: -1, g_state: -1, editor: 0".
using OS_CrashStateHook = void (*)(int* clientState, int* gameState, int* editorOpen);
void OS_SetCrashStateHook(OS_CrashStateHook hook);

// Texture memory for the crash log: byte sum and count of the texture records
// in use. Without a hook: "0.0 MB in 0 textures".
using OS_CrashTextureHook = void (*)(uint64_t* bytes, int* count);
void OS_SetCrashTextureHook(OS_CrashTextureHook hook);

// Seconds after which a report stuck on a lock the fault held gives up and
// the process dies of its signal (default 30).
void OS_SetCrashWatchdogSeconds(unsigned seconds);

// "CrashDump_%u_%u_%u_%u_%u_%u" of local time given as seconds since the epoch
// (local offset already added). Async-signal-safe.
void OS_FormatCrashName(int64_t localSeconds, char* out, size_t size);
