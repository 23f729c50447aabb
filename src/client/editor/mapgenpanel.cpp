// The map-generator tool's side panel.
#include "client/editor/mapgenpanel.h"

#include <imgui.h>
#include <tinyxml2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "client/editor/editor.h"
#include "client/editor/editor_internal.h"
#include "client/editor/editor_prefabs.h"
#include "client/editor/mapgen.h"
#include "services/debugshapes.h"
#include "client/editor/mapgen_tiles.h"
#include "client/entities/entity_client.h"
#include "client/entities/randcontrol_client.h"
#include "client/gui/imguiglue.h"
#include "client/scene/particlesystem.h"
#include "core/log.h"
#include "core/os.h"

namespace {
// Draws the map generator's side panel and drives the generator from it. The generator tab calls
// RunFrame, which spreads a started run over many frames, while StepMany and Rerun do their steps
// at once; both ways step g_MapGen and then have it build. The panel holds entities of its own in
// previewEntities, spawned and roomContents, and ForgetEntity removes a pointer from them. Tiles
// and subtiles are referred to by index into g_MapGenTiles, so a reload of the library has to
// reset what depends on it.
const uint32_t kRed = 0xFF0000FFu;
const uint32_t kGreen = 0xFF00FF00u;
// Red is in the lowest byte and alpha in the highest, so this is red plus green.
const uint32_t kYellow = 0xFF00FFFFu;

// How far a direction mark stands from its anchor, and how near the cursor
// must come (squared) for an anchor's tooltip.
constexpr float kDirectionMark = 0.2f;
constexpr float kAnchorHoverSq = 0.1f;

uint64_t NowMicroseconds() { return OS_GetTimeMicroseconds(); }

// size is half the side: 0.1 draws a square 0.2 wide.
void Marker(float x, float z, float size, uint32_t color) {
  DebugShapes::AddRect(x - size, z - size, x + size, z + size, 0.05f, color);
}

// An anchor: a marker, and a smaller one 0.2 m along its direction (0 +x,
// 1 +z, 2 -x, 3 -z; 4, any direction, has none).
void AnchorMarker(float x, float z, int32_t direction, float size, uint32_t color) {
  static const Vector2 dirs[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
  Marker(x, z, size, color);
  if (direction >= 0 && direction < 4) {
    const Vector2 d = dirs[direction];
    Marker(x + d.x * kDirectionMark, z + d.y * kDirectionMark, size * 0.5f, color);
  }
}

// A tile at a placement: its rectangle in red, its anchors with direction marks.
void DrawTileAt(const sMapGenTile& t, int32_t turn, float x, float z) {
  const MapGen::sRect r = MapGen::PlacedRect(t.width, t.height, turn, x, z);
  DebugShapes::AddRect(r.x0, r.z0, r.x1, r.z1, 0.05f, kRed);
  for (const sMapGenPoint& a : t.anchors) {
    const Vector2 o = MapGen_TurnOffset(a.x, a.z, t.width, t.height, turn);
    // A direction turns by adding the quarter turns: 3 at turn 2 gives 1. The value 4, any
    // direction, must not be wrapped, or it would become a real one.
    AnchorMarker(x + o.x, z + o.y, a.direction < 4 ? (a.direction + turn) & 3 : 4, 0.1f, kYellow);
  }
  for (const sMapGenPoint& p : t.outsidePoints) {
    const Vector2 o = MapGen_TurnOffset(p.x, p.z, t.width, t.height, turn);
    Marker(x + o.x, z + o.y, 0.05f, kRed);
  }
  for (const sMapGenPoint& p : t.keepClearPoints) {
    const Vector2 o = MapGen_TurnOffset(p.x, p.z, t.width, t.height, turn);
    Marker(x + o.x, z + o.y, 0.05f, kGreen);
  }
}

// Starts at the first entity and follows the ring until it comes back, so an ungrouped entity
// gives just itself. The result is a list of its own, so a caller may delete members while walking
// it.
std::vector<Entity_Client*> GroupOf(Entity_Client* first) {
  std::vector<Entity_Client*> out;
  if (!first) return out;
  out.push_back(first);
  for (CircLinkedList<Entity_Client>* g = first->groupRing.next; g != &first->groupRing; g = g->next)
    out.push_back(g->owner);
  return out;
}

void DeleteLists(std::vector<std::vector<Entity_Client*>>& lists) {
  // The lists are taken out before anything is deleted: a ForgetEntity call during a deletion then
  // finds them empty and cannot change the list being walked.
  std::vector<std::vector<Entity_Client*>> taken = std::move(lists);
  lists.clear();
  for (std::vector<Entity_Client*>& l : taken)
    for (Entity_Client* e : l) Editor_DeleteEntity(e);
}

const MapGen::sPlacedTile* PlacedRoom(uint32_t uid) {
  for (const MapGen::sPlacedTile& p : g_MapGen.placed)
    if (p.uid == uid) return &p;
  return nullptr;
}

// The room-contents subtiles that fit a placed room (subtile index, turn in
// bits 16-23); none for a tile without an extra layer.
void RoomMatches(const MapGen::sPlacedTile& room, Array<uint32_t>& out) {
  const MapGenTileSet& lib = g_MapGenTiles;
  // Placed tiles keep an index into the library, so it is checked here. Matches are added to out,
  // which callers pass in empty.
  if (room.tile < 0 || room.tile >= lib.tiles.Count()) return;
  const sMapGenTile& t = *lib.tiles[room.tile];
  if (!t.extraLayer.IsEmpty()) lib.FindMatchingSubtiles(t, room.turn, out);
}

// A text in a tooltip, recorded as a widget for scripts and tests.
void TooltipLine(const char* text) {
  ImGui::TextUnformatted(text);
  Editor_RecordWidget(text);
}
}  // namespace

MapGenPanel::~MapGenPanel() {
  ClearGenerated();
  g_MapGenTiles.Clear();
}

// The first random control in the class list serves as the root, which is why CyclePreview removes
// those that come with a subtile.
RandControl_Client* MapGenPanel::FindRoot() { return LinkedList<RandControl_Client>::ClassList().FirstOwner(); }

void MapGenPanel::RebuildTileFiles() {
  g_MapGenTiles.ListTileFiles();
  listedFiles = g_MapGenTiles.files.Count();
  usableFiles = g_MapGenTiles.enabledFiles.Count();
}

void MapGenPanel::RebuildTileList() {
  filtered.clear();
  const MapGenTileSet& lib = g_MapGenTiles;
  // Collects the union of the filter's tags, ordered by tag and then by loading. A tile carrying
  // two of the tags is listed once, and an empty filter gives an empty list.
  for (int32_t t = filter.Next(0); t >= 0 && t < lib.tagTiles.Count(); t = filter.Next(t + 1))
    for (int32_t i : lib.tagTiles[t])
      if (std::find(filtered.begin(), filtered.end(), i) == filtered.end()) filtered.push_back(i);
}

void MapGenPanel::DeleteSpawned() {
  // The selection goes first, as it may hold entities that are deleted next.
  if (g_Editor) g_Editor->ClearSelection();
  // Goes by the recorded ids rather than the pointers in spawned; the second list also takes in
  // what was last saved.
  for (uint32_t id : g_PrefabCreate.panelSpawnedIds) Editor_DeleteEntity(Editor_FindEntity(id));
  for (uint32_t id : g_PrefabCreate.lastSavedIds) Editor_DeleteEntity(Editor_FindEntity(id));
  g_PrefabCreate.panelSpawnedIds.Clear();
  g_PrefabCreate.lastSavedIds.Clear();
  spawned.clear();
}

// Takes back what the panel has put in the map: the preview, the generator's layout, the tile
// spawned from a list and the room contents. The enabled files and the loaded library stay.
void MapGenPanel::ClearGenerated() {
  DebugShapes::ClearLines();
  DeletePreview();
  g_MapGen.Reset();
  g_MapGenRoomFill.Reset();
  DeleteSpawned();
  selectedTile = -1;
  DeleteLists(roomContents);
  running = false;
}

void MapGenPanel::DeletePreview() {
  std::vector<Entity_Client*> taken = std::move(previewEntities);
  previewEntities.clear();
  for (Entity_Client* e : taken) Editor_DeleteEntity(e);
  // Uid 0 and match -1 stand for no preview.
  previewRoom = 0;
  previewMatch = -1;
}

void MapGenPanel::ForgetEntity(const Entity_Client* entity) {
  // Compares pointers and does not look into the entity, which may already be on its way out.
  auto drop = [entity](std::vector<Entity_Client*>& list) {
    list.erase(std::remove(list.begin(), list.end(), entity), list.end());
  };
  drop(previewEntities);
  drop(spawned);
  for (std::vector<Entity_Client*>& list : roomContents) drop(list);
}

void MapGenPanel::CyclePreview(uint32_t roomUid, int32_t step) {
  const MapGen::sPlacedTile* room = PlacedRoom(roomUid);
  Array<uint32_t> matches;
  if (room) RoomMatches(*room, matches);
  if (matches.IsEmpty()) return;
  const int32_t n = matches.Count();
  int32_t index = previewRoom == roomUid ? previewMatch : -1;
  // A new room starts at the first match, or at the last when stepping back. After that the index
  // wraps; the second modulo is there because % keeps the sign in C++: with 3 matches, stepping
  // back from 0 gives -1, then 2.
  index = index < 0 ? (step >= 0 ? 0 : n - 1) : ((index + step) % n + n) % n;
  // The index and this copy are made before DeletePreview, which resets previewRoom and
  // previewMatch.
  const MapGen::sPlacedTile placed = *room;
  DeletePreview();
  previewRoom = roomUid;
  previewMatch = index;
  const uint32_t m = matches[index];
  const int32_t sub = int32_t(m & 0xFFFFu), turn = int32_t((m >> 16) & 0xFFu);
  if (sub >= g_MapGenTiles.subtiles.Count()) return;
  // Odd turns extend to the left of the placement point and even ones to the right, so differing
  // parities need a shift by the width. A 4 x 4 room at turn 1 with x = 10 covers 6 to 10;
  // contents at turn 0 must start at 10 - (1 - 0) * 4 = 6.
  const sMapGenTile& t = *g_MapGenTiles.subtiles[sub];
  // Where the build puts a room's contents.
  const float x = placed.x - float((placed.turn & 1) - (turn & 1)) * t.width;
  for (Entity_Client* e : GroupOf(MapGen_InstantiateTile(t, turn, x, placed.z))) {
    // A subtile's own random control would become the generator's root.
    if (Editor_IsType(e, "RandControl"))
      Editor_DeleteEntity(e);
    else
      previewEntities.push_back(e);
  }
}

void MapGenPanel::RestartGenerator(RandControl_Client* root) {
  DeletePreview();
  DeleteLists(roomContents);
  setupMessage[0] = '\0';
  if (!root) {
    g_MapGen.Reset();
    return;
  }
  if (!MapGen_SetupFromRandControl(g_MapGen, root)) {
    // The text is copied for the panel to show, and the emptied outline tells RunFrame that there
    // is nothing to run.
    snprintf(setupMessage, sizeof(setupMessage), "%s", g_MapGen.setupError);
    g_MapGen.outline.clear();
  }
}

void MapGenPanel::LogDone() {
  g_Logger.Printf("[MapGen]    Done. Took %dms and %d steps \n", int32_t(elapsedMs), g_MapGen.steps);
}

void MapGenPanel::Complete() {
  // Only prepares and sets running; the steps follow in RunFrame. If the setup failed, the next
  // RunFrame call clears running again.
  RestartGenerator(FindRoot());
  g_Logger.Printf("[MapGen] Generating ... Seed %u\n", g_MapGen.seed);
  running = true;
  elapsedMs = 0;
}

void MapGenPanel::Randomise() {
  g_MapGen.seed = ParticleRuntime::NextSharedNoise();
  Complete();
}

void MapGenPanel::RunFrame() {
  MapGen& g = g_MapGen;
  if (g.outline.empty()) running = false;
  if (!running) return;
  const uint64_t start = NowMicroseconds();
  int32_t n = 0;
  // Bounded by a count, so that one frame's work stays limited and the panel can still respond; a
  // finished run leaves early.
  while (n < stepsPerFrame && g.state != MapGen::STATE_DONE && g.state != MapGen::STATE_FAILED) {
    g.Step();
    ++n;
  }
  const uint64_t us = NowMicroseconds() - start;
  const uint32_t ms = uint32_t(us / 1000u);
  elapsedMs += ms;
  // A running average with a tenth for the new value; the added microsecond avoids a division by
  // zero. 200 steps in 9999 us are 20000 per second, which lifts an old rate of 10000 to 11000.
  rate = 0.1f * (float(n) * 1000000.0f / float(us + 1)) + 0.9f * rate;
  // Aims at 20 to 50 ms of stepping per call by doubling or halving. The condition on steps holds
  // back the doubling until the run has done more than one batch.
  if (ms < 20 && g.steps > stepsPerFrame)
    stepsPerFrame *= 2;
  else if (ms > 50)
    stepsPerFrame /= 2;
  if (stepsPerFrame < kMinStepsPerFrame) stepsPerFrame = kMinStepsPerFrame;
  if (g.state == MapGen::STATE_DONE || g.state == MapGen::STATE_FAILED) {
    running = false;
    LogDone();
    // Built whether the run succeeded or failed, so a failed layout can be looked at.
    g.Build();
  }
}

// Does the steps at once and builds a single time at the end.
void MapGenPanel::StepMany(int32_t count) {
  MapGen& g = g_MapGen;
  for (int32_t i = 0; i < count && g.state != MapGen::STATE_DONE && g.state != MapGen::STATE_FAILED; ++i) g.Step();
  g.Build();
}

void MapGenPanel::Rerun() {
  // Read before the restart, which sets the generator up anew. The loop below replays up to that
  // count, or less if the run ends sooner.
  const int32_t steps = g_MapGen.steps;
  RestartGenerator(FindRoot());
  const uint64_t start = NowMicroseconds();
  MapGen& g = g_MapGen;
  while (g.steps < steps && g.state != MapGen::STATE_DONE && g.state != MapGen::STATE_FAILED) g.Step();
  elapsedMs += uint32_t((NowMicroseconds() - start) / 1000u);
  if (g.state == MapGen::STATE_DONE || g.state == MapGen::STATE_FAILED) LogDone();
  g.Build();
}

void MapGenPanel::FillSubtiles() {
  DeletePreview();
  DeleteLists(roomContents);
  MapGen& fill = g_MapGenRoomFill;
  fill.seed = g_MapGen.seed;
  const std::vector<MapGen::sPlacedTile> rooms = g_MapGen.placed;
  for (const MapGen::sPlacedTile& room : rooms) {
    // Drawn from the main generator, so each room is filled with a seed of its own.
    fill.seed = g_MapGen.Random();
    fill.SetupRoomFill(room);
    // Rooms without interior anchors have nothing to fill.
    if (fill.open.empty()) continue;
    while (fill.state != MapGen::STATE_DONE && fill.state != MapGen::STATE_FAILED) fill.Step();
    fill.Build();
    // The lists move to roomContents before the filler is set up again, so from here on the panel
    // is the one that deletes them.
    for (std::vector<Entity_Client*>& list : fill.generated) roomContents.push_back(std::move(list));
    fill.generated.clear();
  }
  fill.Reset();
}

void MapGenPanel::ClearSubtiles() { DeleteLists(roomContents); }

void MapGenPanel::Keep() {
  if (!g_Editor) return;
  tinyxml2::XMLDocument doc;
  auto keep = [&doc](std::vector<Entity_Client*>& list) {
    if (list.empty()) return;
    Entity_Client* head = list[0];
    // WriteEntitiesXML starts from one entity, so the rest are joined to its selection ring first.
    for (size_t i = 1; i < list.size(); ++i) Editor_AppendToRing(head->selectionRing, list[i]->selectionRing);
    tinyxml2::XMLElement* element = doc.NewElement("Entities");
    g_Editor->WriteEntitiesXML(head, element, Vector3(0, 0, 0), true);
    Editor_DissolveRing(head);
    // The copy is held by neither the generator nor roomContents, so it remains in the map when
    // those are cleared.
    Entity_Client* copy = g_Editor->CreateEntitiesFromXML(element);
    doc.DeleteNode(element);
    if (!copy) return;
    Entity_Client::GroupWithSelection(copy);
    Editor_DissolveRing(copy);
  };
  for (std::vector<Entity_Client*>& list : g_MapGen.generated) keep(list);
  for (std::vector<Entity_Client*>& list : roomContents) keep(list);
  // Must follow the copying, as it deletes the entities just read.
  DeleteLists(roomContents);
  RestartGenerator(FindRoot());
  g_Editor->mapSaved = false;
}

// ---------------------------------------------------------------------------
// Drawing

void MapGenPanel::Draw() {
  MapGenTileSet& lib = g_MapGenTiles;
  // ImGui requires EndChild even when BeginChild returns false.
  if (!ImGui::BeginChild("MapGenPanel")) {
    ImGui::EndChild();
    return;
  }
  if (ImGui::Button("Change Tile Files", ImVec2(-1.0f, 0.0f))) ImGui::OpenPopup("TileFiles");
  Editor_RecordWidget("Change Tile Files");
  if (ImGui::BeginPopup("TileFiles")) {
    bool changed = false;
    for (int32_t i = 0; i < lib.files.Count(); ++i) {
      const int32_t at = lib.enabledFiles.Find(i);
      if (ImGui::Selectable(lib.files[i].path, at >= 0, ImGuiSelectableFlags_DontClosePopups)) {
        if (at >= 0) {
          // The last entry fills the gap, so the loading order can change: taking 0 out of {0, 1,
          // 2} leaves {2, 1}.
          lib.enabledFiles[at] = lib.enabledFiles[lib.enabledFiles.Count() - 1];
          lib.enabledFiles.Resize(lib.enabledFiles.Count() - 1);
        } else {
          lib.enabledFiles.Add(i);
        }
        changed = true;
      } else if (ImGui::IsItemClicked(ImGuiMouseButton_Right)) {
        lib.enabledFiles.Clear();
        lib.enabledFiles.Add(i);
        changed = true;
      }
      Editor_RecordWidget(lib.files[i].path);
    }
    ImGui::EndPopup();
    if (changed) {
      // What was built on tile or subtile indices is renewed with the library: preview, filtered
      // list, room contents and the generator's placed tiles. This happens before the tabs below
      // read them.
      DeletePreview();
      lib.Load();
      usableFiles = lib.enabledFiles.Count();
      RebuildTileList();
      DeleteLists(roomContents);
      g_MapGen.Reset();
    }
  }
  if (ImGui::BeginTabBar("MapGenTabs")) {
    if (ImGui::BeginTabItem("Mapgen")) {
      DrawGenerator();
      ImGui::EndTabItem();
    }
    if (ImGui::BeginTabItem("Tiles")) {
      DrawTilesTab();
      ImGui::EndTabItem();
    }
    if (ImGui::BeginTabItem("Layers")) {
      DrawLayersTab();
      ImGui::EndTabItem();
    }
    ImGui::EndTabBar();
  }
  ImGui::EndChild();
}

void MapGenPanel::DrawGenerator() {
  MapGen& g = g_MapGen;
  MapGenTileSet& lib = g_MapGenTiles;
  RandControl_Client* root = FindRoot();
  ImGuiGlue_BeginGroupPanel("Preview", ImVec2(-1.0f, 0.0f));
  if (root) {
    char tags[64];
    Tags_MaskToString(tags, sizeof(tags), root->tags);
    ImGui::Text("%d: %s", int32_t(root->GetId()), tags);
    if (ImGui::Button("Reset")) RestartGenerator(root);
    Editor_RecordWidget("Reset");
    ImGui::SameLine();
    if (ImGui::Button("Complete")) Complete();
    Editor_RecordWidget("Complete");
    ImGui::SameLine();
    // While held, the button restarts with a new seed at each repeat.
    ImGui::PushButtonRepeat(true);
    if (ImGui::Button("Rand")) Randomise();
    ImGui::PopButtonRepeat();
    Editor_RecordWidget("Rand");
    ImGui::SetNextItemWidth(120.0f);
    uint32_t seed = g.seed;
    const uint32_t one = 1, hundred = 100;
    if (ImGui::InputScalar("Seed", ImGuiDataType_U32, &seed, &one, &hundred, "%u")) g.seed = seed;
    Editor_RecordWidget("Seed");
    if (setupMessage[0]) ImGui::TextColored(ImVec4(0.95f, 0.1f, 0.1f, 1.0f), "%s", setupMessage);

    const bool wasRunning = running;
    // A run advances here, so it moves on only while this tab is drawn and a root exists.
    RunFrame();
    if (running) {
      if (ImGui::Button("Cancel")) {
        running = false;
        LogDone();
      }
      ImGui::Text("Generating at %d steps/frame , total elapsed %u ms", stepsPerFrame, elapsedMs);
      ImGui::Text("Max speed %.0f steps/sec", double(rate));
    }
    if (showPreview && running) g.Build();
    (void)wasRunning;

    if (g.state == MapGen::STATE_DONE || g.state == MapGen::STATE_FAILED) {
      ImGui::Text("[%s] DONE. Took %u ms and %d steps. ", g.state == MapGen::STATE_DONE ? "Success" : "Failed",
                  elapsedMs, g.steps);
      Editor_RecordWidget(g.state == MapGen::STATE_DONE ? "Success" : "Failed");
      if (ImGui::Button("Fill subtiles")) FillSubtiles();
      Editor_RecordWidget("Fill subtiles");
      ImGui::SameLine();
      if (ImGui::Button("Clear Subtiles")) ClearSubtiles();
      ImGui::SameLine();
      if (ImGui::Button("Keep")) Keep();
      Editor_RecordWidget("Keep");
    } else {
      ImGui::Text("Step #%d", g.steps);
      static const int32_t kCounts[4] = {1, 10, 100, 1000};
      static const char* kLabels[4] = {"Step", "Step 10", "Step 100", "Step 1000"};
      for (int32_t i = 0; i < 4; ++i) {
        if (i) ImGui::SameLine();
        if (ImGui::Button(kLabels[i])) StepMany(kCounts[i]);
        Editor_RecordWidget(kLabels[i]);
      }
      if (ImGui::Button("Rerun")) Rerun();
      Editor_RecordWidget("Rerun");
      ImGui::Checkbox("Show Preview", &showPreview);
      ImGui::Text("Seed: %u RandIdx: %d", g.seed, int32_t(g.counter));
    }
    // What the next step will try.
    if (g.state == MapGen::STATE_TRYING && g.current >= 0 && g.current < int32_t(g.open.size())) {
      const MapGen::sAnchor& a = g.open[size_t(g.current)];
      Marker(a.x, a.z, 0.15f, kYellow);
      if (!a.candidates.empty()) {
        ImGui::TextUnformatted("Matches");
        // A second generator with the same seed and counter draws the number in advance, so
        // showing the next candidate does not use up a number of the real one.
        MapGen peek = MapGen(g.library);
        peek.seed = g.seed;
        peek.counter = g.counter;
        const size_t next = peek.Random() % a.candidates.size();
        for (size_t i = 0; i < a.candidates.size(); ++i) {
          const uint32_t c = a.candidates[i];
          const int32_t t = int32_t(c & 0xFFFFu);
          if (t >= lib.tiles.Count()) continue;
          if (i == next) ImGui::Indent();
          // The anchor is a signed byte: 0x00FF0005 reads as tile 5, anchor -1.
          ImGui::Text("%s | Anchor %d", lib.tiles[t]->name, int32_t(int8_t((c >> 16) & 0xFFu)));
          if (i == next) ImGui::Unindent();
          if (ImGui::IsItemHovered()) {
            int32_t tile = 0, turn = 0;
            float x = 0, z = 0;
            g.Resolve(c, a.x, a.z, tile, turn, x, z);
            DrawTileAt(*lib.tiles[tile], turn, x, z);
          }
        }
      }
    }
    DrawPlacedTiles();
    DrawAnchors();
  }
  ImGuiGlue_EndGroupPanel();
}

void MapGenPanel::DrawPlacedTiles() {
  const MapGenTileSet& lib = g_MapGenTiles;
  // A preview whose room a step took away goes with it.
  if (previewRoom != 0 && !PlacedRoom(previewRoom)) DeletePreview();
  ImGui::TextUnformatted("Placed Tiles");
  for (const MapGen::sPlacedTile& p : g_MapGen.placed) {
    if (p.tile < 0 || p.tile >= lib.tiles.Count()) continue;
    const sMapGenTile& t = *lib.tiles[p.tile];
    char line[96];
    snprintf(line, sizeof(line), "UID: %u | %s%s", p.uid, t.name, t.extraLayer.IsEmpty() ? "" : "*");
    ImGui::PushID(int32_t(p.uid));
    const bool next = ImGui::Selectable(line, p.uid == previewRoom);
    ImGui::PopID();
    Editor_RecordWidget(line);
    const bool previous = ImGui::IsItemClicked(ImGuiMouseButton_Right);
    if (!ImGui::IsItemHovered()) continue;
    DrawTileAt(t, p.turn, p.x, p.z);
    if (next || previous) CyclePreview(p.uid, next ? 1 : -1);
    if (t.extraLayer.IsEmpty()) continue;
    Array<uint32_t> matches;
    // Listed after the click was handled and in the order CyclePreview counts in, so previewMatch
    // picks out the line being shown.
    RoomMatches(p, matches);
    ImGui::BeginTooltip();
    char text[96];
    snprintf(text, sizeof(text), "Room Rotation: %d", int32_t(p.turn));
    TooltipLine(text);
    for (int32_t i = 0; i < matches.Count(); ++i) {
      const int32_t sub = int32_t(matches[i] & 0xFFFFu);
      if (sub >= lib.subtiles.Count()) continue;
      snprintf(text, sizeof(text), "%s | %d", lib.subtiles[sub]->name, int32_t((matches[i] >> 16) & 0xFFu));
      const bool shown = p.uid == previewRoom && i == previewMatch;
      if (shown) ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.85f, 0.2f, 1.0f));
      TooltipLine(text);
      if (shown) ImGui::PopStyleColor();
    }
    ImGui::EndTooltip();
  }
}

void MapGenPanel::DrawAnchors() {
  const MapGen& g = g_MapGen;
  const MapGen::sAnchor* under = nullptr;
  bool open = false;
  auto near = [this](const MapGen::sAnchor& a) {
    const float dx = a.x - cursor.x, dz = a.z - cursor.y;
    return dx * dx + dz * dz < kAnchorHoverSq;
  };
  for (const MapGen::sAnchor& a : g.open) {
    AnchorMarker(a.x, a.z, a.direction, 0.1f, kYellow);
    // The first anchor in reach wins, open ones before closed, and the flag records which kind the
    // tooltip describes.
    if (!under && near(a)) under = &a, open = true;
  }
  for (const MapGen::sAnchor& a : g.closed)
    if (!under && near(a)) under = &a;
  for (const MapGen::sAnchor& b : g.blocked) Marker(b.x, b.z, 0.03f, kRed);
  // Only over the map, not over a window that lies above the anchor.
  if (!under || ImGui::IsWindowHovered(ImGuiHoveredFlags_AnyWindow)) return;
  char text[64];
  if (open)
    snprintf(text, sizeof(text), "Unfilled\nOwner %d\nRandIdx %d\nSearched: %d", under->owner,
             int32_t(under->priority), int32_t(under->built));
  else
    snprintf(text, sizeof(text), "Owner %d\nRandIdx %d\n", under->owner, int32_t(under->priority));
  ImGui::BeginTooltip();
  TooltipLine(text);
  ImGui::EndTooltip();
}

void MapGenPanel::DrawTilesTab() {
  MapGenTileSet& lib = g_MapGenTiles;
  if (Tags_EditSet("Show Only", &filter, false)) RebuildTileList();
  for (int32_t index : filtered) {
    if (index < 0 || index >= lib.tiles.Count()) continue;
    const sMapGenTile& t = *lib.tiles[index];
    ImGui::PushID(index);
    const bool clicked = ImGui::Selectable(t.name, selectedTile == index);
    ImGui::PopID();
    Editor_RecordWidget(t.name);
    if (ImGui::IsItemHovered()) {
      char line[64];
      snprintf(line, sizeof(line), "%s | %.3f x %.3f | %d anchors", t.name, double(t.width), double(t.height),
               t.anchors.Count());
      ImGui::BeginTooltip();
      ImGui::TextUnformatted(line);
      for (int32_t k = t.tags.Next(0); k >= 0; k = t.tags.Next(k + 1)) ImGui::TextUnformatted(Tags_Name(k));
      ImGui::EndTooltip();
    }
    if (!clicked) continue;
    // Runs for a click on whichever tile; one on the selected tile then ends there, so it works as
    // a switch.
    DeleteSpawned();
    if (selectedTile == index) {
      selectedTile = -1;
      continue;
    }
    selectedTile = index;
    // Carries the tile's name, tags and source file over to the prefab settings.
    sPrefabCreateSettings& s = g_PrefabCreate;
    Utils::CopyString(s.name, sizeof(s.name), t.name);
    s.tags = t.tags;
    s.extraLayer = t.extraLayer;
    s.tileMode = true;
    s.tileFile = t.fileIndex;
    Entity_Client* first = MapGen_InstantiateTile(t, 1, 0.0f, 0.0f);
    spawned = GroupOf(first);
    // DeleteSpawned finds the entities by these ids later.
    for (Entity_Client* e : spawned) s.panelSpawnedIds.Add(e->GetId());
    for (Entity_Client* e : spawned) {
      // MapGen_InstantiateTile grouped them; here they are loosened and joined by the selection
      // ring instead, so that they are selected together but stay separate.
      e->groupRing.Leave();
      e->group = 0;
    }
    if (first && g_Editor) {
      for (size_t i = 1; i < spawned.size(); ++i) Editor_AppendToRing(first->selectionRing, spawned[i]->selectionRing);
      Editor::sPickInfo pick;
      pick.entity = first;
      g_Editor->SetSelection(pick);
    }
  }
  if (selectedTile >= 0 && selectedTile < lib.tiles.Count()) {
    const sMapGenTile& t = *lib.tiles[selectedTile];
    if (!t.anchors.IsEmpty()) {
      const sMapGenPoint& a = t.anchors[0];
      // Turns the tile so that its first anchor points to -x, direction 2: direction 1 needs turn
      // 1, and direction 3 needs turn 3, as 3 + 3 = 6 wraps to 2.
      const int32_t turn = (0 - int32_t(a.direction) + 6) & 3;
      const Vector2 o = MapGen_TurnOffset(a.x, a.z, t.width, t.height, turn);
      const MapGen::sAnchor* r = g_MapGen.open.empty() ? nullptr : &g_MapGen.open[0];
      // Subtracting the turned offset lays that anchor on the first open anchor, or on the origin
      // when none is open.
      DrawTileAt(t, turn, (r ? r->x : 0.0f) - o.x, (r ? r->z : 0.0f) - o.y);
    }
  }
}

void MapGenPanel::DrawLayersTab() {
  MapGenTileSet& lib = g_MapGenTiles;
  if (Tags_EditSet("Show Only", &filter, false)) RebuildTileList();
  for (int32_t i = 0; i < lib.subtiles.Count(); ++i) {
    const sMapGenTile& t = *lib.subtiles[i];
    ImGui::PushID(i);
    const bool clicked = ImGui::Selectable(t.name);
    ImGui::PopID();
    if (ImGui::IsItemHovered()) DrawTileAt(t, 0, 0.0f, 0.0f);
    if (!clicked) continue;
    DeleteSpawned();
    Entity_Client* first = MapGen_InstantiateTile(t, layerTurn, 0.0f, 0.0f);
    // Each click on a subtile places it a quarter turn further, from 3 back to 0.
    layerTurn = (layerTurn + 1) & 3;
    spawned = GroupOf(first);
    for (Entity_Client* e : spawned) g_PrefabCreate.panelSpawnedIds.Add(e->GetId());
    // The group is kept here, unlike in the Tiles tab, and just its first entity is passed as the
    // pick.
    if (first && g_Editor) {
      Editor::sPickInfo pick;
      pick.entity = first;
      g_Editor->SetSelection(pick);
    }
  }
}
