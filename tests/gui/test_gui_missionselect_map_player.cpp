// The mission cards' small maps line up with the game: each picture shows the
// whole terrain as the game's own camera looks down on it (its right and up
// on the screen), centred, the map's aspect kept, so a deploy spot, a rescue
// zone, a hostage or a hostile sits on the card where the map file puts it.
// Checked for the sample mission through the real mission select, and for
// every shipped map on its picture file.
#include <gtest/gtest.h>
#include <stb_image.h>
#include <tinyxml2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "client/gui/gui_item.h"
#include "client/gui/guimanager.h"
#include "client/gui/screens/gamegui.h"
#include "client/render/camera.h"
#include "gui/gui_driver.h"
#include "harness/bm2_test.h"

namespace {
using guitest::Near;

// The cards' legend (tools/maps/make_thumbnails.py).
constexpr uint32_t kDeploy = 0x3C78E0, kRescue = 0x40A060, kHostage = 0xE0D060, kHostile = 0xD04040;

struct sFeature {
  float x, z;
  uint32_t colour;
  std::string what;
};

// The map's terrain size and the features a card must show, read from its file.
struct sMapFeatures {
  float width = 0, depth = 0;
  std::vector<sFeature> features;
};

sMapFeatures ReadMap(const std::string& path) {
  sMapFeatures out;
  tinyxml2::XMLDocument doc;
  if (doc.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) return out;
  const tinyxml2::XMLElement* root = doc.FirstChildElement("Map");
  const tinyxml2::XMLElement* terrain = root ? root->FirstChildElement("Terrain") : nullptr;
  if (!terrain) return out;
  out.width = terrain->FloatAttribute("widthMeters");
  out.depth = terrain->FloatAttribute("heightMeters");
  const tinyxml2::XMLElement* list = root->FirstChildElement("Entities");
  std::vector<sFeature> hostages, hostiles;
  for (const tinyxml2::XMLElement* e = list ? list->FirstChildElement("Entity") : nullptr; e;
       e = e->NextSiblingElement("Entity")) {
    const char* t = e->Attribute("template");
    float x = 0, y = 0, z = 0;
    if (!t || std::sscanf(e->Attribute("pos") ? e->Attribute("pos") : "", "%f %f %f", &x, &y, &z) != 3) continue;
    if (!strcmp(t, "Deploy Slot")) out.features.push_back({x, z, kDeploy, "deploy spot"});
    if (!strcmp(t, "Rescue Zone")) out.features.push_back({x, z, kRescue, "rescue zone"});
    if (!strcmp(t, "Hostage") || !strncmp(t, "VIP", 3)) hostages.push_back({x, z, kHostage, t});
    if (!strncmp(t, "Hostile", 7) || !strncmp(t, "Grunt", 5)) hostiles.push_back({x, z, kHostile, t});
  }
  // A hostile right beside a hostage shares her marker: only the clear ones.
  for (const sFeature& h : hostiles)
    if (std::none_of(hostages.begin(), hostages.end(),
                     [&](const sFeature& g) { return std::hypot(g.x - h.x, g.z - h.z) < 2.0f; }))
      out.features.push_back(h);
  out.features.insert(out.features.end(), hostages.begin(), hostages.end());
  return out;
}

// Where a ground point lands in a picture of w x h of the whole terrain as
// the game camera shows it: offsets from the picture's centre, x to the
// right and y up.
struct sCardProjection {
  float rightX = 0, rightZ = 0, upX = 0, upZ = 0, scale = 0;
  sCardProjection(float width, float depth, float w, float h) {
    Camera camera;
    camera.SetDefaults();
    camera.Update(0);
    Vector3 forward, up, left;
    camera.GetBasisVectors(nullptr, &forward, &up, &left);
    rightX = -left.x, rightZ = -left.z, upX = up.x, upZ = up.z;
    // The ground's extent along the screen's axes.
    const float across = std::fabs(rightX) * width + std::fabs(rightZ) * depth;
    const float along = std::fabs(upX) * width + std::fabs(upZ) * depth;
    scale = std::min(w / across, h / along);
  }
  void Offset(float x, float z, float* dx, float* dy) const {
    *dx = (x * rightX + z * rightZ) * scale;
    *dy = (x * upX + z * upZ) * scale;
  }
};

TEST(MissionSelectMap, EveryShippedCardShowsItsSpotsZonesAndPeopleWhereTheGameCameraSeesThem) {
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(bm2test::SourceDir() + "/data/maps")) {
    if (entry.path().extension() != ".xml") continue;
    const std::string name = entry.path().stem().string();
    SCOPED_TRACE(name);
    const sMapFeatures map = ReadMap(entry.path().string());
    ASSERT_GT(map.width, 0.0f);
    ASSERT_FALSE(map.features.empty());
    const std::string png = bm2test::SourceDir() + "/data/maps/" + name + "_thumb.png";
    int w = 0, h = 0, n = 0;
    uint8_t* rgb = stbi_load(png.c_str(), &w, &h, &n, 3);
    ASSERT_NE(rgb, nullptr) << png;
    const sCardProjection card(map.width, map.depth, float(w), float(h));
    for (const sFeature& f : map.features) {
      float dx = 0, dy = 0;
      card.Offset(f.x, f.z, &dx, &dy);
      const int px = int(std::floor(float(w) * 0.5f + dx)), py = int(std::floor(float(h) * 0.5f - dy));
      ASSERT_TRUE(px >= 0 && py >= 0 && px < w && py < h) << f.what << " at " << f.x << " " << f.z;
      const uint8_t* p = &rgb[(size_t(py) * size_t(w) + size_t(px)) * 3];
      const uint32_t c = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
      EXPECT_TRUE(Near(c, f.colour, 8)) << f.what << " at " << f.x << " " << f.z << ": pixel " << px << " " << py
                                        << " is " << std::hex << c << ", not " << f.colour;
    }
    stbi_image_free(rgb);
    ++checked;
  }
  EXPECT_GE(checked, 8);
}

TEST(MissionSelectMap, TheSampleHouseCardShowsItsSpotsZoneAndHostageWhereTheGameCameraSeesThem) {
  if (!bm2test::HaveDisplay()) GTEST_SKIP() << "no display";
  guitest::GameDriver driver;
  driver.lowCostShading = true;
  // Large enough for a metre of the sample house to cover two pixels of its card.
  ASSERT_TRUE(driver.Start(640, 480)) << driver.Log();
  ASSERT_TRUE(driver.ToMenus());
  ASSERT_TRUE(driver.Click("Menu_Main_Play"));
  driver.MoveTo(2, 2);
  driver.Frames(3);
  ASSERT_TRUE(g_GameGUI->IsItemShown("Menu_MissionSelect"));
  GUI::Item* card = driver.Find("data/maps/sample_house.xml");
  ASSERT_NE(card, nullptr);
  const GUI::Item* thumb = card->FindChild("#MapThumbnail");
  ASSERT_NE(thumb, nullptr);

  const sMapFeatures map = ReadMap(bm2test::SourceDir() + "/data/maps/sample_house.xml");
  const sCardProjection projection(map.width, map.depth, float(thumb->sizeX), float(thumb->sizeY));
  int deploy = 0, hostage = 0, rescue = 0;
  for (const sFeature& f : map.features) {
    if (f.colour == kHostile) continue;  // a few pixels across at this size
    float dx = 0, dy = 0, wx = 0, wy = 0;
    projection.Offset(f.x, f.z, &dx, &dy);
    g_GUIManager->GUIToWindow(thumb->position[0] + dx, thumb->position[1] + dy, &wx, &wy);
    const uint32_t c = driver.Pixel(int(std::floor(wx)), driver.height - 1 - int(std::floor(wy)));
    EXPECT_TRUE(Near(c, f.colour, 48)) << f.what << " at " << f.x << " " << f.z << " shows " << std::hex << c;
    deploy += f.colour == kDeploy;
    hostage += f.colour == kHostage;
    rescue += f.colour == kRescue;
  }
  EXPECT_EQ(deploy, 4);
  EXPECT_EQ(hostage, 1);
  EXPECT_EQ(rescue, 1);
}

}  // namespace
