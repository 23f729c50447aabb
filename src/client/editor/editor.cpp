// The editor object: its life, events, tools and the selection.
#include "client/editor/editor.h"
#include "client/gui/gui_events.h"

#include <imgui.h>

#include <tinyxml2.h>

#include <cstdio>
#include <cstring>

#include "client/editor/editor_internal.h"
#include "client/editor/mapgen.h"
#include "client/editor/mapgen_tiles.h"
#include "client/editing.h"
#include "client/entities/entity_client.h"
#include "client/entities/light_client.h"
#include "client/game_client.h"
#include "client/gui/guimanager.h"
#include "client/gui/gui_item.h"
#include "client/gui/imguiglue.h"
#include "client/gui/localizationmanager.h"
#include "client/scene/gamerenderer.h"
#include "client/sound/soundmanager.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/entitytype/entitytype.h"
#include "common/game_common/game_common.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/options.h"
#include "core/os.h"
#include "core/utils.h"
#include "common/objectlibrary/objectlibrary.h"

// Set by the constructor and cleared by the destructor; being non-null is what counts as the
// editor being open.
Editor* g_Editor = nullptr;
// Emptied at the start of each DrawUI and refilled while the panels draw, so a pointer into it
// must not be kept past the next recording or frame.
Array<sEditorWidget> g_EditorWidgets;

// Turns ImGui's y, counted from the top, into y from the bottom, so top and bottom swap roles.
// With a display 1080 high, top 100 and bottom 130 become y0 = 950 and y1 = 980.
void Editor_RecordWidgetRect(const char* label, float left, float top, float right, float bottom) {
  if (!ImGui::GetCurrentContext() || !label) return;
  sEditorWidget w = {};
  // Longer labels are cut to 63 characters, and Editor_FindWidget compares the stored text, so a
  // longer label is not found again.
  snprintf(w.label, sizeof(w.label), "%s", label);
  const float h = ImGui::GetIO().DisplaySize.y;
  w.x0 = left;
  w.x1 = right;
  w.y0 = h - bottom;
  w.y1 = h - top;
  g_EditorWidgets.Add(w);
}

// Must be called straight after the widget it records, since ImGui only keeps the rectangle of the
// last item.
void Editor_RecordWidget(const char* label) {
  if (!ImGui::GetCurrentContext() || !label) return;
  const ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
  Editor_RecordWidgetRect(label, lo.x, lo.y, hi.x, hi.y);
}

// When a label was recorded twice in a frame, the first one wins.
const sEditorWidget* Editor_FindWidget(const char* label) {
  for (const sEditorWidget& w : g_EditorWidgets)
    if (strcmp(w.label, label) == 0) return &w;
  return nullptr;
}

namespace {
// The editor's own questions, told apart from other boxes' answers.
constexpr int32_t kLeaveBoxValue = 0x45444954;

void PlayClick() {
  SoundManager::sPlayParams params;
  SoundManager::Play(sHashedString(EditorTemplates::kClickSound, false), 0, 0, params, nullptr);
}

const char* Localised(const char* id) {
  // Without a localization manager the id itself is shown, so the result is not null for a valid
  // id.
  return g_LocalizationManager ? g_LocalizationManager->GetTextOrId(id) : id;
}
}  // namespace

// ---------------------------------------------------------------------------
// Helpers shared by the editor's files

EditorClientScope::EditorClientScope() : previous(g_CurrentGame) {
  // Without a client the current game stays as it was. The destructor puts the previous value back
  // in both cases, so scopes can be nested.
  if (g_GameClient) g_CurrentGame = g_GameClient;
}
EditorClientScope::~EditorClientScope() { g_CurrentGame = previous; }

EditorOutsideScope::EditorOutsideScope() : previous(g_CurrentGame) { g_CurrentGame = nullptr; }
EditorOutsideScope::~EditorOutsideScope() { g_CurrentGame = previous; }

Entity_Client* Editor_FindEntity(uint32_t id) {
  // Id 0 stands for no entity and is answered without asking the client.
  if (!g_GameClient || id == 0) return nullptr;
  return static_cast<Entity_Client*>(g_GameClient->GetEntity(id));
}

void Editor_DeleteEntity(Entity_Client* e) {
  if (!e) return;
  // The records must let go first, because ForgetEntity reads the entity's rings to find who takes
  // its place. The delete then runs with the client as the current game.
  if (g_Editor) g_Editor->ForgetEntity(e);
  EditorClientScope scope;
  delete e;
}

Entity_Client* Editor_CreateEntity(const char* templateName, const tinyxml2::XMLElement* element) {
  if (!g_GameClient || !templateName) return nullptr;
  // A template the library does not know ends here with null and never reaches CreateEntity.
  if (!g_ObjectLibrary || !g_ObjectLibrary->FindEntity(Utils::HashName(templateName))) return nullptr;
  return g_GameClient->CreateEntity(templateName, element, false);
}

const EntityType* Editor_FindType(const char* typeName) {
  // Types register at start-up and never move: remember each name's record
  // (names are the editor's literals, so their addresses tell them apart).
  struct sCached {
    const char* name;
    const EntityType* type;
  };
  static sCached cache[32];
  static int32_t used = 0;
  // Compares addresses, not text: the same name held in another buffer misses the cache and takes
  // a slot of its own.
  for (int32_t i = 0; i < used; ++i)
    if (cache[i].name == typeName) return cache[i].type;
  const EntityType* type = EntityType::Find(typeName);
  // A type that was not found is not remembered, so a later call searches again. Once all 32 slots
  // are taken, further names still work through the search each time.
  if (type && used < 32) cache[used++] = {typeName, type};
  return type;
}

bool Editor_IsType(const Entity_Client* e, const char* typeName) {
  // The middle test matters when the type name is unknown: without it, an entity without a type
  // would match, null being equal to null.
  return e && e->GetEntityType() && e->GetEntityType() == Editor_FindType(typeName);
}

void Editor_ForEachInRing(Entity_Client* head, void (*fn)(Entity_Client*, void*), void* user) {
  if (!head) return;
  CircLinkedList<Entity_Client>* n = &head->selectionRing;
  do {
    // The next node is read before the call, so fn may unlink or delete the member it is given.
    // The head must stay in the ring, because the walk only ends on reaching its node.
    CircLinkedList<Entity_Client>* next = n->next;
    fn(n->owner, user);
    n = next;
  } while (n != &head->selectionRing);
}

namespace {
// Copies the owners into an array, so that callers can unlink or delete members while they go
// through them. The output is emptied even for a null head.
void RingOwners(CircLinkedList<Entity_Client>* head, Array<Entity_Client*>& out) {
  out.Clear();
  if (!head) return;
  CircLinkedList<Entity_Client>* n = head;
  do {
    out.Add(n->owner);
    n = n->next;
  } while (n != head);
}
}  // namespace

void Editor_RingMembers(Entity_Client* head, Array<Entity_Client*>& out) {
  RingOwners(head ? &head->selectionRing : nullptr, out);
}

void Editor_GroupMembers(Entity_Client* e, Array<Entity_Client*>& out) {
  RingOwners(e ? &e->groupRing : nullptr, out);
}

void Editor_AppendToRing(CircLinkedList<Entity_Client>& headNode, CircLinkedList<Entity_Client>& node) {
  // The head is already in its own ring. SetSelection relies on this skip, as it walks a whole
  // group that includes the head.
  if (&node == &headNode) return;
  node.Join(headNode.prev);
}

// ---------------------------------------------------------------------------
// Construction, Init, destruction

Editor::Editor() {
  g_Editor = this;
  EntitiesPanel::ResetTabStates();
  sPickInfo empty;
  SetSelection(empty);
}

void Editor::Init() {
  // Milliseconds in 32 bits wrap after about 49 days; the unsigned subtraction at the end still
  // gives the right duration.
  const uint32_t start = uint32_t(OS_GetTimeMicroseconds() / 1000u);
  g_Logger.Printf("Editor::Init() start\n");
  // Each id here has its case in OnEvent; a new event needs both.
  static const uint32_t kEvents[] = {
      GUI_EDITOR_RUN_MAP,           GUI_EDITOR_RUN_MAP_CONFIRMATION,      GUI_GAME_MESSAGEBOX_YES,
      GUI_GAME_EDITOR_GROUP_CREATE, GUI_GAME_EDITOR_GROUP_BREAK,          GUI_GAME_EDITOR_PREFAB_CREATE,
      GUI_EDITOR_DELETE_SELECTED,   GUI_EDITOR_ADD_TARGET_TO_SELECTION,   GUI_EDITOR_ADD_ALTSPAWN,
      GUI_EDITOR_ENABLE_SHOW_TERRAIN_ONLY, GUI_EDITOR_DISABLE_SHOW_TERRAIN_ONLY};
  for (uint32_t id : kEvents) g_EventSystem.RegisterConsumer(this, id);

  // The callback is a static function, so the editor travels along as its user pointer.
  entitiesPanel.onEntryChosen = &Editor::PlaceCopyAtCursor;
  entitiesPanel.onEntryUser = this;
  entitiesPanel.Init();

  layers.Clear();
  for (int32_t i = 0; i < EntitiesPanel::kCategoryCount; ++i) {
    sLayerRow row;
    // The key is the index into s_Categories, which IsEntityPickable uses to find the layer's
    // predicate.
    row.key = i;
    row.name = Localised(EntitiesPanel::s_Categories[i].nameId);
    row.visible = true;
    layers.Add(row);
  }

  soundEfxPanel.Init();
  particlesPanel.previewTemplate =
      g_ObjectLibrary ? g_ObjectLibrary->GetEntity(EditorTemplates::kParticlePreview) : nullptr;
  // The first ten library files start open, the eleventh's flag closed.
  for (int32_t i = 0; i < ParticlesPanel::kOpenFlags; ++i) ParticlesPanel::libraryOpen[i] = i < 10;

  mapGenPanel.RebuildTileFiles();

  SetTool(EDITOR_TOOL_ENTITIES);
  entitiesPanel.SetTab(0);
  boxSelecting = false;
  if (!g_DevMode) disclaimerRequested = true;
  g_Logger.Printf("Editor::Init() end (%u msec)\n", uint32_t(OS_GetTimeMicroseconds() / 1000u) - start);
}

void Editor::Shutdown() {
  UndoRedo::Clear();
  // The clipboard lives in the undo document, which outlasts the editor, so it has to be removed
  // by hand or it would stay there for the rest of the run.
  if (clipboard) Editor_UndoDocument()->DeleteNode(clipboard);
  clipboard = nullptr;
  delete[] copiedLayerMask;
  delete[] copiedMaterials;
  // Nulled together with the sizes, so that nothing still describes the freed copies and a second
  // call does not free them again.
  copiedLayerMask = copiedMaterials = nullptr;
  copiedWidth = copiedHeight = 0;
  g_EventSystem.RemoveConsumer(this);
  layers.Clear();
  particlesPanel.StopPreview();
  mapGenPanel.ClearGenerated();
  g_MapGenTiles.Clear();
}

Editor::~Editor() {
  // Selected entities are told, a preview goes with the editor.
  boxSelecting = false;
  if (selection.entity) {
    Array<Entity_Client*> ring;
    // Taken as a copy because each member leaves the ring in the loop below, which would break a
    // walk along the ring itself.
    Editor_RingMembers(selection.entity, ring);
    for (Entity_Client* e : ring) {
      e->selectionRing.Leave();
      e->SetEditorSelected(false, uintptr_t(selection.pickValue));
    }
    // Tested once, before the loop: deleting the head makes ForgetEntity clear the selection and
    // its preview flag, yet the remaining members must still be deleted.
    if (selection.preview)
      for (Entity_Client* e : ring) Editor_DeleteEntity(e);
  }
  selection.Clear();
  hover.Clear();
  Shutdown();
  soundEfxPanel.Shutdown();
  entitiesPanel.Clear();
  // Another editor may have taken the pointer in the meantime; that one stays.
  if (g_Editor == this) g_Editor = nullptr;
}

// ---------------------------------------------------------------------------
// Events

bool Editor::OnEvent(uint32_t eventId, void* parameters) {
  // Every event with a case counts as handled and gives true, even when the case finds nothing to
  // do, such as a message box answer meant for someone else.
  switch (eventId) {
    case GUI_GAME_MESSAGEBOX_YES: {
      GUI::Item* sender = parameters ? *static_cast<GUI::Item**>(parameters) : nullptr;
      if (!sender) break;
      const GUI::sCallback cb = sender->GetCallback();
      // Yes answers of all boxes arrive under the same event, so both the consumer and the value
      // must be those given when the question was asked.
      if (cb.consumer != this || cb.value != kLeaveBoxValue) break;
      // Leaving without saving puts back the editor's kept copy of the graphics, so unsaved edits
      // to them do not carry over into the running map.
      if (g_GameClient && g_GameClient->map) g_GameClient->map->graphics = mapGraphics;
      g_EventSystem.TriggerEvent(GUI_EDITOR_RUN_MAP, nullptr);
      break;
    }
    case GUI_GAME_EDITOR_PREFAB_CREATE: prefabCreateRequested = true; break;
    case GUI_GAME_EDITOR_GROUP_CREATE: GroupSelection(); break;
    case GUI_GAME_EDITOR_GROUP_BREAK: UngroupSelection(); break;
    case GUI_EDITOR_RUN_MAP:
      // Only raises a flag for the client, so the editor is not destroyed inside its own event
      // handler.
      if (g_GameClient) g_GameClient->flags |= GAMECLIENT_TOGGLE_EDITOR;
      break;
    case GUI_EDITOR_RUN_MAP_CONFIRMATION:
      // Map, terrain and particle library are tracked separately, and all three must be saved to
      // leave without a question. If the question cannot be shown, the editor stays open and a
      // warning is logged.
      if (mapSaved && brushes.IsTerrainSaved() && !particlesPanel.HasUnsavedChanges())
        g_EventSystem.TriggerEvent(GUI_EDITOR_RUN_MAP, nullptr);
      else if (!g_GUIManager ||
               !g_GUIManager->ShowMessageBoxYesNo("@ed_quit_nosave1", "@ed_quit_nosave2", this, kLeaveBoxValue))
        g_Logger.Printf("[Warning] Editor: no yes/no box to ask about unsaved changes\n");
      break;
    case GUI_EDITOR_DELETE_SELECTED: DeleteSelection(); break;
    case GUI_EDITOR_ENABLE_SHOW_TERRAIN_ONLY:
      if (g_GameRenderer) g_GameRenderer->drawEntities = g_GameRenderer->drawHumans = false;
      break;
    case GUI_EDITOR_DISABLE_SHOW_TERRAIN_ONLY:
      if (g_GameRenderer) g_GameRenderer->drawEntities = g_GameRenderer->drawHumans = true;
      break;
    // A placement preview cannot be given targets, so for one the request switches the mode off.
    case GUI_EDITOR_ADD_TARGET_TO_SELECTION: selection.addTargets = !selection.preview; break;
    case GUI_EDITOR_ADD_ALTSPAWN: AddAltSpawnPoint(); break;
    default: return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Map load

float Editor::FitScale() const {
  const Map* map = g_GameClient ? g_GameClient->map : nullptr;
  if (!map || map->terrainWidth <= 0 || map->terrainHeight <= 0) return 0.0f;
  // The smaller of the two scales lets the whole map fit. A 1600 x 900 viewport and a 100 x 100
  // map give 9 by height and 16 by width, so 9 is used.
  const float byHeight = float(viewport[3]) / float(map->terrainHeight);
  const float byWidth = float(viewport[2]) / float(map->terrainWidth);
  return byHeight < byWidth ? byHeight : byWidth;
}

void Editor::OnMapLoaded() {
  mapSaved = true;
  ClearSelection();
  brushes.CreateLayerTargets();
  const Map* map = g_GameClient ? g_GameClient->map : nullptr;
  if (map) mapGraphics = map->graphics;
  const float fit = FitScale();
  // A fit of 0 means there is no usable map size; the old scale then stays, as a scale of 0 would
  // show nothing.
  if (fit > 0.0f) viewScale = fit;
  viewFitted = fit > 0.0f;
  viewOffset = Vector2(0.0f, 0.0f);
  if (!map) return;
  // A Floor entity marks a map that already has its basic set. Only when none is found are the
  // floor, lights and effects created.
  const EntityType* floorType = EntityType::Find("Floor");
  for (LinkedList<Entity_Client>* n = g_GameClient->entityList.first; n; n = n->next)
    if (floorType && n->owner->GetEntityType() == floorType) return;
  CreateDefaultSet();
}

void Editor::CreateDefaultSet() {
  EditorClientScope scope;
  const Map* map = g_GameClient->map;
  if (Entity_Client* floor = Editor_CreateEntity(EditorTemplates::kFloor, nullptr)) floor->Init();
  // The set stands in a row 1 m outside the map's low z edge, one metre apart, starting at the low
  // x edge. On a 20 x 20 map that is x from -10 to -6 at z = -11.
  const float x0 = -float(map->terrainWidth) * 0.5f;
  const float z0 = -float(map->terrainHeight) * 0.5f - 1.0f;
  Matrix3 level;
  level.SetFromEulerAngles(0.0f, 0.0f, 0.0f);
  struct sDefault {
    const char* name;
    bool levelled;
  };
  // The order matters: the loop makes entry 0 the indoor ambient light and entry 1 the outdoor
  // one. The directional light is not levelled and so keeps its template's rotation.
  const sDefault set[5] = {{EditorTemplates::kAmbientLight, true},
                           {EditorTemplates::kAmbientLight, true},
                           {EditorTemplates::kDirectionalLight, false},
                           {EditorTemplates::kEffectOutdoors, true},
                           {EditorTemplates::kEffectIndoors, true}};
  for (int32_t i = 0; i < 5; ++i) {
    Entity_Client* e = Editor_CreateEntity(set[i].name, nullptr);
    if (!e) continue;
    const Matrix3 r = set[i].levelled ? level : e->GetRotation();
    e->SetTransform(e->GetScale(), Vector3(x0 + float(i), 2.0f, z0), r);
    if (Editor_IsType(e, "Light")) {
      Light_Client* light = static_cast<Light_Client*>(e);
      if (i == 0) light->indoor = 1;
      if (i == 1) {
        light->indoor = 0;
        light->base.colorMultiplier = 0.6f;  // the map's override of the template
      }
    }
    // Init comes after the transform and the light's fields are set, and the cluster state is
    // updated last, so both work from the final values.
    e->Init();
    if (Editor_IsType(e, "Light")) static_cast<Light_Client*>(e)->UpdateClusterState();
  }
}

void Editor::ClearSelectionAndUndo() {
  ClearSelection();
  UndoRedo::Clear();
}

void Editor::ClearPick() {
  hover.Clear();
  // The cycle history holds bare entity pointers, so it is emptied along with its count.
  cycleCount = 0;
  for (Entity_Client*& e : cycleHistory) e = nullptr;
  boxSelecting = false;
}

// Must run while the entity is still alive and linked, since its ring neighbours are what replace
// it as head.
void Editor::ForgetEntity(const Entity_Client* entity) {
  if (!entity) return;
  if (hover.entity == entity) {
    // The hover ring (a box) loses its head: the next member heads it.
    CircLinkedList<Entity_Client>* next = entity->selectionRing.next;
    // If the entity also heads the selection, its ring is the selection's and not a hover box, so
    // the hover simply ends.
    hover.entity = next != &entity->selectionRing && entity != selection.entity ? next->owner : nullptr;
  }
  for (Entity_Client*& e : cycleHistory)
    if (e == entity) e = nullptr;
  if (selection.entity == entity) {
    CircLinkedList<Entity_Client>* next = entity->selectionRing.next;
    // The selection outlives its head: with a ring A, B, C, forgetting A leaves B and C selected
    // under B. Only a head that was alone ends the selection.
    selection.entity = next != &entity->selectionRing ? next->owner : nullptr;
    if (!selection.entity) {
      const bool keepPreview = false;
      selection.Clear();
      selection.preview = keepPreview;
    }
  }
  if (particlesPanel.previewEntity == entity) particlesPanel.previewEntity = nullptr;
  g_MapGen.ForgetEntity(entity);
  g_MapGenRoomFill.ForgetEntity(entity);
  mapGenPanel.ForgetEntity(entity);
  // Comes last because the steps above still read the entity's neighbours; leaving earlier would
  // make it look alone and lose the rest of the selection.
  const_cast<Entity_Client*>(entity)->selectionRing.Leave();
}

// ---------------------------------------------------------------------------
// Selection

void Editor::SetSelection(const sPickInfo& record) {
  sPickInfo r = record;  // the record may be our own hover, changed below
  boxSelecting = false;
  // Selecting pushes a plain snapshot further down. If that is still the step at the cursor, it is
  // dropped here, so that merely clicking around does not fill the history.
  if (selection.entity && undo.cursor && undo.cursor->IsPlainSnapshot()) UndoRedo::DropCursor();

  if (selection.entity) {
    Array<Entity_Client*> old;
    Editor_RingMembers(selection.entity, old);
    const bool wasPreview = selection.preview;
    const int32_t oldValue = selection.pickValue;
    for (Entity_Client* e : old) {
      e->selectionRing.Leave();
      e->SetEditorSelected(false, uintptr_t(oldValue));
    }
    // Cleared before the old preview is deleted, so that ForgetEntity does not take those entities
    // for the current selection.
    selection.entity = nullptr;
    if (wasPreview)
      for (Entity_Client* e : old)
        if (e != r.entity) Editor_DeleteEntity(e);
  }

  selection = r;
  if (r.entity) {
    Entity_Client* head = r.entity;
    // A head on its own brings its whole group along. A head that already has a ring, such as one
    // from a box, is taken with exactly the members of that ring.
    if (head->selectionRing.IsAlone()) {
      CircLinkedList<Entity_Client>* g = &head->groupRing;
      // Walks the group ring and changes only selection rings, so the walk itself is not
      // disturbed.
      do {
        Entity_Client* member = g->owner;
        member->SetEditorSelected(true, uintptr_t(r.pickValue));
        Editor_AppendToRing(head->selectionRing, member->selectionRing);
        g = g->next;
      } while (g != &head->groupRing);
    } else {
      Array<Entity_Client*> ring;
      Editor_RingMembers(head, ring);
      for (Entity_Client* e : ring) e->SetEditorSelected(true, uintptr_t(r.pickValue));
    }
    // A preview is not part of the map yet, so it gets no undo step.
    if (!r.preview) UndoRedo::Push(head, true, true);
  }
  // Sounds on each call, including the empty selection set by ClearSelection and the constructor.
  PlayClick();
}

void Editor::ClearSelection() {
  sPickInfo empty;
  SetSelection(empty);
}

void Editor::ToggleInSelection(Entity_Client* entity) {
  if (!entity) return;
  Entity_Client* head = selection.entity;
  if (!head) {
    sPickInfo r;
    r.entity = entity;
    SetSelection(r);
    return;
  }
  // Read before any ring changes, as it decides for the whole group: alone means the group joins
  // the selection, otherwise it leaves. With A selected and B grouped with C, toggling B gives A,
  // B, C; toggling it again gives A.
  const bool wasAlone = entity->selectionRing.IsAlone();
  if (undo.cursor && undo.cursor->IsPlainSnapshot()) UndoRedo::DropCursor();
  Array<Entity_Client*> group;
  CircLinkedList<Entity_Client>* g = &entity->groupRing;
  do {
    group.Add(g->owner);
    g = g->next;
  } while (g != &entity->groupRing);
  Array<Entity_Client*> before;
  // The ring as it was before the change; once the head has left, its own links no longer lead to
  // the members that remain.
  Editor_RingMembers(head, before);
  for (Entity_Client* member : group) {
    if (wasAlone) {
      member->SetEditorSelected(true, 0);
      Editor_AppendToRing(head->selectionRing, member->selectionRing);
    } else {
      member->selectionRing.Leave();
      member->SetEditorSelected(false, uintptr_t(selection.pickValue));
    }
  }
  // The head's group left: the next member still in the ring heads it.
  bool headLeft = false;
  for (Entity_Client* member : group) headLeft |= member == head;
  if (!wasAlone && headLeft) {
    // The first member in the old order that does not leave becomes the head. From a ring A, B, C,
    // D with A and B grouped, toggling B leaves C and D under C.
    selection.entity = nullptr;
    for (Entity_Client* e : before) {
      bool leaving = false;
      for (Entity_Client* member : group) leaving |= member == e;
      if (!leaving) {
        selection.entity = e;
        break;
      }
    }
  }
  // An emptied selection pushes nothing; otherwise the new step holds the ring as it stands after
  // the change.
  if (!selection.entity) {
    selection.Clear();
  } else {
    UndoRedo::Push(selection.entity, true, true);
  }
  PlayClick();
}

bool Editor::SelectionContainsType(const EntityType* type) const {
  if (!selection.entity || !type) return false;
  // Looks at every member of the selection, the head included, so one match anywhere in the ring
  // is enough.
  const CircLinkedList<Entity_Client>* n = &selection.entity->selectionRing;
  do {
    if (n->owner->GetEntityType() == type) return true;
    n = n->next;
  } while (n != &selection.entity->selectionRing);
  return false;
}

Entity_Client* Editor::GetSingleSelected() const {
  if (!selection.entity || !selection.entity->selectionRing.IsAlone()) return nullptr;
  return selection.entity;
}

bool Editor::IsEntityPickable(const Entity_Client* entity) const {
  const Entity_Client* head = selection.entity;
  const bool alt = Editor_KeyHeld(GAMEKEY_ALT);
  // While a wall or an entity with a polyShape heads the selection, nothing else can be picked
  // unless Alt is held. This comes before the tool and layer tests, so the selected one stays
  // pickable even when its layer is hidden.
  if (head && (head->polyShape || Editor_IsType(head, "Wall")) && !alt) return entity == head;
  if (!entity) return false;
  if (tool != EDITOR_TOOL_ENTITIES && tool != EDITOR_TOOL_MAPGENERATOR) return false;
  // One visible layer that accepts the entity is enough, so an entity of two categories stays
  // pickable until both are hidden. The range test keeps the key a valid index into s_Categories.
  for (const sLayerRow& row : layers)
    if (row.visible && row.key >= 0 && row.key < EntitiesPanel::kCategoryCount &&
        EntitiesPanel::s_Categories[row.key].predicate(entity))
      return true;
  return false;
}

void Editor::SetTool(eEditorTool newTool) {
  // The selection ends under the old tool. Until the last lines, tool still names the old one, and
  // the tests below compare it with newTool to tell entering from leaving.
  ClearSelection();
  if (newTool == EDITOR_TOOL_BRUSHES) {
    savedGridSize = gridSize;
    gridSize = 250;
    g_EventSystem.TriggerEvent(
        brushes.canvasOnly ? GUI_EDITOR_ENABLE_SHOW_TERRAIN_ONLY : GUI_EDITOR_DISABLE_SHOW_TERRAIN_ONLY, nullptr);
  } else if (tool == EDITOR_TOOL_BRUSHES) {
    // Leaving the brushes shows entities and humans again, whatever canvasOnly had chosen.
    g_EventSystem.TriggerEvent(GUI_EDITOR_DISABLE_SHOW_TERRAIN_ONLY, nullptr);
    gridSize = savedGridSize;
  }
  if (newTool == EDITOR_TOOL_PARTICLES) particlesPanel.previewPosition.y = 0.01f;
  if (newTool != EDITOR_TOOL_PARTICLES && tool == EDITOR_TOOL_PARTICLES) particlesPanel.StopPreview();
  if (newTool == EDITOR_TOOL_MAPGENERATOR) {
    // The tiles are loaded before the list is rebuilt. The early return skips the clearing below,
    // so choosing the generator again while it is active keeps what it generated.
    g_MapGenTiles.Load();
    mapGenPanel.RebuildTileList();
    tool = EDITOR_TOOL_MAPGENERATOR;
    return;
  }
  if (tool == EDITOR_TOOL_MAPGENERATOR) mapGenPanel.ClearGenerated();
  tool = newTool;
}

// ---------------------------------------------------------------------------
// Per frame

void Editor::DrawUI(int32_t ms) {
  // Emptied first, so that a widget no longer drawn cannot be found at its old place.
  g_EditorWidgets.Clear();
  const sInputState& in = g_InputState;
  // Drags the view while the button is held, but not in the frame of the press, when the last
  // mouse move was not yet part of the drag. Moving the mouse from x 100 to 110 lowers
  // viewOffset.x by 10.
  if (g_GameClient && g_GameClient->map && (in.buttonsHeld & (1u << 3)) && !(in.buttonsPressed & (1u << 3))) {
    viewOffset.x += in.prevMouseX - in.mouseX;
    viewOffset.y += in.prevMouseY - in.mouseY;
  }
  if (ImGuiGlue_FrameOpen()) {
    DrawMenuBar();
    DrawToolbar();
    DrawSidePanel(ms);
    DrawPopups();
  }
  // Runs even when no ImGui frame is open, so the view still follows a drag while no panels are
  // drawn.
  UpdateCamera();
  if (layersPanelShown && ImGuiGlue_FrameOpen()) {
    // Compared across the panel's drawing to catch the frame in which the option is switched on;
    // the layers then follow the current tab at once instead of at the next tab change.
    const bool before = g_Options.limitedSelection;
    DrawLayersPanel();
    if (!before && g_Options.limitedSelection) FollowTab(entitiesPanel.currentTab);
  }
}

// A placement preview is selected while it follows the cursor, but it is not
// the selection the renderer and the entities mark.
Entity_Client* Editor_GetSelectedEntity() {
  return g_Editor && !g_Editor->selection.preview ? g_Editor->GetSingleSelected() : nullptr;
}

bool Editing::IsOpen() { return g_Editor != nullptr; }
Entity_Client* Editing::SelectedEntity() { return Editor_GetSelectedEntity(); }
void Editing::ForgetEntity(const Entity_Client* entity) {
  // Does nothing while the editor is closed, so entities can call it whenever they go away.
  if (g_Editor) g_Editor->ForgetEntity(entity);
}
