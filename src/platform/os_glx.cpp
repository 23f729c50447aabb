// The X11 window system's side of the GL device: its extension string and its
// framebuffer configurations as pixel-format descriptors. Kept apart because
// the X headers define many short macro names.
#include "platform/os_opengl.h"

#include "core/leaksuppressions.h"
#include "core/os_x11.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <dlfcn.h>

#include <cstring>

namespace {
constexpr int kGLX_SCREEN = 0x800C;
constexpr int kGLX_DOUBLEBUFFER = 5;
constexpr int kGLX_RED_SIZE = 8;
constexpr int kGLX_GREEN_SIZE = 9;
constexpr int kGLX_BLUE_SIZE = 10;
constexpr int kGLX_ALPHA_SIZE = 11;
constexpr int kGLX_DEPTH_SIZE = 12;
constexpr int kGLX_STENCIL_SIZE = 13;
constexpr int kGLX_CONFIG_CAVEAT = 0x20;
constexpr int kGLX_SLOW_CONFIG = 0x8001;
constexpr int kGLX_DRAWABLE_TYPE = 0x8010;
constexpr int kGLX_RENDER_TYPE = 0x8011;
constexpr int kGLX_X_RENDERABLE = 0x8012;
constexpr int kGLX_WINDOW_BIT = 0x1;
constexpr int kGLX_RGBA_BIT = 0x1;

// Only a library that is already loaded (by SDL) is used: with another GL
// back end these names may resolve to stubs that must never be called.
void* LoadedLibrary(const char* name) { return dlopen(name, RTLD_NOW | RTLD_NOLOAD); }

template <typename F>
F Sym(void* lib, const char* name) {
  return lib ? reinterpret_cast<F>(dlsym(lib, name)) : nullptr;
}
}  // namespace

const char* _OS_QueryWindowSystemExtensions() {
  void* gl = LoadedLibrary("libGL.so.1");
  if (!gl) return nullptr;
  auto getDisplay = Sym<void* (*)()>(gl, "glXGetCurrentDisplay");
  auto getContext = Sym<void* (*)()>(gl, "glXGetCurrentContext");
  auto queryContext = Sym<int (*)(void*, void*, int, int*)>(gl, "glXQueryContext");
  auto queryExtensions = Sym<const char* (*)(void*, int)>(gl, "glXQueryExtensionsString");
  const char* result = nullptr;
  if (getDisplay && getContext && queryExtensions) {
    void* display = getDisplay();
    void* context = getContext();
    if (display && context) {
      int screen = 0;
      if (queryContext) queryContext(display, context, kGLX_SCREEN, &screen);
      result = queryExtensions(display, screen);
    }
  }
  dlclose(gl);
  return result;
}

int _OS_ListPixelFormats(sPixelFormatDescriptor* out, int capacity) {
#if defined(SDL_VIDEO_DRIVER_X11)
  X11ErrorTrap trap;
  if (SDL_GL_LoadLibrary(nullptr) != 0) return 0;
  int total = 0;
  void* gl = LoadedLibrary("libGL.so.1");
  void* x11 = LoadedLibrary("libX11.so.6");
  SDL_Window* helper = SDL_CreateWindow("BrackenmoorTempWindow", 0, 0, 10, 10, SDL_WINDOW_HIDDEN);
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  auto getConfigs = Sym<void** (*)(Display*, int, int*)>(gl, "glXGetFBConfigs");
  auto getAttrib = Sym<int (*)(Display*, void*, int, int*)>(gl, "glXGetFBConfigAttrib");
  auto xfree = Sym<int (*)(void*)>(x11, "XFree");
  if (helper && getConfigs && getAttrib && xfree && SDL_GetWindowWMInfo(helper, &info) &&
      info.subsystem == SDL_SYSWM_X11 && info.info.x11.display) {
    Display* display = info.info.x11.display;
    int n = 0;
    void** configs = getConfigs(display, DefaultScreen(display), &n);
    if (configs) {
      total = n;
      for (int i = 0; i < n && i < capacity; ++i) {
        auto attrib = [&](int name) {
          int v = 0;
          return getAttrib(display, configs[i], name, &v) == 0 ? v : 0;
        };
        sPixelFormatDescriptor& d = out[i];
        d = {};
        d.flags = OS_PFD_SUPPORT_OPENGL;
        if ((attrib(kGLX_DRAWABLE_TYPE) & kGLX_WINDOW_BIT) && attrib(kGLX_X_RENDERABLE))
          d.flags |= OS_PFD_DRAW_TO_WINDOW;
        if (attrib(kGLX_DOUBLEBUFFER)) d.flags |= OS_PFD_DOUBLEBUFFER;
        if (attrib(kGLX_CONFIG_CAVEAT) == kGLX_SLOW_CONFIG) d.flags |= OS_PFD_GENERIC_FORMAT;
        d.pixelType = (attrib(kGLX_RENDER_TYPE) & kGLX_RGBA_BIT) ? OS_PFD_TYPE_RGBA : OS_PFD_TYPE_COLORINDEX;
        d.redBits = attrib(kGLX_RED_SIZE);
        d.greenBits = attrib(kGLX_GREEN_SIZE);
        d.blueBits = attrib(kGLX_BLUE_SIZE);
        d.alphaBits = attrib(kGLX_ALPHA_SIZE);
        d.colorBits = d.redBits + d.greenBits + d.blueBits + d.alphaBits;
        d.depthBits = attrib(kGLX_DEPTH_SIZE);
        d.stencilBits = attrib(kGLX_STENCIL_SIZE);
      }
      xfree(configs);
    }
  }
  if (helper) SDL_DestroyWindow(helper);
  // Asking for the configs loaded the driver; unloading GL below would take it along.
  _OS_PinGLDriver();
  if (x11) dlclose(x11);
  if (gl) dlclose(gl);
  SDL_GL_UnloadLibrary();
  return total;
#else
  (void)out;
  (void)capacity;
  return 0;
#endif
}

void _OS_PinGLDriver() {
  // What the driver keeps (its multisample buffers) stays attributable to it.
  KeepLoadedLibrariesToTheEnd();
}
