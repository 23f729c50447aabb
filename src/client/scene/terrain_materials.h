#pragma once
// The terrain's textures on the GPU: the layer mask, the material index
// ("terrain_materials", R8UI) and the material array, made per map from the
// map's files (terrain_files.h), and the editor's save, resize and origin
// shift of them. Main thread only.
#include <cstdint>

#include "core/array.h"
#include "core/filemanager.h"

struct VertexBuffer;

namespace Terrain {
extern uint32_t maskTexture;    // texture id, 0 none
extern uint32_t indexTexture;   // "terrain_materials"
extern uint32_t materialArray;  // 2D array of the materials' textures
extern uint32_t normalTexture;  // the map's optional "<map>_normals.tga", 0 none
extern VertexBuffer* sharedMesh;  // null until made

// One library file as listed under "data/terrain" (the renderer's start-up
// hands each in listing order: the install's, the user folder's, the active
// mods'): the copy listed is read, so a later one replaces the library; an
// active mod's copy that does not load is told and leaves the library the
// copy below it read.
void LoadMaterialLibrary(FileManager::sIndexEntry* library);
// Releases the layer textures (the renderer's end).
void ResetLayers();
// Creates "terrain_materials" at that size, or resizes it; nearest, clamped.
void CreateIndexTexture(int32_t width, int32_t height);
// Where each material's textures lie in a material array, as the terrain
// shader reads it ("inTerrainLayers"): per material (the index texel's value)
// 16 bits, its first layer in the low 11 and its texture count in the 4
// above, two materials to a word, the even one in the low half.
struct sLayerTable {
  static constexpr int32_t kMaterials = 256;
  int32_t words[kMaterials / 2] = {};
  int32_t materialCount = 0;
  void Set(int32_t material, int32_t firstLayer, int32_t textureCount);
  int32_t FirstLayer(int32_t material) const;
  int32_t TextureCount(int32_t material) const;
};
// The table of the material array in use.
const sLayerTable& LayerTable();

// The array of the named materials' textures, in list and "tex" order; the
// table (when given) says where each name's textures went.
uint32_t BuildTextureArray(const char* const* names, int32_t count, sLayerTable* table = nullptr);
// The map's layers from its ".tga" and ".mat" files (W x H metres); a map
// without them starts all material 0 with an empty mask, and a mask that is
// not 4W x 4H texels of 32 bits is logged and replaced by an empty one. In
// the editor the index holds library indices and the array every library
// material.
void LoadMapLayers(const char* mapPath, int32_t width, int32_t height, const Array<char*>& materials);
// The editor's save: compacts the index into the map's material list (its
// names replaced) and writes both files, each through a temporary file. On
// false the names and the index file are as they were.
bool WriteMaterialsFile(const char* mapPath, Array<char*>& materials);
// Save, then the files cut or padded round their centre to the new size; false when any write failed.
bool ResizeAndWriteMaterials(const char* mapPath, int32_t width, int32_t height, Array<char*>& materials,
                             int32_t oldWidth, int32_t oldHeight);
// The ground quad of a W x H metre map through the renderer's mesh table
// (the previous one released); null without a renderer.
VertexBuffer* CreateMesh(int32_t width, int32_t height);
// Moves both layer textures by whole texels (x when its offset is not 0,
// else z), wrapping round.
void ShiftLayers(float dx, float dz);
}  // namespace Terrain
