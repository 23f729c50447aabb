// The event table of GUI ids and the per-frame input queue.
#include "core/eventsystem.h"
#include "platform/inputqueue.h"
#include "core/log.h"
#include "harness/bm2_test.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {
// A table as the GUI sets it up (its ids live in the GUI).
constexpr int32_t kNumEvents = 93;
constexpr uint32_t kPauseId = 3;
// The highest valid id, kNumEvents - 1. Id 93 is therefore the first one out of range.
constexpr uint32_t kLastId = 92;

// The search resumes one character after each match, so overlapping matches would be counted too.
int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// The logger is global. Returning the path lets a test read the log back while the logger still
// has it open.
std::string OpenLog() {
  const std::string path = bm2test::TempDir() + "/log.txt";
  g_Logger.Open(path.c_str());
  return path;
}

// Several recorders append "name:id" to one shared vector, so the vector shows the order of calls
// across consumers and not just how often each was called.
struct Recorder : IEventConsumer {
  Recorder(const char* n, std::vector<std::string>* calls) : name(n), calls(calls) {}
  bool OnEvent(uint32_t id, void* parameters) override {
    calls->push_back(name + ":" + std::to_string(id));
    lastParameters = parameters;
    return true;
  }
  std::string name;
  std::vector<std::string>* calls;
  void* lastParameters = nullptr;
};

TEST(EventSystem, DuplicateRegistrationOrderAndRange) {
  const std::string log = OpenLog();
  EventSystem events;
  events.SetNumEvents(kNumEvents);
  std::vector<std::string> calls;
  Recorder a("A", &calls), b("B", &calls);

  // A successful registration returns the new length of that id's list, and a refused one returns
  // -1. So a gives 1, a again gives -1 and leaves the list alone, and b gives 2.
  EXPECT_EQ(events.RegisterConsumer(&a, kLastId), 1);
  EXPECT_EQ(events.RegisterConsumer(&a, kLastId), -1);
  EXPECT_EQ(events.RegisterConsumer(&b, kLastId), 2);
  EXPECT_EQ(CountOf(bm2test::ReadFile(log),
                    "[Error] EventSystem::RegisterConsumer(92) Event id already registered for this consumer, make "
                    "sure this isn't a name hash collision!\n"),
            1);

  int block[4] = {1, 2, 3, 4};
  EXPECT_TRUE(events.TriggerEvent(92, block));
  EXPECT_EQ(calls, (std::vector<std::string>{"B:92", "A:92"}));  // last registered first
  EXPECT_EQ(a.lastParameters, block);

  // An id never registered answers false and says nothing; 93 is out of range.
  calls.clear();
  EXPECT_FALSE(events.TriggerEvent(kPauseId, nullptr));
  EXPECT_EQ(CountOf(bm2test::ReadFile(log), "Event out of range"), 0);
  EXPECT_FALSE(events.TriggerEvent(93, nullptr));
  EXPECT_EQ(events.RegisterConsumer(&a, 93), -1);
  // The count is 2 because the refused RegisterConsumer call logs the same text as the refused
  // trigger, including the TriggerEvent name.
  EXPECT_EQ(CountOf(bm2test::ReadFile(log), "[Error] EventSystem::TriggerEvent(93) Event out of range!\n"), 2);
  EXPECT_TRUE(calls.empty());
}

TEST(EventSystem, ResizingFreesOldListsAndRemovalSwapsWithLast) {
  EventSystem events;
  std::vector<std::string> calls;
  Recorder a("A", &calls), b("B", &calls), c("C", &calls);
  EXPECT_EQ(events.RegisterConsumer(&a, 1), -1);  // no table yet
  events.SetNumEvents(kNumEvents);
  events.RegisterConsumer(&a, 5);
  events.RegisterConsumer(&b, 5);
  events.RegisterConsumer(&c, 5);
  events.RegisterConsumer(&a, 6);
  // The list for id 5 is a, b, c. Removing a moves the last entry into its place, giving c, b. A
  // trigger walks from the back, so b is called before c. The list for id 6 held only a and
  // becomes empty.
  events.RemoveConsumer(&a);
  EXPECT_EQ(events.GetNumConsumers(5), 2);
  EXPECT_EQ(events.GetNumConsumers(6), 0);
  events.TriggerEvent(5, nullptr);
  EXPECT_EQ(calls, (std::vector<std::string>{"B:5", "C:5"}));  // C took A's place

  events.SetNumEvents(kNumEvents);  // the GUI's reload: every list empty again
  EXPECT_EQ(events.GetNumEvents(), 93);
  EXPECT_EQ(events.GetNumConsumers(5), 0);
  events.Reset();
  EXPECT_EQ(events.GetNumEvents(), 0);
  EXPECT_FALSE(events.TriggerEvent(5, nullptr));
}

// Consumers that change the table from inside a trigger.
struct Meddler : IEventConsumer {
  // The mode picks what is done to the table while TriggerEvent is still walking it: 1 resizes it,
  // 2 removes this consumer, 3 drops the whole table. Mode 0 only registers other, and only if one
  // is set.
  bool OnEvent(uint32_t id, void*) override {
    ++calls;
    if (mode == 0 && other) events->RegisterConsumer(other, id);
    if (mode == 1) events->SetNumEvents(kNumEvents);
    if (mode == 2) events->RemoveConsumer(this);
    if (mode == 3) events->Reset();
    return true;
  }
  EventSystem* events = nullptr;
  IEventConsumer* other = nullptr;
  int mode = 0;
  int calls = 0;
};

// The walk runs from the last registered consumer to the first, so the meddler acts before "first"
// is reached. If the lists survive (modes 0 and 2), "first" must still be called. If they are
// dropped (modes 1 and 3), the walk must stop there, yet the trigger still answers true because
// the meddler had handled the event.
TEST(EventSystem, ChangesDuringATriggerDoNotBreakTheWalk) {
  for (int mode = 0; mode < 4; ++mode) {
    EventSystem events;
    events.SetNumEvents(kNumEvents);
    std::vector<std::string> calls;
    Recorder first("first", &calls);
    std::vector<Recorder*> late;
    for (int i = 0; i < 8; ++i) late.push_back(new Recorder("late", &calls));
    Meddler m;
    m.events = &events;
    m.mode = mode;
    events.RegisterConsumer(&first, 10);
    events.RegisterConsumer(&m, 10);
    // Growing the list while it is walked (registrations during the trigger).
    struct Chain : IEventConsumer {
      bool OnEvent(uint32_t id, void*) override {
        // The one trigger calls this once, so one late recorder joins the list being walked. It
        // must not be called in that same walk.
        if (next < static_cast<int>(pool->size())) events->RegisterConsumer((*pool)[next++], id);
        return true;
      }
      EventSystem* events;
      std::vector<Recorder*>* pool;
      int next = 0;
    } chain;
    chain.events = &events;
    chain.pool = &late;
    if (mode == 0) events.RegisterConsumer(&chain, 10);
    EXPECT_TRUE(events.TriggerEvent(10, nullptr)) << mode;
    EXPECT_EQ(m.calls, 1) << mode;
    if (mode == 0 || mode == 2) {
      EXPECT_EQ(calls, (std::vector<std::string>{"first:10"})) << mode;  // those added later wait
    } else {
      EXPECT_TRUE(calls.empty()) << mode;  // the lists went away under the walk
    }
    // The table stores plain pointers, and in mode 0 one of them is a late recorder. Emptying the
    // table first means it never holds a pointer to a deleted one.
    events.Reset();
    for (Recorder* r : late) delete r;
  }
}

class Queue : public ::testing::Test {
 protected:
  void SetUp() override {
    q = new InputQueue();
    // The state is program-wide; start each case from nothing.
    InputQueue::ResetPointers();
    InputQueue::ClearKeyStates();
    // ClearKeyStates leaves the mouse position as it was, so the mouse fields have to be reset by
    // hand.
    g_InputState.mouseX = g_InputState.mouseY = 0.0f;
    g_InputState.prevMouseX = g_InputState.prevMouseY = 0.0f;
    g_InputState.buttonsHeld = g_InputState.buttonsPressed = g_InputState.buttonsReleased = 0;
    g_InputState.wheel = 0;
  }
  void TearDown() override { delete q; }
  InputQueue* q = nullptr;
};

TEST_F(Queue, KeepsAt511EventsWithOneWarningPerLostEvent) {
  const std::string log = OpenLog();
  // The first 511 events are counted. The remaining 600 - 511 = 89 each log one warning.
  for (int i = 0; i < 600; ++i) q->AddEvent(INPUT_EVENT_WHEEL, 0, 0, static_cast<uint32_t>(i), 0, 0);
  EXPECT_EQ(q->count, 511);
  EXPECT_EQ(CountOf(bm2test::ReadFile(log), "[Warning] InputQueue::AddEvent() overflow!\n"), 89);
  // Each overflowing event overwrites the same slot behind the counted ones, so the last of them,
  // number 599, is what remains there.
  EXPECT_EQ(q->events[511].time, 599u);  // later ones land in the uncounted slot
  // Only counted events are processed. Each of these wheel events adds 1, so the total is 511 and
  // the extra slot contributes nothing.
  q->ProcessEvents();
  EXPECT_EQ(g_InputState.wheel, 511);
}

TEST_F(Queue, ButtonMasksAndWheelOfOneFrame) {
  // Button 1 goes down and up within one frame, so it appears in both the pressed and the released
  // mask but not in the held one. Button 2 stays down.
  q->AddEvent(INPUT_EVENT_BUTTON, 1, 1, 10, 5, 5);
  q->AddEvent(INPUT_EVENT_BUTTON, 1, 0, 12, 5, 5);
  q->AddEvent(INPUT_EVENT_BUTTON, 2, 1, 12, 6, 7);
  // A third argument of 0 adds one wheel step and 1 takes one away: 1 + 1 - 1 = 1. The 0, 0
  // position of wheel events is ignored, so the mouse stays at 6, 7 from the last button event.
  q->AddEvent(INPUT_EVENT_WHEEL, 0, 0, 12, 0, 0);
  q->AddEvent(INPUT_EVENT_WHEEL, 0, 0, 12, 0, 0);
  q->AddEvent(INPUT_EVENT_WHEEL, 0, 1, 12, 0, 0);
  q->ProcessEvents();
  EXPECT_EQ(g_InputState.buttonsPressed, (1u << 1) | (1u << 2));
  EXPECT_EQ(g_InputState.buttonsReleased, 1u << 1);
  EXPECT_EQ(g_InputState.buttonsHeld, 1u << 2);
  EXPECT_EQ(g_InputState.wheel, 1);
  EXPECT_EQ(g_InputState.mouseX, 6.0f);
  EXPECT_EQ(g_InputState.mouseY, 7.0f);
  EXPECT_TRUE(InputQueue::HasMouseMoved());

  // The next frame starts clean: masks of this frame only, the held one stays.
  q->Clear();
  // A shift of 0.05 px from the previous frame's 6.0 is too small to count as movement.
  q->AddEvent(INPUT_EVENT_MOVE, 0, 0, 20, 6.05f, 7.0f);
  q->ProcessEvents();
  EXPECT_EQ(g_InputState.buttonsPressed, 0u);
  EXPECT_EQ(g_InputState.buttonsReleased, 0u);
  EXPECT_EQ(g_InputState.buttonsHeld, 1u << 2);
  EXPECT_EQ(g_InputState.wheel, 0);
  EXPECT_FALSE(InputQueue::HasMouseMoved());
}

TEST_F(Queue, ReleaseVelocity) {
  struct Case {
    std::vector<sPointerState> drag;  // press, moves, release (pressed false)
    float vx, vy;
  };
  // Velocity is the older position minus the release position, divided by the time between them,
  // so dragging right gives a negative x: (0 - 100) / 50 = -2. In the last case the ring of six
  // has dropped the press, so the oldest sample is x 10 at time 10: (10 - 60) / (60 - 10) = -1.
  const Case cases[] = {
      {{{0, 0, 0, true}, {3, 0, 40, false}}, 0, 0},                        // under 5 px
      {{{0, 0, 0, true}, {100, 0, 50, false}}, -2, 0},                    // 100 px in 50 ms
      {{{0, 0, 7, true}, {0, 60, 7, false}}, 0, -60.0f / 16},             // same time: 16 ms
      {{{0, 0, 0, true}, {0, 0, 10, false}}, 0, 0},                       // no movement
      // Only five samples back count: the press at x 0 is beyond them.
      {{{0, 0, 0, true},
        {10, 0, 10, true},
        {20, 0, 20, true},
        {30, 0, 30, true},
        {40, 0, 40, true},
        {50, 0, 50, true},
        {60, 0, 60, false}},
       -50.0f / 50,
       0},
  };
  for (const Case& c : cases) {
    // The histories outlive a case. Without this, samples of the previous drag would enter the
    // next velocity.
    InputQueue::ResetPointers();
    q->Clear();
    for (size_t i = 0; i < c.drag.size(); ++i) {
      const sPointerState& s = c.drag[i];
      const bool last = i + 1 == c.drag.size();
      q->AddEvent(i == 0 || last ? INPUT_EVENT_BUTTON : INPUT_EVENT_MOVE, 1, s.pressed ? 1 : 0, s.time, s.x, s.y);
    }
    q->ProcessEvents();
    EXPECT_FLOAT_EQ(g_InputState.releaseVelocity[1][0], c.vx);
    EXPECT_FLOAT_EQ(g_InputState.releaseVelocity[1][1], c.vy);
  }
}

TEST_F(Queue, OddValuesNeverTouchHistoriesOrMasks) {
  InputQueue::ResetPointers();
  q->AddEvent(INPUT_EVENT_BUTTON, 4, 1, 1, 10, 10);   // the fourth touch slot
  q->AddEvent(INPUT_EVENT_MOVE, 4, 1, 2, 20, 10);
  q->AddEvent(INPUT_EVENT_BUTTON, 4, 0, 3, 90, 10);
  q->AddEvent(INPUT_EVENT_BUTTON, 40, 1, 3, 90, 10);  // no mask bit that far
  // Shifting a 32-bit value by 40 or by -3 is undefined in C++, so such buttons have to be skipped
  // before any mask is built. Bit 4 is then the only one set.
  q->AddEvent(INPUT_EVENT_BUTTON, -3, 1, 3, 90, 10);
  q->ProcessEvents();
  for (int v = 0; v < kNumPointers; ++v) {
    EXPECT_EQ(g_InputState.pointerHistory[v].Size(), 0) << v;
    EXPECT_EQ(g_InputState.releaseVelocity[v][0], 0.0f);
    EXPECT_EQ(g_InputState.releaseVelocity[v][1], 0.0f);
  }
  EXPECT_EQ(g_InputState.buttonsPressed, 1u << 4);
  EXPECT_EQ(g_InputState.buttonsHeld, 0u);
}

TEST_F(Queue, HeldPointerRepeatsItsSample) {
  InputQueue::ResetPointers();
  q->AddEvent(INPUT_EVENT_BUTTON, 2, 1, 5, 30, 40);
  q->ProcessEvents();
  ASSERT_EQ(g_InputState.pointerHistory[2].Size(), 1);
  // A frame without events adds a copy of the last sample for a pointer that is still down. One
  // press plus eight such frames makes nine samples, of which the ring keeps six. Clear must come
  // first, or the press would be processed again.
  for (int frame = 0; frame < 8; ++frame) {
    q->Clear();
    q->ProcessEvents();
  }
  auto& h = g_InputState.pointerHistory[2];
  EXPECT_EQ(h.Size(), 6);  // the ring keeps six
  EXPECT_EQ(h.Newest().x, 30.0f);
  EXPECT_EQ(h.Newest().y, 40.0f);
  EXPECT_TRUE(h.Newest().pressed);
  EXPECT_EQ(g_InputState.pointerHistory[0].Size(), 0);
}

TEST_F(Queue, KeyTables) {
  g_InputState.keyDown[97] = true;
  g_InputState.keyPressed[97] = true;
  g_InputState.keyDown[98] = true;
  EXPECT_TRUE(InputQueue::IsKeyPressed(97));
  EXPECT_FALSE(InputQueue::IsKeyPressed(98));  // held, not new
  // Keys run from 0 to 255. Values on either side have to be rejected before the table is indexed.
  EXPECT_FALSE(InputQueue::IsKeyPressed(-1));
  EXPECT_FALSE(InputQueue::IsKeyPressed(256));
  g_InputState.numChars = 3;
  g_InputState.mouseX = 12;
  InputQueue::ClearKeyStates();
  EXPECT_FALSE(InputQueue::IsKeyPressed(97));
  EXPECT_FALSE(g_InputState.keyDown[98]);
  EXPECT_EQ(g_InputState.numChars, 0);
  EXPECT_EQ(g_InputState.mouseX, 12.0f);
}

TEST(CircularStaticQueue, DropsTheOldestWhenFull) {
  CircularStaticQueue<int, 6> ring;
  // Push returns a reference to the new slot, which is filled by the assignment. Of 0 to 8 the
  // ring drops 0, 1 and 2, so the oldest one left is 3.
  for (int i = 0; i < 9; ++i) ring.Push() = i;
  EXPECT_EQ(ring.Size(), 6);
  EXPECT_EQ(ring.At(0), 3);
  EXPECT_EQ(ring.Newest(), 8);
}
}  // namespace
