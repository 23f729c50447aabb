#pragma once
// What the texture manager and its file readers share.
#include <cstdint>

#include "client/render/texturemanager.h"

// Image headers come from files: a side of 0 or above the device's maximum,
// more levels than the sides allow, or more than 2 GiB of data (sizes in 64
// bits) log an error and refuse the image. The byte count of the whole
// image (every face) comes back.
bool TextureFiles_CheckImage(const char* path, int64_t width, int64_t height, int64_t mips, int32_t format,
                             int32_t faces, int64_t* outBytes);
// PNG through the file manager: rows bottom first; 1, 3 and 4 channels keep
// their count (LUMINANCE8, RGB8, RGBA8), grey with alpha becomes RGBA8.
bool TextureFiles_LoadPNG(const char* path, sImageData* out);
// A PNG's signature, and compressed pixel data enough for the size its header
// declares (DEFLATE's best ratio); false with a log line otherwise.
bool TextureFiles_PngHoldsItsPixels(const char* path, const uint8_t* bytes, int64_t size);

// Levels of a whole chain for these sides (1 x 1 included).
int32_t TextureFiles_FullChainLevels(int64_t width, int64_t height);
