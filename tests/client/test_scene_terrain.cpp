// The terrain's material library and per-map files: compaction in order of
// first use, the centred resize and wrapping shift, malformed and refused
// files, and under Mesa the index and mask textures of a loaded map.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/editor/editor.h"
#include "client/render/texturemanager.h"
#include "client/scene/terrain_files.h"
#include "client/scene/terrain_materials.h"
#include "core/filemanager.h"
#include "core/globals.h"
#include "core/utils.h"
#include "common/map/map.h"
#include "harness/bm2_test.h"
#include "harness/game_globals.h"
#include "scene_test_support.h"

namespace {
std::string Slurp(const std::string& path) { return bm2test::ReadFile(path); }

std::vector<uint8_t> IndexFile(uint32_t w, uint32_t h, const std::vector<uint8_t>& texels) {
  std::vector<uint8_t> out(8);
  for (int i = 0; i < 4; ++i) out[i] = uint8_t(w >> (8 * i)), out[4 + i] = uint8_t(h >> (8 * i));
  out.insert(out.end(), texels.begin(), texels.end());
  return out;
}

TEST(TerrainFiles, CompactionKeepsTheOrderOfFirstUseAndFoldsTheSurplusIntoTheFirst) {
  std::vector<uint8_t> texels = {7, 2, 7};
  Array<int32_t> used;
  Terrain::CompactIndices(texels.data(), 3, 10, &used);
  EXPECT_EQ(texels, (std::vector<uint8_t>{0, 1, 0}));
  ASSERT_EQ(used.Count(), 2);
  EXPECT_EQ(used[0], 7);
  EXPECT_EQ(used[1], 2);
  // Beyond the library: material 0.
  texels = {12, 3};
  Terrain::CompactIndices(texels.data(), 2, 10, &used);
  EXPECT_EQ(used[0], 0);
  EXPECT_EQ(used[1], 3);
  // 256 distinct values: the last one has no byte left.
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = uint8_t(i);
  Terrain::CompactIndices(all.data(), 256, 256, &used);
  EXPECT_EQ(used.Count(), 255);
  EXPECT_EQ(all[254], 254);
  EXPECT_EQ(all[255], 0);
}

TEST(TerrainFiles, ResizeIsCentredWithIntegerHalvesAndAShiftWrapsOneAxis) {
  // 10 x 10 m to 12 x 8 m: 40 x 40 texels to 48 x 32.
  std::vector<uint8_t> from(40 * 40);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) from[y * 40 + x] = uint8_t(1 + (x + y) % 200);
  std::vector<uint8_t> to(48 * 32, 0);
  Terrain_CopyCentered(from.data(), to.data(), 40, 40, 48, 32, 1);
  EXPECT_EQ(to[0 * 48 + 3], 0);                  // a new column
  EXPECT_EQ(to[0 * 48 + 44], 0);                 // on either side
  EXPECT_EQ(to[0 * 48 + 4], from[4 * 40 + 0]);   // row 0 is the old row 4
  EXPECT_EQ(to[31 * 48 + 43], from[35 * 40 + 39]);

  struct Case {
    float metres;
    int texels;
  } const kOffsets[] = {{0.3f, 1}, {0.125f, 1}, {-0.125f, -1}, {0.1f, 0}, {-0.375f, -2}, {2.0f, 8}};
  for (const Case& c : kOffsets) EXPECT_EQ(Terrain_TexelOffset(c.metres), c.texels) << c.metres;

  const uint8_t image[6] = {1, 2, 3, 4, 5, 6};  // 3 x 2
  uint8_t out[6] = {};
  Terrain_ShiftImage(image, out, 3, 2, 1, 1, 5);  // x wins: rows turn right by one
  EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{3, 1, 2, 6, 4, 5}));
  Terrain_ShiftImage(image, out, 3, 2, 1, -4, 0);  // a true modulo: -4 is -1
  EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{2, 3, 1, 5, 6, 4}));
  Terrain_ShiftImage(image, out, 3, 2, 1, 0, -1);  // rows
  EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{4, 5, 6, 1, 2, 3}));
}

class TerrainFileIO : public scenetest::SceneTest, public bm2test::GameGlobals {
 protected:
  void SetUp() override {
    Defer([] { delete g_Editor; });  // one a test left open
    SceneTest::SetUp();
  }
  void TearDown() override {
    Release();
    Terrain::ResetLayers();
    SceneTest::TearDown();
  }
  std::string Dir() { return bm2test::TempDir() + "/terrain/"; }
};

TEST_F(TerrainFileIO, MalformedIndexFilesAreLoggedAndReadAsAbsent) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int expectW, expectH;
  } const kCases[] = {
      {"short.mat", {1, 0, 0}, 0, 0},
      {"wrong_length.mat", IndexFile(4, 4, std::vector<uint8_t>(15)), 0, 0},
      {"huge_header.mat", IndexFile(0xFFFFFFFFu, 0xFFFFFFFFu, std::vector<uint8_t>(16)), 0, 0},
      {"wrong_size.mat", IndexFile(4, 4, std::vector<uint8_t>(16)), 8, 8},
  };
  for (const Case& c : kCases) {
    const std::string path = rendertest::WriteFixture(c.name, c.bytes);
    int32_t w = -1, h = -1;
    std::unique_ptr<uint8_t[]> texels(Terrain::LoadMaterialsFile(path.c_str(), &w, &h, c.expectW, c.expectH));
    EXPECT_FALSE(texels) << c.name;
    EXPECT_EQ(w, 0);
    EXPECT_TRUE(log.Has(c.name)) << c.name;
  }
  const std::string good = rendertest::WriteFixture("good.mat", IndexFile(2, 2, {1, 2, 3, 4}));
  int32_t w = 0, h = 0;
  std::unique_ptr<uint8_t[]> texels(Terrain::LoadMaterialsFile(good.c_str(), &w, &h, 2, 2));
  ASSERT_TRUE(texels);
  EXPECT_EQ(texels[3], 4);
}

TEST_F(TerrainFileIO, WritesGoThroughATemporaryFileAndTheMaskHeaderIsExact) {
  const std::string dir = Dir();
  bm2test::WriteFile(dir + "map.mat", "old");
  // A failed write (the temporary name is taken by a folder) keeps the old file.
  std::filesystem::create_directories(dir + "map.mat.tmp");
  const uint8_t texels[4] = {0, 1, 0, 1};
  EXPECT_FALSE(Terrain::WriteIndexFile((dir + "map.mat").c_str(), 2, 2, texels));
  EXPECT_EQ(Slurp(dir + "map.mat"), "old");
  EXPECT_TRUE(log.Has("[Error] Terrain::WriteMaterialsFile() failed, cannot create " + dir + "map.mat.\n"));

  ASSERT_TRUE(Terrain::WriteIndexFile((dir + "other.mat").c_str(), 2, 2, texels));
  EXPECT_EQ(Slurp(dir + "other.mat"), std::string("\x02\0\0\0\x02\0\0\0\0\x01\0\x01", 12));

  const uint8_t rgba[8] = {10, 20, 30, 40, 50, 60, 70, 80};  // 2 x 1
  ASSERT_TRUE(Terrain::WriteMaskFile((dir + "mask.tga").c_str(), 2, 1, rgba, true));
  const std::string tga = Slurp(dir + "mask.tga");
  const std::string header("\0\0\x02\0\0\0\0\0\0\0\0\0\x02\0\x01\0\x20\0", 18);
  EXPECT_EQ(tga.substr(0, 18), header);
  EXPECT_EQ(tga.substr(18), std::string("\x1E\x14\x0A\x28\x46\x3C\x32\x50", 8));
}

TEST_F(TerrainFileIO, TheLibraryKeepsEightTexturesRefusesUnsafePathsAndTheLastFileWins) {
  std::string nine;
  for (int i = 0; i < 9; ++i) nine += "<tex file=\"data/textures/terrain/t" + std::to_string(i) + ".dds\"/>";
  const std::string first = rendertest::WriteFixture(
      "a.xml", [&] {
        const std::string x = "<terrain><material name=\"rock\">" + nine +
                              "</material><material name=\"" + std::string(70, 'n') +
                              "\"><tex file=\"../escape.dds\"/><tex file=\"/abs.dds\"/></material>"
                              "<editor_brushes><tex file=\"data/b.dds\"/></editor_brushes></terrain>";
        return std::vector<uint8_t>(x.begin(), x.end());
      }());
  Terrain::LoadMaterialLibrary(first.c_str());
  ASSERT_EQ(Terrain::Library().Count(), 2);
  EXPECT_STREQ(Terrain::Library()[0].name, "rock");
  EXPECT_EQ(Terrain::Library()[0].textureCount, 8);
  EXPECT_STREQ(Terrain::Library()[0].textures[7], "data/textures/terrain/t7.dds");
  EXPECT_STREQ(Terrain::Library()[1].name, "");
  EXPECT_EQ(Terrain::Library()[1].textureCount, 0);
  EXPECT_TRUE(log.Has("[Warning] Terrain::LoadMaterialLibrary"));
  ASSERT_EQ(Terrain::BrushTextures().Count(), 1);

  Terrain::LoadMaterialLibrary("data/terrain/materials.xml");
  ASSERT_EQ(Terrain::Library().Count(), 3);
  EXPECT_STREQ(Terrain::Library()[0].name, "grass");
  int32_t index = -1;
  EXPECT_STREQ(Terrain::GetMaterial("gravel", &index)->name, "gravel");
  EXPECT_EQ(index, 2);
  EXPECT_STREQ(Terrain::GetMaterial("lava", &index)->name, "grass");
  EXPECT_EQ(index, 0);
  EXPECT_TRUE(log.Has("[Error] Terrain::GetMaterial() cannot find material lava\n"));
}

// ---------------------------------------------------------------------------
// Under Mesa

std::vector<uint8_t> Texels(uint32_t id) {
  const sTexture& t = g_TextureManager.GetTexture(id);
  std::unique_ptr<uint8_t[]> p(g_TextureManager.ReadPixels(id));
  if (!p) return {};
  const int channels = TextureManager::GetFormatInfo(t.format).channels;
  return std::vector<uint8_t>(p.get(), p.get() + size_t(t.width) * t.height * channels);
}

TEST_F(TerrainFileIO, AMapKeepsLocalIndicesInGameAndLibraryIndicesInTheEditorAndSavesThemCompacted) {
  Terrain::LoadMaterialLibrary("data/terrain/materials.xml");
  const std::string dir = Dir();
  std::filesystem::create_directories(dir);
  const std::string map = dir + "field.xml";
  Array<char*> names;
  names.Add(Utils::StrDup("gravel"));
  names.Add(Utils::StrDup("dirt"));

  // No files: all material 0, an empty mask.
  Terrain::LoadMapLayers(map.c_str(), 1, 1, names);
  ASSERT_NE(Terrain::indexTexture, 0u);
  EXPECT_EQ(Texels(Terrain::indexTexture), std::vector<uint8_t>(16, 0));
  EXPECT_EQ(Texels(Terrain::maskTexture), std::vector<uint8_t>(64, 0));

  // A 1 x 1 m map: 4 x 4 texels of local 0 (gravel) and 1 (dirt).
  std::vector<uint8_t> local(16, 0);
  local[5] = local[6] = 1;
  local[15] = 9;  // beyond the name list: read as 0
  bm2test::WriteFile(dir + "field.mat", std::string(reinterpret_cast<const char*>(IndexFile(4, 4, local).data()), 24));
  std::vector<uint8_t> mask(16 * 4, 0x80);
  ASSERT_TRUE(Terrain::WriteMaskFile((dir + "field.tga").c_str(), 4, 4, mask.data(), false));
  Terrain::ResetLayers();
  Terrain::LoadMapLayers(map.c_str(), 1, 1, names);
  std::vector<uint8_t> expected = local;
  expected[15] = 0;
  EXPECT_EQ(Texels(Terrain::indexTexture), expected);

  new Editor;
  Terrain::ResetLayers();
  Terrain::LoadMapLayers(map.c_str(), 1, 1, names);
  // Gravel is library 2, dirt 1; the index beyond the names reads as library 0.
  std::vector<uint8_t> library(16, 2);
  library[5] = library[6] = 1;
  library[15] = 0;
  EXPECT_EQ(Texels(Terrain::indexTexture), library);
  EXPECT_EQ(Terrain::Library()[2].usageCount, 13);

  // Saved in order of first use: gravel, dirt, then the grass at the end.
  Terrain::WriteMaterialsFile(map.c_str(), names);
  ASSERT_EQ(names.Count(), 3);
  EXPECT_STREQ(names[0], "gravel");
  EXPECT_STREQ(names[1], "dirt");
  EXPECT_STREQ(names[2], "grass");
  expected[15] = 2;
  EXPECT_EQ(Slurp(dir + "field.mat").substr(8), std::string(reinterpret_cast<const char*>(expected.data()), 16));

  // Resized to 2 x 1 m: 8 x 4 texels, two new columns of material 0 on each side.
  Terrain::ResizeAndWriteMaterials(map.c_str(), 2, 1, names, 1, 1);
  const std::string resized = Slurp(dir + "field.mat");
  ASSERT_EQ(resized.size(), 8u + 32u);
  EXPECT_EQ(resized[8 + 1 * 8 + 2 + 1], 1);  // local texel (1, 1) moved two columns right
  EXPECT_EQ(Slurp(dir + "field.tga").size(), 18u + 32u * 4u);
  for (char* n : names) delete[] n;
}

// A mod's material index the reader refuses (another size than the map's)
// gives way to the copy below it for the rest of the run: one line, no box,
// and the copy below's materials.
TEST_F(TerrainFileIO, AModsRefusedMaterialIndexGivesWayToTheOneBelowForTheRun) {
  nettest::ErrorBoxRecorder boxes;
  Terrain::LoadMaterialLibrary("data/terrain/materials.xml");
  const std::string below = std::string(g_UserFolder) + "/data/maps/mod_index_field.";
  std::filesystem::create_directories(std::string(g_UserFolder) + "/data/maps");
  std::vector<uint8_t> local(16, 0);
  local[5] = local[6] = 1;
  ASSERT_TRUE(Terrain::WriteIndexFile((below + "mat").c_str(), 4, 4, local.data()));
  const std::vector<uint8_t> mask(16 * 4, 0x80);
  ASSERT_TRUE(Terrain::WriteMaskFile((below + "tga").c_str(), 4, 4, mask.data(), false));
  const std::string mod = std::string(g_UserFolder) + "/mods/index";
  const std::vector<uint8_t> other = IndexFile(8, 8, std::vector<uint8_t>(64, 1));
  ASSERT_TRUE(bm2test::WriteFile(mod + "/maps/mod_index_field.mat",
                                 std::string(reinterpret_cast<const char*>(other.data()), other.size())));
  g_FileManager->Init();
  const char* roots[] = {mod.c_str()};
  g_FileManager->AddSearchPaths(roots, 1);
  Array<char*> names;
  names.Add(Utils::StrDup("gravel"));
  names.Add(Utils::StrDup("dirt"));
  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE(load);
    Terrain::ResetLayers();
    Terrain::LoadMapLayers("data/maps/mod_index_field.xml", 1, 1, names);
    ASSERT_NE(Terrain::indexTexture, 0u);
    EXPECT_EQ(Texels(Terrain::indexTexture), local);
  }
  EXPECT_EQ(log.Count("[Warning] Terrain::LoadMapLayers(): the mod "), 1) << log.Text();
  EXPECT_EQ(log.Count("gives " + mod + "/maps/mod_index_field.mat, which is refused: " + below +
                      "mat is read in its place\n"),
            1)
      << log.Text();
  EXPECT_TRUE(boxes.boxes.empty()) << boxes.Texts();
  for (char* n : names) delete[] n;
  std::filesystem::remove(below + "mat");
  std::filesystem::remove(below + "tga");
  std::filesystem::remove_all(mod);
  g_FileManager->Init();
}
// The renderer's start-up hands each listed library file to the library
// entry in listing order: an active mod's copy replaces the game's library,
// and one of garbage above it is told once and leaves the library the copy
// below it read.
TEST_F(TerrainFileIO, EachListedLibraryIsReadInTurnAndAModsRefusedOneLeavesTheOneBelow) {
  nettest::ErrorBoxRecorder boxes;
  const std::string good = std::string(g_UserFolder) + "/mods/moss",
                    bad = std::string(g_UserFolder) + "/mods/junk";
  ASSERT_TRUE(
      bm2test::WriteFile(good + "/terrain/materials.xml",
                         "<terrain><material name=\"moss\"><tex file=\"data/textures/terrain/moss.dds\"/>"
                         "</material></terrain>"));
  ASSERT_TRUE(bm2test::WriteFile(bad + "/terrain/materials.xml", bm2test::Garbage(900, 3)));
  const auto start = [](std::vector<const char*> mods) {
    g_FileManager->Init();
    g_FileManager->AddSearchPaths(mods.data(), int32_t(mods.size()));
    Terrain::ClearMaterialLibrary();
    Array<FileManager::sIndexEntry*> libraries;
    g_FileManager->ListFiles("data/terrain", ".xml", libraries);
    for (FileManager::sIndexEntry* library : libraries) Terrain::LoadMaterialLibrary(library);
  };
  start({good.c_str()});
  ASSERT_EQ(Terrain::Library().Count(), 1);
  EXPECT_STREQ(Terrain::Library()[0].name, "moss");
  start({good.c_str(), bad.c_str()});
  ASSERT_EQ(Terrain::Library().Count(), 1);
  EXPECT_STREQ(Terrain::Library()[0].name, "moss");
  start({});
  EXPECT_STREQ(Terrain::Library()[0].name, "grass");
  EXPECT_EQ(log.Count("[Warning] Terrain::LoadMaterialLibrary(): the mod "), 1) << log.Text();
  EXPECT_EQ(log.Count("gives " + bad + "/terrain/materials.xml, which is refused: " + good +
                      "/terrain/materials.xml is read in its place\n"),
            1)
      << log.Text();
  EXPECT_TRUE(boxes.boxes.empty()) << boxes.Texts();
  std::filesystem::remove_all(good);
  std::filesystem::remove_all(bad);
  g_FileManager->Init();
}

// ---------------------------------------------------------------------------
// The terrain pass on the device

// A 3 x 1 m map of "plain" (one red texture), "bands" (green, then blue) and
// "last" (yellow) in thirds, drawn from above: each material shows its own
// textures whatever the ones before it hold, and the mask paints the layers.
class TerrainPixels : public TerrainFileIO {
 protected:
  static constexpr int kW = 96, kH = 32;
  void SetUp() override {
    TerrainFileIO::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    R().Init();
    R().sceneSource.fixed = true;
    R().sceneSource.entities = &head;
    Terrain::LoadMaterialLibrary("tests/client/fixtures/terrain/layers.xml");
    std::filesystem::create_directories(Dir());
    map = std::make_unique<Map>((Dir() + "thirds.xml").c_str());
    map->terrainWidth = 3;
    map->terrainHeight = 1;
    for (const char* name : {"plain", "bands", "last"}) map->materials.Add(Utils::StrDup(name));
    WriteIndex([](int column) { return column / 4; });
    saveReveal = g_FogOfWarReveal;
    g_FogOfWarReveal = 1;
  }
  void TearDown() override {
    EXPECT_FALSE(log.Has(": error: ")) << log.Text();  // every terrain program compiled
    g_FogOfWarReveal = saveReveal;
    map.reset();
    Terrain::LoadMaterialLibrary("data/terrain/materials.xml");
    TerrainFileIO::TearDown();
  }
  // The index file: the material of each column.
  void WriteIndex(int (*material)(int column)) {
    std::vector<uint8_t> index(12 * 4);
    for (int i = 0; i < 12 * 4; ++i) index[size_t(i)] = uint8_t(material(i % 12));
    bm2test::WriteFile(Dir() + "thirds.mat", std::string(reinterpret_cast<const char*>(IndexFile(12, 4, index).data()),
                                                         8 + index.size()));
  }
  // The mask file: four bytes a texel (B, G, R, A) from a function of the
  // column and the row (row 0 along the map's +z edge).
  void WriteMask(int width, int height, uint32_t (*bgra)(int column, int row)) {
    std::vector<uint8_t> mask(size_t(width) * height * 4);
    for (int i = 0; i < width * height; ++i)
      for (int k = 0; k < 4; ++k) mask[size_t(i) * 4 + size_t(k)] = uint8_t(bgra(i % width, i / width) >> (8 * k));
    ASSERT_TRUE(Terrain::WriteMaskFile((Dir() + "thirds.tga").c_str(), width, height, mask.data(), false));
  }
  // Loads the map into the renderer, unlit unless a sun is given.
  void Load(const sSceneDirectionalLight* sun = nullptr) {
    Terrain::ResetLayers();
    R().OnMapLoaded(R().camera, map.get());
    R().lightingEnabled = sun != nullptr;
    R().dynamicShadowsEnabled = false;
    R().shadowProjectionType = 0;  // the shadow map over the whole map, as the picture is
    R().directionalLight = sun;
    memset(R().ambientLight, 0, sizeof(R().ambientLight));
  }
  std::array<int, 3> At(const std::vector<uint8_t>& pixels, float x, float z = 0.0f) {
    const auto p = scenetest::TerrainPixel(R(), kW, kH, x, z);
    const uint32_t c = rendertest::PixelAt(pixels, kW, p.first, p.second);
    return {int(c >> 24), int(c >> 16 & 0xFF), int(c >> 8 & 0xFF)};
  }
  static bool Is(const std::array<int, 3>& got, int r, int g, int b) {
    return std::abs(got[0] - r) <= 12 && std::abs(got[1] - g) <= 12 && std::abs(got[2] - b) <= 12;
  }

  LinkedList<Entity_Client>::sHead head;
  std::unique_ptr<Map> map;
  uint8_t saveReveal = 0;
};

// The fixture colours as the sRGB textures reach the linear target.
constexpr int kRed[3] = {183, 3, 3}, kGreen[3] = {3, 147, 5}, kBlue[3] = {3, 5, 183}, kYellow[3] = {202, 183, 5};

TEST_F(TerrainPixels, EachMaterialKeepsItsTexturesAndAPaintedLayerShowsOnlyWhereItHasOne) {
  WriteMask(12, 4, [](int, int) { return 0u; });
  Load();
  const sTexture& array = g_TextureManager.GetTexture(Terrain::materialArray);
  EXPECT_EQ(array.layers, 4);
  EXPECT_EQ(Terrain::LayerTable().FirstLayer(2), 3);
  EXPECT_EQ(Terrain::LayerTable().TextureCount(1), 2);
  std::vector<uint8_t> pixels = scenetest::TerrainFromAbove(R(), kW, kH);
  struct Case {
    const char* what;
    float x;
    const int* rgb;
  };
  for (const Case& c : {Case{"plain", -1.0f, kRed}, Case{"bands", 0.0f, kGreen}, Case{"last, after two", 1.0f, kYellow}}) {
    const auto got = At(pixels, c.x);
    EXPECT_TRUE(Is(got, c.rgb[0], c.rgb[1], c.rgb[2])) << c.what << ": " << got[0] << " " << got[1] << " " << got[2];
  }
  // A stroke of layer slot 1 (red in the mask) over all three, in the north
  // half: only "bands" has a second texture, and turns blue there; half
  // strength mixes the two.
  WriteMask(12, 4, [](int column, int row) {
    if (row > 1 || column < 2 || column >= 10) return 0u;
    return column == 5 ? 0x00800000u : 0x00FF0000u;
  });
  Load();
  pixels = scenetest::TerrainFromAbove(R(), kW, kH);
  const float north = 0.125f, south = -0.125f;  // the centres of rows 1 and 2
  const auto painted = At(pixels, 0.125f, north);
  EXPECT_TRUE(Is(painted, kBlue[0], kBlue[1], kBlue[2])) << painted[0] << " " << painted[1] << " " << painted[2];
  EXPECT_TRUE(Is(At(pixels, 0.125f, south), kGreen[0], kGreen[1], kGreen[2]));
  const auto half = At(pixels, -0.125f, north);  // column 5: half green, half blue
  EXPECT_GT(half[1], 30);
  EXPECT_GT(half[2], 30);
  EXPECT_TRUE(Is(At(pixels, -1.0f, north), kRed[0], kRed[1], kRed[2]));
  EXPECT_TRUE(Is(At(pixels, 1.0f, north), kYellow[0], kYellow[1], kYellow[2]));
  // A material border fades over a texel instead of stepping.
  const auto border = At(pixels, 0.5f, north);
  EXPECT_GT(border[0], 20);  // some yellow in the blue
  EXPECT_GT(border[2], 20);
  EXPECT_FALSE(log.Has("[Error OpenGL]")) << log.Text();
}

TEST_F(TerrainPixels, TheNormalsLayerShadesTheGroundAsARiseTowardsTheSun) {
  // All yellow; columns 6 up are raised: the step at x = 0 faces -x, where the sun stands.
  WriteIndex([](int) { return 2; });
  WriteMask(12, 4, [](int column, int) { return column >= 6 ? 0xFF000000u : 0u; });
  sSceneDirectionalLight sun;
  sun.direction = Vector3(0.8f, -0.6f, 0.0f);
  Load(&sun);
  const std::vector<uint8_t> pixels = scenetest::TerrainFromAbove(R(), kW, kH);
  const auto flat = At(pixels, -1.0f), step = At(pixels, 0.0f), top = At(pixels, 1.0f);
  EXPECT_GT(step[1], flat[1] + 10) << step[1] << " " << flat[1];
  EXPECT_NEAR(top[1], flat[1], 3);
}

TEST_F(TerrainPixels, AMaskOfTheWrongSizeIsLoggedAndLeavesTheMaterialsInPlace) {
  WriteMask(8, 4, [](int, int) { return 0x00FF0000u; });
  Load();
  EXPECT_TRUE(log.Has("[Error] Terrain::LoadMapLayers(): " + Dir() + "thirds.tga is not a 12 x 4 layer mask"))
      << log.Text();
  const sTexture& mask = g_TextureManager.GetTexture(Terrain::maskTexture);
  EXPECT_EQ(mask.width, 12);
  EXPECT_EQ(Texels(Terrain::maskTexture), std::vector<uint8_t>(12 * 4 * 4, 0));
  const std::vector<uint8_t> pixels = scenetest::TerrainFromAbove(R(), kW, kH);
  EXPECT_TRUE(Is(At(pixels, -1.0f), kRed[0], kRed[1], kRed[2]));
  EXPECT_TRUE(Is(At(pixels, 0.0f), kGreen[0], kGreen[1], kGreen[2]));  // no layer from the refused mask
  EXPECT_TRUE(Is(At(pixels, 1.0f), kYellow[0], kYellow[1], kYellow[2]));
}
}  // namespace
