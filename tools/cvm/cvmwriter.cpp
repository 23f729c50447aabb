/*
 * Turns a Model into the bytes of a ".cvm" file, and supplies the geometry and maths that fill
 * one. The Add functions append vertices and indices to a shared MeshBuilder, BuildMesh turns that
 * into a Mesh's streams, and the hull functions fill a Shape. Serialize then walks the finished
 * Model in one fixed order and pushes every value through Out, which also notes field offsets when
 * asked. The related vectors of a Model are written as they stand, so whoever fills it must keep
 * their lengths in step.
 */
#include "cvmwriter.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace cvmw {

// ---------------------------------------------------------------- serializer

namespace {
// Appends values, low byte first, to a vector owned by the caller, which must outlive this object.
// With a null marks pointer the labels are dropped.
class Out {
 public:
  Out(std::vector<uint8_t>& bytes, std::vector<FieldMark>* marks) : bytes_(bytes), marks_(marks) {}

  void Mark(const std::string& label) {
    // The offset is the size so far, so Mark has to come before the bytes of the field it names.
    if (marks_) marks_->push_back({bytes_.size(), label});
  }
  void U8(uint8_t v) { bytes_.push_back(v); }
  void U16(uint16_t v) {
    // 0x1234 is written as 34 12, whatever the byte order of the machine.
    U8(uint8_t(v & 0xFF));
    U8(uint8_t(v >> 8));
  }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) U8(uint8_t((v >> (8 * i)) & 0xFF));
  }
  void F32(float f) {
    uint32_t bits;
    // Copies the bit pattern unchanged: 1.0f is 0x3F800000 and goes out as 00 00 80 3F.
    std::memcpy(&bits, &f, 4);
    U32(bits);
  }
  void Vec(const Vector3& v) {
    F32(v.x);
    F32(v.y);
    F32(v.z);
  }
  // A fixed 48-byte name: characters first, the rest zero.
  void Name48(const std::string& name) {
    // A longer name is cut: one of 50 characters loses its last two.
    for (size_t i = 0; i < 48; ++i) U8(i < name.size() ? uint8_t(name[i]) : 0);
  }

 private:
  std::vector<uint8_t>& bytes_;
  std::vector<FieldMark>* marks_;
};

// Bones, helpers and the mesh node share this record. With twelve floats in each matrix it takes
// 48 + 4 + 4 + 64 + 64 = 184 bytes.
void WriteNode(Out& o, const Node& n, const std::string& what) {
  o.Mark(what + " name");
  o.Name48(n.name);
  o.Mark(what + " number");
  o.U32(n.number);
  o.Mark(what + " parent");
  // The cast keeps the bits, so a parent of -1 is stored as FF FF FF FF.
  o.U32(static_cast<uint32_t>(n.parent));
  o.Mark(what + " local");
  for (float f : n.local.m) o.F32(f);
  // The exporter's matrices are 4x4; their bottom rows are not read.
  o.Mark(what + " local bottom row");
  o.F32(0), o.F32(0), o.F32(0), o.F32(1);
  o.Mark(what + " bind");
  for (float f : n.bind.m) o.F32(f);
  o.Mark(what + " bind bottom row");
  o.F32(0), o.F32(0), o.F32(0), o.F32(1);
}

// The transform is written for every kind, then only the fields that kind uses. A reader has to
// know the kind to find where the next shape starts.
void WriteShape(Out& o, const Shape& s, size_t i) {
  const std::string what = "shape " + std::to_string(i);
  o.Mark(what + " kind");
  o.U32(s.kind);
  o.Mark(what + " transform");
  for (float f : s.transform.m) o.F32(f);
  switch (s.kind) {
    case 0:
      o.Mark(what + " radius");
      o.F32(s.radius);
      break;
    case 1:
      o.Mark(what + " half extents");
      o.Vec(s.halfExtents);
      break;
    case 2:
      o.Mark(what + " radius");
      o.F32(s.radius);
      o.Mark(what + " half height");
      o.F32(s.halfHeight);
      break;
    case 3:
      o.Mark(what + " polygon count");
      o.U32(uint32_t(s.polygons.size()));
      o.Mark(what + " polygons");
      // Twenty bytes each: four plane floats, then two 16-bit numbers. indexBase counts into the
      // index list written after the polygons.
      for (const HullPolygon& p : s.polygons) {
        for (float f : p.plane) o.F32(f);
        o.U16(p.vertexCount);
        o.U16(p.indexBase);
      }
      o.Mark(what + " index count");
      o.U32(uint32_t(s.indices.size()));
      o.Mark(what + " indices");
      for (uint16_t v : s.indices) o.U16(v);
      o.Mark(what + " point count");
      o.U32(uint32_t(s.points.size()));
      o.Mark(what + " points");
      for (const Vector3& p : s.points) o.Vec(p);
      break;
    // Kind 4 and unknown kinds end after the transform.
    default:
      break;
  }
}

// The vertex count is written once and serves all per-vertex streams. Normals and each texture set
// need one entry per vertex, colours, weights and bone indices four, and triangleVectors one per
// three indices; a stream of another length shifts everything behind it.
void WriteMesh(Out& o, const Mesh& m) {
  WriteNode(o, m.node, "mesh node");
  o.Mark("vertex count");
  o.U32(uint32_t(m.positions.size()));
  o.Mark("positions");
  for (const Vector3& v : m.positions) o.Vec(v);
  o.Mark("normals");
  for (const Vector3& v : m.normals) o.Vec(v);
  o.Mark("index count");
  o.U32(uint32_t(m.indices.size()));
  o.Mark("indices");
  for (uint16_t v : m.indices) o.U16(v);
  o.Mark("triangle vectors");
  for (const Vector3& v : m.triangleVectors) o.Vec(v);
  o.Mark("has colours");
  // A zero flag byte means the stream is left out altogether, not written empty.
  o.U8(m.hasColors ? 1 : 0);
  if (m.hasColors) {
    o.Mark("colours");
    for (uint8_t c : m.colors) o.U8(c);
  }
  o.Mark("texture set count");
  o.U32(uint32_t(m.texSets.size()));
  for (size_t s = 0; s < m.texSets.size(); ++s) {
    o.Mark("texture set " + std::to_string(s));
    for (const Vector2& uv : m.texSets[s]) o.F32(uv.x), o.F32(uv.y);
  }
  o.Mark("has skin");
  o.U8(m.hasSkin ? 1 : 0);
  if (m.hasSkin) {
    o.Mark("bone weights");
    for (float w : m.weights) o.F32(w);
    o.Mark("bone indices");
    for (uint8_t b : m.boneIndices) o.U8(b);
  }
  o.Mark("shape count");
  o.U32(uint32_t(m.shapes.size()));
  for (size_t i = 0; i < m.shapes.size(); ++i) WriteShape(o, m.shapes[i], i);
  o.Mark("bounds minimum");
  o.Vec(m.boundsMin);
  o.Mark("bounds maximum");
  o.Vec(m.boundsMax);
}
}  // namespace

// The order of the calls is the file format. Optional sections start with a flag byte and are
// absent when it is 0. Magic starts at offset 0, version at 4, the bone count at 8 and the first
// bone at 9. Marks are added to the caller's vector, which is not cleared first.
std::vector<uint8_t> Serialize(const Model& model, std::vector<FieldMark>* marks) {
  std::vector<uint8_t> bytes;
  Out o(bytes, marks);
  o.Mark("magic");
  for (char c : model.magic) o.U8(uint8_t(c));
  o.Mark("version");
  o.U32(model.version);
  o.Mark("bone count");
  // The count is a single byte, so 255 is the most bones it can state; the same goes for helpers
  // below.
  o.U8(uint8_t(model.bones.size()));
  for (size_t i = 0; i < model.bones.size(); ++i) WriteNode(o, model.bones[i], "bone " + std::to_string(i));
  o.Mark("helper count");
  o.U8(uint8_t(model.helpers.size()));
  for (size_t i = 0; i < model.helpers.size(); ++i)
    WriteNode(o, model.helpers[i], "helper " + std::to_string(i));
  o.Mark("has mesh");
  o.U8(model.hasMesh ? 1 : 0);
  if (model.hasMesh) WriteMesh(o, model.mesh);
  o.Mark("has keys");
  o.U8(model.hasAnimation ? 1 : 0);
  if (model.hasAnimation) {
    const Animation& a = model.animation;
    o.Mark("animation node count");
    // nodeCount and frameCount are written as given, while the records and keys below follow their
    // vectors. A well-formed file needs nodeNames to hold nodeCount entries and keys to hold
    // nodeCount * frameCount.
    o.U32(a.nodeCount);
    o.Mark("start time");
    o.F32(a.startTime);
    o.Mark("end time");
    o.F32(a.endTime);
    o.Mark("frame count");
    o.U32(a.frameCount);
    o.Mark("animation node records");
    for (size_t i = 0; i < a.nodeNames.size(); ++i) {
      o.Name48(a.nodeNames[i]);
      // The stored number is the position in nodeNames, so that vector's order is the node
      // numbering.
      o.U32(uint32_t(i));
    }
    o.Mark("keys");
    // Forty bytes a key: rotation as x, y, z, w, then position and scale.
    for (const Key& k : a.keys) {
      o.F32(k.rotation.x), o.F32(k.rotation.y), o.F32(k.rotation.z), o.F32(k.rotation.w);
      o.Vec(k.position);
      o.Vec(k.scale);
    }
  }
  o.Mark("has node list");
  o.U8(model.hasNodeList ? 1 : 0);
  if (model.hasNodeList) {
    o.Mark("node list count");
    o.U32(uint32_t(model.nodeList.size()));
    o.Mark("node list");
    for (const MaskNode& m : model.nodeList) {
      o.Name48(m.name);
      o.U32(m.inMask);
    }
  }
  return bytes;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::error_code ec;
  const std::filesystem::path p(path);
  // A bare file name has no folder to create. An error here is not reported by itself: if the
  // folder is still missing, the fopen below fails.
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
  // Binary mode matters on Windows, where text mode would expand each 0x0A byte to two bytes.
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose stands first so that the file is closed even after a short write. Its own result counts
  // too, since buffered bytes may only fail to reach the disk at this point.
  return std::fclose(f) == 0 && ok;
}

// ---------------------------------------------------------------- maths

namespace {
constexpr double kPi = 3.14159265358979323846;

// Taylor series on |x| <= pi/4; more terms than double precision needs.
double SinSeries(double x) {
  const double x2 = x * x;
  double term = x, sum = x;
  for (int n = 1; n <= 10; ++n) {
    // Each term comes from the one before: n = 1 turns x into -x^3/6, n = 2 turns that into
    // x^5/120.
    term *= -x2 / ((2 * n) * (2 * n + 1));
    sum += term;
  }
  return sum;
}
double CosSeries(double x) {
  const double x2 = x * x;
  double term = 1.0, sum = 1.0;
  for (int n = 1; n <= 10; ++n) {
    // Here the terms run 1, -x^2/2, x^4/24 and so on.
    term *= -x2 / ((2 * n - 1) * (2 * n));
    sum += term;
  }
  return sum;
}

// Quadrant and remainder of an angle in degrees; the reduction is exact.
void Reduce(double degrees, int& quadrant, double& radians) {
  // fmod keeps the sign of its input, so -30 stays -30 and becomes 330 on the next line.
  double d = std::fmod(degrees, 360.0);
  if (d < 0) d += 360.0;
  // Rounds to the nearest multiple of 90, which leaves a remainder within 45 degrees either way,
  // the range the series are meant for. For 330, q is 4 and the remainder -30.
  const double q = std::floor(d / 90.0 + 0.5);
  // Folds q = 4 back to quadrant 0. The remainder must still use the unfolded q, or 330 would not
  // reduce to -30.
  quadrant = static_cast<int>(q) & 3;
  radians = (d - q * 90.0) * (kPi / 180.0);
}
}  // namespace

// Uses sin(90q + r), which is sin r, cos r, -sin r or -cos r for q = 0 to 3. For 150 degrees q is
// 2 and r is -30, giving -sin(-30) = 0.5. Multiples of 90 leave r = 0 and come out as exactly 0, 1
// or -1.
double SinDeg(double degrees) {
  int q;
  double r;
  Reduce(degrees, q, r);
  switch (q) {
    case 0:
      return SinSeries(r);
    case 1:
      return CosSeries(r);
    case 2:
      return -SinSeries(r);
    default:
      return -CosSeries(r);
  }
}

// The same scheme for cos(90q + r). For 120 degrees q is 1 and r is 30, giving -sin(30) = -0.5.
double CosDeg(double degrees) {
  int q;
  double r;
  Reduce(degrees, q, r);
  switch (q) {
    case 0:
      return CosSeries(r);
    case 1:
      return -SinSeries(r);
    case 2:
      return -CosSeries(r);
    default:
      return SinSeries(r);
  }
}

namespace {
// Double precision, so that EulerToQuaternion rounds to float only once, at its end.
struct DQuat {
  double x, y, z, w;
};
// Hamilton product: the result turns by b first and then by a, so swapping the arguments changes
// the rotation.
DQuat Mul(const DQuat& a, const DQuat& b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
}  // namespace

// Each axis quaternion takes half the angle, so (90, 0, 0) gives about (0.7071, 0, 0, 0.7071).
// With this product order a vector is turned about z first, then y, then x.
Quaternion EulerToQuaternion(const Vector3& d) {
  const DQuat qx{SinDeg(d.x * 0.5), 0, 0, CosDeg(d.x * 0.5)};
  const DQuat qy{0, SinDeg(d.y * 0.5), 0, CosDeg(d.y * 0.5)};
  const DQuat qz{0, 0, SinDeg(d.z * 0.5), CosDeg(d.z * 0.5)};
  const DQuat q = Mul(Mul(qx, qy), qz);
  return Quaternion(float(q.x), float(q.y), float(q.z), float(q.w));
}

// Expects a unit quaternion; a longer or shorter one would distort the matrix. Rows are stored one
// after another, four floats each, with the translation in elements 3, 7 and 11. Scaling the
// columns applies the scale before the rotation: with 90 degrees about z and scale (2, 1, 1), the
// point (1, 0, 0) lands at (0, 2, 0) plus p.
Matrix3x4 MakeTransform(const Quaternion& r, const Vector3& p, const Vector3& s) {
  const double x = r.x, y = r.y, z = r.z, w = r.w;
  const double rot[9] = {1 - 2 * y * y - 2 * z * z, 2 * (x * y - w * z),       2 * (x * z + w * y),
                         2 * (x * y + w * z),       1 - 2 * x * x - 2 * z * z, 2 * (y * z - w * x),
                         2 * (x * z - w * y),       2 * (y * z + w * x),       1 - 2 * x * x - 2 * y * y};
  const double sc[3] = {s.x, s.y, s.z};
  Matrix3x4 m;
  for (int row = 0; row < 3; ++row)
    for (int c = 0; c < 3; ++c) m.m[row * 4 + c] = float(rot[row * 3 + c] * sc[c]);
  m.m[3] = p.x;
  m.m[7] = p.y;
  m.m[11] = p.z;
  return m;
}

// The result applies b first, then a, so a parent's matrix goes on the left.
Matrix3x4 Multiply(const Matrix3x4& a, const Matrix3x4& b) {
  Matrix3x4 r;
  for (int row = 0; row < 3; ++row) {
    for (int c = 0; c < 4; ++c) {
      double v = double(a.m[row * 4]) * b.m[c] + double(a.m[row * 4 + 1]) * b.m[4 + c] +
                 double(a.m[row * 4 + 2]) * b.m[8 + c];
      // The unstored bottom row counts as 0 0 0 1, so a's translation enters only the last column.
      if (c == 3) v += a.m[row * 4 + 3];
      r.m[row * 4 + c] = float(v);
    }
  }
  return r;
}

// Elements 12 to 15 keep what a default Matrix4 holds.
Matrix4 ToMatrix4(const Matrix3x4& m) {
  Matrix4 r;
  for (int i = 0; i < 12; ++i) r.m[i] = m.m[i];
  return r;
}

Vector3 TransformPoint(const Matrix3x4& m, const Vector3& p) {
  return {float(double(m.m[0]) * p.x + double(m.m[1]) * p.y + double(m.m[2]) * p.z + m.m[3]),
          float(double(m.m[4]) * p.x + double(m.m[5]) * p.y + double(m.m[6]) * p.z + m.m[7]),
          float(double(m.m[8]) * p.x + double(m.m[9]) * p.y + double(m.m[10]) * p.z + m.m[11])};
}

// Leaves out the translation, as directions such as normals need.
Vector3 TransformVector(const Matrix3x4& m, const Vector3& v) {
  return {float(double(m.m[0]) * v.x + double(m.m[1]) * v.y + double(m.m[2]) * v.z),
          float(double(m.m[4]) * v.x + double(m.m[5]) * v.y + double(m.m[6]) * v.z),
          float(double(m.m[8]) * v.x + double(m.m[9]) * v.y + double(m.m[10]) * v.z)};
}

Vector3 Normalise(const Vector3& v) {
  const double len = std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
  // A zero vector is returned unchanged instead of being divided by zero. BuildMesh relies on this
  // for triangles without area.
  if (len <= 0.0) return v;
  return {float(v.x / len), float(v.y / len), float(v.z / len)};
}

// ---------------------------------------------------------------- primitives

namespace {
// Adds one entry to each of the five per-vertex vectors, which keeps them the same length as
// BuildMesh needs. The returned index has 16 bits, so one builder can address 65536 vertices.
// Normals go through the frame's own matrix and are normalised again, which suits rotations and
// uniform scales.
uint16_t AddVertex(MeshBuilder& b, const Matrix3x4& frame, const Vector3& p, const Vector3& n,
                   const Vector2& uv, const Style& style) {
  b.positions.push_back(TransformPoint(frame, p));
  b.normals.push_back(Normalise(TransformVector(frame, n)));
  b.uvs.push_back(uv);
  b.colors.push_back(style.color);
  b.bones.push_back(style.bone);
  return static_cast<uint16_t>(b.positions.size() - 1);
}

void Triangle(MeshBuilder& b, uint16_t i0, uint16_t i1, uint16_t i2) {
  b.indices.push_back(i0);
  b.indices.push_back(i1);
  b.indices.push_back(i2);
}

// Relies on a default Vector3 being zero in the other two components.
Vector3 AxisVector(int a, float s) {
  Vector3 v;
  v[a] = s;
  return v;
}
}  // namespace

// Every face gets four vertices of its own, because the faces meeting at a corner need different
// normals. A box therefore adds 24 vertices and 36 indices.
void AddBox(MeshBuilder& b, const Matrix3x4& frame, const Vector3& half, const Style& style) {
  for (int a = 0; a < 3; ++a) {
    for (int side = 0; side < 2; ++side) {
      const float s = side == 0 ? 1.0f : -1.0f;
      // Taking the axes in cyclic order makes u x v point along +a: for a = 1 they are z and x,
      // and z x x = y. The corner order below depends on it.
      const int ua = (a + 1) % 3, va = (a + 2) % 3;
      const Vector3 n = AxisVector(a, s);
      const Vector3 c = AxisVector(a, s * half[a]);
      const Vector3 u = AxisVector(ua, half[ua]);
      const Vector3 v = AxisVector(va, half[va]);
      const Vector3 corners[4] = {c - u - v, c + u - v, c + u + v, c - u + v};
      const Vector2 uvs[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
      uint16_t idx[4];
      for (int k = 0; k < 4; ++k) idx[k] = AddVertex(b, frame, corners[k], n, uvs[k], style);
      if (s > 0) {
        Triangle(b, idx[0], idx[1], idx[2]);
        Triangle(b, idx[0], idx[2], idx[3]);
      } else {
        // The same four corners run clockwise when seen from the negative side, so the last two
        // indices swap to keep the triangle facing outwards.
        Triangle(b, idx[0], idx[2], idx[1]);
        Triangle(b, idx[0], idx[3], idx[2]);
      }
    }
  }
}

// The wall and the two caps do not share vertices, since their normals differ at the rim. Eight
// segments give 18 wall vertices and 9 per cap, 36 in all, and 32 triangles.
void AddCylinder(MeshBuilder& b, const Matrix3x4& frame, float radius, float halfHeight, int segments,
                 const Style& style) {
  if (segments < 3) segments = 3;
  const uint16_t first = static_cast<uint16_t>(b.positions.size());
  // One column more than there are segments: the last repeats the first position but has u = 1, so
  // the texture does not run backwards across the seam.
  for (int k = 0; k <= segments; ++k) {
    const double deg = 360.0 * k / segments;
    const float c = float(CosDeg(deg)), s = float(SinDeg(deg));
    const float u = float(k) / float(segments);
    AddVertex(b, frame, {radius * c, -halfHeight, radius * s}, {c, 0, s}, {u, 0}, style);
    AddVertex(b, frame, {radius * c, halfHeight, radius * s}, {c, 0, s}, {u, 1}, style);
  }
  for (int k = 0; k < segments; ++k) {
    // Each column added a bottom and then a top vertex, so the bottoms lie at even offsets from
    // first and the tops at odd ones.
    const uint16_t b0 = uint16_t(first + 2 * k), t0 = uint16_t(b0 + 1), b1 = uint16_t(b0 + 2),
                   t1 = uint16_t(b0 + 3);
    Triangle(b, b0, t0, b1);
    Triangle(b, b1, t0, t1);
  }
  for (int cap = 0; cap < 2; ++cap) {
    const float y = cap == 0 ? halfHeight : -halfHeight;
    const Vector3 n(0, cap == 0 ? 1.0f : -1.0f, 0);
    const uint16_t centre = AddVertex(b, frame, {0, y, 0}, n, {0.5f, 0.5f}, style);
    for (int k = 0; k < segments; ++k) {
      const double deg = 360.0 * k / segments;
      const float c = float(CosDeg(deg)), s = float(SinDeg(deg));
      AddVertex(b, frame, {radius * c, y, radius * s}, n, {0.5f + 0.5f * c, 0.5f + 0.5f * s}, style);
    }
    for (int k = 0; k < segments; ++k) {
      // The modulo joins the last rim vertex to the first. Caps need no seam copy, as their
      // texture coordinates come from the position.
      const uint16_t p0 = uint16_t(centre + 1 + k), p1 = uint16_t(centre + 1 + (k + 1) % segments);
      // Angles grow from +x towards +z, and z x x = +y, so the top takes p1 before p0 to face up
      // and the bottom the reverse.
      if (cap == 0)
        Triangle(b, centre, p1, p0);
      else
        Triangle(b, centre, p0, p1);
    }
  }
}

// A grid of rings + 1 rows, from the +y pole to the -y pole, by segments + 1 columns with a seam
// copy as on the cylinder. Four rings and eight segments give 45 vertices and 48 triangles.
void AddSphere(MeshBuilder& b, const Matrix3x4& frame, float radius, int rings, int segments,
               const Style& style) {
  // A single ring would be first and last row at once, and the pole tests below would drop all its
  // triangles.
  if (rings < 2) rings = 2;
  if (segments < 3) segments = 3;
  const uint16_t first = static_cast<uint16_t>(b.positions.size());
  for (int i = 0; i <= rings; ++i) {
    const double phi = 180.0 * i / rings;
    const float y = float(CosDeg(phi)), rho = float(SinDeg(phi));
    for (int j = 0; j <= segments; ++j) {
      const double theta = 360.0 * j / segments;
      const Vector3 n(rho * float(CosDeg(theta)), y, rho * float(SinDeg(theta)));
      AddVertex(b, frame, n * radius, n, {float(j) / float(segments), float(i) / float(rings)}, style);
    }
  }
  const int row = segments + 1;
  for (int i = 0; i < rings; ++i) {
    for (int j = 0; j < segments; ++j) {
      const uint16_t a = uint16_t(first + i * row + j), bb = uint16_t(a + 1);
      const uint16_t c = uint16_t(a + row), d = uint16_t(c + 1);
      // All vertices of a pole row sit at one point. In the last row c and d coincide, in the
      // first a and bb do, so the triangle using both would have no area and is left out.
      if (i != rings - 1) Triangle(b, c, a, d);
      if (i != 0) Triangle(b, d, a, bb);
    }
  }
}

// One-sided: all normals and both triangles of a segment face local +y. Inner vertices lie at even
// offsets from first, outer ones at odd offsets.
void AddRing(MeshBuilder& b, const Matrix3x4& frame, float inner, float outer, int segments,
             const Style& style) {
  if (segments < 3) segments = 3;
  const uint16_t first = static_cast<uint16_t>(b.positions.size());
  const Vector3 up(0, 1, 0);
  for (int k = 0; k <= segments; ++k) {
    const double deg = 360.0 * k / segments;
    const float c = float(CosDeg(deg)), s = float(SinDeg(deg));
    const float u = float(k) / float(segments);
    AddVertex(b, frame, {inner * c, 0, inner * s}, up, {u, 0}, style);
    AddVertex(b, frame, {outer * c, 0, outer * s}, up, {u, 1}, style);
  }
  for (int k = 0; k < segments; ++k) {
    const uint16_t i0 = uint16_t(first + 2 * k), o0 = uint16_t(i0 + 1), i1 = uint16_t(i0 + 2),
                   o1 = uint16_t(i0 + 3);
    Triangle(b, i0, o1, o0);
    Triangle(b, i0, i1, o1);
  }
}

// Replaces the geometry, colour, texture and skin data of out, but leaves its node and shapes
// alone. The bounds also stay as they were when the builder has no vertices.
void BuildMesh(const MeshBuilder& b, int texSets, bool colors, Mesh& out) {
  out.positions = b.positions;
  out.normals = b.normals;
  out.indices = b.indices;
  out.triangleVectors.clear();
  for (size_t t = 0; t + 2 < b.indices.size(); t += 3) {
    const Vector3& p0 = b.positions[b.indices[t]];
    const Vector3& p1 = b.positions[b.indices[t + 1]];
    const Vector3& p2 = b.positions[b.indices[t + 2]];
    // The winding decides which way this vector points, so the index order of the primitives must
    // stay consistent.
    out.triangleVectors.push_back(Normalise(Cross(p1 - p0, p2 - p0)));
  }
  out.texSets.clear();
  for (int s = 0; s < texSets; ++s) {
    std::vector<Vector2> set;
    for (const Vector2& uv : b.uvs) set.push_back(uv * float(s + 1));
    out.texSets.push_back(set);
  }
  out.hasColors = colors;
  out.colors.clear();
  if (colors)
    for (uint32_t c : b.colors)
      for (int k = 0; k < 4; ++k) out.colors.push_back(uint8_t((c >> (8 * k)) & 0xFF));
  out.hasSkin = false;
  // One vertex with a bone is enough to give the whole mesh a skin.
  for (int bone : b.bones) out.hasSkin = out.hasSkin || bone >= 0;
  out.weights.clear();
  out.boneIndices.clear();
  if (out.hasSkin) {
    for (int bone : b.bones) {
      out.weights.insert(out.weights.end(), {1.0f, 0.0f, 0.0f, 0.0f});
      // The stream has no value for "no bone", so in a skinned mesh a vertex with bone -1 follows
      // bone 0 at full weight.
      out.boneIndices.insert(out.boneIndices.end(), {uint8_t(bone > 0 ? bone : 0), 0, 0, 0});
    }
  }
  if (!b.positions.empty()) {
    // Starts from a real vertex, not zero: a mesh spanning x = 2 to 5 would otherwise get bounds
    // from 0 to 5.
    out.boundsMin = out.boundsMax = b.positions[0];
    for (const Vector3& p : b.positions) {
      for (int a = 0; a < 3; ++a) {
        if (p[a] < out.boundsMin[a]) out.boundsMin[a] = p[a];
        if (p[a] > out.boundsMax[a]) out.boundsMax[a] = p[a];
      }
    }
  }
}

// ---------------------------------------------------------------- hulls

namespace {
// Reuses a point already in the list, so that faces share their corners: the 24 corners of a box
// come down to 8 points.
uint16_t PointIndex(Shape& shape, const Vector3& p) {
  for (size_t i = 0; i < shape.points.size(); ++i)
    if (shape.points[i] == p) return uint16_t(i);
  shape.points.push_back(p);
  return uint16_t(shape.points.size() - 1);
}

// The plane satisfies n . p + d = 0 on the face, with n pointing outwards, so d is minus the
// distance from the origin.
void AddPolygon(Shape& shape, const Vector3& normal, float d, const std::vector<Vector3>& corners) {
  HullPolygon poly;
  poly.plane[0] = normal.x;
  poly.plane[1] = normal.y;
  poly.plane[2] = normal.z;
  poly.plane[3] = d;
  poly.vertexCount = uint16_t(corners.size());
  // Must be read before the corners are appended, as it marks where this polygon's indices start.
  poly.indexBase = uint16_t(shape.indices.size());
  for (const Vector3& c : corners) shape.indices.push_back(PointIndex(shape, c));
  shape.polygons.push_back(poly);
}
}  // namespace

// Makes the shape a hull and drops its old hull data; its transform is not touched. The result has
// 6 polygons, 24 indices and 8 points.
void HullFromBox(Shape& shape, const Vector3& half) {
  shape.kind = 3;
  shape.polygons.clear();
  shape.indices.clear();
  shape.points.clear();
  for (int a = 0; a < 3; ++a) {
    for (int side = 0; side < 2; ++side) {
      const float s = side == 0 ? 1.0f : -1.0f;
      const int ua = (a + 1) % 3, va = (a + 2) % 3;
      const Vector3 c = AxisVector(a, s * half[a]);
      const Vector3 u = AxisVector(ua, half[ua]);
      const Vector3 v = AxisVector(va, half[va]);
      std::vector<Vector3> corners = {c - u - v, c + u - v, c + u + v, c - u + v};
      // Reverses the direction on negative faces, keeping the corners counter-clockwise from
      // outside.
      if (s < 0) corners = {corners[0], corners[3], corners[2], corners[1]};
      // Both sides share the same d: with half = 2 the face at x = -2 has normal -x, so n . p = 2
      // and d = -2.
      AddPolygon(shape, AxisVector(a, s), -half[a], corners);
    }
  }
}

// Six sides give 8 polygons, 12 points and 36 indices.
void HullFromPrism(Shape& shape, float radius, float halfHeight, int sides) {
  if (sides < 3) sides = 3;
  shape.kind = 3;
  shape.polygons.clear();
  shape.indices.clear();
  shape.points.clear();
  std::vector<Vector3> top, bottom;
  for (int k = 0; k < sides; ++k) {
    const double deg = 360.0 * k / sides;
    const float c = float(CosDeg(deg)), s = float(SinDeg(deg));
    bottom.push_back({radius * c, -halfHeight, radius * s});
    top.push_back({radius * c, halfHeight, radius * s});
  }
  // Counter-clockwise seen from outside.
  AddPolygon(shape, {0, 1, 0}, -halfHeight, std::vector<Vector3>(top.rbegin(), top.rend()));
  AddPolygon(shape, {0, -1, 0}, -halfHeight, bottom);
  // Side faces cut across the circle, so they lie closer than the radius: with radius 1 and six
  // sides, cos(30) = 0.866.
  const float apothem = radius * float(CosDeg(180.0 / sides));
  for (int k = 0; k < sides; ++k) {
    const int n = (k + 1) % sides;
    // The normal points halfway between the two corners of the face: with four sides the first is
    // at 45 degrees.
    const double mid = 360.0 * (k + 0.5) / sides;
    const Vector3 normal(float(CosDeg(mid)), 0, float(SinDeg(mid)));
    AddPolygon(shape, normal, -apothem, {bottom[k], top[k], top[n], bottom[n]});
  }
}

}  // namespace cvmw
