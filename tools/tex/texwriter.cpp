/*
 * Turns RGBA8 images in memory into the bytes of DDS, TGA, PVR and PNG files. The encoders build
 * and return a byte vector and keep no state between calls; only SaveFile touches the disk. For a
 * DDS, MipChain makes the levels of a face, EncodeDDS derives the header from the first level of
 * the first face, and EncodeLevel packs the levels one after another behind it. DDS and TGA keep
 * the image's row order, while EncodePNG reverses it.
 */
#include "texwriter.h"

#include <stb_dxt.h>
#include <stb_image_write.h>

#include <cstdio>
#include <cstring>

namespace texw {
namespace {
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

// One 4x4 block of RGBA pixels, edges repeated for images under 4 pixels.
void FetchBlock(const Image& image, int bx, int by, uint8_t block[64]) {
  // Coordinates past the right or top edge clamp to the last column or row, so a block that
  // overhangs the image never reads outside it. With width 6 and bx 4, the four columns come from
  // x = 4, 5, 5, 5.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      const int sx = bx + x < image.width ? bx + x : image.width - 1;
      const int sy = by + y < image.height ? by + y : image.height - 1;
      memcpy(block + (y * 4 + x) * 4, image.At(sx, sy), 4);
    }
}

// Callback for stb_image_write: context is the output vector, and data is copied because it
// belongs to the library.
void AppendBytes(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}
}  // namespace

// The size is widened to size_t before multiplying, so large images don't overflow int. The colour
// 0xFF800040 gives the bytes FF 80 00 40.
Image::Image(int w, int h, uint32_t color) : width(w), height(h), rgba(size_t(w) * h * 4) {
  for (size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i + 0] = uint8_t(color >> 24);
    rgba[i + 1] = uint8_t(color >> 16);
    rgba[i + 2] = uint8_t(color >> 8);
    rgba[i + 3] = uint8_t(color);
  }
}

std::vector<Image> MipChain(const Image& image, int levels) {
  std::vector<Image> chain{image};
  while ((levels == 0 || int(chain.size()) < levels) && (chain.back().width > 1 || chain.back().height > 1)) {
    // This reference points into chain, so it must not be used after the push_back below, which
    // may move the elements.
    const Image& src = chain.back();
    Image dst(src.width > 1 ? src.width / 2 : 1, src.height > 1 ? src.height / 2 : 1);
    for (int y = 0; y < dst.height; ++y)
      for (int x = 0; x < dst.width; ++x) {
        // Halving rounds down, so the last column or row of an odd size is dropped: width 3
        // becomes 1, averaged from columns 0 and 1. A side already at 1 samples the same texel
        // twice.
        const int x0 = src.width > 1 ? x * 2 : 0, y0 = src.height > 1 ? y * 2 : 0;
        const int x1 = src.width > 1 ? x0 + 1 : x0, y1 = src.height > 1 ? y0 + 1 : y0;
        for (int c = 0; c < 4; ++c) {
          const int sum = src.At(x0, y0)[c] + src.At(x1, y0)[c] + src.At(x0, y1)[c] + src.At(x1, y1)[c];
          // Adding 2 rounds to nearest: a sum of 2 gives 1, where plain division would give 0.
          dst.At(x, y)[c] = uint8_t((sum + 2) / 4);
        }
      }
    chain.push_back(std::move(dst));
  }
  return chain;
}

// The first character lands in the lowest byte, so Put32 writes the code back in reading order:
// "DXT1" is 0x31545844. The string must hold at least four characters.
uint32_t FourCC(const char* code) {
  return uint32_t(uint8_t(code[0])) | uint32_t(uint8_t(code[1])) << 8 | uint32_t(uint8_t(code[2])) << 16 |
         uint32_t(uint8_t(code[3])) << 24;
}

std::vector<uint8_t> DDSHeaderBytes(const DDSHeader& h) {
  std::vector<uint8_t> out = {'D', 'D', 'S', ' '};
  // Size of the header without the four magic bytes. Fields are written in file order, height
  // before width, so reordering these calls breaks the layout.
  Put32(out, 124);
  Put32(out, h.flags);
  Put32(out, h.height);
  Put32(out, h.width);
  Put32(out, h.pitchOrLinearSize);
  Put32(out, h.depth);
  Put32(out, h.mipCount);
  for (int i = 0; i < 11; ++i) Put32(out, 0);
  // Size of the pixel format block, which counts this field and the seven after it.
  Put32(out, 32);
  Put32(out, h.pfFlags);
  Put32(out, h.fourCC);
  Put32(out, h.bitCount);
  Put32(out, h.rMask);
  Put32(out, h.gMask);
  Put32(out, h.bMask);
  Put32(out, h.aMask);
  Put32(out, h.caps);
  Put32(out, h.caps2);
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, 0);
  if (h.dx10) {
    Put32(out, h.dxgi);
    Put32(out, 3);  // 2D texture
    Put32(out, 0);
    Put32(out, 1);  // array size
    Put32(out, 0);
  }
  return out;
}

std::vector<uint8_t> EncodeLevel(const Image& image, DDSFormat format) {
  std::vector<uint8_t> out;
  const size_t pixels = size_t(image.width) * image.height;
  switch (format) {
    case DDSFormat::DXT1:
    case DDSFormat::DXT3:
    case DDSFormat::DXT5:
      // Sizes round up to whole blocks, so a 5 x 5 level takes four blocks and a 1 x 1 level still
      // takes one.
      for (int by = 0; by < image.height; by += 4)
        for (int bx = 0; bx < image.width; bx += 4) {
          uint8_t block[64];
          FetchBlock(image, bx, by, block);
          uint8_t encoded[16];
          // Each alpha byte holds two pixels, the left one in the low half: alphas 0x80 and 0xFF
          // give 0xF8.
          if (format == DDSFormat::DXT3) {
            // Explicit 4-bit alpha, then an opaque colour block.
            for (int i = 0; i < 8; ++i)
              out.push_back(uint8_t((block[(i * 2) * 4 + 3] >> 4) | (block[(i * 2 + 1) * 4 + 3] & 0xF0)));
            stb_compress_dxt_block(encoded, block, 0, STB_DXT_HIGHQUAL);
            out.insert(out.end(), encoded, encoded + 8);
          } else {
            const bool alpha = format == DDSFormat::DXT5;
            stb_compress_dxt_block(encoded, block, alpha ? 1 : 0, STB_DXT_HIGHQUAL);
            out.insert(out.end(), encoded, encoded + (alpha ? 16 : 8));
          }
        }
      break;
    case DDSFormat::BGRA:
      for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* p = &image.rgba[i * 4];
        out.insert(out.end(), {p[2], p[1], p[0], p[3]});
      }
      break;
    case DDSFormat::BGR:
      for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* p = &image.rgba[i * 4];
        out.insert(out.end(), {p[2], p[1], p[0]});
      }
      break;
    case DDSFormat::L8:
      for (size_t i = 0; i < pixels; ++i) out.push_back(image.rgba[i * 4]);
      break;
    case DDSFormat::RGBA_DX10:
      out = image.rgba;
      break;
  }
  return out;
}

std::vector<uint8_t> EncodeDDS(const std::vector<std::vector<Image>>& faces, DDSFormat format,
                               uint32_t dxgi) {
  DDSHeader h;
  // The header describes only this level, so the other faces need the same size and level count.
  // An empty list makes at() throw.
  const Image& top = faces.at(0).at(0);
  h.width = uint32_t(top.width);
  h.height = uint32_t(top.height);
  h.mipCount = uint32_t(faces[0].size());
  if (h.mipCount > 1) {
    h.flags |= 0x20000;
    h.caps |= 0x400008;
  }
  if (faces.size() == 6) {
    h.caps |= 0x8;
    h.caps2 = 0xFE00;  // cube map with all six faces
  }
  switch (format) {
    case DDSFormat::DXT1:
    case DDSFormat::DXT3:
    case DDSFormat::DXT5: {
      const char* code = format == DDSFormat::DXT1 ? "DXT1" : format == DDSFormat::DXT3 ? "DXT3" : "DXT5";
      h.flags |= 0x80000;
      h.pfFlags = 0x4;
      // A nonzero dxgi moves the format into the extension header; the block data stays the same.
      h.fourCC = FourCC(dxgi ? "DX10" : code);
      h.dx10 = dxgi != 0;
      h.dxgi = dxgi;
      // Encodes the top level once just to learn its size: 8 x 8 in DXT1 is 4 blocks of 8 bytes,
      // 32 in total.
      h.pitchOrLinearSize = uint32_t(EncodeLevel(top, format).size());
      break;
    }
    case DDSFormat::RGBA_DX10:
      h.flags |= 0x80000;
      h.pfFlags = 0x4;
      h.fourCC = FourCC("DX10");
      h.dx10 = true;
      h.dxgi = dxgi ? dxgi : 28;
      h.pitchOrLinearSize = uint32_t(top.width * top.height * 4);
      break;
    case DDSFormat::BGRA:
      h.flags |= 0x8;
      h.pfFlags = 0x41;
      h.bitCount = 32;
      // Masks apply to the pixel read as a little-endian word, so the byte order B, G, R, A puts
      // blue in the lowest bits.
      h.rMask = 0x00FF0000, h.gMask = 0x0000FF00, h.bMask = 0x000000FF, h.aMask = 0xFF000000;
      h.pitchOrLinearSize = uint32_t(top.width * 4);
      break;
    case DDSFormat::BGR:
      h.flags |= 0x8;
      h.pfFlags = 0x40;
      h.bitCount = 24;
      h.rMask = 0x00FF0000, h.gMask = 0x0000FF00, h.bMask = 0x000000FF;
      h.pitchOrLinearSize = uint32_t(top.width * 3);
      break;
    case DDSFormat::L8:
      h.flags |= 0x8;
      h.pfFlags = 0x20000;
      h.bitCount = 8;
      h.rMask = 0xFF;
      h.pitchOrLinearSize = uint32_t(top.width);
      break;
  }
  std::vector<uint8_t> out = DDSHeaderBytes(h);
  // Order matters to readers: the full chain of one face comes before the next face.
  for (const std::vector<Image>& face : faces)
    for (const Image& level : face) {
      const std::vector<uint8_t> data = EncodeLevel(level, format);
      out.insert(out.end(), data.begin(), data.end());
    }
  return out;
}

std::vector<uint8_t> EncodeTGA(const Image& image, int bits, bool runLength) {
  std::vector<uint8_t> out(18, 0);
  // Image type: 10 is run-length true colour, 3 is raw grey, 2 is raw true colour. The descriptor
  // byte stays 0, which means a bottom-left origin and matches the image's row order.
  out[2] = uint8_t(runLength ? 10 : bits == 8 ? 3 : 2);
  out[12] = uint8_t(image.width & 0xFF);
  out[13] = uint8_t(image.width >> 8);
  out[14] = uint8_t(image.height & 0xFF);
  out[15] = uint8_t(image.height >> 8);
  out[16] = uint8_t(bits);
  const size_t count = size_t(image.width) * image.height;
  auto pixel = [&](size_t i, std::vector<uint8_t>& to) {
    const uint8_t* p = &image.rgba[i * 4];
    if (bits == 8) {
      to.push_back(p[0]);
    } else if (bits == 16) {
      // Alpha becomes one bit with its threshold at 128, and colours keep their top five bits. R
      // 255, G 128, B 0, A 255 gives 0xFE00.
      const uint32_t v = uint32_t(p[3] >= 128) << 15 | uint32_t(p[0] >> 3) << 10 | uint32_t(p[1] >> 3) << 5 |
                         uint32_t(p[2] >> 3);
      Put16(to, v);
    } else {
      to.insert(to.end(), {p[2], p[1], p[0]});
      if (bits == 32) to.push_back(p[3]);
    }
  };
  if (!runLength) {
    for (size_t i = 0; i < count; ++i) pixel(i, out);
    return out;
  }
  // Runs of equal pixels, literal packets between them; a packet may cross rows.
  const int bytes = bits / 8;
  size_t i = 0;
  while (i < count) {
    size_t run = 1;
    // A packet holds at most 128 pixels, as its count has seven bits. Alpha is compared only at 32
    // bits, since 24-bit output doesn't store it.
    while (i + run < count && run < 128 &&
           memcmp(&image.rgba[i * 4], &image.rgba[(i + run) * 4], size_t(bytes == 4 ? 4 : 3)) == 0)
      ++run;
    if (run >= 2) {
      // The top bit marks a run and the rest is the length minus one: five equal pixels give 0x84
      // and one pixel.
      out.push_back(uint8_t(0x80 | (run - 1)));
      pixel(i, out);
      i += run;
      continue;
    }
    size_t literal = 1;
    // Stops before a pixel that equals its successor, leaving it to start a run. A B C C gives the
    // literal 0x01 A B, then the run 0x81 C.
    while (i + literal < count && literal < 128 &&
           (i + literal + 1 >= count ||
            memcmp(&image.rgba[(i + literal) * 4], &image.rgba[(i + literal + 1) * 4],
                   size_t(bytes == 4 ? 4 : 3)) != 0))
      ++literal;
    out.push_back(uint8_t(literal - 1));
    for (size_t k = 0; k < literal; ++k) pixel(i + k, out);
    i += literal;
  }
  return out;
}

std::vector<uint8_t> EncodePVR(const PVRHeader& h, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out;
  // Thirteen words make the 52 bytes. They are written as given; dataSize isn't derived from data,
  // so the caller must set it.
  for (uint32_t v : {h.headerSize, h.height, h.width, h.mipCount, h.flags, h.dataSize, h.bitCount, h.rMask,
                     h.gMask, h.bMask, h.aMask, h.magic, h.surfaces})
    Put32(out, v);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::vector<uint8_t> EncodePNG(const Image& image, int channels) {
  std::vector<uint8_t> pixels;
  // Walks from the last row to the first, because PNG stores the top row first.
  for (int y = image.height - 1; y >= 0; --y)
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* p = image.At(x, y);
      switch (channels) {
        case 1:
          pixels.push_back(p[0]);
          break;
        case 2:
          pixels.insert(pixels.end(), {p[0], p[3]});
          break;
        case 3:
          pixels.insert(pixels.end(), {p[0], p[1], p[2]});
          break;
        default:
          pixels.insert(pixels.end(), p, p + 4);
          break;
      }
    }
  std::vector<uint8_t> out;
  stbi_write_png_to_func(&AppendBytes, &out, image.width, image.height, channels, pixels.data(),
                         image.width * channels);
  return out;
}

bool SaveFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first in the test so the file is closed even after a short write. Its result
  // counts because buffered bytes may reach the disk only then.
  return fclose(f) == 0 && ok;
}

}  // namespace texw
