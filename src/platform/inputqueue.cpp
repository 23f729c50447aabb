/*
 * Collects a frame's window events in a fixed array and folds them into the shared g_InputState.
 * AddEvent fills slots in arrival order; ProcessEvents then replays wheel, button and move events
 * into the mouse position, button masks and a short sample history per pointer slot, from which a
 * release velocity is worked out. Other event types pass through ProcessEvents untouched.
 * ProcessEvents must run before the count is cleared, or the frame's events are lost.
 */
#include "platform/inputqueue.h"

#include "core/log.h"
#include "platform/os_window.h"

#include <cmath>
#include <cstring>

sInputState g_InputState;
InputQueue* g_InputQueue = nullptr;

namespace {
// Button values live in 32-bit masks; anything else never touches them.
uint32_t MaskBit(int32_t value) {
  // A shift by a negative count or by 32 and more is undefined, so such values give an empty mask
  // and the callers' mask updates change nothing.
  return (value >= 0 && value < 32) ? (1u << value) : 0u;
}

// Divides the way from the release back to an earlier sample by the time between them. A drag from
// x 100 at 1000 ms to x 40 at 1030 ms gives dx 60 and 2 pixels per ms, pointing back.
void ComputeReleaseVelocity(int pointer) {
  auto& history = g_InputState.pointerHistory[pointer];
  float* velocity = g_InputState.releaseVelocity[pointer];
  velocity[0] = velocity[1] = 0.0f;
  const int n = history.Size();
  if (n < 2) return;
  const sPointerState& release = history.At(n - 1);
  // Walk back from the sample before the release: at most five, while pressed;
  // the one directly before the release counts in any case.
  int earliest = n - 2;
  for (int k = n - 3, steps = 1; k >= 0 && steps < 5; --k, ++steps) {
    if (!history.At(k).pressed) break;
    earliest = k;
  }
  const sPointerState& start = history.At(earliest);
  const float dx = start.x - release.x;
  const float dy = start.y - release.y;
  const float d = std::sqrt(dx * dx + dy * dy);
  // Moves under 5 pixels leave the velocity at zero; the negated test also turns away a NaN
  // distance.
  if (!(d >= 5.0f)) return;
  // Unsigned subtraction stays right when the millisecond counter wraps; equal times count as 16
  // ms to avoid dividing by zero.
  uint32_t dt = release.time - start.time;
  if (dt == 0) dt = 16;
  velocity[0] = dx / static_cast<float>(dt);
  velocity[1] = dy / static_cast<float>(dt);
}
}  // namespace

void InputQueue::AddEvent(int32_t type, int32_t value, int32_t state, uint32_t time, float x, float y,
                          uintptr_t extra0, uintptr_t extra1) {
  if (count < 0 || count >= kCapacity) count = kCapacity - 1;
  sInputEvent& e = events[count];
  e.type = type;
  e.value = value;
  e.state = state;
  e.x = x;
  e.y = y;
  e.reserved = 0;
  e.time = time;
  e.extra[0] = extra0;
  e.extra[1] = extra1;
  // The count stops at 511, so the last slot is written on overflow but not read by ProcessEvents.
  if (count < kCapacity - 1)
    ++count;
  else
    g_Logger.Printf("[Warning] InputQueue::AddEvent() overflow!\n");
}

void InputQueue::ProcessEvents() {
  sInputState& s = g_InputState;
  s.prevMouseX = s.mouseX;
  s.prevMouseY = s.mouseY;
  s.wheel = 0;
  s.buttonsPressed = 0;
  s.buttonsReleased = 0;

  bool seen[kNumPointers] = {};
  const int32_t n = count < 0 ? 0 : (count > kCapacity - 1 ? kCapacity - 1 : count);
  for (int32_t i = 0; i < n; ++i) {
    const sInputEvent& e = events[i];
    const bool down = (e.state & 0xFF) != 0;
    if (e.type == INPUT_EVENT_WHEEL) {
      s.wheel += down ? -1 : 1;
    } else if (e.type == INPUT_EVENT_BUTTON || e.type == INPUT_EVENT_MOVE) {
      const int32_t v = e.value;
      if (v >= 0 && v < kNumPointers) {
        seen[v] = true;
        auto& history = s.pointerHistory[v];
        // Read before Push, which makes the new sample the newest one.
        const bool wasPressed = history.Size() > 0 && history.Newest().pressed;
        sPointerState& sample = history.Push();
        sample.x = e.x;
        sample.y = e.y;
        sample.time = e.time;
        sample.pressed = down;
        if (v != 0 && !down && wasPressed) ComputeReleaseVelocity(v);
      }
      s.mouseX = e.x;
      s.mouseY = e.y;
      if (e.type == INPUT_EVENT_BUTTON) {
        const uint32_t bit = MaskBit(v);
        if (down) {
          s.buttonsHeld |= bit;
          s.buttonsPressed |= bit;
        } else {
          s.buttonsHeld &= ~bit;
          s.buttonsReleased |= bit;
        }
      }
    }
  }

  // A held button or finger keeps adding samples while it does not move.
  for (int v = 0; v < kNumPointers; ++v) {
    auto& history = s.pointerHistory[v];
    // Repeated samples let a drag that rests before its release lose its speed: five resting
    // samples leave no distance to measure.
    if (seen[v] || history.Size() == 0 || !history.Newest().pressed) continue;
    const sPointerState last = history.Newest();
    sPointerState& sample = history.Push();
    sample = last;
    sample.time = OS_GetMessageTime();
  }
}

void InputQueue::ResetPointers() {
  sInputState& s = g_InputState;
  s.prevMouseX = s.mouseX;
  s.prevMouseY = s.mouseY;
  for (int v = 0; v < kNumPointers; ++v) {
    // With an empty history, a later release finds no pressed sample and computes no velocity.
    s.pointerHistory[v].Reset();
    s.releaseVelocity[v][0] = s.releaseVelocity[v][1] = 0.0f;
  }
}

void InputQueue::ClearKeyStates() {
  sInputState& s = g_InputState;
  memset(s.keyDown, 0, sizeof(s.keyDown));
  memset(s.keyPressed, 0, sizeof(s.keyPressed));
  memset(s.keysPressed, 0, sizeof(s.keysPressed));
  memset(s.chars, 0, sizeof(s.chars));
  s.numKeysPressed = 0;
  s.numChars = 0;
  // Zero counts are enough to drop the held-over entries.
  s.numDeferredKeys = 0;
  s.numDeferredChars = 0;
}

bool InputQueue::IsKeyPressed(int32_t key) {
  if (key < 0 || key > 255) return false;
  // keyPressed marks a change either way, so keyDown is needed to tell a press from a release.
  return g_InputState.keyDown[key] && g_InputState.keyPressed[key];
}

bool InputQueue::HasMouseMoved() {
  const sInputState& s = g_InputState;
  return std::fabs(s.mouseX - s.prevMouseX) > 0.1f || std::fabs(s.mouseY - s.prevMouseY) > 0.1f;
}
