#pragma once
// The one implementation of the texture manager.
#include <unordered_map>

#include "client/render/texturemanager.h"

class TextureManagerImpl final : public TextureManager {
 public:
  TextureManagerImpl() = default;
  ~TextureManagerImpl() override;

  void Init() override;
  void Shutdown() override;
  uint32_t Load(const char* name, bool srgb) override;
  uint32_t LoadArray(const char* const* names, int32_t count, bool srgb) override;
  sTexture& GetTexture(uint32_t id) override;
  int32_t Release(uint32_t id) override;
  uint32_t CreateTexture(const char* name, int32_t width, int32_t height, int32_t mips, int32_t format,
                         int32_t layers, bool cube, const void* pixels, int64_t size) override;
  void ResizeTexture(uint32_t id, int32_t width, int32_t height, int32_t mips) override;
  void AddRef(uint32_t id) override;
  void LoadSpriteAtlas(const char* path) override;
  void UploadLevel(uint32_t id, int32_t level, const void* pixels) override;
  void UploadSubImage(uint32_t id, int32_t level, int32_t x, int32_t y, int32_t width, int32_t height,
                      const void* pixels) override;
  void GenerateMipmaps(uint32_t id) override;
  uint8_t* ReadPixels(uint32_t id) override;
  void Bind(uint32_t id, int32_t unit) override;
  void SetWrapMode(uint32_t id, int32_t wrapS, int32_t wrapT, uint32_t borderColor) override;
  void SetFiltering(uint32_t id, int32_t minFilter, int32_t magFilter) override;
  void SetMipRange(uint32_t id, int32_t baseLevel, int32_t maxLevel) override;
  void SetDepthCompare(uint32_t id, bool on) override;
  void ApplyQualityToAll() override;
  void ReloadAll() override;
  int64_t GetMemoryUsage(int32_t* outCount) override;
  void DumpTextures() override;

  // Ids handed out so far (they only grow during a run).
  uint32_t GetIdCount() const { return idCount_; }
  // The id of a name (names compared in full after the hash); 0 when unknown
  // (id 0 is only ever "default_texture").
  bool FindByName(const char* name, uint32_t* outId) const;
  uint8_t* GetScratch() const { return scratch_; }
  bool IsInitialised() const { return records_ != nullptr; }

  // Reads an image file of a known kind; false when nothing could be read.
  // An active mod's image that is refused gives way, for the rest of the
  // run, to the file of its path below the mod. told (when given) is set
  // when the last file refused was an active mod's: its line says so, and
  // what stands in its place.
  bool LoadImageFile(const char* name, sImageData* out, bool* told = nullptr);
  void FreeImageData(sImageData* data);

 private:
  uint32_t AllocId();
  // One read of the image the name finds now; the reader's lines name that file.
  bool ReadImageFile(const char* name, sImageData* out);
  // A name already known: one more reference, re-read first when it was released.
  bool TakeExisting(const char* name, uint32_t* outId);
  void CreateInSlot(uint32_t id, const char* name, int32_t width, int32_t height, int32_t mips,
                    int32_t format, int32_t layers, bool cube, const void* pixels, int64_t size);
  void UploadImage(sTexture& record, const uint8_t* pixels);
  void Reload(sTexture& record);
  bool LoadArrayImages(const char* const* names, int32_t count, sImageData* out);
  void EnterName(uint32_t id, const char* name);
  void ForgetName(uint32_t id);
  sAtlasSprite* FindSprite(const char* name) const;
  void ShowDefault(sTexture& record);

  sTexture* records_ = nullptr;
  uint32_t idCount_ = 0;
  std::unordered_multimap<uint32_t, uint32_t> names_;
  std::unordered_multimap<uint32_t, sAtlasSprite*> sprites_;
  uint8_t* scratch_ = nullptr;
};

// The object behind g_TextureManager, for the render core's own files and the
// tests that need more than the interface.
extern TextureManagerImpl g_TextureManagerImpl;
