// The leak checker's suppression list, shared by the game and the test
// programs so the two cannot drift apart.
#pragma once

#ifdef BM2_SANITIZE
#include <dlfcn.h>
#include <link.h>
#endif

// Leaks inside the system libraries we open (display, GL driver, sound),
// never our own code.
inline const char* LeakSuppressions() {
  return "leak:libdbus-1.so\n"
         "leak:libX11.so\n"
         "leak:libxcb.so\n"
         "leak:libGLX_mesa.so\n"
         "leak:libGLdispatch.so\n"
         "leak:libEGL_mesa.so\n"
         "leak:_dri.so\n"
         "leak:libLLVM\n"
         "leak:libSDL2\n"
         "leak:libopenal.so\n"
         "leak:libfontconfig.so\n";
}

// Closing the display unloads the GL driver, and SDL_Quit the session bus
// library, before the leak check runs: what they kept could then no longer be
// told from our own leaks (it comes from no known library, past the list
// above). Sanitizer builds keep every library loaded by now to the end; the
// driver pulls in helpers of its own whose names differ between versions.
inline void KeepLoadedLibrariesToTheEnd() {
#ifdef BM2_SANITIZE
  dl_iterate_phdr(
      [](struct dl_phdr_info* info, size_t, void*) {
        if (info->dlpi_name && info->dlpi_name[0]) dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        return 0;
      },
      nullptr);
#endif
}
