#pragma once
// Sample files: WAV (our own reader) and Ogg Vorbis (stb_vorbis), loaded whole
// into one OpenAL buffer, or played from the file as a stream through three
// small buffers that a worker thread keeps refilling.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class File;
struct sOSThread;

// WAV files up to this size are read into the shared decode buffer.
constexpr int32_t kSoundDecodeBufferSize = 4194304;
// Bytes of one stream chunk; three are queued at a time.
constexpr int32_t kSoundStreamChunk = 16000;
constexpr int32_t kSoundStreamBuffers = 3;
// The size a streamed variant reports.
constexpr int32_t kSoundStreamSize = kSoundStreamChunk * kSoundStreamBuffers;
// The worker's pass, milliseconds.
constexpr uint32_t kSoundStreamPassMs = 22;

// Loads a whole sample into a new OpenAL buffer. A refused bit depth, or a
// mod's refused sample with nothing below it, gives handle
// SoundManager::kRefusedHandle; any other failure leaves 0 so the next use
// tries again.
bool LoadSound(const char* path, uint32_t* handle, int32_t* durationMs, int32_t* size);
// Registers a streamed sample: the handle is a key that maps to its path.
bool LoadSoundForStreaming(const char* path, uint32_t* handle, int32_t* durationMs, int32_t* size);
// Reads the header of a WAV file opened at its start, checks it against the
// file and leaves the file at the first sample.
bool LoadWAVHeader(File* file, int16_t* channels, uint32_t* rate, int16_t* bits, uint32_t* dataSize);
// The OpenAL format of a sample layout; -1 (after the log line and the box)
// for a bit depth other than 8 or 16.
int32_t GetOpenALFormat(int16_t channels, int16_t bits);
// Layout of an open Ogg decoder (sOggFile*): more than two channels are
// decoded mixed down to stereo; bits are always 16.
bool LoadOggHeader(void* decoder, int16_t* channels, uint32_t* rate, int16_t* bits, uint32_t* dataSize,
                   const char* path = nullptr);
// Decodes a whole Ogg file into a new (malloc) buffer of 16-bit samples.
uint8_t* LoadOggFromFile(const char* path, int16_t* channels, uint32_t* rate, int16_t* bits, uint32_t* size);
// The file path a stream key stands for; null when the handle is no stream key.
const char* Sound_FindStreamPath(uint32_t handle);

// One playing stream. The game thread makes it (PlaySound), the worker
// refills its buffers, the game thread destroys it after the worker ended.
struct SoundStream {
  uint32_t rate = 0;
  int16_t channels = 0;
  int16_t bits = 0;
  uint32_t dataSize = 0;  // WAV
  char* path = nullptr;
  char* extension = nullptr;  // points into path
  void* decoder = nullptr;    // File (WAV) or sOggFile (Ogg)
  uint32_t bytesRead = 0;     // WAV, since the last rewind
  uint32_t buffers[kSoundStreamBuffers] = {};
  uint32_t source = 0;
  bool attached = false;
  bool loop = false;
  bool stopRequested = false;  // guarded by stopLock
  std::mutex stopLock;
  sOSThread* thread = nullptr;
  bool running = false;  // guarded by runningLock
  std::mutex runningLock;
  // Passes the worker has begun: a stop is seen by the next one (tests count them).
  std::atomic<uint32_t> passes{0};

  uint32_t dataOffset = 0;  // WAV: where the samples start
  int32_t format = -1;      // OpenAL format, fixed at Start
  bool isOgg = false;
  alignas(4) uint8_t chunk[kSoundStreamChunk] = {};  // 16-bit samples land here
  std::vector<uint8_t> wide;  // WAV frames of more than two channels, before the mix-down

  SoundStream() = default;
  SoundStream(const SoundStream&) = delete;
  SoundStream& operator=(const SoundStream&) = delete;
  ~SoundStream();

  bool Init(const char* filePath);
  void Start(uint32_t sourceId, bool looping);
  void Rewind();
  // Fills out with up to one chunk; 0 at the end of the data or on a read error.
  uint32_t ReadChunk(uint8_t* out);
  static unsigned ThreadProc(void* stream);

  bool IsRunning();
  void RequestStop();
};
