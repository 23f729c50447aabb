#include "moviewriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace moview {
namespace {
std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof(text));
  return text;
}

// One output file with one stream; everything freed by the destructor.
struct Output {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;

  ~Output() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    if (format) {
      if (format->pb) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }

  bool Open(const std::string& path, const char* encoderName, std::string& error) {
    if (avformat_alloc_output_context2(&format, nullptr, "ogg", path.c_str()) < 0 || !format) {
      error = "no Ogg muxer";
      return false;
    }
    format->flags |= AVFMT_FLAG_BITEXACT;
    const AVCodec* encoder = avcodec_find_encoder_by_name(encoderName);
    if (!encoder) {
      error = std::string("no encoder ") + encoderName;
      return false;
    }
    stream = avformat_new_stream(format, nullptr);
    codec = avcodec_alloc_context3(encoder);
    packet = av_packet_alloc();
    frame = av_frame_alloc();
    if (!stream || !codec || !packet || !frame) {
      error = "out of memory";
      return false;
    }
    codec->flags |= AV_CODEC_FLAG_BITEXACT;
    if (format->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    return true;
  }

  bool Start(const std::string& path, std::string& error) {
    int r = avcodec_open2(codec, codec->codec, nullptr);
    if (r < 0) {
      error = "cannot open the encoder: " + AvError(r);
      return false;
    }
    avcodec_parameters_from_context(stream->codecpar, codec);
    stream->time_base = codec->time_base;
    if ((r = avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0) {
      error = "cannot write " + path + ": " + AvError(r);
      return false;
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "fflags", "+bitexact", 0);
    r = avformat_write_header(format, &options);
    av_dict_free(&options);
    if (r < 0) {
      error = "cannot write the header: " + AvError(r);
      return false;
    }
    return true;
  }

  // Encodes one frame (null: the end) and writes what comes out.
  bool Encode(AVFrame* input, std::string& error) {
    int r = avcodec_send_frame(codec, input);
    if (r < 0) {
      error = "encoding failed: " + AvError(r);
      return false;
    }
    while ((r = avcodec_receive_packet(codec, packet)) == 0) {
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      if ((r = av_interleaved_write_frame(format, packet)) < 0) {
        error = "writing failed: " + AvError(r);
        return false;
      }
    }
    return r == AVERROR(EAGAIN) || r == AVERROR_EOF;
  }

  bool Finish(std::string& error) {
    if (!Encode(nullptr, error)) return false;
    const int r = av_write_trailer(format);
    if (r < 0) {
      error = "cannot finish the file: " + AvError(r);
      return false;
    }
    return true;
  }
};
}  // namespace

bool WriteLogo(const std::string& path, std::string& error) {
  constexpr int kMarkerSize = 8;
  Output out;
  if (!out.Open(path, "libtheora", error)) return false;
  AVCodecContext* c = out.codec;
  c->width = kLogoWidth;
  c->height = kLogoHeight;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->time_base = AVRational{1, kLogoFps};
  c->framerate = AVRational{kLogoFps, 1};
  c->gop_size = kLogoFps;
  c->flags |= AV_CODEC_FLAG_QSCALE;
  c->global_quality = FF_QP2LAMBDA * 8;
  if (!out.Start(path, error)) return false;

  AVFrame* f = out.frame;
  f->format = c->pix_fmt;
  f->width = c->width;
  f->height = c->height;
  if (av_frame_get_buffer(f, 0) < 0) {
    error = "out of memory";
    return false;
  }
  for (int i = 0; i < kLogoFrames; ++i) {
    if (av_frame_make_writable(f) < 0) {
      error = "out of memory";
      return false;
    }
    // Red, then green, in studio-range YCbCr.
    const bool red = i < kLogoFrames / 2;
    const uint8_t y = red ? 81 : 145, u = red ? 90 : 54, v = red ? 240 : 34;
    for (int row = 0; row < f->height; ++row)
      for (int x = 0; x < f->width; ++x) f->data[0][row * f->linesize[0] + x] = y;
    for (int row = 0; row < f->height / 2; ++row)
      for (int x = 0; x < f->width / 2; ++x) {
        f->data[1][row * f->linesize[1] + x] = u;
        f->data[2][row * f->linesize[2] + x] = v;
      }
    // A light square walks along the top edge, so that no frame repeats the
    // one before (an unchanged frame is dropped from the file).
    for (int row = 0; row < kMarkerSize; ++row)
      for (int x = 0; x < kMarkerSize; ++x) f->data[0][row * f->linesize[0] + i * 2 + x] = 235;
    f->pts = i;
    if (!out.Encode(f, error)) return false;
  }
  return out.Finish(error);
}

bool WriteAudioOnly(const std::string& path, std::string& error) {
  constexpr int kRate = 22050;
  Output out;
  if (!out.Open(path, "flac", error)) return false;
  AVCodecContext* c = out.codec;
  c->sample_fmt = AV_SAMPLE_FMT_S16;
  c->sample_rate = kRate;
  av_channel_layout_default(&c->ch_layout, 1);
  c->time_base = AVRational{1, kRate};
  if (!out.Start(path, error)) return false;

  const int frameSize = c->frame_size > 0 ? c->frame_size : 1024;
  AVFrame* f = out.frame;
  f->format = c->sample_fmt;
  f->nb_samples = frameSize;
  f->sample_rate = kRate;
  av_channel_layout_copy(&f->ch_layout, &c->ch_layout);
  if (av_frame_get_buffer(f, 0) < 0) {
    error = "out of memory";
    return false;
  }
  // One second of a 440 Hz tone.
  for (int start = 0; start < kRate; start += frameSize) {
    if (av_frame_make_writable(f) < 0) {
      error = "out of memory";
      return false;
    }
    const int n = kRate - start < frameSize ? kRate - start : frameSize;
    f->nb_samples = n;
    int16_t* samples = reinterpret_cast<int16_t*>(f->data[0]);
    for (int i = 0; i < n; ++i)
      samples[i] = int16_t(std::lround(8000.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * (start + i) / kRate)));
    f->pts = start;
    if (!out.Encode(f, error)) return false;
  }
  return out.Finish(error);
}

bool WriteGarbage(const std::string& path, std::string& error) {
  std::vector<uint8_t> bytes(4096);
  uint32_t state = 0x2545F491u;
  for (uint8_t& b : bytes) {
    state = state * 1664525u + 1013904223u;
    b = uint8_t(state >> 24);
  }
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) {
    error = "cannot write " + path;
    return false;
  }
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (fclose(file) != 0 || !ok) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}
}  // namespace moview
