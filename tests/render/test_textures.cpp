// The texture manager on the device: ids and references, loads of every file
// kind, arrays, atlases, render targets, settings, quality, reloads, hostile
// headers, and the game's own textures.
#include <ftw.h>

#include <csignal>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <set>

#include "client/render/texturemanagerimpl.h"
#include "core/filemanager.h"
#include "core/options.h"
#include "platform/os_crash.h"
#include "core/utils.h"
#include "render_test_support.h"
#include "textext.h"
#include "texwriter.h"

using namespace rendertest;

namespace {
// Runs the global texture manager on the device that DeviceTest sets up. The tests drive the
// manager through its public calls, then compare its record of an id with what GL itself reports,
// so that a record updated without the matching GL call shows up.
class TextureTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    // Returning from a base SetUp that skipped or failed does not stop this one by itself. Without
    // the check Init would go on to create textures with no usable device.
    if (IsSkipped() || HasFatalFailure()) return;
    // Options are global and one test switches the quality to 0, so the value is set again before
    // Init for each test.
    g_Options.textureQuality = 1;
    g_TextureManager.Init();
  }
  // Gives the manager's own record by reference, so a later read through it sees the state after a
  // release, resize or reload. Copy a field first if the old value is needed.
  static sTexture& T(uint32_t id) { return g_TextureManager.GetTexture(id); }
  // The texture is bound first because GL answers for whatever is bound to the target, and the
  // target follows from the record's kind (2D, array or cube). The texture stays bound on unit 0
  // afterwards. The start value -1 matches none of the expected values, so a query that fails
  // cannot pass for an answer.
  static GLint Parameter(uint32_t id, GLenum name) {
    GLint value = -1;
    g_TextureManager.Bind(id, 0);
    GLProc<void (*)(GLenum, GLenum, GLint*)>("glGetTexParameteriv")(
        Render::GetTextureTarget(TextureManager::GetTextureKind(T(id))), name, &value);
    return value;
  }
  // Does not bind anything: the caller must have bound the texture on unit 0. For a cube the
  // target has to be one of its faces, not the cube map itself.
  static GLint LevelParameter(GLenum target, int level, GLenum name) {
    GLint value = -1;
    GLProc<void (*)(GLenum, GLint, GLenum, GLint*)>("glGetTexLevelParameteriv")(target, level, name, &value);
    return value;
  }
  // Level of the texture bound on unit 0 as RGBA bytes (compressed data decoded by the driver).
  static std::vector<uint8_t> Image(GLenum target, int level, size_t bytes) {
    // GL writes the whole level without knowing the size of this buffer, so `bytes` must be at
    // least width * height * 4, times the layer count for an array.
    std::vector<uint8_t> out(bytes);
    // Rows come back tightly packed whatever alignment was set before. At 8, for example, a row of
    // a single RGBA pixel would be padded from 4 bytes to 8 and the offsets used by the tests
    // would be off.
    g_GL.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    GLProc<void (*)(GLenum, GLint, GLenum, GLenum, void*)>("glGetTexImage")(target, level, GL_RGBA,
                                                                            GL_UNSIGNED_BYTE, out.data());
    return out;
  }
  // GL says no for a name that has been deleted, which is how the tests see that a release really
  // freed the texture and did not just change the record.
  static bool IsTexture(uint32_t glName) { return GLProc<GLboolean (*)(GLuint)>("glIsTexture")(glName); }
};

std::string Fixture(const std::string& name, const std::vector<uint8_t>& bytes) {
  return WriteFixture(name, bytes);
}

TEST_F(TextureTest, IdZeroIsTheRandomDefaultTexture) {
  const sTexture& d = T(0);
  EXPECT_STREQ(d.name, "default_texture");
  EXPECT_EQ(d.width, 64);
  EXPECT_EQ(d.format, TEXFMT_SRGB8_ALPHA8);
  EXPECT_EQ(d.refCount, 1);
  EXPECT_EQ(d.minFilter, TEXFILTER_LINEAR);
  EXPECT_EQ(d.magFilter, TEXFILTER_LINEAR);
  // Id 0 is itself counted, so a manager that has just started has one id and the first loaded
  // texture gets id 1.
  EXPECT_EQ(g_TextureManagerImpl.GetIdCount(), 1u);
  g_TextureManager.Bind(0, 0);
  const std::vector<uint8_t> pixels = Image(GL_TEXTURE_2D, 0, 64 * 64 * 4);
  // Counts pixels whose red differs from the first pixel's red, not the number of different
  // colours. Random red values would differ in nearly all of the 64 * 64 = 4096 pixels, so a limit
  // of 1000 leaves wide room for chance while a flat or nearly flat image fails.
  int distinct = 0;
  for (size_t i = 0; i < pixels.size(); i += 4) {
    EXPECT_EQ(pixels[i + 3], 255);
    if (pixels[i] != pixels[0]) ++distinct;
  }
  EXPECT_GT(distinct, 1000);
}

// Follows one id through its whole life: two loads share it, two releases free its GL texture, and
// a third load fills the same id again. The count of "Loading" lines shows whether the file was
// read, so it stays at 1 for the shared load and becomes 2 after the reload.
TEST_F(TextureTest, CountsReleaseToTheDefaultAndReloadIntoTheSameId) {
  const std::string path = Fixture("count.tga", texw::EncodeTGA(texw::Image(4, 4, 0x204060FFu), 24, false));
  const uint32_t id = g_TextureManager.Load(path.c_str(), true);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(g_TextureManager.Load(path.c_str(), true), id);
  EXPECT_EQ(T(id).refCount, 2);
  EXPECT_EQ(T(id).format, TEXFMT_SBGR8);
  EXPECT_EQ(log.Count("Loading " + path + "\n"), 1);
  // Copied out because the record's field is overwritten on the last release, and the old name is
  // still needed to ask GL whether that texture is gone.
  const uint32_t glName = T(id).glName;
  EXPECT_EQ(g_TextureManager.Release(id), 1);
  EXPECT_TRUE(IsTexture(glName));
  EXPECT_EQ(g_TextureManager.Release(id), 0);
  EXPECT_FALSE(IsTexture(glName));
  EXPECT_EQ(T(id).glName, T(0).glName);  // shows the default texture, under its own name
  EXPECT_EQ(T(id).width, 64);
  // The record now shows the default's width of 64, but it owns no memory of its own, so its size
  // is 0.
  EXPECT_EQ(T(id).byteSize, 0);
  EXPECT_STREQ(T(id).name, path.c_str());
  EXPECT_EQ(g_TextureManager.Release(id), 0);  // stays at 0
  EXPECT_EQ(g_TextureManager.Load(path.c_str(), true), id);
  EXPECT_EQ(T(id).refCount, 1);
  EXPECT_EQ(T(id).width, 4);
  EXPECT_EQ(T(id).format, TEXFMT_SBGR8);
  EXPECT_TRUE(IsTexture(T(id).glName));
  EXPECT_NE(T(id).glName, T(0).glName);
  EXPECT_EQ(log.Count("Loading " + path + "\n"), 2);
  EXPECT_EQ(g_TextureManagerImpl.GetIdCount(), 2u);  // ids are never reused

  // Release loops end on id 0 and on bad ids; out of range logs.
  int loops = 0;
  // Release loops run until the count is 0. Here the first call already returns 0, so the body is
  // never entered. The limit of 5 keeps a manager that returned a positive count from hanging the
  // test: the loop would end and the check on `loops` would fail.
  while (g_TextureManager.Release(0) > 0 && ++loops < 5) {
  }
  EXPECT_EQ(loops, 0);
  EXPECT_EQ(g_TextureManager.Release(5000), 0);
  EXPECT_TRUE(log.Has("TextureManager::Get(5000) - attempting to delete out-of-bounds texture\n"));
  // The addresses are compared, not the contents: an id out of range yields the very record of id
  // 0, so callers can use the reference without testing it.
  EXPECT_EQ(&g_TextureManager.GetTexture(4000), &T(0));
  EXPECT_TRUE(log.Has("[Error] TextureManager::GetTexture(4000) out of range"));
}

// One djb2 step is hash * 33 + byte. The two letters add 65 * 33 + 98 = 2243 for "Ab" and 66 * 33
// + 65 = 2243 for "BA", and equal text before and after them keeps the hashes equal. A lookup that
// compared hashes alone would hand out the first texture's id for the second name.
TEST_F(TextureTest, NamesWithTheSameHashAreTwoTextures) {
  // "Ab" and "BA" have the same djb2 value.
  ASSERT_EQ(Utils::HashString("xAb.tga"), Utils::HashString("xBA.tga"));
  const std::string first = Fixture("xAb.tga", texw::EncodeTGA(texw::Image(2, 2, 0xFF0000FFu), 32, false));
  const std::string second = Fixture("xBA.tga", texw::EncodeTGA(texw::Image(4, 4, 0x00FF00FFu), 32, false));
  const uint32_t a = g_TextureManager.Load(first.c_str(), false);
  const uint32_t b = g_TextureManager.Load(second.c_str(), false);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
  // The images differ in size, 2 and 4 pixels, so the widths prove that each id holds its own file
  // and not just that the ids differ.
  EXPECT_EQ(T(a).width, 2);
  EXPECT_EQ(T(b).width, 4);
  // The first name must still be found once another entry with the same hash has been added.
  EXPECT_EQ(g_TextureManager.Load(first.c_str(), false), a);
  EXPECT_NE(g_TextureManager.CreateTexture("Ab", 8, 8, 1, TEXFMT_RGBA8, 0, false, nullptr, 0),
            g_TextureManager.CreateTexture("BA", 8, 8, 1, TEXFMT_RGBA8, 0, false, nullptr, 0));
}

// The limit is 12 * 1024 * 1024 = 12582912 bytes. A request of exactly that size gets the shared
// scratch buffer and one byte more gets a block of its own. Loads share the scratch buffer, so its
// contents last only until the next user writes to it.
TEST_F(TextureTest, TheScratchBufferServesLoadsUpTo12MB) {
  uint8_t* scratch = g_TextureManagerImpl.GetScratch();
  ASSERT_NE(scratch, nullptr);
  EXPECT_EQ(TextureManager::AllocMemory(12582912), scratch);
  uint8_t* larger = TextureManager::AllocMemory(12582913);
  ASSERT_NE(larger, nullptr);
  EXPECT_NE(larger, scratch);
  // A block that is not the scratch buffer belongs to the caller and is freed with delete[].
  // Comparing the pointer with GetScratch() tells the two apart; the scratch buffer itself must
  // not be deleted.
  delete[] larger;
  // A request of 2^40 bytes fails with a null pointer and a log line rather than an exception, so
  // callers have to test the result.
  EXPECT_EQ(TextureManager::AllocMemory(int64_t(1) << 40), nullptr);
  EXPECT_TRUE(log.Has("[Error] TextureManager::AllocMemory() failed! Cannot allocate"));
}

// The file name decides whether a reader is found. An upper-case extension is accepted, while a
// name with a second dot is refused although the file exists with valid contents, and a known
// image kind without a reader gets a message of its own.
TEST_F(TextureTest, MissingFilesAndExtensions) {
  const std::string upper =
      Fixture("UPPER.DDS", texw::EncodeDDS({{texw::Image(4, 4, 0xFF0000FFu)}}, texw::DDSFormat::DXT1));
  const std::string dotted =
      Fixture("a.b.dds", texw::EncodeDDS({{texw::Image(4, 4, 0xFF0000FFu)}}, texw::DDSFormat::DXT1));
  EXPECT_NE(g_TextureManager.Load(upper.c_str(), false), 0u);
  // Read after the successful load so that the difference further down comes from the failing
  // loads alone.
  const int defaultRefs = T(0).refCount;
  EXPECT_EQ(g_TextureManager.Load(dotted.c_str(), false), 0u);
  EXPECT_EQ(g_TextureManager.Load("missing.png", false), 0u);
  EXPECT_EQ(g_TextureManager.Load("noextension", false), 0u);
  EXPECT_EQ(g_TextureManager.Load("", false), 0u);
  // A JPEG has no reader: said so, not only that the texture is missing.
  const std::string jpeg = Fixture("photo.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0});
  EXPECT_EQ(g_TextureManager.Load(jpeg.c_str(), false), 0u);
  EXPECT_TRUE(log.Has("[Error] TextureManager::Load(" + jpeg + ") has no reader for \".jpg\": textures are .dds, "
                      ".tga, .png or .pvr\n"))
      << log.Text();
  // Five loads fail after the count was read, yet it is expected to rise by four. A returned 0
  // therefore does not by itself mean that a reference to the default texture was taken.
  EXPECT_EQ(T(0).refCount, defaultRefs + 4);
  EXPECT_TRUE(log.Has("[Error] Cannot find texture " + dotted + "\n"));
  EXPECT_TRUE(log.Has("[Error] Cannot find texture missing.png\n"));
  EXPECT_TRUE(log.Has("[Error] TextureManager::Load(noextension) has no extension!\n"));
}

TEST_F(TextureTest, DDSLevelsCubeFacesAndSRGBAsked) {
  // Four levels in four colours come back level by level.
  const uint32_t colours[4] = {0xFF0000FFu, 0x00FF00FFu, 0x0000FFFFu, 0xFFFFFFFFu};
  std::vector<texw::Image> levels;
  // The sides are 8, 4, 2 and 1. The colours use channels of 0 or 255, which the 5:6:5 end colours
  // of a DXT block hold exactly, so the decoded pixels can be compared for equality.
  for (int i = 0; i < 4; ++i) levels.push_back(texw::Image(8 >> i, 8 >> i, colours[i]));
  const uint32_t id = g_TextureManager.Load(
      Fixture("levels.dds", texw::EncodeDDS({levels}, texw::DDSFormat::DXT5)).c_str(), false);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(T(id).format, TEXFMT_DXT5);
  EXPECT_EQ(T(id).mips, 4);
  // The highest level index is one less than the number of levels: 4 levels give 3.
  EXPECT_EQ(Parameter(id, GL_TEXTURE_MAX_LEVEL), 3);
  for (int level = 0; level < 4; ++level) {
    // Below 4 pixels a level still occupies a whole 4x4 block in the file. Reading the last pixel
    // of levels of side 2 and 1 would show an offset computed from the pixel count instead of from
    // blocks.
    const int side = 8 >> level;
    const std::vector<uint8_t> pixels = Image(GL_TEXTURE_2D, level, size_t(side * side * 4));
    EXPECT_EQ(PixelAt(pixels, side, side - 1, side - 1), colours[level]) << level;
  }

  // A partial chain says where it ends: sampling stays complete.
  levels.resize(2);
  const uint32_t partial = g_TextureManager.Load(
      Fixture("partial.dds", texw::EncodeDDS({levels}, texw::DDSFormat::DXT1)).c_str(), false);
  // Only the levels of side 8 and 4 exist here. GL's own default for this limit is 1000, under
  // which the absent 2x2 and 1x1 levels would make the texture incomplete for mipmap filters.
  EXPECT_EQ(Parameter(partial, GL_TEXTURE_MAX_LEVEL), 1);

  // Six faces in file order.
  const uint32_t faceColours[6] = {0xFF0000FFu, 0x00FF00FFu, 0x0000FFFFu,
                                   0xFFFF00FFu, 0xFF00FFFFu, 0x00FFFFFFu};
  std::vector<std::vector<texw::Image>> faces;
  for (uint32_t c : faceColours) faces.push_back({texw::Image(4, 4, c)});
  const uint32_t cube = g_TextureManager.Load(
      Fixture("cube.dds", texw::EncodeDDS(faces, texw::DDSFormat::DXT1)).c_str(), false);
  ASSERT_NE(cube, 0u);
  EXPECT_EQ(T(cube).cube, 1);
  EXPECT_EQ(TextureManager::GetTextureKind(T(cube)), TEXKIND_CUBE);
  // A 4x4 face is a single DXT1 block of 8 bytes, so six faces take 48 bytes.
  EXPECT_EQ(T(cube).byteSize, 6 * 8);
  g_TextureManager.Bind(cube, 0);
  // GL numbers the six face targets consecutively from positive X, so adding the index walks them
  // in file order. A face read back as RGBA is 4 * 4 * 4 = 64 bytes.
  for (int face = 0; face < 6; ++face)
    EXPECT_EQ(PixelAt(Image(GL_TEXTURE_CUBE_MAP_POSITIVE_X + GLenum(face), 0, 64), 4, 0, 0),
              faceColours[face])
        << face;

  // DX10 format 72 asked as sRGB: the sRGB block format.
  const uint32_t srgb = g_TextureManager.Load(
      Fixture("dx10.dds", texw::EncodeDDS({{texw::Image(4, 4, 0x808080FFu)}}, texw::DDSFormat::DXT1, 72))
          .c_str(),
      true);
  EXPECT_EQ(T(srgb).format, TEXFMT_SDXT1);
  g_TextureManager.Bind(srgb, 0);
  // Asks the driver as well as the record: a record that says sRGB over a linear GL format would
  // show wrong colours without any error.
  EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_COMPRESSED_SRGB_S3TC_DXT1_EXT);
  // The pixel data is ordinary DXT1, but the format number in the extended header is 98. The
  // loader goes by that number, so it has to refuse the file.
  EXPECT_EQ(g_TextureManager.Load(
                Fixture("dx10_98.dds", texw::EncodeDDS({{texw::Image(4, 4, 0)}}, texw::DDSFormat::DXT1, 98))
                    .c_str(),
                false),
            0u);
  EXPECT_FALSE(log.Has("[Error OpenGL]")) << log.Text();
}

// The files store blue first. A device that takes BGR uploads gets the bytes as they are,
// otherwise the loader swaps red and blue. For the first pixel, 10 20 30 40 as RGBA, the file
// holds 30 20 10 40; with the capability on that is also what is read back, and with it off 10 20
// 30 40 is.
TEST_F(TextureTest, UncompressedDDSByTheDevicesUploads) {
  texw::Image image(2, 1);
  memcpy(image.At(0, 0), "\x10\x20\x30\x40", 4);
  memcpy(image.At(1, 0), "\x50\x60\x70\x80", 4);
  struct Case {
    texw::DDSFormat format;
    bool bgr;
    int expected;
    std::vector<uint8_t> read;  // ReadPixels: level 0 in the record's own order
  };
  const Case cases[] = {
      {texw::DDSFormat::BGRA, true, TEXFMT_BGRA8, {0x30, 0x20, 0x10, 0x40, 0x70, 0x60, 0x50, 0x80}},
      {texw::DDSFormat::BGRA, false, TEXFMT_RGBA8, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80}},
      {texw::DDSFormat::BGR, true, TEXFMT_BGR8, {0x30, 0x20, 0x10, 0x70, 0x60, 0x50}},
      {texw::DDSFormat::BGR, false, TEXFMT_RGB8, {0x10, 0x20, 0x30, 0x50, 0x60, 0x70}},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The capabilities are global and must be set before the load, which picks the upload format
    // from them. The two flags cover the three-byte and the four-byte format and are switched
    // together here.
    g_RenderState.caps.bgrUpload = g_RenderState.caps.bgraUpload = c.bgr;
    // The counter gives each case a new file name. With a repeated name the manager would return
    // the texture loaded under the previous capabilities.
    const uint32_t id = g_TextureManager.Load(
        Fixture("u" + std::to_string(n++) + ".dds", texw::EncodeDDS({{image}}, c.format)).c_str(), false);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(T(id).format, c.expected);
    // ReadPixels hands over an array that the caller frees with delete[], or null for a format
    // that it does not read back.
    uint8_t* pixels = g_TextureManager.ReadPixels(id);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + c.read.size()), c.read) << c.expected;
    delete[] pixels;
  }
  const uint32_t luminance = g_TextureManager.Load(
      Fixture("l8.dds", texw::EncodeDDS({{image}}, texw::DDSFormat::L8)).c_str(), false);
  EXPECT_EQ(T(luminance).format, TEXFMT_LUMINANCE8);
  EXPECT_EQ(g_TextureManager.ReadPixels(luminance), nullptr);  // not a read-back format
  g_TextureManager.Bind(luminance, 0);
  // The level is 2 * 1 pixels of 4 bytes. The second source pixel has red 0x50, and that single
  // channel comes back with green and blue at 0 and alpha at 255.
  EXPECT_EQ(PixelAt(Image(GL_TEXTURE_2D, 0, 8), 2, 1, 0), 0x500000FFu);  // luminance reads back as red
}

// Takes one image through several readers and channel counts. Two-channel PNG has no format of its
// own here and is expected to be widened to RGBA8, while one channel stays a luminance format.
TEST_F(TextureTest, PNGPVRAndTGAThroughTheManager) {
  texw::Image image(2, 2, 0x112233FFu);
  memcpy(image.At(0, 1), "\xAA\xBB\xCC\xDD", 4);  // top left
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool srgb;
    int format;
  };
  texw::PVRHeader pvr;
  // The data size agrees with the header: 2 * 2 pixels * 4 bytes = 16.
  pvr.width = pvr.height = 2, pvr.flags = 18, pvr.dataSize = 16;
  const Case cases[] = {
      {"one.png", texw::EncodePNG(image, 1), true, TEXFMT_SLUMINANCE8},
      {"two.png", texw::EncodePNG(image, 2), false, TEXFMT_RGBA8},
      {"three.png", texw::EncodePNG(image, 3), true, TEXFMT_SRGB8},
      {"four.png", texw::EncodePNG(image, 4), false, TEXFMT_RGBA8},
      {"plain.pvr", texw::EncodePVR(pvr, image.rgba), false, TEXFMT_RGBA8},
      {"plain.tga", texw::EncodeTGA(image, 32, true), false, TEXFMT_RGBA8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t id = g_TextureManager.Load(Fixture(c.name, c.bytes).c_str(), c.srgb);
    ASSERT_NE(id, 0u) << log.Text();
    EXPECT_EQ(T(id).format, c.format);
    // Only red is compared afterwards, because it has the same value in the read-back whether the
    // image was stored with one, two, three or four channels.
    g_TextureManager.Bind(id, 0);
    const std::vector<uint8_t> pixels = Image(GL_TEXTURE_2D, 0, 16);
    // The image's top-left pixel is in the top row: rows bottom first.
    EXPECT_EQ(pixels[8], 0xAA);
    // Byte 0 is the bottom-left pixel and byte 8, (1 * 2 + 0) * 4, is the first pixel of the upper
    // row. A reader that forgot to turn the rows over would swap the two values.
    EXPECT_EQ(pixels[0], 0x11);
  }
  EXPECT_FALSE(log.Has("[Error"));
}

// An array has no file name of its own, so the manager derives one from its member list. The same
// names in the same order find the same array again; a list that fails on any member gives id 0.
TEST_F(TextureTest, ArraysByListOfImages) {
  const std::string a = Fixture("la.tga", texw::EncodeTGA(texw::Image(4, 4, 0xFF0000FFu), 24, false));
  const std::string b = Fixture("lb.tga", texw::EncodeTGA(texw::Image(4, 4, 0x00FF00FFu), 24, false));
  const std::string c = Fixture("lc.tga", texw::EncodeTGA(texw::Image(4, 4, 0x0000FFFFu), 24, false));
  const std::string wrongSize = Fixture("ld.tga", texw::EncodeTGA(texw::Image(8, 4, 0), 24, false));
  const char* names[3] = {a.c_str(), b.c_str(), c.c_str()};
  const uint32_t id = g_TextureManager.LoadArray(names, 3, false);
  ASSERT_NE(id, 0u);
  // The hash of one name seeds the next, starting from djb2's 5381. The result depends on all the
  // names and on their order, and it becomes the suffix of the array's own name.
  uint32_t hash = 5381;
  for (const char* n : names) hash = Utils::HashString(n, hash);
  EXPECT_EQ(std::string(T(id).name), "texarray_" + std::to_string(hash));
  EXPECT_EQ(T(id).layers, 3);
  EXPECT_EQ(TextureManager::GetTextureKind(T(id)), TEXKIND_2D_ARRAY);
  EXPECT_STREQ(T(id).memberNames[2], c.c_str());
  g_TextureManager.Bind(id, 0);
  // GL returns the layers one after another, 3 * 16 pixels * 4 bytes. Treated as one image 4 wide
  // and 12 high, row 4 is the first row of the second layer and row 11 the last row of the third.
  const std::vector<uint8_t> layers = Image(GL_TEXTURE_2D_ARRAY, 0, 3 * 16 * 4);
  EXPECT_EQ(PixelAt(layers, 4, 0, 0), 0xFF0000FFu);
  EXPECT_EQ(PixelAt(layers, 4, 0, 4), 0x00FF00FFu);
  EXPECT_EQ(PixelAt(layers, 4, 3, 11), 0x0000FFFFu);
  EXPECT_EQ(g_TextureManager.LoadArray(names, 3, false), id);
  EXPECT_EQ(T(id).refCount, 2);

  // The first image sets the size, format and mip count for the whole array. The second is 8x4
  // instead of 4x4, so it cannot become a layer.
  const char* mixed[2] = {a.c_str(), wrongSize.c_str()};
  EXPECT_EQ(g_TextureManager.LoadArray(mixed, 2, false), 0u);
  EXPECT_TRUE(log.Has("differs from the first image in size, format or mips"));
  const char* missing[2] = {a.c_str(), "gone.tga"};
  EXPECT_EQ(g_TextureManager.LoadArray(missing, 2, false), 0u);
  EXPECT_TRUE(log.Has("[Error] Cannot find texture gone.tga\n"));
  EXPECT_EQ(g_TextureManager.LoadArray(names, 0, false), 0u);

  // Released twice it shows the default texture, bound as a plain 2D one.
  g_TextureManager.Release(id);
  g_TextureManager.Release(id);
  // The id was an array and now shows a 2D texture. Binding has to use the kind of what is shown
  // now: GL reports an error when a 2D texture is bound to the array target, and the log is
  // checked for that below.
  g_TextureManager.Bind(id, 3);
  EXPECT_EQ(g_RenderState.boundTextures[3], T(0).glName);
  EXPECT_FALSE(log.Has("[Error OpenGL]"));
  // A later load reads every member again.
  EXPECT_EQ(g_TextureManager.LoadArray(names, 3, false), id);
  EXPECT_EQ(T(id).layers, 3);
  EXPECT_NE(T(id).glName, T(0).glName);
}

// The list names s1 twice, and the later entry is the one in force: x 2, y 1, 4 wide, 2 high in an
// image of 8x4. The file counts y from the top and the record counts v from the bottom, so uvTop
// is 1 - 1/4 = 0.75 and uvBottom is 1 - 3/4 = 0.25; across, 2/8 = 0.25 and 6/8 = 0.75.
TEST_F(TextureTest, AtlasSpritesShareTheAtlasWithVFromTheBottom) {
  const std::string image = Fixture("atlas.tga", texw::EncodeTGA(texw::Image(8, 4, 0x808080FFu), 32, false));
  const std::string xml = "<Atlas imagePath=\"" + image +
                          "\">\n"
                          "  <sprite n=\"s1\" x=\"0\" y=\"0\" w=\"1\" h=\"1\" pX=\"0\" pY=\"0\"/>\n"
                          "  <sprite n=\"s2\" x=\"4\" y=\"0\" w=\"4\" h=\"4\" pX=\"0.5\" pY=\"0.5\"/>\n"
                          "  <sprite n=\"s1\" x=\"2\" y=\"1\" w=\"4\" h=\"2\" pX=\"0.25\" pY=\"0.75\"/>\n"
                          "</Atlas>\n";
  g_TextureManager.LoadSpriteAtlas(
      Fixture("atlas.xml", std::vector<uint8_t>(xml.begin(), xml.end())).c_str());
  uint32_t atlas = 0;
  // The atlas image is registered under its own path as a normal texture. Its id is needed to
  // compare GL names with the sprites.
  ASSERT_TRUE(g_TextureManagerImpl.FindByName(image.c_str(), &atlas));
  // Loading the atlas may log on its own account. Clearing here leaves only what the lookup of the
  // sprite says.
  log.Clear();
  const uint32_t id = g_TextureManager.Load("s1", true);
  ASSERT_NE(id, 0u);
  // A sprite's name is no file's: nothing is read for it, and nothing said.
  EXPECT_FALSE(log.Has("s1")) << log.Text();
  const sTexture& s = T(id);
  EXPECT_EQ(s.atlasSprite, 1);
  EXPECT_EQ(s.glName, T(atlas).glName);
  EXPECT_EQ(s.width, 4);
  EXPECT_EQ(s.height, 2);
  EXPECT_FLOAT_EQ(s.uvLeft, 0.25f);
  EXPECT_FLOAT_EQ(s.uvRight, 0.75f);
  EXPECT_FLOAT_EQ(s.uvTop, 0.75f);
  EXPECT_FLOAT_EQ(s.uvBottom, 0.25f);
  EXPECT_FLOAT_EQ(s.pivotX, 0.25f);
  EXPECT_FLOAT_EQ(s.pivotY, 0.75f);
  // Aspect is the sprite's own width over height, 4 / 2, not that of the atlas; that also happens
  // to be 2, at 8 / 4.
  EXPECT_FLOAT_EQ(s.aspect, 2.0f);
  EXPECT_EQ(s.byteSize, 0);
  // Releasing a sprite never deletes the atlas.
  EXPECT_EQ(g_TextureManager.Release(id), 0);
  // Unlike a texture from a file, a sprite at count 0 does not turn to the default texture: its
  // record keeps the atlas's GL name, and so loading it again needs no file.
  EXPECT_TRUE(IsTexture(T(atlas).glName));
  EXPECT_EQ(T(id).glName, T(atlas).glName);
  EXPECT_EQ(g_TextureManager.Load("s1", true), id);
  // A name of neither a file nor a sprite says both.
  EXPECT_EQ(g_TextureManager.Load("s3", true), 0u);
  // Each line must appear exactly once, so the two lookups, as a sprite and as a file, may not
  // repeat each other's messages.
  for (const char* line : {"Loading s3\n", "[Error] TextureManager::Load(s3) has no extension!\n",
                           "[Error] Cannot find texture s3\n"})
    EXPECT_EQ(log.Count(line), 1) << line << log.Text();
  EXPECT_FALSE(log.Has("s1")) << log.Text();
}

// Creating by name works as "make sure it exists like this". The same name and description return
// the same id and GL texture without adding a reference, in contrast to Load; another size keeps
// the id but replaces the GL texture behind it.
TEST_F(TextureTest, CreatedTexturesAreReusedResizedAndReplacedByName) {
  const uint32_t id = g_TextureManager.CreateTexture("target", 16, 16, 1, TEXFMT_RGBA8, 0, false, nullptr, 0);
  ASSERT_NE(id, 0u);
  const uint32_t first = T(id).glName;
  EXPECT_EQ(g_TextureManager.CreateTexture("target", 16, 16, 1, TEXFMT_RGBA8, 0, false, nullptr, 0), id);
  EXPECT_EQ(T(id).refCount, 1);
  EXPECT_EQ(T(id).glName, first);
  EXPECT_EQ(g_TextureManager.CreateTexture("target", 32, 8, 1, TEXFMT_RGBA8, 0, false, nullptr, 0), id);
  EXPECT_EQ(T(id).width, 32);
  EXPECT_FALSE(IsTexture(first));

  // Level 0 takes 20 * 10 * 4 = 800 bytes and level 1 takes 10 * 5 * 4 = 200, so the record must
  // say 1000.
  g_TextureManager.ResizeTexture(id, 20, 10, 2);
  EXPECT_EQ(T(id).width, 20);
  EXPECT_EQ(T(id).mips, 2);
  EXPECT_EQ(T(id).byteSize, 20 * 10 * 4 + 10 * 5 * 4);
  g_TextureManager.Bind(id, 0);
  EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH), 10);
  // Nothing for id 0, compressed formats or unchanged sizes.
  g_TextureManager.ResizeTexture(0, 8, 8, 1);
  EXPECT_EQ(T(0).width, 64);
  const uint32_t compressed =
      g_TextureManager.CreateTexture("blocks", 8, 8, 1, TEXFMT_DXT1, 0, false, nullptr, 0);
  // A compressed texture keeps its size, so code that needs another one has to create it again.
  g_TextureManager.ResizeTexture(compressed, 16, 16, 1);
  EXPECT_EQ(T(compressed).width, 8);

  // Pixels and sub-images; too few pixels are not read past their end.
  const uint8_t rgb[4 * 4 * 3] = {};
  const uint32_t small =
      g_TextureManager.CreateTexture("small", 4, 4, 1, TEXFMT_RGB8, 0, false, rgb, sizeof(rgb));
  const uint8_t block[2 * 2 * 3] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // Writes a 2x2 block into level 0 at x 1, y 2. A row of it is 6 bytes, which is not a multiple
  // of GL's default row alignment of 4, so the upload depends on the manager's alignment setting.
  g_TextureManager.UploadSubImage(small, 0, 1, 2, 2, 2, block);
  uint8_t* pixels = g_TextureManager.ReadPixels(small);
  ASSERT_NE(pixels, nullptr);
  // In a 4-pixel-wide RGB image the block's first row starts at byte (2 * 4 + 1) * 3 = 27 and ends
  // before byte 33. These six bytes must equal the first six of the block.
  EXPECT_EQ(std::vector<uint8_t>(pixels + (2 * 4 + 1) * 3, pixels + (2 * 4 + 3) * 3),
            std::vector<uint8_t>(block, block + 6));
  EXPECT_EQ(pixels[0], 0);
  delete[] pixels;
  // The texture is still created and gets an id. The 48 bytes given are far short of 64 * 64 * 4 =
  // 16384, so handing them to GL would make it read beyond the array.
  EXPECT_NE(g_TextureManager.CreateTexture("short", 64, 64, 1, TEXFMT_RGBA8, 0, false, rgb, sizeof(rgb)), 0u);
  EXPECT_TRUE(log.Has(
      "[Error] TextureManager::CreateTexture(short) 48 bytes of pixels for 16384 bytes of texture\n"));

  g_TextureManager.GenerateMipmaps(small);
  // A side of 4 gives levels of 4, 2 and 1. The filter must change along with them, because a
  // plain linear filter would never sample the new levels.
  EXPECT_EQ(T(small).mips, 3);
  EXPECT_EQ(T(small).minFilter, TEXFILTER_LINEAR_MIPMAP_LINEAR);
  g_TextureManager.Bind(small, 0);
  EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, 2, GL_TEXTURE_WIDTH), 1);
  EXPECT_FALSE(log.Has("[Error OpenGL]")) << log.Text();
}

// Pretends that the device lacks features by clearing capability flags, then checks that
// unsupported requests are logged and replaced by settings that work. Both the record and GL have
// to end up with the replacement.
TEST_F(TextureTest, WrapAndFilterChecksOnAWeakDevice) {
  const uint32_t id = g_TextureManager.CreateTexture("odd", 3, 5, 1, TEXFMT_RGBA8, 0, false, nullptr, 0);
  sRenderCaps& caps = g_RenderState.caps;
  // The 3x5 texture was created while the flags still held the device's values. From here neither
  // side is a power of two on a device that cannot repeat or mipmap such sizes.
  caps.npot = caps.npotMipmaps = caps.borderClamp = 0;
  TextureManager::SetTextureWrapMode(T(id), TEXWRAP_MIRRORED_REPEAT, TEXWRAP_CLAMP_TO_BORDER, 0xFF0000FFu);
  EXPECT_TRUE(
      log.Has("[Error] TextureManager::SetTextureWrapMode() trying to set WRAP_REPEAT for texture odd (not "
              "supported!)\n"));
  EXPECT_TRUE(
      log.Has("[Error] TextureManager::SetTextureFiltering() trying to set CLAMP_TO_BORDER for texture odd "
              "(not supported!)\n"));
  EXPECT_EQ(T(id).wrapS, TEXWRAP_CLAMP_TO_EDGE);
  EXPECT_EQ(Parameter(id, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
  EXPECT_EQ(Parameter(id, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);

  TextureManager::SetTextureFiltering(T(id), TEXFILTER_LINEAR_MIPMAP_LINEAR, TEXFILTER_NEAREST);
  EXPECT_TRUE(
      log.Has("[Error] TextureManager::SetTextureFiltering() trying to set mipmap filtering for texture "
              "without mips (odd)\n"));
  EXPECT_EQ(T(id).minFilter, TEXFILTER_LINEAR);
  // The magnification filter asked for was nearest, yet the record says linear: when the mipmap
  // filter is refused, both filters fall back together.
  EXPECT_EQ(T(id).magFilter, TEXFILTER_LINEAR);

  // This time the mips exist, but the sides 6 and 5 are not powers of two, so the filter that
  // creation would normally choose for two levels is refused.
  const uint32_t mipped =
      g_TextureManager.CreateTexture("odd_mips", 6, 5, 2, TEXFMT_RGBA8, 0, false, nullptr, 0);
  EXPECT_TRUE(
      log.Has("[Error] TextureManager::SetTextureFiltering() trying to set mipmap filtering for texture "
              "odd_mips (not supported!)\n"));
  EXPECT_EQ(T(mipped).minFilter, TEXFILTER_LINEAR);
  EXPECT_EQ(Parameter(mipped, GL_TEXTURE_MIN_FILTER), GL_LINEAR);

  // On the real device the border colour is written.
  caps.borderClamp = 1;
  const uint32_t border =
      g_TextureManager.CreateTexture("border", 4, 4, 1, TEXFMT_RGBA8, 0, false, nullptr, 0);
  // The colour has alpha in the highest byte and red in the lowest. 0x80FF0000 is thus alpha 128 /
  // 255, about 0.5, blue 1, green 0 and red 0, as the read-back below expects.
  g_TextureManager.SetWrapMode(border, TEXWRAP_CLAMP_TO_BORDER, TEXWRAP_CLAMP_TO_BORDER, 0x80FF0000u);
  GLfloat color[4] = {};
  g_TextureManager.Bind(border, 0);
  GLProc<void (*)(GLenum, GLenum, GLfloat*)>("glGetTexParameterfv")(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR,
                                                                    color);
  EXPECT_FLOAT_EQ(color[0], 0.0f);
  EXPECT_FLOAT_EQ(color[2], 1.0f);
  EXPECT_NEAR(color[3], 0.5f, 0.01f);
}

TEST_F(TextureTest, QualityLowThenHighRestoresTrilinearAndAnisotropy) {
  // A hardware device's limit (Mesa's software one gets none, see the device test).
  g_RenderState.caps.maxAnisotropy = 16.0f;
  const uint32_t id = g_TextureManager.Load(
      Fixture("q.dds",
              texw::EncodeDDS({texw::MipChain(texw::Image(16, 16, 0x808080FFu))}, texw::DDSFormat::DXT1))
          .c_str(),
      true);
  const uint32_t flat = g_TextureManager.CreateTexture("flat", 4, 4, 1, TEXFMT_RGBA8, 0, false, nullptr, 0);
  // Reads the value from GL because the driver's setting is what counts for sampling. It leaves
  // the given texture bound on unit 0.
  auto anisotropy = [&](uint32_t texture) {
    GLfloat value = 0;
    g_TextureManager.Bind(texture, 0);
    GLProc<void (*)(GLenum, GLenum, GLfloat*)>("glGetTexParameterfv")(GL_TEXTURE_2D,
                                                                      GL_TEXTURE_MAX_ANISOTROPY_EXT, &value);
    return value;
  };
  EXPECT_EQ(Parameter(id, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
  EXPECT_FLOAT_EQ(anisotropy(id), 8.0f);  // min(16, 8)
  // Textures that already exist do not follow the option by themselves. They change when
  // ApplyQualityToAll visits them.
  g_Options.textureQuality = 0;
  g_TextureManager.ApplyQualityToAll();
  EXPECT_EQ(T(id).minFilter, TEXFILTER_LINEAR_MIPMAP_NEAREST);
  EXPECT_EQ(Parameter(id, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_NEAREST);
  EXPECT_FLOAT_EQ(anisotropy(id), 1.0f);
  // A texture without mips keeps its linear filter at either quality; a mipmap filter would make
  // it incomplete.
  EXPECT_EQ(T(flat).minFilter, TEXFILTER_LINEAR);
  g_Options.textureQuality = 1;
  g_TextureManager.ApplyQualityToAll();
  EXPECT_EQ(Parameter(id, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
  EXPECT_FLOAT_EQ(anisotropy(id), 8.0f);
  // High quality raises anisotropy just for textures that are sampled through their mips, so the
  // flat one stays at 1.
  EXPECT_FLOAT_EQ(anisotropy(flat), 1.0f);
  // Read only at its top level (a map's normals, a sharp sprite), the mip
  // chain is not sampled: no anisotropic footprint there, and it comes back
  // with the mip filter.
  g_TextureManager.SetFiltering(id, TEXFILTER_LINEAR, TEXFILTER_LINEAR);
  EXPECT_FLOAT_EQ(anisotropy(id), 1.0f);
  // Applying the quality again must respect the filter chosen for this texture, not merely the
  // fact that it has mips.
  g_TextureManager.ApplyQualityToAll();
  EXPECT_FLOAT_EQ(anisotropy(id), 1.0f);
  g_TextureManager.SetFiltering(id, TEXFILTER_LINEAR_MIPMAP_LINEAR, TEXFILTER_LINEAR);
  EXPECT_FLOAT_EQ(anisotropy(id), 8.0f);
  EXPECT_FALSE(log.Has("[Error"));
}

// The wrap and filter modes differ from one another and from a fresh load's filter, so a reload
// that lost or swapped them would be seen. The sRGB request is kept too: the format after the
// reload is still an sRGB one.
TEST_F(TextureTest, ReloadAllRereadsFilesAndKeepsSettings) {
  const std::string path = Fixture("reload.tga", texw::EncodeTGA(texw::Image(4, 4, 0x102030FFu), 32, false));
  const uint32_t id = g_TextureManager.Load(path.c_str(), true);
  g_TextureManager.SetWrapMode(id, TEXWRAP_CLAMP_TO_EDGE, TEXWRAP_MIRRORED_REPEAT, 0);
  g_TextureManager.SetFiltering(id, TEXFILTER_NEAREST, TEXFILTER_NEAREST);
  const uint32_t target = g_TextureManager.CreateTexture("keep", 4, 4, 1, TEXFMT_RGBA8, 0, false, nullptr, 0);
  const uint32_t targetGL = T(target).glName;
  // Overwrites the same file with an image twice as large, so the new width proves that the file
  // was read again.
  Fixture("reload.tga", texw::EncodeTGA(texw::Image(8, 8, 0x405060FFu), 32, false));
  g_TextureManager.ReloadAll();
  EXPECT_EQ(T(id).width, 8);
  EXPECT_EQ(T(id).format, TEXFMT_SBGRA8);
  EXPECT_EQ(Parameter(id, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
  EXPECT_EQ(Parameter(id, GL_TEXTURE_WRAP_T), GL_MIRRORED_REPEAT);
  EXPECT_EQ(Parameter(id, GL_TEXTURE_MAG_FILTER), GL_NEAREST);
  EXPECT_EQ(T(target).glName, targetGL);  // no file behind it: left alone
}

TEST_F(TextureTest, MemoryUsageDumpAndShutdown) {
  // At 64 * 64 * 4 bytes this is as large as the default texture, which puts the order of equal
  // sizes to the test in the dump.
  const uint32_t big = g_TextureManager.CreateTexture("big", 64, 64, 1, TEXFMT_RGBA8, 0, false, nullptr, 0);
  const uint32_t small = g_TextureManager.CreateTexture("small", 8, 8, 1, TEXFMT_DXT1, 0, false, nullptr, 0);
  int32_t count = 0;
  // The default and the big texture take 16384 bytes each. The small one is 8x8 in DXT1: four
  // blocks of 8 bytes, 32 in all. The sum is 32800.
  EXPECT_EQ(g_TextureManager.GetMemoryUsage(&count), 64 * 64 * 4 * 2 + 32);  // the default texture too
  EXPECT_EQ(count, 3);
  g_TextureManager.DumpTextures();
  const std::string text = log.Text();
  const size_t header = text.find("\n----- TEXTURES -----\n");
  // 16384 bytes are 0.0156 MB, printed as 0.02, and 32 bytes round to 0.00. The list runs from the
  // largest to the smallest.
  const size_t first = text.find("0.02 MB - big        (4 chan, uncompressed)\n");
  const size_t second = text.find("0.02 MB - default_texture        (4 chan, uncompressed)\n");
  const size_t third = text.find("0.00 MB - small        (3 chan, compressed)\n");
  ASSERT_NE(header, std::string::npos);
  EXPECT_TRUE(header < first && first < second && second < third) << text;  // equal sizes: the later first
  // The GL names are saved first, since after the shutdown the records can no longer be asked for
  // them.
  const uint32_t names[3] = {T(0).glName, T(big).glName, T(small).glName};
  g_TextureManager.Shutdown();
  for (uint32_t name : names) EXPECT_FALSE(IsTexture(name));
  EXPECT_FALSE(log.Has("[Error OpenGL]"));
}

// Gives the loaders headers whose sizes are zero, overflow or promise far more data than the file
// has. The load must return 0 with an error naming the file, without reading past the data.
TEST_F(TextureTest, HostileHeadersGiveTheDefaultTexture) {
  auto dds = [](uint32_t w, uint32_t h, uint32_t mips, uint32_t caps2, uint32_t bits) {
    texw::DDSHeader d;
    d.width = w, d.height = h, d.mipCount = mips, d.caps2 = caps2, d.bitCount = bits, d.pfFlags = 0x41;
    std::vector<uint8_t> bytes = texw::DDSHeaderBytes(d);
    // Only 64 bytes follow the header, whatever dimensions it claims.
    bytes.resize(bytes.size() + 64, 0x33);
    return bytes;
  };
  texw::PVRHeader pvr;
  pvr.width = pvr.height = 60000, pvr.flags = 18, pvr.dataSize = 0xFFFFFFFFu;
  std::vector<uint8_t> tga = texw::EncodeTGA(texw::Image(2, 2), 32, true);
  // Bytes 12 to 15 of a TGA header are the width and height, low byte first. Both become 65535,
  // about 17 GB at four bytes per pixel, over the data of a 2x2 image.
  tga[12] = 0xFF, tga[13] = 0xFF, tga[14] = 0xFF, tga[15] = 0xFF;
  // For the wide file, 2^31 * 4 pixels * 4 bytes is 2^35, which is 0 in 32-bit arithmetic, so a
  // size check done in 32 bits would let it through. The 4x4 image claims 33 levels where its size
  // allows 3. One face of the large cube alone would need 1 GiB.
  const std::pair<const char*, std::vector<uint8_t>> cases[] = {
      {"zero.dds", dds(0, 0, 1, 0, 32)},
      {"wide.dds", dds(1u << 31, 4, 1, 0, 32)},
      {"levels.dds", dds(4, 4, 33, 0, 32)},
      {"cube.dds", dds(16384, 16384, 15, 0x200, 32)},
      {"huge.pvr", texw::EncodePVR(pvr, std::vector<uint8_t>(16))},
      {"huge.tga", tga},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    // Clearing per case makes sure that the messages found below come from this file.
    log.Clear();
    const std::string path = Fixture(name, bytes);
    EXPECT_EQ(g_TextureManager.Load(path.c_str(), false), 0u);
    EXPECT_TRUE(log.Has("[Error] " + path)) << log.Text();
    EXPECT_TRUE(log.Has("[Error] Cannot find texture " + path + "\n"));
  }
}

// A fatal signal's report counts the live textures through the manager's hook.
// The death-test child runs this test again in a process of its own: it
// finds the parent's log path in the environment.
std::string CrashLogPath() {
  // In the child the variable is already set. Building the path again there would use the child's
  // own temporary folder, and the parent would look for the report in vain.
  if (const char* inherited = getenv("BM2_TEXTURE_CRASH_LOG")) return inherited;
  const std::string path = bm2test::TempDir() + "/crash_log.txt";
  // Must happen before the death test starts its child, which inherits the environment as it is at
  // that moment.
  setenv("BM2_TEXTURE_CRASH_LOG", path.c_str(), 1);
  return path;
}

// A result other than 0 stops nftw's walk, so the first entry that cannot be removed ends the
// clean-up.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// In the child: it dies without its exit clean-up, so its own temporary folder goes now.
void CrashHere(const std::string& logPath) {
  // FTW_DEPTH visits a folder after its contents, so it is empty when remove reaches it. FTW_PHYS
  // does not follow symbolic links: a link is removed itself and its target is left alone.
  nftw(bm2test::TempDir().c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  g_Logger.Open(logPath.c_str());
  OS_InstallCrashHandler();
  // The handler is installed by now, so it writes the report before the process dies. The parent
  // expects death by this very signal, so the handler must not turn it into a normal exit.
  raise(SIGSEGV);
}

TEST_F(TextureTest, TheCrashReportCountsLiveTextures) {
  const std::string logPath = CrashLogPath();
  g_TextureManager.CreateTexture("one", 4, 4, 1, TEXFMT_RGBA8, 0, false, nullptr, 0);
  // 512 * 512 * 4 is exactly 1 MB. The 64 bytes of the first texture and the 16384 of the default
  // do not show at one decimal, but both count towards the 3 textures.
  g_TextureManager.CreateTexture("two", 512, 512, 1, TEXFMT_RGBA8, 0, false, nullptr, 0);
  EXPECT_EXIT(CrashHere(logPath), testing::KilledBySignal(SIGSEGV), "");
  EXPECT_NE(bm2test::ReadFile(logPath).find("Total Texture Memory: 1.0 MB in 3 textures\n"),
            std::string::npos)
      << bm2test::ReadFile(logPath);
  // The second child also runs the test from its beginning, so it reaches this shutdown by itself
  // before it crashes. The report must then count nothing, not even the default texture.
  g_TextureManager.Shutdown();
  EXPECT_EXIT(CrashHere(logPath), testing::KilledBySignal(SIGSEGV), "");
  EXPECT_NE(bm2test::ReadFile(logPath).find("Total Texture Memory: 0.0 MB in 0 textures\n"),
            std::string::npos);
}

// No device: ids run out at 3072 with the fatal-error box.
TEST(TextureIds, The3073rdIdIsRefused) {
  Render::UseNullGL();
  g_RenderState = {};
  g_RenderState.caps.npot = g_RenderState.caps.npotMipmaps = 1;
  LogCapture log;
  ErrorBoxRecorder boxes;
  g_TextureManager.Init();
  char name[32];
  // Id 0 is taken by the default texture, so 3071 further names fill all 3072 ids. Each new name
  // must get the next id in sequence; ASSERT ends the loop at the first mismatch instead of
  // reporting thousands.
  for (uint32_t i = 1; i < 3072; ++i) {
    snprintf(name, sizeof(name), "t%u", i);
    ASSERT_EQ(g_TextureManager.CreateTexture(name, 1, 1, 1, TEXFMT_RGBA8, 0, false, nullptr, 0), i);
  }
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_EQ(g_TextureManager.CreateTexture("t3072", 1, 1, 1, TEXFMT_RGBA8, 0, false, nullptr, 0), 0u);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_NE(boxes.boxes[0].first.find("texturemanagerimpl.cpp, line "), std::string::npos);
  EXPECT_EQ(boxes.boxes[0].second,
            "[Error] TextureManagerImpl::AllocId() - maximum number of textures exceeded!\n");
  // The refused request leaves the count where it was.
  EXPECT_EQ(g_TextureManagerImpl.GetIdCount(), 3072u);
  g_TextureManager.Shutdown();
}

// ---- the game's own textures

TEST(GameTextures, TheSsaoNoiseIsSixteenUnitVectorsOfTwoLittleEndianFloats) {
  // Sixteen vectors of two 4-byte floats make 128 bytes. The size is asserted first because the
  // loops below index up to the last byte.
  const std::string bytes = bm2test::ReadFile(std::string(bm2test::SourceDir()) + "/data/textures/misc/ssao.noise");
  ASSERT_EQ(bytes.size(), 128u);
  float sumX = 0.0f, sumY = 0.0f;
  for (int i = 0; i < 16; ++i) {
    float v[2];
    for (int k = 0; k < 2; ++k) {
      uint32_t u = 0;
      // Puts the value together from its lowest byte up, so the result does not depend on the byte
      // order of the machine. The cast to uint8_t matters where char is signed: a byte of 0x80 or
      // more would otherwise extend its sign over the higher bits.
      for (int b = 0; b < 4; ++b) u |= uint32_t(uint8_t(bytes[size_t(8 * i + 4 * k + b)])) << (8 * b);
      // Copies the bits into the float; reading the integer through a float pointer would break
      // the language's aliasing rules.
      memcpy(&v[k], &u, 4);
    }
    EXPECT_NEAR(v[0] * v[0] + v[1] * v[1], 1.0f, 1e-5f) << i;
    // Absolute values keep opposite vectors from cancelling. Directions spread evenly would give
    // about 16 * 0.64, or 10, per axis, while vectors that all lie along one axis give 0 for the
    // other.
    sumX += std::fabs(v[0]), sumY += std::fabs(v[1]);
  }
  // Turned every way, not one direction repeated.
  EXPECT_GT(sumX, 4.0f);
  EXPECT_GT(sumY, 4.0f);
}

// Checks both directions: what the descriptions produce in memory must equal the committed bytes,
// and each file under data/textures must have been produced by a description. A file edited by
// hand or left behind after its description went fails.
TEST(GameTextures, CommittedTexturesEqualAFreshRun) {
  namespace fs = std::filesystem;
  const fs::path descriptions = fs::path(bm2test::SourceDir()) / "tools/tex/textures";
  const fs::path data = fs::path(bm2test::SourceDir());
  std::set<std::string> described;
  for (const fs::directory_entry& e : fs::directory_iterator(descriptions)) {
    if (e.path().extension() != ".texd") continue;
    std::vector<texw::TextureDescription> textures;
    std::string error;
    ASSERT_TRUE(texw::ParseTextureFile(e.path().string(), textures, error)) << error;
    for (const texw::TextureDescription& t : textures) {
      SCOPED_TRACE(t.path);
      described.insert(t.path);
      const std::string committed = bm2test::ReadFile((data / t.path).string());
      // The sizes must agree before the comparison, since memcmp reads as many bytes from the
      // committed file as the description produced.
      ASSERT_EQ(committed.size(), t.bytes.size()) << "run: cmake --build <build> --target tex_update_data";
      EXPECT_EQ(memcmp(committed.data(), t.bytes.data(), t.bytes.size()), 0);
    }
  }
  // An empty or moved folder would let the loop above pass without checking anything; the lower
  // limit catches that.
  EXPECT_GE(described.size(), 70u);
  // Every committed texture and sprite list comes from a description.
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(data / "data/textures")) {
    // The path is taken relative to the source folder because the descriptions write theirs that
    // way, beginning with "data/".
    if (e.is_regular_file()) EXPECT_TRUE(described.count(fs::relative(e.path(), data).string())) << e.path();
  }
}

TEST(GameTextures, DescriptionErrorsNameTheirLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"fill 112233FF\n", "t.texd:1: fill outside a texture"},
      {"texture \"data/x.dds\" size 4 4 format dxt9\nend\n", "t.texd:2: unknown format dxt9"},
      {"texture \"data/x.dds\" size 4 4 format dxt1\n  disc 1 1 C\nend\n", "t.texd:2: disc X Y R C"},
      {"texture \"data/x.dds\" size 4 4 format dxt1\n", "t.texd:1: texture without end"},
      {"texture data/x.dds size 4 4 format dxt1\nend\n", "t.texd:1: texture needs a quoted path"},
      {"texture \"data/x.dds\" size 4 4 format dxt1\n  line 0 0 3 3 0 FFFFFFFF\nend\n",
       "t.texd:2: line X0 Y0 X1 Y1 WIDTH C"},
      {"texture \"data/x.dds\" size 4 4 format dxt1\n  text 0 0 1 FFFFFFFF a\nend\n", "t.texd:2: no letter a"},
      {"texture \"data/x.dds\" size 4 4 format dxt1\n  draw missing\nend\n", "t.texd:2: unknown icon missing"},
      {"icon a\n  disc 1 1 1 FFFFFFFF\n", "t.texd:2: icon without endicon"},
      {"icon a\n  draw a\nendicon\ntexture \"data/x.dds\" size 4 4 format dxt1\n  draw a\nend\n",
       "t.texd:5: icons drawn inside each other too deep"},
      {"texture \"data/x.dds\" size 8 8 format dxt5\n  sprite s 0 0 4 4\nend\n",
       "t.texd:2: sprite in a texture without atlas"},
      {"texture \"data/x.dds\" size 8 8 format dxt5 atlas data/x.xml\nend\n",
       "t.texd:1: atlas needs a quoted path"},
      {"texture \"data/x.dds\" size 8 8 format dxt5 atlas \"data/x.xml\"\n  sprite s 4 4 8 4\nend\n",
       "t.texd:2: sprite s outside the image"},
      {"texture \"data/x.dds\" size 8 8 format dxt5 atlas \"data/x.xml\"\n  sprite s 2 0 4 4\nend\n",
       "t.texd:2: sprite s not on 4-pixel blocks"},
      {"texture \"data/x.dds\" size 8 8 format dxt5 atlas \"data/x.xml\"\n  sprite s.dds 0 0 4 4\nend\n",
       "t.texd:2: sprite names are letters, digits, '_' and '-': s.dds"},
      {"texture \"data/x.dds\" size 8 8 format dxt5 atlas \"data/x.xml\"\n  sprite s 0 0 4 4\n"
       "  sprite s 4 0 4 4\nend\n",
       "t.texd:3: sprite s twice"},
      {"texture \"data/x.dds\" size 8 8 format dxt5 atlas \"data/x.xml\"\n  sprite s 0 0 4 4 pivot x 1"
       "\nend\n",
       "t.texd:2: sprite NAME X Y W H [pivot PX PY]"},
  };
  for (const auto& [text, message] : cases) {
    std::vector<texw::TextureDescription> out;
    std::string error;
    EXPECT_FALSE(texw::ParseTextures(text, "t.texd", out, error)) << text;
    // The whole message is compared, so a wrong line number fails just as a wrong text does.
    EXPECT_EQ(error, message);
  }
}

// A named icon paints what its statements paint, wherever it is drawn; the
// stroke, triangle and letters land on the pixels they name.
TEST(GameTextures, IconsReplayTheirStatementsAndShapesHitTheirPixels) {
  // A red stroke one pixel wide from (1, 1) to (6, 1), a green triangle with corners (0, 3), (8,
  // 3) and (0, 8), and a blue "1" at (5, 3). The digit comes last and so covers the triangle where
  // they overlap.
  const std::string shapes = "  line 1 1 6 1 1 FF0000FF\n  tri 0 3 8 3 0 8 00FF00FF\n  text 5 3 1 0000FFFF 1\n";
  std::vector<texw::TextureDescription> out;
  std::string error;
  ASSERT_TRUE(texw::ParseTextures("icon s\n" + shapes + "endicon\n" +
                                      "texture \"a.tga\" size 8 8 format tga32\n  draw s\nend\n" +
                                      "texture \"b.tga\" size 8 8 format tga32\n" + shapes + "end\n",
                                  "t.texd", out, error))
      << error;
  ASSERT_EQ(out.size(), 2u);
  // The whole files are compared, so drawing through the icon may not change a single pixel. The
  // checks below can then read the first image alone.
  EXPECT_EQ(out[0].bytes, out[1].bytes);
  // Uncompressed TGA, rows bottom first, BGRA after an 18-byte header.
  auto pixel = [&](int x, int y) {
    // The rows are stored bottom first, so y is turned over: pixel (1, 1) is in stored row 6, at
    // byte 18 + (6 * 8 + 1) * 4 = 214.
    const size_t at = 18 + (size_t(7 - y) * 8 + size_t(x)) * 4;
    const std::vector<uint8_t>& b = out[0].bytes;
    // Returns red, green and blue as 0xRRGGBB and leaves the alpha byte out.
    return uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 1]) << 8 | uint32_t(b[at]);
  };
  EXPECT_EQ(pixel(1, 1), 0xFF0000u);
  EXPECT_EQ(pixel(6, 1), 0xFF0000u);
  EXPECT_EQ(pixel(7, 1), 0x000000u);  // past the stroke's end
  EXPECT_EQ(pixel(1, 2), 0x000000u);
  EXPECT_EQ(pixel(0, 3), 0x00FF00u);  // the triangle's corner
  EXPECT_EQ(pixel(1, 6), 0x00FF00u);
  // The long edge runs from (8, 3) to (0, 8). At the middle of this row, y 6.5, it is at x = 8 *
  // 1.5 / 5 = 2.4: the centre of pixel 1 lies inside it and that of pixel 4 outside.
  EXPECT_EQ(pixel(4, 6), 0x000000u);  // beyond its long edge
  EXPECT_EQ(pixel(6, 3), 0x0000FFu);  // the top of the "1"
  EXPECT_EQ(pixel(5, 3), 0x00FF00u);  // beside it, the triangle
  EXPECT_EQ(pixel(6, 7), 0x0000FFu);  // its foot
}

// A sprite paints its own rectangle, positions and fill taken from its
// corner, as the same statements paint a texture of its size; the list
// beside the image names each rectangle with v counted from the top.
TEST(GameTextures, AtlasSpritesPaintTheirRectangleAndAreListed) {
  // The fill is half transparent on purpose. The sheet below is opaque white, so a sprite whose
  // fill blended with it, instead of replacing it, would differ from the same icon on a texture of
  // its own.
  const std::string mark =
      "icon mark\n  fill 0000FF80\n  rect 0 0 1 1 FF0000FF\n  disc 2 2 1 00FF00FF\nendicon\n";
  std::vector<texw::TextureDescription> out;
  std::string error;
  ASSERT_TRUE(texw::ParseTextures(mark +
                                      "texture \"data/a.tga\" size 12 8 format tga32 atlas \"data/a.xml\"\n"
                                      "  fill FFFFFFFF\n"
                                      "  sprite first 4 0 4 4\n    draw mark\n"
                                      "  sprite second 8 4 4 4 pivot 0.25 1\n    draw mark\nend\n"
                                      "texture \"data/m.tga\" size 4 4 format tga32\n  draw mark\nend\n",
                                  "t.texd", out, error))
      << error;
  // A texture with an atlas yields two outputs, the image and then its list, and the plain texture
  // follows as the third.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].path, "data/a.tga");
  EXPECT_EQ(out[1].path, "data/a.xml");
  EXPECT_EQ(
      std::string(out[1].bytes.begin(), out[1].bytes.end()),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!-- Written by textool from t.texd; x, y, w, h in pixels from the top-left, pivot in 0..1. -->\n"
      "<Atlas imagePath=\"data/a.tga\">\n"
      "  <sprite n=\"first\" x=\"4\" y=\"0\" w=\"4\" h=\"4\" pX=\"0.5\" pY=\"0.5\"/>\n"
      "  <sprite n=\"second\" x=\"8\" y=\"4\" w=\"4\" h=\"4\" pX=\"0.25\" pY=\"1\"/>\n"
      "</Atlas>\n");
  // BGRA after an 18-byte header, rows bottom first; (x, y) from the top-left.
  auto pixel = [](const std::vector<uint8_t>& b, int width, int height, int x, int y) {
    // For (4, 0) in the 12x8 sheet this is 18 + (7 * 12 + 4) * 4 = 370.
    const size_t at = 18 + (size_t(height - 1 - y) * size_t(width) + size_t(x)) * 4;
    // Alpha is kept in the lowest byte here, because the sprite's transparency is part of what is
    // compared.
    return uint32_t(b[at + 2]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at]) << 8 | uint32_t(b[at + 3]);
  };
  // The two sprite corners. Each 4x4 rectangle must match the separate 4x4 texture pixel by pixel,
  // which shows that positions inside a sprite count from its corner.
  for (const auto& [sx, sy] : {std::pair<int, int>{4, 0}, {8, 4}})
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        EXPECT_EQ(pixel(out[0].bytes, 12, 8, sx + x, sy + y), pixel(out[2].bytes, 4, 4, x, y))
            << sx << " " << sy << ": " << x << " " << y;
  // Pins one known colour, the icon's red corner, so that two images that are equally wrong do not
  // pass the comparison above.
  EXPECT_EQ(pixel(out[0].bytes, 12, 8, 4, 0), 0xFF0000FFu);
  // Outside the sprites the sheet's own fill stays.
  for (const auto& [x, y] : {std::pair<int, int>{0, 0}, {3, 7}, {8, 3}, {7, 4}})
    EXPECT_EQ(pixel(out[0].bytes, 12, 8, x, y), 0xFFFFFFFFu) << x << " " << y;
}

// Every texture the shipped data names loads through the manager.
TEST_F(DataDeviceTest, EveryTextureTheDataNamesLoads) {
  // This fixture is not TextureTest, so the manager has to be started here.
  g_TextureManager.Init();
  namespace fs = std::filesystem;
  int loaded = 0;
  // The path is relative, so the test depends on the working directory being the one that holds
  // "data".
  for (const fs::directory_entry& e : fs::recursive_directory_iterator("data/textures")) {
    if (!e.is_regular_file()) continue;
    // Raw vectors the renderer reads itself, not an image.
    if (e.path().extension() == ".noise") continue;
    // Forward slashes on every platform, the form in which the atlas lists write their image
    // paths.
    const std::string path = e.path().generic_string();
    if (e.path().extension() == ".xml") {  // a sprite atlas: its image must load
      // Gives no result to test. An atlas whose image does not load is noticed through the check
      // for error lines at the end.
      g_TextureManager.LoadSpriteAtlas(path.c_str());
      continue;
    }
    const uint32_t id = g_TextureManager.Load(path.c_str(), true);
    EXPECT_NE(id, 0u) << path;
    ++loaded;
  }
  // Guards against an empty folder, which would pass without loading anything.
  EXPECT_GE(loaded, 70);
  EXPECT_FALSE(log.Has("[Error")) << log.Text();
}
}  // namespace
