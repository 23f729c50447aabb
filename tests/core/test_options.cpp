// Options file: defaults, adapter probe, resolution list, load rules, save layout.
#include <gtest/gtest.h>

#include "core/globals.h"
#include "core/log.h"
#include "core/options.h"
#include "core/os.h"
#include "platform/os_opengl.h"
#include "harness/bm2_test.h"

#include <SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Stands in for the desktop, display modes, graphics adapter and locale, so a test can choose the
// machine that Options sees. Values are read when Options asks, so a change takes effect at the
// next Load or InitSupportedResolutions.
class FakePlatform : public IOptionsPlatform {
 public:
  int desktopWidth = 1920;
  int desktopHeight = 1080;
  std::vector<sDisplayModeInfo> modes;
  bool probeWorks = true;
  int maxSamples = 8;
  std::string vendor = "Mesa";
  std::string renderer = "AMD Radeon RX 580";
  std::string language = "en";
  int probes = 0;

  // The two DPI values differ on purpose: the expected log line "DPI: 96 / 97" would show them
  // swapped.
  bool GetDesktop(int* w, int* h, int* dx, int* dy) override {
    *w = desktopWidth;
    *h = desktopHeight;
    *dx = 96;
    *dy = 97;
    return true;
  }
  // Returns how many modes were written, at most max; modes beyond that are dropped.
  int GetDisplayModes(sDisplayModeInfo* out, int max) override {
    int n = 0;
    for (const auto& m : modes)
      if (n < max) out[n++] = m;
    return n;
  }
  bool ProbeAdapter(int* samples, char* v, int size, char* r, int rSize) override {
    ++probes;
    // A failed probe leaves the outputs as the caller set them.
    if (!probeWorks) return false;
    *samples = maxSamples;
    snprintf(v, static_cast<size_t>(size), "%s", vendor.c_str());
    snprintf(r, static_cast<size_t>(rSize), "%s", renderer.c_str());
    return true;
  }
  void GetLanguageCode(char* code, int size) override {
    snprintf(code, static_cast<size_t>(size), "%s", language.c_str());
  }
};

// Defaults to 60 Hz and 4 bytes per pixel, which pass the filters of the resolution list, so rows
// only name what they test.
sDisplayModeInfo Mode(int w, int h, int hz = 60, int bpp = 4) { return {w, h, hz, bpp}; }

class OptionsTest : public testing::Test {
 protected:
  // Options keeps its state in globals, so each test starts by resetting them. The log is opened
  // in the temporary folder because many tests read their result from it, and old ".bad" copies
  // are removed because they would shift the name the next copy gets.
  void SetUp() override {
    folder_ = bm2test::UseTempUserFolder();
    logPath_ = bm2test::TempDir() + "/log.txt";
    g_Logger.Open(logPath_.c_str());
    g_Options = sOptions();
    g_ActiveMods.Clear();
    g_SupportedResolutions.Clear();
    Options::SetPlatform(&platform_);
    RemoveBadCopies();
  }
  // The fake is a member of the fixture and dies with it, so Options must let go of the pointer
  // first.
  void TearDown() override {
    Options::SetPlatform(nullptr);
    g_Logger.Close();
  }

  std::string OptionsPath() const { return folder_ + "/options.xml"; }
  // The i-th copy kept of an unusable file: ".bad", then ".bad.1" and on.
  std::string BadCopy(int i) const { return OptionsPath() + (i == 0 ? ".bad" : ".bad." + std::to_string(i)); }
  void RemoveBadCopies() const {
    // Copies that do not exist make remove fail, which does not matter here.
    for (int i = 0; i < kBadCopies; ++i) remove(BadCopy(i).c_str());
  }
  // ASSERT_TRUE only leaves this helper: the calling test goes on after a failed write.
  void WriteOptions(const std::string& xml) { ASSERT_TRUE(bm2test::WriteFile(OptionsPath(), xml)); }
  // Returns the bytes on disk after a save. It uses EXPECT because ASSERT macros need a function
  // that returns void.
  std::string Saved() {
    EXPECT_EQ(Options::Save(), 0);
    return bm2test::ReadFile(OptionsPath());
  }

  // The log's messages without their "SSS:mmm - " headers.
  std::vector<std::string> LogLines() const {
    // Reads the log anew on each call, so the result covers what was written since the log was
    // last opened.
    std::string text = bm2test::ReadFile(logPath_);
    std::vector<std::string> lines;
    // Skips a UTF-8 byte order mark, which would otherwise stick to the first line.
    size_t pos = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      // A last line without a line break runs to the end of the text.
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(pos, end - pos);
      // Cuts at the first " - " only, so "012:345 - DPI: 96 / 97" becomes "DPI: 96 / 97" and a
      // dash further on in the message stays. A line without the separator is kept whole.
      const size_t h = line.find(" - ");
      lines.push_back(h == std::string::npos ? line : line.substr(h + 3));
      pos = end + 1;
    }
    return lines;
  }
  // Counts messages equal to the whole text, which is how tests show that something was said
  // exactly once.
  int CountLog(const std::string& text) const {
    int n = 0;
    for (const auto& l : LogLines()) n += l == text;
    return n;
  }
  // Looks for a part of a message, for lines whose remainder does not matter to the test.
  bool LogHas(const std::string& fragment) const {
    for (const auto& l : LogLines())
      if (l.find(fragment) != std::string::npos) return true;
    return false;
  }

  FakePlatform platform_;
  std::string folder_;
  std::string logPath_;
};

// Wraps the body in a root element. The declaration and the root take one line each, so the body
// starts on the third line of the file, the number the warnings about bad values are expected to
// name.
std::string OptionsFile(const std::string& body, const std::string& version = "1") {
  return "<?xml version=\"1.0\"?>\n<Options game=\"Brackenmoor2\" build=\"0.1\" fileVersion=\"" + version +
         "\">\n" + body + "</Options>\n";
}

// An empty string is no number, and a sign or a space fails as well.
bool IsDecimal(const char* s) {
  if (!s[0]) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// Compares field by field so that a failure names the field. The list is kept by hand: a new
// option is only compared once it is added here.
void ExpectSameOptions(const sOptions& a, const sOptions& b) {
#define SAME(field) EXPECT_EQ(a.field, b.field) << #field
  SAME(masterVolume); SAME(musicVolume); SAME(gameVolume); SAME(dynamicReverb); SAME(width); SAME(height);
  SAME(mode); SAME(maxFPS); SAME(vsync); SAME(gore); SAME(skipLogo); SAME(keepDeadBodies);
  SAME(textureQuality); SAME(antialiasing); SAME(ssao); SAME(volumetricFog); SAME(vfxQuality);
  SAME(desktopWidth); SAME(desktopHeight); SAME(connectLobbyId); SAME(DevMode); SAME(DisableChroma);
  SAME(limitedSelection); SAME(keepPlans); SAME(scrollScreenEdgeSpeed);
#undef SAME
  // These are character arrays; EXPECT_EQ would compare their addresses.
  EXPECT_STREQ(a.uid, b.uid);
  EXPECT_STREQ(a.language, b.language);
  EXPECT_STREQ(a.analyticsHost, b.analyticsHost);
  EXPECT_STREQ(a.analyticsTid, b.analyticsTid);
}

// The file this code writes; load then save must give it back byte for byte.
const char kGolden[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Options game=\"Brackenmoor2\" build=\"0.1\" fileVersion=\"1\">\n"
    "    <!--RECOMMENDED resolutions (16:9 format): 2560x1440, 2048x1152, 1920x1080, 1600x900, 1366x768, "
    "1280x720-->\n"
    "    <!--More or less recommended resolutions (16:10 format): 2560x1600, 1920x1200, 1680x1050, 1440x900, "
    "1280x800-->\n"
    "    <!--Note: The game will work in ANY resolution you set, but it won't look as intended.-->\n"
    "    <!--mode=0 is windowed, mode=1 is fullscreen windowed, mode=2 is fulscreen-->\n"
    "    <Video width=\"1600\" height=\"900\" mode=\"0\" maxFPS=\"120\" vsync=\"-1\" gore=\"0\" skipLogo=\"true\" "
    "keepDeadBodies=\"true\" antialiasing=\"2\" ssao=\"2\" textureQuality=\"0\" volumetricFog=\"true\" "
    "vfxQuality=\"1\"/>\n"
    "    <Sound masterVolume=\"0.8\" musicVolume=\"0.45\" gameVolume=\"0.3\" dynamicReverb=\"false\"/>\n"
    "    <Editor limitedSelection=\"true\"/>\n"
    "    <Game keepPlans=\"false\" uid=\"1234567890123456789\" scrollScreenEdgeSpeed=\"0.75\"/>\n"
    "    <Mods path0=\"mods/alpha\" path1=\"mods/beta\"/>\n"
    "    <DevMode value=\"true\"/>\n"
    "    <Language value=\"German\"/>\n"
    "    <DisableChroma/>\n"
    "    <Analytics host=\"collector.example:8080\" tid=\"UA-1-2\"/>\n"
    "</Options>\n";

TEST_F(OptionsTest, GoldenFileSurvivesLoadSaveLoadSave) {
  // A value that Load ignores must stand in the golden text at its default or the bytes would
  // differ: vfxQuality is 1 there for that reason. A renderScale of 100 is this machine's default
  // and is not written, so the text has none.
  WriteOptions(kGolden);
  ASSERT_EQ(Options::Load(), 0);
  const std::string first = Saved();
  EXPECT_EQ(first, kGolden);
  ASSERT_EQ(Options::Load(), 0);
  EXPECT_EQ(Saved(), kGolden);
  // The second Load must replace the list of mods and not append to it.
  EXPECT_EQ(g_ActiveMods.Count(), 2);  // no duplicates after two loads
  // The DevMode element of the file also switches on these two globals, which live outside
  // g_Options.
  EXPECT_TRUE(g_DevMode);
  EXPECT_TRUE(g_DamageNumbers);
  EXPECT_FALSE(bm2test::ReadFile(OptionsPath() + ".tmp").size());
}

TEST_F(OptionsTest, TwoLoadsGiveEqualValues) {
  WriteOptions(kGolden);
  ASSERT_EQ(Options::Load(), 0);
  // A copy by value, because the second Load overwrites the global.
  const sOptions first = g_Options;
  std::vector<std::string> mods;
  for (const auto& m : g_ActiveMods) mods.push_back(m.path);
  ASSERT_EQ(Options::Load(), 0);
  ExpectSameOptions(first, g_Options);
  std::vector<std::string> again;
  for (const auto& m : g_ActiveMods) again.push_back(m.path);
  // Compared as lists, so the order of the mods has to survive too.
  EXPECT_EQ(mods, again);
}

TEST_F(OptionsTest, LoadLogsItsStepsInOrder) {
  // One mode besides the desktop gives exactly one line from the resolution list.
  platform_.modes = {Mode(1280, 720)};
  WriteOptions(kGolden);
  ASSERT_EQ(Options::Load(), 0);
  const std::vector<std::string> want = {
      "Options::Load()...",
      "DPI: 96 / 97",
      "Options::InitSupportedResolutions() desktop resolution: 1920x1080",
      "Options::InitSupportedResolutions() 1280x720",
      "Using mod: mods/alpha",
      "Using mod: mods/beta",
      "Current language: German",
      "Options::Load() done!",
      "Options::Load() done!",
  };
  // Lines of the file manager, lines that start with a bracketed level and empty lines are left
  // out; what remains must match in order and in number, the closing line twice.
  std::vector<std::string> got;
  for (const auto& l : LogLines())
    if (l.rfind("FileManager::", 0) != 0 && l.rfind("[", 0) != 0 && !l.empty()) got.push_back(l);
  EXPECT_EQ(got, want);
}

TEST_F(OptionsTest, FixtureTable) {
  struct Case {
    const char* name;
    std::string file;
    int width, height, mode;
    bool versionError;
  };
  // Mode 1 ignores the size in the file and takes that of the desktop. A version other than 1
  // discards the video values, mods and developer mode together, so those rows expect 1920x1080 in
  // mode 1 whatever they hold.
  const Case cases[] = {
      {"mode 1 runs at the desktop size",
       OptionsFile("<Video width=\"1280\" height=\"720\" mode=\"1\"/><Game uid=\"7\"/>"), 1920, 1080, 1, false},
      {"mode 0 keeps its size", OptionsFile("<Video width=\"1280\" height=\"720\" mode=\"0\"/><Game uid=\"7\"/>"),
       1280, 720, 0, false},
      {"mode 2 keeps its size", OptionsFile("<Video width=\"1280\" height=\"720\" mode=\"2\"/><Game uid=\"7\"/>"),
       1280, 720, 2, false},
      {"version 99 restores every default, the window's size too",
       OptionsFile("<Video width=\"1280\" height=\"720\" mode=\"0\" maxFPS=\"60\"/><Mods path0=\"mods/a\"/>"
                   "<Game uid=\"7\"/><DevMode value=\"true\"/>",
                   "99"),
       1920, 1080, 1, true},
      {"no root counts as version 0", "<Settings><Video width=\"1280\" height=\"720\" mode=\"0\"/></Settings>",
       1920, 1080, 1, true},
      // "%d" would read 1 here.
      {"a version of 1e308 is no version 1",
       OptionsFile("<Video width=\"1280\" height=\"720\" mode=\"0\"/><Game uid=\"7\"/>", "1e308"), 1920, 1080, 1,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is opened afresh for each row, so the search for the version error cannot find the
    // line of an earlier row.
    g_Logger.Open(logPath_.c_str());
    g_ActiveMods.Clear();
    RemoveBadCopies();
    WriteOptions(c.file);
    EXPECT_EQ(Options::Load(), 0);
    EXPECT_EQ(g_Options.width, c.width);
    EXPECT_EQ(g_Options.height, c.height);
    EXPECT_EQ(g_Options.mode, c.mode);
    const bool versionError = LogHas("[Error] Options::Load() has a different version (");
    EXPECT_EQ(versionError, c.versionError);
    if (c.versionError) {
      // The copy must hold the player's bytes exactly as they were.
      EXPECT_EQ(bm2test::ReadFile(OptionsPath() + ".bad"), c.file);
      EXPECT_EQ(g_ActiveMods.Count(), 0);
      // 144 is the default; the row with version 99 asks for 60, which must not get through.
      EXPECT_EQ(g_Options.maxFPS, 144);
      EXPECT_FALSE(g_Options.DevMode);
      EXPECT_FALSE(g_DevMode);
    }
  }
  // Only the last row's log is left at this point, so this also shows that a version of 1e308 is
  // reported as 0.
  EXPECT_TRUE(LogHas("[Error] Options::Load() has a different version (0) from what we're expecting (1), "
                     "resetting mods restoring defaults."));
}

TEST_F(OptionsTest, VersionMismatchKeepsTheUid) {
  // The uid is the one value checked here that outlives a version mismatch; a new one would give
  // the player another identity.
  WriteOptions(OptionsFile("<Game uid=\"42\"/>", "2"));
  ASSERT_EQ(Options::Load(), 0);
  EXPECT_STREQ(g_Options.uid, "42");
}

TEST_F(OptionsTest, MissingGameElementDrawsADecimalUidThatTheNextSaveWrites) {
  WriteOptions(OptionsFile("<Video mode=\"0\"/>"));
  ASSERT_EQ(Options::Load(), 0);
  ASSERT_TRUE(IsDecimal(g_Options.uid)) << g_Options.uid;
  const std::string uid = g_Options.uid;
  // The drawn uid has to reach the file, because the next Load would otherwise draw another.
  // Loading again must give the same digits.
  EXPECT_NE(Saved().find("uid=\"" + uid + "\""), std::string::npos);
  ASSERT_EQ(Options::Load(), 0);
  EXPECT_EQ(uid, g_Options.uid);
}

TEST_F(OptionsTest, MissingOrBrokenFileGivesDefaults) {
  // An empty file, one cut off within an attribute, and no file at all.
  const char* const kFiles[] = {"", "<Options fileVersion=\"1\"><Video width=\"1", nullptr};
  for (const char* contents : kFiles) {
    SCOPED_TRACE(contents ? contents : "(no file)");
    g_Options = sOptions();
    // Differs from the default of 3, so the check below shows that Load really set the value.
    g_Options.antialiasing = 1;
    remove(OptionsPath().c_str());
    if (contents) WriteOptions(contents);
    // Load returns 1 when it had to start from defaults and 0 when it read the file.
    EXPECT_EQ(Options::Load(), 1);
    EXPECT_EQ(g_Options.width, 1920);
    EXPECT_EQ(g_Options.height, 1080);
    EXPECT_EQ(g_Options.mode, 1);
    EXPECT_EQ(g_Options.antialiasing, 3);
    EXPECT_STREQ(g_Options.language, "English");
    EXPECT_TRUE(IsDecimal(g_Options.uid));
  }
  // The log is not reopened between the rows, so the line may come from any of them.
  EXPECT_TRUE(LogHas("Options::Load(): cannot load options file " + OptionsPath() + ", using defaults !"));
}

// The fog is read back as written; the particle quality is written but each
// start takes the machine's default.
TEST_F(OptionsTest, VolumetricFogIsReadBackAndVfxQualityIsNot) {
  WriteOptions(OptionsFile("<Video volumetricFog=\"false\" vfxQuality=\"0\"/><Game uid=\"1\"/>"));
  // The file asks for 0 in vfxQuality, but Load leaves the machine's default of 1, and the save
  // then writes that 1.
  ASSERT_EQ(Options::Load(), 0);
  EXPECT_FALSE(g_Options.volumetricFog);
  EXPECT_EQ(g_Options.vfxQuality, 1);
  const std::string saved = Saved();
  EXPECT_NE(saved.find("volumetricFog=\"false\" vfxQuality=\"1\""), std::string::npos);
  ASSERT_EQ(Options::Load(), 0);
  EXPECT_FALSE(g_Options.volumetricFog);
  // The other direction, to show that the value follows the file and is not stuck at one state.
  g_Options.volumetricFog = true;
  Saved();
  ASSERT_EQ(Options::Load(), 0);
  EXPECT_TRUE(g_Options.volumetricFog);
}

TEST_F(OptionsTest, KeepPlansAndScrollSpeedSurviveTheDefaults) {
  g_Options.keepPlans = false;
  g_Options.scrollScreenEdgeSpeed = 2.0f;
  // SetDefaults leaves these two fields alone, so both values set above must still be there.
  Options::SetDefaults();
  EXPECT_FALSE(g_Options.keepPlans);
  EXPECT_FLOAT_EQ(g_Options.scrollScreenEdgeSpeed, 2.0f);
}

TEST_F(OptionsTest, AdapterProbeTable) {
  struct Case {
    bool works;
    int samples;
    const char* vendor;
    int desktopWidth, desktopHeight;
    std::vector<sDisplayModeInfo> modes;
    int antialiasing, width, height, mode;
  };
  // Below 2 samples antialiasing is 0, 2 and 3 give 2, and 4 or more give 3; a failed probe also
  // gives 3. An Intel vendor gets 0 whatever its samples. The size is chosen from modes of the
  // desktop's shape: 2560x1440 is 16:9, so 1920x1200 is passed over for 1920x1080, while the 16:10
  // desktop of 2560x1600 takes 1920x1200. With no fitting mode the desktop size in mode 1 remains.
  const Case cases[] = {
      {false, 0, "", 1920, 1080, {}, 3, 1920, 1080, 1},
      {true, 0, "Mesa", 1920, 1080, {}, 0, 1920, 1080, 1},
      {true, 1, "Mesa", 1920, 1080, {}, 0, 1920, 1080, 1},
      {true, 2, "Mesa", 1920, 1080, {}, 2, 1920, 1080, 1},
      {true, 3, "Mesa", 1920, 1080, {}, 2, 1920, 1080, 1},
      {true, 4, "Mesa", 1920, 1080, {}, 3, 1920, 1080, 1},
      {true, 16, "Intel Open Source Technology Center", 1920, 1080, {}, 0, 1920, 1080, 1},
      // Taller than 1080: the first listed of 1920x1200, 1920x1080, 1920x800 in mode 2.
      {true, 16, "Intel", 2560, 1440, {Mode(1920, 1080), Mode(1920, 1200)}, 0, 1920, 1080, 2},
      {true, 16, "Intel", 2560, 1600, {Mode(1920, 1080), Mode(1920, 1200)}, 0, 1920, 1200, 2},
      {true, 16, "Intel", 2560, 1440, {Mode(1600, 900)}, 0, 2560, 1440, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.vendor << " " << c.samples << " " << c.desktopHeight);
    platform_.probeWorks = c.works;
    platform_.maxSamples = c.samples;
    platform_.vendor = c.vendor;
    platform_.desktopWidth = c.desktopWidth;
    platform_.desktopHeight = c.desktopHeight;
    platform_.modes = c.modes;
    // Without a file, Load shows the plain defaults of the machine.
    remove(OptionsPath().c_str());
    Options::Load();
    EXPECT_EQ(g_Options.antialiasing, c.antialiasing);
    EXPECT_EQ(g_Options.width, c.width);
    EXPECT_EQ(g_Options.height, c.height);
    EXPECT_EQ(g_Options.mode, c.mode);
  }
}

TEST_F(OptionsTest, IntelDefaultsSurviveAFileInMode1) {
  platform_.vendor = "Intel";
  platform_.desktopWidth = 2560;
  platform_.desktopHeight = 1440;
  platform_.modes = {Mode(1920, 1080)};
  // The file asks for the desktop size in mode 1, yet the reduced size and mode 2 chosen for this
  // adapter win. On other adapters mode 1 from the file stands.
  WriteOptions(OptionsFile("<Video width=\"2560\" height=\"1440\" mode=\"1\"/><Game uid=\"1\"/>"));
  ASSERT_EQ(Options::Load(), 0);
  EXPECT_EQ(g_Options.antialiasing, 0);
  EXPECT_EQ(g_Options.width, 1920);
  EXPECT_EQ(g_Options.height, 1080);
  EXPECT_EQ(g_Options.mode, 2);
}

// A renderer that draws on the processor starts with the cheapest settings
// and says so; what the player's file holds is kept.
TEST_F(OptionsTest, ASoftwareRendererStartsWithTheCheapestSettingsAndKeepsTheFilesChoices) {
  // The AMD row is there because its name also contains "LLVM": matching on that word would take a
  // real graphics card for a software renderer. An empty name counts as hardware.
  const struct {
    const char* renderer;
    bool software;
  } renderers[] = {{"llvmpipe (LLVM 15.0.6, 256 bits)", true},
                   {"softpipe", true},
                   {"Mesa X11 swrast", true},
                   {"Software Rasterizer", true},
                   {"AMD Radeon RX 580 (polaris10, LLVM 15.0.6, DRM 3.49, 6.1.0)", false},
                   {"", false}};
  for (const auto& c : renderers) {
    SCOPED_TRACE(c.renderer);
    EXPECT_EQ(OS_IsSoftwareRenderer(c.renderer), c.software);
    platform_.renderer = c.renderer;
    remove(OptionsPath().c_str());
    // A fresh log per row, so a message from an earlier software renderer cannot pass for one of
    // this row.
    g_Logger.Open(logPath_.c_str());
    EXPECT_EQ(Options::Load(), 1);
    EXPECT_EQ(g_Options.antialiasing, c.software ? 0 : 3);
    EXPECT_EQ(g_Options.ssao, c.software ? 0 : 1);
    EXPECT_EQ(g_Options.textureQuality, c.software ? 0 : 1);
    EXPECT_EQ(g_Options.vfxQuality, c.software ? 0 : 1);
    // Software rendering starts at half scale, hardware at full scale.
    EXPECT_EQ(g_Options.renderScale, c.software ? 50 : 100);
    EXPECT_EQ(g_Options.volumetricFog, !c.software);
    EXPECT_EQ(LogHas("draws in software: starting with the cheapest settings"), c.software);
  }
  // A null name is accepted and counts as hardware.
  EXPECT_FALSE(OS_IsSoftwareRenderer(nullptr));
  // Chosen later in the options page and saved: kept, and nothing more is said.
  platform_.renderer = "llvmpipe (LLVM 15.0.6, 256 bits)";
  WriteOptions(OptionsFile(
      "<Video antialiasing=\"3\" ssao=\"2\" textureQuality=\"1\" renderScale=\"100\" volumetricFog=\"true\"/>"
      "<Game uid=\"1\"/>"));
  g_Logger.Open(logPath_.c_str());
  // With a readable file the values in it win over the cheapest settings, and the message is not
  // logged.
  ASSERT_EQ(Options::Load(), 0);
  EXPECT_EQ(g_Options.renderScale, 100);
  EXPECT_TRUE(g_Options.volumetricFog);
  EXPECT_EQ(g_Options.antialiasing, 3);
  EXPECT_EQ(g_Options.ssao, 2);
  EXPECT_EQ(g_Options.textureQuality, 1);
  EXPECT_FALSE(LogHas("draws in software"));
  // The full-size scene chosen on this machine is written, so the next start keeps it.
  EXPECT_NE(Saved().find("renderScale=\"100\""), std::string::npos);
  ASSERT_EQ(Options::Load(), 0);
  EXPECT_EQ(g_Options.renderScale, 100);
  // The machine's own default is not written: a file without it follows the machine.
  g_Options.renderScale = 50;
  // 50 is what this renderer starts with, so it is left out of the file. The Load below then finds
  // no attribute and arrives at 50 through the default.
  EXPECT_EQ(Saved().find("renderScale"), std::string::npos);
  ASSERT_EQ(Options::Load(), 0);
  EXPECT_EQ(g_Options.renderScale, 50);
}

TEST_F(OptionsTest, LanguageFromTheLocale) {
  const struct {
    const char* code;
    const char* name;
  } cases[] = {{"de", "German"},  {"en", "English"}, {"es", "Spanish"}, {"fr", "French"},  {"ja", "Japanese"},
               {"pl", "Polish"},  {"ru", "Russian"}, {"it", "English"}, {"", "English"},  {"dex", "English"},
               {"de_AT", "German"}};
  for (const auto& c : cases) {
    platform_.language = c.code;
    remove(OptionsPath().c_str());
    Options::Load();
    EXPECT_STREQ(g_Options.language, c.name) << c.code;
  }
}

TEST_F(OptionsTest, SupportedResolutionTable) {
  struct Case {
    const char* name;
    int desktopWidth, desktopHeight;
    std::vector<sDisplayModeInfo> modes;
    std::vector<sResolution> want;
  };
  // The desktop comes first with class 6 whatever its shape, and is not repeated when the modes
  // list it again. The others follow in a fixed order, not in that of the modes: 16:9 sizes with
  // class 3, 16:10 sizes with class 2, and only those of the desktop's shape. Refresh rates of 40
  // and 999 pass while 39 and 1000 do not, and 3 bytes per pixel are refused.
  const Case cases[] = {
      {"table order, desktop first",
       1920,
       1080,
       {Mode(1280, 720), Mode(1920, 1080), Mode(1600, 900), Mode(2560, 1440), Mode(1366, 768)},
       {{1920, 1080, 6}, {2560, 1440, 3}, {1600, 900, 3}, {1366, 768, 3}, {1280, 720, 3}}},
      {"refresh, bytes per pixel and aspect filters",
       1920,
       1080,
       {Mode(1600, 900, 0), Mode(1600, 900, 39), Mode(1366, 768, 60, 3), Mode(1280, 720, 1000),
        Mode(1920, 1200), Mode(1280, 1024), Mode(1360, 768, 40), Mode(2048, 1152, 999)},
       {{1920, 1080, 6}, {2048, 1152, 3}, {1360, 768, 3}}},
      {"sizes outside the table are not listed",
       1920,
       1080,
       {Mode(1776, 999), Mode(1280, 720, 75)},
       {{1920, 1080, 6}, {1280, 720, 3}}},
      {"16:10 desktop", 2560, 1600, {Mode(1920, 1200), Mode(1680, 1050), Mode(1920, 1080)},
       {{2560, 1600, 6}, {1920, 1200, 2}, {1680, 1050, 2}}},
      {"no modes", 1024, 768, {}, {{1024, 768, 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_Logger.Open(logPath_.c_str());
    // Load is not called here, so the desktop size it would have stored is set by hand.
    g_Options.desktopWidth = c.desktopWidth;
    g_Options.desktopHeight = c.desktopHeight;
    platform_.modes = c.modes;
    Options::InitSupportedResolutions();
    // Written as text such as "1280x720/3", so that a mismatch prints in a readable form.
    std::vector<std::string> got, want;
    for (const auto& r : g_SupportedResolutions)
      got.push_back(std::to_string(r.width) + "x" + std::to_string(r.height) + "/" + std::to_string(r.aspectClass));
    for (const auto& r : c.want)
      want.push_back(std::to_string(r.width) + "x" + std::to_string(r.height) + "/" + std::to_string(r.aspectClass));
    EXPECT_EQ(got, want);
    // One log line per listed size after the desktop.
    for (size_t i = 1; i < c.want.size(); ++i)
      EXPECT_EQ(CountLog("Options::InitSupportedResolutions() " + std::to_string(c.want[i].width) + "x" +
                         std::to_string(c.want[i].height)),
                1);
  }
}

TEST_F(OptionsTest, HostileValues) {
  // Each is longer than its field can hold.
  const std::string longPath(600, 'm');
  const std::string longUid(100, '9');
  const std::string longLanguage(50, 'L');
  WriteOptions(OptionsFile(
      "<Sound masterVolume=\"nan\" musicVolume=\"-3\" gameVolume=\"12\"/>"
      "<Game uid=\"" + longUid + "\" scrollScreenEdgeSpeed=\"nan\"/>"
      "<Mods path0=\"mods/a\" path1=\"" + longPath + "\" path2=\"mods/c\" path4=\"mods/e\"/>"
      "<Language value=\"" + longLanguage + "\"/>"));
  // Bad values do not make the file unusable: Load still returns 0 and repairs them one by one.
  ASSERT_EQ(Options::Load(), 0);
  // "nan" cannot be brought into the range, so the default stays; -3 and 12 are numbers and move
  // to the nearest bound, 0 and 1.
  EXPECT_FLOAT_EQ(g_Options.masterVolume, 1.0f);
  EXPECT_FLOAT_EQ(g_Options.musicVolume, 0.0f);
  EXPECT_FLOAT_EQ(g_Options.gameVolume, 1.0f);
  EXPECT_FLOAT_EQ(g_Options.scrollScreenEdgeSpeed, 0.5f);
  // The uid is cut to 64 characters and the language to 31. A path that is too long is skipped
  // instead, as a shortened path would name another folder.
  EXPECT_EQ(std::string(g_Options.uid), longUid.substr(0, 64));
  EXPECT_EQ(std::string(g_Options.language), longLanguage.substr(0, 31));
  ASSERT_EQ(g_ActiveMods.Count(), 2);  // the long one skipped, the list ends at the first gap
  EXPECT_STREQ(g_ActiveMods[0].path, "mods/a");
  EXPECT_STREQ(g_ActiveMods[1].path, "mods/c");
}

// Nonsense in the video values is bounded when read, so it is never saved back.
TEST_F(OptionsTest, NonsenseVideoValuesReadBackClamped) {
  // The size rows set mode 0 because mode 1 would take the desktop size anyway and hide the
  // result. If either side is too large or not positive, both are replaced: 1280 by 99999999999
  // becomes 1920x1080 and not 1280x1080.
  const struct {
    const char* video;  // attributes of "Video"
    const char* savedWidth;
    const char* saved;  // what the next save writes
    bool warns;
  } kCases[] = {
      {"mode=\"7\"", "1920", "mode=\"2\"", true},
      {"mode=\"-1\"", "1920", "mode=\"0\"", true},
      {"vsync=\"4294967296\"", "1920", "vsync=\"1\"", true},  // never wrapped to 0
      {"vsync=\"-5\"", "1920", "vsync=\"-1\"", true},
      {"antialiasing=\"1e30\"", "1920", "antialiasing=\"4\"", true},  // never cut to 1
      {"antialiasing=\"9\"", "1920", "antialiasing=\"4\"", true},
      {"ssao=\"-1\"", "1920", "ssao=\"0\"", true},
      {"gore=\"99\"", "1920", "gore=\"4\"", true},
      {"gore=\"-2\"", "1920", "gore=\"0\"", true},
      {"textureQuality=\"7\"", "1920", "textureQuality=\"1\"", true},
      {"maxFPS=\"0\"", "1920", "maxFPS=\"144\"", true},
      {"maxFPS=\"100000\"", "1920", "maxFPS=\"500\"", true},
      {"gore=\"lots\"", "1920", "gore=\"1\"", true},
      {"gore=\"nan\"", "1920", "gore=\"1\"", true},
      {"gore=\"2\"", "1920", "gore=\"2\"", false},
      // Larger than the desktop offers: the desktop's size.
      {"width=\"16384\" height=\"16384\" mode=\"0\"", "1920", "height=\"1080\" mode=\"0\"", true},
      {"width=\"1280\" height=\"99999999999\" mode=\"0\"", "1920", "height=\"1080\" mode=\"0\"", true},
      {"width=\"1280\" height=\"720\" mode=\"0\"", "1280", "height=\"720\" mode=\"0\"", false},
      {"width=\"0\" height=\"-4\" mode=\"0\"", "1920", "height=\"1080\" mode=\"0\"", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.video);
    g_Logger.Open(logPath_.c_str());
    WriteOptions(OptionsFile(std::string("<Video ") + c.video + "/><Game uid=\"1\"/>"));
    ASSERT_EQ(Options::Load(), 0);
    // Checked in the saved text and not in the fields, since the point is what the player's file
    // holds afterwards.
    const std::string saved = Saved();
    EXPECT_NE(saved.find(std::string("<Video width=\"") + c.savedWidth + "\""), std::string::npos) << saved;
    EXPECT_NE(saved.find(c.saved), std::string::npos) << saved;
    EXPECT_EQ(LogHas("[Warning] Options::Load(): "), c.warns);
  }
}

// Every number goes through the content files' check: no number, nan, inf
// or 1e308 is refused with one line naming the attribute and the value used,
// "-0" is 0, and the next save holds only numbers that read back silently.
TEST_F(OptionsTest, BadNumbersGetALineEachAndSaneValuesAreSaved) {
  // "used" in a message means that a bound was taken, "kept" that the default stayed. Volumes move
  // to the nearer bound, while a width or maxFPS below the range keeps its default: 1e308 for
  // maxFPS gives 500, but -1e308 gives 144.
  const struct {
    const char* element;
    const char* attribute;
    const char* text;
    const char* said;   // the line's end; "" for none
    const char* saved;  // the value the next save writes; "" for none
  } kCases[] = {
      {"Sound", "masterVolume", "nan", "is no finite number, 1 kept", "1"},
      {"Sound", "musicVolume", "inf", "is no finite number, 0.45 kept", "0.45"},
      {"Sound", "gameVolume", "1e308", "is no finite number, 1 kept", "1"},  // more than a float holds
      {"Sound", "gameVolume", "-inf", "is no finite number, 1 kept", "1"},
      {"Sound", "masterVolume", "-0", "", "0"},
      {"Sound", "musicVolume", "-1e-50", "", "0"},  // below the smallest float: -0
      {"Sound", "musicVolume", "1.5", "is outside 0..1, 1 used", "1"},
      {"Game", "scrollScreenEdgeSpeed", "nan", "is no finite number, 0.5 kept", "0.5"},
      {"Game", "scrollScreenEdgeSpeed", "-1e308", "is no finite number, 0.5 kept", "0.5"},
      {"Game", "scrollScreenEdgeSpeed", "-0", "", "0"},
      {"Video", "width", "nan", "is no finite number, 1920 kept", "1920"},
      {"Video", "height", "inf", "is no finite number, 1080 kept", "1080"},
      // The bound, then cut to what the desktop shows (a line of its own).
      {"Video", "width", "1e308", "is outside 1..16384, 16384 used", "1920"},
      {"Video", "width", "-0", "is outside 1..16384, 1920 kept", "1920"},
      {"Video", "maxFPS", "nan", "is no finite number, 144 kept", "144"},
      {"Video", "maxFPS", "inf", "is no finite number, 144 kept", "144"},
      {"Video", "maxFPS", "1e308", "is outside 1..500, 500 used", "500"},
      {"Video", "maxFPS", "-1e308", "is outside 1..500, 144 kept", "144"},
      {"Video", "maxFPS", "-0", "is outside 1..500, 144 kept", "144"},
      {"Video", "mode", "inf", "is no finite number, 1 kept", "1"},
      {"Video", "gore", "-0", "", "0"},
      {"Video", "renderScale", "-1e308", "is outside 25..100, 25 used", "25"},
      // Never read (each start takes the default), but nonsense there is said.
      {"Video", "vfxQuality", "nan", "is no finite number, 1 kept", "1"},
      {"Video", "vfxQuality", "1e308", "is outside 0..1, 1 kept", "1"},
      {"Video", "vfxQuality", "0", "", "1"},
      // Booleans take "true", "false", 0 and 1; any other number is said.
      {"Sound", "dynamicReverb", "1e308", "is outside 0..1, true kept", "true"},
      {"Sound", "dynamicReverb", "nan", "is no finite number, true kept", "true"},
      {"Video", "skipLogo", "yes", "is no number, false kept", "false"},
      {"Video", "keepDeadBodies", "2", "is outside 0..1, false kept", "false"},
      {"Video", "keepDeadBodies", "1", "", "true"},
      // A port out of range is no nearer port: the default stays (and is not written).
      {"Network", "port", "1e308", "is outside 0..65535, 0 kept", ""},
      {"Network", "port", "-1", "is outside 0..65535, 0 kept", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.attribute) + "=" + c.text);
    g_Logger.Open(logPath_.c_str());
    // Restores the defaults so that the kept values in the table do not depend on the row before.
    g_Options = sOptions();
    WriteOptions(OptionsFile(std::string("<") + c.element + " " + c.attribute + "=\"" + c.text + "\"/>\n"));
    ASSERT_EQ(Options::Load(), 0);
    const std::string refused = std::string("[Warning] Options::Load(): ") + c.element + ": ";
    // Counts every refusal for this element, so a second line about the same value fails the test
    // even if its words differ.
    int lines = 0;
    for (const auto& l : LogLines()) lines += l.rfind(refused, 0) == 0;
    EXPECT_EQ(lines, c.said[0] ? 1 : 0);
    if (c.said[0]) {
      // The whole message must match, with the path and the place in the file; the element stands
      // on the third line, right after the root.
      EXPECT_EQ(CountLog(refused + c.attribute + "=\"" + c.text + "\" " + c.said + " (" + OptionsPath() + " line 3)"),
                1);
    }
    const std::string saved = Saved();
    if (c.saved[0])
      EXPECT_NE(saved.find(std::string(" ") + c.attribute + "=\"" + c.saved + "\""), std::string::npos) << saved;
    else
      EXPECT_EQ(saved.find(std::string(" ") + c.attribute + "="), std::string::npos) << saved;
    // "-0" is searched with its quotes, because a vsync of "-1" and similar values are fine.
    for (const char* insane : {"nan", "inf", "=\"-0\""}) EXPECT_EQ(saved.find(insane), std::string::npos) << saved;
    // What was saved reads back without a word.
    g_Logger.Open(logPath_.c_str());
    ASSERT_EQ(Options::Load(), 0);
    for (const auto& l : LogLines()) EXPECT_EQ(l.rfind("[Warning]", 0), std::string::npos) << l;
    // Saving what was just loaded must change nothing: the repaired file is stable.
    EXPECT_EQ(Saved(), saved);
  }
}

// The player's file is kept before the defaults are written over it.
TEST_F(OptionsTest, UnusableFileIsKeptAsBad) {
  std::string manyAttributes = "<Options fileVersion=\"1\"><Video";
  // The names a0, a1 and so on are all different, since repeated attributes would make the XML
  // malformed for another reason.
  for (int i = 0; i < 200000; ++i) manyAttributes += " a" + std::to_string(i) + "=\"0\"";
  manyAttributes += "/></Options>";
  const struct {
    const char* name;
    std::string file;
  } kCases[] = {
      {"not XML", "width=1280 this is not xml <<<"},
      {"a declaration only", "<?xml version=\"1.0\"?>\n"},
      {"another root", "<Settings fileVersion=\"1\"/>"},
      {"from the future", OptionsFile("<Video width=\"1280\" height=\"720\" mode=\"0\"/>", "99")},
      {"200,000 attributes", manyAttributes},
  };
  std::vector<std::string> boxes;
  // Records error boxes instead of showing them. A spoiled options file must not raise one, so the
  // list has to stay empty.
  OS_SetErrorBoxHook(
      [](const char*, const char* text, void* user) {
        static_cast<std::vector<std::string>*>(user)->push_back(text);
        return int(OS_ERRORBOX_IGNORE);
      },
      &boxes);
  // Runs on over the rows, so the five files end up in ".bad" and ".bad.1" to ".bad.4".
  int kept = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    g_Logger.Open(logPath_.c_str());
    WriteOptions(c.file);
    Options::Load();
    EXPECT_EQ(g_Options.width, 1920);
    EXPECT_EQ(g_Options.mode, 1);
    // Each in a copy of its own: ".bad", ".bad.1", ...; the earlier ones stay.
    const std::string copy = BadCopy(kept++);
    EXPECT_EQ(bm2test::ReadFile(copy), c.file);
    // The first copy is checked again in each row, as a later one must not replace it.
    EXPECT_EQ(bm2test::ReadFile(BadCopy(0)), kCases[0].file);
    // Each row expects one of three reasons. The names are compared as std::string because
    // comparing two C strings would compare pointers.
    EXPECT_EQ(CountLog("[Warning] Options::Load(): " + OptionsPath() + " " +
                       (c.name == std::string("not XML") || c.name == std::string("a declaration only") ||
                                c.name == std::string("200,000 attributes")
                            ? "is not readable XML"
                        : c.name == std::string("another root") ? "has no \"Options\" element"
                                                                 : "is of another version") +
                       "; kept it as " + copy + " and using defaults"),
              1);
    // Once the copy is kept, saving is allowed again and writes a file of the current version.
    EXPECT_EQ(Options::Save(), 0);
    EXPECT_NE(bm2test::ReadFile(OptionsPath()).find("fileVersion=\"1\""), std::string::npos);
  }
  // The hook holds a pointer to the local list, so it is taken out before the list goes away.
  OS_SetErrorBoxHook(nullptr, nullptr);
  EXPECT_TRUE(boxes.empty());
}

// What cannot be read is left where it is: defaults for this run, one line.
TEST_F(OptionsTest, UnreadableFileIsLeftAlone) {
  const struct {
    const char* name;
    // Creates the obstacle at the given path and returns 0 on success, as mkdir and mkfifo do.
    int (*make)(const char* path);
    const char* reason;
  } kCases[] = {
      {"a folder", [](const char* p) { return mkdir(p, 0700); }, "Is a directory"},
      {"a FIFO", [](const char* p) { return mkfifo(p, 0600); }, "not a regular file"},
      // The superuser reads it anyway: this row only means something for others.
      {"unreadable",
       [](const char* p) { return bm2test::WriteFile(p, "<Options/>") ? chmod(p, 0) : -1; },
       "Permission denied"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.name == std::string("unreadable") && geteuid() == 0) continue;
    g_Logger.Open(logPath_.c_str());
    ASSERT_EQ(c.make(OptionsPath().c_str()), 0);
    struct stat made;
    // lstat looks at the entry itself and does not open it. The inode is compared further down.
    ASSERT_EQ(lstat(OptionsPath().c_str(), &made), 0);
    // Opening a FIFO for reading normally waits for a writer, so Load has to notice the kind of
    // file before it reads, or the test would hang here.
    EXPECT_EQ(Options::Load(), 1);
    EXPECT_EQ(g_Options.width, 1920);
    // Saving is refused as long as the file could not be read, since it would replace something
    // the player may still need. The second call shows that the refusal lasts and adds no further
    // line.
    EXPECT_EQ(Options::Save(), 1);
    EXPECT_EQ(Options::Save(), 1);
    EXPECT_EQ(CountLog("[Warning] Options::Load(): cannot read " + OptionsPath() + " (" + c.reason +
                       "); using defaults and leaving it as it is"),
              1);
    // The refusal comes before the save starts, so not even its opening line is logged.
    EXPECT_EQ(CountLog("Options::Save()..."), 0);
    struct stat after;
    ASSERT_EQ(lstat(OptionsPath().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, made.st_ino);  // the very same file, never replaced
    // No copy is made either: what could not be read cannot be copied.
    EXPECT_NE(access((OptionsPath() + ".bad").c_str(), F_OK), 0);
    // remove also deletes an empty folder, so it serves all three kinds and clears the path for
    // the next row.
    ASSERT_EQ(remove(OptionsPath().c_str()), 0);
  }
  // Once it is gone the next load starts afresh and saves.
  Options::Load();
  // The load above found no file, which ends the refusal to save.
  EXPECT_EQ(Options::Save(), 0);
}

TEST_F(OptionsTest, FirstStartIsNoErrorAndAKilledSaveIsCleanedUp) {
  // Stands for a save that was interrupted before its temporary file took the place of the real
  // one.
  ASSERT_TRUE(bm2test::WriteFile(OptionsPath() + ".tmp", "<Options half written"));
  EXPECT_EQ(Options::Load(), 1);
  // Load deletes the leftover and does not take its contents for options.
  EXPECT_NE(access((OptionsPath() + ".tmp").c_str(), F_OK), 0);
  // No options file is the normal state on a first start, so it may be mentioned but not logged as
  // an error.
  for (const auto& l : LogLines()) EXPECT_EQ(l.find("[Error]"), std::string::npos) << l;
  EXPECT_TRUE(LogHas("Options::Load(): cannot load options file " + OptionsPath() + ", using defaults !"));
}

TEST_F(OptionsTest, SaveWritesOptionalElementsOnlyWhenSet) {
  remove(OptionsPath().c_str());
  Options::Load();
  // Starts from pure defaults, where the optional elements have to be absent.
  std::string saved = Saved();
  EXPECT_EQ(saved.find("<Mods"), std::string::npos);
  EXPECT_EQ(saved.find("DisableChroma"), std::string::npos);
  EXPECT_EQ(saved.find("Analytics"), std::string::npos);
  EXPECT_NE(saved.find("musicVolume=\"0.45\""), std::string::npos);
  EXPECT_NE(saved.find("scrollScreenEdgeSpeed=\"0.5\""), std::string::npos);

  Options::AddActiveMod("mods/one");
  g_Options.DisableChroma = true;
  snprintf(g_Options.analyticsTid, sizeof(g_Options.analyticsTid), "UA-9");
  saved = Saved();
  EXPECT_NE(saved.find("<Mods path0=\"mods/one\"/>"), std::string::npos);
  EXPECT_NE(saved.find("    <DisableChroma/>\n"), std::string::npos);
  // Only the tid is set, so the host attribute is left out and not written empty.
  EXPECT_NE(saved.find("<Analytics tid=\"UA-9\"/>"), std::string::npos);
  EXPECT_EQ(saved.find("<Network"), std::string::npos);

  // LAN play, once asked for, is written and read back.
  g_Options.lan = true;
  snprintf(g_Options.lanInterface, sizeof(g_Options.lanInterface), "eth0");
  saved = Saved();
  EXPECT_NE(saved.find("<Network LAN=\"true\" interface=\"eth0\"/>"), std::string::npos);
  // Cleared before the load, so that the true checked below can only come from the file.
  g_Options.lan = false;
  ASSERT_EQ(Options::Load(), 0);
  EXPECT_TRUE(g_Options.lan);
  EXPECT_STREQ(g_Options.lanInterface, "eth0");
  // A port of 0 is the default and was not written, so it reads back as 0.
  EXPECT_EQ(g_Options.lanPort, 0);

  // The call sign, once given, is written and read back; a name from the
  // file loses its control characters and is cut between whole characters.
  EXPECT_EQ(saved.find("callSign"), std::string::npos);
  Options::SetCallSign("  Cpt Fox ");
  // Spaces around the name are trimmed, the one inside is kept.
  EXPECT_STREQ(g_Options.callSign, "Cpt Fox");
  EXPECT_NE(Saved().find("callSign=\"Cpt Fox\""), std::string::npos);
  ASSERT_EQ(Options::Load(), 0);
  EXPECT_STREQ(g_Options.callSign, "Cpt Fox");
  // Two control characters, followed by enough two-byte characters to overflow the field.
  std::string longName = "A\x01\x7f";
  while (longName.size() < sizeof(g_Options.callSign) + 8) longName += "\xC3\xA9";
  Options::SetCallSign(longName.c_str());
  const std::string kept = g_Options.callSign;
  EXPECT_EQ(kept.substr(0, 3), "A\xC3\xA9");
  EXPECT_LT(kept.size(), sizeof(g_Options.callSign));
  // The one-byte "A" comes first and each character after it takes 2 bytes, so the remainder must
  // be even; an odd number would mean that the cut fell inside a character.
  EXPECT_EQ((kept.size() - 1) % 2, 0u) << "a character cut in two";
  Options::SetCallSign("");
}

TEST_F(OptionsTest, FailedSaveKeepsTheOldFile) {
  WriteOptions(kGolden);
  ASSERT_EQ(Options::Load(), 0);
  // A folder where the temporary file would go makes the write fail.
  ASSERT_EQ(mkdir((OptionsPath() + ".tmp").c_str(), 0700), 0);
  // Changed after the load so that a save that went through would differ from the golden text.
  g_Options.width = 800;
  EXPECT_EQ(Options::Save(), 1);
  EXPECT_EQ(Options::Save(), 1);
  // The new text goes to the temporary file first, so a failure there leaves the real one
  // untouched.
  EXPECT_EQ(bm2test::ReadFile(OptionsPath()), kGolden);
  // Each failed save says so, while the reason below is given once for both.
  EXPECT_EQ(CountLog("Options::Save() failed!"), 2);
  // The reason once, with the path.
  EXPECT_EQ(CountLog("[Warning] Options::Save(): cannot write " + OptionsPath() + ".tmp: Is a directory"), 1);
}

TEST_F(OptionsTest, AddActiveModRefusesPathsThatDoNotFit) {
  EXPECT_EQ(Options::AddActiveMod("mods/a"), 0);
  // The result is the index of the new entry. 511 characters fit and 512 do not, as the field also
  // needs room for the terminating zero.
  EXPECT_EQ(Options::AddActiveMod(std::string(511, 'x').c_str()), 1);
  EXPECT_EQ(Options::AddActiveMod(std::string(512, 'x').c_str()), -1);
  EXPECT_EQ(Options::AddActiveMod(nullptr), -1);
  // The refused paths took no place in the list.
  EXPECT_EQ(g_ActiveMods.Count(), 2);
}

}  // namespace

namespace {
TEST(OptionsSDLPlatform, ReadsTheDesktopAndProbesTheAdapterUnderXvfb) {
  // The real platform needs a running display, so the test is skipped and does not fail without
  // one.
  if (!bm2test::HaveDisplay()) GTEST_SKIP() << "no display";
  // No fixture is used here, so this is the platform Options falls back to and not the fake.
  IOptionsPlatform* sdl = Options::GetPlatform();
  int w = 0, h = 0, dx = 0, dy = 0;
  ASSERT_TRUE(sdl->GetDesktop(&w, &h, &dx, &dy));
  EXPECT_GT(w, 0);
  EXPECT_GT(h, 0);
  EXPECT_GT(dx, 0);
  // Starts at -1, a value the check below refuses, so a probe that succeeds without setting the
  // count is noticed.
  int samples = -1;
  char vendor[64] = {};
  char renderer[128] = {};
  ASSERT_TRUE(sdl->ProbeAdapter(&samples, vendor, sizeof(vendor), renderer, sizeof(renderer)));
  EXPECT_GE(samples, 0);
  // Both names must be filled in, since the defaults depend on them.
  EXPECT_NE(vendor[0], 0);
  EXPECT_NE(renderer[0], 0);
  // The probe leaves SDL's video as it found it.
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
}
}  // namespace
