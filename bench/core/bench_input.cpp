// Per-frame input work: turning a full queue into input state, and the pump's
// translation of SDL events.
#include "platform/inputqueue.h"
#include "platform/os_window.h"

#include <SDL.h>
#include <benchmark/benchmark.h>

namespace {
// A busy frame: 511 events of drags, moves, presses and wheel ticks.
void FillBusyFrame(InputQueue& q) {
  q.Clear();
  // The remainder of i by 4 picks the kind, so the four kinds alternate and nearly every event
  // differs in kind from the one before it.
  for (int i = 0; i < 511; ++i) {
    const float x = static_cast<float>(i % 300), y = static_cast<float>(i % 200);
    switch (i % 4) {
      case 0: q.AddEvent(INPUT_EVENT_MOVE, 1, 1, static_cast<uint32_t>(i), x, y); break;
      case 1: q.AddEvent(INPUT_EVENT_MOVE, 0, 0, static_cast<uint32_t>(i), x, y); break;
      // The button cycles 1, 2, 3 every four events while the third argument flips every eight: i
      // = 10 gives button 3 with 1, i = 14 button 1 with 1.
      case 2: q.AddEvent(INPUT_EVENT_BUTTON, 1 + (i / 4) % 3, (i / 8) & 1, static_cast<uint32_t>(i), x, y); break;
      default: q.AddEvent(INPUT_EVENT_WHEEL, 0, (i / 4) & 1, static_cast<uint32_t>(i), x, y); break;
    }
  }
}

void BM_ProcessEvents511(benchmark::State& state) {
  static InputQueue q;
  FillBusyFrame(q);
  for (auto _ : state) {
    q.ProcessEvents();
    benchmark::DoNotOptimize(g_InputState.wheel);
  }
  state.SetItemsProcessed(state.iterations() * 511);
}
BENCHMARK(BM_ProcessEvents511);

void BM_TranslateMotionEvents(benchmark::State& state) {
  // Static because g_OSWindow keeps a pointer to this queue after the function returns.
  static InputQueue q;
  OS_ClearWindowRecord();
  g_OSWindow.clientWidth = 1920;
  g_OSWindow.clientHeight = 1080;
  g_OSWindow.inputQueue = &q;
  SDL_Event e = {};
  e.type = SDL_MOUSEMOTION;
  e.motion.state = SDL_BUTTON_LMASK;
  uint32_t t = 0;
  for (auto _ : state) {
    // Each pass starts from an empty queue; otherwise events would pile up from pass to pass.
    q.Clear();
    for (int i = 0; i < 256; ++i) {
      // The time keeps rising across passes, so later events never repeat an earlier stamp until
      // 32 bits wrap.
      e.motion.timestamp = ++t;
      e.motion.x = i;
      e.motion.y = i;
      OS_HandleEvent(e);
    }
    benchmark::DoNotOptimize(q.count);
  }
  state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_TranslateMotionEvents);
}  // namespace
