// The manager on fixture GUI files: loading, batches, the modal stack, input
// routing through the input queue, GUI sizes; and texts broken into lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "client/gui/gui_widgets.h"
#include "client/render/font.h"
#include "client/gui/gui_events.h"
#include "client/gui/gui_slider.h"
#include "client/gui/guimanager.h"
#include "core/eventsystem.h"
#include "core/filemanager.h"
#include "platform/inputqueue.h"
#include "core/net_test_support.h"
#include "harness/bm2_test.h"

using GUI::Item;

namespace {
using nettest::ErrorBoxRecorder;
using nettest::LogCapture;

std::vector<uint32_t> g_Sounds;
void RecordSound(uint32_t hash, int32_t) { g_Sounds.push_back(hash); }

// A data folder holding only the fixture GUI files, as the install folder.
class GuiManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    dir = bm2test::TempDir() + "/gui_install";
    const std::string src = bm2test::SourceDir() + "/tests/fixtures/gui/";
    for (const char* f : {"_config.xml", "a_panels.xml", "not_gui.xml"})
      ASSERT_TRUE(bm2test::WriteFile(dir + "/data/gui/" + f, bm2test::ReadFile(src + f)));
    ASSERT_EQ(chdir(dir.c_str()), 0);
    g_FileManager->Init();
    g_Sounds.clear();
    GUI::SetPlaySoundHook(&RecordSound);
    InputQueue::ResetPointers();
    g_InputState.buttonsHeld = 0;
  }
  void TearDown() override {
    GUI::SetPlaySoundHook(nullptr);
    Item::s_MarginX = Item::s_MarginY = 0.0f;
  }
  // One frame: the events through the landed queue, then the GUI's input.
  bool Frame(const std::vector<sInputEvent>& events) {
    InputQueue queue;
    for (const sInputEvent& e : events) queue.AddEvent(e.type, e.value, e.state, 0, e.x, e.y);
    queue.ProcessEvents();
    manager.UpdateLayout(16);
    return manager.ProcessInput();
  }
  // Window pixels of a GUI point (viewport 1280 x 720 at the origin).
  static sInputEvent Move(float gx, float gy) { return {INPUT_EVENT_MOVE, 0, 0, gx + 640, gy + 360, 0, 0, {0, 0}}; }
  static sInputEvent Button(float gx, float gy, int value, bool down) {
    return {INPUT_EVENT_BUTTON, value, down ? 1 : 0, gx + 640, gy + 360, 0, 0, {0, 0}};
  }
  int Plays(const char* name) const {
    int n = 0;
    for (uint32_t h : g_Sounds) n += h == Utils::HashString(name);
    return n;
  }

  LogCapture log;
  std::string dir;
  GUIManager manager;
};

TEST_F(GuiManagerTest, LoadsFilesConfigAndSubscriptions) {
  ASSERT_EQ(manager.Load(), 0) << log.Text();
  EXPECT_EQ(manager.configWidth, 1280);
  EXPECT_EQ(manager.configHeight, 720);
  EXPECT_EQ(manager.tooltipTime, 500);
  EXPECT_EQ(manager.tooltipBackColor, 0x80000000u);
  EXPECT_EQ(manager.tooltipTextColor, 0xFFFFFFFFu);
  ASSERT_NE(manager.root, nullptr);
  EXPECT_STREQ(manager.root->name.GetText(), "root");
  EXPECT_EQ(manager.root->sizeX, 1280);
  EXPECT_NE(manager.FindItem("PanelB"), nullptr);  // element names in any case
  EXPECT_EQ(manager.FindItem("Skipped"), nullptr);
  EXPECT_EQ(manager.FindItem("NotLoaded"), nullptr);
  EXPECT_EQ(manager.batches.Count(), 3);
  EXPECT_EQ(g_EventSystem.GetNumEvents(), GUI_EVENT_COUNT);
  for (uint32_t e : {75u, 76u, 77u, 78u, 79u, 82u, 83u, 91u, 92u}) EXPECT_EQ(g_EventSystem.GetNumConsumers(e), 1) << e;
  EXPECT_EQ(g_EventSystem.GetNumConsumers(80), 0);
  EXPECT_TRUE(log.Has("GUIManager::MergeLoadFromFile(data/gui/a_panels.xml) end"));
  EXPECT_EQ(manager.MergeLoadFromFile(nullptr), -1);
  EXPECT_EQ(manager.MergeLoadFromFile("data/gui/not_gui.xml"), -1);

  // The first batch of an event wins; unsubscribed events run nothing.
  g_EventSystem.TriggerEvent(GUI_GAME_PAUSE, nullptr);
  EXPECT_TRUE(manager.FindItem("PanelB")->hidden);
  g_EventSystem.TriggerEvent(GAME_GUI_OPEN_MAIN_MENU, nullptr);
  EXPECT_FALSE(manager.FindItem("PanelA")->hidden);
  EXPECT_TRUE(manager.FindItem("PanelB")->hidden);

  // A reload drops every consumer, the manager's own registered again.
  struct Nobody : IEventConsumer {
    bool OnEvent(uint32_t, void*) override { return true; }
  } nobody;
  g_EventSystem.RegisterConsumer(&nobody, 80);
  ASSERT_EQ(manager.Load(), 0);
  EXPECT_EQ(g_EventSystem.GetNumConsumers(80), 0);
  EXPECT_EQ(g_EventSystem.GetNumConsumers(75), 1);
}

TEST_F(GuiManagerTest, AnOverlaidFileLoadsOnceFromTheWinningRoot) {
  const std::string user = bm2test::UseTempUserFolder();
  ASSERT_TRUE(bm2test::WriteFile(user + "/data/gui/a_panels.xml",
                                 "<GUIItems><Item name=\"FromUser\" sizeX=\"4\" sizeY=\"4\"/></GUIItems>"));
  g_FileManager->Init();
  ASSERT_EQ(manager.Load(), 0) << log.Text();
  EXPECT_NE(manager.FindItem("FromUser"), nullptr);
  EXPECT_EQ(manager.FindItem("PanelA"), nullptr);
  EXPECT_EQ(log.Count("MergeLoadFromFile(data/gui/a_panels.xml) end"), 1);
  unlink((user + "/data/gui/a_panels.xml").c_str());
}

// Broken GUI files over the install ones (as a mod's are): numbers that are
// not finite or out of range are refused with a line naming the file, line
// and attribute, the defaults kept; a file of another root is skipped with a
// line, a configuration without its root leaves the GUI empty with one.
TEST_F(GuiManagerTest, HostileNumbersAndRootsOverTheInstallAreRefusedWithALine) {
  const std::string user = bm2test::UseTempUserFolder();
  const std::string config = user + "/data/gui/_config.xml", items = user + "/data/gui/z_hostile.xml";
  ASSERT_TRUE(bm2test::WriteFile(config, "<GUI width=\"nan\" height=\"1e308\" tooltipsTimeMsec=\"-5\"/>"));
  ASSERT_TRUE(bm2test::WriteFile(items,
                                 "<GUIItems>\n"
                                 "<Item name=\"Huge\" sizeX=\"1e308\" sizeY=\"-3\" origin=\"nan 4\"/>\n"
                                 "<Item name=\"Fine\" sizeX=\"30\" sizeY=\"12.5\" origin=\"1 2\"/>\n"
                                 "<Slider name=\"Knob\" startValue=\"inf\" endValue=\"5\"/>\n"
                                 "</GUIItems>\n"));
  ASSERT_TRUE(bm2test::WriteFile(user + "/data/gui/z_broken.xml", "<Items><Item name=\"Lost\"/></Items>"));
  g_FileManager->Init();
  ASSERT_EQ(manager.Load(), 0) << log.Text();
  EXPECT_EQ(manager.configWidth, GUIManager::kDefaultConfigWidth);
  EXPECT_EQ(manager.configHeight, GUIManager::kDefaultConfigHeight);
  EXPECT_EQ(manager.tooltipTime, 0);
  EXPECT_EQ(manager.root->sizeX, 1280);
  EXPECT_EQ(manager.root->sizeY, 720);
  const Item* huge = manager.FindItem("Huge");
  ASSERT_NE(huge, nullptr);
  EXPECT_EQ(huge->sizeX, 0);
  EXPECT_EQ(huge->sizeY, 0);
  EXPECT_EQ(huge->origin[0], 0.0f);
  const Item* fine = manager.FindItem("Fine");
  ASSERT_NE(fine, nullptr);
  EXPECT_EQ(fine->sizeX, 30);
  EXPECT_EQ(fine->sizeY, 12);  // "%d"
  EXPECT_EQ(fine->origin[1], 2.0f);
  const auto* knob = dynamic_cast<const GUI::Slider*>(manager.FindItem("Knob"));
  ASSERT_NE(knob, nullptr);
  EXPECT_EQ(knob->startValue, 0.0f);
  EXPECT_EQ(knob->endValue, 5.0f);
  EXPECT_EQ(manager.FindItem("Lost"), nullptr);

  const std::string inConfig = ", default kept (" + config + " line 1)\n";
  const std::string inItems = ", default kept (" + items + " line ";
  for (const std::string& line :
       {"[Warning] GUI: width=\"nan\" is no finite number" + inConfig,
        "[Warning] GUI: height=\"1e308\" is outside 16..16384" + inConfig,
        "[Warning] GUI: tooltipsTimeMsec=\"-5\" is outside 0..3600000" + inConfig,
        "[Warning] Item Huge: sizeX=\"1e308\" is outside 0..65536" + inItems + "2)\n",
        "[Warning] Item Huge: sizeY=\"-3\" is outside 0..65536" + inItems + "2)\n",
        "[Warning] Item Huge: origin=\"nan 4\" is no finite number" + inItems + "2)\n",
        "[Warning] Slider Knob: startValue=\"inf\" is no finite number" + inItems + "4)\n",
        "[Warning] GUIManager::MergeLoadFromFile(" + user +
            "/data/gui/z_broken.xml) root element <Items> is not <GUIItems>: skipped\n"})
    EXPECT_EQ(log.Count(line), 1) << line << "\n" << log.Text();
  EXPECT_FALSE(log.Has("Item Fine:"));
  EXPECT_FALSE(log.Has("MergeLoadFromFile(data/gui/_config.xml) root"));

  // A configuration without its root: no GUI, and a line that says why.
  ASSERT_TRUE(bm2test::WriteFile(config, "<Config width=\"1280\"/>"));
  EXPECT_EQ(manager.Load(), 2);
  EXPECT_EQ(manager.root, nullptr);
  EXPECT_TRUE(log.Has("[Error] GUIManager::LoadConfig() " + config +
                      " has the root element <Config>, not <GUI>: no GUI is loaded\n"));
  for (const std::string& f : {config, items, user + "/data/gui/z_broken.xml"}) unlink(f.c_str());
}

// Actions naming no item raise the fatal box, and its text reaches the log
// as every box's does, whether a batch or an item names the ghost.
TEST_F(GuiManagerTest, AnActionNamingNoItemIsBoxedAndLogged) {
  ASSERT_TRUE(
      bm2test::WriteFile(dir + "/data/gui/b_ghosts.xml",
                         "<GUIItems><EventActionBatch name=\"GUI_GAME_PAUSE\">"
                         "<Action type=\"Show\" target=\"GhostOfBatch\"/></EventActionBatch>"
                         "<Item name=\"Holder\"><OnClick><Action type=\"Hide\" target=\"GhostOfItem\"/>"
                         "</OnClick></Item></GUIItems>"));
  g_FileManager->Init();
  ErrorBoxRecorder boxes;
  ASSERT_EQ(manager.Load(), 0) << log.Text();
  const char* const kTexts[] = {
      "[Error] An EventActionBatch is referencing non-existent GUI item GhostOfBatch through an action !\n",
      "[Error] 'Holder' is referencing non-existent item 'GhostOfItem' through an action !\n",
  };
  for (const char* text : kTexts) {
    int shown = 0;
    for (const auto& box : boxes.boxes) shown += box.second == text;
    EXPECT_EQ(shown, 1) << text;
    EXPECT_EQ(log.Count(std::string(" - ") + text), 1) << log.Text();
  }
}

TEST_F(GuiManagerTest, NoConfigMeansNoRoot) {
  ASSERT_EQ(unlink((dir + "/data/gui/_config.xml").c_str()), 0);
  g_FileManager->Init();
  EXPECT_NE(manager.Load(), 0);
  EXPECT_EQ(manager.root, nullptr);
  EXPECT_EQ(manager.FindItem("PanelA"), nullptr);
  EXPECT_FALSE(Frame({Button(0, 0, 1, true)}));
  Array<GUI::sDrawCommand> list;
  manager.BuildDrawList(list);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_FALSE(manager.ShowMessageBoxOK("a", "b"));
}

TEST_F(GuiManagerTest, GUISizeFollowsTheAspect) {
  ASSERT_EQ(manager.Load(), 0);
  struct Case {
    int w, h, gw, gh;
  };
  const Case cases[] = {{1920, 1080, 1280, 720}, {1280, 800, 1280, 800}, {2560, 1080, 1706, 720}, {0, 0, 1706, 720}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    manager.SetViewport(0, 0, c.w, c.h);
    EXPECT_EQ(manager.guiWidth, c.gw);
    EXPECT_EQ(manager.guiHeight, c.gh);
    EXPECT_EQ(manager.root->sizeY, c.gh);
  }
  EXPECT_FLOAT_EQ(Item::s_MarginX, (1706 - 1280) / 2.0f);
}

TEST_F(GuiManagerTest, PressReleaseAndHover) {
  ASSERT_EQ(manager.Load(), 0);
  manager.SetViewport(0, 0, 1280, 720);
  manager.FindItem("PanelA")->Show();
  struct Case {
    const char* what;
    float releaseX;
    int ups;
    bool hoveredAfter;
  };
  // ButtonA sits at (-200, 0), 100 x 40.
  const Case cases[] = {{"release inside", -180, 1, true}, {"release outside", 100, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_Sounds.clear();
    EXPECT_TRUE(Frame({Move(-200, 0)}));
    EXPECT_EQ(manager.hovered, manager.FindItem("ButtonA"));
    EXPECT_TRUE(Frame({Button(-200, 0, 1, true)}));
    EXPECT_EQ(manager.pressed, manager.FindItem("ButtonA"));
    EXPECT_EQ(Plays("down_a"), 1);
    EXPECT_TRUE(Frame({Button(c.releaseX, 0, 1, false)}));  // a release counts as consumed
    EXPECT_EQ(Plays("up_a"), c.ups);
    EXPECT_EQ(manager.pressed, nullptr);
    EXPECT_EQ(manager.hovered != nullptr, c.hoveredAfter);
    Frame({Move(300, 300)});
  }
  // Over nothing that takes input the frame is not consumed.
  EXPECT_FALSE(Frame({Move(500, 300)}));
}

// Stands in for a scroll list: the hand-off looks only at the type.
struct FakeScrollList : Item {
  int32_t GetType() const override { return GUI::TYPE_SCROLL_LIST; }
  void OnCursorDown(float, float, int32_t button) override { downs += button == 1; }
  int downs = 0;
};

TEST_F(GuiManagerTest, DraggingFromAButtonHandsThePressToItsScrollList) {
  ASSERT_EQ(manager.Load(), 0);
  manager.SetViewport(0, 0, 1280, 720);
  FakeScrollList* list = new FakeScrollList;
  list->sizeX = 400;
  list->sizeY = 300;
  list->SetTooltip("list");
  manager.root->AddChild(list);
  Item* button = manager.FindItem("ButtonA");
  list->AddChild(button);
  button->origin[0] = 0.0f;
  Frame({Move(0, 0)});
  Frame({Button(0, 0, 1, true)});
  ASSERT_EQ(manager.pressed, button);
  g_Sounds.clear();
  Frame({{INPUT_EVENT_MOVE, 1, 1, 640 + 10, 360, 0, 0, {0, 0}}});  // 10 units: still the button's
  EXPECT_EQ(manager.pressed, button);
  EXPECT_EQ(list->downs, 0);
  Frame({{INPUT_EVENT_MOVE, 1, 1, 640 + 16, 360, 0, 0, {0, 0}}});  // beyond 15 units
  EXPECT_EQ(manager.pressed, list);
  EXPECT_EQ(list->downs, 1);
  EXPECT_EQ(Plays("up_a"), 1);  // released far outside: no click
  EXPECT_FLOAT_EQ(button->events[GUI::EVENT_ON_CURSOR_UP].actions[0]->x, 9999.0f);
}

TEST_F(GuiManagerTest, ModalItemsHoldBackTheRest) {
  ASSERT_EQ(manager.Load(), 0);
  manager.SetViewport(0, 0, 1280, 720);
  manager.FindItem("PanelB")->Show();
  Item* modal = manager.FindItem("Modal");
  modal->Show();  // its OnOpen raises 82
  ASSERT_EQ(manager.GetTopModalItem(), modal);
  EXPECT_EQ(manager.root->children.last->owner, modal);
  // Hovering an item outside the modal changes nothing and is consumed.
  g_Sounds.clear();
  EXPECT_TRUE(Frame({Move(200, 0)}));
  EXPECT_EQ(Plays("hover_b"), 0);
  EXPECT_EQ(manager.hovered, nullptr);
  // Keys reach the top modal item only.
  g_InputState.numKeysPressed = 1;
  g_InputState.keysPressed[0] = 12;
  g_InputState.keyDown[12] = true;
  Frame({});
  g_InputState.numKeysPressed = 0;
  g_InputState.keyDown[12] = false;
  // Its answer closes it: OnClose raises 83 and the stack empties.
  Frame({Move(0, 0)});
  Frame({Button(0, 0, 1, true)});
  Frame({Button(0, 0, 1, false)});
  EXPECT_TRUE(modal->hidden);
  EXPECT_EQ(manager.GetModalCount(), 0);
  EXPECT_TRUE(Frame({Move(200, 1)}));
  EXPECT_EQ(Plays("hover_b"), 1);

  // Release from the middle of the stack; null parameters are ignored.
  Item* other = manager.FindItem("PanelA");
  Item* params[1] = {modal};
  Item* params2[1] = {other};
  manager.OnEvent(GUI_CAPTURE_INPUT, params);
  manager.OnEvent(GUI_CAPTURE_INPUT, params2);
  manager.OnEvent(GUI_RELEASE_INPUT, params);
  manager.OnEvent(GUI_RELEASE_INPUT, nullptr);
  ASSERT_EQ(manager.GetModalCount(), 1);
  EXPECT_EQ(manager.GetTopModalItem(), other);
  // Destroying an item forgets it everywhere.
  manager.hovered = other->FirstChild();
  manager.DestroyItem(other);
  EXPECT_EQ(manager.GetModalCount(), 0);
  EXPECT_EQ(manager.hovered, nullptr);
  EXPECT_EQ(manager.FindItem("PanelA"), nullptr);
}

// Each byte 10 units wide, lines 20 high.
void MeasureFixed(uint32_t, const char*, int32_t length, int32_t* w, int32_t* h) {
  *w = 10 * length;
  *h = 20;
}

class GuiTextTest : public testing::Test {
 protected:
  void SetUp() override { GUI::SetMeasureText(&MeasureFixed); }
  void TearDown() override { GUI::SetMeasureText(nullptr); }
  std::vector<std::string> Lines(const char* text, bool wrap) {
    Item parent;
    parent.sizeX = 100;
    parent.sizeY = 100;
    GUI::StaticText* t = new GUI::StaticText;
    t->wordWrap = wrap;
    parent.AddChild(t);
    t->SetText(text);
    std::vector<std::string> out;
    for (const GUI::sTextLine& l : t->lines) out.emplace_back(l.text);
    return out;
  }
};

TEST_F(GuiTextTest, LineBreaking) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Lines("aa bb cc dd ee ff", true), (V{"aa bb cc ", "dd ee ff"}));
  EXPECT_EQ(Lines("one\n\ntwo", false), (V{"one", "", "two"}));
  EXPECT_EQ(Lines("abcdefghijkl\nabcdefghijkl", false), (V{"", "abcdefghijkl", "", "abcdefghijkl"}));
  EXPECT_EQ(Lines("short", true), (V{"short"}));
  EXPECT_EQ(Lines("well-known", true), (V{"well-known"}));
  EXPECT_EQ(Lines("abcdefghijklmn op", true), (V{"", "abcdefghijklmn ", "op"}));
}

// A word wider than the line (a file's path) gets line feeds put in: after
// its slashes where they fit, else between characters, never inside one;
// other words stay as they are, and a wrapped text shows the pieces as its lines.
TEST_F(GuiTextTest, LongWordsBreakAfterSlashesOrBetweenCharacters) {
  const struct {
    const char* text;
    const char* broken;  // under 100 units a piece, 10 a byte
  } cases[] = {
      {"short words stay", "short words stay"},
      {"/home/ab/maps/x.xml", "/home/ab/\nmaps/\nx.xml"},
      {"saved to /home/user/maps/x.xml now", "saved to /home/\nuser/\nmaps/\nx.xml now"},
      {"abcdefghijklmnopqrstuvwxyz", "abcdefghi\njklmnopqr\nstuvwxyz"},
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9x", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\n\xc3\xa9x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(GUI::BreakLongWords(c.text, 0, 100), c.broken) << c.text;
  EXPECT_EQ(Lines(GUI::BreakLongWords("/home/ab/maps/x.xml", 0, 100).c_str(), true),
            (std::vector<std::string>{"/home/ab/", "maps/", "x.xml"}));
}

// The most a word of a huge font measures (its width held by the font).
void MeasureHuge(uint32_t, const char*, int32_t length, int32_t* w, int32_t* h) {
  *w = length > 0 ? IFont::kMaxTextExtent : 0;
  *h = IFont::kMaxTextExtent / 2;
}

TEST_F(GuiTextTest, ATextOfAHugeFontKeepsItsSizesWithin32Bits) {
  GUI::SetMeasureText(&MeasureHuge);
  Item parent;  // no width: words are summed, never wrapped
  GUI::StaticText* t = new GUI::StaticText;
  t->wordWrap = true;
  parent.AddChild(t);
  t->SetText("one two three\nfour\nfive\nsix\nseven\neight");
  ASSERT_EQ(t->lines.Count(), 6);
  EXPECT_EQ(t->lines[0].width, IFont::kMaxTextExtent);
  EXPECT_EQ(t->sizeX, IFont::kMaxTextExtent);
  EXPECT_EQ(t->sizeY, IFont::kMaxTextExtent);
  // Each line carries its length and hash for the frames that draw it.
  EXPECT_EQ(t->lines[0].length, 13);
  EXPECT_EQ(t->lines[0].hash, Utils::HashString("one two three"));
}

TEST_F(GuiTextTest, SetTextSizesAndPlacement) {
  Item parent;
  parent.sizeX = 200;
  parent.sizeY = 100;
  GUI::StaticText* t = new GUI::StaticText;
  parent.AddChild(t);
  t->SetText("ab\ncd");
  EXPECT_EQ(t->sizeX, 20);
  EXPECT_EQ(t->sizeY, 40);
  const char* buffer = t->textBuffer;
  t->SetText("ab\ncd");  // equal text: nothing rebuilt
  EXPECT_EQ(t->textBuffer, buffer);
  EXPECT_EQ(t->lines.Count(), 2);
  // Bottom alignment: line 1's bottom on the parent's bottom edge.
  t->textAlign = GUI::ALIGN_BOTTOM;
  parent.UpdateLayout(0);
  EXPECT_FLOAT_EQ(t->lines[1].y, -50.0f);
  EXPECT_FLOAT_EQ(t->lines[0].y, -30.0f);
  t->textAlign = GUI::ALIGN_LEFT | GUI::ALIGN_TOP;
  parent.UpdateLayout(0);
  EXPECT_FLOAT_EQ(t->lines[0].x, -100.0f);
  EXPECT_FLOAT_EQ(t->lines[0].y, 30.0f);
  t->SetText(nullptr);
  EXPECT_STREQ(t->GetText(), "");
  EXPECT_EQ(t->lines.Count(), 0);
  // Formatting is bounded and never cuts a character in two.
  std::string big(2046, 'x');
  t->SetTextFormat("%s\xC3\xA9!", big.c_str());
  EXPECT_EQ(std::string(t->GetText()), big);
  t->SetTextFormat("%d-%s", 7, "go");
  EXPECT_STREQ(t->GetText(), "7-go");
}

}  // namespace

TEST(GUIEvents, NamesTable) {
  EXPECT_STREQ(g_GUIEventNames[0], "UNKNOWN");
  EXPECT_STREQ(g_GUIEventNames[GUI_CAPTURE_INPUT], "GUI_CAPTURE_INPUT");
  EXPECT_STREQ(g_GUIEventNames[GUI_CUSTOMIZE_SHOW_DEFAULT], "GUI_CUSTOMIZE_SHOW_DEFAULT");
  EXPECT_EQ(GUIEvent_FromName("GAME_GUI_OPEN_MAIN_MENU"), 75);
  EXPECT_EQ(GUIEvent_FromName("GUI_GAME_HUD_GOCODE_D"), 40);
  EXPECT_EQ(GUIEvent_FromName("GUI_EDITOR_ADD_ALTSPAWN"), 90);
  EXPECT_EQ(GUIEvent_FromName("gui_game_pause"), 0);  // case counts
  EXPECT_EQ(GUIEvent_FromName(nullptr), 0);
  // Every name is unique, so a name always finds its own id.
  for (int i = 0; i < GUI_EVENT_COUNT; ++i) EXPECT_EQ(GUIEvent_FromName(g_GUIEventNames[i]), i);
}
