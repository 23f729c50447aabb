// The editor's screen: the overlay over the map (through its draw log), the
// menu bar, the toolbar, the side panel, the popups, the layers window and
// the map graphics panel, all clicked by label through the input queue.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/editor/editor_internal.h"
#include "client/editor/editor_overlay.h"
#include "common/pathfinder/pathfinder.h"
#include "common/collisionworld/collisionworld.h"
#include "common/entitytemplates/entitytemplate.h"
#include "client/entities/waypoints_client.h"
#include "client/gui/localizationmanager.h"
#include "client/render/renderinstance.h"
#include "client/scene/gamerenderer.h"
#include "core/eventsystem.h"
#include "core/net_test_support.h"
#include "editor_test_support.h"

using namespace edtest;

namespace {
// One overlay drawn with the log on.
std::vector<sEditorDrawRecord> DrawOverlay() {
  // The log is cleared first and recording stops again at once, so the records come from a single
  // overlay pass. Later calls to Frame() add nothing, and the caller gets a copy that the next
  // pass leaves alone.
  g_EditorDrawLog.Clear();
  g_EditorDrawLog.recording = true;
  g_Editor->RenderOverlay();
  g_EditorDrawLog.recording = false;
  return g_EditorDrawLog.records;
}

// The colour counts only when anyColor is passed as false. A call that gives a colour but leaves
// the last argument out counts the records of that kind in any colour.
int32_t CountKind(const std::vector<sEditorDrawRecord>& r, int32_t kind, uint32_t color = 0, bool anyColor = true) {
  int32_t n = 0;
  for (const sEditorDrawRecord& x : r) n += x.kind == kind && (anyColor || x.color == color);
  return n;
}

// Returns the first match in drawing order, or null. The pointer leads into the caller's vector,
// so it is good until that vector is reassigned or destroyed.
const sEditorDrawRecord* FindText(const std::vector<sEditorDrawRecord>& r, const char* text) {
  for (const sEditorDrawRecord& x : r)
    if (x.kind == EDITORDRAW_TEXT && x.text == text) return &x;
  return nullptr;
}

// CountKind compares colours for equality, so these two must match the outline colours to the last
// bit, alpha included.
constexpr uint32_t kSelectColor = EditorColor(255, 0, 0, 255);
constexpr uint32_t kHoverColor = EditorColor(160, 0, 0, 255);
}  // namespace

// ---------------------------------------------------------------------------
// Overlay

TEST_F(EditorRig, TheGridAdaptsToTheZoomAndTheFineGridVanishesWhenZoomedOut) {
  // The rows vary the zoom and the chosen grid size together. The factor n is rounded up to a
  // power of two and multiplies the grid size: at scale 28, n = 3 becomes 4, and 125 x 4 = 500.
  // Once the result reaches 1000 it coincides with the coarse grid, so no fine grid is expected.
  struct Case {
    float viewScale;
    int32_t gridSize;
    int32_t fine;  // 0: no fine grid
  };
  const Case cases[] = {
      {85.0f, 125, 125},  // n = 1
      {40.0f, 125, 250},  // n = 2
      {28.0f, 125, 500},  // n = 3 -> 4
      {85.0f, 250, 250},  {85.0f, 1000, 0},
      {10.0f, 125, 0},    // n = 9 -> 16 x 125 = 2000, limited to 1000
      {300.0f, 125, 125},
  };
  for (const Case& c : cases) {
    E().viewScale = c.viewScale;
    E().gridSize = c.gridSize;
    const std::vector<sEditorDrawRecord> r = DrawOverlay();
    std::vector<int32_t> grids;
    for (const sEditorDrawRecord& x : r)
      if (x.kind == EDITORDRAW_GRID) {
        grids.push_back(x.value);
        EXPECT_EQ(x.color, EditorColor(50, 50, 50, 127));
        EXPECT_FLOAT_EQ(x.lineWidth, x.value == 1000 ? 2.0f : 1.0f);
      }
    // The vectors are compared element by element, so the order matters as well: the fine grid
    // must be recorded before the 1000 grid. A row with fine = 0 expects the coarse grid alone.
    const std::vector<int32_t> expected = c.fine ? std::vector<int32_t>{c.fine, 1000} : std::vector<int32_t>{1000};
    EXPECT_EQ(grids, expected) << c.viewScale << " " << c.gridSize;
    for (const sEditorDrawRecord& x : r)
      if (x.kind == EDITORDRAW_GRID_BATCH) EXPECT_LE(x.count, 256);
  }
  // 20 m at 125 mm: 161 lines each way, in batches of 256.
  E().viewScale = 85.0f;
  // The scale and grid size are set again because the loop above left the values of its last row.
  // 20 m / 0.125 m gives 160 gaps and so 161 lines, 322 for both directions. That is more than one
  // batch of 256 can hold, hence two.
  E().gridSize = 125;
  const std::vector<sEditorDrawRecord> r = DrawOverlay();
  int32_t fineLines = 0, fineBatches = 0;
  for (const sEditorDrawRecord& x : r)
    if (x.kind == EDITORDRAW_GRID_BATCH && x.value == 125) fineLines += x.count, ++fineBatches;
  EXPECT_EQ(fineLines, 2 * 161);
  EXPECT_EQ(fineBatches, 2);
  // Hidden grid: none.
  E().gridShown = false;
  EXPECT_EQ(CountKind(DrawOverlay(), EDITORDRAW_GRID), 0);
}

TEST_F(EditorRig, SpaceHidesTheOverlayOutsideTheBrushes) {
  EXPECT_GT(DrawOverlay().size(), 0u);
  KeyDown(KEY_SPACE);
  // The key stays down across the tool change, so the same held key empties the overlay under the
  // first tool and leaves the grid standing under the brushes.
  EXPECT_EQ(DrawOverlay().size(), 0u);
  E().SetTool(EDITOR_TOOL_BRUSHES);
  EXPECT_GT(CountKind(DrawOverlay(), EDITORDRAW_GRID), 0);
  KeyUp(KEY_SPACE);
}

// Hover is written into the editor by hand. DrawOverlay() renders without running a frame, so no
// mouse handling replaces the value between setting it and drawing.
TEST_F(EditorRig, TheHoverOutlineIsSkippedOverTheSelection) {
  Click(4.0f, -4.0f);
  Entity_Client* crate = ById(3);
  ASSERT_EQ(E().selection.entity, crate);
  E().hover.entity = crate;
  std::vector<sEditorDrawRecord> r = DrawOverlay();
  // With the crate both selected and hovered, one box must come out, in the selection colour. A
  // second box in the hover colour would be drawn over the same outline.
  EXPECT_EQ(CountKind(r, EDITORDRAW_BOX, kSelectColor, false), 1);
  EXPECT_EQ(CountKind(r, EDITORDRAW_BOX, kHoverColor, false), 0);
  // Another entity under the cursor is outlined in the hover colour.
  E().hover.entity = ById(11);
  r = DrawOverlay();
  EXPECT_EQ(CountKind(r, EDITORDRAW_BOX, kHoverColor, false), 1);
  for (const sEditorDrawRecord& x : r)
    if (x.kind == EDITORDRAW_BOX) EXPECT_FLOAT_EQ(x.lineWidth, 1.5f);
  E().hover.Clear();
}

// First the text positions are checked on the rig's own path with its one 1.5 s wait, then the
// same path is blown up to 4,000 points to check batching and the clean-up of texts.
TEST_F(EditorRig, AWaitShowsItsSecondsAtThePointAndLongPathsGoInBatches) {
  std::vector<sEditorDrawRecord> r = DrawOverlay();
  const sEditorDrawRecord* label = FindText(r, "1.5s");
  ASSERT_NE(label, nullptr);
  const float w = float(E().viewport[2]), h = float(E().viewport[3]);
  // World to screen: half the viewport plus scale times the world coordinate, less the view
  // offset, with z negated for y. At a scale of 85 the point at x = -2 lies 170 pixels left of the
  // centre, before the offset is taken off.
  EXPECT_FLOAT_EQ(label->x, w / 2 + E().viewScale * -2.0f - E().viewOffset.x);
  EXPECT_FLOAT_EQ(label->y, h / 2 - E().viewScale * -8.0f - E().viewOffset.y);
  // The cursor coordinates at the top right.
  const std::string x = "X:" + std::string(E().cursor.x < 0 ? "" : " ");
  bool cursorTexts = false;
  // rfind with position 0 is a test for the prefix "X:". The results are gathered with |=, so
  // texts that come later in the log can't undo a match.
  for (const sEditorDrawRecord& t : r)
    cursorTexts |= t.kind == EDITORDRAW_TEXT && t.text.rfind("X:", 0) == 0 && t.x == w - 60.0f && t.y == h - 30.0f;
  EXPECT_TRUE(cursorTexts);

  // 4,000 points with a wait each: 8 strips, and every label drawn and gone.
  Waypoints_Client* path = static_cast<Waypoints_Client*>(ById(9));
  path->path.Resize(4000);
  // Steps of 0.0045 carry the 4,000 points from x = -9 to just under 9. Each point gets a wait, so
  // each one also asks for a label.
  for (int32_t i = 0; i < 4000; ++i) {
    path->path.points[i] = Vector3(-9.0f + float(i) * 0.0045f, 0.0f, -8.0f);
    path->path.waits[i] = 100;
  }
  r = DrawOverlay();
  EXPECT_EQ(CountKind(r, EDITORDRAW_PATH_BATCH), 8);
  // 4,000 wait labels and two further texts, the cursor's X text among them. The overlay's own
  // text count must be back at zero afterwards, or labels would pile up from frame to frame.
  EXPECT_EQ(CountKind(r, EDITORDRAW_TEXT), 4002);
  EXPECT_EQ(Editor_OverlayTextCount(), 0);
}

TEST_F(EditorRig, PlacementTintsFollowWallsAndBlockedCells) {
  // A trooper moved into the wall turns red, moved free white again.
  Entity_Client* trooper = Editor_CreateEntity("Trooper Assaulter", nullptr);
  ASSERT_NE(trooper, nullptr);
  trooper->Init();
  Editor::sPickInfo pick;
  pick.entity = trooper;
  E().SetSelection(pick);
  struct Case {
    float x, z;
    bool valid;
  };
  // The valid spot comes both before and after the blocked one. The third row shows that the red
  // tint is taken back and does not stick once it has been set.
  const Case cases[] = {{2.0f, -6.0f, true}, {2.0f, 6.0f, false}, {2.0f, 3.0f, true}};
  for (const Case& c : cases) {
    trooper->SetTransform(trooper->GetScale(), Vector3(c.x, 0.0f, c.z), trooper->GetRotation());
    // The transform alone does not recolour anything here; a frame has to pass before the render
    // instances are looked at.
    Frame();
    EXPECT_EQ(Editor_IsPlacementValid(trooper), c.valid) << c.z;
    // Without this the loop below could run over nothing and pass. Green is the channel that tells
    // the two tints apart: 1 in white, 0 in red.
    ASSERT_GT(trooper->renderInstances.Count(), 0);
    for (int32_t slot : trooper->renderInstances)
      if (RenderInstance3D* ri = g_GameRenderer->GetRenderInstance(slot))
        EXPECT_EQ(ri->color.g, c.valid ? 1.0f : 0.0f) << c.z;
  }
  // A hostile stands on navigation cells: one on a blocked cell is red.
  Entity_Client* hostile = ById(7);
  // The expected value is asked of the pathfinder with the hostile's own position, so the test
  // holds whether the map leaves that cell free or blocked.
  const bool free = client->pathfinder->IsFree(hostile->GetPosition().x, hostile->GetPosition().z, 6);
  EXPECT_EQ(Editor_IsPlacementValid(hostile), free);
  Frame();
  for (int32_t slot : hostile->renderInstances)
    if (RenderInstance3D* ri = g_GameRenderer->GetRenderInstance(slot)) EXPECT_EQ(ri->color.g, free ? 1.0f : 0.0f);
}

// ---------------------------------------------------------------------------
// Menus, toolbar and popups

TEST_F(EditorRig, MenusAndToolbarAreClickedByLabel) {
  LargeWindow();
  // Hiding the toolbar grows the view by its height.
  const float toolbar = E().toolbarHeight;
  // A toolbar of zero height would make the check of the grown view below pass without proving
  // anything.
  ASSERT_GT(toolbar, 0.0f);
  const int32_t viewHeight = E().viewport[3];
  ASSERT_TRUE(ClickMenu("@ed_view", "@ed_toolbar"));
  Frame();
  EXPECT_FALSE(E().toolbarShown);
  EXPECT_EQ(E().toolbarHeight, 0.0f);
  EXPECT_EQ(E().viewport[3], viewHeight + int32_t(toolbar));
  ASSERT_TRUE(ClickMenu("@ed_view", "@ed_toolbar"));
  Frame();
  Frame();
  ASSERT_TRUE(E().toolbarShown);

  // Grid buttons stop at their limits.
  for (int32_t i = 0; i < 5; ++i) ASSERT_TRUE(ClickWidget("+"));
  // Five clicks must land exactly on 1000, and five the other way exactly on 125, so a step past
  // either end would show up here.
  EXPECT_EQ(E().gridSize, 1000);
  for (int32_t i = 0; i < 5; ++i) ASSERT_TRUE(ClickWidget("-"));
  EXPECT_EQ(E().gridSize, 125);

  // A tool button switches the tool and drops the selection.
  Click(4.0f, -4.0f);
  ASSERT_NE(E().selection.entity, nullptr);
  ASSERT_TRUE(ClickWidget("@ed_mapgfxtool"));
  EXPECT_EQ(E().tool, EDITOR_TOOL_MAPGRAPHICS);
  EXPECT_EQ(E().selection.entity, nullptr);
  ASSERT_TRUE(ClickWidget("@ed_panel_light"));
  EXPECT_EQ(E().tool, EDITOR_TOOL_ENTITIES);
  // The light button sets two things, the tool and the tab of the entities panel. Tab 6 has the
  // same number as the layer that limited selection leaves on for this button.
  EXPECT_EQ(E().entitiesPanel.currentTab, 6);

  // Run asks about the unsaved change; Exit leaves without asking.
  E().mapSaved = false;
  ASSERT_TRUE(ClickMenu("@ed_file", "@ed_run"));
  Frame();
  // The editor must still exist: Run waits for the answer to the message box. HideModalItems()
  // then puts the box away unanswered, so that the F5 check finds it newly opened and not left
  // over.
  ASSERT_NE(g_Editor, nullptr);
  GUI::Item* box = g_GUIManager->FindItem("#MessageBox_YesNo");
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(box->hidden);
  g_GameGUI->HideModalItems();
  Frame();
  Tap(KEY_F5);
  EXPECT_FALSE(box->hidden) << "F5 asks too";
  g_GameGUI->HideModalItems();
  Frame();
  ASSERT_TRUE(ClickMenu("@ed_file", "@ed_exit"));
  Frame();
  // Exit has destroyed the editor by now, so nothing after this may go through it. The box pointer
  // can still be used because it came from the GUI manager.
  EXPECT_EQ(g_Editor, nullptr);
  EXPECT_TRUE(box->hidden);
}

TEST_F(EditorRig, HelpShowsItsRowsAndTheDisclaimerGreetsOnce) {
  LargeWindow();
  EXPECT_EQ(WidgetCount("###POPUP_Disclaimer"), 0) << "closed by the rig, not shown again";
  ASSERT_TRUE(ClickWidget("@menu_generic_help"));
  Frame();
  // The 36 is the exact number of widgets recorded in the popup, so adding or removing a help row
  // means changing it here and in the Escape check below.
  EXPECT_EQ(WidgetCount("###POPUP_Help"), 36);
  ASSERT_TRUE(ClickWidget("@ed_ok"));
  Frame();
  EXPECT_EQ(WidgetCount("###POPUP_Help"), 0);
  // Escape closes it as well.
  E().helpRequested = true;
  // The request flag opens the popup in the next frame, which lets the Escape check do without a
  // second click on the help button.
  Frame();
  EXPECT_EQ(WidgetCount("###POPUP_Help"), 36);
  Tap(KEY_ESCAPE);
  Frame();
  EXPECT_EQ(WidgetCount("###POPUP_Help"), 0);
}

// The panel is replaced by one button that reports a change for as long as it is held. That gives
// a change in each held frame, like a slider being dragged, without depending on a real panel's
// widgets.
TEST_F(EditorRig, APanelChangeHeldOverThirtyFramesIsOneUndoStep) {
  LargeWindow();
  Click(4.0f, -4.0f);
  ASSERT_NE(E().selection.entity, nullptr);
  Editor::s_SelectionPanelOverride = [](Editor&) {
    ImGui::Button("hold", ImVec2(80.0f, 30.0f));
    Editor_RecordWidget("hold");
    return ImGui::IsItemActive();
  };
  Frame();
  const sEditorWidget* w = Editor_FindWidget("hold");
  ASSERT_NE(w, nullptr);
  // Counted after the crate has been selected, so that the difference covers the held widget
  // alone.
  const int32_t before = UndoRedo::Count();
  mouse = Vector2((w->x0 + w->x1) * 0.5f, (w->y0 + w->y1) * 0.5f);
  Frame({Event(INPUT_EVENT_MOVE, 0, 0, mouse.x, mouse.y)});
  Press();
  for (int32_t i = 0; i < 30; ++i) Frame();
  // While the button is down the change is only marked as pending in panelChanged. The undo step
  // and the unsaved mark are checked after the release, once two more frames have run.
  EXPECT_EQ(UndoRedo::Count(), before);
  EXPECT_TRUE(E().selection.panelChanged);
  Release();
  Frame();
  Frame();
  EXPECT_EQ(UndoRedo::Count(), before + 1);
  EXPECT_FALSE(E().mapSaved);
  // The override is static and outlives this editor, so leaving it set would replace the selection
  // panel in later tests too.
  Editor::s_SelectionPanelOverride = nullptr;
}

// ---------------------------------------------------------------------------
// Layers

TEST_F(EditorRig, ShiftClicksOnLayersSoloOrInvert) {
  LargeWindow();
  E().layersPanelShown = true;
  Frame();
  Frame();
  struct Case {
    std::vector<int32_t> onBefore;
    int32_t clicked;
    std::vector<int32_t> onAfter;
  };
  const Case cases[] = {
      {{0, 1, 2, 3, 4, 5, 6, 7}, 6, {6}},         // all on: solo
      {{0, 2}, 5, {5}},                            // switching one on: only it
      {{0, 2, 5}, 5, {0, 1, 2, 3, 4, 6, 7}},       // switching one off: all but it
  };
  for (const Case& c : cases) {
    E().HideAllLayers();
    // Layers 0 and 2 are on in all three rows, which leaves the crate pickable for the click that
    // follows. The selection is needed to show that a layer change drops it.
    for (int32_t k : c.onBefore) E().ShowLayer(k);
    Click(4.0f, -4.0f);
    ASSERT_NE(E().selection.entity, nullptr);
    E().layersPanelShown = true;
    Frame();
    const sEditorWidget* box = Editor_FindWidget(E().layers[c.clicked].name);
    ASSERT_NE(box, nullptr);
    // Aims at the tick box, not at the middle of the whole widget: the box is taken to be as wide
    // as the widget is high, so half the height in from the left edge is its centre.
    mouse = Vector2(box->x0 + (box->y1 - box->y0) * 0.5f, (box->y0 + box->y1) * 0.5f);
    // Shift has to be down through both the press and the release.
    KeyDown(KEY_SHIFT);
    Frame({Event(INPUT_EVENT_MOVE, 0, 0, mouse.x, mouse.y)});
    Press();
    Release();
    KeyUp(KEY_SHIFT);
    std::vector<int32_t> on;
    for (int32_t k = 0; k < 8; ++k)
      if (E().layers[k].visible) on.push_back(k);
    EXPECT_EQ(on, c.onAfter) << c.clicked;
    EXPECT_EQ(E().selection.entity, nullptr) << "any change deselects";
  }
}

TEST_F(EditorRig, ToolbarWidgetsNeverOverlapAtTheGamesWindowSizes) {
  // The last tool of the centred group and the right-aligned group's widgets.
  const char* const kLabels[] = {"@ed_mapgfxtool", "-", "+", "@ed_grid_show", "@ed_grid_snap", "##LayersToggle"};
  struct sCase {
    int32_t width, height;
    bool oneRow;  // the right-aligned group beside the tools, or below them
  };
  for (const sCase& c : {sCase{1024, 768, false}, sCase{1280, 720, true}, sCase{1920, 1080, true}}) {
    g_OSWindow.clientWidth = c.width;
    g_OSWindow.clientHeight = c.height;
    Frame();
    Frame();
    Frame();  // auto-sized windows settle in their second frame
    std::vector<sEditorWidget> shown;
    for (const char* label : kLabels) {
      const sEditorWidget* w = Editor_FindWidget(label);
      ASSERT_NE(w, nullptr) << label << " at " << c.width;
      EXPECT_LE(w->x1, float(c.width) + 0.5f) << label << " at " << c.width;
      // Each widget is compared with those found before it, so the six labels give 15 pairs. Two
      // rectangles overlap when their spans cross on both axes; edges that merely touch do not
      // count.
      for (const sEditorWidget& o : shown)
        EXPECT_FALSE(w->x0 < o.x1 && o.x0 < w->x1 && w->y0 < o.y1 && o.y0 < w->y1)
            << label << " over " << o.label << " at " << c.width;
      shown.push_back(*w);
    }
    const sEditorWidget* tool = Editor_FindWidget("@ed_mapgfxtool");
    const sEditorWidget* minus = Editor_FindWidget("-");
    // Two widgets share a row when their vertical spans cross. At 1024 pixels the right-aligned
    // group is expected to have moved to another row, at 1280 and 1920 to stand beside the tools.
    EXPECT_EQ(tool->y0 < minus->y1 && minus->y0 < tool->y1, c.oneRow) << c.width;
    // The view starts below the toolbar, whatever its rows.
    EXPECT_LE(float(E().viewport[1] + E().viewport[3]), std::min(tool->y0, minus->y0) + 0.5f) << c.width;
  }
}

TEST_F(EditorRig, LimitedSelectionFollowsTheToolbarsTab) {
  LargeWindow();
  // This option is global and not part of the editor, so it is switched off again at the end of
  // the test.
  g_Options.limitedSelection = true;
  ASSERT_TRUE(ClickWidget("@ed_panel_light"));
  for (int32_t k = 0; k < 8; ++k) EXPECT_EQ(E().layers[k].visible, k == 6) << k;
  EXPECT_FALSE(E().IsEntityPickable(ById(3)));
  ASSERT_TRUE(ClickWidget("@ed_panel_prefab"));
  // The prefab tab has no single layer of its own, so it brings back all eight that the light tab
  // had cut down to one.
  for (int32_t k = 0; k < 8; ++k) EXPECT_TRUE(E().layers[k].visible) << k;
  for (uint32_t id : {1u, 3u, 7u, 10u, 11u}) EXPECT_TRUE(E().IsEntityPickable(ById(id))) << id;
  // Clicking inside a trigger's area picks it while its layer is on.
  Click(-8.0f, 8.0f);
  EXPECT_EQ(E().selection.entity, ById(10));
  g_Options.limitedSelection = false;
}

// ---------------------------------------------------------------------------
// Map graphics

TEST_F(EditorRig, DraggingFogDensityReachesTheRendererAndMarksTheMapUnsaved) {
  LargeWindow();
  ASSERT_TRUE(ClickWidget("@ed_mapgfxtool"));
  Frame();
  const sEditorWidget* w = Editor_FindWidget("@ed_mapgfx_fogdensity");
  ASSERT_NE(w, nullptr);
  const float before = client->map->graphics.fogDensity;
  // The map must count as saved before the drag, otherwise the unsaved check further down would
  // prove nothing.
  ASSERT_TRUE(E().mapSaved);
  // The press lands two pixels inside the slider's left end and the drag goes to its middle. The
  // value is read before the release, so it has to change while the button is still held.
  mouse = Vector2(w->x0 + 2.0f, (w->y0 + w->y1) * 0.5f);
  Frame({Event(INPUT_EVENT_MOVE, 0, 0, mouse.x, mouse.y)});
  Press();
  mouse.x = w->x0 + (w->x1 - w->x0) * 0.5f;
  Frame({Event(INPUT_EVENT_MOVE, 1, 0, mouse.x, mouse.y)});
  // During the drag.
  EXPECT_NE(client->map->graphics.fogDensity, before);
  // The renderer holds map graphics of its own, and these must follow the client's map within the
  // same frame.
  EXPECT_FLOAT_EQ(g_GameRenderer->mapInfo.graphics.fogDensity, client->map->graphics.fogDensity);
  EXPECT_FALSE(E().mapSaved);
  Release();
}

// ---------------------------------------------------------------------------
// Labels

TEST_F(EditorRig, AMissingLabelIdIsLoggedOnceAndShownAsItIs) {
  // An id is told once for the process: each run of this test asks for one of
  // its own, as the binary may run it again (--gtest_repeat).
  static int32_t run = 0;
  const std::string id = "@ed_no_such_label_" + std::to_string(run++);
  nettest::LogCapture log;
  // An unknown id comes back as its own text on each of the three calls, while the log line is
  // written for the first one alone.
  for (int32_t i = 0; i < 3; ++i) EXPECT_STREQ(Editor_Text(id.c_str()), id.c_str());
  EXPECT_EQ(log.Count("'" + id + "'"), 1);
}

TEST_F(EditorRig, ABusyMapCostsFewDrawCalls) {
  // 4,000 crates, the fine grid and a 2,000-point path.
  for (int32_t i = 0; i < 4000; ++i) {
    // 80 columns by 50 rows: x runs from -9.5 to 9.46 and z from -9.5 to 9.12, so the 4,000 crates
    // are spread over the map and not stacked on one spot.
    char pos[48];
    snprintf(pos, sizeof(pos), "%.2f 0 %.2f", -9.5 + (i % 80) * 0.24, -9.5 + (i / 80) * 0.38);
    ASSERT_NE(AddCrate(pos), nullptr);
  }
  Waypoints_Client* path = static_cast<Waypoints_Client*>(ById(9));
  path->path.Resize(2000);
  for (int32_t i = 0; i < 2000; ++i) path->path.points[i] = Vector3(-9.0f + float(i) * 0.009f, 0.0f, -8.0f);
  E().viewScale = 85.0f;
  const std::vector<sEditorDrawRecord> r = DrawOverlay();
  EXPECT_EQ(CountKind(r, EDITORDRAW_GRID), 2);
  // Drawing entity by entity, or the path point by point, would take thousands of calls; a limit
  // of 64 can be met only if they are batched.
  EXPECT_LE(g_EditorDrawLog.drawCalls, 64);
}
