// The options' SDL2 machine seam: desktop, display modes, the adapter probe
// and the user's language. Lent to the options as their default at start-up.
#include "core/options.h"
#include "platform/os_opengl.h"
#include "core/os_x11.h"

#include <SDL.h>

#include <cstdio>

namespace {
// Calls GL through SDL so the core links no GL library.
using GetIntegervFn = void (*)(unsigned, int*);
using GetStringFn = const unsigned char* (*)(unsigned);
constexpr unsigned kGL_VENDOR = 0x1F00;
constexpr unsigned kGL_RENDERER = 0x1F01;
constexpr unsigned kGL_MAX_SAMPLES = 0x8D57;

class SDLOptionsPlatform final : public IOptionsPlatform {
 public:
  bool GetDesktop(int* width, int* height, int* dpiX, int* dpiY) override {
    VideoScope video;
    if (!video.ok) return false;
    SDL_DisplayMode desktop;
    if (SDL_GetDesktopDisplayMode(0, &desktop) != 0) return false;
    *width = desktop.w;
    *height = desktop.h;
    float ddpi = 0, hdpi = 0, vdpi = 0;
    if (SDL_GetDisplayDPI(0, &ddpi, &hdpi, &vdpi) == 0) {
      *dpiX = static_cast<int>(hdpi + 0.5f);
      *dpiY = static_cast<int>(vdpi + 0.5f);
    } else {
      *dpiX = *dpiY = 96;
    }
    return true;
  }

  int GetDisplayModes(sDisplayModeInfo* modes, int max) override {
    VideoScope video;
    if (!video.ok) return 0;
    const int n = SDL_GetNumDisplayModes(0);
    int count = 0;
    for (int i = 0; i < n && count < max; ++i) {
      SDL_DisplayMode m;
      if (SDL_GetDisplayMode(0, i, &m) != 0) continue;
      modes[count++] = {m.w, m.h, m.refresh_rate, static_cast<int32_t>(SDL_BYTESPERPIXEL(m.format))};
    }
    return count;
  }

  bool ProbeAdapter(int* maxSamples, char* vendor, int vendorSize, char* renderer, int rendererSize) override {
    VideoScope video;
    if (!video.ok) return false;
    // A driver that cannot make a context answers with an X error: no probe, not an end.
    X11ErrorTrap trap;
    // A restart cycle may probe while another context is current: give it back.
    SDL_Window* previousWindow = SDL_GL_GetCurrentWindow();
    SDL_GLContext previousContext = SDL_GL_GetCurrentContext();
    _OS_SetPlainGLRequest();
    bool ok = false;
    SDL_Window* window = SDL_CreateWindow("BrackenmoorTempWindow", 0, 0, 10, 10,
                                          SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS);
    if (window) {
      SDL_GLContext context = SDL_GL_CreateContext(window);
      if (context) {
        // Its leaks stay attributable when the probe's video goes down again.
        _OS_PinGLDriver();
        auto getIntegerv = reinterpret_cast<GetIntegervFn>(SDL_GL_GetProcAddress("glGetIntegerv"));
        auto getString = reinterpret_cast<GetStringFn>(SDL_GL_GetProcAddress("glGetString"));
        if (getIntegerv && getString) {
          int samples = 0;
          getIntegerv(kGL_MAX_SAMPLES, &samples);
          *maxSamples = samples;
          const unsigned char* text = getString(kGL_VENDOR);
          snprintf(vendor, static_cast<size_t>(vendorSize), "%s",
                   text ? reinterpret_cast<const char*>(text) : "");
          const unsigned char* name = getString(kGL_RENDERER);
          snprintf(renderer, static_cast<size_t>(rendererSize), "%s",
                   name ? reinterpret_cast<const char*>(name) : "");
          ok = true;
        }
        SDL_GL_MakeCurrent(window, nullptr);
        SDL_GL_DeleteContext(context);
      }
      SDL_DestroyWindow(window);
    }
    SDL_GL_ResetAttributes();
    if (previousContext) SDL_GL_MakeCurrent(previousWindow, previousContext);
    return ok;
  }

  void GetLanguageCode(char* code, int size) override {
    code[0] = 0;
    SDL_Locale* locales = SDL_GetPreferredLocales();
    if (locales) {
      if (locales[0].language) snprintf(code, static_cast<size_t>(size), "%s", locales[0].language);
      SDL_free(locales);
    }
  }

 private:
  // Video is normally up since program entry; when it is not (tests, tools),
  // bring it up for the call only.
  struct VideoScope {
    bool ok = false;
    bool owned = false;
    VideoScope() {
      if (SDL_WasInit(SDL_INIT_VIDEO)) {
        ok = true;
      } else if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
        ok = owned = true;
      }
    }
    ~VideoScope() {
      if (owned) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
  };
};

SDLOptionsPlatform g_SDLPlatform;
[[maybe_unused]] const bool s_Lent = (Options::SetDefaultPlatform(&g_SDLPlatform), true);
}  // namespace
