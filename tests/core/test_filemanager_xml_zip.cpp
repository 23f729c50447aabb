// Virtual file system: path helpers, XML load and save, ZIP archives.
#include <gtest/gtest.h>

#include "harness/bm2_test.h"

#include "core/filemanager.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/os.h"
#include "core/utils_path.h"
#include "core/xmlnumbers.h"

#include <minizip/unzip.h>
#include <sys/stat.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <map>
#include <string>
#include <vector>

namespace {
// One entry per error box raised, in order; captions[i] and texts[i] belong to the same box
// because RecordBox adds to both on each call.
struct sBoxes {
  std::vector<std::string> captions;
  std::vector<std::string> texts;
};

// Stands in for the error box through OS_SetErrorBoxHook, whose second argument comes back here as
// user. The strings are copied into the lists, so the caller's buffers need not outlive the call,
// and the answer is the "ignore" choice.
int RecordBox(const char* caption, const char* text, void* user) {
  auto* boxes = static_cast<sBoxes*>(user);
  boxes->captions.emplace_back(caption);
  boxes->texts.emplace_back(text);
  return OS_ERRORBOX_IGNORE;
}

// An install folder as the working directory, a user folder, and the log in the temp folder.
class FileManagerTest : public testing::Test {
 protected:
  // The order matters: writing data/.keep brings the install folder into being, and only then can
  // chdir enter it. Relative paths in the tests, such as "data/bad.xml", are resolved from there.
  void SetUp() override {
    install_ = bm2test::TempDir() + "/install";
    user_ = bm2test::UseTempUserFolder();
    ASSERT_TRUE(bm2test::WriteFile(install_ + "/data/.keep", ""));
    ASSERT_EQ(chdir(install_.c_str()), 0);
    log_ = bm2test::TempDir() + "/log.txt";
    ASSERT_TRUE(g_Logger.Open(log_.c_str()));
    // The hook keeps a raw pointer to this fixture's boxes_, so it must be taken out before the
    // fixture is destroyed; TearDown does that first.
    OS_SetErrorBoxHook(RecordBox, &boxes_);
  }
  // The file manager, the logger and the hook are global and outlive each test, so what SetUp and
  // the test put into them is undone here.
  void TearDown() override {
    OS_SetErrorBoxHook(nullptr, nullptr);
    g_FileManager->ClearIndex();
    g_Logger.Close();
  }
  // Reads the file anew on each call while g_Logger still has it open, so the tests rely on a
  // logged line being in the file as soon as the logging call returns.
  std::string Log() const { return bm2test::ReadFile(log_); }
  // The search resumes one character after each hit, so overlapping matches count too: "aa" is
  // found twice in "aaa".
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  std::string install_;
  std::string user_;
  std::string log_;
  sBoxes boxes_;
};
}  // namespace

TEST(PathHelpers, FileNameAndExtension) {
  struct Case {
    const char* path;
    const char* name;
    const char* extension;  // null: none
    const char* replaced;   // with "new"
  };
  // The rows pin one rule: the extension starts at the first dot of the name, not the last, so
  // "a/b.tar.gz" gives "tar.gz" and its replacement cuts there, leaving "a/b.new". Without an
  // extension the new text is joined on with no dot, as in "readmenew". The exceptions for a
  // leading character concern the whole path, not the name, which is why "a/.cfg" does have the
  // extension "cfg".
  const Case cases[] = {
      {"data/gui/x.xml", "x.xml", "xml", "data/gui/x.new"},
      {"readme", "readme", nullptr, "readmenew"},
      {"a/b.tar.gz", "b.tar.gz", "tar.gz", "a/b.new"},
      {"dir\\sub\\f.v2.xml", "f.v2.xml", "v2.xml", "dir\\sub\\f.new"},
      {"mixed/dir\\f.x", "f.x", "x", "mixed/dir\\f.new"},
      {".hidden", ".hidden", nullptr, ".hiddennew"},  // the first character is never the dot
      {"/root", "/root", nullptr, "/rootnew"},        // nor the separator
      {".\\b.c", "b.c", "c", ".\\b.new"},
      {"a/.cfg", ".cfg", "cfg", "a/.new"},
      {"a.b/c", "c", nullptr, "a.b/cnew"},
      {"dir/", "", nullptr, "dir/new"},
      {"", "", nullptr, "new"},
  };
  for (const Case& c : cases) {
    // A marker that is neither null nor a usable string: if GetFileName left the pointer alone
    // when there is no extension, the null check below would fail.
    const char* extension = reinterpret_cast<const char*>(1);
    const char* name = Utils::GetFileName(c.path, &extension);
    EXPECT_STREQ(name, c.name) << c.path;
    // The two cases are split because a null extension means "none" and is compared as a pointer,
    // not as text.
    if (c.extension) {
      EXPECT_STREQ(extension, c.extension) << c.path;
    } else {
      EXPECT_EQ(extension, nullptr) << c.path;
    }
    char out[512];
    ASSERT_TRUE(Utils::ReplaceExtension(c.path, "new", out));
    EXPECT_STREQ(out, c.replaced) << c.path;
  }
  // A null path gives null back, and a caller that wants only the name may pass null for the
  // extension.
  EXPECT_EQ(Utils::GetFileName(nullptr, nullptr), nullptr);
  EXPECT_STREQ(Utils::GetFileName("a/b", nullptr), "b");

  // In place, and refused (never cut) when the result does not fit.
  char buffer[16] = "maps/m1.xml";
  // Input and output are the same array here. The result has 11 characters plus the terminator, 12
  // bytes, and fits in 16.
  ASSERT_TRUE(Utils::ReplaceExtension(buffer, "png", buffer, sizeof(buffer)));
  EXPECT_STREQ(buffer, "maps/m1.png");
  // The same 12 bytes cannot fit in 8. The buffer starts as "zzz" so that the empty string found
  // afterwards shows that a refusal clears the output.
  char small[8] = "zzz";
  EXPECT_FALSE(Utils::ReplaceExtension("maps/m1.xml", "png", small, sizeof(small)));
  EXPECT_STREQ(small, "");
}

// A file made anew through a temporary: a failed write, open or rename leaves
// the old file whole and no temporary behind; a success replaces it.
TEST(PathHelpers, ReplaceFileKeepsTheOldFileUntilTheWriteSucceeds) {
  const std::string dir = bm2test::TempDir() + "/replace";
  // When no temporary name is passed, the stream form uses the target path with ".tmp" added; the
  // checks on this name depend on that.
  const std::string path = dir + "/file.txt", temporary = path + ".tmp";
  ASSERT_TRUE(bm2test::WriteFile(path, "old"));
  auto exists = [](const std::string& p) { return access(p.c_str(), F_OK) == 0; };
  // Receives the stage at which a call stopped. It starts as REPLACE_DONE, so the first failure
  // check passes only if the call really wrote to it.
  Utils::eReplaceStep step = Utils::REPLACE_DONE;

  // The stream form: half written, then refused.
  EXPECT_FALSE(Utils::ReplaceFileStream(
      path.c_str(), nullptr, true,
      [](FILE* f) {
        // Some bytes reach the stream before the refusal, so the checks that follow show that a
        // partly written temporary is thrown away, not renamed over the target.
        fputs("half", f);
        return false;
      },
      &step));
  EXPECT_EQ(step, Utils::REPLACE_WRITE);
  EXPECT_EQ(bm2test::ReadFile(path), "old");
  EXPECT_FALSE(exists(temporary));
  // The path form, with its own temporary name.
  const std::string own = dir + "/own.part";
  // In this form the callback gets the temporary's name and makes the file itself; ReplaceFile
  // still has to remove it after a refusal.
  EXPECT_FALSE(Utils::ReplaceFile(
      path.c_str(), own.c_str(),
      [](const char* t) {
        bm2test::WriteFile(t, "half");
        return false;
      },
      &step));
  EXPECT_EQ(step, Utils::REPLACE_WRITE);
  EXPECT_EQ(bm2test::ReadFile(path), "old");
  EXPECT_FALSE(exists(own));
  // No folder for the temporary: nothing is opened, errno says why.
  const std::string nowhere = dir + "/missing/file.txt";
  // The callback would report success, so the failure can come only from opening the temporary.
  EXPECT_FALSE(Utils::ReplaceFileStream(
      nowhere.c_str(), nullptr, false, [](FILE*) { return true; }, &step));
  EXPECT_EQ(step, Utils::REPLACE_OPEN);
  // ReplaceFileStream must leave errno as the failed open set it; any cleanup that overwrote it
  // would hide the reason from the caller.
  EXPECT_EQ(errno, ENOENT);
  // A folder in the way of the rename: the temporary goes, the folder stays.
  const std::string folder = dir + "/folder";
  // Writing a file inside also creates the folder. A plain file cannot be renamed over a
  // directory, so the write succeeds and the last step is the one that fails.
  ASSERT_TRUE(bm2test::WriteFile(folder + "/inside", "x"));
  EXPECT_FALSE(Utils::ReplaceFileStream(
      folder.c_str(), nullptr, false, [](FILE* f) { return fputs("new", f) >= 0; }, &step));
  EXPECT_EQ(step, Utils::REPLACE_RENAME);
  EXPECT_FALSE(exists(folder + ".tmp"));
  EXPECT_EQ(bm2test::ReadFile(folder + "/inside"), "x");

  EXPECT_TRUE(Utils::ReplaceFileStream(
      path.c_str(), nullptr, true, [](FILE* f) { return fputs("new", f) >= 0; }, &step));
  EXPECT_EQ(step, Utils::REPLACE_DONE);
  EXPECT_EQ(bm2test::ReadFile(path), "new");
  EXPECT_FALSE(exists(temporary));
  // The step argument is optional and is left out here.
  EXPECT_TRUE(Utils::ReplaceFile(path.c_str(), own.c_str(),
                                 [](const char* t) { return bm2test::WriteFile(t, "newer"); }));
  EXPECT_EQ(bm2test::ReadFile(path), "newer");
  EXPECT_FALSE(exists(own));
}

// Letter case is ignored, but the extension must be exactly "xml". "a.v2.xml" is refused because,
// by the first-dot rule tested in FileNameAndExtension, its extension is "v2.xml".
TEST_F(FileManagerTest, LoadXMLTakesOnlyTheXmlExtension) {
  const std::map<std::string, bool> cases = {
      {"a.xml", true}, {"b.XML", true},  {"c.Xml", true},     {"a.txt", false},
      {"a.XML.bak", false}, {"a", false}, {"a.v2.xml", false}, {"a.xmlx", false},
  };
  // Each file holds the same valid document, so only the name can decide whether it loads.
  for (const auto& [name, ok] : cases) ASSERT_TRUE(bm2test::WriteFile(install_ + "/data/ext/" + name, "<root/>"));
  // Init comes after the files are written, here and in the other loading tests, so that whatever
  // it indexes can include them.
  g_FileManager->Init();
  for (const auto& [name, ok] : cases) {
    tinyxml2::XMLDocument doc;
    EXPECT_EQ(g_FileManager->LoadXML(("data/ext/" + name).c_str(), &doc, true), ok) << name;
    if (ok) {
      EXPECT_STREQ(doc.FirstChildElement()->Name(), "root");
    }
  }
  tinyxml2::XMLDocument doc;
  // A null path or a null document is a plain failure, even with the fatal flag set.
  EXPECT_FALSE(g_FileManager->LoadXML(nullptr, &doc, true));
  EXPECT_FALSE(g_FileManager->LoadXML("data/ext/a.xml", nullptr, true));

  const std::string log = Log();
  // The three are a.xml, b.XML and c.Xml. The count also proves that the two calls with null
  // arguments logged no such line.
  EXPECT_EQ(Count(log, "LoadXML("), 3) << log;  // one success line each, nothing for the refused names
  EXPECT_NE(log.find("FileManager::LoadXML(data/ext/b.XML) - "), std::string::npos);
  // The time taken differs from run to run, so only the text before and after it is matched.
  EXPECT_NE(log.find(" msec\n"), std::string::npos);
  EXPECT_TRUE(boxes_.texts.empty());
}

// The third argument of LoadXML chooses how a failure is reported: false only logs it, true raises
// the error box. The box count is checked after each group of calls to hold that line.
TEST_F(FileManagerTest, BrokenXmlLogsOrShowsTheBox) {
  ASSERT_TRUE(bm2test::WriteFile(install_ + "/data/bad.xml", "<root><open></root>"));
  ASSERT_TRUE(bm2test::WriteFile(install_ + "/data/empty.xml", ""));
  // A declaration and a comment parse without error, so this file gets past the parser and fails
  // at the later search for a first element, with a message of its own.
  ASSERT_TRUE(bm2test::WriteFile(install_ + "/data/noroot.xml", "<?xml version=\"1.0\"?>\n<!-- nothing -->\n"));
  g_FileManager->Init();

  tinyxml2::XMLDocument doc;
  EXPECT_FALSE(g_FileManager->LoadXML("data/bad.xml", &doc, false));
  EXPECT_TRUE(boxes_.texts.empty());
  std::string log = Log();
  EXPECT_EQ(Count(log, "[Error] FileManager::LoadXML(data/bad.xml) Error loading: XML_ERROR_"), 1) << log;

  EXPECT_FALSE(g_FileManager->LoadXML("data/bad.xml", &doc, true));
  ASSERT_EQ(boxes_.texts.size(), 1u);
  // rfind with position 0 can match only at the start, so this is a "begins with" test; the source
  // line number that follows is left open. The same idiom is used for other messages whose tail
  // varies.
  EXPECT_EQ(boxes_.captions[0].rfind("filemanagerimpl.cpp, line ", 0), 0u) << boxes_.captions[0];
  EXPECT_EQ(boxes_.texts[0].rfind("[Error] FileManager::LoadXML(data/bad.xml) Error loading: XML_ERROR_", 0), 0u);

  EXPECT_FALSE(g_FileManager->LoadXML("data/empty.xml", &doc, false));
  EXPECT_FALSE(g_FileManager->LoadXML("data/missing.xml", &doc, false));
  // Neither the empty nor the missing file added a box, so the one from the fatal load above is
  // still alone.
  EXPECT_EQ(boxes_.texts.size(), 1u);

  // A document without an element: a line, and the box only when fatal.
  EXPECT_FALSE(g_FileManager->LoadXML("data/noroot.xml", &doc, false));
  EXPECT_EQ(boxes_.texts.size(), 1u);
  EXPECT_NE(Log().find("[Error] FileManager::LoadXML(data/noroot.xml) cannot get first element, malformed file?\n"),
            std::string::npos);
  EXPECT_FALSE(g_FileManager->LoadXML("data/noroot.xml", &doc, true));
  ASSERT_EQ(boxes_.texts.size(), 2u);
  EXPECT_EQ(boxes_.texts[1], "[Error] FileManager::LoadXML(data/noroot.xml) cannot get first element, malformed file?\n");
  EXPECT_NE(boxes_.captions[1].find("filemanagerimpl"), std::string::npos);
}

TEST_F(FileManagerTest, HostileXmlFilesAreRefusedBeforeParsing) {
  // One element with 200000 attributes, far over the limit of 4096 named in the expected message.
  // It opens the file, hence "at byte 0" there.
  std::string many = "<root";
  for (int i = 0; i < 200000; ++i) many += " a" + std::to_string(i) + "=\"1\"";
  many += "/>";
  std::string quoted = "<root";  // '=' inside values does not count
  for (int i = 0; i < 100; ++i) quoted += " a" + std::to_string(i) + "=\"x=y=z\"";
  quoted += "><!-- a=b c=d --><![CDATA[e=f]]></root>";
  ASSERT_TRUE(bm2test::WriteFile(install_ + "/data/many.xml", many));
  ASSERT_TRUE(bm2test::WriteFile(install_ + "/data/quoted.xml", quoted));
  // 2 << 20 is 2097152 spaces, with 13 more bytes for the tags. That is over the 1048576 bytes of
  // kXmlSmallFile but accepted under kXmlContentFile, so the same file is refused or loaded
  // depending on the limit the caller passes.
  ASSERT_TRUE(bm2test::WriteFile(install_ + "/data/big.xml", "<root>" + std::string(2 << 20, ' ') + "</root>"));
  ASSERT_EQ(mkfifo((install_ + "/data/fifo.xml").c_str(), 0600), 0);
  // An absolute path outside the install folder, so the check for a regular file is tried on both
  // kinds of path.
  const std::string userFifo = user_ + "/fifo.xml";
  ASSERT_EQ(mkfifo(userFifo.c_str(), 0600), 0);
  g_FileManager->Init();

  const struct {
    const char* path;
    sXmlLimits limit;
    bool loads;
    // Text that must appear in what this load adds to the log, whether it succeeds or fails.
    const char* line;
  } kCases[] = {
      {"data/many.xml", kXmlContentFile, false, "refused: an element at byte 0 has more than 4096 attributes"},
      {"data/quoted.xml", kXmlContentFile, true, "FileManager::LoadXML("},
      {"data/big.xml", kXmlSmallFile, false, "more than the 1048576 allowed"},
      {"data/big.xml", kXmlContentFile, true, "FileManager::LoadXML("},
      // A FIFO would block the open for ever.
      {"data/fifo.xml", kXmlContentFile, false, "not a regular file"},
      {userFifo.c_str(), kXmlContentFile, false, "not a regular file"},
  };
  for (const auto& c : kCases) {
    tinyxml2::XMLDocument doc;
    // Only the log text added by this load is searched. Without the cut, the "not a regular file"
    // line of the first FIFO would also satisfy the row for the second.
    const size_t before = Log().size();
    EXPECT_EQ(g_FileManager->LoadXML(c.path, &doc, false, c.limit), c.loads) << c.path;
    EXPECT_NE(Log().substr(before).find(c.line), std::string::npos) << c.path << "\n" << Log().substr(before);
  }
  EXPECT_TRUE(boxes_.texts.empty());
}

// Numbers as the readers of game files take them: "%f" / "%d" / "%u" reading
// in the C locale, but only finite numbers inside the reader's range; an
// attribute that holds one number is read whole, so text after the number
// makes it no number.
TEST(XmlNumbers, OnlyFiniteNumbersInRangeAreRead) {
  struct Case {
    const char* text;
    char kind;  // 'f' float, 'i' int32, 'u' uint32; in capitals the whole text
    // A double holds each int32 and uint32 bound exactly, so one pair of fields serves the three
    // number types.
    double min, max;
    // Some verdicts depend on the kind: "1e308" is not finite as a float, which cannot hold it,
    // but merely out of range as an integer. Read whole, trailing text outweighs size: "1e400x" is
    // no number, while "1e400" is not finite. ".5" is no number to the prefix integer reader but
    // is 0 to the whole-text one, which cuts fractions toward zero, as "-12.7" giving -12 shows.
    eXmlNumber result;
    double value;  // when read
  } const kCases[] = {
      {"1.5", 'f', -FLT_MAX, FLT_MAX, XMLNUMBER_READ, 1.5},
      {"  -2e3 px", 'f', -FLT_MAX, FLT_MAX, XMLNUMBER_READ, -2000.0},
      {"3.4028235e+38", 'f', -FLT_MAX, FLT_MAX, XMLNUMBER_READ, FLT_MAX},  // "%.8g" of the largest float
      {"1e-50", 'f', -FLT_MAX, FLT_MAX, XMLNUMBER_READ, 0.0},
      {"nan", 'f', -FLT_MAX, FLT_MAX, XMLNUMBER_NOT_FINITE, 0},
      {"-inf", 'f', -FLT_MAX, FLT_MAX, XMLNUMBER_NOT_FINITE, 0},
      {"1e308", 'f', -FLT_MAX, FLT_MAX, XMLNUMBER_NOT_FINITE, 0},
      {"1e400", 'f', -FLT_MAX, FLT_MAX, XMLNUMBER_NOT_FINITE, 0},
      {"11", 'f', 0, 10, XMLNUMBER_OUT_OF_RANGE, 0},
      {"abc", 'f', -FLT_MAX, FLT_MAX, XMLNUMBER_NOT_A_NUMBER, 0},
      {"+-1", 'f', -FLT_MAX, FLT_MAX, XMLNUMBER_NOT_A_NUMBER, 0},
      {"12.7", 'i', INT32_MIN, INT32_MAX, XMLNUMBER_READ, 12},
      {"-40", 'i', INT32_MIN, INT32_MAX, XMLNUMBER_READ, -40},
      {"1e308", 'i', INT32_MIN, INT32_MAX, XMLNUMBER_OUT_OF_RANGE, 0},  // "%d" would read 1
      {"99999999999", 'i', INT32_MIN, INT32_MAX, XMLNUMBER_OUT_OF_RANGE, 0},
      {"nan", 'i', INT32_MIN, INT32_MAX, XMLNUMBER_NOT_FINITE, 0},
      {".5", 'i', INT32_MIN, INT32_MAX, XMLNUMBER_NOT_A_NUMBER, 0},
      {"-5", 'i', 0, 100, XMLNUMBER_OUT_OF_RANGE, 0},
      {"4294967295", 'u', 0, UINT32_MAX, XMLNUMBER_READ, 4294967295.0},
      {"-1", 'u', 0, UINT32_MAX, XMLNUMBER_OUT_OF_RANGE, 0},
      // The whole text: white space may stand around the number, nothing else.
      {"  -2e3\t", 'F', -FLT_MAX, FLT_MAX, XMLNUMBER_READ, -2000.0},
      {"  -2e3 px", 'F', -FLT_MAX, FLT_MAX, XMLNUMBER_NOT_A_NUMBER, 0},
      {"abc", 'F', -FLT_MAX, FLT_MAX, XMLNUMBER_NOT_A_NUMBER, 0},
      {"", 'F', -FLT_MAX, FLT_MAX, XMLNUMBER_NOT_A_NUMBER, 0},
      {"   ", 'F', -FLT_MAX, FLT_MAX, XMLNUMBER_NOT_A_NUMBER, 0},
      {"5x", 'F', -FLT_MAX, FLT_MAX, XMLNUMBER_NOT_A_NUMBER, 0},
      {"1.0f", 'F', -FLT_MAX, FLT_MAX, XMLNUMBER_NOT_A_NUMBER, 0},
      {"0x10", 'F', -FLT_MAX, FLT_MAX, XMLNUMBER_NOT_A_NUMBER, 0},
      {"nan", 'F', -FLT_MAX, FLT_MAX, XMLNUMBER_NOT_FINITE, 0},
      {"1e400x", 'F', -FLT_MAX, FLT_MAX, XMLNUMBER_NOT_A_NUMBER, 0},
      {"11 ", 'F', 0, 10, XMLNUMBER_OUT_OF_RANGE, 0},
      {"5m", 'I', INT32_MIN, INT32_MAX, XMLNUMBER_NOT_A_NUMBER, 0},
      {"", 'I', INT32_MIN, INT32_MAX, XMLNUMBER_NOT_A_NUMBER, 0},
      {"1e3", 'I', INT32_MIN, INT32_MAX, XMLNUMBER_READ, 1000},  // "%d" would read 1
      {".5", 'I', INT32_MIN, INT32_MAX, XMLNUMBER_READ, 0},
      {"-12.7", 'I', INT32_MIN, INT32_MAX, XMLNUMBER_READ, -12},
      {"1e3", 'I', 0, 100, XMLNUMBER_OUT_OF_RANGE, 0},
      {" 7 ", 'U', 0, UINT32_MAX, XMLNUMBER_READ, 7},
      {"7 rounds", 'U', 0, UINT32_MAX, XMLNUMBER_NOT_A_NUMBER, 0},
  };
  for (const Case& c : kCases) {
    // The same text occurs under several kinds, "nan" for example, so a failure message names
    // both.
    SCOPED_TRACE(std::string(1, c.kind) + " " + c.text);
    double value = -7.0;
    eXmlNumber result;
    const bool whole = c.kind >= 'A' && c.kind <= 'Z';
    // Turns a capital into its small letter, 'F' into 'f', so that the three branches below choose
    // only the number type and whole chooses the reader.
    const char kind = char(whole ? c.kind - 'A' + 'a' : c.kind);
    if (kind == 'f') {
      // Starts at -7, a value that no row expects to read, so the final comparison also proves
      // that a refused text leaves the caller's variable as it was.
      float v = -7.0f;
      result =
          whole ? Xml_ParseWholeFloat(c.text, &v, c.min, c.max) : Xml_ParseFloat(c.text, &v, c.min, c.max);
      value = v;
    } else if (kind == 'i') {
      int32_t v = -7;
      result = whole ? Xml_ParseWholeInt(c.text, &v, int64_t(c.min), int64_t(c.max))
                     : Xml_ParseInt(c.text, &v, int64_t(c.min), int64_t(c.max));
      value = v;
    } else {
      uint32_t v = 7;
      result = whole ? Xml_ParseWholeUInt(c.text, &v, uint32_t(c.min), uint32_t(c.max))
                     : Xml_ParseUInt(c.text, &v, uint32_t(c.min), uint32_t(c.max));
      // An unsigned variable cannot hold -7, so a refusal is turned into the marker by hand to
      // meet the shared comparison below.
      value = result == XMLNUMBER_READ ? double(v) : -7.0;
    }
    EXPECT_EQ(result, c.result);
    // Both sides are narrowed to float before comparing, so 4294967295 becomes 4294967296 on each
    // side and still matches.
    EXPECT_FLOAT_EQ(float(value), float(result == XMLNUMBER_READ ? c.value : -7.0));
  }
}

// A refused number is one line naming the file, line, element and attribute;
// a file full of them costs a bounded number of lines.
TEST_F(FileManagerTest, RefusedNumbersNameTheirFileAndAreCountedPastAFew) {
  std::string xml = "<Items>\n";
  for (int i = 0; i < XmlFileScope::kMaxLines + 4; ++i)
    xml += "<Item name=\"i" + std::to_string(i) + "\" size=\"nan\"/>\n";
  xml += "<Item name=\"ok\" size=\"40\"><Part width=\"1e308\"/></Item></Items>";
  tinyxml2::XMLDocument doc;
  // The text is parsed from memory, so the document knows no file name; the path in the warnings
  // can come only from the XmlFileScope.
  ASSERT_EQ(doc.Parse(xml.c_str()), tinyxml2::XML_SUCCESS);
  {
    // The readers take no path argument and find the file through XmlFileScope::Current(). The
    // inner braces end the scope early, so that the test can see Current() become null and read
    // the summary of unlisted refusals from the log.
    const XmlFileScope scope("mods/m/gui/x.xml");
    for (const tinyxml2::XMLElement* e = doc.RootElement()->FirstChildElement(); e;
         e = e->NextSiblingElement()) {
      // 5 plays the caller's default. The "nan" items must leave it in place; only the last item,
      // with size 40, may change it.
      int32_t size = 5;
      const eXmlNumber r = Xml_ReadInt(e, "size", &size, 0, 100);
      EXPECT_EQ(size, r == XMLNUMBER_READ ? 40 : 5);
    }
    EXPECT_EQ(XmlFileScope::Current()->Path(), std::string("mods/m/gui/x.xml"));
  }
  EXPECT_EQ(XmlFileScope::Current(), nullptr);
  float width = 2.0f;
  // The last Item, "ok", holds the Part element with the width that no float can hold.
  const tinyxml2::XMLElement* part = doc.RootElement()->LastChildElement()->FirstChildElement();
  EXPECT_EQ(Xml_ReadFloat(part, "width", &width), XMLNUMBER_NOT_FINITE);  // outside any file: no cap, no file
  EXPECT_EQ(width, 2.0f);

  const std::string log = Log();
  EXPECT_NE(
      log.find(
          "[Warning] Item i0: size=\"nan\" is no finite number, default kept (mods/m/gui/x.xml line 2)\n"),
      std::string::npos)
      << log;
  // The search text ends in " line ", so the summary, which has a colon after the path, is not
  // counted.
  EXPECT_EQ(Count(log, "(mods/m/gui/x.xml line "), XmlFileScope::kMaxLines);
  // kMaxLines + 4 refusals less the kMaxLines listed leave 4.
  EXPECT_NE(log.find("[Warning] mods/m/gui/x.xml: 4 more numbers refused, not listed\n"), std::string::npos)
      << log;
  // Part has no name attribute, so the warning identifies it through its parent Item. With no
  // scope active, the brackets hold only the line.
  EXPECT_NE(log.find("[Warning] Part of Item ok: width=\"1e308\" is no finite number, default kept (line "),
            std::string::npos)
      << log;
}

TEST_F(FileManagerTest, SaveXMLWritesTheIndentedFormThroughATemporaryFile) {
  const std::string path = user_ + "/roster.xml";
  // The target already exists, so the test covers replacing a file as well as writing one.
  ASSERT_TRUE(bm2test::WriteFile(path, "old"));
  tinyxml2::XMLDocument doc;
  tinyxml2::XMLElement* root = doc.NewElement("Roster");
  doc.InsertEndChild(root);
  root->InsertNewChildElement("Squad")->SetAttribute("name", "Alpha");
  ASSERT_TRUE(g_FileManager->SaveXML(&doc, path.c_str()));
  // The exact text pins four spaces per level, no XML declaration and a newline at the end.
  EXPECT_EQ(bm2test::ReadFile(path), "<Roster>\n    <Squad name=\"Alpha\"/>\n</Roster>\n");
  EXPECT_NE(access((path + ".tmp").c_str(), F_OK), 0);
  EXPECT_NE(Log().find("FileManager::SaveXML(" + path + ") done!\n"), std::string::npos);

  // A folder that does not exist: the box, and nothing written.
  const std::string bad = user_ + "/no/such/folder/x.xml";
  // SaveXML takes no fatal flag: a failed save raises the box by itself.
  EXPECT_FALSE(g_FileManager->SaveXML(&doc, bad.c_str()));
  ASSERT_EQ(boxes_.texts.size(), 1u);
  EXPECT_EQ(boxes_.texts[0].rfind("[Error] FileManager::SaveXML() could not save " + bad + "! (XML_ERROR_FILE_COULD_NOT_BE_OPENED ", 0), 0u)
      << boxes_.texts[0];
  EXPECT_NE(boxes_.captions[0].find("filemanagerimpl"), std::string::npos);
}

namespace {
// Every entry of a ZIP archive, name to contents; empty when it does not open.
std::map<std::string, std::string> ReadZip(const std::string& path) {
  std::map<std::string, std::string> entries;
  unzFile zip = unzOpen64(path.c_str());
  if (!zip) return entries;
  for (int r = unzGoToFirstFile(zip); r == UNZ_OK; r = unzGoToNextFile(zip)) {
    char name[512];
    unz_file_info64 info;
    // minizip adds the terminating zero only when the name is shorter than the buffer, so entry
    // names in these tests must stay under 512 characters.
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK) break;
    EXPECT_EQ(info.compression_method, static_cast<uLong>(Z_DEFLATED));
    // The size in the entry's header sets the buffer, and one read must then return exactly that
    // many bytes. The CRC is compared on closing only if the entry was read to its end.
    std::string data(info.uncompressed_size, '\0');
    EXPECT_EQ(unzOpenCurrentFile(zip), UNZ_OK);
    EXPECT_EQ(unzReadCurrentFile(zip, data.data(), static_cast<unsigned>(data.size())), static_cast<int>(data.size()));
    EXPECT_EQ(unzCloseCurrentFile(zip), UNZ_OK);  // checks the CRC
    // A repeated entry name would overwrite the earlier one, so the size of the map is the number
    // of different names.
    entries[name] = data;
  }
  unzClose(zip);
  return entries;
}

// Repeatable bytes that hardly compress: the start value is fixed and the unsigned arithmetic
// wraps at 32 bits. The top byte is used because the low bits of such a generator repeat quickly;
// the lowest one simply alternates.
std::string Noise(size_t size) {
  std::string s(size, '\0');
  uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}
}  // namespace

TEST_F(FileManagerTest, ZipArchivesAreCreatedAndExtended) {
  const std::string zip = user_ + "/crash.zip";
  const std::string log = user_ + "/log.txt";
  const std::string dump = user_ + "/dump.bin";
  const std::string dumpData = Noise(300 * 1024);  // several read chunks
  ASSERT_TRUE(bm2test::WriteFile(log, "log text\n"));
  ASSERT_TRUE(bm2test::WriteFile(dump, dumpData));

  // AppendFileToCompressedZip is static, so this call and the one through g_FileManager reach the
  // same function. The first creates the archive, the second must keep its entry and add another.
  ASSERT_TRUE(FileManager::AppendFileToCompressedZip(zip.c_str(), log.c_str(), "log.txt"));
  EXPECT_EQ(ReadZip(zip), (std::map<std::string, std::string>{{"log.txt", "log text\n"}}));
  ASSERT_TRUE(g_FileManager->AppendFileToCompressedZip(zip.c_str(), dump.c_str(), "dumps/dump.bin"));
  const auto entries = ReadZip(zip);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries.at("log.txt"), "log text\n");
  // Compared inside EXPECT_TRUE so that a mismatch does not print 300 KB of binary data.
  EXPECT_TRUE(entries.at("dumps/dump.bin") == dumpData);
  EXPECT_NE(access((zip + ".tmp").c_str(), F_OK), 0);
  EXPECT_NE(Log().find("FileManager::AppendFileToCompressedZip() Appending " + dump + " to " + zip + "\n"), std::string::npos);
}

TEST_F(FileManagerTest, ZipFailuresLeaveArchivesAsTheyWere) {
  const std::string input = user_ + "/in.txt";
  ASSERT_TRUE(bm2test::WriteFile(input, "data"));

  // A failed call deletes only an archive it created.
  const std::string fresh = user_ + "/fresh.zip";
  EXPECT_FALSE(FileManager::AppendFileToCompressedZip(fresh.c_str(), (user_ + "/missing.txt").c_str(), "a.txt"));
  EXPECT_NE(access(fresh.c_str(), F_OK), 0);
  EXPECT_NE(access((fresh + ".tmp").c_str(), F_OK), 0);
  EXPECT_NE(Log().find("[Error] FileManager::AppendFileToCompressedZip() Could not add " + user_ + "/missing.txt (a.txt) to " +
                       fresh + "!\n"),
            std::string::npos);

  const std::string existing = user_ + "/existing.zip";
  ASSERT_TRUE(FileManager::AppendFileToCompressedZip(existing.c_str(), input.c_str(), "in.txt"));
  // The archive is compared byte for byte from here on, so even a rewrite with the same entries
  // would be noticed.
  const std::string before = bm2test::ReadFile(existing);
  EXPECT_FALSE(FileManager::AppendFileToCompressedZip(existing.c_str(), (user_ + "/missing.txt").c_str(), "b.txt"));
  // A folder as the input must fail just as a missing file does.
  EXPECT_FALSE(FileManager::AppendFileToCompressedZip(existing.c_str(), user_.c_str(), "folder"));
  EXPECT_EQ(bm2test::ReadFile(existing), before);

  // A file that is no archive is left untouched.
  const std::string corrupt = user_ + "/corrupt.zip";
  // Begins with the signature of a ZIP entry but has no directory at the end, so it looks like an
  // archive only at first sight. The space after \x04 also ends the hex escape.
  const std::string junk = "PK\x03\x04 this is not really an archive" + Noise(100);
  ASSERT_TRUE(bm2test::WriteFile(corrupt, junk));
  EXPECT_FALSE(FileManager::AppendFileToCompressedZip(corrupt.c_str(), input.c_str(), "in.txt"));
  EXPECT_TRUE(bm2test::ReadFile(corrupt) == junk);

  // Names a reader could place outside its folder.
  const char* refused[] = {"", "/etc/x", "a\\b.txt", "c:x.txt", "../x", "a/../../b", "a/..", nullptr};
  // Each name is tried on an archive that does not exist yet and on one that does, so a refusal
  // may neither create the first nor alter the second.
  for (const char* name : refused) {
    EXPECT_FALSE(FileManager::AppendFileToCompressedZip(fresh.c_str(), input.c_str(), name)) << (name ? name : "(null)");
    EXPECT_FALSE(FileManager::AppendFileToCompressedZip(existing.c_str(), input.c_str(), name));
  }
  EXPECT_NE(access(fresh.c_str(), F_OK), 0);
  EXPECT_EQ(bm2test::ReadFile(existing), before);
  EXPECT_FALSE(FileManager::AppendFileToCompressedZip(nullptr, input.c_str(), "x"));
  EXPECT_FALSE(FileManager::AppendFileToCompressedZip(fresh.c_str(), nullptr, "x"));
  EXPECT_TRUE(boxes_.texts.empty());  // ZIP errors never raise the box
}
