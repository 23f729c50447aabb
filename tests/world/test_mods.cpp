// Mods: the installed list, the checks of the active list, the language mod,
// the search roots, and mod folders that try to reach outside.
#include <gtest/gtest.h>

#include "harness/bm2_test.h"

#include "core/filemanager.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/options.h"
#include "core/utils.h"
#include "core/net_test_support.h"
#include "core/os.h"
#include "common/animationlibrary/animationlibrary.h"
#include "common/cvm/cvmanimation/cvmanimation.h"
#include "common/cvm/modellibrary.h"
#include "common/map/map.h"
#include "common/mods/mods.h"
#include "common/objectlibrary/objectlibrary.h"
#include "cvm_fixtures.h"
#include "entity_test_support.h"

#include <tinyxml2.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {
using Paths = std::vector<std::string>;

const char* kModXml = "<Mod name=\"%s\" gameVersion=\"1\"/>";


class ModsTest : public testing::Test {
 protected:
  void SetUp() override {
    install_ = bm2test::TempDir() + "/install";
    user_ = bm2test::UseTempUserFolder();
    outside_ = bm2test::TempDir() + "/outside";
    Write(install_ + "/data/entities/a.xml", "<a>install</a>");
    Write(install_ + "/mods/ModA/mod.xml",
          "<Mod name=\"Mod A\" description=\"First\" image=\"preview.png\" author=\"Ann\" tags=\"units\" "
          "changeNotes=\"fixed\" gameVersion=\"1\"/>");
    Write(install_ + "/mods/ModA/readme.txt", "top-level files never conflict");
    Write(install_ + "/mods/ModA/entities/a.xml", "<a>ModA</a>");
    Write(install_ + "/mods/ModA/entities/Thumbs.db", "x");
    Write(install_ + "/mods/ModB/mod.xml", "<Mod name=\"Mod B\" image=\"/etc/passwd\" gameVersion=\"1\"/>");
    Write(install_ + "/mods/ModB/readme.txt", "x");
    Write(install_ + "/mods/ModB/entities/a.xml", "<a>ModB</a>");
    Write(install_ + "/mods/ModDb/mod.xml", Mod("Mod Db"));
    Write(install_ + "/mods/ModDb/entities/Thumbs.db", "x");
    Write(install_ + "/mods/ModDb/entities/d.xml", "<d/>");
    Write(install_ + "/mods/ModOld/mod.xml", "<Mod name=\"Old\"/>");
    Write(install_ + "/mods/ModOld/entities/a.xml", "<a>ModOld</a>");
    Write(install_ + "/mods/LangFr/mod.xml", "<Mod name=\"Francais\" languageMod=\"French\" gameVersion=\"1\"/>");
    Write(install_ + "/mods/LangFr/localization/french.txt", "x");
    Write(install_ + "/mods/Ma/mod.xml", Mod("Ma"));
    Write(install_ + "/mods/PackedInstall/Inner/mod.xml", Mod("packed in the install"));
    Write(install_ + "/mods/PackedInstall/Inner/entities/a.xml", "<a>inner</a>");
    Write(install_ + "/mods/Broken/mod.xml", "<Mod name=\"broken\"");
    Write(user_ + "/mods/Packed/Inner/mod.xml", Mod("packed in the user folder"));
    Write(user_ + "/mods/Packed/Inner/entities/b.xml", "<b/>");
    ASSERT_EQ(chdir(install_.c_str()), 0);
    log_ = bm2test::TempDir() + "/log.txt";
    ASSERT_TRUE(g_Logger.Open(log_.c_str()));
    g_ActiveMods.Clear();
    Utils::CopyString(g_Options.language, sizeof(g_Options.language), "English");
  }
  void TearDown() override {
    g_FileManager->ClearIndex();
    g_Logger.Close();
  }

  static std::string Mod(const char* name) {
    char text[256];
    snprintf(text, sizeof(text), kModXml, name);
    return text;
  }
  static void Write(const std::string& path, const std::string& text) {
    ASSERT_TRUE(bm2test::WriteFile(path, text)) << path;
  }
  void RestartLog() {
    g_Logger.Close();
    ASSERT_TRUE(g_Logger.Open(log_.c_str()));
  }
  std::string Log() const { return bm2test::ReadFile(log_); }

  // The file system with these mods active, as the start-up makes it; the
  // manager becomes g_Mods.
  static void StartWith(const Paths& active, Mods* mods) {
    SetActive(active);
    g_FileManager->Init();
    mods->Scan();
    Array<const char*> roots;
    mods->GetSearchPaths(roots);
    g_FileManager->AddSearchPaths(roots.Data(), roots.Count());
    g_Mods = mods;
  }
  static void SetActive(const Paths& paths) {
    g_ActiveMods.Clear();
    for (const std::string& p : paths) Options::AddActiveMod(p.c_str());
  }
  static Paths Active() {
    Paths out;
    for (const sModFolder& m : g_ActiveMods) out.push_back(m.path);
    return out;
  }
  static Paths Installed(const Mods& mods) {
    Paths out;
    for (int32_t i = 0; i < mods.Count(); ++i) out.push_back(mods.Get(i)->folder);
    return out;
  }

  std::string install_;
  std::string user_;
  std::string outside_;
  std::string log_;
};

TEST_F(ModsTest, ScanFindsInstalledModsInOrder) {
  g_FileManager->Init();
  Mods mods;
  mods.Scan();
  // Install mods in name order, then the user folder's; a mod one folder
  // deeper counts only in the user folder; a broken "mod.xml" is skipped.
  EXPECT_EQ(Installed(mods), (Paths{"mods/LangFr", "mods/Ma", "mods/ModA", "mods/ModB", "mods/ModDb", "mods/ModOld",
                                    user_ + "/mods/Packed/Inner"}));

  const Mods::sMod* a = mods.FindByPath("mods/ModA");
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->name.GetText(), "Mod A");
  EXPECT_STREQ(a->description.GetText(), "First");
  EXPECT_STREQ(a->image.GetText(), "preview.png");
  EXPECT_STREQ(a->author.GetText(), "Ann");
  EXPECT_STREQ(a->tags.GetText(), "units");
  EXPECT_STREQ(a->changeNotes.GetText(), "fixed");
  EXPECT_EQ(a->languageMod.hash, 0u);
  EXPECT_EQ(a->gameVersion, 1u);
  EXPECT_EQ(a->folderHash, Utils::HashString("mods/ModA"));
  EXPECT_EQ(mods.FindByPath("mods/ModOld")->gameVersion, 0u);
  EXPECT_STREQ(mods.FindByPath("mods/LangFr")->languageMod.GetText(), "French");
  EXPECT_STREQ(mods.FindByPath("mods/ModB")->image.GetText(), "") << "an image outside the mod is dropped";
  EXPECT_EQ(mods.FindByPath(""), nullptr);

  const std::string log = Log();
  EXPECT_NE(log.find("[Error] Mods::LoadMod(mods/Broken/mod.xml) XML_ERROR_"), std::string::npos) << log;
  EXPECT_NE(log.find("[Warning] Mods::LoadMod(mods/ModB/mod.xml) image is not a file inside the mod folder"),
            std::string::npos);
  EXPECT_EQ(log.find("PackedInstall/mod.xml"), std::string::npos) << "a missing mod.xml is silent";

  // A second scan starts over.
  mods.Scan();
  EXPECT_EQ(mods.Count(), 7);
}

TEST_F(ModsTest, ValidateAndLanguageTable) {
  // "mods/N@" has the hash of the installed "mods/Ma".
  ASSERT_EQ(Utils::HashString("mods/N@"), Utils::HashString("mods/Ma"));
  const std::string userMod = user_ + "/mods/Packed/Inner";
  struct Case {
    const char* what;
    Paths active;
    const char* language;  // null: ApplyLanguageMod is not run
    Paths expected;
    std::vector<std::string> lines;  // in this order in the log
    const char* absent;              // text the log must not hold ("" none)
    const char* languageAfter;
  };
  const Case cases[] = {
      {"deleted folder", {"mods/Gone", "mods/ModA"}, nullptr, {"mods/ModA"},
       {"[Error] Could not find mod mods/Gone, it's not there anymore...\n"}, "", nullptr},
      {"conflict: the earlier goes", {"mods/ModA", "mods/ModB"}, nullptr, {"mods/ModB"},
       {"[Error] Conflictual files mods/ModA/entities/a.xml and mods/ModB/entities/a.xml\n",
        "[Error] Active mod mods/ModA is in conflict with at least one another mod, will deactivate.\n",
        "[Warning] Mods::ValidateActiveMods(): the mod \"Mod A\" (mods/ModA) is taken out of the active mods (and "
        "out of options.xml when the options are next saved); the mod \"Mod B\" (mods/ModB) stays active\n"},
       "Active mod mods/ModB", nullptr},
      {"only a db file in common", {"mods/ModA", "mods/ModDb"}, nullptr, {"mods/ModA", "mods/ModDb"}, {}, "Conflictual",
       nullptr},
      {"no version: stays, not checked", {"mods/ModOld", "mods/ModA"}, nullptr, {"mods/ModOld"},
       {"[Error] Active mod mods/ModOld is not compatible with the current game version. Will keep active but run it "
        "on your own risk.\n",
        "[Error] Active mod mods/ModA is in conflict"},
       "Active mod mods/ModOld is in conflict", nullptr},
      {"duplicates: first kept, last moves up", {"mods/ModA", "mods/ModDb", "mods/ModA", "mods/LangFr"}, nullptr,
       {"mods/ModA", "mods/ModDb", "mods/LangFr"}, {}, "Could not find", nullptr},
      {"removal swaps with the last", {"mods/Gone", "mods/ModDb", "mods/LangFr", "mods/ModA"}, nullptr,
       {"mods/ModA", "mods/ModDb", "mods/LangFr"}, {"Could not find mod mods/Gone"}, "", nullptr},
      {"hash-colliding path", {"mods/N@"}, nullptr, {}, {"[Error] Could not find mod mods/N@, it's"}, "", nullptr},
      {"paths that are no scanned folder",
       {"../install/mods/ModA", "/etc", "mods/ModA/../ModB", "mods/ModA/", userMod}, nullptr, {userMod},
       {"Could not find mod ../install/mods/ModA,", "Could not find mod /etc,", "Could not find mod mods/ModA/,",
        "Could not find mod mods/ModA/../ModB,"},
       "", nullptr},
      // A scanned folder is there: what it lacks is said, not that it is gone.
      {"a folder without its mod.xml where it is looked for", {"mods/PackedInstall"}, nullptr, {},
       {"[Warning] Mods::ValidateActiveMods(): the mod folder mods/PackedInstall is there, but it has no mod.xml: "},
       "Could not find mod", nullptr},
      {"uninstalled conflicting path stops the check", {"mods/ModA", "mods/PackedInstall/Inner", "mods/ModB"}, nullptr,
       {"mods/ModA"},
       {"Conflictual files mods/ModA/entities/a.xml and mods/PackedInstall/Inner/entities/a.xml",
        "Could not find mod mods/PackedInstall/Inner", "Active mod mods/ModB is in conflict"},
       "Active mod mods/ModA is in conflict", nullptr},
      {"language provided", {"mods/ModA"}, "French", {"mods/ModA", "mods/LangFr"}, {}, "no installed mod", "French"},
      {"language not provided", {"mods/LangFr", "mods/ModA", "mods/ModDb"}, "German", {"mods/ModA", "mods/ModDb"},
       {"[Warning] Mods::ApplyLanguageMod() no installed mod provides the language German, English used\n"}, "",
       "English"},
      {"English needs none, order kept", {"mods/ModDb", "mods/LangFr", "mods/ModA"}, "English",
       {"mods/ModDb", "mods/ModA"}, {}, "", "English"},
      {"made for a later game: stays, said so", {"mods/ModNew", "mods/ModDb"}, nullptr, {"mods/ModNew", "mods/ModDb"},
       {"[Warning] Active mod mods/ModNew is made for game version 999, later than this game's 1. Will keep active "
        "but run it on your own risk.\n"},
       "Active mod mods/ModDb is made for", nullptr},
  };

  Write(install_ + "/mods/ModNew/mod.xml", "<Mod name=\"New\" gameVersion=\"999\"/>");
  g_FileManager->Init();
  Mods mods;
  mods.Scan();
  for (const Case& c : cases) {
    RestartLog();
    SetActive(c.active);
    if (c.language) Utils::CopyString(g_Options.language, sizeof(g_Options.language), c.language);
    mods.ValidateActiveMods();
    if (c.language) mods.ApplyLanguageMod();
    EXPECT_EQ(Active(), c.expected) << c.what;
    const std::string log = Log();
    size_t at = 0;
    for (const std::string& line : c.lines) {
      const size_t found = log.find(line, at);
      EXPECT_NE(found, std::string::npos) << c.what << ": missing or out of order: " << line << "\n" << log;
      if (found != std::string::npos) at = found + line.size();
    }
    if (*c.absent) {
      EXPECT_EQ(log.find(c.absent), std::string::npos) << c.what << "\n" << log;
    }
    if (c.languageAfter) {
      EXPECT_STREQ(g_Options.language, c.languageAfter) << c.what;
    }
  }
}

// An active mod whose folder is there but whose mod.xml cannot be used is
// taken out as an uninstalled one is, and the log says once what is wrong
// with its mod.xml and that it left the active list, so the modder knows to
// put it back once it is mended; not that the mod is gone.
TEST_F(ModsTest, AnActiveModWithABrokenModXmlIsTakenOutWithWhatIsWrong) {
  Write(install_ + "/mods/Garbage/mod.xml", bm2test::Garbage(700, 3));
  Write(install_ + "/mods/Garbage/entities/g.xml", "<g/>");
  Write(install_ + "/mods/Empty/mod.xml", "");
  Write(install_ + "/mods/Folder/mod.xml/notes.txt", "a folder where the file belongs");
  Write(install_ + "/mods/Missing/entities/m.xml", "<m/>");
  const struct {
    const char* folder;
    const char* loadLine;  // the reader's own line, "" for none
    const char* problem;
  } kCases[] = {
      {"mods/Garbage", "[Error] Mods::LoadMod(mods/Garbage/mod.xml) XML_ERROR_", "its mod.xml does not parse (XML_ERROR_"},
      {"mods/Broken", "[Error] Mods::LoadMod(mods/Broken/mod.xml) XML_ERROR_", "its mod.xml does not parse (XML_ERROR_"},
      {"mods/Empty", "[Error] Mods::LoadMod(mods/Empty/mod.xml) XML_ERROR_EMPTY_DOCUMENT empty file\n",
       "its mod.xml is empty"},
      {"mods/Folder",
       "[Error] Mods::LoadMod(mods/Folder/mod.xml) XML_ERROR_FILE_COULD_NOT_BE_OPENED a folder, not a file\n",
       "its mod.xml is a folder"},
      {"mods/Missing", "", "it has no mod.xml"},
  };
  g_FileManager->Init();
  Mods mods;
  mods.Scan();
  Paths active = {"mods/ModA", "mods/Gone"};
  for (const auto& c : kCases) active.push_back(c.folder);
  SetActive(active);
  mods.ValidateActiveMods();
  EXPECT_EQ(Active(), Paths{"mods/ModA"});

  const std::string log = Log();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.folder);
    if (c.loadLine[0]) EXPECT_EQ(bm2test::CountOf(log, c.loadLine), 1) << log;
    // Its folder is there: never told as gone.
    EXPECT_EQ(bm2test::CountOf(log, std::string("Could not find mod ") + c.folder + ","), 0) << log;
    const std::string why = std::string("[Warning] Mods::ValidateActiveMods(): the mod folder ") + c.folder +
                            " is there, but " + c.problem;
    ASSERT_EQ(bm2test::CountOf(log, why), 1) << log;
    const size_t whyAt = log.find(why);
    const std::string tail =
        ": it is taken out of the active mods (and out of options.xml when the options are next saved); make it "
        "active again once its mod.xml is mended\n";
    const size_t end = log.find('\n', whyAt) + 1;
    ASSERT_GE(end, whyAt + tail.size());
    EXPECT_EQ(log.substr(end - tail.size(), tail.size()), tail);
  }
  EXPECT_EQ(bm2test::CountOf(log, "XML_SUCCESS"), 0) << log;
  // A folder that is gone has nothing to say but the line that takes it out.
  EXPECT_EQ(bm2test::CountOf(log, "[Error] Could not find mod mods/Gone, it's not there anymore...\n"), 1) << log;
  EXPECT_EQ(bm2test::CountOf(log, "the mod folder mods/Gone"), 0);
}

TEST_F(ModsTest, ConflictRules) {
  Write(install_ + "/mods/cmp/flat1/a.xml", "1");
  Write(install_ + "/mods/cmp/flat1/Thumbs.db", "1");
  Write(install_ + "/mods/cmp/flat1/x.b.db", "1");
  Write(install_ + "/mods/cmp/flat1/c.xml", "1");
  Write(install_ + "/mods/cmp/flat2/A.xml", "2");
  Write(install_ + "/mods/cmp/flat2/a.xml", "2");
  Write(install_ + "/mods/cmp/flat2/Thumbs.db", "2");
  Write(install_ + "/mods/cmp/flat2/x.b.db", "2");
  Write(install_ + "/mods/cmp/top1/readme.txt", "1");
  Write(install_ + "/mods/cmp/top1/sub/a.xml", "1");
  Write(install_ + "/mods/cmp/top2/readme.txt", "2");
  Write(install_ + "/mods/cmp/top2/sub/b.xml", "2");
  Write(install_ + "/mods/cmp/case1/Sub/a.xml", "1");
  Write(install_ + "/mods/cmp/case2/sub/a.xml", "2");
  Write(install_ + "/mods/cmp/mixed1/sub/a.xml", "1");
  Write(install_ + "/mods/cmp/mixed2/a.xml", "2");
  std::string deep1 = install_ + "/mods/cmp/deep1";
  std::string deep2 = install_ + "/mods/cmp/deep2";
  for (int i = 0; i < Mods::kMaxDepth + 3; ++i) deep1 += "/d", deep2 += "/d";
  Write(deep1 + "/a.xml", "1");
  Write(deep2 + "/a.xml", "2");
  g_FileManager->Init();
  RestartLog();

  struct Case {
    const char* a;
    const char* b;
    bool conflict;
  };
  const Case cases[] = {
      {"mods/cmp/flat1", "mods/cmp/flat2", true},
      {"mods/cmp/top1", "mods/cmp/top2", false},
      {"mods/cmp/case1", "mods/cmp/case2", false},
      {"mods/cmp/mixed1", "mods/cmp/mixed2", false},
      {"mods/cmp/deep1", "mods/cmp/deep2", false},
      {"mods/cmp/flat1", "mods/cmp/missing", false},
  };
  Mods mods;
  for (const Case& c : cases) EXPECT_EQ(mods.HaveConflictingFiles(c.a, c.b), c.conflict) << c.a << " " << c.b;

  const std::string log = Log();
  // Every pair is logged, in a's order; "Thumbs.db" never, "x.b.db" is not a "db" file.
  const size_t first = log.find("[Error] Conflictual files mods/cmp/flat1/a.xml and mods/cmp/flat2/a.xml\n");
  const size_t second = log.find("[Error] Conflictual files mods/cmp/flat1/x.b.db and mods/cmp/flat2/x.b.db\n");
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_NE(second, std::string::npos) << log;
  EXPECT_LT(first, second);
  EXPECT_EQ(log.find("Thumbs.db"), std::string::npos);
  EXPECT_EQ(log.find("A.xml"), std::string::npos);
  EXPECT_EQ(log.find("readme"), std::string::npos);
  EXPECT_NE(log.find("is nested too deep, not compared"), std::string::npos);
}

// Every mod has its own description and preview: two mods are no conflict
// for that, and both stay in the options file.
TEST_F(ModsTest, OwnDescriptionsAndPreviewsNeverConflict) {
  Write(install_ + "/mods/alpha/mod.xml", "<Mod name=\"alpha\" image=\"preview.png\" gameVersion=\"1\"/>");
  Write(install_ + "/mods/alpha/preview.png", "a");
  Write(install_ + "/mods/alpha/units.xml", "<a/>");
  Write(install_ + "/mods/beta/mod.xml", "<Mod name=\"beta\" image=\"preview.png\" gameVersion=\"1\"/>");
  Write(install_ + "/mods/beta/preview.png", "b");
  Write(install_ + "/mods/beta/maps.xml", "<b/>");
  Write(install_ + "/mods/gamma/mod.xml", Mod("gamma"));
  Write(install_ + "/mods/gamma/units.xml", "<c/>");  // the same file as alpha's
  g_FileManager->Init();
  Mods mods;
  mods.Scan();

  RestartLog();
  SetActive({"mods/alpha", "mods/beta"});
  mods.ValidateActiveMods();
  EXPECT_EQ(Active(), (Paths{"mods/alpha", "mods/beta"}));
  EXPECT_EQ(Log().find("Conflictual"), std::string::npos) << Log();
  ASSERT_EQ(Options::Save(), 0);
  EXPECT_NE(bm2test::ReadFile(user_ + "/options.xml").find("<Mods path0=\"mods/alpha\" path1=\"mods/beta\"/>"),
            std::string::npos);

  SetActive({"mods/alpha", "mods/gamma"});
  mods.ValidateActiveMods();
  EXPECT_EQ(Active(), (Paths{"mods/gamma"}));
  EXPECT_NE(Log().find("[Error] Conflictual files mods/alpha/units.xml and mods/gamma/units.xml\n"),
            std::string::npos);
  EXPECT_EQ(Log().find("mod.xml and"), std::string::npos);
  EXPECT_EQ(Log().find("preview.png and"), std::string::npos);

  // A path from the options file cannot forge a log line.
  RestartLog();
  SetActive({"mods/x\n00:00:001 - [Error] forged"});
  mods.ValidateActiveMods();
  EXPECT_NE(Log().find("Could not find mod mods/x\\x0A00:00:001 - [Error] forged, it's"), std::string::npos)
      << Log();
}

// The whole start-up sequence: the active mod's file stands in for the game's.
TEST_F(ModsTest, ActiveModOverridesTheGameFile) {
  SetActive({"mods/ModA", "mods/Gone"});
  Utils::CopyString(g_Options.language, sizeof(g_Options.language), "French");
  g_FileManager->Init();
  Mods mods;
  mods.Scan();
  mods.ValidateActiveMods();
  mods.ApplyLanguageMod();
  Array<const char*> roots;
  EXPECT_EQ(mods.GetSearchPaths(roots), 2);
  ASSERT_EQ(roots.Count(), 2);
  // The installed record's own text is handed on.
  EXPECT_EQ(roots[0], mods.FindByPath("mods/ModA")->folder);
  g_FileManager->AddSearchPaths(roots.Data(), roots.Count());
  char* text = g_FileManager->LoadTextFile("data/entities/a.xml", nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "<a>ModA</a>");
  delete[] text;
  char real[512];
  EXPECT_TRUE(g_FileManager->ResolvePath("data/localization/french.txt", real));
  EXPECT_STREQ(real, "mods/LangFr/localization/french.txt");
}

// A reader that refuses an active mod's file reads the file of the same path
// below it, with one line naming the reader, the mod, its file and what is
// read instead; a refusal of the game's own file is left to the reader.
TEST_F(ModsTest, ARefusedModFileGivesWayToTheFileBelow) {
  Write(user_ + "/data/entities/a.xml", "<a>user</a>");
  Mods mods;
  StartWith({"mods/ModB", "mods/ModA"}, &mods);
  const auto text = [](const char* path) {
    char* t = g_FileManager->LoadTextFile(path, nullptr);
    std::string s = t ? t : "(null)";
    delete[] t;
    return s;
  };
  {
    ModFallback fallback("data/entities/a.xml");
    EXPECT_TRUE(fallback.FromMod());
    EXPECT_EQ(text("data/entities/a.xml"), "<a>ModA</a>");
    const struct {
      const char* mod;
      const char* refused;
      const char* read;
      bool fromMod;
    } kSteps[] = {{"\"Mod A\" (mods/ModA)", "mods/ModA", "mods/ModB/entities/a.xml", true},
                  {"\"Mod B\" (mods/ModB)", "mods/ModB", "", false}};
    for (const auto& step : kSteps) {
      SCOPED_TRACE(step.mod);
      const std::string read = step.read[0] ? step.read : user_ + "/data/entities/a.xml";
      EXPECT_TRUE(fallback.Refused("Reader::Read()"));
      EXPECT_NE(
          Log().find(std::string("[Warning] Reader::Read(): the mod ") + step.mod + " gives " + step.refused +
                     "/entities/a.xml, which is refused: " + read + " is read in its place\n"),
          std::string::npos)
          << Log();
      EXPECT_EQ(fallback.FromMod(), step.fromMod);
    }
    EXPECT_EQ(text("data/entities/a.xml"), "<a>user</a>");
    // The user folder's file is the game's own: its refusal stays the reader's.
    const size_t before = Log().size();
    EXPECT_FALSE(fallback.Refused("Reader::Read()"));
    EXPECT_EQ(Log().size(), before);
    EXPECT_EQ(text("data/entities/a.xml"), "<a>user</a>");
  }
  EXPECT_EQ(text("data/entities/a.xml"), "<a>ModA</a>");
  // A file only the mod has: nothing below, said so.
  ModFallback only("data/entities/Thumbs.db");
  EXPECT_FALSE(only.Refused("Reader::Read()"));
  EXPECT_NE(Log().find(
                "[Warning] Reader::Read(): the mod \"Mod A\" (mods/ModA) gives mods/ModA/entities/Thumbs.db, "
                "which is refused; the game has no data/entities/Thumbs.db to read in its place\n"),
            std::string::npos)
      << Log();
  EXPECT_EQ(text("data/entities/Thumbs.db"), "(null)");
  g_Mods = nullptr;
}

// A refusal for good outlives the reader that made it: every later read of
// the path, on any thread, finds the file below with no line, until the
// index is built again.
TEST_F(ModsTest, ARefusalForGoodHoldsUntilTheIndexIsBuiltAgain) {
  SetActive({"mods/ModA"});
  const auto start = [] {
    g_FileManager->Init();
    Array<const char*> roots;
    g_Mods->GetSearchPaths(roots);
    g_FileManager->AddSearchPaths(roots.Data(), roots.Count());
  };
  g_FileManager->Init();
  Mods mods;
  mods.Scan();
  g_Mods = &mods;
  start();
  const char* path = "data/entities/a.xml";
  const std::string line =
      "[Warning] Reader::Read(): the mod \"Mod A\" (mods/ModA) gives mods/ModA/entities/a.xml, which is "
      "refused: data/entities/a.xml is read in its place\n";
  char real[FileManager::kMaxPathLength + 1];
  {
    ModFallback fallback(path);
    ASSERT_TRUE(fallback.FromMod());
    EXPECT_TRUE(fallback.RefusedForGood("Reader::Read()"));
  }
  g_FileManager->ResolvePath(path, real);
  EXPECT_STREQ(real, "data/entities/a.xml");
  std::string elsewhere;
  std::thread([&] {
    char r[FileManager::kMaxPathLength + 1];
    g_FileManager->ResolvePath(path, r);
    elsewhere = r;
  }).join();
  EXPECT_EQ(elsewhere, "data/entities/a.xml");
  {
    ModFallback again(path);
    EXPECT_FALSE(again.FromMod());
    EXPECT_FALSE(again.RefusedForGood("Reader::Read()"));  // the game's own: the reader's to handle
  }
  const std::string log = Log();
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find(line), log.rfind(line)) << "told again";
  g_FileManager->ResolvePath("data/entities/Thumbs.db", real);
  EXPECT_STREQ(real, "mods/ModA/entities/Thumbs.db");  // other paths as ever
  start();
  g_FileManager->ResolvePath(path, real);
  EXPECT_STREQ(real, "mods/ModA/entities/a.xml");
  g_Mods = nullptr;
}

// Readers whose files in a folder replace one another by name read each
// name once, in the copy its path finds: a mod's copy the reader refuses, or
// a folder of that name, gives way for good to the copy below it with one
// line, and a name with nothing below is said so. Readers that read every
// listed copy are told of a mod's folder where such a file belongs. A mod's
// FIFO there is told as a folder is, and never opened.
TEST_F(ModsTest, EachFileOfAFolderGivesWayByNameAndAFolderInItsPlaceIsTold) {
  Write(install_ + "/data/lists/a.xml", "<a>install</a>");
  Write(install_ + "/data/lists/b.xml", "<b>install</b>");
  Write(install_ + "/data/lists/c.xml", "<c>install</c>");
  Write(install_ + "/data/lists/e.xml", "<e>install</e>");
  Write(install_ + "/data/lists/notes.txt", "no list");
  Write(install_ + "/mods/ModB/lists/a.xml", "<a>ModB</a>");
  Write(install_ + "/mods/ModA/lists/a.xml", bm2test::Garbage(3000, 5));
  Write(install_ + "/mods/ModA/lists/b.xml/inside.txt", "x");
  Write(install_ + "/mods/ModA/lists/c.xml", "<c>ModA</c>");
  Write(install_ + "/mods/ModA/lists/d.xml", bm2test::Garbage(300, 6));
  bm2test::FifoWatch fifo(install_ + "/mods/ModA/lists/e.xml");
  Mods mods;
  StartWith({"mods/ModB", "mods/ModA"}, &mods);
  const auto line = [](const char* reader, const char* file, const char* read) {
    return std::string("[Warning] ") + reader + ": the mod \"Mod A\" (mods/ModA) gives mods/ModA/lists/" + file +
           ", which is refused" + (read[0] ? std::string(": ") + read + " is read in its place\n"
                                           : std::string("; the game has no data/lists/") + file +
                                                 " to read in its place\n");
  };

  // Every copy listed; the mod's folder told, its files left to the reader.
  Array<FileManager::sIndexEntry*> listed;
  ModFallback::ListFiles("data/lists", ".xml", "Lister::List()", listed);
  std::vector<std::string> paths;
  for (const FileManager::sIndexEntry* e : listed) paths.push_back(e->path);
  EXPECT_EQ(paths,
            (std::vector<std::string>{"data/lists/a.xml", "data/lists/b.xml", "data/lists/c.xml",
                                      "data/lists/e.xml", "mods/ModB/lists/a.xml", "mods/ModA/lists/a.xml",
                                      "mods/ModA/lists/c.xml", "mods/ModA/lists/d.xml"}));
  EXPECT_EQ(bm2test::CountOf(Log(), line("Lister::List()", "b.xml", "data/lists/b.xml")), 1) << Log();
  EXPECT_EQ(bm2test::CountOf(Log(), line("Lister::List()", "e.xml", "data/lists/e.xml")), 1) << Log();
  EXPECT_EQ(bm2test::CountOf(Log(), "Lister::List()"), 2) << Log();
  // Listed again: neither told nor listed.
  listed.Clear();
  ModFallback::ListFiles("data/lists", ".xml", "Lister::List()", listed);
  EXPECT_EQ(listed.Count(), 8);
  EXPECT_EQ(bm2test::CountOf(Log(), "Lister::List()"), 2) << Log();

  std::vector<std::string> reads;
  const auto read = [&](const char* path, const char* real) {
    tinyxml2::XMLDocument doc;
    const bool ok = g_FileManager->LoadXML(path, &doc, false);
    reads.push_back(std::string(path) + " " + real + (ok ? " read" : " refused"));
    return ok;
  };
  const std::vector<std::string> served = {
      "data/lists/a.xml mods/ModB/lists/a.xml read", "data/lists/b.xml data/lists/b.xml read",
      "data/lists/c.xml mods/ModA/lists/c.xml read", "data/lists/e.xml data/lists/e.xml read"};
  ModFallback::ReadEach("data/lists", ".xml", "Reader::Read()", read);
  EXPECT_EQ(reads, (std::vector<std::string>{"data/lists/a.xml mods/ModA/lists/a.xml refused", served[0],
                                             served[1], served[2], served[3],
                                             "data/lists/d.xml mods/ModA/lists/d.xml refused"}));
  // For the rest of the run: the refused copies are not offered again.
  reads.clear();
  ModFallback::ReadEach("data/lists", ".xml", "Reader::Read()", read);
  EXPECT_EQ(reads, served);
  const std::string log = Log();
  for (const std::string& l :
       {line("Reader::Read()", "a.xml", "mods/ModB/lists/a.xml"),
        line("Reader::Read()", "b.xml", "data/lists/b.xml"), line("Reader::Read()", "d.xml", ""),
        line("Reader::Read()", "e.xml", "data/lists/e.xml")})
    EXPECT_EQ(bm2test::CountOf(log, l), 1) << l << log;
  EXPECT_EQ(bm2test::CountOf(log, "[Error] FileManager::LoadXML(mods/ModA/lists/a.xml) "), 1) << log;
  // A single path's reader: the FIFO refused unopened, the file below read, one line.
  tinyxml2::XMLDocument doc;
  EXPECT_FALSE(g_FileManager->LoadXML("mods/ModA/lists/e.xml", &doc, false));
  EXPECT_FALSE(fifo.Release()) << "the FIFO was opened";
  g_Mods = nullptr;
}

// A mod's map that cannot be loaded gives way to the install's map of the
// path: one line naming the mod and its file, and the refusal lasts, so the
// later loads of the path (the server's, the client's) read the install's
// map without a word. A map entity of an unknown template in a mod's map is
// its line naming the mod's file, with no box; in the install's map the box
// stays.
TEST_F(ModsTest, AModsMapThatCannotBeLoadedGivesWayOnceAndItsUnknownEntityRaisesNoBox) {
  std::string nested = "<Map name=\"Deep\">";
  for (int i = 0; i < 120; ++i) nested += "<a>";
  for (int i = 0; i < 120; ++i) nested += "</a>";
  nested += "</Map>";
  const struct {
    const char* file;
    std::string text;
  } kMaps[] = {
      {"maps/unparsed.xml", "<Map name=\"Broken\""},
      {"maps/nested.xml", nested},
      {"maps/other_root.xml", "<Level name=\"Other\"/>"},
      {"maps/huge.xml", "<Map name=\"Huge\"><Terrain widthMeters=\"1e9\" heightMeters=\"10\"/></Map>"}};
  for (const auto& m : kMaps) {
    Write(install_ + "/data/" + m.file,
          "<Map name=\"Install\"><Terrain widthMeters=\"20\" heightMeters=\"30\"/></Map>");
    Write(install_ + "/mods/ModA/" + m.file, m.text);
  }
  const char* kUnknown =
      "<Map name=\"%s\"><Terrain widthMeters=\"20\" heightMeters=\"20\"/><Entities>\n"
      "<Entity template=\"NoSuchThing\"/></Entities></Map>";
  char text[256];
  snprintf(text, sizeof(text), kUnknown, "Modded");
  Write(install_ + "/mods/ModA/maps/unknown.xml", text);
  snprintf(text, sizeof(text), kUnknown, "Installed");
  Write(install_ + "/data/maps/installed.xml", text);
  Mods mods;
  StartWith({"mods/ModA"}, &mods);

  for (const auto& m : kMaps) {
    SCOPED_TRACE(m.file);
    const std::string path = std::string("data/") + m.file;
    const std::string line = "[Warning] Map::Load(): the mod \"Mod A\" (mods/ModA) gives mods/ModA/" +
                             std::string(m.file) + ", which is refused: " + path + " is read in its place\n";
    for (int load = 0; load < 3; ++load) {
      Map map(path.c_str());
      ASSERT_EQ(map.Load(), 0) << Log();
      EXPECT_STREQ(map.name, "Install");
      EXPECT_EQ(map.terrainHeight, 30);
      EXPECT_FALSE(ModFallback(path.c_str()).FromMod());
    }
    EXPECT_EQ(bm2test::CountOf(Log(), line), 1) << Log();
  }

  ObjectLibrary library;
  g_ObjectLibrary = &library;
  const nettest::ErrorBoxRecorder boxes;
  for (const char* path : {"data/maps/unknown.xml", "data/maps/installed.xml"}) {
    SCOPED_TRACE(path);
    Map map(path);
    ASSERT_EQ(map.Load(), 0);
    MapEntityDrops drops("GameServer::LoadMap", &map);
    map.LoadEntities([](tinyxml2::XMLElement* e, void* d) { static_cast<MapEntityDrops*>(d)->Admit(e); },
                     &drops);
    EXPECT_EQ(drops.Count(MAPDROP_UNKNOWN_TEMPLATE), 1);
  }
  g_ObjectLibrary = nullptr;
  EXPECT_NE(Log().find("[Error] GameServer::LoadMap(data/maps/unknown.xml) line 2: an entity of the unknown "
                       "template 'NoSuchThing', dropped (the mod \"Mod A\" (mods/ModA) gives "
                       "mods/ModA/maps/unknown.xml)\n"),
            std::string::npos)
      << Log();
  EXPECT_NE(
      Log().find("[Error] GameServer::LoadMap(data/maps/installed.xml) line 2: an entity of the unknown "
                 "template 'NoSuchThing', dropped\n"),
      std::string::npos)
      << Log();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].second, "[Error] ObjectLibrary::GetEntity() cannot find entity NoSuchThing\n");
  g_Mods = nullptr;
}

// A mod's model that does not load (garbage, a folder, over the size a model
// may have) gives way for good to the install's model of its path: one line
// naming the mod and its file, and later loads of the path (after the cache
// was emptied) read the install's without a word. The oversized file is
// refused before it is read. The game's own broken model stays a failure
// that the next request tries again.
TEST_F(ModsTest, AModsModelThatDoesNotLoadGivesWayForGoodUnreadWhenTooLarge) {
  cvmw::Model install;
  cvmfix::AddBoneChain(install, 2);
  for (const char* name : {"garbage", "folder", "large"})
    ASSERT_TRUE(cvmfix::Save(install_ + "/data/models/props/" + name + ".cvm", install));
  Write(install_ + "/mods/ModA/models/props/garbage.cvm", bm2test::Garbage(5000, 1));
  Write(install_ + "/mods/ModA/models/props/folder.cvm/inside.txt", "x");
  Write(install_ + "/mods/ModA/models/props/new.cvm", bm2test::Garbage(300, 2));
  Write(install_ + "/data/models/props/own.cvm", bm2test::Garbage(300, 3));
  // A model's head, then 200 MB of nothing (a sparse file).
  const std::string large = install_ + "/mods/ModA/models/props/large.cvm";
  Write(large, std::string("CVM\0\x65\0\0\0", 8));
  ASSERT_EQ(truncate(large.c_str(), 200 << 20), 0);
  Mods mods;
  StartWith({"mods/ModA"}, &mods);
  const nettest::ErrorBoxRecorder boxes;

  const struct {
    const char* name;
    const char* why;  // the refusal's reason
  } kRefused[] = {{"garbage", "no model: it does not begin \"CVM\""},
                  {"folder", "a folder, not a file"},
                  {"large", "209715200 bytes, more than the 67108864 a model may have"}};
  for (const auto& [name, why] : kRefused) {
    SCOPED_TRACE(name);
    const std::string path = std::string("data/models/props/") + name + ".cvm";
    const std::string line = std::string("[Warning] CModelLibrary::LoadModel() (") + why +
                             "): the mod \"Mod A\" (mods/ModA) gives mods/ModA/models/props/" + name +
                             ".cvm, which is refused: " + path + " is read in its place\n";
    const long long before = bm2test::BytesRead();
    for (int load = 0; load < 2; ++load) {
      const CModel* model = CModelLibrary::LoadModel(path.c_str());
      ASSERT_NE(model, nullptr);
      EXPECT_EQ(model->boneNodes.Count(), 2);
      EXPECT_EQ(CModelLibrary::LoadModel(path.c_str()), model);
      CModelLibrary::UnloadAll();
    }
    // The install's model twice, the mod's file at most its head.
    if (before >= 0) EXPECT_LT(bm2test::BytesRead() - before, 64 << 10);
    EXPECT_EQ(bm2test::CountOf(Log(), line), 1) << Log();
    EXPECT_EQ(bm2test::CountOf(Log(), "Loading " + path + "\n"), 2);
  }
  EXPECT_EQ(bm2test::CountOf(Log(), "[Error] CLoader::LoadModel(mods/ModA/models/props/large.cvm) - 209715200 bytes, "
                                    "more than the 67108864 a model may have\n"),
            1)
      << Log();

  // Only the mod has it: nothing below, said so once.
  for (int load = 0; load < 2; ++load) EXPECT_EQ(CModelLibrary::LoadModel("data/models/props/new.cvm"), nullptr);
  EXPECT_EQ(bm2test::CountOf(Log(), "[Warning] CModelLibrary::LoadModel() (no model: it does not begin \"CVM\"): "
                                    "the mod \"Mod A\" (mods/ModA) gives "
                                    "mods/ModA/models/props/new.cvm, which is refused; the game has no "
                                    "data/models/props/new.cvm to read in its place\n"),
            1);
  // The game's own: no line of a mod, tried again at the next request.
  for (int load = 0; load < 2; ++load) EXPECT_EQ(CModelLibrary::LoadModel("data/models/props/own.cvm"), nullptr);
  EXPECT_EQ(bm2test::CountOf(Log(), "[Error] CModelLibrary::LoadModel(data/models/props/own.cvm) failed!\n"), 2);
  EXPECT_EQ(Log().find("own.cvm, which is refused"), std::string::npos);
  EXPECT_TRUE(boxes.boxes.empty()) << boxes.Texts();
  CModelLibrary::DestroyTable();
  g_Mods = nullptr;
}

// Models that load but cannot serve their use: a drawn model with no mesh,
// a human's body without bones or without the nodes its set's animations
// drive, an animation for more nodes than its skeleton or without keys, a
// mask without its nodes. A mod's gives way for good to the install's of its
// path, with one line naming the reader, why, the mod and its file, and no
// box; the one handed out before stays whole. The game's own keeps its box.
TEST_F(ModsTest, AModsModelThatLoadsButCannotServeItsUseGivesWayAndTheGamesOwnKeepsItsBox) {
  // A box (a mesh), skinned to the first of its bones when asked.
  const auto drawn = [](int bones, bool skinned) {
    cvmw::Model m;
    cvmfix::AddBoneChain(m, bones);
    cvmw::MeshBuilder b;
    cvmw::AddBox(b, Matrix3x4(), Vector3(0.2f, 0.3f, 0.4f), {0xFFFFFFFFu, skinned ? 0 : -1});
    m.hasMesh = true;
    cvmw::BuildMesh(b, 1, false, m.mesh);
    return m;
  };
  const auto clip = [](int nodes) {
    cvmw::Model m;
    cvmfix::AddBoneChain(m, nodes);
    cvmfix::AddTurningAnimation(m, 4, 0.1f, 10.0f, 0.0f);
    return m;
  };
  cvmw::Model mask;
  cvmfix::AddBoneChain(mask, 6);
  mask.hasNodeList = true;
  for (int i = 0; i < 6; ++i) mask.nodeList.push_back({"b" + std::to_string(i), i < 3 ? 1u : 0u});
  cvmw::Model nodesOnly;
  cvmfix::AddBoneChain(nodesOnly, 6);
  const struct {
    const char* file;  // below data/ and the mod's folder
    cvmw::Model install, mod;
  } kFiles[] = {{"models/props/prop.cvm", drawn(0, false), nodesOnly},
                {"models/humans/boneless.cvm", drawn(6, true), drawn(0, false)},
                {"models/humans/small.cvm", drawn(6, true), drawn(3, true)},
                {"models/humans/late.cvm", drawn(6, true), drawn(3, true)},
                {"models/anims/big.cvm", clip(6), clip(9)},
                {"models/anims/still.cvm", clip(6), nodesOnly},
                {"models/anims/mask.cvm", mask, nodesOnly}};
  for (const auto& f : kFiles) {
    ASSERT_TRUE(cvmfix::Save(install_ + "/data/" + f.file, f.install));
    ASSERT_TRUE(cvmfix::Save(install_ + "/mods/ModA/" + f.file, f.mod));
  }
  ASSERT_TRUE(cvmfix::Save(install_ + "/data/models/anims/walk.cvm", clip(6)));
  ASSERT_TRUE(cvmfix::Save(install_ + "/data/models/anims/own_big.cvm", clip(9)));
  ASSERT_TRUE(cvmfix::Save(install_ + "/data/models/props/own.cvm", nodesOnly));
  Write(install_ + "/data/animations/list.xml",
        "<Animations>"
        "<Animation name=\"walk\"><File name=\"data/models/anims/walk.cvm\"/></Animation>"
        "<Animation name=\"big\"><File name=\"data/models/anims/big.cvm\"/></Animation>"
        "<Animation name=\"still\"><File name=\"data/models/anims/still.cvm\"/></Animation>"
        "<Animation name=\"masked\"><File name=\"data/models/anims/walk.cvm\"/>"
        "<Mask name=\"data/models/anims/mask.cvm\"/></Animation>"
        "<Animation name=\"own_big\"><File name=\"data/models/anims/own_big.cvm\"/></Animation>"
        "</Animations>");
  Write(install_ + "/data/animations/sets.xml",
        "<AnimationSets><AnimationSet name=\"human\"><Animation handle=\"idle\" name=\"walk\"/>"
        "<Animation handle=\"big\" name=\"big\"/></AnimationSet></AnimationSets>");
  Mods mods;
  StartWith({"mods/ModA"}, &mods);
  AnimationLibrary::LoadAll();
  static std::vector<std::string> s_Replaced;
  s_Replaced.clear();
  CModelLibrary::SetReplacedHook([](const char* path) { s_Replaced.push_back(path); });
  const nettest::ErrorBoxRecorder boxes;
  const auto line = [](const char* reader, const char* file) {
    return std::string("[Warning] ") + reader + ": the mod \"Mod A\" (mods/ModA) gives mods/ModA/" + file +
           ", which is refused: data/" + file + " is read in its place\n";
  };

  // The entities: a drawn model and two humans' bodies, the prop's model
  // handed out before its use was known.
  const CModel* early = CModelLibrary::LoadModel("data/models/props/prop.cvm");
  ASSERT_NE(early, nullptr);
  worldtest::TemplateSet templates;
  const auto entity = [&](const char* type, const char* model) {
    const std::string xml = std::string("<Entity name=\"") + model + "\" type=\"" + type +
                            "\"><AnimationSet name=\"human\"/><RenderObject3D model=\"data/" + model +
                            "\"/></Entity>";
    Entity_Template* t = templates.Add(xml);
    EXPECT_NE(t, nullptr) << xml;
    return t ? std::make_unique<worldtest::TestEntity>(t) : nullptr;
  };
  for (int twice = 0; twice < 2; ++twice) {
    const auto prop = entity("BasicEntity", "models/props/prop.cvm");
    EXPECT_EQ(prop->localBoundsMax, Vector3(0.2f, 0.3f, 0.4f));
    for (const char* body : {"models/humans/boneless.cvm", "models/humans/small.cvm"}) {
      SCOPED_TRACE(body);
      entity("Human", body);
      const CModel* model = CModelLibrary::FindModel((std::string("data/") + body).c_str());
      ASSERT_NE(model, nullptr);
      EXPECT_EQ(CSkeleton::NodeCountOf(model), 6);
    }
  }
  EXPECT_EQ(early->boneNodes.Count(), 6);  // still whole
  EXPECT_EQ(CModelLibrary::FindModel("data/models/props/prop.cvm")->boneNodes.Count(), 0);

  // The animations played on the install's body.
  CSkeleton skeleton;
  skeleton.Init(CModelLibrary::FindModel("data/models/humans/small.cvm"));
  ASSERT_EQ(skeleton.nodeCount, 6);
  EXPECT_FALSE(skeleton.bodyFromMod);
  for (const char* name : {"big", "still", "masked"}) {
    SCOPED_TRACE(name);
    const CAnimationTrack* track = skeleton.GetTrack(AnimationLibrary::FindAnimation(name));
    ASSERT_NE(track->animation, nullptr);
    EXPECT_EQ(track->animNodeCount, 6);
    EXPECT_EQ(track->animation->nodeCount, 6u);
    EXPECT_EQ(track->mask != nullptr, std::string(name) == "masked");
  }
  // The game's own animation on a mod's body that no set checked: the body
  // gives way for the bodies to come; this skeleton plays what it can.
  CSkeleton late;
  late.Init(CModelLibrary::LoadModel("data/models/humans/late.cvm"));
  ASSERT_EQ(late.nodeCount, 3);
  EXPECT_TRUE(late.bodyFromMod);
  EXPECT_EQ(late.GetTrack(AnimationLibrary::FindAnimation("walk"))->animNodeCount, 3);
  EXPECT_EQ(CSkeleton::NodeCountOf(CModelLibrary::FindModel("data/models/humans/late.cvm")), 6);
  EXPECT_TRUE(boxes.boxes.empty()) << boxes.Texts();

  const std::string log = Log();
  for (const std::string& expected :
       {line("Entity_Common::Entity_Common() (no mesh to draw)", "models/props/prop.cvm"),
        line("Entity_Common::Entity_Common() (a body without bones to animate)", "models/humans/boneless.cvm"),
        line("Entity_Common::Entity_Common() (a body of 3 nodes for the animation walk of 6)",
             "models/humans/small.cvm"),
        line("CAnimationTrack::Init() (an animation of 9 nodes for a skeleton of 6)", "models/anims/big.cvm"),
        line("CAnimationTrack::Init() (no animation keys)", "models/anims/still.cvm"),
        line("CAnimationTrack::Init() (no node mask)", "models/anims/mask.cvm"),
        line("CAnimationTrack::Init() (a body of 3 nodes for an animation of 6)", "models/humans/late.cvm")})
    EXPECT_EQ(bm2test::CountOf(log, expected), 1) << expected << log;
  // Each mod's file read once, then the install's in its place, once.
  for (const auto& f : kFiles) EXPECT_EQ(bm2test::CountOf(log, std::string("Loading data/") + f.file + "\n"), 2);
  EXPECT_EQ(s_Replaced, (std::vector<std::string>{"data/models/props/prop.cvm", "data/models/humans/boneless.cvm",
                                                  "data/models/humans/small.cvm", "data/models/anims/big.cvm",
                                                  "data/models/anims/still.cvm", "data/models/anims/mask.cvm",
                                                  "data/models/humans/late.cvm"}));

  // The game's own: as it is, no line of a mod, and its box.
  EXPECT_EQ(CModelLibrary::LoadModelFor("data/models/props/own.cvm", "Reader::Use()", CModelLibrary::HasMesh)->mesh,
            nullptr);
  skeleton.GetTrack(AnimationLibrary::FindAnimation("own_big"));
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].second, "Skeleton and animation nodes don't match. Skeleton has 6, anim 9");
  EXPECT_EQ(Log().find("Reader::Use()"), std::string::npos);
  CModelLibrary::SetReplacedHook(nullptr);
  AnimationLibrary::Clear();
  CModelLibrary::DestroyTable();
  g_Mods = nullptr;
}

// The body check costs only what a mod gives: a human of the game's own body
// loads none of its set's clips when he is made (each loads when first
// played); one with a mod's body has the set's clips looked at, and fits.
TEST_F(ModsTest, OnlyAModsBodyIsHeldToItsSetTheGamesOwnLoadsEachClipWhenPlayed) {
  const auto body = [] {
    cvmw::Model m;
    cvmfix::AddBoneChain(m, 6);
    cvmw::MeshBuilder b;
    cvmw::AddBox(b, Matrix3x4(), Vector3(0.2f, 0.3f, 0.4f), {0xFFFFFFFFu, 0});
    m.hasMesh = true;
    cvmw::BuildMesh(b, 1, false, m.mesh);
    return m;
  };
  cvmw::Model clip;
  cvmfix::AddBoneChain(clip, 6);
  cvmfix::AddTurningAnimation(clip, 4, 0.1f, 10.0f, 0.0f);
  ASSERT_TRUE(cvmfix::Save(install_ + "/data/models/humans/own.cvm", body()));
  ASSERT_TRUE(cvmfix::Save(install_ + "/mods/ModA/models/humans/modded.cvm", body()));
  for (const char* name : {"walk", "run"})
    ASSERT_TRUE(cvmfix::Save(install_ + "/data/models/anims/" + name + ".cvm", clip));
  Write(install_ + "/data/animations/list.xml",
        "<Animations>"
        "<Animation name=\"walk\"><File name=\"data/models/anims/walk.cvm\"/></Animation>"
        "<Animation name=\"run\"><File name=\"data/models/anims/run.cvm\"/></Animation>"
        "</Animations>");
  Write(install_ + "/data/animations/sets.xml",
        "<AnimationSets><AnimationSet name=\"human\"><Animation handle=\"idle\" name=\"walk\"/>"
        "<Animation handle=\"run\" name=\"run\"/></AnimationSet></AnimationSets>");
  Mods mods;
  StartWith({"mods/ModA"}, &mods);
  AnimationLibrary::LoadAll();
  const nettest::ErrorBoxRecorder boxes;
  worldtest::TemplateSet templates;
  const auto human = [&](const char* model) {
    const std::string xml = std::string("<Entity name=\"") + model +
                            "\" type=\"Human\"><AnimationSet name=\"human\"/><RenderObject3D model=\"data/" +
                            model + "\"/></Entity>";
    Entity_Template* t = templates.Add(xml);
    EXPECT_NE(t, nullptr) << xml;
    return t ? std::make_unique<worldtest::TestEntity>(t) : nullptr;
  };
  const auto loaded = [](const char* name) {
    return CModelLibrary::FindModel((std::string("data/models/anims/") + name + ".cvm").c_str()) != nullptr;
  };

  // The game's own body: made twice, no clip read.
  for (int twice = 0; twice < 2; ++twice) human("models/humans/own.cvm");
  EXPECT_FALSE(loaded("walk"));
  EXPECT_FALSE(loaded("run"));
  // Played, the clip is read then, and only it.
  CSkeleton skeleton;
  skeleton.Init(CModelLibrary::FindModel("data/models/humans/own.cvm"));
  ASSERT_NE(skeleton.GetTrack(AnimationLibrary::FindAnimation("walk"))->animation, nullptr);
  EXPECT_TRUE(loaded("walk"));
  EXPECT_FALSE(loaded("run"));

  // A mod's body is looked at against every clip of its set, and serves.
  human("models/humans/modded.cvm");
  EXPECT_TRUE(loaded("run"));
  const CModel* modded = CModelLibrary::FindModel("data/models/humans/modded.cvm");
  ASSERT_NE(modded, nullptr);
  EXPECT_EQ(CSkeleton::NodeCountOf(modded), 6);
  EXPECT_EQ(Log().find("which is refused"), std::string::npos) << Log();
  EXPECT_TRUE(boxes.boxes.empty()) << boxes.Texts();
  AnimationLibrary::Clear();
  CModelLibrary::DestroyTable();
  g_Mods = nullptr;
}

// The animation lists under data/animations: a mod's copy that is refused
// (garbage, empty, a folder, no list in it) gives way to the copy below it,
// with one line each; a mod's set naming an animation that nothing loads is
// a line, while the game's own file keeps its box.
TEST_F(ModsTest, AModsRefusedAnimationListAddsNothingAndItsBadSetRaisesNoBox) {
  Write(install_ + "/data/animations/list.xml",
        "<Animations><Animation name=\"idle\"><File name=\"data/models/idle.cvm\"/></Animation></Animations>");
  Write(install_ + "/data/animations/sets.xml",
        "<AnimationSets><AnimationSet name=\"base\"><Animation handle=\"idle\" name=\"idle\"/>"
        "<Animation handle=\"bad\" name=\"missing\"/></AnimationSet></AnimationSets>");
  Write(install_ + "/mods/ModOld/animations/list.xml", bm2test::Garbage(3000, 4));
  Write(install_ + "/mods/ModB/animations/list.xml", "");
  Write(install_ + "/mods/ModA/animations/list.xml/inside.txt", "x");
  Write(install_ + "/mods/ModA/animations/other.xml", "<Animations><Animation name=\"nofile\"/></Animations>");
  Write(install_ + "/mods/ModA/animations/mod_sets.xml",
        "<AnimationSets><AnimationSet name=\"modded\"><Animation handle=\"idle\" name=\"idle\"/>"
        "<Animation handle=\"none\" name=\"nothing\"/></AnimationSet></AnimationSets>");
  Mods mods;
  StartWith({"mods/ModOld", "mods/ModB", "mods/ModA"}, &mods);
  const nettest::ErrorBoxRecorder boxes;
  AnimationLibrary::LoadAll();

  EXPECT_EQ(AnimationLibrary::GetAnimationCount(), 1);
  ASSERT_NE(AnimationLibrary::FindAnimation("idle"), nullptr);
  for (const char* name : {"base", "modded"}) {
    const sAnimationSet* set = AnimationLibrary::FindAnimationSet(name);
    ASSERT_NE(set, nullptr) << name;
    ASSERT_EQ(set->entries.Count(), 1) << name;
    EXPECT_STREQ(set->entries[0].handle, "idle");
  }
  ASSERT_EQ(boxes.boxes.size(), 1u) << boxes.Texts();
  EXPECT_EQ(boxes.boxes[0].second, "[Error] Bad animation set base. Cannot load animation missing (handle bad).\n");

  // Each refused copy gives way to the copy below it, down to the install's.
  const std::string log = Log();
  const auto refused = [](const char* mod, const char* file, const char* read) {
    return std::string("[Warning] AnimationLibrary::LoadAll(): the mod ") + mod + " gives " + file +
           ", which is refused: " + read + " is read in its place\n";
  };
  for (const std::string& line :
       {refused("\"Old\" (mods/ModOld)", "mods/ModOld/animations/list.xml", "data/animations/list.xml"),
        refused("\"Mod B\" (mods/ModB)", "mods/ModB/animations/list.xml", "mods/ModOld/animations/list.xml"),
        refused("\"Mod A\" (mods/ModA)", "mods/ModA/animations/list.xml", "mods/ModB/animations/list.xml"),
        std::string("[Warning] AnimationLibrary::LoadAll(): the mod \"Mod A\" (mods/ModA) gives "
                    "mods/ModA/animations/other.xml, which is refused; the game has no "
                    "data/animations/other.xml to read in its place\n"),
        std::string("[Warning] AnimationLibrary::LoadAnimationSets(): the set modded in "
                    "mods/ModA/animations/mod_sets.xml of the mod \"Mod A\" (mods/ModA) names the animation "
                    "nothing (handle none), which no file gives: the handle is left out\n")})
    EXPECT_EQ(bm2test::CountOf(log, line), 1) << line << log;
  // Each file read once, the mod's folder never.
  for (const char* file : {"./data/animations/list.xml", "./data/animations/sets.xml",
                           "mods/ModA/animations/mod_sets.xml", "mods/ModA/animations/other.xml"})
    EXPECT_EQ(bm2test::CountOf(log, std::string("FileManager::LoadXML(") + file + ") - "), 1) << file;
  for (const char* file : {"mods/ModOld/animations/list.xml", "mods/ModB/animations/list.xml"})
    EXPECT_EQ(bm2test::CountOf(log, std::string("[Error] FileManager::LoadXML(") + file + ") "), 1) << file;
  EXPECT_EQ(bm2test::CountOf(log, "FileManager::LoadXML(mods/ModA/animations/list.xml"), 0);
  AnimationLibrary::Clear();
  g_Mods = nullptr;
}

// A mod's usable animation list replaces the game's file of its path whole:
// the game's animations and sets of that file are the mod's (a lookup takes
// the first of a name, so the game's copy is not read at all), and a refused
// copy above it gives way to it, not to the game's.
TEST_F(ModsTest, AModsAnimationListReplacesTheGamesFileOfItsPath) {
  Write(install_ + "/data/animations/list.xml",
        "<Animations><Animation name=\"idle\" loop=\"true\"><File name=\"data/models/idle.cvm\"/></Animation>"
        "<Animation name=\"walk\"><File name=\"data/models/walk.cvm\"/></Animation>"
        "<Animation name=\"game_only\"><File name=\"data/models/game_only.cvm\"/></Animation></Animations>");
  Write(install_ + "/data/animations/sets.xml",
        "<AnimationSets><AnimationSet name=\"base\"><Animation handle=\"idle\" name=\"idle\"/>"
        "<Animation handle=\"move\" name=\"walk\"/></AnimationSet>"
        "<AnimationSet name=\"armed\" inherit=\"base\"/></AnimationSets>");
  Write(install_ + "/mods/ModA/animations/list.xml",
        "<Animations><Animation name=\"idle\"><File name=\"data/models/mod_idle.cvm\"/></Animation>"
        "<Animation name=\"walk\"><File name=\"data/models/walk.cvm\"/></Animation>"
        "<Animation name=\"sneak\"><File name=\"data/models/sneak.cvm\"/></Animation></Animations>");
  Write(install_ + "/mods/ModB/animations/sets.xml",
        "<AnimationSets><AnimationSet name=\"base\"><Animation handle=\"idle\" name=\"walk\"/>"
        "<Animation handle=\"move\" name=\"sneak\"/><Animation handle=\"extra\" name=\"idle\"/>"
        "</AnimationSet><AnimationSet name=\"armed\" inherit=\"base\"/></AnimationSets>");
  Write(install_ + "/mods/ModOld/animations/list.xml", bm2test::Garbage(2000, 9));
  Mods mods;
  StartWith({"mods/ModA", "mods/ModB", "mods/ModOld"}, &mods);
  const nettest::ErrorBoxRecorder boxes;
  AnimationLibrary::LoadAll();

  // The mod's list: its idle clip, its new animation, none of the game's own.
  const sAnimation* idle = AnimationLibrary::FindAnimation("idle");
  ASSERT_NE(idle, nullptr);
  EXPECT_STREQ(idle->file.GetText(), "data/models/mod_idle.cvm");
  EXPECT_EQ(idle->flags & ANIMFLAG_LOOP, 0u);
  EXPECT_NE(AnimationLibrary::FindAnimation("sneak"), nullptr);
  EXPECT_EQ(AnimationLibrary::FindAnimation("game_only"), nullptr);
  EXPECT_EQ(AnimationLibrary::GetAnimationCount(), 3);
  // The other mod's sets, and what inherits from them.
  for (const char* name : {"base", "armed"}) {
    SCOPED_TRACE(name);
    const sAnimationSet* set = AnimationLibrary::FindAnimationSet(name);
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->entries.Count(), 3);
    EXPECT_EQ(set->GetAnimation("idle"), AnimationLibrary::FindAnimation("walk"));
    EXPECT_EQ(set->GetAnimation("move"), AnimationLibrary::FindAnimation("sneak"));
    EXPECT_EQ(set->GetAnimation("extra"), idle);
  }
  EXPECT_EQ(AnimationLibrary::GetSetCount(), 2);
  EXPECT_TRUE(boxes.boxes.empty()) << boxes.Texts();

  const std::string log = Log();
  const std::string refused =
      "[Warning] AnimationLibrary::LoadAll(): the mod \"Old\" (mods/ModOld) gives mods/ModOld/animations/list.xml, "
      "which is refused: mods/ModA/animations/list.xml is read in its place\n";
  EXPECT_EQ(bm2test::CountOf(log, refused), 1) << log;
  for (const char* file : {"mods/ModA/animations/list.xml", "mods/ModB/animations/sets.xml"})
    EXPECT_EQ(bm2test::CountOf(log, std::string("FileManager::LoadXML(") + file + ") - "), 1) << file;
  EXPECT_EQ(bm2test::CountOf(log, "data/animations/"), 0) << "the game's copies were read";
  AnimationLibrary::Clear();
  g_Mods = nullptr;
}

// Links made at run time: a mod must not reach outside the mod folders.
TEST_F(ModsTest, SymbolicLinksAreNotFollowed) {
  Write(outside_ + "/EvilMod/mod.xml", Mod("evil"));
  Write(outside_ + "/EvilMod/entities/a.xml", "<a>evil</a>");
  Write(outside_ + "/secret.xml", "<secret/>");
  Write(outside_ + "/linked_mod.xml", Mod("linked"));
  Write(install_ + "/mods/ModA/entities/secret.xml", "<a/>");
  Write(install_ + "/mods/Linked/entities/x.xml", "<x/>");
  ASSERT_EQ(symlink((outside_ + "/EvilMod").c_str(), (install_ + "/mods/Evil").c_str()), 0);
  ASSERT_EQ(symlink((outside_ + "/EvilMod").c_str(), (user_ + "/mods/EvilUser").c_str()), 0);
  ASSERT_EQ(symlink((outside_ + "/secret.xml").c_str(), (install_ + "/mods/ModDb/entities/secret.xml").c_str()), 0);
  ASSERT_EQ(symlink((outside_ + "/linked_mod.xml").c_str(), (install_ + "/mods/Linked/mod.xml").c_str()), 0);
  // A loop: a folder link back up the tree.
  ASSERT_EQ(symlink("..", (install_ + "/mods/ModA/entities/loop").c_str()), 0);
  ASSERT_EQ(symlink(install_.c_str(), (user_ + "/mods/Packed/Inner/up").c_str()), 0);

  g_FileManager->Init();
  RestartLog();
  Mods mods;
  mods.Scan();
  const Paths installed = Installed(mods);
  for (const std::string& p : installed) {
    EXPECT_EQ(p.find("Evil"), std::string::npos) << p;
    EXPECT_EQ(p.find("Linked"), std::string::npos) << p;
  }
  EXPECT_EQ(mods.Count(), 7);
  const std::string log = Log();
  EXPECT_NE(log.find("[Warning] Mods::Scan() mods/Evil is a symbolic link, skipped\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[Warning] Mods::Scan() " + user_ + "/mods/EvilUser is a symbolic link, skipped\n"),
            std::string::npos);
  EXPECT_NE(log.find("mods/ModDb/entities/secret.xml is a symbolic link"), std::string::npos);
  EXPECT_NE(log.find("mods/ModA/entities/loop is a symbolic link"), std::string::npos);

  // The linked file is not indexed: it neither stands in for a game file nor
  // takes part in the conflict check.
  EXPECT_EQ(g_FileManager->FindEntry("mods/ModDb/entities/secret.xml"), nullptr);
  EXPECT_NE(g_FileManager->FindEntry("mods/ModA/entities/secret.xml"), nullptr);


  RestartLog();
  SetActive({"mods/ModA", "mods/ModDb", "mods/Evil"});
  mods.ValidateActiveMods();
  EXPECT_EQ(Active(), (Paths{"mods/ModA", "mods/ModDb"}));
  EXPECT_EQ(Log().find("Conflictual"), std::string::npos) << Log();
}
}  // namespace
