/*
 * Writes a Theora logo film, a FLAC tone and a file of pseudo-random bytes. The two media writers
 * share Output and must follow its order: Open allocates, the caller fills in the codec settings,
 * Start opens the encoder and writes the header, Encode runs once per frame, and Finish drains the
 * encoder and ends the file. The logo's parts are drawn once as coverage layers; DrawFrame then
 * blends them for every frame, and WriteLogo converts the result to planar YUV. A failure ends the
 * job with false, and what was already written stays on disk.
 */
#include "moviewriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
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

  // Works at any stage of setup, since FFmpeg's free functions accept pointers that are still
  // null. The file has to be closed before the format context that holds its handle is freed. The
  // stream belongs to that context and goes with it.
  ~Output() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    if (format) {
      if (format->pb) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }

  // The muxer is chosen by name, so the file extension plays no part. Nothing is created on disk
  // until Start.
  bool Open(const std::string& path, const char* encoderName, std::string& error) {
    if (avformat_alloc_output_context2(&format, nullptr, "ogg", path.c_str()) < 0 || !format) {
      error = "no Ogg muxer";
      return false;
    }
    // Bit-exact mode keeps version strings and random stream serials out of the file, so repeated
    // runs can match byte for byte.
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
    // Such a format wants the codec headers in the encoder's extradata instead of in the packets.
    // The flag only works if set before the encoder is opened.
    if (format->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    return true;
  }

  bool Start(const std::string& path, std::string& error) {
    // Opening comes before copying the parameters, because it produces the extradata that the
    // muxer needs for the file header.
    int r = avcodec_open2(codec, codec->codec, nullptr);
    if (r < 0) {
      error = "cannot open the encoder: " + AvError(r);
      return false;
    }
    avcodec_parameters_from_context(stream->codecpar, codec);
    // Only a request: writing the header may choose another time base, which is why Encode
    // rescales every packet.
    stream->time_base = codec->time_base;
    if ((r = avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0) {
      error = "cannot write " + path + ": " + AvError(r);
      return false;
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "fflags", "+bitexact", 0);
    r = avformat_write_header(format, &options);
    // Freed before the result is tested, so the failing path releases it as well.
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
    // Encoders may hold frames back, so one input can yield no packet or several.
    while ((r = avcodec_receive_packet(codec, packet)) == 0) {
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      // This call takes over the packet's data and leaves it blank, so the same packet can serve
      // the next round.
      if ((r = av_interleaved_write_frame(format, packet)) < 0) {
        error = "writing failed: " + AvError(r);
        return false;
      }
    }
    // EAGAIN means the encoder wants another frame, EOF that it is drained; both are normal ends
    // of the loop.
    return r == AVERROR(EAGAIN) || r == AVERROR_EOF;
  }

  // The null frame brings out packets the encoder still holds, and they must be written before the
  // trailer. After that it accepts no more frames, so this is called once, at the end.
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

namespace {
// ---------------------------------------------------------------------------
// The logo picture: the game's mark (a bracken frond in a ring), its name in
// block letters and the studio's name below, drawn as coverage maps once and
// faded and lit per frame. Only arithmetic and square roots, so every
// machine draws the same bytes.
// ---------------------------------------------------------------------------
struct Rgb {
  // Components run from 0 to 255 but stay in double, so repeated mixing rounds only once, in Byte.
  double r, g, b;
};
constexpr Rgb kBackgroundTop = {20, 27, 24};
constexpr Rgb kBackgroundBottom = {9, 11, 11};
constexpr Rgb kRust = {196, 112, 44};
constexpr Rgb kParchment = {232, 222, 196};
constexpr Rgb kGrey = {150, 148, 138};
constexpr int kTitleScale = 6, kTitleTop = 196;

// 5 x 7 block letters, one row per byte, bit 4 the left column.
struct Glyph {
  char c;
  uint8_t rows[7];
};
constexpr Glyph kGlyphs[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
};

// Null for a character without a glyph, such as the space; DrawText then leaves a gap.
const Glyph* FindGlyph(char c) {
  for (const Glyph& g : kGlyphs)
    if (g.c == c) return &g;
  return nullptr;
}

// Coverage (0..1) of one layer, one value per pixel.
using Coverage = std::vector<float>;

// Block letters at a whole-pixel scale: cells fall on pixels, so no smoothing.
int TextWidth(const char* text, int scale) {
  const int n = int(std::string(text).size());
  // A letter advances six cells, five drawn and one blank, and the blank after the last is not
  // counted. "BRACKENMOOR 2" has 13 characters, so at scale 6 it is (13 * 6 - 1) * 6 = 462 pixels
  // wide.
  return n > 0 ? (n * 6 - 1) * scale : 0;
}
void DrawText(Coverage& layer, const char* text, int left, int top, int scale) {
  for (int i = 0; text[i]; ++i) {
    const Glyph* g = FindGlyph(text[i]);
    if (!g) continue;
    // Placed by the character's index, so a skipped one still takes up its width.
    const int x0 = left + i * 6 * scale;
    for (int row = 0; row < 7; ++row)
      for (int col = 0; col < 5; ++col) {
        if (!(g->rows[row] & (0x10 >> col))) continue;
        // Each set cell becomes a square of scale by scale pixels, clipped at the picture's edges.
        for (int y = top + row * scale; y < top + (row + 1) * scale; ++y)
          for (int x = x0 + col * scale; x < x0 + (col + 1) * scale; ++x)
            if (x >= 0 && y >= 0 && x < kLogoWidth && y < kLogoHeight) layer[size_t(y) * kLogoWidth + x] = 1.0f;
      }
  }
}

// Distance from p to the segment a-b.
double SegmentDistance(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  const double len2 = dx * dx + dy * dy;
  // How far along the segment the nearest point lies. A segment of no length uses 0, which gives
  // the distance to a.
  double t = len2 > 0.0 ? ((px - ax) * dx + (py - ay) * dy) / len2 : 0.0;
  // Clamping makes the ends round: for a = (0, 0), b = (2, 0) and p = (5, 4), t drops from 2.5 to
  // 1 and the distance is 5, measured from b.
  t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
  const double ex = px - (ax + t * dx), ey = py - (ay + t * dy);
  return std::sqrt(ex * ex + ey * ey);
}

// The mark in unit coordinates (y up): a ring, and inside it a frond: a stem
// leaning right and pairs of leaflets that shorten towards the tip.
bool InMark(double x, double y) {
  const double r = std::sqrt(x * x + y * y);
  if (r > 0.86 && r < 1.0) return true;
  // Everything else from the ring's inner edge outwards is empty, so the frond cannot poke through
  // the ring.
  if (r >= 0.86) return false;
  // The stem: three straight pieces bending right near the top.
  const double stem[4][2] = {{-0.05, -0.72}, {0.0, -0.1}, {0.08, 0.4}, {0.22, 0.7}};
  for (int i = 0; i < 3; ++i)
    if (SegmentDistance(x, y, stem[i][0], stem[i][1], stem[i + 1][0], stem[i + 1][1]) < 0.035) return true;
  // Leaflets: capsules from the stem outwards and up, seven pairs.
  for (int k = 0; k < 7; ++k) {
    const double t = 0.08 + 0.12 * k;  // height along the stem, 0 bottom, 1 tip
    // A parabola that meets both ends of the stem: t = 0 gives (-0.05, -0.72) and t = 1 gives
    // (0.22, 0.7). Leaflets start on it and so follow the bend.
    const double sy = -0.72 + t * 1.42, sx = -0.05 + t * t * 0.27;
    // From the first pair to the seventh the length falls from 0.52 to about 0.18 and the
    // half-width from 0.065 to about 0.034.
    const double length = 0.52 * (1.0 - 0.11 * k), width = 0.065 * (1.0 - 0.08 * k);
    for (int side = -1; side <= 1; side += 2) {
      const double ex = sx + side * length * 0.87, ey = sy + length * 0.42;
      if (SegmentDistance(x, y, sx, sy, ex, ey) < width) return true;
    }
  }
  return false;
}

// The mark centred at (cx, cy) with this radius, four by four samples a pixel.
void DrawMark(Coverage& layer, int cx, int cy, int radius) {
  for (int y = cy - radius - 1; y <= cy + radius + 1; ++y)
    for (int x = cx - radius - 1; x <= cx + radius + 1; ++x) {
      if (x < 0 || y < 0 || x >= kLogoWidth || y >= kLogoHeight) continue;
      int inside = 0;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) {
          // Samples sit at 1/8, 3/8, 5/8 and 7/8 of the pixel, then are scaled so that the radius
          // becomes 1.
          const double ux = (x + (sx + 0.5) / 4.0 - cx) / radius;
          // The minus sign turns picture rows, which grow downwards, into the mark's upward y.
          const double uy = -(y + (sy + 0.5) / 4.0 - cy) / radius;
          if (InMark(ux, uy)) ++inside;
        }
      // Coverage moves in steps of 1/16, which smooths the edges: 8 samples inside give 0.5.
      layer[size_t(y) * kLogoWidth + x] = float(inside / 16.0);
    }
}

struct LogoLayers {
  Coverage mark, title, two, studio;
};

// Each part has a layer of its own because DrawFrame gives each a different colour, and the light
// falls only on the title and the 2.
LogoLayers DrawLayers() {
  const size_t n = size_t(kLogoWidth) * kLogoHeight;
  LogoLayers l{Coverage(n, 0.0f), Coverage(n, 0.0f), Coverage(n, 0.0f), Coverage(n, 0.0f)};
  DrawMark(l.mark, kLogoWidth / 2, 104, 64);
  // "BRACKENMOOR 2": the name in parchment, the 2 in the mark's rust.
  const int titleLeft = (kLogoWidth - TextWidth("BRACKENMOOR 2", kTitleScale)) / 2;
  DrawText(l.title, "BRACKENMOOR", titleLeft, kTitleTop, kTitleScale);
  // The 2 is the thirteenth character, so it starts 12 * 6 * 6 = 432 pixels in. That is its place
  // in the full string, which is what titleLeft centres.
  DrawText(l.two, "2", titleLeft + 12 * 6 * kTitleScale, kTitleTop, kTitleScale);
  const int studioScale = 2;
  DrawText(l.studio, "CORVELLAN WORKS", (kLogoWidth - TextWidth("CORVELLAN WORKS", studioScale)) / 2, 270,
           studioScale);
  return l;
}

Rgb Mix(const Rgb& a, const Rgb& b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Clamps before the conversion: 260 becomes 255, where a plain cast to eight bits would wrap to 4.
uint8_t Byte(double v) { return uint8_t(v < 0.0 ? 0 : (v > 255.0 ? 255 : std::lround(v))); }

// One frame in RGB: faded in over the first second, out over the last 0.8 s;
// in between a light sweeps across the name, so no frame repeats the one
// before (an unchanged frame is dropped from the file).
void DrawFrame(const LogoLayers& l, int frame, std::vector<Rgb>& out) {
  constexpr int kFadeIn = 10, kFadeOut = 8;
  double alpha = 1.0;
  // Frame 0 gets 1/11 and frame 9 gets 10/11, so full strength starts at frame 10. Only the layers
  // fade; the background stays as it is.
  if (frame < kFadeIn) alpha = double(frame + 1) / (kFadeIn + 1);
  // The mirror image: the first fading frame has 8/9 and the last 1/9, so some of the logo is left
  // even there.
  if (frame >= kLogoFrames - kFadeOut) alpha = double(kLogoFrames - frame) / (kFadeOut + 1);
  const int holdFrames = kLogoFrames - kFadeIn - kFadeOut;
  // From the name's first letter to its last, always on some of it.
  const double titleWidth = TextWidth("BRACKENMOOR 2", kTitleScale);
  const double titleLeft = (kLogoWidth - titleWidth) / 2.0;
  // Moves in equal steps from the left edge to the right edge of the name. The divisor needs at
  // least two hold frames, so kLogoFrames must be 20 or more. During the fades, -1000 puts the
  // light far outside the picture.
  const double sweep = frame >= kFadeIn && frame < kLogoFrames - kFadeOut
                           ? titleLeft + (frame - kFadeIn) * titleWidth / (holdFrames - 1)
                           : -1000.0;
  for (int y = 0; y < kLogoHeight; ++y) {
    const Rgb background = Mix(kBackgroundTop, kBackgroundBottom, double(y) / (kLogoHeight - 1));
    for (int x = 0; x < kLogoWidth; ++x) {
      const size_t i = size_t(y) * kLogoWidth + x;
      Rgb c = background;
      c = Mix(c, kRust, l.mark[i] * alpha);
      // Adding half the row offset slants the band: ten rows further down its centre lies five
      // pixels further left.
      const double d = std::fabs(x + (y - kTitleTop) * 0.5 - sweep);
      const double light = d < 48.0 ? 0.22 * (1.0 - d / 48.0) : 0.0;
      // Dividing by the peak value turns the light into a mixing weight: 1 at the centre of the
      // band, 0.5 at 24 pixels and 0 from 48 on.
      const Rgb lit = Mix(kParchment, Rgb{255, 250, 236}, light / 0.22);
      c = Mix(c, lit, l.title[i] * alpha);
      c = Mix(c, Mix(kRust, Rgb{240, 150, 70}, light / 0.22), l.two[i] * alpha);
      c = Mix(c, kGrey, l.studio[i] * alpha);
      out[i] = c;
    }
  }
}

// Studio-range BT.601.
uint8_t LumaOf(const Rgb& c) { return Byte(16.0 + (65.481 * c.r + 128.553 * c.g + 24.966 * c.b) / 255.0); }
// The three factors sum to zero here and in CrOf, so any grey gives 128. Pure red gives Cb 90 and
// Cr 240.
uint8_t CbOf(const Rgb& c) { return Byte(128.0 + (-37.797 * c.r - 74.203 * c.g + 112.0 * c.b) / 255.0); }
uint8_t CrOf(const Rgb& c) { return Byte(128.0 + (112.0 * c.r - 93.786 * c.g - 18.214 * c.b) / 255.0); }
}  // namespace

bool WriteLogo(const std::string& path, std::string& error) {
  Output out;
  if (!out.Open(path, "libtheora", error)) return false;
  AVCodecContext* c = out.codec;
  c->width = kLogoWidth;
  c->height = kLogoHeight;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  // One tick is one frame, so the frame number serves directly as the timestamp below.
  c->time_base = AVRational{1, kLogoFps};
  c->framerate = AVRational{kLogoFps, 1};
  // Allows at most one second between key frames.
  c->gop_size = kLogoFps;
  // Asks for constant quality instead of a bit rate; global_quality is in lambda units, hence the
  // factor.
  c->flags |= AV_CODEC_FLAG_QSCALE;
  c->global_quality = FF_QP2LAMBDA * 8;
  if (!out.Start(path, error)) return false;

  AVFrame* f = out.frame;
  f->format = c->pix_fmt;
  f->width = c->width;
  f->height = c->height;
  // The buffer's size follows from the format, width and height, so these are set first.
  if (av_frame_get_buffer(f, 0) < 0) {
    error = "out of memory";
    return false;
  }
  const LogoLayers layers = DrawLayers();
  std::vector<Rgb> rgb(size_t(kLogoWidth) * kLogoHeight);
  for (int i = 0; i < kLogoFrames; ++i) {
    // The encoder may still refer to the last picture's buffer. This gives the frame a buffer of
    // its own if so, and must come before any pixel is written.
    if (av_frame_make_writable(f) < 0) {
      error = "out of memory";
      return false;
    }
    DrawFrame(layers, i, rgb);
    for (int y = 0; y < kLogoHeight; ++y)
      for (int x = 0; x < kLogoWidth; ++x) f->data[0][y * f->linesize[0] + x] = LumaOf(rgb[size_t(y) * kLogoWidth + x]);
    // Chroma of each 2 x 2 block's mean colour.
    for (int y = 0; y < kLogoHeight / 2; ++y)
      for (int x = 0; x < kLogoWidth / 2; ++x) {
        Rgb m = {0, 0, 0};
        for (int k = 0; k < 4; ++k) {
          // k / 2 picks the row and k % 2 the column, so k = 2 is the lower left pixel. Chroma has
          // half the size both ways, which calls for an even width and height.
          const Rgb& p = rgb[size_t(y * 2 + k / 2) * kLogoWidth + x * 2 + k % 2];
          m = {m.r + p.r * 0.25, m.g + p.g * 0.25, m.b + p.b * 0.25};
        }
        f->data[1][y * f->linesize[1] + x] = CbOf(m);
        f->data[2][y * f->linesize[2] + x] = CrOf(m);
      }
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
  // One tick is one sample, so each block's timestamp is the number of its first sample.
  c->time_base = AVRational{1, kRate};
  if (!out.Start(path, error)) return false;

  // The encoder sets its block size when it is opened, so this is read after Start. Zero means it
  // has no fixed size, and 1024 is used.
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
    // The last block holds only what remains: with blocks of 1024, 21 full ones leave 546 samples.
    // The buffer was sized for a full block, so a shorter one fits.
    const int n = kRate - start < frameSize ? kRate - start : frameSize;
    f->nb_samples = n;
    int16_t* samples = reinterpret_cast<int16_t*>(f->data[0]);
    // The phase is computed from start + i, so the tone runs on across blocks without a jump.
    for (int i = 0; i < n; ++i)
      samples[i] = int16_t(std::lround(8000.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * (start + i) / kRate)));
    f->pts = start;
    if (!out.Encode(f, error)) return false;
  }
  return out.Finish(error);
}

bool WriteGarbage(const std::string& path, std::string& error) {
  std::vector<uint8_t> bytes(4096);
  // A fixed start value gives the same bytes on every run.
  uint32_t state = 0x2545F491u;
  for (uint8_t& b : bytes) {
    state = state * 1664525u + 1013904223u;
    // Takes the top byte, because the low bits of such a generator repeat after short cycles.
    b = uint8_t(state >> 24);
  }
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) {
    error = "cannot write " + path;
    return false;
  }
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose is tested first so that the file is closed even after a short write, and so that a
  // failed flush counts as an error.
  if (fclose(file) != 0 || !ok) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}
}  // namespace moview
