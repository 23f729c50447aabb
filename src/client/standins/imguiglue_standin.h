#pragma once
// STAND-IN for the ImGui glue of the GUI until it lands: opens and draws the
// Dear ImGui frame of each client frame (so the developer panels show) once
// the client has started ImGui's back ends; it feeds ImGui no input.
#include <cstdint>

void ImGuiGlue_NewFrame(int32_t ms);
void ImGuiGlue_Render();

extern int32_t g_ImGuiGlueFrames;  // frames opened
