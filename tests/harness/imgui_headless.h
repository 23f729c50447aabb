#pragma once
// A headless Dear ImGui context for tests: the font atlas is built, nothing
// renders; windows draw into draw lists that the test can inspect.
#include <imgui.h>

#include <cfloat>

namespace bm2test {
class HeadlessImGui {
 public:
  HeadlessImGui() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280.0f, 720.0f);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  }
  ~HeadlessImGui() { ImGui::DestroyContext(); }
  HeadlessImGui(const HeadlessImGui&) = delete;
  HeadlessImGui& operator=(const HeadlessImGui&) = delete;

  // One frame around draw, with the mouse at (x, y) (off the screen when x
  // is negative) and the left button down or up.
  template <typename Draw>
  ImDrawData* Frame(Draw draw, float x = -1.0f, float y = -1.0f, bool down = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = x < 0 ? ImVec2(-FLT_MAX, -FLT_MAX) : ImVec2(x, y);
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    draw();
    ImGui::Render();
    return ImGui::GetDrawData();
  }
};
}  // namespace bm2test
