#pragma once
// State shared by the OpenAL back end, the file loaders and the streams.
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/efx.h>

#include <cstdint>
#include <unordered_map>

#include "client/sound/soundmanageropenal.h"
#include "core/array.h"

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

// The effect-extension entry points, fetched by name when effects come up.
struct sEFXFunctions {
  LPALGENEFFECTS alGenEffects;
  LPALDELETEEFFECTS alDeleteEffects;
  LPALISEFFECT alIsEffect;
  LPALEFFECTI alEffecti;
  LPALEFFECTIV alEffectiv;
  LPALEFFECTF alEffectf;
  LPALEFFECTFV alEffectfv;
  LPALGETEFFECTI alGetEffecti;
  LPALGETEFFECTIV alGetEffectiv;
  LPALGETEFFECTF alGetEffectf;
  LPALGETEFFECTFV alGetEffectfv;
  LPALGENFILTERS alGenFilters;
  LPALDELETEFILTERS alDeleteFilters;
  LPALISFILTER alIsFilter;
  LPALFILTERI alFilteri;
  LPALFILTERIV alFilteriv;
  LPALFILTERF alFilterf;
  LPALFILTERFV alFilterfv;
  LPALGETFILTERI alGetFilteri;
  LPALGETFILTERIV alGetFilteriv;
  LPALGETFILTERF alGetFilterf;
  LPALGETFILTERFV alGetFilterfv;
  LPALGENAUXILIARYEFFECTSLOTS alGenAuxiliaryEffectSlots;
  LPALDELETEAUXILIARYEFFECTSLOTS alDeleteAuxiliaryEffectSlots;
  LPALISAUXILIARYEFFECTSLOT alIsAuxiliaryEffectSlot;
  LPALAUXILIARYEFFECTSLOTI alAuxiliaryEffectSloti;
  LPALAUXILIARYEFFECTSLOTIV alAuxiliaryEffectSlotiv;
  LPALAUXILIARYEFFECTSLOTF alAuxiliaryEffectSlotf;
  LPALAUXILIARYEFFECTSLOTFV alAuxiliaryEffectSlotfv;
  LPALGETAUXILIARYEFFECTSLOTI alGetAuxiliaryEffectSloti;
  LPALGETAUXILIARYEFFECTSLOTIV alGetAuxiliaryEffectSlotiv;
  LPALGETAUXILIARYEFFECTSLOTF alGetAuxiliaryEffectSlotf;
  LPALGETAUXILIARYEFFECTSLOTFV alGetAuxiliaryEffectSlotfv;
};
extern sEFXFunctions g_EFX;

// Applies sends on a new play: the source gives back every slot first, the
// new slots start silent and open fully once every effect is loaded.
void Sound_ApplySendsAnew(SoundManagerOpenAL::sSource* source, const sSoundEffectSends& sends);

// An ImGui frame is open (between its new frame and its render).
bool Sound_ImGuiFrameOpen();
// Adds one source's lines to the "Sound debug" window (only while the debug
// flag is set, inside the caller's ImGui frame).
void Sound_DrawDebugSource(const SoundManagerOpenAL::sSource& source, float distance, float wetness);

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

// An Ogg Vorbis decoder over the file's bytes, read whole by the file manager
// and checked before stb_vorbis sees them; its memory is one bounded arena.
struct sOggFile {
  struct stb_vorbis* vorbis = nullptr;
  uint8_t* bytes = nullptr;  // new[]
  char* arena = nullptr;     // new[]
  int16_t fileChannels = 0;
  int16_t channels = 0;  // as decoded: more than two are mixed down to stereo
};
// Null, with the reason in the log, when the file cannot be decoded.
sOggFile* Sound_OpenOgg(const char* path);
void Sound_CloseOgg(sOggFile* ogg);
// The three header packets of an Ogg Vorbis file, checked against the bytes
// present: false with the reason when a header is cut, lies about a length
// or names a layout the game cannot play.
bool Ogg_CheckHeaders(const uint8_t* bytes, size_t size, char* why, size_t whySize);
constexpr int32_t kOggMaxChannels = 6;           // 5.1, mixed down to stereo
constexpr int32_t kOggMaxArenaBytes = 16 << 20;  // decoder memory for any real file

// The layout a WAV header describes, checked against the file's size.
struct sWAVLayout {
  int16_t channels = 0;  // in the file; more than two are mixed down to stereo
  uint32_t rate = 0;
  int16_t bits = 0;
  uint32_t dataSize = 0;    // cut to whole sample frames of the file
  uint32_t dataOffset = 0;  // the first sample
  uint16_t format = 1;      // the fmt chunk's audio format (1 PCM)
};

constexpr uint32_t kWAVChunkHeaderBytes = 8;
constexpr int32_t kWAVMaxChannels = 8;

enum eWAVCheck {
  WAV_OK,
  WAV_SHORT,          // shorter than its header, or the fmt chunk runs past the end
  WAV_NO_DATA_CHUNK,  // no "data" chunk after the fmt chunk
  WAV_DATA_PAST_END,  // the data chunk runs past the end
  WAV_EMPTY_LAYOUT,   // 0 channels or a rate of 0
  WAV_NOT_PCM,        // compressed or floating-point samples
  WAV_TOO_MANY_CHANNELS,
};

// Reads bytes at an offset of a sample file; false when fewer arrive.
struct sWAVSource {
  virtual ~sWAVSource() = default;
  virtual bool ReadAt(uint64_t offset, uint8_t* out, uint32_t bytes) = 0;
  uint64_t size = 0;
};
// Walks the RIFF chunks from offset 12: the "fmt " chunk, then, past any
// other chunks (LIST, fact, ...), the "data" chunk, checked against the file.
eWAVCheck WAV_ReadLayout(sWAVSource& source, sWAVLayout* out);
// Logs why a WAV was refused (the malformed "data" line below for a missing
// or overlong data chunk).
void WAV_LogRefusal(const char* function, const char* path, eWAVCheck check, const sWAVLayout& layout);
// Logs "[Error] <function>() failed! Cannot load wav <path>, malformed "data" field!".
void WAV_LogMalformedData(const char* function, const char* path);
// Mixes frames of 3 to 8 channels down to stereo, in place (8 or 16 bits);
// returns the stereo bytes.
uint32_t Sound_MixDownToStereo(uint8_t* samples, uint32_t frames, int16_t channels, int16_t bits);

enum eSampleOpen { SAMPLE_OPEN, SAMPLE_UNKNOWN_TYPE, SAMPLE_CANNOT_LOAD };
// Opens a sample to stream it and reads its layout: *decoder is the open File
// (WAV, at its first sample) or the sOggFile (Ogg), to be closed with
// Sound_CloseStreamSample (it may be set even on failure).
eSampleOpen Sound_OpenStreamSample(const char* path, sWAVLayout* layout, void** decoder, bool* isOgg);
void Sound_CloseStreamSample(void* decoder, bool isOgg);
