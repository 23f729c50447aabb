// Buttons, check boxes and edit boxes driven through the input queue and the
// manager, as the client's frame feeds them, on the null GL.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <map>
#include <string>
#include <vector>

#include "client/game_client.h"
#include "client/gui/gui_events.h"
#include "client/gui/gui_controls.h"
#include "client/gui/guimanager.h"
#include "client/render/renderinstance.h"
#include "core/eventsystem.h"
#include "platform/inputqueue.h"
#include "render/render_test_support.h"

using GUI::Button;
using GUI::Checkbox;
using GUI::Editbox;
using GUI::Item;

namespace {

// Runs GUI controls without a window and compares exactly what they report. The fixture swaps
// sound and text measuring for hooks with predictable results, builds a control from a short XML
// string under one root, then feeds it made-up input a frame at a time. Triggered actions and
// capture events land in a recorder and sounds in this list; both keep growing through a test, so
// a test clears them just before the step it judges. An action event is recorded once its id has
// been given a name, which also registers the recorder for it.
std::vector<std::pair<uint32_t, int32_t>> g_Sounds;
void RecordSound(uint32_t hash, int32_t owner) { g_Sounds.emplace_back(hash, owner); }

// Each line 20 high, each byte 10 wide.
void Measure(uint32_t, const char*, int32_t length, int32_t* w, int32_t* h) {
  *w = 10 * length;
  *h = 20;
}

// Records the fixture's TriggerEvent actions by name, and the senders of
// the input capture and release.
struct Recorder : IEventConsumer {
  // Event id to the label a test expects in `seen`; an id without a label is recorded as its
  // number.
  std::map<uint32_t, std::string> names;
  std::vector<std::string> seen;
  // Kept apart from `seen`, so starting or ending an edit does not disturb the action sequences
  // that tests compare.
  std::vector<std::pair<uint32_t, Item*>> captures;
  bool OnEvent(uint32_t id, void* parameters) override {
    if (id == GUI_CAPTURE_INPUT || id == GUI_RELEASE_INPUT) {
      // For these two events the parameter points to a variable holding the sender, not to the
      // sender itself, hence the extra dereference. A null parameter is recorded as a null sender.
      captures.emplace_back(id, parameters ? *static_cast<Item**>(parameters) : nullptr);
      return true;
    }
    // `count` is asked first because indexing the map with an unknown id would insert an empty
    // name.
    seen.push_back(names.count(id) ? names[id] : std::to_string(id));
    return true;
  }
};

// Base of the three groups of tests below: it owns the manager and the recorder and turns GUI
// coordinates into the window coordinates that input events carry.
class GuiControlsTest : public rendertest::NullEngineTest {
 protected:
  void SetUp() override {
    NullEngineTest::SetUp();
    // The list is global and outlives a test, so sounds of the previous one must go before any are
    // counted.
    g_Sounds.clear();
    GUI::SetPlaySoundHook(&RecordSound);
    // With this hook text size is plain arithmetic: "Hello" is 5 bytes, so 50 wide and 20 high.
    GUI::SetMeasureText(&Measure);
    // The event table gets its size before the loop below registers consumers by event id.
    g_EventSystem.SetNumEvents(GUI_EVENT_COUNT);
    for (uint32_t e : {GUI_CAPTURE_INPUT, GUI_RELEASE_INPUT}) {
      // The manager has to receive these too: an edit box becomes the top modal item by way of the
      // capture event and stops being it by the release.
      g_EventSystem.RegisterConsumer(&manager, e);
      g_EventSystem.RegisterConsumer(&recorder, e);
    }
    // Same size as the viewport below, so one GUI unit is one window pixel and the GUI origin
    // falls on the window's centre.
    manager.configWidth = 1280;
    manager.configHeight = 720;
    manager.root = new Item;
    manager.root->SetName("root");
    manager.SetViewport(0, 0, 1280, 720);
    // Pointer, key and button states are shared by all queues, so a button left held by one test
    // would otherwise reach the next.
    InputQueue::ResetPointers();
    InputQueue::ClearKeyStates();
    g_InputState.buttonsHeld = 0;
  }
  void TearDown() override {
    // The items go first, while the hooks and the engine set up for them are still in place.
    manager.Clear();
    GUI::SetPlaySoundHook(nullptr);
    GUI::SetMeasureText(nullptr);
    NullEngineTest::TearDown();
  }

  // Names a fixture event so the recorder can tell it.
  void Name(uint32_t event, const char* name) {
    recorder.names[event] = name;
    g_EventSystem.RegisterConsumer(&recorder, event);
  }
  // Reads one element into an item under the root, its targets resolved.
  template <class T>
  T* Add(const std::string& xml) {
    tinyxml2::XMLDocument doc;
    EXPECT_EQ(doc.Parse(xml.c_str()), tinyxml2::XML_SUCCESS) << xml;
    T* item = new T;
    // The parent is set before loading, so it is already known while the element is read; joining
    // the root's children follows after.
    item->parent = manager.root;
    item->LoadFromXML(doc.FirstChildElement());
    manager.root->AddChild(item);
    // Names are looked up from the root at this moment, so a control that others target is added
    // before them, as the check box named Box is before its clickers.
    item->ResolveActionTargets(manager.root, manager.root);
    // Lays the new item out with no time passing, so its size can be checked without advancing any
    // timer.
    manager.UpdateLayout(0);
    return item;
  }

  // One client frame of input: the queue, the key rings, the layout, the GUI.
  bool Frame(const std::vector<sInputEvent>& events = {}, int32_t ms = 16) {
    // The queue lasts one call, but what it updates does not: a button pressed in one frame is
    // still held in the next, which is what makes drags possible.
    InputQueue queue;
    for (const sInputEvent& e : events) queue.AddEvent(e.type, e.value, e.state, 0, e.x, e.y);
    queue.ProcessEvents();
    GameClient::ReadKeyEvents(queue);
    manager.UpdateLayout(ms);
    // Input is judged last, against the layout just updated and the keys just read.
    return manager.ProcessInput();
  }
  // GUI coordinates start at the centre of the 1280 by 720 window, so half of each is added:
  // Move(300, 0) arrives at window point 940, 360.
  static sInputEvent Move(float gx, float gy) { return {INPUT_EVENT_MOVE, 0, 0, gx + 640, gy + 360, 0, 0, {0, 0}}; }
  // The event carries its own position, so a release can be sent away from the control that was
  // pressed.
  static sInputEvent Press(float gx, float gy, bool down) {
    return {INPUT_EVENT_BUTTON, 1, down ? 1 : 0, gx + 640, gy + 360, 0, 0, {0, 0}};
  }
  // Sends the key going down; no release follows.
  static sInputEvent Key(int32_t key) { return {INPUT_EVENT_KEY, key, 1, 0, 0, 0, 0, {0, 0}}; }
  // The code point travels in the value field as it is, so surrogates and values beyond Unicode
  // can be sent on purpose.
  static sInputEvent Char(uint32_t c) { return {INPUT_EVENT_CHAR, int32_t(c), 0, 0, 0, 0, 0, {0, 0}}; }
  // Over the point, press, release.
  void Click(float gx, float gy) {
    // Three separate frames, so hover, press and release are each seen by the manager in turn.
    Frame({Move(gx, gy)});
    Frame({Press(gx, gy, true)});
    Frame({Press(gx, gy, false)});
  }
  // Puts all characters into a single frame, as a paste would; more than 16 need further frames to
  // arrive.
  void Type(const std::vector<uint32_t>& chars) {
    std::vector<sInputEvent> events;
    for (uint32_t c : chars) events.push_back(Char(c));
    Frame(events);
  }
  int Plays(const char* sound, const Item* owner = nullptr) const {
    int n = 0;
    // Adds one for each record with this sound's hash; without an owner the sounds of all items
    // count.
    for (const auto& s : g_Sounds) n += s.first == Utils::HashName(sound) && (!owner || s.second == int32_t(owner->id));
    return n;
  }
  // Returns the first sprite the item draws, which tells which look is showing; null if it draws
  // none.
  RenderInstance2D* DrawnSprite(Item* item) {
    Array<GUI::sDrawCommand> list;
    item->Render(list);
    for (const GUI::sDrawCommand& c : list)
      if (c.sprite) return c.sprite;
    return nullptr;
  }

  GUIManager manager;
  Recorder recorder;
};

// The two actions use unrelated page events merely as markers: CLOSED reports OnClick and OPENED
// reports OnCursorUp. Each look has its own texture, so the sprite drawn identifies it.
constexpr const char* kLooks =
    "<RenderObject2D texture='data/textures/gui/button.tga' sizeX='200' sizeY='40'/>"
    "<OnHover><RenderObject2D texture='data/textures/gui/button_hover.tga' sizeX='200' sizeY='40'/></OnHover>"
    "<OnClick><RenderObject2D texture='data/textures/gui/button_pressed.tga' sizeX='200' sizeY='40'/>"
    "<Action type='TriggerEvent' target='GUI_GAME_MISSIONSELECT_PAGE_CLOSED'/></OnClick>"
    "<OnCursorUp><Action type='TriggerEvent' target='GUI_GAME_MISSIONSELECT_PAGE_OPENED'/></OnCursorUp>";

// ---------------------------------------------------------------- buttons

TEST_F(GuiControlsTest, APressDraggedOffNeverClicksAndDraggingBackShowsThePressedLook) {
  Name(GUI_GAME_MISSIONSELECT_PAGE_OPENED, "up");
  Name(GUI_GAME_MISSIONSELECT_PAGE_CLOSED, "click");
  Button* b = Add<Button>(std::string("<Button name='B'>") + kLooks + "</Button>");
  ASSERT_EQ(b->sizeX, 200);  // from the normal look's sprite
  ASSERT_TRUE(b->sprites[0] && b->sprites[1] && b->sprites[2]);

  Frame({Move(0, 0)});
  EXPECT_EQ(b->state, Button::STATE_HOVER);
  EXPECT_EQ(DrawnSprite(b), b->sprites[1]);
  EXPECT_EQ(Plays("gui_hover", b), 1);
  Frame({Press(0, 0, true)});
  EXPECT_TRUE(b->pressedFlag);
  EXPECT_EQ(DrawnSprite(b), b->sprites[2]);
  // The click sound belongs to the press, not to the completed click: it has played although
  // nothing has been released yet.
  EXPECT_EQ(Plays("gui_click", b), 1);

  // The button is 200 wide around the centre, so it ends at 100 and 300 lies well outside.
  Frame({Move(300, 0)});  // off, still held
  EXPECT_EQ(b->state, Button::STATE_HOVER);
  Frame({Move(10, 0)});  // back on: pressed again, no hover sound while pressed
  EXPECT_EQ(DrawnSprite(b), b->sprites[2]);
  EXPECT_EQ(Plays("gui_hover", b), 1);

  Frame({Move(300, 0)});
  Frame({Press(300, 0, false)});
  // Letting go outside still runs OnCursorUp but not OnClick; the press is then forgotten and the
  // normal look returns.
  EXPECT_EQ(recorder.seen, (std::vector<std::string>{"up"}));
  EXPECT_EQ(b->state, Button::STATE_NORMAL);
  EXPECT_FALSE(b->pressedFlag);
  EXPECT_EQ(DrawnSprite(b), b->sprites[0]);

  Click(0, 0);
  // The first "up" is from the abandoned drag; a full click adds OnCursorUp first and OnClick
  // after it.
  EXPECT_EQ(recorder.seen, (std::vector<std::string>{"up", "up", "click"}));
  EXPECT_EQ(b->state, Button::STATE_HOVER);
  // One hover sound from the first entry and one from this click's move; dragging back on while
  // pressed added none.
  EXPECT_EQ(Plays("gui_hover", b), 2);
  EXPECT_EQ(Plays("gui_click", b), 2);
}

TEST_F(GuiControlsTest, SizesAndLookFallbacks) {
  // Each dimension is settled separately: an explicit size wins, then the normal look's sprite,
  // then the text. In the third case the width is the given 90 and the height the sprite's 16,
  // while the 30 by 30 hover sprite changes nothing.
  struct Case {
    const char* xml;
    int w, h;
    bool hoverSprite;  // the hover look draws a sprite of its own
  } const kCases[] = {
      {"<Button><ButtonText text='Hello'/></Button>", 50, 20, false},  // text only: the text's size
      {"<Button><RenderObject2D texture='data/textures/gui/button.tga' sizeX='64' sizeY='16'/>"
       "<ButtonText text='Hello'/></Button>",
       64, 16, false},
      {"<Button sizeX='90'><RenderObject2D texture='data/textures/gui/button.tga' sizeX='64' sizeY='16'/>"
       "<OnHover><RenderObject2D texture='data/textures/gui/button_hover.tga' sizeX='30' sizeY='30'/></OnHover></Button>",
       90, 16, true},
      {"<Button sizeX='12' sizeY='8'><ButtonText text='Hello'/></Button>", 12, 8, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.xml);
    Button* b = Add<Button>(c.xml);
    EXPECT_EQ(b->sizeX, c.w);
    EXPECT_EQ(b->sizeY, c.h);
    // Set by hand, so the choice of look is tested without any cursor movement.
    b->state = Button::STATE_HOVER;
    EXPECT_EQ(b->LookSprite() != b->sprites[0], c.hoverSprite);
    EXPECT_EQ(b->LookText(), b->texts[0]);  // no hover text: the normal one
    manager.DestroyItem(b);
  }
}

// ---------------------------------------------------------------- check boxes

// Each state button reports its own actions as "U.*" and "C.*".
std::string StateButton(const char* element, int first, int size, bool hidden) {
  static const char* const kEvents[] = {"OnCursorUp", "OnClick", "OnClose", "OnOpen", "OnHover", "OnHoverEnd"};
  std::string xml = std::string("<") + element + (hidden ? " hidden='true'" : "") + " sizeX='" + std::to_string(size) +
                    "' sizeY='" + std::to_string(size) + "'>";
  // Event i of the list gets the name at first + i, so 11 covers names 11 to 16 and 17 covers 17
  // to 22. The order must match the suffixes in the check box fixture.
  for (int i = 0; i < 6; ++i)
    xml += std::string("<") + kEvents[i] + "><Action type='TriggerEvent' target='" + g_GUIEventNames[first + i] +
           "'/></" + kEvents[i] + ">";
  return xml + "</" + element + ">";
}

class GuiCheckboxTest : public GuiControlsTest {
 protected:
  void SetUp() override {
    GuiControlsTest::SetUp();
    static const char* const kSuffix[] = {"up", "click", "close", "open", "hover", "hoverEnd"};
    for (int i = 0; i < 6; ++i) {
      // Uses the same two starting numbers as AddBox, so event 12 reads "U.click" and event 18
      // "C.click".
      Name(uint32_t(11 + i), (std::string("U.") + kSuffix[i]).c_str());
      Name(uint32_t(17 + i), (std::string("C.") + kSuffix[i]).c_str());
    }
  }
  // The state buttons differ in size, 20 unchecked and 30 checked, so the box's own size shows
  // which of them is in use.
  Checkbox* AddBox(const char* attributes) {
    return Add<Checkbox>(std::string("<Checkbox name='Box' ") + attributes + ">" +
                         StateButton("UncheckedState", 11, 20, true) +
                         StateButton("CheckedState", 17, 30, false) + "</Checkbox>");
  }
};

TEST_F(GuiCheckboxTest, DefaultStateTable) {
  struct Case {
    const char* attributes;
    int state;
    std::vector<std::string> loadActions;
  } const kCases[] = {
      {"", 1, {}},  // no state change at all
      {"defaultState='UncheckedState'", 0, {"C.close", "U.open"}},
      {"defaultState='uncheckedstate'", 1, {"C.close", "C.open"}},  // exactly that word, case included
      {"defaultState='CheckedState'", 1, {"C.close", "C.open"}},
      {"defaultState='no'", 1, {"C.close", "C.open"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.attributes);
    // Cleared before the box is made, since the actions under test run while it loads.
    recorder.seen.clear();
    Checkbox* box = AddBox(c.attributes);
    EXPECT_EQ(box->state, c.state);
    EXPECT_EQ(recorder.seen, c.loadActions);
    EXPECT_EQ(box->sizeX, c.state ? 30 : 20);  // the shown state button's size
    EXPECT_EQ(box->Current(), box->stateButtons[c.state]);
    // Both state buttons carry the box's name.
    EXPECT_EQ(box->stateButtons[0]->name.hash, box->name.hash);
    EXPECT_EQ(box->stateButtons[1]->name.hash, box->name.hash);
    manager.DestroyItem(box);
  }
}

TEST_F(GuiCheckboxTest, AClickTogglesWhileCheckActionsRunTheLeavingButtonsActions) {
  Checkbox* box = AddBox("origin='0 0'");
  // Makes a button whose click runs the given action on Box. At 40 wide and 200 apart the three
  // neither overlap each other nor cover the box.
  auto clicker = [&](const char* name, const char* action, int x) {
    Add<Button>(std::string("<Button name='") + name + "' origin='" + std::to_string(x) +
                " 200' sizeX='40' sizeY='40'><OnClick><Action type='" + action + "' target='Box'/></OnClick></Button>");
  };
  clicker("CheckIt", "Check", -200);
  clicker("UncheckQuietly", "Uncheck_WithoutActions", 0);
  clicker("CheckQuietly", "Check_WithoutActions", 200);

  Frame({Move(0, 0)});
  Frame({Press(0, 0, true)});
  // Cleared between press and release, so the list holds just what letting go causes.
  recorder.seen.clear();
  g_Sounds.clear();
  Frame({Press(0, 0, false)});
  EXPECT_EQ(box->state, 0);
  // The checked button finishes its click before it is hidden; the unchecked one then appears
  // under the resting cursor and is hovered at once, without a move.
  EXPECT_EQ(recorder.seen, (std::vector<std::string>{"C.up", "C.click", "C.close", "U.open", "U.hover"}));
  EXPECT_EQ(Plays("gui_hover"), 1);  // the new state button is hovered

  struct Step {
    const char* clicker;
    float x;
    int state;
    std::vector<std::string> actions;
  } const kSteps[] = {
      // A change with actions: the leaving button's OnCursorUp (never its OnClick) and OnHoverEnd.
      {"CheckIt", -200, 1, {"U.close", "U.up", "U.hoverEnd", "C.open"}},
      {"CheckIt", -200, 1, {"C.close", "C.open"}},  // no change: hidden and shown
      {"UncheckQuietly", 0, 0, {"C.close", "U.open"}},
      {"CheckQuietly", 200, 1, {"U.close", "C.open"}},
  };
  for (const Step& s : kSteps) {
    SCOPED_TRACE(s.clicker);
    // Moves onto the clicker first, so that actions caused by the cursor leaving its last place
    // are cleared away before the click is judged.
    Frame({Move(s.x, 200)});
    recorder.seen.clear();
    Click(s.x, 200);
    EXPECT_EQ(box->state, s.state);
    EXPECT_EQ(recorder.seen, s.actions);
  }
}

TEST_F(GuiCheckboxTest, TooltipsAndCallbacksReachTheStateButtons) {
  Checkbox* box = Add<Checkbox>(
      "<Checkbox name='Box' tooltip='own'><UncheckedState tooltip='off'/><CheckedState/></Checkbox>");
  EXPECT_STREQ(box->GetTooltip(), "own");  // the checked button has none
  // Once the state changes, the tooltip of the button now shown takes precedence over the box's
  // own.
  box->SetState(0, false);
  EXPECT_STREQ(box->GetTooltip(), "off");
  GUI::sCallback cb;
  cb.value = 7;
  // Name and callback are handed down to both state buttons, the hidden one included, so they hold
  // after a later toggle.
  box->SetCallback(cb, true);
  EXPECT_EQ(box->stateButtons[0]->GetCallback().value, 7);
  EXPECT_EQ(box->stateButtons[1]->GetCallback().value, 7);
  box->SetName("Renamed");
  EXPECT_EQ(box->stateButtons[1]->name.hash, Utils::HashName("Renamed"));
}

// ---------------------------------------------------------------- edit boxes

constexpr const char* kFrame =
    "<RenderObject2D texture='data/textures/gui/editbox.tga' sizeX='300' sizeY='40'/>"
    "<TextFormat text='' align='l' textColor='808080'/>"
    "<Cursor><RenderObject2D texture='data/textures/gui/caret.tga' sizeX='2' sizeY='20'/></Cursor>";

class GuiEditboxTest : public GuiControlsTest {
 protected:
  Editbox* AddBox(const std::string& attributes) {
    Editbox* box = Add<Editbox>("<Editbox name='Edit' " + attributes + " focusedTextColor='FFFF00'>" + kFrame +
                                "</Editbox>");
    // The box lies at the centre, so this click lands on it and starts editing; characters typed
    // afterwards go to it.
    Click(0, 0);
    EXPECT_TRUE(box->editing);
    return box;
  }
};

TEST_F(GuiEditboxTest, TheFilterTable) {
  struct Case {
    const char* attributes;
    uint32_t typed;
    const char* text;  // "" when refused
  } const kCases[] = {
      {"acceptLetters='false'", '7', "7"},
      {"acceptLetters='false'", 0xFF17, "\xEF\xBC\x97"},  // full-width seven
      {"acceptLetters='false'", '-', "-"},
      {"acceptLetters='false'", '.', "."},
      {"acceptLetters='false'", 'a', ""},
      {"acceptLetters='false'", ' ', ""},
      {"acceptLetters='false' acceptNumbers='false'", '7', ""},  // digits then need letters
      {"acceptNumbers='false'", '7', "7"},
      {"", 'a', "A"},
      {"", 0xE9, "\xC3\x89"},  // e acute upper-cased through the Unicode mapping
      {"forceUppercase='false'", 0xE9, "\xC3\xA9"},
      {"acceptLetters='false'", 0x1F600, "\xF0\x9F\x98\x80"},  // above the 16-bit range: unchanged
      {"", 0xD800, ""},                                      // a lone surrogate
      {"", 0x110000, ""},                                    // no code point
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.attributes) + " " + std::to_string(c.typed));
    Editbox* box = AddBox(c.attributes);
    Type({c.typed});
    EXPECT_STREQ(box->GetText(), c.text);
    // Removed before the next case, which places its box at the same spot and clicks there.
    manager.DestroyItem(box);
  }
}

TEST_F(GuiEditboxTest, LimitsCountBytesAndBackspaceTakesWholeCharacters) {
  Editbox* box = AddBox("maxCharacters='4'");
  Type({'a', 'b'});
  // Two bytes are in already, so C and D fill the limit of four and E is refused.
  Type({'c', 'd', 'e'});
  EXPECT_STREQ(box->GetText(), "ABCD");
  Frame({Key(8)});
  EXPECT_STREQ(box->GetText(), "ABC");
  Type({0xE9});  // 2 bytes after 3: over the limit
  EXPECT_STREQ(box->GetText(), "ABC");
  // Code 127 deletes backwards just as 8 does: three presses empty "ABC".
  for (int i = 0; i < 3; ++i) Frame({Key(127)});
  Type({0x20AC, 0x20AC});  // an empty text takes its first character unchecked
  // The euro sign takes 3 bytes, so a second would make 6 against a limit of 4 and is refused.
  EXPECT_STREQ(box->GetText(), "\xE2\x82\xAC");
  EXPECT_EQ(box->text->sizeX, 30);  // measured again: 3 bytes
  Frame({Key(8)});
  EXPECT_STREQ(box->GetText(), "");
  EXPECT_EQ(box->text->sizeX, 0);

  // Malformed text stops at its start; the formatted text's 2047 bytes are never cut.
  box->text->SetText("\x80\x80");
  // Both bytes are continuation bytes with no lead byte before them, so the search for the
  // character's start runs to the beginning of the text and removes both.
  Frame({Key(8)});
  EXPECT_STREQ(box->GetText(), "");
  // Lifts the box's own limit, leaving the 2047 bytes of the formatted text as the one that
  // counts.
  box->maxCharacters = 0xFFFFFFFFu;
  box->text->SetText(std::string(2046, 'x').c_str());
  // From 2046 bytes, the two-byte letter would reach 2048 and is refused whole; Y then fits
  // exactly at 2047 and Z does not.
  Type({0xE9, 'y', 'z'});
  EXPECT_EQ(std::string(box->GetText()), std::string(2046, 'x') + "Y");
}

TEST_F(GuiEditboxTest, AFrameReadsSixteenCharactersAndTheRestOfAPasteFollowsInOrder) {
  Editbox* box = AddBox("forceUppercase='false'");
  const std::string pasted = "a-long-call-sign-pasted";  // 23 in one frame
  std::vector<uint32_t> chars(pasted.begin(), pasted.end());
  Type(chars);
  EXPECT_EQ(std::string(box->GetText()), pasted.substr(0, 16));
  // No new input: the 7 characters left from the 23 come from what was kept after the first frame.
  Frame();
  EXPECT_EQ(std::string(box->GetText()), pasted);
  // One more empty frame shows that nothing is read twice.
  Frame();
  EXPECT_EQ(std::string(box->GetText()), pasted);
}

TEST_F(GuiEditboxTest, EnterReleasesTheInputWithTheBoxAsSenderAndClicks) {
  Editbox* box = AddBox("");
  EXPECT_EQ(manager.GetTopModalItem(), box);
  ASSERT_EQ(recorder.captures.size(), 1u);
  EXPECT_EQ(recorder.captures[0], std::make_pair(uint32_t(GUI_CAPTURE_INPUT), static_cast<Item*>(box)));
  EXPECT_NE(box->focusedTextColor, box->normalTextColor);
  EXPECT_EQ(box->text->color, box->focusedTextColor);
  // Drops the sounds made by clicking into the box, so the one counted below comes from Enter.
  g_Sounds.clear();
  Frame({Key(13)});
  EXPECT_FALSE(box->editing);
  ASSERT_EQ(recorder.captures.size(), 2u);
  EXPECT_EQ(recorder.captures[1], std::make_pair(uint32_t(GUI_RELEASE_INPUT), static_cast<Item*>(box)));
  EXPECT_EQ(manager.GetModalCount(), 0);
  EXPECT_EQ(Plays("gui_click", box), 1);
  EXPECT_EQ(box->text->color, box->normalTextColor);
  // Escape and hiding stop editing too.
  Click(0, 0);
  Frame({Key(27)});
  EXPECT_FALSE(box->editing);
  Click(0, 0);
  // Hiding has to release the input as well, or an invisible box would remain the top modal item.
  box->Hide();
  EXPECT_FALSE(box->editing);
  EXPECT_EQ(manager.GetModalCount(), 0);
}

TEST_F(GuiEditboxTest, TheCaretShowsHalfASecondAndHidesForAFifth) {
  Editbox* box = AddBox("");
  Type({'a', 'b'});
  // 10 ms steps from a known phase: the timer just reset to its full 500.
  while (!(box->blinkTimer == Editbox::kCaretShownMs)) manager.UpdateLayout(10);
  std::vector<std::pair<bool, int>> runs;  // shown or not, for how long
  for (int t = 0; t < 1400; t += 10) {
    Array<GUI::sDrawCommand> list;
    box->Render(list);
    bool caret = false;
    // The box's frame is a sprite too, so the caret is recognised by its own sprite pointer.
    for (const GUI::sDrawCommand& c : list) caret |= c.sprite && c.sprite == box->caret->sprite;
    // Neighbouring samples that agree are merged into one run, each sample standing for 10 ms.
    if (runs.empty() || runs.back().first != caret)
      runs.emplace_back(caret, 10);
    else
      runs.back().second += 10;
    manager.UpdateLayout(10);
  }
  ASSERT_GE(runs.size(), 3u);
  // The samples at 500 down to 10 make 50 steps, or 500 ms; those from 0 down to -200 make 21, or
  // 210 ms.
  EXPECT_EQ(runs[0], std::make_pair(true, 500));
  EXPECT_EQ(runs[1], std::make_pair(false, 210));  // below -200, so one step more
  EXPECT_EQ(runs[2].first, true);
  // The caret stands right after the text.
  float ox = 0, oy = 0;
  box->text->GetTextOrigin(&ox, &oy);
  // The text is "AB", two bytes of 10 each, so the caret is 20 to the right of the text's origin.
  EXPECT_FLOAT_EQ(box->caret->position[0], ox + 20.0f);
  EXPECT_FLOAT_EQ(box->caret->position[1], box->position[1]);
}

}  // namespace
