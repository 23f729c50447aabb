// TrueType fonts: glyphs rendered by FreeType on first use into one R8 atlas
// per font, 2048 wide, growing downwards by powers of two up to 4096 rows and
// then recycling its rows from the top.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "client/render/font.h"
#include "client/render/render2d.h"
#include "client/render/render_internal.h"
#include "client/render/texturemanager.h"
#include "core/log.h"

namespace {
// Cached at start-up, in this order.
constexpr const char kAlphabet[] =
    " !,:=<>0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
static_assert(sizeof(kAlphabet) - 1 == 69, "the start-up alphabet has 69 characters");

int32_t g_AtlasSerial = 0;

// 42 gives 64, 64 stays 64, and 0 or less gives 1. The stop at 2^30 keeps the shift from
// overflowing.
int32_t NextPowerOfTwo(int32_t v) {
  int32_t p = 1;
  while (p < v && p < (1 << 30)) p <<= 1;
  return p;
}

// Tab, line feed, vertical tab and carriage return: addChar caches them without advance or atlas
// cell.
bool IsLayoutOnly(uint32_t codePoint) {
  return codePoint == 9 || codePoint == 10 || codePoint == 11 || codePoint == 13;
}

// The edges are half open, so cells that merely touch do not overlap: one from 0 to 10 and one
// starting at 10 are apart.
bool RectsOverlap(int32_t ax, int32_t ay, int32_t aw, int32_t ah, int32_t bx, int32_t by, int32_t bw, int32_t bh) {
  return ax < bx + bw && bx < ax + aw && ay < by + bh && by < ay + ah;
}

// Clears colour 0 of a texture through a temporary framebuffer.
void ClearTexture(uint32_t glName, int32_t width, int32_t height) {
  const uint32_t framebuffer = Render::CreateFrameBuffer();
  if (!framebuffer) return;
  Render::PushFrameBuffer(framebuffer);
  Render::AttachToFrameBuffer(FB_COLOR0, glName, true, width, height);
  Render::Clear(1, 0);
  Render::PopFrameBuffer();
  Render::DeleteFrameBuffer(framebuffer);
}
}  // namespace

// Must succeed before Load, which refuses to run without a face and an atlas.
bool CFontHybrid::LoadTrueTypeFont(FT_Library lib, FT_Face f) {
  library = lib;
  face = f;
  if (!face) return false;
  for (int32_t i = 0; i < face->num_charmaps; ++i) {
    FT_CharMap map = face->charmaps[i];
    // Platform 3 with encoding 10 is the Windows map of full Unicode, which reaches beyond U+FFFF.
    // Without a match the face keeps the map it had.
    if (map->encoding_id == 10 && (map->platform_id == 3 || map->platform_id == 0)) {
      FT_Set_Charmap(face, map);
      break;
    }
  }
  if (size <= 0) {
    g_Logger.Printf("[Error] CFontHybrid::LoadTrueTypeFont() font %s has no pixel size (%d)\n", name.GetText(),
                    size);
    return false;
  }
  if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(size)) != 0) {
    g_Logger.Printf("[Error] CFontHybrid::LoadTrueTypeFont() Could not set font pixel sizes \n");
    return false;
  }
  // Faces without scalable outlines can have 0 units per em, which would be a division by zero
  // below.
  const float unitsPerEm = face->units_per_EM > 0 ? float(face->units_per_EM) : 0.0f;
  if (unitsPerEm <= 0.0f) {
    g_Logger.Printf("[Error] CFontHybrid::LoadTrueTypeFont() font %s has no outline metrics\n", name.GetText());
    return false;
  }
  // The half added before rounding pushes the ascent up, and the descent below gets the mirror
  // image. At size 16 with 2048 units, 1900 gives 14.84 and so 15, -500 gives -3.91 and so -4: a
  // line of 19 pixels.
  ascent = int32_t(std::round(float(face->ascender) * float(size) / unitsPerEm + 0.5f));
  descent = int32_t(std::round(float(face->descender) * float(size) / unitsPerEm - 0.5f));
  glyphLineHeight = ascent - descent;
  // A forced height replaces the line height of the face, and the baseline then sits size pixels
  // below the top.
  if (forceCharHeight != -1) {
    ascent = size;
    glyphLineHeight = forceCharHeight;
  }
  const int32_t row = RowHeight();
  if (glyphLineHeight <= 0 || row <= 0 || row * 2 > kMaxAtlasHeight) {
    g_Logger.Printf("[Error] CFontHybrid::LoadTrueTypeFont() font %s: a row of %d pixels does not fit its atlas\n",
                    name.GetText(), row);
    return false;
  }
  lineHeight = float(glyphLineHeight);
  charWidth = 0.8f * lineHeight;

  // Room for two rows to begin with: a row of 21 needs 42 and gets 64.
  int32_t height = NextPowerOfTwo(row * 2);
  if (height > kFirstAtlasMaxHeight) height = kFirstAtlasMaxHeight;
  if (texture) g_TextureManager.Release(texture);
  char atlasName[96];
  // The serial is part of the texture name, so two fonts of the same name still get different
  // atlas names.
  atlasSerial = ++g_AtlasSerial;
  snprintf(atlasName, sizeof(atlasName), "font_atlas_%d_%s", atlasSerial, name.GetText());
  texture = g_TextureManager.CreateTexture(atlasName, atlasWidth, height, 1, TEXFMT_R8, 0, false, nullptr, 0);
  if (!texture) return false;
  atlasHeight = height;
  cursorX = rowY = 0;
  wrapped = false;
  // The texture was created without data. Only glyph cells are written later, so the gaps between
  // them must start out as zero coverage.
  ClearTexture(g_TextureManager.GetTexture(texture).glName, atlasWidth, atlasHeight);
  ApplyAtlasSwizzle();
  ++generation;
  loaded = true;
  return true;
}

void CFontHybrid::ApplyAtlasSwizzle() {
  // The atlas holds coverage in red; text shaders read it as white with that alpha.
  if (!texture) return;
  g_TextureManager.Bind(texture, 0);
  g_GL.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_R, GL_ONE);
  g_GL.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_G, GL_ONE);
  g_GL.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_B, GL_ONE);
  g_GL.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_RED);
}

bool CFontHybrid::Load() {
  if (!face || !texture || atlasHeight <= 1) return false;
  g_Logger.Printf("caching alphabet for %s\n", name.GetText());
  // Goes to addChar directly, not through the cache, so every character of the alphabet is
  // rasterised anew on each Load.
  for (const char* c = kAlphabet; *c; ++c) addChar(uint8_t(*c));
  loaded = true;
  return true;
}

// Returns the atlas to its unbound state, with a height of 1. The shared face is not released
// here, and LoadTrueTypeFont has to create a new atlas before Load works again.
void CFontHybrid::Unload() {
  if (texture) g_TextureManager.Release(texture);
  texture = 0;
  atlasWidth = kAtlasWidth;
  atlasHeight = 1;
  cursorX = rowY = 0;
  glyphLineHeight = -1;
  spaceWidth = -1;
  paddingLeft = 0;
  paddingRight = 0;
  paddingTop = 2;
  paddingBottom = 0;
  wrapped = false;
  kerningEnabled = false;
  glyphs.clear();
  kerningTable.clear();
  kerningPairs.clear();
  loaded = false;
  ++generation;
}

// Characters that could not be drawn are cached as empty glyphs too, so they are not tried and
// logged again at each use. Glyphs dropped by a wrapped atlas are missing here and get drawn
// afresh.
sGlyph CFontHybrid::GetGlyph(uint32_t codePoint) {
  auto it = glyphs.find(codePoint);
  if (it != glyphs.end()) return it->second.glyph;
  return addChar(codePoint);
}

int32_t CFontHybrid::GetKerning(uint32_t previousGlyph, uint32_t glyph) {
  if (!face || !faceHasKerning) return 0;
  const bool inTable = previousGlyph < kKerningTableSide && glyph < kKerningTableSide;
  // The table is laid out by the previous glyph: the pair 36, 57 sits at 36 * 128 + 57 = 4665. The
  // slot means something only when both indices are below 128.
  const size_t slot = size_t(previousGlyph) * kKerningTableSide + glyph;
  if (inTable) {
    if (kerningTable.empty()) kerningTable.assign(size_t(kKerningTableSide) * kKerningTableSide, kKerningUnknown);
    if (kerningTable[slot] != kKerningUnknown) return kerningTable[slot];
  } else {
    // The previous glyph takes the high half of the key, so a pair and its reverse are separate
    // entries.
    auto it = kerningPairs.find(uint64_t(previousGlyph) << 32 | glyph);
    if (it != kerningPairs.end()) return it->second;
  }
  // A shared face may have been sized for another font since.
  FT_Set_Pixel_Sizes(face, 0, FT_UInt(size > 0 ? size : 1));
  FT_Vector k = {0, 0};
  int32_t value = 0;
  // FreeType counts in 64ths of a pixel: -128 becomes -2. A failed query is remembered as 0.
  if (FT_Get_Kerning(face, previousGlyph, glyph, FT_KERNING_DEFAULT, &k) == 0) value = int32_t(k.x >> 6);
  // kKerningUnknown itself must stay out of the table, where it would read as a pair not yet asked
  // for.
  if (inTable && value > kKerningUnknown && value <= INT16_MAX)
    kerningTable[slot] = int16_t(value);
  else
    kerningPairs.emplace(uint64_t(previousGlyph) << 32 | glyph, value);
  return value;
}

// Removes the glyphs whose cells the new one is about to overwrite, so that GetGlyph draws them
// again when needed. The new character is skipped because addChar has already entered it with this
// very cell.
void CFontHybrid::DropOverlapped(uint32_t codePoint, int32_t x, int32_t y, int32_t w, int32_t h) {
  bool dropped = false;
  for (auto it = glyphs.begin(); it != glyphs.end();) {
    const sCachedGlyph& c = it->second;
    if (it->first != codePoint && c.hasCell && RectsOverlap(x, y, w, h, c.cellX, c.cellY, c.cellW, c.cellH)) {
      it = glyphs.erase(it);
      dropped = true;
    } else {
      ++it;
    }
  }
  if (dropped) ++generation;
}

sGlyph CFontHybrid::addChar(uint32_t codePoint) {
  // The entry is made first, so every early return below leaves an empty glyph in the cache. The
  // reference survives the erasures in DropOverlapped, as unordered_map keeps its other elements
  // in place.
  sCachedGlyph& entry = glyphs[codePoint];
  entry = sCachedGlyph();
  if (!face || !texture) return entry.glyph;
  faceHasKerning = FT_HAS_KERNING(face);
  // The index serves kerning alone; in a face without kerning it stays 0.
  if (faceHasKerning) entry.glyph.index = FT_Get_Char_Index(face, codePoint);
  if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(size)) != 0)
    g_Logger.Printf("[Error] CFontHybrid::addChar() Could not set font pixel sizes \n");
  const bool rendered = FT_Load_Char(face, codePoint, FT_LOAD_RENDER) == 0;
  if (!rendered) g_Logger.Printf("[Error] CFontHybrid::addChar() Could not load char '%ud'!\n", codePoint);
  if (IsLayoutOnly(codePoint)) return entry.glyph;
  // A character FreeType could not load is empty, never the last bitmap it held.
  if (!rendered) return entry.glyph;

  const FT_GlyphSlot slot = face->glyph;
  const FT_Bitmap& bitmap = slot->bitmap;
  const bool space = codePoint == 32;
  const int32_t w = int32_t(bitmap.width);
  const int32_t rows = int32_t(bitmap.rows);
  const bool drawable = w > 0 && rows > 0;
  // The copy below reads one byte per pixel, w bytes from each row, top row first. Other pixel
  // modes, and a pitch that is negative or shorter than w, do not fit that.
  if (w + paddingLeft + paddingRight > atlasWidth ||
      (drawable && !space && (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY || bitmap.pitch < w))) {
    g_Logger.Printf("[Warning] CFontHybrid::addChar() glyph %u of font %s is left empty\n", codePoint,
                    name.GetText());
    return entry.glyph;
  }
  sGlyph& g = entry.glyph;
  if (space) {
    // The advance is in 64ths of a pixel, so 640 means 10.
    g.advance = float(spaceCharWidth != -1 ? spaceCharWidth : int32_t(slot->advance.x >> 6));
    spaceWidth = int32_t(g.advance);
  } else {
    g.advance = float(int32_t(slot->advance.x >> 6));
    g.xOffset = float(int32_t(slot->metrics.horiBearingX >> 6));
  }

  const int32_t row = RowHeight();
  if (cursorX + paddingLeft + paddingRight + w > atlasWidth) {
    cursorX = 0;
    // The next row would end at rowY + 2 * row. With rows of 21 in a height of 64, rowY 21 still
    // moves on to 42 (63 fits), but from 42 the end would be 84 and the atlas has to grow.
    if (rowY + 2 * row > atlasHeight) {
      if (GrowAtlas()) {
        rowY += row;
      } else {
        // At the maximum height, or when growing fails, writing restarts at the top. The flag
        // stays set from then on, since every further cell may lie on an older glyph.
        wrapped = true;
        rowY = 0;
        ++generation;
      }
    } else {
      rowY += row;
    }
  }
  const int32_t x = cursorX + paddingLeft;
  const int32_t y = rowY + paddingTop;
  g.width = float(w + paddingRight);
  // The glyph is as high as the line, not as its bitmap, so all glyphs share one top edge and one
  // baseline.
  g.height = float(glyphLineHeight + paddingBottom);
  entry.hasCell = true;
  entry.cellX = cursorX;
  entry.cellY = rowY;
  entry.cellW = w + paddingLeft + paddingRight;
  entry.cellH = row;
  // Before the first wrap each cell is fresh, and the scan over the whole cache can be skipped.
  if (wrapped) DropOverlapped(codePoint, entry.cellX, entry.cellY, entry.cellW, entry.cellH);
  cursorX = x + w + paddingRight;

  if (!space && drawable) {
    // Rows bottom first, as GL counts them; only the glyph's own cell is written.
    std::vector<uint8_t> pixels(size_t(w) * size_t(rows));
    for (int32_t r = 0; r < rows; ++r)
      memcpy(&pixels[size_t(r) * size_t(w)], bitmap.buffer + size_t(r) * size_t(bitmap.pitch), size_t(w));
    TextureManager::FlipRows(w, pixels.data(), rows);
    // The lowest bitmap row, counted from the bottom of the texture. With a height of 64, y 2,
    // ascent 15 and a bitmap of 11 rows standing on the baseline: 64 + 11 - 2 - 15 - 11 = 47,
    // which is 17 below the top.
    const int32_t textureY = atlasHeight + int32_t(slot->bitmap_top) - y - ascent - rows;
    const int32_t cellTop = atlasHeight - rowY;
    const int32_t cellBottom = atlasHeight - rowY - row;
    // Clipped to the row's own cell: an accent above the ascent or a deep tail would otherwise
    // overwrite the neighbouring rows. The upload skips the pixel rows cut off at the bottom.
    const int32_t low = textureY > cellBottom ? textureY : cellBottom;
    const int32_t high = textureY + rows < cellTop ? textureY + rows : cellTop;
    if (high > low)
      g_TextureManager.UploadSubImage(texture, 0, x, low, w, high - low,
                                      &pixels[size_t(low - textureY) * size_t(w)]);
  }
  if (g.width > charWidth) charWidth = g.width;
  if (g.height > lineHeight) lineHeight = g.height;
  g.u = float(x) / float(atlasWidth);
  // Taken after a possible growth, as v must refer to the current height: y 2 in 64 rows is
  // 0.03125.
  g.v = float(y) / float(atlasHeight);
  return g;
}

// Copies the atlas aside, enlarges it and draws the copy back at the top. Each refusal comes
// before the atlas is touched, so addChar can go on and wrap in the old one.
bool CFontHybrid::GrowAtlas() {
  const int32_t row = RowHeight();
  if (row <= 0 || !texture) return false;
  const int32_t oldHeight = atlasHeight;
  // One row more than the old height holds, rounded up: 64 rows of pixels at 21 each give 4 * 21 =
  // 84 and so 128.
  const int32_t newHeight = NextPowerOfTwo((oldHeight / row + 1) * row);
  if (newHeight > kMaxAtlasHeight) return false;
  const uint32_t framebuffer = Render::CreateFrameBuffer();
  if (!framebuffer) return false;

  Render::PushFrameBuffer(framebuffer);
  Render::AttachToFrameBuffer(FB_COLOR0, g_TextureManager.GetTexture(texture).glName, true, atlasWidth, oldHeight);
  const uint32_t copy =
      g_TextureManager.CreateTexture("font_temp_grow", atlasWidth, oldHeight, 1, TEXFMT_R8, 0, false, nullptr, 0);
  Render::CopyFramebufferToTexture(g_TextureManager.GetTexture(copy).glName, atlasWidth, oldHeight);
  Render::PopFrameBuffer();

  g_TextureManager.ResizeTexture(texture, atlasWidth, newHeight, 1);
  Render::PushFrameBuffer(framebuffer);
  Render::AttachToFrameBuffer(FB_COLOR0, g_TextureManager.GetTexture(texture).glName, true, atlasWidth, newHeight);
  Render::SetColorMask(true, true, true, true);
  Render::Clear(1, 0);
  // Without blending the quad writes the coverage unchanged.
  Render::SetBlend(false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);

  // The 2D matrices are shared globals and a glyph can be added at any GetGlyph call, so they are
  // put back at the end.
  const Matrix4 projection = g_Render2DProjection, view = g_Render2DView, model = g_Render2DModel;
  g_Render2DProjection.SetOrtho(0.0f, float(atlasWidth), 0.0f, float(newHeight), -1.0f, 1.0f);
  g_Render2DView.SetIdentity();
  g_Render2DModel.SetIdentity();
  sQuadVertex corners[4];
  // GL counts y from the bottom, so the old picture goes to the upper end: 64 to 128 when 64 grows
  // to 128. Positions counted from the top, such as rowY and the cached cells, thus stay valid.
  const float bottom = float(newHeight - oldHeight), top = float(newHeight), right = float(atlasWidth);
  corners[0].pos = Vector3(0.0f, bottom, 0.0f);
  corners[0].uv = Vector2(0.0f, 0.0f);
  corners[1].pos = Vector3(right, bottom, 0.0f);
  corners[1].uv = Vector2(1.0f, 0.0f);
  corners[2].pos = Vector3(right, top, 0.0f);
  corners[2].uv = Vector2(1.0f, 1.0f);
  corners[3].pos = Vector3(0.0f, top, 0.0f);
  corners[3].uv = Vector2(0.0f, 1.0f);
  Render2D::DrawQuad(corners, g_TextureManager.GetTexture(copy).glName, -1);
  Render::PopFrameBuffer();
  Render::DeleteFrameBuffer(framebuffer);

  atlasHeight = newHeight;
  // Both heights are powers of two, so the integer division is exact.
  const float ratio = float(newHeight / oldHeight);
  // The pixel row is unchanged while the height grew: y 2 goes from 2 / 64 to 2 / 128.
  for (auto& [codePoint, cached] : glyphs) cached.glyph.v /= ratio;
  g_TextureManager.Release(copy);
  g_Render2DProjection = projection;
  g_Render2DView = view;
  g_Render2DModel = model;
  // Texture coordinates in geometry built before the growth no longer match.
  ++generation;
  ApplyAtlasSwizzle();
  RENDER_CHECK_GL();
  return true;
}
