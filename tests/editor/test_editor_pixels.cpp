// The overlay on a real device: a metre-grid line read back from the frame.
#include <cmath>

#include "client/editor/editor.h"
#include "client/editor/editor_overlay.h"
#include "client/scene/gamerenderer.h"
#include "client/scene_test_support.h"
#include "common/kernel/os_window.h"

namespace {
class EditorPixels : public scenetest::SceneTest {
 protected:
  EditorPixels() {
    windowWidth = 160;
    windowHeight = 90;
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
  const uint32_t ground = rendertest::PixelAt(rgba, 160, 82, 47);
  const int red = int(line >> 24), green = int((line >> 16) & 0xFF), blue = int((line >> 8) & 0xFF);
  // Grey 50 taken to linear, blended at alpha 127 over black, stored in the sRGB window.
  const int expected = int(std::lround(255.0f * LinearToSRGB(SRGBToLinear(50.0f / 255.0f) * 127.0f / 255.0f)));
  EXPECT_NEAR(red, expected, 2) << std::hex << line;
  EXPECT_EQ(red, green);
  EXPECT_EQ(red, blue);
  EXPECT_LT(int(ground >> 24), red) << std::hex << ground;
}
