#pragma once
// STAND-INS for the editor's panels that later work builds: terrain brushes,
// sound effect test panel and particles panel. Each keeps the fields and
// calls the editor core uses and does nothing else.
#include <cstdint>

#include "common/kernel/maths.h"

class Entity_Client;
class Entity_Template;

class TerrainBrushes {
 public:
  enum eMode : int32_t { MODE_PAINT = 0, MODE_PASTE = 1 };
  void CreateLayerTargets() {}
  bool IsTerrainSaved() const { return terrainSaved; }
  // The paint strokes in progress go into the layers (the save calls it first).
  void Stamp() {}
  bool HandleKeys() { return false; }
  bool HandleMouse(float, float, float, float) { return false; }
  // Strokes dropped and the undo base taken from the current layers.
  void ResetHistory() {}
  void DrawPanel() {}

  bool terrainOnly = false;
  bool terrainSaved = true;
  int32_t mode = MODE_PAINT;
};

class SoundEfxPanel {
 public:
  void Init() {}
  void StopAll() {}
  void Draw() {}
};

class ParticlesPanel {
 public:
  void StopPreview();
  bool HasUnsavedChanges() const { return unsaved; }
  // Writes the library files; false when one could not be written.
  bool SaveParticleLibrary() {
    unsaved = false;
    return true;
  }
  void Draw() {}

  Entity_Template* previewTemplate = nullptr;
  Entity_Client* previewEntity = nullptr;
  Vector3 previewPosition;
  bool libraryOpen[10] = {};
  bool editing = false;
  bool unsaved = false;
};

// Brushes-tool terrain rectangle copy (lands with terrain painting).
namespace Terrain {
inline void CopyRect(float, float, float, float) {}
inline void PasteRect() {}
}  // namespace Terrain
