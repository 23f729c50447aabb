// Every shipped mission entered from the menus through the real client and
// server in one small window, one after the other: its map is drawn (many
// colours, not the clear colour), its buildings' floors where the map lays
// them, and the frame is kept as a PNG under the test runs' folder,
// screenshots/<mission>.png, so a look at each map is at hand after a run.
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "client/entities/floor_client.h"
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


// Window pixel (top row first) of a ground point as the main camera draws it.
bool ToPixel(const Camera& camera, float x, float z, int* px, int* py) {
  const Matrix4 m = camera.projection * camera.view;
  float clip[4];
  for (int k = 0; k < 4; ++k) clip[k] = m.m[4 * k] * x + m.m[4 * k + 2] * z + m.m[4 * k + 3];
  if (!(clip[3] > 0.0f)) return false;
  *px = int((clip[0] / clip[3] + 1.0f) * 0.5f * float(kWidth));
  *py = int((1.0f - (clip[1] / clip[3] + 1.0f) * 0.5f) * float(kHeight));
  return *px >= 0 && *py >= 0 && *px < kWidth && *py < kHeight;
}

// The floors' tiles are a light beige, the grass green.
bool Tiled(uint32_t c) {
  const int r = int(c >> 16 & 0xFF), g = int(c >> 8 & 0xFF), b = int(c & 0xFF);
  return r >= g && r > b && r >= 48;
}
bool Grass(uint32_t c) {
  const int r = int(c >> 16 & 0xFF), g = int(c >> 8 & 0xFF), b = int(c & 0xFF);
  return g > r + 8 && g > b;
}

// A closed floor polygon in map coordinates, without its closing point.
std::vector<Vector3> Outline(const Floor_Client* floor) {
  std::vector<Vector3> out;
  const sPolyShape* shape = floor->polyShape;
  if (!shape || !shape->IsClosed()) return out;
  for (int32_t i = 0; i + 1 < shape->points.Count(); ++i)
    out.push_back(shape->points[i] + floor->GetPosition());
  return out;
}

// The point and the ground `margin` around it on the four sides are inside the outline.
bool WellInside(const std::vector<Vector3>& outline, float x, float z, float margin) {
  for (const Vector3& p : {Vector3(x, 0, z), Vector3(x - margin, 0, z), Vector3(x + margin, 0, z),
                           Vector3(x, 0, z - margin), Vector3(x, 0, z + margin)})
    if (!Math_PointInPolygonXZ(p, outline.data(), int(outline.size()))) return false;
  return true;
}

// The picture's floors: the ground inside each closed floor polygon shows
// its tiles, and where a floor is placed outside every polygon (a floor
// entity's place is the map's origin, its polygon wherever the building
// is) nothing of the floor shows.
void ExpectFloorsWhereTheMapLaysThem(const guitest::GameDriver& driver, const Camera& camera) {
  std::vector<std::vector<Vector3>> outlines;
  for (Floor_Client* f = LinkedList<Floor_Client>::ClassList().FirstOwner(); f; f = f->listNode.NextOwner())
    if (!Outline(f).empty()) outlines.push_back(Outline(f));
  for (const std::vector<Vector3>& outline : outlines) {
    float x0 = outline[0].x, x1 = x0, z0 = outline[0].z, z1 = z0;
    for (const Vector3& p : outline)
      x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), z0 = std::min(z0, p.z), z1 = std::max(z1, p.z);
    // A point a metre, away from the walls; people and furniture cover a few.
    int seen = 0, tiled = 0;
    for (float x = x0 + 0.5f; x < x1; x += 1.0f)
      for (float z = z0 + 0.5f; z < z1; z += 1.0f) {
        int px = 0, py = 0;
        if (!WellInside(outline, x, z, 0.75f) || !ToPixel(camera, x, z, &px, &py)) continue;
        ++seen;
        tiled += Tiled(driver.Pixel(px, py));
      }
    ASSERT_GT(seen, 10) << "floor at " << x0 << " " << z0;
    EXPECT_GE(tiled * 10, seen * 8) << "floor from (" << x0 << ", " << z0 << ") to (" << x1 << ", " << z1
                                    << "): " << tiled << " of " << seen << " points tiled";
  }
  for (Floor_Client* f = LinkedList<Floor_Client>::ClassList().FirstOwner(); f; f = f->listNode.NextOwner()) {
    const Vector3 at = f->GetPosition();
    bool nearOne = false;
    for (const std::vector<Vector3>& outline : outlines)
      for (const Vector3& p : {Vector3(at.x - 0.75f, 0, at.z), Vector3(at.x + 0.75f, 0, at.z),
                               Vector3(at.x, 0, at.z - 0.75f), Vector3(at.x, 0, at.z + 0.75f), at})
        nearOne = nearOne || Math_PointInPolygonXZ(p, outline.data(), int(outline.size()));
    int px = 0, py = 0;
    if (nearOne || !ToPixel(camera, at.x, at.z, &px, &py)) continue;
    EXPECT_TRUE(Grass(driver.Pixel(px, py))) << "floor " << f->GetId() << " placed at (" << at.x << ", "
                                             << at.z << ") shows there: " << std::hex << driver.Pixel(px, py);
  }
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
  const std::vector<std::string> missions = guitest::ShippedMissions();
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
    g_GameRenderer->ToggleFogOfWarReveal();
    // The whole map: the camera starts over the deploy spots, lower.
    Camera& camera = client->mainCamera;
    camera.position = camera.basePosition = Vector3(0.0f, camera.moveMax.y, 0.0f);
    for (float* light : SceneRenderer_Get()->ambientLight) light[0] = light[1] = light[2] = 0.6f;
    driver.Frames(2);
    g_GameRenderer->drawGUI = true;
    g_GameRenderer->ToggleFogOfWarReveal();
    ExpectFloorsWhereTheMapLaysThem(driver, camera);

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
