// Skeletal animation on the sample humanoid: tracks, layering, cross-fade,
// attachments, hand IK, bounds, and the server's root sampling.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <memory>

#include "cvm_fixtures.h"

#include "common/cvm/cvmanimation/cvmanimation.h"
#include "common/cvm/cvmmath.h"
#include "core/random.h"

namespace {

// These paths are relative, so they resolve only once SetUp has changed into the directory given
// by SourceDir().
constexpr const char* kHumanoid = "data/models/humans/humanoid.cvm";
constexpr const char* kIdle = "data/models/humans/anims/idle.cvm";
constexpr const char* kWalk = "data/models/humans/anims/walk.cvm";
constexpr const char* kAim = "data/models/humans/anims/aim_rifle.cvm";
constexpr const char* kLean = "data/models/humans/anims/lean_add.cvm";
constexpr const char* kMask = "data/models/humans/anims/upper_mask.cvm";
constexpr const char* kRifle = "data/models/weapons/rifle.cvm";

// Compares exactly, with no tolerance, because TearDown uses it to notice even a tiny write to the
// shared identity node. It relies on a default Matrix3x4 being the identity.
bool IsIdentity(const Matrix3x4& m) {
  const Matrix3x4 id;
  for (int i = 0; i < 12; ++i)
    if (m.m[i] != id.m[i]) return false;
  return true;
}

// The tolerance is absolute and applies alike to rotation and translation. In the reported element
// number, 3, 7 and 11 are the translation.
void ExpectNear(const Matrix3x4& a, const Matrix3x4& b, float tolerance = 1e-5f) {
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(a.m[i], b.m[i], tolerance) << "element " << i;
}

void ExpectNear(const Vector3& a, const Vector3& b, float tolerance = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

// Same rotation (q and -q are one rotation).
void ExpectSameRotation(const Quaternion& a, const Quaternion& b, float tolerance = 1e-5f) {
  // For unit quaternions the dot product is the cosine of half the angle between them, so both
  // inputs must be normalised. The default tolerance of 1e-5 is looser than it looks: 1 -
  // cos(angle / 2) = 1e-5 gives an angle of about half a degree.
  const float dot = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
  EXPECT_NEAR(std::fabs(dot), 1.0f, tolerance);
}

void ExpectSameKey(const CAnimation::sKey& a, const CAnimation::sKey& b, float tolerance = 1e-5f) {
  ExpectSameRotation(a.rotation, b.rotation, tolerance);
  ExpectNear(a.position, b.position, tolerance);
  ExpectNear(a.scale, b.scale, tolerance);
}

Vector3 Pos(const Matrix3x4& m) { return cvmmath::Translation(m); }

// Needs no files, so it runs without the fixture. ToMatrix is held against the formulas written
// out by hand, and then the two reverse conversions are checked by round trip.
TEST(PoseMaths, QuaternionMatrixFormulas) {
  const float x = 0.1f, y = 0.2f, z = 0.3f, w = 0.927362f;
  Matrix3x4 m;
  // A stale translation goes in first, so that the zero expected in element 3 shows that ToMatrix
  // overwrites the translation column too.
  m.m[3] = 5.0f;
  Quaternion::ToMatrix(Quaternion(x, y, z, w), m);
  const float want[12] = {1 - 2 * y * y - 2 * z * z, 2 * (x * y - w * z),       2 * (x * z + w * y),       0,
                          2 * (x * y + w * z),       1 - 2 * x * x - 2 * z * z, 2 * (y * z - w * x),       0,
                          2 * (x * z - w * y),       2 * (y * z + w * x),       1 - 2 * x * x - 2 * y * y, 0};
  for (int i = 0; i < 12; ++i) EXPECT_FLOAT_EQ(m.m[i], want[i]) << i;
  // Every branch of the reverse: trace, then the largest diagonal element.
  const float h = std::sqrt(0.5f);
  // The trace of the rotation part is 4 * w * w - 1. The three half turns have w = 0 and so a
  // trace of -1, with a different diagonal element largest in each: {1, 0, 0, 0} gives 1, -1, -1.
  // The other cases have a positive trace.
  const Quaternion cases[] = {{x, y, z, w},
                              {1, 0, 0, 0},
                              {0, 1, 0, 0},
                              {0, 0, 1, 0},
                              {h, 0, 0, h},
                              {0.6f, 0.0f, 0.0f, 0.8f},
                              {0.0f, 0.8f, 0.0f, 0.6f},
                              {0.0f, 0.0f, -0.8f, 0.6f}};
  for (Quaternion q : cases) {
    q.Normalize();
    Matrix3x4 r;
    Quaternion::ToMatrix(q, r);
    r.m[7] = 9.0f;  // translation plays no part
    ExpectSameRotation(Quaternion::FromMatrix(r), q);
  }
  // Key <-> matrix: columns carry the scale.
  CAnimation::sKey key;
  key.rotation = Quaternion(0.6f, 0.0f, 0.0f, 0.8f);
  key.position = {1, 2, 3};
  // The three scales differ so that a mix-up of axes shows.
  key.scale = {2, 3, 4};
  Animation_KeyToMatrix(key, m);
  // This rotation about x has cosine 0.28 and sine 0.96, so column 1 is (0, 0.28, 0.96) times 3,
  // which has length 3. Scaling the rows instead would give (0, 0.84, 3.84), about 3.93 long.
  EXPECT_NEAR(cvmmath::Axis(m, 1).Length(), 3.0f, 1e-6f);
  CAnimation::sKey back;
  Animation_MatrixToKey(m, back);
  ExpectSameKey(back, key);
}

// Gives each test a fresh skeleton built from the sample humanoid. The usual path is: Desc makes a
// descriptor, Track gets the skeleton's track for it, the test puts tracks into blendList, Animate
// fills the pose and the local matrices, and UpdateWorldMatrices(-1) derives world and skin
// matrices from them. TearDown then checks that the shared identity node came through unchanged.
class SkeletonTest : public testing::Test {
 protected:
  void SetUp() override {
    // Comes before the file manager starts and before any model loads, since the data paths depend
    // on the working directory.
    ASSERT_EQ(chdir(bm2test::SourceDir().c_str()), 0);
    bm2test::UseTempUserFolder();
    log_ = bm2test::TempDir() + "/log.txt";
    // Opened before the first load, so that messages written while models load and skeletons
    // initialise can be read back through Log().
    g_Logger.Open(log_.c_str());
    g_FileManager->Init();
    // A fixed seed makes random start frames the same from run to run.
    Random_Seed(1234);
    human_ = CModelLibrary::LoadModel(kHumanoid);
    // A fatal failure here ends SetUp and gtest skips the test body, so no test runs on a skeleton
    // without a model. TearDown still runs, with skel_ empty.
    ASSERT_NE(human_, nullptr);
    skel_ = std::make_unique<CSkeleton>();
    skel_->Init(human_);
  }

  void TearDown() override {
    // Must happen here and not be left to the destructor: members are destroyed in reverse order,
    // so descs_ would go before the skeleton whose tracks were made from it, and the model table
    // would be gone as well. It also comes before the checks below, so a write made while the
    // skeleton is destroyed is caught too.
    skel_.reset();
    // The identity node is never written, by any test.
    const CSkeleton::sNode& id = g_SkeletonIdentityNode;
    EXPECT_TRUE(IsIdentity(id.local));
    EXPECT_TRUE(IsIdentity(id.world));
    EXPECT_TRUE(IsIdentity(id.invBind));
    // The node is its own parent, so a climb up the parent pointers finds no null at the top and
    // has to stop at this node.
    EXPECT_EQ(id.parent, &id);
    EXPECT_EQ(id.index, -1);
    EXPECT_EQ(id.parentIndex, -1);
    EXPECT_EQ(id.name.hash, 0u);
    EXPECT_EQ(id.name.name[0], 0);
    CSkeleton::FreePoseScratch();
    CModelLibrary::DestroyTable();
    g_FileManager->ClearIndex();
    g_Logger.Close();
  }

  // Returns a pointer into descs_ that stays good for the whole test. Fields not set here keep the
  // defaults of sAnimation; tests that need others, such as mask or ikType, cast the const away,
  // which is legal because the stored objects are not const.
  const sAnimation* Desc(const char* name, const char* file, uint32_t flags, float speed = 1.0f) {
    descs_.emplace_back();
    sAnimation& a = descs_.back();
    a.name.Set(name, true);
    a.file.Set(file, true);
    a.flags = flags;
    a.speed = speed;
    return &a;
  }
  // ASSERT macros work only in functions returning void, so a null track is reported here and
  // still returned to the caller.
  CAnimationTrack* Track(const sAnimation* a) {
    CAnimationTrack* t = skel_->GetTrack(a);
    EXPECT_NE(t, nullptr);
    return t;
  }
  // Turns a name into a node index, or -1 if there is none. An index of nodeCount or more means a
  // node that came with an attached model.
  int32_t Node(const char* name) const {
    const CSkeleton::sNode* n = skel_->FindNodeByHash(Utils::HashName(name));
    return n ? n->index : -1;
  }
  std::string Log() const { return bm2test::ReadFile(log_); }

  std::string log_;
  CModel* human_ = nullptr;
  std::unique_ptr<CSkeleton> skel_;
  // A deque, because emplace_back leaves its existing elements where they are. In a vector, the
  // next Desc call could move the descriptors that tracks already point to.
  std::deque<sAnimation> descs_;
};

TEST_F(SkeletonTest, InitBuildsTheOwnNodesInFileOrder) {
  // 26 bones and 4 helpers, the last ("Particle View 001") left out.
  ASSERT_EQ(skel_->nodeCount, 29);
  EXPECT_EQ(skel_->FindNodeByHash(Utils::HashName("Particle View 001")), nullptr);
  EXPECT_STREQ(skel_->nodes[0].name.name, "Bip001");
  EXPECT_EQ(skel_->nodes[0].parent, &g_SkeletonIdentityNode);
  EXPECT_STREQ(skel_->nodes[28].name.name, "Holster_R");
  for (int32_t i = 0; i < skel_->nodeCount; ++i) {
    const CSkeleton::sNode& n = skel_->nodes[i];
    // Own nodes are the bones followed by the helpers: 0 to 25 are bones and 26 to 28 are helpers
    // 0 to 2, so node 28 is the third helper.
    const CModelNode& mn = i < 26 ? human_->boneNodes[i] : human_->helperNodes[i - 26];
    EXPECT_EQ(n.index, i);
    EXPECT_EQ(n.name.hash, Utils::HashName(mn.name));
    // In the bind pose world equals bind and the skin matrices are identity.
    ExpectNear(n.world, mn.bind);
    // A skin matrix is world times invBind, which cancels out while the skeleton stands in its
    // bind pose.
    ExpectNear(skel_->skinMatrices[i], Matrix3x4());
  }
  // Unused own slots are default nodes.
  EXPECT_EQ(skel_->nodes[40].parent, &g_SkeletonIdentityNode);
  EXPECT_EQ(skel_->nodes[40].index, -1);
  // Hash 0 is what the unnamed identity node carries. Looking it up must give null and not one of
  // the blank slots.
  EXPECT_EQ(skel_->FindNodeByHash(0), nullptr);
}

// Sets a start time, advances once and compares the result. Looping wraps by whole durations: 0 +
// 1250 leaves 250, 100 - 300 = -200 becomes 800, and exactly 1000 becomes 0, not 1000. Without
// looping the time is clamped to 0 or the duration and the track is marked as ended.
TEST_F(SkeletonTest, TrackTimeTable) {
  struct Case {
    const char* label;
    uint32_t flags;
    float speed;
    float start;
    float dt;
    float time;
    bool ended;
    uint32_t frame;  // the frame the pose shows when it rests on one
  };
  // idle: 31 frames over 1000 ms.
  const Case cases[] = {
      {"loop 1250 ms", ANIMFLAG_LOOP, 1.0f, 0.0f, 1250.0f, 250.0f, false, 0},
      {"loop backwards", ANIMFLAG_LOOP, -1.0f, 100.0f, 300.0f, 800.0f, false, 0},
      {"loop exactly one lap", ANIMFLAG_LOOP, 1.0f, 0.0f, 1000.0f, 0.0f, false, 0},
      {"no loop past the end", 0, 1.0f, 0.0f, 1250.0f, 1000.0f, true, 30},
      {"no loop before the start", 0, -1.0f, 100.0f, 300.0f, 0.0f, true, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The counter gives each case a descriptor and a name of its own, so that none starts with the
    // time or the ended flag another case left behind.
    CAnimationTrack* t = Track(Desc(("t" + std::to_string(n++)).c_str(), kIdle, c.flags, c.speed));
    ASSERT_NE(t->animation, nullptr);
    EXPECT_NEAR(t->duration, 1000.0f, 1e-3f);
    t->time = c.start;
    t->Advance(c.dt);
    EXPECT_NEAR(t->time, c.time, 1e-3f);
    EXPECT_EQ(t->ended, c.ended);
    // Only an ended track is sure to rest on a key, so the frame column counts for these cases
    // alone. Frame 30 is the last of 31.
    if (c.ended) {
      for (int32_t node = 0; node < t->animNodeCount; ++node)
        ExpectSameKey(t->pose[node], t->animation->Key(node, c.frame));
      // An ended track stays where it is.
      t->Advance(500.0f);
      EXPECT_NEAR(t->time, c.time, 1e-3f);
      EXPECT_TRUE(t->ended);
    }
  }
}

TEST_F(SkeletonTest, FramesInterpolateOnlyWhenAsked) {
  const sAnimation* smooth = Desc("smooth", kWalk, ANIMFLAG_INTERPOLATE | ANIMFLAG_LOOP);
  const sAnimation* stepped = Desc("stepped", kWalk, ANIMFLAG_LOOP);
  CAnimationTrack* a = Track(smooth);
  CAnimationTrack* b = Track(stepped);
  // The middle between two frames makes the lower key, the upper key and their blend three
  // different answers. Advance fills the track's own pose, so neither the blend list nor Animate
  // is needed here.
  const float half = a->msPerFrame * 4.5f;
  a->Advance(half);
  b->Advance(half);
  const CAnimation* anim = a->animation;
  // Root position halfway between frames 4 and 5, or frame 4 itself.
  const Vector3 p4 = anim->Key(0, 4).position, p5 = anim->Key(0, 5).position;
  ExpectNear(a->pose[0].position, p4 + (p5 - p4) * 0.5f, 1e-4f);
  ExpectNear(b->pose[0].position, p4);
  // In place: the root keeps its height only.
  CAnimationTrack* c =
      Track(Desc("inplace", kWalk, ANIMFLAG_INTERPOLATE | ANIMFLAG_LOOP | ANIMFLAG_IN_PLACE));
  c->Advance(half);
  // Compared exactly, because x and z are cleared and not blended. The height must match track a,
  // which ran for the same time with the same interpolation.
  EXPECT_EQ(c->pose[0].position.x, 0.0f);
  EXPECT_EQ(c->pose[0].position.z, 0.0f);
  EXPECT_NEAR(c->pose[0].position.y, a->pose[0].position.y, 1e-6f);
}

TEST_F(SkeletonTest, RandomStartIsAWholeFrameFromGRandom) {
  sAnimation* d = const_cast<sAnimation*>(Desc("r", kIdle, ANIMFLAG_LOOP));
  d->startFrameRandomOffset = 10;
  // Seeded right before the track is made, because the start frame is drawn while the track
  // initialises. A draw in between would change the result.
  Random_Seed(99);
  CAnimationTrack* t = Track(d);
  const float frames = t->time / t->msPerFrame;
  EXPECT_NEAR(frames, std::round(frames), 1e-3f);
  // An offset of 10 allows start frames 0 to 9.
  EXPECT_LT(frames, 10.0f);
  // The same seed gives the same start.
  Random_Seed(99);
  // A bare track initialised directly must draw the same start as the one made through GetTrack.
  CAnimationTrack other;
  other.Init(d, skel_->nodes, skel_->nodeCount);
  EXPECT_EQ(other.time, t->time);
  // An offset past the animation stays below its last frame.
  d->startFrameRandomOffset = 1000;
  // One draw could land low by luck. With an unlimited offset of 1000, only about 3 draws in 100
  // would fall below frame 30, so 50 good draws in a row mean that the limit works. Each pass
  // initialises the same track again.
  for (int i = 0; i < 50; ++i) {
    other.Init(d, skel_->nodes, skel_->nodeCount);
    EXPECT_LT(other.time, other.duration);
  }
}

TEST_F(SkeletonTest, MaskedUpperBodyOverFullBody) {
  sAnimation* aimDesc = const_cast<sAnimation*>(Desc("aim", kAim, ANIMFLAG_LOOP | ANIMFLAG_INTERPOLATE));
  // Set before Track is called: the mask is resolved while the track is made, and the check below
  // expects it there at once.
  aimDesc->mask.Set(kMask, true);
  CAnimationTrack* walk = Track(Desc("walk", kWalk, ANIMFLAG_LOOP | ANIMFLAG_INTERPOLATE));
  CAnimationTrack* aim = Track(aimDesc);
  ASSERT_NE(aim->mask, nullptr);
  const int32_t spine1 = Node("Bip001 Spine1");
  const int32_t thigh = Node("Bip001 L Thigh");
  const int32_t hand = Node("Bip001 R Hand");
  struct Case {
    const char* label;
    std::vector<CAnimationTrack*> list;
    const CAnimationTrack* inside;   // drives the masked nodes
    const CAnimationTrack* outside;  // drives the others
  };
  // Spine1 and the right hand stand for the masked nodes, the left thigh and the root for the
  // others. With the masked track first, the full-body track on top would cover the upper body if
  // it did not take that mask inverted.
  const Case cases[] = {
      {"full body, then masked upper body", {walk, aim}, aim, walk},
      // The second track takes the first's mask inverted.
      {"masked upper body, then full body", {aim, walk}, aim, walk},
      // One non-additive track: masks play no part.
      {"masked track alone", {aim}, aim, aim},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    skel_->blendList.Clear();
    for (CAnimationTrack* t : c.list) skel_->blendList.Add(t);
    // The tracks keep the time they have gained from case to case. This does no harm, because the
    // result is compared with the poses the tracks hold after this very call.
    skel_->Animate(40.0f);
    for (int32_t i : {spine1, hand}) ExpectSameKey(skel_->pose[i], c.inside->pose[i]);
    ExpectSameKey(skel_->pose[thigh], c.outside->pose[thigh]);
    ExpectSameKey(skel_->pose[0], c.outside->pose[0]);
    // Local matrices follow the pose.
    Matrix3x4 local;
    Animation_KeyToMatrix(skel_->pose[hand], local);
    ExpectNear(skel_->nodes[hand].local, local);
  }
}

// MaskSelects works on plain records, so the rule can be tested without a track or a mask file.
TEST_F(SkeletonTest, MaskRecordsAndShortLists) {
  CModel::sMaskNode records[3] = {};
  records[0].inMask = 1;
  records[1].inMask = 0;
  records[2].inMask = 7;  // neither in nor out
  struct Case {
    bool invert;
    int32_t node;
    bool selected;
  };
  // A plain mask selects records holding exactly 1, an inverted one records holding exactly 0, so
  // the 7 is selected by neither. Node 5 lies past the 3 records and counts as outside the mask:
  // refused when plain, selected when inverted.
  const Case cases[] = {{false, 0, true}, {false, 1, false}, {false, 2, false}, {false, 5, false},
                        {true, 0, false}, {true, 1, true},   {true, 2, false},  {true, 5, true}};
  for (const Case& c : cases)
    EXPECT_EQ(CAnimationTrack::MaskSelects(records, 3, c.invert, c.node), c.selected)
        << c.invert << " " << c.node;
}

TEST_F(SkeletonTest, AdditiveLayerAddsItsWeight) {
  // Speed 0 holds a track at the time it has, so the pose under test does not move.
  CAnimationTrack* base = Track(Desc("base", kIdle, 0, 0.0f));
  CAnimationTrack* lean = Track(Desc("lean", kLean, ANIMFLAG_ADDITIVE | ANIMFLAG_INTERPOLATE, 0.0f));
  ASSERT_TRUE(lean->additive);
  // Works because the track does not loop; a looping one would wrap a time equal to its duration
  // back to 0. The pose still shows the old time until Animate(0.0f) refreshes it.
  lean->time = lean->duration;  // the full lean
  lean->weight = 0.3f;
  skel_->blendList.Add(base);
  skel_->blendList.Add(lean);
  skel_->Animate(0.0f);
  const int32_t spine1 = Node("Bip001 Spine1");
  for (int32_t i = 0; i < lean->animNodeCount; ++i) {
    const Quaternion a = lean->pose[i].rotation;
    const Quaternion p = base->pose[i].rotation;
    // The additive rotation multiplies the base from the left, and the weight then goes from the
    // base towards that product: 0 would leave the base, 1 would give the full lean. Position
    // offsets are simply scaled and added.
    ExpectSameRotation(skel_->pose[i].rotation, Quaternion::Slerp(p, cvmmath::Hamilton(a, p), 0.3f));
    ExpectNear(skel_->pose[i].position, base->pose[i].position + lean->pose[i].position * 0.3f);
  }
  // "Bip001 Spine1" leans 12 degrees about z: 30 percent is 3.6 degrees
  // (small angles blend linearly, a little short of the arc).
  const Quaternion p = base->pose[spine1].rotation;
  const Quaternion r = skel_->pose[spine1].rotation;
  // Takes the base off again: with r = d * p, multiplying by the conjugate of the unit quaternion
  // p leaves d, the part the layer added.
  const Quaternion d = cvmmath::Hamilton(r, Quaternion(-p.x, -p.y, -p.z, p.w));
  // Twice the arc tangent of z over w is the angle about z, and the absolute values drop the sign
  // of the quaternion. The linear blend gives z = 0.3 * sin(6 degrees) = 0.03136 and w = 0.99836,
  // about 3.598 degrees, which is why the tolerance is 5e-3.
  EXPECT_NEAR(2.0f * std::atan2(std::fabs(d.z), std::fabs(d.w)) * 57.29578f, 3.6f, 5e-3f);
  EXPECT_NEAR(d.x, 0.0f, 1e-6f);
  EXPECT_NEAR(d.y, 0.0f, 1e-6f);
}

TEST_F(SkeletonTest, AdditiveKeysConvertOncePerLoadedAnimation) {
  // A lookup that is no track (an event time) loads the file first.
  CModel* leanModel = CModelLibrary::LoadModel(kLean);
  ASSERT_NE(leanModel, nullptr);
  const int32_t spine1 = Node("Bip001 Spine1");
  // Points into the loaded model. The checks below see the conversion through this pointer, so
  // GetTrack must use the same loaded keys and change them in place.
  const CAnimation* anim = leanModel->animation;
  EXPECT_FALSE(anim->additiveConverted);
  EXPECT_EQ(anim->Key(0, 10).position, Vector3(0, 0.95f, 0));
  const sAnimation* d = Desc("lean", kLean, ANIMFLAG_ADDITIVE);
  // Asking for an additive track is what triggers the conversion; loading the file did not.
  Track(d);
  EXPECT_TRUE(anim->additiveConverted);
  // Frame 0 is the reference, so taken relative to itself it has no rotation and no offset.
  const CAnimation::sKey first = anim->Key(spine1, 0);
  EXPECT_EQ(first.rotation, Quaternion());
  EXPECT_EQ(first.position, Vector3());
  EXPECT_EQ(first.scale, Vector3(1, 1, 1));
  // Positions become offsets from frame 0: the root does not move.
  EXPECT_EQ(anim->Key(0, 10).position, Vector3());
  // A second skeleton finds the keys converted already.
  const CAnimation::sKey after = anim->Key(spine1, 10);
  CSkeleton other;
  other.Init(human_);
  other.GetTrack(d);
  EXPECT_EQ(anim->Key(spine1, 10).rotation, after.rotation);
}

// Runs the conversion on two keys built by hand, so the expected values can be worked out without
// a file.
TEST_F(SkeletonTest, MakeAdditiveFormula) {
  CAnimation anim;
  anim.nodeCount = 1;
  anim.frameCount = 2;
  anim.keys = new CAnimation::sKey[2];
  anim.keys[0].rotation = Quaternion(0.1f, 0.2f, 0.3f, 0.927362f);
  anim.keys[0].position = {1, 2, 3};
  anim.keys[0].scale = {2, 2, 2};
  anim.keys[1].rotation = Quaternion(0.5f, -0.1f, 0.2f, 0.836660f);
  anim.keys[1].position = {4, 4, 4};
  anim.keys[1].scale = {3, 3, 3};
  // x, y, z, w are the rotation of frame 1 and a, b, c, dd that of frame 0. The four lines below
  // are the product of frame 1 with the conjugate of frame 0, so delta * frame 0 gives frame 1
  // back. This is the same left-hand side on which Animate applies the delta.
  const float x = 0.5f, y = -0.1f, z = 0.2f, w = 0.836660f, a = 0.1f, b = 0.2f, c = 0.3f, dd = 0.927362f;
  CAnimation::MakeAdditive(&anim);
  const Quaternion r = anim.keys[1].rotation;
  EXPECT_FLOAT_EQ(r.x, x * dd - y * c + z * b - w * a);
  EXPECT_FLOAT_EQ(r.y, y * dd + x * c - z * a - w * b);
  EXPECT_FLOAT_EQ(r.z, z * dd - x * b + y * a - w * c);
  EXPECT_FLOAT_EQ(r.w, w * dd + x * a + y * b + z * c);
  // Offset from frame 0: (4, 4, 4) - (1, 2, 3).
  EXPECT_EQ(anim.keys[1].position, Vector3(3, 2, 1));
  EXPECT_EQ(anim.keys[1].scale, Vector3(1, 1, 1));
  // The reference key is itself replaced by the identity, so its old value has to last until the
  // later keys are converted.
  EXPECT_EQ(anim.keys[0].rotation, Quaternion());
  EXPECT_EQ(anim.keys[0].position, Vector3());
  // Once only.
  CAnimation::MakeAdditive(&anim);
  EXPECT_EQ(anim.keys[1].position, Vector3(3, 2, 1));
}

TEST_F(SkeletonTest, CrossFadeLastsTwoHundredMilliseconds) {
  CAnimationTrack* idle = Track(Desc("idle", kIdle, 0, 0.0f));
  CAnimationTrack* walk = Track(Desc("walk", kWalk, 0, 0.0f));
  // Half way through the walk, so that its pose differs clearly from the idle pose being faded
  // out. Both tracks have speed 0, which leaves the fade as the only thing that moves.
  walk->time = walk->duration * 0.5f;
  skel_->blendList.Add(idle);
  skel_->Animate(0.0f);
  // The weight of the saved pose starts at 1 and falls by 0.005 per millisecond, hence 1 / 0.005 =
  // 200 ms. The call keeps the current pose, so Animate must have run before it.
  skel_->StartCrossFade(1.0f, 0.005f);
  CAnimation::sKey saved[CSkeleton::kMaxNodes];
  // The cast to void pointer tells the compiler that a raw copy of the key objects is intended.
  std::memcpy(static_cast<void*>(saved), skel_->savedPose, sizeof(saved));
  skel_->blendList.Clear();
  skel_->blendList.Add(walk);
  skel_->Animate(1.0f);
  EXPECT_FLOAT_EQ(skel_->fadeWeight, 0.995f);
  // Almost all the saved pose: the root has moved 0.5 percent of the way.
  const Vector3 from = saved[0].position, to = walk->pose[0].position;
  ExpectNear(skel_->pose[0].position, from + (to - from) * 0.005f, 1e-4f);
  skel_->Animate(199.0f);
  // 1 + 199 ms use up the full 200. The tolerance is there because 0.005 has no exact float value.
  EXPECT_NEAR(skel_->fadeWeight, 0.0f, 1e-6f);
  for (int32_t i = 0; i < skel_->nodeCount; ++i) ExpectSameKey(skel_->pose[i], walk->pose[i], 1e-4f);
  skel_->Animate(50.0f);
  // Exactly 0: without a clamp, another 50 ms would take the weight to -0.25.
  EXPECT_EQ(skel_->fadeWeight, 0.0f);
}

// Compares the solved left arm with a target the test works out itself from the unbent arm and the
// rifle's grip node. The order of the updates matters: the rifle must be in place before the grip
// is read, and the arm must be read before it is bent.
TEST_F(SkeletonTest, AttachedRifleDrivesTheLeftHand) {
  sAnimation* aimDesc = const_cast<sAnimation*>(Desc("aim", kAim, ANIMFLAG_LOOP, 0.0f));
  aimDesc->ikType = ANIMIK_GUN_TWO_HANDED;
  aimDesc->elbowHeightAdjust = -0.1f;
  const CModel* rifle = CModelLibrary::LoadModel(kRifle);
  ASSERT_NE(rifle, nullptr);
  const int32_t propR = Node("Prop_R");
  const int32_t meshNode = skel_->AttachModel(rifle, propR);
  ASSERT_EQ(meshNode, skel_->nodeCount);
  CAnimationTrack* aim = Track(aimDesc);
  skel_->blendList.Add(aim);
  skel_->Animate(0.0f);
  skel_->UpdateWorldMatrices(-1);  // places the rifle

  // What the IK aims at, from the pose before it.
  skel_->UpdateWorldMatrices(skel_->nodeCount - 1);
  const int32_t hand = Node("Bip001 L Hand");
  const int32_t forearm = Node("Bip001 L Forearm");
  const int32_t upper = Node("Bip001 L UpperArm");
  const CSkeleton::sNode* grip = skel_->FindNodeByHash(Utils::HashName("IKHandL"));
  ASSERT_NE(grip, nullptr);
  ASSERT_GE(grip->index, skel_->nodeCount);
  const Vector3 g = Pos(grip->world);
  const Vector3 s = Pos(skel_->nodes[upper].world);
  const float l1 = (s - Pos(skel_->nodes[forearm].world)).Length();
  const float l2 = (Pos(skel_->nodes[forearm].world) - Pos(skel_->nodes[hand].world)).Length();
  // The pole is the unbent elbow shifted by elbowHeightAdjust along the second axis of the
  // forearm.
  const Vector3 pole =
      Pos(skel_->nodes[forearm].world) + cvmmath::Axis(skel_->nodes[forearm].world, 1) * -0.1f;
  // The hand bone does not go to the grip itself but stays 0.15 short of it, on the side of the
  // pole.
  const Vector3 target = g + cvmmath::Normalised(pole - g) * 0.15f;

  skel_->UpdateWorldMatrices(-1);
  const Vector3 h = Pos(skel_->nodes[hand].world);
  EXPECT_NEAR((h - g).Length(), 0.15f, 1e-5f);
  ExpectNear(h, target);
  // The arm keeps its lengths and its joints are chained.
  const Vector3 e = Pos(skel_->nodes[forearm].world);
  EXPECT_NEAR((e - s).Length(), l1, 1e-4f);
  // Compared exactly, since bending the arm must not move the shoulder.
  EXPECT_EQ(Pos(skel_->nodes[upper].world), s);
  // Unit length shows that the solved hand matrix has picked up no scale.
  EXPECT_NEAR(cvmmath::Axis(skel_->nodes[hand].world, 0).Length(), 1.0f, 1e-5f);
  EXPECT_GT(l2, 0.2f);
  // A child of the hand follows it.
  const int32_t finger = Node("Bip001 L Finger0");
  // Holds only if nodes below the hand are computed from the solved hand and not from the one
  // before it.
  ExpectNear(skel_->nodes[finger].world,
             Matrix3x4::Multiply(skel_->nodes[hand].world, skel_->nodes[finger].local));
  // The skin matrices use the bent arm.
  ExpectNear(skel_->skinMatrices[hand],
             Matrix3x4::Multiply(skel_->nodes[hand].world, skel_->nodes[hand].invBind));

  // Only the last non-additive track decides.
  CAnimationTrack* walk = Track(Desc("walk", kWalk, ANIMFLAG_LOOP, 0.0f));
  skel_->blendList.Add(walk);
  skel_->Animate(0.0f);
  skel_->UpdateWorldMatrices(-1);
  // The aim track with its ikType is still in the list, but with the walk last the hand is plain
  // forearm times local again.
  const Matrix3x4 fk = Matrix3x4::Multiply(skel_->nodes[forearm].world, skel_->nodes[hand].local);
  ExpectNear(skel_->nodes[hand].world, fk);
}

// The arm solver needs a forearm and an upper arm above the hand. With fewer own ancestors the
// hand must keep the ordinary parent times local result.
TEST_F(SkeletonTest, HandIKNeedsTwoOwnAncestors) {
  // A hand that is a root, and a hand under one root.
  for (int depth = 0; depth < 2; ++depth) {
    cvmw::Model m;
    if (depth == 1)
      m.bones.push_back(cvmfix::MakeNode("Bip001 L Forearm", 0, -1, cvmfix::Translation(0, 1, 0)));
    // Depth 0 makes the hand node 0 with parent -1; depth 1 makes it node 1 below the forearm,
    // node 0.
    m.bones.push_back(
        cvmfix::MakeNode("Bip001 L Hand", uint32_t(depth), depth - 1, cvmfix::Translation(0, 1, 0)));
    // The grip is there in both models, so a missing target cannot be the reason that the hand
    // stays put.
    m.helpers.push_back(cvmfix::MakeNode("IKHandL", uint32_t(depth + 1), -1, cvmfix::Translation(1, 1, 1)));
    cvmfix::AddTurningAnimation(m, 2, 0.1f, 5.0f, 0.0f);
    const std::string path = bm2test::TempDir() + "/hand" + std::to_string(depth) + ".cvm";
    ASSERT_TRUE(cvmfix::Save(path, m));
    CModel* model = CModelLibrary::LoadModel(path.c_str());
    ASSERT_NE(model, nullptr);
    CSkeleton s;
    s.Init(model);
    sAnimation* d = const_cast<sAnimation*>(Desc(("ik" + std::to_string(depth)).c_str(), path.c_str(), 0));
    d->ikType = ANIMIK_GUN_TWO_HANDED;
    s.blendList.Add(s.GetTrack(d));
    s.Animate(10.0f);
    s.UpdateWorldMatrices(-1);
    const int32_t hand = depth;
    // At depth 0 the parent is the identity node, so world must equal local.
    ExpectNear(s.nodes[hand].world, Matrix3x4::Multiply(s.nodes[hand].parent->world, s.nodes[hand].local));
  }
}

TEST_F(SkeletonTest, AttachingPlacesHelpersInPasses) {
  const CModel* rifle = CModelLibrary::LoadModel(kRifle);
  ASSERT_NE(rifle, nullptr);
  const int32_t count = skel_->nodeCount;
  const int32_t propR = Node("Prop_R"), propL = Node("Prop_L");
  // Attached nodes are numbered on from the own ones: with 29 own nodes the rifle takes 29 for the
  // mesh node and 30 and 31 for its helpers. The return value is the index of the mesh node.
  ASSERT_EQ(skel_->AttachModel(rifle, propR), count);
  ASSERT_EQ(skel_->extraNodes.Count(), 3);
  // The helpers hang below the mesh node: placed in the second pass.
  EXPECT_STREQ(skel_->extraNodes[0].name.name, "Rifle");
  EXPECT_EQ(skel_->extraNodes[0].parentIndex, propR);
  EXPECT_STREQ(skel_->extraNodes[1].name.name, "IKHandL");
  EXPECT_EQ(skel_->extraNodes[1].parentIndex, count);
  EXPECT_EQ(skel_->extraNodes[2].index, count + 2);
  ExpectNear(skel_->extraNodes[0].world,
             Matrix3x4::Multiply(skel_->nodes[propR].world, skel_->extraNodes[0].local));
  ExpectNear(skel_->extraNodes[1].world,
             Matrix3x4::Multiply(skel_->extraNodes[0].world, skel_->extraNodes[1].local));

  // An own node below the first rifle; a second rifle grows (moves) the array.
  skel_->SetParent(propL, count + 2);
  EXPECT_EQ(skel_->AttachModel(rifle, propL), count + 3);
  ASSERT_EQ(skel_->extraNodes.Count(), 6);
  for (const CSkeleton::sNode& n : skel_->extraNodes) EXPECT_EQ(n.parent, skel_->GetNode(n.parentIndex));
  EXPECT_EQ(skel_->nodes[propL].parent, &skel_->extraNodes[2]);
  skel_->UpdateWorldMatrices(-1);
  ExpectNear(skel_->extraNodes[4].world,
             Matrix3x4::Multiply(skel_->extraNodes[3].world, skel_->extraNodes[4].local));
  // The first rifle's "IKHandL" is found first.
  EXPECT_EQ(skel_->FindNodeByHash(Utils::HashName("IKHandL")), &skel_->extraNodes[1]);

  // Own nodes that hung below an extra node must go back to the identity node, or their parent
  // pointer would refer to freed memory. The update that follows runs on the tree left behind.
  skel_->FreeExtraNodes();
  EXPECT_EQ(skel_->extraNodes.Count(), 0);
  EXPECT_EQ(skel_->nodes[propL].parent, &g_SkeletonIdentityNode);
  skel_->UpdateWorldMatrices(-1);
}

// Attaching places a node once its parent is placed, pass after pass. The orphan's parent never
// turns up, so the passes must stop when nothing more can be placed instead of waiting for it.
TEST_F(SkeletonTest, AttachingOddModelsEnds) {
  cvmw::Model m;
  m.bones.push_back(cvmfix::MakeNode("shared bone", 0, -1, cvmfix::Translation(0, 1, 0)));
  m.helpers.push_back(cvmfix::MakeNode("far", 200, -1, cvmfix::Translation(1, 0, 0)));  // numbered >= 128
  m.helpers.push_back(
      cvmfix::MakeNode("orphan", 5, 77, cvmfix::Translation(2, 0, 0)));  // parent never placed
  m.helpers.push_back(cvmfix::MakeNode("on bone", 6, 0, cvmfix::Translation(3, 0, 0)));  // below bone 0
  m.helpers.push_back(
      cvmfix::MakeNode("clash", 0, -1, cvmfix::Translation(4, 0, 0)));  // number taken by a bone
  m.hasMesh = true;
  m.mesh.node = cvmfix::MakeNode("odd mesh", 300, -1, cvmfix::Translation(0, 0, 1));  // clamped to 255
  const std::string path = bm2test::TempDir() + "/odd.cvm";
  ASSERT_TRUE(cvmfix::Save(path, m));
  const CModel* model = CModelLibrary::LoadModel(path.c_str());
  ASSERT_NE(model, nullptr);
  const int32_t count = skel_->nodeCount;
  // The mesh node (255) cannot be placed: found by name, there is none.
  EXPECT_EQ(skel_->AttachModel(model, -1), -1);
  ASSERT_EQ(skel_->extraNodes.Count(), 1);
  EXPECT_STREQ(skel_->extraNodes[0].name.name, "on bone");
  // The bone is called "shared bone" here and "Bip001" in the skeleton, yet the helper ends up
  // below node 0: bones are matched by number, not by name.
  EXPECT_EQ(skel_->extraNodes[0].parentIndex, 0);
  EXPECT_EQ(skel_->extraNodes[0].index, count);

  // Attached to nothing (-1): roots stay under the identity node.
  cvmw::Model plain;
  plain.hasMesh = true;
  plain.mesh.node = cvmfix::MakeNode("plain", 0, -1, cvmfix::Translation(0, 0, 2));
  const std::string plainPath = bm2test::TempDir() + "/plain.cvm";
  ASSERT_TRUE(cvmfix::Save(plainPath, plain));
  const int32_t n = skel_->AttachModel(CModelLibrary::LoadModel(plainPath.c_str()), -1);
  // "on bone" still holds the first extra index, so with 29 own nodes this one gets 30.
  ASSERT_EQ(n, count + 1);
  EXPECT_EQ(skel_->GetNode(n)->parent, &g_SkeletonIdentityNode);
  ExpectNear(skel_->GetNode(n)->world, skel_->GetNode(n)->local);
  EXPECT_EQ(skel_->AttachModel(nullptr, 0), -1);
}

TEST_F(SkeletonTest, RootsAndReparentedNodes) {
  CAnimationTrack* walk = Track(Desc("walk", kWalk, ANIMFLAG_LOOP | ANIMFLAG_INTERPOLATE));
  skel_->blendList.Add(walk);
  skel_->Animate(123.0f);
  skel_->UpdateWorldMatrices(-1);
  ExpectNear(skel_->nodes[0].world, skel_->nodes[0].local);
  const int32_t head = Node("Bip001 Head");
  struct Case {
    int32_t parent;
    bool identity;
  };
  // Indices that name no node all lead to the identity node, while parentIndex keeps the number as
  // it was given. The world matrix is checked with no update in between, so SetParent has to
  // refresh it itself.
  for (const Case& c : {Case{-1, true}, Case{9999, true}, Case{-7, true}, Case{0, false}}) {
    skel_->SetParent(head, c.parent);
    EXPECT_EQ(skel_->nodes[head].parentIndex, c.parent);
    if (c.identity) {
      EXPECT_EQ(skel_->nodes[head].parent, &g_SkeletonIdentityNode);
      ExpectNear(skel_->nodes[head].world, skel_->nodes[head].local);
    } else {
      ExpectNear(skel_->nodes[head].world,
                 Matrix3x4::Multiply(skel_->nodes[0].world, skel_->nodes[head].local));
    }
  }
  skel_->SetParent(9999, 0);  // names no node: nothing happens
  skel_->SetParent(-1, 0);
  skel_->UpdateWorldMatrices(-1);
  // Partial updates stop at the node asked for.
  const Matrix3x4 before = skel_->nodes[5].world;
  // Changes the local matrices only. The partial update then writes the world matrices up to node
  // 2, and the byte comparison shows that node 5 was not touched at all.
  skel_->Animate(300.0f);
  skel_->UpdateWorldMatrices(2);
  EXPECT_EQ(std::memcmp(&before, &skel_->nodes[5].world, sizeof(before)), 0);
}

TEST_F(SkeletonTest, EndPoseBoundsOnlyWithOneTrack) {
  CAnimationTrack* walk = Track(Desc("walk", kWalk, ANIMFLAG_LOOP));
  CAnimationTrack* back = Track(Desc("back", kWalk, ANIMFLAG_LOOP, -1.0f));
  // A value no real bound would have, so it shows that the call left both outputs alone. That is
  // expected with no track and with two.
  const Vector3 sentinel(99, 99, 99);
  Vector3 lo = sentinel, hi = sentinel;
  skel_->GetEndPoseBounds(lo, hi);  // nothing plays
  EXPECT_EQ(lo, sentinel);
  skel_->blendList.Add(walk);
  skel_->blendList.Add(back);
  skel_->GetEndPoseBounds(lo, hi);
  EXPECT_EQ(lo, sentinel);
  EXPECT_EQ(hi, sentinel);

  // Forwards: the last frame, the root 1.4 m ahead; backwards: the first.
  skel_->blendList.Clear();
  skel_->blendList.Add(walk);
  // Works without a call to Animate, because the bounds come from the frame where the track will
  // end and not from its current time.
  skel_->GetEndPoseBounds(lo, hi);
  EXPECT_GT(hi.z, 1.4f);
  EXPECT_GT(lo.z, 0.8f);
  EXPECT_NEAR(hi.y, 0.95f + 0.83f, 0.05f);  // the head's tip
  EXPECT_GT(lo.y, -0.05f);
  EXPECT_LT(lo.y, 0.25f);
  skel_->blendList.Clear();
  skel_->blendList.Add(back);
  // With negative speed the end is frame 0, where the root has not yet moved forward, so the box
  // reaches behind the origin.
  skel_->GetEndPoseBounds(lo, hi);
  EXPECT_LT(lo.z, 0.0f);
  EXPECT_LT(hi.z, 0.6f);
}

// SampleNode needs no skeleton and no track. Its fourth argument is a duration to stretch the
// animation to, with 0 meaning the animation's own.
TEST_F(SkeletonTest, SampleNodeMatchesATrack) {
  const sAnimation* forward = Desc("walk", kWalk, ANIMFLAG_LOOP | ANIMFLAG_INTERPOLATE);
  const sAnimation* backward = Desc("back", kWalk, ANIMFLAG_LOOP | ANIMFLAG_INTERPOLATE, -1.0f);
  CAnimationTrack* t = Track(forward);
  const CAnimation* anim = t->animation;
  for (float time : {0.0f, 100.0f, 333.0f, 517.5f, 999.0f}) {
    SCOPED_TRACE(time);
    // An ended track ignores Advance, so the flag is cleared before the pose is refreshed at the
    // new time.
    t->ended = false;
    t->time = time;
    t->Advance(0.0f);
    Matrix3x4 m, expected;
    CAnimation::SampleNode(anim, forward, time, 0.0f, m);
    Animation_KeyToMatrix(t->pose[0], expected);
    ExpectNear(m, expected, 1e-4f);
    // Backwards from the end meets the same pose.
    CAnimation::SampleNode(anim, backward, t->duration - time, 0.0f, m);
    ExpectNear(m, expected, 1e-3f);
    // A given duration stretches time.
    CAnimation::SampleNode(anim, forward, time * 2.0f, t->duration * 2.0f, m);
    ExpectNear(m, expected, 1e-3f);
  }
  // Outside the range: the first key, or the key floor(duration - 0.01 frame) without blending.
  Matrix3x4 m;
  CAnimation::SampleNode(anim, forward, -50.0f, 0.0f, m);
  EXPECT_EQ(Pos(m), anim->Key(0, 0).position);
  CAnimation::SampleNode(anim, forward, 5000.0f, 0.0f, m);
  // 31 keys make 30 steps; 30 - 0.01 rounded down is 29, so the last key, 30, is not reached.
  EXPECT_EQ(Pos(m), anim->Key(0, 29).position);
  // Comparisons with NaN are false, so a plain range check could let it through to the key index.
  // It must end at the first key.
  CAnimation::SampleNode(anim, forward, NAN, 0.0f, m);
  EXPECT_EQ(Pos(m), anim->Key(0, 0).position);
  CAnimation::SampleNode(nullptr, forward, 10.0f, 0.0f, m);
  // m still held the first key from the call before, so the identity must have been written by
  // this one.
  ExpectNear(m, Matrix3x4());
}

// One frame means no steps between frames and a duration of 0, so wrapping the time or dividing by
// the step count or the duration could give infinity or NaN. The random offset and the event frame
// also lie beyond the single frame.
TEST_F(SkeletonTest, OneFrameAnimationsStayFinite) {
  cvmw::Model m;
  cvmfix::AddBoneChain(m, 3);
  cvmfix::AddTurningAnimation(m, 1, 0.0f, 10.0f, 0.5f);
  const std::string path = bm2test::TempDir() + "/one.cvm";
  ASSERT_TRUE(cvmfix::Save(path, m));
  sAnimation* d = const_cast<sAnimation*>(Desc("one", path.c_str(), ANIMFLAG_LOOP | ANIMFLAG_INTERPOLATE));
  d->startFrameRandomOffset = 5;
  d->eventFrame = 3;
  CAnimationTrack* t = Track(d);
  ASSERT_NE(t->animation, nullptr);
  EXPECT_EQ(t->frameCount, 1u);
  EXPECT_EQ(t->duration, 0.0f);
  for (float dt : {0.0f, 16.0f, -5.0f, 1e30f, NAN}) {
    t->Advance(dt);
    EXPECT_TRUE(std::isfinite(t->time));
    EXPECT_TRUE(std::isfinite(t->pose[0].position.z));
  }
  // Spreading 500 ms over 0 steps would be a division by zero.
  t->SetDuration(500.0f);
  EXPECT_TRUE(std::isfinite(t->msPerFrame));
  t->Advance(100.0f);
  EXPECT_TRUE(std::isfinite(t->pose[0].rotation.w));
  Matrix3x4 out;
  CAnimation::SampleNode(t->animation, d, 40.0f, 0.0f, out);
  for (float f : out.m) EXPECT_TRUE(std::isfinite(f));
  CAnimation::SampleNode(t->animation, d, 40.0f, 300.0f, out);
  for (float f : out.m) EXPECT_TRUE(std::isfinite(f));
}

// SetDuration restarts the track at the end it plays from: 0 going forwards, the new duration
// going backwards. A length of zero or less brings back the animation's own 1000 ms.
TEST_F(SkeletonTest, SetDurationTable) {
  struct Case {
    float speed;
    float ms;
    float duration;
    float time;
  };
  // walk: 31 frames, 1000 ms.
  const Case cases[] = {{1.0f, 2000.0f, 2000.0f, 0.0f},
                        {-1.0f, 2000.0f, 2000.0f, 2000.0f},
                        {1.0f, 0.0f, 1000.0f, 0.0f},
                        {-2.0f, 0.0f, 1000.0f, 1000.0f},
                        {1.0f, -50.0f, 1000.0f, 0.0f}};
  int n = 0;
  for (const Case& c : cases) {
    CAnimationTrack* t = Track(Desc(("d" + std::to_string(n++)).c_str(), kWalk, 0, c.speed));
    // Far longer than the animation, so the track has ended whatever its direction and SetDuration
    // has a flag to clear.
    t->Advance(5000.0f);
    EXPECT_TRUE(t->ended);
    t->SetDuration(c.ms);
    EXPECT_FALSE(t->ended);
    EXPECT_NEAR(t->duration, c.duration, 1e-3f);
    EXPECT_NEAR(t->time, c.time, 1e-3f);
    // 31 frames have 30 steps between them, so 2000 ms gives 66.67 ms per frame.
    EXPECT_NEAR(t->msPerFrame, c.duration / 30.0f, 1e-3f);
  }
}

TEST_F(SkeletonTest, MissingOrMismatchedAnimations) {
  // No file: the track keeps the local pose.
  CAnimationTrack* none = Track(Desc("none", "data/models/humans/anims/none.cvm", ANIMFLAG_LOOP));
  EXPECT_EQ(none->animation, nullptr);
  skel_->blendList.Add(none);
  skel_->Animate(100.0f);
  for (int32_t i = 0; i < skel_->nodeCount; ++i) {
    const CModelNode& mn = i < 26 ? human_->boneNodes[i] : human_->helperNodes[i - 26];
    ExpectNear(skel_->nodes[i].local, mn.local);
  }

  // A skeleton smaller than the animation: the box, then no overrun.
  cvmw::Model small;
  cvmfix::AddBoneChain(small, 2);
  const std::string path = bm2test::TempDir() + "/small.cvm";
  ASSERT_TRUE(cvmfix::Save(path, small));
  CSkeleton s;
  s.Init(CModelLibrary::LoadModel(path.c_str()));
  ASSERT_EQ(s.nodeCount, 2);
  // Created before the track is requested, because the message box comes up inside GetTrack.
  cvmfix::ErrorBoxRecorder boxes;
  CAnimationTrack* t = s.GetTrack(Desc("idle", kIdle, ANIMFLAG_LOOP | ANIMFLAG_INTERPOLATE));
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_NE(boxes.boxes[0].caption.find("cvmanimation"), std::string::npos) << boxes.boxes[0].caption;
  EXPECT_EQ(boxes.boxes[0].text, "Skeleton and animation nodes don't match. Skeleton has 2, anim 26");
  // The smaller of 2 skeleton nodes and 26 animation nodes. The calls below check no values; they
  // run the paths that walk over nodes with this mismatch.
  EXPECT_EQ(t->animNodeCount, 2);
  s.blendList.Add(t);
  s.Animate(500.0f);
  s.UpdateWorldMatrices(-1);
  Vector3 lo, hi;
  s.GetEndPoseBounds(lo, hi);
}

// Builds 70 bones with two bad parent numbers. The skeleton keeps 64 nodes, and a node whose
// parent lies outside it becomes a root.
TEST_F(SkeletonTest, InitKeepsWithinLimits) {
  cvmw::Model big;
  cvmfix::AddBoneChain(big, 70);
  big.bones[5].parent = 300;  // past the skeleton
  big.bones[6].parent = -9;   // below -1
  big.helpers.push_back(cvmfix::MakeNode("Particle View 001", 70, -1, Matrix3x4()));
  const std::string path = bm2test::TempDir() + "/big.cvm";
  ASSERT_TRUE(cvmfix::Save(path, big));
  CSkeleton s;
  s.Init(CModelLibrary::LoadModel(path.c_str()));
  EXPECT_EQ(s.nodeCount, 64);
  EXPECT_EQ(s.nodes[5].parentIndex, -1);
  EXPECT_EQ(s.nodes[5].parent, &g_SkeletonIdentityNode);
  EXPECT_EQ(s.nodes[6].parent, &g_SkeletonIdentityNode);
  // Only the node with the bad number is cut loose; its child stays attached to it.
  EXPECT_EQ(s.nodes[7].parent, &s.nodes[6]);
  const std::string log = Log();
  EXPECT_NE(log.find("only the first 64 are kept"), std::string::npos);
  EXPECT_NE(log.find("node b5 has parent 300 outside the skeleton"), std::string::npos);

  // "Particle View 001" is left out only as the last helper.
  cvmw::Model pv;
  cvmfix::AddBoneChain(pv, 1);
  pv.helpers.push_back(cvmfix::MakeNode("Particle View 001", 1, -1, Matrix3x4()));
  pv.helpers.push_back(cvmfix::MakeNode("after", 2, -1, Matrix3x4()));
  const std::string pvPath = bm2test::TempDir() + "/pv.cvm";
  ASSERT_TRUE(cvmfix::Save(pvPath, pv));
  // Uses the same skeleton again, so Init must replace the 64 nodes from before. One bone and two
  // helpers give 3, since the helper named "Particle View 001" is not the last here.
  s.Init(CModelLibrary::LoadModel(pvPath.c_str()));
  EXPECT_EQ(s.nodeCount, 3);
  // A null model leaves an empty skeleton, on which animating and updating must still work, with
  // no nodes to visit.
  s.Init(nullptr);
  EXPECT_EQ(s.nodeCount, 0);
  s.Animate(10.0f);
  s.UpdateWorldMatrices(-1);
}

}  // namespace
