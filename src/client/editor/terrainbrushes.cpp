// Terrain painting on the GPU: strokes, their blend into the map's layer
// mask and material index, the stroke history with undo, picking and
// material replacement.
#include "client/editor/terrainbrushes.h"
#include "client/gui/gui_events.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "client/editor/editor.h"
#include "client/editor/editor_internal.h"
#include "client/game_client.h"
#include "client/render/gltable.h"
#include "client/render/render.h"
#include "client/render/render2d.h"
#include "client/render/shadermanager.h"
#include "client/render/texturemanager.h"
#include "client/scene/terrain_files.h"
#include "client/scene/terrain_materials.h"
#include "core/eventsystem.h"
#include "platform/inputqueue.h"
#include "core/log.h"
#include "core/utils.h"
#include "common/map/map.h"

namespace {
constexpr const char* kBrushFrag = "data/shaders/editor_brush.frag";
constexpr const char* kBlendFrag = "data/shaders/editor_layer_blend.frag";

const Map* CurrentMap() { return g_GameClient ? g_GameClient->map : nullptr; }

// The map's size in metres, from its layer mask (4 texels a metre).
bool MapMetres(float* width, float* height) {
  if (!Terrain::maskTexture) return false;
  const sTexture& mask = g_TextureManager.GetTexture(Terrain::maskTexture);
  *width = float(mask.width) / float(Terrain::kTexelsPerMetre);
  *height = float(mask.height) / float(Terrain::kTexelsPerMetre);
  // A zero width or height counts as failure because Stamp divides by both. At 4 texels a metre, a
  // 1024-texel mask is 256 metres wide.
  return mask.width > 0 && mask.height > 0;
}

// Resolves a program index to something that can be drawn with. A negative index, a missing
// manager or a program without a GL name all give null, which DrawStroke and Stamp take as a
// reason to draw nothing.
sShaderProgram* Program(int32_t index) {
  if (index < 0 || !g_ShaderManager) return nullptr;
  sShaderProgram* p = g_ShaderManager->GetProgramByIndex(index);
  return p && p->glName ? p : nullptr;
}

uint32_t GLName(uint32_t id) { return id ? g_TextureManager.GetTexture(id).glName : 0; }

void ReleaseTexture(uint32_t* id) {
  if (*id) g_TextureManager.Release(*id);
  *id = 0;
}

void DeleteFrameBuffer(uint32_t* name) {
  if (*name) Render::DeleteFrameBuffer(*name);
  *name = 0;
}

// An editor target the size of the layer mask: clamped, nearest.
uint32_t CreateTarget(const char* name, int32_t width, int32_t height, int32_t format) {
  const uint32_t id = g_TextureManager.CreateTexture(name, width, height, 1, format, 0, false, nullptr, 0);
  if (!id) return 0;
  g_TextureManager.SetWrapMode(id, TEXWRAP_CLAMP_TO_EDGE, TEXWRAP_CLAMP_TO_EDGE, 0);
  // Nearest filtering is required for the material index copy: OpenGL treats an integer texture
  // with linear filtering as incomplete.
  g_TextureManager.SetFiltering(id, TEXFILTER_NEAREST, TEXFILTER_NEAREST);
  return id;
}

// Rounds to the nearest quarter: 1.3 becomes 5.2, then 5, then 1.25.
float Quarters(float v) { return std::round(4.0f * v) / 4.0f; }
float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
}  // namespace

TerrainBrushes::TerrainBrushes() {
  if (g_ShaderManager) {
    sShaderOptions options;
    options.layout = g_DefaultVertexLayout;
    brushProgram = g_ShaderManager->GetProgram(kUnifiedVertPath, kBrushFrag, options);
    blendProgram = g_ShaderManager->GetProgram(kUnifiedVertPath, kBlendFrag, options);
  }
  LoadTextures();
  SetSize(2.0f);
  SetSpacing(0.25f);
}

// ReleaseTargets deletes the strokes themselves, so strokes.Free at the end has just the empty
// array's storage to give back.
TerrainBrushes::~TerrainBrushes() {
  FreeMaterialTextures();
  ReleaseTargets();
  for (int32_t id : brushTextures) g_TextureManager.Release(uint32_t(id));
  brushTextures.Free();
  // The next map load builds the terrain textures again from the map's files,
  // so painting that was not saved does not outlive the editor.
  Terrain::ResetLayers();
  materials.Free();
  strokes.Free();
}

// Gives back one texture reference for each Load made in LoadTextures, then deletes the
// heap-allocated lists that held the ids.
void TerrainBrushes::FreeMaterialTextures() {
  for (Array<int32_t>* list : materialTextures) {
    for (int32_t id : *list) g_TextureManager.Release(uint32_t(id));
    delete list;
  }
  materialTextures.Free();
}

void TerrainBrushes::SetSize(float v) {
  if (currentStroke) return;
  // Size is a diameter in metres. Zero is accepted here; BeginStroke raises it to 0.25 when it
  // works out the radius.
  size = Clamp(Quarters(v), 0.0f, 5.0f);
}

void TerrainBrushes::SetSpacing(float v) { spacing = Clamp(Quarters(v), 0.25f, 2.0f); }

// Can be called again: the old brush and material textures are released before the new ones are
// loaded.
void TerrainBrushes::LoadTextures() {
  for (int32_t id : brushTextures) g_TextureManager.Release(uint32_t(id));
  brushTextures.Clear();
  FreeMaterialTextures();
  for (const Terrain::sBrushPath& b : Terrain::BrushTextures()) {
    const uint32_t id = g_TextureManager.Load(b.path, true);
    g_TextureManager.SetFiltering(id, TEXFILTER_NEAREST, TEXFILTER_NEAREST);
    brushTextures.Add(int32_t(id));
  }
  for (const Terrain::sMaterial& m : Terrain::Library()) {
    Array<int32_t>* list = new Array<int32_t>();
    for (int32_t t = 0; t < m.textureCount; ++t)
      list->Add(int32_t(g_TextureManager.Load(m.textures[t], true)));
    // A list is added even for a material without textures, so that materialTextures keeps the
    // same indices as the library. The panel looks thumbnails up by library index.
    materialTextures.Add(list);
  }
  if (selectedBrush >= brushTextures.Count()) selectedBrush = 0;
}

// Strokes go together with the targets because they mean something only on top of the undo base.
// currentStroke points into the same list, so it must be cleared with it. The map's own mask and
// index textures are left alone.
void TerrainBrushes::ReleaseTargets() {
  for (sStroke* s : strokes) delete s;
  strokes.Clear();
  currentStroke = nullptr;
  DeleteFrameBuffer(&layersFramebuffer);
  DeleteFrameBuffer(&tempFramebuffer);
  DeleteFrameBuffer(&undoFramebuffer);
  ReleaseTexture(&layersCopy);
  ReleaseTexture(&tempTexture);
  ReleaseTexture(&undoTexture);
  ReleaseTexture(&undoMaterialsTexture);
}

void TerrainBrushes::CreateLayerTargets() {
  // Start clean: nothing unsaved, no targets, no axis lock.
  terrainSaved = true;
  ReleaseTargets();
  axisLock = 0;
  if (Terrain::maskTexture && Terrain::indexTexture) {
    const sTexture& mask = g_TextureManager.GetTexture(Terrain::maskTexture);
    const sTexture& index = g_TextureManager.GetTexture(Terrain::indexTexture);
    const int32_t w = mask.width, h = mask.height;
    // The working copy of the layer mask, with its framebuffer.
    layersCopy = CreateTarget("editor_map_layers", w, h, mask.format);
    layersFramebuffer = Render::CreateFrameBuffer();
    Render::SetBlend(false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
    if (layersFramebuffer) {
      Render::PushFrameBuffer(layersFramebuffer);
      // The map's own textures are attached here, not copies, so whatever Stamp draws into this
      // framebuffer changes the terrain directly.
      Render::AttachToFrameBuffer(FB_COLOR0, mask.glName, true, w, h);
      Render::AttachToFrameBuffer(FB_COLOR1, index.glName, true, w, h);
      // layersCopy must start equal to the mask. Stamp samples the copy while it writes the mask,
      // since OpenGL leaves reading a texture that is also the render target undefined.
      Render::CopyFramebufferToTexture(GLName(layersCopy), w, h);
      Render::PopFrameBuffer();
    }
    // Cleared targets: the stroke being drawn and the undo base.
    auto cleared = [w, h](uint32_t* framebuffer, uint32_t* texture, const char* name, int32_t format) {
      *texture = CreateTarget(name, w, h, format);
      *framebuffer = Render::CreateFrameBuffer();
      if (!*framebuffer) return;
      Render::PushFrameBuffer(*framebuffer);
      Render::AttachToFrameBuffer(FB_COLOR0, GLName(*texture), true, w, h);
      Render::SetColorMask(true, true, true, true);
      // The texture was created without data, so its contents are undefined until this clear.
      Render::Clear(1, 0);
      Render::PopFrameBuffer();
    };
    cleared(&tempFramebuffer, &tempTexture, "editor_temp_brush", TEXFMT_RGBA8);
    cleared(&undoFramebuffer, &undoTexture, "editor_undo_base", mask.format);
    // The undo base keeps the material indices beside the mask.
    undoMaterialsTexture = CreateTarget("editor_undo_base_materials", w, h, index.format);
    if (undoFramebuffer) {
      Render::PushFrameBuffer(undoFramebuffer);
      Render::AttachToFrameBuffer(FB_COLOR1, GLName(undoMaterialsTexture), true, w, h);
      Render::PopFrameBuffer();
      // The base starts as the map was loaded, so undoing every stroke leads back to that state.
      if (layersFramebuffer) Render::BlitFramebuffer(layersFramebuffer, undoFramebuffer, 1);
    }
    if (!CanPaint())
      g_Logger.Printf("[Error] TerrainBrushes: no framebuffer for the terrain layers, painting is off\n");
  }
  // Library materials whose name begins the map's name.
  materials.Clear();
  const Map* map = CurrentMap();
  const Array<Terrain::sMaterial>& library = Terrain::Library();
  if (map && !map->materials.IsEmpty()) {
    // The comparison covers just the length of the library name: a library entry "grass" matches a
    // map name "Grass_01". One map name can match several entries, and several names the same
    // entry, hence AddUnique.
    for (const char* name : map->materials)
      for (int32_t i = 0; name && i < library.Count(); ++i) {
        const int32_t n = int32_t(strlen(library[i].name));
        // An empty library name is skipped because a comparison of zero characters would match
        // every map name.
        if (n > 0 && Utils::CompareNoCase(library[i].name, name, n) == 0) materials.AddUnique(i);
      }
  } else {
    materials.Add(0);
  }
  // The map had names but none matched: fall back to the first library material so the list has
  // something to paint with.
  if (materials.IsEmpty() && !library.IsEmpty()) materials.Add(0);
  if (library.IsEmpty())
    g_Logger.Printf("[Error] TerrainBrushes: the terrain library has no material, painting is off\n");
  selectedMaterial = materials.IsEmpty() ? 0 : materials[0];
  selectedLayer = 0;
}

void TerrainBrushes::ResetHistory() {
  for (sStroke* s : strokes) delete s;
  strokes.Clear();
  currentStroke = nullptr;
  // Copies in the opposite direction to ReplayHistory: here the layers are the source. With no
  // strokes left, a later Undo returns to exactly this state.
  if (layersFramebuffer && undoFramebuffer) Render::BlitFramebuffer(layersFramebuffer, undoFramebuffer, 1);
}

// The temporary target holds the coverage of one stroke. It has to be emptied before another is
// drawn, or the earlier stroke would be stamped again with the new one's settings.
void TerrainBrushes::ClearTemp() {
  Render::PushFrameBuffer(tempFramebuffer);
  // OpenGL clears obey the colour mask, so a channel left masked by earlier drawing would keep its
  // old coverage.
  Render::SetColorMask(true, true, true, true);
  Render::Clear(1, 0);
  Render::PopFrameBuffer();
}

// Copies from whichever framebuffer is on top of the stack, so the caller must push the layers or
// the undo base first. This choice decides what the next Stamp blends over.
void TerrainBrushes::CopyLayersToCopy() {
  const sFrameBuffer* top = Render::GetTopFrameBuffer();
  if (top) Render::CopyFramebufferToTexture(GLName(layersCopy), top->width, top->height);
}

// ---------------------------------------------------------------------------
// Input

bool TerrainBrushes::HandleMouse(float x, float z, float dx, float dz) {
  if (mode == MODE_COPY || mode == MODE_PASTE) return false;
  if (!CanPaint() || Terrain::Library().IsEmpty()) return false;
  const bool left = Editor_ButtonHeld(1), right = Editor_ButtonHeld(2);
  // Picking: the material under the cursor.
  if (mode == MODE_PICK || ctrlHeld) {
    if (!left && !right) return false;
    const sTexture& index = g_TextureManager.GetTexture(Terrain::indexTexture);
    // The origin is the map's centre and rows run against z. In a 1024-texel map, x = 10.3 gives
    // 512 + 41.2, column 553, and z = 10.3 gives 512 - 41.2, row 470. Floor rather than a plain
    // cast turns -0.5 into -1, which the range check rejects, instead of into column 0.
    const int32_t column = int32_t(std::floor(float(index.width / 2) + 4.0f * x));
    const int32_t row = int32_t(std::floor(float(index.height / 2) - 4.0f * z));
    // Outside the map's texels: nothing to pick.
    if (column < 0 || row < 0 || column >= index.width || row >= index.height) return true;
    Render::PushFrameBuffer(layersFramebuffer);
    // Material indices live in colour 1, the layer weights in colour 0. The read buffer is
    // remembered by the framebuffer, so it is set back to colour 0 before the second read and
    // stays there for later copies of the mask.
    g_GL.glReadBuffer(GL_COLOR_ATTACHMENT1);
    std::unique_ptr<uint8_t[]> material(Render::ReadPixels(READ_RED_INTEGER, column, row, 1, 1));
    g_GL.glReadBuffer(GL_COLOR_ATTACHMENT0);
    std::unique_ptr<uint8_t[]> bgra(Render::ReadPixels(READ_BGRA, column, row, 1, 1));
    Render::PopFrameBuffer();
    if (material) selectedMaterial = material[0];
    // The bytes arrive as blue, green, red, and the highest layer with any weight wins. Bytes 0,
    // 40, 200 select layer 2, although red is stronger; all three zero means the base layer 0.
    if (bgra) selectedLayer = bgra[0] ? 3 : bgra[1] ? 2 : bgra[2] ? 1 : 0;
    return true;
  }
  // Dragging adds points to the stroke (Shift locks the first axis moved along).
  const int32_t n = currentStroke ? currentStroke->points.Count() : 0;
  bool used = false;
  const bool wentDown = Editor_ButtonWentDown(1) || Editor_ButtonWentDown(2);
  // A press adds a point even without movement, so a single click leaves a dab. Holding a button
  // with the mouse still adds nothing.
  if ((InputQueue::HasMouseMoved() && (left || right)) || wentDown) {
    if (!currentStroke) BeginStroke();
    // An axis lock of -1 means Shift is down but no direction is known yet. The first movement
    // settles it: 1 keeps z fixed, 2 keeps x fixed, and x wins when both changed. The anchor's y
    // component stores z.
    if (axisLock == -1) {
      if (std::fabs(dx) > 0.0f)
        axisLock = 1;
      else if (std::fabs(dz) > 0.0f)
        axisLock = 2;
      if (axisLock != -1) axisAnchor = Vector2(x, z);
    }
    if (axisLock == 1) z = axisAnchor.y;
    if (axisLock == 2) x = axisAnchor.x;
    AddStrokePoints(x, z);
    used = true;
  }
  // The stroke so far into the temporary target.
  if (currentStroke) {
    Render::PushFrameBuffer(tempFramebuffer);
    // Draws just the points added since n. Drawing the earlier ones again would blend them over
    // themselves and thicken soft edges. When nothing was added, DrawStroke returns at once.
    DrawStroke(n);
    Render::PopFrameBuffer();
  }
  // Released: the stroke goes onto the layers.
  if (Editor_ButtonWentUp(1) || Editor_ButtonWentUp(2)) {
    // This comes after the drawing above so that points added in the release frame are included.
    // Without a current stroke, Stamp does nothing.
    Stamp(layersFramebuffer);
    used = true;
  }
  return used;
}

// Returns true when a key changed the size or layer or asked for an undo. The axis lock and the
// terrain-only view do not count as used input.
bool TerrainBrushes::HandleKeys() {
  bool used = false;
  // Shift starts an axis lock.
  if (Editor_KeyPressed(GAMEKEY_SHIFT) && axisLock == 0) axisLock = -1;
  if (Editor_KeyReleased(GAMEKEY_SHIFT)) axisLock = 0;
  // Shift and the wheel: the brush size.
  if (g_InputState.wheel != 0 && Editor_KeyHeld(GAMEKEY_SHIFT)) {
    SetSize(size + (g_InputState.wheel > 0 ? 0.5f : -0.5f));
    used = true;
  }
  // Space shows the terrain alone, or everything again.
  if (Editor_KeyPressed(GAMEKEY_SPACE)) {
    // The event is picked from the old value because the flag flips afterwards. The panel's
    // checkbox flips the flag first and so tests it the other way round.
    g_EventSystem.TriggerEvent(
        canvasOnly ? GUI_EDITOR_DISABLE_SHOW_TERRAIN_ONLY : GUI_EDITOR_ENABLE_SHOW_TERRAIN_ONLY, nullptr);
    canvasOnly = !canvasOnly;
  }
  // [ and ]: the brush size.
  if (Editor_KeyPressed('[')) {
    SetSize(size - 0.5f);
    used = true;
  }
  if (Editor_KeyPressed(']')) {
    SetSize(size + 0.5f);
    used = true;
  }
  // 1 to 4: the layer to paint.
  for (int32_t k = 0; k < 4; ++k)
    if (Editor_KeyPressed('1' + k)) {
      selectedLayer = k;
      used = true;
    }
  // Terrain undo.
  if (Editor_KeyPressed(GAMEKEY_Z) && Editor_KeyHeld(GAMEKEY_CTRL)) {
    Undo();
    used = true;
  }
  return used;
}

// BeginStroke has already put a stroke in progress into the list, so that stroke is the one
// removed here. Stamping it first clears currentStroke, which would otherwise point to the deleted
// stroke.
void TerrainBrushes::Undo() {
  Stamp(layersFramebuffer);
  if (!strokes.IsEmpty()) {
    delete strokes[strokes.Count() - 1];
    strokes.RemoveAt(strokes.Count() - 1);
  }
  ReplayHistory();
}

// Rebuilds the layers from the undo base by drawing and stamping each kept stroke again, oldest
// first. Each stroke carries its own brush, radius, opacity and material, so the current panel
// settings have no influence.
void TerrainBrushes::ReplayHistory() {
  if (!CanPaint()) return;
  Render::BlitFramebuffer(undoFramebuffer, layersFramebuffer, 1);
  Render::PushFrameBuffer(layersFramebuffer);
  // The copy must match the restored layers before the first Stamp, or that stroke would blend
  // over the state being undone.
  CopyLayersToCopy();
  Render::PopFrameBuffer();
  for (sStroke* s : strokes) {
    // DrawStroke and Stamp both work on currentStroke. Stamp sets it back to null, so it is
    // assigned anew for each stroke.
    currentStroke = s;
    ClearTemp();
    Render::PushFrameBuffer(tempFramebuffer);
    DrawStroke(0);
    Render::PopFrameBuffer();
    Stamp(layersFramebuffer);
  }
  currentStroke = nullptr;
}

// ---------------------------------------------------------------------------
// Strokes

void TerrainBrushes::BeginStroke() {
  // The oldest stroke goes into the undo base.
  if (strokes.Count() >= kMaxStrokes && CanPaint()) {
    // With 100 strokes kept, starting the 101st merges the first into the undo base, which keeps
    // the history bounded. That stroke can no longer be undone.
    sStroke* oldest = strokes[0];
    strokes.RemoveAt(0);
    currentStroke = oldest;
    Render::PushFrameBuffer(undoFramebuffer);
    // Stamp blends over layersCopy, so the copy is first loaded from the undo base. With the live
    // layers in it, the 99 newer strokes would leak into the base.
    CopyLayersToCopy();
    Render::PopFrameBuffer();
    ClearTemp();
    Render::PushFrameBuffer(tempFramebuffer);
    DrawStroke(0);
    Render::PopFrameBuffer();
    Stamp(undoFramebuffer);
    delete oldest;
    Render::PushFrameBuffer(layersFramebuffer);
    // The copy now holds the undo base. It is brought back to the live layers before the new
    // stroke is blended over them.
    CopyLayersToCopy();
    Render::PopFrameBuffer();
  }
  // A new stroke with the brush's settings.
  sStroke* s = new sStroke();
  strokes.Add(s);
  currentStroke = s;
  s->points.Reserve(50);
  // The texture id is stored rather than the brush position, so choosing another shape later does
  // not alter how this stroke replays.
  s->brush = selectedBrush >= 0 && selectedBrush < brushTextures.Count() ? brushTextures[selectedBrush] : 0;
  // Half the size, with a floor: size 2 gives a radius of 1 m, size 0 gives 0.125 m.
  s->radius = (size > 0.25f ? size : 0.25f) * 0.5f;
  s->opacity = opacity;
  s->spacing = spacing;
  s->layer = (mode == MODE_HEIGHT || altHeld) ? kNormalsLayer : selectedLayer;
  s->material = selectedMaterial;
  // The right button subtracts. It is sampled once here and holds for the whole stroke, including
  // replays.
  s->subtract = Editor_ButtonHeld(2);
  if (tempFramebuffer) ClearTemp();
}

void TerrainBrushes::AddStrokePoints(float x, float z) {
  sStroke* s = currentStroke;
  if (!s) return;
  const int32_t first = s->points.Count();
  if (first == 0) {
    s->points.Add(Vector2(x, z));
  } else {
    // Taken by value because Add below may grow the array and move its points.
    const Vector2 p = s->points[first - 1];
    const float ux = x - p.x, uz = z - p.y;
    const float d = std::sqrt(ux * ux + uz * uz);
    // Whole steps only; the remainder waits for the next call, which measures from the last stored
    // point. With spacing 0.25 and the cursor 1.1 m away, four points are added at 0.25, 0.5, 0.75
    // and 1.0. Dabs stay evenly spaced however fast the mouse moves.
    const int32_t count = s->spacing > 0.0f ? int32_t(std::floor(d / s->spacing)) : 0;
    const float ix = d > 0.00001f ? ux / d : 0.0f, iz = d > 0.00001f ? uz / d : 0.0f;
    for (int32_t k = 1; k <= count; ++k)
      s->points.Add(Vector2(p.x + float(k) * s->spacing * ix, p.y + float(k) * s->spacing * iz));
  }
  // Widens the stroke's box by the new points. The bounds start inverted, so the first point sets
  // all four sides: radius 1 at (3, 5) gives x 2 to 4 and z 4 to 6. Stamp limits its drawing to
  // this box.
  for (int32_t i = first; i < s->points.Count(); ++i) {
    const Vector2& q = s->points[i];
    if (q.x - s->radius < s->minX) s->minX = q.x - s->radius;
    if (q.y - s->radius < s->minZ) s->minZ = q.y - s->radius;
    if (q.x + s->radius > s->maxX) s->maxX = q.x + s->radius;
    if (q.y + s->radius > s->maxZ) s->maxZ = q.y + s->radius;
  }
}

// Draws the current stroke's points from `first` on into the framebuffer on top of the stack;
// callers push the temporary target. It does not clear, so successive calls build up one stroke.
void TerrainBrushes::DrawStroke(int32_t first) {
  const sStroke* s = currentStroke;
  float w = 0.0f, h = 0.0f;
  if (!s || s->points.IsEmpty() || first >= s->points.Count() || !MapMetres(&w, &h) || !Program(brushProgram))
    return;
  Matrix4 projection;
  projection.SetOrtho(-w * 0.5f, w * 0.5f, -h * 0.5f, h * 0.5f, -1.0f, 1.0f);
  Matrix4 view;  // 180 degrees about x: +z runs down the target, as the rows do
  view.m[5] = -1.0f;
  view.m[10] = -1.0f;
  Render2D::ResetBatches();
  Render2D::UseProgramWithMatrices(brushProgram, projection, view, Matrix4());
  Render2D::SetBatchProgram(brushProgram);
  Render::SetDepthTest(false);
  Render::SetCulling(false, 0);
  Render::SetColorMask(true, true, true, true);
  // Coverage builds up without passing full: 0.5 drawn over 0.5 gives 0.5 + 0.5 * 0.5 = 0.75.
  Render::SetBlend(true, BLEND_ONE, BLEND_ONE_MINUS_SRC_ALPHA);
  const uint32_t texture = GLName(uint32_t(s->brush));
  const float r = s->radius;
  for (int32_t i = first < 0 ? 0 : first; i < s->points.Count(); ++i) {
    const Vector2& p = s->points[i];
    sQuadVertex c[4];
    c[0].pos = Vector3(p.x - r, p.y - r, 0.0f), c[0].uv = Vector2(0.0f, 0.0f);
    c[1].pos = Vector3(p.x + r, p.y - r, 0.0f), c[1].uv = Vector2(1.0f, 0.0f);
    c[2].pos = Vector3(p.x + r, p.y + r, 0.0f), c[2].uv = Vector2(1.0f, 1.0f);
    c[3].pos = Vector3(p.x - r, p.y + r, 0.0f), c[3].uv = Vector2(0.0f, 1.0f);
    Render2D::BatchQuad(c, texture);
  }
  // Batched quads are drawn at the flush, so it has to come before the blend state changes below.
  Render2D::FlushBatches();
  Render2D::ResetBatches();
  Render::SetBlend(false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
}

// Blends the temporary target onto the given framebuffer and ends the stroke. Even when nothing
// can be drawn, currentStroke becomes null and the terrain is marked unsaved.
void TerrainBrushes::Stamp(uint32_t framebuffer) {
  sStroke* s = currentStroke;
  if (!s) return;
  float mw = 0.0f, mh = 0.0f;
  sShaderProgram* p = Program(blendProgram);
  if (p && MapMetres(&mw, &mh) && framebuffer && layersCopy && tempTexture) {
    // The blend program, reading the stroke.
    Matrix4 projection;
    projection.m[10] = -1.0f;
    Render2D::UseProgramWithMatrices(blendProgram, projection, Matrix4(), Matrix4());
    Render::BindTexture(0, TEXKIND_2D, GLName(tempTexture));
    Render::BindTexture(1, TEXKIND_2D, GLName(layersCopy));
    g_GL.glUniform1f(p->GetUniformLocation("inOpacity"), s->opacity);
    g_GL.glUniform1i(p->GetUniformLocation("inLayerIndex"), s->layer);
    g_GL.glUniform1ui(p->GetUniformLocation("inMaterialIndex"), uint32_t(s->material));
    g_GL.glUniform1i(p->GetUniformLocation("inBlendSubtract"), s->subtract ? 1 : 0);
    // Into the layers; the second target stays out for the normals layer.
    Render::PushFrameBuffer(framebuffer);
    // A stroke on the normals layer must not change which material a texel has, so the index
    // target is switched off for it.
    const bool both[2] = {true, s->layer != kNormalsLayer};
    Render::SetDrawBuffers(2, both);
    // The stroke's box plus 2 texels.
    const sFrameBuffer* top = Render::GetTopFrameBuffer();
    const float vw = float(top->width), vh = float(top->height);
    // Metres become texels, with y flipped. On a 256 m, 1024-texel map, a dab of radius 1 at the
    // origin gives x0 = 508 and right edge 516, so sw = 516 - 508 + 2 = 10; y0 and sh come out the
    // same.
    const int32_t x0 = int32_t((s->minX + mw * 0.5f) / mw * vw);
    const int32_t y0 = int32_t((1.0f - (s->maxZ + mh * 0.5f) / mh) * vh);
    const int32_t sw = int32_t((s->maxX + mw * 0.5f) / mw * vw) - x0 + 2;
    const int32_t sh = 2 - int32_t(((s->minZ + mh * 0.5f) / mh - 1.0f) * vh) - y0;
    g_GL.glEnable(GL_SCISSOR_TEST);
    // OpenGL rejects a negative scissor size and would keep the previous box. A stroke without
    // points still has inverted bounds and gives such a size, so it is cut to 0.
    g_GL.glScissor(x0, y0, sw > 0 ? sw : 0, sh > 0 ? sh : 0);
    // Plain overwrite: the program blends itself.
    Render::SetBlend(false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
    Render::SetDepthTest(false);
    Render::SetCulling(false, 0);
    Render::SetColorMask(true, true, true, true);
    sQuadVertex c[4];
    const float xy[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int32_t i = 0; i < 4; ++i) {
      c[i].pos = Vector3(xy[i][0], xy[i][1], 0.0f);
      // The quad covers the whole target and maps it to 0..1, so each fragment samples the stroke
      // and the copy at the texel it writes. The scissor box does the limiting.
      c[i].uv = Vector2(xy[i][0] * 0.5f + 0.5f, xy[i][1] * 0.5f + 0.5f);
    }
    Render2D::DrawQuadVertices(c);
    // Switched off straight after the draw because the scissor would also clip later clears and
    // framebuffer blits.
    g_GL.glDisable(GL_SCISSOR_TEST);
    // The copy follows the layers.
    CopyLayersToCopy();
    const bool one[1] = {true};
    // Back to the single colour output, while this framebuffer is still the one bound.
    Render::SetDrawBuffers(1, one);
    Render::PopFrameBuffer();
  }
  currentStroke = nullptr;
  terrainSaved = false;
}

// ---------------------------------------------------------------------------
// Materials

void TerrainBrushes::ReplaceMaterial(int32_t from, int32_t to) {
  if (from == to) return;
  // The painted indices, in the terrain and in the undo base.
  for (uint32_t id : {Terrain::indexTexture, undoMaterialsTexture}) {
    // The undo base is rewritten along with the live indices; otherwise the next Undo would bring
    // the old material back. Stored strokes are changed below for the same reason.
    if (!id) continue;
    const sTexture& t = g_TextureManager.GetTexture(id);
    std::unique_ptr<uint8_t[]> texels(g_TextureManager.ReadPixels(id));
    if (!texels) continue;
    const int64_t n = int64_t(t.width) * t.height;
    for (int64_t i = 0; i < n; ++i)
      if (texels[i] == uint8_t(from)) texels[i] = uint8_t(to);
    g_TextureManager.UploadLevel(id, 0, texels.get());
  }
  // The strokes still to replay.
  for (sStroke* s : strokes)
    if (s->material == from) s->material = to;
  // The map's material list.
  const int32_t fi = materials.Find(from), ti = materials.Find(to);
  if (ti < 0) {
    // The new material was not listed yet, so it simply takes over the old one's place.
    if (fi >= 0) materials[fi] = to;
  } else if (fi >= 0) {
    // Both are listed, so one entry has to go: `to` moves into the slot of `from`, and the last
    // entry fills the gap. Replacing 2 by 3 in [1, 2, 3, 4] gives [1, 3, 4].
    const int32_t last = materials.Count() - 1;
    if (fi == last) {
      // With `from` in the last slot, `to` sits before it, so removing `from` first leaves ti
      // valid. Replacing 3 by 1 in [1, 2, 3] gives [2, 1].
      materials.RemoveAt(fi);
      materials.RemoveAt(ti);
      materials.Add(to);
    } else {
      materials[ti] = materials[last];
      materials[fi] = to;
      materials.RemoveAt(last);
    }
  }
  selectedMaterial = to;
  terrainSaved = false;
}
