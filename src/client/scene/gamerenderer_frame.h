#pragma once
// What the frame's files and their tests share: the sums the
// frame and its start screens are made of, and an optional trace of the
// frame's scopes and passes.
#include <cstdint>

namespace Frame {
// Called with "+name" when a scope opens, "-name" when it closes, and the
// name of every pass and composition step; null in the game.
using TraceFn = void (*)(const char* event);
extern TraceFn g_Trace;
inline void Trace(const char* event) {
  if (g_Trace) g_Trace(event);
}

// The pause effect's strength: 0 at its start, 1 from 100 ms on; a clock
// that went back reads 0.
float PauseStrength(uint32_t now, uint32_t start);

// Where a w x h movie is drawn in the viewport (x, y, width, height): the full
// width or the full height, centred; all zero for an empty movie.
struct sRect {
  int32_t x, y, width, height;
};
sRect FitMovie(int32_t movieWidth, int32_t movieHeight, const int32_t viewport[4]);

// The loading screen's canvas in its own units: 1440 high beyond an aspect of
// 1.76, else 2560 wide. False for an empty viewport.
bool LoadingCanvas(int32_t width, int32_t height, int32_t* canvasWidth, int32_t* canvasHeight);

// The start screens' clear colour, packed RGBA (red in the low byte): the
// near-black taken through sRGB to linear and truncated to bytes.
uint32_t StartScreenClearColor();

// The road the scene takes to the window, by the "antialiasing" option.
enum eRoad : int32_t { ROAD_COPY = 0, ROAD_FXAA = 1, ROAD_MSAA = 2 };
eRoad RoadOf(int32_t antialiasing);
// Percent of the window the scene is drawn at: the option's render scale
// when the road is the plain copy, else the whole window.
int32_t SceneScaleOf(int32_t antialiasing, int32_t renderScale);
}  // namespace Frame

