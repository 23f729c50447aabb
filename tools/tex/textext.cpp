/*
 * Reads a texture description line by line, paints it into memory and hands back finished files as
 * path and bytes, without writing to disk. ParseTextures holds the state that its local functions
 * share: the current image, the open texture, its sprites and the recorded icons. A "texture"
 * statement sets up a fresh image, the following statements go through paint, and "end" lets
 * finish encode the result. Painting works in coordinates from the top-left corner, while the
 * image keeps its rows bottom first, so pixel access flips y. The first error stops the parse, and
 * textures finished before it stay in the output.
 */
#include "textext.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace texw {
namespace {
struct Color {
  int r = 0, g = 0, b = 0, a = 255;
};

// Takes exactly eight hex digits, with no short form without alpha. strtoul stops at the first
// character that is no digit, so anything left at end refuses the word. "FF800040" becomes r 255,
// g 128, b 0, a 64.
bool ParseColor(const std::string& text, Color& c) {
  if (text.size() != 8) return false;
  char* end = nullptr;
  const unsigned long v = strtoul(text.c_str(), &end, 16);
  if (*end) return false;
  c.r = int(v >> 24 & 0xFF), c.g = int(v >> 16 & 0xFF), c.b = int(v >> 8 & 0xFF), c.a = int(v & 0xFF);
  return true;
}

// Paints over one pixel (y from the top as the image is seen).
void Blend(Image& image, int x, int y, const Color& c, int alpha) {
  if (x < 0 || y < 0 || x >= image.width || y >= image.height || alpha <= 0) return;
  // Row 0 of the image is the bottom one, so y from the top becomes height - 1 - y.
  uint8_t* p = image.At(x, image.height - 1 - y);
  const int a = alpha > 255 ? 255 : alpha;
  // Adding 127 before dividing by 255 rounds to the nearest value. White at alpha 128 over black
  // gives (255 * 128 + 127) / 255 = 128, and alpha 255 replaces the colour exactly.
  p[0] = uint8_t((c.r * a + p[0] * (255 - a) + 127) / 255);
  p[1] = uint8_t((c.g * a + p[1] * (255 - a) + 127) / 255);
  p[2] = uint8_t((c.b * a + p[2] * (255 - a) + 127) / 255);
  // Coverage adds up rather than being replaced: alpha 128 over an opaque pixel gives 128 + 127 =
  // 255, so opaque pixels stay opaque.
  p[3] = uint8_t(a + (p[3] * (255 - a) + 127) / 255);
}

// Mixes position and seed into a repeatable 32-bit value. Unsigned arithmetic wraps, so the same
// pixel and seed give the same noise on every platform, and no generator state depends on the
// order of painting.
uint32_t Hash(uint32_t x, uint32_t y, uint32_t seed) {
  uint32_t h = x * 374761393u + y * 668265263u + seed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}

int Clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

bool Int(std::istringstream& in, int& v) { return static_cast<bool>(in >> v); }

// A 3 x 5 pixel font: five rows of three bits, the top row first, the left
// pixel the highest bit.
struct Glyph {
  char c;
  uint8_t rows[5];
};
const Glyph kFont[] = {
    {'A', {2, 5, 7, 5, 5}}, {'B', {6, 5, 6, 5, 6}}, {'C', {3, 4, 4, 4, 3}}, {'D', {6, 5, 5, 5, 6}},
    {'E', {7, 4, 6, 4, 7}}, {'F', {7, 4, 6, 4, 4}}, {'G', {3, 4, 5, 5, 3}}, {'H', {5, 5, 7, 5, 5}},
    {'I', {7, 2, 2, 2, 7}}, {'J', {1, 1, 1, 5, 2}}, {'K', {5, 5, 6, 5, 5}}, {'L', {4, 4, 4, 4, 7}},
    {'M', {5, 7, 7, 5, 5}}, {'N', {6, 5, 5, 5, 5}}, {'O', {2, 5, 5, 5, 2}}, {'P', {6, 5, 6, 4, 4}},
    {'Q', {2, 5, 5, 6, 3}}, {'R', {6, 5, 6, 5, 5}}, {'S', {3, 4, 2, 1, 6}}, {'T', {7, 2, 2, 2, 2}},
    {'U', {5, 5, 5, 5, 7}}, {'V', {5, 5, 5, 5, 2}}, {'W', {5, 5, 7, 7, 5}}, {'X', {5, 5, 2, 5, 5}},
    {'Y', {5, 5, 2, 2, 2}}, {'Z', {7, 1, 2, 4, 7}}, {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}},
    {'2', {6, 1, 2, 4, 7}}, {'3', {6, 1, 2, 1, 6}}, {'4', {5, 5, 7, 1, 1}}, {'5', {7, 4, 6, 1, 6}},
    {'6', {3, 4, 7, 5, 7}}, {'7', {7, 1, 1, 2, 2}}, {'8', {7, 5, 7, 5, 7}}, {'9', {7, 5, 7, 1, 6}},
    {'+', {0, 2, 7, 2, 0}}, {'-', {0, 0, 7, 0, 0}}, {'!', {2, 2, 2, 0, 2}}, {'?', {6, 1, 2, 0, 2}},
};

// Searches the table in order and returns null for a character it lacks, lower-case letters among
// them; "text" turns that into an error.
const Glyph* FindGlyph(char c) {
  for (const Glyph& g : kFont)
    if (g.c == c) return &g;
  return nullptr;
}

// The w x h pixels at (x, y) from the top-left of an image, and back.
Image Crop(const Image& from, int x, int y, int w, int h) {
  Image out(w, h);
  // Both images store rows bottom first, so the lowest row of the rectangle is copied first. With
  // height 64, y 8 and h 16 the rows read are 40 to 55. Nothing is clipped here: the rectangle
  // must lie inside the image, which the "sprite" statement checks beforehand.
  for (int r = 0; r < h; ++r) memcpy(out.At(0, r), from.At(x, from.height - y - h + r), size_t(w) * 4);
  return out;
}
// The inverse of Crop, with the same row arithmetic. It overwrites pixels instead of blending,
// because the canvas already started as a copy of what lay beneath.
void Paste(const Image& part, int x, int y, Image& into) {
  for (int r = 0; r < part.height; ++r)
    memcpy(into.At(x, into.height - y - part.height + r), part.At(0, r), size_t(part.width) * 4);
}

// A sprite's name is looked up as a texture name: no '.', which would make
// it a file's, and nothing that needs escaping in the list.
bool SpriteName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
  return true;
}

// The whole word must be a finite number. Only the check uses the value; the pivot itself stays
// text and reaches the list exactly as it was written.
bool Number(const std::string& text) {
  char* end = nullptr;
  const double v = strtod(text.c_str(), &end);
  return !text.empty() && !*end && std::isfinite(v);
}

// Red and green as a unit vector (x, y) of two little-endian floats per
// pixel, rows bottom first; a zero vector stays zero.
std::vector<uint8_t> EncodeVectors(const Image& image) {
  std::vector<uint8_t> bytes;
  bytes.reserve(size_t(image.width) * image.height * 8);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* px = image.At(x, y);
      // Maps 0..255 to -1..1. Red 255 and green 255 give (1, 1), which the division by its length
      // turns into about (0.707, 0.707).
      float v[2] = {(float(px[0]) - 127.5f) / 127.5f, (float(px[1]) - 127.5f) / 127.5f};
      const float length = std::sqrt(v[0] * v[0] + v[1] * v[1]);
      for (float& f : v) {
        if (length > 0.0f) f /= length;
        uint32_t u = 0;
        // Copying the float's bits into an integer and shifting them out low byte first gives
        // little-endian output whatever the byte order of the machine.
        std::memcpy(&u, &f, 4);
        for (int k = 0; k < 4; ++k) bytes.push_back(uint8_t(u >> (8 * k)));
      }
    }
  return bytes;
}
}  // namespace

bool ParseTextures(const std::string& text, const std::string& fileName, std::vector<TextureDescription>& out,
                   std::string& error) {
  int line = 0;
  // Captures line by reference, so the message names the line being read at the time of the call.
  // It returns false so that callers can report and leave in one statement.
  auto fail = [&](const std::string& message) {
    error = fileName + ":" + std::to_string(line) + ": " + message;
    return false;
  };
  std::istringstream lines(text);
  std::string raw;
  bool open = false;
  std::string path, format;
  bool mips = false;
  Image image;
  // A sprite atlas: its list's path, its sprites, and while a sprite is
  // painted the whole sheet (image is then the sprite's own canvas).
  struct Sprite {
    std::string name, pivotX, pivotY;
    int x = 0, y = 0, w = 0, h = 0;
  };
  std::string atlasPath;
  std::vector<Sprite> sprites;
  bool inSprite = false;
  Image sheet;
  // Puts the painted canvas back into the sheet and makes the sheet the current image again. It
  // relies on sprites.back() being the sprite in progress, so it must run before another is added.
  // Without an open sprite it does nothing.
  auto closeSprite = [&]() {
    if (!inSprite) return;
    const Sprite& s = sprites.back();
    Paste(image, s.x, s.y, sheet);
    image = std::move(sheet);
    inSprite = false;
  };

  // Encodes the current image and appends it to the output, followed by the sprite list for an
  // atlas. closeSprite must have run first, or image would be just one sprite's canvas.
  auto finish = [&]() -> bool {
    std::vector<uint8_t> bytes;
    // Only the DDS formats take this chain; TGA, PNG and vec2f32 encode the base image alone, so
    // "mips" has no effect on them.
    const std::vector<Image> chain = mips ? MipChain(image) : std::vector<Image>{image};
    if (format == "dxt1")
      bytes = EncodeDDS({chain}, DDSFormat::DXT1);
    else if (format == "dxt3")
      bytes = EncodeDDS({chain}, DDSFormat::DXT3);
    else if (format == "dxt5")
      bytes = EncodeDDS({chain}, DDSFormat::DXT5);
    else if (format == "bgra")
      bytes = EncodeDDS({chain}, DDSFormat::BGRA);
    else if (format == "bgr")
      bytes = EncodeDDS({chain}, DDSFormat::BGR);
    else if (format == "l8")
      bytes = EncodeDDS({chain}, DDSFormat::L8);
    else if (format == "rgba")
      bytes = EncodeDDS({chain}, DDSFormat::RGBA_DX10);
    else if (format == "tga24")
      bytes = EncodeTGA(image, 24, false);
    else if (format == "tga32")
      bytes = EncodeTGA(image, 32, false);
    else if (format == "tga32rle")
      bytes = EncodeTGA(image, 32, true);
    else if (format == "png")
      bytes = EncodePNG(image, 3);
    else if (format == "vec2f32")
      bytes = EncodeVectors(image);
    else
      return fail("unknown format " + format);
    out.push_back({path, std::move(bytes)});
    if (!atlasPath.empty()) {
      // The sprite names go in unescaped, which works because SpriteName let through only letters,
      // digits, '_' and '-'.
      std::string list = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- Written by textool from " +
                         fileName +
                         "; x, y, w, h in pixels from the top-left, pivot in 0..1. -->\n<Atlas imagePath=\"" +
                         path + "\">\n";
      for (const Sprite& s : sprites)
        list += "  <sprite n=\"" + s.name + "\" x=\"" + std::to_string(s.x) + "\" y=\"" +
                std::to_string(s.y) + "\" w=\"" + std::to_string(s.w) + "\" h=\"" + std::to_string(s.h) +
                "\" pX=\"" + s.pivotX + "\" pY=\"" + s.pivotY + "\"/>\n";
      list += "</Atlas>\n";
      out.push_back({atlasPath, std::vector<uint8_t>(list.begin(), list.end())});
    }
    return true;
  };

  // Named drawings ("icon NAME" ... "endicon"), replayed by "draw NAME".
  std::vector<std::pair<std::string, std::vector<std::string>>> icons;
  // Points into the last element of icons while an icon is being recorded, and is null otherwise.
  // Growing icons could move that element, but "icon" is refused during a recording, so the
  // pointer holds until "endicon".
  std::vector<std::string>* recording = nullptr;
  int depth = 0;  // draws inside draws
  // A std::function rather than auto, because "draw" calls paint from within itself.
  std::function<bool(std::istringstream&, const std::string&)> paint;

  // Runs one painting statement on the current image; word is already taken from in, and the rest
  // of the line holds its arguments. Each branch reads and checks its arguments before it touches
  // a pixel.
  paint = [&](std::istringstream& in, const std::string& word) -> bool {
    std::string colorText, option;
    Color c;
    if (word == "draw") {
      std::string name;
      if (!(in >> name)) return fail("draw NAME");
      const std::vector<std::string>* body = nullptr;
      for (const auto& icon : icons)
        if (icon.first == name) body = &icon.second;
      if (!body) return fail("unknown icon " + name);
      // Stops an icon that draws itself, directly or through others: eight nested draws pass and
      // the ninth fails. The main loop resets depth for each statement.
      if (++depth > 8) return fail("icons drawn inside each other too deep");
      // Statements were stored unchecked, so a mistake inside an icon shows up only when it is
      // drawn, and the error names the line of the outermost "draw". It also means an icon may
      // draw one that is declared after it.
      for (const std::string& statement : *body) {
        std::istringstream inner(statement);
        std::string first;
        if (!(inner >> first)) continue;
        if (!paint(inner, first)) return false;
      }
      --depth;
    } else if (word == "fill") {
      if (!(in >> colorText) || !ParseColor(colorText, c)) return fail("fill C");
      // Builds a new image instead of blending, so C's alpha is stored as given, even 0. Inside a
      // sprite the size is that of its canvas, which keeps the fill within the sprite.
      image = Image(image.width, image.height,
                    uint32_t(c.r) << 24 | uint32_t(c.g) << 16 | uint32_t(c.b) << 8 | uint32_t(c.a));
    } else if (word == "gradient") {
      Color c2;
      std::string second;
      if (!(in >> colorText >> second) || !ParseColor(colorText, c) || !ParseColor(second, c2))
        return fail("gradient C1 C2");
      const bool horizontal = static_cast<bool>(in >> option) && option == "horizontal";
      for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
          // Dividing by the size less one makes the first row or column exactly C1 (t = 0) and the
          // last exactly C2 (t = 255). With five rows the middle one gets t = 2 * 255 / 4 = 127.
          // An image one pixel across has span 0 and takes C1.
          const int span = horizontal ? image.width - 1 : image.height - 1;
          const int at = horizontal ? x : y;
          const int t = span > 0 ? at * 255 / span : 0;
          const Color m{(c.r * (255 - t) + c2.r * t) / 255, (c.g * (255 - t) + c2.g * t) / 255,
                        (c.b * (255 - t) + c2.b * t) / 255, (c.a * (255 - t) + c2.a * t) / 255};
          Blend(image, x, y, m, m.a);
        }
    } else if (word == "directions") {
      int seed = 0;
      if (!(in >> option) || option != "seed" || !Int(in, seed)) return fail("directions seed S");
      for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
          // The hash divided by 2^32 is a fraction of a full turn, from 0 up to but not including
          // 1.
          const double turn = double(Hash(uint32_t(x), uint32_t(y), uint32_t(seed))) / 4294967296.0;
          uint8_t* px = image.At(x, image.height - 1 - y);
          // The cosine goes to red and the sine to green, in the range that EncodeVectors reads
          // back. A turn of 0 gives red 255 and green 128. Blue and alpha keep their values.
          px[0] = uint8_t(Clamp255(int(std::lround(127.5 + 127.5 * std::cos(turn * 6.283185307179586)))));
          px[1] = uint8_t(Clamp255(int(std::lround(127.5 + 127.5 * std::sin(turn * 6.283185307179586)))));
        }
    } else if (word == "noise") {
      int amount = 0, seed = 0;
      if (!Int(in, amount) || !(in >> option) || option != "seed" || !Int(in, seed))
        return fail("noise AMOUNT seed S");
      for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
          // AMOUNT 10 gives a remainder of 0..10 and so a change of -5..5; an odd amount reaches
          // one further up, as 5 gives -2..3. The same change goes to red, green and blue, and
          // alpha is left alone.
          const int d =
              int(Hash(uint32_t(x), uint32_t(y), uint32_t(seed)) % uint32_t(amount + 1)) - amount / 2;
          uint8_t* px = image.At(x, image.height - 1 - y);
          for (int k = 0; k < 3; ++k) px[k] = uint8_t(Clamp255(px[k] + d));
        }
    } else if (word == "bricks" || word == "grid") {
      int w = 0, h = 0, lineWidth = 0;
      if (!Int(in, w) || !Int(in, h) || !Int(in, lineWidth) || !(in >> colorText) ||
          !ParseColor(colorText, c) || w <= 0 || h <= 0)
        return fail(word + " W H LINE C");
      for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
          const int row = y / h;
          const int shift = word == "bricks" && (row & 1) ? w / 2 : 0;
          if (y % h < lineWidth || (x + shift) % w < lineWidth) Blend(image, x, y, c, c.a);
        }
    } else if (word == "planks") {
      int h = 0, lineWidth = 0;
      if (!Int(in, h) || !Int(in, lineWidth) || !(in >> colorText) || !ParseColor(colorText, c) || h <= 0)
        return fail("planks H LINE C");
      for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
          if (y % h < lineWidth) Blend(image, x, y, c, c.a);
    } else if (word == "checker") {
      int size = 0;
      if (!Int(in, size) || !(in >> colorText) || !ParseColor(colorText, c) || size <= 0)
        return fail("checker SIZE C");
      for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
          if (((x / size) + (y / size)) & 1) Blend(image, x, y, c, c.a);
    } else if (word == "rect") {
      int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
      if (!Int(in, x0) || !Int(in, y0) || !Int(in, x1) || !Int(in, y1) || !(in >> colorText) ||
          !ParseColor(colorText, c))
        return fail("rect X0 Y0 X1 Y1 C");
      // X1 and Y1 are exclusive, so rect 0 0 4 4 covers 16 pixels, and a rectangle whose end is
      // not past its start paints nothing.
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) Blend(image, x, y, c, c.a);
    } else if (word == "disc" || word == "ring") {
      int cx = 0, cy = 0, r = 0, width = 0;
      if (!Int(in, cx) || !Int(in, cy) || !Int(in, r) || (word == "ring" && !Int(in, width)) ||
          !(in >> colorText) || !ParseColor(colorText, c) || r <= 0)
        return fail(word + " X Y R" + (word == "ring" ? " WIDTH" : "") + " C");
      const bool soft = static_cast<bool>(in >> option) && option == "soft";
      // Both ends are included, so a disc of radius R is 2 * R + 1 pixels across, centred on the
      // middle of pixel (X, Y).
      for (int y = cy - r; y <= cy + r; ++y)
        for (int x = cx - r; x <= cx + r; ++x) {
          const int dx = x - cx, dy = y - cy;
          const int d2 = dx * dx + dy * dy;
          if (d2 > r * r) continue;
          // The hole leaves out its own rim: R 5 with WIDTH 2 keeps squared distances from 9 to
          // 25.
          if (word == "ring" && d2 < (r - width) * (r - width)) continue;
          int alpha = c.a;
          if (soft) {
            // Falls off with the squared distance: no square roots, the same bytes everywhere.
            alpha = c.a * (r * r - d2) / (r * r);
          }
          Blend(image, x, y, c, alpha);
        }
    } else if (word == "stripes") {
      int n = 0;
      if (!Int(in, n) || !(in >> colorText) || !ParseColor(colorText, c) || n <= 0)
        return fail("stripes N C");
      const bool diagonal = static_cast<bool>(in >> option) && option == "diagonal";
      // Width 64 with N 8 gives a period of 8: four pixels painted, four left. The period is at
      // least 2, since half of 1 would be 0 and paint nothing, so a very large N yields fewer
      // stripes than asked.
      const int period = image.width / n > 1 ? image.width / n : 2;
      for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
          if (((diagonal ? x + y : x) % period) < period / 2) Blend(image, x, y, c, c.a);
    } else if (word == "line") {
      int x0 = 0, y0 = 0, x1 = 0, y1 = 0, width = 0;
      if (!Int(in, x0) || !Int(in, y0) || !Int(in, x1) || !Int(in, y1) || !Int(in, width) ||
          !(in >> colorText) || !ParseColor(colorText, c) || width <= 0)
        return fail("line X0 Y0 X1 Y1 WIDTH C");
      // Pixel centres within WIDTH / 2 of the segment between the end pixels'
      // centres, in whole numbers at twice the scale.
      const int64_t ax = 2 * x0 + 1, ay = 2 * y0 + 1, dx = 2 * (x1 - x0), dy = 2 * (y1 - y0);
      const int64_t length2 = dx * dx + dy * dy, w2 = int64_t(width) * width;
      const int lo = width / 2 + 1;
      for (int y = std::min(y0, y1) - lo; y <= std::max(y0, y1) + lo; ++y)
        for (int x = std::min(x0, x1) - lo; x <= std::max(x0, x1) + lo; ++x) {
          const int64_t px = 2 * x + 1 - ax, py = 2 * y + 1 - ay;
          // The projection onto the segment, scaled by its squared length, picks the nearest part:
          // the start for t <= 0, the end for t >= length2, otherwise the inside. The two ends
          // therefore come out round, and a line whose ends coincide becomes a dot.
          const int64_t t = px * dx + py * dy;
          bool inside;
          if (t <= 0 || length2 == 0) {
            inside = px * px + py * py <= w2;
          } else if (t >= length2) {
            const int64_t qx = px - dx, qy = py - dy;
            inside = qx * qx + qy * qy <= w2;
          } else {
            const int64_t cross = px * dy - py * dx;
            inside = cross * cross <= w2 * length2;
          }
          if (inside) Blend(image, x, y, c, c.a);
        }
    } else if (word == "tri") {
      int v[6] = {};
      for (int& k : v)
        if (!Int(in, k)) return fail("tri X0 Y0 X1 Y1 X2 Y2 C");
      if (!(in >> colorText) || !ParseColor(colorText, c)) return fail("tri X0 Y0 X1 Y1 X2 Y2 C");
      // Corners are pixel corners; a pixel is in when its centre is.
      auto edge = [](int64_t ax, int64_t ay, int64_t bx, int64_t by, int64_t px, int64_t py) {
        // Twice the signed area of the triangle a, b, p: its sign tells on which side of the edge
        // a to b the point lies, and zero means on the edge's line.
        return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
      };
      const int minX = std::min({v[0], v[2], v[4]}), maxX = std::max({v[0], v[2], v[4]});
      const int minY = std::min({v[1], v[3], v[5]}), maxY = std::max({v[1], v[3], v[5]});
      for (int y = minY; y < maxY; ++y)
        for (int x = minX; x < maxX; ++x) {
          // Doubling puts corners on even and centres on odd numbers, so the test stays in whole
          // numbers.
          const int64_t px = 2 * x + 1, py = 2 * y + 1;
          const int64_t e0 = edge(2 * v[0], 2 * v[1], 2 * v[2], 2 * v[3], px, py);
          const int64_t e1 = edge(2 * v[2], 2 * v[3], 2 * v[4], 2 * v[5], px, py);
          const int64_t e2 = edge(2 * v[4], 2 * v[5], 2 * v[0], 2 * v[1], px, py);
          // Accepts all signs positive or all negative, so the corners may be given in either
          // turning direction. A centre exactly on an edge counts as inside, so two triangles
          // sharing that edge both paint it.
          if ((e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0)) Blend(image, x, y, c, c.a);
        }
    } else if (word == "text") {
      int x0 = 0, y0 = 0, scale = 0;
      std::string letters;
      if (!Int(in, x0) || !Int(in, y0) || !Int(in, scale) || !(in >> colorText) || !ParseColor(colorText, c) ||
          !(in >> letters) || scale <= 0 || scale > 64)
        return fail("text X Y SCALE C LETTERS");
      int at = x0;
      // LETTERS is read as one word, so it cannot hold a space. Glyphs before an unknown letter
      // are already painted when the error is returned.
      for (char ch : letters) {
        const Glyph* g = FindGlyph(ch);
        if (!g) return fail(std::string("no letter ") + ch);
        for (int row = 0; row < 5; ++row)
          for (int col = 0; col < 3; ++col)
            if (g->rows[row] >> (2 - col) & 1)
              for (int sy = 0; sy < scale; ++sy)
                for (int sx = 0; sx < scale; ++sx) Blend(image, at + col * scale + sx, y0 + row * scale + sy, c, c.a);
        // Three columns of dots and one empty column between letters.
        at += 4 * scale;
      }
    } else {
      return fail("unknown statement " + word);
    }
    return true;
  };

  while (std::getline(lines, raw)) {
    ++line;
    // The comment is cut off before anything else is looked at, so a '#' inside a quoted path
    // would end the line too.
    const size_t hash = raw.find('#');
    const std::string body = hash == std::string::npos ? raw : raw.substr(0, hash);
    std::istringstream in(body);
    std::string word;
    if (!(in >> word)) continue;
    // Comes before the other statements, so that painting statements are stored here instead of
    // being refused as outside a texture. Statements that would change the parser's state cannot
    // be recorded.
    if (recording) {
      if (word == "endicon")
        recording = nullptr;
      else if (word == "icon" || word == "texture" || word == "end" || word == "sprite")
        return fail(word + " inside an icon");
      else
        recording->push_back(body);
      continue;
    }
    if (word == "icon") {
      std::string name;
      if (open) return fail("icon inside a texture");
      if (!(in >> name)) return fail("icon NAME");
      for (const auto& icon : icons)
        if (icon.first == name) return fail("icon " + name + " twice");
      icons.emplace_back(name, std::vector<std::string>());
      recording = &icons.back().second;
      continue;
    }
    if (word == "texture") {
      if (open) return fail("texture inside a texture");
      std::string quoted, key;
      int w = 0, h = 0;
      // The path is read as one word, so it cannot contain spaces; a length of at least 3 means
      // one character or more between the quotes.
      if (!(in >> quoted) || quoted.size() < 3 || quoted.front() != '"' || quoted.back() != '"')
        return fail("texture needs a quoted path");
      path = quoted.substr(1, quoted.size() - 2);
      // The atlas state belongs to one texture. Left over from an earlier one, it would make
      // finish write a second list.
      atlasPath.clear();
      sprites.clear();
      if (!(in >> key) || key != "size" || !Int(in, w) || !Int(in, h) || w <= 0 || h <= 0 || w > 4096 ||
          h > 4096)
        return fail("texture needs size W H");
      // The format is only stored here. An unknown one is reported by finish, with the line of
      // "end".
      if (!(in >> key) || key != "format" || !(in >> format)) return fail("texture needs format F");
      mips = false;
      while (in >> key) {
        if (key == "mips") {
          mips = true;
        } else if (key == "atlas") {
          if (!(in >> quoted) || quoted.size() < 3 || quoted.front() != '"' || quoted.back() != '"')
            return fail("atlas needs a quoted path");
          atlasPath = quoted.substr(1, quoted.size() - 2);
        } else {
          return fail("unknown texture option " + key);
        }
      }
      // Opaque black, packed as RRGGBBAA like the colours of "fill".
      image = Image(w, h, 0x000000FF);
      open = true;
      continue;
    }
    if (!open) return fail(word + " outside a texture");
    if (word == "sprite") {
      if (atlasPath.empty()) return fail("sprite in a texture without atlas");
      // Must come before the checks below, which measure against image: it has to be the whole
      // sheet again, not the previous sprite's canvas.
      closeSprite();
      Sprite s;
      std::string key;
      if (!(in >> s.name) || !Int(in, s.x) || !Int(in, s.y) || !Int(in, s.w) || !Int(in, s.h))
        return fail("sprite NAME X Y W H [pivot PX PY]");
      s.pivotX = s.pivotY = "0.5";
      if (in >> key &&
          (key != "pivot" || !(in >> s.pivotX >> s.pivotY) || !Number(s.pivotX) || !Number(s.pivotY)))
        return fail("sprite NAME X Y W H [pivot PX PY]");
      if (!SpriteName(s.name)) return fail("sprite names are letters, digits, '_' and '-': " + s.name);
      for (const Sprite& other : sprites)
        if (other.name == s.name) return fail("sprite " + s.name + " twice");
      if (s.x < 0 || s.y < 0 || s.w <= 0 || s.h <= 0 || s.x + s.w > image.width || s.y + s.h > image.height)
        return fail("sprite " + s.name + " outside the image");
      // A compressed block holding two sprites would blend one into the other.
      const bool blocks = format == "dxt1" || format == "dxt3" || format == "dxt5";
      // ORing the values tests them all for multiples of 4 at once: an x of 6 leaves bit 2 set and
      // is refused. The image height counts too, because y runs from the top while rows are stored
      // from the bottom, and both line up with the blocks only if the height is a multiple of 4.
      if (blocks && ((s.x | s.y | s.w | s.h | image.height) & 3))
        return fail("sprite " + s.name + " not on 4-pixel blocks");
      sprites.push_back(s);
      sheet = std::move(image);
      // The canvas starts with what the sheet already shows there, so painting done before the
      // first sprite serves as a common background. Its own size makes Blend clip at the sprite's
      // edges.
      image = Crop(sheet, s.x, s.y, s.w, s.h);
      inSprite = true;
      continue;
    }
    if (word == "end") {
      // The last sprite has no successor to close it, so its canvas is pasted here, before finish
      // encodes the sheet.
      closeSprite();
      if (!finish()) return false;
      open = false;
      continue;
    }
    depth = 0;
    if (!paint(in, word)) return false;
  }
  // The text may not stop in the middle of an icon or a texture; without these checks an
  // unfinished texture would just be missing from the output.
  if (recording) return fail("icon without endicon");
  if (open) return fail("texture without end");
  return true;
}

bool ParseTextureFile(const std::string& path, std::vector<TextureDescription>& out, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": cannot read";
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  const size_t slash = path.rfind('/');
  // Only the file's own name is passed on, so error messages and the comment in a sprite list do
  // not depend on the folder the description was read from.
  return ParseTextures(text.str(), slash == std::string::npos ? path : path.substr(slash + 1), out, error);
}

}  // namespace texw
