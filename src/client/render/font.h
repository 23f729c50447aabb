#pragma once
// Fonts turn code points into glyph rectangles of a glyph texture. Two kinds
// sit behind IFont: CFontBitmap, a pre-rendered sheet ("%s.tga") with an XML
// table of character rectangles, and CFontHybrid, a TrueType face rendered on
// demand with FreeType into a growing single-channel atlas. CFontManager
// (g_FontManager) reads the definitions of "data/fonts", owns the fonts and
// the shared faces, and finds fonts by name. Main thread only.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/array.h"
#include "core/utils.h"

namespace tinyxml2 {
class XMLElement;
}

typedef struct FT_LibraryRec_* FT_Library;
typedef struct FT_FaceRec_* FT_Face;

struct sGlyph {
  uint32_t index = 0;  // in the TrueType face; 0 for bitmap fonts
  float advance = 0.0f;
  float xOffset = 0.0f;
  float u = 0.0f, v = 0.0f;  // left and top as fractions of the glyph texture, v from the top
  float width = 0.0f, height = 0.0f;
};

enum eFontType : int32_t { FONT_BITMAP = 1, FONT_TRUETYPE = 2 };

class IFont {
 public:
  // The decoder's answer for a malformed sequence.
  static constexpr uint32_t kBadCodePoint = 0xFFFFFFFFu;

  virtual ~IFont();
  virtual sGlyph GetGlyph(uint32_t codePoint) = 0;
  virtual bool Load() = 0;
  virtual void Unload() = 0;
  // The most a measured width or height says: far wider than any screen, and
  // two of them still add up within 32 bits.
  static constexpr int32_t kMaxTextExtent = INT32_MAX / 2;

  // With a cell size above 0: cell x bytes by cell. Otherwise the summed
  // whole-pixel advances (plus kerning) by the line height. Both held to
  // kMaxTextExtent.
  virtual void MeasureText(const char* text, int32_t length, int32_t cellSize, int32_t* outWidth,
                           int32_t* outHeight);
  // Pixels held to +-kMaxTextExtent; a float is truncated, NaN gives 0.
  static int32_t ClampExtent(int64_t pixels);
  static int32_t ClampExtent(float pixels);
  virtual bool HasKerning() const { return false; }
  virtual bool IsKerningEnabled() const { return false; }
  virtual void SetKerningEnabled(bool) {}
  virtual int32_t GetKerning(uint32_t previousGlyph, uint32_t glyph) {
    (void)previousGlyph;
    (void)glyph;
    return 0;
  }

  // Decodes one UTF-8 sequence from the `available` bytes at text. The
  // sequence's length comes back in *length: 0 for a byte that starts none
  // (callers stop there), else the announced length even when the sequence
  // is malformed (kBadCodePoint) or cut by the end of the bytes.
  static uint32_t GetCodePointFromUTF8(const char* text, int32_t available, int32_t* length);

  int32_t type = FONT_TRUETYPE;
  sHashedString name;
  sHashedString file;
  int32_t size = 0;      // pixels
  uint32_t texture = 0;  // glyph texture id, one reference
  float charWidth = 0.0f;
  float lineHeight = 0.0f;
  bool loaded = false;
  // Bumped whenever glyph rectangles move or vanish (growth, wrap, unload):
  // geometry built from older glyphs is stale.
  uint32_t generation = 0;
};

class CFontBitmap final : public IFont {
 public:
  static constexpr int32_t kGlyphCount = 1110;

  CFontBitmap() { type = FONT_BITMAP; }
  ~CFontBitmap() override { Unload(); }
  sGlyph GetGlyph(uint32_t codePoint) override { return glyphs[codePoint % kGlyphCount]; }
  bool Load() override;
  void Unload() override;

  sGlyph glyphs[kGlyphCount];
};

class CFontHybrid final : public IFont {
 public:
  static constexpr int32_t kAtlasWidth = 2048;
  static constexpr int32_t kMaxAtlasHeight = 4096;
  static constexpr int32_t kFirstAtlasMaxHeight = 512;

  CFontHybrid() { type = FONT_TRUETYPE; }
  ~CFontHybrid() override { Unload(); }
  sGlyph GetGlyph(uint32_t codePoint) override;
  // Caches the alphabet; false while no face is bound.
  bool Load() override;
  void Unload() override;
  bool HasKerning() const override { return faceHasKerning; }
  bool IsKerningEnabled() const override { return kerningEnabled; }
  void SetKerningEnabled(bool on) override { kerningEnabled = on; }
  int32_t GetKerning(uint32_t previousGlyph, uint32_t glyph) override;

  // Binds the face: character map, pixel size, metrics, the empty atlas.
  bool LoadTrueTypeFont(FT_Library library, FT_Face face);
  // Rasterises one character into the atlas and caches its glyph.
  sGlyph addChar(uint32_t codePoint);
  // Doubles the atlas (up to its maximum), keeping the old rows on top.
  bool GrowAtlas();

  int32_t GetAtlasHeight() const { return atlasHeight; }
  bool IsWrapped() const { return wrapped; }
  bool HasCachedGlyph(uint32_t codePoint) const { return glyphs.count(codePoint) != 0; }
  int32_t CachedGlyphCount() const { return int32_t(glyphs.size()); }

  FT_Library library = nullptr;
  FT_Face face = nullptr;  // shared, not owned
  int32_t atlasWidth = kAtlasWidth;
  int32_t atlasHeight = 1;
  int32_t cursorX = 0;
  int32_t rowY = 0;  // from the top
  int32_t forceCharHeight = -1;
  int32_t glyphLineHeight = -1;
  int32_t ascent = 0;
  int32_t descent = 0;
  int32_t spaceCharWidth = -1;
  int32_t spaceWidth = -1;
  int32_t paddingLeft = 2;
  int32_t paddingRight = 0;
  int32_t paddingTop = 2;
  int32_t paddingBottom = 0;
  bool wrapped = false;
  bool kerningEnabled = true;
  bool faceHasKerning = false;
  int32_t atlasSerial = 0;  // names this font's atlas apart from every other

 private:
  struct sCachedGlyph {
    sGlyph glyph;
    // The atlas cell it was drawn into (paddings included), y from the top.
    bool hasCell = false;
    int32_t cellX = 0, cellY = 0, cellW = 0, cellH = 0;
  };
  int32_t RowHeight() const { return paddingTop + paddingBottom + glyphLineHeight; }
  void ApplyAtlasSwizzle();
  void DropOverlapped(uint32_t codePoint, int32_t x, int32_t y, int32_t w, int32_t h);

  std::unordered_map<uint32_t, sCachedGlyph> glyphs;
  // Kerning of pairs already asked for: low glyph indices (the Latin
  // letters) in a table, the rest by pair.
  static constexpr uint32_t kKerningTableSide = 128;
  static constexpr int16_t kKerningUnknown = INT16_MIN;
  std::vector<int16_t> kerningTable;
  std::unordered_map<uint64_t, int32_t> kerningPairs;
};

class CFontManager {
 public:
  struct sFontFace {
    char* path = nullptr;  // owned: the file name as asked for
    FT_Face face = nullptr;
    int32_t refCount = 0;
    uint8_t* bytes = nullptr;  // owned: the file, read whole by the file manager
  };

  // Pixel sizes and paddings a definition may give. No row of a font this
  // large fits its atlas (that refusal comes later, with its own line);
  // beyond it the face's metrics would overflow.
  static constexpr int32_t kMaxFontSize = 4096;
  static constexpr int32_t kMaxPadding = 256;

  CFontManager() = default;
  ~CFontManager();
  CFontManager(const CFontManager&) = delete;
  CFontManager& operator=(const CFontManager&) = delete;

  // The client's start-up: every ".xml" of the folder, the faces of the
  // TrueType fonts, then every font's Load.
  void LoadAll(const char* folder);
  // The developer panels' face: Dear ImGui draws them, with its own font
  // when this one cannot be read.
  static constexpr const char* kPanelFace = "data/fonts/NotoSans-Medium.ttf";
  static constexpr const char* kPanelFacePackage = "fonts-noto-core";

  // A face that cannot be used, as the start-up check reports it.
  struct sFaceProblem {
    std::string file;        // as named ("data/fonts/DejaVuSans.ttf")
    std::string real;        // where it resolves ("" for a refused path)
    std::string definition;  // the real path of the definition that names it ("" for the panels' face)
    std::string package;     // the Debian package that brings it ("" when none is named)
    std::string reason;      // "" when nothing is there; else why what is there cannot be used
    bool panels = false;     // the developer panels' face, which has a stand-in
    // An active mod's entry, left out: the mod's folder ("" for the game's
    // own entries), the font's name, and the face and definition of the
    // game's font of that name that took its place ("" when none did).
    std::string mod;
    std::string font;
    std::string replacement;
    std::string replacementDefinition;
    // Or the face file itself is the mod's (`real`), given for the path the
    // game's entry names: the file below it (`replacement`, "" when there
    // is none) is read in its place.
    bool modFace = false;
  };
  // Every file named by the TrueType fonts of the folder's definitions, then
  // the panels' face, that the game cannot read: each file once, in that
  // order. An active mod's entries among them are the ones LoadFontsXML
  // leaves out, and an active mod's faces of a taken entry's path that are no
  // font (`mod` set); the game's own entries are those the game takes,
  // replacements included. Reads only the file index and the disk.
  static std::vector<sFaceProblem> FindUnusableFaces(const char* folder);
  // Binds the faces of the TrueType fonts listed so far, then loads every font.
  void InitFonts();
  // Appends the fonts of one definition file; false when it cannot be read.
  // An active mod's definition that cannot be read gives way to the file of
  // its path below the mod, and an active mod's TrueType entry whose face
  // cannot be used to the entry of the same name in that file, with a line.
  bool LoadFontsXML(const char* path);
  // A face shared by exact file name, else opened; null on failure. An
  // active mod's face that cannot be made gives way to the file below it.
  sFontFace* InitFreeTypeFontFace(const char* fontFile);
  // By djb2 of the name; an unknown name logs and gives the first font (none without fonts).
  IFont* GetFont(const char* name);
  IFont* GetFontHashed(const sHashedString& name);
  int32_t GetFontCount() const { return fonts.Count(); }
  IFont* GetFontByIndex(int32_t i) { return i >= 0 && i < fonts.Count() ? fonts[i] : nullptr; }

  Array<IFont*> fonts;  // owned
  FT_Library library = nullptr;
  int32_t trueTypeCount = 0;
  Array<sFontFace*> faces;  // owned

 private:
  bool InitLibrary();
  void AddFont(const tinyxml2::XMLElement* e);
  IFont* Find(uint32_t hash, const char* text);
  // Names already reported unknown: each is logged once.
  std::vector<uint32_t> unknownNames;
};

extern CFontManager* g_FontManager;
