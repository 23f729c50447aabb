// The mouse events a test driver sends, told apart from the real pointer's.
#pragma once

#include <SDL.h>

#include <cstdint>

namespace bm2test {

// Marks the mouse events a driver sends (in the events' `which`).
constexpr uint32_t kScriptedMouse = 0x5C5Cu;

// Other games' and tests' windows share the display: the real pointer and the
// focus they move are not this player's. Only scripted mouse events pass, and
// the window never hears that it lost the focus (an inactive window drops
// the clicks, and a driver would wait for a screen forever).
inline int KeepScriptedInput(void*, SDL_Event* e) {
  switch (e->type) {
    case SDL_MOUSEMOTION: return e->motion.which == kScriptedMouse;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return e->button.which == kScriptedMouse;
    case SDL_MOUSEWHEEL: return e->wheel.which == kScriptedMouse;
    case SDL_WINDOWEVENT: return e->window.event != SDL_WINDOWEVENT_FOCUS_LOST;
    default: return 1;
  }
}

}  // namespace bm2test
