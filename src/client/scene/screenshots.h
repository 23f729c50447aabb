#pragma once
// Pixels to image files: the screenshot key's capture of the framebuffer on
// top of the bind stack, and the map's schematic thumbnail the editor saves
// beside the map.
#include <cstdint>

// Reads the framebuffer on top of the bind stack (RGB from (0, 0)) on the
// calling (frame) thread and hands it to the screenshot worker, which flips,
// encodes and writes a 24-bit PNG, then logs "Screenshot written to %s.".
// "[Error] ScreenCapture(): cannot read framebuffer!" when the read fails;
// up to 4 captures wait, a further one is dropped with a warning. False when
// nothing was queued.
bool ScreenCapture(const char* path);
// Blocks until every queued capture is written (the client's end calls it,
// so no file is left half-written).
void ScreenCapture_WaitPending();
// Captures queued and not yet written.
int32_t ScreenCapture_Pending();

// Draws the loaded map's schematic top view (cover, obstacles and walls in
// grey and white lines) into the 512 x 280 "thumbnailTex" target and writes
// it as a PNG at the path. False when nothing was written.
bool SaveMapThumbnail(const char* path);

constexpr int32_t kThumbnailWidth = 512;
constexpr int32_t kThumbnailHeight = 280;
// The viewport that keeps a W x D metre map's aspect inside the thumbnail,
// centred: x, y, width, height. False (and all 0) for a map of width or depth 0.
bool Thumbnail_Viewport(float width, float depth, int32_t out[4]);
