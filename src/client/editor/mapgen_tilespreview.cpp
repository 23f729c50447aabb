// Thumbnails of the generator tiles: one 128-pixel cell per tile in one
// texture, drawn from straight above. Walls show as their segments, other
// entities as their footprints.
#include <cmath>

#include "client/editor/mapgen_tiles.h"
#include "client/editor/editor_internal.h"
#include "client/entities/entity_client.h"
#include "client/entities/wall_client.h"
#include "client/render/render.h"
#include "client/render/render2d.h"
#include "client/render/texturemanager.h"
#include "client/scene/gamerenderer.h"
#include "core/log.h"

namespace {
// Draws a thumbnail of each tile into one shared texture, with tile x and z as the picture's axes.
// RenderPreviews first gives each tile its cell's texture coordinates, which needs no renderer,
// then draws cell by cell through a temporary frame buffer, with a viewport and projection per
// tile. Walls go through DrawWallTree, other entities straight to Quad. The 2D matrices are shared
// globals, so they are saved before drawing and put back after it.
uint32_t Rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return uint32_t(r) | (uint32_t(g) << 8) | (uint32_t(b) << 16) | (uint32_t(a) << 24);
}

// Undoes the sRGB curve, which is linear near black: 124 gives about 0.2016 of full scale, so 51.
uint8_t SrgbToLinear(uint8_t c) {
  const float v = float(c) / 255.0f;
  const float l = v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
  return uint8_t(std::lround(l * 255.0f));
}

void Quad(float x0, float z0, float x1, float z1, float x2, float z2, float x3, float z3, float depth,
          uint32_t color, uint32_t white) {
  sQuadVertex q[4];
  const float xs[4] = {x0, x1, x2, x3}, zs[4] = {z0, z1, z2, z3};
  for (int32_t i = 0; i < 4; ++i) {
    q[i].pos = Vector3(xs[i], zs[i], depth);
    // All corners sample the middle of the one-pixel white texture, so the quad shows the plain
    // vertex colour.
    q[i].uv = Vector2(0.5f, 0.5f);
    q[i].color = color;
  }
  Render2D::DrawQuad(q, white, -1);
}

// Draws a strip from the node to each child and then descends. Node positions are in the wall's
// frame, and the world matrix takes them to the tile's.
void DrawWallTree(const WallNode* node, const Matrix3x4& world, float halfWidth, uint32_t white) {
  if (!node) return;
  for (int32_t i = 0; i < node->childCount; ++i) {
    const WallNode* c = node->children[i];
    if (!c) continue;
    const Vector3 a = world.TransformPoint(Vector3(node->x, 0.0f, node->z));
    const Vector3 b = world.TransformPoint(Vector3(c->x, 0.0f, c->z));
    const float dx = b.x - a.x, dz = b.z - a.z;
    const float len = std::sqrt(dx * dx + dz * dz);
    if (len > 1e-6f) {
      // The segment's normal, scaled to half the width: from (0, 0) to (4, 0) with 0.15 the strip
      // spans z = -0.15 to 0.15. A zero length has no normal and was ruled out above.
      const float nx = -dz / len * halfWidth, nz = dx / len * halfWidth;
      Quad(a.x + nx, a.z + nz, b.x + nx, b.z + nz, b.x - nx, b.z - nz, a.x - nx, a.z - nz, 0.9f,
           Rgba(200, 200, 200, 255), white);
    }
    DrawWallTree(c, world, halfWidth, white);
  }
}
}  // namespace

void MapGen_ReleasePreviewTexture(uint32_t texture) {
  if (texture && g_GameRenderer) g_TextureManager.Release(texture);
}

void MapGenTileSet::RenderPreviews() {
  const int32_t n = tiles.Count();
  previews.Resize(n);
  // The records already exist, so a library beyond the limit still has one per tile.
  if (n == 0 || n > kMaxPreviewTiles) return;
  const int32_t width = n > kPreviewsPerRow ? 8192 : kPreviewCell * n;
  // 10 tiles give 1280 x 128 pixels, 100 give 8192 x 256.
  const int32_t height = kPreviewCell * (n / kPreviewsPerRow + 1);
  for (int32_t i = 0; i < n; ++i) {
    const float x = float((i % kPreviewsPerRow) * kPreviewCell), y = float((i / kPreviewsPerRow) * kPreviewCell);
    sMapGenPreview& p = previews[i];
    p.u0 = x / float(width);
    // v runs from the cell's far edge back to its near one, which turns the picture over when it
    // is shown.
    p.v0 = (y + kPreviewCell) / float(height);
    p.u1 = (x + kPreviewCell) / float(width);
    p.v1 = y / float(height);
  }
  // Without a renderer (tools, benchmarks) only the cell records exist.
  if (!g_GameRenderer) return;
  if (width > g_RenderState.caps.maxTextureSize || height > g_RenderState.caps.maxTextureSize) {
    g_Logger.Printf("[MapGen] Tile previews of %d x %d pixels exceed the texture size limit, none made\n", width,
                    height);
    return;
  }
  // The old handle is overwritten, so Clear must have released it first, as it does in Load.
  previewTexture = g_TextureManager.CreateTexture("MapGenPanel_Texture", width, height, 1, TEXFMT_RGBA8, 0, false,
                                                  nullptr, 0);
  const uint32_t depth = g_TextureManager.CreateTexture("MapGenPanel_Depth", width, height, 1,
                                                        TEXFMT_DEPTH24_STENCIL8, 0, false, nullptr, 0);
  const uint32_t whitePixel = 0xFFFFFFFFu;
  const uint32_t white = g_TextureManager.CreateTexture("MapGenPanel_White", 1, 1, 1, TEXFMT_RGBA8, 0, false,
                                                        &whitePixel, 4);
  for (sMapGenPreview& p : previews) p.texture = previewTexture;

  const uint32_t fb = Render::CreateFrameBuffer();
  Render::PushFrameBuffer(fb);
  Render::AttachToFrameBuffer(FB_COLOR0, g_TextureManager.GetTexture(previewTexture).glName, true, width, height);
  Render::AttachToFrameBuffer(FB_DEPTH, g_TextureManager.GetTexture(depth).glName, true, width, height);
  Render::SetViewport(0, 0, width, height);
  const uint8_t grey = SrgbToLinear(124);
  Render::Clear(1 | 2, Rgba(grey, grey, grey, 0));
  Render::SetDepthTest(true);
  Render::SetDepthWrite(true);
  Render::SetBlend(false, 0, 0);
  const Matrix4 savedProjection = g_Render2DProjection, savedView = g_Render2DView, savedModel = g_Render2DModel;
  const uint32_t whiteName = g_TextureManager.GetTexture(white).glName;
  for (int32_t i = 0; i < n; ++i) {
    const sMapGenTile& tile = *tiles[i];
    Render::SetViewport((i % kPreviewsPerRow) * kPreviewCell, (i / kPreviewsPerRow) * kPreviewCell, kPreviewCell,
                        kPreviewCell);
    const float larger = tile.width > tile.height ? tile.width : tile.height;
    // The view spans 128 / 104.065 of the larger side, which leaves about 12 pixels of margin: a
    // 4-unit tile gets half = 2.46.
    const float half = larger > 0.0f ? 0.5f * kPreviewCell * larger / kPreviewScale : 1.0f;
    const float cx = tile.width * 0.5f, cz = tile.height * 0.5f;
    g_Render2DProjection.SetOrtho(cx - half, cx + half, cz - half, cz + half, -1.0f, 1.0f);
    g_Render2DView = Matrix4();
    g_Render2DModel = Matrix4();
    for (const Entity_Client* e : tile.entities) {
      if (Editor_IsType(e, "Wall")) {
        const Wall_Client* wall = static_cast<const Wall_Client*>(e);
        Matrix3x4 world;
        e->GetWorldMatrix3x4(world);
        for (const WallNode* root : wall->GetNetwork().trees) DrawWallTree(root, world, 0.15f, whiteName);
        continue;
      }
      const Vector3& lo = e->worldBoundsMin;
      const Vector3& hi = e->worldBoundsMax;
      // Depth 0.4 for things above 1.0, 0.5 for lower ones and 0.9 for walls lets the depth test,
      // not list order, settle overlaps between these kinds.
      Quad(lo.x, lo.z, hi.x, lo.z, hi.x, hi.z, lo.x, hi.z, 0.5f - 0.1f * float(hi.y > 1.0f),
           Rgba(150, 110, 70, 255), whiteName);
    }
  }
  g_Render2DProjection = savedProjection;
  g_Render2DView = savedView;
  g_Render2DModel = savedModel;
  Render::PopFrameBuffer();
  Render::DeleteFrameBuffer(fb);
  g_TextureManager.Release(depth);
  g_TextureManager.Release(white);
}
