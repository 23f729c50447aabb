// A streamed sample: three queued buffers refilled by a worker thread.
#include <time.h>

#include <algorithm>
#include <cstring>

#define STB_VORBIS_HEADER_ONLY
#include <stb_vorbis.h>

#include "client/sound/sound_internal.h"
#include "client/sound/soundfiles.h"
#include "core/filemanager.h"
#include "core/log.h"
#include "core/os.h"
#include "core/utils.h"

namespace {
uint64_t NowMs() { return OS_GetTimeMicroseconds() / 1000; }

// nanosleep writes the time still to wait back into the same struct when a signal interrupts it,
// so the loop sleeps only the remainder. 1500 ms becomes 1 s and 500000000 ns.
void SleepMs(uint64_t ms) {
  timespec wait{time_t(ms / 1000), long(ms % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) != 0) {
  }
}

// Streaming carries on past OpenAL errors; they are only logged.
void LogALError() {
  const ALenum error = alGetError();
  if (error != AL_NO_ERROR) g_Logger.Printf("[Error] OpenAL Error 0x%X.\n", unsigned(error));
}

// Rounds down to a frame boundary, since a split frame would shift the channels of what follows.
// Any channel count but 1 is taken as stereo: 4099 bytes of 16-bit stereo have 4-byte frames and
// give 4096.
uint32_t WholeFrames(uint32_t bytes, int16_t channels, int16_t bits) {
  const uint32_t frame = (channels == 1 ? 1u : 2u) * (bits == 8 ? 1u : 2u);
  return bytes - bytes % frame;
}
}  // namespace

bool SoundStream::Init(const char* filePath) {
  path = Utils::StrDup(filePath ? filePath : "");
  extension = const_cast<char*>(Sound_FileExtension(path));
  sWAVLayout layout;
  const eSampleOpen opened = Sound_OpenStreamSample(path, &layout, &decoder, &isOgg);
  if (opened == SAMPLE_UNKNOWN_TYPE) {
    g_Logger.Printf("[Error] SoundStream::Init() failed! Unknown file type %s!\n", extension);
    return false;
  }
  if (opened != SAMPLE_OPEN) {
    g_Logger.Printf("[Error] SoundStream::Init() failed! Cannot load %s!\n", path);
    return false;
  }
  channels = layout.channels;
  rate = layout.rate;
  bits = layout.bits;
  dataSize = layout.dataSize;
  dataOffset = layout.dataOffset;
  alGenBuffers(kSoundStreamBuffers, buffers);
  LogALError();
  return true;
}

void SoundStream::Start(uint32_t sourceId, bool looping) {
  // A source it already had: its worker ends before the buffers move on.
  if (source) {
    // Setting AL_BUFFER to 0 empties the queue but is refused on a playing or paused source, hence
    // the stop before it. The join comes first because the worker uses the same source, chunk and
    // decoder.
    alSourcePause(source);
    RequestStop();
    if (thread) OS_JoinThread(thread);
    thread = nullptr;
    alSourceStop(source);
    alSourcei(source, AL_BUFFER, 0);
  }
  source = sourceId;
  loop = looping;
  Rewind();
  format = GetOpenALFormat(channels, bits);
  // A format of -1 queues nothing. Filling chunk here needs no lock, as the worker does not exist
  // yet.
  for (int i = 0; i < kSoundStreamBuffers && format != -1; ++i) {
    uint32_t bytes = ReadChunk(chunk);
    // A looping sample shorter than the queue wraps at once, so it never runs dry.
    if (bytes == 0 && loop && i > 0) {
      Rewind();
      bytes = ReadChunk(chunk);
    }
    if (bytes == 0) continue;
    alBufferData(buffers[i], format, chunk, ALsizei(bytes), ALsizei(rate));
    LogALError();
    alSourceQueueBuffers(source, 1, &buffers[i]);
    LogALError();
  }
  attached = true;
  {
    // Set before the thread exists: a worker that ended at once would otherwise have its false
    // overwritten by this true.
    std::lock_guard<std::mutex> lock(runningLock);
    running = true;
  }
  {
    // Clears the request left by an earlier stop, or the new worker would quit on its first pass.
    std::lock_guard<std::mutex> lock(stopLock);
    stopRequested = false;
  }
  thread = OS_CreateThread(this, &SoundStream::ThreadProc, path);
  if (!thread) {
    std::lock_guard<std::mutex> lock(runningLock);
    running = false;
  }
}

// For Ogg the position lives in the decoder. For other samples the file position and bytesRead
// must go back together, as ReadChunk works out what is left from bytesRead.
void SoundStream::Rewind() {
  if (isOgg) {
    if (decoder) stb_vorbis_seek_start(static_cast<sOggFile*>(decoder)->vorbis);
    return;
  }
  if (decoder) static_cast<File*>(decoder)->Seek(int32_t(dataOffset), 0);
  bytesRead = 0;
}

// Fills out with the next whole frames and returns their bytes, at most kSoundStreamChunk. 0 means
// the end, a failed read or no decoder. It takes no lock: Start calls it only while no worker
// runs, afterwards only the worker does.
uint32_t SoundStream::ReadChunk(uint8_t* out) {
  if (!decoder) return 0;
  if (isOgg) {
    // Channels are the decoded ones: stb_vorbis mixes more than two down to stereo.
    stb_vorbis* vorbis = static_cast<sOggFile*>(decoder)->vorbis;
    const uint32_t frame = uint32_t(channels) * 2;
    uint32_t filled = 0;
    while (uint32_t(kSoundStreamChunk) - filled >= frame) {
      // The decoder takes a count of shorts over all channels but returns samples per channel.
      // With 8 bytes left in stereo, 4 shorts are asked for, n is 2 and filled grows by 8.
      const int shorts = int((uint32_t(kSoundStreamChunk) - filled) / frame * uint32_t(channels));
      const int n = stb_vorbis_get_samples_short_interleaved(vorbis, channels,
                                                              reinterpret_cast<short*>(out + filled), shorts);
      if (n <= 0) break;
      filled += uint32_t(n) * frame;
    }
    return WholeFrames(filled, channels, bits);
  }
  auto* file = static_cast<File*>(decoder);
  const uint32_t left = dataSize - bytesRead;
  if (channels > 2) {
    // Whole frames of every channel, mixed down to the stereo chunk.
    const uint32_t sample = bits == 8 ? 1u : 2u;
    const uint32_t inFrame = uint32_t(channels) * sample;
    // The chunk limits the frames by their stereo size, not their size in the file. Six 16-bit
    // channels read 12 bytes a frame into wide but put only 4 into out.
    const uint32_t frames = std::min(left / inFrame, uint32_t(kSoundStreamChunk) / (2 * sample));
    if (frames == 0) return 0;
    wide.resize(size_t(frames) * inFrame);
    const int32_t got = file->Read(wide.data(), int32_t(frames * inFrame));
    if (got <= 0 || (uint32_t(got) < frames * inFrame && !file->IsEOF())) return 0;
    const uint32_t whole = uint32_t(got) / inFrame;
    bytesRead += whole * inFrame;
    const uint32_t bytes = Sound_MixDownToStereo(wide.data(), whole, channels, bits);
    memcpy(out, wide.data(), bytes);
    return bytes;
  }
  const uint32_t want = left < uint32_t(kSoundStreamChunk) ? left : uint32_t(kSoundStreamChunk);
  if (want == 0) return 0;
  const int32_t got = file->Read(out, int32_t(want));
  // A short read counts only at the end of the file; anywhere else it is treated as a failure and
  // returns 0.
  if (got <= 0 || (uint32_t(got) < want && !file->IsEOF())) return 0;
  const uint32_t bytes = WholeFrames(uint32_t(got), channels, bits);
  bytesRead += bytes;
  return bytes;
}

// The worker: once per pass it refills the buffers the source has finished and queues them again,
// until a stop is requested or the source stops. It can keep its own copy of source because Start
// joins it before changing the field.
unsigned SoundStream::ThreadProc(void* parameter) {
  auto* stream = static_cast<SoundStream*>(parameter);
  const ALuint source = stream->source;
  uint64_t previous = NowMs();
  for (;;) {
    // Passes are timed from start to start, so the time spent refilling is taken off the sleep.
    // The first pass also waits, Start having just filled the queue.
    const uint64_t elapsed = NowMs() - previous;
    if (elapsed < kSoundStreamPassMs) SleepMs(kSoundStreamPassMs - elapsed);
    previous = NowMs();
    stream->passes.fetch_add(1, std::memory_order_relaxed);
    {
      std::lock_guard<std::mutex> lock(stream->stopLock);
      if (stream->stopRequested) break;
    }
    ALint state = AL_STOPPED;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    // A source not yet played is AL_INITIAL and a paused one AL_PAUSED, so neither ends the
    // worker. One that has run out of buffers is AL_STOPPED, so the queue must outlast a pass.
    if (state == AL_STOPPED) break;

    ALint processed = 0;
    alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
    for (; processed > 0; --processed) {
      // Read before unqueuing, so at the end of a sample that does not loop the break leaves the
      // finished buffers in the queue.
      uint32_t bytes = stream->ReadChunk(stream->chunk);
      if (bytes == 0) {
        // Without looping the source plays out what is queued, then stops.
        if (!stream->loop) break;
        stream->Rewind();
        bytes = stream->ReadChunk(stream->chunk);
      }
      ALuint buffer = 0;
      alSourceUnqueueBuffers(source, 1, &buffer);
      LogALError();
      if (buffer == 0) continue;
      alBufferData(buffer, stream->format, stream->chunk, ALsizei(bytes), ALsizei(stream->rate));
      LogALError();
      alSourceQueueBuffers(source, 1, &buffer);
      LogALError();
    }
  }

  // Stopping marks every queued buffer as processed, so the loop below can take all of them off
  // the source.
  alSourceStop(source);
  ALint processed = 0;
  alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
  for (; processed > 0; --processed) {
    ALuint buffer = 0;
    alSourceUnqueueBuffers(source, 1, &buffer);
  }
  // Cleared last, so once IsRunning returns false the worker no longer touches the source or the
  // decoder.
  std::lock_guard<std::mutex> lock(stream->runningLock);
  stream->running = false;
  return 0;
}

bool SoundStream::IsRunning() {
  std::lock_guard<std::mutex> lock(runningLock);
  return running;
}

// Only raises the flag. The worker looks at it after its sleep, so a join that follows can block
// for about one pass.
void SoundStream::RequestStop() {
  std::lock_guard<std::mutex> lock(stopLock);
  stopRequested = true;
}

SoundStream::~SoundStream() {
  if (source) alSourcePause(source);
  RequestStop();
  // The join must come before the decoder is closed and the buffers are deleted, as the worker
  // uses both.
  if (thread) {
    OS_JoinThread(thread);
    thread = nullptr;
  }
  // A stream still on its source (shut-down) leaves it empty, so its buffers can go.
  if (source) {
    alSourceStop(source);
    alSourcei(source, AL_BUFFER, 0);
  }
  Sound_CloseStreamSample(decoder, isOgg);
  decoder = nullptr;
  if (buffers[0]) alDeleteBuffers(kSoundStreamBuffers, buffers);
  delete[] path;
}
