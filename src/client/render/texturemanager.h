#pragma once
// The texture manager owns every GL texture: image files loaded by name,
// arrays built from lists of images, sprites cut out of atlas images, and
// textures made empty (render targets, glyph atlases, generated images). A
// texture id is an index into one table of 3072 records; id 0 is the
// built-in default texture that stands in for anything missing. Records are
// shared by name with reference counts, and ids are never reused in a run,
// so callers may keep record pointers for the whole run. Main thread only.
#include <cstdint>

class File;

enum eTextureFormat : int32_t {
  TEXFMT_NONE = 0,
  TEXFMT_ALPHA8,
  TEXFMT_LUMINANCE8,
  TEXFMT_SLUMINANCE8,
  TEXFMT_R8,
  TEXFMT_R8UI,
  TEXFMT_RG8,
  TEXFMT_RG8UI,
  TEXFMT_RGB8,
  TEXFMT_RGB8UI,
  TEXFMT_SRGB8,  // 10
  TEXFMT_RGBA8,
  TEXFMT_RGBA8UI,
  TEXFMT_SRGB8_ALPHA8,
  TEXFMT_BGR8,
  TEXFMT_SBGR8,
  TEXFMT_BGRA8,
  TEXFMT_SBGRA8,
  TEXFMT_RGBA4444,
  TEXFMT_RGBA5551,
  TEXFMT_RGB565,  // 20
  TEXFMT_R16,
  TEXFMT_R16F,
  TEXFMT_RG16F,
  TEXFMT_RGB16F,
  TEXFMT_RGBA16F,
  TEXFMT_R16I,
  TEXFMT_RG16I,
  TEXFMT_RGB16I,
  TEXFMT_RGBA16I,
  TEXFMT_R16UI,  // 30
  TEXFMT_RG16UI,
  TEXFMT_RGB16UI,
  TEXFMT_RGBA16UI,
  TEXFMT_R32F,
  TEXFMT_RGB32F,
  TEXFMT_RGBA32F,
  TEXFMT_DXT1,
  TEXFMT_SDXT1,
  TEXFMT_DXT3,
  TEXFMT_SDXT3,  // 40
  TEXFMT_DXT5,
  TEXFMT_SDXT5,
  TEXFMT_PVRTC_RGB_2BPP,
  TEXFMT_PVRTC_RGBA_2BPP,
  TEXFMT_PVRTC_RGB_4BPP,
  TEXFMT_PVRTC_RGBA_4BPP,
  TEXFMT_ETC1,
  TEXFMT_DEPTH16,
  TEXFMT_DEPTH32,
  TEXFMT_DEPTH24_STENCIL8,  // 50
  TEXFMT_COUNT
};

enum eTextureFilter : int32_t {
  TEXFILTER_NEAREST = 0,
  TEXFILTER_LINEAR = 1,
  TEXFILTER_NEAREST_MIPMAP_NEAREST = 2,
  TEXFILTER_LINEAR_MIPMAP_NEAREST = 3,
  TEXFILTER_NEAREST_MIPMAP_LINEAR = 4,
  TEXFILTER_LINEAR_MIPMAP_LINEAR = 5,
};

enum eTextureWrap : int32_t {
  TEXWRAP_REPEAT = 0,
  TEXWRAP_MIRRORED_REPEAT = 1,
  TEXWRAP_CLAMP_TO_EDGE = 2,
  TEXWRAP_CLAMP_TO_BORDER = 3,
};

// The GL description of a format.
struct sTextureFormatInfo {
  uint32_t internalFormat;
  int32_t channels;
  uint32_t type;    // 0 for block-compressed formats
  uint32_t format;  // 0 for block-compressed formats
  int32_t bitsPerPixel;
};

struct sTexture {
  uint32_t glName = 0;
  int32_t format = TEXFMT_NONE;
  int32_t width = 0;
  int32_t height = 0;
  int64_t byteSize = 0;  // every face, level and layer; statistics only
  int32_t mips = 1;
  int32_t layers = 0;  // 0: not an array texture
  uint8_t cube = 0;
  int32_t wrapS = TEXWRAP_REPEAT;
  int32_t wrapT = TEXWRAP_REPEAT;
  int32_t minFilter = TEXFILTER_NEAREST_MIPMAP_LINEAR;
  int32_t magFilter = TEXFILTER_LINEAR;
  int32_t refCount = 0;
  uint8_t atlasSprite = 0;  // a sub-rectangle of an atlas, sharing its GL name
  float uvLeft = 0.0f, uvBottom = 0.0f, uvRight = 1.0f, uvTop = 1.0f;  // v from the bottom
  float pivotX = 0.0f, pivotY = 0.0f;
  float aspect = 1.0f;
  uint32_t nameHash = 0;
  char* name = nullptr;
  char** memberNames = nullptr;  // one per layer, array textures only

  // Binds the record on unit 0 through the state cache.
  static void BindUnit0(const sTexture& record);
};

// One "sprite" of an atlas.
struct sAtlasSprite {
  char* name = nullptr;
  char* imagePath = nullptr;
  sTexture* atlas = nullptr;
  int32_t x = 0, y = 0, w = 0, h = 0;  // pixels from the top-left of the image
  float pivotX = 0.0f, pivotY = 0.0f;
};

// What a file reader hands back.
struct sImageData {
  uint8_t* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t mips = 1;
  int32_t format = TEXFMT_RGBA8;
  bool cube = false;
  int64_t size = 0;
  int32_t allocation = 0;  // 0 scratch buffer (or none), 1 new[], 2 the PNG decoder's
};

class TextureManager {
 public:
  static constexpr int32_t kMaxTextures = 3072;
  static constexpr int64_t kScratchSize = 12582912;

  virtual ~TextureManager() = default;
  virtual void Init() = 0;
  virtual void Shutdown() = 0;
  // Id with one more reference; 0 (the default texture) when nothing loads.
  virtual uint32_t Load(const char* name, bool srgb) = 0;
  // A 2D array texture of the images, which must share size, format and mips.
  virtual uint32_t LoadArray(const char* const* names, int32_t count, bool srgb) = 0;
  // Out of range: record 0 and a log line.
  virtual sTexture& GetTexture(uint32_t id) = 0;
  // The remaining reference count; 0 once freed, and for id 0 and bad ids.
  virtual int32_t Release(uint32_t id) = 0;
  virtual uint32_t CreateTexture(const char* name, int32_t width, int32_t height, int32_t mips,
                                 int32_t format, int32_t layers, bool cube, const void* pixels,
                                 int64_t size) = 0;
  virtual void ResizeTexture(uint32_t id, int32_t width, int32_t height, int32_t mips) = 0;
  virtual void AddRef(uint32_t id) = 0;
  virtual void LoadSpriteAtlas(const char* path) = 0;
  virtual void UploadLevel(uint32_t id, int32_t level, const void* pixels) = 0;
  virtual void UploadSubImage(uint32_t id, int32_t level, int32_t x, int32_t y, int32_t width, int32_t height,
                              const void* pixels) = 0;
  virtual void GenerateMipmaps(uint32_t id) = 0;
  // Level 0 in a new[] array the caller frees; null for formats it cannot read.
  virtual uint8_t* ReadPixels(uint32_t id) = 0;
  virtual void Bind(uint32_t id, int32_t unit) = 0;
  virtual void SetWrapMode(uint32_t id, int32_t wrapS, int32_t wrapT, uint32_t borderColor) = 0;
  virtual void SetFiltering(uint32_t id, int32_t minFilter, int32_t magFilter) = 0;
  virtual void SetMipRange(uint32_t id, int32_t baseLevel, int32_t maxLevel) = 0;
  virtual void SetDepthCompare(uint32_t id, bool on) = 0;
  virtual void ApplyQualityToAll() = 0;
  virtual void ReloadAll() = 0;
  virtual int64_t GetMemoryUsage(int32_t* outCount) = 0;
  virtual void DumpTextures() = 0;

  // ---- formats
  static const sTextureFormatInfo& GetFormatInfo(int32_t format);
  static bool IsCompressed(int32_t format);
  static int32_t GetSRGBFormat(int32_t format);
  static bool IsSRGBFormat(int32_t format);
  // Bytes of one level, and of a chain whose sides halve per level (never below 1).
  static int64_t GetLevelSize(int32_t width, int32_t height, int32_t format);
  static int64_t GetMipChainSize(int32_t width, int32_t height, int32_t mips, int32_t format);
  // 0 no extension, 1 unknown, 2 DDS, 3 TGA, 4 PNG, 5 PVR: the first three
  // characters after the first '.' of the last path component, any case.
  static int32_t GetImageFileKind(const char* name);
  // eTextureKind of a record (a record showing the default texture is 2D).
  static int32_t GetTextureKind(const sTexture& record);

  // ---- record-level settings
  static void SetTextureWrapMode(sTexture& record, int32_t wrapS, int32_t wrapT, uint32_t borderColor);
  static void SetTextureFiltering(sTexture& record, int32_t minFilter, int32_t magFilter);
  // The texture-quality option on one record (filtering and anisotropy).
  static void ApplyQuality(sTexture& record);
  static void ApplyAnisotropy(sTexture& record);
  static int32_t CheckWrapMode(const sTexture& record, int32_t wrap);
  static void ApplyWrapMode(const sTexture& record, uint32_t axis, int32_t wrap, uint32_t borderColor);

  // ---- files
  // The scratch buffer for up to 12 MB, else a new[] block (null and a line on failure).
  static uint8_t* AllocMemory(int64_t size);
  static uint8_t* LoadDDS(const char* path, sImageData* out);
  // Screenshots and thumbnails: flipped (first row at the bottom), level 8,
  // written through a temporary file. False when nothing was written.
  static bool SavePNG(const char* path, const uint8_t* pixels, int32_t width, int32_t height,
                      int32_t bitsPerPixel);
  // Writes a TGA (type 3 grey for one channel, else 2) and deletes the file.
  static bool WriteTGA(const uint8_t* pixels, int32_t width, int32_t height, int32_t channels,
                       bool swapRedBlue, File* file);
  // Reverses the row order in place; nothing for null pixels or rows over 16,383 bytes.
  static void FlipRows(int32_t rowBytes, uint8_t* pixels, int32_t rows);
};

// The one texture manager (its implementation lives in texturemanagerimpl.h).
extern TextureManager& g_TextureManager;

// PVR version 2 into the scratch buffer.
uint8_t* LoadPVR(const char* path, sImageData* out);
// TGA into a new[] array (one level).
uint8_t* LoadTGA(const char* path, int32_t* width, int32_t* height, int32_t* format);
