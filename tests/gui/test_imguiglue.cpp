// The ImGui glue: the game's input into Dear ImGui through the input queue
// and the client's key rings, the frame, and the panels' helpers. ImGui runs
// without a renderer back end here; the glue builds its font atlas itself.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/game_client.h"
#include "client/gui/imguiglue.h"
#include "client/gui/localizationmanager.h"
#include "core/filemanager.h"
#include "platform/inputqueue.h"
#include "platform/os_window.h"
#include "harness/bm2_test.h"

namespace {

constexpr int kWidth = 800, kHeight = 600;

class ImGuiGlueTest : public testing::Test {
 protected:
  void SetUp() override {
    savedWidth = g_OSWindow.clientWidth;
    savedHeight = g_OSWindow.clientHeight;
    g_OSWindow.clientWidth = kWidth;
    g_OSWindow.clientHeight = kHeight;
    InputQueue::ResetPointers();
    InputQueue::ClearKeyStates();
    g_InputState.buttonsHeld = 0;
  }
  void TearDown() override {
    if (ImGuiGlue_FrameOpen()) ImGuiGlue_Render();
    if (ImGui::GetCurrentContext()) ImGui::DestroyContext();
    g_OSWindow.clientWidth = savedWidth;
    g_OSWindow.clientHeight = savedHeight;
    delete g_LocalizationManager;
    g_LocalizationManager = nullptr;
  }
  // The context as the client makes it: engine key codes in the key map.
  void StartImGui() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.KeyMap[ImGuiKey_Backspace] = 8;
    io.KeyMap[ImGuiKey_Enter] = 13;
    io.KeyMap[ImGuiKey_Escape] = 27;
    io.KeyMap[ImGuiKey_Delete] = 127;
    io.KeyMap[ImGuiKey_LeftArrow] = 133;
    io.KeyMap[ImGuiKey_RightArrow] = 135;
    io.KeyMap[ImGuiKey_Home] = 131;
    io.KeyMap[ImGuiKey_End] = 130;
    io.KeyMap[ImGuiKey_A] = 'a';
    io.KeyMap[ImGuiKey_C] = 'c';
    io.KeyMap[ImGuiKey_V] = 'v';
    io.KeyMap[ImGuiKey_X] = 'x';
  }
  // The frame's input as the client reads it, then the glue.
  uint32_t Input(const std::vector<sInputEvent>& events) {
    InputQueue queue;
    for (const sInputEvent& e : events) queue.AddEvent(e.type, e.value, e.state, 0, e.x, e.y);
    queue.ProcessEvents();
    GameClient::ReadKeyEvents(queue);
    return ImGuiGlue_UpdateInput();
  }
  // A whole ImGui frame around the panel's widgets.
  template <class F>
  void Frame(const std::vector<sInputEvent>& events, F widgets) {
    Input(events);
    ImGuiGlue_NewFrame(16);
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 300));
    ImGui::Begin("Panel", nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize);
    widgets();
    ImGui::End();
    ImGuiGlue_Render();
  }
  // Window pixels (from the top-left, as ImGui measures) into a pointer event.
  static sInputEvent Move(float x, float y) { return {INPUT_EVENT_MOVE, 0, 0, x, kHeight - y, 0, 0, {0, 0}}; }
  static sInputEvent Button(int value, bool down, float x, float y) {
    return {INPUT_EVENT_BUTTON, value, down ? 1 : 0, x, kHeight - y, 0, 0, {0, 0}};
  }
  static sInputEvent Key(int32_t key, bool down) { return {INPUT_EVENT_KEY, key, down ? 1 : 0, 0, 0, 0, 0, {0, 0}}; }
  static sInputEvent Char(uint32_t c) { return {INPUT_EVENT_CHAR, int32_t(c), 0, 0, 0, 0, 0, {0, 0}}; }

  int32_t savedWidth = 0, savedHeight = 0;
};

TEST_F(ImGuiGlueTest, NothingHappensWithoutAContext) {
  ASSERT_EQ(ImGui::GetCurrentContext(), nullptr);
  EXPECT_EQ(Input({Button(1, true, 10, 10), Char('a')}), 0u);
  ImGuiGlue_NewFrame(16);
  EXPECT_FALSE(ImGuiGlue_FrameOpen());
  ImGuiGlue_Render();
}

TEST_F(ImGuiGlueTest, FrameTimeMouseAndCharacters) {
  StartImGui();
  ImGuiIO& io = ImGui::GetIO();
  ImGuiGlue_NewFrame(0);
  EXPECT_FLOAT_EQ(io.DeltaTime, 0.001f);  // a 0 ms frame counts as 1 ms
  EXPECT_EQ(io.DisplaySize.x, float(kWidth));
  ImGuiGlue_Render();
  ImGuiGlue_NewFrame(16);
  EXPECT_FLOAT_EQ(io.DeltaTime, 0.016f);
  ImGuiGlue_Render();

  // y flipped by the window height; a press and its holding frames keep the button down.
  Input({Button(1, true, 30, 100), Button(3, true, 30, 100), Char('a'), Char(0x1F600), Char(0xE9)});
  EXPECT_FLOAT_EQ(io.MousePos.x, 30.0f);
  EXPECT_FLOAT_EQ(io.MousePos.y, 100.0f);
  EXPECT_TRUE(io.MouseDown[0]);
  EXPECT_FALSE(io.MouseDown[1]);
  EXPECT_FALSE(io.MouseDown[2]);  // the middle button's bit feeds ImGui's button 3
  EXPECT_TRUE(io.MouseDown[3]);
  ASSERT_EQ(io.InputQueueCharacters.Size, 2);  // above 0xFFFF is not passed on
  EXPECT_EQ(io.InputQueueCharacters[0], ImWchar('a'));
  EXPECT_EQ(io.InputQueueCharacters[1], ImWchar(0xE9));
  Input({});
  EXPECT_TRUE(io.MouseDown[0]);  // held, no press this frame
  Input({Button(1, false, 30, 100), Button(2, true, 30, 100)});
  EXPECT_FALSE(io.MouseDown[0]);
  EXPECT_TRUE(io.MouseDown[1]);
  // The wheel adds up until ImGui's frame takes it.
  const float wheel = io.MouseWheel;
  Input({{INPUT_EVENT_WHEEL, 0, 0, 0, 0, 0, 0, {0, 0}}, {INPUT_EVENT_WHEEL, 0, 0, 0, 0, 0, 0, {0, 0}}});
  EXPECT_FLOAT_EQ(io.MouseWheel, wheel + 2.0f);
  // Modifiers from the engine's key codes.
  Input({Key(138, true), Key(137, true), Key(147, true)});
  EXPECT_TRUE(io.KeyCtrl && io.KeyShift && io.KeySuper);
  EXPECT_FALSE(io.KeyAlt);
}

TEST_F(ImGuiGlueTest, EditingKeysReachATextFieldUnderTheirOwnCodes) {
  StartImGui();
  char text[64] = "";
  bool active = false;
  ImVec2 at;
  const auto field = [&] {
    ImGui::InputText("##name", text, sizeof(text));
    active = ImGui::IsItemActive();
    at = ImVec2(ImGui::GetItemRectMin().x + 20.0f, ImGui::GetItemRectMin().y + 5.0f);
  };
  Frame({}, field);
  Frame({Move(at.x, at.y)}, field);
  Frame({Button(1, true, at.x, at.y)}, field);
  Frame({Button(1, false, at.x, at.y)}, field);
  ASSERT_TRUE(active);
  EXPECT_NE(Input({}) & IMGUI_WANTS_TEXT, 0u);

  Frame({Char('a'), Char('b'), Char('c')}, field);
  EXPECT_STREQ(text, "abc");
  Frame({Key(8, true)}, field);
  Frame({Key(8, false)}, field);
  EXPECT_STREQ(text, "ab");  // Backspace is key 8, not its neighbour
  Frame({Key(138, true)}, field);
  Frame({Key('a', true)}, field);
  Frame({Key('a', false), Key(138, false)}, field);
  Frame({Char('x')}, field);
  EXPECT_STREQ(text, "x");  // Ctrl+A selected all, the letter replaced it
}

// Vertices of the window's draw list in the colour within the rectangle.
int VerticesOfColour(ImU32 colour, const ImRect& rect) {
  int n = 0;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; data && l < data->CmdListsCount; ++l)
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) n += v.col == colour && rect.Contains(v.pos);
  return n;
}

TEST_F(ImGuiGlueTest, TheFilterBoxShowsItsHintAndClearsThroughItsButton) {
  StartImGui();
  g_LocalizationManager = new CLocalizationManager;
  ImGuiTextFilter filter;
  ImRect box, button;
  bool buttonDisabled = false;
  const auto panel = [&] {
    ImGuiGlue_FilterBox(&filter, 300.0f);
    buttonDisabled = (ImGui::GetCurrentContext()->LastItemData.InFlags & ImGuiItemFlags_Disabled) != 0;
    button = ImGui::GetCurrentContext()->LastItemData.Rect;
    box = ImRect(ImVec2(ImGui::GetStyle().WindowPadding.x, button.Min.y), ImVec2(button.Min.x, button.Max.y));
  };
  Frame({}, panel);
  const ImU32 hint = ImGui::GetColorU32(ImGuiCol_TextDisabled);
  // Without a text the id itself is the hint: ten glyphs of four vertices.
  EXPECT_EQ(VerticesOfColour(hint, box), 40);
  EXPECT_TRUE(buttonDisabled);
  EXPECT_FLOAT_EQ(button.GetWidth(), ImGui::GetFrameHeight());
  EXPECT_NEAR(button.Max.x - box.Min.x, 300.0f, 0.5f);

  // A localised hint, 5 pixels in from the box's left edge.
  const std::string dir = bm2test::TempDir() + "/imgui_glue_texts";
  ASSERT_TRUE(bm2test::WriteFile(dir + "/data/localization/english.txt", "@ed_search=Find\n"));
  ASSERT_EQ(chdir(dir.c_str()), 0);
  g_FileManager->Init();
  ASSERT_TRUE(g_LocalizationManager->LoadLocalizationFile("data/localization/english.txt"));
  Frame({}, panel);
  EXPECT_EQ(VerticesOfColour(hint, box), 16);
  float left = 1e9f;
  for (int l = 0; l < ImGui::GetDrawData()->CmdListsCount; ++l)
    for (const ImDrawVert& v : ImGui::GetDrawData()->CmdLists[l]->VtxBuffer)
      if (v.col == hint && box.Contains(v.pos) && v.pos.x < left) left = v.pos.x;
  EXPECT_GE(left, box.Min.x + 5.0f);
  EXPECT_LT(left, box.Min.x + 8.0f);

  // One letter in the box enables "X"; pressing it empties and rebuilds the filter.
  const ImVec2 in = box.GetCenter();
  Frame({Move(in.x, in.y), Button(1, true, in.x, in.y)}, panel);
  Frame({Button(1, false, in.x, in.y), Char('q')}, panel);
  Frame({}, panel);
  EXPECT_STREQ(filter.InputBuf, "q");
  EXPECT_FALSE(filter.PassFilter("door"));
  EXPECT_FALSE(buttonDisabled);
  EXPECT_EQ(VerticesOfColour(hint, box), 0);
  const ImVec2 x = button.GetCenter();
  Frame({Move(x.x, x.y)}, panel);
  Frame({Button(1, true, x.x, x.y)}, panel);
  Frame({Button(1, false, x.x, x.y)}, panel);
  EXPECT_STREQ(filter.InputBuf, "");
  EXPECT_TRUE(filter.PassFilter("door"));
}

TEST_F(ImGuiGlueTest, AHelpTextIsNoFormat) {
  StartImGui();
  ImRect marker;
  const auto panel = [&] {
    ImGui::TextUnformatted("Range");
    ImGuiGlue_HelpTooltip("100%s %n%d", true);
    marker = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  };
  Frame({}, panel);
  const ImVec2 at = marker.GetCenter();
  Frame({Move(at.x, at.y)}, panel);
  Frame({}, panel);
  // The tooltip window holds the text as written.
  ImGuiWindow* tooltip = nullptr;
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if ((w->Flags & ImGuiWindowFlags_Tooltip) && w->Active) tooltip = w;
  ASSERT_NE(tooltip, nullptr);
  EXPECT_GT(tooltip->DrawList->VtxBuffer.Size, 4 * 9);
}

TEST_F(ImGuiGlueTest, GroupPanelsFrameTheirContentUnlessTheBorderIsClear) {
  StartImGui();
  float itemWidth = 0.0f;
  ImRect outer, content;
  const auto panel = [&] {
    ImGuiGlue_BeginGroupPanel("Lights", ImVec2(240.0f, 0.0f));
    itemWidth = ImGui::CalcItemWidth();
    ImGui::Button("Inside", ImVec2(200.0f, 30.0f));
    content = ImGui::GetCurrentContext()->LastItemData.Rect;
    ImGuiGlue_EndGroupPanel();
    outer = ImGui::GetCurrentContext()->LastItemData.Rect;
  };
  Frame({}, panel);
  // The panel's frame height is measured without frame padding: the title line.
  const float frame = ImGui::GetFontSize();
  EXPECT_NEAR(itemWidth, 240.0f - frame, 1.0f);
  // Half a frame height of margin left and right of the content, the title above it.
  // (ImGui keeps cursor positions on whole pixels.)
  EXPECT_NEAR(content.Min.x - outer.Min.x, frame * 0.5f, 1.0f);
  EXPECT_NEAR(outer.Max.x - content.Max.x, frame * 0.5f, 1.0f);
  EXPECT_NEAR(content.Min.y - outer.Min.y, frame + ImGui::GetStyle().ItemSpacing.y, 1.0f);
  const ImU32 border = ImGui::GetColorU32(ImGuiCol_Border);
  const ImRect around(ImVec2(outer.Min.x - 1, outer.Min.y - 1), ImVec2(outer.Max.x + 1, outer.Max.y + 1));
  EXPECT_GT(VerticesOfColour(border, around), 0);
  // The line stays clear of the title: nothing of it right of the title's start, on its middle.
  int onTitle = 0;
  for (int l = 0; l < ImGui::GetDrawData()->CmdListsCount; ++l)
    for (const ImDrawVert& v : ImGui::GetDrawData()->CmdLists[l]->VtxBuffer)
      onTitle += v.col == border && v.pos.x > content.Min.x + 2.0f && v.pos.x < content.Min.x + 20.0f &&
                 v.pos.y < outer.Min.y + frame;
  EXPECT_EQ(onTitle, 0);

  // A negative width takes what is left; panels nest.
  float avail = 0.0f, nestedWidth = 0.0f;
  Frame({}, [&] {
    ImGuiGlue_BeginGroupPanel("Outer", ImVec2(300.0f, 0.0f));
    avail = ImGui::GetContentRegionAvail().x;
    ImGuiGlue_BeginGroupPanel("Nested", ImVec2(-1.0f, 0.0f));
    nestedWidth = ImGui::CalcItemWidth();
    ImGuiGlue_EndGroupPanel();
    ImGuiGlue_EndGroupPanel();
  });
  EXPECT_NEAR(nestedWidth, avail - frame, 1.0f);

  ImGui::GetStyle().Colors[ImGuiCol_Border].w = 0.0f;
  Frame({}, panel);
  int clear = 0;
  for (int l = 0; l < ImGui::GetDrawData()->CmdListsCount; ++l)
    for (const ImDrawVert& v : ImGui::GetDrawData()->CmdLists[l]->VtxBuffer)
      clear += (v.col & IM_COL32_A_MASK) == 0 && around.Contains(v.pos);
  EXPECT_EQ(clear, 0);  // nothing is drawn in a clear border colour
}

}  // namespace
