#pragma once
// State shared by the OpenAL back end, the file loaders and the streams.
#include <AL/al.h>
#include <AL/alc.h>

#include <cstdint>
#include <unordered_map>

#include "common/kernel/array.h"

struct SoundStream;

struct sSoundBackend {
  ALCdevice* device = nullptr;
  ALCcontext* context = nullptr;
  // The shared decode buffer (kSoundDecodeBufferSize bytes) while a device is open.
  uint8_t* decodeBuffer = nullptr;
  // Stream key -> owned copy of the file path.
  std::unordered_map<uint32_t, char*> streamPaths;
  // Streams that play or have not been freed yet.
  Array<SoundStream*> activeStreams;
};
extern sSoundBackend g_SoundBackend;

// True when text begins with the lower-case ASCII keyword, in any ASCII case
// (whatever the process's locale).
inline bool Sound_StartsWithNoCase(const char* text, const char* keyword) {
  for (; *keyword; ++text, ++keyword) {
    char c = *text;
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != *keyword) return false;
  }
  return true;
}

// The text after the last '.' of the path's file name; "" without one.
const char* Sound_FileExtension(const char* path);
// An stb_vorbis decoder on the real file of a virtual path; null on failure.
void* Sound_OpenOgg(const char* path);

// The layout a WAV header describes, checked against the file's size.
struct sWAVLayout {
  int16_t channels = 0;
  uint32_t rate = 0;
  int16_t bits = 0;
  uint32_t dataSize = 0;    // cut to whole sample frames
  uint32_t dataOffset = 0;  // 28 + fmt chunk size
};

constexpr uint32_t kWAVFmtBytes = 36;       // through the bits field
constexpr uint32_t kWAVChunkHeaderBytes = 8;

enum eWAVCheck {
  WAV_OK,
  WAV_SHORT,          // shorter than its header, or the fmt chunk runs past the end
  WAV_NO_DATA_CHUNK,  // the chunk after fmt is not "data"
  WAV_DATA_PAST_END,  // the data chunk runs past the end
  WAV_EMPTY_LAYOUT,   // 0 channels or a rate of 0
};

// From the first kWAVFmtBytes bytes: the fields and the offset of the chunk
// header that must be "data" (20 + fmt size). WAV_SHORT when they do not fit.
eWAVCheck WAV_ReadFmt(const uint8_t* head, uint64_t fileSize, sWAVLayout* out, uint64_t* dataHeaderOffset);
// From the 8 bytes at that offset: the data chunk, checked against the file.
eWAVCheck WAV_ReadDataHeader(const uint8_t* header, uint64_t fileSize, uint64_t dataHeaderOffset, sWAVLayout* out);
// Logs "[Error] <function>() failed! Cannot load wav, malformed "data" field!".
void WAV_LogMalformedData(const char* function);

enum eSampleOpen { SAMPLE_OPEN, SAMPLE_UNKNOWN_TYPE, SAMPLE_CANNOT_LOAD };
// Opens a sample to stream it and reads its layout: *decoder is the open File
// (WAV, at its first sample) or the stb_vorbis decoder (Ogg), to be closed
// with Sound_CloseStreamSample (it may be set even on failure).
eSampleOpen Sound_OpenStreamSample(const char* path, sWAVLayout* layout, void** decoder, bool* isOgg);
void Sound_CloseStreamSample(void* decoder, bool isOgg);
