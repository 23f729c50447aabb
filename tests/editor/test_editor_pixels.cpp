// The overlay on a real device: a metre-grid line read back from the frame.
#include <cmath>
#include <cstring>
#include <string>

#include "client/editor/editor.h"
#include "client/editor/editor_overlay.h"
#include "client/scene/gamerenderer.h"
#include "client/scene_test_support.h"
#include "client/render/texturemanager.h"
#include "platform/os_window.h"
#include "common/objectlibrary/objectlibrary.h"
#include "harness/game_globals.h"

namespace {
// Draws editor output on a live GL device and checks the pixels that come back. One test renders
// the overlay into a 160 by 90 window and compares a grid line with a colour worked out through
// the two sRGB helpers. The other builds the entities panel's atlas, reads the texture back and
// counts changed pixels cell by cell. Both call R().Init() before drawing, and the teardown calls
// Release ahead of the base fixture's own.
class EditorPixels : public scenetest::SceneTest, public bm2test::GameGlobals {
 protected:
  EditorPixels() {
    windowWidth = 160;
    windowHeight = 90;
  }
  void TearDown() override {
    Release();
    SceneTest::TearDown();
  }
};

float SRGBToLinear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }
float LinearToSRGB(float c) { return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f; }
}  // namespace

TEST_F(EditorPixels, AMetreLineCarriesTheGridColourBlendedOverTheMap) {
  Render::SetDefaultFramebufferSize(160, 90);
  R().Init();
  R().mapInfo.width = 20;
  R().mapInfo.height = 20;
  g_OSWindow.clientWidth = 160;
  g_OSWindow.clientHeight = 90;
  Editor* editor = new Editor();
  editor->viewScale = 4.0f;  // 4 pixels a metre: only the metre grid
  editor->UpdateCamera();
  Render::SetViewport(0, 0, 160, 90);
  Render::Clear(3, 0xFF000000u);
  editor->RenderOverlay();
  const std::vector<uint8_t> rgba = rendertest::ReadRGBA(160, 90);
  delete editor;
  // x = 0 lies between columns 79 and 80; z = -0.5 m is row 47 (between two lines of constant z).
  const uint32_t line = rendertest::PixelAt(rgba, 160, 80, 47);
  // Two pixels right of the line is half a metre at this scale, so this column shows the ground
  // between two lines.
  const uint32_t ground = rendertest::PixelAt(rgba, 160, 82, 47);
  const int red = int(line >> 24), green = int((line >> 16) & 0xFF), blue = int((line >> 8) & 0xFF);
  // Grey 50 taken to linear, blended at alpha 127 over black, stored in the sRGB window.
  const int expected = int(std::lround(255.0f * LinearToSRGB(SRGBToLinear(50.0f / 255.0f) * 127.0f / 255.0f)));
  // Works out to 34: 50/255 is about 0.0319 in linear light, 0.0159 after alpha, and that encodes
  // back to 34. Blending the sRGB bytes directly would give about 25, outside the tolerance.
  EXPECT_NEAR(red, expected, 2) << std::hex << line;
  EXPECT_EQ(red, green);
  EXPECT_EQ(red, blue);
  EXPECT_LT(int(ground >> 24), red) << std::hex << ground;
}

TEST_F(EditorPixels, TheEntitiesAtlasShowsAModelThumbnailAndKeepsModelLessCellsGrey) {
  R().Init();
  Own(new ObjectLibrary(), g_ObjectLibrary)->Load();
  std::vector<uint8_t> rgb;
  int32_t w = 0, h = 0;
  int32_t crate = 0, door = 0, trigger = 0;
  {
    EntitiesPanel panel;
    panel.Init();
    ASSERT_NE(panel.atlasTexture, 0u);
    w = panel.atlasWidth;
    h = panel.atlasHeight;
    rgb.assign(size_t(w) * size_t(h) * 3, 7);
    Render::BindTexture(0, TEXKIND_2D, g_TextureManager.GetTexture(panel.atlasTexture).glName);
    // Rows are packed at three bytes a pixel; GL's default alignment of 4 could pad them and write
    // past the buffer.
    g_GL.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    g_GL.glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    // Pixels of a cell away from the clear grey (sRGB 0x7C as linear, in 5-6-5 bits).
    auto differing = [&](const char* name) {
      for (const EntitiesPanel::sEntry* e : panel.entries) {
        if (strcmp(e->name, name) != 0) continue;
        const int32_t x0 = int32_t(e->uvRect[0] * float(w) + 0.5f), y0 = int32_t(e->uvRect[1] * float(h) + 0.5f);
        int32_t n = 0;
        for (int32_t y = y0; y < y0 + 128; ++y)
          for (int32_t x = x0; x < x0 + 128; ++x) {
            const uint8_t* p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
            n += std::abs(int(p[0]) - 51) > 6 || std::abs(int(p[1]) - 51) > 6 || std::abs(int(p[2]) - 51) > 6;
          }
        return n;
      }
      ADD_FAILURE() << "no entry " << name;
      // A missing entry fails the checks below too, since -1 is neither above a threshold nor 0.
      return -1;
    };
    crate = differing("Crate");
    door = differing("Door Wood");
    trigger = differing("Trigger");
    // The counts are kept outside the block so that the panel is gone before the object library is
    // deleted.
    panel.Clear();
    EXPECT_EQ(panel.atlasTexture, 0u);
  }
  Delete(g_ObjectLibrary);
  EXPECT_GT(crate, 128 * 128 / 4) << "the crate fills much of its cell";
  EXPECT_GT(door, 300) << "a thin door seen from above";
  EXPECT_EQ(trigger, 0) << "no model: the cell keeps the clear grey";
  EXPECT_FALSE(Render::CheckGLError(__FILE__, __LINE__));
}
