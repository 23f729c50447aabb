// The font interface, UTF-8 decoding, text measuring and bitmap fonts.
#include "client/render/font.h"

#include <tinyxml2.h>

#include <cstdio>

#include "client/render/texturemanager.h"
#include "core/filemanager.h"
#include "core/log.h"

using tinyxml2::XMLElement;

IFont::~IFont() = default;

// The lead byte fixes the length, its own payload bits and the range of the first continuation
// byte; each continuation then adds six bits.
uint32_t IFont::GetCodePointFromUTF8(const char* text, int32_t available, int32_t* length) {
  *length = 0;
  if (!text || available <= 0) return kBadCodePoint;
  const uint8_t lead = uint8_t(text[0]);
  if (lead < 0x80) {
    *length = 1;
    return lead;
  }
  int32_t continuations = 0;
  uint32_t codePoint = 0;
  uint8_t low = 0x80, high = 0xBF;  // allowed range of the first continuation byte
  // C0 and C1 could only start overlong forms of ASCII, and 80 to BF are continuation bytes, so
  // they all fall through to the malformed case.
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuations = 1;
    codePoint = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuations = 2;
    codePoint = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;  // no overlong forms
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuations = 3;
    codePoint = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    // The length stays 0 here, which makes MeasureText stop; a sequence that breaks later reports
    // its announced length and is stepped over.
    g_Logger.Printf("[Error] IFont::GetCodePointFromUTF8(): malformed UTF8\n");
    return kBadCodePoint;
  }
  *length = continuations + 1;
  for (int32_t i = 1; i <= continuations; ++i) {
    // A sequence cut by the end of the bytes is malformed: nothing past them is read.
    const uint8_t c = i < available ? uint8_t(text[i]) : 0;
    const bool inRange = i < available && (i == 1 ? c >= low && c <= high : c >= 0x80 && c <= 0xBF);
    if (!inRange) {
      g_Logger.Printf("[Error] IFont::GetCodePointFromUTF8(): malformed UTF8\n");
      return kBadCodePoint;
    }
    // E2 82 AC runs from 0x2 through 0x82 to 0x20AC, the euro sign.
    codePoint = codePoint << 6 | (c & 0x3Fu);
  }
  return codePoint;
}

void IFont::MeasureText(const char* text, int32_t length, int32_t cellSize, int32_t* outWidth,
                        int32_t* outHeight) {
  // A long text at a large size passes what 32 bits hold: summed in 64 bits,
  // then held to kMaxTextExtent (no screen is that wide).
  if (cellSize > 0) {
    *outWidth = ClampExtent(int64_t(cellSize) * (length > 0 ? length : 0));
    *outHeight = cellSize;
    return;
  }
  *outHeight = ClampExtent(lineHeight);
  int64_t width = 0;
  // A hybrid font learns whether its face has kerning in addChar, so this is false until a first
  // character has been added.
  const bool kerning = IsKerningEnabled() && HasKerning();
  uint32_t previous = 0;
  for (int32_t position = 0; text && position < length;) {
    int32_t used = 0;
    const uint32_t codePoint = GetCodePointFromUTF8(text + position, length - position, &used);
    if (used <= 0) break;
    // In a hybrid font this may rasterise the character on the spot, so measuring can change the
    // atlas and its generation.
    const sGlyph g = GetGlyph(codePoint);
    // Each advance is truncated before it is added: two of 7.9 give 14, not 15.
    width += ClampExtent(g.advance);
    // Index 0 counts as no predecessor, which covers the start of the text and glyphs without an
    // index.
    if (kerning && previous != 0) width += GetKerning(previous, g.index);
    previous = g.index;
    position += used;
  }
  *outWidth = ClampExtent(width);
}

// A cell of 100 by 20,000,000 bytes would be 2,000,000,000 pixels and comes back as 1,073,741,823.
int32_t IFont::ClampExtent(int64_t pixels) {
  if (pixels > kMaxTextExtent) return kMaxTextExtent;
  if (pixels < -kMaxTextExtent) return -kMaxTextExtent;
  return int32_t(pixels);
}

// The comparisons are negated so that NaN, which fails every one of them, lands in the first
// branch. The limits also keep the final cast within range, as converting a larger float to
// int32_t is undefined.
int32_t IFont::ClampExtent(float pixels) {
  // Truncated to whole pixels, as the advances are summed.
  if (!(pixels > -float(kMaxTextExtent))) return pixels != pixels ? 0 : -kMaxTextExtent;
  if (!(pixels < float(kMaxTextExtent))) return kMaxTextExtent;
  return int32_t(pixels);
}

// ---------------------------------------------------------------------------
// Bitmap fonts

namespace {
int32_t ChildInt(const XMLElement* e, const char* name) {
  const XMLElement* child = e->FirstChildElement(name);
  return child ? child->IntText(0) : 0;
}
}  // namespace

// The sheet comes first because its size turns the pixel positions of the XML into fractions. Only
// the XML decides the result.
bool CFontBitmap::Load() {
  char path[FileManager::kMaxPathLength + 1];
  snprintf(path, sizeof(path), "%s.tga", file.GetText());
  if (texture) g_TextureManager.Release(texture);
  texture = g_TextureManager.Load(path, true);
  const sTexture& sheet = g_TextureManager.GetTexture(texture);
  // A sheet without a size counts as one pixel, which keeps the divisions below from dividing by
  // zero.
  const float sheetWidth = sheet.width > 0 ? float(sheet.width) : 1.0f;
  const float sheetHeight = sheet.height > 0 ? float(sheet.height) : 1.0f;

  snprintf(path, sizeof(path), "%s.xml", file.GetText());
  tinyxml2::XMLDocument document;
  if (!g_FileManager || !g_FileManager->LoadXML(path, &document, false)) {
    g_Logger.Printf("[Error] CFontBitmap::Load() Could not load xml '%s' for font %s! \n", path, name.GetText());
    return false;
  }
  const XMLElement* metrics = document.FirstChildElement("fontMetrics");
  // The metrics may be the root element itself or a child of it.
  if (!metrics && document.RootElement()) metrics = document.RootElement()->FirstChildElement("fontMetrics");
  if (!metrics) {
    g_Logger.Printf("[Error] CFontBitmap::Load() Could not find 'fontMetrics' tag for font '%s' in xml file '%s'! \n",
                    name.GetText(), path);
    return false;
  }
  for (const XMLElement* c = metrics->FirstChildElement("character"); c; c = c->NextSiblingElement("character")) {
    const int32_t key = c->IntAttribute("key", 0);
    // Keys index the table directly, so they must stay below 1110. GetGlyph wraps larger code
    // points instead: 1110 reads glyph 0.
    if (key >= kGlyphCount) {
      g_Logger.Printf("[Error] CFontBitmap::Load() Key %d is larger than our system supports!\n", key);
      continue;
    }
    if (key < 0) continue;
    sGlyph& g = glyphs[key];
    const int32_t x = ChildInt(c, "x"), y = ChildInt(c, "y");
    const int32_t w = ChildInt(c, "width"), h = ChildInt(c, "height");
    g.width = float(w > 0 ? w : 0);
    g.height = float(h > 0 ? h : 0);
    // The sheet has no separate advance, so the pen moves by the width of the rectangle.
    g.advance = g.width;
    // Width and line height are maxima over the characters. A repeated key replaces the glyph, but
    // the larger size remains in them.
    if (g.width > charWidth) charWidth = g.width;
    if (g.height > lineHeight) lineHeight = g.height;
    // An x of 64 on a sheet 256 wide gives 0.25.
    g.u = float(x) / sheetWidth;
    g.v = float(y) / sheetHeight;
  }
  loaded = true;
  return true;
}

// The destructor calls this too, so a repeated call must be harmless: the zeroed texture id
// prevents a second release.
void CFontBitmap::Unload() {
  if (texture) g_TextureManager.Release(texture);
  texture = 0;
  loaded = false;
  ++generation;
}
