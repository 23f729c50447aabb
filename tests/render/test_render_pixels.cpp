// Real pixels on small targets (Mesa llvmpipe): clears, the layer blend
// modes against their formulas, sRGB encoding, blits and read-back.
#include <cmath>
#include <cstring>
#include <functional>

#include "client/render/shadermanager.h"
#include "client/render/texturemanager.h"
#include "render_test_support.h"

using namespace rendertest;

namespace {
using PixelTest = EngineTest;

// Turns a formula's result into the byte an 8-bit channel stores: clamped to 0..1, scaled by 255
// and rounded. The clamp matters for the sums, which can pass 1: adding red 0.9 to 0.2 gives 1.1,
// stored as 255. Halves round away from zero, so 0.5 (127.5) becomes 128.
int ToByte(float v) { return int(std::lround((v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v) * 255.0f)); }

TEST_F(PixelTest, ClearsFillTheTargetWithThePackedColour) {
  PushTarget("clear_target", 64, 64, TEXFMT_RGBA8);
  // Red and green writes are switched off before the clear, yet both are expected in the result: a
  // clear has to reach all four channels whatever colour mask was set before it.
  Render::SetColorMask(false, false, true, true);
  // 0x80FF4020 holds red 0x20, green 0x40, blue 0xFF and alpha 0x80. PixelAt() packs the other way
  // round, with red in the high byte, so the same colour is compared as 0x2040FF80.
  Render::Clear(1, 0x80FF4020u);  // red in the low byte
  const std::vector<uint8_t> pixels = ReadRGBA(64, 64);
  ASSERT_EQ(pixels.size(), 64u * 64u * 4u);
  for (int y : {0, 31, 63})
    for (int x : {0, 40, 63}) EXPECT_EQ(PixelAt(pixels, 64, x, y), 0x2040FF80u) << x << "," << y;
}

TEST_F(PixelTest, TheTenLayerBlendsFollowTheirFormulas) {
  const float s[4] = {0.9f, 0.5f, 0.1f, 0.6f};
  const uint32_t packedDestination = 0xCC996633u;  // (0.2, 0.4, 0.6, 0.8)
  const float d[4] = {0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f, 0xCC / 255.0f};
  using Formula = std::function<float(float source, float destination, float sourceAlpha)>;
  // The loop uses the mode number as index, so the rows must keep the order of the blend numbers.
  // The same formula serves all four channels, alpha included, with the source alpha as third
  // argument: normal gives red 0.9 * 0.6 + 0.2 * 0.4 = 0.62 and alpha 0.6 * 0.6 + 0.8 * 0.4 =
  // 0.68.
  const Formula formulas[LAYERBLEND_COUNT] = {
      [](float S, float, float) { return S; },                        // none
      [](float S, float D, float a) { return S * a + D * (1 - a); },  // normal
      [](float S, float D, float) { return S * D; },                  // multiply
      [](float S, float D, float) { return D * (1 - S); },            // multiply_inverse
      [](float S, float D, float) { return S + D; },                  // add
      [](float S, float D, float a) { return S * a + D; },            // add_masked
      [](float S, float D, float) { return 2 * S * D; },              // screen
      [](float S, float, float a) { return S * a; },                  // overlay
      [](float S, float D, float a) { return S + D * (1 - a); },      // replace_masked
      [](float S, float D, float) { return S + D * (1 - S); },        // normal_premultiplied_alpha
  };
  PushTarget("blend_target", 16, 16, TEXFMT_RGBA8);
  for (int mode = 0; mode < LAYERBLEND_COUNT; ++mode) {
    SCOPED_TRACE(LayerBlend_GetName(mode).GetText());
    // The quad of the previous mode has changed the target, so the destination colour is laid down
    // again before each blend.
    Render::Clear(1, packedDestination);
    LayerBlend_Apply(mode);
    DrawFlatQuad(s);
    const std::vector<uint8_t> pixels = ReadRGBA(16, 16);
    // Compares the pixel at (8, 8), whose bytes start at (8 * 16 + 8) * 4 = 544. Red in normal
    // mode should be near ToByte(0.62) = 158; two steps either way are allowed for rounding.
    for (int c = 0; c < 4; ++c)
      EXPECT_NEAR(pixels[(8 * 16 + 8) * 4 + c], ToByte(formulas[mode](s[c], d[c], s[3])), 2)
          << "channel " << c;
  }
}

TEST_F(PixelTest, LinearHalfIsEncodedOnlyInAnSRGBTarget) {
  const float half[4] = {0.5f, 0.5f, 0.5f, 1.0f};
  struct Case {
    int format;
    int expected;
  };
  for (const Case& c : {Case{TEXFMT_SRGB8_ALPHA8, 188}, Case{TEXFMT_RGBA8, 128}}) {
    const Target t = PushTarget(c.format == TEXFMT_RGBA8 ? "linear_target" : "srgb_target", 8, 8, c.format);
    // The flag is looked up through the stack's top entry, so it belongs to the framebuffer that
    // PushTarget() has just bound.
    EXPECT_EQ(g_FrameBuffers.records[g_FrameBuffers.stack[g_FrameBuffers.top]].srgb,
              c.format != TEXFMT_RGBA8);
    // With blending off the quad's colour replaces what is in the target, so the byte read back
    // shows the encoding alone.
    Render::SetBlend(false, BLEND_ONE, BLEND_ZERO);
    DrawFlatQuad(half);
    const std::vector<uint8_t> pixels = ReadRGBA(8, 8);
    EXPECT_NEAR(pixels[0], c.expected, 2) << c.format;
    EXPECT_NEAR(pixels[2], c.expected, 2) << c.format;
    Render::PopFrameBuffer();
    (void)t;
  }
}

// Covers two shapes of blit: one colour attachment into three, where the single source is repeated
// with a warning, and two into two, where attachment n goes to attachment n without one.
TEST_F(PixelTest, BlitsOneColourIntoThreeAndPairsAttachmentsOtherwise) {
  auto texture = [](const char* name) {
    return g_TextureManager.CreateTexture(name, 16, 16, 1, TEXFMT_RGBA8, 0, false, nullptr, 0);
  };
  auto glName = [](uint32_t id) { return g_TextureManager.GetTexture(id).glName; };
  const bool all[4] = {true, true, true, true};

  const Target source = PushTarget("blit_source", 16, 16, TEXFMT_RGBA8);
  Render::Clear(1, 0xFF0000FFu);  // red
  Render::PopFrameBuffer();
  const uint32_t d0 = texture("blit_d0"), d1 = texture("blit_d1"), d2 = texture("blit_d2");
  const uint32_t destination = Render::CreateFrameBuffer();
  Render::PushFrameBuffer(destination);
  Render::AttachToFrameBuffer(FB_COLOR0, glName(d0), true, 16, 16);
  Render::AttachToFrameBuffer(FB_COLOR1, glName(d1), true, 16, 16);
  Render::AttachToFrameBuffer(FB_COLOR2, glName(d2), true, 16, 16);
  Render::SetDrawBuffers(3, all);
  // Black in all three destinations first, so the red found below can only have come from the
  // blit.
  Render::Clear(1, 0xFF000000u);
  Render::BlitFramebuffer(source.framebuffer, destination, 1);
  EXPECT_EQ(
      log.Count("[Warning] Render::BlitFramebuffer() will copy the single source color buffer into all 3 "
                "destination color buffers\n"),
      1);
  // Looks at red and green of the first pixel and red of the last, at byte 4 * 16 * 16 - 4 = 1020,
  // so a copy that stops short of the far corner shows. The buffer from ReadPixels() is the
  // caller's to delete[].
  for (uint32_t id : {d0, d1, d2}) {
    uint8_t* pixels = g_TextureManager.ReadPixels(id);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(pixels[0], 255);
    EXPECT_EQ(pixels[1], 0);
    EXPECT_EQ(pixels[4 * 16 * 16 - 4], 255);
    delete[] pixels;
  }
  // The destination stays bound on top; the source's binding was temporary.
  GLint read = -1, draw = -1;
  // Asks GL itself rather than the cached state, because the two could disagree after a blit that
  // binds framebuffers directly.
  GLProc<void (*)(GLenum, GLint*)>("glGetIntegerv")(GL_READ_FRAMEBUFFER_BINDING, &read);
  GLProc<void (*)(GLenum, GLint*)>("glGetIntegerv")(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
  EXPECT_EQ(read, GLint(destination));
  EXPECT_EQ(draw, GLint(destination));
  Render::PopFrameBuffer();

  // Two attachments each: the second is copied attachment to attachment.
  const uint32_t s0 = texture("pair_s0"), s1 = texture("pair_s1"), e0 = texture("pair_e0"),
                 e1 = texture("pair_e1");
  const uint32_t pairSource = Render::CreateFrameBuffer(), pairDestination = Render::CreateFrameBuffer();
  Render::PushFrameBuffer(pairSource);
  Render::AttachToFrameBuffer(FB_COLOR0, glName(s0), true, 16, 16);
  Render::AttachToFrameBuffer(FB_COLOR1, glName(s1), true, 16, 16);
  Render::SetDrawBuffers(2, all);
  const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1};
  // Clears the two draw buffers one at a time to get different colours. With the same colour in
  // both, copying attachment 0 twice would go unnoticed.
  g_GL.glClearBufferfv(GL_COLOR, 0, red);
  g_GL.glClearBufferfv(GL_COLOR, 1, green);
  Render::PopFrameBuffer();
  Render::PushFrameBuffer(pairDestination);
  Render::AttachToFrameBuffer(FB_COLOR0, glName(e0), true, 16, 16);
  Render::AttachToFrameBuffer(FB_COLOR1, glName(e1), true, 16, 16);
  Render::SetDrawBuffers(2, all);
  Render::BlitFramebuffer(pairSource, pairDestination, 1);
  uint8_t* first = g_TextureManager.ReadPixels(e0);
  uint8_t* second = g_TextureManager.ReadPixels(e1);
  ASSERT_TRUE(first && second);
  // The first four bytes are wrapped as an image one pixel wide, so PixelAt() can compare the
  // whole colour at once: red from attachment 0 here, green from attachment 1 next.
  EXPECT_EQ(PixelAt(std::vector<uint8_t>(first, first + 4), 1, 0, 0), 0xFF0000FFu);
  EXPECT_EQ(PixelAt(std::vector<uint8_t>(second, second + 4), 1, 0, 0), 0x00FF00FFu);
  delete[] first;
  delete[] second;
  // The destination's draw buffers are as they were.
  GLint buffer1 = 0;
  // A GL blit writes its one read buffer to all enabled draw buffers, so a pairwise copy has to
  // narrow the selection for each pair. Left that way, later draws would miss the second
  // attachment.
  GLProc<void (*)(GLenum, GLint*)>("glGetIntegerv")(GL_DRAW_BUFFER1, &buffer1);
  EXPECT_EQ(buffer1, GL_COLOR_ATTACHMENT1);
  // The one warning is that of the first blit; equal attachment counts add none.
  EXPECT_EQ(log.Count("[Warning]"), 1);
  EXPECT_FALSE(log.Has("[Error"));
}

TEST_F(PixelTest, ReadPixelsRowAlignmentsAndItsBlendSideEffect) {
  constexpr int kW = 8, kH = 2;
  std::vector<uint8_t> source(kW * kH * 4);
  // Multiplying by 7 modulo 256 gives 64 different bytes, from 3 for the first to 188 for the
  // last, so a byte read from the wrong place cannot match by chance.
  for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 7 + 3);
  const uint32_t id = g_TextureManager.CreateTexture("readback", kW, kH, 1, TEXFMT_RGBA8, 0, false,
                                                     source.data(), source.size());
  const uint32_t fb = Render::CreateFrameBuffer();
  Render::PushFrameBuffer(fb);
  Render::AttachToFrameBuffer(FB_COLOR0, g_TextureManager.GetTexture(id).glName, true, kW, kH);
  for (int format : {READ_RGB, READ_RGBA, READ_RED}) {
    const int size = Render::ReadPixelSize(format);
    // Widths whose rows are not a multiple of four bytes are the point: three RGB pixels take 9
    // bytes, which GL's default pack alignment would pad to 12.
    for (int width : {1, 2, 3, 4, 8}) {
      // Sets a blend other than the one expected afterwards, so the checks at the end of the loop
      // see what ReadPixels() changed.
      LayerBlend_Apply(LAYERBLEND_ADD);
      uint8_t* pixels = Render::ReadPixels(format, 0, 0, width, kH);
      ASSERT_NE(pixels, nullptr);
      // The result is packed by the width read, the source by the full texture width. For RGB,
      // width 3, x = 2, y = 1, byte 15 of the result must equal byte 40 of the source.
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < width; ++x)
          for (int c = 0; c < size; ++c)
            ASSERT_EQ(pixels[(y * width + x) * size + c], source[(y * kW + x) * 4 + c])
                << "format " << format << " width " << width << " at " << x << "," << y;
      delete[] pixels;
      // Blending ends off with plain alpha factors, in the cache and in GL.
      EXPECT_EQ(g_RenderState.blendEnabled, 0);
      EXPECT_EQ(g_RenderState.blendSrc, BLEND_SRC_ALPHA);
      EXPECT_EQ(g_RenderState.blendDst, BLEND_ONE_MINUS_SRC_ALPHA);
      GLint alignment = 0, blendSource = 0;
      GLProc<void (*)(GLenum, GLint*)>("glGetIntegerv")(GL_PACK_ALIGNMENT, &alignment);
      GLProc<void (*)(GLenum, GLint*)>("glGetIntegerv")(GL_BLEND_SRC_RGB, &blendSource);
      EXPECT_EQ(alignment, 1);
      EXPECT_EQ(blendSource, GL_SRC_ALPHA);
    }
  }
  // A zero height, a zero width and an unknown format each yield null instead of an empty buffer.
  EXPECT_EQ(Render::ReadPixels(READ_RGBA, 0, 0, 4, 0), nullptr);
  EXPECT_EQ(Render::ReadPixels(READ_RGBA, 0, 0, 0, 4), nullptr);
  EXPECT_EQ(Render::ReadPixels(17, 0, 0, 4, 4), nullptr);
}

TEST_F(PixelTest, CopiesTheFramebufferIntoATexture) {
  // The target is left bound, because the copy takes its pixels from the framebuffer that is
  // current.
  PushTarget("copy_source", 8, 8, TEXFMT_RGBA8);
  Render::Clear(1, 0xFF00FF00u);  // green
  const uint32_t copy = g_TextureManager.CreateTexture("copy", 8, 8, 1, TEXFMT_RGBA8, 0, false, nullptr, 0);
  Render::CopyFramebufferToTexture(g_TextureManager.GetTexture(copy).glName, 8, 8);
  uint8_t* pixels = g_TextureManager.ReadPixels(copy);
  ASSERT_NE(pixels, nullptr);
  // Bytes 60 to 63 are pixel 15, which is x = 7, y = 1 in a texture eight wide: the end of the
  // second row, not just the first texel.
  EXPECT_EQ(PixelAt(std::vector<uint8_t>(pixels + 60, pixels + 64), 1, 0, 0), 0x00FF00FFu);
  delete[] pixels;
}
}  // namespace
