/*
 * Resolves the few GL functions it needs at run time, reads the pixels into a heap buffer, swaps
 * the rows in place and hands the result to stb_image_write. Failures before the write go through
 * one shared log line; a failed write logs its path instead.
 */
#include "platform/screencapture.h"

#include "core/log.h"

#include <SDL.h>
#include <stb_image_write.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
using GetIntegervFn = void (*)(unsigned, int*);
using PixelStoreiFn = void (*)(unsigned, int);
using ReadPixelsFn = void (*)(int, int, int, int, unsigned, unsigned, void*);
using GetErrorFn = unsigned (*)();
constexpr unsigned kGL_VIEWPORT = 0x0BA2;
constexpr unsigned kGL_PACK_ALIGNMENT = 0x0D05;
constexpr unsigned kGL_RGB = 0x1907;
constexpr unsigned kGL_UNSIGNED_BYTE = 0x1401;
constexpr int kMaxSide = 999999;

bool Fail() {
  g_Logger.Printf("[Error] ScreenCapture(): cannot read framebuffer!\n");
  return false;
}
}  // namespace

bool ScreenCapture_Synchronous(const char* path) {
  // GL contexts are per thread: another thread (a crash on a worker) has none.
  if (!path || !SDL_GL_GetCurrentContext()) return Fail();
  auto getIntegerv = reinterpret_cast<GetIntegervFn>(SDL_GL_GetProcAddress("glGetIntegerv"));
  auto pixelStorei = reinterpret_cast<PixelStoreiFn>(SDL_GL_GetProcAddress("glPixelStorei"));
  auto readPixels = reinterpret_cast<ReadPixelsFn>(SDL_GL_GetProcAddress("glReadPixels"));
  auto getError = reinterpret_cast<GetErrorFn>(SDL_GL_GetProcAddress("glGetError"));
  if (!getIntegerv || !pixelStorei || !readPixels || !getError) return Fail();

  int w = 0, h = 0;
  if (SDL_Window* window = SDL_GL_GetCurrentWindow()) SDL_GL_GetDrawableSize(window, &w, &h);
  // Without a current window or a usable drawable size, the viewport stands in; its entries are x,
  // y, width, height.
  if (w <= 0 || h <= 0) {
    int viewport[4] = {};
    getIntegerv(kGL_VIEWPORT, viewport);
    w = viewport[2];
    h = viewport[3];
  }
  if (w <= 0 || h <= 0) return Fail();
  // An oversized side is cropped, not scaled: the read starts at the lower left corner.
  if (w > kMaxSide) w = kMaxSide;
  if (h > kMaxSide) h = kMaxSide;

  const size_t stride = static_cast<size_t>(w) * 3;
  uint8_t* pixels = static_cast<uint8_t*>(malloc(stride * static_cast<size_t>(h)));
  uint8_t* row = static_cast<uint8_t*>(malloc(stride));
  // free accepts null, so one branch covers either allocation failing.
  if (!pixels || !row) {
    free(pixels);
    free(row);
    return Fail();
  }
  // GL keeps errors until they are fetched; older ones are drained so the check below judges this
  // read alone.
  while (getError() != 0) {
  }
  // The default alignment of 4 would pad a 1366-pixel row from 4098 to 4100 bytes and overrun the
  // tightly sized buffer.
  pixelStorei(kGL_PACK_ALIGNMENT, 1);
  readPixels(0, 0, w, h, kGL_RGB, kGL_UNSIGNED_BYTE, pixels);
  if (getError() != 0) {
    free(pixels);
    free(row);
    return Fail();
  }
  // GL rows run bottom-up; PNG rows top-down.
  for (int y = 0; y < h / 2; ++y) {
    // With h = 5, rows 0 and 4 swap, then 1 and 3; row 2 stays.
    uint8_t* a = pixels + static_cast<size_t>(y) * stride;
    uint8_t* b = pixels + static_cast<size_t>(h - 1 - y) * stride;
    memcpy(row, a, stride);
    memcpy(a, b, stride);
    memcpy(b, row, stride);
  }
  stbi_write_png_compression_level = 8;
  const bool ok = stbi_write_png(path, w, h, 3, pixels, static_cast<int>(stride)) != 0;
  free(pixels);
  free(row);
  if (!ok) {
    g_Logger.Printf("[Error] ScreenCapture(): cannot write %s\n", path);
    return false;
  }
  g_Logger.Printf("Screenshot written to %s.\n", path);
  return true;
}
