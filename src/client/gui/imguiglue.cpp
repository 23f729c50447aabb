/*
 * Feeds the game's input to Dear ImGui, brackets its frame and builds a few composite widgets on
 * top. In a frame, ImGuiGlue_UpdateInput() fills the io structure, ImGuiGlue_NewFrame() opens the
 * frame, the panels submit their widgets, and ImGuiGlue_Render() closes and draws it. s_FrameOpen
 * ties the last two together, and s_WindowHeight carries the height from one frame's start to the
 * next mouse conversion. The two group panel functions share the s_Panels stack and must be called
 * in matching pairs.
 */
#include "client/gui/imguiglue.h"

#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <vector>

#include "client/gui/localizationmanager.h"
#include "platform/gamekeys.h"
#include "platform/inputqueue.h"
#include "platform/os_window.h"

namespace {
constexpr uint32_t kMaskLeft = 2, kMaskRight = 4, kMaskMiddle = 8;
constexpr float kHintInset = 5.0f;

// Client height taken at the last frame start. It flips the mouse from the game's bottom-left
// origin to ImGui's top-left one: y 100 in a height of 720 becomes 620.
float s_WindowHeight = 0.0f;
bool s_FrameOpen = false;

// What Begin keeps for End: where the title sat.
struct sGroupPanel {
  ImRect title;
};
// A stack, so nested panels close innermost first and each finds its own title.
std::vector<sGroupPanel> s_Panels;

// A localised text, else a copy of the id in the shared fallback buffer.
const char* Localised(const char* id) {
  return g_LocalizationManager ? g_LocalizationManager->GetTextOrId(id, true)
                               : CLocalizationManager::FallbackToId(id);
}

// The OpenGL back end stores its data here when it is initialised. While this is null, frames
// still open and close, but nothing is drawn.
bool HasRenderer() { return ImGui::GetIO().BackendRendererUserData != nullptr; }
}  // namespace

uint32_t ImGuiGlue_UpdateInput() {
  if (!ImGui::GetCurrentContext()) return 0;
  ImGuiIO& io = ImGui::GetIO();
  const sInputState& in = g_InputState;
  // One index for both: the engine key code, as the key map holds it.
  for (int32_t key = 1; key < 256; ++key)
    if (in.keyPressed[key]) io.KeysDown[key] = in.keyDown[key];
  io.KeyCtrl = in.keyDown[GAMEKEY_CTRL];
  io.KeyShift = in.keyDown[GAMEKEY_SHIFT];
  io.KeyAlt = in.keyDown[GAMEKEY_ALT];
  io.KeySuper = in.keyDown[GAMEKEY_LEFTSYSTEM] || in.keyDown[GAMEKEY_RIGHTSYSTEM];

  // At most 16 characters are handed over in one call.
  const int32_t chars = std::min(in.numChars, 16);
  for (int32_t i = 0; i < chars; ++i) {
    const uint32_t c = in.chars[i];
    if (c >= 1 && c <= 0xFFFF) io.AddInputCharacter(c);
  }

  io.MousePos = ImVec2(in.mouseX, s_WindowHeight - in.mouseY);
  // Either mask counts, so a click found only in buttonsPressed still reaches ImGui.
  const uint32_t down = in.buttonsPressed | in.buttonsHeld;
  io.MouseDown[0] = (down & kMaskLeft) != 0;
  io.MouseDown[1] = (down & kMaskRight) != 0;
  io.MouseDown[3] = (down & kMaskMiddle) != 0;
  // Added, not assigned: ImGui clears the wheel when a frame ends, so several calls before that
  // sum up.
  io.MouseWheel += float(in.wheel);

  // ImGui works these flags out when a frame begins, so the answer reflects the last frame begun,
  // not the input just given.
  return (io.WantCaptureMouse ? IMGUI_WANTS_MOUSE : 0u) | (io.WantCaptureKeyboard ? IMGUI_WANTS_KEYBOARD : 0u) |
         (io.WantTextInput ? IMGUI_WANTS_TEXT : 0u);
}

void ImGuiGlue_NewFrame(int32_t ms) {
  if (!ImGui::GetCurrentContext() || s_FrameOpen) return;
  ImGuiIO& io = ImGui::GetIO();
  // Makes the back end's device objects the first time.
  if (HasRenderer()) {
    ImGui_ImplOpenGL3_NewFrame();
  } else if (!io.Fonts->IsBuilt()) {
    // ImGui needs a built font atlas before a frame. Without a back end, asking for the pixels is
    // what builds it; the pixels themselves are not used.
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  io.DisplaySize = ImVec2(float(g_OSWindow.clientWidth), float(g_OSWindow.clientHeight));
  s_WindowHeight = float(g_OSWindow.clientHeight);
  io.DisplayFramebufferScale = ImVec2(1.0f, 1.0f);
  // ImGui wants a positive step. 16 ms gives 0.016 s; zero or less gives 0.001 s.
  io.DeltaTime = float(ms > 0 ? ms : 1) * 0.001f;
  ImGui::NewFrame();
  s_FrameOpen = true;
}

void ImGuiGlue_Render() {
  if (!s_FrameOpen || !ImGui::GetCurrentContext()) {
    // The context may have gone since the frame began. Dropping the flag lets a later context
    // begin a new one.
    s_FrameOpen = false;
    return;
  }
  s_FrameOpen = false;
  ImGui::Render();
  ImDrawData* data = ImGui::GetDrawData();
  if (data && HasRenderer()) ImGui_ImplOpenGL3_RenderDrawData(data);
}

bool ImGuiGlue_FrameOpen() { return s_FrameOpen && ImGui::GetCurrentContext(); }

void ImGuiGlue_FilterBox(ImGuiTextFilter* filter, float width) {
  if (!filter) return;
  const ImGuiStyle& style = ImGui::GetStyle();
  const float frame = ImGui::GetFrameHeight();
  // Leaves room for the square button and the gap: width 200, frame 20 and spacing 8 give a 172
  // pixel box.
  ImGui::SetNextItemWidth(width - frame - style.ItemSpacing.x);
  if (ImGui::InputText("##filter", filter->InputBuf, IM_ARRAYSIZE(filter->InputBuf))) filter->Build();
  if (!ImGui::IsItemActive() && filter->InputBuf[0] == 0) {
    const ImVec2 box = ImGui::GetItemRectMin();
    // Painted straight into the draw list, so the hint takes no layout space and never becomes
    // part of the filter.
    ImGui::GetWindowDrawList()->AddText(ImVec2(box.x + kHintInset, box.y + style.FramePadding.y),
                                        ImGui::GetColorU32(ImGuiCol_TextDisabled), Localised("@ed_search"));
  }
  ImGui::SameLine();
  // Kept in a variable because the button below can empty the buffer; the pops must follow the
  // same answer as the pushes.
  const bool empty = filter->InputBuf[0] == 0;
  if (empty) {
    ImGui::PushItemFlag(ImGuiItemFlags_Disabled, true);
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, style.Alpha * 0.25f);
  }
  if (ImGui::Button("X", ImVec2(frame, frame))) {
    filter->InputBuf[0] = 0;
    // Without this the filter would go on matching the old terms.
    filter->Build();
  }
  if (empty) {
    ImGui::PopStyleVar();
    ImGui::PopItemFlag();
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", Localised("@ed_clear_search"));
}

void ImGuiGlue_HelpTooltip(const char* text, bool showMarker) {
  if (showMarker) {
    ImGui::SameLine();
    ImGui::TextDisabled("(?)");
  }
  // Drawn as it is: a "%" in a localised or mod text is no format.
  if (text && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

void ImGuiGlue_BeginGroupPanel(const char* title, const ImVec2& size) {
  const ImGuiStyle& style = ImGui::GetStyle();
  // A copy, because style is a reference and its spacing turns to zero with the push below.
  const ImVec2 spacing = style.ItemSpacing;
  ImGui::BeginGroup();
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
  const float frame = ImGui::GetFrameHeight();
  const float width = size.x < 0.0f ? ImGui::GetContentRegionAvail().x : size.x;

  ImGui::Dummy(ImVec2(frame * 0.5f, 0.0f));
  ImGui::SameLine(0.0f, 0.0f);
  ImGui::BeginGroup();
  ImGui::TextUnformatted(title ? title : "");
  sGroupPanel panel;
  // Read at once: the next item submitted replaces the item rectangle.
  panel.title = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  s_Panels.push_back(panel);
  ImGui::SameLine(0.0f, 0.0f);
  ImGui::Dummy(ImVec2(0.0f, frame + spacing.y));
  ImGui::BeginGroup();
  // The caller's own padding and spacing come back before the content starts.
  ImGui::PopStyleVar(2);
  // Half a frame is left free on each side. ImGui reads a negative width as a distance from the
  // right edge, hence the clamp.
  ImGui::PushItemWidth(std::max(0.0f, width - frame));
}

void ImGuiGlue_EndGroupPanel() {
  if (s_Panels.empty()) return;
  const sGroupPanel panel = s_Panels.back();
  s_Panels.pop_back();
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 spacing = style.ItemSpacing;
  ImGui::PopItemWidth();
  // The same zero padding as at the start, so both ends work with the same frame height.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
  const float frame = ImGui::GetFrameHeight();

  ImGui::EndGroup();  // the content
  ImGui::EndGroup();  // title and content
  ImGui::SameLine(0.0f, 0.0f);
  ImGui::Dummy(ImVec2(frame * 0.5f, 0.0f));
  ImGui::Dummy(ImVec2(0.0f, frame * 0.5f - spacing.y));
  ImGui::EndGroup();  // with the margins

  // The outer group just closed is now the last item, so its rectangle spans the whole panel.
  const ImVec2 itemMin = ImGui::GetItemRectMin();
  const ImVec2 itemMax = ImGui::GetItemRectMax();
  const float inset = frame * 0.125f;
  // The top edge runs through the middle of the title's line.
  const ImVec2 lo(itemMin.x + inset, itemMin.y + frame * 0.5f);
  const ImVec2 hi(itemMax.x - inset, itemMax.y);
  const ImU32 border = ImGui::GetColorU32(ImGuiCol_Border);
  if ((border & IM_COL32_A_MASK) != 0) {
    // The top edge breaks for the title: the rectangle is stroked in the
    // four bands around it.
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float gap = frame * 0.25f;
    const ImRect title(panel.title.Min.x - gap, panel.title.Min.y, panel.title.Max.x + gap, panel.title.Max.y);
    // The side bands take the full height and the other two only the title's width. No two
    // overlap, so a translucent border is not blended twice.
    const ImRect bands[4] = {
        ImRect(ImVec2(-FLT_MAX, -FLT_MAX), ImVec2(title.Min.x, FLT_MAX)),
        ImRect(ImVec2(title.Max.x, -FLT_MAX), ImVec2(FLT_MAX, FLT_MAX)),
        ImRect(ImVec2(title.Min.x, -FLT_MAX), ImVec2(title.Max.x, title.Min.y)),
        ImRect(ImVec2(title.Min.x, title.Max.y), ImVec2(title.Max.x, FLT_MAX)),
    };
    for (const ImRect& band : bands) {
      list->PushClipRect(band.Min, band.Max, true);
      list->AddRect(lo, hi, border, frame * 0.125f, 0, 1.0f);
      list->PopClipRect();
    }
  }
  ImGui::PopStyleVar(2);
}
