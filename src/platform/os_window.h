#pragma once
// The game window on SDL2: creation in the three display modes, the one event
// pump that turns SDL events into input events, cursor confinement and clean-up.
#include <cstdint>

class InputQueue;
struct SDL_Window;
union SDL_Event;

constexpr int kNumTouchSlots = 4;
constexpr int kDroppedFilesSize = 4096;
constexpr int kMaxDroppedPathBytes = 511;

struct sOSWindow {
  InputQueue* inputQueue;  // filled while the pump runs; null drops input
  SDL_Window* window;
  void* deviceContext;     // the drawable GL renders to (the window itself)
  int32_t clientWidth;
  int32_t clientHeight;
  bool fullScreen;
  bool cursorClipped;
  bool cursorHidden;
  bool cursorHideWanted;
  bool cursorClipWanted;
  bool windowed;
  bool inactive;
  int32_t windowRect[4];  // left, top, right, bottom
  bool slateMode;
  int64_t touchIds[kNumTouchSlots];  // SDL finger ids; 0 is a valid id, hence the used flags
  bool touchUsed[kNumTouchSlots];
  uint32_t mouseMoveMark;            // time just past the last move already turned into events
  uint32_t pendingHighSurrogate;
  char droppedFiles[kDroppedFilesSize];
  // Platform bookkeeping.
  uint32_t windowId;                 // SDL window id of `window`, 0 when none
  bool minimized;
  bool dropping;                     // between drop-begin and drop-complete
  int32_t droppedLength;
  int32_t pixelFormatLevel;          // 0 full request, 1 plain request, 2 SDL defaults
  int32_t samples;                   // multisample count the window was made with
};

extern sOSWindow g_OSWindow;

// Clears the record and its touch slots (program entry).
void OS_ClearWindowRecord();

// Initialises SDL's video (kept over restart cycles); true when available.
bool OS_InitVideo();

// Ends SDL at the program's end (nothing is left to close once the display
// has gone away).
void OS_QuitVideo();

// Mode 0: fullScreen false, windowed true. Mode 1: both true (borderless).
// Mode 2: fullScreen true, windowed false (exclusive mode switch). 0 or -1.
int OS_CreateWindow(int width, int height, bool fullScreen, bool windowed);

// Ends a cycle's window (and the developer log window).
void OS_Cleanup();

// The developer log window ends with the game window: its starter registers
// how to close it and wait for its thread; OS_Cleanup calls it once.
using OS_LogWindowCloser = void (*)();
void OS_SetLogWindowCloser(OS_LogWindowCloser closer);

// Drains every waiting SDL event into `queue` (published as g_InputQueue).
// Only this function polls SDL. Close and quit set g_QuitRequested even
// without a queue.
void OS_PumpEvents(InputQueue* queue);

// Translates one SDL event (the pump's body; tests feed records directly).
void OS_HandleEvent(const SDL_Event& event);

// Scripted input: run by OS_PumpEvents after SDL's events, into the same
// queue, so a test drives the client exactly as the window does. Null removes it.
using OS_InputScript = void (*)(InputQueue* queue, void* userData);
void OS_SetInputScript(OS_InputScript script, void* userData);

// True on the thread that started SDL's video (the only one that may pump).
bool OS_IsVideoThread();
// While a box is up: the game lets go of the pointer and the keyboard (its
// grabs and capture) so the box can be answered, then takes back what it held
// once the box is gone. Nothing off the video thread or without a window.
void OS_ReleaseInputForBox();
void OS_RestoreInputAfterBox();
// While a box waits: pumps SDL and looks for the quit, the game window's close
// and its loss, which set g_QuitRequested; every event stays queued for the
// frame's pump.
void OS_PumpQuitEvents();

// Keeps mouse events coming while a button is held outside the window
// (windowed mode); false releases it. Nothing without a window.
void OS_CaptureMouse(bool capture);

// Key data packed as a key message carries it: scan code in bits 16-23,
// extended flag in bit 24. Returns the engine key, 0 for none.
int32_t OS_TranslateKey(uint32_t keyData);
// Set-1 scan code and extended flag of an SDL scancode (by key position), packed as above.
uint32_t OS_KeyDataFromScancode(int sdlScancode);

void OS_ClipCursor(bool clip);
// Draws the player's attention to an inactive window (a brief flash); nothing without a window.
void OS_FlashWindow();
// The on-screen keyboard for text entry: only in tablet mode, where SDL's
// text input stands in for it.
void OS_ShowTouchKeyboard(bool show);
// Client coordinates from the bottom-left, clamped to the window.
void OS_SetCursorPos(float x, float y);
void OS_ShowCursor(bool show);

// Helpers of the pump.
void OS_OnMouseMove(int x, int yTopDown, uint32_t buttonFlags, uint32_t time);
// kind: 0 down, 1 up, 2 move.
void OS_OnTouchPoint(int64_t touchId, int kind, float x, float yTopDown, uint32_t time);
// One UTF-16 unit of typed text (surrogate pairs combined).
void OS_OnCharUTF16(uint32_t unit, uint32_t time);
// Sends the code points of a UTF-8 text; malformed text logs a line and sends nothing.
void OS_OnTextUTF8(const char* text, uint32_t time);
void OS_OnSlateModeChange(bool slate);
void OS_OnActivate(bool active, bool minimized);

// Message-time clock (milliseconds, the clock of event times).
uint32_t OS_GetMessageTime();

// Engine key of a scan code entry (0..127) of the key table.
extern const uint8_t g_OSKeyTable[128];
