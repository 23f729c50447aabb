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

#include "core/filemanager.h"
#include "core/log.h"

namespace {
constexpr int32_t kMaxSide = 16384;
// swscale may write a little past a tightly packed row's end.
constexpr int32_t kPictureSlack = 256;

bool IsRegularFile(const char* path) {
  struct stat st;
  return path[0] && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool ValidRate(AVRational r) { return r.num > 0 && r.den > 0; }
}  // namespace

struct MoviePlayer::sState {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  SwsContext* scaler = nullptr;
  AVFrame* frame = nullptr;
  uint8_t* picture = nullptr;  // RGB24 of the last converted frame
  AVPacket* packet = nullptr;
  bool packetPending = false;  // read but not yet taken by the decoder
  bool draining = false;
  bool hasPicture = false;  // picture holds a converted frame
  int64_t decodedBytes = 0;
};

void MoviePlayer::Close() {
  if (!state_) return;
  sState& s = *state_;
  av_freep(&s.picture);
  av_frame_free(&s.frame);
  sws_freeContext(s.scaler);
  av_packet_free(&s.packet);
  avcodec_free_context(&s.codec);
  avformat_close_input(&s.format);
  delete state_;
  state_ = nullptr;
  width_ = height_ = 0;
}

int32_t MoviePlayer::Load(const char* path) {
  Close();
  state_ = new sState;
  sState& s = *state_;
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
    g_Logger.Printf("[Error] MoviePlayer::Load() %s is not a movie file\n", path ? path : "");
    return fail();
  }
  char url[FileManager::kMaxPathLength + 8];
  snprintf(url, sizeof(url), "file:%s", real);
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  s.format = avformat_alloc_context();
  const int opened = avformat_open_input(&s.format, url, nullptr, &options);
  av_dict_free(&options);
  if (opened < 0) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(opened, text, sizeof(text));
    g_Logger.Printf("Error while calling avformat_open_input: %s\n", text);
    return fail();
  }
  if (avformat_find_stream_info(s.format, nullptr) < 0) {
    g_Logger.Printf("Error while calling avformat_find_stream_info\n");
    return fail();
  }
  for (unsigned i = 0; i < s.format->nb_streams; ++i)
    if (s.format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      s.stream = s.format->streams[i];
      break;
    }
  if (!s.stream) {
    g_Logger.Printf("[Error] MoviePlayer::Load() %s has no video stream (sound only?): nothing to show\n",
                    path ? path : "");
    return fail();
  }

  const AVCodec* decoder = avcodec_find_decoder(s.stream->codecpar->codec_id);
  if (!decoder) {
    g_Logger.Printf("Codec required by video file not available\n");
    return fail();
  }
  s.codec = avcodec_alloc_context3(decoder);
  // All the stream's parameters: some decoders need their headers, not just the size.
  if (!s.codec || avcodec_parameters_to_context(s.codec, s.stream->codecpar) < 0 ||
      avcodec_open2(s.codec, decoder, nullptr) < 0) {
    g_Logger.Printf("Could not open codec\n");
    return fail();
  }
  const int32_t w = s.codec->width, h = s.codec->height;
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) {
    g_Logger.Printf("[Error] MoviePlayer::Load() video size %dx%d refused\n", w, h);
    return fail();
  }
  s.packet = av_packet_alloc();
  s.frame = av_frame_alloc();
  s.picture = static_cast<uint8_t*>(av_mallocz(size_t(w) * size_t(h) * 3 + kPictureSlack));
  if (!s.packet || !s.frame || !s.picture) return fail();
  width_ = w;
  height_ = h;
  return 0;
}

const uint8_t* MoviePlayer::DecodeNextFrame(bool loop, int32_t* durationMs) {
  if (durationMs) *durationMs = 0;
  if (!state_) return nullptr;
  sState& s = *state_;

  bool atEnd = false;
  if (!s.packetPending) {
    bool rewound = false;
    for (;;) {
      av_packet_unref(s.packet);
      if (av_read_frame(s.format, s.packet) < 0) {
        if (loop && !rewound) {
          // One rewind per call: a stream without packets gives null instead of spinning.
          rewound = true;
          if (av_seek_frame(s.format, s.stream->index, 0, AVSEEK_FLAG_BACKWARD) < 0) {
            g_Logger.Printf("[Error] Cannot rewind video stream!\n");
            return nullptr;
          }
          avcodec_flush_buffers(s.codec);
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
    av_packet_unref(s.packet);
    if (!s.hasPicture) return nullptr;
    if (durationMs) *durationMs = FrameDuration(s);
    return s.picture;
  }

  if (atEnd) {
    if (loop) return nullptr;
    // Pictures the decoder still holds come out once the end is signalled.
    if (!s.draining) {
      avcodec_send_packet(s.codec, nullptr);
      s.draining = true;
    }
  } else if (s.packetPending) {
    const int sent = avcodec_send_packet(s.codec, s.packet);
    if (sent == 0) {
      s.decodedBytes += s.packet->size;
      s.packetPending = false;
      av_packet_unref(s.packet);
    } else if (sent != AVERROR(EAGAIN)) {
      s.packetPending = false;
      av_packet_unref(s.packet);
      g_Logger.Printf("Error while processing the data\n");
      return nullptr;
    }
  }

  const int received = avcodec_receive_frame(s.codec, s.frame);
  if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return nullptr;
  if (received < 0) {
    g_Logger.Printf("Error while processing the data\n");
    return nullptr;
  }
  if (s.frame->width <= 0 || s.frame->height <= 0 || s.frame->width > kMaxSide || s.frame->height > kMaxSide) {
    av_frame_unref(s.frame);
    return nullptr;
  }
  // Every frame comes out at the size of the load, tightly packed.
  s.scaler = sws_getCachedContext(s.scaler, s.frame->width, s.frame->height, AVPixelFormat(s.frame->format), width_,
                                  height_, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!s.scaler) {
    g_Logger.Printf("Error while calling sws_getContext\n");
    av_frame_unref(s.frame);
    return nullptr;
  }
  uint8_t* destination[4] = {s.picture, nullptr, nullptr, nullptr};
  const int destinationStride[4] = {width_ * 3, 0, 0, 0};
  sws_scale(s.scaler, s.frame->data, s.frame->linesize, 0, s.frame->height, destination, destinationStride);
  av_frame_unref(s.frame);
  s.hasPicture = true;
  if (durationMs) *durationMs = FrameDuration(s);
  return s.picture;
}

int32_t MoviePlayer::FrameDuration(const sState& s) {
  const AVRational base = s.codec->time_base;
  int64_t ms = 0;
  if (ValidRate(base)) {
    const int64_t ticks = s.codec->ticks_per_frame > 0 ? s.codec->ticks_per_frame : 1;
    ms = ticks * base.num * 1000 / base.den;
  } else {
    // No time base: the stream's frame rate.
    AVRational rate = s.stream->avg_frame_rate;
    if (!ValidRate(rate)) rate = s.stream->r_frame_rate;
    if (!ValidRate(rate)) rate = s.codec->framerate;
    if (ValidRate(rate)) ms = int64_t(rate.den) * 1000 / rate.num;
  }
  return ms > 0 && ms < INT32_MAX ? int32_t(ms) : 0;
}
