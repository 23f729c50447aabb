// Fonts: definition files, bitmap fonts and their metrics, TrueType fonts on
// the project's DejaVu faces (metrics, kerning, shared faces), the atlas's
// growth and wrap, and text measuring.
#include <string>
#include <vector>

#include "client/render/font.h"
#include "client/render/texturemanager.h"
#include "core/filemanager.h"
#include "render_test_support.h"
#include "texwriter.h"

using namespace rendertest;

namespace {
// Relative to the project's root, which NullEngineTest::SetUp makes the working folder before it
// indexes the files.
constexpr const char* kSans = "data/fonts/DejaVuSans.ttf";
constexpr const char* kMono = "data/fonts/DejaVuSansMono.ttf";

// Puts the text into the fixtures' fonts folder byte for byte and returns the full path, ready for
// a definition's file attribute.
std::string Text(const std::string& name, const std::string& text) {
  return WriteFixture("fonts/" + name, std::vector<uint8_t>(text.begin(), text.end()));
}

// Runs the font manager on the null GL: glyph metrics, atlas sizes and log lines can be checked
// without a display, but no pixels are read back.
class FontTest : public NullEngineTest {
 protected:
  void TearDown() override {
    // The fonts go first, while the texture manager that holds their atlases still runs; the base
    // class shuts it down. Deleting null is harmless when a test stopped before it made a manager.
    delete manager;
    manager = nullptr;
    NullEngineTest::TearDown();
  }
  // Loads one definition file of the given "Font" elements and starts its fonts.
  void Define(const std::string& fonts) {
    // Meant for one call in a test: the file name is fixed and the manager pointer is simply
    // replaced.
    const std::string path = Text("defs.xml", "<?xml version=\"1.0\"?>\n<Fonts>\n" + fonts + "</Fonts>\n");
    manager = new CFontManager;
    ASSERT_TRUE(manager->LoadFontsXML(path.c_str()));
    manager->InitFonts();
  }
  // Null for a bitmap font. An unknown name does not give null by itself, as GetFont then falls
  // back to the first font.
  CFontHybrid* Hybrid(const char* name) { return dynamic_cast<CFontHybrid*>(manager->GetFont(name)); }
  CFontManager* manager = nullptr;
};

TEST_F(FontTest, BitmapFontsReadTheirMetricsAndWrapCodePoints) {
  texw::Image sheet(64, 32, 0xFFFFFFFFu);
  WriteFixture("fonts/sheet.tga", texw::EncodeTGA(sheet, 32, false));
  // 1110 is the first key past the range and -1 lies below it. Their sizes of 99 and 98 would show
  // up as the widest and tallest if either were kept.
  Text("sheet.xml",
       "<fontMetrics>\n"
       "<character key=\"65\"><x>8</x><y>4</y><width>6</width><height>10</height></character>\n"
       "<character key=\"66\"><x>16</x><y>0</y><width>7</width><height>12</height></character>\n"
       "<character key=\"1110\"><x>1</x><y>1</y><width>99</width><height>99</height></character>\n"
       "<character key=\"-1\"><x>1</x><y>1</y><width>98</width><height>98</height></character>\n"
       "</fontMetrics>\n");
  Text("nometrics.xml", "<something/>\n");
  const std::string folder = bm2test::TempDir() + "/fixtures/fonts/";
  // A bitmap font's file is named without an extension: the loader looks for the .xml metrics and
  // the .tga sheet beside each other.
  Define("<Font name=\"sheet\" type=\"bitmap\" file=\"" + folder + "sheet\" size=\"12\"/>\n" +
         "<Font name=\"missing\" type=\"bitmap\" file=\"" + folder + "absent\"/>\n" +
         "<Font name=\"broken\" type=\"bitmap\" file=\"" + folder + "nometrics\"/>\n");
  IFont* font = manager->GetFont("sheet");
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->type, FONT_BITMAP);
  EXPECT_TRUE(font->loaded);
  EXPECT_EQ(g_TextureManager.GetTexture(font->texture).width, 64);
  EXPECT_EQ(g_TextureManager.GetTexture(font->texture).height, 32);
  const sGlyph a = font->GetGlyph(65);
  EXPECT_FLOAT_EQ(a.u, 8.0f / 64.0f);
  EXPECT_FLOAT_EQ(a.v, 4.0f / 32.0f);
  // The metrics file has no advance of its own, so the glyph's width serves as one.
  EXPECT_FLOAT_EQ(a.advance, 6.0f);
  EXPECT_FLOAT_EQ(a.width, 6.0f);
  EXPECT_FLOAT_EQ(a.height, 10.0f);
  // Widest and tallest of the keys kept: 1110 and -1 are skipped.
  EXPECT_FLOAT_EQ(font->charWidth, 7.0f);
  EXPECT_FLOAT_EQ(font->lineHeight, 12.0f);
  EXPECT_EQ(log.Count("[Error] CFontBitmap::Load() Key 1110 is larger than our system supports!"), 1);
  // Code points wrap at 1110: 1175 shows 65.
  EXPECT_FLOAT_EQ(font->GetGlyph(1175).u, a.u);
  EXPECT_FLOAT_EQ(font->GetGlyph(1175).width, a.width);

  int32_t w = 0, h = 0;
  // With a cell of 0 each glyph counts its own advance: 6 + 7 = 13. The height is the font's line
  // height.
  font->MeasureText("AB", 2, 0, &w, &h);
  EXPECT_EQ(w, 13);
  EXPECT_EQ(h, 12);
  // A cell size replaces the glyphs' own advances: 5 x 12 = 60, although this sheet has no
  // lower-case letters.
  font->MeasureText("hello", 5, 12, &w, &h);
  EXPECT_EQ(w, 60);
  EXPECT_EQ(h, 12);

  // A font that fails to load stays in the manager under its name, so the caller gets an object to
  // ask and not the fallback font.
  EXPECT_FALSE(manager->GetFont("missing")->loaded);
  EXPECT_TRUE(log.Has("[Error] CFontBitmap::Load() Could not load xml '" + folder + "absent.xml' for font missing!"));
  EXPECT_FALSE(manager->GetFont("broken")->loaded);
  EXPECT_TRUE(log.Has("[Error] CFontBitmap::Load() Could not find 'fontMetrics' tag for font 'broken' in xml file '" +
                      folder + "nometrics.xml'!"));
}

// A long text at a large size measures more than 32 bits hold: summed wide and
// held to kMaxTextExtent, never wrapped round (a mod's font of size 1700 and a
// menu text of 1.3 MB; a glyph a billion pixels wide stands in for the size).
TEST_F(FontTest, HugeMeasuresAreHeldWithin32Bits) {
  WriteFixture("fonts/wide.tga", texw::EncodeTGA(texw::Image(64, 32, 0xFFFFFFFFu), 32, false));
  Text("wide.xml",
       "<fontMetrics>\n"
       "<character key=\"65\"><x>0</x><y>0</y><width>1000000000</width><height>1700</height></character>\n"
       "<character key=\"66\"><x>0</x><y>0</y><width>3</width><height>10</height></character>\n"
       "</fontMetrics>\n");
  Define("<Font name=\"wide\" type=\"bitmap\" file=\"" + bm2test::TempDir() + "/fixtures/fonts/wide\"/>\n");
  IFont* font = manager->GetFont("wide");
  ASSERT_TRUE(font && font->loaded);
  // The table below keeps pointers into this string, so it has to outlive the loop.
  const std::string menu(1300000, 'B');
  // The largest int32_t is 2147483647. Three wide glyphs make 3000000000 and 1300000 cells of 1700
  // make 2210000000, both beyond it, so both end at the limit. 1300000 x 3 = 3900000 fits and has
  // to come out exact. The height is the line height 1700 even for text made only of the 10 pixel
  // high B.
  struct Case {
    const char* what;
    const char* text;
    int32_t length, cell, width, height;
  } const kCases[] = {
      {"three glyphs of a billion pixels", "AAA", 3, 0, IFont::kMaxTextExtent, 1700},
      {"one of them", "A", 1, 0, 1000000000, 1700},
      {"a long text of narrow glyphs", menu.c_str(), int32_t(menu.size()), 0, 3900000, 1700},
      {"1.3 MB in cells of 1700", menu.c_str(), int32_t(menu.size()), 1700, IFont::kMaxTextExtent, 1700},
      {"cells of 12", "hello", 5, 12, 60, 12},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // No valid measure is -1, so an output left unwritten fails the checks.
    int32_t w = -1, h = -1;
    font->MeasureText(c.text, c.length, c.cell, &w, &h);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
  }
}

TEST_F(FontTest, TrueTypeMetricsFollowTheFaceOrTheDefinition) {
  // Without a type attribute a font is TrueType. Five of these six name the same face file and one
  // names a file that does not exist, which the face counts at the end rely on.
  Define(std::string("<Font name=\"sans16\" file=\"") + kSans + "\" size=\"16\"/>\n" +
         "<Font name=\"forced\" file=\"" + kSans + "\" size=\"16\" forceCharHeight=\"20\"/>\n" +
         "<Font name=\"padded\" file=\"" + kSans + "\" size=\"16\" paddingLeft=\"-3\" paddingTop=\"-1\" " +
         "spaceCharWidth=\"11\"/>\n" + "<Font name=\"zero\" file=\"" + kSans + "\"/>\n" +
         "<Font name=\"huge\" file=\"" + kSans + "\" size=\"3000\"/>\n" +
         "<Font name=\"noface\" file=\"data/fonts/NoSuchFace.ttf\" size=\"16\"/>\n");
  // DejaVu Sans: 2048 units per em, ascender 1901, descender -483.
  CFontHybrid* sans = Hybrid("sans16");
  ASSERT_TRUE(sans && sans->loaded);
  EXPECT_EQ(sans->ascent, 15);     // round(14.85 + 0.5)
  EXPECT_EQ(sans->descent, -4);    // round(-3.77 - 0.5)
  // Ascent minus the negative descent: 15 - (-4) = 19.
  EXPECT_EQ(sans->glyphLineHeight, 19);
  EXPECT_EQ(sans->lineHeight, 19.0f);
  const sTexture& atlas = g_TextureManager.GetTexture(sans->texture);
  EXPECT_EQ(atlas.width, 2048);
  EXPECT_EQ(atlas.height, 64);  // (2 + 0 + 19) x 2 = 42, up to a power of two
  EXPECT_EQ(atlas.format, TEXFMT_R8);
  EXPECT_TRUE(log.Has("caching alphabet for sans16"));
  // These glyphs come from the caching done at load; the test has not asked this font for a glyph
  // yet, and a GetGlyph placed earlier could change the count.
  EXPECT_EQ(sans->CachedGlyphCount(), 69);

  CFontHybrid* forced = Hybrid("forced");
  // The forced height of 20 replaces the face's own 19 and shifts the ascent from 15 to 16.
  EXPECT_EQ(forced->ascent, 16);
  EXPECT_EQ(forced->lineHeight, 20.0f);
  EXPECT_NE(forced->texture, sans->texture);  // every font its own atlas

  CFontHybrid* padded = Hybrid("padded");
  // Small negative paddings are held at 0; they do not go back to the default, which is 2 for the
  // top.
  EXPECT_EQ(padded->paddingLeft, 0);
  EXPECT_EQ(padded->paddingTop, 0);
  EXPECT_EQ(padded->GetGlyph(' ').advance, 11.0f);
  EXPECT_EQ(padded->spaceWidth, 11);
  // A tab has neither a width nor an advance, so it draws nothing and does not move the pen.
  const sGlyph tab = padded->GetGlyph('\t');
  EXPECT_EQ(tab.width + tab.advance, 0.0f);

  // Asking a failed font for a glyph is allowed and gives an empty one, so text in it takes no
  // width. The size 3000 lies within the accepted 1 to 4096 and is turned down only later, when
  // the atlas rows are worked out.
  for (const char* name : {"zero", "huge", "noface"}) {
    SCOPED_TRACE(name);
    IFont* f = manager->GetFont(name);
    EXPECT_FALSE(f->loaded);
    EXPECT_EQ(f->GetGlyph('a').width, 0.0f);
  }
  EXPECT_TRUE(log.Has("[Error] CFontHybrid::LoadTrueTypeFont() font zero has no pixel size"));
  EXPECT_TRUE(log.Has("[Error] CFontHybrid::LoadTrueTypeFont() font huge: a row of"));
  EXPECT_TRUE(log.Has("[Error] CFontManager::InitFreeTypeFontFace() Could not create font face from file "
                      "'data/fonts/NoSuchFace.ttf'!"));
  // One face for every font of the same file.
  EXPECT_EQ(manager->faces.Count(), 1);
  // The fonts without a size and with too large a one count too: they took their reference to the
  // face before their own load failed.
  EXPECT_EQ(manager->faces[0]->refCount, 5);
  EXPECT_EQ(manager->trueTypeCount, 6);

  sans->Unload();
  EXPECT_FALSE(sans->loaded);
  EXPECT_EQ(sans->texture, 0u);
  EXPECT_FALSE(sans->HasCachedGlyph('a'));
}

// Numbers of a definition stay in their range; a face is read by the file
// manager, so a FIFO never blocks and nothing outside the game's folders is
// read; an unknown name is said once however often it is asked for.
TEST_F(FontTest, DefinitionsFromAModAreBoundedAndConfined) {
  const std::string pipe = bm2test::TempDir() + "/pipe.ttf";
  bm2test::FifoWatch fifo(pipe);
  const std::string path = Text("mod.xml", std::string("<?xml version=\"1.0\"?>\n<Fonts>\n") +
                                               "<Font name=\"max\" file=\"" + kSans + "\" size=\"2147483647\"/>\n" +
                                               "<Font name=\"pads\" file=\"" + kSans +
                                               "\" size=\"16\" paddingTop=\"2147483647\" forceCharHeight=\"-9\"/>\n" +
                                               "<Font name=\"fifo\" file=\"" + pipe + "\" size=\"16\"/>\n" +
                                               "<Font name=\"passwd\" file=\"/etc/passwd\" size=\"16\"/>\n</Fonts>\n");
  // Define is not used here, because the confinement has to start between its two steps: the
  // definition file lies in the temporary folder and is read before it, while the faces are opened
  // by InitFonts under it.
  manager = new CFontManager;
  ASSERT_TRUE(manager->LoadFontsXML(path.c_str()));
  g_FileManager->ConfineReads(true);
  manager->InitFonts();
  // The file manager is global, so the confinement is lifted before the first check that could end
  // the test early; otherwise later tests would run confined.
  g_FileManager->ConfineReads(false);

  EXPECT_TRUE(log.Has("[Error] CFontManager::LoadFontsXML() font max: size=2147483647 is outside 1..4096, refused\n"));
  EXPECT_FALSE(manager->GetFont("max")->loaded);
  CFontHybrid* pads = Hybrid("pads");
  ASSERT_TRUE(pads && pads->loaded) << log.Text();
  // A value out of range is refused and the default kept, not cut to the nearest limit; the font
  // itself still loads.
  EXPECT_EQ(pads->paddingTop, 2);  // the default
  EXPECT_EQ(pads->forceCharHeight, -1);
  EXPECT_TRUE(log.Has("font pads: paddingTop=2147483647 is outside"));
  EXPECT_TRUE(log.Has("font pads: forceCharHeight=-9 is outside"));

  EXPECT_FALSE(manager->GetFont("fifo")->loaded);
  // Checked after InitFonts: the font has to fail without its pipe ever being opened, since
  // opening a FIFO that has no writer would block.
  EXPECT_FALSE(fifo.Release()) << "the FIFO was opened";
  EXPECT_FALSE(manager->GetFont("passwd")->loaded);
  EXPECT_TRUE(log.Has("FileManager::OpenFile(/etc/passwd) reaches /etc/passwd, outside the game's folders: refused"))
      << log.Text();
  EXPECT_TRUE(log.Has("[Error] CFontManager::InitFreeTypeFontFace() Could not create font face from file '/etc/passwd'!"));

  // Three calls stand for three frames of a menu asking for the same unknown name; the miss has to
  // be remembered so that the log gets one line.
  for (int frame = 0; frame < 3; ++frame) manager->GetFont("title_font_of_a_mod");
  EXPECT_EQ(log.Count("[Error] cannot find font title_font_of_a_mod\n"), 1);
}

TEST_F(FontTest, KerningNarrowsSansAndLeavesMonoAlone) {
  Define(std::string("<Font name=\"sans\" file=\"") + kSans + "\" size=\"24\"/>\n" + "<Font name=\"mono\" file=\"" +
         kMono + "\" size=\"24\"/>\n");
  struct Case {
    const char* name;
    bool kerns;
  };
  for (const Case& c : {Case{"sans", true}, Case{"mono", false}}) {
    SCOPED_TRACE(c.name);
    IFont* f = manager->GetFont(c.name);
    EXPECT_EQ(f->HasKerning(), c.kerns);
    const sGlyph a = f->GetGlyph('A'), v = f->GetGlyph('V');
    // Kerning is looked up by the glyphs' indices in the face, not by their code points.
    const int32_t kerning = f->GetKerning(a.index, v.index);
    if (c.kerns)
      EXPECT_LT(kerning, 0);
    else
      EXPECT_EQ(kerning, 0);
    int32_t w = 0, h = 0;
    f->MeasureText("AV", 2, 0, &w, &h);
    // Each advance is cut to whole pixels before adding, so the sum matches the integer width that
    // MeasureText returns.
    const int32_t plain = int32_t(a.advance) + int32_t(v.advance);
    // Kerning is negative for this pair in the sans face, so adding it makes the text narrower
    // than the plain sum.
    EXPECT_EQ(w, c.kerns ? plain + kerning : plain);
    f->SetKerningEnabled(false);
    f->MeasureText("AV", 2, 0, &w, &h);
    EXPECT_EQ(w, plain);
  }
  // Unknown names fall back to the first font.
  EXPECT_EQ(manager->GetFont("nope"), manager->GetFont("sans"));
  EXPECT_TRUE(log.Has("[Error] cannot find font nope"));
  EXPECT_EQ(manager->GetFontHashed(sHashedString("mono")), manager->GetFont("mono"));
}

TEST_F(FontTest, TheAtlasGrowsKeepingItsGlyphsThenWrapsAndDropsOverwrittenOnes) {
  // At 180 pixels a row holds few glyphs, so the 1088 code points from 0xC0 up to 0x500 are enough
  // to fill the atlas.
  Define(std::string("<Font name=\"big\" file=\"") + kSans + "\" size=\"180\"/>\n");
  CFontHybrid* big = Hybrid("big");
  ASSERT_TRUE(big && big->loaded);
  const sGlyph first = big->GetGlyph('a');
  const int32_t firstHeight = big->GetAtlasHeight();
  bool grewWithA = false;
  // Declared outside the loop because the second loop goes on from the same code point. Repeating
  // earlier ones could be answered from the cache and would take no new room.
  uint32_t cp = 0xC0;
  for (; cp < 0x500 && !big->IsWrapped(); ++cp) {
    // Height and generation are noted before the call, so a change can be put down to this one
    // glyph.
    const int32_t before = big->GetAtlasHeight();
    const uint32_t generation = big->generation;
    big->GetGlyph(cp);
    // Only the first growth is checked: first.v was measured against the height before it, so on
    // later growths the ratio of before to the new height would no longer apply to it.
    if (big->GetAtlasHeight() != before && !grewWithA) {
      grewWithA = true;
      // Growing changes the texture coordinates of glyphs already handed out, and the higher
      // generation is how a holder of old ones can tell.
      EXPECT_GT(big->generation, generation);
      // Old rows stay on top: 'a' keeps its pixels, its v shrinks by the ratio.
      EXPECT_TRUE(big->HasCachedGlyph('a'));
      EXPECT_FLOAT_EQ(big->GetGlyph('a').v, first.v * float(before) / float(big->GetAtlasHeight()));
    }
  }
  ASSERT_TRUE(grewWithA);
  ASSERT_TRUE(big->IsWrapped()) << "no wrap after " << cp - 0xC0 << " glyphs";
  // Wrapping starts only once the atlas can grow no further.
  EXPECT_EQ(big->GetAtlasHeight(), CFontHybrid::kMaxAtlasHeight);
  EXPECT_GE(firstHeight, 256);
  // Rows are recycled from the top: early glyphs go once overwritten...
  for (; cp < 0x800 && big->HasCachedGlyph('a'); ++cp) big->GetGlyph(cp);
  // The loop also ends at 0x800, so a glyph that is never dropped fails here and does not loop
  // without end.
  ASSERT_FALSE(big->HasCachedGlyph('a'));
  // ...and come back when next asked for.
  const uint32_t generation = big->generation;
  // The glyph may land in another place this time, so its advance and width are compared but not
  // its texture coordinates.
  const sGlyph again = big->GetGlyph('a');
  EXPECT_TRUE(big->HasCachedGlyph('a'));
  EXPECT_EQ(again.advance, first.advance);
  EXPECT_EQ(again.width, first.width);
  EXPECT_GE(big->generation, generation);
}
}  // namespace
