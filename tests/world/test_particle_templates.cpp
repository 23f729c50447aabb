// Particle template files: reading with defaults, writing, round trips, and
// values from mods that must be refused.
#include <gtest/gtest.h>

#include "harness/bm2_test.h"

#include "core/filemanager.h"
#include "core/log.h"
#include "common/particles/particletemplate.h"

#include <tinyxml2.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

namespace {
// Both paths start with a slash because they are appended directly to bm2test::SourceDir().
const std::string kFixture = "/tests/world/fixtures/effects/test_particles.xml";
const std::string kGolden = "/tests/world/fixtures/effects/test_particles_saved.xml";

// One read value against its expected value (ints, bools and enums as numbers).
struct ValueCase {
  // Casting both sides to double lets one array hold ints, bools, enums and floats. A float widens
  // exactly, so narrowing it again at the comparison gives back the same value.
  template <typename A, typename E>
  ValueCase(const char* w, A a, E e) : what(w), actual(static_cast<double>(a)), expected(static_cast<double>(e)) {}
  // Not owned: the rows pass string literals, which outlive the table.
  const char* what;
  double actual;
  double expected;
};

using Templates = std::map<std::string, std::unique_ptr<sParticleTemplate>>;

// SetUp opens a log for each test and TearDown closes it, so a test can check the warnings its own
// loads produced. The load and save helpers are static and return their results; only Log() and
// the reopening loops use log_.
class ParticleTemplateTest : public testing::Test {
 protected:
  void SetUp() override {
    log_ = bm2test::TempDir() + "/log.txt";
    // A failed ASSERT in SetUp makes gtest skip the test body, so no test runs its log checks
    // without an open log.
    ASSERT_TRUE(g_Logger.Open(log_.c_str()));
  }
  void TearDown() override { g_Logger.Close(); }
  // Reads the file while the logger still has it open, so the warning checks depend on each line
  // having reached the file by then.
  std::string Log() const { return bm2test::ReadFile(log_); }

  // Every "ParticleSystem" of a "Particles" document, read into new templates.
  static Templates LoadAll(const std::string& text, std::vector<std::string>* order = nullptr) {
    // The document is destroyed on return while the templates live on, so callers rely on Load
    // having copied the names and paths it needs.
    XMLDocument doc;
    EXPECT_EQ(doc.Parse(text.c_str()), tinyxml2::XML_SUCCESS);
    Templates out;
    const XMLElement* root = doc.FirstChildElement("Particles");
    // A missing "Particles" root gives an empty map rather than a crash; callers catch that
    // through their size checks or at().
    for (const XMLElement* e = root ? root->FirstChildElement("ParticleSystem") : nullptr; e;
         e = e->NextSiblingElement("ParticleSystem")) {
      auto t = std::make_unique<sParticleTemplate>();
      t->Load(e);
      // The map sorts by name, so the document order is recorded separately for callers that write
      // the templates back.
      if (order) order->push_back(t->name.GetText());
      // std::move is only a cast here. The pointer changes hands inside the assignment, after the
      // key has been read from t. A repeated name replaces the earlier template in the map but
      // appears twice in order.
      out[t->name.GetText()] = std::move(t);
    }
    return out;
  }

  // The library file the editor would write, through the file manager.
  static std::string SaveAll(const Templates& templates, const std::vector<std::string>& order) {
    XMLDocument doc;
    doc.InsertEndChild(doc.NewDeclaration());
    XMLElement* root = doc.NewElement("Particles");
    doc.InsertEndChild(root);
    // Elements are written in the given order, not the map's. Each name in order must be in
    // templates, since at() throws otherwise.
    for (const std::string& name : order) templates.at(name)->Save(root->InsertNewChildElement("ParticleSystem"));
    const std::string path = bm2test::TempDir() + "/saved_particles.xml";
    EXPECT_TRUE(g_FileManager->SaveXML(&doc, path.c_str()));
    return bm2test::ReadFile(path);
  }

  // Loads a single template from XML text. The root must be a ParticleSystem element: a parse
  // error is reported but does not stop the function, and FirstChildElement would then hand Load a
  // null pointer.
  static std::unique_ptr<sParticleTemplate> One(const std::string& body) {
    XMLDocument doc;
    EXPECT_EQ(doc.Parse(body.c_str()), tinyxml2::XML_SUCCESS) << body;
    auto t = std::make_unique<sParticleTemplate>();
    t->Load(doc.FirstChildElement("ParticleSystem"));
    return t;
  }

  // An emitter element with the given attributes and children around the
  // two children every readable emitter needs.
  static std::unique_ptr<sParticleTemplate> Emitter(const std::string& emitterAttributes,
                                                    const std::string& particleAttributes,
                                                    const std::string& materialAttributes,
                                                    const std::string& extra = "") {
    // The strings are pasted in unescaped, so callers pass ready XML. The extra text becomes
    // siblings of Particle and Material, which is where Movement and Initial belong.
    return One("<ParticleSystem name=\"t\"><Emitter " + emitterAttributes + "><Particle " + particleAttributes +
               "/>" + extra + "<Material " + materialAttributes + "/></Emitter></ParticleSystem>");
  }

  std::string log_;
};

TEST_F(ParticleTemplateTest, DefaultsOfANewEmitter) {
  sParticleEmitterTemplate e;
  // These fields are dirtied first so that the checks below prove ParticleTemplate_InitEmitter
  // overwrites old values, and do not just see what the constructor left.
  e.emitCount = 99;
  e.material.blendMode = LAYERBLEND_ADD;
  std::strcpy(e.name, "x");
  ParticleTemplate_InitEmitter(&e);
  EXPECT_STREQ(e.name, "");
  EXPECT_EQ(e.emitCount, 1);
  EXPECT_FLOAT_EQ(e.emitDelay, 0.1f);
  EXPECT_EQ(e.lifetime, 1.0f);
  EXPECT_EQ(e.scaleEnd, 1.0f);
  EXPECT_EQ(e.material.colorize, Color(1, 1, 1, 1));
  EXPECT_EQ(e.material.startFrame, -1);
  EXPECT_EQ(e.material.endFrame, -1);
  EXPECT_EQ(e.material.blendMode, LAYERBLEND_NORMAL);
  EXPECT_TRUE(e.material.depthTested);
  EXPECT_EQ(e.material.distortAmount, 30.0f);
  EXPECT_EQ(e.material.scaleFactor1, 1.0f);
  // The template's own defaults come from its constructor; the init function above handles only an
  // emitter.
  sParticleTemplate t;
  EXPECT_EQ(t.poolSize, 4);
  EXPECT_EQ(t.clipRadius, 0.0f);
}

TEST_F(ParticleTemplateTest, ReadsTheFixture) {
  const Templates all = LoadAll(bm2test::ReadFile(bm2test::SourceDir() + kFixture));
  // The counts are asserted before the details because at() throws on a missing name and the
  // emitters are indexed directly below. The references stay valid as long as the map "all" does.
  ASSERT_EQ(all.size(), 4u);
  const sParticleTemplate& smoke = *all.at("smoke_puff");
  const sParticleTemplate& spark = *all.at("spark_masked");
  const sParticleTemplate& haze = *all.at("heat_haze");
  const sParticleTemplate& shell = *all.at("empty_shell");
  ASSERT_EQ(smoke.emitters.Count(), 2);
  ASSERT_EQ(spark.emitters.Count(), 1);
  ASSERT_EQ(haze.emitters.Count(), 2);
  const sParticleEmitterTemplate& puff = *smoke.emitters[0];
  const sParticleEmitterTemplate& ghost = *smoke.emitters[1];
  const sParticleEmitterTemplate& sparks = *spark.emitters[0];
  const sParticleEmitterTemplate& hazeE = *haze.emitters[0];
  const sParticleEmitterTemplate& grade = *haze.emitters[1];
  // The fixture gives angles in degrees and the record keeps radians, so 90 in the file must be
  // read as 90 * kParticleDegToRad.
  const float halfPi = 90.0f * kParticleDegToRad;

  // Several rows fix fallback rules. A missing maximum takes the plain value: spark_masked has
  // lifetime 0.5 and no lifetimeMax, so both are 0.5. Fades are kept off the ends, so 0.0005 is
  // raised to 0.001 and 1.0 lowered to 0.999. uvScrollH2 and uvScrollV2 are shared: a distorted
  // material stores uvDistortX and uvDistortY there. When a material has both Masked and
  // Distorted, Masked wins and the Distorted child is ignored.
  const ValueCase cases[] = {
      {"missing poolSize is 4", smoke.poolSize, 4},
      {"clipRadius", smoke.clipRadius, 2.5},
      {"poolSize 16", haze.poolSize, 16},
      {"no emitter: poolSize not read", shell.poolSize, 4},
      {"no emitter: clipRadius not read", shell.clipRadius, 0},
      {"shape sphere", puff.shape, PARTICLESHAPE_SPHERE},
      {"shape end", sparks.shape, PARTICLESHAPE_END},
      {"emitDelay 0 becomes 0.1", puff.emitDelay, 0.1f},
      {"emitCount", puff.emitCount, 12},
      {"loop", puff.loop, 1},
      {"duration", puff.duration, 1.5},
      {"spawnOffsetY", puff.spawnOffset.y, 0.25},
      {"spawnBoxSizeX", puff.spawnBoxSize.x, 1},
      {"lifetimeMax", puff.lifetimeMax, 3.5},
      {"missing lifetimeMax equals lifetime", sparks.lifetimeMax, 0.5},
      {"orient 90 alone: orient", puff.orient, halfPi},
      {"orient 90 alone: orientMax", puff.orientMax, halfPi},
      {"orient -30", sparks.orient, -30.0f * kParticleDegToRad},
      {"orientMax 30", sparks.orientMax, 30.0f * kParticleDegToRad},
      {"no scale: scaleMax default", puff.scaleMax, 1},
      {"scaleMax", sparks.scaleMax, 0.75},
      {"sizeX", sparks.sizeX, 2},
      {"speedYMax", puff.speedYMax, 2},
      {"missing speedXMax equals speedX", sparks.speedXMax, -1},
      {"speedZMax", sparks.speedZMax, 4},
      {"scaleEnd 2", puff.scaleEnd, 2},
      {"scaleEnd 0", sparks.scaleEnd, 0},
      {"rotationPerSec in radians", puff.rotationPerSec, 45.0f * kParticleDegToRad},
      {"direction orient", sparks.directionMode, PARTICLEDIR_ORIENT},
      {"gravity", sparks.gravity, 1},
      {"bounce", sparks.bounce, 0.3f},
      {"tracer", sparks.particleType, PARTICLE_TRACER},
      {"no tracer", puff.particleType, PARTICLE_NORMAL},
      {"worldSpace", sparks.worldSpace, 1},
      {"fadeIn 0.0005 becomes 0.001", puff.material.fadeIn, 0.001f},
      {"fadeOut 1.0 becomes 0.999", puff.material.fadeOut, 0.999f},
      {"fadeOut alone lifts fadeIn", grade.material.fadeIn, 0.001f},
      {"red below 16/255", puff.material.colorize.r, 10.0f / 255.0f},
      {"alpha of eight digits", puff.material.colorize.a, 0x3D / 255.0f},
      {"six digits: alpha 1", sparks.material.colorize.a, 1},
      {"six digits: green", sparks.material.colorize.g, 0xCC / 255.0f},
      {"missing colorize is white", hazeE.material.colorize.g, 1},
      {"Masked before Distorted", sparks.material.type, PARTICLEMATERIAL_MASKED},
      {"masked uvScrollH1", sparks.material.uvScrollH1, 0.1f},
      {"masked uvOffsetV2", sparks.material.uvOffsetV2, 0.75},
      {"Distorted child of a masked one not read", sparks.material.uvScrollH2, 0},
      {"distorted", hazeE.material.type, PARTICLEMATERIAL_DISTORTED},
      {"uvDistortX in uvScrollH2", hazeE.material.uvScrollH2, 0.125},
      {"uvDistortY in uvScrollV2", hazeE.material.uvScrollV2, 0.5},
      {"distorted uvScrollV1", hazeE.material.uvScrollV1, -0.25},
      {"gradient-mapped", grade.material.type, PARTICLEMATERIAL_GRADIENT_MAPPED},
      {"plain", puff.material.type, PARTICLEMATERIAL_PLAIN},
      {"unknown blendMode is none", sparks.material.blendMode, LAYERBLEND_NONE},
      {"missing blendMode stays normal", puff.material.blendMode, LAYERBLEND_NORMAL},
      {"blendMode add", hazeE.material.blendMode, LAYERBLEND_ADD},
      {"lit vert", sparks.material.lit, PARTICLELIT_VERT},
      {"lit masked", hazeE.material.lit, PARTICLELIT_MASKED},
      {"frameWidth", sparks.material.frameWidth, 64},
      {"frameHeight", sparks.material.frameHeight, 32},
      {"startFrame", sparks.material.startFrame, 2},
      {"endFrame", sparks.material.endFrame, 9},
      {"animSpeed", sparks.material.animSpeed, 1.5},
      {"frame range default", hazeE.material.endFrame, -1},
      {"depthSorted", sparks.material.depthSorted, 1},
      {"randomAnimFrame true", sparks.material.randomAnimFrame, 1},
      {"depthTested 0", hazeE.material.depthTested, 0},
      {"distortPostProcess", hazeE.material.distortPostProcess, 1},
      {"distortAmount", hazeE.material.distortAmount, 12.5},
      {"loopAnimation", hazeE.material.loopAnimation, 1},
      {"softThickness", sparks.material.softThickness, 0.25},
      {"uvOffsetX", sparks.material.uvOffsetX, 0.5},
      {"emitter without Particle: shape", ghost.shape, PARTICLESHAPE_POINT},
      {"emitter without Particle: emitCount", ghost.emitCount, 1},
  };
  // Comparing as floats lets double literals such as 2.5 meet stored floats with gtest's small
  // tolerance. EXPECT keeps the loop going, so one run reports every wrong row by its text.
  for (const ValueCase& c : cases) EXPECT_FLOAT_EQ(static_cast<float>(c.actual), static_cast<float>(c.expected)) << c.what;

  EXPECT_STREQ(puff.name, "puff");
  // The emitter without Particle still counts, which is why smoke_puff has two, but it keeps the
  // defaults throughout: point shape, emitCount 1 and empty strings.
  EXPECT_STREQ(ghost.name, "") << "an emitter without Particle keeps even its name";
  EXPECT_STREQ(ghost.material.mainTex, "");
  EXPECT_STREQ(puff.mesh, "models/fx/puff.cvm");
  EXPECT_STREQ(puff.material.mainTex, "textures/fx/smoke.dds");
  EXPECT_STREQ(sparks.material.secondTex, "textures/fx/mask.dds");
  EXPECT_STREQ(hazeE.material.secondTex, "textures/fx/normals.dds");
  EXPECT_STREQ(grade.material.secondTex, "textures/fx/flame_grade.dds");
  // The stored hash must match Utils::HashString of the same text, or a lookup by hash would miss
  // the template.
  EXPECT_EQ(smoke.name.hash, Utils::HashString("smoke_puff"));
  // This also fixes which corrections are silent: the fixture holds an emitDelay of 0, fades out
  // of range and an unknown blendMode, and none of them may log a warning.
  EXPECT_EQ(Log().find("[Warning]"), std::string::npos) << "a valid file is read without warnings";
}

// The writer's output is kept as a golden file; it is also what a second
// load and save must reproduce.
TEST_F(ParticleTemplateTest, SavesTheGoldenFileAndRoundTrips) {
  std::vector<std::string> order;
  const Templates first = LoadAll(bm2test::ReadFile(bm2test::SourceDir() + kFixture), &order);
  const std::string saved = SaveAll(first, order);
  // An exact text comparison, so any change to attribute order, number format or the rules for
  // leaving defaults out means the golden file must change too.
  EXPECT_EQ(saved, bm2test::ReadFile(bm2test::SourceDir() + kGolden));

  const Templates second = LoadAll(saved);
  ASSERT_EQ(second.size(), first.size());
  // Fixture values need at most three decimals for this to hold dependably. The writer shortens
  // the rest, 0.12345 to 0.123, and the second load would then read a different number from the
  // first.
  for (const std::string& name : order) EXPECT_TRUE(first.at(name)->Equals(*second.at(name))) << name;
  // Saving what was just loaded from a saved file must change nothing, so repeated editing
  // sessions do not make values drift.
  EXPECT_EQ(SaveAll(second, order), saved);
}

// Each row goes through the reader first and then the writer, so it checks what survives a load
// and save, not the writer on hand-filled fields.
TEST_F(ParticleTemplateTest, WriterRules) {
  struct Case {
    const char* what;
    std::string emitter, particle, material, extra;
    // This and the next field are plain substrings searched in the whole printed element, so an
    // absent attribute name must not occur as part of any other text there.
    const char* present;  // text the saved element must hold ("" none)
    const char* absent;   // text it must not hold ("" none)
  };
  // The low channels in the colorize row are sensitive to truncation: if 1/255 scaled back by 255
  // came out just under 1, the channel would be written as 00 instead of 01.
  const Case cases[] = {
      {"scaleEnd equal to scaleStart left out", "", "lifetime=\"1\"", "", "<Movement scaleStart=\"2\" scaleEnd=\"2\"/>",
       "scaleStart=\"2.000\"", "scaleEnd"},
      {"floats as %.3f", "startDelay=\"0.12345\"", "lifetime=\"1\"", "", "", "startDelay=\"0.123\"", ""},
      {"normal blend mode left out", "", "lifetime=\"1\"", "blendMode=\"normal\"", "", "", "blendMode"},
      {"blend mode by name", "", "lifetime=\"1\"", "blendMode=\"normal_premultiplied_alpha\"", "",
       "blendMode=\"normal_premultiplied_alpha\"", ""},
      {"default emitDelay left out", "emitDelay=\"0.1\"", "lifetime=\"1\"", "", "", "", "emitDelay"},
      {"empty Initial and Movement still written", "", "lifetime=\"1\"", "", "", "<Initial/>", ""},
      {"mainTex and colorize always", "", "lifetime=\"1\"", "", "", "mainTex=\"\" colorize=\"FFFFFFFF\"", ""},
      {"colour channels truncated, eight digits", "", "lifetime=\"1\"", "colorize=\"01020304\"", "",
       "colorize=\"01020304\"", ""},
      {"frame range left out when both -1", "", "lifetime=\"1\"", "", "", "", "startFrame"},
      {"name always written", "", "lifetime=\"1\"", "", "", "name=\"\"", ""},
      {"orientMax equal to orient left out", "", "lifetime=\"1\"", "", "<Initial orient=\"45\"/>",
       "orient=\"45.000\"", "orientMax"},
  };
  for (const Case& c : cases) {
    const auto t = Emitter(c.emitter, c.particle, c.material, c.extra);
    XMLDocument doc;
    XMLElement* root = doc.NewElement("ParticleSystem");
    doc.InsertEndChild(root);
    t->Save(root);
    // The second argument selects compact output, without line breaks or indentation, so the
    // expected fragments need not allow for layout.
    tinyxml2::XMLPrinter printer(nullptr, true);
    doc.Print(&printer);
    const std::string text = printer.CStr();
    if (*c.present) {
      EXPECT_NE(text.find(c.present), std::string::npos) << c.what << ": " << text;
    }
    // The guard is needed because find("") returns 0, not npos, so a row with nothing to exclude
    // would otherwise fail.
    if (*c.absent) {
      EXPECT_EQ(text.find(c.absent), std::string::npos) << c.what << ": " << text;
    }
  }
}

TEST_F(ParticleTemplateTest, FloatAttributeFormat) {
  XMLDocument doc;
  XMLElement* e = doc.NewElement("e");
  // The values cover rounding and range: 1234.5678 rounds up to 1234.568, the float nearest 0.0005
  // lies slightly above it and so gives 0.001, and 1e7 must stay in fixed notation, without an
  // exponent.
  const std::pair<float, const char*> cases[] = {
      {0.1f, "0.100"}, {-2.0f, "-2.000"}, {1234.5678f, "1234.568"}, {0.0005f, "0.001"}, {1e7f, "10000000.000"}};
  for (const auto& [value, text] : cases) {
    // Setting "v" again replaces the previous value, so one element serves all rows.
    XML_SetFloatAttribute(e, "v", value);
    EXPECT_STREQ(e->Attribute("v"), text) << value;
  }
}

// Library files come from mods: paths that could leave the data folders or
// turn into another path, and numbers that are not numbers or absurd.
TEST_F(ParticleTemplateTest, RefusedPathsAndNumbers) {
  // 127 characters is the longest accepted path. One more and the path is refused as a whole,
  // leaving the field empty, because a shortened path would name another file.
  const std::string long127(127, 'a');
  const std::string long128(128, 'a');
  struct PathCase {
    std::string value;
    bool accepted;
  };
  // The refused rows cover a leading slash, "." and ".." as path segments at the start, in the
  // middle and at the end, a backslash, a drive prefix and a control character. A space is
  // allowed.
  const PathCase paths[] = {
      {"textures/fx/a.dds", true},
      {long127, true},
      {"textures/fx/a b.dds", true},
      {long128, false},
      {"/etc/passwd", false},
      {"../secret.dds", false},
      {"textures/../../x.dds", false},
      {"textures/./x.dds", false},
      {"textures\\x.dds", false},
      {"C:/x.dds", false},
      {"textures/x\x01.dds", false},
      {"textures/..", false},
  };
  // Each path is tried on three attributes that sit on different elements, so the check cannot
  // hold for one of them only.
  const char* attributes[] = {"mainTex", "maskTex", "mesh"};
  for (const PathCase& c : paths) {
    for (const char* attribute : attributes) {
      // The log is reopened for every case so that Log() shows this case alone. The check relies
      // on Open starting the file anew, since a warning left from an earlier case would count
      // against an accepted path.
      g_Logger.Close();
      ASSERT_TRUE(g_Logger.Open(log_.c_str()));
      // The tree is built directly instead of parsed, so the value reaches the reader exactly as
      // the table holds it, with no escaping or parsing between.
      tinyxml2::XMLDocument doc;
      XMLElement* ps = doc.NewElement("ParticleSystem");
      doc.InsertEndChild(ps);
      ps->SetAttribute("name", "fx_bad");
      XMLElement* em = ps->InsertNewChildElement("Emitter");
      // Particle and Material are created for every case, even without attributes, because an
      // emitter lacking Particle is left at its defaults and the path would never be read.
      XMLElement* particle = em->InsertNewChildElement("Particle");
      XMLElement* material = em->InsertNewChildElement("Material");
      XMLElement* masked = material->InsertNewChildElement("Masked");
      // maskTex belongs to the Masked child, mesh to Particle and mainTex to Material itself.
      XMLElement* target = strcmp(attribute, "mesh") == 0 ? particle : strcmp(attribute, "maskTex") == 0 ? masked : material;
      target->SetAttribute(attribute, c.value.c_str());
      sParticleTemplate t;
      t.Load(ps);
      ASSERT_EQ(t.emitters.Count(), 1);
      const sParticleEmitterTemplate& e = *t.emitters[0];
      // The result is looked up where the reader stores it: maskTex ends up in secondTex, the
      // field other material types use for their second texture.
      const char* field = strcmp(attribute, "mesh") == 0      ? e.mesh
                          : strcmp(attribute, "maskTex") == 0 ? e.material.secondTex
                                                              : e.material.mainTex;
      const std::string log = Log();
      if (c.accepted) {
        // One side is a std::string, so this compares the text and not the pointers.
        EXPECT_EQ(field, c.value) << attribute;
        EXPECT_EQ(log.find("[Warning]"), std::string::npos) << log;
      } else {
        EXPECT_STREQ(field, "") << attribute << " " << c.value;
        // The warning has to name both the template and the attribute, so that a mod's author can
        // find the bad entry.
        EXPECT_NE(log.find(std::string("[Warning] Particle template fx_bad: ") + attribute + "="), std::string::npos)
            << log;
      }
    }
  }

  using Get = double (*)(const sParticleEmitterTemplate&);
  struct NumberCase {
    std::string emitterAttributes;
    std::string body;  // children of the emitter
    // A plain function pointer is enough, because the lambdas in the table capture nothing and
    // convert to it.
    Get get;
    double expected;
    bool warned;
  };
  const Get lifetime = [](const sParticleEmitterTemplate& e) { return double(e.lifetime); };
  const Get emitCount = [](const sParticleEmitterTemplate& e) { return double(e.emitCount); };
  const std::string plain = "<Particle/><Material/>";
  // Two outcomes are kept apart. Text that is no finite number falls back with a warning: lifetime
  // "nan" gives the default 1, and lifetimeMax "abc" gives the lifetime beside it, 2. A finite
  // number out of range is clamped with a warning: emitCount -5 gives 0, and 99999999999, too
  // large for a 32-bit int, gives the maximum. Silent cases are 12.7, cut to 12, and a negative
  // emitDelay, which becomes 0.1.
  const NumberCase numbers[] = {
      {"", "<Particle lifetime=\"nan\"/><Material/>", lifetime, 1.0, true},
      {"", "<Particle lifetime=\"inf\"/><Material/>", lifetime, 1.0, true},
      {"", "<Particle lifetime=\"1e99\"/><Material/>", lifetime, 1.0, true},
      {"", "<Particle lifetime=\"2\" lifetimeMax=\"abc\"/><Material/>",
       [](const sParticleEmitterTemplate& e) { return double(e.lifetimeMax); }, 2.0, true},
      {"", "<Particle/><Material distortAmount=\"-inf\"/>",
       [](const sParticleEmitterTemplate& e) { return double(e.material.distortAmount); }, 30.0, true},
      {"", "<Particle/><Material><TextureAnimation frameWidth=\"-8\"/></Material>",
       [](const sParticleEmitterTemplate& e) { return double(e.material.frameWidth); }, 0, true},
      {"", "<Particle/><Material><TextureAnimation frameHeight=\"99999\"/></Material>",
       [](const sParticleEmitterTemplate& e) { return double(e.material.frameHeight); }, kParticleMaxFrameSize, true},
      {"emitCount=\"-5\"", plain, emitCount, 0, true},
      {"emitCount=\"2000000000\"", plain, emitCount, kParticleMaxEmitCount, true},
      {"emitCount=\"99999999999\"", plain, emitCount, kParticleMaxEmitCount, true},
      {"emitCount=\"4096\"", plain, emitCount, 4096, false},
      {"emitCount=\"0\"", plain, emitCount, 0, false},
      {"emitCount=\"12.7\"", plain, emitCount, 12, false},
      {"emitDelay=\"-3\"", plain, [](const sParticleEmitterTemplate& e) { return double(e.emitDelay); }, 0.1f, false},
  };
  for (const NumberCase& c : numbers) {
    // A fresh log matters here because rows that must not warn follow rows that must.
    g_Logger.Close();
    ASSERT_TRUE(g_Logger.Open(log_.c_str()));
    const std::string what = c.emitterAttributes + c.body;
    const auto t = One("<ParticleSystem name=\"t\"><Emitter " + c.emitterAttributes + ">" + c.body +
                       "</Emitter></ParticleSystem>");
    ASSERT_EQ(t->emitters.Count(), 1) << what;
    EXPECT_FLOAT_EQ(static_cast<float>(c.get(*t->emitters[0])), static_cast<float>(c.expected)) << what;
    // Comparing two bools makes an unexpected warning fail just as a missing one does.
    EXPECT_EQ(Log().find("[Warning] Particle template t: ") != std::string::npos, c.warned) << what << "\n" << Log();
  }

  // An element with more attributes than the reader's table still reads them all.
  std::string wide;
  // The junk attributes come before emitCount. A reader that stopped at a fixed number of
  // attributes would miss it and leave the default of 1.
  for (int i = 0; i < 40; ++i) wide += " junk" + std::to_string(i) + "=\"1\"";
  EXPECT_EQ(Emitter(wide + " emitCount=\"5\"", "", "")->emitters[0]->emitCount, 5);

  // Pool size and emitter count from the template element.
  auto pool = One("<ParticleSystem name=\"p\" poolSize=\"100000\"><Emitter><Particle/><Material/></Emitter></ParticleSystem>");
  EXPECT_EQ(pool->poolSize, kParticleMaxPoolSize);
  pool = One("<ParticleSystem name=\"p\" poolSize=\"-1\"><Emitter><Particle/><Material/></Emitter></ParticleSystem>");
  EXPECT_EQ(pool->poolSize, 0);
  std::string many = "<ParticleSystem name=\"many\">";
  // Ten emitters beyond the limit. The message below spells out 74 and 64, so changing
  // kParticleMaxEmitters means changing that text as well.
  for (int i = 0; i < kParticleMaxEmitters + 10; ++i) many += "<Emitter><Particle/><Material/></Emitter>";
  many += "</ParticleSystem>";
  EXPECT_EQ(One(many)->emitters.Count(), kParticleMaxEmitters);
  EXPECT_NE(Log().find("[Warning] Particle template many: 74 emitters, only the first 64 read"), std::string::npos);
}

// The editor allows 15 characters; the whole 16-byte field is read, cut
// where a UTF-8 character starts.
TEST_F(ParticleTemplateTest, EmitterNames) {
  // The field holds 15 bytes of text and a terminator. With 14 letters and a two-byte character
  // the text needs 16 bytes, so the whole character is dropped and not split; with 13 letters it
  // ends at byte 15 and stays, and only the "xx" is lost. In new rows, a hex digit placed right
  // after an \x escape would be taken as part of it.
  const std::pair<std::string, std::string> cases[] = {
      {"fifteen_letters", "fifteen_letters"},
      {"sixteen_letters_", "sixteen_letters"},
      {"short", "short"},
      {"fourteen_chars\xC3\xA9", "fourteen_chars"},      // é would end at byte 16
      {"thirteen_char\xC3\xA9xx", "thirteen_char\xC3\xA9"},  // é fits in bytes 14-15
      {"", ""},
  };
  for (const auto& [in, expected] : cases) {
    const auto t = Emitter("name=\"" + in + "\"", "lifetime=\"1\"", "");
    // Building a std::string from the array relies on the terminator, so a name filling all 16
    // bytes would show up here as wrong text.
    EXPECT_EQ(std::string(t->emitters[0]->name), expected) << in;
  }
}

// Loading into a used record gives the same record as loading into a new
// one: the writer leaves defaults out, so old values must not survive.
TEST_F(ParticleTemplateTest, ReloadIntoAUsedRecord) {
  const std::string plain =
      "<ParticleSystem name=\"reuse\"><Emitter name=\"a\"><Particle lifetime=\"1\"/><Material/></Emitter>"
      "</ParticleSystem>";
  XMLDocument doc;
  ASSERT_EQ(doc.Parse(plain.c_str()), tinyxml2::XML_SUCCESS);
  const XMLElement* element = doc.FirstChildElement("ParticleSystem");

  // The reference record: it has only ever seen the plain element, so any difference from it is
  // something left over.
  sParticleTemplate fresh;
  fresh.Load(element);

  // The record first holds the richest template of the fixture.
  XMLDocument fixture;
  ASSERT_EQ(fixture.LoadFile((bm2test::SourceDir() + kFixture).c_str()), tinyxml2::XML_SUCCESS);
  auto* reused = new sParticleTemplate();
  for (const XMLElement* e = fixture.FirstChildElement("Particles")->FirstChildElement("ParticleSystem"); e;
       e = e->NextSiblingElement("ParticleSystem"))
    if (strcmp(e->Attribute("name"), "heat_haze") == 0) reused->Load(e);
  // Confirms that the fixture template was found and loaded; without it the reuse check could pass
  // on a record that never held anything.
  ASSERT_EQ(reused->emitters.Count(), 2);
  // Remembered across a reload that goes from two emitters to one, to check that the remaining
  // emitter is refilled in place and not allocated again.
  const sParticleEmitterTemplate* kept = reused->emitters[0];
  reused->Load(element);
  EXPECT_TRUE(reused->Equals(fresh));
  EXPECT_EQ(reused->emitters[0], kept) << "emitter objects stay, live systems point at them";

  const auto empty = One("<ParticleSystem name=\"reuse\"/>");
  // Puts the record back to one emitter, so the next load goes from a filled template to an
  // element with no emitters at all.
  reused->Load(doc.FirstChildElement("ParticleSystem"));
  XMLDocument none;
  ASSERT_EQ(none.Parse("<ParticleSystem name=\"reuse\"/>"), tinyxml2::XML_SUCCESS);
  reused->Load(none.FirstChildElement("ParticleSystem"));
  // The empty element must clear the old emitter as well, leaving the same record as a first load
  // of that element.
  EXPECT_TRUE(reused->Equals(*empty));

  sParticleTemplate::DeleteEmitters(reused);
  // A null record must be accepted, so callers need no check of their own.
  sParticleTemplate::DeleteEmitters(nullptr);
}
}  // namespace
