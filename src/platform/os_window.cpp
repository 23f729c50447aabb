/*
 * Creates, rebuilds and tears down the one game window through SDL, and turns SDL events into the
 * engine's input events. OS_PumpEvents lends a queue for the length of one call; OS_HandleEvent
 * filters each polled event by type, window and focus, converts it, and the small Add helper posts
 * it. Nearly all functions share g_OSWindow, which holds the window, its actual size and the
 * cursor, touch, drop and surrogate state between events. Positions are posted with y counted from
 * the bottom of the client area, while SDL counts from the top. Video has to be up before a window
 * is made, and OS_Cleanup has to run before OS_QuitVideo.
 */
#include "platform/os_window.h"

#include "core/globals.h"
#include "platform/gamekeys.h"
#include "platform/inputqueue.h"
#include "core/log.h"
#include "core/os.h"
#include "platform/os_opengl.h"
#include "core/os_x11.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <thread>

// The single window record. A null window or a zero windowId means that no window exists, and most
// functions here test for that before they call SDL.
sOSWindow g_OSWindow;

// Engine key of each set-1 scan code; rows of 16.
const uint8_t g_OSKeyTable[128] = {
    // 0-15
    GAMEKEY_NONE, GAMEKEY_ESCAPE, GAMEKEY_1, GAMEKEY_2, GAMEKEY_3, GAMEKEY_4, GAMEKEY_5, GAMEKEY_6, GAMEKEY_7,
    GAMEKEY_8, GAMEKEY_9, GAMEKEY_0, GAMEKEY_MINUS, GAMEKEY_EQUALS, GAMEKEY_BACKSPACE, GAMEKEY_TAB,
    // 16-31
    GAMEKEY_Q, GAMEKEY_W, GAMEKEY_E, GAMEKEY_R, GAMEKEY_T, GAMEKEY_Y, GAMEKEY_U, GAMEKEY_I, GAMEKEY_O,
    GAMEKEY_P, GAMEKEY_LEFTBRACKET, GAMEKEY_RIGHTBRACKET, GAMEKEY_ENTER, GAMEKEY_CTRL, GAMEKEY_A, GAMEKEY_S,
    // 32-47
    GAMEKEY_D, GAMEKEY_F, GAMEKEY_G, GAMEKEY_H, GAMEKEY_J, GAMEKEY_K, GAMEKEY_L, GAMEKEY_SEMICOLON,
    GAMEKEY_APOSTROPHE, GAMEKEY_GRAVE, GAMEKEY_SHIFT, GAMEKEY_BACKSLASH, GAMEKEY_Z, GAMEKEY_X, GAMEKEY_C,
    GAMEKEY_V,
    // 48-63
    GAMEKEY_B, GAMEKEY_N, GAMEKEY_M, GAMEKEY_COMMA, GAMEKEY_PERIOD, GAMEKEY_SLASH, GAMEKEY_SHIFT,
    GAMEKEY_PAD_MULTIPLY, GAMEKEY_ALT, GAMEKEY_SPACE, GAMEKEY_CAPSLOCK, GAMEKEY_F1, GAMEKEY_F2, GAMEKEY_F3,
    GAMEKEY_F4, GAMEKEY_F5,
    // 64-79
    GAMEKEY_F6, GAMEKEY_F7, GAMEKEY_F8, GAMEKEY_F9, GAMEKEY_F10, GAMEKEY_PAUSE, GAMEKEY_SCROLLLOCK,
    GAMEKEY_HOME, GAMEKEY_UP, GAMEKEY_PAGEUP, GAMEKEY_PAD_MINUS, GAMEKEY_LEFT, GAMEKEY_PAD_5, GAMEKEY_RIGHT,
    GAMEKEY_PAD_PLUS, GAMEKEY_END,
    // 80-95
    GAMEKEY_DOWN, GAMEKEY_PAGEDOWN, GAMEKEY_INSERT, GAMEKEY_DELETE, GAMEKEY_NONE, GAMEKEY_NONE, GAMEKEY_NONE,
    GAMEKEY_F11, GAMEKEY_F12, GAMEKEY_NONE, GAMEKEY_NONE, GAMEKEY_LEFTSYSTEM, GAMEKEY_RIGHTSYSTEM,
    GAMEKEY_ALT, GAMEKEY_NONE, GAMEKEY_NONE,
    // 96-127: none
};

namespace {
// Smallest client area a resizable window may shrink to; CreateWindowAt lowers it further on a
// smaller desktop.
constexpr int kMinWindowWidth = 1024, kMinWindowHeight = 768;
// Marks the second key of a pair that shares one scan code, such as right Ctrl against left Ctrl.
// It sits just above the eight scan bits, so the two never overlap.
constexpr uint32_t kExtendedFlag = 1u << 24;

// Run at most once per setting: OS_Cleanup clears it before it makes the call.
OS_LogWindowCloser g_LogWindowCloser = nullptr;
// SDL's video belongs to the thread that started it.
std::thread::id g_VideoThread;

// Packs a key as scan code in bits 16 to 23 and the extended mark in bit 24: Key(0x1C, true) is
// 0x011C0000. OS_TranslateKey unpacks the same layout, so the two must change together.
constexpr uint32_t Key(uint32_t scan, bool extended = false) {
  return (scan << 16) | (extended ? kExtendedFlag : 0u);
}

// Set-1 scan codes by key position (what a PC keyboard sends for the same key).
uint32_t ScancodeToKeyData(int sc) {
  // Keys without a case give 0, which OS_TranslateKey looks up as scan code 0, GAMEKEY_NONE, so
  // the key handler drops them.
  switch (sc) {
    case SDL_SCANCODE_ESCAPE: return Key(0x01);
    case SDL_SCANCODE_1: return Key(0x02);
    case SDL_SCANCODE_2: return Key(0x03);
    case SDL_SCANCODE_3: return Key(0x04);
    case SDL_SCANCODE_4: return Key(0x05);
    case SDL_SCANCODE_5: return Key(0x06);
    case SDL_SCANCODE_6: return Key(0x07);
    case SDL_SCANCODE_7: return Key(0x08);
    case SDL_SCANCODE_8: return Key(0x09);
    case SDL_SCANCODE_9: return Key(0x0A);
    case SDL_SCANCODE_0: return Key(0x0B);
    case SDL_SCANCODE_MINUS: return Key(0x0C);
    case SDL_SCANCODE_EQUALS: return Key(0x0D);
    case SDL_SCANCODE_BACKSPACE: return Key(0x0E);
    case SDL_SCANCODE_TAB: return Key(0x0F);
    case SDL_SCANCODE_Q: return Key(0x10);
    case SDL_SCANCODE_W: return Key(0x11);
    case SDL_SCANCODE_E: return Key(0x12);
    case SDL_SCANCODE_R: return Key(0x13);
    case SDL_SCANCODE_T: return Key(0x14);
    case SDL_SCANCODE_Y: return Key(0x15);
    case SDL_SCANCODE_U: return Key(0x16);
    case SDL_SCANCODE_I: return Key(0x17);
    case SDL_SCANCODE_O: return Key(0x18);
    case SDL_SCANCODE_P: return Key(0x19);
    case SDL_SCANCODE_LEFTBRACKET: return Key(0x1A);
    case SDL_SCANCODE_RIGHTBRACKET: return Key(0x1B);
    case SDL_SCANCODE_RETURN: return Key(0x1C);
    // Shares its code with Return. OS_TranslateKey has no extended case for Enter, so both keys
    // reach the engine as GAMEKEY_ENTER.
    case SDL_SCANCODE_KP_ENTER: return Key(0x1C, true);
    case SDL_SCANCODE_LCTRL: return Key(0x1D);
    case SDL_SCANCODE_RCTRL: return Key(0x1D, true);
    case SDL_SCANCODE_A: return Key(0x1E);
    case SDL_SCANCODE_S: return Key(0x1F);
    case SDL_SCANCODE_D: return Key(0x20);
    case SDL_SCANCODE_F: return Key(0x21);
    case SDL_SCANCODE_G: return Key(0x22);
    case SDL_SCANCODE_H: return Key(0x23);
    case SDL_SCANCODE_J: return Key(0x24);
    case SDL_SCANCODE_K: return Key(0x25);
    case SDL_SCANCODE_L: return Key(0x26);
    case SDL_SCANCODE_SEMICOLON: return Key(0x27);
    case SDL_SCANCODE_APOSTROPHE: return Key(0x28);
    case SDL_SCANCODE_GRAVE: return Key(0x29);
    case SDL_SCANCODE_LSHIFT: return Key(0x2A);
    case SDL_SCANCODE_BACKSLASH: return Key(0x2B);
    // The same code as the backslash key, so either of the two gives GAMEKEY_BACKSLASH.
    case SDL_SCANCODE_NONUSHASH: return Key(0x2B);
    case SDL_SCANCODE_Z: return Key(0x2C);
    case SDL_SCANCODE_X: return Key(0x2D);
    case SDL_SCANCODE_C: return Key(0x2E);
    case SDL_SCANCODE_V: return Key(0x2F);
    case SDL_SCANCODE_B: return Key(0x30);
    case SDL_SCANCODE_N: return Key(0x31);
    case SDL_SCANCODE_M: return Key(0x32);
    case SDL_SCANCODE_COMMA: return Key(0x33);
    case SDL_SCANCODE_PERIOD: return Key(0x34);
    case SDL_SCANCODE_SLASH: return Key(0x35);
    case SDL_SCANCODE_KP_DIVIDE: return Key(0x35, true);
    case SDL_SCANCODE_RSHIFT: return Key(0x36);
    case SDL_SCANCODE_KP_MULTIPLY: return Key(0x37);
    case SDL_SCANCODE_PRINTSCREEN: return Key(0x37, true);
    case SDL_SCANCODE_LALT: return Key(0x38);
    case SDL_SCANCODE_RALT: return Key(0x38, true);
    case SDL_SCANCODE_SPACE: return Key(0x39);
    case SDL_SCANCODE_CAPSLOCK: return Key(0x3A);
    case SDL_SCANCODE_F1: return Key(0x3B);
    case SDL_SCANCODE_F2: return Key(0x3C);
    case SDL_SCANCODE_F3: return Key(0x3D);
    case SDL_SCANCODE_F4: return Key(0x3E);
    case SDL_SCANCODE_F5: return Key(0x3F);
    case SDL_SCANCODE_F6: return Key(0x40);
    case SDL_SCANCODE_F7: return Key(0x41);
    case SDL_SCANCODE_F8: return Key(0x42);
    case SDL_SCANCODE_F9: return Key(0x43);
    case SDL_SCANCODE_F10: return Key(0x44);
    // Pause is the plain 0x45 and Num Lock the extended one. The table holds GAMEKEY_PAUSE for
    // both, and OS_TranslateKey swaps in GAMEKEY_NUMLOCK when the mark is set.
    case SDL_SCANCODE_PAUSE: return Key(0x45);
    case SDL_SCANCODE_NUMLOCKCLEAR: return Key(0x45, true);
    case SDL_SCANCODE_SCROLLLOCK: return Key(0x46);
    // From here the keypad digits and the navigation keys share codes and differ only in the
    // extended mark. The translation ignores that mark for them, so keypad 7 and Home both become
    // GAMEKEY_HOME.
    case SDL_SCANCODE_KP_7: return Key(0x47);
    case SDL_SCANCODE_HOME: return Key(0x47, true);
    case SDL_SCANCODE_KP_8: return Key(0x48);
    case SDL_SCANCODE_UP: return Key(0x48, true);
    case SDL_SCANCODE_KP_9: return Key(0x49);
    case SDL_SCANCODE_PAGEUP: return Key(0x49, true);
    case SDL_SCANCODE_KP_MINUS: return Key(0x4A);
    case SDL_SCANCODE_KP_4: return Key(0x4B);
    case SDL_SCANCODE_LEFT: return Key(0x4B, true);
    case SDL_SCANCODE_KP_5: return Key(0x4C);
    case SDL_SCANCODE_KP_6: return Key(0x4D);
    case SDL_SCANCODE_RIGHT: return Key(0x4D, true);
    case SDL_SCANCODE_KP_PLUS: return Key(0x4E);
    case SDL_SCANCODE_KP_1: return Key(0x4F);
    case SDL_SCANCODE_END: return Key(0x4F, true);
    case SDL_SCANCODE_KP_2: return Key(0x50);
    case SDL_SCANCODE_DOWN: return Key(0x50, true);
    case SDL_SCANCODE_KP_3: return Key(0x51);
    case SDL_SCANCODE_PAGEDOWN: return Key(0x51, true);
    case SDL_SCANCODE_KP_0: return Key(0x52);
    case SDL_SCANCODE_INSERT: return Key(0x52, true);
    case SDL_SCANCODE_KP_PERIOD: return Key(0x53);
    case SDL_SCANCODE_DELETE: return Key(0x53, true);
    // Has a scan code but no engine key: entry 0x56 of g_OSKeyTable is GAMEKEY_NONE.
    case SDL_SCANCODE_NONUSBACKSLASH: return Key(0x56);
    case SDL_SCANCODE_F11: return Key(0x57);
    case SDL_SCANCODE_F12: return Key(0x58);
    case SDL_SCANCODE_KP_EQUALS: return Key(0x59);
    case SDL_SCANCODE_LGUI: return Key(0x5B, true);
    case SDL_SCANCODE_RGUI: return Key(0x5C, true);
    case SDL_SCANCODE_APPLICATION: return Key(0x5D, true);
    case SDL_SCANCODE_F13: return Key(0x64);
    case SDL_SCANCODE_F14: return Key(0x65);
    case SDL_SCANCODE_F15: return Key(0x66);
    default: return 0;
  }
}

// Null except while OS_PumpEvents runs with a queue.
InputQueue* Queue() { return g_OSWindow.inputQueue; }

// Without a queue the event is dropped silently, so handlers called outside the pump still update
// g_OSWindow but post nothing. e0 and e1 carry the buffer address and size of a file drop and stay
// 0 for other events.
void Add(int32_t type, int32_t value, int32_t state, uint32_t time, float x, float y, uintptr_t e0 = 0,
         uintptr_t e1 = 0) {
  if (InputQueue* q = Queue()) q->AddEvent(type, value, state, time, x, y, e0, e1);
}

// Flips a y from SDL's top-down count: in a 768 high window 100 becomes 668, and the top edge 0
// becomes 768. It depends on clientHeight being the actual height, which CreateWindowAt and
// OnResize keep up to date.
float FromBottom(float yTopDown) { return static_cast<float>(g_OSWindow.clientHeight) - yTopDown; }

// While no window is recorded the id is 0 and events of any window pass.
bool IsOurWindow(uint32_t windowId) {
  return g_OSWindow.windowId == 0 || windowId == g_OSWindow.windowId;
}

// A character has no position and no release: the state is always 1 and the coordinates are 0.
void SendCharacter(uint32_t c, uint32_t time) {
  Add(INPUT_EVENT_CHAR, static_cast<int32_t>(c), 1, time, 0.0f, 0.0f);
}

// Backspace, tab, line feed, carriage return and escape. Those keys already arrive as key events,
// so passing their characters too would report one press twice.
bool IsDroppedControl(uint32_t c) { return c == 8 || c == 9 || c == 10 || c == 13 || c == 27; }

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
// Returns the number of code points, or -1 when the text is malformed.
int DecodeUTF8(const unsigned char* s, uint32_t* out, int capacity) {
  // Counts all code points, including those beyond the capacity that are not stored, so a caller
  // has to limit its loop to the capacity as well.
  int n = 0;
  while (*s) {
    uint32_t c = *s++;
    int extra;
    uint32_t min;
    // Each lead byte sets how many continuation bytes follow and the smallest value that length
    // may encode; the mask strips the length bits from the lead byte.
    if (c < 0x80) {
      extra = 0;
      min = 0;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      min = 0x80;
      c &= 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      min = 0x800;
      c &= 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      min = 0x10000;
      c &= 0x07;
    } else {
      return -1;
    }
    for (int i = 0; i < extra; ++i) {
      // Also catches text that ends inside a sequence: the terminating zero is no continuation
      // byte, so the loop never reads past it.
      if ((*s & 0xC0) != 0x80) return -1;
      c = (c << 6) | (*s++ & 0x3Fu);
    }
    // E2 82 AC gives 2, then 130, then 8364 (0x20AC), which is above the three-byte minimum 0x800
    // and passes. C0 80 gives 0, which is below 0x80 and is refused as overlong.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return -1;
    if (n < capacity) out[n] = c;
    ++n;
  }
  return n;
}

void SetInactive() {
  // Undoes the applied cursor state but leaves cursorClipWanted and cursorHideWanted alone,
  // because Activate reads them to put the clip and the hiding back when focus returns.
  OS_ClipCursor(false);
  g_OSWindow.cursorClipped = false;
  if (g_OSWindow.window) SDL_ShowCursor(SDL_ENABLE);
  g_OSWindow.cursorHidden = false;
  // Reads the old inactive flag, so it must stay ahead of the assignment below; a second call
  // while already inactive does not release the capture again.
  if (!g_OSWindow.inactive && g_OSWindow.window) SDL_CaptureMouse(SDL_FALSE);
  g_OSWindow.inactive = true;
}

void OnResize(int w, int h, uint32_t time) {
  // A zero size keeps the last real one, so FromBottom and the touch scaling go on working with a
  // usable size.
  if (w == 0 || h == 0) return;
  // A repeated size posts no event; the renderer hears only of real changes.
  if (w == g_OSWindow.clientWidth && h == g_OSWindow.clientHeight) return;
  g_OSWindow.clientWidth = w;
  g_OSWindow.clientHeight = h;
  // The right and bottom edges are derived from the stored left and top, so the move handler can
  // later recover the size from the rectangle.
  g_OSWindow.windowRect[2] = g_OSWindow.windowRect[0] + w;
  g_OSWindow.windowRect[3] = g_OSWindow.windowRect[1] + h;
  // The new width and height travel in the x and y fields of the event.
  Add(INPUT_EVENT_RESIZE, 0, 0, time, static_cast<float>(w), static_cast<float>(h));
}

// Appends one path to the comma-separated list in g_OSWindow.droppedFiles. A path that cannot be
// taken is logged and skipped, and the list built so far stays valid.
void OnDropFile(char* path) {
  if (!path) return;
  // A file that arrives without a begin event starts a fresh list here; otherwise it would be
  // appended to the previous drop.
  if (!g_OSWindow.dropping) {
    g_OSWindow.dropping = true;
    g_OSWindow.droppedLength = 0;
    g_OSWindow.droppedFiles[0] = 0;
  }
  const size_t len = strlen(path);
  // The comma separates the paths, so a path that contains one would be read as two.
  if (len > static_cast<size_t>(kMaxDroppedPathBytes) || strchr(path, ',')) {
    g_Logger.Printf("[Warning] OS_HandleEvent() dropped file skipped (%zu bytes, comma %s)\n", len,
                    strchr(path, ',') ? "yes" : "no");
    return;
  }
  const int32_t at = g_OSWindow.droppedLength;
  // The separator counts from the second path on. With a.png and then b.png, the first needs 5
  // bytes and the second 6, leaving a length of 11 for the text "a.png,b.png".
  const size_t need = len + (at > 0 ? 1 : 0);
  // The extra byte is for the terminator, which droppedLength does not count. A list that fills
  // the buffer exactly is still accepted.
  if (static_cast<size_t>(at) + need + 1 > sizeof(g_OSWindow.droppedFiles)) {
    g_Logger.Printf("[Warning] OS_HandleEvent() too many dropped files, %s skipped\n", path);
    return;
  }
  char* dst = g_OSWindow.droppedFiles + at;
  if (at > 0) *dst++ = ',';
  // Copies the terminator too, so the list is a complete string after each file; the next path's
  // comma overwrites it.
  memcpy(dst, path, len + 1);
  g_OSWindow.droppedLength = at + static_cast<int32_t>(need);
}

void OnDropComplete() {
  // The event carries the address of the buffer in g_OSWindow and the size with its terminator
  // (length 11 gives 12). The next drop writes into the same buffer. A drop whose files were all
  // skipped posts nothing.
  if (g_OSWindow.dropping && g_OSWindow.droppedLength > 0)
    Add(INPUT_EVENT_DROP, 0, 0, 0, 0.0f, 0.0f, reinterpret_cast<uintptr_t>(g_OSWindow.droppedFiles),
        static_cast<uintptr_t>(g_OSWindow.droppedLength + 1));
  g_OSWindow.dropping = false;
}

// The engine counts right as 2 and middle as 3, the reverse of SDL's numbers. OS_OnMouseMove uses
// the same values, so the two must agree; 0 means the button is ignored.
int32_t ButtonValue(uint8_t sdlButton) {
  switch (sdlButton) {
    case SDL_BUTTON_LEFT: return 1;
    case SDL_BUTTON_RIGHT: return 2;
    case SDL_BUTTON_MIDDLE: return 3;
    default: return 0;
  }
}
}  // namespace

void OS_ClearWindowRecord() {
  // Only forgets the window, it does not destroy it: a live window has to go through OS_Cleanup
  // first. The record must stay plain data for this to be valid.
  memset(&g_OSWindow, 0, sizeof(g_OSWindow));
}

bool OS_InitVideo() {
  // Makes repeated calls harmless: the thread record and the driver loading below belong to the
  // first start only.
  if (SDL_WasInit(SDL_INIT_VIDEO)) return true;
  // The program's own signal handlers turn SIGINT, SIGTERM and SIGHUP into a quit.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    g_Logger.Printf("[Error] OS_InitVideo() cannot start the video subsystem: %s\n", SDL_GetError());
    return false;
  }
  // OS_IsVideoThread compares against this, so the box functions do nothing when called from
  // another thread.
  g_VideoThread = std::this_thread::get_id();
  // The GL driver stays loaded like the video subsystem: restart cycles and
  // the probe window do not reload it, and what it keeps at exit stays
  // attributable to it. Loading it makes a context to read its extensions: a
  // driver that cannot make one answers with an X error, kept for the line
  // that says why no OpenGL device starts.
  X11ErrorTrap trap;
  // A missing library is only a warning and the function still returns true; the failure then
  // shows when the GL window is created.
  if (SDL_GL_LoadLibrary(nullptr) != 0)
    g_Logger.Printf("[Warning] OS_InitVideo() no OpenGL library: %s\n", SDL_GetError());
  // SDL_Quit would unload them (the session bus library with them) before the
  // leak check: an early end left their leaks unattributed.
  _OS_PinGLDriver();
  return true;
}

void OS_QuitVideo() {
  // A display that went away cannot be closed: SDL would touch its dead
  // connections, and Xlib ends the process on the first one it finds.
  if (_OS_X11DisplayLost()) return;
  // Must come before SDL_Quit, which closes the display that the X11 helpers would otherwise still
  // hold.
  _OS_X11Forget();
  SDL_Quit();
}

// The same millisecond clock that SDL stamps its events with, so times made here and event times
// can be compared.
uint32_t OS_GetMessageTime() { return SDL_GetTicks(); }

void OS_SetLogWindowCloser(OS_LogWindowCloser closer) { g_LogWindowCloser = closer; }

int32_t OS_TranslateKey(uint32_t keyData) {
  // Keypad divide arrives as 0x01350000: the scan code is 0x35, the table gives GAMEKEY_SLASH, and
  // the extended mark turns that into GAMEKEY_PAD_DIVIDE.
  const uint32_t scan = (keyData >> 16) & 0xFF;
  // The field holds values up to 255 but the table has 128 entries.
  if (scan >= 128) return 0;
  int32_t key = g_OSKeyTable[scan];
  // Only pairs that the engine tells apart are listed. Other extended keys keep the table's value,
  // so right Ctrl stays GAMEKEY_CTRL.
  if (keyData & kExtendedFlag) {
    switch (key) {
      case GAMEKEY_SLASH: key = GAMEKEY_PAD_DIVIDE; break;
      case GAMEKEY_PAUSE: key = GAMEKEY_NUMLOCK; break;
      case GAMEKEY_PAD_MULTIPLY: key = GAMEKEY_PRINTSCREEN; break;
      case GAMEKEY_F7: key = GAMEKEY_PAD_PLUS; break;
      default: break;
    }
  }
  return key;
}

uint32_t OS_KeyDataFromScancode(int sdlScancode) { return ScancodeToKeyData(sdlScancode); }

namespace {
// Creates the window and its GL drawable; boxes and logs belong to the caller.
SDL_Window* CreateSDLWindow(int width, int height, bool fullScreen, bool windowed, int firstLevel) {
  // Starts hidden so that the caller can set the minimum size before the window is first seen.
  uint32_t flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN;
  int x = 0, y = 0;
  SDL_Rect bounds = {0, 0, width, height};
  // If the query fails, the initial rectangle stands and the window lands at 0, 0.
  SDL_GetDisplayBounds(0, &bounds);
  if (!fullScreen) {
    // Client area centred on the primary screen.
    x = bounds.x + bounds.w / 2 - width / 2;
    y = bounds.y + bounds.h / 2 - height / 2;
    // Only the framed window can be resized by the user; both full-screen kinds take the
    // borderless branch at the display's origin.
    flags |= SDL_WINDOW_RESIZABLE;
  } else {
    x = bounds.x;
    y = bounds.y;
    flags |= SDL_WINDOW_BORDERLESS;
  }
  (void)windowed;
  return _OS_CreateGLWindow("Brackenmoor2", x, y, width, height, flags, firstLevel);
}

// Builds the window and fills g_OSWindow only after the last step that can fail, so an error
// return leaves no pointer to a destroyed window. It returns 0 or -1 and has already logged the
// failure and shown its box.
int CreateWindowAt(int width, int height, bool fullScreen, bool windowed, int firstLevel) {
  // Full screen without windowed switches the display mode. Both flags together give a borderless
  // window on the unchanged desktop mode, and windowed alone gives a framed one.
  const bool exclusive = fullScreen && !windowed;
  SDL_DisplayMode wanted = {};
  if (exclusive) {
    // The first mode of exactly this size at 4 bytes per pixel (SDL reports
    // such modes as 24 bits, so compare bytes).
    bool found = false;
    // A negative count on error skips the loop and ends in the not-found branch, before there is a
    // window to clean up.
    const int n = SDL_GetNumDisplayModes(0);
    for (int i = 0; i < n && !found; ++i) {
      SDL_DisplayMode m;
      if (SDL_GetDisplayMode(0, i, &m) != 0) continue;
      if (m.w == width && m.h == height && SDL_BYTESPERPIXEL(m.format) == 4) {
        wanted = m;
        found = true;
      }
    }
    if (!found) {
      g_Logger.Printf("SetFullScreen(%dx%d) failed !\n", width, height);
      OS_MessageBox("Cannot set full screen resolution !", "Error", OS_MSGBOX_ERROR_OK);
      return -1;
    }
  }

  SDL_Window* window = nullptr;
  {
    // The trap lives only in this block, so it has ended by the time the refused request is read
    // for the log below.
    X11ErrorTrap trap;
    window = CreateSDLWindow(width, height, fullScreen, windowed, firstLevel);
    // Errors of the window's requests arrive late: meet them inside the trap.
    if (window) _OS_X11Flush(window);
  }
  if (!window) {
    char refused[512];
    if (_OS_X11TakeTrappedError(refused, sizeof(refused)))
      g_Logger.Printf("[Error] OS_CreateWindow() %s (the window system refused OpenGL: %s)\n", SDL_GetError(),
                      refused);
    else
      g_Logger.Printf("[Error] OS_CreateWindow() %s\n", SDL_GetError());
    OS_MessageBox("Failed to create the window", "Error", OS_MSGBOX_ERROR_OK);
    return -1;
  }
  if (!fullScreen) {
    // Never above the desktop: a minimum taller than a 720-line screen would
    // stretch the window past it (1280x720 becoming 1280x768).
    SDL_Rect bounds = {0, 0, kMinWindowWidth, kMinWindowHeight};
    // On failure the preset minimum size stays in bounds; the checks for positive sizes below
    // cover an empty rectangle.
    SDL_GetDisplayBounds(0, &bounds);
    SDL_SetWindowMinimumSize(window, std::min(kMinWindowWidth, bounds.w > 0 ? bounds.w : kMinWindowWidth),
                             std::min(kMinWindowHeight, bounds.h > 0 ? bounds.h : kMinWindowHeight));
  }

  SDL_ShowWindow(window);
  if (exclusive) {
    // The mode is set first because SDL_WINDOW_FULLSCREEN switches to the mode stored in the
    // window. In the other order the switch would happen with the mode it had before.
    if (SDL_SetWindowDisplayMode(window, &wanted) != 0 ||
        SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN) != 0) {
      g_Logger.Printf("SetFullScreen(%dx%d) failed !\n", width, height);
      SDL_DestroyWindow(window);
      OS_MessageBox("Cannot set full screen resolution !", "Error", OS_MSGBOX_ERROR_OK);
      return -1;
    }
  }
  SDL_RaiseWindow(window);
  SDL_ShowCursor(SDL_ENABLE);
  SDL_SetCursor(SDL_GetDefaultCursor());

  // From here the record owns the window, and OS_Cleanup or _OS_RecreateWindow destroys it.
  g_OSWindow.window = window;
  g_OSWindow.deviceContext = window;
  g_OSWindow.windowId = SDL_GetWindowID(window);
  // Destroyed from outside or its display gone: a quit, not an X error's end.
  _OS_X11WatchWindow(window);
  g_OSWindow.slateMode = false;
  g_OSWindow.inactive = false;
  g_OSWindow.minimized = false;
  // Preset with the requested size, then replaced by what SDL reports; the actual size is what
  // mouse, touch and resize handling calculate with.
  int w = width, h = height, wx = 0, wy = 0;
  SDL_GetWindowSize(window, &w, &h);
  SDL_GetWindowPosition(window, &wx, &wy);
  g_OSWindow.clientWidth = w;
  g_OSWindow.clientHeight = h;
  g_OSWindow.windowRect[0] = wx;
  g_OSWindow.windowRect[1] = wy;
  g_OSWindow.windowRect[2] = wx + w;
  g_OSWindow.windowRect[3] = wy + h;
  g_OSWindow.fullScreen = fullScreen;
  g_OSWindow.windowed = windowed;
  // The window manager or the minimum size may give another size than asked.
  if (w != width || h != height) g_Logger.Printf("OS_CreateWindow() the window is %dx%d, not %dx%d\n", w, h, width, height);
  return 0;
}
}  // namespace

int OS_CreateWindow(int width, int height, bool fullScreen, bool windowed) {
  // Neither kind of window was asked for: refused without a log line or a box.
  if (!fullScreen && !windowed) return -1;
  g_Logger.Printf("WinMain: Creating window (%dx%d fullscreen=%d windowed=%d) ...\n", width, height,
                  fullScreen ? 1 : 0, windowed ? 1 : 0);
  if (!OS_InitVideo()) {
    OS_MessageBox("Failed to register the window class", "Error", OS_MSGBOX_ERROR_OK);
    return -1;
  }
  // Level 0 starts with the full pixel-format request; later levels are for _OS_RecreateWindow.
  if (CreateWindowAt(width, height, fullScreen, windowed, 0) != 0) return -1;
  g_Logger.Printf("Winmain: done creating window !\n");
  return 0;
}

int _OS_RecreateWindow(int firstLevel) {
  if (!g_OSWindow.window) return -1;
  // Copied before the window goes. The size is the client area at this moment, so a window the
  // user has resized comes back at that size and not at the one first requested.
  const int w = g_OSWindow.clientWidth, h = g_OSWindow.clientHeight;
  const bool fullScreen = g_OSWindow.fullScreen, windowed = g_OSWindow.windowed;
  SDL_DestroyWindow(g_OSWindow.window);
  // Cleared before the new attempt: if CreateWindowAt fails, the record says that there is no
  // window instead of pointing at the destroyed one.
  g_OSWindow.window = nullptr;
  g_OSWindow.deviceContext = nullptr;
  g_OSWindow.windowId = 0;
  return CreateWindowAt(w, h, fullScreen, windowed, firstLevel);
}

void OS_Cleanup() {
  g_Logger.Printf("Cleaning up ...\n");
  // The context goes first, while the window it draws to still exists.
  OS_DeleteOpenGLDevice();
  if (g_OSWindow.window) {
    // Leaving exclusive full screen gives the desktop its own mode back.
    if (g_OSWindow.fullScreen && !g_OSWindow.windowed) SDL_SetWindowFullscreen(g_OSWindow.window, 0);
    SDL_SetWindowMouseGrab(g_OSWindow.window, SDL_FALSE);
  }
  g_OSWindow.fullScreen = false;
  g_OSWindow.windowed = true;
  g_OSWindow.deviceContext = nullptr;
  if (g_OSWindow.window) {
    // The sync after it waits for the window system to handle the destruction, which needs the
    // display that is forgotten next.
    SDL_DestroyWindow(g_OSWindow.window);
    _OS_X11Sync();
  }
  // The display is SDL's: once the video subsystem quits it is gone, so no
  // later sync may reach it.
  _OS_X11Forget();
  // With the pointer cleared, a second OS_Cleanup skips all the window steps.
  g_OSWindow.window = nullptr;
  g_OSWindow.windowId = 0;
  g_OSWindow.cursorClipped = false;
  g_OSWindow.dropping = false;
  if (g_LogWindowCloser) {
    // Copied and cleared before the call, so a closer that leads back into OS_Cleanup is not run
    // again.
    OS_LogWindowCloser closer = g_LogWindowCloser;
    g_LogWindowCloser = nullptr;
    closer();
  }
  g_Logger.Printf("done cleaning up !\n");
}

void OS_FlashWindow() {
  if (g_OSWindow.window) SDL_FlashWindow(g_OSWindow.window, SDL_FLASH_BRIEFLY);
}

void OS_ClipCursor(bool clip) {
  if (g_OSWindow.window) SDL_SetWindowMouseGrab(g_OSWindow.window, clip ? SDL_TRUE : SDL_FALSE);
  // Records what is applied now, also without a window. OS_RestoreInputAfterBox reads it, while
  // cursorClipWanted is left untouched.
  g_OSWindow.cursorClipped = clip;
}

void OS_ShowTouchKeyboard(bool show) {
  // Outside slate mode the request is ignored, for hiding as well as for showing.
  if (!g_OSWindow.slateMode) return;
  if (show)
    SDL_StartTextInput();
  else
    SDL_StopTextInput();
}

void OS_SetCursorPos(float x, float y) {
  const float w = static_cast<float>(g_OSWindow.clientWidth);
  const float h = static_cast<float>(g_OSWindow.clientHeight);
  // Written as a negated comparison so that NaN also becomes 0; a plain test for below zero would
  // let it through to the integer cast.
  if (!(x >= 0.0f)) x = 0.0f;
  if (x > w) x = w;
  if (!(y >= 0.0f)) y = 0.0f;
  if (y > h) y = h;
  // The reverse of FromBottom: with a height of 768, a y of 668 warps to 100 from the top.
  if (g_OSWindow.window) SDL_WarpMouseInWindow(g_OSWindow.window, static_cast<int>(x), static_cast<int>(h - y));
}

void OS_ShowCursor(bool show) {
  if (g_OSWindow.window) SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
  // Kept so that the cursor can be hidden again after an error box has shown it.
  g_OSWindow.cursorHidden = !show;
}

void OS_OnMouseMove(int x, int yTopDown, uint32_t buttonFlags, uint32_t time) {
  const float fx = static_cast<float>(x);
  const float fy = FromBottom(static_cast<float>(yTopDown));
  // One move is posted per held button, in the order left, right, middle. With left and middle
  // held that makes two events, with values 1 and 3; the plain move with value 0 is posted only
  // when none of the three is held.
  bool any = false;
  if (buttonFlags & SDL_BUTTON_LMASK) {
    Add(INPUT_EVENT_MOVE, 1, 1, time, fx, fy);
    any = true;
  }
  if (buttonFlags & SDL_BUTTON_RMASK) {
    Add(INPUT_EVENT_MOVE, 2, 1, time, fx, fy);
    any = true;
  }
  if (buttonFlags & SDL_BUTTON_MMASK) {
    Add(INPUT_EVENT_MOVE, 3, 1, time, fx, fy);
    any = true;
  }
  if (!any) Add(INPUT_EVENT_MOVE, 0, 0, time, fx, fy);
}

// Gives each finger a slot for as long as it touches, and slot + 1 plays the part of the button
// number, so the finger in the first slot acts like the left button. The kind is 0 for down and 1
// for up; other values are moves.
void OS_OnTouchPoint(int64_t touchId, int kind, float x, float yTopDown, uint32_t time) {
  int slot = -1;
  for (int i = 0; i < kNumTouchSlots && slot < 0; ++i)
    if (g_OSWindow.touchUsed[i] && g_OSWindow.touchIds[i] == touchId) slot = i;
  const float y = FromBottom(yTopDown);
  if (kind == 0) {
    // The slot found above is kept if a down repeats a known id; otherwise the lowest free slot is
    // taken. When the finger in slot 0 lifts while another holds slot 1, the next finger gets slot
    // 0.
    for (int i = 0; i < kNumTouchSlots && slot < 0; ++i)
      if (!g_OSWindow.touchUsed[i]) slot = i;
    if (slot < 0) return;  // a fifth finger waits for a free slot
    g_OSWindow.touchUsed[slot] = true;
    g_OSWindow.touchIds[slot] = touchId;
    Add(INPUT_EVENT_BUTTON, slot + 1, 1, time, x, y);
    return;
  }
  // Lifts and moves of fingers that never got a slot are not ours.
  if (slot < 0) return;
  if (kind == 1) {
    // Frees the slot for the next finger; without this the slots would run out after a few
    // touches.
    g_OSWindow.touchUsed[slot] = false;
    g_OSWindow.touchIds[slot] = 0;
    Add(INPUT_EVENT_BUTTON, slot + 1, 0, time, x, y);
  } else {
    Add(INPUT_EVENT_MOVE, slot + 1, 1, time, x, y);
  }
}

void OS_OnCharUTF16(uint32_t unit, uint32_t time) {
  // Tested before the surrogate state, so one of these controls between two halves does not break
  // the pair.
  if (IsDroppedControl(unit)) return;
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    // Nothing is sent until the low half arrives. A second high half replaces the first one.
    g_OSWindow.pendingHighSurrogate = unit;
    return;
  }
  const uint32_t pending = g_OSWindow.pendingHighSurrogate;
  if (unit >= 0xDC00 && unit <= 0xDFFF) {
    g_OSWindow.pendingHighSurrogate = 0;
    if (pending == 0) {
      // Half a pair makes no character.
      g_Logger.Printf("[Error] WndProc() received key %u while waiting for the second part of the UTF16 surrogate %u\n",
                      unit, pending);
      return;
    }
    // The constant is 0xD800 * 1024 + 0xDC00 - 0x10000, which takes both surrogate bases off and
    // adds the plane offset in one step. D83D then DE00 gives 55357 * 1024 + 56832 - 56613888 =
    // 128512, which is 0x1F600.
    SendCharacter(pending * 1024 + unit - 56613888u, time);
    return;
  }
  if (pending != 0) {
    g_Logger.Printf("[Error] WndProc() received key %u while waiting for the second part of the UTF16 surrogate %u\n",
                    unit, pending);
    // Only the lone high half is lost; the ordinary character that followed it is still sent
    // below.
    g_OSWindow.pendingHighSurrogate = 0;
  }
  SendCharacter(unit, time);
}

void OS_OnTextUTF8(const char* text, uint32_t time) {
  if (!text) return;
  // Each code point takes at least one byte, so the text of one SDL event always fits. The second
  // loop condition below covers longer text from other callers, which is cut at this size.
  uint32_t cps[SDL_TEXTINPUTEVENT_TEXT_SIZE];
  const int n = DecodeUTF8(reinterpret_cast<const unsigned char*>(text), cps, SDL_TEXTINPUTEVENT_TEXT_SIZE);
  // One bad sequence drops the whole text, including valid characters before it, because nothing
  // is sent until decoding has finished.
  if (n < 0) {
    g_Logger.Printf("[Error] OS_OnTextUTF8() malformed UTF-8 text dropped\n");
    return;
  }
  for (int i = 0; i < n && i < SDL_TEXTINPUTEVENT_TEXT_SIZE; ++i)
    if (!IsDroppedControl(cps[i])) SendCharacter(cps[i], time);
}

void OS_OnSlateModeChange(bool slate) {
  g_OSWindow.slateMode = slate;
  Add(INPUT_EVENT_SLATE, 0, slate ? 1 : 0, OS_GetMessageTime(), 0.0f, 0.0f);
  // Forgets the fingers on the screen: their later moves and lifts find no slot and are ignored
  // until they touch down again.
  for (int i = 0; i < kNumTouchSlots; ++i) {
    g_OSWindow.touchIds[i] = 0;
    g_OSWindow.touchUsed[i] = false;
  }
}

namespace {
// Focus gained while minimized restores nothing; only the cursor shape is set again.
void Activate(bool active, bool minimized, uint32_t time) {
  if (active && !minimized) {
    g_OSWindow.inactive = false;
    if (g_OSWindow.fullScreen && g_OSWindow.window) SDL_CaptureMouse(SDL_TRUE);
    // Applies the wishes that SetInactive left in place when focus was lost.
    if (g_OSWindow.cursorClipWanted) OS_ClipCursor(true);
    if (g_OSWindow.cursorHideWanted) {
      if (g_OSWindow.window) SDL_ShowCursor(SDL_DISABLE);
      g_OSWindow.cursorHidden = true;
    }
    // Keys released while we were away never reached us: let go of them now.
    for (int scan = 0; scan < 128; ++scan) {
      // Walks the table instead of the key array, so only keys that a scan code can produce are
      // released. Like other events, the releases need a queue, so they are posted only during the
      // pump.
      const int key = g_OSKeyTable[scan];
      if (key != 0 && g_InputState.keyDown[key]) Add(INPUT_EVENT_KEY, key, 0, time, 0.0f, 0.0f);
    }
  } else if (!active) {
    SetInactive();
  }
  if (g_OSWindow.window) SDL_SetCursor(SDL_GetDefaultCursor());
}
}  // namespace

void OS_OnActivate(bool active, bool minimized) { Activate(active, minimized, OS_GetMessageTime()); }

void OS_HandleEvent(const SDL_Event& e) {
  // Works in two stages: quit, window and dropped-file events are handled first, and the focus
  // test after them cuts off all other input.
  const uint32_t time = e.common.timestamp;
  // Events that count whatever the focus.
  switch (e.type) {
    case SDL_QUIT:
      g_QuitRequested = true;
      return;
    case SDL_WINDOWEVENT:
      if (!IsOurWindow(e.window.windowID)) return;
      switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE: g_QuitRequested = true; return;
        case SDL_WINDOWEVENT_FOCUS_GAINED: Activate(true, g_OSWindow.minimized, time); return;
        case SDL_WINDOWEVENT_FOCUS_LOST: Activate(false, g_OSWindow.minimized, time); return;
        // Only notes the state; the focus events above pass it on to Activate.
        case SDL_WINDOWEVENT_MINIMIZED: g_OSWindow.minimized = true; return;
        // Hidden can mean destroyed from outside (which sets the quit).
        case SDL_WINDOWEVENT_HIDDEN: _OS_X11WindowLost(g_OSWindow.window); return;
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED: g_OSWindow.minimized = false; return;
        // A size change must reach the renderer even while we are inactive.
        case SDL_WINDOWEVENT_SIZE_CHANGED: OnResize(e.window.data1, e.window.data2, time); return;
        case SDL_WINDOWEVENT_MOVED: {
          // The size is taken from the old rectangle before its corner is overwritten; a move
          // changes the position only.
          const int w = g_OSWindow.windowRect[2] - g_OSWindow.windowRect[0];
          const int h = g_OSWindow.windowRect[3] - g_OSWindow.windowRect[1];
          g_OSWindow.windowRect[0] = e.window.data1;
          g_OSWindow.windowRect[1] = e.window.data2;
          g_OSWindow.windowRect[2] = e.window.data1 + w;
          g_OSWindow.windowRect[3] = e.window.data2 + h;
          return;
        }
        default: return;
      }
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
      // The pump owns the dropped text whatever happens to it.
      if (e.type == SDL_DROPFILE && !g_OSWindow.inactive && Queue() && IsOurWindow(e.drop.windowID))
        OnDropFile(e.drop.file);
      // OnDropFile has copied the path by now. Dropped text is not used, only released.
      SDL_free(e.drop.file);
      return;
    default: break;
  }

  if (g_OSWindow.inactive || !Queue()) return;

  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      if (!IsOurWindow(e.key.windowID)) return;
      // Goes by key position, not by layout; the character that the layout gives arrives
      // separately as text input. A held key's repeats pass as further presses.
      const int32_t key = OS_TranslateKey(ScancodeToKeyData(e.key.keysym.scancode));
      if (key == 0) return;
      if (key == GAMEKEY_PRINTSCREEN) {
        // Its press arrives with the release, as a down then an up.
        if (e.type == SDL_KEYUP) {
          // Both events carry the same time, so the engine sees a complete press even though only
          // the release was used.
          Add(INPUT_EVENT_KEY, key, 1, time, 0.0f, 0.0f);
          Add(INPUT_EVENT_KEY, key, 0, time, 0.0f, 0.0f);
        }
        return;
      }
      Add(INPUT_EVENT_KEY, key, e.type == SDL_KEYDOWN ? 1 : 0, time, 0.0f, 0.0f);
      return;
    }
    case SDL_TEXTINPUT:
      if (IsOurWindow(e.text.windowID)) OS_OnTextUTF8(e.text.text, time);
      return;
    case SDL_MOUSEMOTION: {
      // SDL also makes mouse moves out of touches. Those are skipped because the finger events
      // already report them.
      if (!IsOurWindow(e.motion.windowID) || e.motion.which == SDL_TOUCH_MOUSEID) return;
      // Same-millisecond moves all count; only older ones are stale.
      if (static_cast<int32_t>(time + 1 - g_OSWindow.mouseMoveMark) < 0) return;
      OS_OnMouseMove(e.motion.x, e.motion.y, e.motion.state, time);
      // A move at 500 stores 501. Another at 500 compares 501 with 501 and passes, while one at
      // 499 compares 500 with 501 and is dropped. The signed difference keeps this right when the
      // tick counter wraps.
      g_OSWindow.mouseMoveMark = time + 1;
      return;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      if (!IsOurWindow(e.button.windowID)) return;
      const int32_t value = ButtonValue(e.button.button);
      if (value == 0) return;
      // Mouse presses that SDL derives from a touch are left presses, and the finger's slot
      // already posts them.
      if (value == 1 && e.button.which == SDL_TOUCH_MOUSEID) return;
      Add(INPUT_EVENT_BUTTON, value, e.type == SDL_MOUSEBUTTONDOWN ? 1 : 0, time, static_cast<float>(e.button.x),
          FromBottom(static_cast<float>(e.button.y)));
      return;
    }
    case SDL_MOUSEWHEEL: {
      if (!IsOurWindow(e.wheel.windowID) || e.wheel.which == SDL_TOUCH_MOUSEID) return;
      // The fractional value is preferred; when it is 0, the whole-step value is used.
      float ticks = e.wheel.preciseY != 0.0f ? e.wheel.preciseY : static_cast<float>(e.wheel.y);
      if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) ticks = -ticks;
      const float scaled = ticks * 120.0f;
      // Refuses NaN, infinities and huge values before the integer cast, which would be undefined
      // for them. It also limits the loop below to 8333 events.
      if (!(scaled > -1.0e6f && scaled < 1.0e6f)) return;
      const int delta = static_cast<int>(scaled);
      // Truncates toward zero: 2.5 steps give 300 and so 2 events, while half a step gives 60 and
      // none. The remainder is not carried over to the next event.
      const int n = delta / 120;
      const int count = n < 0 ? -n : n;
      const float x = static_cast<float>(e.wheel.mouseX);
      const float y = FromBottom(static_cast<float>(e.wheel.mouseY));
      // The direction travels in the state field: 1 for a negative turn, 0 for a positive one.
      for (int i = 0; i < count; ++i) Add(INPUT_EVENT_WHEEL, 0, n < 0 ? 1 : 0, time, x, y);
      return;
    }
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION: {
      // The reverse case of the touch mouse: finger events that SDL makes out of the mouse would
      // count its clicks twice.
      if (e.tfinger.touchId == SDL_MOUSE_TOUCHID) return;
      const int kind = e.type == SDL_FINGERDOWN ? 0 : (e.type == SDL_FINGERUP ? 1 : 2);
      // SDL reports fingers as fractions of the window, so 0.25 in a 1024 wide window becomes 256.
      OS_OnTouchPoint(e.tfinger.fingerId, kind, e.tfinger.x * static_cast<float>(g_OSWindow.clientWidth),
                      e.tfinger.y * static_cast<float>(g_OSWindow.clientHeight), time);
      return;
    }
    case SDL_DROPBEGIN:
      if (!IsOurWindow(e.drop.windowID)) return;
      g_OSWindow.dropping = true;
      // Resets the list for the files that follow; OnDropComplete posts it once they have all
      // arrived.
      g_OSWindow.droppedLength = 0;
      g_OSWindow.droppedFiles[0] = 0;
      return;
    case SDL_DROPCOMPLETE:
      if (IsOurWindow(e.drop.windowID)) OnDropComplete();
      return;
    default: return;
  }
}

namespace {
// Called at the end of each pump that has a queue, with the stored pointer passed through
// unchanged; null turns it off.
OS_InputScript s_InputScript = nullptr;
void* s_InputScriptData = nullptr;
}  // namespace

void OS_SetInputScript(OS_InputScript script, void* userData) {
  s_InputScript = script;
  s_InputScriptData = userData;
}

// False while video is down, whichever thread asks.
bool OS_IsVideoThread() { return SDL_WasInit(SDL_INIT_VIDEO) && std::this_thread::get_id() == g_VideoThread; }

void OS_ReleaseInputForBox() {
  SDL_Window* window = g_OSWindow.window;
  // Boxes can come up on any thread or before the window exists; in those cases there is nothing
  // to release.
  if (!window || !OS_IsVideoThread()) return;
  // Uses the SDL calls directly and leaves cursorClipped and cursorHidden as they are, because
  // OS_RestoreInputAfterBox needs them to know what to put back. OS_ClipCursor would overwrite the
  // first one.
  SDL_SetWindowMouseGrab(window, SDL_FALSE);
  SDL_SetWindowKeyboardGrab(window, SDL_FALSE);
  SDL_CaptureMouse(SDL_FALSE);
  SDL_ShowCursor(SDL_ENABLE);
  // The releases must reach the server before the box asks for input.
  _OS_X11Flush(window);
}

void OS_RestoreInputAfterBox() {
  SDL_Window* window = g_OSWindow.window;
  // After a quit request the input stays released.
  if (!window || !OS_IsVideoThread() || g_QuitRequested) return;
  if (g_OSWindow.inactive) return;  // activation sets them again
  SDL_SetWindowInputFocus(window);
  if (g_OSWindow.fullScreen) SDL_CaptureMouse(SDL_TRUE);
  if (g_OSWindow.cursorClipped) SDL_SetWindowMouseGrab(window, SDL_TRUE);
  if (g_OSWindow.cursorHidden) SDL_ShowCursor(SDL_DISABLE);
}

void OS_PumpQuitEvents() {
  if (!g_OSWindow.window || !OS_IsVideoThread()) return;
  // Collects new events into SDL's queue without taking them out, so a close request is noticed
  // while a box is open.
  SDL_PumpEvents();
  // Only looked at: the frame's own pump takes every event later, in order.
  SDL_Event events[64];
  // Looks at no more than 64 events. The type range can hold other kinds too, so the loop tests
  // each type again. The same event may be seen on several calls, which does no harm because it
  // only sets a flag.
  const int n = SDL_PeepEvents(events, 64, SDL_PEEKEVENT, SDL_QUIT, SDL_WINDOWEVENT);
  for (int i = 0; i < n; ++i) {
    const SDL_Event& e = events[i];
    if (e.type == SDL_QUIT) g_QuitRequested = true;
    if (e.type != SDL_WINDOWEVENT || !IsOurWindow(e.window.windowID)) continue;
    if (e.window.event == SDL_WINDOWEVENT_CLOSE) g_QuitRequested = true;
    if (e.window.event == SDL_WINDOWEVENT_HIDDEN) _OS_X11WindowLost(g_OSWindow.window);
  }
}

namespace {
// The boxes sit below the window layer and reach its grabs and quit events through these.
[[maybe_unused]] const bool s_BoxInputLent =
    (OS_SetErrorBoxInput({OS_ReleaseInputForBox, OS_RestoreInputAfterBox, OS_PumpQuitEvents}), true);
}  // namespace

void OS_CaptureMouse(bool capture) {
  // The capture is not recorded in g_OSWindow; activation and box handling decide by the
  // fullScreen flag instead.
  if (g_OSWindow.window) SDL_CaptureMouse(capture ? SDL_TRUE : SDL_FALSE);
}

void OS_PumpEvents(InputQueue* queue) {
  // Lent only until the end of this call; g_InputQueue below keeps the pointer afterwards.
  g_OSWindow.inputQueue = queue;
  g_InputQueue = queue;
  SDL_Event e;
  if (SDL_WasInit(SDL_INIT_EVENTS))
    while (SDL_PollEvent(&e)) OS_HandleEvent(e);
  // Runs after the real events, so scripted input lands behind them in the queue. It also runs
  // when SDL's events are not started.
  if (s_InputScript && queue) s_InputScript(queue, s_InputScriptData);
  // From here on Add drops events, so nothing is written to a queue whose owner may be gone.
  g_OSWindow.inputQueue = nullptr;
}
