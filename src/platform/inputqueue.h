#pragma once
// One frame of window input events and the program-wide input state built from them.
#include <cstdint>

enum eInputEvent : int32_t {
  INPUT_EVENT_BUTTON = 0,   // button or touch press/release; value 1 left, 2 right, 3 middle, or touch slot + 1
  INPUT_EVENT_MOVE = 1,     // pointer move; value = held button / touch slot + 1, 0 when nothing is held
  INPUT_EVENT_WHEEL = 2,    // one wheel tick; state 0 forward, 1 backward
  INPUT_EVENT_KEY = 3,      // value = eGameKey, state 1 down, 0 up
  INPUT_EVENT_CHAR = 4,     // value = UTF-32 character
  INPUT_EVENT_SLATE = 7,    // tablet mode change; state = slate mode
  INPUT_EVENT_RESIZE = 8,   // x = new client width, y = new client height
  INPUT_EVENT_DROP = 9,     // files dropped: Text() = comma-separated paths, extra[1] = length + 1
};

struct sInputEvent {
  int32_t type;   // eInputEvent
  int32_t value;
  int32_t state;  // low byte used
  float x, y;     // client pixels, y from the bottom edge
  int32_t reserved;
  uint32_t time;  // message time in milliseconds
  // Event-specific words; wide enough for a pointer.
  uintptr_t extra[2];

  const char* Text() const { return reinterpret_cast<const char*>(extra[0]); }
};

struct sPointerState {
  float x, y;
  uint32_t time;
  bool pressed;
};

// Fixed ring of N elements; a push onto a full ring drops the oldest.
template <typename T, int N>
class CircularStaticQueue {
 public:
  virtual ~CircularStaticQueue() = default;

  // Returns the element to fill.
  virtual T& Push() {
    if (count_ - start_ >= static_cast<uint32_t>(N)) ++start_;
    return items_[count_++ % N];
  }

  int Size() const { return static_cast<int>(count_ - start_); }
  // k = 0 is the oldest kept element.
  T& At(int k) { return items_[(start_ + static_cast<uint32_t>(k)) % N]; }
  const T& At(int k) const { return items_[(start_ + static_cast<uint32_t>(k)) % N]; }
  T& Newest() { return items_[(count_ - 1) % N]; }
  void Reset() { count_ = start_ = 0; }
  // Drops the k-th oldest element; the newer ones move one place towards
  // the front. An index outside the ring does nothing.
  void RemoveAt(int k) {
    if (k < 0 || k >= Size()) return;
    for (int i = k; i + 1 < Size(); ++i) At(i) = At(i + 1);
    --count_;
  }

 private:
  T items_[N] = {};
  uint32_t count_ = 0;  // pushes so far
  uint32_t start_ = 0;  // index of the oldest kept push
};

constexpr int kNumPointers = 4;

// Read by the client, the GUI and the editor.
struct sInputState {
  bool keyDown[256];
  bool keyPressed[256];  // changed this frame
  int32_t numKeysPressed;
  int32_t keysPressed[16];
  int32_t numChars;
  uint32_t chars[16];
  // Key changes held over to the next frame: a key changes at most once a
  // frame, so a tap shorter than a frame is seen down, then up. Each entry
  // is the key code, plus 0x100 for a press.
  static constexpr int32_t kMaxDeferredKeys = 32;
  int32_t numDeferredKeys;
  int32_t deferredKeys[kMaxDeferredKeys];
  // Characters past the sixteen a frame reads, typed or pasted at once,
  // held over to the next frames in their order.
  static constexpr int32_t kMaxDeferredChars = 256;
  int32_t numDeferredChars;
  uint32_t deferredChars[kMaxDeferredChars];
  float mouseX, mouseY;
  float prevMouseX, prevMouseY;
  uint32_t buttonsHeld, buttonsPressed, buttonsReleased;  // bit n = button value n
  int32_t wheel;                                          // ticks this frame, positive forward
  CircularStaticQueue<sPointerState, 6> pointerHistory[kNumPointers];
  float releaseVelocity[kNumPointers][2];  // pixels per ms, pointing back along the drag
};

extern sInputState g_InputState;

class InputQueue {
 public:
  static constexpr int kCapacity = 512;

  // Appends one event. A frame keeps 511; later ones overwrite the last slot
  // and are lost with a warning each.
  void AddEvent(int32_t type, int32_t value, int32_t state, uint32_t time, float x, float y,
                uintptr_t extra0 = 0, uintptr_t extra1 = 0);
  // Once per client frame, before the queue is emptied.
  void ProcessEvents();
  void Clear() { count = 0; }

  static void ResetPointers();
  static void ClearKeyStates();
  // Down and went down this frame; false outside 0..255.
  static bool IsKeyPressed(int32_t key);
  static bool HasMouseMoved();

  int32_t count = 0;
  sInputEvent events[kCapacity];
};

// The queue the window fills during the client's message pump.
extern InputQueue* g_InputQueue;
