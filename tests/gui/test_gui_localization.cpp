// The localisation tables over small text files, and the shipped English
// texts against every id the data and the code name.
#include <gtest/gtest.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "client/gui/localizationmanager.h"
#include "core/filemanager.h"
#include "core/net_test_support.h"
#include "harness/bm2_test.h"

namespace {
using nettest::LogCapture;

// A data folder of its own, as the install folder.
class LocalizationTest : public testing::Test {
 protected:
  void SetUp() override {
    dir = bm2test::TempDir() + "/loc_" + testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_TRUE(bm2test::WriteFile(dir + "/data/localization/.keep", ""));
    ASSERT_EQ(chdir(dir.c_str()), 0);
    g_FileManager->Init();
  }
  // Writes the file and reads it into the table.
  bool Load(const char* name, const std::string& bytes) {
    EXPECT_TRUE(bm2test::WriteFile(dir + "/data/localization/" + name, bytes));
    g_FileManager->Init();
    return table.LoadLocalizationFile((std::string("data/localization/") + name).c_str());
  }
  std::string Text(const char* id) const {
    const char* t = table.GetTextForId(id);
    return t ? t : "(none)";
  }

  LogCapture log;
  std::string dir;
  CLocalizationManager table;
};

TEST_F(LocalizationTest, FileFormatTable) {
  const std::string plain =
      "Comment line\n"
      "@menu_play=Play\n"
      "  @indented=skipped\n"
      "#@hash=skipped\n"
      "x@inside=skipped\n"
      "@two_lines=First\\nSecond\n"
      "@tab=A\\tB\n"
      "@empty=\n"
      "@spans\n"
      "@next=joined\n"
      "@last=no line end";
  std::string crlf;
  for (char c : plain) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  struct Case {
    const char* name;
    std::string bytes;
  } const kCases[] = {
      {"plain.txt", plain},
      {"bom_crlf.txt", "\xEF\xBB\xBF" + crlf},
      {"leading_blanks.txt", "\n\n   \t" + plain},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    table.Clear();
    ASSERT_TRUE(Load(c.name, c.bytes));
    EXPECT_EQ(Text("@menu_play"), "Play");
    EXPECT_EQ(Text("@two_lines"), "First\nSecond");
    EXPECT_EQ(Text("@tab"), "A\\tB");  // the only escape is backslash-n
    EXPECT_EQ(Text("@empty"), "");
    EXPECT_EQ(Text("@last"), "no line end");
    for (const char* skipped : {"@indented", "@hash", "@inside", "@next", "@spans"}) EXPECT_EQ(Text(skipped), "(none)");
    // A line without "=" runs on into the next: one id with the line end inside.
    const std::string spanning = std::string(c.bytes.find('\r') != std::string::npos ? "@spans\r\n@next" : "@spans\n@next");
    EXPECT_EQ(Text(spanning.c_str()), "joined");
    EXPECT_EQ(table.Count(), 6);
  }
  EXPECT_FALSE(log.Has("duplicate"));
}

TEST_F(LocalizationTest, OddFilesReadCleanly) {
  ASSERT_TRUE(Load("only_bom.txt", "\xEF\xBB\xBF"));
  ASSERT_TRUE(Load("empty.txt", ""));
  EXPECT_EQ(table.Count(), 0);
  // Zero bytes end a text; what follows up to the line feed is not read.
  static const char kNuls[] = "@a=one\0junk=x\n\0\0@b=two\n@c=th\0ree\n@d\0x=four\n@e=five";
  ASSERT_TRUE(Load("nuls.txt", std::string(kNuls, sizeof(kNuls) - 1)));
  EXPECT_EQ(Text("@a"), "one");
  EXPECT_EQ(Text("@b"), "(none)");  // on the line after a zero byte, not at its start
  EXPECT_EQ(Text("@c"), "th");
  EXPECT_EQ(Text("@e"), "five");
  EXPECT_TRUE(log.Has("dropped in 'data/localization/nuls.txt'"));  // "@d\0x": a zero byte in the id
}

TEST_F(LocalizationTest, OverLongIdsAreDroppedWithAWarning) {
  const std::string longId = "@" + std::string(600, 'x');
  const std::string runOn = "@" + std::string(300, 'y') + "\n" + std::string(300, 'z');  // no "=" on its line
  const std::string limit = "@" + std::string(510, 'w');                                  // 511 bytes: kept
  ASSERT_TRUE(Load("long.txt", longId + "=long\n" + runOn + "=run on\n" + limit + "=at the limit\n@after=fine\n"));
  EXPECT_EQ(table.Count(), 2);
  EXPECT_EQ(Text(limit.c_str()), "at the limit");
  EXPECT_EQ(Text("@after"), "fine");
  EXPECT_EQ(log.Count("[Warning] CLocalizationManager::LoadLocalizationFile(): id of "), 2);
}

// Bounds a modder never meets: a file over kMaxFileBytes is not read at all, a
// text over kMaxTextBytes is cut at a character's start; a line names the
// file (and the line) each time.
TEST_F(LocalizationTest, OversizedFilesAndTextsAreRefusedOrCutWithALine) {
  // One byte over, and sparse: refused from its size, never read.
  const std::string huge = dir + "/data/localization/huge.txt";
  ASSERT_TRUE(bm2test::WriteFile(huge, "@a=b\n"));
  ASSERT_EQ(truncate(huge.c_str(), CLocalizationManager::kMaxFileBytes + 1), 0);
  g_FileManager->Init();
  EXPECT_FALSE(table.LoadLocalizationFile("data/localization/huge.txt"));
  EXPECT_EQ(table.Count(), 0);
  EXPECT_TRUE(log.Has(
      "[Error] CLocalizationManager::LoadLocalizationFile(): 'data/localization/huge.txt' is 16777217 "
      "bytes, more than the 16777216 a localization file may hold: not read.\n"))
      << log.Text();

  // "x" and then two-byte characters: the bound falls inside the last one kept whole.
  std::string text = "x";
  while (text.size() <= size_t(CLocalizationManager::kMaxTextBytes)) text += "\xC3\xA9";
  ASSERT_TRUE(Load("long.txt", "@first=short\n\n@long=" + text + "\n@after=fine\n"));
  EXPECT_EQ(Text("@long"), text.substr(0, CLocalizationManager::kMaxTextBytes - 1));
  EXPECT_EQ(Text("@after"), "fine");
  EXPECT_EQ(Text("@first"), "short");
  EXPECT_TRUE(log.Has(
      "[Warning] CLocalizationManager::LoadLocalizationFile(): 'data/localization/long.txt' line 3: a "
      "text longer than 65536 bytes, cut to 65535.\n"))
      << log.Text();
}

TEST_F(LocalizationTest, FirstFileWinsAndUnreadableFilesAreReported) {
  ASSERT_TRUE(Load("a.txt", "@dup=from a\n@only_a=A\n"));
  ASSERT_TRUE(Load("b.txt", "@only_b=B\n@dup=from b\n"));
  EXPECT_EQ(Text("@dup"), "from a");
  EXPECT_EQ(Text("@only_b"), "B");
  EXPECT_TRUE(log.Has("[Error] CLocalizationManager::MergeLocalizationFile(): While reading localization entry, found "
                      "duplicate entry id '@dup', in file 'data/localization/b.txt'. \n"));

  EXPECT_FALSE(table.LoadLocalizationFile("data/localization/missing.txt"));
  EXPECT_TRUE(log.Has("[Error] CLocalizationManager::LoadLocalizationFile(): While reading localizations file "
                      "'data/localization/missing.txt'.\n"));
  EXPECT_EQ(Text("@only_a"), "A");
}

TEST_F(LocalizationTest, LookupsAndTheSharedFallback) {
  ASSERT_TRUE(Load("a.txt", "@known=Known\n"));
  log.Clear();
  struct Case {
    const char* id;
    bool warn;
    const char* textForId;  // null: none
    const char* textOrId;
    bool warned;
  } const kCases[] = {
      {"@known", true, "Known", "Known", false},
      {"known", true, nullptr, "known", false},  // no "@": no look-up, no message
      {"@missing", false, nullptr, "@missing", false},
      {"@missing", true, nullptr, "@missing", true},
      {"", true, nullptr, "", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.id);
    const char* t = table.GetTextForId(c.id, c.warn);
    if (c.textForId)
      EXPECT_STREQ(t, c.textForId);
    else
      EXPECT_EQ(t, nullptr);
    log.Clear();
    EXPECT_STREQ(table.GetTextOrId(c.id, c.warn), c.textOrId);
    EXPECT_EQ(log.Has("[Warning] CLocalizationManager::GetTextForId(): Not found localized text for requested id: '" +
                      std::string(c.id) + "'.\n"),
              c.warned);
  }
  // Too long for the shared buffer, and no id at all: the buffer is emptied.
  const std::string missing600 = "@" + std::string(599, 'm');
  EXPECT_STREQ(table.GetTextOrId(missing600.c_str()), "");
  EXPECT_STREQ(table.GetTextOrId("@missing"), "@missing");
  EXPECT_STREQ(table.GetTextOrId(nullptr), "");
  EXPECT_EQ(table.GetTextForId(nullptr), nullptr);
}

TEST_F(LocalizationTest, LoadAllTakesEachNameOnceFromTheWinningRootAndClearEmpties) {
  ASSERT_TRUE(bm2test::WriteFile(dir + "/data/localization/english.txt", "@menu_play=Play\n@menu_quit=Quit\n"));
  ASSERT_TRUE(bm2test::WriteFile(dir + "/data/localization/notes.md", "@menu_notes=not a text file\n"));
  const std::string user = bm2test::UseTempUserFolder();
  ASSERT_TRUE(bm2test::WriteFile(user + "/data/localization/english.txt", "@menu_play=Spielen\n"));
  g_FileManager->Init();
  const size_t before = table.BucketCount();
  table.LoadAll();
  EXPECT_EQ(Text("@menu_play"), "Spielen");
  EXPECT_EQ(Text("@menu_quit"), "(none)");  // the original file is not read as well
  EXPECT_EQ(Text("@menu_notes"), "(none)");
  EXPECT_FALSE(log.Has("duplicate"));
  EXPECT_GE(table.BucketCount(), 1024u);  // sized before loading
  table.Clear();
  EXPECT_EQ(table.Count(), 0);
  EXPECT_EQ(table.BucketCount(), before);
  EXPECT_EQ(Text("@menu_play"), "(none)");
  unlink((user + "/data/localization/english.txt").c_str());
}

// A mod's file with no entry (empty, or a folder of that name) would show
// every text as its id: it gives way, once for the run, to the file below.
// A mod's file of some entries replaces the whole file; the game's own empty
// file is taken as it is.
TEST_F(LocalizationTest, AModsFileOfNoEntryGivesWayAndOneOfSomeEntriesReplacesTheWholeFile) {
  ASSERT_TRUE(bm2test::WriteFile(dir + "/data/localization/english.txt", "@menu_play=Play\n@menu_quit=Quit\n"));
  ASSERT_TRUE(bm2test::WriteFile(dir + "/mods/empty/localization/english.txt", "# only a comment\n\n"));
  ASSERT_TRUE(bm2test::WriteFile(dir + "/mods/folder/localization/english.txt/keep", "a folder\n"));
  ASSERT_TRUE(
      bm2test::WriteFile(dir + "/mods/some/localization/english.txt", "@menu_play=Modded Play\n@menu_play=Twice\n"));
  const auto line = [](const char* mod, const std::string& instead) {
    return std::string("[Warning] CLocalizationManager::LoadAll(): the mod \"mods/") + mod + "\" (mods/" + mod +
           ") gives mods/" + mod + "/localization/english.txt, which is refused: " + instead +
           " is read in its place\n";
  };
  struct {
    const char* what;
    std::vector<const char*> mods;  // the last is found first
    std::string play, quit;
    std::vector<std::string> lines;
    std::string read;  // a line of the reader's, naming the file it read
  } cases[] = {
      {"empty", {"mods/empty"}, "Play", "Quit", {line("empty", "data/localization/english.txt")}},
      {"a folder over an empty file",
       {"mods/empty", "mods/folder"},
       "Play",
       "Quit",
       {line("folder", "mods/empty/localization/english.txt"), line("empty", "data/localization/english.txt")}},
      {"some entries",
       {"mods/some"},
       "Modded Play",
       "(none)",
       {},
       "found duplicate entry id '@menu_play', in file 'mods/some/localization/english.txt'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    log.Clear();
    table.Clear();
    g_FileManager->Init();
    g_FileManager->AddSearchPaths(c.mods.data(), int32_t(c.mods.size()));
    table.LoadAll();
    EXPECT_EQ(Text("@menu_play"), c.play);
    EXPECT_EQ(Text("@menu_quit"), c.quit);
    for (const std::string& l : c.lines) EXPECT_EQ(bm2test::CountOf(log.Text(), l), 1) << l << log.Text();
    if (!c.read.empty()) EXPECT_EQ(bm2test::CountOf(log.Text(), c.read), 1) << log.Text();
    EXPECT_EQ(bm2test::CountOf(log.Text(), "which is refused"), int(c.lines.size())) << log.Text();
    // Loaded again (a language chosen, a data reload): the refused file is not read again.
    table.Clear();
    table.LoadAll();
    EXPECT_EQ(Text("@menu_play"), c.play);
    EXPECT_EQ(bm2test::CountOf(log.Text(), "which is refused"), int(c.lines.size())) << log.Text();
  }
  // The game's own empty file (the user folder's) is no mod's: taken as it is.
  const std::string user = bm2test::UseTempUserFolder();
  ASSERT_TRUE(bm2test::WriteFile(user + "/data/localization/english.txt", ""));
  log.Clear();
  table.Clear();
  g_FileManager->Init();
  table.LoadAll();
  EXPECT_EQ(Text("@menu_play"), "(none)");
  EXPECT_FALSE(log.Has("refused"));
  unlink((user + "/data/localization/english.txt").c_str());
}

// ---------------------------------------------------------------- shipped texts

// Every attribute value of the XML files under the folder that is a text id.
void CollectIds(const std::string& folder, std::set<std::string>& ids) {
  Array<FileManager::sIndexEntry*> entries;
  g_FileManager->ListFiles(folder.c_str(), ".xml", entries);
  for (FileManager::sIndexEntry* e : entries) {
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.LoadFile(e->path), tinyxml2::XML_SUCCESS) << e->path;
    std::vector<const tinyxml2::XMLElement*> stack = {doc.RootElement()};
    while (!stack.empty()) {
      const tinyxml2::XMLElement* el = stack.back();
      stack.pop_back();
      if (!el) continue;
      for (const tinyxml2::XMLAttribute* a = el->FirstAttribute(); a; a = a->Next())
        if (a->Value()[0] == '@') ids.insert(a->Value());
      for (const tinyxml2::XMLElement* c = el->FirstChildElement(); c; c = c->NextSiblingElement()) stack.push_back(c);
    }
  }
}

TEST(ShippedTexts, EveryIdTheDataAndTheCodeNameHasAnEnglishText) {
  LogCapture log;
  ASSERT_EQ(chdir(bm2test::SourceDir().c_str()), 0);
  g_FileManager->Init();
  CLocalizationManager table;
  table.LoadAll();
  EXPECT_FALSE(log.Has("duplicate")) << log.Text();
  EXPECT_FALSE(log.Has("[Warning]")) << log.Text();

  std::set<std::string> gui, catalogue;
  CollectIds("data/gui", gui);
  CollectIds("data/entities", catalogue);
  CollectIds("data/equipment", catalogue);
  EXPECT_GT(gui.size(), 10u);
  EXPECT_GT(catalogue.size(), 10u);  // tooltips, descriptions and info texts
  std::set<std::string> code;
  std::istringstream list(bm2test::ReadFile(bm2test::SourceDir() + "/tests/gui/fixtures/code_text_ids.txt"));
  for (std::string line; std::getline(list, line);)
    if (!line.empty() && line[0] == '@') code.insert(line);
  EXPECT_GT(code.size(), 200u);
  for (const std::set<std::string>* ids : {&gui, &catalogue, &code})
    for (const std::string& id : *ids) EXPECT_NE(table.GetTextForId(id.c_str()), nullptr) << id;
}

}  // namespace
