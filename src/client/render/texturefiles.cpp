// Texture formats and the DDS, PVR, TGA and PNG readers and writers.
#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "client/render/render_internal.h"
#include "client/render/texturefiles_internal.h"
#include "client/render/texturemanagerimpl.h"
#include "core/filemanager.h"
#include "core/log.h"
#include "core/utils_path.h"

namespace {
// Extension formats that desktop headers may lack.
constexpr uint32_t kPVRTC_RGB_4BPP = 0x8C00;
constexpr uint32_t kPVRTC_RGB_2BPP = 0x8C01;
constexpr uint32_t kPVRTC_RGBA_4BPP = 0x8C02;
constexpr uint32_t kPVRTC_RGBA_2BPP = 0x8C03;
constexpr uint32_t kETC1_RGB8 = 0x8D64;
constexpr uint32_t kDXT1 = 0x83F0, kSDXT1 = 0x8C4C, kDXT3 = 0x83F2, kSDXT3 = 0x8C4E, kDXT5 = 0x83F3,
                   kSDXT5 = 0x8C4F;

// Half-float formats take half-float data, so the upload reads as many
// bytes as the level sizes count.
const sTextureFormatInfo kFormats[TEXFMT_COUNT] = {
    {0, 0, 0, 0, 0},
    {GL_ALPHA, 1, GL_UNSIGNED_BYTE, GL_ALPHA, 8},
    {GL_LUMINANCE, 1, GL_UNSIGNED_BYTE, GL_LUMINANCE, 8},
    {GL_SLUMINANCE8, 1, GL_UNSIGNED_BYTE, GL_LUMINANCE, 8},
    {GL_R8, 1, GL_UNSIGNED_BYTE, GL_RED, 8},
    {GL_R8UI, 1, GL_UNSIGNED_BYTE, GL_RED_INTEGER, 8},
    {GL_RG, 2, GL_UNSIGNED_BYTE, GL_RG, 16},
    {GL_RG8UI, 2, GL_UNSIGNED_BYTE, GL_RG_INTEGER, 16},
    {GL_RGB, 3, GL_UNSIGNED_BYTE, GL_RGB, 24},
    {GL_RGB8UI, 3, GL_UNSIGNED_BYTE, GL_RGB_INTEGER, 24},
    {GL_SRGB, 3, GL_UNSIGNED_BYTE, GL_RGB, 24},
    {GL_RGBA, 4, GL_UNSIGNED_BYTE, GL_RGBA, 32},
    {GL_RGBA8UI, 4, GL_UNSIGNED_BYTE, GL_RGBA_INTEGER, 32},
    {GL_SRGB_ALPHA, 4, GL_UNSIGNED_BYTE, GL_RGBA, 32},
    {GL_RGB, 3, GL_UNSIGNED_BYTE, GL_BGR, 24},
    {GL_SRGB, 3, GL_UNSIGNED_BYTE, GL_BGR, 24},
    {GL_RGBA, 4, GL_UNSIGNED_BYTE, GL_BGRA, 32},
    {GL_SRGB_ALPHA, 4, GL_UNSIGNED_BYTE, GL_BGRA, 32},
    {GL_RGBA4, 4, GL_UNSIGNED_SHORT_4_4_4_4, GL_RGBA, 16},
    {GL_RGB5_A1, 4, GL_UNSIGNED_SHORT_5_5_5_1, GL_RGBA, 16},
    {GL_RGB5, 3, GL_UNSIGNED_SHORT_5_6_5, GL_RGB, 16},
    {GL_R16, 1, GL_UNSIGNED_SHORT, GL_RED, 16},
    {GL_R16F, 1, GL_HALF_FLOAT, GL_RED, 16},
    {GL_RG16F, 2, GL_HALF_FLOAT, GL_RG, 32},
    {GL_RGB16F, 3, GL_HALF_FLOAT, GL_RGB, 48},
    {GL_RGBA16F, 4, GL_HALF_FLOAT, GL_RGBA, 64},
    {GL_R16I, 1, GL_UNSIGNED_SHORT, GL_RED_INTEGER, 16},
    {GL_RG16I, 2, GL_UNSIGNED_SHORT, GL_RG_INTEGER, 32},
    {GL_RGB16I, 3, GL_UNSIGNED_SHORT, GL_RGB_INTEGER, 48},
    {GL_RGBA16I, 4, GL_UNSIGNED_SHORT, GL_RGBA_INTEGER, 64},
    {GL_R16UI, 1, GL_UNSIGNED_SHORT, GL_RED_INTEGER, 16},
    {GL_RG16UI, 2, GL_UNSIGNED_SHORT, GL_RG_INTEGER, 32},
    {GL_RGB16UI, 3, GL_UNSIGNED_SHORT, GL_RGB_INTEGER, 48},
    {GL_RGBA16UI, 4, GL_UNSIGNED_SHORT, GL_RGBA_INTEGER, 64},
    {GL_R32F, 1, GL_FLOAT, GL_RED, 32},
    {GL_RGB32F, 3, GL_FLOAT, GL_RGB, 96},
    {GL_RGBA32F, 4, GL_FLOAT, GL_RGBA, 128},
    {kDXT1, 3, 0, 0, 4},
    {kSDXT1, 3, 0, 0, 4},
    {kDXT3, 4, 0, 0, 8},
    {kSDXT3, 4, 0, 0, 8},
    {kDXT5, 4, 0, 0, 8},
    {kSDXT5, 4, 0, 0, 8},
    {kPVRTC_RGB_2BPP, 3, 0, 0, 2},
    {kPVRTC_RGBA_2BPP, 4, 0, 0, 2},
    {kPVRTC_RGB_4BPP, 3, 0, 0, 4},
    {kPVRTC_RGBA_4BPP, 4, 0, 0, 4},
    {kETC1_RGB8, 3, 0, 0, 4},
    {GL_DEPTH_COMPONENT, 1, GL_UNSIGNED_SHORT, GL_DEPTH_COMPONENT, 16},
    {GL_DEPTH_COMPONENT, 1, GL_UNSIGNED_INT, GL_DEPTH_COMPONENT, 32},
    {GL_DEPTH_STENCIL, 1, GL_UNSIGNED_INT_24_8, GL_DEPTH_STENCIL, 32},
};

// Builds the value byte by byte, lowest byte first, so it neither needs an aligned pointer nor
// depends on the host's byte order. Each byte is widened to unsigned before its shift, which keeps
// a top byte of 0x80 or more out of a sign bit. The bytes 00 01 00 00 give 256.
uint32_t U32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint32_t U16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

// What a reader hands back; the pixels sit in the scratch buffer or a new[] block.
uint8_t* Describe(sImageData* out, uint8_t* pixels, uint32_t width, uint32_t height, uint32_t mips, int32_t format,
                  bool cube, int64_t size) {
  out->pixels = pixels;
  // Tells the receiver how to release the pixels: 0 is the shared scratch buffer, which must not
  // be deleted, and 1 is a new[] block. TextureFiles_LoadPNG adds 2 for a buffer from stb.
  out->allocation = pixels == g_TextureManagerImpl.GetScratch() ? 0 : 1;
  out->width = int32_t(width);
  out->height = int32_t(height);
  out->mips = int32_t(mips);
  out->format = format;
  out->cube = cube;
  out->size = size;
  return pixels;
}

// A file pixel (blue, green, red [, alpha]) as red, green, blue [, alpha].
inline void CopySwapped(uint8_t* dst, const uint8_t* src, int32_t bytes) {
  // dst and src must be different memory: dst[0] is written before src[0] is read, so running this
  // in place would lose the blue byte. SwapRedBlue is the in-place form.
  dst[0] = src[2];
  dst[1] = src[1];
  dst[2] = src[0];
  if (bytes == 4) dst[3] = src[3];
}

int64_t MaxTextureSide() {
  // While the caps hold no positive limit, 16384 stands in, so the size checks have a bound even
  // then.
  return g_RenderState.caps.maxTextureSize > 0 ? g_RenderState.caps.maxTextureSize : 16384;
}

// Swaps the first and third byte of every pixel.
void SwapRedBlue(uint8_t* pixels, int64_t bytes, int32_t bytesPerPixel) {
  // The condition asks for a whole pixel, so a tail shorter than one is left alone: with 10 bytes
  // of 3-byte pixels the loop works at 0, 3 and 6 and never touches byte 9. In 4-byte pixels the
  // alpha byte stays where it is.
  for (int64_t i = 0; i + bytesPerPixel <= bytes; i += bytesPerPixel) {
    const uint8_t b = pixels[i];
    pixels[i] = pixels[i + 2];
    pixels[i + 2] = b;
  }
}
}  // namespace

// ---------------------------------------------------------------------------
// Formats

const sTextureFormatInfo& TextureManager::GetFormatInfo(int32_t format) {
  // The format is used directly as the row number, so kFormats must keep the order of the TEXFMT
  // values. Zero, negative and too large values all get the zeroed first row, whose 0 bits per
  // pixel make GetLevelSize return 0 and TextureFiles_CheckImage refuse the image.
  return format > 0 && format < TEXFMT_COUNT ? kFormats[format] : kFormats[0];
}

// Works by range, so the compressed formats must stay together in the enumeration with DXT1 first
// and ETC1 last.
bool TextureManager::IsCompressed(int32_t format) { return format >= TEXFMT_DXT1 && format <= TEXFMT_ETC1; }

// A format without an sRGB twin comes back unchanged, and so does one that is sRGB already, so
// applying this twice does no harm. A format added here needs its result added to IsSRGBFormat as
// well.
int32_t TextureManager::GetSRGBFormat(int32_t format) {
  switch (format) {
    case TEXFMT_LUMINANCE8:
      return TEXFMT_SLUMINANCE8;
    case TEXFMT_RGB8:
      return TEXFMT_SRGB8;
    case TEXFMT_RGBA8:
      return TEXFMT_SRGB8_ALPHA8;
    case TEXFMT_BGR8:
      return TEXFMT_SBGR8;
    case TEXFMT_BGRA8:
      return TEXFMT_SBGRA8;
    case TEXFMT_DXT1:
      return TEXFMT_SDXT1;
    case TEXFMT_DXT3:
      return TEXFMT_SDXT3;
    case TEXFMT_DXT5:
      return TEXFMT_SDXT5;
    default:
      return format;
  }
}

bool TextureManager::IsSRGBFormat(int32_t format) {
  switch (format) {
    case TEXFMT_SLUMINANCE8:
    case TEXFMT_SRGB8:
    case TEXFMT_SRGB8_ALPHA8:
    case TEXFMT_SBGR8:
    case TEXFMT_SBGRA8:
    case TEXFMT_SDXT1:
    case TEXFMT_SDXT3:
    case TEXFMT_SDXT5:
      return true;
    default:
      return false;
  }
}

int64_t TextureManager::GetLevelSize(int32_t width, int32_t height, int32_t format) {
  const int64_t w = width, h = height;
  // Block formats store whole 4x4 blocks, so both sides round up: 5x5 pixels take 2 * 2 = 4
  // blocks, 32 bytes in DXT1 and 64 in DXT5. Even a 1x1 mip level takes a full block.
  const int64_t blocks = ((w + 3) / 4) * ((h + 3) / 4);
  switch (format) {
    case TEXFMT_DXT1:
    case TEXFMT_SDXT1:
    case TEXFMT_ETC1:
      return blocks * 8;
    case TEXFMT_DXT3:
    case TEXFMT_SDXT3:
    case TEXFMT_DXT5:
    case TEXFMT_SDXT5:
      return blocks * 16;
    case TEXFMT_PVRTC_RGB_2BPP:
    case TEXFMT_PVRTC_RGBA_2BPP:
      // PVRTC levels have a smallest stored size, 16x8 pixels at 2 bits and 8x8 at 4 bits, which
      // is 32 bytes in both cases. Smaller mip levels are counted as that size.
      return ((w > 16 ? w : 16) * (h > 8 ? h : 8) * 2 + 7) / 8;
    case TEXFMT_PVRTC_RGB_4BPP:
    case TEXFMT_PVRTC_RGBA_4BPP:
      return ((w > 8 ? w : 8) * (h > 8 ? h : 8) * 4 + 7) / 8;
    default:
      // The bits are divided down to whole bytes first, so a format below 8 bits per pixel would
      // come out as 0 here. That is why the 4-bit and 2-bit compressed formats need their own
      // cases above.
      return w * (GetFormatInfo(format).bitsPerPixel / 8) * h;
  }
}

// Adds the levels from the largest down, halving each side and stopping it at 1. An 8x2 RGBA8
// image with 3 levels is 8x2, 4x1 and 2x1: 64 + 16 + 8 = 88 bytes. A count of zero or less gives
// 0.
int64_t TextureManager::GetMipChainSize(int32_t width, int32_t height, int32_t mips, int32_t format) {
  int64_t total = 0;
  for (int32_t level = 0; level < mips; ++level) {
    total += GetLevelSize(width, height, format);
    width = width > 1 ? width / 2 : 1;
    height = height > 1 ? height / 2 : 1;
  }
  return total;
}

// Returns 0 for null or a name without a dot, 2 to 5 for dds, tga, png and pvr in that order, and
// 1 for any other extension. Directories are cut off first, so a dot in a folder name does not
// count.
int32_t TextureManager::GetImageFileKind(const char* name) {
  if (!name) return 0;
  const char* last = name;
  for (const char* p = name; *p; ++p)
    if (*p == '/' || *p == '\\') last = p + 1;
  // Takes the first dot of the file name, not the last: "a.dds.bak" counts as dds, while "a.b.png"
  // is looked up as "b.p" and gives 1.
  const char* dot = strchr(last, '.');
  if (!dot) return 0;
  const char* ext = dot + 1;
  static const char* const kKinds[] = {"dds", "tga", "png", "pvr"};
  for (int32_t i = 0; i < 4; ++i) {
    bool same = true;
    // Compares three letters without regard to case. A shorter extension stops at its terminator,
    // which matches no letter, so nothing behind the string is read.
    for (int32_t c = 0; c < 3 && same; ++c) {
      char e = ext[c];
      if (e >= 'A' && e <= 'Z') e = char(e - 'A' + 'a');
      same = e == kKinds[i][c];
    }
    if (same) return i + 2;
  }
  return 1;
}

// Counts how often the longer side can be halved before it reaches 1, plus the base level: 256x64
// gives 9 and 5x3 gives 3 (5, 2, 1).
int32_t TextureFiles_FullChainLevels(int64_t width, int64_t height) {
  int64_t side = width > height ? width : height;
  int32_t levels = 1;
  while (side > 1) {
    side >>= 1;
    ++levels;
  }
  return levels;
}

// The common gate before pixels are allocated. The sizes come in as 64-bit values so that a
// header's unsigned 32-bit number cannot turn negative on the way. The order matters: the sides
// are bounded first, then the level count, and only then are they narrowed for the size
// computation. outBytes is written on success only.
bool TextureFiles_CheckImage(const char* path, int64_t width, int64_t height, int64_t mips, int32_t format,
                             int32_t faces, int64_t* outBytes) {
  const int64_t maxSide = MaxTextureSide();
  if (width <= 0 || height <= 0 || width > maxSide || height > maxSide) {
    g_Logger.Printf("[Error] %s has a size of %lldx%lld (the device takes 1 to %lld)\n", path,
                    static_cast<long long>(width), static_cast<long long>(height),
                    static_cast<long long>(maxSide));
    return false;
  }
  // A count beyond the full chain would only repeat 1x1 levels, so it marks a bad header. For
  // 256x256, 1 to 9 pass. This also keeps the loop in GetMipChainSize short.
  if (mips < 1 || mips > TextureFiles_FullChainLevels(width, height)) {
    g_Logger.Printf("[Error] %s has %lld mip levels for %lldx%lld\n", path, static_cast<long long>(mips),
                    static_cast<long long>(width), static_cast<long long>(height));
    return false;
  }
  // faces is a plain multiplier: 6 for a cube map, and LoadTGA passes its bytes per pixel here
  // together with a one-byte format.
  const int64_t bytes =
      TextureManager::GetMipChainSize(int32_t(width), int32_t(height), int32_t(mips), format) * faces;
  // Zero comes from a format without a size. The upper bound lets the readers cast the size to
  // int32_t for File::Read without losing anything.
  if (bytes <= 0 || bytes > INT32_MAX) {
    g_Logger.Printf("[Error] %s would need %lld bytes\n", path, static_cast<long long>(bytes));
    return false;
  }
  if (outBytes) *outBytes = bytes;
  return true;
}

// A request that fits gets the scratch buffer, not a block of its own, so two small requests can
// return the same memory and the first result must be used up before the second is filled. Before
// deleting a result, compare it with GetScratch(), as the DDS and PVR readers do.
uint8_t* TextureManager::AllocMemory(int64_t size) {
  uint8_t* scratch = g_TextureManagerImpl.GetScratch();
  if (size >= 0 && size <= kScratchSize && scratch) return scratch;
  // Reached for sizes beyond the scratch buffer, or when there is none. Zero and negative sizes
  // then give null, and nothrow turns an exhausted heap into null as well, so callers have one
  // failure to test.
  uint8_t* block = size > 0 && size <= INT32_MAX ? new (std::nothrow) uint8_t[size_t(size)] : nullptr;
  if (!block)
    g_Logger.Printf("[Error] TextureManager::AllocMemory() failed! Cannot allocate %d bytes of memory!\n",
                    int32_t(size > INT32_MAX ? INT32_MAX : size));
  return block;
}

// ---------------------------------------------------------------------------
// DDS

uint8_t* TextureManager::LoadDDS(const char* path, sImageData* out) {
  *out = sImageData();
  // From here on this function owns the file, so each early return below has to delete it first.
  File* file = g_FileManager->OpenFile(path, "rb");
  if (!file) {
    g_Logger.Printf("[Error] LoadDDS() could not open %s!\n", path);
    return nullptr;
  }
  uint8_t magic[4] = {};
  // The header without its 4 magic bytes, so the offsets into h are 4 less than those counted from
  // the start of the file: the height at file offset 12 is h + 8.
  uint8_t h[124] = {};
  if (file->Read(magic, 4) != 4 || memcmp(magic, "DDS ", 4) != 0 || file->Read(h, 124) != 124) {
    g_Logger.Printf("[Error] LoadDDS(%s) is not really a DDS file!\n", path);
    delete file;
    return nullptr;
  }
  const uint32_t height = U32(h + 8), width = U32(h + 12), linearSize = U32(h + 16);
  uint32_t mips = U32(h + 24);
  // Files without mipmaps may leave the count at 0; the base level still exists, and
  // TextureFiles_CheckImage refuses a count below 1.
  if (mips == 0) mips = 1;
  const uint32_t pfFlags = U32(h + 76), fourCC = U32(h + 80), bitCount = U32(h + 84), redMask = U32(h + 88);
  const uint32_t caps2 = U32(h + 108);
  // The cube map bit. Such a file is taken to hold six faces, each with its full mip chain, and
  // the size below is multiplied by 6.
  const bool cube = (caps2 & 0x200) != 0;
  int32_t format = TEXFMT_RGBA8;
  int32_t swapBytesPerPixel = 0;
  // Bit 0x4 says that the fourCC names the format. The linear size is only tested for zero; the
  // number of bytes to read is computed from width, height and levels instead.
  if (pfFlags & 0x4) {
    if (linearSize == 0) {
      g_Logger.Printf("[Error] LoadDDS(%s) dwLinearSize is 0!\n", path);
      delete file;
      return nullptr;
    }
    // The literal goes through U32 just as the header did, so the comparison holds on any byte
    // order.
    if (fourCC == U32(reinterpret_cast<const uint8_t*>("DXT1")))
      format = TEXFMT_DXT1;
    else if (fourCC == U32(reinterpret_cast<const uint8_t*>("DXT3")))
      format = TEXFMT_DXT3;
    else if (fourCC == U32(reinterpret_cast<const uint8_t*>("DXT5")))
      format = TEXFMT_DXT5;
    else if (fourCC == U32(reinterpret_cast<const uint8_t*>("DX10"))) {
      // The extended header sits between the main header and the pixels. Reading it also moves the
      // file to the first pixel, which the Tell() below relies on.
      uint8_t dx10[20] = {};
      if (file->Read(dx10, 20) != 20) {
        g_Logger.Printf("[Error] LoadDDS(%s) is not really a DDS file!\n", path);
        delete file;
        return nullptr;
      }
      // The format number is the first field. 71 and 72 are BC1, 77 and 78 are BC3, 28 and 29 are
      // RGBA8, each pair linear and sRGB. BC2 is not taken here, so DXT3 loads only through its
      // own fourCC.
      const uint32_t dxgi = U32(dx10);
      // sRGB variants load as the linear formats: the caller's request decides.
      if (dxgi == 71 || dxgi == 72)
        format = TEXFMT_DXT1;
      else if (dxgi == 77 || dxgi == 78)
        format = TEXFMT_DXT5;
      else if (dxgi == 28 || dxgi == 29)
        format = TEXFMT_RGBA8;
      else {
        // Anything else would be uploaded as the wrong format.
        g_Logger.Printf("[Error] LoadDDS(%s) unsupported dx10 header format %d\n", path, int32_t(dxgi));
        delete file;
        return nullptr;
      }
    } else {
      g_Logger.Printf("[Error] LoadDDS(%s) unsupported format %d\n", path, int32_t(fourCC));
      delete file;
      return nullptr;
    }
  } else if (bitCount == 8) {
    format = TEXFMT_LUMINANCE8;
  } else if ((pfFlags & 0x40) && (bitCount == 24 || bitCount == 32)) {
    const bool rgbaOrder = redMask == 0xFF;  // bytes already red first
    const sRenderCaps& caps = g_RenderState.caps;
    // Pixels that are not red first are treated as blue first. If the device takes that order the
    // bytes stay as they are and only the format says BGR; otherwise the format says RGB and the
    // bytes are swapped after reading. A red mask of 0xFF0000 without bgrUpload gives RGB8 with
    // swapBytesPerPixel 3. The size is the same either way.
    if (bitCount == 24) {
      format = rgbaOrder ? TEXFMT_RGB8 : caps.bgrUpload ? TEXFMT_BGR8 : TEXFMT_RGB8;
      if (!rgbaOrder && !caps.bgrUpload) swapBytesPerPixel = 3;
    } else {
      format = rgbaOrder ? TEXFMT_RGBA8 : caps.bgraUpload ? TEXFMT_BGRA8 : TEXFMT_RGBA8;
      if (!rgbaOrder && !caps.bgraUpload) swapBytesPerPixel = 4;
    }
  } else {
    g_Logger.Printf(
        "[Error] LoadDDS(%s) %u-bit pixels with format flags 0x%X are not read: DXT1, DXT3, DXT5, 8-bit "
        "luminance, 24-bit RGB or 32-bit RGBA only (16-bit and RGB without its flag are not)\n",
        path, bitCount, pfFlags);
    delete file;
    return nullptr;
  }

  // Covers all faces and levels. After this, size lies between 1 and INT32_MAX, which the casts
  // below depend on.
  int64_t size = 0;
  if (!TextureFiles_CheckImage(path, width, height, mips, format, cube ? 6 : 1, &size)) {
    delete file;
    return nullptr;
  }
  // The header's size against the bytes the file holds, before anything is allocated.
  const int64_t present = int64_t(file->GetSize()) - int64_t(file->Tell());
  if (present < size) {
    g_Logger.Printf(
        "[Error] TextureManager::LoadDDS(%s) something's wrong, tried reading %d bytes and only read %u!\n",
        path, int32_t(size), uint32_t(present > 0 ? present : 0));
    g_Logger.Printf(
        "[Error] LoadDDS(%s) holds %lld bytes of pixels where its header declares %lld, refused\n", path,
        static_cast<long long>(present > 0 ? present : 0), static_cast<long long>(size));
    delete file;
    return nullptr;
  }
  uint8_t* pixels = AllocMemory(size);
  if (!pixels) {
    g_Logger.Printf("[Error] TextureManager::LoadDDS(%s) failed! Cannot allocate %d bytes of memory!\n", path,
                    int32_t(size));
    delete file;
    return nullptr;
  }
  const int32_t read = file->Read(pixels, int32_t(size));
  delete file;
  if (read < size) {
    // Shrunk since its size was taken: refused, never handed out half read.
    g_Logger.Printf(
        "[Error] TextureManager::LoadDDS(%s) something's wrong, tried reading %d bytes and only read %u!\n",
        path, int32_t(size), uint32_t(read > 0 ? read : 0));
    // The pixels may be the scratch buffer, which does not belong to this call; only a block from
    // new[] may be deleted.
    if (pixels != g_TextureManagerImpl.GetScratch()) delete[] pixels;
    return nullptr;
  }
  // One pass over everything works because faces, levels and rows follow each other without
  // padding, so each pixel starts at a multiple of its size.
  if (swapBytesPerPixel) SwapRedBlue(pixels, size, swapBytesPerPixel);
  return Describe(out, pixels, width, height, mips, format, cube, size);
}

// ---------------------------------------------------------------------------
// PVR version 2

uint8_t* LoadPVR(const char* path, sImageData* out) {
  *out = sImageData();
  File* file = g_FileManager->OpenFile(path, "rb");
  // A file that cannot be opened gives null without a log line, unlike in LoadDDS.
  if (!file) return nullptr;
  uint8_t h[52] = {};
  // The first field of a version 2 header is the header's own length, so it serves as the format
  // check.
  if (file->Read(h, 52) != 52 || U32(h) != 52) {
    g_Logger.Printf("[Error] LoadPVR(%s) is no PVR file: its header is not 52 bytes\n", path);
    delete file;
    return nullptr;
  }
  const uint32_t height = U32(h + 4), width = U32(h + 8), mipCount = U32(h + 12), flags = U32(h + 16);
  const uint32_t alphaMask = U32(h + 40);
  // The low 8 bits of the flags are the pixel type; the bits above them are options such as 0x200
  // for twiddled data. Only types 24 and 25 may carry that option, while 12 and 13, which load as
  // the same formats, are refused with it.
  const uint32_t type = flags & 0xFF;
  if ((flags & 0x200) && type != 24 && type != 25) {
    g_Logger.Printf("[Error] LoadPVR(%s) failed: texture should be untwiddled.\n", path);
    delete file;
    return nullptr;
  }
  int32_t format = TEXFMT_NONE;
  switch (type) {
    case 12:
    case 24:
      // The alpha mask only picks the RGB or RGBA name of the format. The data take 2 bits per
      // pixel in both.
      format = alphaMask ? TEXFMT_PVRTC_RGBA_2BPP : TEXFMT_PVRTC_RGB_2BPP;
      break;
    case 13:
    case 25:
      format = alphaMask ? TEXFMT_PVRTC_RGBA_4BPP : TEXFMT_PVRTC_RGB_4BPP;
      break;
    case 16:
      format = TEXFMT_RGBA4444;
      break;
    case 17:
      format = TEXFMT_RGBA5551;
      break;
    case 18:
      format = TEXFMT_RGBA8;
      break;
    case 19:
      format = TEXFMT_RGB565;
      break;
    case 21:
      format = TEXFMT_RGB8;
      break;
    case 22:
      format = TEXFMT_LUMINANCE8;
      break;
    case 26:
      format = TEXFMT_BGRA8;
      break;
    case 54:
      format = TEXFMT_ETC1;
      break;
    default:
      g_Logger.Printf("[Error] LoadPVR(%s) failed: pixel type %d not supported.\n", path, int32_t(type));
      delete file;
      return nullptr;
  }
  const bool etc1 = format == TEXFMT_ETC1;
  // The range test needs the four PVRTC formats side by side in the enumeration, from RGB_2BPP to
  // RGBA_4BPP. ETC1 lies outside it and is tested by itself, but has to meet the same shape rule.
  if (etc1 || (format >= TEXFMT_PVRTC_RGB_2BPP && format <= TEXFMT_PVRTC_RGBA_4BPP)) {
    // A power of two has a single bit set, so clearing the lowest bit leaves nothing: 64 & 63 is
    // 0, 48 & 47 is 32. Zero would pass that test too and is ruled out first.
    const bool pot = width > 0 && (width & (width - 1)) == 0;
    if (width != height || !pot) {
      g_Logger.Printf("[Error] LoadPVR(): PVRTC textures must be square and of POT size, %s isn't.\n", path);
      delete file;
      return nullptr;
    }
    // Nothing here unpacks compressed pixels, so a format the device cannot take is refused before
    // its data are read.
    if (etc1 && !g_RenderState.caps.etc1) {
      g_Logger.Printf("[Error] LoadPVR(%s) failed: ETC1 texture compression not supported.\n", path);
      delete file;
      return nullptr;
    }
    if (!etc1 && !g_RenderState.caps.pvrtc) {
      g_Logger.Printf("[Error] LoadPVR(%s) failed: PVRTC texture compression not supported.\n", path);
      delete file;
      return nullptr;
    }
  }
  const uint32_t mips = mipCount > 0 ? mipCount : 1;
  int64_t size = 0;
  if (!TextureFiles_CheckImage(path, width, height, mips, format, 1, &size)) {
    delete file;
    return nullptr;
  }
  const uint32_t dataSize = U32(h + 20);
  // The size the header declares and the bytes after the 52-byte header must both cover the mip
  // chain. Either may be larger; only size bytes are read.
  if (int64_t(dataSize) < size || int64_t(file->GetSize()) - 52 < size) {
    g_Logger.Printf("[Error] LoadPVR(%s) data of %u bytes is shorter than its %lld-byte mip chain\n", path,
                    dataSize, static_cast<long long>(size));
    delete file;
    return nullptr;
  }
  uint8_t* pixels = TextureManager::AllocMemory(size);
  if (!pixels) {
    delete file;
    return nullptr;
  }
  const int32_t read = file->Read(pixels, int32_t(size));
  delete file;
  if (read != size) {
    g_Logger.Printf("[Error] LoadPVR(%s) is shorter than its header says\n", path);
    if (pixels != g_TextureManagerImpl.GetScratch()) delete[] pixels;
    return nullptr;
  }
  return Describe(out, pixels, width, height, mips, format, false, size);
}

// ---------------------------------------------------------------------------
// TGA

namespace {
// Run-length packets of inBytes-byte pixels: put(index, pixel) for each of
// the count pixels; false when the data end first. A packet never writes
// beyond the image.
template <typename Put>
bool DecodeTgaRuns(const uint8_t* in, int64_t available, int64_t count, int32_t inBytes, Put put) {
  // written counts pixels and at counts input bytes. Each round writes at least one pixel or
  // returns, so the loop always ends.
  int64_t written = 0, at = 0;
  while (written < count) {
    if (at >= available) return false;
    const uint32_t header = in[at++];
    // The low 7 bits hold the pixel count less one, and the top bit marks a repeat. 0x83 is 131 -
    // 127 = 4 copies of one pixel; 0x02 is 3 separate pixels.
    int64_t n = (header & 0x80) ? int64_t(header) - 127 : int64_t(header) + 1;
    // Shortens the last packet to the pixels still wanted, so put never gets an index of count or
    // more.
    if (n > count - written) n = count - written;
    if (header & 0x80) {
      // A repeat packet carries one pixel however long it is, so only inBytes are needed and at
      // moves on once, after the loop.
      if (at + inBytes > available) return false;
      for (int64_t i = 0; i < n; ++i) put(written + i, in + at);
      at += inBytes;
    } else {
      // Tested for the whole packet at once with the shortened n, so the loop below needs no test
      // of its own.
      if (at + n * inBytes > available) return false;
      for (int64_t i = 0; i < n; ++i, at += inBytes) put(written + i, in + at);
    }
    written += n;
  }
  return true;
}

// The fewest bytes that can hold count pixels: raw, or run-length packets of 128.
int64_t LeastTgaBytes(int64_t count, int32_t inBytes, bool runs) {
  // For 300 pixels of 3 bytes this is 900 raw, or 3 packets of 4 bytes = 12 with runs. It is only
  // a lower bound: run-length data that pass can still end early, and DecodeTgaRuns finds that
  // out.
  return runs ? (count + 127) / 128 * (1 + inBytes) : count * inBytes;
}
}  // namespace

// Returns a new[] block, never the scratch buffer, so the caller has to delete[] it. Width and
// height are written on success only, while the format is set at the start and may have changed by
// the time decoding fails.
uint8_t* LoadTGA(const char* path, int32_t* outWidth, int32_t* outHeight, int32_t* outFormat) {
  *outFormat = TEXFMT_RGBA8;
  // The header is judged before the file is read: only the bytes its image
  // can take are read, and a file too short for it is refused unread.
  struct sHeld {
    File* file = nullptr;
    uint8_t* bytes = nullptr;
    // Releases the file and its bytes on every return. The decoded pixels are not held here, so
    // the failure path at the end deletes them itself.
    ~sHeld() {
      delete file;
      delete[] bytes;
    }
  } held;
  held.file = g_FileManager->OpenFile(path, "rb");
  if (!held.file) return nullptr;
  const int64_t fileSize = held.file->GetSize();
  uint8_t header[18];
  if (fileSize < 18 || held.file->Read(header, 18) != 18) {
    g_Logger.Printf("[Error] LoadTGA(%s) is shorter than its header\n", path);
    return nullptr;
  }
  const uint32_t idLength = header[0], colorMapType = header[1], imageType = header[2];
  const uint32_t colorMapFirst = U16(header + 3), colorMapLength = U16(header + 5), colorMapEntryBits = header[7];
  const int32_t width = int32_t(U16(header + 12)), height = int32_t(U16(header + 14));
  const int32_t bits = header[16];
  const int64_t mapAt = 18 + idLength;
  int64_t pos = mapAt;
  // A colour map is skipped even when the image type does not use it, since its bytes still lie
  // before the pixels: 256 entries of 24 bits move pos on by 768.
  if (colorMapType != 0) pos += (int64_t(colorMapLength) * colorMapEntryBits + 7) / 8;
  if (pos > fileSize) {
    g_Logger.Printf("[Error] LoadTGA(%s) is shorter than its header says\n", path);
    return nullptr;
  }
  const int64_t pixelCount = int64_t(width) * height;
  const bool runs = imageType >= 9 && imageType <= 11;
  // Types 9 to 11 are the run-length forms of 1 to 3, so taking 8 away leaves one kind for both:
  // 10 becomes 2, true colour.
  const uint32_t kind = runs ? imageType - 8 : imageType;  // 1 colour-mapped, 2 true colour, 3 grey
  const bool mapped = kind == 1;
  const bool mapBitsOk = colorMapEntryBits == 15 || colorMapEntryBits == 16 || colorMapEntryBits == 24 ||
                         colorMapEntryBits == 32;
  // Bytes per decoded pixel. It stays 0 for each combination that is not read, which the single
  // test below turns into a refusal.
  int32_t outBytes = 0;
  if (mapped) {
    if (colorMapType == 1 && colorMapLength > 0 && mapBitsOk && (bits == 8 || bits == 16))
      outBytes = colorMapEntryBits == 32 ? 4 : 3;
  } else if (kind == 3) {
    outBytes = bits == 8 ? 1 : 0;
  } else if (kind == 2) {
    // Run-length true colour comes in 24 or 32 bits only.
    outBytes = bits == 24 ? 3 : bits == 32 ? 4 : runs ? 0 : bits == 16 ? 3 : bits == 8 ? 1 : 0;
  }
  if (outBytes == 0) {
    g_Logger.Printf(
        "[Error] LoadTGA(%s) %d bits per pixel (image type %u, colour map %u of %u-bit entries) is not "
        "supported\n",
        path, bits, imageType, colorMapType, colorMapEntryBits);
    return nullptr;
  }
  // Passing outBytes as the face count with a one-byte format bounds the decoded image: 1000x1000
  // with 4 bytes each is checked as 4,000,000 bytes. The later product pixelCount * outBytes
  // therefore fits.
  if (!TextureFiles_CheckImage(path, width, height, 1, TEXFMT_LUMINANCE8, outBytes, nullptr)) return nullptr;
  // The size of a stored pixel, which for a colour-mapped image is the size of its index and not
  // of the colour.
  const int32_t inBytes = (bits + 7) / 8;
  // What the header declares against what the file holds, before the image is allocated.
  if (fileSize - pos < LeastTgaBytes(pixelCount, inBytes, runs)) {
    g_Logger.Printf("[Error] LoadTGA(%s) is shorter than its header says\n", path);
    return nullptr;
  }
  // At most a packet head before each pixel; what follows the image is not read.
  const int64_t most = pos + pixelCount * (runs ? 1 + inBytes : inBytes);
  // For 100x100 run-length pixels of 24 bits, at most 10,000 * 4 = 40,000 bytes after pos are
  // read, whatever else the file carries.
  const int64_t wanted = fileSize < most ? fileSize : most;
  held.bytes = new (std::nothrow) uint8_t[size_t(wanted)];
  if (!held.bytes) return nullptr;
  // The header goes back to the front so that mapAt and pos, which count from the start of the
  // file, index this buffer directly. The read then goes on at byte 18.
  memcpy(held.bytes, header, sizeof(header));
  const int64_t got = 18 + held.file->Read(held.bytes + 18, int32_t(wanted - 18));
  const uint8_t* file = held.bytes;
  const uint8_t* in = file + pos;
  const int64_t available = got - pos;
  // Repeats the size test on the bytes that really arrived, as a read can come up short. The
  // uncompressed branches below copy without any bounds test and rely on this one.
  if (available < LeastTgaBytes(pixelCount, inBytes, runs)) {
    g_Logger.Printf("[Error] LoadTGA(%s) is shorter than its header says\n", path);
    return nullptr;
  }
  uint8_t* pixels = new (std::nothrow) uint8_t[size_t(pixelCount * outBytes)];
  if (!pixels) return nullptr;
  bool ok = true;

  if (mapped) {
    // The colour map as red, green, blue [, alpha]; an index outside it is black.
    std::vector<uint8_t> palette(size_t(colorMapLength) * 4, 0);
    const int32_t entryBytes = int32_t(colorMapEntryBits + 7) / 8;
    for (uint32_t i = 0; i < colorMapLength; ++i) {
      const uint8_t* e = file + mapAt + int64_t(i) * entryBytes;
      // Entries are 4 bytes wide in every case to keep the indexing simple; put copies only the
      // first outBytes of them.
      uint8_t* p = &palette[size_t(i) * 4];
      if (entryBytes == 2) {
        const uint32_t v = U16(e);
        // Each 5-bit channel moves to the top of its byte and the low 3 bits stay 0, so full white
        // 0x7FFF becomes 248, 248, 248 and not 255. The top bit of the entry is ignored.
        p[0] = uint8_t((v >> 7) & 0xF8), p[1] = uint8_t((v >> 2) & 0xF8), p[2] = uint8_t((v << 3) & 0xF8);
        p[3] = 255;
      } else {
        p[0] = e[2], p[1] = e[1], p[2] = e[0];
        p[3] = entryBytes == 4 ? e[3] : 255;
      }
    }
    auto put = [&](int64_t i, const uint8_t* src) {
      const uint32_t index = inBytes == 2 ? U16(src) : src[0];
      uint8_t* dst = pixels + i * outBytes;
      // The first comparison has to come before the subtraction: with colorMapFirst 16, an index
      // of 3 would wrap to a huge unsigned number.
      if (index < colorMapFirst || index - colorMapFirst >= colorMapLength) {
        // All bytes are cleared, so in a 4-byte image such a pixel is also fully transparent.
        memset(dst, 0, size_t(outBytes));
        return;
      }
      memcpy(dst, &palette[size_t(index - colorMapFirst) * 4], size_t(outBytes));
    };
    if (runs) {
      // The packets hold indices, and put turns each into a colour, so runs are unpacked and
      // coloured in one pass.
      ok = DecodeTgaRuns(in, available, pixelCount, inBytes, put);
    } else {
      for (int64_t i = 0; i < pixelCount; ++i) put(i, in + i * inBytes);
    }
    *outFormat = outBytes == 4 ? TEXFMT_RGBA8 : TEXFMT_RGB8;
  } else if (runs && kind == 3) {
    ok = DecodeTgaRuns(in, available, pixelCount, 1,
                       [&](int64_t i, const uint8_t* src) { pixels[i] = src[0]; });
    *outFormat = TEXFMT_LUMINANCE8;
  } else if (runs) {
    // Run-length true colour, stored as red, green, blue [, alpha].
    ok = DecodeTgaRuns(in, available, pixelCount, inBytes, [&](int64_t i, const uint8_t* src) {
      // Here inBytes equals outBytes, 3 or 4, so it serves as the step in the output too. The
      // channels are swapped whatever the device can upload, unlike in the uncompressed branch
      // further down.
      CopySwapped(pixels + i * inBytes, src, inBytes);
    });
    *outFormat = outBytes == 4 ? TEXFMT_RGBA8 : TEXFMT_RGB8;
  } else if (bits == 8) {
    // Takes uncompressed grey images and 8-bit true colour alike; colour-mapped images have been
    // dealt with above.
    memcpy(pixels, in, size_t(pixelCount));
    *outFormat = TEXFMT_LUMINANCE8;
  } else if (bits == 16) {
    for (int64_t i = 0; i < pixelCount; ++i) {
      // The same 5-bit channels as in the colour map: 0x03E0 has only green set and becomes 0,
      // 248, 0.
      const uint32_t v = U16(in + i * 2);
      pixels[i * 3 + 0] = uint8_t((v >> 7) & 0xF8);
      pixels[i * 3 + 1] = uint8_t((v >> 2) & 0xF8);
      pixels[i * 3 + 2] = uint8_t((v << 3) & 0xF8);
    }
    *outFormat = TEXFMT_RGB8;
  } else {
    const int32_t bytes = bits / 8;
    const int64_t total = pixelCount * bytes;
    memcpy(pixels, in, size_t(total));
    // If the device takes blue-first pixels the file's bytes are kept and the format says so,
    // which saves the swap. Format and byte order have to change together.
    const bool native = bytes == 3 ? g_RenderState.caps.bgrUpload : g_RenderState.caps.bgraUpload;
    if (!native) SwapRedBlue(pixels, total, bytes);
    *outFormat =
        native ? (bytes == 3 ? TEXFMT_BGR8 : TEXFMT_BGRA8) : (bytes == 3 ? TEXFMT_RGB8 : TEXFMT_RGBA8);
  }
  // Only the run-length branches can clear ok; the others were covered by the size test before
  // decoding.
  if (!ok) {
    g_Logger.Printf("[Error] LoadTGA(%s) is shorter than its header says\n", path);
    delete[] pixels;
    return nullptr;
  }
  // Rows stay in file order: the usual bottom-left origin is what GL expects.
  *outWidth = width;
  *outHeight = height;
  return pixels;
}

// ---------------------------------------------------------------------------
// PNG

namespace {
// PNG numbers are stored highest byte first, the reverse of U32: 00 00 01 00 is 256. A broken
// header can yield anything up to 4294967295, so callers widen the result before multiplying.
uint32_t U32BigEndian(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The signature and the image header chunk.
constexpr int64_t kPngHeadBytes = 33;

bool IsPngHead(const char* path, const uint8_t* bytes, int64_t size) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The 33 bytes are 8 of signature, then length, type, 13 bytes of data and a checksum for IHDR.
  // Testing the size first covers the fixed offsets read later: width at 16, height at 20, depth
  // at 24 and colour type at 25.
  if (size >= kPngHeadBytes && memcmp(bytes, kSignature, 8) == 0 && memcmp(bytes + 12, "IHDR", 4) == 0) return true;
  g_Logger.Printf("[Error] LoadPNG(%s) is not a PNG file\n", path);
  return false;
}

int32_t PngChannels(const uint8_t* head) {
  const int32_t colourType = head[25];
  // Samples per pixel: 3 for RGB, 2 for grey with alpha, 4 for RGBA. Grey and palette images have
  // one, and an unknown colour type counts as one too.
  return colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
}

// The rows of the header's image as filtered bytes, before compression.
double PngRawBytes(const uint8_t* head) {
  // Works in double because both sides can be near 2^32 in a broken header, and their product
  // would overflow an integer. Each row is rounded up to whole bytes and gets one filter byte:
  // 10x4 in 8-bit RGB is (30 + 1) * 4 = 124.
  const double width = U32BigEndian(head + 16), height = U32BigEndian(head + 20);
  return (std::ceil(width * PngChannels(head) * head[24] / 8.0) + 1.0) * height;
}

// The most a PNG of the header's image can take: its rows stored without
// compression, a chunk's frame for every 1 KB of them, the filter bytes of
// interlaced passes, and 4 MB for every other chunk.
double MostPngBytes(const uint8_t* head) {
  const double raw = PngRawBytes(head);
  // For 1024x1024 in 8-bit RGBA this is 4,195,328 for the rows, 65,552 for chunk frames, 8,192 for
  // interlacing and 4,194,304 for the rest: 8,463,376 bytes.
  return raw + raw / 64.0 + 8.0 * double(U32BigEndian(head + 20)) + double(4 << 20);
}
}  // namespace

bool TextureFiles_PngHoldsItsPixels(const char* path, const uint8_t* bytes, int64_t size) {
  if (!IsPngHead(path, bytes, size)) return false;
  const int64_t width = U32BigEndian(bytes + 16), height = U32BigEndian(bytes + 20);
  const int32_t depth = bytes[24];
  const int32_t channels = PngChannels(bytes);
  // The compressed pixel data, chunk by chunk.
  int64_t compressed = 0;
  // A chunk is length, type, data and checksum, so 12 bytes besides its data. The walk starts
  // behind the signature, and the condition keeps the length and type inside the buffer. at is
  // 64-bit, so adding a false length near 2^32 cannot wrap it backwards.
  for (int64_t at = 8; at + 12 <= size;) {
    const int64_t length = U32BigEndian(bytes + at);
    // Counts no more than the buffer still holds, so a chunk that claims more data than there is
    // cannot raise the total.
    if (memcmp(bytes + at + 4, "IDAT", 4) == 0) compressed += std::min<int64_t>(length, size - at - 12);
    if (memcmp(bytes + at + 4, "IEND", 4) == 0) break;
    at += 12 + length;
  }
  // DEFLATE packs at most 1032 bytes into one: fewer compressed bytes cannot
  // hold the rows the header declares, so nothing that large is allocated.
  const double raw = std::ceil(double(width) * channels * depth / 8.0) * double(height);
  // The 16 extra bytes and the filter bytes left out of raw make the test lenient. 1000x1000 in
  // 8-bit RGBA has 4,000,000 raw bytes and needs at least 3,860 compressed: (3,860 + 16) * 1032 is
  // 4,000,032.
  if (double(compressed + 16) * 1032.0 < raw) {
    g_Logger.Printf(
        "[Error] LoadPNG(%s) declares %lldx%lld pixels but holds %lld bytes of pixel data, refused\n", path,
        static_cast<long long>(width), static_cast<long long>(height), static_cast<long long>(compressed));
    return false;
  }
  return true;
}

namespace {
void LogUndecodedPNG(const char* path) {
  // stb keeps only its latest failure, so this has to be called straight after the stb call that
  // failed.
  const char* why = stbi_failure_reason();
  g_Logger.Printf("[Error] LoadPNG(%s) cannot be decoded (%s)\n", path, why ? why : "no reason given");
}
}  // namespace

namespace {
// The whole file once its head is judged: refused unread when it is no PNG,
// or larger than its header's image can take.
uint8_t* ReadPng(const char* path, int32_t* outSize) {
  File* file = g_FileManager->OpenFile(path, "rb");
  if (!file) return nullptr;
  const int32_t size = file->GetSize();
  uint8_t head[kPngHeadBytes];
  // Clamped to 0 to 33, so an empty or short file is still read as far as it goes and then refused
  // by IsPngHead, which logs it.
  const int32_t headSize = size < int32_t(sizeof(head)) ? (size > 0 ? size : 0) : int32_t(sizeof(head));
  uint8_t* bytes = nullptr;
  if (file->Read(head, headSize) == headSize && IsPngHead(path, head, headSize)) {
    if (double(size) > MostPngBytes(head)) {
      g_Logger.Printf("[Error] LoadPNG(%s) is %d bytes, more than a %ux%u image can take, refused\n", path, size,
                      U32BigEndian(head + 16), U32BigEndian(head + 20));
    } else if ((bytes = new (std::nothrow) uint8_t[size_t(size)])) {
      // The head is already read and the file stands behind it, so it is copied in and the read
      // goes on from there. outSize reports the bytes that arrived, which can be fewer than the
      // file's size; callers must use it as the length.
      memcpy(bytes, head, sizeof(head));
      *outSize = int32_t(sizeof(head)) + file->Read(bytes + sizeof(head), size - int32_t(sizeof(head)));
    }
  }
  delete file;
  return bytes;
}
}  // namespace

bool TextureFiles_LoadPNG(const char* path, sImageData* out) {
  *out = sImageData();
  int32_t size = 0;
  uint8_t* bytes = ReadPng(path, &size);
  if (!bytes) return false;
  int width = 0, height = 0, channels = 0;
  // The checks run from cheap to costly: the chunk walk, then stb's reading of the header, then
  // the size limits. Only when all of them pass does stb decode and allocate the image.
  bool ok = TextureFiles_PngHoldsItsPixels(path, bytes, size);
  if (ok && stbi_info_from_memory(bytes, size, &width, &height, &channels) == 0) {
    LogUndecodedPNG(path);
    ok = false;
  }
  // The channel count is not settled yet, so the size is checked as RGBA8, the largest of the
  // three formats this function hands out.
  ok = ok && TextureFiles_CheckImage(path, width, height, 1, TEXFMT_RGBA8, 1, nullptr);
  uint8_t* pixels = nullptr;
  if (ok) {
    // Grey with alpha has no format of its own: it becomes RGBA.
    const int wanted = channels == 2 ? 4 : 0;
    // Puts the bottom row first, as GL expects. The setting belongs to stb and outlasts the call,
    // so it is set back right after decoding; otherwise later stb loads would be flipped too.
    stbi_set_flip_vertically_on_load(1);
    int got = 0;
    pixels = stbi_load_from_memory(bytes, size, &width, &height, &got, wanted);
    stbi_set_flip_vertically_on_load(0);
    // stb reports the channels of the file in got even when it was told to convert, so for grey
    // with alpha got is 2 while the pixels have 4.
    channels = wanted ? wanted : got;
    if (!pixels) LogUndecodedPNG(path);
    ok = pixels != nullptr && (channels == 1 || channels == 3 || channels == 4);
  }
  delete[] bytes;
  if (!ok) {
    // These pixels come from stb's allocator and have to go back through stbi_image_free, not
    // delete[].
    if (pixels) stbi_image_free(pixels);
    return false;
  }
  out->pixels = pixels;
  // Marks a buffer of stb's, so that whoever releases the image knows to use stbi_image_free.
  out->allocation = 2;
  out->width = width;
  out->height = height;
  out->mips = 1;
  out->format = channels == 1 ? TEXFMT_LUMINANCE8 : channels == 3 ? TEXFMT_RGB8 : TEXFMT_RGBA8;
  out->size = int64_t(width) * height * channels;
  return true;
}

namespace {
void AppendBytes(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // Appends to what is there, so the result is right whether stb delivers the file in one piece or
  // in several.
  out->insert(out->end(), p, p + size);
}
}  // namespace

bool TextureManager::SavePNG(const char* path, const uint8_t* pixels, int32_t width, int32_t height,
                             int32_t bitsPerPixel) {
  const int32_t channels = bitsPerPixel / 8;
  if (!path || !pixels || width <= 0 || height <= 0 || channels < 1 || channels > 4) return false;
  std::vector<uint8_t> encoded;
  int ok = 0;
  {
    // stb keeps its flip and level in globals; the screenshot worker encodes
    // beside the frame thread's thumbnails.
    static std::mutex encoder;
    std::lock_guard<std::mutex> lock(encoder);
    stbi_write_png_compression_level = 8;
    // The pixels come with the bottom row first, as GL reads them back, and the flip makes the
    // picture upright. It is set back while the lock is still held, so the next encoder starts
    // from the plain setting.
    stbi_flip_vertically_on_write(1);
    ok = stbi_write_png_to_func(&AppendBytes, &encoded, width, height, channels, pixels, width * channels);
    stbi_flip_vertically_on_write(0);
  }
  // Encoding went to memory, so a failure up to here has not touched the file on disk.
  if (!ok || encoded.empty()) return false;
  char real[FileManager::kMaxPathLength + 1];
  if (!g_FileManager->GetRealPath(path, real) && !real[0]) return false;
  // A crash while writing never costs the previous file.
  return Utils::ReplaceFileStream(real, nullptr, false, [&encoded](FILE* file) {
    // A short write, for instance on a full disk, returns false and so reports the failure to
    // ReplaceFileStream.
    return fwrite(encoded.data(), 1, encoded.size(), file) == encoded.size();
  });
}

// Takes over the file: it is deleted on success and on failure alike, even when the arguments are
// refused, so the caller must not use it afterwards. The pixels are expected without row padding.
bool TextureManager::WriteTGA(const uint8_t* pixels, int32_t width, int32_t height, int32_t channels,
                              bool swapRedBlue, File* file) {
  if (!file) return false;
  // The format stores each side in two bytes, hence the limit of 65535.
  bool ok = pixels && width > 0 && height > 0 && width <= 65535 && height <= 65535 && channels >= 1 &&
            channels <= 4;
  if (ok) {
    uint8_t header[18] = {};
    header[2] = channels == 1 ? 3 : 2;
    // Low byte first: a width of 1920 is stored as 0x80, 0x07. The last header byte stays 0, which
    // declares a bottom-left origin, so the rows are written in the order given.
    header[12] = uint8_t(width & 0xFF);
    header[13] = uint8_t(width >> 8);
    header[14] = uint8_t(height & 0xFF);
    header[15] = uint8_t(height >> 8);
    header[16] = uint8_t(8 * channels);
    ok = file->Write(header, 18) == 18;
    const int64_t row = int64_t(width) * channels;
    if (ok && swapRedBlue && channels >= 3) {
      // The caller's pixels are const, so each row is swapped in a copy. One row at a time keeps
      // the extra memory to a single line.
      std::vector<uint8_t> line(static_cast<size_t>(row));
      for (int32_t y = 0; ok && y < height; ++y) {
        memcpy(line.data(), pixels + row * y, size_t(row));
        SwapRedBlue(line.data(), row, channels);
        ok = file->Write(line.data(), int32_t(row)) == row;
      }
    } else if (ok) {
      const int64_t total = row * height;
      // The whole image goes out in one call, whose length is a 32-bit number; a larger image
      // fails here instead of being cut short.
      ok = total <= INT32_MAX && file->Write(pixels, int32_t(total)) == total;
    }
  }
  delete file;
  return ok;
}

void TextureManager::FlipRows(int32_t rowBytes, uint8_t* pixels, int32_t rows) {
  constexpr int32_t kMaxRow = 16383;
  // Outside these limits the image is left as it is. A row may take up to 16383 bytes, which is
  // 4095 RGBA pixels, because the line buffer has a fixed size on the stack.
  if (!pixels || rowBytes <= 0 || rowBytes > kMaxRow || rows < 2) return;
  uint8_t line[kMaxRow];
  // Swaps from both ends inwards and stops in the middle: of 5 rows, 0 and 4 and then 1 and 3
  // change places, and row 2 stays.
  for (int32_t top = 0, bottom = rows - 1; top < bottom; ++top, --bottom) {
    uint8_t* a = pixels + int64_t(top) * rowBytes;
    uint8_t* b = pixels + int64_t(bottom) * rowBytes;
    memcpy(line, a, size_t(rowBytes));
    memcpy(a, b, size_t(rowBytes));
    memcpy(b, line, size_t(rowBytes));
  }
}
