// Every shipped mission entered from the menus through the real client and
// server in one small window, one after the other: its map is drawn (many
// colours, not the clear colour), and the frame is kept as a PNG under the
// test runs' folder, screenshots/<mission>.png, so a look at each map is at
// hand after a run.
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "client/game_client.h"
#include "client/scene/gamerenderer_internal.h"
#include "spine/common.h"
#include "core/globals.h"
#include "common/map/map.h"
#include "gui/gui_driver.h"
#include "harness/bm2_test.h"

namespace {
constexpr int kWidth = 320, kHeight = 180;

void Append(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), size_t(size));
}

// The shipped missions: data/maps/*.xml, by name.
std::vector<std::string> ShippedMissions() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(bm2test::SourceDir() + "/data/maps"))
    if (e.path().extension() == ".xml") names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string ScreenshotFolder() {
  if (const char* runs = getenv("TEST_RUNS")) return std::string(runs) + "/screenshots";
  const char* build = getenv("BM2_BINARY_DIR");
  return std::string(build ? build : ".") + "/test-runs/screenshots";
}
}  // namespace

TEST(MissionScreenshots, EveryShippedMissionDrawsItsMapAndKeepsAPicture) {
  if (!bm2test::HaveDisplay()) GTEST_SKIP() << "no display";
  guitest::GameDriver driver;
  driver.lowCostShading = true;
  driver.antialiasing = 0;
  ASSERT_TRUE(driver.Start(kWidth, kHeight)) << driver.Log();
  ASSERT_TRUE(driver.ToMenus()) << driver.Log();
  const std::vector<std::string> missions = ShippedMissions();
  ASSERT_GE(missions.size(), 7u);
  const std::string folder = ScreenshotFolder();
  GameClient* client = g_GameClient;
  for (const std::string& name : missions) {
    SCOPED_TRACE(name);
    const std::string path = "data/maps/" + name + ".xml";
    client->currentMapIndex = client->FindMap(path.c_str());
    ASSERT_GE(client->currentMapIndex, 0);
    Map* wanted = client->mapList[client->currentMapIndex];
    Game::RestartMap();
    for (int i = 0; i < 300 && !(client->GetState() == GAMECLIENT_STATE_IN_MAP && client->map == wanted); ++i)
      driver.Frame();
    ASSERT_EQ(client->GetState(), GAMECLIENT_STATE_IN_MAP) << driver.Log();
    ASSERT_EQ(client->map, wanted);
    // The map alone, without the deploy screen over it, the fog of war lifted
    // (before the go nobody has seen anything); until the map's own light
    // comes with the play, a plain grey light.
    g_GameRenderer->drawGUI = false;
    g_FogOfWarReveal = 1;
    // The whole map: the camera starts over the deploy spots, lower.
    Camera& camera = client->mainCamera;
    camera.position = camera.basePosition = Vector3(0.0f, camera.moveMax.y, 0.0f);
    for (float* light : SceneRenderer_Get()->ambientLight) light[0] = light[1] = light[2] = 0.6f;
    driver.Frames(2);
    g_GameRenderer->drawGUI = true;
    g_FogOfWarReveal = 0;

    // Drawn: several distinct colours, and the ground over a third of the
    // picture at least (a square map leaves bars of the clear colour).
    const std::vector<uint8_t>& px = driver.backBuffer;
    ASSERT_EQ(px.size(), size_t(kWidth) * kHeight * 4);
    std::set<uint32_t> colours;
    size_t clear = 0;
    const uint32_t black = 0;
    for (size_t i = 0; i < px.size(); i += 4) {
      const uint32_t c = uint32_t(px[i]) << 16 | uint32_t(px[i + 1]) << 8 | px[i + 2];
      colours.insert(c >> 2 & 0x3F3F3F);  // near shades as one
      clear += c == black;
    }
    EXPECT_GE(colours.size(), 16u) << "a blank picture";
    EXPECT_LT(clear, px.size() / 4 * 2 / 3) << "mostly the clear colour";

    const size_t row = size_t(kWidth) * 4;
    std::vector<uint8_t> topFirst(px.size());
    for (int y = 0; y < kHeight; ++y)
      std::copy_n(&px[row * size_t(kHeight - 1 - y)], row, &topFirst[row * size_t(y)]);
    for (size_t i = 3; i < topFirst.size(); i += 4) topFirst[i] = 255;
    std::string png;
    stbi_write_png_to_func(&Append, &png, kWidth, kHeight, 4, topFirst.data(), int(row));
    const std::string file = folder + "/" + name + ".png";
    ASSERT_TRUE(!png.empty() && bm2test::WriteFile(file, png)) << file;
    std::printf("[ screenshot ] %s: %s\n", name.c_str(), file.c_str());
  }
}
