#pragma once
// The editor's side panel of the map-generator tool: which tile files the
// generator uses, running it for a seed (at once, over frames or step by
// step), filling the placed rooms, keeping the result as map entities, and
// browsing the tiles and room contents to spawn one for editing.
#include <cstdint>
#include <vector>

#include "client/editor/tags.h"
#include "core/maths.h"

class Entity_Client;
class RandControl_Client;

class MapGenPanel {
 public:
  static constexpr int32_t kFirstStepsPerFrame = 8;
  static constexpr int32_t kMinStepsPerFrame = 10;

  ~MapGenPanel();
  // Drawn by the editor's side panel each frame while the tool is active.
  void Draw();
  void DrawGenerator();
  void DrawTilesTab();
  void DrawLayersTab();
  // Leaving the tool: the generator, spawned tiles and room contents go.
  void ClearGenerated();
  void RebuildTileList();
  // The tile files of the library (listed, usable).
  void RebuildTileFiles();
  // Deletes the room contents, then sets the generator up from the root (or resets it).
  void RestartGenerator(RandControl_Client* root);
  // Runs a step budget while running (one frame's share).
  void RunFrame();
  // The buttons' actions, also for scripts and tests.
  void Complete();
  void Randomise();
  void FillSubtiles();
  void ClearSubtiles();
  void Keep();
  void StepMany(int32_t count);
  void Rerun();
  static RandControl_Client* FindRoot();
  // A placed room's contents, previewed in the map: the room's next (step
  // +1) or previous (-1) matching subtile replaces the preview.
  void CyclePreview(uint32_t roomUid, int32_t step);
  void DeletePreview();
  // An entity deleted elsewhere leaves the panel's lists.
  void ForgetEntity(const Entity_Client* entity);

  Vector2 cursor;
  sTagMask filter;
  std::vector<int32_t> filtered;
  int32_t selectedTile = -1;
  std::vector<Entity_Client*> spawned;
  int32_t layerTurn = 0;
  bool showPreview = true;
  bool running = false;
  uint32_t elapsedMs = 0;
  int32_t stepsPerFrame = kFirstStepsPerFrame;
  float rate = 1.0f;
  std::vector<std::vector<Entity_Client*>> roomContents;
  // The room whose contents are previewed (its uid, 0 for none), the index
  // of the previewed match (-1 before the first) and the preview's entities.
  uint32_t previewRoom = 0;
  int32_t previewMatch = -1;
  std::vector<Entity_Client*> previewEntities;
  int32_t listedFiles = 0;
  int32_t usableFiles = 0;
  char setupMessage[128] = {};

 private:
  void DeleteSpawned();
  void LogDone();
  void DrawPlacedTiles();
  void DrawAnchors();
};
