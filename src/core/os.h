#pragma once
// The OS_ layer: the program's one door to the operating system (SDL2 and POSIX).
#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Engine clock: microseconds since its first reading (taken during static
// initialisation). Safe from any thread.
uint64_t OS_GetTimeMicroseconds();
// Gives the processor away for at least this long (the scheduler may add a
// little); resumes after signals.
void OS_Sleep(uint64_t microseconds);

// Answers of the fatal-error box.
enum eErrorBoxAnswer : int {
  OS_ERRORBOX_ABORT = 3,
  OS_ERRORBOX_RETRY = 4,
  OS_ERRORBOX_IGNORE = 5,
};

// The fatal-error box for broken local data and impossible states: shows the
// text with the caption "<source file>, line <line>" and Abort, Retry, Ignore.
// Abort ends the process at once (exit code EXIT_CODE_ABORTED); Retry and
// Ignore are returned. While it is up the game's pointer and keyboard grabs
// are released and the box has the keyboard; a quit request (SIGTERM, the
// game window closed or lost) closes it with Ignore.
// In headless runs (BM2_HEADLESS=1, or no display) it never blocks: it writes
// "caption: text -> answer" to stderr and answers BM2_ERRORBOX_ANSWER
// (abort|retry|ignore, default ignore).
int OS_ErrorBox(const char* text, const char* sourceFile, unsigned line);
#define OS_ERRORBOX(text) OS_ErrorBox((text), __FILE__, __LINE__)

// Test hook: when set, every error box goes to it instead (caption, text) and
// its answer is returned (Abort included: the hook decides).
using OS_ErrorBoxHook = int (*)(const char* caption, const char* text, void* user);
void OS_SetErrorBoxHook(OS_ErrorBoxHook hook, void* user);

// The window that owns the fatal-error box: the window layer may set the game
// window while it exists (null before destroying it). Unset, the box takes the
// window of the calling thread's OpenGL context.
struct SDL_Window;
void OS_SetErrorBoxOwner(SDL_Window* window);

// The window layer (above this one) lends the boxes its input handling: let
// go of the game's grabs while a box is up, take them back after, and watch
// for a quit while it waits. Unset, a box has no game window to mind.
struct sErrorBoxInput {
  void (*release)();
  void (*restore)();
  void (*pumpQuit)();
};
void OS_SetErrorBoxInput(const sErrorBoxInput& input);

// True when dialogs must answer by themselves (BM2_HEADLESS=1).
bool OS_IsHeadless();

// The one message box every dialog of the program goes through. On X11 the
// game draws it itself: its text wraps inside it and it never grows past the
// screen. Never blocks in headless runs or without a display: writes
// "caption: text -> answer" to stderr and returns the default answer (Ignore
// for Abort/Retry/Ignore boxes, BM2_ERRORBOX_ANSWER overrides; OK for OK
// boxes); after a quit request every box answers so at once, with
// " (quitting)" after the line.
enum eMessageBoxKind : int {
  OS_MSGBOX_ERROR_ABORT_RETRY_IGNORE = 0,
  OS_MSGBOX_ERROR_OK = 1,
  OS_MSGBOX_INFO_OK = 2,
};
constexpr int OS_MSGBOX_OK = 1;
int OS_MessageBox(const char* text, const char* caption, eMessageBoxKind kind);

// ---------------------------------------------------------------------------
// Platform services: threads, folder listing, file deletion, shell open,
// system name and bounded formatting.
// ---------------------------------------------------------------------------
template <typename T>
class Array;

// One entry of a folder listing.
struct sFileEntry {
  char path[512];     // "folder/name" with the folder prefix, else the name (UTF-8 bytes as on disk)
  uint32_t size;      // bytes; 0 for folders; saturates at 0xFFFFFFFF
  uint32_t reserved;  // always 0
};

// Threads. The procedure's result is handed back by OS_JoinThread.
struct sOSThread;
using OS_ThreadProc = unsigned (*)(void* parameter);
// Starts a thread at once, named for debuggers and tools (cut to 15 bytes).
// Returns null on failure, after "[Error] OS_CreateThread failed!" on stderr.
sOSThread* OS_CreateThread(void* parameter, OS_ThreadProc procedure, const char* name);
// Waits for the thread, frees its handle and returns its procedure's result.
unsigned OS_JoinThread(sOSThread* thread);
// Lets the thread run on by itself and frees its handle.
void OS_DetachThread(sOSThread* thread);

// Appends the entries of a folder to the list, sorted by name. The filter "/"
// lists sub-folders; any other filter (null = "") lists the files whose names
// end with it, ASCII case-insensitive. Symbolic links to folders, FIFOs,
// sockets and devices are never listed; a link to a file counts as that file.
// With the folder prefix an entry whose path would not fit is skipped.
// Returns false when the folder cannot be opened (errno tells why).
bool OS_ListFiles(const char* folder, const char* filter, bool withFolderPrefix, Array<sFileEntry>& out);

// Deletes a file (never a folder). 0 on success, -1 on failure or an over-long path.
int OS_DeleteFile(const char* path);

// Copies a file's bytes with plain system calls only (the crash report uses
// it): `to` is created or emptied, owner-only, never through a link; with
// `sync` its data reaches the disk before it is closed. False on any failure
// (errno tells why).
bool OS_CopyFile(const char* from, const char* to, bool sync);
// Copies what is there to the first free name of "<path>.bad",
// "<path>.bad.1" ... "<path>.bad.<kBadCopies - 1>" (written to badPath)
// through a temporary file, so a player's file survives what is written over
// it; earlier copies are kept, and once all are taken the last one is
// replaced. False on failure (errno tells why).
constexpr int kBadCopies = 5;
bool OS_KeepBadCopy(const char* path, char* badPath, size_t badSize);

// Opens an http/https URL or an existing folder with the desktop's handler.
// Anything else is refused. Headless runs only log. True when handed on.
bool OS_OpenURL(const char* target);

// True for a renderer string of a rasteriser that draws on the processor
// (Mesa's llvmpipe, softpipe and swrast); null or empty is false.
bool OS_IsSoftwareRenderer(const char* renderer);

// "<distribution> <kernel name> <release> <machine>"; rebuilt at every call.
const char* OS_GetVersionString();

// snprintf that returns -1 (text still terminated) on truncation or bad arguments.
int OS_FormatString(char* buffer, int size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int OS_FormatStringV(char* buffer, int size, const char* format, va_list args) __attribute__((format(printf, 3, 0)));
