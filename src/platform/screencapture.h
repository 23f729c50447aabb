#pragma once
// The crash handler's screenshot: synchronous and independent of the
// renderer (the game's own capture, with its background writer, is the
// scene renderer's ScreenCapture).

// Reads the frame buffer of the calling thread's OpenGL context (RGB, rows
// flipped to top-down) and writes a 24-bit PNG at the path before it
// returns. Logs "Screenshot written to %s." or "[Error] ScreenCapture():
// cannot read framebuffer!". False without a current context or when the
// file cannot be written.
bool ScreenCapture_Synchronous(const char* path);
