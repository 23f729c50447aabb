#pragma once
// The in-game map editor. While g_Editor exists the client shows the current
// map for editing: the editor's ImGui panels replace the game screens, the
// mouse and keys select, move and edit entities, and every change can be
// undone. The selection is a ring of entities (Entity_Client::selectionRing)
// headed by `selection.entity`; groups are rings too (groupRing).
#include <cstdint>

#include "client/editor/entitiespanel.h"
#include "client/editor/mapgenpanel.h"
#include "client/editor/particlespanel.h"
#include "client/editor/soundefxpanel.h"
#include "client/editor/terrainbrushes.h"
#include "core/array.h"
#include "client/render/camera.h"
#include "client/editor/editorpick.h"
#include "core/eventsystem.h"
#include "core/maths.h"
#include "common/map/map.h"

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}  // namespace tinyxml2
class Entity_Client;
struct EntityType;

enum eEditorTool : int32_t {
  EDITOR_TOOL_ENTITIES = 0,
  EDITOR_TOOL_BRUSHES = 1,
  EDITOR_TOOL_SOUNDEFX = 2,
  EDITOR_TOOL_MAPGRAPHICS = 3,
  EDITOR_TOOL_PARTICLES = 4,
  EDITOR_TOOL_MAPGENERATOR = 5,
};

// The undo history: every step is an XML snapshot of a ring of entities plus
// whether applying it deletes the live entities of its ids, recreates them
// from the snapshot, or both (a plain snapshot).
class UndoRedo {
 public:
  // Oldest steps are dropped beyond this, so long sessions stay bounded.
  static constexpr int32_t kMaxSteps = 256;

  struct SavedEntityState {
    SavedEntityState(Entity_Client* head, bool deleteEntities, bool recreateEntities);
    ~SavedEntityState();
    SavedEntityState(const SavedEntityState&) = delete;
    SavedEntityState& operator=(const SavedEntityState&) = delete;
    // The first entity created, or null.
    Entity_Client* Apply(bool redo);
    bool IsPlainSnapshot() const { return deleteEntities && recreateEntities; }

    tinyxml2::XMLElement* snapshot = nullptr;  // "Entities", in the undo document
    bool deleteEntities = false;
    bool recreateEntities = false;
    SavedEntityState* prev = nullptr;
    SavedEntityState* next = nullptr;
  };

  // The list of one editor: first..last, the cursor the last applied step
  // (null: nothing to undo).
  struct sHistory {
    SavedEntityState* first = nullptr;
    SavedEntityState* last = nullptr;
    SavedEntityState* cursor = nullptr;
    int32_t count = 0;
  };

  // Drops the steps after the cursor, appends a step of the head's selection
  // ring and moves the cursor to it. Null head: nothing.
  static void Push(Entity_Client* head, bool deleteEntities, bool recreateEntities);
  static void Clear();
  // Deletes the step at the cursor, the cursor going back one.
  static void DropCursor();
  static void Undo();
  static void Redo();
  static int32_t Count();
};

// The document that holds snapshots and the clipboard, for the whole run.
tinyxml2::XMLDocument* Editor_UndoDocument();
// Ids of the last XML write or creation.
extern Array<uint32_t> g_EditorIdRemap;

// The record the new map and map settings popups edit (one for the run).
struct sMapSettings {
  char mapName[256] = {};
  char fileName[256] = {};  // without folder and extension
  char filePath[512] = {};
  int32_t width = 20, height = 20;
  sScenario scenario;
  bool pathError = false;  // the folder or the path could not be made: not accepted

  static sMapSettings s_Record;
  // "MyMap_<n>" with the first n unknown to the file manager and the disk; 20 x 20, no scenario.
  static void InitNewMap();
  // filePath from fileName in the maps folder (made when missing); false on failure (logged).
  bool UpdateFilePath();
  // No folder parts, no control characters, no leading '.', not empty.
  static bool IsPlainName(const char* name);
};

class Editor : public IEventConsumer {
 public:
  using sPickInfo = sEditorPickInfo;
  static constexpr int32_t kGridMin = 125;
  static constexpr int32_t kGridMax = 1000;
  static constexpr int32_t kCycleDepth = 6;
  static constexpr float kZoomMax = 300.0f;
  static constexpr float kFloatEpsilon = 1.1920929e-7f;
  static constexpr int32_t kLayerCount = 8;

  struct sLayerRow {
    int32_t key = 0;
    const char* name = "";
    bool visible = true;
  };

  // Slots, in order.
  bool OnEvent(uint32_t eventId, void* parameters) override;
  Editor();
  ~Editor() override;
  virtual void Init();
  virtual void DrawUI(int32_t ms);
  virtual void Update();
  virtual void RenderOverlay();
  virtual void OnMapLoaded();
  virtual void ClearSelectionAndUndo();
  virtual bool SelectionContainsType(const EntityType* type) const;

  // ---- selection
  void SetSelection(const sPickInfo& record);
  void ClearSelection();
  void ToggleInSelection(Entity_Client* entity);
  bool IsEntityPickable(const Entity_Client* entity) const;
  void SetTool(eEditorTool newTool);
  // Forgets the entity under the cursor.
  void ClearPick();
  // Every record of the editor forgets the entity (it is being deleted).
  void ForgetEntity(const Entity_Client* entity);
  // The single selected entity, null when none or several.
  Entity_Client* GetSingleSelected() const;

  // ---- layers
  void HideAllLayers();
  void ShowAllLayers();
  void ShowLayer(int32_t key);
  void DrawLayersPanel();

  // ---- snapshots, copy and paste, groups
  void WriteEntitiesXML(Entity_Client* head, tinyxml2::XMLElement* parent, const Vector3& origin, bool remap);
  Entity_Client* CreateEntitiesFromXML(const tinyxml2::XMLElement* element);
  static void PlaceCopyAtCursor(void* editor, Entity_Client* head);
  void Copy();
  void Paste();
  void GroupSelection();
  void UngroupSelection();

  // ---- view, cursor, mouse and keys
  void UpdateCamera();
  Vector2 ScreenToGround(float sx, float sy) const;
  void ZoomView();
  void PickUnderCursor();
  bool IsCursorOnSelection() const;
  void HandleMouse();
  void HandleHotkeys();
  // The fit scale of the map in the viewport (pixels per metre); 0 without a map.
  float FitScale() const;
  // The snapped value of one coordinate for a grid of g millimetres.
  static float Snap(float c, int32_t g);
  float ViewCentreX() const { return (viewRect[0] + viewRect[2]) * 0.5f; }
  float ViewCentreZ() const { return (viewRect[1] + viewRect[3]) * 0.5f; }
  // Window pixel (y from the bottom) of a ground point in the top-down view.
  Vector2 GroundToScreen(float x, float z) const;

  // ---- edit operations
  void MoveSelection(const Vector3& d);
  void RotateSelection(int32_t steps);
  bool AddPointToSelection(sPickInfo& s, const Vector2& c, const Vector2& q);
  void PlacePreview();
  void DeleteSelection();
  void AddAltSpawnPoint();
  void ShiftWholeMap(const Vector3& d);
  // Saves the map with its terrain, particle library and thumbnail; mapSaved
  // only when all were written. True when the map file was written.
  bool SaveMap();

  // ---- the screen: menu bar, toolbar, side panel and popups
  void DrawMenuBar();
  void DrawToolbar();
  void DrawSidePanel(int32_t ms);
  void DrawPopups();
  // The prefab-create popup while it is open; true when it closed this frame.
  bool DrawPrefabCreatePopup(Entity_Client* head);
  // The layers follow a chosen tab (prefabs: all), then the selection clears.
  void FollowTab(int32_t tab);
  // Draws the selection's panel; true when a property changed.
  bool DrawSelectionPanel();
  // The selection becomes that one entity (the old selection ends first).
  static void SelectEntity(Entity_Client* entity);
  // Tests draw their own panel in its place (null: the real one).
  using SelectionPanelFn = bool (*)(Editor& editor);
  static SelectionPanelFn s_SelectionPanelOverride;
  // The map settings record for a new map, from the current map, and the two popups.
  void InitNewMapSettings();
  void FillMapSettings();
  void DrawMapSettingsPopups();
  // Applies the settings record to the map (null: a new map); a resize saves and reloads.
  void ApplyMapSettings(Map* map);
  // The prefab popup's defaults from the selection; its body, true once it closed.
  void SetPrefabDefaults();

  // ---- the overlay
  void DrawWaypointPaths();
  void DrawTargetLinks();
  void DrawSoundEmitterRanges(Entity_Client* emitter);
  void DrawEditHandles();
  void DrawPickRecord(const sPickInfo& record, uint32_t color);
  void DrawEntityOverlay(Entity_Client* e, int32_t pickValue, bool hover, uint32_t color);
  void DrawBrushOverlay();

  // ---- fields, in order
  bool layersPanelShown = false;
  bool toolbarShown = true;
  float menuBarHeight = 0.0f;
  float toolbarHeight = 0.0f;
  float sidePanelWidth = 0.0f;
  bool newMapRequested = false;
  bool mapSettingsRequested = false;
  bool prefabCreateRequested = false;
  bool helpRequested = false;
  bool disclaimerRequested = false;
  Vector2 cursorRaw;
  Vector2 cursor;
  Vector2 cursorDelta;
  Camera camera;
  int32_t viewport[4] = {};
  Vector2 viewOffset;
  float viewScale = 1.0f;
  int32_t gridSize = 125;
  int32_t savedGridSize = 125;
  bool gridSnap = true;
  bool gridShown = true;
  eEditorTool tool = EDITOR_TOOL_ENTITIES;
  bool mapSaved = true;
  EntitiesPanel entitiesPanel;
  TerrainBrushes brushes;
  SoundEfxPanel soundEfxPanel;
  Array<sLayerRow> layers;
  ParticlesPanel particlesPanel;
  MapGenPanel mapGenPanel;
  sMapGraphics mapGraphics;
  sPickInfo selection;
  sPickInfo hover;
  Entity_Client* cycleHistory[kCycleDepth] = {};
  int32_t cycleCount = 0;
  bool boxSelecting = false;
  Vector2 boxStart;
  UndoRedo::sHistory undo;
  tinyxml2::XMLElement* clipboard = nullptr;
  uint8_t* copiedLayerMask = nullptr;
  uint8_t* copiedMaterials = nullptr;
  int32_t copiedWidth = 0, copiedHeight = 0;

  // The ground it shows: min x, min z, max x, max z (for the client's listener).
  float viewRect[4] = {};
  bool perspective = false;
  // The view still shows the whole map: it follows the viewport's size until zoomed.
  bool viewFitted = false;

 private:
  void Shutdown();
  void CreateDefaultSet();
  bool IsMouseInViewport() const;
};
extern Editor* g_Editor;

// The labelled editor widgets of the last frame and where they lie (window
// pixels, y from the bottom), so scripted input can find them by label.
struct sEditorWidget {
  char label[64];
  float x0, y0, x1, y1;
};
extern Array<sEditorWidget> g_EditorWidgets;
// Records the last ImGui item under the label.
void Editor_RecordWidget(const char* label);
// Records a rectangle in ImGui's screen pixels (y from the top) under the label.
void Editor_RecordWidgetRect(const char* label, float left, float top, float right, float bottom);
// The recorded widget of that label, or null.
const sEditorWidget* Editor_FindWidget(const char* label);

// A localised editor label (the id itself when it has no text; a missing id
// is logged once, not every frame).
const char* Editor_Text(const char* id);
// An ImGui button with a tooltip, outlined while active; true when clicked.
bool Editor_ToolButton(const char* label, const char* tooltip, bool active);
void Editor_DrawHelpPopup();
void Editor_DrawDisclaimerPopup();
// The map graphics panel on the map's record; true when a value changed.
bool Editor_DrawMapGraphicsPanel(sMapGraphics& graphics);

// Formats into one static buffer of 256 bytes, valid until the next call.
const char* Editor_FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The new map or map settings popup; true when accepted.
bool Editor_DrawMapSettingsPopup(const char* titleId, const char* popupId, bool isNew);
// Copies a file through a temporary file renamed over the target; false on any failure.
bool Editor_CopyFileSafely(const char* from, const char* to);
// Creates the folders above a file's path; false when one cannot be made.
bool Editor_MakeFoldersFor(const char* path);

// The editor's single selected entity, null without an editor or a single selection.
Entity_Client* Editor_GetSelectedEntity();
float Editor_GetAutoHeight(Entity_Client* e, bool preview);
void Editor_RotateEntityAbout(Entity_Client* e, const Matrix3& r, const Vector3& pivot, bool preview);
void Editor_GetRingBounds(Entity_Client* head, Vector3& outMin, Vector3& outMax);
void Editor_HighlightLineOfFire(bool show);
// The client's entity of that id, or null.
Entity_Client* Editor_FindEntity(uint32_t id);
// Deletes a client entity after every editor record forgot it.
void Editor_DeleteEntity(Entity_Client* e);
// The file a map's path stands for: the file manager's entry, else the path itself.
void Editor_RealMapPath(const Map* map, char* out, size_t size);
// A client entity of the data set's template, or null.
Entity_Client* Editor_CreateEntity(const char* templateName, const tinyxml2::XMLElement* element);
