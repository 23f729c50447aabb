#pragma once
// The OS_ layer: the program's one door to the operating system (SDL2 and POSIX).
#include <cstdint>

// Engine clock: microseconds since its first reading (taken during static
// initialisation). Safe from any thread.
uint64_t OS_GetTimeMicroseconds();

// Answers of the fatal-error box.
enum eErrorBoxAnswer : int {
  OS_ERRORBOX_ABORT = 3,
  OS_ERRORBOX_RETRY = 4,
  OS_ERRORBOX_IGNORE = 5,
};

// The fatal-error box for broken local data and impossible states: shows the
// text with the caption "<source file>, line <line>" and Abort, Retry, Ignore.
// Abort ends the process at once; Retry and Ignore are returned.
// In headless runs (BM2_HEADLESS=1, or no display) it never blocks: it writes
// "caption: text -> answer" to stderr and answers BM2_ERRORBOX_ANSWER
// (abort|retry|ignore, default ignore).
int OS_ErrorBox(const char* text, const char* sourceFile, unsigned line);
#define OS_ERRORBOX(text) OS_ErrorBox((text), __FILE__, __LINE__)

// Test hook: when set, every error box goes to it instead (caption, text) and
// its answer is returned (Abort included: the hook decides).
using OS_ErrorBoxHook = int (*)(const char* caption, const char* text, void* user);
void OS_SetErrorBoxHook(OS_ErrorBoxHook hook, void* user);

// The window that owns the fatal-error box: the window layer sets the game
// window while it exists and null before destroying it.
struct SDL_Window;
void OS_SetErrorBoxOwner(SDL_Window* window);

// True when dialogs must answer by themselves (BM2_HEADLESS=1).
bool OS_IsHeadless();

// The one message box every dialog of the program goes through. Never blocks
// in headless runs or without a display: writes "caption: text -> answer" to
// stderr and returns the default answer (Ignore for Abort/Retry/Ignore boxes,
// BM2_ERRORBOX_ANSWER overrides; OK for OK boxes).
enum eMessageBoxKind : int {
  OS_MSGBOX_ERROR_ABORT_RETRY_IGNORE = 0,
  OS_MSGBOX_ERROR_OK = 1,
  OS_MSGBOX_INFO_OK = 2,
};
constexpr int OS_MSGBOX_OK = 1;
int OS_MessageBox(const char* text, const char* caption, eMessageBoxKind kind);
