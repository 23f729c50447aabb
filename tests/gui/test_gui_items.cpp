// The item tree, its layout, clipping, hit tests, visibility, clones and the
// data-wired actions, without a window.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <string>
#include <vector>

#include "client/gui/gui_widgets.h"
#include "client/gui/gui_events.h"
#include "client/gui/guimanager.h"
#include "core/eventsystem.h"
#include "core/net_test_support.h"

using GUI::Item;

namespace {
using nettest::ErrorBoxRecorder;
using nettest::LogCapture;

// The sound hook is a free function, so it writes to this file-level list: the name hash and the
// owner's item id, in play order. SetUp empties it, so a test sees its own plays.
std::vector<std::pair<uint32_t, int32_t>> g_Sounds;
void RecordSound(uint32_t hash, int32_t owner) { g_Sounds.emplace_back(hash, owner); }

class GuiItemTest : public testing::Test {
 protected:
  void SetUp() override {
    g_Sounds.clear();
    GUI::SetPlaySoundHook(&RecordSound);
    // The event table gets its size before a test registers a consumer or fires a TriggerEvent
    // action, and TearDown resets it for the next test.
    g_EventSystem.SetNumEvents(GUI_EVENT_COUNT);
  }
  void TearDown() override {
    GUI::SetPlaySoundHook(nullptr);
    g_EventSystem.Reset();
    // The margins are statics shared by all items. Resetting them here rather than in
    // AlignmentTable keeps them from shifting later layouts, even when that test fails.
    Item::s_MarginX = Item::s_MarginY = 0.0f;
  }
  // Counts the recorded plays of one sound for all owners. The comparison adds 0 or 1 per entry,
  // so an unplayed name gives 0.
  int Plays(const char* name) const {
    int n = 0;
    for (const auto& s : g_Sounds) n += s.first == Utils::HashName(name);
    return n;
  }
  LogCapture log;
};

// Reads one element as its item, the way the manager builds a tree.
template <class T = Item>
T* Read(const char* xml, Item* parent = nullptr) {
  tinyxml2::XMLDocument doc;
  // gtest's fatal assertions need a function returning void, so a parse failure is recorded here
  // with the XML text and the read goes on.
  EXPECT_EQ(doc.Parse(xml), tinyxml2::XML_SUCCESS) << xml;
  T* item = new T;
  // The parent pointer is set before reading, so LoadFromXML can already see it, while the item
  // joins the child list after it is fully read. The document dies on return, so an item must not
  // keep pointers into it. Without a parent the caller has to delete the result.
  item->parent = parent;
  item->LoadFromXML(doc.FirstChildElement());
  if (parent) parent->AddChild(item);
  return item;
}

// Builds an item without XML, so it has no event actions. A null parent leaves it unattached and
// owned by the caller.
Item* MakeBox(const char* name, int w, int h, Item* parent) {
  Item* item = new Item;
  item->SetName(name);
  item->sizeX = w;
  item->sizeY = h;
  if (parent) parent->AddChild(item);
  return item;
}

TEST_F(GuiItemTest, FieldDefaultsAndFreshIds) {
  Item a, b;
  // Ids count up by one per item, and nothing is constructed between a and b. The clone takes a
  // fresh id too instead of copying the one from a.
  EXPECT_EQ(b.id, a.id + 1);
  EXPECT_TRUE(a.acceptInput);
  EXPECT_FALSE(a.hidden);
  EXPECT_EQ(a.name.hash, 0u);
  EXPECT_EQ(a.GetType(), GUI::TYPE_ITEM);
  Item* clone = a.Clone();
  EXPECT_GT(clone->id, b.id);
  delete clone;
}

TEST_F(GuiItemTest, AlignmentTable) {
  struct Case {
    const char* align;
    int parentType;  // 0 item, 4 static text
    float prevX;     // position.x from the previous layout
    float x, y;      // expected origin
  };
  // Parent 200 x 100; item 50 x 20 read with origin (3, 4); margins (10, 6).
  const Case cases[] = {
      {"l", 0, 0, -72, 4},        {"r", 0, 0, 78, 4},    {"t", 0, 0, 3, 44},
      {"b", 0, 0, 3, -36},        {"lr", 0, 0, -72, 4},  {"tb", 0, 0, 3, 44},
      {"b", 4, 0, 3, -86},        {"sh", 0, 0, 13, 4},   {"sh", 0, -1, -7, 4},
      {"sh l", 0, 5, 13, 4},      {"sv", 0, 0, 3, 10},   {"i", 0, 0, 3, 4},
  };
  Item::s_MarginX = 10.0f;
  Item::s_MarginY = 6.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.align) + (c.parentType ? " under text" : ""));
    Item* parent = c.parentType == 4 ? static_cast<Item*>(new GUI::StaticText) : new Item;
    parent->sizeX = 200;
    parent->sizeY = 100;
    const std::string xml = std::string("<Item origin=\"3 4\" sizeX=\"50\" sizeY=\"20\" align=\"") + c.align + "\"/>";
    Item* item = Read(xml.c_str(), parent);
    // Seeded by hand because "sh" takes the side from the sign of the last x: -1 subtracts the
    // margin (3 - 10 = -7), while 0 and 5 add it.
    item->position[0] = c.prevX;
    item->UpdateLayout(0);
    EXPECT_FLOAT_EQ(item->origin[0], c.x);
    EXPECT_FLOAT_EQ(item->origin[1], c.y);
    // "i" keeps the origin as read but replaces the item's own 50 x 20 with the parent's size.
    if (std::string(c.align) == "i") {
      EXPECT_EQ(item->sizeX, 200);
      EXPECT_EQ(item->sizeY, 100);
    }
    delete parent;
  }
  // Halves in floats: an odd size against an even parent.
  Item parent;
  parent.sizeX = 10;
  Item* odd = Read("<Item sizeX=\"5\" sizeY=\"5\" align=\"l\"/>", &parent);
  odd->UpdateLayout(0);
  // This is -10/2 + 5/2 in floats; integer halves would give -5 + 2 = -3.
  EXPECT_FLOAT_EQ(odd->origin[0], -2.5f);
}

TEST_F(GuiItemTest, ClipRectanglesTruncateHalves) {
  struct Case {
    float x, y;
    int w, h;
    int cx, cy;
  };
  // The size is halved as an integer and the corner is cut towards zero. In the first case 10 -
  // 5/2 is 10 - 2 = 8. In the second, -3.6 - 3 = -6.6 becomes -6, where rounding down would give
  // -7.
  const Case cases[] = {{10.0f, 0.0f, 5, 4, 8, -2}, {10.4f, -3.6f, 6, 6, 7, -6}, {-0.6f, 0.0f, 3, 3, -1, -1}};
  for (const Case& c : cases) {
    Item root;
    root.origin[0] = c.x;
    root.origin[1] = c.y;
    root.sizeX = c.w;
    root.sizeY = c.h;
    root.clipChildren = true;
    MakeBox("child", 1, 1, &root);
    root.UpdateLayout(0);
    Array<GUI::sDrawCommand> list;
    root.Render(list);
    // The plain child draws nothing, so the list holds just the pair around it: a command with
    // clip 1 that carries the rectangle, and one with -1 that ends it. The count must be fatal,
    // because the lines below index the list.
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list[0].clip, 1);
    EXPECT_EQ(list[0].x, c.cx);
    EXPECT_EQ(list[0].y, c.cy);
    EXPECT_EQ(list[0].w, c.w);
    EXPECT_EQ(list[0].h, c.h);
    EXPECT_EQ(list[1].clip, -1);
  }
}

TEST_F(GuiItemTest, HitTests) {
  GUIManager manager;
  Item root;
  root.sizeX = 400;
  root.sizeY = 400;
  // Three ways to meet the transparency rule: a tooltip but no width, a size but nothing that
  // reacts, and both together. Only the last one takes input.
  Item* zero = Read("<Item name=\"zero\" sizeX=\"0\" sizeY=\"50\" tooltip=\"t\"/>", &root);
  Item* plain = Read("<Item name=\"plain\" sizeX=\"50\" sizeY=\"50\"/>", &root);
  Item* tip = Read("<StaticImage name=\"tip\" sizeX=\"10\" sizeY=\"10\" tooltip=\"t\"/>", &root);
  root.UpdateLayout(0);
  EXPECT_TRUE(zero->IsInputTransparent());
  EXPECT_TRUE(plain->IsInputTransparent());
  EXPECT_FALSE(tip->IsInputTransparent());
  EXPECT_EQ(manager.HitTest(&root, 0, 0), tip);
  // Both edges count, with integer halves: 10 wide reaches 5 each way.
  EXPECT_EQ(manager.HitTest(&root, 5, -5), tip);
  // Half a unit past the edge the point still lies inside "plain" and the root, but both are
  // transparent, so the result is null and not one of them.
  EXPECT_EQ(manager.HitTest(&root, 5.5f, 0), nullptr);
  zero->stealFocus = true;  // stealFocus makes even a zero size solid
  EXPECT_FALSE(zero->IsInputTransparent());
  zero->stealFocus = false;

  // Later siblings win; a parent with stealFocus wins over its children.
  Item* back = Read("<Item name=\"back\" sizeX=\"100\" sizeY=\"100\" tooltip=\"b\"/>", &root);
  Item* front = Read("<Item name=\"front\" sizeX=\"100\" sizeY=\"100\" tooltip=\"f\"/>", &root);
  Item* inner = Read("<Item name=\"inner\" sizeX=\"20\" sizeY=\"20\" tooltip=\"i\"/>", front);
  // New items need a layout before they can be hit. "inner" reaches 10 each way, so (0, 0) finds
  // it, while (30, 30) lies outside it and falls to "front", which reaches 50.
  root.UpdateLayout(0);
  EXPECT_EQ(manager.HitTest(&root, 0, 0), inner);
  EXPECT_EQ(manager.HitTest(&root, 30, 30), front);
  front->stealFocus = true;
  EXPECT_EQ(manager.HitTest(&root, 0, 0), front);
  // Hiding takes "front" out of the test although its stealFocus is still set, so "back" beneath
  // it is found.
  front->Hide();
  EXPECT_EQ(manager.HitTest(&root, 30, 30), back);
  EXPECT_FALSE(front->ContainsPoint(30, 30));
}

TEST_F(GuiItemTest, VisibilityEventsFireOncePerChange) {
  Item root;
  // The panel starts hidden, so the first Show is a real change and the second is not. Likewise
  // the two Hide calls and SetVisible(false) add up to one close.
  Item* panel = Read(
      "<Item name=\"p\" hidden=\"true\"><OnOpen><Action type=\"PlaySound\" target=\"open\"/></OnOpen>"
      "<OnClose><Action type=\"PlaySound\" target=\"close\"/></OnClose></Item>",
      &root);
  GUI::Movie* movie = new GUI::Movie;  // a descendant hears the change through slot 27
  panel->AddChild(movie);
  panel->Show();
  panel->Show();
  EXPECT_EQ(Plays("open"), 1);
  EXPECT_EQ(g_Sounds[0].second, int32_t(panel->id));
  panel->Hide();
  panel->Hide();
  panel->SetVisible(false);
  EXPECT_EQ(Plays("close"), 1);
  panel->SetVisible(true);
  EXPECT_EQ(Plays("open"), 2);
}

TEST_F(GuiItemTest, SearchAndClonesRetarget) {
  ErrorBoxRecorder boxes;
  Item root;
  Item* screen = MakeBox("screen", 10, 10, &root);
  Item* tmpl = Read(
      "<Item name=\"tmpl\"><OnCursorUp><Action type=\"Hide\" target=\"tmpl\"/>"
      "<Action type=\"Show\" target=\"label\"/></OnCursorUp></Item>",
      screen);
  // Two items share the name "label", one inside the template and one directly under the root.
  // This shows which one a search or a retarget picks.
  MakeBox("label", 1, 1, tmpl);  // children come from the manager, not from reading
  MakeBox("label", 1, 1, &root);
  root.ResolveActionTargets(&root, &root);
  EXPECT_TRUE(boxes.boxes.empty());
  // Depth first, self excluded, hash 0 finds nothing.
  EXPECT_EQ(root.FindChild("label"), tmpl->FirstChild());
  EXPECT_EQ(tmpl->FindChild("tmpl"), nullptr);
  EXPECT_EQ(root.FindChildByHash(0), nullptr);

  // A plain Clone redirects just the actions aimed at the source itself. The "label" action still
  // points into the source's subtree, although the clone has a "label" of its own.
  Item* plainClone = tmpl->Clone();
  EXPECT_EQ(plainClone->events[GUI::EVENT_ON_CURSOR_UP].actions[0]->target, plainClone);
  EXPECT_EQ(plainClone->events[GUI::EVENT_ON_CURSOR_UP].actions[1]->target, tmpl->FirstChild());
  EXPECT_EQ(plainClone->FirstChild()->parent, plainClone);
  delete plainClone;

  // CloneAndResolve looks the names up again, starting in the clone, so "label" now binds to the
  // clone's own child.
  Item* clone = tmpl->CloneAndResolve();
  EXPECT_EQ(clone->events[GUI::EVENT_ON_CURSOR_UP].actions[1]->target, clone->FirstChild());
  // The clone's own name resolves in the source's tree (the source is found).
  EXPECT_EQ(clone->events[GUI::EVENT_ON_CURSOR_UP].actions[0]->target, tmpl);
  EXPECT_NE(clone->id, tmpl->id);
  delete clone;

  // Without a parent the clone resolves inside itself, with a warning.
  Item lone;
  lone.SetName("lone");
  Item* loneClone = lone.CloneAndResolve();
  EXPECT_TRUE(log.Has("has no parent"));
  delete loneClone;
}

TEST_F(GuiItemTest, ActionNamesAreMatchedWholeWithoutCase) {
  struct Case {
    const char* text;
    int32_t type;
  };
  const Case cases[] = {{"Show", GUI::ACTION_SHOW},          {"sHoW", GUI::ACTION_SHOW},
                        {"show ", GUI::ACTION_NONE},         {"Sho", GUI::ACTION_NONE},
                        {"playmovie", GUI::ACTION_PLAY_MOVIE}, {"None", GUI::ACTION_NONE},
                        {"UNCHECK_WITHOUTACTIONS", GUI::ACTION_UNCHECK_WITHOUT_ACTIONS}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    log.Clear();
    tinyxml2::XMLDocument doc;
    const std::string xml = std::string("<Action type=\"") + c.text + "\" target=\"x\"/>";
    doc.Parse(xml.c_str());
    GUI::sAction* a = Item::ReadEventsFromXML(doc.FirstChildElement());
    EXPECT_EQ(a->type, c.type);
    EXPECT_STREQ(a->targetName, "x");
    // The error line is expected exactly when the type ends up as none. That includes the literal
    // text "None", which is reported as unknown like a misspelling.
    EXPECT_EQ(log.Has(std::string("[Error] Unknown eAction type ") + c.text + " !"), c.type == GUI::ACTION_NONE);
    delete a;
  }
  // Event names are exact; "UNKNOWN" is not an event.
  EXPECT_EQ(GUI::FindEventByName("GUI_CAPTURE_INPUT"), 82);
  EXPECT_EQ(GUI::FindEventByName("gui_capture_input"), 0);
  tinyxml2::XMLDocument doc;
  doc.Parse("<Action type=\"TriggerEvent\" target=\"UNKNOWN\"/>");
  // An unknown event name does not drop the action: it is still returned, with event 0 and a
  // logged error, and the caller deletes it.
  GUI::sAction* a = Item::ReadEventsFromXML(doc.FirstChildElement());
  EXPECT_EQ(a->event, 0);
  EXPECT_TRUE(log.Has("[Error] Item::ReadEventsFromXML() : unknown event UNKNOWN !"));
  delete a;
}

// Stores each event id with the sender, which it gets by reading the first pointer of the
// parameter block. A null block is stored as a null sender.
struct Recorder : IEventConsumer {
  std::vector<std::pair<uint32_t, Item*>> seen;
  bool OnEvent(uint32_t id, void* p) override {
    seen.emplace_back(id, p ? *static_cast<Item**>(p) : nullptr);
    return true;
  }
};

TEST_F(GuiItemTest, EachActionKindDoesItsThing) {
  Item root;
  root.SetName("root");
  Item* screen = MakeBox("screen", 100, 100, &root);
  Item* a = MakeBox("a", 10, 10, screen);
  Item* b = MakeBox("b", 10, 10, screen);
  // The actions run in this order within one event. "a" is hidden first and then brought to the
  // front, so the checks below also show that SetForeground does not unhide it.
  Item* owner = Read(
      "<Item name=\"owner\" sizeX=\"10\" sizeY=\"10\"><OnCursorUp>"
      "<Action type=\"Hide\" target=\"a\"/>"
      "<Action type=\"SetForeground\" target=\"a\"/>"
      "<Action type=\"TriggerEvent\" target=\"GUI_CAPTURE_INPUT\"/>"
      "<Action type=\"AddChild\" target=\"b\"/>"
      "<Action type=\"PlaySound\" target=\"\"/>"
      "<Action type=\"PlaySound\" target=\"gui_click\"/>"
      "<Action type=\"Check\" target=\"a\"/>"
      "</OnCursorUp></Item>",
      screen);
  // Actions hold names after reading; this pass turns them into item pointers, so it has to run
  // before the event fires.
  root.ResolveActionTargets(&root, &root);
  Recorder rec;
  g_EventSystem.RegisterConsumer(&rec, GUI_CAPTURE_INPUT);
  owner->OnCursorUp(1, 2);
  EXPECT_TRUE(a->hidden);
  EXPECT_EQ(screen->children.last->owner, a);  // moved to the end
  ASSERT_EQ(rec.seen.size(), 1u);
  EXPECT_EQ(rec.seen[0].second, owner);  // the parameter block starts with the sender
  EXPECT_EQ(b->parent, owner);
  EXPECT_FALSE(b->hidden);
  ASSERT_EQ(g_Sounds.size(), 2u);
  EXPECT_EQ(g_Sounds[0].first, 0u);
  EXPECT_EQ(g_Sounds[1].first, Utils::HashString("gui_click"));
  EXPECT_EQ(g_Sounds[1].second, int32_t(owner->id));
  // The cursor position passed to OnCursorUp(1, 2) is copied into the action, here its y.
  EXPECT_FLOAT_EQ(owner->events[GUI::EVENT_ON_CURSOR_UP].actions[0]->y, 2.0f);

  // RemoveChild parks the target, hidden, as the root's last child.
  GUI::sAction remove;
  // An action built by hand skips reading and resolving, so its owner and target are filled in
  // directly.
  remove.owner = owner;
  remove.type = GUI::ACTION_REMOVE_CHILD;
  remove.target = b;
  GUI::ExecuteAction(&remove);
  EXPECT_EQ(b->parent, &root);
  EXPECT_EQ(root.children.last->owner, b);
  EXPECT_TRUE(b->hidden);
  EXPECT_EQ(root.FindChild("b"), b);

  // Click: OnCursorUp at the target's own position, then hover ends.
  Item* clicked = Read(
      "<Item name=\"clicked\" origin=\"7 8\"><OnCursorUp><Action type=\"PlaySound\" target=\"up\"/></OnCursorUp>"
      "<OnHoverEnd><Action type=\"PlaySound\" target=\"end\"/></OnHoverEnd></Item>",
      &root);
  // The click uses the laid-out position, so the origin (7, 8) must go through a layout first; the
  // action then receives x = 7.
  root.UpdateLayout(0);
  GUI::sAction click;
  click.type = GUI::ACTION_CLICK;
  click.target = clicked;
  g_Sounds.clear();
  GUI::ExecuteAction(&click);
  ASSERT_EQ(g_Sounds.size(), 2u);
  EXPECT_EQ(g_Sounds[0].first, Utils::HashString("up"));
  EXPECT_EQ(g_Sounds[1].first, Utils::HashString("end"));
  EXPECT_FLOAT_EQ(clicked->events[GUI::EVENT_ON_CURSOR_UP].actions[0]->x, 7.0f);

  // Pause and play set the movie's countdown; other classes are left alone.
  GUI::Movie movie;
  GUI::sAction pause;
  pause.type = GUI::ACTION_PAUSE_MOVIE;
  pause.target = &movie;
  GUI::ExecuteAction(&pause);
  EXPECT_EQ(movie.countdown, GUI::Movie::kPaused);
  pause.type = GUI::ACTION_PLAY_MOVIE;
  GUI::ExecuteAction(&pause);
  EXPECT_EQ(movie.countdown, 0);
}

TEST_F(GuiItemTest, MissingTargetsAndCyclesAreRefused) {
  ErrorBoxRecorder boxes;
  Item root;
  root.SetName("root");
  Item* item = Read("<Item name=\"holder\"><OnClick><Action type=\"Show\" target=\"ghost\"/></OnClick></Item>", &root);
  root.ResolveActionTargets(&root, &root);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].second, "[Error] 'holder' is referencing non-existent item 'ghost' through an action !\n");
  EXPECT_NE(boxes.boxes[0].first.find("gui_item.cpp"), std::string::npos);
  EXPECT_EQ(item->events[GUI::EVENT_ON_CLICK].actions[0]->target, nullptr);
  // The failed lookup left the target null, and firing such an action must do nothing rather than
  // crash.
  item->FireEvent(GUI::EVENT_ON_CLICK, 0, 0);  // unbound: nothing happens

  // An item never becomes its own ancestor.
  Item* child = MakeBox("child", 1, 1, item);
  EXPECT_FALSE(child->AddChild(item));
  EXPECT_FALSE(item->AddChild(item));
  // The same refusal through an action: "holder" under its own child would form a loop that a walk
  // down the tree could never leave. The result is 0 and both parent links stay as they were.
  GUI::sAction add;
  add.owner = child;
  add.type = GUI::ACTION_ADD_CHILD;
  add.target = item;
  EXPECT_EQ(GUI::ExecuteAction(&add), 0);
  EXPECT_EQ(item->parent, &root);
  EXPECT_EQ(child->parent, item);
  EXPECT_TRUE(log.Has("cannot become a child of its own subtree"));
}

TEST_F(GuiItemTest, KeyListsAndHandlersHonourAcceptInput) {
  Item* item = Read(
      "<Item name=\"k\"><OnKeyDown key0=\"5\" key1=\"7\" key2=\"x\" key3=\"9\">"
      "<Action type=\"PlaySound\" target=\"key\"/></OnKeyDown>"
      "<OnRClickDown><Action type=\"PlaySound\" target=\"right\"/></OnRClickDown></Item>");
  // Reading stops at the first key that is not a number, so key3 is dropped as well and the list
  // is {5, 7}. That is why key 9 below plays nothing.
  EXPECT_EQ(item->events[GUI::EVENT_ON_KEY_DOWN].keys.Count(), 2);
  item->OnKeyDown(5);
  item->OnKeyDown(6);
  item->OnKeyDown(9);
  EXPECT_EQ(Plays("key"), 1);
  item->OnCursorDown(0, 0, 2);
  // Button 2 fires OnRClickDown and button 3 does not, so the count stays at one.
  item->OnCursorDown(0, 0, 3);
  EXPECT_EQ(Plays("right"), 1);
  item->acceptInput = false;
  // Key 7 is in the list, so it is acceptInput alone that silences it here.
  item->OnKeyDown(7);
  EXPECT_EQ(Plays("key"), 1);
  delete item;
}

}  // namespace
