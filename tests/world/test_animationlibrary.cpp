// Animation library: descriptions, sets, inheritance, event times, bad sets.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "cvm_fixtures.h"

#include "common/animationlibrary/animationlibrary.h"
#include "common/cvm/modellibrary.h"
#include "core/utils.h"

namespace {

// Gives each test an install folder with two model files: a51.cvm, whose 50 steps of 20 ms make
// times easy to work out, and one.cvm, whose single frame has no step at all. Tests add their own
// XML next to them.
class AnimationLibraryTest : public testing::Test, public cvmfix::InstallFixture {
 protected:
  void SetUp() override {
    SetUpInstall();
    // 51 frames over one second: 20 ms per frame.
    cvmw::Model m;
    cvmfix::AddBoneChain(m, 1);
    cvmfix::AddTurningAnimation(m, 51, 1.0f, 1.0f, 0.0f);
    ASSERT_TRUE(cvmfix::Save(Data("data/models/anims/a51.cvm"), m));
    cvmw::Model one;
    cvmfix::AddBoneChain(one, 1);
    cvmfix::AddTurningAnimation(one, 1, 0.5f, 1.0f, 0.0f);
    ASSERT_TRUE(cvmfix::Save(Data("data/models/anims/one.cvm"), one));
  }
  void TearDown() override { TearDownInstall(); }

  // A failed ASSERT in here ends only this helper, not the test that called it; the test is marked
  // as failed but goes on.
  void WriteXml(const std::string& relative, const std::string& body) {
    ASSERT_TRUE(bm2test::WriteFile(Data(relative), "<?xml version=\"1.0\"?>\n" + body));
  }
  // Returns a reference even when the name is unknown: the failure is recorded and a default
  // record stands in, so the checks that follow do not go through a null pointer.
  static const sAnimation& Anim(const char* name) {
    const sAnimation* a = AnimationLibrary::FindAnimation(name);
    EXPECT_NE(a, nullptr) << name;
    static const sAnimation none;
    return a ? *a : none;
  }
  // Lists the entries in stored order as "handle=animation " with a space after each, the last one
  // too, so the expected strings in the tests must end in a space.
  static std::string Handles(const sAnimationSet* set) {
    std::string out;
    for (const sAnimationSet::sEntry& e : set->entries)
      out += std::string(e.handle) + "=" + e.animation->name.GetText() + " ";
    return out;
  }
};

// The same file element for descriptions whose clip does not matter, since a description without a
// file is not kept.
const char* kFile = "<File name=\"data/models/anims/a51.cvm\"/>";

// Seven descriptions are written and five kept: "nofile" has no File element and "emptyfile" names
// none, so neither gets a record. The others cover spellings of true and false, numbers that
// cannot be read, and what applies when an attribute is left out.
TEST_F(AnimationLibraryTest, DescriptionsTakeDefaultsAndAttributes) {
  WriteXml("data/animations/a.xml",
           std::string("<Animations>") + "<Animation name=\"plain\">" + kFile +
               "</Animation>"
               "<Animation name=\"nofile\" loop=\"true\"/>"
               "<Animation name=\"full\" speed=\"-0.5\" loop=\"true\" inPlace=\"1\" additive=\"TRUE\" "
               "dont_blend=\"True\""
               " interpolateFrames=\"false\" startFrame=\"10\" endFrame=\"40\" startFrameRandomOffset=\"5\""
               " speedSyncWithUnit=\"1.4\">" +
               kFile +
               "<Mask name=\"data/models/anims/mask.cvm\" invert=\"true\"/>"
               "<IK type=\"gunTwoHanded\" elbowHeightAdjust=\"0.25\"/><Event frame=\"25\"/></Animation>"
               "<Animation name=\"falsebools\" loop=\"false\" inPlace=\"0\" interpolateFrames=\"true\">" +
               kFile +
               "<Mask name=\"m\" invert=\"false\"/></Animation>"
               "<Animation name=\"odd\" speed=\"nan\" startFrame=\"-5\" endFrame=\"abc\" "
               "speedSyncWithUnit=\"inf\">" +
               kFile +
               "<IK type=\"other\" elbowHeightAdjust=\"inf\"/></Animation>"
               "<Animation name=\"zero\" speed=\"abc\" speedSyncWithUnit=\"xyz\">" +
               kFile +
               "</Animation>"
               "<Animation name=\"emptyfile\"><File name=\"\"/></Animation>"
               "</Animations>");
  AnimationLibrary::Reserve(AnimationLibrary::kAnimationRoom, AnimationLibrary::kSetRoom);
  AnimationLibrary::LoadAnimations("data/animations/a.xml");
  ASSERT_EQ(AnimationLibrary::GetAnimationCount(), 5);
  const char* order[] = {"plain", "full", "falsebools", "odd", "zero"};
  // Records keep the order of the file, with no gap where a description was dropped.
  for (int i = 0; i < 5; ++i) EXPECT_STREQ(AnimationLibrary::GetAnimation(i)->name.GetText(), order[i]);

  struct Case {
    const char* name;
    uint32_t flags;
    float speed;
    uint32_t startFrame, endFrame, randomOffset;
    float sync;
    uint32_t ik;
    float elbow;
    uint32_t event;
  };
  // Interpolation is on unless a description turns it off, so "plain" has just that flag and
  // "full" has all the others. The speed sync flag follows the attribute, not its value: "xyz"
  // reads as 0 and still sets it, while "inf" is refused and leaves it off. The -5 of "odd" wraps
  // to 4294967296 - 5 = 4294967291; GetFrameRange later pulls such a start back into the file.
  const Case cases[] = {
      {"plain", ANIMFLAG_INTERPOLATE, 1.0f, 0, 0, 0, 0.0f, 0, 0.0f, 0},
      {"full",
       ANIMFLAG_LOOP | ANIMFLAG_IN_PLACE | ANIMFLAG_ADDITIVE | ANIMFLAG_DONT_BLEND | ANIMFLAG_MASK_INVERT |
           ANIMFLAG_SPEED_SYNC,
       -0.5f, 10, 40, 5, 1.4f, ANIMIK_GUN_TWO_HANDED, 0.25f, 25},
      {"falsebools", ANIMFLAG_INTERPOLATE, 1.0f, 0, 0, 0, 0.0f, 0, 0.0f, 0},
      // "%u" reads "-5" as the C library does; what is not finite keeps its default.
      {"odd", ANIMFLAG_INTERPOLATE, 1.0f, 4294967291u, 0, 0, 0.0f, 0, 0.0f, 0},
      // Text that is no number reads as 0.
      {"zero", ANIMFLAG_INTERPOLATE | ANIMFLAG_SPEED_SYNC, 0.0f, 0, 0, 0, 0.0f, 0, 0.0f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const sAnimation& a = Anim(c.name);
    EXPECT_EQ(a.flags, c.flags);
    EXPECT_FLOAT_EQ(a.speed, c.speed);
    EXPECT_EQ(a.startFrame, c.startFrame);
    EXPECT_EQ(a.endFrame, c.endFrame);
    EXPECT_EQ(a.startFrameRandomOffset, c.randomOffset);
    EXPECT_FLOAT_EQ(a.speedSyncWithUnit, c.sync);
    EXPECT_EQ(a.ikType, c.ik);
    EXPECT_FLOAT_EQ(a.elbowHeightAdjust, c.elbow);
    EXPECT_EQ(a.eventFrame, c.event);
    EXPECT_STREQ(a.file.GetText(), "data/models/anims/a51.cvm");
  }
  EXPECT_STREQ(Anim("full").mask.GetText(), "data/models/anims/mask.cvm");
  // A description without a Mask element keeps hash 0, which is how a missing mask is told from a
  // named one.
  EXPECT_EQ(Anim("plain").mask.hash, 0u);

  // A second data load starts every record from the defaults again.
  AnimationLibrary::Clear();
  EXPECT_EQ(AnimationLibrary::GetAnimationCount(), 0);
  WriteXml("data/animations/b.xml",
           std::string("<Animations><Animation name=\"full\">") + kFile + "</Animation></Animations>");
  AnimationLibrary::LoadAnimations("data/animations/b.xml");
  ASSERT_EQ(AnimationLibrary::GetAnimationCount(), 1);
  // The new "full" sets no attributes, so a flag, the speed of -0.5 or the event frame 25 left
  // over from the first load would show here.
  EXPECT_EQ(Anim("full").flags, uint32_t(ANIMFLAG_INTERPOLATE));
  EXPECT_FLOAT_EQ(Anim("full").speed, 1.0f);
  EXPECT_EQ(Anim("full").eventFrame, 0u);
}

// Well-formed XML with the wrong root, XML that breaks off and a file that does not exist must
// each be passed over without adding a record. The wrong root is tried with both loaders.
TEST_F(AnimationLibraryTest, FilesThatAreNotAnimationsAddNothing) {
  WriteXml("data/animations/wrongroot.xml",
           std::string("<Other><Animation name=\"x\">") + kFile + "</Animation></Other>");
  ASSERT_TRUE(bm2test::WriteFile(Data("data/animations/broken.xml"), "<Animations><Animation"));
  AnimationLibrary::LoadAnimations("data/animations/wrongroot.xml");
  AnimationLibrary::LoadAnimations("data/animations/broken.xml");
  AnimationLibrary::LoadAnimations("data/animations/missing.xml");
  AnimationLibrary::LoadAnimationSets("data/animations/wrongroot.xml");
  EXPECT_EQ(AnimationLibrary::GetAnimationCount(), 0);
  EXPECT_EQ(AnimationLibrary::GetSetCount(), 0);
}

// Sets are merged with their parents in one pass in table order: the parent's entries come first,
// an own entry replaces the one with the same handle in place, and new handles go to the end. For
// "child", idle=a walk=b run=c with its own shoot=d and idle=e becomes idle=e walk=b run=c
// shoot=d.
TEST_F(AnimationLibraryTest, SetsInheritInTableOrder) {
  std::string anims = "<Animations>";
  for (const char* n : {"a", "b", "c", "d", "e"})
    anims += std::string("<Animation name=\"") + n + "\">" + kFile + "</Animation>";
  // Sets are listed first: every animation still loads before any set.
  WriteXml("data/animations/b_anims.xml", anims + "</Animations>");
  WriteXml(
      "data/animations/a_sets.xml",
      "<AnimationSets>"
      "<AnimationSet name=\"child\" inherit=\"base\">"
      "<Animation handle=\"shoot\" name=\"d\"/><Animation handle=\"idle\" name=\"e\"/></AnimationSet>"
      "<AnimationSet name=\"base\">"
      "<Animation handle=\"idle\" name=\"a\"/><Animation handle=\"walk\" name=\"b\"/>"
      "<Animation handle=\"run\" name=\"c\"/></AnimationSet>"
      "<AnimationSet name=\"grandchild\" inherit=\"child\"><Animation handle=\"run\" "
      "name=\"e\"/></AnimationSet>"
      "<AnimationSet name=\"self\" inherit=\"self\"><Animation handle=\"x\" name=\"a\"/></AnimationSet>"
      "<AnimationSet name=\"m1\" inherit=\"m2\"><Animation handle=\"x\" name=\"a\"/></AnimationSet>"
      "<AnimationSet name=\"m2\" inherit=\"m1\"><Animation handle=\"y\" name=\"b\"/></AnimationSet>"
      "<AnimationSet name=\"orphan\" inherit=\"nobody\"><Animation handle=\"z\" name=\"c\"/></AnimationSet>"
      "<AnimationSet name=\"long\">"
      "<Animation handle=\"a_handle_that_is_longer_than_31_characters\" name=\"a\"/></AnimationSet>"
      "</AnimationSets>");
  // LoadAll is given no file names, so everything has to be on disk before it runs. The text file
  // lies in the same folder and must not add to the counts below.
  ASSERT_TRUE(bm2test::WriteFile(Data("data/animations/notes.txt"), "not xml"));
  g_FileManager->Init();
  AnimationLibrary::LoadAll();
  ASSERT_EQ(AnimationLibrary::GetAnimationCount(), 5);
  ASSERT_EQ(AnimationLibrary::GetSetCount(), 8);

  struct Case {
    const char* set;
    const char* handles;
  };
  // Loops end because each set is merged once. "m1" comes first and takes y=b from the still
  // unmerged "m2"; then "m2" takes y and x from the finished "m1", which leaves both with the same
  // entries. A set that names itself or an unknown parent keeps just its own.
  const Case cases[] = {
      // Parent order, its own "idle" in place, its other handles after.
      {"child", "idle=e walk=b run=c shoot=d "},
      {"base", "idle=a walk=b run=c "},
      // Merged after its parent (earlier in the table) merged.
      {"grandchild", "idle=e walk=b run=e shoot=d "},
      {"self", "x=a "},
      {"m1", "y=b x=a "},
      {"m2", "y=b x=a "},
      {"orphan", "z=c "},
  };
  for (const Case& c : cases) {
    const sAnimationSet* set = AnimationLibrary::FindAnimationSet(c.set);
    ASSERT_NE(set, nullptr) << c.set;
    EXPECT_EQ(Handles(set), c.handles) << c.set;
  }
  const sAnimationSet* child = AnimationLibrary::FindAnimationSet(sHashedString("child"));
  // Comparing pointers shows that a set refers to the library's record and does not hold a copy.
  EXPECT_EQ(child->GetAnimation("shoot"), AnimationLibrary::FindAnimation("d"));
  EXPECT_EQ(child->GetAnimation("jump"), nullptr);
  EXPECT_EQ(child->inherit.hash, Utils::HashString("base"));
  // Only the hash of the parent's name is kept, so code that wants to print the parent must look
  // the set up and cannot rely on this text.
  EXPECT_EQ(child->inherit.text, nullptr);
  // An empty name and a default hashed string both mean no set, and must not match anything in the
  // table.
  EXPECT_EQ(AnimationLibrary::FindAnimationSet(""), nullptr);
  EXPECT_EQ(AnimationLibrary::FindAnimationSet(sHashedString()), nullptr);

  // A handle is stored with at most 31 characters, and its hash is taken from the shortened text.
  // The shortened name therefore finds the entry, and two handles that agree in their first 31
  // characters would have the same hash.
  const sAnimationSet* longSet = AnimationLibrary::FindAnimationSet("long");
  const std::string cut(std::string("a_handle_that_is_longer_than_31_characters").substr(0, 31));
  EXPECT_EQ(std::string(longSet->entries[0].handle), cut);
  EXPECT_EQ(longSet->entries[0].handleHash, Utils::HashString(cut.c_str()));
  EXPECT_NE(longSet->GetAnimation(cut.c_str()), nullptr);
}

// One entry of the set names an animation that does not exist. That entry alone is dropped, with
// one error box and a line in the log, and the valid entry behind it must survive.
TEST_F(AnimationLibraryTest, BadSetShowsTheBoxAndDropsTheEntry) {
  WriteXml("data/animations/a.xml",
           std::string("<Animations><Animation name=\"a\">") + kFile + "</Animation></Animations>");
  WriteXml("data/animations/s.xml",
           "<AnimationSets><AnimationSet name=\"broken\">"
           "<Animation handle=\"h\" name=\"missing\"/><Animation handle=\"ok\" name=\"a\"/>"
           "</AnimationSet></AnimationSets>");
  // Has to exist before the sets are loaded, since the box comes up during the load.
  cvmfix::ErrorBoxRecorder boxes;
  AnimationLibrary::LoadAnimations("data/animations/a.xml");
  AnimationLibrary::LoadAnimationSets("data/animations/s.xml");
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_NE(boxes.boxes[0].caption.find("animationlibrary"), std::string::npos) << boxes.boxes[0].caption;
  EXPECT_EQ(boxes.boxes[0].text,
            "[Error] Bad animation set broken. Cannot load animation missing (handle h).\n");
  const sAnimationSet* set = AnimationLibrary::FindAnimationSet("broken");
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(Handles(set), "ok=a ");
  EXPECT_NE(Log().find("[Error] Bad animation set broken."), std::string::npos);
}

// The time of an event is its distance from the first frame times the duration, divided by the
// number of steps in the range. Frames 10 to 40 are 30 frames with 29 steps, so the range lasts 29
// x 20 = 580 ms and frame 25 falls at 15 x 20 = 300 ms. Backwards the distance is counted from the
// end frame.
TEST_F(AnimationLibraryTest, EventTimes) {
  WriteXml(
      "data/animations/a.xml",
      "<Animations>"
      "<Animation name=\"e25\" startFrame=\"10\" endFrame=\"40\"><File name=\"data/models/anims/a51.cvm\"/>"
      "<Event frame=\"25\"/></Animation>"
      "<Animation name=\"e30\" startFrame=\"10\" endFrame=\"40\"><File name=\"data/models/anims/a51.cvm\"/>"
      "<Event frame=\"30\"/></Animation>"
      "<Animation name=\"e30back\" speed=\"-1\" startFrame=\"10\" endFrame=\"40\">"
      "<File name=\"data/models/anims/a51.cvm\"/><Event frame=\"30\"/></Animation>"
      "<Animation name=\"early\" startFrame=\"10\" endFrame=\"40\"><File name=\"data/models/anims/a51.cvm\"/>"
      "<Event frame=\"5\"/></Animation>"
      "<Animation name=\"late\" startFrame=\"10\" endFrame=\"40\"><File name=\"data/models/anims/a51.cvm\"/>"
      "<Event frame=\"45\"/></Animation>"
      "<Animation name=\"toend\" startFrame=\"10\"><File name=\"data/models/anims/a51.cvm\"/>"
      "<Event frame=\"25\"/></Animation>"
      "<Animation name=\"pastend\" startFrame=\"10\" endFrame=\"900\">"
      "<File name=\"data/models/anims/a51.cvm\"/><Event frame=\"25\"/></Animation>"
      "<Animation name=\"noevent\"><File name=\"data/models/anims/a51.cvm\"/></Animation>"
      "<Animation name=\"oneframe\"><File name=\"data/models/anims/one.cvm\"/><Event "
      "frame=\"1\"/></Animation>"
      "<Animation name=\"nomodel\"><File name=\"data/models/anims/none.cvm\"/><Event "
      "frame=\"3\"/></Animation>"
      "</Animations>");
  // Each animation is entered under its own name as the handle, so the table below needs only one
  // name for both.
  std::string sets = "<AnimationSets><AnimationSet name=\"t\">";
  for (const char* n :
       {"e25", "e30", "e30back", "early", "late", "toend", "pastend", "noevent", "oneframe", "nomodel"})
    sets += std::string("<Animation handle=\"") + n + "\" name=\"" + n + "\"/>";
  WriteXml("data/animations/s.xml", sets + "</AnimationSet></AnimationSets>");
  AnimationLibrary::LoadAnimations("data/animations/a.xml");
  AnimationLibrary::LoadAnimationSets("data/animations/s.xml");
  const sAnimationSet* set = AnimationLibrary::FindAnimationSet("t");
  ASSERT_NE(set, nullptr);

  // A duration of 0 asks for the clip's own length; any other value stretches or shrinks the range
  // to that many milliseconds. With 1000 the event at frame 25 comes at 15 x 1000 / 29 = 517.2,
  // cut to 517.
  struct Case {
    const char* handle;
    uint32_t duration;
    uint32_t ms;
  };
  const Case cases[] = {
      {"e25", 0, 300},                           // (25 - 10) x 580 / 29
      {"e30", 0, 400},     {"e30back", 0, 200},  // (40 - 30) x 580 / 29
      {"e25", 1000, 517},                        // a given duration, truncated
      {"early", 0, 0},                           // before the first frame: clamped to the start
      {"late", 0, 580},                          // past the end: clamped to the duration
      {"toend", 0, 300},                         // endFrame 0: frames 10 to 50, 40 x 20 ms
      {"pastend", 0, 300},                       // endFrame past the file: as endFrame 0
      {"noevent", 0, 0},   {"oneframe", 0, 0},   // no division by frames - 1 = 0
      {"nomodel", 0, 0},   {"nothing", 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sAnimationSet::GetEventTimeMs(set, c.handle, c.duration), c.ms)
        << c.handle << " " << c.duration;
  // A null set gives 0, like an unknown handle or a model that cannot be loaded, so a caller
  // cannot tell these from an event at the very start.
  EXPECT_EQ(sAnimationSet::GetEventTimeMs(nullptr, "e25", 0), 0u);
}

// The range includes first and excludes end, and holds at least one frame whenever the file has
// any. An end of 0 or past the file means the end of the file, a start past the file becomes the
// last frame, and an end before the start leaves one frame: start 40 and end 10 give 40 to 41. A
// file without frames gives 0 to 0.
TEST_F(AnimationLibraryTest, FrameRangeStaysInsideTheFile) {
  struct Case {
    uint32_t start, end, frames;
    uint32_t first, last;
  };
  const Case cases[] = {
      {0, 0, 31, 0, 31},    {10, 40, 51, 10, 40}, {10, 0, 51, 10, 51},          {10, 99, 51, 10, 51},
      {40, 10, 51, 40, 41}, {99, 0, 51, 50, 51},  {4294967291u, 0, 51, 50, 51}, {0, 0, 1, 0, 1},
      {3, 3, 0, 0, 0},
  };
  for (const Case& c : cases) {
    sAnimation a;
    a.startFrame = c.start;
    a.endFrame = c.end;
    // No expected result is 7, so an output that was never written fails the comparison.
    uint32_t first = 7, end = 7;
    a.GetFrameRange(c.frames, first, end);
    EXPECT_EQ(first, c.first) << c.start << " " << c.end << " " << c.frames;
    EXPECT_EQ(end, c.last) << c.start << " " << c.end << " " << c.frames;
  }
}

// Loads the animation data kept in the source tree instead of files written by the test, so a
// change to that data can fail here without any change to the code.
TEST(AnimationLibrarySamples, CommittedSetsLoad) {
  // Paths such as "data/animations/a.xml" are relative, so the working folder has to be the source
  // tree before anything is loaded.
  ASSERT_EQ(chdir(bm2test::SourceDir().c_str()), 0);
  bm2test::UseTempUserFolder();
  g_FileManager->Init();
  AnimationLibrary::LoadAll();
  const sAnimationSet* base = AnimationLibrary::FindAnimationSet("default");
  const sAnimationSet* rifle = AnimationLibrary::FindAnimationSet("rifle");
  ASSERT_NE(base, nullptr);
  ASSERT_NE(rifle, nullptr);
  EXPECT_EQ(rifle->GetAnimation("idle"), AnimationLibrary::FindAnimation("human_aim_rifle"));
  // The same pointer in both sets shows that "walk" was inherited, while "idle" above is the rifle
  // set's own.
  EXPECT_EQ(rifle->GetAnimation("walk"), base->GetAnimation("walk"));
  EXPECT_NE(rifle->GetAnimation("aim"), nullptr);
  EXPECT_EQ(rifle->GetAnimation("aim")->ikType, uint32_t(ANIMIK_GUN_TWO_HANDED));
  // The touch of "interact1" is frame 20 of 41 over 1.3333 s.
  EXPECT_EQ(sAnimationSet::GetEventTimeMs(base, "interact1", 0), 666u);
  EXPECT_EQ(sAnimationSet::GetEventTimeMs(base, "operate_equipment", 800), 400u);
  // The library, the model table and the file index are shared by the whole process, so they are
  // emptied for the tests that follow.
  AnimationLibrary::Clear();
  CModelLibrary::DestroyTable();
  g_FileManager->ClearIndex();
}

// Each act a player watches plays a clip of its own: no two of these handles
// share a clip (file, direction and start), but for the pairs listed with the
// reason they may; and a death falls away from the side the hit came from.
TEST(AnimationLibrarySamples, DistinctActsHaveTheirOwnClipsAndDeathsFallAwayFromTheHit) {
  ASSERT_EQ(chdir(bm2test::SourceDir().c_str()), 0);
  bm2test::UseTempUserFolder();
  g_FileManager->Init();
  AnimationLibrary::LoadAll();
  struct Act {
    const char* set;
    const char* handle;
  };
  // The order matters: when two acts share a clip, the one listed first here comes first in the
  // text looked up in allowed.
  const Act acts[] = {
      {"default", "kickdoor"},       {"default", "kickdoor_l"},          {"default", "kickdoor_r"},
      {"default", "opendoor"},       {"default", "arrest"},              {"default", "arrested_transition"},
      {"default", "arrested_idle"},  {"default", "surrender_up"},        {"default", "surrender_down"},
      {"default", "surrender_idle"}, {"default", "pickup_rifle"},        {"default", "melee"},
      {"trooper", "melee"},          {"default", "stunned"},             {"default", "stunned_crouched"},
      {"default", "knocked_back"},   {"default", "sit_down"},            {"default", "sit_idle"},
      {"default", "stand_up"},       {"default", "lean"},                {"default", "die_f"},
      {"default", "die_f2"},         {"default", "die_f3"},              {"default", "die_b"},
      {"default", "die_b2"},         {"default", "die_b3"},              {"default", "die_l"},
      {"default", "die_l2"},         {"default", "die_l3"},              {"default", "die_r"},
      {"default", "die_r2"},         {"default", "die_r3"},              {"default", "die_executed"},
      {"default", "walk"},           {"default", "sprint"},              {"default", "idle_crouch"},
      {"default", "walk_crouch"},    {"default", "crouch_down"},         {"default", "crouch_up"},
      {"throw", "grenade_throw_top_right"}, {"place", "operate_equipment"}, {"default", "reload"},
      {"default", "idle"},           {"default", "jump_over_obstacle"},  {"default", "jump_through_window"},
      {"default", "closedoor"},
  };
  // Shared on purpose, and why.
  const std::set<std::string> allowed = {
      // One swing for everyone; a trooper's blow counts earlier in it (its event).
      "default melee|trooper melee",
  };
  // What makes two acts look alike: the same file, direction and start frame. End frame and speed
  // are left out, so playing the same stretch faster or stopping it sooner still counts as
  // sharing.
  struct Clip {
    std::string act;
    uint32_t file;
    bool backwards;
    uint32_t start;
  };
  std::vector<Clip> clips;
  for (const Act& a : acts) {
    const sAnimationSet* set = AnimationLibrary::FindAnimationSet(a.set);
    ASSERT_NE(set, nullptr) << a.set;
    const sAnimation* anim = set->GetAnimation(a.handle);
    ASSERT_NE(anim, nullptr) << a.set << " " << a.handle;
    const CModel* model = CModelLibrary::LoadModel(anim->file);
    ASSERT_TRUE(model && model->animation && model->animation->HasKeys()) << a.handle;
    const std::string act = std::string(a.set) + " " + a.handle;
    // Compares the act with those already collected and only then adds it, so each pair is checked
    // once and no act is compared with itself.
    for (const Clip& c : clips)
      if (c.file == anim->file.hash && c.backwards == (anim->speed < 0.0f) && c.start == anim->startFrame)
        EXPECT_TRUE(allowed.count(c.act + "|" + act)) << c.act << " and " << act << " play the same clip";
    clips.push_back({act, anim->file.hash, anim->speed < 0.0f, anim->startFrame});
  }

  // The root (node 0) comes to rest away from the hit: shot from the front
  // (die_f) on the back (-z), from behind on the face (+z), from the left
  // (die_l) to the right (-x), from the right to the left (+x).
  const sAnimationSet* base = AnimationLibrary::FindAnimationSet("default");
  // The unit direction, in the ground plane, in which the body has to end up.
  struct Fall {
    const char* prefix;
    float x, z;
  };
  for (const Fall& f : {Fall{"die_f", 0, -1}, Fall{"die_b", 0, 1}, Fall{"die_l", -1, 0}, Fall{"die_r", 1, 0}}) {
    for (const char* suffix : {"", "2", "3"}) {
      const std::string handle = std::string(f.prefix) + suffix;
      const sAnimation* anim = base->GetAnimation(handle.c_str());
      ASSERT_NE(anim, nullptr) << handle;
      // Used without a null check because the loop above has already asserted that each of these
      // twelve handles has a model with animation keys. A new suffix or prefix here needs its
      // handles in acts too.
      const CAnimation* clip = CModelLibrary::LoadModel(anim->file)->animation;
      const Vector3 rest = clip->Key(0, clip->frameCount - 1).position;
      // The dot product measures how far the root lies in the wanted direction; a drift to the
      // side does not count. For die_f, with direction (0,-1), a rest at z = -0.5 gives 0.5 and
      // passes, while z = 0.5 gives -0.5 and fails.
      EXPECT_GT(rest.x * f.x + rest.z * f.z, 0.3f) << handle << " rests at " << rest.x << " " << rest.z;
      EXPECT_LT(rest.y, 0.4f) << handle;  // on the ground
    }
  }
  AnimationLibrary::Clear();
  CModelLibrary::DestroyTable();
  g_FileManager->ClearIndex();
}

// The server moves a human (along his path, over an obstacle or through a
// window, pushed back by a blow); the clips played while it does keep their
// root over him (inPlace) in every set, or their root does not travel: his
// figure stays on the point his ring is drawn round and the game picks him at.
TEST(AnimationLibrarySamples, ClipsPlayedWhileTheServerMovesAHumanStayOverHim) {
  ASSERT_EQ(chdir(bm2test::SourceDir().c_str()), 0);
  bm2test::UseTempUserFolder();
  g_FileManager->Init();
  AnimationLibrary::LoadAll();
  // The handles played while the server changes a human's position. A new movement clip has to be
  // added here by hand to be checked.
  const char* const moving[] = {"walk",        "walk_low",           "walk_b",
                                "strafe_l",    "strafe_r",           "sprint",
                                "walk_crouch", "jump_over_obstacle", "jump_through_window",
                                "knocked_back"};
  int seen = 0;
  for (int32_t i = 0; i < AnimationLibrary::GetSetCount(); ++i) {
    const sAnimationSet* set = AnimationLibrary::GetSet(i);
    for (const char* handle : moving) {
      const sAnimation* anim = set->GetAnimation(handle);
      // Not every set has to provide each handle. The clips that are found are counted before the
      // in-place test, so the total says how many were looked at, not how many were measured.
      if (!anim) continue;
      ++seen;
      if (anim->flags & ANIMFLAG_IN_PLACE) continue;
      const CModel* model = CModelLibrary::LoadModel(anim->file);
      ASSERT_TRUE(model && model->animation && model->animation->HasKeys()) << handle;
      const CAnimation* clip = model->animation;
      // Travel is measured from the first frame, not from the origin, so a clip whose root merely
      // starts off centre is not blamed for it.
      const Vector3 first = clip->Key(0, 0).position;
      float travel = 0.0f;
      for (uint32_t f = 0; f < clip->frameCount; ++f) {
        const Vector3 p = clip->Key(0, f).position;
        // Takes the largest distance over all frames, since a root that swings out and comes back
        // would look still if only the last frame were compared. Height is left out, so a jump or
        // a crouch may move the root up and down.
        travel = std::fmax(travel, std::hypot(p.x - first.x, p.z - first.z));
      }
      EXPECT_LT(travel, 0.05f) << handle << " of the set " << (set->name.text ? set->name.text : "?")
                               << " carries the figure " << travel << " m off the man";
    }
  }
  // Keeps the test from passing with nothing checked, as it would if no sets were loaded or the
  // handles were renamed.
  EXPECT_GE(seen, 10);
  AnimationLibrary::Clear();
  CModelLibrary::DestroyTable();
  g_FileManager->ClearIndex();
}

}  // namespace
