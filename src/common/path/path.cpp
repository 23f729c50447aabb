/*
 * Edits, walks, saves and transmits point paths. Step moves the walker's cursor (currentIndex,
 * direction, remainingWait), while GetPointAhead and GetRemainingLength look forward from it
 * without changing it. The editing and loading methods keep waits as long as points and the cursor
 * at or below the count, because Step indexes both arrays with it. XML carries points and waits.
 * The bit form carries positions alone, either quantised per axis or as runs of points sharing a
 * grid cell. Its field widths come from the map size, so Write and Read must be given the same
 * sizes.
 */
#include "common/path/path.h"

#include <tinyxml2.h>

#include <climits>
#include <cmath>
#include <cstdio>

#include "core/log.h"
#include "core/networkprotocol/bitpacker.h"

namespace {
// The next constant is the reciprocal of this one (1 / 0.7649 = 1.30736). Encoding and decoding
// use both, so they have to change together, and on both ends of the connection.
constexpr float kCellSize = 0.7649f;
constexpr float kCellsPerMetre = 1.3073604f;
constexpr int32_t kMaxCellIndex = 167;
constexpr float kMaxHeight = 1.2f;
// 600 steps over 1.2 m make 2 mm each; the top value 600 must fit kHeightBits, which reaches 1023.
constexpr int32_t kHeightSteps = 600;
constexpr int32_t kHeightBits = 10;
constexpr int32_t kInCellBits = 8;
constexpr int32_t kStepCodeBits = 3;
// Larger maps would need more than 32 bits per quantised coordinate.
constexpr float kMaxMapSize = 1.0e6f;

// floor(log2(n)) + 1, and 1 for 0.
int32_t BitsFor(uint32_t n) {
  // The bound of 32 comes first because shifting a 32-bit value by 32 is undefined. For 168, 168
  // >> 7 is 1 and 168 >> 8 is 0, so the result is 8.
  int32_t bits = 1;
  while (bits < 32 && (n >> bits) != 0) ++bits;
  return bits;
}

// v + 0.5 with the fraction dropped (v is never negative here).
uint32_t RoundDown(float v) { return uint32_t(v + 0.5f); }

// Fractions pass through here before scaling, so a position off the map is sent as the edge value
// and stays within its bit field.
float Clamp01(float v) {
  if (!(v > 0.0f)) return 0.0f;  // NaN too
  return v > 1.0f ? 1.0f : v;
}

// Zero, negative and NaN sizes become 0. sQuantAxis then still has half = 1 and steps = 200, so
// its divisions stay defined.
float SaneMapSize(float size) {
  if (!(size > 0.0f)) return 0.0f;
  return size > kMaxMapSize ? kMaxMapSize : size;
}

// One axis of the quantised form. The range reaches 1 m past each map edge, and 200 steps per
// metre of half-width make a step 0.01 m. A 128 m map gives half = 65, steps = 13000 and 14 bits.
struct sQuantAxis {
  float half = 0.0f;
  uint32_t steps = 0;
  int32_t bits = 0;
  explicit sQuantAxis(float mapSize) {
    half = mapSize / 2.0f + 1.0f;
    steps = uint32_t(std::ceil(half * 200.0f));
    bits = BitsFor(steps);
  }
  // With the 128 m map, v = 0 becomes 13000 * 0.5 = 6500, and Decode turns 6500 back into 0.
  uint32_t Encode(float v) const { return RoundDown(float(steps) * Clamp01((v + half) / (2.0f * half))); }
  float Decode(uint32_t value) const { return float(value) / float(steps) * 2.0f * half - half; }
};

// Raw cell coordinate of a position; the integer part is the cell index.
float CellCoordinate(float v, float mapSize) { return (v + mapSize / 2.0f) * kCellsPerMetre; }

// Clamps while still in float, since converting an out-of-range float to an integer is undefined.
// NaN and positions below the map edge give cell 0.
int32_t CellIndex(float v, float mapSize) {
  const float c = CellCoordinate(v, mapSize);
  if (!(c > 0.0f)) return 0;
  const int32_t i = int32_t(c < float(kMaxCellIndex + 1) ? c : float(kMaxCellIndex + 1));
  return i > kMaxCellIndex ? kMaxCellIndex : i;
}

// Inverse of CellCoordinate at a whole index: the low edge of the cell in metres.
float CellOrigin(int32_t index, float mapSize) {
  return (float(index) - mapSize * kCellsPerMetre / 2.0f) * kCellSize;
}

// Step codes: (dx, dz) -> code, dx and dz in -1..1.
int32_t StepCode(int32_t dx, int32_t dz) {
  // No code exists for (0, 0). Write does not ask for one, because a new run starts only where the
  // cell changes.
  static const int32_t kCodes[3][3] = {{0, 3, 5}, {1, -1, 6}, {2, 4, 7}};  // [dx + 1][dz + 1]
  const int32_t code = kCodes[dx + 1][dz + 1];
  return code < 0 ? 0 : code;
}
// Decoding side of kCodes: entry i holds the dx and dz that StepCode maps to i. Code 4, for
// example, is (1, 0) in both tables.
const int32_t kStepDX[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
const int32_t kStepDZ[8] = {-1, -1, -1, 0, 0, 1, 1, 1};

int32_t ClampStep(int32_t d) { return d < -1 ? -1 : (d > 1 ? 1 : d); }

// Nine significant digits are enough for a float to read back as exactly the same value.
void FormatPoint(char* buffer, size_t size, const Vector3& p) {
  snprintf(buffer, size, "%.9g %.9g %.9g", double(p.x), double(p.y), double(p.z));
}

// "%f %f %f"; what does not parse, or is not finite, stays 0.
Vector3 ParsePoint(const char* text) {
  float v[3] = {0.0f, 0.0f, 0.0f};
  // sscanf stops at the first number it cannot read, so "1 x 3" yields (1, 0, 0).
  if (text) sscanf(text, "%f %f %f", &v[0], &v[1], &v[2]);
  for (float& f : v)
    if (!std::isfinite(f)) f = 0.0f;
  return {v[0], v[1], v[2]};
}
}  // namespace

void sPath::Resize(int32_t n) {
  if (n <= 0) {
    // Emptying needs no storage (and keeps GCC's overflow check from seeing a zero-sized copy).
    points.Clear();
    waits.Clear();
    currentIndex = 0;
    return;
  }
  points.Resize(n);
  waits.Resize(n);
  // A cursor equal to the count is valid and means the path is complete.
  if (currentIndex > n) currentIndex = n;
}

// On a completed path the cursor now points at the new point, so the next Step can walk on to it.
void sPath::AddPoint(const Vector3& point) {
  points.Add(point);
  waits.Add(0);
}

// With c the count before the call:
//  - b >= c: the points before a, then the given points;
//  - otherwise the points lo .. hi - 1 (lo, hi = min, max of a, b) are
//    replaced by the given points (reversed when b < a) and the points from hi on follow.
// The waits keep their indices; only their count follows the points.
void sPath::ReplacePoints(const Vector3* newPoints, int32_t newCount, int32_t a, int32_t b) {
  const int32_t c = points.count;
  if (newCount < 0 || !newPoints) newCount = 0;
  a = a < 0 ? 0 : (a > c ? c : a);
  b = b < 0 ? 0 : (b > c ? c : b);

  // Built apart from points, so newPoints may point into this path's own array.
  Array<Vector3> result;
  if (b >= c) {
    result.Reserve(a + newCount);
    for (int32_t i = 0; i < a; ++i) result.Add(points[i]);
    for (int32_t i = 0; i < newCount; ++i) result.Add(newPoints[i]);
  } else {
    // With five points P0..P4, a = 3, b = 1 and new points X, Y: lo = 1 and hi = 3, giving P0 Y X
    // P3 P4.
    const int32_t lo = a < b ? a : b;
    const int32_t hi = a < b ? b : a;
    result.Reserve(lo + newCount + c - hi);
    for (int32_t i = 0; i < lo; ++i) result.Add(points[i]);
    for (int32_t i = 0; i < newCount; ++i) result.Add(b < a ? newPoints[newCount - 1 - i] : newPoints[i]);
    for (int32_t i = hi; i < c; ++i) result.Add(points[i]);
  }
  points = std::move(result);
  waits.Resize(points.count);
  if (currentIndex > points.count) currentIndex = points.count;
}

// One call can pass several points: with step 1.0 and a point without a wait 0.4 m away, the
// remaining 0.6 m go towards the next. A point with a wait ends the call there with false.
// loopable is not consulted, so a walker at the end stays there while currentIndex stays at the
// count.
bool sPath::Step(const Vector3& position, int32_t elapsedMs, float step, Vector3& out) {
  Vector3 from = position;
  int64_t elapsed = elapsedMs;
  for (;;) {
    // Saturating, so a walker left at the end for weeks cannot overflow.
    const int64_t wait = int64_t(remainingWait) - elapsed;
    remainingWait = int32_t(wait < INT32_MIN ? INT32_MIN : wait);
    if (remainingWait > 0 || currentIndex < 0 || currentIndex >= points.count) {
      out = from;
      return false;
    }
    const Vector3 target = points[currentIndex];
    Vector3 d = target - from;
    const float len = d.Length();
    // A walker standing on the point has no direction to it; the previous one is kept rather than
    // dividing by zero.
    if (len > 0.0f) direction = d * (1.0f / len);
    // At exactly len == step the walker lands on the point, but the cursor and the wait only move
    // on in the next call.
    if (len >= step) {
      out = from + direction * step;
      return true;
    }
    // Reached: wait there, then go on with what is left of the step.
    remainingWait = waits[currentIndex];
    ++currentIndex;
    from = target;
    step -= len;
    // Elapsed time is charged once per call; otherwise it would also eat into the wait that has
    // just begun.
    elapsed = 0;
  }
}

// Ignores waits. A path shorter than distance gives its last point.
bool sPath::GetPointAhead(const Vector3& position, float distance, Vector3& out) const {
  if (IsComplete() || currentIndex < 0) {
    out = position;
    return false;
  }
  float left = distance;
  Vector3 from = position;
  for (int32_t i = currentIndex; i < points.count; ++i) {
    const Vector3 to = points[i];
    const Vector3 d = to - from;
    const float len = d.Length();
    if (left < len) {
      out = from + d * (left / len);
      return true;
    }
    left -= len;
    from = to;
  }
  out = points[points.count - 1];
  // distance - left is the length actually covered. From 2 m before the end this is true, from
  // 0.05 m before it false.
  return distance - left > 0.1f;
}

float sPath::GetRemainingLength(const Vector3& position, int32_t limit) const {
  if (IsComplete() || currentIndex < 0) return 0.0f;
  auto ground = [](const Vector3& a, const Vector3& b) {
    const float dx = b.x - a.x, dz = b.z - a.z;
    return std::sqrt(dx * dx + dz * dz);
  };
  // The leg to the current point counts whatever the limit; limit only cuts off the legs after it.
  float length = ground(position, points[currentIndex]);
  const int32_t end = limit < points.count ? limit : points.count;
  for (int32_t i = currentIndex + 1; i < end; ++i) length += ground(points[i - 1], points[i]);
  return length;
}

// ---------------------------------------------------------------------------
// XML

void sPath::SaveXML(tinyxml2::XMLElement* element) const {
  if (!element || (points.count == 0 && name.hash == 0)) return;
  if (name.hash != 0) element->SetAttribute("name", name.GetText());
  element->SetAttribute("loopable", loopable ? "true" : "false");
  element->SetAttribute("num", points.count);
  char text[96];
  for (int32_t i = 0; i < points.count; ++i) {
    tinyxml2::XMLElement* child = element->InsertNewChildElement("Point");
    FormatPoint(text, sizeof(text), points[i]);
    child->SetAttribute("p", text);
    // A missing attribute loads as 0, so zero waits are left out.
    if (waits[i] != 0) child->SetAttribute("waitMsec", unsigned(waits[i]));
  }
}

// "num" decides the length: surplus children are ignored, and entries without a child stay at the
// origin with no wait. Without "num" the path becomes empty. A missing "loopable" leaves the flag
// as it was.
void sPath::LoadXML(const tinyxml2::XMLElement* element) {
  if (!element) return;
  name.Set(element->Attribute("name"), true);
  element->QueryBoolAttribute("loopable", &loopable);
  int32_t num = 0;
  if (const char* text = element->Attribute("num")) sscanf(text, "%d", &num);
  if (num < 0) num = 0;
  if (num > kMaxPoints) {
    g_Logger.Printf("[Warning] sPath::LoadXML() path '%s' has %d points, keeping the first %d\n",
                    name.GetText(), num, kMaxPoints);
    num = kMaxPoints;
  }
  points.Resize(num);
  waits.Resize(num);
  // A reused path may still hold old entries, which must not survive where children are missing.
  for (int32_t i = 0; i < num; ++i) {
    points[i] = Vector3();
    waits[i] = 0;
  }
  int32_t i = 0;
  for (const tinyxml2::XMLElement* child = element->FirstChildElement(); child && i < num;
       child = child->NextSiblingElement(), ++i) {
    points[i] = ParsePoint(child->Attribute("p"));
    unsigned wait = 0;
    if (const char* text = child->Attribute("waitMsec")) sscanf(text, "%u", &wait);
    // Capped before narrowing, as 65536 would otherwise wrap to 0.
    waits[i] = uint16_t(wait > 65535u ? 65535u : wait);
  }
  if (currentIndex > num) currentIndex = num;
}

// ---------------------------------------------------------------------------
// Bit form

bool sPath::CanWriteCompact(const Vector3* pts, int32_t count, float mapWidth, float mapHeight) {
  const float w = SaneMapSize(mapWidth), h = SaneMapSize(mapHeight);
  const int32_t xBits = BitsFor(uint32_t(std::ceil(w * kCellsPerMetre)));
  const int32_t zBits = BitsFor(uint32_t(std::ceil(h * kCellsPerMetre)));
  int32_t prevX = 0, prevZ = 0;
  for (int32_t i = 0; i < count; ++i) {
    const float cx = CellCoordinate(pts[i].x, w), cz = CellCoordinate(pts[i].z, h);
    // Written as a negated range test so that NaN is refused too.
    if (!(cx >= 0.0f && cx < float(kMaxCellIndex + 1) && cz >= 0.0f && cz < float(kMaxCellIndex + 1)))
      return false;
    if (!std::isfinite(pts[i].y)) return false;
    const int32_t x = int32_t(cx), z = int32_t(cz);
    if (i == 0) {
      // Only the first cell is sent as an absolute index and has to fit these widths; later ones
      // travel as steps. A 10 m map gives ceil(13.07) = 14, so 4 bits and indices up to 15.
      if ((uint32_t(x) >> xBits) != 0 || (uint32_t(z) >> zBits) != 0) return false;
    } else if (x - prevX < -1 || x - prevX > 1 || z - prevZ < -1 || z - prevZ > 1) {
      return false;
    }
    prevX = x, prevZ = z;
  }
  return true;
}

// Layout: count, form bit, then the points. An empty path is the count alone. The quantised form
// leaves out y, which Read sets to 0.
void sPath::Write(BitPacker* out, float mapWidth, float mapHeight, bool quantised) const {
  const int32_t count = points.count;
  out->WriteVarUInt(uint32_t(count));
  if (count == 0) return;
  const float w = SaneMapSize(mapWidth), h = SaneMapSize(mapHeight);
  // A path the cells cannot carry faithfully goes quantised; readers follow the bit.
  if (!quantised && !CanWriteCompact(points.items, count, w, h)) quantised = true;
  out->WriteBit(quantised);

  if (quantised) {
    const sQuantAxis ax(w), az(h);
    for (int32_t i = 0; i < count; ++i) {
      out->WriteBits(int32_t(ax.Encode(points[i].x)), ax.bits);
      out->WriteBits(int32_t(az.Encode(points[i].z)), az.bits);
    }
    return;
  }

  const int32_t xBits = BitsFor(uint32_t(std::ceil(w * kCellsPerMetre)));
  const int32_t zBits = BitsFor(uint32_t(std::ceil(h * kCellsPerMetre)));
  // Wide enough for one run holding every point: 5 points need 3 bits.
  const int32_t runBits = BitsFor(uint32_t(count));
  int32_t prevX = 0, prevZ = 0;
  // Each pass sends one run of consecutive points in the same cell. Cells 83, 83, 84 along x
  // become a run of 2, step code 4, then a run of 1. The 10-bit heights are sent only for runs
  // with a nonzero y.
  for (int32_t start = 0; start < count;) {
    const int32_t cx = CellIndex(points[start].x, w), cz = CellIndex(points[start].z, h);
    int32_t end = start + 1;
    bool heights = points[start].y != 0.0f;
    while (end < count && CellIndex(points[end].x, w) == cx && CellIndex(points[end].z, h) == cz) {
      heights = heights || points[end].y != 0.0f;
      ++end;
    }
    if (start == 0) {
      out->WriteBits(cx, xBits);
      out->WriteBits(cz, zBits);
    } else {
      out->WriteBits(StepCode(ClampStep(cx - prevX), ClampStep(cz - prevZ)), kStepCodeBits);
    }
    out->WriteBits(end - start, runBits);
    out->WriteBit(heights);
    const float ox = CellOrigin(cx, w), oz = CellOrigin(cz, h);
    for (int32_t i = start; i < end; ++i) {
      const Vector3& p = points[i];
      // On a 128 m map x = 0 has cell coordinate 83.67, so it is sent as cell 83 and 0.67 * 255 =
      // 171. Decoding is off by less than a millimetre.
      out->WriteBits(int32_t(RoundDown(255.0f * Clamp01((p.x - ox) * kCellsPerMetre))), kInCellBits);
      if (heights)
        out->WriteBits(int32_t(RoundDown(float(kHeightSteps) * Clamp01(p.y / kMaxHeight))), kHeightBits);
      out->WriteBits(int32_t(RoundDown(255.0f * Clamp01((p.z - oz) * kCellsPerMetre))), kInCellBits);
    }
    prevX = cx, prevZ = cz;
    start = end;
  }
}

// Mirrors Write field by field, so the two must change together. The cursor is only clamped to the
// new count, not rewound.
bool sPath::Read(BitPacker* in, float mapWidth, float mapHeight) {
  const uint32_t count = in->ReadVarUInt();
  auto fail = [&](const char* why) {
    if (!in->quiet) g_Logger.Printf("[Error] sPath::Read() %s (%u points), path emptied\n", why, count);
    Resize(0);
    return false;
  };
  if (in->readError) return fail("truncated");
  if (count == 0) {
    Resize(0);
    return true;
  }
  if (count > uint32_t(kMaxPoints)) return fail("too many points");
  const bool quantised = in->ReadBit();
  const float w = SaneMapSize(mapWidth), h = SaneMapSize(mapHeight);
  const sQuantAxis ax(w), az(h);
  // The fewest bits a point can take in the form announced.
  const int64_t minBits = quantised ? ax.bits + az.bits : 2 * kInCellBits;
  // Checked before Resize, so a short message announcing many points fails without storage being
  // made for them.
  if (in->readError || int64_t(count) * minBits > in->BitsLeft())
    return fail("more points than the data holds");

  Resize(int32_t(count));
  // Waits are not transmitted; clearing them keeps those of the previous path from applying to the
  // new points.
  for (int32_t i = 0; i < points.count; ++i) waits[i] = 0;

  if (quantised) {
    for (int32_t i = 0; i < points.count; ++i) {
      const uint32_t x = in->ReadBits(ax.bits);
      const uint32_t z = in->ReadBits(az.bits);
      points[i] = Vector3(ax.Decode(x), 0.0f, az.Decode(z));
    }
  } else {
    const int32_t xBits = BitsFor(uint32_t(std::ceil(w * kCellsPerMetre)));
    const int32_t zBits = BitsFor(uint32_t(std::ceil(h * kCellsPerMetre)));
    const int32_t runBits = BitsFor(count);
    int32_t cx = 0, cz = 0;
    int32_t i = 0;
    // A run of 0 advances nothing but still consumes bits, so the readError test ends the loop
    // once the data runs out.
    for (bool first = true; i < points.count && !in->readError; first = false) {
      if (first) {
        cx = int32_t(in->ReadBits(xBits));
        cz = int32_t(in->ReadBits(zBits));
      } else {
        const uint32_t code = in->ReadBits(kStepCodeBits);
        cx += kStepDX[code & 7];
        cz += kStepDZ[code & 7];
      }
      uint32_t run = in->ReadBits(runBits);
      const bool heights = in->ReadBit();
      // The field can hold more than the count (3 bits reach 7 for 5 points); the cut keeps i
      // inside the array.
      if (run > uint32_t(points.count - i)) run = uint32_t(points.count - i);
      // CellOrigin before its scaling to metres; the fraction within the cell is added first and
      // the sum scaled once.
      const float baseX = float(cx) - w * kCellsPerMetre / 2.0f;
      const float baseZ = float(cz) - h * kCellsPerMetre / 2.0f;
      for (uint32_t k = 0; k < run && !in->readError; ++k, ++i) {
        const float fx = float(in->ReadBits(kInCellBits)) / 255.0f;
        const float y = heights ? float(in->ReadBits(kHeightBits)) / float(kHeightSteps) * kMaxHeight : 0.0f;
        const float fz = float(in->ReadBits(kInCellBits)) / 255.0f;
        points[i] = Vector3((fx + baseX) * kCellSize, y, (fz + baseZ) * kCellSize);
      }
    }
  }
  if (in->readError) return fail("truncated");
  return true;
}
