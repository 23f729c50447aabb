// 2D quad batches and text: batching, its overflow rules and its uploads,
// counted over the null GL; text geometry, UTF-8 decoding, the text cache's
// key, reuse and purge.
#include <cstring>
#include <string>
#include <vector>

#include "client/render/font.h"
#include "client/render/render2d.h"
#include "client/render/texturemanager.h"
#include "render_test_support.h"

using namespace rendertest;

namespace {
// Glyphs of fixed metrics; remembers every code point asked for.
class FakeFont : public IFont {
 public:
  // The size is the same for all FakeFonts, so when the cache test swaps one for another, size
  // cannot tell them apart; only the font itself or its generation can.
  FakeFont() {
    size = 12;
    lineHeight = 10;
  }
  // Records the request before answering, so asked holds the code points in order with repeats.
  // The metrics set the numbers expected below: with the pen at 0 a glyph starts at x 1 (the
  // offset) and is 6 wide, and the pen then moves 9, which puts the next at 10.
  sGlyph GetGlyph(uint32_t codePoint) override {
    asked.push_back(codePoint);
    sGlyph g;
    g.index = codePoint & 0xFFFF;
    g.advance = 9;
    g.xOffset = 1;
    g.width = 6;
    g.height = 8;
    g.u = 0.5f;
    g.v = 0.25f;
    return g;
  }
  bool Load() override { return true; }
  void Unload() override {}
  // IsKerningEnabled() is fixed at true, so this flag alone switches kerning on for a test.
  bool HasKerning() const override { return kerning; }
  bool IsKerningEnabled() const override { return true; }
  // The same -2 for any pair: the second glyph moves from 10 to 8 and the third, after two pairs,
  // from 19 to 15.
  int32_t GetKerning(uint32_t, uint32_t) override { return -2; }

  std::vector<uint32_t> asked;
  bool kerning = false;
};

class Render2DTest : public NullEngineTest {
 protected:
  // A fatal failure in the base SetUp() returns only from that function, so it has to be checked
  // here before anything uses the engine.
  void SetUp() override {
    NullEngineTest::SetUp();
    if (HasFatalFailure()) return;
    Render2D::InitPersistantResources();
    // The 64 x 32 size is what the text test divides by: a glyph of 6 x 8 spans 6/64 in u and 8/32
    // in v.
    font.texture = g_TextureManager.CreateTexture("fake_glyphs", 64, 32, 1, TEXFMT_R8, 0, false, nullptr, 0);
    Render::GLCounter_Install();
  }
  // Undoes SetUp() in reverse: the 2D resources are released while the engine of the base class
  // still exists.
  void TearDown() override {
    Render::GLCounter_Remove();
    Render2D::ReleasePersistantResources();
    NullEngineTest::TearDown();
  }
  static uint64_t Count(const char* name) { return Render::GLCounter_Count(name); }
  // Corner values do not matter to the callers; only the texture decides which batch the quad
  // joins.
  static void Quad(uint32_t texture) {
    sQuadVertex corners[4];
    Render2D::BatchQuad(corners, texture);
  }
  FakeFont font;
};

TEST_F(Render2DTest, QuadsOfTenTexturesDrawInTenCalls) {
  Render::GLCounter_Reset();
  // 990 quads over 10 textures are 99 each, or 396 vertices: the most a batch takes without
  // flushing, so nothing is drawn until the explicit flush.
  for (int i = 0; i < 990; ++i) Quad(1000 + i % 10);
  EXPECT_EQ(Count("glDrawElements"), 0u);
  EXPECT_EQ(Render2D::GetBatchCount(), 10);
  Render2D::FlushBatches();
  EXPECT_EQ(Count("glDrawElements"), 10u);
  EXPECT_EQ(Count("glUseProgram"), 1u);
  EXPECT_EQ(Count("glBindTexture"), 10u);
  EXPECT_EQ(Count("glBufferData"), 1u);  // every batch's vertices in one upload
  // A flush draws and keeps: the batches are still there.
  EXPECT_EQ(Render2D::GetBatchVertexCount(9), 396);
  Render2D::FlushBatches();
  // The counter was not reset, so this is the first ten draws plus the same ten batches drawn
  // again.
  EXPECT_EQ(Count("glDrawElements"), 20u);
  Render2D::ResetBatches();
  EXPECT_EQ(Render2D::GetBatchCount(), 0);
}

// Each case stops one quad short of the limit, then adds the quad that overflows. With 99 quads of
// one texture waiting, the 100th draws that single batch; with 25 textures waiting, the 26th draws
// 25 batches. In both, the overflowing quad is then alone in batch 0 with its 4 vertices.
TEST_F(Render2DTest, AFullBatchOrA26thTextureFlushesAllAndRestartsAtBatchZero) {
  struct Case {
    const char* name;
    int quads;
    int textures;  // quad i uses texture i % textures
    uint64_t drawsBefore, drawsAfter;
  };
  const Case cases[] = {
      {"the 100th quad of one texture", 100, 1, 0, 1},
      {"the 26th texture", 26, 26, 0, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Render2D::ResetBatches();
    Render2D::SetBatchProgram(g_ShaderManager->defaultProgram);
    Render::GLCounter_Reset();
    for (int i = 0; i < c.quads - 1; ++i) Quad(2000 + i % c.textures);
    EXPECT_EQ(Count("glDrawElements"), c.drawsBefore);
    sQuadVertex corners[4];
    corners[0].color = 0x12345678u;
    EXPECT_EQ(Render2D::BatchQuad(corners, 2000 + (c.quads - 1) % c.textures), 0);
    EXPECT_EQ(Count("glDrawElements"), c.drawsAfter);
    EXPECT_EQ(Render2D::GetBatchCount(), 1);
    EXPECT_EQ(Render2D::GetBatchVertexCount(0), 4);
    // The caller's program stays for the quads it still adds.
    EXPECT_EQ(Render2D::GetBatchProgram(), g_ShaderManager->defaultProgram);
  }
}

// In fixed cells the first left edge is 3: half the spare width, (10 - 6) / 2 = 2, plus the
// glyph's x offset of 1. Later glyphs follow at steps of 10, whatever their advance.
TEST_F(Render2DTest, TextGeometryCentresCellsKernsAndFlipsV) {
  struct Case {
    const char* name;
    float fixed;
    bool kerning;
    std::vector<float> x0;  // left edge of each glyph
  };
  const Case cases[] = {
      {"advances", 0, false, {1, 10, 19}},
      {"kerning moves the pen after the first glyph", 0, true, {1, 8, 15}},
      {"fixed cells of 10: glyph i centred in cell i", 10, false, {3, 13, 23}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    font.kerning = c.kerning;
    // Returns the number of glyphs built. The vertices, four per glyph, are read from Render2D's
    // own array, which the next build fills again.
    ASSERT_EQ(Render2D::BuildTextGeometry("abc", &font, c.fixed, 3), 3);
    const sTextVertex* v = Render2D::GetTextVertices();
    for (int i = 0; i < 3; ++i) {
      EXPECT_FLOAT_EQ(v[4 * i].x, c.x0[i]) << i;
      EXPECT_FLOAT_EQ(v[4 * i + 1].x, c.x0[i] + 6) << i;
    }
  }
  // Corners bottom-left, bottom-right, top-right, top-left; v counted from the bottom.
  const sTextVertex* v = Render2D::GetTextVertices();
  // These values come from the last case built, but the y, u and v checked here do not depend on
  // its cell width.
  EXPECT_FLOAT_EQ(v[0].y, 0.0f);
  EXPECT_FLOAT_EQ(v[2].y, 8.0f);
  EXPECT_FLOAT_EQ(v[0].u, 0.5f);
  EXPECT_FLOAT_EQ(v[1].u, 0.5f + 6.0f / 64.0f);
  // The glyph's v of 0.25 counts from the top, so its top edge is 1 - 0.25 = 0.75 and its bottom
  // edge 0.75 - 8/32 = 0.5.
  EXPECT_FLOAT_EQ(v[0].v, 1.0f - 0.25f - 8.0f / 32.0f);
  EXPECT_FLOAT_EQ(v[3].v, 0.75f);
  const uint16_t* index = Render2D::GetTextIndices();
  // The second glyph's six indices: two triangles over vertices 4 to 7, sharing the diagonal from
  // 4 to 6.
  EXPECT_EQ(std::vector<uint16_t>(index + 6, index + 12), (std::vector<uint16_t>{4, 5, 6, 4, 6, 7}));

  const std::string longText(450, 'x');
  // One build holds at most 400 glyphs; the last 50 characters are left out.
  EXPECT_EQ(Render2D::BuildTextGeometry(longText.c_str(), &font, 0, 450), 400);
}

// On a bad sequence the length tells the caller how to go on: 0 when the byte cannot start a
// sequence, otherwise the length its lead byte announces, even if that is more than the bytes
// available.
TEST(Utf8, SequencesDecodeOnlyWithinTheirBytes) {
  struct Case {
    const char* name;
    const char* bytes;
    int available;
    uint32_t codePoint;
    int length;
  };
  const uint32_t bad = IFont::kBadCodePoint;
  const Case cases[] = {
      {"ASCII", "A", 1, 65, 1},
      {"two bytes", "\xC3\xA9", 2, 0xE9, 2},
      {"three bytes", "\xE2\x82\xAC", 3, 0x20AC, 3},
      {"four bytes", "\xF0\x9F\x98\x80", 4, 0x1F600, 4},
      {"highest", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF, 4},
      {"overlong after E0", "\xE0\x80\x80", 3, bad, 3},
      {"above U+10FFFF after F4", "\xF4\x90\x80\x80", 4, bad, 4},
      {"overlong lead C0", "\xC0\x80", 2, bad, 0},
      {"FF starts nothing", "\xFF", 1, bad, 0},
      {"lone continuation", "\x80", 1, bad, 0},
      {"bad continuation", "\xC3(", 2, bad, 2},
      {"cut two", "\xC3", 1, bad, 2},
      {"cut three", "\xE2\x82", 2, bad, 3},
      {"cut four, the next byte unread", "\xF0\x9F\x98\x80", 3, bad, 4},
  };
  nettest::LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A value no case expects, so a length left unwritten fails the test.
    int length = -5;
    EXPECT_EQ(IFont::GetCodePointFromUTF8(c.bytes, c.available, &length), c.codePoint);
    EXPECT_EQ(length, c.length);
  }
  // One line for each of the nine cases that expect the bad code point, and none for the five good
  // ones.
  EXPECT_EQ(log.Count("[Error] IFont::GetCodePointFromUTF8(): malformed UTF8"), 9);
}

// The decoder's length drives the walk. FF gives length 0, so glyph 0 is asked for and the text
// ends before 'b'. C3 announces two bytes, so the '(' after it is swallowed and 'b' comes next.
TEST_F(Render2DTest, TextStopsAtAByteThatStartsNothingAndSkipsBadSequences) {
  struct Case {
    const char* text;
    std::vector<uint32_t> codePoints;
  };
  // The first literal is split because a hex escape takes in all hex digits that follow, and 'b'
  // is one.
  const Case cases[] = {
      {"a\xFF" "b", {'a', 0}},
      {"a\xC3(b", {'a', IFont::kBadCodePoint, 'b'}},
      {"\xE2\x82\xAC!", {0x20AC, '!'}},
      {"ab\xE2\x82", {'a', 'b', IFont::kBadCodePoint}},
  };
  for (const Case& c : cases) {
    font.asked.clear();
    Render2D::BuildTextGeometry(c.text, &font, 0, int32_t(strlen(c.text)));
    EXPECT_EQ(font.asked, c.codePoints) << c.text;
  }
}

TEST_F(Render2DTest, TheCacheKeyIgnoresWhichCoordinateIsWhich) {
  // djb2("A") = 177638; at (0, 0) with size 0 the position part is 0.
  EXPECT_EQ(Render2D::TextCacheKey("A", 0.0f, 0.0f, 0), 177638u - 122020086u);
  EXPECT_EQ(Render2D::TextCacheKey("label", 3.5f, 120.0f, 14), Render2D::TextCacheKey("label", 120.0f, 3.5f, 14));
  EXPECT_NE(Render2D::TextCacheKey("label", 3.5f, 120.0f, 14), Render2D::TextCacheKey("label", 3.5f, 121.0f, 14));
  EXPECT_NE(Render2D::TextCacheKey("label", 3.5f, 120.0f, 14), Render2D::TextCacheKey("label", 3.5f, 120.0f, 15));

  Render::GLCounter_Reset();
  Render2D::DrawText(&font, 0xFFFFFFFFu, 3.5f, 120.0f, "label");
  Render2D::DrawText(&font, 0xFFFFFFFFu, 120.0f, 3.5f, "label");
  // The swapped coordinates give the same key, so the second call finds the first one's entry and
  // draws without uploading.
  EXPECT_EQ(Render2D::GetTextCacheSize(), 1);
  EXPECT_EQ(Count("glBufferData"), 2u);  // one vertex and one index upload
  EXPECT_EQ(Count("glDrawElements"), 2u);
}

TEST_F(Render2DTest, CachedTextIsRebuiltWhenItsSourceChanges) {
  FakeFont other;
  // With texture and size equal, only the font's identity is left to force the rebuild.
  other.texture = font.texture;
  struct Step {
    const char* name;
    IFont* font;
    bool bumpGeneration;
    uint64_t uploads;
  };
  // The steps run in order on one cached text, so each expectation depends on the step before. A
  // rebuild costs two uploads, vertices and indices.
  const Step steps[] = {
      {"first drawing", &font, false, 2},
      {"drawn again", &font, false, 0},
      {"another font of the same size", &other, false, 2},
      {"the atlas moved its glyphs", &other, true, 2},
      {"steady again", &other, false, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    // Raising the generation is how a font tells the cache that glyph positions built earlier no
    // longer hold.
    if (s.bumpGeneration) ++s.font->generation;
    Render::GLCounter_Reset();
    Render2D::DrawText(s.font, 0xFF00FFFFu, 10.0f, 20.0f, "HP 100");
    EXPECT_EQ(Count("glBufferData"), s.uploads);
    EXPECT_EQ(Count("glDrawElements"), 1u);
  }
  // Nothing to draw: no font, an empty text.
  Render::GLCounter_Reset();
  Render2D::DrawText(nullptr, 0, 0, 0, "x");
  Render2D::DrawText(&font, 0, 0, 0, "");
  EXPECT_EQ(Count("glDrawElements"), 0u);
}

TEST_F(Render2DTest, HundredStaticLabelsUploadOnceAndDrawOnceEach) {
  char text[32];
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    Render::GLCounter_Reset();
    for (int i = 0; i < 100; ++i) {
      snprintf(text, sizeof(text), "Label %d", i);
      Render2D::DrawText(&font, 0xFFFFFFFFu, 10.0f, float(10 * i), text);
    }
    // The times 0, 16 and 32 stay well within the second that unused text is kept, so no label is
    // dropped between frames.
    Render2D::PurgeTextCache(uint32_t(16 * frame));
    EXPECT_EQ(Count("glBufferData"), frame == 0 ? 200u : 0u);
    EXPECT_EQ(Count("glDrawElements"), 100u);
  }
  EXPECT_EQ(Render2D::GetTextCacheSize(), 100);
}

TEST_F(Render2DTest, UnusedTextIsPurgedAfterASecondAndAllWhenTheClockGoesBack) {
  Render2D::DrawText(&font, 0xFFFFFFFFu, 0, 0, "kept");
  Render2D::DrawText(&font, 0xFFFFFFFFu, 0, 0, "dropped");
  // "kept" is drawn every frame; "dropped" only at the start.
  uint32_t now = 0;
  for (; now <= 1000; now += 20) {
    EXPECT_FALSE(Render2D::PurgeTextCache(now));
    Render2D::DrawText(&font, 0xFFFFFFFFu, 0, 0, "kept");
  }
  EXPECT_EQ(Render2D::GetTextCacheSize(), 2);  // last use at 0: 0 + 1000 is not before 1000
  // The loop leaves now at 1020. "dropped" was last used at 0, and 0 + 1000 is before 1020, so it
  // goes, while "kept" was drawn in the last pass and stays.
  EXPECT_FALSE(Render2D::PurgeTextCache(now));
  EXPECT_EQ(Render2D::GetTextCacheSize(), 1);
  Render::GLCounter_Reset();
  // 1019 is earlier than the 1020 of the previous purge, so the whole cache is emptied, recent
  // text included, and the return value reports it.
  EXPECT_TRUE(Render2D::PurgeTextCache(now - 1));
  EXPECT_EQ(Render2D::GetTextCacheSize(), 0);
  // The vertex and index buffers of "kept", the one entry left.
  EXPECT_EQ(Count("glDeleteBuffers"), 2u);
}

// Null means the id is unknown; the text is then drawn as it was given.
const char* Localised(const char* id) { return strcmp(id, "@greeting") == 0 ? "Hello there" : nullptr; }

TEST_F(Render2DTest, LocalisationIdsAreDrawnAsTheirTextAndUnknownOnesAsGiven) {
  Render2D_SetTextForIdHook(Localised);
  font.asked.clear();
  Render2D::DrawText(&font, 0xFFFFFFFFu, 0, 0, "@greeting");
  // The glyph count tells the two texts apart: 11 for the translation, 9 had the id itself been
  // drawn.
  EXPECT_EQ(font.asked.size(), strlen("Hello there"));
  font.asked.clear();
  Render2D::DrawTextF(0, 0, &font, 0xFFFFFFFFu, "@%s", "unknown");
  EXPECT_EQ(font.asked.size(), strlen("@unknown"));
  // The hook is global and would otherwise stay set for the tests that follow.
  Render2D_SetTextForIdHook(nullptr);

  // Built on every call and streamed: one upload each into the shared stream, no buffer of its own.
  Render::GLCounter_Reset();
  // The same text twice in a row: through the cache the second call would upload nothing.
  for (int i = 0; i < 2; ++i) Render2D::DrawTextImmediate(Matrix4(), Matrix4(), Matrix4(), &font, 0xFFu, "now");
  EXPECT_EQ(Count("glDrawElements"), 2u);
  EXPECT_EQ(Count("glBufferData"), 2u);
  EXPECT_EQ(Count("glGenBuffers"), 0u);
}
}  // namespace
