#pragma once
// The terrain's material library and the two per-map files that say which
// material lies where: the material index (".mat": width, height, one byte
// per texel, a map-local material index) and the layer mask (".tga", 32-bit).
// Both hold 4 texels per metre of map. Map files come from downloads, mods
// and the user folder: every size is checked before anything is allocated
// or uploaded. Main thread only.
#include <cstdint>

#include "core/array.h"

namespace Terrain {
constexpr int32_t kTexelsPerMetre = 4;
constexpr int32_t kMaxMaterialTextures = 8;
constexpr int32_t kMaxMapMaterials = 255;  // local indices are bytes; 255 marks "unassigned"

struct sMaterial {
  char name[64];
  int32_t textureCount;
  char textures[kMaxMaterialTextures][128];
  int32_t usageCount;  // texels that use it (CountMaterialUsage)
};

// The library: index = library index. Every library file read replaces it.
const Array<sMaterial>& Library();
// The editor's brush texture paths.
struct sBrushPath {
  char path[128];
};
const Array<sBrushPath>& BrushTextures();
// Reads one library file ("material" elements with "tex" children, one
// "editor_brushes"); names over 63 characters and paths that are not plain,
// relative and under 128 bytes are refused with a warning. False, with the
// library as it was, for a file that does not load or holds no material.
bool LoadMaterialLibrary(const char* path);
// No material and no brush: how each renderer start begins, so a library a
// game before it read does not stand in for one that does not load.
void ClearMaterialLibrary();
// The material of that name, or material 0 (index 0) with an error line.
const sMaterial* GetMaterial(const char* name, int32_t* outIndex);
// Every material's usage count from the texels (bytes beyond the library count for material 0).
void CountMaterialUsage(int32_t width, int32_t height, const uint8_t* texels);

// The index file's texels in a new[] buffer, or null (width and height 0)
// with a log line when it cannot be read or its header and length disagree.
// expectedWidth/expectedHeight (texels, 0 for any) must match when given.
uint8_t* LoadMaterialsFile(const char* path, int32_t* width, int32_t* height, int32_t expectedWidth = 0,
                           int32_t expectedHeight = 0);
// Writes the index file through a temporary file renamed over the old one.
bool WriteIndexFile(const char* path, int32_t width, int32_t height, const uint8_t* texels);
// Writes a 32-bit TGA (rows bottom first) the same way; rgba swaps R and B
// into the file's BGRA order.
bool WriteMaskFile(const char* path, int32_t width, int32_t height, const uint8_t* pixels, bool rgba);

// Rewrites library indices as local ones in order of first use; the used
// library indices (beyond the library: 0) go to usedOut. Past 255 distinct
// materials the rest become local 0 with an error line.
void CompactIndices(uint8_t* texels, int32_t count, int32_t librarySize, Array<int32_t>* usedOut);
// Local indices to library indices through the map's names (missing names
// and indices beyond the list give 0).
void LocalToLibrary(uint8_t* texels, int32_t count, const Array<char*>& names);

// The files half of a map resize: the mask (32-bit only) and the index,
// each cut or padded round its centre from w1 x h1 to w2 x h2 metres.
bool ResizeMapFiles(const char* mapPath, int32_t w2, int32_t h2, int32_t w1, int32_t h1);
}  // namespace Terrain

// Copies the centred overlap of two images (integer halves, rounded down);
// the rest of the destination stays.
void Terrain_CopyCentered(const uint8_t* source, uint8_t* destination, int32_t sourceWidth, int32_t sourceHeight,
                          int32_t destinationWidth, int32_t destinationHeight, int32_t bytesPerTexel);
// Turns the rows by dx (destination x = source (x - dx) mod width) when dx is
// not 0, else the columns by dy (destination row y = source row (y + dy) mod height).
void Terrain_ShiftImage(const uint8_t* source, uint8_t* destination, int32_t width, int32_t height,
                        int32_t bytesPerTexel, int32_t dx, int32_t dy);
// Metres to whole texels, halves away from zero.
int32_t Terrain_TexelOffset(float metres);
