/*
 * Keeps a table of texture records indexed by id and fills them from image files, sprite atlases
 * or raw pixels. A load looks the name up first, then takes a new id, and CreateInSlot names the
 * record, makes the GL texture, uploads the levels and sets wrap and filter. When the last
 * reference goes, the record keeps its id and name but shows the default texture, so a later load
 * of the same name refills it in place through TakeExisting and Reload. Init must come first:
 * without the table, calls return early with 0, null or an empty record. The static TextureManager
 * functions work on one record and leave it bound on unit 0 whenever they set GL parameters.
 */
#include "client/render/texturemanagerimpl.h"

#include <stb_image.h>
#include <tinyxml2.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "client/render/render_internal.h"
#include "client/render/texturefiles_internal.h"
#include "core/filemanager.h"
#include "core/log.h"
#include "core/modfallback.h"
#include "core/options.h"
#include "core/os.h"
#include "platform/os_crash.h"
#include "core/random.h"
#include "core/utils.h"
#include "core/utils_path.h"

TextureManagerImpl g_TextureManagerImpl;
TextureManager& g_TextureManager = g_TextureManagerImpl;

namespace {
// The name has no extension, so by Reload's test this record is a generated image and is not
// looked for on disk.
constexpr const char* kDefaultTextureName = "default_texture";

// Indexed directly by eTextureFilter, so the order here must follow the values of that enum.
const GLenum kFilters[] = {GL_NEAREST,
                           GL_LINEAR,
                           GL_NEAREST_MIPMAP_NEAREST,
                           GL_LINEAR_MIPMAP_NEAREST,
                           GL_NEAREST_MIPMAP_LINEAR,
                           GL_LINEAR_MIPMAP_LINEAR};

// A value outside the enum becomes GL_LINEAR, which needs no mip levels and so suits a texture
// with or without a chain.
GLenum FilterToGL(int32_t filter) {
  return filter >= 0 && filter <= TEXFILTER_LINEAR_MIPMAP_LINEAR ? kFilters[filter] : GL_LINEAR;
}

// Clearing the lowest set bit leaves nothing only when there was a single bit: 64 & 63 is 0, while
// 96 & 95 is 64. Zero and negative sides count as no power of two.
bool IsPowerOfTwo(int32_t v) { return v > 0 && (v & (v - 1)) == 0; }

// Read inside the crash handler: plain loads only, no lock, no allocation.
const sTexture* volatile g_CrashRecords = nullptr;
// AllocId raises this as ids are handed out. Shutdown and the destructor clear the pointer and
// this count before the table is deleted, so the crash handler does not walk freed memory.
volatile uint32_t g_CrashCount = 0;
// Works on one copy of the pointer and of the count, and gives 0 bytes and 0 textures when there
// is no table. Atlas sprites and records showing the default count as textures while they are
// referenced, but add 0 bytes.
void CrashTextureMemory(uint64_t* bytes, int* count) {
  const sTexture* records = g_CrashRecords;
  const uint32_t n = g_CrashCount;
  uint64_t sum = 0;
  int live = 0;
  for (uint32_t i = 0; records && i < n; ++i) {
    if (records[i].refCount == 0) continue;
    sum += uint64_t(records[i].byteSize > 0 ? records[i].byteSize : 0);
    ++live;
  }
  *bytes = sum;
  *count = live;
}

// The length of the name list is t.layers, so this must run before that field is changed.
void FreeMemberNames(sTexture& t) {
  if (!t.memberNames) return;
  for (int32_t i = 0; i < t.layers; ++i) delete[] t.memberNames[i];
  delete[] t.memberNames;
  t.memberNames = nullptr;
}

// A record as a fresh slot holds it.
void ResetRecord(sTexture& t) {
  // Both frees come before the assignment, which overwrites the pointers and the layer count. The
  // GL name is dropped without being deleted: a caller whose record owns a GL texture deletes it
  // first.
  delete[] t.name;
  FreeMemberNames(t);
  t = sTexture();
}

// Separates names that can stand for an image file from sprite names, array keys and generated
// textures. Load and Reload both choose their path by it.
bool HasExtension(const char* name) {
  const char* extension = nullptr;
  Utils::GetFileName(name, &extension);
  return extension != nullptr;
}
}  // namespace

// ---------------------------------------------------------------------------
// Record-level settings

void sTexture::BindUnit0(const sTexture& record) {
  // Goes through GetTextureKind rather than the record's own flags, so that a cube or array record
  // showing the default binds it as the 2D texture it is. The glTexParameter calls that follow a
  // call of this act on the texture bound here.
  Render::BindTexture(0, TextureManager::GetTextureKind(record), record.glName);
}

// A record that fell back to the default keeps its cube and layers fields for a later Reload, so
// those alone would name the wrong target. Sharing record 0's GL name is what gives such a record
// away.
int32_t TextureManager::GetTextureKind(const sTexture& record) {
  if (g_TextureManagerImpl.IsInitialised() && &record != &g_TextureManager.GetTexture(0) &&
      record.glName == g_TextureManager.GetTexture(0).glName)
    return TEXKIND_2D;
  // A plain texture gives 0, an array 1, a cube 2 and a cube array 3, so the values of
  // eTextureKind must stay in this order.
  return (record.cube ? 2 : 0) + (record.layers != 0 ? 1 : 0);
}

// Returns the mode the device can really use and leaves the record alone. Without support for
// sides that are no power of two, a 300 x 256 texture asked to repeat gets clamp to edge, and so
// does a border clamp on a device that lacks it.
int32_t TextureManager::CheckWrapMode(const sTexture& record, int32_t wrap) {
  const sRenderCaps& caps = g_RenderState.caps;
  if ((wrap == TEXWRAP_REPEAT || wrap == TEXWRAP_MIRRORED_REPEAT) && !caps.npot &&
      (!IsPowerOfTwo(record.width) || !IsPowerOfTwo(record.height))) {
    g_Logger.Printf(
        "[Error] TextureManager::SetTextureWrapMode() trying to set WRAP_REPEAT for texture %s (not "
        "supported!)\n",
        record.name ? record.name : "");
    return TEXWRAP_CLAMP_TO_EDGE;
  }
  if (wrap == TEXWRAP_CLAMP_TO_BORDER && !caps.borderClamp) {
    g_Logger.Printf(
        "[Error] TextureManager::SetTextureFiltering() trying to set CLAMP_TO_BORDER for texture %s (not "
        "supported!)\n",
        record.name ? record.name : "");
    return TEXWRAP_CLAMP_TO_EDGE;
  }
  return wrap;
}

// Acts on the texture bound to the record's target, so the caller binds the record first. It
// neither checks the mode against the device nor stores it in the record; a value outside the enum
// is sent as GL_REPEAT.
void TextureManager::ApplyWrapMode(const sTexture& record, uint32_t axis, int32_t wrap,
                                   uint32_t borderColor) {
  const GLenum target = Render::GetTextureTarget(GetTextureKind(record));
  switch (wrap) {
    case TEXWRAP_MIRRORED_REPEAT:
      g_GL.glTexParameteri(target, axis, GL_MIRRORED_REPEAT);
      break;
    case TEXWRAP_CLAMP_TO_EDGE:
      g_GL.glTexParameteri(target, axis, GL_CLAMP_TO_EDGE);
      break;
    case TEXWRAP_CLAMP_TO_BORDER: {
      g_GL.glTexParameteri(target, axis, GL_CLAMP_TO_BORDER);
      // Red is the lowest byte and alpha the highest: 0xFF0000FF gives red 1, green 0, blue 0 and
      // alpha 1.
      const GLfloat color[4] = {float(borderColor & 0xFF) / 255.0f, float((borderColor >> 8) & 0xFF) / 255.0f,
                                float((borderColor >> 16) & 0xFF) / 255.0f,
                                float(borderColor >> 24) / 255.0f};
      g_GL.glTexParameterfv(target, GL_TEXTURE_BORDER_COLOR, color);
      break;
    }
    default:
      g_GL.glTexParameteri(target, axis, GL_REPEAT);
      break;
  }
}

void TextureManager::SetTextureWrapMode(sTexture& record, int32_t wrapS, int32_t wrapT,
                                        uint32_t borderColor) {
  wrapS = CheckWrapMode(record, wrapS);
  wrapT = CheckWrapMode(record, wrapT);
  // Compared after CheckWrapMode, so a refused mode that ends up as the current one costs no GL
  // call. This trusts the record to match the GL texture, which is why Reload puts the fields back
  // to GL's defaults after making a new one.
  if (wrapS == record.wrapS && wrapT == record.wrapT) return;
  record.wrapS = wrapS;
  record.wrapT = wrapT;
  sTexture::BindUnit0(record);
  ApplyWrapMode(record, GL_TEXTURE_WRAP_S, wrapS, borderColor);
  ApplyWrapMode(record, GL_TEXTURE_WRAP_T, wrapT, borderColor);
}

// Three outcomes for a mip filter: it is stored and sent; it drops to plain linear when the sides
// are no power of two and the device cannot mipmap those; or, on a texture with one level, the
// call ends with nothing changed in the record or in GL.
void TextureManager::SetTextureFiltering(sTexture& record, int32_t minFilter, int32_t magFilter) {
  const bool mipmapped = minFilter >= TEXFILTER_NEAREST_MIPMAP_NEAREST;
  if (mipmapped && record.mips > 1 && !g_RenderState.caps.npotMipmaps &&
      (!IsPowerOfTwo(record.width) || !IsPowerOfTwo(record.height))) {
    g_Logger.Printf(
        "[Error] TextureManager::SetTextureFiltering() trying to set mipmap filtering for texture %s (not "
        "supported!)\n",
        record.name ? record.name : "");
    minFilter = TEXFILTER_LINEAR;
  } else if (mipmapped && record.mips <= 1) {
    g_Logger.Printf(
        "[Error] TextureManager::SetTextureFiltering() trying to set mipmap filtering for texture without "
        "mips (%s)\n",
        record.name ? record.name : "");
    return;
  }
  record.minFilter = minFilter;
  record.magFilter = magFilter;
  sTexture::BindUnit0(record);
  const GLenum target = Render::GetTextureTarget(GetTextureKind(record));
  g_GL.glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GLint(FilterToGL(minFilter)));
  g_GL.glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GLint(FilterToGL(magFilter)));
  // Comes last because it reads record.minFilter, which has just been changed: leaving a mip
  // filter must also take the anisotropy down to 1.
  ApplyAnisotropy(record);
}

// Anisotropy only over a mip chain that is sampled as one. Without a mip
// filter every read is of the top level, and a software sampler then walks
// the whole minified footprint there (seconds a frame on a shrunken texture).
void TextureManager::ApplyAnisotropy(sTexture& record) {
  const float maxAnisotropy = g_RenderState.caps.maxAnisotropy;
  // A maximum of 1 or less means there is nothing to set, and then the parameter is not sent at
  // all.
  if (record.mips < 2 || GetTextureKind(record) != TEXKIND_2D || maxAnisotropy <= 1.0f) return;
  const bool wanted = g_Options.textureQuality != 0 && record.minFilter >= TEXFILTER_NEAREST_MIPMAP_NEAREST;
  // At most 8, or the device's maximum if that is smaller: 16 gives 8 and 4 gives 4. The value 1
  // is sent as well when anisotropy is not wanted, to undo one set under the other quality.
  const float value = wanted ? (maxAnisotropy < 8.0f ? maxAnisotropy : 8.0f) : 1.0f;
  sTexture::BindUnit0(record);
  g_GL.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, value);
}

// High quality turns blending within one level into blending between two, and low quality turns it
// back, so switching the option both ways restores the usual filters. Under high quality a record
// with other filters is left as it is.
void TextureManager::ApplyQuality(sTexture& record) {
  const bool high = g_Options.textureQuality != 0;
  if (high) {
    if (record.mips >= 2 && record.minFilter == TEXFILTER_LINEAR_MIPMAP_NEAREST &&
        record.magFilter == TEXFILTER_LINEAR)
      SetTextureFiltering(record, TEXFILTER_LINEAR_MIPMAP_LINEAR, TEXFILTER_LINEAR);
  } else if (record.minFilter == TEXFILTER_LINEAR_MIPMAP_LINEAR) {
    SetTextureFiltering(record, TEXFILTER_LINEAR_MIPMAP_NEAREST, TEXFILTER_LINEAR);
  } else {
    // The filters stay the same; sending them again runs ApplyAnisotropy, which puts the value to
    // 1 under low quality.
    SetTextureFiltering(record, record.minFilter, record.magFilter);
  }
}

// ---------------------------------------------------------------------------
// Life cycle

TextureManagerImpl::~TextureManagerImpl() {
  // At process exit the context is gone: only memory is freed here.
  if (!records_) return;
  g_CrashRecords = nullptr;
  g_CrashCount = 0;
  for (uint32_t i = 0; i < uint32_t(kMaxTextures); ++i) ResetRecord(records_[i]);
  delete[] records_;
  records_ = nullptr;
  // The map owns the sprites and their two strings. Their atlas pointers lead into the record
  // table, so they are not freed here.
  for (auto& entry : sprites_) {
    delete[] entry.second->name;
    delete[] entry.second->imagePath;
    delete entry.second;
  }
  sprites_.clear();
  names_.clear();
  delete[] scratch_;
  scratch_ = nullptr;
}

void TextureManagerImpl::Init() {
  // A second Init starts over: the old textures are deleted and ids from before it no longer mean
  // anything.
  if (records_) Shutdown();
  records_ = new (std::nothrow) sTexture[kMaxTextures];
  if (!records_) {
    g_Logger.Printf("[Error] TextureManager::Init() cannot allocate the texture table\n");
    return;
  }
  idCount_ = 0;
  names_.reserve(1024);
  scratch_ = new (std::nothrow) uint8_t[size_t(kScratchSize)];
  if (!scratch_) g_Logger.Printf("[Error] TextureManager::Init() cannot allocate the load buffer\n");

  // Id 0: random colours, so that a missing texture shows as noise.
  idCount_ = 1;
  constexpr int32_t kSide = 64;
  // Static to keep 64 * 64 * 4 = 16,384 bytes off the stack.
  static uint8_t pixels[kSide * kSide * 4];
  for (int32_t i = 0; i < kSide * kSide; ++i) {
    pixels[i * 4 + 0] = uint8_t(Random_IntInRange(0, 254));
    pixels[i * 4 + 1] = uint8_t(Random_IntInRange(0, 254));
    pixels[i * 4 + 2] = uint8_t(Random_IntInRange(0, 254));
    pixels[i * 4 + 3] = 255;
  }
  // Written straight into slot 0, because CreateTexture cannot give this id: there 0 means
  // failure.
  CreateInSlot(0, kDefaultTextureName, kSide, kSide, 1, TEXFMT_SRGB8_ALPHA8, 0, false, pixels,
               sizeof(pixels));
  SetTextureFiltering(records_[0], TEXFILTER_LINEAR, TEXFILTER_LINEAR);
  // The crash handler gets to see the table only once record 0 is complete, and the hook is set
  // after the pointer and the count it reads.
  g_CrashRecords = records_;
  g_CrashCount = idCount_;
  OS_SetCrashTextureHook(&CrashTextureMemory);
}

void TextureManagerImpl::Shutdown() {
  // The hook goes first, then the pointer, so that a crash later in the shutdown does not read
  // records being freed.
  OS_SetCrashTextureHook(nullptr);
  g_CrashRecords = nullptr;
  g_CrashCount = 0;
  if (!records_) return;
  for (uint32_t id = 0; id < idCount_; ++id) {
    sTexture& t = records_[id];
    // Each GL texture should be deleted once, by the record that owns it. Sprites borrow their
    // atlas's name, and released or failed records borrow that of record 0, which is deleted under
    // id 0 alone.
    const bool owns =
        t.glName && !t.atlasSprite && t.refCount > 0 && (id == 0 || t.glName != records_[0].glName);
    if (owns) Render::DeleteTexture(t.glName);
  }
  for (uint32_t i = 0; i < uint32_t(kMaxTextures); ++i) ResetRecord(records_[i]);
  delete[] records_;
  records_ = nullptr;
  idCount_ = 0;
  names_.clear();
  for (auto& entry : sprites_) {
    delete[] entry.second->name;
    delete[] entry.second->imagePath;
    delete entry.second;
  }
  sprites_.clear();
  delete[] scratch_;
  scratch_ = nullptr;
  RENDER_CHECK_GL();
}

// Ids run from 1 to 3071 and are not handed back, as a released record keeps its slot for its
// name. When the table is full the result is 0, which callers take as failure, since Init has
// already used id 0.
uint32_t TextureManagerImpl::AllocId() {
  if (idCount_ >= uint32_t(kMaxTextures)) {
    const char* text =
        g_Logger.Printf("[Error] TextureManagerImpl::AllocId() - maximum number of textures exceeded!\n");
    OS_ERRORBOX(text);
    return 0;
  }
  const uint32_t id = idCount_++;
  g_CrashCount = idCount_;
  return id;
}

// ---------------------------------------------------------------------------
// Names

void TextureManagerImpl::EnterName(uint32_t id, const char* name) {
  sTexture& t = records_[id];
  delete[] t.name;
  // The name given must not be the record's own string, which the line above has just freed. A
  // null name is stored as an empty one.
  t.name = Utils::StrDup(name ? name : "");
  t.nameHash = Utils::HashName(t.name);
  // An entry made earlier for this id is not removed here. ForgetName has to run first when a slot
  // in use is filled again, or the map would lead to the id twice.
  names_.emplace(t.nameHash, id);
}

// Names with the same hash lie side by side in the map, so the entry is picked by id. It must run
// while nameHash is still the one the entry was stored under.
void TextureManagerImpl::ForgetName(uint32_t id) {
  sTexture& t = records_[id];
  auto range = names_.equal_range(t.nameHash);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second == id) {
      names_.erase(it);
      break;
    }
  delete[] t.name;
  t.name = nullptr;
  t.nameHash = 0;
}

// The hash narrows the search and strcmp decides, so two names with one hash stay apart. Released
// records are found too, and callers look at refCount themselves. An empty name matches nothing,
// and outId is written only on success.
bool TextureManagerImpl::FindByName(const char* name, uint32_t* outId) const {
  if (!records_ || !name || !*name) return false;
  auto range = names_.equal_range(Utils::HashName(name));
  for (auto it = range.first; it != range.second; ++it) {
    const sTexture& t = records_[it->second];
    if (t.name && strcmp(t.name, name) == 0) {
      *outId = it->second;
      return true;
    }
  }
  return false;
}

// The name must not be null. A sprite found here need not have a record yet; Load makes that the
// first time the sprite is asked for.
sAtlasSprite* TextureManagerImpl::FindSprite(const char* name) const {
  auto range = sprites_.equal_range(Utils::HashName(name));
  for (auto it = range.first; it != range.second; ++it)
    if (strcmp(it->second->name, name) == 0) return it->second;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Creation and upload

void TextureManagerImpl::ShowDefault(sTexture& t) {
  // Name, format, layers, cube flag, member names and filters stay as they were, because Reload
  // needs them to bring the texture back. The byte size becomes 0, so that the default's memory is
  // not counted again for each record showing it.
  const sTexture& d = records_[0];
  t.glName = d.glName;
  t.width = d.width;
  t.height = d.height;
  t.byteSize = 0;
  t.mips = 1;
  t.atlasSprite = 0;
}

// Overwrites whatever the slot held and leaves a complete texture with one reference. The id must
// come from AllocId, or from a record whose GL texture is deleted and whose name is forgotten.
// Null pixels give a texture with storage but undefined contents.
void TextureManagerImpl::CreateInSlot(uint32_t id, const char* name, int32_t width, int32_t height,
                                      int32_t mips, int32_t format, int32_t layers, bool cube,
                                      const void* pixels, int64_t size) {
  sTexture& t = records_[id];
  ResetRecord(t);
  EnterName(id, name);
  t.format = format;
  t.width = width;
  t.height = height;
  t.mips = mips > 1 ? mips : 1;
  t.layers = layers > 0 ? layers : 0;
  t.cube = cube;
  // The whole chain, times layers, times faces. A 4 x 4 RGBA8 cube with three levels needs (64 +
  // 16 + 4) * 6 = 504 bytes.
  const int64_t needed =
      GetMipChainSize(width, height, t.mips, format) * (t.layers > 0 ? t.layers : 1) * (cube ? 6 : 1);
  t.byteSize = pixels && size > 0 ? size : needed;
  t.refCount = 1;
  // With a size of 0 this test is skipped and the pixels are used, so such a caller must provide
  // all the bytes needed.
  if (pixels && size > 0 && size < needed) {
    // Less data than the texture holds: uploading it would read past its end.
    g_Logger.Printf(
        "[Error] TextureManager::CreateTexture(%s) %lld bytes of pixels for %lld bytes of texture\n", t.name,
        static_cast<long long>(size), static_cast<long long>(needed));
    pixels = nullptr;
  }
  g_GL.glGenTextures(1, &t.glName);
  RENDER_CHECK_GL();
  UploadImage(t, static_cast<const uint8_t*>(pixels));
  ApplyWrapMode(t, GL_TEXTURE_WRAP_S, t.wrapS, 0);
  ApplyWrapMode(t, GL_TEXTURE_WRAP_T, t.wrapT, 0);
  // A single level gets plain linear: SetTextureFiltering would refuse a mip filter and leave GL's
  // initial one, under which a texture without a chain samples as incomplete.
  SetTextureFiltering(t, t.mips > 1 ? TEXFILTER_LINEAR_MIPMAP_LINEAR : TEXFILTER_LINEAR, t.magFilter);
}

// Expects the data face by face, within a face level by level, and within a level layer after
// layer, without gaps. For a 4 x 4 RGBA8 array of two layers and three levels, the levels start at
// bytes 0, 128 and 160 and the data ends at 168.
void TextureManagerImpl::UploadImage(sTexture& t, const uint8_t* pixels) {
  sTexture::BindUnit0(t);
  const sTextureFormatInfo& info = GetFormatInfo(t.format);
  const bool compressed = IsCompressed(t.format);
  const int32_t faces = t.cube ? 6 : 1;
  const int32_t layers = t.layers > 0 ? t.layers : 1;
  int64_t offset = 0;
  for (int32_t face = 0; face < faces; ++face) {
    // The six cube targets are consecutive GL values, so the face number is simply added.
    const GLenum target = t.cube ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + GLenum(face)
                                 : (t.layers > 0 ? GL_TEXTURE_2D_ARRAY : GL_TEXTURE_2D);
    for (int32_t level = 0; level < t.mips; ++level) {
      // A side that reaches 1 stays there while the other goes on halving: 8 x 2 becomes 4 x 1, 2
      // x 1 and 1 x 1.
      const int32_t w = (t.width >> level) > 0 ? t.width >> level : 1;
      const int32_t h = (t.height >> level) > 0 ? t.height >> level : 1;
      const int64_t levelSize = GetLevelSize(w, h, t.format) * layers;
      const uint8_t* data = pixels ? pixels + offset : nullptr;
      if (compressed) {
        g_GL.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        if (t.layers > 0)
          g_GL.glCompressedTexImage3D(target, level, info.internalFormat, w, h, layers, 0, GLsizei(levelSize),
                                      data);
        else
          g_GL.glCompressedTexImage2D(target, level, info.internalFormat, w, h, 0, GLsizei(levelSize), data);
      } else {
        // Per level: the rows of a smaller level have another length.
        g_GL.glPixelStorei(GL_UNPACK_ALIGNMENT, Render::RowAlignment(int64_t(w) * info.bitsPerPixel / 8));
        if (t.layers > 0)
          g_GL.glTexImage3D(target, level, GLint(info.internalFormat), w, h, layers, 0, info.format,
                            info.type, data);
        else
          g_GL.glTexImage2D(target, level, GLint(info.internalFormat), w, h, 0, info.format, info.type, data);
      }
      offset += levelSize;
    }
  }
  // A partial chain must say where it ends, or the texture samples as incomplete.
  if (t.mips > 1)
    g_GL.glTexParameteri(Render::GetTextureTarget(GetTextureKind(t)), GL_TEXTURE_MAX_LEVEL, t.mips - 1);
  g_GL.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  RENDER_CHECK_GL();
}

// A name already in the table keeps its id, so those who hold it see the new texture, while the
// reference count starts again at 1. Null and empty names match no record and get a new id each
// time.
uint32_t TextureManagerImpl::CreateTexture(const char* name, int32_t width, int32_t height, int32_t mips,
                                           int32_t format, int32_t layers, bool cube, const void* pixels,
                                           int64_t size) {
  if (!records_) return 0;
  if (format <= TEXFMT_NONE || format >= TEXFMT_COUNT || width <= 0 || height <= 0) {
    g_Logger.Printf("[Error] TextureManager::CreateTexture(%s) invalid size %dx%d or format %d\n",
                    name ? name : "", width, height, format);
    return 0;
  }
  uint32_t id = 0;
  if (FindByName(name, &id) && id != 0) {
    sTexture& t = records_[id];
    // A live record of the same shape comes back as it is: no reference is added, and the pixels
    // and mips given are not looked at.
    if (t.refCount > 0 && t.width == width && t.height == height && t.format == format &&
        t.layers == (layers > 0 ? layers : 0) && t.cube == uint8_t(cube))
      return id;
    // If this was the last reference, Release deletes the GL texture and the record then shows the
    // default, so the test below does not delete it twice. For a record released earlier the call
    // does nothing.
    Release(id);
    // Still held elsewhere: its GL texture would be lost with the new one.
    if (t.refCount > 0 && !t.atlasSprite && t.glName && t.glName != records_[0].glName)
      Render::DeleteTexture(t.glName);
    ForgetName(id);
    CreateInSlot(id, name, width, height, mips, format, layers, cube, pixels, size);
    return id;
  }
  id = AllocId();
  if (id == 0) return 0;
  CreateInSlot(id, name, width, height, mips, format, layers, cube, pixels, size);
  return id;
}

// Gives the same GL texture new storage, so the id and the GL name stay valid, but the old
// contents are gone.
void TextureManagerImpl::ResizeTexture(uint32_t id, int32_t width, int32_t height, int32_t mips) {
  if (!records_ || id == 0 || id >= idCount_ || width <= 0 || height <= 0) return;
  sTexture& t = records_[id];
  if (mips < 1) mips = 1;
  if (t.width == width && t.height == height && t.mips == mips) return;
  // A sprite or a record showing the default has a GL name that others use too, and resizing it
  // would change all of them.
  if (t.atlasSprite || IsCompressed(t.format) || !t.glName || t.glName == records_[0].glName) return;
  if (t.layers > 0 || t.cube) return;  // render targets are plain 2D textures
  sTexture::BindUnit0(t);
  t.width = width;
  t.height = height;
  t.mips = mips;
  t.byteSize = GetMipChainSize(width, height, mips, t.format);
  const sTextureFormatInfo& info = GetFormatInfo(t.format);
  for (int32_t level = 0; level < mips; ++level) {
    const int32_t w = (width >> level) > 0 ? width >> level : 1;
    const int32_t h = (height >> level) > 0 ? height >> level : 1;
    g_GL.glTexImage2D(GL_TEXTURE_2D, level, GLint(info.internalFormat), w, h, 0, info.format, info.type,
                      nullptr);
  }
  // Set even for one level, unlike in UploadImage: this texture may have had a longer chain
  // before, and its old limit would still hold.
  g_GL.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, mips - 1);
  RENDER_CHECK_GL();
  SetTextureFiltering(t, t.minFilter, t.magFilter);
  ApplyWrapMode(t, GL_TEXTURE_WRAP_S, t.wrapS, 0);
  ApplyWrapMode(t, GL_TEXTURE_WRAP_T, t.wrapT, 0);
}

// ---------------------------------------------------------------------------
// Loading

bool TextureManagerImpl::LoadImageFile(const char* name, sImageData* out, bool* told) {
  // Reads again after each failure for which the fallback refuses the mod's file. On failure, told
  // is true when the last file that failed came from a mod, and the caller then leaves out its own
  // "cannot find" line.
  if (told) *told = false;
  // For good: a texture is read again after its release and on reloads, and
  // the mod's file would be refused (and told) each time.
  ModFallback fallback(name);
  while (!ReadImageFile(name, out)) {
    const bool fromMod = fallback.FromMod();
    if (!fallback.RefusedForGood("TextureManager::Load()")) {
      if (told) *told = fromMod;
      return false;
    }
  }
  return true;
}

// Picks the reader by the file's kind. The pixels may lie in the shared scratch buffer, so they
// must be uploaded or copied before another image is read, and given back through FreeImageData.
bool TextureManagerImpl::ReadImageFile(const char* name, sImageData* out) {
  *out = sImageData();
  g_Logger.Printf("Loading %s\n", name);
  // The file the name finds now (a mod's copy), so that a reader's line names it.
  char file[FileManager::kMaxPathLength + 1];
  if (g_FileManager) {
    g_FileManager->ShownPath(name, file);
  } else {
    snprintf(file, sizeof(file), "%s", name);
  }
  // From here on the name is the path for readers and log lines. The record still gets the name
  // the caller asked for, because Load keeps its own.
  name = file;
  switch (GetImageFileKind(name)) {
    case 0:
      g_Logger.Printf("[Error] TextureManager::Load(%s) has no extension!\n", name);
      return false;
    case 2:
      return LoadDDS(name, out) != nullptr;
    case 3: {
      out->pixels = LoadTGA(name, &out->width, &out->height, &out->format);
      if (!out->pixels) return false;
      // LoadTGA knows nothing of sImageData, so the way to free its new[] array is noted here.
      out->allocation = 1;
      out->mips = 1;
      out->size = GetLevelSize(out->width, out->height, out->format);
      return true;
    }
    case 4:
      return TextureFiles_LoadPNG(name, out);
    case 5:
      return LoadPVR(name, out) != nullptr;
    default: {
      // The kind comes from what follows the first '.' of the file's name.
      const char* slash = strrchr(name, '/');
      // Takes the first dot after the last slash, as GetImageFileKind does: for "ui/a.b.png" the
      // line shows ".b.png".
      const char* dot = strchr(slash ? slash + 1 : name, '.');
      g_Logger.Printf(
          "[Error] TextureManager::Load(%s) has no reader for \"%s\": textures are .dds, .tga, .png or "
          ".pvr\n",
          name, dot ? dot : "");
      return false;
    }
  }
}

// The scratch buffer belongs to the manager and stays, PNG pixels go back to their decoder, and
// other blocks came from new[]. Clearing the pointer makes a second call harmless.
void TextureManagerImpl::FreeImageData(sImageData* data) {
  if (data->pixels && data->pixels != scratch_) {
    if (data->allocation == 2)
      stbi_image_free(data->pixels);
    else
      delete[] data->pixels;
  }
  data->pixels = nullptr;
}

// Adds one reference and leaves the id unchanged. A sprite needs no reading after its release,
// since it keeps the atlas's GL name. If the file cannot be read this time, the record still comes
// back, showing the default.
bool TextureManagerImpl::TakeExisting(const char* name, uint32_t* outId) {
  if (!FindByName(name, outId)) return false;
  sTexture& t = records_[*outId];
  // Released earlier: it shows the default texture until its file is read again.
  if (t.refCount == 0 && !t.atlasSprite) Reload(t);
  ++t.refCount;
  return true;
}

// Tries a record of that name, then a sprite if the name has no extension, then the file, and at
// last a sprite whose name does have one. The srgb flag counts only when the file is first read; a
// record already there keeps its format.
uint32_t TextureManagerImpl::Load(const char* name, bool srgb) {
  if (!records_ || !name || !*name) return 0;
  uint32_t id = 0;
  if (TakeExisting(name, &id)) return id;
  // A sprite is named by its atlas's list, without an extension: no file
  // can hold it, and reading one would only log that it has no extension.
  sAtlasSprite* sprite = HasExtension(name) ? nullptr : FindSprite(name);
  sImageData image;
  bool told = false;
  if (!sprite && LoadImageFile(name, &image, &told)) {
    const int32_t format = srgb ? GetSRGBFormat(image.format) : image.format;
    id = AllocId();
    if (id == 0) {
      FreeImageData(&image);
      return 0;
    }
    CreateInSlot(id, name, image.width, image.height, image.mips, format, 0, image.cube, image.pixels,
                 image.size);
    FreeImageData(&image);
    // CreateInSlot gives a mip chain the high-quality filter, and this lowers it if the option
    // asks for that.
    ApplyQuality(records_[id]);
    return id;
  }
  if (!sprite) sprite = FindSprite(name);
  if (!sprite) {
    // A mod's file refused is there: its line said what stands in its place.
    if (!told) g_Logger.Printf("[Error] Cannot find texture %s\n", name);
    // Callers hold id 0 like a loaded texture, but Release ignores that id, so the default's count
    // only grows.
    ++records_[0].refCount;
    return 0;
  }
  // The pointer can be kept because the table is not moved while the manager runs. When the image
  // cannot be loaded, Load gives 0 and the sprite is cut from the default texture.
  if (!sprite->atlas) sprite->atlas = &records_[Load(sprite->imagePath, true)];
  id = AllocId();
  if (id == 0) return 0;
  sTexture& t = records_[id];
  ResetRecord(t);
  EnterName(id, name);
  const sTexture& atlas = *sprite->atlas;
  // At least 1, so that the divisions below cannot be by zero.
  const float aw = float(atlas.width > 0 ? atlas.width : 1), ah = float(atlas.height > 0 ? atlas.height : 1);
  t.glName = atlas.glName;
  t.byteSize = 0;
  t.format = atlas.format;
  t.mips = atlas.mips;
  t.width = sprite->w;
  t.height = sprite->h;
  t.wrapS = t.wrapT = TEXWRAP_REPEAT;
  // Only the record's fields are set, with no GL call, since the GL texture and its settings
  // belong to the atlas.
  t.minFilter = t.magFilter = TEXFILTER_LINEAR;
  t.atlasSprite = 1;
  t.refCount = 1;
  t.uvLeft = float(sprite->x) / aw;
  // The list counts y from the top, while v runs from the bottom. In a 256 x 128 atlas, a sprite
  // at x 64, y 32 of 32 x 16 pixels gets left 0.25, top 0.75, bottom 0.625 and right 0.375.
  t.uvTop = (ah - float(sprite->y)) / ah;
  t.uvBottom = t.uvTop - float(sprite->h) / ah;
  t.uvRight = t.uvLeft + float(sprite->w) / aw;
  t.pivotX = sprite->pivotX;
  t.pivotY = sprite->pivotY;
  // This is the ratio of the whole atlas, not of the sprite: 2 for a 256 x 128 image.
  t.aspect = aw / ah;
  return id;
}

// The first image sets size, format and levels, and sizes one block for all layers; the others
// must match it. On failure everything read so far is freed, out is empty again, and record 0
// gains the reference for the id 0 that LoadArray returns.
bool TextureManagerImpl::LoadArrayImages(const char* const* names, int32_t count, sImageData* out) {
  *out = sImageData();
  uint8_t* pixels = nullptr;
  int64_t layerChain = 0;
  for (int32_t i = 0; i < count; ++i) {
    const char* name = names[i] ? names[i] : "";
    sImageData image;
    bool told = false;
    bool ok = LoadImageFile(name, &image, &told);
    if (ok && i > 0 &&
        (image.width != out->width || image.height != out->height || image.format != out->format ||
         image.mips != out->mips || image.cube)) {
      g_Logger.Printf(
          "[Error] TextureManager::LoadArray() %s differs from the first image in size, format or mips\n",
          name);
      ok = false;
    }
    if (ok && i == 0) {
      out->width = image.width;
      out->height = image.height;
      out->format = image.format;
      out->mips = image.mips;
      layerChain = GetMipChainSize(image.width, image.height, image.mips, image.format);
      const int64_t total = layerChain * count;
      // A cube cannot be a layer here. The total has to fit a 32-bit signed integer, as the upload
      // passes sizes to GL as GLsizei.
      if (image.cube || total > INT32_MAX || total <= 0) {
        g_Logger.Printf("[Error] TextureManager::LoadArray() %s cannot be a layer of %d\n", name, count);
        ok = false;
      } else {
        // A block of its own, because the next image may be read into the same scratch buffer as
        // this one.
        pixels = new (std::nothrow) uint8_t[size_t(total)];
        if (!pixels) {
          g_Logger.Printf(
              "[Error] TextureManager::AllocMemory() failed! Cannot allocate %d bytes of memory!\n",
              int32_t(total));
          ok = false;
        }
        out->size = total;
      }
    }
    if (!ok) {
      FreeImageData(&image);
      if (!told) g_Logger.Printf("[Error] Cannot find texture %s\n", name);
      ++records_[0].refCount;
      delete[] pixels;
      *out = sImageData();
      return false;
    }
    // Level by level, the layers one after another.
    int64_t source = 0, levelStart = 0;
    // Turns one chain per file into the layer order UploadImage reads. With two 4 x 4 RGBA8 images
    // of two levels, the second image's levels go to bytes 64 and 128 + 16 = 144 of the 160.
    for (int32_t level = 0; level < out->mips; ++level) {
      const int32_t w = (out->width >> level) > 0 ? out->width >> level : 1;
      const int32_t h = (out->height >> level) > 0 ? out->height >> level : 1;
      const int64_t levelSize = GetLevelSize(w, h, out->format);
      // When a file's data ends before its last level, the rest of that layer is filled with zeros
      // instead of being read from beyond the end.
      if (source + levelSize <= image.size)
        memcpy(pixels + levelStart + levelSize * i, image.pixels + source, size_t(levelSize));
      else
        memset(pixels + levelStart + levelSize * i, 0, size_t(levelSize));
      source += levelSize;
      levelStart += levelSize * count;
    }
    FreeImageData(&image);
  }
  out->pixels = pixels;
  out->allocation = 1;
  return true;
}

// The names are hashed in one run, so the same images in another order make another array. The key
// made from the hash serves as the record's name, and a second call with the same list finds the
// record by it, whatever its srgb flag says.
uint32_t TextureManagerImpl::LoadArray(const char* const* names, int32_t count, bool srgb) {
  if (!records_ || !names || count <= 0) return 0;
  uint32_t hash = Utils::kHashSeed;
  for (int32_t i = 0; i < count; ++i) hash = Utils::HashString(names[i] ? names[i] : "", hash);
  char key[32];
  snprintf(key, sizeof(key), "texarray_%u", hash);
  uint32_t id = 0;
  if (TakeExisting(key, &id)) return id;
  g_Logger.Printf("TextureManager::LoadArray() ...\n");
  sImageData image;
  if (!LoadArrayImages(names, count, &image)) return 0;
  const int32_t format = srgb ? GetSRGBFormat(image.format) : image.format;
  id = AllocId();
  if (id == 0) {
    FreeImageData(&image);
    return 0;
  }
  CreateInSlot(id, key, image.width, image.height, image.mips, format, count, false, image.pixels,
               image.size);
  FreeImageData(&image);
  ApplyQuality(records_[id]);
  sTexture& t = records_[id];
  // Set after CreateInSlot, which resets the record. Reload reads the layers again from these
  // names, and their number must equal t.layers.
  t.memberNames = new char*[size_t(count)];
  for (int32_t i = 0; i < count; ++i) t.memberNames[i] = Utils::StrDup(names[i] ? names[i] : "");
  return id;
}

// Reads the files again into the same record, so the id, the name, the references and any record
// pointers stay valid. Filters and wrap modes are carried over to the new GL texture.
void TextureManagerImpl::Reload(sTexture& t) {
  if (t.atlasSprite) return;
  if (t.layers == 0 && !HasExtension(t.name)) return;  // render targets, glyph atlases, generated images
  if (t.glName && t.glName != records_[0].glName) Render::DeleteTexture(t.glName);
  t.glName = 0;
  // Taken before the format is overwritten: the file does not say whether the texture was asked
  // for as sRGB, and only the old format still does.
  const bool wasSRGB = IsSRGBFormat(t.format);
  sImageData image;
  bool told = false;
  const bool ok = t.layers > 0 ? (t.memberNames && LoadArrayImages(t.memberNames, t.layers, &image))
                               : LoadImageFile(t.name, &image, &told);
  if (!ok) {
    // For arrays, LoadArrayImages has already written the line.
    if (t.layers == 0 && !told) g_Logger.Printf("[Error] Cannot find texture %s\n", t.name);
    ShowDefault(t);
    return;
  }
  g_GL.glGenTextures(1, &t.glName);
  t.width = image.width;
  t.height = image.height;
  t.mips = image.mips > 1 ? image.mips : 1;
  t.format = wasSRGB ? GetSRGBFormat(image.format) : image.format;
  t.cube = image.cube;
  t.byteSize =
      GetMipChainSize(t.width, t.height, t.mips, t.format) * (t.layers > 0 ? t.layers : 1) * (t.cube ? 6 : 1);
  // With less data than the texture holds, it gets its storage but no pixels, since the upload
  // would read past the end.
  UploadImage(t, image.size >= t.byteSize ? image.pixels : nullptr);
  FreeImageData(&image);
  const int32_t minFilter = t.minFilter, magFilter = t.magFilter, wrapS = t.wrapS, wrapT = t.wrapT;
  // These are the values a new GL texture starts with. Without this, SetTextureWrapMode would
  // compare the old modes with themselves and send nothing, and the new texture would stay on
  // repeat.
  t.minFilter = TEXFILTER_NEAREST_MIPMAP_LINEAR;
  t.magFilter = TEXFILTER_LINEAR;
  t.wrapS = t.wrapT = TEXWRAP_REPEAT;
  SetTextureFiltering(t, minFilter, magFilter);
  SetTextureWrapMode(t, wrapS, wrapT, 0);
  ApplyQuality(t);
}

// Fills the sprite list only; Load makes a sprite's record when it is first asked for. A name
// already listed is redefined, but a record made from it earlier keeps its rectangle, because Load
// finds that record first.
void TextureManagerImpl::LoadSpriteAtlas(const char* path) {
  if (!records_ || !path) return;
  tinyxml2::XMLDocument document;
  const tinyxml2::XMLElement* root =
      ModFallback(path).LoadXML(&document, "TextureManager::LoadSpriteAtlas()");
  if (!root) return;
  const char* imagePath = root->Attribute("imagePath");
  // This reference keeps the atlas loaded: sprite records share its GL name without adding one of
  // their own. Without an imagePath, Load returns 0 and the sprites point to the default texture.
  sTexture* atlas = &records_[Load(imagePath, true)];
  for (const tinyxml2::XMLElement* e = root->FirstChildElement("sprite"); e;
       e = e->NextSiblingElement("sprite")) {
    const char* name = e->Attribute("n");
    if (!name || !*name) continue;
    sAtlasSprite* sprite = FindSprite(name);
    if (!sprite) {
      sprite = new sAtlasSprite;
      sprite->name = Utils::StrDup(name);
      sprites_.emplace(Utils::HashName(name), sprite);
    }
    delete[] sprite->imagePath;
    sprite->imagePath = Utils::StrDup(imagePath ? imagePath : "");
    sprite->atlas = atlas;
    // A missing attribute reads as 0, so a sprite without w or h becomes an empty rectangle.
    sprite->x = e->IntAttribute("x");
    sprite->y = e->IntAttribute("y");
    sprite->w = e->IntAttribute("w");
    sprite->h = e->IntAttribute("h");
    sprite->pivotX = e->FloatAttribute("pX");
    sprite->pivotY = e->FloatAttribute("pY");
  }
}

// ---------------------------------------------------------------------------
// Records

sTexture& TextureManagerImpl::GetTexture(uint32_t id) {
  // Gives callers something to refer to before Init and after Shutdown. They all share this one
  // record, so nothing should be stored in it.
  static sTexture none;
  if (!records_) return none;
  if (id >= idCount_) {
    g_Logger.Printf("[Error] TextureManager::GetTexture(%u) out of range, the default texture stands in\n",
                    id);
    return records_[0];
  }
  return records_[id];
}

void TextureManagerImpl::AddRef(uint32_t id) {
  if (records_ && id < idCount_) ++records_[id].refCount;
}

// With two references the first call returns 1 and changes nothing else; the second returns 0 and
// deletes the GL texture. Further calls return 0 and do not take the count below it. A sprite's GL
// texture is left to its atlas.
int32_t TextureManagerImpl::Release(uint32_t id) {
  if (!records_ || id == 0) return 0;
  if (id >= idCount_) {
    g_Logger.Printf("TextureManager::Get(%u) - attempting to delete out-of-bounds texture\n", id);
    return 0;
  }
  sTexture& t = records_[id];
  if (t.refCount <= 0) return 0;
  if (--t.refCount == 0 && !t.atlasSprite) {
    if (t.glName && t.glName != records_[0].glName) Render::DeleteTexture(t.glName);
    ShowDefault(t);  // keeps its name: a later load re-reads it into this id
  }
  return t.refCount;
}

void TextureManagerImpl::Bind(uint32_t id, int32_t unit) {
  const sTexture& t = GetTexture(id);
  Render::BindTexture(unit, GetTextureKind(t), t.glName);
}

void TextureManagerImpl::SetWrapMode(uint32_t id, int32_t wrapS, int32_t wrapT, uint32_t borderColor) {
  if (records_ && id < idCount_) SetTextureWrapMode(records_[id], wrapS, wrapT, borderColor);
}

void TextureManagerImpl::SetFiltering(uint32_t id, int32_t minFilter, int32_t magFilter) {
  if (records_ && id < idCount_) SetTextureFiltering(records_[id], minFilter, magFilter);
}

// Changes only what GL samples. The record's mips keep their number, and GenerateMipmaps,
// ResizeTexture or a Reload of a texture with a chain sets the upper limit anew.
void TextureManagerImpl::SetMipRange(uint32_t id, int32_t baseLevel, int32_t maxLevel) {
  if (!records_ || id >= idCount_) return;
  const sTexture& t = records_[id];
  sTexture::BindUnit0(t);
  const GLenum target = Render::GetTextureTarget(GetTextureKind(t));
  g_GL.glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, baseLevel);
  g_GL.glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, maxLevel);
}

// With comparison on, a lookup gives 1 where the reference is at most the stored depth and 0
// otherwise: reference 0.4 against a stored 0.5 passes.
void TextureManagerImpl::SetDepthCompare(uint32_t id, bool on) {
  if (!records_ || id >= idCount_) return;
  const sTexture& t = records_[id];
  sTexture::BindUnit0(t);
  const GLenum target = Render::GetTextureTarget(GetTextureKind(t));
  g_GL.glTexParameteri(target, GL_TEXTURE_COMPARE_MODE, on ? GL_COMPARE_REF_TO_TEXTURE : GL_NONE);
  if (on) g_GL.glTexParameteri(target, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
}

void TextureManagerImpl::GenerateMipmaps(uint32_t id) {
  if (!records_ || id >= idCount_) return;
  sTexture& t = records_[id];
  sTexture::BindUnit0(t);
  const GLenum target = Render::GetTextureTarget(GetTextureKind(t));
  // A texture made with one level gets a full chain: 256 x 64 has 9 levels, down to 1 x 1. The
  // count must be set before the filter below, which is refused for a single level.
  if (t.mips < 2) t.mips = TextureFiles_FullChainLevels(t.width, t.height);
  // Comes before the generation, because GL builds levels only up to this limit.
  g_GL.glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, t.mips - 1);
  g_GL.glHint(GL_GENERATE_MIPMAP_HINT, GL_NICEST);
  // Some old drivers build mipmaps only while the target is enabled. glEnable takes just these two
  // of the targets used here and would raise an error for an array.
  const bool fixedFunctionTarget = target == GL_TEXTURE_2D || target == GL_TEXTURE_CUBE_MAP;
  if (fixedFunctionTarget) g_GL.glEnable(target);
  g_GL.glGenerateMipmap(target);
  if (fixedFunctionTarget) g_GL.glDisable(target);
  RENDER_CHECK_GL();
  SetTextureFiltering(t, TEXFILTER_LINEAR_MIPMAP_LINEAR, TEXFILTER_LINEAR);
}

void TextureManagerImpl::UploadSubImage(uint32_t id, int32_t level, int32_t x, int32_t y, int32_t width,
                                        int32_t height, const void* pixels) {
  if (!records_ || id >= idCount_ || !pixels) return;
  const sTexture& t = records_[id];
  // Compressed formats have no pixel format or type for this call, and writing to a sprite would
  // change its atlas.
  if (IsCompressed(t.format) || t.atlasSprite) return;
  const sTextureFormatInfo& info = GetFormatInfo(t.format);
  // Rows must be packed without padding. A row of three RGB8 pixels is 9 bytes, which GL would
  // take as 12 under its initial alignment of 4.
  g_GL.glPixelStorei(GL_UNPACK_ALIGNMENT, Render::RowAlignment(int64_t(width) * info.bitsPerPixel / 8));
  sTexture::BindUnit0(t);
  // With a buffer bound here, GL would take the pointer as an offset into that buffer. The
  // settings after it are cleared for a like reason: any left over from elsewhere would change how
  // the rows are read.
  g_GL.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  g_GL.glPixelStorei(GL_UNPACK_SWAP_BYTES, 0);
  g_GL.glPixelStorei(GL_UNPACK_LSB_FIRST, 0);
  g_GL.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  g_GL.glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
  g_GL.glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  g_GL.glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  g_GL.glTexSubImage2D(GL_TEXTURE_2D, level, x, y, width, height, info.format, info.type, pixels);
  g_GL.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  RENDER_CHECK_GL();
}

void TextureManagerImpl::UploadLevel(uint32_t id, int32_t level, const void* pixels) {
  // The bound of 31 keeps the shifts below within a 32-bit integer.
  if (!records_ || id >= idCount_ || level < 0 || level >= 31) return;
  const sTexture& t = records_[id];
  const int32_t w = (t.width >> level) > 0 ? t.width >> level : 1;
  const int32_t h = (t.height >> level) > 0 ? t.height >> level : 1;
  UploadSubImage(id, level, 0, 0, w, h, pixels);
}

// The formats let through store one byte per channel, so a row is channels times width: 100 x 50
// in RGB8 makes 300 bytes a row and 15,000 in all.
uint8_t* TextureManagerImpl::ReadPixels(uint32_t id) {
  if (!records_ || id >= idCount_) return nullptr;
  const sTexture& t = records_[id];
  switch (t.format) {
    case TEXFMT_R8:
    case TEXFMT_R8UI:
    case TEXFMT_RGB8:
    case TEXFMT_RGB8UI:
    case TEXFMT_RGBA8:
    case TEXFMT_BGR8:
    case TEXFMT_BGRA8:
      break;
    default:
      return nullptr;
  }
  const sTextureFormatInfo& info = GetFormatInfo(t.format);
  const int64_t row = int64_t(info.channels) * t.width;
  const int64_t size = row * t.height;
  if (size <= 0 || size > INT32_MAX) return nullptr;
  // Zeroed: a read that writes nothing (no device) gives the same bytes every time.
  uint8_t* pixels = new (std::nothrow) uint8_t[size_t(size)]();
  if (!pixels) return nullptr;
  g_GL.glPixelStorei(GL_PACK_ALIGNMENT, Render::RowAlignment(row));
  Render::BindTexture(0, TEXKIND_2D, t.glName);
  g_GL.glGetTexImage(GL_TEXTURE_2D, 0, info.format, info.type, pixels);
  g_GL.glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // After a GL error the contents cannot be relied on, so the caller gets null instead of a partly
  // filled array.
  if (RENDER_CHECK_GL()) {
    delete[] pixels;
    return nullptr;
  }
  return pixels;
}

void TextureManagerImpl::ApplyQualityToAll() {
  if (!records_) return;
  // Records showing the default texture and atlas sprites share another
  // record's GL texture: that record's own settings hold.
  for (uint32_t id = 0; id < idCount_; ++id) {
    sTexture& t = records_[id];
    if (t.atlasSprite || t.refCount <= 0) continue;
    // Record 0 itself must pass this test, as it owns the texture that the others only show.
    if (id != 0 && t.glName == records_[0].glName) continue;
    ApplyQuality(t);
  }
}

// Released records are left out, since the next load reads them anyway. Record 0 has no file and
// is not touched.
void TextureManagerImpl::ReloadAll() {
  if (!records_) return;
  for (uint32_t id = 1; id < idCount_; ++id)
    if (records_[id].refCount > 0 && !records_[id].atlasSprite) Reload(records_[id]);
  // A second pass, after the atlases have their new GL names, which the sprites must copy. Sprites
  // with no references are updated too, because TakeExisting hands them out again without a
  // Reload.
  for (uint32_t id = 1; id < idCount_; ++id) {
    sTexture& t = records_[id];
    if (!t.atlasSprite) continue;
    if (const sAtlasSprite* sprite = t.name ? FindSprite(t.name) : nullptr)
      if (sprite->atlas) t.glName = sprite->atlas->glName;
  }
}

// Counts by the same rule as the crash handler: sprites and records showing the default are
// entries of 0 bytes. Without a table both results are 0.
int64_t TextureManagerImpl::GetMemoryUsage(int32_t* outCount) {
  int64_t bytes = 0;
  int32_t count = 0;
  for (uint32_t id = 0; records_ && id < idCount_; ++id) {
    if (records_[id].refCount <= 0) continue;
    bytes += records_[id].byteSize;
    ++count;
  }
  if (outCount) *outCount = count;
  return bytes;
}

void TextureManagerImpl::DumpTextures() {
  if (!records_) return;
  // Largest first; an entry goes ahead of the first one that is not larger.
  uint32_t* order = new (std::nothrow) uint32_t[idCount_ + 1];
  if (!order) return;
  int32_t n = 0;
  for (uint32_t id = 0; id < idCount_; ++id) {
    const sTexture& t = records_[id];
    if (t.refCount <= 0 || t.atlasSprite) continue;
    // An insertion sort: with 4 MB and 1 MB listed, a 2 MB texture stops at place 1 and the 1 MB
    // entry moves to place 2. Of equal sizes, the later id comes first.
    int32_t at = 0;
    while (at < n && records_[order[at]].byteSize > t.byteSize) ++at;
    // Moves from the end backwards, so that no entry is overwritten before it has been copied.
    for (int32_t i = n; i > at; --i) order[i] = order[i - 1];
    order[at] = id;
    ++n;
  }
  g_Logger.Printf("\n----- TEXTURES -----\n");
  for (int32_t i = 0; i < n; ++i) {
    const sTexture& t = records_[order[i]];
    g_Logger.Printf("%.2f MB - %s        (%d chan, %s)\n", double(t.byteSize) / 1048576.0,
                    t.name ? t.name : "", GetFormatInfo(t.format).channels,
                    IsCompressed(t.format) ? "compressed" : "uncompressed");
  }
  g_Logger.Printf("\n");
  delete[] order;
}
