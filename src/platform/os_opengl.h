#pragma once
// The OpenGL device of the game window: pixel format, 3.1 context, swap interval.
#include <cstdint>

struct SDL_Window;

// The game window's context, current on the main thread for the whole cycle.
extern void* g_hglrc;

// 0 on success, -1 on failure (logged; the unmet-requirements case also shows a box).
int OS_InitOpenGLDevice();
// No context current, context deleted (shutdown, before OS_Cleanup).
void OS_DeleteOpenGLDevice();
// True when vsync is on and the interval was set.
bool OS_SetSwapInterval(int vsync);
// Shows the frame drawn into the game window. With vsync on the swap paces
// the frame loop, so every frame that draws must swap through here: the
// limiter counts the swaps and waits itself in frames that did not swap.
void OS_SwapBuffers();
uint32_t OS_GetSwapCount();

// Tests: what sets the interval (0 on success); null restores SDL's.
using OS_SwapIntervalSetter = int (*)(int interval);
void OS_SetSwapIntervalSetter(OS_SwapIntervalSetter setter);

// Interval for a vsync option: 0 off, -1 adaptive when the tear extension is
// listed, else 1. A null extension string counts as no extension.
int OS_ChooseSwapInterval(int vsync, const char* wglExtensions);
// Multisample count of the antialiasing option: 2 -> 2, 3 -> 4, 4 -> 8, else 0.
int OS_SamplesForAntialiasing(int antialiasing);
// min(samples, driver maximum), never negative.
int OS_CapSamples(int samples, int maxSamples);

// Pixel-format descriptor records and the own ranking over them.
enum ePixelFormatFlags : uint32_t {
  OS_PFD_DOUBLEBUFFER = 0x1,
  OS_PFD_DRAW_TO_WINDOW = 0x4,
  OS_PFD_SUPPORT_OPENGL = 0x20,
  OS_PFD_GENERIC_FORMAT = 0x40,  // software (unaccelerated)
};
constexpr int32_t OS_PFD_TYPE_RGBA = 0;
constexpr int32_t OS_PFD_TYPE_COLORINDEX = 1;
constexpr int kMaxPixelFormats = 256;

struct sPixelFormatDescriptor {
  uint32_t flags;
  int32_t pixelType;
  int32_t colorBits;  // red + green + blue + alpha
  int32_t redBits, greenBits, blueBits, alphaBits;
  int32_t depthBits;
  int32_t stencilBits;
};

// Ranks `count` descriptors (only the first 256 are looked at) against the
// request; copies the winner into the request and returns its 1-based index,
// 0 when none qualifies.
int _OS_ChoosePixelFormat(const sPixelFormatDescriptor* formats, int count, sPixelFormatDescriptor* request);

// The plain request: RGBA 8888, 24 depth, 8 stencil, double-buffered (SDL's
// other attributes reset).
void _OS_SetPlainGLRequest();

// Probes the driver with a hidden 10 x 10 window (extension string, sample
// maximum) and sets the full request; 1 when done, 0 when the probe failed.
int _OS_ChoosePixelFormatARB();

// Creates an SDL GL window trying the full request, the plain request and SDL's
// defaults from `firstLevel` on; records the level reached in g_OSWindow.
SDL_Window* _OS_CreateGLWindow(const char* title, int x, int y, int w, int h, uint32_t sdlFlags, int firstLevel);
// Recreates the game window at a later pixel-format level (os_window.cpp).
int _OS_RecreateWindow(int firstLevel);

// The window system's extension string of the current context (GLX), null when unknown.
const char* _OS_GetWGLExtensions();
// Tests: pretend the extension string is this text (null restores the real one).
void OS_SetWGLExtensionsOverride(const char* extensions);
// The window system's own extension string (GLX), null when unknown.
const char* _OS_QueryWindowSystemExtensions();
// The window system's pixel formats; returns how many exist (fills up to capacity).
int _OS_ListPixelFormats(sPixelFormatDescriptor* out, int capacity);

// Sanitizer builds: keeps the loaded GL driver mapped until exit.
void _OS_PinGLDriver();
