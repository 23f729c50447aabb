// WAV and Ogg Vorbis samples: whole loads and stream registration.
#include "client/sound/soundfiles.h"

#define STB_VORBIS_HEADER_ONLY
#include <stb_vorbis.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "client/sound/sound_internal.h"
#include "common/kernel/filemanager.h"
#include "common/kernel/log.h"
#include "common/kernel/os.h"
#include "common/kernel/utils.h"
#include "common/kernel/utils_path.h"

namespace {
uint16_t Read16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Read32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Bytes of one sample frame as OpenAL takes it (mono, or everything else as stereo).
uint32_t OpenALFrameBytes(int16_t channels, int16_t bits) {
  const uint32_t bytes = bits >= 8 ? uint32_t(bits) / 8 : 1;
  return (channels == 1 ? 1 : 2) * bytes;
}

void LogFrequency(uint32_t rate) {
  if (rate > 48000) g_Logger.Printf("[Error] freq = %d, should be <= 48000\n", int(rate));
}

// Milliseconds, in double precision and truncated.
int32_t DurationMs(uint32_t dataSize, int16_t channels, uint32_t rate, int16_t bits) {
  const double perSecond = double(bits / 8) * double(uint16_t(channels)) * double(rate);
  if (!(perSecond > 0.0)) return 0;
  const double ms = double(dataSize) / perSecond * 1000.0;
  return ms >= double(INT32_MAX) ? INT32_MAX : int32_t(ms);
}

// Extensions are compared over their first three characters, in any case.
bool IsExtension(const char* extension, const char* wanted) { return Sound_StartsWithNoCase(extension, wanted); }

// A WAV that fits the decode buffer, read whole; the samples point into it.
bool LoadWAVFromMemory(const char* path, int32_t fileSize, sWAVLayout* layout, const uint8_t** samples,
                       uint8_t** owned) {
  uint8_t* bytes = g_SoundBackend.decodeBuffer;
  if (!bytes) bytes = *owned = new (std::nothrow) uint8_t[size_t(fileSize)];
  if (!bytes || !g_FileManager->ReadFile(path, fileSize, bytes)) return false;
  uint64_t dataHeader = 0;
  if (WAV_ReadFmt(bytes, uint64_t(fileSize), layout, &dataHeader) != WAV_OK) return false;
  if (WAV_ReadDataHeader(bytes + dataHeader, uint64_t(fileSize), dataHeader, layout) != WAV_OK) {
    WAV_LogMalformedData("LoadWAVFromFile");
    return false;
  }
  *samples = bytes + layout->dataOffset;
  return true;
}

// A larger WAV: the header from the open file, then the samples.
bool LoadWAVFromFile(const char* path, sWAVLayout* layout, const uint8_t** samples, uint8_t** owned) {
  File* file = g_FileManager->OpenFile(path, "rb");
  if (!file) return false;
  bool ok = LoadWAVHeader(file, &layout->channels, &layout->rate, &layout->bits, &layout->dataSize);
  if (ok) {
    uint8_t* bytes = g_SoundBackend.decodeBuffer;
    if (!bytes || layout->dataSize > uint32_t(kSoundDecodeBufferSize)) {
      bytes = *owned = new (std::nothrow) uint8_t[layout->dataSize ? layout->dataSize : 1];
      if (!bytes) {
        g_Logger.Printf("[Error] LoadWAVFromFile() failed! Cannot allocate %d bytes of memory!\n",
                        int(layout->dataSize));
        ok = false;
      }
    }
    if (ok) ok = file->Read(bytes, int32_t(layout->dataSize)) == int32_t(layout->dataSize);
    *samples = bytes;
  }
  delete file;
  return ok;
}
}  // namespace

// After the last '.' of the file name; "" without one.
const char* Sound_FileExtension(const char* path) {
  const char* firstDot = nullptr;
  const char* name = Utils::GetFileName(path, &firstDot);
  if (!name) return "";
  const char* dot = strrchr(name, '.');
  return dot ? dot + 1 : name + strlen(name);
}

void* Sound_OpenOgg(const char* path) {
  char real[512];
  g_FileManager->ResolvePath(path, real);
  if (!real[0]) return nullptr;
  int error = 0;
  return stb_vorbis_open_filename(real, &error, nullptr);
}

eSampleOpen Sound_OpenStreamSample(const char* path, sWAVLayout* layout, void** decoder, bool* isOgg) {
  const char* extension = Sound_FileExtension(path);
  *decoder = nullptr;
  *isOgg = false;
  if (IsExtension(extension, "wav")) {
    File* file = g_FileManager->OpenFile(path, "rb");
    if (!LoadWAVHeader(file, &layout->channels, &layout->rate, &layout->bits, &layout->dataSize)) {
      delete file;
      return SAMPLE_CANNOT_LOAD;
    }
    layout->dataOffset = uint32_t(file->Tell());
    *decoder = file;
    return SAMPLE_OPEN;
  }
  if (IsExtension(extension, "ogg")) {
    *isOgg = true;
    *decoder = Sound_OpenOgg(path);
    return LoadOggHeader(*decoder, &layout->channels, &layout->rate, &layout->bits, &layout->dataSize)
               ? SAMPLE_OPEN
               : SAMPLE_CANNOT_LOAD;
  }
  return SAMPLE_UNKNOWN_TYPE;
}

void Sound_CloseStreamSample(void* decoder, bool isOgg) {
  if (!decoder) return;
  if (isOgg)
    stb_vorbis_close(static_cast<stb_vorbis*>(decoder));
  else
    delete static_cast<File*>(decoder);
}

eWAVCheck WAV_ReadFmt(const uint8_t* head, uint64_t fileSize, sWAVLayout* out, uint64_t* dataHeaderOffset) {
  if (fileSize < kWAVFmtBytes) return WAV_SHORT;
  const uint64_t offset = 20 + uint64_t(Read32(head + 16));
  out->channels = int16_t(Read16(head + 22));
  out->rate = Read32(head + 24);
  out->bits = int16_t(Read16(head + 34));
  if (offset + kWAVChunkHeaderBytes > fileSize) return WAV_SHORT;
  if (out->channels == 0 || out->rate == 0) return WAV_EMPTY_LAYOUT;
  *dataHeaderOffset = offset;
  return WAV_OK;
}

eWAVCheck WAV_ReadDataHeader(const uint8_t* header, uint64_t fileSize, uint64_t dataHeaderOffset, sWAVLayout* out) {
  if (memcmp(header, "data", 4) != 0) return WAV_NO_DATA_CHUNK;
  const uint32_t size = Read32(header + 4);
  const uint64_t dataOffset = dataHeaderOffset + kWAVChunkHeaderBytes;
  if (dataOffset + size > fileSize) return WAV_DATA_PAST_END;
  // OpenAL refuses partial sample frames.
  out->dataSize = size - size % OpenALFrameBytes(out->channels, out->bits);
  out->dataOffset = uint32_t(dataOffset);
  LogFrequency(out->rate);
  return WAV_OK;
}

void WAV_LogMalformedData(const char* function) {
  g_Logger.Printf("[Error] %s() failed! Cannot load wav, malformed \"data\" field!\n", function);
}

bool LoadWAVHeader(File* file, int16_t* channels, uint32_t* rate, int16_t* bits, uint32_t* dataSize) {
  if (!file) return false;
  const int32_t fileSize = file->GetSize();
  uint8_t head[kWAVFmtBytes];
  if (fileSize < 0 || file->Read(head, kWAVFmtBytes) != int32_t(kWAVFmtBytes)) return false;
  sWAVLayout layout;
  uint64_t dataHeader = 0;
  if (WAV_ReadFmt(head, uint64_t(fileSize), &layout, &dataHeader) != WAV_OK) return false;
  uint8_t header[kWAVChunkHeaderBytes];
  if (!file->Seek(int32_t(dataHeader), 0) ||
      file->Read(header, kWAVChunkHeaderBytes) != int32_t(kWAVChunkHeaderBytes))
    return false;
  if (WAV_ReadDataHeader(header, uint64_t(fileSize), dataHeader, &layout) != WAV_OK) {
    WAV_LogMalformedData("LoadWAVHeader");
    return false;
  }
  *channels = layout.channels;
  *rate = layout.rate;
  *bits = layout.bits;
  *dataSize = layout.dataSize;
  return true;
}

int32_t GetOpenALFormat(int16_t channels, int16_t bits) {
  if (bits == 8) return channels == 1 ? AL_FORMAT_MONO8 : AL_FORMAT_STEREO8;
  if (bits == 16) return channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
  const char* text = g_Logger.Printf("[Error] GetOpenALFormat() failed! We don't support 32 bit WAV!\n");
  OS_ERRORBOX(text);
  return -1;
}

bool LoadOggHeader(void* decoder, int16_t* channels, uint32_t* rate, int16_t* bits, uint32_t* dataSize) {
  auto* vorbis = static_cast<stb_vorbis*>(decoder);
  if (!vorbis) return false;
  const stb_vorbis_info info = stb_vorbis_get_info(vorbis);
  if (info.channels <= 0 || info.sample_rate == 0) return false;
  *channels = int16_t(info.channels);
  *rate = info.sample_rate;
  *bits = 16;
  const uint64_t bytes = uint64_t(stb_vorbis_stream_length_in_samples(vorbis)) * uint64_t(info.channels) * 2;
  *dataSize = bytes > UINT32_MAX ? UINT32_MAX : uint32_t(bytes);
  LogFrequency(*rate);
  return true;
}

uint8_t* LoadOggFromFile(const char* path, int16_t* channels, uint32_t* rate, int16_t* bits, uint32_t* size) {
  auto* vorbis = static_cast<stb_vorbis*>(Sound_OpenOgg(path));
  if (!vorbis) return nullptr;
  const stb_vorbis_info info = stb_vorbis_get_info(vorbis);
  const size_t frame = size_t(info.channels);
  const size_t room = frame * 4096;  // a whole decoded frame always fits
  size_t capacity = room;
  size_t used = 0;
  auto* samples = static_cast<short*>(frame > 0 && info.sample_rate > 0 ? malloc(capacity * sizeof(short)) : nullptr);
  bool ok = samples != nullptr;
  while (ok) {
    if (capacity - used < room) {
      // OpenAL takes buffer sizes as 32-bit counts.
      short* grown = capacity * 2 * sizeof(short) <= size_t(INT32_MAX)
                         ? static_cast<short*>(realloc(samples, capacity * 2 * sizeof(short)))
                         : nullptr;
      if (!grown) {
        ok = false;
        break;
      }
      samples = grown;
      capacity *= 2;
    }
    const int n = stb_vorbis_get_frame_short_interleaved(vorbis, info.channels, samples + used, int(capacity - used));
    if (n <= 0) break;
    used += size_t(n) * frame;
  }
  if (ok && used == 0 && stb_vorbis_get_error(vorbis) != VORBIS__no_error) ok = false;
  stb_vorbis_close(vorbis);
  if (!ok) {
    free(samples);
    return nullptr;
  }
  *channels = int16_t(info.channels);
  *rate = info.sample_rate;
  *bits = 16;
  *size = uint32_t(used * sizeof(short));
  LogFrequency(*rate);
  return reinterpret_cast<uint8_t*>(samples);
}

bool LoadSound(const char* path, uint32_t* handle, int32_t* durationMs, int32_t* size) {
  if (!g_SoundBackend.device) return false;
  *handle = 0;
  *durationMs = 0;
  *size = 0;
  g_Logger.Printf("LoadSound(%s) ...\n", path);

  const char* extension = Sound_FileExtension(path);
  sWAVLayout layout;
  const uint8_t* samples = nullptr;
  uint8_t* ownedArray = nullptr;  // new[] (WAV)
  uint8_t* ownedOgg = nullptr;    // malloc (Ogg)
  bool ok = false;
  if (IsExtension(extension, "wav")) {
    const int32_t fileSize = g_FileManager->GetFileSize(path);
    if (fileSize > 0 && fileSize <= kSoundDecodeBufferSize)
      ok = LoadWAVFromMemory(path, fileSize, &layout, &samples, &ownedArray);
    else
      ok = LoadWAVFromFile(path, &layout, &samples, &ownedArray);
  } else if (IsExtension(extension, "ogg")) {
    ownedOgg = LoadOggFromFile(path, &layout.channels, &layout.rate, &layout.bits, &layout.dataSize);
    samples = ownedOgg;
    ok = ownedOgg != nullptr;
  } else {
    const char* text = g_Logger.Printf("[Error] Load() failed! Unknown file type %s!\n", extension);
    OS_ERRORBOX(text);
    return false;
  }
  if (!ok) {
    delete[] ownedArray;
    free(ownedOgg);
    const char* text = g_Logger.Printf("[Error] Load() failed! Cannot load %s!\n", path);
    OS_ERRORBOX(text);
    return false;
  }

  const uint32_t dataSize = layout.dataSize - layout.dataSize % OpenALFrameBytes(layout.channels, layout.bits);
  *size = int32_t(dataSize);
  *durationMs = DurationMs(dataSize, layout.channels, layout.rate, layout.bits);
  const int32_t format = GetOpenALFormat(layout.channels, layout.bits);
  if (format != -1) {
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, format, samples, ALsizei(dataSize), ALsizei(layout.rate));
    *handle = buffer;
  } else {
    *handle = 0xFFFFFFFFu;
  }
  delete[] ownedArray;
  free(ownedOgg);
  return format != -1;
}

bool LoadSoundForStreaming(const char* path, uint32_t* handle, int32_t* durationMs, int32_t* size) {
  g_Logger.Printf("LoadSoundForStreaming(%s) ...\n", path);
  *handle = 0;
  *durationMs = 0;
  *size = 0;
  if (!g_SoundBackend.device) return false;

  sWAVLayout layout;
  void* decoder = nullptr;
  bool isOgg = false;
  const eSampleOpen opened = Sound_OpenStreamSample(path, &layout, &decoder, &isOgg);
  Sound_CloseStreamSample(decoder, isOgg);
  if (opened == SAMPLE_UNKNOWN_TYPE) {
    g_Logger.Printf("[Error] LoadSoundForStreaming() failed! Unknown file type %s!\n", Sound_FileExtension(path));
    return false;
  }
  if (opened != SAMPLE_OPEN) {
    g_Logger.Printf("[Error] SoundStream::Init() failed! Cannot load %s!\n", path);
    return false;
  }

  *size = kSoundStreamSize;
  *durationMs = DurationMs(layout.dataSize, layout.channels, layout.rate, layout.bits);
  // A bit depth OpenAL cannot take is refused here, once, as for whole loads.
  if (GetOpenALFormat(layout.channels, layout.bits) == -1) {
    *handle = 0xFFFFFFFFu;
    return false;
  }
  ALuint key = 0;
  alGenBuffers(1, &key);
  if (key == 0) return false;
  char*& registered = g_SoundBackend.streamPaths[key];
  delete[] registered;
  registered = Utils::StrDup(path);
  *handle = key;
  return true;
}

const char* Sound_FindStreamPath(uint32_t handle) {
  auto found = g_SoundBackend.streamPaths.find(handle);
  return found == g_SoundBackend.streamPaths.end() ? nullptr : found->second;
}
