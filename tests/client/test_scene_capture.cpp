// Screenshots (the framebuffer on top read on the frame thread, written by
// the worker) and the map thumbnail (viewport, passes, golden), under Mesa.
#include <gtest/gtest.h>
#include <stb_image.h>
#include <unistd.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "client/entities/entity_client.h"
#include "client/entities/wall_client.h"
#include "client/render/renderinstance.h"
#include "client/render/texturemanager.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_internal.h"
#include "client/scene/screenshots.h"
#include "common/cvm/modellibrary.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/entitytype/entitytype.h"
#include "services/tuningtool.h"
#include "harness/golden.h"
#include "render/render_test_support.h"

namespace {
// Checks two image writers by reading their PNG files back and comparing pixels, log text and
// refusals. Screenshots are asynchronous: a capture is queued while its framebuffer is bound, and
// the tests wait for the pending ones before they open a file. The thumbnail tests build a small
// scene by hand from cubes linked into a list, save it, and look up ground points in the result.
// PNG rows run top first while GL rows run bottom first, so both halves flip rows when they
// compare.
bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A PNG file as RGB rows top first; empty when it does not load.
std::vector<uint8_t> LoadRGB(const std::string& path, int* w, int* h) {
  int channels = 0;
  // The 3 forces RGB output whatever the file holds; channels only receives the file's own count.
  // On failure data is null and out stays empty, which callers detect by size or by the zeroes
  // they put in w and h.
  uint8_t* data = stbi_load(path.c_str(), w, h, &channels, 3);
  std::vector<uint8_t> out;
  if (data) out.assign(data, data + size_t(*w) * size_t(*h) * 3u);
  stbi_image_free(data);
  return out;
}

// ---------------------------------------------------------------------------
// Screenshots

class Screenshot : public rendertest::EngineTest {};

// A mirrored or shifted image must not pass, so every row gets its own red and green and every
// column its own blue.
TEST_F(Screenshot, DistinctRowsReadBackTopRowFirstAfterTheWorkerWritesThem) {
  const int W = 64, H = 48;
  rendertest::Target t = rendertest::PushTarget("shotTarget", W, H, TEXFMT_RGBA8);
  // GL row y (bottom first) in its own colour.
  std::vector<uint8_t> rows(size_t(W) * H * 4);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      uint8_t* p = &rows[(size_t(y) * W + x) * 4];
      // None of these wraps within 64 x 48: red ends at 47 * 5 = 235, green at 255 - 141 = 114 and
      // blue at 63 * 2 = 126.
      p[0] = uint8_t(y * 5), p[1] = uint8_t(255 - y * 3), p[2] = uint8_t(x * 2), p[3] = 255;
    }
  g_TextureManager.UploadSubImage(t.texture, 0, 0, 0, W, H, rows.data());
  const std::string path = bm2test::TempDir() + "/rows.png";
  ASSERT_TRUE(ScreenCapture(path.c_str())) << log.Text();
  // The target is popped before the wait, so the file can only be right if the pixels were read
  // during the call above.
  Render::PopFrameBuffer();
  ScreenCapture_WaitPending();
  EXPECT_EQ(ScreenCapture_Pending(), 0);
  EXPECT_TRUE(log.Has("Screenshot written to " + path + ".\n")) << log.Text();

  int w = 0, h = 0;
  const std::vector<uint8_t> png = LoadRGB(path, &w, &h);
  ASSERT_EQ(w, W);
  ASSERT_EQ(h, H);
  int wrong = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const uint8_t* p = &png[(size_t(y) * W + x) * 3];
      // PNG row 0 is compared with GL row 47, the last one uploaded.
      const uint8_t* g = &rows[(size_t(H - 1 - y) * W + x) * 4];
      wrong += p[0] != g[0] || p[1] != g[1] || p[2] != g[2];
    }
  EXPECT_EQ(wrong, 0);
  // No temporary file may stay beside the finished one.
  EXPECT_FALSE(Exists(path + ".tmp"));
}

// No target is pushed here, so the capture meets the default framebuffer, whose width was just set
// to 0.
TEST_F(Screenshot, AFramebufferOfWidthZeroGivesTheErrorAndNoFile) {
  Render::SetDefaultFramebufferSize(0, 48);
  const std::string path = bm2test::TempDir() + "/none.png";
  EXPECT_FALSE(ScreenCapture(path.c_str()));
  ScreenCapture_WaitPending();
  EXPECT_FALSE(Exists(path));
  EXPECT_EQ(log.Count("[Error] ScreenCapture(): cannot read framebuffer!\n"), 1) << log.Text();
  // Gives the default framebuffer a usable size again, since the setting belongs to the renderer
  // and not to this test.
  Render::SetDefaultFramebufferSize(64, 64);
}

// Three captures stay below the four that may wait, so each must be accepted and each file must be
// complete after a single wait.
TEST_F(Screenshot, WaitingForPendingCapturesCompletesEveryFile) {
  rendertest::Target t = rendertest::PushTarget("shotTarget", 320, 180, TEXFMT_RGBA8);
  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i) {
    paths.push_back(bm2test::TempDir() + "/pending" + std::to_string(i) + ".png");
    EXPECT_TRUE(ScreenCapture(paths.back().c_str()));
  }
  Render::PopFrameBuffer();
  ScreenCapture_WaitPending();
  for (const std::string& p : paths) {
    int w = 0, h = 0;
    // A file that is missing or does not load gives size 0 instead of 172800.
    EXPECT_EQ(LoadRGB(p, &w, &h).size(), 320u * 180u * 3u) << p;
    EXPECT_TRUE(log.Has("Screenshot written to " + p + ".\n")) << p;
  }
}

TEST_F(Screenshot, AFifthCaptureWhileFourWaitIsDroppedWithAWarning) {
  const int W = 1024, H = 1024;
  rendertest::Target t = rendertest::PushTarget("shotTarget", W, H, TEXFMT_RGBA8);
  // Noise takes the encoder far longer than the read: the queue fills.
  std::vector<uint8_t> noise(size_t(W) * H * 4);
  uint32_t x = 12345;
  // A fixed seed makes the same noise on every run; the top byte is taken because the low bits of
  // such a generator repeat quickly.
  for (uint8_t& b : noise) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
  g_TextureManager.UploadSubImage(t.texture, 0, 0, 0, W, H, noise.data());
  int queued = 0;
  for (int i = 0; i < 8; ++i) queued += ScreenCapture((bm2test::TempDir() + "/flood" + std::to_string(i) + ".png").c_str());
  Render::PopFrameBuffer();
  ScreenCapture_WaitPending();
  // The exact number depends on how many captures the worker takes out during the loop. Four fit
  // even if it takes none, and at least one of the eight must be refused.
  EXPECT_GE(queued, 4);
  EXPECT_LT(queued, 8);
  // Accepted and refused captures must add up to eight: one warning for each refusal, one written
  // file for each acceptance.
  EXPECT_EQ(log.Count("is dropped"), 8 - queued) << log.Text();
  EXPECT_EQ(log.Count("Screenshot written to"), queued);
}

// ---------------------------------------------------------------------------
// The thumbnail's viewport

TEST(ThumbnailViewport, KeepsTheMapsAspectCentredInTheImage) {
  // The smaller of the two scales wins and the rest is split evenly. For 40 x 40, 280 / 40 = 7 is
  // below 512 / 40 = 12.8, giving 280 x 280 at x = (512 - 280) / 2 = 116. For 80 x 20 the width
  // limits at 6.4, giving 512 x 128 at y = 76.
  struct Case {
    float w, d;
    int32_t x, y, width, height;
  } cases[] = {
      {40, 40, 116, 0, 280, 280},
      {80, 20, 0, 76, 512, 128},
      {48, 40, 88, 0, 336, 280},  // the sample house
      {512, 280, 0, 0, 512, 280},
  };
  for (const Case& c : cases) {
    int32_t v[4];
    ASSERT_TRUE(Thumbnail_Viewport(c.w, c.d, v));
    EXPECT_EQ(v[0], c.x) << c.w << " x " << c.d;
    EXPECT_EQ(v[1], c.y) << c.w << " x " << c.d;
    EXPECT_EQ(v[2], c.width) << c.w << " x " << c.d;
    EXPECT_EQ(v[3], c.height) << c.w << " x " << c.d;
  }
  // Starts from ones so that the zero width at the end shows a refusal clears the output and does
  // not leave it untouched.
  int32_t v[4] = {1, 1, 1, 1};
  EXPECT_FALSE(Thumbnail_Viewport(0, 40, v));
  EXPECT_FALSE(Thumbnail_Viewport(40, 0, v));
  EXPECT_EQ(v[2], 0);
}

// ---------------------------------------------------------------------------
// The thumbnail of a small map

constexpr const char* kCube = "data/models/fx/cube.cvm";

// Holds a 40 x 24 m map centred on the origin. Place() adds cubes to it, Load() reads the saved
// image and PixelOf() finds where a ground point landed.
class Thumbnail : public rendertest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    g_GameRenderer = new SceneRenderer;
    R().Init();
    R().sceneSource.fixed = true;
    // The renderer walks the fixture's own list, so a cube takes part once Place() has linked it
    // into head.
    R().sceneSource.entities = &head;
    R().mapInfo.width = 40;
    R().mapInfo.height = 24;
    wall.physicsFlags = PHYSICS_ANY | PHYSICS_SOLID;
    crate.physicsFlags = PHYSICS_ANY | PHYSICS_USABLE_COVER;
    hidden.physicsFlags = PHYSICS_ANY | PHYSICS_BLOCKS_MOVEMENT;
    hidden.hideInGame = true;
  }
  void TearDown() override {
    // Entities go first, while the renderer holding their render instances still exists.
    entities.clear();
    delete g_GameRenderer;
    g_GameRenderer = nullptr;
    TuningTool_ClearAll();
    CModelLibrary::UnloadAll();
    EngineTest::TearDown();
  }
  SceneRenderer& R() { return *SceneRenderer_Get(); }

  // A cube of the template at a place, `scale` metres from its centre to a side.
  void Place(Entity_Template* tmpl, const Vector3& at, float scale) {
    entities.emplace_back(tmpl->GetEntityType()->clientFactory(tmpl, false));
    Entity_Client* e = entities.back().get();
    e->entityTemplate = tmpl;
    e->SetTransform(scale, at, Matrix3());
    e->clientNode.LinkAtEnd(&head);
    sRenderObject3D d;
    strcpy(d.model, kCube);
    descriptions.push_back(d);
    e->renderInstances.Add(R().AddRenderInstance(&descriptions.back()));
  }
  // The written thumbnail as RGBA rows bottom first (as the golden helper reads them).
  std::vector<uint8_t> Load(const std::string& path) {
    int w = 0, h = 0;
    const std::vector<uint8_t> rgb = LoadRGB(path, &w, &h);
    std::vector<uint8_t> out;
    // A wrong size and a failed load both return empty, so callers need a single check.
    if (w != kThumbnailWidth || h != kThumbnailHeight) return out;
    out.resize(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t* s = &rgb[(size_t(h - 1 - y) * w + x) * 3];
        uint8_t* d = &out[(size_t(y) * w + x) * 4];
        // The file is loaded without alpha, so 255 is filled in; black background then compares as
        // 0x000000FF.
        d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
      }
    return out;
  }
  // The thumbnail pixel (bottom first) of a ground point: east to the right
  // and south up, as the game's camera shows the map.
  static void PixelOf(const Vector3& p, int* x, int* y) {
    int32_t v[4];
    // Must repeat the map size from SetUp(). For x = -8 the point lies (-8 + 20) / 40 = 0.3 across
    // the viewport; for z = -4 it lies (12 + 4) / 24 = 2/3 up, above the middle.
    Thumbnail_Viewport(40, 24, v);
    *x = v[0] + int((p.x + 20.0f) / 40.0f * float(v[2]));
    *y = v[1] + int((12.0f - p.z) / 24.0f * float(v[3]));
  }

  LinkedList<Entity_Client>::sHead head;
  std::vector<std::unique_ptr<Entity_Client>> entities;
  // A deque, because AddRenderInstance() is given a pointer to the newest element and push_back
  // must not move the earlier ones.
  std::deque<sRenderObject3D> descriptions;
  Wall_Template wall;
  Entity_Template crate, hidden;
};

TEST_F(Thumbnail, AWhiteWallAndACrateInGreyLinesMatchTheGoldenAndHiddenOnesStayOut) {
  Place(&wall, Vector3(-8, 1, 0), 3.0f);
  Place(&crate, Vector3(10, 1, -4), 2.0f);
  Place(&hidden, Vector3(10, 1, 7), 2.0f);
  const std::string path = bm2test::TempDir() + "/thumb.png";
  ASSERT_TRUE(SaveMapThumbnail(path.c_str())) << log.Text();
  // Remembered to show below that a second save draws into the same texture.
  const uint32_t target = R().state->thumbnailTexture;
  EXPECT_NE(target, 0u);
  const std::vector<uint8_t> image = Load(path);
  ASSERT_FALSE(image.empty());
  EXPECT_TRUE(bm2test::MatchesGolden("tests/client/golden/thumbnail_small_map.png", image.data(), kThumbnailWidth,
                                     kThumbnailHeight, 2, 0.002));
  int x = 0, y = 0;
  PixelOf(Vector3(-8, 0, 0), &x, &y);
  EXPECT_EQ(rendertest::PixelAt(image, kThumbnailWidth, x, y), 0xFFFFFFFFu) << "the wall is filled white";
  PixelOf(Vector3(10, 0, 7), &x, &y);
  EXPECT_EQ(rendertest::PixelAt(image, kThumbnailWidth, x, y), 0x000000FFu) << "the hidden entity is not drawn";
  int grey = 0, greyInTheTopHalf = 0, hiddenDrawn = 0;
  for (int py = 0; py < kThumbnailHeight; ++py)
    for (int px = 0; px < kThumbnailWidth; ++px) {
      const uint32_t c = rendertest::PixelAt(image, kThumbnailWidth, px, py);
      grey += c == 0x959595FFu;
      // Rows are bottom first here, so the top half is the higher py.
      greyInTheTopHalf += c == 0x959595FFu && py >= kThumbnailHeight / 2;
      int hx = 0, hy = 0, hx2 = 0, hy2 = 0;
      // Opposite corners of the hidden cube, 2 m either side of (10, 7). Since py falls as z
      // grows, the first corner has the larger y, hence the min and max below.
      PixelOf(Vector3(8, 0, 5), &hx, &hy);
      PixelOf(Vector3(12, 0, 9), &hx2, &hy2);
      const int lx = std::min(hx, hx2), ux = std::max(hx, hx2), ly = std::min(hy, hy2), uy = std::max(hy, hy2);
      hiddenDrawn += px >= lx && px <= ux && py >= ly && py <= uy && c != 0x000000FFu;
    }
  EXPECT_GT(grey, 20) << "the crate's outline in grey";
  // The crate stands south of the middle: at the top, as the game's camera shows it.
  EXPECT_EQ(greyInTheTopHalf, grey);
  // Any pixel in that square other than black counts, so a stray outline would fail as well as a
  // filled face.
  EXPECT_EQ(hiddenDrawn, 0);

  // The state is back and the target is reused.
  EXPECT_EQ(g_RenderState.depthTest, 1);
  EXPECT_EQ(g_RenderState.depthWrite, 1);
  ASSERT_TRUE(SaveMapThumbnail(path.c_str()));
  EXPECT_EQ(R().state->thumbnailTexture, target);
  EXPECT_FALSE(log.Has("[Error")) << log.Text();
}

// The refusal has to come before any drawing: no file appears and the target texture is not even
// created.
TEST_F(Thumbnail, AMapWithoutAreaGetsNoThumbnailAndALogLine) {
  R().mapInfo.width = 0;
  const std::string path = bm2test::TempDir() + "/flat.png";
  EXPECT_FALSE(SaveMapThumbnail(path.c_str()));
  EXPECT_FALSE(Exists(path));
  EXPECT_TRUE(log.Has("[Error] SaveMapThumbnail(): the map has no area")) << log.Text();
  EXPECT_EQ(R().state->thumbnailTexture, 0u);
}
}  // namespace
