// The editor's screen furniture, drawn with ImGui each frame: the main menu
// bar, the toolbar under it, the side panel on the left (the selection or
// the current tool's panel) and the modal popups.
#include <imgui.h>
#include <imgui_internal.h>

#include <unordered_set>

#include "client/editor/editor.h"
#include "client/gui/gui_events.h"
#include "client/editor/editor_internal.h"
#include "services/debugshapes.h"
#include "client/entities/entity_client.h"
#include "client/game_client.h"
#include "client/gui/gui_item.h"
#include "client/gui/guimanager.h"
#include "client/gui/imguiglue.h"
#include "client/gui/localizationmanager.h"
#include "client/scene/gamerenderer.h"
#include "client/sound/soundmanager.h"
#include "core/eventsystem.h"
#include "core/log.h"
#include "core/options.h"
#include "core/utils.h"

// Turns clicks into changes of the editor's own state: entries set the tool, grid and visibility
// fields directly, or raise request flags that DrawPopups answers by opening a modal. The layout
// is passed down through measured sizes: DrawMenuBar stores its height, DrawToolbar places itself
// below and stores its own, and DrawSidePanel starts at their sum, so that order keeps all three
// in step within a frame. DrawSidePanel also clears the debug lines, so popups that add lines must
// be drawn after it. Widgets are recorded under their text ids, which stay the same in every
// language.
Editor::SelectionPanelFn Editor::s_SelectionPanelOverride = nullptr;

const char* Editor_Text(const char* id) {
  if (!g_LocalizationManager) return CLocalizationManager::FallbackToId(id);
  if (const char* text = g_LocalizationManager->GetTextForId(id, false)) return text;
  // Labels are drawn every frame: each missing id is told once.
  static std::unordered_set<uint32_t> told;
  // Only ids that start with '@' are reported; a plain label may have no translation. The insert
  // succeeds just the first time a hash is seen, which keeps the log from filling up frame after
  // frame.
  if (id && id[0] == '@' && told.insert(Utils::HashString(id)).second)
    g_Logger.Printf(
        "[Warning] CLocalizationManager::GetTextForId(): Not found localized text for requested id: '%s'.\n", id);
  return CLocalizationManager::FallbackToId(id);
}

namespace {
constexpr float kWindowPadding = 5.0f;
// The side panel's first width as a share of the display: 1920 pixels give 384.
constexpr float kSidePanelShare = 0.2f;
constexpr float kOkWidth = 100.0f;
// Size of a popup row with its terminator, so a row longer than 127 characters is cut.
constexpr int32_t kRowLength = 128;

// Group widths of the previous frame: centred and right-aligned toolbar groups.
float s_CentreGroupWidth = 0.0f;
// Zero until the toolbar has been measured once, so the first frame puts this group at the right
// edge and the next one moves it into place.
float s_RightGroupWidth = 0.0f;

void PlayClick() {
  SoundManager::sPlayParams params;
  SoundManager::Play(sHashedString(EditorTemplates::kClickSound, false), 0, 0, params, nullptr);
}

// A localised label with the id as its ImGui id, so texts that read alike stay apart.
struct sLabel {
  // Holds the text, the separator and the id, cut at 191 characters. ImGui takes the widget's
  // identity from the part starting at "###", so a change of language does not reset an open menu.
  // The id must therefore be unique within its window.
  char text[kRowLength + 64];
  explicit sLabel(const char* id) { snprintf(text, sizeof(text), "%s###%s", Editor_Text(id), id); }
};

// ImGui displays the shortcut text but does not act on the key. The entry is recorded under its
// id, not its translated text.
bool MenuItem(const char* id, const char* shortcut, bool selected = false) {
  const sLabel label(id);
  const bool clicked = ImGui::MenuItem(label.text, shortcut, selected);
  Editor_RecordWidget(id);
  return clicked;
}

// Each entry is one line of the popup and an empty string leaves a blank line. The parentheses
// mark two literals that are joined into a single row; a comma between them would make two rows
// and break the count checked below.
const char* const kHelpRows[] = {
    "General:",
    "CTRL + E: open / close editor",
    "SHIFT + MouseWheel: rotates selection by 45 degrees",
    "SHIFT + ArrowKeys: will move all objects in a map in the given direction",
    "Y + MouseWhell: changes the height of the selection",
    "CTRL + Y: toggle autoY",
    "CTRL + click: entity on the map->automatically selects that entity type from the entity panel",
    "R: keep pressed while an entity is selected from the entity panel, to randomize its rotation",
    "SPACE : keep pressed to render the game in 3D perspective",
    ("ALT + Click: repeatedly in the same place does depth selection(cycles selection though all entities in that "
     "spot)"),
    "F5: run game",
    "CTRL + Z / Ctrl + Shift + Z: undo / redo(but Redo doesn't work very good)",
    "CTRL + C / Ctrl + V: copy / paste",
    "+/- : modify grid size",
    "S: snap to grid",
    "G: show / hide grid",
    "ESCAPE: deselect current entity",
    "T: add target to selected entity",
    "CTRL + P: create prefab from the current selection",
    "CTRL + G: create group",
    "CTRL + SHIFT + G: break group apart",
    "SHIFT + Click: add/remove to selection",
    "MouseWheel: rotate selection on Y axis",
    "X + MouseWheel: rotate selection on X axis",
    "Z + MouseWheel: rotate selection on Z axis",
    "SPACE: show 3D mode",
    "TAB: show objects that are in the line-of-fire and could impact gameplay (COL_SOLID but no COL_VISION_BLOCK)",
    "",
    "Painting shortcuts :",
    "ALT + LClick / RClick: paint in the normals layer",
    "SHIFT + paint: locks the direction of paint on X / Y",
    "SPACE: show terrain only",
    "[ / ] : increase / decrease brush size",
    "SHIFT + MouseWheel: increase / decrease brush size",
    "1 / 2 / 3 / 4 : select respective layer from the current painting material",
    "CTRL + Click: pick(select) material from the mouse cursor location",
};
static_assert(sizeof(kHelpRows) / sizeof(kHelpRows[0]) == 36, "the help has 36 rows");

// These rows reach the popup as written; only the title passes through Editor_Text.
const char* const kDisclaimerRows[] = {
    "Hey there!",
    ("Steam Workshop is not supported *yet*, so there isn't any official/easy way to share your maps for now (or "
     "play them in coop)."),
    "We first want to make sure the game engine is final and no further modifications will occur,",
    "because those could render your Workshop maps unplayable and we don't want that.",
    "",
    "The modding support update is planned in two parts: Maps Workshop first and then complete modding support.",
    "Once we do that, we'll be making the editor more user friendly and add more customizability.",
    "Check the Help page for various useful shortcuts and take the official maps as an example of how to build them.",
    "",
    "Have fun!",
};

// A modal of text rows with an OK button at the right; the button, Escape or Enter closes it.
void RowsPopup(const char* titleId, const char* popupId, const char* const* rows, int32_t count) {
  // The popup id begins with "###", so the modal's identity does not depend on the translated
  // title and matches the bare id that DrawPopups opens.
  char title[kRowLength + 64];
  snprintf(title, sizeof(title), "%s%s", Editor_Text(titleId), popupId);
  // Nothing is drawn while the popup is closed. EndPopup may only be called when this has returned
  // true, hence the early return.
  if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  for (int32_t i = 0; i < count; ++i) {
    char row[kRowLength];
    snprintf(row, sizeof(row), "%s", rows[i]);
    ImGui::TextUnformatted(row);
    Editor_RecordWidget(popupId);
  }
  ImGui::Spacing();
  ImGui::Separator();
  // Places the fixed-width button so that its right edge meets the edge of the content area.
  ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - kOkWidth);
  const sLabel ok("@ed_ok");
  const bool clicked = ImGui::Button(ok.text, ImVec2(kOkWidth, 0.0f));
  Editor_RecordWidget("@ed_ok");
  // The keys are tested apart from the button, so they close the popup without it having the
  // focus. The close call has to come before EndPopup, as it acts on the popup being drawn.
  if (clicked || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape)) ||
      ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)))
    ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}
}  // namespace

// The hover test and the outline both refer to the last item, so nothing may be added between them
// and the button. The tooltip goes through "%s" so that a percent sign in a translation is not
// read as a format. The outline is painted into the window's draw list and takes no room in the
// layout.
bool Editor_ToolButton(const char* label, const char* tooltip, bool active) {
  const bool clicked = ImGui::Button(label);
  if (ImGui::IsItemHovered() && tooltip && tooltip[0]) ImGui::SetTooltip("%s", tooltip);
  if (active)
    ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                        ImGui::GetColorU32(ImGuiCol_ButtonActive));
  return clicked;
}

// DrawPopups calls this every frame; it shows something only after the same popup id has been
// opened there.
void Editor_DrawHelpPopup() {
  RowsPopup("@menu_generic_help", "###POPUP_Help", kHelpRows, int32_t(sizeof(kHelpRows) / sizeof(kHelpRows[0])));
}

// The title has no leading '@', so a missing translation is not logged.
void Editor_DrawDisclaimerPopup() {
  RowsPopup("Disclaimer", "###POPUP_Disclaimer", kDisclaimerRows,
            int32_t(sizeof(kDisclaimerRows) / sizeof(kDisclaimerRows[0])));
}

// ---------------------------------------------------------------------------
// Menu bar

void Editor::DrawMenuBar() {
  // Pushed outside the condition and popped outside it at the end, so the style stack stays
  // balanced when the bar is not drawn.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  if (ImGui::BeginMainMenuBar()) {
    const sLabel file("@ed_file");
    if (ImGui::BeginMenu(file.text)) {
      // Only a request: ImGui ties a popup to the id stack it is opened in, so opening it inside
      // this menu would not match the modal that DrawPopups draws later.
      if (MenuItem("@ed_new", nullptr)) newMapRequested = true;
      if (MenuItem("@ed_open", nullptr)) {
        GUI::Item* select = g_GUIManager ? g_GUIManager->FindItem("Menu_MissionSelect") : nullptr;
        if (select) select->Show();
      }
      if (MenuItem("@ed_save", "Ctrl+S")) SaveMap();
      ImGui::Separator();
      if (MenuItem("@ed_run", "F5")) g_EventSystem.TriggerEvent(GUI_EDITOR_RUN_MAP_CONFIRMATION, nullptr);
      ImGui::Separator();
      // Leaves at once, without the unsaved-changes question.
      if (MenuItem("@ed_exit", "Ctrl+E") && g_GameClient) g_GameClient->flags |= GAMECLIENT_TOGGLE_EDITOR;
      ImGui::EndMenu();
    }
    Editor_RecordWidget("@ed_file");
    const sLabel view("@ed_view");
    if (ImGui::BeginMenu(view.text)) {
      if (MenuItem("@ed_toolbar", nullptr, toolbarShown)) toolbarShown = !toolbarShown;
      ImGui::Separator();
      // Halving stops at kGridMin and doubling at kGridMax; in between, 2000 mm becomes 1000 or
      // 4000. The toolbar's "-" and "+" buttons repeat the same limits and must be changed along
      // with these.
      if (MenuItem("@ed_grid_dec", "-")) gridSize = gridSize / 2 > kGridMin ? gridSize / 2 : kGridMin;
      if (MenuItem("@ed_grid_inc", "+")) gridSize = 2 * gridSize < kGridMax ? 2 * gridSize : kGridMax;
      if (MenuItem("@ed_grid_snap_ttip", nullptr)) gridSnap = !gridSnap;
      if (MenuItem("@ed_grid_show_ttip", "G")) gridShown = !gridShown;
      ImGui::EndMenu();
    }
    Editor_RecordWidget("@ed_view");
    const sLabel tools("@ed_tools");
    if (ImGui::BeginMenu(tools.text)) {
      if (MenuItem("@ed_select", "Escape")) SetTool(EDITOR_TOOL_ENTITIES);
      if (MenuItem("@ed_brushestool", nullptr)) SetTool(EDITOR_TOOL_BRUSHES);
      if (MenuItem("@ed_soundefxtool", nullptr)) SetTool(EDITOR_TOOL_SOUNDEFX);
      if (MenuItem("@ed_particlestool", nullptr)) SetTool(EDITOR_TOOL_PARTICLES);
      if (MenuItem("@ed_mapgentool", nullptr)) SetTool(EDITOR_TOOL_MAPGENERATOR);
      if (MenuItem("@ed_mapgfxtool", nullptr)) SetTool(EDITOR_TOOL_MAPGRAPHICS);
      ImGui::EndMenu();
    }
    Editor_RecordWidget("@ed_tools");
    if (MenuItem("@ed_mapsettings", nullptr)) mapSettingsRequested = true;
    if (MenuItem("@menu_generic_help", nullptr)) helpRequested = true;
    // DrawToolbar and DrawSidePanel position themselves by this height, so it is measured while
    // the bar is still the current window.
    menuBarHeight = ImGui::GetWindowHeight();
    // The bar keeps no keyboard focus once nothing in it is used.
    ImGuiContext& g = *GImGui;
    // An active item or a running drag keeps the focus, so neither is cut off halfway.
    if (g.NavWindow == ImGui::GetCurrentWindow() && !ImGui::IsAnyItemActive() && g.DragDropActive == false) {
      ImGui::FocusWindow(nullptr);
      g.NavId = 0;
    }
    ImGui::EndMainMenuBar();
  }
  ImGui::PopStyleVar();
}

// ---------------------------------------------------------------------------
// Toolbar

void Editor::DrawToolbar() {
  if (!toolbarShown) {
    // A hidden toolbar must report no height, or the side panel would leave a gap below the menu
    // bar.
    toolbarHeight = 0.0f;
    return;
  }
  const ImGuiIO& io = ImGui::GetIO();
  // Five style values are pushed from here on, and the PopStyleVar(5) at the end must keep the
  // same count. The zero item spacing also enters the group arithmetic below.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kWindowPadding, kWindowPadding));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1.0f, 1.0f));
  ImGui::SetNextWindowPos(ImVec2(0.0f, menuBarHeight));
  // A height of zero lets ImGui fit the window to its content, so it grows when the groups need
  // two rows.
  ImGui::SetNextWindowSize(ImVec2(io.DisplaySize.x, 0.0f));
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoSavedSettings |
                                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoFocusOnAppearing |
                                 ImGuiWindowFlags_NoBringToFrontOnFocus;
  if (ImGui::Begin("##Toolbar", nullptr, flags)) {
    const float windowWidth = ImGui::GetWindowWidth();
    const float top = ImGui::GetCursorPosY();
    // The centred group, moved left where a narrow window would lay it
    // over the right-aligned group (its buttons would take the clicks).
    // Where both cannot share a row, the right-aligned group takes a second.
    float centreX = windowWidth * 0.5f - s_CentreGroupWidth * 0.5f;
    // The furthest right the centred group may start without touching the other. With a window of
    // 1280, groups of 700 and 300 and a padding of 5, centring gives 290 but the limit is 275, so
    // the group starts at 275.
    const float centreMaxX =
        windowWidth - s_RightGroupWidth - kWindowPadding - s_CentreGroupWidth - ImGui::GetStyle().ItemSpacing.x;
    // With the same groups in a window of 900 the limit is -105, left of the padding, so the
    // right-aligned group moves to a second row and the centred one stays at 100.
    const bool twoRows = centreMaxX < kWindowPadding;
    if (centreX > centreMaxX && !twoRows) centreX = centreMaxX;
    if (centreX < kWindowPadding) centreX = kWindowPadding;
    ImGui::SetCursorPosX(centreX);
    ImGui::BeginGroup();
    for (int32_t i = 0; i < EntitiesPanel::kCategoryCount; ++i) {
      if (i > 0) ImGui::SameLine();
      const EntitiesPanel::sCategory& c = EntitiesPanel::s_Categories[i];
      const sLabel label(c.nameId);
      // A category is outlined only while the entities tool is in use; the panel remembers its tab
      // under the other tools too.
      const bool active = tool == EDITOR_TOOL_ENTITIES && entitiesPanel.currentTab == i;
      if (Editor_ToolButton(label.text, Editor_Text(c.tooltipId), active)) {
        SetTool(EDITOR_TOOL_ENTITIES);
        entitiesPanel.SetTab(i);
        // With limited selection on, choosing a category also changes which layers are visible and
        // drops the selection.
        if (g_Options.limitedSelection) FollowTab(i);
      }
      Editor_RecordWidget(c.nameId);
    }
    struct sToolRow {
      const char* id;
      const char* tooltip;
      eEditorTool tool;
    };
    static const sToolRow kTools[] = {
        {"@ed_soundefxtool", "@ed_soundefxtool_ttip", EDITOR_TOOL_SOUNDEFX},
        {"@ed_particlestool", "@ed_particlestool_ttip", EDITOR_TOOL_PARTICLES},
        {"@ed_mapgentool", "@ed_mapgentool_ttip", EDITOR_TOOL_MAPGENERATOR},
        {"@ed_brushestool", "@ed_brushestool_ttip", EDITOR_TOOL_BRUSHES},
        {"@ed_mapgfxtool", "@ed_mapgfxtool_ttip", EDITOR_TOOL_MAPGRAPHICS},
    };
    for (const sToolRow& row : kTools) {
      ImGui::SameLine();
      ImGui::TextUnformatted("  |  ");
      ImGui::SameLine();
      const sLabel label(row.id);
      if (Editor_ToolButton(label.text, Editor_Text(row.tooltip), tool == row.tool)) SetTool(row.tool);
      Editor_RecordWidget(row.id);
    }
    ImGui::EndGroup();
    // After EndGroup the last item is the whole group, so this is its full width, kept for
    // centring it in the next frame.
    s_CentreGroupWidth = ImGui::GetItemRectSize().x;
    // Item rectangles are in screen coordinates while the cursor is relative to the window, so the
    // window position is subtracted.
    const float rowTop = twoRows ? ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y : top;

    // The right-aligned group.
    ImGui::SameLine();
    const float rightX = windowWidth - s_RightGroupWidth - kWindowPadding;
    // Overrides the position SameLine gave. A group too wide for the window starts at the left
    // padding instead of at a negative position.
    ImGui::SetCursorPos(ImVec2(rightX > kWindowPadding ? rightX : kWindowPadding, rowTop));
    ImGui::BeginGroup();
    // The height of a framed widget: a font of 13 with a vertical padding of 3 gives 19. The text
    // beside the buttons is then lowered by (19 - 13) / 2 = 3 to sit in the middle.
    const float square = ImGui::GetFontSize() + 2.0f * ImGui::GetStyle().FramePadding.y;
    ImGui::SetCursorPosY(rowTop + (square - ImGui::GetFontSize()) * 0.5f);
    // The grid size is kept in millimetres and shown in metres without trailing zeros: 500 reads
    // 0.5m and 2000 reads 2m.
    ImGui::Text("%s %gm", Editor_Text("@ed_grid"), double(gridSize) / 1000.0);
    ImGui::SameLine();
    ImGui::SetCursorPosY(rowTop);
    if (ImGui::Button("-", ImVec2(square, square))) gridSize = gridSize / 2 > kGridMin ? gridSize / 2 : kGridMin;
    Editor_RecordWidget("-");
    ImGuiGlue_HelpTooltip(Editor_Text("@ed_grid_dec_ttip"), false);
    ImGui::SameLine();
    if (ImGui::Button("+", ImVec2(square, square))) gridSize = 2 * gridSize < kGridMax ? 2 * gridSize : kGridMax;
    Editor_RecordWidget("+");
    ImGuiGlue_HelpTooltip(Editor_Text("@ed_grid_inc_ttip"), false);
    ImGui::SameLine();
    const sLabel show("@ed_grid_show");
    ImGui::Checkbox(show.text, &gridShown);
    Editor_RecordWidget("@ed_grid_show");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", Editor_Text("@ed_grid_show_ttip"));
    ImGui::SameLine();
    const sLabel snap("@ed_grid_snap");
    ImGui::Checkbox(snap.text, &gridSnap);
    Editor_RecordWidget("@ed_grid_snap");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", Editor_Text("@ed_grid_snap_ttip"));
    ImGui::SameLine();
    if (ImGui::ArrowButton("##LayersToggle", layersPanelShown ? ImGuiDir_Up : ImGuiDir_Down))
      layersPanelShown = !layersPanelShown;
    Editor_RecordWidget("##LayersToggle");
    ImGui::SameLine();
    ImGui::TextUnformatted(Editor_Text("@ed_layers"));
    ImGui::EndGroup();
    // Measured after the group has closed; the next frame uses it to align this group and to limit
    // the centred one.
    s_RightGroupWidth = ImGui::GetItemRectSize().x;
    toolbarHeight = ImGui::GetWindowHeight();
  }
  ImGui::End();
  ImGui::PopStyleVar(5);
}

// ---------------------------------------------------------------------------
// Side panel

void Editor::DrawSidePanel(int32_t ms) {
  // The overlay's debug lists are refilled by this frame's panels and popups.
  DebugShapes::ClearLines();
  const ImGuiIO& io = ImGui::GetIO();
  // Below the toolbar, so that both stay clickable.
  const float top = menuBarHeight + toolbarHeight;
  // Set from the display only while there is no width yet; later frames reuse the width read back
  // below, so a panel resized by the user keeps its size.
  if (sidePanelWidth <= 0.0f) sidePanelWidth = io.DisplaySize.x * kSidePanelShare;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kWindowPadding, kWindowPadding));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::SetNextWindowPos(ImVec2(0.0f, top));
  // The height is forced each frame to fill the rest of the display: 1080 with a top of 60 leaves
  // 1020.
  ImGui::SetNextWindowSize(ImVec2(sidePanelWidth, io.DisplaySize.y - top));
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoCollapse |
                                 ImGuiWindowFlags_NoBringToFrontOnFocus;
  if (ImGui::Begin("##SidePanel", nullptr, flags)) {
    if (selection.entity) {
      // The selected entity's properties; a change is pushed onto the undo list.
      const bool changed = s_SelectionPanelOverride ? s_SelectionPanelOverride(*this) : DrawSelectionPanel();
      // The change is remembered rather than pushed at once, because a drag reports changes over
      // many frames. It is pushed when no item is active any more, so a whole drag makes one undo
      // step.
      if (changed) selection.panelChanged = true;
      if (selection.panelChanged && !ImGui::IsAnyItemActive()) {
        mapSaved = false;
        // A preview is not pushed onto the undo list, though changing it still marks the map as
        // unsaved.
        if (!selection.preview) UndoRedo::Push(selection.entity, true, true);
        selection.panelChanged = false;
      }
    } else {
      // Nothing selected: the tool's own panel.
      switch (tool) {
        case EDITOR_TOOL_ENTITIES: entitiesPanel.Draw(ms); break;
        case EDITOR_TOOL_BRUSHES: brushes.DrawPanel(); break;
        case EDITOR_TOOL_SOUNDEFX: soundEfxPanel.Draw(); break;
        case EDITOR_TOOL_MAPGRAPHICS: {
          Map* map = g_GameClient ? g_GameClient->map : nullptr;
          if (map && Editor_DrawMapGraphicsPanel(map->graphics)) {
            mapSaved = false;
            // The renderer holds its own copy of the graphics settings, so an edit has to be
            // copied over to reach it.
            if (g_GameRenderer) g_GameRenderer->mapInfo.graphics = map->graphics;
          }
          break;
        }
        case EDITOR_TOOL_PARTICLES: particlesPanel.Draw(); break;
        case EDITOR_TOOL_MAPGENERATOR: mapGenPanel.Draw(); break;
      }
    }
    sidePanelWidth = ImGui::GetWindowWidth();
  }
  ImGui::End();
  ImGui::PopStyleVar(3);
}

// ---------------------------------------------------------------------------
// Popups

void Editor::DrawPopups() {
  // New map.
  if (newMapRequested) {
    // Each request is cleared as it is answered, so the popup opens once. Its settings are filled
    // in before it is drawn further down in the same frame.
    newMapRequested = false;
    InitNewMapSettings();
    ImGui::OpenPopup("###POPUP_NewMap");
  }
  if (mapSettingsRequested) {
    mapSettingsRequested = false;
    FillMapSettings();
    ImGui::OpenPopup("###POPUP_EditMap");
  }
  if (prefabCreateRequested) {
    prefabCreateRequested = false;
    // Without a selected entity this changes nothing, and the popup shows the settings left from
    // before.
    SetPrefabDefaults();
    ImGui::OpenPopup("###POPUP_PrefabCreate");
  }
  if (helpRequested) {
    helpRequested = false;
    ImGui::OpenPopup("###POPUP_Help");
  }
  if (disclaimerRequested) {
    disclaimerRequested = false;
    ImGui::OpenPopup("###POPUP_Disclaimer");
  }
  DrawMapSettingsPopups();
  // A prefab made from the selection joins the entities panel.
  if (DrawPrefabCreatePopup(selection.entity)) {
    // The selection is cleared only now, because the popup needed its entity as the head of the
    // ring to save.
    ClearSelection();
    PlayClick();
    entitiesPanel.Clear();
    entitiesPanel.Init();
  }
  Editor_DrawHelpPopup();
  Editor_DrawDisclaimerPopup();
}

// ---------------------------------------------------------------------------
// Layers following the chosen tab

void Editor::FollowTab(int32_t tab) {
  // Tab 1 shows every layer. For the others the tab number is also the layer number, so tab 3
  // leaves only layer 3 visible; hiding has to come first, or it would undo the ShowLayer call.
  if (tab == 1) {
    ShowAllLayers();
  } else {
    HideAllLayers();
    ShowLayer(tab);
  }
  // Dropped in both cases, so nothing stays selected on a layer that has just been hidden.
  ClearSelection();
}
