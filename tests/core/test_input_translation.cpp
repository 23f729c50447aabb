// SDL events into engine input events, without a display: the pump's body is
// fed hand-made SDL_Event records.
#include "core/globals.h"
#include "platform/inputqueue.h"
#include "core/log.h"
#include "platform/os_window.h"
#include "harness/bm2_test.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
// Moves on by one character after each find, so overlapping matches are counted too.
int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// Gives each test a fresh log file, a cleared window record and an empty queue. The tests pass
// events to OS_HandleEvent, which reads and updates g_OSWindow, and then look at what arrived in
// the queue.
class Translate : public ::testing::Test {
 protected:
  void SetUp() override {
    logPath_ = bm2test::TempDir() + "/log.txt";
    ASSERT_TRUE(g_Logger.Open(logPath_.c_str()));
    OS_ClearWindowRecord();
    // Expected positions depend on this size: y is measured from the bottom, so 20 becomes 700,
    // and finger positions are scaled by it.
    g_OSWindow.clientWidth = 1280;
    g_OSWindow.clientHeight = 720;
    queue_ = new InputQueue();
    g_OSWindow.inputQueue = queue_;
    g_QuitRequested = false;
    // Key states are global; a key left held by an earlier test would cause an extra release event
    // when focus returns.
    InputQueue::ClearKeyStates();
  }
  void TearDown() override {
    // Unhooked before the delete, so the window record never points at a freed queue.
    g_OSWindow.inputQueue = nullptr;
    delete queue_;
  }

  // Reads the whole log again, so counts taken from it add up over a test.
  std::string Log() { return bm2test::ReadFile(logPath_); }
  int Count() const { return queue_->count; }
  // Does no range check against the count; assert Count() first.
  const sInputEvent& Ev(int i) const { return queue_->events[i]; }

  // Only the scan code is filled in, not the key symbol, because the mapping goes by key position.
  static SDL_Event Key(uint32_t type, SDL_Scancode sc, uint8_t repeat = 0) {
    SDL_Event e = {};
    e.type = type;
    e.key.timestamp = 100;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat;
    e.key.keysym.scancode = sc;
    return e;
  }
  static SDL_Event Window(uint8_t what, int d1 = 0, int d2 = 0) {
    SDL_Event e = {};
    e.type = SDL_WINDOWEVENT;
    e.window.event = what;
    e.window.data1 = d1;
    e.window.data2 = d2;
    return e;
  }
  // Fills both the exact and the whole tick count, as SDL does: 1.9 gives preciseY 1.9 and y 1.
  static SDL_Event Wheel(float ticks, uint32_t which = 0, uint32_t direction = SDL_MOUSEWHEEL_NORMAL) {
    SDL_Event e = {};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.which = which;
    e.wheel.preciseY = ticks;
    e.wheel.y = static_cast<int>(ticks);
    e.wheel.direction = direction;
    e.wheel.mouseX = 10;
    e.wheel.mouseY = 20;
    return e;
  }
  // `state` is the mask of buttons held during the move, and `which` tells a real mouse from one
  // made out of touches.
  static SDL_Event Motion(int x, int y, uint32_t state, uint32_t time, uint32_t which = 0) {
    SDL_Event e = {};
    e.type = SDL_MOUSEMOTION;
    e.motion.timestamp = time;
    e.motion.which = which;
    e.motion.state = state;
    e.motion.x = x;
    e.motion.y = y;
    return e;
  }
  static SDL_Event Button(uint32_t type, uint8_t button, uint32_t which = 0) {
    SDL_Event e = {};
    e.type = type;
    e.button.which = which;
    e.button.button = button;
    e.button.x = 30;
    e.button.y = 20;
    return e;
  }
  // Positions are fractions of the window measured from the top. The defaults land at x = 0.5 *
  // 1280 = 640 and y = 720 - 0.25 * 720 = 540.
  static SDL_Event Finger(uint32_t type, SDL_FingerID id, float x = 0.5f, float y = 0.25f) {
    SDL_Event e = {};
    e.type = type;
    e.tfinger.touchId = 7;
    e.tfinger.fingerId = id;
    e.tfinger.x = x;
    e.tfinger.y = y;
    return e;
  }
  static SDL_Event Drop(uint32_t type, const char* file = nullptr) {
    SDL_Event e = {};
    e.type = type;
    e.drop.file = file ? SDL_strdup(file) : nullptr;  // the pump frees it, as SDL's would
    return e;
  }
  // SDL's text field is a fixed array, so longer text would be cut here.
  static SDL_Event Text(const char* utf8) {
    SDL_Event e = {};
    e.type = SDL_TEXTINPUT;
    e.text.timestamp = 5;
    SDL_strlcpy(e.text.text, utf8, sizeof(e.text.text));
    return e;
  }

  std::string logPath_;
  InputQueue* queue_ = nullptr;
};

// Each key is pressed, repeated and released, and must give three events with the same key value.
// Left and right twins share a value, such as 138 for both control keys, and so do keypad keys and
// their navigation twins, such as 131 for keypad 7 and Home.
TEST_F(Translate, ScancodesMapByKeyPositionThroughTheKeyTable) {
  struct Case {
    SDL_Scancode sc;
    int key;
  };
  const Case cases[] = {
      // scan codes 0-15
      {SDL_SCANCODE_ESCAPE, 27}, {SDL_SCANCODE_1, 49}, {SDL_SCANCODE_9, 57}, {SDL_SCANCODE_0, 48},
      {SDL_SCANCODE_MINUS, 45}, {SDL_SCANCODE_EQUALS, 61}, {SDL_SCANCODE_BACKSPACE, 8}, {SDL_SCANCODE_TAB, 9},
      // 16-31
      {SDL_SCANCODE_Q, 113}, {SDL_SCANCODE_P, 112}, {SDL_SCANCODE_LEFTBRACKET, 91},
      {SDL_SCANCODE_RIGHTBRACKET, 93}, {SDL_SCANCODE_RETURN, 13}, {SDL_SCANCODE_LCTRL, 138},
      {SDL_SCANCODE_A, 97}, {SDL_SCANCODE_S, 115},
      // 32-47
      {SDL_SCANCODE_D, 100}, {SDL_SCANCODE_L, 108}, {SDL_SCANCODE_SEMICOLON, 59}, {SDL_SCANCODE_APOSTROPHE, 39},
      {SDL_SCANCODE_GRAVE, 96}, {SDL_SCANCODE_LSHIFT, 137}, {SDL_SCANCODE_BACKSLASH, 92}, {SDL_SCANCODE_Z, 122},
      {SDL_SCANCODE_V, 118},
      // 48-63
      {SDL_SCANCODE_B, 98}, {SDL_SCANCODE_M, 109}, {SDL_SCANCODE_COMMA, 44}, {SDL_SCANCODE_PERIOD, 46},
      {SDL_SCANCODE_SLASH, 47}, {SDL_SCANCODE_RSHIFT, 137}, {SDL_SCANCODE_KP_MULTIPLY, 163},
      {SDL_SCANCODE_LALT, 139}, {SDL_SCANCODE_SPACE, 32}, {SDL_SCANCODE_CAPSLOCK, 150}, {SDL_SCANCODE_F1, 169},
      {SDL_SCANCODE_F5, 173},
      // 64-79
      {SDL_SCANCODE_F6, 174}, {SDL_SCANCODE_F10, 178}, {SDL_SCANCODE_PAUSE, 149}, {SDL_SCANCODE_SCROLLLOCK, 152},
      {SDL_SCANCODE_KP_7, 131}, {SDL_SCANCODE_KP_8, 134}, {SDL_SCANCODE_KP_9, 128}, {SDL_SCANCODE_KP_MINUS, 166},
      {SDL_SCANCODE_KP_4, 133}, {SDL_SCANCODE_KP_5, 158}, {SDL_SCANCODE_KP_6, 135}, {SDL_SCANCODE_KP_PLUS, 164},
      {SDL_SCANCODE_KP_1, 130},
      // 80-95
      {SDL_SCANCODE_KP_2, 136}, {SDL_SCANCODE_KP_3, 129}, {SDL_SCANCODE_KP_0, 132}, {SDL_SCANCODE_KP_PERIOD, 127},
      {SDL_SCANCODE_F11, 179}, {SDL_SCANCODE_F12, 180}, {SDL_SCANCODE_LGUI, 146}, {SDL_SCANCODE_RGUI, 147},
      {SDL_SCANCODE_APPLICATION, 139},
      // Extended keys: same scan code as their twin, the extended rules decide.
      {SDL_SCANCODE_KP_DIVIDE, 168}, {SDL_SCANCODE_NUMLOCKCLEAR, 151}, {SDL_SCANCODE_RCTRL, 138},
      {SDL_SCANCODE_RALT, 139}, {SDL_SCANCODE_KP_ENTER, 13}, {SDL_SCANCODE_HOME, 131}, {SDL_SCANCODE_UP, 134},
      {SDL_SCANCODE_PAGEUP, 128}, {SDL_SCANCODE_LEFT, 133}, {SDL_SCANCODE_RIGHT, 135}, {SDL_SCANCODE_END, 130},
      {SDL_SCANCODE_DOWN, 136}, {SDL_SCANCODE_PAGEDOWN, 129}, {SDL_SCANCODE_INSERT, 132},
      {SDL_SCANCODE_DELETE, 127},
  };
  for (const Case& c : cases) {
    queue_->Clear();
    OS_HandleEvent(Key(SDL_KEYDOWN, c.sc));
    OS_HandleEvent(Key(SDL_KEYDOWN, c.sc, 1));  // a repeat stays a press
    OS_HandleEvent(Key(SDL_KEYUP, c.sc));
    ASSERT_EQ(Count(), 3) << SDL_GetScancodeName(c.sc);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(Ev(i).type, INPUT_EVENT_KEY);
      EXPECT_EQ(Ev(i).value, c.key) << SDL_GetScancodeName(c.sc);
      EXPECT_EQ(Ev(i).state, i < 2 ? 1 : 0);
      EXPECT_EQ(Ev(i).time, 100u);
    }
  }
  // Keys beyond the table send nothing.
  queue_->Clear();
  OS_HandleEvent(Key(SDL_KEYDOWN, SDL_SCANCODE_F13));
  OS_HandleEvent(Key(SDL_KEYDOWN, SDL_SCANCODE_MUTE));
  EXPECT_EQ(Count(), 0);
}

// The argument has the layout of a Windows key message: the scan code from bit 16 up and the
// extended flag in bit 24. Code 0x41 shows that the flag alone can change the result.
TEST_F(Translate, TranslateKeyRules) {
  EXPECT_EQ(OS_TranslateKey(0x1Eu << 16), 97);
  EXPECT_EQ(OS_TranslateKey(200u << 16), 0);                // beyond the table
  EXPECT_EQ(OS_TranslateKey((0x41u << 16) | (1u << 24)), 164);  // 175 with the extended flag
  EXPECT_EQ(OS_TranslateKey(0x41u << 16), 175);
}

// The press alone queues nothing; the release supplies both halves, so the pair stays balanced.
TEST_F(Translate, PrintScreenSendsDownThenUpAtRelease) {
  OS_HandleEvent(Key(SDL_KEYDOWN, SDL_SCANCODE_PRINTSCREEN));
  EXPECT_EQ(Count(), 0);
  OS_HandleEvent(Key(SDL_KEYUP, SDL_SCANCODE_PRINTSCREEN));
  ASSERT_EQ(Count(), 2);
  EXPECT_EQ(Ev(0).value, 148);
  EXPECT_EQ(Ev(0).state, 1);
  EXPECT_EQ(Ev(1).value, 148);
  EXPECT_EQ(Ev(1).state, 0);
}

// A tick is worth 120, and an event is sent for each full 120 in one SDL event: 1.9 ticks are 228
// and give one. State 0 means up and 1 means down, and nothing is carried over to the next event.
TEST_F(Translate, WheelTicksBecomeOneEventPer120) {
  struct Case {
    float ticks;
    uint32_t direction;
    int events;
    int state;
  };
  const Case cases[] = {
      {2.0f, SDL_MOUSEWHEEL_NORMAL, 2, 0},   // delta 240
      {-1.0f, SDL_MOUSEWHEEL_NORMAL, 1, 1},  // delta -120
      {0.5f, SDL_MOUSEWHEEL_NORMAL, 0, 0},   // delta 60: the remainder is dropped
      {1.0f, SDL_MOUSEWHEEL_FLIPPED, 1, 1},  // the user's flip is honoured
      {1.9f, SDL_MOUSEWHEEL_NORMAL, 1, 0},
  };
  for (const Case& c : cases) {
    queue_->Clear();
    OS_HandleEvent(Wheel(c.ticks, 0, c.direction));
    ASSERT_EQ(Count(), c.events) << c.ticks;
    for (int i = 0; i < Count(); ++i) {
      EXPECT_EQ(Ev(i).type, INPUT_EVENT_WHEEL);
      EXPECT_EQ(Ev(i).value, 0);
      EXPECT_EQ(Ev(i).state, c.state);
      EXPECT_EQ(Ev(i).x, 10.0f);
      EXPECT_EQ(Ev(i).y, 700.0f);  // from the bottom
    }
  }
}

// The UTF-8 text is decoded to whole code points, so four bytes give one event with U+1F600, which
// is 128512. Backspace, tab, line ends and escape are left out.
TEST_F(Translate, TextBecomesCodePointsWithoutControlCharacters) {
  OS_HandleEvent(Text("\xF0\x9F\x98\x80"));  // one emoji, four bytes
  ASSERT_EQ(Count(), 1);
  EXPECT_EQ(Ev(0).type, INPUT_EVENT_CHAR);
  EXPECT_EQ(Ev(0).value, 128512);
  EXPECT_EQ(Ev(0).state, 1);

  queue_->Clear();
  OS_HandleEvent(Text("a\b\t\n\r\x1b\xC3\xA9"));
  ASSERT_EQ(Count(), 2);
  EXPECT_EQ(Ev(0).value, 'a');
  EXPECT_EQ(Ev(1).value, 0xE9);
}

// The whole text is checked before anything is sent: not even the valid letters in front of a bad
// byte get through. Each bad text adds one log line, hence six.
TEST_F(Translate, MalformedUtf8SendsNothingAndLogsOnce) {
  const char* bad[] = {
      "ab\xC3",              // cut short
      "\xC0\xAF",            // overlong
      "\xED\xA0\x80",        // an encoded surrogate
      "\xF4\x90\x80\x80",    // above U+10FFFF
      "x\xFFy",              // not a lead byte
      "\x80",                // continuation without lead
  };
  for (const char* text : bad) {
    queue_->Clear();
    OS_HandleEvent(Text(text));
    EXPECT_EQ(Count(), 0) << text;
  }
  EXPECT_EQ(CountOf(Log(), "malformed UTF-8"), 6);
}

// Feeds single UTF-16 units. A high half waits in pendingHighSurrogate until a low half completes
// it: 0xD83D and 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
TEST_F(Translate, Utf16SurrogateRule) {
  const std::string errorLine = "while waiting for the second part of the UTF16 surrogate";
  struct Case {
    std::vector<uint32_t> units;
    std::vector<int32_t> sent;
    int errors;
  };
  const Case cases[] = {
      {{0xD83D, 0xDE00}, {128512}, 0},
      {{0xDE00}, {}, 1},                        // a lone low surrogate makes nothing
      {{0xD83D, 'a'}, {'a'}, 1},                // the pair never completes
      {{0xD83D, 0xD83E, 0xDE00}, {0x1FA00}, 0},  // a second high one replaces the first
      {{0xD83D, 8, 0xDE00}, {128512}, 0},       // control characters are dropped before the rule
      {{'z', 13, 27}, {'z'}, 0},
  };
  int expectedErrors = 0;
  for (const Case& c : cases) {
    queue_->Clear();
    // Keeps a half left waiting by one case from joining the first unit of the next.
    g_OSWindow.pendingHighSurrogate = 0;
    for (uint32_t u : c.units) OS_OnCharUTF16(u, 1);
    ASSERT_EQ(Count(), static_cast<int>(c.sent.size()));
    for (size_t i = 0; i < c.sent.size(); ++i) EXPECT_EQ(Ev(static_cast<int>(i)).value, c.sent[i]);
    // The log is not emptied between cases, so the running total is compared.
    expectedErrors += c.errors;
    EXPECT_EQ(CountOf(Log(), errorLine), expectedErrors);
  }
  // 56832 is 0xDE00, the lone low half, and the 0 says that no high half was waiting.
  EXPECT_NE(Log().find("[Error] WndProc() received key 56832 while waiting for the second part of the UTF16 "
                       "surrogate 0\n"),
            std::string::npos);
}

// A key let go while another window has focus is never reported here, so it would seem held for
// good. The release is therefore made up when focus returns, and a wish to hide the cursor is
// carried out then as well.
TEST_F(Translate, RegainingFocusReleasesHeldKeys) {
  g_InputState.keyDown[119] = true;  // 'w' held when focus left
  OS_HandleEvent(Window(SDL_WINDOWEVENT_FOCUS_LOST));
  EXPECT_TRUE(g_OSWindow.inactive);
  EXPECT_EQ(Count(), 0);
  g_OSWindow.cursorHideWanted = true;
  OS_HandleEvent(Window(SDL_WINDOWEVENT_FOCUS_GAINED));
  EXPECT_FALSE(g_OSWindow.inactive);
  EXPECT_TRUE(g_OSWindow.cursorHidden);
  ASSERT_EQ(Count(), 1);
  EXPECT_EQ(Ev(0).type, INPUT_EVENT_KEY);
  EXPECT_EQ(Ev(0).value, 119);
  EXPECT_EQ(Ev(0).state, 0);
}

// A focus event that arrives while the window is minimised must not wake the input; one that
// follows the restore does.
TEST_F(Translate, FocusWhileMinimisedDoesNotActivate) {
  OS_HandleEvent(Window(SDL_WINDOWEVENT_FOCUS_LOST));
  OS_HandleEvent(Window(SDL_WINDOWEVENT_MINIMIZED));
  OS_HandleEvent(Window(SDL_WINDOWEVENT_FOCUS_GAINED));
  EXPECT_TRUE(g_OSWindow.inactive);
  OS_HandleEvent(Window(SDL_WINDOWEVENT_RESTORED));
  OS_HandleEvent(Window(SDL_WINDOWEVENT_FOCUS_GAINED));
  EXPECT_FALSE(g_OSWindow.inactive);
}

// While inactive, keys, text, mouse, wheel, fingers and drops are discarded, but a new size and a
// close request still work. The size has to get through because later positions are worked out
// from it.
TEST_F(Translate, InactiveWindowDropsAllInputButKeepsSizeAndClose) {
  OS_HandleEvent(Window(SDL_WINDOWEVENT_FOCUS_LOST));
  OS_HandleEvent(Key(SDL_KEYDOWN, SDL_SCANCODE_A));
  OS_HandleEvent(Text("a"));
  OS_HandleEvent(Motion(5, 5, 0, 10));
  OS_HandleEvent(Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT));
  OS_HandleEvent(Wheel(1.0f));
  OS_HandleEvent(Finger(SDL_FINGERDOWN, 1));
  OS_HandleEvent(Drop(SDL_DROPBEGIN));
  OS_HandleEvent(Drop(SDL_DROPFILE, "/tmp/x.cvm"));
  OS_HandleEvent(Drop(SDL_DROPCOMPLETE));
  EXPECT_EQ(Count(), 0);
  // The ignored finger must not occupy a slot either.
  EXPECT_FALSE(g_OSWindow.touchUsed[0]);

  OS_HandleEvent(Window(SDL_WINDOWEVENT_SIZE_CHANGED, 1600, 900));
  ASSERT_EQ(Count(), 1);
  EXPECT_EQ(Ev(0).type, INPUT_EVENT_RESIZE);
  EXPECT_EQ(Ev(0).x, 1600.0f);
  EXPECT_EQ(Ev(0).y, 900.0f);
  EXPECT_EQ(g_OSWindow.clientHeight, 900);

  EXPECT_FALSE(g_QuitRequested);
  OS_HandleEvent(Window(SDL_WINDOWEVENT_CLOSE));
  EXPECT_TRUE(g_QuitRequested);
}

// The first event repeats the size already on record and the second has width 0, so neither counts
// as a change.
TEST_F(Translate, ResizeOnlyOnARealChangeAndQuitSetsTheFlag) {
  OS_HandleEvent(Window(SDL_WINDOWEVENT_SIZE_CHANGED, 1280, 720));
  OS_HandleEvent(Window(SDL_WINDOWEVENT_SIZE_CHANGED, 0, 720));
  EXPECT_EQ(Count(), 0);
  OS_HandleEvent(Window(SDL_WINDOWEVENT_SIZE_CHANGED, 1280, 800));
  EXPECT_EQ(Count(), 1);
  SDL_Event quit = {};
  quit.type = SDL_QUIT;
  OS_HandleEvent(quit);
  EXPECT_TRUE(g_QuitRequested);
}

// There are four touch slots, and an event's value is the slot number plus one. Slots are found by
// finger id, so a slot needs its own used flag: id 0 is valid and cannot mean empty.
TEST_F(Translate, TouchSlotsFingerZeroAndAFifthFinger) {
  for (SDL_FingerID id = 0; id < 5; ++id) OS_HandleEvent(Finger(SDL_FINGERDOWN, id));
  ASSERT_EQ(Count(), 4);  // the fifth finger finds no slot
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Ev(i).type, INPUT_EVENT_BUTTON);
    EXPECT_EQ(Ev(i).value, i + 1);
    EXPECT_EQ(Ev(i).state, 1);
    EXPECT_EQ(Ev(i).x, 640.0f);
    EXPECT_EQ(Ev(i).y, 540.0f);
  }
  queue_->Clear();
  OS_HandleEvent(Finger(SDL_FINGERMOTION, 4));  // the ignored finger stays ignored
  OS_HandleEvent(Finger(SDL_FINGERUP, 4));
  EXPECT_EQ(Count(), 0);

  OS_HandleEvent(Finger(SDL_FINGERMOTION, 2, 0.25f, 0.5f));
  OS_HandleEvent(Finger(SDL_FINGERUP, 0));  // id 0 is a real finger
  ASSERT_EQ(Count(), 2);
  EXPECT_EQ(Ev(0).type, INPUT_EVENT_MOVE);
  // Finger 2 sits in the third slot. It moved to x = 0.25 * 1280 = 320 and y = 720 - 0.5 * 720 =
  // 360.
  EXPECT_EQ(Ev(0).value, 3);
  EXPECT_EQ(Ev(0).state, 1);
  EXPECT_EQ(Ev(0).x, 320.0f);
  EXPECT_EQ(Ev(0).y, 360.0f);
  EXPECT_EQ(Ev(1).type, INPUT_EVENT_BUTTON);
  EXPECT_EQ(Ev(1).value, 1);
  EXPECT_EQ(Ev(1).state, 0);

  queue_->Clear();
  OS_HandleEvent(Finger(SDL_FINGERDOWN, 9));  // takes the freed slot
  ASSERT_EQ(Count(), 1);
  EXPECT_EQ(Ev(0).value, 1);

  // Four fingers are still down at this point. The mode change queues its own event and frees all
  // the slots.
  OS_OnSlateModeChange(true);
  EXPECT_TRUE(g_OSWindow.slateMode);
  EXPECT_EQ(Ev(1).type, INPUT_EVENT_SLATE);
  EXPECT_EQ(Ev(1).state, 1);
  for (int i = 0; i < kNumTouchSlots; ++i) EXPECT_FALSE(g_OSWindow.touchUsed[i]);
}

TEST_F(Translate, MouseMovesButtonsAndTouchSynthesisedMouse) {
  // One move with two buttons held gives two events, one for each button: value 1 for left and 2
  // for right. A move with no button held gives a single event with value 0.
  OS_HandleEvent(Motion(100, 20, SDL_BUTTON_LMASK | SDL_BUTTON_RMASK, 50));
  OS_HandleEvent(Motion(101, 20, 0, 50));  // same millisecond still counts
  OS_HandleEvent(Motion(102, 20, 0, 40));  // older than the mark: stale
  ASSERT_EQ(Count(), 3);
  EXPECT_EQ(Ev(0).type, INPUT_EVENT_MOVE);
  EXPECT_EQ(Ev(0).value, 1);
  EXPECT_EQ(Ev(0).state, 1);
  EXPECT_EQ(Ev(0).y, 700.0f);
  EXPECT_EQ(Ev(0).time, 50u);
  EXPECT_EQ(Ev(1).value, 2);
  EXPECT_EQ(Ev(2).value, 0);
  EXPECT_EQ(Ev(2).state, 0);
  EXPECT_EQ(Ev(2).x, 101.0f);

  queue_->Clear();
  OS_HandleEvent(Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT));
  OS_HandleEvent(Button(SDL_MOUSEBUTTONUP, SDL_BUTTON_MIDDLE));
  // The extra button is not translated, so three events in leave two in the queue.
  OS_HandleEvent(Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_X1));
  ASSERT_EQ(Count(), 2);
  EXPECT_EQ(Ev(0).value, 1);
  EXPECT_EQ(Ev(0).state, 1);
  EXPECT_EQ(Ev(0).x, 30.0f);
  EXPECT_EQ(Ev(0).y, 700.0f);
  EXPECT_EQ(Ev(1).value, 3);
  EXPECT_EQ(Ev(1).state, 0);

  // Mouse events made from touch: moves, wheel and the left button are ignored.
  queue_->Clear();
  OS_HandleEvent(Motion(5, 5, SDL_BUTTON_LMASK, 60, SDL_TOUCH_MOUSEID));
  OS_HandleEvent(Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, SDL_TOUCH_MOUSEID));
  OS_HandleEvent(Wheel(1.0f, SDL_TOUCH_MOUSEID));
  EXPECT_EQ(Count(), 0);
  // The right button is the exception and still gets through when it comes from a touch.
  OS_HandleEvent(Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, SDL_TOUCH_MOUSEID));
  EXPECT_EQ(Count(), 1);
}

// Paths are collected between begin and complete and sent as one comma-separated text. A path that
// contains a comma would split wrongly and the 600-letter one is too long, so both are skipped and
// logged while the rest still arrive.
TEST_F(Translate, DroppedFilesJoinIntoOneEvent) {
  const std::string longPath = "/" + std::string(600, 'p');
  OS_HandleEvent(Drop(SDL_DROPBEGIN));
  OS_HandleEvent(Drop(SDL_DROPFILE, "/maps/a.cvm"));
  OS_HandleEvent(Drop(SDL_DROPFILE, "/maps/with,comma.dds"));
  OS_HandleEvent(Drop(SDL_DROPFILE, longPath.c_str()));
  OS_HandleEvent(Drop(SDL_DROPFILE, "/maps/b_spec.dds"));
  EXPECT_EQ(Count(), 0);
  OS_HandleEvent(Drop(SDL_DROPCOMPLETE));
  ASSERT_EQ(Count(), 1);
  EXPECT_EQ(Ev(0).type, INPUT_EVENT_DROP);
  EXPECT_EQ(Ev(0).value, 0);
  EXPECT_EQ(Ev(0).time, 0u);
  EXPECT_STREQ(Ev(0).Text(), "/maps/a.cvm,/maps/b_spec.dds");
  // The stored length includes the terminator: 11 + 1 + 16 characters and one more make 29.
  EXPECT_EQ(Ev(0).extra[1], strlen("/maps/a.cvm,/maps/b_spec.dds") + 1);
  EXPECT_EQ(CountOf(Log(), "dropped file skipped"), 2);

  // A drop with nothing usable sends nothing.
  queue_->Clear();
  OS_HandleEvent(Drop(SDL_DROPBEGIN));
  OS_HandleEvent(Drop(SDL_DROPFILE, "a,b"));
  OS_HandleEvent(Drop(SDL_DROPCOMPLETE));
  EXPECT_EQ(Count(), 0);
}

// The window may have no queue at all. Input then goes nowhere, yet closing must still work
// because it sets a flag instead of queueing an event.
TEST_F(Translate, NoQueueDropsInputButCloseStillQuits) {
  g_OSWindow.inputQueue = nullptr;
  OS_HandleEvent(Key(SDL_KEYDOWN, SDL_SCANCODE_A));
  OS_HandleEvent(Drop(SDL_DROPFILE, "/x"));
  OS_HandleEvent(Window(SDL_WINDOWEVENT_CLOSE));
  EXPECT_TRUE(g_QuitRequested);
  // Count() reads the fixture's own queue, which still exists although the window no longer points
  // to it.
  EXPECT_EQ(Count(), 0);
}

// Global because the closer is a plain function without arguments and has nowhere else to keep its
// count.
int g_CloserCalls = 0;
void CountingCloser() { ++g_CloserCalls; }

// Cleanup may run twice. Both runs write their log lines, but the closer is called only by the
// first, and the window record ends up windowed.
TEST_F(Translate, CleanupEndsTheLogWindowOnce) {
  OS_SetLogWindowCloser(&CountingCloser);
  OS_Cleanup();
  OS_Cleanup();
  EXPECT_EQ(g_CloserCalls, 1);
  const std::string log = Log();
  EXPECT_EQ(CountOf(log, "Cleaning up ...\n"), 2);
  EXPECT_EQ(CountOf(log, "done cleaning up !\n"), 2);
  EXPECT_TRUE(g_OSWindow.windowed);
  EXPECT_FALSE(g_OSWindow.fullScreen);
}
}  // namespace
