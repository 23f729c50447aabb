#pragma once
// The game's exit codes: one per way a run can end, so a script or a user can
// tell them apart. README.md lists them; keep the two alike.
enum eExitCode : int {
  EXIT_CODE_OK = 0,           // a quit: the menu, the window closed or lost, SIGINT, SIGTERM, SIGHUP
  EXIT_CODE_NO_STEAM = 1,     // the co-op layer (Steam) did not start
  EXIT_CODE_USER_FOLDER = 2,  // the user folder cannot be placed or made
  EXIT_CODE_NO_DISPLAY = 3,   // no display, and no headless run asked for
  EXIT_CODE_NO_DATA = 4,      // no folder holds the game's data
  EXIT_CODE_NO_FONTS = 5,     // the game's fonts are missing
  EXIT_CODE_NO_WINDOW = 6,    // the window could not be made
  EXIT_CODE_NO_OPENGL = 7,    // no usable OpenGL device
  EXIT_CODE_ABORTED = 8,      // Abort pressed in an error box
  EXIT_CODE_QUIT_TIMEOUT = 9, // the game did not end in time after a quit request
};
