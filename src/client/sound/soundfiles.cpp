// WAV and Ogg Vorbis samples: whole loads and stream registration.
#include "client/sound/soundfiles.h"

#define STB_VORBIS_HEADER_ONLY
#include <stb_vorbis.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "client/sound/sound_internal.h"
#include "client/sound/soundmanager.h"
#include "core/filemanager.h"
#include "core/log.h"
#include "core/modfallback.h"
#include "core/os.h"
#include "core/utils.h"
#include "core/utils_path.h"

namespace {
// Little-endian, put together byte by byte, so alignment and the host's byte order do not matter:
// 0x44 0xAC gives 0xAC44, which is 44100.
uint16_t Read16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
// Widened before the shifts, as a top byte of 0x80 or more would not fit a signed int when shifted
// by 24.
uint32_t Read32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Bytes of one sample frame in the file.
uint32_t FileFrameBytes(int16_t channels, int16_t bits) {
  // Depths below 8, including a 16-bit field that turned negative, count as one byte, so the
  // result can be divided by as long as there is a channel. Six channels of 16 bits give 12.
  const uint32_t bytes = bits >= 8 ? uint32_t(bits) / 8 : 1;
  return uint32_t(uint16_t(channels)) * bytes;
}

// Bytes of one sample frame as OpenAL takes it (mono, or everything else as stereo).
uint32_t OpenALFrameBytes(int16_t channels, int16_t bits) {
  const uint32_t bytes = bits >= 8 ? uint32_t(bits) / 8 : 1;
  return (channels == 1 ? 1 : 2) * bytes;
}

// The rate as the file gives it (a 32-bit unsigned field) and the file.
void LogFrequency(uint32_t rate, const char* path) {
  // Only a message: the load goes on at the rate given.
  if (rate > 48000) g_Logger.Printf("[Error] freq = %u, should be <= 48000 (%s)\n", unsigned(rate), path ? path : "?");
}

// Milliseconds, in double precision and truncated.
int32_t DurationMs(uint32_t dataSize, int16_t channels, uint32_t rate, int16_t bits) {
  const double perSecond = double(bits / 8) * double(uint16_t(channels)) * double(rate);
  // Zero when the depth is below 8 bits or there are no channels or no rate. For 16-bit stereo at
  // 44100 Hz, perSecond is 176400, so 88200 bytes last 500 ms.
  if (!(perSecond > 0.0)) return 0;
  const double ms = double(dataSize) / perSecond * 1000.0;
  // Compared as a double first, since converting a value too large for int32_t is undefined.
  return ms >= double(INT32_MAX) ? INT32_MAX : int32_t(ms);
}

// Extensions are compared over their first three characters, in any case.
bool IsExtension(const char* extension, const char* wanted) { return Sound_StartsWithNoCase(extension, wanted); }

// A bit depth the device cannot take is named before the box says no.
void LogBitDepth(const char* path, int16_t bits) {
  if (bits != 8 && bits != 16)
    g_Logger.Printf("[Error] %s has %u-bit samples: the sound device plays 8- and 16-bit PCM\n", path,
                    unsigned(uint16_t(bits)));  // the file's 16-bit unsigned field
}

// Reads from bytes that the caller keeps alive; size, which the base declares, must be set along
// with the pointer.
struct sMemorySource final : sWAVSource {
  const uint8_t* bytes = nullptr;
  bool ReadAt(uint64_t offset, uint8_t* out, uint32_t n) override {
    // Tested in this order so that the subtraction cannot wrap below zero; offset + n is not
    // formed at all.
    if (offset > size || n > size - offset) return false;
    memcpy(out, bytes + offset, n);
    return true;
  }
};

struct sFileSource final : sWAVSource {
  File* file = nullptr;
  bool ReadAt(uint64_t offset, uint8_t* out, uint32_t n) override {
    // Besides the bounds, the offset must fit the signed 32-bit value that Seek takes.
    if (offset > size || n > size - offset || offset > uint64_t(INT32_MAX)) return false;
    return file->Seek(int32_t(offset), 0) && file->Read(out, int32_t(n)) == int32_t(n);
  }
};

// The layout of an open WAV file, which is left at its first sample.
bool ReadFileLayout(File* file, const char* path, const char* function, sWAVLayout* layout) {
  const int32_t fileSize = file->GetSize();
  if (fileSize < 0) return false;
  sFileSource source;
  source.file = file;
  // This size is what WAV_ReadLayout measures chunk lengths against, so a chunk claiming more than
  // the file holds is refused before its samples are read.
  source.size = uint64_t(fileSize);
  const eWAVCheck check = WAV_ReadLayout(source, layout);
  if (check != WAV_OK) {
    WAV_LogRefusal(function, path, check, *layout);
    return false;
  }
  LogFrequency(layout->rate, path);
  // The chunk walk leaves the file at an arbitrary place, so the position is set explicitly; both
  // the whole load and a stream read on from here.
  return file->Seek(int32_t(layout->dataOffset), 0);
}

// A WAV that fits the decode buffer, read whole; the samples point into it.
bool LoadWAVFromMemory(const char* path, int32_t fileSize, sWAVLayout* layout, uint8_t** samples,
                       uint8_t** owned) {
  // With the shared buffer, *owned stays as it was and the samples last only until the next load
  // overwrites them. Without it, the array goes to the caller, who deletes it even if this
  // function fails.
  uint8_t* bytes = g_SoundBackend.decodeBuffer;
  if (!bytes) bytes = *owned = new (std::nothrow) uint8_t[size_t(fileSize)];
  if (!bytes || !g_FileManager->ReadFile(path, fileSize, bytes)) return false;
  sMemorySource source;
  source.bytes = bytes;
  source.size = uint64_t(fileSize);
  const eWAVCheck check = WAV_ReadLayout(source, layout);
  if (check != WAV_OK) {
    WAV_LogRefusal("LoadWAVFromFile", path, check, *layout);
    return false;
  }
  LogFrequency(layout->rate, path);
  *samples = bytes + layout->dataOffset;
  return true;
}

// A larger WAV: the header from the open file, then the samples.
bool LoadWAVFromFile(const char* path, sWAVLayout* layout, uint8_t** samples, uint8_t** owned) {
  File* file = g_FileManager->OpenFile(path, "rb");
  if (!file) return false;
  bool ok = ReadFileLayout(file, path, "LoadWAVHeader", layout);
  if (ok) {
    uint8_t* bytes = g_SoundBackend.decodeBuffer;
    // The file was too big for the buffer, but its samples alone may still fit, for instance when
    // other chunks take up the space.
    if (!bytes || layout->dataSize > uint32_t(kSoundDecodeBufferSize)) {
      // An empty data chunk still gets one byte, so the pointer is valid and null can only mean
      // that memory ran out.
      bytes = *owned = new (std::nothrow) uint8_t[layout->dataSize ? layout->dataSize : 1];
      if (!bytes) {
        g_Logger.Printf("[Error] LoadWAVFromFile() failed! Cannot allocate %d bytes of memory!\n",
                        int(layout->dataSize));
        ok = false;
      }
    }
    // A short read counts as failure, so half-filled samples are not played.
    if (ok) ok = file->Read(bytes, int32_t(layout->dataSize)) == int32_t(layout->dataSize);
    *samples = bytes;
  }
  delete file;
  return ok;
}

const char* WAVFormatName(uint16_t format) {
  // Format tags from the WAV header, used for the wording of the refusal only.
  switch (format) {
    case 2:
      return "Microsoft ADPCM";
    case 3:
      return "floating point";
    case 6:
      return "A-law";
    case 7:
      return "mu-law";
    case 0x11:
      return "IMA ADPCM";
    case 0x55:
      return "MP3";
    default:
      return "compressed";
  }
}

// Left and right weights of each channel in the usual WAV channel order
// (front left, front right, centre, LFE, back, side); the LFE is left out.
struct sMixWeights {
  float left, right;
};
const sMixWeights* MixTable(int16_t channels) {
  // About 1/√2, or -3 dB: a centre channel goes to both sides at this weight.
  constexpr float c = 0.7071f;
  static const sMixWeights k3[] = {{1, 0}, {0, 1}, {c, c}};
  static const sMixWeights k4[] = {{1, 0}, {0, 1}, {1, 0}, {0, 1}};
  static const sMixWeights k5[] = {{1, 0}, {0, 1}, {c, c}, {1, 0}, {0, 1}};
  static const sMixWeights k6[] = {{1, 0}, {0, 1}, {c, c}, {0, 0}, {1, 0}, {0, 1}};
  static const sMixWeights k7[] = {{1, 0}, {0, 1}, {c, c}, {0, 0}, {c, c}, {1, 0}, {0, 1}};
  static const sMixWeights k8[] = {{1, 0}, {0, 1}, {c, c}, {0, 0}, {1, 0}, {0, 1}, {1, 0}, {0, 1}};
  static const sMixWeights* const kTables[] = {k3, k4, k5, k6, k7, k8};
  // The tables start at three channels, so six channels use index 3, which is k6. Mono, stereo and
  // anything above eight give null.
  return channels >= 3 && channels <= 8 ? kTables[channels - 3] : nullptr;
}
}  // namespace

// Works in place and returns the new size in bytes, or 0 with the samples untouched for a layout
// it does not mix. The caller has to change its channel count to 2 afterwards.
uint32_t Sound_MixDownToStereo(uint8_t* samples, uint32_t frames, int16_t channels, int16_t bits) {
  const sMixWeights* weights = MixTable(channels);
  if (!weights || (bits != 8 && bits != 16)) return 0;
  float sumLeft = 0, sumRight = 0;
  // Dividing by the sum of the weights keeps the result in range. For 5.1 the left sum is 1 +
  // 0.7071 + 0 + 1 = 2.7071, so full scale on every channel comes out as full scale again.
  for (int16_t c = 0; c < channels; ++c) sumLeft += weights[c].left, sumRight += weights[c].right;
  const uint32_t bytes = uint32_t(bits / 8);
  // Each stereo frame lands at or before the frame it is made from.
  for (uint32_t f = 0; f < frames; ++f) {
    // For six 16-bit channels, frame f is read at byte 12f and written at 4f. Both sides are
    // computed before the write, which matters for frame 0, where the two places coincide.
    const uint8_t* in = samples + size_t(f) * uint32_t(channels) * bytes;
    float left = 0, right = 0;
    for (int16_t c = 0; c < channels; ++c) {
      // 8-bit WAV samples are unsigned with silence at 128, 16-bit ones signed around 0; both are
      // centred on 0 for mixing, and the 8-bit ones are shifted back when stored.
      const float v = bits == 8 ? float(int(in[c]) - 128) : float(int16_t(Read16(in + 2 * c)));
      left += v * weights[c].left;
      right += v * weights[c].right;
    }
    left /= sumLeft;
    right /= sumRight;
    uint8_t* out = samples + size_t(f) * 2 * bytes;
    if (bits == 8) {
      out[0] = uint8_t(std::lround(left) + 128);
      out[1] = uint8_t(std::lround(right) + 128);
    } else {
      const int16_t l = int16_t(std::lround(left)), r = int16_t(std::lround(right));
      out[0] = uint8_t(uint16_t(l) & 0xFF), out[1] = uint8_t(uint16_t(l) >> 8);
      out[2] = uint8_t(uint16_t(r) & 0xFF), out[3] = uint8_t(uint16_t(r) >> 8);
    }
  }
  return frames * 2 * bytes;
}

// After the last '.' of the file name; "" without one.
const char* Sound_FileExtension(const char* path) {
  const char* firstDot = nullptr;
  const char* name = Utils::GetFileName(path, &firstDot);
  if (!name) return "";
  // Searched in the file name and not in the whole path, so a dot in a folder name does not count
  // as an extension.
  const char* dot = strrchr(name, '.');
  return dot ? dot + 1 : name + strlen(name);
}

// ---------------------------------------------------------------------------
// Ogg Vorbis

namespace {
// The packets of the first pages, as a decoder joins them from their segments.
class OggPackets {
 public:
  // Keeps the pointer without copying; the bytes have to outlive this object.
  OggPackets(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}
  // The next whole packet; false with the reason when the pages end or lie.
  bool Next(std::vector<uint8_t>* packet, bool* firstPageAlone, char* why, size_t whySize) {
    packet->clear();
    for (;;) {
      if (segment_ >= segments_) {
        if (!NextPage(why, whySize)) return false;
        // Set again for each page entered, so a first packet that runs on into a second page ends
        // with false.
        if (firstPageAlone) *firstPageAlone = pageIndex_ == 1 && segments_ == 1;
      }
      const uint32_t n = table_[segment_++];
      // at_ never exceeds size_, so this subtraction cannot wrap. The same holds for the checks in
      // NextPage.
      if (n > size_ - at_) {
        snprintf(why, whySize, "a page runs past the end of the file");
        return false;
      }
      packet->insert(packet->end(), bytes_ + at_, bytes_ + at_ + n);
      at_ += n;
      // Checked after each segment, so a file of endless full segments cannot grow the packet
      // without limit.
      if (packet->size() > kMaxHeaderPacket) {
        snprintf(why, whySize, "a header packet is longer than %zu bytes", kMaxHeaderPacket);
        return false;
      }
      // A segment of 255 bytes means that the packet goes on. 600 bytes are stored as 255, 255,
      // 90, and exactly 255 bytes as 255, 0.
      if (n < 255) return true;
    }
  }

 private:
  static constexpr size_t kMaxHeaderPacket = 4 << 20;

  bool NextPage(char* why, size_t whySize) {
    // A page starts with 27 fixed bytes, the last of which, at offset 26, gives the number of
    // segments. One length byte per segment follows, and then the data.
    if (size_ - at_ < 27 || memcmp(bytes_ + at_, "OggS", 4) != 0) {
      snprintf(why, whySize, "%s",
               at_ >= size_ ? "the headers are cut short" : "a page does not start with \"OggS\"");
      return false;
    }
    segments_ = bytes_[at_ + 26];
    if (size_ - at_ - 27 < segments_) {
      snprintf(why, whySize, "a page's segment table runs past the end of the file");
      return false;
    }
    // The count comes from a single byte, so it cannot exceed the table's 255 entries.
    memcpy(table_, bytes_ + at_ + 27, segments_);
    at_ += 27 + segments_;
    segment_ = 0;
    ++pageIndex_;
    return true;
  }

  const uint8_t* bytes_;
  size_t size_;
  size_t at_ = 0;
  uint8_t table_[255] = {};
  uint32_t segments_ = 0, segment_ = 0;
  int32_t pageIndex_ = 0;
};

// A type byte followed by "vorbis"; a true result also guarantees seven bytes, which
// Ogg_CheckHeaders relies on when it starts at offset 7.
bool IsVorbisHeader(const std::vector<uint8_t>& p, uint8_t type) {
  return p.size() >= 7 && p[0] == type && memcmp(p.data() + 1, "vorbis", 6) == 0;
}
}  // namespace

// Walks the three Vorbis headers in their fixed order, identification (1), comment (3) and setup
// (5), before the decoder sees the file. On failure, why holds the reason for the log.
bool Ogg_CheckHeaders(const uint8_t* bytes, size_t size, char* why, size_t whySize) {
  OggPackets packets(bytes, size);
  std::vector<uint8_t> p;
  bool alone = false;
  if (!packets.Next(&p, &alone, why, whySize)) return false;
  if (!alone || p.size() != 30 || !IsVorbisHeader(p, 1)) {
    snprintf(why, whySize, "the first page holds no Vorbis identification header");
    return false;
  }
  // Seven bytes of type and name and four of version come first, which puts the channel count at
  // 11 and the rate at 12.
  const uint32_t channels = p[11], rate = Read32(p.data() + 12);
  if (channels == 0 || channels > uint32_t(kOggMaxChannels)) {
    snprintf(why, whySize, "%u channels: the game plays 1 to %d (more than two mixed down to stereo)",
             channels, kOggMaxChannels);
    return false;
  }
  if (rate == 0 || rate > 192000) {
    snprintf(why, whySize, "a sample rate of %u Hz", rate);
    return false;
  }
  // The comment header: every length inside the packet.
  if (!packets.Next(&p, nullptr, why, whySize)) return false;
  if (!IsVorbisHeader(p, 3)) {
    snprintf(why, whySize, "no Vorbis comment header");
    return false;
  }
  size_t at = 7;
  // Reads one 32-bit length and moves past it. It relies on at not being beyond the packet's end,
  // which the checks after each length maintain.
  auto length = [&](uint64_t* out) {
    if (p.size() - at < 4) return false;
    *out = Read32(p.data() + at);
    at += 4;
    return true;
  };
  uint64_t vendor = 0, count = 0;
  bool ok = length(&vendor) && vendor <= p.size() - at;
  if (ok) at += size_t(vendor);
  // Each comment needs at least its own four length bytes, so a count above a quarter of what is
  // left must be false, and the loop stays bounded by the packet size.
  ok = ok && length(&count) && count <= (p.size() - at) / 4;
  for (uint64_t i = 0; ok && i < count; ++i) {
    uint64_t n = 0;
    ok = length(&n) && n <= p.size() - at;
    if (ok) at += size_t(n);
  }
  // A byte must be left over after the last comment: the header ends with a framing byte.
  if (!ok || at >= p.size()) {
    snprintf(why, whySize, "the comment header's lengths run past its end");
    return false;
  }
  if (!packets.Next(&p, nullptr, why, whySize)) return false;
  if (!IsVorbisHeader(p, 5)) {
    snprintf(why, whySize, "no Vorbis setup header");
    return false;
  }
  return true;
}

sOggFile* Sound_OpenOgg(const char* path) {
  int32_t size = 0;
  // Through the file manager: a regular file inside the game's folders.
  uint8_t* bytes = g_FileManager->LoadFile(path, &size, false);
  if (!bytes) return nullptr;
  char why[160] = "";
  if (!Ogg_CheckHeaders(bytes, size_t(size), why, sizeof(why))) {
    g_Logger.Printf("[Error] Sound_OpenOgg(%s) refused: %s\n", path, why);
    delete[] bytes;
    return nullptr;
  }
  // Start small and grow: the arena bounds what any header can ask for.
  int error = 0;
  // Arenas of 256 KiB, 1 MiB, 4 MiB and so on, up to kOggMaxArenaBytes. Each try opens the same
  // bytes afresh.
  for (int32_t arenaBytes = 256 << 10; arenaBytes <= kOggMaxArenaBytes; arenaBytes *= 4) {
    char* arena = new (std::nothrow) char[size_t(arenaBytes)];
    if (!arena) break;
    stb_vorbis_alloc alloc{arena, arenaBytes};
    // The decoder reads from bytes and keeps its state in arena, so both must live as long as it
    // does; sOggFile takes over all three.
    stb_vorbis* vorbis = stb_vorbis_open_memory(bytes, size, &error, &alloc);
    if (vorbis) {
      auto* ogg = new sOggFile;
      ogg->vorbis = vorbis;
      ogg->bytes = bytes;
      ogg->arena = arena;
      ogg->fileChannels = int16_t(stb_vorbis_get_info(vorbis).channels);
      ogg->channels = ogg->fileChannels > 2 ? 2 : ogg->fileChannels;
      return ogg;
    }
    delete[] arena;
    // Only a lack of arena memory is worth another try; other errors would come back at any size.
    if (error != VORBIS_outofmem) break;
  }
  if (error == VORBIS_outofmem)
    g_Logger.Printf(
        "[Error] Sound_OpenOgg(%s) refused: its headers ask for more than %d MiB of decoder memory\n", path,
        kOggMaxArenaBytes >> 20);
  else
    g_Logger.Printf("[Error] Sound_OpenOgg(%s) cannot be decoded (stb_vorbis error %d)\n", path, error);
  delete[] bytes;
  return nullptr;
}

void Sound_CloseOgg(sOggFile* ogg) {
  if (!ogg) return;
  // Closed before the arena is freed, since the decoder itself lives inside it.
  if (ogg->vorbis) stb_vorbis_close(ogg->vorbis);
  delete[] ogg->arena;
  delete[] ogg->bytes;
  delete ogg;
}

// On SAMPLE_OPEN the caller owns *decoder and closes it with Sound_CloseStreamSample, passing the
// same isOgg. An Ogg file whose header is refused can leave a decoder too, so it should be closed
// on failure as well.
eSampleOpen Sound_OpenStreamSample(const char* path, sWAVLayout* layout, void** decoder, bool* isOgg) {
  const char* extension = Sound_FileExtension(path);
  *decoder = nullptr;
  *isOgg = false;
  if (IsExtension(extension, "wav")) {
    File* file = g_FileManager->OpenFile(path, "rb");
    if (!file) return SAMPLE_CANNOT_LOAD;
    if (!ReadFileLayout(file, path, "LoadWAVHeader", layout)) {
      delete file;
      return SAMPLE_CANNOT_LOAD;
    }
    *decoder = file;
    return SAMPLE_OPEN;
  }
  if (IsExtension(extension, "ogg")) {
    *isOgg = true;
    sOggFile* ogg = Sound_OpenOgg(path);
    *decoder = ogg;
    layout->dataOffset = 0;
    // A null ogg is passed on deliberately: LoadOggHeader returns false for it.
    return LoadOggHeader(ogg, &layout->channels, &layout->rate, &layout->bits, &layout->dataSize, path)
               ? SAMPLE_OPEN
               : SAMPLE_CANNOT_LOAD;
  }
  return SAMPLE_UNKNOWN_TYPE;
}

void Sound_CloseStreamSample(void* decoder, bool isOgg) {
  // Null is accepted, so callers can close without asking whether opening succeeded. The flag
  // decides the cast, so it must match the decoder.
  if (!decoder) return;
  if (isOgg)
    Sound_CloseOgg(static_cast<sOggFile*>(decoder));
  else
    delete static_cast<File*>(decoder);
}

// ---------------------------------------------------------------------------
// WAV

eWAVCheck WAV_ReadLayout(sWAVSource& source, sWAVLayout* out) {
  // Chunks are walked, not searched: each header says how far the next one is.
  constexpr int32_t kMaxChunks = 64;
  // Starts behind the 12 bytes of the RIFF header. The position is 64-bit, so adding a chunk size
  // of almost 4 GiB does not wrap. An odd chunk is padded: a body of 5 bytes at 44 puts the next
  // header at 50.
  uint64_t at = 12;
  bool haveFmt = false;
  // Bounds the walk for files made of many tiny or empty chunks.
  for (int32_t chunk = 0; chunk < kMaxChunks; ++chunk) {
    uint8_t header[kWAVChunkHeaderBytes];
    // Running out of file means a missing data chunk if the format was found, otherwise a file
    // that is too short.
    if (!source.ReadAt(at, header, kWAVChunkHeaderBytes)) return haveFmt ? WAV_NO_DATA_CHUNK : WAV_SHORT;
    const uint32_t size = Read32(header + 4);
    const uint64_t body = at + kWAVChunkHeaderBytes;
    if (memcmp(header, "fmt ", 4) == 0 && !haveFmt) {
      uint8_t fmt[40] = {};
      if (size < 16 || body + size > source.size || !source.ReadAt(body, fmt, size < 40 ? size : 40))
        return WAV_SHORT;
      // Stored before the checks below, because WAV_LogRefusal names the refused format and
      // channel count from this layout.
      out->format = Read16(fmt);
      out->channels = int16_t(Read16(fmt + 2));
      out->rate = Read32(fmt + 4);
      out->bits = int16_t(Read16(fmt + 14));
      // The extensible layout names its real format in the sub-format's first two bytes.
      if (out->format == 0xFFFE && size >= 40) out->format = Read16(fmt + 24);
      if (out->channels == 0 || out->rate == 0) return WAV_EMPTY_LAYOUT;
      if (out->format != 1) return WAV_NOT_PCM;
      // Compared unsigned: 0x8000 channels or more would be negative as int16_t and slip under the
      // limit.
      if (uint16_t(out->channels) > uint16_t(kWAVMaxChannels)) return WAV_TOO_MANY_CHANNELS;
      haveFmt = true;
    } else if (memcmp(header, "data", 4) == 0) {
      // The format has to come first, as the frame size needed to trim the data depends on it.
      if (!haveFmt) return WAV_SHORT;
      if (body + size > source.size) return WAV_DATA_PAST_END;
      // OpenAL refuses partial sample frames.
      out->dataSize = size - size % FileFrameBytes(out->channels, out->bits);
      out->dataOffset = uint32_t(body);
      return WAV_OK;
    }
    // Any other chunk (LIST, fact, JUNK, ...) is stepped over, padded to an even size.
    at = body + uint64_t(size) + (size & 1);
  }
  return WAV_NO_DATA_CHUNK;
}

void WAV_LogMalformedData(const char* function, const char* path) {
  g_Logger.Printf("[Error] %s() failed! Cannot load wav %s, malformed \"data\" field!\n", function, path);
}

void WAV_LogRefusal(const char* function, const char* path, eWAVCheck check, const sWAVLayout& layout) {
  switch (check) {
    // Both cases share the message about the data field; a missing chunk and one running past the
    // end are not told apart in the log.
    case WAV_NO_DATA_CHUNK:
    case WAV_DATA_PAST_END:
      WAV_LogMalformedData(function, path);
      break;
    case WAV_SHORT:
      g_Logger.Printf("[Error] %s() failed! %s is shorter than its WAV header\n", function, path);
      break;
    case WAV_EMPTY_LAYOUT:
      g_Logger.Printf("[Error] %s() failed! %s has no channels or no sample rate\n", function, path);
      break;
    case WAV_NOT_PCM:
      g_Logger.Printf(
          "[Error] %s() failed! %s holds %s samples (format %u): the sound device plays 8- and 16-bit PCM\n",
          function, path, WAVFormatName(layout.format), unsigned(layout.format));
      break;
    case WAV_TOO_MANY_CHANNELS:
      g_Logger.Printf("[Error] %s() failed! %s has %d channels: the game plays 1 to %d\n", function, path,
                      int(uint16_t(layout.channels)), kWAVMaxChannels);
      break;
    case WAV_OK:
      break;
  }
}

// The outputs are written only on success. The file then stands at its first sample and still
// belongs to the caller.
bool LoadWAVHeader(File* file, int16_t* channels, uint32_t* rate, int16_t* bits, uint32_t* dataSize) {
  if (!file) return false;
  sWAVLayout layout;
  if (!ReadFileLayout(file, "the file", "LoadWAVHeader", &layout)) return false;
  *channels = layout.channels;
  *rate = layout.rate;
  *bits = layout.bits;
  *dataSize = layout.dataSize;
  return true;
}

// Returns -1, after a log line and an error box, for depths other than 8 and 16. Anything but mono
// is taken as stereo, so samples with more channels must be mixed down before they are handed
// over.
int32_t GetOpenALFormat(int16_t channels, int16_t bits) {
  if (bits == 8) return channels == 1 ? AL_FORMAT_MONO8 : AL_FORMAT_STEREO8;
  if (bits == 16) return channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
  const char* text = g_Logger.Printf("[Error] GetOpenALFormat() failed! We don't support 32 bit WAV!\n");
  OS_ERRORBOX(text);
  return -1;
}

bool LoadOggHeader(void* decoder, int16_t* channels, uint32_t* rate, int16_t* bits, uint32_t* dataSize,
                   const char* path) {
  auto* ogg = static_cast<sOggFile*>(decoder);
  if (!ogg || !ogg->vorbis) return false;
  const stb_vorbis_info info = stb_vorbis_get_info(ogg->vorbis);
  if (info.channels <= 0 || info.sample_rate == 0) return false;
  *channels = ogg->channels;
  *rate = info.sample_rate;
  *bits = 16;
  // The length is counted per channel, so it is multiplied by the output channels and two bytes:
  // 44100 samples in stereo make 176400 bytes. Computed in 64 bits and capped, as long streams can
  // exceed 32.
  const uint64_t bytes =
      uint64_t(stb_vorbis_stream_length_in_samples(ogg->vorbis)) * uint64_t(ogg->channels) * 2;
  *dataSize = bytes > UINT32_MAX ? UINT32_MAX : uint32_t(bytes);
  LogFrequency(*rate, path);
  return true;
}

// The result comes from malloc and has to be released with free, not delete[]. Null means failure,
// and the outputs are then left unset.
uint8_t* LoadOggFromFile(const char* path, int16_t* channels, uint32_t* rate, int16_t* bits, uint32_t* size) {
  sOggFile* ogg = Sound_OpenOgg(path);
  if (!ogg) return nullptr;
  stb_vorbis* vorbis = ogg->vorbis;
  const stb_vorbis_info info = stb_vorbis_get_info(vorbis);
  // More than two channels come out mixed down to stereo.
  const int32_t outChannels = ogg->channels;
  const size_t frame = size_t(outChannels);
  const size_t room = frame * 4096;  // a whole decoded frame always fits
  size_t capacity = room;
  size_t used = 0;
  auto* samples = static_cast<short*>(frame > 0 && info.sample_rate > 0 ? malloc(capacity * sizeof(short)) : nullptr);
  bool ok = samples != nullptr;
  while (ok) {
    // Grown before decoding, so there is always space for one whole frame. Stereo starts with 8192
    // shorts and doubles from there.
    if (capacity - used < room) {
      // OpenAL takes buffer sizes as 32-bit counts.
      short* grown = capacity * 2 * sizeof(short) <= size_t(INT32_MAX)
                         ? static_cast<short*>(realloc(samples, capacity * 2 * sizeof(short)))
                         : nullptr;
      // A failed realloc leaves the old block alive; samples still points to it and it is freed
      // below.
      if (!grown) {
        ok = false;
        break;
      }
      samples = grown;
      capacity *= 2;
    }
    const int n =
        stb_vorbis_get_frame_short_interleaved(vorbis, outChannels, samples + used, int(capacity - used));
    if (n <= 0) break;
    // n counts samples per channel, while used counts shorts, hence the factor.
    used += size_t(n) * frame;
  }
  // An error counts only if nothing was decoded; a file that breaks off later keeps the part
  // before it.
  if (ok && used == 0 && stb_vorbis_get_error(vorbis) != VORBIS__no_error) ok = false;
  Sound_CloseOgg(ogg);
  if (!ok) {
    free(samples);
    return nullptr;
  }
  *channels = int16_t(outChannels);
  *rate = info.sample_rate;
  *bits = 16;
  *size = uint32_t(used * sizeof(short));
  LogFrequency(*rate, path);
  return reinterpret_cast<uint8_t*>(samples);
}

namespace {
// The bit depths the device takes; a mod's sample of any other is refused
// like one that cannot be read (the box is for the game's own data).
bool PlayableDepth(int16_t bits) { return bits == 8 || bits == 16; }

// One read of the samples the path finds now.
bool ReadSamples(const char* path, bool wav, sWAVLayout* layout, uint8_t** samples, uint8_t** ownedArray,
                 uint8_t** ownedOgg) {
  if (wav) {
    const int32_t fileSize = g_FileManager->GetFileSize(path);
    // Small files are read in one go and parsed in memory. A size of 0 or below goes to the other
    // path, where opening or parsing decides.
    if (fileSize > 0 && fileSize <= kSoundDecodeBufferSize)
      return LoadWAVFromMemory(path, fileSize, layout, samples, ownedArray);
    return LoadWAVFromFile(path, layout, samples, ownedArray);
  }
  *ownedOgg = LoadOggFromFile(path, &layout->channels, &layout->rate, &layout->bits, &layout->dataSize);
  *samples = *ownedOgg;
  return *ownedOgg != nullptr;
}
}  // namespace

bool LoadSound(const char* path, uint32_t* handle, int32_t* durationMs, int32_t* size) {
  // Without a device the outputs are not touched; further down they are zeroed before anything can
  // fail.
  if (!g_SoundBackend.device) return false;
  *handle = 0;
  *durationMs = 0;
  *size = 0;
  g_Logger.Printf("LoadSound(%s) ...\n", path);

  const char* extension = Sound_FileExtension(path);
  const bool wav = IsExtension(extension, "wav");
  if (!wav && !IsExtension(extension, "ogg")) {
    const char* text = g_Logger.Printf("[Error] Load() failed! Unknown file type %s!\n", extension);
    OS_ERRORBOX(text);
    return false;
  }
  // An active mod's sample that cannot be used gives way, for the rest of
  // the run, to the file of its path below the mod.
  ModFallback fallback(path);
  sWAVLayout layout;
  uint8_t* samples = nullptr;
  uint8_t* ownedArray = nullptr;  // new[] (WAV)
  uint8_t* ownedOgg = nullptr;    // malloc (Ogg)
  for (;;) {
    const bool fromMod = fallback.FromMod();
    layout = sWAVLayout();
    bool ok = ReadSamples(path, wav, &layout, &samples, &ownedArray, &ownedOgg);
    // Checked here only for a mod's sample, so that it can still give way. The game's own sample
    // goes on to GetOpenALFormat, which shows the error box.
    if (ok && fromMod && !PlayableDepth(layout.bits)) {
      LogBitDepth(path, layout.bits);
      ok = false;
    }
    if (ok) break;
    delete[] ownedArray;
    free(ownedOgg);
    // Reset before the next round, which may fail before setting them again; the old pointers
    // would otherwise be freed twice. samples may point into either block.
    ownedArray = ownedOgg = samples = nullptr;
    const char* text = g_Logger.Printf("[Error] Load() failed! Cannot load %s!\n", path);
    if (!fromMod) {
      OS_ERRORBOX(text);
      return false;
    }
    // True leads to another round with the file now found for the path; false ends the load with
    // the refused handle.
    if (!fallback.RefusedForGood("LoadSound()")) {
      *handle = SoundManager::kRefusedHandle;
      return false;
    }
  }

  // More than two channels would play as stereo frames, three times too long for 5.1: mixed down.
  if (layout.channels > 2 && (layout.bits == 8 || layout.bits == 16)) {
    // For 16-bit 5.1 a frame has 12 bytes, so 1200000 bytes are 100000 frames and become 400000
    // bytes of stereo.
    layout.dataSize =
        Sound_MixDownToStereo(samples, layout.dataSize / FileFrameBytes(layout.channels, layout.bits),
                              layout.channels, layout.bits);
    layout.channels = 2;
  }
  LogBitDepth(path, layout.bits);
  // Trimmed again, now to the frames OpenAL sees, because layout and size may have changed since
  // the file was parsed.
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
    *handle = SoundManager::kRefusedHandle;
  }
  // Freed right away: alBufferData has copied the samples. One of the two pointers at most is set,
  // and releasing null does nothing.
  delete[] ownedArray;
  free(ownedOgg);
  return format != -1;
}

// Only registers the path: the sample is opened to learn its layout and closed again. The size
// reported is kSoundStreamSize, not the length of the data, while the duration does come from the
// file.
bool LoadSoundForStreaming(const char* path, uint32_t* handle, int32_t* durationMs, int32_t* size) {
  g_Logger.Printf("LoadSoundForStreaming(%s) ...\n", path);
  *handle = 0;
  *durationMs = 0;
  *size = 0;
  if (!g_SoundBackend.device) return false;

  // As LoadSound; for good, as each play opens the registered path again.
  ModFallback fallback(path);
  sWAVLayout layout;
  for (;;) {
    const bool fromMod = fallback.FromMod();
    layout = sWAVLayout();
    void* decoder = nullptr;
    bool isOgg = false;
    const eSampleOpen opened = Sound_OpenStreamSample(path, &layout, &decoder, &isOgg);
    // Closed whatever the result was, as a failed open can leave a decoder behind.
    Sound_CloseStreamSample(decoder, isOgg);
    if (opened == SAMPLE_UNKNOWN_TYPE) {
      g_Logger.Printf("[Error] LoadSoundForStreaming() failed! Unknown file type %s!\n",
                      Sound_FileExtension(path));
      return false;
    }
    bool ok = opened == SAMPLE_OPEN;
    if (!ok)
      g_Logger.Printf("[Error] SoundStream::Init() failed! Cannot load %s!\n", path);
    else if (fromMod && !PlayableDepth(layout.bits)) {
      LogBitDepth(path, layout.bits);
      ok = false;
    }
    if (ok) break;
    if (!fromMod) return false;
    if (!fallback.RefusedForGood("LoadSoundForStreaming()")) {
      *handle = SoundManager::kRefusedHandle;
      return false;
    }
  }

  *size = kSoundStreamSize;
  *durationMs = DurationMs(layout.dataSize, layout.channels, layout.rate, layout.bits);
  // A bit depth OpenAL cannot take is refused here, once, as for whole loads.
  LogBitDepth(path, layout.bits);
  if (GetOpenALFormat(layout.channels, layout.bits) == -1) {
    *handle = SoundManager::kRefusedHandle;
    return false;
  }
  ALuint key = 0;
  // The buffer is not filled here; its name serves as the key, which keeps stream handles distinct
  // from those of whole loads.
  alGenBuffers(1, &key);
  if (key == 0) return false;
  // A new key starts with null, which delete[] accepts. For a key seen before, the old path is
  // released, and pointers from Sound_FindStreamPath for it end there.
  char*& registered = g_SoundBackend.streamPaths[key];
  delete[] registered;
  registered = Utils::StrDup(path);
  *handle = key;
  return true;
}

// Null for a handle that was not registered as a stream. The string belongs to the map, so the
// caller must not free it.
const char* Sound_FindStreamPath(uint32_t handle) {
  auto found = g_SoundBackend.streamPaths.find(handle);
  return found == g_SoundBackend.streamPaths.end() ? nullptr : found->second;
}
