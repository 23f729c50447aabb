/*
 * Gets the game an OpenGL context by working down from the richest framebuffer request to the
 * plainest. _OS_CreateGLWindow tries the requests in turn and records in g_OSWindow the level that
 * gave a window; OS_InitOpenGLDevice then creates the context on that window and asks for a window
 * of the next level when the context is refused. The requests themselves live in SDL's global GL
 * attributes, so they must be set before the window is created. Once a context is current it is
 * kept in g_hglrc, which swapping, the swap interval and deletion all check first.
 */
#include "platform/os_opengl.h"

#include "core/log.h"
#include "core/options.h"
#include "core/os.h"
#include "core/os_x11.h"
#include "platform/os_window.h"

#include <SDL.h>
#include <SDL_opengl.h>

#include <cctype>
#include <cstring>
#include <string>

// Null until a context has been made current. It is set before the entry points are loaded, so a
// start that fails at that later step still leaves a context for OS_DeleteOpenGLDevice to free.
void* g_hglrc = nullptr;

// The graphics core (bm2_render) loads the entry points and checks the
// extensions. Programs that never start the device need not link it, so the
// reference is weak: without it the device start fails with a line.
namespace Render {
bool LoadGLFunctions() __attribute__((weak));
}  // namespace Render

namespace {
using PFN_GetString = const GLubyte* (APIENTRY*)(GLenum);
using PFN_GetError = GLenum(APIENTRY*)();
using PFN_GetIntegerv = void(APIENTRY*)(GLenum, GLint*);
using PFN_ClearColor = void(APIENTRY*)(GLfloat, GLfloat, GLfloat, GLfloat);
using PFN_Clear = void(APIENTRY*)(GLbitfield);

template <typename F>
F Proc(const char* name) {
  // The lookup is made anew at each call and can give null, so callers test the pointer before
  // using it.
  return reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
}

// Gives an empty string instead of null, so the result can go straight to a %s. The error loop is
// bounded at 8 reads because a driver that keeps reporting an error would otherwise hold it
// forever.
const char* GLText(GLenum name) {
  auto getString = Proc<PFN_GetString>("glGetString");
  auto getError = Proc<PFN_GetError>("glGetError");
  const GLubyte* s = getString ? getString(name) : nullptr;
  // Reading may raise the error flag (extensions in a 3.1 context); clear it.
  if (getError)
    for (int i = 0; i < 8 && getError() != GL_NO_ERROR; ++i) {}
  return s ? reinterpret_cast<const char*>(s) : "";
}

int ReadMaxSamples() {
  auto getIntegerv = Proc<PFN_GetIntegerv>("glGetIntegerv");
  auto getError = Proc<PFN_GetError>("glGetError");
  if (!getIntegerv || !getError) return 0;
  // Errors left by earlier calls are drained first, so that the check after the query sees only
  // the query's own error. Each failure here ends as 0, which OS_CapSamples turns into no
  // multisampling.
  for (int i = 0; i < 16 && getError() != GL_NO_ERROR; ++i) {}
  GLint value = 0;
  getIntegerv(GL_MAX_SAMPLES, &value);
  if (getError() != GL_NO_ERROR) return 0;
  return value > 0 ? value : 0;
}

// OpenGL 3.2 or later in the compatibility profile, asked for by name: a
// request for 3.1 with no profile leaves the choice to the driver, and Mesa
// hands over a core profile for it (after earlier contexts of the process, or
// on a busy machine), which the game cannot use. Set with every request
// because the window system picks the context's framebuffer configuration
// from the same set.
void SetContextVersion() {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
}

// The plain request must come first because it resets all attributes, and would wipe the settings
// made below it.
void SetFullRequest(int samples) {
  _OS_SetPlainGLRequest();
  SDL_GL_SetAttribute(SDL_GL_ACCELERATED_VISUAL, 1);
  SDL_GL_SetAttribute(SDL_GL_FRAMEBUFFER_SRGB_CAPABLE, 1);
  SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, samples > 0 ? 1 : 0);
  SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, samples > 0 ? samples : 0);
  SetContextVersion();
}

// The own ranking over the window system's formats, then exactly that format's sizes.
bool SetRankedRequest() {
  static sPixelFormatDescriptor formats[kMaxPixelFormats];
  // The total can be larger than the table: the listing fills at most the given capacity but
  // returns the full number found. _OS_ChoosePixelFormat cuts it back before reading.
  const int total = _OS_ListPixelFormats(formats, kMaxPixelFormats);
  sPixelFormatDescriptor request = {};
  request.flags = OS_PFD_DRAW_TO_WINDOW | OS_PFD_SUPPORT_OPENGL | OS_PFD_DOUBLEBUFFER;
  request.pixelType = OS_PFD_TYPE_RGBA;
  request.colorBits = 32;
  request.depthBits = 24;
  request.stencilBits = 8;
  // The request goes in as a wish and comes out overwritten with the chosen format, so the sizes
  // set below are that format's own and not necessarily 32, 24 and 8.
  if (_OS_ChoosePixelFormat(formats, total, &request) == 0) return false;
  SDL_GL_ResetAttributes();
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, request.redBits);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, request.greenBits);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, request.blueBits);
  SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, request.alphaBits);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, request.depthBits);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, request.stencilBits);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SetContextVersion();
  return true;
}

// Never null: OS_SetSwapIntervalSetter puts SDL's function back when given null, so
// OS_SetSwapInterval calls it unchecked.
OS_SwapIntervalSetter g_SwapIntervalSetter = &SDL_GL_SetSwapInterval;
// Only the pointer is kept, so the text must outlive its use as an override.
const char* g_WGLExtensionsOverride = nullptr;
bool g_HaveWGLExtensionsOverride = false;

void LogDisplayDevices() {
  const char* driver = SDL_GetCurrentVideoDriver();
  const int n = SDL_GetNumVideoDisplays();
  for (int i = 0; i < n; ++i) {
    const char* name = SDL_GetDisplayName(i);
    char text[256];
    snprintf(text, sizeof(text), "Display device %s %s", driver ? driver : "", name ? name : "");
    SDL_DisplayMode mode;
    char description[64] = "";
    if (SDL_GetDesktopDisplayMode(i, &mode) == 0)
      snprintf(description, sizeof(description), "%dx%d %dHz", mode.w, mode.h, mode.refresh_rate);
    char monitor[32];
    snprintf(monitor, sizeof(monitor), "monitor%d", i);
    g_Logger.Printf("%s used for %s %s\n", text, monitor, description);
  }
}

// Why no context came: the window system's error when it sent one (caught
// by the traps around GL requests), else SDL's reason.
void LogNoContext() {
  char refused[512];
  if (_OS_X11TakeTrappedError(refused, sizeof(refused)))
    g_Logger.Printf("[Error] OS_InitOpenGLDevice(): no OpenGL context: the window system refused it (%s)\n",
                    refused);
  else
    g_Logger.Printf("[Error] OS_InitOpenGLDevice(): no OpenGL context: %s\n", SDL_GetError());
}

// A failed query and a true zero look the same to the caller.
int GetAttribute(SDL_GLattr attr) {
  int v = 0;
  return SDL_GL_GetAttribute(attr, &v) == 0 ? v : 0;
}
}  // namespace

// Option values 2, 3 and 4 mean 2, 4 and 8 samples; anything else, 1 included, means none.
int OS_SamplesForAntialiasing(int antialiasing) {
  switch (antialiasing) {
    case 2: return 2;
    case 3: return 4;
    case 4: return 8;
    default: return 0;
  }
}

// Negative values count as 0, so the result is never below 0. Asking for 8 with a limit of 4 gives
// 4; a limit of 0 gives 0.
int OS_CapSamples(int samples, int maxSamples) {
  if (samples < 0) samples = 0;
  if (maxSamples < 0) maxSamples = 0;
  return samples < maxSamples ? samples : maxSamples;
}

// Returns 0 for off, -1 for adaptive sync and 1 for plain sync. A vsync of -1 falls back to 1 when
// the extension is not listed or the text is null, and any other nonzero value also gives 1.
int OS_ChooseSwapInterval(int vsync, const char* wglExtensions) {
  if (vsync == 0) return 0;
  if (vsync == -1 && wglExtensions) {
    // Whole-word match: a longer name that starts the same is another extension.
    const char* name = "WGL_EXT_swap_control_tear";
    const char* alt = "GLX_EXT_swap_control_tear";
    for (const char* want : {name, alt}) {
      const size_t len = strlen(want);
      // A partial hit does not end the search. In "WGL_EXT_swap_control_tear_x
      // WGL_EXT_swap_control_tear" the first hit is followed by an underscore and rejected, the
      // second ends at the terminator and is accepted. The character before the hit is read only
      // when the hit is not at the start of the text.
      for (const char* p = strstr(wglExtensions, want); p; p = strstr(p + 1, want)) {
        const bool startOk = p == wglExtensions || p[-1] == ' ';
        const bool endOk = p[len] == 0 || p[len] == ' ';
        if (startOk && endOk) return -1;
      }
    }
  }
  return 1;
}

// Returns the position of the chosen format counted from 1, so that 0 can mean none. On success
// the request is overwritten with that format; on failure it is left as it was.
int _OS_ChoosePixelFormat(const sPixelFormatDescriptor* formats, int count, sPixelFormatDescriptor* request) {
  if (!request) return 0;
  if (count > kMaxPixelFormats) {
    g_Logger.Printf("[Error] %d PFDs found, more than the maximum supported of %d\n", count, kMaxPixelFormats);
    count = kMaxPixelFormats;
  }
  int best = -1;
  for (int i = 0; formats && i < count; ++i) {
    const sPixelFormatDescriptor& c = formats[i];
    if (c.flags & OS_PFD_GENERIC_FORMAT) continue;
    if (c.pixelType != OS_PFD_TYPE_RGBA) continue;
    // Every requested flag must be present; extra ones do no harm.
    if ((c.flags & request->flags) != request->flags) continue;
    if (c.depthBits < 15) continue;
    if (c.stencilBits < 4 && request->stencilBits != 0) continue;
    if (best < 0) {
      best = i;
      continue;
    }
    const sPixelFormatDescriptor& b = formats[best];
    // Colour, depth and stencil are compared in that order, and a field that gives no win passes
    // the question to the next. A field where the best already equals the request cannot unseat
    // it; otherwise an exact match or a larger value wins. With 32 colour bits requested, a best
    // of 24 loses to 32, but a best of 32 does not lose to 64 on colour. More stencil bits count
    // only if stencil was requested. Equal formats keep the earlier one.
    bool wins = false;
    if (b.colorBits != request->colorBits && (c.colorBits == request->colorBits || c.colorBits > b.colorBits))
      wins = true;
    else if (b.depthBits != request->depthBits &&
             (c.depthBits == request->depthBits || c.depthBits > b.depthBits))
      wins = true;
    else if (b.stencilBits != request->stencilBits &&
             (c.stencilBits == request->stencilBits ||
              (c.stencilBits > b.stencilBits && request->stencilBits > 0)))
      wins = true;
    if (wins) best = i;
  }
  if (best < 0) {
    g_Logger.Printf("[Error] _OS_ChoosePixelFormat(): No best PFD match found.\n");
    return 0;
  }
  *request = formats[best];
  return best + 1;
}

// The reset clears whatever an earlier attempt left in SDL's global attributes, such as samples,
// sRGB or a context version.
void _OS_SetPlainGLRequest() {
  SDL_GL_ResetAttributes();
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
}

// The sample limit can be read only with a context current, and a window's format is fixed at
// creation, so a hidden throwaway window answers the question before the real one is made. Returns
// 1 with the full request set and the capped count in g_OSWindow.samples, or 0 when no probe
// window or context came.
int _OS_ChoosePixelFormatARB() {
  X11ErrorTrap trap;
  _OS_SetPlainGLRequest();
  SDL_Window* probe = SDL_CreateWindow("BrackenmoorTempWindow", 0, 0, 10, 10,
                                       SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS);
  if (!probe) return 0;
  SDL_GLContext context = SDL_GL_CreateContext(probe);
  if (!context) {
    SDL_DestroyWindow(probe);
    return 0;
  }
  SDL_GL_MakeCurrent(probe, context);
  const char* extensions = _OS_GetWGLExtensions();
  g_Logger.Printf("WGL Extensions: %s\n", extensions ? extensions : "");
  const int maxSamples = ReadMaxSamples();
  g_Logger.Printf("Max MSAA samples: %d\n", maxSamples);
  const int samples = OS_CapSamples(OS_SamplesForAntialiasing(g_Options.antialiasing), maxSamples);
  SDL_GL_MakeCurrent(probe, nullptr);
  SDL_GL_DeleteContext(context);
  SDL_DestroyWindow(probe);
  g_OSWindow.samples = samples;
  SetFullRequest(samples);
  return 1;
}

// Levels below firstLevel are skipped: 0 is the full request, 1 the ranked format, 2 SDL's
// defaults with only the context version set. Null comes back with level 3, which
// OS_InitOpenGLDevice takes as the end of the attempts.
SDL_Window* _OS_CreateGLWindow(const char* title, int x, int y, int w, int h, uint32_t sdlFlags, int firstLevel) {
  if (firstLevel <= 0 && _OS_ChoosePixelFormatARB() != 0) {
    // A sample count the window system has no format for halves until one fits,
    // so sRGB and acceleration are not lost over it.
    for (int samples = g_OSWindow.samples;; samples /= 2) {
      // Starting at 8 the tries run 8, 4, 2, 1, 0. Zero is tried as well before the loop gives up,
      // and the count that worked is stored.
      SetFullRequest(samples);
      if (SDL_Window* window = SDL_CreateWindow(title, x, y, w, h, sdlFlags)) {
        g_OSWindow.samples = samples;
        g_OSWindow.pixelFormatLevel = 0;
        return window;
      }
      if (samples == 0) break;
    }
  }
  // The two requests below reset the attributes and ask for no multisampling, so the stored count
  // has to agree.
  g_OSWindow.samples = 0;
  if (firstLevel <= 1 && SetRankedRequest()) {
    if (SDL_Window* window = SDL_CreateWindow(title, x, y, w, h, sdlFlags)) {
      g_OSWindow.pixelFormatLevel = 1;
      return window;
    }
  }
  if (firstLevel <= 2) {
    SDL_GL_ResetAttributes();
    SetContextVersion();
    if (SDL_Window* window = SDL_CreateWindow(title, x, y, w, h, sdlFlags)) {
      g_OSWindow.pixelFormatLevel = 2;
      return window;
    }
  }
  g_OSWindow.pixelFormatLevel = 3;
  return nullptr;
}

const char* _OS_GetWGLExtensions() {
  if (g_HaveWGLExtensionsOverride) return g_WGLExtensionsOverride;
  return _OS_QueryWindowSystemExtensions();
}

// Null removes the override and brings back the window system's own string.
void OS_SetWGLExtensionsOverride(const char* extensions) {
  g_WGLExtensionsOverride = extensions;
  g_HaveWGLExtensionsOverride = extensions != nullptr;
}

int OS_InitOpenGLDevice() {
  g_Logger.Printf("----------------------------------------------\n");
  g_Logger.Printf("OS_InitOpenGLDevice(): ...\n");
  LogDisplayDevices();

  // Each turn ends with a context, a return of -1, or a new window. A context refused at level 0
  // asks for a window from level 1, one refused at level 1 asks for level 2, and one refused at
  // level 2 ends the start. loggedLevel keeps each fallback line from being printed twice; a
  // window that was first made at level 2 prints both lines in one turn.
  SDL_GLContext context = nullptr;
  int loggedLevel = 0;
  for (;;) {
    const int level = g_OSWindow.window ? g_OSWindow.pixelFormatLevel : 3;
    if (level >= 1 && loggedLevel < 1) {
      g_Logger.Printf("OS_InitOpenGLDevice(): ERROR _OS_ChoosePixelFormatARB() failed with hardware acceleration! Trying again...\n");
      loggedLevel = 1;
    }
    if (level >= 2 && loggedLevel < 2) {
      g_Logger.Printf("OS_InitOpenGLDevice(): ERROR _OS_ChoosePixelFormat() failed! Trying again...\n");
      loggedLevel = 2;
    }
    if (level >= 3) {
      g_Logger.Printf("OS_InitOpenGLDevice(): ERROR ChoosePixelFormat() failed !\n");
      LogNoContext();
      return -1;
    }
    {
      X11ErrorTrap trap;
      context = SDL_GL_CreateContext(g_OSWindow.window);
      // X errors arrive some time after the request that caused them, so the flush has to happen
      // while the trap is still in scope.
      _OS_X11Flush(g_OSWindow.window);
    }
    if (context) break;
    g_Logger.Printf("OS_InitOpenGLDevice(): ERROR wglCreateContext() failed !\n");
    // The window's format is fixed when it is made: the next request needs a new window.
    if (level >= 2 || _OS_RecreateWindow(level + 1) != 0) {
      LogNoContext();
      return -1;
    }
  }
  int current = 0;
  {
    X11ErrorTrap trap;
    current = SDL_GL_MakeCurrent(g_OSWindow.window, context);
    _OS_X11Flush(g_OSWindow.window);
  }
  if (current != 0) {
    g_Logger.Printf("OS_InitOpenGLDevice(): ERROR wglMakeCurrent() failed !\n");
    LogNoContext();
    SDL_GL_DeleteContext(context);
    return -1;
  }
  g_hglrc = context;
  _OS_PinGLDriver();

  // From here on the log shows what the context really got, which can differ from what was
  // requested.
  const int red = GetAttribute(SDL_GL_RED_SIZE), green = GetAttribute(SDL_GL_GREEN_SIZE);
  const int blue = GetAttribute(SDL_GL_BLUE_SIZE), alpha = GetAttribute(SDL_GL_ALPHA_SIZE);
  uint32_t flags = OS_PFD_DRAW_TO_WINDOW | OS_PFD_SUPPORT_OPENGL;
  if (GetAttribute(SDL_GL_DOUBLEBUFFER)) flags |= OS_PFD_DOUBLEBUFFER;
  // Starts at 1 so that a failed query does not mark the format as generic.
  int accelerated = 1;
  if (SDL_GL_GetAttribute(SDL_GL_ACCELERATED_VISUAL, &accelerated) == 0 && accelerated == 0)
    flags |= OS_PFD_GENERIC_FORMAT;
  // The msaa figure is the count the option asks for, before any capping or halving; the count
  // used for the window is in g_OSWindow.samples.
  g_Logger.Printf("DescribePixelFormat: flags=0x%x, %db color, %db alpha, %db depth, %db stencil, msaa=%d\n", flags,
                  red + green + blue + alpha, alpha, GetAttribute(SDL_GL_DEPTH_SIZE),
                  GetAttribute(SDL_GL_STENCIL_SIZE), OS_SamplesForAntialiasing(g_Options.antialiasing));

  g_Logger.Printf("OpenGL Vendor: %s\n", GLText(GL_VENDOR));
  g_Logger.Printf("OpenGL Renderer: %s\n", GLText(GL_RENDERER));
  g_Logger.Printf("OpenGL Version: %s\n", GLText(GL_VERSION));
  g_Logger.Printf("OpenGL Shading Language Version: %s\n", GLText(GL_SHADING_LANGUAGE_VERSION));
  g_Logger.Printf("OpenGL Extensions: %s\n", GLText(GL_EXTENSIONS));

  // An unlinked weak function has a null address, so this test must come before the call.
  if (!Render::LoadGLFunctions) {
    g_Logger.Printf("[Error] OS_InitOpenGLDevice(): this program has no OpenGL loader (link bm2_render)\n");
    return -1;
  }
  if (!Render::LoadGLFunctions()) {
    static const char kMessage[] =
        "Your video adapter does not meet the minimum requirements to run the game.\rTry updating to the latest "
        "video drivers.";
    g_Logger.Printf("%s\n", kMessage);
    OS_MessageBox(kMessage, "Error", OS_MSGBOX_ERROR_OK);
    return -1;
  }
  auto clearColor = Proc<PFN_ClearColor>("glClearColor");
  auto clear = Proc<PFN_Clear>("glClear");
  if (clearColor && clear) {
    clearColor(0.0f, 0.0f, 0.0f, 0.0f);
    clear(GL_COLOR_BUFFER_BIT);
  }
  g_Logger.Printf("OS_InitOpenGLDevice(): done\n");
  return 0;
}

// A second call does nothing, since the pointer is cleared. The context is released from the
// thread before it is deleted.
void OS_DeleteOpenGLDevice() {
  if (!g_hglrc) return;
  SDL_GL_MakeCurrent(g_OSWindow.window, nullptr);
  SDL_GL_DeleteContext(static_cast<SDL_GLContext>(g_hglrc));
  g_hglrc = nullptr;
}

void OS_SetSwapIntervalSetter(OS_SwapIntervalSetter setter) {
  g_SwapIntervalSetter = setter ? setter : &SDL_GL_SetSwapInterval;
}

// True means that sync is now on. Turning it off with 0 returns false even when the setter
// succeeded, as does a call without a context.
bool OS_SetSwapInterval(int vsync) {
  if (!g_hglrc) return false;
  const int interval = OS_ChooseSwapInterval(vsync, _OS_GetWGLExtensions());
  return g_SwapIntervalSetter(interval) == 0 && vsync != 0;
}

namespace {
// Counts on across device restarts and wraps to 0 after 2^32 swaps, so compare values by
// difference.
uint32_t g_SwapCount = 0;
}  // namespace

// Without a window or context nothing is swapped and the count stays as it is.
void OS_SwapBuffers() {
  if (!g_OSWindow.window || !g_hglrc) return;
  SDL_GL_SwapWindow(g_OSWindow.window);
  ++g_SwapCount;
}

uint32_t OS_GetSwapCount() { return g_SwapCount; }
