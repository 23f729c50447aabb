#pragma once
// STAND-IN for what the game screens ask of pieces that land later: the
// input handler's wheel zoom. Every call is written to the stand-in journal.
#include <cstdint>

// GameInput::ApplyWheelZoom with the frame time.
void GameScreens_ApplyWheelZoom(int32_t frameMs);
