/*
 * Decodes a movie's video stream into one reused RGB24 buffer, through FFmpeg functions looked up
 * at run time. Load closes what was open, resolves the libraries once and lets Open build the
 * demuxer, decoder and buffers in sState. DecodeNextFrame then passes one packet at a time from
 * the demuxer to the decoder, takes at most one frame, scales it into the picture and works out
 * how long it lasts. FFmpeg is called through g_Av, so LoadAv must have succeeded before any of it
 * runs.
 */
#include "client/render/movieplayer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <iterator>

#include "core/dynlib.h"
#include "core/filemanager.h"
#include "core/log.h"
#include "core/modfallback.h"

namespace {
// The decoders pull in over a hundred shared libraries: they are loaded with
// the first movie, not at start-up (a skipped logo never loads them).
#define BM2_AV_STRING2(x) #x
// The extra level expands the argument before it becomes text, so a version macro yields its
// number instead of its own name.
#define BM2_AV_STRING(x) BM2_AV_STRING2(x)
// This list makes both the members of sAvFunctions and the symbol table in LoadAv; a newly used
// FFmpeg function has to be added here.
#define BM2_AV_FUNCTIONS(X) \
  X(av_dict_free) \
  X(av_dict_set) \
  X(av_frame_alloc) \
  X(av_frame_free) \
  X(av_frame_unref) \
  X(av_freep) \
  X(av_mallocz) \
  X(av_packet_alloc) \
  X(av_packet_free) \
  X(av_packet_unref) \
  X(av_read_frame) \
  X(av_seek_frame) \
  X(av_strerror) \
  X(avcodec_alloc_context3) \
  X(avcodec_find_decoder) \
  X(avcodec_flush_buffers) \
  X(avcodec_free_context) \
  X(avcodec_open2) \
  X(avcodec_parameters_to_context) \
  X(avcodec_receive_frame) \
  X(avcodec_send_packet) \
  X(avformat_alloc_context) \
  X(avformat_close_input) \
  X(avformat_find_stream_info) \
  X(avformat_open_input) \
  X(sws_freeContext) \
  X(sws_getCachedContext) \
  X(sws_scale)

// decltype takes the pointer types from the FFmpeg headers without needing the symbols at link
// time, so calls stay type-checked.
struct sAvFunctions {
#define BM2_AV_MEMBER(name) decltype(&::name) name = nullptr;
  BM2_AV_FUNCTIONS(BM2_AV_MEMBER)
#undef BM2_AV_MEMBER
};
sAvFunctions g_Av;
int g_AvLoaded = 0;  // 0 not tried, 1 loaded, -1 failed

// The libraries of the versions the game was built against.
bool LoadAv() {
  if (g_AvLoaded) return g_AvLoaded > 0;
  // Marked as failed before the attempt, so the early return below leaves -1 behind and later
  // movies do not try again.
  g_AvLoaded = -1;
  const char* const libraries[] = {
      "libavutil.so." BM2_AV_STRING(LIBAVUTIL_VERSION_MAJOR), "libswscale.so." BM2_AV_STRING(LIBSWSCALE_VERSION_MAJOR),
      "libavcodec.so." BM2_AV_STRING(LIBAVCODEC_VERSION_MAJOR),
      "libavformat.so." BM2_AV_STRING(LIBAVFORMAT_VERSION_MAJOR)};
#define BM2_AV_SYMBOL(name) {#name, reinterpret_cast<void**>(&g_Av.name)},
  const sDynamicSymbol symbols[] = {BM2_AV_FUNCTIONS(BM2_AV_SYMBOL)};
#undef BM2_AV_SYMBOL
  if (!DynLib_Load("MoviePlayer", "the movie libraries", libraries, int32_t(std::size(libraries)), symbols,
                   int32_t(std::size(symbols))))
    return false;
  g_AvLoaded = 1;
  return true;
}
// Bounds the picture at 16384 * 16384 * 3 = 805306368 bytes and a row at 49152, so sizes and
// strides fit their types.
constexpr int32_t kMaxSide = 16384;
// swscale may write a little past a tightly packed row's end.
constexpr int32_t kPictureSlack = 256;

// stat follows links, so a link to a regular file passes; an empty path, a directory or a device
// does not.
bool IsRegularFile(const char* path) {
  struct stat st;
  return path[0] && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Both parts must be positive, because FrameDuration divides by either one.
bool ValidRate(AVRational r) { return r.num > 0 && r.den > 0; }
}  // namespace

// What lives between Load and Close. The members start as null so that Close can free a state Open
// filled only partly.
struct MoviePlayer::sState {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  // Owned by format and freed with it.
  AVStream* stream = nullptr;
  SwsContext* scaler = nullptr;
  AVFrame* frame = nullptr;
  uint8_t* picture = nullptr;  // RGB24 of the last converted frame
  AVPacket* packet = nullptr;
  bool packetPending = false;  // read but not yet taken by the decoder
  // The end was signalled to the decoder; only a rewind, which flushes it, clears this.
  bool draining = false;
  bool hasPicture = false;  // picture holds a converted frame
  int64_t decodedBytes = 0;
};

void MoviePlayer::Close() {
  // Without a state the libraries may never have been loaded, and the g_Av pointers below would be
  // null.
  if (!state_) return;
  sState& s = *state_;
  // These FFmpeg calls accept objects that are still null, which lets Close clean up after an Open
  // that stopped halfway.
  g_Av.av_freep(&s.picture);
  g_Av.av_frame_free(&s.frame);
  g_Av.sws_freeContext(s.scaler);
  g_Av.av_packet_free(&s.packet);
  g_Av.avcodec_free_context(&s.codec);
  g_Av.avformat_close_input(&s.format);
  delete state_;
  state_ = nullptr;
  width_ = height_ = 0;
}

int32_t MoviePlayer::Load(const char* path) {
  Close();
  if (!LoadAv()) return -1;
  ModFallback fallback(path);
  int32_t result = 0;
  // Open looks the path up anew on each try, so a further try can find another file once
  // RefusedForGood has returned true.
  while ((result = Open(path)) != 0 && fallback.RefusedForGood("MoviePlayer::Load()")) {
  }
  return result;
}

int32_t MoviePlayer::Open(const char* path) {
  state_ = new sState;
  sState& s = *state_;
  // state_ is already set here, so a failure has to go through Close; otherwise IsOpen would
  // report a movie that cannot play.
  auto fail = [this]() {
    Close();
    return -1;
  };

  char real[FileManager::kMaxPathLength + 1] = {};
  if (path && g_FileManager) g_FileManager->GetRealPath(path, real);
  g_Logger.Printf("MoviePlayer::Load() %s\n", real[0] ? real : (path ? path : ""));
  // Only a local file inside the game's folders: a name that is not one (a
  // URL, "concat:...", a link out of a mod) opens nothing.
  if (!IsRegularFile(real) || !g_FileManager || !g_FileManager->ResolveForReading(path, real)) {
    g_Logger.Printf("[Error] MoviePlayer::Load() %s is not a movie file\n", real[0] ? real : (path ? path : ""));
    return fail();
  }
  char url[FileManager::kMaxPathLength + 8];
  // The explicit scheme keeps a colon in the name from being read as a protocol; the buffer's 8
  // spare bytes hold "file:" and the terminator.
  snprintf(url, sizeof(url), "file:%s", real);
  AVDictionary* options = nullptr;
  g_Av.av_dict_set(&options, "protocol_whitelist", "file", 0);
  s.format = g_Av.avformat_alloc_context();
  // On failure this frees the context and sets s.format to null, so Close does not free it twice.
  const int opened = g_Av.avformat_open_input(&s.format, url, nullptr, &options);
  g_Av.av_dict_free(&options);
  if (opened < 0) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    g_Av.av_strerror(opened, text, sizeof(text));
    g_Logger.Printf("Error while calling avformat_open_input: %s\n", text);
    return fail();
  }
  if (g_Av.avformat_find_stream_info(s.format, nullptr) < 0) {
    g_Logger.Printf("Error while calling avformat_find_stream_info\n");
    return fail();
  }
  for (unsigned i = 0; i < s.format->nb_streams; ++i)
    if (s.format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      s.stream = s.format->streams[i];
      break;
    }
  if (!s.stream) {
    g_Logger.Printf("[Error] MoviePlayer::Load() %s has no video stream (sound only?): nothing to show\n", real);
    return fail();
  }

  const AVCodec* decoder = g_Av.avcodec_find_decoder(s.stream->codecpar->codec_id);
  if (!decoder) {
    g_Logger.Printf("Codec required by video file not available\n");
    return fail();
  }
  s.codec = g_Av.avcodec_alloc_context3(decoder);
  // All the stream's parameters: some decoders need their headers, not just the size.
  if (!s.codec || g_Av.avcodec_parameters_to_context(s.codec, s.stream->codecpar) < 0 ||
      g_Av.avcodec_open2(s.codec, decoder, nullptr) < 0) {
    g_Logger.Printf("Could not open codec\n");
    return fail();
  }
  const int32_t w = s.codec->width, h = s.codec->height;
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) {
    g_Logger.Printf("[Error] MoviePlayer::Load() video size %dx%d refused\n", w, h);
    return fail();
  }
  s.packet = g_Av.av_packet_alloc();
  s.frame = g_Av.av_frame_alloc();
  s.picture = static_cast<uint8_t*>(g_Av.av_mallocz(size_t(w) * size_t(h) * 3 + kPictureSlack));
  if (!s.packet || !s.frame || !s.picture) return fail();
  width_ = w;
  height_ = h;
  return 0;
}

// Null covers a decoder that wants more input, the end and errors alike, so one null does not mean
// that the movie is over.
const uint8_t* MoviePlayer::DecodeNextFrame(bool loop, int32_t* durationMs) {
  if (durationMs) *durationMs = 0;
  if (!state_) return nullptr;
  sState& s = *state_;

  bool atEnd = false;
  // A packet the decoder would not take last time is offered again before another is read, so none
  // is lost.
  if (!s.packetPending) {
    bool rewound = false;
    for (;;) {
      g_Av.av_packet_unref(s.packet);
      if (g_Av.av_read_frame(s.format, s.packet) < 0) {
        if (loop && !rewound) {
          // One rewind per call: a stream without packets gives null instead of spinning.
          rewound = true;
          if (g_Av.av_seek_frame(s.format, s.stream->index, 0, AVSEEK_FLAG_BACKWARD) < 0) {
            g_Logger.Printf("[Error] Cannot rewind video stream!\n");
            return nullptr;
          }
          // Drops the references and pictures left from the end of the movie; a drained decoder
          // also takes no packets until it is flushed.
          g_Av.avcodec_flush_buffers(s.codec);
          s.draining = false;
          continue;
        }
        atEnd = true;
        break;
      }
      if (s.packet->stream_index == s.stream->index) {
        s.packetPending = true;
        break;
      }
    }
  }

  // An empty packet repeats the previous picture (encoders drop unchanged
  // frames this way); handed to the decoder it would end the stream.
  if (!atEnd && s.packetPending && s.packet->size == 0) {
    s.packetPending = false;
    g_Av.av_packet_unref(s.packet);
    if (!s.hasPicture) return nullptr;
    if (durationMs) *durationMs = FrameDuration(s);
    return s.picture;
  }

  if (atEnd) {
    // With loop, this point is reached only when reading failed again right after the rewind.
    if (loop) return nullptr;
    // Pictures the decoder still holds come out once the end is signalled.
    if (!s.draining) {
      g_Av.avcodec_send_packet(s.codec, nullptr);
      s.draining = true;
    }
  } else if (s.packetPending) {
    // On EAGAIN the packet stays pending: the decoder wants its output collected first, which the
    // receive below does, and the next call sends the packet again.
    const int sent = g_Av.avcodec_send_packet(s.codec, s.packet);
    if (sent == 0) {
      s.decodedBytes += s.packet->size;
      s.packetPending = false;
      g_Av.av_packet_unref(s.packet);
    } else if (sent != AVERROR(EAGAIN)) {
      s.packetPending = false;
      g_Av.av_packet_unref(s.packet);
      g_Logger.Printf("Error while processing the data\n");
      return nullptr;
    }
  }

  const int received = g_Av.avcodec_receive_frame(s.codec, s.frame);
  if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return nullptr;
  if (received < 0) {
    g_Logger.Printf("Error while processing the data\n");
    return nullptr;
  }
  // Checked per frame, since a stream can change its size after the load.
  if (s.frame->width <= 0 || s.frame->height <= 0 || s.frame->width > kMaxSide || s.frame->height > kMaxSide) {
    g_Av.av_frame_unref(s.frame);
    return nullptr;
  }
  // Every frame comes out at the size of the load, tightly packed.
  s.scaler = g_Av.sws_getCachedContext(s.scaler, s.frame->width, s.frame->height, AVPixelFormat(s.frame->format), width_,
                                  height_, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!s.scaler) {
    g_Logger.Printf("Error while calling sws_getContext\n");
    g_Av.av_frame_unref(s.frame);
    return nullptr;
  }
  uint8_t* destination[4] = {s.picture, nullptr, nullptr, nullptr};
  const int destinationStride[4] = {width_ * 3, 0, 0, 0};
  g_Av.sws_scale(s.scaler, s.frame->data, s.frame->linesize, 0, s.frame->height, destination, destinationStride);
  g_Av.av_frame_unref(s.frame);
  s.hasPicture = true;
  if (durationMs) *durationMs = FrameDuration(s);
  return s.picture;
}

int32_t MoviePlayer::FrameDuration(const sState& s) {
  const AVRational base = s.codec->time_base;
  int64_t ms = 0;
  if (ValidRate(base)) {
    const int64_t ticks = s.codec->ticks_per_frame > 0 ? s.codec->ticks_per_frame : 1;
    // A time base of 1/50 with 2 ticks gives 2 * 1 * 1000 / 50 = 40 ms; the division drops
    // fractions, so 1001/30000 with 1 tick gives 33.
    ms = ticks * base.num * 1000 / base.den;
  } else {
    // No time base: the stream's frame rate.
    AVRational rate = s.stream->avg_frame_rate;
    if (!ValidRate(rate)) rate = s.stream->r_frame_rate;
    if (!ValidRate(rate)) rate = s.codec->framerate;
    // A rate counts frames per second, so it is inverted: 25/1 gives 1 * 1000 / 25 = 40 ms.
    if (ValidRate(rate)) ms = int64_t(rate.den) * 1000 / rate.num;
  }
  // Zero stands for an unknown duration, so the caller needs a pace of its own for it.
  return ms > 0 && ms < INT32_MAX ? int32_t(ms) : 0;
}
