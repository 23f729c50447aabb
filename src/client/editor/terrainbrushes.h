#pragma once
// The editor's terrain painter. Strokes of a brush shape accumulate in an
// off-screen coverage target ("editor_temp_brush") and each finished stroke is
// blended on the GPU into the map's layer mask (colour 0) and material index
// (colour 1, R8UI) textures. The last 100 strokes stay for undo on top of an
// undo base that holds the textures as they were before the oldest of them.
// Main thread only, inside the editor's update and ImGui frame.
#include <cstdint>

#include "core/array.h"
#include "core/maths.h"

class TerrainBrushes {
 public:
  enum eBrushMode : int32_t { MODE_PAINT = 0, MODE_HEIGHT = 1, MODE_PICK = 2, MODE_COPY = 3, MODE_PASTE = 4 };
  static constexpr int32_t kMaxStrokes = 100;
  static constexpr int32_t kNormalsLayer = 4;
  static constexpr float kBoundsStart = 9999999.0f;

  struct sStroke {
    Array<Vector2> points;
    float radius = 1.0f;
    float opacity = 1.0f;
    float spacing = 0.25f;
    int32_t layer = 0;
    int32_t material = 0;
    bool subtract = false;
    float minX = kBoundsStart, minZ = kBoundsStart, maxX = -kBoundsStart, maxZ = -kBoundsStart;
    int32_t brush = 0;
  };

  TerrainBrushes();
  ~TerrainBrushes();
  TerrainBrushes(const TerrainBrushes&) = delete;
  TerrainBrushes& operator=(const TerrainBrushes&) = delete;

  void LoadTextures();
  // Each map load: the targets for the map's textures, the history cleared
  // and the material list rebuilt from the map's names.
  void CreateLayerTargets();
  void ReleaseTargets();
  bool HandleKeys();
  bool HandleMouse(float x, float z, float dx, float dz);
  void BeginStroke();
  void AddStrokePoints(float x, float z);
  void DrawStroke(int32_t first);
  void Stamp(uint32_t framebuffer);
  void ReplaceMaterial(int32_t from, int32_t to);
  // Ctrl+Z: a stroke in progress is stamped, the last stroke dropped and the
  // rest replayed over the undo base.
  void Undo();
  // The history dropped; the undo base becomes the textures as they are now
  // (after the whole map moved).
  void ResetHistory();
  // Size and spacing rules: quarter metres, clamped; the size stays during a stroke.
  void SetSize(float v);
  void SetSpacing(float v);
  bool IsTerrainSaved() const { return terrainSaved; }
  // Painting needs the three framebuffers and both programs.
  bool CanPaint() const { return layersFramebuffer && tempFramebuffer && undoFramebuffer; }

  // ---- the side panel (terrainbrushespanel.cpp)
  void DrawPanel();
  void DrawBrushSettings();
  void DrawShapes();
  void DrawMaterials();
  bool DrawMaterialPicker(bool replace, bool justOpened, int32_t replaced);

  // ---- fields, in order
  bool canvasOnly = false;
  int32_t axisLock = 0;
  Vector2 axisAnchor;
  Array<int32_t> brushTextures;
  int32_t selectedBrush = 0;
  Array<int32_t> materials;
  Array<Array<int32_t>*> materialTextures;
  int32_t selectedLayer = 0;
  int32_t selectedMaterial = 0;
  int32_t mode = MODE_PAINT;
  // Sampled when the panel is drawn; false until then, so a click before the
  // panel's first draw paints.
  bool altHeld = false, ctrlHeld = false;
  float size = 2.0f;
  float opacity = 1.0f;
  float spacing = 0.25f;
  bool terrainSaved = true;
  uint32_t layersFramebuffer = 0;
  uint32_t layersCopy = 0;
  uint32_t tempFramebuffer = 0, tempTexture = 0;
  uint32_t undoFramebuffer = 0, undoTexture = 0;
  uint32_t undoMaterialsTexture = 0;
  int32_t brushProgram = -1;
  int32_t blendProgram = -1;
  Array<sStroke*> strokes;
  sStroke* currentStroke = nullptr;

 private:
  void ClearTemp();
  void CopyLayersToCopy();
  void ReplayHistory();
  void FreeMaterialTextures();
};

// The Brushes tool's Copy and Paste modes: terrain rectangles through the
// editor's copy buffers.
namespace Terrain {
void CopyRect(float x0, float z0, float x1, float z1);
void PasteRect();
}  // namespace Terrain
// Metres to a texel corner of the current map's terrain textures (rows from
// the far edge), clamped to the edges; false when it had to be clamped.
bool Terrain_MetresToTexel(float x, float z, int32_t* column, int32_t* row);
