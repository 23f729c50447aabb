// Texture formats and the file readers and writers, on fixtures the texture
// writer makes from tables. No device: the capabilities are set by hand.
#include <stb_image.h>

#include <unistd.h>

#include <cstring>

#include "client/render/texturefiles_internal.h"
#include "client/render/texturemanagerimpl.h"
#include "core/filemanager.h"
#include "render_test_support.h"
#include "texwriter.h"

using namespace rendertest;

namespace {
// The whole log line that holds the text; "" when none does.
std::string LineWith(const std::string& log, const std::string& text) {
  // The search stops at the first match, so if the text occurs on several lines only the earliest
  // is examined. A needle may end in a newline and still match, while the returned line is cut
  // before that newline.
  const size_t at = log.find(text);
  if (at == std::string::npos) return "";
  // Without an earlier newline the match sits on the first log line, so the line begins at 0.
  // Otherwise it begins one past the newline found.
  const size_t before = log.rfind('\n', at);
  const size_t begin = before == std::string::npos ? 0 : before + 1;
  const size_t end = log.find('\n', at);
  return log.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}
}  // namespace

namespace {
// Fixture for the tests that go through files. The render state is global and several tests change
// its capabilities, so it is rebuilt before each test and no test depends on which one ran before
// it.
class FileTest : public testing::Test {
 protected:
  void SetUp() override {
    // This also clears capabilities that are not set below, such as pvrtc, which a test has to
    // switch on itself.
    g_RenderState = {};
    sRenderCaps& caps = g_RenderState.caps;
    caps.bgrUpload = caps.bgraUpload = 1;
    caps.npot = caps.npotMipmaps = 1;
    // The side limit that the refusal tables lean on: 20000 is refused as a size, while 16384
    // passes that check and has to be refused for its byte count.
    caps.maxTextureSize = 16384;
  }
  // The capture lasts for the whole test, so table loops that expect a certain message clear it
  // per case; otherwise a line from an earlier case could satisfy a later one.
  LogCapture log;
};

// Copies into a vector so that whole pixels compare in one expectation and print on failure. The
// caller vouches that n bytes are readable at p.
std::vector<uint8_t> Bytes(const uint8_t* p, size_t n) { return std::vector<uint8_t>(p, p + n); }

texw::Image Solid(int w, int h, uint32_t color) { return texw::Image(w, h, color); }

// Four different pixels per row, rows numbered: pixel (x, y) = (10 y + x, 100 + x, 200 - y, 255 - x).
texw::Image Pattern(int w, int h) {
  // Green depends only on x and blue only on y, so no two pixels are alike and a swapped channel
  // or a misplaced row shows up. Pixel (2, 1) is (12, 102, 199, 253).
  texw::Image image(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = image.At(x, y);
      p[0] = uint8_t(10 * y + x), p[1] = uint8_t(100 + x), p[2] = uint8_t(200 - y), p[3] = uint8_t(255 - x);
    }
  return image;
}

// Walks every format number once and compares it with a hand-written twin table, then checks level
// and chain sizes against figures worked out by hand.
TEST(TextureFormats, TwinsSizesAndKinds) {
  const int twins[][2] = {{TEXFMT_LUMINANCE8, TEXFMT_SLUMINANCE8},
                          {TEXFMT_RGB8, TEXFMT_SRGB8},
                          {TEXFMT_RGBA8, TEXFMT_SRGB8_ALPHA8},
                          {TEXFMT_BGR8, TEXFMT_SBGR8},
                          {TEXFMT_BGRA8, TEXFMT_SBGRA8},
                          {TEXFMT_DXT1, TEXFMT_SDXT1},
                          {TEXFMT_DXT3, TEXFMT_SDXT3},
                          {TEXFMT_DXT5, TEXFMT_SDXT5}};
  int twinned = 0, srgb = 0, compressed = 0;
  for (int f = 0; f < TEXFMT_COUNT; ++f) {
    // A format without a twin must map to itself. That covers the sRGB formats as well, since they
    // stand only in the second column.
    int expected = f;
    for (const auto& t : twins)
      if (t[0] == f) expected = t[1];
    EXPECT_EQ(TextureManager::GetSRGBFormat(f), expected) << f;
    twinned += expected != f;
    srgb += TextureManager::IsSRGBFormat(f);
    compressed += TextureManager::IsCompressed(f);
    // Format 0 is left out because it need not have a pixel size; all others must report a
    // positive one.
    if (f > 0) {
      EXPECT_GT(TextureManager::GetFormatInfo(f).bitsPerPixel, 0) << f;
    }
  }
  // The totals pin the enum: a new format fails here until this test is brought up to date. The 11
  // compressed ones add up as three DXT, their three sRGB twins, four PVRTC and ETC1.
  EXPECT_EQ(TEXFMT_COUNT, 51);
  EXPECT_EQ(twinned, 8);
  EXPECT_EQ(srgb, 8);
  EXPECT_EQ(compressed, 11);
  // The count of 8 alone would also pass with eight wrong formats, so the twins are checked by
  // identity too.
  for (const auto& t : twins) EXPECT_TRUE(TextureManager::IsSRGBFormat(t[1])) << t[1];

  struct Size {
    int w, h, format;
    int64_t bytes;
  };
  // Block formats round up to whole 4x4 blocks: 5x5 in SDXT1 takes 2x2 blocks of 8 bytes, 32 in
  // all. PVRTC has a floor of 32 bytes, which is why 1x1 costs 32, while 32x32 at 2 bits is simply
  // 1024 * 2 / 8 = 256. Plain formats have no row padding, so 3x3 RGB8 is 27 and not 36.
  const Size sizes[] = {
      {1, 1, TEXFMT_DXT1, 8},
      {5, 5, TEXFMT_SDXT1, 32},
      {4, 4, TEXFMT_DXT5, 16},
      {8, 4, TEXFMT_DXT3, 32},
      {1, 1, TEXFMT_PVRTC_RGB_2BPP, 32},
      {32, 32, TEXFMT_PVRTC_RGBA_2BPP, 256},
      {1, 1, TEXFMT_PVRTC_RGB_4BPP, 32},
      {16, 16, TEXFMT_PVRTC_RGBA_4BPP, 128},
      {4, 4, TEXFMT_ETC1, 8},
      {3, 3, TEXFMT_RGB8, 27},
      {2, 2, TEXFMT_RGBA16F, 32},
      {3, 1, TEXFMT_RGB565, 6},
      {2, 2, TEXFMT_RGBA32F, 64},
      {5, 1, TEXFMT_ALPHA8, 5},
      {2, 2, TEXFMT_DEPTH24_STENCIL8, 16},
  };
  for (const Size& s : sizes)
    EXPECT_EQ(TextureManager::GetLevelSize(s.w, s.h, s.format), s.bytes)
        << s.w << "x" << s.h << " " << s.format;
  // Sides halve but stop at 1: 4x1, 2x1 and 1x1 at 4 bytes per pixel.
  EXPECT_EQ(TextureManager::GetMipChainSize(4, 1, 3, TEXFMT_RGBA8), 16 + 8 + 4);
  // The 2x2 and 1x1 levels still cost one whole block each, so the chain ends 8 + 8 + 8.
  EXPECT_EQ(TextureManager::GetMipChainSize(8, 8, 4, TEXFMT_DXT1), 32 + 8 + 8 + 8);
  // The first level alone is 16384 * 16384 * 16 = 2^32 bytes, which would be 0 in 32 bits, so the
  // sum has to be carried in 64.
  EXPECT_EQ(TextureManager::GetMipChainSize(16384, 16384, 15, TEXFMT_RGBA32F),
            5726623056ll);  // no 32-bit wrap
}

TEST(TextureFormats, TheExtensionComesAfterTheFirstDotOfTheLastComponent) {
  // Kind 0 means no extension, 1 an extension that is not known, and 2 to 5 are dds, tga, png and
  // pvr. "a.b.dds" gives 1 because its extension is taken as "b.dds". "t.ddsx" gives 2, so the
  // match is on the beginning only. Case is ignored, and a backslash separates folders just as a
  // slash does.
  const std::pair<const char*, int> cases[] = {
      {"data/a/b.dds", 2}, {"X.DDS", 2},  {"a.b.dds", 1}, {"data/v1.2/t.tga", 3},
      {"dir.x\\t.PnG", 4}, {"t.pvr", 5},  {"t.jpg", 1},   {"dir.x/noext", 0},
      {"noext", 0},        {"t.ddsx", 2}, {"t.d", 1},     {"", 0},
  };
  for (const auto& [name, kind] : cases) EXPECT_EQ(TextureManager::GetImageFileKind(name), kind) << name;
}

// Each row encodes a small file, loads it and compares format, level count, cube flag, total size
// and pixel bytes. The same file may appear twice with BGR uploads on and off, since the device
// decides whether the bytes are kept or reordered.
TEST_F(FileTest, DDSVariantsTable) {
  using texw::DDSFormat;
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    bool bgr;  // device takes BGR(A) uploads
    int format, mips;
    bool cube;
    int64_t size;
  };
  // A level count of 0 asks for the full chain, so 8x8 yields four levels and 4x4 yields three.
  auto dds = [](int w, int h, DDSFormat f, int levels, uint32_t dxgi = 0) {
    return texw::EncodeDDS({texw::MipChain(Pattern(w, h), levels)}, f, dxgi);
  };
  // Six faces of one 2x2 level each: 6 * 2 * 2 * 4 = 96 bytes, the size expected in the cube row.
  std::vector<std::vector<texw::Image>> faces;
  for (uint32_t c : {0xFF0000FFu, 0x00FF00FFu, 0x0000FFFFu, 0xFFFF00FFu, 0xFF00FFFFu, 0x00FFFFFFu})
    faces.push_back({Solid(2, 2, c)});
  std::vector<uint8_t> noMips = dds(4, 4, DDSFormat::BGRA, 1);
  // The offset is the 4 magic bytes plus 24 into the header. The stored count was 1 and is
  // little-endian, so clearing the low byte makes it 0.
  noMips[4 + 24] = 0;  // mip count 0 counts as 1
  // Sizes cover the whole chain: DXT1 at 8x8 is 32 + 8 + 8 + 8 = 56, DXT5 is twice that, and L8 at
  // 4x4 is 16 + 4 + 1 = 21. The DX10 codes come in pairs that must load as one and the same
  // format, not as its sRGB twin.
  const Case cases[] = {
      {"DXT1 chain", dds(8, 8, DDSFormat::DXT1, 0), true, TEXFMT_DXT1, 4, false, 56},
      {"DXT3", dds(4, 4, DDSFormat::DXT3, 1), true, TEXFMT_DXT3, 1, false, 16},
      {"DXT5 chain", dds(8, 8, DDSFormat::DXT5, 0), true, TEXFMT_DXT5, 4, false, 112},
      {"DX10 71", dds(4, 4, DDSFormat::DXT1, 1, 71), true, TEXFMT_DXT1, 1, false, 8},
      {"DX10 72", dds(4, 4, DDSFormat::DXT1, 1, 72), true, TEXFMT_DXT1, 1, false, 8},
      {"DX10 77", dds(4, 4, DDSFormat::DXT5, 1, 77), true, TEXFMT_DXT5, 1, false, 16},
      {"DX10 78", dds(4, 4, DDSFormat::DXT5, 1, 78), true, TEXFMT_DXT5, 1, false, 16},
      {"DX10 28", dds(2, 2, DDSFormat::RGBA_DX10, 1, 28), true, TEXFMT_RGBA8, 1, false, 16},
      {"DX10 29", dds(2, 2, DDSFormat::RGBA_DX10, 1, 29), true, TEXFMT_RGBA8, 1, false, 16},
      {"BGRA", dds(4, 2, DDSFormat::BGRA, 1), true, TEXFMT_BGRA8, 1, false, 32},
      {"BGRA, no BGRA uploads", dds(4, 2, DDSFormat::BGRA, 1), false, TEXFMT_RGBA8, 1, false, 32},
      {"BGR", dds(3, 1, DDSFormat::BGR, 1), true, TEXFMT_BGR8, 1, false, 9},
      {"BGR, no BGR uploads", dds(3, 1, DDSFormat::BGR, 1), false, TEXFMT_RGB8, 1, false, 9},
      {"L8 chain", dds(4, 4, DDSFormat::L8, 0), true, TEXFMT_LUMINANCE8, 3, false, 21},
      {"cube", texw::EncodeDDS(faces, DDSFormat::BGRA), true, TEXFMT_BGRA8, 1, true, 96},
      {"mip count 0", noMips, true, TEXFMT_BGRA8, 1, false, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set anew for every row, so a row that turns the uploads off does not affect the next.
    g_RenderState.caps.bgrUpload = g_RenderState.caps.bgraUpload = c.bgr;
    const std::string path = WriteFixture("ok.dds", c.file);
    sImageData image;
    uint8_t* pixels = TextureManager::LoadDDS(path.c_str(), &image);
    // An assertion rather than an expectation, because the pixels are dereferenced below.
    ASSERT_NE(pixels, nullptr) << log.Text();
    EXPECT_EQ(image.format, c.format);
    EXPECT_EQ(image.mips, c.mips);
    EXPECT_EQ(image.cube, c.cube);
    EXPECT_EQ(image.size, c.size);
    // Derived from the file's length because DX10 files carry an extra header, so the pixels do
    // not start at one fixed offset.
    const size_t header = c.file.size() - size_t(c.size);
    // Byte 88 is the low byte of the header's bit count. It tells the converted 32-bit BGRA file
    // from the DX10 files, which also load as RGBA8 but must come through unchanged and so belong
    // in the last branch.
    if (c.format == TEXFMT_RGBA8 && c.file[88] == 32) {  // BGRA bytes turned into RGBA
      EXPECT_EQ(pixels[0], c.file[header + 2]);
      EXPECT_EQ(pixels[2], c.file[header + 0]);
    } else if (c.format == TEXFMT_RGB8) {
      EXPECT_EQ(pixels[0], c.file[header + 2]);
      // Byte 5 is the blue of the second pixel, which the file stores first in that pixel, at
      // offset 3. This catches a swap that handles only the first pixel.
      EXPECT_EQ(pixels[5], c.file[header + 3]);
    } else {
      // When nothing has to be converted, every level and face must be an exact copy of the file's
      // bytes.
      EXPECT_EQ(memcmp(pixels, c.file.data() + header, size_t(c.size)), 0);
    }
    g_TextureManagerImpl.FreeImageData(&image);
  }
  // The log is not cleared in the loop, so this one check covers all the rows.
  EXPECT_FALSE(log.Has("[Error]")) << log.Text();
}

// Each header breaks one rule and is otherwise acceptable, so the message shows which check
// refused it. At the end come a missing file and one cut short.
TEST_F(FileTest, DDSRefusalsAndATruncatedFile) {
  using texw::DDSFormat;
  // The default pixel format flag 0x4 marks a FourCC format. Rows that describe plain pixels pass
  // 0x40 or 0x41 with a bit count and a FourCC of 0.
  auto header = [](uint32_t w, uint32_t h, uint32_t mips, uint32_t fourCC, uint32_t bits = 0,
                   uint32_t pf = 0x4) {
    texw::DDSHeader d;
    d.width = w, d.height = h, d.mipCount = mips, d.pfFlags = pf, d.fourCC = fourCC, d.bitCount = bits;
    // A linear size of 0 is refused on its own account, so it is filled in here to let the other
    // rows reach the check they are meant for.
    d.pitchOrLinearSize = 64;
    return d;
  };
  auto file = [](const texw::DDSHeader& h, size_t data) {
    std::vector<uint8_t> bytes = texw::DDSHeaderBytes(h);
    bytes.resize(bytes.size() + data, 0x5A);
    return bytes;
  };
  texw::DDSHeader zeroLinear = header(4, 4, 1, texw::FourCC("DXT1"));
  zeroLinear.pitchOrLinearSize = 0;
  texw::DDSHeader dx10 = header(4, 4, 1, texw::FourCC("DX10"));
  dx10.dx10 = true;
  dx10.dxgi = 98;
  // Six faces of 16384 * 16384 * 4 bytes make 6442450944, more than 32 bits can hold. The sides
  // themselves are within the limit, so only the byte count can refuse it; the 0x200 below is what
  // marks the file as a cube map.
  texw::DDSHeader cube = header(16384, 16384, 1, 0, 32, 0x41);
  cube.caps2 = 0x200;
  std::vector<uint8_t> notDDS = file(header(4, 4, 1, texw::FourCC("DXT1")), 8);
  // Only the last of the four magic bytes is wrong, so a reader that compared just "DDS" would let
  // it through.
  notDDS[3] = 'X';
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* line;  // null: refused without a line
  };
  // The number in the "other FourCC" line is the code read as a little-endian integer: "ATI2" is
  // 0x32495441, or 843666497. For 8x8 four levels are possible, so 20 is refused.
  const Case cases[] = {
      {"not a DDS", notDDS, "is not really a DDS file!\n"},
      {"short header", std::vector<uint8_t>{'D', 'D', 'S', ' ', 1, 2, 3}, "is not really a DDS file!\n"},
      {"linear size 0", file(zeroLinear, 8), ") dwLinearSize is 0!\n"},
      {"other FourCC", file(header(4, 4, 1, texw::FourCC("ATI2")), 16), ") unsupported format 843666497\n"},
      {"DX10 98", file(dx10, 16), ") unsupported dx10 header format 98\n"},
      {"16-bit", file(header(4, 4, 1, 0, 16, 0x40), 32), "16-bit pixels with format flags 0x40 are not read"},
      {"24-bit without the RGB flag", file(header(4, 4, 1, 0, 24, 0), 48),
       "24-bit pixels with format flags 0x0 are not read"},
      {"side 0", file(header(0, 4, 1, texw::FourCC("DXT1")), 8), "has a size of 0x4"},
      {"side too large", file(header(20000, 4, 1, texw::FourCC("DXT1")), 8), "has a size of 20000x4"},
      {"too many levels", file(header(8, 8, 20, texw::FourCC("DXT1")), 8), "has 20 mip levels for 8x8"},
      {"size overflow", file(cube, 16), "would need 6442450944 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Needed so that the line found below was written by this case.
    log.Clear();
    sImageData image;
    const std::string path = WriteFixture("bad.dds", c.bytes);
    EXPECT_EQ(TextureManager::LoadDDS(path.c_str(), &image), nullptr);
    if (c.line) {
      // The refusal names its file.
      EXPECT_NE(LineWith(log.Text(), c.line).find(path), std::string::npos) << log.Text();
    } else
      EXPECT_FALSE(log.Has("[Error]")) << log.Text();
  }
  log.Clear();
  sImageData image;
  EXPECT_EQ(TextureManager::LoadDDS("no/such/file.dds", &image), nullptr);
  EXPECT_TRUE(log.Has("[Error] LoadDDS() could not open no/such/file.dds!\n"));

  // A short file keeps its message and is refused, never zero-filled.
  std::vector<uint8_t> truncated = texw::EncodeDDS({texw::MipChain(Pattern(8, 8))}, DDSFormat::DXT1);
  // The chain is 32 + 8 + 8 + 8 = 56 bytes; taking 20 off the end leaves the 36 that both messages
  // name.
  truncated.resize(truncated.size() - 20);
  log.Clear();
  const std::string shortPath = WriteFixture("short.dds", truncated);
  EXPECT_EQ(TextureManager::LoadDDS(shortPath.c_str(), &image), nullptr);
  // Both lines are required: the first reports the short read, the second says that the file was
  // refused for it.
  EXPECT_TRUE(log.Has("[Error] TextureManager::LoadDDS(" + shortPath +
                      ") something's wrong, tried reading 56 bytes and only read 36!\n"));
  EXPECT_TRUE(log.Has("holds 36 bytes of pixels where its header declares 56, refused\n")) << log.Text();
}

// Headers that declare far more than the file holds are refused before the
// image is allocated: the largest allocation stays near the file's size.
TEST_F(FileTest, HeadersThatLieAreRefusedBeforeAnythingLarge) {
  // These files end with their header, so whatever size the header declares, there are no pixels
  // behind it.
  auto dds = [](uint32_t side, uint32_t mips, uint32_t caps2, uint32_t pfFlags, uint32_t bits, uint32_t fourCC) {
    texw::DDSHeader d;
    d.width = d.height = side, d.mipCount = mips, d.caps2 = caps2, d.pfFlags = pfFlags, d.bitCount = bits;
    d.fourCC = fourCC, d.pitchOrLinearSize = 64;
    return texw::DDSHeaderBytes(d);  // 128 bytes, no pixels
  };
  std::vector<uint8_t> tga(68, 0);  // 16384 x 16384 run-length, 50 bytes of packets
  // Sides are little-endian pairs, so 0x00 0x40 is 16384; type 10 is run-length true colour.
  tga[2] = 10, tga[12] = 0, tga[13] = 0x40, tga[14] = 0, tga[15] = 0x40, tga[16] = 24;
  // A packet takes four bytes, and 0xFF stands for a run of 128 pixels. The 12 complete packets
  // give 1536 pixels of the 268 million declared, so the file runs out almost at once.
  for (size_t i = 18; i < tga.size(); i += 4) tga[i] = 0xFF;
  // A PNG header for 16384 x 16384 RGBA with a few bytes of pixel data (65 bytes in all).
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                              0, 0, 0x40, 0, 0, 0, 0x40, 0, 8, 6, 0, 0, 0, 0, 0, 0, 0,
                              0, 0, 0, 8, 'I', 'D', 'A', 'T', 0x78, 0x9C, 0x63, 0, 0, 0, 0, 1, 0, 0, 0, 0,
                              0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  // Guards the hand-counted bytes: signature 8, IHDR 25, IDAT 20 and IEND 12.
  ASSERT_EQ(png.size(), 65u);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* line;
  };
  // The declared sizes are full chains. A 4096 face with 13 levels is 89478484 bytes, times six
  // faces 536870904. DXT1 at 16384 takes 134217728 for its first level, and its 2x2 and 1x1 levels
  // still add 8 bytes each.
  const Case cases[] = {
      {"cube.dds", dds(4096, 13, 0x200, 0x41, 32, 0), "where its header declares 536870904, refused"},
      {"rgba.dds", dds(16384, 15, 0, 0x41, 32, 0), "where its header declares 1431655764, refused"},
      {"dxt1.dds", dds(16384, 15, 0, 0x4, 0, texw::FourCC("DXT1")), "where its header declares 178956984, refused"},
      {"runs.tga", tga, "is shorter than its header says"},
      {"header.png", png, "declares 16384x16384 pixels but holds 8 bytes of pixel data, refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    const std::string path = WriteFixture(c.name, c.bytes);
    // Made after the fixture has been written, just before the load, so that building the file is
    // not what gets measured.
    bm2test::LargestAllocation largest;
    sImageData image;
    int32_t w = 0, h = 0, format = 0;
    const std::string name = c.name;
    // The extension in the case's name picks the reader; all of them share the checks after it.
    if (name.find(".dds") != std::string::npos) {
      EXPECT_EQ(TextureManager::LoadDDS(path.c_str(), &image), nullptr);
    } else if (name.find(".tga") != std::string::npos) {
      EXPECT_EQ(LoadTGA(path.c_str(), &w, &h, &format), nullptr);
    } else {
      EXPECT_FALSE(TextureFiles_LoadPNG(path.c_str(), &image));
    }
    EXPECT_TRUE(log.Has(c.line)) << log.Text();
    // The limit of 1 MB is far above these tiny files and far below any of the sizes declared.
    // Where allocations cannot be watched, only the refusal and its message are tested.
    if (bm2test::LargestAllocation::Available()) {
      EXPECT_LT(largest.Bytes(), size_t(1) << 20);
    }
  }
  // Something that is no PNG under a ".png" name says so.
  log.Clear();
  sImageData image;
  // These bytes open like a JPEG, so the refusal has to come from the content and not from the
  // file name.
  EXPECT_FALSE(TextureFiles_LoadPNG(WriteFixture("jpeg.png", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1,
                                                              0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                              0})
                                        .c_str(),
                                    &image));
  EXPECT_TRUE(log.Has("is not a PNG file\n")) << log.Text();
  // A plain image compressed as far as DEFLATE goes still loads, taking the room its pixels need.
  const std::string flat = WriteFixture("flat.png", texw::EncodePNG(Solid(1024, 1024, 0x000000FFu), 4));
  // The counterpart of the refusals: a small file for 4 MB of pixels is legitimate, so the
  // plausibility check must not be tightened past what DEFLATE can reach.
  bm2test::LargestAllocation largest;
  ASSERT_TRUE(TextureFiles_LoadPNG(flat.c_str(), &image)) << log.Text();
  if (bm2test::LargestAllocation::Available()) {
    // Also shows that the watcher does see large allocations, without which the upper limits
    // tested above would prove little.
    EXPECT_GE(largest.Bytes(), size_t(1024) * 1024 * 4);
  }
  g_TextureManagerImpl.FreeImageData(&image);
}

// The low byte of the flags is the pixel type and 0x200 marks twiddled data. Rows with TEXFMT_NONE
// must be refused with a line that names the file; the others must return the data untouched.
TEST_F(FileTest, PVRVersion2Table) {
  struct Case {
    const char* what;
    uint32_t width, height, mips, flags, alpha;
    bool pvrtc;  // device has PVRTC
    int64_t dataSize;
    int format;  // TEXFMT_NONE: refused
    const char* line;
  };
  // A nonzero alpha mask turns a PVRTC type into its RGBA format. PVRTC may be twiddled, plain
  // pixels may not. Three levels of 4x4 RGBA8 need 64 + 16 + 4 = 84 bytes, so 80 is too short. The
  // 24x24 row has more data than it needs, which leaves its shape as the reason, and the ETC1 row
  // has PVRTC on to show that one does not stand in for the other.
  const Case cases[] = {
      {"RGBA8", 4, 4, 1, 18, 0, false, 64, TEXFMT_RGBA8, nullptr},
      {"RGBA8 with levels", 4, 4, 3, 18, 0, false, 84, TEXFMT_RGBA8, nullptr},
      {"RGBA4444", 2, 2, 1, 16, 0, false, 8, TEXFMT_RGBA4444, nullptr},
      {"RGBA5551", 2, 2, 1, 17, 0, false, 8, TEXFMT_RGBA5551, nullptr},
      {"RGB565", 2, 2, 1, 19, 0, false, 8, TEXFMT_RGB565, nullptr},
      {"RGB8", 2, 2, 1, 21, 0, false, 12, TEXFMT_RGB8, nullptr},
      {"I8", 2, 2, 1, 22, 0, false, 4, TEXFMT_LUMINANCE8, nullptr},
      {"BGRA8", 2, 2, 1, 26, 0, false, 16, TEXFMT_BGRA8, nullptr},
      {"PVRTC 2 bpp twiddled", 8, 8, 1, 24 | 0x200, 0, true, 32, TEXFMT_PVRTC_RGB_2BPP, nullptr},
      {"PVRTC 4 bpp with alpha", 8, 8, 1, 25 | 0x200, 0xFF, true, 32, TEXFMT_PVRTC_RGBA_4BPP, nullptr},
      {"PVRTC 2 bpp (old type)", 16, 16, 1, 12, 0xFF, true, 64, TEXFMT_PVRTC_RGBA_2BPP, nullptr},
      {"PVRTC 64 x 32", 64, 32, 1, 25, 0, true, 1024, TEXFMT_NONE,
       "[Error] LoadPVR(): PVRTC textures must be square and of POT size, "},
      {"PVRTC not a power of two", 24, 24, 1, 25, 0, true, 1024, TEXFMT_NONE,
       "must be square and of POT size"},
      {"no PVRTC", 64, 64, 1, 25, 0, false, 2048, TEXFMT_NONE,
       ") failed: PVRTC texture compression not supported.\n"},
      {"no ETC1", 64, 64, 1, 54, 0, true, 2048, TEXFMT_NONE,
       ") failed: ETC1 texture compression not supported.\n"},
      {"twiddled plain", 4, 4, 1, 18 | 0x200, 0, false, 64, TEXFMT_NONE,
       ") failed: texture should be untwiddled.\n"},
      {"unknown type", 4, 4, 1, 99, 0, false, 64, TEXFMT_NONE, ") failed: pixel type 99 not supported.\n"},
      {"data shorter than the chain", 4, 4, 3, 18, 0, false, 80, TEXFMT_NONE, "shorter than its"},
      {"too many levels", 4, 4, 9, 18, 0, false, 84, TEXFMT_NONE, "has 9 mip levels for 4x4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log.Clear();
    g_RenderState.caps.pvrtc = c.pvrtc;
    texw::PVRHeader h;
    h.width = c.width, h.height = c.height, h.mipCount = c.mips, h.flags = c.flags, h.aMask = c.alpha;
    // The header tells the truth about the data behind it, so a row that is too short is short
    // against its level chain and not against the file.
    h.dataSize = uint32_t(c.dataSize);
    std::vector<uint8_t> data(size_t(c.dataSize));
    // A counting pattern, so that pixels taken from a wrong offset do not compare equal.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
    sImageData image;
    const std::string path = WriteFixture("t.pvr", texw::EncodePVR(h, data));
    uint8_t* pixels = LoadPVR(path.c_str(), &image);
    if (c.format == TEXFMT_NONE) {
      EXPECT_EQ(pixels, nullptr);
      // Looks for the path on the very line that gives the reason; a path elsewhere in the log
      // would not do.
      EXPECT_NE(LineWith(log.Text(), c.line).find(path), std::string::npos) << log.Text();
      continue;
    }
    ASSERT_NE(pixels, nullptr) << log.Text();
    EXPECT_EQ(image.format, c.format);
    EXPECT_EQ(image.mips, int(c.mips));
    EXPECT_EQ(image.size, c.dataSize);
    EXPECT_EQ(memcmp(pixels, data.data(), data.size()), 0);
    g_TextureManagerImpl.FreeImageData(&image);
  }
  // A wrong header size or a file shorter than its header says: refused.
  texw::PVRHeader h;
  // Valid in everything but the header size set next, so that the refusal can have only that
  // cause.
  h.width = h.height = 4, h.flags = 18, h.dataSize = 64;
  h.headerSize = 44;
  sImageData image;
  log.Clear();
  const std::string path = WriteFixture("t.pvr", texw::EncodePVR(h, std::vector<uint8_t>(64)));
  EXPECT_EQ(LoadPVR(path.c_str(), &image), nullptr);
  EXPECT_TRUE(log.Has("[Error] LoadPVR(" + path + ") is no PVR file: its header is not 52 bytes\n"))
      << log.Text();
  // With the header size right again, the declared 64 bytes meet a file that holds only 40.
  h.headerSize = 52;
  EXPECT_EQ(LoadPVR(WriteFixture("t.pvr", texw::EncodePVR(h, std::vector<uint8_t>(40))).c_str(), &image),
            nullptr);
}

TEST_F(FileTest, TGADepthsRunsAndRowOrder) {
  const texw::Image pattern = Pattern(5, 3);
  struct Case {
    const char* what;
    int bits;
    bool runLength, bgr;
    int format;
  };
  // Raw pixels keep the file's blue-first order when the device takes it and are swapped when it
  // does not. Run-length files come out red first even with BGR uploads on, which is why their
  // rows expect RGB formats.
  const Case cases[] = {
      {"RLE 32", 32, true, true, TEXFMT_RGBA8},     {"RLE 24", 24, true, true, TEXFMT_RGB8},
      {"raw 32", 32, false, true, TEXFMT_BGRA8},    {"raw 32, no BGRA", 32, false, false, TEXFMT_RGBA8},
      {"raw 24", 24, false, true, TEXFMT_BGR8},     {"raw 24, no BGR", 24, false, false, TEXFMT_RGB8},
      {"raw 8", 8, false, true, TEXFMT_LUMINANCE8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_RenderState.caps.bgrUpload = g_RenderState.caps.bgraUpload = c.bgr;
    int32_t w = 0, h = 0, format = 0;
    uint8_t* pixels = LoadTGA(WriteFixture("t.tga", texw::EncodeTGA(pattern, c.bits, c.runLength)).c_str(),
                              &w, &h, &format);
    ASSERT_NE(pixels, nullptr) << log.Text();
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(format, c.format);
    // The returned format, not the row, decides which end of the pixel holds red, so format and
    // bytes have to agree.
    const bool swapped = format == TEXFMT_BGR8 || format == TEXFMT_BGRA8;
    const int bytes = c.bits / 8;
    for (int y = 0; y < 3; ++y)  // rows in file order
      for (int x = 0; x < 5; ++x) {
        const uint8_t* p = pixels + (y * 5 + x) * bytes;
        const uint8_t* want = pattern.At(x, y);
        // Grey files hold one channel, the pattern's red, so there is nothing more to compare.
        if (bytes == 1) {
          EXPECT_EQ(p[0], want[0]);
          continue;
        }
        EXPECT_EQ(p[0], want[swapped ? 2 : 0]) << x << "," << y;
        EXPECT_EQ(p[1], want[1]);
        EXPECT_EQ(p[2], want[swapped ? 0 : 2]);
        if (bytes == 4) {
          EXPECT_EQ(p[3], want[3]);
        }
      }
    // LoadTGA hands its caller a plain array to delete; unlike the image loaders above there is no
    // sImageData to free.
    delete[] pixels;
  }

  // 16 bits (1-5-5-5): 2 x 2 gives 12 bytes of RGB.
  texw::Image small(2, 2, 0xF8F8F8FFu);
  // All values are multiples of 8, so they survive being cut to 5 bits: 0xF8 becomes 31 and
  // returns as 0xF8. The expected bytes also fix that the low three bits are left at 0 rather than
  // filled to reach 0xFF.
  small.At(1, 0)[0] = 0x08, small.At(1, 0)[1] = 0x80, small.At(1, 0)[2] = 0xF0;
  int32_t w = 0, h = 0, format = 0;
  uint8_t* pixels =
      LoadTGA(WriteFixture("t16.tga", texw::EncodeTGA(small, 16, false)).c_str(), &w, &h, &format);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(format, TEXFMT_RGB8);
  const std::vector<uint8_t> expected = {0xF8, 0xF8, 0xF8, 0x08, 0x80, 0xF0,
                                         0xF8, 0xF8, 0xF8, 0xF8, 0xF8, 0xF8};
  EXPECT_EQ(Bytes(pixels, 12), expected);
  delete[] pixels;
}

TEST_F(FileTest, TGARunsAcrossRowsStopAtTheImageAndShortFilesFail) {
  // One run of 7 covers a row of 4 and most of the next; a literal packet
  // finishes; then a run that claims more than is left is cut at the end.
  std::vector<uint8_t> file(18, 0);
  // Run-length true colour, 4 x 3 at 24 bits: 12 pixels for the packets to fill.
  file[2] = 10, file[12] = 4, file[14] = 3, file[16] = 24;
  file[0] = 2;  // an ID field of two bytes, skipped
  file.insert(file.end(), {0xEE, 0xEE});
  // The high bit marks a run and the low seven bits hold its length less one, so 0x86 is 7 and
  // 0xFF is 128. After 7 + 1 pixels only 4 of the 12 remain; writing the whole last run would go
  // past the end of the buffer.
  file.insert(file.end(), {0x86, 1, 2, 3});  // 7 x (b1 g2 r3)
  file.insert(file.end(), {0x00, 4, 5, 6});  // 1 literal
  file.insert(file.end(), {0xFF, 7, 8, 9});  // a run of 128, 4 are left
  int32_t w = 0, h = 0, format = 0;
  uint8_t* pixels = LoadTGA(WriteFixture("runs.tga", file).c_str(), &w, &h, &format);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(format, TEXFMT_RGB8);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(Bytes(pixels + i * 3, 3), (std::vector<uint8_t>{3, 2, 1})) << i;
  // Pixel 7 starts at byte 21, straight after the run, which shows that the reader took up the
  // next packet in the middle of a row.
  EXPECT_EQ(Bytes(pixels + 21, 3), (std::vector<uint8_t>{6, 5, 4}));
  for (int i = 8; i < 12; ++i) EXPECT_EQ(Bytes(pixels + i * 3, 3), (std::vector<uint8_t>{9, 8, 7})) << i;
  delete[] pixels;

  // A colour map is skipped by its size.
  std::vector<uint8_t> mapped(18, 0);
  // True colour does not use a map, but the header declares one of 3 entries at 24 bits, so 9
  // bytes have to be passed over before the only pixel.
  mapped[1] = 1, mapped[2] = 2, mapped[5] = 3, mapped[7] = 24, mapped[12] = 1, mapped[14] = 1,
  mapped[16] = 24;
  mapped.insert(mapped.end(), 9, 0xCC);
  mapped.insert(mapped.end(), {10, 20, 30});
  pixels = LoadTGA(WriteFixture("mapped.tga", mapped).c_str(), &w, &h, &format);
  ASSERT_NE(pixels, nullptr);
  // The file's order is kept because the fixture allows BGR uploads; landing inside the map would
  // give 0xCC instead.
  EXPECT_EQ(Bytes(pixels, 3), (std::vector<uint8_t>{10, 20, 30}));
  delete[] pixels;

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> shortRaw = texw::EncodeTGA(Pattern(4, 4), 32, false);
  shortRaw.resize(shortRaw.size() - 1);
  std::vector<uint8_t> shortRuns = texw::EncodeTGA(Pattern(4, 4), 32, true);
  shortRuns.resize(shortRuns.size() - 3);
  std::vector<uint8_t> runs16 = texw::EncodeTGA(Pattern(2, 2), 16, false);
  // The file is otherwise sound; only the type changes to run-length, a combination with 16 bits
  // that the reader does not take.
  runs16[2] = 10;
  std::vector<uint8_t> depth12 = texw::EncodeTGA(Pattern(2, 2), 16, false);
  depth12[16] = 12;
  std::vector<uint8_t> wide = texw::EncodeTGA(Pattern(2, 2), 32, false);
  // 0x4E20 is 20000, over the fixture's limit of 16384.
  wide[12] = 0x20, wide[13] = 0x4E;  // 20000 pixels wide
  const Case cases[] = {
      {"short raw", shortRaw}, {"short runs", shortRuns}, {"run-length 16 bits", runs16},
      {"12 bits", depth12},    {"too wide", wide},        {"header only", std::vector<uint8_t>(10, 0)}};
  for (const Case& c : cases) {
    EXPECT_EQ(LoadTGA(WriteFixture("bad.tga", c.bytes).c_str(), &w, &h, &format), nullptr) << c.what;
  }
  EXPECT_EQ(LoadTGA("no/such.tga", &w, &h, &format), nullptr);
}

// A TGA is judged by its header before it is read: a file too short for
// what its header declares, or of no kind the reader takes, is refused
// unread however large; of a good image followed by more, only the image is read.
TEST_F(FileTest, TGAOnlyTheBytesItsHeaderDeclaresAreRead) {
  std::vector<uint8_t> huge(18, 0);
  // Needs 8192 * 8192 * 4 bytes, which is 256 MB, so even the 200 MB file made below is too short
  // for it.
  huge[2] = 2, huge[12] = 0x00, huge[13] = 0x20, huge[14] = 0x00, huge[15] = 0x20, huge[16] = 32;  // 8192 x 8192
  std::vector<uint8_t> unknown(18, 0x57);
  const std::vector<uint8_t> image = texw::EncodeTGA(Pattern(4, 4), 32, false);
  const struct {
    const char* what;
    std::vector<uint8_t> head;
    bool loads;
  } cases[] = {{"8192 x 8192 declared", huge, false},
               {"no kind the reader takes", unknown, false},
               {"an image followed by more", image, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The head, then nothing up to 200 MB (a sparse file).
    const std::string path = WriteFixture("large.tga", c.head);
    // Extending this way reads back as zeros and takes hardly any disk space.
    ASSERT_EQ(truncate(path.c_str(), 200 << 20), 0);
    const long long before = bm2test::BytesRead();
    int32_t w = 0, h = 0, format = 0;
    uint8_t* pixels = LoadTGA(path.c_str(), &w, &h, &format);
    // A negative count means that reads cannot be measured here, and then only the result is
    // tested. The 64 KB leave room for the header and a buffered read.
    if (before >= 0) EXPECT_LT(bm2test::BytesRead() - before, 64 << 10);
    EXPECT_EQ(pixels != nullptr, c.loads);
    // The 16 pixels follow the 18-byte header and are kept in file order, as BGRA uploads are on.
    if (pixels) EXPECT_EQ(Bytes(pixels, 64), Bytes(image.data() + 18, 64));
    delete[] pixels;
  }
}

// A PNG is judged by its head before it is read: a file of no PNG, or
// larger than its header's image can take (its rows stored uncompressed and
// room for other chunks), is refused unread however large.
TEST_F(FileTest, PNGLargerThanItsHeaderAllowsIsRefusedUnread) {
  const std::vector<uint8_t> image = texw::EncodePNG(Pattern(16, 16), 4);
  const struct {
    const char* what;
    std::vector<uint8_t> head;
    long long size;
    const char* line;
  } cases[] = {
      {"an image's head, then 200 MB", image, 200 << 20,
       "[Error] LoadPNG(%s) is 209715200 bytes, more than a 16x16 image can take, refused\n"},
      {"no PNG", std::vector<uint8_t>(64, 0x57), 200 << 20, "[Error] LoadPNG(%s) is not a PNG file\n"},
      {"an image with room to spare", image, 1 << 20, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    log.Clear();
    // The head, then nothing up to the size (a sparse file).
    const std::string path = WriteFixture("large.png", c.head);
    ASSERT_EQ(truncate(path.c_str(), c.size), 0);
    const long long before = bm2test::BytesRead();
    sImageData loaded;
    const bool loads = TextureFiles_LoadPNG(path.c_str(), &loaded);
    const long long read = bm2test::BytesRead() - before;
    EXPECT_EQ(loads, c.line == nullptr) << log.Text();
    if (c.line) {
      if (before >= 0) EXPECT_LT(read, 64 << 10);
      char expected[512];
      // The table's line serves as the format string, so it must contain exactly one %s, for the
      // path.
      snprintf(expected, sizeof(expected), c.line, path.c_str());
      EXPECT_TRUE(log.Has(expected)) << log.Text();
    } else {
      EXPECT_EQ(loaded.width, 16);
      g_TextureManagerImpl.FreeImageData(&loaded);
    }
  }
}

// What ImageMagick writes for 256 colours or fewer (types 1 and 9) and
// run-length grey (type 11) read as their colours; other types say why.
TEST_F(FileTest, TGAColourMapsAndGreyRuns) {
  // The map fields are written as two bytes, low byte first. Width and height set only their low
  // byte, so sides must stay below 256.
  auto header = [](uint8_t type, uint8_t mapType, uint16_t mapFirst, uint16_t mapLength, uint8_t entryBits, int w, int h,
                   uint8_t bits) {
    std::vector<uint8_t> f(18, 0);
    f[1] = mapType, f[2] = type, f[3] = uint8_t(mapFirst), f[4] = uint8_t(mapFirst >> 8);
    f[5] = uint8_t(mapLength), f[6] = uint8_t(mapLength >> 8), f[7] = entryBits;
    f[12] = uint8_t(w), f[14] = uint8_t(h), f[16] = bits;
    return f;
  };
  // Takes the file by value, so the shared headers and maps stay unchanged for the next row.
  auto append = [](std::vector<uint8_t> f, std::initializer_list<uint8_t> more) {
    f.insert(f.end(), more);
    return f;
  };
  // Three colours (blue, green, red per entry in the file), indices 0..2.
  const std::vector<uint8_t> map24 = append(header(1, 1, 0, 3, 24, 2, 2, 8), {30, 20, 10, 60, 50, 40, 90, 80, 70});
  // A 32-bit entry is blue, green, red, alpha, and its alpha must reach the pixel.
  const std::vector<uint8_t> map32 = append(header(1, 1, 0, 2, 32, 2, 1, 8), {3, 2, 1, 128, 6, 5, 4, 255});
  // The map starts at index 5, so 5 and 6 name its two entries. The 9 used with it lies outside
  // the map and must read as black, not as memory behind it.
  const std::vector<uint8_t> first5 = append(header(1, 1, 5, 2, 24, 3, 1, 8), {3, 2, 1, 6, 5, 4});
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    int format;
    std::vector<uint8_t> pixels;
  };
  // In the type 9 row 0x82 repeats index 2 three times and 0x00 brings one literal index 0: runs
  // count indices, not colours. In the grey row 0x83 writes four 7s, crossing from the first row
  // of 3 into the second, then 0x01 brings two literals.
  const Case cases[] = {
      {"type 1, 24-bit map", append(map24, {0, 1, 2, 1}), TEXFMT_RGB8, {10, 20, 30, 40, 50, 60, 70, 80, 90, 40, 50, 60}},
      {"type 1, 32-bit map", append(map32, {1, 0}), TEXFMT_RGBA8, {4, 5, 6, 255, 1, 2, 3, 128}},
      {"type 1, map from index 5", append(first5, {6, 5, 9}), TEXFMT_RGB8, {4, 5, 6, 1, 2, 3, 0, 0, 0}},
      {"type 9, runs of indices", append([&] {
                                           std::vector<uint8_t> f = map24;
                                           f[2] = 9;
                                           return f;
                                         }(),
                                         {0x82, 2, 0x00, 0}),
       TEXFMT_RGB8, {70, 80, 90, 70, 80, 90, 70, 80, 90, 10, 20, 30}},
      {"type 11, grey runs", append(header(11, 0, 0, 0, 0, 3, 2, 8), {0x83, 7, 0x01, 9, 11}), TEXFMT_LUMINANCE8,
       {7, 7, 7, 7, 9, 11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log.Clear();
    int32_t w = 0, h = 0, format = 0;
    uint8_t* pixels = LoadTGA(WriteFixture("t.tga", c.file).c_str(), &w, &h, &format);
    ASSERT_NE(pixels, nullptr) << log.Text();
    EXPECT_EQ(format, c.format);
    EXPECT_EQ(Bytes(pixels, c.pixels.size()), c.pixels);
    delete[] pixels;
  }
  // The last file needs four pixels, but its single packet covers two. The others fail on what
  // their headers declare.
  const std::pair<const char*, std::vector<uint8_t>> refused[] = {
      {"type 1 without a map", append(header(1, 0, 0, 0, 0, 1, 1, 8), {0})},
      {"type 1 with 12-bit entries", append(header(1, 1, 0, 1, 12, 1, 1, 8), {1, 2, 0})},
      {"type 3 grey and alpha", append(header(3, 0, 0, 0, 0, 1, 1, 16), {1, 2})},
      {"type 32", append(header(32, 0, 0, 0, 0, 1, 1, 8), {1})},
      {"type 9 cut short", append(header(9, 1, 0, 1, 24, 2, 2, 8), {1, 2, 3, 0x81, 0})},
  };
  for (const auto& [what, file] : refused) {
    SCOPED_TRACE(what);
    log.Clear();
    int32_t w = 0, h = 0, format = 0;
    EXPECT_EQ(LoadTGA(WriteFixture("bad.tga", file).c_str(), &w, &h, &format), nullptr);
    EXPECT_TRUE(log.Has("[Error] LoadTGA(")) << log.Text();
  }
}

// Two-channel images have no format of their own here and widen to RGBA8, so their loaded size is
// counted with 4 bytes per pixel rather than 2.
TEST_F(FileTest, PNGChannelsAndTheBottomRowFirst) {
  const texw::Image pattern = Pattern(3, 2);
  struct Case {
    int channels, format, bytesPerPixel;
  };
  for (const Case& c : {Case{1, TEXFMT_LUMINANCE8, 1}, Case{2, TEXFMT_RGBA8, 4}, Case{3, TEXFMT_RGB8, 3},
                        Case{4, TEXFMT_RGBA8, 4}}) {
    SCOPED_TRACE(c.channels);
    sImageData image;
    ASSERT_TRUE(
        TextureFiles_LoadPNG(WriteFixture("t.png", texw::EncodePNG(pattern, c.channels)).c_str(), &image));
    EXPECT_EQ(image.format, c.format);
    EXPECT_EQ(image.width, 3);
    EXPECT_EQ(image.size, 3 * 2 * c.bytesPerPixel);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        const uint8_t* p = image.pixels + (y * 3 + x) * c.bytesPerPixel;
        const uint8_t* want = pattern.At(x, y);
        EXPECT_EQ(p[0], want[0]) << x << "," << y;
        if (c.channels == 2) {  // grey and alpha: grey in red, green and blue
          EXPECT_EQ(p[1], want[0]);
          EXPECT_EQ(p[3], want[3]);
        }
        if (c.channels >= 3) {
          EXPECT_EQ(p[2], want[2]);
        }
      }
    g_TextureManagerImpl.FreeImageData(&image);
  }
  sImageData image;
  // Three bytes are not even a whole PNG signature.
  EXPECT_FALSE(TextureFiles_LoadPNG(WriteFixture("t.png", {1, 2, 3}).c_str(), &image));
}

TEST_F(FileTest, WritersSavePNGFlippedAndTGAWithTheirHeaders) {
  // Two rows of 9 bytes with all values different, so that the rows cannot be confused.
  const uint8_t rgb[3 * 2 * 3] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  const std::string path = bm2test::TempDir() + "/shot.png";
  ASSERT_TRUE(TextureManager::SavePNG(path.c_str(), rgb, 3, 2, 24));
  int w = 0, h = 0, n = 0;
  // A request for 0 channels keeps what the file has, so n shows that it was written with three.
  uint8_t* decoded = stbi_load(path.c_str(), &w, &h, &n, 0);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(Bytes(decoded, 9), Bytes(rgb + 9, 9));  // the first row in memory is the bottom row
  stbi_image_free(decoded);
  // After a successful save no content may be left under the temporary name beside the picture.
  EXPECT_EQ(bm2test::ReadFile(path + ".tmp"), "");
  // Both failures must come back as false: a folder that does not exist and a depth of 40 bits.
  EXPECT_FALSE(TextureManager::SavePNG((bm2test::TempDir() + "/no/folder/x.png").c_str(), rgb, 3, 2, 24));
  EXPECT_FALSE(TextureManager::SavePNG(path.c_str(), rgb, 3, 2, 40));

  struct Case {
    int channels;
    bool swap;
    uint8_t type;
  };
  const uint8_t pixels[2 * 2 * 4] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // One channel is written as type 3, grey, and three or four as type 2, true colour. The swap
  // exchanges red and blue.
  for (const Case& c : {Case{1, false, 3}, Case{3, true, 2}, Case{4, false, 2}, Case{4, true, 2}}) {
    SCOPED_TRACE(c.channels);
    const std::string tga = bm2test::TempDir() + "/mask.tga";
    File* file = g_FileManager->OpenFile(tga.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(TextureManager::WriteTGA(pixels, 2, 2, c.channels, c.swap, file));
    // The test does not close the file itself, so WriteTGA must have put all its bytes out by the
    // time it returns.
    const std::string bytes = bm2test::ReadFile(tga);
    ASSERT_EQ(bytes.size(), 18u + 4u * c.channels);
    EXPECT_EQ(uint8_t(bytes[2]), c.type);
    EXPECT_EQ(uint8_t(bytes[12]), 2);
    EXPECT_EQ(uint8_t(bytes[14]), 2);
    EXPECT_EQ(uint8_t(bytes[16]), 8 * c.channels);
    // These are all the header bytes apart from type, width, height and depth. Byte 17, the
    // descriptor, is 0 as well, even with four channels.
    for (int i : {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17}) EXPECT_EQ(bytes[size_t(i)], 0) << i;
    const uint8_t* first = reinterpret_cast<const uint8_t*>(bytes.data()) + 18;
    EXPECT_EQ(first[0], c.swap ? pixels[2] : pixels[0]);
    if (c.channels >= 3) {
      EXPECT_EQ(first[2], c.swap ? pixels[0] : pixels[2]);
    }
  }
}

// The first argument is the length of a row in bytes, the last the number of rows. With three rows
// the middle one stays where it is.
TEST(TextureFiles, FlipRowsUpTo16383Bytes) {
  std::vector<uint8_t> rows = {1, 1, 2, 2, 3, 3};
  TextureManager::FlipRows(2, rows.data(), 3);
  EXPECT_EQ(rows, (std::vector<uint8_t>{3, 3, 2, 2, 1, 1}));
  // Checks both sides of the limit: at 16383 the marked byte moves to the start of the second row,
  // at 16384 the rows are left as they were.
  for (int width : {16383, 16384}) {
    std::vector<uint8_t> two(size_t(width) * 2, 0);
    two[0] = 1;
    TextureManager::FlipRows(width, two.data(), 2);
    EXPECT_EQ(two[size_t(width)], width == 16383 ? 1 : 0) << width;
  }
  // Null pixels must be tolerated; reaching the end of the test without a crash is the check.
  TextureManager::FlipRows(4, nullptr, 3);
}
}  // namespace
