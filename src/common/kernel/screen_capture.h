#pragma once
// Screenshot of the current frame buffer as a PNG file.

// Reads the frame buffer of the calling thread's OpenGL context (RGB, rows
// flipped to top-down) and writes a 24-bit PNG at the path. Logs
// "Screenshot written to %s." or "[Error] ScreenCapture(): cannot read framebuffer!".
// False without a current context or when the file cannot be written.
bool ScreenCapture(const char* path);
