// The Brushes tool's Copy and Paste modes: a rectangle of the terrain's layer
// mask and material index read back into the editor's copy buffers, and
// uploaded again centred on the cursor.
#include <cmath>
#include <memory>

#include "client/editor/editor.h"
#include "client/editor/terrainbrushes.h"
#include "client/game_client.h"
#include "client/gui/guimanager.h"
#include "client/render/render.h"
#include "client/render/texturemanager.h"
#include "client/scene/terrain_materials.h"
#include "core/log.h"
#include "common/map/map.h"

bool Terrain_MetresToTexel(float x, float z, int32_t* column, int32_t* row) {
  const Map* map = g_GameClient ? g_GameClient->map : nullptr;
  const int32_t w = map ? map->terrainWidth : 0, h = map ? map->terrainHeight : 0;
  const int64_t c = int64_t(std::trunc(2.0 * w + 4.0 * x + 0.5));
  const int64_t r = int64_t(4) * h - int64_t(std::trunc(2.0 * h + 4.0 * z + 0.5));
  *column = int32_t(c < 0 ? 0 : (c > 4 * w ? 4 * w : c));
  *row = int32_t(r < 0 ? 0 : (r > 4 * h ? 4 * h : r));
  return c == *column && r == *row;
}

namespace Terrain {
void CopyRect(float x0, float z0, float x1, float z1) {
  Editor* e = g_Editor;
  if (!e) return;
  // The last copy goes.
  delete[] e->copiedLayerMask;
  delete[] e->copiedMaterials;
  e->copiedLayerMask = e->copiedMaterials = nullptr;
  e->copiedWidth = e->copiedHeight = 0;
  // The rectangle in texels, corner to corner.
  int32_t c0, r0, c1, r1;
  // Both corners are converted (and clamped) whether or not the first is inside.
  const bool firstInside = Terrain_MetresToTexel(x0, z0, &c0, &r0);
  const bool secondInside = Terrain_MetresToTexel(x1, z1, &c1, &r1);
  const bool inside = firstInside && secondInside;
  if (c1 < c0) std::swap(c0, c1);
  if (r1 < r0) std::swap(r0, r1);
  // Only a rectangle inside the map is copied.
  if (!inside || !maskTexture || !indexTexture) {
    g_Logger.Printf(
        "[Error] Terrain::CopyRect() failed, you tried to copy outside of the map's edges, that doesn't work "
        "currently.\n");
    return;
  }
  // The layers and materials read back through a framebuffer.
  const uint32_t framebuffer = Render::CreateFrameBuffer();
  if (!framebuffer) return;
  const sTexture& mask = g_TextureManager.GetTexture(maskTexture);
  const sTexture& index = g_TextureManager.GetTexture(indexTexture);
  const int32_t width = c1 - c0, height = r1 - r0;
  Render::PushFrameBuffer(framebuffer);
  Render::AttachToFrameBuffer(FB_COLOR0, mask.glName, true, mask.width, mask.height);
  // The bytes in the texture's own order, as the paste uploads them.
  e->copiedLayerMask =
      Render::ReadPixels(mask.format == TEXFMT_RGBA8 ? READ_RGBA : READ_BGRA, c0, r0, width, height);
  Render::AttachToFrameBuffer(FB_COLOR0, index.glName, true, index.width, index.height);
  e->copiedMaterials = Render::ReadPixels(READ_RED_INTEGER, c0, r0, width, height);
  Render::AttachToFrameBuffer(FB_COLOR0, 0, true, mask.width, mask.height);
  Render::PopFrameBuffer();
  Render::DeleteFrameBuffer(framebuffer);
  if (width > 0 && height > 0 && (!e->copiedLayerMask || !e->copiedMaterials)) {
    delete[] e->copiedLayerMask;
    delete[] e->copiedMaterials;
    e->copiedLayerMask = e->copiedMaterials = nullptr;
    return;
  }
  e->copiedWidth = width;
  e->copiedHeight = height;
  if (g_GUIManager) g_GUIManager->ShowMessageBoxOK("@menu_generic_success", "@ed_brushes_terrain_copied");
}

void PasteRect() {
  Editor* e = g_Editor;
  if (!e) return;
  const float x = e->cursor.x - float(e->copiedWidth / 4) * 0.5f;
  const float z = e->cursor.y + float(e->copiedHeight / 4) * 0.5f;
  int32_t column = 0, row = 0;
  const bool corner = Terrain_MetresToTexel(x, z, &column, &row);
  const int32_t w = maskTexture ? g_TextureManager.GetTexture(maskTexture).width : 0;
  const int32_t h = maskTexture ? g_TextureManager.GetTexture(maskTexture).height : 0;
  const bool inside = corner && indexTexture && column + e->copiedWidth <= w && row + e->copiedHeight <= h;
  if (!inside) {
    g_Logger.Printf(
        "[Error] Terrain::PasteRect() failed, you tried to paste outside of the map's edges, that doesn't "
        "work "
        "currently.\n");
  } else if (e->copiedWidth > 0 && e->copiedHeight > 0 && e->copiedLayerMask && e->copiedMaterials) {
    g_TextureManager.UploadSubImage(maskTexture, 0, column, row, e->copiedWidth, e->copiedHeight,
                                    e->copiedLayerMask);
    g_TextureManager.UploadSubImage(indexTexture, 0, column, row, e->copiedWidth, e->copiedHeight,
                                    e->copiedMaterials);
    // The paste is the new undo base: undoing a later stroke must not take it away.
    e->brushes.ResetHistory();
  }
  e->brushes.terrainSaved = false;
}
}  // namespace Terrain
