/*
 * Shows message boxes drawn with plain Xlib and watches the game window's X11 connection for loss.
 * A box decodes its text, wraps it by font width, then paints and runs an event loop on a
 * connection of its own. The watching half rests on OnXError, which sorts errors into trapped,
 * game window lost, ignored, and passed on to the previous handler. Handlers record the outcome in
 * shared flags that the query functions read. _OS_X11WatchWindow must run before a lost window can
 * be noticed, and _OS_X11Forget must run before the watched display pointer goes stale.
 */
#include "core/os_x11.h"

#include "core/exitcodes.h"
#include "core/globals.h"
#include "core/log.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {
// ---------------------------------------------------------------------------
// Text: UTF-8 in, lines of code points out
// ---------------------------------------------------------------------------
using Line = std::vector<uint32_t>;

// Lenient: a malformed byte shows as '?', the box must show something.
std::vector<uint32_t> DecodeUTF8(const char* s) {
  std::vector<uint32_t> out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    uint32_t c = *p;
    // The lead byte tells how many continuation bytes follow; -1 marks a byte that cannot start a
    // character.
    int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0) {
      out.push_back('?');
      ++p;
      continue;
    }
    // Keeps the payload bits of the lead byte. For E2 82 AC, extra is 2 and the mask 0x0F leaves
    // 2; the loop below then makes 0x82 and finally 0x20AC.
    c &= extra == 0 ? 0x7F : (0x3F >> extra);
    int i = 1;
    // The terminating NUL is not a continuation byte, so a sequence cut off at the end of the
    // string stops here and does not read past it.
    for (; i <= extra && (p[i] & 0xC0) == 0x80; ++i) c = (c << 6) | (p[i] & 0x3Fu);
    if (i <= extra) {
      out.push_back('?');
      // Skips only the bytes that belonged to the broken sequence; the byte that broke it is
      // decoded afresh.
      p += i;
      continue;
    }
    out.push_back(c > 0x10FFFF ? '?' : c);
    p += extra + 1;
  }
  return out;
}

// These characters stay at the end of the line they close, so a long path breaks after a slash.
bool BreaksAfter(uint32_t c) { return c == '/' || c == '\\' || c == ',' || c == '-' || c == ';'; }

// Greedy wrap of each paragraph ("\r\n", "\n" or "\r" end one) to maxWidth.
std::vector<Line> Wrap(const std::vector<uint32_t>& text, const std::function<int(const Line&)>& width, int maxWidth) {
  std::vector<Line> lines;
  Line line;
  bool wrapped = false;  // spaces at a wrapped line's start are dropped
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.push_back(line);
      line.clear();
      wrapped = false;
      continue;
    }
    if (c == '\t' || c < 0x20) c = ' ';
    if (wrapped && line.empty() && c == ' ') continue;
    line.push_back(c);
    // A single character is accepted however wide it is; without that, a tiny maxWidth could
    // produce empty lines without end.
    if (line.size() < 2 || width(line) <= maxWidth) continue;
    // Too wide: cut at the last space (this character included), else after
    // the last path or list separator, else before this character.
    size_t cut = 0;
    for (size_t k = line.size(); k > 1 && cut == 0; --k)
      if (line[k - 1] == ' ' && line[k - 2] != ' ') cut = k;
    for (size_t k = line.size() - 1; k > 0 && cut == 0; --k)
      if (BreaksAfter(line[k - 1])) cut = k;
    // At least 1, because the line has two or more characters here, so each cut makes progress.
    if (cut == 0) cut = line.size() - 1;
    Line rest(line.begin() + static_cast<long>(cut), line.end());
    line.resize(cut);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
    while (!rest.empty() && rest.front() == ' ') rest.erase(rest.begin());
    // The remainder starts the next line and is not measured until another character joins it.
    line = rest;
    wrapped = true;
  }
  // Empty text still gives one empty line, so callers can count on at least one. A line break at
  // the very end adds no blank line.
  if (!line.empty() || lines.empty()) lines.push_back(line);
  return lines;
}

// Reverse of DecodeUTF8: 0x20AC falls in the third branch and gives E2 82 AC. Values above
// 0x10FFFF do not arrive from there, so four bytes are enough.
void AppendUTF8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// ---------------------------------------------------------------------------
// Lost window and lost display
// ---------------------------------------------------------------------------
Display* g_GameDisplay = nullptr;
// Zero means that no window is being watched.
std::atomic<unsigned long> g_GameWindow{0};
// Set by NoteWindowLost and cleared only when a new window is watched, so the loss is still known
// after _OS_X11Forget.
std::atomic<bool> g_WindowLost{false};
std::atomic<bool> g_DisplayLost{false};
XErrorHandler g_PreviousErrorHandler = nullptr;
XIOErrorHandler g_PreviousIOErrorHandler = nullptr;
// Tells _OS_X11TrapErrors that OnXError is in place for good, so a trap need not install it.
bool g_HandlersInstalled = false;

// Errors caught while a trap is set (main thread only): the first is kept.
int g_TrapDepth = 0;
// True while OnXError is installed only for the length of a trap; g_TrapRestore then holds the
// handler to put back.
bool g_TrapInstalledHandler = false;
XErrorHandler g_TrapRestore = nullptr;
char g_TrappedError[512] = {};

// Inside the handler no request may be sent: only what Xlib holds locally.
void NoteTrappedError(Display* display, const XErrorEvent* e) {
  // A non-empty text doubles as the flag that an error is held. Later errors are often only
  // consequences of the first.
  if (g_TrappedError[0]) return;
  char what[256] = {};
  XGetErrorText(display, e->error_code, what, sizeof(what));
  char key[16], request[128] = {};
  snprintf(key, sizeof(key), "%d", e->request_code);
  XGetErrorDatabaseText(display, "XRequest", key, "", request, sizeof(request));
  // The error database names requests by their decimal code. When it has no name, the empty
  // default comes back and the raw numbers are shown instead.
  if (request[0])
    snprintf(g_TrappedError, sizeof(g_TrappedError), "X error %s on %s", what, request);
  else
    snprintf(g_TrappedError, sizeof(g_TrappedError), "X error %s on request %d.%d", what, e->request_code,
             e->minor_code);
}

void NoteWindowLost() {
  // exchange lets just one caller through, so the quit is requested and logged once however many
  // errors follow.
  if (g_WindowLost.exchange(true)) return;
  g_QuitRequested = true;
  g_Logger.Printf("The game window was closed from outside: quitting\n");
}

// The order of the checks matters: a trap takes the error first, even one on the game window, and
// only what no earlier check has claimed reaches the previous handler.
int OnXError(Display* display, XErrorEvent* e) {
  if (g_TrapDepth > 0) {
    NoteTrappedError(display, e);
    return 0;
  }
  const unsigned long window = g_GameWindow.load();
  // Window 0 is tested first, or an error that carries no resource would match when nothing is
  // watched.
  if (window != 0 && e->resourceid == window) {
    // Anything done to the game window after it was destroyed from outside.
    if (e->error_code == BadWindow || e->error_code == BadDrawable || g_WindowLost) {
      NoteWindowLost();
      return 0;
    }
  }
  // Once the window is gone, what still draws to it fails: not worth an end.
  if (g_WindowLost && display == g_GameDisplay) return 0;
  // The box's own connection: nothing there is worth ending the game for.
  if (display != g_GameDisplay) return 0;
  // Xlib's default handler ends the process, so a real error on the game's display may still be
  // fatal here.
  return g_PreviousErrorHandler ? g_PreviousErrorHandler(display, e) : 0;
}

// The display is gone: nothing more can be drawn or shown, and the GL
// driver's next call on it may fault. The game ends here as a quit (its
// files are written as they change), not through Xlib's exit(1) with the
// atexit handlers of libraries that still hold the dead connection.
int OnXIOError(Display*) {
  if (!g_DisplayLost.exchange(true)) {
    g_QuitRequested = true;
    g_Logger.Printf("The connection to the display was lost: quitting\n");
  }
  _exit(EXIT_CODE_OK);
}

// Xlib calls this after the I/O error handler has returned, in place of its own exit(1).
void OnXIOErrorExit(Display*, void*) { _exit(EXIT_CODE_OK); }

// The exit handler belongs to one connection, so the game's display and each box's connection need
// this call separately. It also covers a box shown before OnXIOError is installed.
void WatchDisplay(Display* display) {
  if (!display) return;
  XSetIOErrorExitHandler(display, OnXIOErrorExit, nullptr);
}

// Fetches the native handles behind an SDL window. It fails under another video backend such as
// Wayland, and the callers then do nothing with X11.
bool WindowInfo(SDL_Window* window, Display** display, Window* xwindow) {
  if (!window) return false;
  SDL_SysWMinfo info;
  // SDL reads the version from the structure before filling it, so it has to be set first.
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  *display = info.info.x11.display;
  *xwindow = info.info.x11.window;
  return *display != nullptr;
}

// ---------------------------------------------------------------------------
// The box
// ---------------------------------------------------------------------------
constexpr int kPad = 16;
// Kept free on each side of the screen when the box is sized.
constexpr int kScreenMargin = 16;
constexpr int kPreferredTextWidth = 720;
constexpr int kButtonGap = 10;
constexpr int kIconSize = 32;

// Pairs a connection with a font for measuring and drawing. It owns neither: _OS_X11MessageBox
// frees both, and must do so after the last use of the box.
class Box {
 public:
  Box(Display* d, XFontStruct* f) : display(d), font(f) {}

  // Measures the same converted characters that DrawText draws, so the layout matches what is
  // seen, '?' replacements included.
  int Width(const Line& line) const {
    std::vector<XChar2b> chars = Chars(line);
    return XTextWidth16(font, chars.data(), static_cast<int>(chars.size()));
  }

  std::vector<XChar2b> Chars(const Line& line) const {
    // A font of one byte per character shows the first 256 code points.
    const bool twoBytes = font->min_byte1 != 0 || font->max_byte1 != 0;
    std::vector<XChar2b> chars(line.size());
    for (size_t i = 0; i < line.size(); ++i) {
      uint32_t c = line[i];
      // XChar2b holds 16 bits, so code points above 0xFFFF cannot be drawn. 0x20AC becomes the
      // bytes 0x20 and 0xAC in a two-byte font and '?' in a one-byte font.
      if (c > 0xFFFF || (!twoBytes && c > 0xFF)) c = '?';
      chars[i].byte1 = static_cast<unsigned char>(c >> 8);
      chars[i].byte2 = static_cast<unsigned char>(c & 0xFF);
    }
    return chars;
  }

  void DrawText(Drawable d, GC gc, int x, int y, const Line& line) const {
    std::vector<XChar2b> chars = Chars(line);
    XDrawString16(display, d, gc, x, y, chars.data(), static_cast<int>(chars.size()));
  }

  Display* display;
  XFontStruct* font;
};

unsigned long Colour(Display* d, int screen, unsigned rgb) {
  XColor c;
  // Multiplying by 257 spreads 8 bits over the full 16: 0xFF gives 0xFFFF and 0xEC gives 0xECEC.
  c.red = static_cast<unsigned short>(((rgb >> 16) & 0xFF) * 257);
  c.green = static_cast<unsigned short>(((rgb >> 8) & 0xFF) * 257);
  c.blue = static_cast<unsigned short>((rgb & 0xFF) * 257);
  c.flags = DoRed | DoGreen | DoBlue;
  if (XAllocColor(d, DefaultColormap(d, screen), &c)) return c.pixel;
  // When the colour map is full, a colour with any channel at 0x80 or more turns white and the
  // rest black: 0xECECEC gives white, 0x101010 black.
  return (rgb & 0x808080) ? WhitePixel(d, screen) : BlackPixel(d, screen);
}

// Tries the Unicode fonts first, because they cover the most text, and "fixed" last. Null means
// that no box can be shown.
XFontStruct* LoadFont(Display* d) {
  static const char* const kFonts[] = {
      "-misc-fixed-medium-r-normal--13-120-75-75-c-70-iso10646-1",
      "-*-fixed-medium-r-normal--13-*-*-*-*-*-iso10646-1",
      "fixed",
  };
  for (const char* name : kFonts)
    if (XFontStruct* f = XLoadQueryFont(d, name)) return f;
  return nullptr;
}
}  // namespace

// Runs the box's wrapping without a display or font. With charWidth 6 and maxWidth 30 a line holds
// five characters. The lines are joined with '\n' and cut to outSize - 1 bytes.
void _OS_X11WrapFixed(const char* text, int charWidth, int maxWidth, char* out, int outSize) {
  if (!out || outSize <= 0) return;
  const std::vector<Line> lines = Wrap(DecodeUTF8(text ? text : ""),
                                       [charWidth](const Line& l) { return int(l.size()) * charWidth; }, maxWidth);
  std::string joined;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) joined += '\n';
    for (uint32_t c : lines[i]) AppendUTF8(joined, c);
  }
  snprintf(out, static_cast<size_t>(outSize), "%s", joined.c_str());
}

// Returns the id of the chosen button, escapeId or quitAnswer, or -1 when the box could not be
// shown. Button ids and escapeId must not be negative, because the event loop reads a negative
// answer as none yet. Blocks the caller until then.
int _OS_X11MessageBox(const char* caption, const char* text, bool error, const sX11BoxButton* buttons, int count,
                      int returnId, int escapeId, SDL_Window* owner, bool (*quitRequested)(), int quitAnswer) {
  if (count <= 0 || g_DisplayLost) return -1;
  // A connection of its own keeps the box's events apart from those SDL reads on the game's
  // display.
  Display* d = XOpenDisplay(nullptr);
  if (!d) return -1;
  WatchDisplay(d);
  XFontStruct* font = LoadFont(d);
  if (!font) {
    XCloseDisplay(d);
    return -1;
  }
  const int screen = DefaultScreen(d);
  const Window root = RootWindow(d, screen);
  const int screenW = DisplayWidth(d, screen), screenH = DisplayHeight(d, screen);
  Box box(d, font);
  const int lineH = font->ascent + font->descent + 2;

  // Buttons: one row, right-aligned, each as wide as its text needs.
  std::vector<Line> labels;
  std::vector<int> buttonW;
  int buttonsW = 0;
  for (int i = 0; i < count; ++i) {
    labels.push_back(DecodeUTF8(buttons[i].text ? buttons[i].text : ""));
    // 12 pixels on each side of the label, but at least 80 wide, so short labels still give a
    // button that is easy to hit.
    const int w = std::max(box.Width(labels.back()) + 24, 80);
    buttonW.push_back(w);
    buttonsW += w + (i ? kButtonGap : 0);
  }
  const int buttonH = lineH + 12;

  // The text wraps to the preferred width, and the box never grows past the
  // screen: lines that do not fit end with "..." (the log has them all).
  const int iconW = kIconSize + kPad;
  // A 1024 pixel screen leaves 1024 - 32 - 32 - 48 = 912, so 720 applies; a 640 pixel screen
  // leaves 528.
  int maxTextW = std::min(kPreferredTextWidth, screenW - 2 * kScreenMargin - 2 * kPad - iconW);
  // Keeps room for about eight characters a line on a tiny screen, where the sum above could even
  // be negative.
  if (maxTextW < 8 * font->max_bounds.width) maxTextW = 8 * font->max_bounds.width;
  std::vector<Line> lines = Wrap(DecodeUTF8(text ? text : ""), [&box](const Line& l) { return box.Width(l); }, maxTextW);
  // The three pads are those of the height sum below. On a 768 pixel screen with lineH 15 and
  // buttonH 27, this gives 661 / 15 = 44 lines.
  const int maxLines = std::max(1, (screenH - 2 * kScreenMargin - 3 * kPad - buttonH) / lineH);
  if (static_cast<int>(lines.size()) > maxLines) {
    lines.resize(static_cast<size_t>(maxLines));
    // The mark takes the place of the last line that fits, so with room for 44 lines, 43 show
    // text.
    lines.back() = DecodeUTF8("...");
  }
  int textW = 0;
  for (const Line& l : lines) textW = std::max(textW, box.Width(l));
  const int textH = static_cast<int>(lines.size()) * lineH;
  int width = std::max(iconW + textW, buttonsW) + 2 * kPad;
  width = std::min(width, screenW - 2 * kScreenMargin);
  int height = kPad + std::max(textH, kIconSize) + kPad + buttonH + kPad;
  height = std::min(height, screenH - 2 * kScreenMargin);

  // Centred on the game window, else on the screen; always on the screen.
  Display* ownerDisplay = nullptr;
  Window ownerWindow = 0;
  int cx = screenW / 2, cy = screenH / 2;
  if (owner && WindowInfo(owner, &ownerDisplay, &ownerWindow)) {
    int ox = 0, oy = 0, ow = 0, oh = 0;
    SDL_GetWindowPosition(owner, &ox, &oy);
    SDL_GetWindowSize(owner, &ow, &oh);
    if (ow > 0 && oh > 0) {
      cx = ox + ow / 2;
      cy = oy + oh / 2;
    }
  }
  // The outer max wins, so a box that does not fit starts at the left edge. On a 1024 pixel screen
  // with width 400, a centre at 100 gives 0 and one at 1000 gives 624.
  int x = std::max(0, std::min(cx - width / 2, screenW - width));
  int y = std::max(0, std::min(cy - height / 2, screenH - height));

  const unsigned long background = Colour(d, screen, 0xECECEC), ink = Colour(d, screen, 0x101010);
  const unsigned long buttonFace = Colour(d, screen, 0xFAFAFA), focusInk = Colour(d, screen, 0x2060C0);
  const unsigned long iconColour = Colour(d, screen, error ? 0xC02020 : 0x2060C0);
  XSetWindowAttributes attributes = {};
  attributes.background_pixel = background;
  attributes.border_pixel = ink;
  attributes.event_mask = ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask |
                          FocusChangeMask;
  const Window w = XCreateWindow(d, root, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), 1,
                                 CopyFromParent, InputOutput, CopyFromParent,
                                 CWBackPixel | CWBorderPixel | CWEventMask, &attributes);
  // The old title property has no UTF-8 of its own, so the same caption is also set as
  // _NET_WM_NAME, which modern window managers prefer.
  XStoreName(d, w, caption ? caption : "");
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  const std::string title = caption ? caption : "";
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.c_str()), static_cast<int>(title.size()));
  const Atom dialog = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DIALOG", False);
  // For format 32, Xlib expects an array of long whatever its size, which an Atom already is.
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&dialog), 1);
  const Atom modal = XInternAtom(d, "_NET_WM_STATE_MODAL", False);
  // These hints are set before the window is mapped, because window managers read them at that
  // moment.
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&modal), 1);
  // The id comes from SDL's connection, but window ids are valid across the whole server, so it
  // can be used on this one.
  if (ownerWindow) XSetTransientForHint(d, w, ownerWindow);
  Atom deleteWindow = XInternAtom(d, "WM_DELETE_WINDOW", False);
  // Asks for a message when the user closes the box. Without it, a window manager would typically
  // cut the connection instead.
  XSetWMProtocols(d, w, &deleteWindow, 1);
  XSizeHints* hints = XAllocSizeHints();
  if (hints) {
    hints->flags = PPosition | PMinSize | PMaxSize;
    hints->x = x;
    hints->y = y;
    // Equal minimum and maximum sizes ask the window manager not to offer resizing, as the layout
    // is computed only once.
    hints->min_width = hints->max_width = width;
    hints->min_height = hints->max_height = height;
    XSetWMNormalHints(d, w, hints);
    XFree(hints);
  }
  XClassHint* classHint = XAllocClassHint();
  if (classHint) {
    char name[] = "Brackenmoor2";
    classHint->res_name = name;
    classHint->res_class = name;
    XSetClassHint(d, w, classHint);
    XFree(classHint);
  }
  GC gc = XCreateGC(d, w, 0, nullptr);
  XSetFont(d, gc, font->fid);
  XMapRaised(d, w);

  // Button rectangles, right-aligned in the bottom row.
  std::vector<XRectangle> rects(static_cast<size_t>(count));
  {
    int bx = width - kPad - buttonsW;
    // A row wider than the box starts at the left pad, so the first button stays in view.
    if (bx < kPad) bx = kPad;
    for (int i = 0; i < count; ++i) {
      rects[static_cast<size_t>(i)] = {static_cast<short>(bx), static_cast<short>(height - kPad - buttonH),
                                       static_cast<unsigned short>(buttonW[static_cast<size_t>(i)]),
                                       static_cast<unsigned short>(buttonH)};
      bx += buttonW[static_cast<size_t>(i)] + kButtonGap;
    }
  }
  // The button for Return starts with the focus; when no id matches returnId, the first one does.
  int focused = 0;
  for (int i = 0; i < count; ++i)
    if (buttons[i].id == returnId) focused = i;
  int pressed = -1;

  // Repaints the whole box from the current focused and pressed values, so any change of state
  // just calls it again.
  auto draw = [&] {
    XSetForeground(d, gc, background);
    XFillRectangle(d, w, gc, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
    // The icon: a disc with "!" for errors, "i" for information.
    XSetForeground(d, gc, iconColour);
    // Xlib counts angles in 64ths of a degree, so 360 * 64 is the full circle.
    XFillArc(d, w, gc, kPad, kPad, kIconSize, kIconSize, 0, 360 * 64);
    XSetForeground(d, gc, background);
    const Line mark = DecodeUTF8(error ? "!" : "i");
    box.DrawText(w, gc, kPad + (kIconSize - box.Width(mark)) / 2, kPad + (kIconSize + font->ascent) / 2 - 1, mark);
    XSetForeground(d, gc, ink);
    int ty = kPad + font->ascent;
    for (const Line& l : lines) {
      box.DrawText(w, gc, kPad + iconW, ty, l);
      ty += lineH;
    }
    for (int i = 0; i < count; ++i) {
      const XRectangle& r = rects[static_cast<size_t>(i)];
      XSetForeground(d, gc, i == pressed ? background : buttonFace);
      XFillRectangle(d, w, gc, r.x, r.y, r.width, r.height);
      XSetForeground(d, gc, i == focused ? focusInk : ink);
      // XDrawRectangle covers one pixel more than the given size, so the 1 keeps the outline
      // inside the filled area. The focus frame, moved in by 2, needs 5 less for the same reason.
      XDrawRectangle(d, w, gc, r.x, r.y, r.width - 1u, r.height - 1u);
      if (i == focused) XDrawRectangle(d, w, gc, r.x + 2, r.y + 2, r.width - 5u, r.height - 5u);
      XSetForeground(d, gc, ink);
      const Line& label = labels[static_cast<size_t>(i)];
      box.DrawText(w, gc, r.x + (r.width - box.Width(label)) / 2, r.y + (r.height + font->ascent - font->descent) / 2,
                   label);
    }
    XFlush(d);
  };
  auto hit = [&](int px, int py) {
    for (int i = 0; i < count; ++i) {
      const XRectangle& r = rects[static_cast<size_t>(i)];
      // Right and bottom edges are exclusive. A point in a gap or on the text gives -1.
      if (px >= r.x && py >= r.y && px < r.x + r.width && py < r.y + r.height) return i;
    }
    return -1;
  };

  int answer = -1;
  bool mapped = false;
  XFlush(d);
  while (answer < 0) {
    // Checked before each event and, while idle, about every 100 ms, so a quit from elsewhere
    // closes the box without any input.
    if (quitRequested && quitRequested()) {
      answer = quitAnswer;
      break;
    }
    if (g_DisplayLost) {
      answer = quitAnswer;
      break;
    }
    // Events may already sit in Xlib's queue while the socket is silent, so the queue is asked
    // first and poll waits only when it is empty.
    if (XPending(d) == 0) {
      pollfd p = {ConnectionNumber(d), POLLIN, 0};
      poll(&p, 1, 100);  // a signal ends it early, which is what a quit needs
      continue;
    }
    XEvent e;
    XNextEvent(d, &e);
    switch (e.type) {
      case MapNotify:
        if (!mapped) {
          mapped = true;
          // The box takes the keyboard, so Escape and Return reach it.
          XSetInputFocus(d, w, RevertToParent, CurrentTime);
        }
        break;
      case Expose:
        // The count tells how many more Expose events follow, so one repaint at the last serves
        // the whole series.
        if (e.xexpose.count == 0) draw();
        break;
      case KeyPress: {
        KeySym key = NoSymbol;
        char buffer[8];
        XLookupString(&e.xkey, buffer, sizeof(buffer), &key, nullptr);
        if (key == XK_Escape) {
          answer = escapeId;
        } else if (key == XK_Return || key == XK_KP_Enter || key == XK_space) {
          answer = buttons[focused].id;
        } else if (key == XK_Tab || key == XK_Right) {
          focused = (focused + 1) % count;
          draw();
        } else if (key == XK_ISO_Left_Tab || key == XK_Left) {
          // Adding count - 1 steps back without a negative remainder: with three buttons, 0 goes
          // to (0 + 2) % 3 = 2.
          focused = (focused + count - 1) % count;
          draw();
        }
        break;
      }
      case ButtonPress:
        if (e.xbutton.button == Button1) {
          pressed = hit(e.xbutton.x, e.xbutton.y);
          if (pressed >= 0) focused = pressed;
          draw();
        }
        break;
      case ButtonRelease:
        if (e.xbutton.button == Button1) {
          const int over = hit(e.xbutton.x, e.xbutton.y);
          // A click counts only when press and release hit the same button, so dragging off it
          // cancels.
          if (pressed >= 0 && over == pressed) answer = buttons[pressed].id;
          pressed = -1;
          if (answer < 0) draw();
        }
        break;
      case ClientMessage:
        if (static_cast<Atom>(e.xclient.data.l[0]) == deleteWindow) answer = escapeId;
        break;
      default:
        break;
    }
  }
  // What was made on the connection is released first and the connection closed last, since each
  // of these calls still needs it.
  XFreeGC(d, gc);
  XDestroyWindow(d, w);
  XFreeFont(d, font);
  XCloseDisplay(d);
  return answer;
}

// Starts the watch on a new game window and drops the one before. If the window is not an X11 one,
// nothing is watched afterwards.
void _OS_X11WatchWindow(SDL_Window* window) {
  Display* display = nullptr;
  Window xwindow = 0;
  _OS_X11Forget();
  if (!WindowInfo(window, &display, &xwindow)) return;
  g_GameDisplay = display;
  g_GameWindow = xwindow;
  g_WindowLost = false;
  if (!g_HandlersInstalled) {
    g_HandlersInstalled = true;
    const XErrorHandler previous = XSetErrorHandler(OnXError);
    // If a trap is set, OnXError is already installed and comes back as the previous handler.
    // Keeping that would make OnXError call itself without end, so the handler saved by the trap
    // is used.
    g_PreviousErrorHandler = g_TrapInstalledHandler ? g_TrapRestore : previous;
    // The handler is now permanent, so the end of the trap must not take it out again.
    g_TrapInstalledHandler = false;
    g_PreviousIOErrorHandler = XSetIOErrorHandler(OnXIOError);
  }
  WatchDisplay(display);
}

// Asks the server whether the window still exists. The flag is set only for the window given to
// _OS_X11WatchWindow; errors on another one do not count as a loss.
bool _OS_X11WindowLost(SDL_Window* window) {
  if (g_WindowLost) return true;
  Display* display = nullptr;
  Window xwindow = 0;
  if (!WindowInfo(window, &display, &xwindow) || g_DisplayLost) return g_WindowLost;
  // A round trip: a destroyed window answers BadWindow, which the handler
  // turns into the lost window.
  XWindowAttributes attributes;
  XGetWindowAttributes(display, xwindow, &attributes);
  XSync(display, False);
  return g_WindowLost;
}

void _OS_X11Flush(SDL_Window* window) {
  Display* display = nullptr;
  Window xwindow = 0;
  if (WindowInfo(window, &display, &xwindow) && !g_DisplayLost) XSync(display, False);
}

// X errors arrive some time after the request that caused them. XSync waits until the server has
// handled everything sent, so the errors have reached OnXError when this returns.
void _OS_X11Sync() {
  if (g_GameDisplay && !g_DisplayLost) XSync(g_GameDisplay, False);
}

bool _OS_X11DisplayLost() { return g_DisplayLost; }

// Tells whether the server has closed the connection, without calling into Xlib's reading code. A
// quiet or healthy connection gives false, and so does having no watched display.
bool _OS_X11ServerGone() {
  if (g_DisplayLost) return true;
  Display* display = g_GameDisplay;
  if (!display) return false;
  // Only system calls: this runs in the crash handler.
  const int fd = ConnectionNumber(display);
  pollfd p = {fd, POLLIN, 0};
  // A zero timeout only looks at the present state. Nothing pending, or a failed poll, is not
  // taken as a lost server.
  if (poll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLHUP | POLLERR)) return true;
  char byte = 0;
  // A readable socket that yields 0 bytes has been closed by the other side. MSG_PEEK leaves real
  // data in place for Xlib, and MSG_DONTWAIT keeps the call from blocking.
  return (p.revents & POLLIN) && recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// Calls nest, and only the outermost pair installs and removes the handler. Nothing is synced
// here, so sync the display before turning the trap off, or late errors arrive outside it.
void _OS_X11TrapErrors(bool on) {
  if (on) {
    if (g_TrapDepth++ == 0 && !g_HandlersInstalled) {
      g_TrapRestore = XSetErrorHandler(OnXError);
      g_TrapInstalledHandler = true;
    }
    return;
  }
  // An extra call with false is ignored, so the depth cannot go below zero.
  if (g_TrapDepth == 0 || --g_TrapDepth > 0) return;
  if (g_TrapInstalledHandler) {
    XSetErrorHandler(g_TrapRestore);
    g_TrapInstalledHandler = false;
  }
}

// Hands over the first trapped error and clears it, even when out is null. Until then the old text
// stays and later errors are not recorded, so take it before starting a new trap.
bool _OS_X11TakeTrappedError(char* out, int size) {
  const bool any = g_TrappedError[0] != 0;
  if (out && size > 0) snprintf(out, static_cast<size_t>(size), "%s", g_TrappedError);
  g_TrappedError[0] = 0;
  return any;
}

// Afterwards _OS_X11Sync does nothing and OnXError drops errors from the former game display, as
// it no longer matches. The handlers stay installed and g_WindowLost keeps its value.
void _OS_X11Forget() {
  g_GameDisplay = nullptr;
  g_GameWindow = 0;
}
