// Item lists (knob, eased steps, scrolling to a child, dragging the knob,
// visibility by overlap) and scroll lists (resistance, snap, flicks, steps
// and hiding mid-animation), on hand-made items at the GUI origin.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <memory>

#include "client/gui/gui_lists.h"
#include "platform/inputqueue.h"

namespace {

using GUI::Item;

Item* AddChild(Item* list, int32_t w, int32_t h, float x, float y) {
  Item* c = new Item;
  c->sizeX = w;
  c->sizeY = h;
  c->origin[0] = x;
  c->origin[1] = y;
  c->node.LinkAtEnd(&list->children);
  c->parent = list;
  return c;
}

Item* ChildAt(const Item* list, int32_t index) {
  Item* c = list->FirstChild();
  for (int32_t i = 0; c && i < index; ++i) c = c->NextSibling();
  return c;
}

void NoSound(uint32_t, int32_t) {}

// ---------------------------------------------------------------- item list

// A vertical list 200 high at the origin with n children of 50 stacked
// downwards from its top; the knob is 8 wide.
class ItemListTest : public testing::Test {
 protected:
  void SetUp() override { GUI::SetPlaySoundHook(&NoSound); }
  void TearDown() override {
    list.reset();
    GUI::SetPlaySoundHook(nullptr);
  }
  GUI::ItemList* Make(int32_t n, int32_t childSize = 50, int32_t length = 200) {
    list.reset(new GUI::ItemList);
    list->direction = 1;
    list->sizeX = 100;
    list->sizeY = length;
    list->knob = new GUI::Button;
    list->knob->parent = list.get();
    list->knob->sizeX = 8;
    list->knob->origin[0] = 46;
    for (int32_t i = 0; i < n; ++i)
      AddChild(list.get(), 100, childSize, 0.0f, float(length) / 2 - float(childSize) / 2 - float(i * childSize));
    list->UpdateLayout(0);
    return list.get();
  }
  // Layouts of 16 ms until the animation ends; false if any scroll left 0..scrollMax.
  bool RunAnimation() {
    bool inside = true;
    for (int i = 0; i < 100 && list->animTime > 0; ++i) {
      list->UpdateLayout(16);
      inside = inside && list->scroll >= 0.0f && list->scroll <= list->scrollMax;
    }
    return inside;
  }
  std::unique_ptr<GUI::ItemList> list;
};

TEST_F(ItemListTest, KnobLengthAndScrollRangeFollowTheContent) {
  struct Case {
    int32_t children, childSize, length;
    int32_t knob;
    float scrollMax;
    bool knobShown;
  };
  const Case cases[] = {
      {10, 50, 200, 25, 300.0f, true},   // 400 - 500 is below half a child
      {5, 50, 200, 150, 50.0f, true},    // 400 - 250
      {4, 50, 200, 200, 0.0f, false},    // fits exactly: the knob spans the list
      {3, 50, 200, 200, -50.0f, false},  // fits: never scrolls
  };
  for (const Case& c : cases) {
    Make(c.children, c.childSize, c.length);
    EXPECT_EQ(list->knob->sizeY, c.knob) << c.children;
    EXPECT_EQ(list->knob->sizeX, 8) << c.children;  // across keeps its size
    EXPECT_FLOAT_EQ(list->scrollMax, c.scrollMax) << c.children;
    EXPECT_EQ(!list->knob->hidden, c.knobShown) << c.children;
    list->Step(1);
    RunAnimation();
    if (!c.knobShown) EXPECT_EQ(list->scroll, 0.0f) << c.children;
  }
  // No children: no knob.
  Make(0);
  list->RefreshItems();
  EXPECT_TRUE(list->knob->hidden);
}

TEST_F(ItemListTest, StepsEaseOver600MsAimFromTheRunningTargetAndStayInRange) {
  Make(10);
  // Two forward steps 100 ms apart aim two children ahead.
  list->Step(1);
  list->UpdateLayout(100);
  list->Step(1);
  EXPECT_FLOAT_EQ(list->animTo, 100.0f);
  EXPECT_TRUE(RunAnimation());
  EXPECT_FLOAT_EQ(list->scroll, 100.0f);
  // Half-way the ease has covered 1 - 0.5^5 of the way.
  list->Step(1);
  list->UpdateLayout(300);
  EXPECT_NEAR(list->scroll, 100.0f + 50.0f * (1.0f - 0.03125f), 1e-3);
  RunAnimation();
  // Back past 0: clamped, and the clamp ends the animation.
  list->scroll = 20.0f;
  list->Step(-1);
  EXPECT_TRUE(RunAnimation());
  EXPECT_EQ(list->scroll, 0.0f);
  EXPECT_EQ(list->animTime, 0);
  // Forward past the end stops at scrollMax.
  list->scroll = 290.0f;
  list->Step(1);
  EXPECT_TRUE(RunAnimation());
  EXPECT_EQ(list->scroll, 300.0f);
  // The vertical knob stands at the top at 0 and at the bottom at scrollMax.
  const float e = (200.0f - 25.0f) / 2;
  EXPECT_FLOAT_EQ(list->knob->origin[1], -e);
  EXPECT_FLOAT_EQ(list->knob->origin[0], 46.0f);  // across: unchanged
}

TEST_F(ItemListTest, ChildrenShiftWithTheScrollAndShowOnlyWhileOverlapping) {
  Make(10);
  // Children 0-3 fill the list; child 4 only touches its lower edge.
  for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(ChildAt(list.get(), i)->hidden, i >= 4) << i;
  list->scroll = 60.0f;
  list->UpdateLayout(0);
  EXPECT_FLOAT_EQ(ChildAt(list.get(), 0)->origin[1], 75.0f + 60.0f);
  EXPECT_TRUE(ChildAt(list.get(), 0)->hidden);  // 110..160: above the top
  EXPECT_FALSE(ChildAt(list.get(), 1)->hidden);
  EXPECT_FALSE(ChildAt(list.get(), 5)->hidden);  // -140..-90 reaches in
  EXPECT_TRUE(ChildAt(list.get(), 6)->hidden);
}

TEST_F(ItemListTest, ScrollToItemActsOnlyOnAChildOutsideTheListByMoreThanFourUnits) {
  struct Case {
    float childY;  // child 4's centre; the list's top edge is at 100
    bool scrolls;
  };
  const Case cases[] = {{78.0f, false}, {85.0f, true}, {-75.0f, false}, {-132.0f, true}};
  for (const Case& c : cases) {
    Make(10);
    Item* child = ChildAt(list.get(), 4);
    child->origin[1] = c.childY;
    list->ScrollToItem(child);
    EXPECT_EQ(list->animTime > 0, c.scrolls) << c.childY;
    // Ahead of the scroll: two children short of its place.
    if (c.scrolls) EXPECT_FLOAT_EQ(list->animTo, 4 * 50.0f - 2 * 50.0f) << c.childY;
  }
  // Behind the scroll: its own place; nothing while an animation runs.
  Make(10);
  list->scroll = 300.0f;
  list->UpdateLayout(0);
  list->ScrollToItem(ChildAt(list.get(), 1));
  EXPECT_FLOAT_EQ(list->animTo, 50.0f);
  list->animTo = 0.0f;
  list->ScrollToItem(ChildAt(list.get(), 9));
  EXPECT_FLOAT_EQ(list->animTo, 0.0f);
}

TEST_F(ItemListTest, DraggingTheKnobScrollsRelativeToThePress) {
  Make(10);
  GUI::Button* knob = list->knob;
  const float e = (200.0f - 25.0f) / 2;
  ASSERT_FLOAT_EQ(knob->position[1], e);  // at the top
  // Moving without a press does nothing.
  list->OnCursorMove(knob->position[0], 0.0f);
  EXPECT_EQ(list->scroll, 0.0f);
  list->OnCursorDown(knob->position[0], knob->position[1], 1);
  ASSERT_TRUE(knob->pressedFlag);
  EXPECT_EQ(list->scroll, 0.0f);  // a press on the knob leaves the scroll
  list->OnCursorMove(knob->position[0], 0.0f);
  EXPECT_FLOAT_EQ(list->scroll, 150.0f);
  list->OnCursorMove(knob->position[0], -1000.0f);
  EXPECT_FLOAT_EQ(list->scroll, 300.0f);
  list->OnCursorUp(knob->position[0], -1000.0f);
  list->OnCursorMove(knob->position[0], 0.0f);
  EXPECT_FLOAT_EQ(list->scroll, 300.0f);
  // A knob as long as the list never divides by zero.
  Make(4);
  list->knob->Show();
  list->OnCursorDown(0.0f, 0.0f, 1);
  list->OnCursorMove(0.0f, 50.0f);
  EXPECT_EQ(list->scroll, 0.0f);
}

TEST_F(ItemListTest, ReadsDirectionAndKnobFromXML) {
  struct Case {
    const char* attribute;
    int32_t direction;
  };
  const Case cases[] = {{"direction=\"x\"", 0}, {"direction=\"Xaxis\"", 0}, {"direction=\"y\"", 1},
                        {"direction=\"\"", 1},  {"", 1}};
  for (const Case& c : cases) {
    const std::string xml = std::string("<ItemList ") + c.attribute +
                            " sizeX=\"100\" sizeY=\"200\"><ButtonGraphics origin=\"46 0\"/></ItemList>";
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.Parse(xml.c_str()), tinyxml2::XML_SUCCESS);
    GUI::ItemList l;
    l.LoadFromXML(doc.RootElement());
    EXPECT_EQ(l.direction, c.direction) << c.attribute;
    ASSERT_NE(l.knob, nullptr);
    EXPECT_EQ(l.knob->parent, &l);
    EXPECT_EQ(l.knob->origin[0], 46.0f);
    std::unique_ptr<Item> copy(l.Clone());
    EXPECT_EQ(static_cast<GUI::ItemList*>(copy.get())->knob->parent, copy.get());
  }
}

// ---------------------------------------------------------------- scroll list

// A horizontal carousel 300 wide at the origin: ten children of 100 from
// x = -100, the first three in view (the rest hidden before the first layout).
class ScrollListTest : public testing::Test {
 protected:
  void SetUp() override {
    list.reset(new GUI::ScrollList);
    list->direction = 0;
    list->sizeX = 300;
    list->sizeY = 100;
    for (int32_t i = 0; i < 10; ++i) {
      Item* c = AddChild(list.get(), 100, 100, -100.0f + 100.0f * float(i), 0.0f);
      c->hidden = i >= 3;
    }
    list->UpdateLayout(0);
    g_InputState.releaseVelocity[1][0] = g_InputState.releaseVelocity[1][1] = 0.0f;
  }
  void TearDown() override {
    list.reset();
    g_InputState.releaseVelocity[1][0] = g_InputState.releaseVelocity[1][1] = 0.0f;
  }
  float X(int32_t i) const { return ChildAt(list.get(), i)->origin[0]; }
  // Press at the origin, drag by dx, release with that release velocity.
  void Drag(float dx, float releaseVelocityX = 0.0f) {
    list->OnCursorDown(0.0f, 0.0f, 1);
    list->OnDrag(dx, 0.0f);
    list->UpdateLayout(16);
    g_InputState.releaseVelocity[1][0] = releaseVelocityX;
    list->OnCursorUp(dx, 0.0f);
  }
  void Run(int32_t ms) {
    for (int32_t t = 0; t < ms; t += 16) list->UpdateLayout(16);
  }
  std::unique_ptr<GUI::ScrollList> list;
};

TEST_F(ScrollListTest, RefreshTakesAnchorsAndBoundsFromTheShownChildren) {
  EXPECT_FLOAT_EQ(list->anchor.x, -100.0f);
  EXPECT_FLOAT_EQ(list->endAnchor.x, 100.0f);
  EXPECT_FLOAT_EQ(list->boundsMin.x, -100.0f);
  EXPECT_FLOAT_EQ(list->boundsMax.x, 100.0f);
  EXPECT_FALSE(list->animating);
}

TEST_F(ScrollListTest, ASlowReleaseSnapsTheNearestChildOnTheAnchorIn600Ms) {
  Drag(-130.0f);  // child 1 stops 30 short of the anchor
  EXPECT_FLOAT_EQ(X(1), -130.0f);
  list->UpdateLayout(16);  // the snap starts
  ASSERT_TRUE(list->animating);
  Run(288);
  EXPECT_GT(X(1), -130.0f);
  EXPECT_LT(X(1), -100.0f);
  Run(320);
  EXPECT_FLOAT_EQ(X(1), -100.0f);
  EXPECT_FLOAT_EQ(X(0), -200.0f);
  EXPECT_TRUE(ChildAt(list.get(), 0)->hidden);
  EXPECT_FALSE(ChildAt(list.get(), 3)->hidden);
  // At rest nothing moves again.
  list->UpdateLayout(16);
  EXPECT_FALSE(list->animating);
}

TEST_F(ScrollListTest, PulledPastItsStartTheContentMovesAFifthAndSnapsBack) {
  list->OnCursorDown(0.0f, 0.0f, 1);
  list->OnDrag(100.0f, 0.0f);
  list->UpdateLayout(16);
  EXPECT_FLOAT_EQ(X(0), -80.0f);
  // A fast release beyond the end is no flick: the snap brings it back.
  g_InputState.releaseVelocity[1][0] = -2.0f;
  list->OnCursorUp(100.0f, 0.0f);
  EXPECT_FALSE(list->animating);
  Run(700);
  EXPECT_FLOAT_EQ(X(0), -100.0f);
}

TEST_F(ScrollListTest, FlicksMoveOneChildOrByTheImpulse) {
  struct Case {
    bool single;
    float releaseVelocity;  // pointing back along the drag
    float child1At;         // where child 1 ends, from -10 after the drag
  };
  const Case cases[] = {
      {true, 1.0f, -100.0f},       // one child forward, exactly
      {true, -1.0f, 0.0f},         // back onto the first shown child
      {false, 1.0f, -10.0f - 190.0f},  // 200 per unit plus the way to the anchor
      {false, 0.2f, -100.0f},      // a short impulse: one child
  };
  for (const Case& c : cases) {
    SetUp();
    list->singleItemScroll = c.single;
    Drag(-10.0f, c.releaseVelocity);
    ASSERT_TRUE(list->animating) << c.single << " " << c.releaseVelocity;
    // The flick's own animation, without the snap after it.
    for (int32_t t = 0; t < 600; t += 16) list->UpdateLayout(16);
    list->UpdateLayout(16);
    EXPECT_FLOAT_EQ(X(1), c.child1At) << c.single << " " << c.releaseVelocity;
  }
}

TEST_F(ScrollListTest, AFlickTowardsTheEndOvershootsByASixthOfAChildInAShorterTime) {
  Drag(-480.0f);
  list->UpdateLayout(16);
  Run(700);  // snapped: child 5 on the anchor, child 9 at 300
  ASSERT_FLOAT_EQ(X(5), -100.0f);
  list->OnCursorDown(0.0f, 0.0f, 1);
  list->OnDrag(-1.0f, 0.0f);
  list->UpdateLayout(16);
  g_InputState.releaseVelocity[1][0] = 5.0f;
  list->OnCursorUp(-1.0f, 0.0f);
  ASSERT_TRUE(list->animating);
  // 1,000 units of impulse cut to bring child 9 a sixth of a child (16)
  // past its end slot at 100, over the same share of 600 ms.
  const float impulse = -5.0f * 200.0f + 1.0f;
  const float cut = 100.0f - 299.0f - 16.0f;
  EXPECT_FLOAT_EQ(list->animTo.x, cut);
  EXPECT_FLOAT_EQ(list->animDuration, 600.0f * (cut / impulse));
  Run(160);
  EXPECT_FLOAT_EQ(X(9), 84.0f);
  // The snap then lays the last child on its end anchor.
  Run(700);
  EXPECT_FLOAT_EQ(X(9), 100.0f);
}

TEST_F(ScrollListTest, StepsAimFromTheRunningTargetAndHidingEndsTheAnimation) {
  list->ScrollForward();
  list->UpdateLayout(100);
  list->ScrollForward();
  EXPECT_FLOAT_EQ(list->animTo.x, -200.0f);
  // Hidden mid-way: the next layout lands on the target.
  list->Hide();
  list->Show();
  list->UpdateLayout(16);
  EXPECT_FALSE(list->animating);
  EXPECT_FLOAT_EQ(X(2), -100.0f);
  list->ScrollBackward();
  EXPECT_FLOAT_EQ(list->animTo.x, 100.0f);
}

TEST_F(ScrollListTest, ReadsItsSettingsFromXML) {
  tinyxml2::XMLDocument doc;
  ASSERT_EQ(doc.Parse("<ScrollList direction=\"x\" singleItemScroll=\"true\" impulseMultiplier=\"150\"/>"),
            tinyxml2::XML_SUCCESS);
  GUI::ScrollList l;
  l.LoadFromXML(doc.RootElement());
  EXPECT_EQ(l.direction, 0);
  EXPECT_TRUE(l.singleItemScroll);
  EXPECT_FLOAT_EQ(l.impulseMultiplier, 150.0f);
  std::unique_ptr<Item> copy(l.Clone());
  auto* c = static_cast<GUI::ScrollList*>(copy.get());
  EXPECT_TRUE(c->singleItemScroll);
  EXPECT_FLOAT_EQ(c->impulseMultiplier, 150.0f);
  // An empty list lays out without dividing by anything.
  l.UpdateLayout(16);
  l.Snap();
  l.ScrollForward();
  l.UpdateLayout(16);
}

}  // namespace
