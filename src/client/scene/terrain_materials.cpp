// The terrain's layer textures: loaded per map from its files, cleared for a
// map without them, and read back for the editor's save, resize and shift.
#include "client/scene/terrain_materials.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "client/editing.h"
#include "client/render/texturemanager.h"
#include "client/render/vertexbuffer.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/terrain_files.h"
#include "core/log.h"
#include "core/modfallback.h"
#include "core/utils.h"
#include "core/utils_path.h"

namespace Terrain {
uint32_t maskTexture = 0;
uint32_t indexTexture = 0;
uint32_t materialArray = 0;
uint32_t normalTexture = 0;
VertexBuffer* sharedMesh = nullptr;

namespace {
// Path of the mask file that maskTexture was read from, empty while the mask is a blank one.
// LoadMapLayers() compares it to tell a reload of the same map, so it has to change together with
// maskTexture.
char g_MaskPath[512] = "";
// Describes the layers of materialArray. The two change together, through ReplaceArray() or
// ResetLayers(), because the shader would otherwise look up layers of another array.
sLayerTable g_Layers;

constexpr int32_t kLayerBits = 11;
constexpr int32_t kMaxLayer = (1 << kLayerBits) - 1;

// Zeroes the id after the release, so a second call on the same variable does nothing.
void Release(uint32_t* id) {
  if (*id) g_TextureManager.Release(*id);
  *id = 0;
}

// Takes over the array: the previous one is released unless the same id is handed in again, which
// must stay alive. An array of 0 also empties the table, so no entry points at layers that are
// gone.
void ReplaceArray(uint32_t array, const sLayerTable& table) {
  if (materialArray && materialArray != array) g_TextureManager.Release(materialArray);
  materialArray = array;
  g_Layers = array ? table : sLayerTable();
}

// Every library material, for painting in the editor.
uint32_t ArrayOfLibrary(sLayerTable* table) {
  // The names are listed in library order, so a material's position in the table equals its
  // library index, which is what the index texture holds in the editor.
  std::vector<const char*> names;
  for (const sMaterial& m : Library()) names.push_back(m.name);
  return BuildTextureArray(names.data(), int32_t(names.size()), table);
}

// Goes with an index texture of zeros: one material, so index 0 is the one value in use. An empty
// library gives 0 and leaves the table as it was.
uint32_t ArrayOfFirst(sLayerTable* table) {
  if (Library().IsEmpty()) return 0;
  const char* first = Library()[0].name;
  return BuildTextureArray(&first, 1, table);
}

// The ground's bumps over the whole map, from "<map>_normals.tga" beside the
// map when a modder made one (red x, green z, blue up).
void LoadNormals(const char* mapPath) {
  // Released before the first early return, so a map without a normals file ends with 0 and not
  // with the previous map's bumps.
  Release(&normalTexture);
  char base[512], path[512];
  if (!Utils::ReplaceExtension(mapPath, "", base, sizeof(base))) return;
  const size_t n = strlen(base);
  // Drops a dot left at the end once the extension is gone: "maps/a." becomes "maps/a" and then
  // "maps/a_normals.tga".
  if (n > 0 && base[n - 1] == '.') base[n - 1] = 0;
  // A path that does not fit is given up, since the cut one could name a different file.
  if (snprintf(path, sizeof(path), "%s_normals.tga", base) >= int(sizeof(path))) return;
  if (!g_FileManager || !g_FileManager->FileExists(path)) return;
  normalTexture = g_TextureManager.Load(path, false);
  if (!normalTexture) return;
  // The texture spans the map once, so with repeat the linear filter would blend the opposite edge
  // into the border.
  g_TextureManager.SetWrapMode(normalTexture, TEXWRAP_CLAMP_TO_EDGE, TEXWRAP_CLAMP_TO_EDGE, 0);
  g_TextureManager.SetFiltering(normalTexture, TEXFILTER_LINEAR, TEXFILTER_LINEAR);
}

bool SizeIs(uint32_t id, int32_t w, int32_t h) {
  if (!id) return false;
  const sTexture& t = g_TextureManager.GetTexture(id);
  return t.width == w && t.height == h;
}

// The editor paints and saves four bytes a texel.
bool IsMaskFormat(uint32_t id) {
  const int32_t format = g_TextureManager.GetTexture(id).format;
  return format == TEXFMT_RGBA8 || format == TEXFMT_BGRA8;
}

// "terrain_layers_mask": no layer painted anywhere.
uint32_t CreateEmptyMask(int32_t w, int32_t h) {
  const int64_t bytes = int64_t(w) * h * 4;
  // The trailing () zeroes the buffer, which is what makes the mask empty.
  std::unique_ptr<uint8_t[]> clear(new uint8_t[size_t(bytes)]());
  return g_TextureManager.CreateTexture("terrain_layers_mask", w, h, 1, TEXFMT_BGRA8, 0, false, clear.get(), bytes);
}
}  // namespace

// Packs one entry and leaves the other material in the same word alone. Material 5 with first
// layer 40 and 3 textures gives 40 | 3 << 11 = 6184, stored in the high half of words[2]. A
// material outside 0 to 255 is ignored; the layer and count are clamped so that neither spills
// into its neighbour's bits.
void sLayerTable::Set(int32_t material, int32_t firstLayer, int32_t textureCount) {
  if (material < 0 || material >= kMaterials) return;
  const uint32_t bits = uint32_t(std::min(std::max(firstLayer, 0), kMaxLayer)) |
                        uint32_t(std::min(std::max(textureCount, 0), kMaxMaterialTextures)) << kLayerBits;
  const int32_t shift = (material & 1) * 16;
  // Worked on as unsigned, because the high half reaches the sign bit.
  uint32_t word = uint32_t(words[material / 2]);
  word = (word & ~(0xFFFFu << shift)) | (bits << shift);
  words[material / 2] = int32_t(word);
}

// Undoes Set(): from 6184 the low 11 bits give back 40. A material out of range reads as 0.
int32_t sLayerTable::FirstLayer(int32_t material) const {
  if (material < 0 || material >= kMaterials) return 0;
  return int32_t((uint32_t(words[material / 2]) >> ((material & 1) * 16)) & uint32_t(kMaxLayer));
}

// The 4 bits above the layer: 6184 >> 11 is 3. The mask also cuts off the odd material's half when
// an even one is read.
int32_t sLayerTable::TextureCount(int32_t material) const {
  if (material < 0 || material >= kMaterials) return 0;
  return int32_t((uint32_t(words[material / 2]) >> ((material & 1) * 16 + kLayerBits)) & 0xFu);
}

const sLayerTable& LayerTable() { return g_Layers; }

void LoadMaterialLibrary(FileManager::sIndexEntry* library) {
  // Entries without a path or with a negative size are skipped. The call further down goes to the
  // overload that takes a path, not back into this function.
  if (!library || !library->path || library->size < 0) return;
  // This listed copy itself: the install's path would find a mod's copy again.
  char path[FileManager::kMaxPathLength + 3];
  ModFallback::ListedCopy(library->path, path, sizeof(path));
  // A mod's copy refused leaves the library the copy below it read.
  if (!LoadMaterialLibrary(path)) ModFallback::RefusedListed("Terrain::LoadMaterialLibrary()", library->path);
}

// Also empties the table and the path, which describe textures that no longer exist. The ground
// mesh is not touched; CreateMesh() releases that one.
void ResetLayers() {
  Release(&maskTexture);
  Release(&indexTexture);
  Release(&materialArray);
  Release(&normalTexture);
  g_Layers = sLayerTable();
  g_MaskPath[0] = 0;
}

// A texture of the right size is kept as it is, and a new one is created without data, so the
// caller uploads the texels afterwards.
void CreateIndexTexture(int32_t width, int32_t height) {
  if (indexTexture && !SizeIs(indexTexture, width, height)) {
    g_TextureManager.ResizeTexture(indexTexture, width, height, 1);
  } else if (!indexTexture) {
    indexTexture = g_TextureManager.CreateTexture("terrain_materials", width, height, 1, TEXFMT_R8UI, 0, false,
                                                  nullptr, 0);
  }
  g_TextureManager.SetWrapMode(indexTexture, TEXWRAP_CLAMP_TO_EDGE, TEXWRAP_CLAMP_TO_EDGE, 0);
  // The texels are material numbers: a blend of materials 2 and 6 would read as the unrelated 4,
  // and integer textures cannot be filtered linearly anyway.
  g_TextureManager.SetFiltering(indexTexture, TEXFILTER_NEAREST, TEXFILTER_NEAREST);
}

// Lays the materials' textures end to end and notes where each run starts. With names of 2
// textures, unknown and 3 textures, the first layers are 0, 2, 2 and the counts 2, 0, 3: an
// unknown name keeps its place in the table, so the index values after it still match. Names past
// the 256th get no table entry. The path pointers are the library's own, not copies.
uint32_t BuildTextureArray(const char* const* names, int32_t count, sLayerTable* table) {
  std::vector<const char*> paths;
  sLayerTable layers;
  for (int32_t i = 0; i < count; ++i) {
    const sMaterial* m = GetMaterial(names[i], nullptr);
    const int32_t first = int32_t(paths.size());
    if (m)
      for (int32_t t = 0; t < m->textureCount; ++t) paths.push_back(m->textures[t]);
    // Index bytes reach 255 at most; the shader can address layers up to 2047.
    if (i < sLayerTable::kMaterials) {
      layers.Set(i, first, int32_t(paths.size()) - first);
      layers.materialCount = i + 1;
    }
  }
  if (paths.size() > size_t(kMaxLayer) + 1) {
    g_Logger.Printf("[Error] Terrain::BuildTextureArray() %d textures are more than the ground can address (%d)\n",
                    int32_t(paths.size()), kMaxLayer + 1);
    paths.resize(size_t(kMaxLayer) + 1);
  }
  // Filled in even when there is no texture to load and the result is 0.
  if (table) *table = layers;
  if (paths.empty()) return 0;
  return g_TextureManager.LoadArray(paths.data(), int32_t(paths.size()), true);
}

VertexBuffer* CreateMesh(int32_t width, int32_t height) {
  // The old mesh goes first, whatever happens next, so after a failure sharedMesh is null and not
  // a ground of the wrong size. It is released here only while its ownerValue is 0, the value set
  // on each mesh made below.
  if (sharedMesh && sharedMesh->ownerValue == 0) sharedMesh->Release();
  sharedMesh = nullptr;
  if (!g_GameRenderer) return nullptr;
  const float w = float(width) * 0.5f, h = float(height) * 0.5f;
  // A flat quad centred on the origin: a map of 100 x 60 metres reaches from -50 to 50 in x and
  // from -30 to 30 in z. The layout takes this local array by address with a stride of 12 bytes,
  // three floats.
  const float positions[4][3] = {{-w, 0.0f, h}, {w, 0.0f, h}, {w, 0.0f, -h}, {-w, 0.0f, -h}};
  static const uint16_t kIndices[6] = {0, 1, 2, 2, 3, 0};
  sVertexLayout layout = {};
  layout.Add(VATTR_POSITION, VCT_FLOAT, 3, false, 12, reinterpret_cast<uintptr_t>(positions));
  VertexBuffer* mesh = g_GameRenderer->CreateMeshBuffer(layout, 4, 6, false);
  // The slot is ours: made again with its indices.
  if (!mesh || g_GameRenderer->GetMeshSlot(mesh) <= 0 || !mesh->Create(layout, 4, kIndices, 6, false)) {
    g_Logger.Printf("[Warning] Terrain::CreateMesh(%d, %d): no mesh for the ground\n", width, height);
    return nullptr;
  }
  mesh->ownerValue = 0;
  sharedMesh = mesh;
  return mesh;
}

// Works in two stages. First the mask and index textures are filled from the files, or blanked,
// and an array of the map's own materials is built; then the editor swaps in its library array and
// library indices, while the game takes the map's array. The normals and the mesh are made again
// on each call that gets past the checks.
void LoadMapLayers(const char* mapPath, int32_t width, int32_t height, const Array<char*>& materials) {
  const int32_t tw = width * kTexelsPerMetre, th = height * kTexelsPerMetre;
  // Refused before anything is released, so a bad call leaves the previous map's textures in
  // place. At 4 texels a metre the limit of 16384 is a map side of 4096 metres.
  if (!mapPath || tw <= 0 || th <= 0 || tw > 16384 || th > 16384) return;
  char maskPath[512], indexPath[512];
  if (!Utils::ReplaceExtension(mapPath, "tga", maskPath, sizeof(maskPath)) ||
      !Utils::ReplaceExtension(mapPath, "mat", indexPath, sizeof(indexPath)))
    return;
  const int64_t texels = int64_t(tw) * th;
  bool loaded = false;
  // Stays 0 when the same map is loaded again, which later means that the array in use is kept.
  uint32_t newArray = 0;
  sLayerTable newLayers;
  if (g_FileManager && g_FileManager->FileExists(maskPath)) {
    if (strcmp(g_MaskPath, maskPath) == 0 && SizeIs(maskTexture, tw, th) && SizeIs(indexTexture, tw, th)) {
      loaded = true;  // the same map again: nothing to reload
    } else {
      // The path is emptied along with the mask and set again only after a good load, so a refused
      // file is tried afresh next time.
      Release(&maskTexture);
      g_MaskPath[0] = 0;
      const uint32_t mask = g_TextureManager.Load(maskPath, false);
      if (mask && SizeIs(mask, tw, th) && IsMaskFormat(mask)) {
        maskTexture = mask;
        snprintf(g_MaskPath, sizeof(g_MaskPath), "%s", maskPath);
      } else {
        // The materials still show, each with its first texture only; the
        // file stays until the editor saves over it.
        g_Logger.Printf(
            "[Error] Terrain::LoadMapLayers(): %s is not a %d x %d layer mask of 32-bit texels, its layers are "
            "left out\n",
            maskPath, tw, th);
        if (mask) g_TextureManager.Release(mask);
        maskTexture = CreateEmptyMask(tw, th);
      }
      CreateIndexTexture(tw, th);
      int32_t fw = 0, fh = 0;
      std::unique_ptr<uint8_t[]> file;
      ModFallback fallback(indexPath);  // a mod's wrong index gives way to the one below it
      do {
        file.reset(LoadMaterialsFile(indexPath, &fw, &fh, tw, th));
      } while (!file && fallback.RefusedForGood("Terrain::LoadMapLayers()"));
      // A missing or wrong index reads as the first material.
      if (!file) file.reset(new uint8_t[texels]());
      // An index past the map's list has no entry in the table built from that list, so it becomes
      // the first material: with 3 materials, a texel of 7 turns into 0.
      for (int64_t i = 0; i < texels; ++i)
        if (file[i] >= materials.Count()) file[i] = 0;
      g_TextureManager.UploadLevel(indexTexture, 0, file.get());
      // Built in the order of the map's list, so that a texel's value is also its position in the
      // table.
      newArray = BuildTextureArray(materials.Data(), materials.Count(), &newLayers);
      loaded = true;
    }
  }
  // Without a mask file the index file is not used here either: texels of 0 and a one-material
  // array show the library's first material everywhere.
  if (!loaded) {
    Release(&maskTexture);
    g_MaskPath[0] = 0;
    maskTexture = CreateEmptyMask(tw, th);
    CreateIndexTexture(tw, th);
    std::unique_ptr<uint8_t[]> clear(new uint8_t[texels]());
    g_TextureManager.UploadLevel(indexTexture, 0, clear.get());
    newArray = ArrayOfFirst(&newLayers);
  }
  g_TextureManager.SetWrapMode(maskTexture, TEXWRAP_CLAMP_TO_EDGE, TEXWRAP_CLAMP_TO_EDGE, 0);
  g_TextureManager.SetFiltering(maskTexture, TEXFILTER_LINEAR, TEXFILTER_LINEAR);

  if (Editing::IsOpen()) {
    // Painting reaches every library material: the index holds library indices.
    if (newArray) g_TextureManager.Release(newArray);
    sLayerTable all;
    const uint32_t array = ArrayOfLibrary(&all);
    ReplaceArray(array, all);
    int32_t fw = 0, fh = 0;
    // A map never painted has no index yet: it starts on the first material.
    std::unique_ptr<uint8_t[]> file(g_FileManager && g_FileManager->FileExists(indexPath)
                                        ? LoadMaterialsFile(indexPath, &fw, &fh, tw, th)
                                        : nullptr);
    if (file) {
      // Turns positions in the map's list into library indices: if the second name is library
      // entry 7, a texel of 1 becomes 7. The usage count comes after it because it is kept by
      // library index.
      LocalToLibrary(file.get(), int32_t(texels), materials);
      CountMaterialUsage(tw, th, file.get());
      g_TextureManager.UploadLevel(indexTexture, 0, file.get());
    }
  } else if (newArray) {
    // With no new array, the one in use and its table both stay.
    ReplaceArray(newArray, newLayers);
  }
  LoadNormals(mapPath);
  CreateMesh(width, height);
}

// Saves from the textures, not from the files. The index is compacted in a copy read back from the
// GPU; the texture itself keeps its library indices, so painting can go on after a save.
bool WriteMaterialsFile(const char* mapPath, Array<char*>& materials) {
  char maskPath[512], indexPath[512];
  if (!mapPath || !Utils::ReplaceExtension(mapPath, "tga", maskPath, sizeof(maskPath)) ||
      !Utils::ReplaceExtension(mapPath, "mat", indexPath, sizeof(indexPath)) || !indexTexture)
    return false;
  // The mask first: it does not depend on the names, so a failure here leaves
  // the index, the names and the map file agreeing with each other.
  if (maskTexture) {
    const sTexture& m = g_TextureManager.GetTexture(maskTexture);
    std::unique_ptr<uint8_t[]> mask(g_TextureManager.ReadPixels(maskTexture));
    if (!mask || (m.format != TEXFMT_RGBA8 && m.format != TEXFMT_BGRA8)) {
      g_Logger.Printf("[Error] TextureManager::SaveTGA() failed, cannot create %s.\n", maskPath);
      return false;
    }
    if (!WriteMaskFile(maskPath, m.width, m.height, mask.get(), m.format == TEXFMT_RGBA8)) return false;
  }
  const sTexture& t = g_TextureManager.GetTexture(indexTexture);
  std::unique_ptr<uint8_t[]> texels(g_TextureManager.ReadPixels(indexTexture));
  if (!texels) return false;
  // Counted before the compaction, while the texels are still library indices.
  CountMaterialUsage(t.width, t.height, texels.get());
  Array<int32_t> used;
  CompactIndices(texels.get(), t.width * t.height, Library().Count(), &used);
  if (!WriteIndexFile(indexPath, t.width, t.height, texels.get())) return false;
  // The names change only with the file they describe.
  for (char* name : materials) delete[] name;
  materials.Clear();
  // The order of "used" is the new numbering: the name added at position i is the one that texels
  // of value i in the file refer to.
  for (int32_t index : used) materials.Add(Utils::StrDup(Library().IsEmpty() ? "" : Library()[index].name));
  return true;
}

bool ResizeAndWriteMaterials(const char* mapPath, int32_t width, int32_t height, Array<char*>& materials,
                             int32_t oldWidth, int32_t oldHeight) {
  // The && keeps the resize from running on files that a failed save left out of step.
  return WriteMaterialsFile(mapPath, materials) && ResizeMapFiles(mapPath, width, height, oldWidth, oldHeight);
}

// Mask and index move by the same offsets, so each texel's painted layers stay with its material.
// An offset that comes to no whole texel returns before the costly read-back.
void ShiftLayers(float dx, float dz) {
  const int32_t tx = Terrain_TexelOffset(dx), tz = Terrain_TexelOffset(dz);
  if (tx == 0 && tz == 0) return;
  for (uint32_t id : {maskTexture, indexTexture}) {
    if (!id) continue;
    const sTexture& t = g_TextureManager.GetTexture(id);
    // The channel count serves as the bytes per texel, which holds for one byte a channel: 4 for
    // the mask, 1 for the R8UI index.
    const int32_t bytes = TextureManager::GetFormatInfo(t.format).channels;
    std::unique_ptr<uint8_t[]> texels(g_TextureManager.ReadPixels(id));
    if (!texels || bytes <= 0) continue;
    std::unique_ptr<uint8_t[]> shifted(new uint8_t[int64_t(t.width) * t.height * bytes]());
    Terrain_ShiftImage(texels.get(), shifted.get(), t.width, t.height, bytes, tx, tz);
    g_TextureManager.UploadLevel(id, 0, shifted.get());
  }
}
}  // namespace Terrain
