#pragma once
// Texture file writers: DDS (DXT1/3/5 through stb_dxt, BGRA, BGR, L8, RGBA
// with a DX10 header, cube maps), TGA (raw and run-length), PVR version 2
// and PNG. Used by textool for the game's textures and by the tests for
// their fixtures. All fields are written little-endian, one by one.
//
// Images are RGBA8 with their rows bottom first, the way the game uploads
// them: texture coordinate v = 0 is the first row in every format.
#include <cstdint>
#include <string>
#include <vector>

namespace texw {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // width x height x 4, rows bottom first

  Image() = default;
  Image(int w, int h, uint32_t color = 0);  // colour 0xRRGGBBAA
  uint8_t* At(int x, int y) { return &rgba[(size_t(y) * width + x) * 4]; }
  const uint8_t* At(int x, int y) const { return &rgba[(size_t(y) * width + x) * 4]; }
};

// Half size per level down to 1 x 1 (2 x 2 box average), level 0 first.
std::vector<Image> MipChain(const Image& image, int levels = 0);  // 0: the whole chain

enum class DDSFormat { DXT1, DXT3, DXT5, BGRA, BGR, L8, RGBA_DX10 };

// The 128-byte header (magic included) of a DDS file, every field settable
// so that tests can write broken files too.
struct DDSHeader {
  uint32_t flags = 0x1007;  // caps, height, width, pixel format
  uint32_t height = 0, width = 0, pitchOrLinearSize = 0, depth = 0, mipCount = 0;
  uint32_t pfFlags = 0, fourCC = 0, bitCount = 0, rMask = 0, gMask = 0, bMask = 0, aMask = 0;
  uint32_t caps = 0x1000, caps2 = 0;
  bool dx10 = false;  // append the 20-byte extension header
  uint32_t dxgi = 0;  // its first field
};
std::vector<uint8_t> DDSHeaderBytes(const DDSHeader& header);
uint32_t FourCC(const char* code);

// The data of one level in a format (block compression for DXT).
std::vector<uint8_t> EncodeLevel(const Image& image, DDSFormat format);
// A whole DDS: faces (1, or 6 for a cube) each with their levels.
std::vector<uint8_t> EncodeDDS(const std::vector<std::vector<Image>>& faces, DDSFormat format,
                               uint32_t dxgi = 0);

// TGA: 8 (grey from red), 16 (1-5-5-5), 24 or 32 bits; rows as given;
// run-length packets when asked (24 and 32 bits, image type 10).
std::vector<uint8_t> EncodeTGA(const Image& image, int bits, bool runLength);

// PVR version 2: the 52-byte header and the data as given.
struct PVRHeader {
  uint32_t headerSize = 52, height = 0, width = 0, mipCount = 0, flags = 0, dataSize = 0, bitCount = 0;
  uint32_t rMask = 0, gMask = 0, bMask = 0, aMask = 0, magic = 0x21525650, surfaces = 1;
};
std::vector<uint8_t> EncodePVR(const PVRHeader& header, const std::vector<uint8_t>& data);

// PNG of 1 to 4 channels taken from the RGBA image (1: red, 2: red and
// alpha); rows written top first, so that a reader that flips gets them back.
std::vector<uint8_t> EncodePNG(const Image& image, int channels);

bool SaveFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace texw
