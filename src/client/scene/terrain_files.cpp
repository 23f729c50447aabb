// The terrain material library and the per-map material index and layer
// mask files: reading them safely, compacting and writing them, and the
// centred resize and wrapping shift the editor applies to them.
#include "client/scene/terrain_files.h"

#include <tinyxml2.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "client/render/texturemanager.h"
#include "core/filemanager.h"
#include "core/log.h"
#include "core/utils_path.h"
#include "common/mods/modpaths.h"

namespace Terrain {
namespace {
// GetMaterial hands out pointers into this array, so they must not be kept across a library load
// or clear.
Array<sMaterial> g_Library;
Array<sBrushPath> g_Brushes;

// Little-endian whatever the host's byte order or the pointer's alignment: bytes 0, 2, 0, 0 give
// 512. The casts come before the shifts because a high byte shifted by 24 would not fit a signed
// int.
uint32_t ReadU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void PutU32(uint8_t* p, uint32_t v) {
  for (int32_t i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// A texture path from a library file: plain, relative, within its field.
bool TakePath(const char* file, char* out, size_t size, const char* libraryPath) {
  if (!file || !Mods_IsPlainRelativePath(file, size)) {
    g_Logger.Printf("[Warning] Terrain::LoadMaterialLibrary(%s): texture path refused: %.127s\n", libraryPath,
                    file ? file : "");
    return false;
  }
  snprintf(out, size, "%s", file);
  return true;
}

// Writes bytes to a temporary file beside the path, then renames it over the
// path: a failed write leaves the old file as it was.
bool WriteAtomic(const char* path, const uint8_t* head, int32_t headBytes, const uint8_t* body, int64_t bodyBytes) {
  if (!g_FileManager || !path || !path[0]) return false;
  // The file object is destroyed as the lambda returns, so ReplaceFile goes on with no handle held
  // here. A false result reports that the temporary file is incomplete.
  return Utils::ReplaceFile(path, nullptr, [&](const char* temporary) {
    std::unique_ptr<File> file(g_FileManager->OpenFile(temporary, "wb"));
    if (!file) return false;
    bool ok = file->Write(head, headBytes) == headBytes;
    for (int64_t done = 0; ok && done < bodyBytes;) {
      // The body's size is 64-bit but one write is given a 32-bit count, so large bodies go out in
      // pieces of at most 1 GiB: 1.5 GiB is written as 1 GiB and then 0.5 GiB.
      const int32_t chunk = int32_t(bodyBytes - done > (1 << 30) ? (1 << 30) : bodyBytes - done);
      ok = file->Write(body + done, chunk) == chunk;
      done += chunk;
    }
    return ok;
  });
}
}  // namespace

const Array<sMaterial>& Library() { return g_Library; }

void ClearMaterialLibrary() {
  g_Library.Clear();
  g_Brushes.Clear();
}
const Array<sBrushPath>& BrushTextures() { return g_Brushes; }

bool LoadMaterialLibrary(const char* path) {
  tinyxml2::XMLDocument document;
  // The checks up to the first material touch neither array, so a file that fails them leaves the
  // previous library and brushes in place.
  if (!g_FileManager || !path || !g_FileManager->LoadXML(path, &document, false)) return false;
  const tinyxml2::XMLElement* root = document.RootElement();
  // A library without a material draws no ground.
  if (!root || !root->FirstChildElement("material")) return false;
  // Its lines name the file read (a mod's copy of the path).
  char real[FileManager::kMaxPathLength + 1];
  g_FileManager->GetRealPath(path, real);
  path = real;
  g_Library.Clear();
  for (const tinyxml2::XMLElement* m = root->FirstChildElement("material"); m; m = m->NextSiblingElement("material")) {
    sMaterial material = {};
    const char* name = m->Attribute("name");
    if (!name) name = "";
    if (strlen(name) > 63) {
      g_Logger.Printf("[Warning] Terrain::LoadMaterialLibrary(%s): material name over 63 characters refused: %.63s...\n",
                      path, name);
      // The material itself is kept, with an empty name. Dropping it would shift the library index
      // of every material after it.
      name = "";
    }
    snprintf(material.name, sizeof(material.name), "%s", name);
    for (const tinyxml2::XMLElement* t = m->FirstChildElement("tex"); t; t = t->NextSiblingElement("tex")) {
      if (material.textureCount >= kMaxMaterialTextures) break;
      // The count moves only for an accepted path, so the textures stay packed: if the second of
      // three is refused, the third lands in slot 1. A refused path does not use up one of the
      // eight slots.
      if (TakePath(t->Attribute("file"), material.textures[material.textureCount], 128, path))
        ++material.textureCount;
    }
    g_Library.Add(material);
  }
  // Cleared even when the file has no brushes element, so brushes from the previous library do not
  // linger.
  g_Brushes.Clear();
  if (const tinyxml2::XMLElement* brushes = root->FirstChildElement("editor_brushes")) {
    for (const tinyxml2::XMLElement* t = brushes->FirstChildElement("tex"); t; t = t->NextSiblingElement("tex")) {
      sBrushPath brush = {};
      if (TakePath(t->Attribute("file"), brush.path, sizeof(brush.path), path)) g_Brushes.Add(brush);
    }
  }
  return true;
}

// The first match wins when names repeat. A null name skips the search and takes the fallback; the
// result is null only when the library is empty, so callers must allow for that.
const sMaterial* GetMaterial(const char* name, int32_t* outIndex) {
  if (outIndex) *outIndex = 0;
  for (int32_t i = 0; name && i < g_Library.Count(); ++i)
    if (strcmp(g_Library[i].name, name) == 0) {
      if (outIndex) *outIndex = i;
      return &g_Library[i];
    }
  g_Logger.Printf("[Error] Terrain::GetMaterial() cannot find material %s\n", name ? name : "");
  return g_Library.IsEmpty() ? nullptr : &g_Library[0];
}

void CountMaterialUsage(int32_t width, int32_t height, const uint8_t* texels) {
  // Reset before the argument checks, so a call without texels leaves every count at 0 rather than
  // at stale values.
  for (sMaterial& m : g_Library) m.usageCount = 0;
  if (!texels || g_Library.IsEmpty() || width <= 0 || height <= 0) return;
  const int64_t n = int64_t(width) * height;
  for (int64_t i = 0; i < n; ++i) {
    const int32_t index = texels[i] < g_Library.Count() ? texels[i] : 0;
    ++g_Library[index].usageCount;
  }
}

uint8_t* LoadMaterialsFile(const char* path, int32_t* width, int32_t* height, int32_t expectedWidth,
                           int32_t expectedHeight) {
  *width = *height = 0;
  File* raw = g_FileManager && path ? g_FileManager->OpenFile(path, "rb") : nullptr;
  std::unique_ptr<File> file(raw);
  if (!file) {
    g_Logger.Printf("[Error] Terrain::LoadMaterialsFile() failed, cannot create %s.\n", path ? path : "");
    return nullptr;
  }
  // The lines name the file read (a mod's copy, not the path that finds it).
  char real[FileManager::kMaxPathLength + 1];
  g_FileManager->ShownPath(path, real);
  path = real;
  uint8_t head[8];
  const int64_t size = file->GetSize();
  if (size < 8 || file->Read(head, 8) != 8) {
    g_Logger.Printf("[Error] Terrain::LoadMaterialsFile(%s): %lld bytes, no header\n", path, (long long)size);
    return nullptr;
  }
  // Held in 64 bits because the size test multiplies them: 65536 x 65536 would wrap to 0 in 32
  // bits and agree with a file of 8 bytes. A 512 x 256 index has to be exactly 131080 bytes long.
  const uint64_t w = ReadU32(head), h = ReadU32(head + 4);
  // The header must describe exactly the bytes that follow, and the map's size when known.
  const bool sized = w > 0 && h > 0 && w <= 65536 && h <= 65536 && uint64_t(size) == 8 + w * h;
  const bool fits = (expectedWidth <= 0 || int64_t(w) == expectedWidth) &&
                    (expectedHeight <= 0 || int64_t(h) == expectedHeight);
  if (!sized || !fits) {
    g_Logger.Printf("[Error] Terrain::LoadMaterialsFile(%s): %llu x %llu texels in %lld bytes, %d x %d expected\n",
                    path, (unsigned long long)w, (unsigned long long)h, (long long)size, expectedWidth,
                    expectedHeight);
    return nullptr;
  }
  uint8_t* texels = new uint8_t[w * h];
  if (file->Read(texels, int32_t(w * h)) != int32_t(w * h)) {
    delete[] texels;
    g_Logger.Printf("[Error] Terrain::LoadMaterialsFile(%s): short read\n", path);
    return nullptr;
  }
  *width = int32_t(w), *height = int32_t(h);
  return texels;
}

bool WriteIndexFile(const char* path, int32_t width, int32_t height, const uint8_t* texels) {
  uint8_t head[8];
  PutU32(head, uint32_t(width));
  PutU32(head + 4, uint32_t(height));
  const bool ok = width > 0 && height > 0 && texels &&
                  WriteAtomic(path, head, 8, texels, int64_t(width) * height);
  if (!ok) g_Logger.Printf("[Error] Terrain::WriteMaterialsFile() failed, cannot create %s.\n", path ? path : "");
  return ok;
}

bool WriteMaskFile(const char* path, int32_t width, int32_t height, const uint8_t* pixels, bool rgba) {
  // The TGA header stores each side in 16 bits, hence the limit of 65535.
  bool ok = width > 0 && height > 0 && width <= 65535 && height <= 65535 && pixels;
  if (ok) {
    uint8_t head[18] = {};
    head[2] = 2;  // uncompressed true colour
    // Low byte first: a width of 800 is stored as 32, 3.
    head[12] = uint8_t(width), head[13] = uint8_t(width >> 8);
    head[14] = uint8_t(height), head[15] = uint8_t(height >> 8);
    // Bits per pixel. The descriptor byte after it stays 0, which in TGA puts the origin at the
    // bottom left and so matches rows given bottom first.
    head[16] = 32;
    const int64_t bytes = int64_t(width) * height * 4;
    std::unique_ptr<uint8_t[]> swapped;
    const uint8_t* body = pixels;
    if (rgba) {
      // The swap goes into a copy because the caller's pixels are const. Pixels already in BGRA
      // order are written straight from the caller's buffer.
      swapped.reset(new uint8_t[bytes]);
      for (int64_t i = 0; i < bytes; i += 4) {
        swapped[i] = pixels[i + 2], swapped[i + 1] = pixels[i + 1];
        swapped[i + 2] = pixels[i], swapped[i + 3] = pixels[i + 3];
      }
      body = swapped.get();
    }
    ok = WriteAtomic(path, head, 18, body, bytes);
  }
  if (!ok) g_Logger.Printf("[Error] TextureManager::SaveTGA() failed, cannot create %s.\n", path ? path : "");
  return ok;
}

// Works in place in a single pass: texels 7, 3, 7, 9 become 0, 1, 0, 2 and usedOut receives 7, 3,
// 9.
void CompactIndices(uint8_t* texels, int32_t count, int32_t librarySize, Array<int32_t>* usedOut) {
  uint8_t table[256];
  // 255 means "not seen yet". It cannot clash with a real entry, since local indices stop at 254.
  memset(table, 255, sizeof(table));
  if (usedOut) usedOut->Clear();
  int32_t next = 0;
  bool overflow = false;
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t f = texels[i];
    if (table[f] == 255) {
      // The value's table entry stays 255, so each later texel holding it comes through here
      // again; the overflow flag keeps that to one log line.
      if (next >= kMaxMapMaterials) {
        // No byte left for it: the surplus falls back to the first material.
        if (!overflow)
          g_Logger.Printf("[Error] Terrain::WriteMaterialsFile(): more than %d materials, the rest saved as the first\n",
                          kMaxMapMaterials);
        overflow = true;
        texels[i] = 0;
        continue;
      }
      table[f] = uint8_t(next++);
      // The position in usedOut is the local index, so the list must grow in step with next. Two
      // values beyond the library therefore get separate local indices, both listed as 0.
      if (usedOut) usedOut->Add(f < librarySize ? f : 0);
    }
    texels[i] = table[f];
  }
}

void LocalToLibrary(uint8_t* texels, int32_t count, const Array<char*>& names) {
  // Covers all 256 byte values, so the texel loop needs no range check, and names are compared
  // once per entry instead of once per texel.
  int32_t table[256];
  for (int32_t i = 0; i < 256; ++i) {
    table[i] = 0;
    if (i < names.Count()) GetMaterial(names[i], &table[i]);
    // Texels are bytes, so a material at library index 256 or above cannot be stored and becomes
    // 0.
    if (table[i] < 0 || table[i] > 255) table[i] = 0;
  }
  for (int32_t i = 0; i < count; ++i) texels[i] = uint8_t(table[texels[i]]);
}

// The new size comes first in the parameters and the old size second. Both files must match the
// old size in texels before they are changed.
bool ResizeMapFiles(const char* mapPath, int32_t w2, int32_t h2, int32_t w1, int32_t h1) {
  char maskPath[512], indexPath[512];
  if (!Utils::ReplaceExtension(mapPath, "tga", maskPath, sizeof(maskPath)) ||
      !Utils::ReplaceExtension(mapPath, "mat", indexPath, sizeof(indexPath)))
    return false;
  if (!g_FileManager || !g_FileManager->FileExists(maskPath)) return false;
  const int32_t sw = w1 * kTexelsPerMetre, sh = h1 * kTexelsPerMetre;
  const int32_t dw = w2 * kTexelsPerMetre, dh = h2 * kTexelsPerMetre;
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return false;
  bool ok = true;
  // The mask: only a 32-bit image of the old size can be cut or padded.
  {
    int32_t mw = 0, mh = 0, format = 0;
    std::unique_ptr<uint8_t[]> mask(LoadTGA(maskPath, &mw, &mh, &format));
    const bool fourBytes = format == TEXFMT_RGBA8 || format == TEXFMT_BGRA8;
    if (!mask || !fourBytes || mw != sw || mh != sh) {
      g_Logger.Printf("[Error] Terrain::ResizeAndWriteMaterials(): %s is not a 32-bit %d x %d mask, left as it was\n",
                      maskPath, sw, sh);
      // The index is still resized after this; ok only carries the failure to the final result.
      ok = false;
    } else {
      // The trailing parentheses zero the buffer. Terrain_CopyCentered writes only the overlap, so
      // when the map grows the new border is 0 in all four channels.
      std::unique_ptr<uint8_t[]> out(new uint8_t[int64_t(dw) * dh * 4]());
      Terrain_CopyCentered(mask.get(), out.get(), sw, sh, dw, dh, 4);
      ok = WriteMaskFile(maskPath, dw, dh, out.get(), format == TEXFMT_RGBA8);
    }
  }
  int32_t iw = 0, ih = 0;
  std::unique_ptr<uint8_t[]> index(LoadMaterialsFile(indexPath, &iw, &ih, sw, sh));
  if (!index) return false;
  // Zeroed for the same reason: the border texels added to a growing map get local material 0.
  std::unique_ptr<uint8_t[]> out(new uint8_t[int64_t(dw) * dh]());
  Terrain_CopyCentered(index.get(), out.get(), sw, sh, dw, dh, 1);
  // The write stands first in the condition so that it runs even when the mask has failed.
  return WriteIndexFile(indexPath, dw, dh, out.get()) && ok;
}
}  // namespace Terrain

void Terrain_CopyCentered(const uint8_t* source, uint8_t* destination, int32_t sw, int32_t sh, int32_t dw, int32_t dh,
                          int32_t bytes) {
  if (!source || !destination || bytes <= 0) return;
  const int32_t rows = sh < dh ? sh : dh, columns = sw < dw ? sw : dw;
  if (rows <= 0 || columns <= 0) return;
  // On each axis at least one of the two offsets is 0. Growing from 400 to 600 columns gives sx 0
  // and dx 100; shrinking from 600 to 400 gives sx 100 and dx 0. An odd difference leaves its
  // extra texel on the far side.
  const int32_t sy = (sh - rows) / 2, sx = (sw - columns) / 2;
  const int32_t dy = (dh - rows) / 2, dx = (dw - columns) / 2;
  for (int32_t r = 0; r < rows; ++r)
    memcpy(destination + (int64_t(dy + r) * dw + dx) * bytes, source + (int64_t(sy + r) * sw + sx) * bytes,
           size_t(columns) * size_t(bytes));
}

void Terrain_ShiftImage(const uint8_t* source, uint8_t* destination, int32_t width, int32_t height, int32_t bytes,
                        int32_t dx, int32_t dy) {
  // The two buffers must not overlap, since source texels are still being read after destination
  // texels are written.
  if (!source || !destination || width <= 0 || height <= 0 || bytes <= 0) return;
  // A true modulo: negative offsets wrap the other way.
  auto wrap = [](int64_t v, int32_t n) { return int32_t(((v % n) + n) % n); };
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      // Each destination texel looks up its source, so a positive dx moves the image towards
      // higher x. With width 8 and dx 3, x = 1 reads from -2, which wraps to 6. The 64-bit
      // subtraction cannot overflow.
      const int32_t fromX = dx != 0 ? wrap(int64_t(x) - dx, width) : x;
      // The sign is opposite to dx: a positive dy moves the image towards lower rows. With height
      // 8 and dy 3, row 0 reads row 3 and row 6 reads row 1.
      const int32_t fromY = dx != 0 ? y : wrap(int64_t(y) + dy, height);
      memcpy(destination + (int64_t(y) * width + x) * bytes, source + (int64_t(fromY) * width + fromX) * bytes,
             size_t(bytes));
    }
}

int32_t Terrain_TexelOffset(float metres) {
  const float t = metres * float(Terrain::kTexelsPerMetre);
  // Rounds the magnitude and puts the sign back, so opposite distances give opposite offsets:
  // 0.625 m is 2.5 texels and gives 3, and -0.625 m gives -3. A plain floor(t + 0.5) would give -2
  // for the latter.
  return int32_t(t < 0.0f ? -std::floor(-t + 0.5f) : std::floor(t + 0.5f));
}
