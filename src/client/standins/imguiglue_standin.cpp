/*
 * Opens a Dear ImGui frame in ImGuiGlue_NewFrame, then draws the tuning panels and submits it in
 * ImGuiGlue_Render. A shared flag links the two, so rendering does nothing unless a frame was
 * opened.
 */
#include "client/standins/imguiglue_standin.h"

#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>

#include "client/game_client.h"
#include "common/kernel/tuningtool.h"

int32_t g_ImGuiGlueFrames = 0;

namespace {
bool g_FrameOpen = false;
}

void ImGuiGlue_NewFrame(int32_t ms) {
  ++g_ImGuiGlueFrames;
  // Without a renderer back end the font atlas is never built.
  if (!g_GameClient || !g_GameClient->imguiBackendStarted || !ImGui::GetCurrentContext()) return;
  ImGuiIO& io = ImGui::GetIO();
  io.DeltaTime = float(ms > 0 ? ms : 1) * 0.001f;
  ImGui_ImplOpenGL3_NewFrame();
  if (g_GameClient->imguiPlatformStarted) ImGui_ImplSDL2_NewFrame();
  // Set after the SDL back end, which writes its own DisplaySize, so the client's viewport wins.
  io.DisplaySize = ImVec2(float(g_GameClient->viewport[2]), float(g_GameClient->viewport[3]));
  ImGui::NewFrame();
  g_FrameOpen = true;
}

void ImGuiGlue_Render() {
  if (!g_FrameOpen) return;
  g_FrameOpen = false;
  TuningTool_DrawImGui();
  ImGui::Render();
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}
