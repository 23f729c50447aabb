// Point paths: editing, walking, look-ahead, the XML form and both bit forms.
#include "common/path/path.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/networkprotocol/bitpacker.h"
#include "world_test_support.h"

namespace {
void SetPoints(sPath& path, const std::vector<Vector3>& pts) {
  path.Resize(0);
  for (const Vector3& p : pts) path.AddPoint(p);
}

std::vector<float> Xs(const sPath& path) {
  std::vector<float> xs;
  for (const Vector3& p : path.points) xs.push_back(p.x);
  return xs;
}

std::string SaveText(const sPath& path) {
  tinyxml2::XMLDocument doc;
  tinyxml2::XMLElement* e = doc.NewElement("Entity");
  doc.InsertEndChild(e);
  path.SaveXML(e);
  tinyxml2::XMLPrinter printer(nullptr, true);
  doc.Print(&printer);
  return printer.CStr();
}

bool LoadText(sPath& path, const char* xml) {
  tinyxml2::XMLDocument doc;
  if (doc.Parse(xml) != tinyxml2::XML_SUCCESS) return false;
  path.LoadXML(doc.RootElement());
  return true;
}

struct Stream {
  uint8_t buffer[65536];
  BitPacker out;
  Stream() { out.Init(buffer, sizeof(buffer)); }
  int64_t Bits() const { return int64_t(out.bytePos) * 8 + out.bitPos; }
  BitPacker Reader() const {
    BitPacker in;
    in.Init(const_cast<uint8_t*>(buffer), out.BytesUsed());
    return in;
  }
};
}  // namespace

TEST(Path, ReplacePointsTable) {
  const Vector3 fresh[3] = {{10, 0, 0}, {11, 0, 0}, {12, 0, 0}};
  struct Case {
    int32_t a, b;
    std::vector<float> expected;
  } cases[] = {
      {2, 4, {0, 1, 10, 11, 12, 4, 5}},        // the stretch 2..3 replaced
      {4, 2, {0, 1, 12, 11, 10, 4, 5}},        // b < a: inserted reversed
      {2, 6, {0, 1, 10, 11, 12}},              // b at the end: the rest is dropped
      {3, 3, {0, 1, 2, 10, 11, 12, 3, 4, 5}},  // nothing replaced, inserted
      {-5, 99, {10, 11, 12}},                  // clamped to 0 .. count
      {99, 2, {0, 1, 12, 11, 10}},             // a clamped to 6: lo 2, hi 6
  };
  for (const Case& c : cases) {
    sPath path;
    SetPoints(path, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}});
    for (int32_t i = 0; i < 6; ++i) path.waits[i] = uint16_t(100 + i);
    path.ReplacePoints(fresh, 3, c.a, c.b);
    EXPECT_EQ(Xs(path), c.expected) << c.a << "," << c.b;
    ASSERT_EQ(path.waits.count, path.points.count);
    // Waits keep their indices; new entries are 0.
    for (int32_t i = 0; i < path.waits.count; ++i) EXPECT_EQ(path.waits[i], i < 6 ? 100 + i : 0) << i;
  }
}

TEST(Path, StepPassesReachedPointsAndHonoursWaits) {
  sPath path;
  SetPoints(path, {{1, 0, 0}, {2, 0, 0}, {2, 0, 5}});
  Vector3 out;
  // A step of 3.5 from the origin passes (1,0,0) and (2,0,0) and goes 1.5 up the third leg.
  EXPECT_TRUE(path.Step(Vector3(0, 0, 0), 16, 3.5f, out));
  EXPECT_NEAR(out.x, 2.0f, 1e-6f);
  EXPECT_NEAR(out.z, 1.5f, 1e-6f);
  EXPECT_EQ(path.currentIndex, 2);
  EXPECT_EQ(path.direction, Vector3(0, 0, 1));

  // A wait of 500 at the first point: the walker stops there.
  sPath waiting;
  SetPoints(waiting, {{1, 0, 0}, {2, 0, 0}});
  waiting.waits[0] = 500;
  EXPECT_FALSE(waiting.Step(Vector3(0, 0, 0), 16, 3.0f, out));
  EXPECT_EQ(out, Vector3(1, 0, 0));
  EXPECT_EQ(waiting.currentIndex, 1);
  EXPECT_FALSE(waiting.Step(out, 300, 3.0f, out));
  EXPECT_FALSE(waiting.Step(out, 199, 3.0f, out));
  EXPECT_EQ(out, Vector3(1, 0, 0));
  EXPECT_TRUE(waiting.Step(out, 1, 0.5f, out));
  EXPECT_NEAR(out.x, 1.5f, 1e-6f);

  // At the end: nothing moves, false; the wait counter never overflows.
  EXPECT_FALSE(waiting.Step(Vector3(2, 0, 0), 1, 5.0f, out));
  EXPECT_FALSE(waiting.Step(out, 1, 5.0f, out));
  EXPECT_TRUE(waiting.IsComplete());
  for (int i = 0; i < 3; ++i) waiting.Step(out, INT32_MAX, 1.0f, out);
  EXPECT_LE(waiting.remainingWait, 0);
}

TEST(Path, PointAheadAndRemainingLength) {
  sPath path;
  SetPoints(path, {{2, 0, 0}, {2, 0, 3}});
  Vector3 out;
  EXPECT_TRUE(path.GetPointAhead(Vector3(0, 0, 0), 3.0f, out));
  EXPECT_NEAR(out.x, 2.0f, 1e-6f);
  EXPECT_NEAR(out.z, 1.0f, 1e-6f);
  // Past the end: the last point, true when more than 0.1 m was used.
  EXPECT_TRUE(path.GetPointAhead(Vector3(0, 0, 0), 50.0f, out));
  EXPECT_EQ(out, Vector3(2, 0, 3));
  path.currentIndex = 1;
  EXPECT_FALSE(path.GetPointAhead(Vector3(2, 0, 2.95f), 1.0f, out));
  EXPECT_EQ(out, Vector3(2, 0, 3));
  EXPECT_TRUE(path.GetPointAhead(Vector3(2, 0, 2.8f), 1.0f, out));
  // Nothing left: the position, false.
  path.currentIndex = 2;
  EXPECT_FALSE(path.GetPointAhead(Vector3(7, 0, 7), 1.0f, out));
  EXPECT_EQ(out, Vector3(7, 0, 7));

  // Ground plane only; the limit stops the sum.
  path.currentIndex = 0;
  EXPECT_NEAR(path.GetRemainingLength(Vector3(0, 9, 0), 99), 5.0f, 1e-6f);
  EXPECT_NEAR(path.GetRemainingLength(Vector3(0, 9, 0), 1), 2.0f, 1e-6f);
  path.currentIndex = 2;
  EXPECT_EQ(path.GetRemainingLength(Vector3(0, 0, 0), 99), 0.0f);
}

TEST(Path, XmlForm) {
  sPath path;
  path.name.Set("patrol", true);
  path.loopable = true;
  SetPoints(path, {{1.5f, 0, -2.25f}, {0.1f, 0.2f, 0.3f}});
  path.waits[1] = 2500;
  const std::string text = SaveText(path);
  EXPECT_EQ(text,
            "<Entity name=\"patrol\" loopable=\"true\" num=\"2\"><Point p=\"1.5 0 -2.25\"/>"
            "<Point p=\"0.100000001 0.200000003 0.300000012\" waitMsec=\"2500\"/></Entity>");
  sPath back;
  back.currentIndex = 1;
  ASSERT_TRUE(LoadText(back, text.c_str()));
  EXPECT_STREQ(back.name.GetText(), "patrol");
  EXPECT_TRUE(back.loopable);
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back.points[1], path.points[1]);
  EXPECT_EQ(back.waits[0], 0);
  EXPECT_EQ(back.waits[1], 2500);
  EXPECT_EQ(back.currentIndex, 1);  // the walker is not touched

  // No points and no name: nothing; a name alone: name, loopable, num 0.
  sPath empty;
  EXPECT_EQ(SaveText(empty), "<Entity/>");
  empty.name.Set("n", true);
  EXPECT_EQ(SaveText(empty), "<Entity name=\"n\" loopable=\"false\" num=\"0\"/>");
}

TEST(Path, XmlReadingIsBounded) {
  worldtest::LogCapture log;
  struct Case {
    const char* xml;
    int32_t count;
    Vector3 first;
    uint16_t firstWait;
  } cases[] = {
      // Fewer "num" than children: only num filled; any tag counts.
      {"<E num=\"1\"><Point p=\"1 2 3\"/><Point p=\"4 5 6\"/></E>", 1, {1, 2, 3}, 0},
      // More "num" than children, a child without "p", a huge wait.
      {"<E num=\"3\"><X waitMsec=\"70000\"/></E>", 3, {0, 0, 0}, 65535},
      {"<E num=\"-4\"><Point p=\"1 1 1\"/></E>", 0, {}, 0},
      {"<E><Point p=\"1 1 1\"/></E>", 0, {}, 0},
      {"<E num=\"2\"><Point p=\"nan inf 2\"/></E>", 2, {0, 0, 2}, 0},
      {"<E num=\"99999999\"><Point p=\"1 1 1\"/></E>", sPath::kMaxPoints, {1, 1, 1}, 0},
  };
  for (const Case& c : cases) {
    sPath path;
    path.AddPoint(Vector3(9, 9, 9));
    path.waits[0] = 7;
    ASSERT_TRUE(LoadText(path, c.xml));
    ASSERT_EQ(path.Count(), c.count) << c.xml;
    ASSERT_EQ(path.waits.count, c.count);
    if (c.count > 0) {
      EXPECT_EQ(path.points[0], c.first) << c.xml;
      EXPECT_EQ(path.waits[0], c.firstWait) << c.xml;
    }
  }
  EXPECT_NE(log.Text().find("[Warning] sPath::LoadXML() path '' has 99999999 points, keeping the first 8192"),
            std::string::npos);
}

TEST(Path, QuantisedForm) {
  sPath path;
  SetPoints(path, {{-31.999f, 1.5f, 10.25f}, {0, 0, 0}, {33, 0, -33}, {-40, 0, 40}, {12.345f, -2, -6.789f}});
  path.waits[0] = 300;
  Stream s;
  path.Write(&s.out, 64, 64, true);
  // Count (2-bit class + 8 bits), form bit, then 13 + 13 bits per point (6600 steps).
  EXPECT_EQ(s.Bits(), 2 + 8 + 1 + 5 * 26);
  BitPacker in = s.Reader();
  sPath back;
  ASSERT_TRUE(back.Read(&in, 64, 64));
  ASSERT_EQ(back.Count(), 5);
  for (int32_t i = 0; i < 5; ++i) {
    const float x = std::max(-33.0f, std::min(33.0f, path.points[i].x));
    const float z = std::max(-33.0f, std::min(33.0f, path.points[i].z));
    EXPECT_NEAR(back.points[i].x, x, 0.0051f) << i;
    EXPECT_EQ(back.points[i].y, 0.0f);
    EXPECT_NEAR(back.points[i].z, z, 0.0051f) << i;
    EXPECT_EQ(back.waits[i], 0);
  }
  // Width 100 x height 20: x over 51 m (10200 steps, 14 bits), z over 11 m (2200, 12 bits).
  Stream t;
  path.Write(&t.out, 100, 20, true);
  EXPECT_EQ(t.Bits(), 2 + 8 + 1 + 5 * 26);
  Stream e;
  sPath none;
  none.Write(&e.out, 64, 64, true);
  EXPECT_EQ(e.Bits(), 2);  // the size class of 0, nothing else
}

TEST(Path, CompactFormRoundTrip) {
  // Runs within one cell, steps to all neighbours, heights in some runs.
  sPath path;
  SetPoints(path, {{0.1f, 0, 0.1f},
                   {0.3f, 0, 0.2f},
                   {0.9f, 0.6f, 0.1f},
                   {1.7f, 0, 0.9f},
                   {1.0f, 0, 1.7f},
                   {0.2f, 1.2f, 1.0f},
                   {-0.5f, 0, 0.3f},
                   {-1.2f, 0, -0.4f},
                   {-0.6f, 0, -1.1f},
                   {0.2f, 0, -0.5f}});
  Stream s;
  path.Write(&s.out, 64, 48, false);
  BitPacker in = s.Reader();
  EXPECT_EQ(in.ReadVarUInt(), 10u);
  EXPECT_FALSE(in.ReadBit());  // compact
  in = s.Reader();
  sPath back;
  ASSERT_TRUE(back.Read(&in, 64, 48));
  ASSERT_EQ(back.Count(), 10);
  for (int32_t i = 0; i < 10; ++i) {
    EXPECT_NEAR(back.points[i].x, path.points[i].x, 0.0016f) << i;
    EXPECT_NEAR(back.points[i].y, path.points[i].y, 0.0011f) << i;
    EXPECT_NEAR(back.points[i].z, path.points[i].z, 0.0016f) << i;
  }
  EXPECT_EQ(in.bytePos * 8 + in.bitPos, s.Bits());

  // Hand-decoded: one point at the centre of the map of 64 x 48 metres.
  // Cell x = trunc(32 * 1.3073604) = 41, z = trunc(24 * 1.3073604) = 31, in 7 and 6 bits.
  sPath one;
  one.AddPoint(Vector3(0, 0, 0));
  Stream o;
  one.Write(&o.out, 64, 48, false);
  BitPacker r = o.Reader();
  EXPECT_EQ(r.ReadVarUInt(), 1u);
  EXPECT_FALSE(r.ReadBit());
  EXPECT_EQ(r.ReadBits(7), 41u);
  EXPECT_EQ(r.ReadBits(6), 31u);
  EXPECT_EQ(r.ReadBits(1), 1u);  // run length in the bits of the count
  EXPECT_FALSE(r.ReadBit());     // no heights
  // f = (0 - (41 - 41.835533) * 0.7649) * 1.3073604 = 0.8355 -> 213.
  EXPECT_EQ(r.ReadBits(8), 213u);
  // z: f = (0 - (31 - 31.37665) * 0.7649) * 1.3073604 = 0.3766 -> 96.
  EXPECT_EQ(r.ReadBits(8), 96u);
}

TEST(Path, CompactFallsBackWhenCellsCannotCarryThePath) {
  struct Case {
    const char* what;
    std::vector<Vector3> pts;
    float width;
  } cases[] = {
      {"two-cell jump", {{0, 0, 0}, {1.6f, 0, 0}}, 64},
      {"before the first cell", {{-32.5f, 0, 0}}, 64},
      {"past cell 167", {{0, 0, 0}, {0.7f, 0, 0}}, 256},
      {"not finite", {{0, 0, 0}, {0.1f, NAN, 0}}, 64},
  };
  for (const Case& c : cases) {
    sPath path;
    SetPoints(path, c.pts);
    Stream s;
    path.Write(&s.out, c.width, 64, false);
    BitPacker in = s.Reader();
    in.ReadVarUInt();
    EXPECT_TRUE(in.ReadBit()) << c.what;  // quantised
    in = s.Reader();
    sPath back;
    ASSERT_TRUE(back.Read(&in, c.width, 64)) << c.what;
    ASSERT_EQ(back.Count(), int32_t(c.pts.size()));
    const float half = c.width / 2 + 1;
    for (size_t i = 0; i < c.pts.size(); ++i)
      EXPECT_NEAR(back.points[i].x, std::max(-half, std::min(half, c.pts[i].x)), 0.006f) << c.what;
  }
  // One cell apart stays compact.
  sPath near;
  SetPoints(near, {{0, 0, 0}, {0.76f, 0, 0.76f}});
  Stream s;
  near.Write(&s.out, 64, 64, false);
  BitPacker in = s.Reader();
  in.ReadVarUInt();
  EXPECT_FALSE(in.ReadBit());
}

TEST(Path, HostileBitFormsEmptyThePath) {
  worldtest::LogCapture log;
  auto readFrom = [](const std::vector<uint8_t>& bytes, sPath& path) {
    BitPacker in;
    in.Init(const_cast<uint8_t*>(bytes.data()), int32_t(bytes.size()));
    in.quiet = true;
    return path.Read(&in, 64, 64);
  };
  // A count above 8192.
  {
    Stream s;
    s.out.WriteVarUInt(9000);
    s.out.WriteBit(true);
    std::vector<uint8_t> bytes(s.buffer, s.buffer + 2000);
    sPath path;
    SetPoints(path, {{1, 1, 1}});
    EXPECT_FALSE(readFrom(bytes, path));
    EXPECT_EQ(path.Count(), 0);
    EXPECT_EQ(path.waits.count, 0);
  }
  // More points than the bytes can carry, in either form.
  for (bool quantised : {true, false}) {
    Stream s;
    s.out.WriteVarUInt(4000);
    s.out.WriteBit(quantised);
    std::vector<uint8_t> bytes(s.buffer, s.buffer + 64);
    sPath path;
    EXPECT_FALSE(readFrom(bytes, path));
    EXPECT_EQ(path.Count(), 0);
  }
  // A compact path cut short in the middle of its runs.
  {
    sPath path;
    for (int i = 0; i < 40; ++i) path.AddPoint(Vector3(float(i) * 0.7f, 0.5f, 0));
    Stream s;
    path.Write(&s.out, 64, 64, false);
    std::vector<uint8_t> bytes(s.buffer, s.buffer + s.out.BytesUsed() - 6);
    sPath back;
    EXPECT_FALSE(readFrom(bytes, back));
    EXPECT_EQ(back.Count(), 0);
  }
  // Run lengths of 0 repeated until the data ends never loop for ever.
  {
    Stream s;
    s.out.WriteVarUInt(3);
    s.out.WriteBit(false);
    s.out.WriteBits(41, 7);
    s.out.WriteBits(41, 7);
    for (int i = 0; i < 200; ++i) {
      s.out.WriteBits(0, 2);  // run length 0
      s.out.WriteBit(false);
      s.out.WriteBits(4, 3);  // next cell
    }
    std::vector<uint8_t> bytes(s.buffer, s.buffer + s.out.BytesUsed());
    sPath path;
    EXPECT_FALSE(readFrom(bytes, path));
    EXPECT_EQ(path.Count(), 0);
  }
}
