// The leak checker's suppression list, shared by the game and the test
// programs so the two cannot drift apart.
#pragma once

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
