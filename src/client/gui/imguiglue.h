#pragma once
// Feeds Dear ImGui from the game's own input state, begins and renders its
// frame, and offers the helpers the debug and editor panels share. The
// client makes the ImGui context and its OpenGL back end; until then every
// frame function does nothing. Main thread only.
#include <cstdint>

struct ImGuiTextFilter;
struct ImVec2;

enum eImGuiWants : uint32_t {
  IMGUI_WANTS_MOUSE = 1,
  IMGUI_WANTS_KEYBOARD = 2,
  IMGUI_WANTS_TEXT = 4,
};

// Hands ImGui the frame's keys, characters, mouse and wheel; the wants mask
// (0 while there is no ImGui context).
uint32_t ImGuiGlue_UpdateInput();
// Begins the ImGui frame of a client frame of ms milliseconds (0 counts as 1).
void ImGuiGlue_NewFrame(int32_t ms);
// Ends the frame and draws it through the OpenGL back end.
void ImGuiGlue_Render();
// True between ImGuiGlue_NewFrame and ImGuiGlue_Render.
bool ImGuiGlue_FrameOpen();

// A search box for the filter with a clear button "X", width in pixels.
void ImGuiGlue_FilterBox(ImGuiTextFilter* filter, float width);
// A "(?)" marker (optional) whose hover, or the previous item's, shows the text.
void ImGuiGlue_HelpTooltip(const char* text, bool showMarker);
// A titled frame around the widgets up to ImGuiGlue_EndGroupPanel; a
// negative size.x takes the available width. Panels nest.
void ImGuiGlue_BeginGroupPanel(const char* title, const ImVec2& size);
void ImGuiGlue_EndGroupPanel();
