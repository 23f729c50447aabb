// Model files: the byte layout, the reader against the writer, hostile
// files, the model cache, and the committed sample models.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>

#include "cvm_fixtures.h"
#include "cvmtext.h"

#include "common/collisionshape.h"
#include "common/cvm/cvm.h"
#include "common/cvm/modellibrary.h"
#include "core/utils.h"

namespace {

using cvmfix::MakeNode;
using cvmfix::Translation;

// Puts the number together from single bytes, lowest first, so the result doesn't depend on the
// byte order or alignment of the machine. Bytes 65 00 00 00 in hex give 101. The caller must make
// sure that four bytes exist from the offset on.
uint32_t LE32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) |
         (uint32_t(b[at + 3]) << 24);
}
// Copies the bit pattern with memcpy, since reading an integer through a float pointer is
// undefined in C++.
float F32At(const std::vector<uint8_t>& b, size_t at) {
  const uint32_t bits = LE32(b, at);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}
// The counterpart of LE32. It overwrites four bytes in place and never grows the buffer, so the
// fields behind it keep their offsets.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
void PutF32(std::vector<uint8_t>& b, size_t at, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  Put32(b, at, bits);
}
// Returns the offset of the first field with this label, as noted by the writer. An unknown label
// records a failure and yields 0, so a renamed field fails the test even though the caller goes
// on.
size_t MarkAt(const std::vector<cvmw::FieldMark>& marks, const std::string& label) {
  for (const cvmw::FieldMark& m : marks)
    if (m.label == label) return m.offset;
  ADD_FAILURE() << "no field " << label;
  return 0;
}

// Two bones, a helper, a box mesh with one shape of the given kind followed
// by a box shape, four frames of keys, optionally colours, skin and a mask.
struct RichCase {
  const char* label;
  // 0 to 3 are sphere, box, capsule and hull, and 4 is a mesh shape. Other values serve to test a
  // kind that the reader doesn't know.
  uint32_t shapeKind;
  // The number of texture sets written to the file. The reader is expected to keep only the first.
  int texSets;
  bool colors;
  bool skin;
  bool mask;
};

// Builds the model that the round trip and the hostile file tests start from. Its nodes are the
// bones b0 and b1 and the helper h0. Those three are the ones a bone index may name, which the
// index limits tested later depend on.
cvmw::Model RichModel(const RichCase& c) {
  cvmw::Model m;
  cvmfix::AddBoneChain(m, 2);
  m.helpers.push_back(MakeNode("h0", 2, 1, Translation(0.2f, 0, 0), m.bones[1].bind));
  m.hasMesh = true;
  m.mesh.node = MakeNode("mesh", 3, -1, Translation(0, 0, 0.5f));
  cvmw::MeshBuilder b;
  cvmw::Style style;
  // With skin, the vertices are bound to bone 1 and not to 0, so bone indices left at zero by a
  // reader would be noticed.
  style.bone = c.skin ? 1 : -1;
  // Four different bytes make a swapped order visible: stored lowest byte first, the first one is
  // 0x11.
  style.color = 0x44332211u;
  cvmw::AddBox(b, Matrix3x4(), {0.5f, 1.0f, 0.25f}, style);
  cvmw::BuildMesh(b, c.texSets, c.colors, m.mesh);
  cvmw::Shape s;
  s.kind = c.shapeKind;
  s.transform =
      cvmw::ToMatrix4(cvmw::MakeTransform(cvmw::EulerToQuaternion({10, 20, 30}), {1, 2, 3}, {1, 1, 1}));
  // Each kind sets only its own measures. Kinds 4 and 9 match none of these lines and keep the
  // defaults.
  if (c.shapeKind == 0) s.radius = 0.5f;
  if (c.shapeKind == 1) s.halfExtents = {1, 2, 3};
  if (c.shapeKind == 2) s.radius = 0.25f, s.halfHeight = 0.75f;
  if (c.shapeKind == 3) cvmw::HullFromPrism(s, 0.5f, 1.0f, 6);
  // A second shape follows so that a reader taking too many or too few bytes for the first one
  // shows up in the wrong values here.
  cvmw::Shape box;
  box.kind = 1;
  box.halfExtents = {0.1f, 0.2f, 0.3f};
  m.mesh.shapes = {s, box};
  // Four frames over 0.3 seconds leave three steps, so the reader should find 100 ms per frame.
  cvmfix::AddTurningAnimation(m, 4, 0.3f, 10.0f, 0.05f);
  if (c.mask) {
    m.hasNodeList = true;
    m.nodeList = {{"b0", 1}, {"b1", 0}, {"h0", 1}};
  }
  return m;
}

// Compares exactly, without a tolerance, because the floats only pass through the file and aren't
// computed again.
void ExpectMatrix(const Matrix3x4& a, const Matrix3x4& b) {
  for (int i = 0; i < 12; ++i) EXPECT_EQ(a.m[i], b.m[i]) << i;
}
void ExpectNode(const CModelNode& got, const cvmw::Node& want) {
  EXPECT_STREQ(got.name, want.name.c_str());
  EXPECT_EQ(got.number, want.number);
  EXPECT_EQ(got.parent, want.parent);
  ExpectMatrix(got.local, want.local);
  ExpectMatrix(got.bind, want.bind);
}

// Runs each test on an installation set up by the base class, which also supplies Data(), Log()
// and the log path. The two load helpers return a model that the caller must delete, or null if
// the file was refused.
class CvmTest : public testing::Test, public cvmfix::InstallFixture {
 protected:
  void SetUp() override { SetUpInstall(); }
  void TearDown() override { TearDownInstall(); }

  // Writes the bytes and loads them with a fresh reader.
  CModel* LoadBytes(const std::vector<uint8_t>& bytes, const std::string& name = "data/models/t.cvm") {
    // Data() gives the place to write to, while the loader gets the relative name. That name is
    // also what appears in the model and in the log lines.
    EXPECT_TRUE(cvmfix::SaveBytes(Data(name), bytes));
    CLoader loader;
    return loader.LoadModel(name.c_str());
  }
  CModel* LoadModel(const cvmw::Model& m, const std::string& name = "data/models/t.cvm") {
    return LoadBytes(cvmw::Serialize(m), name);
  }
};

// ---------------------------------------------------------------- layout

TEST_F(CvmTest, OneBoneModelLayoutIsPinnedByHand) {
  cvmw::Model m;
  cvmw::Node n;
  n.name = "Bone";
  n.number = 7;
  n.parent = -1;
  // Every element gets its own value, 1 to 12 and 100 to 111, so a shifted or swapped matrix can't
  // go unseen.
  for (int i = 0; i < 12; ++i) n.local.m[i] = float(i + 1), n.bind.m[i] = float(100 + i);
  m.bones.push_back(n);
  const std::vector<uint8_t> b = cvmw::Serialize(m);
  // The sum is 4 for the magic, 4 for the version, 1 for the bone count, 184 for the bone and 4
  // closing bytes. The bone has 48 for its name, 4 each for number and parent, and 64 for each
  // matrix.
  ASSERT_EQ(b.size(), 197u);
  EXPECT_EQ(std::memcmp(b.data(), "CVM\0", 4), 0);
  EXPECT_EQ(LE32(b, 4), 101u);
  EXPECT_EQ(b[8], 1);
  EXPECT_EQ(std::memcmp(&b[9], "Bone\0", 5), 0);
  EXPECT_EQ(LE32(b, 57), 7u);
  // A parent of -1 is stored as 32 set bits.
  EXPECT_EQ(LE32(b, 61), 0xFFFFFFFFu);
  EXPECT_EQ(F32At(b, 65), 1.0f);
  // The twelve floats stand next to each other from offset 65 on. They fill 48 of the 64 bytes,
  // and the second matrix begins only at 129.
  EXPECT_EQ(F32At(b, 65 + 11 * 4), 12.0f);
  EXPECT_EQ(F32At(b, 129), 100.0f);
  EXPECT_EQ(F32At(b, 129 + 11 * 4), 111.0f);
  EXPECT_EQ(b[193], 0);  // helpers
  EXPECT_EQ(b[194], 0);  // mesh
  EXPECT_EQ(b[195], 0);  // keys
  EXPECT_EQ(b[196], 0);  // node list

  // The same bytes then go through the reader. Both sides are thus held to the offsets above, not
  // merely to each other.
  CModel* model = LoadBytes(b);
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(model->boneNodes.Count(), 1);
  ExpectNode(model->boneNodes[0], n);
  EXPECT_EQ(model->helperNodes.Count(), 0);
  EXPECT_EQ(model->mesh, nullptr);
  EXPECT_EQ(model->animation, nullptr);
  EXPECT_EQ(model->nodeList, nullptr);
  EXPECT_STREQ(model->name.GetText(), "data/models/t.cvm");
  delete model;
}

// Each case writes a model, loads it again and compares every part with what was written. The
// cases vary which optional blocks are present, because a block wrongly read or skipped moves
// everything behind it.
TEST_F(CvmTest, RoundTripTable) {
  const RichCase cases[] = {
      {"sphere, no texture set", 0, 0, false, false, false},
      {"box, one set, colours", 1, 1, true, false, false},
      {"capsule, two sets, skin", 2, 2, false, true, false},
      {"hull, three sets, all", 3, 3, true, true, true},
      {"mesh shape, mask", 4, 1, false, false, true},
      {"unknown kind 9", 9, 2, true, false, false},
  };
  for (const RichCase& c : cases) {
    SCOPED_TRACE(c.label);
    const cvmw::Model m = RichModel(c);
    CModel* model = LoadModel(m);
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->boneNodes.Count(), 2);
    ASSERT_EQ(model->helperNodes.Count(), 1);
    for (int i = 0; i < 2; ++i) ExpectNode(model->boneNodes[i], m.bones[i]);
    ExpectNode(model->helperNodes[0], m.helpers[0]);

    const CMesh* mesh = model->mesh;
    ASSERT_NE(mesh, nullptr);
    ExpectNode(mesh->node, m.mesh.node);
    const uint32_t v = uint32_t(m.mesh.positions.size());
    ASSERT_EQ(mesh->vertexCount, v);
    for (uint32_t i = 0; i < v; ++i) {
      EXPECT_EQ(mesh->positions[i], m.mesh.positions[i]);
      EXPECT_EQ(mesh->normals[i], m.mesh.normals[i]);
    }
    ASSERT_EQ(mesh->indexCount, m.mesh.indices.size());
    // Indices are 16 bits wide, hence two bytes for each.
    EXPECT_EQ(std::memcmp(mesh->indices, m.mesh.indices.data(), m.mesh.indices.size() * 2), 0);
    for (size_t t = 0; t < m.mesh.triangleVectors.size(); ++t)
      EXPECT_EQ(mesh->triangleVectors[t], m.mesh.triangleVectors[t]);
    if (c.colors) {
      ASSERT_NE(mesh->colors, nullptr);
      // Four colour bytes belong to each vertex.
      EXPECT_EQ(std::memcmp(mesh->colors, m.mesh.colors.data(), v * 4), 0);
      EXPECT_EQ(mesh->colors[0], 0x11);
    } else {
      EXPECT_EQ(mesh->colors, nullptr);
    }
    if (c.texSets > 0) {
      ASSERT_NE(mesh->texCoords[0], nullptr);
      for (uint32_t i = 0; i < v; ++i) EXPECT_EQ(mesh->texCoords[0][i], m.mesh.texSets[0][i]);
    } else {
      EXPECT_EQ(mesh->texCoords[0], nullptr);
    }
    EXPECT_EQ(mesh->texCoords[1], nullptr);  // set 1 is skipped
    if (c.skin) {
      ASSERT_NE(mesh->boneWeights, nullptr);
      // A vertex has four float weights, which makes 16 bytes, and four bone indices of one byte
      // each.
      EXPECT_EQ(std::memcmp(mesh->boneWeights, m.mesh.weights.data(), v * 16), 0);
      EXPECT_EQ(std::memcmp(mesh->boneIndices, m.mesh.boneIndices.data(), v * 4), 0);
      EXPECT_EQ(mesh->boneIndices[0], 1);
    } else {
      EXPECT_EQ(mesh->boneWeights, nullptr);
      EXPECT_EQ(mesh->boneIndices, nullptr);
    }

    ASSERT_EQ(mesh->shapeCount, 2u);
    const CollisionShape& s = mesh->shapes[0];
    const cvmw::Shape& ws = m.mesh.shapes[0];
    EXPECT_EQ(s.kind, c.shapeKind);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(s.transform.m[i], ws.transform.m[i]);
    // Only a hull is expected to have this flag set.
    EXPECT_EQ(s.share, c.shapeKind == 3);
    EXPECT_EQ(s.radius, ws.radius);
    EXPECT_EQ(s.halfHeight, ws.halfHeight);
    EXPECT_EQ(s.halfExtents, ws.halfExtents);
    // For the other kinds the written lists are empty, so these checks demand zero counts and the
    // loops below do nothing.
    ASSERT_EQ(s.hull.polygonCount, ws.polygons.size());
    ASSERT_EQ(s.hull.indexCount, ws.indices.size());
    ASSERT_EQ(s.hull.pointCount, ws.points.size());
    for (size_t p = 0; p < ws.polygons.size(); ++p) {
      EXPECT_EQ(std::memcmp(s.hull.polygons[p].plane, ws.polygons[p].plane, 16), 0);
      EXPECT_EQ(s.hull.polygons[p].vertexCount, ws.polygons[p].vertexCount);
      EXPECT_EQ(s.hull.polygons[p].indexBase, ws.polygons[p].indexBase);
    }
    for (size_t k = 0; k < ws.indices.size(); ++k) EXPECT_EQ(s.hull.indices[k], ws.indices[k]);
    for (size_t k = 0; k < ws.points.size(); ++k) EXPECT_EQ(s.hull.points[k], ws.points[k]);
    // The shape after it is read in step.
    EXPECT_EQ(mesh->shapes[1].kind, 1u);
    EXPECT_EQ(mesh->shapes[1].halfExtents, Vector3(0.1f, 0.2f, 0.3f));
    EXPECT_EQ(mesh->boundsMin, m.mesh.boundsMin);
    EXPECT_EQ(mesh->boundsMax, m.mesh.boundsMax);
    // The mesh box has half extents of 0.5, 1 and 0.25, so its volume is 1 x 2 x 0.5 = 1.
    const float boxVolume = 1.0f * 2.0f * 0.5f;
    // Hull and mesh shapes count with the volume of the mesh's bounding box, the others with their
    // own. The hull case gives 1 + 0.048 = 1.048 in total. Unknown kind 9 has no volume of its
    // own, which leaves 0.048.
    const float first = (c.shapeKind == 3 || c.shapeKind == 4) ? boxVolume : CollisionShape::GetVolume(s);
    EXPECT_FLOAT_EQ(mesh->totalShapeVolume, first + 8 * 0.1f * 0.2f * 0.3f);

    const CAnimation* anim = model->animation;
    ASSERT_NE(anim, nullptr);
    EXPECT_EQ(anim->nodeCount, 2u);
    EXPECT_EQ(anim->frameCount, 4u);
    EXPECT_FLOAT_EQ(anim->msPerFrame, 100.0f);
    // Two nodes with four frames each make eight keys.
    for (uint32_t k = 0; k < 8; ++k) {
      const CAnimation::sKey& key = anim->keys[k];
      const cvmw::Key& want = m.animation.keys[k];
      EXPECT_EQ(key.rotation, want.rotation);
      EXPECT_EQ(key.position, want.position);
      EXPECT_EQ(key.scale, want.scale);
    }
    if (c.mask) {
      ASSERT_EQ(model->nodeListCount, 3u);
      EXPECT_STREQ(model->nodeList[1].name, "b1");
      EXPECT_EQ(model->nodeList[0].inMask, 1u);
      EXPECT_EQ(model->nodeList[1].inMask, 0u);
      EXPECT_EQ(model->nodeList[2].inMask, 1u);
    } else {
      EXPECT_EQ(model->nodeList, nullptr);
    }
    delete model;
  }
}

// ---------------------------------------------------------------- hostile files

TEST_F(CvmTest, HeadVersionAndTimingTable) {
  const RichCase rich{"mask", 3, 1, true, true, true};
  // The writer notes where each field lies, so the cases can patch a field by its label and don't
  // depend on offsets worked out by hand.
  std::vector<cvmw::FieldMark> marks;
  const std::vector<uint8_t> base = cvmw::Serialize(RichModel(rich), &marks);
  struct Case {
    const char* label;
    std::function<void(std::vector<uint8_t>&)> change;
    // Whether a model is returned at all. The last two members apply only if it is.
    bool loads;
    const char* logLine;  // expected in the log; "" for no loader line at all
    bool keys;
    bool nodeList;
  };
  const std::string path = "data/models/t.cvm";
  // Three outcomes are told apart. A wrong magic or version refuses the file. A bad end time drops
  // the keys, but the node list after them is still read. A start time other than zero drops the
  // keys and leaves no node list either.
  const Case cases[] = {
      {"any fourth magic byte", [](auto& b) { b[3] = 7; }, true, nullptr, true, true},
      {"CVX", [](auto& b) { b[2] = 'X'; }, false, "", false, false},
      {"empty file", [](auto& b) { b.clear(); }, false, "", false, false},
      {"version 100", [](auto& b) { Put32(b, 4, 100); }, false,
       "[Error] CLoader::LoadModel(data/models/t.cvm) - wrong file version 100, expected 101\n", false,
       false},
      {"start time 0.1", [&](auto& b) { PutF32(b, MarkAt(marks, "start time"), 0.1f); }, true,
       "[ERROR] Found non-zero StartTime when loading animation data/models/t.cvm. Please export entire "
       "animation.\n",
       false, false},
      {"end time nan", [&](auto& b) { PutF32(b, MarkAt(marks, "end time"), NAN); }, true,
       "bad animation timing", false, true},
      {"end time -1", [&](auto& b) { PutF32(b, MarkAt(marks, "end time"), -1.0f); }, true,
       "bad animation timing", false, true},
      {"end time inf", [&](auto& b) { PutF32(b, MarkAt(marks, "end time"), INFINITY); }, true,
       "bad animation timing", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<uint8_t> bytes = base;
    c.change(bytes);
    // The log is closed and opened again for each case, because the checks below search its whole
    // text.
    g_Logger.Close();
    g_Logger.Open(log_.c_str());
    CModel* model = LoadBytes(bytes, path);
    EXPECT_EQ(model != nullptr, c.loads);
    const std::string log = Log();
    // The log line has three meanings: an empty text forbids any loader line, a longer text must
    // occur, and null forbids the word "Error". The pointer is tested before it is read, since
    // null is a valid entry.
    if (c.logLine && !*c.logLine)
      EXPECT_EQ(log.find("CLoader"), std::string::npos) << log;
    else if (c.logLine)
      EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
    else
      EXPECT_EQ(log.find("Error"), std::string::npos) << log;
    if (!model) continue;
    // The animation object exists even when its keys were dropped, so users must ask HasKeys() and
    // not test the pointer alone.
    ASSERT_NE(model->animation, nullptr);
    EXPECT_EQ(model->animation->HasKeys(), c.keys);
    if (!c.keys) {
      EXPECT_EQ(model->animation->keys, nullptr);
      EXPECT_EQ(model->animation->nodeCount, 0u);
      EXPECT_EQ(model->animation->frameCount, 0u);
    }
    EXPECT_EQ(model->nodeList != nullptr, c.nodeList);
    delete model;
  }
}

// Cuts a complete file at many places and expects null each time. The model has every optional
// block, so the cuts reach each part of the format.
TEST_F(CvmTest, EveryTruncationIsRefused) {
  const RichCase rich{"all", 3, 3, true, true, true};
  std::vector<cvmw::FieldMark> marks;
  const std::vector<uint8_t> full = cvmw::Serialize(RichModel(rich), &marks);
  // Makes sure that the writer really noted its fields; with few marks the test would cover
  // little.
  ASSERT_GT(marks.size(), 50u);
  // Every cut inside the head, then at and just after every field boundary.
  std::vector<cvmw::FieldMark> cuts;
  for (size_t cut = 0; cut < 12; ++cut) cuts.push_back({cut, "head"});
  cuts.insert(cuts.end(), marks.begin(), marks.end());
  for (const cvmw::FieldMark& mark : cuts) {
    // Cutting at the offset removes the field entirely, while one byte more leaves its first byte
    // behind. For fields longer than a byte these are two different ways to end early.
    for (size_t cut : {mark.offset, mark.offset + 1}) {
      // An empty file has its own case in the timing table. A cut at or beyond the full size would
      // shorten nothing, and the file would load.
      if (cut == 0 || cut >= full.size()) continue;
      SCOPED_TRACE(mark.label + " at " + std::to_string(cut));
      CModel* model = LoadBytes(std::vector<uint8_t>(full.begin(), full.begin() + long(cut)));
      EXPECT_EQ(model, nullptr);
      // Deleting null does nothing; the line frees a model only when the check above has failed.
      delete model;
    }
  }
  // The uncut file must load, or the refusals above could come from some other error in the model.
  CModel* whole = LoadBytes(full);
  EXPECT_NE(whole, nullptr);
  delete whole;
  EXPECT_GT(Count(Log(), "file ends early") + Count(Log(), "needs more bytes"), 50);
}

// Patches one count at a time to a number that the file can't hold. The reader must compare the
// size with the bytes left before it reserves memory.
TEST_F(CvmTest, HugeCountsAreRefusedBeforeAllocating) {
  const RichCase rich{"all", 3, 2, true, true, true};
  std::vector<cvmw::FieldMark> marks;
  const std::vector<uint8_t> base = cvmw::Serialize(RichModel(rich), &marks);
  const char* counts[] = {"vertex count",        "index count",           "texture set count",
                          "shape count",         "shape 0 polygon count", "shape 0 index count",
                          "shape 0 point count", "animation node count",  "frame count",
                          "node list count"};
  for (const char* label : counts) {
    // The values probe different limits: all bits set, the largest signed number, and one that
    // overflows by multiplication. 0x10000000 elements of 16 bytes give 2 to the power of 32,
    // which is 0 in 32-bit arithmetic and would look harmless.
    for (uint32_t value : {0xFFFFFFFFu, 0x7FFFFFFFu, 0x10000000u}) {
      SCOPED_TRACE(std::string(label) + " " + std::to_string(value));
      std::vector<uint8_t> bytes = base;
      Put32(bytes, MarkAt(marks, label), value);
      CModel* model = LoadBytes(bytes);
      EXPECT_EQ(model, nullptr);
      delete model;
    }
  }
  // These two counts are single bytes in the file, so 255 is the largest value that can be tried.
  for (const char* label : {"bone count", "helper count"}) {
    std::vector<uint8_t> bytes = base;
    bytes[MarkAt(marks, label)] = 255;
    CModel* model = LoadBytes(bytes);
    EXPECT_EQ(model, nullptr) << label;
    delete model;
  }
  // Ten counts with three values each make 30 loads, and the two byte counts add two more. At
  // least 30 of them must be refused for this reason.
  EXPECT_GE(Count(Log(), "needs more bytes"), 30);

  // Without vertices a texture set holds no bytes: a huge count is harmless.
  cvmw::Model empty;
  empty.hasMesh = true;
  // One set without coordinates, since the mesh has no vertices. The writer thus has a count field
  // that can be patched below.
  empty.mesh.texSets.resize(1);
  std::vector<cvmw::FieldMark> emptyMarks;
  std::vector<uint8_t> bytes = cvmw::Serialize(empty, &emptyMarks);
  Put32(bytes, MarkAt(emptyMarks, "texture set count"), 0xFFFFFFFFu);
  CModel* model = LoadBytes(bytes);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->mesh->vertexCount, 0u);
  // No vertices means no array, although the file claims to have sets.
  EXPECT_EQ(model->mesh->texCoords[0], nullptr);
  delete model;
}

// Tests each kind of index just past its limit, and where useful also at the last valid value, so
// that a limit moved by one in either direction is noticed.
TEST_F(CvmTest, OutOfRangeIndicesAreRefused) {
  const RichCase rich{"skin hull", 3, 1, false, true, false};
  struct Case {
    const char* label;
    std::function<void(cvmw::Model&)> change;
    // The text expected in the log when the file is refused.
    const char* reason;  // null: loads
  };
  // The model has three nodes, so bone indices 0 to 2 are valid and 3 isn't; the mesh node doesn't
  // count. Entry 8 of the bone indices is the first slot of the third vertex, as each vertex has
  // four.
  const Case cases[] = {
      {"triangle index = V", [](cvmw::Model& m) { m.mesh.indices[4] = uint16_t(m.mesh.positions.size()); },
       "triangle index past the vertices"},
      {"triangle index = V - 1",
       [](cvmw::Model& m) { m.mesh.indices[4] = uint16_t(m.mesh.positions.size() - 1); }, nullptr},
      {"bone index = own node count", [](cvmw::Model& m) { m.mesh.boneIndices[8] = 3; },
       "bone index past the model's nodes"},
      {"bone index of the helper", [](cvmw::Model& m) { m.mesh.boneIndices[8] = 2; }, nullptr},
      {"bone index 64 of 70 nodes",
       [](cvmw::Model& m) {
         // Adds 67 helpers to the three nodes, which makes 70. Index 64 thus names an existing
         // node and must still be refused: there is a second limit of 64 usable bones.
         for (int i = 3; i < 70; ++i)
           m.helpers.push_back(MakeNode("x" + std::to_string(i), uint32_t(i), -1, {}));
         m.mesh.boneIndices[8] = 64;
       },
       "bone index past the model's nodes"},
      {"bone index 63 of 70 nodes",
       [](cvmw::Model& m) {
         // The same 70 nodes with index 63, the highest one allowed, so the refusal above comes
         // from the index and not from the number of nodes.
         for (int i = 3; i < 70; ++i)
           m.helpers.push_back(MakeNode("x" + std::to_string(i), uint32_t(i), -1, {}));
         m.mesh.boneIndices[8] = 63;
       },
       nullptr},
      {"hull polygon past the indices",
       [](cvmw::Model& m) { m.mesh.shapes[0].polygons.back().vertexCount += 1; },
       "hull polygon past the index list"},
      {"hull index past the points",
       [](cvmw::Model& m) { m.mesh.shapes[0].indices[0] = uint16_t(m.mesh.shapes[0].points.size()); },
       "hull index past the points"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    cvmw::Model m = RichModel(rich);
    c.change(m);
    CModel* model = LoadModel(m);
    if (c.reason) {
      EXPECT_EQ(model, nullptr);
      EXPECT_NE(Log().find(c.reason), std::string::npos);
    } else {
      EXPECT_NE(model, nullptr);
    }
    delete model;
  }
}

TEST_F(CvmTest, NamesWithoutNulAreCutAndMeshNumbersClamped) {
  const RichCase rich{"plain", 1, 1, false, false, false};
  cvmw::Model m = RichModel(rich);
  // Fills the 48 bytes of the name field completely and leaves no room for a terminator. The
  // reader has to give up the last character to end the string, so 47 remain.
  m.bones[0].name = std::string(48, 'a');
  // Both numbers are beyond a byte and come back as 255.
  m.mesh.node.number = 300;
  m.mesh.node.parent = 400;
  CModel* model = LoadModel(m);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(std::string(model->boneNodes[0].name), std::string(47, 'a'));
  EXPECT_EQ(model->mesh->node.number, 255u);
  EXPECT_EQ(model->mesh->node.parent, 255);
  delete model;

  // The other side of the clamp: 255 is kept as it is, and a parent of -1 must stay -1. Taken as
  // unsigned, it would be a huge number and end up as 255.
  m.mesh.node.number = 255;
  m.mesh.node.parent = -1;
  model = LoadModel(m);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->mesh->node.number, 255u);
  EXPECT_EQ(model->mesh->node.parent, -1);
  delete model;
}

TEST_F(CvmTest, MillisecondsPerFrame) {
  struct Case {
    uint32_t frames;
    float seconds;
    float ms;
  };
  // The time is divided by the steps between frames, not by the frames: 1000 ms over 30 steps
  // gives 33.33. A single frame has no step, and dividing by zero is avoided by giving it the
  // whole length of 500 ms. A length of zero gives zero.
  for (const Case& c : {Case{31, 1.0f, 33.333332f}, Case{1, 0.5f, 500.0f}, Case{2, 0.0f, 0.0f}}) {
    cvmw::Model m;
    cvmfix::AddBoneChain(m, 1);
    cvmfix::AddTurningAnimation(m, c.frames, c.seconds, 1.0f, 0.0f);
    CModel* model = LoadModel(m);
    ASSERT_NE(model, nullptr);
    ASSERT_NE(model->animation, nullptr);
    EXPECT_FLOAT_EQ(model->animation->msPerFrame, c.ms) << c.frames;
    EXPECT_EQ(model->animation->frameCount, c.frames);
    delete model;
  }
}

// Zero frames are treated like bad timing: a message is logged and the keys are left out, but the
// model loads and the node list behind the animation is still read.
TEST_F(CvmTest, ZeroFramesGiveAModelWithoutKeys) {
  cvmw::Model m;
  cvmfix::AddBoneChain(m, 1);
  cvmfix::AddTurningAnimation(m, 0, 1.0f, 1.0f, 0.0f);
  m.hasNodeList = true;
  m.nodeList = {{"b0", 1}};
  CModel* model = LoadModel(m);
  ASSERT_NE(model, nullptr);
  EXPECT_FALSE(model->animation->HasKeys());
  EXPECT_EQ(model->nodeListCount, 1u);
  EXPECT_NE(Log().find("bad animation timing"), std::string::npos);
  delete model;
}

TEST_F(CvmTest, FindNodeTakesMeshThenBonesThenHelpers) {
  // Two names are used twice on purpose. "b0" is both the mesh and a bone, and "b1" is both a bone
  // and a helper, so the results show which group is searched first.
  cvmw::Model m;
  cvmfix::AddBoneChain(m, 2);
  m.helpers.push_back(MakeNode("b1", 2, -1, Translation(5, 0, 0)));
  m.helpers.push_back(MakeNode("grip", 3, -1, Translation(6, 0, 0)));
  m.hasMesh = true;
  m.mesh.node = MakeNode("b0", 4, -1, Translation(7, 0, 0));
  CModel* model = LoadModel(m);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->FindNode("b0"), &model->mesh->node);
  EXPECT_EQ(model->FindNode("b1"), &model->boneNodes[1]);
  EXPECT_EQ(model->FindNode("grip"), &model->helperNodes[1]);
  EXPECT_EQ(model->FindNode("none"), nullptr);
  // A null name is allowed and finds nothing.
  EXPECT_EQ(model->FindNode(nullptr), nullptr);
  delete model;
}

TEST_F(CvmTest, TwoHullsAddTheMeshBoxTwice) {
  const RichCase rich{"hulls", 3, 1, false, false, false};
  cvmw::Model m = RichModel(rich);
  cvmw::Shape sphere;
  sphere.kind = 0;
  sphere.radius = 1.0f;
  // The list on the right is copied in full before the assignment replaces the old shapes, so
  // reading shapes[0] from the same vector is fine.
  m.mesh.shapes = {m.mesh.shapes[0], m.mesh.shapes[0], sphere};
  CModel* model = LoadModel(m);
  ASSERT_NE(model, nullptr);
  // The mesh's box is 1 x 2 x 0.5; hull points would give another volume.
  EXPECT_FLOAT_EQ(model->mesh->totalShapeVolume, 2 * 1.0f + 4.1887903f);
  // Confirms that the hull's own volume differs from 1. If they were equal, the sum above couldn't
  // show which of the two was used.
  EXPECT_NE(CollisionShape::GetVolume(model->mesh->shapes[0]), 1.0f);
  delete model;
}

// Gives the volume of each kind directly, without a file. The shape is reset before every case so
// that no measure is carried over from the one before.
TEST(CollisionShapeVolume, Table) {
  struct Case {
    const char* label;
    CollisionShape shape;
    float volume;
  };
  // The points span 2 in x, 2 in y and 3 in z, so their box has a volume of 12.
  Vector3 points[3] = {{-1, 0, 0}, {1, 2, 0}, {0, 1, 3}};
  std::vector<Case> cases;
  CollisionShape s;
  s.kind = CollisionShape::KIND_SPHERE, s.radius = 2.0f;
  cases.push_back({"sphere r 2", s, 4.1887903f * 8});
  s = CollisionShape();
  s.kind = CollisionShape::KIND_BOX, s.halfExtents = {1, 2, 3};
  cases.push_back({"box", s, 48.0f});
  s = CollisionShape();
  s.kind = CollisionShape::KIND_CAPSULE, s.radius = 1.0f, s.halfHeight = 1.0f;
  // The half height covers only the cylinder between the caps. With radius 1 the cylinder is pi x
  // 2 and the two caps together form a sphere of 4/3 pi.
  cases.push_back({"capsule", s, 3.14159265f * (2.0f + 4.0f / 3.0f)});
  s = CollisionShape();
  s.kind = CollisionShape::KIND_HULL, s.hull.points = points, s.hull.pointCount = 3;
  cases.push_back({"hull: box around its points", s, 2.0f * 2.0f * 3.0f});
  s = CollisionShape();
  s.kind = CollisionShape::KIND_HULL;
  cases.push_back({"hull without points", s, 0.0f});
  s = CollisionShape();
  // Has the same points as the hull but must give zero, so the kind decides and not the data that
  // happens to be present.
  s.kind = CollisionShape::KIND_MESH, s.hull.points = points, s.hull.pointCount = 3;
  cases.push_back({"mesh", s, 0.0f});
  s = CollisionShape();
  s.kind = 17, s.radius = 3;
  cases.push_back({"unknown", s, 0.0f});
  for (Case& c : cases) {
    EXPECT_FLOAT_EQ(CollisionShape::GetVolume(c.shape), c.volume) << c.label;
    c.shape.hull.points = nullptr;  // not owned
  }
}

// ---------------------------------------------------------------- model cache

TEST_F(CvmTest, CacheLoadsEachPathOnceAndRetriesFailures) {
  const char* path = "data/models/props/a.cvm";
  // The file doesn't exist yet. A failed load must not be remembered, or the attempt after the
  // file has been saved would fail as well.
  EXPECT_EQ(CModelLibrary::LoadModel(path), nullptr);
  EXPECT_EQ(CModelLibrary::GetCount(), 0);
  EXPECT_EQ(Count(Log(), "Loading data/models/props/a.cvm\n"), 1);
  EXPECT_EQ(Count(Log(), "[Error] CModelLibrary::LoadModel(data/models/props/a.cvm) failed!\n"), 1);

  cvmw::Model m;
  cvmfix::AddBoneChain(m, 1);
  ASSERT_TRUE(cvmfix::Save(Data(path), m));
  EXPECT_EQ(CModelLibrary::FindModel(path), nullptr);  // never loads
  CModel* model = CModelLibrary::LoadModel(path);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(CModelLibrary::LoadModel(path), model);
  EXPECT_EQ(CModelLibrary::LoadModel(sHashedString(path)), model);
  EXPECT_EQ(CModelLibrary::FindModel(path), model);
  EXPECT_EQ(CModelLibrary::FindModel(sHashedString(path, false)), model);
  // Two in total: the failed attempt and the one that succeeded. The repeated calls came from the
  // cache and didn't log another load.
  EXPECT_EQ(Count(Log(), "Loading data/models/props/a.cvm\n"), 2);
  EXPECT_EQ(CModelLibrary::GetCount(), 1);

  // Empty and null names are refused in each form a caller may use.
  EXPECT_EQ(CModelLibrary::LoadModel(""), nullptr);
  EXPECT_EQ(CModelLibrary::LoadModel(static_cast<const char*>(nullptr)), nullptr);
  EXPECT_EQ(CModelLibrary::LoadModel(sHashedString()), nullptr);

  // Loaded models belong to the cache, which is why the test deletes none. From here on the
  // pointer held above must not be used.
  CModelLibrary::UnloadAll();
  EXPECT_EQ(CModelLibrary::GetCount(), 0);
  EXPECT_EQ(CModelLibrary::FindModel(path), nullptr);
}

TEST_F(CvmTest, TwoPathsWithOneHashAreKeptApart) {
  // "Ez" and "FY" have the same djb2 hash, so these two paths do too.
  const char* a = "data/models/Ez.cvm";
  const char* b = "data/models/FY.cvm";
  // The hash multiplies by 33 and adds the next character. "Ez" adds 69 x 33 + 122 = 2399 and "FY"
  // adds 70 x 33 + 89 = 2399, and the rest of both paths is equal. The check keeps the test
  // meaningful should the hash ever change.
  ASSERT_EQ(Utils::HashString(a), Utils::HashString(b));
  cvmw::Model one, two;
  cvmfix::AddBoneChain(one, 1);
  // Different bone counts show which file each pointer came from.
  cvmfix::AddBoneChain(two, 2);
  ASSERT_TRUE(cvmfix::Save(Data(a), one));
  ASSERT_TRUE(cvmfix::Save(Data(b), two));
  CModel* ma = CModelLibrary::LoadModel(a);
  CModel* mb = CModelLibrary::LoadModel(b);
  ASSERT_NE(ma, nullptr);
  ASSERT_NE(mb, nullptr);
  EXPECT_NE(ma, mb);
  EXPECT_EQ(ma->boneNodes.Count(), 1);
  EXPECT_EQ(mb->boneNodes.Count(), 2);
  EXPECT_EQ(CModelLibrary::FindModel(a), ma);
  EXPECT_EQ(CModelLibrary::FindModel(b), mb);
  // The clash is reported once, for the path loaded second.
  EXPECT_EQ(Count(Log(), "[Warning] CModelLibrary::LoadModel(data/models/FY.cvm)"), 1);
}

// ---------------------------------------------------------------- committed samples

class CvmSamplesTest : public testing::Test {
 protected:
  // Works on the source tree itself, not on a temporary installation. The change of directory
  // comes first because the models are named by relative paths.
  void SetUp() override {
    ASSERT_EQ(chdir(bm2test::SourceDir().c_str()), 0);
    bm2test::UseTempUserFolder();
    log_ = bm2test::TempDir() + "/log.txt";
    g_Logger.Open(log_.c_str());
    g_FileManager->Init();
  }
  void TearDown() override {
    // Empties the cache, so the next test loads its models from disk again.
    CModelLibrary::DestroyTable();
    g_FileManager->ClearIndex();
    g_Logger.Close();
  }
  std::string log_;
};

// Builds each model from its description and compares it byte for byte with the committed file.
// The writer must therefore give the same bytes on every run, and a changed description needs its
// model rebuilt.
TEST_F(CvmSamplesTest, CommittedModelsEqualAFreshRun) {
  namespace fs = std::filesystem;
  const fs::path descriptions = fs::path(bm2test::SourceDir()) / "tools/cvm/models";
  const fs::path models = fs::path(bm2test::SourceDir()) / "data/models";
  int checked = 0;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(descriptions)) {
    if (e.path().extension() != ".cvmd") continue;
    // The two folders mirror each other: props/crate.cvmd belongs to props/crate.cvm.
    const fs::path relative = fs::relative(e.path(), descriptions).replace_extension(".cvm");
    SCOPED_TRACE(relative.string());
    cvmw::Model model;
    std::string error;
    ASSERT_TRUE(cvmw::ParseDescriptionFile(e.path().string(), model, error)) << error;
    const std::vector<uint8_t> fresh = cvmw::Serialize(model);
    const std::string committed = bm2test::ReadFile((models / relative).string());
    // Sizes are compared first, and a difference ends the test, because memcmp below reads as many
    // bytes from both buffers.
    ASSERT_EQ(committed.size(), fresh.size()) << "run: cmake --build <build> --target cvm_update_data";
    EXPECT_EQ(std::memcmp(committed.data(), fresh.data(), fresh.size()), 0);
    ++checked;
  }
  // Guards against an empty or moved folder, for which the loop would pass without comparing
  // anything.
  EXPECT_GE(checked, 14);
  // Every committed model comes from a description.
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(models)) {
    if (e.path().extension() != ".cvm") continue;
    const fs::path relative = fs::relative(e.path(), models).replace_extension(".cvmd");
    EXPECT_TRUE(fs::exists(descriptions / relative)) << relative;
  }
}

// Every model a definition names ships and loads, so no pickup or spawn logs
// a missing file in the sample mission.
TEST_F(CvmSamplesTest, EveryModelTheDataNamesShipsAndLoads) {
  namespace fs = std::filesystem;
  // A quote or a space isn't in the character set, so a match ends with the path even when other
  // text follows on the same line.
  const std::regex modelPath("data/models/[A-Za-z0-9_/.-]+\\.cvm");
  // A model named by several definitions is loaded and checked only once.
  std::set<std::string> named;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(fs::path(bm2test::SourceDir()) / "data")) {
    if (e.path().extension() != ".xml") continue;
    const std::string text = bm2test::ReadFile(e.path().string());
    for (std::sregex_iterator m(text.begin(), text.end(), modelPath), end; m != end; ++m) named.insert(m->str());
  }
  // If the pattern no longer fitted the data, the loop below would have nothing to check and still
  // pass.
  EXPECT_GT(named.size(), 20u);
  for (const std::string& path : named) {
    const CModel* model = CModelLibrary::LoadModel(path.c_str());
    ASSERT_NE(model, nullptr) << path;
    if (path.find("/anims/") == std::string::npos) {
      EXPECT_NE(model->mesh, nullptr) << path;  // clips carry no mesh
    }
  }
}

TEST_F(CvmSamplesTest, EffectModelsLoadThroughTheCache) {
  for (const char* path : {"data/models/fx/cube.cvm", "data/models/fx/cylinder.cvm",
                           "data/models/fx/sphere.cvm", "data/models/fx/sound_ring.cvm"}) {
    const CModel* model = CModelLibrary::LoadModel(path);
    ASSERT_NE(model, nullptr) << path;
    ASSERT_NE(model->mesh, nullptr);
    EXPECT_GT(model->mesh->vertexCount, 0u);
    EXPECT_GT(model->mesh->indexCount, 0u);
  }
  // Only looks in the cache; the model is there because the loop above has loaded it.
  const CModel* cube = CModelLibrary::FindModel("data/models/fx/cube.cvm");
  EXPECT_EQ(cube->mesh->boundsMin, Vector3(-0.5f, -0.5f, -0.5f));
  EXPECT_EQ(cube->mesh->boundsMax, Vector3(0.5f, 0.5f, 0.5f));
  // The volume of 1 matches the bounds, which run from -0.5 to 0.5 on each axis.
  EXPECT_FLOAT_EQ(cube->mesh->totalShapeVolume, 1.0f);
}

// Pins the names, counts and shapes that the sample models must provide. Checks that guard an
// index or a pointer are ASSERTs, so that a missing part ends the test instead of crashing it.
TEST_F(CvmSamplesTest, SampleModelsHaveWhatTheGameNeeds) {
  const CModel* human = CModelLibrary::LoadModel("data/models/humans/humanoid.cvm");
  ASSERT_NE(human, nullptr);
  EXPECT_EQ(human->boneNodes.Count(), 26);
  ASSERT_EQ(human->helperNodes.Count(), 4);
  EXPECT_STREQ(human->helperNodes[3].name, "Particle View 001");
  ASSERT_NE(human->mesh, nullptr);
  EXPECT_NE(human->mesh->boneWeights, nullptr);
  EXPECT_NE(human->mesh->colors, nullptr);
  // The left arm: clavicle, upper arm, forearm, hand.
  const CModelNode* hand = human->FindNode("Bip001 L Hand");
  ASSERT_NE(hand, nullptr);
  const char* chain[] = {"Bip001 L Forearm", "Bip001 L UpperArm", "Bip001 L Clavicle"};
  // Climbs from the hand towards the root. Each parent is an index into the bones and is checked
  // first, since -1 marks a node without a parent.
  const CModelNode* n = hand;
  for (const char* name : chain) {
    ASSERT_GE(n->parent, 0);
    n = &human->boneNodes[n->parent];
    EXPECT_STREQ(n->name, name);
  }

  const CModel* rifle = CModelLibrary::LoadModel("data/models/weapons/rifle.cvm");
  ASSERT_NE(rifle, nullptr);
  ASSERT_NE(rifle->FindNode("IKHandL"), nullptr);
  EXPECT_NE(rifle->FindNode("muzzle"), nullptr);

  const CModel* crate = CModelLibrary::LoadModel("data/models/props/crate.cvm");
  ASSERT_NE(crate, nullptr);
  EXPECT_EQ(crate->mesh->shapes[0].kind, uint32_t(CollisionShape::KIND_BOX));
  const CModel* barrel = CModelLibrary::LoadModel("data/models/props/barrel.cvm");
  ASSERT_NE(barrel, nullptr);
  EXPECT_EQ(barrel->mesh->shapes[0].kind, uint32_t(CollisionShape::KIND_HULL));
  // Ten polygons fit a prism with eight sides and two caps.
  EXPECT_EQ(barrel->mesh->shapes[0].hull.polygonCount, 10u);

  const CModel* idle = CModelLibrary::LoadModel("data/models/humans/anims/idle.cvm");
  ASSERT_NE(idle, nullptr);
  ASSERT_NE(idle->animation, nullptr);
  EXPECT_EQ(idle->animation->frameCount, 31u);
  // Equals the 26 bones of the humanoid; its four helpers have no keys in this clip.
  EXPECT_EQ(idle->animation->nodeCount, 26u);
  // With 31 frames there are 30 steps, so the clip lasts one second.
  EXPECT_FLOAT_EQ(idle->animation->msPerFrame, 1000.0f / 30.0f);
  const CModel* mask = CModelLibrary::LoadModel("data/models/humans/anims/upper_mask.cvm");
  ASSERT_NE(mask, nullptr);
  // The mask lists bones and helpers together, 26 + 4 = 30. The size is an ASSERT because entry 18
  // is read below.
  ASSERT_EQ(mask->nodeListCount, 30u);
  EXPECT_EQ(mask->nodeList[0].inMask, 0u);   // Bip001
  EXPECT_EQ(mask->nodeList[3].inMask, 1u);   // Bip001 Spine1
  EXPECT_EQ(mask->nodeList[18].inMask, 0u);  // Bip001 L Thigh
}

}  // namespace
