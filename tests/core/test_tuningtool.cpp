// Tuning panel: registration, branches, range bits, clamped edits and the
// ImGui window drawn headless (built font atlas, no renderer).
#include <gtest/gtest.h>

#include "services/tuningtool.h"

#include <imgui.h>

#include "harness/imgui_headless.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace {
// The panel drawn in a headless ImGui frame.
class Headless : public bm2test::HeadlessImGui {
 public:
  // The default mouse position of -1, -1 lies outside the window, so a plain Frame() draws the
  // panel with nothing under the pointer.
  ImDrawData* Frame(float mouseX = -1.0f, float mouseY = -1.0f, bool down = false) {
    return HeadlessImGui::Frame(TuningTool_DrawImGui, mouseX, mouseY, down);
  }

  // Presses and releases the left button at a point (over a few frames, as a person would).
  void Click(float x, float y) {
    // The first frame moves the pointer with the button up, so the press in the second arrives as
    // a fresh edge on an item already under it. The third releases it, leaving the button up for
    // the next click.
    Frame(x, y, false);
    Frame(x, y, true);
    Frame(x, y, false);
  }
};

CTuningTool* Tool() { return CTuningTool::GetInstance(); }

// Every test starts and ends with an empty panel: variables a test
// registered (its locals among them) never reach the next one.
class TuningTool : public testing::Test {
 protected:
  // Clearing on both sides matters because the panel is one shared instance that holds raw
  // addresses. TearDown drops the pointers to locals of the test body before a later test can draw
  // them.
  void SetUp() override { TuningTool_ClearAll(); }
  void TearDown() override { TuningTool_ClearAll(); }
};

int g_CallbackRuns = 0;
void CountCallback(void* user) {
  ++g_CallbackRuns;
  // The counter's own address doubles as the user pointer, which proves the panel hands that
  // pointer back unchanged.
  EXPECT_EQ(user, &g_CallbackRuns);
}
}  // namespace

TEST_F(TuningTool, KindsCarryTheirRangeInTheLowBits) {
  TTBranch* branch = TT_ADD_BRANCH("Kinds", nullptr, "", nullptr, nullptr);
  int i = 0;
  bool b = false;
  float f = 0.0f;
  float colour[3] = {};
  TuningTool_RegisterInt(&i, -5, 250, branch, "an int", "Int");
  TuningTool_RegisterBool(&b, 0, 1, branch, "", "Bool");
  TuningTool_RegisterFloat(&f, branch, -1.5f, 2.25f, "", "Float");
  // Vectors take their limits as already packed 64-bit words, hence TT_RangeFloat here, while the
  // int, bool and float helpers above take plain values.
  Tool()->RegisterVector(colour, "Colour", TT_RangeFloat(0.0f), TT_RangeFloat(1.0f), branch, "",
                         VarInfo::TYPE_VECTOR);

  struct Case {
    const char* name;
    int32_t type;
    uint64_t min, max;
  };
  // Limits are the 32-bit pattern of the value, zero-extended to 64 bits. For -5 that is 2^32 - 5
  // = 0xFFFFFFFB; a sign-extended limit would have its high half filled with ones and fail the
  // comparison.
  const Case cases[] = {
      {"Int", 0, 0xFFFFFFFBu, 250u},
      {"Bool", 12, 0u, 1u},
      {"Float", 13, std::bit_cast<uint32_t>(-1.5f), std::bit_cast<uint32_t>(2.25f)},
      {"Colour", 6, std::bit_cast<uint32_t>(0.0f), std::bit_cast<uint32_t>(1.0f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CTuningTool::sVariable* var = Tool()->FindVariable(branch, c.name);
    ASSERT_NE(var, nullptr);
    EXPECT_EQ(var->type, c.type);
    EXPECT_EQ(var->minimum, c.min);  // high halves carry nothing
    EXPECT_EQ(var->maximum, c.max);
  }
  EXPECT_EQ(TT_RangeToInt(Tool()->FindVariable(branch, "Int")->minimum), -5);
  EXPECT_EQ(TT_RangeToFloat(Tool()->FindVariable(branch, "Float")->minimum), -1.5f);
  EXPECT_STREQ(Tool()->FindVariable(branch, "Int")->tooltip, "an int");
  EXPECT_EQ(Tool()->FindVariable(branch, "Int")->address, &i);

  // Unknown kinds and missing pieces are refused.
  Tool()->RegisterVariable(&i, "Odd", 7, 0, 1, branch, "");
  TuningTool_RegisterInt(nullptr, 0, 1, branch, "", "Null");
  TuningTool_RegisterInt(&i, 0, 1, nullptr, "", "No branch");
  // Four registrations were accepted before this block. The type 7, the null address and the null
  // branch must leave that count as it was.
  EXPECT_EQ(Tool()->VariableCount(branch), 4);
}

TEST_F(TuningTool, BranchesAreFoundByNameAndNamesReplaceEntries) {
  TTBranch* a = TT_ADD_BRANCH("Network", nullptr, "", nullptr, nullptr);
  TTBranch* b = TT_ADD_BRANCH("Network", nullptr, "", nullptr, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_NE(TT_ADD_BRANCH("Config", nullptr, "", nullptr, nullptr), a);
  // A branch is identified by its parent as well as its name, so nesting "Network" under itself
  // yields a new handle, and the FindBranch call below still returns the top-level one.
  EXPECT_NE(TT_ADD_BRANCH("Network", a, "", nullptr, nullptr), a);  // a child of the same name
  EXPECT_EQ(TT_ADD_BRANCH("", nullptr, "", nullptr, nullptr), nullptr);
  EXPECT_EQ(Tool()->FindBranch("Network"), a);

  // A second registration of a name (the next start-up cycle) replaces it.
  int first = 1, second = 2;
  TuningTool_RegisterInt(&first, 0, 100, a, "", "Packet loss %");
  TuningTool_RegisterInt(&second, 0, 50, a, "", "Packet loss %");
  EXPECT_EQ(Tool()->VariableCount(a), 1);
  // The later registration must win in full: both the address and the limit of 50 come from the
  // second call, with no second row added.
  EXPECT_EQ(Tool()->FindVariable(a, "Packet loss %")->address, &second);
  EXPECT_EQ(TT_RangeToInt(Tool()->FindVariable(a, "Packet loss %")->maximum), 50);
}

TEST_F(TuningTool, RemoveBranchEmptiesItAndKeepsTheHandle) {
  TTBranch* entities = TT_ADD_BRANCH("Entities", nullptr, "", nullptr, nullptr);
  TTBranch* child = TT_ADD_BRANCH("Door", entities, "", nullptr, nullptr);
  TTBranch* other = TT_ADD_BRANCH("Sound", nullptr, "", nullptr, nullptr);
  int x = 0, y = 0;
  bool z = false;
  TuningTool_RegisterInt(&x, 0, 1, entities, "", "X");
  TuningTool_RegisterInt(&y, 0, 1, child, "", "Y");
  TuningTool_RegisterBool(&z, 0, 1, other, "", "Debug sounds");

  // Removal reaches the child branch too but leaves the sibling "Sound" alone. Both emptied
  // handles are still used in the calls below, so the branch objects must outlive their variables.
  Tool()->RemoveBranch(entities, true, true);
  EXPECT_EQ(Tool()->VariableCount(entities), 0);
  EXPECT_EQ(Tool()->VariableCount(child), 0);
  EXPECT_EQ(Tool()->VariableCount(other), 1);
  // The next map registers into the same branch again.
  EXPECT_EQ(TT_ADD_BRANCH("Entities", nullptr, "", nullptr, nullptr), entities);
  TuningTool_RegisterInt(&x, 0, 1, entities, "", "X");
  EXPECT_EQ(Tool()->VariableCount(entities), 1);

  TuningTool_ClearAll();
  EXPECT_EQ(Tool()->TotalVariableCount(), 0);
}

TEST_F(TuningTool, EditsStayWithinTheRange) {
  TTBranch* branch = TT_ADD_BRANCH("Edits", nullptr, "", CountCallback, &g_CallbackRuns);
  int i = 0, reversed = 0;
  float f = 0.0f, open = 0.0f;
  float colour[3] = {0.5f, 0.5f, 0.5f};
  bool flag = false;
  TuningTool_RegisterInt(&i, 10, 20, branch, "", "I");
  TuningTool_RegisterInt(&reversed, 20, 10, branch, "", "Reversed");
  TuningTool_RegisterFloat(&f, branch, 0.0f, 1.0f, "", "F");
  TuningTool_RegisterFloat(&open, branch, NAN, NAN, "", "Open");
  Tool()->RegisterVector(colour, "C", TT_RangeFloat(0.0f), TT_RangeFloat(1.0f), branch, "", 6);
  TuningTool_RegisterBool(&flag, 0, 1, branch, "", "B");
  // Looks the variable up afresh at each use and dereferences the result unchecked, so the name
  // must already be registered in this branch.
  auto var = [&](const char* name) -> CTuningTool::sVariable& { return *Tool()->FindVariable(branch, name); };

  struct IntCase {
    const char* name;
    int32_t value, expected;
  };
  // A range given backwards is put in order before clamping: with 20 and 10, the value 5 becomes
  // 10 and 99 becomes 20.
  for (const IntCase& c : {IntCase{"I", 5, 10}, IntCase{"I", 25, 20}, IntCase{"I", 15, 15},
                           IntCase{"Reversed", 5, 10}, IntCase{"Reversed", 99, 20}}) {
    Tool()->SetInt(var(c.name), c.value, branch);
    EXPECT_EQ(*static_cast<int*>(var(c.name).address), c.expected) << c.name << " " << c.value;
  }
  struct FloatCase {
    const char* name;
    float value, expected;
  };
  // The order of the cases counts. NAN must leave the target untouched, so the expected 0.25 is
  // what the case before it stored. NAN as a limit means no limit, so "Open" accepts 1e30.
  for (const FloatCase& c :
       {FloatCase{"F", -3.0f, 0.0f}, FloatCase{"F", 7.0f, 1.0f}, FloatCase{"F", 0.25f, 0.25f},
        FloatCase{"F", NAN, 0.25f}, FloatCase{"Open", 1e30f, 1e30f}}) {
    Tool()->SetFloat(var(c.name), c.value, branch);
    EXPECT_EQ(*static_cast<float*>(var(c.name).address), c.expected) << c.name << " " << c.value;
  }
  const float wild[3] = {-1.0f, 2.0f, 0.75f};
  // Each component is clamped by itself against the one shared range: -1 becomes 0, 2 becomes 1
  // and 0.75 stays.
  Tool()->SetVector(var("C"), wild, branch);
  EXPECT_EQ(colour[0], 0.0f);
  EXPECT_EQ(colour[1], 1.0f);
  EXPECT_EQ(colour[2], 0.75f);
  Tool()->SetInt(var("B"), 7, branch);
  EXPECT_TRUE(flag);
  // One run for each Set call: five int edits, five float edits, one vector and one bool make 12.
  // The NAN edit counts as well, although it changed nothing.
  EXPECT_EQ(g_CallbackRuns, 12);
}

TEST_F(TuningTool, HeadlessFrameDrawsEveryKindAndClampsMouseEdits) {
  Headless imgui;
  TTBranch* branch = TT_ADD_BRANCH("Renderer", nullptr, "", CountCallback, &g_CallbackRuns);
  // 300 starts above the limit of 250 on purpose, so the test can tell drawing, which must keep
  // it, from an edit, which must clamp it.
  int fps = 300, reversed = 3;
  bool damageNumbers = false;
  float fog = 0.5f, huge = 0.0f;
  float colour[3] = {0.2f, 0.4f, 0.6f};
  TuningTool_RegisterInt(&fps, 1, 250, branch, "frames a second", "Client FPS");
  TuningTool_RegisterInt(&reversed, 8, 2, branch, "", "Reversed");
  TuningTool_RegisterBool(&damageNumbers, 0, 1, branch, "", "Damage numbers");
  TuningTool_RegisterFloat(&fog, branch, 0.0f, 2.0f, "", "Fog");
  // The width of this range, FLT_MAX minus -FLT_MAX, overflows a float to infinity, so the panel
  // has to draw it without relying on that difference.
  TuningTool_RegisterFloat(&huge, branch, -FLT_MAX, FLT_MAX, "", "Huge");
  Tool()->RegisterVector(colour, "Sun colour", TT_RangeFloat(0.0f), TT_RangeFloat(1.0f), branch, "", 6);
  TTBranch* empty = TT_ADD_BRANCH("Empty", nullptr, "", nullptr, nullptr);
  (void)empty;

  EXPECT_EQ(imgui.Frame()->TotalVtxCount, 0);  // hidden until shown
  TTDialogShow();
  REFRESH_TT_WINDOW();
  ImDrawData* data = imgui.Frame();
  ASSERT_NE(data, nullptr);
  EXPECT_GT(data->TotalVtxCount, 0);
  // Drawing records each widget's screen rectangle in its variable. The clicks below aim by these
  // rectangles, so at least one visible frame has to come first.
  for (const char* name : {"Client FPS", "Reversed", "Damage numbers", "Fog", "Huge", "Sun colour"}) {
    const CTuningTool::sVariable* var = Tool()->FindVariable(branch, name);
    EXPECT_GT(var->rectMax[0], var->rectMin[0]) << name;
    EXPECT_GT(var->rectMax[1], var->rectMin[1]) << name;
  }
  EXPECT_EQ(fps, 300);  // drawing alone changes nothing

  // Clicks two pixels inside the right edge at mid-height, which puts a slider at the upper end of
  // its range. The rectangle is the one left by the latest frame.
  auto clickRightEnd = [&](const char* name) {
    const CTuningTool::sVariable* var = Tool()->FindVariable(branch, name);
    imgui.Click(var->rectMax[0] - 2.0f, (var->rectMin[1] + var->rectMax[1]) * 0.5f);
  };
  clickRightEnd("Client FPS");
  EXPECT_EQ(fps, 250);
  clickRightEnd("Reversed");
  // Registered as 8 to 2, yet the right end gives 8: the slider runs from the smaller limit to the
  // larger one.
  EXPECT_EQ(reversed, 8);
  clickRightEnd("Fog");
  EXPECT_EQ(fog, 2.0f);
  const CTuningTool::sVariable* box = Tool()->FindVariable(branch, "Damage numbers");
  // Aims near the left edge, where a checkbox has its square.
  imgui.Click(box->rectMin[0] + 4.0f, (box->rectMin[1] + box->rectMax[1]) * 0.5f);
  EXPECT_TRUE(damageNumbers);
  EXPECT_GE(g_CallbackRuns, 4);  // run after each frame's drawing
}

// A start-up cycle ends by emptying every branch: a variable freed after
// that is never touched by the panel.
TEST_F(TuningTool, RestartCycleNeverTouchesFreedVariables) {
  Headless imgui;
  TTDialogShow();
  for (int cycle = 0; cycle < 3; ++cycle) {
    TTBranch* branch = TT_ADD_BRANCH("Renderer", nullptr, "", nullptr, nullptr);
    // Both variables live on the heap so that each can be freed while the panel lives on, and a
    // stale pointer shows up as a read of freed memory.
    int* owned = new int(5);
    float* colour = new float[3]{0.1f, 0.2f, 0.3f};
    TuningTool_RegisterInt(owned, 0, 10, branch, "", "SSAO");
    Tool()->RegisterVector(colour, "Fog colour", TT_RangeFloat(0.0f), TT_RangeFloat(1.0f), branch, "", 6);
    imgui.Frame();
    EXPECT_EQ(Tool()->VariableCount(branch), 2);

    // This has to come before the deletes below, because the panel keeps the addresses it was
    // given and does not own the memory.
    TuningTool_ClearAll();  // what Common_Shutdown does
    // Closed with its game: a next game outside developer mode finds no panel.
    EXPECT_FALSE(Tool()->IsShown());
    delete owned;
    delete[] colour;
    TTDialogShow();  // a developer's next game opens it again
    imgui.Frame();  // AddressSanitizer reports any read of the freed variables
    EXPECT_EQ(Tool()->TotalVariableCount(), 0);
  }
}
