#pragma once
// The X11 pieces SDL does not give the OS_ layer: the error box the game
// draws itself (text wrapped to fit the screen, the keyboard given to it,
// closed by a quit), and the handlers that turn a lost window or a lost
// display into a quit. Kept apart: the X headers define many short macros.
#include <cstdint>

struct SDL_Window;

struct sX11BoxButton {
  int id;
  const char* text;
};

// Shows a modal box on the X display and waits for an answer. `owner` (may be
// null) is the window it belongs to and is centred on. Returns the id of the
// button pressed (Escape and the window's close give escapeId, Return the
// focused button, at first returnId); quitAnswer as soon as quitRequested()
// says so (polled at least ten times a second); -1 when no X display can
// show it.
int _OS_X11MessageBox(const char* caption, const char* text, bool error, const sX11BoxButton* buttons, int count,
                      int returnId, int escapeId, SDL_Window* owner, bool (*quitRequested)(), int quitAnswer);

// The lines a box of at most maxWidth pixels shows for the text, with a
// character cell of charWidth pixels (for tests: the box measures its font).
// Breaks at line ends, then after spaces, then after '/', '\\', ',' or '-',
// then anywhere.
void _OS_X11WrapFixed(const char* text, int charWidth, int maxWidth, char* out, int outSize);

// Once the game window is made: an X error on it after it was destroyed from
// outside, or the loss of the display, becomes a quit (g_QuitRequested), with
// one log line, instead of ending the process.
void _OS_X11WatchWindow(SDL_Window* window);
// The window is gone (destroyed from outside); checked when it is hidden.
bool _OS_X11WindowLost(SDL_Window* window);
// Sends what SDL queued for the X server (grab releases before a box).
void _OS_X11Flush(SDL_Window* window);
// Waits until the X server has handled every request so far, so errors they
// cause (destroying a window already destroyed from outside) meet the
// handlers while they are in place.
void _OS_X11Sync();
// While set (calls nest), an X error on any display is kept instead of
// ending the process: a GL driver that cannot make a context answers the
// window system's requests with errors, and Xlib's default handler would
// exit with code 1 before anything is logged. Main thread only.
void _OS_X11TrapErrors(bool on);
// The first error caught since the last take ("X error BadValue (...) on
// request 150.3"), copied into out; false (and "") when none.
bool _OS_X11TakeTrappedError(char* out, int size);
// The trap for one scope.
class X11ErrorTrap {
 public:
  X11ErrorTrap() { _OS_X11TrapErrors(true); }
  ~X11ErrorTrap() { _OS_X11TrapErrors(false); }
  X11ErrorTrap(const X11ErrorTrap&) = delete;
  X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;
};
// True once the display connection was lost.
bool _OS_X11DisplayLost();
// True when the game's X server has gone (its connection hung up), even
// before Xlib noticed; only system calls, for the crash handler.
bool _OS_X11ServerGone();
// The display is about to be closed: nothing may read it any more.
void _OS_X11Forget();
